/*
 * Finds the part of the view that a convex solid covers by clipping its faces one at a time,
 * projecting the surviving corners and keeping their running minimum and maximum. The extremes
 * start inverted, and a separate flag records whether any corner counted.
 */
#include "Runtime/Geometry/PolyhedronProjection.h"

#include <algorithm>

#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"

namespace
{
// Keeps the part of the polygon on the plane's inner side, appending its
// corners to the output (at most twice the polygon's corners).
void ClipPolygon(const Vector3f* polygon, int count, const Plane& plane, Vector3f* out, int& outCount)
{
    // Each corner adds at most itself and one crossing on the edge after it, so four corners fill
    // at most the eight places the caller provides.
    for (int i = 0; i < count; ++i)
    {
        const Vector3f& a = polygon[i];
        const Vector3f& b = polygon[(i + 1) % count];
        const float da = plane.GetDistanceToPoint(a);
        const float db = plane.GetDistanceToPoint(b);
        if (da >= 0.0f)
            out[outCount++] = a;
        // The signs differ here, so da - db is never zero. With da = 1 and db = -3 the fraction is
        // 0.25, a quarter of the way from a to b.
        if ((da >= 0.0f) != (db >= 0.0f))
            out[outCount++] = a + (b - a) * (da / (da - db));
    }
}
}

bool ProjectPolyhedronToRect(const Vector3f* corners, const uint8_t* vertexCounts, int faceCount, const Plane& cut,
                             const Matrix4x4f& worldToClip, Rectf& out)
{
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    bool any = false;
    const Vector3f* face = corners;
    for (int f = 0; f < faceCount; ++f)
    {
        const int count = std::min<int>(vertexCounts[f], 4);
        Vector3f clipped[8];
        int clippedCount = 0;
        ClipPolygon(face, count, cut, clipped, clippedCount);
        // Steps over all the face's corners, even those beyond the four that were used.
        face += vertexCounts[f];
        for (int v = 0; v < clippedCount; ++v)
        {
            const Vector4f clip = worldToClip.MultiplyVector4(Vector4f(clipped[v].x, clipped[v].y, clipped[v].z, 1.0f));
            if (clip.w <= 1e-7f)
                continue;
            any = true;
            minX = std::min(minX, clip.x / clip.w);
            minY = std::min(minY, clip.y / clip.w);
            maxX = std::max(maxX, clip.x / clip.w);
            maxY = std::max(maxY, clip.y / clip.w);
        }
    }
    if (!any)
        return false;
    // Kept within the view: a scissor rectangle past its edges means nothing.
    minX = std::clamp(minX, -1.0f, 1.0f);
    minY = std::clamp(minY, -1.0f, 1.0f);
    maxX = std::clamp(maxX, -1.0f, 1.0f);
    maxY = std::clamp(maxY, -1.0f, 1.0f);
    // Maps [-1, 1] to [0, 1]: x from -0.5 to 0.5 becomes position 0.25 and width 0.5.
    out = Rectf((minX + 1.0f) * 0.5f, (minY + 1.0f) * 0.5f, (maxX - minX) * 0.5f, (maxY - minY) * 0.5f);
    // A rectangle with no width but some height still counts. out has been written even when this
    // is false.
    return maxX > minX || maxY > minY;
}
