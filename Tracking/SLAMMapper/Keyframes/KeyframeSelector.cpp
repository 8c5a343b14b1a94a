/*
 * Decides whether a tracked frame becomes a new map keyframe and has the creator make it. A
 * request is decided at once or, when depth may lag the camera, kept in a history until a camera
 * frame and a depth frame pair up. The decision runs from cheap to costly: finite pose, forced
 * request, map size, tracking quality, coverage grid, novelty against the nearest keyframe, then
 * the adaptive or the fixed rules. The grid predicates read counts left in members by the last
 * fill, so the fill must come first. Calibration sets the grid scales and field of view, and
 * connect must supply the tracker and creator before anything can be made.
 */
#include "Tracking/SLAMMapper/Keyframes/KeyframeSelector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Image/Core/ImageGradients.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/FrameCandidates.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "Tracking/SensorFusion/PoseBlocks.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
namespace
{
// The constant the field of view and the angle fractions are taken with.
constexpr double kSelectorPi = 3.1415;
// A fine cell whose two counts sum to at most this is empty.
constexpr uint64_t kSelectorEmptyCellPoints = 9;
// The texture test's least mean gradient of a textured cell.
constexpr uint32_t kSelectorTexturedGradient = 6;

// One row of the rate limit: how many keyframes the last 8 s may hold before a wider spacing
// applies, and the spacing in seconds that applies regardless.
struct RateRow
{
    uint64_t window;
    double gap;
};

// Higher levels up to 4 space keyframes further apart. Level 1 asks for 0.5 s, and for 8 / 10 =
// 0.8 s once more than 10 were made within 8 s; level 4 asks for 1.5 s, then 8 / 4 = 2 s.
RateRow RateRowOf(int32_t level)
{
    switch (level)
    {
    case 0: return {99999, 0.25};
    case 1: return {10, 0.5};
    case 2: return {8, static_cast<double>(0.7f)};
    case 3: return {6, 1.0};
    case 4: return {4, 1.5};
    default: return {0, 0.0};
    }
}

// Cells of the central block of the fine grid: rows 2-3, columns 2-5.
bool IsCentralCell(int32_t column, int32_t row)
{
    return row >= 2 && row <= 3 && column >= 2 && column <= 5;
}

// Needed up front because a NaN makes every ordered comparison false, so later threshold tests
// would not reliably turn such a pose away.
bool PoseIsFinite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// Id and generation together name the map, so a frame recorded under another generation of the
// same id does not match in decideDelayed.
MapHandle SnapshotMapHandle(const SLAMMapSnapshot& snapshot)
{
    return MakeMapHandle(snapshot.info.id, snapshot.info.generation);
}
}

// Keeps a pointer into the context's configuration rather than a copy: the context must outlive
// the selector, and changed settings take effect at the next read.
KeyframeSelector::KeyframeSelector(ActivityTimeline* timeline, SlamContext* context)
    : m_Timeline(timeline),
      m_Context(context),
      m_Settings(&context->configuration().keyframeSelection),
      m_History(std::make_unique<FrameCandidateHistory>())
{
    m_GridIsFine = m_Settings->fineGrid != 0;
}

KeyframeSelector::~KeyframeSelector() = default;

// Stores cells per pixel, so a pixel times the scale gives its column or row directly; a zero
// dimension gives scale 0 instead of a division by zero. The scales fit the grid chosen at this
// moment, so a change of fineGrid needs another call before the next fill.
bool KeyframeSelector::setCalibration(const CameraCalibration& calibration)
{
    m_Calibration.assign(calibration);
    const float width = static_cast<float>(m_Calibration.width), height = static_cast<float>(m_Calibration.height);
    const bool fine = m_Settings->fineGrid != 0;
    m_CellScaleX = width > 0 ? (fine ? float(kFineColumns) : float(kCoarseColumns)) / width : 0.0f;
    m_CellScaleY = height > 0 ? (fine ? float(kFineRows) : float(kCoarseRows)) / height : 0.0f;
    // Horizontal field of view in degrees, 2 atan(width / 2f): a width of 640 and a focal length
    // of 320 give about 90. The rounded pi does no harm to the angle fraction, since novelty
    // converts with the same constant and it cancels.
    m_FieldOfView = static_cast<float>(2.0 * std::atan2(double(width), 2.0 * double(m_Calibration.focalX)) * 180.0 /
                                       kSelectorPi);
    // The creator receives the calibration here and not in connect, so connect has to come first
    // for it to be passed on.
    if (m_Creator)
        m_Creator->setCalibration(m_Calibration);
    return true;
}

// Drops the frames waiting for a depth partner and resets the creator. The times kept for the rate
// limit and the count of frames since the last keyframe carry on.
void KeyframeSelector::reset()
{
    m_History->clear();
    if (m_Creator)
        m_Creator->reset();
}

