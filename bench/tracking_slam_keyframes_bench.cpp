// The keyframe work of the SLAM mapper, each against plain work of the same
// run (release, one core).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapCommands/Backend/KeyframeCommands.h"
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"

// ---- Adding a keyframe by command: MapCommandAddKeyframe's execution with
// 200 candidates and 300 tracked points within 1.5x of the same
// MapPointTable::addPoint and MapPoint::addObservation calls (with the
// keyframe's list entries and the keyframe's add) made directly. Each
// iteration starts from a fresh map of one keyframe and 300 points; only the
// addition is timed.
namespace
{
using namespace VRIX;

constexpr int kCandidates = 200;
constexpr int kTracked = 300;

CameraCalibration KeyframeBenchCamera()
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({640, 480}, {500, 500}, {320, 240}, none);
    return camera;
}

// A map with a keyframe at the origin seeing 300 points; the new keyframe
// 0.3 to the right; the candidates and tracked points as the tracker hands
// them over (exact sightings).
struct KeyframeScene
{
    explicit KeyframeScene(SLAMMapperBackend& backend) : backend(backend)
    {
        map = backend.mapStore().createMap();
        const float origin[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        first = map->keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, camera, origin, nullptr, 1);
        map->keyframes.add(first);
        for (int i = 0; i < kTracked; ++i)
        {
            SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
            const float X[3] = {-1.0f + 2.0f * float(i % 20) / 20, -0.7f + 1.4f * float(i / 20) / 15, 2.5f};
            std::memcpy(point->position, X, sizeof(X));
            map->points.addPoint(point);
            tracked.push_back(point->handle);
            positions.push_back({X[0], X[1], X[2]});
        }
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.3f, 0, 0};
        keyframe = map->keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, camera, pose, nullptr, 1);
        for (int i = 0; i < kCandidates; ++i)
        {
            const float X[3] = {-0.9f + 1.8f * float(i % 20) / 20, -0.6f + 1.2f * float(i / 20) / 10,
                                2.0f + 0.01f * float(i % 7)};
            NewMapPoint c;
            c.referenceNormalised[0] = X[0] / X[2];
            c.referenceNormalised[1] = X[1] / X[2];
            c.newNormalised[0] = (X[0] - 0.3f) / X[2];
            c.newNormalised[1] = X[1] / X[2];
            for (int k = 0; k < 2; ++k)
            {
                c.referencePixel[k] = 500 * c.referenceNormalised[k] + (k == 0 ? 320 : 240);
                c.newPixel[k] = 500 * c.newNormalised[k] + (k == 0 ? 320 : 240);
            }
            std::memcpy(c.position, X, sizeof(X));
            c.referenceKeyframe = first->handle;
            candidates.push_back(c);
        }
    }
    ~KeyframeScene() { backend.mapStore().destroyMap(map->handle()); }

    TrackedMapPoint trackedAt(int i) const
    {
        TrackedMapPoint t;
        t.point = tracked[size_t(i)];
        t.normalised[0] = (positions[size_t(i)][0] - 0.3f) / positions[size_t(i)][2];
        t.normalised[1] = positions[size_t(i)][1] / positions[size_t(i)][2];
        t.image[0] = 500 * t.normalised[0] + 320;
        t.image[1] = 500 * t.normalised[1] + 240;
        t.status = TrackedMapPoint::kTracked;
        return t;
    }

    SLAMMapperBackend& backend;
    CameraCalibration camera = KeyframeBenchCamera();
    SLAMMap* map = nullptr;
    SmartPtr<Keyframe> first, keyframe;
    std::vector<MapPointHandle> tracked;
    std::vector<std::array<float, 3>> positions;
    std::vector<NewMapPoint> candidates;
};

// The synchronous back end whose store holds the maps.
struct KeyframeBackend
{
    KeyframeBackend()
    {
        configuration.backend.synchronous = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &configuration);
    }
    SLAMConfiguration configuration;
    SmartPtr<SLAMMapperBackend> backend;
};

void BM_AddKeyframeCommand(benchmark::State& state)
{
    KeyframeBackend owner;
    SLAMMapperBackend* backend = owner.backend.get();
    const SLAMConfiguration& configuration = owner.configuration;
    uint64_t points = 0;
    for (auto _ : state)
    {
        KeyframeScene scene(*backend);
        SmartPtr<SharedTrackingResult> result(new SharedTrackingResult());
        for (const NewMapPoint& c : scene.candidates)
            result->newPoints.pushBack(c);
        for (int i = 0; i < kTracked; ++i)
            result->trackedPoints.pushBack(scene.trackedAt(i));
        MapCommandAddKeyframe command(scene.camera, scene.map->handle(), &configuration, 0);
        command.setKeyframe(scene.keyframe.get(), nullptr);
        command.setTrackingResult(result.get());
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(command.execute(*backend));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        points += scene.map->points.live();
        scene.keyframe->detach();
        scene.first->detach();
    }
    orvex::bench::KeepValue(points);
}
BENCHMARK(BM_AddKeyframeCommand)->UseManualTime()->Apply(orvex::bench::Measure<500, 3>);

void BM_AddKeyframeDirectCalls(benchmark::State& state)
{
    KeyframeBackend owner;
    SLAMMapperBackend* backend = owner.backend.get();
    uint64_t points = 0;
    for (auto _ : state)
    {
        KeyframeScene scene(*backend);
        Keyframe& keyframe = *scene.keyframe;
        Keyframe& first = *scene.first;
        std::vector<TrackedMapPoint> tracked;
        for (int i = 0; i < kTracked; ++i)
            tracked.push_back(scene.trackedAt(i));
        const auto start = std::chrono::steady_clock::now();
        for (const NewMapPoint& c : scene.candidates)
        {
            SmartPtr<MapPoint> point = scene.map->points.createPoint(0, 0, 1);
            std::memcpy(point->position, c.position, sizeof(point->position));
            const ObservationHandle a = point->addObservation(&first, c.referencePixel, c.referenceNormalised, 0);
            const ObservationHandle b = point->addObservation(&keyframe, c.newPixel, c.newNormalised, 0);
            scene.map->points.addPoint(point);
            first.addObservationEntry(point.get(), a);
            keyframe.addObservationEntry(point.get(), b);
            ++first.activeObservations;
            ++keyframe.activeObservations;
        }
        for (const TrackedMapPoint& t : tracked)
        {
            const SmartPtr<MapPoint>& point = scene.map->points.findMapPoint(t.point);
            const ObservationHandle seen = point->addObservation(&keyframe, t.image, t.normalised, 0);
            keyframe.addObservationEntry(point.get(), seen);
            ++keyframe.activeObservations;
        }
        scene.map->keyframes.add(scene.keyframe);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        points += scene.map->points.live();
        keyframe.detach();
        first.detach();
    }
    orvex::bench::KeepValue(points);
}
BENCHMARK(BM_AddKeyframeDirectCalls)->UseManualTime()->Apply(orvex::bench::Measure<500, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_AddKeyframeCommand/manual_time", "BM_AddKeyframeDirectCalls/manual_time", 1.5);
}
