/*
 * Turns the line segments of each new keyframe into 3D map lines. processKeyframe first offers the
 * stored lines to the keyframe, then pairs it with earlier ones: segments are matched along
 * epipolar lines, given a geometry from two views, compared by grey patch and stored only when
 * found again in further views. Lines in the grown state are then offered to the remaining
 * keyframes, and near copies are merged at the end if the settings ask for it. The later steps
 * read m_Camera, m_Search and m_Tolerance, so the calibration and the first updateObservations
 * must come before them.
 */
#include "Tracking/SLAMMapper/LineMapping/LineMapBuilder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "Tracking/SLAMMap/MapLineFitting.h"
#include "Tracking/SLAMMap/MapTables.h"
#include "Tracking/SLAMTracking/MapTracking/ProjectedLineSet.h"
#include "Tracking/SLAMMapper/Hooks/LineMappingSettings.h"
#include "Tracking/SLAMMapper/LineMapping/MotionScore.h"

namespace VRIX
{
namespace
{
// The guided search's settings: 3 pixels to either side, central
// differences of at least 5, about 100 positions along the line, a fitted
// normal within about 30 degrees of the expected one.
constexpr int32_t kSearchHalfWidth = 3;
constexpr int32_t kSearchMinGradient = 5;
constexpr int32_t kSearchSamples = 100;
constexpr float kSearchMinCosine = 0.86f;

// A line fitted from three sightings or more takes no further sighting lying
// farther from it than ten times their mean error (nor than a fifth of the
// tolerance, which noisy sightings always may). The association band is
// twice the tolerance wide, and where two edges run nearly collinear in one
// image the neighbour's segment falls inside it: offered with the line's
// own, it would tilt a line its other sightings hold to a tenth of a pixel.
constexpr uint64_t kSettledSightings = 3;
// For a tolerance of 2 pixels and a mean error of 0.1 pixel the bound is max(0.2 x 2, 10 x 0.1) =
// 1 pixel. With a mean error of 0.01 the floor takes over and the bound is 0.4 pixel.
constexpr double kSettledSpread = 10;
constexpr double kSettledFloor = 0.2;

// The pointer returned leads into the keyframe's own pyramid, so it may be used only while that
// pyramid lives. Null stands for a keyframe without usable pixels, and callers must test for it.
const ImageBuffer* FullImage(const Keyframe& keyframe)
{
    if (!keyframe.pyramid || keyframe.pyramid->levelCount() < 1)
        return nullptr;
    const ImageBuffer& level = keyframe.pyramid->level(0);
    return level.pixels() != nullptr && level.width() > 0 && level.height() > 0 ? &level : nullptr;
}

// Camera coordinates of a world point under [R | t].
void ToCamera(const float pose[12], const float x[3], double out[3])
{
    // The pose holds the rotation row by row in its first nine floats and the translation in the
    // last three. The sums are made in double.
    for (int r = 0; r < 3; ++r)
        out[r] = static_cast<double>(pose[3 * r]) * x[0] + static_cast<double>(pose[3 * r + 1]) * x[1] +
                 static_cast<double>(pose[3 * r + 2]) * x[2] + pose[9 + r];
}

// Normalised image coordinates; false behind the camera.
bool ProjectNormalised(const float pose[12], const float x[3], double out[2])
{
    double c[3];
    ToCamera(pose, x, c);
    // Written as a negated comparison so that a NaN depth is refused along with zero and negative
    // ones.
    if (!(c[2] > 0))
        return false;
    out[0] = c[0] / c[2];
    out[1] = c[1] / c[2];
    return true;
}

// Pixel coordinates through the lens; false behind the camera.
bool ProjectPixel(const CameraCalibration& camera, const float pose[12], const float x[3], double out[2])
{
    double n[2];
    if (!ProjectNormalised(pose, x, n))
        return false;
    // The lens model works on normalised coordinates, so distortion comes before the focal lengths
    // and the principal point are applied.
    const Vec2 d = camera.distort(Vec2{static_cast<float>(n[0]), static_cast<float>(n[1])});
    out[0] = static_cast<double>(camera.focalX) * d.x + camera.principalX;
    out[1] = static_cast<double>(camera.focalY) * d.y + camera.principalY;
    return std::isfinite(out[0]) && std::isfinite(out[1]);
}

// The mean distance of a record's endpoints from the line's projection
// under the pose; infinite when it cannot be projected.
double MeanEndpointDistance(const Line3D& line, const float pose[12], const LineSegment& record)
{
    double s[2], e[2];
    if (!ProjectNormalised(pose, line.start, s) || !ProjectNormalised(pose, line.end, e))
        return INFINITY;
    // The endpoints of a record are in normalised coordinates, hence so is the result, which
    // callers compare with m_Tolerance. A line seen end on projects to nearly a point and has no
    // usable normal; the infinite result then fails any finite tolerance.
    const double length = std::hypot(e[0] - s[0], e[1] - s[1]);
    if (!(length > 1e-9))
        return INFINITY;
    const double nx = (s[1] - e[1]) / length, ny = (e[0] - s[0]) / length;
    return (std::fabs(nx * (record.x0 - s[0]) + ny * (record.y0 - s[1])) +
            std::fabs(nx * (record.x1 - s[0]) + ny * (record.y1 - s[1]))) /
           2;
}

// The distance of a point from the infinite line through a and b.
double DistanceToLine(const float p[3], const float a[3], const float b[3])
{
    const double d[3] = {static_cast<double>(b[0]) - a[0], static_cast<double>(b[1]) - a[1],
                         static_cast<double>(b[2]) - a[2]};
    const double q[3] = {static_cast<double>(p[0]) - a[0], static_cast<double>(p[1]) - a[1],
                         static_cast<double>(p[2]) - a[2]};
    // The length of the cross product q x d over the length of d. For a = (0,0,0), b = (2,0,0) and
    // p = (1,3,0) the product is (0,0,-6), and 6 / 2 gives 3. Coinciding a and b define no line
    // and yield infinity, which sorts such a line last in mergeDuplicates.
    const double c[3] = {q[1] * d[2] - q[2] * d[1], q[2] * d[0] - q[0] * d[2], q[0] * d[1] - q[1] * d[0]};
    const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return l > 0 ? std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / l : INFINITY;
}

float MotionBetween(const Keyframe& a, const Keyframe& b, float depth)
{
    float pa[12], pb[12];
    a.pose.matrix(pa);
    b.pose.matrix(pb);
    return MotionScore(pa, pb, depth);
}

// The epipolar line in the second camera of the ray from the first camera's
// centre through the normalised point, with a unit normal (a, b, c: a x + b
// y + c = 0); false when it has none.
bool EpipolarLine(const Keyframe& from, const Keyframe& to, float x, float y, double line[3])
{
    const float* r = to.pose.rotation;
    const float* t = to.pose.translation;
    const float* c = from.pose.centre;
    const float* rt = from.pose.rotationTransposed;
    double e[3], v[3];
    // The point's viewing ray turned into world axes. Below, e is the first camera's centre and v
    // the ray's direction, both in the second camera's coordinates; their cross product is the
    // normal of the plane through both centres and the ray, which read as (a, b, c) is the line
    // sought.
    const double ray[3] = {rt[0] * x + rt[1] * y + rt[2], rt[3] * x + rt[4] * y + rt[5], rt[6] * x + rt[7] * y + rt[8]};
    for (int i = 0; i < 3; ++i)
    {
        e[i] = static_cast<double>(r[3 * i]) * c[0] + static_cast<double>(r[3 * i + 1]) * c[1] +
               static_cast<double>(r[3 * i + 2]) * c[2] + t[i];
        v[i] = r[3 * i] * ray[0] + r[3 * i + 1] * ray[1] + r[3 * i + 2] * ray[2];
    }
    line[0] = e[1] * v[2] - e[2] * v[1];
    line[1] = e[2] * v[0] - e[0] * v[2];
    line[2] = e[0] * v[1] - e[1] * v[0];
    // Scaling by the first two terms alone makes a x + b y + c a distance and lets matchSegment
    // read a dot product of normals as a cosine. The norm is zero when both cameras share a centre
    // or the ray runs along the line joining the centres.
    const double norm = std::hypot(line[0], line[1]);
    if (!(norm > 0) || !std::isfinite(norm))
        return false;
    for (int i = 0; i < 3; ++i)
        line[i] /= norm;
    return true;
}

// Where a record's image line meets another line; false when parallel.
bool Intersect(const LineSegment& record, const double line[3], double out[2])
{
    const double a[3] = {record.lineNormal[0], record.lineNormal[1], record.lineOffset};
    // Homogeneous intersection: the cross product of the two lines divided by its third term. x =
    // 2 as (1,0,-2) and y = 3 as (0,1,-3) give w = 1 and the point (2, 3). Only an exact zero is
    // refused here; matchSegment drops nearly parallel lines before it calls this.
    const double w = a[0] * line[1] - a[1] * line[0];
    if (w == 0)
        return false;
    out[0] = (a[1] * line[2] - a[2] * line[1]) / w;
    out[1] = (a[2] * line[0] - a[0] * line[2]) / w;
    return std::isfinite(out[0]) && std::isfinite(out[1]);
}

// The integer means of a profile's two halves.
void HalfMeans(const int32_t profile[LineMapBuilder::kProfileSize], int32_t& first, int32_t& second)
{
    constexpr int32_t half = LineMapBuilder::kProfileSize / 2;
    int32_t a = 0, b = 0;
    for (int32_t i = 0; i < half; ++i)
    {
        a += profile[i];
        b += profile[half + i];
    }
    first = a / half;
    second = b / half;
}

const float* MeanGradient(const LineSegment& record)
{
    // A record without a feature gets a zero vector instead of a null pointer. Its agreement
    // products then come out as 0, so it passes only a minimum agreement of 0 or less.
    static const float kNone[2] = {0, 0};
    return record.feature ? record.feature->third : kNone;
}

const float* PixelDirection(const LineSegment& record)
{
    static const float kNone[2] = {0, 0};
    return record.feature ? record.feature->direction : kNone;
}
}

// Only the pointer is kept: the configuration must outlive the builder, and a change to it takes
// effect at the next read.
LineMapBuilder::LineMapBuilder(const LineMappingConfig* config) : m_Config(config) {}

Keyframe* LineMapBuilder::choosePartner(Keyframe& keyframe, KeyframeTable& table)
{
    Keyframe* partner = nullptr;
    if (table.liveCount() == 2)
    {
        // The table's other keyframe (its first but for the new one).
        table.forEach([&](const SmartPtr<Keyframe>& each) {
            if (partner == nullptr && each.get() != &keyframe)
                partner = each.get();
        });
        return partner;
    }
    // The usual partner is the keyframe processed last, kept as a handle and looked up afresh, so
    // one that has left the table is noticed here.
    if (m_Partner.idValid())
        partner = table.find(m_Partner).get();
    if (partner != nullptr && partner != &keyframe)
        return partner;
    // No partner yet (a map met after three keyframes), or it left the map:
    // the keyframe that moved least from the new one.
    partner = nullptr;
    float least = INFINITY;
    const float depth = m_Selector.sceneDepth();
    table.forEach([&](const SmartPtr<Keyframe>& each) {
        if (each.get() == &keyframe)
            return;
        const float score = MotionBetween(*each, keyframe, depth);
        // The first keyframe is taken whatever its score, so a table with any other keyframe
        // yields a partner. On equal scores the earlier one stays.
        if (partner == nullptr || score < least)
        {
            partner = each.get();
            least = score;
        }
    });
    return partner;
}

int32_t LineMapBuilder::processKeyframe(const CameraCalibration& camera, Keyframe& keyframe, KeyframeTable& table)
{
    // Both copies of the calibration are set before any matching: checkPhotometric and the records
    // built in verifyCandidates use m_Camera, searchInView uses m_Search.
    m_Camera.assign(camera);
    m_Search.setCalibration(camera);
    // Stored lines get the first claim on the new segments. This call also sets m_Tolerance, which
    // candidate creation, verification and merging read later.
    updateObservations(camera, keyframe, 0);
    if (table.liveCount() <= 1)
        return 1;
    Keyframe* partner = choosePartner(keyframe, table);
    if (partner != nullptr && m_Lines != nullptr)
    {
        const float depth = m_Selector.sceneDepth();
        // The bound grows with the step between the two keyframes. If partner and keyframe score
        // 0.02, it is 0.06: another keyframe at 0.05 is matched as well when matchAllKeyframes is
        // set, one at 0.07 is passed over.
        const float bound = 3 * MotionBetween(*partner, keyframe, depth);
        // The keyframes to match against, taken first: what follows adds
        // nothing to the table.
        KitVector<SmartPtr<Keyframe>> others;
        table.forEach([&](const SmartPtr<Keyframe>& each) {
            if (each.get() != &keyframe && (m_Config->matchAllKeyframes != 0 || each.get() == partner))
                others.pushBack(each);
        });
        KitVector<VerificationView> views;
        for (const SmartPtr<Keyframe>& other : others)
        {
            if (!(MotionBetween(*other, keyframe, depth) <= bound))
                continue;
            gatherViews(keyframe, *other, table, views, bound);
            createLines(camera, *other, keyframe, views);
            // Neither keyframe of the pair is walked again. Mode 1 takes up only grown lines,
            // without refitting them.
            table.forEach([&](const SmartPtr<Keyframe>& each) {
                if (each.get() != other.get() && each.get() != &keyframe)
                    updateObservations(camera, *each, 1);
            });
            // Promotion waits until all the other keyframes have been walked. Done earlier, it
            // would end a line's mode 1 eligibility after the first of them; left out, the line
            // would be offered again in the next round.
            m_Lines->forEach([](const SmartPtr<MapLine>& line) {
                if (line->state == MapLine::kStateGrown)
                    line->state = MapLine::kStateConfirmed;
            });
        }
        if (m_Config->mergeDuplicates != 0)
            mergeDuplicates();
    }
    // The tracked frames collected up to this keyframe have served as views, so the next interval
    // starts with an empty set. This keyframe becomes the default partner of the next one.
    m_Selector.reset();
    m_Partner = keyframe.handle;
    return 1;
}

int32_t LineMapBuilder::updateObservations(const CameraCalibration& camera, Keyframe& keyframe, int32_t mode)
{
    float toWorld[12];
    keyframe.pose.inverseMatrix(toWorld);
    // The planes are built from the camera-to-world matrix, so the lines can be clipped in world
    // coordinates. The near and far distances are so wide apart that in practice the image borders
    // decide.
    ComputeFrustumPlanes(m_Frustum, camera, toWorld, 1e-5f, 1e7f);
    // Pixels become normalised units: 2 pixels at a focal length of 500 give 0.004. This stands
    // before the test for a line table, so the tolerance is set even without one.
    m_Tolerance = m_Config->pixelTolerance * camera.invFocalX;
    if (m_Lines == nullptr)
        return 1;
    // The lines first: an association changes no table, but a list keeps the
    // walk plain.
    KitVector<SmartPtr<MapLine>> lines;
    m_Lines->forEach([&](const SmartPtr<MapLine>& line) { lines.pushBack(line); });
    for (const SmartPtr<MapLine>& line : lines)
    {
        // The refit comes before the state is read, and in mode 0 it is applied to all lines,
        // including those not eligible for association.
        if (mode == 0)
            line->refit(m_Tolerance);
        const bool eligible = mode == 0 ? line->state > MapLine::kStateGrown : line->state == MapLine::kStateGrown;
        if (!eligible)
            continue;
        float start[3], end[3];
        if (ClipSegmentToPlanes(m_Frustum, line->geometry.start, line->geometry.end, start, end) == 0)
            continue;
        // Counts the times a part of the line lay in the frustum, whether or not a segment is then
        // found for it.
        ++line->visibleCount;
        associateSegments(camera, keyframe, start, end, *line);
    }
    return 1;
}

bool LineMapBuilder::associateSegments(const CameraCalibration&, Keyframe& keyframe, const float start[3],
                                       const float end[3], MapLine& line)
{
    float pose[12];
    keyframe.pose.matrix(pose);
    double q1[2], q2[2];
    if (!ProjectNormalised(pose, start, q1) || !ProjectNormalised(pose, end, q2))
        return false;
    const double d[2] = {q2[0] - q1[0], q2[1] - q1[1]};
    const double length = std::hypot(d[0], d[1]);
    if (!(length > 0) || !std::isfinite(length) || line.segments.empty() || line.segments[0] == nullptr)
        return false;
    // Unit normal and offset of the projected line, so that n . p + c is a signed distance. The
    // ends are the clipped ones, so the overlap test further down measures against the visible
    // part only.
    const double n[2] = {(q1[1] - q2[1]) / length, (q2[0] - q1[0]) / length};
    const double c = -(n[0] * q1[0] + n[1] * q1[1]);
    // Positions along the line are measured on the axis where it extends farther. As the length is
    // above 0, that component is not zero and the divisions by d[k] hold.
    const int k = std::fabs(d[0]) > std::fabs(d[1]) ? 0 : 1;
    const float* lineGradient = MeanGradient(*line.segments[0]);
    const double limit = static_cast<double>(m_Config->associationFactor) * m_Tolerance;
    // A line with fewer than three live sightings has no settled error yet; infinity leaves the
    // association band as its only distance limit.
    const double settled = line.observations.liveCount() >= kSettledSightings
                               ? std::max(kSettledFloor * m_Tolerance, kSettledSpread * line.meanError)
                               : INFINITY;
    KitVector<LineSegment*> candidates;
    for (LineSegment* record : keyframe.lineSegments)
    {
        if (record == nullptr || record->status == LineSegment::kStatusInUse)
            continue;
        const double e = (std::fabs(n[0] * record->x0 + n[1] * record->y0 + c) +
                          std::fabs(n[0] * record->x1 + n[1] * record->y1 + c)) /
                         2;
        if (!(e < limit) || !(e <= settled))
            continue;
        const float* direction = PixelDirection(*record);
        const float* gradient = MeanGradient(*record);
        // The product of two agreements, direction and gradient. With unit vectors 10 degrees
        // apart in both it is about 0.97. Reversing one of them gives -0.97 and is refused by any
        // positive minimum; reversing both gives 0.97 again, so an edge stored end for end with
        // its gradient turned too still matches.
        const double agreement = (d[0] / length * direction[0] + d[1] / length * direction[1]) *
                                 (lineGradient[0] * gradient[0] + lineGradient[1] * gradient[1]);
        if (!(agreement >= m_Config->minAgreement))
            continue;
        const double p0[2] = {record->x0, record->y0}, p1[2] = {record->x1, record->y1};
        const double t0 = (p0[k] - q1[k]) / d[k], t1 = (p1[k] - q1[k]) / d[k];
        // t is 0 at the line's start and 1 at its end. A segment lying wholly in or before the
        // first fifth, or in or beyond the last, touches the line too little: -0.3 to 0.15 is
        // dropped, -0.3 to 0.5 is kept.
        if ((t0 < 0.2 && t1 < 0.2) || (t0 > 0.8 && t1 > 0.8))
            continue;
        candidates.pushBack(record);
    }
    bool added = false;
    // Additions start only after all records have been tested, so each was judged against the line
    // as it stood on entry. Success is read from the growth of the live count.
    for (LineSegment* record : candidates)
    {
        const uint64_t before = line.observations.liveCount();
        line.addObservation(&keyframe, record, m_Tolerance);
        added = line.observations.liveCount() > before || added;
    }
    return added;
}

void LineMapBuilder::gatherViews(Keyframe& keyframe, Keyframe& other, KeyframeTable& table,
                                 KitVector<VerificationView>& views, float bound)
{
    views.clear();
    const float depth = m_Selector.sceneDepth();
    struct Ranked
    {
        float sum;
        Keyframe* keyframe;
    };
    std::vector<Ranked> ranked;
    table.forEach([&](const SmartPtr<Keyframe>& each) {
        if (each.get() == &keyframe || each.get() == &other)
            return;
        ranked.push_back(
            Ranked{MotionBetween(*each, other, depth) + MotionBetween(*each, keyframe, depth), each.get()});
    });
    // The order puts the keyframes nearest to the pair first and lets the loop below stop at the
    // first sum over the limit. With a bound of 0.06 that limit is 0.12 for the two motions
    // together.
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.sum < b.sum; });
    for (const Ranked& entry : ranked)
    {
        if (!(entry.sum <= 2 * bound) || views.size() >= static_cast<uint64_t>(kMaxViews))
            break;
        VerificationView view;
        if (view.setKeyframe(*entry.keyframe))
            views.pushBack(view);
    }
    if (views.size() >= static_cast<uint64_t>(kMaxViews))
        return;
    float poseK[12], poseF[12];
    keyframe.pose.matrix(poseK);
    other.pose.matrix(poseF);
    // Tracked frames fill only the places the keyframes left, in stored order. frames() hands out
    // a copy made under the selector's lock, so the tracking thread can go on offering frames;
    // each copied view holds its own reference to the pixels.
    for (const VerificationView& frame : m_Selector.frames())
    {
        if (views.size() >= static_cast<uint64_t>(kMaxViews))
            break;
        if (MotionScore(frame.pose, poseF, depth) + MotionScore(frame.pose, poseK, depth) <= 2 * bound)
            views.pushBack(frame);
    }
}

