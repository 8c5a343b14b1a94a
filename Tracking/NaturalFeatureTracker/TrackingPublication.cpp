/*
 * Turns the tracking state of the current image, object and multi targets into named attributes in
 * the graph's store, mainly a raw and a smoothed pose per target. PublishTargetSet drives it
 * through a short-lived Publisher, which fills an attribute from the pool, adds quality figures
 * and then publishes it. Those figures come from mask counts and from the target's outline, which
 * is clipped in space, projected, clipped to the image and measured. Targets made of parts place
 * each part under the whole's pose and add the parts up before forming ratios. Nothing is kept
 * here between calls; what has been reported lives in the caller's context.
 */
#include "Tracking/NaturalFeatureTracker/TrackingPublication.h"

#include <algorithm>
#include <cmath>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Geometry/TargetOutline.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/ImageTargets/TrackerSupport/TrackerContainers.h"
#include "Tracking/NaturalFeatureTracker/PyramidSearch.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "Tracking/Services/UsageEvents.h"

namespace VRIX::NaturalFeatures
{
namespace
{
const char kSource[] = "DuridazAZO5";
const char kGyroscopePrior[] = "MotionModelGyroscopePrediction";

// Sums twice the signed area over the edges, the modulo closing the polygon, and drops the sign so
// that winding does not matter. A 4 x 3 rectangle sums to 24 and returns 12; an empty polygon
// returns 0. Doubles limit the rounding loss when large coordinate products cancel.
float Shoelace(const KitVector<Vec2>& polygon)
{
    double sum = 0.0;
    for (uint64_t i = 0; i < polygon.size(); ++i)
    {
        const Vec2& a = polygon[i];
        const Vec2& b = polygon[(i + 1) % polygon.size()];
        sum += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    return static_cast<float>(std::fabs(sum) / 2.0);
}

// One Sutherland-Hodgman pass keeping inside(v); crossings interpolated.
template<class Inside, class Cross>
void ClipPass(const KitVector<Vec2>& in, KitVector<Vec2>& out, Inside inside, Cross cross)
{
    out.reserve(0);
    if (in.empty())
        return;
    // Starting from the last vertex makes the closing edge part of the pass.
    Vec2 previous = in[in.size() - 1];
    for (const Vec2& current : in)
    {
        // The crossing goes out before the current vertex, which keeps the outline in order. An
        // edge coming in adds the crossing and the vertex, an edge going out only the crossing.
        // Because cross is called only when the two ends differ, its division has a non-zero
        // denominator.
        const bool now = inside(current), before = inside(previous);
        if (now != before)
            out.pushBack(cross(previous, current));
        if (now)
            out.pushBack(current);
        previous = current;
    }
}

// Rotation re-orthonormalised after composing with a part offset.
void PartPose(const float pose[12], const float offset[12], Pose34& out)
{
    // Both poses hold a row-major rotation in elements 0 to 8 and the translation in 9 to 11. The
    // offset's translation is turned by the pose's rotation before the pose's own is added:
    // without rotation, pose translation (0,0,5) and offset (1,0,0) give (1,0,5). The output is
    // written while pose is still being read, so the two must not share memory.
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out.m[3 * r + c] = pose[3 * r] * offset[c] + pose[3 * r + 1] * offset[3 + c] + pose[3 * r + 2] * offset[6 + c];
        out.m[9 + r] =
            pose[3 * r] * offset[9] + pose[3 * r + 1] * offset[10] + pose[3 * r + 2] * offset[11] + pose[9 + r];
    }
    OrthonormalizeRotation(out.m);
}

void PartPose(const float pose[12], const float rotation[9], const float translation[3], Pose34& out)
{
    float offset[12];
    std::copy(rotation, rotation + 9, offset);
    std::copy(translation, translation + 3, offset + 9);
    PartPose(pose, offset, out);
}

bool Contains(const ReportedTargets& reported, const KitString& id)
{
    for (uint64_t i = 0; i < reported.size(); ++i)
        if (reported[i].id == id)
            return true;
    return false;
}

// The bits every raw and smoothed pose of a state shares.
uint32_t StateBits(const TargetTrackingState& state)
{
    uint32_t bits = 0;
    if (state.error < 2.0f)
        bits |= kPoseSmallError;
    if ((state.flags & 1u) != 0)
        bits |= kPoseRefound;
    if ((state.flags & 2u) != 0)
        bits |= kPosePredicted;
    // Exactly one of the two prior bits is set, whatever the source name is.
    bits |= state.sourceName == kGyroscopePrior ? kPoseGyroscopePrior : kPoseOtherPrior;
    return bits;
}

// Totals over the parts of an object or multi target. Ratios are formed from the totals, so large
// parts weigh more: 30 of 100 and 10 of 300 pixels give 40 / 400 = 0.1, not the mean of the two
// ratios. The area share is handed on as a plain sum.
struct Sums
{
    float share = 0, mask = 0, region = 0, projected = 0, visible = 0;
    void results(float quality[3], bool projectedPositive) const
    {
        quality[0] = share;
        // A denominator that is too small yields zero instead of a division by zero, which also
        // covers a target whose parts all dropped out.
        quality[1] = region >= 1.0f ? mask / region : 0.0f;
        quality[2] = (projectedPositive ? projected > 0.0f : projected != 0.0f) ? visible / projected : 0.0f;
    }
};

// Keeps a reference to the context, which therefore has to outlive the publisher. Both the event
// recorder and the reported list may be null, in which case event and markTracked do nothing.
class Publisher
{
public:
    explicit Publisher(PublicationContext& context) : m_Context(context) {}

