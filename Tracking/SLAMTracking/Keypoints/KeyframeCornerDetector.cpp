/*
 * Finds new corners in a frame while keeping clear of the places that known features already hold.
 * The map-aware detections share one course under m_Lock: BeginDetection clears the results, known
 * positions go into the extractor's grid and masks, and finishDetection selects the corners into
 * m_Keypoints and m_Scores. The masked candidate search reads the suppression mask, so it has to
 * follow registration. detectWithMapPoints also checks tracked map points against a depth image or
 * against depth cells filled from the map, and frees places where features failed. detectAt only
 * filters given positions.
 */
#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"

#include <algorithm>
#include <cmath>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMTracking/MapTracking/PatchSearcher.h"

namespace VRIX
{
namespace
{
// The searcher of a detector made without a group's settings reads these.
SLAMConfiguration& DefaultSettings()
{
    // One configuration for the process, built on first use and alive until exit, so a searcher
    // can go on referring to it.
    static SLAMConfiguration settings;
    return settings;
}

// One coordinate of R * X + t, with the rotation row-major in 0 to 8 and the translation in 9 to
// 11. Row 2 gives the depth.
float Row(const float pose[12], int32_t row, const float X[3])
{
    return pose[3 * row] * X[0] + pose[3 * row + 1] * X[1] + pose[3 * row + 2] * X[2] + pose[9 + row];
}

// The mask's byte at the quarter-resolution place of a frame position (0
// outside it).
uint8_t MaskAt(const ImageBuffer& mask, Vec2 position)
{
    // Four frame pixels to one mask place per axis: position (101.7, 42) reads column 25 of row
    // 10.
    const int32_t x = int32_t(position.x) >> 2, y = int32_t(position.y) >> 2;
    if (mask.pixels() == nullptr || x < 0 || y < 0 || x >= mask.width() || y >= mask.height())
        return 0;
    return mask.row(y)[x];
}
}

// Must run for each frame before a sample is added. Scales and map size are rebuilt only when the
// frame size changes, but depths, counts and bounds are cleared every time. A 640 x 480 frame gets
// a 160 x 120 depth map, in which 0 stands for no depth.
void DepthCells::restart(int32_t frameWidth, int32_t frameHeight)
{
    if (frameWidth != width || frameHeight != height)
    {
        width = frameWidth;
        height = frameHeight;
        scaleX = width > 0 ? float(kColumns) / float(width) : 0;
        scaleY = height > 0 ? float(kRows) / float(height) : 0;
        mapWidth = std::max(width, 0) / 4;
        mapHeight = std::max(height, 0) / 4;
        depthMap.resize(uint64_t(mapWidth) * uint64_t(mapHeight));
    }
    std::fill(depthMap.begin(), depthMap.end(), 0.0f);
    for (int32_t c = 0; c < kCells; ++c)
    {
        sampleCount[c] = searchCount[c] = 0;
        minimum[c] = maximum[c] = tolerance[c] = 0;
    }
}

// Row-major index of the coarse cell holding a frame position, or -1 outside the frame and for
// NaN. It indexes the per-cell arrays, so callers test for -1 first.
int32_t DepthCells::cellOf(float x, float y) const
{
    const float fc = x * scaleX, fr = y * scaleY;
    if (!(fc >= 0 && fc < float(kColumns) && fr >= 0 && fr < float(kRows)))
        return -1;
    return int32_t(fr) * kColumns + int32_t(fc);
}

// A place outside the map answers 0 as well, just like a place without a sample.
float DepthCells::depthAt(int32_t x, int32_t y) const
{
    if (x < 0 || y < 0 || x >= mapWidth || y >= mapHeight)
        return 0;
    return depthMap[uint64_t(y) * uint64_t(mapWidth) + uint64_t(x)];
}

// Without settings, cellQuota and cornerLimit fall back on this detector's own m_Config.
KeyframeCornerDetector::KeyframeCornerDetector()
    : m_Config(GridFeatureExtractorConfig::Slam()), m_Extractor(&m_Config),
      m_Searcher(new PatchSearcher(DefaultSettings()))
{
}

// Keeps the address of settings, which must therefore outlive the detector. maxCorners is copied
// into m_Config once, while cornerLimit reads the current value from the settings at each call.
KeyframeCornerDetector::KeyframeCornerDetector(SLAMConfiguration& settings)
    : m_Settings(&settings), m_Config(GridFeatureExtractorConfig::Slam()), m_Extractor(&m_Config),
      m_Searcher(new PatchSearcher(settings))
{
    m_Config.maxFeatures = settings.maxCorners;
    m_Extractor.grid().reserve(16384);
}

KeyframeCornerDetector::~KeyframeCornerDetector() = default;

// Passes on at most four levels as borrowed pointers, so the pyramid has to live through the call.
// An empty pyramid gives a count of 0, which detectLevels refuses.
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

// Plain extraction that registers no known features and fills no scores. The keypoints are cleared
// before the tests, so a refused call leaves an empty list; levels beyond count stay null.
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

// Detects nothing itself: keeps those given positions whose place holds neither a logged feature
// nor a remaining one. Kept positions don't mark their place, so two of them in one free place
// both stay.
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
    // Rounded up, so a partial strip at the right or lower edge has its own places: with a place
    // size of p, a width of 2p + 1 gives three columns.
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

// Shares the frame's own pyramid when it has at least two levels, else builds a new one from the
// image. The new one is not stored in the frame, so another call builds again. Callers must expect
// null.
std::shared_ptr<const ImagePyramid> BuildFramePyramid(const SLAMFrameInput& frame)
{
    if (frame.pyramid && frame.pyramid->levelCount() >= 2)
        return frame.pyramid;
    auto built = std::make_shared<ImagePyramid>(4);
    if (!built->build(frame.image, true, 16) || built->levelCount() < 2)
        return nullptr;
    return built;
}

// ---- the map-aware detections

int32_t KeyframeCornerDetector::cellQuota(KitSize size)
{
    if (m_Settings == nullptr)
    {
        m_Extractor.prepare(size);
        return m_Config.cellQuota;
    }
    // Chosen once for the group, by the first frame's height.
    m_Config.cellQuota = m_Settings->cornersPerCell.load();
    // -1 marks a quota not yet chosen. The resolved value is stored for the detectors that share
    // these settings, so later frames keep it even if their size differs.
    if (m_Config.cellQuota == -1)
    {
        GridFeatureExtractor::resolveCellQuota(m_Config, size);
        m_Settings->cornersPerCell.store(m_Config.cellQuota);
    }
    return m_Config.cellQuota;
}

int32_t KeyframeCornerDetector::cornerLimit() const
{
    return m_Settings != nullptr ? m_Settings->maxCorners : m_Config.maxFeatures;
}

// Both ends count as inside: with a width of 640, x may equal 640 - kBorder. NaN and infinity
// fail, which detectWithMapProjection relies on.
bool KeyframeCornerDetector::inBox(float x, float y, int32_t width, int32_t height)
{
    return x >= float(kBorder) && x <= float(width - kBorder) && y >= float(kBorder) && y <= float(height - kBorder);
}

void KeyframeCornerDetector::registerExtras(const KitVector<Vec2>& extraA, const KitVector<Vec2>& extraB)
{
    for (const KitVector<Vec2>* extras : {&extraA, &extraB})
        for (const Vec2& p : *extras)
            m_Extractor.addFeature({p.x, p.y});
}

// Hands the extractor the known features before corners are chosen. Observations and tracked
// points must lie inside the box, the extras are taken as they come. No score is asked of an
// observation here, whereas detectWithMapPoints demands kMinFoundScore.
void KeyframeCornerDetector::registerFeatures(const KitVector<MeasurementLogEntry>& observations,
                                              const KitVector<Vec2>& trackedPoints, const KitVector<Vec2>& extraA,
                                              const KitVector<Vec2>& extraB, int32_t width, int32_t height)
{
    for (const MeasurementLogEntry& entry : observations)
        if (entry.outcome == kFound && inBox(entry.u, entry.v, width, height))
            m_Extractor.addFeature({entry.u, entry.v});
    for (const Vec2& q : trackedPoints)
        if (inBox(q.x, q.y, width, height))
            m_Extractor.addFeature({q.x, q.y});
    registerExtras(extraA, extraB);
}

void KeyframeCornerDetector::detectCandidates(const ImagePyramid& frame, ExtractionTimings& timings, bool masked)
{
    FeaturePyramid levels = {};
    for (int32_t i = 0; i < 4 && i < frame.levelCount(); ++i)
        levels.levels[i] = &frame.level(i);
    if (masked)
        m_Extractor.detectAndRefineInMask(levels, timings);
    else
        m_Extractor.detectAndRefine(levels, timings);
}

// The known features must be in the grid by now, as the candidates join them here. The overall
// limit comes after the selection by quota and is not part of the gridSelection time. Results are
// appended, so this relies on BeginDetection having emptied the lists.
void KeyframeCornerDetector::chooseCorners(KitSize size, ExtractionTimings& timings)
{
    m_Step.start(true);
    m_Extractor.addCandidates();
    m_Extractor.select(m_Quota);
    m_Step.stop();
    timings.gridSelection = m_Step.elapsedSeconds();
    m_Extractor.limit(size, cornerLimit());
    const KitVector<GridPoint>& points = m_Extractor.selectedPoints();
    const KitVector<int32_t>& scores = m_Extractor.selectedScores();
    m_Keypoints.reserve(points.size());
    m_Scores.reserve(points.size());
    for (uint64_t i = 0; i < points.size(); ++i)
    {
        m_Keypoints.pushBack({points[i].x, points[i].y});
        // A corner without a score gets 0, which keeps both lists the same length.
        m_Scores.pushBack(i < scores.size() ? scores[i] : 0);
    }
}

// Common end of the map-aware detections. A null frame means that the candidates were already
// found; the total covers everything since the caller started m_Total.
void KeyframeCornerDetector::finishDetection(const ImagePyramid* maskedFrame, KitSize size, ExtractionTimings& timings)
{
    if (maskedFrame != nullptr)
        detectCandidates(*maskedFrame, timings, true);
    chooseCorners(size, timings);
    m_Total.stop();
    timings.total = m_Total.elapsedSeconds();
}

namespace
{
// The detection's start: results and timings cleared, the frame's size
// (the calibration's, which must be level 0's); false when there is none.
bool BeginDetection(const ImagePyramid& frame, const CameraCalibration& calibration, ExtractionTimings& timings,
                    KitVector<Vec2>& keypoints, KitVector<int32_t>& scores, KitSize& size)
{
    // Results are cleared before the tests, so a refused call leaves none from an earlier frame.
    timings = {};
    keypoints.truncate(0);
    scores.truncate(0);
    // The comparisons are written so that NaN fails, and the upper bound keeps the conversion to
    // int32_t in range. Fractions are cut: a calibration width of 640.5 is compared with level 0
    // as 640.
    if (frame.levelCount() < 1 || !(calibration.width >= 1.0f && calibration.height >= 1.0f) ||
        !(calibration.width < 65536.0f && calibration.height < 65536.0f))
        return false;
    size = {int32_t(calibration.width), int32_t(calibration.height)};
    return frame.level(0).width() == size.width && frame.level(0).height() == size.height;
}
}

// Registers the projections of the map points as known features before corners are selected.
// Candidates are found first and without the mask, so the registered points count only in the
// selection. A null map leaves just the extras.
bool KeyframeCornerDetector::detectWithMapProjection(const ImagePyramid& frame, const float pose[12], SLAMMap* map,
                                                     const CameraCalibration& calibration,
                                                     const KitVector<Vec2>& extraA, const KitVector<Vec2>& extraB,
                                                     ExtractionTimings& timings)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    KitSize size;
    if (!BeginDetection(frame, calibration, timings, m_Keypoints, m_Scores, size))
        return false;
    m_Total.start(true);
    m_Quota = cellQuota(size);
    detectCandidates(frame, timings, false);
    m_Step.start(true);
    m_Extractor.resizeGrid(size.width, size.height);
    if (map != nullptr)
    {
        // No test of the side of the camera: the box refuses what it can.
        const float fx = calibration.focalX, fy = calibration.focalY;
        const float cx = calibration.principalX, cy = calibration.principalY;
        map->points.forEach([&](const SmartPtr<MapPoint>& point) {
            // A camera-space point (0.5, 0, 2) with focal length 400 and centre 320 gives u = 0.25
            // * 400 + 320 = 420. A depth of 0 yields infinity or NaN, which inBox refuses.
            const float z = Row(pose, 2, point->position);
            const float u = Row(pose, 0, point->position) / z * fx + cx;
            const float v = Row(pose, 1, point->position) / z * fy + cy;
            if (inBox(u, v, size.width, size.height))
                m_Extractor.addFeature({u, v});
        });
    }
    registerExtras(extraA, extraB);
    m_Step.stop();
    timings.registration = m_Step.elapsedSeconds();
    finishDetection(nullptr, size, timings);
    return true;
}

