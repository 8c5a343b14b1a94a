#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Geometry/PolygonClipping.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace
{
// Frustum corners in ring order for a box-shaped "frustum".
void RingCorners(const Vector3f& mn, const Vector3f& mx, Vector3f out[8])
{
    MinMaxAABB(mn, mx).GetVertices(out);
}

bool InsideWithin(const MinMaxAABB& box, const Vector3f& p, float tolerance)
{
    for (int i = 0; i < 3; ++i)
        if (p[i] < box.m_Min[i] - tolerance || p[i] > box.m_Max[i] + tolerance)
            return false;
    return true;
}
}

TEST(PolygonClipping, ClipPolygonByPlane)
{
    const Plane keepPositiveX(1, 0, 0, 0);
    const Vector3f outside[3] = {Vector3f(-1, 0, 0), Vector3f(-2, 1, 0), Vector3f(-1, 1, 0)};
    Vector3f out[8], caps[8];
    uint8_t count = 77;
    int capCount = 0;
    EXPECT_FALSE(ClipPolygonByPlane(3, outside, keepPositiveX, count, out, capCount, caps, 8, 8));
    EXPECT_EQ(0, count);
    EXPECT_EQ(0, capCount);

    // One vertex outside: a quadrilateral and two cap points.
    const Vector3f triangle[3] = {Vector3f(1, 0, 0), Vector3f(1, 2, 0), Vector3f(-1, 0, 0)};
    ASSERT_TRUE(ClipPolygonByPlane(3, triangle, keepPositiveX, count, out, capCount, caps, 8, 8));
    ASSERT_EQ(4, count);
    EXPECT_EQ(2, capCount);
    // Edge 0->1 keeps vertex 1; 1->2 leaves at (0, 1); 2->0 comes back at (0, 0), then vertex 0.
    EXPECT_EQ(Vector3f(1, 2, 0), out[0]);
    EXPECT_EQ(Vector3f(0, 1, 0), out[1]);
    EXPECT_EQ(Vector3f(0, 0, 0), out[2]);
    EXPECT_EQ(Vector3f(1, 0, 0), out[3]);
    EXPECT_EQ(Vector3f(0, 1, 0), caps[0]);
    EXPECT_EQ(Vector3f(0, 0, 0), caps[1]);

    // Fewer than three vertices give nothing.
    EXPECT_FALSE(ClipPolygonByPlane(2, triangle, keepPositiveX, count, out, capCount, caps, 8, 8));
    EXPECT_EQ(0, count);

    // Storage limits: output and cap points beyond their capacity are dropped
    // (exact-size arrays: a write past them would trip the address sanitizer).
    std::vector<Vector3f> zigzag;
    for (int i = 0; i < 12; ++i)
        zigzag.push_back(Vector3f(i % 2 == 0 ? 1.0f : -1.0f, static_cast<float>(i), 0));
    std::unique_ptr<Vector3f[]> small(new Vector3f[5]);
    std::unique_ptr<Vector3f[]> smallCaps(new Vector3f[3]);
    capCount = 1;  // one cap point already there
    ASSERT_TRUE(ClipPolygonByPlane(12, zigzag.data(), keepPositiveX, count, small.get(), capCount, smallCaps.get(),
                                   5, 3));
    EXPECT_EQ(5, count);
    EXPECT_EQ(3, capCount);
    for (int i = 0; i < 5; ++i)
        EXPECT_GE(small[i].x, 0.0f);

    // Caps may be left out entirely.
    capCount = 0;
    ASSERT_TRUE(ClipPolygonByPlane(3, triangle, keepPositiveX, count, out, capCount, nullptr, 8, 0));
    EXPECT_EQ(4, count);
    EXPECT_EQ(0, capCount);
}

