// The "MarkerTracker" node in a graph behind a camera feed: frames of a
// printed frame-id marker become pose attributes and found/lost usage
// events; its target list, camera and image filter as the frame-marker
// tracker reaches them through the node's interfaces.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <tinyxml.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <memory>
#include <vector>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/FrameMarkers/MarkerTrackerNode.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/NodeRequest.h"
#include "Tracking/Services/UsageEvents.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/MarkerFrames.h"

// A named namespace: the directives stay out of the files batched with this one.
namespace marker_node_tests
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

namespace
{
struct NodeOnFeed
{
    explicit NodeOnFeed(const char* source = "camera-back", KitSize frameSize = KitSize{640, 480})
    {
        graph = SmartPtr<NodeGraph>(orvex::test::MakeTestGraph());
        graph->registerFactory(MakeMarkerTrackerNodeFactory());
        feeder = std::make_unique<orvex::test::KitCameraFeeder>(
            *graph, source, frameSize, [this](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t frame) {
                const bool shown = frame < static_cast<int64_t>(visible.size()) && visible[static_cast<size_t>(frame)];
                const orvex::test::MarkerFrame drawn = orvex::test::RenderMarkers(
                    shown ? std::vector<orvex::test::PlacedMarker>{{&texture, pose}}
                          : std::vector<orvex::test::PlacedMarker>{},
                    lens, orvex::test::MarkerFrameOptions());
                for (int32_t y = 0; y < height; ++y)
                    std::memcpy(pixels + static_cast<int64_t>(stride) * y,
                                drawn.grey.pixels.data() + static_cast<int64_t>(width) * y, static_cast<size_t>(width));
            });
        inode = SmartPtr<INode>(graph->createNode("MarkerTracker", nullptr));
        ConnectNodes(feeder->feedNode(), inode.get());
        node = static_cast<MarkerTrackerNode*>(inode->node());
        const float size[2] = {640, 480}, principal[2] = {lens.cx, lens.cy}, focal[2] = {lens.fx, lens.fy};
        const float distortion[4] = {};
        publishCameraCalibration(graph.get(), size, principal, focal, distortion, "camera-back");
    }
    // The pose attributes of the newest frame, in publish order.
    std::vector<SmartPtr<AttributePose>> poses(KitTimestamp frameTime)
    {
        std::vector<SmartPtr<AttributePose>> found;
        const SmartPtr<AttributeList> all = graph->store().queryByType(AttributePose::typeId());
        for (uint64_t i = 0; i < all->size(); ++i)
            if (auto* pose = TypeCast<AttributePose>(all->at(i)); pose != nullptr && pose->dataTime() == frameTime)
                found.push_back(SmartPtr<AttributePose>(pose));
        return found;
    }
    KitTimestamp frameTime() const
    {
        return KitTimestamp::fromNanoseconds(feeder->node().frames * feeder->node().frameInterval);
    }

    orvex::test::WarpCamera lens;
    orvex::test::MarkerTexture texture = orvex::test::FrameMarkerTextureOfId(7);
    orvex::test::WarpPose pose = orvex::test::MarkerPose(texture, lens, 160, 30, 25, 300, 250);
    std::vector<bool> visible;
    SmartPtr<NodeGraph> graph;
    std::unique_ptr<orvex::test::KitCameraFeeder> feeder;
    SmartPtr<INode> inode;
    MarkerTrackerNode* node = nullptr;
};

float MarkerSide(const orvex::test::MarkerTexture& texture)
{
    return static_cast<float>((texture.blackMax - texture.blackMin) / texture.side);
}
}