bool KeyframeSelector::connect(PoseTracker* mapTracker, EpipolarCandidateTracker* candidateTracker,
                               KeyframeCreator* creator)
{
    m_MapTracker = mapTracker;
    m_CandidateTracker = candidateTracker;
    m_Creator = creator;
    return true;
}

// The creator is dereferenced without a check of its own because mayStartMap, evaluated first, is
// false when there is none.
bool KeyframeSelector::isActive() const
{
    return mayStartMap() && m_Creator->isEnabled();
}

bool KeyframeSelector::mayStartMap() const
{
    return m_Creator && m_Enabled != 0 && m_Settings->enabled != 0;
}

// Runs at the start of each immediate or motion decision, refused ones included, so the frame
// count advances per decision; in delayed mode that means per decided pair, not per incoming
// frame. The zeroed times are what a caller sees when a decision returns before storeTime.
void KeyframeSelector::beginDecision(SLAMTrackingResult& statistics)
{
    m_DecisionTimer.clearElapsed();
    m_DecisionTimer.start(true);
    if (m_Timeline && m_Timeline->enabled())
        m_Timeline->mark(false);
    ++m_FramesSinceKeyframe;
    statistics.keyframeDecisionTime = 0;
    statistics.keyframeInsertionTime = 0;
}

void KeyframeSelector::storeTime(SLAMTrackingResult& statistics) const
{
    statistics.keyframeDecisionTime = m_DecisionTimer.elapsedSeconds(true);
}

// Condenses the tracking result and the tracker's log of one level into the numbers the gate and
// verdict use. It reads the live map tracker, so it must run while that still holds the frame the
// statistics describe; decideDelayed therefore calls it before queueing the frame. The caller
// checks that the tracker exists.
FrameEvidence KeyframeSelector::evidenceOf(const SLAMTrackingResult& statistics, const float pose[12]) const
{
    FrameEvidence e;
    e.support = statistics.trackedPointCount;
    // The level indexes both the statistics and the tracker's tables, so it must lie within both
    // sizes; otherwise just the support count is filled in.
    const int32_t level = statistics.trackingLevel;
    if (level < 0 || level >= SLAMTrackingResult::kLevels || level >= MapPointTracker::kLevels)
        return e;
    e.level = level;
    const LevelTrackingStats& stats = statistics.levels[level];
    e.error = stats.meanReprojectionError;
    e.points = stats.measured;
    e.failed = stats.failed;
    e.score = stats.meanScore;
    e.robustPoints = stats.inliers;
    const MapPointTracker& points = m_MapTracker->pointTracker();
    for (const MeasurementLogEntry& entry : points.levelLog(level))
    {
        ++e.imagePoints;
        if (entry.outcome == kMeasurementRejectedByDepth || entry.outcome == kMeasurementRejectedByVerifier)
            ++e.excludedPoints;
    }
    double depth = 0;
    uint64_t counted = 0;
    // Depth is the third row of the world-to-camera pose applied to the world point. Points behind
    // the camera or not finite are left out, and with none left the mean is 0, which novelty takes
    // as unknown depth.
    for (const PointMeasurement& m : points.levelMeasurements(level))
    {
        const float z = pose[6] * m.world[0] + pose[7] * m.world[1] + pose[8] * m.world[2] + pose[11];
        if (std::isfinite(z) && z > 0)
        {
            depth += z;
            ++counted;
        }
    }
    e.meanDepth = counted > 0 ? static_cast<float>(depth / double(counted)) : 0.0f;
    return e;
}

// Tags each logged point 6 when it was measured and 4 for any other outcome; fillCoverageGrid
// counts these as robust and plain. Map positions still remaining in the tracker go to the second
// list, and both lists are emptied first because callers reuse them.
void KeyframeSelector::gridPointsOf(KitVector<CoveragePoint>& imagePoints, KitVector<Vec2>& mapPoints) const
{
    imagePoints.resize(0);
    mapPoints.resize(0);
    const MapPointTracker& points = m_MapTracker->pointTracker();
    const int32_t level = m_MapTracker->currentLevel();
    if (level >= 0 && level < MapPointTracker::kLevels)
        for (const MeasurementLogEntry& entry : points.levelLog(level))
            imagePoints.pushBack(CoveragePoint{entry.u, entry.v, entry.outcome == kMeasurementMeasured ? 6 : 4});
    mapPoints.assign(points.remainingPositions());
}

