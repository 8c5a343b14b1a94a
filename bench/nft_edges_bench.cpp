// The natural-feature tracker's edge and contour work against its frame
// budgets:
// - painting a cylinder side's image area into a 320 x 240 tracking mask
//   (bands of 5 rows walked against the side's quadric) within 0.5 ms.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/CylinderShapes.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/support/CylinderScenes.h"

namespace
{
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
BENCHMARK(BM_CylinderSideMask320x240)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void Budget500us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(500));
}
BENCHMARK(Budget500us)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_WITHIN("BM_CylinderSideMask320x240", "Budget500us", 1.0);
}
