/*
 * Aligns the map's 3D lines with image edges by reading short brightness profiles across each
 * projected line and keeping the gradient peaks as candidates. prepareFrame picks a reference
 * keyframe and builds or refreshes the line views, searchLevel fills m_Matches and binds them to
 * the pose cost, and verify judges a refined pose on those same matches. The views link the
 * phases: flags[1] marks a line still in the map, flags[0] one that matched, and trackerWords its
 * range in m_Matches. A calibration must be set before a frame is prepared, and the snapshot must
 * stay alive while its views are used.
 */
#include "Tracking/SLAMTracking/MapTracking/EdgeTracker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Image/Core/FixedPoint.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/Pose/PatchWarp.h"
#include "Tracking/SLAMMapper/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapper/Hooks/MapperSettings.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
namespace
{
// The map's copy of the line, when its table still holds it.
const MapLineSnapshot* FindEdgeLine(const SLAMMapSnapshot& map, MapLineHandle handle)
{
    if (!handle.valid())
        return nullptr;
    const MapLineSnapshot* line = map.lines.at(handle.slot);
    // A slot can come to hold another line, so the id must agree too: a handle with slot 5 and id
    // 12 finds nothing once slot 5 holds id 40.
    return line != nullptr && line->handle.id == handle.id ? line : nullptr;
}

// World point to full-resolution (or level) pixels through the lens; false
// at or behind the camera or not finite.
bool ProjectEdgePixel(const CameraCalibration& camera, const float pose[12], const float X[3], float out[2])
{
    // The transform written out here: a call per sample was a tenth of the
    // level search.
    float c[3];
    for (int32_t r = 0; r < 3; ++r)
        c[r] = pose[3 * r] * X[0] + pose[3 * r + 1] * X[1] + pose[3 * r + 2] * X[2] + pose[9 + r];
    if (!(c[2] > 0.0f))
        return false;
    const Vec2 d = camera.distort(Vec2{c[0] / c[2], c[1] / c[2]});
    out[0] = d.x * camera.focalX + camera.principalX;
    out[1] = d.y * camera.focalY + camera.principalY;
    return std::isfinite(out[0]) && std::isfinite(out[1]);
}

// The tracked and failed counters of a map line (counted on the live line:
// the back end does not write them, the tracking thread only adds).
constexpr int32_t kEdgeTrackedCounter = 0;
constexpr int32_t kEdgeFailedCounter = 1;
void CountEdgeVerdict(const MapLineSnapshot* line, int32_t which)
{
    // Relaxed order is enough because the counter is a plain tally that publishes no other data. A
    // line that has left the map, or has no live source, is not counted.
    if (line != nullptr && line->source)
        std::atomic_ref<uint64_t>(line->source->counters[which]).fetch_add(1, std::memory_order_relaxed);
}
}

// The settings are kept by pointer and read at each use, so they must outlive the tracker, and a
// change applies from the next call.
EdgeTracker::EdgeTracker(ActivityTimeline* timeline, const EdgeTrackingSettings& settings)
    : m_Settings(&settings), m_Timeline(timeline), m_LineSet(new ProjectedLineSet())
{
    m_SearchBuffer.clearBorders();
    m_Patch.reset();
}

EdgeTracker::~EdgeTracker() = default;

bool EdgeTracker::enabled() const { return m_Settings->enabled != 0; }

void EdgeTracker::setCalibration(const CameraCalibration& calibration) { m_Calibration.assign(calibration); }

void EdgeTracker::reset()
{
    // Forgets results but keeps the calibration. The level limit of -1 makes the next search
    // choose it again from the frame size, and the rebuild mark stops the next frame from reusing
    // old views.
    m_MatchCount = 0;
    m_Traces.clear();
    m_CostReady = 0;
    m_MaxSearchLevel = -1;
    m_NeedsRebuild = 1;
    m_Reference = nullptr;
}

float EdgeTracker::levelSearchMilliseconds(int32_t level) const
{
    return level >= 0 && level < kLevels ? m_LevelMilliseconds[level] : 0.0f;
}

int32_t EdgeTracker::halfLengthOf(int32_t level) const
{
    const int32_t h = level == 0 ? m_Settings->halfLengthLevel0 : m_Settings->halfLength;
    // Above 24 the 50-entry profile buffers would overrun.
    return std::clamp(h, 1, kMaxHalfLength);
}

int32_t EdgeTracker::budgetOf(int32_t level) const
{
    // A negative budget becomes 0, since searchLevel converts it to an unsigned size, where a
    // negative value would turn enormous.
    return std::max(level == 0 ? m_Settings->sampleBudgetLevel0 : m_Settings->sampleBudget, 0);
}

int32_t EdgeTracker::sampleCountFor(float length) const
{
    // A line passing near the camera projects to an enormous length: clipped
    // to the diagonal, its sample count stays that of a line across the
    // image.
    const float diagonal = std::sqrt(m_Calibration.width * m_Calibration.width +
                                     m_Calibration.height * m_Calibration.height);
    const float clipped = std::isfinite(length) ? std::clamp(length, 0.0f, diagonal) : 0.0f;
    // One sample for every 5 pixels, or every 2 on short lines: a length of 100 gives 20, while 12
    // gives only 2 at first and so becomes 6. Below 2 pixels the result is 0 and the caller uses
    // the midpoint.
    const int32_t n = static_cast<int32_t>(clipped / 5.0f);
    return n > 2 ? n : static_cast<int32_t>(clipped * 0.5f);
}

