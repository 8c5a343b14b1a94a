/*
 * Searches a map snapshot's points and line samples for level planes. estimate drives a run:
 * collectPoints fills the member arrays, findPlane proposes a slab from the points not yet marked
 * used, and acceptPlane checks it and appends to planes. If the search goes on, the slab's points
 * are marked used, accepted or not. The arrays refer to each other by index (points runs parallel
 * to pointInfo, whose entries point into pointIds or lines), so they are filled together and must
 * not change until the run ends. A forced run without a result turns to fallbackPlane.
 */
#include "Tracking/SmartTerrain/Planes/PlaneEstimator.h"

#include <cmath>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"

namespace VRIX
{
namespace
{
void Rotate(const float r[9], const float v[3], float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = r[3 * i] * v[0] + r[3 * i + 1] * v[1] + r[3 * i + 2] * v[2];
}
}

DetectedPlane::DetectedPlane() : pose{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}} {}

// Takes pitch and roll from the unit gravity and builds the rotation from these two alone, so no
// yaw enters. For gravity (0, -9.81, 0) the pitch is 0 and the roll 90 degrees, which gives the
// rows (1, 0, 0), (0, 0, -1), (0, 1, 0); they carry (0, -1, 0) to (0, 0, -1).
bool GravityTiltRotation(const float gravity[3], float tilt[9])
{
    static const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double length = std::sqrt(double(gravity[0]) * gravity[0] + double(gravity[1]) * gravity[1] +
                                    double(gravity[2]) * gravity[2]);
    // Written as a negation so that a NaN length takes this branch too instead of spreading
    // through the divisions.
    if (!(length > 0.0) || !std::isfinite(length))
    {
        for (int i = 0; i < 9; ++i)
            tilt[i] = kIdentity[i];
        return false;
    }
    const double g[3] = {gravity[0] / length, gravity[1] / length, gravity[2] / length};
    const float pitch = static_cast<float>(std::atan2(g[0], std::sqrt(g[1] * g[1] + g[2] * g[2])));
    const float roll = static_cast<float>(std::atan2(-g[1], -g[2]));
    const double cp = std::cos(pitch), sp = std::sin(pitch), cr = std::cos(roll), sr = std::sin(roll);
    double m[9] = {cp, 0.0, -sp, sr * sp, cr, sr * cp, cr * sp, -sr, cr * cp};
    OrthonormalizeRotationD(m);
    // m is the transpose of the tilt, so the indices are swapped while narrowing to float; a
    // straight copy would give the opposite rotation.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            tilt[3 * i + j] = static_cast<float>(m[3 * j + i]);
    return true;
}

void PlaneEstimationInput::init(const SLAMMapSnapshot* snapshot_, const float gravity_[3])
{
    snapshot = snapshot_;
    for (int i = 0; i < 3; ++i)
        gravity.data[i] = gravity_[i];
    // The zeros serve a null snapshot, for which nextPoint and nextLine return false without
    // reading a cursor.
    pointCursor = lineCursor = 0;
    // The oldest keyframe (the first in table order on equal stamps): its
    // camera centre and viewing axis, the third row of the world-to-camera
    // rotation.
    const SnapshotKeyframe* oldest = nullptr;
    if (snapshot != nullptr)
    {
        snapshot->keyframes.forEach([&](const SmartPtr<SnapshotKeyframe>& keyframe) {
            if (oldest == nullptr || keyframe->timestamp < oldest->timestamp)
                oldest = keyframe.get();
        });
        pointCursor = snapshot->pointTable.beginSlot();
        lineCursor = snapshot->lines.beginSlot();
    }
    if (oldest != nullptr)
    {
        const float axis[3] = {oldest->pose.rotation[6], oldest->pose.rotation[7], oldest->pose.rotation[8]};
        ray.set(oldest->pose.centre, axis, true);
    }
    else
    {
        const float origin[3] = {0, 0, 0};
        ray.set(origin, gravity.data, true);
    }
}

namespace
{
// The item at the cursor or after it (empty slots skipped) into the holder,
// the cursor then past it.
template<class Table, class Holder, class Item>
bool NextItem(const Table& table, uint64_t& cursor, SmartPtr<Holder>& holder, const Item* Holder::*field)
{
    for (; cursor < table.slotCount(); ++cursor)
    {
        const Item* item = table.at(cursor);
        if (item == nullptr)
            continue;
        // Made only once there is an item to store. Later calls overwrite the same holder, so a
        // caller has to read its item before asking for the next.
        if (!holder)
            holder = new Holder();
        (*holder).*field = item;
        ++cursor;
        return true;
    }
    return false;
}
}

