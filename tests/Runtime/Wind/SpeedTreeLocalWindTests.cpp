#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Wind/SpeedTreeLocalWind.h"
#include "Runtime/Wind/SpeedTreeWindAsset.h"
#include "tests/Runtime/Wind/WindFixtures.h"

using namespace orvex::test;

// A loaded asset whose oscillations all run at speed c + 1.
class LocalWindTest : public WindTest
{
protected:
    void SetUp() override
    {
        // The manager as the engine's start-up makes it: its time and its
        // records start over, whatever the tests before it ran.
        SpeedTreeLocalWind::Cleanup();
        SpeedTreeLocalWind::Initialize();
        WindTest::SetUp();
        manager = GetSpeedTreeLocalWind();
        ASSERT_NE(nullptr, manager);
        for (int c = 0; c < kWindOscillations; ++c)
            for (float& v : asset->m_Wind.m_sParams.m_afOscillation[c])
                v = static_cast<float>(c + 1);
        asset->OnAfterLoad(0);
    }
    void TearDown() override
    {
        manager->ReleaseLocalWind(slot);
        slot = nullptr;
        asset->CleanupBeforeDelete();
        WindTest::TearDown();
    }
    // One frame of the player loop at time t.
    void Frame(double t)
    {
        clocks->SetTime(t);
        GetPlayerLoopCallbacks().Run(kSpeedTreeWind);
    }
    const SpeedTreeWind* Tree(const AABB& bounds) { return manager->GetWindForTree(phases, slot, bounds, asset.object); }

    SpeedTreeLocalWind* manager = nullptr;
    ScopedObject<SpeedTreeWindAsset> asset;
    TreeWindPhases phases;
    LocalWindRecord* slot = nullptr;
};

namespace
{
const float* BlockVector(const ShaderPropertyBlock& block, const char* name)
{
    return block.GetVector(FastPropertyName::FromText(name));
}

const AABB kTreeBounds(Vector3f(3, 0, 4), Vector3f(0, 0, 0));
}

TEST_F(LocalWindTest, WithoutZonesAStillWindGivesTheTreeNoWindAndAnAllZeroBlock)
{
    Frame(1.0);
    phases.time = 7.0f;
    phases.phases[3] = 2.0f;
    EXPECT_EQ(nullptr, Tree(kTreeBounds));
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(0.0f, phases.time);
    EXPECT_EQ(0.0f, phases.phases[3]);
    EXPECT_EQ(0u, manager->GetLocalWindCount());
    EXPECT_FALSE(manager->IsRegisteredWindFlagged(asset->m_Wind));

    ShaderPropertyBlock block;
    block.AddFloat(FastPropertyName::FromText("_Other"), 5.0f);
    SetWindProperties(block, false, false, nullptr, phases);
    ASSERT_EQ(16u, block.GetEntryCount());
    ASSERT_EQ(61u, block.GetValueCount());
    EXPECT_EQ(FastPropertyName::FromText("_WindEnabled"), block.GetEntries()[0].name);
    EXPECT_EQ(FastPropertyName::FromText("_ST_WindFrondRipple"), block.GetEntries()[15].name);
    for (size_t i = 0; i < block.GetValueCount(); ++i)
        EXPECT_EQ(0.0f, block.GetValues()[i]) << i;
}

TEST_F(LocalWindTest, DirectionalZonesGiveEveryTreeTheSharedWindAdvancedOncePerFrame)
{
    WindZone& zone = MakeZone(WindZone::kDirectional, Vector3f(0, 0, 0), 90.0f);
    zone.SetWindMain(0.5f);
    Frame(1.0);
    ExpectVector(Vector4f(0.5f, 0, 0, 0), Vector4f(manager->GetGlobalWind(), 0), 1e-6f);
    TreeWindPhases otherPhases;
    LocalWindRecord* otherSlot = nullptr;
    for (int frame = 0; frame < 3; ++frame)
    {
        const SpeedTreeWind* first = Tree(kTreeBounds);
        const SpeedTreeWind* second =
            manager->GetWindForTree(otherPhases, otherSlot, AABB(Vector3f(-50, 0, 0), Vector3f(1, 1, 1)), asset.object);
        EXPECT_EQ(&asset->m_Wind, first);
        EXPECT_EQ(first, second);
        EXPECT_TRUE(manager->IsRegisteredWindFlagged(asset->m_Wind));
        Frame(2.0 + frame);
        EXPECT_FALSE(manager->IsRegisteredWindFlagged(asset->m_Wind));
        EXPECT_EQ(2.0 + frame, asset->m_Wind.GetLastTime());
    }
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(nullptr, otherSlot);
    EXPECT_EQ(0u, manager->GetLocalWindCount());
    ExpectVector(Vector4f(1, 0, 0, 0.5f), Vector4f(asset->m_Wind.GetTargetDirection(), asset->m_Wind.GetTargetStrength()),
                 1e-6f);
    // Advanced at 2, 3 and 4 from the registration's time 1: phase 0 ran 3 s at speed 1.
    EXPECT_FLOAT_EQ(3.0f, asset->m_Wind.GetPhases()[0]);

    // A frame nobody asked for only moves the time: the phases stand still.
    Frame(10.0);
    EXPECT_FLOAT_EQ(3.0f, asset->m_Wind.GetPhases()[0]);
    EXPECT_EQ(10.0, asset->m_Wind.GetLastTime());
}

