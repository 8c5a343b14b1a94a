// A recorded data set replays to the live map's states, through the C
// interface in a process of its own with nothing a test installs. A child
// process (forked before the kit starts, so the parent stays fresh) holds
// the room's map live in a SLAM graph with mapping off: it saves the map
// through the controller's map manager as a package, packs the package's
// map as an object target's signed data set (the data-set tool's signer),
// and tracks the orbit's frames in the live map from a relocalisation,
// keeping every pose; then it tracks the same frames in the same graph on
// the recorded data set activated through the controller, and checks that
// deactivation and destruction release its entry, store map and tracker.
// The parent loads and activates the data set on the object tracker; the
// kit's relocaliser finds the camera in the recorded map, its manager loads
// it, and every frame state reports the target at the live map's pose of
// that frame and near the camera's true one.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/SLAMMap/Hooks/MapInfo.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "Tracking/SLAMPackages/MapPackageFormats.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/CameraImages.h"
#include "tests/support/KitRoadFrames.h"
#include "tests/support/ObjectTrackerRoad.h"
#include "tests/support/SlamPackageFiles.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/StandInPhone.h"
#include "tests/support/WaitUntil.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"

namespace
{
using namespace VRIX;
using namespace VRIX::capi;
using orvex::test::SlamPose;


// A frame's live pose: the orbit frame's index and the tracker's pose.
struct LivePose
{
    int32_t frame;
    float pose[12];
};

std::vector<uint8_t> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tracker's pose of the frame at t in the map "room" (its key's map,
// neither smoothed nor approximated); false when there is none.
bool TrackedPose(NodeGraph& graph, KitTimestamp t, float pose[12])
{
    SmartPtr<AttributeList> poses =
        graph.store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()),
                            QueryCriterion::ofTime(QueryCriterion::kDataTimeEquals, t));
    for (uint64_t i = 0; i < poses->size(); ++i)
    {
        const auto* found = TypeCast<AttributePose>(poses->at(i));
        if (found != nullptr && found->source().equals("SLAMTracker") && (found->flags() & 0x84) == 0 &&
            found->name().equals("room"))
        {
            std::memcpy(pose, found->pose(), sizeof(float) * 12);
            return true;
        }
    }
    return false;
}

