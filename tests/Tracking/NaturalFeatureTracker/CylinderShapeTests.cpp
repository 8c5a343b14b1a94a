// A cylinder or cone side under a pose: silhouette azimuths, front plane,
// outline and centre with their cached pose; the image areas of the side
// and the caps as bit masks, against rays cast pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/CylinderShapes.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "tests/support/CylinderScenes.h"
#include "tests/support/WarpedFrames.h"

namespace VRIX::NaturalFeatures
{
namespace
{
using orvex::test::LookAtPose;

CylinderGeometry Cone(float r0, float r1, float h)
{
    return CylinderGeometry(r1, r0, h);
}

// The camera's centre in target coordinates, -R^T t.
void CameraCentre(const float pose[12], float c[3])
{
    for (int j = 0; j < 3; ++j)
        c[j] = -(pose[j] * pose[9] + pose[3 + j] * pose[10] + pose[6 + j] * pose[11]);
}

TEST(CylinderGeometry, SilhouetteAzimuthsOfACylinderSeenFromTheXAxis)
{
    CylinderGeometry g = Cone(1.0f, 1.0f, 2.0f);
    const orvex::test::WarpPose pose = LookAtPose({4, 0, 1}, {0, 0, 1}, {0, 0, 1});
    float a = 9, F = 9, G = 9;
    ASSERT_TRUE(g.angles(pose.m, a, F, G));
    EXPECT_NEAR(a, 0.0f, 1e-5f);
    EXPECT_NEAR(F, -std::acos(0.25f), 1e-5f);
    EXPECT_NEAR(G, std::acos(0.25f), 1e-5f);
    float plane[4];
    ASSERT_TRUE(g.frontPlane(pose.m, plane));
    EXPECT_NEAR(plane[0], 1.0f, 1e-6f);
    EXPECT_NEAR(plane[1], 0.0f, 1e-6f);
    EXPECT_NEAR(plane[2], 0.0f, 1e-6f);
    // The plane halfway between the silhouette chord and the facing
    // generator: x = (1 + 1/4) / 2.
    EXPECT_NEAR(plane[3], -0.625f, 1e-5f);
    float centre[3], outline[12];
    ASSERT_TRUE(g.centrePoint(pose.m, centre));
    ASSERT_TRUE(g.outlinePoints(pose.m, outline));
    EXPECT_NEAR(centre[0], 0.625f, 1e-5f);
    EXPECT_NEAR(centre[2], 1.0f, 1e-5f);
    for (int j = 0; j < 4; ++j)
    {
        const float* o = outline + 3 * j;
        EXPECT_NEAR(plane[0] * o[0] + plane[1] * o[1] + plane[2] * o[2] + plane[3], 0.0f, 1e-5f) << j;
        // Seen from the eye point, each outline point covers its silhouette end.
        const Point3& s = g.silhouetteEnds[static_cast<uint64_t>(j)];
        const float ey[3] = {4, 0, 1}, toS[3] = {s.x - ey[0], s.y - ey[1], s.z - ey[2]},
                    toO[3] = {o[0] - ey[0], o[1] - ey[1], o[2] - ey[2]};
        const float cross[3] = {toS[1] * toO[2] - toS[2] * toO[1], toS[2] * toO[0] - toS[0] * toO[2],
                                toS[0] * toO[1] - toS[1] * toO[0]};
        EXPECT_NEAR(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]), 0.0f, 1e-4f) << j;
    }
}

