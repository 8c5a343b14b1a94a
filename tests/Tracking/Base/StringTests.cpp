// Narrow and wide strings, character helpers and the logger's console line.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "Tracking/Base/KitChars.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitWideString.h"
#include "tests/support/KitLogCapture.h"

namespace VRIX
{
namespace
{
// A string with the given capacity and text, as earlier assignments leave it.
KitString WithCapacity(uint64_t capacity, const char* text)
{
    KitString s;
    s.init(0, capacity);
    s.append(text, std::strlen(text));
    return s;
}

TEST(KitString, AssignmentKeepsOrReplacesTheBlock)
{
    const struct
    {
        uint64_t capacity;
        const char* text;
        uint64_t capacityAfter;
    } cases[] = {
        {40, "abc", 3},   // 40 > 3 x 3 + 24
        {30, "abc", 30},  // within 33: kept
        {100, "", 0},     // back to the shared empty text
        {20, "", 20},     // a small block is kept with length 0
        {2, "abc", 3},    // too small: exactly the new length
    };
    for (const auto& c : cases)
    {
        KitString s = WithCapacity(c.capacity, "x");
        const char* block = s.c_str();
        s = c.text;
        EXPECT_EQ(s.capacity(), c.capacityAfter) << c.capacity << " '" << c.text << "'";
        EXPECT_STREQ(s.c_str(), c.text);
        EXPECT_EQ(s.length(), std::strlen(c.text));
        if (c.capacityAfter == c.capacity)
        {
            EXPECT_EQ(s.c_str(), block);
        }
    }

    // Every empty string of capacity 0 shares one text.
    KitString a, b;
    EXPECT_EQ(a.c_str(), b.c_str());
    KitString emptied = WithCapacity(100, "long enough");
    emptied = "";
    EXPECT_EQ(emptied.c_str(), a.c_str());

    // Assigning part of its own text.
    KitString self("abcdef");
    self.assign(self.c_str() + 2, 3);
    EXPECT_STREQ(self.c_str(), "cde");
    self = self;
    EXPECT_STREQ(self.c_str(), "cde");
}

TEST(KitString, AppendGrowsByTheOldCapacity)
{
    KitString s = WithCapacity(10, "0123456789");
    s.append("abcde", 5);
    EXPECT_EQ(s.capacity(), 25u);
    EXPECT_STREQ(s.c_str(), "0123456789abcde");

    // Appending its own text while the block moves.
    KitString twice("xyz");
    twice.append(twice);
    EXPECT_STREQ(twice.c_str(), "xyzxyz");
    EXPECT_EQ(twice.capacity(), 9u);

    EXPECT_STREQ(KitString::concat("ab", "cd").c_str(), "abcd");
    EXPECT_STREQ(KitString::concatChars("ab", "c").c_str(), "abc");
    EXPECT_STREQ(KitString::concatCharsFirst("a", KitString("bc")).c_str(), "abc");
    EXPECT_EQ(KitString::concat("ab", "cd").capacity(), 4u);
}

TEST(KitString, FormatCutsAt1023AndFormatGrowingKeepsAll)
{
    const std::string long2000(2000, 'q');
    KitString cut, full;
    cut.format("%s", long2000.c_str());
    full.formatGrowing("%s", long2000.c_str());
    EXPECT_EQ(cut.length(), 1023u);
    EXPECT_EQ(std::string(cut.c_str()), long2000.substr(0, 1023));
    EXPECT_EQ(full.length(), 2000u);
    EXPECT_EQ(std::string(full.c_str()), long2000);

    KitString kept("kept");
    const char* noFormat = nullptr;
    kept.format(noFormat);
    kept.formatGrowing(noFormat);
    EXPECT_STREQ(kept.c_str(), "kept");
    kept.format("%d-%s", 7, "x");
    EXPECT_STREQ(kept.c_str(), "7-x");
}

TEST(KitString, SearchesAndSubstrings)
{
    const KitString path("a/b/c");
    EXPECT_EQ(path.rfind('/'), 3);
    EXPECT_EQ(path.find('/', 2), 3);
    EXPECT_EQ(path.find('/', 5), -1);
    EXPECT_EQ(path.find('/'), 1);
    EXPECT_EQ(KitString().rfind('/'), -1);
    EXPECT_EQ(path.findSubstring("b/c"), 2);
    EXPECT_EQ(path.findSubstring("cc"), -1);

    const KitString text("abcdef");
    const struct
    {
        uint64_t position;
        int64_t count;
        const char* expected;
    } cases[] = {{2, 3, "cde"}, {2, -1, "cdef"}, {4, 10, "ef"}, {6, 1, ""}, {9, -1, ""}, {0, 0, ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(text.substr(c.position, c.count).c_str(), c.expected) << c.position << "," << c.count;
}

TEST(KitString, ComparisonsAndCase)
{
    KitString mixed("MiXeD-09");
    EXPECT_TRUE(mixed.equalsIgnoreCase("mixed-09"));
    EXPECT_FALSE(mixed.equals("mixed-09"));
    EXPECT_FALSE(mixed.equalsIgnoreCase("mixed-0"));
    mixed.toLowerAscii();
    EXPECT_STREQ(mixed.c_str(), "mixed-09");
    EXPECT_TRUE(mixed == "mixed-09");
    EXPECT_TRUE(KitString() == KitString(nullptr));

    KitString narrowed;
    narrowed.fromWide(KitWideString::fromUnits(u"A\u0142z"));  // low bytes: 0x41 0x42 0x7A
    EXPECT_STREQ(narrowed.c_str(), "ABz");
}

TEST(KitChars, Helpers)
{
    EXPECT_TRUE(CStringEquals("ab", "ab"));
    EXPECT_FALSE(CStringEquals("ab", nullptr));
    EXPECT_TRUE(StringEqualsIgnoreCase("AbC", "aBc"));
    EXPECT_TRUE(CStringStartsWith("camera-image", "camera"));
    EXPECT_FALSE(CStringStartsWith("cam", "camera"));
    EXPECT_TRUE(CStringStartsWithIgnoreCase("CAMERA-image", "camera"));
    EXPECT_LT(CStringCompareN("abc", "abd", 3), 0);
    EXPECT_EQ(CStringCompareN("abc", "abd", 2), 0);
    EXPECT_TRUE(MemoryEquals("a\0b", "a\0b", 3));
    EXPECT_STREQ(FindChar("a.b", '.'), ".b");
    EXPECT_EQ(FindChar(nullptr, '.'), nullptr);

    const int32_t blocks = LiveBlockCount();
    char16_t* wide = WidenToWideChars("h\xE9");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[1], u'\u00E9');
    EXPECT_EQ(WideStringLength(wide), 2u);
    char* narrow = NarrowToChars(wide, -1);
    EXPECT_STREQ(narrow, "h\xE9");
    char* one = NarrowToChars(wide, 1);
    EXPECT_STREQ(one, "h");
    CountedFree(wide);
    CountedFree(narrow);
    CountedFree(one);
    EXPECT_EQ(LiveBlockCount(), blocks);

    EXPECT_EQ(WideCompareN(u"ab", u"ac", 0), 0);
    EXPECT_EQ(WideCompareN(u"ab", u"ac", 2), -1);
    EXPECT_EQ(WideCompareN(u"\uFFFF", u"a", 1), 1) << "units compare unsigned";
    EXPECT_EQ(WideCompareN(u"ab", u"ab", 10), 0) << "stops after the common zero";
}

TEST(KitChars, NextToken)
{
    const struct
    {
        const char* text;
        bool found;
        const char* token;
        const char* rest;
    } cases[] = {{"..a.b", true, "a", ".b"}, {"...", false, "", ""}, {"", false, "", ""}, {"word", true, "word", ""}};
    for (const auto& c : cases)
    {
        KitString token;
        const char* end = nullptr;
        EXPECT_EQ(NextToken(c.text, '.', &token, &end), c.found) << c.text;
        EXPECT_STREQ(token.c_str(), c.token);
        ASSERT_NE(end, nullptr);
        EXPECT_STREQ(end, c.rest);
    }
    EXPECT_FALSE(NextToken(nullptr, '.', nullptr, nullptr));
}

TEST(KitWideString, HashesOfKnownWords)
{
    EXPECT_EQ(KitWideString::fromUnits(u"A").hash(), 75074);
    EXPECT_EQ(KitWideString::fromUnits(u"ab").hash(), 1008035);
    EXPECT_EQ(KitWideString().hash(), 0);
}

TEST(KitWideString, OrderAndPrefixes)
{
    const KitWideString ab = KitWideString::fromChars("ab");
    const KitWideString abc = KitWideString::fromChars("abc");
    EXPECT_TRUE(ab.lessThan(abc));
    EXPECT_FALSE(abc.lessThan(ab));
    EXPECT_FALSE(ab.lessThan(ab));
    EXPECT_TRUE(KitWideString::fromUnits(u"a").lessThan(KitWideString::fromUnits(u"\u00E9")));

    EXPECT_TRUE(abc.startsWith(KitWideString()));
    EXPECT_TRUE(abc.startsWith(abc));
    EXPECT_TRUE(abc.startsWith(ab));
    EXPECT_FALSE(ab.startsWith(abc));
    EXPECT_FALSE(abc.startsWith(KitWideString::fromChars("ac")));

    EXPECT_TRUE(KitWideString::concat(ab, abc).equals(KitWideString::fromChars("ababc")));
    EXPECT_FALSE(ab.equals(abc));
    EXPECT_TRUE(abc.substr(1, -1).equals(KitWideString::fromString(KitString("bc"))));
    EXPECT_EQ(abc.find(u'c'), 2);
}

TEST(KitWideString, LoweringRefusesNonAsciiWithOneInfoLine)
{
    orvex::test::KitLogCapture capture;
    KitWideString word = KitWideString::fromChars("ABC");
    EXPECT_TRUE(word.toLowerAscii());
    EXPECT_TRUE(word.equals(KitWideString::fromChars("abc")));
    EXPECT_TRUE(KitWideString().toLowerAscii());
    EXPECT_TRUE(capture.Lines().empty());

    KitWideString umlaut = KitWideString::fromUnits(u"A\u00C4");
    EXPECT_FALSE(umlaut.toLowerAscii());
    EXPECT_TRUE(umlaut.equals(KitWideString::fromUnits(u"A\u00C4")));
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, KitLogger::kInfo);
    // INFO/AR(pid) with the local timestamp before the message.
    EXPECT_TRUE(std::regex_match(lines[0].text, std::regex(R"(INFO/AR\(\d+\) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d: )"
                                                           R"(Word cannot be lowered, return false)")))
        << lines[0].text;
}

TEST(KitWideString, CopiesAndTheNarrowCopy)
{
    const int32_t blocks = LiveBlockCount();
    {
        KitWideString word = KitWideString::fromChars("word");
        word.setNarrowCopy(NarrowToChars(word.units(), -1));
        EXPECT_STREQ(word.narrowCopy(), "word");
        KitWideString copy(word);
        EXPECT_EQ(copy.narrowCopy(), nullptr) << "the narrow copy stays with its string";
        EXPECT_TRUE(copy.equals(word));
        word.setNarrowCopy(NarrowToChars(word.units(), 2));
        EXPECT_STREQ(word.narrowCopy(), "wo");
        KitWideString moved(std::move(word));
        EXPECT_STREQ(moved.narrowCopy(), "wo");

        KitWideString capacity;
        capacity.init(0, 40);
        capacity.assignChars("abc");
        EXPECT_EQ(capacity.capacity(), 3u) << "the assignment rule in code units";
        capacity.appendUnits(u"defgh", 5);
        EXPECT_EQ(capacity.capacity(), 11u);
    }
    EXPECT_EQ(LiveBlockCount(), blocks);
}
}
}