// One run in a SLAM graph with mapping off, on the room's map held live in
// the mapper's store (loaded from its package), or with recorded on the
// recorded data set folder/rooms.xml activated through the controller: the
// map found by the relocator at frame start and tracked along the orbit's
// next kTrackedFrames frames, their poses appended to out. With save, the
// live map is first saved through the manager, packed as an object
// target's map and signed into folder/rooms.dat. The reason it failed, or
// empty.
constexpr int32_t kTrackedFrames = 39;
// How near the runs' poses are, element by element. Two live runs of the
// same graph differ by up to 2e-4 (the tracker is not bit-exact from run
// to run), the recorded data set's by as much, and the kit's chain through
// the C interface by as much over the frames it reports the tracked pose.
constexpr double kSameGraphTolerance = 5e-4;
// The kit reports the tracker's smoothed pose. Its smoother follows the
// tracked pose exactly while its ring of the last ten motions holds its
// start values (full gain); once the camera's own motions fill it, the
// smoother lags the orbiting camera by up to some 0.15 degrees for about
// ten frames (1.2e-3 to 2.9e-3 an element, 11 and 12 frames after the
// kit's first report). The kit's first ten reports are the tracked poses.
constexpr int32_t kSmootherFollowing = 10;
std::string RunMap(const std::filesystem::path& folder, orvex::test::RoomPackageMap& room, int32_t start,
                   bool recorded, const orvex::tools::DataSetSigner* save, std::vector<LivePose>& out)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    configureDefaultSLAMGroup(graph.get(), nullptr, true);
    RegisterNodeFactories(*graph);
    for (int32_t i = 0; i < SLAMModule::nodeFactoryCount(); ++i)
        graph->registerFactory(SLAMModule::createNodeFactory(i));
    SmartPtr<INode> mapperNode(graph->createNode("SLAMMapper", "default"));
    SmartPtr<INode> trackerNode(graph->createNode("SLAMTracker", "default"));
    SmartPtr<INode> relocatorNode(graph->createNode("Relocator", "default"));
    SmartPtr<INode> controllerNode(graph->createNode("SLAMController", "default"));
    SmartPtr<INode> sourceNode(graph->createNode("SourceNode", nullptr));
    if (!mapperNode || !trackerNode || !relocatorNode || !controllerNode || !sourceNode)
        return "a node was not made";
    if (!ConnectNodes(sourceNode.get(), trackerNode.get()) || !ConnectNodes(trackerNode.get(), mapperNode.get()) ||
        !graph->addSource(sourceNode->node()->findInterface<ISourceNode>()))
        return "the graph was not connected";
    mapperNode->node()->findInterface<ISLAMMapper>()->setTasksEnabled(0);
    auto* tracker = TypeCast<SLAMTracker>(trackerNode->node());
    auto* relocator = TypeCast<Relocator>(relocatorNode->node());
    auto* controller = TypeCast<SLAMController>(controllerNode->node());
    auto* mapper = TypeCast<SLAMMapper>(mapperNode->node());
    for (IVisionTracker* vision :
         {relocator->findInterface<IVisionTracker>(), tracker->findInterface<IVisionTracker>()})
    {
        if (!vision->setCalibration(&room.camera))
            return "a camera was refused";
        vision->setCameraName(KitString("camera"));
    }
    SLAMMapManager& maps = controller->mapManager();
    maps.setMapper(mapperNode->node());
    maps.setRelocator(relocator);
    KitVector<ISLAMTracker*> trackers;
    trackers.pushBack(tracker->findInterface<ISLAMTracker>());
    maps.setTrackers(trackers);
    SmartPtr<IDataSet> set;
    ITracker* objects = controller->findInterface<ITracker>();
    if (recorded)
    {
        set = objects->createDataSet(3);
        if (!set)
            return "no data set was made";
        set->release();
        if (!set->load(StoragePath((folder / "rooms.xml").c_str(), kStorageFull)) ||
            !objects->activateDataSet(set.get()))
            return "the recorded data set was not loaded and activated";
    }
    else if (!maps.loadMapPackage(StoragePath((folder / "room.map").c_str(), kStorageFull), "room", nullptr,
                                  nullptr))
        return "the live map was not loaded";
    if (save != nullptr)
    {
        const float minimum[3] = {-0.5f, -0.5f, -0.5f}, maximum[3] = {0.5f, 0.5f, 0.5f};
        if (!maps.saveMapPackage(StoragePath((folder / "saved.map").c_str(), kStorageFull), "room", nullptr,
                                 minimum, maximum, 1, 0, 0, nullptr))
            return "the live map was not saved";
        const std::string data = orvex::test::KitZipEntryData(
            orvex::test::ReadKitZipEntries(ReadAll(folder / "saved.map")), "mapdata.bin");
        const std::vector<uint8_t> archive =
            orvex::tools::SignedBytes(orvex::test::ObjectTargetDataSet({{"room", "r1", data}}, nullptr), *save);
        if (data.empty() || archive.empty() ||
            !orvex::ui::WriteFileAtomically((folder / "rooms.dat").string(), archive))
            return "the data set was not written";
    }

    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    auto publish = [&](int32_t k, KitTimestamp t) {
        SmartPtr<SharedImage> image =
            orvex::test::GreySharedImage(orvex::test::RenderGrey(scene, room.camera, room.orbit.poses[size_t(k)]));
        orvex::test::PublishCameraImage(*graph, image.get(), t);
    };
    publish(start, KitTimestamp::fromSeconds(1.0));
    relocator->enqueue(nullptr);
    if (!relocator->frameReady())
        return "the relocator took no frame";
    relocator->process();
    controller->process();
    if (!orvex::test::WaitUntil([&] { return maps.mapHandle("room") != 0; }))
        return "the live map was not handed over";
    for (int32_t k = start + 1; k <= start + kTrackedFrames; ++k)
    {
        const KitTimestamp t = KitTimestamp::fromSeconds(1.0 + 0.1 * (k - start));
        publish(k, t);
        LivePose pose{k, {}};
        if (orvex::test::WaitUntil(
                [&] {
                    tracker->process();
                    return TrackedPose(*graph, t, pose.pose);
                },
                5.0))
            out[size_t(k - start - 1)] = pose;
    }
    if (set)
    {
        // Deactivated, the map leaves the relocator; destroyed, the entry,
        // the store's map and the tracker's hold of it go.
        const MapHandle held = maps.mapHandle("room");
        if (!objects->deactivateDataSet(set.get()) || maps.isMapEnabled("room"))
            return "the recorded data set was not deactivated";
        set = nullptr;
        MapInfo info;
        uint16_t id = 0, generation = 0;
        trackers[0]->getMapHandle(&id, &generation);
        if (maps.hasMap("room"))
            return "the recorded data set's entry outlived it";
        if (MakeMapHandle(id, generation) == held)
            return "the tracker kept the recorded data set's map";
        if (mapper->core()->backend()->mapStore().getMapInfo(uint16_t(held & 0xFFFF), info))
            return "the recorded data set's map stayed in the store";
    }
    mapperNode = trackerNode = relocatorNode = controllerNode = sourceNode = nullptr;
    graph->tearDown();
    return "";
}

