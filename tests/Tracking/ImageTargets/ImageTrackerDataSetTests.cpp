// The image tracker's data set over its three graph-side data sets: a
// written data set loaded into image and multi targets with
// buttons (and an object-target one), every load refusal leaving nothing,
// the change right against activation, run-time targets from a trackable
// source, multi-target parts with their two mends, destruction, the index
// rebuild and the data-set table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Geometry/Graph/MotionModelConstantVelocity.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectionEngine.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "Tracking/Services/CloudReco.h"
#include "Tracking/Services/VisualSearchNode.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/DetectorTextures.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/KitGraphFixtures.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/UserTargetFrames.h"

using namespace VRIX;
using namespace VRIX::ImageTargets;
using orvex::test::DatasetOptions;
using orvex::test::DatasetTarget;

class ImageTrackerDataSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        ASSERT_TRUE(state.buildEngine());
        extractor.buildTables();
        writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
        writer->add(orvex::test::ButtonedImageTargetOf("a", 1));
        writer->add(orvex::test::ImageTargetOf("b", 2));
        writer->add(orvex::test::ImageTargetOf("c", 5));
        writer->add(orvex::test::MultiTargetOf("box", {"a", "b"}));
        InstallImageTargetHooks();
    }
    void TearDown() override
    {
        SetDetectorIndexRebuild(nullptr);
        SetTrackerNodeTypes(nullptr);
        orvex::test::RemoveDataSetKey();
    }

    // The three sides of slot 1, as the image tracker's nodes make them.
    std::unique_ptr<ImageTrackerDataSet> Made(ImageTrackerImpl* tracker = nullptr)
    {
        detector = new DetectorNFT5_DataSet(&state);
        detector->setSlotIndex(1);
        detector->ensureDatabase();
        trackerSide = new DuridazAZO5_DataSet();
        objects = new ObjectTrackingDataSet();
        return std::make_unique<ImageTrackerDataSet>(detector->findInterface<IDataSet>(),
                                                     trackerSide->findInterface<IDataSet>(),
                                                     objects->findInterface<IDataSet>(), tracker, 1);
    }
    std::string Written(const DatasetOptions& options = {}) { return writer->write(folder.path(""), "set", options); }

    DetectorState state;
    DetectionKeypointExtractor extractor;
    std::unique_ptr<orvex::test::DatasetWriter> writer;
    orvex::test::SignedDataSetFolder folder;
    DetectorNFT5_DataSet* detector = nullptr;
    DuridazAZO5_DataSet* trackerSide = nullptr;
    ObjectTrackingDataSet* objects = nullptr;
};

TEST_F(ImageTrackerDataSetTest, LoadsImageAndMultiTargetsWithButtons)
{
    auto set = Made();
    ASSERT_TRUE(set->load(Written().c_str(), 2));
    EXPECT_EQ(set->kind(), ImageTrackerDataSet::kKindImage);
    // a and b are parts: listed are c and the multi target.
    ASSERT_EQ(set->getNumTrackables(), 2);
    EXPECT_EQ(set->allTrackableCount(), 4);
    EXPECT_EQ(set->getTrackable(2), nullptr);
    auto* c = TypeCast<ImageTargetImpl>(set->getTrackable(0));
    auto* box = TypeCast<MultiTargetImpl>(set->getTrackable(1));
    ASSERT_TRUE(c && box);
    EXPECT_TRUE(c->name().equals("c"));
    EXPECT_FALSE(c->isUserDefined());
    EXPECT_FLOAT_EQ(c->getSize().data[1], 0.75f);
    ASSERT_EQ(box->getNumParts(), 2);
    EXPECT_TRUE(box->getPart("b")->name().equals("b"));
    EXPECT_EQ(box->getPart(2), nullptr);

    auto* a = TypeCast<ImageTargetImpl>(set->findTrackableByName("a"));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->getNumVirtualButtons(), 2);
    EXPECT_TRUE(a->getVirtualButton("down")->name().equals("down"));
    EXPECT_EQ(a->getVirtualButton(-1), nullptr);
    EXPECT_EQ(a->getVirtualButton(2), nullptr);
    EXPECT_EQ(set->findTrackableById(a->getId()), a);
    EXPECT_EQ(set->getTrackableById(a->getId()), nullptr);  // a part, not listed
    EXPECT_EQ(a->getMapKey().tag(), 1);

    // Loaded: limit reached, no second load, loaded image targets stay.
    EXPECT_TRUE(set->hasReachedTrackableLimit());
    EXPECT_FALSE(set->load(Written().c_str(), 2));
    EXPECT_FALSE(set->destroy(c));
}

TEST_F(ImageTrackerDataSetTest, ACylinderLoadsOverBothSidesAndScalesThemTogether)
{
    writer->add(orvex::test::CylinderTargetOf("can", 9));
    auto set = Made();
    ASSERT_TRUE(set->load(Written().c_str(), 2));
    ASSERT_EQ(detector->database()->objectTargets().size(), 1u);
    ASSERT_EQ(trackerSide->objectTargets().size(), 1u);
    auto* cylinder = TypeCast<CylinderTargetImpl>(set->findTrackableByName("can"));
    ASSERT_NE(cylinder, nullptr);
    EXPECT_EQ(set->getTrackableById(cylinder->getId()), cylinder);
    // 10 / 4 / 6 in the data set at the user's side length 20.
    EXPECT_FLOAT_EQ(cylinder->getSideLength(), 20.0f);
    EXPECT_FLOAT_EQ(cylinder->getTopDiameter(), 8.0f);
    EXPECT_FLOAT_EQ(cylinder->getBottomDiameter(), 12.0f);
    auto* detectorSide = static_cast<ObjectDetectorTarget*>(detector->database()->objectTargets()[0]);
    EXPECT_FLOAT_EQ(detectorSide->scale, 2.0f);
    EXPECT_FLOAT_EQ(trackerSide->objectTargets()[0]->scale(), 2.0f);
    ASSERT_TRUE(cylinder->setBottomDiameter(3.0f));
    EXPECT_FLOAT_EQ(cylinder->getSideLength(), 5.0f);
    EXPECT_FLOAT_EQ(detectorSide->scale, 0.5f);
    EXPECT_FLOAT_EQ(trackerSide->objectTargets()[0]->scale(), 0.5f);
    // The detector side active (as activating the data set makes it): no side changes.
    ASSERT_TRUE(detector->activate());
    EXPECT_FALSE(cylinder->setSideLength(10.0f));
    EXPECT_FLOAT_EQ(cylinder->getSideLength(), 5.0f);
    EXPECT_FLOAT_EQ(detectorSide->scale, 0.5f);
    EXPECT_FLOAT_EQ(trackerSide->objectTargets()[0]->scale(), 0.5f);
    detector->deactivate();
}

