// Wall clock, local time, the monotonic clock and stopwatches.
#include <sys/time.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

#include "Platform/PlatformTime.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Core/PlatformCoreInternal.h"

// Reads the wall clock, local and UTC time and a monotonic nanosecond count, and times intervals
// with stopwatches. Stopwatches read time through PLReadWallClock, which a test can redirect,
// while the epoch and calendar functions ask the system directly. A stopwatch has to be started
// before it can be read: starting stamps it, an elapsed reading leaves it running, and stopping
// takes the final reading and ends the run.
struct PLStopwatch
{
    int32_t running;
    PLWallTime start;
    PLWallTime stop;
    PLWallTime elapsed;
};

namespace
{
std::atomic<PLWallClockSource> g_WallClockSource{nullptr};

PLWallTime SystemWallClock()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return PLWallTime{static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_usec)};
}

// Normalised stop - start. A wall clock stepped back gives 0, not a wrapped count.
PLWallTime Difference(PLWallTime start, PLWallTime stop)
{
    PLWallTime d{stop.seconds - start.seconds, stop.microseconds - start.microseconds};
    // Borrows a second when the microseconds go negative: from 10 s 900000 to 12 s 100000 the raw
    // result is 2 s and -800000, which becomes 1 s 200000.
    if (d.microseconds < 0)
    {
        d.microseconds += 1000000;
        d.seconds -= 1;
    }
    else if (d.microseconds >= 1000000)
    {
        d.microseconds -= 1000000;
        d.seconds += 1;
    }
    return d;
}

uint64_t Microseconds(PLWallTime d)
{
    // After the borrow a negative span has negative seconds, so this one test catches it: 5.5 s to
    // 5.2 s is -1 s 700000 and gives 0. The unsigned cast below would wrap otherwise.
    if (d.seconds < 0)
        return 0;
    return static_cast<uint64_t>(d.seconds) * 1000000u + static_cast<uint64_t>(d.microseconds);
}

}

PLWallTime PLReadWallClock()
{
    // One load into a local, so the null test and the call use the same pointer even if the source
    // is swapped in between.
    const PLWallClockSource source = g_WallClockSource.load(std::memory_order_acquire);
    return source != nullptr ? source() : SystemWallClock();
}

// Answers the previous source so that a test can put it back; null returns to the system clock.
PLWallClockSource PLSetWallClockSourceForTests(PLWallClockSource source)
{
    return g_WallClockSource.exchange(source, std::memory_order_acq_rel);
}

// Seconds east of UTC, daylight saving included: 7200 at UTC+2. A failure also answers 0, so only
// the stored error tells it from UTC itself.
int32_t PLGetUtcOffset()
{
    const time_t now = std::time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) == nullptr)
    {
        PLStoreLastError(kPLErrorFailed);
        return 0;
    }
    return static_cast<int32_t>(local.tm_gmtoff);
}

double PLGetEpochTime()
{
    const PLWallTime now = SystemWallClock();
    return static_cast<double>(now.seconds) + now.microseconds / 1e6;
}

uint64_t PLGetEpochNanoseconds()
{
    const PLWallTime now = SystemWallClock();
    return static_cast<uint64_t>(now.seconds) * 1000000000u + static_cast<uint64_t>(now.microseconds) * 1000u;
}

int PLGetLocalDateTime(int32_t* year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute,
                       int32_t* second)
{
    // One reading feeds all six fields, so they belong to the same second. A null pointer skips
    // its field.
    const time_t now = std::time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return PLFail(kPLErrorFailed);
    if (year != nullptr)
        *year = local.tm_year + 1900;
    if (month != nullptr)
        *month = local.tm_mon + 1;
    if (day != nullptr)
        *day = local.tm_mday;
    if (hour != nullptr)
        *hour = local.tm_hour;
    if (minute != nullptr)
        *minute = local.tm_min;
    if (second != nullptr)
        *second = local.tm_sec;
    return 0;
}

