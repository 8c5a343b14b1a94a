/*
 * Sends state machine messages from an animator to script behaviours and compares what the scripts
 * heard with what was expected. The fixture puts behaviours into a sample controller, with ranges
 * keyed by state path and layer, and hands that controller to a new animator. Messages then travel
 * either straight through a dispatcher made from the animator or out of an evaluation pass over a
 * prepared frame. Callbacks write to vectors reached through statics, and script calls also show
 * up in Calls(), so the tests clear these between steps. Several callbacks drop the animator's
 * records while messages are being sent, after which the remaining ones must not go out.
 */
#include "tests/Runtime/Mono/components/ComponentFixture.h"

#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Galvrin/StateMachineMessages.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestImage.h"

namespace state_machine_message_script_tests
{
using namespace component_tests;
using namespace galvrin;

// Evaluated for its side effect during static initialisation, ahead of the tests that produce
// animators and controllers.
const bool g_Registered = (RegisterAnimationClasses(), true);

class StateMachineMessageTest : public ScriptComponentTest
{
protected:
    // A behaviour of the script class, not on any game object.
    MonoBehaviour& Behaviour(ScriptingClassPtr klass)
    {
        // There is no game object to add a component to, so the object is produced directly and
        // has no script class until SetClass gives it one.
        MonoBehaviour& behaviour =
            *static_cast<MonoBehaviour*>(Object::Produce(MonoBehaviour::kClassID, 0, kMemBaseObject, kCreateDefault));
        behaviour.SetClass(klass);
        return behaviour;
    }
    // An animator playing the sample controller, whose behaviours are
    // these, ranges as given over the indices 0, 1, 2, ...
    Animator& AnimatorWith(const std::vector<MonoBehaviour*>& behaviours,
                           const std::vector<std::pair<StateKey, StateRange>>& ranges, std::vector<uint32_t> indices)
    {
        // Each call replaces the fixture's controller, so after a second call the member refers to
        // the newer animator's controller only.
        controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*controller);
        for (MonoBehaviour* behaviour : behaviours)
            controller->m_StateMachineBehaviours.push_back(PPtr<MonoBehaviour>(behaviour));
        // A range is a start and a count in the index list, and the entries there pick behaviours.
        // With indices {0, 1, 7}, the range {0, 3} covers three entries that name behaviours 0, 1
        // and 7.
        auto& description = controller->m_StateMachineBehaviourVectorDescription;
        for (const auto& range : ranges)
            description.m_StateMachineBehaviourRanges.push_back(range);
        description.m_StateMachineBehaviourIndices.assign(indices.begin(), indices.end());
        // Behaviours, ranges and indices are complete before the load step and before the animator
        // receives the controller, because the animator's own behaviour list is made from them
        // during setup.
        controller->OnAfterLoad(0);
        GameObject& go = orvex::test::MakeGameObject("animated");
        Animator& animator = *static_cast<Animator*>(AddComponent(go, Animator::kClassID));
        animator.SetRuntimeAnimatorController(controller);
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns a reference.
        EXPECT_TRUE(animator.SetupController());
        return animator;
    }
    static ScriptingClassPtr StateScript(const std::string& name, Action onEnter = nullptr)
    {
        ScriptingClassPtr animatorClass = EngineClass("Animator");
        ScriptingClassPtr info = EngineClass("AnimatorStateInfo");
        // Exit methods are left out on purpose of the shape: a state machine exit sent to such a
        // class finds no method. A null action still leaves an entry in Calls() when its method
        // runs.
        return Script(name,
                      {MethodSpec{"OnStateEnter", onEnter, {animatorClass, info, &mrt::kInt32Class}},
                       MethodSpec{"OnStateMachineEnter", nullptr, {animatorClass, &mrt::kInt32Class}}},
                      EngineClass("StateMachineBehaviour"));
    }
    AnimatorController* controller = nullptr;
};

