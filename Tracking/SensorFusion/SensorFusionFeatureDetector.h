#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/GridFeatureExtractor.h"

namespace VRIX
{
class CameraFrameData;
}

namespace VRIX::SensorFusion
{
// The detector's timing record: seconds of the whole detection, the mask
// and the bucketing.
struct DetectorTiming
{
    float total = 0.0f;
    float mask = 0.0f;
    float unused = 0.0f;
    float bucketing = 0.0f;
};

// The filter's corner detector: the kit's grid feature extractor on the
// core's detector settings (which it reads at every detection), shared by
// reference count. New corners keep clear of every point the filter
// follows already and spread over the grid's 8 x 6 cells.
//
// Threads: detect holds the extractor's lock (a leaf) for its whole run.
class SensorFusionFeatureDetector : public KitRefCounted, public GridFeatureExtractor
{
public:
    // Reserves 16,384 entries in the grid's lists, 4,096 in its own.
    explicit SensorFusionFeatureDetector(GridFeatureExtractorConfig* settings);

    // The corners of the frame away from the existing points, at most the
    // settings' per-cell count in each cell (existing points included) and
    // the settings' maximum in all: into detectedPoints and detectedScores.
    void detect(const CameraFrameData& frame, const KitVector<Vec2>& measured, const float imageSize[2],
                const KitVector<Vec2>& trackPixels, const KitVector<Vec2>& predicted, DetectorTiming& timing);
    // The grid emptied (made anew for another size) and the existing
    // points marked: measured points 5 pixels clear of the border, then
    // track and predicted pixels.
    void buildMask(const KitVector<Vec2>& measured, const float imageSize[2], const KitVector<Vec2>& trackPixels,
                   const KitVector<Vec2>& predicted, DetectorTiming& timing);
    // The raw corners into the cells' candidates (128 a cell), then each
    // cell filled up to the per-cell count with its best free candidates.
    void bucketCorners(const KitVector<FeatureCandidate>& corners, DetectorTiming& timing);

    KitVector<GridPoint> detectedPoints;
    KitVector<uint32_t> detectedScores;

private:
    KitVector<int32_t> m_CappedScores;
};
}
