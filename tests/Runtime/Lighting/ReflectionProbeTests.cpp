// Reflection probes: the component's stored form and clamps, the manager's
// list and per-probe data, and the choice and blend of probes per renderer
// (nested boxes, the default reflection, anchors, importance, box
// projection); realtime refreshes: their tasks by slicing mode, the shared
// queue, the quality switch, scratch pairs and removal mid-refresh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/ReflectionProbe.h"
#include "Runtime/Lighting/ReflectionProbeRendering.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

// Named: the program builds its sources in one unity batch.
namespace reflection_probe_tests
{
class ReflectionProbeTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        made = GetReflectionProbesPtr() == nullptr;
        if (made)
            CreateReflectionProbes();
    }
    void TearDown() override
    {
        SceneTest::TearDown();
        if (made)
            DestroyReflectionProbes();
    }
    ReflectionProbes& Manager() { return *GetReflectionProbesPtr(); }
    ReflectionProbe& MakeProbe(const Vector3f& position, const Vector3f& size, int importance = 1)
    {
        GameObject& go = *CreateGameObjectWithComponents("probe", "Transform", nullptr);
        go.GetComponentTransform().SetLocalPosition(position);
        ReflectionProbe& probe = *static_cast<ReflectionProbe*>(AddComponent(go, ReflectionProbe::kClassID));
        probe.SetBoxSize(size);
        probe.SetImportance(importance);
        return probe;
    }
    ReflectionProbeBlend Select(const AABB& bounds, int usage, const Transform* anchor = nullptr)
    {
        Manager().Update();
        ReflectionProbeBlend out;
        Manager().SelectProbes(bounds, anchor, usage, out);
        return out;
    }
    bool made = false;
};

TEST_F(ReflectionProbeTest, StoredFormResetAndClamps)
{
    ReflectionProbe& probe = MakeProbe(Vector3f::zero, Vector3f(4, 4, 4));
    probe.Reset();
    EXPECT_EQ(128, probe.GetResolution());
    EXPECT_EQ(Vector3f(10, 10, 10), probe.GetBoxSize());
    EXPECT_TRUE(probe.GetHDR());
    EXPECT_EQ(0xFFFFFFFFu, probe.GetCullingMask());
    probe.SetMode(ReflectionProbe::kModeCustom);
    probe.SetImportance(3);
    probe.SetBoxProjection(true);
    const TypeTree tree = ObjectTypeTree(probe);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(probe, 0);
    for (Reader reader : kAllReaders)
    {
        ScopedObject<ReflectionProbe> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader)) << ReaderName(reader);
        EXPECT_EQ(ReflectionProbe::kModeCustom, read->GetMode()) << ReaderName(reader);
        EXPECT_EQ(3, read->GetImportance()) << ReaderName(reader);
        EXPECT_TRUE(read->GetBoxProjection()) << ReaderName(reader);
        EXPECT_EQ(Vector3f(10, 10, 10), read->GetBoxSize()) << ReaderName(reader);
    }
    // Values loading may bring, as the clamps leave them.
    probe.SetResolution(1);
    probe.SetNearClip(0.0f);
    probe.SetFarClip(-5.0f);
    probe.SetIntensityMultiplier(-2.0f);
    probe.CheckConsistency();
    EXPECT_EQ(2, probe.GetResolution());
    EXPECT_FLOAT_EQ(0.01f, probe.GetNearClip());
    EXPECT_FLOAT_EQ(0.01f + 0.00001f, probe.GetFarClip());
    EXPECT_EQ(0.0f, probe.GetIntensityMultiplier());
    probe.SetFarClip(NAN);
    probe.CheckConsistency();
    EXPECT_FLOAT_EQ(0.01f + 0.00001f, probe.GetFarClip()) << "not a number";
}