    // Fills a pooled attribute without publishing it, so the caller can still add qualities first.
    // The result is null when the pool supplies none, and callers must test for that. The data
    // time is the frame's, while the creation time is taken now.
    SmartPtr<AttributePose> pose(const KitString& name, uint32_t flags, const float value[12], const KitByteArray& key)
    {
        SmartPtr<AttributePose> pose(m_Context.graph->attributePool().acquire<AttributePose>());
        if (pose == nullptr)
            return pose;
        pose->setName(name.c_str());
        pose->setSource(kSource);
        pose->setFlags(flags);
        pose->setPose(value);
        pose->setPayload(key);
        pose->setDataTime(m_Context.frameTime);
        pose->setCreationTime(KitTimestamp::now());
        return pose;
    }
    static void qualities(AttributePose& pose, const float quality[3])
    {
        pose.setAuxiliary1(quality[0]);
        pose.setAuxiliary2(quality[1]);
        pose.setAuxiliary3(quality[2]);
    }
    void publish(BaseAttribute* attribute) { m_Context.graph->store().publish(attribute); }
    void event(const KitString& id, int32_t kind)
    {
        if (m_Context.events != nullptr)
            m_Context.events->recordTrackableEvent(id, kind, m_Context.frameTime);
    }
    void markTracked(const KitString& id)
    {
        if (m_Context.reported != nullptr)
            m_Context.reported->assign(id, true);
    }

    void imageTarget(TrackerImageTarget& target);
    void objectTarget(TrackerObjectTarget& target);
    void multiTarget(TrackerMultiTarget& target);