int32_t LineMapBuilder::createLines(const CameraCalibration&, Keyframe& partner, Keyframe& keyframe,
                                    const KitVector<VerificationView>& views)
{
    KitVector<SmartPtr<MapLine>> candidates;
    // A candidate needs at least one further view to be confirmed in, so with none the candidates
    // are dropped and nothing is stored.
    if (createCandidates(partner, keyframe, candidates) == 0 || views.empty())
        return 0;
    verifyCandidates(candidates, views);
    // Segments are marked after verification has ended. Until then one segment may belong to
    // several candidates, and each of them gets its chance.
    m_Lines->forEach([](const SmartPtr<MapLine>& line) { line->markSegmentsUsed(); });
    return 1;
}

uint64_t LineMapBuilder::createCandidates(Keyframe& partner, Keyframe& keyframe, KitVector<SmartPtr<MapLine>>& out)
{
    out.clear();
    if (m_Lines == nullptr)
        return 0;
    KitVector<uint64_t> matches;
    for (LineSegment* record : partner.lineSegments)
    {
        if (record == nullptr || record->status == LineSegment::kStatusInUse)
            continue;
        matchSegment(partner, *record, keyframe, matches);
        for (uint64_t index : matches)
        {
            SmartPtr<MapLine> line = m_Lines->createLine(0, 0);
            // When the table yields no line the candidates made so far are still returned, so the
            // caller goes on with those.
            if (!line)
                return out.size();
            // The partner's sighting is added before the keyframe's. The geometry must exist
            // before the photometric check, which projects it; of that check's results only 0
            // rejects the candidate.
            line->addObservation(&partner, record, m_Tolerance);
            line->addObservation(&keyframe, keyframe.lineSegments[index], m_Tolerance);
            if (line->initialiseFromTwoViews(m_Config->maxPlaneCosine) &&
                checkPhotometric(*line, kPhotometricThreshold) != 0)
            {
                line->state = MapLine::kStateInitialised;
                out.pushBack(line);
            }
        }
    }
    return out.size();
}

