/*
 * Matches the points of a map snapshot against a frame's image pyramid, level by level, and binds
 * the hits to a reprojection cost. After setCalibration, prepareFrame must run first: it picks the
 * candidates and records the snapshot that measureLevel insists on. measureLevel searches under
 * one pose prior or several, and evaluateLevel then judges the result from the residuals of the
 * cost bound there. Measurements, weights and tracked points run in parallel by index, and each
 * measurement points into its level's log, so moving or copying a log means repairing those
 * pointers. Per-point counts outlast a frame and finally retire points that keep missing.
 */
#include "Tracking/SLAMTracking/MapTracking/MapPointTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/MapSnapshot.h"

namespace VRIX
{
namespace
{
// Also the cosine of 75 degrees: a dot product of unit vectors of at least this means they are at
// most 75 degrees apart.
constexpr float kSin15 = 0.25881904f;
constexpr uint64_t kNoLimit = 0xFFFFFFFFull;
// Caps the priors that setUpLevel takes up; a longer pose list is cut to its first eight.
constexpr uint64_t kMaxHypotheses = 8;

// Appends to a log whose entries measurements point at: when the log moves,
// the pointers follow.
MeasurementLogEntry* AppendLog(KitVector<MeasurementLogEntry>& log, KitVector<PointMeasurement>& measurements,
                               const MeasurementLogEntry& entry)
{
    // Taken before the push, because growing the log may move its entries and the measurements
    // still hold addresses in the old block.
    const MeasurementLogEntry* before = log.data();
    if (!log.pushBack(entry))
        return nullptr;
    // The size already includes the new entry, so size() - 1 spans just the old ones. A pointer
    // outside that range belongs to another log and is left alone.
    if (log.data() != before && before != nullptr)
        for (PointMeasurement& m : measurements)
            if (m.log >= before && m.log < before + log.size() - 1)
                m.log = log.data() + (m.log - before);
    return &log.back();
}

// The match stores its score in 16 bits, so the score is clamped first: -1 becomes 0 and 70000
// becomes 65535 instead of wrapping.
PointMatch MatchOf(const MapPointSnapshot& point, int32_t score, KeyframeHandle observation, Vec2 position)
{
    return {point.handle, static_cast<uint16_t>(std::clamp(score, 0, 65535)), observation, position.x, position.y};
}

// The measurements of a copied list pointed into the source log: point them
// at the same entries of the copy.
void RepointMeasurements(KitVector<PointMeasurement>& measurements, const KitVector<MeasurementLogEntry>& from,
                         KitVector<MeasurementLogEntry>& to)
{
    for (PointMeasurement& m : measurements)
    {
        // Entries keep their order in the copy, so the offset in the source log is also the index
        // in the copy. An offset past the copy's end, as after a failed append, yields a null log,
        // which setUpRefinement checks for.
        const uint64_t index = static_cast<uint64_t>(m.log - from.data());
        m.log = m.log >= from.data() && index < to.size() ? to.data() + index : nullptr;
    }
}
}

std::pair<int32_t, int32_t> MapPointTracker::scoreBounds(const SLAMConfiguration& configuration)
{
    // A function-local static is initialised once: the first configuration passed in fixes the
    // bounds for the whole process, and later calls with other values still get that pair.
    static const std::pair<int32_t, int32_t> bounds{configuration.scoreLow, configuration.scoreHigh};
    return bounds;
}

MapPointTracker::MapPointTracker(const SLAMConfiguration& configuration)
    : m_Search(configuration), m_Verifier(configuration), m_Settings(&configuration.pointTracker),
      m_Configuration(&configuration), m_RequireKeyframeFlags(configuration.requireKeyframeFlags),
      m_Selector(configuration)
{
    m_Hypotheses.reserve(kMaxHypotheses);
    const auto [low, high] = scoreBounds(configuration);
    m_ScoreLow = low;
    m_ScoreHigh = high;
    // Equal bounds would divide by zero: the weight then steps at the bound.
    m_ScoreSpan = high != low ? 1.0f / static_cast<float>(high - low) : 0.0f;
}

// The selector reads m_Calibration in prepareFrame and the patch search keeps its own calibration,
// so both are set together; projections and searches would otherwise disagree.
void MapPointTracker::setCalibration(const CameraCalibration& calibration)
{
    m_Calibration.assign(calibration);
    m_Search.setCalibration(calibration);
}

void MapPointTracker::clearLevels()
{
    for (PointTrackerLevel& level : m_Levels)
    {
        level.cursor = 0;
        level.measurements.clear();
        level.weights.clear();
        level.log.clear();
    }
    m_TrackedPoints.clear();
    m_PreviousTrackedPoints.clear();
    m_RemainingHandles.clear();
}

void MapPointTracker::reset()
{
    clearLevels();
    m_OutlierHandles.clear();
    // Far above a real budget on purpose: the clamp in setUpLevel brings it down to finalBudget at
    // the next final pass, so adaptation starts from the full budget.
    m_AdaptiveBudget = 1e9f;
    m_Selector.clear();
}

const KitVector<MeasurementLogEntry>& MapPointTracker::levelLog(int32_t level) const
{
    // An out-of-range level gets a member list rather than a temporary, so the returned reference
    // stays valid as long as the tracker.
    return level >= 0 && level < kLevels ? m_Levels[level].log : m_NoLevelLog;
}

const KitVector<PointMeasurement>& MapPointTracker::levelMeasurements(int32_t level) const
{
    return level >= 0 && level < kLevels ? m_Levels[level].measurements : m_NoLevelMeasurements;
}

const KitVector<float>& MapPointTracker::levelWeights(int32_t level) const
{
    return level >= 0 && level < kLevels ? m_Levels[level].weights : m_NoLevelWeights;
}

// Starts a frame. The old lists go first, since tracked points are raw pointers into a snapshot;
// then candidates are selected with the first prior, or a default pose when there is none. The
// point statistics are kept and only fitted to the new slot count.
void MapPointTracker::prepareFrame(SLAMMapSnapshot& snapshot, const KitVector<Pose12>& priors,
                                   SLAMTrackingResult& frameStatistics, int32_t levelCount)
{
    m_LevelCount = std::clamp(levelCount, 0, static_cast<int32_t>(kLevels));
    clearLevels();
    m_Verifier.beginFrame(frameStatistics.frameCounter);
    m_Snapshot = &snapshot;
    const Pose12 first = priors.empty() ? Pose12() : priors[0];
    m_Selector.selectCandidates(snapshot, m_Calibration, m_LevelCount, first.m, m_Configuration->distortedWarp != 0);
    const uint64_t slots = snapshot.pointTable.slotCount();
    const uint64_t kept = std::min<uint64_t>(m_PointStats.size(), slots);
    m_PointStats.truncate(kept);
    // If the table cannot grow, the loop gives up and the remaining slots have no entry; statsFor
    // answers for those with its spare.
    while (m_PointStats.size() < slots)
        if (!m_PointStats.pushBack(PointTrackStats()))
            break;
}

// Computes the camera centre in world coordinates as minus the transposed rotation times the
// translation. With an identity rotation and translation (0, 0, -2) the centre is (0, 0, 2). Each
// tracked point then receives that centre.
void MapPointTracker::updateViewingDirections(const float pose[12])
{
    const float c[3] = {-(pose[0] * pose[9] + pose[3] * pose[10] + pose[6] * pose[11]),
                        -(pose[1] * pose[9] + pose[4] * pose[10] + pose[7] * pose[11]),
                        -(pose[2] * pose[9] + pose[5] * pose[10] + pose[8] * pose[11])};
    for (const MapPointSnapshot* point : m_TrackedPoints)
        if (point != nullptr)
            point->addViewDirection(c);
}

// Picks the keyframe whose view of the point best resembles the current one, scoring each
// observation by the agreement of viewing direction times the closeness of scale. An invalid
// handle means no observation qualified, and callers skip the point.
KeyframeHandle MapPointTracker::chooseObservation(const MapPointSnapshot& point, int32_t level,
                                                  const PoseHypothesis& hypothesis, bool requireKeyframeFlags) const
{
    const float* R = hypothesis.pose;
    const float* X = point.position;
    const float z = R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + R[11];
    // Written as a negated comparison so that a NaN depth is refused along with points behind the
    // camera; the tests below use the same form.
    if (!(z > 0.0f))
        return KeyframeHandle();
    const float* C = hypothesis.inverse + 9;
    float v[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0.0f))
        return KeyframeHandle();
    for (float& e : v)
        e /= length;
    // A point without a normal faces every camera, as the selector takes it.
    const float* n = point.normal;
    const bool hasNormal = n[0] != 0.0f || n[1] != 0.0f || n[2] != 0.0f;
    // The viewing ray must run against the normal by at least 15 degrees from the surface plane,
    // so grazing views and back faces are refused.
    if (hasNormal && !(v[0] * n[0] + v[1] * n[1] + v[2] * n[2] <= -kSin15))
        return KeyframeHandle();
    float best = 0.0f;
    KeyframeHandle result;
    for (const SnapshotObservation& o : point.observations)
    {
        if (o.present == 0 || o.valid == 0 || o.keyframe == nullptr)
            continue;
        if (requireKeyframeFlags && (o.keyframe->flags & 6u) == 0)
            continue;
        const float a = v[0] * o.direction[0] + v[1] * o.direction[1] + v[2] * o.direction[2];
        if (!(a >= kSin15))
            continue;
        const float* K = o.keyframe->pose.rotation;
        const float zk = K[6] * X[0] + K[7] * X[1] + K[8] * X[2] + o.keyframe->pose.translation[2];
        // The depth ratio is how much larger the point appears now than in the keyframe. At depth
        // 4 there and 2 here F is 2: at level 1, k = 0 gives s = 1, a perfect fit, while at level
        // 0 it gives 2, folded to 0.5 below.
        const float F = zk / z;
        for (int32_t k = 0; k < 3; ++k)
        {
            float s = F * std::ldexp(1.0f, k - level);
            if (s > 1.0f)
                s = std::ldexp(1.0f, level - k) / F;
            // Scales more than about three times apart are refused. The strict comparison keeps
            // the earlier observation on a tie.
            if (s > 0.33f && a * s > best)
            {
                best = a * s;
                result = o.keyframeHandle;
            }
        }
    }
    return result;
}

