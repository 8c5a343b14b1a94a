// The back end's BlurD worker on the orbit of the room: keyframes added by
// the keyframe commands reach it through deliveries, it describes them with
// a tree made at test time by k-means over the room's textures, and its
// tracks are held to the true surfaces with the depth error their own rays
// allow. Its state machine, sync pass and resets on small fixtures.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/PlaceIndex/BlurDWorker.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Platform/Folders.h"
#include "tests/support/BlurDTreeFolderTest.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/SlamKeyframeCommands.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"
#include "tests/support/WaitUntil.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamVec3;

namespace
{
struct TrackQuality
{
    uint64_t live = 0, withinRays = 0, withinRawRays = 0, withinMeasuredRays = 0, withinOnePercent = 0;
    // How far the detector's positions sit from the truth: each later
    // inlier observation against the projection of the true point its first
    // inlier observation's ray meets, and the tracks' own fitted errors.
    double medianObservationError = 0, medianFittedError = 0;
};

// Each live track's distance to the true surfaces against what its rays
// allow: twice its mean reprojection error over f sin(widest ray angle),
// relative to its depth in its first inlier keyframe.
TrackQuality Judge(BlurDWorker& worker, const orvex::test::SlamScene& scene, const CameraCalibration& camera,
                   const std::vector<WorkerKeyframe>& keyframes)
{
    TrackQuality quality;
    const KitVector<PointTrack> tracks = worker.tracks();
    std::vector<SlamVec3> points;
    std::vector<double> allowed, depths, rawAllowed, sines, observationErrors, fittedErrors;
    for (const PointTrack& track : tracks)
    {
        if (!track.alive)
            continue;
        double sum = 0, widest = 0, depth = 0;
        int32_t n = 0;
        std::vector<SlamVec3> rays;
        bool truthFound = false;
        float truePoint[3] = {};
        for (const TrackObservation& o : track.observations)
        {
            if (!o.inlier || o.keyframe.slot >= keyframes.size())
                continue;
            const WorkerKeyframe& k = keyframes[o.keyframe.slot];
            float pixel[2];
            if (!truthFound)
            {
                const double x = (o.x - camera.principalX) / camera.focalX, y = (o.y - camera.principalY) / camera.focalY;
                const SlamVec3 origin{k.centre[0], k.centre[1], k.centre[2]};
                const SlamVec3 direction{k.rotation[0] * x + k.rotation[1] * y + k.rotation[2],
                                         k.rotation[3] * x + k.rotation[4] * y + k.rotation[5],
                                         k.rotation[6] * x + k.rotation[7] * y + k.rotation[8]};
                const double t = scene.cast(origin, direction);
                truthFound = t > 0;
                truePoint[0] = float(origin.x + t * direction.x);
                truePoint[1] = float(origin.y + t * direction.y);
                truePoint[2] = float(origin.z + t * direction.z);
            }
            else if (ProjectIntoKeyframe(k, camera, truePoint, pixel))
                observationErrors.push_back(std::hypot(double(pixel[0]) - o.x, double(pixel[1]) - o.y));
            if (!ProjectIntoKeyframe(k, camera, track.point, pixel))
                continue;
            sum += std::hypot(double(pixel[0]) - o.x, double(pixel[1]) - o.y);
            ++n;
            SlamVec3 ray{double(track.point[0]) - k.centre[0], double(track.point[1]) - k.centre[1],
                         double(track.point[2]) - k.centre[2]};
            if (depth == 0)
                depth = ray.x * k.rotation[2] + ray.y * k.rotation[5] + ray.z * k.rotation[8];
            rays.push_back(ray);
        }
        if (n < 2)
            continue;
        fittedErrors.push_back(sum / n);
        for (size_t a = 0; a < rays.size(); ++a)
            for (size_t b = a + 1; b < rays.size(); ++b)
            {
                const double c = (rays[a].x * rays[b].x + rays[a].y * rays[b].y + rays[a].z * rays[b].z) /
                                 std::sqrt((rays[a].x * rays[a].x + rays[a].y * rays[a].y + rays[a].z * rays[a].z) *
                                           (rays[b].x * rays[b].x + rays[b].y * rays[b].y + rays[b].z * rays[b].z));
                widest = std::max(widest, std::acos(std::clamp(c, -1.0, 1.0)));
            }
        points.push_back(SlamVec3{track.point[0], track.point[1], track.point[2]});
        // The rays are no finer than the detector's positions: a pixel at
        // least, though a refined point may fit its rays more closely.
        allowed.push_back(2.0 * std::max(sum / n, 1.0) / (camera.focalX * std::sin(widest)));
        rawAllowed.push_back(2.0 * (sum / n) / (camera.focalX * std::sin(widest)));
        sines.push_back(camera.focalX * std::sin(widest));
        depths.push_back(depth);
    }
    const std::vector<double> errors = orvex::test::MapPointErrors(scene, points);
    const auto median = [](std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    quality.medianObservationError = median(observationErrors);
    quality.medianFittedError = median(fittedErrors);
    quality.live = points.size();
    for (size_t i = 0; i < points.size(); ++i)
    {
        quality.withinRays += errors[i] / depths[i] <= allowed[i] ? 1 : 0;
        quality.withinRawRays += errors[i] / depths[i] <= rawAllowed[i] ? 1 : 0;
        const double measured = 2.0 * std::max(fittedErrors[i], quality.medianObservationError) / sines[i];
        quality.withinMeasuredRays += errors[i] / depths[i] <= measured ? 1 : 0;
        quality.withinOnePercent += errors[i] / depths[i] <= 0.01 ? 1 : 0;
    }
    return quality;
}

std::vector<WorkerKeyframe> KeyframesOf(SLAMMapperBackend& backend, MapHandle handle)
{
    std::vector<WorkerKeyframe> out;
    backend.visitMap(handle, [&](SLAMMap& map) {
        out.resize(map.keyframes.slotCount());
        map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
            WorkerKeyframe& slot = out[keyframe->handle.slot];
            std::copy(keyframe->pose.rotationTransposed, keyframe->pose.rotationTransposed + 9, slot.rotation);
            std::copy(keyframe->pose.centre, keyframe->pose.centre + 3, slot.centre);
            slot.handle = keyframe->handle;
        });
    });
    return out;
}
}

