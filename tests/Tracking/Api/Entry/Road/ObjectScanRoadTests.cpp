// A stored object scan read back as a capture application reads it, in a
// process of its own on the kit's start-up with nothing a test installs: a
// package the map-package writer saved (preview, two frames, box, capture
// version) shown through the public raw object-target builder without its
// map being loaded; a hostile copy of it refused with nothing filled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Services/Image.h"
#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "Tracking/SmartTerrain/Capture/ObjectScanBuilder.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/DrawnTargetDataSet.h"
#include "tests/support/KitRoadFrames.h"
#include "tests/support/SlamPackageFiles.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/StandInPhone.h"
#include "tests/support/TrackingSequences.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace VRIX;

constexpr int32_t kAbsolute = 2;
constexpr int32_t kImageTargetCode = 1, kObjectTrackerCode = 7;
// The raw target's id: its result's record in a frame state.
constexpr int32_t kScanResultId = 0;
// Set in the process that tracks a scanned package again: the package.
constexpr char kTrackedPackageVariable[] = "ORVEX_OBJECT_SCAN_TRACKED_PACKAGE";

// The kit started as a scanning application starts it: the object tracker
// with a drawn target's data set active, the raw object-target builder, the
// camera and the image tracker running.
struct ScanKit
{
    void start(const std::filesystem::path& dataSet)
    {
        using namespace VRIX::capi;
        ::setPlatFormNative();
        ASSERT_EQ(::initVRIXiOS(3), 0);
        ASSERT_EQ(trackerManagerInitTracker(kObjectTrackerCode), 1);
        set = objectTrackerCreateDataSet();
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(dataSetLoad(dataSet.c_str(), kAbsolute, set), 1);
        ASSERT_EQ(dataSetGetTrackablesOfType(kImageTargetCode, &target, 1, set), 1);
        ASSERT_EQ(objectTrackerActivateDataSet(set), 1);
        builder = static_cast<ObjectTargetRawBuilder*>(
            TrackerManager::instance().initTracker(ObjectTargetRawBuilder::getClassType()));
        ASSERT_NE(builder, nullptr);
        scan = TypeCast<SmartTerrain::ObjectScanBuilder>(
            TypeCast<SmartTerrain::ObjectTargetRawBuilderBridge>(builder->bridge())->builder());
        ASSERT_NE(scan, nullptr);
        auto* objects =
            static_cast<ObjectTracker*>(TrackerManager::instance().getTracker(ObjectTracker::getClassType()));
        ASSERT_NE(objects, nullptr);
        DataSet* data = objects->findDataSet(set);
        ASSERT_NE(data, nullptr);
        live = data->getTrackable(0);
        ASSERT_NE(live, nullptr);
        initFrameState(&records);
        ASSERT_EQ(cameraDeviceInitCamera(0), 1);
        ASSERT_EQ(cameraDeviceSelectVideoMode(0), 1);
        ASSERT_EQ(cameraDeviceStartCamera(), 1);
        ASSERT_EQ(objectTrackerStart(), 1);
    }

    // What start started, stopped and released in turn (the trackers
    // stopped before).
    void stop()
    {
        using namespace VRIX::capi;
        EXPECT_EQ(cameraDeviceStopCamera(), 1);
        EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
        EXPECT_EQ(objectTrackerDeactivateDataSet(set), 1);
        EXPECT_EQ(objectTrackerDestroyDataSet(set), 1);
        deinitFrameState(&records);
        EXPECT_TRUE(TrackerManager::instance().deinitTracker(ObjectTargetRawBuilder::getClassType()));
        EXPECT_EQ(trackerManagerDeinitTracker(kObjectTrackerCode), 1);
        ::vrixDeinit();
    }

    void* set = nullptr;
    VRIX::capi::ImageTargetData target{};
    ObjectTargetRawBuilder* builder = nullptr;
    SmartTerrain::ObjectScanBuilder* scan = nullptr;
    const Trackable* live = nullptr;
    VRIX::capi::FrameState records{};
};

// The box on the printed scanning target, the same in the process that
// scans it and in the one that tracks its package again: the sheet's data
// set written to the phone, the kit started with the scanning target as the
// builder's initialization target and the builder started.
struct BoxScan
{
    static constexpr int32_t kOrbitFrames = 120, kPathFrames = 60;

    BoxScan()
    {
        drawn.build(61, 680, 520, 600);
        object = orvex::test::MakeObjectScanScene(9, drawn.texture, 680, 520);
        drawn.texture = object.sheet;
        const orvex::test::SlamBox& world = object.table.boxes[0];
        middle = {(world.minimum.x + world.maximum.x) / 2, (world.minimum.y + world.maximum.y) / 2, 0.02};
        const float* fromWorld = object.target.targetFromWorld.m;
        origin = {-fromWorld[9], -fromWorld[10], 0};
        const orvex::test::SlamBox& box = object.box;
        bounds = Box3D(Vec3F{{float(box.minimum.x), float(box.minimum.y), float(box.minimum.z)}},
                       Vec3F{{float(box.maximum.x), float(box.maximum.y), float(box.maximum.z)}});
    }

    void startKit(orvex::test::StandInPhone& phone, ScanKit& kit)
    {
        std::string error;
        ASSERT_TRUE(orvex::test::WriteDrawnTargetDataSet(phone.root, "scanning", "sheet", drawn, object.printedWidth,
                                                         error))
            << error;
        phone.calibrate(orvex::test::WarpCamera{});
        ASSERT_NO_FATAL_FAILURE(kit.start(phone.root / "scanning.xml"));
        ASSERT_NE(kit.target.id, kScanResultId);
        Matrix34F identity{};
        identity.data[0] = identity.data[5] = identity.data[10] = 1;
        ASSERT_TRUE(kit.builder->setInitializationTarget(kit.live, identity, bounds));
        ASSERT_TRUE(kit.builder->start());
    }

