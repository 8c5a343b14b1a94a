#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SensorFusion/FeatureSlot.h"
#include "Tracking/SensorFusion/InverseDepthFilter.h"

// A tracked point that is not (yet) a feature of the state, with the
// inverse-depth filter of its point. The filter core pools 200 of them.
namespace VRIX::SensorFusion
{
// The track's three flags: ready for triangulation (more observations
// than minNumMeasForTriangulation), entered the state as a feature, used
// by a batch measurement.
enum TrackFlag : int32_t
{
    kTrackReady = 0,
    kTrackInState = 1,
    kTrackBatchUsed = 2
};

struct FeatureTrack
{
    static constexpr int32_t kHistory = 64;

    // As reset leaves it (with no reference view to give up).
    FeatureTrack();
    // Gives up its reference view.
    ~FeatureTrack();
    FeatureTrack(const FeatureTrack&) = delete;
    FeatureTrack& operator=(const FeatureTrack&) = delete;

    // Active at the corner: every pixel the corner, both points (u, v),
    // the point X, one reference view {record (one more reference), the
    // corner}, one success, the depth filter started from the record's pose
    // with rho.
    void start(Vec2 pixel, Vec2 undistorted, const float X[3], uint64_t score, const CameraCalibration& camera,
               FrameRecord* record, int32_t id, float rho);
    // Inactive: pixels, points and the normal -1, the reference view's
    // record released, counters 0, depth variance 100 (the identifier stays).
    void reset();
    void setPrediction(Vec2 pixel);
    // A found track takes the measurement and updates its depth filter
    // (its point and depth variance then follow); a lost one marks both
    // the pixel and the point (-1, -1) and is not tracked this frame.
    void applyTrackResult(Vec2 pixel, Vec2 undistorted, bool found, const float pose[12]);
    // Once per frame, and only when tracked in it: the measured point onto
    // the observation list and the history (the observation count), ready
    // once the count exceeds the minimum.
    void appendObservation(int32_t minimum);

    uint8_t inUse;
    uint8_t flags[3];
    double positionHistory[kHistory][2];
    float point[3];  // world frame
    Vec2 predictedPixel;
    Vec2 measuredPixel;  // (-1, -1): none
    Vec2 measuredPoint;  // undistorted normalised
    Vec2 previousMeasuredPixel;
    Vec2 firstPixel;
    Vec2 firstPoint;
    float normal[3];
    uint8_t planeWarp;
    int32_t skip;
    // {record, pixel}; the first is the view the template is warped from.
    KitVector<FeatureObservation*> referenceViews;
    InverseDepthFilter depthFilter;
    uint64_t consecutiveMisses;
    uint64_t totalMisses;
    uint64_t consecutiveSuccesses;
    uint64_t historyCount;
    uint8_t trackedThisFrame;
    uint8_t anchorMeasured;  // the frame's observation appended (cleared by each track result)
    float depthVariance;     // rho's variance over rho^4
    int32_t identifier;
    uint64_t detectorScore;
    KitVector<Vec2> observations;  // 64 entries kept
};
}
