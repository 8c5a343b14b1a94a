// Bundle adjustment: Levenberg-Marquardt on the SLAM room's local window
// (5 keyframes, about 500 points and 2,000 observations) and regional window
// (30 keyframes) to convergence, against Ceres on the same problem (angle-
// axis poses, analytic Jacobians, dense Schur, one thread); both final
// costs, evaluated in double here, must agree within 1e-6 relative (or ours
// lower). The reduction of the camera system with the vector kernels
// against the plain ones, and the covariance recovery against one solve.
// The solves run on the vector kernels, as on a phone whose profile allows
// them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "Tracking/Image/Core/LinAlgKernels.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BANormalEquations.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustSolver.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/BundleWindows.h"
#include "tests/support/CeresBundlePeer.h"

namespace
{
using namespace orvex::test;
using Solver = VRIX::BundleAdjustSolver<VRIX::ReprojectionModel>;

const BundleWindow& Window(bool regional)
{
    static const BundleWindow local = LocalBundleWindow(1), wide = RegionalBundleWindow(1);
    return regional ? wide : local;
}

void ToConvergence(Solver& solver)
{
    solver.minError = solver.minDecrease = solver.minStep = 0.0f;
    solver.maxIterations = 100;
}

// Ceres's cost on the window, once.
double CeresCost(bool regional)
{
    static const double costs[2] = {SolveWithCeres(Window(false)).cost, SolveWithCeres(Window(true)).cost};
    return costs[regional ? 1 : 0];
}

// The kernel modes: the plain table, and the vector forms a phone with a
// vector unit runs (the kit's start-up selects them from its profile).
constexpr int32_t kPlainKernels = 0;
constexpr int32_t kVectorKernels = static_cast<int32_t>(0x80000001u);

void LevenbergMarquardt(benchmark::State& state, bool regional)
{
    VRIX::selectLinAlgKernels(kVectorKernels);
    const BundleWindow& window = Window(regional);
    Solver solver;
    double cost = 0;
    for (auto _ : state)
    {
        FillBundleSolver(solver, window, true);
        ToConvergence(solver);
        VRIX::BundleAdjustStats stats;
        const auto started = std::chrono::steady_clock::now();
        const VRIX::BundleAdjustResult result = solver.solveLevenbergMarquardt(stats, false);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        orvex::bench::KeepValue(result.finalError);
        std::vector<SlamPose> poses;
        std::vector<SlamVec3> points;
        ReadBundleSolver(solver, poses, points);
        cost = BundleCost(window, poses, points);
    }
    const double ceres = CeresCost(regional);
    state.counters["relativeToCeres"] = cost / ceres - 1.0;
    state.counters["observations"] = double(window.sightings.size());
    if (!(cost <= ceres * (1.0 + 1e-6)))
        state.SkipWithError("the final cost is above Ceres's by more than 1e-6 relative");
}

void Ceres(benchmark::State& state, bool regional)
{
    const BundleWindow& window = Window(regional);
    for (auto _ : state)
    {
        double seconds = 0;
        const CeresBundleResult result = SolveWithCeres(window, 100, false, &seconds);
        state.SetIterationTime(seconds);
        orvex::bench::KeepValue(result.cost);
    }
}

void BM_LevenbergMarquardtLocal(benchmark::State& state)
{
    LevenbergMarquardt(state, false);
}
void BM_CeresLocal(benchmark::State& state)
{
    Ceres(state, false);
}
void BM_LevenbergMarquardtRegional(benchmark::State& state)
{
    LevenbergMarquardt(state, true);
}
void BM_CeresRegional(benchmark::State& state)
{
    Ceres(state, true);
}
BENCHMARK(BM_LevenbergMarquardtLocal)->UseManualTime()->Apply(orvex::bench::Measure<1000, 3>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CeresLocal)->UseManualTime()->Apply(orvex::bench::Measure<1000, 3>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevenbergMarquardtRegional)->UseManualTime()->Apply(orvex::bench::Measure<1000, 3>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CeresRegional)->UseManualTime()->Apply(orvex::bench::Measure<1000, 3>)->Unit(benchmark::kMillisecond);

// ---- the reduction and the covariance recovery on a built system

struct Built
{
    Solver solver;
    std::unique_ptr<VRIX::BANormalEquations> system;
};

Built& BuiltSystem(bool regional)
{
    static Built built[2];
    Built& b = built[regional ? 1 : 0];
    if (!b.system)
    {
        FillBundleSolver(b.solver, Window(regional), true);
        b.solver.robustError();
        b.solver.assignColumns();
        b.system = std::make_unique<VRIX::BANormalEquations>(b.solver.freeCameraCount, b.solver.freePointCount, 6,
                                                             3072);
        b.solver.system = b.system.get();
        b.solver.buildNormalEquations();
        b.solver.system = nullptr;
        b.system->solve(1e-3f, nullptr);  // the sorted lists and pairs
    }
    return b;
}

// The reduction's seconds of a solve under one kernel table.
void Reduction(benchmark::State& state, int32_t mode)
{
    VRIX::selectLinAlgKernels(mode);
    Built& b = BuiltSystem(true);
    for (auto _ : state)
    {
        VRIX::BundleAdjustStats stats;
        if (!b.system->solve(1e-3f, &stats))
            state.SkipWithError("the solve failed");
        state.SetIterationTime(stats.reductionSeconds);
    }
}

void BM_ReductionVectorKernels(benchmark::State& state)
{
    Reduction(state, kVectorKernels);
}
void BM_ReductionPlainKernels(benchmark::State& state)
{
    Reduction(state, kPlainKernels);
}
BENCHMARK(BM_ReductionVectorKernels)->UseManualTime()->Apply(orvex::bench::Measure<500, 3>);
BENCHMARK(BM_ReductionPlainKernels)->UseManualTime()->Apply(orvex::bench::Measure<500, 3>);

void BM_CovariancesLocal(benchmark::State& state)
{
    VRIX::selectLinAlgKernels(kVectorKernels);
    Built& b = BuiltSystem(false);
    for (auto _ : state)
        if (!b.system->computeCovariances(1.0f))
            state.SkipWithError("the recovery failed");
}
void BM_OneSolveLocal(benchmark::State& state)
{
    VRIX::selectLinAlgKernels(kVectorKernels);
    Built& b = BuiltSystem(false);
    for (auto _ : state)
        if (!b.system->solve(1e-3f, nullptr))
            state.SkipWithError("the solve failed");
}
BENCHMARK(BM_CovariancesLocal)->Apply(orvex::bench::Measure<500, 3>);
BENCHMARK(BM_OneSolveLocal)->Apply(orvex::bench::Measure<500, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_LevenbergMarquardtLocal/manual_time", "BM_CeresLocal/manual_time", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_LevenbergMarquardtRegional/manual_time", "BM_CeresRegional/manual_time", 1.0);
ORVEX_BENCH_TARGET_FASTER("BM_ReductionVectorKernels/manual_time", "BM_ReductionPlainKernels/manual_time", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_CovariancesLocal", "BM_OneSolveLocal", 3.0);