void EdgeTracker::selectReference(const SLAMMapSnapshot& map, const float pose[12])
{
    m_Reference = nullptr;
    float best = 1e9f;
    map.keyframes.forEach([&](const SmartPtr<SnapshotKeyframe>& keyframe) {
        float keyframePose[12];
        keyframe->pose.matrix(keyframePose);
        // The optical axes within 90 degrees of each other.
        const float facing = pose[6] * keyframePose[6] + pose[7] * keyframePose[7] + pose[8] * keyframePose[8];
        // Elements 6 to 8 are the camera's viewing axis in world coordinates, so the dot product
        // is the cosine between the two views and a negative one means they face apart.
        if (facing < 0.0f)
            return;
        float translation = 0.0f, rotation = 0.0f;
        PoseDifference(pose, keyframePose, translation, rotation);
        const float score = 0.5f * (translation + rotation);
        // Strictly smaller, so the first of equally close keyframes stays. If none faces the same
        // way the reference remains null and checkPatch finds no patch.
        if (score < best)
        {
            best = score;
            m_Reference = keyframe.get();
        }
    });
}

void EdgeTracker::buildLines(const SLAMMapSnapshot& map, const float pose[12])
{
    // The two lists run in parallel: entry i of each belongs to the same line. The handle lets the
    // line be found again in a later snapshot.
    m_Lines.clear();
    m_Handles.clear();
    if (!m_LineSet->collectVisibleLines(map, m_Calibration, pose))
        return;
    for (ProjectedLine* view : m_LineSet->lines)
    {
        const int32_t n = sampleCountFor(view->pixelLength);
        // searchLevel divides its budget by length, so an unclipped enormous line would take
        // nearly the whole share.
        view->pixelLength = std::isfinite(view->pixelLength)
                                ? std::min(view->pixelLength, std::sqrt(m_Calibration.width * m_Calibration.width +
                                                                        m_Calibration.height * m_Calibration.height))
                                : 0.0f;
        // n points evenly inside the projected segment (the midpoint alone
        // for one or none).
        view->samples.clear();
        const float* p = view->projection;
        if (n <= 1)
            view->samples.pushBack(LinePoint2{(p[9] + p[11]) / 2, (p[10] + p[12]) / 2});
        else
        {
            view->samples.reserve(static_cast<uint64_t>(n));
            for (int32_t k = 1; k <= n; ++k)
            {
                // Dividing by n + 1 keeps the samples off the end points: n = 3 gives t = 0.25,
                // 0.5 and 0.75.
                const float t = static_cast<float>(k) / static_cast<float>(n + 1);
                view->samples.pushBack(LinePoint2{p[9] + t * p[13], p[10] + t * p[14]});
            }
        }
        // Called only when the sample list is complete. The search works from the 3D samplePoints
        // of the view, not from these 2D samples.
        view->backProjectSamples();
        m_Lines.pushBack(view);
        m_Handles.pushBack(view->line->handle);
    }
}

void EdgeTracker::prepareFrame(const SLAMMapSnapshot& map, const KitVector<Pose12>& candidatePoses)
{
    // Without a pose there is nothing to project; the empty list makes searchLevel fail and
    // request a rebuild.
    if (candidatePoses.empty())
    {
        m_Lines.clear();
        m_Handles.clear();
        return;
    }
    // The views are built with the first pose, even when searchLevel is later told to search with
    // another.
    const float* pose = candidatePoses[0].m;
    selectReference(map, pose);
    // Cleared once a frame rather than once a search, so the traces of several levels can gather
    // for exportLines.
    m_Traces.clear();
    if (map.lines.liveCount() == 0)
    {
        m_Lines.clear();
        m_Handles.clear();
        return;
    }
    // A view points into the snapshot it was built from: another snapshot
    // object is a rebuild too.
    if (m_NeedsRebuild != 0 || m_LineRevision != static_cast<uint64_t>(static_cast<uint32_t>(map.revision)) ||
        m_LineSnapshot != &map)
    {
        buildLines(map, pose);
        // Converted exactly as in the comparison above, through 32 unsigned bits, so that the
        // stored and the compared values agree.
        m_LineRevision = static_cast<uint64_t>(static_cast<uint32_t>(map.revision));
        m_LineSnapshot = &map;
        m_NeedsRebuild = 0;
    }
    // Runs for fresh and for reused views. A line no longer in the map gets a null pointer and
    // flags[1] = 0, by which the search and the verdict skip it.
    for (uint64_t i = 0; i < m_Lines.size(); ++i)
    {
        const MapLineSnapshot* line = FindEdgeLine(map, m_Handles[i]);
        m_Lines[i]->line = line;
        m_Lines[i]->flags[1] = line != nullptr ? 1 : 0;
    }
}

