/*
 * These tests pin down how a LOD group stores its levels and how its manager turns camera distance
 * into one mask and one fade per group. Manager tests drive CalculateLODMasks directly with
 * made-up camera keys and an explicit clock, so a fade can be checked frame by frame. Scene tests
 * run real groups, renderers and cameras, where registering a group writes its level bits into
 * renderer nodes and culling compares those bits with the camera's mask. In a mask bit n stands
 * for level n, and the bit after the last level means culled. State is kept per camera between
 * frames, so the order and times of the calls matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/LODGroup.h"
#include "Runtime/Camera/LODGroupManager.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/PlatformUtilities.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace lodtests
{
// The second argument is the half size, so this is a cube with edges one unit long, from -0.5 to
// 0.5 on each axis.
const AABB kUnitBox(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f));
// 2 tan(30 degrees): a 60-degree camera's relative distance per unit.
const float kPerUnit = 2.0f * std::tan(3.14159265f / 6.0f);

void SetLevels(LODGroup& group, std::initializer_list<float> heights, float width = 0.0f)
{
    group.GetLODs().clear();
    for (float height : heights)
    {
        LOD& lod = group.GetLODs().push_back();
        lod.screenRelativeHeight = height;
        lod.fadeTransitionWidth = width;
    }
}

// A perspective camera at distance along z from the origin.
CullSettings PerspectiveAt(float distance, float fieldOfView = 60.0f)
{
    CullSettings settings;
    settings.position = Vector3f(0, 0, -distance);
    settings.fieldOfView = fieldOfView;
    return settings;
}

// Holds a manager with a single group of size 1 at the origin, so that the camera's distance is
// simply the number given to PerspectiveAt. Its clock and fade state carry on from one Frame call
// to the next, which makes the order of calls part of each test.
struct OneGroup
{
    // Declared ahead of the manager so that it is destroyed after it; the manager's entry points
    // at this group.
    ScopedObject<LODGroup> group;
    LODGroupManager manager;
    int index = 0;
    // The camera pointer serves as a key for the per-camera state. Other tests here pass keys such
    // as 0x100 with no object behind them, so mask calculation must not read through it.
    const Camera* camera = reinterpret_cast<const Camera*>(&manager);
    double now = 1.0;
    explicit OneGroup(std::initializer_list<float> heights, float width = 0.0f, int mode = kLODFadeNone,
                      bool animate = false)
    {
        // The group gets its levels and modes before it is added, because the manager's entry
        // holds switch distances worked out from the heights.
        SetLevels(*group, heights, width);
        group->SetFadeMode(mode);
        group->SetAnimateCrossFading(animate);
        // The first group added gets index 1. Entry 0 is reserved and its mask stays 0.
        index = manager.AddLODGroup(*group, Vector3f::zero, 1.0f);
    }
    // One frame 20 ms after the last.
    std::pair<int, float> Frame(const CullSettings& settings, float deltaTime = 0.125f)
    {
        // The step has to exceed one millisecond, or the manager would hand back the previous
        // result for this camera. The clock decides whether to recompute, while deltaTime decides
        // how far an animated fade moves, so the two need not agree.
        now += 0.02;
        const LODDataArray data = manager.CalculateLODMasks(settings, camera, deltaTime, now);
        return {data.activeMasks[index], data.fades[index]};
    }
};

TEST(LODGroup, DefaultsResetsConsistencyAndStoredForms)
{
    EXPECT_FALSE(IsPlaceholderClass(205));
    ScopedObject<LODGroup> group;
    EXPECT_EQ(-1, group->GetLODGroupIndex());
    EXPECT_EQ(kLODFadeNone, group->GetFadeMode());
    EXPECT_TRUE(group->GetEnabled());
    // Two kinds of reset are told apart here: ResetFromContext fills in three levels to start
    // from, while Reset leaves none and puts the size back to 1 and the reference point to the
    // origin.
    group->ResetFromContext();
    ASSERT_EQ(3, group->GetLODCount());
    EXPECT_EQ(0.6f, group->GetLOD(0).screenRelativeHeight);
    EXPECT_EQ(0.1f, group->GetLOD(2).screenRelativeHeight);
    EXPECT_TRUE(group->GetLOD(1).renderers.empty());
    group->SetLocalReferencePoint(Vector3f(1, 2, 3));
    group->SetSize(4.0f);
    group->Reset();
    EXPECT_EQ(0, group->GetLODCount());
    EXPECT_EQ(1.0f, group->GetSize());
    EXPECT_EQ(0.0f, group->GetLocalReferencePoint().y);

    // Ten levels go in and the last two are dropped. The level masks given to CalculateLODFade are
    // bytes with one bit a level, so eight is also the most that such a mask can name.
    SetLevels(*group, {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 0.05f});
    group->CheckConsistency();
    EXPECT_EQ(8, group->GetLODCount()) << "cut to eight levels";

    group->SetLocalReferencePoint(Vector3f(1, 2, 3));
    group->SetSize(2.5f);
    group->SetFadeMode(kLODFadeCrossFade);
    group->SetAnimateCrossFading(true);
    group->SetEnabled(false);
    group->GetLODs()[1].fadeTransitionWidth = 0.25f;
    // A null renderer still takes a place in the list, so the count of 1 has to survive the round
    // trip below.
    group->GetLODs()[1].renderers.push_back().renderer = PPtr<Renderer>(nullptr);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*group, 0);
    const TypeTree tree = ObjectTypeTree(*group);
    // The same bytes go through each reader into a fresh group. The values written differ from the
    // defaults checked above, so a field that a reader skipped would show up as a mismatch.
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<LODGroup> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        EXPECT_EQ(8, read->GetLODCount());
        EXPECT_EQ(3.0f, read->GetLocalReferencePoint().z);
        EXPECT_EQ(2.5f, read->GetSize());
        EXPECT_EQ(kLODFadeCrossFade, read->GetFadeMode());
        EXPECT_TRUE(read->GetAnimateCrossFading());
        EXPECT_FALSE(read->GetEnabled());
        EXPECT_EQ(0.25f, read->GetLOD(1).fadeTransitionWidth);
        EXPECT_EQ(1u, read->GetLOD(1).renderers.size());
    }
}

// The stored form of version 1, whose levels carried a fade mode each.
struct OldRenderer
{
    PPtr<Renderer> renderer;
    DECLARE_SERIALIZE(LODRenderer)
};
template<class TransferFunction>
void OldRenderer::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(renderer, "renderer");
}
struct OldLevel
{
    OldLevel() {}
    float screenRelativeHeight = 0.5f;
    int32_t fadeMode = 0;
    float fadeTransitionWidth = 0.125f;
    dynamic_array<OldRenderer> renderers;
    DECLARE_SERIALIZE(LODStruct50)
};
// The names and their order are the stored layout. The per-level fadeMode sits between the height
// and the width, and moving it would describe different data from what the conversion expects.
template<class TransferFunction>
void OldLevel::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(screenRelativeHeight, "screenRelativeHeight");
    transfer.Transfer(fadeMode, "fadeMode");
    transfer.Transfer(fadeTransitionWidth, "fadeTransitionWidth");
    transfer.Transfer(renderers, "renderers");
}
// The defaults, such as size 3 and a level width of 0.125, are chosen to be recognisable after
// reading: a new group has size 1, so finding 3 shows that the value came from the stored data.
struct OldGroup
{
    OldGroup() {}
    PPtr<GameObject> gameObject;
    Vector3f point{0, 1, 0};
    float size = 3.0f;
    int32_t fadeMode = 0;
    bool animate = false;
    dynamic_array<OldLevel> levels;
    bool enabled = true;
    DECLARE_SERIALIZE(LODGroup)
};
template<class TransferFunction>
void OldGroup::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(1);
    transfer.Transfer(gameObject, "m_GameObject");
    transfer.Transfer(point, "m_LocalReferencePoint");
    transfer.Transfer(size, "m_Size");
    transfer.Transfer(fadeMode, "m_FadeMode");
    transfer.Transfer(animate, "m_AnimateCrossFading");
    // The bool before this takes a single byte, so the stream is padded before the array of levels
    // begins.
    transfer.Align();
    transfer.Transfer(levels, "m_LODs");
    transfer.Transfer(enabled, "m_Enabled");
    transfer.Align();
}

// Old data is written with the types above and read into a current group by the converting reader,
// which matches fields through the type tree. The group takes its mode from the first level: 1 and
// 2 map to the percentage and cross-fade modes, and the unknown value 7 ends as 0.
TEST(LODGroup, VersionOneLevelsGiveTheGroupItsFadeMode)
{
    struct Case
    {
        int firstLevelMode;
        int expected;
    } cases[] = {{1, kLODFadePercentageMode}, {2, kLODFadeCrossFade}, {0, 0}, {7, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.firstLevelMode);
        OldGroup old;
        old.levels.resize_initialized(2);
        old.levels[0].fadeMode = c.firstLevelMode;
        // The second level asks for mode 2 in each case, yet the case whose first level has 0 must
        // still give 0, so later levels have no say.
        old.levels[1].fadeMode = 2;
        old.levels[1].screenRelativeHeight = 0.2f;
        ScopedObject<LODGroup> read;
        ASSERT_TRUE(ReadObjectBytes(*read, WriteValueBytes(old), ValueTypeTree(old), Reader::Converting));
        ASSERT_EQ(2, read->GetLODCount());
        EXPECT_EQ(c.expected, read->GetFadeMode());
        EXPECT_EQ(0.2f, read->GetLOD(1).screenRelativeHeight);
        EXPECT_EQ(0.125f, read->GetLOD(0).fadeTransitionWidth);
        EXPECT_EQ(3.0f, read->GetSize());
    }
}

TEST(LODGroupManager, SwitchDistancesMaximumLevelBiasAndOrthographicSize)
{
    struct Case
    {
        float distance;
        int maximumLevel;
        float bias;
        int mask;
    } cases[] = {
        {1.0f, 0, 1, 1},   {1.40f, 0, 1, 1}, {1.47f, 0, 1, 2}, {2.8f, 0, 1, 2}, {2.95f, 0, 1, 4},
        {8.6f, 0, 1, 4},   {8.7f, 0, 1, 8},  {100, 0, 1, 8},
        {1.0f, 1, 1, 2},   // level 0 cannot be chosen
        {1.0f, 3, 1, 0},   // no level at or past the maximum
        {2.8f, 0, 2, 1},   // twice the bias: the switch at twice the distance
        {17.0f, 0, 2, 4},  {17.5f, 0, 2, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.distance << " max " << c.maximumLevel << " bias " << c.bias);
        OneGroup one({0.6f, 0.3f, 0.1f});
        one.manager.SetMaximumLODLevel(c.maximumLevel);
        one.manager.SetLODBias(c.bias);
        // A fresh manager is used for each row, so no earlier level can influence the result, and
        // with no fade mode the fade has to be exactly 0.
        const auto [mask, fade] = one.Frame(PerspectiveAt(c.distance));
        EXPECT_EQ(c.mask, mask);
        EXPECT_EQ(0.0f, fade);
    }
    // The switch points themselves: 1/0.6, 1/0.3 and 10 relative units.
    EXPECT_NEAR(1.0f / 0.6f / kPerUnit, 1.443f, 1e-3f);

    // An orthographic view has no distance, so twice the orthographic size takes its place: size 1
    // gives 2.0, between 1.667 and 3.333, hence level 1. The maximum level is handled differently
    // from the perspective case: with a maximum of 5 the mask is bit 5 (32), even though the group
    // has three levels, where the perspective view gives 0.
    struct OrthoCase
    {
        float size;
        int maximumLevel;
        int mask;
    } ortho[] = {{0.5f, 0, 1}, {1.0f, 0, 2}, {2.0f, 0, 4}, {6.0f, 0, 8}, {0.5f, 1, 2}, {0.5f, 5, 32}};
    for (const OrthoCase& c : ortho)
    {
        SCOPED_TRACE(testing::Message() << "orthographic " << c.size << " max " << c.maximumLevel);
        OneGroup one({0.6f, 0.3f, 0.1f});
        one.manager.SetMaximumLODLevel(c.maximumLevel);
        CullSettings settings;
        settings.orthographic = true;
        settings.orthographicSize = c.size;
        EXPECT_EQ(c.mask, one.Frame(settings).first);
    }
}

TEST(LODGroupManager, DistanceCrossFadeBandAndRendererFades)
{
    // Level 0 at 0.6 with width 0.5: the band runs from 1/0.8 to 1/0.6.
    OneGroup one({0.6f, 0.3f, 0.1f}, 0.5f, kLODFadeCrossFade);
    // The width is a share of the height range up to the level before, which for level 0 is 1.0.
    // So the band starts at height 0.6 + 0.5 * (1 - 0.6) = 0.8, a relative distance of 1.25, and
    // ends at 1.667. Inside it both bits are set (mask 3) and the fade falls from 1 to 0.
    const float start = 1.0f / 0.8f;
    const float end = 1.0f / 0.6f;
    struct Case
    {
        float relative;
        int mask;
        float fade;
    } cases[] = {{1.2f, 1, 0.0f}, {start + 0.001f, 3, 1.0f}, {(start + end) / 2, 3, 0.5f}, {end - 0.001f, 3, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.relative);
        const auto [mask, fade] = one.Frame(PerspectiveAt(c.relative / kPerUnit));
        EXPECT_EQ(c.mask, mask);
        EXPECT_NEAR(c.fade, fade, 0.01f);
    }

    // Renderer fades at the middle of the band (fade 0.5 weighs level 0).
    const uint8_t masks[] = {0, 3, 1, 1, 6};
    // The group index selects one mask and one fade from these arrays, and the renderer's own bits
    // decide its share. With mask 3 and fade 0.3, the level 0 renderer gets 0.3 and the level 1
    // renderer 0.7, while one listed in both levels stays fully drawn with 0.
    const float fades[] = {0, 0.3f, 0.25f, -0.5f, 0.7f};
    EXPECT_EQ(0.0f, CalculateLODFade(1, 0, masks, fades)) << "outside LOD groups";
    EXPECT_FLOAT_EQ(0.3f, CalculateLODFade(1, 1, masks, fades)) << "level 0 takes the fade";
    EXPECT_FLOAT_EQ(0.7f, CalculateLODFade(1, 2, masks, fades)) << "level 1 takes 1 - fade";
    EXPECT_EQ(0.0f, CalculateLODFade(1, 3, masks, fades)) << "a renderer in both levels";
    EXPECT_FLOAT_EQ(-0.25f, CalculateLODFade(2, 1, masks, fades)) << "one level: the progress, negated";
    EXPECT_EQ(0.0f, CalculateLODFade(3, 1, masks, fades));
    EXPECT_FLOAT_EQ(0.7f, CalculateLODFade(4, 2, masks, fades)) << "levels 1 and 2: level 1 is the lower";
    // A result of 0 means that no fade applies, so a renderer within a transition must not get it.
    // The values 0, 0.5 and 1 each come back moved by 0.0001, whereas 0.3 above is returned as it
    // is.
    const float edges[] = {0.0f, 0.5f, 1.0f};
    const uint8_t pair[] = {3, 3, 3};
    EXPECT_FLOAT_EQ(0.0001f, CalculateLODFade(0, 1, pair, edges));
    EXPECT_FLOAT_EQ(0.4999f, CalculateLODFade(1, 1, pair, edges));
    EXPECT_FLOAT_EQ(0.9999f, CalculateLODFade(2, 1, pair, edges));

    // Percentage: the last level does not fade; the others report their
    // progress through their own band.
    OneGroup percentage({0.6f, 0.3f, 0.1f}, 0.0f, kLODFadePercentageMode);
    // Halfway between the switches at 1.667 and 3.333 is 2.5, so level 1 is half way through its
    // own range and reports 0.5. A single bit is set, because this mode does not draw two levels
    // together.
    const float relative = (1.0f / 0.6f + 1.0f / 0.3f) / 2;
    const auto [mask, fade] = percentage.Frame(PerspectiveAt(relative / kPerUnit));
    EXPECT_EQ(2, mask);
    EXPECT_NEAR(0.5f, fade, 1e-3f);
    EXPECT_EQ(0.0f, percentage.Frame(PerspectiveAt(9.0f / kPerUnit)).second);
}

// With animation on, distance merely triggers a change of level and time carries it out. The fade
// is always the weight of the lower level, so it falls when moving away and rises when coming
// back.
TEST(LODGroupManager, AnimatedCrossFadesFrameByFrame)
{
    OneGroup one({0.6f, 0.3f, 0.1f}, 0.0f, kLODFadeCrossFade, true);
    // Distance 1 is 1.155 relative units, within level 0, and distance 2 is 2.309, within level 1.
    // The width is 0, so neither lies in a distance band and the fades seen here come from the
    // animation alone.
    const CullSettings near = PerspectiveAt(1.0f);
    const CullSettings middle = PerspectiveAt(2.0f);
    EXPECT_EQ(1, one.Frame(near).first);
    // Into level 1's range: both levels, the fade falls by 0.125 / 0.5 a frame.
    std::vector<std::pair<int, float>> frames;
    for (int i = 0; i < 6; ++i)
        frames.push_back(one.Frame(middle));
    // The frame that notices the change still shows the old level at full weight; the fade starts
    // moving on the next one. Four steps of 0.25 then bring it to 0, and at that point the old
    // level's bit is dropped.
    const std::vector<std::pair<int, float>> down = {{3, 1.0f}, {3, 0.75f}, {3, 0.5f}, {3, 0.25f}, {2, 0.0f}, {2, 0.0f}};
    for (size_t i = 0; i < down.size(); ++i)
    {
        EXPECT_EQ(down[i].first, frames[i].first) << i;
        EXPECT_NEAR(down[i].second, frames[i].second, 1e-5f) << i;
    }
    // Back: the fade rises from 0 to 1, then level 0 alone.
    frames.clear();
    for (int i = 0; i < 6; ++i)
        frames.push_back(one.Frame(near));
    const std::vector<std::pair<int, float>> up = {{3, 0.0f}, {3, 0.25f}, {3, 0.5f}, {3, 0.75f}, {1, 0.0f}, {1, 0.0f}};
    for (size_t i = 0; i < up.size(); ++i)
    {
        EXPECT_EQ(up[i].first, frames[i].first) << i;
        EXPECT_NEAR(up[i].second, frames[i].second, 1e-5f) << i;
    }
    // Within a millisecond nothing advances.
    one.Frame(middle);
    // The call before this began a new transition at fade 1. Half a millisecond later the stored
    // result must come back; had it advanced by 0.1 / 0.5, the fade would be 0.8.
    const LODDataArray again = one.manager.CalculateLODMasks(middle, one.camera, 0.1f, one.now + 0.0005);
    EXPECT_EQ(1.0f, again.fades[one.index]);
    // Beyond the last level it fades out, then nothing is drawn.
    OneGroup out({0.6f}, 0.0f, kLODFadeCrossFade, true);
    // With one level, bit 1 stands for culled. Mask 3 therefore means that level 0 is fading into
    // nothing, and mask 2 that the fade is over and the group is no longer drawn.
    EXPECT_EQ(1, out.Frame(PerspectiveAt(1.0f)).first);
    EXPECT_EQ(3, out.Frame(PerspectiveAt(50.0f)).first);
    EXPECT_EQ(3, out.Frame(PerspectiveAt(50.0f)).first);
    EXPECT_EQ(3, out.Frame(PerspectiveAt(50.0f)).first);
    EXPECT_EQ(3, out.Frame(PerspectiveAt(50.0f)).first);
    EXPECT_EQ(2, out.Frame(PerspectiveAt(50.0f)).first) << "fade 0.25 - 0.25: culled";
    EXPECT_EQ(2, out.Frame(PerspectiveAt(50.0f)).first);
}

// Many groups are settled four at a time; each must get what it gets alone
// (one group takes the one-at-a-time path), through bands, fades out and
// jumps beyond the last level and back.
TEST(LODGroupManager, GroupsSettledTogetherMatchEachGroupAlone)
{
    // The depths spread the groups over different levels and bands at the same camera position,
    // and the modes are mixed, so groups settled together need different outcomes. Nine groups and
    // the reserved entry make ten, which is not a multiple of four.
    struct Member
    {
        float z;
        int mode;
        bool animate;
    } members[] = {{0.0f, kLODFadeCrossFade, false}, {0.3f, kLODFadeCrossFade, false}, {0.7f, kLODFadeNone, false},
                   {1.1f, kLODFadeCrossFade, true},  {1.6f, kLODFadeCrossFade, false}, {2.0f, kLODFadeCrossFade, true},
                   {2.5f, kLODFadeCrossFade, false}, {3.1f, kLODFadeNone, false},      {3.8f, kLODFadeCrossFade, false}};
    LODGroupManager manager;
    std::vector<std::unique_ptr<OneGroup>> alone;
    // Held by pointer so that a growing vector does not move them: the manager's entries point at
    // the groups, and each OneGroup uses the address of its own manager as its camera key.
    std::vector<std::unique_ptr<ScopedObject<LODGroup>>> groups;
    std::vector<int> indices;
    for (const Member& m : members)
    {
        alone.push_back(std::make_unique<OneGroup>(std::initializer_list<float>{0.6f, 0.3f, 0.1f}, 0.5f, m.mode, m.animate));
        groups.push_back(std::make_unique<ScopedObject<LODGroup>>());
        LODGroup& group = **groups.back();
        SetLevels(group, {0.6f, 0.3f, 0.1f}, 0.5f);
        group.SetFadeMode(m.mode);
        group.SetAnimateCrossFading(m.animate);
        indices.push_back(manager.AddLODGroup(group, Vector3f(0, 0, m.z), 1.0f));
    }
    // Relative distances 8 (inside the last level's band), far beyond, 1.3
    // (level 0's band), 3 and far again.
    const float distances[] = {8.0f / kPerUnit, 100.0f, 100.0f, 1.3f / kPerUnit, 3.0f / kPerUnit, 100.0f, 100.0f};
    const Camera* camera = reinterpret_cast<const Camera*>(&manager);
    double now = 1.0;
    // Guards the test itself. In the first frame the distance-faded groups at depths 0, 0.3 and
    // 1.6 lie at 8, 8.35 and 9.85, inside the last level's band from 5 to 10, so the jump that
    // follows really does interrupt fades.
    int nonZeroFadesBeforeFar = 0;
    for (size_t f = 0; f < std::size(distances); ++f)
    {
        now += 0.02;
        const LODDataArray data = manager.CalculateLODMasks(PerspectiveAt(distances[f]), camera, 0.125f, now);
        ASSERT_EQ(std::size(members) + 1, data.count);
        EXPECT_EQ(0, data.activeMasks[0]);
        for (size_t i = 0; i < std::size(members); ++i)
        {
            SCOPED_TRACE(testing::Message() << "frame " << f << " group " << i);
            // The lone group sits at the origin, so the member's depth is added to the camera
            // distance instead. Both sides step their clocks by 0.02 and use the same deltaTime,
            // which keeps the animated fades in step.
            const auto [mask, fade] = alone[i]->Frame(PerspectiveAt(distances[f] + members[i].z));
            EXPECT_EQ(mask, data.activeMasks[indices[i]]);
            // Exact equality is intended: the two paths have to agree to the last bit, so a change
            // to the arithmetic of one has to be made in the other too.
            EXPECT_EQ(fade, data.fades[indices[i]]);
            if (f == 0 && fade != 0.0f)
                ++nonZeroFadesBeforeFar;
        }
    }
    EXPECT_GT(nonZeroFadesBeforeFar, 2) << "the groups settled next frame were fading";
}

// Covers the two ways in which manager state goes away. Camera state is dropped after a long
// enough pause or on request, and removing a group moves the last entry into the gap, so an index
// held outside the manager can change owner.
TEST(LODGroupManager, IdleCamerasLoseTheirStateAndRemovalSwapsEntries)
{
    OneGroup one({0.6f, 0.3f, 0.1f}, 0.0f, kLODFadeCrossFade, true);
    const Camera* a = reinterpret_cast<const Camera*>(uintptr_t(0x100));
    const Camera* b = reinterpret_cast<const Camera*>(uintptr_t(0x200));
    one.manager.CalculateLODMasks(PerspectiveAt(1.0f), a, 0.1f, 1.0);
    one.manager.CalculateLODMasks(PerspectiveAt(1.0f), b, 0.1f, 1.0);
    // Camera b misses this frame and is 0.02 seconds old at the collection that follows, which is
    // not enough to drop it.
    one.manager.CalculateLODMasks(PerspectiveAt(2.0f), a, 0.1f, 1.02);
    one.manager.GarbageCollectCameraLODData(1.02);
    EXPECT_EQ(2u, one.manager.GetCameraCount()) << "a single pause keeps both";
    // By now b has been idle for 0.6 seconds while a has just been used, so the collection removes
    // b alone.
    one.manager.CalculateLODMasks(PerspectiveAt(2.0f), a, 0.1f, 1.6);
    one.manager.GarbageCollectCameraLODData(1.6);
    EXPECT_EQ(1u, one.manager.GetCameraCount());
    EXPECT_EQ(nullptr, one.manager.FindCameraData(b));
    // Had b's old state survived, going from level 0 to level 1 would have started a cross-fade
    // with mask 3. Starting afresh it goes straight to level 1.
    const LODDataArray back = one.manager.CalculateLODMasks(PerspectiveAt(2.0f), b, 0.1f, 1.62);
    EXPECT_EQ(2, back.activeMasks[one.index]) << "from zero masks: no fade from the old state";

    // Three groups; removing the first moves the last into its entry, masks
    // and fades of every camera with it.
    ScopedObject<LODGroup> second, third;
    SetLevels(*second, {0.6f});
    SetLevels(*third, {0.5f});
    EXPECT_EQ(2, one.manager.AddLODGroup(*second, Vector3f::zero, 1.0f));
    EXPECT_EQ(3, one.manager.AddLODGroup(*third, Vector3f(0, 0, 100), 1.0f));
    const LODDataArray data = one.manager.CalculateLODMasks(PerspectiveAt(2.0f), b, 0.1f, 1.7);
    EXPECT_EQ(2, data.activeMasks[3]) << "beyond its one level";
    // Entry 3 takes the place of entry 1, and the moved group is told its new index. The count of
    // 3 includes the reserved entry 0.
    one.manager.RemoveLODGroup(1);
    EXPECT_EQ(3u, one.manager.GetEntryCount());
    EXPECT_EQ(1, third->GetLODGroupIndex());
    EXPECT_EQ(third.object, one.manager.GetEntry(1).lodGroup);
    EXPECT_EQ(2, one.manager.FindCameraData(b)->activeMasks[1]);
    one.manager.RemoveCamera(b);
    EXPECT_EQ(nullptr, one.manager.FindCameraData(b));
}

// Builds groups out of real components and reads back what registration wrote into the renderer
// scene, so that manager, nodes and culling are tested together.
class LODGroupSceneTest : public SceneTest
{
protected:
    LODGroup& MakeGroup(const char* name, std::initializer_list<std::vector<Renderer*>> levels,
                        const Vector3f& position = Vector3f::zero)
    {
        GameObject& gameObject = MakeGameObject(name);
        gameObject.GetComponentTransform().SetLocalPosition(position);
        LODGroup& group = *static_cast<LODGroup*>(AddComponent(gameObject, LODGroup::kClassID));
        // The levels are edited while the group is unregistered, because registering is what
        // claims the renderers. OnAfterLoad below registers it again with the finished list.
        group.UnregisterFromManager();
        group.GetLODs().clear();
        float height = 0.6f;
        for (const std::vector<Renderer*>& renderers : levels)
        {
            LOD& lod = group.GetLODs().push_back();
            lod.screenRelativeHeight = height;
            // Heights run 0.6, 0.3, 0.15 and so on, which keeps them falling for however many
            // levels are passed.
            height /= 2;
            for (Renderer* renderer : renderers)
                lod.renderers.push_back().renderer = PPtr<Renderer>(renderer);
        }
        group.OnAfterLoad(0);
        return group;
    }
    static const RendererNode& Node(const Renderer& renderer)
    {
        // The scene handle is the index into the node array, so the renderer must already have a
        // node. That is why the node of a renderer created outside the scene is looked up after
        // UpdateAllRenderers and not before.
        return GetRendererScene().GetNodes()[static_cast<size_t>(renderer.GetSceneHandle())];
    }
    static std::vector<const BaseRenderer*> Visible(Camera& camera)
    {
        // A camera's masks are recomputed once its last update is a
        // millisecond old.
        const double start = GetTimeSinceStartup();
        while (GetTimeSinceStartup() - start < 0.0015)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        CameraCullOutput output;
        camera.CullPlain(output);
        std::vector<const BaseRenderer*> seen;
        for (const VisibleRendererEntry& entry : output.visibleEntries)
            seen.push_back(entry.renderer);
        return seen;
    }
};

// Follows one group through its life: claiming renderers, drawing one level at a time, being
// disabled, losing a renderer and being deactivated. The free renderer is the control, since its
// zero lodMask keeps it outside the level test and it is drawn throughout.
TEST_F(LODGroupSceneTest, RegistrationClaimsRenderersAndCullingDrawsOneLevel)
{
    ASSERT_NE(nullptr, GetLODGroupManager());
    TestRenderer& high = MakeRenderer("high", Vector3f(0, 0, 1), kUnitBox);
    TestRenderer& low = MakeRenderer("low", Vector3f(0, 0, 1), kUnitBox);
    TestRenderer& both = MakeRenderer("both", Vector3f(0, 0, 1), kUnitBox);
    TestRenderer& free = MakeRenderer("free", Vector3f(0, 0, 1), kUnitBox);
    TestRenderer& late = MakeRenderer("late", Vector3f(0, 0, 1), kUnitBox, 0, false);
    LODGroup& group = MakeGroup("group", {{&high, &both}, {&low, &both, &late}}, Vector3f(0, 0, 1));
    ASSERT_GE(group.GetLODGroupIndex(), 1);
    EXPECT_EQ(&group, high.GetLODGroup());
    EXPECT_EQ(1u, Node(high).lodMask);
    EXPECT_EQ(2u, Node(low).lodMask);
    EXPECT_EQ(3u, Node(both).lodMask) << "listed in two levels";
    EXPECT_EQ(group.GetLODGroupIndex(), Node(low).lodGroupIndex);
    EXPECT_EQ(0u, Node(free).lodMask);
    UpdateAllRenderers();
    EXPECT_EQ(2u, Node(late).lodMask) << "a renderer that joins the scene later gets its bits";

    Camera& camera = MakeCamera("eye");
    std::vector<const BaseRenderer*> seen = Visible(camera);
    // Captures the list by reference, so it answers for the latest call to Visible. Asking for a
    // count of exactly 1 also catches a renderer that is listed twice.
    auto has = [&](const Renderer& r) { return std::count(seen.begin(), seen.end(), &r) == 1; };
    EXPECT_TRUE(has(high) && has(both) && has(free));
    EXPECT_FALSE(has(low) || has(late));
    // This puts the camera two units from the group, where level 1 takes over. The renderer listed
    // in both levels must be drawn before and after the move.
    camera.GetGameObject().GetComponentTransform().SetLocalPosition(Vector3f(0, 0, -1));
    seen = Visible(camera);
    EXPECT_TRUE(has(low) && has(both) && has(late) && has(free));
    EXPECT_FALSE(has(high));

    // Disabled: index 0, whose mask is always 0, so its renderers are culled.
    group.UnregisterFromManager();
    EXPECT_EQ(nullptr, high.GetLODGroup());
    EXPECT_EQ(0u, Node(high).lodMask);
    // The flag is changed while the group is unregistered, and RegisterToManager then reads it. A
    // disabled group still claims its renderers but under index 0, which hides them, whereas an
    // unregistered group lets go of them.
    group.SetEnabled(false);
    group.RegisterToManager();
    EXPECT_EQ(0, group.GetLODGroupIndex());
    seen = Visible(camera);
    EXPECT_FALSE(has(high) || has(low) || has(both));
    EXPECT_TRUE(has(free));
    group.UnregisterFromManager();
    group.SetEnabled(true);

    // A deactivated group lets go; destroying a claimed renderer leaves the list.
    group.RegisterToManager();
    DestroyGameObjectHierarchy(late.GetGameObject());
    // Four different renderers were claimed, the one listed in two levels counting once, so
    // destroying one leaves three.
    EXPECT_EQ(3u, group.GetCachedRenderers().size());
    group.GetGameObject().SetActive(false);
    EXPECT_EQ(-1, group.GetLODGroupIndex());
    EXPECT_EQ(0u, Node(both).lodMask);
}

// A renderer can belong to one group at a time, and the first to claim it keeps it. The second
// half checks that a swap removal also corrects the indices stored in renderer nodes.
TEST_F(LODGroupSceneTest, TwoGroupsWarnAndSwapRemovalReindexesNodes)
{
    TestRenderer& shared = MakeRenderer("shared", Vector3f::zero, kUnitBox);
    TestRenderer& last = MakeRenderer("last", Vector3f::zero, kUnitBox);
    LODGroup& first = MakeGroup("first", {{&shared}});
    LogCapture log;
    LODGroup& second = MakeGroup("second", {{&shared}, {&shared}});
    EXPECT_EQ(2u, log.CountContaining("Renderer 'shared' is registered with more than one LODGroup ('second' and "
                                      "'first')."))
        << "one warning for each level of the second group";
    EXPECT_EQ(&first, shared.GetLODGroup());
    EXPECT_EQ(1u, Node(shared).lodMask) << "none of the second group's bits";
    LODGroup& third = MakeGroup("third", {{&last}});
    const int firstIndex = first.GetLODGroupIndex();
    const int thirdIndex = third.GetLODGroupIndex();
    // Shows that the third group holds the last entry, so it is the one that moves when the first
    // group is removed.
    EXPECT_GT(thirdIndex, second.GetLODGroupIndex());
    first.UnregisterFromManager();
    // The last entry (third) moved into first's; its renderer's node at once.
    EXPECT_EQ(firstIndex, third.GetLODGroupIndex());
    // No update or cull runs in between, so the removal itself has to rewrite the node. With a
    // stale index the renderer would be tested against the wrong group's mask.
    EXPECT_EQ(firstIndex, Node(last).lodGroupIndex);
    EXPECT_EQ(1u, Node(last).lodMask);
    EXPECT_EQ(&third, GetLODGroupManager()->GetEntry(static_cast<size_t>(firstIndex)).lodGroup);
}

// Moving or scaling a registered group updates its entry in place at once, so the index taken at
// the start stays valid throughout.
TEST_F(LODGroupSceneTest, TransformChangesKeepTheEntryAndBoundsAreLocal)
{
    TestRenderer& r = MakeRenderer("r", Vector3f(2, 0, 0), AABB(Vector3f::zero, Vector3f(1, 1, 1)));
    LODGroup& group = MakeGroup("group", {{&r}}, Vector3f(1, 0, 0));
    const size_t index = static_cast<size_t>(group.GetLODGroupIndex());
    Transform& transform = group.GetGameObject().GetComponentTransform();
    transform.SetLocalPosition(Vector3f(5, 0, 0));
    EXPECT_EQ(5.0f, GetLODGroupManager()->GetEntry(index).worldReferencePoint.x);
    EXPECT_EQ(1.0f, GetLODGroupManager()->GetEntry(index).worldSpaceSize);
    transform.SetLocalScale(Vector3f(1, -3, 2));
    EXPECT_EQ(3.0f, GetLODGroupManager()->GetEntry(index).worldSpaceSize) << "the largest absolute scale";
    // A switch distance is the world size divided by the level's height, here 3 / 0.6 = 5, so a
    // change of scale has to recompute it.
    EXPECT_NEAR(3.0f / 0.6f, GetLODGroupManager()->GetEntry(index).distances[0], 1e-4f);

    // The scale goes back to 1 so that the local bounds below depend on the positions alone.
    transform.SetLocalScale(Vector3f(1, 1, 1));
    Vector3f min, max;
    group.CalculateLocalBounds(min, max);
    EXPECT_NEAR(-4.0f, min.x, 1e-4f) << "renderer at 2, group at 5: -3 +- 1";
    EXPECT_NEAR(-2.0f, max.x, 1e-4f);
    EXPECT_NEAR(1.0f, max.y, 1e-4f);
}
}
