/*
 * Follows a tracked point outside the filter state and refines its depth from each new sighting.
 * start takes a reference on the frame record and seeds the depth filter from that record's pose;
 * afterwards each frame sets a prediction and then applies a track result. Only a found point
 * reaches the depth filter, whose accepted updates renew the point and its depth variance. reset
 * returns the track to its inactive form and gives the record back.
 */
#include "Tracking/SensorFusion/FeatureTrack.h"

#include <cstring>

namespace VRIX::SensorFusion
{
namespace
{
void ReleaseViews(KitVector<FeatureObservation*>& views)
{
    for (FeatureObservation* view : views)
    {
        if (view->record != nullptr && view->record->references > 0)
            --view->record->references;
        delete view;
    }
    views.truncate(0);
}
}

FeatureTrack::FeatureTrack() : identifier(0)
{
    // reset leaves the identifier alone, which is why the initialiser above sets it.
    reset();
}

FeatureTrack::~FeatureTrack()
{
    ReleaseViews(referenceViews);
}

void FeatureTrack::start(Vec2 pixel, Vec2 undistorted, const float X[3], uint64_t score,
                         const CameraCalibration& camera, FrameRecord* record, int32_t id, float rho)
{
    inUse = 1;
    firstPixel = previousMeasuredPixel = predictedPixel = measuredPixel = pixel;
    firstPoint = measuredPoint = undistorted;
    std::memcpy(point, X, sizeof point);
    planeWarp = 0;
    skip = 0;
    normal[0] = normal[1] = normal[2] = 0.0f;
    // Views left from an earlier use are released before the new one is added, so the list holds
    // just the starting view.
    ReleaseViews(referenceViews);
    ++record->references;
    referenceViews.pushBack(new FeatureObservation{record, pixel.x, pixel.y});
    consecutiveMisses = totalMisses = historyCount = 0;
    consecutiveSuccesses = 1;
    trackedThisFrame = 1;
    anchorMeasured = 0;
    flags[0] = flags[1] = flags[2] = 0;
    identifier = id;
    detectorScore = score;
    observations.truncate(0);
    std::memset(positionHistory, 0, sizeof positionHistory);
    depthFilter.clear();
    // Reads the record's pose at this moment, so the pose has to be set on the record before the
    // track starts.
    depthFilter.init(record->pose, undistorted, camera, rho);
}

void FeatureTrack::reset()
{
    inUse = 0;
    point[0] = point[1] = point[2] = -1.0f;
    predictedPixel = measuredPixel = measuredPoint = previousMeasuredPixel = firstPixel = firstPoint = kNoPixel;
    normal[0] = normal[1] = normal[2] = -1.0f;
    planeWarp = 0;
    skip = 0;
    ReleaseViews(referenceViews);
    depthFilter.clear();
    consecutiveMisses = totalMisses = consecutiveSuccesses = historyCount = 0;
    trackedThisFrame = anchorMeasured = 0;
    depthVariance = 100.0f;
    flags[0] = flags[1] = flags[2] = 0;
    observations.truncate(0);
    observations.reserve(64);
    detectorScore = 0;
    std::memset(positionHistory, 0, sizeof positionHistory);
}

void FeatureTrack::setPrediction(Vec2 pixel)
{
    // The old measurement has to be saved before it is blanked, or the previous pixel would be
    // lost.
    previousMeasuredPixel = measuredPixel;
    measuredPixel = kNoPixel;
    predictedPixel = pixel;
}

void FeatureTrack::applyTrackResult(Vec2 pixel, Vec2 undistorted, bool found, const float pose[12])
{
    anchorMeasured = 0;
    if (!found)
    {
        measuredPixel = measuredPoint = kNoPixel;
        trackedThisFrame = 0;
        return;
    }
    measuredPixel = pixel;
    measuredPoint = undistorted;
    trackedThisFrame = 1;
    // A dropped update (a degenerate geometry) keeps the last point.
    if (depthFilter.update(undistorted, pose))
    {
        depthFilter.point(point);
        const float rho = depthFilter.rho;
        // Depth is 1/rho with derivative -1/rho^2, so its variance is that of rho over rho^4. With
        // rho 0.5 and variance 0.0001 this gives 0.0001 / 0.0625 = 0.0016.
        depthVariance = depthFilter.variance / (rho * rho * rho * rho);
    }
}
}
