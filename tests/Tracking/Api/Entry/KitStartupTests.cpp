#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "Platform/Media/Capture.h"
#include "tests/support/DiagLogReader.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/KitCameraFixture.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/TrackingFakes.h"
#include "Platform/Folders.h"
#include "Tracking/Api/Base/CameraTrackingContext.h"
#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/EyewearSubsystem.h"
#include "Tracking/Api/Frame.h"
#include "Tracking/Api/KitLifecycle.h"
#include "Tracking/Api/KitModules.h"
#include "Tracking/Api/PublicCameraDevice.h"
#include "Tracking/Api/Entry/KitStartup.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Api/VideoBackgroundRenderer.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/SLAMPackages/Formats/MapFileFormat.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "Tracking/SLAMPackages/MapPackageV2.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/Image/Core/LinAlgKernels.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Textures/RenderingTexture.h"
#include "Platform/ImagePrimitives/ImageLibrary.h"
#include "Tracking/Services/DeviceAppInfo.h"
#include "Tracking/Services/Diagnostics.h"
#include "Tracking/Services/RemoteConfig.h"
#include "Tracking/Services/ServiceHooks.h"
#include "Tracking/Services/ServiceSettings.h"
#include "tests/support/DeviceProfileFixtures.h"
#include "tests/support/RemoteConfigFixtures.h"
#include "Platform/Services/Device.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Services/UsageEvents.h"

namespace
{
using namespace VRIX;

const PLPlatformContext* NoContext()
{
    return nullptr;
}

// A document's view ("Default") of the data.
SmartPtr<DeviceProfileView> ViewOf(const SmartPtr<DeviceProfile>& data)
{
    return SmartPtr<DeviceProfileView>(new DeviceProfileView(data.get(), KitString("Default"), 0));
}

// The stand-in trackers' factories listed but not registered: init registers them.
class KitStartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        TrackerRegistry::instance().deinit();
        // The device facts the configuration is chosen by, as the driver
        // installs them before init.
        PLInstallPlatformHooks();
        // Other suites of this program set the application environment.
        SoftwareEnvironment::instance() = SoftwareEnvironment();
    }
    void TearDown() override
    {
        VRIX::deinit();
        setDigitalEyewearMode(false);
        setPlatformContextSource(nullptr);
        EyewearSubsystem::instance().setTestDevice(nullptr);
        orvex::test::ResetTrackingApi();
        orvex::test::RemoveCachedConfig();
    }
    // The configuration a download left in the cache: a profile of the
    // device's model and the analytics defaults.
    static void CacheProfile(float version, bool supported, const std::string& parameters = "")
    {
        const std::string profile =
            orvex::test::ConfigProfileXml(orvex::ui::GetDeviceSettings().model, version, supported, 30, parameters);
        ASSERT_TRUE(orvex::test::WriteCachedConfig(
            orvex::test::CombinedReceived(profile, orvex::test::ConfigAnalyticsXml(1, 4096))));
    }
    orvex::test::InstalledDocumentKeys keys;
    static bool Logged(const orvex::test::KitLogCapture& log, const std::string& text)
    {
        for (const auto& line : log.Lines())
            if (line.text.size() >= text.size() && line.text.compare(line.text.size() - text.size(), text.size(), text) == 0)
                return true;
        return false;
    }
};

