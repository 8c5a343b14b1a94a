#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <dirent.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/StreamedResource.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolders.h"

using orvex::test::TestPath;
using orvex::test::WriteTestFile;

namespace
{
int CountOpenDescriptorsOf(const std::string& path)
{
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* item = fds ? readdir(fds) : nullptr)
    {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + item->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
        if (length > 0 && std::string(target, length) == path)
            ++count;
    }
    if (fds)
        closedir(fds);
    return count;
}

int32_t ReadRange(const std::string& path, int64_t offset, int64_t size, std::string* out = nullptr)
{
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1));
    AsyncReadCommand request;
    request.path = path;
    request.buffer = buffer.data();
    request.offset = offset;
    request.size = size;
    AsyncReadRequest(request);
    AsyncReadSyncRequest(request);
    if (out)
        out->assign(buffer.data(), static_cast<size_t>(size));
    return request.status;
}
}

TEST(AsyncReadManager, ReadsRangesAndReportsFailures)
{
    ASSERT_TRUE(WriteTestFile(TestPath("data"), "0123456789"));
    std::string got;
    EXPECT_EQ(AsyncReadCommand::kStatusDone, ReadRange(TestPath("data"), 3, 4, &got));
    EXPECT_EQ("3456", got);
    EXPECT_EQ(AsyncReadCommand::kStatusDone, ReadRange(TestPath("data"), 0, 0)) << "a read of 0 bytes";
    EXPECT_EQ(AsyncReadCommand::kStatusFailed, ReadRange(TestPath("data"), 8, 4)) << "a short read fails";
    {
        orvex::test::LogCapture capture;
        EXPECT_EQ(AsyncReadCommand::kStatusFailed, ReadRange(TestPath("absent"), 0, 1));
        EXPECT_TRUE(capture.Contains("Could not open file " + TestPath("absent") + " for read")) << capture.AllText();
    }

    AsyncReadCommand odd;
    odd.command = 9;
    AsyncReadRequest(odd);
    AsyncReadSyncRequest(odd);
    EXPECT_EQ(AsyncReadCommand::kStatusFailed, odd.status) << "an unknown command fails";

    AsyncReadCommand never;
    EXPECT_EQ(AsyncReadCommand::kStatusNotRequested, never.status);
    AsyncReadSyncRequest(never);  // returns at once
    EXPECT_EQ(AsyncReadCommand::kStatusNotRequested, never.status);
}

TEST(AsyncReadManager, KeepsFiveFilesOpenAndClosesTheLeastRecentlyUsed)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i)
    {
        paths.push_back(TestPath("cached" + std::to_string(i)));
        ASSERT_TRUE(WriteTestFile(paths.back(), "cached file"));
    }
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(AsyncReadCommand::kStatusDone, ReadRange(paths[i], 0, 4));
    ASSERT_EQ(AsyncReadCommand::kStatusDone, ReadRange(paths[0], 0, 4));  // 1 is now the least recent
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(1, CountOpenDescriptorsOf(paths[i])) << i;
    ASSERT_EQ(AsyncReadCommand::kStatusDone, ReadRange(paths[5], 0, 4));
    EXPECT_EQ(0, CountOpenDescriptorsOf(paths[1])) << "the sixth file closes the least recently used";
    EXPECT_EQ(1, CountOpenDescriptorsOf(paths[0]));
    EXPECT_EQ(1, CountOpenDescriptorsOf(paths[5]));

    AsyncReadCloseCachedFile(paths[5]);
    EXPECT_EQ(0, CountOpenDescriptorsOf(paths[5]));
    AsyncReadCloseCachedFile(TestPath("not cached"));  // finishes all the same

    AsyncReadCommand closeAll;
    closeAll.command = AsyncReadCommand::kCommandCloseAllFiles;
    AsyncReadRequest(closeAll);
    AsyncReadSyncRequest(closeAll);
    EXPECT_EQ(AsyncReadCommand::kStatusDone, closeAll.status);
    for (const std::string& path : paths)
        EXPECT_EQ(0, CountOpenDescriptorsOf(path)) << path;
}

