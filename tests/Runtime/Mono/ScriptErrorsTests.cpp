/*
 * Checks how errors and log messages pass between native code and scripts, and how native code
 * calls managed methods. The managed methods here have native bodies, bound with a user-data
 * pointer, so a test can throw from inside a managed call and then read the exception from the
 * invocation. The first tests cover the throwing functions, the logging of exceptions and the
 * managed stack that is added to log messages. The InvocationTest ones record each call as text in
 * g_Calls and compare arguments, counts, results and exceptions with it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Mono/ScriptingThreads.h"
#include "tests/Runtime/Mono/ScriptTestFixture.h"
#include "tests/support/LogCapture.h"

namespace script_errors_tests
{
using namespace script_tests;
using namespace orvex::test;

// A managed method whose body runs the native code given as user data, as
// an internal call does when the script calls it.
ScriptingObjectPtr RunNative(const ScriptingArguments&, ScriptingObjectPtr, void* userData)
{
    (*static_cast<std::function<void()>*>(userData))();
    // Reached only if the native code did not throw; the methods bound to this function have no
    // result.
    return nullptr;
}

class ScriptErrorsTest : public ScriptTest
{
protected:
    // The exception the native code raised into its managed caller, or null.
    ScriptingObjectPtr CallFromScript(std::function<void()> native)
    {
        // The counter gives each caller a class name of its own, which then shows up in stack
        // traces as "Errors.Caller1", "Errors.Caller2" and so on.
        ScriptingClassPtr caller = AddScript("Errors.Caller" + std::to_string(++callers), &mrt::kObjectClass);
        // The method keeps the address of the parameter, which is enough because Invoke finishes
        // before this function returns. The method must not be called later.
        ScriptingInvocation invocation(AddMethod(caller, "Call", {}, nullptr, &RunNative, &native,
                                                 mrt::kMethodAttrStatic));
        // The exception is only handed back. With logging left on it would add an entry of its own
        // to the log that a test is counting.
        invocation.SetLogException(false);
        invocation.Invoke();
        return invocation.GetException();
    }
    // Not static: each test gets a new fixture and starts at 0, and the expected traces rely on
    // the first caller being Errors.Caller1.
    int callers = 0;
};

TEST_F(ScriptErrorsTest, EachThrowReachesTheManagedCallerWithItsClassAndMessage)
{
    int value = 7;
    // Longer than the message buffer. The expected 5119 characters are what fits into 5120 bytes
    // with the terminator.
    const std::string text(6000, 'x');
    struct Case
    {
        std::function<void()> native;
        const char* className;
        std::string message;
    };
    // Each row gives the native call, the full name of the expected class and the message. The
    // last row throws nothing: RequireNonNull returns the pointer it was given, and both getters
    // then return an empty text for the null exception.
    const Case cases[] = {
        {[] { ThrowManagedException("System", "InvalidOperationException", "state %s", "bad"); },
         "System.InvalidOperationException", "state bad"},
        {[] { ThrowNullReference("no %s", "target"); }, "System.NullReferenceException", "no target"},
        {[] { ThrowArgumentError("Invalid mouse button index."); }, "System.ArgumentException",
         "Invalid mouse button index."},
        {[] { ThrowSecurityError("denied"); }, "System.Security.SecurityException", "denied"},
        {[] { ThrowEngineException("engine %d", 3); }, "OrvexEngine.OrvexException", "engine 3"},
        {[] { ThrowNullReferenceForObject(ScriptingStringNew("ignored")); }, "System.NullReferenceException", ""},
        {[] { RequireNonNull(static_cast<int*>(nullptr)); }, "System.NullReferenceException", "(null)"},
        // Script text goes in as an argument, never as the format; long
        // messages are cut to the buffer.
        {[&] { ThrowArgumentError("%s", "100%s %n"); }, "System.ArgumentException", "100%s %n"},
        {[&] { ThrowArgumentError("%s", text.c_str()); }, "System.ArgumentException", std::string(5119, 'x')},
        {[&] { EXPECT_EQ(&value, RequireNonNull(&value)); }, "", ""},
    };
    for (const Case& c : cases)
    {
        ScriptingObjectPtr exception = CallFromScript(c.native);
        SCOPED_TRACE(c.className);
        EXPECT_EQ(c.className, ScriptingExceptionGetClassName(exception));
        EXPECT_EQ(c.message, ScriptingExceptionGetMessage(exception));
    }
    // The engine's exception class is the engine assembly's own.
    ScriptingObjectPtr engine = CallFromScript([] { ThrowEngineException("x"); });
    // Compares the class itself, since a class of the same name in another assembly would pass a
    // check by name.
    EXPECT_EQ(EngineClass("OrvexException"), ScriptingObjectGetClass(engine));
}

// One entry per exception: the script side's message and both stack traces,
// the engine's fixed file and line, the object concerned.
TEST_F(ScriptErrorsTest, AnExceptionIsLoggedAsOneEntryWithTheObjectConcerned)
{
    ScriptingObjectPtr exception = CallFromScript([] { ThrowArgumentError("bad value %d", 7); });
    ASSERT_NE(nullptr, exception);
    // Opened only now, so that the two calls below account for all its entries.
    LogCapture log;
    LogScriptingException(exception, 1234);
    // The prefix goes in front of the class name, and an id of 0 means that no object is named.
    LogScriptingException(exception, 0, "Prefix: ");
    const std::vector<LogCapture::LogEntry> entries = log.LogEntries();
    ASSERT_EQ(2u, entries.size());
    // The logged text has the class name without its namespace, whereas
    // ScriptingExceptionGetClassName gives "System.ArgumentException".
    EXPECT_EQ("ArgumentException: bad value 7", entries[0].message);
    EXPECT_EQ("Prefix: ArgumentException: bad value 7", entries[1].message);
    EXPECT_EQ(kLogModeScriptingException, entries[0].mode);
    EXPECT_EQ(1234, entries[0].instanceID);
    EXPECT_EQ(0, entries[1].instanceID);
    EXPECT_EQ("currently not available on tarsel", entries[0].file);
    EXPECT_EQ(-1, entries[0].line);
    EXPECT_EQ(0, entries[0].errorNumber);
    // The trace as recorded, and cleaned by the script side: the runtime's
    // frame without its offset and unknown file.
    EXPECT_NE(std::string::npos, entries[0].rawStackTrace.find("  at Errors.Caller1.Call () [0x00000]"))
        << entries[0].rawStackTrace;
    EXPECT_EQ("Errors.Caller1.Call ()\n", entries[0].stackTrace);

    // The extraction throwing (it refuses a null exception) names the class
    // of the second exception, and the entry goes out without what is missing.
    log.Clear();
    // Two entries come out of this one call. The first reports the failed extraction as an error;
    // the second is the entry for the exception itself, with an empty message but still tied to
    // object 5.
    LogScriptingException(nullptr, 5);
    const std::vector<LogCapture::LogEntry> failed = log.LogEntries();
    ASSERT_EQ(2u, failed.size());
    EXPECT_EQ("Couldn't extract exception string from exception (another exception of class 'ArgumentException' "
              "was thrown while processing the stack trace)",
              failed[0].message);
    EXPECT_EQ(403, failed[0].line);
    EXPECT_EQ(kLogModeError, failed[0].mode);
    EXPECT_EQ("", failed[1].message);
    EXPECT_EQ(5, failed[1].instanceID);
}

// The manager's pre-hook gives main-thread messages the managed stack of
// their caller: the native position appended unless 0x4000, nothing with
// 0x40000, nothing from another thread.
TEST_F(ScriptErrorsTest, MainThreadLogMessagesGetTheirCallersManagedStack)
{
    struct Case
    {
        int mode;
        bool onWorker;
        std::string raw;
        std::string cleaned;
    };
    // The formatted frame; cleaning drops the bracketed native position.
    const std::string frame = "Errors.Caller1:Call()\n";
    // The frame already ends in a line break, so the position that follows after another one is
    // set off by an empty line. The cleaned trace is the same with and without the position.
    const Case cases[] = {
        {kLogModeError, false, frame + "\n[Game.cpp line 12]", "Errors.Caller1:Call()\n"},
        {kLogModeError | kLogModeNoSourcePosition, false, frame, "Errors.Caller1:Call()\n"},
        {kLogModeError | kLogModeNoStackTrace, false, "", ""},
        {kLogModeError, true, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        // Makes the caller Errors.Caller1 again in every round, because the expected frame has
        // that name written in.
        callers = 0;
        LogCapture log;
        // Capturing by reference is fine here: the call, and the worker thread inside it, are over
        // before this round ends.
        CallFromScript([&] {
            if (!c.onWorker)
            {
                LogMessage("from a script", 0, "Game.cpp", 12, c.mode);
                return;
            }
            std::thread worker([&] {
                // The worker is attached to the scripting runtime while it logs, so its empty
                // trace is due to the thread not being the main one, and not to the runtime not
                // knowing it. Attach and detach have to be paired on the same thread.
                ScriptingThreadPtr thread = ScriptingThreadAttach();
                LogMessage("from a script", 0, "Game.cpp", 12, c.mode);
                ScriptingThreadDetach(thread);
            });
            // Waits for the message to be logged before the entries are read, and keeps the
            // captured variables alive until the worker is done.
            worker.join();
        });
        const std::vector<LogCapture::LogEntry> entries = log.LogEntriesContaining("from a script");
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(c.raw, entries[0].rawStackTrace);
        EXPECT_EQ(c.cleaned, entries[0].stackTrace);
    }
    // Native code on the main thread has no managed caller: nothing added.
    LogCapture log;
    LogMessage("from native code", 0, "Game.cpp", 3, kLogModeError);
    ASSERT_EQ(1u, log.LogEntries().size());
    EXPECT_EQ("", log.LogEntries()[0].rawStackTrace);
}

// An extraction that succeeds with a known text, so that only the second step, the cleaning, can
// fail.
ScriptingObjectPtr FixedTrace(const ScriptingArguments&, ScriptingObjectPtr, void*)
{
    return ScriptingStringNew("  at Game.Player.Update () [0x00000] in <filename unknown>:0\n");
}

// Has no return statement because the throw does not come back to it.
ScriptingObjectPtr Fail(const ScriptingArguments&, ScriptingObjectPtr, void*)
{
    ThrowManagedException("System", "InvalidOperationException", "broken");
}

// A StackTraceUtility that fails: the stack-trace machinery never raises, it
// prints its line and the message goes out without the missing part.
TEST_F(ScriptErrorsTest, FailuresOfTheStackTraceMachineryArePrintedNotRaised)
{
    // The first round lets the extraction succeed and the cleaning fail; the second fails at the
    // extraction already.
    for (bool extractionFails : {false, true})
    {
        SCOPED_TRACE(extractionFails);
        // Each round has an image of its own, so the utility class of one round is not in the
        // assemblies of the other.
        const std::string image = extractionFails ? "BrokenExtract.dll" : "BrokenPostprocess.dll";
        ScriptingClassPtr utility = AddTestClass(image.c_str(), "OrvexEngine", "StackTraceUtility");
        AddMethod(utility, "ExtractStackTrace", {}, &mrt::kStringClass, extractionFails ? &Fail : &FixedTrace,
                  nullptr, mrt::kMethodAttrStatic);
        AddMethod(utility, "PostprocessStacktrace", {&mrt::kStringClass, &mrt::kBooleanClass}, &mrt::kStringClass,
                  &Fail, nullptr, mrt::kMethodAttrStatic);
        // Replaces the script manager for this round only. Its assemblies include the broken
        // image, so the look-up of StackTraceUtility finds the failing class.
        ScopedScriptManager broken({image, "OrvexEngine.dll"});
        LogCapture log;
        LogMessage("with a broken utility", 0, "Game.cpp", 9, kLogModeWarning);
        const std::vector<LogCapture::LogEntry> entries = log.LogEntriesContaining("with a broken utility");
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ("", entries[0].stackTrace);
        // Just one of the two lines is printed in each round: after a failed extraction there is
        // no trace to clean, so the second complaint does not follow.
        EXPECT_EQ(extractionFails ? 1u : 0u, log.CountContaining("Failed to extract tarsel stacktrace from Log message\n"));
        EXPECT_EQ(extractionFails ? 0u : 1u, log.CountContaining("Failed to postprocess stacktrace\n"));
        // When only the cleaning fails, the raw trace and the native position are kept. When the
        // extraction fails, both are missing.
        EXPECT_EQ(extractionFails ? "" : "  at Game.Player.Update () [0x00000] in <filename unknown>:0\n\n[Game.cpp line 9]",
                  entries[0].rawStackTrace);
    }
}

// ---- invocation

std::vector<std::string> g_Calls;

// Turns a call into one line of text: the method name from the user data, the class of the target
// if there is one, then each argument. Two(-3, true) on an object becomes "Two on
// Invocation.Target1 -3 1".
ScriptingObjectPtr Record(const ScriptingArguments& arguments, ScriptingObjectPtr target, void* name)
{
    std::string call = static_cast<const char*>(name);
    if (target != nullptr)
        call += " on " + std::string(ScriptingClassGetName(ScriptingObjectGetClass(target)));
    for (int i = 0; i < arguments.GetCount(); ++i)
    {
        call += " ";
        // Booleans and integers are both read as 32-bit values, so true shows as 1. A float is cut
        // to three characters, which turns "2.500000" into "2.5".
        if (arguments.GetKind(i) == ScriptingArguments::kBoolean || arguments.GetKind(i) == ScriptingArguments::kInt)
            call += std::to_string(*static_cast<const int32_t*>(arguments.GetPointer(i)));
        else if (arguments.GetKind(i) == ScriptingArguments::kFloat)
            call += std::to_string(*static_cast<const float*>(arguments.GetPointer(i))).substr(0, 3);
        else if (arguments.GetKind(i) == ScriptingArguments::kString)
            call += "\"" + ScriptingStringToUTF8(arguments.GetObject(i)) + "\"";
        else
            call += arguments.GetPointer(i) != nullptr ? "object" : "null";
    }
    g_Calls.push_back(call);
    return nullptr;
}

ScriptingObjectPtr Answer(const ScriptingArguments& arguments, ScriptingObjectPtr, void*)
{
    const bool value = arguments.GetInt(0) != 0;
    // Returns a boxed boolean, the only kind of result that InvokeBool can read as true.
    return ScriptingObjectNewWithData(&mrt::kBooleanClass, &value, sizeof(value));
}

ScriptingObjectPtr Throws(const ScriptingArguments&, ScriptingObjectPtr, void*)
{
    ThrowArgumentError("thrown");
}

class InvocationTest : public ScriptTest
{
protected:
    // Prepares two new classes for each test, the target deriving from the base. The method names
    // are passed as user data, which is a plain void pointer; the const_cast is harmless because
    // Record only reads them.
    void SetUp() override
    {
        ScriptTest::SetUp();
        // The list is global and would otherwise still hold the calls of the test before.
        g_Calls.clear();
        // The counter goes up here and is used again on the next line, so both classes of a pair
        // carry the same number.
        base = AddScript("Invocation.Base" + std::to_string(++s_Classes), &mrt::kObjectClass);
        klass = AddScript("Invocation.Target" + std::to_string(s_Classes), base);
        AddMethod(base, "Inherited", {}, nullptr, &Record, const_cast<char*>("Inherited"));
        AddMethod(klass, "Two", {&mrt::kInt32Class, &mrt::kBooleanClass}, nullptr, &Record, const_cast<char*>("Two"));
        AddMethod(klass, "One", {&mrt::kObjectClass}, nullptr, &Record, const_cast<char*>("One"));
        AddMethod(klass, "Three", {&mrt::kInt32Class, &mrt::kInt32Class, &mrt::kInt32Class}, nullptr, &Record,
                  const_cast<char*>("Three"));
        AddMethod(klass, "Throws", {}, nullptr, &Throws);
        AddMethod(klass, "Answer", {&mrt::kBooleanClass}, &mrt::kBooleanClass, &Answer);
    }
    static int s_Classes;
    ScriptingClassPtr base = nullptr;
    ScriptingClassPtr klass = nullptr;
};
int InvocationTest::s_Classes = 0;

TEST_F(InvocationTest, ArgumentsReachTheMethodAsTheRuntimeTakesThem)
{
    ScriptingObjectPtr target = ScriptingObjectNew(klass);
    ScriptingInvocation invocation(target, "Two");
    invocation.AddInt(-3);
    invocation.AddBoolean(true);
    // Two takes an int and a boolean, and two arguments were added.
    EXPECT_TRUE(invocation.Check());
    invocation.Invoke();
    // Found through the base class. Inherited declares no parameters, yet Invoke passes on all six
    // arguments: the count is compared only by Check and InvokeIfValid.
    ScriptingInvocation all(klass, "Inherited");
    all.AddFloat(2.5f);
    all.AddString("text");
    // Three characters including a null, so the string has to be made from its length and not up
    // to the first null.
    all.AddString(std::string("a\0b", 3));
    all.AddObject(nullptr);
    all.AddArray(ScriptingArrayNew(&mrt::kInt32Class, 4, 1));
    // Struct data is passed as an address, so Record sees a pointer that is not null and writes
    // "object".
    all.AddStructData(&target);
    all.Invoke();
    const std::string embedded("a\0b", 3);
    EXPECT_EQ((std::vector<std::string>{"Two on " + std::string(ScriptingClassGetName(klass)) + " -3 1",
                                        "Inherited 2.5 \"text\" \"" + embedded + "\" null object object"}),
              g_Calls);
    EXPECT_EQ(6, all.Arguments().GetCount());

    // A boolean is the address of a 32-bit 0 or 1 in the argument's own slot.
    ScriptingArguments block;
    block.AddInt(9);
    block.AddBoolean(false);
    block.AddBoolean(true);
    EXPECT_EQ(1, *static_cast<const int32_t*>(block.GetPointers()[2]));
    EXPECT_EQ(0, *static_cast<const int32_t*>(block.GetPointers()[1]));
    // The slots lie next to each other: the second argument starts one 32-bit value after the
    // first.
    EXPECT_EQ(static_cast<const void*>(static_cast<const int32_t*>(block.GetPointers()[0]) + 1), block.GetPointers()[1]);

    // The other constructors: by the script manager's look-up, and none.
    ScriptingInvocation byName(kScripts, "", ScriptingClassGetName(klass), "Three");
    EXPECT_NE(nullptr, byName.GetMethod());
    EXPECT_EQ(nullptr, ScriptingInvocation(klass, "Absent").GetMethod());
    // The cast is needed to pick the constructor that takes an object. A null object has no class
    // to search, so no method is found.
    EXPECT_EQ(nullptr, ScriptingInvocation(static_cast<ScriptingObjectPtr>(nullptr), "Two").GetMethod());
    EXPECT_EQ(nullptr, ScriptingInvocation().Invoke()) << "a missing method is not called";
}

TEST_F(InvocationTest, CountsAreAdjustedOrCheckedBeforeTheCall)
{
    ScriptingInvocation two(klass, "One");
    two.AddInt(1);
    two.AddInt(2);
    EXPECT_FALSE(two.Check());
    // Drops the arguments that the method has no parameter for, here the second of two.
    two.AdjustArgumentCount();
    EXPECT_EQ(1, two.Arguments().GetCount());
    EXPECT_TRUE(two.Check());
    ScriptingInvocation fewer(klass, "Three");
    fewer.AddInt(1);
    fewer.AddInt(2);
    // Works only downwards. Two arguments for three parameters stay two, and InvokeIfValid then
    // returns null without calling the method.
    fewer.AdjustArgumentCount();
    EXPECT_EQ(2, fewer.Arguments().GetCount()) << "never raised";
    EXPECT_EQ(nullptr, fewer.InvokeIfValid());
    // One has a parameter, and the look-up with -1 finds it all the same.
    ScriptingInvocationNoArgs noArgs(ScriptingClassGetMethod(klass, "One", -1));
    // True although One takes a parameter and none is given: this type does not hold the missing
    // argument against the call.
    EXPECT_TRUE(noArgs.Check());
    noArgs.InvokeIfValid();
    // Without arguments every parameter is null (the block is a cleared one).
    EXPECT_EQ(std::vector<std::string>{"One"}, g_Calls) << "InvokeIfValid of a mismatch calls nothing";
}

TEST_F(InvocationTest, AThrownExceptionIsKeptAndLoggedOnceUnlessLoggingIsOff)
{
    for (bool logged : {true, false})
    {
        SCOPED_TRACE(logged);
        LogCapture log;
        ScriptingInvocation invocation(klass, "Throws");
        // This id names the object in the log entry when the exception is logged.
        invocation.SetObjectInstanceID(77);
        invocation.SetLogException(logged);
        ScriptingObjectPtr exception = nullptr;
        // The exception comes back through the pointer and stays in the invocation as well, in
        // both rounds; switching the logging off does not hide it from the caller.
        EXPECT_EQ(nullptr, invocation.InvokeChecked(&exception));
        EXPECT_EQ(exception, invocation.GetException());
        EXPECT_EQ("System.ArgumentException", ScriptingExceptionGetClassName(exception));
        const std::vector<LogCapture::LogEntry> entries = log.LogEntries();
        ASSERT_EQ(logged ? 1u : 0u, entries.size());
        if (logged)
        {
            EXPECT_EQ("ArgumentException: thrown", entries[0].message);
            EXPECT_EQ(77, entries[0].instanceID);
        }
    }
    // InvokeBool: true only for a boxed true that came back without an exception.
    LogCapture quiet;
    for (bool answer : {true, false})
    {
        ScriptingInvocation ask(klass, "Answer");
        ask.AddBoolean(answer);
        // A boxed false also gives false, so the result alone does not tell a plain "no" from a
        // failed call.
        EXPECT_EQ(answer, ask.InvokeBool());
    }
    EXPECT_FALSE(ScriptingInvocation(klass, "Throws").InvokeBool());
    // Inherited returns null, which must count as false and not be unboxed.
    EXPECT_FALSE(ScriptingInvocation(klass, "Inherited").InvokeBool()) << "no result";
}

TEST_F(InvocationTest, AStaticCallWithAnEngineObjectPassesItsWrapper)
{
    ScriptingMethodPtr method = AddMethod(klass, "Fire", {EngineClass("GameObject")}, nullptr, &Record,
                                          const_cast<char*>("Fire"), mrt::kMethodAttrStatic);
    Object* gameObject = Object::Produce(ClassNameToID("GameObject"), 0, kMemBaseObject, kCreateDefault);
    InvokeStaticWithObject(method, gameObject);
    // A null method is skipped without an error, so the list below has a single entry.
    InvokeStaticWithObject(nullptr, gameObject);
    EXPECT_EQ(std::vector<std::string>{"Fire object"}, g_Calls);
    // The wrapper handed to the script stays cached on the engine object after the call.
    EXPECT_NE(nullptr, gameObject->GetCachedScriptingObject());
    DestroySingleObject(gameObject);
}

// What a constructor throws is logged, with no object named; null is nothing.
TEST_F(InvocationTest, ConstructingLogsWhatTheConstructorThrows)
{
    ScriptingClassPtr fragile = AddScript("Invocation.Fragile" + std::to_string(s_Classes), &mrt::kObjectClass);
    AddMethod(fragile, ".ctor", {}, nullptr, &Throws);
    LogCapture log;
    ScriptingObjectConstructLogged(nullptr);
    EXPECT_TRUE(log.LogEntries().empty());
    ScriptingObjectConstructLogged(ScriptingObjectNew(fragile));
    ASSERT_EQ(1u, log.LogEntries().size());
    EXPECT_EQ("ArgumentException: thrown", log.LogEntries()[0].message);
    EXPECT_EQ(0, log.LogEntries()[0].instanceID);
    // Still one entry in total: a class without a constructor has nothing to run and logs nothing.
    ScriptingObjectConstructLogged(ScriptingObjectNew(klass));
    EXPECT_EQ(1u, log.LogEntries().size()) << "a class without a constructor";

    // A string argument of an internal call.
    const ScriptingStringArg none{nullptr};
    // The accented letter takes two bytes in UTF-8, C3 A9, so the text only comes back unchanged
    // if it is decoded and encoded again properly.
    const ScriptingStringArg text{ScriptingStringNew("h\xC3\xA9llo")};
    EXPECT_TRUE(none.IsNull());
    // A null string converts to an empty text, so code that must tell the two apart has to ask
    // IsNull first.
    EXPECT_EQ("", none.ToUTF8());
    EXPECT_FALSE(text.IsNull());
    EXPECT_EQ("h\xC3\xA9llo", text.ToUTF8());
    EXPECT_EQ(text.string, text.Get());
}
}
