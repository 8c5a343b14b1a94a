// The detector node in a graph: frames of drawn targets at known poses
// handed in by a camera feed, the camera's calibration published into the
// graph; detections published as poses with their events, the frames it
// skips (all tracked, the allowed number tracked, the minimum interval,
// timed targets), its calibration sizes and image formats, its pairing and
// its configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "Tracking/Services/UsageEvents.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/DetectorOnFeed.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/WarpedFrames.h"

using namespace VRIX;
using orvex::test::DatasetTarget;
using orvex::test::WarpPose;

// Runs a detector node against frames rendered from known poses, so that what it publishes can be
// compared with what was drawn. The fixture builds the graph, gives it a calibration and prepares
// two targets; a test then loads them as a data set or creates them at run time. Each frame goes
// through Show, which fills the shared frame and steps the feeder, and the detection count, poses
// and events are read straight afterwards. Poses standing for a tracker's results have to be in
// the graph before the frame they belong to is shown.
class DetectorNodeTest : public ::testing::Test, protected orvex::test::DetectorOnFeed
{
protected:
    void SetUp() override
    {
        // A fixed seed makes the random choices repeat from run to run, which the exact counts and
        // pose tolerances below rely on.
        VRIX::SeedRandom(5);
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        build();
        // A fatal assertion inside build() returns only from build(), so without this check the
        // set-up would go on with a graph or detector that may not exist.
        if (HasFatalFailure())
            return;
        publishCalibration();
        // The writer works with this extractor, so its tables are filled before the writer is
        // given it.
        extractor.buildTables();
        writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
        for (uint32_t t = 0; t < 2; ++t)
        {
            // The textures are 320 by 240 pixels, so a width of 1 goes with a height of 240 / 320
            // = 0.75. Seeds 900 and 901 keep the two targets apart.
            DatasetTarget target;
            target.name = "target" + std::to_string(t);
            target.seed = 900 + t;
            target.size = "1 0.75";
            writer->add(target);
        }
    }
    void TearDown() override
    {
        // Sets leave the detector and give up their reference while the graph still stands;
        // tearDown() comes after. The result of the deactivation is ignored because a test may
        // have deactivated a set already, or never activated it.
        for (IDataSet* set : sets)
        {
            detector->deactivateDataSet(set);
            set->release();
        }
        sets.clear();
        // Drops the list of poses before the graph that published them is taken down.
        held = nullptr;
        tearDown();
        orvex::test::RemoveDataSetKey();
    }