TEST(MarkerTrackerNode, FramesOfAFrameMarkerBecomePosesAndFoundAndLostEvents)
{
    NodeOnFeed setup;
    setup.visible = {true, true, false, true};
    MarkerTrackerNode& node = *setup.node;
    // The pool's configuration without options is refused; the first user's
    // start registers the stages.
    EXPECT_FALSE(setup.inode->configure(nullptr));
    ASSERT_TRUE(node.findInterface<ITracker>()->start());
    auto* markers = node.findInterface<IMarkerTracker>();
    const float side = MarkerSide(setup.texture);
    const float size[2] = {side, side};
    MarkerHandle* handle = markers->createFrameMarker("seven", 7, size);
    ASSERT_NE(handle, nullptr);
    // The filter keeps a lost target found for its prediction time on the
    // wall clock; without one, a frame without the marker loses it.
    static_cast<MarkerHandleImpl*>(handle)->target()->predictionMilliseconds = 0;
    SmartPtr<UsageEventSink> sink(new UsageEventSink());
    node.findInterface<IVENMMessageSender>()->setUsageEventQueue(sink.get());

    struct Expected
    {
        uint64_t poses;
        int32_t found, lost;
    };
    const Expected expected[] = {{2, 1, 0}, {2, 0, 0}, {0, 0, 1}, {2, 1, 0}};
    for (const Expected& frame : expected)
    {
        setup.feeder->step();
        const KitTimestamp time = setup.frameTime();
        const std::vector<SmartPtr<AttributePose>> poses = setup.poses(time);
        ASSERT_EQ(poses.size(), frame.poses);
        for (size_t i = 0; i < poses.size(); ++i)
        {
            EXPECT_STREQ(poses[i]->name().c_str(), "seven");
            EXPECT_STREQ(poses[i]->source().c_str(), "MarkerTracker");
            // Flags 0 first, then the tracker's flags-4 copy; the raw pose.
            EXPECT_EQ(poses[i]->flags(), i == 0 ? 0u : 4u);
            for (int k = 0; k < 9; ++k)
                EXPECT_NEAR(poses[i]->pose()[k], setup.pose.m[k], 0.03f) << k;
            for (int k = 9; k < 12; ++k)
                EXPECT_NEAR(poses[i]->pose()[k], setup.pose.m[k], 0.02f * std::fabs(setup.pose.m[11])) << k;
        }
        int32_t found = 0, lost = 0;
        for (const SmartPtr<UsageEvent>& event : sink->drain())
        {
            // A detection (kind 1) of type code 8, or a trackable event of kind 4.
            ASSERT_NE(event->field("ti"), nullptr);
            EXPECT_STREQ(event->field("ti")->c_str(), "7");
            EXPECT_EQ(event->time, time);
            const KitString* type = event->field("tt");
            found += event->kind == 1 && type != nullptr && type->equals("8");
            lost += event->kind == MarkerTrackerNode::kLostCode;
        }
        EXPECT_EQ(found, frame.found);
        EXPECT_EQ(lost, frame.lost);
    }
    EXPECT_TRUE(node.cameraReady());
}

TEST(MarkerTrackerNode, TargetsAreMadeAndDestroyedOnlyAsTheirHandlesAllow)
{
    NodeOnFeed setup;
    MarkerTrackerNode& node = *setup.node;
    auto* markers = node.findInterface<IMarkerTracker>();
    const float size[2] = {1, 1};
    // Before the stages there is no target list.
    EXPECT_EQ(markers->createFrameMarker("early", 7, size), nullptr);
    ASSERT_TRUE(node.findInterface<ITracker>()->start());
    for (int32_t id : {-1, 512})
        EXPECT_EQ(markers->createFrameMarker("bad", id, size), nullptr) << id;
    EXPECT_EQ(markers->getNumMarkers(), 0);
    EXPECT_TRUE(node.driver().markerDetectors().empty());

    MarkerHandle* first = markers->createFrameMarker("a", 0, size);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(node.driver().markerDetectors().size(), 1u);
    MarkerHandle* second = markers->createFrameMarker("b", 511, size);
    ASSERT_NE(second, nullptr);
    // One detector for every frame-id marker; a name is one target's.
    EXPECT_EQ(node.driver().markerDetectors().size(), 1u);
    EXPECT_EQ(markers->createFrameMarker("a", 3, size), nullptr);
    EXPECT_EQ(markers->getNumMarkers(), 2);
    EXPECT_EQ(markers->getMarker(0), first);
    EXPECT_EQ(markers->getMarker(1), second);
    EXPECT_EQ(markers->getMarker(-1), nullptr);
    EXPECT_EQ(markers->getMarker(2), nullptr);
    int32_t id = -1;
    EXPECT_TRUE(second->getMarkerId(id));
    EXPECT_EQ(id, 511);

    // A handle that is not its target's own, and none at all, are refused.
    MarkerHandleImpl stranger(static_cast<MarkerHandleImpl*>(first)->target());
    EXPECT_FALSE(markers->destroyMarker(&stranger));
    EXPECT_FALSE(markers->destroyMarker(nullptr));
    EXPECT_EQ(markers->getNumMarkers(), 2);
    EXPECT_TRUE(markers->destroyMarker(first));
    EXPECT_EQ(markers->getNumMarkers(), 1);
    EXPECT_EQ(markers->getMarker(0), second);

    // A later start keeps the target list (the tracker holds its handles).
    ASSERT_TRUE(node.findInterface<ITracker>()->start());
    EXPECT_EQ(markers->getNumMarkers(), 1);
    EXPECT_EQ(markers->getMarker(0), second);
}