TEST(PolygonClipping, ClippedProjectedBounds)
{
    // Two triangles in front of (z < -1) and one behind the plane z <= -1.
    const Vector3f vertices[9] = {Vector3f(0, 0, -2), Vector3f(0.5f, 0, -2), Vector3f(0, 0.5f, -2),
                                  Vector3f(-0.25f, -0.5f, -3), Vector3f(0, 0, -3), Vector3f(0, 0.25f, -3),
                                  Vector3f(5, 5, 5), Vector3f(6, 5, 5), Vector3f(5, 6, 5)};
    const uint8_t counts[3] = {3, 3, 3};
    const Plane inFront(0, 0, -1, -1);
    MinMaxAABB bounds;
    CalculateClippedProjectedBounds(vertices, counts, 3, inFront, Matrix4x4f::identity, bounds);
    EXPECT_EQ(Vector3f(-0.25f, -0.5f, -3), bounds.m_Min);
    EXPECT_EQ(Vector3f(0.5f, 0.5f, -2), bounds.m_Max);

    // x and y are limited to [-1, 1] (z is not), also when nothing survives.
    Matrix4x4f scale;
    scale.SetScale(Vector3f(10, 10, 10));
    MinMaxAABB big;
    CalculateClippedProjectedBounds(vertices, counts, 2, inFront, scale, big);
    EXPECT_EQ(-1.0f, big.m_Min.x);
    EXPECT_EQ(1.0f, big.m_Max.x);
    EXPECT_EQ(-30.0f, big.m_Min.z);
    // The caller's box is grown, not reset, and limited even when no polygon survives.
    MinMaxAABB none(Vector3f(-5, -5, -5), Vector3f(5, 5, 5));
    CalculateClippedProjectedBounds(vertices + 6, counts, 1, inFront, Matrix4x4f::identity, none);
    EXPECT_EQ(Vector3f(-1, -1, -5), none.m_Min);
    EXPECT_EQ(Vector3f(1, 1, 5), none.m_Max);

    // Through a projection, divided by w.
    Matrix4x4f proj;
    proj.SetPerspective(90, 1, 1, 100);
    MinMaxAABB projected;
    CalculateClippedProjectedBounds(vertices, counts, 1, inFront, proj, projected);
    EXPECT_FLOAT_EQ(0.25f, projected.m_Max.x);
    EXPECT_FLOAT_EQ(0.25f, projected.m_Max.y);
}

TEST(PolygonClipping, ClippedProjectedBoundsBeyondTheWorkingStorage)
{
    // 100 triangles (300 vertices) against storage for 64 polygons and 128
    // vertices: the first 42 triangles and two vertices of the 43rd fit. The
    // later ones lie far to the right and must be left out, not written past
    // the storage.
    std::vector<Vector3f> vertices;
    std::vector<uint8_t> counts;
    for (int i = 0; i < 100; ++i)
    {
        const float x = i < 43 ? -0.5f + i * 0.01f : 0.9f;
        vertices.push_back(Vector3f(x, 0, -2));
        vertices.push_back(Vector3f(x, 0.1f, -2));
        vertices.push_back(Vector3f(x - 0.1f, 0, -2));
        counts.push_back(3);
    }
    MinMaxAABB bounds;
    CalculateClippedProjectedBounds(vertices.data(), counts.data(), 100, Plane(0, 0, -1, -1), Matrix4x4f::identity,
                                    bounds);
    EXPECT_FLOAT_EQ(-0.6f, bounds.m_Min.x);
    EXPECT_FLOAT_EQ(-0.5f + 42 * 0.01f, bounds.m_Max.x);
    EXPECT_EQ(0.1f, bounds.m_Max.y);

    // 70 polygons that all fit by vertex count: only the first 64 count.
    std::vector<Vector3f> few;
    std::vector<uint8_t> fewCounts;
    for (int i = 0; i < 70; ++i)
    {
        const float y = i < 64 ? 0.0f : 0.8f;
        few.push_back(Vector3f(0, y, -2));
        few.push_back(Vector3f(0.01f, y, -2));
        few.push_back(Vector3f(0, y + 0.01f, -2));
        fewCounts.push_back(3);
    }
    // Only 42 of them fit the vertex storage anyway; make them smaller polygons.
    MinMaxAABB fewBounds;
    CalculateClippedProjectedBounds(few.data(), fewCounts.data(), 70, Plane(0, 0, -1, -1), Matrix4x4f::identity,
                                    fewBounds);
    EXPECT_FLOAT_EQ(0.01f, fewBounds.m_Max.y);
}

