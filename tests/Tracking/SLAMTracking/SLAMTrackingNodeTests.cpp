// The SLAM tracking nodes in their least form: the map manager's records,
// the controller's object-tracking data sets (listed from a written,
// checked data set, with their change guard and handles), the node types
// and their switches.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/SignedFiles.h"

using namespace VRIX;
using orvex::test::DatasetTarget;

TEST(SLAMMapManager, RecordsMapsTheirStatesAndBindings)
{
    SLAMMapManager maps;
    EXPECT_DOUBLE_EQ(maps.mapParameter(), 36000.0);
    EXPECT_TRUE(maps.createMap("m", nullptr));
    EXPECT_FALSE(maps.createMap("m", nullptr));
    EXPECT_FALSE(maps.createMap("", nullptr));
    EXPECT_FALSE(maps.activateMap("unknown", true));
    // A tracker to lend asked for with none in the pool: refused, unchanged.
    EXPECT_FALSE(maps.activateMap("m", true));
    EXPECT_FALSE(maps.isMapActive("m"));
    EXPECT_TRUE(maps.activateMap("m", false));
    EXPECT_TRUE(maps.isMapActive("m"));
    EXPECT_FALSE(maps.isBound("m"));
    // An active map cannot be destroyed.
    EXPECT_FALSE(maps.destroyMap("m"));
    EXPECT_TRUE(maps.resetMap("m", true));
    EXPECT_TRUE(maps.resetMap("m", false));
    EXPECT_EQ(maps.resetCount("m"), 2);
    EXPECT_TRUE(maps.deactivateMap("m"));
    EXPECT_FALSE(maps.isMapActive("m"));
    EXPECT_TRUE(maps.destroyMap("m"));
    EXPECT_FALSE(maps.hasMap("m"));
    EXPECT_FALSE(maps.resetMap("m", false));

    // Mapper and relocator bind once; later calls only compare.
    Relocator first, second;
    EXPECT_TRUE(maps.setRelocator(&first));
    EXPECT_FALSE(maps.setRelocator(&second));
    EXPECT_TRUE(maps.setRelocator(&first));
    EXPECT_FALSE(maps.setMapper(nullptr));
    EXPECT_TRUE(maps.setDelayedLoading(true));
    EXPECT_TRUE(maps.delayedLoading());
}

TEST(SLAMTrackingNodes, TheRelocatorsMapRelocaliserHearsTheStoresMaps)
{
    SmartPtr<SLAMMapStore> store(new SLAMMapStore());
    SmartPtr<Relocator> node(new Relocator());
    EXPECT_FALSE(node->registerWith(nullptr));
    ASSERT_TRUE(node->registerWith(store.get()));
    EXPECT_FALSE(node->registerWith(store.get()));
    // A map created afterwards tells the relocaliser of its keyframes.
    SLAMMap* map = store->createMap();
    ASSERT_NE(map, nullptr);
    MapRelocaliser& relocaliser = node->relocaliser();
    ASSERT_TRUE(relocaliser.addMap(map->handle(), 0, KitString("live")));
    relocaliser.setMapNumber(map->handle(), map->id());
    ImageBuffer image;
    image.resize(KitSize{64, 48});
    ImagePyramid pyramid(3);
    ASSERT_TRUE(pyramid.build(image, true, 16));
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    SmartPtr<Keyframe> keyframe =
        map->keyframes.createKeyframe(&pyramid, nullptr, nullptr, nullptr, CameraCalibration(), pose, nullptr, 1);
    ASSERT_TRUE(keyframe);
    ASSERT_TRUE(map->keyframes.add(keyframe));
    KitLockGuard<KitMutex> guard(relocaliser.database().lock());
    const DatabaseKeyframe& record = relocaliser.database().findEntry(map->handle())->records[keyframe->handle.slot];
    EXPECT_TRUE(record.inUse);
    EXPECT_EQ(record.handle, keyframe->handle);
}