TEST(MarkerTrackerNode, TheCameraFollowsTheProcessingSizeAndOnlyItsOwnImagesAreTaken)
{
    NodeOnFeed setup("camera-front");
    setup.visible = {true, true, true};
    MarkerTrackerNode& node = *setup.node;
    ASSERT_TRUE(node.findInterface<ITracker>()->start());
    auto* vision = node.findInterface<IVisionTracker>();
    KitVector<ImageFormatRecord> formats;
    EXPECT_FALSE(vision->getImageFormats(formats));

    CameraCalibration calibration;
    setup.lens.fill(calibration);
    ASSERT_TRUE(vision->setCalibration(&calibration));
    ASSERT_TRUE(vision->getImageFormats(formats));
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].width, 640);
    EXPECT_EQ(formats[0].height, 480);
    EXPECT_EQ(formats[0].format, MarkerTrackerNode::kGreyFormat);
    EXPECT_EQ(formats[0].first, 1);

    // A third of the size does not fit: the camera stays as it was.
    EXPECT_FALSE(vision->setImageSize(213, 160));
    EXPECT_EQ(node.imageWidth(), 640);
    EXPECT_FLOAT_EQ(node.activeCalibration().focalX, setup.lens.fx);
    // Half of it halves the principal point and the focal lengths.
    ASSERT_TRUE(vision->setImageSize(320, 240));
    EXPECT_EQ(node.imageWidth(), 320);
    EXPECT_EQ(node.imageHeight(), 240);
    EXPECT_FLOAT_EQ(node.activeCalibration().principalX, setup.lens.cx / 2);
    EXPECT_FLOAT_EQ(node.activeCalibration().principalY, setup.lens.cy / 2);
    EXPECT_FLOAT_EQ(node.activeCalibration().focalX, setup.lens.fx / 2);
    EXPECT_FLOAT_EQ(node.activeCalibration().focalY, setup.lens.fy / 2);
    ASSERT_TRUE(vision->setImageSize(640, 480));

    const float side = MarkerSide(setup.texture);
    const float size[2] = {side, side};
    ASSERT_NE(node.findInterface<IMarkerTracker>()->createFrameMarker("seven", 7, size), nullptr);
    // The feed's camera is another one: nothing is taken.
    setup.feeder->step();
    EXPECT_TRUE(setup.poses(setup.frameTime()).empty());
    // Named as the feed, the marker is found; at another size it is not.
    vision->setCameraName(KitString("camera-front"));
    setup.feeder->step();
    EXPECT_EQ(setup.poses(setup.frameTime()).size(), 2u);
    ASSERT_TRUE(vision->setImageSize(320, 240));
    setup.feeder->step();
    EXPECT_TRUE(setup.poses(setup.frameTime()).empty());
}

TEST(MarkerTrackerNode, TheTrackerOffersTheNodeClassOnceItIsInstalled)
{
    MarkerTrackerImpl tracker;
    SetMarkerTrackerNodeType(nullptr);
    EXPECT_EQ(tracker.nodeTypeCount(), 0);
    InstallFrameMarkerHooks();
    ASSERT_EQ(tracker.nodeTypeCount(), 1);
    EXPECT_EQ(tracker.nodeType(1), nullptr);
    std::unique_ptr<NodeFactory> factory(tracker.nodeType(0));
    ASSERT_NE(factory, nullptr);
    EXPECT_STREQ(factory->typeName(), "MarkerTracker");
    SmartPtr<BaseNode> node(factory->create());
    EXPECT_NE(node->findInterface<IMarkerTracker>(), nullptr);
    EXPECT_NE(node->findInterface<IVisionTracker>(), nullptr);
    SetMarkerTrackerNodeType(nullptr);
}

