#include "Platform/Services/Device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/PlatformUUID.h"
#include "Platform/RegularFiles.h"

namespace orvex::ui
{
const char* const kVendorIdentifierFileName = "OrvexVendorIdentifier";

namespace
{
// Function-local: other static initialisers ask for the system version.
struct DeviceState
{
    DeviceSettings settings;
    bool read = false;
    std::string vendorIdentifier;
};
DeviceState& Device_State()
{
    static DeviceState state;
    return state;
}

std::string Device_Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

void Device_ReadNumber(const std::string& text, double& out)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && *end == '\0' && value > 0 && value < 1e6)
        out = value;
}

// A screen whose sides, in pixels, a surface can have: points times the
// native scale (when set, else the scale) within 1 to kMaxScreenPixels.
constexpr double kMaxScreenPixels = 16384;
// The largest settings file and kept identifier read (a few lines each).
constexpr uint64_t kMaxDeviceSettingsBytes = 64 << 10;
constexpr uint64_t kMaxKeptIdentifierBytes = 256;

bool Device_ScreenFits(const DeviceSettings& settings)
{
    const double scale = settings.screenNativeScale > 0 ? settings.screenNativeScale : settings.screenScale;
    for (double side : {settings.screenWidth * scale, settings.screenHeight * scale,
                        settings.screenWidth * settings.screenScale, settings.screenHeight * settings.screenScale})
        if (!(side >= 1 && side <= kMaxScreenPixels))
            return false;
    return true;
}

// A path the settings name, relative ones from the settings file's folder.
std::string Device_PathFrom(const char* settingsPath, const std::string& value)
{
    if (value.empty() || value[0] == '/')
        return value;
    const std::string settings(settingsPath);
    const size_t slash = settings.rfind('/');
    return slash == std::string::npos ? value : settings.substr(0, slash + 1) + value;
}

void Device_ReadIdiom(const std::string& text, int& out)
{
    if (text == "0" || text == "phone")
        out = kUserInterfaceIdiomPhone;
    else if (text == "1" || text == "pad")
        out = kUserInterfaceIdiomPad;
}
}

bool LoadDeviceSettings(const char* path)
{
    Device_State().read = true;
    Device_State().settings = DeviceSettings();
    Device_State().vendorIdentifier.clear();
    if (path == nullptr || *path == '\0')
        return true;
    // Through the guarded road: a regular file of at most a few lines.
    std::vector<uint8_t> bytes;
    if (!orvex::platform::ReadRegularFile(path, bytes, kMaxDeviceSettingsBytes))
        return false;
    std::istringstream file(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(file, line))
    {
        line = Device_Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = Device_Trim(line.substr(0, equals));
        const std::string value = Device_Trim(line.substr(equals + 1));
        if (key == "model")
            Device_State().settings.model = value;
        else if (key == "hardwareModel")
            Device_State().settings.hardwareModel = value;
        else if (key == "bundleIdentifier")
            Device_State().settings.bundleIdentifier = value;
        else if (key == "bundleVersion")
            Device_State().settings.bundleVersion = value;
        else if (key == "systemName")
            Device_State().settings.systemName = value;
        else if (key == "systemVersion")
            Device_State().settings.systemVersion = value;
        else if (key == "vendorIdentifier")
            Device_State().settings.vendorIdentifier = value;
        else if (key == "microphone")
            Device_State().settings.microphone =
                value == "silence" || value == "tone" ? value : Device_PathFrom(path, value);
        else if (key == "backCameraFrames")
            Device_State().settings.backCameraFrames = Device_PathFrom(path, value);
        else if (key == "backCameraCalibration")
            Device_State().settings.backCameraCalibration = value;
        else if (key == "idiom")
            Device_ReadIdiom(value, Device_State().settings.idiom);
        else if (key == "screenWidth")
            Device_ReadNumber(value, Device_State().settings.screenWidth);
        else if (key == "screenHeight")
            Device_ReadNumber(value, Device_State().settings.screenHeight);
        else if (key == "screenScale")
            Device_ReadNumber(value, Device_State().settings.screenScale);
        else if (key == "screenNativeScale")
            Device_ReadNumber(value, Device_State().settings.screenNativeScale);
    }
    DeviceSettings& settings = Device_State().settings;
    if (!Device_ScreenFits(settings))
    {
        const DeviceSettings defaults;
        std::fprintf(stderr, "device settings %s: a screen of %g x %g points at scale %g (native %g) has sides outside "
                     "1 to %g pixels; the default screen is kept\n", path, settings.screenWidth,
                     settings.screenHeight, settings.screenScale, settings.screenNativeScale, kMaxScreenPixels);
        settings.screenWidth = defaults.screenWidth;
        settings.screenHeight = defaults.screenHeight;
        settings.screenScale = defaults.screenScale;
        settings.screenNativeScale = defaults.screenNativeScale;
    }
    return true;
}

const DeviceSettings& GetDeviceSettings()
{
    if (!Device_State().read)
        LoadDeviceSettings(std::getenv("ORVEX_DEVICE_SETTINGS"));
    return Device_State().settings;
}

void SetDeviceSettings(const DeviceSettings& settings)
{
    Device_State().read = true;
    Device_State().settings = settings;
    Device_State().vendorIdentifier.clear();
}

const std::string& DeviceVendorIdentifier()
{
    if (Device_State().vendorIdentifier.empty())
    {
        const DeviceSettings& settings = GetDeviceSettings();
        // The system keeps its identifier for as long as the application is
        // installed; the stand-in keeps the one it made in the Library folder.
        const char* library = GetLibraryPath();
        const std::string kept =
            library != nullptr && *library != '\0' ? std::string(library) + "/" + kVendorIdentifierFileName : "";
        std::string stored;
        std::vector<uint8_t> bytes;
        if (!kept.empty() && orvex::platform::ReadRegularFile(kept, bytes, kMaxKeptIdentifierBytes))
            stored.assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t('\n')));
        if (!settings.vendorIdentifier.empty())
        {
            Device_State().vendorIdentifier = settings.vendorIdentifier;
        }
        else if (stored.size() == 36)
        {
            Device_State().vendorIdentifier = stored;
        }
        else
        {
            uint8_t bytes[16];
            platform::CreateUUIDBytes(bytes);
            char text[37];
            std::snprintf(text, sizeof(text),
                          "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1],
                          bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                          bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
            Device_State().vendorIdentifier = text;
            if (!kept.empty())
                std::ofstream(kept) << text << "\n";
        }
    }
    return Device_State().vendorIdentifier;
}
}