TEST(SLAMMapManager, AddsOnlyTrackersNotYetListed)
{
    SmartPtr<SLAMTracker> a(new SLAMTracker()), b(new SLAMTracker());
    ISLAMTracker* faceA = a->findInterface<ISLAMTracker>();
    ISLAMTracker* faceB = b->findInterface<ISLAMTracker>();
    SLAMMapManager maps;
    KitVector<ISLAMTracker*> list;
    list.pushBack(faceA);
    maps.setTrackers(list);
    list.pushBack(faceB);
    list.pushBack(faceA);
    maps.setTrackers(list);
    EXPECT_EQ(maps.trackerCount(), 2);

    KitVector<TaggedByteArray> keys;
    keys.pushBack(TaggedByteArray("a", 3));
    faceA->setExtendedTargets(keys);
    ASSERT_EQ(a->extendedTargets().size(), 1u);
    EXPECT_EQ(a->extendedTargets()[0].tag(), 3);
}

// A tracker is lent to one map at a time: a bound one stays with its map
// through deactivation, a lent one goes back to the pool, and both are left
// the invalid handle; a tracker that leaves the graph frees its map's loan.
TEST(SLAMMapManager, LendsEachTrackerToOneMapAtATime)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    ASSERT_TRUE(graph->registerFactory(SLAMModule::createNodeFactory(0)));
    SmartPtr<INode> a(graph->createNode("SLAMTracker", nullptr)), b(graph->createNode("SLAMTracker", nullptr));
    ISLAMTracker* faceA = a->node()->findInterface<ISLAMTracker>();
    ISLAMTracker* faceB = b->node()->findInterface<ISLAMTracker>();
    SLAMMapManager maps;
    // Bound before it joins the pool: the pool's slot takes the binding up.
    ASSERT_TRUE(maps.createMap("own", faceA));
    KitVector<ISLAMTracker*> pool;
    pool.pushBack(faceA);
    pool.pushBack(faceB);
    maps.setTrackers(pool);
    for (const char* name : {"x", "y", "z"})
        ASSERT_TRUE(maps.createMap(name, nullptr));
    auto trackerOf = [&](const char* name) { return maps.findEntry(name)->tracker.get(); };
    auto handleOf = [](ISLAMTracker* face) {
        uint16_t id = 0, generation = 0;
        face->getMapHandle(&id, &generation);
        return MakeMapHandle(id, generation);
    };
    const MapHandle invalid = MakeMapHandle(0xFFFF, 0xFFFF);

    ASSERT_TRUE(maps.activateMap("x", true));
    EXPECT_EQ(trackerOf("x"), b->node()->link());
    EXPECT_FALSE(maps.activateMap("y", true));  // A is bound, B lent
    EXPECT_FALSE(maps.isMapActive("y"));
    ASSERT_TRUE(maps.deactivateMap("x"));
    EXPECT_EQ(trackerOf("x"), nullptr);
    EXPECT_EQ(handleOf(faceB), invalid);
    ASSERT_TRUE(maps.activateMap("y", true));
    EXPECT_EQ(trackerOf("y"), b->node()->link());

    // The bound tracker stays bound when its map is deactivated, and is
    // freed only when the entry goes; a caller's entry outlives that.
    ASSERT_TRUE(maps.activateMap("own", true));
    ASSERT_TRUE(maps.deactivateMap("own"));
    EXPECT_EQ(handleOf(faceA), invalid);
    EXPECT_EQ(trackerOf("own"), a->node()->link());
    EXPECT_FALSE(maps.activateMap("z", true));
    SmartPtr<MapEntry> own = maps.findEntry("own");
    ASSERT_TRUE(maps.destroyMap("own"));
    EXPECT_EQ(maps.findEntry("own"), nullptr);
    EXPECT_TRUE(own->name.equals("own"));
    EXPECT_EQ(own->state(), MapEntry::kIdle);
    ASSERT_TRUE(maps.activateMap("z", true));
    EXPECT_EQ(trackerOf("z"), a->node()->link());

    // A third tracker, lent, leaves: its loan is forgotten with it.
    SmartPtr<SLAMTracker> c(new SLAMTracker());
    KitVector<ISLAMTracker*> more;
    more.pushBack(c->findInterface<ISLAMTracker>());
    maps.setTrackers(more);
    ASSERT_TRUE(maps.createMap("w", nullptr));
    ASSERT_TRUE(maps.activateMap("w", true));
    EXPECT_EQ(trackerOf("w"), c->link());
    c = nullptr;
    EXPECT_EQ(maps.trackerCount(), 2);
    ASSERT_TRUE(maps.deactivateMap("w"));
    EXPECT_EQ(trackerOf("w"), nullptr);
    EXPECT_FALSE(maps.activateMap("w", true));
}

