// The keyframe creator on a thread of its own hands its keyframes to
// queued commands that the back end's thread runs, while a reader pins
// the map's snapshots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "tests/support/SquaresFrames.h"

namespace keyframe_creator_thread_tests
{
using namespace VRIX;

// The inserter thread hands over nine keyframes while the main thread polls snapshots for the live
// count. Nothing between the thread's start and its join may return early, since destroying a
// joinable std::thread ends the process; the checks therefore come after the join.
TEST(KeyframeCreatorThreads, QueuedKeyframesAreAddedOnTheBackEndsThreadWhileSnapshotsAreRead)
{
    SmartPtr<SlamContext> context(new SlamContext("default"));
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &context->configuration()));
    SmartPtr<KeyframeCreator> creator(new KeyframeCreator(backend.get(), context.get()));
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({160, 120}, {150, 150}, {80, 60}, none);
    creator->setCalibration(camera);
    const MapHandle handle = backend->mapStore().createMap()->handle();

    // A textured frame over a wall 1 m away.
    SLAMFrameInput frame = orvex::test::SquaresFrameInput(160, 120, 3);
    // One depth per pixel, 160 * 120 = 19200 values, which must agree with depthWidth and
    // depthHeight.
    frame.depth = std::make_shared<const std::vector<float>>(size_t(160 * 120), 1.0f);
    frame.depthWidth = 160;
    frame.depthHeight = 120;

    std::atomic<bool> done{false};
    std::atomic<int> handed{0};
    std::thread inserter([&] {
        SLAMTrackingResult statistics;
        KitVector<TargetObservationPoint> keypoints;
        // At Z = 1 the image position X / Z equals X, so point 4 has 0.2 in both places.
        for (int i = 0; i < 12; ++i)
            keypoints.pushBack(TargetObservationPoint{{0.05f * float(i), 0.0f, 1.0f}, {0.05f * float(i), 0.0f}, 0});
        const float first[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        // The target start has to come first: it is refused on a map that already has a keyframe.
        if (creator->addInitialKeyframeFromTarget(handle, frame, first, keypoints, nullptr, statistics, true, false)
                .idValid())
            ++handed;
        for (int k = 1; k <= 8; ++k)
        {
            const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.02f * float(k), 0, 0};
            const KitVector<MeasurementLogEntry> log;
            const KitVector<Vec2> positions;
            const KitVector<MapPointHandle> handles;
            SmartPtr<KeyframeCandidate> candidate(
                new KeyframeCandidate(log, positions, handles, camera, 0, pose, frame.depth, 1.0f, 0, 0.0f));
            // Even k (2, 4, 6, 8) take the depth road and odd k the ordinary one, four of each.
            const KeyframeHandle made = k % 2 == 0
                                            ? creator->addKeyframeWithDepth(handle, frame, *candidate, statistics, false)
                                            : creator->addKeyframe(handle, frame, *candidate, statistics, false);
            // A valid id says only that the keyframe was handed over; its command may still be
            // waiting to run.
            if (made.idValid())
                ++handed;
        }
        done = true;
    });
    SLAMMapStore& store = backend->mapStore();
    const int32_t reader = store.registerClient("Reader");
    uint64_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // On null, seen keeps its last count. A pinned snapshot is released under the same client
        // id before the next one is asked for.
        if (const SLAMMapSnapshot* snapshot = store.acquireSnapshot(handle, reader, nullptr))
        {
            seen = snapshot->keyframes.liveCount();
            store.releaseSnapshot(reader, snapshot, nullptr);
        }
        // The done flag alone would stop too early, with commands still queued; the ninth keyframe
        // must also show in a snapshot. If it never does, the deadline ends the loop and the check
        // on seen fails.
        if (done && seen == 9)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    inserter.join();
    EXPECT_EQ(handed.load(), 9);
    EXPECT_EQ(seen, 9u);
    // Starts false, so a visit that never calls the lambda fails the test.
    bool whole = false;
    backend->visitMap(handle, [&](SLAMMap& map) { whole = map.committed() && SLAMMap::checkIntegrity(&map); });
    EXPECT_TRUE(whole);
}
}