class BlurDWorkers : public orvex::test::BlurDTreeFolderTest
{
protected:
    BlurDWorkers() : BlurDTreeFolderTest("blurd-worker", 3) {}
};

TEST_F(BlurDWorkers, TracksTheOrbitOnItsTrueSurfacesAndEmptiesOnAMapReset)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(3);
    const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 96);
    orvex::test::KeyframeRoadOptions options;
    options.threaded = true;
    options.blurDTree = treePath;
    orvex::test::SlamKeyframeRoad road(scene, camera, orbit.poses, options);
    SLAMMapperBackend& backend = road.backend();
    auto* worker = dynamic_cast<BlurDWorker*>(backend.findWorker("BlurD"));
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(worker->isRunning());
    const auto started = std::chrono::steady_clock::now();
    constexpr int32_t kKeyframes = 20;
    for (int32_t k = 0; k < kKeyframes; ++k)
    {
        ASSERT_TRUE(road.queueKeyframe(k));
        ASSERT_EQ(road.waitForKeyframe(k), 1);
    }
    // Served: every trigger handled and nothing left stale.
    ASSERT_TRUE(orvex::test::WaitUntil(
        [&] {
            return worker->state() == BlurDWorker::kIdle && worker->handledCount() == worker->triggerCount() &&
                   worker->keyframeCount() == uint64_t(kKeyframes) && worker->lastSyncComplete();
        },
        600.0));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(worker->index().keyframesIndexed() >= kKeyframes, true);
    for (uint64_t i = 0; i < worker->index().table().size(); ++i)
        EXPECT_TRUE(worker->index().table()[i].processed);
    const std::vector<WorkerKeyframe> keyframes = KeyframesOf(backend, road.map());
    const TrackQuality quality = Judge(*worker, scene, camera, keyframes);
    std::printf("BlurD orbit: %d keyframes, %llu live tracks, %.1f%% within their rays' depth error (%.1f%% with "
                "the fitted error alone), %.1f%% within 1%% of depth, %llu passes, %.1f s\n",
                kKeyframes, (unsigned long long)quality.live, 100.0 * quality.withinRays / std::max<uint64_t>(quality.live, 1),
                100.0 * quality.withinRawRays / std::max<uint64_t>(quality.live, 1),
                100.0 * quality.withinOnePercent / std::max<uint64_t>(quality.live, 1),
                (unsigned long long)worker->passCount(), seconds);
    std::printf("BlurD orbit: observations %.3f px from their first ray's true point (median), tracks' fitted "
                "error %.3f px (median); %.1f%% within their rays' depth error at no less than the observations' "
                "error\n",
                quality.medianObservationError, quality.medianFittedError,
                100.0 * quality.withinMeasuredRays / std::max<uint64_t>(quality.live, 1));
    EXPECT_GE(quality.live, 300u);
    EXPECT_GE(double(quality.withinRays), 0.95 * double(quality.live));
    // The passes stop once served (no pass back to back for ever).
    const uint64_t passes = worker->passCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(worker->passCount(), passes);

    // A map reset: tracks, index and keyframes go and the worker rests.
    auto* reset = new MapCommandResetMap();
    reset->map = road.map();
    ASSERT_TRUE(backend.enqueueCommand(reset, true));
    EXPECT_TRUE(orvex::test::WaitUntil([&] {
        return !worker->resetPending() && worker->state() == BlurDWorker::kIdle && worker->trackCount() == 0 &&
               worker->keyframeCount() == 0 && worker->index().featuresIndexed() == 0;
    }));
    EXPECT_EQ(worker->index().table().size(), 0u);
}

