#include "tests/Runtime/Mono/components/ComponentFixture.h"

#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/StateMachineMessages.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/LogCapture.h"

namespace animator_event_script_tests
{
using namespace component_tests;
using namespace galvrin;

const bool g_Registered = (RegisterAnimationClasses(), true);

// What each managed event carried: source, the state's full path, the
// clip's instance ID and weight.
struct Received
{
    int32_t source;
    AnimatorStateInfo state;
    AnimatorClipInfo clip;
};
std::vector<Received> g_Received;
// Run by the handler after it recorded the event (null: nothing).
void (*g_AfterEvent)(MonoBehaviour&) = nullptr;

template<class T>
T FieldOf(ScriptingObjectPtr object, const char* name)
{
    ScriptingFieldPtr field = ScriptingClassGetField(ScriptingObjectGetClass(object), name);
    return field != nullptr ? *reinterpret_cast<T*>(reinterpret_cast<char*>(object) + ScriptingFieldGetOffset(field)) : T{};
}

class AnimatorEventTest : public ScriptComponentTest
{
protected:
    void SetUp() override
    {
        ScriptComponentTest::SetUp();
        g_Received.clear();
        g_AfterEvent = nullptr;
        orvex::test::MuscleClipSpec spec;
        spec.denseCurves = 4;
        spec.denseFrames = 4;
        orvex::test::BuildMuscleClip(muscle, spec);
        controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*controller);
        clips = orvex::test::AddSharedClips(*controller, muscle);
        // Every clip has one event just after its start.
        for (AnimationClip* clip : clips)
        {
            AnimationEvent event;
            event.time = 0.01f;
            event.functionName = "OnStep";
            clip->m_Events.push_back(event);
        }
        controller->OnAfterLoad(0);
        ScriptingClassPtr managedEvent = EngineClass("AnimationEvent");
        ASSERT_NE(nullptr, managedEvent);
        ScriptingClassPtr listener =
            Script("StepListener", {MethodSpec{"OnStep",
                                               [](MonoBehaviour* behaviour, const ScriptingArguments& a) {
                                                   ScriptingObjectPtr event = a.GetObject(0);
                                                   g_Received.push_back(
                                                       {FieldOf<int32_t>(event, "m_Source"),
                                                        FieldOf<AnimatorStateInfo>(event, "m_AnimatorStateInfo"),
                                                        FieldOf<AnimatorClipInfo>(event, "m_AnimatorClipInfo")});
                                                   if (g_AfterEvent != nullptr)
                                                       g_AfterEvent(*behaviour);
                                                   return ScriptingObjectPtr(nullptr);
                                               },
                                               {managedEvent}}});
        GameObject& go = orvex::test::MakeGameObject("walker");
        AddScript(go, listener);
        animator = static_cast<Animator*>(AddComponent(go, Animator::kClassID));
        animator->SetRuntimeAnimatorController(controller);
    }
    void TearDown() override
    {
        g_AfterEvent = nullptr;
        if (animator != nullptr)
            animator->ClearRuntimeRecords();
        orvex::test::ReleaseSharedClips(clips);
        ScriptComponentTest::TearDown();
    }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            UpdateAnimatorsPass(&animator, 1, 0.05f, false);
    }

    orvex::test::MuscleClipHolder muscle;
    AnimatorController* controller = nullptr;
    std::vector<AnimationClip*> clips;
    Animator* animator = nullptr;
};

// The pass fires the events its layers' clips passed, each with the state
// that played the clip (as the layer query names it) and the clip with its
// weight; the managed event says it came from an animator.
TEST_F(AnimatorEventTest, EventsReachScriptsWithTheStateAndTheClip)
{
    Frames(3);
    ASSERT_FALSE(g_Received.empty());
    AnimatorStateInfo current;
    ASSERT_TRUE(animator->GetLayerStateInfo(0, 0, current));
    bool fromTheCurrentState = false;
    for (const Received& event : g_Received)
    {
        EXPECT_EQ(2, event.source);
        EXPECT_NE(0, event.state.m_FullPath) << "a state the layer played";
        fromTheCurrentState |= event.state.m_FullPath == current.m_FullPath && event.state.m_Name == current.m_Name &&
                               event.state.m_Length == current.m_Length;
        bool known = false;
        for (AnimationClip* clip : clips)
            known |= clip->GetInstanceID() == event.clip.m_ClipInstanceID;
        EXPECT_TRUE(known) << event.clip.m_ClipInstanceID;
        EXPECT_GT(event.clip.m_Weight, 0.0f);
        EXPECT_LE(event.clip.m_Weight, 1.0f);
    }
    EXPECT_TRUE(fromTheCurrentState);
    // Each event once: later frames pass no event time again.
    const size_t fired = g_Received.size();
    Frames(2);
    EXPECT_EQ(fired, g_Received.size());
}

