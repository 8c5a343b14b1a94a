/*
 * Drives the constant-velocity motion model node through a real graph, one step at a time. A test
 * publishes measured poses (and sometimes images) into the graph's store, runs the model once and
 * examines the predictions it put back there, along with the target state it keeps between steps.
 * Steps within a test build on one another, so publish times must rise and the order of calls
 * matters. Most expected values come from two factors, 0.7 for the newest step and 0.9 for
 * damping, whose product is 0.63.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Tracking/Geometry/Graph/MotionModelConstantVelocity.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/MotionModelNodes.h"
#include "tests/support/KitGraphFixtures.h"

using namespace VRIX;

namespace
{
// The length leaves out the terminating zero. Target lookups and payload comparisons both use this
// form, so keys must be built here to match.
KitByteArray Key(const char* text)
{
    return KitByteArray(text, std::strlen(text));
}

// A pose turned by angle about z and moved to (x, 0, z).
struct Pose
{
    float angle = 0;
    float x = 0;
    // With z = 1 the translation has length about 1, so a change of 0.01 in x is a change of about
    // 1 %.
    float z = 1;
};
}

class ConstantVelocity : public orvex::test::KitGraphTest
{
protected:
    // Runs once, before the suite's first test, so that the constructor can create the node by its
    // class name.
    static void SetUpTestSuite() { InstallGeometryGraphNodes(); }
    ConstantVelocity()
    {
        INode* made = graph->createNode("MotionModelConstantVelocity", nullptr);
        EXPECT_NE(made, nullptr);
        node = SmartPtr<INode>(made);
        model = TypeCast<MotionModelConstantVelocity>(made->node());
    }
    ~ConstantVelocity() override { node.reset(); }

    void Publish(const char* key, uint32_t flags, int64_t time, const Pose& p)
    {
        SmartPtr<AttributePose> pose(TypeCast<AttributePose>(graph->attributePool().acquire(AttributePose::typeId())));
        const float c = std::cos(p.angle), s = std::sin(p.angle);
        // Rotation row by row in entries 0 to 8, translation in 9 to 11; ExpectPose compares in
        // the same layout.
        const float values[12] = {c, -s, 0, s, c, 0, 0, 0, 1, p.x, 0, p.z};
        pose->setName(key);
        pose->setPose(values);
        pose->setFlags(flags);
        pose->setPayload(Key(key));
        pose->setDataTime(KitTimestamp::fromNanoseconds(time));
        graph->store().publish(pose.get());
    }
    // Only the time matters here: predictions carry the image's time, not that of the measured
    // pose.
    void Image(int64_t time)
    {
        SmartPtr<BaseAttribute> image(TypeCast<BaseAttribute>(graph->attributePool().acquire(AttributeImage::typeId())));
        image->setName("camera-image");
        image->setDataTime(KitTimestamp::fromNanoseconds(time));
        graph->store().publish(image.get());
    }
    // Runs one step on what was published since the last, then clears the
    // store; answers the node's predictions.
    std::vector<AttributePose*> Step()
    {
        model->process();
        predictions.clear();
        SmartPtr<AttributeList> list = graph->store().queryByType(AttributePose::typeId());
        for (uint64_t i = 0; list && i < list->size(); ++i)
        {
            AttributePose* pose = TypeCast<AttributePose>(list->at(i));
            // The source check keeps out poses the test itself published as predicted, which are
            // still in the store at this point.
            if (pose->flags() == kPosePredicted && pose->source().equals("MotionModelConstantVelocity"))
                predictions.push_back(SmartPtr<AttributePose>(pose));
        }
        // Must come after the predictions are gathered. The member list holds references, so the
        // raw pointers returned stay valid until the next Step.
        graph->store().clear();
        std::vector<AttributePose*> out;
        for (auto& p : predictions)
            out.push_back(p.get());
        return out;
    }
    static void ExpectPose(const AttributePose& pose, const Pose& p, float tolerance = 1e-5f)
    {
        const float c = std::cos(p.angle), s = std::sin(p.angle);
        const float values[12] = {c, -s, 0, s, c, 0, 0, 0, 1, p.x, 0, p.z};
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(pose.pose()[i], values[i], tolerance) << i;
    }
    // Seeds the target "a": a rejected first pose (far from the identity),
    // then an accepted one that only seeds the velocity.
    void Seed(const Pose& first, const Pose& second)
    {
        Publish("a", kPoseTracked, 1, first);
        EXPECT_TRUE(Step().empty());
        Publish("a", kPoseTracked, 2, second);
        const std::vector<AttributePose*> out = Step();
        ASSERT_EQ(out.size(), 1u);
        ExpectPose(*out[0], second);
    }

    SmartPtr<INode> node;
    // Borrowed from node, so it must be fetched again whenever node is replaced.
    MotionModelConstantVelocity* model = nullptr;
    std::vector<SmartPtr<AttributePose>> predictions;
};

TEST_F(ConstantVelocity, TheSecondAcceptedPoseMovesOnByPointSixThreeOfTheStep)
{
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(node->setThreaded(true));
    EXPECT_TRUE(model->matchesType(BaseNode::typeId()));
    ASSERT_NE(model->findInterface<IMotionModel>(), nullptr);

    Image(500);
    Seed({0, 0, 1}, {0, 0.01f, 1});
    Image(700);
    Publish("a", kPoseTracked, 3, {0.02f, 0.03f, 1});
    // The image at 500 went when Seed's first step cleared the store, which leaves 700 as the only
    // image time.
    const std::vector<AttributePose*> out = Step();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_STREQ(out[0]->source().c_str(), "MotionModelConstantVelocity");
    EXPECT_STREQ(out[0]->name().c_str(), "a");
    EXPECT_EQ(out[0]->payload(), Key("a"));
    EXPECT_EQ(out[0]->dataTime().toNanoseconds(), 700);
    // The twist starts at 0: the prediction turns on by 0.9 x 0.7 of the step.
    const float k = 0.63f;
    // The turn went from 0 to 0.02, so the prediction is 0.02 + 0.63 x 0.02 = 0.0326.
    EXPECT_NEAR(std::atan2(out[0]->pose()[3], out[0]->pose()[0]), 0.02f + k * 0.02f, 1e-5);
    TargetMotionState state;
    ASSERT_TRUE(model->targetState(Key("a"), state));
    EXPECT_FALSE(state.estimator.first);
    EXPECT_NEAR(state.estimator.velocity[5], k * 0.02, 1e-6);
}

TEST_F(ConstantVelocity, PureTranslationPredictsTheDampedStep)
{
    Seed({0, 0, 1}, {0, 0.01f, 1});
    Publish("a", kPoseTracked, 3, {0, 0.03f, 1});
    std::vector<AttributePose*> out = Step();
    ASSERT_EQ(out.size(), 1u);
    ExpectPose(*out[0], {0, 0.03f + 0.63f * 0.02f, 1});
    // Smoothed: 0.9 (0.7 step + 0.3 twist).
    Publish("a", kPoseTracked, 4, {0, 0.05f, 1});
    out = Step();
    ASSERT_EQ(out.size(), 1u);
    // The twist left by the step before is 0.63 x 0.02 = 0.0126, so the move is 0.9 x (0.014 +
    // 0.00378) = 0.016002 and x becomes 0.066002.
    ExpectPose(*out[0], {0, 0.05f + 0.9f * (0.7f * 0.02f + 0.3f * 0.63f * 0.02f), 1});
}

TEST_F(ConstantVelocity, JumpsAreRejectedAndResetTheVelocity)
{
    struct Case
    {
        const char* what;
        Pose jump;
    };
    // Each case trips one limit only. From x = 0.02, the first moves 0.18 at a distance of about
    // 1, roughly 18 %, without turning; the second turns 0.33 rad, about 18.9 degrees, and moves
    // just 1 %.
    const Case cases[] = {
        {"more than 10 % of the translation", {0, 0.2f, 1}},
        {"more than 18 degrees", {0.33f, 0.01f, 1}},
    };
    for (const Case& c : cases)
    {
        graph->store().clear();
        Seed({0, 0, 1}, {0, 0.01f, 1});
        Publish("a", kPoseTracked, 3, {0, 0.02f, 1});
        ASSERT_EQ(Step().size(), 1u) << c.what;
        Publish("a", kPoseTracked, 4, c.jump);
        EXPECT_TRUE(Step().empty()) << c.what;
        TargetMotionState state;
        ASSERT_TRUE(model->targetState(Key("a"), state));
        EXPECT_TRUE(state.estimator.first) << c.what;
        // The next accepted pose starts afresh: it predicts itself.
        Pose next = c.jump;
        // Close to the rejected jump but, in the first case, still far from the last accepted
        // pose. It is accepted because the rejected pose became the new reference.
        next.x += 0.001f;
        Publish("a", kPoseTracked, 5, next);
        const std::vector<AttributePose*> out = Step();
        ASSERT_EQ(out.size(), 1u) << c.what;
        ExpectPose(*out[0], next);
        // Back to a new target for the next case.
        node.reset();
        // A fresh node does not know "a". The old one has seen time 5 and would treat Seed's times
        // 1 and 2 as stale.
        node = SmartPtr<INode>(graph->createNode("MotionModelConstantVelocity", nullptr));
        model = TypeCast<MotionModelConstantVelocity>(node->node());
    }
}

TEST_F(ConstantVelocity, OnlyTheNewestMeasuredPoseCounts)
{
    Seed({0, 0, 1}, {0, 0.01f, 1});
    // Stale: not later than the last update.
    Publish("a", kPoseTracked, 2, {0, 0.02f, 1});
    EXPECT_TRUE(Step().empty());
    // Ignored, predicted, or not measured: never used.
    Publish("a", kPoseTracked | kPoseIgnored, 10, {0, 0.02f, 1});
    Publish("a", kPosePredicted, 11, {0, 0.02f, 1});
    Publish("a", kPoseRefined, 12, {0, 0.02f, 1});
    // All three are later than the last update at 2, so only their flags exclude them. They do not
    // advance the last update either, or the poses at 5 to 7 below would be stale.
    EXPECT_TRUE(Step().empty());
    // Of several, the newest, once.
    Publish("a", kPoseTracked, 5, {0, 0.02f, 1});
    // The refined flag does no harm when the tracked flag is set too.
    Publish("a", kPoseTracked | kPoseRefined, 7, {0, 0.03f, 1});
    Publish("a", kPoseTracked, 6, {0, 0.025f, 1});
    const std::vector<AttributePose*> out = Step();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->dataTime().toNanoseconds(), 0);  // no images: time 0
    TargetMotionState state;
    ASSERT_TRUE(model->targetState(Key("a"), state));
    EXPECT_EQ(state.lastUpdate, 7);
    // Still Seed's second pose: those at 5 and 6 leave no trace in the state.
    EXPECT_EQ(state.previousUpdate, 2);
}

TEST_F(ConstantVelocity, MissedStepsResetOnceThenCount)
{
    Seed({0, 0, 1}, {0, 0.01f, 1});
    Publish("a", kPoseTracked, 3, {0, 0.02f, 1});
    ASSERT_EQ(Step().size(), 1u);
    // Nothing was published, so this step is the first miss: it drops the velocity but keeps the
    // damping.
    EXPECT_TRUE(Step().empty());
    TargetMotionState state;
    ASSERT_TRUE(model->targetState(Key("a"), state));
    EXPECT_TRUE(state.estimator.first);
    EXPECT_EQ(state.missedSteps, 1u);
    EXPECT_NEAR(state.estimator.damping, 0.9, 1e-7);
    Step();
    Step();
    ASSERT_TRUE(model->targetState(Key("a"), state));
    EXPECT_EQ(state.missedSteps, 3u);
    // Three misses do not remove the target.
    EXPECT_EQ(model->targetCount(), 1u);
}

TEST_F(ConstantVelocity, TransformTargetMovesTheStateIntoANewFrame)
{
    IMotionModel* face = model->findInterface<IMotionModel>();
    const float shift[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0};
    // No pose has been seen for "a" yet, so there is no state to move.
    EXPECT_FALSE(face->transformTarget(Key("a"), shift));
    Seed({0, 0, 1}, {0, 0.01f, 1});
    Publish("a", kPoseTracked, 3, {0, 0.03f, 1});
    ASSERT_EQ(Step().size(), 1u);
    ASSERT_TRUE(face->transformTarget(Key("a"), shift));
    TargetMotionState state;
    ASSERT_TRUE(model->targetState(Key("a"), state));
    EXPECT_NEAR(state.current[9], 1.03f, 1e-6);
    EXPECT_NEAR(state.previous[9], 1.01f, 1e-6);
    // The estimator's own reference has to move as well: against the old x = 0.03, the next pose
    // at 1.05 would be rejected as a jump.
    EXPECT_NEAR(state.estimator.previous[9], 1.03, 1e-6);
    EXPECT_EQ(state.lastUpdate, 3);
    // The same motion in the new frame keeps the twist going.
    Publish("a", kPoseTracked, 4, {0, 1.05f, 1});
    const std::vector<AttributePose*> out = Step();
    ASSERT_EQ(out.size(), 1u);
    ExpectPose(*out[0], {0, 1.05f + 0.9f * (0.7f * 0.02f + 0.3f * 0.63f * 0.02f), 1});
}
