// The tracker node following a target through a rendered sequence: its
// data set written from the drawn texture, frames fed at 640 x 480, the
// first pose either the detector's offset pose handed in once or, behind a
// camera in the image tracker's own chain, the detector node's; then every
// frame's published raw pose, bits and correspondences checked against the
// truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Geometry/Graph/MotionModelConstantVelocity.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "Tracking/NaturalFeatureTracker/FrameTracker.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/Services/UsageEvents.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TrackingSequences.h"

using namespace VRIX;
using namespace VRIX::ImageTargets;

namespace
{
constexpr uint32_t kSeed = 57;

class TrackingRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        drawn.build(kSeed);
        orvex::test::SequenceOptions options;
        options.span = 0.12f;
        sequence = std::make_unique<orvex::test::TrackingSequence>(drawn, options);

        graph = SmartPtr<NodeGraph>(orvex::test::MakeTestGraph());
        ASSERT_TRUE(graph->registerFactory(new TypedNodeFactory<DuridazAZO5>("DuridazAZO5")));
        Feed("camera-back");
        trackerNode = SmartPtr<INode>(graph->createNode("DuridazAZO5", nullptr));
        ASSERT_NE(trackerNode, nullptr);
        ASSERT_TRUE(ConnectNodes(feeder->feedNode(), trackerNode.get()));
        tracker = static_cast<DuridazAZO5*>(trackerNode->node());
        ASSERT_TRUE(tracker->configure(nullptr));

