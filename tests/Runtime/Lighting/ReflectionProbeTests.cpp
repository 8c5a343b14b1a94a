// Reflection probes: the component's stored form and clamps, the manager's
// list and per-probe data, and the choice and blend of probes per renderer
// (nested boxes, the default reflection, anchors, importance, box
// projection).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/ReflectionProbe.h"
#include "Runtime/Lighting/ReflectionProbes.h"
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
}
