#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMReconstruction/DepthImages.h"
#include "Tracking/SLAMReconstruction/DepthNormalSampler.h"
#include "Tracking/SLAMReconstruction/DepthSamplingTask.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMapper/Hooks/DepthSamplingSettings.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"
#include "tests/support/SlamScenes.h"

using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

template<class T>
SmartPtr<SharedImage> DepthImage(const std::vector<T>& values, int32_t w, int32_t h)
{
    const uint32_t format = sizeof(T) == 2 ? kPixelFormatDepthUShort : kPixelFormatDepthFloat;
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{w, h}, format, 16));
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(image->pixels() + static_cast<int64_t>(y) * image->stride(), values.data() + y * w, sizeof(T) * w);
    return image;
}

ImageBuffer32 FloatImage(const std::vector<float>& values, int32_t w, int32_t h)
{
    ImageBuffer32 image;
    image.copyFrom(values.data(), KitSize{w, h}, KitSize{w, h});
    return image;
}

ImageBuffer32 SizedLike(const ImageBuffer32& image, float fill)
{
    ImageBuffer32 out;
    out.resize(image.size());
    for (int32_t y = 0; y < image.height(); ++y)
        for (int32_t x = 0; x < image.width(); ++x)
            out.row(y)[x] = fill;
    return out;
}

SmartPtr<Keyframe> KeyframeWithDepth(SharedImage* depth)
{
    SmartPtr<Keyframe> keyframe(new Keyframe);
    keyframe->depthImage = depth;
    return keyframe;
}

double AngleDegrees(const float a[3], const double b[3])
{
    const double dot = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
    return std::acos(std::min(1.0, dot)) * 180.0 / M_PI;
}

const float kCameraFrame[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
}

