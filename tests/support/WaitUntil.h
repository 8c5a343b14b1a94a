#pragma once
// Waits for asynchronous work by what it brings about, never by a count of
// turns: polls the condition (which may also turn a loop or feed a frame)
// until it holds or the deadline passes. The deadline is generous, since a
// loaded machine may hold a worker off for seconds; a passing run waits
// only as long as the work takes.
#include <chrono>
#include <thread>

namespace orvex::test
{
template<class Condition>
bool WaitUntil(Condition&& condition, double seconds = 60.0,
               std::chrono::microseconds pause = std::chrono::milliseconds(1))
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}
}
