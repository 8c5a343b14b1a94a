// Clips destroyed or read again in place while something plays them: an
// animator through its controller, through an override controller, and the
// legacy Animation component; and the controller itself read again in place. The clips are loaded ones (each owns its
// muscle constant, freed with it), so anything built from a clip that is
// not rebuilt or dropped when it changes reads freed memory.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/SceneFixtures.h"

namespace animation_asset_lifetime_tests
{
using namespace galvrin;
// The comma expression registers the animation classes during static initialization and then
// yields true. Object::Produce and AddComponent below look classes up by their ID, so registration
// has to come before the first SetUp.
const bool g_Registered = (RegisterAnimationClasses(), true);

// ClipCase stores a pointer to a member of the fixture while the fixture takes ClipCase as its
// parameter type, so one of the two must be declared ahead.
class ClipLifetimeTest;
struct ClipCase
{
    const char* name;
    // A member pointer rather than a free function, so the check runs on the fixture instance that
    // SetUp has prepared.
    void (ClipLifetimeTest::*run)();
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// messages instead of the raw bytes of the struct.
void PrintTo(const ClipCase& c, std::ostream* out)
{
    *out << c.name;
}

class ClipLifetimeTest : public orvex::test::SceneTest, public ::testing::WithParamInterface<ClipCase>
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        SceneTest::SetUp();
        // The two constants differ in curve count, four against six, so a clip read again from the
        // second one gets different content and not just a new address.
        orvex::test::MuscleClipSpec spec;
        spec.constantCurves = 4;
        orvex::test::BuildMuscleClip(muscle, spec);
        spec.constantCurves = 6;
        orvex::test::BuildMuscleClip(otherMuscle, spec);
        orvex::test::BuildChainAvatar(avatar, 5);
        controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*controller);
        shared = orvex::test::AddSharedClips(*controller, muscle);
        // Clip 0 (played by state 0's tree) and clip 1 as loaded from a file.
        for (int c = 0; c < 2; ++c)
        {
            // These two clips own their constants, while the remaining shared clips keep pointing
            // at the fixture's muscle constant. Only loaded clips can therefore show a use of
            // freed clip memory.
            loaded[c] = Loaded(*shared[c]);
            controller->m_AnimationClips[c] = PPtr<AnimationClip>(loaded[c]);
        }
        // Comes after the slots are replaced, so the controller finishes loading with the loaded
        // clips in place.
        controller->OnAfterLoad(0);
    }
    void TearDown() override
    {
        // The records can point into clip constants, so they are dropped while the shared clips
        // and the scene still exist.
        for (Animator* animator : animators)
            animator->ClearRuntimeRecords();
        orvex::test::ReleaseSharedClips(shared);
        SceneTest::TearDown();
    }
    // A new clip read from the bytes of source: its constant in its own blocks.
    static AnimationClip* Loaded(AnimationClip& source)
    {
        auto* clip =
            static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(source, 0);
        orvex::test::ReadObjectBytes(*clip, bytes);
        clip->OnAfterLoad(0);
        // Equal pointers would mean the clip borrowed the source's constant, and destroying it
        // would then free nothing that a player could still be reading.
        EXPECT_NE(source.GetMuscleClip(), clip->GetMuscleClip());
        return clip;
    }
    // Makes an animator that has already played one pass of the given controller, which must have
    // finished its own OnAfterLoad. The animator is remembered so that TearDown can clear its
    // records.
    Animator& Playing(RuntimeAnimatorController& played)
    {
        GameObject& go = orvex::test::MakeGameObject("hero");
        auto& animator = *static_cast<Animator*>(AddComponent(go, Animator::kClassID));
        // The test builds no child objects for the nodes of the avatar, so the animator is told
        // that there is no hierarchy to drive.
        animator.m_HasTransformHierarchy = false;
        animator.SetAvatarConstant(avatar.constant);
        animator.SetRuntimeAnimatorController(&played);
        animators.push_back(&animator);
        Pass(animator);
        EXPECT_NE(nullptr, animator.GetEvaluationBlock().clipMemory) << "bound and playing";
        return animator;
    }
    // Runs the whole update on a batch of one animator with a step of 0.05.
    static void Pass(Animator& animator)
    {
        Animator* one = &animator;
        UpdateAnimatorsPass(&one, 1, 0.05f, false);
    }
    // Looks up the constant that the bindings currently hold for a clip slot. Null means either
    // that there are no bindings or that the slot has no clip. The index is not checked and
    // follows the controller's m_AnimationClips.
    static const ClipMuscleConstant* PlayedClip(RuntimeAnimatorController& played, int index)
    {
        const AnimationSetBindings* bindings = played.GetAnimationSetBindings();
        return bindings != nullptr ? bindings->animationSet->m_ClipConstant[index].m_Clip : nullptr;
    }

    void DestroyedUnderAnAnimatorController()
    {
        Animator& animator = Playing(*controller);
        DestroySingleObject(loaded[0]);
        // Checked before any pass runs: the records must go during the destruction itself, because
        // nothing else happens in between.
        EXPECT_EQ(nullptr, animator.GetEvaluationBlock().clipMemory) << "told, the animator dropped its records";
        // These passes must get through with slot 0 empty, rebuilding the records first.
        Pass(animator);
        Pass(animator);
        EXPECT_NE(nullptr, animator.GetEvaluationBlock().clipMemory) << "bound again";
        EXPECT_EQ(nullptr, PlayedClip(*controller, 0)) << "the controller's bindings were built again without it";
        // Clip 1 keeps its index, so a missing clip leaves a null entry and does not shift the
        // later ones.
        EXPECT_EQ(loaded[1]->GetMuscleClip(), PlayedClip(*controller, 1));
    }
    void ReadAgainUnderAnAnimatorController()
    {
        Animator& animator = Playing(*controller);
        // Shared clip 2 only serves as a writer here. It borrows the six-curve constant for as
        // long as it takes to produce the bytes.
        AnimationClip* replacement = shared[2];
        replacement->m_MuscleClip = otherMuscle.constant;
        replacement->m_MuscleClipSize = otherMuscle.size;
        dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*replacement, 0);
        // The same clip object is filled again, so the controller's reference stays valid while
        // the constant behind it is replaced.
        orvex::test::ReadObjectBytes(*loaded[0], bytes);
        loaded[0]->OnAfterLoad(0);
        // The borrowed pointer is put back before anything plays or is released, so the shared
        // clip again refers to the constant it was set up with.
        replacement->m_MuscleClip = muscle.constant;
        replacement->m_MuscleClipSize = muscle.size;
        Pass(animator);
        Pass(animator);
        EXPECT_NE(nullptr, animator.GetEvaluationBlock().clipMemory);
        EXPECT_EQ(loaded[0]->GetMuscleClip(), PlayedClip(*controller, 0)) << "the new constant plays";
    }
    void ControllerReadAgainUnderItsAnimator()
    {
        Animator& animator = Playing(*controller);
        // The stored controller plays a shared clip where clip 0 was.
        controller->m_AnimationClips[0] = PPtr<AnimationClip>(shared[0]);
        // The bytes are taken while slot 0 names the shared clip. The next line puts the loaded
        // clip back, so that reading them really changes what the live controller plays.
        dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*controller, 0);
        controller->m_AnimationClips[0] = PPtr<AnimationClip>(loaded[0]);
        orvex::test::ReadObjectBytes(*controller, bytes);
        controller->OnAfterLoad(0);
        EXPECT_EQ(nullptr, animator.GetEvaluationBlock().clipMemory) << "told, the animator dropped its records";
        Pass(animator);
        EXPECT_NE(nullptr, animator.GetEvaluationBlock().clipMemory);
        EXPECT_EQ(muscle.constant, PlayedClip(*controller, 0)) << "bindings of what was read";
        // The animator must hold the very bindings the controller has now. A matching clip alone
        // would not rule out an animator still tied to the earlier set.
        EXPECT_EQ(controller->GetAnimationSetBindings(), animator.GetEvaluationBlock().animationSetHolder);
    }
    void DestroyedUnderAnOverrideController()
    {
        // Loaded from its own bytes, so its constant has a different address from that of clip 0
        // and the checks can tell which of the two is bound.
        AnimationClip* replacement = Loaded(*shared[3]);
        auto* over = static_cast<AnimatorOverrideController*>(
            Object::Produce(AnimatorOverrideController::kClassID, 0, kMemBaseObject, kCreateDefault));
        over->m_Controller = controller;
        over->m_Clips.push_back(
            AnimationClipOverride{PPtr<AnimationClip>(loaded[0]), PPtr<AnimationClip>(replacement)});
        // The base controller and the override pair must both be set by now, since the clip to
        // bind for slot 0 follows from them.
        over->OnAfterLoad(0);
        Animator& animator = Playing(*over);
        EXPECT_EQ(replacement->GetMuscleClip(), PlayedClip(*over, 0));
        DestroySingleObject(replacement);
        Pass(animator);
        Pass(animator);
        EXPECT_NE(nullptr, animator.GetEvaluationBlock().clipMemory);
        EXPECT_EQ(loaded[0]->GetMuscleClip(), PlayedClip(*over, 0)) << "the base's clip plays again";
        // With its replacement gone, the override plays the base's clip, so the destruction of a
        // clip it never listed as a replacement must reach it too.
        DestroySingleObject(loaded[0]);
        Pass(animator);
        Pass(animator);
        EXPECT_EQ(nullptr, PlayedClip(*over, 0)) << "and goes with its base's";
    }
    void DestroyedUnderALegacyAnimation()
    {
        GameObject& go = orvex::test::MakeGameObject("legacy");
        auto* clip =
            static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        clip->SetName("slide");
        clip->m_Legacy = true;
        // The curve takes x from 0 at time 0 to 4 at time 2, so playing into it lifts x clearly
        // above the 0.1 tested below.
        Vector3Curve curve;
        curve.curve.AddKey(KeyframeTpl<Vector3f>(0.0f, Vector3f(0, 0, 0)));
        curve.curve.AddKey(KeyframeTpl<Vector3f>(2.0f, Vector3f(4, 0, 0)));
        clip->m_PositionCurves.push_back(curve);
        clip->OnAfterLoad(0);
        auto& animation = *static_cast<Animation*>(AddComponent(go, Animation::kClassID));
        animation.m_Animations.push_back(PPtr<AnimationClip>(clip));
        // The states are made from the clip list, so this follows the push_back. GetState would
        // otherwise have no state for the clip.
        animation.BuildAnimationStates();
        AnimationState* state = animation.GetState(clip);
        ASSERT_NE(nullptr, state);
        animation.Play(*state, Animation::kStopAll);
        animation.UpdateAnimation(0.5);
        const float played = go.GetTransformComponent()->GetPosition().x;
        EXPECT_GT(played, 0.1f) << "the clip moves it";
        DestroySingleObject(clip);
        // The state is read after its clip is gone, so it has to outlive the clip and hold null
        // instead of the old address.
        EXPECT_EQ(nullptr, state->GetClip()) << "the state let go of its clip";
        animation.UpdateAnimation(1.0);
        // Exact float equality is intended: with no clip left, the position must not be written at
        // all.
        EXPECT_EQ(played, go.GetTransformComponent()->GetPosition().x) << "nothing moves it any more";
    }

    // The avatar and muscle constants live in these holders and outlast TearDown, which clears the
    // animators' records that refer to them.
    orvex::test::MuscleClipHolder muscle, otherMuscle;
    orvex::test::AvatarHolder avatar;
    AnimatorController* controller = nullptr;
    // The tests use entries 0, 2 and 3, so AddSharedClips must supply at least four clips.
    std::vector<AnimationClip*> shared;
    // Some tests destroy entry 0. Its pointer is not reset, so it must not be followed after that.
    AnimationClip* loaded[2] = {};
    std::vector<Animator*> animators;
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
const ClipCase kCases[] = {
    {"DestroyedUnderAnAnimatorController", &ClipLifetimeTest::DestroyedUnderAnAnimatorController},
    {"ReadAgainUnderAnAnimatorController", &ClipLifetimeTest::ReadAgainUnderAnAnimatorController},
    {"ControllerReadAgainUnderItsAnimator", &ClipLifetimeTest::ControllerReadAgainUnderItsAnimator},
    {"DestroyedUnderAnOverrideController", &ClipLifetimeTest::DestroyedUnderAnOverrideController},
    {"DestroyedUnderALegacyAnimation", &ClipLifetimeTest::DestroyedUnderALegacyAnimation},
};

// A single test body runs whichever check the parameter selects, and SetUp and TearDown run afresh
// around each case.
TEST_P(ClipLifetimeTest, LeavesNothingDanglingInItsPlayers)
{
    (this->*GetParam().run)();
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipLifetimeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return info.param.name; });
}  // namespace animation_asset_lifetime_tests
