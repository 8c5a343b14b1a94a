// The Relocator node in a graph: the saved maps its "Config" entries name
// (the room's true map as a signed object-target archive, written at test
// time) loaded and activated in order, entries that fail stopping the walk;
// a frame of the room relocalised only while fewer of its maps are tracked
// than the group's limit, its pose published as the relocaliser's result;
// and the camera sizes it accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/SLAMMap/Hooks/MapInfo.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/MapCommand.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "Tracking/SLAMPackages/MapPackageFormats.h"
#include "Tracking/SLAMTracking/RelocaliserEngineAdapter.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/CameraImages.h"
#include "tests/support/MapCommandGate.h"
#include "tests/support/SlamMapFiles.h"
#include "tests/support/SlamPackageFiles.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TempFolderTest.h"
#include "tests/support/WaitUntil.h"

using namespace VRIX;
using orvex::test::SlamPose;

namespace
{
// The room's true map of five keyframes with its relocalisation entry, and
// its package's map data, made once per process.
orvex::test::RoomPackageMap& Room()
{
    static orvex::test::RoomPackageMap room;
    return room;
}

std::string SaveRoomMapData(const std::string& folder)
{
    SmartPtr<MapPackage> package(new MapPackage());
    package->setRelocalisationEngine(Room().relocaliser.get());
    const std::string path = folder + "/room.map";
    if (!package->save(path.c_str(), &Room().map, true, 0))
        return {};
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return orvex::test::KitZipEntryData(orvex::test::ReadKitZipEntries(bytes), "mapdata.bin");
}

// Saved once, in the first test's folder.
const std::string& RoomMapData(const std::string& folder)
{
    static const std::string data = SaveRoomMapData(folder);
    return data;
}

// The node's "Config" children, one per file (an empty text: an entry
// without a file).
TiXmlElement Configuration(const std::vector<std::string>& files)
{
    TiXmlElement element("Relocator");
    for (const std::string& file : files)
    {
        TiXmlElement entry("Config");
        if (!file.empty())
            entry.SetAttribute("file", file.c_str());
        element.InsertEndChild(entry);
    }
    return element;
}

std::vector<std::string> ActiveNames(Relocator& node)
{
    KitVector<TaggedByteArray> keys;
    node.relocaliser().activeMapNames(keys);
    std::vector<std::string> names;
    for (const TaggedByteArray& key : keys)
        names.push_back(key.text().c_str());
    return names;
}
}

class RelocatorNode : public orvex::test::TempFolderTest
{
protected:
    RelocatorNode() : TempFolderTest("relocator-node") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        InstallMapPackageFormats();
        ASSERT_TRUE(orvex::test::InstallTestDataSetKey());
        const std::string& data = RoomMapData(folder);
        ASSERT_FALSE(data.empty());
        // One archive holding the room's map under both names; each file is
        // read for the target of its base name.
        const std::vector<orvex::test::ObjectTargetEntry> targets = {{"room", "r1", data}, {"second", "s2", data}};
        const std::vector<uint8_t> signedSet = orvex::test::ObjectTargetDataSet(targets);
        std::vector<uint8_t> damaged = signedSet;
        damaged[damaged.size() / 2] ^= 0x40;
        for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
                 {"room.dat", signedSet},
                 {"second.DAT", signedSet},
                 {"room.xml", signedSet},
                 {"unsigned/room.dat", orvex::test::ObjectTargetDataSet(targets, nullptr)},
                 {"damaged/room.dat", damaged}})
        {
            std::filesystem::create_directories(std::filesystem::path(at(name)).parent_path());
            ASSERT_TRUE(orvex::test::WriteBytes(at(name), bytes));
        }
        configureDefaultSLAMGroup(graph.get(), nullptr, true);
        ASSERT_TRUE(node->attachToGraph(graph.get(), "default"));
    }
    void TearDown() override
    {
        orvex::test::RemoveTestDataSetKey();
        TempFolderTest::TearDown();
    }
    std::string at(const std::string& name) const { return folder + "/" + name; }
    // The room's true map saved as a map package at path.
    static bool saveRoomPackage(const std::string& path)
    {
        SmartPtr<MapPackage> package(new MapPackage());
        package->setRelocalisationEngine(Room().relocaliser.get());
        return package->save(path.c_str(), &Room().map, true, 0);
    }
    // A mapper of the graph whose maintenance keeps out of the maps (their
    // counts are the test's to read); null when it has no back end.
    SmartPtr<SLAMMapper> idleMapper()
    {
        SmartPtr<SLAMMapper> mapper(new SLAMMapper());
        if (!mapper->attachToGraph(graph.get(), "default") || mapper->core() == nullptr)
            return {};
        mapper->findInterface<ISLAMMapper>()->setTasksEnabled(0);
        return mapper;
    }

    // A frame of the room at the orbit's pose, published at data time t.
    void publishFrame(int32_t index, KitTimestamp t)
    {
        const ImageBuffer grey = orvex::test::RenderGrey(orvex::test::SlamScene::Room(11), Room().camera,
                                                         Room().orbit.poses[size_t(index)]);
        SmartPtr<SharedImage> image = orvex::test::GreySharedImage(grey);
        ASSERT_TRUE(image);
        orvex::test::PublishCameraImage(*graph, image.get(), t);
    }
    void publishTracked(const KitByteArray& key, uint32_t flags, KitTimestamp t)
    {
        SmartPtr<AttributePose> attribute(graph->attributePool().acquire<AttributePose>());
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        attribute->setName("room");
        attribute->setSource("SLAMTracker");
        attribute->setFlags(flags);
        attribute->setDataTime(t);
        attribute->setPose(pose);
        attribute->setPayload(key);
        graph->store().publish(attribute.get());
    }
    std::vector<AttributePose*> results(SmartPtr<AttributeList>& held)
    {
        held = graph->store().querySource(Relocator::kSource);
        std::vector<AttributePose*> poses;
        for (uint64_t i = 0; i < held->size(); ++i)
            if (auto* pose = TypeCast<AttributePose>(held->at(i)))
                poses.push_back(pose);
        return poses;
    }

    SmartPtr<NodeGraph> graph{NodeGraph::create()};
    SmartPtr<Relocator> node{new Relocator()};
};