TEST(SLAMTrackingNodes, FactoriesMakeTheFourTypesWithTheirInterfaces)
{
    const char* names[] = {"SLAMTracker", "Relocator", "SLAMController", "SLAMCoupler"};
    for (int kind = 0; kind < 4; ++kind)
    {
        std::unique_ptr<NodeFactory> factory(MakeSLAMTrackingNodeFactory(kind));
        ASSERT_NE(factory, nullptr);
        EXPECT_STREQ(factory->typeName(), names[kind]);
        SmartPtr<BaseNode> node(factory->create());
        ASSERT_NE(node, nullptr);
        EXPECT_STREQ(node->typeName(), names[kind]);
    }
    EXPECT_EQ(MakeSLAMTrackingNodeFactory(4), nullptr);
    SmartPtr<SLAMTracker> tracker(new SLAMTracker());
    EXPECT_NE(tracker->findInterface<ISLAMTracker>(), nullptr);
    SmartPtr<SLAMController> controller(new SLAMController());
    EXPECT_NE(controller->findInterface<ITracker>(), nullptr);
    SmartPtr<Relocator> relocator(new Relocator());
    EXPECT_FALSE(relocator->isOff());
    relocator->setOff(true);
    relocator->setMode(2);
    EXPECT_TRUE(relocator->isOff());
    EXPECT_EQ(relocator->mode(), 2);
}

// The image tracker appends this table to its own modules' by index, and
// a graph matches class names by the factory's name: each must be the
// class's type id itself, in the module's order.
TEST(SLAMModules, FactoriesByIndexNameTheirClassesByTypeId)
{
    const TypeId ids[] = {SLAMTracker::typeId(), SLAMMapper::typeId(),     Relocator::typeId(),
                          SLAMCoupler::typeId(), SLAMController::typeId(), SLAMMapperTriggeredSource::typeId()};
    ASSERT_EQ(SLAMModule::nodeFactoryCount(), 6);
    for (int32_t index = 0; index < 6; ++index)
    {
        std::unique_ptr<NodeFactory> factory(SLAMModule::createNodeFactory(index));
        ASSERT_NE(factory, nullptr) << index;
        EXPECT_EQ(factory->typeName(), ids[index]) << index;
        SmartPtr<BaseNode> node(factory->create());
        ASSERT_NE(node, nullptr) << index;
        EXPECT_EQ(node->typeName(), ids[index]) << index;
    }
    for (int32_t index : {-1, 6, 1 << 30})
        EXPECT_EQ(SLAMModule::createNodeFactory(index), nullptr) << index;

    ASSERT_EQ(SLAMModule::attributeFactoryCount(), 1);
    std::unique_ptr<AttributeFactory> attributes(SLAMModule::createAttributeFactory(0));
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->typeName(), AttributeMapInfo::typeId());
    EXPECT_EQ(SLAMModule::createAttributeFactory(1), nullptr);
    EXPECT_EQ(SLAMModule::createAttributeFactory(-1), nullptr);
}

