#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include <sys/stat.h>
#include <vector>

#include "Platform/ElidedLock.h"
#include "Platform/Folders.h"
#include "Platform/RegularFiles.h"
#include "Platform/Semaphore.h"
#include "Platform/SystemInfo.h"
#include "tests/support/HostilePaths.h"

TEST(PlatformStandIns, SemaphoreCountsSignalsAndWakesAWaiter)
{
    Semaphore semaphore;
    semaphore.Signal();
    semaphore.Signal();
    semaphore.WaitForSignal();  // two stored signals: neither wait blocks
    semaphore.WaitForSignal();

    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        semaphore.WaitForSignal();
        woke = true;
    });
    usleep(20000);
    EXPECT_FALSE(woke.load()) << "a wait on count 0 must block";
    semaphore.Signal();
    waiter.join();
    EXPECT_TRUE(woke.load());
}

TEST(PlatformStandIns, SemaphoreResetDropsStoredSignals)
{
    Semaphore semaphore;
    semaphore.Signal();
    semaphore.Reset();
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        semaphore.WaitForSignal();
        woke = true;
    });
    usleep(20000);
    EXPECT_FALSE(woke.load()) << "the stored signal survived the reset";
    semaphore.Signal();
    waiter.join();
}

// The heap bookkeeping's lock is skipped only while the process has a single
// thread: once another exists, the section excludes every other thread.
TEST(PlatformStandIns, ElidedLockLocksOnceThereAreThreads)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<bool> release{false};
    std::thread other([&] {
        while (!release)
            std::this_thread::yield();
    });
    {
        orvex::platform::ElidedLock lock(mutex);
        int result = -1;
        std::thread probe([&] {
            result = pthread_mutex_trylock(&mutex);
            if (result == 0)
                pthread_mutex_unlock(&mutex);
        });
        probe.join();
        EXPECT_EQ(EBUSY, result);
    }
    EXPECT_EQ(0, pthread_mutex_trylock(&mutex)) << "released at the end of the section";
    pthread_mutex_unlock(&mutex);
    release = true;
    other.join();
}

TEST(PlatformStandIns, ProcessorCountOverride)
{
    const int system = GetProcessorCount();
    EXPECT_GE(system, 1);
    SetProcessorCountOverride(1);
    EXPECT_EQ(1, GetProcessorCount());
    SetProcessorCountOverride(4);
    EXPECT_EQ(4, GetProcessorCount());
    SetProcessorCountOverride(0);
    EXPECT_EQ(system, GetProcessorCount());
}

TEST(PlatformStandIns, FoldersAreSettableAndDefaultToTheEnvironment)
{
    setenv("ORVEX_BUNDLE_PATH", "/opt/bundle", 1);
    setenv("ORVEX_CACHES_PATH", "/var/caches", 1);
    SetBundlePath(nullptr);
    SetCachesPath(nullptr);
    const char* bundle = GetBundlePath();
    EXPECT_STREQ("/opt/bundle", bundle);
    EXPECT_STREQ("/var/caches", GetCachesPath());
    EXPECT_EQ("/var/caches", GetUserCachesFolder());

    SetBundlePath("/elsewhere");
    EXPECT_STREQ("/elsewhere", GetBundlePath());
    EXPECT_STREQ("/opt/bundle", bundle) << "an earlier pointer keeps its text";

    unsetenv("ORVEX_CACHES_PATH");
    setenv("XDG_CACHE_HOME", "/xdg", 1);
    SetCachesPath(nullptr);
    EXPECT_STREQ("/xdg", GetCachesPath());
    unsetenv("XDG_CACHE_HOME");
    setenv("HOME", "/home/someone", 1);
    SetCachesPath(nullptr);
    EXPECT_STREQ("/home/someone/.cache", GetCachesPath());
    unsetenv("HOME");
    SetCachesPath(nullptr);
    EXPECT_EQ("", GetUserCachesFolder()) << "no caches folder when nothing names one";

    unsetenv("ORVEX_BUNDLE_PATH");
    SetBundlePath(nullptr);
    char program[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof(program) - 1), 0);
    std::string folder = program;
    folder.erase(folder.rfind('/'));
    EXPECT_EQ(folder, GetBundlePath()) << "the default is the running program's folder";
}

