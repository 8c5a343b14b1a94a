/*
 * Culls small hand-built scenes through a fixed camera and checks the lights, shadow data and
 * shadow casters that come out. Each test places its objects first and then calls CullPlain, which
 * fills a CameraCullOutput that the checks read. Those checks follow links inside one output:
 * active lights point to shadowed-light records, records name their active light by index, and
 * caster indices refer to that output's renderer list. Positions are chosen against the camera's
 * 30-degree half angle and its far plane at 100, so changing the camera invalidates most expected
 * numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/ShadowCulling.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/RenderTextureCaps.h"

using namespace orvex::test;

namespace
{
// Small beside the distances between objects, so a renderer's position decides whether it counts
// as a caster.
const AABB kCasterBox(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f));

class LightCullingTest : public SceneTest
{
protected:
    // Held as a member, so it lives as long as the fixture; gtest builds a new fixture for every
    // test.
    RenderTextureCapsScope caps;
    // A 60-degree camera at the origin looking down +z, far plane at 100.
    Camera& MakeEye()
    {
        Camera& camera = MakeCamera("eye");
        camera.SetFieldOfView(60.0f);
        camera.SetNearClipPlane(0.3f);
        camera.SetFarClipPlane(100.0f);
        return camera;
    }
    // Lists the lights by address in output order, so one vector comparison checks membership,
    // order and duplicates together.
    static std::vector<const Light*> Order(const CameraCullOutput& output)
    {
        std::vector<const Light*> order;
        for (const ActiveLight& active : output.activeLights.lights)
            order.push_back(active.light);
        return order;
    }
    // Returns null when culling dropped the light. The pointer refers into the output's own
    // vector, so it must not outlive that output.
    static const ActiveLight* Find(const CameraCullOutput& output, const Light& light)
    {
        for (const ActiveLight& active : output.activeLights.lights)
            if (active.light == &light)
                return &active;
        return nullptr;
    }
};

// Lights are registered almost in the reverse of the expected order, so a result that merely kept
// registration order would fail.
TEST_F(LightCullingTest, GroupsComeInTheirOrderWhateverTheRegistrationOrder)
{
    Camera& camera = MakeEye();
    {
        // An empty scene first: no lights and no main light. The later cull uses a fresh output,
        // so nothing carries over.
        CameraCullOutput output;
        camera.CullPlain(output);
        EXPECT_TRUE(output.activeLights.lights.empty());
        EXPECT_FALSE(output.activeLights.hasMainLight);
    }
    // The frustum's right plane runs through the origin at 30 degrees from
    // the view axis; points at x = d / cos 30 + z tan 30 lie d outside it.
    const float z = 50.0f;
    // Dividing by the cosine turns a distance perpendicular to the plane into a step along x. For
    // d = 15 at z = 50, x is 28.87 + 17.32 = 46.19, which is 15 units, or 1.5 radii, outside for a
    // range of 10.
    auto outsideRight = [&](float d) { return Vector3f(z * std::tan(0.5235988f) + d / std::cos(0.5235988f), 0, z); };
    Light& nearPoint = MakeLight("nearPoint", kLightPoint, outsideRight(15.0f), 10.0f);
    Light& farPoint = MakeLight("farPoint", kLightPoint, outsideRight(20.5f), 10.0f);
    Light& point = MakeLight("point", kLightPoint, Vector3f(0, 0, 20), 5.0f);
    // At z = 0.1 the spot sits in front of the camera but short of the near plane at 0.3, which
    // the crossesNearPlane check below relies on.
    Light& spot = MakeLight("spot", kLightSpot, Vector3f(0, 0, 0.1f), 10.0f);
    Light& first = MakeLight("first", kLightDirectional);
    Light& second = MakeLight("second", kLightDirectional);
    Light& bright = MakeLight("bright", kLightDirectional);
    // The highest intensity of the three suns, so only its render mode can keep it from becoming
    // the main light.
    bright.SetIntensity(4.0f);
    bright.SetRenderMode(kLightRenderNotImportant);

    CameraCullOutput output;
    camera.CullPlain(output);
    const ActiveLights& lights = output.activeLights;
    const std::vector<const Light*> expected = {&first, &second, &bright, &spot, &point, &nearPoint};
    EXPECT_EQ(expected, Order(output)) << "the far point light is dropped at more than 2 radii";
    EXPECT_TRUE(lights.hasMainLight);
    EXPECT_EQ(&first, lights.lights[0].light) << "equal scores keep the first; render mode 2 is never main";
    // Three suns, one spot, one point light on screen, an empty fourth group, and the faded point
    // light in the last. Adding up the counts before a group gives its first index, hence 3 for
    // the spot, 4 for the point and 5 for the off-screen light below.
    const int counts[kLightGroupCount] = {3, 1, 1, 0, 1};
    for (int g = 0; g < kLightGroupCount; ++g)
        EXPECT_EQ(counts[g], lights.counts[g]) << g;
    const ActiveLight& offscreen = lights.lights[5];
    EXPECT_TRUE(offscreen.offScreen);
    EXPECT_NEAR(0.5f, offscreen.fade, 1e-3f) << "1.5 radii outside";
    EXPECT_EQ(Rectf(0, 0, 0, 0), offscreen.screenRect);
    const ActiveLight& inside = lights.lights[4];
    EXPECT_TRUE(inside.onScreen);
    EXPECT_GT(inside.screenRect.width, 0.0f);
    // A sphere of radius 5 at distance 20 spans a half angle of about 14.5 degrees against the
    // view's 30, so its rectangle covers only part of the width.
    EXPECT_LT(inside.screenRect.width, 1.0f);
    EXPECT_NEAR(0.5f, inside.screenRect.x + inside.screenRect.width * 0.5f, 1e-4f) << "centred";
    EXPECT_TRUE(lights.lights[3].crossesNearPlane) << "the spot starts before the near plane's reach";
    (void)farPoint;
}

// Separates being lit from having visible shadows: a light can stay in the active list and still
// get no shadowed-light record, either because it casts none or because its range misses the
// shadow sphere.
TEST_F(LightCullingTest, ShadowsInViewAndShadowedLightRecords)
{
    Camera& camera = MakeEye();
    Light& sun = MakeLight("sun", kLightDirectional);
    sun.SetShadowType(1);
    Light& plainSun = MakeLight("plainSun", kLightDirectional);
    Light& lamp = MakeLight("lamp", kLightPoint, Vector3f(0, 0, 20), 5.0f);
    lamp.SetShadowType(2);
    // Inside the view, since the half width at z = 95 is about 54.8, but outside the shadow sphere
    // checked below. Its centre is about 84.7 from the sphere's centre, more than the 73.3 and 5
    // of the two radii together.
    Light& distant = MakeLight("distant", kLightPoint, Vector3f(50, 0, 95), 5.0f);
    distant.SetShadowType(1);
    // A mixed light whose shadows cannot be seen lights only through its
    // off-screen record.
    Light& mixed = MakeLight("mixed", kLightSpot, Vector3f(50, 0, 96), 3.0f);
    mixed.SetActuallyLightmapped(true);
    mixed.SetLightmapping(1);
    // A spot wholly beyond the far plane whose sphere still reaches into the
    // view.
    Light& beyond = MakeLight("beyond", kLightSpot, Vector3f(0, 0, 103), 3.0f);

    // The last spot, at z = 103 with range 3, has a sphere that just reaches the far plane at 100,
    // while its cone points away from the view. It therefore tests the cone, not the sphere alone.
    CameraCullOutput output;
    camera.CullPlain(output);
    ASSERT_TRUE(output.hasShadowCullData);
    const ShadowCullData& data = output.shadowCullData;
    EXPECT_FLOAT_EQ(100.0f, data.shadowDistance) << "no quality level: the far plane";
    // Stable fit: b = 0.4 (1 - 60 / 180).
    EXPECT_NEAR(0.2666667f, GetSphereFactor(camera), 1e-5f);
    EXPECT_TRUE(data.useSphereCulling);
    // The factor times the shadow distance: 0.2666667 * 100. The radius is the remainder, 100 -
    // 26.66667 = 73.33333, so the sphere ends at the far plane on the view axis.
    EXPECT_NEAR(26.66667f, data.shadowCullCenter.z, 1e-3f);
    EXPECT_NEAR(73.33333f, data.shadowCullRadius, 1e-3f);
    float fadeDistance = 0.0f, fadeRadius = 0.0f;
    const Vector4f fade = GetShadowFadeCenterAndType(camera, fadeDistance, fadeRadius);
    EXPECT_EQ(1.0f, fade.w) << "stable fit";
    EXPECT_NEAR(26.66667f, fade.z, 1e-3f);
    EXPECT_FLOAT_EQ(100.0f, fadeDistance);
    EXPECT_NEAR(73.33333f, fadeRadius, 1e-3f);

    const ActiveLight* lampRecord = Find(output, lamp);
    const ActiveLight* distantRecord = Find(output, distant);
    const ActiveLight* mixedRecord = Find(output, mixed);
    // Stops the test here if a light was dropped, because the checks below dereference all three
    // records.
    ASSERT_TRUE(lampRecord && distantRecord && mixedRecord);
    EXPECT_TRUE(lampRecord->shadowsInView);
    EXPECT_FALSE(distantRecord->shadowsInView) << "its sphere misses the stable sphere";
    EXPECT_FALSE(mixedRecord->shadowsInView);
    EXPECT_TRUE(mixedRecord->offScreen);
    EXPECT_EQ(Rectf(0, 0, 0, 0), mixedRecord->screenRect);
    const ActiveLight* beyondRecord = Find(output, beyond);
    ASSERT_NE(nullptr, beyondRecord);
    EXPECT_TRUE(beyondRecord->offScreen);
    EXPECT_FALSE(beyondRecord->shadowsInView);

    // Records for the shadowed lights whose shadows can be seen, each named
    // by its active light.
    ASSERT_EQ(2u, output.shadowedLights.size());
    // The link is checked both ways: the record's index leads to the sun, and the sun's active
    // light points back to the same record.
    EXPECT_EQ(&sun, output.activeLights.lights[output.shadowedLights[0]->activeLightIndex].light);
    EXPECT_EQ(output.shadowedLights[0], output.activeLights.lights[0].shadowedLight);
    EXPECT_EQ(output.shadowedLights[1], lampRecord->shadowedLight);
    EXPECT_EQ(nullptr, Find(output, plainSun)->shadowedLight);
    EXPECT_EQ(nullptr, distantRecord->shadowedLight);
}

// Each rejected renderer fails for one reason, so a wrong caster list shows which rule broke:
// position for aside, the cast flag for noShadows, the culling mask for unlitLayer.
TEST_F(LightCullingTest, ShadowCastersOutsideTheViewAreFoundForTheLightsThatNeedThem)
{
    Camera& camera = MakeEye();
    Light& sun = MakeLight("sun", kLightDirectional);  // shining down +z, from behind the camera
    sun.SetShadowType(1);
    // Clears bit 4 only, the layer unlitLayer is made on.
    sun.SetCullingMask(~(1u << 4));
    TestRenderer& behind = MakeRenderer("behind", Vector3f(0, 0, -20), kCasterBox);
    TestRenderer& aside = MakeRenderer("aside", Vector3f(500, 0, -20), kCasterBox);
    TestRenderer& visible = MakeRenderer("visible", Vector3f(0, 0, 10), kCasterBox);
    TestRenderer& noShadows = MakeRenderer("noShadows", Vector3f(0, 1, -20), kCasterBox);
    noShadows.SetCastShadows(0);
    TestRenderer& unlitLayer = MakeRenderer("unlitLayer", Vector3f(0, 2, -20), kCasterBox, 4);
    Light& lamp = MakeLight("lamp", kLightPoint, Vector3f(0, 0, 2), 5.0f);
    lamp.SetShadowType(1);

    CameraCullOutput output;
    camera.CullPlain(output);
    ASSERT_EQ(2u, output.shadowedLights.size());
    // Casters are stored as indices into the dynamic renderer list of the same cull, so the lambda
    // needs the matching output as well as the light. Indices from one output mean nothing in
    // another.
    auto casters = [](const CameraCullOutput& culled, const ShadowedLight& light) {
        std::vector<const BaseRenderer*> found;
        const RendererNodeList& list = culled.sceneCullSettings.lists[kCullListDynamic];
        for (int i = 0; i < light.casterCounts[kCullListDynamic]; ++i)
            found.push_back(list.nodes[light.casters[kCullListDynamic][static_cast<size_t>(i)]].renderer);
        return found;
    };
    const std::vector<const BaseRenderer*> sunCasters = casters(output, *output.shadowedLights[0]);
    const std::vector<const BaseRenderer*> expectSun = {&behind, &visible};
    EXPECT_EQ(expectSun, sunCasters) << "in the view extruded towards the sun; casting; on a lit layer";
    // The lamp at z = 2 with range 5 reaches from -3 to 7, short of the visible box around 10 and
    // far from those around -20.
    const std::vector<const BaseRenderer*> lampCasters = casters(output, *output.shadowedLights[1]);
    EXPECT_TRUE(lampCasters.empty()) << "nothing within the lamp's range";
    (void)aside;
    (void)unlitLayer;

    // A spot behind the camera shining forward: what lies in its cone
    // between it and the view casts; what lies behind it does not.
    lamp.SetShadowType(0);
    // Range 45 from z = -30 reaches z = 15, so the light does enter the view and gets a record
    // although it stands behind the camera.
    Light& spot = MakeLight("spot", kLightSpot, Vector3f(0, 0, -30), 45.0f);
    spot.SetShadowType(1);
    spot.SetSpotAngle(60.0f);
    TestRenderer& inCone = MakeRenderer("inCone", Vector3f(0, 0, -25), kCasterBox);
    TestRenderer& behindSpot = MakeRenderer("behindSpot", Vector3f(0, 0, -35), kCasterBox);
    CameraCullOutput spotOutput;
    camera.CullPlain(spotOutput);
    ASSERT_EQ(2u, spotOutput.shadowedLights.size());
    // Index 1 because the sun's record comes first; the lamp lost its record when its shadows were
    // turned off.
    const std::vector<const BaseRenderer*> spotCasters = casters(spotOutput, *spotOutput.shadowedLights[1]);
    EXPECT_NE(spotCasters.end(), std::find(spotCasters.begin(), spotCasters.end(), &inCone));
    EXPECT_NE(spotCasters.end(), std::find(spotCasters.begin(), spotCasters.end(), &behind)) << "at -20, in the cone";
    EXPECT_EQ(spotCasters.end(), std::find(spotCasters.begin(), spotCasters.end(), &behindSpot));
    EXPECT_EQ(spotCasters.end(), std::find(spotCasters.begin(), spotCasters.end(), &aside));

    // With no shadows at all in the quality level (or a vertex-lit camera)
    // local lights get no records.
    camera.SetRenderingPath(0);
    CameraCullOutput vertexLit;
    camera.CullPlain(vertexLit);
    EXPECT_EQ(1u, vertexLit.shadowedLights.size()) << "only the sun";
}

// Calls the plane builder directly with the planes and corners of a real cull, varying only the
// light, so each count follows from which frustum planes face it.
TEST_F(LightCullingTest, CasterPlanes)
{
    Camera& camera = MakeEye();
    CameraCullOutput output;
    camera.CullPlain(output);
    const ShadowCullData& data = output.shadowCullData;
    Plane planes[kMaxShadowCasterPlanes];
    struct Case
    {
        const char* what;
        int type;
        Vector3f light;
        // For a sun along +z, the near and side planes drop out because casters may lie upstream
        // of them; the far plane stays and its four edges add planes, 1 + 4 = 5. Reversed, the
        // four sides and the near plane stay and the far rim adds four, 5 + 4 = 9.
        int count;
    } cases[] = {
        {"a local light inside the view keeps the six planes, no edges", kLightPoint, Vector3f(0, 0, 20), 6},
        {"a plane the light lies behind goes with its edges", kLightPoint, Vector3f(-200, 0, 50), 5},
        {"a light on a plane: it culls, builds no edge", kLightPoint, Vector3f(0, 0, 0.3f), 6},
        {"a sun along the view: the far plane and its four edges", kLightDirectional, Vector3f(0, 0, 1), 5},
        {"a sun against the view: the sides, the near plane and the far rim's edges", kLightDirectional,
         Vector3f(0, 0, -1), 9},
    };
    for (const Case& c : cases)
    {
        const int count = ComputeCasterPlanes(data.shadowCullPlanes, data.frustumCorners, c.type, c.light, 0, planes);
        EXPECT_EQ(c.count, count) << c.what;
        // Everything in the view lies inside every caster plane.
        const Vector3f inView(0, 0, 30);
        // A caster plane that cut into the view would reject visible casters, so a point in the
        // view must pass them all, within rounding.
        for (int i = 0; i < count; ++i)
            EXPECT_GE(planes[i].GetDistanceToPoint(inView), -1e-3f) << c.what << " plane " << i;
    }
    // The light exactly on the near plane (|e| < 0.01) leaves it as it is.
    ComputeCasterPlanes(data.shadowCullPlanes, data.frustumCorners, kLightPoint, Vector3f(0, 0, 0.3f), 0, planes);
    // Indexing the result by kCasterPlaneNear works because this light drops no plane; when planes
    // are dropped the result is packed and positions shift.
    EXPECT_FLOAT_EQ(data.shadowCullPlanes[kCasterPlaneNear].distance, planes[kCasterPlaneNear].distance);
    // With the far plane kept, this sun gives five planes, the far plane and its four edges.
    // Excluding it through the mask removes all five, leaving 0.
    EXPECT_EQ(0, ComputeCasterPlanes(data.shadowCullPlanes, data.frustumCorners, kLightDirectional, Vector3f(0, 0, 1),
                                     1u << kCasterPlaneFar, planes))
        << "an excluded plane builds no edges of its own";
}
}
