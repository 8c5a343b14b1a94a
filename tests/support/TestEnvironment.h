#pragma once

namespace orvex::test
{
// Brings the engine up once per test process on the main thread, in the
// engine's own start-up order, and takes it down in reverse.
void StartEngineForTests();
void StopEngineForTests();

// True between StartEngineForTests and StopEngineForTests.
bool IsEngineRunningForTests();
}
