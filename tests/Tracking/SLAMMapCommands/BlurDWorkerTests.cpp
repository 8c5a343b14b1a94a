// The back end's BlurD worker on the orbit of the room: keyframes added by
// the keyframe commands reach it through deliveries, it describes them with
// a tree made at test time by k-means over the room's textures, and its
// tracks are held to the true surfaces with the depth error their own rays
// allow. Its state machine, sync pass and resets on small fixtures.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapCommands/Backend/MapCommands.h"
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapCommands/BlurDWorker.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "tests/support/BlurDTreeFiles.h"
#include "tests/support/SlamKeyframeCommands.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TempFolderTest.h"
#include "tests/support/WaitUntil.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamVec3;

namespace
{
const orvex::test::BlurDTreeFile& WorkerTree()
{
    static const orvex::test::BlurDTreeFile tree =
        orvex::test::KMeansBlurDTree(orvex::test::SceneTextureBlurDDescriptors(3), 8, 3, 11);
    return tree;
}

struct TrackQuality
{
    uint64_t live = 0, withinRays = 0, withinRawRays = 0, withinOnePercent = 0;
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
    std::vector<double> allowed, depths, rawAllowed;
    for (const PointTrack& track : tracks)
    {
        if (!track.alive)
            continue;
        double sum = 0, widest = 0, depth = 0;
        int32_t n = 0;
        std::vector<SlamVec3> rays;
        for (const TrackObservation& o : track.observations)
        {
            if (!o.inlier || o.keyframe.slot >= keyframes.size())
                continue;
            const WorkerKeyframe& k = keyframes[o.keyframe.slot];
            float pixel[2];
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
        depths.push_back(depth);
    }
    const std::vector<double> errors = orvex::test::MapPointErrors(scene, points);
    quality.live = points.size();
    for (size_t i = 0; i < points.size(); ++i)
    {
        quality.withinRays += errors[i] / depths[i] <= allowed[i] ? 1 : 0;
        quality.withinRawRays += errors[i] / depths[i] <= rawAllowed[i] ? 1 : 0;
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

class BlurDWorkers : public orvex::test::TempFolderTest
{
protected:
    BlurDWorkers() : TempFolderTest("blurd-worker") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        treePath = folder + "/tree.ukm";
        ASSERT_TRUE(orvex::test::WriteBlurDTreeFile(treePath, WorkerTree()));
    }
    std::string treePath;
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
