#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ClipMotion.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/HumanClip.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "Runtime/Galvrin/XformMath.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Galvrin/StateMachineMessages.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "tests/Runtime/Animation/PathHierarchy.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/SceneFixtures.h"

namespace animator_pass_tests
{
using namespace galvrin;

const bool g_Registered = (RegisterAnimationClasses(), true);

int g_IKCallbacks = 0;
void CountIKPass(Animator&, uint32_t)
{
    ++g_IKCallbacks;
}

class AnimatorPassTest : public orvex::test::SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        if (GetJobQueue() == nullptr)
        {
            CreateJobQueue();
            ownsQueue = true;
        }
        orvex::test::BuildHumanoidAvatar(humanoid);
        orvex::test::BuildChainAvatar(chain, 5);
        controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*controller);
        controller->OnAfterLoad(0);
        SetAnimatorIKPassCallback(CountIKPass);
    }
    void TearDown() override
    {
        SetAnimatorIKPassCallback(nullptr);
        for (Animator* animator : all)
        {
            SyncFence(animator->GetJobFence());
            animator->ClearRuntimeRecords();
        }
        SceneTest::TearDown();
        if (ownsQueue)
            DestroyJobQueue();
    }
    // Mixed animators: humanoid, generic with a root-motion chain, no
    // avatar, with state machines on the main thread for every fourth.
    std::vector<Animator*> MakeAnimators(size_t count, const char* prefix)
    {
        std::vector<Animator*> made;
        for (size_t i = 0; i < count; ++i)
        {
            GameObject& go = orvex::test::MakeGameObject((prefix + std::to_string(i)).c_str());
            Animator* animator = static_cast<Animator*>(AddComponent(go, Animator::kClassID));
            animator->m_HasTransformHierarchy = false;
            if (i % 3 == 0)
                animator->SetAvatarConstant(humanoid.constant);
            else if (i % 3 == 1)
                animator->SetAvatarConstant(chain.constant);
            animator->SetRuntimeAnimatorController(controller);
            made.push_back(animator);
            all.push_back(animator);
        }
        return made;
    }
    // A controller of the sample shape whose every clip is the one muscle
    // clip (its holder keeps owning it), its layers writing every value.
    AnimatorController* MakePlayedController(orvex::test::MuscleClipHolder& muscle, bool synced)
    {
        AnimatorController* played = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::ControllerSpec controllerSpec;
        controllerSpec.syncedLayer = synced;
        orvex::test::BuildController(*played, controllerSpec);
        ControllerConstant& constant = *played->GetControllerConstant();
        for (uint32_t l = 0; l < constant.m_LayerCount; ++l)
            constant.m_LayerArray[l]->m_SkeletonMask.Reset();
        const std::vector<AnimationClip*> clips = orvex::test::AddSharedClips(*played, muscle);
        playedClips.insert(playedClips.end(), clips.begin(), clips.end());
        played->OnAfterLoad(0);
        return played;
    }
    Animator* MakePlayedAnimator(const char* name, const AvatarConstant* avatar, AnimatorController* played)
    {
        GameObject& go = orvex::test::MakeGameObject(name);
        Animator* animator = static_cast<Animator*>(AddComponent(go, Animator::kClassID));
        animator->m_HasTransformHierarchy = false;
        animator->SetAvatarConstant(avatar);
        animator->SetRuntimeAnimatorController(played);
        all.push_back(animator);
        return animator;
    }
    // The animators made last go, and the clips give their constant back.
    void ReleasePlayed(size_t animators)
    {
        for (size_t i = all.size() - animators; i < all.size(); ++i)
        {
            SyncFence(all[i]->GetJobFence());
            all[i]->ClearRuntimeRecords();
        }
        all.resize(all.size() - animators);
        orvex::test::ReleaseSharedClips(playedClips);
        playedClips.clear();
    }
    orvex::test::AvatarHolder humanoid, chain;
    AnimatorController* controller = nullptr;
    std::vector<AnimationClip*> playedClips;
    std::vector<Animator*> all;
    bool ownsQueue = false;
};

bool SamePose(const SkeletonPose* a, const SkeletonPose* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->m_Count == b->m_Count && std::memcmp(a->m_X.Get(), b->m_X.Get(), sizeof(xform) * a->m_Count) == 0;
}

