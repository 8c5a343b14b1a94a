// The SLAM tracker node on its own graph: the mapper it attaches to, the
// requested sizes and level settings of its camera setup, the flags of its
// poses, its frame inputs taken from the store (depth and colour images,
// target poses and the natural-feature tracker's correspondences, prior
// poses, gravity) and its adapters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/NaturalFeatureTracker/FrameTracker.h"
#include "Tracking/NaturalFeatureTracker/TargetRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "Tracking/SLAMMapper/Hooks/Coupler.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SLAMTracking/SLAMTrackerPoses.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/CameraImages.h"
#include "tests/support/PlacedFeatures.h"
#include "tests/support/ScriptedSlamTracker.h"

using namespace VRIX;

// A named namespace: the unity build joins this file with the others.
namespace slam_tracker_tests
{
CameraCalibration Pinhole(float width, float height, float focal)
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{width, height}, Vec2{focal, focal}, Vec2{width / 2, height / 2}, none);
    return camera;
}

KitTimestamp At(int64_t nanoseconds)
{
    return KitTimestamp::fromNanoseconds(1000000 + nanoseconds);
}

// A graph with the SLAM classes: source -> the nodes made, in order.
struct TrackerRig
{
    TrackerRig() : graph(NodeGraph::create())
    {
        RegisterNodeFactories(*graph);
        for (int32_t i = 0; i < SLAMModule::nodeFactoryCount(); ++i)
            graph->registerFactory(SLAMModule::createNodeFactory(i));
        graph->registerFactory(new TypedNodeFactory<orvex::test::ScriptedSlamTracker>("ScriptedSlamTracker"));
        source = graph->createNode("SourceNode", nullptr);
        last = source.get();
        graph->addSource(source->node()->findInterface<ISourceNode>());
        tracker = TypeCast<SLAMTracker>(add("SLAMTracker")->node());
    }
    ~TrackerRig()
    {
        nodes.clear();
        source = nullptr;
        graph->tearDown();
    }

    INode* add(const char* type, const char* group = nullptr)
    {
        SmartPtr<INode> node(graph->createNode(type, group));
        EXPECT_NE(node, nullptr) << type;
        EXPECT_TRUE(ConnectNodes(last, node.get()));
        last = node.get();
        nodes.push_back(node);
        return node.get();
    }
    SLAMTrackingCore& core() { return *tracker->trackingCore(); }

    void publishPose(const char* name, const char* from, uint32_t flags, KitTimestamp t, const float pose[12],
                     const KitByteArray& key = KitByteArray())
    {
        SmartPtr<AttributePose> attribute(graph->attributePool().acquire<AttributePose>());
        attribute->setName(name);
        attribute->setSource(from);
        attribute->setFlags(flags);
        attribute->setDataTime(t);
        attribute->setPose(pose);
        attribute->setPayload(key);
        graph->store().publish(attribute.get());
    }
    void publishImage(uint32_t format, KitTimestamp t, KitSize size = KitSize{8, 6})
    {
        SmartPtr<SharedImage> image(graph->imagePool().acquire(size, format, 16));
        orvex::test::PublishCameraImage(*graph, image.get(), t);
    }
    void publishVector(const char* name, const float value[3])
    {
        SmartPtr<AttributeVec3F> attribute(graph->attributePool().acquire<AttributeVec3F>());
        attribute->setName(name);
        attribute->set(value);
        graph->store().publish(attribute.get());
    }
    // The setup given through the camera's adapter, taken at the next step
    // (which stops without a mapper).
    void calibrate(const CameraCalibration& camera)
    {
        IVisionTracker* vision = tracker->findInterface<IVisionTracker>();
        vision->setCameraName(KitString("camera"));
        ASSERT_TRUE(vision->setCalibration(&camera));
        tracker->process();
    }

    SmartPtr<NodeGraph> graph;
    SmartPtr<INode> source;
    INode* last = nullptr;
    std::vector<SmartPtr<INode>> nodes;
    SLAMTracker* tracker = nullptr;
};

