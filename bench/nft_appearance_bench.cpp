// The natural-feature tracker's appearance alignment against its frame
// budgets, each against a spin of the budget's length in the same run:
// - the four-parameter inverse-compositional alignment of a 40 x 30
//   keyframe onto a frame seen from a moved camera, template work included
//   (< 0.3 ms).
#include <benchmark/benchmark.h>

#include <chrono>

#include "Tracking/NaturalFeatureTracker/InverseCompositionalAligner.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/support/AppearancePairs.h"

namespace
{
void AppearanceBudget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
BENCHMARK(AppearanceBudget)->Arg(300)->Apply(orvex::bench::Measure<300, 3>);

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

ORVEX_BENCH_TARGET_WITHIN("BM_InverseCompositionalAlign4", "AppearanceBudget/300", 1.0);
}