namespace
{
// A worker slot from a scene pose (world to camera), with its rendered
// image when a scene is given.
WorkerKeyframe SlotAt(const SlamPose& pose, uint16_t slot, uint16_t tag, const orvex::test::SlamScene* scene = nullptr,
                      const CameraCalibration* camera = nullptr)
{
    WorkerKeyframe keyframe;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            keyframe.rotation[r * 3 + c] = pose.m[c * 3 + r];  // transposed
    const SlamVec3 centre = pose.centre();
    keyframe.centre[0] = float(centre.x);
    keyframe.centre[1] = float(centre.y);
    keyframe.centre[2] = float(centre.z);
    keyframe.handle = KeyframeHandle{slot, tag};
    if (scene != nullptr)
        keyframe.image = KeyframePyramid::copyOf(orvex::test::RenderPyramid(*scene, *camera, pose));
    return keyframe;
}

const CameraCalibration& HalfCamera()
{
    static const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    return camera;
}

std::vector<SlamPose> OrbitPoses(int32_t count, int32_t step = 20)
{
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 96);
    std::vector<SlamPose> poses;
    for (int32_t k = 0; k < count; ++k)
        poses.push_back(orbit.poses[size_t(k * step)]);
    return poses;
}

BlurDIndexFeature FeatureAt(float x, float y, int16_t strength)
{
    BlurDIndexFeature f;
    f.x = x;
    f.y = y;
    f.scale = uint16_t(strength);
    return f;
}
}

TEST(KeyframeFeatureTables, FindInsertGrowthAndOrder)
{
    KeyframeFeatureTable table;
    EXPECT_EQ(table.find(5), nullptr);
    KeyframeFeatureEntry* first = table.findOrInsert(0x00030002u);  // index 2, tag 3
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->recordedHandle, kBlurDNullKey);
    EXPECT_FALSE(first->processed);
    EXPECT_TRUE(first->features.empty());
    ASSERT_NE(table.findOrInsert(0x00010005u), nullptr);  // index 5, tag 1: sorts first
    EXPECT_EQ(table[0].key, 0x00010005u);
    EXPECT_EQ(table[1].key, 0x00030002u);
    EXPECT_EQ(table.findOrInsert(0x00030002u), &table[1]);  // found, not inserted
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.capacity(), 16u);
    for (uint32_t key = 100; table.size() < 17; ++key)
        ASSERT_NE(table.findOrInsert(key << 16), nullptr);
    // Sixteen more rows, not twice as many.
    EXPECT_EQ(table.capacity(), 32u);
    for (uint64_t i = 1; i < table.size(); ++i)
        EXPECT_LT(table[i - 1].key, table[i].key);
    EXPECT_TRUE(table.reserve(4));
    EXPECT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0].key, 0x00010005u);
}