class TrackerGraph : public ::testing::Test, public TrackerRig
{
};

const float kPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.1f, 0.2f, 2.0f};
}
using namespace slam_tracker_tests;

// The graph's mapper: the only one whatever its group; of several, the one
// of the tracker's group; of several there, the first that runs; none of
// its group: none.
TEST_F(TrackerGraph, TheMapperOfItsOwnGroupIsAttached)
{
    const struct
    {
        std::vector<const char*> groups;  // one mapper each, in graph order (null: "default")
        int32_t paused;                   // the mapper paused, or -1
        int32_t expected;                 // the mapper attached, or -1
    } rows[] = {{{"3DRO"}, -1, 0},
                {{"3DRO", nullptr}, -1, 1},
                {{nullptr, "3DRO", nullptr}, 0, 2},
                {{"3DRO", "other"}, -1, -1}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.groups.size());
        TrackerRig fresh;
        std::vector<INode*> mappers;
        for (const char* group : row.groups)
            mappers.push_back(fresh.add("SLAMMapper", group));
        if (row.paused >= 0)
            mappers[size_t(row.paused)]->setPaused(kNodePaused);
        EXPECT_EQ(fresh.tracker->attachMapper(), row.expected >= 0);
        EXPECT_EQ(fresh.tracker->mapperNode(),
                  row.expected >= 0 ? TypeCast<SLAMMapper>(mappers[size_t(row.expected)]->node()) : nullptr);
        EXPECT_EQ(fresh.core().isAttached(), row.expected >= 0);
    }
    // Without any mapper a step stops at the attachment and tries again.
    TrackerRig alone;
    alone.calibrate(Pinhole(640, 480, 500));
    EXPECT_FALSE(alone.core().isAttached());
    alone.add("SLAMMapper");
    alone.tracker->process();
    EXPECT_TRUE(alone.core().isAttached());
}

// A coupler of the tracker's group that starts maps from targets (coupling
// on, keyframes on, a feature source) takes the map's start from the
// tracker; one of another group, or one lacking any of the three, does not.
TEST_F(TrackerGraph, ACouplerOfItsGroupWithFeaturesTakesTheMapsStart)
{
    orvex::test::PlacedFeatures features;
    features.place(25, 1.0f);
    EXPECT_FALSE(tracker->couplerStartsMap());
    auto* other = TypeCast<SLAMCoupler>(add("SLAMCoupler", "other")->node());
    auto* coupler = TypeCast<SLAMCoupler>(add("SLAMCoupler")->node());
    ASSERT_NE(other->configurationHolder(), coupler->configurationHolder());
    other->core()->setFeatureSource(&features.face);
    other->configurationHolder()->configuration().coupling.couplerEnabled = 1;
    coupler->core()->setFeatureSource(&features.face);
    EXPECT_FALSE(tracker->couplerStartsMap());  // coupling off in the tracker's group
    coupler->configurationHolder()->configuration().coupling.couplerEnabled = 1;
    EXPECT_TRUE(tracker->couplerStartsMap());
    coupler->core()->setKeyframesEnabled(false);
    EXPECT_FALSE(tracker->couplerStartsMap());
    coupler->core()->setKeyframesEnabled(true);
    coupler->core()->setFeatureSource(nullptr);
    EXPECT_FALSE(tracker->couplerStartsMap());
}

