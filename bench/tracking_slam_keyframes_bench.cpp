// The keyframe work of the SLAM mapper, each against plain work of the same
// run (release, one core).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMTracking/FrameTrackers/CandidateTracker.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMTracking/Pose/PatchWarp.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/KeyframeCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Backend/TrackingKeyframePruning.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MeshSource.h"
#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"
#include "Tracking/SLAMTracking/Keypoints/NewPointDetector.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/ExactPatchSampler.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SquaresFrames.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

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

// Focal length 500, centre (320, 240) and zero distortion. KeyframeScene projects with these
// numbers written out, so they have to change together for its sightings to stay exact.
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
    // Builds both sides' starting point without timing it. The map belongs to the back end's
    // store; the scene keeps a plain pointer and two counted keyframes.
    explicit KeyframeScene(SLAMMapperBackend& backend) : backend(backend)
    {
        map = backend.mapStore().createMap();
        const float origin[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        first = map->keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, camera, origin, nullptr, 1);
        map->keyframes.add(first);
        for (int i = 0; i < kTracked; ++i)
        {
            SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
            // A grid of 20 columns and 15 rows on the plane at depth 2.5. Point 21 is in column 1
            // of row 1, so x is -0.9 and y is -0.7 + 1.4 / 15, about -0.607.
            const float X[3] = {-1.0f + 2.0f * float(i % 20) / 20, -0.7f + 1.4f * float(i / 20) / 15, 2.5f};
            std::memcpy(point->position, X, sizeof(X));
            map->points.addPoint(point);
            tracked.push_back(point->handle);
            positions.push_back({X[0], X[1], X[2]});
        }
        // The pose takes world points to the camera: nine rotation entries, then the translation.
        // With no rotation, a translation of -0.3 puts the camera's centre at +0.3.
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.3f, 0, 0};
        keyframe = map->keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, camera, pose, nullptr, 1);
        for (int i = 0; i < kCandidates; ++i)
        {
            // 20 columns and 10 rows, with depths cycling from 2.00 to 2.06 so that the points do
            // not share one plane.
            const float X[3] = {-0.9f + 1.8f * float(i % 20) / 20, -0.6f + 1.2f * float(i / 20) / 10,
                                2.0f + 0.01f * float(i % 7)};
            NewMapPoint c;
            c.referenceNormalised[0] = X[0] / X[2];
            c.referenceNormalised[1] = X[1] / X[2];
            // The same point seen from 0.3 further right. Candidate 0 at (-0.9, -0.6, 2.0) has
            // reference coordinates (-0.45, -0.3), pixel (95, 90), and new coordinates (-0.6,
            // -0.3), pixel (20, 90).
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
    // This body runs before the members are released, so the map goes while the scene still holds
    // both keyframes. The benchmarks detach the keyframes before the scene ends.
    ~KeyframeScene() { backend.mapStore().destroyMap(map->handle()); }

    // Projects a tracked point into the new keyframe with the same 0.3 shift. Point 0 at (-1,
    // -0.7, 2.5) gives (-0.52, -0.28), which is pixel (60, 100).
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
        // Set before the back end is made, since the constructor is given the configuration.
        configuration.backend.synchronous = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &configuration);
    }
    // Declared before the back end, which was handed its address: members are destroyed in reverse
    // order, so the configuration outlives it.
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
        // Executing the command changes the map, so each iteration needs its own scene; a reused
        // one would grow with each pass.
        KeyframeScene scene(*backend);
        SmartPtr<SharedTrackingResult> result(new SharedTrackingResult());
        for (const NewMapPoint& c : scene.candidates)
            result->newPoints.pushBack(c);
        for (int i = 0; i < kTracked; ++i)
            result->trackedPoints.pushBack(scene.trackedAt(i));
        MapCommandAddKeyframe command(scene.camera, scene.map->handle(), &configuration, 0);
        command.setKeyframe(scene.keyframe.get(), nullptr);
        command.setTrackingResult(result.get());
        // The clock starts after the result is filled and the command is set up, leaving the
        // execution alone to be timed. It runs on this thread.
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(command.execute(*backend));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        points += scene.map->points.live();
        // Detached after the clock has stopped and before the scene's destructor destroys the map
        // that the keyframes were made in.
        scene.keyframe->detach();
        scene.first->detach();
    }
    orvex::bench::KeepValue(points);
}
BENCHMARK(BM_AddKeyframeCommand)->UseManualTime()->Apply(orvex::bench::Measure<500, 3>);