    PublicationContext& m_Context;
};

void Publisher::imageTarget(TrackerImageTarget& target)
{
    TargetTrackingState& state = target.trackingState();
    markTracked(target.information());
    if (SmartPtr<AttributePointCorrespondences> list{
            m_Context.graph->attributePool().acquire<AttributePointCorrespondences>()})
    {
        list->setName(target.name().c_str());
        list->setSource(kSource);
        list->setDataTime(m_Context.frameTime);
        list->setCreationTime(KitTimestamp::now());
        KitVector<PointCorrespondence> records;
        // The level indexes state.matches, so a value outside 0 to 3 must not reach it. The list
        // is then published empty.
        if (state.finalLevel >= 0 && state.finalLevel <= 3)
            for (const FeatureMatch& match : state.matches[state.finalLevel])
            {
                PointCorrespondence record;
                record.values[0] = match.X;
                record.values[1] = match.Y;
                record.values[2] = match.Z;
                record.values[3] = match.u;
                record.values[4] = match.v;
                records.pushBack(record);
            }
        list->set(records);
        publish(list.get());
    }
    const uint32_t bits = StateBits(state);
    // The value -1 stands for coverage that could not be determined, which happens when the target
    // has no outline. The smoothed pose then carries these values, while the raw pose's auxiliary
    // fields are not written.
    float quality[3] = {-1.0f, -1.0f, -1.0f};
    TargetCoverageResult coverage;
    const bool covered = TargetCoverage(target, *m_Context.calibration, state.pose, coverage);
    if (covered)
    {
        quality[0] = coverage.areaShare;
        quality[1] = coverage.featureCoverage;
        quality[2] = coverage.visibleFraction;
    }
    if ((state.flags & 1u) != 0)
        event(target.information(), 5);
    if (SmartPtr<AttributePose> raw = pose(target.name(), kPoseRaw | bits, state.pose.m, target.key()))
    {
        if (covered)
            qualities(*raw, quality);
        publish(raw.get());
    }
    if (SmartPtr<AttributePose> smoothed = pose(target.name(), kPoseSmoothed | bits, state.smoothedPose.m, target.key()))
    {
        qualities(*smoothed, quality);
        publish(smoothed.get());
    }
}

void Publisher::objectTarget(TrackerObjectTarget& target)
{
    TargetTrackingState& state = target.trackingState();
    markTracked(target.getUniqueId());
    // The parts' coverage: mask shares from the last tracking mask, areas
    // from each part's outline under the object's pose.
    Sums sums;
    for (uint64_t i = 0; i < target.partCount(); ++i)
    {
        ObjectTargetPart& part = target.part(i);
        if (part.target == nullptr)
            continue;
        TrackingTarget& t = *part.target;
        // Widened before multiplying so that large masks do not overflow 32 bits.
        const int64_t frameArea = static_cast<int64_t>(t.maskRegionWidth()) * t.maskRegionHeight();
        const int64_t ownArea = static_cast<int64_t>(t.mask().width()) * t.mask().height();
        // A part without region pixels, or with an empty mask or region, adds nothing to the mask
        // sums; its outline is still projected below.
        if (t.maskRegionPixels() != 0 && frameArea != 0 && ownArea != 0)
        {
            sums.share += static_cast<float>(t.maskRegionPixels()) / static_cast<float>(frameArea);
            sums.mask += static_cast<float>(t.mask().countSetBits());
            sums.region += static_cast<float>(t.maskRegionPixels());
        }
        Pose34 partPose;
        PartPose(state.pose.m, part.rotation, part.translation, partPose);
        float corners[12], projected = 0, visible = 0;
        // Object parts are accepted with the opposite winding to the one TargetCoverage asks for.
        // A part seen from behind appears with reversed winding, so it fails here and counts in
        // neither area.
        if (TargetOutline(t, corners) &&
            ProjectedQuadArea(corners, *m_Context.calibration, partPose, false, projected, visible))
        {
            sums.projected += projected;
            sums.visible += visible;
        }
    }
    float quality[3];
    sums.results(quality, true);
    if ((state.flags & 1u) != 0)
        event(target.getUniqueId(), 5);
    if (SmartPtr<AttributePose> raw = pose(target.getName(), kPoseRaw | StateBits(state), state.pose.m, target.key()))
    {
        qualities(*raw, quality);
        publish(raw.get());
    }
    if (SmartPtr<AttributePose> smoothed = pose(target.getName(), kPoseSmoothed, state.smoothedPose.m, target.key()))
    {
        qualities(*smoothed, quality);
        publish(smoothed.get());
    }
}

void Publisher::multiTarget(TrackerMultiTarget& target)
{
    TargetTrackingState& state = target.trackingState();
    for (const TrackingMember& member : state.members)
    {
        if (member.target == nullptr)
            continue;
        const KitString& id = member.target->information();
        // The lookup has to precede assign, which enters the id. A member not yet in the list is
        // recorded as a detection and added; one already there is merely marked again.
        if (m_Context.reported != nullptr && !Contains(*m_Context.reported, id))
        {
            m_Context.reported->assign(id, true);
            if (m_Context.events != nullptr)
                m_Context.events->recordDetection(id, 2, m_Context.frameTime);
        }
        else
            markTracked(id);
    }
    Sums sums;
    for (uint64_t i = 0; i < target.partCount(); ++i)
    {
        const MultiTargetPart& part = target.part(i);
        if (part.target == nullptr)
            continue;
        Pose34 partPose;
        PartPose(state.pose.m, part.pose, partPose);
        TargetCoverageResult coverage;
        // A part whose outline is missing is left out of all five sums. One that has an outline
        // but fails the projection test still adds its mask figures.
        if (TargetCoverage(*part.target, *m_Context.calibration, partPose, coverage))
        {
            sums.share += coverage.areaShare;
            sums.mask += static_cast<float>(coverage.maskBits);
            sums.region += static_cast<float>(coverage.regionCount);
            sums.projected += coverage.projectedArea;
            sums.visible += coverage.visibleArea;
        }
    }
    float quality[3];
    sums.results(quality, false);
    const uint32_t bits = StateBits(state);
    // The refound event goes to the members' ids, not to the multi target as a whole.
    if ((state.flags & 1u) != 0)
        for (const TrackingMember& member : state.members)
            if (member.target != nullptr)
                event(member.target->information(), 5);
    if (SmartPtr<AttributePose> raw = pose(target.multiName(), kPoseRaw | bits, state.pose.m, target.key()))
    {
        qualities(*raw, quality);
        publish(raw.get());
    }
    if (SmartPtr<AttributePose> smoothed = pose(target.multiName(), kPoseSmoothed | bits, state.smoothedPose.m, target.key()))
    {
        qualities(*smoothed, quality);
        publish(smoothed.get());
    }
    // After the whole, each part gets a raw pose of its own, derived from the raw pose of the
    // whole. These always carry kPoseSmallError, independent of state.error, and have no smoothed
    // counterpart.
    for (uint64_t i = 0; i < target.partCount(); ++i)
    {
        const MultiTargetPart& part = target.part(i);
        if (part.target == nullptr)
            continue;
        Pose34 partPose;
        PartPose(state.pose.m, part.pose, partPose);
        SmartPtr<AttributePose> posed =
            pose(part.target->name(), kPoseRaw | kPosePart | kPoseSmallError, partPose.m, part.target->key());
        if (posed == nullptr)
            continue;
        // Coverage is optional here: without it the part's pose is still published, just without
        // qualities.
        TargetCoverageResult coverage;
        if (TargetCoverage(*part.target, *m_Context.calibration, partPose, coverage))
        {
            const float partQuality[3] = {coverage.areaShare, coverage.featureCoverage, coverage.visibleFraction};
            qualities(*posed, partQuality);
        }
        publish(posed.get());
    }
}
}

// A single point is tested against all six planes. A larger polygon is cut by planes[0] alone;
// ProjectedQuadArea leaves the image borders to ClipPolygonByRect, after the projection.
void ClipPolygonByPlanes(const FrustumPlane planes[6], const KitVector<Point3>& polygon, KitVector<Point3>& out)
{
    out.reserve(0);
    auto side = [](const FrustumPlane& plane, const Point3& p) {
        // Signed distance along the normal; zero or more counts as inside.
        return plane.normal[0] * p.x + plane.normal[1] * p.y + plane.normal[2] * p.z - plane.distance;
    };
    if (polygon.size() == 1)
    {
        bool inside = true;
        for (int i = 0; i < 6; ++i)
            inside = inside && side(planes[i], polygon[0]) >= 0.0f;
        if (inside)
            out.pushBack(polygon[0]);
        return;
    }
    const FrustumPlane& near = planes[0];
    for (uint64_t i = 0; i < polygon.size(); ++i)
    {
        const Point3& a = polygon[i];
        const Point3& b = polygon[(i + 1) % polygon.size()];
        const float sa = side(near, a), sb = side(near, b);
        if (sa >= 0.0f)
            out.pushBack(a);
        if ((sa >= 0.0f) != (sb >= 0.0f))
        {
            // The fraction of the edge at which the distance reaches zero: sa = 3 and sb = -1 give
            // t = 0.75. The signs differ here, so sa - sb cannot be zero.
            const float t = sa / (sa - sb);
            out.pushBack(Point3{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)});
        }
    }
    // Repeated successive vertices (cyclically) are dropped.
    KitVector<Point3> kept;
    for (uint64_t i = 0; i < out.size(); ++i)
    {
        const Point3& p = out[i];
        const Point3& q = out[(i + 1) % out.size()];
        // A vertex lying exactly on the plane is pushed as itself and, if its neighbour is
        // outside, again as a crossing with t = 0. The size check is needed because a lone vertex
        // is its own successor and would be dropped. If several vertices all coincide, none is
        // kept.
        if (out.size() > 1 && p.x == q.x && p.y == q.y && p.z == q.z)
            continue;
        kept.pushBack(p);
    }
    out.swap(kept);
}

