#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

namespace override_controller_tests
{
using orvex::test::Reader;
using orvex::test::ReaderName;

class OverrideControllerTest : public orvex::test::SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        orvex::test::MuscleClipSpec spec;
        spec.constantCurves = 4;
        orvex::test::BuildMuscleClip(muscle, spec);
        orvex::test::BuildMuscleClip(replacementMuscle, spec);
        base = Make<AnimatorController>();
        orvex::test::BuildController(*base);
        for (int c = 0; c < 16; ++c)
            base->m_AnimationClips.push_back(PPtr<AnimationClip>(NewClip(muscle)));
        base->OnAfterLoad(0);
    }
    void TearDown() override
    {
        for (Animator* animator : animators)
            animator->ClearRuntimeRecords();
        // Later objects may refer to earlier ones: they go first.
        for (size_t i = made.size(); i-- > 0;)
            DestroySingleObject(made[i]);
        SceneTest::TearDown();
    }
    template<class T>
    T* Make()
    {
        T* object = static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
        made.push_back(object);
        return object;
    }
    AnimationClip* NewClip(orvex::test::MuscleClipHolder& holder)
    {
        AnimationClip* clip = Make<AnimationClip>();
        clip->m_MuscleClip = holder.constant;
        clip->m_MuscleClipSize = holder.size;
        return clip;
    }
    AnimatorOverrideController* Override(RuntimeAnimatorController* of,
                                         std::vector<std::pair<AnimationClip*, AnimationClip*>> table = {})
    {
        AnimatorOverrideController* made = Make<AnimatorOverrideController>();
        made->m_Controller = of;
        for (const auto& entry : table)
            made->m_Clips.push_back(AnimationClipOverride{PPtr<AnimationClip>(entry.first), PPtr<AnimationClip>(entry.second)});
        made->OnAfterLoad(0);
        return made;
    }
    static std::vector<InstanceID> IDs(const AnimationClipList& clips)
    {
        std::vector<InstanceID> ids;
        for (const PPtr<AnimationClip>& clip : clips)
            ids.push_back(clip.GetInstanceID());
        return ids;
    }
    orvex::test::MuscleClipHolder muscle, replacementMuscle;
    AnimatorController* base = nullptr;
    std::vector<Object*> made;
    std::vector<Animator*> animators;
};

// The effective list keeps the base's length and order: the first entry of
// a clip wins, an unresolved replacement leaves the base's clip (while the
// dependency list keeps the entry's replacement, 0 for none), matching is by
// instance ID (0 replaces the empty entries), and a nested override starts
// from the inner one's list.
TEST_F(OverrideControllerTest, TheEffectiveListReplacesClipsInPlace)
{
    const std::vector<InstanceID> baseIDs = IDs(base->GetAnimationClips());
    AnimationClip* c0 = base->m_AnimationClips[0];
    AnimationClip* c1 = base->m_AnimationClips[1];
    AnimationClip* c2 = base->m_AnimationClips[2];
    base->m_AnimationClips[3] = PPtr<AnimationClip>();
    AnimationClip* r1 = NewClip(replacementMuscle);
    AnimationClip* r2 = NewClip(replacementMuscle);
    AnimationClip* r3 = NewClip(replacementMuscle);
    AnimationClip* stranger = NewClip(replacementMuscle);

    AnimatorOverrideController* empty = Override(base);
    std::vector<InstanceID> expected = baseIDs;
    expected[3] = 0;
    EXPECT_EQ(expected, IDs(empty->GetAnimationClips()));

    AnimatorOverrideController* over =
        Override(base, {{c1, r1}, {c1, r2}, {c0, r1}, {c2, nullptr}, {nullptr, r3}, {stranger, r2}});
    expected[0] = r1->GetInstanceID();
    expected[1] = r1->GetInstanceID();
    expected[3] = r3->GetInstanceID();
    EXPECT_EQ(expected, IDs(over->GetAnimationClips()));
    std::vector<InstanceID> dependencies = expected;
    dependencies[2] = 0;
    EXPECT_EQ(dependencies, IDs(over->CopyAnimationClips()));

    // An override of the override: its base list is the inner effective list.
    AnimatorOverrideController* outer = Override(over, {{r1, r2}, {c2, r3}});
    std::vector<InstanceID> nested = expected;
    nested[0] = nested[1] = r2->GetInstanceID();
    nested[2] = r3->GetInstanceID();
    EXPECT_EQ(nested, IDs(outer->GetAnimationClips()));
    EXPECT_EQ(base->GetControllerConstant(), outer->GetControllerConstant());
}

