// The kit's start-up, read from top to bottom in the order it runs:
// initVRIXiOS hands on the flags and polls the driver; the driver's first
// poll brings the platform layer up and asks for the camera; once access is
// granted it runs init, whose steps follow in order, the kit's modules among
// them; deinit takes down what init made. Pause, resume and the surface
// events at the end go to what init made.
#include "Tracking/Api/Entry/KitStartup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Folders.h"
#include "Platform/ImagePrimitives/ImageLibrary.h"
#include "Platform/Media/Capture.h"
#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/EyewearSubsystem.h"
#include "Tracking/Api/KitLifecycle.h"
#include "Tracking/Api/KitModules.h"
#include "Tracking/Api/PublicCameraDevice.h"
#include "Tracking/Api/State.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Api/VideoBackgroundRenderer.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/FrameMarkers/MarkerTrackerNode.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/SensorDevice.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMPackages/MapPackageFormats.h"
#include "Tracking/Services/Diagnostics.h"
#include "Tracking/Services/DeviceAppInfo.h"
#include "Tracking/Services/RemoteConfig.h"
#include "Tracking/Services/ServiceHooks.h"
#include "Tracking/Services/UsageEvents.h"
#include "Tracking/SmartTerrain/Capture/ObjectScanBuilder.h"
#include "Tracking/SmartTerrain/Capture/PackageInfo.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/SmartTerrain/Tracker/SmartTerrainGraphTracker.h"
#include "Tracking/TextDetection/Detector/WordListFiles.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

