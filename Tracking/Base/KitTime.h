#pragma once
#include <cstdint>

struct PLStopwatch;

namespace VRIX
{
class KitString;

// Signed 64-bit nanoseconds of the monotonic clock, copied by value.
class KitTimestamp
{
public:
    KitTimestamp() : m_Nanoseconds(0) {}

    static KitTimestamp now();
    // Seconds truncated to whole nanoseconds (NaN 0, beyond the range the nearest end).
    static KitTimestamp fromSeconds(double seconds);
    static KitTimestamp fromNanoseconds(int64_t nanoseconds);
    void setNow();
    void setSeconds(double seconds);
    void assign(int64_t nanoseconds) { m_Nanoseconds = nanoseconds; }

    double toSeconds() const;
    double toMilliseconds() const;
    int64_t toNanoseconds() const { return m_Nanoseconds; }
    // This time minus the kit's load time, in seconds.
    double secondsSinceLoad() const;

    bool operator==(const KitTimestamp& other) const { return m_Nanoseconds == other.m_Nanoseconds; }
    bool operator<(const KitTimestamp& other) const { return m_Nanoseconds < other.m_Nanoseconds; }

private:
    int64_t m_Nanoseconds;
};

// The kit's load time: taken by the first call of either (the kit's load-time
// set-up makes that call before any other kit code runs).
KitTimestamp GetLoadTimestamp();
double GetLoadTimeSeconds();

// Measures wall-clock time in microseconds; stop adds the time since start to
// the stored elapsed time, which start(true) clears first. Owned by one thread
// at a time.
class KitStopwatch
{
public:
    KitStopwatch();
    // A copy takes the stored time and a platform stopwatch of its own.
    KitStopwatch(const KitStopwatch& other);
    // Copies the stored time only.
    KitStopwatch& operator=(const KitStopwatch& other);
    ~KitStopwatch();

    void start(bool reset = true);
    // A stopwatch that was not running keeps its stored time.
    void stop();
    void clearElapsed() { m_Elapsed = 0; }
    // running: the time since the running stopwatch started (0 when stopped);
    // otherwise the stored time.
    float elapsedSeconds(bool running = false) const;
    float elapsedMilliseconds(bool running = false) const;
    uint64_t elapsedMicroseconds(bool running = false) const;

private:
    PLStopwatch* m_Handle;
    uint64_t m_Elapsed;
};

// Wall clock.
uint64_t GetEpochMilliseconds();
double GetEpochTime();
int32_t GetUtcOffsetSeconds();
// The current UTC date as "%a, %d %b %Y %X %Z"; empty when unavailable.
KitString GetUtcDateString();
// The local time as "%Y-%m-%d %H:%M:%S" into out; out is left as it was
// when the local time cannot be had.
void FormatLocalTime(KitString& out);

// The kit's pseudo-random generator (PLRandomNext): the C library's rand()
// algorithm. A seed gives the calling thread a state of its own, so that
// its draws after the seed repeat whatever other threads draw; threads that
// never seeded share the process-wide state.
void SeedRandomFromClock();
void SeedRandom(uint32_t seed);
// The generator's next value r, in [0, 2^31).
int32_t RandomValue();
// n x r / 2^31 truncated toward zero, for the generator's r in [0, 2^31): [0, n).
int32_t RandomBelow(int32_t n);
// a + (b - a) x r / 2^31 truncated toward zero.
int32_t RandomRange(int32_t a, int32_t b);
// Fisher-Yates from the first position: each one swapped with a position
// at or after it, drawn by RandomBelow.
template <typename T>
void RandomShuffle(T* begin, T* end)
{
    const int64_t n = end - begin;
    for (int64_t p = 0; p < n; ++p)
    {
        T held = begin[p];
        T& other = begin[p + RandomBelow(static_cast<int32_t>(n - p))];
        begin[p] = other;
        other = held;
    }
}
}
