// The natural-feature tracker node in a graph without its thread (a feed
// step runs it): its options and the folder of the configuration, the
// calibration and working sizes, data sets by slot, each frame's merge and
// hand-over of the published poses, the time windows, usage event 4, the
// "ariis" gate; and one run on its worker thread.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Base/KitConfig.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/NaturalFeatureTracker/FrameTracker.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Services/UsageEvents.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/SignedFiles.h"

using namespace VRIX;
using orvex::test::DatasetTarget;

namespace
{
// Reads the target id from the event's "ti" field. An event without that field gives an empty
// string, so a comparison with an id such as "id-b" fails instead of following a null pointer.
std::string IdOf(const SmartPtr<UsageEvent>& event)
{
    if (const KitString* name = event->field("ti"))
        return name->c_str();
    return "";
}

// Nine rotation numbers, then the translation at indices 9 to 11. This is the pose Publish uses
// when a test does not care where the target is.
const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// The elements belong to the returned document, so the caller has to hold it for as long as it
// uses the root element.
std::unique_ptr<TiXmlDocument> Parsed(const std::string& text)
{
    auto document = std::make_unique<TiXmlDocument>();
    document->Parse(text.c_str());
    return document;
}
}

class TrackerNodeTest : public ::testing::Test
{
protected:
    // Leaves a node that is connected but bare: no engine, no calibration and no data set. Each
    // test adds what it needs, mostly through Ready(), so that the refusals before each of these
    // steps can be tested too.
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        graph = SmartPtr<NodeGraph>(orvex::test::MakeTestGraph());
        ASSERT_TRUE(graph->registerFactory(new TypedNodeFactory<DuridazAZO5>("DuridazAZO5")));
        // The camera name has to match the one Calibrate publishes under, because the node looks a
        // calibration up by its source. The frame size is the default size of Calibrate for the
        // same reason: 640 x 480 scales by exactly 1.
        feeder = std::make_unique<orvex::test::KitCameraFeeder>(*graph, "camera-back", KitSize{640, 480}, nullptr);
        node = SmartPtr<INode>(graph->createNode("DuridazAZO5", nullptr));
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(ConnectNodes(feeder->feedNode(), node.get()));
        // Both pointers lead into the node and hold no reference of their own, so they are valid
        // only while `node` is set.
        tracker = static_cast<DuridazAZO5*>(node->node());
        face = tracker->findInterface<ITracker>();
        // The tables are built before the writer gets the extractor. The extractor is also
        // declared ahead of the writer, so it is destroyed after it.
        extractor.buildTables();
        writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
        // "a" and "b" stand alone, while "p1" and "p2" become the parts of the box below. The
        // tests later address them by ids with a prefix, "id-a" for "a".
        for (const char* name : {"a", "b", "p1", "p2"})
        {
            DatasetTarget target;
            target.name = name;
            target.width = 64;
            target.height = 48;
            writer->add(target);
        }
        DatasetTarget box;
        box.element = "MultiTarget";
        box.name = "box";
        box.parts = {"p1", "p2"};
        // p1 lies at the box's origin, unturned; p2 is one unit along z and turned 90 degrees
        // about y. The part pose test computes with these numbers.
        box.partTranslations = {"0 0 0", "0 0 1"};
        box.partRotations = {"AD: 1 0 0 0", "AD: 0 1 0 90"};
        writer->add(box);
        sink = SmartPtr<UsageEventSink>(new UsageEventSink());
    }
    // The order matters: the data sets are deactivated and released while the node behind `face`
    // still lives, then the node goes, then the feeder, then the graph they were made in. A set
    // that a test has already deactivated simply passes through here again.
    void TearDown() override
    {
        for (IDataSet* set : sets)
        {
            face->deactivateDataSet(set);
            ReleaseReference(set);
        }
        sets.clear();
        node = nullptr;
        feeder.reset();
        graph->tearDown();
        graph = nullptr;
        orvex::test::RemoveDataSetKey();
    }

    // Puts a calibration with a centred principal point, focal length 500 and no distortion into
    // the graph; 640 x 480 gives the centre (320, 240). This alone does not change the node, which
    // takes the calibration on setCalibration, updateCalibration or its next frame.
    void Calibrate(float width = 640, float height = 480)
    {
        const float size[2] = {width, height}, principal[2] = {width / 2, height / 2}, focal[2] = {500, 500},
                    distortion[4] = {};
        publishCameraCalibration(graph.get(), size, principal, focal, distortion, "camera-back");
    }
    // The written data set, loaded into the slot and active.
    IDataSet* Active(int32_t slot, const std::string& name = "set")
    {
        IDataSet* set = face->createDataSet(slot);
        // Noted before anything can go wrong, so TearDown releases the set even if loading or
        // activating fails.
        sets.push_back(set);
        EXPECT_TRUE(set->load(StoragePath(writer->write(folder.path(""), name).c_str(), kStorageFull)));
        EXPECT_TRUE(face->activateDataSet(set));
        return set;
    }
    // Ready to track: the engine, the calibration, slot 0 active.
    TrackingTargetSet& Ready()
    {
        // EXPECT rather than ASSERT here and in Active: the ASSERT macros return without a value
        // and cannot be used in a function that returns one.
        EXPECT_TRUE(tracker->configure(nullptr));
        Calibrate();
        tracker->findInterface<IVENMMessageSender>()->setUsageEventQueue(sink.get());
        // The target set belongs to the data set, so the reference holds until TearDown releases
        // that data set.
        return *static_cast<DuridazAZO5_DataSet*>(Active(0)->getDataSet())->targetSet();
    }
    // Publishes a pose as a detector, a motion model or the node itself would. The payload, name
    // plus slot, is the key by which the node finds the target, so the slot has to be that of the
    // active data set. Of the flags, 1 marks a measurement and 2 a prediction.
    void Publish(const char* name, uint32_t flags, const char* source, int64_t dataTime = 0,
                 const float* pose = kIdentity, uint16_t slot = 0)
    {
        SmartPtr<AttributePose> attribute(graph->attributePool().acquire<AttributePose>());
        attribute->setName(name);
        attribute->setSource(source);
        attribute->setFlags(flags);
        attribute->setPose(pose);
        attribute->setPayload(TaggedByteArray(name, slot));
        attribute->setDataTime(KitTimestamp::fromNanoseconds(dataTime));
        graph->store().publish(attribute.get());
    }
    static TrackerImageTarget* Named(TrackingTargetSet& set, const char* name)
    {
        // Returns null when no target has the name; the pointer stays the set's own.
        for (TrackerImageTarget* target : set.imageTargets)
            if (target->getName().equals(name))
                return target;
        return nullptr;
    }
    // Taking empties the sink, so each call returns just the events since the call before. The
    // checks for "no new event" rely on this.
    std::vector<SmartPtr<UsageEvent>> Events()
    {
        KitVector<SmartPtr<UsageEvent>> taken = sink->takeAll();
        return std::vector<SmartPtr<UsageEvent>>(taken.begin(), taken.end());
    }

    SmartPtr<NodeGraph> graph;
    std::unique_ptr<orvex::test::KitCameraFeeder> feeder;
    SmartPtr<INode> node;
    DuridazAZO5* tracker = nullptr;
    ITracker* face = nullptr;
    DetectionKeypointExtractor extractor;
    std::unique_ptr<orvex::test::DatasetWriter> writer;
    orvex::test::SignedDataSetFolder folder;
    // Each entry is a reference this fixture owns. A set released by the test itself must not be
    // listed here, or it would be released twice.
    std::vector<IDataSet*> sets;
    SmartPtr<UsageEventSink> sink;
};