TEST_F(LocalWindTest, ASphericalZoneGivesTheTreeALocalWindThatSettlesBackAndIsReleased)
{
    WindZone& zone = MakeZone(WindZone::kSpherical, Vector3f(0, 0, 0));
    zone.SetRadius(10.0f);
    Frame(1.0);
    const SpeedTreeWind* wind = Tree(kTreeBounds);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(&slot->wind, wind);
    EXPECT_EQ(1u, manager->GetLocalWindCount());
    // Made without a shared wind: the asset's parameters, a fresh state advanced at the manager time.
    EXPECT_EQ(0, std::memcmp(&asset->m_Wind.m_sParams, &wind->m_sParams, sizeof(SParams)));
    EXPECT_EQ(1.0, wind->GetLastTime());
    ExpectVector(Vector4f(0.6f, 0, 0.8f, 1), Vector4f(wind->GetTargetDirection(), wind->GetTargetStrength()), 1e-6f);
    // No tree asks for the shared wind: it only has its time set.
    EXPECT_FALSE(manager->IsRegisteredWindFlagged(asset->m_Wind));

    double t = 1.0;
    for (int frame = 0; frame < 4; ++frame)
    {
        Frame(t += 1.0);
        EXPECT_EQ(&slot->wind, Tree(kTreeBounds));
    }
    EXPECT_GT(slot->wind.GetCurrentStrength(), 0.0f);

    // The zone goes: the wind blends back to the still global wind, then is released.
    zone.SetEnabled(false);
    int framesLeft = 40;
    while (slot != nullptr && framesLeft-- > 0)
    {
        Frame(t += 0.5);
        EXPECT_EQ(slot != nullptr ? &slot->wind : nullptr, Tree(kTreeBounds));
    }
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(0u, manager->GetLocalWindCount());
    // Strength 1 falls to 0 within the full response of 5 s after the first retarget.
    EXPECT_LE(t, 5.0 + 5.0 + 1.0);
    EXPECT_GT(t, 5.0 + 2.5);
}

TEST_F(LocalWindTest, ARecordMadeFromTheSharedWindContinuesWhereItIs)
{
    MakeZone(WindZone::kDirectional, Vector3f(0, 0, 0));
    Frame(1.0);
    EXPECT_EQ(&asset->m_Wind, Tree(AABB(Vector3f(100, 0, 0), Vector3f(0, 0, 0))));
    Frame(2.0);
    EXPECT_EQ(&asset->m_Wind, Tree(AABB(Vector3f(100, 0, 0), Vector3f(0, 0, 0))));
    Frame(3.0);
    const float sharedPhase = asset->m_Wind.GetPhases()[4];
    const float sharedStrength = asset->m_Wind.GetCurrentStrength();
    const double sharedTime = asset->m_Wind.GetLastTime();
    EXPECT_GT(sharedPhase, 0.0f);

    WindZone& sphere = MakeZone(WindZone::kSpherical, Vector3f(0, 0, 0));
    sphere.SetRadius(10.0f);
    const SpeedTreeWind* local = Tree(kTreeBounds);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(&slot->wind, local);
    EXPECT_EQ(sharedPhase, local->GetPhases()[4]);
    EXPECT_EQ(sharedStrength, local->GetCurrentStrength());
    EXPECT_EQ(sharedTime, local->GetLastTime());
    // Its new blend starts from there: the retarget is measured from the shared wind's state.
    EXPECT_TRUE(local->IsChanging());
    // Retargeted to global (0, 0, 1) plus local (0.6, 0, 0.8).
    const float length = std::sqrt(0.36f + 1.8f * 1.8f);
    ExpectVector(Vector4f(0.6f / length, 0, 1.8f / length, length),
                 Vector4f(local->GetTargetDirection(), local->GetTargetStrength()), 1e-5f);
    // Asked for as well: the shared wind is flagged too.
    EXPECT_TRUE(manager->IsRegisteredWindFlagged(asset->m_Wind));
}