    // A part orbit about the target's origin, 0.3 m out and 0.25 m up,
    // looking at the box's middle.
    orvex::test::SlamPose orbit(int32_t k) const
    {
        const double a = -2.0 + 1.3 * double(k) / kOrbitFrames;
        return orvex::test::SlamPose::lookAt({origin.x + 0.3 * std::cos(a), origin.y + 0.3 * std::sin(a), 0.25},
                                             middle);
    }
    // A new path over the orbit's arc the other way, lower and further out.
    orvex::test::SlamPose path(int32_t k) const
    {
        const double a = -0.8 - 1.1 * double(k) / kPathFrames;
        return orvex::test::SlamPose::lookAt({origin.x + 0.32 * std::cos(a), origin.y + 0.32 * std::sin(a), 0.22},
                                             middle);
    }

    orvex::test::SequenceTarget drawn;
    orvex::test::ObjectScanScene object;
    const CameraCalibration camera = orvex::test::SlamCamera();
    orvex::test::SlamVec3 middle{}, origin{};
    Box3D bounds;
};

// One frame of the new path: the scan's pose of it when the builder's SLAM
// tracker tracked it (a raw result is in the frame's state only then).
struct PathPose
{
    int32_t tracked;
    float pose[12];
};

void TrackNewPath(const BoxScan& scene, orvex::test::StandInPhone& phone, VRIX::capi::FrameState& records,
                  std::vector<PathPose>& out)
{
    for (int32_t k = 0; k < BoxScan::kPathFrames; ++k)
    {
        const ImageBuffer grey = orvex::test::RenderGrey(scene.object.table.scene, scene.camera, scene.path(k));
        phone.frames->Push(orvex::test::GreyCameraFrame(grey.pixels(), size_t(grey.bufferWidth()), grey.width(),
                                                        grey.height()));
        ASSERT_TRUE(orvex::test::NextFrameState(records)) << k;
        PathPose made{0, {}};
        if (const VRIX::capi::TrackableResultData* r = orvex::test::RecordOf(records, kScanResultId))
        {
            made.tracked = 1;
            orvex::test::PoseOfRecord(r->pose, made.pose);
        }
        out.push_back(made);
    }
}

// The new process's side: the kit started as for the scan, the scan
// continued from the package, then the new path tracked from it (its poses
// written beside the package), and the scan carried on and saved again.
void TrackThePackageAgain(orvex::test::StandInPhone& phone, const std::string& package)
{
    BoxScan scene;
    ScanKit kit;
    ASSERT_NO_FATAL_FAILURE(scene.startKit(phone, kit));
    ASSERT_TRUE(kit.builder->startCaptureFromPackage(package.c_str(), kAbsolute));
    // The camera moved over the path's first stretch until the scan is
    // found in its map again, as the scanning process held it all along.
    int32_t k = 0;
    ASSERT_TRUE(orvex::test::WaitUntil(
        [&] {
            const int32_t at = k++ % 24;
            const ImageBuffer grey =
                orvex::test::RenderGrey(scene.object.table.scene, scene.camera, scene.path(at < 12 ? at : 23 - at));
            phone.frames->Push(orvex::test::GreyCameraFrame(grey.pixels(), size_t(grey.bufferWidth()), grey.width(),
                                                            grey.height()));
            return orvex::test::NextFrameState(kit.records) && orvex::test::RecordOf(kit.records, kScanResultId);
        },
        60.0, std::chrono::microseconds(0)));
    std::vector<PathPose> poses;
    ASSERT_NO_FATAL_FAILURE(TrackNewPath(scene, phone, kit.records, poses));
    std::ofstream(package + ".poses", std::ios::binary)
        .write(reinterpret_cast<const char*>(poses.data()), std::streamsize(poses.size() * sizeof(PathPose)));

    // The scan goes on: a capture run on past the path's end grows the
    // loaded map and its frames, and the scan is saved again.
    const SmartPtr<SmartTerrain::ObjectTargetRaw> raw = kit.scan->session().rawTarget();
    ASSERT_TRUE(raw);
    const uint64_t loadedKeyframes = raw->getNumPoses();
    const uint64_t loadedFrames = kit.scan->session().frameCapture().frameStore()->size();
    ASSERT_GE(loadedKeyframes, 2u);
    auto frame = [&](int32_t at) {
        const ImageBuffer grey = orvex::test::RenderGrey(scene.object.table.scene, scene.camera, scene.path(at));
        phone.frames->Push(orvex::test::GreyCameraFrame(grey.pixels(), size_t(grey.bufferWidth()), grey.width(),
                                                        grey.height()));
        return orvex::test::NextFrameState(kit.records);
    };
    ASSERT_TRUE(kit.builder->startFrameCapture());
    constexpr int32_t kOnwards = BoxScan::kPathFrames + 30;
    for (int32_t at = BoxScan::kPathFrames; at < kOnwards; ++at)
        ASSERT_TRUE(frame(at)) << at;
    ASSERT_TRUE(kit.builder->stopFrameCapture());
    for (int32_t i = 0; i < 20; ++i)
        ASSERT_TRUE(frame(kOnwards - 1));
    std::printf("continued: %lu keyframes, %lu frames after the package's %lu, %lu\n",
                (unsigned long)raw->getNumPoses(),
                (unsigned long)kit.scan->session().frameCapture().frameStore()->size(), (unsigned long)loadedKeyframes,
                (unsigned long)loadedFrames);
    EXPECT_GT(raw->getNumPoses(), loadedKeyframes);
    EXPECT_GT(kit.scan->session().frameCapture().frameStore()->size(), loadedFrames);
    std::vector<uint8_t> pixels(64 * 48 * 3, 100);
    RawPackageData info{};
    info.box = scene.bounds;
    info.values[0] = 2;
    info.previewFormat = 2, info.previewWidth = 64, info.previewHeight = 48, info.previewPixels = pixels.data();
    const std::string again = package + ".again.zip";
    ASSERT_TRUE(kit.builder->savePackage(again.c_str(), kAbsolute, &info, 1));
    size_t frames = 0;
    for (const orvex::test::KitZipEntry& entry : orvex::test::ReadKitZipEntries(orvex::test::ReadBytes(again)))
        frames += entry.name.rfind("fr_", 0) == 0 ? 1 : 0;
    EXPECT_EQ(frames, kit.scan->session().frameCapture().frameStore()->size());
    EXPECT_TRUE(kit.builder->stopCapture());
    kit.builder->stop();
    EXPECT_EQ(::objectTrackerStop(), 1);
    kit.stop();
}

