/*
 * Tests for the managed objects that native code creates and reads: plain objects, arrays,
 * strings, type objects, wrappers of engine objects, and the calls that pass them. Classes are
 * registered first, objects are made from them, and the accessors are then tried with fitting and
 * unfitting input, where the usual answer is null, zero or empty text. Later tests cover lifetime:
 * which objects a liveness pass reports, what freeing and shutdown undo, and how threads attach.
 * Classes and objects are shared by the whole process, so classes are cleared after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ManagedLiveness.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoBehaviourQueries.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Mono/ScriptingThreads.h"

namespace
{
// Field block of the test classes, two 32-bit integers in 8 bytes. Its size is given at
// registration, and the checks on b show that the second half of the block is zeroed or copied
// too.
struct Pair
{
    int32_t a;
    int32_t b;
};

class ManagedObjectsTest : public testing::Test
{
protected:
    // Several tests register the same names, such as Game.Pair, so each must leave the class
    // registry empty of its own classes.
    void TearDown() override { ClearManagedClasses(); }
};

TEST_F(ManagedObjectsTest, ObjectsCarryTheirClassAndFields)
{
    ScriptingClassPtr pairClass = RegisterManagedClass("Game", "Game", "Pair", nullptr, sizeof(Pair));
    // The instance size counts the object header as well as the 8 bytes of fields.
    EXPECT_EQ(static_cast<int>(sizeof(ScriptingObject) + sizeof(Pair)), ScriptingClassGetInstanceSize(pairClass));

    ScriptingObjectPtr zeroed = ScriptingObjectNew(pairClass);
    ASSERT_NE(nullptr, zeroed);
    EXPECT_EQ(pairClass, ScriptingObjectGetClass(zeroed));
    EXPECT_EQ(nullptr, ScriptingObjectGetCachedPtr(zeroed));
    ASSERT_NE(nullptr, ScriptingObjectGetDataAs<Pair>(zeroed));
    EXPECT_EQ(0, ScriptingObjectGetDataAs<Pair>(zeroed)->b);

    const Pair value = {3, -4};
    ScriptingObjectPtr boxed = ScriptingObjectNewWithData(pairClass, &value, sizeof(value));
    EXPECT_EQ(-4, ScriptingObjectGetDataAs<Pair>(boxed)->b);
    // Fields larger than the class's are neither written nor read.
    const Pair triple[3] = {};
    // The triple takes 24 bytes where the class has room for 8. The call gives no object at all
    // and does not copy just the part that fits.
    EXPECT_EQ(nullptr, ScriptingObjectNewWithData(pairClass, triple, sizeof(triple)));
    EXPECT_EQ(nullptr, ScriptingObjectGetData(boxed, sizeof(triple)));
    EXPECT_EQ(nullptr, ScriptingObjectNew(nullptr));
    EXPECT_EQ(nullptr, ScriptingObjectGetDataAs<Pair>(nullptr));

    // A boxed 32-bit value of the core library.
    const CommonScriptingClasses& common = GetCommonScriptingClasses();
    // Above the largest signed 32-bit value, 2147483647, so a box that went through a signed
    // integer and widened would not compare equal.
    const uint32_t number = 4000000000u;
    ScriptingObjectPtr box = ScriptingObjectNewWithData(common.uInt32, &number, sizeof(number));
    EXPECT_EQ(number, *ScriptingObjectGetDataAs<uint32_t>(box));
    EXPECT_EQ(common.uInt32, ScriptingFindClass("", "System", "UInt32"));
    EXPECT_TRUE(ScriptingClassIsSubclassOf(common.string, common.object));
}

TEST_F(ManagedObjectsTest, ArraysOfRecordsAndOfObjects)
{
    ScriptingClassPtr pairClass = RegisterManagedClass("Game", "Game", "Pair", nullptr, sizeof(Pair));
    ScriptingArrayPtr pairs = ScriptingArrayNew(pairClass, sizeof(Pair), 3);
    ASSERT_NE(nullptr, pairs);
    // The array object has the common array class as its own class; the class of its elements is
    // kept apart and read on the next line.
    EXPECT_EQ(GetCommonScriptingClasses().array, ScriptingObjectGetClass(pairs));
    EXPECT_EQ(pairClass, ScriptingArrayGetElementClass(pairs));
    EXPECT_EQ(3u, ScriptingArrayGetLength(pairs));
    ScriptingArrayElement<Pair>(pairs, 2)->a = 9;
    EXPECT_EQ(9, ScriptingArrayElement<Pair>(pairs, 2)->a);
    // Element 1 is still zero after the write to element 2, so elements start zeroed and do not
    // overlap.
    EXPECT_EQ(0, ScriptingArrayElement<Pair>(pairs, 1)->a);
    // Outside the array, with another element size, or not an array: nothing.
    EXPECT_EQ(nullptr, ScriptingArrayElement<Pair>(pairs, 3));
    // The element size is checked against the requested type: 4 bytes are asked for where the
    // array holds elements of 8.
    EXPECT_EQ(nullptr, ScriptingArrayElement<int32_t>(pairs, 0));
    EXPECT_EQ(nullptr, ScriptingArrayElement<Pair>(ScriptingObjectNew(pairClass), 0));
    EXPECT_EQ(0u, ScriptingArrayGetLength(nullptr));
    EXPECT_EQ(nullptr, ScriptingArrayNew(nullptr, sizeof(Pair), 1));
    // At 8 bytes each this length needs about twice SIZE_MAX, so the product would wrap around.
    // The call has to notice that and give null, not a block that is too small for its length.
    EXPECT_EQ(nullptr, ScriptingArrayNew(pairClass, sizeof(Pair), SIZE_MAX / 4));

    ScriptingArrayPtr empty = ScriptingArrayNew(pairClass, sizeof(Pair), 0);
    EXPECT_EQ(0u, ScriptingArrayGetLength(empty));
    // With length 0 even the first index is outside.
    EXPECT_EQ(nullptr, ScriptingArrayElement<Pair>(empty, 0));

    ScriptingArrayPtr objects = ScriptingArrayNew(GetCommonScriptingClasses().object, sizeof(ScriptingObjectPtr), 2);
    EXPECT_EQ(0u, ScriptingObjectGetReferenceCount(objects));  // records until a reference is stored
    // Storing the first reference makes the array count as holding references, so its elements are
    // followed like those of any object. Until then the elements are plain records.
    ScriptingArraySetRef(objects, 1, pairs);
    ScriptingArraySetRef(objects, 2, pairs);  // outside: nothing
    EXPECT_EQ(nullptr, ScriptingArrayGetRef(objects, 0));
    EXPECT_EQ(pairs, ScriptingArrayGetRef(objects, 1));
    // The reference sits in the element storage itself, so it can also be read as an ordinary
    // element of pointer size.
    EXPECT_EQ(pairs, *ScriptingArrayElement<ScriptingObjectPtr>(objects, 1));
    EXPECT_EQ(nullptr, ScriptingArrayGetRef(objects, 2));
    // The count follows the array's length and not the slots in use: slot 0 is null but still
    // counted.
    EXPECT_EQ(2u, ScriptingObjectGetReferenceCount(objects));
    EXPECT_EQ(pairs, ScriptingObjectGetReference(objects, 1));
    EXPECT_EQ(nullptr, ScriptingObjectGetReference(objects, 2));
}

TEST_F(ManagedObjectsTest, StringsRoundTripThroughUtf16)
{
    // Lengths are in UTF-8 bytes, not characters. In the third row the letters and the space take
    // 6 bytes, the u with dots 2 and the euro sign 3, together 11. The fourth row holds a
    // character outside the basic plane, which needs two UTF-16 units, and the last has a zero
    // byte in the middle.
    const struct
    {
        const char* text;
        size_t length;
    } cases[] = {{"", 0}, {"Ann", 3}, {"Z\xC3\xBCrich \xE2\x82\xAC", 11}, {"\xF0\x9F\x98\x80!", 5}, {"a\0b", 3}};
    for (const auto& row : cases)
    {
        ScriptingStringPtr string = ScriptingStringNewLength(row.text, row.length);
        ASSERT_NE(nullptr, string) << row.text;
        EXPECT_EQ(GetCommonScriptingClasses().string, ScriptingObjectGetClass(string));
        // The expected text is built with its length, because a string made from the pointer alone
        // would end at the zero byte and compare only "a".
        EXPECT_EQ(std::string(row.text, row.length), ScriptingStringToUTF8(string));
    }
    EXPECT_EQ("Ann", ScriptingStringToUTF8(ScriptingStringNew("Ann")));
    EXPECT_EQ(nullptr, ScriptingStringNew(nullptr));
    // Malformed text gives no string; a sequence cut off by the end is
    // dropped, whatever its bytes.
    EXPECT_EQ(nullptr, ScriptingStringNew("\xFF!!!!!!"));
    EXPECT_EQ(nullptr, ScriptingStringNew("a\xC3(b"));
    EXPECT_EQ("cut ", ScriptingStringToUTF8(ScriptingStringNew("cut \xC3")));
    EXPECT_EQ("cut ", ScriptingStringToUTF8(ScriptingStringNew("cut \xFF")));
    EXPECT_EQ("", ScriptingStringToUTF8(nullptr));
    // An object that is not a string reads as empty text, just like null.
    EXPECT_EQ("", ScriptingStringToUTF8(ScriptingObjectNew(GetCommonScriptingClasses().object)));
}

TEST_F(ManagedObjectsTest, TypeObjectsStandForTheirClass)
{
    ScriptingClassPtr player = RegisterManagedClass("Game", "Game", "Player");
    ScriptingObjectPtr type = ScriptingClassGetTypeObject(player);
    ASSERT_NE(nullptr, type);
    // One type object exists per class, so two types can be compared by pointer.
    EXPECT_EQ(type, ScriptingClassGetTypeObject(player));
    EXPECT_EQ(GetCommonScriptingClasses().type, ScriptingObjectGetClass(type));
    EXPECT_EQ(player, ScriptingClassFromType(type));
    EXPECT_EQ(nullptr, ScriptingClassFromType(nullptr));
    // An instance of the class is not its type object, so no class comes back.
    EXPECT_EQ(nullptr, ScriptingClassFromType(ScriptingObjectNew(player)));
    EXPECT_EQ(nullptr, ScriptingClassGetTypeObject(nullptr));
}

TEST_F(ManagedObjectsTest, WrappersAreMadeOnceForTheNearestManagedClass)
{
    Object* gameObject = Object::Produce(ClassNameToID("GameObject"), 0, kMemBaseObject, kCreateDefault);
    ASSERT_NE(nullptr, gameObject);
    EXPECT_EQ(nullptr, GetScriptingWrapper(nullptr));
    // The null is not remembered: once a class is registered, the same call succeeds.
    EXPECT_EQ(nullptr, GetScriptingWrapper(gameObject));  // no managed class yet

    // Only the base class has a managed counterpart at this point, so the game object gets a
    // wrapper of class Object.
    ScriptingClassPtr objectClass = RegisterManagedClass("OrvexEngine", "OrvexEngine", "Object");
    ScriptingObjectPtr wrapper = GetScriptingWrapper(gameObject);
    ASSERT_NE(nullptr, wrapper);
    EXPECT_EQ(objectClass, ScriptingObjectGetClass(wrapper));
    EXPECT_EQ(gameObject, ScriptingObjectGetCachedPtr(wrapper));
    EXPECT_EQ(wrapper, gameObject->GetCachedScriptingObject());
    // Cached: a class registered later does not make another.
    RegisterManagedClass("OrvexEngine", "OrvexEngine", "GameObject", objectClass);
    EXPECT_EQ(wrapper, GetScriptingWrapper(gameObject));

    // Freeing the objects unbinds the engine object; a new wrapper has its own class.
    FreeManagedObjects();
    EXPECT_EQ(nullptr, gameObject->GetCachedScriptingObject());
    wrapper = GetScriptingWrapper(gameObject);
    // The GameObject class registered above is now the nearest one. It had no effect on the
    // earlier wrapper, since that one was cached on the engine object.
    EXPECT_STREQ("GameObject", ScriptingClassGetName(ScriptingObjectGetClass(wrapper)));
    EXPECT_EQ(gameObject->GetInstanceID(), ScriptingObjectGetInstanceID(wrapper));
    // Destroying the engine object clears the wrapper's pointer back.
    DestroySingleObject(gameObject);
    EXPECT_EQ(nullptr, ScriptingObjectGetCachedPtr(wrapper));
    EXPECT_EQ(0, ScriptingObjectGetInstanceID(wrapper));
    EXPECT_EQ(0, ScriptingObjectGetInstanceID(nullptr));
}

// The graph is root to a, a to b and to the array, the array to viaArray, and b back to a. With b
// also held by a static reference, the pass must end despite the cycle and report each object
// once.
TEST_F(ManagedObjectsTest, LivenessFollowsTheDeclaredReferencesOnce)
{
    ScriptingClassPtr base = RegisterManagedClass("Lib", "N", "Base");
    ScriptingClassPtr derived = RegisterManagedClass("Lib", "N", "Derived", base);
    ScriptingClassPtr other = RegisterManagedClass("Lib", "N", "Other");
    ScriptingObjectPtr root = ScriptingObjectNew(other);
    ScriptingObjectPtr a = ScriptingObjectNew(derived);
    ScriptingObjectPtr b = ScriptingObjectNew(base);
    ScriptingObjectPtr viaArray = ScriptingObjectNew(base);
    // Of the filter class but held by nothing; if it were reported, the total below would be 4 and
    // not 3.
    ScriptingObjectNew(base);  // unreachable
    ScriptingArrayPtr array = ScriptingArrayNew(base, sizeof(ScriptingObjectPtr), 1);
    ScriptingArraySetRef(array, 0, viaArray);
    ScriptingObjectAddReference(root, a);
    ScriptingObjectAddReference(a, b);
    ScriptingObjectAddReference(b, a);  // a cycle
    ScriptingObjectAddReference(a, array);
    ScriptingAddStaticReference(b);

    std::vector<std::vector<ScriptingObjectPtr>> batches;
    // The filter is the base class and a batch holds at most two objects, so three reports need at
    // least two batches. The callback copies the pointers into the caller's vector, which is read
    // only after the calculation has ended because a partly filled batch may still be waiting
    // until then.
    ManagedLivenessState* state = BeginManagedLivenessCalculation(
        base, 2,
        [](ScriptingObjectPtr* objects, size_t count, void* data) {
            static_cast<std::vector<std::vector<ScriptingObjectPtr>>*>(data)->emplace_back(objects, objects + count);
        },
        &batches);
    ManagedLivenessReportFromRoot(state, root);
    ManagedLivenessReportFromStatics(state);  // b again: reported once
    EndManagedLivenessCalculation(state);
    std::vector<ScriptingObjectPtr> reported;
    for (const auto& batch : batches)
    {
        EXPECT_LE(batch.size(), 2u);
        reported.insert(reported.end(), batch.begin(), batch.end());
    }
    // Of the filter class only (not the root, not the array).
    ASSERT_EQ(3u, reported.size());
    // Root leads only to a, so a comes first, and as a Derived it passes the filter for Base. The
    // order of the other two is left open.
    EXPECT_EQ(a, reported[0]);
    EXPECT_NE(reported.end(), std::find(reported.begin(), reported.end(), b));
    EXPECT_NE(reported.end(), std::find(reported.begin(), reported.end(), viaArray));

    // Freeing the objects forgets what they held.
    FreeManagedObjects();
    EXPECT_EQ(0u, ScriptingGetStaticReferenceCount());
    // A new object may be given the address of a freed one, so references left over from before
    // would show up here.
    EXPECT_EQ(0u, ScriptingObjectGetReferenceCount(ScriptingObjectNew(base)));
}

TEST_F(ManagedObjectsTest, ThreadsAttachToTheRunningRuntimesDomain)
{
    EXPECT_EQ(nullptr, GetScriptingDomain());
    StartManagedRuntime();
    ScriptingDomainPtr domain = GetScriptingDomain();
    ASSERT_NE(nullptr, domain);
    bool attachedInside = false;
    size_t countInside = 0;
    // The worker only stores what it sees. The checks come after the join, which also makes the
    // plain variables readable without a lock.
    std::thread worker([&] {
        ScriptingThreadAttach(domain);
        ScriptingThreadAttach(domain);  // once
        attachedInside = IsCurrentThreadAttachedToScripting();
        countInside = GetAttachedScriptingThreadCount();
        ScriptingThreadDetach();
        ScriptingThreadDetach();
    });
    worker.join();
    EXPECT_TRUE(attachedInside);
    // One thread, although it attached twice. The thread that started the runtime is not in the
    // count.
    EXPECT_EQ(1u, countInside);
    // The second detach did nothing, so the count stopped at zero and did not wrap.
    EXPECT_EQ(0u, GetAttachedScriptingThreadCount());
    // Attaching to a null domain is ignored, leaving the thread unattached.
    ScriptingThreadAttach(nullptr);
    EXPECT_FALSE(IsCurrentThreadAttachedToScripting());
    ShutdownManagedRuntime();
    EXPECT_EQ(nullptr, GetScriptingDomain());
}

int g_Cleanups = 0;

TEST_F(ManagedObjectsTest, ShutdownFreesEveryObjectAfterItsCleanUp)
{
    StartManagedRuntime();
    // Taken after the start, so objects that the start itself may create are left out of the sum.
    // The three added are two holders and a string.
    const size_t before = GetManagedObjectCount();
    ScriptingClassPtr holder = RegisterManagedClass("Game", "Game", "Holder", nullptr, sizeof(int32_t));
    ScriptingObjectPtr first = ScriptingObjectNew(holder);
    ScriptingObjectNew(holder);
    ScriptingStringNew("text");
    EXPECT_EQ(before + 3, GetManagedObjectCount());
    g_Cleanups = 0;
    ScriptingObjectSetNativeCleanup(first, [](ScriptingObjectPtr object) {
        // The class is still there while clean-ups run.
        EXPECT_STREQ("Holder", ScriptingClassGetName(ScriptingObjectGetClass(object)));
        ++g_Cleanups;
    });
    ShutdownManagedRuntime();
    // Only the first holder was given a clean-up, so it runs once although three objects made here
    // are freed.
    EXPECT_EQ(1, g_Cleanups);
    EXPECT_EQ(0u, GetManagedObjectCount());
    EXPECT_EQ(nullptr, ScriptingFindClass("", "Game", "Holder"));
    EXPECT_NE(nullptr, ScriptingFindClass("", "System", "String"));  // built in
}

std::vector<std::string> g_Received;

// Writes one line for each call, showing whether there was a target and what each argument was. A
// null object still counts as an object and prints as empty quotes. The result is the first
// argument if that is an object, and null if it is an integer, as GetObject gives null there.
ScriptingObjectPtr Describe(const ScriptingArguments& arguments, ScriptingObjectPtr target, void*)
{
    std::string text = target != nullptr ? "on object:" : "static:";
    for (int i = 0; i < arguments.GetCount(); ++i)
        text += arguments.IsObject(i) ? " '" + ScriptingStringToUTF8(arguments.GetObject(i)) + "'"
                                      : " " + std::to_string(arguments.GetInt(i));
    g_Received.push_back(text);
    return arguments.GetObject(0);
}

TEST_F(ManagedObjectsTest, InvocationsPassIntegersAndObjects)
{
    g_Received.clear();
    ScriptingClassPtr klass = RegisterManagedClass("Game", "Game", "Receiver");
    RegisterManagedMethod(klass, "Take", 3, &Describe);
    // The method is looked up by name alone. It was registered with three parameters, yet the
    // second invocation below reaches it with a single argument.
    ScriptingInvocation invocation(klass, "Take");
    invocation.AddString("caf\xC3\xA9");
    invocation.AddInt(7);
    invocation.AddObject(nullptr);
    ScriptingObjectPtr result = invocation.Invoke();
    EXPECT_EQ("caf\xC3\xA9", ScriptingStringToUTF8(result));

    ScriptingInvocation onObject(klass, "Take");
    // Setting an object turns the call into one with a target, which changes the recorded prefix
    // from "static:" to "on object:".
    onObject.SetObject(ScriptingObjectNew(klass));
    onObject.AddInt(-1);
    onObject.Invoke();
    EXPECT_EQ((std::vector<std::string>{"static: 'caf\xC3\xA9' 7 ''", "on object: -1"}), g_Received);

    ScriptingArguments arguments;
    arguments.AddInt(5);
    EXPECT_FALSE(arguments.IsObject(0));
    EXPECT_EQ(nullptr, arguments.GetObject(0));
    // Index 1 lies past the only argument; the answers are false and 0.
    EXPECT_FALSE(arguments.IsObject(1));
    EXPECT_EQ(0, arguments.GetInt(1));
}

std::vector<int> g_Registrations;

void RegisterFirst()
{
    g_Registrations.push_back(1);
}

void RegisterSecond()
{
    g_Registrations.push_back(2);
    // Registers a call during the start so the test can look it up afterwards. The address is only
    // stored and compared with null, never called with this signature.
    RegisterInternalCall("Tests.Start::Registered()", reinterpret_cast<const void*>(&Describe));
}

TEST_F(ManagedObjectsTest, StartRunsEveryRegistrationOnceInOrder)
{
    g_Registrations.clear();
    AddInternalCallRegistration(&RegisterFirst);
    AddInternalCallRegistration(&RegisterSecond);
    // The same function a second time: the start still runs it once, at its first position, so the
    // record is 1, 2 and not 1, 2, 1.
    AddInternalCallRegistration(&RegisterFirst);
    StartManagedRuntime();
    EXPECT_EQ((std::vector<int>{1, 2}), g_Registrations);
    EXPECT_NE(nullptr, FindInternalCall("Tests.Start::Registered()"));
    ShutdownManagedRuntime();
}
}