TEST(DepthImages, ProjectionBoundsAndDepth)
{
    const CameraCalibration camera = orvex::test::SlamCamera();  // 640 x 480, f 500, centre (320, 240)
    // The camera plane is not in front; a point ahead is.
    const float atOrigin[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float inPlane[3] = {1, 0, 0}, ahead[3] = {0, 0, 1};
    EXPECT_FALSE(isInFront(inPlane, atOrigin));
    EXPECT_TRUE(isInFront(ahead, atOrigin));

    struct Case
    {
        float x, y, z;
        bool inside;
        float pixelX;
    };
    // x = (X / Z) 500 + 320: x = 0 is inside, x = 640 is not; a point behind
    // the camera counts when its pixel lands inside.
    const Case cases[] = {{-0.64f, 0, 1, true, 0.0f}, {0.64f, 0, 1, false, 640.0f}, {0.1f, 0, -1, true, 270.0f}};
    for (const Case& c : cases)
    {
        const float p[3] = {c.x, c.y, c.z};
        float pixel[2], depth = 0;
        EXPECT_EQ(projectToImage(p, kCameraFrame, camera, pixel, depth, false), c.inside) << c.x;
        EXPECT_FLOAT_EQ(pixel[0], c.pixelX);
        EXPECT_FLOAT_EQ(depth, c.z);
        float again[2];
        EXPECT_EQ(projectPoint(p, kCameraFrame, camera, false, again), c.inside);
    }

    // Two images: a negative depth fails before any pixel; inside B (half
    // size) but outside A is false with both pixels written.
    const CameraCalibration half = orvex::test::SlamHalfCamera(camera);
    const float behind[3] = {0, 0, -1}, centre[3] = {0, 0, 2};
    float a[2] = {-7, -7}, b[2] = {-7, -7}, depth = 0;
    EXPECT_FALSE(projectToTwoImages(behind, kCameraFrame, camera, false, half, false, a, b, depth));
    EXPECT_EQ(b[0], -7.0f);
    EXPECT_FLOAT_EQ(depth, -1.0f);
    EXPECT_TRUE(projectToTwoImages(centre, kCameraFrame, camera, false, half, false, a, b, depth));
    EXPECT_FLOAT_EQ(a[0], 320.0f);
    EXPECT_FLOAT_EQ(b[0], 160.0f);
    CameraCalibration narrow = camera;
    narrow.width = 100;
    EXPECT_FALSE(projectToTwoImages(centre, kCameraFrame, narrow, false, half, false, a, b, depth));
    EXPECT_FLOAT_EQ(a[0], 320.0f);
}

TEST(DepthImages, ConversionsBetweenMillimetresAndMetres)
{
    // 1500 mm is 1.5 m; 1.2345 m is 1234 mm by truncation; the same format
    // on the other side is a view of the source's pixels.
    const SmartPtr<SharedImage> millimetres = DepthImage<uint16_t>({1500, 0, 65535, 1}, 2, 2);
    ImageBuffer32 metres;
    DepthImageAsMetres(*millimetres, metres);
    ASSERT_EQ(metres.width(), 2);
    EXPECT_FLOAT_EQ(metres.row(0)[0], 1.5f);
    EXPECT_FLOAT_EQ(metres.row(1)[0], 65.535f);
    ImageBuffer16 view16;
    DepthImageAsMillimetres(*millimetres, view16);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(view16.pixels()), millimetres->pixels());
    EXPECT_FALSE(view16.ownsPixels());
    EXPECT_EQ(view16.row(0)[0], 1500);

    // Floats that are not finite or outside 0..65.535 m are no depth.
    const std::vector<float> values = {1.2345f, 65.5349f, 65.536f, -0.5f, kNaN, kInf, -kInf, 1e30f};
    const SmartPtr<SharedImage> floats = DepthImage<float>(values, 4, 2);
    ImageBuffer16 converted;
    DepthImageAsMillimetres(*floats, converted);
    const uint16_t expected[8] = {1234, 65534, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(converted.row(i / 4)[i % 4], expected[i]) << values[i];
    ImageBuffer32 view32;
    DepthImageAsMetres(*floats, view32);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(view32.pixels()), floats->pixels());

    // Another format is not read as depth; an empty source changes nothing.
    SmartPtr<SharedImage> grey(SharedImage::create(KitSize{4, 4}, kPixelFormatGrayscale, 16));
    DepthImageAsMetres(*grey, view32);
    EXPECT_EQ(view32.pixels(), nullptr);
    SmartPtr<SharedImage> empty(new SharedImage);
    DepthImageAsMetres(*empty, metres);
    EXPECT_FLOAT_EQ(metres.row(0)[0], 1.5f);
}

TEST(DepthImages, CellMeansAreAlways192)
{
    const CameraCalibration camera = orvex::test::SlamCamera();
    KitVector<OrientedPoint> samples;
    // Two samples in the top-left cell (pixels near (0..40, 0..40)), one
    // outside the image (skipped), one NaN (skipped).
    samples.pushBack({{-0.62f, -0.46f, 1.0f}, {0, 0, 1}});
    samples.pushBack({{-1.24f, -0.92f, 2.0f}, {0, 0, 1}});
    samples.pushBack({{5.0f, 0.0f, 1.0f}, {0, 0, 1}});
    samples.pushBack({{kNaN, 0.0f, 1.0f}, {0, 0, 1}});
    samples.pushBack({{0.0f, 0.0f, 1.0f}, {0, 0, 1}});  // pixel (320, 240): row 6, column 8
    KitVector<Vec3F> means;
    computeCellMeans(640, 480, kCameraFrame, camera, samples, means);
    ASSERT_EQ(means.size(), 192u);
    EXPECT_FLOAT_EQ(means[0].data[0], -0.93f);
    EXPECT_FLOAT_EQ(means[0].data[2], 1.5f);
    EXPECT_FLOAT_EQ(means[6 * 16 + 8].data[2], 1.0f);
    int empty = 0;
    for (uint64_t i = 0; i < means.size(); ++i)
        empty += means[i].data[0] == 0 && means[i].data[1] == 0 && means[i].data[2] == 0;
    EXPECT_EQ(empty, 190);
    KitVector<Vec3F> none;
    computeCellMeans(0, 0, kCameraFrame, camera, samples, none);
    EXPECT_EQ(none.size(), 192u);
}

