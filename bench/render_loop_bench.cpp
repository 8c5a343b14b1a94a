/*
 * Times DoRenderLoop and the pass-list build against two baselines, all in one process. Bench()
 * builds a static scene on first use: a camera, 5,000 renderers and a cull output filled by hand,
 * so no culling pass runs. The render benchmark passes that output to DoRenderLoop, while the
 * pass-list benchmark first fills the loop's queues from it and then rebuilds the list from the
 * opaque queue. The key-sort baseline reads the same entries for its distances, and the spinning
 * baseline needs no scene. The target lines at the end pair the results by benchmark name, so
 * renaming a function means changing its string there too.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/ForwardRenderLoop.h"
#include "Runtime/Camera/RenderLoop.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/RecordingGfxDevice.h"

// The forward path's render loop over 5,000 visible renderers sharing one
// material on the recording device (nothing logged), against 1 us per node;
// and building plus sorting the loop's pass list against a plain std::sort of
// the same number of 8-byte entries on a precomputed 64-bit key.
namespace
{
const int kNodeCount = 5000;

// Draws nothing: what is measured is the loop around the draws.
class BenchRenderer : public BaseRenderer
{
public:
    BenchRenderer() : BaseRenderer(kRendererMesh) {}
    // Render adds one and RenderMultiple adds its count, so the total comes out the same whether
    // the loop draws nodes singly or in batches.
    void Render(int, const ChannelAssignments&) override { ++draws; }
    bool CanRenderMultiple() const override { return true; }
    void RenderMultiple(const BatchedDraw*, int count, const ChannelAssignments&, bool) override { draws += count; }
    int GetLayer() const override { return 0; }
    int GetMaterialCount() const override { return 1; }
    PPtr<Orvex::Material> GetMaterialID(int) const override { return material; }
    // Left empty because the scene writes world matrices and bounds straight into the visible
    // entries.
    void UpdateTransformAndBounds() override {}
    PPtr<Orvex::Material> material;
    int draws = 0;
};

struct RenderLoopBench
{
    // SetGfxDevice is handed the address of this member, so the scene has to outlive any use of
    // the device. Bench() ensures that by holding the scene in a static.
    orvex::test::RecordingGfxDevice device;
    Camera* camera = nullptr;
    std::vector<BenchRenderer*> renderers;
    CameraCullOutput output;

    RenderLoopBench()
    {
        // The engine is started before the first Object::Produce, and both managers are in the
        // context before the camera is made.
        orvex::bench::StartObjectModelEngine();
        SetManagerInContext(kTimeManager, Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kDelayedCallManager,
                            Object::Produce(DelayedCallManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        CreateCameraRegistry();
        device.SetLogging(false);
        SetGfxDevice(&device);
        // The script holds one subshader with a single ForwardBase pass, which keeps the work per
        // node small and equal across all nodes.
        Shader* shader = static_cast<Shader*>(Object::Produce(Shader::kClassID, 0, kMemBaseObject, kCreateDefault));
        shader->SetScript("Shader \"Bench/Base\" { SubShader { Pass { Tags { \"LightMode\" = \"ForwardBase\" }"
                          " Color (1, 1, 1, 1) } } }");
        Orvex::Material* material = Orvex::Material::CreateMaterial(shader, 0);

        GameObject& gameObject = *CreateGameObjectWithComponents("camera", "Transform", nullptr);
        camera = static_cast<Camera*>(AddComponent(gameObject, Camera::kClassID));
        // A fixed seed makes the positions, and with them the sorting work, repeat from run to run
        // of the same build.
        std::mt19937 random(11);
        std::uniform_real_distribution<float> spread(-40.0f, 40.0f);
        std::uniform_real_distribution<float> depth(1.0f, 200.0f);
        // Sized once up front; the loop below then fills the entries in place by index.
        output.visibleEntries.resize_initialized(kNodeCount);
        for (int i = 0; i < kNodeCount; ++i)
        {
            BenchRenderer* renderer = new BenchRenderer();
            renderer->material = material;
            renderers.push_back(renderer);
            VisibleRendererEntry& entry = output.visibleEntries[static_cast<size_t>(i)];
            entry.renderer = renderer;
            const Vector3f position(spread(random), spread(random), depth(random));
            entry.transformInfo.worldMatrix.SetTranslate(position);
            entry.transformInfo.worldAABB = AABB(position, Vector3f(0.5f, 0.5f, 0.5f));
        }
        // Set by hand, since the entries above stand in for the result of a culling pass.
        output.culled = true;
    }
};

// The shader and material classes replace their placeholders before the
// engine's classes register.
const bool g_ShaderClassesRegistered = (RegisterScriptingClasses(), RegisterShaderClasses(), true);

// Built on the first call and shared by the benchmarks that use it. They call it ahead of their
// timed loops, so setup cost stays out of the results, but whatever one benchmark changes in the
// scene is seen by the next.
RenderLoopBench& Bench()
{
    static RenderLoopBench bench;
    return bench;
}

void BM_DoRenderLoopForward5000(benchmark::State& state)
{
    RenderLoopBench& bench = Bench();
    RenderLoop& loop = bench.camera->GetRenderLoop();
    // The renderers are shared and a benchmark function can be entered several times, so counts
    // left from an earlier entry would inflate the average below.
    for (BenchRenderer* renderer : bench.renderers)
        renderer->draws = 0;
    for (auto _ : state)
        DoRenderLoop(loop, 1, bench.output, nullptr);
    // Read after the last render, so this reports the nodes which that render left in the queue.
    state.counters["nodes"] = static_cast<double>(loop.GetOpaqueQueue().size());
    double draws = 0;
    for (const BenchRenderer* renderer : bench.renderers)
        draws += renderer->draws;
    // With each of the 5,000 renderers drawn once per loop this shows 5000; a lower figure means
    // that nodes were dropped.
    state.counters["draws per loop"] = draws / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DoRenderLoopForward5000)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

// 1 us per node.
void BM_FiveThousandMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
    {
        // 5,000 nodes at 1 us each give a deadline 5 ms ahead. The loop spins up to it because a
        // sleep may return late and loosen the limit.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kNodeCount);
        while (std::chrono::steady_clock::now() < until)
        {
        }
    }
}
BENCHMARK(BM_FiveThousandMicroseconds)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_BuildAndSortForwardPassList(benchmark::State& state)
{
    RenderLoopBench& bench = Bench();
    RenderLoop& loop = bench.camera->GetRenderLoop();
    // The queue as a render fills it, kept; the pass list is built from it
    // and sorted each time.
    loop.PrepareCamera();
    loop.FillQueues(bench.output);
    ForwardPassList list;
    for (auto _ : state)
    {
        RenderNodeQueue& queue = loop.GetOpaqueQueue();
        // The queue is reused, so the subshader choice is reset to make each build start from
        // undecided nodes. The reset is part of the measured time.
        for (RenderNode& node : queue)
            node.SetSubShaderIndex(RenderNode::kSubShaderNotChosen);
        BuildForwardPassList(loop, queue, true, bench.output.activeLights, list);
        benchmark::DoNotOptimize(list.passes.data());
    }
    state.counters["passes"] = static_cast<double>(list.passes.size());
}
BENCHMARK(BM_BuildAndSortForwardPassList)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

// The same entries sorted by a 64-bit key computed beforehand.
void BM_SortPrecomputedKeys(benchmark::State& state)
{
    RenderLoopBench& bench = Bench();
    struct Keyed
    {
        uint64_t key;
        ForwardPassEntry entry;
    };
    std::vector<Keyed> source(kNodeCount);
    for (int i = 0; i < kNodeCount; ++i)
    {
        // The negated depth orders entries by its bits. For negative floats a larger magnitude has
        // larger unsigned bits: depth 1 gives 0xBF800000 and depth 200 gives 0xC3480000, so nearer
        // entries sort first.
        const float distance = -bench.output.visibleEntries[static_cast<size_t>(i)].transformInfo.worldAABB.GetCenter().z;
        uint32_t bits;
        std::memcpy(&bits, &distance, sizeof(bits));
        // The top bits are equal in all keys and the middle byte repeats the top byte of the
        // distance, so the low 32 bits decide the order. Depth 1 yields 0x07D000BFBF800000.
        source[static_cast<size_t>(i)] = Keyed{(uint64_t(2000) << 48) | (uint64_t(bits >> 24) << 32) | bits,
                                               ForwardPassEntry{static_cast<uint32_t>(i), 0}};
    }
    std::vector<Keyed> sorted;
    for (auto _ : state)
    {
        // Copied afresh because sorting an already sorted vector would be different work. The copy
        // counts towards the baseline's time.
        sorted = source;
        std::sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
        benchmark::DoNotOptimize(sorted.data());
    }
}
BENCHMARK(BM_SortPrecomputedKeys)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);
}

// The baseline spins for 5 ms, so a ratio of 1.0 caps a whole render loop at 5 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_DoRenderLoopForward5000", "BM_FiveThousandMicroseconds", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_BuildAndSortForwardPassList", "BM_SortPrecomputedKeys", 3.0);