void EdgeTracker::sampleIndices(int32_t a, int32_t s, KitVector<int32_t>& out)
{
    out.truncate(0);
    if (a <= 0 || s <= 0)
        return;
    // Fewer points than requested: each is taken once, in order.
    if (a < s)
    {
        for (int32_t i = 0; i < a; ++i)
            out.pushBack(i);
        return;
    }
    const int32_t c = a / 2;
    out.pushBack(c);
    // The step is a 16.16 fixed-point number, added up and truncated at each use. For a = 10 and s
    // = 4 the centre is 5 and the step 2.5, so the offsets are 2 and 5 and the indices 5, 7, 3, 0;
    // index 10 is outside and dropped.
    const int32_t step = FloatToFixed(16, static_cast<float>(a) / static_cast<float>(s));
    int32_t sum = 0;
    for (int32_t i = 1; i <= s / 2; ++i)
    {
        sum += step;
        const int32_t o = sum >> 16;
        if (c + o >= 0 && c + o <= a - 1)
            out.pushBack(c + o);
        if (c - o >= 0 && c - o <= a - 1)
            out.pushBack(c - o);
    }
}

bool EdgeTracker::sampleProfile(const ImageBuffer& image, const float q[2], const float step[2], int32_t h)
{
    // Zeroed first, so after a refused position no profile of the previous sample remains to be
    // read.
    m_ProfileCount = 0;
    if (h < 1 || h > kMaxHalfLength || image.pixels() == nullptr)
        return false;
    const float start[2] = {q[0] - h * step[0], q[1] - h * step[1]};
    const float end[2] = {q[0] + h * step[0], q[1] + h * step[1]};
    const auto inside = [&](const float p[2]) {
        // Tested before the casts below, because converting a float beyond the integer's range is
        // undefined.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || std::fabs(p[0]) > 1e8f || std::fabs(p[1]) > 1e8f)
            return false;
        const int32_t x = static_cast<int32_t>(p[0]), y = static_cast<int32_t>(p[1]);
        return x >= h + 1 && x <= image.width() - h - 1 && y >= h + 1 && y <= image.height() - h - 1;
    };
    if (!inside(start) || !inside(end))
        return false;
    const uint8_t* P = image.pixels();
    const int64_t stride = image.stride();
    // The smoothing neighbours lie along the edge, not across it, so noise is averaged without
    // blurring the step. A mainly vertical search direction uses the left and right pixels, any
    // other the ones above and below.
    const int64_t o = std::fabs(step[0]) < std::fabs(step[1]) ? 1 : stride;
    const int32_t count = 2 * h + 1;
    int32_t* intensity = m_ProfileIntensity;
    float* position = m_ProfilePosition;
    // The pixel nearest each position, as the peak's gradient test takes
    // it: truncating would shift every edge found half a pixel along its
    // normal. With both ends at least h + 1 >= 3 pixels inside, every
    // position between them rounds to a pixel whose neighbours lie inside;
    // a half length of 1 leaves the last column's or row's neighbour
    // outside, so there each pixel is held inside.
    if (h >= 2)
        for (int32_t j = 0; j < count; ++j)
        {
            const float x = start[0] + static_cast<float>(j) * step[0];
            const float y = start[1] + static_cast<float>(j) * step[1];
            const int64_t index = static_cast<int64_t>(y + 0.5f) * stride + static_cast<int64_t>(x + 0.5f);
            position[2 * j] = x;
            position[2 * j + 1] = y;
            // Weights 1, 2, 1 over 4: the values 100, 104 and 108 give 416 >> 2 = 104.
            intensity[j] = (P[index - o] + 2 * P[index] + P[index + o]) >> 2;
        }
    else
        for (int32_t j = 0; j < count; ++j)
        {
            const float x = start[0] + static_cast<float>(j) * step[0];
            const float y = start[1] + static_cast<float>(j) * step[1];
            const int64_t px = std::clamp<int64_t>(static_cast<int64_t>(x + 0.5f), 1, image.width() - 2);
            const int64_t py = std::clamp<int64_t>(static_cast<int64_t>(y + 0.5f), 1, image.height() - 2);
            const int64_t index = py * stride + px;
            position[2 * j] = x;
            position[2 * j + 1] = y;
            intensity[j] = (P[index - o] + 2 * P[index] + P[index + o]) >> 2;
        }
    // A central difference over two steps; it is positive where the image brightens in the
    // direction of the step.
    for (int32_t j = 1; j + 1 < count; ++j)
        m_ProfileGradient[j] = m_ProfileIntensity[j + 1] - m_ProfileIntensity[j - 1];
    // The ends have one neighbour only, so they repeat the next inner gradient. In findPeaks,
    // whose right-hand test is strict, the last inner position can therefore never be a peak.
    m_ProfileGradient[0] = count > 2 ? m_ProfileGradient[1] : 0;
    m_ProfileGradient[count - 1] = count > 2 ? m_ProfileGradient[count - 2] : 0;
    m_ProfileCount = static_cast<uint64_t>(count);
    return true;
}