    // The written data set in slot 0, loaded and active.
    IDataSet* LoadedSet()
    {
        IDataSet* set = detector->createDataSet(0);
        EXPECT_NE(set, nullptr);
        // From here TearDown releases the set, so a caller that releases it itself must first take
        // it out of the list.
        sets.push_back(set);
        // The checks here are EXPECT because ASSERT needs a function that returns void; a failed
        // load is reported and the test goes on.
        EXPECT_TRUE(set->load(StoragePath(writer->write(folder.path(""), "targets").c_str(), kStorageFull)));
        EXPECT_TRUE(detector->activateDataSet(set));
        return set;
    }
    // Shows the target (or nothing) at the pose in the next frame.
    void Show(const char* name, const WarpPose& pose, uint32_t seed = 40)
    {
        orvex::test::WarpOptions options;
        options.seed = seed;
        std::vector<orvex::test::PlacedTarget> placed;
        // With no name the list stays empty and the pose is unused, which gives a frame of
        // background alone. Otherwise the target is placed from its 320 by 240 texture.
        if (name != nullptr)
            placed.push_back({&writer->texture(name), 320, 240, pose});
        // The feed hands out this shared frame, so it must be drawn before the step that delivers
        // it.
        frame = orvex::test::RenderTargets(placed, camera, options);
        feeder->step();
    }
    // The detector's poses of the newest frame.
    std::vector<AttributePose*> Published()
    {
        std::vector<AttributePose*> out;
        SmartPtr<AttributeList> list = graph->store().querySource("DetectorNFT5");
        // The function returns raw pointers into this list, so the fixture keeps the list alive.
        // They are good until the next call replaces it; a test needing values from an earlier
        // frame must read them before that.
        held = list;
        for (uint64_t i = 0; i < list->size(); ++i)
            if (auto* pose = TypeCast<AttributePose>(list->at(i)))
                if (pose->dataTime() == detector->newestImageTime())
                    out.push_back(pose);
        return out;
    }
    // A tracker's pose of the target for the newest frame.
    void Tracked(const DetectorTarget& target, uint32_t flags, int64_t time)
    {
        SmartPtr<AttributePose> pose(graph->attributePool().acquire<AttributePose>());
        // Name, key and data time together tie the pose to one target in one frame. The source is
        // the tracker's class name, not the detector's, so Published() never returns these poses.
        pose->setName(target.name.c_str());
        pose->setSource("DuridazAZO5");
        pose->setFlags(flags);
        pose->setPayload(target.key);
        pose->setDataTime(KitTimestamp::fromNanoseconds(time));
        graph->store().publish(pose.get());
    }
    const DetectorTarget& Target(IDataSet* set, int32_t index)
    {
        // The cast is unchecked and the set must be loaded already. The reference points into the
        // set's database, so it must not be kept beyond the set.
        auto* detectorSet = static_cast<DetectorNFT5_DataSet*>(set->getDataSet());
        return *detectorSet->database()->planarTargets()[static_cast<uint64_t>(index)];
    }
    // Frames are numbered from 1: before the first Show this gives one interval, after two frames
    // it gives three. It has to be read before Show, since the step moves the count on.
    int64_t NextFrameTime() const { return (feeder->node().frames + 1) * feeder->node().frameInterval; }

    DetectionKeypointExtractor extractor;
    std::unique_ptr<orvex::test::DatasetWriter> writer;
    orvex::test::SignedDataSetFolder folder;
    // One reference is held for each entry.
    std::vector<IDataSet*> sets;
    SmartPtr<AttributeList> held;
};

TEST_F(DetectorNodeTest, FramesOfAVisibleTargetGiveItsPoseAndAnEvent)
{
    SmartPtr<UsageEventSink> events(new UsageEventSink());
    detector->findInterface<IVENMMessageSender>()->setUsageEventQueue(events.get());
    IDataSet* set = LoadedSet();
    EXPECT_EQ(detector->activeDataSetCount(), 1);
    const WarpPose pose = orvex::test::TargetPose(20, 10, 1.6f);
    Show("target1", pose);
    // Counts the frames that were searched, not the targets found: the empty frame at the end of
    // the test raises it to 2.
    EXPECT_EQ(detector->detections(), 1u);
    const std::vector<AttributePose*> found = Published();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0]->name().equals("target1"));
    EXPECT_EQ(found[0]->flags(), 0u);
    EXPECT_TRUE(found[0]->payload() == Target(set, 1).key);
    float degrees = 0, relative = 0;
    // Fills in the angle between the drawn and the found pose and their relative difference; up to
    // 2 degrees and 2 percent are accepted.
    orvex::test::ComparePoses(found[0]->pose(), pose.m, degrees, relative);
    EXPECT_LT(degrees, 2.0f);
    EXPECT_LT(relative, 0.02f);
    const KitVector<SmartPtr<UsageEvent>> taken = events->takeAll();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]->kind, 1);  // a detection of a target from the archive
    EXPECT_STREQ(taken[0]->field("tt")->c_str(), "1");
    EXPECT_TRUE(taken[0]->field("ti")->equals("id-target1"));

    // Nothing in view: a detection, no pose.
    Show(nullptr, pose);
    EXPECT_EQ(detector->detections(), 2u);
    EXPECT_TRUE(Published().empty());
}

// Whoever holds the node still (a data-set change) asks it to abort first:
// an abort that met no detection must not cut the next frame's short.
TEST_F(DetectorNodeTest, AnAbortThatMetNoDetectionIsDroppedOnceTheNodeIsHeld)
{
    LoadedSet();
    detectorNode->abortProcessing();
    detectorNode->lockProcessing();
    detectorNode->unlockProcessing();
    Show("target1", orvex::test::TargetPose(20, 10, 1.6f));
    EXPECT_EQ(detector->detections(), 1u);
    EXPECT_EQ(Published().size(), 1u);
}