std::vector<PathPose> ReadPathPoses(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<PathPose> poses(bytes.size() / sizeof(PathPose));
    std::memcpy(poses.data(), bytes.data(), poses.size() * sizeof(PathPose));
    return poses;
}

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

// The builder the kit's start-up makes runs its own SLAM instance behind
// the camera, beside the image tracker's: its nodes, its scan map and its
// configuration, then a scan through the public builder on frames of the
// table-top scene (start, the scan, a capture run, the target's removal,
// the save through the map manager, the scan stopped and continued from the
// package), the map destroyed with the tracker.
TEST_F(ObjectScanRoad, TheBuilderScansOnItsOwnSlamInstanceAndSavesThroughTheMapManager)
{
    using namespace VRIX::capi;
    orvex::test::WarpCamera lens;  // 640 x 480, f 500: the SLAM camera's
    phone.calibrate(lens);
    ::setPlatFormNative();
    ASSERT_EQ(::initVRIXiOS(3), 0);
    ASSERT_EQ(trackerManagerInitTracker(kObjectTrackerCode), 1);
    auto* builder = static_cast<ObjectTargetRawBuilder*>(
        TrackerManager::instance().initTracker(ObjectTargetRawBuilder::getClassType()));
    ASSERT_NE(builder, nullptr);
    auto* bridge = TypeCast<SmartTerrain::ObjectTargetRawBuilderBridge>(builder->bridge());
    ASSERT_NE(bridge, nullptr);
    auto* scan = TypeCast<SmartTerrain::ObjectScanBuilder>(bridge->builder());
    ASSERT_NE(scan, nullptr);
    FrameState records{};
    initFrameState(&records);
    ASSERT_EQ(cameraDeviceInitCamera(0), 1);
    ASSERT_EQ(cameraDeviceSelectVideoMode(0), 1);

    // Seven nodes; the four SLAM ones the builder's instance alone.
    using Builder = SmartTerrain::ObjectScanBuilder;
    for (int32_t slot = 0; slot < Builder::kSlotCount; ++slot)
        ASSERT_NE(scan->slotNode(slot), nullptr) << slot;
    for (int32_t slot : {Builder::kSlamTracker, Builder::kMapper, Builder::kRelocator, Builder::kController})
        EXPECT_STREQ(scan->slotNode(slot)->getGroupName().c_str(), "ObjectTargetRawBuilder") << slot;
    SLAMMapManager* maps = scan->mapManager();
    ASSERT_NE(maps, nullptr);
    EXPECT_TRUE(maps->hasMap("SLAMMap_ObjectTargetRawBuilder"));
    NodeGraph* graph = nullptr;
    {
        // The graph the SLAM tracker is in holds the instance's group with
        // the object-scanning profile.
        const SmartPtr<SlamContext> context =
            SlamContextOf(maps->graph(), "ObjectTargetRawBuilder");
        ASSERT_TRUE(context);
        graph = maps->graph();
        EXPECT_EQ(context->configuration().keyframeSelection.minDistanceRatio, 0.3f);
        EXPECT_EQ(context->configuration().keyframeScale.fixedScale, 1.0f);
        // The default group is not touched.
        EXPECT_EQ(SlamContextOf(graph, "default")->configuration().keyframeSelection.minDistanceRatio, 0.1f);
    }
    // A new scale reaches the instance's configuration even when the SLAM
    // tracker refuses the target.
    bridge->setInitializationTarget(KitByteArray("card", 4), Matrix34F{}, Vec3F{{0, 0, 0}}, Vec3F{{1, 1, 1}}, 2.0f);
    EXPECT_EQ(SlamContextOf(graph, "ObjectTargetRawBuilder")->configuration().keyframeScale.fixedScale, 2.0f);
    EXPECT_EQ(scan->scale(), 2.0f);

    // Nothing runs before a scan.
    EXPECT_FALSE(builder->startFrameCapture());
    EXPECT_FALSE(builder->removeTargetPoints());
    EXPECT_FALSE(builder->stopCapture());

    ASSERT_EQ(cameraDeviceStartCamera(), 1);
    ASSERT_TRUE(builder->start());
    EXPECT_TRUE(scan->isRunning());
    EXPECT_TRUE(maps->isMapActive("SLAMMap_ObjectTargetRawBuilder"));
    const int32_t resets = maps->resetCount("SLAMMap_ObjectTargetRawBuilder");
    ASSERT_TRUE(builder->startCapture());
    EXPECT_EQ(maps->resetCount("SLAMMap_ObjectTargetRawBuilder"), resets + 1);
    EXPECT_FALSE(builder->startCapture());

    // Frames of the table top: each frame's state carries the scan.
    orvex::test::SlamTableTop table = orvex::test::MakeTableTopScene(5);
    const CameraCalibration camera = orvex::test::SlamCamera();
    auto frame = [&](int32_t k) {
        const double a = 0.02 * k;
        const orvex::test::SlamPose pose = orvex::test::SlamPose::lookAt({0.6 * std::cos(a), 0.6 * std::sin(a), 0.5}, {0, 0, 0});
        const ImageBuffer grey = orvex::test::RenderGrey(table.scene, camera, pose);
        phone.frames->Push(orvex::test::GreyCameraFrame(grey.pixels(), size_t(grey.bufferWidth()), grey.width(),
                                                        grey.height()));
        return orvex::test::NextFrameState(records);
    };
    ASSERT_TRUE(builder->startFrameCapture());
    EXPECT_FALSE(builder->startFrameCapture());
    EXPECT_TRUE(bridge->isMappingEnabled());
    for (int32_t k = 0; k < 6; ++k)
        ASSERT_TRUE(frame(k)) << k;
    EXPECT_GE(scan->session().pooledResults(), 1u);  // recycled frames' results came back
    const std::string path = (phone.root / "scan.zip").string();
    RawPackageData info{};
    std::vector<uint8_t> pixels(64 * 48 * 3, 90);
    info.box = Box3D(Vec3F{{-20, -20, 0}}, Vec3F{{20, 20, 30}});
    info.values[0] = 1, info.values[1] = 2, info.values[2] = 3;
    info.previewFormat = 2, info.previewWidth = 64, info.previewHeight = 48, info.previewPixels = pixels.data();
    EXPECT_FALSE(builder->savePackage(path.c_str(), kAbsolute, &info, 1));  // during the run
    ASSERT_TRUE(builder->stopFrameCapture());
    EXPECT_FALSE(bridge->isMappingEnabled());
    EXPECT_FALSE(builder->stopFrameCapture());

    // The six removal commands, each waited for, then the save.
    EXPECT_TRUE(builder->removeTargetPoints());
    ASSERT_TRUE(builder->savePackage(path.c_str(), kAbsolute, &info, 1));
    EXPECT_EQ(scan->session().savesCompleted(), 1);
    RawPackageData read{};
    ASSERT_TRUE(builder->readPackage(path.c_str(), kAbsolute, &read));
    EXPECT_EQ(read.box.getMaximumPosition().data[2], 30.0f);
    EXPECT_EQ(read.values[2], 3u);
    EXPECT_EQ(read.previewWidth, 512);
    std::free(read.previewPixels);

    // Stopped, the scan continues from its package with the builder started.
    ASSERT_TRUE(builder->stopCapture());
    EXPECT_FALSE(scan->session().isScanActive());
    builder->stop();
    EXPECT_FALSE(scan->isRunning());
    EXPECT_FALSE(builder->startCaptureFromPackage((phone.root / "missing.zip").c_str(), kAbsolute));
    EXPECT_TRUE(scan->isRunning());
    EXPECT_FALSE(scan->session().isScanActive());
    EXPECT_TRUE(builder->startCaptureFromPackage(path.c_str(), kAbsolute));
    EXPECT_TRUE(scan->session().isScanActive());
    ASSERT_TRUE(frame(6));
    ASSERT_TRUE(builder->stopCapture());

    builder->stop();
    EXPECT_FALSE(maps->isMapActive("SLAMMap_ObjectTargetRawBuilder"));
    EXPECT_EQ(cameraDeviceStopCamera(), 1);
    EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
    deinitFrameState(&records);
    EXPECT_TRUE(TrackerManager::instance().deinitTracker(ObjectTargetRawBuilder::getClassType()));
    EXPECT_EQ(trackerManagerDeinitTracker(kObjectTrackerCode), 1);
    ::vrixDeinit();
}

