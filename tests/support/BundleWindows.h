#pragma once
// Bundle-adjustment windows over the SLAM room: keyframes along the slow
// orbit with their true poses, true surface points behind a pixel grid of
// each keyframe, observations at the true projections plus pixel noise (and,
// when asked, gross outliers), then a perturbed start for poses and points.
// The first camera is the gauge: it starts at its true pose and is held
// fixed. Everything here is double; the solvers get floats.
#include <cstdint>
#include <vector>

#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustSolver.h"
#include "tests/support/SlamScenes.h"

namespace orvex::test
{
struct BundleWindowOptions
{
    int32_t keyframes = 5;
    int32_t frameStep = 5;       // orbit frames between keyframes
    int32_t gridColumns = 12;    // the pixel grid each keyframe seeds points from
    int32_t gridRows = 9;
    int32_t viewRange = 1000;    // a point is seen by keyframes this close in order to its maker
    double noisePixels = 0.5;    // per coordinate, standard deviation
    double outlierShare = 0.0;   // of observations, moved 15-40 px off
    double rotationNoiseDegrees = 0.1;
    double translationNoise = 0.005;  // metres, per axis
    double pointNoise = 0.005;       // metres, per axis
    double depthNoise = 0.01;        // relative, of the measured inverse depth
    uint32_t seed = 1;
};

struct BundleSighting
{
    int32_t camera = 0, point = 0;
    double u = 0, v = 0;  // normalised, measured
    double inverseDepth = 0;
    bool outlier = false;
};

struct BundleWindow
{
    double focal = 500.0;  // pixels: one pixel is 1 / focal normalised
    std::vector<SlamPose> truePoses, startPoses;
    std::vector<SlamVec3> truePoints, startPoints;
    std::vector<BundleSighting> sightings;
    std::vector<bool> cameraFixed;
};

BundleWindow MakeBundleWindow(const BundleWindowOptions& options);
// About 500 points and 2,000 observations over 5 keyframes.
BundleWindow LocalBundleWindow(uint32_t seed = 1, double outlierShare = 0.0);
// 30 keyframes, each point seen from the keyframes near its maker.
BundleWindow RegionalBundleWindow(uint32_t seed = 1, double outlierShare = 0.0);

// The sum of squared normalised residuals of poses and points (double).
double BundleCost(const BundleWindow& window, const std::vector<SlamPose>& poses,
                  const std::vector<SlamVec3>& points, bool inliersOnly = false);
// The root mean square reprojection error in pixels over the inliers.
double InlierRmsPixels(const BundleWindow& window, const std::vector<SlamPose>& poses,
                       const std::vector<SlamVec3>& points);

// The window into a solver: cameras (start poses, the gauge fixed), points
// and sightings (normalised positions divided by focalScale; with depth,
// the measured inverse depths). Least squares sets the robust floor above
// every residual, so that every weight is 1.
template<class Model>
void FillBundleSolver(VRIX::BundleAdjustSolver<Model>& solver, const BundleWindow& window, bool leastSquares,
                      bool withDepth = false, double focalScale = 1.0, bool inliersOnly = false)
{
    solver.reset(window.startPoses.size(), window.startPoints.size());
    solver.inverseFocal = float(1.0 / window.focal);
    solver.robust.minimumThreshold = leastSquares ? 1e30f : float(1.0 / (window.focal * window.focal));
    for (size_t c = 0; c < window.startPoses.size(); ++c)
    {
        typename Model::Camera camera;
        for (int i = 0; i < 9; ++i)
            camera.rotation[i] = window.startPoses[c].m[i];
        for (int i = 0; i < 3; ++i)
            camera.translation[i] = window.startPoses[c].m[9 + i];
        solver.addCamera(camera, window.cameraFixed[c]);
    }
    for (const SlamVec3& x : window.startPoints)
    {
        const float p[3] = {float(x.x), float(x.y), float(x.z)};
        solver.addPoint(p, false);
    }
    for (const BundleSighting& s : window.sightings)
    {
        if (inliersOnly && s.outlier)
            continue;
        typename Model::Observation o;
        o.camera = uint64_t(s.camera);
        o.point = uint64_t(s.point);
        o.u = float(s.u / focalScale);
        o.v = float(s.v / focalScale);
        if constexpr (Model::kResiduals == 3)
            o.inverseDepth = withDepth ? float(s.inverseDepth) : 0.0f;
        solver.addObservation(o);
    }
}

// The solver's cameras and points back as double poses and points.
template<class Model>
void ReadBundleSolver(const VRIX::BundleAdjustSolver<Model>& solver, std::vector<SlamPose>& poses,
                      std::vector<SlamVec3>& points)
{
    poses.resize(solver.cameras.size());
    for (size_t c = 0; c < poses.size(); ++c)
    {
        for (int i = 0; i < 9; ++i)
            poses[c].m[i] = solver.cameras[c].rotation[i];
        for (int i = 0; i < 3; ++i)
            poses[c].m[9 + i] = solver.cameras[c].translation[i];
    }
    points.resize(solver.points.size());
    for (size_t p = 0; p < points.size(); ++p)
        points[p] = {solver.points[p].x[0], solver.points[p].x[1], solver.points[p].x[2]};
}
}