// The pass on the job queue and inline, frame after frame, gives the same
// poses, avatar transforms and human poses; the IK callbacks run once per
// layer with an IK pass per humanoid animator and frame.
TEST_F(AnimatorPassTest, JobsAndTheInlineLoopGiveTheSamePoses)
{
    const size_t count = 50;
    std::vector<Animator*> onJobs = MakeAnimators(count, "jobs"), inlined = MakeAnimators(count, "inline");
    for (size_t i = 0; i < count; i += 4)
    {
        onJobs[i]->BuildRuntimeRecords();
        inlined[i]->BuildRuntimeRecords();
        onJobs[i]->m_MultiThreadedStateMachine = inlined[i]->m_MultiThreadedStateMachine = false;
    }
    const ControllerConstant& constant = *controller->GetControllerConstant();
    int ikLayers = 0;
    for (uint32_t l = 0; l < constant.m_LayerCount; ++l)
        ikLayers += constant.m_LayerArray[l]->m_IKPass ? 1 : 0;
    ASSERT_GT(ikLayers, 0);
    for (int frame = 0; frame < 4; ++frame)
    {
        g_IKCallbacks = 0;
        UpdateAnimatorsPass(onJobs.data(), count, 0.05f, true);
        // The humanoids (every third) take part in IK.
        EXPECT_EQ(ikLayers * static_cast<int>((count + 2) / 3), g_IKCallbacks) << frame;
        UpdateAnimatorsPass(inlined.data(), count, 0.05f, false);
        for (size_t i = 0; i < count; ++i)
        {
            SyncFence(onJobs[i]->GetJobFence());
            const AnimatorEvaluationBlock& a = onJobs[i]->GetEvaluationBlock();
            const AnimatorEvaluationBlock& b = inlined[i]->GetEvaluationBlock();
            ASSERT_NE(nullptr, a.output) << i;
            EXPECT_TRUE(SamePose(a.output->m_SkeletonPoseOutput, b.output->m_SkeletonPoseOutput)) << frame << " " << i;
            EXPECT_EQ(a.memory->m_AvatarX, b.memory->m_AvatarX) << frame << " " << i;
            // A pose of its own is ready (global) once written back.
            EXPECT_EQ(a.output->m_SkeletonPoseOutput != nullptr ? 1 : 0, a.memory->m_SkeletonPoseOutputReady) << i;
            if (a.output->m_HumanPoseOutput != nullptr)
            {
                EXPECT_EQ(0, std::memcmp(a.output->m_HumanPoseOutput, b.output->m_HumanPoseOutput, sizeof(HumanPose)))
                    << frame << " " << i;
            }
        }
    }
    // The humanoids' avatar poses (global after the write-back): unit
    // rotations.
    const SkeletonPose& pose = *onJobs[0]->GetEvaluationBlock().output->m_SkeletonPoseOutput;
    for (uint32_t n = 0; n < pose.m_Count; ++n)
    {
        const float4 q = pose.m_X[n].q;
        EXPECT_NEAR(1.0f, q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1e-3f) << n;
    }
}

// The evaluation job plays the controller's clips, every one alike here
// (four constant float curves), on the job queue and inline alike: the base
// layer's state blends to the clip's values whatever its tree's weights; the
// synced additive layer at weight 0.5 adds half of the clip's values relative
// to its start values. Every evaluated clip is recorded for the events with
// the pool's weights.
TEST_F(AnimatorPassTest, TheEvaluationJobPlaysTheStatesClips)
{
    orvex::test::MuscleClipHolder muscle;
    orvex::test::MuscleClipSpec spec;
    spec.constantCurves = 4;
    orvex::test::BuildMuscleClip(muscle, spec);
    const float* constants = muscle.constant->m_Clip->m_ConstantClip.data.Get();
    const ValueDelta* deltas = muscle.constant->m_ValueArrayDelta.Get();
    for (bool synced : {false, true})
    {
        SCOPED_TRACE(synced ? "additive synced layer" : "base layer only");
        AnimatorController* played = MakePlayedController(muscle, synced);
        Animator* animators[2] = {MakePlayedAnimator("played jobs", chain.constant, played),
                                  MakePlayedAnimator("played inline", chain.constant, played)};
        for (int frame = 0; frame < 3; ++frame)
        {
            UpdateAnimatorsPass(&animators[0], 1, 0.05f, true);
            UpdateAnimatorsPass(&animators[1], 1, 0.05f, false);
            SyncFence(animators[0]->GetJobFence());
            for (Animator* animator : animators)
            {
                const AnimatorEvaluationBlock& block = animator->GetEvaluationBlock();
                ASSERT_NE(nullptr, block.output);
                const ValueArray& values = *block.output->m_DynamicValuesOutput;
                ASSERT_EQ(4u, values.m_FloatCount);
                for (uint32_t v = 0; v < 4; ++v)
                {
                    const float expected = constants[v] + (synced ? 0.5f * (constants[v] - deltas[v].m_Start) : 0.0f);
                    EXPECT_NEAR(expected, values.m_FloatValues[v], 1e-4f) << frame << " " << v;
                }
                const ControllerWorkspace& workspace = *block.workspace->m_ControllerWorkspace;
                ASSERT_GE(workspace.evaluatedClipCount, 1u);
                float weights[2] = {0.0f, 0.0f};
                for (uint32_t c = 0; c < workspace.evaluatedClipCount; ++c)
                {
                    const EvaluatedClip& clip = workspace.evaluatedClips[c];
                    ASSERT_TRUE(clip.layerIndex == 0 || (synced && clip.layerIndex == 1)) << clip.layerIndex;
                    weights[clip.layerIndex] += clip.weight;
                }
                EXPECT_NEAR(1.0f, weights[0], 1e-5f) << frame;
                if (synced)
                {
                    EXPECT_NEAR(1.0f, weights[1], 1e-5f) << frame;
                }
            }
        }
        ReleasePlayed(2);
    }
}