TEST_F(StateMachineMessageTest, AStatesBehavioursGetTheirMethodsWithTheStateAndLayer)
{
    // Static, so that the callback can reach it without a capture. It also outlives the test body,
    // hence the clear before use.
    static std::vector<std::string> received;
    received.clear();
    ScriptingClassPtr klass = StateScript("EnterWatcher", [](MonoBehaviour*, const ScriptingArguments& a) {
        // The arguments follow the method's signature: 0 is the animator, 1 points to the state
        // info and 2 is the layer.
        const AnimatorStateInfo& info = *static_cast<const AnimatorStateInfo*>(a.GetPointer(1));
        received.push_back(std::to_string(info.m_FullPath) + " " + std::to_string(info.m_NormalizedTime) + " " +
                           std::to_string(a.GetInt(2)) + (a.GetPointer(0) != nullptr ? " animator" : " none"));
        return nullptr;
    });
    MonoBehaviour& first = Behaviour(klass);
    MonoBehaviour& second = Behaviour(klass);
    MonoBehaviour& other = Behaviour(klass);
    // State 77 reaches the first two behaviours on layer 0 and the third on layer 1. Path 500 has
    // the range {1, 1}, which is the second behaviour alone.
    Animator& animator = AnimatorWith({&first, &second, &other},
                                      {{StateKey{77, 0}, StateRange{0, 2}}, {StateKey{77, 1}, StateRange{2, 1}},
                                       {StateKey{500, 0}, StateRange{1, 1}}},
                                      {0, 1, 2});
    StateMachineMessageDispatcher dispatcher;
    MakeStateMachineMessageDispatcher(dispatcher, animator);
    AnimatorStateInfo info;
    info.m_FullPath = 77;
    info.m_NormalizedTime = 0.5f;
    EXPECT_TRUE(SendStateMessage(dispatcher, info, 0, kStateEnter));
    // Two equal entries, one per behaviour in the range {0, 2}. std::to_string prints a float with
    // six decimals, so 0.5 appears as 0.500000.
    EXPECT_EQ((std::vector<std::string>{"77 0.500000 0 animator", "77 0.500000 0 animator"}), received);
    // Layer 1 has its own range; a state without one gets nothing.
    received.clear();
    EXPECT_TRUE(SendStateMessage(dispatcher, info, 1, kStateEnter));
    EXPECT_EQ(1u, received.size());
    info.m_FullPath = 78;
    EXPECT_FALSE(SendStateMessage(dispatcher, info, 0, kStateEnter));
    // The state machine's message by its path hash on layer 0.
    Calls().clear();
    EXPECT_TRUE(SendStateMachineMessage(dispatcher, 500, kStateMachineEnter));
    EXPECT_EQ(std::vector<std::string>{"EnterWatcher.OnStateMachineEnter"}, Calls());
    // A message without a method: nothing runs, no error.
    EXPECT_FALSE(SendStateMachineMessage(dispatcher, 500, kStateMachineExit));
    // A disabled behaviour (the animator's copy of the second) is skipped.
    static_cast<MonoBehaviour*>(PPtr<Object>(animator.GetBehaviourList()[1]).Dereference())->SetEnabled(false);
    received.clear();
    info.m_FullPath = 77;
    // Still true with one of the two behaviours skipped, because the other one took the message.
    EXPECT_TRUE(SendStateMessage(dispatcher, info, 0, kStateEnter));
    EXPECT_EQ(1u, received.size());
}