// Entries are maps 0, 1, ... in order (an entry without a file takes no
// number, "DAT" is an archive too); the first that fails (not "dat",
// missing, unsigned, damaged) answers false and ends the walk, the maps
// before it kept.
TEST_F(RelocatorNode, ConfigEntriesLoadInOrderUntilOneFails)
{
    const struct
    {
        const char* what;
        std::vector<std::string> files;
        bool answer;
        std::vector<std::string> active;
    } rows[] = {
        {"no entries", {}, true, {}},
        {"empty entry and capitals", {at("room.dat"), "", at("second.DAT")}, true, {"room", "second"}},
        {"other extension", {at("room.dat"), at("room.xml"), at("second.DAT")}, false, {"room"}},
        {"missing", {at("none.dat"), at("room.dat")}, false, {}},
        {"unsigned", {at("room.dat"), at("unsigned/room.dat")}, false, {"room"}},
        {"damaged", {at("damaged/room.dat")}, false, {}},
    };
    for (const auto& row : rows)
    {
        SmartPtr<Relocator> fresh(new Relocator());
        ASSERT_TRUE(fresh->attachToGraph(graph.get(), "default"));
        const TiXmlElement element = Configuration(row.files);
        EXPECT_EQ(fresh->configure(&element), row.answer) << row.what;
        EXPECT_EQ(ActiveNames(*fresh), row.active) << row.what;
    }
    SmartPtr<Relocator> fresh(new Relocator());
    EXPECT_TRUE(fresh->configure(nullptr));
    EXPECT_EQ(fresh->relocaliser().activeMapCount(), 0u);

    // Numbered by the entries with a file: the second map is 1.
    const TiXmlElement element = Configuration({at("room.dat"), "", at("second.DAT")});
    ASSERT_TRUE(node->configure(&element));
    EXPECT_TRUE(node->relocaliser().isMapActive(MakeMapHandle(1, 0xFFFF)));
    EXPECT_TRUE(node->relocaliser().mapName(MakeMapHandle(1, 0xFFFF)).equals("second"));
}

// The frame is found in the saved map (2 cm, 2 degrees) and published as
// the relocaliser's result; once the tracker tracks the map (flag 0x1, its
// key) the node stops at the default limit of one, while a relocalised
// pose (0x81) does not count as tracking.
TEST_F(RelocatorNode, FindsTheFrameInTheSavedMapUntilTheMapIsTracked)
{
    const TiXmlElement element = Configuration({at("room.dat")});
    ASSERT_TRUE(node->configure(&element));
    ASSERT_TRUE(node->findInterface<IVisionTracker>()->setCalibration(&Room().camera));
    node->findInterface<IVisionTracker>()->setCameraName(KitString("camera"));

    const KitTimestamp t = KitTimestamp::fromSeconds(1.0);
    publishFrame(12, t);
    node->enqueue(nullptr);  // no worker: collected at once
    ASSERT_TRUE(node->frameReady());
    node->process();
    SmartPtr<AttributeList> held;
    std::vector<AttributePose*> found = results(held);
    ASSERT_EQ(found.size(), 1u);
    const AttributePose& result = *found[0];
    EXPECT_TRUE(result.name().equals("room"));
    EXPECT_EQ(result.payload(), KitByteArray("room", 4));
    EXPECT_EQ(result.flags(), 0x80u);
    EXPECT_EQ(result.dataTime(), t);
    const SlamPose pose = SlamPose::of(result.pose());
    EXPECT_LT(orvex::test::CentreDistance(pose, Room().orbit.poses[12]), 0.02);
    EXPECT_LT(orvex::test::RotationDegrees(pose, Room().orbit.poses[12]), 2.0);
    EXPECT_FALSE(node->frameReady());

    const TaggedByteArray key("room", 0xFFFF);
    const struct
    {
        const char* what;
        uint32_t flags;
        KitByteArray key;
        bool relocalises;
    } rows[] = {{"tracked", 0x1, key, false},
                {"relocalised, not tracking", 0x81, key, true},
                {"smoothed", 0x4 | 0x1, key, true},
                {"approximated", 0x801, key, true},
                {"another key", 0x1, KitByteArray("room", 4), true}};
    double seconds = 2.0;
    for (const auto& row : rows)
    {
        const KitTimestamp now = KitTimestamp::fromSeconds(seconds += 1.0);
        publishFrame(13, now);
        publishTracked(row.key, row.flags, now);
        node->collectInputs();
        EXPECT_EQ(node->frameReady(), row.relocalises) << row.what;
    }
}

// With two active maps the default limit relocalises only while neither is
// tracked, limit 2 while one is, a negative limit (unsigned) while not
// both are.
TEST_F(RelocatorNode, TheMapLimitCountsTrackedActiveMaps)
{
    const TiXmlElement element = Configuration({at("room.dat"), at("second.DAT")});
    ASSERT_TRUE(node->configure(&element));
    const TaggedByteArray room("room", 0xFFFF), second("second", 0xFFFF);
    const struct
    {
        int32_t limit;
        std::vector<KitByteArray> tracked;
        bool wanted;
    } rows[] = {{1, {}, true},          {1, {room}, false}, {2, {room}, true},
                {2, {room, second}, false}, {-1, {room}, true}, {-1, {room, second}, false},
                {1, {KitByteArray("room", 4)}, true}};
    for (const auto& row : rows)
    {
        node->configurationHolder()->configuration().relocalisation.mapLimit = row.limit;
        KitVector<KitByteArray> keys;
        for (const KitByteArray& k : row.tracked)
            keys.pushBack(k);
        EXPECT_EQ(node->needsRelocalisation(keys), row.wanted) << row.limit << " " << row.tracked.size();
    }
}

