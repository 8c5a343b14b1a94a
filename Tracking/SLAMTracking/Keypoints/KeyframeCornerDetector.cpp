#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"

#include <algorithm>

#include "Tracking/Base/KitTime.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"

namespace VRIX
{
KeyframeCornerDetector::KeyframeCornerDetector()
    : m_Config(GridFeatureExtractorConfig::Slam()), m_Extractor(&m_Config)
{
}

bool KeyframeCornerDetector::detect(const ImagePyramid& pyramid, ExtractionTimings& timings)
{
    const ImageBuffer* levels[4] = {};
    const int32_t count = std::min(4, pyramid.levelCount());
    for (int32_t i = 0; i < count; ++i)
        levels[i] = &pyramid.level(i);
    return detectLevels(levels, count, timings);
}

void KeyframeCornerDetector::setDynamicThresholds(const int32_t thresholds[6])
{
    m_Config.textureMin = thresholds[0];
    m_Config.fastLow = thresholds[1];
    m_Config.textureMid = thresholds[2];
    m_Config.fastMid = thresholds[3];
    m_Config.textureHigh = thresholds[4];
    m_Config.fastHigh = thresholds[5];
}

bool KeyframeCornerDetector::detectLevels(const ImageBuffer* const* images, int32_t count, ExtractionTimings& timings)
{
    m_Keypoints.truncate(0);
    if (images == nullptr || count < 1 || images[0] == nullptr)
        return false;
    FeaturePyramid levels = {};
    for (int32_t i = 0; i < 4 && i < count; ++i)
        levels.levels[i] = images[i];
    m_Extractor.extract(levels, timings, true);
    const KitVector<GridPoint>& points = m_Extractor.selectedPoints();
    m_Keypoints.reserve(points.size());
    for (const GridPoint& p : points)
        m_Keypoints.pushBack({p.x, p.y});
    return true;
}

bool KeyframeCornerDetector::detectAt(const ImagePyramid& pyramid, const KitVector<MeasurementLogEntry>& levelLog,
                                      const KitVector<Vec2>& remainingPositions, const KitVector<Vec2>& positions,
                                      ExtractionTimings& timings)
{
    KitStopwatch watch;
    watch.start();
    m_Keypoints.truncate(0);
    if (pyramid.levelCount() < 1)
        return false;
    const int32_t width = pyramid.level(0).width();
    const int32_t height = pyramid.level(0).height();
    const int32_t columns = (width + kPlaceSize - 1) / kPlaceSize;
    const int32_t rows = (height + kPlaceSize - 1) / kPlaceSize;
    m_Taken.truncate(0);
    if (columns <= 0 || rows <= 0 || !m_Taken.resize(uint64_t(columns) * uint64_t(rows)))
        return false;
    std::fill(m_Taken.begin(), m_Taken.end(), uint8_t(0));
    // The place of a position inside the border, or -1 (NaN fails every test).
    auto placeOf = [&](float x, float y) -> int64_t {
        if (!(x >= float(kBorder) && x < float(width - kBorder) && y >= float(kBorder) &&
              y < float(height - kBorder)))
            return -1;
        return int64_t(y / kPlaceSize) * columns + int64_t(x / kPlaceSize);
    };
    for (const MeasurementLogEntry& entry : levelLog)
        if (entry.outcome == 6)
            if (const int64_t place = placeOf(entry.u, entry.v); place >= 0)
                m_Taken[uint64_t(place)] = 1;
    for (const Vec2& p : remainingPositions)
        if (const int64_t place = placeOf(p.x, p.y); place >= 0)
            m_Taken[uint64_t(place)] = 1;
    m_Keypoints.reserve(positions.size());
    for (const Vec2& p : positions)
    {
        const int64_t place = placeOf(p.x, p.y);
        if (place >= 0 && m_Taken[uint64_t(place)] == 0)
            m_Keypoints.pushBack(p);
    }
    watch.stop();
    timings.total = watch.elapsedSeconds();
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
