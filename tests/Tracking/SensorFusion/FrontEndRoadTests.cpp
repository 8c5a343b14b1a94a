// The front end on the SLAM scenes' orbit at the true camera poses: tracks
// started by the filter's own detection at its default depth, followed
// frame to frame by the warped-patch search and judged against the true
// projections of the points their first rays meet; the tracking job gives
// the driver's measurements; a covered lens loses every track; slots on the
// table top keep tracking through a 50-degree change of view with the
// plane's true normal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "tests/Tracking/SensorFusion/FilterFixtures.h"
#include "tests/Tracking/SensorFusion/FrontEndFixtures.h"
#include "tests/Tracking/SensorFusion/SceneTruth.h"
#include "tests/support/SlamScenes.h"

namespace VRIX::SensorFusion::test
{
namespace
{
using orvex::test::SlamPath;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

// Gives the angle in radians from the normalised dot product, so (1,0,0) and (0,1,0) give pi/2.
// Rounding can push the quotient for nearly parallel vectors just past 1, where acos returns NaN;
// the clamp prevents that. Neither vector may have zero length, because the quotient would then be
// 0/0.
double AngleBetween(SlamVec3 a, SlamVec3 b)
{
    const double dot = a.x * b.x + a.y * b.y + a.z * b.z;
    const double na = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z), nb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    return std::acos(std::clamp(dot / (na * nb), -1.0, 1.0));
}
}