TEST(MarkerTrackerNode, TheConfigurationNamesTheFileAndTheModes)
{
    NodeOnFeed setup;
    setup.visible = {true};
    MarkerTrackerNode& node = *setup.node;
    std::string folder = (std::filesystem::temp_directory_path() / "marker-node-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    struct Remove
    {
        std::string path;
        ~Remove() { std::filesystem::remove_all(path); }
    } remove{folder};
    // A multi-marker card of one simple-id member: the multi-point estimator
    // takes only multi-marker targets.
    setup.texture = orvex::test::SimpleIdMarkerTextureOfId(11);
    setup.pose = orvex::test::MarkerPose(setup.texture, setup.lens, 160, 30, 25, 300, 250);
    const std::string file = folder + "/config.xml";
    std::ofstream(folder + "/card.txt") << "size: " << MarkerSide(setup.texture) << "\nsimple-id: 11\noffset: 0 0 0\n";
    std::ofstream(file) << "<?xml version='1.0'?><VRIXConfig><Tracking><Marker name='card' type='multi' file='" << folder
                        << "/card.txt'/></Tracking></VRIXConfig>";

    struct Case
    {
        const char* xml;
        bool accepted;
    };
    const std::string good = "<Node><Config file='" + file + "' occlusionResistant='true'/></Node>";
    const Case cases[] = {
        {"<Node/>", false},
        {"<Node><Config occlusionResistant='true'/></Node>", false},
        {"<Node><Config file='/nowhere/config.xml'/></Node>", false},
        {good.c_str(), true},
    };
    for (const Case& c : cases)
    {
        TiXmlDocument document;
        document.Parse(c.xml);
        EXPECT_EQ(setup.inode->configure(document.RootElement()), c.accepted) << c.xml;
    }
    // "occlusionResistant" turns the driver's occlusion pass on and selects
    // the multi-point estimator, which follows nothing.
    EXPECT_TRUE(node.multiPointMode());
    EXPECT_TRUE(node.driver().occlusionResistant());
    ASSERT_NE(node.driver().poseEstimator(), nullptr);
    EXPECT_TRUE(node.driver().poseEstimator()->isOfType("PoseEstimatorGNMulti"));
    EXPECT_EQ(node.driver().markerFollower(), nullptr);
    EXPECT_EQ(node.findInterface<IMarkerTracker>()->getNumMarkers(), 1);

    // The estimator's point lists go out before the poses.
    setup.feeder->step();
    const KitTimestamp time = setup.frameTime();
    EXPECT_EQ(setup.poses(time).size(), 2u);
    const SmartPtr<AttributeList> images = setup.graph->store().queryByType(AttributeVecVec2F::typeId());
    const SmartPtr<AttributeList> models = setup.graph->store().queryByType(AttributeVecVec3F::typeId());
    ASSERT_EQ(images->size(), 1u);
    ASSERT_EQ(models->size(), 1u);
    const auto* imagePoints = static_cast<const AttributeVecVec2F*>(images->at(0));
    EXPECT_EQ(imagePoints->dataTime(), time);
    EXPECT_EQ(imagePoints->getPoints().size(), static_cast<uint64_t>(node.driver().estimatorPointCount()));
    EXPECT_EQ(static_cast<const AttributeVecVec3F*>(models->at(0))->getPoints().size(), imagePoints->getPoints().size());
    EXPECT_GT(imagePoints->getPoints().size(), 0u);
}

TEST(MarkerTrackerWithItsNode, MarkersAreTheNodesTargetsAndResultsItsPublishedPoses)
{
    InstallFrameMarkerHooks();
    NodeOnFeed setup("camera-back");
    setup.visible = {true, true};
    NodeHandleManager leases(setup.graph.get());
    // The tracker names its node's camera by the camera node's instance name.
    setup.feeder->feedNode()->setInstanceName("camera-back");
    auto tracker = std::make_unique<MarkerTrackerImpl>();
    ASSERT_TRUE(tracker->attach(setup.graph.get(), setup.feeder->feedNode(), &leases));
    ASSERT_TRUE(tracker->hasNode());
    ASSERT_TRUE(tracker->initialise());
    ASSERT_TRUE(tracker->start());
    const float side = MarkerSide(setup.texture);
    FrameMarkerImpl* seven = tracker->createFrameMarker("seven", 7, Vec2F{{side, side}});
    FrameMarkerImpl* again = tracker->createFrameMarker("seven again", 7, Vec2F{{side, side}});
    ASSERT_NE(seven, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(tracker->createFrameMarker("refused", 512, Vec2F{{1, 1}}), nullptr);
    EXPECT_EQ(tracker->getNumMarkers(), 2);
    EXPECT_EQ(tracker->getMarkerById(7), seven);  // the first made
    EXPECT_EQ(tracker->getMarkerById(8), nullptr);
    EXPECT_EQ(tracker->getMarker(-1), nullptr);
    EXPECT_EQ(tracker->getMarker(2), nullptr);
    EXPECT_EQ(seven->getMarkerKind(), 0);
    EXPECT_STREQ(seven->getName().c_str(), "seven");
    ASSERT_TRUE(seven->setSize(Vec2F{{side, side}}));
    EXPECT_FLOAT_EQ(seven->getSize().data[0], side);
    // The lease's node, made behind the camera (the fixture's own one has no targets).
    ASSERT_NE(tracker->markerNode(), nullptr);
    auto* node = static_cast<MarkerTrackerNode*>(tracker->markerNode()->node());
    ASSERT_NE(node, setup.node);
    ASSERT_EQ(node->findInterface<IMarkerTracker>()->getNumMarkers(), 2);

    setup.feeder->step();
    const KitTimestamp time = setup.frameTime();
    // What must not become a result: another frame's pose, another source's,
    // one without flag 4, and a second pose of the same marker.
    auto publish = [&](const char* name, const char* source, uint32_t flags, KitTimestamp at) {
        SmartPtr<AttributePose> pose(setup.graph->attributePool().acquire<AttributePose>());
        const float values[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9, 9};
        pose->setName(name);
        pose->setSource(source);
        pose->setFlags(flags);
        pose->setDataTime(at);
        pose->setPose(values);
        setup.graph->store().publish(pose.get());
    };
    ASSERT_NE(tracker->createFrameMarker("nine", 9, Vec2F{{side, side}}), nullptr);
    publish("nine", "MarkerTracker", 4, KitTimestamp::fromNanoseconds(time.toNanoseconds() - 1));
    publish("nine", "DuridazAZO5", 4, time);
    publish("nine", "MarkerTracker", 0, time);
    publish("seven", "MarkerTracker", 4, time);
    KitVector<SmartPtr<Internal::Result>> results;
    tracker->collectFrameResults(setup.graph->store(), results, time);
    ASSERT_EQ(results.size(), 1u);
    auto* result = TypeCast<MarkerResultImpl>(results[0].get());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getId(), 7);
    // [R | t] rows from the attribute's rotation, then translation.
    const Matrix34F pose = result->getPose();
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pose.data[r * 4 + c], setup.pose.m[r * 3 + c], 0.03f);
        EXPECT_NEAR(pose.data[r * 4 + 3], setup.pose.m[9 + r], 0.02f * std::fabs(setup.pose.m[11]));
    }

    // Results come back to the pool and are used again.
    MarkerResultImpl* pooled = result;
    SmartPtr<MarkerResult> foreign(new MarkerResult());
    EXPECT_FALSE(tracker->reclaimResult(foreign.get()));
    EXPECT_TRUE(tracker->reclaimResult(results[0].get()));
    results.clear();
    EXPECT_EQ(tracker->pooledResultCount(), 1u);
    setup.feeder->step();
    tracker->collectFrameResults(setup.graph->store(), results, setup.frameTime());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].get(), pooled);

    FrameMarkerImpl stranger(7, nullptr, tracker.get());
    EXPECT_FALSE(tracker->destroyMarker(&stranger));
    EXPECT_FALSE(tracker->destroyMarker(nullptr));
    EXPECT_TRUE(tracker->destroyMarker(seven));
    EXPECT_EQ(tracker->getNumMarkers(), 2);
    EXPECT_EQ(node->findInterface<IMarkerTracker>()->getNumMarkers(), 2);
    EXPECT_EQ(tracker->getMarkerById(7), again);

    tracker->stop();
    tracker->deinitialise();
    EXPECT_EQ(tracker->getNumMarkers(), 0);
    tracker->detach();
    // Released, the tracker has no node and no least list to fall back on.
    EXPECT_FALSE(tracker->start());
    EXPECT_FALSE(tracker->initialise());
    EXPECT_EQ(tracker->createFrameMarker("late", 3, Vec2F{{1, 1}}), nullptr);
    SetMarkerTrackerNodeType(nullptr);
}