void EdgeTracker::findPeaks(const ImageBuffer& image, const float u[2], EdgeMatch& match) const
{
    const int32_t threshold = m_Settings->gradientThreshold;
    const float minAlignment = m_Settings->minAlignment;
    const uint8_t* P = image.pixels();
    const int64_t stride = image.stride();
    for (uint64_t i = 1; i + 1 < m_ProfileCount; ++i)
    {
        const int32_t g = m_ProfileGradient[i];
        // The uneven comparisons yield one peak on a plateau: for gradients 10, 40, 40, 20 only
        // the second 40 passes. With a positive threshold, only a change from dark to bright along
        // the step counts.
        if (!(g >= threshold && g >= m_ProfileGradient[i - 1] && g > m_ProfileGradient[i + 1]))
            continue;
        const float x = m_ProfilePosition[2 * i], y = m_ProfilePosition[2 * i + 1];
        const int64_t px = static_cast<int64_t>(x + 0.5f), py = static_cast<int64_t>(y + 0.5f);
        // The 3 x 3 gradient below reads a full ring of neighbours, so the pixel must lie one
        // inside the border.
        if (px < 1 || py < 1 || px > image.width() - 2 || py > image.height() - 2)
            continue;
        const uint8_t* c = P + py * stride + px;
        const int32_t NW = c[-stride - 1], N = c[-stride], NE = c[-stride + 1];
        const int32_t W = c[-1], E = c[1];
        const int32_t SW = c[stride - 1], S = c[stride], SE = c[stride + 1];
        const float gx = static_cast<float>((NE - NW) + 2 * (E - W) + (SE - SW));
        const float gy = static_cast<float>((SW - NW) + 2 * (S - N) + (SE - NE));
        // Squared length of the gradient; a flat neighbourhood has no direction and would divide
        // by zero.
        const float norm = gx * gx + gy * gy;
        if (norm == 0.0f)
            continue;
        const float dot = gx * u[0] + gy * u[1];
        // The squared cosine between gradient and normal, from 0 to 1, given that u has unit
        // length. A gradient of (30, 30) against (1, 0) gives 900 / 1800 = 0.5, an angle of 45
        // degrees. Squaring loses the sign, so the polarity rests on the profile test above.
        const float alignment = dot * dot / norm;
        if (alignment >= minAlignment)
            match.candidates.pushBack(EdgeCandidate{x, y, alignment});
    }
}

bool EdgeTracker::searchSample(EdgeMatch& match, const ImageBuffer& image, int32_t level, const float pose[12],
                               const float step[2], const float unitNormal[2], int32_t h, bool recordTraces,
                               const ProjectedLine& view)
{
    if (!ProjectEdgePixel(m_Calibration, pose, match.point, match.pixel))
        return false;
    // The level's scale from a table on the tracker's levels: ldexp per
    // sample was a twentieth of the search.
    static constexpr float kLevelScales[kLevels] = {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};
    const float scale = level >= 0 && level < kLevels ? kLevelScales[level] : std::ldexp(1.0f, -level);
    // match.pixel stays in level-0 pixels while the search uses level pixels: 100 becomes 25 on
    // level 2.
    const float q[2] = {match.pixel[0] * scale, match.pixel[1] * scale};
    if (!sampleProfile(image, q, step, h))
        return false;
    findPeaks(image, unitNormal, match);
    // Recorded before the result is known, so a sample without candidates still leaves its
    // searched segment. The candidates are copied here in level pixels, ahead of their conversion
    // in searchLevel.
    if (recordTraces && view.line != nullptr && view.flags[1] != 0)
    {
        EdgeSearchTrace trace;
        trace.line = view.line->handle;
        for (const EdgeCandidate& c : match.candidates)
            trace.candidates.pushBack(LinePoint2{c.x, c.y});
        const uint64_t last = m_ProfileCount - 1;
        trace.first[0] = m_ProfilePosition[0];
        trace.first[1] = m_ProfilePosition[1];
        trace.last[0] = m_ProfilePosition[2 * last];
        trace.last[1] = m_ProfilePosition[2 * last + 1];
        m_Traces.pushBack(trace);
    }
    return !match.candidates.empty();
}