// Gives the statistics entry of the point's slot, started afresh when the slot now holds another
// point, so a new point does not inherit old counts. The reference must not be kept across
// prepareFrame, which may resize the table.
PointTrackStats& MapPointTracker::statsFor(const MapPointSnapshot& point)
{
    // Shared by all callers on the thread: the next point outside the table overwrites it, so the
    // reference is good for immediate use only.
    static thread_local PointTrackStats spare;
    if (point.handle.slot >= m_PointStats.size())
    {
        // A point outside the prepared table keeps its counts nowhere.
        spare = PointTrackStats();
        spare.handle = point.handle;
        spare.scoreThreshold = m_ScoreHigh;
        spare.lastFrame = point.frameNumber;
        return spare;
    }
    PointTrackStats& entry = m_PointStats[point.handle.slot];
    if (entry.handle != point.handle)
    {
        entry = PointTrackStats();
        entry.handle = point.handle;
        entry.scoreThreshold = m_ScoreHigh;
        entry.lastFrame = point.frameNumber;
    }
    return entry;
}

// Keeps a score threshold per point that follows how recently it was measured. A gap under 5
// frames lowers it by one towards the low bound, 5 to 16 raises it by one, and more than 16 resets
// it to the high bound. The entry changes on each call, even when the score then fails.
bool MapPointTracker::passesScoreThreshold(const MapPointSnapshot& point, int32_t score, int32_t frameNumber)
{
    PointTrackStats& entry = statsFor(point);
    const int64_t gap = static_cast<int64_t>(frameNumber) - entry.lastFrame;
    if (gap > 16)
        entry.scoreThreshold = m_ScoreHigh;
    else if (gap < 5)
    {
        if (entry.scoreThreshold > m_ScoreLow)
            --entry.scoreThreshold;
    }
    else if (entry.scoreThreshold < m_ScoreHigh)
        ++entry.scoreThreshold;
    return score >= entry.scoreThreshold;
}