// A handler that deactivates the animator's game object unbinds it: the
// rest of the pass skips it (no further event, no write), and immediate
// destruction is refused while it runs.
TEST_F(AnimatorEventTest, DeactivatingFromAnEventUnbindsTheAnimator)
{
    static bool refused = false;
    refused = false;
    g_AfterEvent = [](MonoBehaviour& behaviour) {
        refused = IsImmediateDestroyDisallowed();
        behaviour.GetGameObject().SetActive(false);
    };
    Frames(3);
    EXPECT_EQ(1u, g_Received.size());
    EXPECT_TRUE(refused);
    EXPECT_FALSE(animator->IsBound());
    EXPECT_EQ(nullptr, animator->GetEvaluationBlock().memory);
}

// The animator holds the controller's clips, one per entry of its list. A
// clip that resolves only after the controller linked its clips (added to
// the list later) is linked then, so that destroying it unbinds the
// animator before the clip is freed; bound again, its entry is null.
TEST_F(AnimatorEventTest, AClipThatGoesUnbindsTheAnimatorsHoldingIt)
{
    Frames(1);
    ASSERT_TRUE(animator->IsBound());
    ASSERT_EQ(clips.size(), animator->m_Clips.size());
    for (size_t i = 0; i < clips.size(); ++i)
        EXPECT_EQ(clips[i], animator->m_Clips[i]) << i;

    AnimationClip& late = orvex::test::MakeRangeClip("late", 0.0f, 1.0f, {0.01f});
    controller->GetAnimationClips().push_back(PPtr<AnimationClip>(&late));
    animator->ClearRuntimeRecords();
    Frames(1);
    ASSERT_TRUE(animator->IsBound());
    ASSERT_EQ(clips.size() + 1, animator->m_Clips.size());
    EXPECT_EQ(&late, animator->m_Clips.back());

    DestroySingleObject(&late);
    EXPECT_FALSE(animator->IsBound());
    EXPECT_TRUE(animator->m_Clips.empty());
    const size_t fired = g_Received.size();
    Frames(2);
    ASSERT_TRUE(animator->IsBound());
    ASSERT_EQ(clips.size() + 1, animator->m_Clips.size());
    EXPECT_EQ(nullptr, animator->m_Clips.back());
    EXPECT_GE(g_Received.size(), fired);
    controller->GetAnimationClips().pop_back();
}

// Layer queries: an index outside the layers is an error, a layer without
// state machine answers nothing quietly; the next state only in a
// transition.
TEST_F(AnimatorEventTest, LayerQueriesCheckTheirLayer)
{
    AnimatorStateInfo info;
    EXPECT_FALSE(animator->GetLayerStateInfo(0, 0, info)) << "unbound";
    Frames(1);
    const ControllerConstant& constant = *controller->GetControllerConstant();
    const int layers = static_cast<int>(constant.m_LayerCount);
    int withoutMachine = -1;
    for (int l = 0; l < layers; ++l)
        if (constant.m_LayerArray[static_cast<uint32_t>(l)]->m_StateMachineIndex >= constant.m_StateMachineCount)
            withoutMachine = l;
    ASSERT_GE(withoutMachine, 0) << "the sample has a layer without state machine";
    const struct
    {
        int layer;
        int which;
        bool answers;
        size_t errors;
    } cases[] = {{0, 0, true, 0},  {0, 1, false, 0}, {0, 2, true, 0},  {0, 3, false, 0},
                 {-1, 0, false, 1}, {layers, 0, false, 1}, {withoutMachine, 0, false, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.layer) + " " + std::to_string(c.which));
        orvex::test::LogCapture log;
        EXPECT_EQ(c.answers, animator->GetLayerStateInfo(c.layer, c.which, info));
        EXPECT_EQ(c.errors, log.CountContaining("Invalid Layer Index"));
    }
    ASSERT_TRUE(animator->GetLayerStateInfo(0, 0, info));
    AnimatorStateInfo found;
    EXPECT_TRUE(animator->FindStateInfo(0, static_cast<uint32_t>(info.m_FullPath), found));
    EXPECT_EQ(info.m_Name, found.m_Name);
    EXPECT_FALSE(animator->FindStateInfo(0, 12345u, found));
    orvex::test::LogCapture log;
    EXPECT_FALSE(animator->FindStateInfo(layers, static_cast<uint32_t>(info.m_FullPath), found));
    EXPECT_EQ(1u, log.CountContaining("Invalid Layer Index"));
}
}