TEST(DepthFilters, TablesAndRangeCutOff)
{
    const float* range = BilateralRangeTable();
    EXPECT_FLOAT_EQ(range[0], 1.0f);
    EXPECT_FLOAT_EQ(range[25], 0.882497f);
    EXPECT_FLOAT_EQ(range[50], 0.606531f);
    EXPECT_FLOAT_EQ(range[100], 0.135335f);
    EXPECT_FLOAT_EQ(range[255], 0.000002f);
    EXPECT_FLOAT_EQ(BilateralKernel7x7()[24], 0.030709f);
    EXPECT_FLOAT_EQ(BilateralKernel7x7()[0], 0.011297f);

    // 5 x 5 of 1.0 with one neighbour: at 1.003 m it weighs 24/256 x 0.882497;
    // beyond 0.03 m it weighs nothing.
    for (const float neighbour : {1.003f, 1.04f})
    {
        std::vector<float> values(25, 1.0f);
        values[2 * 5 + 3] = neighbour;
        const ImageBuffer32 source = FloatImage(values, 5, 5);
        ImageBuffer32 out = SizedLike(source, 0.0f);
        ASSERT_TRUE(BilateralFilterDepth5x5(source, out, 0.03f));
        const double w = neighbour < 1.01f ? 24.0 / 256.0 * 0.882497 : 0.0;
        EXPECT_NEAR(out.row(2)[2], (1.0 - 24.0 / 256.0 + w * neighbour) / (1.0 - 24.0 / 256.0 + w), 1e-6) << neighbour;
    }
}

TEST(DepthFilters, RefusalsUnreachedPixelsAndBadDepths)
{
    std::vector<float> values(12 * 10, 2.0f);
    values[5 * 12 + 5] = kNaN;
    values[5 * 12 + 6] = kInf;
    values[4 * 12 + 5] = -1.0f;
    const ImageBuffer32 source = FloatImage(values, 12, 10);

    // Refused: a range that is not positive, no pixels, another size.
    ImageBuffer32 out = SizedLike(source, 7.0f), none, small = FloatImage(std::vector<float>(4, 1.0f), 2, 2);
    EXPECT_FALSE(BilateralFilterDepth5x5(source, out, 0.0f));
    EXPECT_FALSE(BilateralFilterDepth7x7(source, none, false, 0.03f));
    EXPECT_FALSE(BilateralFilterDepth5x5Stepped(source, small, 3, 0.03f));
    EXPECT_EQ(out.row(0)[0], 7.0f);

    // A reused destination full of another keyframe's depth (7): pixels the
    // 5 x 5 kernel does not reach keep this source's depth; bad depths
    // count as none, so every output is finite and centres without depth
    // give 0.
    for (const int32_t step : {2, 3})
    {
        ImageBuffer32 reused = SizedLike(source, 7.0f);
        ASSERT_TRUE(BilateralFilterDepth5x5Stepped(source, reused, step, 0.03f));
        EXPECT_EQ(reused.row(0)[0], 2.0f) << step;
        EXPECT_EQ(reused.row(9)[11], 2.0f) << step;
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 12; ++x)
            {
                const float v = reused.row(y)[x];
                const bool bad = (y == 5 && (x == 5 || x == 6)) || (y == 4 && x == 5);
                if (!bad)
                {
                    EXPECT_FLOAT_EQ(v, 2.0f) << step << " " << x << "," << y;
                }
                else if (step == 2)
                {
                    EXPECT_EQ(v, 0.0f) << x << "," << y;
                }
            }
    }
    ImageBuffer32 cleared = SizedLike(source, 7.0f);
    ASSERT_TRUE(BilateralFilterDepth7x7(source, cleared, false, 0.03f));
    EXPECT_EQ(cleared.row(0)[0], 0.0f);
    EXPECT_EQ(cleared.row(5)[5], 0.0f);
}

