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
    const KitVector<Vec2>& keypoints() const { return m_Keypoints; }

private:
    GridFeatureExtractorConfig m_Config;
    GridFeatureExtractor m_Extractor;
    KitVector<Vec2> m_Keypoints;
};

// The frame's own pyramid when it carries one of at least two levels, else
// four levels built from its image; null for an image too small.
std::shared_ptr<const ImagePyramid> BuildFramePyramid(const SLAMFrameInput& frame);
}
