#pragma once
// The few engine services a harness over the file streams needs: in the
// replay test the shared test main has started them; a libFuzzer program
// starts them here on its first input.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"

inline void EnsureFuzzEngine()
{
    if (GetFileSystemIfCreated() != nullptr)
        return;
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    InitializeMainThreadAllocators();
    InitializeFileSystem();
    RunInitCallbacks();
}
