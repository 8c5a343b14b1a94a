#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"

#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"

namespace VRIX
{
KeyframeCornerDetector::KeyframeCornerDetector()
    : m_Config(GridFeatureExtractorConfig::Slam()), m_Extractor(&m_Config)
{
}

bool KeyframeCornerDetector::detect(const ImagePyramid& pyramid, ExtractionTimings& timings)
{
    m_Keypoints.truncate(0);
    if (pyramid.levelCount() < 1)
        return false;
    FeaturePyramid levels = {};
    for (int32_t i = 0; i < 4 && i < pyramid.levelCount(); ++i)
        levels.levels[i] = &pyramid.level(i);
    m_Extractor.extract(levels, timings, true);
    const KitVector<GridPoint>& points = m_Extractor.selectedPoints();
    m_Keypoints.reserve(points.size());
    for (const GridPoint& p : points)
        m_Keypoints.pushBack({p.x, p.y});
    return true;
}

std::shared_ptr<const ImagePyramid> BuildFramePyramid(const SLAMFrameInput& frame)
{
    if (frame.pyramid && frame.pyramid->levelCount() >= 2)
        return frame.pyramid;
    auto built = std::make_shared<ImagePyramid>(4);
    if (!built->build(frame.image, true, 16) || built->levelCount() < 2)
        return nullptr;
    return built;
}
}