// A looping clip with loop blending closes its loop: its values gain the
// share u of (start - stop) at the in-cycle position u, so that the stop
// values run into the start values. Every clip is alike, so the layer's
// value is the clips' values plus the weighted shares of the leaves.
TEST_F(AnimatorPassTest, LoopBlendedValuesRunFromTheStopIntoTheStart)
{
    orvex::test::MuscleClipHolder muscle;
    orvex::test::MuscleClipSpec spec;
    spec.constantCurves = 4;
    orvex::test::BuildMuscleClip(muscle, spec);
    muscle.constant->m_LoopTime = true;
    muscle.constant->m_LoopBlend = true;
    const float* constants = muscle.constant->m_Clip->m_ConstantClip.data.Get();
    const ValueDelta* deltas = muscle.constant->m_ValueArrayDelta.Get();
    const float length = muscle.constant->m_StopTime - muscle.constant->m_StartTime;
    AnimatorController* played = MakePlayedController(muscle, false);
    Animator* animator = MakePlayedAnimator("loop blended", chain.constant, played);
    for (int frame = 0; frame < 4; ++frame)
    {
        UpdateAnimatorsPass(&animator, 1, 0.3f, true);
        SyncFence(animator->GetJobFence());
        const AnimatorEvaluationBlock& block = animator->GetEvaluationBlock();
        const ControllerWorkspace& workspace = *block.workspace->m_ControllerWorkspace;
        float share = 0.0f;
        for (uint32_t c = 0; c < workspace.evaluatedClipCount; ++c)
            share += workspace.evaluatedClips[c].weight * (workspace.evaluatedClips[c].time - muscle.constant->m_StartTime) / length;
        const ValueArray& values = *block.output->m_DynamicValuesOutput;
        for (uint32_t v = 0; v < 4; ++v)
            EXPECT_NEAR(constants[v] + share * (deltas[v].m_Start - deltas[v].m_Stop), values.m_FloatValues[v], 1e-3f)
                << frame << " " << v;
    }
    ReleasePlayed(1);
}

// An additive layer on a humanoid plays its clips relative to their start
// pose (mirrored with the clip): muscles and fingers less the start values,
// goals left at identity, no motion of its own.
TEST_F(AnimatorPassTest, AnAdditiveHumanLayerCountsFromTheClipsStartPose)
{
    orvex::test::MuscleClipHolder muscle;
    orvex::test::MuscleClipSpec spec;
    spec.constantCurves = kHumanCurveCount;
    orvex::test::BuildMuscleClip(muscle, spec);
    ASSERT_TRUE(muscle.constant->m_Mirror);
    const float* constants = muscle.constant->m_Clip->m_ConstantClip.data.Get();
    const ValueDelta* deltas = muscle.constant->m_ValueArrayDelta.Get();
    HumanPose expected;
    for (uint32_t m = 0; m < kHumanMuscleCount; ++m)
        expected.m_DoFArray[m] = constants[42 + m] - deltas[42 + m].m_Start;
    for (uint32_t f = 0; f < kHandMuscleCount; ++f)
    {
        expected.m_LeftHandPose.m_DoFArray[f] = constants[94 + f] - deltas[94 + f].m_Start;
        expected.m_RightHandPose.m_DoFArray[f] = constants[114 + f] - deltas[114 + f].m_Start;
    }
    MirrorHumanPose(expected, expected);

    AnimatorController* played = MakePlayedController(muscle, true);
    Animator* animator = MakePlayedAnimator("additive human", humanoid.constant, played);
    for (int frame = 0; frame < 2; ++frame)
    {
        UpdateAnimatorsPass(&animator, 1, 0.05f, false);
        const AnimatorEvaluationBlock& block = animator->GetEvaluationBlock();
        const StateMachineOutput& machine = *block.workspace->m_ControllerWorkspace->stateMachineOutputs[0];
        ASSERT_GE(machine.motionSetCount, 2u);
        const MotionSetOutput& leaves = machine.currentState.motionSets[1];
        ASSERT_GE(leaves.count, 1u);
        for (uint32_t c = 0; c < leaves.count; ++c)
            ASSERT_EQ(0, leaves.mirror[c]);
        const BlendingState& additive = block.memory->m_ControllerMemory->m_BlendingStateArray[1];
        ASSERT_NE(nullptr, additive.m_HumanPoseBlending.Get());
        const HumanPose& pose = *additive.m_HumanPoseBlending;
        for (uint32_t m = 0; m < kHumanMuscleCount; ++m)
            EXPECT_NEAR(expected.m_DoFArray[m], pose.m_DoFArray[m], 1e-4f) << frame << " muscle " << m;
        for (uint32_t f = 0; f < kHandMuscleCount; ++f)
        {
            EXPECT_NEAR(expected.m_LeftHandPose.m_DoFArray[f], pose.m_LeftHandPose.m_DoFArray[f], 1e-4f) << f;
            EXPECT_NEAR(expected.m_RightHandPose.m_DoFArray[f], pose.m_RightHandPose.m_DoFArray[f], 1e-4f) << f;
        }
        for (const HumanGoal& goal : pose.m_GoalArray)
            EXPECT_EQ(xform(), goal.m_X) << frame;
        ASSERT_NE(nullptr, additive.m_MotionBlending.Get());
        EXPECT_EQ(0.0f, additive.m_MotionBlending->m_DeltaTime) << frame;
        // The memory's first-evaluation flag goes with the first frame
        // whose feet were solved.
        EXPECT_EQ(0, block.memory->m_FirstEval) << frame;
        // The root motion lands where the layer pass placed the frame.
        EXPECT_EQ(block.workspace->m_AvatarX, block.memory->m_AvatarX) << frame;
    }
    ReleasePlayed(1);
}

