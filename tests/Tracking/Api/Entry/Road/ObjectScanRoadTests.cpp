// A stored object scan read back as a capture application reads it, in a
// process of its own on the kit's start-up with nothing a test installs: a
// package the map-package writer saved (preview, two frames, box, capture
// version) shown through the public raw object-target builder without its
// map being loaded; a hostile copy of it refused with nothing filled.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Services/Image.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "tests/support/SlamPackageFiles.h"
#include "tests/support/StandInPhone.h"

namespace
{
using namespace VRIX;

constexpr int32_t kAbsolute = 2;

class ObjectScanRoad : public ::testing::Test
{
protected:
    void SetUp() override { phone.plugIn("object-scan-road-"); }
    void TearDown() override { phone.unplug(); }

    orvex::test::StandInPhone phone;
};

TEST_F(ObjectScanRoad, AStoredScansPreviewBoxAndVersionReadThroughThePublicBuilder)
{
    // The package: a 96 x 64 picture, box (-40, -30, 0)-(40, 30, 55.5),
    // version 3.1.4, two grey frames.
    ImageBuffer24 picture;
    ASSERT_TRUE(picture.createFilled(KitSize{96, 64}, Pixel24{{0, 0, 0}}));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            picture.row(y)[x] = Pixel24{{uint8_t(x * 2), uint8_t(255 - y * 3), uint8_t((x + y) & 0xFF)}};
    orvex::test::SmallPackageMap small;
    SmartPtr<MapPackage> package(new MapPackage());
    package->setRelocalisationEngine(&small.relocaliser);
    package->setPreviewImage(picture);
    const float minimum[3] = {-40, -30, 0}, maximum[3] = {40, 30, 55.5f};
    package->setBoundingBox(minimum, maximum);
    package->setCaptureAppVersion(3, 1, 4);
    KitVector<KitByteArray> frames;
    for (uint8_t value : {70, 140})
    {
        std::vector<uint8_t> grey(32 * 24, value), jpeg;
        ASSERT_TRUE(orvex::ui::EncodeJpeg(grey.data(), 32, 24, 32, 1, 90, jpeg));
        frames.pushBack(KitByteArray(jpeg.data(), jpeg.size()));
    }
    package->setFrames(&frames);
    const std::string path = (phone.root / "scan.zip").string();
    ASSERT_TRUE(package->save(path.c_str(), &small.map, true, 0));

    ::setPlatFormNative();
    ASSERT_EQ(::initVRIXiOS(3), 0);
    auto* builder = static_cast<ObjectTargetRawBuilder*>(
        TrackerManager::instance().initTracker(ObjectTargetRawBuilder::getClassType()));
    ASSERT_NE(builder, nullptr);

    RawPackageData read;
    ASSERT_TRUE(builder->readPackage(path.c_str(), kAbsolute, &read));
    EXPECT_EQ(read.box.getMinimumPosition().data[0], -40.0f);
    EXPECT_EQ(read.box.getMinimumPosition().data[1], -30.0f);
    EXPECT_EQ(read.box.getMaximumPosition().data[2], 55.5f);
    EXPECT_EQ(read.values[0], 3u);
    EXPECT_EQ(read.values[1], 1u);
    EXPECT_EQ(read.values[2], 4u);
    ASSERT_EQ(read.previewFormat, 2);
    ASSERT_EQ(read.previewWidth, 96);
    ASSERT_EQ(read.previewHeight, 64);
    double squared = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            for (int c = 0; c < 3; ++c)
            {
                const double d = double(read.previewPixels[(size_t(y) * 96 + x) * 3 + c]) - picture.row(y)[x].bytes[c];
                squared += d * d;
            }
    EXPECT_GE(10 * std::log10(255.0 * 255.0 / (squared / (96 * 64 * 3))), 30.0);
    std::free(read.previewPixels);

    // The same package with a description whose box is not a number.
    const std::vector<orvex::test::KitZipEntry> entries =
        orvex::test::ReadKitZipEntries(orvex::test::ReadBytes(path));
    const std::string hostile = (phone.root / "hostile.zip").string();
    ASSERT_TRUE(orvex::test::WriteKitZip(
        hostile, orvex::test::WithKitZipEntry(entries, "target.info",
                                              "<VRIXInfo><TargetSet version=\"3.4\"><ObjectTarget version=\"2.0\" "
                                              "captureAppVersion=\"1.0.0\" lastSaved=\"x\" bbox=\"0 0 0 nan 1 1\"/>"
                                              "</TargetSet></VRIXInfo>")));
    RawPackageData refused;
    EXPECT_FALSE(builder->readPackage(hostile.c_str(), kAbsolute, &refused));
    EXPECT_EQ(refused.previewPixels, nullptr);
    EXPECT_EQ(refused.previewFormat, 0);
    EXPECT_FALSE(builder->readPackage((phone.root / "missing.zip").c_str(), kAbsolute, &refused));

    EXPECT_TRUE(TrackerManager::instance().deinitTracker(ObjectTargetRawBuilder::getClassType()));
    ::vrixDeinit();
}
}