bool PlaneEstimationInput::nextPoint(uint64_t& cursor, SmartPtr<MapPointRef>& holder) const
{
    return snapshot != nullptr && NextItem(snapshot->pointTable, cursor, holder, &MapPointRef::point);
}

bool PlaneEstimationInput::nextLine(uint64_t& cursor, SmartPtr<MapLineRef>& holder) const
{
    return snapshot != nullptr && NextItem(snapshot->lines, cursor, holder, &MapLineRef::line);
}

bool PlaneEstimator::collectPoints(const PlaneEstimationInput& input)
{
    // Emptied before gravity is checked, so that a refused run leaves no points of the run before.
    points.truncate(0);
    pointInfo.truncate(0);
    pointIds.truncate(0);
    lines.truncate(0);
    const float* gravity = input.gravity.data;
    const float length = std::sqrt(Dot3(gravity, gravity));
    // A gravity of no length has no up: nothing is collected.
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    const float g[3] = {gravity[0] / length, gravity[1] / length, gravity[2] / length};

    uint64_t cursor = input.pointCursor;
    SmartPtr<MapPointRef> point;
    while (input.nextPoint(cursor, point))
    {
        const MapPointSnapshot& p = *point->point;
        if (p.valid == 0 || p.count == 0 || !AllFinite(p.position, 3))
            continue;
        // With the default pointAxisCos, just below zero, even a normal at right angles to gravity
        // (product 0) passes; a NaN product fails the comparison and drops the point.
        if (!(std::fabs(Dot3(g, p.normal)) > pointAxisCos))
            continue;
        Vec3F position = {{p.position[0], p.position[1], p.position[2]}};
        // The order of the pushes matters: the index stored in pointInfo is the size of pointIds
        // less one, which is this point's id only after that id is in.
        if (!points.pushBack(position) || !pointIds.pushBack(p.handle.id) ||
            !pointInfo.pushBack(PlanePointInfo{PlanePointInfo::kMapPoint, static_cast<int64_t>(pointIds.size() - 1)}))
            break;
    }

    cursor = input.lineCursor;
    SmartPtr<MapLineRef> line;
    while (input.nextLine(cursor, line))
    {
        const MapLineSnapshot& l = *line->line;
        const float* a = l.geometry.start;
        const float* b = l.geometry.end;
        if (l.valid == 0 || !AllFinite(a, 3) || !AllFinite(b, 3))
            continue;
        const float ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float d = std::sqrt(Dot3(ab, ab));
        if (!(d >= minLineLength) || !std::isfinite(d))
            continue;
        const float e[3] = {ab[0] / d, ab[1] / d, ab[2] / d};
        // Both vectors have unit length, so this compares the cosine of the line's angle to the
        // vertical; fabs makes it indifferent to which end is the start.
        if (!(std::fabs(Dot3(g, e)) < lineTiltCos))
            continue;
        uint32_t samples = 2, intervals = 1;
        float spacing = d;
        if (lineSampleStep > 0.0f)
        {
            // The interval count is capped before it becomes an integer: a
            // line that would need more samples than the cap is left out.
            const double wanted = static_cast<double>(d) / lineSampleStep + 0.5;
            if (!(wanted < kMaxLineSamples))
                continue;
            // The 0.5 added above makes this round to the nearest count: a line of 0.34 with a
            // step of 0.1 gives 3.9, so 3 intervals and 4 samples about 0.113 apart, the last on
            // the line's end.
            intervals = static_cast<uint32_t>(wanted);
            samples = intervals + 1 > 2 ? intervals + 1 : 2;
            // A step more than twice the line's length gives 0 intervals; dividing by 1 instead
            // puts the second sample on the line's end.
            spacing = d / static_cast<float>(intervals > 1 ? intervals : 1);
        }
        // The samples are pushed before their line's entry, so the index they carry is the size of
        // lines before that push.
        const int64_t lineIndex = static_cast<int64_t>(lines.size());
        for (uint32_t i = 0; i < samples; ++i)
        {
            const float t = spacing * static_cast<float>(i);
            Vec3F sample = {{a[0] + e[0] * t, a[1] + e[1] * t, a[2] + e[2] * t}};
            // Without a step there are two samples, and the second is the end point itself, free
            // of the rounding in a + e * t.
            if (lineSampleStep <= 0.0f && i == 1)
                sample = Vec3F{{b[0], b[1], b[2]}};
            points.pushBack(sample);
            pointInfo.pushBack(PlanePointInfo{PlanePointInfo::kLineSample, lineIndex});
        }
        lines.pushBack(PlaneLineInfo{static_cast<int32_t>(l.handle.id), static_cast<int32_t>(samples)});
    }
    return !points.empty();
}