TEST_F(KitStartupTest, InitBringsTheKitUpAndDeinitTakesItDown)
{
    orvex::test::KitLogCapture log;
    ASSERT_EQ(VRIX::init(), kInitSuccess);
    EXPECT_TRUE(isInitialized());
    EXPECT_TRUE(Logged(log, "VRIX SDK version 4.2.3"));
    ASSERT_NE(currentDeviceProfile(), nullptr);
    ASSERT_NE(usageEventSender(), nullptr);
    EXPECT_FALSE(usageEventSender()->isRunning());  // no usage endpoint set
    EXPECT_FALSE(usageEventSender()->includesEnvironmentDetails());  // native
    EXPECT_EQ(PLGetPlatformContext()->renderingInterface, kPLRenderingGLES2);
    ASSERT_NE(TrackerManager::instance().initTracker(MarkerTracker::getClassType()), nullptr);
    EXPECT_NE(StorageManager::instance().findStorage("ZIP"), nullptr);
    // The SLAM map packages' formats: type 1 the maps of object-target data
    // sets, type 2 map packages.
    {
        SmartPtr<MapFileFormat> dataSets(MapFileFormat::create(1, nullptr)), packages(MapFileFormat::create(2, nullptr));
        EXPECT_NE(dynamic_cast<MapPackageV2*>(dataSets.get()), nullptr);
        EXPECT_NE(dynamic_cast<MapPackage*>(packages.get()), nullptr);
        EXPECT_EQ(MapFileFormat::create(3, nullptr), nullptr);
    }
    // The image tracker's and the frame-marker tracker's graph sides are
    // installed with the trackers.
    {
        ImageTargets::ImageTrackerImpl probe;
        EXPECT_EQ(probe.nodeTypeCount(), ImageTargets::kTrackerNodeTypeCount);
        FrameMarkers::MarkerTrackerImpl markers;
        EXPECT_EQ(markers.nodeTypeCount(), 1);
    }
    VRIX::onSurfaceChanged(800, 600);
    VRIX::onSurfaceCreated();
    EXPECT_EQ(VideoBackgroundRenderer::instance().surfaceWidth(), 800);
    EXPECT_EQ(VideoBackgroundRenderer::instance().surfaceHeight(), 600);

    VRIX::deinit();
    EXPECT_FALSE(isInitialized());
    EXPECT_FALSE(TrackerManager::exists());
    EXPECT_FALSE(RemoteConfigClient::exists());
    EXPECT_EQ(TrackerRegistry::instance().pairCount(), 0u);
    EXPECT_EQ(usageEventSender(), nullptr);
    EXPECT_EQ(currentDeviceProfile(), nullptr);
    EXPECT_EQ(activeDeviceProfile(), nullptr);
    EXPECT_EQ(StorageManager::instance().findStorage("ZIP"), nullptr);
    EXPECT_FALSE(VideoBackgroundRenderer::instance().isInitialised());

    // Once more: the factories are taken again; a second init while the
    // kit runs changes nothing.
    EXPECT_EQ(VRIX::init(), kInitSuccess);
    const uint64_t pairs = TrackerRegistry::instance().pairCount();
    UsageEventSender* sender = usageEventSender();
    EXPECT_EQ(VRIX::init(), kInitSuccess);
    EXPECT_EQ(usageEventSender(), sender);
    EXPECT_EQ(TrackerRegistry::instance().pairCount(), pairs);
}

TEST_F(KitStartupTest, EachRefusalHasItsCodeAndLeavesTheFlagClear)
{
    struct Case
    {
        const char* name;
        void (*arrange)();
        int32_t result;
        const char* error;
    };
    const Case cases[] = {
        {"no context", [] { setPlatformContextSource(&NoContext); }, kInitError, nullptr},
        {"unsupported device",
         [] { CacheProfile(1, false); },
         kInitDeviceNotSupported, "VRIX ERROR : Device is not supported!"},
        {"eyewear absent", [] { setDigitalEyewearMode(true); }, kInitExternalDeviceNotDetected, nullptr},
        {"eyewear without identity",
         [] {
             setDigitalEyewearMode(true);
             CacheProfile(1, true, "<Eyewear display_type=\"STEREO_STRETCH\" />");
             EyewearSubsystem::instance().setDisplayMatchForTests(true);
         },
         kInitError, "The Vesprin SDK for Digital Eyewear cannot be used on this device"},
        {"factory refused", [] { ASSERT_TRUE(registerTrackerFactories()); }, kInitError, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.arrange();
        orvex::test::KitLogCapture log;
        EXPECT_EQ(VRIX::init(), c.result);
        EXPECT_FALSE(isInitialized());
        if (c.error != nullptr)
        {
            EXPECT_TRUE(Logged(log, c.error));
        }
        TearDown();
        SetUp();
    }
}

std::string DiagnosticsFolder()
{
    return std::string(GetCachesPath()) + "/VRIX/";
}

void RemoveDiagnosticsFiles()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(DiagnosticsFolder(), ignored))
        if (entry.path().filename().string().rfind("diag-", 0) == 0)
            std::filesystem::remove(entry.path(), ignored);
}