TEST_F(ImageTrackerDataSetTest, AFailedLoadUnloadsEverySideAndLeavesNoTrackables)
{
    DatasetOptions missing;
    missing.infoMissingTarget = true;  // the detector side lacks the first target
    DatasetOptions broken;
    broken.signatureBroken = true;
    for (const DatasetOptions& options : {missing, broken})
    {
        auto set = Made();
        EXPECT_FALSE(set->load(Written(options).c_str(), 2));
        EXPECT_EQ(set->getNumTrackables(), 0);
        EXPECT_EQ(set->allTrackableCount(), 0);
        EXPECT_EQ(trackerSide->imageTargets().size(), 0u);
        // Not loaded: a later load may be tried, and succeeds.
        EXPECT_TRUE(set->load(Written().c_str(), 2));
    }
    auto set = Made();
    EXPECT_FALSE(set->load(Written().c_str(), 3));  // no such storage type
    const std::string bare = folder.write("bare", "<VRIXConfig/>", nullptr);
    EXPECT_FALSE(set->load(bare.c_str(), 2));  // no "Tracking": kind unknown
    EXPECT_EQ(set->kind(), ImageTrackerDataSet::kKindUnknown);
    // Without the sides nothing loads.
    ImageTrackerDataSet alone(nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_FALSE(alone.load(Written().c_str(), 2));
}

TEST_F(ImageTrackerDataSetTest, ChangesAndActivationExcludeEachOther)
{
    auto set = Made();
    ASSERT_TRUE(set->load(Written().c_str(), 2));
    auto* c = TypeCast<ImageTargetImpl>(set->getTrackable(0));
    ASSERT_TRUE(set->activate());
    EXPECT_FALSE(c->setSize(Vec2F{{2, 1.5f}}));
    EXPECT_EQ(c->createVirtualButton(KitString("new"), Rectangle(0, 0.1f, 0.1f, 0)), nullptr);
    EXPECT_FALSE(set->beginChange());
    set->deactivate();
    ASSERT_TRUE(set->beginChange());
    EXPECT_FALSE(set->activate());  // a change under way
    set->endChange();

    // Size: both sides take it; the detector side refusing (it is active)
    // puts the tracker side's old size back.
    EXPECT_TRUE(c->setSize(Vec2F{{2, 1.5f}}));
    EXPECT_FLOAT_EQ(c->getSize().data[0], 2);
    ASSERT_TRUE(detector->findInterface<IDataSet>() != nullptr);
    ASSERT_TRUE(detector->activate());
    EXPECT_FALSE(c->setSize(Vec2F{{4, 3}}));
    EXPECT_FLOAT_EQ(c->getSize().data[0], 2);
    detector->deactivate();

    // Buttons go to the tracker side's list.
    VirtualButtonImpl* button = c->createVirtualButton(KitString("new"), Rectangle(0, 0.1f, 0.1f, 0));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->setSensitivity(2));
    EXPECT_FALSE(button->setSensitivity(3));
    EXPECT_EQ(button->record()->getSensitivity(), 2);
    EXPECT_TRUE(c->destroyVirtualButton(button));
    EXPECT_EQ(c->getNumVirtualButtons(), 0);
}

TEST_F(ImageTrackerDataSetTest, MultiTargetPartsMoveBetweenListedAndParts)
{
    auto set = Made();
    ASSERT_TRUE(set->load(Written().c_str(), 2));
    auto* c = TypeCast<ImageTargetImpl>(set->getTrackable(0));
    auto* box = TypeCast<MultiTargetImpl>(set->getTrackable(1));
    RigidBodyTargetImpl object(99, nullptr);
    TrackerMultiTarget* entry = trackerSide->multiTargets()[0];
    // An object target is refused without reaching the tracker side.
    EXPECT_EQ(box->addPart(&object), -1);
    EXPECT_EQ(entry->getPartCount(), 2);
    EXPECT_EQ(box->addPart(c), 2);
    EXPECT_FALSE(set->isListed(c));
    // Mend: c is a part now (not listed): adding it again is refused
    // before the tracker side takes a part.
    EXPECT_EQ(box->addPart(c), -1);
    EXPECT_EQ(entry->getPartCount(), 3);
    Matrix34F offset{{1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0}};
    EXPECT_TRUE(box->setPartOffset(2, offset));
    Matrix34F back{};
    ASSERT_TRUE(box->getPartOffset(2, back));
    EXPECT_FLOAT_EQ(back.data[3], 0.5f);
    EXPECT_FALSE(box->removePart(box->getNumParts()));
    EXPECT_TRUE(box->removePart(2));
    EXPECT_TRUE(set->isListed(c));
    EXPECT_EQ(entry->getPartCount(), 2);
}

TEST_F(ImageTrackerDataSetTest, ExtendedTrackingGoesThroughTheTracker)
{
    ImageTrackerImpl tracker;
    auto set = Made(&tracker);
    ASSERT_TRUE(set->load(Written().c_str(), 2));
    auto* c = set->getTrackable(0);
    auto* box = TypeCast<MultiTargetImpl>(set->getTrackable(1));
    EXPECT_FALSE(c->stopExtendedTracking());  // not started: the flag is set
    EXPECT_TRUE(c->isExtendedTrackingStarted());
    EXPECT_TRUE(c->startExtendedTracking());
    EXPECT_TRUE(c->stopExtendedTracking());
    EXPECT_FALSE(c->isExtendedTrackingStarted());
    // The second part refused: the multi target's flag stays clear, the
    // first part keeps its extended tracking.
    tracker.refusedExtendedTracking.pushBack(box->getPart(1)->getId());
    EXPECT_FALSE(box->startExtendedTracking());
    EXPECT_FALSE(box->isExtendedTrackingStarted());
    EXPECT_TRUE(tracker.isExtendedTracked(box->getPart(0)->getId()));
    // The hooks start and stop again what was started.
    EXPECT_TRUE(c->startExtendedTracking());
    set->onDeactivated();
    EXPECT_FALSE(tracker.isExtendedTracked(c->getId()));
    EXPECT_TRUE(c->isExtendedTrackingStarted());
    set->onActivated();
    EXPECT_TRUE(tracker.isExtendedTracked(c->getId()));
    EXPECT_TRUE(set->isActive());
    // Without a tracker both answer false.
    auto lone = Made();
    ASSERT_TRUE(lone->load(Written().c_str(), 2));
    EXPECT_FALSE(lone->getTrackable(0)->startExtendedTracking());
}

TEST_F(ImageTrackerDataSetTest, RunTimeTargetsFromASourceAndTheirDestruction)
{
    auto set = Made();
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(320, 240, 9);
    const ImageBuffer image(const_cast<uint8_t*>(pixels.data()), KitSize{320, 240}, 320);
    TrackableSourceImpl source(image, "mine", 200);
    EXPECT_FLOAT_EQ(source.height(), 150);
    auto* made = TypeCast<ImageTargetImpl>(set->createTrackable(&source));
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isUserDefined());
    EXPECT_FLOAT_EQ(made->getSize().data[1], 150);
    EXPECT_TRUE(set->isChanged());
    EXPECT_EQ(set->kind(), ImageTrackerDataSet::kKindImage);
    EXPECT_FALSE(set->hasReachedTrackableLimit());
    EXPECT_EQ(set->createTrackable(static_cast<const TrackableSourceImpl*>(nullptr)), nullptr);

    // Two sources share one image: the first makes its target from the
    // second's.
    TrackableSourceImpl first(image, "first", 100);
    const std::vector<uint8_t> tall = orvex::test::DrawTexture(240, 320, 4);
    TrackableSourceImpl second(ImageBuffer(const_cast<uint8_t*>(tall.data()), KitSize{240, 320}, 240), "second", 100);
    auto* shared = TypeCast<ImageTargetImpl>(set->createTrackable(&first));
    ASSERT_NE(shared, nullptr);
    EXPECT_FLOAT_EQ(shared->getSize().data[1], 100.0f * 320 / 240);

    EXPECT_TRUE(set->rebuildDetectorIndex());
    EXPECT_FALSE(set->isChanged());
    // The run-time target goes from every side.
    EXPECT_TRUE(set->destroy(made));
    EXPECT_EQ(set->getNumTrackables(), 1);
    EXPECT_EQ(detector->findInterface<IImageTargetDataSet>()->getImageTargetCount(), 1);
    EXPECT_TRUE(set->isChanged());
    SetDetectorIndexRebuild(nullptr);
    EXPECT_FALSE(set->rebuildDetectorIndex());

    // While active nothing is made or destroyed.
    ASSERT_TRUE(set->activate());
    EXPECT_EQ(set->createTrackable(&source), nullptr);
    EXPECT_EQ(set->createMultiTarget("m"), nullptr);
    EXPECT_FALSE(set->destroy(shared));
    set->deactivate();
    MultiTargetImpl* multi = set->createMultiTarget("m");
    ASSERT_NE(multi, nullptr);
    EXPECT_TRUE(set->destroy(multi));
}

