// The image tracker's per-frame work against its budgets, in the same run:
// - collecting a frame of 10 tracked image targets with two virtual buttons
//   each, every one under extended tracking with the map's pose, within
//   50 us, with no malloc once the pools are warm;
// - PoseJitter of a six-pose history within 2 us;
// - the plane finder's rating of a 320 x 240 level (the level chosen out of a
//   640 x 480 pyramid, its corners counted, the window and quality updated)
//   within 1 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "Tracking/ImageTargets/Hooks/ExtendedTrackingManager.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/ImageTargets/PlaneFinder.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "bench/support/MallocCounting.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/DetectorTextures.h"
#include "tests/support/SignedFiles.h"

namespace
{
// At namespace scope, so it is constructed before the benchmarks run and before their static
// scenes are built on first use.
orvex::bench::EngineMemory g_EngineMemory;

// ---- the plane finder's rating

namespace plane_finder
{
// A drawn camera frame's three levels.
struct Pyramid
{
    // Members are initialised in the order they are declared, not in the order of this list. The
    // three vectors are declared ahead of levels because each ImageBuffer takes the address of a
    // filled vector; moving levels in front of them would read vectors not yet constructed.
    Pyramid()
        : big(orvex::test::DrawTexture(640, 480, 21)), mid(orvex::test::DrawTexture(320, 240, 22)),
          small(orvex::test::DrawTexture(160, 120, 23)), levels{VRIX::ImageBuffer(big.data(), VRIX::KitSize{640, 480}, 0),
                                                               VRIX::ImageBuffer(mid.data(), VRIX::KitSize{320, 240}, 0),
                                                               VRIX::ImageBuffer(small.data(), VRIX::KitSize{160, 120}, 0)}
    {
    }
    std::vector<uint8_t> big, mid, small;
    VRIX::ImageBuffer levels[3];
};

void BM_PlaneFinderRatesA320x240Level(benchmark::State& state)
{
    // The benchmark library may call this function several times to settle the iteration count and
    // to repeat the measurement. The statics keep the drawing of the pyramid to the first call,
    // and the estimator carries its state on from one call to the next.
    static Pyramid* pyramid = new Pyramid();
    static VRIX::FrameQualityEstimator* estimator = new VRIX::FrameQualityEstimator();
    const VRIX::ImageBuffer* levels[] = {&pyramid->levels[0], &pyramid->levels[1], &pyramid->levels[2]};
    for (auto _ : state)
    {
        const bool rated = estimator->rate(levels, 3);
        orvex::bench::KeepValue(rated);
    }
    // Guards the measurement: if no corners were counted, rate did not do the work that the budget
    // is meant for, and a fast time would say nothing.
    if (estimator->lastCornerCount() <= 0)
        state.SkipWithError("no corners were counted");
}
BENCHMARK(BM_PlaneFinderRatesA320x240Level)->Apply(orvex::bench::Measure<300, 3>);

// A budget written as a benchmark: each iteration spins for 1 ms, so the limit in absolute time
// becomes a ratio of 1.0 between two benchmarks of the same run. Budget50us and Budget2us below
// work the same way.
void PlaneFinderBudget1ms(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(1));
}
BENCHMARK(PlaneFinderBudget1ms)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_PlaneFinderRatesA320x240Level", "PlaneFinderBudget1ms", 1.0);
}

// ---- image tracker: collectFrameResults -----------------------------------------------

constexpr int kTargets = 10;

