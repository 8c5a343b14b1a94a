#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/Retargeting.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "Runtime/Galvrin/XformMath.h"
#include "tests/Runtime/Galvrin/PoseChecks.h"
#include "tests/support/AnimationFixtures.h"

namespace retargeting_tests
{
using namespace galvrin;
using orvex::test::HumanRig;
using namespace pose_checks;

// Global and local chains against the whole-pose composition, on a chain
// deeper than the walk's fixed pieces.
TEST(Retargeting, ChainsMatchTheWholePoseAndUndoEachOther)
{
    memory::ChainedAllocator allocator(1 << 16);
    const uint32_t count = 200;
    Skeleton& skeleton = *CreateSkeleton(count, 0, allocator);
    SkeletonPose& local = *CreateSkeletonPose(skeleton, allocator);
    for (uint32_t i = 0; i < count; ++i)
    {
        skeleton.m_Node[i].m_ParentId = static_cast<int32_t>(i) - 1;
        local.m_X[i].t = float4{0.01f * float(i % 7), 0.02f, -0.01f * float(i % 3), 0.0f};
        local.m_X[i].q = Normalize(float4{0.01f * float(i % 5), 0.02f, 0.005f * float(i % 4), 1.0f});
        local.m_X[i].s = float4{1.0f + 0.001f * float(i % 2), 1.0f, 1.0f, 1.0f};
    }
    SkeletonPose& expected = *CreateSkeletonPose(skeleton, allocator);
    LocalToGlobalPose(skeleton, local, expected);

    // The whole chain in place.
    SkeletonPose& pose = *CreateSkeletonPose(skeleton, allocator);
    CopySkeletonPose(local, pose);
    ComputeGlobalChain(skeleton, pose, pose, count - 1, 0);
    for (uint32_t i = 0; i < count; i += 37)
        ExpectNear(expected.m_X[i].t, pose.m_X[i].t, 1e-4f, "global chain");
    // Back to local form, in place, and rotations only into another pose.
    ComputeLocalChain(skeleton, pose, pose, count - 1, 0);
    for (uint32_t i = 0; i < count; i += 37)
    {
        ExpectNear(local.m_X[i].t, pose.m_X[i].t, 1e-4f, "local chain");
        ExpectRotation(local.m_X[i].q, pose.m_X[i].q, 1e-4f, "local chain");
    }
    SkeletonPose& rotations = *CreateSkeletonPose(skeleton, allocator);
    ComputeGlobalRotationChain(skeleton, local, rotations, count - 1, 0);
    ExpectRotation(expected.m_X[count - 1].q, rotations.m_X[count - 1].q, 1e-4f, "rotation chain");

    // A part of the chain: the ancestors above b keep what the pose holds.
    CopySkeletonPose(local, pose);
    pose.m_X[9] = expected.m_X[9];
    ComputeGlobalChain(skeleton, pose, pose, 20, 10);
    ExpectNear(expected.m_X[20].t, pose.m_X[20].t, 1e-5f, "from node 10");
    EXPECT_EQ(local.m_X[8], pose.m_X[8]);
    // A node outside the skeleton, or a parent loop a file left, ends the walk.
    ComputeGlobalChain(skeleton, pose, pose, static_cast<int32_t>(count), 0);
    skeleton.m_Node[5].m_ParentId = 7;
    ComputeGlobalChain(skeleton, pose, pose, 7, 0);
    ComputeLocalChain(skeleton, pose, pose, 7, 0);
}

// The lower arm twisted 0.6 rad about its own axis (x): the fore-arm factor
// 0.5 leaves 0.3 there and moves 0.3 to the hand, whose orientation in the
// upper arm's space stays; 1 leaves the pair as it was, 0 moves it all. A
// twist on the hand alone is not the pair's to split.
TEST(Retargeting, TwistSplitsBetweenParentAndChild)
{
    const int lower = HumanRig::kLeftLowerArm, hand = HumanRig::kLeftHand;
    for (float factor : {0.5f, 1.0f, 0.0f})
    {
        HumanRig rig;
        rig.local->m_X[lower].q = About(0, 0.6);
        rig.local->m_X[hand].q = Normalize(float4{0.0f, 0.1f, 0.2f, 1.0f});
        const float4 before = Multiply(rig.local->m_X[lower].q, rig.local->m_X[hand].q);
        DistributeTwist(*rig.human, *rig.local, *rig.scratch, kLeftLowerArm, kLeftHand,
                        float4{factor, factor, factor, factor});
        const std::string what = "factor " + std::to_string(factor);
        ExpectRotation(About(0, 0.6 * factor), rig.local->m_X[lower].q, 1e-3f, what.c_str());
        ExpectRotation(before, Multiply(rig.local->m_X[lower].q, rig.local->m_X[hand].q), 1e-3f, what.c_str());
    }
    HumanRig rig;
    rig.local->m_X[hand].q = About(0, 0.4);
    DistributeTwist(*rig.human, *rig.local, *rig.scratch, kLeftLowerArm, kLeftHand, float4{0.5f, 0.5f, 0.5f, 0.5f});
    ExpectRotation(About(0, 0.0), rig.local->m_X[lower].q, 1e-3f, "hand only");
    ExpectRotation(About(0, 0.4), rig.local->m_X[hand].q, 1e-3f, "hand only");
    // A bone the human lacks does nothing.
    rig.human->m_HumanBoneIndex[kLeftHand] = -1;
    rig.local->m_X[lower].q = About(0, 0.6);
    DistributeTwist(*rig.human, *rig.local, *rig.scratch, kLeftLowerArm, kLeftHand, float4{0.5f, 0.5f, 0.5f, 0.5f});
    ExpectRotation(About(0, 0.6), rig.local->m_X[lower].q, 1e-3f, "no hand");
}

// A bone axis kept: the new rotation turned back so that x points where the
// old one had it; without axes nothing changes.
TEST(Retargeting, KeepBoneAxisTurnsXBack)
{
    HumanRig rig;
    const float4 old = Normalize(float4{0.0f, 0.3f, 0.0f, 1.0f});
    float4 turned = Normalize(float4{0.2f, 0.0f, 0.4f, 1.0f});
    KeepBoneAxis(*rig.skeleton, old, turned, HumanRig::kLeftUpperArm);
    ExpectNear(Rotate(old, float4{1, 0, 0, 0}), Rotate(turned, float4{1, 0, 0, 0}), 1e-4f, "x axis");
    rig.skeleton->m_Node[HumanRig::kLeftUpperArm].m_AxesId = -1;
    float4 untouched = Normalize(float4{0.2f, 0.0f, 0.4f, 1.0f});
    KeepBoneAxis(*rig.skeleton, old, untouched, HumanRig::kLeftUpperArm);
    EXPECT_EQ(Normalize(float4{0.2f, 0.0f, 0.4f, 1.0f}), untouched);
}

// With the identity avatar transform and the human root on avatar node 0,
// the avatar's human nodes are the human pose after twist distribution; the
// generic node keeps its default until the write-back, which takes the
// values its binding names and the default for what it does not bind.
TEST(Retargeting, TheHumanPoseLandsOnTheAvatarAndGenericNodesOnTheirValues)
{
    HumanRig rig;
    rig.human->m_ForeArmTwist = 1.0f;
    rig.human->m_ArmTwist = 1.0f;
    rig.human->m_LegTwist = 1.0f;
    rig.human->m_UpperLegTwist = 1.0f;
    rig.local->m_X[HumanRig::kLeftLowerArm].q = Normalize(float4{0.1f, 0.2f, 0.0f, 1.0f});
    rig.local->m_X[HumanRig::kSpine].q = Normalize(float4{0.0f, 0.0f, 0.1f, 1.0f});
    rig.local->m_X[HumanRig::kHips].t = float4{0.1f, 0.9f, 0.2f, 0.0f};
    AvatarInput input;
    AvatarOutput output;
    output.m_SkeletonPoseOutput = rig.avatarPose;
    AvatarMemory memory;
    AvatarWorkspace workspace;
    workspace.m_BodySkeletonPoseWs = rig.local;
    workspace.m_BodySkeletonPoseWsA = rig.global;
    workspace.m_BodySkeletonPoseWsB = rig.scratch;
    RetargetToAvatar(*rig.avatar, input, output, memory, workspace, nullptr);
    for (int i = 1; i < HumanRig::kNodeCount; ++i)
    {
        const std::string what = "node " + std::to_string(i);
        ExpectNear(rig.local->m_X[i].t, rig.avatarPose->m_X[i].t, 1e-5f, what.c_str());
        ExpectRotation(rig.local->m_X[i].q, rig.avatarPose->m_X[i].q, 2e-3f, what.c_str());
    }
    const xform generic = rig.avatar->m_AvatarSkeletonPose->m_X[HumanRig::kGenericNode];
    EXPECT_EQ(generic, rig.avatarPose->m_X[HumanRig::kGenericNode]);

    // The human root holds the body in avatar space, the avatar transform
    // included: moved with it, the hips keep their offset under the root.
    memory.m_AvatarX.t = float4{5.0f, 0.0f, 0.0f, 0.0f};
    rig.local->m_X[0].t = float4{5.0f, 0.0f, 0.0f, 0.0f};
    RetargetToAvatar(*rig.avatar, input, output, memory, workspace, nullptr);
    ExpectNear(float4{5.0f, 0.0f, 0.0f, 0.0f}, rig.avatarPose->m_X[0].t, 1e-5f, "root");
    ExpectNear(rig.local->m_X[HumanRig::kHips].t, rig.avatarPose->m_X[HumanRig::kHips].t, 1e-5f, "hips");

    // The write-back: the generic node's rotation bound, its position and
    // scale not (an index past the values counts as unbound); human nodes
    // are left as they are.
    memory::ChainedAllocator allocator(4096);
    ValueArray values;
    float4 rotation = Normalize(float4{0.3f, 0.0f, 0.0f, 1.0f});
    float4 positions[1] = {float4{9.0f, 9.0f, 9.0f, 0.0f}};
    values.m_QuaternionCount = 1;
    values.m_QuaternionValues.Set(&rotation);
    values.m_PositionCount = 1;
    values.m_PositionValues.Set(positions);
    int32_t binding[3 * (HumanRig::kNodeCount + 1)];
    std::fill(binding, binding + 3 * (HumanRig::kNodeCount + 1), 0);
    binding[3 * HumanRig::kGenericNode + 0] = 4;
    binding[3 * HumanRig::kGenericNode + 1] = 0;
    binding[3 * HumanRig::kGenericNode + 2] = -1;
    const xform hips = rig.avatarPose->m_X[HumanRig::kHips];
    WriteGenericNodes(*rig.avatar->m_AvatarSkeleton, *rig.avatar->m_AvatarSkeletonPose, values, binding,
                      *rig.avatarPose, rig.avatar->m_HumanSkeletonReverseIndexArray.Get(), 1);
    EXPECT_EQ(hips, rig.avatarPose->m_X[HumanRig::kHips]);
    EXPECT_EQ(generic.t, rig.avatarPose->m_X[HumanRig::kGenericNode].t);
    EXPECT_EQ(rotation, rig.avatarPose->m_X[HumanRig::kGenericNode].q);
    EXPECT_EQ(generic.s, rig.avatarPose->m_X[HumanRig::kGenericNode].s);

    // Without a human nothing is written.
    const xform root = rig.avatarPose->m_X[0];
    rig.avatar->m_Human.Reset();
    memory.m_AvatarX.t = float4{};
    RetargetToAvatar(*rig.avatar, input, output, memory, workspace, nullptr);
    EXPECT_EQ(root, rig.avatarPose->m_X[0]);
}
}