// Makes by hand the links that the command is measured against: 200 new points with two
// observations each and 300 tracked points with one, so 700 addObservation calls in all.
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
        // Converted before the clock starts, as the command's side fills its result outside the
        // timed part.
        for (int i = 0; i < kTracked; ++i)
            tracked.push_back(scene.trackedAt(i));
        const auto start = std::chrono::steady_clock::now();
        for (const NewMapPoint& c : scene.candidates)
        {
            SmartPtr<MapPoint> point = scene.map->points.createPoint(0, 0, 1);
            std::memcpy(point->position, c.position, sizeof(point->position));
            // A link is kept at both ends: the point stores the observation, and the handle it
            // returns goes into the keyframe's own list further down.
            const ObservationHandle a = point->addObservation(&first, c.referencePixel, c.referenceNormalised, 0);
            const ObservationHandle b = point->addObservation(&keyframe, c.newPixel, c.newNormalised, 0);
            scene.map->points.addPoint(point);
            first.addObservationEntry(point.get(), a);
            keyframe.addObservationEntry(point.get(), b);
            // The counts are raised by hand beside the list entries. After both loops the new
            // keyframe has gained 500 active observations and the first one 200.
            ++first.activeObservations;
            ++keyframe.activeObservations;
        }
        for (const TrackedMapPoint& t : tracked)
        {
            // The lookup by handle belongs to the timed work, because the tracker's result names
            // its points by handle. The scene added all of these points, so the result is used
            // without a null check.
            const SmartPtr<MapPoint>& point = scene.map->points.findMapPoint(t.point);
            const ObservationHandle seen = point->addObservation(&keyframe, t.image, t.normalised, 0);
            keyframe.addObservationEntry(point.get(), seen);
            ++keyframe.activeObservations;
        }
        // The keyframe joins the map once its observations are in place.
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

// ---- Pruning a 100-keyframe map of the slow orbit (default settings: scored
// with sharpness, selected, nothing applied) within 1.3x of the patch
// searches (MatchPatchNcc) it makes, replayed alone.
namespace
{
using namespace VRIX;

// What both pruning benchmarks share: the map, and the searches one pruning of it made. The back
// end is given the address of the configuration inside this struct, so the struct must stay where
// it was built.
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
    // Built on the heap and handed over by pointer, so returning it from the lambda does not move
    // the configuration the back end points to. The first caller pays for the build, before its
    // timing loop.
    static const std::unique_ptr<PruningMap> shared = [] {
        auto built = std::make_unique<PruningMap>();
        built->configuration.backend.synchronous = 1;
        built->backend = SmartPtr<SLAMMapperBackend>(new SLAMMapperBackend(nullptr, nullptr, &built->configuration));
        built->map = built->backend->mapStore().createMap();
        // A smoke run makes do with 12 keyframes, since rendering and filling 100 takes long and
        // its figures are not the point.
        const int32_t keyframes = orvex::bench::IsSmokeRun() ? 12 : 100;
        const orvex::test::SlamScene room = orvex::test::SlamScene::Room(31);
        const orvex::test::SlamPath orbit =
            orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, keyframes);
        orvex::test::TrueKeyframeMapOptions options;
        options.maxViewDegrees = 10.0;
        orvex::test::FillTrueKeyframeMap(*built->map, room, orvex::test::SlamCamera(), orbit.poses, options);
        // One pruning is run with the log attached, to record its patch searches for the replay.
        // The timed commands have no log, so recording does not slow them.
        MapCommandPruneTrackingKeyframe logged;
        logged.map = built->map->handle();
        logged.searchLog = &built->searches;
        logged.execute(*built->backend);
        // Counts the keyframes that this logged run decided to keep; the figure is reported as a
        // counter.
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
        // A new command for each pass, so that records or counts left by the previous one cannot
        // enter into it.
        MapCommandPruneTrackingKeyframe command;
        command.map = shared.map->handle();
        const int32_t result = command.execute(*shared.backend);
        searches = command.patchSearches;
        orvex::bench::KeepValue(result);
    }
    // The ratio means something only if both sides do the same searches. The count compared is
    // that of the last pass; a difference marks the run as an error.
    if (searches != shared.searches.size())
        state.SkipWithError("the pruning made other searches than the replayed ones");
    state.counters["searches"] = double(searches);
    state.counters["kept"] = double(shared.kept);
}
BENCHMARK(BM_PruneTrackingKeyframes)->Apply(orvex::bench::Measure<1000, 5>)->Unit(benchmark::kMillisecond);

