// The natural-feature detection engine in the same run as spin baselines of
// its budgets (one core):
// - one-shot detect of a 640 x 480 frame against 100 planar targets of 500
//   features each in the shared vocabulary tree, extraction included:
//   within 30 ms;
// - the homography RANSAC on 300 correspondences, half of them inliers:
//   within 1 ms;
// - the three-point pose RANSAC on 300 correspondences, half inliers: within
//   3 ms;
// - time-sliced detection of the same frame with a 10 ms budget per call:
//   the longest call of a cycle within 15 ms (reported as the iteration
//   time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/HomographyEstimation.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Geometry/PoseRansac.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "tests/support/DetectionScene.h"

namespace
{
// Has static storage, so it is set up before main runs; the engine objects in Data() are built
// later, on the first call from a benchmark.
orvex::bench::EngineMemory g_EngineMemory;

struct Scene
{
    // Builds the whole scene once: targets are drawn and filed, the set is activated, and a frame
    // is rendered and reduced to the pyramid that both detection benchmarks read.
    Scene()
    {
        // A smoke run keeps the same path with 4 targets, so its times say nothing about the
        // 100-target budget.
        const int targets = orvex::bench::IsSmokeRun() ? 4 : 100;
        for (int t = 0; t < targets; ++t)
        {
            // The number differs per target, 5000 for target0 up to 5099 for target99, so the
            // textures are reproducible from run to run.
            VRIX::test::DrawnTarget drawn = scene.draw("target" + std::to_string(t), 5000 + t);
            // 500 features a target: the drawn size's and the half size's.
            if (drawn.features.size() > 500)
                drawn.features.resize(500);
            scene.addPlanar(0, drawn);
            // Kept after the cut to 500 features; this is the one target that appears in the
            // frame, and the other 99 are there to be searched and rejected.
            if (t == 0)
                visible = drawn;
        }
        // Uses the same 0 that addPlanar filed under, and comes after the last target so that the
        // active set holds all of them.
        scene.activate(0);
        const orvex::test::GreyFrame frame = orvex::test::RenderTargets(
            {{&visible.texture, visible.width, visible.height, orvex::test::TargetPose(20, 25, 1.7f)}}, scene.camera,
            orvex::test::WarpOptions());
        // Three levels; the benchmarks pass them on through pyramid.pointers and pyramid.count.
        orvex::test::MakePyramid(frame, 3, scene.pyramid);
    }
    VRIX::test::DetectionScene scene;
    VRIX::test::DrawnTarget visible;
};

// Built on the first call and shared by both detection benchmarks. They call it ahead of their
// timed loops, so the costly setup stays out of the measured time.
Scene& Data()
{
    static Scene* data = new Scene();
    return *data;
}

// Spins for the argument's microseconds, which gives the targets at the end a reference measured
// on the same machine in the same run.
void Budget(benchmark::State& state)
{
    const auto length = std::chrono::microseconds(state.range(0));
    for (auto _ : state)
        orvex::bench::SpinFor(length);
}
// Every argument becomes part of the registered name, such as Budget/30000 for 30 ms, and the
// targets refer to these names.
BENCHMARK(Budget)->Arg(1000)->Arg(3000)->Arg(15000)->Arg(30000)->Apply(orvex::bench::Measure<300, 3>);

void BM_DetectOneShot(benchmark::State& state)
{
    Scene& data = Data();
    VRIX::test::DetectionScene& s = data.scene;
    uint64_t found = 0;
    for (auto _ : state)
    {
        s.engine->detect(s.pyramid.pointers, s.pyramid.count, s.excluded, nullptr);
        found += s.engine->results().size();
    }
    // found sums over the iterations, so this is the mean per detection; the features and matches
    // counters below come from the last detection alone.
    state.counters["results"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.counters["features"] = static_cast<double>(s.engine->features().size());
    state.counters["matches"] = static_cast<double>(s.engine->matches().size());
}
BENCHMARK(BM_DetectOneShot)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<1000, 3>);

// Each iteration one whole time-sliced cycle; its time is the longest call.
void BM_SlicedLongestCall(benchmark::State& state)
{
    Scene& data = Data();
    VRIX::test::DetectionScene& s = data.scene;
    double calls = 0.0, found = 0.0;
    for (auto _ : state)
    {
        double longest = 0.0;
        int call = 0;
        // The first call starts a cycle and later calls carry it on until stage() is back at 0.
        // The cap of 40 calls bounds an iteration to about 0.4 s at 10 ms a call.
        do
        {
            const auto start = std::chrono::steady_clock::now();
            s.engine->detectSliced(s.pyramid.pointers, s.pyramid.count, s.excluded, nullptr, 0.010f);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            longest = std::max(longest, seconds);
            ++call;
        } while (s.engine->stage() != 0 && call < 40);
        calls += call;
        found += static_cast<double>(s.engine->results().size());
        // Takes seconds, which is what duration<double> yields. A cycle with calls of 9, 12 and 10
        // ms is reported as 12 ms, not as their sum of 31 ms.
        state.SetIterationTime(longest);
    }
    state.counters["calls"] = calls / static_cast<double>(state.iterations());
    state.counters["results"] = found / static_cast<double>(state.iterations());
}
// UseManualTime makes the library use the value from SetIterationTime and adds /manual_time to the
// benchmark's name, which the target below has to spell out.
BENCHMARK(BM_SlicedLongestCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<1000, 3>);

float Uniform(float lo, float hi)
{
    return lo + (hi - lo) * static_cast<float>(VRIX::RandomValue()) / static_cast<float>(RAND_MAX);
}

// Applies a pose and divides by depth. The pose holds a row-major 3 x 3 matrix in its first nine
// floats and the translation in the last three. No camera intrinsics enter, so the result is not
// in pixels; c[2] must not be zero.
void Project(const float pose[12], const float x[3], float out[2])
{
    float c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = pose[3 * k] * x[0] + pose[3 * k + 1] * x[1] + pose[3 * k + 2] * x[2] + pose[9 + k];
    out[0] = c[0] / c[2];
    out[1] = c[1] / c[2];
}

void BM_HomographyRansac300(benchmark::State& state)
{
    // Seeded on entry because the library may call this function several times; each call then
    // builds the same correspondences.
    VRIX::SeedRandom(1);
    const orvex::test::WarpPose pose = orvex::test::TargetPose(20, 30, 2.0f);
    std::vector<VRIX::PlanarCorrespondence> set(300);
    for (size_t i = 0; i < set.size(); ++i)
    {
        VRIX::PlanarCorrespondence& c = set[i];
        c.target[0] = Uniform(-0.5f, 0.5f);
        c.target[1] = Uniform(-0.375f, 0.375f);
        // Zero depth puts all points on the target's plane, which is what makes their projection a
        // homography.
        const float x[3] = {c.target[0], c.target[1], 0.0f};
        Project(pose.m, x, c.image);
        // Odd indices lose their true projection to a random image point, which leaves 150 exact
        // inliers and 150 outliers.
        if (i % 2 == 1)
        {
            c.image[0] = Uniform(-0.6f, 0.6f);
            c.image[1] = Uniform(-0.45f, 0.45f);
        }
    }
    VRIX::HomographyRansac ransac;
    ransac.parameters.mirrored = true;
    ransac.parameters.inlierThreshold = 0.01f;
    // With half the pairs wrong, four random pairs are all inliers about once in 16 draws, so 50
    // draws miss such a sample with a chance of about 4%.
    ransac.parameters.minIterations = 50;
    ransac.parameters.maxIterations = 500;
    float h[9];
    VRIX::KitVector<uint32_t> inliers;
    uint64_t count = 0;
    for (auto _ : state)
    {
        ransac.run(set.data(), set.size(), set.size(), h, inliers);
        count += inliers.size();
    }
    state.counters["inliers"] = static_cast<double>(count) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HomographyRansac300)->Apply(orvex::bench::Measure<300, 3>);

void BM_PoseRansac300(benchmark::State& state)
{
    VRIX::SeedRandom(2);
    // A second seed and pose; the points below fill a cube rather than a plane, so the data suits
    // a general pose.
    const orvex::test::WarpPose pose = orvex::test::LookAtOrigin(30, 20, 2.0f, 10);
    std::vector<VRIX::PoseCorrespondence> set(300);
    VRIX::KitVector<uint32_t> ranked;
    for (size_t i = 0; i < set.size(); ++i)
    {
        VRIX::PoseCorrespondence& c = set[i];
        // Clears the fields that the loop does not set itself.
        c = {};
        for (float& v : c.point)
            v = Uniform(-0.5f, 0.5f);
        Project(pose.m, c.point, c.observed);
        if (i % 2 == 1)
        {
            c.observed[0] = Uniform(-0.6f, 0.6f);
            c.observed[1] = Uniform(-0.45f, 0.45f);
        }
        // Ranks are simply 0 to 299, so inliers and outliers alternate and the ranking gives no
        // hint of which pairs are good.
        ranked.pushBack(static_cast<uint32_t>(i));
    }
    VRIX::PoseRansac ransac;
    ransac.parameters.inlierThreshold = 0.01f;
    ransac.parameters.confidence = 0.98f;
    // Starts above the true ratio of 0.5. By the usual RANSAC formula, three-point samples at 98%
    // confidence need about 248 draws at 0.75 but about 30 at 0.5, which is below the minimum of
    // 50.
    ransac.parameters.initialOutlierRatio = 0.75f;
    ransac.parameters.minIterations = 50;
    float found[12];
    VRIX::KitVector<uint32_t> inliers;
    uint64_t count = 0;
    for (auto _ : state)
    {
        ransac.run(set.data(), ranked, set.size() / 3, found, inliers);
        count += inliers.size();
    }
    state.counters["inliers"] = static_cast<double>(count) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PoseRansac300)->Apply(orvex::bench::Measure<300, 3>);
}

// Both strings must match registered benchmark names exactly, argument included; the last value is
// the allowed ratio to the baseline.
ORVEX_BENCH_TARGET_WITHIN("BM_DetectOneShot", "Budget/30000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_SlicedLongestCall/manual_time", "Budget/15000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_HomographyRansac300", "Budget/1000", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_PoseRansac300", "Budget/3000", 1.0);
