// The start-up driver: the camera-access answers (granted, refused, late on
// another thread, a system without the question), the orientation flags, and
// the log redirection into the caches folder (in a child process: it takes
// the process's error stream).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Platform/ChildProcess.h"
#include "Platform/Folders.h"
#include "Platform/Media/Capture.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/Entry/KitStartup.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Api/VideoBackgroundRenderer.h"
#include "tests/support/KitLogCapture.h"

namespace
{
using namespace VRIX;
namespace media = orvex::media;

// CountingStartup is registered as a plain function with no captures, so its call count and the
// result it returns have to live outside it, where each test can read and set them.
std::atomic<int> g_Startups{0};
std::atomic<int32_t> g_StartupResult{1};

int32_t CountingStartup()
{
    ++g_Startups;
    return g_StartupResult.load();
}

class KitStartupDriver : public ::testing::Test
{
protected:
    // These globals outlive a single test, so the count goes back to 0 and the result to 1, the
    // value a successful start-up returns, before the counting function is registered.
    void SetUp() override
    {
        g_Startups = 0;
        g_StartupResult = 1;
        setKitStartup(&CountingStartup);
    }
    // Reply mode, offered flag and registered start-up outlive the test too. Pending answers are
    // waited for first, so that none arrives after the settings have changed or during the next
    // test.
    void TearDown() override
    {
        media::WaitForCameraAccessAnswers();
        media::SetCameraAccessReply(media::CameraAccessReply::kGrant);
        media::SetCameraAccessRequestOffered(true);
        setKitStartup(nullptr);
    }
};

// Matches any part of a captured line, so text before or after the message makes no difference.
bool Logged(const orvex::test::KitLogCapture& log, const std::string& text)
{
    for (const auto& line : log.Lines())
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

TEST_F(KitStartupDriver, EachCameraAccessAnswer)
{
    // A start-up result of 1 comes out of the driver as 0, while a negative one passes through
    // unchanged. A refusal gives -3 with no start-up call. The "old system" row keeps kRefuse on
    // purpose: when the question isn't offered, the reply has no effect and the start-up still
    // runs.
    const struct
    {
        const char* name;
        bool offered;
        media::CameraAccessReply reply;
        int32_t startupResult;
        int32_t expected;
        int startups;
    } cases[] = {
        {"granted", true, media::CameraAccessReply::kGrant, 1, 0, 1},
        {"refused", true, media::CameraAccessReply::kRefuse, 1, -3, 0},
        {"old system", false, media::CameraAccessReply::kRefuse, 1, 0, 1},
        {"granted, start-up refused", true, media::CameraAccessReply::kGrant, -2, -2, 1},
        {"old system, start-up refused", false, media::CameraAccessReply::kGrant, -1, -1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_Startups = 0;
        g_StartupResult = c.startupResult;
        media::SetCameraAccessRequestOffered(c.offered);
        media::SetCameraAccessReply(c.reply);
        // Built anew for each case and before the driver runs, so a failure line from an earlier
        // case can't satisfy the checks below.
        orvex::test::KitLogCapture log;
        EXPECT_EQ(initVRIXiOS(1), c.expected);
        EXPECT_EQ(g_Startups.load(), c.startups);
        EXPECT_TRUE(Logged(log, "Initializing Vesprin..."));
        // Checks both directions: a negative result must log the failure, and a result of 0 must
        // not.
        EXPECT_EQ(Logged(log, "VRIX initialization failed"), c.expected < 0);
        // Index 1 yields the portrait flag, and the GLES2 flag is there as well, even in the cases
        // that fail.
        EXPECT_EQ(initParameters(), kStartupPortrait | kStartupGLES2);
        media::WaitForCameraAccessAnswers();
    }
}

TEST_F(KitStartupDriver, ALateAnswerFromAnotherThread)
{
    // With kHold the request stays open until the test answers it, which lets the polling be
    // observed midway.
    media::SetCameraAccessReply(media::CameraAccessReply::kHold);
    // Polled while the question is open: 50, and the start-up waits.
    EXPECT_EQ(initStep(), 50);
    EXPECT_EQ(initStep(), 50);
    EXPECT_EQ(g_Startups.load(), 0);
    ASSERT_TRUE(media::AnswerCameraAccessRequest(true));
    media::WaitForCameraAccessAnswers();
    // The granted answer alone doesn't count as the start-up here; after it, a step reports 100
    // and the count has gone from 0 to 1.
    EXPECT_EQ(initStep(), 100);
    EXPECT_EQ(g_Startups.load(), 1);

    // The driver itself polls until an answer comes while it waits.
    std::thread user([] {
        // AnswerCameraAccessRequest returns false while no request is held, so this loop retries
        // until initVRIXiOS has asked. The thread has to be running first, because the call below
        // blocks until the answer comes.
        while (!media::AnswerCameraAccessRequest(false))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(initVRIXiOS(3), -3);
    user.join();
    // Still the one call from the first half: the refusal added none.
    EXPECT_EQ(g_Startups.load(), 1);
    EXPECT_FALSE(media::AnswerCameraAccessRequest(true));  // nothing held any more
}

// The orientation reaches both readers: the render manager, which draws by
// it, and the platform ("arrgrvr"), which projections and scan lines read.
TEST(KitStartupFlags, OrientationIndexAndFlags)
{
    PLInstallPlatformHooks();
    VideoBackgroundRenderer& background = VideoBackgroundRenderer::instance();
    const struct
    {
        int32_t index;
        uint32_t orientation;
    } indices[] = {{0, kSurfaceLandscapeLeft}, {1, kSurfacePortrait},      {2, kSurfacePortraitUpsideDown},
                   {3, kSurfaceLandscapeLeft}, {4, kSurfaceLandscapeRight}, {5, kSurfaceLandscapeLeft}};
    for (const auto& c : indices)
    {
        setSurfaceOrientationiOS(c.index);
        EXPECT_EQ(static_cast<uint32_t>(PLGetSurfaceOrientation()), c.orientation) << c.index;
        EXPECT_EQ(static_cast<uint32_t>(background.surfaceOrientation()), c.orientation) << c.index;
    }
    // Neither index yields a flag, yet the table above has both end in landscape left, the
    // orientation used when nothing matches.
    EXPECT_EQ(startupFlagsForOrientationIndex(0), 0);
    EXPECT_EQ(startupFlagsForOrientationIndex(5), 0);
    // The first match wins: 4, then 8, then 16.
    EXPECT_EQ(surfaceOrientationFromFlags(4 | 8 | 16), kSurfacePortrait);
    EXPECT_EQ(surfaceOrientationFromFlags(8 | 16), kSurfaceLandscapeRight);
    EXPECT_EQ(surfaceOrientationFromFlags(16 | 32), kSurfacePortraitUpsideDown);

    setInitParameters(kStartupGLES1 | kStartupGLES2 | kStartupPortrait);
    setSurfaceOrientationFromFlags(kStartupPortrait);
    // Portrait was set just before and is also in the parameters, but preparing the platform puts
    // both readers back to landscape left. With both GLES flags given, the interface value is the
    // one ending in 2.
    EXPECT_EQ(preparePlatform(), 1);
    EXPECT_EQ(startupPlatformSettings().renderingInterface, 0x40000002);
    EXPECT_EQ(static_cast<uint32_t>(PLGetSurfaceOrientation()), kSurfaceLandscapeLeft);
    EXPECT_EQ(static_cast<uint32_t>(background.surfaceOrientation()), kSurfaceLandscapeLeft);
    // Preparing again without flags shows that the interface value is worked out anew each time,
    // not kept from the previous call.
    setInitParameters(0);
    preparePlatform();
    EXPECT_EQ(startupPlatformSettings().renderingInterface, 0x40000000);
}

// The inode of what the error stream writes to.
ino_t ErrorStreamFile()
{
    struct stat info;
    // A redirected stream points to a different file, so comparing this number before and after
    // reveals it. A failed fstat gives 0.
    return ::fstat(STDERR_FILENO, &info) == 0 ? info.st_ino : 0;
}

TEST(KitLogRedirection, OnlyIntoAnExistingLogFolder)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array, and
    // the path is built only after the call.
    char pattern[] = "/tmp/vrix-log-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path caches(pattern);
    EXPECT_TRUE(RunInChildProcess([&] {
        SetCachesPath(caches.c_str());
        const ino_t before = ErrorStreamFile();
        setInitParameters(kStartupGLES2);
        // No "VRIX/log": nothing made, the stream untouched.
        return ErrorStreamFile() == before && std::filesystem::is_empty(caches);
    }));
    std::filesystem::create_directories(caches / "VRIX" / "log");
    EXPECT_TRUE(RunInChildProcess([&] {
        // Set again because the first child's setting ended with that process.
        SetCachesPath(caches.c_str());
        setInitParameters(kStartupGLES2);
        std::fprintf(stderr, "after the redirection\n");
        // Pushes the text out before the child ends, however the redirected stream is buffered.
        std::fflush(stderr);
        return true;
    }));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(caches / "VRIX" / "log"))
    {
        ++files;
        const std::string name = entry.path().filename().string();
        // "console-YYYYMMDD_HHMMSS.log"
        ASSERT_EQ(name.size(), std::string("console-20261218_004500.log").size()) << name;
        // Offsets follow from the lengths: 8 for the prefix, 8 date digits up to the underscore at
        // 16, 6 time digits from 17, the extension at 23, 27 in all. The size check above must
        // stop the test first, since substr(23) throws on a name shorter than that.
        EXPECT_EQ(name.substr(0, 8), "console-");
        EXPECT_EQ(name[16], '_');
        EXPECT_EQ(name.substr(23), ".log");
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "after the redirection\n");
    }
    // Without this count, an empty folder would skip the loop and pass.
    EXPECT_EQ(files, 1);
    std::filesystem::remove_all(caches);
}
}
