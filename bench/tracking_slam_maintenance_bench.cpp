// The back end's maintenance tasks on one core against plain work of the
// same run:
// - KeyframeRemover::run on 200 keyframes and 20,000 points (200,000
//   observations) within 2x of one pass over all observations computing the
//   same centre vectors.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapCommands/Backend/KeyframeRemover.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"

namespace
{
using namespace VRIX;

// The remover's block: 200 keyframes on a circle of 3 m about a ball of
// 20,000 points, each point seen by ten neighbouring keyframes. Every
// keyframe is a candidate and every view is counted; no keyframe passes the
// needed ratio of 0, so each run walks the same map.
struct RemoverBenchMap
{
    static constexpr int kKeyframes = 200;
    static constexpr int kPoints = 20000;
    static constexpr int kViews = 10;

    RemoverBenchMap()
    {
        configuration.keyframeRemover.minKeyframes = 12;
        configuration.keyframeRemover.protectedRecent = 6;
        configuration.keyframeRemover.maxNeededRatio = 0.0f;
        store = new SLAMMapStore(&configuration);
        map = store->createMap();
        remover = new KeyframeRemover(store.get(), configuration);
        CameraCalibration camera;
        const float none[8] = {};
        camera.setParameters({640, 480}, {500, 500}, {320, 240}, none);
        std::vector<Keyframe*> keyframes;
        for (int k = 0; k < kKeyframes; ++k)
        {
            const double a = 2.0 * M_PI * k / kKeyframes;
            const float c[3] = {float(3.0 * std::cos(a)), float(3.0 * std::sin(a)), 0.0f};
            // Looking at the middle: the rows of R are the camera axes.
            const float x[3] = {float(-std::sin(a)), float(std::cos(a)), 0}, y[3] = {0, 0, -1};
            const float z[3] = {-c[0] / 3.0f, -c[1] / 3.0f, 0};
            const float pose[12] = {x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2],
                                    -(x[0] * c[0] + x[1] * c[1]), 0, -(z[0] * c[0] + z[1] * c[1])};
            keyframes.push_back(map->keyframes
                                    .createAndAdd(nullptr, nullptr, nullptr, nullptr, camera, pose, uint16_t(k),
                                                  nullptr, KitTimestamp(), 1)
                                    .get());
        }
        std::mt19937 random(11);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        const float pixel[2] = {320, 240}, normalised[2] = {0, 0};
        for (int j = 0; j < kPoints; ++j)
        {
            SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
            for (float& v : point->position)
                v = unit(random);
            map->points.addPoint(point);
            for (int i = 0; i < kViews; ++i)
            {
                Keyframe* keyframe = keyframes[size_t((j + i) % kKeyframes)];
                const ObservationHandle handle = point->addObservation(keyframe, pixel, normalised, 0.0f);
                keyframe->addObservationEntry(point.get(), handle);
                ++keyframe->activeObservations;
            }
        }
    }

    SLAMConfiguration configuration;
    SmartPtr<SLAMMapStore> store;
    SLAMMap* map = nullptr;
    SmartPtr<KeyframeRemover> remover;
};

void BM_KeyframeRemoverRun(benchmark::State& state)
{
    RemoverBenchMap bench;
    const MapHandle handle = bench.map->handle();
    for (auto _ : state)
        orvex::bench::KeepValue(bench.remover->run(handle, nullptr));
    if (bench.map->keyframes.liveCount() != RemoverBenchMap::kKeyframes)
        state.SkipWithError("the run removed a keyframe");
}
BENCHMARK(BM_KeyframeRemoverRun)->Apply(orvex::bench::Measure<300, 5>);

void BM_ObservationCentreVectorsPass(benchmark::State& state)
{
    RemoverBenchMap bench;
    for (auto _ : state)
    {
        float sum[3] = {0, 0, 0};
        bench.map->points.forEach([&](const SmartPtr<MapPoint>& p) {
            if (p->valid == 0)
                return;
            const float* X = p->position;
            p->observations.forEach([&](Observation* o) {
                if (o->active == 0 || !o->keyframe)
                    return;
                const float* C = o->keyframe->pose.centre;
                const float v[3] = {C[0] - X[0], C[1] - X[1], C[2] - X[2]};
                const float d = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                sum[0] += v[0] / d;
                sum[1] += v[1] / d;
                sum[2] += v[2] / d;
            });
        });
        orvex::bench::KeepValue(sum[0] + sum[1] + sum[2]);
    }
}
BENCHMARK(BM_ObservationCentreVectorsPass)->Apply(orvex::bench::Measure<300, 5>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_KeyframeRemoverRun", "BM_ObservationCentreVectorsPass", 2.0);
