// LOD selection for one camera: 10,000 groups of three levels with distance
// cross-fades in a 40 x 40 area around the camera (a fifth of them within
// their last level's distance, so every level and band occurs), recomputed
// every call (each call a frame later); the baseline is a
// plain loop over the same groups that computes one squared distance and
// compares it with one threshold per group.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/LODGroup.h"
#include "Runtime/Camera/LODGroupManager.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
constexpr int kGroups = 10000;

struct LODBench
{
    LODGroup* group = nullptr;
    LODGroupManager* manager = nullptr;
    std::vector<Vector3f> points;
    std::vector<float> thresholds;
    std::vector<uint8_t> masks;
    CullSettings settings;
    double now = 1.0;

    LODBench()
    {
        orvex::bench::StartObjectModelEngine(false);
        group = static_cast<LODGroup*>(Object::Produce(LODGroup::kClassID, 0, kMemBaseObject, kCreateDefault));
        group->SetFadeMode(kLODFadeCrossFade);
        for (float height : {0.6f, 0.3f, 0.1f})
        {
            LOD& lod = group->GetLODs().push_back();
            lod.screenRelativeHeight = height;
            lod.fadeTransitionWidth = 0.3f;
        }
        manager = new LODGroupManager(kMemRenderer);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> spread(-20.0f, 20.0f);
        for (int i = 0; i < kGroups; ++i)
        {
            const Vector3f point(spread(random), spread(random) * 0.1f, spread(random));
            manager->AddLODGroup(*group, point, 1.0f);
            points.push_back(point);
            thresholds.push_back(100.0f);
        }
        masks.resize(kGroups);
        settings.fieldOfView = 60.0f;
    }
};

LODBench& Bench()
{
    static LODBench bench;
    return bench;
}

void BM_CalculateLODMasks(benchmark::State& state)
{
    LODBench& bench = Bench();
    const Camera* camera = reinterpret_cast<const Camera*>(&bench);
    for (auto _ : state)
    {
        bench.now += 0.02;
        const LODDataArray data = bench.manager->CalculateLODMasks(bench.settings, camera, 0.02f, bench.now);
        benchmark::DoNotOptimize(data.activeMasks);
        benchmark::ClobberMemory();
    }
    // Calls per second: at least 2,000 keeps one call under 0.5 ms.
    state.SetBytesProcessed(state.iterations());
}
BENCHMARK(BM_CalculateLODMasks)->Apply(orvex::bench::Measure<500, 3>);

void BM_PlainDistanceLoop(benchmark::State& state)
{
    LODBench& bench = Bench();
    for (auto _ : state)
    {
        const Vector3f position = bench.settings.position;
        for (size_t i = 0; i < bench.points.size(); ++i)
        {
            const Vector3f d = bench.points[i] - position;
            const float distanceSq = d.x * d.x + d.y * d.y + d.z * d.z;
            bench.masks[i] = distanceSq < bench.thresholds[i] ? 1 : 2;
        }
        benchmark::DoNotOptimize(bench.masks.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainDistanceLoop)->Apply(orvex::bench::Measure<500, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_CalculateLODMasks", "BM_PlainDistanceLoop", 2.0);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_CalculateLODMasks", 2000);
