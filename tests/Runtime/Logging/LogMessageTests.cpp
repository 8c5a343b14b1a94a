/*
 * Log calls are checked by their effect at the console: a LogCapture in scope records channel and
 * text, and the test compares those records with literal strings. The pre-hook and the console
 * print hook are installed through free functions and outlast a test, so a test that installs one
 * puts nullptr back itself. The once-logged set lasts between tests too, which is why tests that
 * rely on it clear it first.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Logging/LogHooks.h"
#include "tests/support/ConcurrentRuns.h"
#include "tests/support/LogCapture.h"

using orvex::test::LogCapture;
using orvex::test::RunHereAndOnThreads;

TEST(LogMessage, FormatsWithoutErrorNumber)
{
    LogCapture capture;
    // An error number of 0 leaves out the "Error:" part. The empty file name still gets its place,
    // hence the two spaces before "Line:".
    LogMessage("M", 0, "", 12, kLogModeError);
    ASSERT_EQ(1u, capture.Count());
    EXPECT_EQ(kConsoleChannelError, capture.Entries()[0].channel);
    EXPECT_EQ("M\n \n(Filename:  Line: 12)\n\n", capture.Entries()[0].text);
}

TEST(LogMessage, FormatsWithErrorNumber)
{
    LogCapture capture;
    // A nonzero number is put ahead of the file name inside the same parentheses: "(Error: 5
    // Filename: ...".
    LogMessage("M", 5, "", 12, kLogModeError);
    ASSERT_EQ(1u, capture.Count());
    EXPECT_EQ("M\n \n(Error: 5 Filename:  Line: 12)\n\n", capture.Entries()[0].text);
}

TEST(LogMessage, ChannelFollowsMode)
{
    // Pairs a mode with the channel it must reach. Mode 0 goes to the error channel, while the two
    // scripting modes go to the plain log channel.
    struct Case
    {
        int mode;
        int channel;
    } const cases[] = {
        {kLogModeError, kConsoleChannelError},   {kLogModeLog, kConsoleChannelLog},
        {kLogModeWarning, kConsoleChannelWarning}, {kLogModeFatal, kConsoleChannelError},
        {kLogModeScriptingError, kConsoleChannelLog}, {kLogModeScriptingException, kConsoleChannelLog},
        {0x80, kConsoleChannelWarning},          {0x2, kConsoleChannelAssert},
        {0x200000, kConsoleChannelAssert},       {0x0, kConsoleChannelError},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case keeps Entries()[0] tied to the mode under test.
        LogCapture capture;
        LogMessage("x", 0, "f.cpp", 1, c.mode);
        ASSERT_EQ(1u, capture.Count());
        EXPECT_EQ(c.channel, capture.Entries()[0].channel) << "mode 0x" << std::hex << c.mode;
    }
}

namespace
{
// The hook has no context parameter to report through, so it leaves its findings in these globals.
int g_PreHookCalls = 0;
std::string g_PreHookMessage;

// Rewrites the reference parameters to show which of them reach the output: trace, file and line
// do, hookText does not.
void MovingPreHook(const std::string& message, std::string& hookText, std::string& stackTrace, int, std::string& file,
                   int& line, int, int)
{
    ++g_PreHookCalls;
    g_PreHookMessage = message;
    hookText = "ignored";
    stackTrace = "at Somewhere()\n";
    file = "Script.cs";
    line = 40;
}

void LoggingPreHook(const std::string&, std::string&, std::string&, int, std::string&, int&, int, int)
{
    // Logging from inside logging is dropped, not recursed into.
    LogMessage("inner", 0, "", 1, kLogModeError);
}
}

TEST(LogMessage, PreHookAddsStackTraceAndMovesSourcePosition)
{
    // Reset here because the counter would otherwise carry over when the test is repeated in one
    // process.
    g_PreHookCalls = 0;
    LogCapture capture;
    SetLogPreHook(&MovingPreHook);
    LogMessage("M", 0, "orig.cpp", 12, kLogModeWarning);
    // Removed before the checks: a failing ASSERT returns at once and would leave the hook
    // installed for later tests.
    SetLogPreHook(nullptr);
    EXPECT_EQ(1, g_PreHookCalls);
    EXPECT_EQ("M", g_PreHookMessage);
    ASSERT_EQ(1u, capture.Count());
    EXPECT_EQ("M\nat Somewhere()\n \n(Filename: Script.cs Line: 40)\n\n", capture.Entries()[0].text);

    LogMessage("N", 0, "", 3, kLogModeLog);
    EXPECT_EQ(1, g_PreHookCalls) << "a removed hook is not called";
}

TEST(LogMessage, LoggingFromThePreHookIsDropped)
{
    LogCapture capture;
    SetLogPreHook(&LoggingPreHook);
    LogMessage("outer", 0, "", 2, kLogModeError);
    SetLogPreHook(nullptr);
    // One entry means the inner call was dropped while the outer message still went through.
    ASSERT_EQ(1u, capture.Count());
    EXPECT_TRUE(capture.Contains("outer"));
}

namespace
{
int NestedLoggingPrintHook(int, const char*, va_list)
{
    LogMessage("from the print", 0, "", 1, kLogModeError);
    return 0;
}
}

TEST(LogMessage, LoggingInsideTheConsolePrintIsDropped)
{
    // The nested message would recurse forever without the per-thread guard.
    SetConsolePrintHook(&NestedLoggingPrintHook);
    // Nothing is counted for this call. That it returns at all is the check.
    LogMessage("outer", 0, "", 2, kLogModeError);
    SetConsolePrintHook(nullptr);
    LogCapture capture;
    LogMessage("after", 0, "", 3, kLogModeError);
    EXPECT_EQ(1u, capture.Count()) << "the guard is cleared after the message";
}

TEST(PrintConsole, HookReturningZeroSuppressesStandardOutput)
{
    LogCapture capture(false);
    // googletest allows one stdout capture at a time, so each CaptureStdout needs its
    // GetCapturedStdout before the next.
    testing::internal::CaptureStdout();
    PrintConsole("hidden %d\n", 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("", out);
    ASSERT_EQ(1u, capture.Count());
    EXPECT_EQ(kConsoleChannelPlain, capture.Entries()[0].channel);
    EXPECT_EQ("hidden 1\n", capture.Entries()[0].text);
}

TEST(PrintConsole, PrintsToStandardOutputWithoutHook)
{
    testing::internal::CaptureStdout();
    PrintConsole("shown %s\n", "text");
    EXPECT_EQ("shown text\n", testing::internal::GetCapturedStdout());

    // With true the capture records the text and also lets it through to standard output.
    LogCapture passing(true);
    testing::internal::CaptureStdout();
    PrintConsole("both\n");
    EXPECT_EQ("both\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(1u, passing.Count());
}

TEST(PrintConsoleLines, CutsLongLinesAndSkipsBreaks)
{
    LogCapture capture;
    const std::string longLine(2500, 'a');
    // With -1 the pieces hold at most 1023 characters before the added line break: 2500 = 1023 +
    // 1023 + 454.
    PrintConsoleLines(longLine.c_str(), -1);
    ASSERT_EQ(3u, capture.Count());
    EXPECT_EQ(std::string(1023, 'a') + "\n", capture.Entries()[0].text);
    EXPECT_EQ(std::string(1023, 'a') + "\n", capture.Entries()[1].text);
    EXPECT_EQ(std::string(454, 'a') + "\n", capture.Entries()[2].text);

    capture.Clear();
    // With a limit of 4, "first" becomes "firs" and "t", and "abcdefgh" splits evenly with no
    // empty piece after it. Runs of \r and \n add no entries.
    PrintConsoleLines("\r\n\nfirst\r\n\r\nsecond\nabcdefgh", 4);
    std::vector<std::string> texts;
    for (const auto& e : capture.Entries())
        texts.push_back(e.text);
    EXPECT_EQ((std::vector<std::string>{"firs\n", "t\n", "seco\n", "nd\n", "abcd\n", "efgh\n"}), texts);
}

TEST(LogMessageOnce, LogsEachTripleOnceUntilCleared)
{
    // None of the triples logged before.
    ClearLoggedOnceMessages();
    LogCapture capture;
    LogMessageOnce("once", kLogModeWarning, 7);
    LogMessageOnce("once", kLogModeWarning, 8);  // another object
    LogMessageOnce("once", kLogModeWarning, 7);
    LogMessageOnce("once", kLogModeError, 7);    // another mode
    LogMessageOnce("once!", kLogModeWarning, 7); // another text
    // Five calls give four entries, since the third repeats the first triple.
    EXPECT_EQ(4u, capture.Count());
    EXPECT_EQ(kConsoleChannelWarning, capture.Entries()[0].channel);
    EXPECT_EQ("once\n \n(Filename:  Line: 0)\n\n", capture.Entries()[0].text);

    ClearLoggedOnceMessages();
    LogMessageOnce("once", kLogModeWarning, 7);
    EXPECT_EQ(5u, capture.Count());
}

TEST(LogMessageFormat, FormatsTheText)
{
    LogCapture capture;
    ORVEX_LOG_ERROR_FORMAT("value %d of %s", 3, "x");
    ASSERT_EQ(1u, capture.Count());
    // A find result of 0 means the text starts with this string. What follows "Line: " is left
    // open.
    EXPECT_EQ(0u, capture.Entries()[0].text.find("value 3 of x\n \n(Filename:  Line: "));
}

// Threads log once each the same messages: every message is logged exactly
// once (the once-logged set changes under its lock).
TEST(LogMessageOnce, FromManyThreadsEachMessageOnce)
{
    ClearLoggedOnceMessages();
    LogCapture capture;
    // The runs share the same 500 texts. If testing and inserting were not one step under the
    // lock, two threads could both log a text and the count would pass 500.
    RunHereAndOnThreads(3, [] {
        for (int i = 0; i < 500; ++i)
            LogMessageOnce(("once from any thread " + std::to_string(i)).c_str(), kLogModeWarning, 7);
    });
    EXPECT_EQ(500u, capture.CountContaining("once from any thread"));
}