// A requested size of half the calibration's halves the principal point and
// the focal lengths (by the longer side's factor); a third is refused, the previous size staying in force
// (also for the formats the camera is asked for). Above 800 pixels the frame
// is taken in 5 levels (4 worked), else in 4 (3).
TEST_F(TrackerGraph, RequestedSizesFitTheCalibrationOrAreRefused)
{
    IVisionTracker* vision = tracker->findInterface<IVisionTracker>();
    KitVector<ImageFormatRecord> formats;
    EXPECT_FALSE(vision->getImageFormats(formats));
    calibrate(Pinhole(640, 480, 500));
    ASSERT_TRUE(vision->getImageFormats(formats));
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].width, 640);
    EXPECT_EQ(formats[0].format, kPixelFormatGrayscale);
    EXPECT_EQ(formats[0].first, 1);

    const struct
    {
        int32_t width, height;
        bool accepted;
        float size[2], principal[2], focal;
        int32_t levels, workingLevels;
    } rows[] = {{320, 240, true, {320, 240}, {160, 120}, 250, 4, 3},
                {213, 160, false, {320, 240}, {160, 120}, 250, 4, 3},
                {640, 480, true, {640, 480}, {320, 240}, 500, 4, 3},
                {640, 240, true, {640, 240}, {320, 120}, 500, 4, 3},
                {640, 160, false, {640, 240}, {320, 120}, 500, 4, 3}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        EXPECT_EQ(vision->setImageSize(row.width, row.height), row.accepted);
        tracker->process();
        const CameraCalibration& working = tracker->workingCalibration();
        EXPECT_EQ(working.width, row.size[0]);
        EXPECT_EQ(working.height, row.size[1]);
        EXPECT_EQ(working.principalX, row.principal[0]);
        EXPECT_EQ(working.principalY, row.principal[1]);
        EXPECT_EQ(working.focalX, row.focal);
        EXPECT_EQ(working.focalY, row.focal);
        EXPECT_EQ(core().calibration().width, row.size[0]);
        EXPECT_EQ(tracker->frameData().levelCount(), row.levels);
        EXPECT_EQ(tracker->frameData().workingLevelCount(), row.workingLevels);
        ASSERT_TRUE(vision->getImageFormats(formats));
        EXPECT_EQ(formats[0].width, int32_t(row.size[0]));
        EXPECT_EQ(formats[0].height, int32_t(row.size[1]));
    }
    for (const auto& [width, height, levels] : {std::tuple{1280.0f, 720.0f, 5}, std::tuple{800.0f, 600.0f, 4}})
    {
        calibrate(Pinhole(width, height, 500));
        EXPECT_EQ(tracker->frameData().levelCount(), levels) << width;
        EXPECT_EQ(tracker->frameData().workingLevelCount(), levels - 1) << width;
    }
    // A new calibration clears the requested size.
    ASSERT_TRUE(vision->setImageSize(400, 300));
    calibrate(Pinhole(800, 600, 500));
    EXPECT_EQ(tracker->workingCalibration().width, 800.0f);
    // Without a calibration in the graph the camera's read fails and the
    // setup stays.
    EXPECT_FALSE(vision->setCalibration(nullptr));
    EXPECT_EQ(tracker->workingCalibration().width, 800.0f);
}

// Published poses carry 0x1 (first) and 0x4 (second), with 0x20 in states
// 2-4 and 0x800 in state 5; in state 6 only the first, with 0x80.
TEST(SLAMTrackerPoses, FlagsFollowTheCoreState)
{
    const struct
    {
        int32_t state;
        uint32_t first, second;
    } rows[] = {{0, 0x1, 0x4},   {1, 0x1, 0x4},     {2, 0x21, 0x24}, {3, 0x21, 0x24},
                {4, 0x21, 0x24}, {5, 0x801, 0x804}, {6, 0x81, 0x4},  {7, 0x1, 0x4}};
    for (const auto& row : rows)
    {
        EXPECT_EQ(SLAMTracker::poseFlags(row.state, true), row.first) << row.state;
        EXPECT_EQ(SLAMTracker::poseFlags(row.state, false), row.second) << row.state;
    }
    // The rows are made orthonormal in order; a row that cannot be (too
    // short, not finite) refuses the pose, as does a translation that is
    // not finite.
    const float skewed[12] = {2, 0, 0, 1, 1, 0, 0, 0, 3, 1, 2, 3};
    float out[12];
    ASSERT_TRUE(PoseForPublication(skewed, 2.0f, out));
    const float expected[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 4, 6};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(out[i], expected[i], 1e-6f) << i;
    ASSERT_TRUE(PoseForInput(skewed, 2.0f, out));
    EXPECT_FLOAT_EQ(out[11], 1.5f);
    float degenerate[12] = {1, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0};  // row 1 along row 0
    EXPECT_FALSE(PoseForPublication(degenerate, 1.0f, out));
    degenerate[3] = 0.0f;
    degenerate[4] = NAN;
    EXPECT_FALSE(PoseForPublication(degenerate, 1.0f, out));
    float far[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, INFINITY, 0, 0};
    EXPECT_FALSE(PoseForPublication(far, 1.0f, out));
    EXPECT_FALSE(PoseForInput(kPose, 0.0f, out));
}

