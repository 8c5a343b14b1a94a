/*
 * Turns the planes of a line's sightings into a 3D line with two ends, and decides which sightings
 * a line keeps. A new or absorbed sighting goes into the observation table and the parallel arrays
 * keyframes, segments and planes; refit then fits a copy of the geometry with fitLineToPlanes,
 * measures it with reprojectionError and checks depths before it commits. Index i of the three
 * arrays must mean the same sighting, so entries are added and removed together. The first
 * geometry comes from initialiseFromTwoViews, which intersects the first two planes directly.
 */
#include "Tracking/SLAMMap/MapLineFitting.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace VRIX
{
namespace
{
// x when x^2 exceeds both others, else y when y^2 > z^2, else z (ties go to
// the later axis).
int DominantAxis(const float v[3])
{
    const float x = v[0] * v[0], y = v[1] * v[1], z = v[2] * v[2];
    if (x > y && x > z)
        return 0;
    if (y > z)
        return 1;
    return 2;
}

bool Finite3(const float v[3])
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

float Dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Depth of a world point in a keyframe's camera: r3.X + tz.
float DepthIn(const Keyframe& keyframe, const float x[3])
{
    const float* r = keyframe.pose.rotation;
    return r[6] * x[0] + r[7] * x[1] + r[8] * x[2] + keyframe.pose.translation[2];
}

// Normalised image coordinates of a world point; false behind the camera.
bool ProjectInto(const Keyframe& keyframe, const float x[3], double out[2])
{
    const float* r = keyframe.pose.rotation;
    const float* t = keyframe.pose.translation;
    const double z = static_cast<double>(r[6]) * x[0] + static_cast<double>(r[7]) * x[1] +
                     static_cast<double>(r[8]) * x[2] + t[2];
    // Written as a negation so that a NaN depth is refused along with zero and negative ones,
    // before the divisions below.
    if (!(z > 0))
        return false;
    out[0] = (static_cast<double>(r[0]) * x[0] + static_cast<double>(r[1]) * x[1] + static_cast<double>(r[2]) * x[2] +
              t[0]) /
             z;
    out[1] = (static_cast<double>(r[3]) * x[0] + static_cast<double>(r[4]) * x[1] + static_cast<double>(r[5]) * x[2] +
              t[1]) /
             z;
    return true;
}
}

bool intersectPlanes(const LinePlane& p, const LinePlane& q, Line3D& line, float cosineLimit)
{
    const float* a = p.normal;
    const float* b = q.normal;
    // The dot product is the cosine of the angle between the planes only because the normals are
    // unit length. A NaN fails the comparison and is refused too.
    if (!(std::fabs(Dot(a, b)) <= cosineLimit))
        return false;
    // The cross product of the normals lies in both planes, so it is the line's direction. It is
    // not unit length here.
    const float d[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const int k = DominantAxis(d);
    // Axes i, j follow k cyclically; the point has coordinate 0 on k.
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    float point[3] = {0, 0, 0};
    // With coordinate k set to 0, the two plane equations form a 2x2 system whose determinant is
    // d[k]; taking the largest component keeps that divisor away from 0. Example: x = 2 (normal
    // (1,0,0), offset -2) and y = 3 (normal (0,1,0), offset -3) give d = (0,0,1), k = 2, and the
    // point (2, 3, 0).
    point[i] = (q.offset * a[j] - p.offset * b[j]) / d[k];
    point[j] = (p.offset * b[i] - q.offset * a[i]) / d[k];
    if (!Finite3(point) || !Finite3(d))
        return false;
    line.set(point, d, true);
    return true;
}

void rightSingularVectors(const float* matrix, int32_t rows, int32_t columns, float* vt)
{
    const int32_t m = rows, n = columns;
    // The work is done on a copy: a starts as the matrix and ends as U W, while v starts as the
    // identity and collects the same rotations.
    std::vector<double> a(static_cast<size_t>(m) * n), v(static_cast<size_t>(n) * n, 0.0);
    for (int32_t k = 0; k < m * n; ++k)
        a[static_cast<size_t>(k)] = matrix[k];
    for (int32_t k = 0; k < n; ++k)
        v[static_cast<size_t>(k) * n + k] = 1.0;
    // Rotate column pairs until every pair is orthogonal: A V = U W.
    for (int sweep = 0; sweep < 60; ++sweep)
    {
        bool rotated = false;
        for (int32_t p = 0; p + 1 < n; ++p)
            for (int32_t q = p + 1; q < n; ++q)
            {
                // alpha and beta are the squared lengths of columns p and q, gamma their dot
                // product, which the rotation below brings to 0.
                double alpha = 0, beta = 0, gamma = 0;
                for (int32_t r = 0; r < m; ++r)
                {
                    const double x = a[static_cast<size_t>(r) * n + p], y = a[static_cast<size_t>(r) * n + q];
                    alpha += x * x;
                    beta += y * y;
                    gamma += x * y;
                }
                // The threshold is relative to the column lengths, so the scale of the input does
                // not matter. Skipping gamma = 0 also keeps it out of the division for zeta.
                if (gamma == 0 || std::fabs(gamma) <= 1e-15 * std::sqrt(alpha * beta))
                    continue;
                rotated = true;
                const double zeta = (beta - alpha) / (2 * gamma);
                // This is the root of t^2 + 2 zeta t - 1 = 0 with the smaller magnitude, a turn of
                // at most 45 degrees. Example: columns (2,1) and (1,2) have alpha = beta = 5 and
                // gamma = 4, so zeta = 0 and t = 1; they become about (0.71,-0.71) and
                // (2.12,2.12), which are orthogonal.
                const double t = (zeta >= 0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1 + zeta * zeta));
                const double c = 1 / std::sqrt(1 + t * t), s = c * t;
                for (int32_t r = 0; r < m; ++r)
                {
                    double& x = a[static_cast<size_t>(r) * n + p];
                    double& y = a[static_cast<size_t>(r) * n + q];
                    const double xp = c * x - s * y, yq = s * x + c * y;
                    x = xp;
                    y = yq;
                }
                // V must get exactly the rotation that a got, or its columns would no longer match
                // the columns of a whose lengths rank them.
                for (int32_t r = 0; r < n; ++r)
                {
                    double& x = v[static_cast<size_t>(r) * n + p];
                    double& y = v[static_cast<size_t>(r) * n + q];
                    const double xp = c * x - s * y, yq = s * x + c * y;
                    x = xp;
                    y = yq;
                }
            }
        // A sweep with no rotation means that every pair passed the test. Input with NaN never
        // passes it, and there the sweep limit ends the loop.
        if (!rotated)
            break;
    }
    // The singular values are the columns' lengths: V's columns by
    // decreasing value become V^T's rows.
    std::vector<double> w(static_cast<size_t>(n), 0.0);
    // These are squared lengths; the square root is not needed because only their order is used.
    for (int32_t p = 0; p < n; ++p)
        for (int32_t r = 0; r < m; ++r)
            w[static_cast<size_t>(p)] += a[static_cast<size_t>(r) * n + p] * a[static_cast<size_t>(r) * n + p];
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t p = 0; p < n; ++p)
        order[static_cast<size_t>(p)] = p;
    std::stable_sort(order.begin(), order.end(),
                     [&w](int32_t l, int32_t r) { return w[static_cast<size_t>(l)] > w[static_cast<size_t>(r)]; });
    for (int32_t row = 0; row < n; ++row)
        for (int32_t k = 0; k < n; ++k)
            vt[row * n + k] = static_cast<float>(v[static_cast<size_t>(k) * n + order[static_cast<size_t>(row)]]);
}