// No file, or an empty file name, is a success without a data set. A name that cannot be found
// makes configure fail, but the engine is set up even then.
TEST_F(TrackerNodeTest, OptionsLoadTheNamedDataSetFromThreePlacesIntoSlotZero)
{
    const std::string xml = writer->write(folder.path(""), "configured");
    const std::string inFolder = writer->write(folder.path(""), "only-in-folder");
    TiXmlDocument* config = ParseXmlText("<C><Application><CLGraph><NFT5FolderPath type='FULL' path='x'/>"
                                         "</CLGraph></Application></C>",
                                         91);
    ASSERT_NE(config, nullptr);
    // The folder is known only at run time, so its path is filled in after parsing. The three
    // steps lead from the root through Application and CLGraph to the folder element.
    config->RootElement()->FirstChildElement()->FirstChildElement()->FirstChildElement()->SetAttribute(
        "path", (folder.path("") + "/").c_str());
    SetConfigurationForTesting("/config/", ConfigurationNode::build(config->RootElement()));
    DeleteXmlDocument(&config);
    const struct
    {
        std::string options;
        bool result;
        int32_t active;
    } cases[] = {
        {"", true, 0},
        {"<Node/>", true, 0},
        {"<Node><Config/></Node>", true, 0},
        {"<Node><Config file=\"\"/></Node>", true, 0},
        {"<Node><Config file=\"" + xml + "\"/></Node>", true, 1},
        // Neither absolute nor a resource: the configured folder's.
        {"<Node><Config file=\"only-in-folder.xml\"/></Node>", true, 1},
        {"<Node><Config file=\"missing.xml\"/></Node>", false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.options);
        // A new node for each case, so the count of active data sets cannot include one from the
        // case before.
        SmartPtr<INode> made(graph->createNode("DuridazAZO5", nullptr));
        auto document = Parsed(c.options);
        // An empty text has no root element; that case stands for a node created without options
        // and passes null.
        EXPECT_EQ(made->configure(c.options.empty() ? nullptr : document->RootElement()), c.result);
        auto* madeTracker = static_cast<DuridazAZO5*>(made->node());
        EXPECT_EQ(madeTracker->activeDataSetCount(), c.active);
        EXPECT_TRUE(madeTracker->engine().initialised);
        if (c.active == 1)
        {
            SmartPtr<IDataSet> active = madeTracker->activeDataSet(0);
            ASSERT_NE(active, nullptr);
            ASSERT_TRUE(madeTracker->engine().frameTracker->hasSlots());
            // Compares pointers: the frame tracker's slot 0 must refer to the active data set's
            // own target set, not to an equal one.
            EXPECT_EQ(madeTracker->engine().frameTracker->slots()[0],
                      static_cast<DuridazAZO5_DataSet*>(active->getDataSet())->targetSet());
        }
    }
    // The configuration is not part of the graph and outlives this test, so it is cleared for the
    // tests that follow.
    SetConfigurationForTesting(nullptr, nullptr);
}

