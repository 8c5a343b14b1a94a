// Character components, line rows, word gaps and splitting, and the line
// and word records.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Tracking/TextDetection/Engine/TextGrouping.h"
#include "Tracking/TextDetection/Engine/TextLine.h"
#include "Tracking/TextDetection/Engine/WordSplitting.h"

using namespace VRIX;

namespace
{
// Paints rectangles of 255 into byte masks to make synthetic text lines, then checks how these are
// cut into characters, rows, gaps and words and copied into records. FillRect includes both end
// columns and rows, so 2 to 3 is two pixels wide, and callers keep the rectangle inside the image.
// Line builds the block that most tests start from. Regions and words handed back in lists are
// released by the tests themselves.
void FillRect(ByteImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            image.row(y)[x] = 255;
}

// Owns a block whose geometry neither turns nor scales: column c and row r of its masks stand for
// image point (100 + c, 100 + r). The destructor destroys the block, so its images are usable only
// while the Line lives.
struct Line
{
    TextBlock block;
    Line(int32_t width)
    {
        TextBlock::init(block);
        ByteImage::create(block.textMask, width, 48);
        ByteImage::create(block.regionMask, width, 48);
        ByteImage::create(block.edgeImage, width, 48);
        // An upright line: the image's rows 100.. map onto the line's rows.
        block.geometry.topLeft = {100, 100};
        // Corners name the last pixel, not one past it: width 200 ends at 299, and 48 rows from
        // 100 end at 147.
        block.geometry.topRight = {100.0f + width - 1, 100};
        block.geometry.bottomRight = {100.0f + width - 1, 147};
        block.geometry.bottomLeft = {100, 147};
        block.geometry.topC0 = 100;
        block.geometry.bottomC0 = 147;
        block.geometry.setupRectification(48, width, 48, 0, 0);
        block.valid = 1;
    }
    ~Line() { TextBlock::destroy(block); }
};
}

TEST(TextCharacterComponents, SpecksMergesAndTallTop)
{
    Line line(60);
    ByteImage& mask = line.block.textMask;
    FillRect(mask, 2, 10, 3, 30);    // 2 wide: a speck
    FillRect(mask, 10, 20, 17, 40);  // 8 wide
    // Rows 5-12 and 20-40 do not touch, so it is the shared columns that join the two pieces, not
    // connected pixels.
    FillRect(mask, 14, 5, 25, 12);   // overlaps [14, 17] of [10, 17]: half of 8 -> merged
    FillRect(mask, 40, 12, 50, 44);  // tall: 33 rows from row 12
    TextList<TextRegion> found;
    const int32_t n = CharacterComponents::find(line.block, mask, found, true);
    // The returned value is not the length of the list, which holds two regions here.
    EXPECT_EQ(n, 3);
    ASSERT_EQ(found.count(), 2u);
    const TextRegion& merged = *found.first()->item;
    EXPECT_EQ(merged.xMin, 10);
    EXPECT_EQ(merged.xMax, 25);
    EXPECT_EQ(merged.yMin, 5);
    // The area adds up the pieces' pixels, 168 + 96 = 264, and not the bounding box of 16 by 36.
    EXPECT_EQ(merged.area, 8 * 21 + 12 * 8);
    // Stays at 12 although the merged region starts at row 5 and spans 36 rows; its pieces are
    // only 21 and 8 rows tall.
    EXPECT_EQ(line.block.tallTop, 12);
    EXPECT_EQ(mask.row(10)[2], 255);  // the caller's mask is untouched
    DestroyRegions(found);
}