bool EdgeTracker::searchLine(ProjectedLine& view, int32_t s, const ImageBuffer& image, int32_t level,
                             const float pose[12], bool recordTraces, KitVector<EdgeMatch>& found, uint64_t& count)
{
    const uint64_t a = view.samplePoints.size();
    // Two points are the least that give the line a direction, and a line observed fewer than
    // twice is not searched.
    if (a < 2 || s < 1 || view.line == nullptr || view.line->observationCount < 2)
        return false;
    float P0[2], P1[2];
    const LinePoint3& first = view.samplePoints[0];
    const LinePoint3& lastPoint = view.samplePoints[a - 1];
    const float X0[3] = {first.x, first.y, first.z}, X1[3] = {lastPoint.x, lastPoint.y, lastPoint.z};
    if (!ProjectEdgePixel(m_Calibration, pose, X0, P0) || !ProjectEdgePixel(m_Calibration, pose, X1, P1))
        return false;
    const float d[2] = {P1[0] - P0[0], P1[1] - P0[1]};
    float n[2] = {-d[1], d[0]};
    // Polarity from the newest sighting: its segment's direction b and its
    // gradient direction a (towards the brighter side).
    const SegmentCopy* newest = nullptr;
    // The last non-null entry wins, so this relies on the segments being stored from oldest to
    // newest.
    for (const SegmentCopy* segment : view.line->segments)
        if (segment != nullptr)
            newest = segment;
    if (newest != nullptr && newest->record.feature)
    {
        const float* a2 = newest->record.feature->third;
        const float* b2 = newest->record.feature->direction;
        // Compares on which side of its own direction each line has its bright side. Products of
        // 50 and -50 differ in sign and turn the normal round. In a view rolled by 180 degrees
        // both d and n change sign, which leaves the answer the same.
        if ((d[0] * b2[0] + d[1] * b2[1]) * (n[0] * a2[0] + n[1] * a2[1]) < 0.0f)
        {
            n[0] = -n[0];
            n[1] = -n[1];
        }
    }
    // The larger component of the step becomes 1 pixel, so successive samples do not skip a pixel
    // on that axis. A normal of (3, 4) gives the step (0.75, 1) and the unit normal (0.6, 0.8);
    // coinciding end points give 0 and are refused.
    const float dominant = std::max(std::fabs(n[0]), std::fabs(n[1]));
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1]);
    if (!(dominant > 0.0f) || !std::isfinite(length))
        return false;
    const float step[2] = {n[0] / dominant, n[1] / dominant};
    const float unitNormal[2] = {n[0] / length, n[1] / length};
    // The 3D step between neighbouring samples.
    const float lineStep[3] = {(X1[0] - X0[0]) / static_cast<float>(a - 1), (X1[1] - X0[1]) / static_cast<float>(a - 1),
                               (X1[2] - X0[2]) / static_cast<float>(a - 1)};
    sampleIndices(static_cast<int32_t>(a), s, m_Indices);
    const int32_t h = halfLengthOf(level);
    const uint64_t before = count;
    for (const int32_t index : m_Indices)
    {
        // Slots from earlier searches are reused and the array grows only when they run out. The
        // reference below is taken after the resize, which may move the storage.
        if (count >= found.size() && !found.resize(count + 1))
            break;
        EdgeMatch& match = found[count];
        const LinePoint3& X = view.samplePoints[static_cast<uint64_t>(index)];
        match.point[0] = X.x;
        match.point[1] = X.y;
        match.point[2] = X.z;
        for (int32_t k = 0; k < 3; ++k)
            match.second[k] = match.point[k] + lineStep[k];
        match.reserved[0] = -1;
        match.reserved[1] = 0;
        match.normal[0] = unitNormal[0];
        match.normal[1] = unitNormal[1];
        // Emptied, its storage kept for this sample's candidates.
        match.candidates.truncate(0);
        // The count advances only on success, so the next sample overwrites the slot of one that
        // found nothing.
        if (searchSample(match, image, level, pose, step, unitNormal, h, recordTraces, view))
            ++count;
    }
    return count > before;
}

