// The block normal equations against Eigen's double precision on small
// windows: the assembled blocks and gradient, the back-substituted damped
// step, and the recovered covariances against the marginal blocks of the
// full inverse; then the structure's edges (one free camera, cameras without
// a common point, a singular point block, a point observed twice) and the
// width cap.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <memory>
#include <vector>

#include "Tracking/SLAMMapper/BundleAdjustment/BANormalEquations.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustSolver.h"
#include "tests/support/BundleWindows.h"

namespace
{
using namespace VRIX;
using orvex::test::BundleWindow;
using orvex::test::BundleWindowOptions;

template<class Model>
struct Dense
{
    Eigen::MatrixXd h;
    Eigen::VectorXd g;
};

// The solver's linearisation as a dense J^T W J and J^T W r.
template<class Model>
Dense<Model> DenseSystem(BundleAdjustSolver<Model>& s)
{
    constexpr int32_t K = Model::kResiduals, P = Model::kCameraParameters;
    const int64_t nc = int64_t(s.freeCameraCount) * P, n = nc + int64_t(s.freePointCount) * 3;
    Dense<Model> d{Eigen::MatrixXd::Zero(n, n), Eigen::VectorXd::Zero(n)};
    for (const auto& o : s.observations)
    {
        const int32_t cc = s.cameraColumn[o.camera], pc = s.pointColumn[o.point];
        float r[K], jc[K * P] = {}, jp[K * 3] = {};
        Model::linearise(s.cameras[o.camera], s.points[o.point].x, o, s.depthWeight, r, jc, jp);
        if (int64_t(o.camera) == s.gaugeCamera)
            Model::holdGauge(jc);
        float r2 = 0;
        for (float v : r)
            r2 += v * v;
        const double w = s.robust.weight(r2);
        Eigen::MatrixXd j = Eigen::MatrixXd::Zero(K, n);
        for (int32_t k = 0; k < K; ++k)
        {
            if (cc != 0xffff)
                for (int32_t a = 0; a < P; ++a)
                    j(k, cc * P + a) = jc[k * P + a];
            if (pc != 0xffff)
                for (int32_t a = 0; a < 3; ++a)
                    j(k, nc + pc * 3 + a) = jp[k * 3 + a];
        }
        Eigen::VectorXd rv(K);
        for (int32_t k = 0; k < K; ++k)
            rv(k) = r[k];
        d.h += w * j.transpose() * j;
        d.g += w * j.transpose() * rv;
    }
    return d;
}

template<class Model>
void Build(BundleAdjustSolver<Model>& s, BANormalEquations& eq)
{
    s.assignColumns();
    s.system = &eq;
    eq.clear(true);
    s.buildNormalEquations();
    s.system = nullptr;
}

double RelativeGap(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b)
{
    return (a - b).norm() / std::max(b.norm(), 1e-30);
}

BundleWindow SmallWindow(int32_t keyframes, int32_t fixed, uint32_t seed)
{
    BundleWindowOptions options;
    options.keyframes = keyframes;
    options.gridColumns = 4;
    options.gridRows = 3;
    options.seed = seed;
    BundleWindow window = orvex::test::MakeBundleWindow(options);
    for (int32_t c = 0; c < keyframes; ++c)
        window.cameraFixed[size_t(c)] = c < fixed;
    return window;
}

using Solver = BundleAdjustSolver<ReprojectionModel>;

TEST(BundleAdjustNormalEquations, MatchEigenAssemblySolveAndInverse)
{
    // Two fixed cameras hold the gauge (scale included), so H is regular;
    // the second window has one free camera (no camera pairs).
    for (int32_t keyframes : {4, 3})
    {
        SCOPED_TRACE(keyframes);
        const BundleWindow window = SmallWindow(keyframes, 2, 7);
        Solver s;
        orvex::test::FillBundleSolver(s, window, false);
        s.robustError();  // the robust threshold the build weighs with
        s.assignColumns();
        BANormalEquations eq(s.freeCameraCount, s.freePointCount, 6, 3072);
        Build(s, eq);
        const Dense<ReprojectionModel> d = DenseSystem(s);
        const int64_t nc = int64_t(s.freeCameraCount) * 6;
        const int64_t n = nc + int64_t(s.freePointCount) * 3;
        // U, V, W and g.
        for (int32_t c = 0; c < s.freeCameraCount; ++c)
        {
            const Eigen::Map<const Eigen::Matrix<float, 6, 6, Eigen::RowMajor>> u(eq.cameraBlocks.data() + c * 36);
            EXPECT_LT(RelativeGap(u.cast<double>(), d.h.block(c * 6, c * 6, 6, 6)), 1e-5);
            const BACameraBlocks& lists = eq.cameraPoints[uint64_t(c)];
            for (uint64_t k = 0; k < lists.points.size(); ++k)
            {
                const Eigen::Map<const Eigen::Matrix<float, 6, 3, Eigen::RowMajor>> w(lists.blocks.data() + k * 18);
                EXPECT_LT(RelativeGap(w.cast<double>(), d.h.block(c * 6, nc + lists.points[k] * 3, 6, 3)), 1e-5);
            }
        }
        for (int32_t p = 0; p < s.freePointCount; ++p)
        {
            const Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>> v(eq.pointBlocks.data() + p * 9);
            EXPECT_LT(RelativeGap(v.cast<double>(), d.h.block(nc + p * 3, nc + p * 3, 3, 3)), 1e-5);
        }
        const Eigen::Map<const Eigen::VectorXf> g(eq.gradient.data, n);
        EXPECT_LT(RelativeGap(g.cast<double>(), d.g), 1e-5);
        // The back-substituted step solves (H + lambda I) x = g.
        for (float lambda : {1e-3f, 1.0f})
        {
            ASSERT_TRUE(eq.solve(lambda, nullptr)) << lambda;
            const Eigen::Map<const Eigen::VectorXf> x(eq.solution.data, n);
            const Eigen::MatrixXd damped = d.h + double(lambda) * Eigen::MatrixXd::Identity(n, n);
            EXPECT_LT((damped * x.cast<double>() - d.g).norm() / d.g.norm(), 1e-4) << lambda;
        }
        // Covariances: the marginal blocks of H^-1, times the scale.
        const float scale = 4e-6f;
        ASSERT_TRUE(eq.computeCovariances(scale));
        const Eigen::MatrixXd inverse = d.h.inverse() * double(scale);
        Eigen::MatrixXd cameras(nc, nc);
        for (int64_t i = 0; i < nc; ++i)
            for (int64_t j = 0; j < nc; ++j)
                cameras(i, j) = eq.cameraCovariance.at(int32_t(i), int32_t(j));
        EXPECT_LT(RelativeGap(cameras, inverse.topLeftCorner(nc, nc)), 1e-3);
        double worst = 0;
        for (int32_t p = 0; p < s.freePointCount; ++p)
        {
            float block[9];
            eq.pointCovarianceBlock(p, block);
            const Eigen::Map<const Eigen::Matrix<float, 3, 3, Eigen::RowMajor>> m(block);
            worst = std::max(worst, RelativeGap(m.cast<double>(), inverse.block(nc + p * 3, nc + p * 3, 3, 3)));
        }
        EXPECT_LT(worst, 1e-3);
    }
}

// Cameras 1 and 2 free, camera 0 fixed; point 0 seen by 0 and 1, point 1
// by 0 and 2, point 2 by camera 1 alone, point 3 twice by camera 1 (and by
// camera 0): no point common to the free cameras.
struct HandWindow
{
    Solver solver;
    HandWindow(bool twice)
    {
        solver.robust.minimumThreshold = 1e30f;
        const float centres[3][3] = {{0, 0, 0}, {0.3f, 0, 0}, {-0.3f, 0.1f, 0}};
        for (int c = 0; c < 3; ++c)
        {
            ReprojectionModel::Camera camera;
            for (int i = 0; i < 3; ++i)
                camera.translation[i] = -centres[c][i];
            solver.addCamera(camera, c == 0);
        }
        const float points[4][3] = {{0.1f, 0.2f, 2.0f}, {-0.2f, 0.1f, 2.5f}, {0.0f, -0.1f, 1.5f}, {0.2f, 0, 3}};
        for (const auto& x : points)
            solver.addPoint(x, false);
        const int seen[][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 1}, {1, 2}, {0, 3}, {1, 3}};
        for (const auto& e : seen)
            for (int repeat = 0; repeat < (twice && e[1] == 3 && e[0] == 1 ? 2 : 1); ++repeat)
            {
                ReprojectionModel::Observation o;
                o.camera = uint64_t(e[0]);
                o.point = uint64_t(e[1]);
                const float* x = points[e[1]];
                o.u = (x[0] - centres[e[0]][0]) / (x[2] - centres[e[0]][2]) + 0.001f * float(e[1] + 1);
                o.v = (x[1] - centres[e[0]][1]) / (x[2] - centres[e[0]][2]) - 0.002f;
                solver.addObservation(o);
            }
        solver.robustError();
    }
};

