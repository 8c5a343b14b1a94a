#pragma once
// Ceres as the peer of the map tracker's pose refinement: the same
// measurements (a world point and its observed normalised position), the
// same start, the pose free as an angle-axis rotation and a translation,
// each residual under Ceres's Tukey loss at the refinement's scale and
// scaled by the measurement's own weight, solved densely on one thread.
// Header only, so that only the programs that link Ceres (a test program
// and the SLAM benchmark) see it.
//
// The refinement's iteratively reweighted steps give each residual the
// weight w (1 - s / c^2)^2, the derivative of w rho_c(s) with Ceres's
// rho_c(s) = c^2 / 3 (1 - (1 - s / c^2)^3) (c^2 / 3 beyond c): both minimise
// the sum of w rho_c(s) once the scale c is the same. The refinement takes
// c anew from the median residual at every step; Ceres solves at a fixed c,
// so the peer solves in rounds, each at the scale the same rule gives at the
// last round's solution, until the scale settles.
#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "tests/support/CeresPose.h"

namespace orvex::test
{
struct PoseRefinementProblem
{
    float truth[12];
    float start[12];
    VRIX::KitVector<VRIX::PointMeasurement> measurements;
    VRIX::KitVector<float> weights;
};

// count points 2-4 m ahead, seen from truth with Gaussian noise (normalised
// units) on the observations; every outlierEvery-th observation (0: none)
// moved 0.03 off; weights 1, 0.85 and 0.7 in turn (the tracker's three
// score classes); the start 3.3 degrees and 3.5 cm off.
inline PoseRefinementProblem MakePoseRefinementProblem(int32_t count, float noise, int32_t outlierEvery,
                                                       uint32_t seed)
{
    PoseRefinementProblem p;
    VRIX::AxisAngleToRotation(0.2f, 1.0f, 0.1f, 8.0f * float(M_PI) / 180.0f, p.truth);
    p.truth[9] = 0.1f;
    p.truth[10] = -0.05f;
    p.truth[11] = 0.2f;
    VRIX::AxisAngleToRotation(0.3f, 1.0f, -0.2f, 10.0f * float(M_PI) / 180.0f, p.start);
    p.start[9] = 0.12f;
    p.start[10] = -0.03f;
    p.start[11] = 0.22f;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::normal_distribution<float> n(0.0f, noise);
    const float classWeights[3] = {1.0f, 0.85f, 0.7f};
    for (int32_t i = 0; i < count; ++i)
    {
        VRIX::PointMeasurement m;
        m.world[0] = 1.5f * u(random);
        m.world[1] = u(random);
        m.world[2] = 3.0f + u(random);
        float c[3];
        for (int r = 0; r < 3; ++r)
            c[r] = p.truth[3 * r] * m.world[0] + p.truth[3 * r + 1] * m.world[1] + p.truth[3 * r + 2] * m.world[2] +
                   p.truth[9 + r];
        m.x = c[0] / c[2] + n(random);
        m.y = c[1] / c[2] + n(random);
        if (outlierEvery > 0 && i % outlierEvery == 0)
            m.x += 0.03f;
        p.measurements.pushBack(m);
        p.weights.pushBack(classWeights[i % 3]);
    }
    return p;
}

// The weighted Tukey cost, sum of w rho_c(s), at a pose, in double.
inline double TukeyPoseCost(const float pose[12], const PoseRefinementProblem& p, double scale)
{
    const double c2 = scale * scale;
    double cost = 0.0;
    for (uint64_t i = 0; i < p.measurements.size(); ++i)
    {
        const VRIX::PointMeasurement& m = p.measurements[i];
        double c[3];
        for (int r = 0; r < 3; ++r)
            c[r] = double(pose[3 * r]) * m.world[0] + double(pose[3 * r + 1]) * m.world[1] +
                   double(pose[3 * r + 2]) * m.world[2] + pose[9 + r];
        const double du = m.x - c[0] / c[2], dv = m.y - c[1] / c[2];
        const double s = du * du + dv * dv;
        const double k = s < c2 ? 1.0 - s / c2 : 0.0;
        cost += double(p.weights[i]) * c2 / 3.0 * (1.0 - k * k * k);
    }
    return cost;
}

// The squared residuals at a pose, in double.
inline std::vector<double> SquaredPoseResiduals(const double R[9], const double t[3], const PoseRefinementProblem& p)
{
    std::vector<double> squared;
    squared.reserve(p.measurements.size());
    for (const VRIX::PointMeasurement& m : p.measurements)
    {
        double c[3];
        for (int r = 0; r < 3; ++r)
            c[r] = R[3 * r] * m.world[0] + R[3 * r + 1] * m.world[1] + R[3 * r + 2] * m.world[2] + t[r];
        const double du = m.x - c[0] / c[2], dv = m.y - c[1] / c[2];
        squared.push_back(du * du + dv * dv);
    }
    return squared;
}

// The refinement's scale rule: the Tukey constant times the median absolute
// residual (the upper middle one), made consistent for a Gaussian and
// corrected for the pose's six parameters.
inline double RobustPoseScale(std::vector<double> squared)
{
    const size_t n = squared.size();
    if (n <= 3)
        return INFINITY;
    std::nth_element(squared.begin(), squared.begin() + n / 2, squared.end());
    return std::sqrt(squared[n / 2]) * (1.0 + 5.0 / double(2 * n - 6)) * 1.4826 * 4.6851;
}

// Tukey's loss at a scale the peer changes between rounds, times a weight.
class CeresWeightedTukeyLoss : public ceres::LossFunction
{
public:
    CeresWeightedTukeyLoss(double weight, const double* squaredScale) : m_Weight(weight), m_SquaredScale(squaredScale) {}
    void Evaluate(double s, double rho[3]) const override
    {
        const double c2 = *m_SquaredScale;
        if (s > c2)
        {
            rho[0] = m_Weight * c2 / 3.0;
            rho[1] = rho[2] = 0.0;
            return;
        }
        const double k = 1.0 - s / c2;
        rho[0] = m_Weight * c2 / 3.0 * (1.0 - k * k * k);
        rho[1] = m_Weight * k * k;
        rho[2] = -2.0 * m_Weight * k / c2;
    }

private:
    double m_Weight;
    const double* m_SquaredScale;
};

struct CeresPoseResidual
{
    double X[3], x, y;