namespace
{
class ScriptedCloudResult : public CloudSearchResult
{
public:
    KitString targetName() const override { return KitString("cloudy"); }
    KitString uniqueTargetId() const override { return KitString("uid-7"); }
    KitString metaData() const override { return KitString("{\"x\":1}"); }
    float targetWidth() const override { return 100; }
    const ImageBuffer* image() const override { return withImage ? &picture : nullptr; }
    int32_t number() const override { return 42; }

    std::vector<uint8_t> pixels = orvex::test::DrawTexture(320, 240, 11);
    ImageBuffer picture{pixels.data(), KitSize{320, 240}, 320};
    bool withImage = true;
};
}

TEST_F(ImageTrackerDataSetTest, ACloudResultBecomesATargetThatReportsItsActivation)
{
    auto set = Made();
    CloudRecoRecorder finder;
    ASSERT_TRUE(finder.init("access", "secret"));
    SmartPtr<ScriptedCloudResult> result(new ScriptedCloudResult());
    CloudTrackableSource source(result.get(), &finder);
    ScriptedCloudResult* kept = result.get();
    result = nullptr;  // the source keeps it
    auto* made = TypeCast<ImageTargetImpl>(source.createTrackable(*set));
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->isUserDefined());
    EXPECT_TRUE(made->uniqueTargetId().equals("uid-7"));
    EXPECT_TRUE(made->metaData().equals("{\"x\":1}"));
    EXPECT_FLOAT_EQ(made->getSize().data[0], 100);
    EXPECT_FLOAT_EQ(made->getSize().data[1], 75);
    ASSERT_NE(made->cloudRecord(), nullptr);
    EXPECT_EQ(made->cloudRecord()->number(), 42);

    set->onActivated();
    set->onDeactivated();
    const auto& calls = finder.cloudTargetCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].uniqueTargetId.equals("uid-7"));
    EXPECT_EQ(calls[0].number, 42);
    EXPECT_TRUE(calls[0].active);
    EXPECT_FALSE(calls[1].active);
    // A target made from a camera image has no cloud record: nothing more.
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(320, 240, 9);
    TrackableSourceImpl camera(ImageBuffer(const_cast<uint8_t*>(pixels.data()), KitSize{320, 240}, 320), "mine", 1);
    ASSERT_NE(set->createTrackable(&camera), nullptr);
    set->onActivated();
    EXPECT_EQ(finder.cloudTargetCalls().size(), 3u);

    // A result without an image makes nothing.
    kept->withImage = false;
    EXPECT_EQ(source.createTrackable(*set), nullptr);
    EXPECT_EQ(set->getNumTrackables(), 2);
}

TEST_F(ImageTrackerDataSetTest, AnObjectTargetDataSetRefusesRunTimeTargets)
{
    orvex::test::DatasetWriter objectWriter(extractor);
    DatasetTarget chair;
    chair.element = "ObjectTarget";
    chair.name = "chair";
    chair.size = "1 2 3";
    objectWriter.add(chair);
    auto set = Made();
    ASSERT_TRUE(set->load(objectWriter.write(folder.path(""), "objects").c_str(), 2));
    EXPECT_EQ(set->kind(), ImageTrackerDataSet::kKindObject);
    ASSERT_EQ(set->getNumTrackables(), 1);
    auto* target = TypeCast<RigidBodyTargetImpl>(set->getTrackable(0));
    ASSERT_NE(target, nullptr);
    EXPECT_FALSE(target->isUserDefined());
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(320, 240, 9);
    TrackableSourceImpl source(ImageBuffer(const_cast<uint8_t*>(pixels.data()), KitSize{320, 240}, 320), "x", 1);
    EXPECT_EQ(set->createTrackable(&source), nullptr);
    // Still changeable afterwards.
    EXPECT_TRUE(set->beginChange());
    set->endChange();
}

TEST(DataSetTable, KeepsDataSetsBySlotAndTheActiveOnesSorted)
{
    DataSetTable table;
    ImageTrackerDataSet a, b;
    TrackableSourceImpl source("t", 1, 1);
    TrackableImpl* t = a.createTrackable(&source);
    table.registerDataSet(2, &a);
    table.registerDataSet(0, &b);
    table.registerDataSet(2, &b);  // occupied: kept
    EXPECT_EQ(table.get(2), &a);
    EXPECT_EQ(table.get(1), nullptr);
    EXPECT_FALSE(table.setActive(1, true));
    EXPECT_FALSE(table.setActive(7, true));
    EXPECT_TRUE(table.setActive(2, true));
    EXPECT_TRUE(table.setActive(2, true));
    EXPECT_TRUE(table.setActive(0, true));
    KitVector<ImageTrackerDataSet*> active = table.activeDataSets();
    ASSERT_EQ(active.size(), 2u);
    EXPECT_LT(active[0], active[1]);
    int32_t slot = -1;
    (void)t;
    EXPECT_TRUE(table.setActive(2, false));
    EXPECT_EQ(table.activeDataSets().size(), 1u);
    EXPECT_EQ(table.findTrackable(12345, false, true, &slot), nullptr);
    table.unregisterDataSet(0);
    EXPECT_EQ(table.get(0), nullptr);
    EXPECT_TRUE(table.activeDataSets().empty());
}

// The image tracker over its three tracker nodes: its data sets are made over
// the nodes' data sets (one slot each, the lowest free one), the public data
// set loads through them, and activation and deactivation reach the nodes;
// without the nodes it keeps the least form.
class ImageTrackerOverNodesTest : public ImageTrackerDataSetTest
{
protected:
    void SetUp() override
    {
        ImageTrackerDataSetTest::SetUp();
        graph = SmartPtr<NodeGraph>(orvex::test::MakeTestGraph());
        ASSERT_TRUE(graph->registerFactory(MakeNaturalFeatureNodeFactory(0)));
        ASSERT_TRUE(graph->registerFactory(new TypedNodeFactory<DuridazAZO5>("DuridazAZO5")));
        ASSERT_TRUE(graph->registerFactory(MakeSLAMTrackingNodeFactory(2)));
        detectorNode = SmartPtr<INode>(graph->createNode("DetectorNFT5", nullptr));
        trackerNode = SmartPtr<INode>(graph->createNode("DuridazAZO5", nullptr));
        controllerNode = SmartPtr<INode>(graph->createNode("SLAMController", nullptr));
        ASSERT_TRUE(detectorNode && trackerNode && controllerNode);
        ASSERT_TRUE(detectorNode->configure(nullptr));
    }
    void TearDown() override
    {
        detectorNode = nullptr;
        trackerNode = nullptr;
        controllerNode = nullptr;
        graph->tearDown();
        graph = nullptr;
        ImageTrackerDataSetTest::TearDown();
    }
    static ITracker* Face(INode* node) { return node->node()->findInterface<ITracker>(); }