        extractor.buildTables();
        writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
        writer->add(orvex::test::SequenceDatasetTarget(drawn, kSeed));
        written = writer->write(folder.path(""), "set");
        Load(tracker->findInterface<ITracker>());
    }
    void TearDown() override
    {
        DropGraph();
        SetDetectorIndexRebuild(nullptr);
        SetTrackerNodeTypes(nullptr);
        orvex::test::RemoveDataSetKey();
    }
    void DropGraph()
    {
        for (auto& [face, set] : sets)
        {
            face->deactivateDataSet(set);
            ReleaseReference(set);
        }
        sets.clear();
        trackerNode = nullptr;
        tracker = nullptr;
        feeder.reset();
        if (graph)
            graph->tearDown();
        graph = nullptr;
    }
    // The feed drawing the sequence's frames, its source named `camera`.
    void Feed(const char* camera)
    {
        feeder = std::make_unique<orvex::test::KitCameraFeeder>(
            *graph, camera, KitSize{640, 480},
            [this](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t frame) {
                orvex::test::WarpPyramid pyramid;
                sequence->render(
                    static_cast<int32_t>(std::min<int64_t>(frame - firstFrame, sequence->frameCount() - 1)), pyramid);
                for (int32_t y = 0; y < height; ++y)
                    std::memcpy(pixels + static_cast<int64_t>(y) * stride, pyramid.levels[0].row(y),
                                static_cast<size_t>(width));
            });
    }

    // The written data set in slot 0 of a node, loaded and active.
    IDataSet* Load(ITracker* face)
    {
        IDataSet* set = face->createDataSet(0);
        EXPECT_NE(set, nullptr);
        if (set == nullptr)
            return nullptr;
        sets.emplace_back(face, set);
        EXPECT_TRUE(set->load(StoragePath(written.c_str(), kStorageFull)));
        EXPECT_TRUE(face->activateDataSet(set));
        return set;
    }
    void PublishCalibration(const char* camera = "camera-back")
    {
        const float size[2] = {640, 480}, principal[2] = {320, 240}, focal[2] = {500, 500}, distortion[4] = {};
        publishCameraCalibration(graph.get(), size, principal, focal, distortion, camera);
    }

    // The detector's pose of the next frame, as it publishes it.
    void HandDetectorPose()
    {
        SmartPtr<AttributePose> pose(graph->attributePool().acquire<AttributePose>());
        pose->setName("t");
        pose->setSource("DetectorNFT5");
        pose->setFlags(0);
        pose->setPose(sequence->detectorPose().m);
        pose->setPayload(TaggedByteArray("t", 0));
        pose->setDataTime(KitTimestamp::fromNanoseconds((feeder->node().frames + 1) * feeder->node().frameInterval));
        graph->store().publish(pose.get());
    }
    // The tracker's raw pose of the frame just stepped, or null.
    const AttributePose* RawPose(const SmartPtr<AttributeList>& published) const
    {
        const int64_t frameTime = tracker->lastFrameTime();
        for (uint64_t k = 0; k < published->size(); ++k)
            if (auto* pose = TypeCast<AttributePose>(published->at(k)))
                if (pose->source().equals("DuridazAZO5") && pose->hasFlags(1) &&
                    pose->dataTime().toNanoseconds() == frameTime)
                    return pose;
        return nullptr;
    }

    struct Run
    {
        int32_t firstTracked = -1, tracked = 0, small = 0, withCorrespondences = 0, withQualities = 0;
        std::vector<float> errors;
    };
    // Steps through the sequence; `before(i)` runs ahead of frame i's step.
    template<class Before>
    Run Follow(Before before)
    {
        Run run;
        for (int32_t i = 0; i < sequence->frameCount(); ++i)
        {
            before(i);
            feeder->step();
            const int64_t frameTime = tracker->lastFrameTime();
            SmartPtr<AttributeList> published = graph->store().queryByName("t");
            const AttributePose* raw = RawPose(published);
            if (raw == nullptr)
                continue;
            if (run.firstTracked < 0)
                run.firstTracked = i;
            ++run.tracked;
            run.small += raw->hasFlags(0x20) ? 1 : 0;
            // With a tracking mask: the target's share of the image, the
            // share of its region the matched features cover and, in full
            // view, all of it visible; without one the qualities say so.
            const float q1 = raw->getAuxiliary1(), q2 = raw->getAuxiliary2(), q3 = raw->getAuxiliary3();
            run.withQualities += masked ? q1 > 0.0f && q1 < 1.0f && q2 > 0.0f && q2 <= 1.0f && q3 > 0.99f && q3 <= 1.0f
                                        : q1 == 0.0f && q2 == 1.0f && q3 == 0.0f;
            run.errors.push_back(sequence->cornerError(raw->pose(), i));
            for (uint64_t k = 0; k < published->size(); ++k)
                if (auto* list = TypeCast<AttributePointCorrespondences>(published->at(k)))
                    if (list->dataTime().toNanoseconds() == frameTime && list->get().size() >= 12)
                        ++run.withCorrespondences;
        }
        return run;
    }
    // Tracked in every frame from the first, within the error bounds.
    void ExpectFollowed(Run run) const
    {
        ASSERT_GE(run.firstTracked, 0);
        EXPECT_EQ(run.tracked, sequence->frameCount() - run.firstTracked);
        EXPECT_EQ(run.withCorrespondences, run.tracked);
        EXPECT_EQ(run.withQualities, run.tracked);
        std::sort(run.errors.begin(), run.errors.end());
        EXPECT_LT(run.errors[run.errors.size() / 2], 2.0f);
        EXPECT_LT(run.errors[std::min(run.errors.size() - 1, run.errors.size() * 95 / 100)], 4.0f);
        EXPECT_GT(run.small, run.tracked / 2);
    }

    // The image tracker's own chain behind the camera: motion model,
    // tracker, detector on its worker (and the SLAM and search nodes after),
    // the data set at `path` active in it.
    void StartChain(const std::string& path)
    {
        DropGraph();
        InstallGeometryGraphNodes();
        InstallImageTargetHooks();
        graph = SmartPtr<NodeGraph>(NodeGraph::create());
        Feed("CameraFeed");
        INode* camera = feeder->feedNode();
        reporter = SmartPtr<INode>(graph->createNode("Reporter", nullptr));
        ASSERT_TRUE(ConnectNodes(camera, reporter.get()));
        leases = std::make_unique<NodeHandleManager>(graph.get());
        chain = std::make_unique<ImageTrackerImpl>();
        chain->setIdAllocator(&slots);
        for (int32_t i = 0; i < chain->nodeTypeCount(); ++i)
            ASSERT_TRUE(graph->registerFactory(chain->nodeType(i)));
        ASSERT_TRUE(chain->attach(graph.get(), camera, leases.get()));
        detectorHeld = SmartPtr<INode>(chain->slotNode(ImageTrackerImpl::kSlotDetector));
        trackerHeld = SmartPtr<INode>(chain->slotNode(ImageTrackerImpl::kSlotTracker));
        ASSERT_TRUE(detectorHeld && trackerHeld);
        detector = static_cast<DetectorNFT5*>(detectorHeld->node());
        tracker = static_cast<DuridazAZO5*>(trackerHeld->node());
        ASSERT_TRUE(chain->initialise());
        ASSERT_TRUE(chain->start());
        chainSet = chain->createDataSet();
        ASSERT_NE(chainSet, nullptr);
        ASSERT_TRUE(chainSet->load(path.c_str(), 2));
        ASSERT_TRUE(chain->activateDataSet(chainSet));
        PublishCalibration("CameraFeed");
    }
    void StopChain()
    {
        for (const SmartPtr<Internal::Result>& result : results)
            chain->reclaimResult(result.get());
        results.clear();
        ASSERT_TRUE(chain->deactivateDataSet(chainSet));
        ASSERT_TRUE(chain->destroyDataSet(chainSet));
        chain->stop();
        chain->deinitialise();
        chain->detach();
        detectorHeld = nullptr;
        trackerHeld = nullptr;
        tracker = nullptr;
        chain.reset();
        reporter = nullptr;
    }
    // Until the detector has published a pose, each frame's detection (on
    // its worker) ends before the next frame comes: the frame it was found
    // in is known.
    void AwaitDetection()
    {
        if (foundIn >= 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (detector->detections() == detectionsSeen && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        detectorHeld->waitUntilIdle();
        detectionsSeen = detector->detections();
        SmartPtr<AttributeList> found = graph->store().querySource("DetectorNFT5");
        const TaggedByteArray key("t", static_cast<uint16_t>(chainSet->slot()));
        for (uint64_t k = 0; k < found->size(); ++k)
            if (auto* pose = TypeCast<AttributePose>(found->at(k)))
                if (pose->name().equals("t") && pose->flags() == 0 && pose->payload() == key)
                    foundIn = static_cast<int32_t>(pose->dataTime().toNanoseconds() / feeder->node().frameInterval) - 1;
    }
    // The chain's results of the frame just stepped, as the camera context
    // collects them before the next frame.
    const KitVector<SmartPtr<Internal::Result>>& CollectResults()
    {
        for (const SmartPtr<Internal::Result>& result : results)
            chain->reclaimResult(result.get());
        results.clear();
        chain->collectFrameResults(graph->store(), results, KitTimestamp::fromNanoseconds(tracker->lastFrameTime()));
        return results;
    }

    orvex::test::SequenceTarget drawn;
    std::unique_ptr<orvex::test::TrackingSequence> sequence;
    int64_t firstFrame = 0;  // the feed's frame that draws the sequence's first
    bool masked = false;     // the node produces a tracking mask
    SmartPtr<NodeGraph> graph;
    std::unique_ptr<orvex::test::KitCameraFeeder> feeder;
    SmartPtr<INode> trackerNode;
    DuridazAZO5* tracker = nullptr;
    DetectionKeypointExtractor extractor;
    std::unique_ptr<orvex::test::DatasetWriter> writer;
    orvex::test::SignedDataSetFolder folder;
    std::string written;
    std::vector<std::pair<ITracker*, IDataSet*>> sets;
    // The image tracker's chain (StartChain).
    SmartPtr<INode> reporter, detectorHeld, trackerHeld;
    std::unique_ptr<NodeHandleManager> leases;
    KitIdPool slots;
    std::unique_ptr<ImageTrackerImpl> chain;
    DetectorNFT5* detector = nullptr;
    ImageTrackerDataSet* chainSet = nullptr;
    KitVector<SmartPtr<Internal::Result>> results;
    int32_t foundIn = -1;
    uint64_t detectionsSeen = 0;
};

TEST_F(TrackingRoadTest, TheNodeTracksTheEasySequenceFromTheDetectorsOffsetPose)
{
    PublishCalibration();
    masked = true;
    tracker->setTrackingMask(true);
    const Run run = Follow([&](int32_t i) {
        if (i == 0)
            HandDetectorPose();
    });
    // Its first pose is published in the frame its input arrives.
    EXPECT_EQ(run.firstTracked, 0);
    ExpectFollowed(run);
}

// A tracked target that jumps far past the search range over clutter is
// reported lost with one event 4: in the jump frame after fewer than 10
// successes, else after three coasting frames published as predicted.
TEST_F(TrackingRoadTest, ATrackedTargetThatJumpsAwayIsReportedLostWithEventFour)
{
    SmartPtr<UsageEventSink> sink(new UsageEventSink());
    tracker->findInterface<IVENMMessageSender>()->setUsageEventQueue(sink.get());
    PublishCalibration();
    for (const int32_t before : {5, 12})
    {
        orvex::test::SequenceOptions options;
        options.kind = orvex::test::SequenceKind::Jump;
        options.frames = before + 8;
        options.span = 0.02f * static_cast<float>(before + 8) / 13.0f;
        options.jumpFrame = before;
        options.jumpPixels = 200.0f;
        sequence = std::make_unique<orvex::test::TrackingSequence>(drawn, options);
        firstFrame = feeder->node().frames;
        const int32_t lostIn = before + (before >= 10 ? 3 : 0);
        for (int32_t i = 0; i < before + 5; ++i)
        {
            if (i == 0)
                HandDetectorPose();
            feeder->step();
            const SmartPtr<AttributeList> published = graph->store().queryByName("t");
            const AttributePose* raw = RawPose(published);
            EXPECT_EQ(raw != nullptr, i < lostIn) << before << " " << i;
            if (raw != nullptr)
            {
                EXPECT_EQ(raw->hasFlags(0x100), i >= before) << before << " " << i;
            }
            const KitVector<SmartPtr<UsageEvent>> events = sink->takeAll();
            EXPECT_EQ(events.size(), i == lostIn ? 1u : 0u) << before << " " << i;
            if (!events.empty())
            {
                EXPECT_EQ(events[0]->kind, 4);
                bool named = false;
                named = events[0]->field("ti") != nullptr && events[0]->field("ti")->equals("id-t");
                EXPECT_TRUE(named);
            }
        }
    }
    tracker->findInterface<IVENMMessageSender>()->setUsageEventQueue(nullptr);
}

TEST_F(TrackingRoadTest, TheImageTrackersChainBehindACameraDetectsTheTargetAndFollowsIt)
{
    StartChain(written);
    // Each frame's results collected before the next frame: from the frame
    // after the detection on, the target is reported tracked (status 0) at
    // the tracker's pose.
    const int32_t id = chainSet->findTrackableByName("t")->getId();
    int32_t firstReported = -1, reported = 0;
    auto collect = [&](int32_t frame) {
        for (const SmartPtr<Internal::Result>& result : CollectResults())
            if (auto* image = TypeCast<ImageTargetResultImpl>(result.get()); image && image->trackableId == id)
            {
                EXPECT_EQ(image->status, 0);
                EXPECT_LT(sequence->cornerError(image->pose.data, frame), 4.0f) << frame;
                firstReported = firstReported < 0 ? frame : firstReported;
                ++reported;
            }
    };
    const Run run = Follow([&](int32_t i) {
        if (i == 0)
            return;
        collect(i - 1);
        AwaitDetection();
    });
    // Found in the first frame (the activation's abort met no detection and
    // is not left for it); followed from the next one on, while the
    // detector, paired with the tracker, has nothing left to find.
    ASSERT_GE(foundIn, 0);
    EXPECT_EQ(foundIn, 0);
    EXPECT_EQ(run.firstTracked, foundIn + 1);
    EXPECT_EQ(detector->detections(), static_cast<uint64_t>(foundIn + 1));
    ExpectFollowed(run);
    collect(sequence->frameCount() - 1);
    EXPECT_EQ(firstReported, run.firstTracked);
    EXPECT_EQ(reported, sequence->frameCount() - run.firstTracked);
    StopChain();
}

// A finger held over one of two buttons of the followed target: the covered
// one reads pressed in the image tracker's results once its pressed count
// of occluded frames is in its history, until the history forgets them;
// the other is never pressed.
TEST_F(TrackingRoadTest, AButtonCoveredByAFingerReadsPressedInTheImageTrackersResults)
{
    orvex::test::DatasetTarget target = orvex::test::SequenceDatasetTarget(drawn, kSeed);
    const float covered[4] = {-0.3f, 0.05f, -0.12f, -0.13f};
    target.buttons = {{"covered", "-0.3 0.05 -0.12 -0.13"}, {"free", "0.12 0.3 0.3 0.12"}};
    orvex::test::DatasetWriter buttonsWriter(extractor);
    buttonsWriter.add(target);
    const std::string path = buttonsWriter.write(folder.path(""), "buttons");
    // Medium sensitivity: 4 occluded observations of the last 7.
    constexpr int32_t kCount = 4, kHistory = 7;
    orvex::test::SequenceOptions options;
    // The easy path at the other road tests' pace.
    options.span = 0.08f;
    options.frames = 40;
    std::copy(covered, covered + 4, options.finger.rectangle);
    options.finger.firstFrame = 12;
    options.finger.frames = 8;
    sequence = std::make_unique<orvex::test::TrackingSequence>(drawn, options);
    StartChain(path);

    auto* image = TypeCast<ImageTargetImpl>(chainSet->findTrackableByName("t"));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->getNumVirtualButtons(), 2);
    const int32_t id = image->getId(), coveredId = image->getVirtualButton("covered")->getId();
    const int32_t freeId = image->getVirtualButton("free")->getId();
    // Per frame: reported, and each button's state (-1: no record).
    struct Seen
    {
        bool reported = false;
        int32_t covered = -1, free = -1;
    };
    std::vector<Seen> seen(static_cast<size_t>(sequence->frameCount()));
    auto collect = [&](int32_t frame) {
        for (const SmartPtr<Internal::Result>& result : CollectResults())
            if (auto* reportedImage = TypeCast<ImageTargetResultImpl>(result.get());
                reportedImage && reportedImage->trackableId == id)
            {
                Seen& entry = seen[static_cast<size_t>(frame)];
                entry.reported = true;
                for (int32_t k = 0; k < reportedImage->getNumVirtualButtonResults(); ++k)
                {
                    const ImageTargets::VirtualButtonRecord* button = reportedImage->getVirtualButtonResult(k);
                    (button->id == coveredId ? entry.covered : entry.free) = button->pressed ? 1 : 0;
                    EXPECT_TRUE(button->id == coveredId || button->id == freeId);
                }
            }
    };
    const Run run = Follow([&](int32_t i) {
        if (i == 0)
            return;
        collect(i - 1);
        AwaitDetection();
    });
    collect(sequence->frameCount() - 1);
    // The finger does not lose the target.
    ASSERT_EQ(foundIn, 0);
    ExpectFollowed(run);
    // First sight in the first tracked frame, measured from the next.
    const int32_t first = options.finger.firstFrame, last = first + options.finger.frames - 1;
    for (int32_t i = run.firstTracked; i < sequence->frameCount(); ++i)
    {
        SCOPED_TRACE(i);
        const Seen& entry = seen[static_cast<size_t>(i)];
        ASSERT_TRUE(entry.reported);
        EXPECT_EQ(entry.free, 0);
        const bool pressed = i >= first + kCount - 1 && i <= last + kHistory - kCount;
        EXPECT_EQ(entry.covered, pressed ? 1 : 0);
    }
    StopChain();
}

