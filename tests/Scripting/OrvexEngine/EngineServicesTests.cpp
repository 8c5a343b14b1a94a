// Logging, the log callback, layer masks, preferences, yield instructions and
// the calls by name of the managed engine API, over the engine's internal calls.
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Preload/AsyncOperation.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/SmallTypes.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/TerrainDataWriter.h"
#include "tests/support/TestImage.h"

namespace
{
namespace oe = OrvexEngine;
using binding_tests::Raised;
using script_tests::EngineClass;

// Hands a managed string over as a plain object, the type the log calls take for a message. The
// cast changes only the static type. A null message is tested by passing nullptr to the call
// itself, not through this helper.
mrt::Object* Text(const char* text)
{
    return reinterpret_cast<mrt::Object*>(mrt::StringNew(text));
}

// Builds a managed string array exactly as long as the list. An empty list gives an array of
// length zero, which is a different input from a null array: GetMask returns 0 for the first and
// raises for the second.
mrt::Array* Names(std::initializer_list<const char*> names)
{
    mrt::Array* array = mrt::ArrayNew(&mrt::kStringClass, static_cast<int64_t>(names.size()));
    size_t i = 0;
    // The slots are written through the array's raw data in list order, so the length given to
    // ArrayNew has to cover the whole list.
    for (const char* name : names)
        reinterpret_cast<mrt::String**>(mrt::ArrayData(array))[i++] = mrt::StringNew(name);
    return array;
}

// The record that the listeners below append to. It is one static vector shared by the tests in
// this file, so a test clears it before each group of calls it wants to compare; otherwise entries
// of an earlier call would still be in front.
std::vector<std::string>& Heard()
{
    static std::vector<std::string> heard;
    return heard;
}

// A null string becomes "<null>", so that it differs from an empty one in the record and no
// std::string is built from a null pointer.
std::string Utf8(mrt::String* text)
{
    return text != nullptr ? mrt::StringToUtf8(text) : "<null>";
}

// Log listeners and methods called by name, as compiled script code.
struct Listener : mrt::Object
{
    // Defined further down, outside this namespace, since it needs the finished method table and
    // the image.
    static const mrt::ClassDef kClassDef;
};
// Records its own name, the condition and the numeric log type, and ignores the second string.
// With condition "m" and type 2 the entry is "first:m:2", so one comparison checks both the order
// of the listeners and the values they got.
void HearFirst(mrt::String* condition, mrt::String*, int32_t type)
{
    Heard().push_back("first:" + Utf8(condition) + ":" + std::to_string(type));
}
void HearSecond(mrt::String* condition, mrt::String*, int32_t type)
{
    Heard().push_back("second:" + Utf8(condition) + ":" + std::to_string(type));
}
// Raises without recording anything, so an empty record afterwards proves that no listener behind
// it in the chain ran either.
void FailToHear(mrt::String*, mrt::String*, int32_t)
{
    mrt::RaiseByName("System", "InvalidOperationException", "listener failed");
}
// Shares the managed name "Run" with RunWith. The recorded text, "run" or "run value", tells which
// of the two was chosen.
void Run(Listener*)
{
    Heard().push_back("run");
}
// The argument is cast to a string unchecked, so a caller has to pass a managed string or null.
void RunWith(Listener*, mrt::Object* value)
{
    Heard().push_back("run " + Utf8(static_cast<mrt::String*>(value)));
}
// Static, and registered with an explicit flag value in the table below, unlike the other entries.
// It is the target of the static call by name and, in the failing case, of a call on an instance.
void Hidden()
{
    Heard().push_back("hidden");
}
// The managed names are the ones given here, not the C++ ones. "Run" appears twice, with and
// without a parameter, so a lookup by that name has to look at the arguments as well.
const mrt::MethodDef kListenerMethods[] = {
    mrt::StaticMethod<&HearFirst>("First"), mrt::StaticMethod<&HearSecond>("Second"),
    mrt::StaticMethod<&FailToHear>("Fail"), mrt::InstanceMethod<&Run>("Run"),
    mrt::InstanceMethod<&RunWith>("Run"),   mrt::StaticMethod<&Hidden>("Hidden", 0x1),
};
}