TEST(BlurDMatching, FundamentalMatricesHoldTrueCorrespondencesAndThinningKeepsTheStrongest)
{
    const std::vector<SlamPose> poses = OrbitPoses(3);
    const CameraCalibration& camera = HalfCamera();
    const WorkerKeyframe k = SlotAt(poses[0], 0, 0), u = SlotAt(poses[2], 1, 1);
    float F[9];
    BlurDFundamentalMatrix(k, u, camera, F);
    // Points in front of both: their true pixels lie on each other's lines.
    int32_t checked = 0;
    for (float px = 20; px < camera.width; px += 40)
        for (float py = 20; py < camera.height; py += 40)
        {
            // Along keyframe k's ray through the pixel, 2 units deep.
            const float n[3] = {(px - camera.principalX) / camera.focalX, (py - camera.principalY) / camera.focalY, 1};
            float world[3];
            for (int r = 0; r < 3; ++r)
                world[r] = k.centre[r] + 2.0f * (k.rotation[r * 3] * n[0] + k.rotation[r * 3 + 1] * n[1] + k.rotation[r * 3 + 2]);
            float a[2], b[2];
            if (!ProjectIntoKeyframe(k, camera, world, a) || !ProjectIntoKeyframe(u, camera, world, b))
                continue;
            const double l1 = F[0] * a[0] + F[1] * a[1] + F[2], l2 = F[3] * a[0] + F[4] * a[1] + F[5],
                         l3 = F[6] * a[0] + F[7] * a[1] + F[8];
            EXPECT_LT(std::fabs(l1 * b[0] + l2 * b[1] + l3) / std::hypot(l1, l2), 0.05) << px << " " << py;
            ++checked;
        }
    EXPECT_GT(checked, 10);
    // One centre: no baseline, every line degenerate.
    WorkerKeyframe turned = SlotAt(poses[2], 1, 1);
    std::copy(k.centre, k.centre + 3, turned.centre);
    BlurDFundamentalMatrix(k, turned, camera, F);
    for (float v : F)
        EXPECT_EQ(v, 0.0f);

    // A cluster within 3 px of its first member keeps its strongest; a
    // far candidate stands alone.
    KitVector<BlurDIndexFeature> list, thinned;
    KitVector<uint8_t> marked;
    list.pushBack(FeatureAt(10, 10, 5));
    list.pushBack(FeatureAt(11, 10, 9));
    list.pushBack(FeatureAt(12, 11, 9));  // equal strength: the earlier stays
    list.pushBack(FeatureAt(40, 40, 1));
    ThinBlurDCandidates(list, 3.0f, marked, thinned);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].x, 11.0f);
    EXPECT_EQ(list[1].x, 40.0f);
}

class BlurDWorkerSteps : public BlurDWorkers
{
protected:
    void SetUp() override
    {
        BlurDWorkers::SetUp();
        configuration.blurD.treeFile = StoragePath(treePath.c_str(), kStorageFull);
    }
    // The first count orbit keyframes with their images, slot k tag k.
    KitVector<WorkerKeyframe> Orbit(int32_t count)
    {
        KitVector<WorkerKeyframe> keyframes;
        const std::vector<SlamPose> poses = OrbitPoses(count);
        for (int32_t k = 0; k < count; ++k)
            keyframes.pushBack(SlotAt(poses[size_t(k)], uint16_t(k), uint16_t(k), &scene, &HalfCamera()));
        return keyframes;
    }
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(3);
    SLAMConfiguration configuration;
};

