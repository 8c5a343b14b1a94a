#pragma once
// Pose graphs for the ICP pose-graph solver: keyframes on an orbit around
// a table-top (world to camera poses, x' = R x + t), their relative poses
// T_j T_i^-1 measured with noise, some of them wild, and start poses moved
// off the truth. The measurements go into the solver as its pair cache
// holds them, so a solve takes them as measured pairs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMapper/ICP/ICPPoseGraphSolver.h"

namespace orvex::test
{
struct PoseGraphMeasurement
{
    int first;
    int second;
    float pose[12];
};

struct PoseGraphFixture
{
    std::vector<float> truth;  // 12 per keyframe
    std::vector<float> start;  // 12 per keyframe
    std::vector<PoseGraphMeasurement> measurements;
};

// b a: rigid motions of 12 floats, composed in doubles.
inline void ComposePoses(const float b[12], const float a[12], float out[12])
{
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            out[3 * i + j] = float(double(b[3 * i]) * a[j] + double(b[3 * i + 1]) * a[3 + j] +
                                   double(b[3 * i + 2]) * a[6 + j]);
        out[9 + i] = float(double(b[3 * i]) * a[9] + double(b[3 * i + 1]) * a[10] + double(b[3 * i + 2]) * a[11] +
                           b[9 + i]);
    }
}

// T_j T_i^-1 of 12-float poses.
inline void RelativePose(const float* first, const float* second, float out[12])
{
    float inverse[12];
    VRIX::InvertRigidPose(first, inverse);
    ComposePoses(second, inverse, out);
}

// A small rigid motion: a rotation of `degrees` about a random axis and a
// translation of `metres` in a random direction.
inline void RandomMotion(std::mt19937& random, float degrees, float metres, float out[12])
{
    std::normal_distribution<float> n(0.0f, 1.0f);
    const float ax = n(random), ay = n(random), az = n(random);
    VRIX::AxisAngleToRotation(ax, ay, az, degrees * float(M_PI) / 180.0f, out);
    const float dx = n(random), dy = n(random), dz = n(random);
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    out[9] = metres * dx / length;
    out[10] = metres * dy / length;
    out[11] = metres * dz / length;
}

// count keyframes on a circle of radius 0.6 m at 0.4 m height looking at
// the origin; pairs of keyframes at most `reach` apart along the orbit (all
// pairs for reach >= count) measured with a random motion of noiseDegrees
// and noiseMetres (each a Gaussian scale), every wildEvery-th pair (0:
// none) 20 degrees and 0.2 m off; the start moved off the truth by
// startDegrees and startMetres per keyframe.
inline PoseGraphFixture MakeOrbitPoseGraph(int count, int reach, float noiseDegrees, float noiseMetres,
                                           int wildEvery, float startDegrees, float startMetres, uint32_t seed)
{
    PoseGraphFixture f;
    std::mt19937 random(seed);
    std::normal_distribution<float> unit(0.0f, 1.0f);
    f.truth.resize(12 * size_t(count));
    f.start.resize(12 * size_t(count));
    for (int k = 0; k < count; ++k)
    {
        const double angle = 2.0 * M_PI * k / count;
        const double centre[3] = {0.6 * std::cos(angle), 0.6 * std::sin(angle), 0.4};
        // Camera z towards the origin, x along the orbit, y completing it.
        double z[3] = {-centre[0], -centre[1], -centre[2]};
        const double zl = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
        for (double& v : z)
            v /= zl;
        double x[3] = {-std::sin(angle), std::cos(angle), 0.0};
        const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
        float* pose = &f.truth[12 * size_t(k)];
        for (int c = 0; c < 3; ++c)
        {
            pose[c] = float(x[c]);
            pose[3 + c] = float(y[c]);
            pose[6 + c] = float(z[c]);
        }
        for (int r = 0; r < 3; ++r)
            pose[9 + r] = -float(pose[3 * r] * centre[0] + pose[3 * r + 1] * centre[1] + pose[3 * r + 2] * centre[2]);
        float motion[12];
        RandomMotion(random, startDegrees, startMetres, motion);
        ComposePoses(motion, pose, &f.start[12 * size_t(k)]);
    }
    int index = 0;
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
        {
            const int apart = std::min(j - i, count - (j - i));
            if (apart > reach)
                continue;
            PoseGraphMeasurement m{i, j, {}};
            float exact[12];
            RelativePose(&f.truth[12 * size_t(i)], &f.truth[12 * size_t(j)], exact);
            float noise[12];
            ++index;
            if (wildEvery > 0 && index % wildEvery == 0)
                RandomMotion(random, 20.0f, 0.2f, noise);
            else
                RandomMotion(random, noiseDegrees * std::fabs(unit(random)), noiseMetres * std::fabs(unit(random)),
                             noise);
            ComposePoses(noise, exact, m.pose);
            f.measurements.push_back(m);
        }
    return f;
}

