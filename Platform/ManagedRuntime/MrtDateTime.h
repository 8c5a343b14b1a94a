#pragma once
#include <cstdint>
#include <string>

// System.DateTime as compiled code holds it: one 64-bit word, the ticks
// (100 ns since 0001-01-01 00:00:00) in the low 62 bits and the kind
// (unspecified, UTC, local) in the top two.
namespace mrt
{
struct DateTime
{
    enum Kind : uint64_t
    {
        kUnspecified = 0,
        kUtc = 1,
        kLocal = 2,
    };
    static constexpr int64_t kTicksPerSecond = 10000000;
    static constexpr int64_t kMaxTicks = 3155378975999999999;  // 9999-12-31 23:59:59.9999999
    // 1970-01-01 00:00:00.
    static constexpr int64_t kUnixEpochTicks = 621355968000000000;

    uint64_t dateData;

    static constexpr DateTime FromTicks(int64_t ticks, Kind kind = kUnspecified)
    {
        return DateTime{static_cast<uint64_t>(ticks) | (static_cast<uint64_t>(kind) << 62)};
    }
    // DateTime.MinValue: 0001-01-01 00:00:00, unspecified.
    static constexpr DateTime MinValue() { return DateTime{0}; }
    // DateTime.Now: this machine's local date and time, or the test clock's
    // while one is set (so that tests of timed code need not sleep).
    static DateTime Now();
    static void SetNowForTesting(DateTime (*now)());

    int64_t Ticks() const { return static_cast<int64_t>(dateData & ((uint64_t{1} << 62) - 1)); }
    Kind GetKind() const { return static_cast<Kind>(dateData >> 62); }
    // The same kind, whole seconds later (earlier for negative ones); a
    // result outside the representable years raises
    // ArgumentOutOfRangeException.
    DateTime AddSeconds(int64_t seconds) const;
    // The invariant culture's default text, "MM/dd/yyyy HH:mm:ss".
    std::string ToString() const;

    friend bool operator==(DateTime a, DateTime b) { return a.Ticks() == b.Ticks(); }
};
static_assert(sizeof(DateTime) == 8, "a DateTime is one word");
}
