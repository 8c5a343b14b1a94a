#pragma once
// Ceres as the peer of the ICP pose-graph solver: the same poses and
// measured pairs, the same residual (the twist log of M T_i T_j^-1,
// translation part then rotation part), every pose free as an angle-axis
// rotation and a translation except the first (the graph's six free
// directions change no cost), each pair under Ceres's Tukey loss at the
// given squared scale, solved densely on one thread. Ceres's
// rho(s) = a^2 / 6 (1 - (1 - s / a^2)^3) has the derivative (1 - s / a^2)^2 / 2,
// the solver's weight up to a constant, so both minimise the same sum once
// the scale is the same. The solver takes its scale anew from the median at
// every evaluation, starting wide; Ceres started at the final, narrow scale
// from moved poses finds the pairs beyond it flat and leaves them there, so
// the peer solves in two rounds: at the scale of the start, then at the
// final one. Header only, so that only the programs that link Ceres see it.
#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/CeresPose.h"

namespace orvex::test
{
struct PoseGraphEdge
{
    int first;
    int second;
    double measured[12];  // camera first to camera second: rotation rows, then translation
};

struct PoseGraphResidual
{
    double m[12];

    template<class T>
    bool operator()(const T* a, const T* b, T* r) const
    {
        T ra[9], rb[9];
        ceres::AngleAxisToRotationMatrix(a, ceres::RowMajorAdapter3x3(ra));
        ceres::AngleAxisToRotationMatrix(b, ceres::RowMajorAdapter3x3(rb));
        // A = T_a T_b^-1 = [Ra Rb^T | ta - Ra Rb^T tb]; E = M A.
        T rab[9], tab[3], re[9], te[3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                rab[3 * i + j] = ra[3 * i] * rb[3 * j] + ra[3 * i + 1] * rb[3 * j + 1] + ra[3 * i + 2] * rb[3 * j + 2];
        for (int i = 0; i < 3; ++i)
            tab[i] = a[3 + i] - (rab[3 * i] * b[3] + rab[3 * i + 1] * b[4] + rab[3 * i + 2] * b[5]);
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                re[3 * i + j] = m[3 * i] * rab[j] + m[3 * i + 1] * rab[3 + j] + m[3 * i + 2] * rab[6 + j];
            te[i] = m[3 * i] * tab[0] + m[3 * i + 1] * tab[1] + m[3 * i + 2] * tab[2] + m[9 + i];
        }
        T w[3];
        ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3<const T>(re), w);
        const T theta2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
        T c;
        if (theta2 > T(1e-8))
        {
            const T theta = sqrt(theta2);
            const T h = theta / T(2);
            c = (T(1) - h / tan(h)) / theta2;
        }
        else
            c = T(1.0 / 12.0) + theta2 / T(720.0);
        T wxt[3] = {w[1] * te[2] - w[2] * te[1], w[2] * te[0] - w[0] * te[2], w[0] * te[1] - w[1] * te[0]};
        T wxwxt[3] = {w[1] * wxt[2] - w[2] * wxt[1], w[2] * wxt[0] - w[0] * wxt[2], w[0] * wxt[1] - w[1] * wxt[0]};
        for (int k = 0; k < 3; ++k)
        {
            r[k] = te[k] - T(0.5) * wxt[k] + c * wxwxt[k];
            r[3 + k] = w[k];
        }
        return true;
    }
};

// poses: 12 floats each, changed in place to the solution.
inline ceres::Solver::Summary SolvePoseGraphWithCeres(std::vector<float>& poses,
                                                      const std::vector<PoseGraphEdge>& edges, double startScale,
                                                      double finalScale)
{
    const int count = int(poses.size() / 12);
    std::vector<double> parameters(6 * size_t(count));
    for (int i = 0; i < count; ++i)
        PoseToCeres(&poses[12 * size_t(i)], &parameters[6 * size_t(i)]);
    ceres::Solver::Summary summary;
    for (const double squaredScale : {startScale, finalScale})
    {
        ceres::Problem problem;
        for (const PoseGraphEdge& edge : edges)
        {
            auto* residual = new PoseGraphResidual;
            std::copy(edge.measured, edge.measured + 12, residual->m);
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<PoseGraphResidual, 6, 6, 6>(residual),
                                     new ceres::TukeyLoss(std::sqrt(squaredScale)),
                                     &parameters[6 * size_t(edge.first)], &parameters[6 * size_t(edge.second)]);
        }
        if (problem.HasParameterBlock(&parameters[0]))
            problem.SetParameterBlockConstant(&parameters[0]);
        ceres::Solver::Options options;
        options.linear_solver_type = ceres::DENSE_NORMAL_CHOLESKY;
        options.num_threads = 1;
        options.max_num_iterations = 100;
        options.function_tolerance = 1e-12;
        options.gradient_tolerance = 1e-14;
        options.parameter_tolerance = 1e-12;
        ceres::Solve(options, &problem, &summary);
        if (!summary.IsSolutionUsable())
            break;
    }
    for (int i = 0; i < count; ++i)
        PoseFromCeres(&parameters[6 * size_t(i)], &poses[12 * size_t(i)]);
    return summary;
}
}