// Multiplies two optional factors: one for the patch score and one for the distance from the image
// centre in normalised coordinates.
float MapPointTracker::measurementWeight(int32_t score, Vec2 x) const
{
    float w = 1.0f;
    // Runs from 0.7 at the low bound to 1 at the high one: bounds of 100 and 200 with a score of
    // 150 give 0.85.
    if (m_Settings->scoreWeighting != 0 && score < m_ScoreHigh)
        w = 0.7f + 0.3f * static_cast<float>(score - m_ScoreLow) * m_ScoreSpan;
    const float r2 = x.x * x.x + x.y * x.y;
    if (m_Settings->radialWeighting != 0 && r2 > 0.01f)
    {
        // The well-known bit trick for an inverse square root, refined by one Newton step;
        // multiplied by r2 it gives the radius without a square root call. memcpy avoids aliasing
        // trouble.
        uint32_t bits;
        std::memcpy(&bits, &r2, 4);
        bits = 0x5F375A86u - (bits >> 1);
        float y;
        std::memcpy(&y, &bits, 4);
        y = y * (1.5f - 0.5f * r2 * y * y);
        const float r = r2 * y;
        // Full weight up to a radius of 0.2, then a linear fall to the floor of 0.6 at radius 0.6;
        // a radius of 0.5 gives 0.7.
        const float f = std::min(1.2f - r, 1.0f);
        w *= std::max(f, 0.6f);
    }
    return w;
}

// Tries one point under one pose: an optional depth check, then the patch search, then an optional
// score threshold. A hit is appended to the log, measurements, weights and tracked points
// together; a miss goes to the log and the outcome counters. True means a measurement was added.
bool MapPointTracker::measurePoint(const PointTrackingFrame& frame, int32_t level, int32_t searchRadius,
                                   bool finalPass, MapPointSnapshot& point, KeyframeHandle observation,
                                   PoseHypothesis& hypothesis, KitVector<MeasurementLogEntry>& log,
                                   const SLAMTrackingResult& frameStatistics, LevelTrackingStats& levelStatistics,
                                   Vec2& position, KitVector<PointMeasurement>& measurements,
                                   KitVector<float>& weights, KitVector<MapPointSnapshot*>& trackedPoints,
                                   int32_t& score)
{
    const CameraCalibration& cam = m_Calibration;
    const float* R = hypothesis.pose;
    const float* X = point.position;
    score = -1;
    int32_t outcome = -1;
    position = {0, 0};
    // A zero depth scale, set by measureLevel when there is no usable depth or base image,
    // switches the check off; so does a zero tolerance.
    if (finalPass && frame.hasDepth() && m_Settings->depthTolerance != 0.0f && m_DepthScaleX * m_DepthScaleY != 0.0f)
    {
        const float z = R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + R[11];
        const float u = cam.focalX * (R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + R[9]) / z + cam.principalX;
        const float v = cam.focalY * (R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + R[10]) / z + cam.principalY;
        position = {u, v};
        // Maps the image pixel to the nearest depth pixel, the half rounding before truncation.
        // With a scale of 0.5, u = 101 gives 51.
        const float fi = m_DepthScaleX * u + 0.5f, fj = m_DepthScaleY * v + 0.5f;
        // Compared in floats: a far or non-finite pixel is never converted.
        if (fi >= 0.0f && fi < static_cast<float>(frame.depthWidth) && fj >= 0.0f &&
            fj < static_cast<float>(frame.depthHeight))
        {
            const uint64_t index = static_cast<uint64_t>(fj) * static_cast<uint64_t>(frame.depthWidth) +
                                   static_cast<uint64_t>(fi);
            const float d = frame.depthMetres != nullptr ? frame.depthMetres[index]
                                                         : static_cast<float>(frame.depthMillimetres[index]) * 0.001f;
            // A missing or non-finite reading decides nothing and the search goes ahead. Otherwise
            // the larger of the two tolerances counts: with 0.1 and a ratio of 0.05, a reading of
            // 4 m allows 0.2 m.
            if (d > 0.0f && std::isfinite(d) &&
                std::fabs(z - d) > std::max(m_Settings->depthTolerance, d * m_Settings->depthToleranceRatio))
                outcome = kMeasurementRejectedByDepth;
        }
    }
    float offset[3] = {0, 0, 0};
    // A negative outcome means no verdict yet; a point the depth check has refused keeps its code
    // and costs no patch search.
    if (outcome < 0)
    {
        if (frame.pyramid == nullptr || level < 0 || level >= frame.pyramid->levelCount())
            outcome = PatchSearcher::kOutsideImage;
        else
            outcome = m_Search.search(R, frame.pyramid->level(level), level, point, observation, searchRadius,
                                      position, offset, score, m_Configuration->distortedWarp != 0 ? 3 : 1);
        // Tested only on hits, because the check itself moves the point's threshold. A refused hit
        // is then logged and counted as not found.
        if (m_Settings->adaptiveScore != 0 && outcome == kMeasurementMeasured &&
            !passesScoreThreshold(point, score, frameStatistics.frameCounter))
            outcome = PatchSearcher::kNotFound;
    }
    const float nx = (position.x - cam.principalX) * cam.invFocalX, ny = (position.y - cam.principalY) * cam.invFocalY;
    if (outcome == kMeasurementMeasured)
    {
        // These fields hold sums while a level is being measured; measureLevel turns them back
        // into means at the end.
        for (int32_t i = 0; i < 3; ++i)
            levelStatistics.meanSearchOffset[i] += offset[i];
        levelStatistics.meanScore += score;
        // A hit stores lens-corrected coordinates for the cost, while the failure entry further
        // down stores plain pinhole ones.
        const Vec2 x = cam.undistort({nx, ny});
        MeasurementLogEntry entry;
        entry.point = point.handle;
        entry.u = position.x;
        entry.v = position.y;
        entry.x = x.x;
        entry.y = x.y;
        entry.outcome = kMeasurementMeasured;
        entry.score = score;
        MeasurementLogEntry* logged = AppendLog(log, measurements, entry);
        if (logged == nullptr)
            return false;
        ++levelStatistics.measured;
        PointMeasurement m;
        std::memcpy(m.world, X, sizeof(m.world));
        m.x = x.x;
        m.y = x.y;
        m.log = logged;
        measurements.pushBack(m);
        weights.pushBack(measurementWeight(score, x));
        trackedPoints.pushBack(&point);
        // Must follow the threshold test above, which needs the gap since the previous
        // measurement.
        statsFor(point).lastFrame = frameStatistics.frameCounter;
        return true;
    }
    ++levelStatistics.outcomes[LevelTrackingStats::outcomeCounter(outcome)];
    MeasurementLogEntry entry;
    entry.point = point.handle;
    entry.u = position.x;
    entry.v = position.y;
    entry.x = nx;
    entry.y = ny;
    entry.outcome = outcome;
    entry.score = score;
    AppendLog(log, measurements, entry);
    ++levelStatistics.failed;
    return false;
}