bool KeyframeCornerDetector::detectAroundFeatures(const ImagePyramid& frame,
                                                  const KitVector<MeasurementLogEntry>& observations,
                                                  const KitVector<Vec2>& trackedPoints,
                                                  const CameraCalibration& calibration, const KitVector<Vec2>& extraA,
                                                  const KitVector<Vec2>& extraB, ExtractionTimings& timings)
{
    // m_Lock is taken by the callee and so not here; the null depth skips the masking.
    return detectWithDepthMask(frame, observations, nullptr, trackedPoints, calibration, extraA, extraB, timings);
}

// Blocks places without measured depth and registers known features before the corner search runs
// under the mask. Only the float and 16-bit depth formats are read; with another format or no
// image, detection goes on without this blocking.
bool KeyframeCornerDetector::detectWithDepthMask(const ImagePyramid& frame,
                                                 const KitVector<MeasurementLogEntry>& observations,
                                                 const SharedImage* depth, const KitVector<Vec2>& trackedPoints,
                                                 const CameraCalibration& calibration, const KitVector<Vec2>& extraA,
                                                 const KitVector<Vec2>& extraB, ExtractionTimings& timings)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    KitSize size;
    if (!BeginDetection(frame, calibration, timings, m_Keypoints, m_Scores, size))
        return false;
    m_Total.start(true);
    m_Quota = cellQuota(size);
    m_Step.start(true);
    m_Extractor.resizeGrid(size.width, size.height);
    const uint32_t format = depth != nullptr ? depth->format() : 0;
    if (depth != nullptr && depth->pixels() != nullptr && depth->width() > 0 && depth->height() > 0 &&
        (format == kPixelFormatDepthFloat || format == kPixelFormatDepthUShort))
    {
        // No corner where the depth is missing: one mask place per depth
        // pixel.
        ImageBuffer& mask = grid().suppressionMask;
        // Frame pixels per depth pixel, taken from the widths and used for rows too. For a 640
        // wide frame and a 320 wide depth image m is 2, so depth columns 10 and 11 both land in
        // mask column 5, and one missing depth is enough to block it.
        const int64_t m = size.width / depth->width();
        const int64_t stride = depth->stride();
        for (int32_t r = 0; r < depth->height(); ++r)
        {
            const uint8_t* row = depth->pixels() + int64_t(r) * stride;
            const int64_t my = (int64_t(r) * m) >> 2;
            for (int32_t c = 0; c < depth->width(); ++c)
            {
                const bool missing = format == kPixelFormatDepthFloat
                                         ? reinterpret_cast<const float*>(row)[c] == 0.0f
                                         : reinterpret_cast<const uint16_t*>(row)[c] == 0;
                const int64_t mx = (int64_t(c) * m) >> 2;
                if (missing && mask.pixels() != nullptr && mx < mask.width() && my < mask.height())
                    mask.row(int32_t(my))[mx] = kMarkBlocked;
            }
        }
    }
    registerFeatures(observations, trackedPoints, extraA, extraB, size.width, size.height);
    m_Step.stop();
    timings.registration = m_Step.elapsedSeconds();
    finishDetection(&frame, size, timings);
    return true;
}