// Each animator plays clones of the controller's behaviours (hidden, not
// saved), except those whose script shares them; the clones go when it
// unbinds.
TEST_F(StateMachineMessageTest, AnimatorsPlayClonesOfTheirControllersBehaviours)
{
    ScriptingClassPtr own = StateScript("OwnWatcher");
    ScriptingClassPtr common = StateScript("CommonWatcher");
    // The attribute has to be on the class before the animator is built, since setup decides there
    // between cloning a behaviour and using it directly.
    orvex::test::SetTestClassAttributes(common, {EngineClass("SharedBetweenAnimatorsAttribute")});
    MonoBehaviour& mine = Behaviour(own);
    MonoBehaviour& shared = Behaviour(common);
    Animator& first = AnimatorWith({&mine, &shared}, {}, {});
    // A copy of the list, because the IDs are looked up again after ClearRuntimeRecords has
    // emptied the animator's own.
    const dynamic_array<InstanceID> list = first.GetBehaviourList();
    ASSERT_EQ(2u, list.size());
    EXPECT_NE(mine.GetInstanceID(), list[0]);
    Object* clone = PPtr<Object>(list[0]).Dereference();
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(Animator::kBehaviourCloneHideFlags, clone->GetHideFlags());
    EXPECT_EQ(own, static_cast<MonoBehaviour*>(clone)->GetClass());
    EXPECT_EQ(shared.GetInstanceID(), list[1]) << "shared: used as it is";

    first.ClearRuntimeRecords();
    EXPECT_TRUE(first.GetBehaviourList().empty());
    EXPECT_EQ(nullptr, PPtr<Object>(list[0]).Dereference()) << "the clone went with the records";
    // Clearing destroys only what the animator made for itself. The shared behaviour and the
    // source of the clone belong to the controller's list and must survive.
    EXPECT_NE(nullptr, PPtr<Object>(shared.GetInstanceID()).Dereference());
    EXPECT_NE(nullptr, PPtr<Object>(mine.GetInstanceID()).Dereference());
}

TEST_F(StateMachineMessageTest, AnUnknownMessageIsAWarningPerBehaviour)
{
    ScriptingClassPtr klass = StateScript("UnknownWatcher");
    MonoBehaviour& first = Behaviour(klass);
    MonoBehaviour& second = Behaviour(klass);
    Animator& animator = AnimatorWith({&first, &second}, {{StateKey{9, 0}, StateRange{0, 3}}}, {0, 1, 7});
    StateMachineMessageDispatcher dispatcher;
    MakeStateMachineMessageDispatcher(dispatcher, animator);
    AnimatorStateInfo info;
    info.m_FullPath = 9;
    orvex::test::LogCapture log;
    // Index 7 is past the behaviour list: skipped.
    EXPECT_FALSE(SendStateMessage(dispatcher, info, 0, 128));
    // The ID is logged in hexadecimal, so 128 shows as 80. The search text has to match the logged
    // spelling letter for letter.
    const auto warnings = log.LogEntriesContaining("Unknow Message ID: 80");
    // Two warnings for a range of three entries: the index past the list is dropped without one.
    ASSERT_EQ(2u, warnings.size());
    // The warning is tied to the animator, not to the behaviour that was being sent the message.
    EXPECT_EQ(animator.GetInstanceID(), warnings[0].instanceID);
    EXPECT_TRUE(Calls().empty());
}

