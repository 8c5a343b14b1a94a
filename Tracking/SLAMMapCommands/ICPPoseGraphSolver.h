#pragma once
// The least of the map commands' ICP problem that the ICP bundle-adjuster
// task drives: keyframe poses and their measurements in, a solve, adjusted
// poses out. This build has no depth alignment yet, so its solve finds no
// pair to measure and answers "nothing solved"; the map commands grow it in
// place. The maker is a hook so that tests can put a recording fake in its
// place.
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/SLAMMap.h"

namespace VRIX
{
struct ICPSolveResult
{
    double cost = 0.0;
    int32_t iterations = 0;
    int32_t accepted = 0;  // non-zero: the poses moved
};

class ICPPoseGraphSolver
{
public:
    // A pose of the problem: rotation (row-major) and translation.
    struct SolverPose
    {
        double rotation[9];
        double translation[3];
    };
    struct Frame
    {
        SmartPtr<KitRefCounted> features;
        SmartPtr<KitRefCounted> depth;
        uint16_t featuresId;
        uint16_t depthId;
    };

    ICPPoseGraphSolver(double costLimit, double decreaseLimit, double stepLimit, int32_t iterationLimit);
    virtual ~ICPPoseGraphSolver();
    ICPPoseGraphSolver(const ICPPoseGraphSolver&) = delete;
    ICPPoseGraphSolver& operator=(const ICPPoseGraphSolver&) = delete;

    // Empties the poses and frames for n keyframes.
    virtual void setKeyframeCount(int32_t n);
    virtual void addKeyframePose(const float rotation[9], const float translation[3]);
    virtual void addObservations(KitRefCounted* features, KitRefCounted* depth, uint16_t featuresId,
                                 uint16_t depthId);
    // Drops the frames and the measured pairs.
    virtual void clearObservations();
    // The map's camera model (a whole copy, its tables included).
    virtual void setCalibration(const CameraCalibration& calibration);
    // resultRecord: the task's 65-byte record (the solver's part from byte 12).
    virtual ICPSolveResult solve(uint8_t* resultRecord);

    // The adjusted pose of keyframe i after a successful solve (null past the end).
    const SolverPose* pose(int32_t i) const;
    int32_t poseCount() const { return static_cast<int32_t>(m_Poses.size()); }
    int32_t frameCount() const { return static_cast<int32_t>(m_Frames.size()); }
    int32_t iterationLimit() const { return m_IterationLimit; }
    const CameraCalibration& calibration() const { return m_Camera; }

    // While set, solve skips its main work.
    std::atomic<uint8_t> hold{0};

protected:
    KitVector<SolverPose> m_Poses;
    KitVector<Frame> m_Frames;
    double m_CostLimit, m_DecreaseLimit, m_StepLimit;
    int32_t m_IterationLimit;
    CameraCalibration m_Camera;
};

using ICPSolverMaker = ICPPoseGraphSolver* (*)(double costLimit, double decreaseLimit, double stepLimit,
                                               int32_t iterationLimit);
// Null puts the default maker back. Set before any task runs.
void SetICPSolverMaker(ICPSolverMaker maker);
ICPPoseGraphSolver* MakeICPSolver(double costLimit, double decreaseLimit, double stepLimit, int32_t iterationLimit);

// Adds a listener interface to the owner's list under the owner's lock
// unless already present, retaining it.
bool registerMapListener(SLAMMapStore* owner, KitRefCounted* listener);
}
