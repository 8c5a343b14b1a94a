/*
 * Keeps an ICP problem as two lists, poses and frames, and lets the solver class be swapped
 * through one atomic maker pointer. A caller empties both lists with setKeyframeCount, adds poses
 * and observations in the same keyframe order, sets the calibration, solves, and reads poses back
 * by index. The solve here moves nothing, so the poses read back are the ones added unless the
 * maker supplies a subclass that overrides it.
 */
#include "Tracking/SLAMMapCommands/ICPPoseGraphSolver.h"

#include <algorithm>
#include <cstring>

namespace VRIX
{
namespace
{
ICPPoseGraphSolver* DefaultICPSolver(double costLimit, double decreaseLimit, double stepLimit, int32_t iterationLimit)
{
    return new ICPPoseGraphSolver(costLimit, decreaseLimit, stepLimit, iterationLimit);
}

std::atomic<ICPSolverMaker> g_ICPSolverMaker{&DefaultICPSolver};
}

ICPPoseGraphSolver::ICPPoseGraphSolver(double costLimit, double decreaseLimit, double stepLimit,
                                       int32_t iterationLimit)
    : m_CostLimit(costLimit), m_DecreaseLimit(decreaseLimit), m_StepLimit(stepLimit), m_IterationLimit(iterationLimit)
{
}

ICPPoseGraphSolver::~ICPPoseGraphSolver() = default;

void ICPPoseGraphSolver::setKeyframeCount(int32_t n)
{
    // The lists end up empty, not n long: n only reserves room, and a count of zero or less just
    // empties them.
    m_Poses.clear();
    m_Frames.clear();
    if (n > 0)
    {
        m_Poses.reserve(static_cast<uint64_t>(n));
        m_Frames.reserve(static_cast<uint64_t>(n));
    }
}

void ICPPoseGraphSolver::addKeyframePose(const float rotation[9], const float translation[3])
{
    // Widened to double for the solver. The order of the calls fixes the index that pose answers
    // to.
    SolverPose pose;
    for (int32_t i = 0; i < 9; ++i)
        pose.rotation[i] = rotation[i];
    for (int32_t i = 0; i < 3; ++i)
        pose.translation[i] = translation[i];
    m_Poses.pushBack(pose);
}

void ICPPoseGraphSolver::addObservations(KitRefCounted* features, KitRefCounted* depth, uint16_t featuresId,
                                         uint16_t depthId)
{
    // The SmartPtrs keep both measurements alive until the frames are cleared or the solver goes.
    m_Frames.pushBack(Frame{SmartPtr<KitRefCounted>(features), SmartPtr<KitRefCounted>(depth), featuresId, depthId});
}

void ICPPoseGraphSolver::clearObservations()
{
    m_Frames.clear();
}

void ICPPoseGraphSolver::setCalibration(const CameraCalibration& calibration)
{
    m_Camera = calibration;
}

ICPSolveResult ICPPoseGraphSolver::solve(uint8_t* /*resultRecord*/)
{
    // No pair can be measured without the depth alignment: nothing to solve.
    return ICPSolveResult{};
}

const ICPPoseGraphSolver::SolverPose* ICPPoseGraphSolver::pose(int32_t i) const
{
    // The address points into the list, so it is good only until poses are added or cleared.
    return i >= 0 && static_cast<uint64_t>(i) < m_Poses.size() ? &m_Poses[static_cast<uint64_t>(i)] : nullptr;
}

void SetICPSolverMaker(ICPSolverMaker maker)
{
    // Release here pairs with the acquire in MakeICPSolver, so whatever was written before the
    // maker was set is visible to the thread that calls it.
    g_ICPSolverMaker.store(maker != nullptr ? maker : &DefaultICPSolver, std::memory_order_release);
}

ICPPoseGraphSolver* MakeICPSolver(double costLimit, double decreaseLimit, double stepLimit, int32_t iterationLimit)
{
    return g_ICPSolverMaker.load(std::memory_order_acquire)(costLimit, decreaseLimit, stepLimit, iterationLimit);
}

bool registerMapListener(SLAMMapStore* owner, KitRefCounted* listener)
{
    return owner != nullptr && owner->addListener(listener);
}
}
