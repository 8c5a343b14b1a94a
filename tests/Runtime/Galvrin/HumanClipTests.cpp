#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ClipMotion.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/HumanClip.h"
#include "Runtime/Galvrin/XformMath.h"
#include "tests/Runtime/Galvrin/PoseChecks.h"

namespace human_clip_tests
{
using namespace galvrin;
using namespace pose_checks;

// Slots to pose fields: root 7-13, goal g at 14 + 7g, muscles 42-93,
// fingers 94-113 and 114-133; absent slots (no curve, or a curve past the
// values) read 0, a rotation's w 1; start values come from the deltas.
TEST(HumanClip, PoseFieldsFromTheirSlots)
{
    ClipMuscleConstant clip;
    const float values[] = {0.5f, 0.25f, -0.75f, 0.125f, 3.0f, 0.0f};
    clip.m_IndexArray[7] = 0;        // root t.x
    clip.m_IndexArray[10] = 5;       // root q.x (0): w absent, 1
    clip.m_IndexArray[14 + 7 + 1] = 1;  // goal 1 t.y
    clip.m_IndexArray[42 + 3] = 2;   // muscle 3
    clip.m_IndexArray[94 + 19] = 3;  // left finger 19
    clip.m_IndexArray[114] = 4;      // right finger 0
    clip.m_IndexArray[42] = 99;      // past the values
    HumanPose pose;
    InitHumanPose(pose);
    pose.m_DoFArray[0] = 7.0f;
    pose.m_GoalArray[1].m_WeightT = 0.5f;
    HumanPoseFromValues(clip, values, 6, pose);
    EXPECT_EQ(0.5f, pose.m_RootX.t.x);
    EXPECT_EQ((float4{0.0f, 0.0f, 0.0f, 1.0f}), pose.m_RootX.q);
    EXPECT_EQ(0.25f, pose.m_GoalArray[1].m_X.t.y);
    EXPECT_EQ(0.5f, pose.m_GoalArray[1].m_WeightT);
    EXPECT_EQ(-0.75f, pose.m_DoFArray[3]);
    EXPECT_EQ(0.0f, pose.m_DoFArray[0]);
    EXPECT_EQ(0.125f, pose.m_LeftHandPose.m_DoFArray[19]);
    EXPECT_EQ(3.0f, pose.m_RightHandPose.m_DoFArray[0]);

    ValueDelta deltas[6];
    for (int i = 0; i < 6; ++i)
        deltas[i].m_Start = float(i) + 1.0f;
    clip.m_ValueArrayDeltaCount = 6;
    clip.m_ValueArrayDelta.Set(deltas);
    HumanPoseFromStartValues(clip, pose);
    EXPECT_EQ(1.0f, pose.m_RootX.t.x);
    EXPECT_EQ(3.0f, pose.m_DoFArray[3]);
    EXPECT_EQ(5.0f, pose.m_RightHandPose.m_DoFArray[0]);
}

// Mirroring reflects the root, exchanges and reflects the goals (feet turned
// half about y, hands about z), flips the signed muscles, exchanges legs,
// arms and fingers; twice gives the pose back.
TEST(HumanClip, MirroringExchangesLeftAndRight)
{
    HumanPose pose;
    InitHumanPose(pose);
    pose.m_RootX.t = float4{1.0f, 2.0f, 3.0f, 0.0f};
    pose.m_RootX.q = Normalize(float4{0.1f, 0.2f, 0.3f, 1.0f});
    for (int g = 0; g < 4; ++g)
    {
        pose.m_GoalArray[g].m_X.t = float4{0.1f * float(g + 1), 0.5f, 0.0f, 0.0f};
        pose.m_GoalArray[g].m_X.q = Normalize(float4{0.05f * float(g), 0.1f, 0.0f, 1.0f});
        pose.m_GoalArray[g].m_WeightT = 0.25f * float(g);
    }
    for (int m = 0; m < kHumanMuscleCount; ++m)
        pose.m_DoFArray[m] = 0.01f * float(m + 1);
    pose.m_LeftHandPose.m_DoFArray[2] = 0.7f;
    HumanPose mirrored = pose;
    MirrorHumanPose(mirrored, mirrored);
    EXPECT_EQ((float4{-1.0f, 2.0f, 3.0f, 0.0f}), mirrored.m_RootX.t);
    EXPECT_EQ((float4{pose.m_RootX.q.x, -pose.m_RootX.q.y, -pose.m_RootX.q.z, pose.m_RootX.q.w}), mirrored.m_RootX.q);
    EXPECT_FLOAT_EQ(-0.2f, mirrored.m_GoalArray[0].m_X.t.x);
    EXPECT_FLOAT_EQ(-0.4f, mirrored.m_GoalArray[2].m_X.t.x);
    const float4 g1 = pose.m_GoalArray[1].m_X.q;
    const float4 foot = Multiply(float4{g1.x, -g1.y, -g1.z, g1.w}, float4{0.0f, 1.0f, 0.0f, 0.0f});
    EXPECT_EQ(foot, mirrored.m_GoalArray[0].m_X.q);
    EXPECT_EQ(0.25f, mirrored.m_GoalArray[1].m_WeightT) << "weights stay with their slot";
    EXPECT_FLOAT_EQ(-0.02f, mirrored.m_DoFArray[1]);
    EXPECT_FLOAT_EQ(0.04f, mirrored.m_DoFArray[3]);
    EXPECT_FLOAT_EQ(-0.08f, mirrored.m_DoFArray[7]);
    EXPECT_FLOAT_EQ(0.27f, mirrored.m_DoFArray[18]);
    EXPECT_FLOAT_EQ(0.19f, mirrored.m_DoFArray[26]);
    EXPECT_FLOAT_EQ(0.44f, mirrored.m_DoFArray[34]);
    EXPECT_EQ(0.7f, mirrored.m_RightHandPose.m_DoFArray[2]);
    EXPECT_EQ(0.0f, mirrored.m_LeftHandPose.m_DoFArray[2]);

    MirrorHumanPose(mirrored, mirrored);
    EXPECT_EQ(pose.m_RootX.t, mirrored.m_RootX.t);
    for (int g = 0; g < 4; ++g)
    {
        const float4 a = pose.m_GoalArray[g].m_X.q, b = mirrored.m_GoalArray[g].m_X.q;
        EXPECT_NEAR(1.0f, std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w), 1e-6f) << g;
    }
    for (int m = 0; m < kHumanMuscleCount; ++m)
        EXPECT_FLOAT_EQ(pose.m_DoFArray[m], mirrored.m_DoFArray[m]) << m;
}

