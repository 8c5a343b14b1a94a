#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Utilities/TextConversion.h"

namespace
{
std::vector<uint16_t> ToUtf16(const std::string& bytes, bool* ok = nullptr)
{
    std::vector<uint16_t> units(bytes.size() + 1, 0xBEEF);
    size_t count = 99;
    const bool result = Utf8ToUtf16Buffer(bytes.data(), bytes.size(), units.data(), count);
    if (ok != nullptr)
        *ok = result;
    // The guard unit past the target's size is never touched.
    EXPECT_EQ(0xBEEF, units[bytes.size()]);
    units.resize(count);
    return units;
}

std::string ToUtf8(const std::vector<uint16_t>& units, bool* ok = nullptr)
{
    std::string bytes(units.size() * 4 + 1, '\x7F');
    size_t count = 99;
    const bool result = Utf16ToUtf8Buffer(units.data(), units.size(), bytes.data(), count);
    if (ok != nullptr)
        *ok = result;
    EXPECT_EQ('\x7F', bytes[units.size() * 4]);
    bytes.resize(count);
    return bytes;
}

TEST(TextConversion, Utf8ToUtf16Table)
{
    struct Case
    {
        const char* name;
        std::string input;
        bool ok;
        std::vector<uint16_t> units;
    };
    const Case cases[] = {
        {"ascii and two-byte", "A\xC3\xA9", true, {0x0041, 0x00E9}},
        {"pair", "\xF0\x9F\x98\x80", true, {0xD83D, 0xDE00}},
        {"three-byte", "\xE2\x82\xAC", true, {0x20AC}},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, {0xDBFF, 0xDFFF}},
        {"empty", "", true, {}},
        {"cut sequence dropped", "ab\xE2\x82", true, {'a', 'b'}},
        {"cut four-byte dropped", "x\xF0\x9F", true, {'x'}},
        {"long ascii run", std::string(40, 'q') + "\xC3\xA9", true, {}},
        {"overlong", "\xC0\x80", false, {}},
        {"encoded surrogate", "\xED\xA0\x80", false, {}},
        {"above 10FFFF", "\xF4\x90\x80\x80", false, {}},
        {"bad continuation", "a\xC3\x41", false, {}},
        {"lone continuation", "a\x80z", false, {}},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false, {}},
        // A sequence the input ends inside is cut off, whatever its bytes:
        // the end is judged before the bytes are.
        {"bad lead cut at the end", "abc\xC1", true, {'a', 'b', 'c'}},
        {"bad prefix cut at the end", "abc\xE2\x41", true, {'a', 'b', 'c'}},
        {"FF cut at the end", "abc\xFF", true, {'a', 'b', 'c'}},
        {"bad lead before the end", "abc\xC1\x81", false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const std::vector<uint16_t> units = ToUtf16(c.input, &ok);
        EXPECT_EQ(c.ok, ok);
        if (std::string(c.name) == "long ascii run")
        {
            ASSERT_EQ(41u, units.size());
            EXPECT_EQ('q', units[39]);
            EXPECT_EQ(0x00E9, units[40]);
        }
        else
            EXPECT_EQ(c.units, units);
    }
}