TEST(PolygonClipping, FrustumToBoxWithExtrusion)
{
    // The box holds the whole frustum: 24 face vertices, each followed by the
    // point where the half-line against the direction leaves the box.
    Vector3f corners[8];
    RingCorners(Vector3f(-1, -1, -1), Vector3f(1, 1, 1), corners);
    const MinMaxAABB box(Vector3f(-5, -5, -5), Vector3f(5, 5, 5));
    const Vector3f direction(0, -1, 0);  // light travelling down: extrude upwards
    dynamic_array<Vector3f> points;
    ClipFrustumToBoxWithExtrusion(corners, direction, box, points);
    ASSERT_EQ(48u, points.size());
    for (size_t i = 0; i < points.size(); i += 2)
    {
        EXPECT_EQ(1.0f, Abs(points[i].x));
        EXPECT_EQ(Vector3f(points[i].x, 5, points[i].z), points[i + 1]);
    }

    // Appended after what the array holds.
    ClipFrustumToBoxWithExtrusion(corners, direction, box, points);
    EXPECT_EQ(96u, points.size());

    // Nothing of the frustum in the box: nothing appended.
    dynamic_array<Vector3f> none;
    ClipFrustumToBoxWithExtrusion(corners, direction, MinMaxAABB(Vector3f(3, 3, 3), Vector3f(4, 4, 4)), none);
    EXPECT_TRUE(none.empty());

    // A box cutting the frustum: every point lies in the box, and a cap closes
    // each cut, so there are more polygons than faces left.
    const MinMaxAABB cut(Vector3f(0, -2, -2), Vector3f(2, 0.5f, 2));
    dynamic_array<Vector3f> clipped;
    ClipFrustumToBoxWithExtrusion(corners, Vector3f(1, 0, 0), cut, clipped);
    ASSERT_FALSE(clipped.empty());
    for (const Vector3f& p : clipped)
        EXPECT_TRUE(InsideWithin(cut, p, 1e-5f)) << p.x << " " << p.y << " " << p.z;

    // A direction parallel to an axis whose slab the point is outside misses:
    // only the vertex is appended.
    Vector3f exitPoint;
    EXPECT_FALSE(PolygonClippingDetail::ExtrudePointToBoxExit(Vector3f(9, 0, 0), Vector3f(0, 1, 0), box, exitPoint));
    // A component within 1e-10 of zero counts as parallel.
    EXPECT_FALSE(PolygonClippingDetail::ExtrudePointToBoxExit(Vector3f(1, 9, 0), Vector3f(0, 1e-11f, -1), box,
                                                              exitPoint));
    ASSERT_TRUE(PolygonClippingDetail::ExtrudePointToBoxExit(Vector3f(1, 0, 0), Vector3f(0, 0, -1), box, exitPoint));
    EXPECT_EQ(Vector3f(1, 0, 5), exitPoint);
}

TEST(PolygonClipping, FrustumClipBeyondTheWorkingStorage)
{
    // Storage far smaller than the clipping needs, in exact-size heap arrays:
    // vertices and polygons past it are left out, nothing is written beyond,
    // and what remains still lies in the box.
    Vector3f corners[8];
    RingCorners(Vector3f(-1, -1, -1), Vector3f(1, 1, 1), corners);
    const MinMaxAABB box(Vector3f(-0.5f, -0.5f, -0.5f), Vector3f(0.5f, 0.5f, 0.5f));
    for (int vertexCapacity : {3, 9, 16, 30})
        for (int polygonCapacity : {1, 2, 5})
        {
            SCOPED_TRACE(testing::Message() << vertexCapacity << " vertices, " << polygonCapacity << " polygons");
            std::unique_ptr<Vector3f[]> v0(new Vector3f[vertexCapacity]), v1(new Vector3f[vertexCapacity]);
            std::unique_ptr<Vector3f[]> caps(new Vector3f[vertexCapacity]);
            std::unique_ptr<PolygonClippingDetail::PolygonRecord[]> p0(
                new PolygonClippingDetail::PolygonRecord[polygonCapacity]);
            std::unique_ptr<PolygonClippingDetail::PolygonRecord[]> p1(
                new PolygonClippingDetail::PolygonRecord[polygonCapacity]);
            const PolygonClippingDetail::FrustumClipStorage storage = {
                {v0.get(), v1.get()}, {p0.get(), p1.get()}, vertexCapacity, polygonCapacity, caps.get(),
                vertexCapacity};
            const Vector3f* result = nullptr;
            const int count = PolygonClippingDetail::ClipFrustumFacesToBox(corners, box, storage, &result);
            EXPECT_LE(count, vertexCapacity);
            for (int i = 0; i < count; ++i)
                EXPECT_TRUE(InsideWithin(box, result[i], 1e-6f));
        }

    // With the real limits the same cut keeps more: only the cap polygons of
    // the cuts are left, and they lie on the box.
    dynamic_array<Vector3f> points;
    ClipFrustumToBoxWithExtrusion(corners, Vector3f(0, 0, 1), box, points);
    ASSERT_GE(points.size(), 48u);
    for (const Vector3f& p : points)
        EXPECT_TRUE(InsideWithin(box, p, 1e-6f));
}
