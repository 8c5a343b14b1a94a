#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Runtime/Galvrin/BlendOperations.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/Limbs.h"
#include "Runtime/Galvrin/MuscleSpace.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/XformMath.h"
#include "tests/Runtime/Galvrin/PoseChecks.h"
#include "tests/support/AnimationFixtures.h"

namespace limb_tests
{
using namespace galvrin;
using orvex::test::HumanRig;
using namespace pose_checks;

// The left arm with its elbow bent about z, globals computed.
struct BentArm : HumanRig
{
    const int32_t top = kLeftUpperArm, middle = kLeftLowerArm, end = kLeftHand;
    explicit BentArm(double elbow)
    {
        local->m_X[middle].q = About(2, elbow);
        LocalToGlobalPose(*skeleton, *local, *global);
    }
    float4 Position(int32_t node) const { return global->m_X[node].t; }
};

TEST(Limbs, TheApproximatePowerOfOneMinusW)
{
    for (auto [w, expected] : {std::pair{0.0f, 1.0f}, {0.5f, 0.0625f}, {0.25f, 0.31640625f}, {0.9f, 0.0001f},
                               {1.0f, 0.0f}, {1.5f, 0.0f}})
        EXPECT_NEAR(expected, FastPowOneMinus4(w), 5e-3f * expected + 1e-6f) << w;
}

// A reachable goal with weight 1 is reached; with 0.5 the middle joint
// takes half the bend and the top bone 1 - 0.5^4 of its aim.
TEST(Limbs, AReachableGoalIsReachedAndWeightsBlendTheJoints)
{
    const float4 goal{0.45f, 1.25f, 0.2f, 0.0f};
    BentArm full(0.4);
    const float4 keptMiddle = full.local->m_X[full.middle].q;
    SolveLimb(*full.skeleton, full.top, full.middle, full.end, goal, *full.local, *full.global, 1.0f);
    ExpectNear(goal, full.Position(full.end), 2e-3f, "weight 1");
    // The globals returned are those of the local pose.
    SkeletonPose& check = *CreateSkeletonPose(*full.skeleton, full.allocator);
    LocalToGlobalPose(*full.skeleton, *full.local, check);
    ExpectNear(check.m_X[full.end].t, full.Position(full.end), 1e-5f, "globals");

    BentArm half(0.4);
    const float4 keptTop = half.local->m_X[half.top].q;
    SolveLimb(*half.skeleton, half.top, half.middle, half.end, goal, *half.local, *half.global, 0.5f);
    ExpectRotation(Nlerp(keptMiddle, full.local->m_X[full.middle].q, 0.5f), half.local->m_X[half.middle].q, 1e-5f,
                   "middle at 0.5");
    // The top bone: its own aim at 0.5 moved back 0.0625 toward the kept rotation.
    BentArm aimed(0.4);
    aimed.local->m_X[aimed.middle].q = half.local->m_X[half.middle].q;
    LocalToGlobalPose(*aimed.skeleton, *aimed.local, *aimed.global);
    const float4 from = Subtract3(aimed.Position(aimed.end), aimed.Position(aimed.top));
    const float4 to = Subtract3(goal, aimed.Position(aimed.top));
    const float4 solved = Normalize(Multiply(Arc(from, to), aimed.global->m_X[aimed.top].q));
    // The top bone's parent is unturned in the rest pose: local = global.
    const float4 kept = AlignRotation(keptTop, solved);
    const float4 expected = Normalize(float4{solved.x + (kept.x - solved.x) * 0.0625f,
                                             solved.y + (kept.y - solved.y) * 0.0625f,
                                             solved.z + (kept.z - solved.z) * 0.0625f,
                                             solved.w + (kept.w - solved.w) * 0.0625f});
    ExpectRotation(expected, half.local->m_X[half.top].q, 1e-4f, "top at 0.5");

    // A straight arm has no bend plane and a zero-length segment no bend:
    // both keep their pose.
    for (bool zeroSegment : {false, true})
    {
        BentArm straight(zeroSegment ? 0.4 : 0.0);
        if (zeroSegment)
        {
            straight.local->m_X[straight.end].t = float4{};
            LocalToGlobalPose(*straight.skeleton, *straight.local, *straight.global);
        }
        const xform top = straight.local->m_X[straight.top], middle = straight.local->m_X[straight.middle];
        SolveLimb(*straight.skeleton, straight.top, straight.middle, straight.end, goal, *straight.local,
                  *straight.global, 1.0f);
        EXPECT_EQ(top, straight.local->m_X[straight.top]) << zeroSegment;
        EXPECT_EQ(middle, straight.local->m_X[straight.middle]) << zeroSegment;
    }
}

// A goal at 1.132 limb lengths with an arm stretch of 0.05 scales the lower
// arm's and the hand's local offsets by 1.05; without stretch nothing moves.
TEST(Limbs, AFarGoalStretchesTheLimb)
{
    for (float stretch : {0.05f, 0.0f})
    {
        HumanRig rig;
        rig.human->m_ArmStretch = stretch;
        LocalToGlobalPose(*rig.skeleton, *rig.local, *rig.global);
        const float4 top = rig.global->m_X[HumanRig::kLeftUpperArm].t;
        HumanPose pose;
        InitHumanPose(pose);
        pose.m_GoalArray[2].m_WeightT = 1.0f;
        pose.m_GoalArray[2].m_X.t = Add3(top, float4{0.55f * 1.132f, 0.0f, 0.0f, 0.0f});
        SolveLimbGoals(*rig.human, pose, *rig.local, *rig.global, *rig.scratch);
        const float factor = stretch > 0.0f ? 1.05f : 1.0f;
        EXPECT_NEAR(0.3f * factor, rig.local->m_X[HumanRig::kLeftLowerArm].t.x, 1e-6f) << stretch;
        EXPECT_NEAR(0.25f * factor, rig.local->m_X[HumanRig::kLeftHand].t.x, 1e-6f) << stretch;
    }
}

// The hint turns the limb about its axis only once the elbow is off the
// axis: not within 5 % of the limb's length, fully beyond 10 %, part way
// between.
TEST(Limbs, HintsNeedABentMiddleJoint)
{
    struct Case
    {
        double elbow;
        const char* expected;  // "none", "part" or "full"
    };
    for (const Case& c : {Case{0.1, "none"}, Case{0.32, "part"}, Case{1.0, "full"}})
    {
        BentArm arm(c.elbow);
        const float4 top = arm.Position(arm.top);
        const float4 axis = Normalize(Subtract3(arm.Position(arm.end), top));
        auto across = [&](const float4& v) { return Subtract3(v, Scale3(axis, Dot3(axis, v))); };
        const float4 before = across(Subtract3(arm.Position(arm.middle), top));
        const float e = Length3(before), threshold = 0.55f * 0.05f;
        const float4 hint = Add3(top, float4{0.0f, 0.0f, 0.5f, 0.0f});
        const float4 towardHint = Normalize(across(Subtract3(hint, top)));
        ApplyLimbHint(*arm.skeleton, arm.top, arm.middle, arm.end, hint, *arm.local, *arm.global, 1.0f);
        LocalToGlobalPose(*arm.skeleton, *arm.local, *arm.global);
        const float4 after = Normalize(across(Subtract3(arm.Position(arm.middle), top)));
        const float turned = std::acos(std::min(1.0f, Dot3(Normalize(before), after)));
        const float full = std::acos(std::min(1.0f, Dot3(Normalize(before), towardHint)));
        const std::string what = std::string(c.expected) + " at |E| " + std::to_string(e / threshold);
        if (std::string(c.expected) == "none")
        {
            ASSERT_LE(e, threshold) << what;
            EXPECT_NEAR(0.0f, turned, 1e-5f) << what;
        }
        else if (std::string(c.expected) == "full")
        {
            ASSERT_GT(e, 2 * threshold) << what;
            EXPECT_NEAR(full, turned, 1e-3f) << what;
        }
        else
        {
            ASSERT_GT(e, threshold) << what;
            ASSERT_LT(e, 2 * threshold) << what;
            // k = 1 - (2e' - |E|) / e' of the turn's quaternion vector.
            const float k = 1.0f - (2.0f * threshold - e) / threshold;
            EXPECT_NEAR(2.0f * std::atan(k * std::tan(full / 2.0f)), turned, 1e-3f) << what;
        }
    }
}

// A rotation goal of weight 1: the hand's axes frame takes the goal's
// rotation and its twist ends on the lower arm.
TEST(Limbs, ARotationGoalTurnsTheEndBoneAndMovesItsTwist)
{
    BentArm arm(0.4);
    HumanPose pose;
    InitHumanPose(pose);
    pose.m_GoalArray[2].m_WeightR = 1.0f;
    const float4 goal = Normalize(Multiply(About(0, 0.7), About(1, 0.3)));
    pose.m_GoalArray[2].m_X.q = goal;
    SolveLimbGoals(*arm.human, pose, *arm.local, *arm.global, *arm.scratch);
    LocalToGlobalPose(*arm.skeleton, *arm.local, *arm.global);
    ExpectRotation(goal, arm.global->m_X[arm.end].q, 2e-3f, "hand");
    // One pass: of the goal's 40 degrees of twist a rest of the bent elbow's
    // frame stays on the hand.
    float4 angles;
    ASSERT_TRUE(GetNodeAngles(*arm.skeleton, arm.local->m_X[arm.end].q, arm.end, angles));
    EXPECT_LT(std::fabs(angles.x * 57.29578f), 2.0f);
    ASSERT_TRUE(GetNodeAngles(*arm.skeleton, arm.local->m_X[arm.middle].q, arm.middle, angles));
    EXPECT_GT(std::fabs(angles.x), 0.3f);
    // The hint point is the elbow.
    ExpectNear(arm.Position(arm.middle), LimbHintPosition(*arm.human, *arm.global, 2), 0.0f, "hint");
}
}