TEST_F(DetectorNodeTest, RunTimeTargetsReportTheirOrigin)
{
    SmartPtr<UsageEventSink> events(new UsageEventSink());
    detector->findInterface<IVENMMessageSender>()->setUsageEventQueue(events.get());
    // This set is never loaded from a file: its targets are added through the run-time interface
    // and it is activated once both exist.
    IDataSet* set = detector->createDataSet(3);
    sets.push_back(set);
    IDetectorNFT5_DataSet* runTime = set->find<IDetectorNFT5_DataSet>();
    const float size[2] = {1.0f, 0.75f};
    for (int32_t t = 0; t < 2; ++t)
    {
        const std::vector<uint8_t>& texture = writer->texture("target" + std::to_string(t));
        const ImageBuffer image(const_cast<uint8_t*>(texture.data()), KitSize{320, 240}, 320);
        // target0 made by the user, target1 from a cloud result.
        ASSERT_NE(runTime->createTarget(KitString(("target" + std::to_string(t)).c_str()),
                                        KitString(("cloud-" + std::to_string(t)).c_str()), size, image, nullptr, 4,
                                        40, t == 0),
                  0xFFFF);
    }
    ASSERT_TRUE(detector->activateDataSet(set));
    // The last argument of createTarget decides the reported code: true for target0 gives "4",
    // false for target1 gives "255". A target from an archive reports "1" in the same field.
    const struct
    {
        const char* name;
        const char* code;
    } cases[] = {{"target0", "4"}, {"target1", "255"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const WarpPose pose = orvex::test::TargetPose(10, 15, 1.5f);
        Show(c.name, pose);
        const std::vector<AttributePose*> found = Published();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(found[0]->name().equals(c.name));
        // Only the lengths are compared: the key of a run-time target is as long as its name
        // tagged with 3.
        EXPECT_EQ(TaggedByteArray(found[0]->name(), 3).size(), found[0]->payload().size());
        const KitVector<SmartPtr<UsageEvent>> taken = events->takeAll();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0]->kind, 1);
        EXPECT_STREQ(taken[0]->field("tt")->c_str(), c.code);
    }
}

TEST_F(DetectorNodeTest, DataSetsMadeBeforeTheEngineWasRebuiltAreFoundAfterIt)
{
    IDataSet* active = LoadedSet();
    IDataSet* later = detector->createDataSet(1);
    ASSERT_NE(later, nullptr);
    sets.push_back(later);
    ASSERT_TRUE(later->load(StoragePath(writer->write(folder.path(""), "later").c_str(), kStorageFull)));
    ITracker* face = detector->findInterface<ITracker>();
    // Neither set is deactivated or reloaded around the rebuild, so one goes through it active and
    // the other merely loaded.
    ASSERT_TRUE(face->deinit());
    ASSERT_TRUE(face->init());

    // The one active through the rebuild is searched on the new engine.
    const WarpPose pose = orvex::test::TargetPose(15, 10, 1.6f);
    Show("target1", pose);
    EXPECT_EQ(detector->detections(), 1u);
    std::vector<AttributePose*> found = Published();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0]->payload() == Target(active, 1).key);

    // One activated only after it, in its own slot.
    ASSERT_TRUE(detector->deactivateDataSet(active));
    ASSERT_TRUE(detector->activateDataSet(later));
    Show("target0", pose);
    found = Published();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0]->payload() == Target(later, 0).key);

    // The answer is the caller's: it outlives the deactivation and the
    // test's own reference.
    SmartPtr<IDataSet> answer = face->getActiveDataSet(1);
    ASSERT_EQ(answer.get(), later);
    EXPECT_EQ(face->getActiveDataSet(0), nullptr);
    EXPECT_EQ(face->getActiveDataSet(2), nullptr);
    ASSERT_TRUE(detector->deactivateDataSet(later));
    // The set is the last one added, so this removes the right entry; left in the list, it would
    // be released a second time in TearDown.
    sets.pop_back();
    later->release();
    // Being active and being alive are separate: the slot is empty after the deactivation, yet the
    // reference in the answer still keeps the set and its contents.
    EXPECT_NE(answer->getDataSet(), nullptr);
    EXPECT_EQ(face->getActiveDataSet(1), nullptr);
}

