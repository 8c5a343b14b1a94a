/*
 * Runs a blocking tick loop on the caller's thread and lets another thread end it through two
 * shared flags: terminate raises cancel, the loop reads it after a tick and lowers executing,
 * which terminate polls.
 */
#include "Tracking/Platform/PLTimer.h"

#include <chrono>
#include <thread>

void PLTimer::scheduleTimer()
{
    setIsExecuting(true);
    if (interval() <= 0)
        setInterval(0.001);
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval()));
    // Ticks keep to their schedule; ticks missed while a callback ran late are
    // dropped, not bunched.
    Clock::time_point next = Clock::now() + period;
    for (;;)
    {
        std::this_thread::sleep_until(next);
        const bool invalidated = timerCallback();
        if (periodic() == 0 || invalidated)
            break;
        next += period;
        const Clock::time_point now = Clock::now();
        // With a 10 ms period, a tick due at 100 whose callback returns at 125 gives next = 110,
        // already past, so it becomes 135.
        if (next < now)
            next = now + period;
    }
    // Cancel is cleared first, so whoever sees executing false also finds cancel already down.
    setCancel(false);
    setIsExecuting(false);
}

bool PLTimer::timerCallback()
{
    if (Callback callback = cb())
        callback(userData());
    return cancel();
}

bool PLTimer::terminate()
{
    if (!isExecuting())
        return true;
    setCancel(true);
    for (int i = 0; i < 100 && isExecuting(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !isExecuting();
}
