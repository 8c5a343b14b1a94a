/*
 * Checks how keyword names become indices in one shared registry, and how those indices become
 * bits in a keyword set. Parsing a text registers the unknown names it meets, so it can change the
 * registry as well as the set; turning a set into text goes back from index to name. The tests
 * rely on indices 0 to 30 being built in, which makes 31 the first free one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "tests/support/LogCapture.h"

namespace shader_keyword_tests
{
// Each test starts from the registry the start-up makes, the built-in
// keywords alone, and leaves one so (a full registry would refuse the next
// test's keywords): made again as the engine's clean-up and start-up do,
// which also forget the messages logged once.
class ShaderKeywords : public ::testing::Test
{
protected:
    void SetUp() override { Remake(); }
    void TearDown() override { Remake(); }
    static void Remake()
    {
        DestroyShaderKeywordRegistry();
        ClearLoggedOnceMessages();
        CreateShaderKeywordRegistry();
    }
};

TEST_F(ShaderKeywords, BuiltinKeywordsComeFirstAndNewOnesFollow)
{
    EXPECT_EQ(0, GetOrCreateShaderKeyword("SPOT"));
    EXPECT_EQ(28, GetOrCreateShaderKeyword("ORVEX_HDR_ON"));
    EXPECT_EQ(30, GetOrCreateShaderKeyword("LOD_FADE_CROSSFADE"));
    EXPECT_EQ(31, GetShaderKeywordCount());
    // An index that is unused or negative gives an empty string, not null, so the result can be
    // used as text directly.
    EXPECT_STREQ("", GetShaderKeywordName(127));
    EXPECT_STREQ("", GetShaderKeywordName(-1));
    // 31 keywords fit into one word of 64 bits.
    EXPECT_EQ(1, GetShaderKeywordWordCount());
    EXPECT_EQ(31, GetOrCreateShaderKeyword("_NORMALMAP"));
    EXPECT_EQ(31, GetOrCreateShaderKeyword("_NORMALMAP"));
    EXPECT_EQ(32, GetOrCreateShaderKeyword("_normalmap")) << "case matters";
    EXPECT_STREQ("_NORMALMAP", GetShaderKeywordName(31));
}

TEST_F(ShaderKeywords, TextsSplitAtSingleSpacesAndJoinSortedByBytes)
{
    ShaderKeywordSet set;
    set.Enable(100);  // parsing starts from an empty set
    ParseShaderKeywords("  FOG_EXP  _EMISSION ", set);
    ShaderKeywordSet expected;
    // 21 and 23 are the built-in indices of FOG_EXP and _EMISSION, the two words in the text.
    expected.Enable(21);
    expected.Enable(23);
    EXPECT_EQ(expected, set);
    EXPECT_EQ(31, GetShaderKeywordCount()) << "no empty keyword registered";

    ShaderKeywordSet spotAndEmission;
    spotAndEmission.Enable(23);
    spotAndEmission.Enable(0);
    // 'S' (0x53) sorts before '_' (0x5F). The order in which the bits were enabled plays no part.
    EXPECT_EQ("SPOT _EMISSION", ShaderKeywordsToString(spotAndEmission));
    EXPECT_EQ("", ShaderKeywordsToString(ShaderKeywordSet()));

    // A tab belongs to its word; unknown words are registered.
    ParseShaderKeywords("A\tB C", set);
    EXPECT_STREQ("A\tB", GetShaderKeywordName(31));
    EXPECT_TRUE(set.IsEnabled(31));
    EXPECT_TRUE(set.IsEnabled(32));
    EXPECT_EQ(2, set.Count(2));
}

TEST_F(ShaderKeywords, TheRegistryHoldsAtMost128AndReportsTheOverflowOnce)
{
    // Adds 97 keywords to the 31 built-in ones, which fills the registry to exactly 128.
    for (int i = 31; i < 128; ++i)
        ASSERT_EQ(i, GetOrCreateShaderKeyword(("KEY_" + std::to_string(i)).c_str()));
    EXPECT_EQ(2, GetShaderKeywordWordCount());
    orvex::test::LogCapture log;
    // A refused keyword gets 127, the same index as the last one registered, so the index alone
    // does not tell them apart.
    EXPECT_EQ(127, GetOrCreateShaderKeyword("ONE_TOO_MANY"));
    EXPECT_EQ(127, GetOrCreateShaderKeyword("ONE_TOO_MANY"));
    EXPECT_EQ(1u, log.CountContaining("Maximum number (128) of shader keywords exceeded, keyword ONE_TOO_MANY will be "
                                      "ignored."));
    EXPECT_TRUE(log.Contains("Keywords used in project now: DIRECTIONAL DIRECTIONAL_COOKIE"));
    // The message is held back per keyword: a repeated name stays silent, while a new one is
    // reported.
    EXPECT_EQ(127, GetOrCreateShaderKeyword("ANOTHER"));
    EXPECT_EQ(1u, log.CountContaining("keyword ANOTHER will be ignored"));
    EXPECT_EQ(128, GetShaderKeywordCount());
    EXPECT_STREQ("KEY_127", GetShaderKeywordName(127));
    EXPECT_EQ(127, GetOrCreateShaderKeyword("KEY_127"));
}

TEST_F(ShaderKeywords, SetsAreTwoWordsOfBits)
{
    ShaderKeywordSet set;
    set.Enable(0);
    set.Enable(63);
    set.Enable(64);
    set.Enable(127);
    set.Enable(128);  // outside: ignored
    set.Enable(-1);
    // Bits 0 and 63 are the two ends of the first word; 64 and 127 are the same two positions in
    // the second.
    EXPECT_EQ(0x8000000000000001ull, set.words[0]);
    EXPECT_EQ(0x8000000000000001ull, set.words[1]);
    // The argument is how many words to count, so 1 leaves out the bits of 64 and 127.
    EXPECT_EQ(2, set.Count(1));
    EXPECT_EQ(4, set.Count(2));
    set.Disable(63);
    EXPECT_FALSE(set.IsEnabled(63));
    EXPECT_FALSE(set.IsEnabled(128));
    set.Reset();
    EXPECT_TRUE(set.IsEmpty());
}
}
