// Depth points from a keyframe's depth image: the size ratios it accepts,
// the depth window's robust mean, the two depth formats, the range, the
// border, and normals facing the camera in world coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMapper/Backend/DepthPointSampler.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace depth_point_sampler_tests
{
using namespace VRIX;

constexpr int32_t kWidth = 160, kHeight = 120;

CameraCalibration SamplerCamera()
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({float(kWidth), float(kHeight)}, {150, 150}, {80, 60}, none);
    return camera;
}

// A keyframe with a grey image of 160 x 120 and a depth image of the given
// size and format, each depth pixel from depthAt (metres, before encoding:
// float images store it as is, 16-bit ones in millimetres).
SmartPtr<Keyframe> DepthKeyframe(int32_t width, int32_t height, uint32_t format,
                                 const std::function<float(int32_t, int32_t)>& depthAt)
{
    SmartPtr<Keyframe> keyframe(new Keyframe());
    keyframe->handle = KeyframeHandle{3, 11};
    keyframe->colourImage = SharedImage::create(KitSize{kWidth, kHeight}, kPixelFormatGrayscale, 16);
    keyframe->depthImage = SharedImage::create(KitSize{width, height}, format, 16);
    SharedImage& depth = *keyframe->depthImage;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            uint8_t* at = depth.pixels() + int64_t(y) * depth.stride();
            const float metres = depthAt(x, y);
            if (format == Keyframe::kDepthMillimeters)
            {
                const uint16_t value = uint16_t(std::lround(metres * 1000.0f));
                std::memcpy(at + 2 * x, &value, 2);
            }
            else if (format == Keyframe::kDepthMeters)
                std::memcpy(at + 4 * x, &metres, 4);
            else
                at[x] = 100;  // a grey image: one byte a pixel
        }
    return keyframe;
}

KitVector<Vec2> Keypoints(std::initializer_list<Vec2> list)
{
    KitVector<Vec2> out;
    for (const Vec2& p : list)
        out.pushBack(p);
    return out;
}

TEST(DepthPointSampler, RefusesImagesItCannotReadAndSamplesAWallAtItsDepth)
{
    SLAMConfiguration configuration;
    DepthPointSampler sampler(&configuration);
    sampler.setCalibration(SamplerCamera());
    const auto flat = [](int32_t, int32_t) { return 1.0f; };
    const KitVector<Vec2> centre = Keypoints({{80, 60}});
    struct Row
    {
        int32_t width, height;
        uint32_t format;
        bool sampled;
    };
    const Row rows[] = {
        {kWidth, kHeight, Keyframe::kDepthMeters, true},
        {kWidth / 4, kHeight / 4, Keyframe::kDepthMillimeters, true},  // a = 0.25
        {kWidth / 8, kHeight / 8, Keyframe::kDepthMeters, true},       // a = 0.125
        {kWidth * 2, kHeight * 2, Keyframe::kDepthMeters, false},      // wider than the image
        {kWidth / 10, kHeight / 10, Keyframe::kDepthMeters, false},    // below an eighth
        {kWidth, kHeight, kPixelFormatGrayscale, false},               // not a depth format
    };
    for (const Row& row : rows)
    {
        SmartPtr<Keyframe> keyframe = DepthKeyframe(row.width, row.height, row.format, flat);
        EXPECT_EQ(sampler.sample(centre, *keyframe), row.sampled) << row.width;
        EXPECT_EQ(sampler.points().size(), row.sampled ? 1u : 0u) << row.width;
        if (sampler.points().empty())
            continue;
        const DepthPoint& p = sampler.points()[0];
        EXPECT_NEAR(p.inverseDepth, 1.0f, 1e-4f) << row.width;
        EXPECT_EQ(p.x, 80.0f);
        EXPECT_EQ(p.keyframe, (KeyframeHandle{3, 11}));
        EXPECT_NEAR(p.position[2], 1.0f, 1e-4f);
        EXPECT_NEAR(p.normal[2], -1.0f, 1e-3f) << row.width;  // facing the camera
    }
    // No depth image at all.
    SmartPtr<Keyframe> bare = DepthKeyframe(kWidth, kHeight, Keyframe::kDepthMeters, flat);
    bare->depthImage = nullptr;
    EXPECT_FALSE(sampler.sample(centre, *bare));
    EXPECT_TRUE(sampler.points().empty());
}

