#include "Classes/HeadlessPlayer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Classes/OrvexAppController.h"
#include "Classes/Orvex/RenderingGLES.h"
#include "Platform/Folders.h"
#include "Platform/FMOD/fmod_headless.h"
#include "Platform/RegularFiles.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/Utilities/PlatformUtilities.h"

namespace
{
double FixedStepLoopTime()
{
    return orvex::ui::RunLoop::Main().Now();
}
}

bool ParseHeadlessPlayerOptions(int argc, const char* const* argv, HeadlessPlayerOptions& options, std::string& error)
{
    options = HeadlessPlayerOptions();
    options.engineArguments.push_back(argc > 0 && argv[0] != nullptr ? argv[0] : "orvex-player");
    int i = 1;
    for (; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--frames")
        {
            if (i + 1 >= argc)
            {
                error = "--frames needs a number of frames";
                return false;
            }
            const char* text = argv[++i];
            char* end = nullptr;
            errno = 0;
            const unsigned long long value = std::strtoull(text, &end, 10);
            if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0 || value == 0)
            {
                error = std::string("--frames needs a positive number, not \"") + text + "\"";
                return false;
            }
            options.frames = value;
        }
        else if (arg == "--resume")
            options.resume = true;
        else if (arg == "--fixed-step")
            options.fixedStep = true;
        else if (arg == "--version")
            options.version = true;
        else if (arg == "--demo")
            options.demo = true;
        else if (arg == "--camera-view")
            options.cameraView = true;
        else if (arg == "--actions")
        {
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
            {
                error = "--actions needs an action script";
                return false;
            }
            options.actionsPath = argv[++i];
        }
        else if (arg == "--write-frames")
        {
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
            {
                error = "--write-frames needs a folder";
                return false;
            }
            options.writeFramesFolder = argv[++i];
        }
        else if (arg == "--audio-wav")
        {
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
            {
                error = "--audio-wav needs a file";
                return false;
            }
            options.audioWavPath = argv[++i];
        }
        else if (arg == "--")
        {
            ++i;
            break;
        }
        else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-')
        {
            error = "unknown option " + arg;
            return false;
        }
        else
            break;
    }
    if (options.cameraView && !options.demo)
    {
        error = "--camera-view goes with --demo";
        return false;
    }
    // A scripted session walks the camera view's app.
    if (!options.actionsPath.empty() && !options.demo)
    {
        error = "--actions goes with --demo";
        return false;
    }
    if (!options.actionsPath.empty())
        options.cameraView = true;
    if (i < argc)
        options.appPath = argv[i++];
    for (; i < argc; ++i)
        options.engineArguments.push_back(argv[i]);
    return true;
}

void MakeAppPathAbsolute(HeadlessPlayerOptions& options)
{
    if (options.appPath.empty())
        return;
    std::error_code failure;
    const std::filesystem::path absolute = std::filesystem::absolute(options.appPath, failure);
    if (!failure)
        options.appPath = absolute.lexically_normal().string();
}

bool ApplyHeadlessPlayerOptions(const HeadlessPlayerOptions& options, std::string& error)
{
    if (!options.writeFramesFolder.empty())
    {
        std::error_code failure;
        const std::filesystem::path folder = std::filesystem::absolute(options.writeFramesFolder, failure);
        if (!failure)
            std::filesystem::create_directories(folder, failure);
        if (failure)
        {
            error = "cannot make the frames folder " + options.writeFramesFolder + ": " + failure.message();
            return false;
        }
        SetPresentedFramesFolder(folder.string());
    }
    if (!options.audioWavPath.empty())
    {
        // The kit reads its device when the audio manager creates the system.
        FMOD::Headless::DeviceConfig device = FMOD::Headless::GetDeviceConfig();
        std::error_code failure;
        device.wavPath = std::filesystem::absolute(options.audioWavPath, failure).string();
        if (failure)
        {
            error = "cannot use the audio file " + options.audioWavPath + ": " + failure.message();
            return false;
        }
        FMOD::Headless::SetDeviceConfig(device);
    }
    // The device the application runs on: the file the environment names,
    // else the one in the application's folder, read before anything asks.
    const char* named = std::getenv("ORVEX_DEVICE_SETTINGS");
    if (named == nullptr || *named == '\0')
    {
        const std::filesystem::path settings =
            std::filesystem::path(options.appPath) / orvex::ui::kAppDeviceSettingsFileName;
        // Whatever is there is read through the guarded road (which refuses
        // what is no regular file), not passed over as if it were absent.
        std::error_code ignored;
        if (std::filesystem::symlink_status(settings, ignored).type() != std::filesystem::file_type::not_found &&
            !orvex::ui::LoadDeviceSettings(settings.c_str()))
        {
            const std::string refusal = orvex::platform::RefusalOf(settings.string());
            error = "cannot read the device settings " + settings.string() + (refusal.empty() ? "" : ": " + refusal);
            return false;
        }
    }
    orvex::ui::SetMainBundlePath(options.appPath);
    // The application's folder is its bundle for every reader of resources
    // (the kit's data sets among them), as on the phone, unless the
    // environment names another.
    const char* bundle = std::getenv("ORVEX_BUNDLE_PATH");
    if (bundle == nullptr || *bundle == '\0')
        SetBundlePath(options.appPath.c_str());
    // Its caches (the kit's keys and calibration among them) are its own,
    // inside its folder as on the phone, not the user's, unless the
    // environment names a folder.
    const char* caches = std::getenv("ORVEX_CACHES_PATH");
    if ((caches == nullptr || *caches == '\0') && !options.appPath.empty())
        SetCachesPath((std::filesystem::path(options.appPath) / kAppCachesFolder).c_str());
    orvex::ui::RunLoop& loop = orvex::ui::RunLoop::Main();
    loop.SetFixedStep(options.fixedStep);
    // A fixed-step run's engine time follows the loop's turns, not the wall
    // clock, so that two runs show the same frames; the normal run keeps the
    // start-up clock.
    SetPlayerClock(options.fixedStep ? &FixedStepLoopTime : nullptr);
    loop.SetDisplayLinkTickLimit(options.frames);
    if (!options.resume)
        return true;
    // Launching schedules the home page for the first turn; the resume goes
    // right after it.
    static const int s_ResumeObserver = 0;
    orvex::foundation::NotificationCenter::Default().AddObserver(
        &s_ResumeObserver, orvex::ui::kApplicationDidFinishLaunchingNotification,
        [](const orvex::foundation::Notification&) {
            orvex::foundation::NotificationCenter::Default().RemoveObserver(&s_ResumeObserver);
            orvex::ui::RunLoop::Main().PerformAfterDelay(0, [] {
                if (OrvexAppController* controller = GetAppController())
                    controller->MyOrvexResume();
            });
        });
    return true;
}