// The fine grid accepts levels 0 and 1, the coarse one level 0 alone. For example, error 2.5 with
// 60 points, 10 failed, support 6 and score 50 passes at level 1 on the fine grid: 60 is at least
// 51 and above 10, the error is below 3, and the low error stands in for the score. A NaN error
// fails every comparison and is refused.
bool KeyframeSelector::passesQualityGate(const FrameEvidence& evidence) const
{
    if (evidence.level == kNoTrackingLevel)
        return false;
    const float e = evidence.error;
    const bool lowError = e < 3.0f && evidence.support >= 6;
    bool ok;
    if (m_Settings->fineGrid != 0)
    {
        if (e < 2.0f)
            ok = true;
        else if (evidence.points < 51 || evidence.points <= evidence.failed)
            return false;
        else
            ok = e < 3.0f;
        const bool highScore = evidence.score > 89;
        return ok && (evidence.level == 0 || evidence.level == 1) && (highScore || lowError);
    }
    if (e < 1.8f)
        ok = true;
    else if (evidence.points < 76 || evidence.points <= evidence.failed)
        ok = lowError;
    else
        ok = e < 2.0f || lowError;
    const bool highScore = evidence.score > 99;
    return ok && evidence.level == 0 && (highScore || lowError);
}

// Recounts all cells for one frame and latches which grid is in use, so the predicates below agree
// with the counts even if the setting changes afterwards. It must run before any of them.
void KeyframeSelector::fillCoverageGrid(const KitVector<CoveragePoint>& imagePoints, const KitVector<Vec2>& mapPoints)
{
    m_GridIsFine = m_Settings->fineGrid != 0;
    const int32_t columns = m_GridIsFine ? kFineColumns : kCoarseColumns;
    const int32_t rows = m_GridIsFine ? kFineRows : kCoarseRows;
    std::fill(std::begin(m_CoarseRobust), std::end(m_CoarseRobust), 0);
    std::fill(std::begin(m_CoarsePlain), std::end(m_CoarsePlain), 0);
    std::fill(std::begin(m_CoarseMap), std::end(m_CoarseMap), 0);
    std::fill(std::begin(m_FineImage), std::end(m_FineImage), 0);
    std::fill(std::begin(m_FineMap), std::end(m_FineMap), 0);
    std::fill(std::begin(m_FinePlain), std::end(m_FinePlain), 0);
    std::fill(std::begin(m_FineRobust), std::end(m_FineRobust), 0);
    // A point off the image would fall in a column or row past the grid's
    // (or a negative one truncated to 0): it is not counted.
    auto cellOf = [&](float x, float y, int32_t& cell) {
        const float fx = x * m_CellScaleX, fy = y * m_CellScaleY;
        // Written as a negated conjunction so that a NaN coordinate, for which every comparison is
        // false, is rejected before the cast to an integer.
        if (!(fx >= 0.0f && fy >= 0.0f && fx < float(columns) && fy < float(rows)))
            return false;
        // Cells are stored column by column: column 3, row 2 is 3 * rows + 2. Every loop that
        // indexes these arrays by column and row has to use the same layout.
        cell = static_cast<int32_t>(fx) * rows + static_cast<int32_t>(fy);
        return true;
    };
    int32_t cell = 0;
    for (const CoveragePoint& p : imagePoints)
    {
        if ((p.state != 4 && p.state != 6) || !cellOf(p.x, p.y, cell))
            continue;
        if (m_GridIsFine)
        {
            ++m_FineImage[cell];
            ++(p.state == 6 ? m_FineRobust : m_FinePlain)[cell];
        }
        else
            ++(p.state == 6 ? m_CoarseRobust : m_CoarsePlain)[cell];
    }
    for (const Vec2& p : mapPoints)
        if (cellOf(p.x, p.y, cell))
            ++(m_GridIsFine ? m_FineMap : m_CoarseMap)[cell];

    // The texture results belong to the previous frame's empty cells; clearing the flag makes
    // emptyCellsTextured measure again.
    std::fill(std::begin(m_EmptyCell), std::end(m_EmptyCell), 0);
    std::fill(std::begin(m_TexturedCell), std::end(m_TexturedCell), 0);
    m_TextureEvaluated = false;
    m_EmptyCellCount = 0;
    m_OuterEmptyCells = 0;
    // The coarse grid has no notion of empty cells, so their marks and counts stay zero there.
    if (!m_GridIsFine)
        return;
    for (int32_t row = 0; row < kFineRows; ++row)
        for (int32_t column = 0; column < kFineColumns; ++column)
        {
            const int32_t i = column * kFineRows + row;
            // Tracked and map points count alike: 5 and 4 make 9 and the cell is empty, one more
            // and it is not.
            if (m_FineImage[i] + m_FineMap[i] > kSelectorEmptyCellPoints)
                continue;
            m_EmptyCell[i] = 1;
            ++m_EmptyCellCount;
            if (!IsCentralCell(column, row))
                ++m_OuterEmptyCells;
        }
}

