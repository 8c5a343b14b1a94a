// Punctuation marks by their size, place and shape; the line's zone and
// x-height; segments' geometry classes.
#include <gtest/gtest.h>

#include "Tracking/TextClassification/LineRecognizer.h"
#include "tests/support/InkBoxes.h"

using namespace VRIX;

namespace
{
using orvex::test::InkBoxImage;

// A line 48 rows high, x-line 14, base line 34.
constexpr int32_t H = 48, X = 14, B = 34;
}

TEST(TextPunctuationRules, MarksBySizePlaceAndShape)
{
    const ByteImage dot = InkBoxImage(4, 4, {{0, 0, 4, 4}}), comma = InkBoxImage(3, 6, {{0, 0, 3, 6}});
    const ByteImage dash = InkBoxImage(10, 4, {{0, 0, 10, 4}}), stroke = InkBoxImage(3, 8, {{0, 0, 3, 8}});
    const ByteImage thin = InkBoxImage(3, 8, {{1, 0, 1, 8}});
    const ByteImage colon = InkBoxImage(5, 14, {{0, 0, 5, 5}, {0, 9, 5, 5}});
    const ByteImage semicolon = InkBoxImage(5, 19, {{0, 0, 5, 5}, {1, 9, 3, 10}});
    const ByteImage joined = InkBoxImage(5, 14, {{0, 0, 5, 7}, {0, 9, 5, 5}});  // ink on row 6
    struct Case
    {
        const char* what;
        const ByteImage* image;
        int32_t width, height, top, bottom;
        bool expected;
        uint16_t code;
    };
    const Case cases[] = {
        {"2 x 2 is never punctuation", nullptr, 2, 2, 32, 33, false, 0},
        {"2 x 3 is examined", nullptr, 2, 3, 31, 33, true, ','},
        {"a square at the base line", nullptr, 4, 4, 31, 34, true, '.'},
        {"low and wide, raised by H / 5", nullptr, 10, 5, 20, 24, true, '-'},
        {"low and wide at the base line", nullptr, 10, 5, 30, 34, false, 0},
        {"tall and thin, raised over H / 3", nullptr, 3, 8, 10, 17, true, '\''},
        {"a dot", &dot, 4, 4, 31, 34, true, '.'},
        {"a comma reaching below the base line", &comma, 3, 6, 31, 36, true, ','},
        {"a dash", &dash, 10, 4, 20, 23, true, '-'},
        {"an apostrophe", &stroke, 3, 8, 10, 17, true, '\''},
        {"an apostrophe of too little ink", &thin, 3, 8, 10, 17, false, 0},
        {"a colon", &colon, 5, 14, 20, 33, true, ':'},
        {"a semicolon", &semicolon, 5, 19, 20, 38, true, ';'},
        {"two parts joined over the middle row", &joined, 5, 14, 20, 33, false, 0},
        {"no columns", nullptr, 0, 5, 30, 34, false, 0},
    };
    for (const Case& c : cases)
    {
        PunctuationRules rules;
        uint16_t code = 0;
        EXPECT_EQ(c.expected, rules.classify(c.image, H, B, X, c.width, c.height, c.top, c.bottom, code)) << c.what;
        EXPECT_EQ(c.code, code) << c.what;
    }
}

TEST(TextLineRecognizer, ZoneXHeightAndMergeHints)
{
    TextLine line;
    // x-height letters standing on the base line, one high mark among them.
    for (int32_t k = 0; k < 5; ++k)
    {
        CharBox box;
        box.xMin = 20 * k;
        box.xMax = box.xMin + 11;
        box.yMin = k == 2 ? 2 : 14;
        box.yMax = k == 2 ? 20 : 34;
        line.charBoxes.pushBack(box);
    }
    LineRecognizer recogniser;
    LineMetrics metrics;
    metrics.rows = H;
    metrics.xLine = X;
    metrics.baseLine = B;
    recogniser.measureLine(line, metrics);
    EXPECT_EQ(3, metrics.zone);
    EXPECT_EQ(21, metrics.xHeight);
    for (int32_t k = 0; k < 5; ++k)
        EXPECT_EQ(k == 1 || k == 2 ? 1 : 0, line.charBoxes[k].mergeHint) << k;

    // Tall letters cap the x-height at 32 in zone 3.
    TextLine tall;
    for (int32_t k = 0; k < 3; ++k)
    {
        CharBox box;
        box.xMin = 40 * k;
        box.xMax = box.xMin + 30;
        box.yMin = 8;
        box.yMax = 44;
        tall.charBoxes.pushBack(box);
    }
    LineMetrics wide{60, 6, 50, 0, 0};
    recogniser.measureLine(tall, wide);
    EXPECT_EQ(3, wide.zone);
    EXPECT_EQ(32, wide.xHeight);
}

TEST(TextLineRecognizer, GeometryClasses)
{
    struct Case
    {
        int32_t zone, top, bottom, expected;
    };
    const Case cases[] = {
        {0, 5, 40, 0},   {0, 14, 24, 3},  // a short segment is x-height in every zone
        {1, 5, 40, 2},   {1, 14, 40, 3},  {2, 14, 40, 1}, {2, 5, 34, 2}, {2, 5, 40, 0},
        {3, 14, 34 + 3, 3}, {3, 14, 40, 1}, {3, 5, 37, 2}, {3, 5, 40, 0}, {3, 10, 40, 1},
        {7, 5, 40, -5},
    };
    const LineRecognizer recogniser;
    for (const Case& c : cases)
    {
        const LineMetrics metrics{H, X, B, c.zone, 21};
        int32_t out = -5;
        EXPECT_EQ(c.expected, recogniser.geometryClass(metrics, c.top, c.bottom, out)) << c.zone << " " << c.top;
        EXPECT_EQ(c.expected, out);
    }
}