// The target covered for 15 frames is reported lost (event 4) and, once
// shown again near where it was, found by the recovery alone (no detector
// in the graph) within 5 frames: published with 0x80 and event 5, then
// tracked. A lens-covered frame among the covered ones raises nothing.
TEST_F(TrackingRoadTest, ACoveredTargetIsReportedLostThenFoundAgainByTheRecoveryAlone)
{
    SmartPtr<UsageEventSink> sink(new UsageEventSink());
    tracker->findInterface<IVENMMessageSender>()->setUsageEventQueue(sink.get());
    PublishCalibration();
    ASSERT_NE(tracker->engine().frameTracker, nullptr);
    tracker->engine().frameTracker->core().recoveryKeyframeInterval = 0;
    orvex::test::SequenceOptions options;
    options.kind = orvex::test::SequenceKind::Covered;
    options.clutter = false;
    options.frames = 45;
    options.span = 0.06f;
    options.coveredFrame = 20;
    options.coveredFrames = 15;
    options.uniformFrame = 27;
    sequence = std::make_unique<orvex::test::TrackingSequence>(drawn, options);
    firstFrame = feeder->node().frames;
    const int32_t shown = options.coveredFrame + options.coveredFrames;
    int32_t lostEvent = -1, refound = -1, lostEvents = 0, refoundEvents = 0;
    std::vector<float> errors;
    for (int32_t i = 0; i < sequence->frameCount(); ++i)
    {
        if (i == 0)
            HandDetectorPose();
        feeder->step();
        const SmartPtr<AttributeList> published = graph->store().queryByName("t");
        const AttributePose* raw = RawPose(published);
        for (const SmartPtr<UsageEvent>& event : sink->takeAll())
        {
            if (event->kind == 4)
            {
                ++lostEvents;
                lostEvent = i;
            }
            if (event->kind == 5)
            {
                ++refoundEvents;
                EXPECT_EQ(refound, -1) << i;
                refound = i;
                ASSERT_NE(raw, nullptr) << i;
                EXPECT_TRUE(raw->hasFlags(0x80)) << i;
            }
        }
        if (i < options.coveredFrame || (refound >= 0 && i > refound))
        {
            EXPECT_NE(raw, nullptr) << i;
        }
        if (i == options.uniformFrame)
        {
            EXPECT_EQ(raw, nullptr);
        }
        if (refound >= 0 && raw != nullptr)
            errors.push_back(sequence->cornerError(raw->pose(), i));
    }
    EXPECT_EQ(lostEvents, 1);
    EXPECT_GE(lostEvent, options.coveredFrame);
    EXPECT_LE(lostEvent, options.coveredFrame + 3);
    EXPECT_EQ(refoundEvents, 1);
    EXPECT_GE(refound, shown);
    EXPECT_LT(refound, shown + 5);
    ASSERT_FALSE(errors.empty());
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(errors[errors.size() / 2], 2.0f);
    tracker->findInterface<IVENMMessageSender>()->setUsageEventQueue(nullptr);
}
}