// The kit events the diagnostics log holds, in order, as "17(0) 23 ...".
std::string KitEvents()
{
    std::string out;
    for (const std::string& path : orvex::test::DiagLogFiles(DiagnosticsFolder()))
    {
        const orvex::test::DiagLogFile file = orvex::test::ReadDiagLog(path);
        EXPECT_TRUE(file.parsed) << path;
        for (const orvex::test::DiagLogRecord& record : file.records)
        {
            if (record.id != 17 && record.id != 18 && record.id != 23 && record.id != 24)
                continue;
            out += (out.empty() ? "" : " ") + std::to_string(record.id);
            if (record.numbers.size() == 1)
                out += "(" + std::to_string(record.numbers[0]) + ")";
        }
    }
    return out;
}

TEST_F(KitStartupTest, TelemetryFollowsTheKitsLife)
{
    RemoveDiagnosticsFiles();
    SoftwareEnvironment& environment = SoftwareEnvironment::instance();
    const SoftwareEnvironment saved = environment;
    environment.engineVersion = "2.1.0";
    environment.wrapperType = SoftwareEnvironment::kWrapperEngine;
    // A usage endpoint nobody answers: the sender starts and waits for events.
    ServiceSettings settings = GetServiceSettings();
    settings.usageServerUrl = "http://127.0.0.1:9/usage";
    SetServiceSettings(&settings);
    ASSERT_EQ(VRIX::init(), kInitSuccess);
    environment = saved;
    ASSERT_TRUE(GetDiagRecorder().isActive());
    const DeviceAppFacts session = GetDeviceAppInfo().facts();
    EXPECT_STREQ(session.engineType.c_str(), "native");
    EXPECT_STREQ(session.engineVersion.c_str(), "2.1.0");
    EXPECT_STREQ(session.wrapperType.c_str(), "orvexWrapper");
    EXPECT_STREQ(session.wrapperVersion.c_str(), "0.0.0");
    EXPECT_EQ(session.sdkVersion, 0x04020300u);
    EXPECT_STREQ(session.sdkVersionText.c_str(), "4.2.3");

    // The usage sender runs from the start, stops at the pause and runs
    // again at the resume.
    EXPECT_TRUE(usageEventSender()->isRunning());
    VRIX::onPause();
    EXPECT_FALSE(usageEventSender()->isRunning());
    VRIX::onResume();
    EXPECT_TRUE(GetDiagRecorder().isActive());
    EXPECT_TRUE(usageEventSender()->isRunning());

    VRIX::deinit();
    EXPECT_FALSE(GetDiagRecorder().isActive());
    // Pause is told while recording, so it is recorded; resume is recorded
    // once the diagnostics run again; deinit's event before they stop.
    EXPECT_EQ(KitEvents(), "17(0) 23 24 18");
    RemoveDiagnosticsFiles();
}

TEST_F(KitStartupTest, ResumeTakesOnlyANewerProfile)
{
    CacheProfile(2, true);
    ASSERT_EQ(VRIX::init(), kInitSuccess);
    DeviceProfileView* first = currentDeviceProfile();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getVersion(), 2);
    EXPECT_EQ(activeDeviceProfile(), first);

    const struct
    {
        float version;
        bool taken;
    } cases[] = {{2, false}, {1, false}, {3, true}};
    for (const auto& c : cases)
    {
        CacheProfile(c.version, true);
        DeviceProfileView* before = currentDeviceProfile();
        VRIX::onResume();
        EXPECT_EQ(currentDeviceProfile() != before, c.taken) << c.version;
        EXPECT_EQ(currentDeviceProfile()->getVersion(), c.taken ? c.version : before->getVersion()) << c.version;
        EXPECT_EQ(activeDeviceProfile(), currentDeviceProfile()) << c.version;
    }
}

// The modules over the stand-in phone's two cameras.
class KitModulesTest : public CameraFixture
{
protected:
    void TearDown() override
    {
        deinitKitModules();
        CameraFixture::TearDown();
    }
};

