/*
 * Checks delivery of queued script messages, from a native argument to the managed method that
 * receives it. The fixture registers a script class whose methods are backed by one native
 * function; each call adds a line to g_Received, and the tests compare those lines and the
 * captured log with what they queued. Messages wait in the queue that ScriptMessageQueue::Get
 * returns until DeliverAll runs, so a test sets up its objects and hook first. Two tests also call
 * SendMessageToScripts directly, without the queue.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestImage.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjectHelpers.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Player/ScriptMessageQueue.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

namespace script_message_queue_tests
{
using namespace orvex::test;

// One entry per call: instance ID, method name and, if there is one, the argument, as in "12
// OnMessage 2.5". It outlives a single test, so SetUp clears it.
std::vector<std::string> g_Received;

// A text of a managed value: 7, 2.5, "text", [a, b], null.
std::string Describe(ScriptingObjectPtr value)
{
    if (value == nullptr)
        return "null";
    const CommonScriptingClasses& classes = GetCommonScriptingClasses();
    ScriptingClassPtr klass = ScriptingObjectGetClass(value);
    if (klass == classes.int32)
        return std::to_string(*ScriptingObjectGetDataAs<int32_t>(value));
    // std::to_string writes six decimals, so 2.5 gives "2.500000" and is cut to "2.5". The cut
    // suits one digit before and after the point; 12.5 would become "12.".
    if (klass == classes.single)
        return std::to_string(*ScriptingObjectGetDataAs<float>(value)).substr(0, 3);
    if (klass == classes.string)
        return "\"" + ScriptingStringToUTF8(value) + "\"";
    if (ScriptingClassIsSubclassOf(klass, classes.array) && ScriptingArrayGetElementClass(value) == classes.object)
    {
        std::string text = "[";
        for (size_t i = 0; i < ScriptingArrayLength(value); ++i)
            text += (i != 0 ? ", " : "") + Describe(ScriptingArrayGetRef(value, i));
        return text + "]";
    }
    // Other classes, including arrays whose element class is not exactly object, end here and show
    // up as a mismatch in the compared text.
    return "?";
}

class ScriptMessageQueueTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        g_Received.clear();
        receiver = orvex::test::AddTestClass("Assembly-CSharp", "", "Receiver",
                                             ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "MonoBehaviour"));
        // The last argument comes back as OnMessage's name parameter, so one function serves both
        // methods and still records which was called. The cast only satisfies the void pointer;
        // the text is never written to.
        orvex::test::AddTestMethod(receiver, "OnMessage", 1, &OnMessage, const_cast<char*>("OnMessage"));
        orvex::test::AddTestMethod(receiver, "Ping", 0, &OnMessage, const_cast<char*>("Ping"));
    }
    void TearDown() override
    {
        // The scene comes down while the receiver class is still registered; the test images go
        // after it.
        SceneTest::TearDown();
        orvex::test::ClearTestImages();
    }

    // A script behaviour of the receiver class on the game object.
    MonoBehaviour& AddScript(GameObject& gameObject)
    {
        MonoBehaviour& behaviour = *static_cast<MonoBehaviour*>(
            Object::Produce(MonoBehaviour::kClassID, 0, kMemBaseObject, kCreateDefault));
        gameObject.AddComponentInternal(&behaviour);
        behaviour.SetClass(receiver);
        return behaviour;
    }

    static ScriptingObjectPtr OnMessage(const ScriptingArguments& arguments, ScriptingObjectPtr target, void* name)
    {
        Object* behaviour = ScriptingObjectGetCachedPtr(target);
        std::string text = std::to_string(behaviour->GetInstanceID()) + " " + static_cast<const char*>(name);
        if (arguments.GetCount() > 0)
            text += " " + Describe(arguments.GetObject(0));
        g_Received.push_back(text);
        // The hook runs last because it may destroy the behaviour; the entry is already stored and
        // nothing below touches the object.
        if (onReceive)
            onReceive(*behaviour);
        return nullptr;
    }

    ScriptingClassPtr receiver = nullptr;
    // Static because OnMessage is. The fixture does not reset it, so a test that sets it must
    // clear it before any ASSERT that could return early, or a later test would call a stale hook.
    static inline std::function<void(Object&)> onReceive;
};

TEST_F(ScriptMessageQueueTest, NestedArgumentsArriveAsManagedValuesAtEveryReceiver)
{
    GameObject& parent = MakeGameObject("Parent");
    GameObject& target = MakeGameObject("Target", parent.GetTransformComponent());
    const InstanceID first = AddScript(target).GetInstanceID();
    const InstanceID second = AddScript(target).GetInstanceID();
    ScriptMessageQueue& queue = ScriptMessageQueue::Get();
    // The three messages name the same object in different ways: a path from the root, the same
    // path with a leading slash, and the bare name of a child.
    queue.Append("Parent/Target", "OnMessage",
                 ScriptMessageArgument::Array({ScriptMessageArgument::Integer(7), ScriptMessageArgument::String("seven"),
                                               ScriptMessageArgument::Array({})}));
    queue.Append("/Parent/Target", "OnMessage", ScriptMessageArgument::Float(2.5f));
    queue.Append("Target", "Ping", ScriptMessageArgument());
    LogCapture log;
    ScriptMessageQueue::DeliverAll(queue);
    EXPECT_EQ(0u, log.Count());
    const std::string a = std::to_string(first), b = std::to_string(second);
    // Messages arrive in queue order, and within one message the scripts are called in the order
    // they were added.
    EXPECT_EQ((std::vector<std::string>{a + " OnMessage [7, \"seven\", []]", b + " OnMessage [7, \"seven\", []]",
                                        a + " OnMessage 2.5", b + " OnMessage 2.5", a + " Ping", b + " Ping"}),
              g_Received);
    EXPECT_EQ(0u, queue.GetCount());
}

TEST_F(ScriptMessageQueueTest, ValuesNestedTooDeepOrNotUtf8ArriveAsNull)
{
    ScriptMessageArgument argument = ScriptMessageArgument::Integer(1);
    for (int level = 0; level < 10; ++level)
        argument = ScriptMessageArgument::Array({argument});
    // Eleven levels: the integer is the eleventh.
    EXPECT_EQ("[[[[[[[[[[null]]]]]]]]]]", Describe(ScriptMessageArgument::ToManaged(argument)));
    // One array less: nine around the integer, which now sits at level ten, the deepest that is
    // still converted.
    EXPECT_EQ("[[[[[[[[[1]]]]]]]]]", Describe(ScriptMessageArgument::ToManaged(argument.elements[0])));
    EXPECT_EQ(nullptr, ScriptMessageArgument::ToManaged(ScriptMessageArgument()));
    // C3 A9 is a complete two-byte sequence, while C3 must not be followed by "(". Only the bad
    // string turns into null; its array and its neighbour survive.
    EXPECT_EQ("[\"caf\xC3\xA9\", null]",
              Describe(ScriptMessageArgument::ToManaged(ScriptMessageArgument::Array(
                  {ScriptMessageArgument::String("caf\xC3\xA9"), ScriptMessageArgument::String("\xC3(")}))));
}

TEST_F(ScriptMessageQueueTest, MessagesAppendedDuringDeliveryGoInTheSamePass)
{
    GameObject& target = MakeGameObject("Target");
    AddScript(target);
    int appended = 0;
    // The counter lets only the first call append. Without it each Ping would queue another, and
    // since the same pass delivers them, DeliverAll would not end.
    onReceive = [&appended](Object&) {
        if (appended++ == 0)
            ScriptMessageQueue::Get().Append("Target", "Ping", ScriptMessageArgument());
    };
    ScriptMessageQueue::Get().Append("Target", "OnMessage", ScriptMessageArgument::Integer(1));
    ScriptMessageQueue::DeliverAll(ScriptMessageQueue::Get());
    // The hook refers to the local counter, so it must not outlast this test.
    onReceive = nullptr;
    ASSERT_EQ(2u, g_Received.size());
    EXPECT_NE(std::string::npos, g_Received[1].find(" Ping"));
    EXPECT_EQ(0u, ScriptMessageQueue::Get().GetCount());
    // An empty queue delivers nothing.
    ScriptMessageQueue::DeliverAll(ScriptMessageQueue::Get());
    EXPECT_EQ(2u, g_Received.size());
}

TEST_F(ScriptMessageQueueTest, MissingObjectsAndReceiversAreReportedAndDropped)
{
    GameObject& plain = MakeGameObject("Plain");
    GameObject& sleeping = MakeGameObject("Sleeping");
    AddScript(sleeping);
    // The object has a receiver, yet the expected log says "not found": the lookup by name passes
    // over inactive objects.
    sleeping.SetActive(false);
    (void)plain;
    ScriptMessageQueue& queue = ScriptMessageQueue::Get();
    queue.Append("Missing", "OnMessage", ScriptMessageArgument::Integer(1));
    // A null object name is accepted and logged as an empty one, hence the two spaces in the
    // expected second line.
    queue.Append(nullptr, nullptr, ScriptMessageArgument());
    queue.Append("Plain", "OnMessage", ScriptMessageArgument::Integer(1));
    queue.Append("Sleeping", "OnMessage", ScriptMessageArgument::Integer(1));
    LogCapture log;
    ScriptMessageQueue::DeliverAll(queue);
    EXPECT_EQ("SendMessage: object Missing not found!\n"
              "SendMessage: object  not found!\n"
              "SendMessage: object Plain does not have receiver for function OnMessage!\n"
              "SendMessage: object Sleeping not found!\n",
              log.AllText());
    EXPECT_TRUE(g_Received.empty());
    EXPECT_EQ(0u, queue.GetCount());
    // Sent directly, an inactive game object takes nothing.
    EXPECT_FALSE(SendMessageToScripts(sleeping, "OnMessage", nullptr));
}

TEST_F(ScriptMessageQueueTest, AReceiverThatDestroysItsGameObjectEndsTheMessage)
{
    GameObject& target = MakeGameObject("Target");
    AddScript(target);
    AddScript(target);
    // The first script's call destroys the game object that holds both scripts. The message still
    // counts as received, but the second script is not called, which leaves one entry.
    onReceive = [](Object& behaviour) { DestroyObjectChecked(static_cast<Component&>(behaviour).GetGameObjectPtr()); };
    EXPECT_TRUE(SendMessageToScripts(target, "Ping", nullptr));
    onReceive = nullptr;
    EXPECT_EQ(1u, g_Received.size());
}
}
