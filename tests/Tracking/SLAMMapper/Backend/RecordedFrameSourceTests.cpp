// Depth for keyframes from a recorded sequence: a tilted plane seen from
// three camera poses, written as depth-float files and RGB normal-map PNGs
// at test time; points and normals sampled from them against the plane.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/RecordedFrameSource.h"
#include "tests/support/RecordedDepth.h"
#include "tests/support/TempFolderTest.h"

namespace
{
using namespace VRIX;

constexpr int32_t kWidth = 64, kHeight = 48, kFrames = 3;
constexpr double kFocal = 60, kCx = 31.5, kCy = 23.5;

class RecordedFrames : public orvex::test::TempFolderTest
{
protected:
    RecordedFrames() : TempFolderTest("recorded") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        const float zeros[8] = {};
        camera.setParameters({float(kWidth), float(kHeight)}, {float(kFocal), float(kFocal)},
                             {float(kCx), float(kCy)}, zeros);
        // The camera moves sideways and turns about y, the plane 1 m ahead.
        for (int32_t i = 0; i < kFrames; ++i)
        {
            const float a = 0.1f * float(i), c = std::cos(a), s = std::sin(a);
            const float pose[12] = {c, 0, s, 0, 1, 0, -s, 0, c, 0.05f * float(i), 0.02f, 0};
            poses.insert(poses.end(), pose, pose + 12);
            Write(i, &poses[12 * i]);
        }
    }

    void Write(int32_t i, const float* pose)
    {
        const std::vector<float> depth =
            orvex::test::PlaneDepth(plane, kWidth, kHeight, kFocal, kFocal, kCx, kCy, pose);
        ASSERT_TRUE(orvex::test::WriteDepthFloatFile(Name("depth", i, "zt"), depth, kWidth, kHeight));
        std::vector<uint8_t> rgb = orvex::test::PlaneNormalMap(plane, kWidth, kHeight);
        const ImageBuffer24 image(reinterpret_cast<Pixel24*>(rgb.data()), KitSize{kWidth, kHeight}, kWidth * 3);
        ASSERT_TRUE(savePng(StoragePath(Name("normals", i, "png").c_str(), kStorageFull), image));
    }
    std::string Name(const char* kind, int32_t i, const char* extension) const
    {
        return folder + "/" + kind + "_" + std::to_string(i) + "." + extension;
    }
    SmartPtr<RecordedFrameSource> Source(int32_t frames = kFrames) const
    {
        return RecordedFrameSource::create((folder + "/depth_%d.zt").c_str(), (folder + "/normals_%d.png").c_str(),
                                           poses.data(), frames);
    }
    static double AngleDegrees(const float a[3], const double b[3])
    {
        const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        return std::acos(std::fmin(1.0, std::fabs(dot))) * 180 / M_PI;
    }

    CameraCalibration camera;
    std::vector<float> poses;
    // Through (0, 0, 1), tilted, facing the cameras.
    orvex::test::DepthPlane plane{{0.2 / std::sqrt(1.05), -0.1 / std::sqrt(1.05), -1 / std::sqrt(1.05)},
                                  -1 / std::sqrt(1.05)};
};