TEST_F(TrackerNodeTest, CalibrationScalesToHalfOrWholeWorkingSizesOnly)
{
    IVisionTracker* vision = tracker->findInterface<IVisionTracker>();
    // Before the engine: refused, nothing kept.
    Calibrate();
    // The calibration is already in the graph, so the refusal can only come from the engine that
    // init() has yet to set up.
    EXPECT_FALSE(vision->setCalibration(nullptr));
    EXPECT_FALSE(tracker->calibrationReady());
    ASSERT_TRUE(face->init());
    ASSERT_TRUE(vision->setCalibration(nullptr));
    // 320 / 640 and 240 / 480 are both 0.5, so the principal point (320, 240) becomes (160, 120)
    // and the focal length 500 becomes 250.
    ASSERT_TRUE(vision->setImageSize(320, 240));
    CameraCalibration working = tracker->workingCalibration();
    EXPECT_FLOAT_EQ(working.width, 320);
    EXPECT_FLOAT_EQ(working.principalX, 160);
    EXPECT_FLOAT_EQ(working.principalY, 120);
    EXPECT_FLOAT_EQ(working.focalX, 250);
    EXPECT_FLOAT_EQ(working.focalY, 250);
    KitVector<ImageFormatRecord> levels;
    ASSERT_TRUE(vision->getImageFormats(levels));
    // Each level halves the one before: 320 x 240, 160 x 120, 80 x 60. That is why the last height
    // is 60.
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0].width, 320);
    EXPECT_EQ(levels[0].first, 1);
    EXPECT_EQ(levels[2].height, 60);
    // 400 x 300 of 640 x 480 is neither: refused, 320 x 240 kept.
    EXPECT_FALSE(vision->setImageSize(400, 300));
    EXPECT_FLOAT_EQ(tracker->workingCalibration().width, 320);
    // The engine holds a calibration of its own; a refused size must leave both that and the
    // node's unchanged.
    EXPECT_FLOAT_EQ(tracker->engine().calibration.width, 320);

    // A 1280 x 720 camera at its own size: 4 and 5 levels, 4 entries.
    const float size[2] = {1280, 720}, principal[2] = {640, 360}, focal[2] = {900, 900}, distortion[4] = {};
    publishCameraCalibration(graph.get(), size, principal, focal, distortion, "camera-back");
    // The 320 x 240 asked for earlier is a quarter of the new width and a third of the new height,
    // so it does not fit this camera. The formats below start at the full 1280 x 720.
    ASSERT_TRUE(vision->setCalibration(nullptr));
    EXPECT_EQ(tracker->frameData().workingLevelCount(), 4);
    ASSERT_TRUE(vision->getImageFormats(levels));
    ASSERT_EQ(levels.size(), 4u);
    const int32_t expected[4][2] = {{1280, 720}, {640, 360}, {320, 180}, {160, 90}};
    for (uint64_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(levels[i].width, expected[i][0]);
        EXPECT_EQ(levels[i].height, expected[i][1]);
        EXPECT_EQ(levels[i].first, i == 0 ? 1 : 0);
    }
    // Without a calibration in the graph for the source: false.
    vision->setCameraName(KitString("camera-front"));
    EXPECT_FALSE(vision->setCalibration(nullptr));
    // A failed lookup keeps the calibration taken last instead of clearing it.
    EXPECT_FLOAT_EQ(tracker->workingCalibration().width, 1280);
}

