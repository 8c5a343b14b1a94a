// The detector's line workers on threads of their own (two processors)
// write only their lines: the records equal those of one processor.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/TextDetectorFrames.h"

using namespace VRIX;
using namespace orvex::test;

// Both detectors read the same image, and their groups and lines are paired by index, so a change
// of order fails the test just as a changed value does.
TEST(TextDetector, OneAndTwoProcessorsGiveTheSameRecords)
{
    LoadedDetector one(1), two(2);
    ASSERT_NE(one.detector, nullptr);
    ASSERT_NE(two.detector, nullptr);
    // If both detectors ran with the same count, the comparisons below would pass without showing
    // anything about threads.
    ASSERT_EQ(one.detector->processorCount, 1);
    ASSERT_EQ(two.detector->processorCount, 2);
    int records = 0;
    for (uint32_t index : {1u, 6u, 8u})
    {
        const ParagraphFrame frame = MakeParagraphFrame(index);
        Groups a, b;
        one.detector->detect(frame.image, a.list);
        two.detector->detect(frame.image, b.list);
        // Asserted, not expected: the loop indexes b.list with a's count, so unequal sizes must
        // end the test here.
        ASSERT_EQ(a.list.size(), b.list.size());
        for (uint64_t g = 0; g < a.list.size(); ++g)
        {
            ASSERT_EQ(a.list[g]->lines.size(), b.list[g]->lines.size());
            for (uint64_t l = 0; l < a.list[g]->lines.size(); ++l)
            {
                const TextLine &p = *a.list[g]->lines[l], &q = *b.list[g]->lines[l];
                // Compared byte for byte with no tolerance, so even a last-bit rounding difference
                // counts.
                EXPECT_EQ(0, std::memcmp(p.quad, q.quad, sizeof p.quad));
                EXPECT_EQ(0, std::memcmp(p.box, q.box, sizeof p.box));
                ASSERT_EQ(p.textMask.width, q.textMask.width);
                ASSERT_EQ(p.textMask.height, q.textMask.height);
                // Rows are compared one by one over the width alone, which leaves any padding
                // after a row out of it.
                for (int32_t y = 0; y < p.textMask.height; ++y)
                    EXPECT_EQ(0, std::memcmp(p.textMask.row(y), q.textMask.row(y), static_cast<size_t>(p.textMask.width)));
                EXPECT_EQ(p.charBoxes.size(), q.charBoxes.size());
                ++records;
            }
        }
    }
    // With no groups on either side the loops compare nothing and pass; at least 11 records over
    // the three frames rule that out.
    EXPECT_GT(records, 10);
}
