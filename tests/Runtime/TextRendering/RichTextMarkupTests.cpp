/*
 * Checks how rich text markup turns into format change records, from single tags and values up to
 * whole strings. The Parse helpers widen a string to 16-bit units and run ParseRichTextMarkup, and
 * the tests compare the records it appends. Each accepted tag gives an opening record and a
 * closing one, whose flags are the same bits with 0x8000 added; markup that does not pair up gives
 * none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/TextRendering/RichTextMarkup.h"

using namespace TextRenderingPrivate;

namespace
{
// Widens char by char without decoding, so it suits ASCII text only; tests that need other units
// build the vector themselves.
std::vector<uint16_t> Units(const std::string& text)
{
    return std::vector<uint16_t>(text.begin(), text.end());
}

dynamic_array<TextFormatChange> Parse(const std::vector<uint16_t>& units)
{
    dynamic_array<TextFormatChange> records;
    ParseRichTextMarkup(units.data(), static_cast<int>(units.size()), records);
    return records;
}

dynamic_array<TextFormatChange> Parse(const std::string& text)
{
    return Parse(Units(text));
}

struct Rec
{
    int start, length, flags;
};

TEST(RichTextMarkup, RecordsOfNestedTagsAndTheirLengths)
{
    struct Case
    {
        const char* text;
        std::vector<Rec> records;
    };
    // In "a<b>c</b>d" the opening tag starts at 1 and is 3 units long, and the closing tag starts
    // at 5 and is 4 long. start and length thus cover the tag itself and not the text it formats.
    // A quad has no closing tag, so its second record is made up, with start and length 0.
    const Case cases[] = {
        {"a<b>c</b>d", {{1, 3, 0x1}, {5, 4, 0x8001}}},
        {"<B>x</b>", {{0, 3, 0x1}, {4, 4, 0x8001}}},
        {"<b><i>x</i></b>", {{0, 3, 1}, {3, 3, 2}, {7, 4, 0x8002}, {11, 4, 0x8001}}},
        {"<size=20>x</size>", {{0, 9, 0x8}, {10, 7, 0x8008}}},
        {"<size>x</size>", {{0, 6, 0x8}, {7, 7, 0x8008}}},
        {"<b>x", {}},             // unclosed: literal
        {"<b>x</i>", {}},         // crossed
        {"x</b>", {}},            // nothing open
        {"<x=1>", {}},            // a lone quad attribute
        {"a < b", {}},            // no name after the bracket
        {"<bold>x</bold>", {}},   // not a tag at all: no records, and nothing to nest
        {"<quad size=2>", {{0, 13, 0x28}, {0, 0, 0x8028}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const dynamic_array<TextFormatChange> records = Parse(c.text);
        // Asserted before the loop, which indexes both lists by the same i.
        ASSERT_EQ(c.records.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i)
        {
            EXPECT_EQ(c.records[i].start, records[i].start) << i;
            EXPECT_EQ(c.records[i].length, records[i].length) << i;
            EXPECT_EQ(c.records[i].flags, records[i].flags) << i;
        }
    }
}

TEST(RichTextMarkup, ColourValues)
{
    struct Case
    {
        const char* value;
        ColorRGBA32 color;
    };
    // In the short forms each digit is doubled, so the 8 in #0f08 becomes an alpha of 0x88.
    // Without alpha digits the colour is opaque. Names ignore case, and a wrong digit count, an
    // unknown name or an empty value gives opaque white.
    const Case cases[] = {
        {"#f00", {0xff, 0x00, 0x00, 0xff}},     {"#ff000080", {0xff, 0x00, 0x00, 0x80}},
        {"#0f08", {0x00, 0xff, 0x00, 0x88}},    {"#123456", {0x12, 0x34, 0x56, 0xff}},
        {"#12345", {0xff, 0xff, 0xff, 0xff}},   {"bogus", {0xff, 0xff, 0xff, 0xff}},
        {"LightBlue", {0xad, 0xd8, 0xe6, 0xff}}, {"magenta", {0xff, 0x00, 0xff, 0xff}},
        {"", {0xff, 0xff, 0xff, 0xff}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.color, ParseColorValue(c.value)) << c.value;

    // Quotes come off a longer value; two quote characters alone stay.
    for (const char* text : {"<color='red'>x</color>", "<color=\"red\">x</color>"})
    {
        const dynamic_array<TextFormatChange> records = Parse(text);
        ASSERT_EQ(2u, records.size()) << text;
        EXPECT_EQ(ColorRGBA32(0xff, 0, 0, 0xff), records[0].color) << text;
        EXPECT_EQ(0x4, records[0].flags);
    }
    const dynamic_array<TextFormatChange> quotes = Parse("<color=''>x</color>");
    ASSERT_EQ(2u, quotes.size());
    EXPECT_EQ(ColorRGBA32(0xff, 0xff, 0xff, 0xff), quotes[0].color);
}

TEST(RichTextMarkup, QuadAttributesAndSaturatedNumbers)
{
    const dynamic_array<TextFormatChange> records =
        Parse("a<quad material=1 size=20 x=0.5 y=0 width=0.5 height=0.5 color=#00f>b");
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(1, records[0].start);
    // Quad, size, material and colour each set a bit, 0x3C together. The position and extent
    // attributes set none and are seen only in their fields.
    EXPECT_EQ(0x20 | 0x8 | 0x10 | 0x4, records[0].flags);
    EXPECT_EQ(1, records[0].material);
    EXPECT_EQ(20, records[0].size);
    EXPECT_EQ(0.5f, records[0].quadX);
    EXPECT_EQ(0.0f, records[0].quadY);
    EXPECT_EQ(0.5f, records[0].quadWidth);
    EXPECT_EQ(0.5f, records[0].quadHeight);
    EXPECT_EQ(ColorRGBA32(0, 0, 0xff, 0xff), records[0].color);
    EXPECT_EQ(0x8000 | records[0].flags, records[1].flags);
    EXPECT_EQ(0, records[1].length);

    const dynamic_array<TextFormatChange> plain = Parse("<quad>");
    ASSERT_EQ(2u, plain.size());
    EXPECT_EQ(1.0f, plain[0].quadWidth) << "defaults";
    EXPECT_EQ(1.0f, plain[0].quadHeight);

    struct Case
    {
        const char* value;
        int32_t parsed;
    };
    // Values beyond int32 stop at its limits and do not wrap around. Parsing ends at the first
    // character that is not a digit, so "12abc" gives 12 and "abc", with no digits, gives 0.
    for (const Case& c : {Case{"20", 20}, Case{"-7", -7}, Case{"99999999999999", INT32_MAX},
                          Case{"-99999999999999", INT32_MIN}, Case{"12abc", 12}, Case{"abc", 0}})
        EXPECT_EQ(c.parsed, ParseTagInteger(c.value)) << c.value;
    const dynamic_array<TextFormatChange> huge = Parse("<size=99999999999>x</size>");
    ASSERT_EQ(2u, huge.size());
    EXPECT_EQ(INT32_MAX, huge[0].size);
}

TEST(RichTextMarkup, TagsMatchOnLowBytesAndTheScanStaysLinear)
{
    // U+013C has '<' as its low byte; U+0162 ('b' + 0x100) matches "b".
    std::vector<uint16_t> units = {'x', 0x013C, 0x0162, '>', 'y', '<', '/', 'b', '>'};
    // Only the low byte is compared: 0x013C & 0xFF is 0x3C, which is '<', and 0x0162 & 0xFF is
    // 0x62, which is 'b'. Units 1 to 3 therefore read as "<b>", closed by the plain tag at the
    // end.
    const dynamic_array<TextFormatChange> records = Parse(units);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(1, records[0].start);
    EXPECT_EQ(0x1, records[0].flags);

    bool closing = true;
    int after = -1;
    // The second argument is the number of units, so the recogniser may look at the first unit
    // only, although the vector holds more.
    EXPECT_EQ(-1, RecognizeTag(units.data(), 1, 0, closing, after)) << "'<' must have a unit after it";
    const std::vector<uint16_t> cut = Units("<b");
    EXPECT_EQ(-1, RecognizeTag(cut.data(), 2, 0, closing, after)) << "running out of text is a mismatch";

    // Many open tags that never close, and values that never end: the scan
    // visits each unit a bounded number of times (this would take minutes
    // if a value were re-read from every '<').
    std::string hostile;
    // Each repeat adds 16 units, 320000 in all, with 20000 <b> tags left open. A scan that
    // restarted at each '<' would grow with the square of that length.
    for (int i = 0; i < 20000; ++i)
        hostile += "<color=<b><size=";
    EXPECT_TRUE(Parse(hostile).empty());
}
}
