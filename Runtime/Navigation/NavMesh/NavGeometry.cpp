/*
 * Computes nearest points, distances, clipping, containment and overlap on plain float positions,
 * keeping no state between calls. Polygon loops pair vertex i with its predecessor j and start
 * with the closing edge, so edge j runs from vertex j to the next one. Segment clipping and the
 * convex containment test share one sign convention and depend on the polygon's winding; the
 * crossing-number and overlap tests do not. Edge distances build on distancePointSegment2D, and
 * overlapPolygons2D projects both polygons on the edge normals of each.
 */
#include "Runtime/Navigation/NavMesh/NavGeometry.h"

#include <cmath>

namespace
{
inline float Dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline void Sub(float out[3], const float a[3], const float b[3])
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

// out = a + d * s
inline void Mad(float out[3], const float a[3], const float d[3], float s)
{
    out[0] = a[0] + d[0] * s;
    out[1] = a[1] + d[1] * s;
    out[2] = a[2] + d[2] * s;
}

inline void Copy(float out[3], const float a[3])
{
    out[0] = a[0];
    out[1] = a[1];
    out[2] = a[2];
}

inline const float* Vertex(const float* polygon, int i)
{
    return polygon + 3 * i;
}
}

// Tries the corners and edges in turn and falls through to the interior. d1 to d6 are the point's
// projections on ab and ac seen from each corner, and va, vb and vc are the unscaled weights of
// the corners; a weight of zero or less puts the point on or beyond the opposite edge.
void closestPointOnTriangle(float out[3], const float point[3], const float a[3], const float b[3], const float c[3])
{
    float ab[3], ac[3], ap[3], bp[3], cp[3];
    Sub(ab, b, a);
    Sub(ac, c, a);
    Sub(ap, point, a);
    const float d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f)
        return Copy(out, a);
    Sub(bp, point, b);
    const float d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3)
        return Copy(out, b);
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f)
        return Mad(out, a, ab, d1 / (d1 - d3));
    Sub(cp, point, c);
    const float d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6)
        return Copy(out, c);
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f)
        return Mad(out, a, ac, d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f)
    {
        float bc[3];
        Sub(bc, c, b);
        return Mad(out, b, bc, (d4 - d3) / ((d4 - d3) + (d5 - d6)));
    }
    // Dividing by the sum makes the weights add up to 1; a gets what v and w leave.
    const float denominator = 1.0f / (va + vb + vc);
    const float v = vb * denominator, w = vc * denominator;
    for (int k = 0; k < 3; ++k)
        out[k] = a[k] + ab[k] * v + ac[k] * w;
}

bool intersectSegmentPolygon2D(const float p0[3], const float p1[3], const float* polygon, int count, float& tmin,
                               float& tmax, int& edgeMin, int& edgeMax)
{
    tmin = 0.0f;
    tmax = 1.0f;
    edgeMin = edgeMax = -1;
    float d[3];
    Sub(d, p1, p0);
    for (int i = 0, j = count - 1; i < count; j = i++)
    {
        const float* vi = Vertex(polygon, i);
        const float* vj = Vertex(polygon, j);
        float e[3];
        Sub(e, vi, vj);
        // n is not negative while p0 is on the inner side of the edge, and den tells the direction
        // of travel: negative enters, positive leaves. Going from x = -1 to x = 3 through a square
        // from 0 to 1, the edge at 0 gives n = -1, den = -4, t = 0.25 and the edge at 1 gives t =
        // 0.5.
        const float n = e[2] * (p0[0] - vj[0]) - e[0] * (p0[2] - vj[2]);
        const float den = d[2] * e[0] - d[0] * e[2];
        if (std::fabs(den) < 1e-8f)
        {
            // Parallel to the edge: outside it misses, else the edge does not clip.
            if (n < 0.0f)
                return false;
            continue;
        }
        const float t = n / den;
        if (den < 0.0f)
        {
            // tmin starts at 0, so a segment that begins inside keeps edgeMin at -1.
            if (t > tmin)
            {
                tmin = t;
                edgeMin = j;
                if (tmin > tmax)
                    return false;
            }
        }
        else if (t < tmax)
        {
            tmax = t;
            edgeMax = j;
            if (tmax < tmin)
                return false;
        }
    }
    return true;
}

float distancePointSegment2D(const float point[3], const float p[3], const float q[3], float& t)
{
    const float pqx = q[0] - p[0], pqz = q[2] - p[2];
    float dx = point[0] - p[0], dz = point[2] - p[2];
    const float length = pqx * pqx + pqz * pqz;
    t = 0.0f;
    // A segment of no length skips the division and keeps t at 0.
    if (length > 0.0f)
    {
        t = (pqx * dx + pqz * dz) / length;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    }
    dx = p[0] + t * pqx - point[0];
    dz = p[2] + t * pqz - point[2];
    return dx * dx + dz * dz;
}

float distancePointSegment3D(const float point[3], const float p[3], const float q[3], float& t)
{
    float pq[3], d[3];
    Sub(pq, q, p);
    Sub(d, point, p);
    const float length = Dot(pq, pq);
    t = 0.0f;
    if (length > 0.0f)
    {
        t = Dot(pq, d) / length;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    }
    float nearest[3];
    Mad(nearest, p, pq, t);
    Sub(d, nearest, point);
    return Dot(d, d);
}