// Widens the search for points with a low count, by 2 below three and by 1 at exactly three. The
// result is capped at 5, so a radius of 4 with a count of 2 gives 5, not 6.
int32_t MapPointTracker::radiusFor(const MapPointSnapshot& point, int32_t searchRadius) const
{
    if (m_Settings->lowCountBonus == 0)
        return searchRadius;
    const int32_t bonus = point.count < 3 ? 2 : point.count == 3 ? 1 : 0;
    return std::min(5, searchRadius + bonus);
}

// Loads the priors into the hypotheses and fixes radius, budget and candidate limit for the pass.
// A final pass returns early and leaves the cursor and lists as they are, so it adds to what the
// level already measured; other passes start the level over.
MapPointTracker::LevelSetUp MapPointTracker::setUpLevel(int32_t level, int32_t levelsDone, bool finalPass,
                                                        const KitVector<Pose12>& poses, float frameInterval,
                                                        LevelTrackingStats& levelStatistics,
                                                        uint64_t candidateCount)
{
    const PointTrackerSettings& s = *m_Settings;
    const uint64_t priors = std::min<uint64_t>(poses.size(), kMaxHypotheses);
    m_Hypotheses.resize(priors);
    for (uint64_t i = 0; i < priors; ++i)
    {
        PoseHypothesis& h = m_Hypotheses[i];
        std::memcpy(h.pose, poses[i].m, sizeof(h.pose));
        InvertRigidPose(h.pose, h.inverse);
        // Each hypothesis starts from the caller's statistics, which measureLevel has already
        // turned from means into sums.
        h.statistics = levelStatistics;
    }
    LevelSetUp out{};
    if (finalPass)
    {
        out.searchRadius = s.finalSearchRadius;
        out.budget = s.finalBudget;
        if (s.minBudgetPercent <= 99)
        {
            // The budget shrinks by 1% after a frame interval above 1/27 s and grows by 3%
            // otherwise, within the configured range. With finalBudget 200 and a minimum of 50
            // percent it stays between 100 and 200.
            m_AdaptiveBudget *= frameInterval > 0.037037037f ? 0.99f : 1.03f;
            const uint64_t lo = static_cast<uint64_t>(std::max(s.minBudgetPercent, 0)) * s.finalBudget / 100;
            m_AdaptiveBudget = std::clamp(m_AdaptiveBudget, static_cast<float>(lo), static_cast<float>(s.finalBudget));
            out.budget = static_cast<uint64_t>(m_AdaptiveBudget);
        }
        // A large reprojection error widens the search and trims the budget to pay for it. At
        // level 1 the scale is 2, so an error above 4.4 gives radius 5 and 70% of the budget, one
        // above 3.6 radius 4 and 85%. A radius already that wide is left unchanged.
        if (s.scaleAdaptive != 0)
        {
            const float e = levelStatistics.meanReprojectionError, scale = std::ldexp(1.0f, level);
            float factor = 0.0f;
            if (e > 2.2f * scale && out.searchRadius < 5)
            {
                out.searchRadius = 5;
                factor = 0.7f;
            }
            else if (out.searchRadius < 4 && e > 1.8f * scale)
            {
                out.searchRadius = 4;
                factor = 0.85f;
            }
            if (factor != 0.0f)
                out.budget = std::max(static_cast<uint64_t>(static_cast<float>(out.budget) * factor), s.finalBudget / 2);
        }
        out.maxCandidates = static_cast<uint64_t>(static_cast<float>(out.budget) * s.finalCandidateFactor);
        return out;
    }
    PointTrackerLevel& L = m_Levels[level];
    L.cursor = 0;
    if (priors == 1)
    {
        // The earlier list is put aside rather than dropped: if this level fails, measureLevel or
        // evaluateLevel swaps it back.
        m_PreviousTrackedPoints.swap(m_TrackedPoints);
        m_TrackedPoints.truncate(0);
        L.measurements.truncate(0);
        L.weights.truncate(0);
        L.log.truncate(0);
        L.measurements.reserve(candidateCount);
        L.weights.reserve(candidateCount);
        L.log.reserve(candidateCount);
    }
    else
        for (PoseHypothesis& h : m_Hypotheses)
        {
            h.log.truncate(0);
            h.measurements.truncate(0);
            h.weights.truncate(0);
            h.log.reserve(candidateCount);
            h.measurements.reserve(candidateCount);
            h.weights.reserve(candidateCount);
            h.trackedPoints.truncate(0);
            h.matches.truncate(0);
            h.matches.reserve(s.finalBudget);
        }
    // Outcome counters start again; the other counts carry the level's sums.
    for (int32_t i = 0; i < 5; ++i)
    {
        if (priors == 1)
            levelStatistics.outcomes[i] = 0;
        for (PoseHypothesis& h : m_Hypotheses)
            h.statistics.outcomes[i] = 0;
    }
    if (priors == 1)
        levelStatistics.outcomes[6] = 0;
    for (PoseHypothesis& h : m_Hypotheses)
        h.statistics.outcomes[6] = 0;
    const bool next = levelsDone > 0;
    out.searchRadius = next ? s.nextSearchRadius : s.firstSearchRadius;
    out.budget = next ? s.nextBudget : s.firstBudget;
    out.maxCandidates = static_cast<uint64_t>(static_cast<float>(out.budget) *
                                              (next ? s.nextCandidateFactor : s.firstCandidateFactor));
    return out;
}