// A requested size must be the calibration's or half of it on both sides;
// a refused one leaves the one before in force. Frames larger than 800
// pixels get a pyramid of five levels.
TEST_F(RelocatorNode, AcceptsOnlyWholeOrHalfCameraSizes)
{
    IVisionTracker* vision = node->findInterface<IVisionTracker>();
    CameraCalibration wide;
    const float none[8] = {};
    wide.setParameters({1280, 720}, {1000, 1000}, {640, 360}, none);
    KitVector<ImageFormatRecord> formats;
    EXPECT_FALSE(vision->getImageFormats(formats));
    ASSERT_TRUE(vision->setCalibration(&wide));
    EXPECT_EQ(node->pyramidLevels(), 5);
    ASSERT_TRUE(vision->setImageSize(640, 360));
    EXPECT_EQ(node->pyramidLevels(), 4);
    EXPECT_FALSE(vision->setImageSize(960, 540));
    ASSERT_TRUE(vision->getImageFormats(formats));
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].width, 640);
    EXPECT_EQ(formats[0].height, 360);
    const CameraCalibration model = node->adapter().cameraModel();
    EXPECT_FLOAT_EQ(model.focalX, 500.0f);
    EXPECT_FLOAT_EQ(model.principalY, 180.0f);

    CameraCalibration square;
    square.setParameters({800, 600}, {700, 700}, {400, 300}, none);
    ASSERT_TRUE(vision->setCalibration(&square));
    EXPECT_EQ(node->pyramidLevels(), 4);
}