// A generic avatar's root-motion bone: the motion transforms come from the
// bone (about the vertical, on the ground), and a clip with motion curves
// leaves the bone relative to its motion transform, so that the travel moves
// the avatar and not the bone as well.
TEST_F(AnimatorPassTest, ARootMotionBoneGivesItsTravelToTheAvatar)
{
    orvex::test::MuscleClipHolder muscle;
    orvex::test::MuscleClipSpec spec;
    spec.constantCurves = 8;
    orvex::test::BuildMuscleClip(muscle, spec);
    const uint32_t bone = chain.constant->m_RootMotionSkeleton->m_ID[0];
    ValueConstant* binding = muscle.constant->m_Clip->m_Binding->m_ValueArray.Get();
    binding[0].m_ID = bone;
    binding[0].m_Type = kPositionType;
    binding[1].m_ID = bone;
    binding[1].m_Type = kQuaternionType;
    const float* c = muscle.constant->m_Clip->m_ConstantClip.data.Get();
    xform global = chain.constant->m_RootMotionSkeletonPose->m_X[0];
    global.t = float4{c[0], c[1], c[2], 0.0f};
    const float n = std::sqrt(c[3] * c[3] + c[4] * c[4] + c[5] * c[5] + c[6] * c[6]);
    global.q = float4{c[3] / n, c[4] / n, c[5] / n, c[6] / n};
    xform motion;
    motion.t = float4{global.t.x, 0.0f, global.t.z, 0.0f};
    motion.q = YawProjection(global.q);

    AnimatorController* played = MakePlayedController(muscle, false);
    Animator* animator = MakePlayedAnimator("root motion bone", chain.constant, played);
    UpdateAnimatorsPass(&animator, 1, 0.05f, true);
    SyncFence(animator->GetJobFence());
    const AnimatorEvaluationBlock& block = animator->GetEvaluationBlock();
    const ValueArrayConstant& values = *block.animationSetHolder->values;
    int32_t position = -1, rotation = -1;
    for (uint32_t v = 0; v < values.m_Count; ++v)
        if (values.m_ValueArray[v].m_ID == bone)
            (values.m_ValueArray[v].m_Type == kPositionType ? position : rotation) =
                static_cast<int32_t>(values.m_ValueArray[v].m_Index);
    ASSERT_GE(position, 0);
    ASSERT_GE(rotation, 0);
    const ValueArray& out = *block.output->m_DynamicValuesOutput;
    xform local = global;
    local.t = out.m_PositionValues[position];
    local.q = out.m_QuaternionValues[rotation];
    const xform back = Compose(motion, local);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR((&global.t.x)[k], (&back.t.x)[k], 1e-3f) << k;
    const float dot = back.q.x * global.q.x + back.q.y * global.q.y + back.q.z * global.q.z + back.q.w * global.q.w;
    EXPECT_NEAR(1.0f, std::fabs(dot), 1e-4f);
    // The slots' motion transform is the bone's.
    const MotionOutput& slot = *block.workspace->m_ControllerWorkspace->clipOutputs->motions[0];
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR((&motion.t.x)[k], (&slot.m_MotionX.t.x)[k], 1e-4f) << k;
    ReleasePlayed(1);
}

// The animator's root velocities are the avatar's move of the frame, in the
// frame it moved from, per second; its delta position the world move; with
// root motion applied the object is placed there.
TEST_F(AnimatorPassTest, TheRootVelocitiesAreTheAvatarsMoveOfTheFrame)
{
    orvex::test::MuscleClipHolder muscle;
    orvex::test::MuscleClipSpec spec;
    spec.denseCurves = 7;
    spec.denseFrames = 90;
    orvex::test::BuildMuscleClip(muscle, spec);
    AnimatorController* played = MakePlayedController(muscle, false);
    Animator* animator = MakePlayedAnimator("root velocities", chain.constant, played);
    // Applied, so that the avatar transform keeps the move (it is read back
    // from the object after each delivery) and the world move is the object's.
    animator->m_ApplyRootMotion = true;
    bool moved = false;
    // The dense curves start half a second into the clip.
    for (int frame = 0; frame < 6; ++frame)
    {
        animator->BuildRuntimeRecords();
        const xform before = animator->GetEvaluationBlock().memory->m_AvatarX;
        UpdateAnimatorsPass(&animator, 1, 0.25f, true);
        SyncFence(animator->GetJobFence());
        const xform delta = Compose(Invert(before), animator->GetEvaluationBlock().memory->m_AvatarX);
        const xform& after = animator->GetEvaluationBlock().memory->m_AvatarX;
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR((&delta.t.x)[k] / 0.25f, animator->GetRootVelocity()[k], 1e-3f) << frame << " " << k;
            EXPECT_NEAR((&after.t.x)[k] - (&before.t.x)[k], animator->GetDeltaPosition()[k], 1e-4f) << frame << " " << k;
        }
        const Vector3f placed = animator->GetGameObject().GetTransformComponent()->GetPosition();
        EXPECT_NEAR(after.t.x, placed.x, 1e-4f);
        EXPECT_NEAR(after.t.z, placed.z, 1e-4f);
        moved = moved || Length3(delta.t) > 1e-4f;
    }
    EXPECT_TRUE(moved);
    ReleasePlayed(1);
}