TEST(TextLineRows, EmptyAndFilledMasks)
{
    ByteImage empty;
    ASSERT_TRUE(ByteImage::create(empty, 40, 48));
    int32_t base = 0, x = 0;
    // A mask without ink is not a failure: the call returns true and still sets both rows.
    EXPECT_TRUE(TextLineRows::estimate(empty, base, x));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(base, 46);

    // Letters of x-height rows 16-39 and one ascender from row 4.
    ByteImage mask;
    ASSERT_TRUE(ByteImage::create(mask, 100, 48));
    for (int32_t i = 0; i < 8; ++i)
        FillRect(mask, i * 12, 16, i * 12 + 7, 39);
    // Four columns wide against 64 inked columns in the letter bodies, so it must not pull the
    // x-height row up from 16 to 4.
    FillRect(mask, 0, 4, 3, 15);
    TextLineRows::estimate(mask, base, x);
    EXPECT_NEAR(x, 16, 1);
    EXPECT_NEAR(base, 39, 1);

    // Row gaps of at most maxGap between 255 pixels are closed.
    ByteImage row, closed;
    ASSERT_TRUE(ByteImage::create(row, 20, 1));
    // Three zeros lie between columns 2 and 6 and get filled with maxGap 3; six lie between 6 and
    // 13 and stay open.
    row.row(0)[2] = row.row(0)[6] = row.row(0)[13] = 255;
    TextLineRows::closeRowGaps(row, closed, 3);
    for (int32_t c = 2; c <= 6; ++c)
        EXPECT_EQ(closed.row(0)[c], 255) << c;
    EXPECT_EQ(closed.row(0)[9], 0);
}

TEST(TextWordGaps, ThresholdAndSplits)
{
    // Gaps 4 4 5 4 20 5 4: one wide gap splits.
    KitVector<CharBox> boxes;
    int32_t x = 0;
    // The closing 0 only advances x after the eighth box, so eight boxes make seven gaps.
    for (int32_t gap : {4, 4, 5, 4, 20, 5, 4, 0})
    {
        CharBox box;
        box.xMin = x;
        box.xMax = x + 9;
        boxes.pushBack(box);
        x += 10 + gap;
    }
    Line line(200);
    KitVector<int32_t> splits;
    WordGaps::findSplits(line.block, boxes, splits);
    ASSERT_EQ(splits.size(), 1u);
    // A split is the last column of the box before the wide gap: box 4 covers 57-66, so the split
    // is 66 and the next box starts at 87.
    EXPECT_EQ(splits[0], boxes[4].xMax);
    // findSplits also writes a score into the boxes it is given, positive where it splits and
    // negative at an ordinary gap.
    EXPECT_GT(boxes[4].gapScore, 0);
    EXPECT_LT(boxes[0].gapScore, 0);

    // Two boxes give one value: no split.
    KitVector<CharBox> two;
    two.pushBack(boxes[0]);
    two.pushBack(boxes[1]);
    KitVector<int32_t> none;
    WordGaps::findSplits(line.block, two, none);
    EXPECT_TRUE(none.empty());

    // Even gaps: the score stays at most 10, no split.
    KitVector<int32_t> values;
    for (int32_t v : {5, 5, 6, 5, 6, 5})
        values.pushBack(v);
    float threshold = 5.5f;
    EXPECT_LE(WordGaps::twoClassThreshold(values, threshold), 10);
    KitVector<int32_t> empty;
    float t = 3;
    // With no values the threshold passed in is overwritten with 0, and the score of 1 stays on
    // the no-split side.
    EXPECT_EQ(WordGaps::twoClassThreshold(empty, t), 1);
    EXPECT_EQ(t, 0);
}