void LineMapBuilder::matchSegment(Keyframe& partner, const LineSegment& record, Keyframe& keyframe,
                                  KitVector<uint64_t>& out)
{
    out.clear();
    if (&partner == &keyframe || !record.feature)
        return;
    // The counterpart of each end of the record lies somewhere on that end's epipolar line in the
    // keyframe. Cutting another segment's image line with both gives the stretch the record should
    // cover there.
    double epipolar[2][3];
    if (!EpipolarLine(partner, keyframe, record.x0, record.y0, epipolar[0]) ||
        !EpipolarLine(partner, keyframe, record.x1, record.y1, epipolar[1]))
        return;
    const ImageBuffer* partnerImage = FullImage(partner);
    const ImageBuffer* keyframeImage = FullImage(keyframe);
    if (partnerImage == nullptr || keyframeImage == nullptr)
        return;
    int32_t profile[kProfileSize];
    // The partner's profile does not depend on the other segment, so it is sampled once before the
    // loop.
    sampleProfile(*record.feature, *partnerImage, profile);
    int32_t a1 = 0, a2 = 0;
    HalfMeans(profile, a1, a2);
    const float* direction = record.feature->direction;
    const float* gradient = record.feature->third;
    for (uint64_t i = 0; i < keyframe.lineSegments.size(); ++i)
    {
        const LineSegment* other = keyframe.lineSegments[i];
        if (other == nullptr || other->status == LineSegment::kStatusExcluded ||
            other->status == LineSegment::kStatusInUse || !other->feature)
            continue;
        // A segment running almost along an epipolar line cuts it at a badly determined point, so
        // being near parallel to either line is enough to skip it.
        bool parallel = false;
        for (const double* line : epipolar)
            parallel = std::fabs(other->lineNormal[0] * line[0] + other->lineNormal[1] * line[1]) > kParallelCosine ||
                       parallel;
        if (parallel)
            continue;
        double x0[2], x1[2];
        if (!Intersect(*other, epipolar[0], x0) || !Intersect(*other, epipolar[1], x1))
            continue;
        // Both cuts at one point would give a zero length, and the divisions below would fail.
        if (x0[0] == x1[0] && x0[1] == x1[1])
            continue;
        const double v[2] = {x1[0] - x0[0], x1[1] - x0[1]};
        const double length = std::hypot(v[0], v[1]);
        const float* otherGradient = other->feature->third;
        const double agreement = (v[0] / length * direction[0] + v[1] / length * direction[1]) *
                                 (gradient[0] * otherGradient[0] + gradient[1] * otherGradient[1]);
        if (!(agreement >= m_Config->minAgreement))
            continue;
        const int k = std::fabs(v[0]) > std::fabs(v[1]) ? 0 : 1;
        const double p0[2] = {other->x0, other->y0}, p1[2] = {other->x1, other->y1};
        const double t0 = (p0[k] - x0[k]) / v[k], t1 = (p1[k] - x0[k]) / v[k];
        const double span = std::fabs(t1 - t0);
        // The other segment, measured on the predicted stretch, must overlap it beyond an outer
        // fifth and have between half and one and a half times its length. Covering 0.1 to 0.9
        // gives a span of 0.8 and passes; 0.1 to 0.5 gives 0.4 and fails.
        if (std::min(t0, t1) > 0.8 || std::max(t0, t1) < 0.2 || !(span >= 0.5 && span <= 1.5))
            continue;
        int32_t otherProfile[kProfileSize];
        sampleProfile(*other->feature, *keyframeImage, otherProfile);
        int32_t b1 = 0, b2 = 0;
        HalfMeans(otherProfile, b1, b2);
        // The squares compare the half means without a sign: each may differ by at most 10 grey
        // levels. 120 against 129 gives 81 and passes, 120 against 131 gives 121 and fails.
        // Several segments can pass, and each becomes a candidate of its own.
        if ((a1 - b1) * (a1 - b1) <= 100 && (a2 - b2) * (a2 - b2) <= 100)
            out.pushBack(i);
    }
}

