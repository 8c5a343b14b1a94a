#pragma once
// The optimiser of the ICP bundle-adjuster task: one pose per keyframe of a
// map (world to camera, x' = R x + t), the relative pose of every keyframe
// pair measured by aligning their depth data, and damped Gauss-Newton
// (Levenberg-Marquardt) steps on the pose graph of those measurements, with
// Tukey weights whose scale comes from the median residual. A measurement
// is kept in the pair cache and reused by later solves on the same map.
//
// Pair (i, j) measures M ~ T_j T_i^-1 (camera i to camera j). Its error pose
// is E = M (T_j T_i^-1)^-1 = M T_i T_j^-1 and its residual the twist log E
// (translation part, then rotation part): zero when the poses reproduce the
// measurement. Increments are left-multiplied: T <- exp(d) T.
//
// The maker is a hook so that tests can put a recording fake in its place.
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMPackages/Formats/PosePairSystem.h"
#include "Tracking/SLAMMapper/ICP/ICPAlignmentRun.h"
#include "Tracking/SLAMMapper/ICP/ICPPairCache.h"

namespace VRIX
{
struct ICPSolveResult
{
    double cost = 0.0;
    int32_t iterations = 0;
    int32_t accepted = 0;  // steps taken: non-zero when the poses moved
};

// What one run of the ICP bundle adjuster took and reached. Seconds.
struct ICPRunStatistics
{
    float totalSeconds = 0;
    float setUpSeconds = 0;
    float solverSeconds = 0;
    float pairSeconds = 0;
    float linearisationSeconds = 0;
    float normalEquationSeconds = 0;  // summed over the iterations
    float factorisationSeconds = 0;   // factorisation and update, summed
    float writeBackSeconds = 0;
    float finalCost = 0;
    float costDecrease = 0;
    int64_t iterations = 0;
    int64_t poseCount = 0;
    int64_t pairCount = 0;
    bool aborted = false;
};

// One edge of the pose graph: the measured camera-first-to-camera-second
// pose.
struct PoseGraphPair
{
    uint64_t first = 0xFFFF;
    uint64_t second = 0xFFFF;
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {0, 0, 0};
};

class ICPPoseGraphSolver
{
public:
    struct SolverPose
    {
        double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        double translation[3] = {0, 0, 0};
        KeyframeHandle handle;
    };
    struct Frame
    {
        SmartPtr<KitRefCounted> features;
        SmartPtr<KitRefCounted> depth;
        uint16_t featuresId = 0xFFFF;
        uint16_t depthId = 0xFFFF;
        KeyframeHandle handle;
    };

    ICPPoseGraphSolver(double costLimit, double decreaseLimit, double stepLimit, int32_t iterationLimit = 10);
    virtual ~ICPPoseGraphSolver();
    ICPPoseGraphSolver(const ICPPoseGraphSolver&) = delete;
    ICPPoseGraphSolver& operator=(const ICPPoseGraphSolver&) = delete;

    // Empties the poses, frames and pairs, with room for n keyframes (and
    // n (n + 1) / 2 pairs). The pair cache stays.
    virtual void setKeyframeCount(int32_t n);
    // Appends a pose (widened to doubles); a handle valid in both halves
    // grows the pair cache to hold its id. The pose's index.
    virtual int32_t addKeyframePose(const float rotation[9], const float translation[3],
                                    KeyframeHandle handle = KeyframeHandle{});
    // Appends a frame (both references retained). Its index.
    virtual int32_t addObservations(KitRefCounted* features, KitRefCounted* depth, uint16_t featuresId,
                                    uint16_t depthId, KeyframeHandle handle = KeyframeHandle{});
    // Lets the factorisation workspace go (the map lost keyframes).
    virtual void clearObservations();
    // The measured pairs, kept across solves for one generation of a map.
    ICPPairCache& pairCache() { return m_PairCache; }
    // The map's camera model (a whole copy, its tables included).
    virtual void setCalibration(const CameraCalibration& calibration);

    // Measures the pairs, then adjusts the poses of the keyframes that have
    // one. The statistics' solver fields are filled. {0, 0, 0} when there
    // was no pair or the abort flag was set before the iterations; the
    // poses then stay as given. The abort flag is clear afterwards.
    virtual ICPSolveResult solve(ICPRunStatistics& statistics);

    // The steps of solve. buildPairs: every pair (i < j) of the poses, from
    // the cache or measured now; false when the abort flag stopped it.
    bool buildPairs();
    // Variable indices in pair order; poses in no pair stay fixed. V.
    int32_t assignVariables();
    // The Jacobians of every pair at the current poses; false when aborted.
    bool linearise();
    // Residuals at the current poses, the robust threshold from their
    // median, the outlier count; the cost.
    double cost();
    // Candidates from the poses and the increment (6 per variable), each
    // variable pose moved by -delta. The sum of the increments' norms.
    double applyStep(const KitVector<double>& delta);

    // The cache's entry of the pair, grown to hold it; null when the first
    // handle has no list (its id was never given with a valid handle):
    // such a pair counts as not measured and is not remembered.
    ICPPairCacheEntry* pairCacheEntry(KeyframeHandle first, KeyframeHandle second)
    {
        return m_PairCache.entry(first, second);
    }

    const SolverPose* pose(int32_t i) const;
    int32_t poseCount() const { return static_cast<int32_t>(m_Poses.size()); }
    int32_t frameCount() const { return static_cast<int32_t>(m_Frames.size()); }
    const KitVector<PoseGraphPair>& pairs() const { return m_Pairs; }
    // -1 for a fixed pose (or past the end).
    int32_t variableIndex(int32_t pose) const;
    // Of pair p at the last cost evaluation: translation part, then rotation.
    const double* residual(uint64_t p) const { return &m_Residuals[6 * p]; }
    double threshold() const { return m_Threshold; }
    uint64_t outlierCount() const { return m_Outliers; }
    int32_t iterationLimit() const { return m_IterationLimit; }
    void setIterationLimit(int32_t limit) { m_IterationLimit = limit; }
    const CameraCalibration& calibration() const { return m_Camera; }

    // The abort flag: set from another thread by the task's abort hook,
    // tested at every loop of the solve, cleared by the after-run hook and
    // at the end of a solve.
    std::atomic<uint8_t> hold{0};

protected:
    bool aborting() const { return hold.load(std::memory_order_relaxed) != 0; }
    // Aligns frame i's features to frame j's depth from the current
    // relative pose: the measured camera-i-to-camera-j pose, or false.
    bool measurePair(uint64_t i, uint64_t j, float relative[12]);

    KitVector<SolverPose> m_Poses;
    KitVector<SolverPose> m_Candidates;
    KitVector<PoseGraphPair> m_Pairs;
    KitVector<Frame> m_Frames;
    double m_Threshold = 0;
    double m_ThresholdFloor = 0;
    double m_InverseThreshold = 0;
    int32_t m_IterationLimit;
    double m_CostLimit, m_DecreaseLimit, m_StepLimit;
    CameraCalibration m_Camera;
    uint64_t m_Outliers = 0;
    KitVector<double> m_FirstJacobians;   // 36 per pair, row by row
    KitVector<double> m_SecondJacobians;  // 36 per pair
    KitVector<double> m_Residuals;        // 6 per pair
    KitVector<float> m_SquaredErrors;     // work of cost
    PosePairSystem m_System;
    LDLFactor m_Factor;
    KitVector<int32_t> m_Variables;
    ICPAlignmentRun m_Run;
    ICPPairCache m_PairCache;
    KitStopwatch m_Total;
    KitStopwatch m_Phase;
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
