// A device settings file from bytes (ORVEX_DEVICE_SETTINGS names one at
// start-up), then used as the shell uses the device: the main screen made
// from it and connected as the main display, the view's drawable sizes, every
// target resolution of the player settings, the launch image for each
// orientation, the model's generation and density, the system version
// compared as the version checks compare it, the vendor identifier and the
// back camera listed from the settings, its calibration at the kit's size.
// Whatever the file says, the screen's pixel sizes are sizes a surface can
// have (positive ints).
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Classes/Orvex/DeviceInfo.h"
#include "Classes/Orvex/DisplayManager.h"
#include "Classes/UI/SplashScreen.h"
#include "Platform/Graphics/EAGL.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/Screen.h"

namespace
{
void CheckPixels(double value)
{
    if (!(value >= 1 && value <= 2147483647.0))
        __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/device_settings_" + std::to_string(getpid()) + ".txt";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    if (size != 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
    if (!orvex::ui::LoadDeviceSettings(path.c_str()))
        __builtin_trap();
    std::remove(path.c_str());
    const orvex::ui::DeviceSettings& settings = orvex::ui::GetDeviceSettings();

    orvex::ui::Screen::ResetForTests();
    const std::shared_ptr<orvex::ui::Screen>& screen = orvex::ui::Screen::Main();
    {
        DisplayConnection display(screen);
        CheckPixels(display.GetScreenWidth());
        CheckPixels(display.GetScreenHeight());
        const int generation = OrvexDeviceGenerationForModel(settings.model.c_str());
        OrvexScreenDPIForGeneration(generation, 160.0f);
        for (int target = 0; target <= 8; ++target)
        {
            int width = 0, height = 0;
            OrvexTargetResolutionFor(target, generation, display.GetScreenWidth(), display.GetScreenHeight(), &width,
                                     &height);
        }
    }
    orvex::gfx::EAGLLayer layer;
    layer.SetBoundsSize(screen->GetBoundsWidth(), screen->GetBoundsHeight());
    layer.SetContentsScale(screen->GetNativeScale());
    if (layer.GetDrawablePixelWidth() < 1 || layer.GetDrawablePixelHeight() < 1)
        __builtin_trap();

    const SplashEnvironment environment = SplashEnvironment::Current();
    const SplashFlags flags = ComputeSplashFlags(environment);
    for (int orientation = 0; orientation <= 5; ++orientation)
        LaunchImageName(environment, flags, orientation);
    for (const char* version : {"4.0", "7.0", "8.0", "10.3.1"})
        orvex::foundation::CompareVersionNumeric(settings.systemVersion, version);
    orvex::ui::DeviceVendorIdentifier();
    for (const orvex::media::CaptureDeviceRef& camera : orvex::media::VideoCaptureDevices())
    {
        const orvex::media::CaptureCalibration calibration = camera->GetCalibration(640, 480);
        if (!std::isfinite(calibration.focalX) || !std::isfinite(calibration.centreY) || !(calibration.focalX > 0))
            __builtin_trap();
    }
    orvex::ui::Screen::ResetForTests();
    return 0;
}
