#include "tests/support/TestEnvironment.h"

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "tests/support/TestFolders.h"

namespace orvex::test
{
namespace
{
bool g_Running = false;
}

void StartEngineForTests()
{
    // The engine's start-up order; later steps go after these.
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    InitializeMainThreadAllocators();
    SetUpTestFolders();
    InitializeFileSystem();
    RunInitCallbacks();
    CreateJobQueue();
    InitializeAsyncReadManager();
    g_Running = true;
}

void StopEngineForTests()
{
    // ...undone in reverse.
    g_Running = false;
    CleanupAsyncReadManager();
    DestroyJobQueue();
    RunCleanupCallbacks();
    CleanupFileSystem();
    GetMemoryManager().FrameMaintenance();
    CleanupThreadAllocators();
    RemoveTestFolders();
}

bool IsEngineRunningForTests()
{
    return g_Running;
}
}