TEST_F(DetectorNodeTest, FramesAreSkippedWhenNothingIsLeftToFind)
{
    IDataSet* set = LoadedSet();
    const WarpPose pose = orvex::test::TargetPose(0, 0, 1.6f);
    // Both targets tracked: nothing to find.
    Tracked(Target(set, 0), 1u, NextFrameTime());
    Tracked(Target(set, 1), 1u, NextFrameTime());
    Show("target0", pose);
    EXPECT_EQ(detector->detections(), 0u);
    // The frame is turned away before its image is even prepared, not just before the search.
    EXPECT_FALSE(detector->framePrepared());
    // One tracked at the maximum of one: the other is not looked for.
    Tracked(Target(set, 0), 1u, NextFrameTime());
    Show("target1", pose);
    EXPECT_EQ(detector->detections(), 0u);
    // Two allowed: the untracked one is looked for, the tracked one skipped.
    detector->findInterface<IDetectorNFT5>()->setMaxSimultaneousTargets(2);
    Tracked(Target(set, 0), 1u, NextFrameTime());
    Show("target0", pose);
    EXPECT_EQ(detector->detections(), 1u);
    // The count went up, so the frame was searched; the empty result therefore comes from the
    // exclusion and not from a skipped frame.
    EXPECT_TRUE(Published().empty());  // the only one in view is excluded
    // A tracked pose with bit 3 set does not count against the maximum.
    detector->findInterface<IDetectorNFT5>()->setMaxSimultaneousTargets(1);
    // The flags are 1 + 8 = 9. The pose counts as none against the maximum of one, so the search
    // runs and finds the other target.
    Tracked(Target(set, 0), 1u | 8u, NextFrameTime());
    Show("target1", pose);
    EXPECT_EQ(detector->detections(), 2u);
    EXPECT_EQ(Published().size(), 1u);
}

TEST_F(DetectorNodeTest, TheMinimumIntervalAndTimedTargetsSkipFrames)
{
    IDataSet* set = LoadedSet();
    const WarpPose pose = orvex::test::TargetPose(0, 0, 1.6f);
    detector->findInterface<IDetectorNFT5>()->setMinInterval(100.0f);  // frames 33 ms apart
    // Frame n at n x 33.3 ms: frames 4 and 8 are the first at least 100 ms
    // after the last detection (the clock's start, then frame 4).
    for (int i = 0; i < 8; ++i)
        Show("target0", pose, 50 + i);
    // Three intervals of 33.3 ms come to 99.9 ms, just short of the minimum, so it takes a fourth
    // frame each time: 8 frames give 2 detections.
    EXPECT_EQ(detector->detections(), 2u);
    detector->findInterface<IDetectorNFT5>()->setMinInterval(0.0f);

    // target1 timed: valid until 50 ms, extended by 100 ms whenever tracked.
    ITracker* tracker = detector->findInterface<ITracker>();
    ASSERT_TRUE(tracker->setTimedTarget(KitString("id-target1"), 0, 100'000'000));
    // A second call for the same id replaces the first entry, so the table still holds one. The
    // end time is counted from the next frame, since eight frames have already passed.
    ASSERT_TRUE(tracker->setTimedTarget(KitString("id-target1"), 50'000'000 + NextFrameTime(), 100'000'000));
    EXPECT_EQ(detector->timedTargets().size(), 1u);
    for (int i = 0; i < 4; ++i)
    {
        Tracked(Target(set, 1), 1u, NextFrameTime());
        Show("target1", pose, 70 + i);
        // If the first of these frames is at T, the target would lapse at T + 50 ms; the third, at
        // about T + 67 ms, is enabled only because tracking extended it.
        EXPECT_EQ(Target(set, 1).enabled, 1) << i;
    }
    // Untracked for longer than its extension: disabled, out of the table.
    for (int i = 0; i < 6; ++i)
        Show(nullptr, pose, 80 + i);
    // It was last tracked at about T + 100 ms, which carries it to T + 200 ms; the sixth empty
    // frame is at about T + 300 ms.
    EXPECT_EQ(Target(set, 1).enabled, 0);
    EXPECT_TRUE(detector->timedTargets().empty());
}

