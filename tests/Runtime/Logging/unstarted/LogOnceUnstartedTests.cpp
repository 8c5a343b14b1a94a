#include <gtest/gtest.h>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "tests/support/LogCapture.h"

// Before the start-up registry creates the once-logged set, and after its
// cleanup, every call logs.
TEST(LogMessageOnce, LogsEveryCallWithoutTheSet)
{
    orvex::test::LogCapture capture;
    LogMessageOnce("early", kLogModeWarning, 1);
    LogMessageOnce("early", kLogModeWarning, 1);
    EXPECT_EQ(2u, capture.Count());

    RunInitCallbacks();
    LogMessageOnce("early", kLogModeWarning, 1);
    LogMessageOnce("early", kLogModeWarning, 1);
    EXPECT_EQ(3u, capture.Count());

    RunCleanupCallbacks();
    LogMessageOnce("early", kLogModeWarning, 1);
    LogMessageOnce("early", kLogModeWarning, 1);
    EXPECT_EQ(5u, capture.Count());
}