TEST(BundleAdjustNormalEquations, CamerasWithoutACommonPointAndARepeatedObservation)
{
    HandWindow once(false), twice(true);
    once.solver.assignColumns();
    twice.solver.assignColumns();
    BANormalEquations a(2, 4, 6, 3072), b(2, 4, 6, 3072);
    Build(once.solver, a);
    Build(twice.solver, b);
    // The first solve sorts the lists and builds the pair structure; a
    // rebuild then writes into it. Both must hold the same system as the
    // first build, the repeated observation counted twice each time.
    ASSERT_TRUE(a.solve(0.5f, nullptr));
    ASSERT_TRUE(b.solve(0.5f, nullptr));
    EXPECT_EQ(a.pairCounts.size(), 1u);
    EXPECT_EQ(a.pairCounts[0], 0);  // cameras 1 and 2 share no free point
    for (int64_t i = 0; i < 6; ++i)
        for (int64_t j = 6; j < 12; ++j)
            EXPECT_EQ(a.reduced.at(int32_t(i), int32_t(j)), 0.0f);
    const Dense<ReprojectionModel> d = DenseSystem(twice.solver);
    std::vector<float> firstStep(b.solution.data, b.solution.data + b.solution.count);
    Build(twice.solver, b);
    ASSERT_TRUE(b.solve(0.5f, nullptr));
    const int64_t n = b.solution.count;
    const Eigen::Map<const Eigen::VectorXf> x(b.solution.data, n);
    EXPECT_LT(((d.h + 0.5 * Eigen::MatrixXd::Identity(n, n)) * x.cast<double>() - d.g).norm() / d.g.norm(), 1e-4);
    for (int64_t i = 0; i < n; ++i)
        EXPECT_NEAR(b.solution[i], firstStep[size_t(i)], 1e-6f + 1e-5f * std::fabs(firstStep[size_t(i)]));
    // Camera 1 lists point 3 once.
    EXPECT_EQ(b.cameraPoints[0].points.size(), 3u);
}