    KitIdPool slots;  // outlives the trackers made here
    SmartPtr<NodeGraph> graph;
    SmartPtr<INode> detectorNode;
    SmartPtr<INode> trackerNode;
    SmartPtr<INode> controllerNode;
};

TEST_F(ImageTrackerOverNodesTest, DataSetsAreMadeLoadedAndActivatedInTheNodes)
{
    auto tracker = std::make_unique<ImageTrackerImpl>();
    // Without the nodes: the least form.
    ImageTrackerDataSet* least = tracker->createDataSet();
    ASSERT_NE(least, nullptr);
    EXPECT_FALSE(least->graphSided());
    EXPECT_FALSE(tracker->attachTrackerNodes(detectorNode.get(), nullptr, controllerNode.get()));
    ASSERT_TRUE(tracker->attachTrackerNodes(detectorNode.get(), trackerNode.get(), controllerNode.get()));
    // Slot numbers come from the registry's allocator: none without it.
    EXPECT_EQ(tracker->createDataSet(), nullptr);
    slots.setReuse(true);
    tracker->setIdAllocator(&slots);

    ImageTrackerDataSet* first = tracker->createDataSet();
    ImageTrackerDataSet* second = tracker->createDataSet();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->graphSided());
    EXPECT_EQ(first->slot(), 0);
    EXPECT_EQ(second->slot(), 1);
    EXPECT_EQ(first->tracker(), tracker.get());
    // Nodes attached before cannot be replaced while their data sets live.
    EXPECT_FALSE(tracker->attachTrackerNodes(detectorNode.get(), trackerNode.get(), controllerNode.get()));

    // The public data set loads through the graph-side sides.
    DataSetImpl publicSet(first, 3);
    ASSERT_TRUE(publicSet.load(Written().c_str(), 2));
    EXPECT_EQ(first->kind(), ImageTrackerDataSet::kKindImage);
    EXPECT_EQ(publicSet.getNumTrackables(), 2);
    EXPECT_EQ(first->allTrackableCount(), 4);
    EXPECT_TRUE(publicSet.hasReachedTrackableLimit());

    ASSERT_TRUE(tracker->activateDataSet(first));
    EXPECT_TRUE(first->isActive());
    EXPECT_TRUE(publicSet.isActive());
    EXPECT_EQ(tracker->getActiveDataSetCount(), 1);
    EXPECT_EQ(Face(detectorNode.get())->getActiveDataSetCount(), 1);
    EXPECT_EQ(Face(trackerNode.get())->getActiveDataSetCount(), 1);
    EXPECT_EQ(Face(detectorNode.get())->getActiveDataSet(first->slot()).get(), first->detectorSet());
    EXPECT_EQ(Face(controllerNode.get())->getActiveDataSetCount(), 0);
    // Active: not destroyed, not changed.
    EXPECT_FALSE(tracker->destroyDataSet(first));
    EXPECT_FALSE(first->beginChange());
    // A data set that is not active is not deactivated.
    EXPECT_FALSE(tracker->deactivateDataSet(second));

    ASSERT_TRUE(tracker->deactivateDataSet(first));
    EXPECT_FALSE(first->isActive());
    EXPECT_EQ(tracker->getActiveDataSetCount(), 0);
    EXPECT_EQ(Face(detectorNode.get())->getActiveDataSetCount(), 0);
    EXPECT_EQ(Face(trackerNode.get())->getActiveDataSetCount(), 0);
    EXPECT_FALSE(tracker->deactivateDataSet(first));

    // A destroyed data set's slot is the next one made.
    ASSERT_TRUE(tracker->destroyDataSet(second));
    ImageTrackerDataSet* third = tracker->createDataSet();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->slot(), 1);
    EXPECT_TRUE(tracker->destroyDataSet(least));
}

// With the node classes installed, the tracker offers them to the graph and,
// attached behind a camera, makes its nodes there: its data sets are the
// graph-side ones. Without them it attaches in the least form.
// The instance names along output 0 from the node to the end of the chain.
std::vector<std::string> ChainBehind(INode* node)
{
    std::vector<std::string> names;
    for (int32_t steps = 0; steps < 64; ++steps)
    {
        OutputPort* port = node->getOutput(0);
        InputPort* next = port != nullptr ? port->getTarget() : nullptr;
        if (next == nullptr)
            break;
        node = next->getNodeInterface();
        names.push_back(node->getInstanceName().c_str());
    }
    return names;
}