// The main road: every frame's depth points lie on the plane (within 1 mm)
// where the pixel's ray meets it; normals from the normal map and from the
// depth alone are the plane's within 2 degrees.
TEST_F(RecordedFrames, PointsAndNormalsOfEveryFrameLieOnTheSurface)
{
    SmartPtr<RecordedFrameSource> source = Source();
    ASSERT_TRUE(source);
    for (int32_t i = 0; i < kFrames; ++i)
    {
        ASSERT_TRUE(source->loadFrame(i, false)) << i;
        EXPECT_EQ(source->currentFrame(), i);
        for (int32_t k = 0; k < 12; ++k)
            EXPECT_EQ(source->currentPose()[k], poses[12 * i + k]);
        double worstPoint = 0, worstNormal = 0, worstDepthNormal = 0;
        for (float y = 1.25f; y < kHeight - 1; y += 3.5f)
            for (float x = 0.5f; x < kWidth - 1; x += 3.25f)
            {
                const float at[2] = {x, y};
                float point[3], normal[3], fromDepth[3];
                ASSERT_TRUE(DepthPointAt(at, camera, source->currentPose(), source->depthImage(), point));
                worstPoint = std::fmax(worstPoint, std::fabs(plane.signedDistance(point)));
                // On the pixel's own ray: its depth is the plane's there.
                const double z = plane.depthAt(x, y, kFocal, kFocal, kCx, kCy, source->currentPose());
                const float* t = source->currentPose() + 9;
                const double dx = point[0] - t[0], dy = point[1] - t[1], dz = point[2] - t[2];
                const double along = source->currentPose()[2] * dx + source->currentPose()[5] * dy +
                                     source->currentPose()[8] * dz;
                EXPECT_NEAR(along, z, 1e-3);
                ASSERT_TRUE(source->normalAt(at, camera, normal));
                worstNormal = std::fmax(worstNormal, AngleDegrees(normal, plane.normal));
                if (y >= 1 && x < kWidth - 2)
                {
                    ASSERT_TRUE(DepthNormalAt(nullptr, at, camera, source->currentPose(), source->depthImage(),
                                              fromDepth));
                    worstDepthNormal = std::fmax(worstDepthNormal, AngleDegrees(fromDepth, plane.normal));
                }
            }
        EXPECT_LT(worstPoint, 1e-3) << i;
        EXPECT_LT(worstNormal, 2.0) << i;
        EXPECT_LT(worstDepthNormal, 2.0) << i;
    }
    // Facing the cameras, the normal from depth points back along the view.
    const float middle[2] = {kCx, kCy};
    float fromDepth[3];
    ASSERT_TRUE(DepthNormalAt(nullptr, middle, camera, source->currentPose(), source->depthImage(), fromDepth));
    EXPECT_GT(fromDepth[0] * plane.normal[0] + fromDepth[1] * plane.normal[1] + fromDepth[2] * plane.normal[2], 0.99);
}

// Files are read for another frame or when forced; -1 is the current frame;
// frames without a pose are refused; a failed load leaves no images.
TEST_F(RecordedFrames, FramesLoadOnlyWhatTheyMustAndRefuseWhatTheyLack)
{
    SmartPtr<RecordedFrameSource> source = Source();
    EXPECT_FALSE(source->loadFrame(-1, false));  // no frame yet
    EXPECT_FALSE(source->loadFrame(kFrames, false));
    EXPECT_FALSE(source->loadFrame(-2, false));
    ASSERT_TRUE(source->loadFrame(1, false));
    // The files gone: the current frame, unforced, reads nothing.
    std::filesystem::remove(Name("depth", 1, "zt"));
    std::filesystem::remove(Name("normals", 1, "png"));
    EXPECT_TRUE(source->loadFrame(1, false));
    EXPECT_TRUE(source->loadFrame(-1, false));
    EXPECT_EQ(source->currentFrame(), 1);
    EXPECT_EQ(source->currentPose()[9], poses[12 + 9]);
    // Forced, it reads both again: they are missing, and nothing half-read stays.
    EXPECT_FALSE(source->loadFrame(1, true));
    EXPECT_EQ(source->depthImage().width(), 0);
    EXPECT_EQ(source->normalMap().width(), 0);
    const float at[2] = {10, 10};
    float out[3];
    EXPECT_FALSE(source->normalAt(at, camera, out));
    // A frame whose normal map is missing after its depth was read: neither
    // image is left, so -1 cannot pair frame 2's depth with frame 1's pose.
    Write(1, &poses[12]);
    ASSERT_TRUE(source->loadFrame(1, false));
    std::filesystem::remove(Name("normals", 2, "png"));
    EXPECT_FALSE(source->loadFrame(2, false));
    EXPECT_EQ(source->depthImage().width(), 0);
    EXPECT_TRUE(source->loadFrame(-1, false));  // frame 1 read again, whole
    EXPECT_EQ(source->currentFrame(), 1);
    EXPECT_EQ(source->depthImage().width(), kWidth);
    // No poses: no frame.
    EXPECT_FALSE(Source(0)->loadFrame(0, false));
    // Patterns need exactly one integer conversion.
    EXPECT_FALSE(RecordedFrameSource::create("depth.zt", "normals_%d.png", poses.data(), 1));
    EXPECT_FALSE(RecordedFrameSource::create("depth_%d_%d.zt", "normals_%d.png", poses.data(), 1));
    EXPECT_FALSE(RecordedFrameSource::create("depth_%s.zt", "normals_%d.png", poses.data(), 1));
}