// The controller's map manager on a saved map: enabled, the data set's map
// is registered with the relocaliser; found by it, the map is loaded from
// its file into the pool's one map object in the mapper's store (once: an
// active map is not loaded again, and a full pool takes no other map); the
// check resets it once it holds too few points, and only then; untouched
// past the expiry it lets the pooled object go for the next map; disabled,
// it leaves the relocaliser. A load still queued when the manager goes
// finds it gone.
TEST_F(RelocatorNode, TheMapManagerLoadsFoundMapsIntoItsPool)
{
    SmartPtr<SLAMMapper> mapper(new SLAMMapper());
    ASSERT_TRUE(mapper->attachToGraph(graph.get(), "default"));
    ASSERT_NE(mapper->core(), nullptr);
    // The mapper's maintenance keeps out of the loaded map: its counts are
    // the check's to read.
    mapper->findInterface<ISLAMMapper>()->setTasksEnabled(0);
    SLAMMapperBackend& backend = *mapper->core()->backend();
    auto info = [&](MapHandle map, MapInfo& out) {
        return map != 0 && backend.mapStore().getMapInfo(static_cast<uint16_t>(map & 0xFFFF), out);
    };
    const StoragePath room(at("room.dat").c_str(), kStorageFull);
    const StoragePath second(at("second.DAT").c_str(), kStorageFull);
    {
        SLAMMapManager maps(1);
        ASSERT_TRUE(maps.setMapper(mapper.get()));
        ASSERT_TRUE(maps.setRelocator(node.get()));
        ASSERT_TRUE(maps.setMapData("room", SLAMMapManager::kObjectTargetMaps, room));
        ASSERT_TRUE(maps.setMapData("second", SLAMMapManager::kObjectTargetMaps, second));
        EXPECT_FALSE(maps.setMapData("", SLAMMapManager::kObjectTargetMaps, room));
        EXPECT_FALSE(maps.enableMap("unknown", false));
        ASSERT_TRUE(maps.enableMap("room", false));
        EXPECT_EQ(ActiveNames(*node), std::vector<std::string>{"room"});

        const SlamPose& found = Room().orbit.poses[12];
        ASSERT_TRUE(maps.relocaliseMap("room", found.m));
        EXPECT_EQ(maps.mapState("room"), SLAMMapManager::kActive);
        EXPECT_FALSE(maps.relocaliseMap("room", found.m));
        EXPECT_FALSE(maps.relocaliseMap("second", found.m));
        EXPECT_EQ(maps.mapState("second"), SLAMMapManager::kRegistered);
        ASSERT_TRUE(orvex::test::WaitUntil([&] { return maps.mapHandle("room") != 0; }));
        MapInfo loaded;
        ASSERT_TRUE(info(maps.mapHandle("room"), loaded));
        EXPECT_EQ(loaded.keyframeCount, 5u);
        ASSERT_GT(loaded.pointCount, 0u);

        // By default the mapper's group's threshold: twice 18 points.
        ASSERT_GE(loaded.pointCount, 36u);
        maps.checkMaps();
        EXPECT_EQ(maps.resetCount("room"), 0);
        maps.setMinimumPoints(int32_t(loaded.pointCount / 2));
        maps.checkMaps();
        EXPECT_EQ(maps.resetCount("room"), 0);
        maps.setMinimumPoints(int32_t(loaded.pointCount / 2 + 1));
        maps.checkMaps();
        EXPECT_EQ(maps.resetCount("room"), 1);
        MapInfo emptied;
        EXPECT_TRUE(orvex::test::WaitUntil([&] { return info(maps.mapHandle("room"), emptied) && emptied.keyframeCount == 0; }));
        maps.checkMaps();  // no keyframe left: nothing to reset
        EXPECT_EQ(maps.resetCount("room"), 1);

        // Active maps stay pooled however old; an untouched one goes.
        maps.setMapParameter(0.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        maps.touchMaps({});
        EXPECT_EQ(maps.heldSlotCount(), 1);
        ASSERT_TRUE(maps.deactivateMap("room"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        maps.touchMaps({});
        EXPECT_EQ(maps.heldSlotCount(), 0);
        EXPECT_EQ(maps.mapHandle("room"), 0u);
        EXPECT_TRUE(maps.relocaliseMap("second", found.m));

        maps.disableMap("room");
        EXPECT_FALSE(maps.isMapEnabled("room"));
        EXPECT_TRUE(ActiveNames(*node).empty());
        ASSERT_TRUE(orvex::test::WaitUntil([&] { return maps.mapHandle("second") != 0; }));

        // Held, a map takes the pool's object and waits for a pose; a
        // second cannot be held. Queued, a load finds the manager gone.
        SLAMMapManager brief(1);
        ASSERT_TRUE(brief.setMapper(mapper.get()));
        ASSERT_TRUE(brief.setMapData("room", SLAMMapManager::kObjectTargetMaps, room));
        ASSERT_TRUE(brief.setMapData("second", SLAMMapManager::kObjectTargetMaps, second));
        ASSERT_TRUE(brief.enableMap("room", true));
        EXPECT_EQ(brief.mapState("room"), SLAMMapManager::kAwaitingPose);
        EXPECT_EQ(brief.heldSlotCount(), 1);
        EXPECT_FALSE(brief.enableMap("second", true));
        ASSERT_TRUE(brief.relocaliseMap("room", found.m));
        EXPECT_EQ(brief.mapState("room"), SLAMMapManager::kActive);
    }
    const uint64_t executed = backend.executedCount();
    EXPECT_TRUE(orvex::test::WaitUntil([&] { return backend.executedCount() > executed || backend.waitingCount() == 0; }));
}

// The manager keeps none of the nodes it is handed alive: a tracker that
// goes while the map it is to be handed is still loading is passed over
// when the load ends, the other tracker taking the map. A map let go of by
// the pool's expiry leaves the store and the tracker holding it, and a
// mapper that went refuses nothing but queues nothing either.
TEST_F(RelocatorNode, NodesThatGoWhileTheManagerUsesThemArePassedOver)
{
    SmartPtr<SLAMMapper> mapper = idleMapper();
    ASSERT_TRUE(mapper);
    SLAMMapperBackend& backend = *mapper->core()->backend();
    SLAMMapManager maps(1);
    ASSERT_TRUE(maps.setMapper(mapper.get()));
    ASSERT_TRUE(maps.setRelocator(node.get()));
    SmartPtr<SLAMTracker> gone(new SLAMTracker()), kept(new SLAMTracker());
    for (SLAMTracker* tracker : {gone.get(), kept.get()})
        ASSERT_TRUE(tracker->attachToGraph(graph.get(), "default"));
    KitVector<ISLAMTracker*> trackers;
    trackers.pushBack(gone->findInterface<ISLAMTracker>());
    trackers.pushBack(kept->findInterface<ISLAMTracker>());
    maps.setTrackers(trackers);
    ASSERT_EQ(maps.trackerCount(), 2);
    ASSERT_TRUE(maps.setMapData("room", SLAMMapManager::kObjectTargetMaps,
                                StoragePath(at("room.dat").c_str(), kStorageFull)));
    ASSERT_TRUE(maps.enableMap("room", false));

    std::atomic<bool> open{false}, entered{false};
    ASSERT_TRUE(backend.enqueueCommand(new orvex::test::GateCommand(open, entered), true));
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return entered.load(); }));
    ASSERT_TRUE(maps.relocaliseMap("room", Room().orbit.poses[12].m));
    gone = nullptr;
    EXPECT_EQ(maps.trackerCount(), 1);
    open.store(true);
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return maps.mapHandle("room") != 0; }));
    const MapHandle loaded = maps.mapHandle("room");
    ISLAMTracker* face = kept->findInterface<ISLAMTracker>();
    uint16_t id = 0, generation = 0;
    face->getMapHandle(&id, &generation);
    EXPECT_EQ(MakeMapHandle(id, generation), loaded);

    // Deactivated, the tracker is left the invalid handle; expired, the
    // map leaves the store.
    ASSERT_TRUE(maps.deactivateMap("room"));
    face->getMapHandle(&id, &generation);
    EXPECT_EQ(MakeMapHandle(id, generation), MakeMapHandle(0xFFFF, 0xFFFF));
    maps.setMapParameter(0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    maps.touchMaps({});
    EXPECT_EQ(maps.mapHandle("room"), 0u);
    MapInfo info;
    EXPECT_TRUE(orvex::test::WaitUntil(
        [&] { return !backend.mapStore().getMapInfo(static_cast<uint16_t>(loaded & 0xFFFF), info); }));

    mapper = nullptr;
    EXPECT_TRUE(maps.resetMap("room", true));
    EXPECT_FALSE(maps.relocaliseMap("unknown", Room().orbit.poses[12].m));
    EXPECT_TRUE(maps.relocaliseMap("room", Room().orbit.poses[12].m));
}