// The depth image at or after the frame's time, else the newest not used
// before, never one used already; the frame's own colour image, the last
// of its time winning.
TEST_F(TrackerGraph, DepthAndColourImagesOfTheFrame)
{
    const KitTimestamp t = At(100);
    EXPECT_FALSE(tracker->selectDepthImage(t));
    publishImage(kPixelFormatDepthUShort, At(90));
    publishImage(kPixelFormatDepthFloat, At(100), KitSize{4, 2});
    publishImage(kPixelFormatDepthFloat, At(110), KitSize{4, 4});
    publishImage(kPixelFormatGrayscale, At(120));
    ASSERT_TRUE(tracker->selectDepthImage(t));
    EXPECT_EQ(tracker->depthImage()->height(), 4);
    // All used now, though older ones are there.
    EXPECT_FALSE(tracker->selectDepthImage(At(130)));
    EXPECT_EQ(tracker->depthImage(), nullptr);
    // Nothing at or after the frame: the newest not used yet.
    publishImage(kPixelFormatDepthUShort, At(111), KitSize{4, 3});
    publishImage(kPixelFormatDepthUShort, At(112), KitSize{4, 5});
    ASSERT_TRUE(tracker->selectDepthImage(At(200)));
    EXPECT_EQ(tracker->depthImage()->height(), 5);

    publishImage(kPixelFormatRGB565, t, KitSize{8, 6});
    publishImage(kPixelFormatNV21, t, KitSize{8, 4});
    publishImage(kPixelFormatRGB565, At(99), KitSize{8, 2});
    SmartPtr<AttributeList> images = graph->store().queryByType(AttributeImage::typeId());
    ASSERT_TRUE(tracker->selectColourImage(t, *images));
    EXPECT_EQ(tracker->colourImage()->height(), 4);
    EXPECT_FALSE(tracker->selectColourImage(At(101), *images));
    EXPECT_EQ(tracker->colourImage(), nullptr);
}