// Positions and pixels at the edges of what the images hold.
TEST_F(RecordedFrames, PositionsOutsideTheImagesAndEmptyNormalsAnswerFalse)
{
    SmartPtr<RecordedFrameSource> source = Source();
    ASSERT_TRUE(source->loadFrame(0, false));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float x, y;
        bool point, normal;
    };
    const Case cases[] = {
        {0, 0, true, true},
        {float(kWidth) - 1.001f, float(kHeight) - 1.001f, true, true},
        {float(kWidth) - 1, 10, false, true},  // the neighbourhood's right column is outside
        {float(kWidth) - 0.4f, 10, false, false},  // rounds to the column past the last
        {-0.4f, 10, false, true},
        {-0.6f, 10, false, false},
        {10, float(kHeight) - 1, false, true},
        {nan, 10, false, false},
        {1e30f, 10, false, false},
    };
    for (const Case& c : cases)
    {
        const float at[2] = {c.x, c.y};
        float out[3];
        EXPECT_EQ(DepthPointAt(at, camera, source->currentPose(), source->depthImage(), out), c.point) << c.x;
        EXPECT_EQ(source->normalAt(at, camera, out), c.normal) << c.x;
    }
    // Depth exactly 0 is no depth; depth from the image's top row has no
    // point above it for a normal.
    ImageBuffer32 depth;
    ASSERT_TRUE(depth.resize(KitSize{4, 4}));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            depth.row(y)[x] = -0.5f;
    const float inside[2] = {1.5f, 1.5f}, top[2] = {1.5f, 0.5f};
    float out[3];
    EXPECT_TRUE(DepthPointAt(inside, camera, source->currentPose(), depth, out));
    EXPECT_TRUE(DepthNormalAt(nullptr, inside, camera, source->currentPose(), depth, out));
    EXPECT_FALSE(DepthNormalAt(nullptr, top, camera, source->currentPose(), depth, out));
    depth.row(1)[1] = depth.row(1)[2] = depth.row(2)[1] = depth.row(2)[2] = 0;
    const float onZeros[2] = {1.5f, 1.5f};
    EXPECT_FALSE(DepthPointAt(onZeros, camera, source->currentPose(), depth, out));
}

// Normal-map pixels: (128, 128, 255) is +z; (128, 128, 128) has no direction.
TEST_F(RecordedFrames, NormalMapPixelsAreDirectionsAroundTheMiddleValue)
{
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const struct
    {
        uint8_t rgb[3];
        bool ok;
        float normal[3];
    } cases[] = {{{128, 128, 255}, true, {0, 0, 1}}, {{0, 128, 128}, true, {-1, 0, 0}}, {{128, 128, 128}, false, {}}};
    for (const auto& c : cases)
    {
        std::vector<uint8_t> rgb;
        for (int32_t i = 0; i < kWidth * kHeight; ++i)
            rgb.insert(rgb.end(), c.rgb, c.rgb + 3);
        const ImageBuffer24 image(reinterpret_cast<Pixel24*>(rgb.data()), KitSize{kWidth, kHeight}, kWidth * 3);
        ASSERT_TRUE(savePng(StoragePath(Name("normals", 0, "png").c_str(), kStorageFull), image));
        SmartPtr<RecordedFrameSource> source = Source();
        ASSERT_TRUE(source->loadFrame(0, false));
        const float at[2] = {20.3f, 7.8f};
        float out[3];
        ASSERT_EQ(DepthNormalAt(source.get(), at, camera, pose, source->depthImage(), out), c.ok);
        for (int k = 0; c.ok && k < 3; ++k)
            EXPECT_NEAR(out[k], c.normal[k], 1e-6f);
    }
}

