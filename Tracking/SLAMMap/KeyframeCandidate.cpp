/*
 * Turns one frame's tracking state into plain records for the mapper and for drawing. A candidate
 * is built from the map tracker's current level and the candidate tracker's converged depths, and
 * starts with an empty list of new points. Such a list is rewritten separately from the two-view
 * initialiser's current features, one record per feature in the same order. The drawing markers
 * read the same initialiser and project its points with its own rotation, translation and camera.
 * Nothing here keeps state between calls.
 */
#include "Tracking/SLAMMap/KeyframeCandidate.h"

#include <cstring>

#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"

namespace VRIX
{
KeyframeCandidate::KeyframeCandidate(const KitVector<MeasurementLogEntry>& measurements_,
                                     const KitVector<Vec2>& remainingPositions_,
                                     const KitVector<MapPointHandle>& remainingHandles_,
                                     const CameraCalibration& camera_, int32_t levelWord_, const float pose_[12],
                                     std::shared_ptr<const std::vector<float>> depthImage_, float depthScale_,
                                     uint64_t convergedCount_, float meanConvergedDepth_)
    : measurements(measurements_),
      remainingPositions(remainingPositions_),
      remainingHandles(remainingHandles_),
      camera(camera_),
      levelWord(levelWord_),
      depthImage(std::move(depthImage_)),
      depthScale(depthScale_),
      convergedCount(convergedCount_),
      meanConvergedDepth(meanConvergedDepth_)
{
    // The size is that of the member array, 12 floats; the parameter pose_ is only a pointer, so
    // its sizeof would copy too little.
    std::memcpy(pose, pose_, sizeof(pose));
}

SmartPtr<KeyframeCandidate> createKeyframeCandidate(PoseTracker& mapTracker,
                                                    const EpipolarCandidateTracker& candidateTracker,
                                                    const CameraCalibration& camera, const float pose[12])
{
    float mean = 0;
    uint64_t count = 0;
    candidateTracker.meanConvergedDepth(pose, mean, count);
    // Read once, so that the log copied below and the level word stored beside it speak of the
    // same level.
    const int32_t level = mapTracker.currentLevel();
    const MapPointTracker& points = mapTracker.pointTracker();
    // No depth image is given here, so its scale is 0 and its width and height keep their defaults
    // of 0. With a count of 0 there is no mean to report, and 0 is stored whatever the tracker
    // left in it.
    return SmartPtr<KeyframeCandidate>(new KeyframeCandidate(points.levelLog(level), points.remainingPositions(),
                                                             points.remainingHandles(), camera, level, pose, nullptr,
                                                             0.0f, count, count == 0 ? 0.0f : mean));
}

void fillCandidateObservations(const SLAMInitializer& initializer, KitVector<NewMapPointRecord>& newPoints,
                               uint32_t firstKeyframe)
{
    const InitializerFeatures& features = initializer.currentFeatures;
    NewMapPointRecord blank{};
    blank.source = 0xFFFFFFFFu;
    // The list is first brought to the feature count, from the end in both directions; what the
    // kept records hold does not matter, as each is overwritten below.
    while (newPoints.size() > features.size())
        newPoints.erase(newPoints.size() - 1);
    while (newPoints.size() < features.size())
        if (!newPoints.pushBack(blank))
            break;
    // Bounded by the list, not the features: if a pushBack failed, the list is shorter and the
    // last features get no record.
    for (uint64_t i = 0; i < newPoints.size(); ++i)
    {
        const InitializerFeature& f = features[i];
        NewMapPointRecord& r = newPoints[i];
        // Starting from the blank clears whatever a reused record held in fields that are not set
        // below.
        r = blank;
        r.firstPixel[0] = f.reference.x;
        r.firstPixel[1] = f.reference.y;
        r.firstNormalized[0] = f.referenceNormalized.x;
        r.firstNormalized[1] = f.referenceNormalized.y;
        r.latestPixel[0] = f.current.x;
        r.latestPixel[1] = f.current.y;
        r.latestNormalized[0] = f.currentNormalized.x;
        r.latestNormalized[1] = f.currentNormalized.y;
        std::memcpy(r.worldPoint, f.point, sizeof(r.worldPoint));
        std::memcpy(r.seedVector, f.seedVector, sizeof(r.seedVector));
        std::memcpy(r.covariance, f.covariance, sizeof(r.covariance));
        r.covarianceValid = f.covarianceValid;
        r.source = firstKeyframe;
    }
}

namespace
{
// Pinhole projection of R X + t to pixels, without lens distortion. With focalX 500, principalX
// 320 and x / z = 0.1 the result is 370.
Vec2 ProjectFeaturePoint(const SLAMInitializer& initializer, const float X[3])
{
    const float* R = initializer.rotation;
    const float* t = initializer.translation;
    const CameraCalibration& camera = initializer.camera();
    const float z = R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + t[2];
    const float x = R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + t[0];
    const float y = R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + t[1];
    return Vec2{camera.focalX * x / z + camera.principalX, camera.focalY * y / z + camera.principalY};
}
}

void collectFeatureMarkers(const SLAMInitializer& initializer, KitVector<CandidateDrawRecord>& markers)
{
    const float parallaxCosine = initializer.settings().parallaxCosine;
    for (const InitializerFeature& f : initializer.currentFeatures)
    {
        const Vec2 p = ProjectFeaturePoint(initializer, f.point);
        // A cosine falls as its angle grows, so below the threshold means enough parallax: against
        // 0.999, a smallest cosine of 0.998 gives kind 2 and 0.9995 gives kind 1.
        markers.pushBack(CandidateDrawRecord{{f.current.x, f.current.y},
                                             {p.x, p.y},
                                             f.smallestParallaxCosine < parallaxCosine ? 2 : 1});
    }
    if (initializer.initialised != 0)
        return;
    for (const InitializerFeature& f : initializer.lostFeatures)
    {
        const Vec2 p = ProjectFeaturePoint(initializer, f.point);
        markers.pushBack(CandidateDrawRecord{{f.projected.x, f.projected.y}, {p.x, p.y}, 16});
    }
}
}