    template <typename T>
    bool operator()(const T* pose, T* residual) const
    {
        const T point[3] = {T(X[0]), T(X[1]), T(X[2])};
        T c[3];
        ceres::AngleAxisRotatePoint(pose, point, c);
        for (int r = 0; r < 3; ++r)
            c[r] += pose[3 + r];
        residual[0] = T(x) - c[0] / c[2];
        residual[1] = T(y) - c[1] / c[2];
        return true;
    }
};

struct CeresPoseRefinement
{
    double pose[6] = {};  // angle-axis, then translation
    double squaredScale = 1.0;
    double scale = 1.0;  // the last round's
    int32_t rounds = 0;
    std::unique_ptr<ceres::Problem> problem;
    ceres::Solver::Options options;
    ceres::Solver::Summary summary;

    // Builds the problem from the start pose: each measurement's residual
    // under the Tukey loss, scaled by its weight. fixedScale > 0 solves once
    // at that scale; 0 takes it from the rule, round by round.
    CeresPoseRefinement(const float start[12], const PoseRefinementProblem& p, double fixedScale,
                        int32_t maxIterations)
        : m_Problem(&p), m_FixedScale(fixedScale)
    {
        reset(start);
        ceres::Problem::Options problemOptions;
        problemOptions.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        problem = std::make_unique<ceres::Problem>(problemOptions);
        m_Losses.reserve(p.measurements.size());
        for (uint64_t i = 0; i < p.measurements.size(); ++i)
        {
            const VRIX::PointMeasurement& m = p.measurements[i];
            auto* cost = new ceres::AutoDiffCostFunction<CeresPoseResidual, 2, 6>(
                new CeresPoseResidual{{m.world[0], m.world[1], m.world[2]}, m.x, m.y});
            m_Losses.push_back(std::make_unique<CeresWeightedTukeyLoss>(p.weights[i], &squaredScale));
            problem->AddResidualBlock(cost, m_Losses.back().get(), pose);
        }
        options.linear_solver_type = ceres::DENSE_QR;
        options.num_threads = 1;
        options.max_num_iterations = maxIterations;
        options.logging_type = ceres::SILENT;
        options.minimizer_progress_to_stdout = false;
    }

    void reset(const float start[12])
    {
        PoseToCeres(start, pose);
    }

    // Ceres's final cost in the refinement's units (the sum, not half of
    // it), at the last round's scale; at most maxRounds rounds, ending when
    // the scale moves less than a millionth.
    double solve(int32_t maxRounds = 20)
    {
        double next = m_FixedScale > 0.0 ? m_FixedScale : ruleScale();
        for (rounds = 0; rounds < maxRounds;)
        {
            scale = next;
            squaredScale = scale * scale;
            ceres::Solve(options, problem.get(), &summary);
            ++rounds;
            if (m_FixedScale > 0.0 || !summary.IsSolutionUsable())
                break;
            next = ruleScale();
            if (std::abs(next - scale) <= 1e-6 * scale)
                break;
        }
        return 2.0 * summary.final_cost;
    }

    void result(float out[12]) const
    {
        PoseFromCeres(pose, out);
    }

private:
    double ruleScale() const
    {
        double R[9];
        ceres::AngleAxisToRotationMatrix(pose, ceres::RowMajorAdapter3x3(R));
        return RobustPoseScale(SquaredPoseResiduals(R, pose + 3, *m_Problem));
    }

    const PoseRefinementProblem* m_Problem;
    double m_FixedScale;
    std::vector<std::unique_ptr<CeresWeightedTukeyLoss>> m_Losses;
};
}