// Declared ahead of its definition because the definitions form a ring: the class points to its
// image, the image to the class list, and the list back to the class. Only addresses are taken, so
// the order of the definitions does no harm.
extern const mrt::ImageDef kListenerImage;
// The method count is taken from the table, so a new listener needs just a table entry. The
// instance size is that of the C++ struct, which adds no fields to the base object.
const mrt::ClassDef Listener::kClassDef = {.nameSpace = "",
                                           .name = "Listener",
                                           .parent = &mrt::kObjectClass,
                                           .flags = mrt::kTypeAttrPublic,
                                           .elementType = mrt::kTypeClass,
                                           .instanceSize = sizeof(Listener),
                                           .methods = kListenerMethods,
                                           .methodCount = MRT_COUNT(kListenerMethods),
                                           .image = &kListenerImage};
// The image below states the length of this list as a literal 1; a second class needs that number
// raised too.
const mrt::ClassDef* const kListenerClasses[] = {&Listener::kClassDef};
const mrt::ImageDef kListenerImage = {"ManagedApiListeners.dll", kListenerClasses, 1};

namespace
{
// Adds the listener image to the bindings fixture and, for the tests that ask for it, a tag
// manager that is taken down again afterwards.
class EngineServicesTest : public binding_tests::BindingsTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first here and goes last in TearDown, so the image and the tag
        // manager are handled while it is set up.
        BindingsTest::SetUp();
        mrt::RegisterImage(&kListenerImage);
    }
    void TearDown() override
    {
        // Null unless the test called MakeTagManager.
        if (tags != nullptr)
        {
            // The context lets go of the manager before it is destroyed, so at no point does it
            // hold a pointer to a dead object.
            SetManagerInContext(kTagManager, nullptr);
            DestroySingleObject(tags);
        }
        BindingsTest::TearDown();
    }
    // A tag manager in the context: layer names.
    void MakeTagManager()
    {
        // The pointer is kept for TearDown, which has room for one manager: call this at most once
        // in a test.
        tags = static_cast<TagManager*>(Object::Produce(TagManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kTagManager, tags);
    }
    TagManager* tags = nullptr;
};

TEST_F(EngineServicesTest, DebugLogsEachLevelAndTheNullTexts)
{
    // Made before the first log call and read once after the last, so that its entries are exactly
    // the five calls in between.
    orvex::test::LogCapture log;
    GameObject& context = orvex::test::MakeGameObject("Context");
    oe::Debug::Log(Text("plain"));
    oe::Debug::Log(nullptr);
    // The one call with a context object. Its instance ID is expected in the third row, and 0 in
    // the rows logged without a context.
    oe::Debug::LogWarning(Text("careful"), static_cast<oe::Object*>(GetScriptingWrapper(&context)));
    oe::Debug::LogError(nullptr);
    int32_t number = 42;
    // A message need not be a string: the boxed integer is turned into its text, "42".
    oe::Debug::Log(mrt::Box(&mrt::kInt32Class, &number));
    const std::vector<orvex::test::LogCapture::LogEntry> entries = log.LogEntries();
    // This has to stop the test on failure, because the loop below uses the index of each entry to
    // read the table of five rows.
    ASSERT_EQ(5u, entries.size());
    struct Expected
    {
        const char* message;
        int mode;
        int instanceID;
    };
    // The rows follow the order of the calls. The level shows in the mode: 0x4400 for Log, 0x4200
    // for a warning, 0x4100 for an error. A null message becomes the text "Null" in both Log and
    // LogError.
    const Expected expected[] = {{"plain", 0x4400, 0},
                                 {"Null", 0x4400, 0},
                                 {"careful", 0x4200, context.GetInstanceID()},
                                 {"Null", 0x4100, 0},
                                 {"42", 0x4400, 0}};
    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ(expected[i].message, entries[i].message) << i;
        // Only the low 16 bits are compared; whatever is set above them is left open by this test.
        EXPECT_EQ(expected[i].mode, entries[i].mode & 0xffff) << i;
        EXPECT_EQ(expected[i].instanceID, entries[i].instanceID) << i;
    }
    // A warning needs a message to take its text from.
    EXPECT_EQ(binding_tests::kNullReference, Raised([] { oe::Debug::LogWarning(nullptr); }));
}