// On the fine grid fewer than 6 empty cells may lie outside the central block. On the coarse grid
// a border row or column fails only when all its cells are sparse, so one cell with 10 robust and
// map points is enough to cover that side.
bool KeyframeSelector::bordersCovered() const
{
    if (m_GridIsFine)
        return m_OuterEmptyCells < 6;
    auto sparse = [&](int32_t column, int32_t row) {
        const int32_t i = column * kCoarseRows + row;
        return m_CoarseRobust[i] + m_CoarseMap[i] < 10;
    };
    auto rowSparse = [&](int32_t row) {
        for (int32_t column = 0; column < kCoarseColumns; ++column)
            if (!sparse(column, row))
                return false;
        return true;
    };
    auto columnSparse = [&](int32_t column) {
        for (int32_t row = 0; row < kCoarseRows; ++row)
            if (!sparse(column, row))
                return false;
        return true;
    };
    return !rowSparse(0) && !rowSparse(kCoarseRows - 1) && !columnSparse(0) && !columnSparse(kCoarseColumns - 1);
}

bool KeyframeSelector::pointBalanceOk() const
{
    // A cell is unbalanced when it holds many plain points and few robust
    // ones among them: the map's view of it no longer fits.
    uint64_t unbalanced = 0;
    if (m_GridIsFine)
    {
        // With 24 plain points, 5 robust ones leave the cell unbalanced (20 < 24) while 6 do not
        // (24 < 24 is false). Multiplying by 4 avoids the rounding of an integer division.
        for (int32_t i = 0; i < kFineCells; ++i)
            if (m_FinePlain[i] > 20 && 4 * m_FineRobust[i] < m_FinePlain[i])
                ++unbalanced;
        return unbalanced < 13;
    }
    for (int32_t i = 0; i < kCoarseCells; ++i)
        if (m_CoarsePlain[i] > 40 && 4 * m_CoarseRobust[i] < m_CoarsePlain[i])
            ++unbalanced;
    return unbalanced < 5;
}

// The fine grid looks at the number of empty cells alone, wherever they lie; the coarse grid
// demands covered borders, fewer than 4 sparse cells and balanced points together.
bool KeyframeSelector::isWellCovered() const
{
    if (m_GridIsFine)
        return m_EmptyCellCount <= 12;
    uint64_t sparse = 0;
    for (int32_t i = 0; i < kCoarseCells; ++i)
        if (m_CoarseRobust[i] + m_CoarseMap[i] < 10)
            ++sparse;
    return bordersCovered() && sparse < 4 && pointBalanceOk();
}

// Tells whether new points could be found where the map has none. With the test switched off it
// answers true, so poor coverage alone then decides in adaptiveVerdict. With skip set, the cells
// are still measured but the answer is false.
bool KeyframeSelector::emptyCellsTextured(const ImagePyramid* pyramid, bool skip)
{
    if (m_Settings->useTextureTest == 0)
        return true;
    if (pyramid == nullptr || pyramid->levelCount() < 2)
        return false;
    // Measured once per grid fill, since adaptiveVerdict may ask twice for the same frame. The
    // pyramid passed must therefore belong to the frame the grid was filled from.
    if (!m_TextureEvaluated)
    {
        const ImageBuffer& level = pyramid->level(1);
        // Integer division: leftover pixels at the right and bottom edges of level 1 belong to no
        // block, and no block reaches past the image.
        const int32_t w = level.width() / kFineColumns, h = level.height() / kFineRows;
        for (int32_t column = 0; column < kFineColumns; ++column)
            for (int32_t row = 0; row < kFineRows; ++row)
            {
                const int32_t i = column * kFineRows + row;
                if (m_EmptyCell[i] == 0 || level.pixels() == nullptr)
                    continue;
                const uint8_t* block =
                    level.pixels() + static_cast<int64_t>(row) * h * level.stride() + static_cast<int64_t>(column) * w;
                m_TexturedCell[i] = MeanAbsoluteGradient(block, w, h, level.stride()) >= kSelectorTexturedGradient ? 1 : 0;
            }
        m_TextureEvaluated = true;
    }
    if (skip)
        return false;
    uint64_t textured = 0, untextured = 0;
    for (int32_t i = 0; i < kFineCells; ++i)
        if (m_EmptyCell[i] != 0)
            ++(m_TexturedCell[i] != 0 ? textured : untextured);
    // The halving is an integer division: against 5 untextured cells 2 textured ones are too few
    // (2 > 2 is false) and 3 suffice. With no empty cells at all the answer is false.
    return textured > untextured / 2;
}