namespace animator_root_motion_script_tests
{
using namespace component_tests;
using namespace galvrin;

std::vector<std::string> g_Messages;

// An animator over its hierarchy whose clips animate its own position (and
// nothing else), and the script classes that take its messages.
class AnimatorRootMotionTest : public ScriptComponentTest
{
protected:
    void SetUp() override
    {
        ScriptComponentTest::SetUp();
        g_Messages.clear();
        orvex::test::MuscleClipSpec spec;
        spec.denseCurves = 8;
        spec.denseFrames = 4;
        orvex::test::BuildMuscleClip(muscle, spec);
        std::fill(std::begin(muscle.constant->m_IndexArray), std::end(muscle.constant->m_IndexArray), -1);
        ValueConstant* binding = muscle.constant->m_Clip->m_Binding->m_ValueArray.Get();
        binding[0] = ValueConstant{0, 0, kPositionType, 0};
        controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*controller);
        ControllerConstant& constant = *controller->GetControllerConstant();
        for (uint32_t l = 0; l < constant.m_LayerCount; ++l)
            constant.m_LayerArray[l]->m_SkeletonMask.Reset();
        clips = orvex::test::AddSharedClips(*controller, muscle);
        controller->OnAfterLoad(0);
        orvex::test::BuildHumanoidAvatar(humanoid);
    }
    void TearDown() override
    {
        for (Animator* animator : animators)
            animator->ClearRuntimeRecords();
        orvex::test::ReleaseSharedClips(clips);
        ScriptComponentTest::TearDown();
    }
    Animator& Make(const char* name, ScriptingClassPtr script = nullptr)
    {
        GameObject& go = orvex::test::MakeGameObject(name);
        if (script != nullptr)
            AddScript(go, script);
        Animator& animator = *static_cast<Animator*>(AddComponent(go, Animator::kClassID));
        animator.SetRuntimeAnimatorController(controller);
        animators.push_back(&animator);
        return animator;
    }
    static Vector3f Position(Animator& animator) { return animator.GetGameObject().GetTransformComponent()->GetPosition(); }
    static void Frame(Animator& animator)
    {
        Animator* one = &animator;
        UpdateAnimatorsPass(&one, 1, 0.05f, false);
    }

    orvex::test::MuscleClipHolder muscle;
    orvex::test::AvatarHolder humanoid;
    AnimatorController* controller = nullptr;
    std::vector<AnimationClip*> clips;
    std::vector<Animator*> animators;
};

