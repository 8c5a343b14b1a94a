#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/Avatar.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/XformMath.h"
#include "tests/Runtime/Galvrin/PoseChecks.h"
#include "tests/support/AnimationFixtures.h"

namespace avatar_tests
{
using namespace galvrin;
using orvex::test::HumanRig;
using namespace pose_checks;

struct AvatarStep : HumanRig
{
    HumanPose rootPose, full;
    AvatarInput input;
    AvatarOutput output;
    AvatarMemory memory;
    AvatarWorkspace workspace;
    ControllerConstant controller;
    AvatarStep()
    {
        InitHumanPose(rootPose);
        InitHumanPose(full);
        output.m_HumanPoseBaseOutput = &rootPose;
        output.m_HumanPoseOutput = &full;
        workspace.m_BodySkeletonPoseWs = local;
        workspace.m_BodySkeletonPoseWsA = global;
        workspace.m_BodySkeletonPoseWsB = scratch;
        controller.m_LayerCount = 1;
    }
    void Evaluate() { EvaluateAvatar(*avatar, input, output, memory, workspace, &controller); }
};

// Zero muscles rebuild the default pose, placed so that the posed body's
// centre of mass and frame are the body transform asked for.
TEST(Avatar, ZeroMusclesRebuildTheDefaultPoseAroundTheBody)
{
    AvatarStep step;
    step.rootPose.m_RootX.t = float4{0.5f, 1.2f, -0.3f, 0.0f};
    step.rootPose.m_RootX.q = Normalize(float4{0.0f, 0.3f, 0.0f, 1.0f});
    step.Evaluate();
    SkeletonPose& posed = *CreateSkeletonPose(*step.skeleton, step.allocator);
    LocalToGlobalPose(*step.skeleton, *step.local, posed);
    const xform body = ComputeBodyX(*step.human, posed);
    ExpectNear(step.full.m_RootX.t, body.t, 1e-4f, "body position");
    const float4 q = step.full.m_RootX.q;
    EXPECT_NEAR(1.0f, std::fabs(q.x * body.q.x + q.y * body.q.y + q.z * body.q.z + q.w * body.q.w), 1e-5f);
    // Every bone keeps its default offset from its parent.
    for (int i = 2; i < HumanRig::kNodeCount; ++i)
        ExpectNear(step.human->m_SkeletonPose->m_X[i].t, step.local->m_X[i].t, 1e-6f, "node " + std::to_string(i));
}

// One layer: goals and muscles from the root pose; two or more: from the
// full pose, the body always from the root pose. Goals are scaled and moved
// into avatar space; a foot goal moves back by the foot's length.
TEST(Avatar, GoalsAndMusclesComeFromTheFullPoseWithTwoLayers)
{
    for (uint32_t layers : {1u, 2u})
    {
        AvatarStep step;
        step.controller.m_LayerCount = layers;
        step.human->m_Scale = 2.0f;
        step.workspace.m_AvatarX.t = float4{10.0f, 0.0f, 0.0f, 0.0f};
        step.rootPose.m_RootX.t = float4{0.0f, 0.5f, 0.0f, 0.0f};
        step.full.m_RootX.t = float4{0.0f, 0.7f, 0.0f, 0.0f};
        step.rootPose.m_GoalArray[0].m_X.t = float4{0.1f, 0.0f, 0.2f, 0.0f};
        step.full.m_GoalArray[0].m_X.t = float4{0.3f, 0.0f, 0.4f, 0.0f};
        step.rootPose.m_GoalArray[2].m_X.t = float4{0.5f, 0.5f, 0.0f, 0.0f};
        step.full.m_GoalArray[2].m_X.t = float4{0.6f, 0.6f, 0.0f, 0.0f};
        step.rootPose.m_DoFArray[20] = 0.25f;
        step.full.m_DoFArray[20] = -0.5f;
        step.full.m_GoalArray[1].m_WeightT = 1.0f;
        step.full.m_LookAtWeight = float4{1.0f, 1.0f, 1.0f, 1.0f};
        step.Evaluate();
        const std::string what = std::to_string(layers) + " layers";
        ExpectNear(float4{10.0f, 1.0f, 0.0f, 0.0f}, step.full.m_RootX.t, 1e-6f, what);
        const float4 foot = layers == 1 ? float4{10.2f - 0.1f, 0.0f, 0.4f, 0.0f} : float4{10.6f - 0.1f, 0.0f, 0.8f, 0.0f};
        ExpectNear(foot, step.full.m_GoalArray[0].m_X.t, 1e-5f, what);
        const float4 hand = layers == 1 ? float4{11.0f, 1.0f, 0.0f, 0.0f} : float4{11.2f, 1.2f, 0.0f, 0.0f};
        ExpectNear(hand, step.full.m_GoalArray[2].m_X.t, 1e-5f, what);
        EXPECT_EQ(layers == 1 ? 0.25f : -0.5f, step.full.m_DoFArray[20]) << what;
        // The IK weights are the scripts' to set from here.
        EXPECT_EQ(0.0f, step.full.m_GoalArray[1].m_WeightT) << what;
        EXPECT_EQ(float4{}, step.full.m_LookAtWeight) << what;
        EXPECT_EQ(step.full.m_RootX, step.local->m_X[0]) << what;
    }
}

// Body from all layers: the full pose is copied over the root pose first;
// IK on the feet switches the foot goals on after the weights are cleared;
// without a human or a controller nothing is written.
TEST(Avatar, FlagsAndMissingParts)
{
    AvatarStep all;
    all.input.m_BodyFromAllLayers = 1;
    all.full.m_RootX.t = float4{0.0f, 0.9f, 0.0f, 0.0f};
    all.workspace.m_IKOnFeet = 1;
    all.Evaluate();
    ExpectNear(float4{0.0f, 0.9f, 0.0f, 0.0f}, all.rootPose.m_RootX.t, 0.0f, "root pose");
    EXPECT_EQ(1.0f, all.full.m_GoalArray[0].m_WeightT);
    EXPECT_EQ(1.0f, all.full.m_GoalArray[1].m_WeightR);
    EXPECT_EQ(0.0f, all.full.m_GoalArray[2].m_WeightT);

    for (int missing = 0; missing < 3; ++missing)
    {
        AvatarStep step;
        step.full.m_LookAtWeight = float4{1.0f, 0.0f, 0.0f, 0.0f};
        const xform hips = step.local->m_X[HumanRig::kHips];
        if (missing == 0)
            step.avatar->m_Human.Reset();
        else if (missing == 1)
            step.skeleton->m_Count = 0;
        if (missing == 2)
            EvaluateAvatar(*step.avatar, step.input, step.output, step.memory, step.workspace, nullptr);
        else
            step.Evaluate();
        step.skeleton->m_Count = HumanRig::kNodeCount;
        EXPECT_EQ(1.0f, step.full.m_LookAtWeight.x) << missing;
        EXPECT_EQ(hips, step.local->m_X[HumanRig::kHips]) << missing;
    }
}
}