bool EdgeTracker::searchLevel(const ImagePyramid& frame, const KitVector<Pose12>& candidatePoses, int32_t level,
                              bool recordTraces, EdgeLevelStatistics& statistics, int32_t poseIndex)
{
    if (level < 0 || level >= kLevels)
        return false;
    m_LevelMilliseconds[level] = 0.0f;
    m_LevelTimers[level].start(false);
    // Only the count is reset; the old elements keep their storage, so entries from m_MatchCount
    // onwards are stale and must not be read.
    m_MatchCount = 0;
    // The level's search time, read off its running timer: a stopwatch per
    // line or sample (each a platform timer of its own) cost a third of
    // the search.
    const float startedAt = m_LevelTimers[level].elapsedMilliseconds(true);
    // Every exit after the timer has started must pass through here, or the timer would keep
    // running and m_CostReady would keep an earlier answer.
    const auto finish = [&](bool ready) {
        m_CostReady = ready ? 1 : 0;
        m_LevelMilliseconds[level] = m_LevelTimers[level].elapsedMilliseconds(true) - startedAt;
        m_LevelTimers[level].stop();
        return ready;
    };
    if (m_Lines.empty() || frame.levelCount() < 1)
    {
        m_NeedsRebuild = 1;
        return finish(false);
    }
    // Chosen on the first search after a reset and then kept: a 1280 x 720 frame allows levels up
    // to 3, a 640 x 480 one up to 2.
    if (m_MaxSearchLevel == -1)
    {
        const ImageBuffer& base = frame.level(0);
        m_MaxSearchLevel = std::max(base.width(), base.height()) > 1000 ? 3 : 2;
    }
    // A negative pose index means the first candidate pose.
    const uint64_t index = poseIndex < 0 ? 0 : static_cast<uint64_t>(poseIndex);
    if (level > m_MaxSearchLevel || level >= frame.levelCount() || index >= candidatePoses.size())
    {
        m_NeedsRebuild = 1;
        return finish(false);
    }
    double totalLength = 0.0;
    int32_t activeLines = 0;
    for (const ProjectedLine* view : m_Lines)
        if (view->flags[1] != 0)
        {
            totalLength += view->pixelLength;
            ++activeLines;
        }
    const int32_t k = budgetOf(level);
    m_Matches.reserve(2 * static_cast<uint64_t>(k));
    const float* pose = candidatePoses[index].m;
    const ImageBuffer& image = frame.level(level);
    uint64_t matchedLines = 0;
    for (ProjectedLine* view : m_Lines)
    {
        if (view->flags[1] == 0)
            continue;
        int32_t s = 1;
        if (activeLines < k)
        {
            // With a budget of 200, a line of 50 pixels in a total of 2000 gets 5 samples, and one
            // of 5 pixels is raised from 0 to 2. When there are at least as many lines as budget,
            // each gets a single sample instead.
            const double share = totalLength > 0.0 ? std::trunc(k * view->pixelLength / totalLength) : 0.0;
            s = static_cast<int32_t>(std::clamp(share, 2.0, 10.0));
        }
        // Cleared before the line is searched, so one that finds nothing does not keep the range
        // of an earlier level.
        view->flags[0] = 0;
        view->trackerWords[0] = view->trackerWords[1] = view->trackerWords[2] = 0;
        const uint64_t before = m_MatchCount;
        if (searchLine(*view, s, image, level, pose, recordTraces, m_Matches, m_MatchCount))
        {
            const uint64_t found = m_MatchCount - before;
            // The matches of a line are contiguous, so a half-open range from trackerWords[1] up
            // to trackerWords[2] is all verify needs.
            view->trackerWords[1] = before;
            view->trackerWords[2] = before + found;
            view->trackerWords[0] += found;
            view->flags[0] = 1;
            ++matchedLines;
            if (2 * matchedLines > static_cast<uint64_t>(activeLines) && found > static_cast<uint64_t>(k))
                break;
        }
    }
    // Candidates to normalised undistorted coordinates.
    const float levelScale = std::ldexp(1.0f, level);
    const float offset = level == 0 ? 0.0f : std::ldexp(1.0f, level - 1) - 0.5f;
    for (uint64_t i = 0; i < m_MatchCount; ++i)
        for (EdgeCandidate& c : m_Matches[i].candidates)
        {
            // Maps pixel centres between levels: on level 2, x = 10 becomes 4 * 10 + 1.5 = 41.5 on
            // level 0.
            const float x = level == 0 ? c.x : levelScale * c.x + offset;
            const float y = level == 0 ? c.y : levelScale * c.y + offset;
            const Vec2 u = m_Calibration.undistort(
                Vec2{(x - m_Calibration.principalX) / m_Calibration.focalX,
                     (y - m_Calibration.principalY) / m_Calibration.focalY});
            // Overwrites the level pixels, since EdgeCost and verify compare the candidates with
            // undistorted projections. This must happen before the cost is evaluated, and only
            // once for each match.
            c.x = u.x;
            c.y = u.y;
        }
    statistics.matchedLines = matchedLines;
    statistics.matchCount = m_MatchCount;
    // Tested first because the unsigned difference would wrap round when the matches exceed the
    // budget.
    statistics.remainingBudget = m_MatchCount < static_cast<uint64_t>(k) ? static_cast<uint64_t>(k) - m_MatchCount : 0;
    // More than a quarter of the budget must be matched, so 51 of 200, on at least 5 lines.
    // Binding comes last and therefore happens only when both hold; the cut-off of 0 lets the cost
    // estimate it from the median.
    const bool ready = 4 * m_MatchCount > static_cast<uint64_t>(k) && matchedLines >= 5 &&
                       m_Cost.setMatches(m_Matches.data(), m_MatchCount, 0.0f);
    // Even a usable search asks for new views when fewer than 30 lines matched; prepareFrame acts
    // on this at its next call.
    if (!ready || matchedLines < 30)
        m_NeedsRebuild = 1;
    return finish(ready);
}

void EdgeTracker::setLevelCalibration(int32_t level)
{
    m_LevelCalibration.assign(m_Calibration);
    const float scale = std::ldexp(1.0f, -level);
    const float width = m_Calibration.width * scale, height = m_Calibration.height * scale;
    m_LevelCalibration.width = width;
    m_LevelCalibration.height = height;
    if (width > 0.0f && height > 0.0f && m_Calibration.width > 0.0f && m_Calibration.height > 0.0f)
    {
        const float sx = width / m_Calibration.width, sy = height / m_Calibration.height;
        m_LevelCalibration.principalX *= sx;
        m_LevelCalibration.principalY *= sy;
        // Both axes shrink by the same power of two, so one factor serves both focal lengths: 640
        // x 480 with focal length 500 becomes 320 x 240 with 250 on level 1.
        const float f = width > height ? sx : sy;
        m_LevelCalibration.focalX *= f;
        m_LevelCalibration.focalY *= f;
        // Comes after the last field has changed, so that the derived values match the scaled
        // ones.
        m_LevelCalibration.updateDerived();
    }
}