// Behind a camera the tracker acquires its nodes through the leases as one
// chain before the Reporter, wires them, and once initialised and started
// the camera's frames reach the detector and the tracker; detaching takes
// every node out of the chain again.
TEST_F(ImageTrackerOverNodesTest, AttachedBehindTheCameraTheTrackerChainsItsNodes)
{
    SetTrackerNodeTypes(nullptr);
    InstallGeometryGraphNodes();
    SmartPtr<NodeGraph> fresh(NodeGraph::create());
    orvex::test::KitCameraFeeder feeder(*fresh, "CameraFeed", KitSize{640, 480}, nullptr);
    INode* camera = feeder.feedNode();
    SmartPtr<INode> reporter(fresh->createNode("Reporter", nullptr));
    ASSERT_TRUE(ConnectNodes(camera, reporter.get()));
    NodeHandleManager leases(fresh.get());
    auto tracker = std::make_unique<ImageTrackerImpl>();
    tracker->setIdAllocator(&slots);
    // Without the classes installed: the least form, nothing chained.
    EXPECT_EQ(tracker->nodeTypeCount(), 0);
    EXPECT_TRUE(tracker->attach(fresh.get(), camera, &leases));
    EXPECT_FALSE(tracker->isAttached());
    EXPECT_EQ(ChainBehind(camera), std::vector<std::string>{"Reporter"});

    InstallImageTargetHooks();
    ASSERT_EQ(tracker->nodeTypeCount(), kTrackerNodeTypeCount);
    EXPECT_EQ(tracker->nodeType(kTrackerNodeTypeCount), nullptr);
    {
        // Installed but not registered with the graph: slots stay empty, the
        // attach fails, and what it chained leaves with the detach.
        ImageTrackerImpl refused;
        EXPECT_FALSE(refused.attach(fresh.get(), camera, &leases));
        refused.detach();
        EXPECT_EQ(ChainBehind(camera), std::vector<std::string>{"Reporter"});
    }
    for (int32_t i = 0; i < tracker->nodeTypeCount(); ++i)
        EXPECT_TRUE(fresh->registerFactory(tracker->nodeType(i)));
    ASSERT_TRUE(tracker->attach(fresh.get(), camera, &leases));
    ASSERT_TRUE(tracker->isAttached() && tracker->hasTrackerNodes());
    // The extended-tracking chain first (its mapper between its two
    // trackers), then the default SLAM chain, its coupler beside the
    // recognition node.
    EXPECT_EQ(ChainBehind(camera),
              (std::vector<std::string>{"MotionModelConstantVelocity", "PlaneFinder", "DuridazAZO5", "DetectorNFT5",
                                        "SLAMTracker", "SLAMMapper", "SLAMTracker", "Relocator", "SLAMController",
                                        "SLAMTracker", "SLAMMapper", "Relocator", "SLAMController", "VisualSearch",
                                        "SLAMCoupler", "Reporter"}));
    EXPECT_TRUE(tracker->slotNode(ImageTrackerImpl::kSlotExtendedTracker)->getGroupName().equals("3DRO"));
    EXPECT_TRUE(tracker->slotNode(ImageTrackerImpl::kSlotExtendedSecondTracker)->getGroupName().equals("3DRO"));
    EXPECT_NE(tracker->slotNode(ImageTrackerImpl::kSlotExtendedSecondTracker),
              tracker->slotNode(ImageTrackerImpl::kSlotExtendedTracker));
    EXPECT_NE(tracker->slotNode(ImageTrackerImpl::kSlotSlamTracker),
              tracker->slotNode(ImageTrackerImpl::kSlotExtendedTracker));
    EXPECT_NE(tracker->slotNode(ImageTrackerImpl::kSlotPlaneFinder), nullptr);
    EXPECT_NE(tracker->nodeSlot(ImageTrackerImpl::kSlotDetector).client,
              tracker->nodeSlot(ImageTrackerImpl::kSlotTracker).client);
    // Every node works for the camera; the detector is paired with the tracker.
    // (Held here: once detached, nobody else holds them.)
    SmartPtr<INode> detectorHeld(tracker->slotNode(ImageTrackerImpl::kSlotDetector));
    SmartPtr<INode> trackerHeld(tracker->slotNode(ImageTrackerImpl::kSlotTracker));
    auto* detector = static_cast<DetectorNFT5*>(tracker->slotNode(ImageTrackerImpl::kSlotDetector)->node());
    auto* trackerNode = static_cast<DuridazAZO5*>(tracker->slotNode(ImageTrackerImpl::kSlotTracker)->node());
    auto* relocator = static_cast<Relocator*>(tracker->slotNode(ImageTrackerImpl::kSlotExtendedRelocator)->node());
    EXPECT_TRUE(detector->cameraName().equals("CameraFeed"));
    EXPECT_TRUE(relocator->cameraName().equals("CameraFeed"));
    EXPECT_EQ(detector->tracker().get(), tracker->slotNode(ImageTrackerImpl::kSlotTracker));
    auto* extended = static_cast<SLAMController*>(tracker->slotNode(ImageTrackerImpl::kSlotExtendedController)->node());
    EXPECT_EQ(extended->mapManager().trackerCount(), 2);
    EXPECT_DOUBLE_EQ(extended->mapManager().mapParameter(), static_cast<double>(0.33f));
    // The public finder drives the cloud-recognition node's client, which
    // the finder starts: it stays paused.
    INode* search = tracker->slotNode(ImageTrackerImpl::kSlotVisualSearch);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(tracker->targetFinder(), search->node()->findInterface<IVisualSearch>()->client());
    EXPECT_TRUE(static_cast<VisualSearch*>(search->node())->cameraName().equals("CameraFeed"));
    // The tracker's own finder holds the node's lease for the tracker's
    // client.
    TargetFinder* finder = tracker->getTargetFinder();
    ASSERT_TRUE(finder->isAttached());
    EXPECT_EQ(finder->searchLease()->node(), search);
    EXPECT_EQ(finder->client(), tracker->nodeSlot(ImageTrackerImpl::kSlotVisualSearch).client);
    EXPECT_EQ(finder->cameraNode(), camera);

    ASSERT_TRUE(tracker->initialise());
    EXPECT_TRUE(detector->isWorkerRunning());
    EXPECT_EQ(trackerNode->countLimit, 2);
    auto* controller = static_cast<SLAMController*>(tracker->slotNode(ImageTrackerImpl::kSlotSlamController)->node());
    EXPECT_TRUE(controller->mapManager().hasMap(ImageTrackerImpl::ExtendedTrackingMapName()));
    ASSERT_TRUE(tracker->start());
    EXPECT_TRUE(tracker->isStarted());
    // No target under extended tracking: the default SLAM chain stays paused.
    EXPECT_EQ(tracker->slotNode(ImageTrackerImpl::kSlotSlamTracker)->getPaused(), kNodePaused);
    EXPECT_EQ(tracker->slotNode(ImageTrackerImpl::kSlotTracker)->getPaused(), kNodeRunning);

    ImageTrackerDataSet* set = tracker->createDataSet();
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(set->load(Written().c_str(), 2));
    ASSERT_TRUE(tracker->activateDataSet(set));
    const float size[2] = {640, 480}, principal[2] = {320, 240}, focal[2] = {500, 500}, distortion[4] = {};
    publishCameraCalibration(fresh.get(), size, principal, focal, distortion, "CameraFeed");
    const int64_t interval = feeder.node().frameInterval;
    for (int64_t frame = 1; frame <= 3; ++frame)
    {
        feeder.step();
        EXPECT_EQ(detector->newestImageTime().toNanoseconds(), frame * interval) << frame;
        EXPECT_EQ(trackerNode->lastFrameTime(), frame * interval) << frame;
    }

    ASSERT_TRUE(tracker->deactivateDataSet(set));
    ASSERT_TRUE(tracker->destroyDataSet(set));
    tracker->stop();
    EXPECT_EQ(tracker->slotNode(ImageTrackerImpl::kSlotTracker)->getPaused(), kNodePaused);
    // The loaded targets drew their ids; deinitialising starts them again.
    EXPECT_GT(tracker->nextTrackableId(), 0u);
    tracker->deinitialise();
    EXPECT_FALSE(detector->isWorkerRunning());
    EXPECT_EQ(tracker->nextTrackableId(), 0u);
    tracker->detach();
    EXPECT_FALSE(tracker->isAttached());
    EXPECT_EQ(tracker->targetFinder(), nullptr);
    EXPECT_EQ(ChainBehind(camera), std::vector<std::string>{"Reporter"});
    // Out of the chain, the nodes see no more frames.
    feeder.step();
    EXPECT_EQ(detector->newestImageTime().toNanoseconds(), 3 * interval);
    EXPECT_EQ(trackerNode->lastFrameTime(), 3 * interval);
    tracker.reset();
    fresh->tearDown();
}

// ---- the kind and its bridge ------------------------------------------------------------

