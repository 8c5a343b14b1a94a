/*
 * Fires native animation events at game objects whose scripts are built inside the tests, then
 * checks which methods ran and what argument each got. An event goes in through FireAnimationEvent
 * with an owner component; the handlers turn their argument into text in Received, while Calls
 * lists the script methods that were called. Both lists outlive a single event, so they are
 * cleared before the part they are meant to measure.
 */
#include "tests/Runtime/Mono/components/ComponentFixture.h"

#include <string>
#include <vector>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"

namespace animation_event_script_tests
{
using namespace component_tests;

// Runs during static initialisation, so the animation classes are registered before the first test
// starts.
const bool g_Registered = (RegisterAnimationClasses(), true);

// The arguments the scripts received, as texts.
std::vector<std::string>& Received()
{
    // Built on first use and kept for the whole process, so entries would leak from one test into
    // the next if SetUp did not clear them.
    static std::vector<std::string> received;
    return received;
}

// The state the test fires from, which the managed sender must name.
const void* g_FiringState = nullptr;

// Reads a managed int by name: the field's offset is added to the object's address. A missing
// field gives -999, which then shows up in the compared text instead of causing a bad read.
int32_t IntField(ScriptingObjectPtr object, const char* name)
{
    ScriptingFieldPtr field = ScriptingClassGetField(ScriptingObjectGetClass(object), name);
    return field != nullptr ? *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(object) + ScriptingFieldGetOffset(field))
                            : -999;
}

// The native state a managed event's sender names ("none" without a sender).
std::string SenderOf(ScriptingObjectPtr event)
{
    // Each way this can fail has its own text, so a failed comparison tells a missing field from a
    // null sender or a wrong one.
    ScriptingFieldPtr field = ScriptingClassGetField(ScriptingObjectGetClass(event), "m_StateSender");
    if (field == nullptr)
        return "no field";
    ScriptingObjectPtr sender =
        *reinterpret_cast<ScriptingObjectPtr*>(reinterpret_cast<char*>(event) + ScriptingFieldGetOffset(field));
    if (sender == nullptr)
        return "none";
    ScriptingFieldPtr pointer = ScriptingClassGetField(ScriptingObjectGetClass(sender), "m_Ptr");
    // Only the address held in the sender's m_Ptr is compared with g_FiringState, so that variable
    // has to be set before the event is fired.
    return pointer != nullptr && *reinterpret_cast<void**>(reinterpret_cast<char*>(sender) +
                                                          ScriptingFieldGetOffset(pointer)) == g_FiringState
               ? "the state"
               : "another";
}

class AnimationEventScriptTest : public ScriptComponentTest
{
protected:
    void SetUp() override
    {
        ScriptComponentTest::SetUp();
        Received().clear();
    }
    // Fills the text, float and int payloads with different values, so the result shows which one
    // a handler was given. The object reference is left unset, which is why OnObject first reports
    // "no object".
    static AnimationEvent Event(const char* function)
    {
        AnimationEvent event;
        event.time = 0.5f;
        event.functionName = function;
        event.data = "left";
        event.floatParameter = 2.5f;
        event.intParameter = 7;
        return event;
    }
};