// The scan anchored on the scanning target: a drawn card on the table top,
// its signed data set tracked by the image tracker; the builder's SLAM
// tracker starts the scan map from the card's pose and maps a short orbit
// round it while a capture run keeps frames; the scan is saved with the
// target's points removed (the package's entries in order, its frames grey
// JPEGs) and continued from the package, its keyframes and frames back as
// saved. The map's keyframes are the card's: their cameras lie on the
// orbit's true path relative to the card.
TEST_F(ObjectScanRoad, AnOrbitAboutTheScanningTargetIsMappedIntoTheRawTarget)
{
    using namespace VRIX::capi;
    orvex::test::SequenceTarget drawn;
    drawn.build(57);
    orvex::test::SlamTableTop table = orvex::test::MakeTableTopScene(5);
    const orvex::test::TableTopTarget target =
        orvex::test::PlaceTableTopTarget(table, drawn.texture, drawn.width, drawn.height, 0.9, -0.9, 0.3);
    std::string error;
    ASSERT_TRUE(orvex::test::WriteDrawnTargetDataSet(phone.root, "table", "card", drawn, target.width, error))
        << error;
    const CameraCalibration camera = orvex::test::SlamCamera();
    orvex::test::WarpCamera lens;
    phone.calibrate(lens);

    ScanKit kit;
    ASSERT_NO_FATAL_FAILURE(kit.start(phone.root / "table.xml"));
    const ImageTargetData& card = kit.target;
    ObjectTargetRawBuilder* builder = kit.builder;
    SmartTerrain::ObjectScanBuilder* scan = kit.scan;
    const Trackable* live = kit.live;
    FrameState& records = kit.records;
    Matrix34F identity{};
    identity.data[0] = identity.data[5] = identity.data[10] = 1;
    const float half = float(target.width / 2);
    ASSERT_TRUE(builder->setInitializationTarget(live, identity,
                                                 Box3D(Vec3F{{-half, -half, 0}}, Vec3F{{half, half, half}})));
    ASSERT_TRUE(builder->start());
    ASSERT_TRUE(builder->startCapture());

    // An orbit about the card, looking at it from 0.55 away and 0.4 up.
    constexpr int32_t kFrames = 120;
    auto at = [&](int32_t k) {
        const double a = -1.2 + 0.8 * double(k) / kFrames;
        return orvex::test::SlamPose::lookAt({0.9 + 0.4 * std::cos(a), -0.9 + 0.4 * std::sin(a), 0.45},
                                             {0.9, -0.9, 0.0});
    };
    auto frame = [&](int32_t k) {
        const ImageBuffer grey = orvex::test::RenderGrey(table.scene, camera, at(k));
        phone.frames->Push(orvex::test::GreyCameraFrame(grey.pixels(), size_t(grey.bufferWidth()), grey.width(),
                                                        grey.height()));
        return orvex::test::NextFrameState(records);
    };
    ASSERT_TRUE(orvex::test::WaitUntil(
        [&] {
            const TrackableResultData* r = frame(0) ? orvex::test::RecordOf(records, card.id) : nullptr;
            return r != nullptr && r->status == 3;
        },
        60.0, std::chrono::microseconds(0)));
    ASSERT_TRUE(builder->startFrameCapture());
    for (int32_t k = 0; k < kFrames; ++k)
        ASSERT_TRUE(frame(k)) << k;
    ASSERT_TRUE(builder->stopFrameCapture());
    for (int32_t k = 0; k < 20; ++k)
        ASSERT_TRUE(frame(kFrames - 1));
    const SmartPtr<SmartTerrain::ObjectTargetRaw> raw = scan->session().rawTarget();
    ASSERT_TRUE(raw);
    std::printf("scan: %lu poses, %lu points, %lu frames kept\n", (unsigned long)raw->getNumPoses(),
                (unsigned long)raw->getNumPoints(), (unsigned long)scan->session().frameCapture().frameStore()->size());
    EXPECT_GE(raw->getNumPoses(), 2u);
    EXPECT_GT(raw->getNumPoints(), 0u);
    // The map is the target's: each keyframe's camera lies on the orbit's
    // true path relative to the card.
    for (uint64_t i = 0; i < raw->getNumPoses(); ++i)
    {
        const Matrix34F& m = *raw->getPose(i);
        const float pose[12] = {m.data[0], m.data[1], m.data[2], m.data[4], m.data[5], m.data[6],
                                m.data[8], m.data[9], m.data[10], m.data[3], m.data[7], m.data[11]};
        double nearest = 1e9;
        for (int32_t k = 0; k < kFrames; ++k)
            nearest = std::min(nearest, orvex::test::CentreDistance(orvex::test::SlamPose::of(pose),
                                                                    target.cameraFromTarget(at(k))));
        std::printf("keyframe %lu: %.2f mm from the path\n", (unsigned long)i, nearest * 1000);
        EXPECT_LT(nearest, 0.02) << i;
    }
    const uint64_t kept = scan->session().frameCapture().frameStore()->size();
    EXPECT_GE(kept, 1u);
    EXPECT_LE(kept, 2 * raw->getNumPoses());

    // Saved with the target's points removed: the package holds the map
    // and the kept frames as greyscale JPEGs.
    const std::string path = (phone.root / "orbit.zip").string();
    std::vector<uint8_t> pixels(64 * 48 * 3, 120);
    RawPackageData info{};
    info.box = Box3D(Vec3F{{-half, -half, 0}}, Vec3F{{half, half, half}});
    info.values[0] = 1;
    info.previewFormat = 2, info.previewWidth = 64, info.previewHeight = 48, info.previewPixels = pixels.data();
    ASSERT_TRUE(builder->savePackage(path.c_str(), kAbsolute, &info, 1));
    const std::vector<orvex::test::KitZipEntry> entries =
        orvex::test::ReadKitZipEntries(orvex::test::ReadBytes(path));
    // In order: the preview, the frames, the description, the map.
    std::vector<std::string> names;
    for (const orvex::test::KitZipEntry& entry : entries)
    {
        names.push_back(entry.name);
        if (entry.name.rfind("fr_", 0) != 0)
            continue;
        orvex::ui::DecodedImage decoded;
        EXPECT_TRUE(orvex::ui::DecodeImageData(reinterpret_cast<const uint8_t*>(entry.data.data()), entry.data.size(),
                                               decoded, true))
            << entry.name;
        EXPECT_EQ(decoded.model, orvex::ui::ColorModel::kMonochrome) << entry.name;
        EXPECT_EQ(decoded.width, 640) << entry.name;
    }
    std::vector<std::string> expected{"preview.jpg"};
    for (uint64_t i = 0; i < kept; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof(name), "fr_%04u.jpg", unsigned(i));
        expected.push_back(name);
    }
    expected.push_back("target.info");
    expected.push_back("mapdata.bin");
    EXPECT_EQ(names, expected);

    // Stopped and continued from its package, the scan has its keyframes
    // and frames back as saved.
    std::vector<Matrix34F> saved;
    for (uint64_t i = 0; i < raw->getNumPoses(); ++i)
        saved.push_back(*raw->getPose(i));
    std::vector<std::string> savedFrames;
    for (const KitByteArray& bytes : *scan->session().frameCapture().frameStore())
        savedFrames.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ASSERT_TRUE(builder->stopCapture());
    ASSERT_TRUE(builder->startCaptureFromPackage(path.c_str(), kAbsolute));
    EXPECT_TRUE(scan->isRunning());
    std::vector<std::string> loadedFrames;
    for (const KitByteArray& bytes : *scan->session().frameCapture().frameStore())
        loadedFrames.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_EQ(loadedFrames, savedFrames);
    SmartPtr<SmartTerrain::ObjectTargetRaw> again;
    ASSERT_TRUE(orvex::test::WaitUntil(
        [&] {
            frame(kFrames - 1);
            again = scan->session().rawTarget();
            return again && again->getNumPoses() == saved.size();
        },
        20.0, std::chrono::microseconds(0)));
    // The raw target shows the map as last refreshed: the adjustment the
    // save waits out may still move a keyframe by a few 1e-4.
    for (uint64_t i = 0; i < saved.size(); ++i)
        for (int c = 0; c < 12; ++c)
            EXPECT_NEAR(again->getPose(i)->data[c], saved[i].data[c], 1e-3) << i << " " << c;

    ASSERT_TRUE(builder->stopCapture());
    builder->stop();
    EXPECT_EQ(objectTrackerStop(), 1);
    kit.stop();
}