TEST(ImageTrackerKind, TheFactoryMakesABridgeOverANewImplementation)
{
    std::unique_ptr<Internal::TrackerFactory> factory(MakeImageTrackerFactory());
    EXPECT_STREQ(factory->name(), "ImageTracker");
    Internal::Tracker* made = nullptr;
    Internal::TrackerImpl* impl = nullptr;
    ASSERT_TRUE(factory->create(made, impl));
    std::unique_ptr<Internal::Tracker> bridge(made);
    std::unique_ptr<Internal::TrackerImpl> owned(impl);
    auto* typed = TypeCast<ImageTrackerBridge>(made);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->tracker(), impl);
    EXPECT_TRUE(made->matchesType(ImageTracker::typeId()));
    EXPECT_TRUE(made->matchesType(Internal::Tracker::typeId()));
    EXPECT_TRUE(impl->matchesType(ImageTrackerImpl::typeId()));
    EXPECT_TRUE(impl->matchesType(Internal::TrackerImpl::typeId()));
    EXPECT_FALSE(impl->matchesType(ImageTracker::typeId()));
    ImageTracker plain(nullptr);
    EXPECT_FALSE(plain.matchesType(ImageTrackerBridge::typeId()));
}

// Every operation of the bridge reaches the implementation; without one
// each answers null, false or 0.
TEST(ImageTrackerKind, TheBridgeForwardsItsOperations)
{
    ImageTrackerBridge empty(nullptr);
    ImageTrackerDataSet loose;
    EXPECT_EQ(empty.createDataSet(), nullptr);
    EXPECT_FALSE(empty.destroyDataSet(&loose));
    EXPECT_FALSE(empty.activateDataSet(&loose));
    EXPECT_FALSE(empty.deactivateDataSet(&loose));
    EXPECT_EQ(empty.getActiveDataSet(0), nullptr);
    EXPECT_EQ(empty.getActiveDataSetCount(), 0);
    EXPECT_FALSE(empty.setSlamMapFlag(true));
    EXPECT_FALSE(empty.setMaxSimultaneousImageTargets(2));
    EXPECT_FALSE(empty.setMaxSimultaneousObjectTargets(2));
    EXPECT_FALSE(empty.setDetectorTimeSliced(true));
    EXPECT_FALSE(empty.setDetectorBudget(20));
    EXPECT_EQ(empty.getImageTargetBuilder(), nullptr);
    EXPECT_EQ(empty.getTargetFinder(), nullptr);
    EXPECT_FALSE(empty.persistExtendedTracking(true));
    EXPECT_FALSE(empty.resetExtendedTracking());

    ImageTrackerImpl impl;
    ImageTrackerBridge bridge(&impl);
    ImageTrackerDataSet* set = bridge.createDataSet();
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(bridge.activateDataSet(set));
    EXPECT_EQ(bridge.getActiveDataSetCount(), impl.getActiveDataSetCount());
    ASSERT_TRUE(bridge.deactivateDataSet(set));
    EXPECT_TRUE(bridge.destroyDataSet(set));
    EXPECT_EQ(impl.dataSetCount(), 0);
    EXPECT_TRUE(bridge.setMaxSimultaneousImageTargets(3));
    EXPECT_EQ(impl.maxImageTargets(), 3);
    EXPECT_TRUE(bridge.setMaxSimultaneousObjectTargets(2));
    EXPECT_EQ(impl.maxObjectTargets(), 2);
    EXPECT_TRUE(bridge.setSlamMapFlag(true));
    EXPECT_TRUE(bridge.persistExtendedTracking(true));
    EXPECT_TRUE(bridge.resetExtendedTracking());
    // The detector's settings need its node.
    EXPECT_FALSE(bridge.setDetectorTimeSliced(true));
    EXPECT_FALSE(bridge.setDetectorBudget(20));
    // One builder, made on the first request; the finder is made with the
    // tracker.
    ImageTargetBuilder* builder = bridge.getImageTargetBuilder();
    ASSERT_NE(builder, nullptr);
    EXPECT_EQ(bridge.getImageTargetBuilder(), builder);
    EXPECT_EQ(builder->tracker(), &impl);
    EXPECT_EQ(bridge.getTargetFinder(), impl.getTargetFinder());
    EXPECT_EQ(impl.getTargetFinder()->getInitState(), TargetFinder::kNotStarted);
}

// The builder reads each collected frame while it scans, and only then:
// the tracker hands it the frame's store with or without targets.
TEST(ImageTrackerKind, TheBuilderSeesTheFramesCollectedWhileItScans)
{
    ImageTrackerImpl impl;
    KitVector<SmartPtr<Internal::Result>> results;
    ImageTargetBuilder* builder = impl.getImageTargetBuilder();
    const auto collect = [&](int64_t quality, int64_t time) {
        orvex::test::UserTargetFrame frame;
        frame.addCameraImage(KitSize{320, 240}, time);
        frame.addQuality(quality);
        impl.collectFrameResults(frame.store, results, KitTimestamp::fromNanoseconds(time));
    };
    collect(2, 1);
    EXPECT_EQ(builder->getFrameQuality(), -1);
    EXPECT_TRUE(builder->startScan());  // no plane finder here: nothing to refuse
    collect(1, 2);
    EXPECT_EQ(builder->getFrameQuality(), 1);
    ASSERT_TRUE(builder->build(KitString("mine"), 1.0f));
    collect(2, 3);
    EXPECT_EQ(builder->getFrameQuality(), 2);
    ASSERT_NE(builder->getTrackableSource(KitString("id")), nullptr);
    builder->stopScan();
    collect(1, 4);
    EXPECT_EQ(builder->getFrameQuality(), -1);
}

// Trackables and virtual buttons of the tracker's data sets draw from the
// tracker's one counter: from 0, each id once across both kinds.
TEST_F(ImageTrackerOverNodesTest, TrackablesAndButtonsDrawTheirIdsFromTheTracker)
{
    auto tracker = std::make_unique<ImageTrackerImpl>();
    tracker->setIdAllocator(&slots);
    ASSERT_TRUE(tracker->attachTrackerNodes(detectorNode.get(), trackerNode.get(), controllerNode.get()));
    ImageTrackerDataSet* set = tracker->createDataSet();
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(set->load(Written().c_str(), 2));
    std::vector<int32_t> ids;
    for (int32_t id = 0; id < 64; ++id)
        if (TrackableImpl* found = set->findTrackableById(id))
        {
            ids.push_back(id);
            if (auto* image = TypeCast<ImageTargetImpl>(found))
                for (int32_t b = 0; b < image->getNumVirtualButtons(); ++b)
                    ids.push_back(image->getVirtualButton(b)->getId());
        }
    // Three image targets (two of them parts), the multi target, two buttons.
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids.size(), 6u);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], static_cast<int32_t>(i));
    EXPECT_EQ(tracker->nextVirtualButtonId(), 6u);
    EXPECT_EQ(tracker->nextTrackableId(), 7u);
    EXPECT_TRUE(tracker->destroyDataSet(set));
}

