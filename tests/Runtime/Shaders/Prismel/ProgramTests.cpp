/*
 * Checks how a Program picks one of its SubPrograms for a set of keywords, when GPU programs are
 * made, how unusable variants are pruned, and how the keyword cache grows. The fixture installs a
 * recording Metal device and a maker of fake programs, which can run unless their text contains
 * "bad". Two counters show how many programs were made and destroyed. The device and maker are
 * global, so TearDown must take them out again.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/Program.h"
#include "Runtime/Shaders/Prismel/PropertyUsage.h"
#include "Runtime/Shaders/Prismel/SubProgram.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "tests/support/RecordingGfxDevice.h"

using namespace Prismel;

namespace
{
int g_ProgramsMade = 0;
int g_ProgramsDestroyed = 0;

// A program whose support is decided by its text ("bad" runs nowhere).
class FakeProgram : public GpuProgram
{
public:
    explicit FakeProgram(bool supported) { notSupported = !supported; }
    ~FakeProgram() override { ++g_ProgramsDestroyed; }
    void ApplyParameters(const GpuProgramParameters&, const uint8_t*) override {}
};

GpuProgram* MakeMetal(const char* text, CreateGpuProgramOutput&)
{
    ++g_ProgramsMade;
    return ORVEX_NEW(FakeProgram, kMemGfxDevice)(std::string(text).find("bad") == std::string::npos);
}

ShaderKeywordSet Keywords(std::initializer_list<int> indices)
{
    ShaderKeywordSet set;
    for (int index : indices)
        set.Enable(index);
    return set;
}

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device.SetRenderer(kGfxRendererMetal);
        SetGfxDevice(&device);
        SetGpuProgramMaker(kGpuProgramFamilyMetal, &MakeMetal);
        g_ProgramsMade = g_ProgramsDestroyed = 0;
        program = ORVEX_NEW(Program, kMemShader)(4, 1);
    }
    void TearDown() override
    {
        // Released while device and maker are still in place, because the variants' GPU programs
        // are destroyed here.
        ThreadSharedObject::Release(program, kMemShader);
        SetGpuProgramMaker(kGpuProgramFamilyMetal, nullptr);
        SetGfxDevice(nullptr);
    }
    // The program owns the variant from AddSubProgram on; the returned pointer is only borrowed.
    SubProgram* Add(const ShaderKeywordSet& keywords, const char* text = "metal_vs good")
    {
        SubProgram* subProgram = ORVEX_NEW(SubProgram, kMemShader)(text, &usage);
        subProgram->SetKeywords(keywords);
        program->AddSubProgram(subProgram);
        return subProgram;
    }
    SubProgram* Find(const ShaderKeywordSet& keywords, int* status = nullptr)
    {
        ShaderKeywordSet chosen;
        int ownStatus = 0;
        return program->FindSubProgram(nullptr, nullptr, keywords, chosen, status != nullptr ? *status : ownStatus);
    }
    orvex::test::RecordingGfxDevice device;
    PropertyUsage usage;
    Program* program = nullptr;
};

// Keyword indices 40 to 42 (A, B, C) sit in the first word like the built-ins.
const int A = 40, B = 41, C = 42;

TEST_F(ProgramTest, TheBestScoringVariantIsChosenAndCached)
{
    SubProgram* onlyA = Add(Keywords({A}));
    SubProgram* ab = Add(Keywords({A, B}));
    SubProgram* none = Add(Keywords({}));
    SubProgram* alsoA = Add(Keywords({A}));
    EXPECT_EQ(onlyA, Find(Keywords({A}))) << "1 against 1 - 16; the first of equal scores";
    // A shared keyword scores 1 and a variant keyword that was not asked for costs 16. Here ab has
    // 2 and onlyA 1; for B alone, ab has 1 - 16 = -15 and onlyA -16, so the empty variant wins
    // with 0.
    EXPECT_EQ(ab, Find(Keywords({A, B, C})));
    EXPECT_EQ(none, Find(Keywords({B})));
    (void)alsoA;
    EXPECT_EQ(3u, program->GetCache().GetCount());
    // The GPU program is made when a variant is first chosen, once.
    EXPECT_EQ(3, g_ProgramsMade);
    // Answered from the cache, so the count of programs made stays at 3; alsoA lost its tie and
    // got none.
    EXPECT_EQ(onlyA, Find(Keywords({A})));
    EXPECT_EQ(3, g_ProgramsMade);
    EXPECT_TRUE(onlyA->GetProgramText().empty()) << "the text goes once the program exists";
    EXPECT_TRUE(program->IsValid());
}

TEST_F(ProgramTest, NoVariantIsCachedAsNull)
{
    program->SetGpuProgramId(7);
    EXPECT_EQ(nullptr, Find(Keywords({A})));
    // Starts as a pointer that is not null, so the null checked below must have been written by
    // the cache. Found with a null value is a different answer from not found.
    SubProgram* cached = reinterpret_cast<SubProgram*>(1);
    EXPECT_TRUE(program->GetCache().Find(Keywords({A}), cached));
    EXPECT_EQ(nullptr, cached);
    EXPECT_FALSE(program->IsValid());
}

TEST_F(ProgramTest, VariantsThatCannotRunArePrunedAndLookedUpAfresh)
{
    SubProgram* good = Add(Keywords({}));
    SubProgram* bad = Add(Keywords({A}), "metal_vs bad");
    int status = -1;
    // bad scores 1 and good 0, so bad is chosen, and only then does its program turn out not to
    // run.
    EXPECT_EQ(bad, Find(Keywords({A}), &status));
    EXPECT_EQ(Program::kFindUnsupported, status);
    EXPECT_EQ((std::vector<ShaderKeywordSet>{Keywords({A})}), program->GetUnsupportedKeywords());
    EXPECT_EQ(0u, program->GetCache().GetCount()) << "a failed choice is not cached";
    program->RemoveUnsupportedVariants(program->GetUnsupportedKeywords());
    ASSERT_EQ(1u, program->GetSubPrograms().size());
    EXPECT_EQ(1, g_ProgramsDestroyed);
    // With bad gone, good wins with a score of 0, and the status is written again.
    EXPECT_EQ(good, Find(Keywords({A}), &status));
    EXPECT_EQ(0, status);
}

TEST_F(ProgramTest, AnUnsupportedProgramIsNotAddedAndShadowKeywordsAreNoted)
{
    SubProgram* bad = ORVEX_NEW(SubProgram, kMemShader)("metal_vs bad", &usage);
    bad->CreateGpuProgram();
    bad->CreateGpuProgram();
    EXPECT_EQ(1, g_ProgramsMade) << "made once";
    // The variant is refused but its keywords are noted, and the program counts as populated even
    // with an empty list.
    program->AddSubProgram(bad);
    EXPECT_TRUE(program->GetSubPrograms().empty());
    EXPECT_EQ(1u, program->GetUnsupportedKeywords().size());
    EXPECT_TRUE(program->IsPopulated());
    Add(Keywords({7}));
    program->UpdateShadowKeywordFlag();
    EXPECT_TRUE(program->UsesShadowKeywords());
}

TEST_F(ProgramTest, ASubProgramWithoutAProgramLeavesTheDeviceAlone)
{
    SubProgram* subProgram = ORVEX_NEW(SubProgram, kMemShader)("vs_4_0 never", &usage);
    subProgram->CreateGpuProgram();
    EXPECT_EQ(nullptr, subProgram->GetGpuProgram());
    EXPECT_EQ("vs_4_0 never", subProgram->GetProgramText()) << "kept for the next try";
    DeleteSubProgram(subProgram);
    EXPECT_EQ(nullptr, subProgram);
    EXPECT_EQ(0, g_ProgramsDestroyed);
}

TEST(KeywordVariantCacheTest, GrowsPastHalfAndKeepsEveryKey)
{
    KeywordVariantCache cache;
    std::vector<SubProgram*> values;
    for (int i = 0; i < 100; ++i)
    {
        ShaderKeywordSet key;
        // Repeats the index in two 16-bit halves, so 3 becomes 0x30003; the second word adds i %
        // 3, so both words take part in the comparison.
        key.words[0] = static_cast<uint64_t>(i) * 0x10001;
        key.words[1] = i % 3;
        // Invented pointers, compared but not dereferenced; i + 1 keeps the first one from being
        // null.
        cache.Insert(key, reinterpret_cast<SubProgram*>(static_cast<uintptr_t>(i + 1) * 8));
        EXPECT_LE(cache.GetCount() * 2, cache.GetBucketCount()) << "at most half full";
    }
    // Growing moves entries to new buckets, so each key is looked up again after the last insert.
    for (int i = 0; i < 100; ++i)
    {
        ShaderKeywordSet key;
        key.words[0] = static_cast<uint64_t>(i) * 0x10001;
        key.words[1] = i % 3;
        SubProgram* value = nullptr;
        ASSERT_TRUE(cache.Find(key, value));
        EXPECT_EQ(reinterpret_cast<SubProgram*>(static_cast<uintptr_t>(i + 1) * 8), value);
    }
    // The key that marks empty buckets is a key like any other.
    ShaderKeywordSet marker;
    marker.words[0] = ~uint64_t(0);
    SubProgram* value = nullptr;
    EXPECT_FALSE(cache.Find(marker, value));
    cache.Insert(marker, nullptr);
    EXPECT_TRUE(cache.Find(marker, value));
    cache.Clear();
    // Clearing goes back to 32 buckets, and the marker key, whose words look like an empty bucket,
    // must be forgotten as well.
    EXPECT_EQ(32u, cache.GetBucketCount());
    EXPECT_FALSE(cache.Find(marker, value));
}
}