TEST_F(EngineServicesTest, MasksAndPreferencesFollowTheirDefaults)
{
    MakeTagManager();
    // The mask has one bit for each name found. "Default" is layer 0, so its bit is 1 << 0 = 1. A
    // name without a layer adds nothing and does not raise, which makes its mask 0, the same as
    // for an empty array.
    EXPECT_EQ(0, oe::LayerMask::GetMask(Names({})));
    EXPECT_EQ(1, oe::LayerMask::GetMask(Names({"Default"})));
    EXPECT_EQ(0, oe::LayerMask::GetMask(Names({"No such layer"})));
    EXPECT_EQ(binding_tests::kNullReference, Raised([] { oe::LayerMask::GetMask(nullptr); }));
    EXPECT_EQ(0, oe::LayerMask::ToInt(oe::LayerMask{}));
    // A missing key read without a default gives an empty string, not null.
    EXPECT_EQ("", mrt::StringToUtf8(oe::PlayerPrefs::GetString(mrt::StringNew("missing key of the test"))));
}

TEST_F(EngineServicesTest, TheLogCallbackRunsItsChainsInCombineOrder)
{
    const mrt::ClassDef* callback = &oe::Application::LogCallback::kClassDef;
    // Makes a delegate of one static listener, hence the null target. The 3 is the parameter count
    // of the listeners: condition, second string and type.
    auto single = [&](const char* name) {
        return mrt::DelegateNew(callback, mrt::ClassFindMethod(&Listener::kClassDef, name, 3, 2), nullptr);
    };
    // These are the engine's real statics, not a copy. The test sets both handlers back to null
    // before it ends, so that later log calls do not reach its listeners.
    oe::Application::Statics& statics = oe::Application::GetStatics();
    statics.s_LogCallbackHandler = static_cast<oe::Application::LogCallback*>(single("First"));
    // Second is combined ahead of First, the reverse of the method table, so the result can only
    // come from the combine order.
    statics.s_LogCallbackHandlerThreaded =
        static_cast<oe::Application::LogCallback*>(mrt::DelegateCombine(single("Second"), single("First")));

    Heard().clear();
    // With true as the last argument both handlers run, the plain one before the threaded one. The
    // plain handler gives "first:m:2"; the threaded chain then adds "second:m:2" and "first:m:2".
    oe::Application::CallLogCallback(mrt::StringNew("m"), mrt::StringNew(""), oe::LogType::Warning, true);
    EXPECT_EQ((std::vector<std::string>{"first:m:2", "second:m:2", "first:m:2"}), Heard());
    // Off the main thread only the threaded handler runs.
    Heard().clear();
    oe::Application::CallLogCallback(mrt::StringNew("t"), mrt::StringNew(""), oe::LogType::Log, false);
    EXPECT_EQ((std::vector<std::string>{"second:t:3", "first:t:3"}), Heard());
    // An exception stops the rest of the chain and reaches the caller.
    statics.s_LogCallbackHandler = nullptr;
    // Fail stands in front of First. If the chain went on after the exception, First would leave
    // an entry for "x" in the record.
    statics.s_LogCallbackHandlerThreaded =
        static_cast<oe::Application::LogCallback*>(mrt::DelegateCombine(single("Fail"), single("First")));
    Heard().clear();
    EXPECT_EQ("System.InvalidOperationException: listener failed", Raised([] {
                  oe::Application::CallLogCallback(mrt::StringNew("x"), mrt::StringNew(""), oe::LogType::Error, true);
              }));
    EXPECT_TRUE(Heard().empty());
    statics.s_LogCallbackHandlerThreaded = nullptr;
    // Native logging finds it by name.
    EXPECT_NE(nullptr, mrt::ClassFindMethod(&oe::kApplicationClass, "CallLogCallback", 4, 2));
}

