#include "Tracking/SensorFusion/SensorFusionFeatureDetector.h"

namespace VRIX::SensorFusion
{
SensorFusionFeatureDetector::SensorFusionFeatureDetector(GridFeatureExtractorConfig* settings)
    : GridFeatureExtractor(settings)
{
    grid().reserve(16384);
    detectedPoints.reserve(4096);
    detectedScores.reserve(4096);
}
}
