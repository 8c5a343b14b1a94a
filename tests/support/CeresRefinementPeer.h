#pragma once
// Ceres as the peer of the initialiser's pose-and-inverse-depth refinement:
// the same problem (each feature's reference bearing fixed, its inverse depth
// and the camera pose free; residual = observed normalised position minus
// the projection), the same start, the depths eliminated by Ceres's dense
// Schur solver on one thread. Header only, so that only the programs that
// link Ceres (a test program and the SLAM benchmark) see it.
//
// The robust solver's cost is the weighted sum with weight 1 up to the
// threshold and 0.1 beyond; Ceres gets it as a loss function of the same
// shape, so both minimise one function.
#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "Tracking/SLAMTracking/Pose/PatchWarp.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "tests/support/CeresPose.h"

namespace orvex::test
{
struct RefinementProblem
{
    float truth[12];
    float start[12];
    VRIX::InitializerFeatures features;
};

// count points 2-4 in front of the reference camera, seen from truth with
// noise (normalised units) on the current sightings; the first outliers
// sightings moved 0.05 off; depths start off by depthFactor, the pose by the
// rotation and translation given.
inline RefinementProblem MakeRefinementProblem(int32_t count, float noise, int32_t outliers, uint32_t seed,
                                               float depthFactor = 1.05f)
{
    RefinementProblem p;
    VRIX::AxisAngleToRotation(0.1f, 1.0f, 0.0f, 5.0f * float(M_PI) / 180.0f, p.truth);
    p.truth[9] = 0.3f;
    p.truth[10] = 0.02f;
    p.truth[11] = 0.05f;
    VRIX::AxisAngleToRotation(0.1f, 1.0f, 0.2f, 6.0f * float(M_PI) / 180.0f, p.start);
    p.start[9] = 0.28f;
    p.start[10] = 0.03f;
    p.start[11] = 0.05f;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::normal_distribution<float> n(0.0f, noise);
    for (int32_t i = 0; i < count; ++i)
    {
        const float X[3] = {u(random), 0.75f * u(random), 3.0f + u(random)};
        float c[3];
        VRIX::TransformPoint(p.truth, X, c);
        VRIX::InitializerFeature f = {};
        f.referenceNormalized = {X[0] / X[2], X[1] / X[2]};
        f.currentNormalized = {c[0] / c[2] + n(random), c[1] / c[2] + n(random)};
        if (i < outliers)
            f.currentNormalized.y += 0.05f;
        // The bearing is the reference sighting; only the depth is off.
        const float Z = X[2] * depthFactor;
        f.point[0] = f.referenceNormalized.x * Z;
        f.point[1] = f.referenceNormalized.y * Z;
        f.point[2] = Z;
        f.smallestParallaxCosine = 1.0f;
        p.features.pushBack(f);
    }
    return p;
}

// The weight of a squared residual: 1, or 0.1 beyond a positive threshold.
inline double RefinementWeight(double squared, double threshold)
{
    return threshold > 0.0 && squared > threshold * threshold ? 0.1 : 1.0;
}

// The problem's cost at a pose and the features' points, in double.
inline double RefinementCost(const float pose[12], const VRIX::InitializerFeatures& features, double threshold = 0.0)
{
    double cost = 0.0;
    for (const VRIX::InitializerFeature& f : features)
    {
        double c[3];
        for (int r = 0; r < 3; ++r)
            c[r] = double(pose[3 * r]) * f.point[0] + double(pose[3 * r + 1]) * f.point[1] +
                   double(pose[3 * r + 2]) * f.point[2] + pose[9 + r];
        const double ru = f.currentNormalized.x - c[0] / c[2], rv = f.currentNormalized.y - c[1] / c[2];
        const double s = ru * ru + rv * rv;
        cost += RefinementWeight(s, threshold) * s;
    }
    return cost;
}

struct CeresRefinementResidual
{
    double a, b, x, y;

    template <typename T>
    bool operator()(const T* pose, const T* rho, T* residual) const
    {
        const T bearing[3] = {T(a), T(b), T(1.0)};
        T h[3];
        ceres::AngleAxisRotatePoint(pose, bearing, h);
        for (int r = 0; r < 3; ++r)
            h[r] += rho[0] * pose[3 + r];
        residual[0] = T(x) - h[0] / h[2];
        residual[1] = T(y) - h[1] / h[2];
        return true;
    }
};

class CeresStepLoss : public ceres::LossFunction
{
public:
    explicit CeresStepLoss(double threshold) : m_Squared(threshold * threshold) {}
    void Evaluate(double s, double rho[3]) const override
    {
        const double w = s <= m_Squared ? 1.0 : 0.1;
        rho[0] = w * s;
        rho[1] = w;
        rho[2] = 0.0;
    }

private:
    double m_Squared;
};

struct CeresRefinement
{
    double pose[6] = {};  // angle-axis, then translation
    std::vector<double> rhos;
    std::unique_ptr<ceres::Problem> problem;
    ceres::Solver::Options options;
    ceres::Solver::Summary summary;

    // Builds the problem from the start pose and the features' points;
    // threshold > 0 gives the robust solver's cost.
    CeresRefinement(const float start[12], const VRIX::InitializerFeatures& features, double threshold,
                    int32_t maxIterations)
    {
        reset(start, features);
        ceres::Problem::Options problemOptions;
        problemOptions.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
        problem = std::make_unique<ceres::Problem>(problemOptions);
        if (threshold > 0.0)
            m_Loss = std::make_unique<CeresStepLoss>(threshold);
        auto* ordering = new ceres::ParameterBlockOrdering;
        for (size_t i = 0; i < features.size(); ++i)
        {
            const VRIX::InitializerFeature& f = features[i];
            auto* cost = new ceres::AutoDiffCostFunction<CeresRefinementResidual, 2, 6, 1>(new CeresRefinementResidual{
                f.point[0] / f.point[2], f.point[1] / f.point[2], f.currentNormalized.x, f.currentNormalized.y});
            problem->AddResidualBlock(cost, m_Loss.get(), pose, &rhos[i]);
            ordering->AddElementToGroup(&rhos[i], 0);
        }
        ordering->AddElementToGroup(pose, 1);
        options.linear_solver_type = ceres::DENSE_SCHUR;
        options.linear_solver_ordering.reset(ordering);
        options.num_threads = 1;
        options.max_num_iterations = maxIterations;
        options.logging_type = ceres::SILENT;
        options.minimizer_progress_to_stdout = false;
    }

    void reset(const float start[12], const VRIX::InitializerFeatures& features)
    {
        PoseToCeres(start, pose);
        rhos.resize(features.size());
        for (size_t i = 0; i < features.size(); ++i)
            rhos[i] = 1.0 / features[i].point[2];
    }

    // Ceres's final cost in the refinement's units (the sum, not half of it).
    double solve()
    {
        ceres::Solve(options, problem.get(), &summary);
        return 2.0 * summary.final_cost;
    }

    // The solution as a pose and points of the features.
    void result(float out[12], VRIX::InitializerFeatures& features) const
    {
        PoseFromCeres(pose, out);
        for (size_t i = 0; i < features.size(); ++i)
        {
            VRIX::InitializerFeature& f = features[i];
            const double a = f.point[0] / f.point[2], b = f.point[1] / f.point[2], Z = 1.0 / rhos[i];
            f.point[0] = float(a * Z);
            f.point[1] = float(b * Z);
            f.point[2] = float(Z);
        }
    }

private:
    std::unique_ptr<CeresStepLoss> m_Loss;
};
}