void BM_PruningPatchSearchesAlone(benchmark::State& state)
{
    const PruningMap& shared = SharedPruningMap();
    // One buffer serves all the replayed searches, and its borders are cleared once, before the
    // timing starts.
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
            // The results are added up and kept so that the compiler cannot drop the searches.
            sum += MatchPatchNcc(buffer, patch, *search.image, search.centre, 1, found, true, 0, 1500);
        }
        orvex::bench::KeepValue(sum);
    }
    state.counters["searches"] = double(shared.searches.size());
}
BENCHMARK(BM_PruningPatchSearchesAlone)->Apply(orvex::bench::Measure<1000, 5>)->Unit(benchmark::kMillisecond);
}

ORVEX_BENCH_TARGET_WITHIN("BM_PruneTrackingKeyframes", "BM_PruningPatchSearchesAlone", 1.3);

// ---- Patch sampling: PatchWarp::samplePatch on 1,000 8 x 8 patches of a
// rendered room, each along its own rotated, sheared and scaled warp (levels 0
// to 3), at least as fast as the same patches sampled in doubles (the exact
// bilinear sampler the tests measure it against).
namespace
{
using namespace VRIX;

// Patch sampling: warps and centres whose grids stay inside their level.
struct WarpedPatches
{
    ImagePyramid pyramid = orvex::test::RenderPyramid(orvex::test::SlamScene::Room(5), orvex::test::SlamCamera(),
                                                      orvex::test::SlamPose::lookAt({0.2, -0.2, 0}, {0, 0.3, 2.4}));
    std::vector<std::array<float, 4>> warps;
    std::vector<Vec2> centres;

