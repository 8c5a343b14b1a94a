// The keyframe work of the SLAM map commands and their tasks, one core,
// against plain work of the same run:
// - PatchWarp::samplePatch: 1,000 8 x 8 patches of a rendered room, each
//   along its own rotated, sheared and scaled warp (levels 0 to 3), at least
//   as fast as the same patches sampled in doubles (the exact bilinear
//   sampler the tests measure it against).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Tracking/SLAMMap/Pose/PatchWarp.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/ExactPatchSampler.h"
#include "tests/support/SlamScenes.h"

namespace
{
using namespace VRIX;

// Patch sampling: warps and centres whose grids stay inside their level.
struct WarpedPatches
{
    ImagePyramid pyramid = orvex::test::RenderPyramid(orvex::test::SlamScene::Room(5), orvex::test::SlamCamera(),
                                                      orvex::test::SlamPose::lookAt({0.2, -0.2, 0}, {0, 0.3, 2.4}));
    std::vector<std::array<float, 4>> warps;
    std::vector<Vec2> centres;

    WarpedPatches()
    {
        std::mt19937 random(29);
        std::uniform_real_distribution<double> unit(0, 1);
        while (warps.size() < 1000)
        {
            const double scale = 0.1 * std::pow(30.0, unit(random)), angle = 2 * M_PI * unit(random);
            const double shear = 0.6 * (unit(random) - 0.5), aspect = 0.7 + 0.6 * unit(random);
            const double c = std::cos(angle), s = std::sin(angle);
            const std::array<float, 4> A = {float(scale * c), float(scale * (c * shear - s * aspect)),
                                            float(scale * s), float(scale * (s * shear + c * aspect))};
            const Vec2 centre{float(40 + 560 * unit(random)), float(40 + 400 * unit(random))};
            NccPatch patch;
            double exact[64];
            const double Ad[4] = {A[0], A[1], A[2], A[3]}, cd[2] = {centre.x, centre.y};
            if (PatchWarp::samplePatch(&pyramid, A.data(), centre, patch) &&
                orvex::test::SampleExactPatch(pyramid, Ad, cd, exact))
            {
                warps.push_back(A);
                centres.push_back(centre);
            }
        }
    }
};

const WarpedPatches& Patches()
{
    static const WarpedPatches patches;
    return patches;
}

void BM_SamplePatchFixedPoint(benchmark::State& state)
{
    const WarpedPatches& p = Patches();
    NccPatch patch;
    for (auto _ : state)
        for (size_t i = 0; i < p.warps.size(); ++i)
        {
            orvex::bench::KeepValue(PatchWarp::samplePatch(&p.pyramid, p.warps[i].data(), p.centres[i], patch));
            orvex::bench::KeepValue(patch.pixels[27]);
        }
}
BENCHMARK(BM_SamplePatchFixedPoint)->Apply(orvex::bench::Measure<300, 5>);

void BM_SamplePatchDoubles(benchmark::State& state)
{
    const WarpedPatches& p = Patches();
    uint8_t pixels[64];
    double exact[64];
    for (auto _ : state)
        for (size_t i = 0; i < p.warps.size(); ++i)
        {
            const double A[4] = {p.warps[i][0], p.warps[i][1], p.warps[i][2], p.warps[i][3]};
            const double centre[2] = {p.centres[i].x, p.centres[i].y};
            orvex::bench::KeepValue(orvex::test::SampleExactPatch(p.pyramid, A, centre, exact));
            for (int32_t e = 0; e < 64; ++e)
                pixels[e] = static_cast<uint8_t>(exact[e] + 0.5);
            orvex::bench::KeepValue(pixels[27]);
        }
}
BENCHMARK(BM_SamplePatchDoubles)->Apply(orvex::bench::Measure<300, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_SamplePatchFixedPoint", "BM_SamplePatchDoubles", 1.0);
}