// Lets the verifier check the level's measurements with a tolerance of one level pixel in
// normalised units, then applies its marks to the three parallel lists together so that their
// indices still match.
void MapPointTracker::verifyLevel(int32_t level, bool finalPass, const PoseHypothesis& hypothesis,
                                  KitVector<MapPointSnapshot*>& trackedPoints, LevelTrackingStats& levelStatistics)
{
    if (!m_Verifier.enabled())
        return;
    PointTrackerLevel& L = m_Levels[level];
    if (m_Verifier.verify(L.measurements, m_Settings->nextBudget, hypothesis.pose, level, finalPass,
                          std::ldexp(1.0f, level) / m_Calibration.focalX))
        m_Verifier.apply(L.measurements, L.weights, trackedPoints);
    levelStatistics.measured = L.measurements.size();
}

// The selector's keyframe takes precedence; without one, the choice is made from the pose of the
// given hypothesis, so it can differ between hypotheses.
KeyframeHandle MapPointTracker::observationFor(const TrackingCandidate& candidate, int32_t level,
                                              const PoseHypothesis& hypothesis) const
{
    return candidate.keyframe.valid()
               ? candidate.keyframe
               : chooseObservation(*candidate.point, level, hypothesis, m_RequireKeyframeFlags != 0);
}

// Measures candidates from the level's cursor on until the budget, the candidate limit or the
// early exit stops it. The cursor lives in the level, so a later final pass resumes where this one
// ended.
void MapPointTracker::measureSingle(const PointTrackingFrame& frame, int32_t level, bool finalPass,
                                    const LevelSetUp& setUp, SLAMTrackingResult& frameStatistics,
                                    LevelTrackingStats& levelStatistics)
{
    PointTrackerLevel& L = m_Levels[level];
    PoseHypothesis& h = m_Hypotheses[0];
    const KitVector<TrackingCandidate>& candidates = m_Selector.candidates(level);
    const uint64_t end = std::min<uint64_t>(candidates.size(), setUp.maxCandidates);
    const uint64_t limit = m_Settings->earlyExit != 0 ? 2 * setUp.budget : kNoLimit;
    m_SortKeys.truncate(0);
    // Visits the next stretch of candidates in image row order. The stretch is sized by the
    // measurements still missing, so a full budget leaves nothing to sort.
    if (m_Settings->orderedFinalPass != 0 && finalPass)
    {
        const uint64_t missing = setUp.budget > L.measurements.size() ? setUp.budget - L.measurements.size() : 0;
        const uint64_t n = std::min<uint64_t>(
            candidates.size(),
            L.cursor + static_cast<uint64_t>(static_cast<float>(missing) * m_Settings->finalWindowFactor));
        for (uint64_t k = L.cursor; k < n && k < (1u << 20); ++k)
        {
            const float v = candidates[k].y;
            // The row takes the upper 12 bits and the index the lower 20, so plain integer sorting
            // orders by row, then by index: row 3 with index 5 is 3145733. Rows out of range, NaN
            // included, sort last, and an index must stay below 2^20.
            const uint32_t row = v >= 0.0f && v < 4096.0f ? static_cast<uint32_t>(v) : 4095u;
            m_SortKeys.pushBack(static_cast<uint32_t>(k) | (row << 20));
        }
        std::sort(m_SortKeys.begin(), m_SortKeys.end());
        for (uint32_t& key : m_SortKeys)
            key &= 0xFFFFFu;
    }
    for (uint64_t i = 0; L.cursor < end; ++i)
    {
        // Gives up on a poor level once twice the budget has been tried and at most 13/64, about a
        // fifth, succeeded. With a budget of 50 the first test comes at try 100 and stops at 20
        // measurements or fewer.
        if (i + 1 >= limit && L.measurements.size() <= ((13 * (i + 1)) >> 6))
            break;
        // The sorted keys are a permutation of the stretch that starts at the cursor. The cursor
        // advances once per try, so it stands just past the stretch when the keys run out and
        // plain order can take over.
        const uint64_t index = i < m_SortKeys.size() ? m_SortKeys[i] : L.cursor;
        const TrackingCandidate& c = candidates[index];
        ++L.cursor;
        const int32_t radius = radiusFor(*c.point, setUp.searchRadius);
        const KeyframeHandle obs = observationFor(c, level, h);
        if (!obs.valid())
            continue;
        Vec2 position{0, 0};
        int32_t score = -1;
        if (measurePoint(frame, level, radius, finalPass, *c.point, obs, h, L.log, frameStatistics, levelStatistics,
                         position, L.measurements, L.weights, m_TrackedPoints, score))
        {
            m_Selector.addMatch(level, MatchOf(*c.point, score, obs, position));
            if (L.measurements.size() >= setUp.budget)
                break;
        }
    }
    verifyLevel(level, finalPass, h, m_TrackedPoints, levelStatistics);
}