TEST_F(EngineServicesTest, SetupCoroutineCallsMethodsByNameWithOrWithoutTheArgument)
{
    const mrt::ClassDef* setup = mrt::ClassFromName(&OrvexEngine::kImage, "OrvexEngine", "SetupCoroutine");
    // Goes through the runtime's invoke instead of a direct C++ call. The target object or type
    // travels as the first argument, so the instance given to Invoke is null. Invoke reports an
    // exception through its last parameter; it is raised again here so that Raised can see it.
    auto call = [&](const char* method, mrt::Object* first, const char* name, mrt::Object* variable) {
        void* arguments[3] = {first, mrt::StringNew(name), variable};
        mrt::Object* exception = nullptr;
        mrt::Invoke(mrt::ClassFindMethod(setup, method, 3, 2), nullptr, arguments, &exception);
        if (exception != nullptr)
            mrt::Raise(exception);
    };
    mrt::Object* instance = mrt::ObjectNew(&Listener::kClassDef);
    Heard().clear();
    // A null variable selects the Run without a parameter, and a non-null one the Run that takes
    // it. The record "run", "run value" shows both choices.
    call("InvokeMember", instance, "Run", nullptr);
    call("InvokeMember", instance, "Run", Text("value"));
    // The static form takes a type object where the member form takes an instance.
    call("InvokeStatic", mrt::TypeObjectOf(&Listener::kClassDef), "Hidden", nullptr);
    EXPECT_EQ((std::vector<std::string>{"run", "run value", "hidden"}), Heard());
    EXPECT_EQ(binding_tests::kNullReference, Raised([&] { call("InvokeStatic", nullptr, "Hidden", nullptr); }));
    EXPECT_EQ(binding_tests::kNullReference, Raised([&] { call("InvokeMember", nullptr, "Run", nullptr); }));
    // Instance members are not found statically, nor static ones on an instance.
    EXPECT_EQ(0u, Raised([&] { call("InvokeStatic", mrt::TypeObjectOf(&Listener::kClassDef), "Run", nullptr); })
                      .find("System.MissingMethodException"));
    // Finding the type name at position 0 means that the text begins with it; the rest of the
    // message is not fixed by the test.
    EXPECT_EQ(0u, Raised([&] { call("InvokeMember", instance, "Hidden", nullptr); }).find("System.MissingMethodException"));
}

TEST_F(EngineServicesTest, YieldInstructionsKeepTheirValuesAndHandlesReleaseOnce)
{
    // Zero and a negative time are kept just as given, neither clamped nor refused.
    for (float seconds : {0.0f, -1.0f, 2.5f})
    {
        mrt::Object* wait = oe::NewWaitForSeconds(seconds);
        ASSERT_TRUE(mrt::ClassIsSubclassOf(wait->klass, EngineClass("YieldInstruction")));
        float kept = 0;
        // Unbox gives the address behind the object header, where the instruction keeps its
        // seconds as the first field. Copying the bytes reads the float without naming the C++
        // type of the object.
        std::memcpy(&kept, mrt::Unbox(wait), sizeof(kept));
        EXPECT_EQ(seconds, kept);
    }
    // An operation that reports its own destruction by raising a counter of the test, which
    // therefore has to outlive it.
    struct Counted : AsyncOperation
    {
        int* destroyed;
        explicit Counted(int* count) : destroyed(count) {}
        ~Counted() override { ++*destroyed; }
        bool IsDone() override { return true; }
        float GetProgress() override { return 1.0f; }
    };
    int destroyed = 0;
    // The loader keeps a reference; the handle takes the one it was made with.
    Counted* operation = new Counted(&destroyed);
    // The count goes from 1 to 2 here. The handle takes over one reference without adding its own,
    // and the Release below drops the loader's, which leaves 1 and the operation alive. The first
    // run of the finaliser then takes it to 0.
    operation->Retain();
    mrt::Object* handle = CreateManagedAsyncOperation(operation);
    operation->Release();
    ASSERT_EQ(0, destroyed);
    // The finaliser gives the handle's reference back once; a second run, or
    // a handle made by the public constructor (no operation), releases nothing.
    handle->klass->finalizer(handle);
    handle->klass->finalizer(handle);
    EXPECT_EQ(1, destroyed);
    mrt::Object* empty = oe::NewYieldInstruction("AsyncOperation");
    // Raised returns an empty text when nothing was raised, so this checks that the finaliser
    // copes with a handle that has no operation.
    EXPECT_EQ("", Raised([&] { empty->klass->finalizer(empty); }));
    mrt::Object* coroutine = oe::NewYieldInstruction("Coroutine");
    EXPECT_EQ("", Raised([&] { coroutine->klass->finalizer(coroutine); }));
}