// Target poses of the frame's time, by source: the trackers' tracked poses
// (no 0x4, 0x8, 0x80 or 0x100) whose key is listed (and is the key asked
// for), the marker tracker's by name, whatever their flags; without lists
// any usable one while the coupling setting allows it. The last accepted
// wins; an image target's pose may start tracking only with 0x20; a
// rotation that cannot be made orthonormal is refused.
TEST_F(TrackerGraph, TargetPosesAreAcceptedBySourceKeyAndName)
{
    const KitTimestamp t = At(100);
    const TaggedByteArray poster("poster", 2), other("other", 2);
    float second[12];
    std::memcpy(second, kPose, sizeof second);
    second[11] = 3.0f;
    float flat[12] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1};
    publishPose("poster", "DuridazAZO5", 0x1, t, kPose, poster);
    publishPose("poster", "DuridazAZO5", 0x5, t, kPose, poster);     // smoothed: skipped
    publishPose("other", "DuridazAZO5", 0x21, t, second, other);
    publishPose("poster", "DuridazAZO5", 0x21, At(99), second, poster);  // another frame
    publishPose("poster", "Elsewhere", 0x21, t, second, poster);          // another source
    publishPose("flat", "DuridazAZO5", 0x21, t, flat, poster);            // not a rotation

    // Any usable pose: the last, "other", may start tracking.
    ASSERT_TRUE(tracker->collectTargetPose(t, nullptr));
    EXPECT_TRUE(tracker->targetPose().targetId == other);
    EXPECT_EQ(tracker->targetPose().translation[2], 3.0f);
    EXPECT_EQ(tracker->targetPose().poseFlag, 1);
    // Not without the coupling setting.
    tracker->configurationHolder()->configuration().coupleAnyTarget = 0;
    EXPECT_FALSE(tracker->collectTargetPose(t, nullptr));
    tracker->configurationHolder()->configuration().coupleAnyTarget = 1;

    // The listed key only: "poster" without 0x20 may not start tracking.
    KitVector<KitByteArray> ids;
    ids.pushBack(poster);
    ASSERT_EQ(tracker->findInterface<ISLAMTracker>()->setByteArrayList(ids), 1);
    ASSERT_TRUE(tracker->collectTargetPose(t, nullptr));
    EXPECT_TRUE(tracker->targetPose().targetId == poster);
    EXPECT_EQ(tracker->targetPose().translation[2], 2.0f);
    EXPECT_EQ(tracker->targetPose().poseFlag, 0);
    EXPECT_FALSE(tracker->collectTargetPose(t, &other));

    // A marker by its name, smoothed or not; another SLAM tracker's pose of
    // the listed key (a tracked one, which may start tracking).
    KitVector<KitString> markers;
    markers.pushBack(KitString("marker7"));
    ASSERT_EQ(tracker->findInterface<ISLAMTracker>()->setStringList(markers), 1);
    const KitTimestamp u = At(200);
    publishPose("marker7", "MarkerTracker", 0x4, u, second);
    publishPose("marker8", "MarkerTracker", 0x1, u, kPose);
    ASSERT_TRUE(tracker->collectTargetPose(u, nullptr));
    EXPECT_EQ(tracker->targetPose().translation[2], 3.0f);
    EXPECT_EQ(tracker->targetPose().poseFlag, 1);

    auto* peer = TypeCast<orvex::test::ScriptedSlamTracker>(add("ScriptedSlamTracker")->node());
    KitVector<orvex::test::ScriptedSlamTracker::Pose> script;
    orvex::test::ScriptedSlamTracker::Pose scripted{KitString("poster"), poster, {}, 0x21};
    std::memcpy(scripted.pose, kPose, sizeof kPose);
    script.pushBack(scripted);
    peer->script(script);
    publishImage(kPixelFormatGrayscale, At(300));
    peer->process();
    ASSERT_TRUE(tracker->collectTargetPose(At(300), &poster));
    EXPECT_TRUE(tracker->targetPose().targetId == poster);
    EXPECT_EQ(tracker->targetPose().poseFlag, 1);
}