// Measures each candidate under every pose hypothesis and copies the winner's lists into the
// level. The first hypothesis wins unless another fills the budget, or half of it when early
// acceptance is on. Matches reach the selector for the winner only.
void MapPointTracker::measureWithHypotheses(const PointTrackingFrame& frame, int32_t level, bool finalPass,
                                            const LevelSetUp& setUp, SLAMTrackingResult& frameStatistics,
                                            LevelTrackingStats& /*levelStatistics*/, int32_t& best)
{
    PointTrackerLevel& L = m_Levels[level];
    const KitVector<TrackingCandidate>& candidates = m_Selector.candidates(level);
    const uint64_t end = std::min<uint64_t>(candidates.size(), setUp.maxCandidates);
    const uint64_t limit = m_Settings->earlyExit != 0 ? 2 * setUp.budget : kNoLimit;
    bool locked = false, done = false;
    best = 0;
    uint64_t d = 0;
    for (uint64_t i = 1; L.cursor < end && !done; ++i)
    {
        if (i >= limit && d <= ((13 * i) >> 6))
            break;
        const TrackingCandidate& c = candidates[L.cursor];
        d = 0;
        for (uint64_t j = 0; j < m_Hypotheses.size(); ++j)
        {
            if (locked && j != static_cast<uint64_t>(best))
                continue;
            PoseHypothesis& h = m_Hypotheses[j];
            // The best count so far over the hypotheses, taken before this candidate is measured;
            // the early exit at the top of the next round reads it.
            d = std::max<uint64_t>(d, h.measurements.size());
            const KeyframeHandle obs = observationFor(c, level, h);
            if (!obs.valid())
                continue;
            Vec2 position{0, 0};
            int32_t score = -1;
            if (!measurePoint(frame, level, setUp.searchRadius, finalPass, *c.point, obs, h, h.log, frameStatistics,
                              h.statistics, position, h.measurements, h.weights, h.trackedPoints, score))
                continue;
            h.matches.pushBack(MatchOf(*c.point, score, obs, position));
            // Once a hypothesis has half the budget it is locked in and the others are skipped,
            // which saves their searches for the remaining candidates.
            if (m_Settings->earlyAccept != 0 && !locked && h.measurements.size() >= setUp.budget / 2)
            {
                best = static_cast<int32_t>(j);
                locked = true;
            }
            if (h.measurements.size() >= setUp.budget)
            {
                best = static_cast<int32_t>(j);
                done = true;
                break;
            }
        }
        ++L.cursor;
    }
    PoseHypothesis& winner = m_Hypotheses[static_cast<uint64_t>(best)];
    // The winner is verified in its own lists, so the level's copies carry
    // the verifier's marks too.
    if (m_Verifier.enabled() &&
        m_Verifier.verify(winner.measurements, m_Settings->nextBudget, winner.pose, level, finalPass,
                          std::ldexp(1.0f, level) / m_Calibration.focalX))
        m_Verifier.apply(winner.measurements, winner.weights, winner.trackedPoints);
    L.log.truncate(0);
    L.log.reserve(std::max<uint64_t>(candidates.size(), winner.log.size()));
    for (const MeasurementLogEntry& e : winner.log)
        L.log.pushBack(e);
    // The copied measurements still point into the winner's log, which is cleared when that
    // hypothesis is next used; the repointing ties them to the level's own log.
    L.measurements.assign(winner.measurements);
    RepointMeasurements(L.measurements, winner.log, L.log);
    L.weights.assign(winner.weights);
    m_TrackedPoints.assign(winner.trackedPoints);
    // Verification may change the count, and measureLevel hands these statistics to the caller.
    if (m_Verifier.enabled())
        winner.statistics.measured = L.measurements.size();
    for (const PointMatch& m : winner.matches)
        m_Selector.addMatch(level, m);
}

// Runs one level: set-up, measuring, statistics and binding of the cost. True means the cost is
// bound and evaluateLevel can follow; bestOut tells which prior won and is 0 with a single one.
bool MapPointTracker::measureLevel(const PointTrackingFrame& frame, const KitVector<Pose12>& poses,
                                   SLAMMapSnapshot& snapshot, int32_t level, int32_t levelsDone, bool finalPass,
                                   SLAMTrackingResult& frameStatistics, float frameInterval,
                                   LevelTrackingStats& levelStatistics, int32_t& bestOut)
{
    bestOut = 0;
    // The candidates point into the snapshot given to prepareFrame, so another snapshot is
    // refused.
    if (poses.empty() || level < 0 || level >= kLevels || m_Snapshot != &snapshot)
        return false;
    const ImageBuffer* base = frame.pyramid != nullptr && frame.pyramid->levelCount() > 0 ? &frame.pyramid->level(0)
                                                                                          : nullptr;
    if (frame.hasDepth() && base != nullptr && base->width() > 0 && base->height() > 0)
    {
        m_DepthScaleX = static_cast<float>(frame.depthWidth) / static_cast<float>(base->width());
        m_DepthScaleY = static_cast<float>(frame.depthHeight) / static_cast<float>(base->height());
    }
    else
        m_DepthScaleX = m_DepthScaleY = 0.0f;
    // Means become sums so that new hits can be added: 10 hits with a mean score of 200 give 2000.
    // This must precede setUpLevel, which copies the statistics into each hypothesis.
    const float measured = static_cast<float>(levelStatistics.measured);
    for (float& o : levelStatistics.meanSearchOffset)
        o *= measured;
    levelStatistics.meanScore *= static_cast<int32_t>(levelStatistics.measured);
    m_Search.resetStatistics();
    const LevelSetUp setUp = setUpLevel(level, levelsDone, finalPass, poses, frameInterval, levelStatistics,
                                        m_Selector.candidates(level).size());
    if (m_Hypotheses.size() == 1)
        measureSingle(frame, level, finalPass, setUp, frameStatistics, levelStatistics);
    else
    {
        measureWithHypotheses(frame, level, finalPass, setUp, frameStatistics, levelStatistics, bestOut);
        levelStatistics = m_Hypotheses[static_cast<uint64_t>(bestOut)].statistics;
    }
    if (levelStatistics.measured > 0)
    {
        const float n = static_cast<float>(levelStatistics.measured);
        for (float& o : levelStatistics.meanSearchOffset)
            o /= n;
        levelStatistics.meanScore /= static_cast<int32_t>(levelStatistics.measured);
    }
    m_Search.statistics(levelStatistics.searchStatistics);
    PointTrackerLevel& L = m_Levels[level];
    // At least 15 measurements are required before the cost is bound.
    if (L.measurements.size() > 14)
    {
        const bool ok = m_Cost.bind(L.measurements, L.weights, 0.0f);
        if (ok || finalPass)
            return ok;
    }
    // Brings back the list that setUpLevel put aside, so a failed level does not replace the
    // points tracked before it.
    if (!finalPass)
        m_PreviousTrackedPoints.swap(m_TrackedPoints);
    return false;
}

