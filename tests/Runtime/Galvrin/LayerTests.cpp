#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/Layers.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "Runtime/Galvrin/XformMath.h"
#include "tests/support/AnimationFixtures.h"

namespace layer_tests
{
using namespace galvrin;
using orvex::test::HumanRig;

// The frame's motion moves the avatar in its own frame: a humanoid's
// translation scaled by the human's scale, a generic avatar's not; the
// turn composes after the avatar's rotation.
TEST(Layers, RootMotionMovesTheAvatarInItsOwnFrame)
{
    for (bool humanoid : {true, false})
    {
        HumanRig rig;
        rig.human->m_Scale = 2.0f;
        if (!humanoid)
            rig.avatar->m_Human.Reset();
        MotionOutput motion;
        motion.m_DeltaTime = 0.5f;
        motion.m_Velocity = float4{0.0f, 0.0f, 1.0f, 0.0f};
        motion.m_AngularVelocity = float4{0.0f, 0.2f, 0.0f, 0.0f};
        AvatarInput input;
        AvatarOutput output;
        output.m_MotionOutput = &motion;
        AvatarMemory memory;
        memory.m_AvatarX.t = float4{1.0f, 0.0f, 0.0f, 0.0f};
        memory.m_AvatarX.q = float4{0.0f, float(std::sin(0.7853982)), 0.0f, float(std::cos(0.7853982))};
        AvatarWorkspace workspace;
        IntegrateRootMotion(*rig.avatar, input, output, memory, workspace);
        // Forward (+z) under a quarter turn about y is +x.
        const float step = humanoid ? 1.0f : 0.5f;
        EXPECT_NEAR(1.0f + step, memory.m_AvatarX.t.x, 1e-5f) << humanoid;
        EXPECT_NEAR(0.0f, memory.m_AvatarX.t.z, 1e-5f) << humanoid;
        const double angle = 2.0 * std::atan2(double(memory.m_AvatarX.q.y), double(memory.m_AvatarX.q.w));
        EXPECT_NEAR(1.5707963 + 0.1, angle, 1e-3) << humanoid;
    }
    // Without an output motion nothing moves.
    HumanRig rig;
    AvatarInput input;
    AvatarOutput output;
    AvatarMemory memory;
    AvatarWorkspace workspace;
    IntegrateRootMotion(*rig.avatar, input, output, memory, workspace);
    EXPECT_EQ(xform(), memory.m_AvatarX);
}

TEST(Layers, APoseIntoItsBoundValues)
{
    xform nodes[2];
    nodes[0].t = float4{1.0f, 2.0f, 3.0f, 0.0f};
    nodes[1].q = Normalize(float4{0.1f, 0.0f, 0.0f, 1.0f});
    nodes[1].s = float4{2.0f, 2.0f, 2.0f, 1.0f};
    SkeletonPose pose;
    pose.m_Count = 2;
    pose.m_X.Set(nodes);
    float4 positions[1] = {}, rotations[2] = {}, scales[1] = {};
    ValueArray values;
    values.m_PositionCount = 1;
    values.m_PositionValues.Set(positions);
    values.m_QuaternionCount = 2;
    values.m_QuaternionValues.Set(rotations);
    values.m_ScaleCount = 1;
    values.m_ScaleValues.Set(scales);
    // Node 0: position 0 only; node 1: rotation 1 and scale 0, its position
    // bound past the values.
    const int32_t binding[6] = {0, -1, -1, 7, 1, 0};
    WritePoseToValues(pose, binding, values);
    EXPECT_EQ(nodes[0].t, positions[0]);
    EXPECT_EQ(float4{}, rotations[0]);
    EXPECT_EQ(nodes[1].q, rotations[1]);
    EXPECT_EQ(nodes[1].s, scales[0]);
}

// A state entered this frame: events at a clip's ends fire (the previous
// time just outside them, by their exact bits); other times, and states
// without the enter message, keep theirs.
TEST(Layers, EnteredClipsFireTheirEndEvents)
{
    struct Case
    {
        float time;
        uint32_t mask;
        uint32_t previousBits;
    };
    auto bitsOf = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    };
    for (const Case& c : {Case{0.0f, 1u, 0xB58637BDu}, Case{1.0f, 1u | 4u, 0x3F800008u}, Case{0.5f, 1u, bitsOf(0.25f)},
                          Case{0.0f, 4u, bitsOf(0.25f)}, Case{1.0f, 128u, bitsOf(0.25f)}})
    {
        EvaluatedClip clip;
        clip.time = c.time;
        clip.previousTime = 0.25f;
        AdjustEnteredClipTimes(clip, c.mask);
        EXPECT_EQ(c.previousBits, bitsOf(clip.previousTime)) << c.time << " " << c.mask;
    }
}