// The image-target tracker's correspondences of the accepted target (its
// recorded set 0), undistorted and normalised: a pose without 0x20 may
// start tracking once more than 75 of them, and more than half, reproject
// within 1.5 pixels. A set the tracker has not recorded is no error. With
// explicit requests, every other frame asks and reads nothing.
TEST_F(TrackerGraph, TheImageTargetTrackersCorrespondencesBackItsPose)
{
    calibrate(Pinhole(640, 480, 500));
    ASSERT_TRUE(graph->registerFactory(new TypedNodeFactory<DuridazAZO5>("DuridazAZO5")));
    auto* nft = TypeCast<DuridazAZO5>(add("DuridazAZO5")->node());
    ASSERT_NE(nft, nullptr);
    ASSERT_TRUE(nft->initEngine());
    TrackingTargetSet set{0};
    auto* target = new TrackerImageTarget(nullptr, KitString("poster"), 64, 48);
    const TaggedByteArray key("poster", 0);
    target->setKey(key);
    set.imageTargets.pushBack(target);
    set.currentImages().pushBack(target);
    nft->engine().frameTracker->setTargetSetSlot(&set, 0);

    // Points of the target plane z = 0 seen from 2 m, their pixels off by 0
    // (inliers) or 3 pixels (outliers).
    auto record = [&](int32_t inliers, int32_t outliers) {
        KitVector<NaturalFeatures::FeatureMatch>& matches = target->trackingState().matches[0];
        matches.clear();
        for (int32_t i = 0; i < inliers + outliers; ++i)
        {
            NaturalFeatures::FeatureMatch m;
            m.X = 0.01f * float(i % 20) - 0.1f;
            m.Y = 0.01f * float(i / 20) - 0.1f;
            m.u = 500.0f * (m.X + 0.1f) / 2.0f + 320.0f + (i < inliers ? 0.0f : 3.0f);
            m.v = 500.0f * (m.Y + 0.2f) / 2.0f + 240.0f;
            matches.pushBack(m);
        }
    };
    publishPose("poster", "DuridazAZO5", 0x1, At(1), kPose, key);
    const struct
    {
        int32_t inliers, outliers;
        uint8_t poseFlag;
    } rows[] = {{76, 24, 1}, {75, 0, 0}, {76, 76, 0}, {77, 76, 1}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.inliers) + " of " + std::to_string(row.inliers + row.outliers));
        record(row.inliers, row.outliers);
        ASSERT_TRUE(tracker->collectTargetPose(At(1), nullptr));
        ASSERT_EQ(tracker->targetPose().poseFlag, 0);
        ASSERT_TRUE(tracker->collectTargetCorrespondences());
        EXPECT_EQ(tracker->targetPose().values.size(), uint64_t(row.inliers + row.outliers));
        EXPECT_EQ(SLAMTracker::countTargetInliers(tracker->targetPose(), 500.0f), uint64_t(row.inliers));
        EXPECT_EQ(tracker->targetPose().poseFlag, row.poseFlag);
    }
    const CorrespondenceEntry& first = tracker->targetPose().values[0];
    EXPECT_FLOAT_EQ(first.X, -0.1f);
    EXPECT_NEAR(first.u, 0.0f, 1e-6f);
    EXPECT_NEAR(first.v, 0.05f, 1e-6f);

    // Another key: nothing recorded, no error, no values.
    publishPose("other", "DuridazAZO5", 0x1, At(2), kPose, TaggedByteArray("other", 0));
    ASSERT_TRUE(tracker->collectTargetPose(At(2), nullptr));
    EXPECT_TRUE(tracker->collectTargetCorrespondences());
    EXPECT_TRUE(tracker->targetPose().values.empty());

    // Explicit requests: the asking frames read nothing.
    tracker->configurationHolder()->configuration().requestTargetCorrespondences = 1;
    ASSERT_TRUE(tracker->collectTargetPose(At(1), nullptr));
    record(80, 0);
    for (int32_t frame = 0; frame < 4; ++frame)
    {
        EXPECT_EQ(tracker->collectTargetCorrespondences(), frame % 2 == 1) << frame;
        EXPECT_EQ(tracker->targetPose().values.size(), frame % 2 == 1 ? 80u : 0u) << frame;
    }
    EXPECT_EQ(target->denseSearchLevel(), 0);
    nft->engine().frameTracker->setTargetSetSlot(nullptr, 0);
}

