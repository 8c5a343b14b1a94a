#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/SceneCullingJobs.h"
#include "tests/support/OcclusionScene.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/RenderTextureCaps.h"

using namespace orvex::test;

// Culling and the per-object light lists run on the job system's workers:
// these tests are in the ThreadSanitizer set.
namespace
{
const AABB kSmallBox(Vector3f::zero, Vector3f(0.1f, 0.1f, 0.1f));

class CullingJobTest : public SceneTest
{
protected:
    RenderTextureCapsScope caps;
};

TEST(CullingJobCountTest, ChunksOfAtLeast256NodesAtMostSixteenJobs)
{
    EXPECT_EQ(1, GetCullingJobCount(1, 2));
    EXPECT_EQ(1, GetCullingJobCount(256, 2));
    EXPECT_EQ(2, GetCullingJobCount(257, 2));
    EXPECT_EQ(6, GetCullingJobCount(100000, 2)) << "twice the workers plus two";
    EXPECT_EQ(16, GetCullingJobCount(100000, 40));
    EXPECT_EQ(1, GetCullingJobCount(100, 4)) << "100 nodes";
    EXPECT_EQ(10, GetCullingJobCount(4096, 4)) << "4096 nodes on 4 workers";
}

// The visible lists and each shadowed light's casters do not depend on how
// many workers split them.
TEST_F(CullingJobTest, TheSameListsOnOneTwoAndFourWorkers)
{
    Camera& camera = MakeCamera("eye");
    for (int i = 0; i < 6000; ++i)
    {
        const float x = static_cast<float>(i % 97) - 48.0f, z = static_cast<float>(i % 89) - 20.0f;
        MakeRenderer("object", Vector3f(x, static_cast<float>(i % 7) - 3.0f, z), kSmallBox);
    }
    MakeLight("sun", kLightDirectional).SetShadowType(1);
    MakeLight("lamp", kLightPoint, Vector3f(0, 0, 10), 6.0f).SetShadowType(1);
    typedef std::pair<std::multiset<const BaseRenderer*>, std::vector<std::multiset<int>>> Lists;
    auto cull = [&camera]() {
        CameraCullOutput output;
        camera.CullPlain(output);
        output.SyncJobs();
        Lists lists;
        for (const VisibleRendererEntry& entry : output.visibleEntries)
            lists.first.insert(entry.renderer);
        for (const ShadowedLight* light : output.shadowedLights)
            for (int k = 0; k < kCullListCount; ++k)
                lists.second.emplace_back(light->casters[k].begin(), light->casters[k].begin() + light->casterCounts[k]);
        return lists;
    };
    const bool owned = GetJobQueue() != nullptr;
    const unsigned before = GetJobQueueThreadCount();
    std::vector<Lists> results;
    for (unsigned workers : {1u, 2u, 4u})
    {
        if (GetJobQueue() != nullptr)
            DestroyJobQueue();
        CreateJobQueue(workers);
        results.push_back(cull());
    }
    DestroyJobQueue();
    if (owned)
        CreateJobQueue(before);
    ASSERT_GT(results[0].first.size(), 100u);
    ASSERT_EQ(2u * kCullListCount, results[0].second.size());
    EXPECT_GT(results[0].second[kCullListDynamic].size(), 100u) << "the sun's casters";
    for (size_t i = 1; i < results.size(); ++i)
    {
        EXPECT_TRUE(results[0].first == results[i].first) << "visible, run " << i;
        EXPECT_TRUE(results[0].second == results[i].second) << "casters, run " << i;
    }
}

TEST_F(CullingJobTest, JobsOnWorkersFindEveryRendererInFrontAndListLightsForThem)
{
    Camera& camera = MakeCamera("eye");
    // Half the renderers in a narrow column in front of the camera, half
    // behind it: thousands of nodes, so the list is split among the workers.
    std::set<const BaseRenderer*> inFront;
    const int count = 3000;
    for (int i = 0; i < count; ++i)
    {
        const float z = 5.0f + 0.01f * static_cast<float>(i);
        const bool front = (i % 2) == 0;
        TestRenderer& renderer = MakeRenderer("object", Vector3f(0.0f, 0.0f, front ? z : -z), kSmallBox);
        if (front)
            inFront.insert(&renderer);
    }
    MakeLight("sun", kLightDirectional);
    MakeLight("near", kLightPoint, Vector3f(0, 0, 5), 3.0f);

    for (int frame = 0; frame < 3; ++frame)
    {
        CameraCullOutput output;
        camera.CullPlain(output);
        output.SyncJobs();
        ASSERT_EQ(inFront.size(), output.visibleEntries.size()) << "frame " << frame;
        std::set<const BaseRenderer*> seen;
        for (const VisibleRendererEntry& entry : output.visibleEntries)
        {
            EXPECT_EQ(1u, inFront.count(entry.renderer));
            seen.insert(entry.renderer);
        }
        EXPECT_EQ(inFront.size(), seen.size()) << "no renderer listed twice";

        ASSERT_EQ(output.visibleEntries.size() + 1, output.perObjectLightOffsets.size());
        int withPointLight = 0;
        for (size_t k = 0; k + 1 < output.perObjectLightOffsets.size(); ++k)
        {
            const int lights = output.perObjectLightOffsets[k + 1] - output.perObjectLightOffsets[k];
            ASSERT_TRUE(lights == 1 || lights == 2);
            withPointLight += lights == 2 ? 1 : 0;
        }
        // The point light reaches from z 2 to z 8 (objects' boxes add 0.1).
        EXPECT_GT(withPointLight, 100);
        EXPECT_LT(withPointLight, 200);
    }
}

// The occlusion query (six jobs with three or more workers, one with fewer),
// the light jobs that wait for it and the caster jobs of shadowed lights all
// run on the workers at once.
TEST_F(CullingJobTest, OcclusionQueryLightAndCasterJobsTogether)
{
    Camera& camera = MakeCamera("eye");
    OcclusionScene occlusion;
    int inFront = 0;
    for (int i = 0; i < 600; ++i)
    {
        const bool front = (i % 3) != 0;
        const float z = front ? 5.0f + 0.02f * static_cast<float>(i) : 40.0f + 0.02f * static_cast<float>(i);
        TestRenderer& renderer = MakeRenderer("static", Vector3f(0.0f, 0.0f, z), kSmallBox);
        occlusion.AddObject(&renderer, AABB());
        inFront += front ? 1 : 0;
    }
    for (int i = 0; i < 300; ++i)
        MakeRenderer("moving", Vector3f(0.5f, 0.0f, 50.0f + 0.01f * static_cast<float>(i)), kSmallBox);
    occlusion.AddSolid(AABB(Vector3f(0, 0, 30), Vector3f(20, 20, 0.5f)));
    ASSERT_TRUE(occlusion.Install());
    Light& sun = MakeLight("sun", kLightDirectional);
    sun.SetShadowType(1);
    for (int i = 0; i < 8; ++i)
        MakeLight("lamp", kLightPoint, Vector3f(0.3f * static_cast<float>(i), 0, 10), 3.0f).SetShadowType(2);
    MakeLight("hidden", kLightPoint, Vector3f(0, 0, 60), 3.0f);

    for (int frame = 0; frame < 3; ++frame)
    {
        CameraCullOutput output;
        camera.CullPlain(output);
        output.SyncJobs();
        EXPECT_TRUE(output.useOcclusion);
        EXPECT_EQ(static_cast<size_t>(inFront), output.visibleEntries.size()) << "what the wall hides goes";
        EXPECT_EQ(9u, output.activeLights.lights.size()) << "all but the hidden lamp";
        ASSERT_EQ(9u, output.shadowedLights.size());
        EXPECT_GT(output.shadowedLights[0]->casterCounts[kCullListStatic], 0);
    }
}
}
