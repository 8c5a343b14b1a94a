#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMMapper/Hooks/VolumeDepthTracker.h"
#include "tests/support/SlamScenes.h"

namespace
{
using namespace VRIX;

SmartPtr<SharedImage> DepthImage(int32_t width, int32_t height, uint32_t format)
{
    return SmartPtr<SharedImage>(SharedImage::create(KitSize{width, height}, format, 16));
}

// Millimetres become metres in the tracker's own image; a depth of no
// use (0 millimetres) stays 0, and the largest 16-bit value is 65.535 m.
TEST(VolumeDepthTracker, SixteenBitDepthBecomesMetres)
{
    VolumeTrackerSettings settings;
    VolumeDepthTracker tracker(settings);
    tracker.setCalibration(orvex::test::SlamCamera());
    SmartPtr<SharedImage> image = DepthImage(4, 2, kPixelFormatDepthUShort);
    ASSERT_TRUE(image);
    const uint16_t values[8] = {1500, 0, 65535, 1, 2000, 2000, 2000, 2000};
    for (int32_t y = 0; y < 2; ++y)
        std::memcpy(image->pixels() + y * image->stride(), values + 4 * y, 8);
    ASSERT_TRUE(tracker.setDepthImage(*image));
    const ImageBuffer32& metres = tracker.depthImage();
    const float expected[8] = {1.5f, 0.0f, 65.535f, 0.001f, 2.0f, 2.0f, 2.0f, 2.0f};
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(metres.pixels()[(i / 4) * (metres.stride() / 4) + i % 4], expected[i]) << i;
    // Again at the same size: the storage is kept.
    const float* storage = metres.pixels();
    ASSERT_TRUE(tracker.setDepthImage(*image));
    EXPECT_EQ(tracker.depthImage().pixels(), storage);
}

// The camera matrix follows the depth image's width alone: half the width
// halves fx, fy, cx and cy, whatever the height; another format still
// updates it but is refused, and so is an image without area.
TEST(VolumeDepthTracker, CameraMatrixScalesByWidth)
{
    VolumeTrackerSettings settings;
    VolumeDepthTracker tracker(settings);
    const CameraCalibration camera = orvex::test::SlamCamera();
    tracker.setCalibration(camera);
    SmartPtr<SharedImage> half = DepthImage(320, 100, kPixelFormatDepthFloat);
    ASSERT_TRUE(half);
    std::memset(half->pixels(), 0, size_t(half->stride()) * 100);
    ASSERT_TRUE(tracker.setDepthImage(*half));
    const float* K = tracker.depthCameraMatrix();
    EXPECT_FLOAT_EQ(K[0], camera.focalX / 2);
    EXPECT_FLOAT_EQ(K[5], camera.focalY / 2);
    EXPECT_FLOAT_EQ(K[2], camera.principalX / 2);
    EXPECT_FLOAT_EQ(K[6], camera.principalY / 2);
    EXPECT_EQ(K[10], 1.0f);
    EXPECT_EQ(K[15], 1.0f);
    SmartPtr<SharedImage> grey = DepthImage(640, 480, kPixelFormatGrayscale);
    ASSERT_TRUE(grey);
    EXPECT_FALSE(tracker.setDepthImage(*grey));
    EXPECT_FLOAT_EQ(tracker.depthCameraMatrix()[0], camera.focalX);
}

TEST(VolumeDepthTracker, BindsTheMapsFusedVolume)
{
    VolumeTrackerSettings settings;
    VolumeDepthTracker tracker(settings);
    SmartPtr<SLAMMapSnapshot> map(new SLAMMapSnapshot());
    EXPECT_FALSE(tracker.bindModel(*map));
    map->voxelGrid = SmartPtr<KitRefCounted>(new SharedVoxelGrid());
    EXPECT_TRUE(tracker.bindModel(*map));
    EXPECT_EQ(tracker.cost().volume, &static_cast<SharedVoxelGrid*>(map->voxelGrid.get())->grid());
    tracker.release();
}
}