TEST_F(KitModulesTest, ModulesStartWithoutAProfileAndAgainAfterTheirStop)
{
    StorageManager& storage = StorageManager::instance();
    ASSERT_EQ(storage.findStorage("ZIP"), nullptr);
    const uint32_t modeBefore = orvex::ipp::ImageLibraryMode();
    ASSERT_EQ(startPlatformLayer(nullptr), 0);
    ASSERT_TRUE(initKitModules());
    Storage* zip = storage.findStorage("ZIP");
    ASSERT_NE(zip, nullptr);
    CameraDeviceRegistry& cameras = CameraDeviceRegistry::instance();
    ASSERT_EQ(cameras.deviceCount(), 2);
    EXPECT_EQ(*cameras.facingOf(-1), 1);
    EXPECT_EQ(*cameras.facingOf(-3), 0);
    EXPECT_STREQ(cameras.deviceForCamera(1)->name().c_str(), "camera_1");
    EXPECT_EQ(cameras.deviceForCamera(1)->calibration().reflectionA, kReflectionHorizontal);  // front: mirrored
    EXPECT_TRUE(VideoBackgroundRenderer::instance().isInitialised());
    // Each camera comes with its source node, open on the platform camera:
    // the public device opens, starts and stops it.
    {
        CameraDevice device(cameras);
        ASSERT_TRUE(device.init(kCameraFront));
        ASSERT_NE(cameras.deviceForCamera(1)->cameraNode(), nullptr);
        EXPECT_GT(device.getVideoMode(-1).width, 0);
        ASSERT_TRUE(device.start());
        EXPECT_EQ(PLCameraGetStatus(cameras.deviceForCamera(1)->cameraNode()->cameraHandle()),
                  kARCameraStatusCapturing);
        EXPECT_TRUE(device.stop());
        EXPECT_TRUE(device.deinit());
    }
    // Without a profile the image library keeps its mode.
    EXPECT_EQ(orvex::ipp::ImageLibraryMode(), modeBefore);

    deinitKitModules();
    EXPECT_EQ(storage.findStorage("ZIP"), nullptr);
    EXPECT_EQ(cameras.deviceCount(), 0);
    EXPECT_FALSE(VideoBackgroundRenderer::instance().isInitialised());
    ASSERT_TRUE(initKitModules());
    EXPECT_NE(storage.findStorage("ZIP"), nullptr);
}

// Counts the frames it is handed.
struct CountingReceiver : CameraFrameReceiver
{
    void update(TrackingFrame*) override { ++frames; }
    int frames = 0;
};

TEST_F(KitModulesTest, TheCamerasContextTakesItsListenerOnlyWhileTheCameraIsClosed)
{
    ASSERT_TRUE(initKitModules());
    CameraDeviceImpl* camera = CameraDeviceRegistry::instance().deviceForCamera(0);
    ASSERT_NE(camera, nullptr);
    CountingReceiver first, second;
    ASSERT_TRUE(attachStateListener(&first, camera));
    CameraTrackingContext* context = TrackerRegistry::instance().contextFor(camera);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->stateListener(), &first);
    EXPECT_EQ(VideoBackgroundRenderer::instance().drawNewest(camera), nullptr);  // no frame yet

    ASSERT_TRUE(camera->init());
    EXPECT_FALSE(attachStateListener(&second, camera));
    EXPECT_EQ(context->stateListener(), &first);
    EXPECT_FALSE(context->beginTrackerChange());
    SmartPtr<TrackingFrame> frame(new TrackingFrame());
    context->publish(frame.get());
    EXPECT_EQ(first.frames, 1);
    EXPECT_EQ(second.frames, 0);
    EXPECT_EQ(context->newestFrame(), frame);
    // The newest frame comes back whether or not it could be drawn.
    EXPECT_EQ(VideoBackgroundRenderer::instance().drawNewest(camera), frame);

    // A change of trackers and an initialised camera exclude each other.
    EXPECT_TRUE(camera->deinit());
    ASSERT_TRUE(context->beginTrackerChange());
    EXPECT_FALSE(camera->init());
    EXPECT_FALSE(attachStateListener(&second, camera));
    context->endTrackerChange();
    EXPECT_TRUE(attachStateListener(nullptr, camera));
    context->publish(frame.get());
    EXPECT_EQ(first.frames, 1);
}

