// A saved map found again through the C interface, in a process of its own
// with nothing a test installs: the room's true map saved as a package and
// written as the map of an object target in a signed data set (its key in
// the kit's key folder), loaded and activated on the object tracker; the
// stand-in phone's back camera, its lens reported, films the room along an
// orbit. The kit's relocaliser finds the camera in the saved map, its
// controller loads the map for the SLAM tracker, and the frame states
// report the object target at the camera's true pose.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Image.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "tests/support/KitRoadFrames.h"
#include "tests/support/ObjectTrackerRoad.h"
#include "tests/support/SlamPackageFiles.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/StandInPhone.h"
#include "tests/support/WaitUntil.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"

namespace
{
using namespace VRIX::capi;
using orvex::test::SlamPose;


// The room's true map as a package's map data (written and read back in
// the folder).
std::string RoomMapData(orvex::test::RoomPackageMap& room, const std::filesystem::path& folder)
{
    VRIX::SmartPtr<VRIX::MapPackage> package(new VRIX::MapPackage());
    package->setRelocalisationEngine(room.relocaliser.get());
    const std::string path = (folder / "room.map").string();
    if (!package->save(path.c_str(), &room.map, true, 0))
        return {};
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return orvex::test::KitZipEntryData(orvex::test::ReadKitZipEntries(bytes), "mapdata.bin");
}

class SavedMapRoad : public ::testing::Test
{
protected:
    void SetUp() override { phone.plugIn("saved-map-road-"); }
    void TearDown() override { phone.unplug(); }

    orvex::test::StandInPhone phone;
    FrameState records{};
};

TEST_F(SavedMapRoad, AnObjectTargetsSavedMapIsFoundAndTrackedThroughTheCInterface)
{
    orvex::test::RoomPackageMap room;
    const std::string data = RoomMapData(room, phone.root);
    ASSERT_FALSE(data.empty());
    std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    const std::vector<uint8_t> archive =
        orvex::tools::SignedBytes(orvex::test::ObjectTargetDataSet({{"room", "r1", data}}, nullptr), *signer);
    ASSERT_FALSE(archive.empty());
    ASSERT_TRUE(orvex::ui::WriteFileAtomically((phone.root / "rooms.dat").string(), archive));
    std::ofstream(phone.root / "rooms.xml") << "<VRIXConfig><Tracking><ObjectTarget name=\"room\"/></Tracking></VRIXConfig>";
    ASSERT_TRUE(orvex::ui::WriteFileAtomically((phone.root / "VRIX" / "keys" / "key1.der").string(),
                                               signer->PublicKeyDer()));
    orvex::test::WarpCamera lens;  // the room camera's: 640 x 480, f 500, centred
    phone.calibrate(lens);

    void* set = nullptr;
    SimpleTargetData target{};
    orvex::test::StartObjectTracker((phone.root / "rooms.xml").string(), records, set, target);
    if (HasFatalFailure())
        return;

    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    auto frame = [&](int32_t k) {
        const VRIX::ImageBuffer grey = orvex::test::RenderGrey(scene, room.camera, room.orbit.poses[size_t(k)]);
        return orvex::test::PushGreyFrame(phone, grey, records);
    };
    // Along the orbit until the target is reported, then on: each report at
    // the camera's true pose. While the kit looks for the target the camera
    // holds each orbit pose half a second, as a user holds the phone on the
    // object: the relocaliser works on a thread of its own, and frames that
    // come faster than it (drawn once, then kept) would carry the camera
    // several of the orbit's wide steps on while it works on one, so the
    // pose it finds would never be the frame's. The wait is by time.
    int32_t k = 0;
    const int32_t frames = int32_t(room.orbit.poses.size());
    auto heldSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(orvex::test::WaitUntil(
        [&] {
            if (std::chrono::steady_clock::now() - heldSince > std::chrono::milliseconds(500))
            {
                ++k;
                heldSince = std::chrono::steady_clock::now();
            }
            return frame(k % frames) && orvex::test::RecordOf(records, target.id) != nullptr;
        },
        60.0, std::chrono::microseconds(0)));
    ++k;
    int32_t reported = 0;
    for (int32_t i = 0; i < 10; ++i, ++k)
    {
        ASSERT_TRUE(frame(k % frames));
        const TrackableResultData* found = orvex::test::RecordOf(records, target.id);
        if (found == nullptr)
            continue;
        ++reported;
        float pose[12];
        orvex::test::PoseOfRecord(found->pose, pose);
        EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(pose), room.orbit.poses[size_t(k % frames)]), 0.02) << k;
        EXPECT_LT(orvex::test::RotationDegrees(SlamPose::of(pose), room.orbit.poses[size_t(k % frames)]), 2.0) << k;
    }
    EXPECT_GE(reported, 8);

    orvex::test::StopObjectTracker(set, records);
}
}
