// The image tracker's graph lifecycle over the lease counts: a graph without
// the SLAM classes refuses the attach; two trackers share their nodes and
// start and stop them for their own clients only; extended tracking runs the
// default SLAM chain with its map; initialise prepares both SLAM contexts
// and deinitialise destroys the map while the default mapper runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/Graph/MotionModelConstantVelocity.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/ImageTargets/PlaneFinder.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/WaitUntil.h"

using namespace VRIX;
using namespace VRIX::ImageTargets;

namespace
{
class ImageTrackerGraph : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageTargetHooks();
        graph = SmartPtr<NodeGraph>(NodeGraph::create());
        feeder = std::make_unique<orvex::test::KitCameraFeeder>(*graph, "CameraFeed", KitSize{640, 480}, nullptr);
        reporter = SmartPtr<INode>(graph->createNode("Reporter", nullptr));
        ASSERT_TRUE(ConnectNodes(camera(), reporter.get()));
        leases = std::make_unique<NodeHandleManager>(graph.get());
    }
    void TearDown() override
    {
        leases.reset();
        reporter = nullptr;
        feeder.reset();
        graph->tearDown();
        SetTrackerNodeTypes(nullptr);
        SetDetectorIndexRebuild(nullptr);
    }
    INode* camera() const { return feeder->feedNode(); }
    // Registers the tracker's node classes but those of the indices given.
    void RegisterTypes(ImageTrackerImpl& tracker, std::vector<int32_t> skipped = {})
    {
        for (int32_t i = 0; i < tracker.nodeTypeCount(); ++i)
        {
            NodeFactory* type = tracker.nodeType(i);
            ASSERT_NE(type, nullptr) << i;
            if (std::find(skipped.begin(), skipped.end(), i) != skipped.end())
                delete type;
            else
                graph->registerFactory(type);
        }
        for (int32_t i = 0; i < tracker.attributeTypeCount(); ++i)
            graph->attributePool().registerFactory(tracker.attributeType(i));
    }
    std::unique_ptr<ImageTrackerImpl> Attached()
    {
        auto tracker = std::make_unique<ImageTrackerImpl>();
        RegisterTypes(*tracker);
        EXPECT_TRUE(tracker->attach(graph.get(), camera(), leases.get()));
        return tracker;
    }
    // The writer's targets as a signed data set in `folder`, loaded and
    // active at the tracker with ids from `slots`; null (and a failure) if
    // any step fails.
    static ImageTrackerDataSet* LoadActive(ImageTrackerImpl& tracker, const orvex::test::DatasetWriter& writer,
                                           const orvex::test::SignedDataSetFolder& folder, KitIdPool& slots)
    {
        tracker.setIdAllocator(&slots);
        ImageTrackerDataSet* set = tracker.createDataSet();
        EXPECT_NE(set, nullptr);
        if (set == nullptr)
            return nullptr;
        const bool loaded = set->load(writer.write(folder.path(""), "set", {}).c_str(), 2);
        EXPECT_TRUE(loaded);
        const bool active = loaded && tracker.activateDataSet(set);
        EXPECT_TRUE(active);
        return active ? set : nullptr;
    }
    static uint64_t Active(const ImageTrackerImpl& tracker, int32_t slot)
    {
        return tracker.nodeSlot(slot).lease->activeClientCount();
    }
    static uint64_t Tracking(const ImageTrackerImpl& tracker, int32_t slot)
    {
        return tracker.nodeSlot(slot).lease->trackingClientCount();
    }
    static SLAMController* Controller(const ImageTrackerImpl& tracker, int32_t slot)
    {
        return TypeCast<SLAMController>(tracker.slotNode(slot)->node());
    }

    SmartPtr<NodeGraph> graph;
    std::unique_ptr<orvex::test::KitCameraFeeder> feeder;
    SmartPtr<INode> reporter;
    std::unique_ptr<NodeHandleManager> leases;
};

