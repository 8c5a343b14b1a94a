#pragma once
#include <cstdint>

// The keypoint detector's level schedules: ten tables of six levels, chosen
// by pattern size, variant and mode. They are writable and shared by every
// detector run: a detector setting may switch levels 0, 1 and 3 of its table
// off (kind 0) at run time.
namespace VRIX
{
enum KeypointLevelKind : uint32_t
{
    kKeypointLevelOff = 0,
    kKeypointLevelBox = 1,
    kKeypointLevelSmoothing = 2,
};

struct KeypointLevel
{
    uint32_t kind = kKeypointLevelOff;
    uint8_t p1 = 0, p2 = 0, p3 = 0, p4 = 0;  // a smoothing level's p1 is its number of taps
    uint8_t v = 0;                           // box levels
    uint16_t factor = 0;                     // box levels, Q15
    uint16_t taps[5] = {0, 0, 0, 0, 0};      // smoothing levels, Q15
};

struct KeypointSchedule
{
    int8_t h0 = 0, h1 = 0, h2 = 0;  // header bytes, read with level 0
    uint8_t h3 = 0;
    KeypointLevel levels[6];
};

// The table for a pattern size (20, 16 or 12), a variant (5 or the size) and
// a mode (3 for sizes 20 and 16; 2, 3 or 4 for 12); null for any other
// combination.
KeypointSchedule* FindKeypointSchedule(int32_t patternSize, int32_t variant, int32_t mode);
}