TEST_F(AnimationEventScriptTest, EveryScriptOfTheObjectIsCalledWithTheArgumentItsMethodTakes)
{
    // The enum is backed by a 32-bit int, which lets the OnKind handler read its argument as
    // int32_t.
    ScriptingClassPtr stepKind = orvex::test::AddTestEnum(kScripts, "", "StepKind", &mrt::kInt32Class);
    ScriptingClassPtr managedEvent = EngineClass("AnimationEvent");
    ASSERT_NE(nullptr, managedEvent);
    // A null parameter class leaves the parameter list empty, giving a method without arguments.
    auto method = [](const char* name, ScriptingClassPtr parameter, Action action) {
        MethodSpec spec{name, action};
        if (parameter != nullptr)
            spec.parameters = {parameter};
        return spec;
    };
    ScriptingClassPtr first = Script(
        "FirstSteps",
        {method("OnStep", nullptr, nullptr),
         method("OnFloat", &mrt::kSingleClass,
                [](MonoBehaviour*, const ScriptingArguments& a) {
                    // std::to_string prints six decimals, so 2.5 becomes "float 2.500000".
                    Received().push_back("float " + std::to_string(*static_cast<float*>(a.GetPointer(0))));
                    return nullptr;
                }),
         method("OnInt", &mrt::kInt32Class,
                [](MonoBehaviour*, const ScriptingArguments& a) {
                    Received().push_back("int " + std::to_string(a.GetInt(0)));
                    return nullptr;
                }),
         method("OnText", &mrt::kStringClass,
                [](MonoBehaviour*, const ScriptingArguments& a) {
                    Received().push_back("string " +
                                         ScriptingStringToUTF8(reinterpret_cast<ScriptingStringPtr>(a.GetObject(0))));
                    return nullptr;
                }),
         method("OnKind", stepKind,
                [](MonoBehaviour*, const ScriptingArguments& a) {
                    // An enum parameter is fed from intParameter, so the 7 set in Event arrives
                    // here as "enum 7".
                    Received().push_back("enum " + std::to_string(*static_cast<int32_t*>(a.GetPointer(0))));
                    return nullptr;
                }),
         method("OnEvent", managedEvent,
                [](MonoBehaviour*, const ScriptingArguments& a) {
                    ScriptingObjectPtr event = a.GetObject(0);
                    Received().push_back("event source " + std::to_string(IntField(event, "m_Source")) + " int " +
                                         std::to_string(IntField(event, "m_IntParameter")) + " sender " +
                                         SenderOf(event));
                    return nullptr;
                }),
         method("OnObject", EngineClass("Object"),
                [](MonoBehaviour*, const ScriptingArguments& a) {
                    Received().push_back(a.GetObject(0) != nullptr ? "object" : "no object");
                    return nullptr;
                })});
    // Declares OnStep alone, so the later events reach only FirstSteps and each adds exactly one
    // entry to Received.
    ScriptingClassPtr second = Script("SecondSteps", {method("OnStep", nullptr, nullptr)});
    GameObject& gameObject = orvex::test::MakeGameObject("walker");
    AddScript(gameObject, first);
    AddScript(gameObject, second);
    // The owner is the transform, not a script: the event is delivered to the scripts on the
    // owner's game object.
    Component& owner = *gameObject.GetTransformComponent();

    // Component order; a script without the method is passed over.
    Calls().clear();
    FireAnimationEvent(Event("OnStep"), owner, nullptr, nullptr, nullptr);
    EXPECT_EQ((CallList{"FirstSteps.OnStep", "SecondSteps.OnStep"}), Calls());

    AnimationState state;
    // Set before the OnEvent fires below, since SenderOf compares against it while the handler
    // runs.
    g_FiringState = &state;
    for (const char* name : {"OnFloat", "OnInt", "OnText", "OnKind", "OnObject"})
        FireAnimationEvent(Event(name), owner, nullptr, nullptr, nullptr);
    // The same event is fired with and without a state: with one, m_Source is 1 and the sender
    // names it; without one, m_Source is 0 and the sender is null.
    FireAnimationEvent(Event("OnEvent"), owner, &state, nullptr, nullptr);
    FireAnimationEvent(Event("OnEvent"), owner, nullptr, nullptr, nullptr);
    AnimationEvent withObject = Event("OnObject");
    withObject.objectReferenceParameter = PPtr<Object>(&gameObject);
    FireAnimationEvent(withObject, owner, nullptr, nullptr, nullptr);
    // Eight fires give eight entries in firing order: five from the loop, two from OnEvent and the
    // last from the event that carries an object.
    EXPECT_EQ((std::vector<std::string>{"float 2.500000", "int 7", "string left", "enum 7", "no object",
                                        "event source 1 int 7 sender the state",
                                        "event source 0 int 7 sender none", "object"}),
              Received());

    // An inactive object receives nothing.
    gameObject.SetActive(false);
    // Cleared after the deactivation, so only calls caused by the event below could make the list
    // non-empty.
    Calls().clear();
    FireAnimationEvent(Event("OnStep"), owner, nullptr, nullptr, nullptr);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(AnimationEventScriptTest, MethodsOfOtherShapesAreRefusedAndTheOthersStillCalled)
{
    // Two different mismatches: OnStep takes two parameters, and OnBool takes one of a type that
    // events cannot supply.
    ScriptingClassPtr wrong = Script("WrongSteps", {MethodSpec{"OnStep", nullptr, {&mrt::kSingleClass, &mrt::kSingleClass}},
                                                   MethodSpec{"OnBool", nullptr, {&mrt::kBooleanClass}}});
    ScriptingClassPtr right = Script("RightSteps", {MethodSpec{"OnStep"}});
    GameObject& gameObject = orvex::test::MakeGameObject("walker");
    // Added before RightSteps, so the call that still reaches RightSteps shows that a refusal does
    // not end the walk over the scripts.
    MonoBehaviour& refused = AddScript(gameObject, wrong);
    AddScript(gameObject, right);
    orvex::test::LogCapture log;
    Calls().clear();
    FireAnimationEvent(Event("OnStep"), *gameObject.GetTransformComponent(), nullptr, nullptr, nullptr);
    FireAnimationEvent(Event("OnBool"), *gameObject.GetTransformComponent(), nullptr, nullptr, nullptr);
    EXPECT_EQ(CallList{"RightSteps.OnStep"}, Calls());
    const auto entries = log.LogEntriesContaining("Failed to call AnimationEvent");
    // One entry for each refused method. RightSteps has no OnBool, and lacking a method is not
    // logged, so the count stays at two.
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("Failed to call AnimationEvent OnStep of class WrongSteps.\nThe function must have either 0 or 1 "
              "parameters and the parameter can only be: string, float, int, enum, Object and AnimationEvent.",
              entries[0].message);
    // The error is tied to the script that declares the method, not to the transform passed as
    // owner.
    EXPECT_EQ(refused.GetInstanceID(), entries[0].instanceID);
    EXPECT_NE(std::string::npos, entries[1].message.find("OnBool of class WrongSteps"));
}

TEST_F(AnimationEventScriptTest, HandlersMayNotDestroyAtOnce)
{
    // Static, so the handler can write to it without capturing anything.
    static bool refusedDuringCall = false;
    // The initialiser above runs only once per process; this reset keeps a repeated run from
    // passing on an old true.
    refusedDuringCall = false;
    ScriptingClassPtr klass = Script("Checker", {MethodSpec{"OnStep", [](MonoBehaviour*, const ScriptingArguments&) {
                                                                refusedDuringCall = IsImmediateDestroyDisallowed();
                                                                return ScriptingObjectPtr(nullptr);
                                                            }}});
    GameObject& gameObject = orvex::test::MakeGameObject("walker");
    AddScript(gameObject, klass);
    // Taken before firing so the last check can show that the earlier setting is restored,
    // whatever it was.
    const bool before = IsImmediateDestroyDisallowed();
    FireAnimationEvent(Event("OnStep"), *gameObject.GetTransformComponent(), nullptr, nullptr, nullptr);
    EXPECT_TRUE(refusedDuringCall);
    EXPECT_EQ(before, IsImmediateDestroyDisallowed());
}
}
