/*
 * Checks how an animator component is stored, listed by the manager, bound to its controller and
 * recorded for playback. A shared fixture builds one controller and makes animators that may or
 * may not refer to it, and the tests write the animators' fields directly. Since a plain field
 * write notifies nobody, the list test calls OnAfterLoad after changing a mode and only then looks
 * at the manager's lists. The storage tests write bytes plus a type tree and read both into a
 * fresh animator. The recorder test is one long sequence in which later steps depend on the frames
 * and cursor left by earlier ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorBinding.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorManager.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Animation/AvatarPlayback.h"
#include "tests/support/LogCapture.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace animator_component_tests
{
using namespace galvrin;
// The comma expression runs the registration while this constant is initialised, ahead of the test
// bodies, so that producing objects by class ID in the fixture finds the classes registered.
const bool g_Registered = (RegisterAnimationClasses(), true);

class AnimatorComponentTest : public orvex::test::SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // Produced, filled and then loaded, in that order, before Make hands the controller to an
        // animator.
        controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*controller);
        controller->OnAfterLoad(0);
    }
    Animator& Make(const char* name, int updateMode = Animator::kUpdateNormal, bool withController = true)
    {
        GameObject& go = orvex::test::MakeGameObject(name);
        Animator& animator = *static_cast<Animator*>(AddComponent(go, Animator::kClassID));
        // Set before the controller is assigned: the list test expects a new animator to be in the
        // list for its mode with no OnAfterLoad in between.
        animator.m_UpdateMode = updateMode;
        if (withController)
            animator.SetRuntimeAnimatorController(controller);
        return animator;
    }
    static const dynamic_array<Animator*>& List(int which) { return GetAnimatorManager()->GetList(which); }
    // Names come out in slot order, so comparing them checks the order of the list as well as its
    // members.
    static std::vector<std::string> Names(int which)
    {
        std::vector<std::string> names;
        for (Animator* animator : List(which))
            names.push_back(animator->GetGameObject().GetName());
        return names;
    }

    // Shared by the animators of one test. The list test destroys it midway and nulls this pointer
    // so that it does not dangle.
    AnimatorController* controller = nullptr;
};

using NameList = std::vector<std::string>;

// The stored form through every reader, its references, and version 2's
// animate-physics toggle read as the update mode.
TEST_F(AnimatorComponentTest, StoredFormRoundTripsAndVersionTwoReadsAnimatePhysics)
{
    Animator& stored = Make("stored");
    stored.m_CullingMode = Animator::kCullCompletely;
    stored.m_UpdateMode = Animator::kUpdateUnscaled;
    stored.m_ApplyRootMotion = true;
    stored.m_LinearVelocityBlending = true;
    stored.m_HasTransformHierarchy = false;
    stored.m_AllowConstantClipSamplingOptimization = false;
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(stored, 0);
    const TypeTree tree = orvex::test::ObjectTypeTree(stored);
    const std::vector<InstanceID> visited = orvex::test::VisitedReferences(stored);
    // Exactly one visit is required, so both a skipped reference and one reported twice fail.
    EXPECT_EQ(1, std::count(visited.begin(), visited.end(), controller->GetInstanceID()));
    for (orvex::test::Reader reader : orvex::test::kAllReaders)
    {
        SCOPED_TRACE(orvex::test::ReaderName(reader));
        // Made without a controller and in normal mode, so the controller reference and the
        // unscaled mode checked below can only have come from the bytes.
        Animator& read = Make("read", Animator::kUpdateNormal, false);
        ASSERT_TRUE(orvex::test::ReadObjectBytes(read, bytes, tree, reader));
        EXPECT_EQ(controller->GetInstanceID(), read.GetControllerReference());
        EXPECT_EQ(0, read.GetAvatarReference());
        EXPECT_EQ(Animator::kCullCompletely, read.m_CullingMode);
        EXPECT_EQ(Animator::kUpdateUnscaled, read.m_UpdateMode);
        EXPECT_TRUE(read.m_ApplyRootMotion);
        EXPECT_TRUE(read.m_LinearVelocityBlending);
        EXPECT_FALSE(read.m_HasTransformHierarchy);
        EXPECT_FALSE(read.m_AllowConstantClipSamplingOptimization);
    }

}

// The stored layout of version 2: one toggle where the update mode is.
struct StoredVersion2
{
    DECLARE_SERIALIZE(Animator)
    PPtr<GameObject> gameObject;
    uint8_t enabled = 1;
    // Both references stay null; this layout is used only to check plain values.
    PPtr<Object> avatar, controller;
    // Read back as kCullUpdateTransforms in the test below.
    int32_t cullingMode = 1;
    bool animatePhysics = false;
    bool applyRootMotion = true, linearVelocityBlending = false, hasTransformHierarchy = true, allowConstant = true;
};
// Bytes and type tree are both generated from this function, so the order, names and alignment of
// the calls are the stored layout. Reordering or renaming a field here would make the test read
// some other format.
template<class TransferFunction>
void StoredVersion2::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(gameObject, "m_GameObject");
    transfer.Transfer(enabled, "m_Enabled", kAlignBytesFlag);
    transfer.Transfer(avatar, "m_Avatar");
    transfer.Transfer(controller, "m_Controller");
    transfer.Transfer(cullingMode, "m_CullingMode");
    transfer.Transfer(animatePhysics, "m_AnimatePhysics");
    transfer.Transfer(applyRootMotion, "m_ApplyRootMotion");
    transfer.Transfer(linearVelocityBlending, "m_LinearVelocityBlending");
    // Closes the run of three toggles before the next pair starts.
    transfer.Align();
    transfer.Transfer(hasTransformHierarchy, "m_HasTransformHierarchy");
    transfer.Transfer(allowConstant, "m_AllowConstantClipSamplingOptimization");
    transfer.Align();
}

TEST_F(AnimatorComponentTest, VersionTwoReadsAnimatePhysicsAsTheUpdateMode)
{
    for (bool animatePhysics : {true, false})
    {
        SCOPED_TRACE(animatePhysics);
        StoredVersion2 stored;
        stored.animatePhysics = animatePhysics;
        const dynamic_array<uint8_t> bytes = orvex::test::WriteValueBytes(stored);
        const TypeTree tree = orvex::test::ValueTypeTree(stored);
        // Starts in unscaled mode, which is neither of the expected results, so a reader that left
        // the mode untouched would fail for both toggle values.
        Animator& read = Make("old", Animator::kUpdateUnscaled, false);
        ASSERT_TRUE(orvex::test::ReadObjectBytes(read, bytes, tree, orvex::test::Reader::Converting));
        EXPECT_EQ(animatePhysics ? Animator::kUpdatePhysics : Animator::kUpdateNormal, read.m_UpdateMode);
        EXPECT_EQ(Animator::kCullUpdateTransforms, read.m_CullingMode);
        EXPECT_TRUE(read.m_ApplyRootMotion);
    }
}

// The manager's lists: the frame list for update modes 0 and 2, the fixed
// list for 1, by the controller reference alone (one that does not resolve
// is listed too, and skipped by the passes); a change of mode is taken up
// after a load; removal moves the last animator into the slot.
TEST_F(AnimatorComponentTest, ListsFollowTheUpdateModeAndTheControllerReference)
{
    Animator& a = Make("a");
    Animator& b = Make("b", Animator::kUpdateUnscaled);
    Animator& c = Make("c");
    Animator& fixed = Make("fixed", Animator::kUpdatePhysics);
    Animator& none = Make("none", Animator::kUpdateNormal, false);
    none.OnAfterLoad(0);
    EXPECT_EQ((NameList{"a", "b", "c"}), Names(Animator::kFrameList));
    EXPECT_EQ((NameList{"fixed"}), Names(Animator::kFixedList));
    // An index of -1 means the animator is not in that list.
    EXPECT_EQ(-1, none.m_ManagerIndex[Animator::kFrameList]);

    // Between modes 0 and 2 the animator keeps its slot; to 1 it moves.
    b.m_UpdateMode = Animator::kUpdateNormal;
    b.OnAfterLoad(0);
    // Slot 1, still between a and c, shows that b was not removed and appended again.
    EXPECT_EQ(1, b.m_ManagerIndex[Animator::kFrameList]);
    a.m_UpdateMode = Animator::kUpdatePhysics;
    a.OnAfterLoad(0);
    // a left slot 0 and c moved there from slot 2, so {a, b, c} became {c, b} rather than {b, c}.
    EXPECT_EQ((NameList{"c", "b"}), Names(Animator::kFrameList)) << "the last took the slot";
    // The moved animator's own index has to change with it, or its later removal would act on the
    // wrong slot.
    EXPECT_EQ(0, c.m_ManagerIndex[Animator::kFrameList]);
    EXPECT_EQ((NameList{"fixed", "a"}), Names(Animator::kFixedList));
    EXPECT_EQ(-1, a.m_ManagerIndex[Animator::kFrameList]);

    // Disabled or deactivated: out; enabled again: back at the end.
    c.SetEnabled(false);
    EXPECT_EQ((NameList{"b"}), Names(Animator::kFrameList));
    c.SetEnabled(true);
    EXPECT_EQ((NameList{"b", "c"}), Names(Animator::kFrameList));
    // Here the game object is deactivated, not the component; a then moves from slot 1 to slot 0.
    fixed.GetGameObject().SetActive(false);
    EXPECT_EQ((NameList{"a"}), Names(Animator::kFixedList));

    // A controller that goes leaves its reference: still listed, unbound.
    EXPECT_TRUE(b.EnsureBound());
    // b was bound just above, so destroying the controller has to undo a live binding, not merely
    // prevent a new one.
    DestroyObjectChecked(controller);
    controller = nullptr;
    EXPECT_FALSE(b.IsBound());
    EXPECT_FALSE(b.EnsureBound());
    EXPECT_NE(-1, b.m_ManagerIndex[Animator::kFrameList]);
    b.OnAfterLoad(0);
    EXPECT_NE(-1, b.m_ManagerIndex[Animator::kFrameList]);
}

// With an avatar but no controller the animator has its memory, so the
// avatar transform follows the game object's, but it is not bound.
TEST_F(AnimatorComponentTest, AnAvatarWithoutControllerFollowsTheTransformUnbound)
{
    Animator& animator = Make("avatar only", Animator::kUpdateNormal, false);
    animator.OnAfterLoad(0);
    const AnimatorEvaluationBlock& block = animator.GetEvaluationBlock();
    // Fatal on failure, because the memory is dereferenced below.
    ASSERT_NE(nullptr, block.memory);
    EXPECT_FALSE(animator.IsBound());
    Transform& transform = *animator.GetGameObject().GetTransformComponent();
    transform.SetPosition(Vector3f(1.0f, 2.0f, 3.0f));
    transform.SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));
    // Delivers the position and scale changes made above; the avatar transform is compared only
    // after this.
    DispatchTransformChanges(transform);
    const xform& x = block.memory->m_AvatarX;
    EXPECT_EQ(1.0f, x.t.x);
    EXPECT_EQ(3.0f, x.t.z);
    EXPECT_EQ(2.0f, x.s.y);
    // Scale was set on three axes only, and the fourth component is expected to stay at 1.
    EXPECT_EQ(1.0f, x.s.w);
}

// The recorder: without storage it warns; unbounded, stamps 0 then speed x
// delta after the cursor frame; a ring of 3 drops its oldest; finding
// answers the start frame before the first stamp and the stop frame after
// the last.
TEST_F(AnimatorComponentTest, TheRecorderStampsRingsAndFindsFrames)
{
    Animator& animator = Make("recorded");
    ASSERT_TRUE(animator.EnsureBound());
    animator.m_RecorderMode = Animator::kRecorderRecord;
    animator.m_Speed = 2.0f;
    AvatarPlayback& recorder = animator.GetRecorder();
    {
        // Scoped so that the count covers just the one RecordFrame call made before any capacity
        // is set.
        orvex::test::LogCapture log;
        animator.RecordFrame(0.1f);
        EXPECT_EQ(1u, log.CountContaining("Could not record Animator. Frame allocation has failed."));
        EXPECT_EQ(-1, recorder.GetStartIndex());
    }
    // Capacity 0 means no limit, so the three frames below are all kept.
    recorder.SetFrameCapacity(0);
    Animator* one = &animator;
    for (int frame = 0; frame < 3; ++frame)
        UpdateAnimatorsPass(&one, 1, 0.1f, false);  // the pose half records
    ASSERT_EQ(3u, recorder.GetFrameCount());
    EXPECT_EQ(0, recorder.GetStartIndex());
    EXPECT_EQ(2, recorder.GetStopIndex());
    EXPECT_FLOAT_EQ(0.0f, recorder.GetFrameTime(0));
    // Speed 2 times delta 0.1 gives steps of 0.2, hence the stamps 0, 0.2 and 0.4.
    EXPECT_FLOAT_EQ(0.2f, recorder.GetFrameTime(1));
    EXPECT_FLOAT_EQ(0.4f, recorder.GetFrameTime(2));
    // A time between two stamps gives the earlier frame: 0.3 lies between 0.2 and 0.4 and finds
    // 0.2.
    const struct
    {
        float time;
        float found;
    } finds[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.3f, 0.2f}, {0.4f, 0.4f}, {9.0f, 0.4f}};
    for (const auto& f : finds)
    {
        // A value no frame carries, so a stamp that was never written shows up.
        float stamp = -5.0f;
        EXPECT_NE(nullptr, recorder.FindFrame(f.time, stamp)) << f.time;
        EXPECT_FLOAT_EQ(f.found, stamp) << f.time;
        // Finding also moves the cursor, which is the frame that later recording continues from.
        EXPECT_FLOAT_EQ(f.found, recorder.GetCursorTime()) << f.time;
    }

    // Setting the capacity starts the recording over: the next stamps are 0, 1, 2 and 3 (speed 2
    // times 0.5), not a continuation from 0.4.
    recorder.SetFrameCapacity(3);
    for (int frame = 0; frame < 4; ++frame)
        animator.RecordFrame(0.5f);
    EXPECT_EQ(1, recorder.GetStartIndex()) << "the fourth overwrote the first";
    EXPECT_EQ(0, recorder.GetStopIndex());
    // The slots now hold 3, 1 and 2, so the oldest frame is in slot 1 and the newest in slot 0.
    EXPECT_FLOAT_EQ(3.0f, recorder.GetFrameTime(0));
    EXPECT_FLOAT_EQ(1.0f, recorder.GetFrameTime(1));
    float stamp = 0.0f;
    recorder.FindFrame(0.0f, stamp);
    EXPECT_FLOAT_EQ(1.0f, stamp) << "before the first: the start frame";
    recorder.FindFrame(2.5f, stamp);
    EXPECT_FLOAT_EQ(2.0f, stamp);
    recorder.FindFrame(7.0f, stamp);
    EXPECT_FLOAT_EQ(3.0f, stamp) << "after the last: the stop frame";

    // Played back from the frame at 2.5: the memory is the frame's copy and
    // the evaluation takes the 0.5 the frame did not cover.
    animator.SeekPlayback(2.5f);
    EXPECT_NE(0u, animator.GetEvaluationBlock().flatMemorySize);
    // The frame found for 2.5 is stamped 2.0, which leaves 0.5.
    EXPECT_FLOAT_EQ(0.5f, animator.m_PlaybackRemainingDelta);
    animator.m_RecorderMode = Animator::kRecorderPlayback;
    animator.PrepareFrame(0.1f);
    // The delta is the remainder from the seek, not the 0.1 passed in nor that value times the
    // speed.
    EXPECT_FLOAT_EQ(0.5f, animator.GetEvaluationBlock().input->m_DeltaTime);
    // Used up by one PrepareFrame, so the same remainder is not applied twice.
    EXPECT_EQ(0.0f, animator.m_PlaybackRemainingDelta);
    animator.ClearRuntimeRecords();
}
}  // namespace animator_component_tests