// A folder set on one thread while another reads it: every text read is one
// of the values set, never a mix of two.
TEST(PlatformStandIns, FoldersSetWhileOthersReadThem)
{
    const std::string first(200, 'a');
    const std::string second(100, 'b');
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; i < 20000; ++i)
            SetCachesPath((i % 2 ? first : second).c_str());
        done.store(true);
    });
    int mixed = 0;
    while (!done.load())
    {
        const std::string read = GetCachesPath();
        mixed += read != first && read != second && !read.empty() && read[0] != '/';
    }
    setter.join();
    EXPECT_EQ(0, mixed);
    SetCachesPath(nullptr);
}

TEST(PlatformStandIns, BackupExclusionAttribute)
{
    char path[] = "/tmp/orvex-backup-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);

    if (!SetExcludedFromBackup(path, true))
    {
        // A file system without user attributes refuses the call; nothing else may fail.
        EXPECT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << errno;
        unlink(path);
        GTEST_SKIP() << "no user extended attributes on /tmp";
    }
    unsigned char value = 0;
    EXPECT_EQ(1, getxattr(path, "user.com.apple.MobileBackup", &value, 1));
    EXPECT_EQ(1, value);
    EXPECT_TRUE(SetExcludedFromBackup(path, false));
    EXPECT_LT(getxattr(path, "user.com.apple.MobileBackup", &value, 1), 0);
    EXPECT_FALSE(SetExcludedFromBackup(path, false)) << "nothing left to remove";
    EXPECT_FALSE(SetExcludedFromBackup("/no/such/file", true));
    unlink(path);
}

// Outside files are read only when they are regular files: a folder (whose
// C++ stream read throws), a FIFO (whose opening blocks), a file that cannot
// be read and one that is gone all fail at once, and a file past the limit
// is refused before anything is allocated for it.
TEST(PlatformStandIns, OnlyRegularFilesAreReadOrWritten)
{
    char folder[] = "/tmp/orvex-regular-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    for (const orvex::test::HostilePath& hostile : orvex::test::MakeHostilePaths(folder, ".bin"))
    {
        std::vector<uint8_t> bytes{1};
        EXPECT_FALSE(orvex::platform::ReadRegularFile(hostile.path, bytes, 1 << 20)) << hostile.kind;
        EXPECT_TRUE(bytes.empty());
        const std::string kind = hostile.kind;
        if (kind == "a folder" || kind == "a FIFO")
        {
            EXPECT_EQ(orvex::platform::OpenRegularFile(hostile.path.c_str()), -1) << hostile.kind;
            for (const char* mode : {"rb", "wb", "ab", "r+b", "w+b"})
                EXPECT_EQ(orvex::platform::OpenRegularStream(hostile.path.c_str(), mode), nullptr) << hostile.kind;
        }
        // What a reader is told of a path that is there but no file; a path
        // that is not there is no refusal.
        const std::string why = kind == "a folder" ? "a folder, not a file" : kind == "a FIFO" ? "not a regular file" : "";
        EXPECT_EQ(orvex::platform::RefusalOf(hostile.path), why) << hostile.kind;
    }
    struct stat status;
    EXPECT_EQ(stat((std::string(folder) + "/fifo.bin").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));

    const std::string file = std::string(folder) + "/ten.bin";
    std::FILE* out = orvex::platform::OpenRegularStream(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("0123456789", out);
    std::fclose(out);
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(orvex::platform::ReadRegularFile(file, bytes, 9));
    EXPECT_EQ(orvex::platform::RefusalOf(file), "larger than 9 bytes");
    ASSERT_TRUE(orvex::platform::ReadRegularFile(file, bytes, 10));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    out = orvex::platform::OpenRegularStream(file.c_str(), "w");  // "w" empties a regular file
    ASSERT_NE(out, nullptr);
    std::fclose(out);
    ASSERT_TRUE(orvex::platform::ReadRegularFile(file, bytes, 10));
    EXPECT_TRUE(bytes.empty());
    unlink(file.c_str());
    orvex::test::RemoveHostilePaths(folder, ".bin");
    rmdir(folder);
}