// A behaviour that throws counts as failed; one that drops the controller's
// records stops the pass.
TEST_F(StateMachineMessageTest, ExceptionsFailAndAClearedControllerStopsThePass)
{
    // The callback has no captures and the animator does not exist yet when the class is made, so
    // it finds the animator through this pointer, which must be set before the message is sent.
    static Animator* target = nullptr;
    // The return type is spelled out because the body only throws. Without it the lambda would be
    // deduced to return void and would not fit the action.
    ScriptingClassPtr throwing = StateScript("Thrower", [](MonoBehaviour*, const ScriptingArguments&) -> ScriptingObjectPtr {
        ThrowArgumentError("bad state");
    });
    ScriptingClassPtr clearing = StateScript("Clearer", [](MonoBehaviour*, const ScriptingArguments&) {
        target->ClearRuntimeRecords();
        return nullptr;
    });
    ScriptingClassPtr quiet = StateScript("Quiet");
    MonoBehaviour& thrower = Behaviour(throwing);
    MonoBehaviour& clearer = Behaviour(clearing);
    MonoBehaviour& after = Behaviour(quiet);
    // State 1 reaches the thrower alone, so its failure decides the result. State 2 reaches the
    // clearer first and the quiet behaviour after it.
    Animator& animator = AnimatorWith({&thrower, &clearer, &after},
                                      {{StateKey{1, 0}, StateRange{0, 1}}, {StateKey{2, 0}, StateRange{1, 2}}},
                                      {0, 1, 2});
    target = &animator;
    StateMachineMessageDispatcher dispatcher;
    MakeStateMachineMessageDispatcher(dispatcher, animator);
    AnimatorStateInfo info;
    info.m_FullPath = 1;
    orvex::test::LogCapture log;
    // The exception does not leave the send: it ends up in the log, and with no other behaviour in
    // the range the result is false.
    EXPECT_FALSE(SendStateMessage(dispatcher, info, 0, kStateEnter));
    EXPECT_TRUE(log.Contains("bad state"));
    Calls().clear();
    info.m_FullPath = 2;
    EXPECT_TRUE(SendStateMessage(dispatcher, info, 0, kStateEnter));
    // The quiet behaviour is in the same range but is not called, as the records went away during
    // the call before it. The send still reports true for the behaviour that ran.
    EXPECT_EQ(std::vector<std::string>{"Clearer.OnStateEnter"}, Calls());
    EXPECT_FALSE(animator.HasControllerMemory());
    target = nullptr;
}
}

#include "Runtime/Animation/AnimationNameHash.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/Transitions.h"

namespace state_machine_message_script_tests
{
// Passing the sample controller's entry selector tells its behaviours
// "OnStateMachineEnter" once, with the selector's path, and marks the
// transition as through an entry.
TEST_F(StateMachineMessageTest, AnEntrySelectorSendsItsMessage)
{
    static std::vector<int32_t> paths;
    paths.clear();
    ScriptingClassPtr animatorClass = EngineClass("Animator");
    ScriptingClassPtr klass = Script("EntryWatcher",
                                     {MethodSpec{"OnStateMachineEnter",
                                                 [](MonoBehaviour*, const ScriptingArguments& a) {
                                                     paths.push_back(a.GetInt(1));
                                                     return nullptr;
                                                 },
                                                 {animatorClass, &mrt::kInt32Class}}},
                                     EngineClass("StateMachineBehaviour"));
    MonoBehaviour& watcher = Behaviour(klass);
    // The number is the length of the name, 10 characters for "Base Layer". The hash serves both
    // as the key of the range and as the path the script should receive.
    const uint32_t layerPath = ComputeAnimationNameHash("Base Layer", 10);
    Animator& animator = AnimatorWith({&watcher}, {{StateKey{layerPath, 0}, StateRange{0, 1}}}, {0});
    StateMachineMessageDispatcher dispatcher;
    MakeStateMachineMessageDispatcher(dispatcher, animator);
    ControllerMemory& memory = *animator.GetEvaluationBlock().memory->m_ControllerMemory;
    TransitionContext context;
    // The context is put together by hand from the controller's constant and the animator's own
    // memory, so the destination can be resolved without running a pass.
    context.machine = controller->GetControllerConstant()->m_StateMachineArray[0].Get();
    context.parameters = controller->GetControllerConstant()->m_Values.Get();
    context.values = memory.m_Values.Get();
    context.memory = memory.m_StateMachineMemory[0].Get();
    context.dispatcher = &dispatcher;
    // Starts at a value other than the expected 3, so the last check proves that passing the
    // selector changed it.
    context.memory->m_TransitionType = 1;
    // Grounded holds (its default): state 1.
    EXPECT_EQ(1u, ResolveDestination(kSelectorStateEncoding, context));
    // The script takes the path as a signed 32-bit integer, so the unsigned hash is cast before
    // the comparison.
    EXPECT_EQ((std::vector<int32_t>{static_cast<int32_t>(layerPath)}), paths);
    EXPECT_EQ(3u, context.memory->m_TransitionType);
}
}