// The prior: the newest usable pose named after the map since the last
// frame (not a second pose; between two of one time the one marked 0x2
// stays); gravity: the sum of every accelerometer reading, made unit.
TEST_F(TrackerGraph, PriorPoseAndGravityComeFromTheStore)
{
    float out[12];
    EXPECT_FALSE(tracker->collectPriorPose(At(10), out));
    float later[12], marked[12];
    std::memcpy(later, kPose, sizeof later);
    std::memcpy(marked, kPose, sizeof marked);
    later[9] = 5.0f;
    marked[9] = 7.0f;
    const float flat[12] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9, 9};
    publishPose("SLAMMap", "SLAMTracker", 0x1, At(9), flat);  // before the frame
    publishPose("SLAMMap", "SLAMTracker", 0x1, At(10), kPose);
    publishPose("SLAMMap", "SLAMTracker", 0x4, At(12), flat);  // a second pose
    publishPose("other", "SLAMTracker", 0x1, At(12), flat);    // another map
    publishPose("SLAMMap", "MotionModel", 0x1, At(11), later);
    publishPose("SLAMMap", "MotionModel", 0x1, At(11), flat);  // not a rotation
    ASSERT_TRUE(tracker->collectPriorPose(At(10), out));
    EXPECT_EQ(out[9], 5.0f);
    publishPose("SLAMMap", "MotionModel", 0x3, At(13), marked);
    publishPose("SLAMMap", "MotionModel", 0x1, At(13), later);
    ASSERT_TRUE(tracker->collectPriorPose(At(10), out));
    EXPECT_EQ(out[9], 7.0f);

    EXPECT_FALSE(tracker->readGravity());
    const float a[3] = {0, -9.8f, 0}, b[3] = {0, -9.6f, 0.2f};
    publishVector("accelerometer-data", a);
    publishVector("accelerometer-data", b);
    publishVector("gyroscope-data", a);
    ASSERT_TRUE(tracker->readGravity());
    const float length = std::sqrt(19.4f * 19.4f + 0.2f * 0.2f);
    EXPECT_NEAR(tracker->gravity()[0], 0.0f, 1e-6f);
    EXPECT_NEAR(tracker->gravity()[1], -19.4f / length, 1e-6f);
    EXPECT_NEAR(tracker->gravity()[2], 0.2f / length, 1e-6f);
}

// The adapters: each reaches the node's others through the table; ITracker
// starts and stops (no data sets); IRenderer draws only once begun since the
// last draw, keeping the rectangles (the second's first two swapped).
TEST_F(TrackerGraph, AdaptersReachEachOtherAndRecordTheRenderCalls)
{
    ISLAMTracker* slam = tracker->findInterface<ISLAMTracker>();
    ASSERT_NE(slam, nullptr);
    EXPECT_EQ(slam->find<IVisionTracker>(), tracker->findInterface<IVisionTracker>());
    EXPECT_EQ(slam->find<IVisionTracker>()->find<ISLAMTracker>(), slam);
    const char* names[] = {"INode", "ITracker", "IRenderer", "IVisionTracker", "ISLAMTracker"};
    ASSERT_EQ(slam->interfaceCount(), 5u);
    for (uint64_t i = 0; i < 5; ++i)
        EXPECT_STREQ(slam->interfaceNameAt(i), names[i]);

    ITracker* face = tracker->findInterface<ITracker>();
    EXPECT_TRUE(face->start());
    EXPECT_TRUE(face->stop());
    face->activate(nullptr);
    EXPECT_EQ(face->createDataSet(0), nullptr);
    EXPECT_EQ(face->getActiveDataSetCount(), 0);

    auto* renderer = static_cast<SLAMTrackerRenderer*>(tracker->findInterface<IRenderer>());
    EXPECT_FALSE(renderer->draw());
    renderer->begin(nullptr);
    renderer->setFirstRect(1, 2, 3, 4);
    renderer->setSecondRect(5, 6, 7, 8);
    EXPECT_TRUE(renderer->prepared());
    EXPECT_TRUE(renderer->draw());
    EXPECT_FALSE(renderer->draw());
    EXPECT_TRUE(renderer->firstRectSet() && renderer->secondRectSet());
    const int32_t first[4] = {1, 2, 3, 4}, second[4] = {6, 5, 7, 8};
    EXPECT_EQ(std::memcmp(renderer->firstRect(), first, sizeof first), 0);
    EXPECT_EQ(std::memcmp(renderer->secondRect(), second, sizeof second), 0);
    renderer->idle();
    renderer->finish();
    renderer->releaseResources();
}
