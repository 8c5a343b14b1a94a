// The natural-feature tracker's edge tracking against its frame budgets,
// each against a spin of the budget's length in the same run:
// - one pyramid level's edgel search over 64 edgels at level 0 (< 0.3 ms);
// - an edgel selection update that rebuilds the selection (< 50 us);
// - a weakly textured target (18 corners, long straight edges) followed by
//   patches and edgels through a rendered 640 x 480 sequence (< 8 ms a
//   frame);
// - painting a cylinder side's image area into a 320 x 240 tracking mask
//   (bands of 5 rows walked against the side's quadric) within 0.5 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/CylinderShapes.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/support/CylinderScenes.h"
#include "tests/support/TrackingSequences.h"

namespace
{
namespace nft = VRIX::NaturalFeatures;

void EdgeBudget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(EdgeBudget)->Arg(50)->Arg(300)->Arg(500)->Arg(8000)->Apply(orvex::bench::Measure<300, 3>);

// The weakly textured target along the easy path, its frames rendered once.
struct EdgeScene
{
    EdgeScene()
    {
        target.buildWeak(7);
        orvex::test::SequenceOptions options;
        options.span = 0.3f;
        sequence = std::make_unique<orvex::test::TrackingSequence>(target, options);
        VRIX::CameraCalibration calibration;
        sequence->camera().fill(calibration);
        core = std::make_unique<nft::TrackingCore>();
        core->setCalibration(calibration);
        const int32_t count = orvex::bench::IsSmokeRun() ? 4 : sequence->frameCount();
        pyramids.resize(static_cast<size_t>(count));
        frames.resize(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
        {
            sequence->render(i, pyramids[static_cast<size_t>(i)]);
            nft::FramePyramid& frame = frames[static_cast<size_t>(i)];
            frame.levelCount = pyramids[static_cast<size_t>(i)].count;
            for (int32_t l = 0; l < frame.levelCount; ++l)
                frame.levels[l] = pyramids[static_cast<size_t>(i)].pointers[l];
        }
    }

    // The frame's state ready for a level search under the true pose.
    void prepare(int32_t frame)
    {
        core->prepareFrame(frames[static_cast<size_t>(frame)]);
        nft::Pose34 pose;
        const orvex::test::WarpPose& truth = sequence->truth(frame);
        std::copy(truth.m, truth.m + 12, pose.m);
        core->edgelTracker.searchDistance = 20.0f;
        core->edgelTracker.setPose(pose);
        this->pose = pose;
    }

    orvex::test::SequenceTarget target;
    std::unique_ptr<orvex::test::TrackingSequence> sequence;
    std::unique_ptr<nft::TrackingCore> core;
    std::vector<orvex::test::WarpPyramid> pyramids;
    std::vector<nft::FramePyramid> frames;
    nft::Pose34 pose{};
};

EdgeScene& SharedEdgeScene()
{
    static EdgeScene scene;
    return scene;
}

void BM_EdgelSearchLevel64(benchmark::State& state)
{
    EdgeScene& scene = SharedEdgeScene();
    scene.prepare(0);
    nft::EdgelSearchState& model = scene.target.target->trackingState().edgeModel;
    model.selectionBuilt = 0;
    VRIX::KitVector<nft::EdgelMatch> matches;
    int64_t found = 0;
    for (auto _ : state)
    {
        scene.core->edgelTracker.searchLevel(&model, scene.pose, matches, 0, false);
        found += static_cast<int64_t>(matches.size());
    }
    state.counters["candidates"] = static_cast<double>(scene.core->edgelTracker.selected[0]);
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_EdgelSearchLevel64)->Apply(orvex::bench::Measure<300, 3>);

void BM_EdgelSelectorRebuild(benchmark::State& state)
{
    EdgeScene& scene = SharedEdgeScene();
    scene.prepare(0);
    nft::EdgelSelector& selector = scene.target.target->trackingState().edgeModel.selector;
    nft::EdgelTracker& tracker = scene.core->edgelTracker;
    const int32_t coarsest = static_cast<int32_t>(tracker.projectors.size()) - 1;
    const VRIX::ImageBuffer* image = tracker.levelImage(coarsest);
    const float size[2] = {static_cast<float>(image->width()), static_cast<float>(image->height())};
    int64_t rebuilt = 0;
    for (auto _ : state)
    {
        selector.force = 1;
        rebuilt += selector.update(*tracker.projectors[static_cast<uint64_t>(coarsest)], size, 128) ? 1 : 0;
    }
    state.counters["selected"] = static_cast<double>(selector.selection.size());
    state.counters["rebuilt"] = static_cast<double>(rebuilt) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_EdgelSelectorRebuild)->Apply(orvex::bench::Measure<300, 3>);

// One frame of the sequence a time: the state carries its own pose as the
// tracker's hypothesis, starting again from the true pose at the first frame.
void BM_WeakTargetFrame(benchmark::State& state)
{
    EdgeScene& scene = SharedEdgeScene();
    nft::TargetTrackingState& tracking = scene.target.target->trackingState();
    const int32_t count = static_cast<int32_t>(scene.frames.size());
    int32_t i = 0;
    int64_t tracked = 0, frames = 0;
    bool last = false;
    for (auto _ : state)
    {
        scene.core->prepareFrame(scene.frames[static_cast<size_t>(i)]);
        if (i == 0 || !last)
            tracking.addHypothesis(scene.sequence->truth(i).m, VRIX::KitString("DetectorNFT5"));
        else
            tracking.addHypothesis(tracking.pose.m, VRIX::KitString("Tracker"));
        last = scene.core->trackTarget(tracking, nullptr);
        tracked += last ? 1 : 0;
        ++frames;
        i = i + 1 == count ? 0 : i + 1;
    }
    state.counters["tracked"] = static_cast<double>(tracked) / static_cast<double>(std::max<int64_t>(frames, 1));
}
BENCHMARK(BM_WeakTargetFrame)->Apply(orvex::bench::Measure<300, 3>);

// ---- cylinder shapes

void BM_CylinderSideMask320x240(benchmark::State& state)
{
    orvex::test::WarpCamera warp;
    VRIX::CameraCalibration camera;
    warp.fill(camera);
    VRIX::BitMask mask;
    mask.resize(VRIX::KitSize{320, 240});
    // A side of radius 1 and height 2 filling about half the image height.
    const VRIX::NaturalFeatures::CylinderGeometry side(1.0f, 1.0f, 2.0f);
    const orvex::test::WarpPose pose = orvex::test::CylinderViewPose(30.0f, 15.0f, 4.0f, 2.0f);
    bool painted = true;
    for (auto _ : state)
    {
        painted = VRIX::NaturalFeatures::buildShapeMask(side, camera, pose.m, mask, 0) && painted;
        orvex::bench::KeepValue(mask.bits());
    }
    const int32_t pixels = mask.countSetBits();
    if (!painted || pixels == 0)
        state.SkipWithError("the side painted nothing");
    state.counters["pixels"] = static_cast<double>(pixels);
}
BENCHMARK(BM_CylinderSideMask320x240)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_EdgelSearchLevel64", "EdgeBudget/300", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_EdgelSelectorRebuild", "EdgeBudget/50", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_WeakTargetFrame", "EdgeBudget/8000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_CylinderSideMask320x240", "EdgeBudget/500", 1.0);
