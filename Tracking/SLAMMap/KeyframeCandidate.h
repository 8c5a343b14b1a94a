#pragma once
// The record in which the tracking side hands a frame that is to become a
// keyframe to the mapper's keyframe inserter: what the map tracker measured
// at its current level and the candidates it did not examine, the camera,
// the frame's pose, an optional depth image, the candidate tracker's
// converged depths under the pose, and the new map points to create with
// the keyframe. Built and filled on the initialising thread; once handed to
// the inserter the builder no longer changes it.
#include <cstdint>
#include <memory>
#include <vector>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMTracking/FrameTrackers/CandidateTracker.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"

namespace VRIX
{
class PoseTracker;
class SLAMInitializer;

class KeyframeCandidate : public KitRefCounted
{
public:
    KeyframeCandidate(const KitVector<MeasurementLogEntry>& measurements, const KitVector<Vec2>& remainingPositions,
                      const KitVector<MapPointHandle>& remainingHandles, const CameraCalibration& camera,
                      int32_t levelWord, const float pose[12], std::shared_ptr<const std::vector<float>> depthImage,
                      float depthScale, uint64_t convergedCount, float meanConvergedDepth);

    KitVector<MeasurementLogEntry> measurements;
    KitVector<Vec2> remainingPositions;
    KitVector<MapPointHandle> remainingHandles;
    KitVector<NewMapPointRecord> newPoints;
    KitVector<Vec2> candidatePositions;
    CameraCalibration camera;
    int32_t levelWord;
    float pose[12];  // world to camera
    // Metres per pixel, or null; with its size and scale.
    std::shared_ptr<const std::vector<float>> depthImage;
    int32_t depthWidth = 0, depthHeight = 0;
    float depthScale;
    uint64_t convergedCount;
    float meanConvergedDepth;
};

// A candidate of the map tracker's current level (its empty no-level log
// when none is current) at the pose, with the candidate tracker's mean
// converged depth; the caller holds the one reference.
SmartPtr<KeyframeCandidate> createKeyframeCandidate(PoseTracker& mapTracker,
                                                    const EpipolarCandidateTracker& candidateTracker,
                                                    const CameraCalibration& camera, const float pose[12]);

// One new point per current feature of the two-view initialiser, observed
// in the first keyframe (slot in the low 16 bits, tag in the high 16).
void fillCandidateObservations(const SLAMInitializer& initializer, KitVector<NewMapPointRecord>& newPoints,
                               uint32_t firstKeyframe);

// The features to draw: each current one at its position with its point's
// projection (kind 2 once its parallax suffices, else 1), and while not
// initialised each lost one at its predicted position (kind 16).
void collectFeatureMarkers(const SLAMInitializer& initializer, KitVector<CandidateDrawRecord>& markers);
}