TEST(TextConversion, Utf16ToUtf8Table)
{
    struct Case
    {
        const char* name;
        std::vector<uint16_t> input;
        std::string bytes;
    };
    const Case cases[] = {
        {"ascii and two-byte", {0x0041, 0x00E9}, "A\xC3\xA9"},
        {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"lone low surrogate", {0xDC00}, "\xED\xB0\x80"},
        {"high surrogate at the end", {'a', 0xD800}, "a\xED\xA0\x80"},
        {"high surrogate before a letter", {0xD800, 'b'}, "\xED\xA0\x80" "b"},
        {"two-byte edge", {0x07FF, 0x0800}, "\xDF\xBF\xE0\xA0\x80"},
        {"empty", {}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool ok = false;
        EXPECT_EQ(c.bytes, ToUtf8(c.input, &ok));
        EXPECT_TRUE(ok);
    }
    // Every pair converts back to what it came from.
    bool ok = false;
    EXPECT_EQ((std::vector<uint16_t>{0xD83D, 0xDE00}), ToUtf16(ToUtf8({0xD83D, 0xDE00}), &ok));
    EXPECT_TRUE(ok);
}

TEST(TextConversion, CursorsStopAtTheCharacterThatDidNotFit)
{
    // A four-byte sequence into a target of one unit: nothing is written.
    const uint8_t pair[] = {0xF0, 0x9F, 0x98, 0x80};
    uint16_t one[2] = {0, 0};
    const uint8_t* source = pair;
    uint16_t* target = one;
    EXPECT_EQ(kTextConversionTargetFull, DecodeUtf8ToUtf16(source, pair + 4, target, one + 1, kTextConversionStrict));
    EXPECT_EQ(pair, source);
    EXPECT_EQ(one, target);
    EXPECT_EQ(0, one[0]);

    // Units before the stop stay written; the cursor is at the stopping lead byte.
    const uint8_t text[] = {'a', 'b', 0xC3, 0xA9, 'c'};
    uint16_t two[2];
    source = text;
    target = two;
    EXPECT_EQ(kTextConversionTargetFull, DecodeUtf8ToUtf16(source, text + 5, target, two + 2, kTextConversionStrict));
    EXPECT_EQ(text + 2, source);
    EXPECT_EQ(two + 2, target);

    // A truncated sequence leaves the cursor at its lead byte.
    const uint8_t cut[] = {'a', 0xE2, 0x82};
    uint16_t room[4];
    source = cut;
    target = room;
    EXPECT_EQ(kTextConversionSourceTruncated, DecodeUtf8ToUtf16(source, cut + 3, target, room + 4, kTextConversionStrict));
    EXPECT_EQ(cut + 1, source);
    EXPECT_EQ(room + 1, target);

    // So does a sequence the source ends inside, even one that could never
    // become well-formed.
    const uint8_t badCut[] = {'a', 'b', 'c', 0xC1};
    source = badCut;
    target = room;
    EXPECT_EQ(kTextConversionSourceTruncated,
              DecodeUtf8ToUtf16(source, badCut + 4, target, room + 4, kTextConversionStrict));
    EXPECT_EQ(badCut + 3, source);
    EXPECT_EQ(room + 3, target);

    // A malformed sequence leaves it at its lead byte too.
    const uint8_t bad[] = {'a', 'b', 0xED, 0xA0, 0x80};
    source = bad;
    target = room;
    EXPECT_EQ(kTextConversionSourceMalformed, DecodeUtf8ToUtf16(source, bad + 5, target, room + 4, kTextConversionReplace));
    EXPECT_EQ(bad + 2, source);
    EXPECT_EQ(room + 2, target);

    // Encoding: the pair needs four bytes, three are there.
    const uint16_t units[] = {'z', 0xD83D, 0xDE00};
    uint8_t bytes[4];
    const uint16_t* from = units;
    uint8_t* to = bytes;
    EXPECT_EQ(kTextConversionTargetFull, EncodeUtf16ToUtf8(from, units + 3, to, bytes + 4, kTextConversionStrict));
    EXPECT_EQ(units + 1, from);
    EXPECT_EQ(bytes + 1, to);
}

TEST(TextConversion, StrictModeRefusesUnpairedSurrogates)
{
    uint8_t bytes[16];
    const uint16_t lowFirst[] = {'a', 0xDC00};
    const uint16_t* from = lowFirst;
    uint8_t* to = bytes;
    EXPECT_EQ(kTextConversionSourceMalformed, EncodeUtf16ToUtf8(from, lowFirst + 2, to, bytes + 16, kTextConversionStrict));
    EXPECT_EQ(lowFirst + 1, from);
    EXPECT_EQ(bytes + 1, to);

    const uint16_t highThenLetter[] = {0xD800, 'b'};
    from = highThenLetter;
    to = bytes;
    EXPECT_EQ(kTextConversionSourceMalformed,
              EncodeUtf16ToUtf8(from, highThenLetter + 2, to, bytes + 16, kTextConversionStrict));
    EXPECT_EQ(highThenLetter, from);

    // A high surrogate that ends the source is a code point of its own in both modes.
    const uint16_t highLast[] = {0xD800};
    from = highLast;
    to = bytes;
    EXPECT_EQ(kTextConversionOk, EncodeUtf16ToUtf8(from, highLast + 1, to, bytes + 16, kTextConversionStrict));
    EXPECT_EQ(bytes + 3, to);
}
}
