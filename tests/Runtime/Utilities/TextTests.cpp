/*
 * Tests formatting, strings in temporary memory and the plain text helpers. The first tests check
 * where the characters are stored and where output is cut; the rest pin down edge cases of
 * joining, comparing, parsing, splitting and hexadecimal conversion.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/TempString.h"
#include "Runtime/Utilities/Word.h"

TEST(FormatTemp, FormatsAndCutsAtTheBufferSize)
{
    EXPECT_EQ("a 1 b", std::string(FormatTemp("a %d %s", 1, "b").c_str()));
    const std::string big(12000, 'z');
    const TempString cut = FormatTemp("%s", big.c_str());
    // 12000 characters go in and 10239 come out, one below 10240, which leaves a place for the
    // terminator.
    EXPECT_EQ(10239u, cut.size());
    EXPECT_EQ(10239u, Format("%s", big.c_str()).size());
    EXPECT_EQ("x=7", Format("x=%d", 7));
}

TEST(TempString, LongTextsLiveOnTheTemporaryStack)
{
    // Forty characters are too many for the string's inline storage, so the text must come from an
    // allocator that the memory manager can name.
    const TempString text(40, 'x');
    BaseAllocator* owner = GetMemoryManager().GetAllocatorContainingPtr(text.data());
    ASSERT_NE(nullptr, owner);
    EXPECT_STREQ("ALLOC_TEMP_THREAD", owner->GetName());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(text.data()) % 16);
    // Short texts need no storage (the standard library's own inline limit).
    const TempString shortText("short");
    EXPECT_EQ(nullptr, GetMemoryManager().GetAllocatorContainingPtr(shortText.data()));
}

TEST(TempString, BuildsAndJoins)
{
    TempString s("abc", 3);
    s.append("defghijklmnopqrstuvwxyz", 23);
    EXPECT_EQ(26u, s.size());
    EXPECT_EQ(0, std::strcmp("abcdefghijklmnopqrstuvwxyz", s.c_str()));
    s.reserve(100);
    EXPECT_GE(s.capacity(), 100u);

    EXPECT_STREQ("a/b", JoinTemp("a", "/", "b").c_str());
    // The separator appears only between two texts that are both non-empty.
    EXPECT_STREQ("b", JoinTemp("", "/", "b").c_str());
    EXPECT_STREQ("a", JoinTemp("a", "/", "").c_str());
    EXPECT_STREQ("", JoinTemp("", "/", "").c_str());
}

TEST(Word, JoiningTexts)
{
    EXPECT_EQ("ab", Concat("a", "b"));
    EXPECT_EQ("a", Concat("a", nullptr));
    EXPECT_EQ("xy", Append(std::string("x"), "y"));
}

TEST(Word, Comparisons)
{
    EXPECT_TRUE(BeginsWith("prefix.rest", "prefix"));
    EXPECT_TRUE(BeginsWith("x", ""));
    EXPECT_FALSE(BeginsWith("pre", "prefix"));
    EXPECT_TRUE(EndsWith(std::string("file.txt"), ".txt"));

    EXPECT_EQ(0, StrCmp("same", "same"));
    // The result is the difference of the first bytes that differ, with the terminator counting as
    // 0; that is why "" against "x" gives -'x'.
    EXPECT_EQ('a' - 'b', StrCmp("a", "b"));
    EXPECT_EQ(0xE9 - 'e', StrCmp("\xE9", "e")) << "bytes compare unsigned";
    EXPECT_EQ(-'x', StrCmp("", "x"));
    EXPECT_EQ(0, StrICmp("MiXeD Case", "mixed cASE"));
    EXPECT_LT(StrICmp("abc", "ABD"), 0);
    // These two bytes differ by 0x20, just like an ASCII letter pair, so folding by that bit alone
    // would wrongly match them.
    EXPECT_NE(0, StrICmp("\xC9", "\xE9")) << "only ASCII letters fold";
}

TEST(Word, Numbers)
{
    EXPECT_EQ(-42, StringToInt("-42xyz"));
    // INT32_MIN has no positive counterpart in 32 bits, so simply negating it before printing
    // would overflow.
    EXPECT_EQ("-2147483648", IntToString(INT32_MIN));

    // consumed counts the characters used, including a sign and a trailing point: "7." gives 2.
    // Exponents are not read, so "1e5" stops after the 1.
    struct Case
    {
        const char* text;
        float value;
        int consumed;
    } const cases[] = {
        {"-2.5x", -2.5f, 4}, {"7.", 7.0f, 2}, {"+3", 3.0f, 2}, {"0.125", 0.125f, 5}, {"abc", 0.0f, 0}, {"1e5", 1.0f, 1},
    };
    for (const Case& c : cases)
    {
        // Starts at a value no case expects, so a count that is never written shows up.
        int consumed = -1;
        EXPECT_FLOAT_EQ(c.value, SimpleStringToFloat(c.text, &consumed)) << c.text;
        EXPECT_EQ(c.consumed, consumed) << c.text;
    }
    EXPECT_FLOAT_EQ(1.5f, SimpleStringToFloat("1.5", nullptr));
}

TEST(Word, TrimAndSplit)
{
    EXPECT_EQ("mid dle", Trim("  mid dle \t", " \t"));
    EXPECT_EQ("", Trim("xxxx", "x"));
    EXPECT_EQ("", Trim("", " "));

    std::vector<std::string> parts;
    // With a limit of 2, the second piece is the unsplit rest. Only the comma after "a" is used
    // up, so the next one stays in ",b,c".
    Split("a,,b,c", ',', parts, 2);
    EXPECT_EQ((std::vector<std::string>{"a", ",b,c"}), parts);
    parts.clear();
    Split("a,,b,c", ',', parts, -1);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), parts);
    parts = {"kept"};
    Split(",,x,", ',', parts);
    EXPECT_EQ((std::vector<std::string>{"kept", "x"}), parts) << "pieces are appended, empty ones skipped";

    EXPECT_EQ((std::vector<std::string>{"usr", "lib"}), SplitString("/usr//lib/", 10, '/'));
    EXPECT_EQ((std::vector<std::string>{"ab"}), SplitString("ab/cd", 2, '/')) << "only length characters";
}

TEST(Word, Hexadecimal)
{
    const uint8_t bytes[] = {0x01, 0x23, 0xAB, 0xFF};
    EXPECT_EQ("0123abff", BytesToHexString(bytes, 4));
    // Exactly two characters per byte and no room for a terminator, so the result is compared with
    // memcmp.
    char out[8];
    BytesToHex(bytes, 4, out);
    EXPECT_EQ(0, std::memcmp("0123abff", out, 8));

    uint8_t read[4] = {};
    // The count is in bytes, so 4 stands for eight digits, in either case.
    EXPECT_EQ(4u, HexStringToBytes("0123aBFf", 4, read));
    EXPECT_EQ(0, std::memcmp(bytes, read, 4));

    // A short text stops the conversion at its end; nothing past it is read.
    uint8_t partial[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const char* shortText = "12345";
    // Five digits make two whole pairs; the odd 5 writes nothing, and the 0xEE filler stays in
    // place.
    EXPECT_EQ(2u, HexStringToBytes(shortText, 4, partial));
    EXPECT_EQ(0x12, partial[0]);
    EXPECT_EQ(0x34, partial[1]);
    EXPECT_EQ(0xEE, partial[2]);
    EXPECT_EQ(0xEE, partial[3]);
}