    WarpedPatches()
    {
        std::mt19937 random(29);
        std::uniform_real_distribution<double> unit(0, 1);
        // Draws until 1,000 warps have been accepted. Both samplers must take a warp, so neither
        // benchmark gains time from patches that it refuses early.
        while (warps.size() < 1000)
        {
            // The scale is spread evenly in its logarithm from 0.1 to 3: a draw of 0.5 gives about
            // 0.55, so shrinking and enlarging warps both occur.
            const double scale = 0.1 * std::pow(30.0, unit(random)), angle = 2 * M_PI * unit(random);
            const double shear = 0.6 * (unit(random) - 0.5), aspect = 0.7 + 0.6 * unit(random);
            const double c = std::cos(angle), s = std::sin(angle);
            // A rotation times a shear and an aspect, all scaled. Its determinant is the scale
            // squared times the aspect, which is at least 0.7, so no warp is mirrored or singular.
            const std::array<float, 4> A = {float(scale * c), float(scale * (c * shear - s * aspect)),
                                            float(scale * s), float(scale * (s * shear + c * aspect))};
            const Vec2 centre{float(40 + 560 * unit(random)), float(40 + 400 * unit(random))};
            NccPatch patch;
            double exact[64];
            // Widened from the rounded floats and not taken from the original doubles, so both
            // samplers are tested on exactly the same warp.
            const double Ad[4] = {A[0], A[1], A[2], A[3]}, cd[2] = {centre.x, centre.y};
            if (PatchWarp::samplePatch(&pyramid, A.data(), centre, patch) &&
                orvex::test::SampleExactPatch(pyramid, Ad, cd, exact))
            {
                warps.push_back(A);
                centres.push_back(centre);
            }
        }
    }
};

// Built once with a fixed seed, so both sampling benchmarks see the same warps in the same order.
const WarpedPatches& Patches()
{
    static const WarpedPatches patches;
    return patches;
}

void BM_SamplePatchFixedPoint(benchmark::State& state)
{
    const WarpedPatches& p = Patches();
    NccPatch patch;
    for (auto _ : state)
        for (size_t i = 0; i < p.warps.size(); ++i)
        {
            orvex::bench::KeepValue(PatchWarp::samplePatch(&p.pyramid, p.warps[i].data(), p.centres[i], patch));
            // Keeping one pixel as well as the return value forces the patch itself to be
            // computed.
            orvex::bench::KeepValue(patch.pixels[27]);
        }
}
BENCHMARK(BM_SamplePatchFixedPoint)->Apply(orvex::bench::Measure<300, 5>);

void BM_SamplePatchDoubles(benchmark::State& state)
{
    const WarpedPatches& p = Patches();
    uint8_t pixels[64];
    double exact[64];
    for (auto _ : state)
        for (size_t i = 0; i < p.warps.size(); ++i)
        {
            // Widening the warp and centre to doubles happens inside the timed loop and counts
            // towards this side.
            const double A[4] = {p.warps[i][0], p.warps[i][1], p.warps[i][2], p.warps[i][3]};
            const double centre[2] = {p.centres[i].x, p.centres[i].y};
            orvex::bench::KeepValue(orvex::test::SampleExactPatch(p.pyramid, A, centre, exact));
            // Rounds to bytes so that both sides end with an 8-bit patch. Bilinear values of bytes
            // stay within 0 to 255, so adding 0.5 and cutting cannot overflow: 255.5 still becomes
            // 255.
            for (int32_t e = 0; e < 64; ++e)
                pixels[e] = static_cast<uint8_t>(exact[e] + 0.5);
            orvex::bench::KeepValue(pixels[27]);
        }
}
BENCHMARK(BM_SamplePatchDoubles)->Apply(orvex::bench::Measure<300, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_SamplePatchFixedPoint", "BM_SamplePatchDoubles", 1.0);
}

// ---- The keyframe creator on its caller's thread. addKeyframe (the
// keyframe made in the map's table, the pending entry, the command built
// and queued, the back end woken) within 1.3x of building the same keyframe
// and command without queuing them. The back end's thread is stopped, so
// the queued commands wait; every 32 calls the map is emptied and they run
// on the benchmark's thread, freeing their keyframes (untimed). The
// commands built alone are kept as long, and deleted with their keyframes
// every 32 calls (untimed): both sides hold as many keyframes at a time.
// A call lasts microseconds and the pair differs by an enqueue (a few
// hundred instructions of some 65,000), so a shared machine's bursts decide
// a long repetition's figure: many short repetitions give each side its
// quiet stretches.
namespace
{
using namespace VRIX;

// How many keyframes either side holds before it frees them. It sets the memory in use at a time,
// so both benchmarks must use the same value.
constexpr int kCreatorBatch = 32;
constexpr int kCreatorPoints = 50;

// The common setting of the creator benchmarks, also used by the nearest-keyframe ones. The flag
// chooses between a back end whose thread is stopped, where commands pile up until release, and a
// synchronous one.
struct CreatorBench
{
    SLAMConfiguration configuration;
    SmartPtr<SlamContext> context{new SlamContext("default")};
    SmartPtr<SLAMMapperBackend> backend;
    SmartPtr<KeyframeCreator> creator;
    SmartPtr<NewPointDetector> detector{new NewPointDetector()};
    SLAMFrameInput frame = orvex::test::SquaresFrameInput(160, 120, 3);
    SmartPtr<KeyframeCandidate> candidate;
    MapHandle map = 0;
    SLAMTrackingResult statistics;