TEST(DepthFilters, SevenBySevenMatchesADoublePrecisionFilter)
{
    // The table top's depth with 2 mm noise and its edges.
    const SlamScene scene = SlamScene::Room(3);
    const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    const SlamPose pose = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kTableTop, 1).poses[0];
    std::vector<float> depth = orvex::test::RenderDepth(scene, camera, pose);
    uint32_t state = 1;
    for (float& d : depth)
    {
        state = state * 1664525u + 1013904223u;
        d = d > 0 ? d + 0.004f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) : 0.0f;
    }
    const int32_t w = 320, h = 240;
    const ImageBuffer32 source = FloatImage(depth, w, h);
    for (const bool everySecond : {false, true})
    {
        ImageBuffer32 out = SizedLike(source, 5.0f);
        ASSERT_TRUE(BilateralFilterDepth7x7(source, out, everySecond, 0.03f));
        double worst = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                const bool visited = y >= 4 && y < h - 4 && x >= 4 && x < w - 4 &&
                                     (!everySecond || ((x - 4) % 2 == 0 && (y - 4) % 2 == 0));
                double expected = 0;
                const double c = depth[y * w + x];
                if (visited && c > 0)
                {
                    double sw = 0, s = 0, sum = 0;
                    for (int dy = -3; dy <= 3; ++dy)
                        for (int dx = -3; dx <= 3; ++dx)
                            sum += std::exp(-(dx * dx + dy * dy) / 18.0);
                    for (int dy = -3; dy <= 3; ++dy)
                        for (int dx = -3; dx <= 3; ++dx)
                        {
                            const double d = depth[(y + dy) * w + x + dx];
                            const double k = std::floor(std::fabs(d - c) * 255.0 / 0.03);
                            if (d <= 0 || k > 255)
                                continue;
                            const double weight = std::exp(-(dx * dx + dy * dy) / 18.0) / sum * std::exp(-k * k / 5000.0);
                            sw += weight;
                            s += weight * d;
                        }
                    expected = s / sw;
                }
                worst = std::max(worst, std::fabs(out.row(y)[x] - expected));
            }
        // Float sums and the tables' six decimals; a k on the edge of an
        // integer may land one step apart (a factor 1% off for one term).
        EXPECT_LT(worst, 2e-4) << everySecond;
    }
}

TEST(PlaneFit, ExactPlanesAndDegenerateSets)
{
    const float tilted[15] = {0, 0, 1, 1, 0, 1.5f, 0, 1, 0.75f, -1, 0, 0.5f, 0, -1, 1.25f};  // z = 1 + x/2 - y/4
    float centroid[3], normal[3];
    ASSERT_TRUE(FitPlaneToPoints(tilted, 5, centroid, normal));
    const double length = std::sqrt(0.25 + 0.0625 + 1.0);
    EXPECT_NEAR(normal[0], -0.5 / length, 1e-6);
    EXPECT_NEAR(normal[1], 0.25 / length, 1e-6);
    EXPECT_NEAR(normal[2], 1.0 / length, 1e-6);
    EXPECT_NEAR(centroid[2], 1.0, 1e-6);
    const float line[9] = {0, 0, 1, 0, 1, 1, 0, 2, 1};  // all x = 0: the first pivot is 0
    const float collinear[9] = {0, 0, 1, 1, 1, 1, 2, 2, 1};
    EXPECT_FALSE(FitPlaneToPoints(tilted, 2, centroid, normal));
    EXPECT_FALSE(FitPlaneToPoints(line, 3, centroid, normal));
    EXPECT_FALSE(FitPlaneToPoints(collinear, 3, centroid, normal));
}