TEST_F(DetectorNodeTest, CalibrationSizesAndImageFormats)
{
    IVisionTracker* vision = detector->findInterface<IVisionTracker>();
    auto calibration = [](float w, float h) {
        CameraCalibration c;
        const float none[8] = {};
        c.setParameters(Vec2{w, h}, Vec2{1000, 1000}, Vec2{w / 2, h / 2}, none);
        return c;
    };
    const CameraCalibration wide = calibration(1280, 720);
    ASSERT_TRUE(vision->setCalibration(&wide));
    KitVector<ImageFormatRecord> formats;
    ASSERT_TRUE(vision->getImageFormats(formats));
    ASSERT_EQ(formats.size(), 3u);
    // Each format halves the one before, and only the full size is marked as first.
    const int32_t expected[3][3] = {{1280, 720, 1}, {640, 360, 0}, {320, 180, 0}};
    for (uint64_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(formats[i].width, expected[i][0]);
        EXPECT_EQ(formats[i].height, expected[i][1]);
        EXPECT_EQ(formats[i].first, expected[i][2]);
        EXPECT_EQ(formats[i].format, kPixelFormatGrayscale);
    }
    // Ratios 2 and 1.5: refused, the state keeps its calibration.
    EXPECT_FALSE(vision->setImageSize(640, 480));
    EXPECT_EQ(detector->state().calibration().width, 1280.0f);
    const CameraCalibration square = calibration(1280, 960);
    ASSERT_TRUE(vision->setCalibration(&square));
    // Both ratios are 2 here (1280 / 640 and 960 / 480), so the size is accepted and the active
    // calibration is scaled: focal length 1000 / 2 = 500, vertical centre 480 / 2 = 240.
    ASSERT_TRUE(vision->setImageSize(640, 480));
    EXPECT_EQ(detector->activeCalibration().width, 640.0f);
    EXPECT_FLOAT_EQ(detector->activeCalibration().focalX, 500.0f);
    EXPECT_FLOAT_EQ(detector->activeCalibration().principalY, 240.0f);
    ASSERT_TRUE(vision->getImageFormats(formats));
    // The list held three entries from the earlier call; two now shows that the call replaces its
    // contents instead of adding to them.
    EXPECT_EQ(formats.size(), 2u);
}

// A natural-feature tracker's stand-in: the class, its two interfaces and a
// camera name.
class PairedTrackerNode : public orvex::test::CountingNode
{
public:
    KIT_TEST_TYPE(PairedTrackerNode, orvex::test::CountingNode, "PairedTrackerNode")
    class Tracker final : public IDuridazAZO5
    {
    public:
        // Both interface objects take the node's own interface table, which exists by then because
        // the base class is constructed before the members.
        explicit Tracker(BaseNode* node) : IDuridazAZO5(node, node->interfaces()) {}
        bool setMaxTrackedTargets(int32_t) override { return true; }
        bool setTrackingMaskOutput(bool) override { return true; }
        float lastProcessingTime() override { return 0.02f; }
    };
    class Vision final : public IVisionTracker
    {
    public:
        Vision(BaseNode* node, const char* camera) : IVisionTracker(node, node->interfaces()), m_Camera(camera) {}
        KitString getCameraName() override { return m_Camera; }

    private:
        KitString m_Camera;
    };
    PairedTrackerNode(const char* className, const char* camera)
        : CountingNode(className), m_Tracker(this), m_Vision(this, camera)
    {
        // Registration is what lets the detector find the interfaces on the node. The pointers
        // refer to members, so they last exactly as long as the node.
        registerInterface(IDuridazAZO5::interfaceName(), IDuridazAZO5::typeId(), &m_Tracker);
        registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), &m_Vision);
    }

