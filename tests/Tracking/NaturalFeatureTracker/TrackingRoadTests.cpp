// The tracker node following a target through a rendered sequence: its
// data set written from the drawn texture, frames fed at 640 x 480, the
// first pose either the detector's offset pose handed in once or the
// detector node's own, found in the frames behind the tracker as the image
// tracker chains them; then every frame's published raw pose, bits and
// correspondences checked against the truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TrackingSequences.h"

using namespace VRIX;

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
        feeder = std::make_unique<orvex::test::KitCameraFeeder>(
            *graph, "camera-back", KitSize{640, 480},
            [this](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t frame) {
                orvex::test::WarpPyramid pyramid;
                sequence->render(static_cast<int32_t>(std::min<int64_t>(frame, sequence->frameCount() - 1)),
                                 pyramid);
                for (int32_t y = 0; y < height; ++y)
                    std::memcpy(pixels + static_cast<int64_t>(y) * stride, pyramid.levels[0].row(y),
                                static_cast<size_t>(width));
            });
        trackerNode = SmartPtr<INode>(graph->createNode("DuridazAZO5", nullptr));
        ASSERT_NE(trackerNode, nullptr);
        ASSERT_TRUE(ConnectNodes(feeder->feedNode(), trackerNode.get()));
        tracker = static_cast<DuridazAZO5*>(trackerNode->node());
        ASSERT_TRUE(tracker->configure(nullptr));

        extractor.buildTables();
        writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
        orvex::test::DatasetTarget target;
        target.name = "t";
        target.seed = kSeed;
        target.width = drawn.width;
        target.height = drawn.height;
        target.keypointBudget = 1000;
        writer->add(target);
        written = writer->write(folder.path(""), "set");
        Load(tracker->findInterface<ITracker>());
    }
    void TearDown() override
    {
        for (auto& [face, set] : sets)
        {
            face->deactivateDataSet(set);
            ReleaseReference(set);
        }
        sets.clear();
        detectorNode = nullptr;
        trackerNode = nullptr;
        feeder.reset();
        if (graph)
            graph->tearDown();
        graph = nullptr;
        orvex::test::RemoveDataSetKey();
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
    void PublishCalibration()
    {
        const float size[2] = {640, 480}, principal[2] = {320, 240}, focal[2] = {500, 500}, distortion[4] = {};
        publishCameraCalibration(graph.get(), size, principal, focal, distortion, "camera-back");
    }

    struct Run
    {
        int32_t firstTracked = -1, tracked = 0, small = 0, withCorrespondences = 0;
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
            const AttributePose* raw = nullptr;
            for (uint64_t k = 0; k < published->size(); ++k)
                if (auto* pose = TypeCast<AttributePose>(published->at(k)))
                    if (pose->source().equals("DuridazAZO5") && pose->hasFlags(1) &&
                        pose->dataTime().toNanoseconds() == frameTime)
                        raw = pose;
            if (raw == nullptr)
                continue;
            if (run.firstTracked < 0)
                run.firstTracked = i;
            ++run.tracked;
            run.small += raw->hasFlags(0x20) ? 1 : 0;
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
        std::sort(run.errors.begin(), run.errors.end());
        EXPECT_LT(run.errors[run.errors.size() / 2], 2.0f);
        EXPECT_LT(run.errors[std::min(run.errors.size() - 1, run.errors.size() * 95 / 100)], 4.0f);
        EXPECT_GT(run.small, run.tracked / 2);
    }

    orvex::test::SequenceTarget drawn;
    std::unique_ptr<orvex::test::TrackingSequence> sequence;
    SmartPtr<NodeGraph> graph;
    std::unique_ptr<orvex::test::KitCameraFeeder> feeder;
    SmartPtr<INode> trackerNode, detectorNode;
    DuridazAZO5* tracker = nullptr;
    DetectionKeypointExtractor extractor;
    std::unique_ptr<orvex::test::DatasetWriter> writer;
    orvex::test::SignedDataSetFolder folder;
    std::string written;
    std::vector<std::pair<ITracker*, IDataSet*>> sets;
};

TEST_F(TrackingRoadTest, TheNodeTracksTheEasySequenceFromTheDetectorsOffsetPose)
{
    PublishCalibration();
    const Run run = Follow([&](int32_t i) {
        if (i != 0)
            return;
        // The detector's pose of the first frame, as it publishes it.
        SmartPtr<AttributePose> pose(graph->attributePool().acquire<AttributePose>());
        pose->setName("t");
        pose->setSource("DetectorNFT5");
        pose->setFlags(0);
        pose->setPose(sequence->detectorPose().m);
        pose->setPayload(TaggedByteArray("t", 0));
        pose->setDataTime(KitTimestamp::fromNanoseconds(feeder->node().frameInterval));
        graph->store().publish(pose.get());
    });
    // Its first pose is published in the frame its input arrives.
    EXPECT_EQ(run.firstTracked, 0);
    ExpectFollowed(run);
}

TEST_F(TrackingRoadTest, TheDetectorBehindTheTrackerFindsTheTargetWhichIsThenFollowed)
{
    // The detector after the tracker, as the image tracker chains them,
    // paired with it: its pose of a frame is the tracker's input in the next.
    std::srand(5);
    ASSERT_TRUE(graph->registerFactory(MakeNaturalFeatureNodeFactory(0)));
    detectorNode = SmartPtr<INode>(graph->createNode("DetectorNFT5", nullptr));
    ASSERT_NE(detectorNode, nullptr);
    ASSERT_TRUE(ConnectNodes(trackerNode.get(), detectorNode.get()));
    auto* detector = static_cast<DetectorNFT5*>(detectorNode->node());
    ASSERT_TRUE(detector->configure(nullptr));
    detector->setCameraName("camera-back");
    tracker->setCameraName("camera-back");
    ASSERT_TRUE(detector->setTracker(trackerNode.get()));
    Load(detector->findInterface<ITracker>());
    PublishCalibration();

    const Run run = Follow([](int32_t) {});
    // Found in the first frame, followed from the second; once its only
    // target is tracked the detector has nothing left to find.
    EXPECT_EQ(detector->detections(), 1u);
    EXPECT_EQ(run.firstTracked, 1);
    ExpectFollowed(run);
}
}
