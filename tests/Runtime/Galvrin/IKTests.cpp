#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/IK.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/XformMath.h"
#include "tests/Runtime/Galvrin/PoseChecks.h"
#include "tests/support/AnimationFixtures.h"

namespace ik_tests
{
using namespace galvrin;
using orvex::test::HumanRig;
using namespace pose_checks;

constexpr double kHalfPi = 1.5707963267948966;

double AngleBetween(const float4& a, const float4& b)
{
    const double d = (double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z) /
                     (std::sqrt(double(Dot3(a, a))) * std::sqrt(double(Dot3(b, b))));
    return std::acos(std::min(1.0, std::max(-1.0, d)));
}

// The rig facing +z: the head looks along -y of its axes frame and the eyes
// along +x of theirs, so both frames turn those axes onto +z.
struct LookingRig : HumanRig
{
    HumanPose pose;
    AvatarInput input;
    AvatarOutput output;
    AvatarMemory memory;
    AvatarWorkspace workspace;
    ControllerConstant controller;
    LookingRig()
    {
        skeleton->m_AxesArray[kHead].m_PostQ = About(0, -kHalfPi);
        skeleton->m_AxesArray[kLeftEye].m_PostQ = About(1, -kHalfPi);
        skeleton->m_AxesArray[kRightEye].m_PostQ = About(1, -kHalfPi);
        InitHumanPose(pose);
        output.m_HumanPoseOutput = &pose;
        workspace.m_BodySkeletonPoseWs = local;
        workspace.m_BodySkeletonPoseWsA = global;
        workspace.m_BodySkeletonPoseWsB = scratch;
        LocalToGlobalPose(*skeleton, *local, *global);
    }
    void Evaluate(bool refreshHints = false)
    {
        EvaluateIK(*avatar, input, output, memory, workspace, &controller, refreshHints);
        LocalToGlobalPose(*skeleton, *local, *global);
    }
    // Where an eye looks, in avatar space.
    float4 EyeDirection(int eye) const
    {
        return Rotate(Multiply(global->m_X[eye].q, skeleton->m_AxesArray[eye].m_PostQ), float4{1, 0, 0, 0});
    }
};

TEST(IK, LookAtRotationTurnsTheLookPointOntoTheTarget)
{
    // An eye at the origin looking along +x (axis -x under the identity):
    // weight 1 turns it onto the target, 0.5 halves the tangent of the half
    // angle, 0 and a target on the bone turn nothing.
    const float4 eye{0.0f, 0.0f, 0.0f, 0.0f}, axis{-1.0f, 0.0f, 0.0f, 0.0f}, identity{0.0f, 0.0f, 0.0f, 1.0f};
    const float4 target{0.0f, 0.0f, 2.0f, 0.0f};
    const float4 full = LookAtRotation(eye, eye, identity, axis, target, 1.0f);
    EXPECT_NEAR(0.0, AngleBetween(Rotate(full, float4{1, 0, 0, 0}), target), 1e-5);
    const float4 half = LookAtRotation(eye, eye, identity, axis, target, 0.5f);
    EXPECT_NEAR(2.0 * std::atan(0.5 * std::tan(kHalfPi / 2)), AngleOf(half), 1e-5);
    EXPECT_NEAR(0.0, AngleOf(LookAtRotation(eye, eye, identity, axis, target, 0.0f)), 1e-6);
    EXPECT_EQ(identity, LookAtRotation(eye, eye, identity, axis, eye, 1.0f));
}

// Eyes of weight 1 look at the target; a clamp weight of 0.5 leaves a target
// 60 degrees off the look alone and pulls one 150 degrees off back in.
TEST(IK, EyesLookAtTheClampedTarget)
{
    struct Case
    {
        double degrees;
        float clamp;
        bool reached;
    };
    for (const Case& c : {Case{60, 0.0f, true}, Case{60, 0.5f, true}, Case{150, 0.5f, false}, Case{150, 0.0f, true}})
    {
        LookingRig rig;
        const float4 eyes = Add3(rig.global->m_X[HumanRig::kHead].t, float4{0.0f, 0.08f, 0.08f, 0.0f});
        const double a = c.degrees * kHalfPi / 90.0;
        const float4 target = Add3(eyes, float4{float(2 * std::sin(a)), 0.0f, float(2 * std::cos(a)), 0.0f});
        rig.pose.m_LookAtPosition = target;
        rig.pose.m_LookAtWeight = float4{c.clamp, 0.0f, 0.0f, 1.0f};
        rig.Evaluate();
        for (int eye : {HumanRig::kLeftEye, HumanRig::kRightEye})
        {
            const double off = AngleBetween(rig.EyeDirection(eye), Subtract3(target, rig.global->m_X[eye].t));
            const std::string what = std::to_string(c.degrees) + " degrees, clamp " + std::to_string(c.clamp);
            if (c.reached)
                EXPECT_NEAR(0.0, off, 2e-3) << what;
            else
                EXPECT_GT(off, 0.2) << what;
        }
    }
}

// The body weight splits between spine and chest (0.8: spine 0.4 with a
// chest, 0.8 without), the head weight gives the neck half: each bone's
// turn is its weight's share of the turn onto the target (the tangent of
// its half angle scaled).
TEST(IK, BodyAndHeadWeightsShareTheTurn)
{
    struct Case
    {
        const char* what;
        float4 weights;
        bool chest;
        int bone;
        float weight;
    };
    const Case cases[] = {
        {"spine with chest", float4{0.0f, 0.8f, 0.0f, 0.0f}, true, HumanRig::kSpine, 0.4f},
        {"spine without chest", float4{0.0f, 0.8f, 0.0f, 0.0f}, false, HumanRig::kSpine, 0.8f},
        {"neck", float4{0.0f, 0.0f, 0.6f, 0.0f}, true, HumanRig::kNeck, 0.3f},
    };
    for (const Case& c : cases)
    {
        LookingRig rig;
        if (!c.chest)
            rig.human->m_HumanBoneIndex[kChest] = -1;
        const float4 target{0.8f, 1.75f, 0.6f, 0.0f};
        // The look point before any turn: the head's, or for the neck the
        // point between the eyes, along +z at the target's distance.
        const float4 head = rig.global->m_X[HumanRig::kHead].t;
        const float4 from = c.bone == HumanRig::kNeck ? Add3(head, float4{0.0f, 0.08f, 0.08f, 0.0f}) : head;
        const float4 bone = rig.global->m_X[c.bone].t;
        const float4 look = Add3(from, float4{0.0f, 0.0f, Length3(Subtract3(target, from)), 0.0f});
        const double full = AngleBetween(Subtract3(look, bone), Subtract3(target, bone));
        rig.pose.m_LookAtPosition = target;
        rig.pose.m_LookAtWeight = c.weights;
        rig.Evaluate();
        EXPECT_NEAR(2.0 * std::atan(c.weight * std::tan(full / 2)), AngleOf(rig.local->m_X[c.bone].q), 1e-3)
            << c.what;
    }
}

// The step clears every IK weight, remembers the feet and refreshes hints on
// request; the clamp weight alone counts as active but turns no bone; a
// target at the look origin leaves finite rotations; without controller
// nothing happens.
TEST(IK, TheStepClearsItsWeightsAndKeepsTheFeet)
{
    LookingRig rig;
    rig.pose.m_RootX.t = float4{0.0f, 0.1f, 0.0f, 0.0f};
    rig.pose.m_LookAtPosition = float4{1.0f, 1.0f, 1.0f, 0.0f};
    rig.pose.m_LookAtWeight = float4{1.0f, 0.0f, 0.0f, 0.0f};
    rig.pose.m_GoalArray[0].m_X.t = float4{0.1f, 0.0f, 0.3f, 0.0f};
    rig.pose.m_GoalArray[1].m_X.t = float4{-0.1f, 0.0f, -0.3f, 0.0f};
    rig.pose.m_GoalArray[3].m_HintWeightT = 0.0f;
    const xform head = rig.local->m_X[HumanRig::kHead];
    rig.Evaluate(true);
    EXPECT_EQ(head, rig.local->m_X[HumanRig::kHead]);
    EXPECT_EQ(rig.pose.m_RootX, rig.local->m_X[0]);
    EXPECT_EQ(rig.pose.m_GoalArray[0].m_X, rig.memory.m_LeftFootX);
    EXPECT_EQ(rig.pose.m_GoalArray[1].m_X, rig.memory.m_RightFootX);
    EXPECT_EQ(float4{}, rig.pose.m_LookAtWeight);
    for (int goal = 0; goal < 4; ++goal)
        EXPECT_EQ(0.0f, rig.pose.m_GoalArray[goal].m_WeightT + rig.pose.m_GoalArray[goal].m_WeightR +
                            rig.pose.m_GoalArray[goal].m_HintWeightT);
    // The hints are the knees and elbows.
    EXPECT_EQ(rig.global->m_X[HumanRig::kLeftLowerLeg].t, rig.pose.m_GoalArray[0].m_HintT);
    EXPECT_EQ(rig.global->m_X[HumanRig::kRightLowerArm].t, rig.pose.m_GoalArray[3].m_HintT);

    LookingRig origin;
    origin.pose.m_LookAtPosition = Add3(origin.global->m_X[HumanRig::kHead].t, float4{0.0f, 0.08f, 0.08f, 0.0f});
    origin.pose.m_LookAtWeight = float4{1.0f, 1.0f, 1.0f, 1.0f};
    origin.Evaluate();
    for (int i = 0; i < HumanRig::kNodeCount; ++i)
    {
        const float4 q = origin.local->m_X[i].q;
        EXPECT_TRUE(std::isfinite(q.x + q.y + q.z + q.w) && std::fabs(Dot3(q, q) + q.w * q.w - 1.0f) < 1e-4f) << i;
    }

    LookingRig none;
    none.pose.m_LookAtWeight = float4{0.0f, 1.0f, 0.0f, 0.0f};
    EvaluateIK(*none.avatar, none.input, none.output, none.memory, none.workspace, nullptr, true);
    EXPECT_EQ(1.0f, none.pose.m_LookAtWeight.y);
}
}