void LineMapBuilder::sampleProfile(const LineSegmentFeature& segment, const ImageBuffer& image,
                                   int32_t out[kProfileSize])
{
    const float gx = segment.third[0], gy = segment.third[1];
    const float ux = segment.direction[0], uy = segment.direction[1];
    // Both vectors are scaled so that their larger component becomes 1 in size, which makes one
    // step one pixel on that axis. A gradient of (0.6, -0.8) turns into (0.75, -1). A zero vector
    // stays zero instead of being divided by zero.
    const float gm = std::max(std::fabs(gx), std::fabs(gy));
    const float um = std::max(std::fabs(ux), std::fabs(uy));
    const float g[2] = {gm > 0 ? gx / gm : 0.0f, gm > 0 ? gy / gm : 0.0f};
    const float u[2] = {um > 0 ? ux / um : 0.0f, um > 0 ? uy / um : 0.0f};
    // The along-step covers the segment on u's dominant axis in 8 steps.
    const int axis = std::fabs(ux) >= std::fabs(uy) ? 0 : 1;
    // Only the size of the extent is used below, because u already carries the sign. With 8
    // columns, a direction of (0.8, 0.6) and an extent of 40 pixels, a step is (5, 3.75); the last
    // column then lies 35 pixels along, short of the end.
    const auto delta = static_cast<float>(static_cast<int32_t>(segment.end[axis]) -
                                          static_cast<int32_t>(segment.start[axis]));
    const float step[2] = {u[0] * std::fabs(delta) / kProfileColumns, u[1] * std::fabs(delta) / kProfileColumns};
    int32_t written = 0;
    // Eleven rows run across the segment, from four steps along the gradient to six against it.
    // The output is filled row by row, so HalfMeans compares the rows on the gradient's side with
    // those opposite. The output must have room for eleven times kProfileColumns values.
    for (int32_t r = 4; r >= -6; --r)
    {
        const float sx = segment.start[0] + static_cast<float>(r) * g[0];
        const float sy = segment.start[1] + static_cast<float>(r) * g[1];
        for (int32_t s = 0; s < kProfileColumns; ++s)
        {
            const float x = sx + static_cast<float>(s) * step[0], y = sy + static_cast<float>(s) * step[1];
            int32_t value = 0;
            // The bounds are tested on the floats, before the conversion: truncation would
            // otherwise turn -0.5 into column 0. A place outside the image counts as 0.
            if (x >= 0 && y >= 0 && x < static_cast<float>(image.width()) && y < static_cast<float>(image.height()))
                value = image.row(static_cast<int32_t>(y))[static_cast<int32_t>(x)];
            out[written++] = value;
        }
    }
}