// Adds one known depth to the cells. The first ten samples of a cell are splatted in any case;
// after that a sample must be nearer than the depth already at its place, so a place still at 0
// then starts no new splat.
void KeyframeCornerDetector::addDepthSample(float x, float y, float depth)
{
    const int32_t cell = m_DepthCells.cellOf(x, y);
    // A point at or behind the camera has no depth to sample.
    if (cell < 0 || !(depth > 0.0f) || !std::isfinite(depth))
        return;
    const int32_t mx = int32_t(x) >> 2, my = int32_t(y) >> 2;
    if (m_DepthCells.sampleCount[cell] > 9 && !(depth < m_DepthCells.depthAt(mx, my)))
        return;
    if (splatDepth(mx, my, depth))
    {
        m_DepthCells.maximum[cell] = std::max(m_DepthCells.maximum[cell], depth);
        m_DepthCells.minimum[cell] = std::min(m_DepthCells.minimum[cell], depth);
    }
    ++m_DepthCells.sampleCount[cell];
}

// Writes the depth around a place and keeps the nearest, as a z-buffer does: over 2.0 a depth of
// 1.5 is written and 3.0 is not. True if at least one place took it.
bool KeyframeCornerDetector::splatDepth(int32_t x, int32_t y, float depth)
{
    DepthCells& cells = m_DepthCells;
    bool wrote = false;
    FeatureGrid::ForNeighbourhood(cells.mapWidth, cells.mapHeight, x, y, [&](int32_t column, int32_t row) {
        float& pixel = cells.depthMap[uint64_t(row) * uint64_t(cells.mapWidth) + uint64_t(column)];
        if (pixel == 0.0f || depth <= pixel)
        {
            pixel = depth;
            wrote = true;
        }
    });
    return wrote;
}