bool heightOnTriangle(const float point[3], const float a[3], const float b[3], const float c[3], float& height)
{
    const float ec[2] = {c[0] - a[0], c[2] - a[2]};
    const float eb[2] = {b[0] - a[0], b[2] - a[2]};
    const float ep[2] = {point[0] - a[0], point[2] - a[2]};
    const float d00 = ec[0] * ec[0] + ec[1] * ec[1];
    const float d01 = ec[0] * eb[0] + ec[1] * eb[1];
    const float d02 = ec[0] * ep[0] + ec[1] * ep[1];
    const float d11 = eb[0] * eb[0] + eb[1] * eb[1];
    const float d12 = eb[0] * ep[0] + eb[1] * ep[1];
    // u and v weigh c and b. With heights a = 0, c = 2, b = 4 and weights u = 0.5, v = 0.25 the
    // result is 2.
    const float inv = 1.0f / (d00 * d11 - d01 * d01);
    const float v = (d00 * d12 - d01 * d02) * inv;
    const float u = (d11 * d02 - d01 * d12) * inv;
    // A degenerate triangle gives NaN weights, which no comparison admits.
    if (v >= -1e-4f && u >= -1e-4f && u + v <= 1.0001f)
    {
        height = a[1] + u * (c[1] - a[1]) + v * (b[1] - a[1]);
        return true;
    }
    return false;
}

bool pointInConvexPolygon2D(const float point[3], const float* polygon, int count)
{
    for (int i = 0, j = count - 1; i < count; j = i++)
    {
        const float* vi = Vertex(polygon, i);
        const float* vj = Vertex(polygon, j);
        // Equal products mean the point is on the edge's line, which does not reject it.
        if ((vi[2] - vj[2]) * (point[0] - vj[0]) < (vi[0] - vj[0]) * (point[2] - vj[2]))
            return false;
    }
    return true;
}

bool distanceToPolygonEdges2D(const float point[3], const float* polygon, int count, float* outDistances,
                              float* outParams)
{
    bool inside = false;
    for (int i = 0, j = count - 1; i < count; j = i++)
    {
        const float* vi = Vertex(polygon, i);
        const float* vj = Vertex(polygon, j);
        // A vertex level with the point counts as below for both of its edges, so passing through
        // it is not counted twice. Ends on different sides also keep the divisor from being zero.
        if ((vi[2] > point[2]) != (vj[2] > point[2]) &&
            point[0] < (vj[0] - vi[0]) * (point[2] - vi[2]) / (vj[2] - vi[2]) + vi[0])
            inside = !inside;
        outDistances[j] = distancePointSegment2D(point, vj, vi, outParams[j]);
    }
    return inside;
}

void projectPolygonOnAxis(const float axis[3], const float* polygon, int count, float& outMin, float& outMax)
{
    // The count test keeps an empty polygon from being read.
    outMin = outMax = count > 0 ? axis[0] * polygon[0] + axis[2] * polygon[2] : 0.0f;
    for (int i = 1; i < count; ++i)
    {
        const float* v = Vertex(polygon, i);
        const float d = axis[0] * v[0] + axis[2] * v[2];
        outMin = d < outMin ? d : outMin;
        outMax = d > outMax ? d : outMax;
    }
}

namespace
{
// Whether an edge of a separates the two polygons.
bool SeparatedByEdgesOf(const float* a, int countA, const float* b, int countB)
{
    for (int i = 0, j = countA - 1; i < countA; j = i++)
    {
        const float* vi = Vertex(a, i);
        const float* vj = Vertex(a, j);
        // Perpendicular to the edge in xz. Convex shapes that are apart have a gap along such a
        // normal of one of them, hence the caller tries the edges of both polygons.
        const float axis[3] = {vi[2] - vj[2], 0.0f, -(vi[0] - vj[0])};
        float minA, maxA, minB, maxB;
        projectPolygonOnAxis(axis, a, countA, minA, maxA);
        projectPolygonOnAxis(axis, b, countB, minB, maxB);
        if (maxB < minA + 1e-4f || maxA - 1e-4f < minB)
            return true;
    }
    return false;
}
}

bool overlapPolygons2D(const float* polygonA, int countA, const float* polygonB, int countB)
{
    return !SeparatedByEdgesOf(polygonA, countA, polygonB, countB) &&
           !SeparatedByEdgesOf(polygonB, countB, polygonA, countA);
}

void orientedBoxCorners(float out[8][3], const float center[3], const float halfExtents[3], const float axisX[3],
                        const float axisY[3], const float axisZ[3])
{
    for (int k = 0; k < 8; ++k)
    {
        // k = 5 is binary 101: plus on axisX, minus on axisY, plus on axisZ. The axes are used as
        // given, so the half extents are true lengths only for unit axes.
        const float sx = (k & 1) != 0 ? halfExtents[0] : -halfExtents[0];
        const float sy = (k & 2) != 0 ? halfExtents[1] : -halfExtents[1];
        const float sz = (k & 4) != 0 ? halfExtents[2] : -halfExtents[2];
        for (int a = 0; a < 3; ++a)
            out[k][a] = center[a] + sx * axisX[a] + sy * axisY[a] + sz * axisZ[a];
    }
}