// Handles (slot k, id k) and poses from `poses`; every measurement put in
// the solver's pair cache as measured; every other pair of the graph as
// failed, so that no alignment is tried.
inline void LoadPoseGraph(VRIX::ICPPoseGraphSolver& solver, const std::vector<float>& poses,
                          const std::vector<PoseGraphMeasurement>& measurements)
{
    const int count = int(poses.size() / 12);
    solver.setKeyframeCount(count);
    for (int k = 0; k < count; ++k)
        solver.addKeyframePose(&poses[12 * size_t(k)], &poses[12 * size_t(k) + 9],
                               VRIX::KeyframeHandle{uint16_t(k), uint16_t(k)});
    const auto handle = [](int k) { return VRIX::KeyframeHandle{uint16_t(k), uint16_t(k)}; };
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            solver.pairCacheEntry(handle(i), handle(j))->state = VRIX::ICPPairCacheEntry::kFailed;
    for (const PoseGraphMeasurement& m : measurements)
    {
        VRIX::ICPPairCacheEntry* entry = solver.pairCacheEntry(handle(m.first), handle(m.second));
        entry->state = VRIX::ICPPairCacheEntry::kMeasured;
        std::copy(m.pose, m.pose + 12, entry->pose);
    }
}

// The solver's poses as 12 floats each.
inline std::vector<float> SolverPoses(const VRIX::ICPPoseGraphSolver& solver)
{
    std::vector<float> poses(12 * size_t(solver.poseCount()));
    for (int k = 0; k < solver.poseCount(); ++k)
        for (int c = 0; c < 12; ++c)
            poses[12 * size_t(k) + size_t(c)] =
                float(c < 9 ? solver.pose(k)->rotation[c] : solver.pose(k)->translation[c - 9]);
    return poses;
}

// The graph at the poses as a fresh solver sees it: its cost (threshold
// from the median at these poses) and, at the given squared scale t, the
// objective that the solver's weights (1 - e / t)^2 descend: the sum of
// t / 3 (1 - (1 - e / t)^3), t / 3 beyond t (Ceres's Tukey loss, twice).
struct PoseGraphCosts
{
    double cost;
    double threshold;
    double tukey;
};

inline PoseGraphCosts PoseGraphCostsAt(const std::vector<float>& poses,
                                       const std::vector<PoseGraphMeasurement>& measurements, double t)
{
    VRIX::ICPPoseGraphSolver solver(1e-10, 1e-10, 1e-8);
    LoadPoseGraph(solver, poses, measurements);
    solver.buildPairs();
    PoseGraphCosts costs{solver.cost(), solver.threshold(), 0.0};
    for (uint64_t p = 0; p < solver.pairs().size(); ++p)
    {
        double e = 0;
        for (int k = 0; k < 6; ++k)
            e += solver.residual(p)[k] * solver.residual(p)[k];
        const double inside = 1.0 - e / t;
        costs.tukey += e >= t ? t / 3.0 : t / 3.0 * (1.0 - inside * inside * inside);
    }
    return costs;
}
}