void KeyframeCornerDetector::markMask(ImageBuffer& mask, float x, float y, uint8_t value)
{
    if (grid().cellOf({x, y}) < 0)
        return;
    FeatureGrid::MarkNeighbourhood(mask, int32_t(x) >> 2, int32_t(y) >> 2, value);
}

bool KeyframeCornerDetector::addFeatureMarked(Vec2 position)
{
    return grid().addExisting({position.x, position.y}, kMarkConfirmed);
}

// Used without a depth image; true asks the caller for a patch search. With D = 2.0 and t = 0.3, a
// place that is only occupied confirms points at 1.9 and 2.5 unsearched and lets one at 1.5 be
// searched; a place that is only released refuses 1.8 and lets 1.5 be searched.
bool KeyframeCornerDetector::checkByDepthGrid(Vec2 q, float z)
{
    FeatureGrid& features = grid();
    const bool released = MaskAt(features.secondMask, q) != 0;
    const bool occupied = MaskAt(features.suppressionMask, q) != 0;
    const float D = m_DepthCells.depthAt(int32_t(q.x) >> 2, int32_t(q.y) >> 2);
    const int32_t cell = m_DepthCells.cellOf(q.x, q.y);
    if (cell < 0)
        return false;
    // A tenth of the deepest sample in the cell: 3.0 gives 0.3. A cell without samples has 0.
    const float t = m_DepthCells.tolerance[cell];
    if (released && occupied)
    {
        // Behind what was found here.
        if (z > D + t)
            return false;
    }
    else if (released)
    {
        // Features failed here, so a point at this depth or behind is released as well; only a
        // clearly nearer one is worth a search.
        if (z > D - t)
        {
            markMask(features.secondMask, q.x, q.y, kMarkReleased);
            return false;
        }
    }
    else if (occupied)
    {
        // Hidden behind, or already there.
        if (z > D + t || std::fabs(z - D) < t)
        {
            addFeatureMarked(q);
            return false;
        }
    }
    // At most two searches per cell and frame. A point over that budget leaves the masks
    // unchanged.
    if (m_DepthCells.searchCount[cell] >= 2)
        return false;
    ++m_DepthCells.searchCount[cell];
    return true;
}

