#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Lighting/Light.h"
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
        EXPECT_TRUE(output.perObjectLightOffsets.empty()) << "no lights: nothing scheduled";
    }

    Light& sun = MakeLight("sun", kLightDirectional);
    sun.SetShadowType(1);
    Light& important = MakeLight("important", kLightDirectional);
    important.SetIntensity(0.1f);
    important.SetRenderMode(kLightRenderImportant);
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
    EXPECT_EQ(&sun, lights.lights[0].light) << "the brighter shadowed light is the main light";
}

TEST_F(PerObjectLightTest, SpotConesAndNotImportantLights)
{
    Camera& camera = MakeCamera("eye", Vector3f(0, 0, -20));
    TestRenderer& ahead = MakeRenderer("ahead", Vector3f(0, 0, 10), kUnitBox);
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
}
