/*
 * Minimises a bundle window's reprojection error with Ceres, giving a reference result for the
 * project's own solver. SolveWithCeres copies the start into two flat double arrays, six values a
 * camera and three a point, and hands Ceres pointers into them. During the solve Ceres calls
 * CeresReprojection for residuals and derivatives and updates those arrays in place. The result is
 * then read back from the same arrays, so they must stay put from the first residual block to the
 * read-back.
 */
#pragma once
// Ceres as the bundle-adjustment solver's peer: the same window (angle-axis
// poses, the same cameras held), least squares with analytic Jacobians,
// Levenberg-Marquardt over a dense Schur complement on one thread. Header
// only, so that only the programs that link Ceres see it.
#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "tests/support/BundleWindows.h"
#include "tests/support/CeresPose.h"

namespace orvex::test
{
// u - x / z, v - y / z of X_c = R(w) X + t, with d(R X)/dw = -[R X]x J(w),
// J the left Jacobian of the rotation vector.
class CeresReprojection final : public ceres::SizedCostFunction<2, 6, 3>
{
public:
    CeresReprojection(double u, double v) : m_U(u), m_V(v) {}

    // parameters[0] is the pose (angle-axis, then translation) and parameters[1] the point, in the
    // order of the template's 6 and 3.
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override
    {
        const double* pose = parameters[0];
        const double* x = parameters[1];
        double p[3];
        // The rotated point is kept apart from the translated one, because the rotation's
        // derivative below needs R X without t.
        ceres::AngleAxisRotatePoint(pose, x, p);
        const double q[3] = {p[0] + pose[3], p[1] + pose[4], p[2] + pose[5]};
        const double zi = 1.0 / q[2];
        const double pu = q[0] * zi, pv = q[1] * zi;
        residuals[0] = m_U - pu;
        residuals[1] = m_V - pv;
        // Ceres passes null when it wants residuals only, and a null entry for a block held
        // constant, hence the separate checks below.
        if (jacobians == nullptr)
            return true;
        // d residual / d q.
        const double dq[2][3] = {{-zi, 0, pu * zi}, {0, -zi, pv * zi}};
        double r[9];
        ceres::AngleAxisToRotationMatrix(pose, ceres::RowMajorAdapter3x3(r));
        if (jacobians[0] != nullptr)
        {
            const double* w = pose;
            const double th2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
            const double th = std::sqrt(th2);
            double a, b;
            // Both quotients tend to 0/0 as the angle vanishes, so their limits stand in. At th =
            // 0.1 they are already close: a = 0.49958, b = 0.16658.
            if (th < 1e-8)
                a = 0.5, b = 1.0 / 6.0;
            else
                a = (1 - std::cos(th)) / th2, b = (th - std::sin(th)) / (th2 * th);
            const double wx[9] = {0, -w[2], w[1], w[2], 0, -w[0], -w[1], w[0], 0};
            double jl[9];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                {
                    double w2 = 0;
                    for (int k = 0; k < 3; ++k)
                        w2 += wx[3 * i + k] * wx[3 * k + j];
                    // J = I + a [w]x + b [w]x^2, where w2 is the (i, j) entry of the squared
                    // matrix.
                    jl[3 * i + j] = (i == j ? 1.0 : 0.0) + a * wx[3 * i + j] + b * w2;
                }
            const double px[9] = {0, -p[2], p[1], p[2], 0, -p[0], -p[1], p[0], 0};
            double dw[9];  // -[p]x J
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                {
                    double sum = 0;
                    for (int k = 0; k < 3; ++k)
                        sum -= px[3 * i + k] * jl[3 * k + j];
                    dw[3 * i + j] = sum;
                }
            for (int row = 0; row < 2; ++row)
                for (int j = 0; j < 3; ++j)
                {
                    double rot = 0;
                    for (int k = 0; k < 3; ++k)
                        rot += dq[row][k] * dw[3 * k + j];
                    // Each row holds three rotation columns, then three translation columns: row
                    // 1, j = 2 fills entries 8 and 11. As dq/dt is the identity, the translation
                    // part is dq itself.
                    jacobians[0][row * 6 + j] = rot;
                    jacobians[0][row * 6 + 3 + j] = dq[row][j];
                }
        }
        if (jacobians[1] != nullptr)
            for (int row = 0; row < 2; ++row)
                for (int j = 0; j < 3; ++j)
                {
                    double sum = 0;
                    for (int k = 0; k < 3; ++k)
                        sum += dq[row][k] * r[3 * k + j];
                    // Since dq/dX = R, the point's block is the projection derivative times the
                    // rotation matrix.
                    jacobians[1][row * 3 + j] = sum;
                }
        return true;
    }

private:
    double m_U, m_V;
};

struct CeresBundleResult
{
    std::vector<SlamPose> poses;
    std::vector<SlamVec3> points;
    double cost = 0;  // our measure: the plain sum of squares
    int iterations = 0;
};

// Least squares on the window from its start (inliersOnly leaves the
// outliers out); solveSeconds, when given, receives the time of the solve
// alone (the problem's set-up left out).
inline CeresBundleResult SolveWithCeres(const BundleWindow& window, int maxIterations = 100, bool inliersOnly = false,
                                        double* solveSeconds = nullptr)
{
    std::vector<double> cameras(window.startPoses.size() * 6), points(window.startPoints.size() * 3);
    for (size_t c = 0; c < window.startPoses.size(); ++c)
        PoseToCeres(window.startPoses[c].m, &cameras[c * 6]);
    for (size_t p = 0; p < window.startPoints.size(); ++p)
    {
        points[p * 3] = window.startPoints[p].x;
        points[p * 3 + 1] = window.startPoints[p].y;
        points[p * 3 + 2] = window.startPoints[p].z;
    }
    ceres::Problem problem;
    for (const BundleSighting& s : window.sightings)
    {
        if (inliersOnly && s.outlier)
            continue;
        // The problem owns the cost object and recognises shared cameras and points by their
        // addresses. The null loss leaves plain squares, so outliers that are kept count in full.
        problem.AddResidualBlock(new CeresReprojection(s.u, s.v), nullptr, &cameras[size_t(s.camera) * 6],
                                 &points[size_t(s.point) * 3]);
    }
    // A camera without a sighting in use never entered the problem, and Ceres aborts when asked to
    // fix an unknown block. This must therefore follow the residual blocks.
    for (size_t c = 0; c < window.startPoses.size(); ++c)
        if (window.cameraFixed[c] && problem.HasParameterBlock(&cameras[c * 6]))
            problem.SetParameterBlockConstant(&cameras[c * 6]);
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_SCHUR;
    options.minimizer_type = ceres::TRUST_REGION;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.num_threads = 1;
    options.max_num_iterations = maxIterations;
    // With zero tolerances a merely small improvement does not end the run; it goes on to
    // maxIterations or until Ceres can make no further progress.
    options.function_tolerance = 0;
    options.gradient_tolerance = 0;
    options.parameter_tolerance = 0;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    const auto started = std::chrono::steady_clock::now();
    ceres::Solve(options, &problem, &summary);
    if (solveSeconds != nullptr)
        *solveSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    CeresBundleResult result;
    result.poses.resize(window.startPoses.size());
    for (size_t c = 0; c < window.startPoses.size(); ++c)
    {
        // Fixed cameras also pass through angle-axis and back, so they may differ from their start
        // by rounding.
        PoseFromCeres(&cameras[c * 6], result.poses[c].m);
    }
    result.points.resize(window.startPoints.size());
    for (size_t p = 0; p < window.startPoints.size(); ++p)
        result.points[p] = {points[p * 3], points[p * 3 + 1], points[p * 3 + 2]};
    // Ceres reports half the sum of squares: a single residual of (0.003, 0.004) gives 0.0000125
    // there and 0.000025 here.
    result.cost = 2.0 * summary.final_cost;
    // Ceres's list includes an entry for the starting point, so this is not purely a count of
    // steps taken.
    result.iterations = int(summary.iterations.size());
    return result;
}
}