// Compares the point's depth with the measured one and never asks for a search: the answer is
// always false, and the outcome lies in the masks. A point behind the measured surface by more
// than the tolerance is released; one at the surface or in front of it is confirmed.
bool KeyframeCornerDetector::checkByDepthImage(Vec2 q, float z)
{
    float d = 0;
    if (m_Depth != nullptr)
    {
        // Rounds to the nearest depth pixel: a scale of 0.5 takes x = 101 to 50.5 and on to pixel
        // 51. The range is tested in float, before the casts.
        const float fx = std::floor(m_DepthScaleX * q.x + 0.5f), fy = std::floor(m_DepthScaleY * q.y + 0.5f);
        if (fx >= 0 && fy >= 0 && fx < float(m_Depth->width()) && fy < float(m_Depth->height()))
        {
            const uint8_t* row = m_Depth->pixels() + int64_t(fy) * int64_t(m_Depth->stride());
            // Float depths are used as stored; 16-bit ones are scaled by 0.001, so a raw 1500 is
            // compared as 1.5.
            if (m_Depth->format() == kPixelFormatDepthFloat)
                d = reinterpret_cast<const float*>(row)[int64_t(fx)];
            else if (m_Depth->format() == kPixelFormatDepthUShort)
                d = float(reinterpret_cast<const uint16_t*>(row)[int64_t(fx)]) * 0.001f;
        }
    }
    // Decided by this point's own depth alone: a point without a measured
    // depth leaves the masks as they are.
    if (d > 0)
    {
        if (z > d + std::max(kDepthToleranceAbs, kDepthToleranceRel * d))
            markMask(grid().secondMask, q.x, q.y, kMarkReleased);
        else
            addFeatureMarked(q);
    }
    return false;
}

