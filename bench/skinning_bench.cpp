// The per-frame CPU skinning pass over 100 visible renderers of a 2,000
// vertex mesh with 4 bones a vertex, on a device whose buffer writes hand
// back host memory: with the job system's 2 workers against the same pass
// with every job run inline on the calling thread (no job queue).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Platform/SystemInfo.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
constexpr int kRenderers = 100;
constexpr int kVertices = 2000;
// Serves as bone count, bind pose count and skin quality alike. The influence initializer below
// spells out four weights and four indices, so a change here must change that initializer too.
constexpr int kBones = 4;

// The comma operator drops the call's result and yields true, so registration runs during static
// initialization, before the constructor asks for a Mesh by class ID.
const bool g_MeshClassesRegistered = (RegisterMeshClasses(), true);

struct SkinningBench
{
    // The engine gets a plain pointer to this member, so the fixture has to outlive every frame.
    // Bench() holds it in a static for that.
    orvex::test::RecordingGfxDevice device;
    std::vector<SkinnedMeshRenderer*> renderers;

    SkinningBench()
    {
        orvex::bench::StartObjectModelEngine();
        SetManagerInContext(kTimeManager, Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kDelayedCallManager,
                            Object::Produce(DelayedCallManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        // The two workers the target is set for.
        SetProcessorCountOverride(3);
        // Must follow the processor count override, which is there to give the queue its two
        // workers.
        CreateJobQueue();
        device.SetLogging(false);
        SetGfxDevice(&device);

        Mesh& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        std::vector<Vector3f> positions, normals;
        std::vector<int32_t> triangles;
        // Vertices climb a helix of radius 1, with radial unit normals. From v = 2 on, each vertex
        // closes a triangle with the two before it: v = 2 adds 0, 1, 2 and v = 3 adds 1, 2, 3, for
        // 1,998 triangles in all.
        for (int v = 0; v < kVertices; ++v)
        {
            const float a = 0.01f * float(v);
            positions.push_back(Vector3f(std::cos(a), 0.001f * float(v), std::sin(a)));
            normals.push_back(Vector3f(std::cos(a), 0.0f, std::sin(a)));
            if (v >= 2)
                for (int32_t i : {v - 2, v - 1, v})
                    triangles.push_back(i);
        }
        mesh.SetVertices(positions.data(), kVertices);
        mesh.SetNormals(normals.data(), kVertices);
        mesh.SetSubMeshCount(1, false);
        mesh.SetTriangles(triangles.data(), uint32_t(triangles.size()), 0, kPrimitiveTriangles);
        SharedMeshData& shared = mesh.GetWritableSharedMeshData();
        shared.bindPoses.assign(kBones, Matrix4x4f::identity);
        mesh.m_BoneNameHashes.resize_initialized(kBones, 0u);
        shared.skin.resize_initialized(kVertices, BoneInfluence{});
        // The weights sum to 1 and the four indices are distinct, so no influence is zero or
        // repeated. Vertex 5 uses bones 1, 2, 3 and 0.
        for (int v = 0; v < kVertices; ++v)
            shared.skin[size_t(v)] =
                BoneInfluence{{0.4f, 0.3f, 0.2f, 0.1f}, {v % kBones, (v + 1) % kBones, (v + 2) % kBones, (v + 3) % kBones}};
        // The skin was written straight into the shared data, so anything cached from it earlier
        // has to be dropped before a renderer uses the mesh.
        mesh.ClearSkinCache();

        for (int r = 0; r < kRenderers; ++r)
        {
            GameObject& go = *CreateGameObjectWithComponents("skinned", "Transform", nullptr);
            auto* renderer = static_cast<SkinnedMeshRenderer*>(AddComponent(go, SkinnedMeshRenderer::kClassID));
            for (int b = 0; b < kBones; ++b)
            {
                GameObject& bone = *CreateGameObjectWithComponents("bone", "Transform", nullptr);
                bone.GetTransformComponent()->SetParent(go.GetTransformComponent(), Transform::kNoOptions);
                // The pose depends on both b and r, so renderers differ: bone 2 of renderer 10
                // sits at (0.2, 2.0, 0) and is turned 0.6 radians about Y.
                bone.GetTransformComponent()->SetPosition(Vector3f(0.1f * b, 0.2f * r, 0.0f));
                bone.GetTransformComponent()->SetRotation(
                    AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.05f * float(b + r)));
                renderer->GetBones().push_back(PPtr<Transform>(bone.GetTransformComponent()));
            }
            renderer->SetQuality(kBones);
            renderer->SetSharedMesh(PPtr<Mesh>(&mesh));
            renderer->OnAfterLoad(0);
            renderer->RendererBecameVisible();
            renderers.push_back(renderer);
        }
    }

    // One frame: the pass, then every output awaited as the draws do.
    void Frame()
    {
        UpdateAllSkinnedMeshes();
        // Waiting here keeps the whole cost of the jobs inside the timed frame, and no skinning is
        // left pending when the next frame starts.
        for (SkinnedMeshRenderer* renderer : renderers)
            renderer->FinishPendingSkin();
    }
};

SkinningBench& Bench()
{
    // Built on the first call, which both benchmarks make ahead of their timed loop, so set-up is
    // not measured.
    static SkinningBench bench;
    return bench;
}

void BM_SkinPassTwoWorkers(benchmark::State& state)
{
    SkinningBench& bench = Bench();
    for (auto _ : state)
        bench.Frame();
    state.counters["workers"] = GetJobQueueThreadCount();
}
BENCHMARK(BM_SkinPassTwoWorkers)->Apply(orvex::bench::Measure<500, 3>);

void BM_SkinPassInline(benchmark::State& state)
{
    SkinningBench& bench = Bench();
    // Without a queue every job runs where it is scheduled.
    DestroyJobQueue();
    for (auto _ : state)
        bench.Frame();
    // Puts the queue back for whatever runs next: the benchmark library may call this function
    // again, and the two-worker benchmark relies on a queue being there.
    CreateJobQueue();
}
BENCHMARK(BM_SkinPassInline)->Apply(orvex::bench::Measure<500, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_SkinPassTwoWorkers", "BM_SkinPassInline", 0.65);
}
