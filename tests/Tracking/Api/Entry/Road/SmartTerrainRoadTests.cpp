// The smart-terrain tracker through the C interface, in a process of its
// own: a drawn target lies on the table-top scene's table, its signed data
// set written by the data-set tool; a reconstruction from that target (its
// box as occluder, an offset, an area, a padding) is added and started, the
// tracker started, and the stand-in phone's back camera orbits the card with
// the boxes behind it: the frame states carry the table's surface and the
// boxes' props, measured in each frame against the scene's truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Image.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "tests/support/DrawnTargetDataSet.h"
#include "tests/support/KitRoadFrames.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/StandInPhone.h"
#include "tests/support/TrackingSequences.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace VRIX::capi;
using orvex::test::SlamPose;
using orvex::test::SlamVec3;

constexpr int32_t kAbsolute = 2;
constexpr int32_t kImageTargetCode = 1, kObjectTrackerCode = 7, kSmartTerrainCode = 10;
constexpr int32_t kTracked = 3;

class SmartTerrainRoad : public ::testing::Test
{
protected:
    void SetUp() override { phone.plugIn("smart-terrain-road-"); }
    void TearDown() override { phone.unplug(); }

    orvex::test::StandInPhone phone;
    FrameState records{};
};

TEST_F(SmartTerrainRoad, AReconstructionFromTheCardRunsThroughTheCInterface)
{
    // The target: a drawn card 0.3 wide on the table, south of the boxes
    // and clear of them.
    orvex::test::SequenceTarget drawn;
    drawn.build(57);
    orvex::test::SlamTableTop table = orvex::test::MakeTableTopScene(5);
    const orvex::test::TableTopTarget target =
        orvex::test::PlaceTableTopTarget(table, drawn.texture, drawn.width, drawn.height, 0.1, -0.6, 0.3);

    // Its signed data set.
    std::string error;
    ASSERT_TRUE(orvex::test::WriteDrawnTargetDataSet(phone.root, "table", "card", drawn, target.width, error)) << error;

    // The orbit: held south-west of the card, then an arc of 70 degrees
    // about it, 0.7 out and 0.7 up, looking 0.3 past it: the card and all
    // three boxes in view throughout.
    const VRIX::CameraCalibration camera = orvex::test::SlamCamera();
    orvex::test::WarpCamera lens;  // 640 x 480, f 500, centred: the SLAM camera's
    phone.calibrate(lens);
    const SlamVec3 card{0.1, -0.6, 0.0}, past{0.1, -0.3, 0.0};
    constexpr int32_t kHold = 10, kArc = 110;
    std::vector<SlamPose> path;
    auto at = [&](double s) {
        const double a = -2.1816616 + s * 1.2217305;
        return SlamPose::lookAt({card.x + 0.7 * std::cos(a), card.y + 0.7 * std::sin(a), 0.7}, past);
    };
    for (int32_t k = 0; k < kHold; ++k)
        path.push_back(at(0.0));
    for (int32_t k = 1; k <= kArc; ++k)
        path.push_back(at(double(k) / kArc));


    setPlatFormNative();
    ASSERT_EQ(initVRIXiOS(3), 0);
    ASSERT_EQ(trackerManagerInitTracker(kObjectTrackerCode), 1);
    void* set = objectTrackerCreateDataSet();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(dataSetLoad((phone.root / "table.xml").c_str(), kAbsolute, set), 1);
    ImageTargetData cardData{};
    ASSERT_EQ(dataSetGetTrackablesOfType(kImageTargetCode, &cardData, 1, set), 1);
    ASSERT_EQ(objectTrackerActivateDataSet(set), 1);

    // The smart-terrain tracker is the kit's own (start-up installs it).
    ASSERT_EQ(trackerManagerInitTracker(kSmartTerrainCode), 1);
    ASSERT_EQ(smartTerrainTrackerSetScaleToMillimeter(1000.0f), 1);
    ASSERT_EQ(smartTerrainTrackerInitBuilder(), 1);
    void* reconstruction = smartTerrainBuilderCreateReconstructionFromTarget();
    ASSERT_NE(reconstruction, nullptr);
    // The card's extent as the occluder (managed axes: y up), a small offset.
    const float half = float(target.width / 2);
    const Vec3Data occluderMin{-half, 0, -half}, occluderMax{half, 0.01f, half};
    const Vec3Data offset{0, 0, 0.002f}, axis{0, 1, 0};
    ASSERT_EQ(reconstructionFromTargetSetInitializationTarget(reconstruction, set, cardData.id, &occluderMin,
                                                              &occluderMax, &offset, &axis, 0),
              1);
    const RectangleData area{-1.0f, 1.0f, 1.0f, -1.0f};
    ASSERT_EQ(reconstructionSetMaximumArea(reconstruction, &area), 1);
    reconstructionSetNavMeshPadding(reconstruction, 0.01f);
    ASSERT_EQ(smartTerrainBuilderAddReconstruction(reconstruction), 1);
    EXPECT_EQ(reconstructionIsReconstructing(reconstruction), 1);

    initFrameState(&records);
    ASSERT_EQ(cameraDeviceInitCamera(0), 1);
    ASSERT_EQ(cameraDeviceSelectVideoMode(0), 1);
    ASSERT_EQ(cameraDeviceStartCamera(), 1);
    ASSERT_EQ(objectTrackerStart(), 1);
    ASSERT_EQ(smartTerrainTrackerStart(), 1);

    auto frame = [&](int32_t k) {
        const VRIX::ImageBuffer grey = orvex::test::RenderGrey(table.scene, camera, path[size_t(k)]);
        phone.frames->Push(orvex::test::GreyCameraFrame(grey.pixels(), size_t(grey.bufferWidth()), grey.width(),
                                                        grey.height()));
        return orvex::test::NextFrameState(records);
    };
    ASSERT_TRUE(orvex::test::WaitUntil(
        [&] {
            const TrackableResultData* r = frame(0) ? orvex::test::RecordOf(records, cardData.id) : nullptr;
            return r != nullptr && r->status == kTracked;
        },
        60.0, std::chrono::microseconds(0)));

    // Along the orbit: the surface the reconstruction seeds from the card
    // (its area, its pose the card's), placed in each frame's camera
    // coordinates by the SLAM tracker's pose.
    // The props as last updated, by id: the box in the prop's frame (the
    // managed axes' y and z swapped back to the kit's).
    struct PropBox
    {
        SlamVec3 centre, half;
        double yaw = 0;
    };
    std::map<int32_t, PropBox> boxes;
    std::vector<float> surfaceVertices;
    bool withOutline = false, withNavMesh = false;
    int32_t tracked = 0, withSurface = 0, surfaceTracked = 0, withProps = 0, surfaceId = -1;
    std::vector<double> centres, degrees, planeMeans;
    // Per frame, the props placed in the world by the frame's true camera.
    struct PlacedProp
    {
        int32_t id;
        SlamVec3 centre, half;
        double yaw;
    };
    std::vector<PlacedProp> lastPlaced;
    for (int32_t k = 0; k < int32_t(path.size()); ++k)
    {
        ASSERT_TRUE(frame(k)) << k;
        const TrackableResultData* r = orvex::test::RecordOf(records, cardData.id);
        tracked += r != nullptr && r->status == kTracked ? 1 : 0;
        if (records.numUpdatedSurfaces > 0)
        {
            const SurfaceData& updated = records.updatedSurfacesArray[0];
            surfaceId = updated.id;
            surfaceVertices.assign(updated.meshData.positionsArray,
                                   updated.meshData.positionsArray + updated.meshData.numVertexValues);
            withOutline = updated.numBoundaryIndices > 0;
            withNavMesh = updated.navMeshData.numVertexValues > 0 && updated.navMeshData.numTriangleIndices > 0;
        }
        for (int32_t p = 0; p < records.numUpdatedProps; ++p)
        {
            const Obb3DData& b = records.updatedPropsArray[p].boundingBox;
            boxes[records.updatedPropsArray[p].id] =
                PropBox{{b.center[0], b.center[2], b.center[1]},
                        {b.halfExtents[0], b.halfExtents[2], b.halfExtents[1]},
                        b.rotationZ};
        }
        withSurface += records.numSmartTerrainRevisions > 0 ? 1 : 0;
        withProps += records.numPropTrackableResults > 0 ? 1 : 0;
        const TrackableResultData* s = surfaceId >= 0 ? orvex::test::RecordOf(records, surfaceId) : nullptr;
        if (s == nullptr || s->status == 0)
            continue;
        ++surfaceTracked;
        float pose[12];
        orvex::test::PoseOfRecord(s->pose, pose);
        const SlamPose truth = target.cameraFromTarget(path[size_t(k)]);
        centres.push_back(orvex::test::CentreDistance(SlamPose::of(pose), truth));
        degrees.push_back(orvex::test::RotationDegrees(SlamPose::of(pose), truth));
        // The surface's mesh placed by its reported pose, then into the
        // world by the true camera: its mean height over the table.
        const SlamPose worldFromCamera = path[size_t(k)].inverse();
        const SlamPose cameraFromSurface = SlamPose::of(pose);
        double sum = 0;
        for (size_t v = 0; v + 2 < surfaceVertices.size(); v += 3)
        {
            const SlamVec3 w = worldFromCamera.toCamera(cameraFromSurface.toCamera(
                {surfaceVertices[v], surfaceVertices[v + 1], surfaceVertices[v + 2]}));
            sum += std::abs(w.z);
        }
        if (!surfaceVertices.empty())
            planeMeans.push_back(sum / double(surfaceVertices.size() / 3));
        std::vector<PlacedProp> placed;
        for (int32_t p = 0; p < records.numPropTrackableResults; ++p)
        {
            const TrackableResultData& record = records.propTrackableDataArray[p];
            const auto found = boxes.find(record.id);
            if (record.status == 0 || found == boxes.end())
                continue;
            float propPose[12];
            orvex::test::PoseOfRecord(record.pose, propPose);
            const SlamVec3 c = worldFromCamera.toCamera(SlamPose::of(propPose).toCamera(found->second.centre));
            // The prop's yaw in the world: its frame's x axis there, turned
            // by the box's own rotation.
            const SlamVec3 o = worldFromCamera.toCamera(SlamPose::of(propPose).toCamera({0, 0, 0}));
            const SlamVec3 x = worldFromCamera.toCamera(SlamPose::of(propPose).toCamera({1, 0, 0}));
            const double yaw = std::atan2(x.y - o.y, x.x - o.x) + found->second.yaw;
            placed.push_back(PlacedProp{record.id, c, found->second.half, yaw});
        }
        lastPlaced = placed;
    }
    auto percentile = [](std::vector<double> values, double p) {
        if (values.empty())
            return -1.0;
        std::sort(values.begin(), values.end());
        return values[size_t(p * double(values.size() - 1))];
    };
    std::cout << "frames " << path.size() << ", card tracked in " << tracked << ", frames with a surface "
              << withSurface << ", the surface tracked in " << surfaceTracked << ", with props " << withProps
              << "; surface origin from the card's: median " << percentile(centres, 0.5) << ", 95th "
              << percentile(centres, 0.95) << "; rotation median " << percentile(degrees, 0.5) << " degrees, 95th "
              << percentile(degrees, 0.95) << "\n";
    std::cout << "surface mesh off the table (mean per frame): median " << percentile(planeMeans, 0.5) << ", 95th "
              << percentile(planeMeans, 0.95) << "\n";
    EXPECT_EQ(tracked, int32_t(path.size()));
    EXPECT_GT(withSurface, int32_t(path.size()) / 2);
    EXPECT_GT(surfaceTracked, int32_t(path.size()) / 2);
    // The offset is 2 mm; the seeded surface stands at the card.
    EXPECT_LT(percentile(centres, 0.95), 0.020);
    EXPECT_LT(percentile(degrees, 0.95), 2.0);
    // The surface's mesh lies on the table (well within the map's point
    // error plus 10 mm), with its outline and navigation mesh.
    EXPECT_LT(percentile(planeMeans, 0.95), 0.010);
    EXPECT_TRUE(withOutline);
    EXPECT_TRUE(withNavMesh);

    // The props, from the tracker's map of the boxes' sides this arc sees
    // (the map holds few points on their tops): each stands on one box, as
    // tall as it; the two boxes in view (the third stands behind the first)
    // each carry one or more. The preset's 50 mm
    // clustering splits a box into the faces the arc sees.
    EXPECT_GT(withProps, int32_t(path.size()) / 2);
    std::vector<int32_t> propsOnBox(table.boxes.size(), 0);
    std::vector<double> yawOffs;
    for (const PlacedProp& p : lastPlaced)
    {
        std::cout << "prop " << p.id << ": centre " << p.centre.x << ", " << p.centre.y << ", " << p.centre.z
                  << "; half extents " << p.half.x << ", " << p.half.y << ", " << p.half.z << "; yaw "
                  << p.yaw * 57.29578 << " degrees\n";
        int32_t on = -1;
        for (size_t b = 0; b < table.boxes.size() && on < 0; ++b)
        {
            const orvex::test::SlamBox& box = table.boxes[b];
            if (p.centre.x > box.minimum.x - 0.02 && p.centre.x < box.maximum.x + 0.02 &&
                p.centre.y > box.minimum.y - 0.02 && p.centre.y < box.maximum.y + 0.02)
                on = int32_t(b);
        }
        ASSERT_GE(on, 0) << "prop " << p.id << " on no box";
        ++propsOnBox[size_t(on)];
        const orvex::test::SlamBox& box = table.boxes[size_t(on)];
        const double height = box.maximum.z - box.minimum.z;
        EXPECT_NEAR(2 * p.half.z, height, 0.3 * height) << p.id;
        EXPECT_NEAR(p.centre.z, height / 2, 0.02 + 0.3 * height / 2) << p.id;
        const double degreesOff = std::fmod(std::abs(p.yaw * 57.29578), 90.0);
        yawOffs.push_back(std::min(degreesOff, 90.0 - degreesOff));
    }
    EXPECT_GE(propsOnBox[0], 1);
    EXPECT_GE(propsOnBox[1], 1);
    // Square to the boxes: a small piece of a face may take any yaw (its few
    // points fit several), the props as a whole do not.
    EXPECT_LT(percentile(yawOffs, 0.5), 10.0);

    EXPECT_EQ(smartTerrainTrackerStop(), 1);
    EXPECT_EQ(smartTerrainBuilderRemoveReconstruction(reconstruction), 1);
    EXPECT_EQ(smartTerrainBuilderDestroyReconstruction(reconstruction), 1);
    EXPECT_EQ(smartTerrainTrackerDeinitBuilder(), 1);
    EXPECT_EQ(objectTrackerStop(), 1);
    EXPECT_EQ(cameraDeviceStopCamera(), 1);
    EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
    EXPECT_EQ(trackerManagerDeinitTracker(kSmartTerrainCode), 1);
    EXPECT_EQ(objectTrackerDeactivateDataSet(set), 1);
    EXPECT_EQ(objectTrackerDestroyDataSet(set), 1);
    deinitFrameState(&records);
    EXPECT_EQ(trackerManagerDeinitTracker(kObjectTrackerCode), 1);
    vrixDeinit();
}
}
