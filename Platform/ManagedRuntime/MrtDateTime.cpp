/*
 * Reads the clock, shifts a date by whole seconds and prints it, working on the one tick word of a
 * DateTime. Calendar fields are not stored: ToString derives them from the tick count through
 * CivilFromDays. Now takes the test clock while one is set, and that pointer is the one piece of
 * state the calls share.
 */
#include "Platform/ManagedRuntime/MrtDateTime.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "Platform/ManagedRuntime/Mrt.h"

namespace mrt
{
namespace
{
constexpr int64_t kTicksPerDay = DateTime::kTicksPerSecond * 86400;
// Days from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochDays = DateTime::kUnixEpochTicks / kTicksPerDay;

// The proleptic Gregorian date of a day count since 1970-01-01 (the
// era-based conversion, exact for every day of years 1 to 9999).
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day)
{
    // Counts from 0000-03-01 instead, so that a leap day ends a counted year and an era is 400
    // years of 146097 days. Day 0 becomes 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear
    // 306, monthIndex 10, hence 1 January of 1600 + 369 + 1 = 1970.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}
}

namespace
{
std::atomic<DateTime (*)()> g_TestNow{nullptr};
}

void DateTime::SetNowForTesting(DateTime (*now)())
{
    // A null pointer puts the system clock back.
    g_TestNow.store(now, std::memory_order_release);
}

DateTime DateTime::Now()
{
    if (DateTime (*now)() = g_TestNow.load(std::memory_order_acquire))
        return now();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // The local wall-clock time as seconds since the epoch (timegm reads the
    // broken-down fields as they stand).
    const int64_t localSeconds = static_cast<int64_t>(timegm(&local));
    // Nanoseconds become 100 ns ticks; the remainder is dropped.
    const int64_t ticks = kUnixEpochTicks + localSeconds * kTicksPerSecond + now.tv_nsec / 100;
    return FromTicks(ticks, kLocal);
}

DateTime DateTime::AddSeconds(int64_t seconds) const
{
    const int64_t ticks = Ticks();
    // Both bounds checked before multiplying: no signed overflow on any input.
    if (seconds > kMaxTicks / kTicksPerSecond + 1 || seconds < -(kMaxTicks / kTicksPerSecond + 1) ||
        ticks + seconds * kTicksPerSecond < 0 || ticks + seconds * kTicksPerSecond > kMaxTicks)
        RaiseByName("System", "ArgumentOutOfRangeException",
                    "The added or subtracted value results in an un-representable DateTime.\nParameter name: value");
    return FromTicks(ticks + seconds * kTicksPerSecond, GetKind());
}

std::string DateTime::ToString() const
{
    const int64_t ticks = Ticks();
    int64_t year = 0;
    unsigned month = 0, day = 0;
    // Ticks count from year 1, CivilFromDays from 1970: tick 0 is day -719162 and prints as
    // 01/01/0001 00:00:00.
    CivilFromDays(ticks / kTicksPerDay - kUnixEpochDays, year, month, day);
    const int64_t secondOfDay = (ticks % kTicksPerDay) / kTicksPerSecond;
    char text[32];
    std::snprintf(text, sizeof(text), "%02u/%02u/%04d %02d:%02d:%02d", month, day, static_cast<int>(year),
                  static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60));
    return text;
}
}
