/*
 * Tests how an animator's runtime records are built, initialised, flattened and freed, together
 * with the value arrays, blend trees, bindings and skeleton functions they depend on. The fixture
 * routes the records of its animators through an allocator that logs live blocks and frees, so
 * many tests end by clearing the records and expecting nothing alive. The usual path is a loaded
 * controller, an animator given that controller and perhaps an avatar, then the setup call and a
 * look at the evaluation block. Pose matrices are checked against separate double-precision
 * arithmetic, and the last test works a parent and child by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Animation/AnimationNameHash.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/Avatar.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/GalvrinAnimation.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

namespace animator_records_tests
{
using namespace galvrin;

// The memory manager's view of one label: every block it hands out and
// takes back, in order.
class RecordingAllocator final : public BaseAllocator
{
public:
    RecordingAllocator() : BaseAllocator("RECORDING") {}
    void* Allocate(size_t size, uint32_t align) override
    {
        // Alignment is raised to at least 16 and the size rounded up to a multiple of 16, as the C
        // allocation function wants sizes that fit the alignment. A request for 20 bytes takes 32,
        // while the map keeps the requested 20.
        void* p = std::aligned_alloc(align < 16 ? 16 : align, (size + 15) & ~size_t(15));
        live[p] = size;
        ++allocations;
        return p;
    }
    // Resizing is refused by returning null, and the block passed in stays live and unchanged.
    void* Reallocate(void*, size_t, uint32_t) override { return nullptr; }
    // Freed addresses are logged for comparison and never read through. The system may hand an
    // address out again, so the same value can appear in the log more than once.
    void Deallocate(void* p) override
    {
        live.erase(p);
        frees.push_back(p);
        std::free(p);
    }
    // Matches the start of a block and not an address inside it, because the map is keyed by the
    // pointer that was handed out.
    bool Contains(const void* p) override { return live.count(const_cast<void*>(p)) != 0; }
    size_t GetPtrSize(const void* p) override
    {
        auto it = live.find(const_cast<void*>(p));
        return it != live.end() ? it->second : 0;
    }
    std::map<void*, size_t> live;
    // Kept in the order of the calls and not cleared, so a test interested in one teardown notes
    // the length beforehand.
    std::vector<void*> frees;
    int allocations = 0;
};

// Each test gets its own recorder registered under a custom label, so the blocks seen in it come
// from that test alone.
class AnimatorRecordsTest : public orvex::test::SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        label = GetMemoryManager().AddCustomAllocator(&recording);
        ASSERT_NE(kMemInvalidCustomLabel, label);
    }
    void TearDown() override
    {
        // The scene is taken down while the label is still registered, because objects in it may
        // still give blocks back through it.
        SceneTest::TearDown();
        GetMemoryManager().RemoveCustomAllocator(label);
    }
    Animator& NewAnimator(const char* name = "animated")
    {
        GameObject& go = orvex::test::MakeGameObject(name);
        Animator* animator = static_cast<Animator*>(AddComponent(go, Animator::kClassID));
        // A non-fatal check is used since the fatal form returns without a value and cannot stand
        // in a function that returns a reference.
        EXPECT_NE(nullptr, animator);
        // The label is set before any setup call, so that the records made later come from the
        // recorder.
        animator->SetRecordLabel(label);
        return *animator;
    }
    // A loaded controller holding the sample constant, its bindings built.
    AnimatorController& NewController(const orvex::test::ControllerSpec& spec = orvex::test::ControllerSpec())
    {
        AnimatorController* controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*controller, spec);
        // The constant has to be in place before loading, because loading a controller without one
        // leaves it without bindings.
        controller->OnAfterLoad(0);
        controllers.push_back(controller);
        return *controller;
    }
    RecordingAllocator recording;
    MemLabelId label = kMemInvalidCustomLabel;
    std::vector<AnimatorController*> controllers;
};

// Checks how value kinds are sorted into rows, which values the rows start with, and how arrays of
// different sizes are copied onto each other.
TEST(ValueArrays, RowsFollowTheKindsOfTheConstant)
{
    memory::ChainedAllocator allocator(4096);
    ValueArrayConstant constant;
    // The bool and the trigger share the bool row, which makes two, and the float at each end
    // gives two floats. The entries 5, 0 and 42 add nothing to the bool, int or float counts.
    const uint32_t types[] = {kFloatType, kBoolType, kTriggerType, kPositionType, kQuaternionType,
                              kScaleType, kInt32Type, 5, 0, 42, kFloatType};
    SetArrayCount(constant.m_Count, constant.m_ValueArray, allocator, 11);
    for (uint32_t i = 0; i < 11; ++i)
        constant.m_ValueArray[i].m_Type = types[i];
    ValueArray& values = *CreateValueArray(&constant, allocator);
    EXPECT_EQ(2u, values.m_BoolCount);
    EXPECT_EQ(1u, values.m_IntCount);
    EXPECT_EQ(2u, values.m_FloatCount);
    // Rows start at neutral values: no translation, the identity rotation and a scale of one. A
    // zero quaternion would not be a rotation at all.
    EXPECT_EQ((float4{0, 0, 0, 0}), values.m_PositionValues[0]);
    EXPECT_EQ((float4{0, 0, 0, 1}), values.m_QuaternionValues[0]);
    EXPECT_EQ((float4{1, 1, 1, 1}), values.m_ScaleValues[0]);
    EXPECT_FALSE(values.m_BoolValues[1]);

    // Bools and triggers only: one row, and a mask with none.
    ValueArrayConstant flags;
    SetArrayCount(flags.m_Count, flags.m_ValueArray, allocator, 2);
    flags.m_ValueArray[0].m_Type = kBoolType;
    flags.m_ValueArray[1].m_Type = kTriggerType;
    const ValueArray& only = *CreateValueArray(&flags, allocator);
    EXPECT_EQ(2u, only.m_BoolCount);
    EXPECT_EQ(0u, only.m_FloatCount + only.m_IntCount + only.m_PositionCount + only.m_ScaleCount);
    // A row without entries has no array, so code must go by the count before it touches the
    // pointer.
    EXPECT_TRUE(only.m_FloatValues.IsNull());
    const ValueArrayMask& mask = *CreateValueArrayMask(&flags, allocator);
    EXPECT_EQ(0u, mask.m_BoolCount + mask.m_IntCount + mask.m_FloatCount + mask.m_PositionCount +
                      mask.m_QuaternionCount + mask.m_ScaleCount);

    // A copy moves the smaller count per row and leaves the rest.
    values.m_FloatValues[0] = 7.0f;
    // Two marked floats meet a source that holds a single one, so index 0 is overwritten with -1
    // and index 1 keeps its 8.
    values.m_FloatValues[1] = 8.0f;
    ValueArrayConstant oneFloat;
    SetArrayCount(oneFloat.m_Count, oneFloat.m_ValueArray, allocator, 1);
    oneFloat.m_ValueArray[0].m_Type = kFloatType;
    ValueArray& small = *CreateValueArray(&oneFloat, allocator);
    small.m_FloatValues[0] = -1.0f;
    // The source comes first and the destination second.
    CopyValueArray(small, values);
    EXPECT_EQ(-1.0f, values.m_FloatValues[0]);
    EXPECT_EQ(8.0f, values.m_FloatValues[1]);
    // The source has no bools, and the copy must not shrink the destination's row to match it.
    EXPECT_EQ(2u, values.m_BoolCount);
}

// The leaf count limits how many clips a tree can blend at once, and the animation set takes its
// blend capacity from that.
TEST(BlendCapacity, CountsLeavesOfTheTrees)
{
    memory::ChainedAllocator allocator(4096);
    // Root with children counting 1, 3 and 2: children 1 and 3 leaves, child
    // 2 a node of three leaves, child 3 a node of two.
    BlendTreeConstant tree;
    orvex::test::MakeSlots(tree.m_NodeCount, tree.m_NodeArray, allocator, 9);
    auto children = [&](uint32_t node, std::initializer_list<uint32_t> list) {
        orvex::test::MakeArray(tree.m_NodeArray[node]->m_ChildCount, tree.m_NodeArray[node]->m_ChildIndices, allocator,
                               list);
    };
    children(0, {1, 2, 3});
    children(2, {4, 5, 6});
    children(3, {7, 8});
    for (uint32_t leaf : {1u, 4u, 5u, 6u, 7u, 8u})
        tree.m_NodeArray[leaf]->m_ClipID = 100 + leaf;
    // Both inner nodes blend directly, so all their leaves count whatever the root is: three below
    // child 2 and two below child 3.
    tree.m_NodeArray[2]->m_BlendType = kBlendDirect;
    tree.m_NodeArray[3]->m_BlendType = kBlendDirect;
    struct Case
    {
        uint32_t rootType;
        uint32_t leaves;
    };
    // 1D: the larger neighbouring pair (3 + 2); any other kind: all six.
    for (const Case& c : {Case{kBlend1D, 5}, Case{kBlendFreeformCartesian2D, 6}, Case{kBlendDirect, 6}})
    {
        // Only the root's kind changes between the cases. In one dimension the neighbouring pairs
        // count 1 + 3 = 4 and 3 + 2 = 5, so the answer is 5, while the other kinds give 1 + 3 + 2
        // = 6.
        tree.m_NodeArray[0]->m_BlendType = c.rootType;
        EXPECT_EQ(c.leaves, CountBlendTreeLeaves(tree)) << c.rootType;
    }
    BlendTreeConstant empty;
    // A tree without nodes has no root to start from and must count as zero.
    EXPECT_EQ(0u, CountBlendTreeLeaves(empty));

    // A controller blending at most three clips at once, and one of single clips.
    orvex::test::ControllerHolder holder;
    orvex::test::BuildController(holder);
    AnimationSet& set = *CreateAnimationSet(*holder.constant, 4, allocator);
    // The capacity is twice the largest number of clips blended at once: three clips give 6 here,
    // and the bare constant below gets 2.
    EXPECT_EQ(6u, set.m_BlendCapacity);
    EXPECT_EQ(3u, set.m_LayerCount);
    EXPECT_EQ(5u, set.m_ParameterCount);
    // A new set is not bound to anything yet, so remap entries and clip indices start at -1,
    // including the last of the four clips.
    EXPECT_EQ(-1, set.m_ParameterRemap[4]);
    EXPECT_EQ(-1, set.m_ClipConstant[3].m_ClipIndex);
    ControllerConstant bare;
    EXPECT_EQ(2u, CreateAnimationSet(bare, 0, allocator)->m_BlendCapacity);
}

// Without an avatar the animator makes a generic one itself and becomes responsible for freeing
// it, which the ownership flag records.
TEST_F(AnimatorRecordsTest, AnAnimatorWithoutAvatarGetsADefaultOneAndFreesIt)
{
    Animator& animator = NewAnimator();
    animator.SetupAvatar();
    const AnimatorEvaluationBlock& block = animator.GetEvaluationBlock();
    ASSERT_NE(nullptr, block.avatarConstant);
    EXPECT_TRUE(block.ownsDefaultAvatar);
    EXPECT_EQ(-1, block.avatarConstant->m_RootMotionBoneIndex);
    ASSERT_NE(nullptr, block.workspace);
    // The default avatar has neither a human nor a root motion bone, so the poses for them are not
    // allocated and their pointers stay null.
    EXPECT_EQ(nullptr, block.workspace->m_BodySkeletonPoseWs);
    EXPECT_EQ(nullptr, block.workspace->m_RootMotionSkeletonPoseWsA);
    ASSERT_NE(nullptr, block.output);
    EXPECT_EQ(nullptr, block.output->m_SkeletonPoseOutput);
    EXPECT_EQ(0.5f, block.memory->m_PivotWeight);
    EXPECT_EQ(1, block.memory->m_FirstEval);
    EXPECT_EQ(-1, block.input->m_TargetIndex);
    EXPECT_EQ(1.0f, block.input->m_TargetT);
    // Setting up the avatar creates avatar memory but no controller memory, so the two have to be
    // asked for separately.
    EXPECT_FALSE(animator.HasControllerMemory());
    EXPECT_FALSE(recording.live.empty());
    animator.ClearRuntimeRecords();
    EXPECT_TRUE(recording.live.empty());
    EXPECT_EQ(nullptr, animator.GetEvaluationBlock().avatarConstant);
    // The flag is reset together with the pointer, so an emptied block no longer claims to own an
    // avatar.
    EXPECT_FALSE(animator.GetEvaluationBlock().ownsDefaultAvatar);
}

// Follows one controller from setup through two prepared frames to teardown, checking starting
// values, array sizes and the order of the frees.
TEST_F(AnimatorRecordsTest, AControllerGivesTheAnimatorItsRecords)
{
    AnimatorController& controller = NewController();
    ASSERT_NE(nullptr, controller.GetAnimationSetBindings());
    Animator& animator = NewAnimator();
    animator.SetRuntimeAnimatorController(&controller);
    // Assigning the controller already registers the animator as a user, before any record exists.
    // Change messages reach the animator through this list.
    EXPECT_EQ(1u, controller.GetUsers().GetCount());
    ASSERT_TRUE(animator.SetupController());
    const AnimatorEvaluationBlock& block = animator.GetEvaluationBlock();
    EXPECT_TRUE(animator.HasControllerMemory());
    EXPECT_EQ(controller.GetControllerConstant(), block.controllerConstant);

    const ControllerMemory& memory = *block.memory->m_ControllerMemory;
    ASSERT_EQ(3u, memory.m_LayerCount);
    EXPECT_EQ(1.0f, memory.m_LayerWeights[0]);
    EXPECT_EQ(0.5f, memory.m_LayerWeights[1]);
    EXPECT_EQ(0.0f, memory.m_LayerWeights[2]);
    // Zero means that no time has been evaluated yet; the prepared frames further down show when
    // this changes.
    EXPECT_EQ(0u, memory.m_FirstEval);
    // The parameters start at their defaults.
    const ValueArray& parameters = *memory.m_Values;
    ASSERT_EQ(2u, parameters.m_FloatCount);
    EXPECT_EQ(0.5f, parameters.m_FloatValues[0]);
    EXPECT_EQ(-0.25f, parameters.m_FloatValues[1]);
    EXPECT_EQ(3, parameters.m_IntValues[0]);
    EXPECT_TRUE(parameters.m_BoolValues[0]);
    // Three layers run on a single state machine here, so layer counts and machine counts must not
    // be used for each other.
    ASSERT_EQ(1u, memory.m_StateMachineCount);
    const StateMachineMemory& machine = *memory.m_StateMachineMemory[0];
    EXPECT_EQ(2u, machine.m_MotionSetCount);
    EXPECT_EQ(0u, machine.m_CurrentStateIndex);
    // An index of -1 stands for no transition, since 0 would be a valid index.
    EXPECT_EQ(-1, machine.m_TransitionIndex);
    EXPECT_EQ(1u, machine.m_TransitionType);
    EXPECT_EQ(0.0f, machine.m_MotionSetAutoWeightArray[1]);
    // No human and no root motion in the clips: no poses, no motion.
    EXPECT_TRUE(memory.m_BlendingStateArray[0].m_MotionBlending.IsNull());
    EXPECT_TRUE(memory.m_BlendingStateArray[0].m_HumanPoseBlending.IsNull());
    EXPECT_EQ(nullptr, block.output->m_MotionOutput);

    const ControllerWorkspace& workspace = *block.workspace->m_ControllerWorkspace;
    const uint32_t capacity = controller.GetAnimationSetBindings()->animationSet->m_BlendCapacity;
    EXPECT_EQ(6u, capacity);
    ASSERT_EQ(1u, workspace.stateMachineCount);
    const StateMachineOutput& output = *workspace.stateMachineOutputs[0];
    EXPECT_EQ(2u, output.motionSetCount);
    EXPECT_EQ(128u, output.currentState.messageMask);
    EXPECT_EQ(1, output.nextState.writeDefaultValues);
    ASSERT_NE(nullptr, output.currentState.motionSets);
    EXPECT_NE(nullptr, output.currentState.motionSets[1].weight);
    const BlendTreeWorkspaceSet& trees = *workspace.stateMachineWorkspaces[0]->blendTrees;
    ASSERT_EQ(2u, trees.count);
    EXPECT_EQ(capacity, trees.outputs[0]->capacity);
    // Looking at the last leaf, index 5 for a capacity of 6, shows that the whole array was
    // initialised and not just its start.
    EXPECT_EQ(1.0f, trees.outputs[1]->leaves[capacity - 1].timeScale);
    EXPECT_EQ(4u, trees.nodes[0]->count) << "the largest tree: a root and three leaves";
    // The list has room for three times the capacity, so the last entry is 3 * 6 - 1 = 17, and -1
    // marks it as holding no clip.
    EXPECT_EQ(-1, workspace.evaluatedClips[3 * capacity - 1].clipIndex);
    EXPECT_EQ(1.0f, workspace.evaluatedClips[0].speed);
    EXPECT_EQ(-1, workspace.evaluatedClips[0].layerIndex);
    EXPECT_NE(nullptr, workspace.triggerResetFlags);
    EXPECT_EQ(capacity, workspace.clipOutputs->count);
    // The clips carry no root motion, so the outputs exist for the full capacity but have no
    // motion array.
    EXPECT_EQ(nullptr, workspace.clipOutputs->motions);
    ASSERT_NE(nullptr, block.input->m_GotoStateInfos);
    EXPECT_EQ(0u, block.input->m_GotoStateInfos[2].stateID);

    // A frame without elapsed time must not count as the first evaluation, so the flag stays 0.
    animator.PrepareFrame(0.0f);
    EXPECT_EQ(0u, memory.m_FirstEval);
    animator.m_Speed = 2.0f;
    animator.PrepareFrame(0.25f);
    // The speed scales the time before it is stored: 0.25 * 2 = 0.5. This is also the first step
    // with time in it, so the flag moves on to 1.
    EXPECT_EQ(0.5f, block.input->m_DeltaTime);
    EXPECT_EQ(1u, memory.m_FirstEval);

    // Teardown frees every record, children before the records that hold them.
    std::vector<void*> made;
    for (const auto& entry : recording.live)
        made.push_back(entry.first);
    // Both addresses are read before the clear, because afterwards the records that hold them are
    // gone.
    const void* controllerMemory = block.memory->m_ControllerMemory.Get();
    const void* values = memory.m_Values.Get();
    animator.ClearRuntimeRecords();
    EXPECT_TRUE(recording.live.empty());
    // Gives the index of an address in the free log, so a smaller result means an earlier free.
    auto position = [&](const void* p) {
        return std::find(recording.frees.begin(), recording.frees.end(), p) - recording.frees.begin();
    };
    // The controller memory holds the pointer to its values, so freeing it first would leave
    // nothing valid to find them by.
    EXPECT_LT(position(values), position(controllerMemory));
    EXPECT_FALSE(animator.HasControllerMemory());
}

// A human description the evaluation cannot follow (a foot without axes, a
// parent after its child, an index map shorter than its skeleton) is set up
// as a generic avatar, with an error; its records go as the others do.
TEST_F(AnimatorRecordsTest, AHumanTheEvaluationCannotFollowIsSetUpAsGeneric)
{
    AnimatorController& controller = NewController();
    for (int fault = 0; fault < 3; ++fault)
    {
        // A new humanoid is built in each round, so exactly one fault is present and the faults
        // cannot hide each other.
        orvex::test::AvatarHolder human;
        orvex::test::BuildHumanoidAvatar(human);
        AvatarConstant& avatar = *human.constant;
        Skeleton& skeleton = *avatar.m_Human->m_Skeleton;
        if (fault == 0)
            skeleton.m_Node[avatar.m_Human->m_HumanBoneIndex[kLeftFoot]].m_AxesId = -1;
        else if (fault == 1)
            skeleton.m_Node[2].m_ParentId = 5;
        else
            avatar.m_HumanSkeletonIndexCount -= 1;
        // The check itself has to refuse the avatar first; what follows shows that setup acts on
        // that answer.
        ASSERT_FALSE(CheckHumanAvatar(avatar)) << fault;
        // The capture is made anew in each round, so the count of one below means one error per
        // setup.
        orvex::test::LogCapture log;
        Animator& animator = NewAnimator("broken");
        animator.SetAvatarConstant(&avatar);
        animator.SetRuntimeAnimatorController(&controller);
        // Setup still succeeds, because a refused human is replaced by a default avatar instead of
        // stopping the animator.
        ASSERT_TRUE(animator.SetupController()) << fault;
        const AnimatorEvaluationBlock& block = animator.GetEvaluationBlock();
        EXPECT_TRUE(block.ownsDefaultAvatar) << fault;
        EXPECT_TRUE(block.avatarConstant->m_Human.IsNull()) << fault;
        EXPECT_EQ(nullptr, block.workspace->m_HumanPoseWs) << fault;
        EXPECT_EQ(nullptr, block.output->m_HumanPoseOutput) << fault;
        EXPECT_EQ(1u, log.CountContaining("human description cannot be evaluated")) << fault;
        // The records are cleared while the avatar of this round still exists, as its constant was
        // handed to the animator.
        animator.ClearRuntimeRecords();
    }
    EXPECT_TRUE(recording.live.empty());
    // The fixtures' humanoid passes.
    orvex::test::AvatarHolder human;
    orvex::test::BuildHumanoidAvatar(human);
    EXPECT_TRUE(CheckHumanAvatar(*human.constant));
}

// Which poses are allocated depends on the avatar: a human gets body and human poses, and a chain
// with a root motion skeleton gets root motion poses.
TEST_F(AnimatorRecordsTest, HumanAndRootMotionAvatarsGetTheirPoses)
{
    orvex::test::AvatarHolder human;
    orvex::test::BuildHumanoidAvatar(human);
    orvex::test::AvatarHolder chain;
    orvex::test::BuildChainAvatar(chain, 5);
    AnimatorController& controller = NewController();
    {
        Animator& animator = NewAnimator("human");
        animator.SetAvatarConstant(human.constant);
        animator.SetRuntimeAnimatorController(&controller);
        ASSERT_TRUE(animator.SetupController());
        const AnimatorEvaluationBlock& block = animator.GetEvaluationBlock();
        EXPECT_FALSE(block.ownsDefaultAvatar);
        const uint32_t humanNodes = human.constant->m_Human->m_Skeleton->m_Count;
        ASSERT_NE(nullptr, block.workspace->m_BodySkeletonPoseWsA);
        // Body poses are sized by the human's own skeleton and not by the avatar's, since the two
        // can have different node counts.
        EXPECT_EQ(humanNodes, block.workspace->m_BodySkeletonPoseWsA->m_Count);
        EXPECT_NE(nullptr, block.workspace->m_HumanPoseWs);
        EXPECT_EQ(nullptr, block.workspace->m_RootMotionSkeletonPoseWsA);
        // A human keeps its skeleton pose even with a transform hierarchy.
        ASSERT_NE(nullptr, block.output->m_SkeletonPoseOutput);
        EXPECT_NE(nullptr, block.output->m_HumanPoseOutput);
        EXPECT_NE(nullptr, block.output->m_MotionOutput);
        const ControllerMemory& memory = *block.memory->m_ControllerMemory;
        // The blending states for interrupted transitions need human poses and motion as well; one
        // layer of each array is sampled.
        EXPECT_FALSE(memory.m_InteruptedTransitionsBlendingStateArray[1].m_HumanPoseBlending.IsNull());
        EXPECT_FALSE(memory.m_BlendingStateArray[2].m_MotionBlending.IsNull());
        EXPECT_NE(nullptr, block.workspace->m_ControllerWorkspace->clipOutputs->humanPoses);
        animator.ClearRuntimeRecords();
    }
    {
        Animator& animator = NewAnimator("generic");
        // A generic avatar without a transform hierarchy has nowhere else to keep its result, so
        // it gets a skeleton pose in the output.
        animator.m_HasTransformHierarchy = false;
        animator.SetAvatarConstant(chain.constant);
        // Avatar setup alone is enough for these poses; no controller is assigned in this part.
        animator.SetupAvatar();
        const AnimatorEvaluationBlock& block = animator.GetEvaluationBlock();
        ASSERT_NE(nullptr, block.workspace->m_RootMotionSkeletonPoseWsA);
        EXPECT_EQ(chain.constant->m_RootMotionSkeleton->m_Count, block.workspace->m_RootMotionSkeletonPoseWsB->m_Count);
        EXPECT_EQ(nullptr, block.workspace->m_HumanPoseWs);
        ASSERT_NE(nullptr, block.output->m_SkeletonPoseOutput);
        EXPECT_EQ(5u, block.output->m_SkeletonPoseOutput->m_Count);
        animator.ClearRuntimeRecords();
    }
    EXPECT_TRUE(recording.live.empty());
}

// Once the memory is a single block, the pointers in it lead back into the same block, and handing
// one of those to the allocator would be a free of something it never gave out.
TEST_F(AnimatorRecordsTest, ARestoredBlockIsTornDownWithoutInnerFrees)
{
    AnimatorController& controller = NewController();
    Animator& animator = NewAnimator();
    animator.SetRuntimeAnimatorController(&controller);
    ASSERT_TRUE(animator.SetupController());
    ControllerMemory& before = *animator.GetEvaluationBlock().memory->m_ControllerMemory;
    // Three values are moved off their starting points, 0.5, -0.25 and state 0, so a block filled
    // with defaults would not pass.
    before.m_LayerWeights[1] = 0.75f;
    before.m_Values->m_FloatValues[1] = 9.0f;
    before.m_StateMachineMemory[0]->m_CurrentStateIndex = 2;
    ASSERT_TRUE(animator.WriteMemoryBlock());
    const AnimatorEvaluationBlock& block = animator.GetEvaluationBlock();
    // A size other than zero tells that the memory is one flat block.
    EXPECT_NE(0u, block.flatMemorySize);
    // The tree lies inside the one block and kept its values.
    const uint8_t* start = reinterpret_cast<const uint8_t*>(block.memory);
    const ControllerMemory& flat = *block.memory->m_ControllerMemory;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(&flat);
    // The avatar record sits at the start of the block, so the controller record has to lie
    // strictly behind the start and before the end.
    EXPECT_TRUE(at > start && at < start + block.flatMemorySize);
    EXPECT_EQ(0.75f, flat.m_LayerWeights[1]);
    EXPECT_EQ(9.0f, flat.m_Values->m_FloatValues[1]);
    EXPECT_EQ(2u, flat.m_StateMachineMemory[0]->m_CurrentStateIndex);
    EXPECT_TRUE(animator.HasControllerMemory());
    // Teardown frees the block once and nothing inside it.
    const size_t freesBefore = recording.frees.size();
    // The size is copied out first because the block is held by reference and the clear changes
    // it.
    const uint64_t size = block.flatMemorySize;
    animator.ClearRuntimeRecords();
    EXPECT_TRUE(recording.live.empty());
    for (size_t i = freesBefore; i < recording.frees.size(); ++i)
    {
        // The address is used for comparison only, as its memory has already been given back.
        const uint8_t* p = static_cast<const uint8_t*>(recording.frees[i]);
        EXPECT_FALSE(p > start && p < start + size) << "a free inside the block";
    }
    // Counting starts at the noted length, so an earlier free of the same address is left out.
    EXPECT_EQ(1, std::count(recording.frees.begin() + freesBefore, recording.frees.end(), start));
}

// Separates two events: a modification drops the records but keeps the link, so setup works again,
// while cleaning the controller ends the link as well.
TEST_F(AnimatorRecordsTest, ControllerChangesClearTheRecords)
{
    AnimatorController& controller = NewController();
    Animator& animator = NewAnimator();
    animator.SetRuntimeAnimatorController(&controller);
    ASSERT_TRUE(animator.SetupController());
    // A clip or the controller changed: the users drop their records.
    controller.SendToUsers(kMessageOnDidModifyAnimatorController);
    // The records are gone as soon as the message returns, not at the next frame.
    EXPECT_FALSE(animator.HasControllerMemory());
    EXPECT_TRUE(recording.live.empty());
    ASSERT_TRUE(animator.SetupController());
    // Cleaned: no constant, no bindings, users told and unlinked.
    controller.CleanupBeforeDelete();
    EXPECT_TRUE(recording.live.empty());
    EXPECT_EQ(nullptr, controller.GetControllerConstant());
    EXPECT_EQ(nullptr, controller.GetAnimationSetBindings());
    // With no constant left to ask, the controller answers true.
    EXPECT_TRUE(controller.GetMultiThreadedStateMachine());
    EXPECT_EQ(0u, controller.GetUsers().GetCount());
    // Setup must report failure here instead of building records from a constant that no longer
    // exists.
    EXPECT_FALSE(animator.SetupController());
    EXPECT_FALSE(animator.HasControllerMemory());
}

TEST_F(AnimatorRecordsTest, ControllerBindingsAreBuiltOncePerLoad)
{
    AnimatorController* controller = static_cast<AnimatorController*>(
        Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
    controllers.push_back(controller);
    controller->OnAfterLoad(0);
    // Loading without a constant is accepted and simply builds no bindings, so a later load can
    // still do so.
    EXPECT_EQ(nullptr, controller->GetAnimationSetBindings());
    orvex::test::BuildController(*controller);
    controller->OnAfterLoad(0);
    const AnimationSetBindings* bindings = controller->GetAnimationSetBindings();
    ASSERT_NE(nullptr, bindings);
    controller->OnAfterLoad(0);
    // The same pointer after another load means the bindings were kept, and pointers taken from
    // them remain usable.
    EXPECT_EQ(bindings, controller->GetAnimationSetBindings());
    // Masks per layer; no clips: no values, nothing bound.
    EXPECT_EQ(0u, bindings->values->m_Count);
    // No value is bound without clips, so the index is -1, while the layer masks exist for every
    // layer up to the last.
    EXPECT_EQ(-1, bindings->animationSet->m_GravityWeightIndex);
    EXPECT_NE(nullptr, bindings->animationSet->m_LayerMasks[2]);
    EXPECT_EQ("", controller->StringFromID(12345));
}

// Translates bone IDs into node indices and checks which output entries are written on success, on
// refusal and on an unknown bone.
TEST_F(AnimatorRecordsTest, SkeletonNodeIndicesOfBones)
{
    orvex::test::AvatarHolder chain;
    orvex::test::BuildChainAvatar(chain, 6);
    Animator& animator = NewAnimator();
    animator.SetAvatarConstant(chain.constant);
    IAnimation& animation = *GetIAnimation();
    const uint32_t* ids = chain.constant->m_AvatarSkeleton->m_ID.Get();
    // The IDs belong to nodes 4, 1, none, 2 and 3, so the results cannot be mistaken for positions
    // in the list.
    const uint32_t bones[5] = {ids[4], ids[1], 0xDEADBEEFu, ids[2], ids[3]};
    // The chain has nodes 0 to 5, so 7 cannot be a result and marks entries that were not written.
    uint16_t out[5] = {7, 7, 7, 7, 7};
    orvex::test::LogCapture log;
    // Kept hierarchies bind to transforms, not to the skeleton.
    EXPECT_FALSE(animation.GetSkeletonNodeIndices(animator, bones, 5, out));
    EXPECT_EQ(7, out[0]);
    EXPECT_EQ(0u, log.Count());
    animator.m_HasTransformHierarchy = false;
    // An empty request succeeds and writes nothing.
    EXPECT_TRUE(animation.GetSkeletonNodeIndices(animator, bones, 0, out));
    EXPECT_EQ(7, out[0]);
    // The walk stops at the unknown bone: 4 and 1 are written, the third entry becomes 0xFFFF, and
    // the fourth keeps its 7 although its bone exists.
    EXPECT_FALSE(animation.GetSkeletonNodeIndices(animator, bones, 5, out));
    EXPECT_EQ(4, out[0]);
    EXPECT_EQ(1, out[1]);
    EXPECT_EQ(0xFFFF, out[2]);
    EXPECT_EQ(7, out[3]);
    EXPECT_EQ(1u, log.CountContaining("The input bones do not match the skeleton of the Avatar(NULL)."));
    // The first two bones are both known, so the same list cut short before the bad entry
    // succeeds.
    EXPECT_TRUE(animation.GetSkeletonNodeIndices(animator, bones, 2, out));
    EXPECT_EQ(&animator.GetJobFence(), animation.GetAnimatorJobFence(animator));
    animator.ClearRuntimeRecords();
}

// Reference transforms in double precision.
struct Xd
{
    // Quaternions are stored as x, y, z, w, and the arithmetic below relies on that order.
    double t[3], q[4], s[3];
};

Xd ToDouble(const xform& x)
{
    return Xd{{x.t.x, x.t.y, x.t.z}, {x.q.x, x.q.y, x.q.z, x.q.w}, {x.s.x, x.s.y, x.s.z}};
}

// Turns the quaternion into a matrix and applies it, which is right for unit quaternions only. The
// output must not be the input vector, since each row reads all of it. A quarter turn about z, q =
// (0, 0, h, h) with h * h = 0.5, takes (1, 0, 0) to (0, 1, 0).
void RotateD(const double q[4], const double v[3], double out[3])
{
    // q v q*, written out.
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                            {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                            {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    for (int r = 0; r < 3; ++r)
        out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
}

// Places a child in its parent's space: the child's offset is scaled, then rotated, then moved by
// the parent. Scales multiply per axis, so shear from an uneven scale under a rotation is not
// represented.
Xd ComposeD(const Xd& p, const Xd& c)
{
    Xd g;
    const double scaled[3] = {p.s[0] * c.t[0], p.s[1] * c.t[1], p.s[2] * c.t[2]};
    double rotated[3];
    RotateD(p.q, scaled, rotated);
    for (int i = 0; i < 3; ++i)
    {
        g.t[i] = p.t[i] + rotated[i];
        g.s[i] = p.s[i] * c.s[i];
    }
    const double *a = p.q, *b = c.q;
    // The parent's quaternion stands on the left of the product, so the child's rotation is
    // applied first. Swapping the two gives a different rotation as soon as the axes differ.
    double q[4] = {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
                   a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
                   a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
                   a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
    // Normalising at each step keeps rounding errors from growing along the chain.
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < 4; ++i)
        g.q[i] = q[i] / n;
    return g;
}

// Column-major translation * rotation * scale.
void MatrixD(const Xd& x, double m[16])
{
    double axes[3][3];
    for (int c = 0; c < 3; ++c)
    {
        double unit[3] = {0, 0, 0};
        // Each unit axis is scaled before it is rotated, which makes the column of rotation *
        // scale directly.
        unit[c] = x.s[c];
        RotateD(x.q, unit, axes[c]);
    }
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
            m[c * 4 + r] = axes[c][r];
        m[c * 4 + 3] = 0;
    }
    m[12] = x.t[0];
    m[13] = x.t[1];
    m[14] = x.t[2];
    m[15] = 1;
}

// Computes a * b for column-major matrices, so b is applied to a vector first. Element (row, c)
// sits at index c * 4 + row.
void MultiplyD(const double a[16], const double b[16], double out[16])
{
    // The result is gathered in a local array, so the output may be one of the inputs; the pose
    // test relies on this by multiplying in place.
    double r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
        {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = sum;
        }
    std::memcpy(out, r, sizeof(r));
}

// Runs the pose callback once with and once without bind poses and compares each element with
// matrices built by the double-precision functions above.
TEST_F(AnimatorRecordsTest, PoseMatricesMatchIndependentlyComputedOnes)
{
    orvex::test::AvatarHolder chain;
    orvex::test::BuildChainAvatar(chain, 4);
    Animator& animator = NewAnimator();
    animator.m_HasTransformHierarchy = false;
    animator.SetAvatarConstant(chain.constant);
    // The skeleton's globals from its default pose (the game object at the origin).
    const SkeletonPose& defaults = *chain.constant->m_DefaultPose;
    std::vector<Xd> globals;
    for (uint32_t i = 0; i < 4; ++i)
        globals.push_back(i == 0 ? ToDouble(defaults.m_X[0]) : ComposeD(globals[i - 1], ToDouble(defaults.m_X[i])));

    // The bones are out of skeleton order, so the output has to follow the request: its first
    // matrix belongs to node 3.
    const uint16_t bones[3] = {3, 1, 2};
    for (bool withBindPoses : {false, true})
    {
        Matrix4x4f output[3];
        // The callback takes over the request, which is why the test neither frees it nor reads it
        // after the call.
        AnimatorPoseJobData* request = CreateAnimatorPoseJob();
        request->animator = &animator;
        request->boneIndices = bones;
        request->rootIndex = 1;
        request->count = 3;
        request->output = output;
        SharedMeshData* mesh = nullptr;
        if (withBindPoses)
        {
            mesh = ORVEX_NEW(SharedMeshData, kMemVertexData)();
            mesh->bindPoses.resize_initialized(3);
            // The offsets 0, 0.5 and 1 differ per bone, so a bind pose used for the wrong bone
            // shows. The quaternion is a unit one, as 0.36 + 0.64 = 1.
            for (int i = 0; i < 3; ++i)
                mesh->bindPoses[i].SetTRS(Vector3f(0.5f * i, -1.0f, 2.0f), Quaternionf(0.0f, 0.6f, 0.0f, 0.8f),
                                          Vector3f(1.0f, 2.0f, 1.0f));
            // This second reference is the one the request gives up, and the first stays with the
            // test, so the bind poses can still be read after the callback.
            mesh->AddRef();
            request->meshData = mesh;
        }
        orvex::test::LogCapture log;
        galvrin::AnimatedPoseCallback(request);
        EXPECT_EQ(0u, log.Count());
        // R: the inverse of the root's translation and rotation.
        Xd root = globals[1];
        // The conjugate inverts a unit quaternion. The scale is left at one, so the root's own
        // scale is not undone.
        Xd inverse{{0, 0, 0}, {-root.q[0], -root.q[1], -root.q[2], root.q[3]}, {1, 1, 1}};
        const double negated[3] = {-root.t[0], -root.t[1], -root.t[2]};
        // The inverse of moving after rotating is to rotate the negated translation back, so the
        // translation depends on the inverse rotation set just before.
        RotateD(inverse.q, negated, inverse.t);
        double r[16];
        MatrixD(inverse, r);
        for (int i = 0; i < 3; ++i)
        {
            double expected[16];
            MatrixD(globals[bones[i]], expected);
            // Without bind poses the plain global matrix is expected. With them it is R * global *
            // bind, which takes a vertex from bind space to the space of the root.
            if (withBindPoses)
            {
                double bind[16];
                for (int k = 0; k < 16; ++k)
                    bind[k] = mesh->bindPoses[i][k];
                MultiplyD(r, expected, expected);
                MultiplyD(expected, bind, expected);
            }
            // The tolerance grows with the value: 0.002 around 0 and 0.01 around 4, which leaves
            // room for single-precision results.
            for (int k = 0; k < 16; ++k)
                EXPECT_NEAR(expected[k], output[i][k], 2e-3 * (1.0 + std::fabs(expected[k])))
                    << "bone " << i << " element " << k << (withBindPoses ? " with bind poses" : "");
        }
        if (mesh != nullptr)
        {
            // The request's reference was released, ours stays.
            EXPECT_EQ(1, mesh->GetRefCount());
            ThreadSharedObject::Release(mesh, kMemVertexData);
        }
    }
    animator.ClearRuntimeRecords();
}

TEST_F(AnimatorRecordsTest, TheAvatarRootIsTheBestMatchingTransform)
{
    // A skeleton Root/Hips/{Spine, Leg}, found below a wrapper; a second
    // candidate of the same score later in pre-order loses.
    memory::ChainedAllocator allocator(4096);
    Skeleton& skeleton = *CreateSkeleton(4, 0, allocator);
    const int32_t parents[] = {-1, 0, 1, 1};
    const char* paths[] = {"", "Hips", "Hips/Spine", "Hips/Leg"};
    for (uint32_t i = 0; i < 4; ++i)
    {
        skeleton.m_Node[i].m_ParentId = parents[i];
        // A node's ID is the hash of its whole path and not of its own name, so a match depends on
        // where a transform sits below the candidate.
        skeleton.m_ID[i] = ComputeAnimationNameHash(paths[i], std::strlen(paths[i]));
    }
    GameObject& top = orvex::test::MakeGameObject("top");
    Transform& topTransform = *top.QueryComponent<Transform>();
    GameObject& first = orvex::test::MakeGameObject("first", &topTransform);
    GameObject& hips = orvex::test::MakeGameObject("Hips", first.QueryComponent<Transform>());
    // Leg is made before Spine here, the reverse of the skeleton's order, so the order of siblings
    // must not affect the score.
    orvex::test::MakeGameObject("Leg", hips.QueryComponent<Transform>());
    orvex::test::MakeGameObject("Spine", hips.QueryComponent<Transform>());
    GameObject& second = orvex::test::MakeGameObject("second", &topTransform);
    GameObject& hips2 = orvex::test::MakeGameObject("Hips", second.QueryComponent<Transform>());
    orvex::test::MakeGameObject("Spine", hips2.QueryComponent<Transform>());
    orvex::test::MakeGameObject("Leg", hips2.QueryComponent<Transform>());
    // The search starts at the wrapper but must return the candidate below it, and of two equal
    // scores the one met first wins.
    EXPECT_EQ(first.QueryComponent<Transform>(), FindAvatarRoot(skeleton, nullptr, 0, topTransform, true));
    // Without a hierarchy: the transform with most children named as nodes.
    const uint32_t names[] = {ComputeAnimationNameHash("Spine", 5), ComputeAnimationNameHash("Leg", 3)};
    // Plain names are matched here instead of paths. Both children of each Hips match, and the
    // first Hips in the walk is taken.
    EXPECT_EQ(hips.QueryComponent<Transform>(), FindAvatarRoot(skeleton, names, 2, topTransform, false));
    // Nothing matches: null.
    GameObject& lone = orvex::test::MakeGameObject("lone");
    EXPECT_EQ(nullptr, FindAvatarRoot(skeleton, names, 2, *lone.QueryComponent<Transform>(), true));
}
}

namespace animator_records_tests
{
// A single parent and child are worked out by hand, with a scale and two rotations about different
// axes, so a wrong order of steps changes the numbers.
TEST(LocalToGlobalPose, ChildUnderARotatedScaledParent)
{
    memory::ChainedAllocator allocator(4096);
    Skeleton& skeleton = *CreateSkeleton(2, 0, allocator);
    skeleton.m_Node[1].m_ParentId = 0;
    SkeletonPose& local = *CreateSkeletonPose(skeleton, allocator);
    SkeletonPose& global = *CreateSkeletonPose(skeleton, allocator);
    // With this value (0, 0, h, h) is a quarter turn about z and (h, 0, 0, h) one about x.
    const float h = std::sqrt(0.5f);
    local.m_X[0].t = float4{1, 2, 3, 0};
    local.m_X[0].q = float4{0, 0, h, h};
    local.m_X[0].s = float4{2, 2, 2, 1};
    local.m_X[1].t = float4{1, 0, 0, 0};
    local.m_X[1].q = float4{h, 0, 0, h};
    LocalToGlobalPose(skeleton, local, global);
    const xform& child = global.m_X[1];
    // The offset (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 2, 0) and moved by (1, 2, 3) to
    // (1, 4, 3). Each quaternion component is h * h = 0.5, and the scale is the parent's 2 times
    // the child's untouched 1.
    const float expected[][4] = {{1, 4, 3, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, {2, 2, 2, 1}};
    const float4* got[] = {&child.t, &child.q, &child.s};
    for (int v = 0; v < 3; ++v)
    {
        EXPECT_NEAR(expected[v][0], got[v]->x, 1e-5f) << v;
        EXPECT_NEAR(expected[v][1], got[v]->y, 1e-5f) << v;
        EXPECT_NEAR(expected[v][2], got[v]->z, 1e-5f) << v;
        // The fourth components are checked as well: 0 for the translation and 1 for the scale
        // must survive the arithmetic.
        EXPECT_NEAR(expected[v][3], got[v]->w, 1e-5f) << v;
    }
    // The root has no parent, so it is expected to be carried over exactly, without a tolerance.
    EXPECT_EQ(local.m_X[0], global.m_X[0]);
}
}
