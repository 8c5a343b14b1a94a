/*
 * Checks how a number of items is cut into job ranges: how many ranges come out, and that laid end
 * to end they hold each item once.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Jobs/JobRanges.h"

namespace
{
// The ranges as (first, count) pairs.
std::vector<std::pair<int, int>> Split(int items, int minimum, unsigned workers)
{
    JobRange ranges[kMaxJobRanges];
    const int made = SplitJobRanges(ranges, items, minimum, workers);
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < made; ++i)
        out.emplace_back(ranges[i].first, ranges[i].count);
    return out;
}

TEST(JobRanges, TheCountFollowsWorkersItemsAndTheCapAndTheRangesCoverEveryItemOnce)
{
    struct Case
    {
        int items, minimum;
        unsigned workers;
        size_t ranges;
    } cases[] = {
        {0, 256, 2, 0},        {100, 256, 0, 1},     {100, 256, 4, 1},  {4096, 256, 4, 10},
        {100000, 256, 2, 6},   {100000, 256, 40, 16}, {64, 16, 2, 4},   {17, 16, 8, 2},
        {10000, 4096, 1, 3},   {5, 0, 8, 5},
    };
    // The expected count is the smallest of items over minimum rounded up, twice the workers plus
    // two, and sixteen. 17 items at a minimum of 16 give 2 ranges; a minimum of 0 counts as 1, so
    // 5 items give 5.
    for (const Case& c : cases)
    {
        const auto ranges = Split(c.items, c.minimum, c.workers);
        EXPECT_EQ(c.ranges, ranges.size()) << c.items << " items, " << c.workers << " workers";
        int next = 0;
        for (const auto& [first, count] : ranges)
        {
            // A range must start where the one before it ended, so a gap or an overlap fails here.
            // With no items the loop is skipped and next stays 0.
            EXPECT_EQ(next, first);
            EXPECT_GT(count, 0) << "no empty range";
            next += count;
        }
        EXPECT_EQ(c.items, next);
    }
    // Ceiling-sized ranges: 4,096 nodes on 4 workers are ten ranges of 410,
    // the last taking 406.
    const auto scene = Split(4096, 256, 4);
    EXPECT_EQ(410, scene[0].second);
    EXPECT_EQ(406, scene.back().second);
}

TEST(JobRanges, ARangeCountThatCeilingSizesCannotFillMakesFewerRanges)
{
    JobRange ranges[kMaxJobRanges];
    // 5 items in 4 ranges of 2 would leave the last one empty.
    ASSERT_EQ(3, SplitJobRangesInto(ranges, 5, 4));
    // The size is 5 over 4 rounded up, so the ranges hold 2, 2 and 1.
    EXPECT_EQ(1, ranges[2].count);
    EXPECT_EQ(16, SplitJobRangesInto(ranges, 1000, 99)) << "at most sixteen";
    EXPECT_EQ(1, SplitJobRangesInto(ranges, 1000, 0));
}
}