// Both SLAM tracking nodes answer the one interface: the tracker's adapter
// hands what it is given to its tracking core, the coupler's keeps it as its
// coupling core reads it.
TEST(SLAMTrackerInterfaces, TrackerAndCouplerAnswerAndKeepWhatTheyAreHanded)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    for (int32_t index : {0, 3})
        ASSERT_TRUE(graph->registerFactory(SLAMModule::createNodeFactory(index)));
    SmartPtr<INode> trackerNode(graph->createNode("SLAMTracker", nullptr));
    SmartPtr<INode> couplerNode(graph->createNode("SLAMCoupler", nullptr));
    ASSERT_NE(trackerNode, nullptr);
    ASSERT_NE(couplerNode, nullptr);
    auto* tracker = TypeCast<SLAMTracker>(trackerNode->node());
    auto* coupler = TypeCast<SLAMCoupler>(couplerNode->node());
    ASSERT_NE(tracker, nullptr);
    ASSERT_NE(coupler, nullptr);
    // A graph's query for the interface lists every node whose table answers it.
    EXPECT_TRUE(tracker->queryInterface(ISLAMTracker::typeId(), nullptr));
    EXPECT_TRUE(coupler->queryInterface(ISLAMTracker::typeId(), nullptr));
    ISLAMTracker* faces[] = {tracker->findInterface<ISLAMTracker>(), coupler->findInterface<ISLAMTracker>()};
    KitVector<KitByteArray> arrays;
    arrays.pushBack(KitByteArray("abc", 3));
    KitVector<KitString> strings;
    strings.pushBack(KitString("one"));
    strings.pushBack(KitString("two"));
    for (ISLAMTracker* face : faces)
    {
        EXPECT_EQ(face->setSwitch(false), 1);
        EXPECT_FALSE(face->switchState());
        EXPECT_EQ(face->setSwitch(true), 1);
        EXPECT_TRUE(face->switchState());
        EXPECT_EQ(face->raiseRequest(), 1);
        EXPECT_EQ(face->setByteArrayList(arrays), 1);
        EXPECT_EQ(face->setStringList(strings), 1);
        face->setMapHandle(7, 2);
    }

    // The tracker's core holds copies of the lists and the handle, which it
    // hands back; the identity's tag and text name its map (a 1-byte array
    // keeps the tag), the name given is kept beside.
    SLAMTrackingCore& core = *tracker->trackingCore();
    KitVector<KitByteArray> ids;
    core.targetIds(ids);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_NE(ids[0].data(), arrays[0].data());
    EXPECT_TRUE(ids[0] == arrays[0]);
    KitVector<KitString> names;
    core.markerNames(names);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[1].equals("two"));
    uint16_t id = 0, generation = 0;
    EXPECT_EQ(faces[0]->getMapHandle(&id, &generation), 1);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(generation, 2);
    faces[0]->clearMapHandle();
    EXPECT_EQ(faces[0]->getMapHandle(&id, &generation), 1);
    EXPECT_EQ(id, 7);
    const uint8_t identity[] = {0x01, 0x02, 'a', 'b', 'c'};
    TaggedByteArray tagged;
    tagged.assign(identity, sizeof identity);
    faces[0]->setIdentity(tagged, KitString("tracker"));
    EXPECT_TRUE(core.mapKeyText().equals("tracker"));
    EXPECT_EQ(faces[0]->trackingState(), 0);

    // The coupler keeps what it is handed whole, clears its handle, writes
    // no handle back and always tracks (state 2).
    SLAMTrackingInputs& inputs = coupler->inputs();
    EXPECT_EQ(inputs.request.load(), 1);
    ASSERT_EQ(inputs.arrays.size(), 1u);
    EXPECT_NE(inputs.arrays[0].data(), arrays[0].data());  // a copy
    EXPECT_TRUE(inputs.arrays[0] == arrays[0]);
    ASSERT_EQ(inputs.strings.size(), 2u);
    EXPECT_TRUE(inputs.strings[1].equals("two"));
    EXPECT_EQ(inputs.mapHandle.load(), 7u | 2u << 16);
    faces[1]->setIdentity(tagged, KitString());
    EXPECT_TRUE(inputs.identity == tagged);
    id = 99;
    generation = 98;
    EXPECT_EQ(faces[1]->getMapHandle(&id, &generation), 1);
    EXPECT_EQ(id, 99);
    EXPECT_EQ(generation, 98);
    faces[1]->clearMapHandle();
    EXPECT_EQ(inputs.mapHandle.load(), 0u);
    EXPECT_EQ(faces[1]->trackingState(), 2);

    trackerNode = nullptr;
    couplerNode = nullptr;
    graph->tearDown();
}

class ObjectTrackingDataSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        extractor.buildTables();
        writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
        for (const char* name : {"chair", "table"})
        {
            DatasetTarget object;
            object.element = "ObjectTarget";
            object.name = name;
            object.size = "1 2 3";
            // The table's box is empty.
            object.bbox = std::strcmp(name, "chair") == 0 ? "0 0 0 1 2 3" : "1 1 1 1 1 1";
            writer->add(object);
        }
    }
    void TearDown() override { orvex::test::RemoveDataSetKey(); }
    StoragePath Written(const orvex::test::DatasetOptions& options = {})
    {
        return StoragePath(writer->write(folder.path(""), "objects", options).c_str(), kStorageFull);
    }

    DetectionKeypointExtractor extractor;
    std::unique_ptr<orvex::test::DatasetWriter> writer;
    orvex::test::SignedDataSetFolder folder;
};

TEST_F(ObjectTrackingDataSetTest, ListsTheDescriptionsObjectTargetsThroughTheController)
{
    SmartPtr<SLAMController> controller(new SLAMController());
    ITracker* tracker = controller->findInterface<ITracker>();
    SmartPtr<IDataSet> face(tracker->createDataSet(4));
    ASSERT_NE(face, nullptr);
    face->release();  // the creation's own reference
    EXPECT_EQ(face->slotIndex(), 4);
    ASSERT_TRUE(face->load(Written()));
    IObjectTargetDataSet* objects = face->find<IObjectTargetDataSet>();
    ASSERT_NE(objects, nullptr);
    ASSERT_EQ(objects->getObjectTargetCount(), 2);
    ObjectTargetHandle* chair = objects->getObjectTarget(0);
    EXPECT_TRUE(chair->getName().equals("chair"));
    EXPECT_TRUE(objects->getObjectTarget(1)->getName().equals("table"));
    EXPECT_EQ(objects->getObjectTarget(2), nullptr);
    // Sized by their boxes: the extent, and half of it.
    float extent[3];
    chair->getExtent(extent);
    EXPECT_FLOAT_EQ(extent[2], 3.0f);
    chair->getSecondExtent(extent);
    EXPECT_FLOAT_EQ(extent[2], 1.5f);
    EXPECT_TRUE(chair->getUniqueId().equals("id-chair"));
    objects->getObjectTarget(1)->getExtent(extent);
    EXPECT_FLOAT_EQ(extent[0], 0.0f);

    // Scale: refused at or below 0, else the extents follow new / old.
    EXPECT_FALSE(chair->setScale(0.0f));
    EXPECT_FALSE(chair->setScale(-1.0f));
    EXPECT_TRUE(chair->setScale(2.0f));
    EXPECT_TRUE(chair->setScale(4.0f));
    chair->getExtent(extent);
    EXPECT_FLOAT_EQ(extent[0], 4.0f);
    chair->getSecondExtent(extent);
    EXPECT_FLOAT_EQ(extent[1], 4.0f);

    // Active: the guarded changes are refused and leave the target alone.
    ASSERT_TRUE(tracker->activateDataSet(face.get()));
    EXPECT_FALSE(tracker->activateDataSet(face.get()));
    EXPECT_EQ(tracker->getActiveDataSetCount(), 1);
    EXPECT_EQ(tracker->getActiveDataSet(4), face.get());
    EXPECT_EQ(tracker->getActiveDataSet(5), nullptr);
    EXPECT_FALSE(chair->setName(KitString("seat")));
    EXPECT_FALSE(chair->setEnabled(0));
    EXPECT_FALSE(face->unload());
    EXPECT_TRUE(chair->getName().equals("chair"));
    EXPECT_EQ(chair->getEnabled(), 1);
    ASSERT_TRUE(tracker->deactivateDataSet(face.get()));
    EXPECT_FALSE(tracker->deactivateDataSet(face.get()));
    EXPECT_TRUE(chair->setName(KitString("seat")));
    EXPECT_TRUE(face->unload());
    EXPECT_EQ(objects->getObjectTargetCount(), 0);
}