// Runs four passes, one per side of the rectangle, each taking the previous output. A polygon
// lying entirely on or beyond one side is rejected first and gives an empty result.
void ClipPolygonByRect(const KitVector<Vec2>& polygon, const Vec2& minimum, const Vec2& maximum, KitVector<Vec2>& out)
{
    out.reserve(0);
    bool left = true, right = true, above = true, below = true;
    for (const Vec2& v : polygon)
    {
        left = left && v.x <= minimum.x;
        right = right && v.x >= maximum.x;
        above = above && v.y <= minimum.y;
        below = below && v.y >= maximum.y;
    }
    if (polygon.empty() || left || right || above || below)
        return;
    // The clipped coordinate is set to the border value itself, not interpolated, so rounding
    // cannot push a crossing back outside. For x = 10 between (8,0) and (12,4), y is 0 + 2 * 4 / 4
    // = 2.
    auto atX = [](float x) {
        return [x](const Vec2& a, const Vec2& b) { return Vec2{x, a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x)}; };
    };
    auto atY = [](float y) {
        return [y](const Vec2& a, const Vec2& b) { return Vec2{a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y), y}; };
    };
    KitVector<Vec2> a, b;
    ClipPass(polygon, a, [&](const Vec2& v) { return v.x <= maximum.x; }, atX(maximum.x));
    ClipPass(a, b, [&](const Vec2& v) { return v.x >= minimum.x; }, atX(minimum.x));
    ClipPass(b, a, [&](const Vec2& v) { return v.y <= maximum.y; }, atY(maximum.y));
    ClipPass(a, out, [&](const Vec2& v) { return v.y >= minimum.y; }, atY(minimum.y));
}