void EdgeTracker::thresholds(int32_t level, float out[3]) const
{
    // Each verdict's own level and calibration.
    const float unit = m_Calibration.focalX > 0.0f ? std::ldexp(1.0f, level) / m_Calibration.focalX : 0.0f;
    // The unit is one pixel of this level in normalised coordinates. A focal length of 500 on
    // level 1 gives 0.004 and the limits 0.002, 0.004 and 0.012. Without a focal length all are 0,
    // and no mean distance lies below them.
    out[0] = 0.5f * unit;
    out[1] = unit;
    out[2] = 3.0f * unit;
}

int32_t EdgeTracker::checkPatch(const float X[3], const ImageBuffer& levelImage, const float pose[12])
{
    if (m_Reference == nullptr || !m_Reference->pyramid)
        return kNoPatch;
    float uv[2];
    if (!ProjectEdgePixel(m_LevelCalibration, pose, X, uv) || uv[0] < 5.0f || uv[1] < 5.0f ||
        uv[0] >= m_LevelCalibration.width || uv[1] >= m_LevelCalibration.height)
        return kNoPatch;
    float keyframePose[12], cameraToWorld[12];
    m_Reference->pose.matrix(keyframePose);
    m_Reference->pose.inverseMatrix(cameraToWorld);
    float k[2];
    if (!ProjectEdgePixel(m_Calibration, keyframePose, X, k))
        return kNoPatch;
    float W[4], scale = 0.0f;
    if (!PatchWarp::fromDepth(X, Vec2{k[0], k[1]}, pose, m_LevelCalibration, cameraToWorld, m_Calibration,
                              Vec2{m_LevelCalibration.width, m_LevelCalibration.height}, W, scale))
        return kNoPatch;
    const PyramidView pyramid(m_Reference->pyramid.get());
    float f = 1.0f;
    // f converts level-0 pixels of the keyframe into pixels of the chosen level, so both the
    // position and the warp are multiplied by it below.
    const int32_t keyLevel = PatchWarp::chooseLevel(pyramid, scale, f);
    if (keyLevel < 0)
        return kNoPatch;
    const ImageBuffer& source = pyramid.level(keyLevel);
    if (source.pixels() == nullptr)
        return kNoPatch;
    // Fixed point is 32-bit: a warp or pixel beyond its range is no patch.
    const float values[6] = {k[0] * f, k[1] * f, W[0] * f, W[1] * f, W[2] * f, W[3] * f};
    // With 16 fraction bits, 16384 becomes 2 to the power 30, which still fits a signed 32-bit
    // integer.
    for (float v : values)
        if (!std::isfinite(v) || std::fabs(v) > 16384.0f)
            return kNoPatch;
    const int64_t kx = FloatToFixed(16, values[0]), ky = FloatToFixed(16, values[1]);
    const int64_t w00 = FloatToFixed(16, values[2]), w01 = FloatToFixed(16, values[3]);
    const int64_t w10 = FloatToFixed(16, values[4]), w11 = FloatToFixed(16, values[5]);
    const auto at = [&](int32_t i, int32_t j, int64_t& x, int64_t& y) {
        // Row i and column j run from 0 to 7 with the point at (4, 4), so the patch reaches 4
        // samples back and 3 forward.
        x = kx + (j - 4) * w00 + (i - 4) * w01;
        y = ky + (j - 4) * w10 + (i - 4) * w11;
    };
    // The last column and row are excluded because the interpolation also reads the pixel to the
    // right and the one below.
    const int64_t maxX = static_cast<int64_t>(source.width() - 1) * 65536;
    const int64_t maxY = static_cast<int64_t>(source.height() - 1) * 65536;
    // The mapping is affine, so if the four corner samples lie inside, the other 60 do too and the
    // loop below needs no test.
    for (int32_t corner = 0; corner < 4; ++corner)
    {
        int64_t x = 0, y = 0;
        at((corner & 1) != 0 ? 7 : 0, (corner & 2) != 0 ? 7 : 0, x, y);
        if (x < 0 || y < 0 || x >= maxX || y >= maxY)
            return kNoPatch;
    }
    const uint8_t* P = source.pixels();
    const int64_t stride = source.stride();
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t j = 0; j < 8; ++j)
        {
            int64_t x = 0, y = 0;
            at(i, j, x, y);
            const uint8_t* p = P + (y >> 16) * stride + (x >> 16);
            // The top 8 fraction bits serve as the blend weight: x = 10.75 reads pixel 10 with fx
            // = 192, and between 100 and 200 that gives 100 + (100 * 192 >> 8) = 175.
            const int32_t fx = static_cast<int32_t>((x >> 8) & 0xFF), fy = static_cast<int32_t>((y >> 8) & 0xFF);
            const int32_t top = p[0] + (((p[1] - p[0]) * fx) >> 8);
            const int32_t bottom = p[stride] + (((p[stride + 1] - p[stride]) * fx) >> 8);
            m_Patch.pixels[8 * i + j] = static_cast<uint8_t>(top + (((bottom - top) * fy) >> 8));
        }
    m_Patch.flags = 0;
    float found[2];
    return MatchPatchNcc(m_SearchBuffer, m_Patch, levelImage,
                         Point2I{static_cast<int32_t>(uv[0]), static_cast<int32_t>(uv[1])}, 3, found, true, 0, 1500);
}

