#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Image/GridFeatureExtractor.h"

namespace VRIX::SensorFusion
{
// The filter's corner detector: the kit's grid feature extractor on the
// core's detector settings (which it reads at every detection), shared by
// reference count.
class SensorFusionFeatureDetector : public KitRefCounted, public GridFeatureExtractor
{
public:
    // Reserves 16,384 entries in the grid's lists, 4,096 in its own.
    explicit SensorFusionFeatureDetector(GridFeatureExtractorConfig* settings);

    KitVector<GridPoint> detectedPoints;
    KitVector<uint32_t> detectedScores;
};

// The detector's timing record.
struct DetectorTiming
{
    int64_t times[4] = {0, 0, 0, 0};
    int32_t count = 0;
};
}
