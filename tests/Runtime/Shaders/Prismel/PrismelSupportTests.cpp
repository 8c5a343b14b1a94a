/*
 * Checks the small helpers around the shader parser: tag and light mode names, property
 * attributes, the ordered set of diagnostics and the channel bindings. Entries turns diagnostics
 * into short strings such as "E3 a", so one comparison covers severity, line, text and order. The
 * tag table is global and grows as texts are asked for, so IDs of new tags are checked relative to
 * each other and not as fixed numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Shaders/Prismel/ParserTree.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"

using namespace Prismel;

namespace
{
std::vector<std::string> Entries(const ShaderDiagnostics& diagnostics)
{
    std::vector<std::string> entries;
    for (const ShaderDiagnostic& d : diagnostics)
        entries.push_back(std::string(d.warning ? "W" : "E") + std::to_string(d.line) + " " + d.message);
    return entries;
}
}

TEST(ShaderTags, TextsInternIgnoringCaseAndKeepTheirFirstSpelling)
{
    EXPECT_EQ(kShaderTagLightMode, GetShaderTagID("LightMode"));
    EXPECT_EQ(kShaderTagLightMode, GetShaderTagID("lightmode"));
    EXPECT_EQ("LIGHTMODE", GetShaderTagName(kShaderTagLightMode));
    EXPECT_EQ(kShaderTagVertexLM, GetShaderTagID("VERTEXLM"));
    EXPECT_EQ("VertexLM", GetShaderTagName(kShaderTagVertexLM));

    // An unknown text is added to the table and gets an ID at or above the predefined ones; a
    // second fresh text directly after it takes added + 1.
    const int32_t added = GetShaderTagID("ShaderTagsTest_Fresh");
    EXPECT_GE(added, kShaderTagPredefinedCount);
    EXPECT_EQ(added, GetShaderTagID("SHADERTAGSTEST_FRESH"));
    EXPECT_EQ("ShaderTagsTest_Fresh", GetShaderTagName(added));
    EXPECT_EQ(added + 1, GetShaderTagID("ShaderTagsTest_Next"));
    // IDs outside the table on either side answer a placeholder text.
    EXPECT_EQ("<unknown tag>", GetShaderTagName(added + 1000));
    EXPECT_EQ("<unknown tag>", GetShaderTagName(-1));
}

TEST(ShaderTags, LightModesRenderPathsAndAttributes)
{
    const struct
    {
        const char* name;
        int lightMode;
        RenderPath path;
    } modes[] = {
        {"Always", 0, kRenderPathNone},       {"vertexlmrgbm", 3, kRenderPathVertexLitLightmaps},
        {"FORWARDADD", 5, kRenderPathForward}, {"PrepassFinal", 7, kRenderPathPrePass},
        {"Deferred", 10, kRenderPathDeferred}, {"META", 11, kRenderPathNone},
        {"ForwardBase2", -1, kRenderPathNone},
    };
    for (const auto& m : modes)
    {
        EXPECT_EQ(m.lightMode, FindLightMode(m.name)) << m.name;
        // The -1 of the unknown name ForwardBase2 is passed on too, and must map to no render
        // path.
        EXPECT_EQ(m.path, GetLightModeRenderPath(m.lightMode)) << m.name;
    }
    // The count is one past the last mode, the first index without a name.
    EXPECT_EQ(nullptr, GetLightModeName(kLightModeCount));
    EXPECT_STREQ("PREPASSBASE", GetLightModeName(6));

    EXPECT_EQ(5, FindPropertyAttribute("sRGB"));
    EXPECT_EQ(5, FindPropertyAttribute("gamma"));
    EXPECT_EQ(4, FindPropertyAttribute("hdr"));
    EXPECT_EQ(0, FindPropertyAttribute("HIDEININSPECTOR"));
    EXPECT_EQ(-1, FindPropertyAttribute("MyDrawer(1)"));
}

TEST(ShaderDiagnostics, ErrorsComeFirstAndEqualEntriesAreOne)
{
    ShaderDiagnostics diagnostics;
    diagnostics.Add("b", 3, true, false);
    diagnostics.Add("b", 3, false, false);
    diagnostics.Add("a", 3, false, true);
    diagnostics.Add("a", 3, false, false);  // the same entry: its keep flag is not taken
    diagnostics.Add("a", 1, true, true);
    diagnostics.Add("ab", 3, false, false);
    EXPECT_EQ((std::vector<std::string>{"E3 a", "E3 ab", "E3 b", "W1 a", "W3 b"}), Entries(diagnostics));
    EXPECT_TRUE(diagnostics.HasErrors());

    diagnostics.ClearUnkept();
    EXPECT_EQ((std::vector<std::string>{"E3 a", "W1 a"}), Entries(diagnostics));

    ShaderDiagnostics warnings;
    warnings.Add("only a warning", 0, true, false);
    EXPECT_FALSE(warnings.HasErrors());
    EXPECT_FALSE(ShaderDiagnostics().HasErrors());
}

TEST(ParserChannels, OnlyMeaningfulPairsAreBound)
{
    const struct
    {
        int32_t source;
        int32_t target;
        bool allowed;
    } pairs[] = {
        {0, 0, true},  {1, 2, true},  {2, 1, true},  {3, 4, true},   {7, 11, true}, {5, 3, true},
        {2, 14, true}, {0, 27, true}, {6, -1, true}, {2, 2, false},  {0, 4, false}, {7, 0, false},
        {1, 1, false}, {8, 4, false},
    };
    for (const auto& p : pairs)
    {
        ShaderDiagnostics diagnostics;
        EXPECT_EQ(p.allowed, ValidateChannelBinding(p.source, p.target, &diagnostics))
            << p.source << " to " << p.target;
        const std::vector<std::string> expected =
            p.allowed ? std::vector<std::string>{}
                      : std::vector<std::string>{"E0 Invalid channel binding (" + std::to_string(p.source) + " to " +
                                                 std::to_string(p.target) + ")"};
        EXPECT_EQ(expected, Entries(diagnostics));
    }

    ParserChannelBindings bindings;
    AddChannelBinding(bindings, GetChannelSourceFromName("tangent"), 5, true, nullptr);
    // 2 to 2 is not an allowed pair, so with validation on this call binds nothing, and null is
    // accepted for the diagnostics. The next call has validation off, so target 13 is marked as
    // bound although its source is -1.
    AddChannelBinding(bindings, 2, 2, true, nullptr);
    AddChannelBinding(bindings, GetChannelSourceFromName("NoSuchChannel"), 13, false, nullptr);
    EXPECT_EQ(7, bindings.sourceOfTarget[5]);
    EXPECT_EQ(-1, bindings.sourceOfTarget[13]);
    EXPECT_EQ((1u << 5) | (1u << 13), bindings.boundTargets);
    EXPECT_EQ(1u << 7, bindings.usedSources) << "an unknown name marks no source";

    ParserChannelBindings merged;
    AddChannelBinding(merged, 0, 0, false, nullptr);
    // Merging unites the masks: target 0 from the first set joins 5 and 13 from the second, and
    // source 0 joins 7.
    MergeChannelBindings(merged, bindings);
    EXPECT_EQ(1u | (1u << 5) | (1u << 13), merged.boundTargets);
    EXPECT_EQ(1u | (1u << 7), merged.usedSources);
}