// A box standing on the printed scanning target (its grid and bars in a
// white quadrant, the image target's frame in millimetres), scanned in two
// capture runs round a part orbit (the second growing the map) and saved
// with the target's points removed: most kept points lie on the box, none
// inside the grid's or bars' removal boxes; the keyframes as close to their
// true poses as the image tracker's own poses of the same frames;
// "target.info" exact but its time; the preview back within 30 dB of the
// rendered frame it was made of. Then a new path round the box, tracked
// against the saved map held here and, in a new process (this test run
// again with the package named), from the package the scan continues from.
TEST_F(ObjectScanRoad, ABoxOnTheScanningTargetIsScannedWithTheTargetRemoved)
{
#if defined(__SANITIZE_THREAD__)
    // Passes there too, but its 240 drawn frames and the new process take
    // about 110 s at ThreadSanitizer's pace, past twice the longest test of
    // that build; the orbit road above runs the same threads (capture runs,
    // the removal's waited commands, the save, the continued scan).
    GTEST_SKIP() << "the box scan in the test build only";
#endif
    using namespace VRIX::capi;
    if (const char* package = std::getenv(kTrackedPackageVariable))
    {
        // The new process's side: its output where the scanning one reads it.
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        TrackThePackageAgain(phone, package);
        std::fflush(stdout);
        std::_Exit(HasFailure() ? 1 : 0);
    }
    BoxScan scene;
    ScanKit kit;
    ASSERT_NO_FATAL_FAILURE(scene.startKit(phone, kit));
    const orvex::test::ObjectScanScene& object = scene.object;
    const CameraCalibration& camera = scene.camera;
    const ImageTargetData& sheet = kit.target;
    ObjectTargetRawBuilder* builder = kit.builder;
    SmartTerrain::ObjectScanBuilder* scan = kit.scan;
    FrameState& records = kit.records;
    const orvex::test::SlamBox& box = object.box;
    const Box3D& bounds = scene.bounds;
    ASSERT_TRUE(builder->startCapture());

    // The part orbit's frames rendered beforehand: the capture measures its
    // 4 degrees about the origin from the last keyframe refresh (half a
    // second apart at least), so the frames must come at a phone's pace,
    // not a renderer's.
    // Two capture runs: the orbit's first stretch, then on round the box.
    constexpr int32_t kFirstRun = BoxScan::kOrbitFrames, kFrames = kFirstRun + 60;
    auto at = [&](int32_t k) { return scene.orbit(k); };
    std::vector<ImageBuffer> rendered(kFrames);
    for (int32_t k = 0; k < kFrames; ++k)
        rendered[size_t(k)] = orvex::test::RenderGrey(object.table.scene, camera, at(k));
    std::vector<double> trackerErrors;
    auto frame = [&](int32_t k) {
        const ImageBuffer& grey = rendered[size_t(k)];
        phone.frames->Push(orvex::test::GreyCameraFrame(grey.pixels(), size_t(grey.bufferWidth()), grey.width(),
                                                        grey.height()));
        if (!orvex::test::NextFrameState(records))
            return false;
        if (const TrackableResultData* r = orvex::test::RecordOf(records, sheet.id); r != nullptr && r->status == 3)
        {
            float pose[12];
            orvex::test::PoseOfRecord(r->pose, pose);
            trackerErrors.push_back(orvex::test::CentreDistance(orvex::test::SlamPose::of(pose),
                                                                object.cameraFromTarget(at(k))));
        }
        return true;
    };
    ASSERT_TRUE(orvex::test::WaitUntil(
        [&] {
            const TrackableResultData* r = frame(0) ? orvex::test::RecordOf(records, sheet.id) : nullptr;
            return r != nullptr && r->status == 3;
        },
        60.0, std::chrono::microseconds(0)));
    trackerErrors.clear();
    // A run, then the camera held at its end while the raw target takes the
    // map in.
    auto run = [&](int32_t from, int32_t to) {
        ASSERT_TRUE(builder->startFrameCapture());
        for (int32_t k = from; k < to; ++k)
            ASSERT_TRUE(frame(k)) << k;
        ASSERT_TRUE(builder->stopFrameCapture());
        for (int32_t k = 0; k < 20; ++k)
            ASSERT_TRUE(frame(to - 1));
    };
    ASSERT_NO_FATAL_FAILURE(run(0, kFirstRun));
    const SmartPtr<SmartTerrain::ObjectTargetRaw> raw = scan->session().rawTarget();
    ASSERT_TRUE(raw);
    ASSERT_GE(raw->getNumPoses(), 2u);
    const uint64_t firstKeyframes = raw->getNumPoses(), firstPoints = raw->getNumPoints(),
                   firstKept = scan->session().frameCapture().frameStore()->size();
    // The second run grows the same map, and keeps frames of its own.
    ASSERT_NO_FATAL_FAILURE(run(kFirstRun, kFrames));
    std::printf("second run: %lu keyframes, %lu points, %lu frames after the first's %lu, %lu, %lu\n",
                (unsigned long)raw->getNumPoses(), (unsigned long)raw->getNumPoints(),
                (unsigned long)scan->session().frameCapture().frameStore()->size(), (unsigned long)firstKeyframes,
                (unsigned long)firstPoints, (unsigned long)firstKept);
    EXPECT_GT(raw->getNumPoses(), firstKeyframes);
    EXPECT_GT(raw->getNumPoints(), firstPoints);
    EXPECT_GT(scan->session().frameCapture().frameStore()->size(), firstKept);
    ASSERT_FALSE(trackerErrors.empty());
    double trackerMean = 0, keyframeMean = 0, firstRunMean = 0;
    for (double e : trackerErrors)
        trackerMean += e / double(trackerErrors.size());
    for (uint64_t i = 0; i < raw->getNumPoses(); ++i)
    {
        const Matrix34F& m = *raw->getPose(i);
        const float pose[12] = {m.data[0], m.data[1], m.data[2], m.data[4], m.data[5], m.data[6],
                                m.data[8], m.data[9], m.data[10], m.data[3], m.data[7], m.data[11]};
        double nearest = 1e9;
        for (int32_t k = 0; k < kFrames; ++k)
            nearest = std::min(nearest, orvex::test::CentreDistance(orvex::test::SlamPose::of(pose),
                                                                    object.cameraFromTarget(at(k))));
        keyframeMean += nearest / double(raw->getNumPoses());
        if (i < firstKeyframes)
            firstRunMean += nearest / double(firstKeyframes);
    }
    std::printf("scan: %lu keyframes %.2f mm from the path (the first run's %.2f mm), the image tracker %.2f mm "
                "from the truth\n",
                (unsigned long)raw->getNumPoses(), keyframeMean, firstRunMean, trackerMean);
    // A keyframe's frame is not known, so its error is the distance to the
    // nearest frame's true camera; a millimetre's floor covers the image
    // tracker's sub-millimetre error on this close, sharp scene. The
    // second run's keyframes, on past the card's best view, are reported.
    EXPECT_LE(firstRunMean, 2 * trackerMean + 1.0);
    const uint64_t kept = scan->session().frameCapture().frameStore()->size();
    ASSERT_GE(kept, 1u);
    EXPECT_LE(kept, 2 * raw->getNumPoses());

    // The preview: a rendered frame's 512 x 384 middle.
    const ImageBuffer shot = orvex::test::RenderGrey(object.table.scene, camera, at(kFrames / 2));
    std::vector<uint8_t> preview(512 * 384 * 3);
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 512; ++x)
            for (int c = 0; c < 3; ++c)
                preview[(size_t(y) * 512 + x) * 3 + c] = shot.pixels()[size_t(y + 48) * size_t(shot.bufferWidth()) + x + 64];
    const std::string path = (phone.root / "box.zip").string();
    const uint64_t before = raw->getNumPoints();  // the raw target is rewritten in place
    RawPackageData info{};
    info.box = bounds;
    info.values[0] = 2, info.values[1] = 0, info.values[2] = 7;
    info.previewFormat = 2, info.previewWidth = 512, info.previewHeight = 384, info.previewPixels = preview.data();
    ASSERT_TRUE(builder->savePackage(path.c_str(), kAbsolute, &info, 1));

    // The map after the removal: the points the raw target shows once
    // refreshed.
    SmartPtr<SmartTerrain::ObjectTargetRaw> cleaned;
    ASSERT_TRUE(orvex::test::WaitUntil(
        [&] {
            frame(kFrames - 1);
            cleaned = scan->session().rawTarget();
            return cleaned && cleaned->getNumPoints() > 0 && cleaned->getNumPoints() < before;
        },
        20.0, std::chrono::microseconds(0)));
    // The removal boxes of the grid's dots (radius 3.5), the two bars and
    // everything below or beside the target.
    auto removed = [](const Vec3F& p) {
        const float x = p.data[0], y = p.data[1], z = p.data[2];
        if (z < -2.5f || y < -5.0f || x < -5.0f)
            return true;
        auto near = [&](float cx, float cy) { return std::hypot(x - cx, y - cy, z) < 3.5f; };
        for (int i = 1; i <= 14; ++i)
        {
            for (int j = 1; j <= 9; ++j)
                if (near(10.0f * i, 10.0f * j))
                    return true;
            if (near(10.0f * i, 95.0f))
                return true;
        }
        if (near(144.0f, 100.0f))
            return true;
        return (std::fabs(x - 68) < 75 && std::fabs(y + 2) < 4 && std::fabs(z) < 4) ||
               (std::fabs(x + 2) < 4 && std::fabs(y - 45) < 60 && std::fabs(z) < 4);
    };
    uint64_t onBox = 0, inRemoval = 0;
    for (uint64_t i = 0; i < cleaned->getNumPoints(); ++i)
    {
        const Vec3F& p = cleaned->getPoint(i)->position;
        inRemoval += removed(p) ? 1 : 0;
        onBox += object.distanceToBox({p.data[0], p.data[1], p.data[2]}) <= 10.0 ? 1 : 0;
    }
    std::printf("removal: %lu points before, %lu after, %lu on the box, %lu in the removal boxes\n",
                (unsigned long)before, (unsigned long)cleaned->getNumPoints(), (unsigned long)onBox,
                (unsigned long)inRemoval);
    EXPECT_EQ(inRemoval, 0u);
    EXPECT_GE(double(onBox), 0.9 * double(cleaned->getNumPoints()));

    // "target.info" exact but its time.
    std::string description;
    for (const orvex::test::KitZipEntry& entry : orvex::test::ReadKitZipEntries(orvex::test::ReadBytes(path)))
        if (entry.name == "target.info")
            description = entry.data;
    const size_t from = description.find("lastSaved=\""), to = description.find('"', from + 11);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    description.replace(from + 11, to - from - 11, "T");
    char bbox[96];
    std::snprintf(bbox, sizeof(bbox), "bbox=\"%.1f %.1f %.1f %.1f %.1f %.1f\"", box.minimum.x, box.minimum.y,
                  box.minimum.z, box.maximum.x, box.maximum.y, box.maximum.z);
    EXPECT_EQ(description, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<VRIXInfo xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                           "xsi:noNamespaceSchemaLocation=\"VRIX_Dataset_info.xsd\">\n"
                           "  <TargetSet version=\"3.4\">\n"
                           "    <ObjectTarget version=\"2.0\" captureAppVersion=\"2.0.7\" lastSaved=\"T\" "
                           "maxFrameId='" + std::to_string(kept - 1) + "' " + bbox + " />\n"
                           "  </TargetSet>\n"
                           "</VRIXInfo>\n");

    RawPackageData read{};
    ASSERT_TRUE(builder->readPackage(path.c_str(), kAbsolute, &read));
    ASSERT_EQ(read.previewWidth, 512);
    ASSERT_EQ(read.previewHeight, 384);
    double squared = 0;
    for (size_t i = 0; i < preview.size(); ++i)
    {
        const double d = double(read.previewPixels[i]) - preview[i];
        squared += d * d;
    }
    std::free(read.previewPixels);
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(squared / double(preview.size()), 1e-9));
    std::printf("preview: %.1f dB\n", psnr);
    EXPECT_GE(psnr, 30.0);

    // A new path round the box tracked against the saved map held here,
    // then in a new process against the package: only the round trip
    // differs, so the poses agree within a degree and 5 mm in 90% of the
    // path's frames.
    std::vector<PathPose> held;
    ASSERT_NO_FATAL_FAILURE(TrackNewPath(scene, phone, records, held));
    ASSERT_TRUE(builder->stopCapture());
    builder->stop();
    ASSERT_EQ(objectTrackerStop(), 1);
    kit.stop();
    char program[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", program, sizeof(program) - 1), 0);
    const std::string output = (phone.root / "tracked-again.txt").string();
    const int exited = orvex::test::RunChildProgram(
        program, {"--gtest_filter=ObjectScanRoad.ABoxOnTheScanningTargetIsScannedWithTheTargetRemoved"}, output,
        {std::string(kTrackedPackageVariable) + "=" + path});
    std::ifstream said(output);
    const std::string childSaid((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    ASSERT_EQ(exited, 0) << childSaid;
    if (const size_t line = childSaid.find("continued:"); line != std::string::npos)
        std::printf("%s\n", childSaid.substr(line, childSaid.find('\n', line) - line).c_str());
    const std::vector<PathPose> again = ReadPathPoses(path + ".poses");
    ASSERT_EQ(again.size(), held.size());
    int32_t agreeing = 0, heldTracked = 0, againTracked = 0;
    double truthError = 0;
    for (size_t k = 0; k < held.size(); ++k)
    {
        heldTracked += held[k].tracked;
        againTracked += again[k].tracked;
        if (!held[k].tracked || !again[k].tracked)
            continue;
        const orvex::test::SlamPose a = orvex::test::SlamPose::of(again[k].pose);
        const orvex::test::SlamPose b = orvex::test::SlamPose::of(held[k].pose);
        agreeing += orvex::test::RotationDegrees(a, b) <= 1.0 && orvex::test::CentreDistance(a, b) <= 5.0 ? 1 : 0;
        truthError = std::max(truthError, orvex::test::CentreDistance(a, object.cameraFromTarget(scene.path(int32_t(k)))));
    }
    std::printf("tracked again: %d of %zu frames in memory, %d from the package, %d agreeing; "
                "the package's worst %.2f mm from the truth\n",
                heldTracked, held.size(), againTracked, agreeing, truthError);
    EXPECT_GE(double(agreeing), 0.9 * double(held.size()));
}
}