int32_t fitLineToPlanes(const KitVector<const LinePlane*>& planes, const KitVector<LineSegment*>& segments,
                        Line3D& line)
{
    // Kept for the extent check near the end. The caller's line is written only on success, so a
    // refusal leaves it as it came.
    const float previous[2] = {line.startParameter, line.endParameter};
    Line3D fitted = line;
    const uint64_t count = planes.size();
    // Checked before any indexing, since planes[i] is paired with segments[i] throughout. Fewer
    // than two planes fix no line.
    if (count < 2 || segments.size() < count)
        return kFitPlanesParallel;
    if (count == 2)
    {
        if (!intersectPlanes(*planes[0], *planes[1], fitted, kTwoPlaneCosineLimit))
            return kFitPlanesParallel;
    }
    else
    {
        std::vector<float> normals(count * 3), rows(count * 3);
        // The line's direction should be perpendicular to every normal. The unit vector with the
        // smallest sum of squared dot products with them is the last row of V^T, hence vt[6] to
        // vt[8] below.
        for (uint64_t i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c)
                normals[i * 3 + c] = planes[i]->normal[c];
        float vt[9];
        rightSingularVectors(normals.data(), static_cast<int32_t>(count), 3, vt);
        const float direction[3] = {vt[6], vt[7], vt[8]};
        const int k = DominantAxis(direction);
        // The point is sought where coordinate k is 0, which the line surely crosses because its
        // direction is largest along k. Each plane then reads n_i x + n_j y + offset = 0, a row
        // applied to (x, y, 1).
        int others[2], o = 0;
        for (int axis = 0; axis < 3; ++axis)
            if (axis != k)
                others[o++] = axis;
        for (uint64_t i = 0; i < count; ++i)
        {
            rows[i * 3] = planes[i]->normal[others[0]];
            rows[i * 3 + 1] = planes[i]->normal[others[1]];
            rows[i * 3 + 2] = planes[i]->offset;
        }
        rightSingularVectors(rows.data(), static_cast<int32_t>(count), 3, vt);
        float point[3] = {0, 0, 0};
        // Dividing by the third component turns the singular vector into (x, y, 1) and cancels its
        // arbitrary sign. For the planes x = 2, y = 3 and x + y = 5 the vector is proportional to
        // (2, 3, 1), so the point is (2, 3, 0).
        point[others[0]] = vt[6] / vt[8];
        point[others[1]] = vt[7] / vt[8];
        // Planes with no common point in reach (w = 0) give no line.
        if (!Finite3(point) || !Finite3(direction))
            return kFitPlanesParallel;
        fitted.set(point, direction, true);
    }
    float lo = 0, hi = 0;
    bool ascending = true;
    for (uint64_t i = 0; i < count; ++i)
    {
        const LineSegment* segment = segments[i];
        float range[2];
        if (segment == nullptr || !fitted.parameterRange(segment->startPlane.normal, segment->startPlane.offset,
                                                         segment->endPlane.normal, segment->endPlane.offset, range))
            return kFitBadExtent;
        if (i == 0)
        {
            // The first sighting decides which way the parameter runs from start to end, and later
            // ones extend the range that way. Ranges (1,4) and (2,6) give lo = 1, hi = 6; ranges
            // (4,1) and (6,2) give lo = 6, hi = 1.
            ascending = range[0] < range[1];
            lo = range[0];
            hi = range[1];
        }
        else if (ascending)
        {
            lo = std::min(lo, range[0]);
            hi = std::max(hi, range[1]);
        }
        else
        {
            lo = std::max(lo, range[0]);
            hi = std::min(hi, range[1]);
        }
    }
    if (count >= 4)
    {
        // An incoming extent of 0 makes the ratio infinite or NaN, and both fail the test. From an
        // incoming extent of 2, a new one of 1 (ratio 0.5) passes and one of 0.5 (ratio 0.25) is
        // refused.
        const float ratio = std::fabs(lo - hi) / std::fabs(previous[0] - previous[1]);
        if (!(ratio <= 15 && ratio >= 0.3f))
            return kFitBadExtent;
    }
    fitted.setRange(lo, hi);
    if (!Finite3(fitted.start) || !Finite3(fitted.end))
        return kFitBadExtent;
    line = fitted;
    return kFitCommitted;
}