// Moves both novelty thresholds between their low and high settings by how well the surroundings
// are already mapped: the more points the frame and its nearest keyframes have, the nearer to the
// high settings. With three live keyframes or fewer the low settings stand.
void KeyframeSelector::adaptNoveltyThresholds(const SLAMMapSnapshot& snapshot, const float centre[3],
                                              uint64_t support, float& distanceThreshold, float& angleThreshold)
{
    const KeyframeSelectionSettings& s = *m_Settings;
    distanceThreshold = s.distanceRatioLow;
    angleThreshold = s.angleFractionLow;
    if (snapshot.keyframes.liveCount() <= 3)
        return;
    m_DistanceRanking.resize(0);
    // Null entries are skipped, so the ranking can be shorter than the live count; the weighting
    // loop checks its size for that reason. Squared distances give the same order as distances.
    snapshot.keyframes.forEach([&](const SmartPtr<SnapshotKeyframe>& keyframe) {
        if (!keyframe)
            return;
        const float* c = keyframe->pose.centre;
        const float d[3] = {c[0] - centre[0], c[1] - centre[1], c[2] - centre[2]};
        m_DistanceRanking.pushBack(Ranked{keyframe->activeObservations, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]});
    });
    std::sort(m_DistanceRanking.begin(), m_DistanceRanking.end(),
              [](const Ranked& a, const Ranked& b) { return a.squaredDistance < b.squaredDistance; });
    static constexpr double kWeights[4] = {0.25, 0.2, 0.1, 0.1};
    // The weights sum to 1, so q is a weighted mean of point counts. A support of 200 and four
    // neighbours of 100 points give 70 + 65 = 135; with scores of 100 and 200 as the low and high
    // ends, f is 0.35.
    double q = 0.35 * double(support);
    for (uint64_t i = 0; i < 4 && i < m_DistanceRanking.size(); ++i)
        q += kWeights[i] * double(m_DistanceRanking[i].points);
    // Equal scores would divide by 0: the step between them is sharp.
    double f = s.scoreHigh > s.scoreLow ? (q - s.scoreLow) / double(s.scoreHigh - s.scoreLow)
                                        : (q >= s.scoreHigh ? 1.0 : 0.0);
    f = std::clamp(f, 0.0, 1.0);
    distanceThreshold = static_cast<float>(s.distanceRatioLow + f * (s.distanceRatioHigh - s.distanceRatioLow));
    angleThreshold = static_cast<float>(s.angleFractionLow + f * (s.angleFractionHigh - s.angleFractionLow));
}

// The first matching rule wins, so the refusal for many tracked but few robust points outranks
// every reason to make a keyframe. It relies on the grid having been filled for this frame, and on
// the fine grid for its empty cells.
KeyframeSelector::Verdict KeyframeSelector::adaptiveVerdict(const FrameEvidence& evidence, float distanceRatio,
                                                            float angleFraction, float distanceThreshold,
                                                            float angleThreshold, const ImagePyramid* pyramid)
{
    const int64_t X = int64_t(evidence.imagePoints), W = int64_t(evidence.robustPoints),
                  V = int64_t(evidence.excludedPoints);
    if (X >= 16 && W <= 9)
        return Verdict::kRefuse;
    // Excluded points are taken off before halving: 40 points of which 10 are excluded need more
    // than 15 robust ones. Signed values keep the subtraction from wrapping.
    if (W > 50 || (X >= 26 && W > (X - V) / 2))
        return Verdict::kMake;
    if (!isWellCovered() && emptyCellsTextured(pyramid, false))
        return Verdict::kMake;
    // Not covered by the test before it: 7 empty cells, all in the outer part, still count as well
    // covered (at most 12) but leave the borders uncovered (6 or more).
    if (!bordersCovered() && emptyCellsTextured(pyramid, false))
        return Verdict::kMake;
    if (!pointBalanceOk())
        return Verdict::kMake;
    if (m_Settings->useTextureTest != 0 &&
        (distanceRatio > 3.0f * distanceThreshold || angleFraction > 3.0f * angleThreshold))
        return Verdict::kMake;
    return Verdict::kRefuse;
}

// With a frame rate set, time follows the frame counter, so frame 90 at 30 per second is 3 s
// however fast frames are processed; a rate of 0 selects the clock. A paired decision uses the
// counter of its camera frame.
double KeyframeSelector::decisionTime(const SLAMTrackingResult& statistics) const
{
    if (m_Settings->framesPerSecond == 0.0f)
        return KitTimestamp::now().toSeconds();
    return double(float(statistics.frameCounter) / m_Settings->framesPerSecond);
}

