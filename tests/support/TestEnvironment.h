#pragma once

namespace orvex::test
{
// Brings the engine up once per test process on the main thread, in the
// engine's own start-up order, and takes it down in reverse.
void StartEngineForTests();
void StopEngineForTests();

// True between StartEngineForTests and StopEngineForTests.
bool IsEngineRunningForTests();

// GoogleTest's run of the tests registered, the engine up around them, each
// test starting from the internal calls registered before it: the shared
// test main, or a program with a main of its own that runs it.
int RunEngineTests(int argc, char** argv);
}
