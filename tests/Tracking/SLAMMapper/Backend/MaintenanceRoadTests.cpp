// The maintenance road: the orbit map of 40 keyframes built by the keyframe
// commands, activated on a back end whose initialisation registered its
// tasks (image-target preset, ICP switched on), run step by step through
// command batches as the back end's loop runs them: the map is whole after
// every run and its points stay on the true surfaces; a command queued
// while a task runs ends the run at its next abort test. The keyframes
// carry their depth (0.5% noise) and oriented points from the true
// surfaces, so the ICP task measures their pairs in the rounds; the
// keyframes left are then moved 1 degree and 1 cm off their true poses and
// further batches (the outlier remover switched off) bring them back from
// those measurements.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/ICP/ICPBundleAdjuster.h"
#include "Tracking/SLAMMapper/ICP/ICPPoseGraphSolver.h"
#include "tests/support/ICPKeyframeFixtures.h"
#include "tests/support/SlamKeyframeCommands.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

namespace
{
using namespace VRIX;
using orvex::test::SlamKeyframeRoad;

bool Whole(SlamKeyframeRoad& road)
{
    bool whole = false;
    return road.backend().visitMap(road.map(), [&](SLAMMap& map) { whole = SLAMMap::checkIntegrity(&map); }) &&
           whole;
}

TEST(MaintenanceRoad, TheOrbitMapStaysWholeAndOnItsSurfacesThroughTheTasksRounds)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    const orvex::test::SlamPath orbit = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 196);
    SlamKeyframeRoad road(scene, orvex::test::SlamCamera(), orbit.poses);
    road.configuration().applyImageTargetPreset();
    road.configuration().icp.enabled = 1;
    // The owner's initialise, before the first keyframe: the tasks that
    // keep records per keyframe hear of every one.
    SLAMMapperBackend& backend = road.backend();
    ASSERT_TRUE(backend.initialise());
    ASSERT_GT(backend.taskCount(), 0u);
    ASSERT_TRUE(road.addKeyframes(40));
    // The map's camera, as the mapper's set-camera command gives it (the
    // road's commands carry theirs only per keyframe).
    ASSERT_TRUE(backend.visitMap(road.map(), [](SLAMMap& map) { map.calibration.assign(orvex::test::SlamCamera()); }));
    // What the ICP task aligns, seen from the true poses (keyframe k holds
    // id k in slot k).
    std::vector<orvex::test::SlamPose> truth;
    for (int32_t k = 0; k < 40; ++k)
        truth.push_back(road.keyframePose(k));
    ASSERT_TRUE(backend.visitMap(road.map(), [&](SLAMMap& map) {
        ASSERT_EQ(orvex::test::AttachICPMeasurements(map, scene, orvex::test::SlamCamera(), truth, {8, 0.005, 140}),
                  40);
        int32_t k = 0;
        map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) { ASSERT_EQ(keyframe->handle.id, k++); });
    }));

    // The activation's own pass runs the first step.
    auto* activate = new MapCommandActivateMap();
    activate->map = road.map();
    ASSERT_EQ(road.run(activate), 1);
    ASSERT_TRUE(Whole(road));
    std::map<std::string, int> runs;
    uint64_t steps = 0;
    auto note = [&] {
        const SLAMMapperBackend::TaskRunReport report = backend.lastTaskRun();
        if (report.steps != steps && report.ran)
            runs[report.name] += 1;
        steps = report.steps;
    };
    note();

    // A helper queues a command (not waking the back end) as soon as the
    // remover runs; the test's thread steps as the loop does (no step while
    // a command waits) and then drains. Unarmed, the helper sleeps until
    // armed or done (a spinning one took a processor from the runs).
    std::atomic<bool> armed{false}, done{false};
    std::atomic<int> queued{0};
    std::mutex gate;
    std::condition_variable gateChanged;
    auto setGate = [&](std::atomic<bool>& flag, bool value) {
        {
            std::lock_guard<std::mutex> lock(gate);
            flag.store(value);
        }
        gateChanged.notify_all();
    };
    std::thread helper([&] {
        while (!done.load())
        {
            if (!armed.load())
            {
                std::unique_lock<std::mutex> lock(gate);
                gateChanged.wait(lock, [&] { return armed.load() || done.load(); });
                continue;
            }
            const MapperTask* running = backend.runningTask();
            if (armed.load() && running != nullptr && std::string(running->name()) == "KeyframeRemover")
            {
                armed.store(false);
                if (backend.enqueueCommand(new EmptyMapCommand(road.map()), false))
                    queued.fetch_add(1);
            }
            std::this_thread::yield();
        }
    });
    // The remover answers 1 for a run that was stopped (the others count
    // what they made).
    int aborted = 0, removerAborted = 0, removerStatus1 = 0;
    auto check = [&] {
        const SLAMMapperBackend::TaskRunReport report = backend.lastTaskRun();
        if (report.steps == steps)
            return;
        note();
        aborted += report.aborted ? 1 : 0;
        const bool remover = std::string(report.name) == "KeyframeRemover";
        removerAborted += remover && report.aborted ? 1 : 0;
        removerStatus1 += remover && report.aborted && report.result == 1 ? 1 : 0;
    };
    std::set<uint16_t> ids;
    auto keyframeIds = [&] {
        ids.clear();
        backend.visitMap(road.map(), [&](SLAMMap& map) {
            map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) { ids.insert(k->handle.id); });
        });
        return ids;
    };
    ASSERT_EQ(keyframeIds().size(), 40u);
    // The sightings before the rounds (point id, keyframe id).
    std::set<std::pair<uint32_t, uint16_t>> before;
    backend.visitMap(road.map(), [&](SLAMMap& map) {
        map.points.forEach([&](const SmartPtr<MapPoint>& p) {
            p->observations.forEach([&](Observation* o) { before.insert({p->handle.id, o->keyframe->handle.id}); });
        });
    });
    for (int batch = 0; batch < 16; ++batch)
    {
        setGate(armed, batch % 2 == 1);
        // The batch: a command (or the one the helper queued), whose pass
        // runs one step, published at once.
        if (backend.waitingCount() != 0)
            backend.wake();
        else
            ASSERT_TRUE(backend.queueEmptyCommand(road.map()));
        ASSERT_TRUE(Whole(road)) << backend.lastTaskRun().name;
        check();
        while (backend.waitingCount() == 0 && backend.runTaskStep())
        {
            ASSERT_TRUE(Whole(road)) << backend.lastTaskRun().name;
            check();
        }
        armed.store(false);
    }
    setGate(done, true);
    helper.join();

    for (uint64_t i = 0; i < backend.taskCount(); ++i)
        EXPECT_GT(runs[backend.task(i)->name()], 0) << backend.task(i)->name();
    EXPECT_GT(queued.load(), 0);
    // Stopped remover runs answer 1 (a request that came after the run's
    // last abort test, in its removal, leaves 0).
    EXPECT_GT(removerStatus1, 0);

    // Keyframes were removed, never id 0 nor the 6 newest (ids 34 to 39),
    // and every orbit frame is still located from the map's points.
    auto keptAndLocated = [&] {
        keyframeIds();
        EXPECT_EQ(ids.count(0), 1u);
        for (uint16_t id = 34; id < 40; ++id)
            EXPECT_EQ(ids.count(id), 1u) << id;
        const orvex::test::PathLocation located =
            orvex::test::LocatePathFromMap(road, scene, orvex::test::SlamCamera(), orbit.poses, 5);
        EXPECT_EQ(located.lostFrame, -1);
        EXPECT_LT(located.worstDegrees, 0.5);
        EXPECT_LT(located.worstDistance, 0.01);
        return located;
    };
    const orvex::test::PathLocation located = keptAndLocated();
    EXPECT_LT(ids.size(), 40u);
    EXPECT_GE(ids.size(), 13u);

    std::printf("runs:");
    for (const auto& [name, count] : runs)
        std::printf(" %s %d", name.c_str(), count);
    std::printf("; commands queued during runs %d, runs stopped %d (remover %d, status 1: %d); %zu keyframes "
                "left; frames located: worst %.3f degrees, %.2f mm\n",
                queued.load(), aborted, removerAborted, removerStatus1, keyframeIds().size(), located.worstDegrees,
                1000 * located.worstDistance);

    // The linker's new sightings of the points made from landmarks against
    // the landmarks' projections by the keyframes' poses (the linker's own
    // bounds on this map).
    std::vector<double> linked;
    backend.visitMap(road.map(), [&](SLAMMap& map) {
        map.points.forEach([&](const SmartPtr<MapPoint>& p) {
            const uint32_t landmark = p->value >= 1.0f ? uint32_t(p->value) : 0;
            p->observations.forEach([&](Observation* o) {
                float pose[12], pixel[2];
                o->keyframe->pose.matrix(pose);
                if (landmark != 0 && before.count({p->handle.id, o->keyframe->handle.id}) == 0 &&
                    orvex::test::ProjectPinhole(orvex::test::SlamCamera(), orvex::test::SlamPose::of(pose),
                                                road.landmark(landmark), pixel))
                    linked.push_back(std::hypot(o->image[0] - pixel[0], o->image[1] - pixel[1]));
            });
        });
    });
    ASSERT_GT(linked.size(), 10000u);
    EXPECT_LT(orvex::test::Quantile(linked, 0.5), 0.8);
    EXPECT_LT(orvex::test::Quantile(linked, 0.65), 1.0);
    EXPECT_LT(orvex::test::Quantile(linked, 0.99), 3.0);
    std::printf("linked %zu sightings: median %.2f px, 65th %.2f px, 99th %.2f px\n", linked.size(),
                orvex::test::Quantile(linked, 0.5), orvex::test::Quantile(linked, 0.65),
                orvex::test::Quantile(linked, 0.99));

    // The points stay within the keyframe commands' bounds.
    const std::vector<double> errors = road.surfaceErrors();
    ASSERT_GT(errors.size(), 2000u);
    EXPECT_LT(orvex::test::Quantile(errors, 0.5), 0.005);
    EXPECT_LT(orvex::test::Quantile(errors, 0.95), 0.015);

    // The keyframes left moved off their true poses; the batches after it
    // run the tasks again, the ICP task from the pairs it measured. Moved a
    // degree by hand, every sighting lies pixels off its point: the outlier
    // remover, which would take every point out, is switched off for them.
    road.configuration().outlierRemovalEnabled = 0;
    // What brings them back here is the ICP task's measurements alone: the
    // bundle adjusters, which hold only keyframe 0 and so not the map's
    // scale, are switched off for them.
    road.configuration().bundleAdjustment.localWindowKeyframes = 0;
    road.configuration().bundleAdjustment.regionalWindowKeyframes = 0;
    road.configuration().bundleAdjustment.globalAdjustmentEnabled = 0;
    std::mt19937 random(5);
    std::map<uint16_t, orvex::test::SlamPose> start;
    int32_t gbaBefore = 0;
    ASSERT_TRUE(backend.visitMap(road.map(), [&](SLAMMap& map) {
        map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
            const orvex::test::SlamPose moved =
                orvex::test::MovedOffPose(truth[keyframe->handle.id], random, 1.0f, 0.01f);
            keyframe->pose.set(moved.m, moved.m + 9);
            keyframe->flags &= ~Keyframe::kFlagAdjusted;
            start[keyframe->handle.id] = moved;
        });
        gbaBefore = map.gbaRevision();
    }));
    for (int batch = 0; batch < 3; ++batch)
    {
        ASSERT_TRUE(backend.queueEmptyCommand(road.map()));
        ASSERT_TRUE(Whole(road)) << backend.lastTaskRun().name;
        while (backend.waitingCount() == 0 && backend.runTaskStep())
            ASSERT_TRUE(Whole(road)) << backend.lastTaskRun().name;
    }
    keptAndLocated();

    // Keyframe centres against the true ones after a similarity alignment,
    // over the keyframes with a measured pair (the first keyframes see
    // little but the back wall: their pairs are refused as ill-conditioned,
    // and nothing moves them).
    ICPBundleAdjuster* icp = nullptr;
    for (uint64_t i = 0; i < backend.taskCount(); ++i)
        if (std::string(backend.task(i)->name()) == "ICPBundleAdjuster")
            icp = static_cast<ICPBundleAdjuster*>(backend.task(i));
    ASSERT_NE(icp, nullptr);
    std::vector<orvex::test::SlamPose> solved, truthPaired, startPaired;
    int32_t gbaAfter = 0;
    size_t left = 0;
    backend.visitMap(road.map(), [&](SLAMMap& map) {
        std::vector<Keyframe*> keyframes;
        map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) { keyframes.push_back(keyframe.get()); });
        left = keyframes.size();
        ICPPoseGraphSolver& solver = *icp->findOrCreateState(road.map())->solver;
        for (Keyframe* keyframe : keyframes)
        {
            EXPECT_TRUE(keyframe->flags & Keyframe::kFlagAdjusted) << keyframe->handle.id;
            bool paired = false;
            for (Keyframe* other : keyframes)
            {
                const ICPPairCacheEntry* entry = keyframe->handle.id < other->handle.id
                                                     ? solver.pairCacheEntry(keyframe->handle, other->handle)
                                                     : solver.pairCacheEntry(other->handle, keyframe->handle);
                paired = paired || (other != keyframe && entry != nullptr &&
                                    entry->state == ICPPairCacheEntry::kMeasured);
            }
            if (!paired)
                continue;
            solved.push_back(orvex::test::PoseOfKeyframe(*keyframe));
            truthPaired.push_back(truth[keyframe->handle.id]);
            startPaired.push_back(start[keyframe->handle.id]);
        }
        gbaAfter = map.gbaRevision();
    });
    EXPECT_GT(gbaAfter, gbaBefore);
    ASSERT_GE(solved.size(), left / 2);
    const double ateBefore = orvex::test::AbsoluteTrajectoryError(startPaired, truthPaired, true).rmse;
    const double ateAfter = orvex::test::AbsoluteTrajectoryError(solved, truthPaired, true).rmse;
    EXPECT_LT(ateAfter, 0.003);
    std::printf("%zu of %zu keyframes paired: centre ATE %.2f mm -> %.2f mm; GBA revision %d -> %d\n", solved.size(),
                left, 1000 * ateBefore, 1000 * ateAfter, gbaBefore, gbaAfter);
}
}