TEST_F(KitModulesTest, CameraStartsGoToTheUsageEventsOnceAProfileIsSet)
{
    SmartPtr<UsageEventSink> events(new UsageEventSink());
    ASSERT_TRUE(initKitModules());
    distributeUsageEventQueue(events.get());
    CameraDeviceImpl* front = CameraDeviceRegistry::instance().deviceForCamera(1);
    ASSERT_TRUE(front->init());
    ASSERT_TRUE(front->start());
    EXPECT_EQ(events->queued(), 0u);  // no profile yet
    ASSERT_TRUE(front->stop());

    SmartPtr<DeviceProfileView> profile = ViewOf(SmartPtr<DeviceProfile>(new DeviceProfile()));
    ASSERT_TRUE(setActiveDeviceProfile(profile.get()));
    ASSERT_TRUE(front->start());
    const KitVector<SmartPtr<UsageEvent>> taken = events->takeAll();
    ASSERT_EQ(taken.size(), 1u);
    std::string fields;
    for (const UsageEventField& field : taken[0]->fields())
        fields += std::string(field.key.c_str()) + "=" + field.value.c_str() + ";";
    EXPECT_EQ(taken[0]->kind, 3);
    EXPECT_EQ(fields, "cd=1;ch=480;cm=7;cw=640;");  // front, VGA, NV12's low byte (keys in order)
    EXPECT_TRUE(front->deinit());
}

TEST_F(KitModulesTest, TheProfilesPreferencesSetTheProcessingModes)
{
    const struct
    {
        int32_t first, second;
        bool started;
        uint32_t libraryMode;
    } cases[] = {
        // AUTO (0) is NEON on iOS, the stand-in's OS.
        {4, 0, true, 0x80000020}, {9, 1, true, 0x80000001}, {0, 2, true, 0x80000004},
        // The kernels know no mode 8 (or 32): start-up fails.
        {2, 3, false, 0x80000004},
    };
    InstallServiceHooks();
    for (const auto& c : cases)
    {
        SmartPtr<DeviceProfileView> profile = ViewOf(SmartPtr<DeviceProfile>(new DeviceProfile()));
        profile->profile()->accelerationMode = c.first;
        profile->profile()->vectorAcceleration = c.second;
        const PlatformSetup setup = {nullptr, 2, profile.get()};
        startPlatformLayer(&setup);
        EXPECT_EQ(activeDeviceProfile(), profile.get());
        EXPECT_EQ(PLGetPlatformContext()->renderingInterface, kPLRenderingGLES2);
        EXPECT_EQ(initKitModules(), c.started) << c.first << " " << c.second;
        EXPECT_EQ(orvex::ipp::ImageLibraryMode(), c.libraryMode) << c.first;
        deinitKitModules();
    }
    selectLinAlgKernels(0);
}

void KeepFrame(ARCameraFrame_* frame, void* data)
{
    static_cast<std::vector<ARCameraFrame_*>*>(data)->push_back(frame);
}