TEST_F(TrackerNodeTest, ASlotHoldsTheLastDataSetActivatedThere)
{
    ASSERT_TRUE(face->init());
    IDataSet* a = Active(0, "a");
    auto* aSet = static_cast<DuridazAZO5_DataSet*>(a->getDataSet());
    IDataSet* b = face->createDataSet(0);
    sets.push_back(b);
    ASSERT_TRUE(b->load(StoragePath(writer->write(folder.path(""), "b").c_str(), kStorageFull)));
    auto* bSet = static_cast<DuridazAZO5_DataSet*>(b->getDataSet());
    // Busy (a change running): refused, nothing changed.
    ASSERT_TRUE(bSet->beginChange());
    EXPECT_FALSE(face->activateDataSet(b));
    EXPECT_EQ(face->getActiveDataSet(0).get(), a);
    bSet->endChange();
    ASSERT_TRUE(face->activateDataSet(b));
    EXPECT_EQ(face->getActiveDataSet(0).get(), b);
    EXPECT_EQ(face->getActiveDataSetCount(), 1);
    // The node's table and the frame tracker's slots are two records of the same thing; each step
    // here checks that they changed together.
    EXPECT_EQ(tracker->engine().frameTracker->slots()[0], bSet->targetSet());
    // A's own deactivation ends its use and leaves B in the slot.
    ASSERT_TRUE(face->deactivateDataSet(a));
    EXPECT_EQ(aSet->activeCount(), 0);
    EXPECT_EQ(face->getActiveDataSet(0).get(), b);
    EXPECT_EQ(tracker->engine().frameTracker->slots()[0], bSet->targetSet());
    ASSERT_TRUE(face->deactivateDataSet(b));
    // The slot stays in the table and reads null once its data set is gone.
    EXPECT_EQ(tracker->engine().frameTracker->slots()[0], nullptr);
    EXPECT_EQ(face->getActiveDataSetCount(), 0);
    // A slot beyond the table, and a data set of another kind.
    IDataSet* far = face->createDataSet(9);
    EXPECT_FALSE(face->deactivateDataSet(far));
    ReleaseReference(far);
    EXPECT_FALSE(face->activateDataSet(nullptr));
}