private:
    Tracker m_Tracker;
    Vision m_Vision;
};

TEST_F(DetectorNodeTest, OnlyATrackerOfTheSameCameraPairs)
{
    IDetectorNFT5* face = detector->findInterface<IDetectorNFT5>();
    // Each candidate that is refused differs in one respect only: the first has the right camera
    // but another class name, the second the right class name but another camera.
    SmartPtr<PairedTrackerNode> other(new PairedTrackerNode("Other", "camera-back"));
    SmartPtr<PairedTrackerNode> elsewhere(new PairedTrackerNode("DuridazAZO5", "camera-front"));
    SmartPtr<PairedTrackerNode> paired(new PairedTrackerNode("DuridazAZO5", "camera-back"));
    EXPECT_FALSE(face->setTracker(other->getINode()));
    EXPECT_FALSE(face->setTracker(elsewhere->getINode()));
    // Checked before any tracker is accepted, so it shows that a refused one leaves no pairing
    // behind.
    EXPECT_EQ(face->getTracker(), nullptr);
    EXPECT_TRUE(face->setTracker(paired->getINode()));
    EXPECT_EQ(face->getTracker().get(), paired->getINode());
    EXPECT_TRUE(face->clearTracker());
    EXPECT_EQ(face->getTracker(), nullptr);
}

TEST_F(DetectorNodeTest, ConfigureLoadsAndActivatesTheNamedDataSet)
{
    const std::string xml = writer->write(folder.path(""), "configured");
    // The caller keeps the whole document because it owns the root element that configure reads.
    auto element = [](const std::string& text) {
        auto* document = new TiXmlDocument();
        document->Parse(text.c_str());
        return std::unique_ptr<TiXmlDocument>(document);
    };
    // A missing Config, a missing file attribute and an empty one all succeed with nothing loaded;
    // only a named file that cannot be loaded makes configure fail.
    const struct
    {
        std::string config;
        bool result;
        int32_t active;
    } cases[] = {
        {"<Node/>", true, 0},
        {"<Node><Config/></Node>", true, 0},
        {"<Node><Config file=\"\"/></Node>", true, 0},
        {"<Node><Config file=\"" + folder.path("missing.xml") + "\"/></Node>", false, 0},
        {"<Node><Config file=\"" + xml + "\"/></Node>", true, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.config);
        // A new node for each case keeps a data set activated by one from showing up in the count
        // of another.
        SmartPtr<INode> node(graph->createNode("DetectorNFT5", nullptr));
        auto document = element(c.config);
        EXPECT_EQ(node->configure(document->RootElement()), c.result);
        auto* made = static_cast<DetectorNFT5*>(node->node());
        EXPECT_EQ(made->activeDataSetCount(), c.active);
    }
}

TEST(NaturalFeatureNodeKinds, TheModuleNamesItsNodeKinds)
{
    EXPECT_EQ(NaturalFeatureNodeKindCount(), 2);
    std::unique_ptr<NodeFactory> detector(MakeNaturalFeatureNodeFactory(0));
    ASSERT_NE(detector, nullptr);
    EXPECT_STREQ(detector->typeName(), "DetectorNFT5");
    // Valid kinds are 0 and 1, so these are the nearest values outside the range on either side.
    for (int32_t kind : {-1, 2})
        EXPECT_EQ(MakeNaturalFeatureNodeFactory(kind), nullptr);
    SmartPtr<BaseNode> node(detector->create());
    EXPECT_TRUE(node->matchesType(DetectorNFT5::typeId()));
    EXPECT_TRUE(node->matchesType(BaseNode::typeId()));
    // A node straight from the factory, not yet in a graph, must already answer for each of these
    // interfaces.
    for (TypeId id : {ITracker::typeId(), IVisionTracker::typeId(), IDetectorNFT5::typeId(),
                      IVENMMessageSender::typeId()})
    {
        Interface* found = nullptr;
        EXPECT_TRUE(node->queryInterface(id, &found)) << id;
    }
}