// Target matching on a humanoid whose clip holds its root still: from the
// start time on, each frame moves the root its share of the remaining way
// (the y weight 0 keeps its height), so that it is on the target, turned to
// the target rotation, at the target time, where the match ends.
TEST_F(AnimatorPassTest, ATargetMatchBringsTheRootOntoTheTargetAtTheTargetTime)
{
    orvex::test::MuscleClipHolder muscle;
    orvex::test::BuildMuscleClip(muscle, orvex::test::MuscleClipSpec());
    AnimatorController* played = MakePlayedController(muscle, false);
    Animator* animator = MakePlayedAnimator("matching", humanoid.constant, played);
    Animator* generic = MakePlayedAnimator("generic", chain.constant, played);
    animator->m_ApplyRootMotion = true;
    Animator* both[] = {animator, generic};
    UpdateAnimatorsPass(both, 2, 0.1f, true);
    SyncFence(animator->GetJobFence());
    Transform& transform = *animator->GetGameObject().GetTransformComponent();
    const Vector3f start = transform.GetPosition();
    AnimatorStateInfo info;
    ASSERT_TRUE(animator->GetLayerStateInfo(0, 0, info));
    const float n0 = info.m_NormalizedTime, step = 0.1f / info.m_Length;

    const Vector3f target(3.0f, 7.0f, -4.0f), weights(1.0f, 0.0f, 1.0f);
    const Quaternionf turned(0.0f, std::sqrt(0.5f), 0.0f, std::sqrt(0.5f));
    const float nan = std::nanf("");
    const struct
    {
        const char* what;
        Animator* who;
        int part;
        float start, end, weight;
    } refused[] = {
        {"not a humanoid", generic, 0, n0, n0 + 1.0f, 1.0f},
        {"body part 6", animator, 6, n0, n0 + 1.0f, 1.0f},
        {"body part -1", animator, -1, n0, n0 + 1.0f, 1.0f},
        {"target before start", animator, 0, n0 + 0.5f, n0 + 0.2f, 1.0f},
        {"NaN weight", animator, 0, n0, n0 + 1.0f, nan},
    };
    for (const auto& c : refused)
    {
        EXPECT_FALSE(c.who->MatchTarget(target, turned, c.part, weights, c.weight, c.start, c.end)) << c.what;
        EXPECT_FALSE(c.who->IsMatchingTarget()) << c.what;
    }

    // Two frames before the window opens, eight frames across it.
    const float from = n0 + 2.5f * step, to = n0 + 10.0f * step;
    ASSERT_TRUE(animator->MatchTarget(target, turned, Animator::kMatchRoot, weights, 1.0f, from, to));
    float left = std::hypot(target.x - start.x, target.z - start.z);
    int frames = 0;
    for (; animator->IsMatchingTarget() && frames < 40; ++frames)
    {
        UpdateAnimatorsPass(both, 2, 0.1f, true);
        SyncFence(animator->GetJobFence());
        ASSERT_TRUE(animator->GetLayerStateInfo(0, 0, info));
        const Vector3f at = transform.GetPosition();
        EXPECT_NEAR(start.y, at.y, 1e-4f) << frames;
        const float now = std::hypot(target.x - at.x, target.z - at.z);
        if (info.m_NormalizedTime < from)
        {
            EXPECT_NEAR(left, now, 1e-4f) << "before the window, frame " << frames;
        }
        else if (animator->IsMatchingTarget())
        {
            EXPECT_LT(now, left - 1e-3f) << "inside the window, frame " << frames;
        }
        left = now;
    }
    EXPECT_FALSE(animator->IsMatchingTarget());
    EXPECT_NEAR(to, info.m_NormalizedTime, 0.5f * step) << "ends at the target time";
    const Vector3f at = transform.GetPosition();
    EXPECT_NEAR(target.x, at.x, 2e-3f);
    EXPECT_NEAR(target.z, at.z, 2e-3f);
    const Quaternionf q = transform.GetRotation();
    EXPECT_GT(std::fabs(q.x * turned.x + q.y * turned.y + q.z * turned.z + q.w * turned.w), 0.9999f);
    // Ended, it corrects nothing more: the still clip leaves the root there.
    UpdateAnimatorsPass(both, 2, 0.1f, true);
    SyncFence(animator->GetJobFence());
    EXPECT_NEAR(target.x, transform.GetPosition().x, 2e-3f);
    ReleasePlayed(2);
}

// A match whose state is left before the target time completes in the
// next step, all the way, even before its start time (it would otherwise
// wait in a state that is not its own); so does one interrupted with
// completion, while an interruption without it stops the root where it is.
TEST_F(AnimatorPassTest, LeavingOrInterruptingAMatchEndsIt)
{
    orvex::test::MuscleClipHolder muscle;
    orvex::test::BuildMuscleClip(muscle, orvex::test::MuscleClipSpec());
    AnimatorController* played = MakePlayedController(muscle, false);
    const ControllerConstant& constant = *played->GetControllerConstant();
    const uint32_t other = constant.m_StateMachineArray[0]->m_StateConstantArray[3]->m_FullPathID;
    const Vector3f target(-2.0f, 1.0f, 5.0f), weights(1.0f, 1.0f, 1.0f);
    const Quaternionf none(0.0f, 0.0f, 0.0f, 1.0f);
    enum Ending
    {
        kLeaveState,
        kLeaveBeforeTheStart,
        kCompleteNow,
        kStopHere
    };
    for (Ending ending : {kLeaveState, kLeaveBeforeTheStart, kCompleteNow, kStopHere})
    {
        SCOPED_TRACE(ending);
        Animator* animator = MakePlayedAnimator("ended", humanoid.constant, played);
        animator->m_ApplyRootMotion = true;
        UpdateAnimatorsPass(&animator, 1, 0.1f, true);
        SyncFence(animator->GetJobFence());
        Transform& transform = *animator->GetGameObject().GetTransformComponent();
        AnimatorStateInfo info;
        ASSERT_TRUE(animator->GetLayerStateInfo(0, 0, info));
        const float from = info.m_NormalizedTime + (ending == kLeaveBeforeTheStart ? 0.5f : 0.0f);
        ASSERT_TRUE(animator->MatchTarget(target, none, Animator::kMatchRoot, weights, 0.0f, from, from + 0.9f));
        UpdateAnimatorsPass(&animator, 1, 0.1f, true);
        SyncFence(animator->GetJobFence());
        ASSERT_TRUE(animator->IsMatchingTarget());
        const Vector3f partway = transform.GetPosition();
        ASSERT_GT(Magnitude(partway - target), 0.5f);
        if (ending == kLeaveState || ending == kLeaveBeforeTheStart)
            ASSERT_TRUE(animator->RequestState(0, other, 0.0f, 0.0f, 0.0f, false));
        else
            animator->InterruptMatchTarget(ending == kCompleteNow);
        UpdateAnimatorsPass(&animator, 1, 0.1f, true);
        SyncFence(animator->GetJobFence());
        EXPECT_FALSE(animator->IsMatchingTarget());
        const Vector3f at = transform.GetPosition();
        EXPECT_LT(Magnitude(at - (ending == kStopHere ? partway : target)), 1e-3f);
    }
    ReleasePlayed(4);
}