// Measures the outline's image area before and after clipping to the image. It returns false,
// leaving projected and visible untouched, when fewer than three vertices remain or a corner turns
// the wrong way. The pose maps target to camera coordinates and needs an orthonormal rotation,
// since its transpose serves as the inverse.
bool ProjectedQuadArea(const float corners[12], const CameraCalibration& calibration, const Pose34& pose, bool winding,
                       float& projected, float& visible)
{
    const float* m = pose.m;
    // The camera in target coordinates: R^T, -R^T t.
    float cameraPose[12];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            cameraPose[3 * r + c] = m[3 * c + r];
    for (int r = 0; r < 3; ++r)
        cameraPose[9 + r] = -(cameraPose[3 * r] * m[9] + cameraPose[3 * r + 1] * m[10] + cameraPose[3 * r + 2] * m[11]);
    FrustumPlane planes[6];
    ComputeFrustumPlanes(planes, calibration, cameraPose, 1e-6f, 1e6f);
    KitVector<Point3> quad, clipped;
    for (int i = 0; i < 4; ++i)
        quad.pushBack(Point3{corners[3 * i], corners[3 * i + 1], corners[3 * i + 2]});
    // Clipping in space comes before the projection, because a corner behind the camera would be
    // divided by a negative z and land mirrored in the image.
    ClipPolygonByPlanes(planes, quad, clipped);
    KitVector<Vec2> image, inside;
    for (const Point3& X : clipped)
    {
        const float x = m[0] * X.x + m[1] * X.y + m[2] * X.z + m[9];
        const float y = m[3] * X.x + m[4] * X.y + m[5] * X.z + m[10];
        const float z = m[6] * X.x + m[7] * X.y + m[8] * X.z + m[11];
        // Written as a negation so that a NaN depth is skipped too, not just zero and negative
        // ones.
        if (!(z > 0.0f))
            continue;
        const Vec2 distorted = calibration.distort(Vec2{x / z, y / z});
        image.pushBack(Vec2{distorted.x * calibration.focalX + calibration.principalX,
                            distorted.y * calibration.focalY + calibration.principalY});
    }
    // Leaves a margin of one pixel on each side of the image.
    ClipPolygonByRect(image, Vec2{1.0f, 1.0f}, Vec2{calibration.width - 1.0f, calibration.height - 1.0f}, inside);
    if (inside.size() < 3)
        return false;
    const uint64_t n = inside.size();
    for (uint64_t i = 0; i < n; ++i)
    {
        const Vec2& previous = inside[(i + n - 1) % n];
        const Vec2& current = inside[i];
        const Vec2& next = inside[(i + 1) % n];
        // The cross product of the edges meeting at this vertex; its sign is the turning
        // direction. (0,0), (4,0), (4,3) gives 4 * 3 - 0 * 0 = 12, which passes only when winding
        // is true. A straight corner gives zero and passes only when winding is false.
        const float cross =
            (current.x - previous.x) * (next.y - current.y) - (current.y - previous.y) * (next.x - current.x);
        if ((cross > 0.0f) != winding)
            return false;
    }
    projected = image.size() >= 3 ? Shoelace(image) : 0.0f;
    visible = Shoelace(inside);
    return true;
}

