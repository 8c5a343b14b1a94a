/*
 * Builds the shape table and checks how many of its entries carry data and how a measured shape
 * compares with the entry for a character code. The comparison yields a bit mask, so one result
 * can report several differences at once.
 */
#include <gtest/gtest.h>

#include "Tracking/TextClassification/ShapeTable.h"

using namespace VRIX;

TEST(TextShapeTable, HoldsOneHundredThirtyFourCharacters)
{
    ShapeTable table;
    ShapeTable::create(table);
    ASSERT_EQ(table.count, 400);
    int listed = 0;
    // An entry counts as listed when at least one of its four fields is nonzero; the rest of the
    // 400 are blank.
    for (const ShapeRecord& r : table.entries)
        listed += (r.enclosed != 0 || r.extent != 0 || r.marks != 0 || r.accent != 0) ? 1 : 0;
    EXPECT_EQ(listed, 134);
}

TEST(TextShapeTable, CountsMismatchesOfMeasuredShapes)
{
    ShapeTable table;
    ShapeTable::create(table);
    auto measured = [](uint8_t enclosed, int32_t extent, int32_t marks) {
        ShapeRecord r;
        ShapeRecord::set(r, enclosed, extent, marks, -1);
        return r;
    };
    const struct
    {
        uint32_t code;
        ShapeRecord shape;
        int32_t mismatch;
    } cases[] = {
        {399, measured(1, 2, 3), 0},
        {400, measured(0, 0, 0), -1},
        {'i', measured(0, 0, 1), 0},
        {'j', measured(0, 0, 1), 4},
        {'C', measured(1, 0, 0), 1},
        {'c', measured(1, 0, 0), 0},
        {0xC0, measured(0, 2, 0), 2},
        {0xC0, measured(0, 0, 0), 0},
        {'a', measured(0, 2, 1), 2},
        {'d', measured(0, 2, 1), 0},
        {'C', measured(1, 1, 3), 1 | 2 | 4},
    };
    // Bit 1 stands for enclosed, 2 for extent and 4 for marks, so 'C' against (1, 1, 3) gives 7.
    // Code 399 is the last valid index; 400 gives -1.
    for (const auto& c : cases)
        EXPECT_EQ(ShapeTable::mismatch(table, c.code, c.shape), c.mismatch) << c.code;
}