using Slot = ImageTrackerImpl::NodeSlotIndex;
constexpr Slot kDefaultChain[] = {ImageTrackerImpl::kSlotSlamTracker, ImageTrackerImpl::kSlotSlamMapper,
                                  ImageTrackerImpl::kSlotRelocator, ImageTrackerImpl::kSlotSlamController,
                                  ImageTrackerImpl::kSlotSlamCoupler};

TEST_F(ImageTrackerGraph, TheTypeListsAreInModuleOrder)
{
    ImageTrackerImpl tracker;
    ASSERT_EQ(tracker.nodeTypeCount(), 10);
    const char* names[] = {"PlaneFinder",   "VisualSearch", "DetectorNFT5", "DuridazAZO5",    "SLAMTracker",
                           "SLAMMapper",    "Relocator",    "SLAMCoupler",  "SLAMController", "SLAMMapperTriggeredSource"};
    for (int32_t i = 0; i < 10; ++i)
    {
        std::unique_ptr<NodeFactory> type(tracker.nodeType(i));
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->typeName(), names[i]);
    }
    EXPECT_EQ(tracker.nodeType(10), nullptr);
    // Every request is a factory of its own, and the first two make the
    // plane finder and the cloud-recognition node the chain asks for by name.
    for (int32_t i = 0; i < 2; ++i)
    {
        std::unique_ptr<NodeFactory> first(tracker.nodeType(i));
        std::unique_ptr<NodeFactory> second(tracker.nodeType(i));
        ASSERT_TRUE(first && second);
        EXPECT_NE(first.get(), second.get());
        SmartPtr<BaseNode> node(first->create());
        ASSERT_NE(node.get(), nullptr);
        EXPECT_STREQ(node->typeName(), names[i]);
    }
    RegisterTypes(tracker);
    for (const char* name : {"PlaneFinder", "VisualSearch"})
    {
        SmartPtr<INode> made(graph->createNode(name, nullptr));
        ASSERT_NE(made.get(), nullptr) << name;
        EXPECT_STREQ(made->node()->typeName(), name);
    }
    ASSERT_EQ(tracker.attributeTypeCount(), 1);
    std::unique_ptr<AttributeFactory> attribute(tracker.attributeType(0));
    ASSERT_NE(attribute, nullptr);
    EXPECT_STREQ(attribute->typeName(), "AttributeMapInfo");
    EXPECT_EQ(tracker.attributeType(1), nullptr);
}