namespace
{
// A package's map data file of the name ("map.json", "kf.feat"; the
// keyframe images are encoded again by every save).
std::string MapDataOf(const std::string& package, const char* name)
{
    std::ifstream in(package, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string data = orvex::test::KitZipEntryData(orvex::test::ReadKitZipEntries(bytes), "mapdata.bin");
    return orvex::test::KitZipEntryData(
        orvex::test::ReadKitZipEntries(std::vector<uint8_t>(data.begin(), data.end())), name);
}
}

// Map packages through the manager: the room's package loads into a new
// entry's map in the mapper's store, its relocalisation data registered
// with the relocator; saved again, the package holds the same map data,
// and loading it over the name reuses the entry and its map, under a new
// relocalisation entry. A package that cannot be read, an unknown name and
// a manager without its nodes answer false.
TEST_F(RelocatorNode, MapPackagesLoadAndSaveThroughTheManager)
{
    SmartPtr<SLAMMapper> mapper = idleMapper();
    ASSERT_TRUE(mapper);
    SLAMMapperBackend& backend = *mapper->core()->backend();
    ASSERT_TRUE(saveRoomPackage(at("room.map")));
    const StoragePath room(at("room.map").c_str(), kStorageFull);
    const StoragePath saved(at("saved.map").c_str(), kStorageFull);

    SLAMMapManager unset;
    EXPECT_FALSE(unset.loadMapPackage(room, "room", nullptr, nullptr));
    SLAMMapManager maps;
    ASSERT_TRUE(maps.setMapper(mapper.get()));
    ASSERT_TRUE(maps.setRelocator(node.get()));
    ASSERT_TRUE(maps.loadMapPackage(room, "room", nullptr, nullptr));
    const MapHandle loaded = maps.mapHandle("room");
    MapInfo info;
    ASSERT_TRUE(backend.mapStore().getMapInfo(static_cast<uint16_t>(loaded & 0xFFFF), info));
    EXPECT_EQ(info.keyframeCount, Room().map.keyframes.liveCount());
    EXPECT_EQ(ActiveNames(*node), std::vector<std::string>{"room"});
    EXPECT_EQ(maps.mapState("room"), SLAMMapManager::kAwaitingPose);
    // The relocaliser's records come from the load's one read of the
    // package: the records its own reader takes from it, the same poses and
    // features.
    {
        const MapHandle key = maps.findEntry("room")->relocaliserMap;
        ASSERT_NE(key, 0u);
        KeyframeDatabase direct;
        SmartPtr<MapPackage> reader(new MapPackage());
        MapHandle made = 0;
        ASSERT_TRUE(reader->loadRecords(at("room.map").c_str(), "room", &direct, &key, &made));
        KitLockGuard<KitMutex> guard(node->relocaliser().database().lock());
        const KeyframeDatabaseEntry* held = node->relocaliser().database().findEntry(key);
        const KeyframeDatabaseEntry* read = direct.findEntry(made);
        ASSERT_NE(held, nullptr);
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(held->records.size(), read->records.size());
        uint64_t inUse = 0;
        for (uint64_t i = 0; i < read->records.size(); ++i)
        {
            const DatabaseKeyframe &a = held->records[i], &b = read->records[i];
            ASSERT_EQ(a.inUse, b.inUse) << i;
            inUse += b.inUse;
            EXPECT_EQ(std::memcmp(a.pose, b.pose, sizeof(a.pose)), 0) << i;
            ASSERT_EQ(a.features.size(), b.features.size()) << i;
        }
        EXPECT_EQ(inUse, Room().map.keyframes.liveCount());
        EXPECT_TRUE(held->name.equals("room"));
    }

    // The scale factor: 1 without an entry, else the entry's, made the
    // store's map's base scale.
    EXPECT_EQ(maps.mapScaleFactor("unknown"), 1.0f);
    EXPECT_FALSE(maps.setMapScaleFactor("unknown", 2.0f));
    ASSERT_TRUE(maps.setMapScaleFactor("room", 2.0f));
    EXPECT_EQ(maps.mapScaleFactor("room"), 2.0f);
    EXPECT_EQ(backend.mapStore().findMap(loaded)->baseScale(), 2.0f);
    ASSERT_TRUE(maps.setMapScaleFactor("room", 1.0f));

    const float minimum[3] = {-1, -2, -3}, maximum[3] = {1, 2, 3};
    EXPECT_FALSE(maps.saveMapPackage(saved, "unknown", nullptr, minimum, maximum, 1, 2, 3, nullptr));
    ASSERT_TRUE(maps.saveMapPackage(saved, "room", nullptr, minimum, maximum, 1, 2, 3, nullptr));
    for (const char* file : {"map.json", "kf.feat"})
    {
        const std::string original = MapDataOf(at("room.map"), file);
        EXPECT_FALSE(original.empty()) << file;
        EXPECT_TRUE(MapDataOf(at("saved.map"), file) == original) << file;
    }

    ASSERT_TRUE(maps.loadMapPackage(saved, "room", nullptr, nullptr));
    EXPECT_EQ(maps.mapHandle("room") & 0xFFFF, loaded & 0xFFFF);
    EXPECT_EQ(ActiveNames(*node), std::vector<std::string>{"room"});
    MapInfo again;
    ASSERT_TRUE(backend.mapStore().getMapInfo(static_cast<uint16_t>(loaded & 0xFFFF), again));
    EXPECT_EQ(again.keyframeCount, info.keyframeCount);
    EXPECT_EQ(again.pointCount, info.pointCount);

    // Destroyed only once inactive: the entry, its relocalisation data and
    // its map in the store go. Activation and deactivation reach the store
    // (the deactivation waited for).
    const MapHandle reloaded = maps.mapHandle("room");
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return backend.mapStore().isMapActive(reloaded); }));
    ASSERT_TRUE(backend.mapStore().deactivateMap(reloaded));
    ASSERT_TRUE(maps.activateMap("room", false));
    EXPECT_TRUE(orvex::test::WaitUntil([&] { return backend.mapStore().isMapActive(reloaded); }));
    EXPECT_FALSE(maps.destroyMap("room"));
    ASSERT_TRUE(maps.deactivateMap("room"));
    EXPECT_FALSE(backend.mapStore().isMapActive(reloaded));
    ASSERT_TRUE(maps.destroyMap("room"));
    EXPECT_FALSE(maps.hasMap("room"));
    EXPECT_TRUE(ActiveNames(*node).empty());
    EXPECT_FALSE(backend.mapStore().getMapInfo(static_cast<uint16_t>(loaded & 0xFFFF), again));

    ASSERT_TRUE(orvex::test::WriteBytes(at("broken.map"), std::vector<uint8_t>(64, 0x50)));
    EXPECT_FALSE(maps.loadMapPackage(StoragePath(at("broken.map").c_str(), kStorageFull), "broken", nullptr, nullptr));
    EXPECT_EQ(maps.mapHandle("broken"), 0u);
}