int32_t PlaneEstimator::findPlane(const float up[3], const KitVector<uint8_t>& used, float point[3], float normal[3],
                                  KitVector<uint64_t>& inliers)
{
    inliers.truncate(0);
    if (points.empty())
        return -1;
    m_Free.truncate(0);
    m_FreeIndices.truncate(0);
    // An index past the end of used counts as free, so an empty used vector searches all points.
    for (uint64_t i = 0; i < points.size(); ++i)
        if (i >= used.size() || used[i] == 0)
        {
            m_Free.pushBack(points[i]);
            m_FreeIndices.pushBack(i);
        }
    const int32_t found =
        FindPlaneAlongAxis(m_Free.data(), m_Free.size(), up, point, normal, &inliers, inlierDistance, 0.0f);
    // The search answers positions in m_Free, while callers index points and m_Used. With points 0
    // and 2 of five used, m_FreeIndices holds 1, 3, 4, and an inlier 1 becomes 3.
    for (uint64_t& index : inliers)
        index = m_FreeIndices[index];
    return found;
}

// Builds the plane in a local and appends it as the last step, so a rejected candidate leaves
// planes as it was. forced lifts the limits on support, area and width, but not the checks for
// finite values.
bool PlaneEstimator::acceptPlane(const float point[3], const float normal[3], const float gravity[3],
                                 const KitVector<uint64_t>& inliers, bool forced)
{
    if (!AllFinite(point, 3) || !AllFinite(normal, 3))
        return false;
    float pose[12];
    PoseFromPlane(point, normal, pose);
    const float* t = pose + 9;
    // Plane coordinates: the rotation's first two columns against q - t.
    auto planar = [&](const Vec3F& q) {
        const float d[3] = {q.data[0] - t[0], q.data[1] - t[1], q.data[2] - t[2]};
        return Vec2F{{pose[0] * d[0] + pose[3] * d[1] + pose[6] * d[2], pose[1] * d[0] + pose[4] * d[1] + pose[7] * d[2]}};
    };

    DetectedPlane plane;
    m_Plane2D.truncate(0);
    if (!m_LineSampleCounts.resize(lines.size()) || !m_LineSamples.resize(lines.size()))
        return false;
    // These vectors are kept between calls, so counts and samples of an earlier candidate have to
    // go first.
    for (uint64_t i = 0; i < lines.size(); ++i)
    {
        m_LineSampleCounts[i] = 0;
        m_LineSamples[i].truncate(0);
    }
    for (uint64_t index : inliers)
    {
        if (index >= points.size())
            continue;
        const PlanePointInfo& info = pointInfo[index];
        if (info.kind == PlanePointInfo::kLineSample)
        {
            // Samples are set aside by line until the line's inlier count is complete; those of a
            // line that turns out not to support the plane must not widen the outline.
            const uint64_t line = static_cast<uint64_t>(info.index);
            m_LineSampleCounts[line] += 1;
            m_LineSamples[line].pushBack(planar(points[index]));
            continue;
        }
        plane.pointIds.pushBack(pointIds[static_cast<uint64_t>(info.index)]);
        m_Plane2D.pushBack(planar(points[index]));
    }
    for (uint64_t i = 0; i < lines.size(); ++i)
    {
        const uint64_t k = m_LineSampleCounts[i];
        if (k == 0)
            continue;
        // Either test is enough. With the defaults, 3 inliers support the plane however long the
        // line is, and 2 of 4 samples do by their ratio of 0.5, but 2 of 6 (0.33) do not.
        const bool supports = k > static_cast<uint64_t>(minLineInliers > 0 ? minLineInliers : 0) ||
                              static_cast<float>(k) / static_cast<float>(lines[i].sampleCount) > minLineInlierRatio;
        if (!supports)
            continue;
        plane.lineIds.pushBack(static_cast<uint32_t>(lines[i].lineId));
        for (const Vec2F& sample : m_LineSamples[i])
            m_Plane2D.pushBack(sample);
    }

    // A line counts as two points. With the defaults, 2 points and 1 line make the 4 that a first
    // plane needs; once planes has an entry it takes 9, such as 3 points and 3 lines.
    const uint64_t support = plane.pointIds.size() + 2 * plane.lineIds.size();
    const int32_t needed = planes.empty() ? minSupportFirst : minSupport;
    if (!forced && static_cast<int64_t>(support) < needed)
        return false;

    // Two points or fewer span no polygon: the outline then stays empty and neither area nor width
    // is tested.
    if (m_Plane2D.size() > 2)
    {
        KitVector<int32_t> hull = ConvexHull2D(m_Plane2D.data(), m_Plane2D.size());
        if (digOutline)
            hull = DigConcaveOutline(hull, m_Plane2D.data(), m_Plane2D.size(), outlineMinTriangleArea);
        // The hull is a list of indices into m_Plane2D that ends on its first vertex again, so the
        // loop stops one short.
        for (uint64_t i = 0; i + 1 < hull.size(); ++i)
            plane.outline.pushBack(m_Plane2D[static_cast<uint64_t>(hull[i])]);

        const uint64_t m = plane.outline.size();
        double area = 0.0;
        if (m >= 3)
            for (uint64_t i = 0; i < m; ++i)
            {
                const Vec2F& p = plane.outline[i];
                const Vec2F& q = plane.outline[(i + 1) % m];
                area += double(p.data[0]) * q.data[1] - double(q.data[0]) * p.data[1];
            }
        // The sum is twice the signed area, its sign set by the direction in which the outline
        // runs.
        area = std::fabs(area) / 2.0;
        // Fewer than three vertices leave the area at 0, so a positive minArea also keeps an empty
        // outline from the divisions by m below.
        if (!forced && area < minArea)
            return false;
        if (!forced)
        {
            // The spread across the outline's narrow direction: the square
            // root of its vertices' smaller covariance eigenvalue.
            double mx = 0, my = 0;
            for (const Vec2F& p : plane.outline)
                mx += p.data[0], my += p.data[1];
            mx /= double(m), my /= double(m);
            double vx = 0, vy = 0, cxy = 0;
            for (const Vec2F& p : plane.outline)
            {
                const double dx = p.data[0] - mx, dy = p.data[1] - my;
                vx += dx * dx, vy += dy * dy, cxy += dx * dy;
            }
            vx /= double(m), vy /= double(m), cxy /= double(m);
            // For a rectangle of 1.0 by 0.4, vx is 0.25 and vy 0.04, so half is 0.145, the
            // discriminant 0.011025 and the smaller eigenvalue 0.04. Its root 0.2 is under the
            // default minWidth of 0.25, and the plane is rejected although its area passes. A
            // rectangle's spread is half its narrow side.
            const double half = (vx + vy) / 2.0;
            const double discriminant = half * half - (vx * vy - cxy * cxy);
            // The discriminant cannot be negative in exact arithmetic, but rounding can take it
            // just below zero when both spreads are equal, and its root would then be NaN.
            const double smaller = half - std::sqrt(discriminant > 0.0 ? discriminant : 0.0);
            if (!(std::sqrt(smaller > 0.0 ? smaller : 0.0) >= minWidth))
                return false;
        }
    }

    if (alignToGravity)
    {
        float tilt[9], p[3], n[3];
        // The result needs no check: a gravity of no length leaves the identity and so the point
        // and normal as they were. Otherwise the pose is expressed in the frame whose z axis
        // points up.
        GravityTiltRotation(gravity, tilt);
        Rotate(tilt, point, p);
        Rotate(tilt, normal, n);
        const float length = std::sqrt(Dot3(n, n));
        if (!(length > 0.0f))
            return false;
        for (float& x : n)
            x /= length;
        PoseFromPlane(p, n, plane.pose.data);
    }
    else
        for (int i = 0; i < 12; ++i)
            plane.pose.data[i] = pose[i];
    return AllFinite(plane.pose.data, 12) && planes.pushBack(plane);
}