TEST(DepthPointSampler, TheDepthWindowDropsItsExtremesAndTheRangeAndBorderHold)
{
    SLAMConfiguration configuration;
    DepthPointSampler sampler(&configuration);
    sampler.setCalibration(SamplerCamera());
    const KitVector<Vec2> centre = Keypoints({{80, 60}});
    // The 3 x 3 window about (80, 60) with holes: 7 valid depths give no
    // point, 8 the mean of the middle 6.
    const auto holes = [](int holes) {
        return [holes](int32_t x, int32_t y) {
            const int index = (y - 59) * 3 + (x - 79);
            if (x >= 79 && x <= 81 && y >= 59 && y <= 61)
                return index < holes ? 0.0f : 1.0f + 0.001f * float(index);
            return 1.0f;
        };
    };
    SmartPtr<Keyframe> seven = DepthKeyframe(kWidth, kHeight, Keyframe::kDepthMeters, holes(2));
    EXPECT_TRUE(sampler.sample(centre, *seven));
    EXPECT_TRUE(sampler.points().empty());
    SmartPtr<Keyframe> eight = DepthKeyframe(kWidth, kHeight, Keyframe::kDepthMeters, holes(1));
    ASSERT_TRUE(sampler.sample(centre, *eight));
    ASSERT_EQ(sampler.points().size(), 1u);
    // Valid 1.001 .. 1.008; without 1.001 and 1.008: the mean of 1.002 .. 1.007.
    EXPECT_NEAR(1.0f / sampler.points()[0].inverseDepth, 1.0045f, 1e-4f);

    // Encodings: a negative float v is -1 / v metres; 16-bit values are
    // millimetres.
    SmartPtr<Keyframe> inverse = DepthKeyframe(kWidth, kHeight, Keyframe::kDepthMeters, [](int32_t, int32_t) { return -0.5f; });
    ASSERT_TRUE(sampler.sample(centre, *inverse));
    ASSERT_EQ(sampler.points().size(), 1u);
    EXPECT_NEAR(sampler.points()[0].inverseDepth, 0.5f, 1e-5f);
    SmartPtr<Keyframe> millimetres =
        DepthKeyframe(kWidth, kHeight, Keyframe::kDepthMillimeters, [](int32_t, int32_t) { return 1.5f; });
    ASSERT_TRUE(sampler.sample(centre, *millimetres));
    ASSERT_EQ(sampler.points().size(), 1u);
    EXPECT_NEAR(1.0f / sampler.points()[0].inverseDepth, 1.5f, 1e-4f);

    // The default range ends at 2 m.
    for (const auto& [metres, kept] : {std::pair<float, bool>{1.99f, true}, {2.01f, false}, {0.03f, false}})
    {
        SmartPtr<Keyframe> wall =
            DepthKeyframe(kWidth, kHeight, Keyframe::kDepthMeters, [m = metres](int32_t, int32_t) { return m; });
        ASSERT_TRUE(sampler.sample(centre, *wall));
        EXPECT_EQ(sampler.points().size(), kept ? 1u : 0u) << metres;
    }

    // Keypoints nearer the border than the normal window's half size (5 at
    // a = 1), and positions that are not finite, give nothing.
    SmartPtr<Keyframe> flat = DepthKeyframe(kWidth, kHeight, Keyframe::kDepthMeters, [](int32_t, int32_t) { return 1.0f; });
    ASSERT_TRUE(sampler.sample(Keypoints({{4, 60}, {5, 60}, {154, 60}, {155, 60}, {80, 115}, {NAN, 60}, {1e30f, 1}}),
                               *flat));
    ASSERT_EQ(sampler.points().size(), 2u);
    EXPECT_EQ(sampler.points()[0].x, 5.0f);
    EXPECT_EQ(sampler.points()[1].x, 154.0f);
}