TEST_F(ObjectTrackingDataSetTest, RefusesUncheckedOrMalformedDescriptions)
{
    struct Case
    {
        const char* what;
        orvex::test::DatasetOptions options;
    };
    orvex::test::DatasetOptions broken;
    broken.signatureBroken = true;
    for (const Case& c : {Case{"broken signature", broken}})
    {
        SmartPtr<ObjectTrackingDataSet> set(new ObjectTrackingDataSet());
        EXPECT_FALSE(set->load(Written(c.options))) << c.what;
        EXPECT_EQ(set->targetCount(), 0) << c.what;
    }
    // No "Tracking" below the root; object targets without a data file.
    for (const char* text : {"<VRIXConfig/>", "<Other><Tracking/></Other>",
                             "<VRIXConfig><Tracking><ObjectTarget name=\"x\"/></Tracking></VRIXConfig>"})
    {
        const std::string bare = folder.write("bare", text, nullptr);
        SmartPtr<ObjectTrackingDataSet> set(new ObjectTrackingDataSet());
        EXPECT_FALSE(set->load(StoragePath(bare.c_str(), kStorageFull))) << text;
    }
    // A description without object targets loads empty.
    const std::string none = folder.write("none", "<VRIXConfig><Tracking/></VRIXConfig>", nullptr);
    SmartPtr<ObjectTrackingDataSet> empty(new ObjectTrackingDataSet());
    EXPECT_TRUE(empty->load(StoragePath(none.c_str(), kStorageFull)));
    EXPECT_EQ(empty->targetCount(), 0);
}

// The data file beside a description in a folder whose name has a dot,
// also for a description without an extension, is the file name's own
// with ".dat".
TEST_F(ObjectTrackingDataSetTest, TheDataFileIsTheDescriptionsOwnInADottedFolder)
{
    const std::string dotted = folder.path("v1.2");
    std::filesystem::create_directories(dotted);
    const std::string xml = writer->write(dotted, "objects", {});
    const std::string bare = dotted + "/objects";
    std::filesystem::copy_file(xml, bare);
    for (const std::string& description : {xml, bare})
    {
        SmartPtr<ObjectTrackingDataSet> set(new ObjectTrackingDataSet());
        ASSERT_TRUE(set->load(StoragePath(description.c_str(), kStorageFull))) << description;
        EXPECT_EQ(set->targetCount(), 2) << description;
        EXPECT_STREQ(set->dataFile().path().c_str(), (dotted + "/objects.dat").c_str());
    }
}