TEST(BundleAdjustNormalEquations, SingularPointBlockFailsOnlyUndamped)
{
    // Point 2 is seen by camera 1 alone: its V has rank 2.
    HandWindow hand(false);
    hand.solver.assignColumns();
    BANormalEquations eq(2, 4, 6, 3072);
    Build(hand.solver, eq);
    EXPECT_FALSE(eq.solve(0.0f, nullptr));
    EXPECT_TRUE(eq.solve(1e-3f, nullptr));
    EXPECT_FALSE(eq.computeCovariances(1.0f));
}

TEST(BundleAdjustNormalEquations, WiderThanTheCapIsNeverAllocatedOrSolved)
{
    HandWindow hand(false);
    hand.solver.assignColumns();
    BANormalEquations eq(2, 4, 6, 11);
    EXPECT_TRUE(eq.oversized());
    EXPECT_EQ(eq.reduced.data, nullptr);
    Build(hand.solver, eq);
    EXPECT_FALSE(eq.solve(1.0f, nullptr));
    EXPECT_FALSE(eq.computeCovariances(1.0f));

    // Through the solver: every solve fails, the damping climbs to 1e10 and
    // nothing moves.
    HandWindow capped(false);
    capped.solver.maxReducedColumns = 11;
    capped.solver.maxIterations = 100;
    capped.solver.minError = capped.solver.minDecrease = capped.solver.minStep = 0.0f;
    const float before = capped.solver.points[0].x[2];
    BundleAdjustStats stats;
    const BundleAdjustResult result = capped.solver.solveLevenbergMarquardt(stats, false);
    EXPECT_EQ(result.steps, 0);
    EXPECT_EQ(result.iterations, 10);
    EXPECT_GE(result.damping, 1e10f);
    EXPECT_EQ(capped.solver.points[0].x[2], before);
}

TEST(BundleAdjustNormalEquations, NoFreePointGivesTheCameraBlocksInverse)
{
    HandWindow hand(false);
    for (uint8_t& f : hand.solver.pointFixed)
        f = 1;
    hand.solver.assignColumns();
    BANormalEquations eq(2, 0, 6, 3072);
    Build(hand.solver, eq);
    // Camera 2 sees one point only: its block is singular; with both free
    // cameras seeing three points each it is regular.
    ReprojectionModel::Observation o;
    o.camera = 2;
    o.point = 0;
    o.u = 0.3f;
    o.v = 0.1f;
    hand.solver.addObservation(o);
    o.point = 3;
    o.u = 0.15f;
    hand.solver.addObservation(o);
    o.camera = 1;
    o.point = 1;
    o.u = -0.2f;
    hand.solver.addObservation(o);
    hand.solver.robustError();
    Build(hand.solver, eq);
    ASSERT_TRUE(eq.computeCovariances(1.0f));
    Eigen::MatrixXd u = Eigen::MatrixXd::Zero(12, 12);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 36; ++i)
            u(c * 6 + i / 6, c * 6 + i % 6) = eq.cameraBlocks[uint64_t(c * 36 + i)];
    Eigen::MatrixXd cov(12, 12);
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            cov(i, j) = eq.cameraCovariance.at(i, j);
    EXPECT_LT(RelativeGap(cov, u.inverse()), 1e-3);
}
}