TEST_F(TrackerNodeTest, MergeKeepsPredictionsOverMeasurementsAndTheLatestPerSource)
{
    TrackingTargetSet& set = Ready();
    struct Input
    {
        uint32_t flags;
        const char* source;
        int64_t time;
    };
    // Merging goes by flags and source. A prediction wins over a measurement even if older (time 4
    // against 5). For one source the latest time wins: of 4, 6 and 5, the 6 replaces the 4 and the
    // 5 is dropped. In the last case 5 contains the measurement bit and is still left out, and 16
    // is left out whatever its source.
    const struct
    {
        const char* label;
        std::vector<Input> inputs;
        std::vector<Input> merged;
    } cases[] = {
        {"prediction over detection", {{1, "DetectorNFT5", 5}, {2, "MotionModel", 4}}, {{2, "MotionModel", 4}}},
        {"detection after prediction dropped", {{2, "MotionModel", 4}, {1, "DetectorNFT5", 5}}, {{2, "MotionModel", 4}}},
        {"same source: the later", {{2, "M", 4}, {2, "M", 6}, {2, "M", 5}}, {{2, "M", 6}}},
        {"other sources: both", {{2, "M", 4}, {2, "N", 3}}, {{2, "M", 4}, {2, "N", 3}}},
        {"two measurements: both, in order", {{1, "DetectorNFT5", 1}, {1, "DuridazAZO5", 2}},
         {{1, "DetectorNFT5", 1}, {1, "DuridazAZO5", 2}}},
        {"different measurements: the first", {{1, "DetectorNFT5", 1}, {0x21, "DuridazAZO5", 2}},
         {{1, "DetectorNFT5", 1}}},
        {"the own smoothed pose and parts are no inputs",
         {{4, "DuridazAZO5", 1}, {5, "DuridazAZO5", 1}, {8, "DuridazAZO5", 1}, {16, "X", 1}, {1, "DuridazAZO5", 2}},
         {{1, "DuridazAZO5", 2}}},
    };
    TrackerImageTarget* a = Named(set, "a");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        for (const Input& input : c.inputs)
            Publish("a", input.flags, input.source, input.time);
        // Gathering collects the poses published since the last pass, merging reduces them, and
        // handOver below passes the rest on. The three have to run in this order.
        tracker->gatherPoseInputs();
        tracker->mergePoseInputs();
        const KitVector<SmartPtr<AttributePose>>& merged = tracker->poseInputs();
        ASSERT_EQ(merged.size(), c.merged.size());
        for (uint64_t i = 0; i < merged.size(); ++i)
        {
            EXPECT_EQ(merged[i]->flags(), c.merged[i].flags);
            EXPECT_TRUE(merged[i]->source().equals(c.merged[i].source));
            EXPECT_EQ(merged[i]->dataTime().toNanoseconds(), c.merged[i].time);
        }
        // Handed over in that order, as hypotheses of a (now tracked).
        a->clearPriors();
        // Hypotheses add up on a target until they are cleared. Without the clearing before this
        // call, the count would include those of earlier cases.
        tracker->handOver(set);
        ASSERT_EQ(a->priorCount(), c.merged.size());
        for (uint64_t i = 0; i < a->priorCount(); ++i)
            EXPECT_TRUE(a->prior(i).source.equals(c.merged[i].source));
        // A target is listed as tracked once, however many poses it was handed and however often
        // this loop has run.
        ASSERT_EQ(set.currentImages().size(), 1u);
        EXPECT_EQ(set.currentImages()[0], a);
    }
    // The SLAM coupling's two operations find a by its key among the tracked.
    EXPECT_TRUE(tracker->requestDenseSearch(TaggedByteArray("a", 0), 2));
    EXPECT_EQ(a->denseSearchLevel(), 2);
    EXPECT_FALSE(tracker->requestDenseSearch(TaggedByteArray("b", 0), 1));  // not tracked
    // Null means there is no such list, here for a level out of range; an empty list, as for level
    // 1 below, means a level without matches.
    EXPECT_EQ(tracker->targetLevelMatches(TaggedByteArray("a", 0), 4), nullptr);
    const KitVector<NaturalFeatures::FeatureMatch>* matches = tracker->targetLevelMatches(TaggedByteArray("a", 0), 1);
    ASSERT_NE(matches, nullptr);  // the level's list of a's last step
    EXPECT_TRUE(matches->empty());
    EXPECT_EQ(tracker->targetLevelMatches(TaggedByteArray("b", 0), 1), nullptr);  // not tracked
    // A key of another data set, or of nothing: ignored.
    Publish("a", 1, "DetectorNFT5", 1, kIdentity, 3);
    Publish("nothing", 1, "DetectorNFT5");
    a->clearPriors();
    tracker->gatherPoseInputs();
    tracker->mergePoseInputs();
    tracker->handOver(set);
    EXPECT_EQ(a->priorCount(), 0u);
    // A hand-over adds to the tracked targets and does not drop those that got no pose, so "a" is
    // still listed.
    EXPECT_EQ(set.currentImages().size(), 1u);
}

// A target entering tracking smooths from its new pose only; one already
// tracked keeps its history.
TEST_F(TrackerNodeTest, AHandOverThatStartsATargetEmptiesItsSmoothingHistory)
{
    TrackingTargetSet& set = Ready();
    TrackerImageTarget* a = Named(set, "a");
    NaturalFeatures::TargetTrackingState& state = a->trackingState();
    // Fills everything a fresh start has to reset with values it cannot leave behind: the filter
    // is no longer empty, the gains are 0.25 instead of 1, the ring index is 4 instead of 0.
    const auto giveHistory = [&state] {
        state.filter.update(kIdentity);
        for (auto& gains : state.gainRing)
            gains[0] = gains[1] = 0.25f;
        state.gainRingIndex = 4;
        state.successes = 7;
    };
    // The order of the two passes matters: the first hand-over starts "a", and because of that the
    // second one finds it already tracked.
    for (bool tracked : {false, true})
    {
        SCOPED_TRACE(tracked);
        giveHistory();
        Publish("a", 1, "DetectorNFT5", tracked ? 2 : 1);
        tracker->gatherPoseInputs();
        tracker->mergePoseInputs();
        a->clearPriors();
        tracker->handOver(set);
        ASSERT_EQ(a->priorCount(), 1u);  // the hypothesis is kept either way
        ASSERT_EQ(set.currentImages().size(), 1u);
        EXPECT_EQ(state.filter.q1[0] == PoseSmoother::kEmpty, !tracked);
        EXPECT_EQ(state.filter.s1[0] == PoseSmoother::kEmpty, !tracked);
        EXPECT_EQ(state.gainRing[9][1], tracked ? 0.25f : 1.0f);
        EXPECT_EQ(state.gainRingIndex, tracked ? 4 : 0);
        EXPECT_EQ(state.successes, 7);  // the count of the coasting rule stays
    }
}