// A base that does not resolve, a cycle, or a chain longer than the
// maximum answers as nothing: no constant, no clips, no bindings, empty
// strings and behaviour lists; a chain of the maximum resolves.
TEST_F(OverrideControllerTest, ChainsThatDoNotEndAtACompiledControllerAnswerNothing)
{
    base->m_TOS[7] = "Base Layer";
    AnimatorOverrideController* unresolved = Override(nullptr);
    AnimatorOverrideController* a = Override(nullptr);
    AnimatorOverrideController* b = Override(a);
    a->m_Controller = b;
    a->OnAfterLoad(0);
    std::vector<AnimatorOverrideController*> longest{Override(base)};
    for (int i = 1; i < AnimatorOverrideController::kMaximumChain; ++i)
        longest.push_back(Override(longest.back()));
    AnimatorOverrideController* tooLong = Override(longest.back());
    for (AnimatorOverrideController* none : {unresolved, a, b, tooLong})
    {
        EXPECT_EQ(nullptr, none->GetControllerConstant());
        EXPECT_TRUE(none->GetAnimationClips().empty());
        EXPECT_EQ(nullptr, none->GetAnimationSetBindings());
        EXPECT_EQ("", none->StringFromID(7));
        EXPECT_TRUE(none->GetBehaviours().empty());
        EXPECT_EQ(nullptr, none->GetFinalController());
    }
    // Never linked into a base: a message cannot go round the cycle.
    EXPECT_EQ(0u, a->GetUsers().GetCount());
    EXPECT_EQ(0u, b->GetUsers().GetCount());
    a->SendToUsers(kMessageOnDidModifyAnimatorController);
    EXPECT_EQ(base, longest.back()->GetFinalController());
    EXPECT_EQ("Base Layer", longest.back()->StringFromID(7));
    EXPECT_EQ(base->GetAnimationClips().size(), longest.back()->GetAnimationClips().size());
}

// The bindings are built on the first request from the base's constant
// with the replacements in place; a change of the base or of a clip drops
// them, after the animators that play the override unbound; the next
// request builds them again.
TEST_F(OverrideControllerTest, TheBindingsFollowTheReplacementsAndGoWhenTheBaseOrAClipChanges)
{
    AnimationClip* replacement = NewClip(replacementMuscle);
    AnimatorOverrideController* over = Override(base, {{base->m_AnimationClips[2], replacement}});
    const galvrin::AnimationSetBindings* bindings = over->GetAnimationSetBindings();
    ASSERT_NE(nullptr, bindings);
    EXPECT_EQ(bindings, over->GetAnimationSetBindings());
    EXPECT_EQ(replacementMuscle.constant, bindings->animationSet->m_ClipConstant[2].m_Clip);
    EXPECT_EQ(muscle.constant, bindings->animationSet->m_ClipConstant[1].m_Clip);

    GameObject& go = orvex::test::MakeGameObject("overridden");
    Animator* animator = static_cast<Animator*>(AddComponent(go, Animator::kClassID));
    animator->m_HasTransformHierarchy = false;
    animator->SetRuntimeAnimatorController(over);
    animators.push_back(animator);
    for (int change = 0; change < 2; ++change)
    {
        animator->BuildRuntimeRecords();
        ASSERT_NE(nullptr, animator->GetEvaluationBlock().animationSetHolder) << change;
        EXPECT_EQ(over->GetAnimationSetBindings(), animator->GetEvaluationBlock().animationSetHolder);
        if (change == 0)
            base->SendToUsers(kMessageOnDidModifyAnimatorController);
        else
            replacement->GetUsers().SendMessage(kMessageOnDidModifyMotion);
        EXPECT_EQ(nullptr, animator->GetEvaluationBlock().memory) << change;
    }
}

// The stored form: the name, the base and the table, through every reader.
TEST_F(OverrideControllerTest, StoresItsBaseAndTable)
{
    AnimationClip* replacement = NewClip(replacementMuscle);
    AnimatorOverrideController* over = Override(base, {{base->m_AnimationClips[0], replacement}, {nullptr, nullptr}});
    const TypeTree tree = orvex::test::ObjectTypeTree(*over);
    std::vector<std::string> fields;
    for (TypeTreeIterator child = tree.Root().FirstChild(); !child.IsNull(); child = child.NextSibling())
        fields.push_back(child.GetFieldName());
    EXPECT_EQ((std::vector<std::string>{"m_Name", "m_Controller", "m_Clips"}), fields);
    EXPECT_STREQ("AnimatorOverrideController", tree.Root().GetTypeName());
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*over, kNoTransferInstructionFlags);
    for (Reader kind : orvex::test::kAllReaders)
    {
        AnimatorOverrideController* read = Make<AnimatorOverrideController>();
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*read, bytes, tree, kind)) << ReaderName(kind);
        EXPECT_EQ(base, read->m_Controller.Dereference()) << ReaderName(kind);
        ASSERT_EQ(2u, read->m_Clips.size()) << ReaderName(kind);
        EXPECT_EQ(replacement, read->m_Clips[0].m_OverrideClip.Dereference()) << ReaderName(kind);
        EXPECT_TRUE(read->m_Clips[1].m_OriginalClip.IsNull()) << ReaderName(kind);
    }
}
}
