#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"

// The kit's process-wide lifecycle as far as it stands on its own: the
// initialised flag that pause, resume and the surface events test, the
// tracking hints and the application-environment codes, the public pixel
// formats with their buffer sizes, and the kit's version; the
// software-environment record the hints write.
namespace VRIX
{
// Results of init; -3 comes from the start-up driver only.
constexpr int32_t kInitSuccess = 1;
constexpr int32_t kInitError = -1;
constexpr int32_t kInitDeviceNotSupported = -2;
constexpr int32_t kInitNoCameraAccess = -3;
constexpr int32_t kInitExternalDeviceNotDetected = -10;

constexpr uint32_t kSdkVersionNumber = 0x04020300;

// Public hints, and the application-environment codes (negative as 32-bit
// signed numbers).
constexpr uint32_t kHintMaxSimultaneousImageTargets = 0;
constexpr uint32_t kHintMaxSimultaneousObjectTargets = 1;
constexpr uint32_t kHintDelayedLoadingObjectDatasets = 2;
constexpr uint32_t kEnvironmentEngineType = 0xCCCCC000;
constexpr uint32_t kEnvironmentEngineVersion = 0xCCCCC001;
constexpr uint32_t kEnvironmentWrapperType = 0xCCCCC002;
constexpr uint32_t kEnvironmentWrapperVersion = 0xCCCCC003;
constexpr uint32_t kEnvironmentNoSensors = 0xCCCCC004;

// Which engine and wrapper the kit runs under; the kit's request headers and
// telemetry name them. Written by setHint on the application's thread and
// read by init on the same thread.
class SoftwareEnvironment
{
public:
    static constexpr int32_t kEngineNative = 699050;
    static constexpr int32_t kEngineNativeJava = 2796202;
    static constexpr int32_t kEnginePlayer = 1747626;
    static constexpr int32_t kWrapperNone = 768955;
    static constexpr int32_t kWrapperEngine = 1817531;

    static SoftwareEnvironment& instance();
    // "native_java", "orvexPlayer", else "native".
    const char* getEngineTypeName() const;
    // "orvexWrapper", else "noWrapper".
    const char* getWrapperTypeName() const;

    int32_t engineType = kEngineNative;
    KitString engineVersion{"0.0.0"};
    int32_t wrapperType = kWrapperNone;
    KitString wrapperVersion{"0.0.0"};
    // The render manager's native-rendering flag as the environment codes
    // leave it; the video-background renderer's render control follows it.
    int32_t nativeRendering = 1;
};

// The initialised flag, under its own lock.
bool isInitialized();
// Set as init's last step, cleared as deinit's first.
void setInitialized(bool initialized);

// 1 when the hint reached the object tracker's implementation and it took
// it; 0 otherwise, and always 0 for the application-environment codes.
int32_t setHint(uint32_t code, int32_t value);

// The image format a public pixel format stands for (0x10001100 for one
// without a name).
uint32_t internalFormatOf(int32_t publicFormat);
// width x height x bits / 8 of the public format; 0 for a format without a
// size, a negative dimension, or a size that does not fit 32 bits.
uint32_t getBufferSize(int32_t width, int32_t height, int32_t publicFormat);

// "4.2.3".
const char* getSDKVersion();

// The image library's processing mode for a device profile's preference
// index: 0x80000000 with 1, 2, 4, 8, 32 or 64 for 0 to 5 (no 16), else
// 0x80000001.
uint32_t imageLibraryModeForPreference(int32_t index);

class StateHolder;
// Makes the holder (null: none) the state updater's listener. 1.
int32_t setStateHolder(StateHolder* holder);
}