// Counts residuals within 0.7 of the search radius, and within one pixel of the level. Residuals
// are in normalised units, so pixels are divided by the focal length: level 1, focal length 500
// and radius 4 give a pixel of 0.004 and a limit of 0.0112.
std::pair<uint64_t, uint64_t> MapPointTracker::countInliers(int32_t level, int32_t radius, bool finalPass)
{
    const uint64_t n = m_TrackedPoints.size();
    // Residual i belongs to tracked point i only while both lists are equally long; otherwise
    // nothing is counted.
    if (n != m_Cost.workSize())
        return {0, 0};
    const float p = std::ldexp(1.0f, level) / m_Calibration.focalX;
    const float inlier = 0.7f * static_cast<float>(radius) * p;
    uint64_t inliers = 0, pixelInliers = 0;
    for (uint64_t i = 0; i < n; ++i)
    {
        const float r2 = m_Cost.squaredResidual(i);
        inliers += r2 < inlier * inlier ? 1 : 0;
        pixelInliers += r2 < p * p ? 1 : 0;
    }
    // Long-term counts are kept only for the final pass at level 0, so a point is judged at full
    // resolution and not once per level.
    if (level == 0 && finalPass && n > 0)
    {
        const float trial = 1.5f * static_cast<float>(radius) / m_Calibration.focalX;
        for (uint64_t i = 0; i < n; ++i)
        {
            MapPointSnapshot* point = m_TrackedPoints[i];
            PointTrackStats& entry = statsFor(*point);
            if (m_Cost.squaredResidual(i) < trial * trial)
                ++entry.inliers;
            else
                ++entry.outliers;
            // Retires a point after 30 or more verdicts when its misses exceed twice its hits: 9
            // against 21 goes, 10 against 20 stays. Clearing valid also keeps the handle from
            // being queued again.
            if (entry.inliers + entry.outliers >= 30 && 2 * entry.inliers < entry.outliers && point->valid != 0)
            {
                m_OutlierHandles.pushBack(point->handle);
                point->valid = 0;
            }
        }
    }
    return {inliers, pixelInliers};
}

// Counts the inliers of the bound cost and decides whether the level holds. On a final pass that
// holds, the candidates never reached are listed with their positions.
bool MapPointTracker::evaluateLevel(SLAMMapSnapshot& /*snapshot*/, int32_t level, bool finalPass, int32_t levelsDone,
                                    LevelTrackingStats& levelStatistics)
{
    if (level < 0 || level >= kLevels)
        return false;
    const PointTrackerSettings& s = *m_Settings;
    // The configured radius of the pass counts here, not the wider one that setUpLevel or
    // radiusFor may have searched with.
    const int32_t radius = finalPass ? s.finalSearchRadius : levelsDone > 0 ? s.nextSearchRadius : s.firstSearchRadius;
    const auto [inliers, pixelInliers] = countInliers(level, radius, finalPass);
    levelStatistics.inliers = inliers;
    levelStatistics.pixelInliers = pixelInliers;
    PointTrackerLevel& L = m_Levels[level];
    if (levelHolds(inliers, L.measurements.size()))
    {
        if (finalPass)
        {
            m_RemainingHandles.truncate(0);
            m_RemainingPositions.truncate(0);
            const KitVector<TrackingCandidate>& candidates = m_Selector.candidates(level);
            for (; L.cursor < candidates.size(); ++L.cursor)
            {
                m_RemainingHandles.pushBack(candidates[L.cursor].point->handle);
                m_RemainingPositions.pushBack({candidates[L.cursor].x, candidates[L.cursor].y});
            }
        }
        return true;
    }
    if (!finalPass)
        m_PreviousTrackedPoints.swap(m_TrackedPoints);
    return false;
}

MapPointSnapshot* MapPointTracker::findSnapshotPoint(SLAMMapSnapshot& snapshot, MapPointHandle handle)
{
    return snapshot.pointTable.find(handle);
}

// Rereads the points' positions from the given snapshot and binds the cost again, for use when the
// positions have changed since measuring.
bool MapPointTracker::setUpRefinement(SLAMMapSnapshot& snapshot, int32_t level)
{
    if (level < 0 || level >= kLevels)
        return false;
    PointTrackerLevel& L = m_Levels[level];
    for (uint64_t i = 0; i < L.measurements.size(); ++i)
    {
        PointMeasurement& m = L.measurements[i];
        MapPointSnapshot* point = m.log != nullptr ? findSnapshotPoint(snapshot, m.log->point) : nullptr;
        if (point != nullptr && point->valid != 0)
            std::memcpy(m.world, point->position, sizeof(m.world));
        else
        {
            // A vanished or invalid point stays in the list with zero weight; removing it would
            // shift the indices shared with the weights and tracked points.
            m.world[0] = m.world[1] = m.world[2] = 0.0f;
            if (i < L.weights.size())
                L.weights[i] = 0.0f;
        }
    }
    return m_Cost.bind(L.measurements, L.weights, 0.0f);
}