// Loop blending at u = 0.5: a delta pose raising the left foot by 0.5 raises
// it by 0.25, a muscle delta of 0.2 adds 0.1; a 40 degree turn scaled by 0.5
// is 20.6 degrees (its vector part halved).
TEST(HumanClip, ScaledPoseAddition)
{
    HumanPose delta, scaled, pose, sum;
    for (HumanPose* p : {&delta, &scaled, &pose, &sum})
        InitHumanPose(*p);
    delta.m_GoalArray[0].m_X.t = float4{0.0f, 0.5f, 0.0f, 0.0f};
    delta.m_DoFArray[10] = 0.2f;
    delta.m_RootX.q = float4{0.0f, float(std::sin(0.349066)), 0.0f, float(std::cos(0.349066))};
    pose.m_GoalArray[0].m_X.t = float4{0.1f, 0.0f, 0.3f, 0.0f};
    pose.m_DoFArray[10] = 0.3f;
    ScaleHumanPose(scaled, delta, 0.5f);
    EXPECT_NEAR(20.6, AngleOf(scaled.m_RootX.q) * 57.29578, 0.05);
    AddHumanPose(sum, pose, scaled);
    EXPECT_FLOAT_EQ(0.25f, sum.m_GoalArray[0].m_X.t.y);
    EXPECT_FLOAT_EQ(0.1f, sum.m_GoalArray[0].m_X.t.x);
    EXPECT_FLOAT_EQ(0.4f, sum.m_DoFArray[10]);
}
}