bool TargetCoverage(TrackingTarget& target, const CameraCalibration& calibration, const Pose34& pose,
                    TargetCoverageResult& out)
{
    out = TargetCoverageResult{};
    const int64_t frameArea = static_cast<int64_t>(target.maskRegionWidth()) * target.maskRegionHeight();
    const int32_t k = target.maskRegionPixels();
    // Without a mask region there is nothing to measure: the call succeeds with a feature coverage
    // of 1 and leaves the other results at their initial values.
    if (frameArea == 0 || k == 0)
    {
        out.featureCoverage = 1.0f;
        return true;
    }
    const int32_t bits = target.mask().countSetBits();
    out.maskBits = bits;
    out.regionCount = k;
    float corners[12];
    if (!TargetOutline(target, corners))
        return false;
    const bool ok = ProjectedQuadArea(corners, calibration, pose, true, out.projectedArea, out.visibleArea);
    out.areaShare = static_cast<float>(k) / static_cast<float>(frameArea);
    const int64_t ownArea = static_cast<int64_t>(target.mask().width()) * target.mask().height();
    // The integer quotient of the two areas scales mask bits to region pixels. With areas 76800
    // and 19200 the factor is 4, so 10 bits over 80 pixels give 0.125 * 4 = 0.5. A mask larger
    // than the region's frame gives a factor of 0, and values above 1 are capped.
    const int64_t factor = ownArea != 0 ? frameArea / ownArea : 0;
    out.featureCoverage = std::min(1.0f, static_cast<float>(bits) / static_cast<float>(k) * static_cast<float>(factor));
    // A failed projection only zeroes this fraction. The function still returns true, so the mask
    // figures stay usable.
    out.visibleFraction = ok && out.projectedArea != 0.0f ? out.visibleArea / out.projectedArea : 0.0f;
    return true;
}

void PublishTargetSet(TrackingTargetSet& set, PublicationContext& context)
{
    // Graph and calibration are dereferenced without further checks below, so nothing is published
    // unless both are present.
    if (context.graph == nullptr || context.calibration == nullptr)
        return;
    Publisher publisher(context);
    for (TrackerImageTarget* target : set.currentImages())
        if (target != nullptr)
            publisher.imageTarget(*target);
    for (TrackerObjectTarget* target : set.currentObjects())
        if (target != nullptr)
            publisher.objectTarget(*target);
    for (TrackerMultiTarget* target : set.currentMultis())
        if (target != nullptr)
            publisher.multiTarget(*target);
    for (TrackerImageTarget* target : set.currentImages())
    {
        if (target == nullptr)
            continue;
        for (TrackerVirtualButton* button : target->virtualButtons())
        {
            // Only pressed buttons produce an attribute; a released one is simply absent from this
            // call's output, with no false value published.
            if (button == nullptr || !button->pressed)
                continue;
            SmartPtr<AttributeBoolean> pressed(context.graph->attributePool().acquire<AttributeBoolean>());
            if (pressed == nullptr)
                continue;
            pressed->setName(button->name.c_str());
            pressed->setSource("VirtualButtonTracker");
            pressed->set(true);
            pressed->setDataTime(context.frameTime);
            pressed->setCreationTime(KitTimestamp::now());
            publisher.publish(pressed.get());
        }
    }
}
}
