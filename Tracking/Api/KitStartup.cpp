#include "Tracking/Api/KitStartup.h"

#include <atomic>
#include <cstring>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/EyewearSubsystem.h"
#include "Tracking/Api/KitModules.h"
#include "Tracking/Api/KitLifecycle.h"
#include "Tracking/Api/PublicCameraDevice.h"
#include "Tracking/Api/StartupDriver.h"
#include "Tracking/Api/State.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Services/Diagnostics.h"
#include "Tracking/Services/RemoteConfig.h"
#include "Tracking/Services/Telemetry.h"
#include "Tracking/Services/UsageEvents.h"

namespace VRIX
{
namespace
{
// Application thread only, as init and deinit are.
bool g_EyewearMode = false;
PlatformContextSource g_ContextSource = nullptr;
SmartPtr<DeviceProfile> g_Profile;
UsageEventSender* g_Sender = nullptr;
PLTextQueryFunction g_DeviceIdQuery = nullptr;
bool g_DeviceIdLooked = false;

// The platform's 32-character device identifier, when the platform offers
// the kit's extension; else empty.
void ReadDeviceIdentifier(char (&identifier)[33])
{
    identifier[0] = '\0';
    const char* extensions = PLGetString(kPLStringExtensions);
    if (extensions == nullptr || std::strstr(extensions, "AR_EXT_BX_VRIX") == nullptr)
        return;
    if (!g_DeviceIdLooked)
    {
        g_DeviceIdQuery = reinterpret_cast<PLTextQueryFunction>(PLGetExtensionFunction("ariguuid"));
        g_DeviceIdLooked = true;
    }
    if (g_DeviceIdQuery == nullptr)
        return;
    uint32_t size = sizeof(identifier);
    if (g_DeviceIdQuery(identifier, &size) != 0)
        identifier[0] = '\0';
    identifier[32] = '\0';
}

bool IsNativeEngine()
{
    return std::strcmp(SoftwareEnvironment::instance().getEngineTypeName(), "native") == 0;
}

// The session record names what the kit runs under and its version.
void RecordSdkInfo()
{
    const SoftwareEnvironment& environment = SoftwareEnvironment::instance();
    TelemetrySession& session = TelemetryService::instance().session();
    session.engineType = environment.getEngineTypeName();
    session.engineVersion = environment.engineVersion;
    session.wrapperType = environment.getWrapperTypeName();
    session.wrapperVersion = environment.wrapperVersion;
    session.sdkVersion = kSdkVersionNumber;
    session.sdkVersionText = getSDKVersion();
}
}

void setDigitalEyewearMode(bool on)
{
    g_EyewearMode = on;
}

bool digitalEyewearMode()
{
    return g_EyewearMode;
}

void setPlatformContextSource(PlatformContextSource source)
{
    g_ContextSource = source;
}

DeviceProfile* currentDeviceProfile()
{
    return g_Profile.get();
}

UsageEventSender* usageEventSender()
{
    return g_Sender;
}

int32_t init()
{
    preparePlatform();
    const PLPlatformContext* context = g_ContextSource != nullptr ? g_ContextSource() : PLGetPlatformContext();
    if (context == nullptr)
        return kInitError;

    KitLogger& log = KitLogger::instance();
    log.setFlags(2, true);
    log.infof("VRIX SDK version %s", getSDKVersion());

    RecordSdkInfo();

    SmartPtr<DeviceProfile> profile;
    AnalyticsConfig analytics;
    RemoteConfigClient::instance().fetch(profile, analytics, false);
    if (profile == nullptr || !profile->isSupported())
    {
        log.error("VRIX ERROR : Device is not supported!");
        return kInitDeviceNotSupported;
    }
    g_Profile = profile;
    TelemetryService& telemetry = TelemetryService::instance();
    if (telemetry.setConfiguration(analytics))
        telemetry.start();
    DiagEvents::onKitInit(!IsNativeEngine());

    const PlatformSetup setup = {context->context, 2, g_Profile.get()};
    if (startPlatformLayer(&setup) != 0)
        return kInitError;
    if (!initKitModules())
        return kInitError;

    if (g_EyewearMode)
    {
        // The eyewear device answers -2 when no device matches: the
        // external device is not there.
        const int32_t present = EyewearSubsystem::instance().init(g_Profile.get());
        if (present == -2 || present == -1)
            return kInitExternalDeviceNotDetected;
        if (present < 1)
            return kInitError;
    }

    TrackerManager::instance();
    if (!registerTrackerFactories())
        return kInitError;
    if (!StateUpdater::instance().registerWithCamera())
        return kInitError;

    char identifier[33];
    ReadDeviceIdentifier(identifier);
    delete g_Sender;
    g_Sender = new UsageEventSender();
    g_Sender->setIncludeEnvironmentDetails(!IsNativeEngine());
    g_Sender->setDeviceIdentifier(identifier);
    distributeUsageEventQueue(g_Sender->eventSource());

    if (g_EyewearMode && !g_Sender->readEyewearId())
    {
        log.error("The Vesprin SDK for Digital Eyewear cannot be used on this device");
        delete g_Sender;
        g_Sender = nullptr;
        return kInitError;
    }

    g_Sender->sendInitEvent();
    setInitialized(true);
    return kInitSuccess;
}

void deinit()
{
    setInitialized(false);
    CameraDevice::getInstance().deinit();
    if (TrackerManager* manager = TrackerManager::existing())
        for (uint16_t kind : {ObjectTracker::getClassType(), MarkerTracker::getClassType(),
                              TextTracker::getClassType(), SmartTerrainTracker::getClassType()})
            manager->deinitTracker(kind);
    DiagEvents::onKitDeinit();
    TrackableStatistics::instance().clear();
    TelemetryService::destroy();
    if (RemoteConfigClient::exists())
        RemoteConfigClient::destroy();
    StateUpdater::instance().reset();
    TrackerManager::destroy();
    StateObjectPool::destroy();
    if (g_Sender != nullptr)
    {
        g_Sender->flush();
        delete g_Sender;
        g_Sender = nullptr;
    }
    EyewearSubsystem::instance().deinit();
    // The tracker registry's factories go with the modules (after the
    // cameras), so that the next init can register them again.
    deinitKitModules();
    PLDeinit();
    g_Profile = nullptr;
}

void onPause()
{
    if (!isInitialized())
        return;
    pauseKitModules();
    if (g_Sender != nullptr)
        g_Sender->flush();
    DiagEvents::onKitPause();
    if (TelemetryService::exists())
        TelemetryService::instance().pause();
    if (RemoteConfigClient::exists())
        RemoteConfigClient::instance().cancelRequests();
    KitLogger::instance().closeFile();
}

void onResume()
{
    if (!isInitialized())
        return;
    TelemetryService& telemetry = TelemetryService::instance();
    bool resumed = telemetry.isRunning() && telemetry.isEnabled();
    if (RemoteConfigClient::exists())
    {
        SmartPtr<DeviceProfile> profile;
        AnalyticsConfig analytics;
        RemoteConfigClient::instance().fetch(profile, analytics, true);
        // Only a strictly newer profile, and only one every module accepts.
        if (profile != nullptr && (g_Profile == nullptr || profile->version > g_Profile->version) &&
            setActiveDeviceProfile(profile.get()))
            g_Profile = profile;
        if (telemetry.setConfiguration(analytics) && telemetry.start())
            resumed = true;
    }
    if (resumed)
        DiagEvents::onKitResume();
    if (g_Sender != nullptr)
        g_Sender->sendResumeEvent();
    resumeKitModules();
}

void onSurfaceCreated()
{
    if (isInitialized())
        onRenderSurfaceCreated();
}

void onSurfaceChanged(int32_t width, int32_t height)
{
    if (isInitialized())
        onRenderSurfaceChanged(width, height);
}
}