int32_t LineMapBuilder::checkPhotometric(MapLine& line, float threshold)
{
    const uint64_t count = line.keyframes.size();
    if (count == 0 || line.segments.size() < count || line.segments[0] == nullptr)
        return 1;
    const Keyframe& first = *line.keyframes[0];
    float firstPose[12];
    first.pose.matrix(firstPose);
    const float* a3 = line.geometry.start;
    const float* b3 = line.geometry.end;
    double a[2], b[2];
    if (!ProjectPixel(m_Camera, firstPose, a3, a) || !ProjectPixel(m_Camera, firstPose, b3, b))
        return 0;
    const double pixelLength = std::hypot(a[0] - b[0], a[1] - b[1]);
    const double worldLength =
        std::sqrt((static_cast<double>(a3[0]) - b3[0]) * (static_cast<double>(a3[0]) - b3[0]) +
                  (static_cast<double>(a3[1]) - b3[1]) * (static_cast<double>(a3[1]) - b3[1]) +
                  (static_cast<double>(a3[2]) - b3[2]) * (static_cast<double>(a3[2]) - b3[2]));
    if (!(pixelLength > 0))
        return 0;
    const double s = worldLength / pixelLength;
    const float* g = MeanGradient(*line.segments[0]);
    const double across[3] = {g[0], g[1], 1.0};
    const double norm = std::sqrt(across[0] * across[0] + across[1] * across[1] + 1.0);
    const float* rt = first.pose.rotationTransposed;
    double c[3];
    // The across direction is turned into world axes and scaled. A rotation keeps lengths, so c
    // has length s, and the columns of the grid are one such pixel size apart.
    for (int r = 0; r < 3; ++r)
        c[r] = s * (rt[3 * r] * across[0] + rt[3 * r + 1] * across[1] + rt[3 * r + 2] * across[2]) / norm;
    float grid[25][3];
    int32_t p = 0;
    // Five places along the line by five across it. i / 5 stops at four fifths, so the end point
    // is not sampled.
    for (int32_t i = 0; i < 5; ++i)
        for (int32_t j = -2; j <= 2; ++j, ++p)
            for (int r = 0; r < 3; ++r)
                grid[p][r] = static_cast<float>(a3[r] + i / 5.0 * (static_cast<double>(b3[r]) - a3[r]) + j * c[r]);
    std::vector<std::array<int32_t, 25>> centred(count);
    std::vector<double> inverseNorms(count);
    for (uint64_t o = 0; o < count; ++o)
    {
        const Keyframe& keyframe = *line.keyframes[o];
        const ImageBuffer* image = FullImage(keyframe);
        float pose[12];
        keyframe.pose.matrix(pose);
        int32_t values[25];
        int32_t sum = 0;
        for (int32_t q = 0; q < 25; ++q)
        {
            double pixel[2];
            // A keyframe without an image keeps this value at all 25 places; the patch is then
            // flat and ends as kTextureless below. The limit of 1e9 keeps the conversion to an
            // integer within range.
            int32_t value = 127;
            // Truncated after adding 0.5; outside the image reads as 127.
            if (image != nullptr && ProjectPixel(m_Camera, pose, grid[q], pixel) && std::fabs(pixel[0]) < 1e9 &&
                std::fabs(pixel[1]) < 1e9)
            {
                const auto x = static_cast<int64_t>(pixel[0] + 0.5), y = static_cast<int64_t>(pixel[1] + 0.5);
                if (x >= 0 && y >= 0 && x < image->width() && y < image->height())
                    value = image->row(static_cast<int32_t>(y))[x];
            }
            values[q] = value;
            sum += value;
        }
        // The mean is subtracted and the inverse norm stored, so the products further down are
        // normalised correlations: a uniform change of brightness or contrast between two views
        // hardly alters them.
        const int32_t mean = sum / 25;
        int64_t squares = 0;
        for (int32_t q = 0; q < 25; ++q)
        {
            centred[o][static_cast<size_t>(q)] = values[q] - mean;
            squares += static_cast<int64_t>(values[q] - mean) * (values[q] - mean);
        }
        // A flat patch has no norm to divide by. The first one met ends the check, before any pair
        // has been compared.
        if (squares == 0)
            return kTextureless;
        inverseNorms[o] = 1.0 / std::sqrt(static_cast<double>(squares));
    }
    if (count < 2)
        return 1;
    // Each later patch is compared with the first sighting's, not with one another, and a single
    // correlation under the threshold rejects the line.
    for (uint64_t o = 1; o < count; ++o)
    {
        double dot = 0;
        for (size_t q = 0; q < 25; ++q)
            dot += static_cast<double>(centred[0][q]) * centred[o][q];
        if (dot * inverseNorms[0] * inverseNorms[o] < threshold)
            return 0;
    }
    return 1;
}

