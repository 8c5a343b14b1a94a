#pragma once
// The object model brought up for a benchmark program in the engine's
// start-up order (classes, message table, managers), and taken down again.
// Header-only: the programs that use it link the object model themselves.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace orvex::bench
{
inline void StartObjectModelEngine()
{
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    InitializeMainThreadAllocators();
    RunInitCallbacks();
    RegisterAllEngineClasses();
    InitializeAllClasses();
    CreateEngineMessageTable();
    InitializeManagerContext();
    CallPostInitializeClasses();
    CallGraphicsInitializeClasses();
    BuildEngineMessageTable();
}

inline void StopObjectModelEngine()
{
    CleanupAllClasses();
    RunCleanupCallbacks();
    CleanupThreadAllocators();
}
}