// Another kind of tracker asking the shared graph for a node shares the
// image tracker's when type, instance name and path all match, and gets
// its own otherwise.
TEST_F(ImageTrackerOverNodesTest, AnotherTrackerKindSharesNodesByTypeInstanceAndPath)
{
    class PathTracker : public Internal::TrackerImpl
    {
    public:
        PathTracker(const char* type, const char* instance, std::vector<std::string> path)
            : m_Type(type), m_Instance(instance), m_Path(std::move(path))
        {
        }
        bool start() override { return true; }
        void stop() override {}
        bool attach(NodeGraph*, INode* camera, NodeHandleManager* leases) override
        {
            NodeSpec wanted;
            wanted.setRoot(camera);
            KitVector<const char*> path;
            for (const std::string& name : m_Path)
                path.pushBack(name.c_str());
            wanted.setPredecessors(path);
            wanted.setNodeType(m_Type);
            wanted.setGroup(m_Instance);
            lease = leases->getOrCreate(wanted, 0);
            return lease.handle.get() != nullptr;
        }
        void detach() override { lease.handle = nullptr; }
        NodeHandleResult lease;

    private:
        const char* m_Type;
        const char* m_Instance;
        std::vector<std::string> m_Path;
    };

    SetTrackerNodeTypes(nullptr);
    InstallImageTargetHooks();
    SmartPtr<NodeGraph> fresh(NodeGraph::create());
    orvex::test::KitCameraFeeder feeder(*fresh, "CameraFeed", KitSize{640, 480}, nullptr);
    INode* camera = feeder.feedNode();
    SmartPtr<INode> reporter(fresh->createNode("Reporter", nullptr));
    ASSERT_TRUE(ConnectNodes(camera, reporter.get()));
    NodeHandleManager leases(fresh.get());
    auto image = std::make_unique<ImageTrackerImpl>();
    for (int32_t i = 0; i < image->nodeTypeCount(); ++i)
        ASSERT_TRUE(fresh->registerFactory(image->nodeType(i)));
    ASSERT_TRUE(image->attach(fresh.get(), camera, &leases));
    INode* extended = image->slotNode(ImageTrackerImpl::kSlotExtendedTracker);
    // The path the image tracker placed its "3DRO" tracker behind.
    std::vector<std::string> path;
    for (const std::string& name : ChainBehind(camera))
    {
        if (name == "SLAMTracker")
            break;
        path.push_back(name);
    }
    ASSERT_FALSE(path.empty());

    PathTracker same("SLAMTracker", "3DRO", path);
    ASSERT_TRUE(same.attach(fresh.get(), camera, &leases));
    EXPECT_EQ(same.lease.handle->node(), extended);
    EXPECT_NE(same.lease.client, image->nodeSlot(ImageTrackerImpl::kSlotExtendedTracker).client);

    PathTracker otherInstance("SLAMTracker", "other", path);
    ASSERT_TRUE(otherInstance.attach(fresh.get(), camera, &leases));
    EXPECT_NE(otherInstance.lease.handle->node(), extended);
    EXPECT_NE(otherInstance.lease.handle->node(), image->slotNode(ImageTrackerImpl::kSlotSlamTracker));
    EXPECT_TRUE(otherInstance.lease.handle->node()->getGroupName().equals("other"));

    // The same type and instance behind another path: a node of its own.
    PathTracker otherPath("SLAMTracker", "3DRO", {"VisualSearch"});
    ASSERT_TRUE(otherPath.attach(fresh.get(), camera, &leases));
    EXPECT_NE(otherPath.lease.handle->node(), extended);

    same.detach();
    otherInstance.detach();
    otherPath.detach();
    // The image tracker's node stays where it was.
    EXPECT_EQ(image->slotNode(ImageTrackerImpl::kSlotExtendedTracker), extended);
    image->detach();
    image.reset();
    fresh->tearDown();
}

// ---- activation over the held nodes ------------------------------------------------------

// A node class of the tracker's that counts its processing locks.
template<class Node>
class Counting : public Node
{
public:
    void lockProcessing() override
    {
        ++locks;
        held.fetch_add(1);
        Node::lockProcessing();
    }
    void unlockAndTrigger() override
    {
        held.fetch_sub(1);
        Node::unlockAndTrigger();
    }
    int32_t locks = 0;
    std::atomic<int32_t> held{0};
};

class ImageTrackerActivationTest : public ImageTrackerDataSetTest
{
protected:
    void SetUp() override
    {
        ImageTrackerDataSetTest::SetUp();
        graph = SmartPtr<NodeGraph>(orvex::test::MakeTestGraph());
        ASSERT_TRUE(graph->registerFactory(new TypedNodeFactory<Counting<DetectorNFT5>>("DetectorNFT5")));
        ASSERT_TRUE(graph->registerFactory(new TypedNodeFactory<Counting<DuridazAZO5>>("DuridazAZO5")));
        ASSERT_TRUE(graph->registerFactory(new TypedNodeFactory<Counting<SLAMController>>("SLAMController")));
        nodes[0] = SmartPtr<INode>(graph->createNode("DetectorNFT5", nullptr));
        nodes[1] = SmartPtr<INode>(graph->createNode("DuridazAZO5", nullptr));
        nodes[2] = SmartPtr<INode>(graph->createNode("SLAMController", nullptr));
        ASSERT_TRUE(nodes[0] && nodes[1] && nodes[2]);
        // The detector with its engine, so its abort flag can be seen.
        ASSERT_TRUE(nodes[0]->configure(nullptr));
        slots.setReuse(true);
        tracker = std::make_unique<ImageTrackerImpl>();
        tracker->setIdAllocator(&slots);
        ASSERT_TRUE(tracker->attachTrackerNodes(nodes[0].get(), nodes[1].get(), nodes[2].get()));
    }
    void TearDown() override
    {
        tracker.reset();
        for (SmartPtr<INode>& node : nodes)
            node = nullptr;
        graph->tearDown();
        graph = nullptr;
        ImageTrackerDataSetTest::TearDown();
    }
    std::string WrittenObjects()
    {
        orvex::test::DatasetWriter objectWriter(extractor);
        DatasetTarget chair;
        chair.element = "ObjectTarget";
        chair.name = "chair";
        chair.size = "1 2 3";
        objectWriter.add(chair);
        return objectWriter.write(folder.path(""), "objects");
    }
    ITracker* Face(int32_t node) { return nodes[node]->node()->findInterface<ITracker>(); }
    int32_t Active(int32_t node) { return Face(node)->getActiveDataSetCount(); }
    int32_t Locks()
    {
        return static_cast<Counting<DetectorNFT5>*>(nodes[0]->node())->locks +
               static_cast<Counting<DuridazAZO5>*>(nodes[1]->node())->locks +
               static_cast<Counting<SLAMController>*>(nodes[2]->node())->locks;
    }
    int32_t Held()
    {
        return static_cast<Counting<DetectorNFT5>*>(nodes[0]->node())->held.load() +
               static_cast<Counting<DuridazAZO5>*>(nodes[1]->node())->held.load() +
               static_cast<Counting<SLAMController>*>(nodes[2]->node())->held.load();
    }
    DetectionEngine* Engine() { return static_cast<DetectorNFT5*>(nodes[0]->node())->state().engine(); }

    KitIdPool slots;
    SmartPtr<NodeGraph> graph;
    SmartPtr<INode> nodes[3];  // detector, natural-feature tracker, object controller
    std::unique_ptr<ImageTrackerImpl> tracker;
};