    explicit CreatorBench(bool queued)
    {
        configuration.backend.synchronous = queued ? 0 : 1;
        configuration.backend.blockingQueue = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &configuration);
        if (queued)
        {
            // Its wait is bounded: the stop is seen within 500 ms.
            backend->requestStop();
            backend->join();
        }
        creator = new KeyframeCreator(backend.get(), context.get());
        creator->setCalibration(KeyframeBenchCamera());
        map = backend->mapStore().createMap()->handle();
        // The candidate is made with empty logs and lists; its new points are added afterwards.
        const KitVector<MeasurementLogEntry> log;
        const KitVector<Vec2> positions;
        const KitVector<MapPointHandle> handles;
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.3f, 0, 0};
        candidate = new KeyframeCandidate(log, positions, handles, KeyframeBenchCamera(), 0, pose, nullptr, 0.0f, 0,
                                          0.0f);
        // Fifty points in a row at depth 2, with x from -0.5 to 0.48. The record is zeroed first,
        // so the fields not set here, such as y, are 0.
        for (int i = 0; i < kCreatorPoints; ++i)
        {
            NewMapPointRecord record{};
            record.worldPoint[0] = -0.5f + 0.02f * float(i);
            record.worldPoint[2] = 2.0f;
            candidate->newPoints.pushBack(record);
        }
    }
    // The map and the pending list emptied, then the waiting commands run
    // here. The map's new generation leaves them no map: each only frees
    // its keyframe, as the other side deletes its commands. Run against the
    // map, they would detect points for milliseconds every 32 calls, which
    // made a repetition last 30 s and flushed the caches the timed calls
    // start from.
    void release()
    {
        // The map is reset before the commands run. The other order would let them work on the
        // live map.
        backend->visitMap(map, [&](SLAMMap& live) { backend->mapStore().resetMap(live.id()); });
        uint16_t generation = 0;
        bool consistent = false;
        // The reset changed the generation, so the handle is rebuilt from the same id, held in its
        // low 16 bits, and the new generation. Later calls with the old handle would name a map
        // that is gone.
        if (backend->mapStore().getGenerationState(uint16_t(map & 0xFFFFu), generation, consistent))
            map = MakeMapHandle(uint16_t(map & 0xFFFFu), generation);
        // The empty command does nothing itself; running it here makes this thread work through
        // those that were waiting.
        backend->runCommandNow(new EmptyMapCommand(map));
        // Empties the creator's pending list, which would otherwise grow across batches and keep
        // its keyframes.
        creator->reset();
    }
};

void BM_CreatorAddKeyframeQueued(benchmark::State& state)
{
    CreatorBench bench(true);
    int calls = 0;
    bool queued = true;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // The timed call covers all the creator does on its caller's thread; the other benchmark
        // repeats those steps by hand, without the queue.
        const KeyframeHandle handle =
            bench.creator->addKeyframe(bench.map, bench.frame, *bench.candidate, bench.statistics, false);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Latches the first refusal: one invalid handle leaves this false to the end, and the
        // whole run is then reported as an error.
        queued = queued && handle.idValid();
        // Runs after the iteration's time has been set, so emptying the map at calls 32, 64 and so
        // on is not counted.
        if (++calls % kCreatorBatch == 0)
            bench.release();
    }
    // A refused call builds or queues less than the other side.
    if (!queued)
        state.SkipWithError("a keyframe was not queued");
}
BENCHMARK(BM_CreatorAddKeyframeQueued)->UseManualTime()->Apply(orvex::bench::Measure<50, 30>);

