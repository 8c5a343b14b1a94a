/*
 * Tests for the registries beneath managed code: internal calls found by signature, classes found
 * by namespace and name, and methods found along the chain of bases. Invocations tie these
 * together, since they look up a method, run its native function and turn a raised exception into
 * a stored one. Calls made are recorded in a global list that is emptied before each test.
 * Internal calls outlive a shutdown while classes do not, so the tests count the former relative
 * to a starting value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoBehaviourQueries.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "tests/support/LogCapture.h"

namespace
{
std::vector<std::string> g_Calls;

// Records the label passed as user data, followed by the arguments as integers. The label must be
// a zero-terminated string and not null, because it is turned into a std::string unchecked.
ScriptingObjectPtr Record(const ScriptingArguments& arguments, ScriptingObjectPtr, void* userData)
{
    std::string call = static_cast<const char*>(userData);
    for (int i = 0; i < arguments.GetCount(); ++i)
        call += " " + std::to_string(arguments.GetInt(i));
    g_Calls.push_back(call);
    return nullptr;
}

// Needs no return statement, because raising leaves the function by a C++ exception.
ScriptingObjectPtr Throw(const ScriptingArguments&, ScriptingObjectPtr, void*)
{
    RaiseArgumentException("bad value %d", 7);
}

class ManagedRuntimeTest : public testing::Test
{
protected:
    void SetUp() override { g_Calls.clear(); }
    void TearDown() override { ClearManagedClasses(); }
};

int Twice(int value)
{
    return 2 * value;
}

TEST_F(ManagedRuntimeTest, InternalCallsAreFoundByTheirSignature)
{
    // Other registrations may already be present, so the checks use the difference and not a fixed
    // number.
    const size_t before = GetInternalCallCount();
    RegisterInternalCall("Tests.Math::Twice(System.Int32)", reinterpret_cast<const void*>(&Twice));
    EXPECT_EQ(before + 1, GetInternalCallCount());
    // The caller chooses the function type, and it has to be the type of the registered function;
    // the lookup goes by the text and cannot check it.
    auto twice = FindInternalCallAs<int (*)(int)>("Tests.Math::Twice(System.Int32)");
    ASSERT_NE(nullptr, twice);
    EXPECT_EQ(14, twice(7));
    // The whole signature must match, including the parameter list, so neither another type nor a
    // bare name finds the call.
    EXPECT_EQ(nullptr, FindInternalCall("Tests.Math::Twice(System.Int64)"));
    EXPECT_EQ(nullptr, FindInternalCall("Tests.Math::Twice"));
    EXPECT_EQ(nullptr, FindInternalCall(nullptr));
    // A second registration replaces the first.
    RegisterInternalCall("Tests.Math::Twice(System.Int32)", reinterpret_cast<const void*>(&Record));
    EXPECT_EQ(before + 1, GetInternalCallCount());
    // Only the address is compared. Record has a different type from Twice, so it must not be
    // called through the earlier pointer type.
    EXPECT_EQ(reinterpret_cast<const void*>(&Record), FindInternalCall("Tests.Math::Twice(System.Int32)"));
}

TEST_F(ManagedRuntimeTest, ClassesComeFromTheCoreLibraryFirstThenInLoadOrder)
{
    ScriptingClassPtr game = RegisterManagedClass("Assembly-CSharp", "Game", "Loader");
    ScriptingClassPtr plugin = RegisterManagedClass("Plugins", "Game", "Loader");
    // Registered last on purpose: it is still found first, so the core library goes ahead of load
    // order.
    ScriptingClassPtr core = RegisterManagedClass(kCoreLibraryAssemblyName, "Game", "Loader");
    RegisterManagedClass("Plugins", "", "Global");
    // The assembly named takes no part in the search.
    EXPECT_EQ(core, ScriptingFindClass("Plugins", "Game", "Loader"));
    // Global exists only in Plugins, yet it is found when another assembly is named.
    EXPECT_NE(nullptr, ScriptingFindClass("Assembly-CSharp", "", "Global"));
    EXPECT_EQ(nullptr, ScriptingFindClass("Plugins", "Other", "Loader"));
    EXPECT_EQ(nullptr, ScriptingFindClass("Plugins", "Game", "loader"));
    // Clearing removes the core library's Loader, which would hide the other two. With it gone,
    // the first one registered wins, and the old pointers are replaced by new ones.
    ClearManagedClasses();
    game = RegisterManagedClass("Assembly-CSharp", "Game", "Loader");
    plugin = RegisterManagedClass("Plugins", "Game", "Loader");
    EXPECT_EQ(game, ScriptingFindClass("", "Game", "Loader"));
    EXPECT_STREQ("Loader", ScriptingClassGetName(plugin));
    EXPECT_STREQ("Game", ScriptingClassGetNamespace(plugin));
}

TEST_F(ManagedRuntimeTest, MethodsAreFoundInTheClassThenItsBases)
{
    ScriptingClassPtr root = RegisterManagedClass("A", "", "Root");
    ScriptingClassPtr middle = RegisterManagedClass("A", "", "Middle", root);
    ScriptingClassPtr leaf = RegisterManagedClass("A", "", "Leaf", middle);
    ScriptingMethodPtr rootInit = RegisterManagedMethod(root, "Init", 0, &Record, const_cast<char*>("root"));
    ScriptingMethodPtr middleInit = RegisterManagedMethod(middle, "Init", 1, &Record, const_cast<char*>("middle"));
    // The final argument keeps this method out of the lookups below. Otherwise it would be the
    // answer for "Init" with 0 parameters, being in the leaf itself.
    RegisterManagedMethod(leaf, "Init", 0, &Record, const_cast<char*>("generic"), true);
    // Without a parameter count the nearest base with the name wins, which is Middle. Asking for 0
    // parameters passes over Middle's method, which takes 1, and reaches the one in Root.
    EXPECT_EQ(middleInit, ScriptingFindMethod(leaf, "Init"));
    EXPECT_EQ(rootInit, ScriptingFindMethod(leaf, "Init", 0));
    EXPECT_EQ(nullptr, ScriptingFindMethod(leaf, "Init", 2));
    EXPECT_EQ(nullptr, ScriptingFindMethod(leaf, "Missing"));
    EXPECT_EQ(nullptr, ScriptingFindMethod(nullptr, "Init"));
    EXPECT_EQ(middle, ScriptingMethodGetClass(middleInit));
    EXPECT_TRUE(ScriptingClassIsSubclassOf(leaf, root));
    // A class counts as a subclass of itself.
    EXPECT_TRUE(ScriptingClassIsSubclassOf(leaf, leaf));
    EXPECT_FALSE(ScriptingClassIsSubclassOf(root, leaf));
    EXPECT_FALSE(ScriptingClassIsSubclassOf(leaf, nullptr));
    EXPECT_STREQ("Leaf", GetScriptClassName(leaf));

    // Resolved by name alone, so this is Middle's method. It receives both integers although it
    // was registered with one parameter, and the record reads "middle 3 -4".
    ScriptingInvocation invocation(leaf, "Init");
    invocation.AddInt(3);
    invocation.AddInt(-4);
    EXPECT_EQ(nullptr, invocation.Invoke());
    ASSERT_EQ(1u, g_Calls.size());
    EXPECT_EQ("middle 3 -4", g_Calls[0]);
    ScriptingInvocation missing(leaf, "Missing");
    EXPECT_EQ(nullptr, missing.GetMethod());
    // Invoking without a method answers null and does not fail.
    EXPECT_EQ(nullptr, missing.Invoke());
}

TEST_F(ManagedRuntimeTest, AnExceptionIsLoggedAndTheCallAnswersNull)
{
    ScriptingClassPtr klass = RegisterManagedClass("A", "Game", "Thrower");
    RegisterManagedMethod(klass, "Go", 0, &Throw);
    orvex::test::LogCapture log;
    ScriptingInvocation invocation(klass, "Go");
    // The exception stays inside Invoke and is kept by the invocation. Null is also an ordinary
    // result, so HasException is what tells the two apart.
    EXPECT_EQ(nullptr, invocation.Invoke());
    EXPECT_TRUE(invocation.HasException());
    EXPECT_EQ("System", invocation.GetException().nameSpace);
    EXPECT_EQ("ArgumentException", invocation.GetException().className);
    EXPECT_EQ("bad value 7", invocation.GetException().message);
    EXPECT_TRUE(log.Contains("ArgumentException: bad value 7"));

    log.Clear();
    ScriptingInvocation quiet(klass, "Go");
    // Has to be set before Invoke, as the logging happens during the call. The exception itself is
    // still kept.
    quiet.SetLogException(false);
    quiet.Invoke();
    EXPECT_TRUE(quiet.HasException());
    EXPECT_EQ(0u, log.Count());

    // Outside an invocation nothing catches the exception, so it reaches the caller as a C++
    // exception with its message already formatted. FAIL is reached only if the raise returns.
    try
    {
        RaiseNullReferenceException("%s is null", "target");
        FAIL();
    }
    catch (const ScriptingException& exception)
    {
        EXPECT_EQ("NullReferenceException", exception.className);
        EXPECT_EQ("target is null", exception.message);
    }
}

TEST_F(ManagedRuntimeTest, ShutdownForgetsTheClassesButKeepsTheInternalCalls)
{
    SetManagedDataFolder("/app/Data/Managed");
    EXPECT_STREQ("/app/Data/Managed", GetManagedDataFolder());
    RegisterInternalCall("Tests.Kept::Call()", reinterpret_cast<const void*>(&Twice));
    StartManagedRuntime();
    EXPECT_TRUE(IsManagedRuntimeRunning());
    RegisterManagedClass("A", "", "Gone");
    CollectManagedGarbage();
    // A collection frees objects but leaves registered classes in place; only the shutdown below
    // removes this one.
    EXPECT_NE(nullptr, ScriptingFindClass("A", "", "Gone"));
    ShutdownManagedRuntime();
    EXPECT_FALSE(IsManagedRuntimeRunning());
    EXPECT_EQ(nullptr, ScriptingFindClass("A", "", "Gone"));
    EXPECT_NE(nullptr, FindInternalCall("Tests.Kept::Call()"));
    ShutdownManagedRuntime();  // a second shutdown does nothing
}
}
