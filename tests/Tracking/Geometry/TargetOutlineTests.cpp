// A camera's frustum planes, near-plane clipping, the projected target
// outline at a warp level and its row spans.
#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/Geometry/TargetOutline.h"

namespace VRIX
{
namespace
{
CameraCalibration Camera()
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{640, 480}, Vec2{500, 520}, Vec2{310, 250}, none);
    return camera;
}

const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

bool Inside(const FrustumPlane& plane, const float p[3])
{
    return plane.normal[0] * p[0] + plane.normal[1] * p[1] + plane.normal[2] * p[2] >= plane.distance;
}
}

TEST(TargetOutlineTest, FrustumPlanesBoundTheViewingVolume)
{
    FrustumPlane planes[6];
    ComputeFrustumPlanes(planes, Camera(), kIdentity, 1e-6f, 1e6f);
    // Pixel (u, v) at depth z: ((u - cx) z / fx, (v - cy) z / fy, z).
    auto at = [](float u, float v, float z, float out[3]) {
        out[0] = (u - 310.0f) * z / 500.0f;
        out[1] = (v - 250.0f) * z / 520.0f;
        out[2] = z;
    };
    const struct
    {
        float u, v, z;
        int outsidePlane;  // -1: inside all six
    } cases[] = {
        {320, 240, 2, -1},  {1, 1, 5, -1},        {639, 479, 0.5f, -1}, {310, 250, 1e-7f, kFrustumNear},
        {320, 240, 2e6f, kFrustumFar}, {-3, 240, 2, kFrustumLeft}, {643, 240, 2, kFrustumRight},
        {320, 483, 2, kFrustumBottom}, {320, -3, 2, kFrustumTop},
    };
    for (const auto& c : cases)
    {
        float p[3];
        at(c.u, c.v, c.z, p);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Inside(planes[i], p), i != c.outsidePlane) << c.u << " " << c.v << " " << c.z << " plane " << i;
    }
    // Placed by a pose: the planes move with the camera (turned a quarter
    // about y and moved), so a point straight ahead of it stays inside.
    const float pose[12] = {0, 0, 1, 0, 1, 0, -1, 0, 0, 4, 5, 6};
    ComputeFrustumPlanes(planes, Camera(), pose, 1.0f, 100.0f);
    // The camera's axis in the output frame is R (0, 0, 1) = (1, 0, 0) from t.
    const float ahead[3] = {4 + 10, 5 + 0.1f, 6};
    const float closer[3] = {4 + 0.5f, 5, 6};
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(Inside(planes[i], ahead)) << i;
    EXPECT_FALSE(Inside(planes[kFrustumNear], closer));
}