TEST_F(TrackerNodeTest, APartPoseStartsItsMultiTargetAtTheInvertedOffset)
{
    TrackingTargetSet& set = Ready();
    ASSERT_EQ(set.multiTargets.size(), 1u);
    TrackerMultiTarget* box = set.multiTargets[0];
    // p2 sits at (0, 0, 1) in the box, turned a quarter about y: seen 5
    // ahead turned likewise, the box is unturned, 4 ahead.
    const float c = 0.0f, s = 1.0f;
    // The box's pose is the part's pose times the inverse of the part's offset. The two quarter
    // turns cancel to the identity, and the translation is (0, 0, 5) less the offset (0, 0, 1), so
    // (0, 0, 4).
    const float part[12] = {c, 0, s, 0, 1, 0, -s, 0, c, 0, 0, 5};
    Publish("p2", 1, "DetectorNFT5", 1, part);
    tracker->gatherPoseInputs();
    tracker->mergePoseInputs();
    tracker->handOver(set);
    ASSERT_EQ(set.currentMultis().size(), 1u);
    EXPECT_EQ(set.currentMultis()[0], box);
    // The part itself does not become a tracked image target; its pose only serves to start the
    // box.
    EXPECT_TRUE(set.currentImages().empty());
    ASSERT_EQ(box->priorCount(), 1u);
    const float* derived = box->prior(0).pose;
    const float expected[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 4};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(derived[i], expected[i], 1e-5f) << i;
    // Both members are reported as handed a pose.
    const ReportedTargets& reported = tracker->reportedTargets();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_TRUE(reported[0].id.equals("id-p1"));
    EXPECT_FALSE(reported[1].tracked);
    // The box tracked: a pose of its own goes to it, one of a part only
    // marks the part.
    tracker->reportLostTargets();
    Publish("box", 1, "DuridazAZO5");
    Publish("p1", 1, "DetectorNFT5");
    tracker->gatherPoseInputs();
    tracker->mergePoseInputs();
    tracker->handOver(set);
    // The hypothesis from p2 was not cleared, so the count goes from 1 to 2: the box's own pose
    // adds one and the pose of p1 adds none.
    EXPECT_EQ(box->priorCount(), 2u);
    EXPECT_EQ(set.currentMultis().size(), 1u);
    EXPECT_EQ(tracker->reportedTargets().size(), 2u);
}

