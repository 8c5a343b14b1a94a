/*
 * Checks MonoManager from four sides: the record of well-known classes it fills, the look-ups by
 * assembly, namespace and name, the registry of scripts by instance ID, and its serialized form.
 * The fixture puts a manager over the engine image and TestScripts.dll in the context before each
 * test, and the free look-up functions answer through that manager. Tests that need other
 * assemblies put a scoped manager of their own over it. Classes are compared by pointer, so a
 * look-up passes only if it yields the very class object that the image holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "tests/Runtime/Mono/ScriptTestFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

namespace script_manager_tests
{
using namespace script_tests;
using namespace orvex::test;

// Adds nothing to ScriptTest; TEST_F takes the suite's name from its fixture class, so this gives
// these tests a suite of their own.
class ScriptManagerTest : public ScriptTest
{
};

// The load resolves the record in its order: the engine image answers every
// class it logs (none is reported missing), silent misses stay silent, the
// engine-class look-ups of image 0, the derived entries.
TEST_F(ScriptManagerTest, TheWellKnownRecordReportsLoggedMissesOnceAndSilentOnesNever)
{
    // Opened before the manager is built, so that messages logged during construction are counted
    // as well as those from the look-ups below.
    LogCapture log;
    ScopedScriptManager reported({"OrvexEngine.dll", kScripts}, true);
    const WellKnownScriptingClasses& known = reported.Get().GetCommonClasses();
    struct Miss
    {
        const char* text;
        size_t count;
    };
    // The first text is a prefix of the longer "Unable to find type" rows, so its zero already
    // covers them; the longer rows name the exact entry when one fails.
    const Miss misses[] = {
        {"Unable to find type", 0},
        {"Unable to find type [OrvexEngine.dll]OrvexEngine.GUIStyle", 0},
        {"Unable to find method CallWindowDelegate in [OrvexEngine.dll]OrvexEngine.GUI", 0},
        {"SerializePrivateVariables couldn't be found", 0},
        {"Unable to find type [mscorlib.dll]System.Collections.Hashtable", 0},
        {"OrvexEngine.RaycastHit", 0},
        {"FormerlySerializedAsAttribute", 0},
        {"NetworkIdentity", 0},
        {"ScriptableObject", 0},
    };
    for (const Miss& miss : misses)
        EXPECT_EQ(miss.count, log.CountContaining(miss.text)) << miss.text;
    // Equality alone would also hold if both sides were null, hence the separate null check that
    // follows.
    EXPECT_EQ(ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "CacheIndex"), known.cacheIndex);
    EXPECT_NE(nullptr, known.cacheIndex);
    EXPECT_EQ(ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine.Rendering", "ReflectionProbeBlendInfo"),
              known.reflectionProbeBlendInfo);
    EXPECT_NE(nullptr, known.reflectionProbeBlendInfo);
    // An engine class the image lacks, asked for as the logged entries are.
    EXPECT_EQ(nullptr, reported.Get().GetEngineClass("AbsentEngineClass", 0));
    EXPECT_EQ(1u, log.CountContaining(
                      "Mono Class AbsentEngineClass couldn't be found! This might lead to random crashes later on!"));

    EXPECT_EQ(ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "GUIStyle"), known.guiStyle);
    EXPECT_EQ(ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "Bounds"), known.bounds);
    EXPECT_EQ(ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "Vector2"), known.vector2);
    EXPECT_EQ(EngineClass("MonoBehaviour"), known.monoBehaviour);
    EXPECT_EQ(EngineClass("ScriptableObject"), known.scriptableObject);
    EXPECT_EQ(EngineClass("StateMachineBehaviour"), known.stateMachineBehaviour);
    EXPECT_EQ(GetStandIns().bitStream, known.bitStream) << "found in the second assembly";
    EXPECT_EQ(&mrt::kIntPtrClass, known.intPtr);
    EXPECT_EQ(&OrvexEngine::kImage, known.engineImage);
    EXPECT_EQ(ScriptingArrayClassOf(&mrt::kSingleClass, 1), known.floatSingleArray);
    EXPECT_EQ(known.event, known.eventAgain);
    EXPECT_NE(nullptr, known.stackTraceUtility_ExtractStringFromExceptionInternal);
    EXPECT_NE(nullptr, known.display_RecreateDisplayList);
    // This entry stays null, and the "NetworkIdentity" row above expects no message about it: a
    // silent miss.
    EXPECT_EQ(nullptr, known.networkIdentity_HalvoStaticUpdate);
}

TEST_F(ScriptManagerTest, LookupsSearchTheCoreLibraryFirstThenTheAssembliesInOrder)
{
    // Same namespace and name as a core library class, but in a registered test assembly. Both
    // Int32 look-ups below must pass it over, since the core library is asked first.
    ScriptingClassPtr shadow = AddTestClass(kScripts, "System", "Int32");
    ScriptingClassPtr own = AddScript("Lookups.Own", nullptr, 0, "Game");
    AddMethod(own, "Act");
    EXPECT_NE(shadow, FindScriptingClass("", "System", "Int32"));
    // No assembly of this name is loaded, yet the class is found: the name given does not narrow
    // the search.
    EXPECT_EQ(&mrt::kInt32Class, FindScriptingClass("Whatever.dll", "System", "Int32"));
    // The dot belongs to the class name and the namespace is passed apart, so "Lookups.Own" must
    // not be split at its dot. A null assembly name works like an empty one.
    EXPECT_EQ(own, FindScriptingClass(nullptr, "Game", "Lookups.Own"));
    EXPECT_EQ(nullptr, FindScriptingClass(kScripts, "", "Lookups.Own")) << "the namespace counts";
    EXPECT_NE(nullptr, FindScriptingMethod("", "Game", "Lookups.Own", "Act"));

    // Misses of the logged forms, and the engine classes of image 0 only.
    LogCapture log;
    EXPECT_EQ(nullptr, FindScriptingClassLogged("Game.dll", "Game", "Absent"));
    EXPECT_EQ(nullptr, FindScriptingMethodLogged("Game.dll", "Game", "Lookups.Own", "Absent"));
    EXPECT_EQ(nullptr, GetEngineScriptingClass("NetworkMessageInfo")) << "not in the engine's assembly";
    // With 1 as the second argument the miss is silent. That is why four failed look-ups leave
    // only three log entries in the count at the end of this block.
    EXPECT_EQ(nullptr, GetEngineScriptingClass("Absent", 1));
    EXPECT_EQ(EngineClass("Camera"), GetEngineScriptingClass("Camera"));
    const std::vector<LogCapture::LogEntry> classMisses = log.LogEntriesContaining("Unable to find type [Game.dll]Game.Absent");
    // An ASSERT, because the next lines index the first entry and must not run on an empty list.
    ASSERT_EQ(1u, classMisses.size());
    EXPECT_EQ(32, classMisses[0].line);
    EXPECT_EQ(kLogModeError, classMisses[0].mode);
    EXPECT_EQ(1u, log.CountContaining("Unable to find method Absent in [Game.dll]Game.Lookups.Own"));
    EXPECT_EQ(1u, log.CountContaining("Mono Class NetworkMessageInfo couldn't be found!"));
    EXPECT_EQ(3u, log.LogEntries().size());

    // Without a manager only the core library answers.
    {
        ScopedScriptManager none(std::vector<std::string>{});
        // A manager over no assemblies is still a manager; clearing the context slot is what makes
        // the look-ups below run with none at all.
        SetManagerInContext(kMonoManager, nullptr);
        EXPECT_EQ(nullptr, GetMonoManager());
        EXPECT_EQ(&mrt::kStringClass, FindScriptingClass("", "System", "String"));
        EXPECT_EQ(nullptr, FindScriptingClass("", "Game", "Lookups.Own"));
        EXPECT_EQ(nullptr, GetScriptingClassForClassID(0));
        // EngineClass reads the image directly and so still finds the class here; it is the way
        // back to an ID that needs a manager and answers -1.
        EXPECT_EQ(-1, GetClassIDForScriptingClass(EngineClass("Object")));
        EXPECT_EQ(nullptr, GetWellKnownScriptingClasses());
    }
    // Assembly names only select registered images; nothing else is opened.
    ScopedScriptManager odd({"", "/etc/passwd", "../OrvexEngine.dll", kScripts});
    // Names without an image keep their slot, so indices stay in step with the list: slots 1 and 2
    // hold null and kScripts is still found at index 3. Index 9 is past the end and gives null
    // too.
    EXPECT_EQ(4u, odd.Get().GetAssemblyCount());
    EXPECT_EQ(nullptr, odd.Get().GetAssemblyImage(1));
    EXPECT_EQ(nullptr, odd.Get().GetAssemblyImage(2));
    EXPECT_EQ(nullptr, odd.Get().GetAssemblyImage(9));
    EXPECT_EQ(3, odd.Get().GetAssemblyIndex(ScriptingClassGetImage(own)));
}

// The engine classes and managed classes of one name in an assembly of the
// test's making: a class's entry falls back to its nearest base's, a class
// named like an engine class but not deriving from OrvexEngine.Object takes
// no part, and the way back answers only for a class's own entry.
TEST_F(ScriptManagerTest, TheClassTableFallsBackToTheNearestBase)
{
    ScriptingClassPtr object = AddTestClass("Partial.dll", "OrvexEngine", "Object");
    ScriptingClassPtr component = AddTestClass("Partial.dll", "OrvexEngine", "Component", object);
    AddTestClass("Partial.dll", "OrvexEngine", "Behaviour");  // not under OrvexEngine.Object
    // Lies in a deeper namespace than its base, and the table must still pair it with the engine
    // class AudioSource.
    ScriptingClassPtr audio = AddTestClass("Partial.dll", "OrvexEngine.Audio", "AudioSource", component);
    ScriptingClassPtr script = AddTestClass("Partial.dll", "", "Player", component);
    ScopedScriptManager partial({"Partial.dll"});
    struct Row
    {
        const char* engineClass;
        ScriptingClassPtr expected;
    };
    // Behaviour shows the rule best: a managed class of that name exists, but it does not derive
    // from Object, so the entry falls back to Component's. GameObject and TextAsset have no class
    // in this assembly and no Component among their bases, so they end at Object.
    const Row rows[] = {
        {"Object", object},     {"Component", component}, {"Behaviour", component}, {"Transform", component},
        {"Camera", component},  {"GameObject", object},   {"AudioSource", audio},    {"TextAsset", object},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, GetScriptingClassForClassID(ClassNameToID(row.engineClass))) << row.engineClass;
    EXPECT_EQ(0, GetClassIDForScriptingClass(object));
    EXPECT_EQ(ClassNameToID("Component"), GetClassIDForScriptingClass(component));
    EXPECT_EQ(ClassNameToID("AudioSource"), GetClassIDForScriptingClass(audio));
    EXPECT_EQ(-1, GetClassIDForScriptingClass(script)) << "script classes map to -1";
    EXPECT_EQ(-1, GetClassIDForScriptingClass(nullptr));
    // IDs below and beyond the table must give null instead of being used as an index.
    for (int outside : {-1, int(kClassIDSpace), 100000})
        EXPECT_EQ(nullptr, GetScriptingClassForClassID(outside)) << outside;
    EXPECT_EQ(nullptr, CreateScriptingObjectForClassID(100000));
    // Transform has no class of its own in this assembly, so the object made is an instance of the
    // fallback class, Component.
    ScriptingObjectPtr made = CreateScriptingObjectForClassID(ClassNameToID("Transform"));
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(component, ScriptingObjectGetClass(made));
    ClearTestImages();
}

// Scripts by instance ID: one entry per script; searches go in ascending ID
// order, match class names in any namespace, and drop the IDs of scripts
// that are gone as they meet them.
TEST_F(ScriptManagerTest, TheScriptRegistryFindsTheLowestIDAndForgetsDestroyedScripts)
{
    ScriptingClassPtr klass = AddScript("Registry.Runner", nullptr, 0, "Game");
    auto makeScript = [](const char* name, const char* nameSpace) {
        MonoScript* script = static_cast<MonoScript*>(
            Object::Produce(MonoScript::kClassID, 0, kMemBaseObject, kCreateDefault));
        script->Init("", name, nameSpace, kScripts, false);
        return script;
    };
    MonoScript* first = makeScript("Registry.Runner", "Other");
    MonoScript* second = makeScript("Registry.Runner", "Game");
    // Only the second script is resolved, to the class in "Game". FindScriptForClass goes by the
    // resolved class, so the first script can never answer for klass, even once it is the only one
    // left.
    second->ResolveClass();
    Manager().RegisterScript(*second);
    EXPECT_EQ(2u, Manager().GetRegisteredScriptCount()) << "a second insert changes nothing";
    // Run-time IDs count down: the later script has the lower ID.
    ASSERT_LT(second->GetInstanceID(), first->GetInstanceID());
    // Both scripts carry this class name in different namespaces; the lower ID decides, so the
    // script made later is returned.
    EXPECT_EQ(second, Manager().FindScriptByClassName("Registry.Runner"));
    EXPECT_EQ(second, Manager().FindScriptForClass(klass));
    EXPECT_EQ(nullptr, Manager().FindScriptForClass(nullptr));
    EXPECT_EQ(nullptr, Manager().FindScriptByClassName("registry.runner"));
    DestroySingleObject(second);
    // This search must come before the count below: it meets the dead script's lower ID first,
    // drops it and goes on to the first script, which brings the count from 2 to 1.
    EXPECT_EQ(first, Manager().FindScriptByClassName("Registry.Runner"));
    EXPECT_EQ(1u, Manager().GetRegisteredScriptCount());
    EXPECT_EQ(nullptr, Manager().FindScriptForClass(klass)) << "the other script's class is not resolved";
    DestroySingleObject(first);
}

TEST_F(ScriptManagerTest, TheManagerRoundTripsThroughEveryReader)
{
    ScopedObject<MonoManager> written;
    // The empty last name checks that an empty string survives the trip as an entry and is not
    // dropped.
    written->SetAssemblyNames({"OrvexEngine.dll", "Assembly-CSharp.dll", ""});
    MonoScript* scripts[2];
    for (MonoScript*& script : scripts)
    {
        script = static_cast<MonoScript*>(Object::Produce(MonoScript::kClassID, 0, kMemBaseObject, kCreateDefault));
        written->RegisterScript(*script);
    }
    // The bytes and the type tree come from the same object, so the tree describes exactly the
    // layout that the readers are given.
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*written);
    const TypeTree tree = ObjectTypeTree(*written);
    EXPECT_STREQ("MonoManager", tree.Root().GetTypeName());
    EXPECT_EQ(2, tree.Root()->m_Version);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<MonoManager> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        EXPECT_EQ(written->GetAssemblyNames(), read->GetAssemblyNames());
        EXPECT_EQ(2u, read->GetRegisteredScriptCount());
        // Writing the copy again and comparing bytes also catches a difference in fields that the
        // two getters above do not show.
        const dynamic_array<uint8_t> again = WriteObjectBytes(*read);
        // The sizes must match before memcmp runs, since it reads bytes.size() bytes from both
        // buffers.
        ASSERT_EQ(bytes.size(), again.size());
        EXPECT_EQ(0, std::memcmp(bytes.data(), again.data(), bytes.size()));
    }
    // Counts beyond the bytes left are refused before anything is made.
    // (The name list starts with its count 3 and the first name's length 15.)
    const uint8_t namesStart[] = {3, 0, 0, 0, 15, 0, 0, 0};
    // Searching for the pattern finds the list wherever it starts, whatever is written before it.
    // The 15 is the length of "OrvexEngine.dll", so changing the names set above means changing
    // the pattern too.
    const uint8_t* found = std::search(bytes.begin(), bytes.end(), std::begin(namesStart), std::end(namesStart));
    ASSERT_NE(bytes.end(), found);
    dynamic_array<uint8_t> hostile = bytes;
    // The largest positive 32-bit signed value: it does not turn negative when read as signed, so
    // only a comparison with the bytes left can refuse it.
    const uint32_t huge = 0x7fffffff;
    // The copy has the same layout, so the offset found in the original applies. Only the four
    // count bytes change, from 3 to 2147483647; the names after them stay intact.
    std::memcpy(hostile.data() + (found - bytes.begin()), &huge, 4);
    ScopedObject<MonoManager> refused;
    LogCapture log;
    // The return value is not looked at; the refusal shows in the empty name list and the logged
    // message.
    ReadObjectBytes(*refused, hostile, tree, Reader::Stream);
    EXPECT_TRUE(refused->GetAssemblyNames().empty());
    EXPECT_TRUE(log.Contains("is corrupted"));
    // Produce returned plain pointers that no scope owns, so the test destroys the scripts itself.
    for (MonoScript* script : scripts)
        DestroySingleObject(script);
}
}