// Goes through the creator's steps in the open: pyramid, keyframe made in the map's table,
// timestamp, tracking result, command. The creator's side takes a plain frame too, so building the
// pyramid belongs to the timed part here as well.
void BM_KeyframeAndCommandBuiltAlone(benchmark::State& state)
{
    CreatorBench bench(false);
    CameraCalibration camera = KeyframeBenchCamera();
    int calls = 0;
    std::vector<MapCommand*> built;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(bench.frame);
        SmartPtr<Keyframe> keyframe;
        // The map is reached through visitMap, and the keyframe is declared outside so that it
        // outlives the visit.
        bench.backend->visitMap(bench.map, [&](SLAMMap& live) {
            keyframe = live.keyframes.createKeyframe(pyramid.get(), nullptr, nullptr, nullptr, camera,
                                                     bench.candidate->pose, nullptr, 1);
        });
        keyframe->timestamp = KitTimestamp::now();
        // The candidates as the creator hands them over.
        SmartPtr<SharedTrackingResult> result = CandidateTrackingResult(*bench.candidate);
        // A plain pointer that no queue takes over: the list below owns it and has to delete it.
        auto* command = new MapCommandAddKeyframe(camera, bench.map, &bench.context->configuration(), 0);
        command->setKeyframe(keyframe.get(), nullptr);
        command->setTrackingResult(result.get());
        command->setSceneScale(KeyframeSceneDepth(*bench.candidate));
        command->setDetector(bench.detector.get());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Added after the time is set, so growth of the list is not counted.
        built.push_back(command);
        if (++calls % kCreatorBatch == 0)
        {
            for (MapCommand* held : built)
                delete held;
            built.clear();
        }
    }
    // Deletes what the last incomplete batch left: after 70 calls, 64 commands are gone and 6
    // remain. This has to happen before the bench goes, since the commands point to its context's
    // configuration.
    for (MapCommand* held : built)
        delete held;
    orvex::bench::KeepValue(calls);
}
BENCHMARK(BM_KeyframeAndCommandBuiltAlone)->UseManualTime()->Apply(orvex::bench::Measure<50, 30>);
ORVEX_BENCH_TARGET_WITHIN("BM_CreatorAddKeyframeQueued/manual_time", "BM_KeyframeAndCommandBuiltAlone/manual_time",
                          1.3);

// ---- The nearest-keyframe query, mode 0, over a 300-keyframe snapshot
// with 20 keyframes pending (made after it): within 2x of a plain loop over
// the same 320 camera centres for the nearest, then its angle.
struct NearestBench
{
    CreatorBench bench{false};
    const SLAMMapSnapshot* snapshot = nullptr;
    int32_t reader = -1;
    // Six floats for each keyframe, in the order of creation; the plain loop steps through them in
    // sixes.
    std::vector<float> centres;  // 320 x (centre, axis)
    // Given as camera to world: the last three entries are the camera's centre and entries 2, 5
    // and 8 its viewing axis, which is how the plain loop reads them.
    float query[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.37f, 0.05f, 0.2f};

