#pragma once
// The bundle-adjustment solver: refines camera poses and point positions
// so that the points' projections agree with the observations in a robust
// (Tukey) least-squares sense, by Levenberg-Marquardt or Powell's dogleg
// over the Schur-reduced normal equations. One template over the
// observation model; its three variants are the solver types 0
// (ReprojectionModel), 2 (ScaledReprojectionModel) and 4
// (DepthReprojectionModel).
//
// A solve runs on the mapper's back-end thread; any thread may request a
// stop, which the solve polls between observations, points and steps.
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BAObservationModels.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustProblem.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustStats.h"
#include "Tracking/SLAMMapper/Hooks/MapperSettings.h"

namespace VRIX
{
class BANormalEquations;

struct BAPoint
{
    float x[3] = {0, 0, 0};
};

struct BAPointCovariance
{
    float m[9] = {};
};

template<class Model>
class BundleAdjustSolver
{
public:
    using Camera = typename Model::Camera;
    using Observation = typename Model::Observation;
    static constexpr int32_t P = Model::kCameraParameters;
    static constexpr int32_t K = Model::kResiduals;
    static constexpr int32_t kNoColumn = 0xffff;

    explicit BundleAdjustSolver(const BundleAdjustmentSettings& settings = BundleAdjustmentSettings());
    ~BundleAdjustSolver();
    BundleAdjustSolver(const BundleAdjustSolver&) = delete;
    BundleAdjustSolver& operator=(const BundleAdjustSolver&) = delete;

    // Empties cameras, points and observations (storage kept) and reserves
    // for the counts given; no gauge camera.
    void reset(uint64_t cameraCount, uint64_t pointCount);
    void addCamera(const Camera& camera, bool fixed);
    void addPoint(const float position[3], bool fixed);
    // False (nothing added) for a camera or point index not added yet.
    bool addObservation(const Observation& observation);
    // The map point with its usable observations (active, from a keyframe
    // that has a record of the problem), when it has two or more: its
    // position, its record's excluded flag as its fixed flag, one
    // observation per usable one (observationCount counts them), listIndex
    // appended to the problem's addedPoints.
    void addMapPoint(BundleAdjustProblem& problem, MapPoint& point, uint64_t& observationCount, size_t listIndex);

    // The robust error of the current state; re-estimates the threshold.
    float robustError();
    BundleAdjustResult solveLevenbergMarquardt(BundleAdjustStats& stats, bool computeCovariance);
    BundleAdjustResult solveDogleg(BundleAdjustStats& stats, bool computeCovariance);
    // Point-only refinement with the cameras held, from the current error.
    float refinePoints(int32_t passes);
    float refinePointsOnly(int32_t passes, float error);
    // Positions (and covariances, keeping a global one in a local run) to
    // the map points the problem's addedPoints name in pointList.
    void writeBackPoints(BundleAdjustProblem& problem, bool global, const KitVector<MapPoint*>& pointList,
                         bool withCovariance);

    void assignColumns();
    void buildNormalEquations();
    // The system's recovery into the cameras' and points' covariances.
    bool computeCovariances();

    void requestStop(bool stop) { stopRequested.store(stop ? 1 : 0, std::memory_order_relaxed); }
    bool stopping() const { return stopRequested.load(std::memory_order_relaxed) != 0; }

    float depthWeight = 1.0f;
    int32_t cameraParameterCount = 0, pointParameterCount = 0;
    KitVector<Camera> cameras;
    KitVector<uint8_t> cameraFixed;
    KitVector<BAPoint> points;
    KitVector<uint8_t> pointFixed;
    // One per point after a covariance step (row-major 3 x 3).
    KitVector<BAPointCovariance> pointCovariances;
    KitVector<Observation> observations;
    KitVector<int32_t> cameraColumn, pointColumn;
    int32_t freeCameraCount = 0, freePointCount = 0;
    int32_t residualCount = 0;
    RobustThreshold robust;
    float minError = 1e-5f, minDecrease = 1e-5f, minStep = 1e-5f;
    int32_t pointPasses = 1;
    int32_t maxIterations = 5;
    float initialDamping = 1.0f;
    // The widest reduced system a solve factors (the configuration's).
    int32_t maxReducedColumns = 3072;
    KitStopwatch stopwatch;
    BANormalEquations* system = nullptr;
    KitVector<BAPointSystem> pointSystems;
    KitVector<Camera> candidateCameras;
    KitVector<BAPoint> candidatePoints;
    KitVector<float> residualScratch;
    int32_t gaugeCamera = -1;
    // Relaxed: only the flag crosses threads.
    std::atomic<uint8_t> stopRequested{0};
    float inverseFocal = 1.0f;

private:
    // Trial state from the solution vector, then exchanged with the current.
    void applyStep(const float* x);
    void exchange();
    // Trial arrays sized, columns assigned (timed), the solve's system made.
    void beginSolve(BundleAdjustStats& stats);
    // The point-only passes of an outer iteration, from the error given.
    float refinePointsFrom(float error);
    // The normal equations of the current state, timed.
    void rebuild(BundleAdjustStats& stats);
    // The covariance step when asked and not stopped, the stop byte, the
    // request cleared and the system destroyed.
    BundleAdjustResult endSolve(BundleAdjustStats& stats, bool computeCovariance, BundleAdjustResult result);
};

extern template class BundleAdjustSolver<ReprojectionModel>;
extern template class BundleAdjustSolver<ScaledReprojectionModel>;
extern template class BundleAdjustSolver<DepthReprojectionModel>;
}