// Stands in for a depth image: map points supply depths at their image positions in this frame.
// The frame size is read from m_DepthCells, so restart must have run. Handles the map does not
// find are skipped.
void KeyframeCornerDetector::fillDepthCellsFromMap(SLAMMap& map, const KitVector<MeasurementLogEntry>& observations,
                                                   const KitVector<Vec2>& trackedPoints,
                                                   const KitVector<MapPointHandle>& pointHandles, const float pose[12])
{
    const int32_t width = m_DepthCells.width, height = m_DepthCells.height;
    for (const MeasurementLogEntry& entry : observations)
    {
        if (!inBox(entry.u, entry.v, width, height))
            continue;
        const MapPoint* point = map.points.findMapPoint(entry.point).get();
        if (point != nullptr && point->triangulated != 0)
            addDepthSample(entry.u, entry.v, Row(pose, 2, point->position));
    }
    // Points and handles are paired by index; the surplus of the longer list is ignored.
    const uint64_t count = std::min(trackedPoints.size(), pointHandles.size());
    for (uint64_t k = 0; k < count; ++k)
    {
        const Vec2 q = trackedPoints[k];
        if (!inBox(q.x, q.y, width, height))
            continue;
        if (const MapPoint* point = map.points.findMapPoint(pointHandles[k]).get())
            addDepthSample(q.x, q.y, Row(pose, 2, point->position));
    }
}