// The base layer playing one clip at full weight: the clip's values go
// straight into the output, and a value the layer's mask leaves out takes
// its default although the clip has a curve for it.
TEST_F(AnimatorPassTest, ABaseLayerOfOneClipWritesTheOutputAndItsMaskHolds)
{
    orvex::test::MuscleClipHolder muscle;
    orvex::test::MuscleClipSpec spec;
    spec.constantCurves = 4;
    orvex::test::BuildMuscleClip(muscle, spec);
    const float* constants = muscle.constant->m_Clip->m_ConstantClip.data.Get();
    AnimatorController* played = MakePlayedController(muscle, false);
    AnimationSet& set = *played->GetAnimationSetBindings()->animationSet;
    ASSERT_NE(nullptr, set.m_LayerMasks[0]);
    set.m_LayerMasks[0]->m_FloatValues[2] = false;
    const float fallback = played->GetAnimationSetBindings()->defaultValues->m_FloatValues[2];
    ASSERT_NE(fallback, constants[2]);
    const ControllerConstant& constant = *played->GetControllerConstant();
    const uint32_t single = constant.m_StateMachineArray[0]->m_StateConstantArray[3]->m_FullPathID;
    Animator* animators[2] = {MakePlayedAnimator("single jobs", chain.constant, played),
                              MakePlayedAnimator("single inline", chain.constant, played)};
    // The request is taken up in the first frame; the second plays the state
    // (its transition out needs the state to have run).
    for (int frame = 0; frame < 2; ++frame)
    {
        for (Animator* animator : animators)
        {
            animator->BuildRuntimeRecords();
            if (frame == 0)
            {
                ASSERT_TRUE(animator->RequestState(0, single, 0.0f, 0.0f, 0.0f, false));
            }
        }
        UpdateAnimatorsPass(&animators[0], 1, 0.05f, true);
        UpdateAnimatorsPass(&animators[1], 1, 0.05f, false);
        SyncFence(animators[0]->GetJobFence());
        if (frame == 0)
            continue;
        for (Animator* animator : animators)
        {
            const AnimatorEvaluationBlock& block = animator->GetEvaluationBlock();
            const ControllerWorkspace& workspace = *block.workspace->m_ControllerWorkspace;
            ASSERT_EQ(1u, workspace.evaluatedClipCount) << frame;
            EXPECT_EQ(1.0f, workspace.evaluatedClips[0].weight) << frame;
            const ValueArray& values = *block.output->m_DynamicValuesOutput;
            for (uint32_t v = 0; v < 4; ++v)
                EXPECT_NEAR(v == 2 ? fallback : constants[v], values.m_FloatValues[v], 1e-6f) << frame << " " << v;
        }
    }
    ReleasePlayed(2);
}