// The saved map's road in a graph: the controller's manager is given the
// mapper, the relocator and the SLAM tracker as the image tracker gives
// them, and an object-target data set holding the room's map in its signed
// archive is activated through the controller's ITracker.
// The relocator finds a frame of the room in it (within 2 cm and 2
// degrees); the controller's run hands that to the manager, which loads the
// map into the mapper's store and makes it the tracker's, at the found
// pose; the tracker tracks the next frames in it under the map's key, and
// the relocator, its one map tracked (limit 1), takes no more frames.
TEST_F(RelocatorNode, ASavedMapFoundByTheRelocatorIsLoadedAndTracked)
{
    RegisterNodeFactories(*graph);
    for (int32_t i = 0; i < SLAMModule::nodeFactoryCount(); ++i)
        graph->registerFactory(SLAMModule::createNodeFactory(i));
    SmartPtr<INode> mapperNode(graph->createNode("SLAMMapper", "default"));
    SmartPtr<INode> trackerNode(graph->createNode("SLAMTracker", "default"));
    SmartPtr<INode> controllerNode(graph->createNode("SLAMController", "default"));
    SmartPtr<INode> sourceNode(graph->createNode("SourceNode", nullptr));
    ASSERT_TRUE(mapperNode && trackerNode && controllerNode && sourceNode);
    // The tracker finds the mapper behind the graph's source.
    ASSERT_TRUE(ConnectNodes(sourceNode.get(), trackerNode.get()));
    ASSERT_TRUE(ConnectNodes(trackerNode.get(), mapperNode.get()));
    ASSERT_TRUE(graph->addSource(sourceNode->node()->findInterface<ISourceNode>()));
    mapperNode->node()->findInterface<ISLAMMapper>()->setTasksEnabled(0);
    auto* tracker = TypeCast<SLAMTracker>(trackerNode->node());
    auto* controller = TypeCast<SLAMController>(controllerNode->node());
    ISLAMTracker* slam = tracker->findInterface<ISLAMTracker>();
    for (IVisionTracker* vision :
         {node->findInterface<IVisionTracker>(), tracker->findInterface<IVisionTracker>()})
    {
        ASSERT_TRUE(vision->setCalibration(&Room().camera));
        vision->setCameraName(KitString("camera"));
    }
    SLAMMapManager& maps = controller->mapManager();
    ASSERT_TRUE(maps.setMapper(mapperNode->node()));
    ASSERT_TRUE(maps.setRelocator(node.get()));
    KitVector<ISLAMTracker*> trackers;
    trackers.pushBack(slam);
    maps.setTrackers(trackers);
    // The data set of slot 3: a description of the one object target and
    // the signed archive beside it, holding the room's map.
    std::ofstream(at("roomset.xml")) << "<VRIXConfig><Tracking><ObjectTarget name=\"room\"/></Tracking></VRIXConfig>";
    ASSERT_TRUE(orvex::test::WriteBytes(at("roomset.dat"),
                                        orvex::test::ObjectTargetDataSet({{"room", "r1", RoomMapData(folder)}})));
    ITracker* objects = controller->findInterface<ITracker>();
    SmartPtr<IDataSet> set(objects->createDataSet(3));
    ASSERT_TRUE(set);
    set->release();
    ASSERT_TRUE(set->load(StoragePath(at("roomset.xml").c_str(), kStorageFull)));
    ASSERT_TRUE(objects->activateDataSet(set.get()));
    EXPECT_TRUE(maps.isMapEnabled("room"));

    const KitTimestamp found = KitTimestamp::fromSeconds(1.0);
    publishFrame(12, found);
    node->enqueue(nullptr);
    ASSERT_TRUE(node->frameReady());
    node->process();
    SmartPtr<AttributeList> held;
    const std::vector<AttributePose*> results = this->results(held);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(results[0]->pose()), Room().orbit.poses[12]), 0.02);
    EXPECT_LT(orvex::test::RotationDegrees(SlamPose::of(results[0]->pose()), Room().orbit.poses[12]), 2.0);
    held = nullptr;
    controller->process();
    EXPECT_EQ(maps.mapState("room"), SLAMMapManager::kActive);
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return maps.mapHandle("room") != 0; }));
    uint16_t id = 0, generation = 0;
    slam->getMapHandle(&id, &generation);
    EXPECT_EQ(MakeMapHandle(id, generation), maps.mapHandle("room"));

    // The next frames along the orbit, tracked in the loaded map.
    int32_t tracked = 0;
    double worst = 0;
    for (int32_t k = 13; k < 18; ++k)
    {
        const KitTimestamp t = KitTimestamp::fromSeconds(1.0 + 0.1 * (k - 12));
        publishFrame(k, t);
        ASSERT_TRUE(orvex::test::WaitUntil([&] {
            tracker->process();
            SmartPtr<AttributeList> poses = graph->store().query(
                QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()),
                QueryCriterion::ofTime(QueryCriterion::kDataTimeEquals, t));
            for (uint64_t i = 0; i < poses->size(); ++i)
            {
                const auto* pose = TypeCast<AttributePose>(poses->at(i));
                if (pose == nullptr || !pose->source().equals("SLAMTracker") || pose->flags() & 0x84 ||
                    !pose->name().equals("room"))
                    continue;
                EXPECT_EQ(pose->payload(), TaggedByteArray("room", 3));
                ++tracked;
                worst = std::max(worst, orvex::test::CentreDistance(SlamPose::of(pose->pose()),
                                                                    Room().orbit.poses[size_t(k)]));
                return true;
            }
            return false;
        })) << "frame " << k << " not tracked, state " << slam->trackingState();
        node->collectInputs();
        EXPECT_FALSE(node->frameReady()) << "the relocator took frame " << k;
    }
    EXPECT_EQ(tracked, 5);
    EXPECT_LT(worst, 0.02);
    ASSERT_TRUE(objects->deactivateDataSet(set.get()));
    EXPECT_TRUE(ActiveNames(*node).empty());
    mapperNode = trackerNode = controllerNode = sourceNode = nullptr;
    graph->tearDown();
}