TEST_F(EngineServicesTest, TheEngineExceptionCarriesItsResultCode)
{
    const mrt::ClassDef* klass = mrt::ClassFromName(&OrvexEngine::kImage, "OrvexEngine", "OrvexException");
    ASSERT_NE(nullptr, klass);
    // Made with a message by the runtime. The result code has to be the same as for the object
    // built through the parameterless constructor further down.
    auto* raised = static_cast<mrt::ExceptionObject*>(mrt::ExceptionNew(klass, "engine state"));
    EXPECT_EQ(-2147467261, raised->hresult);
    EXPECT_EQ("engine state", mrt::ExceptionGetMessage(raised));
    // The parameterless constructor's message.
    auto* plain = static_cast<mrt::ExceptionObject*>(mrt::ObjectNew(klass));
    mrt::Invoke(mrt::ClassFindMethod(klass, ".ctor", 0, 1), plain, nullptr, nullptr);
    EXPECT_EQ("A Orvex Runtime error occurred!", mrt::ExceptionGetMessage(plain));
    EXPECT_EQ(-2147467261, plain->hresult);
}

// A script asset made with new gets its native object once, through the
// engine's constructor; the animator reaches a state script's overrides,
// never the engine's own empty state methods.
TEST_F(EngineServicesTest, ScriptableObjectsBindOnceAndStateScriptsOverrideTheEngineMethods)
{
    // These classes form the signature of the script's OnStateEnter, together with an int: three
    // parameters, the count used in the lookup of the engine's method below.
    ScriptingClassPtr animator = EngineClass("Animator");
    ScriptingClassPtr stateInfo = EngineClass("AnimatorStateInfo");
    ScriptingClassPtr state =
        Script("Chase", {component_tests::MethodSpec{"OnStateEnter", nullptr, {animator, stateInfo, &mrt::kInt32Class}, nullptr,
                                    mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual}},
               EngineClass("StateMachineBehaviour"), "Game");
    ASSERT_TRUE(mrt::ClassIsSubclassOf(state, &oe::ScriptableObject::kClassDef));

    // The capture has to exist before New, because making the object this way logs the message
    // checked below.
    orvex::test::LogCapture log;
    oe::StateMachineBehaviour* made = oe::StateMachineBehaviour::New(state);
    MonoBehaviour* native = component_tests::BehaviourOf(made);
    ASSERT_NE(nullptr, native);
    EXPECT_EQ(kScriptKindScriptableObject, native->GetScriptKind());
    EXPECT_TRUE(native->GetScriptCache()->isStateMachineBehaviour);
    // Remembered before the constructor runs again: a second binding would give the wrapper
    // another native object with another ID.
    const InstanceID id = native->GetInstanceID();
    // The constructor run again on the bound wrapper changes nothing.
    const mrt::MethodDef* constructor = mrt::ClassFindMethod(&oe::StateMachineBehaviour::kClassDef, ".ctor", 0, 1 | 8);
    ASSERT_NE(nullptr, constructor);
    mrt::Invoke(constructor, made, nullptr, nullptr);
    EXPECT_EQ(id, component_tests::BehaviourOf(made)->GetInstanceID());
    // One entry after two constructor runs, so the second run returned without logging.
    ASSERT_EQ(1u, log.LogEntries().size()) << log.AllText();
    EXPECT_EQ("Game.Chase must be instantiated using the ScriptableObject.CreateInstance method instead of new Chase.",
              log.LogEntries()[0].message);

    // The script overrides OnStateEnter and nothing else. The native side therefore finds that
    // method with the script's class as its owner, and null for OnStateExit.
    ScriptingMethodPtr enter = native->GetMethod(kScriptMethodOnStateEnter);
    ASSERT_NE(nullptr, enter);
    EXPECT_EQ(state, mrt::MethodGetClass(enter));
    EXPECT_EQ(nullptr, native->GetMethod(kScriptMethodOnStateExit)) << "the engine's empty method is not taken";
    // A virtual call on the engine's method reaches the override.
    const mrt::MethodDef* engineEnter =
        mrt::ClassFindMethod(&oe::StateMachineBehaviour::kClassDef, "OnStateEnter", 3, 1 | 8);
    ASSERT_NE(nullptr, engineEnter);
    EXPECT_EQ(enter, mrt::ObjectGetVirtualMethod(made, engineEnter));
    const mrt::MethodDef* engineExit =
        mrt::ClassFindMethod(&oe::StateMachineBehaviour::kClassDef, "OnStateMachineExit", 2, 1 | 8);
    ASSERT_NE(nullptr, engineExit);
    // Where the script has no override, the virtual lookup gives back the engine's own method.
    // This differs from GetMethod above, which yields null for a method left to the engine.
    EXPECT_EQ(engineExit, mrt::ObjectGetVirtualMethod(made, engineExit));
}