// A normal map must be an RGB888 image read through the kit's image road: a
// grey image, a folder or a missing file leave it empty.
TEST_F(RecordedFrames, NormalMapsThatAreNotRgbImagesAreRefused)
{
    SmartPtr<RecordedFrameSource> source = Source();
    ASSERT_TRUE(source->readNormalMap(StoragePath(Name("normals", 0, "png").c_str(), kStorageFull)));
    EXPECT_EQ(source->normalMap().width(), kWidth);
    {
        std::ofstream grey(folder + "/grey.pgm", std::ios::binary);
        grey << "P5\n4 4\n255\n" << std::string(16, '\x40');
    }
    for (const std::string& path : {folder + "/grey.pgm", folder, folder + "/missing.png"})
    {
        ASSERT_TRUE(source->readNormalMap(StoragePath(Name("normals", 0, "png").c_str(), kStorageFull)));
        EXPECT_FALSE(source->readNormalMap(StoragePath(path.c_str(), kStorageFull))) << path;
        EXPECT_EQ(source->normalMap().width(), 0) << path;
        EXPECT_EQ(source->normalMap().pixels(), nullptr) << path;
    }
}

// A keyframe made with the source copies its current frame; the map's points
// take their depth point and normal from the first sighting that has both.
TEST_F(RecordedFrames, MapPointsSampleTheirDepthThroughTheirKeyframes)
{
    SmartPtr<RecordedFrameSource> source = Source();
    ASSERT_TRUE(source->loadFrame(2, false));
    SLAMMap map(1, 1);
    SmartPtr<Keyframe> keyframe =
        map.keyframes.createKeyframe(nullptr, nullptr, nullptr, nullptr, camera, &poses[24], source.get(), 1);
    ASSERT_TRUE(keyframe);
    ASSERT_TRUE(map.keyframes.add(keyframe));
    EXPECT_EQ(keyframe->depthSourceImage.width(), kWidth);
    EXPECT_EQ(keyframe->depthSourcePose[9], poses[24 + 9]);
    const float* p = &poses[24];
    EXPECT_NEAR(keyframe->depthSourceInversePose[9], -(p[0] * p[9] + p[3] * p[10] + p[6] * p[11]), 1e-6);
    // Later loads of the source leave the keyframe's copy alone.
    ASSERT_TRUE(source->loadFrame(0, false));
    const float at[2][2] = {{12.5f, 30.25f}, {200, 10}};  // the second outside the image
    std::vector<SmartPtr<MapPoint>> points;
    for (const auto& pixel : at)
    {
        SmartPtr<MapPoint> point = map.points.createPoint(0, 0, 1);
        const float normalised[2] = {0, 0};
        keyframe->addObservationEntry(point.get(), point->addObservation(keyframe.get(), pixel, normalised, 0));
        ASSERT_TRUE(map.points.addPoint(point));
        points.push_back(point);
    }
    SLAMMap::samplePointDepth(&map, camera);
    ASSERT_EQ(points[0]->depthSampled, 1);
    EXPECT_LT(std::fabs(plane.signedDistance(points[0]->depthPoint)), 1e-3);
    EXPECT_LT(AngleDegrees(points[0]->depthNormal, plane.normal), 2.0);
    EXPECT_EQ(points[1]->depthSampled, 0);
    EXPECT_FALSE(points[1]->sampleDepth(camera));
}
}
