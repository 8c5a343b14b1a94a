// Animated hierarchies and clips: collecting the path hashes of a
// 1,000-transform hierarchy against hashing the same "/"-joined paths whole
// in one loop; a cached clip time range and firing 10 of 1,000 events
// against budgets (20 ns a range, 2 microseconds a firing).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/TransformPaths.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/AnimationEngine.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
constexpr int kTransforms = 1000;
// Calls per timed iteration, so that a few nanoseconds a call are measurable.
constexpr int kRangeCalls = 1000;
constexpr int kFiringCalls = 100;

void StartEngine()
{
    orvex::bench::StartAnimationEngine();
}

// A hierarchy of 1,000 transforms: ten levels of nodes with three children
// each (names a few characters long, as bones are), and every path as text.
struct Hierarchy
{
    Transform* root = nullptr;
    std::vector<std::string> paths;
    Hierarchy()
    {
        StartEngine();
        root = &CreateGameObjectWithComponents("root", "Transform", nullptr)->GetComponentTransform();
        std::vector<std::pair<Transform*, std::string>> open{{root, ""}};
        paths.push_back("");
        for (size_t next = 0; paths.size() < kTransforms; ++next)
            for (int c = 0; c < 3 && paths.size() < kTransforms; ++c)
            {
                const std::string name = "Bone" + std::to_string(paths.size());
                GameObject* go = CreateGameObjectWithComponents(name.c_str(), "Transform", nullptr);
                go->GetComponentTransform().SetParent(open[next].first, Transform::kNoOptions);
                const std::string path = open[next].second.empty() ? name : open[next].second + "/" + name;
                open.emplace_back(&go->GetComponentTransform(), path);
                paths.push_back(path);
            }
    }
};

Hierarchy& TheHierarchy()
{
    static Hierarchy* hierarchy = new Hierarchy();
    return *hierarchy;
}

void BM_CollectTransformPaths(benchmark::State& state)
{
    Hierarchy& hierarchy = TheHierarchy();
    dynamic_array<TransformPathRecord> records(kMemTempAlloc);
    for (auto _ : state)
    {
        records.clear_keep_capacity();
        CollectTransformPaths(*hierarchy.root, 0xFFFFFFFFu, records, nullptr, true);
        benchmark::DoNotOptimize(records.data());
    }
    // Pre-order differs from the order the hierarchy was made in: compare
    // the hashes as a sum.
    uint64_t collected = 0, expected = 0;
    for (const TransformPathRecord& record : records)
        collected += record.pathHash;
    for (const std::string& path : hierarchy.paths)
        expected += crc32(0, reinterpret_cast<const Bytef*>(path.data()), static_cast<uInt>(path.size()));
    if (records.size() != kTransforms || collected != expected)
        state.SkipWithError("the paths were not collected");
}
BENCHMARK(BM_CollectTransformPaths)->Apply(orvex::bench::Measure<300, 3>);

// The same checksums over the whole paths, one after the other.
void BM_HashJoinedPaths(benchmark::State& state)
{
    Hierarchy& hierarchy = TheHierarchy();
    dynamic_array<uint32_t> hashes(kMemTempAlloc);
    for (auto _ : state)
    {
        hashes.clear_keep_capacity();
        for (const std::string& path : hierarchy.paths)
            hashes.push_back(
                static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(path.data()), static_cast<uInt>(path.size()))));
        benchmark::DoNotOptimize(hashes.data());
    }
}
BENCHMARK(BM_HashJoinedPaths)->Apply(orvex::bench::Measure<300, 3>);

AnimationClip& NewClip()
{
    StartEngine();
    return *static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
}

void BM_CachedTimeRange(benchmark::State& state)
{
    AnimationClip& clip = NewClip();
    Vector3Curve curve;
    curve.curve.AddKey(KeyframeTpl<Vector3f>(0.25f, Vector3f::zero));
    curve.curve.AddKey(KeyframeTpl<Vector3f>(1.5f, Vector3f::zero));
    clip.m_PositionCurves.push_back(curve);
    clip.OnAfterLoad(0);
    float sum = 0.0f;
    for (auto _ : state)
        for (int i = 0; i < kRangeCalls; ++i)
        {
            AnimationClip* hidden = &clip;
            orvex::bench::HideValue(hidden);
            sum += hidden->GetTimeRange().second;
        }
    if (clip.GetTimeRange() != std::make_pair(0.25f, 1.5f))
        state.SkipWithError("the range is wrong");
    orvex::bench::KeepValue(sum);
    DestroySingleObject(&clip);
}
BENCHMARK(BM_CachedTimeRange)->Apply(orvex::bench::Measure<300, 3>);

int g_Fired = 0;
void CountEvent(const AnimationEvent&, Component&)
{
    ++g_Fired;
}

void BM_FireTenOfAThousandEvents(benchmark::State& state)
{
    AnimationClip& clip = NewClip();
    for (int i = 0; i < 1000; ++i)
    {
        AnimationEvent event;
        event.time = 0.001f * static_cast<float>(i);
        event.functionName = "OnStep";
        clip.m_Events.push_back(event);
    }
    GameObject* owner = CreateGameObjectWithComponents("owner", "Transform", nullptr);
    Component& component = owner->GetComponentTransform();
    SetAnimationEventObserver(&CountEvent);
    g_Fired = 0;
    // Events 500 to 509: (0.4995, 0.5095].
    for (auto _ : state)
        for (int i = 0; i < kFiringCalls; ++i)
            clip.FireEventsBetween(component, nullptr, nullptr, false, false, 0.4995f, 0.5095f);
    SetAnimationEventObserver(nullptr);
    if (g_Fired != static_cast<int>(state.iterations()) * kFiringCalls * 10)
        state.SkipWithError("not ten events a firing");
    DestroySingleObject(&clip);
}
BENCHMARK(BM_FireTenOfAThousandEvents)->Apply(orvex::bench::Measure<300, 3>);

void Budget(benchmark::State& state)
{
    const auto length = std::chrono::nanoseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
// 20 ns a range and 2 microseconds a firing, times the calls of an iteration.
BENCHMARK(Budget)->Arg(20 * kRangeCalls)->Arg(2000 * kFiringCalls)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_CollectTransformPaths", "BM_HashJoinedPaths", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_CachedTimeRange", "Budget/20000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_FireTenOfAThousandEvents", "Budget/200000", 1.0);
