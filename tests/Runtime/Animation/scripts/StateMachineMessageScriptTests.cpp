#include "tests/Runtime/Mono/components/ComponentFixture.h"

#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Galvrin/StateMachineMessages.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "tests/support/AnimationFixtures.h"
#include "tests/support/LogCapture.h"

namespace state_machine_message_script_tests
{
using namespace component_tests;
using namespace galvrin;

const bool g_Registered = (RegisterAnimationClasses(), true);

class StateMachineMessageTest : public ScriptComponentTest
{
protected:
    // A behaviour of the script class, not on any game object.
    MonoBehaviour& Behaviour(ScriptingClassPtr klass)
    {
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
        controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*controller);
        for (MonoBehaviour* behaviour : behaviours)
            controller->m_StateMachineBehaviours.push_back(PPtr<MonoBehaviour>(behaviour));
        auto& description = controller->m_StateMachineBehaviourVectorDescription;
        for (const auto& range : ranges)
            description.m_StateMachineBehaviourRanges.push_back(range);
        description.m_StateMachineBehaviourIndices.assign(indices.begin(), indices.end());
        controller->OnAfterLoad(0);
        GameObject& go = orvex::test::MakeGameObject("animated");
        Animator& animator = *static_cast<Animator*>(AddComponent(go, Animator::kClassID));
        animator.SetRuntimeAnimatorController(controller);
        EXPECT_TRUE(animator.SetupController());
        return animator;
    }
    static ScriptingClassPtr StateScript(const std::string& name, Action onEnter = nullptr)
    {
        ScriptingClassPtr animatorClass = EngineClass("Animator");
        ScriptingClassPtr info = EngineClass("AnimatorStateInfo");
        return Script(name,
                      {MethodSpec{"OnStateEnter", onEnter, {animatorClass, info, &mrt::kInt32Class}},
                       MethodSpec{"OnStateMachineEnter", nullptr, {animatorClass, &mrt::kInt32Class}}},
                      EngineClass("StateMachineBehaviour"));
    }
    AnimatorController* controller = nullptr;
};

TEST_F(StateMachineMessageTest, AStatesBehavioursGetTheirMethodsWithTheStateAndLayer)
{
    static std::vector<std::string> received;
    received.clear();
    ScriptingClassPtr klass = StateScript("EnterWatcher", [](MonoBehaviour*, const ScriptingArguments& a) {
        const AnimatorStateInfo& info = *static_cast<const AnimatorStateInfo*>(a.GetPointer(1));
        received.push_back(std::to_string(info.m_FullPath) + " " + std::to_string(info.m_NormalizedTime) + " " +
                           std::to_string(a.GetInt(2)) + (a.GetPointer(0) != nullptr ? " animator" : " none"));
        return nullptr;
    });
    MonoBehaviour& first = Behaviour(klass);
    MonoBehaviour& second = Behaviour(klass);
    MonoBehaviour& other = Behaviour(klass);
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
    // A disabled behaviour is skipped.
    second.SetEnabled(false);
    received.clear();
    info.m_FullPath = 77;
    EXPECT_TRUE(SendStateMessage(dispatcher, info, 0, kStateEnter));
    EXPECT_EQ(1u, received.size());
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
    const auto warnings = log.LogEntriesContaining("Unknow Message ID: 80");
    ASSERT_EQ(2u, warnings.size());
    EXPECT_EQ(animator.GetInstanceID(), warnings[0].instanceID);
    EXPECT_TRUE(Calls().empty());
}

// A behaviour that throws counts as failed; one that drops the controller's
// records stops the pass.
TEST_F(StateMachineMessageTest, ExceptionsFailAndAClearedControllerStopsThePass)
{
    static Animator* target = nullptr;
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
    Animator& animator = AnimatorWith({&thrower, &clearer, &after},
                                      {{StateKey{1, 0}, StateRange{0, 1}}, {StateKey{2, 0}, StateRange{1, 2}}},
                                      {0, 1, 2});
    target = &animator;
    StateMachineMessageDispatcher dispatcher;
    MakeStateMachineMessageDispatcher(dispatcher, animator);
    AnimatorStateInfo info;
    info.m_FullPath = 1;
    orvex::test::LogCapture log;
    EXPECT_FALSE(SendStateMessage(dispatcher, info, 0, kStateEnter));
    EXPECT_TRUE(log.Contains("bad state"));
    Calls().clear();
    info.m_FullPath = 2;
    EXPECT_TRUE(SendStateMessage(dispatcher, info, 0, kStateEnter));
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
    const uint32_t layerPath = ComputeAnimationNameHash("Base Layer", 10);
    Animator& animator = AnimatorWith({&watcher}, {{StateKey{layerPath, 0}, StateRange{0, 1}}}, {0});
    StateMachineMessageDispatcher dispatcher;
    MakeStateMachineMessageDispatcher(dispatcher, animator);
    ControllerMemory& memory = *animator.GetEvaluationBlock().memory->m_ControllerMemory;
    TransitionContext context;
    context.machine = controller->GetControllerConstant()->m_StateMachineArray[0].Get();
    context.parameters = controller->GetControllerConstant()->m_Values.Get();
    context.values = memory.m_Values.Get();
    context.memory = memory.m_StateMachineMemory[0].Get();
    context.dispatcher = &dispatcher;
    context.memory->m_TransitionType = 1;
    // Grounded holds (its default): state 1.
    EXPECT_EQ(1u, ResolveDestination(kSelectorStateEncoding, context));
    EXPECT_EQ((std::vector<int32_t>{static_cast<int32_t>(layerPath)}), paths);
    EXPECT_EQ(3u, context.memory->m_TransitionType);
}
}