// Runs two cores side by side on the same frames and poses: one through trackFeatureTracks, the
// other through TrackFeaturesJob. The first core's pixels are judged against the scene's geometry
// and the second's against the first, so an error in the job road shows up as a mismatch between
// cores.
TEST(SensorFusionFrontEndRoads, TracksFollowTheOrbitAndTheJobGivesTheDriversMeasurements)
{
    constexpr int32_t kFrames = 40;
    const SlamScene scene = SlamScene::Room(5);
    const SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, kFrames);
    WorkingFolder folder;
    CoreHolder driver = SetUpCore(folder);
    CoreHolder worker = SetUpCore(folder);  // the job's road: the worker's tracker
    const CameraCalibration& camera = driver->camera;
    FrameFeed feed(KitSize{640, 480});
    ASSERT_TRUE(feed.show(orvex::test::RenderGrey(scene, camera, path.poses[0])));
    const KitVector<Vec2> none;
    driver->detectNewFeatures(path.poses[0].m, none, feed.frame);
    // Both cores detect on the same frame with the same pose and an empty pixel list. The
    // comparison by index further down relies on this giving both the same tracks in the same
    // order.
    worker->detectNewFeatures(path.poses[0].m, none, feed.frame);
    // Also guards the access to activeTracks[0] below, which needs at least one track.
    ASSERT_GE(driver->activeTracks.size(), 60u);
    ASSERT_EQ(worker->activeTracks.size(), driver->activeTracks.size());
    // Started at the default distance 1 (no state feature gives a depth).
    EXPECT_NEAR(1.0f / driver->activeTracks[0]->depthFilter.inverseDepth(), 1.0f, 1e-6);
    // Keyed by the track's address. Detection runs just once in this test, before this map is
    // filled, so an address found here keeps meaning the track that was started in frame 0.
    std::map<const FeatureTrack*, Truth> truths;
    for (const FeatureTrack* track : driver->activeTracks)
        truths[track] = TruthOf(scene, path.poses[0], camera, track->firstPixel);

    std::map<int32_t, std::vector<double>> errors;  // per surface
    std::vector<double> all;
    int64_t visible = 0, measured = 0;
    for (int32_t k = 1; k < kFrames; ++k)
    {
        const SlamPose& pose = path.poses[k];
        ASSERT_TRUE(feed.show(orvex::test::RenderGrey(scene, camera, pose)));
        // The tracks searched in this frame whose point both frames see.
        std::vector<const FeatureTrack*> searched;
        // Collected before this frame's tracking call, which rewrites trackedThisFrame and can
        // take tracks off activeTracks. At this point the flag still holds the outcome of the
        // previous frame. The count() test comes before operator[], which would otherwise insert
        // an empty truth for an unknown track.
        for (const FeatureTrack* track : driver->activeTracks)
            if (track->trackedThisFrame != 0 && truths.count(track) != 0 && truths[track].surface >= 0 &&
                orvex::test::SeesPoint(scene, pose, truths[track].point) &&
                orvex::test::SeesPoint(scene, path.poses[k - 1], truths[track].point))
                searched.push_back(track);
        driver->trackFeatureTracks(pose.m, feed.frame);
        // The job takes no arguments beyond the core: pose and frame are handed over in jobPose
        // and jobFrame, so both must be set before the call. jobFrame is a bare pointer to the
        // feed's frame, which has to stay unchanged until the results have been read.
        std::memcpy(worker->jobPose, pose.m, sizeof worker->jobPose);
        worker->jobFrame = &feed.frame;
        TrackFeaturesJob(*worker);
        // The job's measurements are the driver's.
        ASSERT_EQ(worker->trackedPixels.size(), driver->trackedPixels.size()) << k;
        // Compared with exact equality, not a tolerance: the two roads must do the same arithmetic
        // in the same order. Equal sizes are asserted first so that index i is valid in both
        // lists.
        for (uint64_t i = 0; i < driver->trackedPixels.size(); ++i)
        {
            ASSERT_EQ(worker->trackedPixels[i].x, driver->trackedPixels[i].x) << k;
            ASSERT_EQ(worker->trackedPixels[i].y, driver->trackedPixels[i].y) << k;
        }
        // A track lost in this frame is still reachable through its pointer, because lost tracks
        // move to the core's pool instead of being deleted. It counts as visible but not as
        // measured, which lowers the ratio tested at the end.
        for (const FeatureTrack* track : searched)
        {
            Vec2 truth;
            if (!Project(pose, camera, truths[track].point, truth))
                continue;
            ++visible;
            if (track->trackedThisFrame == 0)
                continue;
            ++measured;
            const double error = std::hypot(track->measuredPixel.x - truth.x, track->measuredPixel.y - truth.y);
            errors[truths[track].surface].push_back(error);
            all.push_back(error);
        }
    }
    // Without a visible point the ratio test below would read 0 >= 0 and pass with nothing
    // tracked.
    ASSERT_GT(visible, 0);
    const double median = Percentile(all, 0.5);
    std::printf("tracks: %lld of %lld visible measurements, median error %.3f px\n", static_cast<long long>(measured),
                static_cast<long long>(visible), median);
    for (const auto& [surface, values] : errors)
        std::printf("  surface %s: %zu measurements, 95th percentile %.3f px\n",
                    scene.surfaces()[static_cast<size_t>(surface)].name.c_str(), values.size(),
                    Percentile(values, 0.95));
    // The median bounds the accuracy and the ratio bounds the losses: with 1000 visible points at
    // least 800 must have been measured. Both are needed, since a search that refuses all but the
    // easiest points would pass the first alone.
    EXPECT_LT(median, 0.5);
    EXPECT_GE(static_cast<double>(measured), 0.8 * static_cast<double>(visible));

    // Depths along the first rays, once the baseline passes 10 degrees.
    const SlamPose& last = path.poses[kFrames - 1];
    int32_t judged = 0, within = 0;
    for (const FeatureTrack* track : driver->activeTracks)
    {
        const Truth& truth = truths[track];
        // kFrames - 1 is 39, the number of tracking calls after the detection frame, so a judged
        // track has an unbroken run of successes over the whole path.
        if (truth.surface < 0 || track->consecutiveSuccesses < static_cast<uint64_t>(kFrames - 1))
            continue;
        const SlamVec3 c0 = path.poses[0].centre(), c1 = last.centre();
        // Both vectors run from the true point to a camera centre, first and last. The angle
        // between them is the parallax at the point; when it is small, a pixel of error moves the
        // depth a lot, so tracks under 10 degrees are left out of the count.
        const SlamVec3 a{c0.x - truth.point.x, c0.y - truth.point.y, c0.z - truth.point.z};
        const SlamVec3 b{c1.x - truth.point.x, c1.y - truth.point.y, c1.z - truth.point.z};
        if (AngleBetween(a, b) < 10.0 * M_PI / 180.0)
            continue;
        ++judged;
        // The filter estimates inverse depth, so it is inverted before the comparison. The
        // tolerance is relative: a true depth of 2.0 accepts estimates between 1.94 and 2.06.
        const double depth = 1.0 / track->depthFilter.inverseDepth();
        if (std::fabs(depth - truth.depth) < 0.03 * truth.depth)
            ++within;
    }
    std::printf("depths: %d of %d within 3%% past a 10 degree baseline\n", within, judged);
    // Keeps the next check meaningful, as 0 >= 0.9 * 0 would hold with no track judged. With 20
    // judged tracks, 18 must be within tolerance.
    ASSERT_GT(judged, 10);
    EXPECT_GE(within, 0.9 * judged);
}

