/*
 * Drives start-up as a small state machine that a caller polls. The first initStep prepares the
 * platform and asks for camera access; the answer arrives through OnCameraAccess, possibly on
 * another thread, and a later poll acts on it by running the kit's start-up or reporting the
 * refusal. The driver lock guards only the progress value, while flags, orientation and rendering
 * interface are separate atomics. setInitParameters must come before the start-up runs, because
 * preparePlatform reads the flags it stored. The C entry wraps all this in a blocking loop.
 */
#include "Tracking/Api/StartupDriver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Folders.h"
#include "Platform/Media/Capture.h"
#include "Tracking/Api/KitStartup.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformExtensions.h"

namespace VRIX
{
namespace
{
std::atomic<KitStartup> g_Startup{&VRIX::init};
std::atomic<int32_t> g_InitParameters{0};
std::atomic<uint32_t> g_SurfaceOrientation{kSurfaceLandscapeLeft};
std::atomic<int32_t> g_RenderingInterface{kPLRenderingNone};

// The driver's lock: the polling thread against the thread the access answer
// comes on. A leaf; the kit's start-up runs outside it. Never destroyed: an
// answer may come late in the process's exit.
std::mutex& DriverLock()
{
    static std::mutex* lock = new std::mutex();
    return *lock;
}
// -1 means not begun, 50 waiting for the answer, 75 settled and ready to start, -3 refused. It
// returns to -1 whenever a start-up ends, so the next poll begins afresh.
int32_t g_Progress = -1;  // under the driver lock

void SystemConsole(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

void RedirectLog()
{
    const std::string folder = GetUserCachesFolder() + "/VRIX/log";
    struct stat info;
    // Without the empty test, a missing caches folder would make the path "/VRIX/log" at the root
    // of the file system. The folder is never created here; its presence is what turns redirection
    // on.
    if (GetUserCachesFolder().empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The stamp takes 15 characters for a four-digit year, plus the terminator.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    const std::string path = folder + "/console-" + stamp + ".log";
    std::fprintf(stderr, "Redirecting log messages to %s\n", path.c_str());
    std::fflush(stderr);
    // Opened first, then put in the stream's place: a file that cannot be
    // made leaves the error stream as it was (reopening would close it).
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return;
    ::dup2(::fileno(file), STDERR_FILENO);
    // After dup2 the error descriptor refers to the same open file by itself, so closing this
    // stream doesn't end the redirection.
    std::fclose(file);
}

int32_t RunStartup()
{
    const int32_t result = g_Startup.load()();
    // The start-up reports success as 1, which the polling loop would take for unfinished
    // progress; 100 ends the loop. Negative failures pass through unchanged.
    return result == 1 ? 100 : result;
}

void OnCameraAccess(bool granted)
{
    // Both writes below happen under one lock, so a poll can't see 75 and start the kit after a
    // refusal.
    std::lock_guard<std::mutex> guard(DriverLock());
    g_Progress = 75;
    if (!granted)
    {
        SystemConsole("User denied access to the camera");
        g_Progress = -3;
    }
}
}

int32_t startupFlagsForOrientationIndex(int32_t orientationIndex)
{
    switch (orientationIndex)
    {
        case 1:
            return kStartupPortrait;
        case 2:
            return kStartupPortraitUpsideDown;
        case 3:
            return kStartupLandscapeLeft;
        case 4:
            return kStartupLandscapeRight;
        default:
            return 0;
    }
}

uint32_t surfaceOrientationFromFlags(int32_t flags)
{
    // The order decides when several flags are set: 8|16 gives landscape right. The landscape-left
    // flag needs no test, since it shares the fallback with 0.
    if ((flags & kStartupPortrait) != 0)
        return kSurfacePortrait;
    if ((flags & kStartupLandscapeRight) != 0)
        return kSurfaceLandscapeRight;
    if ((flags & kStartupPortraitUpsideDown) != 0)
        return kSurfacePortraitUpsideDown;
    return kSurfaceLandscapeLeft;
}

void setInitParameters(int32_t flags)
{
    // Redirection comes first, so messages written to the error stream from here on land in the
    // log file.
    RedirectLog();
    g_InitParameters.store(flags);
}

int32_t initParameters()
{
    return g_InitParameters.load();
}

void setKitStartup(KitStartup startup)
{
    g_Startup.store(startup != nullptr ? startup : &VRIX::init);
}

int32_t initStep()
{
    int32_t progress;
    {
        std::unique_lock<std::mutex> guard(DriverLock());
        // Only the first poll of a start-up enters here; later ones go straight to reading the
        // progress.
        if (g_Progress == -1)
        {
            // The platform modules' hooks (the camera's among them) and
            // extension functions, before PLInit walks them.
            PLInstallPlatformHooks();
            PLInit();
            if (!orvex::media::CanRequestCameraAccess())
            {
                // Old systems: no question to ask.
                g_Progress = 75;
                // The start-up runs without the lock, as it may take long and the lock must stay a
                // leaf.
                guard.unlock();
                const int32_t result = RunStartup();
                guard.lock();
                g_Progress = -1;
                return result;
            }
            // Set before the question is asked. Written afterwards, it could overwrite an answer
            // that had already arrived, and the polling would wait for ever.
            g_Progress = 50;
            // The answer may come on this very thread inside the request, and OnCameraAccess takes
            // the same non-recursive mutex.
            guard.unlock();
            orvex::media::RequestCameraAccess(&OnCameraAccess);
            guard.lock();
        }
        progress = g_Progress;  // the answer may have come already
    }
    // Still waiting, so the progress is kept for the next poll. The other values end the start-up:
    // -3 skips the kit and is returned as it is.
    if (progress == 50)
        return progress;
    if (progress == 75)
        progress = RunStartup();
    std::lock_guard<std::mutex> guard(DriverLock());
    g_Progress = -1;
    return progress;
}

void setSurfaceOrientationFromFlags(int32_t flags)
{
    g_SurfaceOrientation.store(surfaceOrientationFromFlags(flags));
}

uint32_t surfaceOrientation()
{
    return g_SurfaceOrientation.load();
}

int32_t preparePlatform()
{
    const int32_t flags = g_InitParameters.load();
    if ((flags & kStartupGLES1) != 0)
        SystemConsole("Vesprin does not support OpenGL ES 1.x");
    // Only the GLES2 bit of the flags is carried over. Index 3 gives flags 32|2 = 34, and 34 & 2
    // leaves 2 to be joined with kPLRenderingNone.
    g_RenderingInterface.store((flags & kStartupGLES2) | kPLRenderingNone);
    // This replaces an orientation handed on earlier, so a caller that wants another one must set
    // it after this preparation.
    g_SurfaceOrientation.store(kSurfaceLandscapeLeft);
    return 1;
}

StartupPlatformSettings startupPlatformSettings()
{
    return StartupPlatformSettings{nullptr, g_RenderingInterface.load()};
}
}

extern "C" {
int32_t initVRIXiOS(int32_t orientationIndex)
{
    VRIX::KitLogger::instance().info("Initializing Vesprin...");
    VRIX::setInitParameters(VRIX::startupFlagsForOrientationIndex(orientationIndex) | VRIX::kStartupGLES2);
    int32_t result;
    for (;;)
    {
        result = VRIX::initStep();
        // 50 keeps the loop going; 100 and negative codes leave it. The call blocks its thread
        // until the user has answered.
        if (result < 0 || result > 99)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (result >= 0)
        return 0;
    VRIX::KitLogger::instance().error("VRIX initialization failed");
    return result;
}

void setSurfaceOrientationiOS(int32_t orientationIndex)
{
    VRIX::setSurfaceOrientationFromFlags(VRIX::startupFlagsForOrientationIndex(orientationIndex));
}
}