// Finds a height along the normal from the points near the ray, then places the plane's point
// where the ray meets that height. The normal itself is taken as given and never fitted.
bool PlaneEstimator::fallbackPlane(const Line3D& ray, float point[3], const float normal[3],
                                   KitVector<uint64_t>& inliers)
{
    inliers.truncate(0);
    const float* o = ray.origin;
    const float* d = ray.direction;
    // The height used when points is empty; estimate returns before that case, so it applies to
    // direct calls.
    double height = -1.0;
    if (!points.empty())
    {
        // The distance of each point to the ray's line, by the cross product
        // with the ray's point 10 units on.
        const float far[3] = {o[0] + 10.0f * d[0], o[1] + 10.0f * d[1], o[2] + 10.0f * d[2]};
        KitVector<float> distances;
        if (!distances.resize(points.size()))
            return false;
        float smallest = INFINITY;
        for (uint64_t i = 0; i < points.size(); ++i)
        {
            const float* q = points[i].data;
            const float u[3] = {q[0] - o[0], q[1] - o[1], q[2] - o[2]};
            const float v[3] = {q[0] - far[0], q[1] - far[1], q[2] - far[2]};
            const float c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            // The cross product's length is the distance times the 10 units between the two points
            // on the ray, which holds for a direction of unit length.
            distances[i] = std::sqrt(Dot3(c, c)) / 10.0f;
            if (distances[i] < smallest)
                smallest = distances[i];
        }
        // The smallest distance's multiple, but never below the least
        // divisor, so that a point on the ray itself still counts.
        const float limit = std::fmax(fallbackRayFactor * smallest, fallbackMinDistance);
        double weights = 0.0, sum = 0.0;
        for (uint64_t i = 0; i < points.size(); ++i)
        {
            if (!(distances[i] < limit))
                continue;
            // Nearer points weigh more. With distances 0.2, 0.3 and 0.5 the limit is 0.4, so the
            // third is left out; heights 0 and 0.1 with weights 5 and 3.33 give 0.04. The floor
            // keeps a point on the ray from dividing by zero.
            const double w = 1.0 / std::fmax(distances[i], fallbackMinDistance);
            weights += w;
            sum += w * Dot3(normal, points[i].data);
        }
        // Distances that are infinite or NaN fail the test above, and without any weight there is
        // no height to form.
        if (!(weights > 0.0))
            return false;
        height = sum / weights;
    }
    const float h = static_cast<float>(height);
    const float v = Dot3(d, normal);
    // The ray runs within about a degree of parallel to the plane, where dividing by v would throw
    // the point far away. The plane's point nearest the origin is used instead.
    if (std::fabs(v) < 0.017452406f)
        for (int i = 0; i < 3; ++i)
            point[i] = h * normal[i];
    else
    {
        // Solves normal . (o + along * d) = h. From an origin at height 1.5 with h = 0 and v =
        // -0.5, along is 3.
        const float along = (h - Dot3(normal, o)) / v;
        for (int i = 0; i < 3; ++i)
            point[i] = o[i] + d[i] * along;
    }
    if (!AllFinite(point, 3))
        return false;
    // Goes through all collected points, including those that earlier searches marked used.
    for (uint64_t i = 0; i < points.size(); ++i)
    {
        const float* q = points[i].data;
        const float diff[3] = {q[0] - point[0], q[1] - point[1], q[2] - point[2]};
        if (std::fabs(Dot3(diff, normal)) < inlierDistance)
            inliers.pushBack(i);
    }
    return true;
}

