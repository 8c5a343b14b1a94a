/*
 * Turns a target's four corners into the pixel rows it covers in a camera image. VisibleOutline
 * moves the corners into the camera frame, has them clipped edge by edge at the near plane and
 * projects the rest to integer pixels. GrowAndClipOutline widens such an outline and cuts it to
 * the image, and ScanConvertOutline reduces a polygon to one column span per row. Results go to
 * the caller's lists, which are emptied and refilled. Plane setup and clipping share one
 * convention: a signed distance of zero or more is inside.
 */
#include "Tracking/Geometry/TargetOutline.h"

#include <algorithm>
#include <cmath>

namespace VRIX
{
namespace
{
float Side(const FrustumPlane& plane, const OutlinePoint& p)
{
    return plane.normal[0] * p.x + plane.normal[1] * p.y + plane.normal[2] * p.z - plane.distance;
}

OutlinePoint Along(const OutlinePoint& from, const OutlinePoint& to, float f)
{
    return {from.x + f * (to.x - from.x), from.y + f * (to.y - from.y), from.z + f * (to.z - from.z)};
}

int32_t ClampedTruncation(float value)
{
    // NaN has no side: it goes to the origin rather than to an undefined int.
    if (!(value == value))
        return 0;
    // The clamp must come before the cast, since converting a float outside the int32 range is
    // undefined. The cast drops the fraction towards 0: 3.9 gives 3, -3.9 gives -3.
    return static_cast<int32_t>(std::clamp(value, -kOutlineCoordinateLimit, kOutlineCoordinateLimit));
}
}

void ComputeFrustumPlanes(FrustumPlane planes[6], const CameraCalibration& camera, const float pose[12],
                          float nearDistance, float farDistance)
{
    const float w = camera.width, h = camera.height;
    const float fx = camera.focalX, fy = camera.focalY, cx = camera.principalX, cy = camera.principalY;
    // Each side normal is an image bound multiplied by z: fx x / z + cx >= 0 becomes fx x + cx z
    // >= 0, and <= w gives (-fx, 0, w - cx). The rows must stay in FrustumPlaneIndex order.
    const float normals[6][3] = {{0, 0, 1},   {0, 0, -1},      {fx, 0, cx},
                                 {-fx, 0, w - cx}, {0, -fy, h - cy}, {0, fy, cy}};
    const float* t = pose + 9;
    for (int i = 0; i < 6; ++i)
    {
        float n[3] = {normals[i][0], normals[i][1], normals[i][2]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length > 0.0f)
            for (float& v : n)
                v /= length;
        float* out = planes[i].normal;
        for (int r = 0; r < 3; ++r)
            out[r] = pose[3 * r] * n[0] + pose[3 * r + 1] * n[1] + pose[3 * r + 2] * n[2];
        // A point on the plane: the camera centre for the sides, and for near and far that centre
        // moved by d along R's third column, the viewing direction.
        float through[3] = {t[0], t[1], t[2]};
        if (i < 2)
        {
            const float d = i == 0 ? nearDistance : farDistance;
            for (int r = 0; r < 3; ++r)
                through[r] += pose[3 * r + 2] * d;
        }
        // Under the identity pose a far distance of 100 gives normal (0, 0, -1) and distance -100,
        // so inside means -z >= -100.
        planes[i].distance = out[0] * through[0] + out[1] * through[1] + out[2] * through[2];
    }
}

// The start settles a, then the end settles b. Both are written even when the answer is 0, so
// callers must go by the code.
int32_t ClipSegmentToPlane(const FrustumPlane& plane, const OutlinePoint& p, const OutlinePoint& q, OutlinePoint& a,
                           OutlinePoint& b)
{
    const float sp = Side(plane, p), sq = Side(plane, q);
    int32_t code = 1;
    if (sp >= 0.0f)
        a = p;
    else
    {
        code = 2;
        // Both ends are outside at equal depth: nothing crosses, and sp - sq would divide by zero.
        if (sp == sq)
        {
            a = p;
            b = q;
            return 0;
        }
        // With sp = -1 and sq = 3 the crossing lies -1 / -4 = 0.25 of the way from P to Q.
        a = Along(p, q, sp / (sp - sq));
    }
    if (sq >= 0.0f)
    {
        b = q;
        return code;
    }
    // The end is outside, so the code set for the start is replaced: nothing if both are outside,
    // else start and crossing.
    code = sp < 0.0f ? 0 : 2;
    const float sa = Side(plane, a);
    if (sq == sa)
    {
        a = p;
        b = q;
        return 0;
    }
    b = Along(q, a, sq / (sq - sa));
    return code;
}

void ClipToNearPlane(const FrustumPlane planes[6], const KitVector<OutlinePoint>& points,
                     KitVector<OutlinePoint>& out)
{
    // Emptied before points is read, so the two must be different lists.
    out.reserve(0);
    const uint64_t n = points.size();
    if (n == 0)
        return;
    if (n == 1)
    {
        for (int i = 0; i < 6; ++i)
            if (!(Side(planes[i], points[0]) >= 0.0f))
                return;
        out.pushBack(points[0]);
        return;
    }
    for (uint64_t i = 0; i < n; ++i)
    {
        OutlinePoint a, b;
        // The modulo joins the last point to the first, closing the polygon.
        const int32_t code = ClipSegmentToPlane(planes[kFrustumNear], points[i], points[(i + 1) % n], a, b);
        if (code >= 1)
            out.pushBack(a);
        if (code == 2)
            out.pushBack(b);
    }
}

bool VisibleOutline(FrustumPlane planes[6], const float corners[12], const float pose[12],
                    const CameraCalibration& camera, int32_t level, KitVector<IntPoint>& outline,
                    KitVector<OutlinePoint>& cameraPoints, KitVector<OutlinePoint>& clipped)
{
    static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    // The corners are tested in camera coordinates, hence the identity pose; the caller's planes
    // are overwritten.
    ComputeFrustumPlanes(planes, camera, kIdentity, 1e-6f, 1e6f);
    cameraPoints.reserve(0);
    for (int c = 0; c < 4; ++c)
    {
        const float* x = corners + 3 * c;
        float v[3];
        for (int r = 0; r < 3; ++r)
            v[r] = pose[3 * r] * x[0] + pose[3 * r + 1] * x[1] + pose[3 * r + 2] * x[2] + pose[9 + r];
        cameraPoints.pushBack(OutlinePoint{v[0], v[1], v[2]});
    }
    // Clipping must precede the division by z, because a corner behind the camera would project
    // mirrored.
    ClipToNearPlane(planes, cameraPoints, clipped);
    if (clipped.size() <= 2)
        return false;
    outline.reserve(0);
    // Keeps the shift count valid for a 32-bit integer.
    const int32_t shift = std::clamp(level, 0, 30);
    for (const OutlinePoint& p : clipped)
    {
        const int32_t u = ClampedTruncation(p.x / p.z * camera.focalX + camera.principalX);
        const int32_t v = ClampedTruncation(p.y / p.z * camera.focalY + camera.principalY);
        // With x / z = 0.25, focal length 400 and principal point 320, u is 420, stored as 105 at
        // level 2.
        outline.pushBack(IntPoint{u >> shift, v >> shift});
    }
    return true;
}

void GrowAndClipOutline(const KitVector<IntPoint>* polygon, int32_t width, int32_t height, KitVector<IntPoint>& out,
                        float growth)
{
    const IntPoint low{2, 2}, high{width - 2, height - 3};
    if (polygon == nullptr)
    {
        out.reserve(0);
        out.pushBack(low);
        out.pushBack(IntPoint{high.x, low.y});
        out.pushBack(high);
        out.pushBack(IntPoint{low.x, high.y});
        return;
    }
    IntPolygon grown;
    float mx = 0.0f, my = 0.0f;
    for (const IntPoint& p : *polygon)
    {
        mx += static_cast<float>(p.x);
        my += static_cast<float>(p.y);
    }
    // An empty polygon skips the division by zero and ends as an empty output.
    if (!polygon->empty())
    {
        mx /= static_cast<float>(polygon->size());
        my /= static_cast<float>(polygon->size());
    }
    for (const IntPoint& p : *polygon)
    {
        const float x = static_cast<float>(p.x), y = static_cast<float>(p.y);
        // With x = 100, mean 60 and growth 0.1 the vertex moves to 104.
        grown.points.pushBack(
            IntPoint{ClampedTruncation(x + growth * (x - mx) + 0.5f), ClampedTruncation(y + growth * (y - my) + 0.5f)});
    }
    IntPolygon clipped;
    ClipPolygonToRect(grown, low, high, clipped);
    // The output changes only here, so polygon may point to the same list.
    out.swap(clipped.points);
}

int32_t ScanConvertOutline(const KitVector<IntPoint>& polygon, KitVector<IntPoint>& spans)
{
    spans.reserve(0);
    const uint64_t n = polygon.size();
    if (n == 0)
        return 0;
    int32_t minX = polygon[0].x, maxX = minX, minY = polygon[0].y, maxY = minY;
    for (const IntPoint& p : polygon)
    {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // Widened first, as the difference of two int32 values can overflow.
    const int64_t rows = static_cast<int64_t>(maxY) - minY + 1;
    // A polygon of clamped outline coordinates spans at most 2^21 + 1 rows.
    if (rows > (int64_t(1) << 22) || !spans.resize(static_cast<uint64_t>(rows)))
    {
        spans.reserve(0);
        return minY;
    }
    // Starts inverted so that the first mark sets both ends: columns 3 to 9 start as (9, 3), and a
    // mark at 5 makes (5, 5).
    for (IntPoint& s : spans)
        s = IntPoint{maxX, minX};
    auto mark = [&](float x, float y) {
        const int64_t c = static_cast<int64_t>(x + 0.5f);
        // Truncation rounds negative halves towards 0, so a point can land a
        // row past the box; such marks are dropped.
        const int64_t r = static_cast<int64_t>(y + 0.5f) - minY;
        if (r < 0 || r >= rows)
            return;
        IntPoint& s = spans[static_cast<uint64_t>(r)];
        s.x = static_cast<int32_t>(std::min<int64_t>(s.x, c));
        s.y = static_cast<int32_t>(std::max<int64_t>(s.y, c));
    };
    for (uint64_t i = 0; i < n; ++i)
    {
        float x0 = static_cast<float>(polygon[i].x), y0 = static_cast<float>(polygon[i].y);
        float x1 = static_cast<float>(polygon[(i + 1) % n].x), y1 = static_cast<float>(polygon[(i + 1) % n].y);
        // Marked before any swap: a swapped edge is walked from its other end and stops short of
        // this vertex.
        mark(x0, y0);
        float dx = x1 - x0, dy = y1 - y0;
        if (dx == 0.0f && dy == 0.0f)
            continue;
        float stepX, stepY;
        int64_t steps;
        // Stepping one pixel along the longer axis moves the other by at most one, so no row
        // between is skipped.
        if (std::fabs(dx) >= std::fabs(dy))
        {
            if (dx < 0.0f)
            {
                std::swap(x0, x1);
                std::swap(y0, y1);
                dx = -dx;
                dy = -dy;
            }
            stepX = 1.0f;
            stepY = dy / dx;
            steps = static_cast<int64_t>(dx + 0.5f);
        }
        else
        {
            if (dy < 0.0f)
            {
                std::swap(x0, x1);
                std::swap(y0, y1);
                dx = -dx;
                dy = -dy;
            }
            stepX = dx / dy;
            stepY = 1.0f;
            steps = static_cast<int64_t>(dy + 0.5f);
        }
        float x = x0, y = y0;
        // The bound caps the work per edge; a longer edge is marked only over its first 2048
        // steps.
        for (int64_t k = 0, end = std::min<int64_t>(steps, 2048); k < end; ++k)
        {
            mark(x, y);
            x += stepX;
            y += stepY;
        }
    }
    return minY;
}
}
