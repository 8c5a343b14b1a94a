#pragma once
#include <atomic>

#include "Tracking/Platform/Core/PlatformCoreTesting.h"

namespace orvex::test
{
// Puts a hand-set wall clock behind the tracking kit's stopwatches and timed
// waits for its lifetime: Set moves it.
class KitWallClock
{
public:
    KitWallClock() : m_Previous(PLSetWallClockSourceForTests(&Read)) {}
    ~KitWallClock() { PLSetWallClockSourceForTests(m_Previous); }
    KitWallClock(const KitWallClock&) = delete;
    KitWallClock& operator=(const KitWallClock&) = delete;

    static void Set(int64_t seconds, int32_t microseconds)
    {
        Seconds().store(seconds);
        Microseconds().store(microseconds);
    }

private:
    static std::atomic<int64_t>& Seconds()
    {
        static std::atomic<int64_t> seconds{0};
        return seconds;
    }
    static std::atomic<int32_t>& Microseconds()
    {
        static std::atomic<int32_t> microseconds{0};
        return microseconds;
    }
    static PLWallTime Read() { return PLWallTime{Seconds().load(), Microseconds().load()}; }

    PLWallClockSource m_Previous;
};
}
