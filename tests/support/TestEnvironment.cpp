#include "tests/support/TestEnvironment.h"

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"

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
    RunInitCallbacks();
    g_Running = true;
}

void StopEngineForTests()
{
    // ...undone in reverse.
    g_Running = false;
    RunCleanupCallbacks();
    GetMemoryManager().FrameMaintenance();
    CleanupThreadAllocators();
}

bool IsEngineRunningForTests()
{
    return g_Running;
}
}