    NearestBench()
    {
        const SLAMFrameInput small = orvex::test::SquaresFrameInput(32, 24, 1);
        const KitVector<MeasurementLogEntry> log;
        const KitVector<Vec2> positions;
        const KitVector<MapPointHandle> handles;
        // The snapshot is acquired and released under this reader number, so it must be registered
        // first.
        reader = bench.backend->mapStore().registerClient("Tracker");
        for (int k = 0; k < 320; ++k)
        {
            // Each keyframe turns by 0.02 radians and moves a little, so the 320 cover slightly
            // more than a full turn and no two centres coincide.
            const float angle = 0.02f * float(k);
            const float pose[12] = {std::cos(angle), 0, -std::sin(angle), 0, 1, 0, std::sin(angle), 0,
                                    std::cos(angle), -0.01f * float(k), 0.002f * float(k % 7), 0};
            if (k == 0)
                bench.creator->addInitialKeyframe(bench.map, small, pose, nullptr, bench.statistics);
            else
            {
                SmartPtr<KeyframeCandidate> candidate(new KeyframeCandidate(
                    log, positions, handles, KeyframeBenchCamera(), 0, pose, nullptr, 0.0f, 0, 0.0f));
                bench.creator->addKeyframe(bench.map, small, *candidate, bench.statistics, true);
            }
            // At this point 300 keyframes exist. The 20 made afterwards, 300 to 319, are missing
            // from the snapshot and stay in the pending list, so the query has to search both.
            if (k == 299)
            {
                snapshot = bench.backend->mapStore().acquireSnapshot(bench.map, reader, nullptr);
                bench.creator->nearestKeyframe(query, *snapshot);  // forgets the 300 it shows
            }
            float inverse[12];
            // The inverse of a rotation is its transpose, so rows and columns are swapped.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    inverse[3 * r + c] = pose[3 * c + r];
            // The centre is minus the transposed rotation times the translation; with no rotation,
            // a translation of (-0.3, 0, 0) gives (0.3, 0, 0).
            for (int r = 0; r < 3; ++r)
                inverse[9 + r] = -(pose[r] * pose[9] + pose[3 + r] * pose[10] + pose[6 + r] * pose[11]);
            centres.insert(centres.end(), {inverse[9], inverse[10], inverse[11], inverse[2], inverse[5], inverse[8]});
        }
    }
    // The body runs before the bench member is destroyed, so the store is still there to take its
    // snapshot back.
    ~NearestBench() { bench.backend->mapStore().releaseSnapshot(reader, snapshot, nullptr); }
};

