/*
 * Checks how native engine code reaches script methods: messages sent by method name, engine
 * messages sent by identifier, plain calls by name, and the helpers that destroy, find and create
 * script objects. Scripts are described as MethodSpec lists. A call puts an entry such as
 * "Receiver.TakeInt" into the shared Calls() list, and a handler may append more behind it, so one
 * comparison covers what ran, in which order and with which value. Calls() is cleared just before
 * a step under test, which keeps earlier entries out of the comparison. Refused calls show up as
 * missing entries and as messages held by a LogCapture.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoBehaviourMessages.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Mono/ScriptingObjectHelpers.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Mono/components/ComponentFixture.h"
#include "tests/support/LogCapture.h"

namespace component_tests
{
namespace
{
// Formats with %g, which drops trailing zeros, so 4.0f is recorded as "4" and 0.25 as "0.25";
// std::to_string would give "4.000000" and the expected lists would not match.
std::string Text(double value)
{
    char buffer[32];
    // The longest %g results, such as "-1.79769e+308", have 13 characters, so 32 bytes hold every
    // double.
    std::snprintf(buffer, sizeof(buffer), "%g", value);
    return buffer;
}

// A method of one parameter recording what it got.
MethodSpec Taking(const char* name, ScriptingClassPtr parameter)
{
    // The lambda captures the class by value because it runs long after Taking has returned. The
    // same class is also listed as the method's parameter type, so the caller's conversion and the
    // cast chosen below follow one declaration.
    return MethodSpec{name,
                      [parameter](MonoBehaviour*, const ScriptingArguments& arguments) -> ScriptingObjectPtr {
                          // For value types this points at the raw value, already converted to the
                          // parameter's type, so each cast below must match the declared class
                          // exactly. The string and object branches fetch the reference through
                          // GetObject instead.
                          const void* value = arguments.GetPointer(0);
                          if (parameter == &mrt::kInt32Class)
                              Calls().push_back(std::to_string(*static_cast<const int32_t*>(value)));
                          else if (parameter == &mrt::kSingleClass)
                              Calls().push_back(Text(*static_cast<const float*>(value)));
                          else if (parameter == &mrt::kDoubleClass)
                              Calls().push_back(Text(*static_cast<const double*>(value)));
                          else if (parameter == &mrt::kBooleanClass)
                              Calls().push_back(*static_cast<const bool*>(value) ? "true" : "false");
                          else if (parameter == &mrt::kStringClass)
                              Calls().push_back(ScriptingStringToUTF8(static_cast<ScriptingStringPtr>(
                                  static_cast<mrt::Object*>(arguments.GetObject(0)))));
                          else
                              Calls().push_back(ScriptingClassGetName(ScriptingObjectGetClass(arguments.GetObject(0))));
                          // Null means there is no enumerator to start as a coroutine.
                          return nullptr;
                      },
                      {parameter}};
}

// Makes a managed box by copying the bytes of value, so T must have the size and layout of klass.
// The literal's type matters: 2.75f goes with Single, 0.25 with Double and a plain 7 with Int32.
template<class T>
ScriptingObjectPtr Boxed(const mrt::ClassDef* klass, T value)
{
    return ScriptingObjectNewWithData(klass, &value, sizeof(value));
}

class MessagesTest : public ScriptComponentTest
{
};

// Runs a table of sends against one receiver. A row pairs the boxed argument with what the method
// should record, or with the message logged when the call is refused.
TEST_F(MessagesTest, SendMessageConvertsItsArgumentToTheParameter)
{
    GameObject& gameObject = orvex::test::MakeGameObject("receiver");
    MonoBehaviour& receiver = AddScript(
        gameObject, Script("Receiver", {Taking("TakeInt", &mrt::kInt32Class), Taking("TakeFloat", &mrt::kSingleClass),
                                        Taking("TakeDouble", &mrt::kDoubleClass),
                                        Taking("TakeBool", &mrt::kBooleanClass),
                                        Taking("TakeString", &mrt::kStringClass),
                                        Taking("TakeObject", &mrt::kObjectClass), MethodSpec{"TakeNothing"},
                                        MethodSpec{"TakeTwo", nullptr, {&mrt::kInt32Class, &mrt::kInt32Class}}}));
    struct Case
    {
        // Method to send to, without the class name; the loop puts "Receiver." in front.
        const char* method;
        // A factory and not an object: the argument is created right before its send, so the table
        // keeps no managed object alive or dangling while earlier rows run.
        std::function<ScriptingObjectPtr()> argument;
        CallList expected;  // after the method's own entry; empty: not called
        // Text that exactly one log entry must contain; null demands that nothing is logged at
        // all.
        const char* logged;
        // Checked together with the error mode only when positive. The rows with -1 expect a
        // managed exception and leave both unchecked.
        int line;
    };
    // Numbers convert between Int32, Single and Double. Going to an integer cuts toward zero: 2.75
    // becomes 2, and -3.5 becomes -3, where rounding down would give -4. An Object parameter takes
    // the box as it is, hence the class name "Int32".
    const Case cases[] = {
        {"TakeInt", [] { return Boxed(&mrt::kSingleClass, 2.75f); }, {"2"}, nullptr, 0},
        {"TakeInt", [] { return Boxed(&mrt::kDoubleClass, -3.5); }, {"-3"}, nullptr, 0},
        {"TakeInt", [] { return Boxed(&mrt::kInt32Class, 7); }, {"7"}, nullptr, 0},
        {"TakeFloat", [] { return Boxed(&mrt::kDoubleClass, 0.25); }, {"0.25"}, nullptr, 0},
        {"TakeFloat", [] { return Boxed(&mrt::kInt32Class, 4); }, {"4"}, nullptr, 0},
        {"TakeDouble", [] { return Boxed(&mrt::kSingleClass, 1.5f); }, {"1.5"}, nullptr, 0},
        {"TakeDouble", [] { return Boxed(&mrt::kInt32Class, 9); }, {"9"}, nullptr, 0},
        {"TakeBool", [] { return Boxed(&mrt::kBooleanClass, true); }, {"true"}, nullptr, 0},
        {"TakeString", [] { return static_cast<ScriptingObjectPtr>(ScriptingStringNew("text")); }, {"text"}, nullptr,
         0},
        {"TakeObject", [] { return Boxed(&mrt::kInt32Class, 5); }, {"Int32"}, nullptr, 0},
        // What the engine does not convert is left to managed code, which
        // finds no method that takes it.
        {"TakeBool", [] { return Boxed(&mrt::kInt32Class, 1); }, {}, "MissingMethodException", -1},
        {"TakeString", [] { return Boxed(&mrt::kInt32Class, 1); }, {}, "MissingMethodException", -1},
        {"TakeInt", [] { return static_cast<ScriptingObjectPtr>(ScriptingStringNew("1")); }, {},
         "MissingMethodException", -1},
        // A method without parameters gets none.
        {"TakeNothing", [] { return Boxed(&mrt::kInt32Class, 1); }, {"TakeNothing"}, nullptr, 0},
        {"TakeInt", [] { return nullptr; }, {},
         "Failed to call function TakeInt of class Receiver\nCalling function TakeInt with no parameters but the "
         "function requires 1.",
         848},
        {"TakeTwo", [] { return Boxed(&mrt::kInt32Class, 1); }, {},
         "Failed to call function TakeTwo of class Receiver\nCalling function TakeTwo with 1 parameter but the "
         "function requires 2.",
         854},
    };
    for (const Case& test : cases)
    {
        // Names the failing row, for example "TakeInt -> 2" or "TakeInt refused", since all rows
        // share the same assertions.
        SCOPED_TRACE(std::string(test.method) + (test.expected.empty() ? " refused" : " -> " + test.expected[0]));
        // A new capture for each row, so the counts below cover this send alone.
        orvex::test::LogCapture log;
        Calls().clear();
        // True even for refused rows: the result tells that a method of that name was found, not
        // that it ran.
        EXPECT_TRUE(SendMessageToScripts(gameObject, test.method, test.argument()));
        CallList expected;
        if (!test.expected.empty())
        {
            // Rebuilds the full list from the row: the first one gives "Receiver.TakeInt", "2". A
            // refused row leaves it empty, which proves that the method body was not entered.
            expected.push_back(std::string("Receiver.") + test.method);
            // TakeNothing has no handler to record a value. Its row repeats the method name only
            // to be non-empty, so no second entry is expected.
            if (test.expected[0] != test.method)
                expected.push_back(test.expected[0]);
        }
        EXPECT_EQ(expected, Calls());
        if (test.logged == nullptr)
        {
            EXPECT_EQ(0u, log.Count()) << log.AllText();
            continue;
        }
        const auto entries = log.LogEntriesContaining(test.logged);
        ASSERT_EQ(1u, entries.size()) << log.AllText();
        // The log entry has to point at the component that refused the call, whichever way it was
        // refused.
        EXPECT_EQ(receiver.GetInstanceID(), entries[0].instanceID);
        if (test.line > 0)
        {
            EXPECT_EQ(test.line, entries[0].line);
            EXPECT_EQ(kLogModeError, entries[0].mode);
        }
    }
}

// Hands scripts a fixed Collision object.
class CollisionPhysics : public orvex::test::FakePhysics
{
public:
    // Ignores the record and returns the preset object, so the test decides which managed class
    // reaches OnCollisionEnter.
    ScriptingObjectPtr CreateScriptingCollision(const CollisionRecord&) override { return collision; }
    ScriptingObjectPtr collision = nullptr;
};

// Sends engine messages through the game object and checks three things: the payload arrives as
// the declared parameter, a returned enumerator runs as a coroutine, and an object of the wrong
// class is refused.
TEST_F(MessagesTest, EngineMessagesPassTheirValueAndStartReturnedEnumerators)
{
    ScriptingClassPtr collisionClass = orvex::test::AddTestClass(kScripts, "", "TestCollision");
    ScriptingClassPtr hitClass = orvex::test::AddTestClass(kScripts, "", "TestHit");
    CollisionPhysics physics;
    physics.collision = ScriptingObjectNew(collisionClass);
    // The object is otherwise referenced only from native memory, where the collector may not see
    // it. The handle keeps it alive until it is freed at the end, as it is used for two different
    // messages.
    const ScriptingGCHandle held = ScriptingGCHandleNew(physics.collision);
    SetIPhysics(&physics);

    GameObject& gameObject = orvex::test::MakeGameObject("messages");
    MonoBehaviour& behaviour = AddScript(
        gameObject,
        Script("Messaged", {MethodSpec{"OnCollisionEnter",
                                       [](MonoBehaviour*, const ScriptingArguments& arguments) {
                                           Calls().push_back(
                                               ScriptingClassGetName(ScriptingObjectGetClass(arguments.GetObject(0))));
                                           // A one-step enumerator: "hit.1" is recorded when the
                                           // step runs and "hit.end" when the enumerator finishes.
                                           return Enumerator("hit", {[] { return nullptr; }});
                                       },
                                       {&mrt::kObjectClass},
                                       &mrt::kIEnumeratorClass},
                            Taking("OnApplicationPause", &mrt::kBooleanClass), MethodSpec{"OnWillRenderObject"},
                            Taking("OnControllerColliderHit", hitClass)}));
    int dummy = 0;
    MessageData collision;
    // Only the address is passed on. CollisionPhysics never reads the record, so no real collision
    // data is needed behind it.
    collision.SetData(reinterpret_cast<const CollisionRecord*>(&dummy), MessageIdentifier::kParameterCollision);
    MessageData paused;
    // The payload is stored as a 32-bit integer but tagged as a bool; the script has to see it as
    // true.
    paused.SetData<int32_t>(1, MessageIdentifier::kParameterBool);
    MessageData none;
    MessageData rightHit;
    rightHit.SetScriptObject(ScriptingObjectNew(hitClass));
    MessageData wrongHit;
    // A TestCollision object where the script declares TestHit, to provoke the mismatch. The same
    // object is fine for OnCollisionEnter, whose parameter is plain Object.
    wrongHit.SetScriptObject(physics.collision);

    Calls().clear();
    gameObject.SendMessageToComponents(kMessageOnCollisionEnter, collision);
    // "hit.1" is already there when the send returns: the first step runs within the message
    // itself and does not wait for the next frame.
    EXPECT_EQ((CallList{"Messaged.OnCollisionEnter", "TestCollision", "hit.1"}), Calls());
    EXPECT_FALSE(behaviour.GetCoroutineList().empty());
    // One frame later the enumerator is resumed and runs out, which is the only thing that frame
    // records.
    EXPECT_EQ((CallList{"hit.end"}), Frame());

    orvex::test::LogCapture log;
    Calls().clear();
    gameObject.SendMessageToComponents(kMessageOnControllerColliderHit, rightHit);
    gameObject.SendMessageToComponents(kMessageOnControllerColliderHit, wrongHit);
    // Both objects were sent, but only the matching one reached the method; the other left the
    // single log entry checked next.
    EXPECT_EQ((CallList{"Messaged.OnControllerColliderHit", "TestHit"}), Calls());
    const auto mismatch = log.LogEntries();
    ASSERT_EQ(1u, mismatch.size()) << log.AllText();
    EXPECT_EQ("OnControllerColliderHit couldn't be called because the expected parameter TestHit doesn't match "
              "TestCollision.",
              mismatch[0].message);
    EXPECT_EQ(1234, mismatch[0].line);
    EXPECT_EQ(behaviour.GetInstanceID(), mismatch[0].instanceID);

    // A disabled behaviour gets only the messages that go to disabled ones too.
    behaviour.SetEnabled(false);
    Calls().clear();
    gameObject.SendMessageToComponents(kMessageOnWillRenderObject, none);
    gameObject.SendMessageToComponents(kMessageOnApplicationPause, paused);
    EXPECT_EQ((CallList{"Messaged.OnApplicationPause", "true"}), Calls());

    // The fake is a local variable, so it is unregistered before it goes out of scope.
    SetIPhysics(nullptr);
    ScriptingGCHandleFree(held);
}

// Compares two lookups by name. CallMethodByName runs static and instance methods but refuses one
// that needs a parameter, while FindMethodForSendMessage accepts parameters and passes over static
// methods.
TEST_F(MessagesTest, CallsByNameTakeParameterlessMethodsStaticOnesToo)
{
    MonoBehaviour& behaviour =
        AddScript(orvex::test::MakeGameObject("named"),
                  Script("Named", {MethodSpec{"Reset", nullptr, {}, nullptr, mrt::kMethodAttrStatic},
                                   MethodSpec{"Refresh"}, Taking("Takes", &mrt::kInt32Class)}));
    Calls().clear();
    EXPECT_TRUE(CallMethodByName(behaviour, "Reset"));
    EXPECT_TRUE(CallMethodByName(behaviour, "Refresh"));
    // The name exists, but there is no value to give its parameter, so it is reported like the
    // absent one and nothing runs.
    EXPECT_FALSE(CallMethodByName(behaviour, "Takes"));
    EXPECT_FALSE(CallMethodByName(behaviour, "Absent"));
    EXPECT_EQ((CallList{"Named.Reset", "Named.Refresh"}), Calls());
    // Send-message finds instance methods only.
    EXPECT_EQ(nullptr, FindMethodForSendMessage(behaviour, "Reset"));
    EXPECT_NE(nullptr, FindMethodForSendMessage(behaviour, "Takes"));
}

class HelpersTest : public ScriptComponentTest
{
};

// The scripts called by SendMessageToScripts can change the very component list being walked. The
// test adds a component during the walk, then destroys the whole game object during another.
TEST_F(HelpersTest, SendMessageStopsWhenItsGameObjectGoes)
{
    GameObject& gameObject = orvex::test::MakeGameObject("walked");
    const InstanceID id = gameObject.GetInstanceID();
    AddScript(gameObject, Script("First", {MethodSpec{"Ping", [id](MonoBehaviour*, const ScriptingArguments&) {
                                               // Added during the walk: reached.
                                               AddScript(*static_cast<GameObject*>(FindLoadedObject(id)),
                                                         Script("Added", {MethodSpec{"Ping"}}));
                                               return nullptr;
                                           }}}));
    // Has no Ping, so it is passed over without an entry and without ending the walk before Added.
    AddScript(gameObject, Script("Silent", {}));
    Calls().clear();
    EXPECT_TRUE(SendMessageToScripts(gameObject, "Ping", nullptr));
    EXPECT_EQ((CallList{"First.Ping", "Added.Ping"}), Calls());
    // No script has the method, so the send reports false.
    EXPECT_FALSE(SendMessageToScripts(gameObject, "Pong", nullptr));

    GameObject& doomed = orvex::test::MakeGameObject("doomed");
    AddScript(doomed, Script("Destroyer", {MethodSpec{"Ping", [](MonoBehaviour* self, const ScriptingArguments&) {
                                               // Destroys the game object whose components are
                                               // being walked. The send must stop there and not
                                               // touch the list again: Later, added after this
                                               // script, is never called.
                                               DestroyObjectChecked(self->GetGameObjectPtr());
                                               return nullptr;
                                           }}}));
    AddScript(doomed, Script("Later", {MethodSpec{"Ping"}}));
    Calls().clear();
    // Still true, because one script had received the message before the object went.
    EXPECT_TRUE(SendMessageToScripts(doomed, "Ping", nullptr));
    EXPECT_EQ((CallList{"Destroyer.Ping"}), Calls());

    // An inactive game object's scripts get nothing.
    gameObject.Deactivate();
    Calls().clear();
    EXPECT_FALSE(SendMessageToScripts(gameObject, "Ping", nullptr));
    EXPECT_EQ((CallList{}), Calls());
}

// A destroy with no delay happens in two stages. The object and its direct children are disabled
// inside the call, while the deeper levels are disabled only when the player loop performs the
// destruction.
TEST_F(HelpersTest, DestroyDisablesTheDirectChildrenOnlyAtOnce)
{
    ScriptingClassPtr disabling = Script("Disabling", {MethodSpec{"OnDisable", [](MonoBehaviour* self,
                                                                                 const ScriptingArguments&) {
                                                           Calls().push_back(self->GetGameObject().GetName());
                                                           return nullptr;
                                                       }}});
    GameObject& parent = orvex::test::MakeGameObject("parent");
    GameObject& child = orvex::test::MakeGameObject("child");
    GameObject& grandchild = orvex::test::MakeGameObject("grandchild");
    child.GetTransformComponent()->SetParent(parent.GetTransformComponent());
    grandchild.GetTransformComponent()->SetParent(child.GetTransformComponent());
    for (GameObject* gameObject : {&parent, &child, &grandchild})
        AddScript(*gameObject, disabling);
    // The IDs are taken now because the references dangle once the objects are destroyed; a lookup
    // by ID then simply gives null.
    const InstanceID parentID = parent.GetInstanceID();
    const InstanceID grandchildID = grandchild.GetInstanceID();

    Calls().clear();
    DestroyFromScript(parentID, 0.0f);
    EXPECT_EQ((CallList{"Disabling.OnDisable", "parent", "Disabling.OnDisable", "child"}), Calls());
    // Disabled but still loaded: the memory is released later, so scripts running in the same
    // frame can still reach the object.
    EXPECT_NE(nullptr, FindLoadedObject(parentID));
    Calls().clear();
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ(nullptr, FindLoadedObject(parentID));
    EXPECT_EQ(nullptr, FindLoadedObject(grandchildID));
    // Only the grandchild is left to disable. Parent and child are missing here, which shows that
    // OnDisable is not sent to them a second time.
    EXPECT_EQ((CallList{"Disabling.OnDisable", "grandchild"}), Calls());
    // Nothing to destroy: nothing happens.
    DestroyFromScript(parentID, 0.0f);
}

// Sets up one active object with two matching scripts and one object for each reason to be
// skipped, then checks the result array, the empty case and the rejected types.
TEST_F(HelpersTest, FindAllObjectsOfTypeSkipsAssetsHiddenAndInactiveObjects)
{
    ScriptingClassPtr found = Script("Found", {});
    // Derives from found, so a search for the base class has to return it as well.
    ScriptingClassPtr derived = Script("DerivedFound", {}, found);
    GameObject& active = orvex::test::MakeGameObject("active");
    MonoBehaviour& first = AddScript(active, found);
    MonoBehaviour& second = AddScript(active, derived);
    GameObject& inactive = orvex::test::MakeGameObject("inactive");
    AddScript(inactive, found);
    inactive.Deactivate();
    GameObject& hidden = orvex::test::MakeGameObject("hidden");
    AddScript(hidden, found).SetHideFlags(4);
    GameObject& asset = orvex::test::MakeGameObject("asset");
    AddScript(asset, found).SetIsPersistent(true);

    ScriptingArrayPtr all = FindAllObjectsOfType(ScriptingClassGetTypeObject(found), 1);
    ASSERT_NE(nullptr, all);
    ASSERT_EQ(2u, ScriptingArrayLength(all));
    // In ascending instance ID order.
    const bool firstIsLower = first.GetInstanceID() < second.GetInstanceID();
    EXPECT_EQ((firstIsLower ? first : second).GetInstance(), ScriptingArrayGetRef(all, 0));
    EXPECT_EQ((firstIsLower ? second : first).GetInstance(), ScriptingArrayGetRef(all, 1));
    // The array is typed by the class asked for, although one of its elements is a DerivedFound.
    EXPECT_EQ(found, ScriptingArrayGetElementClass(all));
    // A valid type without instances gives an empty array; null is kept for the invalid types
    // below.
    ScriptingArrayPtr none = FindAllObjectsOfType(ScriptingClassGetTypeObject(Script("Unused", {})), 1);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0u, ScriptingArrayLength(none));

    orvex::test::LogCapture log;
    EXPECT_EQ(nullptr, FindAllObjectsOfType(nullptr, 1));
    EXPECT_EQ(nullptr, FindAllObjectsOfType(ScriptingClassGetTypeObject(&mrt::kStringClass), 1));
    const auto entries = log.LogEntries();
    ASSERT_EQ(2u, entries.size()) << log.AllText();
    EXPECT_EQ("FindAllObjectsOfType: Invalid Type", entries[0].message);
    EXPECT_EQ("FindAllObjectsOfType: The type has to be derived from OrvexEngine.Object. Type is String.",
              entries[1].message);
    for (const auto& entry : entries)
        EXPECT_EQ(kLogModeError, entry.mode);
}

// Covers the ways to get a scriptable object (by name, by type, and by adopting one made with new)
// and the refusals by name, which differ in the logged message.
TEST_F(HelpersTest, CreateInstanceRefusesWhatIsNoScriptableObject)
{
    const StandIns& standIns = GetStandIns();
    ScriptingClassPtr settings =
        Script("GameSettings", {MethodSpec{"OnEnable"}}, standIns.scriptableObject, "Game");
    // Creation by name goes through script assets, so the class needs one. The name used later is
    // the bare "GameSettings", without its namespace.
    CreateMonoScriptForClass(settings);
    CreateMonoScriptForClass(Script("NotScriptable", {}));
    MonoScript& uncompiled = *static_cast<MonoScript*>(
        Object::Produce(MonoScript::kClassID, 0, kMemBaseObject, kCreateDefault));
    // A script asset whose named class was never added to the assembly. The name is found but has
    // no class behind it, which leads to the compile message and not to "no script with that
    // name".
    uncompiled.Init("", "Uncompiled", "", kScripts, false);

    Calls().clear();
    ScriptingObjectPtr byName = NewScriptableInstanceByName("GameSettings");
    ASSERT_NE(nullptr, byName);
    ScriptingObjectPtr byType = NewScriptableInstanceFromType(ScriptingClassGetTypeObject(settings));
    ASSERT_NE(nullptr, byType);
    for (ScriptingObjectPtr made : {byName, byType})
    {
        MonoBehaviour* native = BehaviourOf(made);
        ASSERT_NE(nullptr, native);
        // A scriptable object has a native MonoBehaviour behind it but belongs to no game object.
        EXPECT_EQ(nullptr, native->GetGameObjectPtr());
        EXPECT_EQ(kScriptKindScriptableObject, native->GetScriptKind());
    }
    EXPECT_EQ((CallList{"GameSettings.OnEnable", "GameSettings.OnEnable"}), Calls());

    // Starts after the successful creations, so the entries below match the three refusals and the
    // adoption, in call order.
    orvex::test::LogCapture log;
    EXPECT_EQ(nullptr, NewScriptableInstanceByName("Absent"));
    EXPECT_EQ(nullptr, NewScriptableInstanceByName("NotScriptable"));
    EXPECT_EQ(nullptr, NewScriptableInstanceByName("Uncompiled"));
    // Made with new: adopted, with a warning naming the namespace.
    ScriptingObjectPtr made = ScriptingObjectNew(settings);
    AdoptScriptableInstance(made);
    ASSERT_NE(nullptr, BehaviourOf(made));
    // Adoption ties a new native object to the existing managed one; the caller's reference stays
    // the valid instance.
    EXPECT_EQ(made, BehaviourOf(made)->GetInstance());

    const auto entries = log.LogEntries();
    ASSERT_EQ(4u, entries.size()) << log.AllText();
    EXPECT_EQ("Instance of Absent couldn't be created because there is no script with that name.", entries[0].message);
    EXPECT_EQ("Instance of NotScriptable couldn't be created. The the script class needs to derive from "
              "ScriptableObject.",
              entries[1].message);
    EXPECT_EQ("Instance of Uncompiled couldn't be created. All script needs to successfully compile first!",
              entries[2].message);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kLogModeError, entries[i].mode);
    EXPECT_EQ("Game.GameSettings must be instantiated using the ScriptableObject.CreateInstance method instead of new "
              "GameSettings.",
              entries[3].message);
    EXPECT_EQ(kLogModeWarning, entries[3].mode);
}
}
}