bool PlaneEstimator::estimate(const PlaneEstimationInput& input, bool forced)
{
    planes.truncate(0);
    // Has to come first: it refuses a gravity of no length, which the division below relies on.
    if (!collectPoints(input))
        return false;
    const float* gravity = input.gravity.data;
    const float length = std::sqrt(Dot3(gravity, gravity));
    const float up[3] = {-gravity[0] / length, -gravity[1] / length, -gravity[2] / length};
    if (!m_Used.resize(points.size()))
        return false;
    for (uint8_t& used : m_Used)
        used = 0;
    float point[3], normal[3];
    for (int32_t search = 0; search < maxSearches; ++search)
    {
        const int32_t found = findPlane(up, m_Used, point, normal, m_Inliers);
        // Every pass consumes its inliers; one that takes none would repeat.
        if (found < minInliers || m_Inliers.empty())
            break;
        // The sign counts: a normal that points down is passed over just like one tilted too far,
        // but its inliers are still consumed below.
        if (Dot3(normal, up) > horizontalCos)
        {
            // Only the normal is levelled; the point and the inliers remain those of the fitted
            // plane.
            if (snapToUp)
                for (int i = 0; i < 3; ++i)
                    normal[i] = up[i];
            // A rejected candidate does not end the search, and with maxPlanes at -1 an accepted
            // one does not either.
            if (acceptPlane(point, normal, gravity, m_Inliers, false) && maxPlanes != -1 &&
                static_cast<int64_t>(planes.size()) >= maxPlanes)
                break;
        }
        for (uint64_t index : m_Inliers)
            m_Used[index] = 1;
    }
    if (forced && planes.empty())
    {
        for (int i = 0; i < 3; ++i)
            normal[i] = up[i];
        if (fallbackPlane(input.ray, point, normal, m_Inliers))
            acceptPlane(point, normal, gravity, m_Inliers, true);
    }
    return !planes.empty();
}
}
