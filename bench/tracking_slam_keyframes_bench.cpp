// The SLAM map's keyframe commands against the plain work inside them, one
// core, the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapCommands/Backend/TrackingKeyframePruning.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

// Pruning a 100-keyframe map of the slow orbit (default settings: scored
// with sharpness, selected, nothing applied) within 1.3x of the patch
// searches (MatchPatchNcc) it makes, replayed alone.
namespace
{
using namespace VRIX;

struct PruningMap
{
    SLAMConfiguration configuration;
    SmartPtr<SLAMMapperBackend> backend;
    SLAMMap* map = nullptr;
    // The searches one pruning of the map makes, in its order.
    KitVector<PrunePatchSearch> searches;
    uint64_t kept = 0;
};

// Built once: the map is only read by a pruning that applies nothing.
const PruningMap& SharedPruningMap()
{
    static const std::unique_ptr<PruningMap> shared = [] {
        auto built = std::make_unique<PruningMap>();
        built->configuration.backend.synchronous = 1;
        built->backend = SmartPtr<SLAMMapperBackend>(new SLAMMapperBackend(nullptr, nullptr, &built->configuration));
        built->map = built->backend->mapStore().createMap();
        const int32_t keyframes = orvex::bench::IsSmokeRun() ? 12 : 100;
        const orvex::test::SlamScene room = orvex::test::SlamScene::Room(31);
        const orvex::test::SlamPath orbit =
            orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, keyframes);
        orvex::test::TrueKeyframeMapOptions options;
        options.maxViewDegrees = 10.0;
        orvex::test::FillTrueKeyframeMap(*built->map, room, orvex::test::SlamCamera(), orbit.poses, options);
        MapCommandPruneTrackingKeyframe logged;
        logged.map = built->map->handle();
        logged.searchLog = &built->searches;
        logged.execute(*built->backend);
        for (const PruneRecord& record : logged.records)
            built->kept += record.state == PruneRecord::kKept;
        return built;
    }();
    return *shared;
}

void BM_PruneTrackingKeyframes(benchmark::State& state)
{
    const PruningMap& shared = SharedPruningMap();
    uint64_t searches = 0;
    for (auto _ : state)
    {
        MapCommandPruneTrackingKeyframe command;
        command.map = shared.map->handle();
        const int32_t result = command.execute(*shared.backend);
        searches = command.patchSearches;
        orvex::bench::KeepValue(result);
    }
    if (searches != shared.searches.size())
        state.SkipWithError("the pruning made other searches than the replayed ones");
    state.counters["searches"] = double(searches);
    state.counters["kept"] = double(shared.kept);
}
BENCHMARK(BM_PruneTrackingKeyframes)->Apply(orvex::bench::Measure<1000, 5>)->Unit(benchmark::kMillisecond);

void BM_PruningPatchSearchesAlone(benchmark::State& state)
{
    const PruningMap& shared = SharedPruningMap();
    NccSearchBuffer buffer;
    buffer.clearBorders();
    for (auto _ : state)
    {
        int64_t sum = 0;
        for (const PrunePatchSearch& search : shared.searches)
        {
            // A fresh patch, as the pruning samples one per search.
            NccPatch patch = search.patch;
            float found[2];
            sum += MatchPatchNcc(buffer, patch, *search.image, search.centre, 1, found, true, 0, 1500);
        }
        orvex::bench::KeepValue(sum);
    }
    state.counters["searches"] = double(shared.searches.size());
}
BENCHMARK(BM_PruningPatchSearchesAlone)->Apply(orvex::bench::Measure<1000, 5>)->Unit(benchmark::kMillisecond);
}

ORVEX_BENCH_TARGET_WITHIN("BM_PruneTrackingKeyframes", "BM_PruningPatchSearchesAlone", 1.3);
