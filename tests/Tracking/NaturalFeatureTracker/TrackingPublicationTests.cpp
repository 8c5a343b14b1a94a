// What a frame publishes for its tracked targets: the status bits of raw
// and smoothed poses, correspondences of the final level, a multi target's
// five poses and its members' tracking events, an object target's smoothed
// status, coverage without a mask or out of view, pressed buttons only, and
// the two polygon clippers.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/TargetOutline.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/TrackerSupport/TrackerContainers.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/NaturalFeatureTracker/TrackingPublication.h"
#include "Tracking/Services/UsageEvents.h"
#include "tests/support/KitGraphFixtures.h"
#include "tests/support/WarpedFrames.h"

namespace VRIX::NaturalFeatures
{
namespace
{
const float kFront[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 2.0f};

struct PublicationScene
{
    PublicationScene()
    {
        orvex::test::WarpCamera().fill(calibration);
        context.graph = graph.get();
        context.calibration = &calibration;
        context.reported = &reported;
        context.events = events.get();
        context.frameTime = KitTimestamp::fromNanoseconds(1000);
    }
    std::unique_ptr<TrackerImageTarget> image(const char* name)
    {
        auto target = std::make_unique<TrackerImageTarget>(nullptr, KitString(name), 1.0f, 0.75f);
        target->setInformation(KitString((std::string("id-") + name).c_str()));
        std::copy(kFront, kFront + 12, target->trackingState().pose.m);
        std::copy(kFront, kFront + 12, target->trackingState().smoothedPose.m);
        return target;
    }
    // The poses published under a name, by status.
    std::vector<AttributePose*> poses(const char* name)
    {
        std::vector<AttributePose*> out;
        kept = graph->store().queryByName(name);
        for (uint64_t i = 0; i < kept->size(); ++i)
            if (auto* pose = TypeCast<AttributePose>(kept->at(i)))
                out.push_back(pose);
        return out;
    }

    SmartPtr<NodeGraph> graph{orvex::test::MakeTestGraph()};
    SmartPtr<UsageEventSink> events{new UsageEventSink()};
    CameraCalibration calibration;
    ReportedTargets reported;
    PublicationContext context;
    TrackingTargetSet set;
    SmartPtr<AttributeList> kept;
};

TEST(TrackingPublicationTest, ARefoundPredictedGyroscopeTargetCarriesEveryBitAndOneEvent)
{
    PublicationScene scene;
    auto target = scene.image("t");
    TargetTrackingState& state = target->trackingState();
    state.flags = 3;
    state.error = 1.5f;
    state.sourceName = KitString("MotionModelGyroscopePrediction");
    state.finalLevel = 1;
    FeatureMatch match;
    match.X = 0.1f;
    match.Y = 0.2f;
    match.u = 300.0f;
    match.v = 200.0f;
    state.matches[1].pushBack(match);
    scene.set.currentImages().pushBack(target.get());
    PublishTargetSet(scene.set, scene.context);

    const std::vector<AttributePose*> poses = scene.poses("t");
    ASSERT_EQ(poses.size(), 2u);
    uint32_t raw = 0, smoothed = 0;
    for (AttributePose* pose : poses)
    {
        EXPECT_TRUE(pose->source().equals("DuridazAZO5"));
        EXPECT_EQ(pose->dataTime().toNanoseconds(), 1000);
        (pose->hasFlags(1) ? raw : smoothed) = pose->flags();
        // Without a tracking mask: area share 0, feature coverage 1, visible 0.
        EXPECT_EQ(pose->getAuxiliary1(), 0.0f);
        EXPECT_EQ(pose->getAuxiliary2(), 1.0f);
        EXPECT_EQ(pose->getAuxiliary3(), 0.0f);
    }
    EXPECT_EQ(raw, 0x5A1u);
    EXPECT_EQ(smoothed, 0x5A4u);
    const KitVector<SmartPtr<UsageEvent>> events = scene.events->takeAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->kind, 5);
    ASSERT_EQ(scene.reported.size(), 1u);
    EXPECT_TRUE(scene.reported[0].tracked);

    SmartPtr<AttributeList> lists = scene.graph->store().queryByType(AttributePointCorrespondences::typeId());
    ASSERT_EQ(lists->size(), 1u);
    const auto* correspondences = TypeCast<AttributePointCorrespondences>(lists->at(0));
    ASSERT_EQ(correspondences->get().size(), 1u);
    EXPECT_EQ(correspondences->get()[0].values[1], 0.2f);
    EXPECT_EQ(correspondences->get()[0].values[3], 300.0f);

