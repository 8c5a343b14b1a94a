/*
 * Checks that the linked tree of animator memory records can be copied into one contiguous block
 * and that the block works in place of the tree. The first test copies hand-made records and pins
 * their size and layout. The second plays a humanoid through a fixture, then copies its memory to
 * a growing allocator and to fixed buffers. It also lets an animator with compacted memory and its
 * twin play on side by side. The fixture owns the avatar, clip and controller both animators
 * share, so their records have to go before those do.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/AnimatorMemoryCopy.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/SceneFixtures.h"

namespace animator_memory_copy_tests
{
using namespace galvrin;

// Integer division does the rounding, so the alignment must not be zero but need not be a power of
// two. With alignment 16, value 20 gives 35 / 16 = 2 and so 32, while 32 gives 47 / 16 = 2 and
// stays 32.
size_t AlignUp(size_t value, size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// A memory without controller copies to its own record; a controller
// memory without layers or state machines to the two records, with empty
// arrays (count 0, no offset).
TEST(AnimatorMemoryCopy, SmallMemoriesCopyToTheirRecords)
{
    memory::ChainedAllocator allocator(4096);
    AvatarMemory alone;
    alone.m_AvatarX.t = float4{1.0f, 2.0f, 3.0f, 0.0f};
    alone.m_PivotWeight = 0.25f;
    uint64_t size = 0;
    AvatarMemory* copy = CopyAnimatorMemory(alone, allocator, size);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(sizeof(AvatarMemory), size);
    EXPECT_TRUE(copy->m_ControllerMemory.IsNull());
    EXPECT_EQ(alone.m_AvatarX, copy->m_AvatarX);
    EXPECT_EQ(0.25f, copy->m_PivotWeight);
    // The test never sets this flag on the source, so the 1 is the value a new record starts with,
    // carried over by the copy.
    EXPECT_EQ(1, copy->m_FirstEval);

    ControllerMemory empty;
    empty.m_FirstEval = 2;
    AvatarMemory holding;
    // The holder points at a record on the stack, so the copy has to bring that record along
    // instead of pointing back at it.
    holding.m_ControllerMemory.Set(&empty);
    copy = CopyAnimatorMemory(holding, allocator, size);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(AlignUp(sizeof(AvatarMemory), alignof(ControllerMemory)) + sizeof(ControllerMemory), size);
    const ControllerMemory& controller = *copy->m_ControllerMemory;
    // The controller record is expected right behind the avatar record without padding, which
    // agrees with the rounded size above only while the avatar record's size is a multiple of the
    // controller's alignment.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(copy) + sizeof(AvatarMemory), reinterpret_cast<const uint8_t*>(&controller));
    EXPECT_EQ(0u, controller.m_LayerCount);
    EXPECT_TRUE(controller.m_BlendingStateArray.IsNull());
    EXPECT_TRUE(controller.m_InteruptedTransitionsBlendingStateArray.IsNull());
    EXPECT_TRUE(controller.m_LayerWeights.IsNull());
    EXPECT_TRUE(controller.m_StateMachineMemory.IsNull());
    EXPECT_EQ(2u, controller.m_FirstEval);
}

// Animators made here share one humanoid constant and one controller, so two of them given the
// same updates are expected to stay in step.
class AnimatorMemoryCopyTest : public orvex::test::SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        orvex::test::BuildHumanoidAvatar(humanoid);
        orvex::test::MuscleClipSpec spec;
        spec.denseCurves = 140;
        spec.denseFrames = 60;
        orvex::test::BuildMuscleClip(muscle, spec);
        controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*controller);
        clips = orvex::test::AddSharedClips(*controller, muscle);
        // Loading comes after the clips are added because it builds the controller's bindings, and
        // a later load keeps bindings that already exist.
        controller->OnAfterLoad(0);
    }
    void TearDown() override
    {
        // Runtime records go first, while the clips, the controller and the scene they were set up
        // from still exist.
        for (Animator* animator : animators)
            animator->ClearRuntimeRecords();
        orvex::test::ReleaseSharedClips(clips);
        SceneTest::TearDown();
    }
    Animator& NewAnimator(const char* name)
    {
        GameObject& go = orvex::test::MakeGameObject(name);
        Animator* animator = static_cast<Animator*>(AddComponent(go, Animator::kClassID));
        // Without a transform hierarchy the skeleton pose is kept in the output record, where the
        // test can compare it.
        animator->m_HasTransformHierarchy = false;
        animator->SetAvatarConstant(humanoid.constant);
        animator->SetRuntimeAnimatorController(controller);
        animators.push_back(animator);
        return *animator;
    }
    orvex::test::AvatarHolder humanoid;
    orvex::test::MuscleClipHolder muscle;
    AnimatorController* controller = nullptr;
    std::vector<AnimationClip*> clips;
    std::vector<Animator*> animators;
};

// A played humanoid's memory: its copy of a copy is the same bytes; an
// in-place copy over a block too small gives nothing and leaves the block,
// over one of the size writes the copy there; an animator whose memory was
// compacted plays on exactly as its twin that kept the pieces.
TEST_F(AnimatorMemoryCopyTest, APlayedMemoryCopiesAndPlaysOnFromItsCopy)
{
    Animator& compacted = NewAnimator("compacted");
    Animator& pieces = NewAnimator("pieces");
    Animator* both[2] = {&compacted, &pieces};
    // Three frames of 0.05 move the memory away from its starting values, so a copy that merely
    // made new records would differ.
    for (int frame = 0; frame < 3; ++frame)
        UpdateAnimatorsPass(both, 2, 0.05f, false);

    const AvatarMemory& source = *pieces.GetEvaluationBlock().memory;
    memory::ChainedAllocator allocator(4096);
    uint64_t size = 0, again = 0;
    AvatarMemory* copy = CopyAnimatorMemory(source, allocator, size);
    ASSERT_NE(nullptr, copy);
    AvatarMemory* second = CopyAnimatorMemory(*copy, allocator, again);
    ASSERT_NE(nullptr, second);
    ASSERT_EQ(size, again);
    // The two copies lie at different addresses, so equal bytes also show that nested references
    // are held as offsets and not as absolute addresses.
    EXPECT_EQ(0, std::memcmp(copy, second, size));
    // The played source is spread over separate records and has no single block to compare, so its
    // values are checked field by field.
    const ControllerMemory& from = *source.m_ControllerMemory;
    const ControllerMemory& to = *copy->m_ControllerMemory;
    ASSERT_EQ(from.m_LayerCount, to.m_LayerCount);
    for (uint32_t l = 0; l < from.m_LayerCount; ++l)
    {
        EXPECT_EQ(from.m_LayerWeights[l], to.m_LayerWeights[l]);
        const ValueArray& a = *from.m_BlendingStateArray[l].m_DynamicValuesBlending;
        const ValueArray& b = *to.m_BlendingStateArray[l].m_DynamicValuesBlending;
        ASSERT_EQ(a.m_FloatCount, b.m_FloatCount);
        EXPECT_EQ(0, std::memcmp(a.m_FloatValues.Get(), b.m_FloatValues.Get(), sizeof(float) * a.m_FloatCount));
        EXPECT_EQ(0, std::memcmp(from.m_BlendingStateArray[l].m_HumanPoseBlending.Get(),
                                 to.m_BlendingStateArray[l].m_HumanPoseBlending.Get(), sizeof(HumanPose)));
    }
    EXPECT_EQ(from.m_StateMachineMemory[0]->m_CurrentStateIndex, to.m_StateMachineMemory[0]->m_CurrentStateIndex);
    EXPECT_EQ(from.m_StateMachineMemory[0]->m_CurrentStatePreviousTime,
              to.m_StateMachineMemory[0]->m_CurrentStatePreviousTime);

    // The short buffer is filled with a pattern so that a partial write would show. The other has
    // 16 spare bytes, since aligning its start skips at most 15 and must still leave the full
    // size.
    std::vector<uint8_t> small(size - 16, 0xAB), exact(size + 16, 0);
    memory::InPlaceAllocator tooSmall(small.data(), small.size());
    EXPECT_EQ(nullptr, CopyAnimatorMemory(*copy, tooSmall, again));
    EXPECT_EQ(size, again);
    // A refused copy must not have touched the buffer, so the room has to be checked before the
    // first write.
    EXPECT_EQ(std::vector<uint8_t>(size - 16, 0xAB), small);
    uint8_t* aligned = reinterpret_cast<uint8_t*>(AlignUp(reinterpret_cast<uintptr_t>(exact.data()), 16));
    memory::InPlaceAllocator fits(aligned, size);
    AvatarMemory* inPlace = CopyAnimatorMemory(*copy, fits, again);
    ASSERT_EQ(reinterpret_cast<AvatarMemory*>(aligned), inPlace);
    EXPECT_EQ(0, std::memcmp(copy, inPlace, size));

    ASSERT_TRUE(compacted.WriteMemoryBlock());
    // Both animators have played the same frames, so compacting one needs exactly the size
    // measured on the other.
    EXPECT_EQ(size, compacted.GetEvaluationBlock().flatMemorySize);
    for (int frame = 0; frame < 4; ++frame)
    {
        UpdateAnimatorsPass(both, 2, 0.05f, false);
        // The blocks are fetched again after each pass, so the comparison reads the current
        // records of both animators.
        const AnimatorEvaluationBlock& a = compacted.GetEvaluationBlock();
        const AnimatorEvaluationBlock& b = pieces.GetEvaluationBlock();
        EXPECT_EQ(a.memory->m_AvatarX, b.memory->m_AvatarX) << frame;
        // Poses are compared bit for bit, without a tolerance, because the memory layout must not
        // influence the arithmetic.
        EXPECT_EQ(0, std::memcmp(a.output->m_HumanPoseOutput, b.output->m_HumanPoseOutput, sizeof(HumanPose))) << frame;
        const SkeletonPose& pa = *a.output->m_SkeletonPoseOutput;
        const SkeletonPose& pb = *b.output->m_SkeletonPoseOutput;
        ASSERT_EQ(pa.m_Count, pb.m_Count);
        EXPECT_EQ(0, std::memcmp(pa.m_X.Get(), pb.m_X.Get(), sizeof(xform) * pa.m_Count)) << frame;
        // A copy of the compacted memory is its own bytes.
        uint64_t compactSize = 0;
        AvatarMemory* recopy = CopyAnimatorMemory(*a.memory, allocator, compactSize);
        // Evaluation writes into the compacted block in place and must keep its layout, so the
        // size of a new copy still equals the recorded one.
        ASSERT_EQ(a.flatMemorySize, compactSize);
        EXPECT_EQ(0, std::memcmp(recopy, a.memory, compactSize)) << frame;
    }
}
}