// On a cone frustum the silhouette generators touch the surface as the
// camera sees it: the ray to each end point is tangent (normal . ray = 0),
// in a placement that moves and turns the cone within the target.
TEST(CylinderGeometry, ConeSilhouettesAreTangentInAPlacedCone)
{
    // Cone coordinates: target turned 30 degrees about z and lifted by 0.5.
    const float c30 = std::cos(0.5235988f), s30 = std::sin(0.5235988f);
    const float placement[12] = {c30, -s30, 0, s30, c30, 0, 0, 0, 1, 0.2f, -0.1f, 0.5f};
    CylinderGeometry g(0.6f, 1.2f, 1.5f, placement);
    const orvex::test::WarpPose pose = LookAtPose({3.5f, 2.0f, 2.5f}, {0, 0, 0}, {0, 0, 1});
    ASSERT_TRUE(g.update(pose.m));
    float c[3];
    CameraCentre(pose.m, c);
    for (int j = 0; j < 4; ++j)
    {
        const Point3& s = g.silhouetteEnds[static_cast<uint64_t>(j)];
        // The end point back in cone coordinates, its generator's normal there.
        float p[3], q[3];
        const float in[3] = {s.x, s.y, s.z};
        const float cam[3] = {c[0], c[1], c[2]};
        for (int r = 0; r < 3; ++r)
        {
            p[r] = g.M[3 * r] * in[0] + g.M[3 * r + 1] * in[1] + g.M[3 * r + 2] * in[2] + g.T[r];
            q[r] = g.M[3 * r] * cam[0] + g.M[3 * r + 1] * cam[1] + g.M[3 * r + 2] * cam[2] + g.T[r];
        }
        const float az = std::atan2(p[1], p[0]);
        const float n[3] = {std::cos(az), std::sin(az), -g.k};
        const float ray[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        const float length = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
        EXPECT_NEAR((n[0] * ray[0] + n[1] * ray[1] + n[2] * ray[2]) / length, 0.0f, 1e-4f) << j;
        EXPECT_NEAR(p[2], j % 2 == 0 ? 0.0f : 1.5f, 1e-5f);
    }
}

// A pose that leaves the geometry unchanged: equal value for value, or
// refused (camera inside the surface, on its axis, an invalid shape); any
// other change recomputes.
TEST(CylinderGeometry, CachedAndRefusedPoses)
{
    CylinderGeometry g = Cone(1.0f, 1.0f, 2.0f);
    const orvex::test::WarpPose seen = LookAtPose({4, 1, 1}, {0, 0, 1}, {0, 0, 1});
    ASSERT_TRUE(g.update(seen.m));
    float cached[12];
    std::memcpy(cached, g.cachedPose, sizeof(cached));
    g.azimuths[0] = 77.0f;  // a marker: only a recomputation overwrites it
    EXPECT_TRUE(g.update(seen.m));
    EXPECT_EQ(g.azimuths[0], 77.0f);

    struct Case
    {
        const char* name;
        orvex::test::WarpPose pose;
    };
    const Case refused[] = {
        {"inside", LookAtPose({0.5f, 0.2f, 1}, {0.5f, 5, 1}, {0, 0, 1})},
        {"on the axis", LookAtPose({0, 0, 6}, {0, 0, 0}, {0, 1, 0})},
        {"on the surface", LookAtPose({1, 0, 1}, {1, 5, 1}, {0, 0, 1})},
    };
    for (const Case& c : refused)
    {
        EXPECT_FALSE(g.update(c.pose.m)) << c.name;
        float a, F, G, plane[4];
        EXPECT_FALSE(g.angles(c.pose.m, a, F, G)) << c.name;
        EXPECT_FALSE(g.frontPlane(c.pose.m, plane)) << c.name;
        EXPECT_EQ(std::memcmp(cached, g.cachedPose, sizeof(cached)), 0) << c.name;
        EXPECT_EQ(g.azimuths[0], 77.0f) << c.name;
    }
    orvex::test::WarpPose moved = seen;
    moved.m[11] = std::nextafter(moved.m[11], 100.0f);
    EXPECT_TRUE(g.update(moved.m));
    EXPECT_NE(g.azimuths[0], 77.0f);

    CylinderGeometry flat = Cone(1.0f, 1.0f, 0.0f);
    EXPECT_FALSE(flat.update(seen.m));
}

// ---- masks

struct MaskScene
{
    orvex::test::WarpCamera warp;
    CameraCalibration camera;
    BitMask mask;
    MaskScene(int32_t w, int32_t h)
    {
        warp.fill(camera);
        mask.resize(KitSize{w, h});
    }
    void fill(bool on)
    {
        for (int32_t y = 0; y < mask.height(); ++y)
            mask.setRowSpan(on ? 0 : mask.width(), y, mask.width());
    }
    // Bits set against the truth and the truth's count (the last column
    // excluded: the mask never sets it).
    void compare(const std::vector<uint8_t>& truth, int32_t& wrong, int32_t& count) const
    {
        wrong = count = 0;
        for (int32_t y = 0; y < mask.height(); ++y)
            for (int32_t x = 0; x + 1 < mask.width(); ++x)
            {
                const bool t = truth[static_cast<size_t>(y * mask.width() + x)] != 0;
                count += t ? 1 : 0;
                wrong += t != mask.get(x, y) ? 1 : 0;
            }
    }
};

TEST(ShapeMask, SideAndCapsMatchRaysCastPerPixel)
{
    struct Case
    {
        const char* name;
        float r0, r1, h;
        int32_t kind;
        orvex::test::WarpPose pose;
        int32_t width, height;
        int32_t share;  // wrong pixels allowed: 1 in share
    };
    const Case cases[] = {
        {"cylinder side", 1.0f, 1.0f, 2.0f, kSurfaceCurvedSide, LookAtPose({5, 1, 2.2f}, {0, 0, 1}, {0, 0, 1}), 320, 240, 25},
        {"cone side", 0.7f, 1.2f, 2.0f, kSurfaceCurvedSide, LookAtPose({4, -2, 3}, {0, 0, 1}, {0, 0, 1}), 320, 240, 10},
        {"side at full size", 1.0f, 1.0f, 2.0f, kSurfaceCurvedSide, LookAtPose({5, 1, -0.5f}, {0, 0, 1}, {0, 0, 1}), 640, 480, 25},
        {"top cap", 1.0f, 1.0f, 2.0f, kSurfaceTopCap, LookAtPose({3, 1, 5}, {0, 0, 1}, {0, 0, 1}), 320, 240, 25},
        {"bottom cap", 1.0f, 0.6f, 1.0f, kSurfaceBottomCap, LookAtPose({2, 1, -3}, {0, 0, 0.5f}, {0, 0, 1}), 320, 240, 25},
    };
    for (const Case& c : cases)
    {
        MaskScene scene(c.width, c.height);
        scene.fill(false);
        const CylinderGeometry shape = Cone(c.r0, c.r1, c.h);
        ASSERT_TRUE(buildShapeMask(shape, scene.camera, c.pose.m, scene.mask, c.kind)) << c.name;
        const std::vector<uint8_t> truth = orvex::test::CylinderPartCoverage(
            c.r0, c.r1, c.h, c.kind, c.pose.m, scene.warp, c.width, c.height);
        int32_t wrong = 0, count = 0;
        scene.compare(truth, wrong, count);
        EXPECT_GT(count, 2000) << c.name;
        // Only the outline's pixels (and a side's band rows) may differ; a
        // cone's side is taken as the quadric through both rims, which
        // bulges past the true surface between them.
        EXPECT_LT(wrong, count / c.share) << c.name << " " << wrong << " of " << count;
    }
}

TEST(ShapeMask, RefusalsAndRowsLeftOrCleared)
{
    const CylinderGeometry shape = Cone(1.0f, 1.0f, 2.0f);
    MaskScene scene(320, 240);
    scene.fill(true);
    const orvex::test::WarpPose pose = LookAtPose({5, 1, 2}, {0, 0, 1}, {0, 0, 1});
    // An unknown kind, an empty camera or mask: nothing written.
    EXPECT_FALSE(buildShapeMask(shape, scene.camera, pose.m, scene.mask, 3));
    CameraCalibration empty;
    EXPECT_FALSE(buildShapeMask(shape, empty, pose.m, scene.mask, kSurfaceTopCap));
    BitMask none;
    EXPECT_FALSE(maskDisc(scene.camera, pose.m, none, 1.0f, 0.0f));
    EXPECT_TRUE(maskConeSide(shape, scene.camera, pose.m, none, 5));
    // A cap whose rim passes behind the camera.
    const orvex::test::WarpPose onCap = LookAtPose({0.5f, 0, 2}, {0.5f, 5, 2}, {0, 0, 1});
    EXPECT_FALSE(buildShapeMask(shape, scene.camera, onCap.m, scene.mask, kSurfaceTopCap));
    int32_t set = 0;
    for (int32_t y = 0; y < 240; ++y)
        for (int32_t x = 0; x + 1 < 320; ++x)
            set += scene.mask.get(x, y) ? 1 : 0;
    EXPECT_EQ(set, 319 * 240);

    // The axis across the image: bands above and below the tube miss the
    // quadric and keep their bits; a vertical axis seen level: rows above
    // the top rim meet it beyond the rim and are cleared.
    const orvex::test::WarpPose across = LookAtPose({0, 6, 1}, {0, 0, 1}, {1, 0, 0});
    ASSERT_TRUE(maskConeSide(shape, scene.camera, across.m, scene.mask, 5));
    EXPECT_TRUE(scene.mask.get(100, 0));
    EXPECT_TRUE(scene.mask.get(100, 239));
    EXPECT_TRUE(scene.mask.get(160, 120));
    EXPECT_FALSE(scene.mask.get(2, 120));  // left of the tube's bottom rim
    scene.fill(true);
    const orvex::test::WarpPose level = LookAtPose({6, 0, 0.5f}, {0, 0, 0.5f}, {0, 0, 1});
    ASSERT_TRUE(maskConeSide(shape, scene.camera, level.m, scene.mask, 5));
    EXPECT_FALSE(scene.mask.get(160, 2));
    EXPECT_TRUE(scene.mask.get(160, 100));
}

TEST(ShapeMask, ADiscPartlyLeftOfTheImageStartsAtColumnZero)
{
    MaskScene scene(320, 240);
    scene.fill(false);
    // Looking down at the top cap with its centre near the image's left border.
    const orvex::test::WarpPose pose = LookAtPose({2.0f, 0, 6}, {2.0f, 0, 2}, {0, 1, 0});
    const CylinderGeometry shape = Cone(1.0f, 1.0f, 2.0f);
    ASSERT_TRUE(buildShapeMask(shape, scene.camera, pose.m, scene.mask, kSurfaceTopCap));
    int32_t rows = 0;
    for (int32_t y = 0; y < 240; ++y)
        if (scene.mask.get(0, y))
        {
            ++rows;
            EXPECT_TRUE(scene.mask.get(5, y));
        }
    EXPECT_GT(rows, 50);
    EXPECT_FALSE(scene.mask.get(300, 120));
}
}
}