void BM_NearestKeyframeMode0(benchmark::State& state)
{
    NearestBench nearest;
    // Checks the split before timing: a missing snapshot, or one with other counts, would have the
    // query do different work than the loop over 320 centres.
    if (nearest.snapshot == nullptr || nearest.snapshot->keyframes.liveCount() != 300 ||
        nearest.bench.creator->pendingCount() != 20)
    {
        state.SkipWithError("the snapshot or the pending list is not as meant");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(nearest.bench.creator->nearestKeyframe(nearest.query, *nearest.snapshot));
}
BENCHMARK(BM_NearestKeyframeMode0)->Apply(orvex::bench::Measure<300, 10>);

void BM_NearestCentresPlainLoop(benchmark::State& state)
{
    NearestBench nearest;
    const float* q = nearest.query;
    for (auto _ : state)
    {
        float best = 1e20f;
        size_t winner = 0;
        for (size_t i = 0; i < nearest.centres.size(); i += 6)
        {
            const float dx = nearest.centres[i] - q[9], dy = nearest.centres[i + 1] - q[10],
                        dz = nearest.centres[i + 2] - q[11];
            // Squared distances are enough to find the nearest, so the root is taken once, for the
            // winner. On a tie the earlier keyframe stays.
            const float d = dx * dx + dy * dy + dz * dz;
            if (d < best)
            {
                best = d;
                winner = i;
            }
        }
        const float dot = q[2] * nearest.centres[winner + 3] + q[5] * nearest.centres[winner + 4] +
                          q[8] * nearest.centres[winner + 5];
        // Rounding can push the product of two unit axes just past 1, where acos gives NaN;
        // clamping gives an angle of 0 instead.
        NearestKeyframe answer{std::sqrt(best), std::acos(std::clamp(dot, -1.0f, 1.0f))};
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_NearestCentresPlainLoop)->Apply(orvex::bench::Measure<300, 10>);
ORVEX_BENCH_TARGET_WITHIN("BM_NearestKeyframeMode0", "BM_NearestCentresPlainLoop", 2.0);

// ---- The mapper node's step publishing one 65,536-vertex mesh (its
// revision raised each time): within 1.5x of copying its channels out into
// the carrier's form alone. The graph's store is emptied between steps
// (untimed).
class OneMesh final : public MeshSource
{
public:
    // Fills one mesh when it is made and leaves its contents alone from then on. Raising its
    // revision is what makes it count as new for the mapper.
    OneMesh()
    {
        SmartPtr<MeshBuffer> mesh(new MeshBuffer(1, 0));
        MeshChannels table;
        table.positions.resize(3 * 65536);
        table.normals.resize(3 * 65536);
        for (size_t i = 0; i < table.positions.size(); ++i)
        {
            table.positions[i] = float(i % 977) * 0.01f;
            // The third component of each normal is 1 and the other two are 0, so the normals all
            // point along z.
            table.normals[i] = (i % 3) == 2 ? 1.0f : 0.0f;
        }
        // Consecutive threes make 21,845 triangles from 65,535 vertices. The bound on v + 2 stops
        // before an index of 65,536; the last vertex is in no triangle.
        for (uint32_t v = 0; v + 2 < 65536; v += 3)
            table.indices.insert(table.indices.end(), {v, v + 1, v + 2});
        mesh->publish(table);
        addMesh(mesh.get());
    }
    bool reset() override { return true; }
    bool update(SLAMMap&) override { return true; }
};

// A graph with a mapper node whose back end knows the single mesh. The mapper is a plain pointer
// into the node and is valid while the node is held.
struct PublishBench
{
    SmartPtr<NodeGraph> graph{NodeGraph::create()};
    SmartPtr<INode> node;
    SLAMMapper* mapper = nullptr;
    SmartPtr<OneMesh> source{new OneMesh()};

    PublishBench()
    {
        // The factory is registered and the SLAM group configured before the node is created from
        // them.
        graph->registerFactory(MakeSLAMMapperNodeFactory(0));
        struct Synchronous final : SLAMConfigurationEditor
        {
            void edit(SLAMConfiguration& configuration) override { configuration.backend.synchronous = 1; }
        } editor;
        configureDefaultSLAMGroup(graph.get(), &editor, true);
        node = graph->createNode("SLAMMapper", nullptr);
        mapper = TypeCast<SLAMMapper>(node->node());
        mapper->core()->backend()->addMeshSource(source.get());
    }
    ~PublishBench()
    {
        // The node is let go before the graph is torn down; the mapper pointer must not be used
        // after this.
        node = nullptr;
        graph->tearDown();
    }
};

void BM_MapperPublishesAMesh(benchmark::State& state)
{
    PublishBench bench;
    SmartPtr<MeshBuffer> mesh = bench.source->mesh(0);
    uint64_t published = 0;
    for (auto _ : state)
    {
        // The revision is raised under the mesh's lock and before the clock starts, so the step
        // finds a newer mesh each time.
        mesh->lock();
        mesh->advanceRevision();
        mesh->unlock();
        const auto start = std::chrono::steady_clock::now();
        published += bench.mapper->publishMeshes();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Without this the published meshes would gather in the store from step to step; clearing
        // it comes after the time has been taken.
        bench.graph->store().clear();
    }
    // One mesh is expected from each step. A step that skipped it would look fast without having
    // copied anything, so the run becomes an error.
    if (published != uint64_t(state.iterations()))
        state.SkipWithError("a step did not publish its mesh");
}
BENCHMARK(BM_MapperPublishesAMesh)->UseManualTime()->Apply(orvex::bench::Measure<300, 10>);

void BM_MeshChannelsCopiedOut(benchmark::State& state)
{
    SmartPtr<OneMesh> source(new OneMesh());
    SmartPtr<MeshBuffer> mesh = source->mesh(0);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // Making the carrier is timed along with the copy, because publishing needs a carrier for
        // each mesh too.
        SmartPtr<KitMesh> copy(new KitMesh());
        // The tables are read under the mesh's lock for the whole copy, so locking is part of this
        // side's cost.
        mesh->lock();
        CopyOutMesh(mesh->triangleTable(), &mesh->lineTable(), *copy);
        mesh->unlock();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(copy->vertices.data());
    }
}
BENCHMARK(BM_MeshChannelsCopiedOut)->UseManualTime()->Apply(orvex::bench::Measure<300, 10>);
ORVEX_BENCH_TARGET_WITHIN("BM_MapperPublishesAMesh/manual_time", "BM_MeshChannelsCopiedOut/manual_time", 1.5);
}