// A tracker over the three nodes with one active data set of ten image
// targets (two buttons each), all under extended tracking, and a store
// holding a frame's poses, button states and the map's camera pose.
struct CollectScene
{
    // Builds the scene in order: data set written to disk, graph and nodes, calibration, tracker
    // with the loaded set, then the published attributes. ok starts false and each stage goes on
    // only if it holds, so a scene that stopped early is recognised by the benchmark before it
    // runs a frame.
    CollectScene()
    {
        // Comes first because the data set is both written and loaded further down.
        orvex::test::InstallDataSetKey();
        VRIX::InstallImageTargetHooks();
        extractor.buildTables();
        orvex::test::DatasetWriter writer(extractor);
        for (int t = 0; t < kTargets; ++t)
        {
            orvex::test::DatasetTarget target;
            target.name = "t" + std::to_string(t);
            // A seed of its own for each target, 400 to 409.
            target.seed = 400 + static_cast<uint32_t>(t);
            target.width = 64;
            target.height = 48;
            // Target 3 gets the buttons b3a and b3b. The button attributes published at the end of
            // the constructor build the same names again, so both places have to change together.
            target.buttons = {{"b" + std::to_string(t) + "a", "0 0.1 0.2 0"}, {"b" + std::to_string(t) + "b", "0.3 0.1 0.5 0"}};
            writer.add(target);
        }
        const std::string path = writer.write(folder.path(""), "targets");

        graph = VRIX::SmartPtr<VRIX::NodeGraph>(VRIX::NodeGraph::create());
        // Factories are registered before the createNode calls, which ask for nodes by type name.
        graph->registerFactory(VRIX::MakeNaturalFeatureNodeFactory(0));
        graph->registerFactory(new VRIX::TypedNodeFactory<VRIX::DuridazAZO5>("DuridazAZO5"));
        graph->registerFactory(VRIX::MakeSLAMTrackingNodeFactory(2));
        detector = VRIX::SmartPtr<VRIX::INode>(graph->createNode("DetectorNFT5", nullptr));
        trackerNode = VRIX::SmartPtr<VRIX::INode>(graph->createNode("DuridazAZO5", nullptr));
        controller = VRIX::SmartPtr<VRIX::INode>(graph->createNode("SLAMController", nullptr));
        // The chain stops at the first failure, so configure is not called through a null pointer.
        // The controller is only checked for existence here.
        ok = detector && trackerNode && controller && detector->configure(nullptr) && trackerNode->configure(nullptr);
        if (!ok)
            return;
        VRIX::CameraCalibration calibration;
        calibration.width = 640;
        calibration.height = 480;
        calibration.focalX = calibration.focalY = 500;
        calibration.principalX = 320;
        calibration.principalY = 240;
        // Called once the size, focal lengths and principal point are set, and before the tracker
        // node receives the calibration.
        calibration.updateDerived();
        ok = trackerNode->node()->findInterface<VRIX::IVisionTracker>()->setCalibration(&calibration);
        ok = ok && tracker.attachTrackerNodes(detector.get(), trackerNode.get(), controller.get());
        // Set before createDataSet, since the data set's slot number comes from this pool and goes
        // into the pose payloads below.
        tracker.setIdAllocator(&slots);
        set = ok ? tracker.createDataSet() : nullptr;
        // Each step runs only if the one before it succeeded: load, activate, start, then raise
        // the limit so that all ten targets can be tracked in the same frame.
        ok = set != nullptr && set->load(path.c_str(), 2) && tracker.activateDataSet(set) && tracker.start() &&
             tracker.setMaxSimultaneousImageTargets(kTargets);
        if (!ok)
            return;

        // Nine rotation values, here the identity, followed by the translation (0.05, 0, 0.2).
        const float map[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.05f, 0.0f, 0.2f};
        // The name is taken from the tracker itself, so that this pose is the one it looks up as
        // the extended tracking map.
        mapPose = Pose(VRIX::ImageTargets::ImageTrackerImpl::ExtendedTrackingMapName(), "SLAMTracker", map, 1,
                       VRIX::KitByteArray());
        for (int t = 0; t < kTargets; ++t)
        {
            const std::string name = "t" + std::to_string(t);
            VRIX::ImageTargets::TrackableImpl* target = set->findTrackableByName(name.c_str());
            // A missing target ends the chain before getId is called, and one failure leaves ok
            // false for the rest of the loop.
            ok = ok && target != nullptr && tracker.startExtendedTracking(target->getId(), false);
            // The targets stand in a row 0.1 apart: target 3 is at (0.3, -0.05, 1.5).
            const float at[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.1f * t, -0.05f, 1.5f};
            // The payload ties the pose to its target by name and by the slot of the data set that
            // holds it.
            poses.push_back(Pose(name.c_str(), "DuridazAZO5", at, 1 | 4,
                                 VRIX::TaggedByteArray(name.c_str(), static_cast<uint16_t>(set->slot()))));
            for (const char* suffix : {"a", "b"})
            {
                VRIX::SmartPtr<VRIX::AttributeBoolean> button(new VRIX::AttributeBoolean(nullptr, 0));
                button->setName(("b" + std::to_string(t) + suffix).c_str());
                button->setSource("VirtualButtonTracker");
                // Both buttons of an even target are pressed and both of an odd one are released,
                // so each frame handles the two states.
                button->set(t % 2 == 0);
                buttons.push_back(button);
                store.publish(button.get());
            }
        }
    }
    // Fills in an attribute completely before publishing it, then returns the pointer. frame()
    // needs it to move the same object forward in time instead of publishing a new one.
    VRIX::SmartPtr<VRIX::AttributePose> Pose(const char* name, const char* source, const float pose[12],
                                             uint32_t flags, const VRIX::KitByteArray& key)
    {
        VRIX::SmartPtr<VRIX::AttributePose> attribute(new VRIX::AttributePose(nullptr, 0));
        attribute->setName(name);
        attribute->setSource(source);
        attribute->setFlags(flags);
        attribute->setPose(pose);
        attribute->setPayload(key);
        attribute->setAuxiliary1(0.9f);
        attribute->setAuxiliary2(0.9f);
        attribute->setAuxiliary3(0.9f);
        store.publish(attribute.get());
        return attribute;
    }
    // One frame: the published attributes move to the frame's time, the
    // results are collected and handed back as a recycled frame does.
    void frame()
    {
        // Steps 33 ms per frame from a start of 1 s, so the eight warm-up frames end at 1.264 s.
        // The clock runs on across calls of the benchmark and does not go back.
        now = VRIX::KitTimestamp::fromNanoseconds(now.toNanoseconds() + 33'000'000);
        mapPose->setDataTime(now);
        for (auto& pose : poses)
            pose->setDataTime(now);
        for (auto& button : buttons)
            button->setDataTime(now);
        // now is the time just set on the map pose, the target poses and the buttons, so the
        // tracker finds them all belonging to this frame.
        tracker.collectFrameResults(store, results, now);
        // The count is taken before the results are handed back; the benchmark checks it after the
        // loop.
        collected = results.size();
        for (const auto& result : results)
            tracker.reclaimResult(result.get());
        results.reserve(0);
    }