namespace VRIX
{
namespace
{
// ---- state: the driver's, then what init keeps -----------------------------------
// Application thread only, as init and deinit are, but for the driver's
// progress, which the camera-access answer writes on its own thread.
std::atomic<KitStartup> g_Startup{&VRIX::init};
std::atomic<int32_t> g_InitParameters{0};
std::atomic<int32_t> g_RenderingInterface{kPLRenderingNone};

// The driver's lock: the polling thread against the thread the access answer
// comes on. A leaf; init runs outside it. Never destroyed: an answer may come
// late in the process's exit.
std::mutex& DriverLock()
{
    static std::mutex* lock = new std::mutex();
    return *lock;
}
int32_t g_Progress = -1;  // under the driver lock

bool g_EyewearMode = false;
PlatformContextSource g_ContextSource = nullptr;
SmartPtr<DeviceProfileView> g_Profile;
UsageEventSender* g_Sender = nullptr;
ZipStorage* g_ZipStorage = nullptr;  // the one the modules registered
PLTextQueryFunction g_DeviceIdQuery = nullptr;
bool g_DeviceIdLooked = false;

// ---- helpers of the steps ---------------------------------------------------------
void SystemConsole(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

void RedirectLog()
{
    const std::string folder = GetUserCachesFolder() + "/VRIX/log";
    struct stat info;
    if (GetUserCachesFolder().empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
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
    std::fclose(file);
}

int32_t RunStartup()
{
    const int32_t result = g_Startup.load()();
    return result == 1 ? 100 : result;
}

void OnCameraAccess(bool granted)
{
    std::lock_guard<std::mutex> guard(DriverLock());
    g_Progress = 75;
    if (!granted)
    {
        SystemConsole("User denied access to the camera");
        g_Progress = -3;
    }
}

// The render manager draws, and the platform ("arrsrvr") answers every
// projection and scan line, by this orientation.
void HandOnSurfaceOrientation(uint32_t code)
{
    VideoBackgroundRenderer::instance().setSurfaceOrientation(static_cast<int32_t>(code));
    if (auto store = reinterpret_cast<PLSetRenderRotationFunction>(PLGetExtensionFunction("arrsrvr")))
        store(static_cast<int32_t>(code));
}

// The trackers sit above the public interface: their graph side (the
// motion-model node class the shared graph lists, the image tracker's node
// classes, chain operations and index rebuild; the frame-marker node class;
// the text node's class) and the factories the tracker manager makes them with. Before the
// modules: the tracker registry's graph takes the node classes when it is
// made.
void InstallTrackers()
{
    InstallImageTargetHooks();
    FrameMarkers::InstallFrameMarkerHooks();
    InstallTextDetectionHooks();
    // The map package formats (map file types 1 and 2) of the SLAM areas.
    InstallMapPackageFormats();
    // The raw object-target builder's package reader.
    SmartTerrain::SetPackageRecordReader(&SmartTerrain::ReadPackageInfo);
    // Its scanning body on its own SLAM instance.
    SmartTerrain::SetObjectTargetRawBuilderMaker(&SmartTerrain::MakeObjectScanBuilder);
    // The smart-terrain tracker's body is its graph tracker's.
    TrackerFactoryTable factories = KitTrackerFactories();
    factories.makers[3] = &SmartTerrain::MakeSmartTerrainTrackerFactory;
    SetTrackerFactoryTable(factories);
}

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

// What the configuration requests name the kit's environment.
RequestEnvironment requestEnvironment()
{
    const SoftwareEnvironment& environment = SoftwareEnvironment::instance();
    RequestEnvironment request;
    request.type = environment.getEngineTypeName();
    request.version = environment.engineVersion;
    request.wrapperType = environment.getWrapperTypeName();
    request.wrapperVersion = environment.wrapperVersion;
    return request;
}

// The device and application record names what the kit runs under and its
// version (the usage events and the diagnostics read it).
void RecordSdkInfo()
{
    const SoftwareEnvironment& environment = SoftwareEnvironment::instance();
    DeviceAppInfo& info = GetDeviceAppInfo();
    info.setSdkVersion(KitString(getSDKVersion()), kSdkVersionNumber);
    info.setEnvironment(KitString(environment.getEngineTypeName()), environment.engineVersion,
                        KitString(environment.getWrapperTypeName()), environment.wrapperVersion);
}
}

// ---- the flags the C entries pass ---------------------------------------------------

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
    RedirectLog();
    g_InitParameters.store(flags);
}

int32_t initParameters()
{
    return g_InitParameters.load();
}

void setSurfaceOrientationFromFlags(int32_t flags)
{
    HandOnSurfaceOrientation(surfaceOrientationFromFlags(flags));
}

// ---- the driver ---------------------------------------------------------------------

void setKitStartup(KitStartup startup)
{
    g_Startup.store(startup != nullptr ? startup : &VRIX::init);
}

int32_t initStep()
{
    int32_t progress;
    {
        std::unique_lock<std::mutex> guard(DriverLock());
        if (g_Progress == -1)
        {
            // A second start-up finds the kit running: nothing is touched.
            if (isInitialized())
                return 100;
            // The platform modules' hooks (the camera's among them) and
            // extension functions, before PLInit walks them.
            PLInstallPlatformHooks();
            PLInit();
            if (!orvex::media::CanRequestCameraAccess())
            {
                // Old systems: no question to ask.
                g_Progress = 75;
                guard.unlock();
                const int32_t result = RunStartup();
                guard.lock();
                g_Progress = -1;
                return result;
            }
            g_Progress = 50;
            guard.unlock();
            orvex::media::RequestCameraAccess(&OnCameraAccess);
            guard.lock();
        }
        progress = g_Progress;  // the answer may have come already
    }
    if (progress == 50)
        return progress;
    if (progress == 75)
        progress = RunStartup();
    std::lock_guard<std::mutex> guard(DriverLock());
    g_Progress = -1;
    return progress;
}

// ---- init and its steps -------------------------------------------------------------

int32_t preparePlatform()
{
    const int32_t flags = g_InitParameters.load();
    if ((flags & kStartupGLES1) != 0)
        SystemConsole("Vesprin does not support OpenGL ES 1.x");
    g_RenderingInterface.store((flags & kStartupGLES2) | kPLRenderingNone);
    HandOnSurfaceOrientation(kSurfaceLandscapeLeft);
    return 1;
}

StartupPlatformSettings startupPlatformSettings()
{
    return StartupPlatformSettings{nullptr, g_RenderingInterface.load()};
}

int32_t startPlatformLayer(const PlatformSetup* setup)
{
    if (setup == nullptr)
        return 0;
    const PLPlatformContext record = {setup->context, kPLRenderingGLES2};
    const int32_t result = PLSetPlatformContext(&record);
    keepActiveDeviceProfile(setup->profile);
    return result;
}

bool initKitModules()
{
    DeviceProfileView* profile = activeDeviceProfile();
    StorageManager& storage = StorageManager::instance();
    if (storage.findStorage("ZIP") == nullptr)
    {
        g_ZipStorage = new ZipStorage();
        storage.registerStorage(g_ZipStorage);
    }
    if (!CameraDeviceRegistry::instance().enumerate(profile))
        return false;
    if (!TrackerRegistry::instance().init())
        return false;
    if (!SensorDeviceManager::instance().init(sensorProfileOf(profile).get()))
        return false;
    VideoBackgroundRenderer::instance().init(profile);
    return profile == nullptr || applyProcessingModes(*profile) == 0;
}

int32_t init()
{
    if (isInitialized())
        return kInitSuccess;
    // The services' hooks (the profile's choices, the telemetry states, the
    // document handlers) before the profile is fetched or a graph is built.
    InstallServiceHooks();
    InstallTrackers();
    preparePlatform();
    const PLPlatformContext* context = g_ContextSource != nullptr ? g_ContextSource() : PLGetPlatformContext();
    if (context == nullptr)
        return kInitError;

    KitLogger& log = KitLogger::instance();
    log.setFlags(2, true);
    log.infof("VRIX SDK version %s", getSDKVersion());

    RecordSdkInfo();

    SmartPtr<DeviceProfileView> profile;
    AnalyticsConfig analytics;
    RemoteConfigClient& client = RemoteConfigClient::instance();
    client.setRequestEnvironment(requestEnvironment());
    client.fetch(profile, analytics, false);
    if (profile == nullptr || !profile->isSupported())
    {
        log.error("VRIX ERROR : Device is not supported!");
        return kInitDeviceNotSupported;
    }
    g_Profile = profile;
    DiagRecorder& recorder = GetDiagRecorder();
    recorder.applyConfig(&analytics);
    recorder.loadCatalogue();
    DiagEvents::onKitInit(!IsNativeEngine());

    const PlatformSetup setup = {context->context, 2, g_Profile.get()};
    if (startPlatformLayer(&setup) != 0)
        return kInitError;
    // The "ZIP" storage, the cameras, the tracker registry (its shared
    // graph), the sensor devices, the video-background renderer and the
    // profile's processing modes.
    if (!initKitModules())
        return kInitError;

    if (g_EyewearMode)
    {
        // The eyewear device answers -2 when no device matches: the
        // external device is not there.
        const int32_t present = EyewearSubsystem::instance().init(g_Profile ? g_Profile->profile() : nullptr);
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

    // Without a usage endpoint the sender does not start and nothing is sent.
    g_Sender->start();
    setInitialized(true);
    return kInitSuccess;
}

// ---- deinit ---------------------------------------------------------------------------

void deinitKitModules()
{
    SensorDeviceManager::instance().clear();
    // The devices close their cameras before the contexts and the graph go.
    CameraDeviceRegistry::instance().clear();
    TrackerRegistry::instance().deinit();
    // No SLAM node runs any more.
    GetProcessSLAMSettings(true);
    VideoBackgroundRenderer::instance().deinit();
    if (g_ZipStorage != nullptr)
    {
        StorageManager::instance().unregisterStorage(g_ZipStorage);
        delete g_ZipStorage;
        g_ZipStorage = nullptr;
    }
    keepActiveDeviceProfile(nullptr);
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
    GetDiagRecorder().stop();
    DestroyDiagRecorder();
    if (RemoteConfigClient::exists())
        RemoteConfigClient::destroy();
    StateUpdater::instance().reset();
    TrackerManager::destroy();
    StateObjectPool::destroy();
    if (g_Sender != nullptr)
    {
        g_Sender->stop();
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

// ---- settings and what init keeps ---------------------------------------------------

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

DeviceProfileView* currentDeviceProfile()
{
    return g_Profile.get();
}

UsageEventSender* usageEventSender()
{
    return g_Sender;
}

// ---- the application's life ---------------------------------------------------------

void onPause()
{
    if (!isInitialized())
        return;
    pauseKitModules();
    if (g_Sender != nullptr)
        g_Sender->stop();
    DiagEvents::onKitPause();
    GetDiagRecorder().pause();
    if (RemoteConfigClient::exists())
        RemoteConfigClient::instance().cancelRequests();
    KitLogger::instance().closeFile();
}

void onResume()
{
    if (!isInitialized())
        return;
    DiagRecorder& recorder = GetDiagRecorder();
    bool configured = false;
    if (RemoteConfigClient::exists())
    {
        SmartPtr<DeviceProfileView> profile;
        AnalyticsConfig analytics;
        RemoteConfigClient::instance().fetch(profile, analytics, true);
        // Only a strictly newer profile, and only one every module accepts.
        if (profile != nullptr && (g_Profile == nullptr || profile->getVersion() > g_Profile->getVersion()) &&
            setActiveDeviceProfile(profile.get()))
            g_Profile = profile;
        // A new configuration restarts the diagnostics with it; the same one
        // leaves them to resume.
        configured = recorder.applyConfig(&analytics) && recorder.loadCatalogue();
    }
    bool resumed = configured;
    if (!configured)
        resumed = recorder.resume() && recorder.resetTimeBase();
    if (resumed)
        DiagEvents::onKitResume();
    if (g_Sender != nullptr)
        g_Sender->start();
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

// ---- the C entries ----------------------------------------------------------------------

extern "C" {
int32_t initVRIXiOS(int32_t orientationIndex)
{
    VRIX::KitLogger::instance().info("Initializing Vesprin...");
    VRIX::setInitParameters(VRIX::startupFlagsForOrientationIndex(orientationIndex) | VRIX::kStartupGLES2);
    int32_t result;
    for (;;)
    {
        result = VRIX::initStep();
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
