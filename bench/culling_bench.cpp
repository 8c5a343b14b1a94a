/*
 * Measures visibility culling at two levels over the same random boxes. The lower level runs the
 * scene culling jobs on bare arrays and compares them with a plain loop; the upper one rebuilds
 * the boxes as real renderers, adds lights and a camera, and times a full camera cull against one
 * millisecond. The scene and the camera are built on first use and shared by later calls, so setup
 * stays out of the timed loops. Results written by jobs are read only after their fence has been
 * synced.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "Platform/SystemInfo.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Lighting/SceneCullingJobs.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/CullingEngine.h"
#include "bench/support/ObjectModelEngine.h"

// Node culling of 10,000 dynamic renderers (random boxes on 32 layers, about
// 30% in view) by the scene culling jobs, against a plain single-thread loop
// doing the layer test and the scalar box-against-planes test over the same
// arrays.
namespace
{
struct CullingBenchEngine
{
    CullingBenchEngine() { orvex::bench::StartCullingEngine(); }
    // Runs at program exit, when the static engine is destroyed. The benchmarks sync their fences
    // within each iteration.
    ~CullingBenchEngine()
    {
        DestroyJobQueue();
    }
};

// Stands in for a renderer: the node tests only check that there is one.
struct NodeOwner
{
} g_Owner;

// The settings and lists hold raw pointers into the vectors, which are sized in the initialiser
// list and must not be resized; a copy would still point at the arrays of the original.
struct CullingScene
{
    std::vector<RendererNode> nodes;
    std::vector<AABB> bounds;
    std::vector<int> visible;
    SceneCullSettings settings;
    VisibleIndexList lists[kCullListCount];

    explicit CullingScene(int count) : nodes(static_cast<size_t>(count)), bounds(static_cast<size_t>(count)), visible(static_cast<size_t>(count))
    {
        // The fixed seed gives repeated runs of the same build the same boxes.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> position(-100.0f, 100.0f);
        std::uniform_real_distribution<float> size(0.2f, 2.0f);
        for (int i = 0; i < count; ++i)
        {
            nodes[i].renderer = reinterpret_cast<BaseRenderer*>(&g_Owner);
            nodes[i].layer = static_cast<int>(random() % 32);
            // Centres lie within 100 of the axis in x and y and from 0 to 200 in z, in front of a
            // viewer at the origin.
            bounds[i] = AABB(Vector3f(position(random), position(random), position(random) + 100.0f),
                             Vector3f(size(random), size(random), size(random)));
        }
        // A frustum along +z that keeps about a third of the boxes.
        Matrix4x4f projection;
        projection.SetPerspective(50.0f, 1.0f, 0.3f, 250.0f);
        Matrix4x4f view;
        // The projection looks down -z, so flipping z turns the view towards the boxes at +z.
        view.SetScale(Vector3f(1, 1, -1));
        const Matrix4x4f m = projection * view;
        const Vector4f r0 = m.GetRow(0), r1 = m.GetRow(1), r2 = m.GetRow(2), r3 = m.GetRow(3);
        // A point is inside when -w <= x <= w, and likewise for y and z, so each sum or difference
        // of rows gives a plane that is positive inside. At z 100, w is 100 and a point at x 60
        // has a clip x of about 129: r3 - r0 gives -29, so it is outside.
        const Vector4f rows[6] = {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2};
        Plane planes[6];
        for (int p = 0; p < 6; ++p)
        {
            planes[p] = Plane(rows[p].x, rows[p].y, rows[p].z, rows[p].w);
            planes[p].NormalizeRobust();
        }
        PrepareCullingPlanes(settings, planes, 6);
        // Every layer bit is set, so the layer test is carried out for each node but rejects none.
        settings.cullingMask = 0xFFFFFFFFu;
        settings.layerCullMode = kLayerCullNone;
        settings.lists[kCullListDynamic] = RendererNodeList{bounds.data(), nodes.data(), count};
        // Room for every node, so the list is large enough even if all the boxes are visible.
        lists[kCullListDynamic] = VisibleIndexList{visible.data(), 0, count};
    }
};

CullingBenchEngine& Engine()
{
    static CullingBenchEngine engine;
    return engine;
}

CullingScene& Scene()
{
    // Called first so that the job queue exists before the scene. Statics are destroyed in reverse
    // order, so the scene also goes before the queue.
    Engine();
    static CullingScene scene(10000);
    return scene;
}

void BM_CullingJobs(benchmark::State& state)
{
    CullingScene& scene = Scene();
    for (auto _ : state)
    {
        JobFence occlusion, group;
        ScheduleSceneCullingJobs(occlusion, group, scene.settings, scene.lists);
        // The jobs write the visible list, so its count means nothing until the group has
        // finished.
        SyncFence(group);
        benchmark::DoNotOptimize(scene.lists[kCullListDynamic].count);
    }
    state.counters["visible"] = scene.lists[kCullListDynamic].count;
    // Reported because the gain over the plain loop depends on how many threads the machine
    // provides.
    state.counters["workers"] = GetJobQueueThreadCount();
}
BENCHMARK(BM_CullingJobs)->Apply(orvex::bench::Measure<500, 3>);

void BM_CullingPlainLoop(benchmark::State& state)
{
    CullingScene& scene = Scene();
    for (auto _ : state)
    {
        int visible = 0;
        const int count = static_cast<int>(scene.nodes.size());
        for (int i = 0; i < count; ++i)
        {
            const RendererNode& node = scene.nodes[i];
            // A node on layer 5 is tested against bit 5 of the mask. Layers run from 0 to 31, so
            // the shift stays within the 32 bits.
            if (((scene.settings.cullingMask >> node.layer) & 1u) != 0 &&
                IntersectAABBPlaneBounds(scene.bounds[i], scene.settings.planes, 6))
                scene.visible[visible++] = i;
        }
        benchmark::DoNotOptimize(visible);
    }
}
BENCHMARK(BM_CullingPlainLoop)->Apply(orvex::bench::Measure<500, 3>);
}

// The whole culling of a camera: 10,000 renderers of the same boxes in the
// renderer scene and 4 lights, visible entries and light lists included.
namespace
{
// Spins instead of sleeping, since a sleep can overrun and uses hardly any CPU time to measure.
void SpinFor(std::chrono::nanoseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until)
    {
    }
}

GameObject& MakeObject(const char* name, const Vector3f& position)
{
    GameObject& gameObject = *CreateGameObjectWithComponents(name, "Transform", nullptr);
    gameObject.GetComponentTransform().SetLocalPosition(position);
    return gameObject;
}

Camera& CullingCamera()
{
    // Kept between calls because the framework may call the benchmark several times; building
    // again would add another 10,000 renderers to the same scene.
    static Camera* camera = nullptr;
    if (camera != nullptr)
        return *camera;
    CullingScene& scene = Scene();
    for (size_t i = 0; i < scene.nodes.size(); ++i)
    {
        GameObject& gameObject = MakeObject("r", scene.bounds[i].m_Center);
        gameObject.SetLayer(static_cast<uint32_t>(scene.nodes[i].layer));
        Renderer& renderer = *static_cast<Renderer*>(AddComponent(gameObject, ClassNameToID("MeshRenderer")));
        // The object sits at the box's centre and the local box is centred on zero, so the world
        // box equals the one in the arrays.
        renderer.SetLocalAABB(AABB(Vector3f::zero, scene.bounds[i].m_Extent));
    }
    // Comes after all the renderers have their position, layer and bounds, so that this setup work
    // is not left for the first timed cull.
    UpdateAllRenderers();
    const int types[4] = {kLightDirectional, kLightPoint, kLightSpot, kLightPoint};
    for (int i = 0; i < 4; ++i)
    {
        // Places the lights at x -30, -10, 10 and 30, at a depth of 60 among the boxes.
        Light& light = *static_cast<Light*>(AddComponent(MakeObject("light", Vector3f(float(i) * 20.0f - 30.0f, 0, 60)), Light::kClassID));
        light.SetType(types[i]);
        light.SetRange(40.0f);
    }
    // A square window gives an aspect of 1, which together with the field of view of 50 and the
    // far plane of 250 matches the frustum built in CullingScene.
    GetCameraRegistry()->SetWindowRect(Rectf(0, 0, 640, 640));
    camera = static_cast<Camera*>(AddComponent(MakeObject("camera", Vector3f::zero), Camera::kClassID));
    camera->SetFieldOfView(50.0f);
    camera->SetFarClipPlane(250.0f);
    return *camera;
}

void BM_CullPlainWithLights(benchmark::State& state)
{
    Camera& camera = CullingCamera();
    size_t visible = 0, pairs = 0, lights = 0;
    for (auto _ : state)
    {
        CameraCullOutput output;
        camera.CullPlain(output);
        // The light pairs are filled by a job writing into output, so it must finish before they
        // are counted and before output is destroyed at the end of the iteration.
        SyncFence(output.perObjectLightFence);
        visible = output.visibleEntries.size();
        pairs = output.perObjectLightPairs.size();
        lights = output.activeLights.lights.size();
    }
    state.counters["visible"] = static_cast<double>(visible);
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["lights"] = static_cast<double>(lights);
}
BENCHMARK(BM_CullPlainWithLights)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_OneMillisecond(benchmark::State& state)
{
    for (auto _ : state)
        SpinFor(std::chrono::milliseconds(1));
}
BENCHMARK(BM_OneMillisecond)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);
}

// If the plain loop takes 100 microseconds, the jobs may take 70, scheduling and waiting included.
ORVEX_BENCH_TARGET_WITHIN("BM_CullingJobs", "BM_CullingPlainLoop", 0.7);
ORVEX_BENCH_TARGET_WITHIN("BM_CullPlainWithLights", "BM_OneMillisecond", 1.0);