// Without root motion applied and without a script, the root takes its
// animated position; a script's "OnAnimatorMove" takes the move instead
// (no animated position, no placement) and the avatar transform is read
// back from the object; with root motion applied and no root motion, the
// object stays where it is and moves by 0.
TEST_F(AnimatorRootMotionTest, TheMoveGoesToTheScriptOrToThePlacement)
{
    ScriptingClassPtr mover = Script("Mover", {MethodSpec{"OnAnimatorMove", [](MonoBehaviour*, const ScriptingArguments&) {
                                                              g_Messages.push_back("move");
                                                              return ScriptingObjectPtr(nullptr);
                                                          }}});
    const Vector3f start(5.0f, 0.0f, 0.0f);
    Animator& curves = Make("curves");
    Animator& scripted = Make("scripted", mover);
    Animator& applied = Make("applied");
    applied.m_ApplyRootMotion = true;
    for (Animator* animator : {&curves, &scripted, &applied})
        animator->GetGameObject().GetTransformComponent()->SetPosition(start);
    for (int frame = 0; frame < 2; ++frame)
        for (Animator* animator : {&curves, &scripted, &applied})
            Frame(*animator);

    const ValueArray& values = *curves.GetEvaluationBlock().output->m_DynamicValuesOutput;
    ASSERT_GT(values.m_PositionCount, 0u);
    bool written = false;
    for (uint32_t v = 0; v < values.m_PositionCount; ++v)
        written |= Vector3f(values.m_PositionValues[v].x, values.m_PositionValues[v].y, values.m_PositionValues[v].z) ==
                   Position(curves);
    EXPECT_TRUE(written) << "the curves place the root";
    EXPECT_NE(start, Position(curves));

    EXPECT_EQ((std::vector<std::string>{"move", "move"}), g_Messages);
    EXPECT_EQ(start, Position(scripted)) << "the script moves it, or nobody";
    const xform& avatar = scripted.GetEvaluationBlock().memory->m_AvatarX;
    EXPECT_EQ(start, Vector3f(avatar.t.x, avatar.t.y, avatar.t.z));

    EXPECT_EQ(start, Position(applied));
    EXPECT_EQ(Vector3f(0, 0, 0), Vector3f(applied.GetDeltaPosition()[0], applied.GetDeltaPosition()[1],
                                          applied.GetDeltaPosition()[2]));
}

// A humanoid's IK layers each send "OnAnimatorIK" with their index, in
// layer order; layers without an IK pass send none.
TEST_F(AnimatorRootMotionTest, IKLayersSendTheirMessagesInOrder)
{
    ScriptingClassPtr reacher =
        Script("Reacher", {MethodSpec{"OnAnimatorIK",
                                      [](MonoBehaviour*, const ScriptingArguments& a) {
                                          g_Messages.push_back("ik " + std::to_string(a.GetInt(0)));
                                          return ScriptingObjectPtr(nullptr);
                                      },
                                      {&mrt::kInt32Class}}});
    ControllerConstant& constant = *controller->GetControllerConstant();
    ASSERT_GE(constant.m_LayerCount, 3u);
    std::vector<std::string> expected;
    for (uint32_t l = 0; l < constant.m_LayerCount; ++l)
    {
        constant.m_LayerArray[l]->m_IKPass = l != 1;
        if (l != 1)
            expected.push_back("ik " + std::to_string(l));
    }
    Animator& animator = Make("reaching", reacher);
    animator.m_HasTransformHierarchy = false;
    animator.SetAvatarConstant(humanoid.constant);
    Frame(animator);
    EXPECT_EQ(expected, g_Messages);
    EXPECT_EQ(0u, animator.GetFlags());
}
}

namespace animator_root_motion_script_tests
{
// A script that disables the animator from "OnAnimatorMove" takes it out of
// the manager's list, but the pass goes on writing it while it stays bound.
TEST_F(AnimatorRootMotionTest, DisablingDuringThePassKeepsItsWrites)
{
    static Animator* disabled = nullptr;
    ScriptingClassPtr stopper =
        Script("Stopper", {MethodSpec{"OnAnimatorMove", [](MonoBehaviour*, const ScriptingArguments&) {
                                          disabled->SetEnabled(false);
                                          g_Messages.push_back(disabled->m_ManagerIndex[Animator::kFrameList] == -1
                                                                   ? "unlisted"
                                                                   : "listed");
                                          return ScriptingObjectPtr(nullptr);
                                      }}});
    Animator& animator = Make("stopped", stopper);
    disabled = &animator;
    ASSERT_NE(-1, animator.m_ManagerIndex[Animator::kFrameList]);
    Frame(animator);
    EXPECT_EQ(std::vector<std::string>{"unlisted"}, g_Messages);
    EXPECT_TRUE(animator.IsBound());
    // Cleared after the main-thread writes: the pass went on with it.
    EXPECT_EQ(0, animator.GetEvaluationBlock().memory->m_FirstEval);
}
}
