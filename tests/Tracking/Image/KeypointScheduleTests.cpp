/*
 * Looks up keypoint schedules by size, variant and mode, and checks which table comes back, how
 * its smoothing taps add up and that look-ups share one mutable table. Combinations without a
 * schedule yield null.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "Tracking/Image/KeypointSchedules.h"

using namespace VRIX;

namespace
{
// Only the first p1 taps count towards the kernel; later entries are not read.
int32_t TapSum(const KeypointLevel& level)
{
    int32_t sum = 0;
    for (int i = 0; i < level.p1; ++i)
        sum += level.taps[i];
    return sum;
}
}

TEST(KeypointScheduleTest, CombinationsChooseTheirTableOrNone)
{
    struct Case
    {
        int32_t size, variant, mode;
        int h0, h3;  // -1: no table
    } cases[] = {
        {20, 5, 3, 14, 25}, {20, 20, 3, 12, 21}, {12, 5, 2, 8, 13}, {12, 12, 2, 7, 11}, {12, 5, 3, 8, 13},
        {12, 12, 3, 7, 11}, {12, 5, 4, 8, 13},   {12, 12, 4, 7, 11}, {16, 5, 3, 11, 19}, {16, 16, 3, 10, 17},
        {12, 12, 5, -1, -1}, {20, 5, 2, -1, -1}, {16, 12, 3, -1, -1}, {8, 5, 3, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.size << "/" << c.variant << "/" << c.mode);
        const KeypointSchedule* schedule = FindKeypointSchedule(c.size, c.variant, c.mode);
        if (c.h0 < 0)
        {
            EXPECT_EQ(schedule, nullptr);
            continue;
        }
        ASSERT_NE(schedule, nullptr);
        // These header values do not identify a table alone: size 12 with variant 5 gives 8 and 13
        // in modes 2, 3 and 4. The kernel sums below tell modes 2 and 3 apart.
        EXPECT_EQ(schedule->h0, c.h0);
        EXPECT_EQ(schedule->h1, 1);
        EXPECT_EQ(schedule->h2, 0);
        EXPECT_EQ(schedule->h3, c.h3);
    }
    // Table F: levels 0-1 off, a narrow five-tap kernel, two box steps.
    const KeypointSchedule* f = FindKeypointSchedule(12, 12, 3);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->levels[1].kind, kKeypointLevelOff);
    EXPECT_EQ(f->levels[2].kind, kKeypointLevelSmoothing);
    EXPECT_EQ(f->levels[2].taps[0], 1365);
    EXPECT_EQ(f->levels[2].p2, 5);
    EXPECT_EQ(f->levels[4].kind, kKeypointLevelBox);
    EXPECT_EQ(f->levels[4].factor, 20972);
    EXPECT_EQ(f->levels[5].kind, kKeypointLevelOff);
}

TEST(KeypointScheduleTest, SmoothingKernelsSumCloseToOneInQ15)
{
    // C's three taps, E's wide and F's narrow five.
    EXPECT_EQ(TapSum(FindKeypointSchedule(12, 5, 2)->levels[0]), 32767);
    // One is 32768 in Q15, so this kernel has a gain of about 0.999 and the others miss one by a
    // single unit.
    EXPECT_EQ(TapSum(FindKeypointSchedule(12, 5, 3)->levels[0]), 32734);
    EXPECT_EQ(TapSum(FindKeypointSchedule(12, 12, 3)->levels[2]), 32767);
    EXPECT_EQ(TapSum(FindKeypointSchedule(12, 12, 4)->levels[2]), 32767);
}

TEST(KeypointScheduleTest, ALevelSwitchedOffStaysOffForLaterLookUps)
{
    KeypointSchedule* a = FindKeypointSchedule(20, 5, 3);
    ASSERT_NE(a, nullptr);
    // The look-up returns the shared table itself, so the level must be put back or later look-ups
    // in this process would find it off. The check in between is an EXPECT, which lets the restore
    // run even when it fails.
    const KeypointLevel saved = a->levels[1];
    a->levels[1].kind = kKeypointLevelOff;
    EXPECT_EQ(FindKeypointSchedule(20, 5, 3)->levels[1].kind, kKeypointLevelOff);
    a->levels[1] = saved;
    EXPECT_EQ(FindKeypointSchedule(20, 5, 3)->levels[1].factor, 16570);
}