TEST(TextWordSplitter, WordsOfALineAndTheirCorners)
{
    Line line(200);
    // Two words of three letters (gaps 3 and 5, then 4 and 6), 45 columns
    // apart.
    const int32_t starts[6] = {10, 22, 36, 90, 103, 118};
    for (int32_t x0 : starts)
    {
        FillRect(line.block.textMask, x0, 10, x0 + 9, 40);
        FillRect(line.block.regionMask, x0, 10, x0 + 9, 40);
    }
    // The line's regions in image coordinates (the line sits at 100, 100).
    std::vector<TextRegion> regions(6);
    for (int32_t i = 0; i < 6; ++i)
    {
        TextRegion::init(regions[i]);
        regions[i].xMin = 100 + starts[i];
        regions[i].xMax = 109 + starts[i];
        regions[i].yMin = 110;
        regions[i].yMax = 140;
        line.block.regions.pushBack(&regions[i]);
    }
    TextBlockList words;
    WordSplitter::split(line.block, words);
    ASSERT_EQ(words.count(), 2u);
    TextBlock& first = *words.first()->item;
    TextBlock& second = *words.first()->next->item;
    EXPECT_EQ(first.charBoxes.size(), 3u);
    EXPECT_EQ(first.charBoxes[0].xMin, 0);  // shifted to the word
    // The word runs from column 10 to 45, hence 36 columns; the height stays that of the line, as
    // words are cut only across columns.
    EXPECT_EQ(first.textMask.width, 36);
    EXPECT_EQ(first.textMask.height, 48);
    EXPECT_NEAR(first.geometry.topLeft.x, 110, 1e-3);
    EXPECT_NEAR(second.geometry.topLeft.x, 190, 1e-3);
    EXPECT_NEAR(second.geometry.bottomRight.y, 147, 1e-3);
    EXPECT_EQ(first.regions.count(), 3u);
    EXPECT_EQ(first.geometry.rectX, 110);
    EXPECT_EQ(first.geometry.rectWidth, 36);
    EXPECT_EQ(line.block.medianCharSize, 10);
    EXPECT_TRUE(line.block.characters.empty());

    // A region touching the image border drops the word holding it.
    DestroyBlocks(words);
    Line again(200);
    for (int32_t x0 : starts)
        FillRect(again.block.textMask, x0, 10, x0 + 9, 40);
    // One flagged region of the first word's three is enough to lose the whole word; the second
    // word is kept.
    regions[0].touchesBorder = 1;
    for (TextRegion& r : regions)
        again.block.regions.pushBack(&r);
    WordSplitter::split(again.block, words);
    ASSERT_EQ(words.count(), 1u);
    EXPECT_NEAR(words.first()->item->geometry.topLeft.x, 190, 1e-3);
    DestroyBlocks(words);

    // An empty mask: the line is invalidated.
    Line blank(50);
    WordSplitter::split(blank.block, words);
    EXPECT_EQ(blank.block.valid, 0);
    EXPECT_TRUE(words.empty());
}

TEST(TextLineRecords, CopiesOfTheBlockAndWordFlags)
{
    Line line(30);
    line.block.textMask.row(3)[4] = 255;
    line.block.geometry.rectX = 5;
    line.block.geometry.rectY = 6;
    line.block.geometry.rectWidth = 10;
    line.block.geometry.rectHeight = 4;
    line.block.geometry.topLeft = {1.7f, -2.5f};
    TextLine record;
    TextLine::fromBlock(record, line.block);
    EXPECT_TRUE(record.charBoxes.empty());
    // Coordinates are cut toward zero: 1.7 gives 1 and -2.5 gives -2, where rounding down would
    // give -3.
    EXPECT_EQ(record.quad[0], 1);
    EXPECT_EQ(record.quad[1], -2);
    // Corners run from top left to top right, bottom right and bottom left, with inclusive ends: 5
    // + 10 - 1 = 14 and 6 + 4 - 1 = 9.
    const int32_t box[8] = {5, 6, 14, 6, 14, 9, 5, 9};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(record.box[k], box[k]);
    ASSERT_EQ(record.textMask.width, 30);
    EXPECT_EQ(record.textMask.row(3)[4], 255);
    EXPECT_EQ(record.edgeImage.height, 48);
    TextLine::destroy(record);

    WordRecord word;
    word.setFlags(0x0C);
    EXPECT_TRUE(word.isPhrasePart());
    EXPECT_TRUE(word.isPhraseStart());
    EXPECT_FALSE(word.isNewPart());
    // A closing g or % is accepted but kg is not. The letters l and O pass as digits only beside a
    // real digit, so lO5 is a quantity and lO is not.
    const struct
    {
        const char16_t* text;
        bool quantity;
    } cases[] = {{u"12.5kg", false}, {u"12.5g", true}, {u"50%", true}, {u"lO5", true}, {u"lO", false},
                 {u"-3", true},      {u"", false},     {u"a1", false}};
    for (const auto& c : cases)
    {
        word.setText(KitWideString::fromUnits(c.text));
        EXPECT_EQ(word.isQuantity(), c.quantity);
    }
}
