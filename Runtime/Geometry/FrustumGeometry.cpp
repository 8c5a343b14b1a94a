/*
 * Builds, cuts and measures view-frustum slices. Corners come from the device cube through a
 * clip-to-world matrix, can be narrowed to a depth range, and can then be bounded by a sphere or
 * clipped to the outline of a box. These steps rely on one corner order, near ring 0-3 and far
 * ring 4-7, where corner i + 4 is the far end of the edge starting at corner i. The pyramid and
 * point-sphere helpers stand apart from that order, and no function keeps state between calls.
 */
#include "Runtime/Geometry/FrustumGeometry.h"

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"

#include <algorithm>
#include <cmath>

namespace
{
const float kFrustumCornerSigns[8][3] = {
    {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
    {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1},
};

inline double Determinant4(const float rows[4][4])
{
    Matrix4x4f m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.Get(r, c) = rows[r][c];
    return m.GetDeterminant();
}
}

void ExtractFrustumCorners(const Matrix4x4f& clipToWorld, Vector3f out[8])
{
    const float* m = clipToWorld.m_Data;
    for (int k = 0; k < 8; ++k)
    {
        const Vector3f ndc(kFrustumCornerSigns[k][0], kFrustumCornerSigns[k][1], kFrustumCornerSigns[k][2]);
        // Elements 3, 7, 11 and 15 form the matrix's bottom row, which yields w. MultiplyPoint3
        // leaves the perspective divide to be done here.
        const float w = m[15] + ndc.x * m[3] + ndc.y * m[7] + ndc.z * m[11];
        if (Abs(w) <= 1.0e-7f)
            out[k] = Vector3f::zero;
        else
            out[k] = clipToWorld.MultiplyPoint3(ndc) / w;
    }
}

void LerpFrustumCorners(const Vector3f in[8], Vector3f out[8], float nearT, float farT)
{
    for (int i = 0; i < 4; ++i)
    {
        // Both ends are copied before either is overwritten, which is what lets in and out be the
        // same array. With depths 0 and 100, nearT 0.25 and farT 0.5 give 25 and 50.
        const Vector3f nearCorner = in[i];
        const Vector3f farCorner = in[i + 4];
        out[i] = farCorner * nearT + nearCorner * (1.0f - nearT);
        out[i + 4] = farCorner * farT + nearCorner * (1.0f - farT);
    }
}

void CalculateFrustumSliceSphere(const Vector3f corners[8], Vector3f& outCenter, float& outRadius)
{
    const Vector3f p[4] = {corners[0], corners[3], corners[5], corners[7]};

    // Corners 5 and 7 are opposite on the far face, so no smaller sphere can hold both. If it also
    // holds the two near points, it is the smallest for all four.
    Vector3f center = (p[2] + p[3]) * 0.5f;
    float sqrRadius = SqrMagnitude(p[2] - center);
    if (SqrMagnitude(p[0] - center) <= sqrRadius && SqrMagnitude(p[1] - center) <= sqrRadius)
    {
        outCenter = center;
        outRadius = Sqrt(sqrRadius);
        return;
    }

    center = (p[0] + p[1]) * 0.5f;
    sqrRadius = SqrMagnitude(p[0] - center);
    if (SqrMagnitude(p[2] - center) <= sqrRadius && SqrMagnitude(p[3] - center) <= sqrRadius)
    {
        outCenter = center;
        outRadius = Sqrt(sqrRadius);
        return;
    }

    // For a slice symmetric about its axis, these four points fix a centre on that axis, so the
    // sphere passes through the other four corners too.
    CalculateCircumsphere(p, outCenter, outRadius);
}

void CalculateCircumsphere(const Vector3f p[4], Vector3f& outCenter, float& outRadius)
{
    float a[4][4], dx[4][4], dy[4][4], dz[4][4], c[4][4];
    // This is Cramer's rule. Every point on the sphere satisfies 2 * centre.p + k = |p|^2 with k =
    // radius^2 - |centre|^2, so putting s = |p|^2 in place of the x, y or z column and dividing by
    // 2 * detA gives that coordinate of the centre.
    for (int i = 0; i < 4; ++i)
    {
        const float x = p[i].x, y = p[i].y, z = p[i].z;
        const float s = SqrMagnitude(p[i]);
        const float rowA[4] = {x, y, z, 1.0f};
        const float rowDx[4] = {s, y, z, 1.0f};
        const float rowDy[4] = {x, s, z, 1.0f};
        const float rowDz[4] = {x, y, s, 1.0f};
        const float rowC[4] = {s, x, y, z};
        for (int j = 0; j < 4; ++j)
        {
            a[i][j] = rowA[j];
            dx[i][j] = rowDx[j];
            dy[i][j] = rowDy[j];
            dz[i][j] = rowDz[j];
            c[i][j] = rowC[j];
        }
    }
    const float detA = static_cast<float>(Determinant4(a));
    const float detDx = static_cast<float>(Determinant4(dx));
    const float detDy = static_cast<float>(Determinant4(dy));
    const float detDz = static_cast<float>(Determinant4(dz));
    const float detC = static_cast<float>(Determinant4(c));

    const double a2 = detA;
    outCenter = Vector3f(static_cast<float>(detDx * 0.5 / a2), static_cast<float>(detDy * 0.5 / a2),
                         static_cast<float>(detDz * 0.5 / a2));
    // In c the s column stands in front of x, y, z, three swaps from the place of the ones, which
    // flips the sign: detC / detA is -k. For (1,0,0), (-1,0,0), (0,1,0) and (0,0,1) the ratio is
    // -1 and the centre 0, so the radius is 1.
    outRadius = Sqrt(SqrMagnitude(outCenter) - detC / detA);
}

void CalculatePyramidPoints(const Matrix4x4f& m, Vector3f out[5], float distance, float divisor)
{
    // With unit axes, divisor is the cotangent of the half angle: 1 gives a 90 degree pyramid, and
    // distance 10 with divisor 2 gives half size 5. It must not be zero.
    const float h = distance / divisor;
    const Vector3f x = m.GetAxisX();
    const Vector3f y = m.GetAxisY();
    const Vector3f z = m.GetAxisZ();
    const Vector3f p = m.GetPosition();
    out[0] = p;
    out[1] = p - x * h - y * h + z * distance;
    out[2] = p + x * h - y * h + z * distance;
    out[3] = p + x * h + y * h + z * distance;
    out[4] = p - x * h + y * h + z * distance;
}

int ClipSliceByBounds(const Vector3f corners[8], const Vector3f& right, const Vector3f& up, const MinMaxAABB& bounds,
                      Vector3f out[64])
{
    // A box that was never grown has to stop here, since converting it to centre and extent would
    // add +inf to -inf and give NaN.
    if (!bounds.IsValid())
        return 0;
    // The box's rectangle across the light: the four planes parallel to it.
    const AABB box(bounds);
    Vector3f boxCorners[8];
    box.GetVertices(boxCorners);
    // Only the lowest and highest projections matter, so the corner order is irrelevant. A box
    // turned against the axes gets a wider rectangle: half size 1 on x and y, seen along right =
    // (0.707, 0.707, 0), spans about -1.414 to 1.414.
    float lowR = INFINITY, highR = -INFINITY, lowU = INFINITY, highU = -INFINITY;
    for (const Vector3f& c : boxCorners)
    {
        lowR = std::min(lowR, Dot(c, right));
        highR = std::max(highR, Dot(c, right));
        lowU = std::min(lowU, Dot(c, up));
        highU = std::max(highU, Dot(c, up));
    }
    struct Half
    {
        Vector3f axis;
        float sign, limit;  // sign * (dot(p, axis) - limit) >= 0 inside
    };
    const Half halves[4] = {{right, 1.0f, lowR}, {right, -1.0f, highR}, {up, 1.0f, lowU}, {up, -1.0f, highU}};
    // Each row walks around its face so that neighbours share an edge; the clipping below treats
    // consecutive entries, and last to first, as edges.
    static const int kFaces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    int count = 0;
    for (const auto& face : kFaces)
    {
        // Four planes add at most one vertex each: 8 fit.
        Vector3f polygon[8], next[8];
        int n = 4;
        for (int i = 0; i < 4; ++i)
            polygon[i] = corners[face[i]];
        // Each pass cuts the polygon by one plane, keeping inside vertices and adding a point
        // where an edge crosses, and its result feeds the next pass.
        for (const Half& h : halves)
        {
            int m = 0;
            for (int i = 0; i < n && m < 8; ++i)
            {
                const Vector3f& a = polygon[i];
                const Vector3f& b = polygon[(i + 1) % n];
                const float da = h.sign * (Dot(a, h.axis) - h.limit);
                const float db = h.sign * (Dot(b, h.axis) - h.limit);
                if (da >= 0.0f)
                    next[m++] = a;
                // One end is inside and the other outside, so da - db can't be zero. With da = 3
                // and db = -1 the new point lies 3/4 of the way from a to b.
                if ((da >= 0.0f) != (db >= 0.0f) && m < 8)
                    next[m++] = a + (b - a) * (da / (da - db));
            }
            n = m;
            std::copy(next, next + n, polygon);
            if (n == 0)
                break;
        }
        // Faces are clipped separately, so shared corners repeat: a slice wholly inside the
        // rectangle gives 6 * 4 = 24 points, not 8. Six polygons of at most 8 vertices make 48,
        // within the 64.
        for (int i = 0; i < n && count < 64; ++i)
            out[count++] = polygon[i];
    }
    return count;
}

void BoundingSphereOfPoints(const Vector3f* points, int count, Vector3f& centre, float& radius)
{
    if (count <= 0)
    {
        centre = Vector3f::zero;
        radius = 0.0f;
        return;
    }
    auto farthest = [&](const Vector3f& from) {
        int best = 0;
        float distance = -1.0f;
        for (int i = 0; i < count; ++i)
        {
            const float d = SqrMagnitude(points[i] - from);
            if (d > distance)
            {
                distance = d;
                best = i;
            }
        }
        return best;
    };
    // The first sweep finds a point far from points[0], the second the point furthest from that
    // one. The pair is only a starting guess, which the loop below corrects.
    const Vector3f a = points[farthest(points[0])];
    const Vector3f b = points[farthest(a)];
    centre = (a + b) * 0.5f;
    radius = Magnitude(b - a) * 0.5f;
    for (int i = 0; i < count; ++i)
    {
        const float d = Magnitude(points[i] - centre);
        if (d > radius)
        {
            // Grow towards the point just enough to hold it.
            const float grown = (radius + d) * 0.5f;
            // The centre moves just enough to keep the far side of the old sphere in place, so
            // points already held stay held. With centre 0, radius 2 and a point at 4, grown is 3
            // and the centre moves to 1, covering -2 to 4.
            centre = centre + (points[i] - centre) * ((grown - radius) / d);
            radius = grown;
        }
    }
}