TEST(DepthPointSampler, ASlantedPlaneGivesItsNormalTowardsTheCameraInWorldAxes)
{
    SLAMConfiguration configuration;
    DepthPointSampler sampler(&configuration);
    const CameraCalibration camera = SamplerCamera();
    sampler.setCalibration(camera);
    // The plane z = 1 + 0.5 x (camera frame): depth along the pixel's ray
    // d = 1 / (1 - 0.5 u) for u = (x - 80) / 150.
    const auto slanted = [](int32_t x, int32_t) { return 1.0f / (1.0f - 0.5f * (float(x) - 80.0f) / 150.0f); };
    SmartPtr<Keyframe> keyframe = DepthKeyframe(kWidth, kHeight, Keyframe::kDepthMeters, slanted);
    // The camera turned half a turn about y and moved: world = R^T p + C.
    const float pose[12] = {-1, 0, 0, 0, 1, 0, 0, 0, -1, 0.5f, 0, 2};
    keyframe->pose.setFromMatrix(pose);
    ASSERT_TRUE(sampler.sample(Keypoints({{60, 40}, {100, 80}}), *keyframe));
    ASSERT_EQ(sampler.points().size(), 2u);
    const float length = std::sqrt(1.25f);
    for (const DepthPoint& p : sampler.points())
    {
        // Camera-frame normal (0.5, 0, -1) / |.| faces the camera; in the
        // world its x and z flip.
        EXPECT_NEAR(p.normal[0], -0.5f / length, 2e-3f);
        EXPECT_NEAR(p.normal[1], 0.0f, 2e-3f);
        EXPECT_NEAR(p.normal[2], 1.0f / length, 2e-3f);
        const float n[3] = {-p.normal[0], p.normal[1], -p.normal[2]};
        EXPECT_LE(n[0] * p.normalizedX + n[1] * p.normalizedY + n[2], 0.0f);
        // The point lies on the plane, seen from the keyframe.
        const float z = 1.0f / p.inverseDepth, xc = p.normalizedX * z;
        EXPECT_NEAR(z, 1.0f + 0.5f * xc, 2e-3f);
        EXPECT_NEAR(p.position[0], -xc - (-0.5f), 2e-3f);
    }
}
}

namespace depth_point_sampler_tests
{
TEST(DepthPointSampler, HostileDepthValuesGiveNoPointOrOnlyTheirValidNeighbours)
{
    SLAMConfiguration configuration;
    DepthPointSampler sampler(&configuration);
    sampler.setCalibration(SamplerCamera());
    const KitVector<Vec2> centre = Keypoints({{80, 60}});
    struct Row
    {
        const char* what;
        uint32_t format;
        float metres;  // every pixel (16-bit images: metres x 1000, rounded)
        bool kept;
    };
    const Row rows[] = {
        {"NaN", Keyframe::kDepthMeters, NAN, false},
        {"+inf", Keyframe::kDepthMeters, INFINITY, false},
        {"-inf", Keyframe::kDepthMeters, -INFINITY, false},
        {"tiny negative (1e30 m)", Keyframe::kDepthMeters, -1e-30f, false},
        {"zero", Keyframe::kDepthMeters, 0.0f, false},
        {"65535 mm", Keyframe::kDepthMillimeters, 65.535f, false},
        {"0 mm", Keyframe::kDepthMillimeters, 0.0f, false},
        {"1 mm", Keyframe::kDepthMillimeters, 0.001f, false},
        {"1000 mm", Keyframe::kDepthMillimeters, 1.0f, true},
    };
    for (const Row& row : rows)
    {
        const float value = row.metres;
        SmartPtr<Keyframe> keyframe =
            DepthKeyframe(kWidth, kHeight, row.format, [value](int32_t, int32_t) { return value; });
        ASSERT_TRUE(sampler.sample(centre, *keyframe)) << row.what;
        EXPECT_EQ(sampler.points().size(), row.kept ? 1u : 0u) << row.what;
    }
    // NaNs scattered through a wall at 1 m (one in the depth window, the
    // keypoint's own pixel, and four of the normal window's 36): only the
    // valid depths count.
    SmartPtr<Keyframe> holes = DepthKeyframe(kWidth, kHeight, Keyframe::kDepthMeters, [](int32_t x, int32_t y) {
        return x % 5 == 0 && y % 5 == 0 ? NAN : 1.0f;
    });
    ASSERT_TRUE(sampler.sample(centre, *holes));
    ASSERT_EQ(sampler.points().size(), 1u);
    EXPECT_NEAR(sampler.points()[0].inverseDepth, 1.0f, 1e-4f);
    EXPECT_TRUE(std::isfinite(sampler.points()[0].normal[0]));
}
}

