#include "tests/support/TestEnvironment.h"

namespace orvex::test
{
namespace
{
bool g_Running = false;
}

void StartEngineForTests()
{
    // Start-up steps are added here in the engine's start-up order.
    g_Running = true;
}

void StopEngineForTests()
{
    // ...and undone here in reverse.
    g_Running = false;
}

bool IsEngineRunningForTests()
{
    return g_Running;
}
}