// The child's side, into folder/live.bin: the live run from frame 0, which
// also writes the data set, then the recorded data set's run. The reason
// it failed, or empty.
std::string RecordLiveMap(const std::filesystem::path& folder, const orvex::tools::DataSetSigner& signer)
{
    InstallMapPackageFormats();
    orvex::test::RoomPackageMap room;
    {
        SmartPtr<MapPackage> package(new MapPackage());
        package->setRelocalisationEngine(room.relocaliser.get());
        if (!package->save((folder / "room.map").c_str(), &room.map, true, 0))
            return "the room's package was not written";
    }
    std::vector<LivePose> live;
    for (const bool recorded : {false, true})
    {
        std::vector<LivePose> run(kTrackedFrames, LivePose{-1, {}});
        const std::string failure = RunMap(folder, room, 0, recorded, recorded ? nullptr : &signer, run);
        if (!failure.empty())
            return failure;
        live.insert(live.end(), run.begin(), run.end());
    }
    std::ofstream(folder / "live.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(live.data()), std::streamsize(live.size() * sizeof(LivePose)));
    return "";
}

class RecordedDataSetRoad : public ::testing::Test
{
protected:
    void SetUp() override { phone.plugIn("recorded-data-set-road-"); }
    void TearDown() override { phone.unplug(); }

    orvex::test::StandInPhone phone;
    FrameState records{};
};

TEST_F(RecordedDataSetRoad, TheRecordedDataSetReplaysToTheLiveMapsStates)
{
    std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    ASSERT_TRUE(signer);
    ASSERT_TRUE(orvex::ui::WriteFileAtomically((phone.root / "VRIX" / "keys" / "key1.der").string(),
                                               signer->PublicKeyDer()));
    std::ofstream(phone.root / "rooms.xml")
        << "<VRIXConfig><Tracking><ObjectTarget name=\"room\"/></Tracking></VRIXConfig>";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const std::string failure = RecordLiveMap(phone.root, *signer);
        std::ofstream(phone.root / "live.failure") << failure;
        std::_Exit(failure.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::ifstream failure(phone.root / "live.failure");
    const std::string reason((std::istreambuf_iterator<char>(failure)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << reason;
    const std::vector<uint8_t> liveBytes = ReadAll(phone.root / "live.bin");
    ASSERT_EQ(liveBytes.size(), size_t(2 * kTrackedFrames) * sizeof(LivePose));
    std::vector<LivePose> live(size_t(2 * kTrackedFrames));
    std::memcpy(live.data(), liveBytes.data(), liveBytes.size());
    // The recorded data set replays to the live map's states in the same
    // graph (the same float code).
    int32_t replayedLive = 0;
    for (int32_t i = 0; i < kTrackedFrames; ++i)
    {
        const LivePose& recorded = live[size_t(kTrackedFrames + i)];
        const LivePose& held = live[size_t(i)];
        if (held.frame < 0)
            continue;
        ++replayedLive;
        EXPECT_EQ(recorded.frame, held.frame);
        for (int32_t j = 0; j < 12; ++j)
            EXPECT_NEAR(recorded.pose[j], held.pose[j], kSameGraphTolerance)
                << "frame " << held.frame << " element " << j;
    }
    EXPECT_GE(replayedLive, kTrackedFrames - 1);

    orvex::test::WarpCamera lens;  // the room camera's: 640 x 480, f 500, centred
    phone.calibrate(lens);

    void* set = nullptr;
    SimpleTargetData target{};
    orvex::test::StartObjectTracker((phone.root / "rooms.xml").string(), records, set, target);
    if (HasFatalFailure())
        return;

    orvex::test::RoomPackageMap room;
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    auto frame = [&](int32_t k) {
        const ImageBuffer grey = orvex::test::RenderGrey(scene, room.camera, room.orbit.poses[size_t(k)]);
        return orvex::test::PushGreyFrame(phone, grey, records);
    };
    const int32_t frames = int32_t(room.orbit.poses.size());
    int32_t k = 0;
    ASSERT_TRUE(orvex::test::WaitUntil(
        [&] { return frame(k++ % frames) && orvex::test::RecordOf(records, target.id) != nullptr; }, 60.0,
        std::chrono::microseconds(0)));
    // The kit's poses of the frames from the first it reported on, with the
    // count of reports before each.
    std::vector<LivePose> replayed;
    std::vector<int32_t> reportsBefore;
    for (int32_t i = 0; i < 12; ++i, ++k)
    {
        const int32_t at = (k - 1) % frames;
        if (i > 0)
        {
            ASSERT_TRUE(frame(k % frames));
        }
        if (const TrackableResultData* found = orvex::test::RecordOf(records, target.id))
        {
            LivePose pose{i == 0 ? at : k % frames, {}};
            orvex::test::PoseOfRecord(found->pose, pose.pose);
            reportsBefore.push_back(int32_t(replayed.size()));
            replayed.push_back(pose);
        }
    }
    // Each reported frame near the camera's true pose, and while the kit's
    // smoother follows, at the live map's pose of that frame.
    int32_t compared = 0;
    for (size_t r = 0; r < replayed.size(); ++r)
    {
        const LivePose& pose = replayed[r];
        EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(pose.pose), room.orbit.poses[size_t(pose.frame)]), 0.02);
        EXPECT_LT(orvex::test::RotationDegrees(SlamPose::of(pose.pose), room.orbit.poses[size_t(pose.frame)]), 2.0);
        if (reportsBefore[r] >= kSmootherFollowing || pose.frame < 1 || live[size_t(pose.frame - 1)].frame != pose.frame)
            continue;
        const LivePose& held = live[size_t(pose.frame - 1)];
        ++compared;
        for (int32_t j = 0; j < 12; ++j)
            EXPECT_NEAR(pose.pose[j], held.pose[j], kSameGraphTolerance) << "frame " << pose.frame << " element " << j;
    }
    EXPECT_GE(compared, 6);

    orvex::test::StopObjectTracker(set, records);
}
}