// A call that returns false also records the time as a keyframe's. Call it last, once every other
// rule has agreed, or refused frames would use up the allowance.
bool KeyframeSelector::isRateLimited(double now)
{
    const RateRow row = RateRowOf(m_Settings->rateLevel);
    // Times are appended in the order of decisions, so the oldest is at the front and expiry can
    // stop at the first one younger than 8 s.
    while (!m_KeyframeTimes.empty() && now - m_KeyframeTimes[0] >= 8.0)
        m_KeyframeTimes.erase(0);
    if (!m_KeyframeTimes.empty())
    {
        const double sinceNewest = now - m_KeyframeTimes[m_KeyframeTimes.size() - 1];
        if (sinceNewest < row.gap)
            return true;
        // A row of no window allows one keyframe per 8 s (8 / 0 is infinite).
        if (m_KeyframeTimes.size() > row.window && sinceNewest < 8.0 / double(row.window))
            return true;
    }
    m_KeyframeTimes.pushBack(now);
    return false;
}

// The observations kept with a queued frame. Unlike buildObservations it leaves out the converged
// new points when there is a candidate tracker, because the frame may be decided after newer ones
// have arrived.
SmartPtr<KeyframeCandidate> KeyframeSelector::observationsOf(const float pose[12])
{
    SmartPtr<KeyframeCandidate> candidate;
    if (m_CandidateTracker == nullptr)
        return buildObservations(pose);
    candidate = createKeyframeCandidate(*m_MapTracker, *m_CandidateTracker, m_Calibration, pose);
    m_CandidateTracker->collectPositions(candidate->candidatePositions);
    return candidate;
}

// The full observations for a keyframe made from the live frame, converged new points included.
// Without a candidate tracker they consist of the map tracker's log and remaining points alone.
SmartPtr<KeyframeCandidate> KeyframeSelector::buildObservations(const float pose[12])
{
    SmartPtr<KeyframeCandidate> candidate;
    if (m_CandidateTracker == nullptr)
    {
        const MapPointTracker& points = m_MapTracker->pointTracker();
        const int32_t level = m_MapTracker->currentLevel();
        candidate = new KeyframeCandidate(points.levelLog(level), points.remainingPositions(), points.remainingHandles(),
                                          m_Calibration, level, pose, nullptr, 0.0f, 0, 0.0f);
        return candidate;
    }
    candidate = createKeyframeCandidate(*m_MapTracker, *m_CandidateTracker, m_Calibration, pose);
    m_CandidateTracker->exportConverged(candidate->newPoints);
    m_CandidateTracker->collectPositions(candidate->candidatePositions);
    return candidate;
}

// Expresses the motion since the nearest keyframe independently of scene scale and lens: 0.3 units
// at depth 3 is a ratio of 0.1, and 9 degrees in a 90 degree view is a fraction of 0.1. An unknown
// depth or field of view gives 0, so that measure cannot speak for a keyframe.
void KeyframeSelector::novelty(const float pose[12], const SLAMMapSnapshot& snapshot, float depth,
                               float& distanceRatio, float& angleFraction)
{
    float inverse[12];
    SensorFusion::InvertPose(pose, inverse);
    const NearestKeyframe nearest = m_Creator->nearestKeyframe(inverse, snapshot);
    distanceRatio = depth > 0.0f ? nearest.distance / depth : 0.0f;
    angleFraction = m_FieldOfView > 0.0f
                        ? static_cast<float>(double(nearest.angle) * 180.0 / kSelectorPi / double(m_FieldOfView))
                        : 0.0f;
}

// Uses the observations recorded with a queued frame when given, otherwise takes them from the
// trackers as they stand now, which is right only for the newest frame.
KeyframeHandle KeyframeSelector::makeKeyframe(const SLAMFrameInput& frame, const float pose[12],
                                              SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics,
                                              KeyframeCandidate* recorded)
{
    SmartPtr<KeyframeCandidate> observations(recorded);
    if (!observations)
        observations = buildObservations(pose);
    const KeyframeHandle handle = m_Creator->addKeyframe(SnapshotMapHandle(snapshot), frame, *observations, statistics, false);
    storeTime(statistics);
    return handle;
}

KeyframeHandle KeyframeSelector::makeDepthKeyframe(const SLAMFrameInput& frame, const float pose[12],
                                                   SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics)
{
    SmartPtr<KeyframeCandidate> observations = buildObservations(pose);
    const KeyframeHandle handle =
        m_Creator->addKeyframeWithDepth(SnapshotMapHandle(snapshot), frame, *observations, statistics, false);
    storeTime(statistics);
    return handle;
}

KeyframeHandle KeyframeSelector::requestKeyframe(const SLAMFrameInput& frame, const float pose[12],
                                                 SLAMMapSnapshot& snapshot, bool forced,
                                                 SLAMTrackingResult& statistics)
{
    // Cleared before deciding so that keyframeFrame and keyframePose do not hand out the pair of
    // an earlier request.
    m_MadeFromPaired = false;
    if (m_Settings->maxDepthSyncSeconds > 0.0f)
        return decideDelayed(frame, pose, snapshot, forced, statistics);
    return decideNow(frame, pose, snapshot, forced, statistics, nullptr);
}