    orvex::test::SignedDataSetFolder folder;
    VRIX::DetectionKeypointExtractor extractor;
    VRIX::SmartPtr<VRIX::NodeGraph> graph;
    VRIX::SmartPtr<VRIX::INode> detector, trackerNode, controller;
    VRIX::KitIdPool slots;  // the data sets' slot numbers
    // The tracker holds plain pointers to the nodes and to the slot pool. Declared after them, it
    // would be destroyed before them.
    VRIX::ImageTargets::ImageTrackerImpl tracker;
    // Stays null when the nodes could not be attached; frame() does not use it.
    VRIX::ImageTargets::ImageTrackerDataSet* set = nullptr;
    VRIX::AttributeStore store;
    VRIX::SmartPtr<VRIX::AttributePose> mapPose;
    std::vector<VRIX::SmartPtr<VRIX::AttributePose>> poses;
    std::vector<VRIX::SmartPtr<VRIX::AttributeBoolean>> buttons;
    VRIX::KitVector<VRIX::SmartPtr<VRIX::Internal::Result>> results;
    VRIX::KitTimestamp now = VRIX::KitTimestamp::fromSeconds(1.0);
    uint64_t collected = 0;
    bool ok = false;
};

void BM_CollectTenExtendedTargetsWithButtons(benchmark::State& state)
{
    static CollectScene* scene = new CollectScene();
    if (!scene->ok)
    {
        state.SkipWithError("the scene was not built");
        return;
    }
    // Eight frames before counting, more than the six poses that the last check expects in a
    // target's history, so the measured frames start with that history full.
    for (int i = 0; i < 8; ++i)
        scene->frame();
    const uint64_t mallocs = orvex::bench::MallocCount();
    for (auto _ : state)
        scene->frame();
    // The counter has to be unchanged over all iterations together, so a single malloc in one
    // frame is enough to fail the benchmark.
    if (orvex::bench::MallocCount() != mallocs)
        state.SkipWithError("the warm frame allocated");
    // collected holds the last frame's count, so this covers the final frame rather than each one.
    if (scene->collected != kTargets)
        state.SkipWithError("not every target was reported");
    // One target stands for the ten. The constructor has already found every name, so the lookup
    // succeeds here, while the entry itself is still checked for null.
    auto* entry = scene->tracker.imageManager().findEntry(scene->set->findTrackableByName("t3")->getId());
    if (entry == nullptr || !entry->hasStoredPose || entry->ownHistory.size() != 6)
        state.SkipWithError("extended tracking did not hold the targets");
}
BENCHMARK(BM_CollectTenExtendedTargetsWithButtons)->Apply(orvex::bench::Measure<300, 3>);