TEST_F(BlurDWorkerSteps, SyncPassDescribesStaleKeyframesUpToItsLimitAndDropsReusedSlots)
{
    BlurDWorker worker(nullptr, &configuration);
    // Nothing to do: the pass ends at once.
    worker.takeWorkingCopies();
    EXPECT_TRUE(worker.syncPass());
    EXPECT_EQ(worker.processNextKeyframe(), -1);

    configuration.blurD.maxKeyframesPerSync = 2;
    KitVector<WorkerKeyframe> keyframes = Orbit(3);
    worker.setKeyframes(keyframes, HalfCamera());
    worker.takeWorkingCopies();
    EXPECT_FALSE(worker.syncPass());
    EXPECT_EQ(worker.index().keyframesIndexed(), 2);
    // Two keyframes described: matching waits for a third.
    EXPECT_EQ(worker.processNextKeyframe(), -1);
    EXPECT_TRUE(worker.syncPass());
    EXPECT_EQ(worker.index().keyframesIndexed(), 3);
    EXPECT_EQ(worker.processNextKeyframe(), 0);  // table order: tag 0 first
    EXPECT_TRUE(worker.index().table().find(0)->processed);

    // Slot 1 taken by another keyframe: the old row's features go, the
    // new keyframe is described; the old row keeps its processed flag.
    ASSERT_TRUE(worker.index().markProcessed(BlurDKeyOf(keyframes[1].handle)));
    keyframes[1].handle = KeyframeHandle{1, 7};
    worker.setKeyframes(keyframes, HalfCamera());
    worker.takeWorkingCopies();
    EXPECT_TRUE(worker.syncPass());
    const KeyframeFeatureEntry* old = worker.index().table().find(0x00010001u);
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(old->features.empty());
    EXPECT_TRUE(old->processed);
    const KeyframeFeatureEntry* now = worker.index().table().find(0x00070001u);
    ASSERT_NE(now, nullptr);
    EXPECT_FALSE(now->features.empty());
    EXPECT_EQ(now->recordedHandle, 0x00070001u);
    // Keyframe 2, then the new one; then nothing is left.
    EXPECT_EQ(worker.processNextKeyframe(), 2);
    EXPECT_EQ(worker.processNextKeyframe(), 1);
    EXPECT_EQ(worker.processNextKeyframe(), -1);

    // Described again after its features went, a processed row is not
    // processed again until the index is reset.
    ASSERT_TRUE(worker.index().removeKeyframe(0x00070001u));
    EXPECT_TRUE(worker.syncPass());
    EXPECT_FALSE(worker.index().table().find(0x00070001u)->features.empty());
    EXPECT_EQ(worker.processNextKeyframe(), -1);
    EXPECT_GT(worker.trackCount(), 0u);
    worker.carryOutReset();
    EXPECT_EQ(worker.trackCount(), 0u);
    EXPECT_EQ(worker.keyframeCount(), 0u);
    EXPECT_EQ(worker.index().table().size(), 0u);
    EXPECT_EQ(worker.index().keyframesIndexed(), 0);
}

class BlurDTrackSteps : public BlurDWorkerSteps
{
protected:
    void SetUp() override
    {
        BlurDWorkerSteps::SetUp();
        worker.reset(new BlurDWorker(nullptr, &configuration));
        keyframes = Orbit(3);
        worker->setKeyframes(keyframes, HalfCamera());
        worker->takeWorkingCopies();
        ASSERT_TRUE(worker->syncPass());
        // A point 2 deep on keyframe 0's ray through the image centre.
        const CameraCalibration& camera = HalfCamera();
        const float n[3] = {(150 - camera.principalX) / camera.focalX, (110 - camera.principalY) / camera.focalY, 1};
        const WorkerKeyframe& k = keyframes[0];
        for (int r = 0; r < 3; ++r)
            P[r] = k.centre[r] + 2.0f * (k.rotation[r * 3] * n[0] + k.rotation[r * 3 + 1] * n[1] + k.rotation[r * 3 + 2]);
    }
    // Feature i of keyframe k as a query answers it now (its track link
    // current), placed at the point's projection moved by (dx, dy).
    BlurDIndexFeature Seen(int32_t k, int32_t i, const float point[3], float dx = 0, float dy = 0)
    {
        KitVector<BlurDIndexFeature> features;
        EXPECT_TRUE(worker->index().keyframeFeatures(BlurDKeyOf(keyframes[uint64_t(k)].handle), features));
        BlurDIndexFeature f = features[uint64_t(i)];
        float pixel[2] = {};
        EXPECT_TRUE(ProjectIntoKeyframe(keyframes[uint64_t(k)], HalfCamera(), point, pixel));
        f.x = pixel[0] + dx;
        f.y = pixel[1] + dy;
        f.nx = (f.x - HalfCamera().principalX) / HalfCamera().focalX;
        f.ny = (f.y - HalfCamera().principalY) / HalfCamera().focalY;
        return f;
    }
    bool LinkedTo(int32_t k, int32_t i, const PointTrack& track)
    {
        uint32_t slot = 0, id = 0;
        return worker->index().trackLink(BlurDKeyOf(keyframes[uint64_t(k)].handle), i, slot, id) &&
               slot == track.id.slot && id == track.id.id;
    }
    std::unique_ptr<BlurDWorker> worker;
    KitVector<WorkerKeyframe> keyframes;
    float P[3] = {};
};