// The targets are the data file's "config.info" descriptions: a target
// set of major 6 refuses the whole file, a target of major 3 only itself
// (each with its error, trailing blank included), a name seen twice fails
// the load, and an element without a name, version or usable box is left
// out.
TEST_F(ObjectTrackingDataSetTest, TheDataFilesDescriptionsFollowTheirVersionRules)
{
    const std::string tooNew = "This version of the Vesprin SDK is not compatible with this Device Database. "
                               "Please upgrade to a newer version of the Vesprin SDK ";
    const std::string tooNewTarget = "This version of the Vesprin SDK is not compatible with target called: lamp. "
                                     "Please upgrade to a newer version of the Vesprin SDK ";
    auto target = [](const char* name, const char* version, const char* bbox) {
        DatasetTarget t;
        t.element = "ObjectTarget";
        t.name = name;
        t.size = "1 1 1";
        t.version = version;
        t.bbox = bbox;
        return t;
    };
    const DatasetTarget chair = target("chair", "2.1", "0 0 0 1 1 1");
    struct Case
    {
        const char* what;
        std::vector<DatasetTarget> targets;
        const char* setVersion;
        bool loads;
        std::vector<std::string> names;
        const std::string* logged;
    } cases[] = {
        {"set 5.9", {chair}, "5.9", true, {"chair"}, nullptr},
        {"set 6.0", {chair}, "6.0", false, {}, &tooNew},
        {"target 3.0 skipped", {target("lamp", "3.0", "0 0 0 1 1 1"), chair}, "5.0", true, {"chair"}, &tooNewTarget},
        {"duplicate names", {chair, target("chair", "2.0", "0 0 0 1 1 1")}, "5.0", false, {}, nullptr},
        {"no readable version", {target("vase", "", "0 0 0 1 1 1"), chair}, "5.0", true, {"chair"}, nullptr},
        {"unusable boxes",
         {target("a", "2.0", "-"), target("b", "2.0", "0 0 0 1 1"), target("c", "2.0", "0 0 0 -1 1 1"),
          target("d", "2.0", "nan 0 0 1 1 1"), chair},
         "5.0", true, {"chair"}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        orvex::test::DatasetWriter caseWriter(extractor);
        for (DatasetTarget t : c.targets)
        {
            if (t.version.empty())
                t.version = "x";
            caseWriter.add(t);
        }
        orvex::test::DatasetOptions options;
        options.infoVersion = c.setVersion;
        SmartPtr<ObjectTrackingDataSet> set(new ObjectTrackingDataSet());
        orvex::test::KitLogCapture log;
        EXPECT_EQ(set->load(StoragePath(caseWriter.write(folder.path(""), "set", options).c_str(), kStorageFull)),
                  c.loads);
        std::vector<std::string> names;
        for (int32_t i = 0; i < set->targetCount(); ++i)
            names.push_back(set->target(i)->getName().c_str());
        EXPECT_EQ(names, c.names);
        bool found = false;
        for (const auto& line : log.Lines())
            found = found || (c.logged != nullptr && line.level == kPLLogError &&
                              line.text.size() >= c.logged->size() &&
                              line.text.compare(line.text.size() - c.logged->size(), c.logged->size(), *c.logged) == 0);
        EXPECT_EQ(found, c.logged != nullptr);
    }
}

// Activation takes the targets' maps up in the manager (registered with
// the data file as their map data when new), deactivation lets them go; a
// data set activated elsewhere is disabled and let go of too, though the
// controller never listed it.
TEST_F(ObjectTrackingDataSetTest, ActivationEnablesTheTargetsMapsAndDeactivationDisablesThem)
{
    SmartPtr<SLAMController> controller(new SLAMController());
    SLAMMapManager& maps = controller->mapManager();
    ASSERT_TRUE(maps.createMap("chair", nullptr));
    ITracker* tracker = controller->findInterface<ITracker>();
    SmartPtr<IDataSet> face(tracker->createDataSet(0));
    face->release();
    ASSERT_TRUE(face->load(Written()));
    ASSERT_TRUE(tracker->activateDataSet(face.get()));
    EXPECT_TRUE(maps.isMapEnabled("chair"));
    EXPECT_TRUE(maps.isMapEnabled("table"));
    ASSERT_TRUE(tracker->deactivateDataSet(face.get()));
    EXPECT_FALSE(maps.isMapEnabled("chair"));
    EXPECT_FALSE(maps.isMapEnabled("table"));
    // The data set's end takes its targets' maps out of the manager.
    face = nullptr;
    EXPECT_FALSE(maps.hasMap("chair"));
    EXPECT_FALSE(maps.hasMap("table"));

    SmartPtr<IDataSet> other(tracker->createDataSet(1));
    other->release();
    ASSERT_TRUE(other->load(Written()));
    auto* set = static_cast<ObjectTrackingDataSet*>(other->getDataSet());
    ASSERT_TRUE(set->activate());
    maps.enableMap("chair", false);
    EXPECT_FALSE(tracker->deactivateDataSet(other.get()));
    EXPECT_FALSE(maps.isMapEnabled("chair"));
    EXPECT_TRUE(other->unload());  // its activation count went back to 0
    EXPECT_FALSE(maps.hasMap("chair"));
}

// Each run hands the manager what was published since the run before: the
// names of the SLAM tracker's tracked poses (0x1, 0x21; not 0x801, 0x4,
// 0x24), the relocaliser's results in order, only for those exact sources;
// touchMaps and checkMaps run also when nothing is new, and no pose is
// handed over twice.
TEST(SLAMControllerRuns, RouteTrackedAndRelocalisedMapsToTheManager)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    SmartPtr<SLAMController> controller(new SLAMController());
    ASSERT_TRUE(controller->attachToGraph(graph.get(), "default"));
    SLAMMapManager& maps = controller->mapManager();
    const struct
    {
        const char* map;
        const char* source;
        uint32_t flags;
        int32_t touches;
    } rows[] = {{"tracked", "SLAMTracker", 0x1, 1},         {"tracked-states", "SLAMTracker", 0x21, 1},
                {"approximated", "SLAMTracker", 0x801, 0},  {"smoothed", "SLAMTracker", 0x4, 0},
                {"smoothed-states", "SLAMTracker", 0x24, 0}, {"case", "slamtracker", 0x1, 0},
                {"suffix", "SLAMTracker2", 0x1, 0},         {"blank", "SLAMTracker ", 0x1, 0},
                {"coupled", "SLAMCoupler", 0x1, 0},         {"relocator-case", "relocator", 0x80, 0}};
    auto publish = [&](const char* map, const char* source, uint32_t flags, float x) {
        SmartPtr<AttributePose> attribute(graph->attributePool().acquire<AttributePose>());
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, 0};
        attribute->setName(map);
        attribute->setSource(source);
        attribute->setFlags(flags);
        attribute->setPose(pose);
        graph->store().publish(attribute.get());
    };
    for (const auto& row : rows)
    {
        ASSERT_TRUE(maps.createMap(row.map, nullptr));
        publish(row.map, row.source, row.flags, 0.0f);
    }
    ASSERT_TRUE(maps.createMap("found", nullptr));
    publish("found", "Relocator", 0x80, 1.0f);
    publish("found", "Relocator", 0x80, 2.0f);

    controller->process();
    for (const auto& row : rows)
    {
        EXPECT_EQ(maps.touchCount(row.map), row.touches) << row.map;
        EXPECT_EQ(maps.relocalisationCount(row.map), 0) << row.map;
    }
    EXPECT_EQ(maps.relocalisationCount("found"), 2);
    float pose[12];
    ASSERT_TRUE(maps.relocalisationPose("found", pose));
    EXPECT_FLOAT_EQ(pose[9], 2.0f);  // the later one last
    EXPECT_TRUE(maps.isMapActive("found"));
    EXPECT_EQ(maps.touchCalls(), 1u);
    EXPECT_EQ(maps.checkCount(), 1u);

    controller->process();
    EXPECT_EQ(maps.touchCount("tracked"), 1);
    EXPECT_EQ(maps.relocalisationCount("found"), 2);
    EXPECT_EQ(maps.touchCalls(), 2u);
    EXPECT_EQ(maps.checkCount(), 2u);
    publish("tracked", "SLAMTracker", 0x1, 0.0f);
    controller->process();
    EXPECT_EQ(maps.touchCount("tracked"), 2);
}