TEST(DepthNormalSampler, TableTopNormalsAndRefusals)
{
    const SlamScene scene = SlamScene::Room(3);
    const CameraCalibration camera = orvex::test::SlamCamera();
    const SlamPose pose = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kTableTop, 1).poses[0];
    const SmartPtr<SharedImage> depth =
        DepthImage(orvex::test::DepthToMillimetres(orvex::test::RenderDepth(scene, camera, pose)), 640, 480);
    // The table top's normal in the camera: the world's up turned by the pose.
    const double up[3] = {-pose.m[1], -pose.m[4], -pose.m[7]};
    const SlamPose toWorld = pose.inverse();
    const orvex::test::SlamSurface* table = nullptr;
    for (const auto& s : scene.surfaces())
        if (s.name == "table")
            table = &s;
    ASSERT_NE(table, nullptr);

    for (const int32_t method : {0, 1})
    {
        DepthSamplingSettings settings;
        settings.samplingMethod = method;
        SeedRandom(5);
        SmartPtr<DepthNormalSampler> sampler(new DepthNormalSampler(&settings));
        SmartPtr<Keyframe> keyframe = KeyframeWithDepth(depth.get());
        const int32_t count = sampler->sampleKeyframe(keyframe.get(), camera);
        ASSERT_GT(count, method == 1 ? 999 : 300) << method;
        auto* samples = static_cast<OrientedPointSamples*>(keyframe->orientedSamples.get());
        ASSERT_EQ(samples->samples.size(), static_cast<uint64_t>(count));
        EXPECT_EQ(samples->cellMeans.size(), method == 1 ? 192u : 0u);
        int onTable = 0;
        double worst = 0;
        for (uint64_t i = 0; i < samples->samples.size(); ++i)
        {
            const OrientedPoint& s = samples->samples[i];
            const float* p = s.position;
            double world[3];
            for (int r = 0; r < 3; ++r)
                world[r] = toWorld.m[3 * r] * p[0] + toWorld.m[3 * r + 1] * p[1] + toWorld.m[3 * r + 2] * p[2] + toWorld.m[9 + r];
            // Well inside the table top (its edges mix two surfaces).
            if (std::fabs(world[1] - table->origin.y) > 0.01 || world[0] < table->origin.x + 0.05 ||
                world[0] > table->origin.x + table->u.x - 0.05 || world[2] < table->origin.z + 0.05 ||
                world[2] > table->origin.z + table->v.z - 0.05)
                continue;
            ++onTable;
            worst = std::max(worst, AngleDegrees(s.normal, up));
        }
        // The lattice follows the table's share of the image; normal-space
        // sampling spreads over the room's orientations.
        EXPECT_GT(onTable, count / (method == 0 ? 4 : 20)) << method;
        EXPECT_LT(worst, 3.0) << method;
        // Sampled once: a second call does nothing.
        EXPECT_EQ(sampler->sampleKeyframe(keyframe.get(), camera), -1);
    }

    DepthSamplingSettings settings;
    DepthNormalSampler sampler(&settings);
    sampler.retain();
    EXPECT_EQ(sampler.sampleKeyframe(nullptr, camera), -1);
    SmartPtr<Keyframe> bare(new Keyframe);
    EXPECT_EQ(sampler.sampleKeyframe(bare.get(), camera), -1);
    SmartPtr<SharedImage> grey(SharedImage::create(KitSize{8, 8}, kPixelFormatGrayscale, 16));
    SmartPtr<Keyframe> greyKeyframe = KeyframeWithDepth(grey.get());
    EXPECT_EQ(sampler.sampleKeyframe(greyKeyframe.get(), camera), -1);
    EXPECT_EQ(greyKeyframe->orientedSamples.get(), nullptr);
}