TEST_F(BlurDTrackSteps, NewTracksAreKeptUnrefinedFromTwoFeaturesAndRetiredBelowTwoInliers)
{
    KitVector<BlurDIndexFeature> support;
    support.pushBack(Seen(0, 0, P));
    support.pushBack(Seen(1, 0, P));
    worker->applyChosenPoint(P, support);
    ASSERT_EQ(worker->trackList().size(), 1u);
    const PointTrack& two = worker->trackList()[0];
    EXPECT_TRUE(two.alive);
    EXPECT_EQ(two.inlierCount, 2);
    EXPECT_EQ(two.point[0], P[0]);  // neither refined nor checked
    EXPECT_EQ(two.id.slot, 0u);
    EXPECT_TRUE(LinkedTo(0, 0, two));
    EXPECT_TRUE(LinkedTo(1, 0, two));

    // Three rays that meet nowhere near their features: refined, none
    // reprojects within 3 px, and the track stays in the list, retired,
    // its links cleared.
    support.clear();
    support.pushBack(Seen(0, 1, P));
    support.pushBack(Seen(1, 1, P, 40, 0));
    support.pushBack(Seen(2, 1, P, -40, 30));
    worker->applyChosenPoint(P, support);
    ASSERT_EQ(worker->trackList().size(), 2u);
    const PointTrack& wild = worker->trackList()[1];
    EXPECT_FALSE(wild.alive);
    EXPECT_LT(wild.inlierCount, 2);
    EXPECT_EQ(wild.id.slot, 1u);
    EXPECT_FALSE(LinkedTo(1, 1, wild));
    EXPECT_FALSE(LinkedTo(2, 1, wild));

    // A repeated outlier mark changes nothing.
    PointTrack track(0);
    const float pixel[2] = {1, 2}, normalised[2] = {0, 0};
    track.addObservation(KeyframeHandle{0, 0}, pixel, normalised, FeatureLink{});
    EXPECT_TRUE(track.setInlier(0, false));
    EXPECT_TRUE(track.setInlier(0, false));
    EXPECT_EQ(track.inlierCount, 0);
    EXPECT_FALSE(track.setInlier(1, true));
}

TEST_F(BlurDTrackSteps, TracksTogetherMergeAndTracksApartLeaveTheBestReprojecting)
{
    struct Case
    {
        float apart;
        bool merged;
    };
    for (const Case c : {Case{0.05f, true}, Case{0.1f, false}})
    {
        SCOPED_TRACE(c.apart);
        worker->carryOutReset();
        worker->setKeyframes(keyframes, HalfCamera());
        worker->takeWorkingCopies();
        ASSERT_TRUE(worker->syncPass());
        const float Q[3] = {P[0] + c.apart, P[1], P[2]};
        KitVector<BlurDIndexFeature> support;
        support.pushBack(Seen(0, 0, P));
        support.pushBack(Seen(1, 0, P));
        worker->applyChosenPoint(P, support);
        support.clear();
        // The second track's features a pixel off its point: the first
        // reprojects better over both.
        support.pushBack(Seen(1, 1, Q, 1, 0));
        support.pushBack(Seen(2, 1, Q, 1, 0));
        worker->applyChosenPoint(Q, support);
        ASSERT_EQ(worker->trackList().size(), 2u);
        // A point whose support designates both.
        support.clear();
        support.pushBack(Seen(0, 0, P));
        support.pushBack(Seen(2, 1, Q, 1, 0));
        worker->applyChosenPoint(P, support);
        ASSERT_EQ(worker->trackList().size(), 2u);
        const PointTrack& first = worker->trackList()[0];
        const PointTrack& second = worker->trackList()[1];
        EXPECT_TRUE(first.alive);
        EXPECT_FALSE(second.alive);
        EXPECT_EQ(second.inlierCount, 0);
        // Merged, the first takes the second's keyframe 2; as the winner it
        // takes only what it reprojects within 3 px (Q lies 0.1 off).
        EXPECT_EQ(first.findObservation(keyframes[2].handle) >= 0, c.merged);
        EXPECT_EQ(LinkedTo(2, 1, first), c.merged);
        EXPECT_FALSE(LinkedTo(2, 1, second));
    }
}