// An animator over its hierarchy: the write-back job writes the evaluated
// transform values into the transforms below it (its own left to the root
// step, which writes it without root motion applied), the main thread the
// fields and the transforms' change messages.
TEST_F(AnimatorPassTest, AHierarchyTakesItsAnimatedValues)
{
    orvex::test::MuscleClipHolder muscle;
    orvex::test::MuscleClipSpec spec;
    spec.denseCurves = 8;
    spec.denseFrames = 4;
    orvex::test::BuildMuscleClip(muscle, spec);
    std::fill(std::begin(muscle.constant->m_IndexArray), std::end(muscle.constant->m_IndexArray), -1);
    const uint32_t arm = orvex::test::PathCrc("arm");
    ValueConstant* binding = muscle.constant->m_Clip->m_Binding->m_ValueArray.Get();
    binding[0] = ValueConstant{arm, 0, kPositionType, 0};
    binding[1] = ValueConstant{0, 0, kPositionType, 0};

    AnimatorController* played = static_cast<AnimatorController*>(
        Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
    orvex::test::BuildController(*played);
    ControllerConstant& constant = *played->GetControllerConstant();
    for (uint32_t l = 0; l < constant.m_LayerCount; ++l)
        constant.m_LayerArray[l]->m_SkeletonMask.Reset();
    const std::vector<AnimationClip*> clips = orvex::test::AddSharedClips(*played, muscle);
    playedClips.insert(playedClips.end(), clips.begin(), clips.end());
    // The curve after the two positions animates the arm's behaviour's m_Enabled.
    GenericBinding enabled;
    enabled.path = arm;
    enabled.classID = static_cast<uint16_t>(orvex::test::TestBehaviour::kClassID);
    enabled.attribute = GetNameID("m_Enabled");
    for (AnimationClip* clip : clips)
        clip->m_ClipBindingConstant.genericBindings[2] = enabled;
    played->OnAfterLoad(0);

    Transform& root = orvex::test::MakeTransform("hero");
    Transform& limb = orvex::test::MakeTransform("arm", &root);
    std::string error;
    auto* behaviour = static_cast<orvex::test::TestBehaviour*>(
        AddComponent(*limb.GetGameObjectPtr(), orvex::test::TestBehaviour::kClassID, nullptr, &error));
    behaviour->tag = "arm";
    Animator* animator = static_cast<Animator*>(AddComponent(*root.GetGameObjectPtr(), Animator::kClassID));
    animator->SetRuntimeAnimatorController(played);
    all.push_back(animator);
    orvex::test::SceneEvents().clear();
    UpdateAnimatorsPass(&animator, 1, 0.05f, true);
    SyncFence(animator->GetJobFence());

    const AnimatorEvaluationBlock& block = animator->GetEvaluationBlock();
    ASSERT_NE(nullptr, block.boundCurves);
    const ValueArrayConstant& values = *block.controllerBindings->evaluated.values;
    int32_t armAt = -1, rootAt = -1, enabledAt = -1;
    for (uint32_t v = 0; v < values.m_Count; ++v)
    {
        const ValueConstant& value = values.m_ValueArray[v];
        if (value.m_Type == kPositionType)
            (value.m_ID == arm ? armAt : rootAt) = static_cast<int32_t>(value.m_Index);
        else if (value.m_Type == kFloatType && value.m_ID == enabled.attribute)
            enabledAt = static_cast<int32_t>(value.m_Index);
    }
    ASSERT_TRUE(armAt >= 0 && rootAt >= 0 && enabledAt >= 0);
    const ValueArray& out = *block.output->m_DynamicValuesOutput;
    const float4 armValue = out.m_PositionValues[armAt], rootValue = out.m_PositionValues[rootAt];
    EXPECT_NE(0.0f, armValue.x * armValue.x + armValue.y * armValue.y + armValue.z * armValue.z);
    EXPECT_EQ(Vector3f(armValue.x, armValue.y, armValue.z), limb.GetLocalPosition());
    EXPECT_EQ(Vector3f(rootValue.x, rootValue.y, rootValue.z), root.GetLocalPosition());
    const float state = out.m_FloatValues[enabledAt];
    EXPECT_EQ(state > 0.001f || state < -0.001f, behaviour->GetEnabled());
    // Sent with the root's changes.
    EXPECT_EQ(0, limb.GetPendingChanges());

    // With root motion applied the root keeps its place.
    root.SetLocalPosition(Vector3f(0.0f, 0.0f, 0.0f));
    animator->m_ApplyRootMotion = true;
    UpdateAnimatorsPass(&animator, 1, 0.05f, true);
    SyncFence(animator->GetJobFence());
    EXPECT_EQ(Vector3f(0.0f, 0.0f, 0.0f), root.GetLocalPosition());
    ReleasePlayed(1);
}
}