bool LineMapBuilder::searchInView(const MapLine& line, const VerificationView& view, LineSegment2D& found) const
{
    if (!view.hasImage() || line.segments.empty() || line.segments[0] == nullptr)
        return false;
    // The search projects without a depth test: a line behind the view is
    // not in it.
    double c[3];
    ToCamera(view.pose, line.geometry.start, c);
    if (!(c[2] > 0))
        return false;
    ToCamera(view.pose, line.geometry.end, c);
    if (!(c[2] > 0))
        return false;
    ControllerMapLine searched;
    for (int i = 0; i < 3; ++i)
    {
        searched.start[i] = line.geometry.start[i];
        searched.end[i] = line.geometry.end[i];
    }
    // The search takes the expected edge normal from an observation, so a temporary one is made
    // from the line's first segment. The map line itself is not touched.
    SmartPtr<LineSegment2D> expected(new LineSegment2D());
    const float* g = MeanGradient(*line.segments[0]);
    expected->normalX = g[0];
    expected->normalY = g[1];
    searched.observations.pushBack(expected);
    const ImageBuffer image = view.image();
    return m_Search.searchEdge(searched, view.pose, image, kSearchHalfWidth, kSearchMinGradient, kSearchSamples,
                               found, kSearchMinCosine, nullptr);
}