// ---- the line's own operations ----------------------------------------------------------

float MapLine::reprojectionError(const Line3D& candidate)
{
    double total = 0;
    observations.forEach([&](MapLineObservation* observation) {
        double error = INFINITY;
        double s[2], e[2];
        // Endpoints behind the keyframe, or projecting to one point (closer
        // than 1e-6 in normalised units, a thousandth of a pixel: rounding
        // of a camera on the line), give no line to measure against: an
        // infinite error, which no limit accepts.
        if (observation->keyframe != nullptr && observation->segment != nullptr &&
            ProjectInto(*observation->keyframe, candidate.start, s) &&
            ProjectInto(*observation->keyframe, candidate.end, e))
        {
            const double length = std::hypot(e[0] - s[0], e[1] - s[1]);
            if (length > 1e-6)
            {
                // (nx, ny) is the unit normal of the projected line, so each dot product is an
                // endpoint's distance from the unbounded line, not from the projected segment.
                // With s = (0,0) and e = (1,0), observed endpoints at heights 0.01 and 0.03 give
                // an error of 0.02.
                const double nx = (s[1] - e[1]) / length, ny = (e[0] - s[0]) / length;
                const LineSegment& g = *observation->segment;
                const double d0 = std::fabs(nx * (g.x0 - s[0]) + ny * (g.y0 - s[1]));
                const double d1 = std::fabs(nx * (g.x1 - s[0]) + ny * (g.y1 - s[1]));
                error = (d0 + d1) / 2;
            }
        }
        observation->error = static_cast<float>(error);
        total += error;
    });
    return static_cast<float>(total);
}

