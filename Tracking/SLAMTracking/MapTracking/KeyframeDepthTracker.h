#pragma once
// The map tracker's use of depth images: for a pose estimate, the map's
// keyframes that carry a depth model (their ICP features), nearest first by
// the rigid motion between the two views (up to 30), of which a few that
// together cover the image are chosen greedily on a 16 x 12 grid and held
// as depth-map ICP costs. The pose tracker adds them to its refinement when
// map points are scarce, and relocalises from depth with them alone,
// accepting a pose only when its error, coverage, inlier ratio and
// conditioning pass the settings' limits. The selection is kept from frame
// to frame and replaced when the map changed, after a relocalisation
// attempt, or when a new one covers more. Runs on the tracking engine's
// thread with the pose tracker that owns it; takes no lock.
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMTracking/Pose/DepthICPCost.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"

namespace VRIX
{
class SLAMMapSnapshot;
class WeightedSumCost;
struct KeyframeDepthSettings;
struct PointTrackingFrame;

// What a depth relocalisation measured: its RMS error, coverage and
// conditioning, the points used in the last accumulation, the model points
// and the projected points of the held keyframes, and its times.
struct DepthRelocalisationRecord
{
    float rms = 0.0f;
    float coverage = 0.0f;
    float conditioning = 0.0f;
    uint64_t usedPoints = 0;
    uint64_t modelPoints = 0;
    uint64_t projectedPoints = 0;
    float selectionSeconds = 0.0f;
    float refinementSeconds = 0.0f;
    float coverageSeconds = 0.0f;
    bool accepted = false;
};

// What the held costs added to a refinement: the points of their last
// accumulations, their model points, and the square root of the
// refinement's error (0 without points).
struct DepthTrackingTotals
{
    uint64_t rows = 0;
    uint64_t modelPoints = 0;
    float error = 0.0f;
};

class KeyframeDepthTracker
{
public:
    static constexpr int32_t kGridColumns = 16;
    static constexpr int32_t kGridRows = 12;
    static constexpr int32_t kGridCells = kGridColumns * kGridRows;
    static constexpr uint64_t kMaxCandidates = 30;
    // A cell covered by fewer points counts as empty in the coverage score.
    static constexpr int32_t kPointsPerCell = 5;
    // The weight of each cost in a depth relocalisation.
    static constexpr float kRelocalisationWeight = 0.1f;

    struct Grid
    {
        int32_t cells[kGridCells];
    };

    explicit KeyframeDepthTracker(const KeyframeDepthSettings& settings);

    // n costs held (each with the settings' correspondence distance), the
    // candidate lists and grids as many.
    void resize(uint64_t n);
    // The camera of the tracked images: every held cost's, and the one the
    // coverage is judged with.
    void setCalibration(const CameraCalibration& calibration);
    // Algorithms of the selection (the pose maps world to camera).
    void selectKeyframes(SLAMMapSnapshot& snapshot, const float pose[12]);
    // Points the held costs with a model at the frame's depth image (metres
    // or millimetres), each cost's camera rescaled to the image's size when
    // it differs; false without a depth image or a cost with a model.
    bool setDepthImage(const PointTrackingFrame& frame);
    // The held costs let go of the frame's pixels (once the frame is done).
    void releaseDepthImage();
    // The held costs with a model, each at that weight.
    void addCosts(WeightedSumCost& sum, float weight);
    // Refined from the start pose against the held costs alone (each at
    // weight 0.1) and judged by the limits; the record takes the figures.
    // Every attempt asks for a new selection next time.
    bool relocalise(const PointTrackingFrame& frame, const float start[12], DepthRelocalisationRecord& record);
    // 1 - (cells with fewer than 5 of the held costs' paired points under
    // the pose) / 192.
    float coverageScore(const float pose[12]);
    // The largest over the smallest singular value of the translation block
    // of the held costs' summed normal matrices (0 when the smallest is 0).
    float conditioning() const;
    DepthTrackingTotals totals(const SE3GaussNewton& refinement) const;
    // Each held point (position, normal), green for the first cost, yellow
    // for the second, cyan for the others, flagged 1 when rejected; nothing
    // unless the settings export depth.
    void exportPoints(KitVector<ColouredPoint>& out) const;

    const KitVector<KeyframeDepthICPCost>& activeCosts() const { return m_Active; }
    const KitVector<KeyframeDepthICPCost>& candidateCosts() const { return m_Candidates; }
    const KitVector<Grid>& candidateGrids() const { return m_Grids; }
    // The candidates chosen by the last selection, in choice order.
    const KitVector<uint32_t>& chosen() const { return m_Chosen; }
    bool reselectPending() const { return m_Reselect; }
    int32_t lastCoverageSum() const { return m_LastCoverageSum; }
    float selectionSeconds() const { return m_SelectionSeconds; }
    SE3GaussNewton& refiner() { return m_Refiner; }
    const SE3GaussNewton& refiner() const { return m_Refiner; }
    const KeyframeDepthSettings& settings() const { return *m_Settings; }
    bool hasModel() const;

private:
    void countInto(Grid& grid, const ICPFeatureSet& model, const float motion[12]) const;

    const KeyframeDepthSettings* m_Settings;
    uint64_t m_MaxKeyframes = 0;
    CameraCalibration m_Calibration;
    KitVector<KeyframeDepthICPCost> m_Active;
    KitVector<KeyframeDepthICPCost> m_Candidates;
    KitVector<Grid> m_Grids;
    Grid m_Coverage = {};
    KitVector<uint32_t> m_Chosen;
    struct Ranked
    {
        double distance;
        KeyframeHandle handle;
    };
    KitVector<Ranked> m_Ranked;
    int32_t m_MapId = -1;
    int32_t m_MapStamps[2] = {-1, -1};
    int32_t m_LastCoverageSum = 0;
    SE3GaussNewton m_Refiner;
    bool m_Reselect = true;
    float m_SelectionSeconds = 0.0f;
    KitStopwatch m_Timer;
};
}
