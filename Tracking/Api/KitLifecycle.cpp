#include "Tracking/Api/KitLifecycle.h"

#include <cstdio>

#include "Tracking/Api/KitModules.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/SensorDevice.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"

namespace VRIX
{
namespace
{
// A leaf: held only to read or write the flag.
KitMutex& InitializedLock()
{
    // Never destroyed: pause or resume may come late in the process's exit.
    static KitMutex* lock = new KitMutex();
    return *lock;
}

bool g_Initialized = false;  // under InitializedLock

KitString VersionText(int32_t packed)
{
    char text[48];
    std::snprintf(text, sizeof text, "%d.%d.%d", packed >> 24, (packed >> 16) & 255, (packed >> 8) & 255);
    return KitString(text);
}

void ApplyEnvironmentCode(uint32_t code, int32_t value)
{
    SoftwareEnvironment& environment = SoftwareEnvironment::instance();
    switch (code)
    {
        case kEnvironmentEngineType:
            if (value == SoftwareEnvironment::kEngineNativeJava || value == SoftwareEnvironment::kEnginePlayer)
            {
                environment.engineType = value;
                environment.nativeRendering = value == SoftwareEnvironment::kEngineNativeJava ? 1 : 0;
            }
            else if (value == SoftwareEnvironment::kEngineNative)
                environment.nativeRendering = 1;  // the type stays as it was
            else
                break;
            // An engine that draws itself keeps the platform's render mode
            // to itself.
            setRenderControl(environment.nativeRendering != 0);
            break;
        case kEnvironmentEngineVersion:
            environment.engineVersion = VersionText(value);
            break;
        case kEnvironmentWrapperType:
            if (value == SoftwareEnvironment::kWrapperEngine)
                environment.wrapperType = value;
            break;
        case kEnvironmentWrapperVersion:
            environment.wrapperVersion = VersionText(value);
            break;
        case kEnvironmentNoSensors:
            SensorDeviceManager::instance().setEnabled(0);
            break;
        default:
            break;
    }
}

struct PublicFormat
{
    int32_t publicFormat;
    uint32_t internal;
    uint32_t bitsPerPixel;
};

constexpr PublicFormat kPublicFormats[] = {
    {0, kPixelFormatNone, 0},          {1, kPixelFormatRGB565, 16},  {2, kPixelFormatRGB888, 24},
    {4, kPixelFormatGrayscale, 8},     {8, kPixelFormatNV12, 12},    {16, kPixelFormatRGB8888, 32},
    {32, kPixelFormatNone, 8},
};

const PublicFormat* FindPublicFormat(int32_t publicFormat)
{
    for (const PublicFormat& format : kPublicFormats)
        if (format.publicFormat == publicFormat)
            return &format;
    return nullptr;
}
}

SoftwareEnvironment& SoftwareEnvironment::instance()
{
    static SoftwareEnvironment* environment = new SoftwareEnvironment();
    return *environment;
}

const char* SoftwareEnvironment::getEngineTypeName() const
{
    if (engineType == kEngineNativeJava)
        return "native_java";
    if (engineType == kEnginePlayer)
        return "orvexPlayer";
    return "native";
}

const char* SoftwareEnvironment::getWrapperTypeName() const
{
    return wrapperType == kWrapperEngine ? "orvexWrapper" : "noWrapper";
}

bool isInitialized()
{
    KitLockGuard<KitMutex> guard(InitializedLock());
    return g_Initialized;
}

void setInitialized(bool initialized)
{
    KitLockGuard<KitMutex> guard(InitializedLock());
    g_Initialized = initialized;
}

int32_t setHint(uint32_t code, int32_t value)
{
    if (static_cast<int32_t>(code) < 0)
    {
        ApplyEnvironmentCode(code, value);
        return 0;
    }
    static const char* const kNames[] = {"HINT_MAX_SIMULTANEOUS_IMAGE_TARGETS", "HINT_MAX_SIMULTANEOUS_OBJECT_TARGETS",
                                         "HINT_DELAYED_LOADING_OBJECT_DATASETS"};
    if (code > kHintDelayedLoadingObjectDatasets)
        return 0;
    KitLogger& log = KitLogger::instance();
    TrackerManager* manager = TrackerManager::existing();
    auto* tracker = manager != nullptr ? static_cast<ObjectTracker*>(manager->getTracker(ObjectTracker::getClassType()))
                                       : nullptr;
    if (tracker == nullptr)
    {
        log.errorf("Failed to set hint '%s' because the ObjectTracker has not been initialized.", kNames[code]);
        return 0;
    }
    if (code == kHintDelayedLoadingObjectDatasets && value != 0 && value != 1)
    {
        log.error("Failed to set hint 'HINT_DELAYED_LOADING_OBJECT_DATASETS' only supported values are 0 (disabled) "
                  "and 1 (enabled)");
        return 0;
    }
    // A tracker made without an implementation refuses like one that says no.
    auto* impl = TypeCast<ImageTargets::ImageTrackerBridge>(tracker->bridge());
    bool accepted = false;
    switch (code)
    {
        case kHintMaxSimultaneousImageTargets:
            accepted = impl != nullptr && impl->setMaxSimultaneousImageTargets(value < 1 ? 1 : value > 10 ? 10 : value);
            break;
        case kHintMaxSimultaneousObjectTargets:
            accepted = impl != nullptr && impl->setMaxSimultaneousObjectTargets(value < 1 ? 1 : value > 2 ? 2 : value);
            break;
        default:
            return impl != nullptr && impl->setSlamMapFlag(value == 1) ? 1 : 0;
    }
    if (!accepted)
        log.errorf("Failed to set hint '%s'.", kNames[code]);
    return accepted ? 1 : 0;
}

uint32_t internalFormatOf(int32_t publicFormat)
{
    const PublicFormat* format = FindPublicFormat(publicFormat);
    return format != nullptr ? format->internal : kPixelFormatNone;
}

uint32_t getBufferSize(int32_t width, int32_t height, int32_t publicFormat)
{
    const PublicFormat* format = FindPublicFormat(publicFormat);
    if (format == nullptr || width < 0 || height < 0)
        return 0;
    // In 64 bits: a size past 32 bits answers 0, never a wrapped count.
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * format->bitsPerPixel / 8;
    return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

const char* getSDKVersion()
{
    // Formatted once, on first use; kept for the process.
    static const KitString* text = new KitString(VersionText(static_cast<int32_t>(kSdkVersionNumber)));
    return text->c_str();
}

uint32_t imageLibraryModeForPreference(int32_t index)
{
    static constexpr uint32_t kFlags[] = {1, 2, 4, 8, 32, 64};
    return 0x80000000u | (index >= 0 && index < 6 ? kFlags[index] : 1u);
}

int32_t setStateHolder(StateHolder* holder)
{
    StateUpdater::instance().setStateHolder(holder);
    return 1;
}
}