TEST_F(LocalWindTest, PhasesStepOncePerManagerTime)
{
    MakeZone(WindZone::kDirectional, Vector3f(0, 0, 0));
    Frame(1.0);
    Tree(kTreeBounds);
    Frame(3.0);  // the shared wind steps 2 s
    for (int ask = 0; ask < 3; ++ask)
        Tree(kTreeBounds);
    EXPECT_EQ(3.0f, phases.time);
    for (int c = 0; c < kWindOscillations; ++c)
        EXPECT_FLOAT_EQ(2.0f * static_cast<float>(c + 1), phases.phases[c]);
}

TEST_F(LocalWindTest, RegisteringIsOncePerWindAndUnregisteringAnUnknownWindDoesNothing)
{
    const size_t count = manager->GetRegisteredWindCount();
    manager->RegisterWind(asset->m_Wind);
    EXPECT_EQ(count, manager->GetRegisteredWindCount());
    SpeedTreeWind stranger;
    manager->UnregisterWind(stranger);
    EXPECT_EQ(count, manager->GetRegisteredWindCount());
    manager->ReleaseLocalWind(nullptr);
}

TEST_F(LocalWindTest, BlocksCarryTheTableWithTheTreesPhasesAndBillboardsNoGlobalPhase)
{
    // The tree code's pattern: full and billboard blocks set up once, then
    // each frame the tree's wind and the blocks filled in place.
    MakeZone(WindZone::kDirectional, Vector3f(0, 0, 0), 90.0f);
    ShaderPropertyBlock full, billboard, copied;
    SetupWindPropertyBlock(full, false);
    SetupWindPropertyBlock(billboard, true);
    EXPECT_EQ(ShaderPropertyBlock::GetEmptyHash(), full.GetHash());
    EXPECT_EQ(4u, billboard.GetEntryCount());
    const SpeedTreeWind* wind = nullptr;
    for (double t : {1.0, 2.0, 4.0})
    {
        Frame(t);
        wind = Tree(kTreeBounds);
        SetWindProperties(full, true, false, wind, phases);
        SetWindProperties(billboard, true, true, wind, phases);
    }
    ASSERT_NE(nullptr, wind);
    // The tree's phases differ from the wind's own, which counted from registration.
    phases.phases[0] += 100.0f;
    SetWindProperties(full, true, false, wind, phases);
    const Vector4f* table = wind->GetShaderTable().vectors;
    EXPECT_EQ(1.0f, *full.GetFloat(FastPropertyName::FromText("_WindEnabled")));
    const float* global = BlockVector(full, "_ST_WindGlobal");
    EXPECT_EQ(phases.phases[0], global[0]);
    EXPECT_EQ(table[1].y, global[1]);
    EXPECT_EQ(table[1].z, global[2]);
    EXPECT_EQ(phases.phases[2], BlockVector(full, "_ST_WindBranch")[2]);
    EXPECT_EQ(phases.phases[5], BlockVector(full, "_ST_WindLeaf1Twitch")[2]);
    EXPECT_EQ(phases.phases[9], BlockVector(full, "_ST_WindFrondRipple")[0]);
    EXPECT_EQ(table[14].z, BlockVector(full, "_ST_WindFrondRipple")[2]);
    EXPECT_EQ(table[0].x, BlockVector(full, "_ST_WindVector")[0]);
    EXPECT_FLOAT_EQ(1.0f, table[0].x);
    EXPECT_NE(ShaderPropertyBlock::GetEmptyHash(), full.GetHash());

    CopyBillboardWindProperties(copied, full);
    for (const ShaderPropertyBlock* block : {&billboard, &copied})
    {
        EXPECT_EQ(1.0f, *block->GetFloat(FastPropertyName::FromText("_WindEnabled")));
        const float* g = BlockVector(*block, "_ST_WindGlobal");
        EXPECT_EQ(0.0f, g[0]);
        EXPECT_EQ(table[1].y, g[1]);
        EXPECT_EQ(table[1].w, g[3]);
        EXPECT_EQ(table[0].x, BlockVector(*block, "_ST_WindVector")[0]);
        EXPECT_EQ(table[6].x, BlockVector(*block, "_ST_WindBranchAdherences")[0]);
    }
    EXPECT_EQ(ShaderPropertyBlock::GetEmptyHash(), copied.GetHash());
}