int PLGetUtcDateString(char* buffer, uint32_t* size)
{
    if (size == nullptr)
        return PLFail(kPLErrorInvalidArgument);
    const time_t now = std::time(nullptr);
    tm utc{};
    char text[256] = {};
    if (gmtime_r(&now, &utc) == nullptr || std::strftime(text, sizeof(text), "%a, %d %b %Y %X %Z", &utc) == 0)
        return PLFail(kPLErrorFailed);
    // The size includes the terminator. A caller first passes a null buffer to learn it, then
    // calls again with a buffer of at least that many bytes; a shorter one is refused, not cut.
    const uint32_t needed = static_cast<uint32_t>(std::strlen(text)) + 1;
    if (buffer == nullptr)
    {
        *size = needed;
        return 0;
    }
    if (*size < needed)
        return PLFail(kPLErrorInvalidArgument);
    std::memcpy(buffer, text, needed);
    return 0;
}

int64_t PLGetMonotonicNanoseconds()
{
    const orvex::platform::TimebaseInfo timebase = orvex::platform::GetTimebaseInfo();
    // Avoids a division by zero below. With a timebase of 125/3, 24 ticks give 1000 ns.
    if (timebase.denom == 0)
        return 0;
    // 128-bit product: a timebase numerator above 1 would overflow 64 bits within years.
    const unsigned __int128 product =
        static_cast<unsigned __int128>(orvex::platform::GetMonotonicTicks()) * timebase.numer;
    return static_cast<int64_t>(product / timebase.denom);
}

int64_t PLSecondsToNanoseconds(double seconds)
{
    const double nanoseconds = seconds * 1e9;
    // NaN and values outside the 64-bit range have no defined integer conversion, so they are
    // settled before the cast: NaN gives 0, the rest clamp to the nearest limit. The bound is
    // 2^63. In range, the fraction is cut towards zero.
    if (std::isnan(nanoseconds))
        return 0;
    if (nanoseconds >= 9.2233720368547758e18)
        return INT64_MAX;
    if (nanoseconds <= -9.2233720368547758e18)
        return INT64_MIN;
    return static_cast<int64_t>(nanoseconds);
}

double PLNanosecondsToSeconds(int64_t nanoseconds)
{
    return static_cast<double>(nanoseconds) / 1e9;
}

int64_t PLNanosecondsToNative(int64_t value)
{
    return value;
}

int64_t PLNativeToNanoseconds(int64_t value)
{
    return value;
}

PLStopwatch* PLStopwatchCreate()
{
    return new (std::nothrow) PLStopwatch{};
}

int PLStopwatchDestroy(PLStopwatch* stopwatch)
{
    if (stopwatch == nullptr)
        return PLFail(kPLErrorInvalidHandle);
    delete stopwatch;
    return 0;
}

int PLStopwatchStart(PLStopwatch* stopwatch)
{
    if (stopwatch == nullptr)
        return PLFail(kPLErrorInvalidHandle);
    *stopwatch = PLStopwatch{};
    stopwatch->running = 1;
    stopwatch->start = PLReadWallClock();
    return 0;
}

// What both readings refuse: 0, or the code to fail with.
static int32_t ReadingRefusal(const PLStopwatch* stopwatch, const uint64_t* elapsedMicroseconds)
{
    // The running test comes last, so a not-supported refusal implies that both pointers are
    // valid; PLStopwatchElapsed relies on this.
    if (stopwatch == nullptr)
        return kPLErrorInvalidHandle;
    if (elapsedMicroseconds == nullptr)
        return kPLErrorInvalidArgument;
    return stopwatch->running == 0 ? kPLErrorNotSupported : kPLErrorNone;
}

int PLStopwatchStop(PLStopwatch* stopwatch, uint64_t* elapsedMicroseconds)
{
    if (const int32_t refusal = ReadingRefusal(stopwatch, elapsedMicroseconds))
        return PLFail(refusal);
    stopwatch->stop = PLReadWallClock();
    // From here a second stop or an elapsed reading is refused until the next start.
    stopwatch->running = 0;
    stopwatch->elapsed = Difference(stopwatch->start, stopwatch->stop);
    *elapsedMicroseconds = Microseconds(stopwatch->elapsed);
    return 0;
}

int PLStopwatchElapsed(PLStopwatch* stopwatch, uint64_t* elapsedMicroseconds)
{
    if (const int32_t refusal = ReadingRefusal(stopwatch, elapsedMicroseconds))
    {
        if (refusal == kPLErrorNotSupported)
            *elapsedMicroseconds = 0;
        return PLFail(refusal);
    }
    *elapsedMicroseconds = Microseconds(Difference(stopwatch->start, PLReadWallClock()));
    return 0;
}
