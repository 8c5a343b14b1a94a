/*
 * Finds new corners in a camera frame, away from points that are already followed. detect runs the
 * steps in a fixed order under the extractor's lock: buildMask marks the existing points in the
 * grid, the base extractor searches the pyramid, bucketCorners sorts its corners into cells, and
 * capGridSelection cuts the selection to the overall maximum. The steps hand data on through the
 * shared grid, so none can be moved ahead of the one before it.
 */
#include "Tracking/SensorFusion/SensorFusionFeatureDetector.h"

#include "Tracking/Graph/CameraFrameData.h"

namespace VRIX::SensorFusion
{
SensorFusionFeatureDetector::SensorFusionFeatureDetector(GridFeatureExtractorConfig* settings)
    : GridFeatureExtractor(settings)
{
    grid().reserve(16384);
    detectedPoints.reserve(4096);
    detectedScores.reserve(4096);
    m_CappedScores.reserve(4096);
}

void SensorFusionFeatureDetector::detect(const CameraFrameData& frame, const KitVector<Vec2>& measured,
                                         const float imageSize[2], const KitVector<Vec2>& trackPixels,
                                         const KitVector<Vec2>& predicted, DetectorTiming& timing)
{
    KitLockGuard<KitMutex> hold(lock());
    // Emptied before the early return, so a frame without levels yields no corners instead of
    // those of the previous frame.
    detectedPoints.truncate(0);
    detectedScores.truncate(0);
    if (frame.levelCount() < 1 || config() == nullptr)
        return;
    const KitSize size{frame.level(0).width(), frame.level(0).height()};
    // Comes before bucketCorners, which reads cellQuota from the same settings.
    resolveCellQuota(*config(), size);
    KitStopwatch watch;
    watch.start(true);
    buildMask(measured, imageSize, trackPixels, predicted, timing);
    FeaturePyramid pyramid{};
    // Levels the frame lacks become null: with two levels, entries 2 and 3 are null.
    for (int32_t i = 0; i < 4; ++i)
        pyramid.levels[i] = i < frame.levelCount() ? &frame.level(i) : nullptr;
    ExtractionTimings steps{};
    detectAndRefineInMask(pyramid, steps);
    bucketCorners(features(), timing);
    const FeatureGrid& cells = grid();
    capGridSelection(cells.selectedPoints, cells.selectedScores, size, config()->maxFeatures, detectedPoints,
                     m_CappedScores);
    for (int32_t score : m_CappedScores)
        detectedScores.pushBack(static_cast<uint32_t>(score));
    timing.total = watch.elapsedSeconds(true);
}

void SensorFusionFeatureDetector::buildMask(const KitVector<Vec2>& measured, const float imageSize[2],
                                            const KitVector<Vec2>& trackPixels, const KitVector<Vec2>& predicted,
                                            DetectorTiming& timing)
{
    KitStopwatch watch;
    watch.start(true);
    FeatureGrid& cells = grid();
    cells.reset(static_cast<int32_t>(imageSize[0]), static_cast<int32_t>(imageSize[1]));
    const float w = imageSize[0], h = imageSize[1];
    // At a width of 640, measured points with x from 5 to 635 are marked. The two loops below
    // apply no such border test.
    for (const Vec2& p : measured)
        if (p.x >= 5.0f && p.x <= w - 5.0f && p.y >= 5.0f && p.y <= h - 5.0f)
            cells.addExisting(GridPoint{p.x, p.y});
    for (const Vec2& p : trackPixels)
        cells.addExisting(GridPoint{p.x, p.y});
    for (const Vec2& p : predicted)
        cells.addExisting(GridPoint{p.x, p.y});
    timing.mask = watch.elapsedSeconds(true);
}

void SensorFusionFeatureDetector::bucketCorners(const KitVector<FeatureCandidate>& corners, DetectorTiming& timing)
{
    KitStopwatch watch;
    watch.start(true);
    FeatureGrid& cells = grid();
    // addCandidate buckets by the grid's own scales (8 / width, 6 / height)
    // and refuses corners outside the grid or in a full cell.
    for (const FeatureCandidate& c : corners)
        cells.addCandidate(GridPoint{static_cast<float>(c.x), static_cast<float>(c.y)},
                           static_cast<uint16_t>(c.score));
    // Selection waits until each corner has been offered, as it picks among the cell's candidates.
    cells.select(config()->cellQuota, -1);
    timing.bucketing = watch.elapsedSeconds(true);
}
}