TEST(TargetOutlineTest, SegmentClipEmitsStartsAndCrossings)
{
    const FrustumPlane plane{{0, 0, 1}, 1.0f};  // z >= 1
    const struct
    {
        float pz, qz;
        int32_t code;
        float az, bz;  // what is emitted (z of A, B)
    } cases[] = {
        {2, 3, 1, 2, 0},    // inside to inside: the start
        {2, 0, 2, 2, 1},    // inside to outside: the start and the crossing
        {0, 3, 2, 1, 3},    // outside to inside: the crossing and the end
        {0, -1, 0, 0, 0},   // outside to outside: nothing
        {0.5f, 0.5f, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        OutlinePoint a{}, b{};
        const int32_t code = ClipSegmentToPlane(plane, {1, 2, c.pz}, {3, 4, c.qz}, a, b);
        ASSERT_EQ(code, c.code) << c.pz << " " << c.qz;
        if (code >= 1)
        {
            EXPECT_NEAR(a.z, c.az, 1e-6f);
        }
        if (code == 2)
        {
            EXPECT_NEAR(b.z, c.bz, 1e-6f);
        }
        if (code == 2 && c.pz == 0)
        {
            // The crossing lies on the segment: a third of the way along.
            EXPECT_NEAR(a.x, 1 + 2.0f / 3.0f, 1e-5f);
        }
    }
}

TEST(TargetOutlineTest, NearPlaneClipKeepsFrontPolygonsAndCutsCrossingOnes)
{
    FrustumPlane planes[6];
    ComputeFrustumPlanes(planes, Camera(), kIdentity, 1e-6f, 1e6f);
    KitVector<OutlinePoint> in, out;
    // A single point: kept only inside all six planes.
    in.pushBack({100, 0, 1});  // far outside the right plane
    ClipToNearPlane(planes, in, out);
    EXPECT_TRUE(out.empty());
    in[0] = {0, 0, 1};
    ClipToNearPlane(planes, in, out);
    EXPECT_EQ(out.size(), 1u);
    in.reserve(0);
    ClipToNearPlane(planes, in, out);
    EXPECT_TRUE(out.empty());

    // Wholly in front (even outside the side planes): unchanged.
    const OutlinePoint quad[4] = {{-1, -1, 2}, {1, -1, 2}, {1, 1, 3}, {-1, 1, 3}};
    for (const OutlinePoint& p : quad)
        in.pushBack(p);
    ClipToNearPlane(planes, in, out);
    ASSERT_EQ(out.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i].z, quad[i].z);
    // One corner behind the camera: two crossings replace it (an
    // outside-to-inside edge also emits its end, which repeats).
    in[1].z = -1;
    ClipToNearPlane(planes, in, out);
    EXPECT_EQ(out.size(), 6u);
    for (const OutlinePoint& p : out)
        EXPECT_GT(p.z, 0.9e-6f);
}

TEST(TargetOutlineTest, VisibleOutlineProjectsToTheLevelAndClampsNearCorners)
{
    const CameraCalibration camera = Camera();
    FrustumPlane planes[6];
    KitVector<IntPoint> outline;
    KitVector<OutlinePoint> cameraPoints, clipped;
    const float corners[12] = {-0.5f, 0.4f, 0, 0.5f, 0.4f, 0, 0.5f, -0.4f, 0, -0.5f, -0.4f, 0};
    const float front[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, 0.1f, 0, 2};
    for (int32_t level : {0, 1, 2})
    {
        ASSERT_TRUE(VisibleOutline(planes, corners, front, camera, level, outline, cameraPoints, clipped));
        ASSERT_EQ(outline.size(), 4u);
        // Corner 0 at camera (-0.4, -0.4, 2): u = -0.2 * 500 + 310 = 210.
        EXPECT_EQ(outline[0].x, 210 >> level);
        EXPECT_EQ(outline[0].y, static_cast<int32_t>(-0.2f * 520 + 250) >> level);
    }
    // Behind the camera: nothing written.
    const float behind[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -2};
    outline.reserve(0);
    EXPECT_FALSE(VisibleOutline(planes, corners, behind, camera, 0, outline, cameraPoints, clipped));
    EXPECT_TRUE(outline.empty());
    // Tilted so one edge crosses just past the near plane: the crossing
    // projects far beyond 32 bits and is clamped, not wrapped.
    const float c = std::cos(1.2f), s = std::sin(1.2f);
    const float tilted[12] = {1, 0, 0, 0, c, -s, 0, s, c, 0, 0, 0.3f};
    ASSERT_TRUE(VisibleOutline(planes, corners, tilted, camera, 0, outline, cameraPoints, clipped));
    bool clamped = false;
    for (const IntPoint& p : outline)
    {
        EXPECT_LE(std::abs(p.x), 1 << 20);
        EXPECT_LE(std::abs(p.y), 1 << 20);
        clamped = clamped || std::abs(p.y) == (1 << 20) || std::abs(p.x) == (1 << 20);
    }
    EXPECT_TRUE(clamped);
    KitVector<IntPoint> spans;
    ScanConvertOutline(outline, spans);
    EXPECT_LE(spans.size(), (2u << 20) + 1u);
}