// Gives the mean absolute deviation of the measured pixels along their two principal axes, larger
// first, or zeros when nothing was measured. The points (0, 0) and (2, 2) give about 1.414 and 0.
std::pair<float, float> MapPointTracker::measurementSpread(const KitVector<MeasurementLogEntry>& log)
{
    double su = 0, sv = 0;
    uint64_t m = 0;
    for (const MeasurementLogEntry& e : log)
        if (e.outcome == kMeasurementMeasured)
        {
            su += e.u;
            sv += e.v;
            ++m;
        }
    if (m == 0)
        return {0.0f, 0.0f};
    const double mu = su / static_cast<double>(m), mv = sv / static_cast<double>(m);
    double suv = 0, dd = 0;
    for (const MeasurementLogEntry& e : log)
        if (e.outcome == kMeasurementMeasured)
        {
            const double du = e.u - mu, dv = e.v - mv;
            suv += du * dv;
            dd += du * du - dv * dv;
        }
    double a1[2] = {1, 0}, a2[2] = {0, 1};
    // With almost no correlation the image axes already serve, and the test of suv comes first so
    // that the ratio is not formed from zero.
    if (!(std::fabs(suv) < 0.001 || std::fabs(dd / suv) > 10000.0))
    {
        const double tau = dd / suv;
        // g is the slope of one principal axis, a root of g² + tau·g - 1 = 0, and e scales it to
        // unit length; the other axis is perpendicular. For the two points above tau is 0 and g is
        // -1, which gives the diagonals.
        const double g = (-tau - std::sqrt(tau * tau + 4.0)) / 2.0;
        const double e = 1.0 / std::sqrt(g * g + 1.0);
        a1[0] = -e * g;
        a1[1] = e;
        a2[0] = e;
        a2[1] = e * g;
    }
    double A1 = 0, A2 = 0;
    for (const MeasurementLogEntry& e : log)
        if (e.outcome == kMeasurementMeasured)
        {
            const double du = e.u - mu, dv = e.v - mv;
            A1 += std::fabs(a1[0] * du + a1[1] * dv);
            A2 += std::fabs(a2[0] * du + a2[1] * dv);
        }
    A1 /= static_cast<double>(m);
    A2 /= static_cast<double>(m);
    return {static_cast<float>(std::max(A1, A2)), static_cast<float>(std::min(A1, A2))};
}

// Appends one record per point of the table, classed by its log entry at the given level, and then
// the well-observed extra points. The list is not cleared first.
bool MapPointTracker::summarise(SLAMMapSnapshot& snapshot, int32_t level, bool normalsFromImage,
                                KitVector<TrackedPointInfo>& out)
{
    const uint64_t slots = snapshot.pointTable.slotCount();
    m_IndexMap.resize(slots);
    std::fill(m_IndexMap.begin(), m_IndexMap.end(), -1);
    const KitVector<MeasurementLogEntry>& log = levelLog(level);
    // Maps slots to log entries, -1 meaning not logged. When a slot was logged twice, the later
    // entry wins.
    for (uint64_t k = 0; k < log.size() && k < 0x7FFFFFFF; ++k)
        if (log[k].point.slot < slots)
            m_IndexMap[log[k].point.slot] = static_cast<int32_t>(k);
    auto ownNormal = [&](const MapPointSnapshot& p, TrackedPointInfo& info) {
        if (normalsFromImage)
            return;  // no surface-normal source yet: no normal
        std::memcpy(info.normal, p.normal, sizeof(info.normal));
        info.normalCode = p.normalStatus == 2 ? 2 : p.normalStatus > 4 ? 3 : 0;
    };
    snapshot.pointTable.forEach([&](MapPointSnapshot* p) {
        TrackedPointInfo info;
        const int32_t k = p->handle.slot < slots ? m_IndexMap[p->handle.slot] : -1;
        const MapPointSnapshot* q = p;
        if (k >= 0)
        {
            const MeasurementLogEntry& e = log[static_cast<uint64_t>(k)];
            // The slot alone does not prove it is the same point, so the logged handle is looked
            // up; if it is gone, the table's point is used instead.
            q = findSnapshotPoint(snapshot, e.point);
            if (q == nullptr)
                q = p;
            const int32_t o = e.outcome;
            // The order of the tests matters, as 4, 6 and 7 also lie in the range 1 to 9. Outcome
            // 8 falls through to class 3, while 5, negative codes and those above 10 end in class
            // 5.
            info.pointClass = o == 6 ? 1 : o == 4 ? 2 : o == 10 ? 4 : (o == 0 || o == 7) ? 6 : (o >= 1 && o <= 9 && o != 5) ? 3 : 5;
        }
        std::memcpy(info.position, q->position, sizeof(info.position));
        info.state = q->state == 100 ? 100 : 101;
        info.validity = q->valid != 0 ? 200 : 201;
        ownNormal(*q, info);
        out.pushBack(info);
    });
    for (const MapPointSnapshot* p : snapshot.extraPoints)
    {
        if (p == nullptr || p->valid == 0)
            continue;
        uint64_t observations = 0;
        for (const SnapshotObservation& o : p->observations)
            observations += o.present != 0 ? 1 : 0;
        // An extra point needs at least three present observations to be reported; its record gets
        // just a position and a state, the rest staying at the defaults.
        if (observations <= 2)
            continue;
        TrackedPointInfo info;
        std::memcpy(info.position, p->position, sizeof(info.position));
        info.state = 102;
        out.pushBack(info);
    }
    return true;
}
}