TEST(DepthNormalSampler, WallBinsCameraRescaleAndFilterChoice)
{
    // A flat wall at 1.5 m (16-bit 1500) facing the camera: every sample
    // from bin 0 (+z), at 1.5 m.
    const CameraCalibration camera = orvex::test::SlamCamera();
    const SmartPtr<SharedImage> wall = DepthImage(std::vector<uint16_t>(320 * 240, 1500), 320, 240);
    DepthSamplingSettings settings;
    settings.sampleCount = 300;
    SmartPtr<DepthNormalSampler> sampler(new DepthNormalSampler(&settings));
    SmartPtr<Keyframe> keyframe = KeyframeWithDepth(wall.get());
    ASSERT_EQ(sampler->sampleKeyframe(keyframe.get(), camera), 300);
    const auto* samples = static_cast<OrientedPointSamples*>(keyframe->orientedSamples.get());
    for (uint64_t i = 0; i < samples->samples.size(); ++i)
    {
        EXPECT_NEAR(samples->samples[i].position[2], 1.5f, 1e-5);
        EXPECT_NEAR(samples->samples[i].normal[2], 1.0f, 1e-5);
    }
    // The 640 x 480 camera taken to the 320 x 240 depth: halved.
    EXPECT_FLOAT_EQ(sampler->camera().width, 320.0f);
    EXPECT_FLOAT_EQ(sampler->camera().principalX, 160.0f);
    EXPECT_FLOAT_EQ(sampler->camera().principalY, 120.0f);
    EXPECT_FLOAT_EQ(sampler->camera().focalX, 250.0f);
    EXPECT_FLOAT_EQ(sampler->camera().focalY, 250.0f);

    // filterKind 1 with sampleStep 2 runs the full 5 x 5 filter: lattice
    // samples equal those of the grid sampler on that filter's output.
    const SlamScene scene = SlamScene::Room(3);
    const SlamPose pose = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 1).poses[0];
    const CameraCalibration half = orvex::test::SlamHalfCamera(camera);
    const std::vector<float> depth = orvex::test::RenderDepth(scene, half, pose);
    settings.filterKind = 1;
    settings.samplingMethod = 0;
    settings.gridStep = 8;
    SmartPtr<DepthNormalSampler> grid(new DepthNormalSampler(&settings));
    SmartPtr<Keyframe> room = KeyframeWithDepth(DepthImage(depth, 320, 240).get());
    const int32_t count = grid->sampleKeyframe(room.get(), half);
    const ImageBuffer32 source = FloatImage(depth, 320, 240);
    ImageBuffer32 filtered = SizedLike(source, 0.0f);
    ASSERT_TRUE(BilateralFilterDepth5x5(source, filtered, 0.03f));
    const KitVector<OrientedPoint> expected = SampleNormalsOnGrid(filtered, kCameraFrame, half, 8);
    ASSERT_EQ(static_cast<uint64_t>(count), expected.size());
    const auto* got = static_cast<OrientedPointSamples*>(room->orientedSamples.get());
    EXPECT_EQ(std::memcmp(got->samples.data(), expected.data(), expected.size() * sizeof(OrientedPoint)), 0);
}

TEST(DepthNormalSampler, UniformSamplingDrawsFromEveryVisibleOrientation)
{
    // A view of box 0 from above and to its side shows its top, its front
    // and a side beside the floor and the back wall: every direction bin
    // that holds planar pixels gives samples, not only the largest planes'.
    const SlamScene scene = SlamScene::Room(3);
    const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    const SlamPose pose = SlamPose::lookAt({0.2, 0.2, 1.6}, {1.05, 0.95, 2.65});
    const std::vector<float> depth = orvex::test::RenderDepth(scene, camera, pose);
    const ImageBuffer32 image = FloatImage(depth, 320, 240);
    // Every planar pixel (a count beyond them all).
    SeedRandom(11);
    const KitVector<OrientedPoint> all = SampleNormalsUniform(image, kCameraFrame, camera, 1 << 30, 2);
    // A few hundred: each direction bin that holds pixels is drawn about as
    // often as the others, so no orientation is missed.
    SeedRandom(12);
    const KitVector<OrientedPoint> few = SampleNormalsUniform(image, kCameraFrame, camera, 400, 2);
    ASSERT_EQ(few.size(), 400u);

    auto orientationsOf = [&](const KitVector<OrientedPoint>& samples) {
        // Which of the world's surface normals (in the camera) is nearest
        // each sample's normal.
        std::set<int> seen;
        for (uint64_t i = 0; i < samples.size(); ++i)
        {
            int best = 0;
            double bestDot = -2;
            int index = 0;
            for (const auto& s : scene.surfaces())
            {
                double n[3];
                for (int r = 0; r < 3; ++r)
                    n[r] = pose.m[3 * r] * s.normal.x + pose.m[3 * r + 1] * s.normal.y + pose.m[3 * r + 2] * s.normal.z;
                const double dot = std::fabs(n[0] * samples[i].normal[0] + n[1] * samples[i].normal[1] + n[2] * samples[i].normal[2]);
                if (dot > bestDot)
                {
                    bestDot = dot;
                    best = index;
                }
                ++index;
            }
            // Normal classes by orientation: floor and table tops, the back
            // wall and the box fronts, the side walls and the box sides.
            const auto& n = scene.surfaces()[best].normal;
            seen.insert(std::fabs(n.y) > 0.9 ? 0 : std::fabs(n.z) > 0.9 ? 1 : 2);
        }
        return seen;
    };
    const std::set<int> everywhere = orientationsOf(all);
    EXPECT_EQ(everywhere.size(), 3u);
    EXPECT_EQ(orientationsOf(few), everywhere);
}