namespace
{
// The camera's output formats as a camera node takes them.
class RecordedFormats final : public IImageSequence
{
public:
    explicit RecordedFormats(BaseNode* node) : IImageSequence(node, node->interfaces()) {}
    bool open(const PLCameraRecord&) override { return true; }
    bool close() override { return true; }
    bool addOutputFormat(int32_t width, int32_t height, uint32_t format) override
    {
        asked.push_back({width, height, format, 1});
        return true;
    }
    bool addOutputFormatScaled(float, float, uint32_t) override { return false; }
    void clearOutputFormats() override {}
    float getAverageFrameTime() override { return 0; }

    std::vector<ImageFormatRecord> asked;
};
}

TEST(MarkerTrackerWithItsNode, ACameraChangeGivesTheNodeItsCameraAndAsksForItsGreyImages)
{
    InstallFrameMarkerHooks();
    NodeOnFeed setup("camera-back");
    setup.visible = {true};
    BaseNode* camera = setup.feeder->feedNode()->node();
    // Gone before the node (which never deletes what a test registers).
    auto formats = std::make_unique<RecordedFormats>(camera);
    camera->registerInterface(IImageSequence::interfaceName(), IImageSequence::typeId(), formats.get());
    NodeHandleManager leases(setup.graph.get());
    auto tracker = std::make_unique<MarkerTrackerImpl>();
    // Without a node nothing is asked.
    tracker->onCameraChanged(nullptr);
    EXPECT_TRUE(formats->asked.empty());

    setup.feeder->feedNode()->setInstanceName("camera-back");
    ASSERT_TRUE(tracker->attach(setup.graph.get(), setup.feeder->feedNode(), &leases));
    auto* node = static_cast<MarkerTrackerNode*>(tracker->markerNode()->node());
    // No mode: the calibration from the graph at its own size.
    tracker->onCameraChanged(nullptr);
    ASSERT_EQ(formats->asked.size(), 1u);
    EXPECT_EQ(formats->asked[0].width, 640);
    EXPECT_EQ(formats->asked[0].height, 480);
    EXPECT_EQ(formats->asked[0].format, MarkerTrackerNode::kGreyFormat);
    EXPECT_TRUE(node->cameraReady());

    // A mode captures at half the calibrated size: the node works there.
    PerformanceSetValues half;
    half.captureWidth = 320;
    half.captureHeight = 240;
    const SmartPtr<CameraModeView> mode(new CameraModeView(&half));
    tracker->onCameraChanged(mode.get());
    ASSERT_EQ(formats->asked.size(), 2u);
    EXPECT_EQ(formats->asked[1].width, 320);
    EXPECT_EQ(formats->asked[1].height, 240);
    EXPECT_EQ(node->imageWidth(), 320);
    EXPECT_FLOAT_EQ(node->activeCalibration().focalX, setup.lens.fx / 2);

    // A camera the graph holds no calibration of changes nothing.
    tracker->setCameraNode(setup.feeder->feedNode());
    node->setCameraName(KitString("camera-front"));
    tracker->onCameraChanged(mode.get());
    EXPECT_EQ(formats->asked.size(), 2u);
    EXPECT_EQ(node->imageWidth(), 320);
    tracker->detach();
    SetMarkerTrackerNodeType(nullptr);
}
}