namespace
{
// The manager's clock in the tests below (seconds).
std::atomic<double> g_ManagerSeconds{100.0};
KitTimestamp ManagerClock()
{
    return KitTimestamp::fromSeconds(g_ManagerSeconds.load());
}

// A package of one keyframe seeing `points` points (the small map's four
// and more in front of it), at path.
bool SaveMapOfPoints(int32_t points, const std::string& path)
{
    orvex::test::SmallPackageMap small({0}, false);
    for (int32_t i = 4; i < points; ++i)
    {
        SmartPtr<MapPoint> p = small.map.points.createPointWithId(uint32_t(100 + i), 0, 1, 1);
        const float position[3] = {0.01f * float(i % 7) - 0.03f, 0.01f * float(i / 7) - 0.02f, 2.0f};
        std::memcpy(p->position, position, sizeof(position));
        const float normal[3] = {0, 0, -1};
        std::memcpy(p->normal, normal, sizeof(normal));
        const float pixel[2] = {32 + 25 * position[0], 24 + 25 * position[1]};
        orvex::test::RecordObservation(*p, *small.keyframes[0], pixel);
        p->status = 5;
        small.map.points.addPoint(p);
        small.points.push_back(p.get());
    }
    small.fillEntry();
    return orvex::test::SaveSmallPackage(small, path);
}
}

// The pool's expiry and the small-map check on the defaults: a found map
// stays pooled for 36,000 s after its last use and goes one second later
// (its store map destroyed); a found map with one keyframe is reset below
// twice the mapper's small-map threshold (18): 35 points are, 36 are not.
TEST_F(RelocatorNode, PooledMapsExpireAfterTheTimeoutAndSmallOnesAreReset)
{
    SmartPtr<SLAMMapper> mapper = idleMapper();
    ASSERT_TRUE(mapper);
    SLAMMapperBackend& backend = *mapper->core()->backend();
    const SlamPose& found = Room().orbit.poses[12];
    for (const auto& [points, reset] : std::vector<std::pair<int32_t, int32_t>>{{35, 1}, {36, 0}})
    {
        const std::string path = at("points" + std::to_string(points) + ".map");
        ASSERT_TRUE(SaveMapOfPoints(points, path));
        SLAMMapManager maps(1);
        maps.setClock(&ManagerClock);
        ASSERT_TRUE(maps.setMapper(mapper.get()));
        ASSERT_TRUE(maps.setRelocator(node.get()));
        ASSERT_TRUE(maps.setMapData("small", SLAMMapManager::kMapPackage, StoragePath(path.c_str(), kStorageFull)));
        g_ManagerSeconds = 100.0;
        ASSERT_TRUE(maps.relocaliseMap("small", found.m));
        ASSERT_TRUE(orvex::test::WaitUntil([&] { return maps.mapHandle("small") != 0; }));
        const MapHandle loaded = maps.mapHandle("small");
        MapInfo info;
        ASSERT_TRUE(backend.mapStore().getMapInfo(uint16_t(loaded & 0xFFFF), info));
        ASSERT_EQ(info.keyframeCount, 1u);
        ASSERT_EQ(info.pointCount, uint64_t(points));
        maps.checkMaps();
        EXPECT_EQ(maps.resetCount("small"), reset) << points << " points";
        // Reset, the map keeps its id under a new generation, which the
        // entry takes up.
        MapHandle held = loaded;
        if (reset == 1)
        {
            ASSERT_TRUE(orvex::test::WaitUntil([&] { return maps.mapHandle("small") != loaded; }, 5.0));
            held = maps.mapHandle("small");
            EXPECT_EQ(held & 0xFFFF, loaded & 0xFFFF);
            ASSERT_NE(backend.mapStore().findMap(held), nullptr);
        }

        // Out of use, kept up to the timeout and let go one second after.
        ASSERT_TRUE(maps.deactivateMap("small"));
        EXPECT_EQ(maps.mapParameter(), 36000.0);
        maps.touchMaps({});
        g_ManagerSeconds = 100.0 + 36000.0;
        maps.touchMaps({});
        EXPECT_EQ(maps.heldSlotCount(), 1);
        EXPECT_EQ(maps.mapHandle("small"), held);
        g_ManagerSeconds = 100.0 + 36001.0;
        maps.touchMaps({});
        EXPECT_EQ(maps.heldSlotCount(), 0);
        EXPECT_EQ(maps.mapHandle("small"), 0u);
        EXPECT_TRUE(orvex::test::WaitUntil(
            [&] { return !backend.mapStore().getMapInfo(uint16_t(loaded & 0xFFFF), info); }, 5.0))
            << points << " points";
    }
}

// A loaded map saved by kind: as a package it loads again into a map of the
// same keyframes and points; the kinds whose formats only read (the text
// map file, the object-target archive), an unknown name and a manager
// without its mapper save nothing. The settings are the graph's group's,
// those the SLAM nodes use.
TEST_F(RelocatorNode, MapsSaveByKindAndSettingsComeFromTheGraph)
{
    SmartPtr<SLAMMapper> mapper = idleMapper();
    ASSERT_TRUE(mapper);
    SLAMMapperBackend& backend = *mapper->core()->backend();
    ASSERT_TRUE(saveRoomPackage(at("room.map")));
    SLAMMapManager maps;
    const StoragePath text(at("room.txt").c_str(), kStorageFull), again(at("again.map").c_str(), kStorageFull);
    EXPECT_FALSE(maps.saveMap(again, "room", SLAMMapManager::kMapPackage));
    ASSERT_TRUE(maps.setMapper(mapper.get()));
    ASSERT_TRUE(maps.setRelocator(node.get()));
    ASSERT_TRUE(maps.loadMapPackage(StoragePath(at("room.map").c_str(), kStorageFull), "room", nullptr, nullptr));
    MapInfo original;
    ASSERT_TRUE(backend.mapStore().getMapInfo(uint16_t(maps.mapHandle("room") & 0xFFFF), original));

    EXPECT_FALSE(maps.saveMap(again, "unknown", SLAMMapManager::kMapPackage));
    for (int32_t kind : {0, 1, 7})
        EXPECT_FALSE(maps.saveMap(text, "room", kind)) << kind;
    EXPECT_FALSE(std::filesystem::exists(at("room.txt")));
    ASSERT_TRUE(maps.saveMap(again, "room", SLAMMapManager::kMapPackage));
    ASSERT_TRUE(maps.loadMapPackage(again, "again", nullptr, nullptr));
    MapInfo reloaded;
    ASSERT_TRUE(backend.mapStore().getMapInfo(uint16_t(maps.mapHandle("again") & 0xFFFF), reloaded));
    EXPECT_EQ(reloaded.keyframeCount, original.keyframeCount);
    EXPECT_EQ(reloaded.pointCount, original.pointCount);

    EXPECT_FALSE(maps.settingsFor("default"));
    maps.setGraph(graph.get());
    EXPECT_EQ(maps.settingsFor("default").get(), mapper->configurationHolder());
    EXPECT_FALSE(maps.settingsFor(""));
}