    // A large error from another prior: only the raw bit and 0x200.
    PublicationScene plain;
    auto other = plain.image("o");
    other->trackingState().error = 2.0f;
    plain.set.currentImages().pushBack(other.get());
    PublishTargetSet(plain.set, plain.context);
    for (AttributePose* pose : plain.poses("o"))
        EXPECT_EQ(pose->flags(), pose->hasFlags(1) ? 0x201u : 0x204u);
}

TEST(TrackingPublicationTest, AThreePartMultiTargetPublishesFivePosesAndReportsEachMemberOnce)
{
    PublicationScene scene;
    std::vector<std::unique_ptr<TrackerImageTarget>> parts;
    TrackerMultiTarget multi(nullptr, KitString("box"));
    for (const char* name : {"p1", "p2", "p3"})
    {
        parts.push_back(scene.image(name));
        multi.addPart(parts.back().get());
        multi.trackingState().members.pushBack(TrackingMember{parts.back().get(), 1.0f});
    }
    const float offset[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0, 0};
    ASSERT_TRUE(multi.setPartPose(1, offset));
    std::copy(kFront, kFront + 12, multi.trackingState().pose.m);
    scene.set.currentMultis().pushBack(&multi);
    PublishTargetSet(scene.set, scene.context);

    EXPECT_EQ(scene.poses("box").size(), 2u);
    for (const char* name : {"p1", "p2", "p3"})
    {
        const std::vector<AttributePose*> posed = scene.poses(name);
        ASSERT_EQ(posed.size(), 1u) << name;
        EXPECT_EQ(posed[0]->flags(), 0x29u);
    }
    // The second part sits half a unit along the multi target's x (the
    // camera's x): the pose composes the offset.
    EXPECT_FLOAT_EQ(scene.poses("p2")[0]->pose()[9], 0.5f);
    KitVector<SmartPtr<UsageEvent>> events = scene.events->takeAll();
    ASSERT_EQ(events.size(), 3u);
    for (const SmartPtr<UsageEvent>& event : events)
        EXPECT_EQ(event->kind, 1);
    // Reported already: no further events.
    PublishTargetSet(scene.set, scene.context);
    EXPECT_EQ(scene.events->takeAll().size(), 0u);
}

TEST(TrackingPublicationTest, AnObjectTargetsSmoothedPoseHasStatusFourAndButtonsPublishOnlyWhenPressed)
{
    PublicationScene scene;
    TrackerObjectTarget object(nullptr, KitString("can"));
    object.trackingState().flags = 3;
    object.trackingState().error = 1.0f;
    scene.set.currentObjects().pushBack(&object);
    auto target = scene.image("t");
    TrackerVirtualButton pressed, released;
    pressed.name = KitString("press");
    pressed.pressed = true;
    released.name = KitString("rest");
    target->virtualButtons().pushBack(&pressed);
    target->virtualButtons().pushBack(&released);
    scene.set.currentImages().pushBack(target.get());
    PublishTargetSet(scene.set, scene.context);

    for (AttributePose* pose : scene.poses("can"))
    {
        if (pose->hasFlags(1))
            EXPECT_EQ(pose->flags(), 0x3A1u);
        else
            EXPECT_EQ(pose->flags(), 4u);
    }
    EXPECT_EQ(scene.poses("can").size(), 2u);
    EXPECT_EQ(scene.graph->store().queryByName("press")->size(), 1u);
    EXPECT_EQ(scene.graph->store().queryByName("rest")->size(), 0u);
    target->virtualButtons().reserve(0);
}

TEST(TrackingPublicationTest, AnOutlineBehindTheCameraOrOutsideTheImageIsNotVisible)
{
    CameraCalibration calibration;
    orvex::test::WarpCamera().fill(calibration);
    const float corners[12] = {-0.5f, 0.375f, 0, 0.5f, 0.375f, 0, 0.5f, -0.375f, 0, -0.5f, -0.375f, 0};
    Pose34 front;
    std::copy(kFront, kFront + 12, front.m);
    float projected = 0, visible = 0;
    ASSERT_TRUE(ProjectedQuadArea(corners, calibration, front, true, projected, visible) ||
                ProjectedQuadArea(corners, calibration, front, false, projected, visible));
    EXPECT_NEAR(projected, 250.0f * 187.5f, 50.0f);
    EXPECT_NEAR(visible, projected, 1.0f);
    Pose34 behind = front;
    behind.m[11] = -2.0f;
    EXPECT_FALSE(ProjectedQuadArea(corners, calibration, behind, true, projected, visible));
    EXPECT_FALSE(ProjectedQuadArea(corners, calibration, behind, false, projected, visible));
    Pose34 aside = front;
    aside.m[9] = 10.0f;
    EXPECT_FALSE(ProjectedQuadArea(corners, calibration, aside, true, projected, visible));

    // The rectangle clip: half inside keeps half.
    KitVector<Vec2> square, clipped;
    square.pushBack(Vec2{-10, 0});
    square.pushBack(Vec2{10, 0});
    square.pushBack(Vec2{10, 10});
    square.pushBack(Vec2{-10, 10});
    ClipPolygonByRect(square, Vec2{0, -5}, Vec2{20, 20}, clipped);
    ASSERT_EQ(clipped.size(), 4u);
    for (const Vec2& v : clipped)
        EXPECT_GE(v.x, 0.0f);
    ClipPolygonByRect(square, Vec2{10, -5}, Vec2{20, 20}, clipped);
    EXPECT_TRUE(clipped.empty());
    // The plane clip: one point outside any plane gives nothing.
    FrustumPlane planes[6];
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    ComputeFrustumPlanes(planes, calibration, identity, 1e-6f, 1e6f);
    KitVector<Point3> one, kept;
    one.pushBack(Point3{0, 0, -1});
    ClipPolygonByPlanes(planes, one, kept);
    EXPECT_TRUE(kept.empty());
}
}
}