// The runtime reads a value's fields from its boxed form (header first):
// the walks that find what statics reach, and script serialization, go
// wrong for a value type whose field offsets forgot the header.
TEST_F(EngineServicesTest, EveryValueTypesFieldsLieInsideItsBoxedForm)
{
    // Walks the whole image, so a value type added to the engine is checked without a change here.
    // Enums and reference types are passed over.
    for (size_t c = 0; c < OrvexEngine::kImage.classCount; ++c)
    {
        const mrt::ClassDef* klass = OrvexEngine::kImage.classes[c];
        if (!mrt::ClassIsValueType(klass) || mrt::ClassIsEnum(klass))
            continue;
        for (int32_t i = 0; i < klass->fieldCount; ++i)
        {
            const mrt::FieldDef& field = klass->fields[i];
            // A static field is not stored in the instance, so its offset says nothing about the
            // boxed form.
            if ((field.flags & mrt::kFieldAttrStatic) != 0)
                continue;
            // An array or a class field is stored as a pointer of 8 bytes. The array flag has to
            // be tested as well, because the class of such a field is that of its element: an
            // array of int would otherwise be measured as an int.
            const bool reference = (field.type.mods & mrt::kTypeModSzArray) != 0 || !mrt::ClassIsValueType(field.type.klass);
            const int64_t size = reference ? 8 : mrt::ClassGetStorageSize(field.type.klass);
            // The header takes the first 16 bytes. A single int field must start at 16 or later
            // and needs an instance size of at least 20; an offset counted from the bare value,
            // such as 0, fails here.
            EXPECT_GE(field.offset, 16) << klass->name << "." << field.name;
            EXPECT_LE(field.offset + size, klass->instanceSize) << klass->name << "." << field.name;
        }
    }
}

// The terrain classes replace their placeholders before the registry is made.
const bool g_TerrainClassesRegistered =
    (RegisterTextureClasses(), RegisterMeshClasses(), RegisterPhysicsClasses(), RegisterTerrainClasses(), true);