uint64_t LineMapBuilder::verifyCandidates(KitVector<SmartPtr<MapLine>>& candidates,
                                          const KitVector<VerificationView>& views)
{
    uint64_t inserted = 0;
    const bool refine = m_Config->refineWithViews != 0;
    for (SmartPtr<MapLine>& slot : candidates)
    {
        SmartPtr<MapLine> line = slot;
        // The list gives up its reference, so a rejected candidate is released at the end of its
        // own pass unless something else holds it.
        slot = SmartPtr<MapLine>();
        if (!line)
            continue;
        // The segments found in the views, as records in each view's pose.
        std::vector<std::unique_ptr<LineSegment>> records;
        std::vector<const VerificationView*> recordViews;
        bool everywhere = !views.empty();
        for (const VerificationView& view : views)
        {
            LineSegment2D found;
            // One view without the line is enough to reject it. Even without refinement the search
            // must succeed in each view; only the records are left out.
            if (!searchInView(*line, view, found))
            {
                everywhere = false;
                break;
            }
            if (!refine)
                continue;
            const float start[2] = {found.x0, found.y0}, end[2] = {found.x1, found.y1};
            const float normal[2] = {found.normalX, found.normalY};
            SmartPtr<LineSegmentFeature> feature(new LineSegmentFeature(start, end, normal));
            auto record = std::make_unique<LineSegment>();
            KeyframePose pose;
            pose.setFromMatrix(view.pose);
            // A record that cannot be built adds nothing to the fit, but the view still counts as
            // one where the line was found. The empty keyframe handle marks a record that belongs
            // to no keyframe.
            if (record->make(feature.get(), m_Camera) && record->setCameraPose(pose, KeyframeHandle()))
            {
                records.push_back(std::move(record));
                recordViews.push_back(&view);
            }
        }
        if (!everywhere)
            continue;
        if (refine && !records.empty())
        {
            // The fit takes the line's own segments together with the records found. Planes and
            // segments are pushed in step, so equal indices belong together. The lists hold bare
            // pointers, which the records declared above outlive.
            KitVector<const LinePlane*> planes;
            KitVector<LineSegment*> segments;
            for (LineSegment* segment : line->segments)
            {
                planes.pushBack(&segment->plane);
                segments.pushBack(segment);
            }
            for (const std::unique_ptr<LineSegment>& record : records)
            {
                planes.pushBack(&record->plane);
                segments.pushBack(record.get());
            }
            // The fit works on a copy, so a failed one leaves the line's geometry alone.
            Line3D fitted = line->geometry;
            if (fitLineToPlanes(planes, segments, fitted) != kFitCommitted)
                continue;
            line->geometry = fitted;
            double total = 0;
            for (uint64_t i = 0; i < line->segments.size(); ++i)
            {
                float pose[12];
                line->keyframes[i]->pose.matrix(pose);
                total += MeanEndpointDistance(line->geometry, pose, *line->segments[i]);
            }
            for (size_t i = 0; i < records.size(); ++i)
                total += MeanEndpointDistance(line->geometry, recordViews[i]->pose, *records[i]);
            const uint64_t count = line->segments.size() + records.size();
            // The mean over all sightings may not exceed the tolerance: two segments and three
            // records at 0.004 allow a total of 0.02. A sighting that could not be projected makes
            // the total infinite, and the negated test refuses that as well as NaN.
            if (!(total <= static_cast<double>(count) * m_Tolerance))
                continue;
            line->meanError = static_cast<float>(total / static_cast<double>(count));
        }
        line->state = MapLine::kStateConfirmed;
        line->valid = 1;
        if (m_Lines->addLine(line))
            ++inserted;
    }
    return inserted;
}