bool EdgeTracker::verify(const SLAMMapSnapshot& map, const ImagePyramid& frame, const float refinedPose[12],
                         EdgeLevelStatistics& statistics, int32_t level)
{
    // Must precede the loop, since checkPatch projects with the level's calibration.
    setLevelCalibration(level);
    float t[3];
    thresholds(level, t);
    statistics = EdgeLevelStatistics();
    const ImageBuffer* image = level >= 0 && level < frame.levelCount() ? &frame.level(level) : nullptr;
    double residualSum = 0.0;
    int64_t scoreSum = 0;
    for (uint64_t l = 0; l < m_Lines.size(); ++l)
    {
        ProjectedLine* view = m_Lines[l];
        if (view->flags[1] == 0)
            continue;
        ++statistics.processedLines;
        const MapLineSnapshot* held = FindEdgeLine(map, m_Handles[l]);
        // Stays infinite for a line without matches, which then fails the test below without
        // adding infinity to the residual sum.
        float mean = INFINITY;
        // Bounded by the current match count, so a range can never reach into stale entries.
        const uint64_t first = view->trackerWords[1], end = std::min(view->trackerWords[2], m_MatchCount);
        if (view->flags[0] != 0 && end > first)
        {
            double sum = 0.0;
            for (uint64_t i = first; i < end; ++i)
            {
                const EdgeMatch& match = m_Matches[i];
                float c[3];
                TransformPoint(refinedPose, match.point, c);
                const float u = c[0] / c[2], v = c[1] / c[2];
                float nearest = INFINITY;
                for (const EdgeCandidate& candidate : match.candidates)
                    nearest = std::min(nearest, std::hypot(candidate.x - u, candidate.y - v));
                // This is the full distance to the nearest candidate, whereas the cost measures
                // only the part across the edge.
                sum += nearest;
            }
            mean = static_cast<float>(sum / static_cast<double>(end - first));
            residualSum += mean;
        }
        if (view->flags[0] != 0 && mean < t[2])
        {
            ++statistics.goodLines;
            // With limits of 0.001, 0.002 and 0.006, a mean of 0.0005 is precise and 0.0015 fair,
            // while 0.004 counts as good only.
            if (mean < t[0])
                ++statistics.preciseLines;
            else if (mean < t[1])
                ++statistics.fairLines;
            CountEdgeVerdict(held, kEdgeTrackedCounter);
            // One match from the middle of the range stands for the whole line, so at most one
            // patch is compared for each line.
            const int32_t score =
                image != nullptr ? checkPatch(m_Matches[(first + end) / 2].point, *image, refinedPose) : kNoPatch;
            if (score > 80)
            {
                scoreSum += score;
                ++statistics.confirmedLines;
            }
        }
        else
        {
            ++statistics.badLines;
            CountEdgeVerdict(held, kEdgeFailedCounter);
        }
    }
    const uint64_t judged = statistics.goodLines + statistics.badLines;
    // Infinity when nothing was judged, so the verdict cannot pass on an empty result.
    const double meanResidual = judged > 0 ? residualSum / static_cast<double>(judged) : INFINITY;
    statistics.patchAverage =
        statistics.confirmedLines > 0 ? static_cast<int32_t>(scoreSum / static_cast<int64_t>(statistics.confirmedLines))
                                      : -100;
    return verdict(statistics, meanResidual, t[2]);
}

bool EdgeTracker::verdict(const EdgeLevelStatistics& s, double meanResidual, float t3)
{
    // With 12 good lines of 30 processed, 30 < 36 holds; 7 confirmed lines pass because 14 > 12,
    // whereas 6 need a patch average above 100. With none confirmed the average is -100 and both
    // alternatives fail.
    return s.goodLines >= 5 && s.processedLines < 3 * s.goodLines && meanResidual < t3 &&
           (s.patchAverage > 100 || 2 * s.confirmedLines > s.goodLines);
}

bool EdgeTracker::exportLines(const SLAMMapSnapshot& map, KitVector<MapLineExport>& output) const
{
    output.clear();
    map.lines.forEach([&](MapLineSnapshot* line) {
        if (line->valid == 0 || (line->state != 3 && line->state != 4))
            return;
        MapLineExport record;
        const float* a = line->geometry.start;
        const float* b = line->geometry.end;
        std::memcpy(record.start, a, sizeof(record.start));
        std::memcpy(record.end, b, sizeof(record.end));
        const float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // A line of zero length gets a zero direction instead of a division by zero.
        for (int32_t i = 0; i < 3; ++i)
            record.direction[i] = length > 0.0f ? d[i] / length : 0.0f;
        // Traces are matched by handle, so they attach to the right line even when the map given
        // here is another snapshot than the one searched.
        for (const EdgeSearchTrace& trace : m_Traces)
            if (trace.line == line->handle)
                record.traces.pushBack(trace);
        output.pushBack(record);
    });
    return true;
}
}
