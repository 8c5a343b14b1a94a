#pragma once
#include <string>

// The device stand-in: what the phone said about itself (hardware model,
// system name and version, the vendor identifier, the user-interface idiom,
// the main screen's size and scale), read once from a settings file of
// "key = value" lines: the file ORVEX_DEVICE_SETTINGS names, else the one the
// player finds in the application's folder (kAppDeviceSettingsFileName), else
// none. A key
// the file lacks keeps its default, which describes a recent phone with a
// 320 x 568 point screen at scale 2, so that every version test takes its
// newest branch. Main thread only (the values are read once, then fixed).
namespace orvex::ui
{
enum UserInterfaceIdiom
{
    kUserInterfaceIdiomPhone = 0,
    kUserInterfaceIdiomPad = 1,
};

struct DeviceSettings
{
    std::string model = "iPhone6,1";       // the hardware control "hw.machine"
    std::string hardwareModel = "N51AP";   // the hardware control "hw.model"
    std::string bundleIdentifier;          // the main bundle's; empty: none
    std::string bundleVersion;             // its "CFBundleVersion"; empty: none
    std::string systemName = "iPhone OS";  // empty: the device class does not offer it
    std::string systemVersion = "8.4";
    std::string vendorIdentifier;  // empty: the one kept in the Library folder, else a new one kept there
    int idiom = kUserInterfaceIdiomPhone;
    double screenWidth = 320;  // points
    double screenHeight = 568;
    double screenScale = 2;
    double screenNativeScale = 0;  // 0: the screen does not answer nativeScale
    int processorCount = 0;        // what "arignp" answers; 0: the machine's own count
    // What the microphone hears: "silence", "tone" (440 Hz) or the path of a
    // 16-bit mono WAVE file (a relative one from the settings file's folder).
    std::string microphone = "silence";
    // The back camera: a folder of frames (see MakeFolderFrameSource; a
    // relative path is taken from the settings file's folder) and, when
    // given, its lens model as "WIDTH HEIGHT FX FY CX CY [K1 K2 P1 P2]" at
    // that frame size. Empty: the platform lists no camera of its own.
    std::string backCameraFrames;
    std::string backCameraCalibration;
};

// The file an application's folder describes its device in: the player reads
// it when ORVEX_DEVICE_SETTINGS names no other.
inline constexpr const char* kAppDeviceSettingsFileName = "DeviceSettings.txt";

// The settings in force (read on first use).
const DeviceSettings& GetDeviceSettings();
// Reads the settings from path (null or empty: the defaults) and keeps them;
// false when the file cannot be read (the defaults are kept then). Values
// that do not parse keep their defaults; a screen whose sides would not be 1
// to 16,384 pixels (points times the native scale, or the scale) keeps the
// default screen, said on the standard error.
bool LoadDeviceSettings(const char* path);
// Replaces the settings (tests).
void SetDeviceSettings(const DeviceSettings& settings);

// The device's vendor identifier as an upper-case UUID text. Unless the
// settings name one, it is made once and kept in the file
// kVendorIdentifierFileName of the Library folder, so every run of the
// application sees the same (without a Library folder: the same per process).
const std::string& DeviceVendorIdentifier();
extern const char* const kVendorIdentifierFileName;
}
