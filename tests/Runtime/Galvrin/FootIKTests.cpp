#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/FootIK.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/XformMath.h"
#include "tests/Runtime/Galvrin/PoseChecks.h"
#include "tests/support/AnimationFixtures.h"

namespace foot_ik_tests
{
using namespace galvrin;
using orvex::test::HumanRig;
using namespace pose_checks;

// One stabilising frame of the left foot: the previous foot at the origin,
// the goal moved or turned from it; dt 0.1 s, no feet spacing.
struct Feet : HumanRig
{
    HumanPose pose;
    AvatarInput input;
    AvatarOutput output;
    AvatarMemory memory;
    AvatarWorkspace workspace;
    Feet()
    {
        InitHumanPose(pose);
        output.m_HumanPoseOutput = &pose;
        input.m_DeltaTime = 0.1f;
        input.m_StabilizeFeet = 1;
        memory.m_FirstEval = 0;
        human->m_FeetSpacing = 0.0f;
    }
    xform& Goal() { return pose.m_GoalArray[0].m_X; }
    void Stabilize() { StabilizeFoot(true, *avatar, input, memory, workspace, output); }
};

// A goal 0.5 m from the previous foot in 0.1 s: the foot follows as far as
// its own speed and the avatar's allow (under 0.1 m/s nothing, over 1 m/s
// twice the speed); the result is the goal and the new previous foot.
TEST(FootIK, AStabilisedFootMovesAsFarAsItsSpeedsAllow)
{
    struct Case
    {
        float footSpeed;
        float avatarMove;  // metres this frame
        float moved;
    };
    for (const Case& c : {Case{0.0f, 0.0f, 0.0f}, Case{2.0f, 0.0f, 0.4f}, Case{0.5f, 0.0f, 0.05f},
                          Case{0.05f, 0.0f, 0.0f}, Case{0.0f, 0.3f, 0.5f}})
    {
        Feet feet;
        feet.workspace.m_Vector.x = c.footSpeed;
        feet.workspace.m_AvatarX.t = float4{c.avatarMove, 0.0f, 0.0f, 0.0f};
        feet.Goal().t = float4{0.5f, 0.0f, 0.0f, 0.0f};
        feet.Stabilize();
        const std::string what = "foot " + std::to_string(c.footSpeed) + ", avatar " + std::to_string(c.avatarMove);
        EXPECT_NEAR(c.moved, feet.Goal().t.x, 1e-5f) << what;
        EXPECT_EQ(feet.Goal(), feet.memory.m_LeftFootX) << what;
        EXPECT_EQ(1.0f, feet.pose.m_GoalArray[0].m_WeightT) << what;
        EXPECT_EQ(1.0f, feet.pose.m_GoalArray[0].m_WeightR) << what;
    }
}

// A goal turned 1 rad in 0.1 s: with a rotation speed of 2 rad/s the foot
// turns 0.4 rad (over 100 degrees a second counts twice), with 1 rad/s 0.1
// rad, with 0.1 rad/s (under 10 degrees) not at all.
TEST(FootIK, AStabilisedFootTurnsAsFarAsItsSpeedsAllow)
{
    for (auto [speed, turned] : {std::pair{2.0f, 0.4}, {1.0f, 0.1}, {0.1f, 0.0}})
    {
        Feet feet;
        feet.workspace.m_Vector.y = speed;
        feet.Goal().q = About(1, 1.0);
        feet.Stabilize();
        EXPECT_NEAR(turned, AngleOf(feet.Goal().q), 2e-3) << speed;
    }
}

// Not stabilising (the flag off, the first evaluation, or no time step): the
// weights are switched on and only the spacing moves the goal, sideways
// along its own z axis and never vertically; the memory keeps its foot.
TEST(FootIK, WithoutStabilisingOnlyTheSpacingMovesTheGoal)
{
    for (int variant = 0; variant < 3; ++variant)
    {
        Feet feet;
        if (variant == 0)
            feet.input.m_StabilizeFeet = 0;
        else if (variant == 1)
            feet.memory.m_FirstEval = 1;
        else
            feet.input.m_DeltaTime = 0.0f;
        feet.human->m_FeetSpacing = 0.1f;
        feet.human->m_Scale = 2.0f;
        // Turned a quarter about y (its z is the avatar's x) and tilted about x.
        const float4 q = Normalize(Multiply(About(1, 1.5707963), float4{0.2f, 0.0f, 0.0f, 1.0f}));
        for (int side = 0; side < 2; ++side)
        {
            feet.pose.m_GoalArray[side].m_X.t = float4{1.0f, 0.0f, 1.0f, 0.0f};
            feet.pose.m_GoalArray[side].m_X.q = q;
        }
        const xform remembered = feet.memory.m_LeftFootX;
        feet.Stabilize();
        StabilizeFoot(false, *feet.avatar, feet.input, feet.memory, feet.workspace, feet.output);
        float4 along = Rotate(q, float4{0.0f, 0.0f, 0.2f, 0.0f});
        along.y = 0.0f;
        for (int side = 0; side < 2; ++side)
        {
            const float d = side == 0 ? -1.0f : 1.0f;
            const float4 t = feet.pose.m_GoalArray[side].m_X.t;
            EXPECT_NEAR(1.0f + d * along.x, t.x, 1e-5f) << variant << side;
            EXPECT_EQ(0.0f, t.y) << variant << side;
            EXPECT_NEAR(1.0f + d * along.z, t.z, 1e-5f) << variant << side;
            EXPECT_EQ(1.0f, feet.pose.m_GoalArray[side].m_WeightT);
        }
        EXPECT_EQ(remembered, feet.memory.m_LeftFootX) << variant;
    }
}

// The speeds of a clip's slot: the foot goal 0.3 m from the previous foot in
// 0.1 s is 3 m/s; a body velocity of 1 m/s along it adds 1 m/s; the larger
// of two slots stays; with the flag off, or a slot without a time step,
// nothing is raised.
TEST(FootIK, FootSpeedsOfAClipSlot)
{
    AvatarInput input;
    input.m_StabilizeFeet = 1;
    MotionOutput slot;
    slot.m_DeltaTime = 0.1f;
    HumanPose pose;
    InitHumanPose(pose);
    pose.m_GoalArray[0].m_X.t = float4{0.3f, 0.0f, 0.0f, 0.0f};
    pose.m_GoalArray[1].m_X.q = About(1, 0.2);
    float4 speeds{};
    CollectFootSpeeds(input, slot, pose, speeds);
    EXPECT_NEAR(3.0f, speeds.x, 1e-4f);
    EXPECT_NEAR(2.0f, speeds.w, 1e-3f);
    slot.m_Velocity = float4{1.0f, 0.0f, 0.0f, 0.0f};
    CollectFootSpeeds(input, slot, pose, speeds);
    EXPECT_NEAR(4.0f, speeds.x, 1e-4f);
    slot.m_Velocity = float4{};
    CollectFootSpeeds(input, slot, pose, speeds);
    EXPECT_NEAR(4.0f, speeds.x, 1e-4f);

    float4 none{};
    input.m_StabilizeFeet = 0;
    CollectFootSpeeds(input, slot, pose, none);
    input.m_StabilizeFeet = 1;
    slot.m_DeltaTime = 0.0f;
    CollectFootSpeeds(input, slot, pose, none);
    EXPECT_EQ(float4{}, none);
}
}