// Image sets go to the detector and the tracker, object sets to the
// controller alone; a set loaded from nothing takes the image path. Each
// suspension holds the three nodes and lets them go again, and leaves the
// detector's next detection whole.
TEST_F(ImageTrackerActivationTest, EachPathReachesItsNodesAndReleasesThem)
{
    ImageTrackerDataSet* images = tracker->createDataSet();
    ImageTrackerDataSet* objects = tracker->createDataSet();
    ImageTrackerDataSet* empty = tracker->createDataSet();
    ASSERT_TRUE(images && objects && empty);
    ASSERT_TRUE(images->load(Written().c_str(), 2));
    ASSERT_TRUE(objects->load(WrittenObjects().c_str(), 2));
    ASSERT_NE(Engine(), nullptr);

    ASSERT_TRUE(tracker->activateDataSet(images));
    EXPECT_EQ(Active(0), 1);
    EXPECT_EQ(Active(1), 1);
    EXPECT_EQ(Active(2), 0);
    EXPECT_EQ(Locks(), 3);
    EXPECT_EQ(Held(), 0);
    // The suspension's abort met no detection: it is not left for the next.
    EXPECT_FALSE(Engine()->abortRequested());

    ASSERT_TRUE(tracker->activateDataSet(objects));
    EXPECT_EQ(Active(0), 1);
    EXPECT_EQ(Active(1), 1);
    EXPECT_EQ(Active(2), 1);
    ASSERT_TRUE(tracker->activateDataSet(empty));
    EXPECT_EQ(Active(2), 1);
    EXPECT_EQ(tracker->getActiveDataSetCount(), 3);
    EXPECT_EQ(tracker->getActiveDataSet(-1), nullptr);
    EXPECT_EQ(tracker->getActiveDataSet(3), nullptr);
    EXPECT_FALSE(tracker->destroyDataSet(objects));

    ASSERT_TRUE(tracker->deactivateDataSet(objects));
    EXPECT_EQ(Active(2), 0);
    EXPECT_FALSE(Engine()->abortRequested());
    ASSERT_TRUE(tracker->deactivateDataSet(images));
    ASSERT_TRUE(tracker->deactivateDataSet(empty));
    EXPECT_EQ(tracker->getActiveDataSetCount(), 0);
    EXPECT_EQ(Held(), 0);
    // A destroyed set's slot number is given back and drawn again.
    const int32_t freed = objects->slot();
    ASSERT_TRUE(tracker->destroyDataSet(objects));
    ImageTrackerDataSet* again = tracker->createDataSet();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->slot(), freed);
}

// A run-time target added since the last activation has the detector's
// index rebuilt while the nodes are held.
TEST_F(ImageTrackerActivationTest, RunTimeTargetsAreIndexedDuringActivation)
{
    ImageTrackerDataSet* set = tracker->createDataSet();
    ASSERT_NE(set, nullptr);
    const std::vector<uint8_t> pixels = orvex::test::DrawTexture(320, 240, 9);
    TrackableSourceImpl source(ImageBuffer(const_cast<uint8_t*>(pixels.data()), KitSize{320, 240}, 320), "mine", 200);
    ASSERT_NE(set->createTrackable(&source), nullptr);
    ASSERT_TRUE(set->isChanged());
    ASSERT_TRUE(tracker->activateDataSet(set));
    EXPECT_FALSE(set->isChanged());
    EXPECT_EQ(Active(0), 1);
    EXPECT_EQ(Held(), 0);
    ASSERT_TRUE(tracker->deactivateDataSet(set));
}

// Each step that can refuse an activation or a deactivation: the answer is
// false, every processing lock taken is given back, and the data set is
// left as it was (changeable again after a refused activation, still
// active after a refused deactivation).
TEST_F(ImageTrackerActivationTest, EveryRefusedStepReleasesTheHeldNodes)
{
    auto sideOf = [](IDataSet* side) { return side->getDataSet(); };
    struct Case
    {
        const char* name;
        bool objects;
        // Makes the step refuse; answers what undoes it.
        std::function<std::function<void()>(ImageTrackerDataSet*)> force;
        bool suspends;
    };
    const std::vector<Case> activations = {
        {"the data set is being changed", false,
         [](ImageTrackerDataSet* set) {
             EXPECT_TRUE(set->beginChange());
             return std::function<void()>([set] { set->endChange(); });
         },
         false},
        {"the detector refuses", false,
         [&](ImageTrackerDataSet* set) {
             auto* side = static_cast<DetectorNFT5_DataSet*>(sideOf(set->detectorSet()));
             EXPECT_TRUE(side->beginChange());
             return std::function<void()>([side] { side->endChange(); });
         },
         true},
        {"the tracker refuses", false,
         [&](ImageTrackerDataSet* set) {
             auto* side = static_cast<DuridazAZO5_DataSet*>(sideOf(set->trackerSet()));
             EXPECT_TRUE(side->beginChange());
             return std::function<void()>([side] { side->endChange(); });
         },
         true},
        {"the controller refuses", true,
         [&](ImageTrackerDataSet* set) {
             auto* side = static_cast<ObjectTrackingDataSet*>(sideOf(set->objectSet()));
             EXPECT_TRUE(side->beginChange());
             return std::function<void()>([side] { side->endChange(); });
         },
         true},
    };
    for (const Case& c : activations)
    {
        SCOPED_TRACE(c.name);
        ImageTrackerDataSet* set = tracker->createDataSet();
        ASSERT_NE(set, nullptr);
        ASSERT_TRUE(set->load(c.objects ? WrittenObjects().c_str() : Written().c_str(), 2));
        const int32_t before = Locks();
        std::function<void()> undo = c.force(set);
        EXPECT_FALSE(tracker->activateDataSet(set));
        undo();
        EXPECT_EQ(Locks() > before, c.suspends);
        EXPECT_EQ(Held(), 0);
        EXPECT_EQ(tracker->getActiveDataSetCount(), 0);
        // The detector taken first is let go again when the tracker refuses.
        EXPECT_EQ(Active(0) + Active(1) + Active(2), 0);
        EXPECT_TRUE(set->beginChange());
        set->endChange();
        EXPECT_TRUE(tracker->destroyDataSet(set));
    }

    // Sides of two slots: refused after the nodes are held.
    SmartPtr<IDataSet> detector(Face(0)->createDataSet(7));
    SmartPtr<IDataSet> trackerSide(Face(1)->createDataSet(8));
    SmartPtr<IDataSet> object(Face(2)->createDataSet(7));
    ReleaseReference(detector.get());
    ReleaseReference(trackerSide.get());
    ReleaseReference(object.get());
    ImageTrackerDataSet mixed(detector.get(), trackerSide.get(), object.get(), tracker.get(), 7);
    const int32_t before = Locks();
    EXPECT_FALSE(tracker->activateDataSet(&mixed));
    EXPECT_GT(Locks(), before);
    EXPECT_EQ(Held(), 0);
    EXPECT_EQ(Active(0) + Active(1), 0);

    // Deactivation: one not active is refused before anything is held; an
    // object set its controller no longer holds is refused after, and stays
    // active.
    ImageTrackerDataSet* objects = tracker->createDataSet();
    ASSERT_NE(objects, nullptr);
    ASSERT_TRUE(objects->load(WrittenObjects().c_str(), 2));
    int32_t locked = Locks();
    EXPECT_FALSE(tracker->deactivateDataSet(objects));
    EXPECT_EQ(Locks(), locked);
    ASSERT_TRUE(tracker->activateDataSet(objects));
    ASSERT_TRUE(Face(2)->deactivateDataSet(objects->objectSet()));
    locked = Locks();
    EXPECT_FALSE(tracker->deactivateDataSet(objects));
    EXPECT_GT(Locks(), locked);
    EXPECT_EQ(Held(), 0);
    EXPECT_EQ(tracker->getActiveDataSetCount(), 1);
    EXPECT_FALSE(objects->beginChange());
}