void Budget50us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(50));
}
BENCHMARK(Budget50us)->Apply(orvex::bench::Measure<300, 3>);

// ---- PoseJitter ------------------------------------------------------------------------

void BM_PoseJitterOfSixPoses(benchmark::State& state)
{
    // A slow turn with a little shake: every step takes the full path.
    VRIX::Matrix34F poses[6];
    for (int i = 0; i < 6; ++i)
    {
        // Each pose turns by (0.01, 0.02, -0.005) more than the one before. The shake is in pose 3
        // alone, whose second component is 0.07 instead of 0.06.
        const float w[3] = {0.01f * i, 0.02f * i + (i == 3 ? 0.01f : 0.0f), -0.005f * i};
        const float v[3] = {0.01f * i, -0.02f, 1.0f + 0.01f * i};
        VRIX::SE3Exp(v, w, poses[i].data);
    }
    float rotation = 0.0f, translation = 0.0f;
    for (auto _ : state)
    {
        // The poses are the same on every pass; hiding them keeps the compiler from computing the
        // result once and moving the call out of the loop.
        orvex::bench::HideValue(poses);
        VRIX::ImageTargets::PoseJitter(poses, 6, rotation, translation);
        orvex::bench::KeepValue(rotation);
        orvex::bench::KeepValue(translation);
    }
    // Written as a negated comparison so that NaN fails too, since NaN > 0 is false. Both values
    // start at zero, so a call that wrote nothing is also caught.
    if (!(rotation > 0.0f) || !(translation > 0.0f))
        state.SkipWithError("no jitter measured");
}
BENCHMARK(BM_PoseJitterOfSixPoses)->Apply(orvex::bench::Measure<300, 3>);

void Budget2us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(2));
}
BENCHMARK(Budget2us)->Apply(orvex::bench::Measure<300, 3>);
}

// With a ratio of 1.0 the spin time is the limit itself: 50 us for a whole frame, and 2 us for one
// jitter call over six poses.
ORVEX_BENCH_TARGET_WITHIN("BM_CollectTenExtendedTargetsWithButtons", "Budget50us", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_PoseJitterOfSixPoses", "Budget2us", 1.0);