// Queues the frame, then decides on the camera and depth pair the history offers, which may be
// older than the frame just given. Until a pair close enough in time exists, the result is an
// invalid handle and the queued frames stay.
KeyframeHandle KeyframeSelector::decideDelayed(const SLAMFrameInput& frame, const float pose[12],
                                               SLAMMapSnapshot& snapshot, bool forced,
                                               SLAMTrackingResult& statistics)
{
    m_MadeFromPaired = false;
    statistics.keyframeDecisionTime = 0;
    statistics.keyframeInsertionTime = 0;
    // A frame the immediate decision would refuse outright is not kept.
    if (m_MapTracker == nullptr || !m_Creator || !PoseIsFinite(pose, 12))
        return KeyframeHandle{};
    const MapHandle map = SnapshotMapHandle(snapshot);
    {
        auto candidate = std::make_unique<FrameCandidate>(frame, pose, map, statistics);
        candidate->evidence = evidenceOf(statistics, pose);
        gridPointsOf(candidate->imagePoints, candidate->mapPoints);
        candidate->observations = observationsOf(pose);
        m_History->push(std::move(candidate));
    }
    FramePair pair;
    if (!m_History->findPair(pair) || pair.offset > double(m_Settings->maxDepthSyncSeconds))
        return KeyframeHandle{};
    KeyframeHandle handle;
    // Both halves must come from the map being extended; a pair from another map is dropped below
    // without a decision.
    if (pair.camera->map == map && pair.depth->map == map)
    {
        m_PairedFrame = std::make_unique<FrameSnapshot>(pair.camera->frame());
        m_PairedFrame->takeDepthOf(*pair.depth);
        std::memcpy(m_PairedPose, pair.camera->pose, sizeof(m_PairedPose));
        // The newest frame is the live tracking's own: decided on that, its
        // keyframe also takes the candidate tracker's converged points. An
        // older one is decided on what was kept of it; the converged points
        // (seen in the newest frame) wait for a later keyframe.
        const FrameCandidate* recorded = pair.camera == m_History->newest() ? nullptr : pair.camera;
        // The decision works on a copy of the camera frame's statistics, since the caller's
        // describe the newest frame; just the two timings are copied back.
        SLAMTrackingResult decided = pair.camera->statistics;
        handle = decideNow(m_PairedFrame->frame(), m_PairedPose, snapshot, forced, decided, recorded);
        statistics.keyframeDecisionTime = decided.keyframeDecisionTime;
        statistics.keyframeInsertionTime = decided.keyframeInsertionTime;
        m_MadeFromPaired = handle.idValid();
    }
    // Has to follow the decision: the pair and the recorded observations point into the history's
    // entries.
    m_History->dropThrough(pair);
    return handle;
}

// After a request that made a keyframe from a pair, gives the camera image and depth actually used
// instead of the caller's frame. The reference lasts until another paired decision replaces the
// snapshot.
const SLAMFrameInput& KeyframeSelector::keyframeFrame(const SLAMFrameInput& given) const
{
    return m_MadeFromPaired && m_PairedFrame ? m_PairedFrame->frame() : given;
}

const float* KeyframeSelector::keyframePose(const float* given) const
{
    return m_MadeFromPaired ? m_PairedPose : given;
}