// A realtime HDR probe loaded on a device without an HDR render-texture
// format goes on without HDR, with the warning; a baked one keeps its flag.
TEST_F(ReflectionProbeTest, HDRGoesWhereTheDeviceHasNoHDRTargets)
{
    RecordingGfxDevice device;
    GfxDevice* previous = GetGfxDevicePtr();
    SetGfxDevice(&device);
    const GraphicsCaps saved = GetGraphicsCaps();
    GetGraphicsCaps().renderTextureFormatSupported[device.GetDefaultHDRRTFormat()] = false;
    ReflectionProbe& realtime = MakeProbe(Vector3f::zero, Vector3f(1, 1, 1));
    realtime.SetMode(ReflectionProbe::kModeRealtime);
    ReflectionProbe& baked = MakeProbe(Vector3f::zero, Vector3f(1, 1, 1));
    LogCapture log;
    realtime.OnAfterLoad(0);
    baked.OnAfterLoad(0);
    EXPECT_EQ(1u, log.CountContaining("HDR Render Texture not supported, disabling HDR on reflection probe."));
    EXPECT_FALSE(realtime.GetHDR());
    EXPECT_TRUE(baked.GetHDR());
    EXPECT_TRUE(realtime.needsRender);
    GetGraphicsCaps() = saved;
    SetGfxDevice(previous);
}

TEST_F(ReflectionProbeTest, TheManagerListsActiveProbesAndRebuildsTheirData)
{
    ReflectionProbe& a = MakeProbe(Vector3f(0, 0, 0), Vector3f(2, 2, 2));
    ReflectionProbe& b = MakeProbe(Vector3f(5, 0, 0), Vector3f(2, -4, 2));
    ReflectionProbe& card = MakeProbe(Vector3f(9, 0, 0), Vector3f(1, 1, 1));
    card.SetType(ReflectionProbe::kTypeCard);
    b.SetBoxOffset(Vector3f(0, 1, 0));
    ASSERT_EQ(3u, Manager().GetProbes().size());
    Manager().Update();
    ASSERT_EQ(2u, Manager().GetCubeData().size());
    ASSERT_EQ(1u, Manager().GetCardData().size());
    EXPECT_EQ(1, b.dataIndex);
    EXPECT_EQ(0, card.dataIndex);
    const ReflectionProbes::CubeData& cube = Manager().GetCubeData()[1];
    EXPECT_EQ(Vector3f(5, 1, 0), cube.center) << "the offset, unrotated";
    EXPECT_EQ(Vector3f(1, 2, 1), cube.extents) << "half the size, positive";
    EXPECT_EQ(GetDefaultTextureID(kTexDimCUBE), cube.texture) << "no baked texture: the default cube";
    // Leaving: the last probe takes the freed place, the data index goes.
    a.SetEnabled(false);
    EXPECT_EQ(-1, a.dataIndex);
    ASSERT_EQ(2u, Manager().GetProbes().size());
    EXPECT_EQ(&card, Manager().GetProbes()[0]);
    Manager().Update();
    EXPECT_EQ(0, b.dataIndex);

    LogCapture log;
    b.SetMode(7);
    Manager().Update();
    EXPECT_TRUE(log.Contains("Unknown probe mode: 7"));
    EXPECT_EQ(GetDefaultTextureID(kTexDimCUBE), Manager().GetCubeData()[0].texture);
}