// A saved layer state takes the values and mask whole, the motion by the
// body mask and the human pose; a part the saved state lacks is skipped.
TEST(Layers, ALayerResultIsSavedForInterruptions)
{
    memory::ChainedAllocator allocator(1 << 14);
    ValueArrayConstant constant;
    SetArrayCount(constant.m_Count, constant.m_ValueArray, allocator, 2);
    constant.m_ValueArray[0].m_Type = kFloatType;
    constant.m_ValueArray[1].m_Type = kPositionType;
    BlendingState result, saved;
    for (BlendingState* state : {&result, &saved})
    {
        state->m_DynamicValuesBlending.Set(CreateValueArray(&constant, allocator));
        state->m_DynamicValuesBlendingMask.Set(CreateValueArrayMask(&constant, allocator));
        state->m_MotionBlending.Set(CreateMotionOutput(allocator));
        state->m_HumanPoseBlending.Set(CreateHumanPose(allocator));
    }
    result.m_DynamicValuesBlending->m_FloatValues[0] = 0.75f;
    result.m_DynamicValuesBlending->m_PositionValues[0] = float4{1.0f, 2.0f, 3.0f, 0.0f};
    result.m_DynamicValuesBlendingMask->m_FloatValues[0] = true;
    result.m_MotionBlending->m_Velocity = float4{0.5f, 0.0f, 0.0f, 0.0f};
    result.m_MotionBlending->m_MotionX.t = float4{4.0f, 0.0f, 0.0f, 0.0f};
    result.m_HumanPoseBlending->m_DoFArray[7] = 0.25f;
    HumanPoseMask all;
    all.word0 = all.word1 = 0xFFFFFFFFu;
    SaveLayerState(result, saved, true, true, all);
    EXPECT_EQ(0.75f, saved.m_DynamicValuesBlending->m_FloatValues[0]);
    EXPECT_EQ((float4{1.0f, 2.0f, 3.0f, 0.0f}), saved.m_DynamicValuesBlending->m_PositionValues[0]);
    EXPECT_TRUE(saved.m_DynamicValuesBlendingMask->m_FloatValues[0]);
    EXPECT_EQ(0.5f, saved.m_MotionBlending->m_Velocity.x);
    EXPECT_EQ(4.0f, saved.m_MotionBlending->m_MotionX.t.x);
    EXPECT_EQ(0.25f, saved.m_HumanPoseBlending->m_DoFArray[7]);

    // Without motion or human, and with a saved state lacking its pose.
    BlendingState values;
    values.m_DynamicValuesBlending.Set(CreateValueArray(&constant, allocator));
    result.m_DynamicValuesBlending->m_FloatValues[0] = 0.5f;
    SaveLayerState(result, values, false, false, all);
    EXPECT_EQ(0.5f, values.m_DynamicValuesBlending->m_FloatValues[0]);
    result.m_MotionBlending->m_Velocity.x = 9.0f;
    result.m_HumanPoseBlending->m_DoFArray[7] = 9.0f;
    SaveLayerState(result, saved, false, false, all);
    EXPECT_EQ(0.5f, saved.m_MotionBlending->m_Velocity.x);
    EXPECT_EQ(0.25f, saved.m_HumanPoseBlending->m_DoFArray[7]);
}
}

