#pragma once
// The geometric check of one pyramid level's tracked points: which of the
// measured map points agree with one camera pose. Hypotheses are the
// predicted pose refined on three sampled points, scored by how many of the
// best-ranked points they reproject within the inlier distance; the best is
// refined on its inliers and the points within distance of that pose are
// the verified ones. The strict form (the final pass) may run more passes
// on the points the earlier passes left, so a second consistent motion can
// still be accepted. One verifier belongs to one map tracker and its
// thread; every list is scratch between calls.
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"

namespace VRIX
{
struct MapPointSnapshot;

class TrackedPointsVerifier
{
public:
    // Index lists are 16-bit: one call checks at most this many points.
    static constexpr uint64_t kMaxPoints = 4096;
    // The outcome a rejected measurement's log entry gets.
    static constexpr int32_t kRejected = 10;

    explicit TrackedPointsVerifier(const SLAMConfiguration& configuration);

    bool enabled() const { return m_Configuration->verifyTrackedPoints != 0; }
    // Starts the frame's report.
    void beginFrame(int32_t frameNumber);
    // measurements: a level's (normalised positions, scores in their log
    // entries); minimum: the pool hypotheses are drawn from and the least
    // count checked; prior: the predicted pose; strict: the final pass's
    // settings and further passes; pixelSize: one level pixel in normalised
    // units. True when more than 9 points were verified.
    bool verify(const KitVector<PointMeasurement>& measurements, uint64_t minimum, const float prior[12],
                int32_t level, bool strict, float pixelSize);
    // After a verify that answered true on the same measurements: the three
    // parallel lists keep only the verified points, in the order verified,
    // and the log entries of the others get outcome 10. Nothing changes
    // when every point was verified.
    void apply(KitVector<PointMeasurement>& measurements, KitVector<float>& weights,
               KitVector<MapPointSnapshot*>& trackedPoints);

    const KitString& report() const { return m_Report; }
    const KitVector<uint16_t>& verified() const { return m_Verified; }
    const KitVector<uint16_t>& rejected() const { return m_Rejected; }
    const KitVector<uint16_t>& ranking() const { return m_Ranking; }
    // The pose the last pass selected its inliers under.
    const float* refinedPose() const { return m_Refiner.pose; }
    float totalTime() const { return m_TotalTime; }

private:
    struct PointError
    {
        uint32_t index;
        float squaredError;
    };

    void rank(const KitVector<PointMeasurement>& points);
    // Hypotheses drawn from the first `pool` candidates; the best pose goes
    // to pose, its inliers to m_BestInliers.
    void generate(const KitVector<PointMeasurement>& points, uint64_t pool, const float prior[12], float t1Squared,
                  float pose[12]);
    bool refineOnInliers(const KitVector<PointMeasurement>& points, const float hypothesis[12]);
    // The listed points (all points when list is null) within s1 under the
    // refined pose, or, with fewer than minimum there, up to minimum within
    // s2; in error order.
    void select(const KitVector<PointMeasurement>& points, const KitVector<uint16_t>* list, float s1Squared,
                float s2Squared, uint64_t minimum);
    // Keeps the entries of list not in remove, in order.
    void removeFrom(KitVector<uint16_t>& list, const KitVector<uint16_t>& remove);

    const SLAMConfiguration* m_Configuration;
    const VerifierSettings* m_Settings;
    KitVector<uint16_t> m_Candidates, m_Ranking, m_HypothesisInliers, m_BestInliers, m_Verified, m_AllIndices,
        m_Scratch, m_Rejected;
    KitVector<uint32_t> m_SortKeys;
    KitVector<PointError> m_Errors;
    KitVector<float> m_Records;
    KitVector<uint8_t> m_Flags;
    KitVector<PointMeasurement> m_SavedMeasurements;
    KitVector<float> m_SavedWeights;
    KitVector<MapPointSnapshot*> m_SavedPoints;
    SE3GaussNewton m_Refiner;
    ReprojectionCost m_Cost;
    float m_InitialRms = 0.0f, m_FinalRms = 0.0f;
    KitStopwatch m_TotalTimer, m_PassTimer;
    float m_HypothesisTime = 0.0f, m_SelectionTime = 0.0f, m_TotalTime = 0.0f;
    uint64_t m_CallCount = 0;
    uint64_t m_CheckedCount = 0;
    KitString m_Report;
};
}
