// The natural-feature tracker's appearance alignment and lost-target
// recovery against their frame budgets, each against a spin of the
// budget's length in the same run.
// ---- inverse-compositional alignment:
// - the four-parameter alignment of a 40 x 30 keyframe onto a frame seen
//   from a moved camera, template work included (< 0.3 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/NaturalFeatureTracker/InverseCompositionalAligner.h"
#include "Tracking/NaturalFeatureTracker/RecoveryKeyframeStore.h"
#include "Tracking/NaturalFeatureTracker/SimilarityAlignment.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/support/AppearancePairs.h"
#include "tests/support/TrackingSequences.h"

// ---- similarity alignment and recovery:
// - `AlignKeyframeSimilarity` of a 40 x 30 keyframe onto a level image
//   turned by 4 degrees, shifted and scaled (< 0.2 ms);
// - the small image (level choice, down-sampling, 13-tap blur, half image,
//   sums) of a 640 x 480 four-level pyramid (< 0.2 ms);
// - `recoverLostTargets` against a full store of 75 keyframes: the
//   correlations, the rotation estimate and the three-level verification
//   of a target found again (< 3 ms).
namespace
{
using namespace VRIX;
using namespace VRIX::NaturalFeatures;

void AppearanceBudget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(AppearanceBudget)->Arg(200)->Arg(300)->Arg(3000)->Apply(orvex::bench::Measure<300, 3>);

CameraCalibration FullCamera()
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, none);
    return camera;
}

// A smooth texture sampled under a similarity (keyframe pixel to level
// pixel).
ImageBuffer SimilarityImage(const SimilarityWarp& S)
{
    ImageBuffer image;
    image.resize(KitSize{40, 30});
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
        {
            const float dx = (x - S.tx) / S.s, dy = (y - S.ty) / S.s;
            const float u = S.r00 * dx + S.r10 * dy, v = S.r01 * dx + S.r11 * dy;
            image.row(y)[x] = static_cast<uint8_t>(
                std::lround(128.0f + 55.0f * std::sin(0.45f * u + 0.2f * v) + 40.0f * std::cos(0.33f * v - 0.25f * u)));
        }
    return image;
}

void BM_AlignKeyframeSimilarity40x30(benchmark::State& state)
{
    const CameraCalibration camera = FullCamera();
    const float a = 4.0f * 3.14159265f / 180.0f;
    const Pose34 relative = {{std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1, 0.03f, -0.02f, -0.04f}};
    float distortion = 0;
    const SimilarityWarp S = SimilarityFromPose(relative, camera, distortion, 4, 1.0f);
    const ImageBuffer keyframe = SimilarityImage(SimilarityWarp{});
    const ImageBuffer level = SimilarityImage(S);
    const Pose34 keyframePose = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1}};
    SimilarityWorkspace workspace;
    Pose34 pose{};
    int64_t aligned = 0;
    for (auto _ : state)
    {
        aligned += AlignKeyframeSimilarity(camera, 4, 1.0f, keyframe, keyframePose, level, keyframePose, pose,
                                           0.19607843f, 0.3f, workspace)
                       ? 1
                       : 0;
        benchmark::ClobberMemory();
    }
    orvex::bench::KeepValue(pose.m[11]);
    state.counters["aligned"] = static_cast<double>(aligned) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AlignKeyframeSimilarity40x30)->Apply(orvex::bench::Measure<300, 3>);

FramePyramid View(const orvex::test::WarpPyramid& pyramid)
{
    FramePyramid frame;
    frame.levelCount = pyramid.count;
    for (int32_t l = 0; l < pyramid.count; ++l)
        frame.levels[l] = pyramid.pointers[l];
    return frame;
}

void BM_MakeSmallImage640x480(benchmark::State& state)
{
    orvex::test::SequenceTarget target;
    target.build(59, 640, 480, 100);
    orvex::test::WarpCamera camera;
    orvex::test::WarpOptions options;
    orvex::test::WarpPyramid pyramid;
    const orvex::test::WarpPose pose = {{1, 0, 0, 0, -1, 0, 0, 0, -1, 0.05f, 0.02f, 1.2f}};
    orvex::test::RenderTarget(target, pose, camera, options, pyramid);
    const FramePyramid frame = View(pyramid);
    RecoveryKeyframeStore store;
    RecoverySmallImage small, half;
    for (auto _ : state)
    {
        store.makeSmallImage(frame, small, &half);
        benchmark::ClobberMemory();
    }
    orvex::bench::KeepValue(small.sum + half.sum);
}
BENCHMARK(BM_MakeSmallImage640x480)->Apply(orvex::bench::Measure<300, 3>);