TEST_F(BlurDWorkerSteps, RefinementKeepsThePointWhenParallelRaysOrAnInfiniteWeightRefuseIt)
{
    BlurDWorker worker(nullptr, &configuration);
    KitVector<WorkerKeyframe> slots;
    for (uint16_t k = 0; k < 3; ++k)
    {
        WorkerKeyframe slot;
        slot.centre[0] = float(k);
        slot.handle = KeyframeHandle{k, k};
        slots.pushBack(slot);
    }
    worker.setKeyframes(slots, HalfCamera());
    worker.takeWorkingCopies();
    PointTrack track(0);
    const float straight[2] = {0, 0};
    for (uint16_t k = 0; k < 3; ++k)
        track.addObservation(slots[k].handle, straight, straight, FeatureLink{});
    // Three rays along z, one from each centre.
    track.point[0] = 0.5f;
    track.point[1] = 0.5f;
    track.point[2] = 4.0f;
    EXPECT_FALSE(worker.refinePoint(track));
    EXPECT_EQ(track.point[0], 0.5f);
    // Rays that meet, but a centre right below the point: its weight is
    // infinite.
    const float toward[2] = {-0.25f, 0}, across[2] = {-0.5f, 0};
    track.observations[1].nx = toward[0];
    track.observations[2].nx = across[0];
    track.point[0] = 0.0f;
    track.point[1] = 0.0f;
    EXPECT_FALSE(worker.refinePoint(track));
    EXPECT_EQ(track.point[0], 0.0f);
    EXPECT_EQ(track.point[2], 4.0f);
    // Off the centres' line, the same rays refine to their meeting point.
    track.point[1] = 0.3f;
    EXPECT_TRUE(worker.refinePoint(track));
    EXPECT_NEAR(track.point[2], 4.0f, 1e-3f);
}

// The back end tells its sub-workers after a command with the
// keyframes-changed flag (bit 2) only, whatever the command answered; a
// command that replaces the map's generation resets them first.
TEST_F(BlurDWorkerSteps, TheBackEndTellsItsWorkersOfCommandsWithTheKeyframesFlag)
{
    configuration.backend.synchronous = 1;
    configuration.blurD.enabled = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    auto* worker = dynamic_cast<BlurDWorker*>(backend->findWorker("BlurD"));
    ASSERT_NE(worker, nullptr);
    SLAMMap* map = backend->mapStore().createMap();
    SLAMMap::commit(map);  // a reset then renews its generation
    const MapHandle handle = map->handle();
    struct Flagged final : MapCommand
    {
        Flagged(uint32_t bits, int32_t answer) : bits(bits), answer(answer) {}
        const char* typeName() const override { return "Flagged"; }
        KitString description() const override { return KitString("flagged"); }
        uint32_t flags() const override { return bits; }
        int32_t execute(SLAMMapperBackend&) override { return answer; }
        uint32_t bits;
        int32_t answer;
    };
    const struct
    {
        uint32_t bits;
        int32_t answer;
        uint32_t triggers;
    } cases[] = {
        {0, 1, 0},
        {MapCommand::kFlagRetargetable | MapCommand::kFlagNoStamp, 1, 0},
        {MapCommand::kFlagKeyframesChanged, 1, 1},
        {MapCommand::kFlagKeyframesChanged | MapCommand::kFlagNoStamp, 0, 2},
    };
    for (const auto& c : cases)
    {
        MapCommand* command = new Flagged(c.bits, c.answer);
        command->map = handle;
        ASSERT_TRUE(backend->runCommandNow(command));
        EXPECT_EQ(worker->triggerCount(), c.triggers) << c.bits;
    }
    MapCommand* reset = new MapCommandResetMap();
    reset->map = handle;
    ASSERT_TRUE(backend->runCommandNow(reset));
    ASSERT_NE(map->handle(), handle);
    EXPECT_EQ(worker->triggerCount(), 0u);
}