TEST_F(TrackerNodeTest, FramesReportTargetsHandedAPoseButNotTrackedOnce)
{
    TrackingTargetSet& set = Ready();
    // Both long tracked: they coast through a frame that does not show them
    // (the calibration taken first: taking it starts the targets afresh).
    ASSERT_TRUE(tracker->updateCalibration(nullptr));
    Named(set, "a")->trackingState().successes = 10;
    Named(set, "b")->trackingState().successes = 10;
    Publish("a", 1, "DetectorNFT5");
    Publish("b", 1, "DetectorNFT5");
    // Without its thread the node runs inside the step, so the results can be checked at once,
    // with no wait.
    feeder->step();
    ASSERT_EQ(tracker->completedFrames(), 1u);
    // The node tracks one target at a time: "a" coasts and is published
    // (marked tracked), "b" was handed a pose but not tracked.
    std::vector<SmartPtr<UsageEvent>> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->kind, 4);
    EXPECT_TRUE(IdOf(events[0]) == "id-b");
    // The entry of "b" left the list with its event, so it is reported once. "a" stays listed
    // because it is tracked.
    ASSERT_EQ(tracker->reportedTargets().size(), 1u);
    EXPECT_TRUE(tracker->reportedTargets()[0].id.equals("id-a"));
    EXPECT_EQ(set.currentImages().size(), 1u);
    // The feeder stamps its frames at multiples of the interval, so the first one has exactly one
    // interval as its time.
    EXPECT_EQ(tracker->lastFrameTime(), feeder->node().frameInterval);
    EXPECT_GT(tracker->lastProcessingTime(), 0.0f);
    // With the mask switch on, each frame publishes its half-size mask.
    ASSERT_TRUE(tracker->findInterface<IDuridazAZO5>()->setTrackingMaskOutput(true));
    feeder->step();
    SmartPtr<AttributeList> masks = graph->store().queryByName("tracking-mask");
    ASSERT_EQ(masks->size(), 1u);
    auto* mask = TypeCast<AttributeBitMask>(masks->at(0));
    ASSERT_NE(mask, nullptr);
    EXPECT_TRUE(mask->source().equals("DuridazAZO5"));
    EXPECT_EQ(mask->dataTime().toNanoseconds(), tracker->lastFrameTime());
    // Half of the 640 x 480 working size in each direction.
    EXPECT_EQ(mask->mask()->width(), 320);
    EXPECT_EQ(mask->mask()->height(), 240);
    masks = nullptr;
    ASSERT_TRUE(tracker->findInterface<IDuridazAZO5>()->setTrackingMaskOutput(false));
    // No new poses: nothing reported; the same frame again is not fetched.
    feeder->step();
    EXPECT_TRUE(Events().empty());
    const int64_t time = tracker->lastFrameTime();
    Publish("a", 1, "DetectorNFT5");
    tracker->process();
    // Three steps have completed three frames, so an unchanged count shows that the direct call to
    // process() found no new frame.
    EXPECT_EQ(tracker->completedFrames(), 3u);
    EXPECT_EQ(tracker->lastFrameTime(), time);
    // ... and the poses that call consumed are not handed over later.
    feeder->step();
    EXPECT_TRUE(Events().empty());
}

TEST_F(TrackerNodeTest, WithoutCalibrationOrSlotsNothingIsProcessed)
{
    ASSERT_TRUE(tracker->configure(nullptr));
    tracker->findInterface<IVENMMessageSender>()->setUsageEventQueue(sink.get());
    Publish("a", 1, "DetectorNFT5");
    feeder->step();  // no data set
    Active(0);
    feeder->step();  // no calibration in the graph
    EXPECT_EQ(tracker->completedFrames(), 0u);
    EXPECT_EQ(tracker->lastFrameTime(), 0);
    EXPECT_TRUE(Events().empty());
    Calibrate();
    feeder->step();
    EXPECT_EQ(tracker->completedFrames(), 1u);
    EXPECT_TRUE(tracker->calibrationReady());
    // The two steps that were refused still moved the camera's clock on, so the first completed
    // frame is the third one, at three intervals.
    EXPECT_EQ(tracker->lastFrameTime(), 3 * feeder->node().frameInterval);
}

TEST_F(TrackerNodeTest, TimeWindowsDisableExpiredTargetsAndExtendTrackedOnes)
{
    TrackingTargetSet& set = Ready();
    const int64_t interval = feeder->node().frameInterval;
    // b's deadline has passed by the first frame; a's is two frames out,
    // extended by two frames while a is tracked.
    ASSERT_TRUE(face->setTimedTarget(KitString("id-b"), interval / 2, 0));
    ASSERT_TRUE(face->setTimedTarget(KitString("id-a"), 2 * interval, 2 * interval));
    // a was long tracked: it coasts through three frames that do not show it.
    ASSERT_TRUE(tracker->updateCalibration(nullptr));
    Named(set, "a")->trackingState().successes = 10;
    Publish("a", 1, "DetectorNFT5");
    for (int frame = 0; frame < 3; ++frame)
        feeder->step();
    EXPECT_FALSE(Named(set, "b")->getEnabled());
    EXPECT_TRUE(Named(set, "a")->getEnabled());
    KitVector<TargetTimeWindows::Entry> windows = tracker->timeWindows().entries();
    // The window of a target that has expired is removed along with disabling it, so just the one
    // of "a" is left.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0].id.equals("id-a"));
    // While tracked, the deadline moves to the frame time plus the extension: the third frame at 3
    // intervals plus 2 gives 5.
    EXPECT_EQ(windows[0].deadline, 5 * interval);
    // Untracked from now on, a is disabled once its deadline passes.
    ASSERT_TRUE(face->deactivateDataSet(sets[0]));
    ASSERT_TRUE(face->activateDataSet(sets[0]));  // the tracked lists empty
    // These frames come at 4, 5 and 6 intervals. No longer extended, the deadline of 5 has passed
    // by the last of them.
    for (int frame = 0; frame < 3; ++frame)
        feeder->step();
    EXPECT_FALSE(Named(set, "a")->getEnabled());
    EXPECT_TRUE(tracker->timeWindows().entries().empty());
}