// The kit's modules started on an OpenGL ES surface, with and without a
// profile that makes the back camera's texture at half its capture size:
// the renderer draws the camera's frames on the platform's ES 2 path, loses
// its textures to pause, a new surface and a surface change, makes them
// again after resume, and stops with the modules.
TEST_F(KitModulesTest, TheModulesDrawTheCameraAndStopWithAndWithoutAProfile)
{
    ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
    // The back camera's mode draws at half its capture size.
    InstallServiceHooks();
    SmartPtr<DeviceProfileView> profile =
        orvex::test::ProfileWithCamera(kProfileDirectionBack, orvex::test::Calibration(640, 480, 600, 320, 240),
                                       orvex::test::ModeValues(640, 480, 320, 240, kRenderMethodRgb565Texture));
    for (DeviceProfileView* given : {static_cast<DeviceProfileView*>(nullptr), profile.get()})
    {
        SCOPED_TRACE(given != nullptr ? "with a profile" : "without a profile");
        const PlatformSetup setup = {nullptr, kPLRenderingGLES1, given};
        ASSERT_EQ(startPlatformLayer(&setup), 0);
        EXPECT_EQ(PLGetPlatformContext()->renderingInterface, kPLRenderingGLES2);
        ASSERT_TRUE(initKitModules());
        VideoBackgroundRenderer& background = VideoBackgroundRenderer::instance();
        EXPECT_EQ(background.deviceProfile(), given);
        onRenderSurfaceChanged(1024, 768);
        EXPECT_EQ(background.surfaceWidth(), 1024);

        CameraDeviceImpl* camera = CameraDeviceRegistry::instance().deviceForCamera(0);
        ASSERT_NE(camera, nullptr);
        ASSERT_TRUE(camera->init());
        // Capturing without the stand-in's capture thread: the test delivers
        // every frame itself, on this thread.
        const uintptr_t handle = camera->cameraNode()->cameraHandle();
        CameraOf(handle).status.store(kARCameraStatusCapturing);
        std::vector<ARCameraFrame_*> kept;
        ASSERT_EQ(PLCameraAddCallback(handle, &KeepFrame, &kept), 0);
        // Binds the next frame until one carries the texture's image.
        auto bindNext = [&]() {
            for (int attempt = 0; attempt < 2; ++attempt)
            {
                const size_t before = kept.size();
                CameraInfo& info = CameraOf(handle);
                info.CaptureOutputDidOutputSampleBuffer(*info.captureOutput,
                                                        Sample(640, 480, static_cast<uint8_t>(before + 1)));
                if (kept.size() == before)
                    return false;
                SmartPtr<TrackingFrame> frame(new TrackingFrame());
                frame->setPlatformFrame(kept.back());
                State state;
                Frame handle;
                FrameBody::makeFrame(handle, frame.get());
                state.setFrame(handle);
                if (background.bind(camera, state, 0))
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(bindNext());
        const BackgroundTextureInfo info = background.getTextureInfo(camera);
        EXPECT_EQ(info.imageWidth, given != nullptr ? 320 : 640);
        EXPECT_EQ(info.textureWidth, given != nullptr ? 320 : 1024);  // exact size only with the profile

        pauseKitModules();
        EXPECT_EQ(background.textureOf(camera), nullptr);
        resumeKitModules();
        ASSERT_TRUE(bindNext());
        onRenderSurfaceCreated();
        EXPECT_EQ(background.textureOf(camera), nullptr);
        ASSERT_TRUE(bindNext());
        onRenderSurfaceChanged(800, 600);
        EXPECT_EQ(background.textureOf(camera), nullptr);
        EXPECT_EQ(background.endPass(), 0);

        PLCameraRemoveCallback(handle, &KeepFrame);
        for (ARCameraFrame_* frame : kept)
            PLCameraReleaseFrame(frame);
        EXPECT_TRUE(camera->deinit());
        deinitKitModules();
        EXPECT_FALSE(background.isInitialised());
        EXPECT_EQ(background.entryCount(), 0u);
        EXPECT_EQ(activeDeviceProfile(), nullptr);
        EXPECT_EQ(arRenderingTextureCollect(), 0);
    }
    const PLPlatformContext none = {nullptr, kPLRenderingNone};
    PLSetPlatformContext(&none);
}

// The start-up driver runs the kit's init once access is granted; a refusal
// never reaches it.
TEST_F(KitStartupTest, TheDriverStartsTheKit)
{
    namespace media = orvex::media;
    setKitStartup(nullptr);
    media::SetCameraAccessReply(media::CameraAccessReply::kRefuse);
    EXPECT_EQ(initVRIXiOS(1), -3);
    media::WaitForCameraAccessAnswers();
    EXPECT_FALSE(isInitialized());
    media::SetCameraAccessReply(media::CameraAccessReply::kGrant);
    EXPECT_EQ(initVRIXiOS(1), 0);
    media::WaitForCameraAccessAnswers();
    EXPECT_TRUE(isInitialized());
}

TEST(KitLifecycle, PauseDoesNothingBeforeInit)
{
    RemoteConfigClient& client = RemoteConfigClient::instance();
    const int32_t cancels = client.cancelCount();
    const int32_t fetches = client.fetchCount();
    ASSERT_FALSE(isInitialized());
    VideoBackgroundRenderer::instance().setSurfaceSize(320, 200);
    VRIX::onPause();
    VRIX::onResume();
    VRIX::onSurfaceChanged(800, 600);
    EXPECT_EQ(client.cancelCount(), cancels);
    EXPECT_EQ(client.fetchCount(), fetches);
    EXPECT_EQ(VideoBackgroundRenderer::instance().surfaceWidth(), 320);
    setInitialized(true);
    VRIX::onPause();
    setInitialized(false);
    EXPECT_EQ(client.cancelCount(), cancels + 1);
    RemoteConfigClient::destroy();
}
}