int32_t MapLine::refit(float limit)
{
    const uint64_t n = observations.liveCount();
    if (n < 3)
        return kFitTooFewObservations;
    Line3D candidate = geometry;
    const int32_t fitted = fitLineToPlanes(planes, segments, candidate);
    if (fitted != kFitCommitted)
        return fitted;
    const float error = reprojectionError(candidate);
    // The limit is per sighting while error is a sum: with 4 sightings and a limit of 0.01 the sum
    // may reach 0.04. One infinite error exceeds a finite limit, whatever the other sightings say.
    if (!(error <= static_cast<float>(n) * limit))
        return kFitErrorTooLarge;
    // Depth varies linearly along the line, so two ends in front of a camera put everything
    // between them in front as well.
    for (const SmartPtr<Keyframe>& keyframe : keyframes)
        if (!(DepthIn(*keyframe, candidate.start) > 0) || !(DepthIn(*keyframe, candidate.end) > 0))
            return kFitBehindCamera;
    geometry = candidate;
    meanError = error / static_cast<float>(n);
    return kFitCommitted;
}

bool MapLine::initialiseFromTwoViews(float limit)
{
    if (segments.size() < 2 || planes.size() < 2 || keyframes.empty() || segments[0] == nullptr ||
        segments[1] == nullptr)
        return false;
    if (!(std::fabs(Dot(planes[0]->normal, planes[1]->normal)) <= limit))
        return false;
    Line3D line = geometry;
    if (!intersectPlanes(*planes[0], *planes[1], line, limit))
        return false;
    const LineSegment& first = *segments[0];
    const LineSegment& second = *segments[1];
    float range0[2], range1[2];
    if (!line.parameterRange(first.startPlane.normal, first.startPlane.offset, first.endPlane.normal,
                             first.endPlane.offset, range0))
        return false;
    // The points at the first sighting's ends must be in front of its camera.
    line.setRange(range0[0], range0[1]);
    if (!(DepthIn(*keyframes[0], line.start) > 0) || !(DepthIn(*keyframes[0], line.end) > 0))
        return false;
    if (!line.parameterRange(second.startPlane.normal, second.startPlane.offset, second.endPlane.normal,
                             second.endPlane.offset, range1))
        return false;
    // A segment may run either way along the line, so each range is sorted before comparing.
    // Ranges (4,1) and (2,6) become 1 to 4 and 2 to 6, overlap, and join to 1 to 6; 0 to 2 and 3
    // to 5 are refused.
    const float lo0 = std::min(range0[0], range0[1]), hi0 = std::max(range0[0], range0[1]);
    const float lo1 = std::min(range1[0], range1[1]), hi1 = std::max(range1[0], range1[1]);
    if (hi1 < lo0 || lo1 > hi0)
        return false;
    const float start = std::min(lo0, lo1), end = std::max(hi0, hi1);
    if (start == end)
        return false;
    line.setRange(start, end);
    if (!Finite3(line.start) || !Finite3(line.end))
        return false;
    // Nothing in the line has changed up to here, so each refusal above leaves it intact. The
    // state is not advanced by this method.
    geometry = line;
    meanError = reprojectionError(geometry);
    const float* centre = keyframes[0]->pose.centre;
    for (int i = 0; i < 3; ++i)
        viewOffset[i] = centre[i] - geometry.start[i];
    return true;
}

