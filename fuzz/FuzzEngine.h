#pragma once
// The few engine services a harness needs (those of the file streams, or the
// object model for class transfers): in the replay test the shared test main
// has started them; a libFuzzer program starts them here on its first input.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "bench/support/ObjectModelEngine.h"

inline void EnsureFuzzEngine()
{
    if (GetFileSystemIfCreated() != nullptr)
        return;
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    InitializeMainThreadAllocators();
    InitializeFileSystem();
    RunInitCallbacks();
}

// The object model for a harness over class transfers, unless a class the
// harness registered (probeClassID) is there already.
inline void EnsureFuzzObjectModel(int probeClassID)
{
    if (FindClassInfo(probeClassID) != nullptr)
        return;
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    InitializeMainThreadAllocators();
    RunInitCallbacks();
    RegisterAllEngineClasses();
    InitializeAllClasses();
    CreateEngineMessageTable();
    InitializeManagerContext();
    CallPostInitializeClasses();
    BuildEngineMessageTable();
}

// The object model with the file system and the persistent manager, in the
// engine's order: for harnesses that open serialized files.
inline void EnsureFuzzObjectModelWithFiles()
{
    if (GetPersistentManagerPtr() == nullptr)
        orvex::bench::StartObjectModelEngine(true);
}