TEST(AsyncReadManager, EveryRequestIsAnsweredAcrossShutdown)
{
    ASSERT_TRUE(WriteTestFile(TestPath("many"), std::string(4096, 'm')));
    std::vector<char> buffer(64 * 64);
    std::vector<AsyncReadCommand> requests(64);
    {
        AsyncReadManager manager;
        for (size_t i = 0; i < requests.size(); ++i)
        {
            requests[i].path = TestPath("many");
            requests[i].buffer = &buffer[i * 64];
            requests[i].offset = static_cast<int64_t>(i * 64);
            requests[i].size = 64;
            manager.Request(requests[i]);
        }
        // Destroyed at once, with most requests still queued.
    }
    for (const AsyncReadCommand& request : requests)
        EXPECT_EQ(AsyncReadCommand::kStatusDone, request.status);

    // Without a manager a request fails at once instead of waiting for ever.
    CleanupAsyncReadManager();
    AsyncReadCommand late;
    late.path = TestPath("many");
    late.buffer = buffer.data();
    late.size = 1;
    AsyncReadRequest(late);
    AsyncReadSyncRequest(late);
    EXPECT_EQ(AsyncReadCommand::kStatusFailed, late.status);
    InitializeAsyncReadManager();
}

// Waiting callers execute requests the thread has not taken yet, beside the
// thread's own: with more files than stay open, both sides open and close
// files of the shared table while the others read.
TEST(AsyncReadManager, CallersAndTheThreadShareTheOpenFiles)
{
    constexpr int kFiles = 7;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i)
    {
        paths.push_back(TestPath("shared" + std::to_string(i)));
        ASSERT_TRUE(WriteTestFile(paths.back(), std::string(256, static_cast<char>('a' + i))));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            AsyncReadCommand ahead;
            char aheadBuffer[16];
            for (int i = 0; i < 200; ++i)
            {
                // One read left in the queue while the next is waited for.
                const int file = (i + t) % kFiles;
                ahead.path = paths[static_cast<size_t>((file + 1) % kFiles)];
                ahead.buffer = aheadBuffer;
                ahead.offset = i % 200;
                ahead.size = sizeof(aheadBuffer);
                AsyncReadRequest(ahead);
                std::string got;
                if (ReadRange(paths[static_cast<size_t>(file)], i % 240, 16, &got) != AsyncReadCommand::kStatusDone ||
                    got != std::string(16, static_cast<char>('a' + file)))
                    ++wrong;
                AsyncReadSyncRequest(ahead);
                if (ahead.status != AsyncReadCommand::kStatusDone ||
                    aheadBuffer[0] != static_cast<char>('a' + (file + 1) % kFiles))
                    ++wrong;
                if (i % 50 == 0)
                    AsyncReadCloseCachedFile(paths[static_cast<size_t>(file)]);
            }
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(0, wrong.load());
}

// Once a file's read has been fast, a read of it made while nothing is queued
// is answered by the request itself, without waking the thread. (Timing
// decides which reads are fast: any of a few tries will do.)
TEST(AsyncReadManager, AReadOfAFileInMemoryIsDoneAtOnce)
{
    ASSERT_TRUE(WriteTestFile(TestPath("in memory"), "0123456789"));
    ASSERT_EQ(AsyncReadCommand::kStatusDone, ReadRange(TestPath("in memory"), 0, 4));
    // "Fast" is a timing of the file's last read: on a loaded machine a read
    // can be preempted past it, so keep trying for a while, not a fixed count.
    bool atOnce = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!atOnce && std::chrono::steady_clock::now() < giveUp)
    {
        char buffer[4] = {};
        AsyncReadCommand request;
        request.path = TestPath("in memory");
        request.buffer = buffer;
        request.offset = 5;
        request.size = 4;
        AsyncReadRequest(request);
        atOnce = __atomic_load_n(&request.status, __ATOMIC_ACQUIRE) == AsyncReadCommand::kStatusDone;
        AsyncReadSyncRequest(request);
        ASSERT_EQ(AsyncReadCommand::kStatusDone, request.status);
        EXPECT_EQ("5678", std::string(buffer, 4));
    }
    EXPECT_TRUE(atOnce);
    EXPECT_EQ(AsyncReadCommand::kStatusFailed, ReadRange(TestPath("in memory"), 8, 4)) << "a short read still fails";
}

TEST(AsyncReadManager, StreamedResourceEquality)
{
    StreamedResource a{"archive:/CAB-1.resS", 16, 400};
    StreamedResource b = a;
    EXPECT_EQ(a, b);
    b.m_Size = 401;
    EXPECT_NE(a, b);
}