// A script seams two terrains laid side by side: the next culling links
// their renderers across the seam. Null clears a side, a destroyed terrain
// passed as a neighbour is none, and one called on raises.
TEST_F(EngineServicesTest, AScriptSeamsTerrainsAndTheCameraLinksTheirRenderers)
{
    // The initialiser of this flag runs the four registrations in order when the program loads,
    // and then yields true.
    ASSERT_TRUE(g_TerrainClassesRegistered);
    // The manager is fetched after this call, and the matching cleanup is the last step of the
    // test.
    InitializeTerrainModule();
    auto* manager = static_cast<TerrainManager*>(GetITerrainManager());
    ASSERT_NE(nullptr, manager);
    // One data object serves all three terrains, so it is destroyed once, after the last culling.
    TerrainData& data = orvex::test::MakeTerrainData("flat", {1, Vector3f(1, 10, 1), [](int, int) { return 0.5f; }});
    const auto terrainAt = [&](const char* name, float x) {
        GameObject& go = orvex::test::MakeGameObject(name);
        go.GetComponentTransform().SetPosition(Vector3f(x, 0, 0));
        auto& terrain = *static_cast<Terrain*>(AddComponent(go, Terrain::kClassID));
        terrain.SetTerrainData(PPtr<TerrainData>(&data));
        return &terrain;
    };
    Terrain* left = terrainAt("left", 0);
    Terrain* right = terrainAt("right", 32);
    Terrain* gone = terrainAt("gone", 64);
    // The managed calls take wrappers, so each native terrain is turned into its wrapper first.
    const auto managed = [](Terrain* terrain) { return reinterpret_cast<oe::Terrain*>(WrapperOf(terrain)); };
    // After the terrain itself come left, top, right and bottom. GetNeighbor counts differently: 0
    // is left and 1 is right. Each call speaks for one terrain only, so a seam takes two calls,
    // one from each side.
    oe::Terrain::SetNeighbors(managed(left), nullptr, nullptr, managed(right), nullptr);
    oe::Terrain::SetNeighbors(managed(right), managed(left), nullptr, nullptr, nullptr);
    EXPECT_EQ(right, left->GetNeighbor(1));
    EXPECT_EQ(left, right->GetNeighbor(0));

    // Placed at x = 32, where the right terrain starts, so that both sides of the seam get a
    // renderer for this camera.
    Camera& eye = orvex::test::MakeCamera("eye", Vector3f(32, 20, -20));
    // The renderers are looked up per camera after the culling, which also carries the terrains'
    // neighbours over to them.
    manager->CullAllTerrains(eye, eye.GetCullingMask());
    TerrainRenderer* l = left->FindPatchRenderer(eye);
    TerrainRenderer* r = right->FindPatchRenderer(eye);
    ASSERT_TRUE(l != nullptr && r != nullptr);
    EXPECT_EQ(r, l->GetNeighbor(TerrainRenderer::kRight));
    EXPECT_EQ(l, r->GetNeighbor(TerrainRenderer::kLeft));
    EXPECT_EQ(nullptr, l->GetNeighbor(TerrainRenderer::kTop));
    // What the culling left on the camera is cleared after each pass, so that the second one
    // starts from an empty list and nothing remains when the terrain data goes.
    eye.GetIntermediateRenderers().ClearFrom(0);

    // The left terrain's right side cleared, its top a destroyed terrain.
    oe::Terrain* destroyed = managed(gone);
    DestroyObjectChecked(gone);
    // A call sets all four sides anew. The null in the right place removes the earlier link, and
    // the destroyed terrain counts as null, so every side reads as empty.
    oe::Terrain::SetNeighbors(managed(left), nullptr, destroyed, nullptr, nullptr);
    for (int side = 0; side < 4; ++side)
        EXPECT_EQ(nullptr, left->GetNeighbor(side)) << side;
    manager->CullAllTerrains(eye, eye.GetCullingMask());
    // The renderers found after the first culling are checked again: the second pass updates their
    // links and does not need a new lookup.
    EXPECT_EQ(nullptr, l->GetNeighbor(TerrainRenderer::kRight));
    EXPECT_EQ(l, r->GetNeighbor(TerrainRenderer::kLeft)) << "the other side keeps its own link";
    eye.GetIntermediateRenderers().ClearFrom(0);
    // The same destroyed wrapper that was ignored as a neighbour raises when it is the terrain the
    // call is made on.
    EXPECT_EQ(binding_tests::kNullReference,
              binding_tests::Raised([&] { oe::Terrain::SetNeighbors(destroyed, managed(left), nullptr, nullptr, nullptr); }));

    DestroySingleObject(&data);
    CleanupTerrainModule();
}
}
