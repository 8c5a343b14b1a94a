/*
 * Cuts polygons by planes, with one single-plane clip serving two larger jobs.
 * CalculateClippedProjectedBounds packs the clipped polygons into one stack array, then projects
 * them and grows the caller's bounds. ClipFrustumFacesToBox runs six passes, one for each side of
 * the box, and each pass reads what the one before it wrote. Points where edges cross a plane are
 * gathered apart from the polygons: the box passes turn them into a closing polygon, while the
 * bounds code never reads them. ExtrudePointToBoxExit is independent of the clipping and follows a
 * half-line to the far side of a box.
 */
#include "Runtime/Geometry/PolygonClipping.h"

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Matrix4x4.h"

namespace
{
// Appends bounded by a capacity: past it the data is dropped, so storage is
// never overrun however many crossings the input produces.
struct BoundedPoints
{
    Vector3f* data;
    int count;
    int capacity;

    void Append(const Vector3f& p)
    {
        if (count < capacity)
            data[count++] = p;
    }
};
}

bool ClipPolygonByPlane(int count, const Vector3f* vertices, const Plane& plane, uint8_t& outCount,
                        Vector3f* outVertices, int& capCount, Vector3f* capPoints, int outCapacity, int capCapacity)
{
    outCount = 0;
    if (count <= 2)
        return false;

    // The limit of 255 keeps the count within the uint8_t it is returned in; a count of 256 would
    // come back as 0.
    BoundedPoints out = {outVertices, 0, outCapacity < 255 ? outCapacity : 255};
    // Appending starts at the caller's capCount, so calls for several polygons collect into one
    // list. A null capPoints gives capacity 0, and then nothing is written and capCount stays as
    // it was.
    BoundedPoints caps = {capPoints, capCount, capPoints != nullptr ? capCapacity : 0};

    // Edge k -> k + 1, the last one closing to vertex 0.
    bool firstOutside = plane.GetDistanceToPoint(vertices[0]) < 0.0f;
    // The side of vertex 0 is kept for the closing edge, and each other vertex's side is carried
    // on to the next edge. Both edges at a vertex therefore agree on its side.
    bool fromOutside = firstOutside;
    for (int k = 0; k < count; ++k)
    {
        const Vector3f& from = vertices[k];
        const int toIndex = k + 1 < count ? k + 1 : 0;
        const Vector3f& to = vertices[toIndex];
        const bool toOutside = toIndex == 0 ? firstOutside : plane.GetDistanceToPoint(to) < 0.0f;
        // Each edge emits its end vertex, never its start, which belongs to the edge before. For a
        // square with only vertex 2 outside, the edges emit 1, a crossing, a crossing and 3, then
        // 0: five vertices in perimeter order.
        if (!fromOutside && !toOutside)
        {
            out.Append(to);
        }
        else if (!fromOutside && toOutside)
        {
            Vector3f crossing;
            if (IntersectSegmentPlane(from, to, plane, &crossing))
            {
                out.Append(crossing);
                caps.Append(crossing);
            }
        }
        else if (fromOutside && !toOutside)
        {
            Vector3f crossing;
            if (IntersectSegmentPlane(from, to, plane, &crossing))
            {
                out.Append(crossing);
                caps.Append(crossing);
            }
            // The crossing comes before the vertex on the way in, which keeps the output in order
            // along the edge.
            out.Append(to);
        }
        fromOutside = toOutside;
    }

    if (capPoints != nullptr)
        capCount = caps.count;
    outCount = static_cast<uint8_t>(out.count);
    return out.count != 0;
}

void CalculateClippedProjectedBounds(const Vector3f* vertices, const uint8_t* vertexCounts, int polygonCount,
                                     const Plane& plane, const Matrix4x4f& m, MinMaxAABB& bounds)
{
    Vector3f clipped[kClippedBoundsMaxVertices];
    Vector3f caps[kClippedBoundsMaxCapPoints];
    int clippedCount = 0;
    int capCount = 0;

    const int polygons = polygonCount < kClippedBoundsMaxPolygons ? polygonCount : kClippedBoundsMaxPolygons;
    const Vector3f* polygon = vertices;
    for (int i = 0; i < polygons; ++i)
    {
        uint8_t count = 0;
        // Write position and remaining room move together: with 120 vertices stored, the next
        // polygon may add 8. At 128 the room is 0 and further polygons add nothing.
        ClipPolygonByPlane(vertexCounts[i], polygon, plane, count, clipped + clippedCount, capCount, caps,
                           kClippedBoundsMaxVertices - clippedCount, kClippedBoundsMaxCapPoints);
        clippedCount += count;
        // Advances by the input count, not the clipped one, so a polygon that was cut away
        // entirely still leaves the next one correctly located.
        polygon += vertexCounts[i];
    }

    const float* e = m.m_Data;
    for (int i = 0; i < clippedCount; ++i)
    {
        const Vector3f& v = clipped[i];
        // The w row of the matrix, whose elements lie four apart in m_Data.
        const float w = e[15] + (e[3] * v.x + e[7] * v.y + e[11] * v.z);
        if (Abs(w) > 1.0e-7f)
            bounds.Encapsulate(m.MultiplyPoint3(v) / w);
        else
            bounds.Encapsulate(Vector3f::zero);
    }

    // Minimums are only raised and maximums only lowered, so a side already within the range keeps
    // its value. z is not limited.
    bounds.m_Min.x = FloatMax(bounds.m_Min.x, -1.0f);
    bounds.m_Min.y = FloatMax(bounds.m_Min.y, -1.0f);
    bounds.m_Max.x = FloatMin(bounds.m_Max.x, 1.0f);
    bounds.m_Max.y = FloatMin(bounds.m_Max.y, 1.0f);
}