TEST_F(BlurDWorkerSteps, ATriggerWhileRequestedOnlyCounts)
{
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    const MapHandle handle = backend->mapStore().createMap()->handle();
    // Not started: the states are the deliveries' alone.
    BlurDWorker worker(backend.get(), &configuration);
    worker.onMapChanged();
    EXPECT_EQ(worker.state(), BlurDWorker::kRequested);
    EXPECT_EQ(worker.keyframeCount(), 0u);
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) {
        orvex::test::FillTrueKeyframeMap(map, scene, HalfCamera(), OrbitPoses(2));
    }));
    worker.onMapChanged();
    EXPECT_EQ(worker.triggerCount(), 2u);
    EXPECT_EQ(worker.state(), BlurDWorker::kRequested);
    EXPECT_EQ(worker.keyframeCount(), 0u);  // no delivery
    // A reset while not running: Idle, counts cleared; a trigger then
    // delivers but leaves the discarding to the worker's thread.
    worker.reset();
    EXPECT_EQ(worker.state(), BlurDWorker::kIdle);
    worker.onMapChanged();
    EXPECT_EQ(worker.triggerCount(), 1u);
    EXPECT_EQ(worker.state(), BlurDWorker::kIdle);
    EXPECT_TRUE(worker.resetPending());
}

TEST_F(BlurDWorkers, TheVocabularyToolsTreeInTheDataFolderIsTheDefaultWorkersTree)
{
    const char* tool = std::getenv("ORVEX_VOCABULARY_BUILDER");
    ASSERT_NE(tool, nullptr) << "CTest names the build's vocabulary builder";
    const std::string data = folder + "/VRIX";
    std::filesystem::create_directories(data);
    ASSERT_EQ(orvex::test::RunChildProgram(tool, {"--blurd", data + "/ukmeans-tree-blurd.ukm"}, folder + "/errors.txt"),
              0);
    // The kit's data folder there; the configuration's default tree file.
    const std::string caches = GetCachesPath();
    SetCachesPath(folder.c_str());
    SLAMConfiguration configuration;
    {
        BlurDWorker worker(nullptr, &configuration);
        EXPECT_EQ(worker.index().leafCount(), 512u);
        // Its words sort the room's features: one keyframe's fill many.
        KitVector<WorkerKeyframe> keyframes;
        WorkerKeyframe slot;
        slot.image = KeyframePyramid::copyOf(
            orvex::test::RenderPyramid(orvex::test::SlamScene::Room(3), orvex::test::SlamHalfCamera(orvex::test::SlamCamera()), SlamPose()));
        slot.handle = KeyframeHandle{0, 0};
        keyframes.pushBack(slot);
        worker.setKeyframes(keyframes, orvex::test::SlamHalfCamera(orvex::test::SlamCamera()));
        worker.takeWorkingCopies();
        EXPECT_TRUE(worker.syncPass());
        std::set<uint32_t> leaves;
        KitVector<BlurDIndexFeature> features;
        ASSERT_TRUE(worker.index().keyframeFeatures(0, features));
        for (const BlurDIndexFeature& f : features)
            leaves.insert(f.leaf);
        EXPECT_GT(leaves.size(), 50u);
        EXPECT_EQ(leaves.count(DescriptorSearchTree::kNoLeaf), 0u);
    }
    SetCachesPath(caches.c_str());
}
