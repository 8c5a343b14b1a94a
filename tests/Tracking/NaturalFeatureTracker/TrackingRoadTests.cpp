// The tracker node following a target through a rendered sequence: its
// data set written from the drawn texture, frames fed at 640 x 480, the
// detector's offset pose handed in once, then every frame's published raw
// pose, bits and correspondences checked against the truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TrackingSequences.h"

using namespace VRIX;

namespace
{
TEST(TrackingRoadTest, TheNodeTracksTheEasySequenceFromTheDetectorsOffsetPose)
{
    ASSERT_TRUE(orvex::test::InstallDataSetKey());
    constexpr uint32_t kSeed = 57;
    orvex::test::SequenceTarget drawn;
    drawn.build(kSeed);
    orvex::test::SequenceOptions options;
    options.span = 0.12f;
    const orvex::test::TrackingSequence sequence(drawn, options);

    SmartPtr<NodeGraph> graph(orvex::test::MakeTestGraph());
    ASSERT_TRUE(graph->registerFactory(new TypedNodeFactory<DuridazAZO5>("DuridazAZO5")));
    auto feeder = std::make_unique<orvex::test::KitCameraFeeder>(
        *graph, "camera-back", KitSize{640, 480},
        [&](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t frame) {
            orvex::test::WarpPyramid pyramid;
            sequence.render(static_cast<int32_t>(std::min<int64_t>(frame, sequence.frameCount() - 1)), pyramid);
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(pixels + static_cast<int64_t>(y) * stride, pyramid.levels[0].row(y),
                            static_cast<size_t>(width));
        });
    SmartPtr<INode> node(graph->createNode("DuridazAZO5", nullptr));
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(ConnectNodes(feeder->feedNode(), node.get()));
    auto* tracker = static_cast<DuridazAZO5*>(node->node());
    ITracker* face = tracker->findInterface<ITracker>();
    ASSERT_TRUE(tracker->configure(nullptr));
    const float size[2] = {640, 480}, principal[2] = {320, 240}, focal[2] = {500, 500}, distortion[4] = {};
    publishCameraCalibration(graph.get(), size, principal, focal, distortion, "camera-back");

    DetectionKeypointExtractor extractor;
    extractor.buildTables();
    orvex::test::DatasetWriter writer(extractor);
    orvex::test::DatasetTarget target;
    target.name = "t";
    target.seed = kSeed;
    target.width = drawn.width;
    target.height = drawn.height;
    target.keypointBudget = 1000;
    writer.add(target);
    orvex::test::SignedDataSetFolder folder;
    IDataSet* set = face->createDataSet(0);
    ASSERT_TRUE(set->load(StoragePath(writer.write(folder.path(""), "set").c_str(), kStorageFull)));
    ASSERT_TRUE(face->activateDataSet(set));

    std::vector<float> errors;
    int32_t tracked = 0, small = 0, withCorrespondences = 0;
    for (int32_t i = 0; i < sequence.frameCount(); ++i)
    {
        if (i == 0)
        {
            // The detector's pose of the first frame, as it publishes it.
            SmartPtr<AttributePose> pose(graph->attributePool().acquire<AttributePose>());
            pose->setName("t");
            pose->setSource("DetectorNFT5");
            pose->setFlags(0);
            pose->setPose(sequence.detectorPose().m);
            pose->setPayload(TaggedByteArray("t", 0));
            pose->setDataTime(KitTimestamp::fromNanoseconds(feeder->node().frameInterval));
            graph->store().publish(pose.get());
        }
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
        ++tracked;
        small += raw->hasFlags(0x20) ? 1 : 0;
        errors.push_back(sequence.cornerError(raw->pose(), i));
        for (uint64_t k = 0; k < published->size(); ++k)
            if (auto* list = TypeCast<AttributePointCorrespondences>(published->at(k)))
                if (list->dataTime().toNanoseconds() == frameTime && list->get().size() >= 12)
                    ++withCorrespondences;
    }
    EXPECT_EQ(tracked, sequence.frameCount());
    EXPECT_EQ(withCorrespondences, tracked);
    std::sort(errors.begin(), errors.end());
    ASSERT_FALSE(errors.empty());
    EXPECT_LT(errors[errors.size() / 2], 2.0f);
    EXPECT_LT(errors[std::min(errors.size() - 1, errors.size() * 95 / 100)], 4.0f);
    EXPECT_GT(small, tracked / 2);

    face->deactivateDataSet(set);
    ReleaseReference(set);
    node = nullptr;
    feeder.reset();
    graph->tearDown();
    graph = nullptr;
    orvex::test::RemoveDataSetKey();
}
}