namespace layer_tests
{
// A humanoid's frame: the pivot follows the feet's speeds and the pivot
// share; after the first evaluation the delta is corrected so that the
// pivot stays where the last frame left it (on the ground plane), its
// velocity follows; the frame's avatar transform takes the delta scaled by
// the human's scale. A step without time keeps everything finite.
TEST(Layers, TheHumanFramePivotsBetweenTheFeet)
{
    struct Case
    {
        const char* what;
        uint8_t firstEval;
        float pivotShare;
        float deltaTime;
        float4 lastPivot;
        float weight;
        float4 pivot;
        float4 velocity;
        float avatarZ;
    };
    const Case cases[] = {
        {"first evaluation", 1, 1.0f, 0.1f, float4{}, 1.0f, float4{0.1f, 0, 0.2f, 0}, float4{0, 0, 1, 0}, 0.2f},
        {"pivot kept", 0, 1.0f, 0.1f, float4{0.1f, 0, 0.5f, 0}, 1.0f, float4{0.1f, 0, 0.2f, 0}, float4{0, 0, 3, 0},
         0.6f},
        {"no pivot share", 0, 0.0f, 0.1f, float4{0.1f, 0, 0.5f, 0}, 0.5f, float4{0, 0, 0.1f, 0}, float4{0, 0, 1, 0},
         0.2f},
        {"no time step", 0, 1.0f, 0.0f, float4{0, 0, 0.1f, 0}, 0.5f, float4{0, 0, 0.1f, 0}, float4{}, 0.0f},
    };
    for (const Case& c : cases)
    {
        HumanRig rig;
        rig.human->m_Scale = 2.0f;
        AvatarInput input;
        input.m_DeltaTime = c.deltaTime;
        HumanPose pose;
        // The left foot stands, the right one moves 0.2 forward.
        pose.m_GoalArray[0].m_X.t = float4{-0.1f, 0.0f, 0.0f, 0.0f};
        pose.m_GoalArray[1].m_X.t = float4{0.1f, 0.0f, 0.2f, 0.0f};
        MotionOutput motion;
        motion.m_DeltaTime = c.deltaTime;
        motion.m_Velocity = c.deltaTime != 0.0f ? float4{0.0f, 0.0f, 1.0f, 0.0f} : float4{};
        motion.m_PrevLeftFootX.t = float4{-0.1f, 0.0f, 0.0f, 0.0f};
        motion.m_PrevRightFootX.t = float4{0.1f, 0.0f, 0.0f, 0.0f};
        motion.m_PivotXZWeight = c.pivotShare;
        AvatarMemory memory;
        memory.m_FirstEval = c.firstEval;
        memory.m_Pivot = c.lastPivot;
        memory.m_AvatarX.t = float4{1.0f, 0.0f, 0.0f, 0.0f};
        AvatarWorkspace workspace;
        PlaceHumanFrame(*rig.human, input, pose, motion, memory, workspace);
        EXPECT_NEAR(c.weight, memory.m_PivotWeight, 1e-6f) << c.what;
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR((&c.pivot.x)[k], (&memory.m_Pivot.x)[k], 1e-5f) << c.what << " " << k;
            EXPECT_NEAR((&c.velocity.x)[k], (&motion.m_Velocity.x)[k], 1e-4f) << c.what << " " << k;
        }
        EXPECT_NEAR(1.0f, workspace.m_AvatarX.t.x, 1e-5f) << c.what;
        EXPECT_NEAR(c.avatarZ, workspace.m_AvatarX.t.z, 1e-5f) << c.what;
        // The memory keeps the last frame's transform: the root motion is integrated later.
        EXPECT_EQ(1.0f, memory.m_AvatarX.t.x) << c.what;
        EXPECT_EQ(0.0f, memory.m_AvatarX.t.z) << c.what;
    }
}
}