namespace PolygonClippingDetail
{
int ClipFrustumFacesToBox(const Vector3f corners[8], const MinMaxAABB& box, const FrustumClipStorage& storage,
                          const Vector3f** result)
{
    // Corners 0 to 3 are one end and 4 to 7 the other, with corner k joined to k + 4. Each corner
    // lies in three faces, and two faces sharing an edge run along it in opposite directions.
    static const int kFaces[6][4] = {
        {0, 1, 2, 3}, {7, 6, 5, 4}, {0, 3, 7, 4}, {1, 5, 6, 2}, {4, 5, 1, 0}, {6, 7, 3, 2},
    };
    // Normals point into the box, so the kept side is the inside. With m_Min.y = 2 the first plane
    // is (0, 1, 0, -2): y = 5 gives 3 and is kept, y = 1 gives -1 and is cut.
    const Plane planes[6] = {
        Plane(0, 1, 0, -box.m_Min.y), Plane(0, -1, 0, box.m_Max.y),
        Plane(1, 0, 0, -box.m_Min.x), Plane(-1, 0, 0, box.m_Max.x),
        Plane(0, 0, 1, -box.m_Min.z), Plane(0, 0, -1, box.m_Max.z),
    };

    int current = 0;
    int vertexCount = 0;
    int polygonCount = 0;
    for (int f = 0; f < 6 && polygonCount < storage.polygonCapacity; ++f)
    {
        // A face goes in whole or not at all, and the first that does not fit ends the loading.
        if (vertexCount + 4 > storage.vertexCapacity)
            break;
        PolygonRecord& rec = storage.polygons[current][polygonCount++];
        rec.first = vertexCount;
        rec.count = 4;
        for (int k = 0; k < 4; ++k)
            storage.vertices[current][vertexCount++] = corners[kFaces[f][k]];
    }

    for (int p = 0; p < 6; ++p)
    {
        // A pass reads one pool and writes the other, since clipping can add vertices and would
        // overwrite input not yet read if done in place.
        const int next = 1 - current;
        Vector3f* const dst = storage.vertices[next];
        PolygonRecord* const dstPolygons = storage.polygons[next];
        int dstVertices = 0;
        int dstPolygonCount = 0;
        // Starts again for every plane, because a cap may only join points lying on the same cut.
        int capCount = 0;

        for (int i = 0; i < polygonCount; ++i)
        {
            if (dstPolygonCount >= storage.polygonCapacity)
                break;
            const PolygonRecord& src = storage.polygons[current][i];
            uint8_t count = 0;
            ClipPolygonByPlane(src.count, storage.vertices[current] + src.first, planes[p], count, dst + dstVertices,
                               capCount, storage.capPoints, storage.vertexCapacity - dstVertices,
                               storage.capCapacity);
            // A face cut away entirely gets no record, so the next pass sees no empty polygons.
            if (count == 0)
                continue;
            dstPolygons[dstPolygonCount++] = PolygonRecord{dstVertices, count};
            dstVertices += count;
        }

        // The cut surface's points close the volume again as one more polygon
        // (after the last plane nothing needs closing).
        if (p < 5 && capCount > 0 && dstPolygonCount < storage.polygonCapacity)
        {
            int room = storage.vertexCapacity - dstVertices;
            if (room > 255)
                room = 255;
            const int n = capCount < room ? capCount : room;
            if (n > 0)
            {
                for (int k = 0; k < n; ++k)
                    dst[dstVertices + k] = storage.capPoints[k];
                dstPolygons[dstPolygonCount++] = PolygonRecord{dstVertices, n};
                dstVertices += n;
            }
        }

        current = next;
        vertexCount = dstVertices;
        polygonCount = dstPolygonCount;
        // With nothing left, the remaining planes have nothing to cut.
        if (polygonCount == 0)
            break;
    }

    *result = storage.vertices[current];
    return polygonCount == 0 ? 0 : vertexCount;
}

bool ExtrudePointToBoxExit(const Vector3f& p, const Vector3f& direction, const MinMaxAABB& box, Vector3f& exitPoint)
{
    // The half-line p + t * dir, t >= 0, with dir = -direction.
    float tMin = 0.0f;
    // Stays the limit if no axis narrows it, as when every component of direction counts as
    // parallel and p is in the box.
    float tMax = 1.0e30f;
    for (int i = 0; i < 3; ++i)
    {
        const float dir = -direction[i];
        if (Abs(dir) <= 1.0e-10f)
        {
            // A parallel axis sets no limit on t; it only decides whether the line runs between
            // the two sides at all.
            if (p[i] < box.m_Min[i] || p[i] > box.m_Max[i])
                return false;
            continue;
        }
        float t1 = (box.m_Min[i] - p[i]) / dir;
        float t2 = (box.m_Max[i] - p[i]) / dir;
        // A negative dir meets the maximum side first, so the two are put in order of entry and
        // exit.
        if (t1 > t2)
        {
            const float t = t1;
            t1 = t2;
            t2 = t;
        }
        // The interval shrinks to the overlap of all slabs. With p.x = 0, direction (-1, 0, 0) and
        // the box from x = 2 to 4, t runs from 2 to 4 and the exit is at x = 4, provided y and z
        // lie within the box. Since tMin starts at 0, a box wholly behind p is rejected.
        tMin = FloatMax(tMin, t1);
        tMax = FloatMin(tMax, t2);
        if (tMin > tMax)
            return false;
    }
    exitPoint = p - direction * tMax;
    return true;
}
}