// Follows the tracks through a single miss, which they survive, to a second miss in a row, which
// returns them to the pool. The core's 200 tracks must be accounted for at both points.
TEST(SensorFusionFrontEndRoads, ACoveredLensLosesEveryTrackAndTheyGoBackToThePool)
{
    const SlamScene scene = SlamScene::Room(5);
    const SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kCovered, 14);
    WorkingFolder folder;
    CoreHolder core = SetUpCore(folder);
    const CameraCalibration& camera = core->camera;
    FrameFeed feed(KitSize{640, 480});
    const KitVector<Vec2> none;
    uint64_t started = 0;
    for (int32_t k = 0; k < 14; ++k)
    {
        orvex::test::RenderOptions options;
        options.covered = path.covered[static_cast<size_t>(k)];
        ASSERT_TRUE(feed.show(orvex::test::RenderGrey(scene, camera, path.poses[static_cast<size_t>(k)], options)));
        // Frame 0 only starts the tracks; the continue skips the search, so tracking begins with k
        // = 1.
        if (k == 0)
        {
            core->detectNewFeatures(path.poses[0].m, none, feed.frame);
            started = core->activeTracks.size();
            ASSERT_GT(started, 0u);
            continue;
        }
        core->trackFeatureTracks(path.poses[static_cast<size_t>(k)].m, feed.frame);
        if (k == 10)
        {
            // The first dark frame: nothing measured, every track kept once.
            EXPECT_TRUE(core->trackedPixels.empty());
            // Active and free tracks together make up the fixed pool of 200, so a track that is
            // dropped from one list without reaching the other, or that lands in both, breaks this
            // sum.
            EXPECT_EQ(core->activeTracks.size() + core->freeTracks.size(), 200u);
            // A measured pixel of -1 marks a track that has no measurement in this frame although
            // it is still active.
            for (const FeatureTrack* track : core->activeTracks)
                EXPECT_EQ(track->measuredPixel.x, -1.0f);
        }
    }
    // Two dark frames in a row: every track left and was reset into the pool.
    EXPECT_TRUE(core->activeTracks.empty());
    EXPECT_EQ(core->freeTracks.size(), 200u);
    for (const FeatureTrack* track : core->freeTracks)
        ASSERT_EQ(track->inUse, 0);
}