TEST_F(ImageTrackerGraph, AGraphWithoutTheSLAMClassesRefusesTheAttach)
{
    const struct
    {
        const char* missing;
        std::vector<int32_t> skipped;
    } cases[] = {
        {"every SLAM class", {4, 5, 6, 7, 8, 9}},
        {"the mapper", {5}},
        {"the plane finder", {0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.missing);
        TearDown();
        SetUp();
        ImageTrackerImpl tracker;
        RegisterTypes(tracker, c.skipped);
        EXPECT_FALSE(tracker.attach(graph.get(), camera(), leases.get()));
        tracker.detach();
        EXPECT_EQ(camera()->getOutput(0)->getTarget()->getNodeInterface(), reporter.get());
    }
}

// (One image tracker runs at a time; the second stands for any other
// client of the same nodes.)
TEST_F(ImageTrackerGraph, TwoTrackersShareTheNodesAndStartThemForTheirOwnClients)
{
    auto first = Attached();
    auto second = Attached();
    ASSERT_TRUE(first->isAttached() && second->isAttached());
    for (int32_t slot = 0; slot < ImageTrackerImpl::kSlotCount; ++slot)
    {
        EXPECT_EQ(first->slotNode(slot), second->slotNode(slot)) << slot;
        EXPECT_NE(first->nodeSlot(slot).client, second->nodeSlot(slot).client) << slot;
    }
    ASSERT_TRUE(first->initialise());
    // The detector's worker runs already: a second initialise is refused,
    // and leaves the leases as it found them.
    EXPECT_FALSE(second->initialise());
    EXPECT_EQ(Tracking(*first, ImageTrackerImpl::kSlotDetector), 1u);
    EXPECT_EQ(Tracking(*first, ImageTrackerImpl::kSlotPlaneFinder), 1u);
    EXPECT_EQ(Tracking(*first, ImageTrackerImpl::kSlotSlamMapper), 1u);

    ASSERT_TRUE(first->start());
    // No target under extended tracking: the default SLAM chain stays off;
    // the plane finder waits for the target builder.
    EXPECT_EQ(Active(*first, ImageTrackerImpl::kSlotTracker), 1u);
    EXPECT_EQ(Active(*first, ImageTrackerImpl::kSlotExtendedMapper), 1u);
    EXPECT_EQ(Active(*first, ImageTrackerImpl::kSlotPlaneFinder), 0u);
    for (Slot slot : kDefaultChain)
        EXPECT_EQ(Active(*first, slot), 0u) << slot;
    // A stop without a start stops nothing the other tracker runs.
    second->stop();
    EXPECT_EQ(Active(*first, ImageTrackerImpl::kSlotTracker), 1u);
    EXPECT_EQ(first->slotNode(ImageTrackerImpl::kSlotTracker)->getPaused(), kNodeRunning);
    ASSERT_TRUE(second->start());
    EXPECT_EQ(Active(*first, ImageTrackerImpl::kSlotDetector), 2u);
    second->stop();
    EXPECT_EQ(Active(*first, ImageTrackerImpl::kSlotDetector), 1u);
    EXPECT_EQ(first->slotNode(ImageTrackerImpl::kSlotDetector)->getPaused(), kNodeRunning);
    first->stop();
    for (int32_t slot = 0; slot < ImageTrackerImpl::kSlotCount; ++slot)
        EXPECT_EQ(Active(*first, slot), 0u) << slot;

    first->deinitialise();
    for (int32_t slot = 0; slot < ImageTrackerImpl::kSlotCount; ++slot)
        EXPECT_EQ(Tracking(*first, slot), 0u) << slot;
    second->detach();
    first->detach();
    EXPECT_EQ(camera()->getOutput(0)->getTarget()->getNodeInterface(), reporter.get());
}

TEST_F(ImageTrackerGraph, ExtendedTrackingRunsTheDefaultChainOnItsMap)
{
    auto tracker = Attached();
    ASSERT_TRUE(tracker->initialise());
    // Both contexts prepared with both switches, before the SLAM nodes ran.
    for (const char* name : {"default", "3DRO"})
    {
        SmartPtr<SlamContext> context = SlamContextOf(graph.get(), name);
        ASSERT_NE(context, nullptr);
        EXPECT_TRUE(context->isInitialised()) << name;
        EXPECT_TRUE(context->firstSwitch() && context->secondSwitch()) << name;
        EXPECT_EQ(context->listener(), nullptr);
    }
    // Extended tracking couples (the default chain's coupler), the other
    // group does not.
    EXPECT_EQ(SlamContextOf(graph.get(), "default")->configuration().coupling.couplerEnabled, 1);
    EXPECT_EQ(SlamContextOf(graph.get(), "3DRO")->configuration().coupling.couplerEnabled, 0);
    // The map managers know their mappers.
    SLAMController* controller = Controller(*tracker, ImageTrackerImpl::kSlotSlamController);
    SLAMController* extended = Controller(*tracker, ImageTrackerImpl::kSlotExtendedController);
    EXPECT_FALSE(controller->mapManager().setMapper(tracker->slotNode(ImageTrackerImpl::kSlotExtendedMapper)->node()));
    EXPECT_TRUE(controller->mapManager().setMapper(tracker->slotNode(ImageTrackerImpl::kSlotSlamMapper)->node()));
    EXPECT_TRUE(extended->mapManager().setMapper(tracker->slotNode(ImageTrackerImpl::kSlotExtendedMapper)->node()));

    // Extended tracking of a loaded target.
    ASSERT_TRUE(orvex::test::InstallDataSetKey());
    DetectionKeypointExtractor extractor;
    extractor.buildTables();
    orvex::test::DatasetWriter writer(extractor);
    orvex::test::DatasetTarget target;
    target.name = "a";
    writer.add(target);
    orvex::test::SignedDataSetFolder folder;
    KitIdPool slots;
    ImageTrackerDataSet* set = LoadActive(*tracker, writer, folder, slots);
    ASSERT_NE(set, nullptr);
    const int32_t id = set->findTrackableByName("a")->getId();

    const char* map = ImageTrackerImpl::ExtendedTrackingMapName();
    ASSERT_TRUE(tracker->startExtendedTracking(id, false));
    ASSERT_TRUE(tracker->start());
    for (Slot slot : kDefaultChain)
        EXPECT_EQ(Active(*tracker, slot), 1u) << slot;
    EXPECT_TRUE(controller->mapManager().isMapActive(map));
    EXPECT_TRUE(controller->mapManager().isBound(map));
    // The map is made empty in the default mapper's store and handed, with
    // its key, to the SLAM tracker and the coupler; started again, the same.
    SLAMMapperBackend* backend =
        TypeCast<SLAMMapper>(tracker->slotNode(ImageTrackerImpl::kSlotSlamMapper)->node())->core()->backend();
    auto* coupler = TypeCast<SLAMCoupler>(tracker->slotNode(ImageTrackerImpl::kSlotSlamCoupler)->node());
    ISLAMTracker* slam = tracker->slotNode(ImageTrackerImpl::kSlotSlamTracker)->node()->findInterface<ISLAMTracker>();
    const MapHandle made = controller->mapManager().mapHandle(map);
    ASSERT_NE(made, 0u);
    EXPECT_NE(backend->mapStore().findMap(made), nullptr);
    for (int pass = 0; pass < 2; ++pass)
    {
        uint16_t id = 0, generation = 0;
        slam->getMapHandle(&id, &generation);
        EXPECT_EQ(MakeMapHandle(id, generation), made) << pass;
        EXPECT_EQ(coupler->inputs().mapHandle.load(), made) << pass;
        EXPECT_EQ(TypeCast<SLAMTracker>(tracker->slotNode(ImageTrackerImpl::kSlotSlamTracker)->node())
                      ->trackingCore()
                      ->mapKeyText(),
                  KitString(map))
            << pass;
        if (pass == 0)
        {
            tracker->stop();
            ASSERT_TRUE(tracker->start());
            EXPECT_EQ(controller->mapManager().mapHandle(map), made);
        }
    }
    tracker->stop();
    EXPECT_FALSE(controller->mapManager().isMapActive(map));
    for (Slot slot : kDefaultChain)
        EXPECT_EQ(Active(*tracker, slot), 0u) << slot;
    ASSERT_TRUE(tracker->stopExtendedTracking(id, false));
    ASSERT_TRUE(tracker->deactivateDataSet(set));
    ASSERT_TRUE(tracker->destroyDataSet(set));
    orvex::test::RemoveDataSetKey();

    // The map goes with a mapper running for this client only meanwhile,
    // and its store map with it.
    ASSERT_TRUE(controller->mapManager().hasMap(map));
    tracker->deinitialise();
    EXPECT_FALSE(controller->mapManager().hasMap(map));
    EXPECT_TRUE(orvex::test::WaitUntil([&] { return backend->mapStore().findMap(made) == nullptr; }, 30.0));
    EXPECT_EQ(Active(*tracker, ImageTrackerImpl::kSlotSlamMapper), 0u);
    EXPECT_EQ(tracker->slotNode(ImageTrackerImpl::kSlotSlamMapper)->getPaused(), kNodePaused);
    EXPECT_FALSE(tracker->slotNode(ImageTrackerImpl::kSlotDetector)->node()->isWorkerRunning());
    tracker->detach();
}

// Once it held a target in the map and no current target keeps a place
// there (the one place taken by another target after four misses),
// extended tracking starts over, and with it the map at the default chain's
// controller.
TEST_F(ImageTrackerGraph, StartingOverResetsTheExtendedTrackingMapAtTheDefaultController)
{
    auto tracker = Attached();
    ASSERT_TRUE(tracker->initialise());
    // The tracker's image size sets the quality the map's poses are judged by.
    CameraCalibration calibration;
    calibration.width = 640;
    calibration.height = 480;
    calibration.focalX = calibration.focalY = 500;
    calibration.principalX = 320;
    calibration.principalY = 240;
    calibration.updateDerived();
    ASSERT_TRUE(tracker->slotNode(ImageTrackerImpl::kSlotTracker)->node()->findInterface<IVisionTracker>()->setCalibration(
        &calibration));
    ASSERT_TRUE(orvex::test::InstallDataSetKey());
    DetectionKeypointExtractor extractor;
    extractor.buildTables();
    orvex::test::DatasetWriter writer(extractor);
    for (const char* name : {"a", "b"})
    {
        orvex::test::DatasetTarget target;
        target.name = name;
        target.seed = name[0] == 'a' ? 1 : 2;
        writer.add(target);
    }
    orvex::test::SignedDataSetFolder folder;
    KitIdPool slots;
    ImageTrackerDataSet* set = LoadActive(*tracker, writer, folder, slots);
    ASSERT_NE(set, nullptr);
    const int32_t id = set->findTrackableByName("a")->getId();
    ASSERT_TRUE(tracker->setMaxSimultaneousImageTargets(1));
    ASSERT_TRUE(tracker->startExtendedTracking(id, false));
    ASSERT_TRUE(tracker->start());

    const char* map = ImageTrackerImpl::ExtendedTrackingMapName();
    SLAMMapManager& maps = Controller(*tracker, ImageTrackerImpl::kSlotSlamController)->mapManager();
    ASSERT_EQ(maps.resetCount(map), 0);
    AttributeStore store;
    KitVector<SmartPtr<Internal::Result>> results;
    KitTimestamp now = KitTimestamp::fromSeconds(1.0);
    const float at[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.1f, -0.2f, 1.5f};
    const float origin[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    auto publish = [&](const char* name, const char* source, const float* pose, uint32_t flags, bool keyed) {
        SmartPtr<AttributePose> attribute(new AttributePose(nullptr, 0));
        attribute->setName(name);
        attribute->setSource(source);
        attribute->setFlags(flags);
        attribute->setPose(pose);
        if (keyed)
            attribute->setPayload(TaggedByteArray(name, static_cast<uint16_t>(set->slot())));
        attribute->setAuxiliary1(0.9f);
        attribute->setAuxiliary2(0.9f);
        attribute->setAuxiliary3(0.9f);
        attribute->setDataTime(now);
        store.publish(attribute.get());
    };
    auto frame = [&](const char* seen, bool withMap) {
        now = KitTimestamp::fromNanoseconds(now.toNanoseconds() + 33'000'000);
        publish(seen, "DuridazAZO5", at, 1 | 4, true);
        if (withMap)
            publish(map, "SLAMTracker", origin, 1, false);
        for (const SmartPtr<Internal::Result>& result : results)
            tracker->reclaimResult(result.get());
        results.clear();
        tracker->collectFrameResults(store, results, now);
    };
    frame("a", true);
    frame("a", true);
    ASSERT_TRUE(tracker->imageManager().findEntry(id)->hasStoredPose);
    for (int i = 0; i < 8; ++i)
        frame("b", false);
    EXPECT_EQ(tracker->extendedTrackingResetCount(), 1);
    EXPECT_EQ(maps.resetCount(map), 1);
    EXPECT_TRUE(tracker->isStarted());
    EXPECT_TRUE(maps.isMapActive(map));  // started again with its target still extended-tracked

    for (const SmartPtr<Internal::Result>& result : results)
        tracker->reclaimResult(result.get());
    results.clear();
    tracker->stop();
    ASSERT_TRUE(tracker->stopExtendedTracking(id, false));
    ASSERT_TRUE(tracker->deactivateDataSet(set));
    ASSERT_TRUE(tracker->destroyDataSet(set));
    orvex::test::RemoveDataSetKey();
    tracker->deinitialise();
    tracker->detach();
}

TEST_F(ImageTrackerGraph, AttachedAgainBehindAnotherCameraItTakesNewClients)
{
    auto tracker = Attached();
    uint32_t before[ImageTrackerImpl::kSlotCount];
    for (int32_t slot = 0; slot < ImageTrackerImpl::kSlotCount; ++slot)
        before[slot] = tracker->nodeSlot(slot).client;
    tracker->detach();
    for (int32_t slot = 0; slot < ImageTrackerImpl::kSlotCount; ++slot)
    {
        EXPECT_EQ(tracker->nodeSlot(slot).client, NodeHandleManager::kNoClient);
        EXPECT_EQ(tracker->slotNode(slot), nullptr);
    }
    orvex::test::KitCameraFeeder other(*graph, "OtherFeed", KitSize{640, 480}, nullptr);
    SmartPtr<INode> otherReporter(graph->createNode("Reporter", nullptr));
    ASSERT_TRUE(ConnectNodes(other.feedNode(), otherReporter.get()));
    ASSERT_TRUE(tracker->attach(graph.get(), other.feedNode(), leases.get()));
    EXPECT_EQ(tracker->cameraNode(), other.feedNode());
    for (int32_t slot = 0; slot < ImageTrackerImpl::kSlotCount; ++slot)
        EXPECT_NE(tracker->nodeSlot(slot).client, before[slot]) << slot;
    // The chain hangs behind the new camera only.
    EXPECT_EQ(camera()->getOutput(0)->getTarget()->getNodeInterface(), reporter.get());
    EXPECT_EQ(other.feedNode()->getOutput(0)->getTarget()->getNodeInterface(),
              tracker->slotNode(ImageTrackerImpl::kSlotMotionModel));
    tracker->detach();
    EXPECT_EQ(other.feedNode()->getOutput(0)->getTarget()->getNodeInterface(), otherReporter.get());
}

TEST_F(ImageTrackerGraph, AnotherClientSharesANodeOnlyByTypeInstanceAndPath)
{
    auto tracker = Attached();
    // The image tracker's path to its first "3DRO" tracker.
    KitVector<const char*> path;
    for (const char* type : {"MotionModelConstantVelocity", "PlaneFinder", "DuridazAZO5", "DetectorNFT5"})
        path.pushBack(type);
    const struct
    {
        const char* instance;
        uint64_t predecessors;
        bool shared;
    } cases[] = {
        {"3DRO", 4, true},    // the same type, instance name and path
        {"Other", 4, false},  // another instance name: a node of its own
        {"3DRO", 2, true},    // a shorter path the node still lies on
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.instance) + " " + std::to_string(c.predecessors));
        NodeSpec wanted;
        wanted.setRoot(camera());
        KitVector<const char*> prefix;
        for (uint64_t i = 0; i < c.predecessors; ++i)
            prefix.pushBack(path[i]);
        wanted.setPredecessors(prefix);
        wanted.setNodeType("SLAMTracker");
        wanted.setGroup(c.instance);
        NodeHandleResult acquired = leases->getOrCreate(wanted, 0);
        ASSERT_NE(acquired.handle, nullptr);
        EXPECT_EQ(acquired.handle->node() == tracker->slotNode(ImageTrackerImpl::kSlotExtendedTracker), c.shared);
        EXPECT_NE(acquired.handle->node(), tracker->slotNode(ImageTrackerImpl::kSlotSlamTracker));
        EXPECT_TRUE(acquired.handle->node()->getGroupName().equals(c.instance));
    }
    tracker->detach();
}
}