void LineMapBuilder::mergeDuplicates()
{
    if (m_Lines == nullptr || m_Lines->slotCount() <= 1)
        return;
    // The list keeps absorbed lines alive after their removal from the table, so the references
    // taken in the loops stay valid.
    KitVector<SmartPtr<MapLine>> ordered;
    m_Lines->forEach([&](const SmartPtr<MapLine>& line) { ordered.pushBack(line); });
    // A line merged earlier in the walk is still in the list. Comparing the object behind the
    // handle as well as the state also refuses a line whose handle no longer leads to it.
    auto inTable = [&](const SmartPtr<MapLine>& line) {
        return line && line->state != MapLine::kStateMerged && m_Lines->findLine(line->handle).get() == line.get();
    };
    for (uint64_t i = 0; i < ordered.size(); ++i)
    {
        MapLine& first = *ordered[i];
        if (!inTable(ordered[i]) || first.segments.empty() || first.segments[0] == nullptr || first.keyframes.empty())
            continue;
        struct Ranked
        {
            double distance;
            MapLine* line;
        };
        std::vector<Ranked> ranked;
        // Only later lines are ranked, so a pair is met once and the earlier line is the one that
        // absorbs.
        for (uint64_t j = i + 1; j < ordered.size(); ++j)
            if (inTable(ordered[j]))
                ranked.push_back(Ranked{DistanceToLine(first.geometry.start, ordered[j]->geometry.start,
                                                       ordered[j]->geometry.end) +
                                            DistanceToLine(first.geometry.end, ordered[j]->geometry.start,
                                                           ordered[j]->geometry.end),
                                        ordered[j].get()});
        std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.distance < b.distance; });
        float pose[12];
        first.keyframes[0]->pose.matrix(pose);
        const LineSegment& seen = *first.segments[0];
        // At most the two nearest lines are tried. Failing with the first does not end the search,
        // and both may be absorbed.
        for (size_t r = 0; r < ranked.size() && r < 2; ++r)
        {
            MapLine& second = *ranked[r].line;
            double s[2], e[2];
            if (!ProjectNormalised(pose, second.geometry.start, s) || !ProjectNormalised(pose, second.geometry.end, e))
                continue;
            const double dx = e[0] - s[0], dy = e[1] - s[1];
            const double length = std::hypot(dx, dy);
            if (!(length > 0))
                continue;
            const double nx = -dy / length, ny = dx / length;
            // The other line is projected into the view of this line's first sighting and measured
            // against the segment seen there. Two lines close in space are thus still kept apart
            // when that image tells them apart by the tolerance or more.
            const double error = (std::fabs(nx * (seen.x0 - s[0]) + ny * (seen.y0 - s[1])) +
                                  std::fabs(nx * (seen.x1 - s[0]) + ny * (seen.y1 - s[1]))) /
                                 2;
            if (!(error < m_Tolerance))
                continue;
            const bool alongX = std::fabs(dx) > std::fabs(dy);
            const double t0 = alongX ? (seen.x0 - s[0]) / dx : (seen.y0 - s[1]) / dy;
            const double t1 = alongX ? (seen.x1 - s[0]) / dx : (seen.y1 - s[1]) / dy;
            // Nearness to the infinite line is not enough, the segment must also reach the other
            // line's extent. -0.4 to -0.1 lies wholly before its start and is refused, -0.1 to 0.3
            // overlaps it.
            if ((t0 < 0 && t1 < 0) || (t0 > 1 && t1 > 1))
                continue;
            // The observations are taken over before the line leaves the table, and it leaves only
            // when that succeeded.
            if (first.absorbObservations(second, m_Tolerance))
                m_Lines->removeLine(second.handle);
        }
    }
}
}