namespace animator_pass_tests
{
// A generic animator (the chain avatar, no transforms) of the sample
// controller, with the culling mode, its renderers collected as after a load.
class AnimatorHalvesTest : public AnimatorPassTest
{
protected:
    Animator* Culled(const char* name, int cullingMode, int updateMode = Animator::kUpdateNormal)
    {
        GameObject& go = orvex::test::MakeGameObject(name);
        Animator* animator = static_cast<Animator*>(AddComponent(go, Animator::kClassID));
        animator->m_HasTransformHierarchy = false;
        animator->m_CullingMode = cullingMode;
        animator->m_UpdateMode = updateMode;
        animator->SetAvatarConstant(chain.constant);
        animator->SetRuntimeAnimatorController(controller);
        animator->CollectRenderers();
        all.push_back(animator);
        return animator;
    }
    // The layer's current state time: it moves when the state machines ran.
    static float StateTime(Animator& animator)
    {
        SyncFence(animator.GetJobFence());
        AnimatorStateInfo info;
        return animator.GetLayerStateInfo(0, 0, info) ? info.m_NormalizedTime : -1.0f;
    }
    static int PoseReady(Animator& animator)
    {
        SyncFence(animator.GetJobFence());
        return animator.GetEvaluationBlock().memory->m_SkeletonPoseOutputReady;
    }
    static float InputDelta(Animator& animator)
    {
        SyncFence(animator.GetJobFence());
        return animator.GetEvaluationBlock().input->m_DeltaTime;
    }
    void TearDown() override
    {
        GetTimeManager().SetCaptureFramerate(0);
        GetTimeManager().SetTimeScale(1.0f);
        GetTimeManager().ResetTime(true);
        AnimatorPassTest::TearDown();
    }
};

// Without renderers, culling modes 1 and 2 leave the animator invisible for
// good: its pose is never written, but its state machines run; with mode 2
// only while its first evaluation (done by a pose half) is pending.
TEST_F(AnimatorHalvesTest, CullingModesWithoutRenderers)
{
    Animator* always = Culled("always", Animator::kCullAlwaysAnimate);
    Animator* poses = Culled("poses", Animator::kCullUpdateTransforms);
    Animator* completely = Culled("completely", Animator::kCullCompletely);
    Animator* list[] = {always, poses, completely};
    for (int frame = 0; frame < 2; ++frame)
        UpdateAnimatorsPass(list, 3, 0.05f, true);
    EXPECT_EQ(1, PoseReady(*always));
    for (Animator* culled : {poses, completely})
    {
        SCOPED_TRACE(culled->GetGameObject().GetName());
        EXPECT_EQ(0, culled->m_Visible);
        EXPECT_EQ(0, PoseReady(*culled));
        EXPECT_GT(StateTime(*culled), 0.0f) << "the state machines ran";
        EXPECT_EQ(1, culled->GetEvaluationBlock().memory->m_FirstEval) << "no pose half completed it";
    }
    EXPECT_EQ(0, always->GetEvaluationBlock().memory->m_FirstEval);

    // Once the first evaluation is done, mode 2 stops its state machines too.
    for (Animator* culled : {poses, completely})
        culled->GetEvaluationBlock().memory->m_FirstEval = 0;
    const float posesTime = StateTime(*poses), completelyTime = StateTime(*completely);
    UpdateAnimatorsPass(list, 3, 0.05f, true);
    EXPECT_GT(StateTime(*poses), posesTime);
    EXPECT_EQ(completelyTime, StateTime(*completely));
}

// Turning visible while the world plays evaluates a listed animator at
// once: mode 2 with both halves, mode 1 only its pose (both while its
// first evaluation is pending).
TEST_F(AnimatorHalvesTest, BecomingVisibleEvaluatesAtOnce)
{
    GetTimeManager().SetCaptureFramerate(20);
    GetTimeManager().Update();
    GetTimeManager().Update();
    ASSERT_GT(GetTimeManager().GetDeltaTime(), 0.0f);
    const struct
    {
        int culling;
        bool firstEvalDone;
        bool stateMachines;
    } cases[] = {{Animator::kCullCompletely, true, true},
                 {Animator::kCullUpdateTransforms, true, false},
                 {Animator::kCullUpdateTransforms, false, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.culling) + (c.firstEvalDone ? " done" : " pending"));
        Animator* animator = Culled("shown", c.culling);
        ASSERT_NE(-1, animator->m_ManagerIndex[Animator::kFrameList]);
        UpdateAnimatorsPass(&animator, 1, 0.05f, true);
        if (c.firstEvalDone)
            animator->GetEvaluationBlock().memory->m_FirstEval = 0;
        const float before = StateTime(*animator);
        ASSERT_EQ(0, PoseReady(*animator));
        animator->SetVisible(true);
        EXPECT_EQ(1, PoseReady(*animator));
        EXPECT_EQ(c.stateMachines, StateTime(*animator) != before);
        // Already visible: nothing more.
        const float after = StateTime(*animator);
        animator->SetVisible(true);
        EXPECT_EQ(after, StateTime(*animator));
    }
}

// The frame slots run when time moves: with a time scale of 0 and real
// time going on they run too, unscaled animators taking the real delta
// time and the others 0. The fixed slots take the fixed step.
TEST_F(AnimatorHalvesTest, TheManagersSlotsFollowTheTime)
{
    Animator* normal = Culled("normal", Animator::kCullAlwaysAnimate);
    Animator* unscaled = Culled("unscaled", Animator::kCullAlwaysAnimate, Animator::kUpdateUnscaled);
    Animator* fixed = Culled("fixed", Animator::kCullAlwaysAnimate, Animator::kUpdatePhysics);
    ASSERT_NE(-1, fixed->m_ManagerIndex[Animator::kFixedList]);
    for (Animator* animator : {normal, unscaled, fixed})
        ASSERT_TRUE(animator->EnsureBound());
    const PlayerLoopCallbacks& slots = GetPlayerLoopCallbacks();
    auto frame = [&] {
        for (Animator* animator : {normal, unscaled, fixed})
            animator->GetEvaluationBlock().input->m_DeltaTime = -1.0f;
        slots.Run(kAnimatorUpdateBegin);
        slots.Run(kAnimatorUpdateEnd);
    };
    TimeManager& time = GetTimeManager();
    time.SetCaptureFramerate(20);
    time.Update();
    frame();
    EXPECT_FLOAT_EQ(0.05f, InputDelta(*normal));
    EXPECT_EQ(static_cast<float>(time.GetUnscaledDeltaTime()), InputDelta(*unscaled));
    EXPECT_EQ(-1.0f, InputDelta(*fixed)) << "not in the frame list";

    time.SetTimeScale(0.0f);
    time.Update();
    ASSERT_EQ(0.0f, time.GetDeltaTime());
    ASSERT_GT(time.GetUnscaledDeltaTime(), 0.0);
    frame();
    EXPECT_EQ(0.0f, InputDelta(*normal));
    EXPECT_EQ(static_cast<float>(time.GetUnscaledDeltaTime()), InputDelta(*unscaled));
    EXPECT_GT(InputDelta(*unscaled), 0.0f);

    time.SetFixedDeltaTime(0.02f);
    slots.Run(kAnimatorFixedUpdateBegin);
    slots.Run(kAnimatorFixedUpdateEnd);
    EXPECT_FLOAT_EQ(0.02f, InputDelta(*fixed));
    EXPECT_EQ(1, PoseReady(*fixed));
}
}