// An anchor with a terrain takes the terrain's world bounds from the
// terrain manager; without a manager the anchor's position, as for any other.
TEST_F(ReflectionProbeTest, ATerrainAnchorTakesTheTerrainsWorldBounds)
{
    MakeProbe(Vector3f(0, 0, 0), Vector3f(10, 10, 10));
    struct Terrains : ITerrainManager
    {
        AABB GetTerrainBounds(Object&) override { return AABB(Vector3f(-5, 0, 0), Vector3f(0.5f, 0.5f, 0.5f)); }
    } terrains;
    GameObject& ground = *CreateGameObjectWithComponents("ground", "Transform", nullptr);
    ground.GetComponentTransform().SetLocalPosition(Vector3f(40, 0, 0));
    ASSERT_NE(nullptr, AddComponent(ground, 218));
    const AABB renderer(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
    ITerrainManager* previous = GetITerrainManager();
    SetITerrainManager(nullptr);
    ReflectionProbeBlend out = Select(renderer, 2, &ground.GetComponentTransform());
    EXPECT_EQ(Vector3f(1e9f, 1e9f, 1e9f), out.probes[0].extents) << "at the anchor: outside the box";
    SetITerrainManager(&terrains);
    out = Select(renderer, 2, &ground.GetComponentTransform());
    SetITerrainManager(previous);
    EXPECT_EQ(Vector3f(0, 0, 0), out.probes[0].center);
    EXPECT_NEAR(0.5f, out.weight, 1e-5f) << "the terrain's bounds are half inside";
}

TEST_F(ReflectionProbeTest, ProbesChosenAndBlendedPerRenderer)
{
    // A 10-unit box holding a 2-unit one at (2, 0, 0), equal importance.
    MakeProbe(Vector3f(0, 0, 0), Vector3f(10, 10, 10));
    MakeProbe(Vector3f(2, 0, 0), Vector3f(2, 2, 2));
    // A unit renderer three quarters inside the small box: the large probe
    // first, blend 1 minus the share inside the small one.
    const AABB partly(Vector3f(2.75f, 0.0f, 0.0f), Vector3f(0.5f, 0.5f, 0.5f));
    ReflectionProbeBlend out = Select(partly, 1);
    EXPECT_EQ(Vector3f(0, 0, 0), out.probes[0].center);
    EXPECT_EQ(Vector3f(2, 0, 0), out.probes[1].center);
    EXPECT_NEAR(1.0f - 0.75f, out.weight, 1e-5f);
    // Wholly inside both: the small probe alone, whichever comes first.
    const AABB inside(Vector3f(2.0f, 0.0f, 0.0f), Vector3f(0.25f, 0.25f, 0.25f));
    out = Select(inside, 1);
    const float small = out.probes[0].center == Vector3f(2, 0, 0) ? out.weight : 1.0f - out.weight;
    EXPECT_NEAR(1.0f, small, 1e-5f);
    // Outside every box: the default record, blend 1.
    out = Select(AABB(Vector3f(50, 0, 0), Vector3f(1, 1, 1)), 1);
    EXPECT_EQ(Vector3f(1e9f, 1e9f, 1e9f), out.probes[0].extents);
    EXPECT_EQ(1.0f, out.weight);

    // One probe half around a renderer: usage 2 blends with the default by
    // the share, usage 1 does not.
    const AABB half(Vector3f(-5.0f, 0.0f, 0.0f), Vector3f(0.5f, 0.5f, 0.5f));
    out = Select(half, 2);
    EXPECT_EQ(Vector3f(0, 0, 0), out.probes[0].center);
    EXPECT_EQ(Vector3f(1e9f, 1e9f, 1e9f), out.probes[1].extents) << "the default slot";
    EXPECT_NEAR(0.5f, out.weight, 1e-5f);
    EXPECT_EQ(1.0f, Select(half, 1).weight);

    // More important probes come first whatever their overlap.
    ReflectionProbe& vip = MakeProbe(Vector3f(3, 0, 0), Vector3f(1.2f, 1.2f, 1.2f), 5);
    out = Select(partly, 1);
    EXPECT_EQ(Vector3f(3, 0, 0), out.probes[0].center);
    EXPECT_NEAR(0.85f, out.weight, 1e-4f) << "its share of the renderer";
    // Box projection: the slot's box grows over the renderer.
    vip.SetBoxProjection(true);
    out = Select(partly, 1);
    EXPECT_EQ(1.0f, out.probes[0].position.w);
    EXPECT_NEAR(2.25f, out.probes[0].center.x - out.probes[0].extents.x, 1e-5f);
    EXPECT_NEAR(3.6f, out.probes[0].center.x + out.probes[0].extents.x, 1e-5f);

    // An anchor carrying a cube probe forces it, blend 1, wherever the
    // renderer is; another anchor moves the bounds to it.
    vip.SetBoxProjection(false);
    const Transform& vipAnchor = vip.GetGameObject().GetComponentTransform();
    out = Select(AABB(Vector3f(-40, 0, 0), Vector3f(1, 1, 1)), 2, &vipAnchor);
    EXPECT_EQ(Vector3f(3, 0, 0), out.probes[0].center);
    EXPECT_EQ(1.0f, out.weight);
    const Transform& elsewhere = MakeCamera("anchor", Vector3f(-5, 0, 0)).GetGameObject().GetComponentTransform();
    out = Select(AABB(Vector3f(-40, 0, 0), Vector3f(0.5f, 0.5f, 0.5f)), 2, &elsewhere);
    EXPECT_NEAR(0.5f, out.weight, 1e-5f) << "half inside the large box at the anchor";

    // A renderer without probe usage keeps the default record.
    TestRenderer& renderer = MakeRenderer("r", Vector3f(2, 0, 0), AABB(Vector3f::zero, Vector3f(0.2f, 0.2f, 0.2f)));
    renderer.SetReflectionProbeUsage(0);
    const ReflectionProbeBlend fallback = Manager().GetDefaultData();
    auto same = [](const ReflectionProbeBlend& a, const ReflectionProbeBlend& b) {
        for (int i = 0; i < 2; ++i)
            if (a.probes[i].center != b.probes[i].center || a.probes[i].extents != b.probes[i].extents ||
                a.probes[i].texture != b.probes[i].texture)
                return false;
        return a.weight == b.weight;
    };
    GetRendererReflectionProbeData(renderer, inside, fallback, out);
    EXPECT_TRUE(same(fallback, out));
    EXPECT_EQ(0.0f, out.weight) << "the stored default record";
    renderer.SetReflectionProbeUsage(1);
    GetRendererReflectionProbeData(renderer, inside, fallback, out);
    EXPECT_FALSE(same(fallback, out));
}

// Realtime refreshes on the recording device: textures are made and the
// faces render into them, the mip steps draw nothing (shader level 20), so
// what is checked is the manager's side of a refresh.
class RealtimeProbeTest : public ReflectionProbeTest
{
protected:
    void SetUp() override
    {
        ReflectionProbeTest::SetUp();
        previous = GetGfxDevicePtr();
        savedCaps = GetGraphicsCaps();
        AllowRenderTextures(GetGraphicsCaps());
        GetGraphicsCaps().maxCubeMapSize = 2048;
        GetGraphicsCaps().hasRenderToCubemap = true;
        SetGfxDevice(&device);
        quality = static_cast<QualitySettings*>(
            Object::Produce(QualitySettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        quality->Reset();
        SetRealtimeAllowed(true);
        SetManagerInContext(kQualitySettings, quality);
    }
    void TearDown() override
    {
        ReflectionProbeTest::TearDown();
        SetManagerInContext(kQualitySettings, nullptr);
        GetGraphicsCaps() = savedCaps;
        SetGfxDevice(previous);
    }
    void SetRealtimeAllowed(bool on)
    {
        quality->GetLevels()[size_t(quality->GetCurrentIndex())].realtimeReflectionProbes = on;
    }
    ReflectionProbe& MakeRealtime(const Vector3f& position, int refresh = ReflectionProbe::kRefreshViaScripting,
                                  int slicing = 0)
    {
        ReflectionProbe& probe = MakeProbe(position, Vector3f(4, 4, 4));
        probe.SetMode(ReflectionProbe::kModeRealtime);
        probe.SetRefreshMode(refresh);
        probe.SetTimeSlicingMode(slicing);
        probe.SetResolution(16);
        return probe;
    }
    // The time manager's next frame, its count.
    static int NextFrame()
    {
        GetTimeManager().Update();
        return GetTimeManager().GetFrameCount();
    }
    RecordingGfxDevice device;
    // The face copies find no blit shader here.
    LogCapture quiet;
    GfxDevice* previous = nullptr;
    GraphicsCaps savedCaps;
    QualitySettings* quality = nullptr;
};

TEST_F(RealtimeProbeTest, RefreshTasksBySlicingMode)
{
    const struct
    {
        int slicing;
        std::vector<std::pair<int, int>> sliced;  // kind, face mask
        bool immediate;
    } cases[] = {
        {0, {{0, 63}, {1, 63}, {2, 63}}, false},
        {1, {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {0, 32}, {1, 63}, {2, 63}}, false},
        {2, {}, true},
    };
    for (const auto& c : cases)
    {
        ReflectionProbe& probe = MakeRealtime(Vector3f::zero);
        const int frame = NextFrame();
        EXPECT_EQ(frame, Manager().ScheduleRefresh(probe, c.slicing));
        EXPECT_TRUE(probe.refreshPending);
        std::vector<std::pair<int, int>> sliced;
        for (const ReflectionProbes::Task& task : Manager().GetTimeSlicedTasks())
            sliced.emplace_back(task.kind, task.faceMask);
        EXPECT_EQ(c.sliced, sliced) << "slicing " << c.slicing;
        ASSERT_EQ(c.immediate ? 1u : 0u, Manager().GetImmediateTasks().size()) << "slicing " << c.slicing;
        if (c.immediate)
        {
            EXPECT_EQ(ReflectionProbes::kTaskFullRefresh, Manager().GetImmediateTasks()[0].kind);
        }
        // Pending: nothing more is queued, the first request's frame comes back.
        NextFrame();
        EXPECT_EQ(frame, Manager().ScheduleRefresh(probe, 0));
        Manager().RenderProbeNow(probe);
        EXPECT_EQ(c.sliced.size(), Manager().GetTimeSlicedTasks().size());
        EXPECT_EQ(1u, Manager().GetImmediateTasks().size()) << "a full refresh is queued once";
        DestroyObjectChecked(&probe.GetGameObject());
        EXPECT_TRUE(Manager().GetTimeSlicedTasks().empty());
        EXPECT_TRUE(Manager().GetImmediateTasks().empty());
    }
    // Baked probes and probes that are not registered get no task.
    ReflectionProbe& baked = MakeProbe(Vector3f::zero, Vector3f(1, 1, 1));
    Manager().RenderProbeNow(baked);
    ReflectionProbe& off = MakeRealtime(Vector3f::zero);
    off.SetEnabled(false);
    Manager().ScheduleRefresh(off, 0);
    Manager().RenderProbeNow(off);
    EXPECT_TRUE(Manager().GetImmediateTasks().empty());
    EXPECT_TRUE(Manager().GetTimeSlicedTasks().empty());
    EXPECT_FALSE(off.refreshPending);
}

TEST_F(RealtimeProbeTest, TwoProbesRefreshingEveryFrameShareTheQueue)
{
    ReflectionProbe& a = MakeRealtime(Vector3f(0, 0, 0), ReflectionProbe::kRefreshEveryFrame);
    ReflectionProbe& b = MakeRealtime(Vector3f(9, 0, 0), ReflectionProbe::kRefreshEveryFrame);
    std::vector<int> finishedA, finishedB;
    for (int i = 1; i <= 15; ++i)
    {
        const int frame = NextFrame();
        Manager().Update();
        if (a.lastResultFrame == frame)
            finishedA.push_back(i);
        if (b.lastResultFrame == frame)
            finishedB.push_back(i);
    }
    EXPECT_EQ((std::vector<int>{3, 9, 15}), finishedA);
    EXPECT_EQ((std::vector<int>{6, 12}), finishedB);
    // The finished refresh is what the probe supplies from then on.
    ASSERT_TRUE(a.hasResult);
    const RenderTexture* texture = a.realtimeTexture.Dereference();
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(kTexDimCUBE, texture->GetDimension());
    EXPECT_EQ(16, texture->GetWidth());
    EXPECT_EQ(61u, texture->GetHideFlags());
    EXPECT_FALSE(a.needsRender);
    EXPECT_EQ(texture->GetTextureID(), Manager().GetCubeData()[size_t(a.dataIndex)].texture);

    // With slicing 1 a probe alone refreshes every 8 frames.
    DestroyObjectChecked(&b.GetGameObject());
    a.SetTimeSlicingMode(1);
    finishedA.clear();
    for (int i = 16; i <= 40; ++i)
    {
        const int frame = NextFrame();
        Manager().Update();
        if (a.lastResultFrame == frame)
            finishedA.push_back(i);
    }
    EXPECT_EQ((std::vector<int>{23, 31, 39}), finishedA) << "every 8 frames";
}

TEST_F(RealtimeProbeTest, QualityOffKeepsTheTasksUntilTurnedOn)
{
    ReflectionProbe& probe = MakeRealtime(Vector3f::zero);
    Manager().RenderProbeNow(probe);
    Manager().ScheduleRefresh(probe, 0);
    SetRealtimeAllowed(false);
    for (int i = 0; i < 3; ++i)
        Manager().Update();
    EXPECT_EQ(1u, Manager().GetImmediateTasks().size());
    EXPECT_FALSE(probe.hasResult);
    EXPECT_EQ(GetDefaultTextureID(kTexDimCUBE), Manager().GetCubeData()[0].texture) << "the default cube meanwhile";
    SetRealtimeAllowed(true);
    Manager().Update();
    EXPECT_TRUE(Manager().GetImmediateTasks().empty());
    EXPECT_TRUE(probe.hasResult);
    EXPECT_FALSE(probe.refreshPending);
}

TEST_F(RealtimeProbeTest, ScratchPairsByLayoutAndRemovalMidRefresh)
{
    uint64_t k1[2], k2[2];
    ReflectionProbe& a = MakeRealtime(Vector3f(0, 0, 0), ReflectionProbe::kRefreshViaScripting);
    ReflectionProbe& b = MakeRealtime(Vector3f(9, 0, 0), ReflectionProbe::kRefreshViaScripting);
    ComputeProbeScratchKey(a, k1);
    ComputeProbeScratchKey(b, k2);
    EXPECT_TRUE(k1[0] == k2[0] && k1[1] == k2[1]) << "same layout, same key";
    b.SetHDR(false);
    ComputeProbeScratchKey(b, k2);
    EXPECT_FALSE(k1[0] == k2[0] && k1[1] == k2[1]) << "HDR and LDR never share";
    b.SetHDR(true);

    // Overlapping refreshes take two pairs.
    const size_t pooled = Manager().GetScratchPairs().size();  // the manager may outlive a test
    Manager().ScheduleRefresh(a, 0);
    Manager().Update();  // a's faces
    const int first = a.scratchPair;
    ASSERT_GE(first, 0);
    Manager().RenderProbeNow(b);
    Manager().Update();  // b's whole refresh beside a's first mip step
    EXPECT_TRUE(b.hasResult);
    EXPECT_EQ(-1, b.scratchPair);
    ASSERT_EQ(pooled + 2, Manager().GetScratchPairs().size());
    EXPECT_EQ(first, a.scratchPair);
    Manager().Update();  // a finishes
    EXPECT_EQ(-1, a.scratchPair);
    // One after the other they share: c takes a's pair, the first free one.
    ReflectionProbe& c = MakeRealtime(Vector3f(20, 0, 0));
    Manager().ScheduleRefresh(c, 0);
    Manager().Update();
    EXPECT_EQ(first, c.scratchPair);
    // c removed in the middle of its refresh: its tasks go, its pair is free.
    Manager().ScheduleRefresh(a, 0);
    Manager().Update();  // c's first mip step; a waits
    EXPECT_EQ(-1, a.scratchPair);
    c.SetEnabled(false);
    EXPECT_EQ(-1, c.scratchPair);
    EXPECT_FALSE(c.refreshPending);
    for (const ReflectionProbes::Task& task : Manager().GetTimeSlicedTasks())
        EXPECT_NE(&c, task.probe);
    EXPECT_EQ(3u, Manager().GetTimeSlicedTasks().size()) << "a's refresh alone";
    EXPECT_TRUE(Manager().GetScratchPairs()[size_t(first)].free);
    Manager().Update();
    EXPECT_EQ(first, a.scratchPair) << "the freed pair is taken again";
    // An LDR probe of the same resolution gets a pair of its own.
    ReflectionProbe& ldr = MakeRealtime(Vector3f(30, 0, 0));
    ldr.SetHDR(false);
    const size_t pairs = Manager().GetScratchPairs().size();
    Manager().RenderProbeNow(ldr);
    Manager().Update();
    EXPECT_EQ(pairs + 1, Manager().GetScratchPairs().size());
    EXPECT_TRUE(ldr.hasResult);
}

TEST_F(RealtimeProbeTest, ACardProbeRendersAnOrthographicViewIntoA2DTexture)
{
    ReflectionProbe& card = MakeRealtime(Vector3f(1, 2, 3));
    card.SetType(ReflectionProbe::kTypeCard);
    card.SetNearClip(0.5f);
    card.GetGameObject().GetComponentTransform().SetLocalScale(Vector3f(4, 2, 1));
    quality->SetShadowDistance(42.0f);
    Manager().RenderProbeNow(card);
    Manager().Update();
    ASSERT_TRUE(card.hasResult);
    EXPECT_EQ(42.0f, quality->GetShadowDistance()) << "the probe's distance only while it renders";
    const RenderTexture* texture = card.realtimeTexture.Dereference();
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(kTexDim2D, texture->GetDimension());
    EXPECT_EQ(texture->GetTextureID(), Manager().GetCardData()[size_t(card.dataIndex)].texture);
    EXPECT_TRUE(Manager().GetCubeData().empty()) << "no renderer reads a card";
    // The hidden camera: disabled, never listed, placed in front of the card
    // looking back along its -Z over its scale.
    Camera* camera = Manager().GetProbeCamera();
    ASSERT_NE(nullptr, camera);
    EXPECT_STREQ("Reflection Probes Camera", camera->GetGameObject().GetName());
    EXPECT_EQ(61u, camera->GetGameObject().GetHideFlags());
    EXPECT_FALSE(camera->GetEnabled());
    for (const CameraRegistry::CameraList* list :
         {&GetCameraRegistry()->GetOnscreenCameras(), &GetCameraRegistry()->GetOffscreenCameras()})
        for (InstanceID id : *list)
            EXPECT_NE(camera->GetInstanceID(), id);
    EXPECT_TRUE(camera->GetOrthographic());
    EXPECT_FLOAT_EQ(2.0f, camera->GetOrthographicSize());
    EXPECT_FLOAT_EQ(2.0f, camera->GetAspect());
    EXPECT_EQ(Vector3f(1, 2, 3.5f), camera->GetPosition());
    EXPECT_EQ(nullptr, camera->GetTargetTexture());
}

TEST(ReflectionProbeMips, A128ProbeResamplesItsLevelsAlongTheCurve)
{
    const float expected[7] = {2.73f, 4.22f, 5.12f, 5.73f, 6.21f, 6.59f, 7.0f};
    for (int level = 1; level <= 7; ++level)
        EXPECT_NEAR(expected[level - 1], ProbeResampleLevel(level, 7, 128), 0.01f) << "level " << level;
    // Small and large faces stay inside their chains.
    EXPECT_GE(ProbeResampleLevel(1, 3, 8), 0.0f);
    EXPECT_LE(ProbeResampleLevel(9, 11, 2048), 11.0f);
}
}