// A registered 640 x 480 target seen fronto-parallel across the frame; the
// store full of 75 keyframes of the target under other views (its own
// texture's among them), every one listing it.
struct RecoveryScene
{
    RecoveryScene()
    {
        VRIX::SeedRandom(4);
        target.build(59, 640, 480);
        camera.fill(calibration);
        core = std::make_unique<TrackingCore>();
        core->setCalibration(calibration);
        core->recoveryKeyframeInterval = 0;
        const float distance = 500.0f * target.size[0] / 640.0f;
        const orvex::test::WarpPose pose = {{1, 0, 0, 0, -1, 0, 0, 0, -1, 0.004f, -0.003f, distance}};
        orvex::test::WarpOptions options;
        options.clutter = false;
        orvex::test::RenderTarget(target, pose, camera, options, current);
        frame = View(current);
        core->prepareFrame(frame);
        TargetTrackingState& state = target.target->trackingState();
        orvex::test::WarpPyramid others[4];
        for (int32_t k = 0; k < 4; ++k)
        {
            orvex::test::WarpPose other = pose;
            other.m[9] += 0.08f * static_cast<float>(k + 1);
            other.m[11] *= 1.0f + 0.2f * static_cast<float>(k + 1);
            orvex::test::RenderTarget(target, other, camera, options, others[k]);
        }
        TargetPose entry;
        entry.state = &state;
        for (int32_t i = 0; i < 74; ++i)
            core->recoveryStore.store(View(others[i % 4]), &entry, 1, true, 0);
        core->registerForRecovery(state);
    }
    orvex::test::SequenceTarget target;
    orvex::test::WarpCamera camera;
    CameraCalibration calibration;
    orvex::test::WarpPyramid current;
    FramePyramid frame;
    std::unique_ptr<TrackingCore> core;
};

void BM_RecoverLostTargets75(benchmark::State& state)
{
    RecoveryScene scene;
    TrackingCore& core = *scene.core;
    TargetTrackingState& target = scene.target.target->trackingState();
    int64_t found = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        core.refound.clear();
        core.lostTargets.clear();
        core.lostTargets.pushBack(LostTarget{&target, 0});
        state.ResumeTiming();
        core.recoverLostTargets();
        found += core.refound.size() == 1 ? 1 : 0;
    }
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.counters["slots"] = static_cast<double>(core.recoveryStore.slots.size());
}
BENCHMARK(BM_RecoverLostTargets75)->Apply(orvex::bench::Measure<300, 3>);

// ---- inverse-compositional alignment

VRIX::NaturalFeatures::Pose34 ScaledPose(const orvex::test::WarpPose& pose)
{
    // Target units of a hundredth of its width, as the tracker's data sets
    // use (the stop rules' absolute step is sized for them).
    VRIX::NaturalFeatures::Pose34 out;
    for (int i = 0; i < 12; ++i)
        out.m[i] = i < 9 ? pose.m[i] : pose.m[i] * 100.0f;
    return out;
}

void BM_InverseCompositionalAlign4(benchmark::State& state)
{
    orvex::test::AppearanceScene scene;
    VRIX::CameraCalibration camera;
    scene.calibration(camera);
    const orvex::test::WarpPose key = orvex::test::TargetPose(0.0f, 10.0f, 1.3f);
    const orvex::test::WarpPose moved = orvex::test::MovedPose(key, 2, 3.0f, 0.03f, -0.02f, 0.05f);
    VRIX::ImageBuffer keyImage, input;
    scene.render(key, keyImage);
    scene.render(moved, input);
    VRIX::NaturalFeatures::InverseCompositionalAligner aligner;
    aligner.setup(camera, 1, false, 256.0f);
    const VRIX::NaturalFeatures::Pose34 keyPose = ScaledPose(key);
    const float plane[4] = {0, 0, 1, 0};
    int64_t aligned = 0;
    for (auto _ : state)
    {
        VRIX::NaturalFeatures::Pose34 out;
        aligned += aligner.align(keyImage, keyPose, input, keyPose, out, plane, true, nullptr) ? 1 : 0;
        orvex::bench::KeepValue(out);
    }
    if (aligned != static_cast<int64_t>(state.iterations()))
        state.SkipWithError("the alignment failed");
    state.counters["iterations"] = aligner.iterationsUsed;
}
BENCHMARK(BM_InverseCompositionalAlign4)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_AlignKeyframeSimilarity40x30", "AppearanceBudget/200", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_MakeSmallImage640x480", "AppearanceBudget/200", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_RecoverLostTargets75", "AppearanceBudget/3000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_InverseCompositionalAlign4", "AppearanceBudget/300", 1.0);