// Isolates the effect of the plane warp. Pairs of slots share pixel, record and true 3-D point and
// are predicted at the true projection, so the normal is what distinguishes the two searches as
// the view turns.
TEST(SensorFusionFrontEndRoads, SlotsWithTheTruePlaneNormalFollowTheTableThroughFiftyDegrees)
{
    // The camera 0.8 from the table's centre at 35 degrees over it, going
    // round it by 50 degrees, one degree a frame.
    const SlamScene scene = SlamScene::Room(5);
    const SlamVec3 centre{0.0, 0.5, 2.3};
    std::vector<SlamPose> poses;
    for (int32_t e = 0; e <= 50; ++e)
    {
        // Smaller y is higher up. At e = 0 the camera is near (0, 0.041, 1.645), at e = 50 near
        // (0.502, 0.041, 1.879). The squared offsets from the centre add up to 0.64 in both cases,
        // so the distance stays 0.8 and only the viewing direction changes.
        const double a = e * M_PI / 180.0, up = 35.0 * M_PI / 180.0;
        poses.push_back(SlamPose::lookAt(
            {0.8 * std::cos(up) * std::sin(a), 0.5 - 0.8 * std::sin(up), 2.3 - 0.8 * std::cos(up) * std::cos(a)}, centre));
    }
    WorkingFolder folder;
    CoreHolder core = SetUpCore(folder);
    // The bootstrap's slots have to stay within 0..31, since 32..63 are taken by the twins below.
    core->parameters->maxAugmentedFeatures = 32;
    const CameraCalibration& camera = core->camera;
    FrameFeed feed(KitSize{640, 480});
    ASSERT_TRUE(feed.show(orvex::test::RenderGrey(scene, camera, poses[0])));
    FrameRecord* record = core->addFrameRecord(feed.frame, poses[0].m, false);
    core->bootstrapFeatures(poses[0].m, feed.frame, record);
    // Each slot on the table twice: with the normal (plane warp) in slot i,
    // without it in slot 32 + i.
    std::vector<Truth> truths(64);
    int32_t tableSlots = 0;
    for (int32_t i = 0; i < 32; ++i)
    {
        FeatureSlot& slot = core->featureSlots[i];
        if (slot.isFree())
            continue;
        const Truth truth = TruthOf(scene, poses[0], camera, slot.firstPixel);
        if (truth.surface < 0 || scene.surfaces()[static_cast<size_t>(truth.surface)].name != "table")
        {
            // Clearing also gives up the slot's reference to the record. The loops below then skip
            // index i because isFree() holds.
            slot.clear();
            continue;
        }
        const SlamVec3 normal = scene.surfaces()[static_cast<size_t>(truth.surface)].normal;
        FeatureSlot& twin = core->featureSlots[32 + i];
        // The twin starts from the same pixel, record and pose as the slot. Its identifier starts
        // at 100 to stay apart from those the bootstrap gave out.
        twin.initialise(slot.firstPixel, record, poses[0].m, -1, 100 + i, 1, 0, 0);
        for (FeatureSlot* s : {&slot, &twin})
        {
            // The true point replaces the starting guess in both slots, so a wrong depth cannot be
            // what makes one search fail and the other succeed.
            s->point[0] = static_cast<float>(truth.point.x);
            s->point[1] = static_cast<float>(truth.point.y);
            s->point[2] = static_cast<float>(truth.point.z);
        }
        slot.planeWarp = 1;
        slot.normal[0] = static_cast<float>(normal.x);
        slot.normal[1] = static_cast<float>(normal.y);
        slot.normal[2] = static_cast<float>(normal.z);
        truths[static_cast<size_t>(i)] = truths[static_cast<size_t>(32 + i)] = truth;
        ++tableSlots;
    }
    ASSERT_GE(tableSlots, 5);
    std::vector<double> planeErrors;
    int32_t planeMeasured = 0, parallelMeasured = 0, firstPlane = 0, firstParallel = 0;
    for (size_t k = 1; k < poses.size(); ++k)
    {
        ASSERT_TRUE(feed.show(orvex::test::RenderGrey(scene, camera, poses[k])));
        // Predicting at the true projection takes pose and filter errors out of the test. Should a
        // point not project, its slot keeps the earlier prediction.
        for (int32_t i = 0; i < 64; ++i)
        {
            FeatureSlot& slot = core->featureSlots[i];
            Vec2 truth;
            if (!slot.isFree() && Project(poses[k], camera, truths[static_cast<size_t>(i)].point, truth))
                slot.setPrediction(truth);
        }
        core->driverTracker.trackSlots(core->featureSlots, 64, feed.frame, poses[k].m);
        // The counts after one degree of motion are the baseline for both kinds of slot; measured
        // is summed as 0 or 1.
        if (k == 1)
            for (int32_t i = 0; i < 32; ++i)
            {
                firstPlane += core->featureSlots[i].measured;
                firstParallel += core->featureSlots[32 + i].measured;
            }
        // All frames are tracked, but just the last pose, 50 degrees round, is judged.
        if (k + 1 < poses.size())
            continue;
        for (int32_t i = 0; i < 32; ++i)
        {
            const FeatureSlot& plane = core->featureSlots[i];
            if (plane.isFree())
                continue;
            Vec2 truth;
            ASSERT_TRUE(Project(poses[k], camera, truths[static_cast<size_t>(i)].point, truth));
            if (plane.measured != 0)
            {
                ++planeMeasured;
                planeErrors.push_back(std::hypot(plane.measuredPixel.x - truth.x, plane.measuredPixel.y - truth.y));
            }
            parallelMeasured += core->featureSlots[32 + i].measured;
        }
    }
    // Judged against the slots each search measured at the start (a few
    // corners have too little texture for either).
    std::printf("table slots after 50 degrees: plane warp %d of %d (median error %.3f px), parallel patch %d of %d\n",
                planeMeasured, firstPlane, Percentile(planeErrors, 0.5), parallelMeasured, firstParallel);
    // With 20 slots of each kind measured at the start, at least 15 plane slots must remain and at
    // most 10 parallel ones. The upper bound shows that the view change is hard enough for the
    // normal to matter; without it, an easy scene would pass too.
    EXPECT_GE(planeMeasured, 0.75 * firstPlane);
    EXPECT_LT(Percentile(planeErrors, 0.5), 0.5);
    EXPECT_LE(parallelMeasured, 0.5 * firstParallel);
}
}