TEST(TargetOutlineTest, GrowAndClipOutline)
{
    KitVector<IntPoint> out;
    GrowAndClipOutline(nullptr, 40, 30, out, 0.1f);
    const IntPoint frame[4] = {{2, 2}, {38, 2}, {38, 27}, {2, 27}};
    ASSERT_EQ(out.size(), 4u);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(out[i].x, frame[i].x) << i;
        EXPECT_EQ(out[i].y, frame[i].y) << i;
    }
    // Grown by 0.1 about the centroid (20, 15), well inside: 10 -> 9, 30 -> 31.
    KitVector<IntPoint> square;
    for (IntPoint p : {IntPoint{10, 10}, IntPoint{30, 10}, IntPoint{30, 20}, IntPoint{10, 20}})
        square.pushBack(p);
    GrowAndClipOutline(&square, 40, 30, out, 0.1f);
    int32_t minX = 1000, maxX = -1000, minY = 1000, maxY = -1000;
    for (const IntPoint& p : out)
    {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    EXPECT_EQ(minX, 9);
    EXPECT_EQ(maxX, 31);
    EXPECT_EQ(minY, 10);  // 10 - 0.5 + 0.5 truncates to 10
    EXPECT_EQ(maxY, 21);
    // Grown past the image: clipped into it.
    GrowAndClipOutline(&square, 40, 30, out, 3.0f);
    for (const IntPoint& p : out)
    {
        EXPECT_GE(p.x, 2);
        EXPECT_LE(p.x, 38);
        EXPECT_GE(p.y, 2);
        EXPECT_LE(p.y, 27);
    }
}

TEST(TargetOutlineTest, ScanConversionGivesOneSpanPerRow)
{
    KitVector<IntPoint> polygon, spans;
    // Empty: no usable rows.
    EXPECT_EQ(ScanConvertOutline(polygon, spans), 0);
    EXPECT_TRUE(spans.empty());

    for (IntPoint p : {IntPoint{2, 3}, IntPoint{12, 3}, IntPoint{12, 8}, IntPoint{2, 8}})
        polygon.pushBack(p);
    ASSERT_EQ(ScanConvertOutline(polygon, spans), 3);
    ASSERT_EQ(spans.size(), 6u);
    for (const IntPoint& s : spans)
    {
        EXPECT_EQ(s.x, 2);
        EXPECT_EQ(s.y, 12);
    }
    // A repeated vertex changes nothing.
    KitVector<IntPoint> repeated, again;
    for (IntPoint p : {IntPoint{2, 3}, IntPoint{12, 3}, IntPoint{12, 3}, IntPoint{12, 8}, IntPoint{2, 8}})
        repeated.pushBack(p);
    ScanConvertOutline(repeated, again);
    ASSERT_EQ(again.size(), spans.size());
    for (uint64_t i = 0; i < spans.size(); ++i)
    {
        EXPECT_EQ(again[i].x, spans[i].x);
        EXPECT_EQ(again[i].y, spans[i].y);
    }
    // A triangle: rows narrow towards the apex.
    KitVector<IntPoint> triangle;
    for (IntPoint p : {IntPoint{0, 0}, IntPoint{20, 10}, IntPoint{0, 10}})
        triangle.pushBack(p);
    ScanConvertOutline(triangle, spans);
    ASSERT_EQ(spans.size(), 11u);
    EXPECT_EQ(spans[0].y, 0);
    EXPECT_EQ(spans[5].y, 10);
    EXPECT_EQ(spans[10].y, 20);
    // An edge longer than 2048 steps marks only its first 2048: the rows it
    // alone reaches beyond them stay empty.
    KitVector<IntPoint> tall;
    for (IntPoint p : {IntPoint{0, 0}, IntPoint{1, 3000}, IntPoint{1, 3000}})
        tall.pushBack(p);
    ScanConvertOutline(tall, spans);
    ASSERT_EQ(spans.size(), 3001u);
    EXPECT_LE(spans[2047].x, spans[2047].y);
    EXPECT_GT(spans[2500].x, spans[2500].y);  // untouched: first = maxX > last = minX
    EXPECT_LE(spans[3000].x, spans[3000].y);  // the end vertex, marked by the next edge
}
}
