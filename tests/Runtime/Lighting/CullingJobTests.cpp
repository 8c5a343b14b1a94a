/*
 * Runs whole camera culls on real scenes and checks the lists that the worker jobs leave in the
 * output. A test builds renderers and lights, calls a cull on the camera, waits with SyncJobs and
 * only then reads visible entries, light offsets or shadow casters. Expected results are counts
 * worked out from where the objects stand, or the same scene culled with another number of
 * workers. Occlusion tests also install a baked scene, and one wraps the occlusion module in a
 * recorder to see what the caster culling was prepared with. The job queue, occlusion module and
 * quality settings are global, so tests that swap them put something back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/SceneCullingJobs.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/OcclusionScene.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/RenderTextureCaps.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

// Culling and the per-object light lists run on the job system's workers:
// these tests are in the ThreadSanitizer set.
namespace
{
// The second vector is the half size: the box reaches 0.1 from its centre in each direction.
const AABB kSmallBox(Vector3f::zero, Vector3f(0.1f, 0.1f, 0.1f));

class CullingJobTest : public SceneTest
{
protected:
    RenderTextureCapsScope caps;
};

TEST(CullingJobCountTest, ChunksOfAtLeast256NodesAtMostSixteenJobs)
{
    // The count is the smallest of nodes over 256 rounded up, twice the workers plus two, and
    // sixteen. For 4096 nodes on 4 workers these are 16, 10 and 16, so 10; node 257 is the first
    // to need a second job.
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
        // The three moduli spread the objects over x -48 to 48, y -3 to 3 and z -20 to 68. 97 and
        // 89 share no factor and their product, 8633, exceeds 6000, so no two objects stand at the
        // same x and z.
        const float x = static_cast<float>(i % 97) - 48.0f, z = static_cast<float>(i % 89) - 20.0f;
        MakeRenderer("object", Vector3f(x, static_cast<float>(i % 7) - 3.0f, z), kSmallBox);
    }
    MakeLight("sun", kLightDirectional).SetShadowType(1);
    MakeLight("lamp", kLightPoint, Vector3f(0, 0, 10), 6.0f).SetShadowType(1);
    // Multisets make the comparison blind to order, which may depend on how the jobs were split,
    // yet an entry listed twice or left out still shows. The second member has one set for each
    // light and list, light after light.
    typedef std::pair<std::multiset<const BaseRenderer*>, std::vector<std::multiset<int>>> Lists;
    auto cull = [&camera]() {
        CameraCullOutput output;
        camera.CullPlain(output);
        // The lists are filled by jobs, so nothing in the output may be read before this returns.
        output.SyncJobs();
        Lists lists;
        for (const VisibleRendererEntry& entry : output.visibleEntries)
            lists.first.insert(entry.renderer);
        // Only the first casterCounts[k] entries of a list are results, so the copy goes by that
        // count and not by the size of the array.
        for (const ShadowedLight* light : output.shadowedLights)
            for (int k = 0; k < kCullListCount; ++k)
                lists.second.emplace_back(light->casters[k].begin(), light->casters[k].begin() + light->casterCounts[k]);
        return lists;
    };
    // The queue is global and may already exist. Its state is noted before the loop replaces it,
    // so that it can be rebuilt with the same number of workers afterwards.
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
    // Without these lower bounds the comparisons below would also pass if each run found nothing.
    ASSERT_GT(results[0].first.size(), 100u);
    ASSERT_EQ(2u * kCullListCount, results[0].second.size());
    // The first kCullListCount sets belong to the first light, so the bare list index reads the
    // sun's.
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
        // The 1500 even objects stand in front from z 5 to about 35, 0.02 apart; the odd ones
        // mirror them behind the camera.
        const float z = 5.0f + 0.01f * static_cast<float>(i);
        const bool front = (i % 2) == 0;
        TestRenderer& renderer = MakeRenderer("object", Vector3f(0.0f, 0.0f, front ? z : -z), kSmallBox);
        if (front)
            inFront.insert(&renderer);
    }
    MakeLight("sun", kLightDirectional);
    MakeLight("near", kLightPoint, Vector3f(0, 0, 5), 3.0f);

    // Repeating the cull with a fresh output gives the jobs several chances to interleave
    // differently.
    for (int frame = 0; frame < 3; ++frame)
    {
        CameraCullOutput output;
        camera.CullPlain(output);
        output.SyncJobs();
        ASSERT_EQ(inFront.size(), output.visibleEntries.size()) << "frame " << frame;
        std::set<const BaseRenderer*> seen;
        for (const VisibleRendererEntry& entry : output.visibleEntries)
        {
            // Together with the equal sizes above and the count of distinct renderers below, this
            // proves the visible list is exactly the front half, each listed once.
            EXPECT_EQ(1u, inFront.count(entry.renderer));
            seen.insert(entry.renderer);
        }
        EXPECT_EQ(inFront.size(), seen.size()) << "no renderer listed twice";

        // The offsets have one entry more than the objects: the lights of object k lie from offset
        // k up to offset k + 1, so the last object needs an end as well.
        ASSERT_EQ(output.visibleEntries.size() + 1, output.perObjectLightOffsets.size());
        int withPointLight = 0;
        for (size_t k = 0; k + 1 < output.perObjectLightOffsets.size(); ++k)
        {
            const int lights = output.perObjectLightOffsets[k + 1] - output.perObjectLightOffsets[k];
            // The sun reaches each object, so 1 is the least; the point light adds the second for
            // those near it.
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
        // Two in three objects stand at z 5 to 17, before the wall, and the rest at z 40 to 52,
        // behind it. That makes 400 visible objects.
        const bool front = (i % 3) != 0;
        const float z = front ? 5.0f + 0.02f * static_cast<float>(i) : 40.0f + 0.02f * static_cast<float>(i);
        TestRenderer& renderer = MakeRenderer("static", Vector3f(0.0f, 0.0f, z), kSmallBox);
        occlusion.AddObject(&renderer, AABB());
        inFront += front ? 1 : 0;
    }
    // These are not added to the occlusion scene, yet they too must vanish: they stand from z 50
    // on, and the expected count leaves them out.
    for (int i = 0; i < 300; ++i)
        MakeRenderer("moving", Vector3f(0.5f, 0.0f, 50.0f + 0.01f * static_cast<float>(i)), kSmallBox);
    // The wall fills z 29.5 to 30.5 and reaches 20 to each side, wide enough to cover the narrow
    // columns behind it.
    occlusion.AddSolid(AABB(Vector3f(0, 0, 30), Vector3f(20, 20, 0.5f)));
    ASSERT_TRUE(occlusion.Install());
    Light& sun = MakeLight("sun", kLightDirectional);
    sun.SetShadowType(1);
    for (int i = 0; i < 8; ++i)
        MakeLight("lamp", kLightPoint, Vector3f(0.3f * static_cast<float>(i), 0, 10), 3.0f).SetShadowType(2);
    // With a range of 3 it lights z 57 to 63 only, wholly behind the wall, so the light itself is
    // culled. The sun and eight lamps remain, and all nine cast shadows.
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

// The installed occlusion module with what each light's caster culling was
// prepared with kept (preparations run on the workers).
class PreparationRecorder final : public IUmbra
{
public:
    // Keeps a reference, so the real module must outlive the recorder.
    explicit PreparationRecorder(IUmbra& real) : m_Real(real) {}
    struct Preparation
    {
        Vector3f towards;
        std::vector<AABB> boxes;
    };
    // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
    std::vector<Preparation> Taken()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Taken;
    }

    OcclusionData* LoadOcclusionData(const uint8_t* b, size_t n) override { return m_Real.LoadOcclusionData(b, n); }
    void UnloadOcclusionData(OcclusionData* d) override { m_Real.UnloadOcclusionData(d); }
    int32_t GetOcclusionDataSize(const OcclusionData* d) override { return m_Real.GetOcclusionDataSize(d); }
    int32_t GetStaticObjectCount(const OcclusionData* d) override { return m_Real.GetStaticObjectCount(d); }
    int32_t GetObjectUserID(const OcclusionData* d, int32_t o) override { return m_Real.GetObjectUserID(d, o); }
    OcclusionShadowWorkspace* CreateShadowCullingWorkspace() override { return m_Real.CreateShadowCullingWorkspace(); }
    void DestroyShadowCullingWorkspace(OcclusionShadowWorkspace* w) override { m_Real.DestroyShadowCullingWorkspace(w); }
    OcclusionBuffer* GetOcclusionBuffer(OcclusionVisibility* v) override { return m_Real.GetOcclusionBuffer(v); }
    OcclusionVisibility* CreateVisibility(const OcclusionData* d, int32_t* o) override
    {
        return m_Real.CreateVisibility(d, o);
    }
    void DestroyVisibility(OcclusionVisibility* v, bool f) override { m_Real.DestroyVisibility(v, f); }
    void SetPortalState(const OcclusionData* d, uint32_t* s, int32_t p, bool o) override
    {
        m_Real.SetPortalState(d, s, p, o);
    }
    uint32_t* CreatePortalStates() override { return m_Real.CreatePortalStates(); }
    void DestroyPortalStates(uint32_t* s) override { m_Real.DestroyPortalStates(s); }
    void OcclusionCullLights(const OcclusionLightCullContext& c, int32_t s, int32_t& n) override
    {
        m_Real.OcclusionCullLights(c, s, n);
    }
    int32_t CullShadowCasterRange(const OcclusionShadowCasterContext& c, int32_t s, int32_t n, int32_t j) override
    {
        return m_Real.CullShadowCasterRange(c, s, n, j);
    }
    void CombineVisibilities(OcclusionQueryState& s, const OcclusionData* d, OcclusionVisibility* const* v,
                             int32_t n) override
    {
        m_Real.CombineVisibilities(s, d, v, n);
    }
    bool QueryVisibility(OcclusionVisibility* v, const CullSettings& c, const OcclusionData* d, const uint32_t* p,
                         int32_t j, int32_t n) override
    {
        return m_Real.QueryVisibility(v, c, d, p, j, n);
    }
    bool PrepareShadowCulling(OcclusionShadowWorkspace* w, OcclusionVisibility* c, const OcclusionData* d,
                              const float towards[3], const AABB* boxes, int32_t count) override
    {
        {
            // The lock covers only the recording and is released before the call is passed on, so
            // preparations on different workers can still run at the same time.
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Direction and boxes are copied, because the pointers belong to the caller and are
            // read again only after the jobs have ended. A count of zero or less is kept as an
            // empty list, which is how the test tells the lamp from the sun.
            m_Taken.push_back(Preparation{Vector3f(towards[0], towards[1], towards[2]),
                                          std::vector<AABB>(boxes, boxes + std::max(count, 0))});
        }
        return m_Real.PrepareShadowCulling(w, c, d, towards, boxes, count);
    }
    void OcclusionCullBounds(const AABB* b, const OcclusionBuffer* o, int32_t* i, int32_t& n) override
    {
        m_Real.OcclusionCullBounds(b, o, i, n);
    }

private:
    IUmbra& m_Real;
    std::mutex m_Mutex;
    std::vector<Preparation> m_Taken;
};

// Drops the casters (and visible nodes) on layer 3.
int DropLayerThree(const RendererNodeList& list, int* visible, int count, void*)
{
    // Compacts the index list in place. kept never passes i, so no index is overwritten before it
    // is read: indices 4, 5, 6 with node 5 on layer 3 become 4, 6 and the result is 2.
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (list.nodes[visible[i]].layer != 3)
            visible[kept++] = visible[i];
    return kept;
}

// With occlusion a directional light's caster culling is prepared with its
// cascades' boxes in the light's frame (over the shadow range, not the whole
// view); a local light's with none. The culling's own callback filters the
// sun's final caster lists.
TEST_F(CullingJobTest, OccludedCasterCullingGetsTheCascadeBoxesAndTheCallbackFiltersTheSunsList)
{
    ScopedObject<QualitySettings> quality;
    SetManagerInContext(kQualitySettings, quality.object);
    quality->GetLevels().assign(1, QualitySettings::GetDefaultLevel(5));
    quality->SetCurrentIndex(0);
    // A reference into the vector, valid because the levels are not resized after this.
    QualitySettings::QualityLevel& level = quality->GetLevels()[0];
    level.shadows = 2;
    level.shadowCascades = 2;
    level.shadowCascade2Split = 0.25f;
    // Well short of the far plane at 100 set below, so cascade boxes stretched over the whole view
    // would be caught by the points at distance 99.
    level.shadowDistance = 40.0f;
    GetGraphicsCaps().hasScreenSpaceShadows = true;

    Camera& camera = MakeCamera("eye");
    camera.SetFarClipPlane(100.0f);
    OcclusionScene occlusion;
    for (int i = 0; i < 40; ++i)
    {
        // Objects alternate between layer 0 and layer 3 from z 5 to 24.5, so both layers offer
        // casters to the two lights.
        TestRenderer& renderer =
            MakeRenderer("static", Vector3f(0.0f, 0.0f, 5.0f + 0.5f * static_cast<float>(i)), kSmallBox, i % 2 ? 3 : 0);
        occlusion.AddObject(&renderer, AABB());
    }
    ASSERT_TRUE(occlusion.Install());
    // Fetched after the scene is installed, so that the recorder wraps the module the culling
    // would otherwise use.
    IUmbra* real = GetIUmbra();
    ASSERT_NE(nullptr, real);
    PreparationRecorder recorder(*real);
    SetIUmbra(&recorder);
    Light& sun = MakeLight("sun", kLightDirectional);
    // The tilt of 50 degrees sets the light's axes apart from the world's, so boxes given in world
    // axes would not pass for boxes in the light's frame.
    sun.GetGameObject().GetComponentTransform().SetLocalRotation(
        AxisAngleToQuaternion(Vector3f(1, 0, 0), 50.0f * 3.14159265f / 180.0f));
    sun.RecomputeDerivedData();
    sun.SetShadowType(1);
    MakeLight("lamp", kLightPoint, Vector3f(0, 0, 10), 6.0f).SetShadowType(1);

    CullRequest request;
    request.camera = &camera;
    request.flags = kCullLightsAndShadows | kCullUseOcclusion;
    request.callback = &DropLayerThree;
    CameraCullOutput output;
    camera.CullWithSettings(request, output);
    // Preparations run on the workers and record through a local object, so the jobs must end
    // before the real module is put back and before the recorder is read.
    output.SyncJobs();
    SetIUmbra(real);
    // The settings object is a local too, so the context must let go of it before the test
    // returns.
    SetManagerInContext(kQualitySettings, nullptr);

    ASSERT_TRUE(output.useOcclusion);
    ASSERT_EQ(2u, output.shadowedLights.size());
    const std::vector<PreparationRecorder::Preparation> taken = recorder.Taken();
    ASSERT_EQ(2u, taken.size());
    const Matrix4x4f& world = sun.GetWorldMatrix();
    const Vector3f axes[3] = {NormalizeSafe(world.GetAxisX()), NormalizeSafe(world.GetAxisY()),
                              NormalizeSafe(world.GetAxisZ())};
    const PreparationRecorder::Preparation* sunPrepared = nullptr;
    // The workers may prepare the two lights in either order, so they are told apart by whether
    // boxes were passed, not by position.
    for (const PreparationRecorder::Preparation& p : taken)
        if (p.boxes.empty())
            EXPECT_NEAR(10.0f, p.towards.z, 1e-4f) << "the lamp: its position, no boxes";
        else
            sunPrepared = &p;
    ASSERT_NE(nullptr, sunPrepared);
    // For the sun the vector is a direction opposite to its z axis, whereas for the lamp it was a
    // position.
    EXPECT_NEAR(-1.0f, Dot(sunPrepared->towards, axes[2]), 1e-4f) << "against the sun's direction";
    ASSERT_EQ(2u, sunPrepared->boxes.size());
    // Along the view, in the light's frame: the first box holds the view's
    // points up to the split, the second those from the split to the shadow
    // distance; a point at the far plane lies in neither.
    const ShadowCullData& cull = output.shadowCullData;
    // The split fraction applies to the stretch from the near plane to the shadow distance, not to
    // the distance from the camera. A near plane at 0.3, for example, gives 0.3 + 0.25 * 39.7 =
    // 10.225.
    const float split = cull.nearClip + 0.25f * (40.0f - cull.nearClip);
    // Projecting the world point on the light's three unit axes gives its coordinates in the
    // light's frame, which can then be compared with the box directly. The margin of 0.001 absorbs
    // rounding at the faces.
    auto inBox = [&axes](const AABB& box, const Vector3f& p) {
        for (int a = 0; a < 3; ++a)
        {
            const float along = Dot(p, axes[a]);
            if (along < box.GetMin()[a] - 1e-3f || along > box.GetMax()[a] + 1e-3f)
                return false;
        }
        return true;
    };
    const Vector3f forward = cull.viewDirection;
    // Half the split distance lies inside the first cascade, 39 just inside the shadow distance of
    // 40 and so in the second only, and 99 just before the far plane.
    EXPECT_TRUE(inBox(sunPrepared->boxes[0], cull.cameraPosition + forward * (0.5f * split)));
    EXPECT_FALSE(inBox(sunPrepared->boxes[0], cull.cameraPosition + forward * 39.0f));
    EXPECT_TRUE(inBox(sunPrepared->boxes[1], cull.cameraPosition + forward * 39.0f));
    EXPECT_FALSE(inBox(sunPrepared->boxes[0], cull.cameraPosition + forward * 99.0f));
    EXPECT_FALSE(inBox(sunPrepared->boxes[1], cull.cameraPosition + forward * 99.0f));

    // The sun's casters lose layer 3; the lamp's keep it.
    const RendererNodeList& statics = output.sceneCullSettings.lists[kCullListStatic];
    auto layers = [&statics](const ShadowedLight& light) {
        std::multiset<int> found;
        // Casters are stored as indices into the scene's static node list, so the layer has to be
        // looked up there.
        for (int i = 0; i < light.casterCounts[kCullListStatic]; ++i)
            found.insert(statics.nodes[light.casters[kCullListStatic][static_cast<size_t>(i)]].layer);
        return found;
    };
    // The order of the shadowed lights is not assumed: the first record's index into the active
    // lights shows whether it is the sun, and the other record is then the lamp.
    const ActiveLight& first = output.activeLights.lights[output.shadowedLights[0]->activeLightIndex];
    const ShadowedLight& sunRecord = *output.shadowedLights[first.light == &sun ? 0 : 1];
    const ShadowedLight& lampRecord = *output.shadowedLights[first.light == &sun ? 1 : 0];
    // Shows that the sun still has casters; without it an empty list would satisfy the next check.
    EXPECT_GT(layers(sunRecord).count(0), 0u);
    EXPECT_EQ(0u, layers(sunRecord).count(3));
    EXPECT_GT(layers(lampRecord).count(3), 0u);
}
}
