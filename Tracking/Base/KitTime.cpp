/*
 * Wraps the platform layer's clocks, stopwatch and random generator in small types and free
 * functions. Timestamps stay whole nanoseconds and become floating point only on the way out. The
 * stopwatch stores finished runs in m_Elapsed, while a run in progress lives in the platform
 * handle until stop adds it.
 */
#include "Tracking/Base/KitTime.h"

#include <ctime>

#include "Tracking/Base/KitString.h"
#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX
{
KitTimestamp KitTimestamp::now()
{
    return fromNanoseconds(PLGetMonotonicNanoseconds());
}

KitTimestamp KitTimestamp::fromSeconds(double seconds)
{
    return fromNanoseconds(PLSecondsToNanoseconds(seconds));
}

KitTimestamp KitTimestamp::fromNanoseconds(int64_t nanoseconds)
{
    KitTimestamp t;
    t.m_Nanoseconds = nanoseconds;
    return t;
}

void KitTimestamp::setNow()
{
    m_Nanoseconds = PLGetMonotonicNanoseconds();
}

void KitTimestamp::setSeconds(double seconds)
{
    m_Nanoseconds = PLSecondsToNanoseconds(seconds);
}

double KitTimestamp::toSeconds() const
{
    return PLNanosecondsToSeconds(m_Nanoseconds);
}

double KitTimestamp::toMilliseconds() const
{
    return static_cast<double>(m_Nanoseconds) / 1e6;
}

double KitTimestamp::secondsSinceLoad() const
{
    // Subtracts as integers first, so the conversion to double sees only the difference.
    return PLNanosecondsToSeconds(m_Nanoseconds - GetLoadTimestamp().toNanoseconds());
}

KitTimestamp GetLoadTimestamp()
{
    // Initialised once, even when threads race for the first call.
    static const KitTimestamp load = KitTimestamp::now();
    return load;
}

double GetLoadTimeSeconds()
{
    return GetLoadTimestamp().toSeconds();
}

KitStopwatch::KitStopwatch() : m_Handle(PLStopwatchCreate()), m_Elapsed(0) {}

// Each object destroys its own handle, so a copy must not share it; a run in progress is not
// copied.
KitStopwatch::KitStopwatch(const KitStopwatch& other) : m_Handle(PLStopwatchCreate()), m_Elapsed(other.m_Elapsed) {}

KitStopwatch& KitStopwatch::operator=(const KitStopwatch& other)
{
    m_Elapsed = other.m_Elapsed;
    return *this;
}

KitStopwatch::~KitStopwatch()
{
    if (m_Handle != nullptr)
        PLStopwatchDestroy(m_Handle);
}

void KitStopwatch::start(bool reset)
{
    if (reset)
        m_Elapsed = 0;
    PLStopwatchStart(m_Handle);
}

void KitStopwatch::stop()
{
    uint64_t elapsed = 0;
    // With start(false), runs of 300 and 200 microseconds add up to 500; a failed stop adds
    // nothing.
    if (PLStopwatchStop(m_Handle, &elapsed) == 0)
        m_Elapsed += elapsed;
}

uint64_t KitStopwatch::elapsedMicroseconds(bool running) const
{
    if (!running)
        return m_Elapsed;
    // Leaves m_Elapsed out: 200 microseconds into a second run after a stored 300, this gives 200.
    uint64_t elapsed = 0;
    PLStopwatchElapsed(m_Handle, &elapsed);
    return elapsed;
}

float KitStopwatch::elapsedSeconds(bool running) const
{
    return static_cast<float>(static_cast<double>(elapsedMicroseconds(running)) / 1e6);
}

float KitStopwatch::elapsedMilliseconds(bool running) const
{
    return static_cast<float>(static_cast<double>(elapsedMicroseconds(running)) / 1e3);
}

uint64_t GetEpochMilliseconds()
{
    return PLGetEpochNanoseconds() / 1000000u;
}

double GetEpochTime()
{
    return PLGetEpochTime();
}

int32_t GetUtcOffsetSeconds()
{
    return PLGetUtcOffset();
}

KitString GetUtcDateString()
{
    char text[256];
    uint32_t size = sizeof(text);
    KitString out;
    if (PLGetUtcDateString(text, &size) == 0)
        out = text;
    return out;
}

void FormatLocalTime(KitString& out)
{
    const std::time_t now = std::time(nullptr);
    std::tm local;
    char text[32];
    // The checks run left to right, so strftime reads local only once localtime_r has filled it.
    if (now == std::time_t(-1) || localtime_r(&now, &local) == nullptr ||
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local) == 0)
        return;
    out = text;
}

void SeedRandomFromClock()
{
    PLSeedRandom(static_cast<uint32_t>(GetEpochMilliseconds()));
}

void SeedRandom(uint32_t seed)
{
    PLSeedRandom(seed);
}

int32_t RandomValue()
{
    return PLRandomNext();
}

namespace
{
constexpr double kInverse2To31 = 1.0 / 2147483648.0;
}

int32_t RandomBelow(int32_t n)
{
    // For n = 10, r = 2^30 gives 10 x 0.5 = 5, and the largest r lands just under 10, so 9.
    return static_cast<int32_t>(n * (PLRandomNext() * kInverse2To31));
}

int32_t RandomRange(int32_t a, int32_t b)
{
    // b is widened first, so b - a cannot overflow an int32_t: from 5 to 10, r = 2^30 gives 7.5,
    // so 7.
    return static_cast<int32_t>(a + (static_cast<double>(b) - a) * (PLRandomNext() * kInverse2To31));
}
}
