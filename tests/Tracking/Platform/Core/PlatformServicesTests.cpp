// Memory, threads, locks, clocks, stopwatches and the console log of the
// platform layer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "Platform/PlatformTime.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Core/PlatformCoreTesting.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/KitWallClock.h"

namespace
{
char* RawBlockOf(void* block)
{
    char* raw;
    std::memcpy(&raw, static_cast<char*>(block) - sizeof(raw), sizeof(raw));
    return raw;
}

TEST(PlatformMemory, AlignedBlocksKeepTheirRawAddressBelow)
{
    void* block = PLAlignedAlloc(100, 16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_GE(static_cast<char*>(block) - RawBlockOf(block), 8);
    std::memset(block, 0xAB, 100);
    PLAlignedFree(block);

    void* minimal = PLAlignedAlloc(0, 1);
    ASSERT_NE(minimal, nullptr);
    EXPECT_EQ(static_cast<char*>(minimal) - RawBlockOf(minimal), 8);
    PLAlignedFree(minimal);

    for (uint32_t alignment = 1; alignment <= 4096; alignment *= 2)
    {
        void* p = PLAlignedAlloc(33, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        EXPECT_LE(static_cast<char*>(p) - RawBlockOf(p), static_cast<ptrdiff_t>(alignment + 7));
        std::memset(p, 1, 33);
        PLAlignedFree(p);
    }
    PLAlignedFree(nullptr);
}

TEST(PlatformMemory, RefusedAlignedRequests)
{
    PLGetLastError();
    EXPECT_EQ(PLAlignedAlloc(16, 12), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    EXPECT_EQ(PLAlignedAlloc(16, 0), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    EXPECT_EQ(PLAlignedAlloc(SIZE_MAX - 4, 16), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
}

TEST(PlatformMemory, ReallocKeepsTheBytes)
{
    char* p = static_cast<char*>(PLMalloc(8));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abcdefg", 8);
    p = static_cast<char*>(PLRealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abcdefg");
    PLFree(p);
    PLFree(nullptr);
}

void* StoreArgument(void* argument)
{
    static_cast<std::atomic<int>*>(argument)->store(42);
    return nullptr;
}

TEST(PlatformThreads, ThreadRunsItsEntryAndJoinsOnce)
{
    std::atomic<int> value{0};
    PLThread* thread = PLThreadCreate(&StoreArgument, &value);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(PLThreadJoin(thread), 0);
    EXPECT_EQ(value.load(), 42);
    EXPECT_EQ(PLThreadJoin(thread), 0) << "a joined thread answers at once";
    EXPECT_EQ(PLThreadDestroy(thread), 0);

    // A thread nobody joins leaves nothing behind either (it writes to a value
    // that outlives the test).
    static std::atomic<int> outliving{0};
    PLThread* unjoined = PLThreadCreate(&StoreArgument, &outliving);
    ASSERT_NE(unjoined, nullptr);
    EXPECT_EQ(PLThreadDestroy(unjoined), 0);
}

TEST(PlatformThreads, PriorityModesAndHandleErrors)
{
    std::atomic<int> value{0};
    PLThread* thread = PLThreadCreate(&StoreArgument, &value);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(PLThreadSetPriority(thread, 0), 0);
    PLGetLastError();
    EXPECT_EQ(PLThreadSetPriority(thread, 2), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorOutOfRange);
    PLThreadJoin(thread);
    PLThreadDestroy(thread);

    const struct
    {
        const char* call;
        int result;
    } nulls[] = {{"join", PLThreadJoin(nullptr)},
                 {"destroy", PLThreadDestroy(nullptr)},
                 {"priority", PLThreadSetPriority(nullptr, 0)},
                 {"lock", PLMutexLock(nullptr)},
                 {"unlock", PLMutexUnlock(nullptr)},
                 {"signal", PLConditionSignal(nullptr)},
                 {"wait", PLConditionWait(nullptr, nullptr)},
                 {"timed wait", PLConditionTimedWait(nullptr, nullptr, 0)},
                 {"stopwatch", PLStopwatchStart(nullptr)}};
    for (const auto& n : nulls)
        EXPECT_EQ(n.result, -1) << n.call;
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidHandle);
    EXPECT_EQ(PLThreadCreate(nullptr, nullptr), nullptr);
    EXPECT_EQ(PLSleepMilliseconds(0), 0);
    EXPECT_EQ(PLSleepMilliseconds(-1), -1);
}

TEST(PlatformLocks, TryLockOfAHeldMutexFails)
{
    PLMutex* mutex = PLMutexCreate();
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(PLMutexTryLock(mutex), 0);
    EXPECT_EQ(PLMutexTryLock(mutex), -1);
    EXPECT_EQ(PLMutexUnlock(mutex), 0);
    EXPECT_EQ(PLMutexDestroy(mutex), 0);
}

TEST(PlatformLocks, TimedWaitRunsOutWithCodeEight)
{
    PLMutex* mutex = PLMutexCreate();
    PLCondition* condition = PLConditionCreate();
    ASSERT_NE(condition, nullptr);
    PLMutexLock(mutex);
    PLGetLastError();
    EXPECT_EQ(PLConditionTimedWait(condition, mutex, 0), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorTimedOut);
    // The outcome form answers the reason and stores nothing.
    EXPECT_EQ(PLConditionTimedWaitOutcome(condition, mutex, 1), kPLErrorTimedOut);
    EXPECT_EQ(PLGetLastError(), kPLErrorNone);
    PLMutexUnlock(mutex);
    EXPECT_EQ(PLConditionDestroy(condition), 0);
    EXPECT_EQ(PLMutexDestroy(mutex), 0);
}

TEST(PlatformLocks, TimedWaitDeadlineCarriesIntoSeconds)
{
    const struct
    {
        PLWallTime now;
        uint32_t milliseconds;
        int64_t seconds;
        int64_t nanoseconds;
    } cases[] = {{{10, 900000}, 1500, 12, 400000000},
                 {{5, 0}, 999, 5, 999000000},
                 {{5, 999999}, 1, 6, 999000},
                 {{7, 1}, 0, 7, 1000},
                 {{0, 0}, 4294967295u, 4294967, 295000000}};
    for (const auto& c : cases)
    {
        const PLDeadline d = PLTimedWaitDeadline(c.now, c.milliseconds);
        EXPECT_EQ(d.seconds, c.seconds) << c.milliseconds;
        EXPECT_EQ(d.nanoseconds, c.nanoseconds) << c.milliseconds;
    }
}

TEST(PlatformStopwatch, ElapsedTimeCarriesMicroseconds)
{
    orvex::test::KitWallClock clock;
    PLStopwatch* stopwatch = PLStopwatchCreate();
    uint64_t elapsed = 99;
    PLGetLastError();
    EXPECT_EQ(PLStopwatchStop(stopwatch, &elapsed), -1) << "never started";
    EXPECT_EQ(PLGetLastError(), kPLErrorNotSupported);
    EXPECT_EQ(PLStopwatchElapsed(stopwatch, &elapsed), -1);
    EXPECT_EQ(elapsed, 0u);

    const struct
    {
        PLWallTime start;
        PLWallTime stop;
        uint64_t elapsed;
    } cases[] = {{{10, 900000}, {12, 100000}, 1200000},
                 {{10, 100000}, {12, 900000}, 2800000},
                 {{3, 500000}, {3, 500000}, 0},
                 {{12, 0}, {11, 999999}, 0}};  // a clock stepped back gives no time, not a wrapped count
    for (const auto& c : cases)
    {
        clock.Set(c.start.seconds, c.start.microseconds);
        ASSERT_EQ(PLStopwatchStart(stopwatch), 0);
        clock.Set(c.stop.seconds, c.stop.microseconds);
        ASSERT_EQ(PLStopwatchElapsed(stopwatch, &elapsed), 0);
        EXPECT_EQ(elapsed, c.elapsed);
        ASSERT_EQ(PLStopwatchStop(stopwatch, &elapsed), 0);
        EXPECT_EQ(elapsed, c.elapsed);
    }
    EXPECT_EQ(PLStopwatchStop(stopwatch, nullptr), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    EXPECT_EQ(PLStopwatchDestroy(stopwatch), 0);
}

TEST(PlatformClocks, MonotonicNanosecondsFollowTheTimebase)
{
    orvex::platform::SetTimebaseInfoForTests(125, 3);
    const uint64_t before = orvex::platform::GetMonotonicTicks();
    const int64_t nanoseconds = PLGetMonotonicNanoseconds();
    const uint64_t after = orvex::platform::GetMonotonicTicks();
    EXPECT_GE(nanoseconds, static_cast<int64_t>(before / 3 * 125));
    EXPECT_LE(nanoseconds, static_cast<int64_t>(after / 3 * 125 + 125));
    orvex::platform::SetTimebaseInfoForTests(1, 0);
    EXPECT_EQ(PLGetMonotonicNanoseconds(), 0);
    orvex::platform::SetTimebaseInfoForTests(1, 1);
    EXPECT_GT(PLGetMonotonicNanoseconds(), 0);
}

TEST(PlatformClocks, SecondConversions)
{
    const struct
    {
        double seconds;
        int64_t nanoseconds;
    } cases[] = {{1.5, 1500000000},   {-0.5, -500000000}, {1e-10, 0},
                 {NAN, 0},            {1e30, INT64_MAX},  {-1e30, INT64_MIN}};
    for (const auto& c : cases)
        EXPECT_EQ(PLSecondsToNanoseconds(c.seconds), c.nanoseconds) << c.seconds;
    EXPECT_DOUBLE_EQ(PLNanosecondsToSeconds(2500000000), 2.5);
    EXPECT_EQ(PLNanosecondsToNative(17), 17);
    EXPECT_EQ(PLNativeToNanoseconds(-3), -3);
}

TEST(PlatformClocks, WallClockAndDates)
{
    const double epoch = PLGetEpochTime();
    const uint64_t nanoseconds = PLGetEpochNanoseconds();
    EXPECT_NEAR(static_cast<double>(nanoseconds) / 1e9, epoch, 5.0);

    int32_t year = 0, month = 0, day = 0, second = -1;
    ASSERT_EQ(PLGetLocalDateTime(&year, &month, &day, nullptr, nullptr, &second), 0);
    EXPECT_GE(year, 2023);
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && second >= 0 && second <= 60);

    uint32_t size = 0;
    ASSERT_EQ(PLGetUtcDateString(nullptr, &size), 0);
    ASSERT_GT(size, 20u);
    char small[8];
    uint32_t smallSize = sizeof(small);
    PLGetLastError();
    EXPECT_EQ(PLGetUtcDateString(small, &smallSize), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    std::string text(size, '\0');
    ASSERT_EQ(PLGetUtcDateString(text.data(), &size), 0);
    EXPECT_NE(text.find(" GMT"), std::string::npos) << text;
    EXPECT_EQ(PLGetUtcDateString(text.data(), nullptr), -1);
}

// A line with its process identifier taken out: "ERROR/AR() text".
std::string WithoutIdentifier(const std::string& line)
{
    const size_t open = line.find('(');
    const size_t close = line.find(") ");
    return open == std::string::npos || close == std::string::npos ? line : line.substr(0, open + 1) + line.substr(close);
}

TEST(PlatformLog, LevelsAndRefusals)
{
    orvex::test::KitLogCapture capture;
    PLGetLastError();
    EXPECT_EQ(PLLog(0, "T", "hidden"), 0);
    EXPECT_EQ(PLLog(6, "T", "hidden"), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorOutOfRange);
    EXPECT_EQ(PLLog(-1, "T", "hidden"), -1);
    const char* noFormat = nullptr;
    EXPECT_EQ(PLLog(1, "T", noFormat), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);

    EXPECT_EQ(PLLog(kPLLogWarning, "TAG", "n=%d", 5), 0);
    EXPECT_EQ(PLLog(kPLLogVerbose, nullptr, "two\n\n"), 0);
    EXPECT_EQ(PLLogError(kPLErrorFailed, "bad %s", "thing"), 0);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    EXPECT_EQ(PLLogDebug("dbg"), 0);

    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, kPLLogWarning);
    EXPECT_EQ(WithoutIdentifier(lines[0].text), "WARNING/TAG() n=5");
    EXPECT_EQ(WithoutIdentifier(lines[1].text), "VERBOSE/() two\n") << "one trailing newline goes";
    EXPECT_EQ(WithoutIdentifier(lines[2].text), "ERROR/AR() bad thing");
    EXPECT_EQ(WithoutIdentifier(lines[3].text), "DEBUG/AR() dbg");
}

TEST(PlatformLog, LongLinesAreCutWithThePrefixIncluded)
{
    orvex::test::KitLogCapture capture;
    const std::string message(1500, 'm');
    PLLog(kPLLogError, "AR", "%s", message.c_str());

    // The caller's own conversion sits just where the cut falls: it is still
    // formatted, never split into a dangling '%'.
    const std::string format = std::string(1010, 'x') + "%s|%d";
    PLLog(kPLLogError, "AR", format.c_str(), "yz", 7);

    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string prefix = lines[0].text.substr(0, lines[0].text.find(") ") + 2);
    EXPECT_EQ(lines[0].text.size(), static_cast<size_t>(kPLLogLineMax));
    EXPECT_EQ(lines[0].text, prefix + message.substr(0, kPLLogLineMax - prefix.size()));
    EXPECT_EQ(lines[1].text, (prefix + std::string(1010, 'x') + "yz|7").substr(0, kPLLogLineMax));
}

TEST(PlatformLog, ProfilingHooksDoNothing)
{
    EXPECT_EQ(PLPerfRecordTimer("CameraProcessingTime", nullptr, 1.0), 0);
    EXPECT_EQ(PLPerfLogValue("PixelConversionTime", "\"value\":%f", 2.0), 0);
}
}