#include "Platform/ManagedRuntime/MrtAllocations.h"

namespace state_machine_message_script_tests
{
class StateMachinePassTest : public StateMachineMessageTest
{
protected:
    // A behaviour class of every state method, recording (method, state,
    // layer, time); onEnter also runs on enter.
    static ScriptingClassPtr StateWatcher(std::vector<std::string>& received, Action onEnter = nullptr)
    {
        // One log and one action serve all watcher classes made here. A later call redirects the
        // earlier watchers as well, and the caller's vector must live as long as messages can
        // arrive.
        static std::vector<std::string>* log = nullptr;
        static Action enter;
        log = &received;
        enter = onEnter;
        ScriptingClassPtr animatorClass = EngineClass("Animator");
        ScriptingClassPtr info = EngineClass("AnimatorStateInfo");
        auto record = [](const char* method) {
            // The method name is captured as a pointer, which stays valid because the callers
            // below pass string literals.
            return [method](MonoBehaviour* behaviour, const ScriptingArguments& a) -> ScriptingObjectPtr {
                const AnimatorStateInfo& state = *static_cast<const AnimatorStateInfo*>(a.GetPointer(1));
                log->push_back(std::string(method) + " " + std::to_string(state.m_FullPath) + " layer " +
                               std::to_string(a.GetInt(2)) + " t " + std::to_string(state.m_NormalizedTime));
                // The entry is logged before the action runs, so an action that clears the records
                // still leaves its own enter in the log.
                if (std::string(method) == "enter" && enter)
                    return enter(behaviour, a);
                return nullptr;
            };
        };
        std::vector<MethodSpec> methods;
        methods.push_back(MethodSpec{"OnStateEnter", record("enter"), {animatorClass, info, &mrt::kInt32Class}});
        methods.push_back(MethodSpec{"OnStateUpdate", record("update"), {animatorClass, info, &mrt::kInt32Class}});
        methods.push_back(MethodSpec{"OnStateExit", record("exit"), {animatorClass, info, &mrt::kInt32Class}});
        methods.push_back(MethodSpec{"OnStateMove", record("move"), {animatorClass, info, &mrt::kInt32Class}});
        // The name depends on whether there is an action, so the plain and the clearing watcher
        // are separate classes.
        return Script(onEnter ? "ClearingStateWatcher" : "StateWatcher", methods, EngineClass("StateMachineBehaviour"));
    }
};

// Without worker-thread state machines the animator runs the pass itself and
// then tells each layer's behaviours what their states did: enter on the
// first evaluation, update while a state runs, exit and enter across a
// transition; the state machine's synced layer hears its own range.
TEST_F(StateMachinePassTest, TheMainThreadPassSendsTheStatesMessages)
{
    std::vector<std::string> received;
    MonoBehaviour& watcher = Behaviour(StateWatcher(received));
    // 17 is the length of the full path: 10 for the layer name, 1 for the dot and 6 for the state
    // name.
    const uint32_t state0 = ComputeAnimationNameHash("Base Layer.State0", 17);
    const uint32_t state2 = ComputeAnimationNameHash("Base Layer.State2", 17);
    // The three ranges share the single index 0 and so the same behaviour. State 2 has no range on
    // layer 1, which is why nothing is heard about it there.
    Animator& animator = AnimatorWith({&watcher},
                                      {{StateKey{state2, 0}, StateRange{0, 1}},
                                       {StateKey{state0, 0}, StateRange{0, 1}},
                                       {StateKey{state0, 1}, StateRange{0, 1}}},
                                      {0});
    // Refused as long as the state machines belong to the job. The flag has to be switched off
    // before the pass will run here.
    EXPECT_FALSE(animator.RunMainThreadStateMachinePass()) << "the job's pass";
    animator.m_MultiThreadedStateMachine = false;
    // The info holds the path as a signed number, so a hash of 2147483648 or more prints as
    // negative. The cast makes the expected text agree.
    const std::string s0 = std::to_string(static_cast<int32_t>(state0));
    const std::string s2 = std::to_string(static_cast<int32_t>(state2));

    // Each pass needs its own prepared frame. A step of 0.1 moves the normalized time by 0.1, so
    // the three frames read 0.1, 0.2 and 0.3.
    animator.PrepareFrame(0.1f);
    ASSERT_TRUE(animator.RunMainThreadStateMachinePass());
    EXPECT_EQ((std::vector<std::string>{"enter " + s0 + " layer 0 t 0.100000", "enter " + s0 + " layer 1 t 0.100000"}),
              received);
    received.clear();
    animator.PrepareFrame(0.1f);
    ASSERT_TRUE(animator.RunMainThreadStateMachinePass());
    EXPECT_EQ((std::vector<std::string>{"update " + s0 + " layer 0 t 0.200000",
                                        "update " + s0 + " layer 1 t 0.200000"}),
              received);

    // A play request for state 2 with duration 0: state 0 exits, state 2
    // runs (the next half, entered when the request was taken up).
    received.clear();
    ASSERT_TRUE(animator.RequestState(0, state2, 0.5f, 0.0f, 0.0f, false));
    animator.PrepareFrame(0.1f);
    ASSERT_TRUE(animator.RunMainThreadStateMachinePass());
    // State 0 still advances to 0.3 in the frame that leaves it, while state 2 reports the
    // requested start of 0.5 without the frame's step. Layer 1 leaves state 0 too, but only after
    // layer 0 has sent both of its messages.
    EXPECT_EQ((std::vector<std::string>{"exit " + s0 + " layer 0 t 0.300000", "enter " + s2 + " layer 0 t 0.500000",
                                        "exit " + s0 + " layer 1 t 0.300000"}),
              received);

    // Later frames send their messages without making managed objects.
    animator.PrepareFrame(0.1f);
    // This frame runs outside the measured span. The count is taken only after it and after room
    // for the log entries has been reserved.
    animator.RunMainThreadStateMachinePass();
    received.clear();
    received.reserve(16);
    const uint64_t before = mrt::GetThreadAllocationCount();
    animator.PrepareFrame(0.1f);
    animator.RunMainThreadStateMachinePass();
    EXPECT_EQ(before, mrt::GetThreadAllocationCount());
    // Shows that the measured frame did send something, so the unchanged count means more than an
    // idle pass. Only layer 0 has a range for state 2, hence one entry.
    EXPECT_EQ(1u, received.size());
}

// With the state machines in the animator's job, the state-machine half
// sends enter, exit and update after the job; the pose half sends move with
// the root motion's delivery (the behaviour took the move: the object stays).
TEST_F(StateMachinePassTest, TheJobsStateMachinesMessagesFollowTheHalves)
{
    std::vector<std::string> received;
    MonoBehaviour& watcher = Behaviour(StateWatcher(received));
    const uint32_t state0 = ComputeAnimationNameHash("Base Layer.State0", 17);
    Animator& animator = AnimatorWith({&watcher}, {{StateKey{state0, 0}, StateRange{0, 1}}}, {0});
    // The test relies on this default, and stops here if the animator would run its state machines
    // on the main thread.
    ASSERT_TRUE(animator.m_MultiThreadedStateMachine);
    animator.m_ApplyRootMotion = true;
    Transform& transform = *animator.GetGameObject().GetTransformComponent();
    // A position away from the origin, so that both an added movement and a reset to zero would be
    // noticed.
    transform.SetPosition(Vector3f(3.0f, 0.0f, 0.0f));
    const std::string s0 = std::to_string(static_cast<int32_t>(state0));
    Animator* one = &animator;
    // The two flags choose the halves: state machine only here, pose only in the second call. The
    // pass takes an array of animators, and the address of the local pointer serves as an array of
    // one.
    UpdateAnimatorsPass(&one, 1, true, false, 0.1f, 0.1f, false);
    EXPECT_EQ((std::vector<std::string>{"enter " + s0 + " layer 0 t 0.100000"}), received);
    received.clear();
    UpdateAnimatorsPass(&one, 1, false, true, 0.1f, 0.1f, false);
    // The move reports the same 0.1 as the enter did, although the second call also passes a step
    // of 0.1: the pose half does not advance the state's time.
    EXPECT_EQ((std::vector<std::string>{"move " + s0 + " layer 0 t 0.100000"}), received);
    EXPECT_EQ(Vector3f(3.0f, 0.0f, 0.0f), transform.GetPosition());
    animator.ClearRuntimeRecords();
}

// A behaviour that drops the animator's records in the middle of the
// messages (or of the pass, from a selector's message) ends it there.
TEST_F(StateMachinePassTest, ABehaviourClearingTheRecordsEndsThePass)
{
    static Animator* target = nullptr;
    std::vector<std::string> received;
    MonoBehaviour& clearer = Behaviour(StateWatcher(received, [](MonoBehaviour*, const ScriptingArguments&) {
        target->ClearRuntimeRecords();
        return nullptr;
    }));
    const uint32_t state0 = ComputeAnimationNameHash("Base Layer.State0", 17);
    // Both layers would be told of the enter, layer 0 first. The behaviour clears the records on
    // that first message.
    Animator& animator = AnimatorWith({&clearer},
                                      {{StateKey{state0, 0}, StateRange{0, 1}}, {StateKey{state0, 1}, StateRange{0, 1}}},
                                      {0});
    target = &animator;
    animator.m_MultiThreadedStateMachine = false;
    animator.PrepareFrame(0.1f);
    // The pass reports true although the records were dropped part way, so the result does not say
    // whether they still exist.
    EXPECT_TRUE(animator.RunMainThreadStateMachinePass());
    EXPECT_EQ(1u, received.size()) << "layer 1 is not told";
    EXPECT_FALSE(animator.HasControllerMemory());

    // The entry selector's behaviour clears the records during the pass.
    static std::vector<int32_t> paths;
    paths.clear();
    ScriptingClassPtr animatorClass = EngineClass("Animator");
    ScriptingClassPtr klass = Script("EntryClearer",
                                     {MethodSpec{"OnStateMachineEnter",
                                                 [](MonoBehaviour*, const ScriptingArguments& a) {
                                                     paths.push_back(a.GetInt(1));
                                                     target->ClearRuntimeRecords();
                                                     return nullptr;
                                                 },
                                                 {animatorClass, &mrt::kInt32Class}}},
                                     EngineClass("StateMachineBehaviour"));
    MonoBehaviour& entry = Behaviour(klass);
    const uint32_t layerPath = ComputeAnimationNameHash("Base Layer", 10);
    Animator& second = AnimatorWith({&entry}, {{StateKey{layerPath, 0}, StateRange{0, 1}}}, {0});
    // The callback must now clear the second animator. Left on the first, it would leave the
    // records of the running pass in place.
    target = &second;
    second.m_MultiThreadedStateMachine = false;
    // State 0's first transition goes through the entry selector.
    auto& machine = const_cast<StateMachineConstant&>(*controller->GetControllerConstant()->m_StateMachineArray[0]);
    machine.m_StateConstantArray[0]->m_TransitionConstantArray[0]->m_DestinationState = kSelectorStateEncoding;
    // The single step of 0.8 is enough for state 0's first transition to be taken in the first
    // frame, as the one recorded path shows.
    second.PrepareFrame(0.8f);
    EXPECT_TRUE(second.RunMainThreadStateMachinePass());
    EXPECT_EQ(1u, paths.size());
    EXPECT_FALSE(second.HasControllerMemory());
    // The static outlives the test, so it is reset and does not keep pointing at this test's
    // animator.
    target = nullptr;
}
}