KeyframeHandle KeyframeSelector::decideNow(const SLAMFrameInput& frame, const float pose[12],
                                           SLAMMapSnapshot& snapshot, bool forced, SLAMTrackingResult& statistics,
                                           const FrameCandidate* recorded)
{
    beginDecision(statistics);
    // A pose that is not finite never reaches a keyframe.
    if (m_MapTracker == nullptr || !m_Creator || !PoseIsFinite(pose, 12))
        return KeyframeHandle{};
    KeyframeCandidate* observations = recorded != nullptr ? recorded->observations.get() : nullptr;
    // A forced request passes over the map limits, quality gate, novelty and rate limit, and
    // neither records a time nor restarts the frame count.
    if (forced)
        return makeKeyframe(frame, pose, snapshot, statistics, observations);
    const KeyframeSelectionSettings& s = *m_Settings;
    // Negative limits are raised to 0 first, because cast to unsigned they would become huge and
    // lift the limit. A limit of 0 refuses every unforced keyframe.
    if (snapshot.points.size() >= uint64_t(std::max(s.mapSizeLimit2, 0)) ||
        snapshot.keyframes.liveCount() >= uint64_t(std::max(s.mapSizeLimit1, 0)))
        return KeyframeHandle{};
    const FrameEvidence evidence = recorded != nullptr ? recorded->evidence : evidenceOf(statistics, pose);
    m_LastSceneDepth = evidence.meanDepth;
    if (!passesQualityGate(evidence))
    {
        storeTime(statistics);
        return KeyframeHandle{};
    }
    if (recorded == nullptr)
        gridPointsOf(m_ImagePoints, m_MapPoints);
    const KitVector<CoveragePoint>& imagePoints = recorded != nullptr ? recorded->imagePoints : m_ImagePoints;
    const KitVector<Vec2>& mapPoints = recorded != nullptr ? recorded->mapPoints : m_MapPoints;
    fillCoverageGrid(imagePoints, mapPoints);
    float distanceRatio = 0, angleFraction = 0;
    novelty(pose, snapshot, evidence.meanDepth, distanceRatio, angleFraction);

    // Rule bit 8 takes effect with the fine grid alone and then replaces the fixed rules; on the
    // coarse grid bits 1, 2 and 4 are what counts.
    if (s.fineGrid != 0 && (s.rules & 8) != 0)
    {
        float tDist = s.minDistanceRatio, tAngle = s.minAngleFraction;
        if (s.scoreHigh >= 1)
        {
            float inverse[12];
            SensorFusion::InvertPose(pose, inverse);
            // Elements 9 to 11 of the inverted pose are the camera centre in world coordinates,
            // the frame in which keyframe centres are compared.
            adaptNoveltyThresholds(snapshot, inverse + 9, imagePoints.size() + mapPoints.size(), tDist, tAngle);
        }
        // Being new in either distance or angle is enough to go on. The verdict stands last so
        // that the texture measurement is skipped when a cheaper test already refuses.
        if ((distanceRatio < tDist && angleFraction < tAngle) || m_FramesSinceKeyframe < s.minFramesBetween ||
            adaptiveVerdict(evidence, distanceRatio, angleFraction, tDist, tAngle, frame.pyramid.get()) ==
                Verdict::kRefuse)
        {
            storeTime(statistics);
            return KeyframeHandle{};
        }
        if (isRateLimited(decisionTime(statistics)))
        {
            storeTime(statistics);
            return KeyframeHandle{};
        }
        // Restarted before the keyframe is made, whatever handle comes back, so a failed insertion
        // also waits minFramesBetween decisions.
        m_FramesSinceKeyframe = 0;
        return makeKeyframe(frame, pose, snapshot, statistics, observations);
    }

    // The fixed rules: no rate limit, the frame count kept.
    if (((s.rules & 1) != 0 && distanceRatio > s.minDistanceRatio) ||
        ((s.rules & 2) != 0 && angleFraction > s.angleThreshold && distanceRatio > s.minAngleFraction) ||
        ((s.rules & 4) != 0 && !isWellCovered() && distanceRatio > s.coverageDistanceRatio))
        return makeKeyframe(frame, pose, snapshot, statistics, observations);
    storeTime(statistics);
    return KeyframeHandle{};
}

// Decides from motion alone, without quality gate or coverage grid, and makes its keyframes with
// depth. At least two live keyframes must exist already.
KeyframeHandle KeyframeSelector::requestKeyframeFromMotion(const SLAMFrameInput& frame, const float pose[12],
                                                           SLAMMapSnapshot& snapshot, SLAMTrackingResult& statistics)
{
    beginDecision(statistics);
    if (m_MapTracker == nullptr || !m_Creator || !PoseIsFinite(pose, 12) || snapshot.keyframes.liveCount() <= 1)
        return KeyframeHandle{};
    const KeyframeSelectionSettings& s = *m_Settings;
    float distanceRatio = 0, angleFraction = 0;
    // The z translation of the pose, the depth of the world origin in the camera, serves as scene
    // depth. When it is not positive the distance ratio is 0 and just the angle can call for a
    // keyframe.
    novelty(pose, snapshot, pose[11], distanceRatio, angleFraction);
    // The frame's overlap with the map's depth: the tracking result keeps
    // none, so every frame counts as overlapping nothing.
    const float overlap = 0.0f;
    if ((distanceRatio > s.minDistanceRatio && overlap < 0.75f) ||
        (angleFraction > s.angleThreshold && overlap < 0.75f))
    {
        if (isRateLimited(decisionTime(statistics)))
        {
            storeTime(statistics);
            return KeyframeHandle{};
        }
        return makeDepthKeyframe(frame, pose, snapshot, statistics);
    }
    // Reached when the main thresholds were not exceeded; a keyframe made here neither consults
    // nor feeds the rate limit.
    if (overlap < s.maxDepthOverlap && distanceRatio > s.coverageDistanceRatio)
        return makeDepthKeyframe(frame, pose, snapshot, statistics);
    return KeyframeHandle{};
}
}