uint64_t MapLine::addObservation(Keyframe* keyframe, LineSegment* segment, float limit)
{
    // The id is the low 16 bits of the counter, so it returns to 0 after 65535.
    auto* observation =
        MapLineObservation::create(static_cast<uint16_t>(nextObservationId & 0xFFFF), keyframe, segment, 1.0);
    ++nextObservationId;
    if (!observations.insert(observation))
    {
        delete observation;
        return observationCount;
    }
    if (state >= kStateBuilt && segment != nullptr)
    {
        keyframes.pushBack(SmartPtr<Keyframe>(keyframe));
        segments.pushBack(segment);
        // This points into the segment itself, so the segment must outlive the entry and stay at
        // its address. A later change of its plane is seen by the next fit.
        planes.pushBack(&segment->plane);
        if (state > kStateBuilt)
        {
            // Only too few sightings undoes the addition. Any other code, such as
            // kFitErrorTooLarge, keeps the sighting although the geometry stays as it was. The new
            // one is already counted: a line with two sightings reaches three and is fitted, a
            // line with one is rolled back.
            if (refit(limit) != kFitTooFewObservations)
            {
                segment->status = LineSegment::kStatusInUse;
                if (state < kStateGrown)
                    state = kStateGrown;
            }
            else
            {
                // The table entry goes before the delete because the handle is read from the
                // observation. The last element of each array is the one pushed above.
                observations.remove(observation->handle);
                keyframes.erase(keyframes.size() - 1);
                segments.erase(segments.size() - 1);
                planes.erase(planes.size() - 1);
                delete observation;
            }
        }
    }
    observationCount = observations.liveCount();
    return observationCount;
}

bool MapLine::absorbObservations(MapLine& other, float limit)
{
    bool taken = false;
    // other must be a different line, since this loop inserts into this line's table while it
    // walks the other's. New records are made, and the other line keeps its own.
    other.observations.forEach([&](MapLineObservation* theirs) {
        ++theirs->uses;
        auto* ours = MapLineObservation::create(static_cast<uint16_t>(nextObservationId & 0xFFFF), theirs->keyframe,
                                                theirs->segment, theirs->value);
        ++nextObservationId;
        if (theirs->segment == nullptr || !observations.insert(ours))
        {
            --nextObservationId;
            delete ours;
            return;
        }
        keyframes.pushBack(SmartPtr<Keyframe>(theirs->keyframe));
        segments.pushBack(theirs->segment);
        planes.pushBack(&theirs->segment->plane);
        // The refit runs after each sighting, so those already taken take part in judging the
        // next. As in addObservation, only too few sightings rolls one back. Segment status is not
        // written here.
        if (refit(limit) != kFitTooFewObservations)
        {
            taken = true;
            return;
        }
        observations.remove(ours->handle);
        keyframes.erase(keyframes.size() - 1);
        segments.erase(segments.size() - 1);
        planes.erase(planes.size() - 1);
        --nextObservationId;
        delete ours;
    });
    if (!taken)
        return false;
    observationCount = observations.liveCount();
    other.state = kStateMerged;
    return true;
}
}
