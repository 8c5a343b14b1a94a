#pragma once
// The object model brought up for a benchmark program in the engine's
// start-up order (classes, message table, managers), and taken down again.
// Header-only: the programs that use it link the object model themselves.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Misc/PersistenceStartup.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace orvex::bench
{
// With files: the file system, the asynchronous reader and the persistent
// manager as well, in the engine's order.
inline void StartObjectModelEngine(bool withFiles = false)
{
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    InitializeMainThreadAllocators();
    if (withFiles)
        InitializeFileSystem();
    RunInitCallbacks();
    if (withFiles)
    {
        InitializeAsyncReadManager();
        InitializePersistence();
    }
    RegisterAllEngineClasses();
    InitializeAllClasses();
    CreateEngineMessageTable();
    InitializeManagerContext();
    CallPostInitializeClasses();
    CallGraphicsInitializeClasses();
    BuildEngineMessageTable();
}

inline void StopObjectModelEngine(bool withFiles = false)
{
    CleanupAllClasses();
    if (withFiles)
    {
        CleanupPersistence();
        CleanupAsyncReadManager();
    }
    RunCleanupCallbacks();
    if (withFiles)
        CleanupFileSystem();
    CleanupThreadAllocators();
}
}