TEST(DepthNormalSampler, MarkedKeyframesAreSampledOneAtATimeBetweenCommands)
{
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    configuration.depthSampling.sampleKeyframes = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMap* map = backend->mapStore().createMap();
    map->calibration.assign(orvex::test::SlamCamera());
    const CameraCalibration half = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    SmartPtr<SharedImage> wall =
        DepthImage(orvex::test::RenderDepth(SlamScene::Wall(2, 1.5), half, SlamPose()), 320, 240);
    SmartPtr<DepthNormalSampler> sampler(new DepthNormalSampler(&configuration.depthSampling));
    // Marked: one without depth, then two with it.
    std::vector<SmartPtr<Keyframe>> made;
    for (int i = 0; i < 3; ++i)
    {
        SmartPtr<Keyframe> keyframe = map->keyframes.createKeyframe(nullptr, nullptr, i == 0 ? nullptr : wall.get(),
                                                                    nullptr, map->calibration, kCameraFrame, nullptr, 0);
        ASSERT_TRUE(map->keyframes.add(keyframe));
        EXPECT_EQ(SampleNewKeyframe(*keyframe, *sampler, map->calibration, configuration.depthSampling), 0);
        EXPECT_EQ(keyframe->samplesPending, 1);
        made.push_back(keyframe);
    }
    backend->activateTasks(map->handle());
    // Each step samples up to the first keyframe that yields samples.
    ASSERT_TRUE(backend->runTaskStep());
    EXPECT_FALSE(made[0]->orientedSamples);
    EXPECT_TRUE(made[1]->orientedSamples);
    EXPECT_EQ(made[2]->samplesPending, 1);
    ASSERT_TRUE(backend->runTaskStep());
    EXPECT_TRUE(made[2]->orientedSamples);
    for (const SmartPtr<Keyframe>& keyframe : made)
        EXPECT_EQ(keyframe->samplesPending, 0);

    // The keyframe command's step: both switches sample at once; without the
    // sampling switch nothing is done or marked.
    DepthSamplingSettings settings = configuration.depthSampling;
    settings.sampleAtInsertion = 1;
    SmartPtr<Keyframe> now = KeyframeWithDepth(wall.get());
    EXPECT_GT(SampleNewKeyframe(*now, *sampler, map->calibration, settings), 0);
    EXPECT_EQ(now->samplesPending, 0);
    settings.sampleKeyframes = 0;
    SmartPtr<Keyframe> off = KeyframeWithDepth(wall.get());
    EXPECT_EQ(SampleNewKeyframe(*off, *sampler, map->calibration, settings), -1);
    EXPECT_EQ(off->samplesPending, 0);
    EXPECT_FALSE(off->orientedSamples);
    backend->deactivateTasks(map->handle());
}
