/*
 * Exercises the bridge between native engine code and the managed runtime: finding internal calls
 * and classes, starting and stopping the runtime, converting values, invoking methods, keeping
 * wrappers alive, walking references and attaching threads. Method bodies are native callbacks
 * that record or throw, so a test can compare what reached them with what it sent. The runtime is
 * one per process and outlives the single test, which is why the test that stops it also starts it
 * again with the original arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Logging/LogHooks.h"
#include "Runtime/Mono/EngineScriptingClasses.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ManagedLiveness.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Mono/ScriptingThreads.h"
#include "Runtime/Utilities/Argv.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestImage.h"
#include "tests/support/TestScriptManager.h"
#include "tests/support/ScrubStack.h"

namespace
{
// Filled by Record in the order of the calls; the fixture empties it before each test.
std::vector<std::string> g_Calls;

// Builds one entry from the label in userData and the arguments read as integers, so the label
// "root" with 3 and true becomes "root 3 1". userData must point to a null-terminated string that
// is still alive when the method is called.
ScriptingObjectPtr Record(const ScriptingArguments& arguments, ScriptingObjectPtr, void* userData)
{
    std::string call = static_cast<const char*>(userData);
    for (int i = 0; i < arguments.GetCount(); ++i)
        call += " " + std::to_string(arguments.GetInt(i));
    g_Calls.push_back(call);
    return nullptr;
}

// ThrowArgumentError does not return, so no return statement follows it. The format yields "bad
// value 7", which the invocation test looks for in both the exception and the log.
ScriptingObjectPtr Throw(const ScriptingArguments&, ScriptingObjectPtr, void*)
{
    ThrowArgumentError("bad value %d", 7);
}

int Twice(int value)
{
    return 2 * value;
}

int Thrice(int value)
{
    return 3 * value;
}

// A module's registration, as the engine's modules add theirs.
void RegisterTestCalls()
{
    // The key has no parameter list, so a query matches it by the part before its parenthesis.
    AddInternalCall("Tests.Module::Thrice", reinterpret_cast<const void*>(&Thrice));
}

// An empty body is enough, because the start-up test only checks that shutdown takes the hook
// pointer away.
void LogHook(const std::string&, std::string&, std::string&, int, std::string&, int&, int, int)
{
}

// A script class whose instances hold an engine wrapper and a list of them,
// with a static holding one: what the reachability walk follows.
struct Holder : ScriptingObjectWithCachedPtr
{
    ScriptingObjectPtr held;
    // An array of plain object references, so it can hold a string beside engine wrappers and put
    // the walk's filter to work.
    mrt::ArrayOf<mrt::Object*>* many;
    // Layout of the class's static storage: staticsSize reserves the room, and the pointer from
    // ClassGetStatics is cast to this type.
    struct Statics
    {
        ScriptingObjectPtr kept;
    };
    static const mrt::ClassDef kClassDef;
};
// Describes the references to the runtime, which cannot see C++ members by itself. The static one
// is declared against Statics, so its place is in the static storage and not in an instance.
const mrt::FieldDef kHolderFields[] = {MRT_FIELD(Holder, held), MRT_FIELD(Holder, many),
                                       MRT_STATIC_FIELD(Holder::Statics, kept)};
}

// The managed parent is the plain object class, so a Holder is not an engine object: the walk
// passes through it without reporting it.
const mrt::ClassDef Holder::kClassDef = {.nameSpace = "Game",
                                         .name = "Holder",
                                         .parent = &mrt::kObjectClass,
                                         .elementType = mrt::kTypeClass,
                                         .instanceSize = sizeof(Holder),
                                         .fields = kHolderFields,
                                         .fieldCount = MRT_COUNT(kHolderFields),
                                         .staticsSize = sizeof(Holder::Statics)};

class ScriptingBridgeTest : public testing::Test
{
protected:
    void SetUp() override { g_Calls.clear(); }
    // Test classes are added to images outside the fixture, so any left behind could answer a
    // later test's lookup.
    void TearDown() override { orvex::test::ClearTestImages(); }
};

namespace
{
// The fixture does not track the object; a test that makes one has to end it with
// DestroySingleObject.
Object* NewGameObject()
{
    return Object::Produce(ClassNameToID("GameObject"), 0, kMemBaseObject, kCreateDefault);
}
}

TEST_F(ScriptingBridgeTest, EngineKeysResolveByTheirHeadAndTheRuntimesByTheirFullSignature)
{
    // The runtime's start-up runs the registrations first (RegisterInternalCalls).
    AddInternalCallRegistration(&RegisterTestCalls);
    RegisterInternalCalls();
    AddInternalCall("Tests.Math::Twice", reinterpret_cast<const void*>(&Twice));
    auto twice = FindInternalCallAs<int (*)(int)>("Tests.Math::Twice(System.Int32)");
    ASSERT_NE(nullptr, twice);
    EXPECT_EQ(14, twice(7));
    // The parameter list is ignored for such a key, so even a signature that Twice does not have
    // finds it. A successful lookup therefore says nothing about whether the signature fits.
    EXPECT_EQ(reinterpret_cast<const void*>(&Twice), FindInternalCall("Tests.Math::Twice(System.Int64,System.Int32)"));
    // Matching is case-sensitive, and the class is part of the head: Thrice is registered under
    // Tests.Module, so asking for it under Tests.Math finds nothing.
    EXPECT_EQ(nullptr, FindInternalCall("Tests.Math::twice(System.Int32)"));
    EXPECT_EQ(nullptr, FindInternalCall("Tests.Math::Thrice(System.Int32)"));
    EXPECT_EQ(nullptr, FindInternalCall(nullptr));
    // Start-up ran the modules' registrations (keys by their heads), and the
    // runtime registered its own under full signatures.
    EXPECT_EQ(reinterpret_cast<const void*>(&Thrice), FindInternalCall("Tests.Module::Thrice(System.Int32)"));
    EXPECT_NE(nullptr, FindInternalCall("System.Object::GetType()"));
    // The runtime's key includes its parentheses, so the head alone is not enough here.
    EXPECT_EQ(nullptr, FindInternalCall("System.Object::GetType"));
}

TEST_F(ScriptingBridgeTest, StartUpHandsOverTheLaunchArgumentsAndShutdownDropsTheLogHook)
{
    // Shaped like the argv of main: two entries and a closing null that the count passed to
    // SetupArgv leaves out.
    static const char* arguments[] = {"player", "-batchmode", nullptr};
    // Saved before SetupArgv replaces them, so that the restart at the end gets the process's real
    // command line.
    const int argc = GetArgc();
    const char* const* argv = GetArgv();
    ShutdownScriptingRuntime();  // the process's runtime, started again below
    // Has to come before the start, because the runtime takes over the command line while it
    // initializes.
    SetupArgv(2, arguments);
    AddInternalCallRegistration(&RegisterTestCalls);
    InitializeScriptingRuntime();
    EXPECT_TRUE(IsScriptingRuntimeRunning());
    ASSERT_NE(nullptr, GetScriptingDomain());
    EXPECT_EQ((std::vector<std::string>{"player", "-batchmode"}), mrt::GetCommandLine());
    EXPECT_TRUE(SetScriptingRuntimeDirectories("/app/Data/Managed", "/app/Data/Managed"));
    EXPECT_STREQ("/app/Data/Managed", GetScriptingRuntimeDataFolder());
    EXPECT_NE(nullptr, ScriptingThreadCurrent()) << "the main thread is attached";
    // Installed while the runtime is up, so a null hook afterwards can only be the work of the
    // shutdown.
    SetLogPreHook(&LogHook);
    ShutdownScriptingRuntime();
    EXPECT_EQ(nullptr, GetLogPreHook());
    EXPECT_FALSE(IsScriptingRuntimeRunning());
    EXPECT_EQ(nullptr, GetScriptingDomain());
    EXPECT_NE(nullptr, FindInternalCall("Tests.Module::Thrice(System.Int32)")) << "registrations stay";
    ShutdownScriptingRuntime();  // a second shutdown does nothing
    SetupArgv(argc, argv);
    InitializeScriptingRuntime();
    EXPECT_TRUE(IsScriptingRuntimeRunning()) << "the runtime starts again";
}

TEST_F(ScriptingBridgeTest, ClassesComeFromTheCoreLibraryThenTheManagersAssembliesInOrder)
{
    // The same full name is put into two assemblies, so the class that a lookup returns reveals
    // the search order.
    ScriptingClassPtr game = orvex::test::AddTestClass("Assembly-CSharp", "Game", "Loader");
    ScriptingClassPtr plugin = orvex::test::AddTestClass("Plugins", "Game", "Loader");
    // A decoy that has to lose against the core library's own String.
    orvex::test::AddTestClass("Plugins", "System", "String");
    // This list sets the order: Plugins stands before Assembly-CSharp, so Game.Loader resolves to
    // the plugin's class although the other was added first.
    orvex::test::ScopedScriptManager manager({"OrvexEngine.dll", "Plugins", "Assembly-CSharp"});
    EXPECT_EQ(plugin, FindScriptingClass("Assembly-CSharp.dll", "Game", "Loader")) << "the assembly named takes no part";
    EXPECT_EQ(&mrt::kStringClass, FindScriptingClass("", "System", "String")) << "the core library comes first";
    EXPECT_EQ(nullptr, FindScriptingClass("", "Game", "loader"));
    EXPECT_STREQ("Plugins", ScriptingClassGetAssemblyName(plugin));
    // Asking one image directly bypasses the manager's order, which is how the class hidden by
    // Plugins can still be reached.
    EXPECT_EQ(game, ScriptingClassFromName(mrt::OpenImage("Assembly-CSharp"), "Game", "Loader"));
    // The engine's assembly has a class per engine class, deriving as they do.
    ScriptingClassPtr transform = GetScriptingClassForClassID(ClassNameToID("Transform"));
    ASSERT_NE(nullptr, transform);
    EXPECT_STREQ("OrvexEngine.dll", ScriptingClassGetAssemblyName(transform));
    EXPECT_TRUE(ScriptingClassIsSubclassOf(transform, GetScriptingClassForClassID(ClassNameToID("Component"))));
    EXPECT_NE(nullptr, FindScriptingClass("", "OrvexEngine", "OrvexException"));
    EXPECT_NE(nullptr, ScriptingClassFindMethod(FindScriptingClass("", "OrvexEngine", "StackTraceUtility"),
                                                "PostprocessStacktrace", 2, 2));
}

TEST_F(ScriptingBridgeTest, WrappersFollowTheirNullRules)
{
    EXPECT_EQ(0u, ScriptingArrayLength(nullptr));
    EXPECT_EQ(0, ScriptingObjectGetInstanceID(nullptr));
    EXPECT_EQ(nullptr, ScriptingObjectGetCachedPtr(nullptr));
    EXPECT_EQ(nullptr, ScriptingClassFromType(nullptr));
    EXPECT_EQ(nullptr, ScriptingObjectNewOrNull(nullptr));
    EXPECT_EQ("", ScriptingStringToUTF8(nullptr));
    EXPECT_EQ("", ScriptingStringToUTF8(ScriptingStringNew("")));
    // The four leading bytes encode one character beyond 16 bits, which a managed string stores as
    // a surrogate pair; converting back has to join the pair into the same four bytes.
    EXPECT_EQ("\xF0\x9F\x8E\xB2 die", ScriptingStringToUTF8(ScriptingStringNew("\xF0\x9F\x8E\xB2 die")));
    // 0xC3 opens a two-byte sequence, but "(" is no continuation byte, so the whole conversion
    // fails with null.
    EXPECT_EQ(nullptr, ScriptingStringNew("a\xC3(b")) << "malformed UTF-8";
    // Here the sequence is cut off by the end of the input instead: the incomplete byte is dropped
    // and the text before it is kept, including the space.
    EXPECT_EQ("cut ", ScriptingStringToUTF8(ScriptingStringNew("cut \xC3")));
    ScriptingArrayPtr array = ScriptingArrayNew(&mrt::kInt32Class, 4, 3);
    // Element 0 lies 32 bytes into the array object, so that is the room its header takes.
    EXPECT_EQ(reinterpret_cast<char*>(array) + 32, ScriptingArrayElementAddress(array, 0, 4));
    // With a length of 3, index 3 is the first one out of range. The next check asks for 8-byte
    // elements in an array of 4-byte ones, and that mismatch gives null as well.
    EXPECT_EQ(nullptr, ScriptingArrayElement<int32_t>(array, 3)) << "the engine's own access is checked";
    EXPECT_EQ(nullptr, ScriptingArrayElement<int64_t>(array, 0));
    EXPECT_EQ(4u, ScriptingClassGetStorageSize(&mrt::kInt32Class));
    EXPECT_TRUE(ScriptingClassIsGenericList(mrt::GenericInstanceOf(&mrt::kListClass, &mrt::kStringClass)));
    EXPECT_STREQ("_items", ScriptingFieldGetName(ScriptingListGetItemsField(&mrt::kListClass)));
    EXPECT_EQ(nullptr, ScriptingListGetItemsField(&mrt::kArrayListClass));
    // The name is allocated for the caller, who has to release it with ScriptingFree.
    char* name = ScriptingTypeGetName(ScriptingClassGetType(&mrt::kInt32Class));
    EXPECT_STREQ("System.Int32", name);
    ScriptingFree(name);
    try
    {
        // A negative length is reported by an exception and not by a null array, so the line after
        // this one runs only if the check is missing.
        ScriptingArrayNew(&mrt::kInt32Class, 4, -1);
        ADD_FAILURE() << "a negative length was accepted";
    }
    catch (const ScriptingException& exception)
    {
        EXPECT_EQ("System.OverflowException", ScriptingExceptionGetClassName(exception.Get()));
        EXPECT_EQ("Arithmetic operation resulted in an overflow.", ScriptingExceptionGetMessage(exception.Get()));
    }
}

TEST_F(ScriptingBridgeTest, InvocationsPassTheirArgumentsAndKeepOrLogExceptions)
{
    ScriptingClassPtr root = orvex::test::AddTestClass("A", "", "Root");
    // Leaf has no Init of its own, so invoking it through leaf shows that the lookup climbs to the
    // parent class.
    ScriptingClassPtr leaf = orvex::test::AddTestClass("A", "", "Leaf", root);
    orvex::test::AddTestMethod(root, "Init", 2, &Record, const_cast<char*>("root"));
    orvex::test::AddTestMethod(leaf, "Go", 0, &Throw);
    ScriptingInvocation invocation(leaf, "Init");
    invocation.AddInt(3);
    invocation.AddBoolean(true);
    EXPECT_EQ(nullptr, invocation.Invoke());
    EXPECT_EQ(std::vector<std::string>{"root 3 1"}, g_Calls);
    // A method that is not found gives null, just as Record does after a successful call, so the
    // result alone cannot tell the two apart.
    EXPECT_EQ(nullptr, ScriptingInvocation(leaf, "Missing").Invoke());

    orvex::test::LogCapture log;
    ScriptingInvocation thrower(leaf, "Go");
    EXPECT_EQ(nullptr, thrower.Invoke());
    // Asserted because the next lines read the exception.
    ASSERT_TRUE(thrower.HasException());
    EXPECT_EQ("System.ArgumentException", ScriptingExceptionGetClassName(thrower.GetException()));
    EXPECT_EQ("bad value 7", ScriptingExceptionGetMessage(thrower.GetException()));
    EXPECT_TRUE(log.Contains("ArgumentException: bad value 7"));
    // Emptied so that the count below covers the quiet invocation alone.
    log.Clear();
    ScriptingInvocation quiet(leaf, "Go");
    // Switches off the logging only; the exception is still kept for the caller.
    quiet.SetLogException(false);
    quiet.Invoke();
    EXPECT_TRUE(quiet.HasException());
    EXPECT_EQ(0u, log.Count());
}

namespace
{
// The steps run in frames of their own, so that no stale copy of the
// wrapper's pointer stays on the test's stack for the conservative scan.
__attribute__((noinline)) ScriptingGCHandle WrapAndWatch(Object* gameObject)
{
    ScriptingObjectPtr wrapper = GetScriptingWrapper(gameObject);
    EXPECT_STREQ("GameObject", ScriptingClassGetName(ScriptingObjectGetClass(wrapper)));
    EXPECT_EQ(gameObject->GetInstanceID(), ScriptingObjectGetInstanceID(wrapper));
    EXPECT_EQ(gameObject, ScriptingObjectGetCachedPtr(wrapper));
    EXPECT_EQ(wrapper, GetScriptingWrapper(gameObject)) << "made once";
    // A weak handle watches the wrapper without keeping it alive; a strong one would make the
    // second collection in the test spare it.
    return ScriptingGCHandleNewWeak(wrapper);
}

// The wrapper can outlive its engine object: destruction clears its cached pointer, while the
// instance ID stays readable.
__attribute__((noinline)) void CheckKeptThenDestroy(ScriptingGCHandle weak, Object* gameObject)
{
    ScriptingObjectPtr wrapper = ScriptingGCHandleGetTarget(weak);
    ASSERT_NE(nullptr, wrapper) << "the engine object's strong handle keeps its wrapper";
    EXPECT_EQ(wrapper, gameObject->GetCachedScriptingObject());
    // Copied first, because gameObject must not be read once it has been destroyed.
    const int32_t id = gameObject->GetInstanceID();
    DestroySingleObject(gameObject);
    EXPECT_EQ(nullptr, ScriptingObjectGetCachedPtr(wrapper));
    EXPECT_EQ(id, ScriptingObjectGetInstanceID(wrapper));
}
}

// Collects once on each side of the destruction: the first collection has to spare the wrapper and
// the second has to free it. The stack is scrubbed before both, since a conservative scan treats a
// leftover pointer as a live reference.
TEST_F(ScriptingBridgeTest, AnEngineObjectKeepsItsWrapperUntilItIsDestroyed)
{
    Object* gameObject = NewGameObject();
    const ScriptingGCHandle weak = WrapAndWatch(gameObject);
    orvex::test::ScrubStack();
    ScriptingGCCollect();
    CheckKeptThenDestroy(weak, gameObject);
    orvex::test::ScrubStack();
    ScriptingGCCollect();
    EXPECT_EQ(nullptr, ScriptingGCHandleGetTarget(weak)) << "the handle went with the engine object";
    // The handle is separate from its target and has to be freed even though the wrapper is gone.
    ScriptingGCHandleFree(weak);
}

TEST_F(ScriptingBridgeTest, TheWalkReportsEngineWrappersFromStaticsAndRoots)
{
    Object* fromStatic = NewGameObject();
    Object* fromField = NewGameObject();
    Object* fromArray = NewGameObject();
    Object* unreached = NewGameObject();
    // It gets a wrapper too, so its absence from the report means that it was not reached, not
    // that there was nothing to report.
    GetScriptingWrapper(unreached);
    static_cast<Holder::Statics*>(mrt::ClassGetStatics(&Holder::kClassDef))->kept = GetScriptingWrapper(fromStatic);
    Holder* root = static_cast<Holder*>(ScriptingObjectNew(&Holder::kClassDef));
    root->held = GetScriptingWrapper(fromField);
    root->many = static_cast<mrt::ArrayOf<mrt::Object*>*>(ScriptingArrayNew(&mrt::kObjectClass, 8, 3));
    ScriptingArraySetRef(root->many, 0, GetScriptingWrapper(fromArray));
    // The same wrapper as in held, which gives the walk two paths to one object.
    ScriptingArraySetRef(root->many, 1, GetScriptingWrapper(fromField));
    ScriptingArraySetRef(root->many, 2, ScriptingStringNew("not an engine object"));

    std::vector<int32_t> reported;
    // The callback may be called several times with a few objects each, so it appends. It captures
    // nothing and gets the vector through data, which lets it pass as a plain function pointer.
    auto collect = [](ScriptingObjectPtr* objects, size_t count, void* data) {
        for (size_t i = 0; i < count; ++i)
            static_cast<std::vector<int32_t>*>(data)->push_back(ScriptingObjectGetInstanceID(objects[i]));
    };
    // The first argument is the filter: the game objects' wrappers derive from that class, while
    // the Holder, its array and the string do not.
    ScriptingReachabilityState* state =
        ScriptingReachabilityBegin(GetScriptingClassForClassID(0), 2, collect, &reported);
    ScriptingReachabilityFromStatics(state);
    ScriptingReachabilityFromRoot(root, state);
    ScriptingReachabilityEnd(state);
    // The order of reporting is not under test, so both lists are sorted; comparing whole lists
    // still catches a duplicate.
    std::sort(reported.begin(), reported.end());
    std::vector<int32_t> expected = {fromStatic->GetInstanceID(), fromField->GetInstanceID(),
                                     fromArray->GetInstanceID()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, reported) << "each once, only engine wrappers, nothing unreached";
    // Static storage outlives the test and would go on holding the wrapper.
    static_cast<Holder::Statics*>(mrt::ClassGetStatics(&Holder::kClassDef))->kept = nullptr;
    for (Object* object : {fromStatic, fromField, fromArray, unreached})
        DestroySingleObject(object);
}

TEST_F(ScriptingBridgeTest, OtherThreadsAttachAroundManagedWork)
{
    InitializeScriptingRuntime();
    // The main thread may already be attached, so the test compares with this count and not with
    // zero.
    const size_t before = GetAttachedScriptingThreadCount();
    // Both flags start at the opposite of the expected value, so a worker that did not set them
    // would fail the test.
    bool attachedInside = false;
    bool attachedAfter = true;
    std::string text;
    // Managed work is done only between attach and detach. The second attach returns the same
    // thread, and a single detach undoes both.
    std::thread worker([&] {
        ScriptingThreadPtr thread = ScriptingThreadAttach();
        EXPECT_EQ(thread, ScriptingThreadAttach()) << "once";
        attachedInside = ScriptingThreadCurrent() != nullptr;
        text = ScriptingStringToUTF8(ScriptingStringNew("made on a worker"));
        ScriptingGCCollect();
        ScriptingThreadDetach(thread);
        attachedAfter = ScriptingThreadCurrent() != nullptr;
    });
    // Joining also makes the worker's writes to the captured locals visible here, so they need no
    // lock.
    worker.join();
    EXPECT_TRUE(attachedInside);
    EXPECT_FALSE(attachedAfter);
    EXPECT_EQ("made on a worker", text);
    EXPECT_EQ(before, GetAttachedScriptingThreadCount());
}