namespace human_clip_motion_tests
{
using namespace galvrin;
using namespace pose_checks;

// The same rotation by the quaternions' dot product.
void ExpectSameRotation(const float4& expected, const float4& actual, float tolerance, const char* what)
{
    const float d = expected.x * actual.x + expected.y * actual.y + expected.z * actual.z + expected.w * actual.w;
    EXPECT_NEAR(1.0f, std::fabs(d), tolerance) << what;
}

// A clip of root and goal curves only (no motion curves), sampled values
// given directly: root in 0-6, goal g in 7 + 7g.
struct RootClip
{
    ClipMuscleConstant clip;
    float values[35] = {};
    ClipMotionInput input;
    MotionOutput output;
    HumanPose pose;
    // No curves: the clip's cache is never read.
    ClipMemory memory{};
    RootClip()
    {
        clip.m_KeepOriginalPositionY = false;
        for (int k = 0; k < 35; ++k)
            clip.m_IndexArray[7 + k] = k;
        Root(float4{}, float4{0, 0, 0, 1});
        for (int g = 0; g < 4; ++g)
            Goal(g, float4{}, float4{0, 0, 0, 1});
        input.normalizedTime = 0.5f;
        input.previousNormalizedTime = 0.4f;
        InitHumanPose(pose);
    }
    void Set(int first, const float4& t, const float4& q)
    {
        const float v[7] = {t.x, t.y, t.z, q.x, q.y, q.z, q.w};
        std::copy(v, v + 7, values + first);
    }
    void Root(const float4& t, const float4& q) { Set(0, t, q); }
    void Goal(int g, const float4& t, const float4& q) { Set(7 + 7 * g, t, q); }
    void Evaluate() { EvaluateHumanClipMotion(clip, input, values, 35, output, pose, memory); }
};

// No motion curves: a root at (1, 2, 3) turned about the vertical is the
// motion transform, the pose root is the identity and the goals keep their
// root-space values; a root tilted 20 degrees about x leaves the motion
// untilted, the tilt on the pose root and the goals turned by it.
TEST(HumanClipMotion, TheRootIsTheMotionWithoutMotionCurves)
{
    RootClip turned;
    turned.Root(float4{1.0f, 2.0f, 3.0f, 0.0f}, About(1, 1.5707963));
    turned.Goal(0, float4{0.1f, -0.9f, 0.05f, 0.0f}, float4{0, 0, 0, 1});
    turned.Evaluate();
    ExpectNear(float4{1.0f, 2.0f, 3.0f, 0.0f}, turned.output.m_MotionX.t, 1e-5f, "motion");
    ExpectSameRotation(About(1, 1.5707963), turned.output.m_MotionX.q, 1e-5f, "motion");
    ExpectNear(float4{}, turned.pose.m_RootX.t, 1e-5f, "pose root");
    ExpectSameRotation(float4{0, 0, 0, 1}, turned.pose.m_RootX.q, 1e-5f, "pose root");
    ExpectNear(float4{0.1f, -0.9f, 0.05f, 0.0f}, turned.pose.m_GoalArray[0].m_X.t, 1e-5f, "goal");

    RootClip tilted;
    tilted.Root(float4{0.0f, 1.0f, 0.0f, 0.0f}, About(0, 0.34906585));
    tilted.Goal(0, float4{0.0f, -1.0f, 0.0f, 0.0f}, float4{0, 0, 0, 1});
    tilted.Evaluate();
    ExpectSameRotation(float4{0, 0, 0, 1}, tilted.output.m_MotionX.q, 1e-5f, "no tilt");
    ExpectSameRotation(About(0, 0.34906585), tilted.pose.m_RootX.q, 1e-5f, "tilt on the root");
    ExpectNear(float4{0.0f, -float(std::cos(0.34906585)), -float(std::sin(0.34906585)), 0.0f},
               tilted.pose.m_GoalArray[0].m_X.t, 1e-5f, "goal turned");
}

// Mirrored: the velocity's x and the angular velocity's y change sign, the
// goals trade sides; a right-hand target becomes the mirrored left one.
TEST(HumanClipMotion, MirroringReflectsMotionGoalsAndTargets)
{
    RootClip plain, mirrored;
    for (RootClip* c : {&plain, &mirrored})
    {
        c->output.m_PrevRootX.t = float4{0.0f, 1.0f, 0.0f, 0.0f};
        c->Root(float4{0.1f, 1.0f, 0.2f, 0.0f}, About(1, 0.2));
        c->Goal(0, float4{0.1f, -0.9f, 0.0f, 0.0f}, About(0, 0.1));
        c->Goal(1, float4{-0.1f, -0.8f, 0.0f, 0.0f}, About(2, 0.1));
        c->input.targetIndex = 5;
        c->input.targetNormalizedTime = 0.5f;
    }
    mirrored.input.mirror = 1;
    plain.Evaluate();
    mirrored.Evaluate();
    EXPECT_NEAR(-plain.output.m_Velocity.x, mirrored.output.m_Velocity.x, 1e-5f);
    EXPECT_NEAR(plain.output.m_Velocity.z, mirrored.output.m_Velocity.z, 1e-5f);
    EXPECT_NEAR(-plain.output.m_AngularVelocity.y, mirrored.output.m_AngularVelocity.y, 1e-5f);
    EXPECT_GT(std::fabs(plain.output.m_AngularVelocity.y), 0.1f);
    const xform right = plain.pose.m_GoalArray[1].m_X;
    ExpectNear(float4{-right.t.x, right.t.y, right.t.z, 0.0f}, mirrored.pose.m_GoalArray[0].m_X.t, 1e-5f, "goals");
    EXPECT_NEAR(plain.output.m_TargetX.t.y, mirrored.output.m_TargetX.t.y, 1e-5f);
}

// Loop blending at u = 0.5: a delta pose raising the left foot by 0.5
// raises it by 0.25 and a muscle delta of 0.2 adds 0.1; at target time 1
// the stop root is the target.
TEST(HumanClipMotion, LoopBlendingAndTheStopTarget)
{
    RootClip plain, blended;
    blended.clip.m_LoopTime = true;
    blended.clip.m_LoopBlend = true;
    plain.clip.m_LoopTime = true;
    blended.clip.m_DeltaPose.m_GoalArray[0].m_X.t = float4{0.0f, 0.5f, 0.0f, 0.0f};
    blended.clip.m_DeltaPose.m_DoFArray[3] = 0.2f;
    for (RootClip* c : {&plain, &blended})
    {
        c->Root(float4{0.0f, 1.0f, 0.0f, 0.0f}, float4{0, 0, 0, 1});
        c->Goal(0, float4{0.1f, -0.9f, 0.0f, 0.0f}, float4{0, 0, 0, 1});
        c->Evaluate();
    }
    EXPECT_NEAR(plain.pose.m_GoalArray[0].m_X.t.y + 0.25f, blended.pose.m_GoalArray[0].m_X.t.y, 1e-5f);
    EXPECT_NEAR(plain.pose.m_DoFArray[3] + 0.1f, blended.pose.m_DoFArray[3], 1e-6f);

    RootClip target;
    target.clip.m_StartX.t = float4{0.0f, 1.0f, 2.0f, 0.0f};
    target.clip.m_DeltaPose.m_RootX.t = float4{0.0f, 0.0f, -1.0f, 0.0f};
    target.input.targetIndex = 1;
    target.input.targetNormalizedTime = 1.0f;
    target.Root(float4{0.0f, 1.0f, 0.5f, 0.0f}, float4{0, 0, 0, 1});
    target.Evaluate();
    // Stop root (0, 1, 3), relative to the motion transform at (0, 1, 0.5).
    ExpectNear(float4{0.0f, 0.0f, 2.5f, 0.0f}, target.output.m_TargetX.t, 1e-5f, "stop target");
}
}
