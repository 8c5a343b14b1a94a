#pragma once
// The corners of a SLAM frame, spread over the 8 x 6 grid of the SLAM
// tracker's corner detection, and the frame's pyramid as the SLAM areas
// take it. The map-aware detections (registered features, the depth test)
// grow here with the map tracker.
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/GridFeatureExtractor.h"
#include "Tracking/SLAMMap/SLAMTrackingResult.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
struct SLAMFrameInput;

class KeyframeCornerDetector
{
public:
    KeyframeCornerDetector();
    KeyframeCornerDetector(const KeyframeCornerDetector&) = delete;
    KeyframeCornerDetector& operator=(const KeyframeCornerDetector&) = delete;

    // The grid's corners of a frame's pyramid (full-resolution positions):
    // false without a level.
    bool detect(const ImagePyramid& pyramid, ExtractionTimings& timings);
    // The same on the first count (at most 4 are read) of levels given as
    // images, finest first: false without one.
    bool detectLevels(const ImageBuffer* const* levels, int32_t count, ExtractionTimings& timings);
    // The six cell-by-cell thresholds (texture and corner threshold of the
    // low, middle and high texture classes, in that order) for the next
    // detections; the densifier hands in its own before each one.
    void setDynamicThresholds(const int32_t thresholds[6]);
    // Keypoints at exactly the given level-0 positions, in their order,
    // leaving out those within 5 pixels of the image's border and those whose
    // place (an 8 x 8 pixel cell) is taken by a point the log measured
    // (outcome 6) or by a position still predicted for a map point. The time
    // goes to timings.total. False without a level.
    bool detectAt(const ImagePyramid& pyramid, const KitVector<MeasurementLogEntry>& levelLog,
                  const KitVector<Vec2>& remainingPositions, const KitVector<Vec2>& positions,
                  ExtractionTimings& timings);
    const KitVector<Vec2>& keypoints() const { return m_Keypoints; }

    static constexpr int32_t kBorder = 5;
    static constexpr int32_t kPlaceSize = 8;

private:
    GridFeatureExtractorConfig m_Config;
    GridFeatureExtractor m_Extractor;
    KitVector<Vec2> m_Keypoints;
    KitVector<uint8_t> m_Taken;  // one byte a place, row by row
};

// The frame's own pyramid when it carries one of at least two levels, else
// four levels built from its image; null for an image too small.
std::shared_ptr<const ImagePyramid> BuildFramePyramid(const SLAMFrameInput& frame);
}