// Registers the observations, settles each tracked map point by depth or by patch search, and then
// seeks corners under the resulting mask. The order matters: depth cells, tolerances, point
// checks, release pass, detection.
bool KeyframeCornerDetector::detectWithMapPoints(const ImagePyramid& frame, const SharedImage* depth, SLAMMap& map,
                                                 const KitVector<MeasurementLogEntry>& observations,
                                                 const CameraCalibration& calibration,
                                                 const KitVector<Vec2>& trackedPoints,
                                                 const KitVector<MapPointHandle>& pointHandles, const float pose[12],
                                                 int32_t searchLevel, const KitVector<Vec2>& extraA,
                                                 const KitVector<Vec2>& extraB, ExtractionTimings& timings)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    KitSize size;
    if (!BeginDetection(frame, calibration, timings, m_Keypoints, m_Scores, size) || searchLevel < 0 ||
        searchLevel >= frame.levelCount())
        return false;
    m_Total.start(true);
    m_Quota = cellQuota(size);
    m_Searcher->setCalibration(calibration);
    const bool usable = depth != nullptr && depth->pixels() != nullptr && kDepthToleranceAbs != 0.0f &&
                        int64_t(depth->width()) * int64_t(depth->height()) != 0;
    // Borrowed for this call only and set back to null after the checks, so that no pointer to the
    // caller's image is kept.
    m_Depth = usable ? depth : nullptr;
    m_DepthScaleX = usable ? float(depth->width()) / float(size.width) : 0.0f;
    m_DepthScaleY = usable ? float(depth->height()) / float(size.height) : 0.0f;

    KitStopwatch registration;
    registration.start(true);
    m_Extractor.resizeGrid(size.width, size.height);
    m_DepthCells.restart(size.width, size.height);
    if (!usable)
    {
        m_Step.start(true);
        fillDepthCellsFromMap(map, observations, trackedPoints, pointHandles, pose);
        m_Step.stop();
        timings.depthCells = m_Step.elapsedSeconds();
    }
    FeatureGrid& features = grid();
    for (const MeasurementLogEntry& entry : observations)
    {
        if (!inBox(entry.u, entry.v, size.width, size.height))
            continue;
        // A lost observation opens its surroundings for new corners. One found with a score below
        // kMinFoundScore does neither: it is not registered and opens nothing.
        if (entry.outcome != kFound)
            markMask(features.secondMask, entry.u, entry.v, kMarkReleased);
        else if (entry.score >= kMinFoundScore)
            m_Extractor.addFeature({entry.u, entry.v});
    }
    // Both bounds start at 0: a tenth of the cell's deepest sample.
    for (int32_t c = 0; c < DepthCells::kCells; ++c)
        m_DepthCells.tolerance[c] = (m_DepthCells.maximum[c] - m_DepthCells.minimum[c]) / 10.0f;

    m_Step.start(true);
    m_Searched.truncate(0);
    const int32_t mode = (m_Settings != nullptr ? *m_Settings : DefaultSettings()).distortedWarp != 0 ? 3 : 1;
    const ImageBuffer& level = frame.level(searchLevel);
    const uint64_t count = std::min(trackedPoints.size(), pointHandles.size());
    for (uint64_t k = 0; k < count; ++k)
    {
        const Vec2 q = trackedPoints[k];
        MapPoint* point = map.points.findMapPoint(pointHandles[k]).get();
        if (point == nullptr || point->triangulated == 0 || !inBox(q.x, q.y, size.width, size.height))
            continue;
        const float z = Row(pose, 2, point->position);
        if (!(usable ? checkByDepthImage(q, z) : checkByDepthGrid(q, z)))
            continue;
        m_Searched.pushBack(uint32_t(k));
        Vec2 position;
        int32_t score = -1;
        const int32_t outcome = m_Searcher->searchMapPoint(pose, level, searchLevel, *point, 1, position, score, mode);
        // The search must both find the patch and score at least 100 to confirm the point. The
        // feature is registered at the tracked position q, not at the position the search found.
        if (outcome == PatchSearcher::kFound && score > 99)
            addFeatureMarked(q);
        else
            markMask(features.secondMask, q.x, q.y, kMarkReleased);
    }
    m_Step.stop();
    timings.mapPointChecks = m_Step.elapsedSeconds();
    registerExtras(extraA, extraB);
    // Where a feature failed, new corners may be taken again.
    ImageBuffer& occupancy = features.suppressionMask;
    const ImageBuffer& release = features.secondMask;
    // Release beats occupancy: a place with both marks is freed, even one that an extra or a
    // confirmed point had taken. This must precede finishDetection, whose masked search reads the
    // suppression mask.
    for (int32_t y = 0; y < occupancy.height() && y < release.height(); ++y)
        for (int32_t x = 0; x < occupancy.width() && x < release.width(); ++x)
            if (release.row(y)[x] != 0)
                occupancy.row(y)[x] = 0;
    m_Depth = nullptr;
    registration.stop();
    timings.registration = registration.elapsedSeconds();
    finishDetection(&frame, size, timings);
    return true;
}
}