namespace depth_point_sampler_tests
{
// A window whose points do not lie on one plane (a crease, or a step too
// shallow for the inlier tolerance) keeps its point without a normal, where
// a least-squares plane between the faces would be tens of degrees off both;
// flat and slanted windows, and a flat one with a little noise, keep theirs.
TEST(DepthPointSampler, OnlyAWindowOnOnePlaneGivesANormal)
{
    SLAMConfiguration configuration;
    DepthPointSampler sampler(&configuration);
    sampler.setCalibration(SamplerCamera());
    const KitVector<Vec2> centre = Keypoints({{80, 60}});
    // Depth along the ray of column x for the surface z = 1 + s x_c (camera
    // frame), s chosen per side of column 80.
    const auto ray = [](int32_t x, float slope) { return 1.0f / (1.0f - slope * (float(x) - 80.0f) / 150.0f); };
    struct Row
    {
        const char* what;
        std::function<float(int32_t, int32_t)> depthAt;
        bool kept;
        float normal[3];  // camera frame, towards the camera; zero: none
        float degrees;    // how far the normal may be off
    };
    const float slant = 1.0f / std::sqrt(1.0f + 1.5f * 1.5f);
    const Row rows[] = {
        {"flat", [](int32_t, int32_t) { return 1.0f; }, true, {0, 0, -1}, 0.2f},
        {"slanted", [&](int32_t x, int32_t) { return ray(x, 1.5f); }, true, {1.5f * slant, 0, -slant}, 0.2f},
        // The corner of two walls at 45 degrees either side of the view.
        {"crease", [&](int32_t x, int32_t) { return ray(x, x < 80 ? -1.0f : 1.0f); }, true, {0, 0, 0}, 0},
        // Faces 17 degrees either side: the plane between would be 17 off.
        {"shallow crease", [&](int32_t x, int32_t) { return ray(x, x < 80 ? -0.3f : 0.3f); }, true, {0, 0, 0}, 0},
        // 2 cm behind from two pixels right of the keypoint: within the
        // inlier tolerance, a third of the window.
        {"shallow step", [](int32_t x, int32_t) { return x >= 82 ? 1.02f : 1.0f; }, true, {0, 0, 0}, 0},
        // 10 cm behind over the window's last column: outliers, the rest's
        // plane holds.
        {"step at the edge", [](int32_t x, int32_t) { return x >= 84 ? 1.1f : 1.0f; }, true, {0, 0, -1}, 0.2f},
        // ... and over its last two: the refined plane still leans on some
        // of the far points.
        {"deep step", [](int32_t x, int32_t) { return x >= 82 ? 1.1f : 1.0f; }, true, {0, 0, 0}, 0},
        // Within 0.25% of the depth, from a hash of the pixel.
        {"noisy flat",
         [](int32_t x, int32_t y) {
             const uint32_t h = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u);
             return 1.0f + 0.0025f * (float(h % 2001u) / 1000.0f - 1.0f);
         },
         true, {0, 0, -1}, 3.0f},
    };
    for (const Row& row : rows)
    {
        SmartPtr<Keyframe> keyframe = DepthKeyframe(kWidth, kHeight, Keyframe::kDepthMeters, row.depthAt);
        ASSERT_TRUE(sampler.sample(centre, *keyframe)) << row.what;
        ASSERT_EQ(sampler.points().size(), row.kept ? 1u : 0u) << row.what;
        if (!row.kept)
            continue;
        const DepthPoint& p = sampler.points()[0];
        EXPECT_NEAR(1.0f / p.inverseDepth, row.depthAt(80, 60), 0.01f) << row.what;
        const float* n = p.normal;  // the identity pose: world is camera
        if (row.normal[2] == 0.0f)
        {
            EXPECT_EQ(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 0.0f) << row.what;
            continue;
        }
        const float cosine = n[0] * row.normal[0] + n[1] * row.normal[1] + n[2] * row.normal[2];
        EXPECT_GT(cosine, std::cos(row.degrees * 3.14159265f / 180.0f)) << row.what;
    }

    // With the grazing test on, a point without a normal cannot pass it.
    configuration.depthPoints.grazingLimit = 0.1f;
    DepthPointSampler grazing(&configuration);
    grazing.setCalibration(SamplerCamera());
    SmartPtr<Keyframe> crease = DepthKeyframe(kWidth, kHeight, Keyframe::kDepthMeters, rows[2].depthAt);
    ASSERT_TRUE(grazing.sample(centre, *crease));
    EXPECT_TRUE(grazing.points().empty());
    SmartPtr<Keyframe> flat = DepthKeyframe(kWidth, kHeight, Keyframe::kDepthMeters, rows[0].depthAt);
    ASSERT_TRUE(grazing.sample(centre, *flat));
    EXPECT_EQ(grazing.points().size(), 1u);
}
}