// A stored map registers as a new entry with its relocalisation data: by
// default the first entry of its name loads at once (waited for), a second
// of the name only registers (lookups act on the first), and on demand a
// map loads when the relocaliser finds it. A text map file loads into a new
// entry's map without a wait, its keyframes going to the relocaliser, and
// is activated. A file that does not load leaves no map behind.
TEST_F(RelocatorNode, StoredMapsLoadAtOnceOrOnDemandAndMapFilesImport)
{
    SmartPtr<SLAMMapper> mapper = idleMapper();
    ASSERT_TRUE(mapper);
    SLAMMapperBackend& backend = *mapper->core()->backend();
    auto mapCount = [&] {
        KitVector<MapHandle> handles;
        backend.mapStore().listMapHandles(handles);
        return handles.size();
    };
    auto keyframes = [&](MapHandle map) {
        MapInfo info;
        return map != 0 && backend.mapStore().getMapInfo(uint16_t(map & 0xFFFF), info) ? info.keyframeCount : 0u;
    };
    const StoragePath room(at("room.dat").c_str(), kStorageFull);
    const SlamPose& found = Room().orbit.poses[12];

    SLAMMapManager bare;
    EXPECT_FALSE(bare.loadMap(room, "room", "r1", 3, nullptr));
    EXPECT_FALSE(bare.loadMapFile(room, "room", nullptr));

    SLAMMapManager maps;
    ASSERT_TRUE(maps.setMapper(mapper.get()));
    ASSERT_TRUE(maps.setRelocator(node.get()));
    EXPECT_FALSE(maps.loadMap(room, "", "r1", 3, nullptr));
    ASSERT_TRUE(maps.loadMap(room, "room", "r1", 3, nullptr));
    SmartPtr<MapEntry> first = maps.findEntry("room");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state(), MapEntry::kLoaded);
    EXPECT_TRUE(first->targetId.equals("r1"));
    EXPECT_EQ(keyframes(maps.mapHandle("room")), 5u);
    EXPECT_TRUE(maps.isMapEnabled("room"));
    const MapHandle loaded = maps.mapHandle("room");
    ASSERT_TRUE(maps.loadMap(room, "room", "r2", 4, nullptr));
    EXPECT_EQ(maps.findEntry("room").get(), first.get());
    EXPECT_EQ(maps.mapHandle("room"), loaded);
    // Loaded, a found map takes the pose without loading again.
    ASSERT_TRUE(maps.relocaliseMap("room", found.m));
    EXPECT_EQ(maps.mapHandle("room"), loaded);

    // Missing: registered without a map, and the store keeps none.
    const uint64_t before = mapCount();
    ASSERT_TRUE(maps.loadMap(StoragePath(at("missing.dat").c_str(), kStorageFull), "missing", "", 0, nullptr));
    EXPECT_EQ(maps.findEntry("missing")->state(), MapEntry::kIdle);
    EXPECT_EQ(maps.mapHandle("missing"), 0u);
    EXPECT_TRUE(orvex::test::WaitUntil([&] { return mapCount() == before; }));

    SLAMMapManager demand;
    ASSERT_TRUE(demand.setMapper(mapper.get()));
    ASSERT_TRUE(demand.setRelocator(node.get()));
    ASSERT_TRUE(demand.setLoadOnDemand(true));
    ASSERT_TRUE(demand.loadMap(StoragePath(at("second.DAT").c_str(), kStorageFull), "second", "s2", 1, nullptr));
    EXPECT_EQ(demand.findEntry("second")->state(), MapEntry::kIdle);
    EXPECT_EQ(demand.mapHandle("second"), 0u);
    ASSERT_TRUE(demand.relocaliseMap("second", found.m));
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return demand.findEntry("second")->state() == MapEntry::kLoaded; }));
    EXPECT_EQ(keyframes(demand.mapHandle("second")), 5u);

    const std::string text = orvex::test::WriteSlamMapFiles(Room().map, folder);
    ASSERT_TRUE(maps.loadMapFile(StoragePath(text.c_str(), kStorageFull), "text", nullptr));
    SmartPtr<MapEntry> imported = maps.findEntry("text");
    ASSERT_TRUE(imported);
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return imported->state() == MapEntry::kLoaded; }));
    EXPECT_EQ(keyframes(maps.mapHandle("text")), 5u);
    EXPECT_TRUE(maps.isMapEnabled("text"));
    const std::vector<std::string> active = ActiveNames(*node);
    EXPECT_NE(std::find(active.begin(), active.end(), "text"), active.end());
    ASSERT_TRUE(maps.loadMapFile(StoragePath(at("none/map.xml").c_str(), kStorageFull), "none", nullptr));
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return maps.findEntry("none")->state() == MapEntry::kIdle; }));
    EXPECT_EQ(maps.mapHandle("none"), 0u);
    EXPECT_TRUE(orvex::test::WaitUntil([&] { return mapCount() == before + 2; }));  // the second and text maps
}
