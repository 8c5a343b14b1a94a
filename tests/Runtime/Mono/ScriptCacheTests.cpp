/*
 * Builds caches for script classes and checks what they hold: the kind of the class and a table of
 * the methods the engine calls on it. Classes are added with chosen bases and methods, and the
 * filled entries and logged script errors are compared with rows of expected results. The later
 * tests deal with lifetime: users retain and release a cache, the manager finds it by a key made
 * from the class, and it is gone after the last release. The last test maps managed classes to
 * engine class ids.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "tests/Runtime/Mono/ScriptTestFixture.h"
#include "tests/support/LogCapture.h"

namespace script_cache_tests
{
using namespace script_tests;
using namespace orvex::test;

class ScriptCacheTest : public ScriptTest
{
protected:
    // A cache of its own for the class (built, not registered), released at the end.
    MonoScriptCache* Build(ScriptingClassPtr klass, Object* context = nullptr)
    {
        // CreateScriptCache leaves one reference with its caller. Nothing here retains the cache,
        // so the single ReleaseScriptCacheReference in TearDown gives back exactly that one. For a
        // class that already has a registered cache the call would return the shared one, which is
        // why the classes passed in are new.
        MonoScriptCache* cache = CreateScriptCache(klass, context);
        built.push_back(cache);
        return cache;
    }
    void TearDown() override
    {
        // Done before the base fixture's own tear-down, so that no cache built here still points
        // to a class at that time.
        for (MonoScriptCache* cache : built)
            ReleaseScriptCacheReference(cache);
        ScriptTest::TearDown();
    }
    // The counter is static because gtest makes a new fixture object for each test; a plain member
    // would start again and repeat names. A result looks like "Cache.Update7".
    static std::string Unique(const char* name) { return std::string("Cache.") + name + std::to_string(++s_Count); }
    // The table has the fixed entries first and then one entry for each message, so the message
    // with index 0 sits at kScriptMethodFixedCount.
    static int MessageEntry(const MessageIdentifier& message) { return kScriptMethodFixedCount + message.m_Index; }

    static int s_Count;
    // The caches whose one reference the fixture still owes a release.
    std::vector<MonoScriptCache*> built;
};
int ScriptCacheTest::s_Count = 0;

TEST_F(ScriptCacheTest, TheKindDecidesWhetherThereIsATable)
{
    struct Case
    {
        const char* what;
        ScriptingClassPtr klass;
        int kind;
    };
    const Case cases[] = {
        {"behaviour", AddScript(Unique("Behaviour")), kScriptKindBehaviour},
        {"scriptable object", AddScript(Unique("Asset"), GetStandIns().scriptableObject), kScriptKindScriptableObject},
        {"neither", AddScript(Unique("Plain"), EngineClass("Object")), kScriptKindNotDerived},
        {"abstract", AddScript(Unique("Abstract"), nullptr, mrt::kTypeAttrAbstract), kScriptKindAbstract},
        {"generic", AddScript(Unique("Generic") + "`1"), kScriptKindGeneric},
        {"no class", nullptr, kScriptKindMissing},
    };
    // The fixed entries plus one for each message, the same layout that MessageEntry counts on.
    const size_t tableSize = kScriptMethodFixedCount + static_cast<size_t>(GetMessageHandler().GetMessageCount());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MonoScriptCache* cache = Build(c.klass);
        EXPECT_EQ(c.kind, cache->scriptType);
        // The kinds from zero up have a table of full size even though these classes declare no
        // methods; its entries are merely empty. Negative kinds have no table at all.
        EXPECT_EQ(c.kind >= 0 ? tableSize : 0u, cache->methods.size());
        // A count of 1 also shows that the cache is new: one that was already registered would
        // carry the references of the registry and its users.
        EXPECT_EQ(1u, GetScriptCacheRefCount(cache));
        EXPECT_EQ(ScriptCacheKey(c.klass), cache->key);
    }
    // The key text is image, namespace and class name joined by colons. All missing classes share
    // the one text "ClassNotFound".
    EXPECT_EQ("ClassNotFound", ScriptCacheKeyString(nullptr));
    EXPECT_EQ("TestScripts.dll:Game:Runner", ScriptCacheKeyString(AddScript("Runner", nullptr, 0, "Game")));
    // An empty class name is shown as 'Unknown'.
    EXPECT_EQ("The class named 'Unknown' is abstract. The script class can't be abstract!",
              GetScriptKindMessage(kScriptKindAbstract, ""));
    EXPECT_EQ("The class named 'Mover' is not yet initialized!", GetScriptKindMessage(-1, "Mover"));
    EXPECT_EQ("The referenced script on this Behaviour is missing!", GetScriptKindMessage(-7, "Mover"));
    EXPECT_EQ("", GetScriptKindMessage(kScriptKindScriptableObject, "Mover"));
}

// The fixed entries: each row one class with one method, the entry it
// fills (or -1) and the script error it gives (A to D).
TEST_F(ScriptCacheTest, FixedEntriesAreCheckedAgainstTheirSignatures)
{
    ScriptingClassPtr renderTexture = EngineClass("RenderTexture");
    ScriptingClassPtr texture = EngineClass("Texture");
    ScriptingClassPtr enumerator = &mrt::kIEnumeratorClass;
    const StandIns& s = GetStandIns();
    struct Row
    {
        const char* method;
        std::vector<ScriptingClassPtr> parameters;
        ScriptingClassPtr result;
        // A table index, or -1 where the row expects no entry to be filled. The next field works
        // the same way for an entry that has to stay empty.
        int filled;
        int empty;
        std::string error;  // C is the class name
        // The position the log entry reports. It is compared only for rows that expect an error,
        // so the others leave it at 0.
        int line;
        // Null gives the class the default base of AddScript; the state machine rows need a base
        // of their own.
        ScriptingClassPtr base = nullptr;
    };
    // The return type matters as well as the parameters. A Start that returns an enumerator goes
    // to the coroutine entry and leaves the plain one empty, while an Awake that returns one fills
    // nothing and logs an error. OnRenderImage accepts the wider Texture for its parameters, and
    // OnSerializeNetworkView accepts the stream alone. A rejected method leaves its entry null, so
    // the engine has nothing to call.
    const std::vector<Row> rows = {
        {"Update", {}, nullptr, kScriptMethodUpdate, -1, "", 0},
        {"Update", {&mrt::kInt32Class}, nullptr, -1, kScriptMethodUpdate,
         "Script error (C): Update() can not take parameters.", 391},
        {"Start", {}, enumerator, kScriptMethodCoroutineStart, kScriptMethodStart, "", 0},
        {"Start", {}, nullptr, kScriptMethodStart, -1, "", 0},
        {"Awake", {}, enumerator, -1, kScriptMethodAwake, "Script error (C): Awake() can not be a coroutine.", 401},
        {"OnRenderImage", {renderTexture}, nullptr, -1, kScriptMethodRenderImageFilter,
         "Script error (C): OnRenderImage.\nThe function must have exactly 2 parameters.\nThe function will be ignored.",
         85},
        {"OnRenderImage", {texture, texture}, nullptr, kScriptMethodRenderImageFilter, -1, "", 0},
        {"OnRenderImage", {&mrt::kInt32Class, &mrt::kInt32Class}, nullptr, -1, kScriptMethodRenderImageFilter,
         "Script error(C): OnRenderImage.\nThe function parameters have to be of type: RenderTexture and "
         "RenderTexture.\nThe function will be ignored.",
         114},
        {"OnSerializeNetworkView", {s.bitStream}, nullptr, kScriptMethodSerializeNetView, -1, "", 0},
        {"OnSerializeNetworkView", {s.bitStream, s.networkMessageInfo, &mrt::kInt32Class}, nullptr, -1,
         kScriptMethodSerializeNetView,
         "Script error (C): OnSerializeNetworkView.\nThe function must have exactly 2 parameters.\nThe function will "
         "be ignored.",
         85},
        {"OnAudioFilterRead", {ScriptingArrayClassOf(&mrt::kSingleClass, 1), &mrt::kInt32Class}, nullptr,
         kScriptMethodAudioFilterRead, -1, "", 0},
        {"OnNetworkInstantiate", {&mrt::kObjectClass}, nullptr, kScriptMethodNetworkInstantiate, -1, "", 0},
        {"OnStateEnter", {EngineClass("Animator"), s.animatorStateInfo, &mrt::kInt32Class}, nullptr,
         kScriptMethodOnStateEnter, -1, "", 0, s.stateMachineBehaviour},
        {"OnStateMachineExit", {EngineClass("Animator")}, nullptr, -1, kScriptMethodOnStateMachineExit,
         "Script error (C): OnStateMachineExit.\nThe function must have exactly 2 parameters.\nThe function will be "
         "ignored.",
         85, s.stateMachineBehaviour},
    };
    // Passed to each Build so that the errors can name an object; its instance id is checked in
    // the log entry below.
    Object* context = Object::Produce(ClassNameToID("GameObject"), 0, kMemBaseObject, kCreateDefault);
    for (const Row& row : rows)
    {
        const std::string name = Unique(row.method);
        SCOPED_TRACE(name);
        ScriptingClassPtr klass = AddScript(name, row.base);
        // The method has to be there before Build, because the table is filled while the cache is
        // being created.
        AddMethod(klass, row.method, row.parameters, row.result);
        // Opened after the class is set up, so it holds only what building the cache logs.
        LogCapture log;
        MonoScriptCache* cache = Build(klass, context);
        if (row.filled >= 0)
        {
            EXPECT_NE(nullptr, cache->GetMethod(row.filled));
        }
        if (row.empty >= 0)
        {
            EXPECT_EQ(nullptr, cache->GetMethod(row.empty));
        }
        const std::vector<LogCapture::LogEntry> entries = log.LogEntries();
        // An ASSERT and not an EXPECT, because entries[0] is read below and must exist.
        ASSERT_EQ(row.error.empty() ? 0u : 1u, entries.size());
        if (row.error.empty())
            continue;
        std::string expected = row.error;
        // Only the first capital C is replaced, and in each of these texts that is the
        // placeholder: "Script error (C): Update()" becomes "Script error (Cache.Update7):
        // Update()".
        expected.replace(expected.find('C'), 1, name);
        EXPECT_EQ(expected, entries[0].message);
        EXPECT_EQ(row.line, entries[0].line);
        EXPECT_EQ("Runtime/Mono/MonoScriptCache", entries[0].file);
        EXPECT_EQ(kLogModeScriptingError, entries[0].mode);
        EXPECT_EQ(context->GetInstanceID(), entries[0].instanceID);
        EXPECT_EQ(Manager().GetInstanceID(), entries[0].identifier);
    }
    DestroySingleObject(context);
}

TEST_F(ScriptCacheTest, MessageEntriesAreCheckedAgainstTheMessagesParameter)
{
    struct Row
    {
        // A reference, so the index is read from the message object itself when MessageEntry needs
        // it.
        const MessageIdentifier& message;
        std::vector<ScriptingClassPtr> parameters;
        bool filled;
        std::string error;
        int line;
    };
    // A message method may have no parameter, or one of the message's type or a base of it: object
    // does for Collision and Component for Collider, but Rigidbody does not for Collider. There is
    // no conversion between numbers either, so an int is refused where OnJointBreak passes a
    // float. A message without a parameter refuses any.
    const std::vector<Row> rows = {
        {kMessageOnCollisionEnter, {EngineClass("Collision")}, true, "", 0},
        {kMessageOnCollisionEnter, {&mrt::kObjectClass}, true, "", 0},
        {kMessageOnCollisionEnter, {}, true, "", 0},
        {kMessageOnCollisionEnter, {&mrt::kInt32Class}, false,
         "Script error: OnCollisionEnter\nThis message parameter has to be of type: Collision\nThe message will be "
         "ignored.",
         247},
        {kMessageOnCollisionEnter, {EngineClass("Collision"), &mrt::kInt32Class}, false,
         "Script error: OnCollisionEnter\nThe message must have 0 or 1 parameters.\nThe message will be ignored.", 164},
        {kMessageOnBecameVisible, {&mrt::kInt32Class}, false,
         "Script error: OnBecameVisible\nThe message may not have any parameters.\nThe message will be ignored.", 177},
        {kMessageOnTriggerEnter, {EngineClass("Collider")}, true, "", 0},
        {kMessageOnTriggerEnter, {EngineClass("Component")}, true, "", 0},
        {kMessageOnTriggerEnter, {EngineClass("Rigidbody")}, false,
         "Script error: OnTriggerEnter\nThis message parameter has to be of type: Collider\nThe message will be "
         "ignored.",
         247},
        {kMessageOnApplicationPause, {&mrt::kBooleanClass}, true, "", 0},
        {kMessageOnLevelWasLoaded, {&mrt::kInt32Class}, true, "", 0},
        {kMessageOnJointBreak, {&mrt::kSingleClass}, true, "", 0},
        {kMessageOnJointBreak, {&mrt::kInt32Class}, false,
         "Script error: OnJointBreak\nThis message parameter has to be of type: \nThe message will be ignored.", 247},
    };
    for (const Row& row : rows)
    {
        const std::string name = Unique(row.message.m_Name);
        SCOPED_TRACE(name);
        ScriptingClassPtr klass = AddScript(name);
        AddMethod(klass, row.message.m_Name, row.parameters);
        LogCapture log;
        MonoScriptCache* cache = Build(klass);
        EXPECT_EQ(row.filled, cache->GetMethod(MessageEntry(row.message)) != nullptr);
        const std::vector<LogCapture::LogEntry> entries = log.LogEntries();
        ASSERT_EQ(row.error.empty() ? 0u : 1u, entries.size());
        if (!row.error.empty())
        {
            // Compared as it stands: unlike the errors for fixed entries, these texts do not
            // contain the class name.
            EXPECT_EQ(row.error, entries[0].message);
            EXPECT_EQ(row.line, entries[0].line);
        }
    }
}

// The most derived class's method wins, the first declared of overloads; a
// static method is no candidate; the state lookup never takes the base
// class's own empty method.
TEST_F(ScriptCacheTest, DerivedMethodsWinAndTheFirstOverloadIsTaken)
{
    ScriptingClassPtr base = AddScript(Unique("Base"));
    ScriptingMethodPtr baseUpdate = AddMethod(base, "Update");
    AddMethod(base, "LateUpdate");
    ScriptingClassPtr derived = AddScript(Unique("Derived"), base);
    ScriptingMethodPtr derivedUpdate = AddMethod(derived, "Update");
    ScriptingMethodPtr first = AddMethod(derived, "FixedUpdate");
    // An Update with an int parameter is an error in the test above. Here the log stays empty, so
    // an overload that is not chosen is not reported either.
    AddMethod(derived, "FixedUpdate", {&mrt::kInt32Class});
    AddMethod(derived, "OnGUI", {}, nullptr, nullptr, nullptr, mrt::kMethodAttrStatic);
    LogCapture log;
    MonoScriptCache* cache = Build(derived);
    EXPECT_EQ(derivedUpdate, cache->GetMethod(kScriptMethodUpdate));
    EXPECT_NE(baseUpdate, cache->GetMethod(kScriptMethodUpdate));
    // The derived class has no LateUpdate, so the search must have gone on to the base class.
    EXPECT_NE(nullptr, cache->GetMethod(kScriptMethodLateUpdate)) << "inherited";
    EXPECT_EQ(first, cache->GetMethod(kScriptMethodFixedUpdate));
    EXPECT_EQ(nullptr, cache->GetMethod(kScriptMethodGUI));
    EXPECT_TRUE(log.LogEntries().empty());

    // This class declares no methods at all, so anything found in its table could only come from
    // the base class.
    ScriptingClassPtr state = AddScript(Unique("State"), GetStandIns().stateMachineBehaviour);
    MonoScriptCache* stateCache = Build(state);
    EXPECT_EQ(nullptr, stateCache->GetMethod(kScriptMethodOnStateEnter));
    EXPECT_TRUE(stateCache->isStateMachineBehaviour);
    EXPECT_FALSE(cache->isStateMachineBehaviour);
}

// Caches are shared by key and counted: the registry holds one reference
// while anybody uses the cache, and lets go with the last user.
TEST_F(ScriptCacheTest, ScriptsOfOneClassShareOneCacheUntilTheLastLetsGo)
{
    ScriptingClassPtr klass = AddScript("Cache.Shared");
    MonoScript* scripts[2];
    // A reference to the array element, so that the loop fills the array and not a copy of the
    // pointer.
    for (MonoScript*& script : scripts)
    {
        script = static_cast<MonoScript*>(Object::Produce(MonoScript::kClassID, 0, kMemBaseObject, kCreateDefault));
        script->Init("", "Cache.Shared", "", kScripts, false);
        script->ResolveClass();
    }
    MonoScriptCache* cache = scripts[0]->GetScriptCache();
    ASSERT_NE(nullptr, cache);
    EXPECT_EQ(cache, scripts[1]->GetScriptCache());
    EXPECT_EQ(klass, scripts[1]->GetClass());
    EXPECT_EQ(3u, GetScriptCacheRefCount(cache)) << "two scripts and the registry";
    EXPECT_EQ(cache, Manager().FindScriptCache(cache->key));
    DestroySingleObject(scripts[0]);
    EXPECT_EQ(2u, GetScriptCacheRefCount(cache));
    // From here on the key is worked out from the class. The cache itself may be gone after the
    // next release, and reading cache->key would then touch freed memory.
    EXPECT_EQ(cache, Manager().FindScriptCache(ScriptCacheKey(klass)));
    DestroySingleObject(scripts[1]);
    EXPECT_EQ(nullptr, Manager().FindScriptCache(ScriptCacheKey(klass))) << "gone with the last user";

    // A new user builds afresh; the field serializer's data goes through its hook.
    static std::vector<void*> released;
    // The hook below is a lambda without captures, which it can only be because this vector is
    // static. Being static it also outlives the test, hence the clear in case the test is
    // repeated.
    released.clear();
    SetScriptSerializationDataRelease([](void* data) { released.push_back(data); });
    MonoScriptCache* fresh = CreateScriptCache(klass, nullptr);
    // Makes this test the only user, so the one release further down is the last and destroys the
    // cache.
    RetainScriptCache(fresh);
    int data = 0;
    fresh->serializationData = &data;
    ReleaseScriptCache(fresh);
    // Taken out again so that caches released by later tests do not report to this vector.
    SetScriptSerializationDataRelease(nullptr);
    EXPECT_EQ(std::vector<void*>{&data}, released);
    EXPECT_EQ(nullptr, Manager().FindScriptCache(ScriptCacheKey(klass)));
}

// Keys are 32-bit hashes: two classes whose keys collide get caches of their
// own, the second unregistered, and releasing one never drops the other.
TEST_F(ScriptCacheTest, ClassesWhoseKeysCollideKeepCachesOfTheirOwn)
{
    ScriptingClassPtr first = AddScript("Twin5734");
    ScriptingClassPtr second = AddScript("Twin73244");
    // The names were picked for their equal keys. If the key function changes, the test stops here
    // and does not go on to pass without any collision.
    ASSERT_EQ(ScriptCacheKey(first), ScriptCacheKey(second));
    MonoScriptCache* a = CreateScriptCache(first, nullptr);
    RetainScriptCache(a);
    // The key is already taken by the first class, so the look-up has to compare the class as
    // well; going by the key alone would hand back the first class's cache.
    MonoScriptCache* b = CreateScriptCache(second, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(second, b->klass);
    RetainScriptCache(b);
    EXPECT_EQ(a, Manager().FindScriptCache(a->key)) << "the key stays with the first";
    EXPECT_EQ(a, CreateScriptCache(first, nullptr));
    // The second cache has the same key but is not the one registered, so its release must not
    // remove the entry found under that key.
    ReleaseScriptCache(b);
    EXPECT_EQ(a, Manager().FindScriptCache(a->key));
    // One user and the registry. The CreateScriptCache call above found this cache without adding
    // a reference, so a single release is enough to end it.
    EXPECT_EQ(2u, GetScriptCacheRefCount(a));
    ReleaseScriptCache(a);
    EXPECT_EQ(nullptr, Manager().FindScriptCache(ScriptCacheKey(first)));
}

// A managed class stands for the engine class of its name or its nearest
// base's of the same kind; script classes named like engine classes resolve
// to MonoBehaviour.
TEST_F(ScriptCacheTest, EngineClassesOfManagedClasses)
{
    EXPECT_EQ(ClassNameToID("Camera"), EngineClassIDOfScriptClass(EngineClass("Camera")));
    EXPECT_EQ(kMonoBehaviourClassID, EngineClassIDOfScriptClass(GetStandIns().scriptableObject));
    // The name alone does not decide: this Camera is a script class, so it does not get the id of
    // the engine's Camera.
    EXPECT_EQ(kMonoBehaviourClassID, EngineClassIDOfScriptClass(AddScript("Camera")));
    // No engine class is called Custom, so the search moves up to the base and gives the id of
    // Component.
    EXPECT_EQ(ClassNameToID("Component"),
              EngineClassIDOfScriptClass(AddTestClass(kScripts, "", "Custom", EngineClass("Component"))));
    // Neither a string nor a null class leads to an engine class, and both give -1.
    EXPECT_EQ(-1, EngineClassIDOfScriptClass(&mrt::kStringClass));
    EXPECT_EQ(-1, EngineClassIDOfScriptClass(nullptr));
}
}
