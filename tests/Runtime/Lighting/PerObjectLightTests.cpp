/*
 * Culls small scenes and checks which lights each visible object is given, and in what order. The
 * lists are stored flat: the object at visible entry k owns the pairs from offsets[k] up to but
 * not including offsets[k + 1], so n visible objects need n + 1 offsets. Each pair holds an
 * importance and an index into the active lights. The tests wait on the light fence between
 * culling and reading the lists, because culling can return before they are done.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
const AABB kUnitBox(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f));

class PerObjectLightTest : public SceneTest
{
};

TEST_F(PerObjectLightTest, ListsAreSortedByImportanceAndBoundsLimitLocalLights)
{
    Camera& camera = MakeCamera("eye");
    MakeRenderer("object", Vector3f(0, 0, 10), kUnitBox);
    {
        CameraCullOutput output;
        camera.CullPlain(output);
        SyncFence(output.perObjectLightFence);
        // With no lights the offsets stay empty instead of holding n + 1 equal values, so code
        // that reads them has to check for that before indexing.
        EXPECT_TRUE(output.perObjectLightOffsets.empty()) << "no lights: nothing scheduled";
    }

    Light& sun = MakeLight("sun", kLightDirectional);
    sun.SetShadowType(1);
    // The low intensity shows that the render mode, not brightness, puts this light ahead of the
    // sun.
    Light& important = MakeLight("important", kLightDirectional);
    important.SetIntensity(0.1f);
    important.SetRenderMode(kLightRenderImportant);
    // The object's box extends no further than z = 10.5. This light reaches from z = 12 back to 7
    // and touches it; the next one reaches from 17 back to 12 and does not.
    Light& near = MakeLight("near", kLightPoint, Vector3f(0, 0, 12), 5.0f);
    MakeLight("missing", kLightPoint, Vector3f(0, 0, 17), 5.0f);  // just outside the object's reach

    CameraCullOutput output;
    camera.CullPlain(output);
    SyncFence(output.perObjectLightFence);
    ASSERT_EQ(1u, output.visibleEntries.size());
    ASSERT_EQ(2u, output.perObjectLightOffsets.size());
    const int first = output.perObjectLightOffsets[0];
    const int count = output.perObjectLightOffsets[1] - first;
    ASSERT_EQ(3, count) << "two directional lights and the near point light";
    const ActiveLights& lights = output.activeLights;
    auto lightAt = [&](int k) { return lights.lights[output.perObjectLightPairs[first + k].lightIndex].light; };
    EXPECT_EQ(&important, lightAt(0)) << "important lights sort first";
    EXPECT_EQ(&sun, lightAt(1));
    EXPECT_FLOAT_EQ(16.0f * sun.GetImportance(), output.perObjectLightPairs[first + 1].importance)
        << "a directional light with shadows counts 16 times";
    EXPECT_EQ(&near, lightAt(2));
    EXPECT_TRUE(lights.hasMainLight);
    // The active lights have their own order: the main light is at index 0, although the important
    // light heads the object's list.
    EXPECT_EQ(&sun, lights.lights[0].light) << "the brighter shadowed light is the main light";
}

TEST_F(PerObjectLightTest, SpotConesAndNotImportantLights)
{
    Camera& camera = MakeCamera("eye", Vector3f(0, 0, -20));
    TestRenderer& ahead = MakeRenderer("ahead", Vector3f(0, 0, 10), kUnitBox);
    // The object is about 6.7 units from the spot, within its range of 20, but about 63 degrees
    // off the axis (6 across, 3 ahead), far outside a 30 degree cone.
    MakeRenderer("aside", Vector3f(6, 0, 3), kUnitBox);  // in the spot's reach, outside its cone
    Light& spot = MakeLight("spot", kLightSpot, Vector3f::zero, 20.0f);
    spot.SetSpotAngle(30.0f);
    Light& faint = MakeLight("faint", kLightDirectional);
    faint.SetRenderMode(kLightRenderNotImportant);

    CameraCullOutput output;
    camera.CullPlain(output);
    SyncFence(output.perObjectLightFence);
    ASSERT_EQ(2u, output.visibleEntries.size());
    ASSERT_EQ(3u, output.perObjectLightOffsets.size());
    // Entries may come in either order, so the expected list is picked by renderer. Comparing
    // whole vectors checks both the members and their order.
    for (size_t k = 0; k < 2; ++k)
    {
        std::vector<const Light*> listed;
        for (int p = output.perObjectLightOffsets[k]; p < output.perObjectLightOffsets[k + 1]; ++p)
            listed.push_back(output.activeLights.lights[output.perObjectLightPairs[p].lightIndex].light);
        const bool isAhead = output.visibleEntries[k].renderer == &ahead;
        if (isAhead)
            EXPECT_EQ((std::vector<const Light*>{&spot, &faint}), listed) << "in the cone; not-important lights last";
        else
            EXPECT_EQ((std::vector<const Light*>{&faint}), listed) << "the cone misses it";
    }
}

// A light baked for lightmapped objects (mixed) lights neither them nor,
// beyond the vertex-lit path, objects that global illumination lights alone.
TEST_F(PerObjectLightTest, BakedLightsSkipLightmappedAndGlobalIlluminationLitObjects)
{
    Camera& camera = MakeCamera("eye");
    TestRenderer& plain = MakeRenderer("plain", Vector3f(0, 0, 10), kUnitBox);
    plain.SetLightProbeUsage(0);  // renderers blend probes by default
    TestRenderer& lightmapped = MakeRenderer("lightmapped", Vector3f(2, 0, 10), kUnitBox);
    lightmapped.SetLightmapIndex(0);
    // This object has probes alone; the next one also has a real-time lightmap index, which is
    // enough to let the mixed light reach it on path 1.
    TestRenderer& giLit = MakeRenderer("giLit", Vector3f(-2, 0, 10), kUnitBox);
    giLit.SetLightProbeUsage(1);
    TestRenderer& giWithLightmap = MakeRenderer("giWithLightmap", Vector3f(0, 2, 10), kUnitBox);
    giWithLightmap.SetLightProbeUsage(1);
    giWithLightmap.SetLightmapIndex(3, kLightmapRealtime);
    Light& mixed = MakeLight("mixed", kLightDirectional);
    mixed.SetActuallyLightmapped(true);
    mixed.SetLightmapping(1);
    Light& realtime = MakeLight("realtime", kLightDirectional);
    // These settings are shared beyond this test, so the flags are cleared again at the end.
    GetLightmapSettings().SetGIDataFlags(true, false);

    // Path 0 is the vertex-lit path. The mixed light is dropped for giLit on path 1 but kept on
    // path 0, while the lightmapped object loses it on both.
    struct Case
    {
        int path;
        const TestRenderer* renderer;
        bool mixedListed;
    } cases[] = {
        {1, &plain, true},  {1, &lightmapped, false}, {1, &giLit, false}, {1, &giWithLightmap, true},
        {0, &plain, true},  {0, &lightmapped, false}, {0, &giLit, true},
    };
    for (const Case& c : cases)
    {
        camera.SetRenderingPath(c.path);
        CameraCullOutput output;
        camera.CullPlain(output);
        SyncFence(output.perObjectLightFence);
        for (size_t k = 0; k < output.visibleEntries.size(); ++k)
        {
            if (output.visibleEntries[k].renderer != c.renderer)
                continue;
            std::vector<const Light*> listed;
            for (int p = output.perObjectLightOffsets[k]; p < output.perObjectLightOffsets[k + 1]; ++p)
                listed.push_back(output.activeLights.lights[output.perObjectLightPairs[p].lightIndex].light);
            const bool hasMixed = std::find(listed.begin(), listed.end(), &mixed) != listed.end();
            EXPECT_EQ(c.mixedListed, hasMixed) << c.renderer->GetName() << " path " << c.path;
            EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), &realtime)) << "real-time lights light all";
        }
    }
    GetLightmapSettings().SetGIDataFlags(false, false);
}

class RunningProgram : public GpuProgram
{
public:
    void ApplyParameters(const GpuProgramParameters&, const uint8_t*) override {}
};

// Ignores the program text, so strings such as "metal_vs d" in the shader below need not be real
// code.
GpuProgram* MakeProgram(const char*, CreateGpuProgramOutput&)
{
    return ORVEX_NEW(RunningProgram, kMemGfxDevice)();
}

// Deferred shading lights opaque objects whose every material has a
// deferred pass itself: they get no list; a transparent one gets one.
TEST_F(PerObjectLightTest, DeferredShadingListsOnlyWhatItCannotLight)
{
    // The device, the program maker and the deferred capability are set before the shader gets its
    // script, so that its metal programs can come from MakeProgram.
    RecordingGfxDevice device;
    device.SetRenderer(kGfxRendererMetal);
    SetGfxDevice(&device);
    SetGpuProgramMaker(kGpuProgramFamilyMetal, &MakeProgram);
    GetGraphicsCaps().deferredRenderingSupported = true;
    Shader* shader = static_cast<Shader*>(Object::Produce(Shader::kClassID, 0, kMemBaseObject, kCreateDefault));
    shader->SetScript("Shader \"D\" { SubShader { Pass { Tags { \"LightMode\" = \"Deferred\" }"
                      " Program \"vp\" { SubProgram \"metal \" { \"metal_vs d\" } }"
                      " Program \"fp\" { SubProgram \"metal \" { \"metal_fs d\" } } } } }");
    auto makeMaterial = [&](int queue) {
        Orvex::Material* material = static_cast<Orvex::Material*>(
            Object::Produce(Orvex::Material::kClassID, 0, kMemBaseObject, kCreateDefault));
        material->SetShader(shader);
        material->SetCustomRenderQueue(queue);
        return material;
    };
    // Both materials share one shader with a deferred pass, so the render queue is the only
    // difference between them.
    Orvex::Material* opaque = makeMaterial(2000);
    Orvex::Material* transparent = makeMaterial(3000);

    Camera& camera = MakeCamera("eye");
    TestRenderer& solid = MakeRenderer("solid", Vector3f(0, 0, 10), kUnitBox);
    TestRenderer& glass = MakeRenderer("glass", Vector3f(0, 0, 12), kUnitBox);
    solid.SetMaterialCount(1);
    solid.SetMaterial(PPtr<Orvex::Material>(opaque), 0);
    glass.SetMaterialCount(1);
    glass.SetMaterial(PPtr<Orvex::Material>(transparent), 0);
    MakeLight("sun", kLightDirectional);

    for (int path : {1, 3})
    {
        camera.SetRenderingPath(path);
        CameraCullOutput output;
        camera.CullPlain(output);
        SyncFence(output.perObjectLightFence);
        ASSERT_EQ(2u, output.visibleEntries.size());
        ASSERT_EQ(3u, output.perObjectLightOffsets.size());
        for (size_t k = 0; k < 2; ++k)
        {
            // An object without lights still has its offsets, which are then equal. On path 3,
            // with solid first and offsets starting at 0, they would be 0, 0, 1; on path 1 they
            // would be 0, 1, 2.
            const int count = output.perObjectLightOffsets[k + 1] - output.perObjectLightOffsets[k];
            const bool litByThePath = path == 3 && output.visibleEntries[k].renderer == &solid;
            EXPECT_EQ(litByThePath ? 0 : 1, count) << "path " << path << " entry " << k;
        }
    }
    // The renderers let go of the materials before these are destroyed, and the materials go
    // before the shader they use. The device is a local object, so the global pointer to it must
    // be cleared before the test returns.
    solid.SetMaterialCount(0);
    glass.SetMaterialCount(0);
    DestroySingleObject(opaque);
    DestroySingleObject(transparent);
    DestroySingleObject(shader);
    SetGpuProgramMaker(kGpuProgramFamilyMetal, nullptr);
    SetGfxDevice(nullptr);
    ResetGraphicsCaps();
}
}
