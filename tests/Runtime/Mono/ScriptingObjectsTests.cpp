/*
 * Checks boxed values, strings, arrays, the liveness walk and thread attachment through the
 * scripting API. The tests work on global state, namely registered classes, static references and
 * the runtime itself, so each one that sets such state up undoes it before it ends. References
 * between objects are declared by explicit calls, which lets the liveness test build an exact
 * graph.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "Runtime/Mono/ManagedLiveness.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Mono/ScriptingThreads.h"

namespace scripting_objects_tests
{
TEST(ScriptingObjects, ValuesCarryTheirClassesAndContents)
{
    const CommonScriptingClasses classes = GetCommonScriptingClasses();
    ASSERT_NE(nullptr, classes.int32);
    EXPECT_STREQ("Int32", ScriptingClassGetName(classes.int32));
    // The assembly name plays no part in finding a core class, so any text will do.
    EXPECT_EQ(classes.single, ScriptingFindClass("any", "System", "Single"));

    ScriptingObjectPtr boxed = ScriptingBoxInt32(-42);
    EXPECT_EQ(classes.int32, ScriptingObjectGetClass(boxed));
    int32_t value = 0;
    // The field data is raw storage, so the value is copied out byte by byte instead of being read
    // through a cast pointer.
    std::memcpy(&value, ScriptingObjectGetFieldData(boxed), sizeof(value));
    EXPECT_EQ(-42, value);
    float single = 0;
    std::memcpy(&single, ScriptingObjectGetFieldData(ScriptingBoxSingle(2.5f)), sizeof(single));
    EXPECT_EQ(2.5f, single);

    // The length counts bytes, not characters: the accented letter takes two, so 6 bytes make the
    // five letters before the space.
    ScriptingObjectPtr text = ScriptingStringNewLength("h\xC3\xA9llo world", 6);
    EXPECT_EQ(classes.string, ScriptingObjectGetClass(text));
    EXPECT_STREQ("h\xC3\xA9llo", ScriptingStringToUTF8(text));
    EXPECT_STREQ("", ScriptingStringToUTF8(nullptr));
    // An object that is not a string gives empty text as well, so an empty result does not prove
    // that there was an empty string.
    EXPECT_STREQ("", ScriptingStringToUTF8(boxed));

    ScriptingObjectPtr array = ScriptingArrayNew(classes.object, sizeof(ScriptingObjectPtr), 2);
    EXPECT_EQ(2, ScriptingArrayGetLength(array));
    EXPECT_EQ(classes.object, ScriptingArrayGetElementClass(array));
    EXPECT_EQ(nullptr, ScriptingArrayGetObject(array, 0));
    ScriptingArraySetObject(array, 1, text);
    EXPECT_EQ(text, ScriptingArrayGetObject(array, 1));
    // Index 2 is one past the last of two elements and gives null, not an address.
    EXPECT_EQ(nullptr, ScriptingArrayElementAddress(array, sizeof(ScriptingObjectPtr), 2));
    // -1 marks an object that is no array, which keeps it apart from an array of length 0.
    EXPECT_EQ(-1, ScriptingArrayGetLength(text));

    // A wrapper the runtime did not make has no class and no fields.
    ScriptingObject plain = {nullptr};
    EXPECT_FALSE(IsScriptingObjectFromRuntime(&plain));
    EXPECT_EQ(nullptr, ScriptingObjectGetClass(&plain));
    EXPECT_EQ(nullptr, ScriptingObjectGetFieldData(&plain));
    EXPECT_EQ(0, ScriptingObjectGetInstanceID(&plain));
}

// The graph is root to a, a to b and back, and a through the array to viaArray, with b also held
// statically. root and the array are outside the filter class but are still followed: the filter
// limits what is reported, not where the walk goes.
TEST(ScriptingObjects, LivenessFollowsTheDeclaredReferencesOnce)
{
    ScriptingClassPtr base = RegisterManagedClass("Lib", "N", "Base");
    ScriptingClassPtr derived = RegisterManagedClass("Lib", "N", "Derived", base);
    ScriptingClassPtr other = RegisterManagedClass("Lib", "N", "Other");
    ScriptingObjectPtr root = ScriptingObjectNew(other);
    ScriptingObjectPtr a = ScriptingObjectNew(derived);
    ScriptingObjectPtr b = ScriptingObjectNew(base);
    ScriptingObjectPtr viaArray = ScriptingObjectNew(base);
    // Nothing refers to it, so a fourth reported object would give it away.
    ScriptingObjectPtr unreachable = ScriptingObjectNew(base);
    ScriptingObjectPtr array = ScriptingArrayNew(base, sizeof(ScriptingObjectPtr), 1);
    ScriptingArraySetObject(array, 0, viaArray);
    ScriptingObjectAddReference(root, a);
    ScriptingObjectAddReference(a, b);
    ScriptingObjectAddReference(b, a);  // a cycle
    ScriptingObjectAddReference(a, array);
    ScriptingAddStaticReference(b);
    (void)unreachable;

    std::vector<std::vector<ScriptingObjectPtr>> batches;
    // With at most 2 objects in a batch, the three expected ones need more than one callback.
    ManagedLivenessState* state = BeginManagedLivenessCalculation(
        base, 2,
        [](ScriptingObjectPtr* objects, size_t count, void* data) {
            // Copies the pointers, so nothing depends on the objects array after the callback
            // returns.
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
    // Only a has a fixed place, because everything else of the filter class is reached through it;
    // b and viaArray may come in either order.
    EXPECT_EQ(a, reported[0]);
    EXPECT_NE(reported.end(), std::find(reported.begin(), reported.end(), b));
    EXPECT_NE(reported.end(), std::find(reported.begin(), reported.end(), viaArray));
    ScriptingClearStaticReferences();
    ClearManagedClasses();
}

TEST(ScriptingObjects, ThreadsAttachToTheRunningRuntimesDomain)
{
    EXPECT_EQ(nullptr, GetScriptingDomain());
    StartManagedRuntime();
    ScriptingDomainPtr domain = GetScriptingDomain();
    ASSERT_NE(nullptr, domain);
    bool attachedInside = false;
    size_t countInside = 0;
    std::thread worker([&] {
        ScriptingThreadAttach(domain);
        ScriptingThreadAttach(domain);  // once
        attachedInside = IsCurrentThreadAttachedToScripting();
        countInside = GetAttachedScriptingThreadCount();
        // The second detach finds the thread no longer attached and leaves the count at 0.
        ScriptingThreadDetach();
        ScriptingThreadDetach();
    });
    worker.join();
    EXPECT_TRUE(attachedInside);
    // The main thread has not attached, so the worker is the only one counted, and just once
    // despite its two calls.
    EXPECT_EQ(1u, countInside);
    EXPECT_EQ(0u, GetAttachedScriptingThreadCount());
    // Without a domain there is nothing to attach to, and the thread stays unattached.
    ScriptingThreadAttach(nullptr);
    EXPECT_FALSE(IsCurrentThreadAttachedToScripting());
    ShutdownManagedRuntime();
    EXPECT_EQ(nullptr, GetScriptingDomain());
}
}
