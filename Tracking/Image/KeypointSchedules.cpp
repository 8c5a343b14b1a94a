/*
 * Holds ten ready-made six-level schedules and finds one by pattern size, mode and variant. Small
 * constexpr builders assemble the table at compile time, and a separate key table, matched to it
 * by index, drives the lookup. The lookup hands out pointers into the table itself, not copies.
 */
#include "Tracking/Image/KeypointSchedules.h"

namespace VRIX
{
namespace
{
// The triple p1-p3 settles v and factor: wherever the table repeats a triple, as with 3, 3, 3, it
// repeats 3 and 23014 too. The taps keep their defaults.
constexpr KeypointLevel Box(uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t v, uint16_t factor)
{
    KeypointLevel level;
    level.kind = kKeypointLevelBox;
    level.p1 = p1;
    level.p2 = p2;
    level.p3 = p3;
    level.p4 = p4;
    level.v = v;
    level.factor = factor;
    return level;
}

constexpr KeypointLevel Smooth3(uint8_t p2)
{
    KeypointLevel level;
    level.kind = kKeypointLevelSmoothing;
    level.p1 = 3;
    level.p2 = p2;
    // Symmetric weights that add up to 32767; taps 3 and 4 keep their defaults.
    level.taps[0] = 7562;
    level.taps[1] = 17643;
    level.taps[2] = 7562;
    return level;
}

// The two five-tap kernels: narrow (1365 ... 1365) and wide (770 ... 770).
constexpr KeypointLevel Smooth5(uint8_t p2, bool wide)
{
    KeypointLevel level;
    level.kind = kKeypointLevelSmoothing;
    level.p1 = 5;
    level.p2 = p2;
    // Both kernels are symmetric; the narrow one puts more of its weight on the three middle taps.
    const uint16_t narrow[5] = {1365, 8192, 13653, 8192, 1365};
    const uint16_t broad[5] = {770, 7533, 16128, 7533, 770};
    for (int i = 0; i < 5; ++i)
        level.taps[i] = wide ? broad[i] : narrow[i];
    return level;
}

// Fills a slot the schedule does not use. Entries whose variant equals the pattern size start with
// two of these.
constexpr KeypointLevel Off() { return KeypointLevel{}; }

// The table keeps some relations that an edited entry should preserve. h3 is 2 * h0 - 3, and each
// box level has (p1 + p2 + p3 - 3) / 2 + p4 = h0 - 3: in the first entry h0 is 14, and 3, 3, 3, 8
// gives 3 + 8 = 11. A smoothing level has (p1 - 1) / 2 + p2 = h0.
constexpr KeypointSchedule Schedule(int8_t h0, int8_t h1, int8_t h2, uint8_t h3, KeypointLevel l0, KeypointLevel l1,
                                    KeypointLevel l2, KeypointLevel l3, KeypointLevel l4, KeypointLevel l5)
{
    KeypointSchedule schedule;
    schedule.h0 = h0;
    schedule.h1 = h1;
    schedule.h2 = h2;
    schedule.h3 = h3;
    schedule.levels[0] = l0;
    schedule.levels[1] = l1;
    schedule.levels[2] = l2;
    schedule.levels[3] = l3;
    schedule.levels[4] = l4;
    schedule.levels[5] = l5;
    return schedule;
}

// Constant-initialised, so they hold their values before any code runs.
constinit KeypointSchedule g_Schedules[10] = {
    // A: size 20, mode 3, variant 5
    Schedule(14, 1, 0, 25, Box(3, 3, 3, 8, 3, 23014), Box(5, 3, 3, 7, 4, 16570), Box(5, 5, 5, 5, 7, 17180),
             Box(7, 7, 5, 3, 9, 17888), Box(9, 9, 7, 0, 12, 26719), Off()),
    // B: size 20, mode 3, variant 20
    Schedule(12, 1, 0, 21, Off(), Off(), Box(3, 3, 3, 6, 3, 23014), Box(5, 5, 5, 3, 7, 17180),
             Box(7, 7, 7, 0, 10, 18253), Off()),
    // C: size 12, mode 2, variant 5
    Schedule(8, 1, 0, 13, Smooth3(7), Box(3, 2, 2, 3, 1, 29127), Box(4, 3, 2, 2, 3, 29127),
             Box(5, 5, 3, 0, 6, 23861), Off(), Off()),
    // D: size 12, mode 2, variant 12
    Schedule(7, 1, 0, 11, Off(), Off(), Box(3, 2, 2, 2, 1, 29127), Box(5, 4, 2, 0, 4, 20972), Off(), Off()),
    // E: size 12, mode 3, variant 5
    Schedule(8, 1, 0, 13, Smooth5(6, true), Box(3, 2, 2, 3, 1, 29127), Box(3, 3, 3, 2, 3, 23014),
             Box(4, 4, 3, 1, 5, 29127), Box(5, 5, 3, 0, 6, 23861), Off()),
    // F: size 12, mode 3, variant 12
    Schedule(7, 1, 0, 11, Off(), Off(), Smooth5(5, false), Box(3, 3, 3, 1, 3, 23014), Box(5, 4, 2, 0, 4, 20972),
             Off()),
    // G: size 12, mode 4, variant 5
    Schedule(8, 1, 0, 13, Smooth5(6, false), Box(3, 2, 2, 3, 1, 29127), Box(3, 3, 3, 2, 3, 23014),
             Box(4, 3, 2, 2, 3, 29127), Box(4, 4, 3, 1, 5, 29127), Box(5, 5, 3, 0, 6, 23861)),
    // H: size 12, mode 4, variant 12
    Schedule(7, 1, 0, 11, Off(), Off(), Smooth3(6), Box(3, 2, 2, 2, 1, 29127), Box(4, 3, 2, 1, 3, 29127),
             Box(5, 4, 2, 0, 4, 20972)),
    // I: size 16, mode 3, variant 5
    Schedule(11, 1, 0, 19, Box(3, 2, 2, 6, 1, 29127), Box(3, 3, 3, 5, 3, 23014), Box(5, 3, 3, 4, 4, 16570),
             Box(5, 5, 5, 2, 7, 17180), Box(7, 7, 5, 0, 9, 17888), Off()),
    // J: size 16, mode 3, variant 16
    Schedule(10, 1, 0, 17, Off(), Off(), Box(3, 3, 3, 4, 3, 23014), Box(5, 5, 3, 2, 6, 23861),
             Box(7, 5, 5, 0, 8, 17530), Off()),
};

struct ScheduleKey
{
    int32_t patternSize, mode, variant;
};
// Entry i describes g_Schedules[i], so both tables must be reordered or extended together, along
// with the loop bound in the lookup.
constexpr ScheduleKey kKeys[10] = {{20, 3, 5},  {20, 3, 20}, {12, 2, 5}, {12, 2, 12}, {12, 3, 5},
                                   {12, 3, 12}, {12, 4, 5},  {12, 4, 12}, {16, 3, 5}, {16, 3, 16}};
}

// Takes variant before mode, whereas the keys list mode first. Size 12, variant 5, mode 4 matches
// index 6, schedule G.
KeypointSchedule* FindKeypointSchedule(int32_t patternSize, int32_t variant, int32_t mode)
{
    for (int i = 0; i < 10; ++i)
    {
        // The entry is shared and writable: a change made through the pointer is seen by each
        // later caller, and nothing here synchronises access.
        if (kKeys[i].patternSize == patternSize && kKeys[i].mode == mode && kKeys[i].variant == variant)
            return &g_Schedules[i];
    }
    // Combinations are matched exactly, with no nearest choice, so callers have to handle null.
    return nullptr;
}
}