namespace
{
// Takes the place of the platform's function for "ariis" and answers yes.
int AllowAdaptiveBudget()
{
    return 1;
}
}

TEST_F(TrackerNodeTest, TheAdaptiveBudgetNeedsThePlatformsConsent)
{
    // The platform's table with "ariis" answering 1, else the built-in one
    // (no function).
    const PLExtensionPair table[] = {{"ariis", reinterpret_cast<PLExtensionFunction>(&AllowAdaptiveBudget)},
                                     {nullptr, nullptr}};
    for (bool allowed : {false, true})
    {
        SCOPED_TRACE(allowed);
        // Swapped before the node is created, because the node's permission is already set when it
        // is read just below. The table returned is the previous one, kept so it can be put back
        // at the end of the pass.
        const PLExtensionPair* builtin = allowed ? PLSwapExtensionTable(table) : nullptr;
        SmartPtr<INode> made(graph->createNode("DuridazAZO5", nullptr));
        // Connected behind the fixture's own node, which is itself connected to the camera, so the
        // feeder's frames reach this one as well.
        ASSERT_TRUE(ConnectNodes(node.get(), made.get()));
        auto* other = static_cast<DuridazAZO5*>(made->node());
        EXPECT_EQ(other->engine().adaptiveBudgetAllowed, allowed);
        ASSERT_TRUE(other->configure(nullptr));
        FrameTracker& frames = *other->engine().frameTracker;
        // Enabled in both passes: the permission has no effect on configure. The first tracked
        // frame switches the budget off where the platform did not consent.
        EXPECT_TRUE(frames.budget().enabled);
        EXPECT_EQ(frames.finalLevelFeatureBudget(), 100u);
        Calibrate();
        // Never loaded: an occupied slot is enough for a frame to be tracked, even without any
        // targets.
        IDataSet* set = other->createDataSet(0);
        ASSERT_TRUE(other->activateDataSet(set));
        feeder->step();
        EXPECT_EQ(frames.budget().enabled, allowed);
        ASSERT_EQ(frames.trackedFrames(), 1u);
        // Set again through the interface, the budget holds while allowed.
        ASSERT_TRUE(other->findInterface<IDuridazAZO5>()->setFeatureBudget(true, 120, 300, 28, 8));
        feeder->step();
        EXPECT_EQ(frames.budget().enabled, allowed);
        // The numbers set through the interface are kept even when the frame has switched the
        // budget off again.
        EXPECT_EQ(frames.budget().minimum, 120u);
        // This set was created by the second node and is not in `sets`, so it has to be ended
        // here, while that node still exists.
        other->deactivateDataSet(set);
        ReleaseReference(set);
        DisconnectNodes(node.get(), made.get(), -1);
        if (allowed)
            PLSwapExtensionTable(builtin);
    }
}

TEST_F(TrackerNodeTest, TheWorkerThreadTracksWhatAStepHandsIn)
{
    TrackingTargetSet& set = Ready();
    ASSERT_TRUE(tracker->updateCalibration(nullptr));
    // Set before the worker starts, so no other thread is using the target's state yet.
    Named(set, "a")->trackingState().successes = 10;  // coasts through the frame
    ASSERT_TRUE(tracker->setThreaded(true));
    Publish("a", 1, "DetectorNFT5");
    feeder->step();
    // The step only hands the frame in; tracking runs on the worker, so the test waits for the
    // frame count.
    ASSERT_TRUE(tracker->waitForCompletedFrames(1, 10000));
    // Stopping the thread ends the worker's use of the target set, which the test then reads
    // without any lock.
    ASSERT_TRUE(tracker->stopThread());
    EXPECT_EQ(set.currentImages().size(), 1u);
    // Coasting counts as tracked: its predicted pose is published, no
    // event reports it lost.
    EXPECT_TRUE(Events().empty());
    SmartPtr<AttributeList> poses = graph->store().queryByName("a");
    bool predicted = false;
    for (uint64_t i = 0; i < poses->size(); ++i)
        if (auto* pose = TypeCast<AttributePose>(poses->at(i)))
            predicted = predicted || (pose->source().equals("DuridazAZO5") && pose->hasFlags(0x100));
    EXPECT_TRUE(predicted);
}
