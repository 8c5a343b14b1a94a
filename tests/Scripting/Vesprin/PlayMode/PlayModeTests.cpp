// The kit's managed layer in play mode, end to end: the engine answers that
// it is the editor on a desktop platform, the application's AR camera picks
// the play-mode player in its Awake, and the scene's frames run through the
// player loop. With a web camera in the scene and one connected, the kit is
// on: VRIXWrapper.Create makes the desktop wrapper (replaced by the scripted
// kit afterwards), the web camera's first frame sizes the resampling, every
// new web-camera frame goes to the kit as an RGBA frame of the resampled size
// with a running index, and the renderer keeps the video-background
// configuration itself. Without one the kit is off: the null wrapper, no
// tracker, and every enabled trackable of the scene reported tracked.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Classes/Orvex/CameraCapture.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/Media/Capture.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Video/WebCamTexture.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/TextRecognition.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/Runtime/WebCamImpl.h"
#include "Scripting/Vesprin/Runtime/WebCamProfile.h"
#include "tests/Scripting/Vesprin/GLArSceneFixture.h"
#include "tests/support/PlayModeProfiles.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/TestPaths.h"

namespace vesprin_tests::play_mode
{
namespace
{
using namespace Vesprin;
using Log = std::vector<std::string>;
using Status = TrackableBehaviour::Status;
namespace media = orvex::media;

const bool g_AudioRegistered = (RegisterAudioClasses(), true);

// The editor on a desktop (neither the phone's 8 nor Android's 11).
constexpr int32_t kDesktopEditorPlatform = 7;
int32_t DesktopPlatform()
{
    return kDesktopEditorPlatform;
}

// The profiles the editor's utility reads: every camera asked for 640 x 480
// at 30 fps and resampled to 64 wide, the height from the camera's aspect.
ProfileCollection SixtyFourWide()
{
    return ProfileCollection::New(ProfileData{Vec2I{640, 480}, Vec2I{64, 0}, 30}, mrt::DictionaryNew());
}

class VesprinPlayMode : public GLArSceneTest
{
protected:
    void SetUp() override
    {
        GLArSceneTest::SetUp();
        ASSERT_TRUE(g_AudioRegistered);
        RegisterAppImage();
        g_Editor = 1;
        AddInternalCall("OrvexEngine.Application::get_platform", reinterpret_cast<const void*>(&DesktopPlatform));
        // The desktop library lies in the build's tests/support.
        mrt::SetNativeLibrarySearchPath({orvex::test::SupportBuildDir()});
        orvex::test::UseProfiles<&SixtyFourWide>();
        UseUnlitTextureMapper();
        // The player loop updates the video textures through the audio module.
        previousAudio = GetIAudio();
        SetIAudio(&audio);
        OrvexInstallCameraCaptureHooks();
        // Nothing made yet: the scene's first use of the wrapper makes it.
        VRIXWrapper::SetImplementation(nullptr);
    }
    void TearDown() override
    {
        ClearScene();
        Frame();
        media::SetVideoCaptureDevices({});
        orvex::net::RunMainLoopOnce(0.01);  // frames of the stopped capture are dropped
        SetWebCamCaptureServices(nullptr);
        SetIAudio(previousAudio);
        mrt::SetNativeLibrarySearchPath({});
        GLArSceneTest::TearDown();
    }

    // The AR camera object with the application's AR camera (its Awake
    // installs the platform player) and a child camera drawing the video
    // background, with the web-camera behaviour on the AR camera object
    // first when asked for.
    VRIXAbstractBehaviour* MakePlayModeCamera(bool withWebCam)
    {
        ::GameObject& arObject = orvex::test::MakeGameObject("ARCamera");
        if (withWebCam)
        {
            webCam = static_cast<WebCamAbstractBehaviour*>(AddScript(arObject, &App::kWebCamBehaviourClass).GetInstance());
            webCam->RenderTextureLayer = 8;
            webCam->mDeviceNameSetInEditor = mrt::StringNew("Not Connected");  // the first device instead
            webCam->mFlipHorizontally = true;
        }
        MonoBehaviour& component = AddScript(arObject, &App::kVRIXBehaviourClass);
        arCamera = &component;
        auto* behaviour = static_cast<VRIXAbstractBehaviour*>(component.GetInstance());
        ::Camera& video = orvex::test::MakeCamera("Camera");
        video.GetGameObject().QueryComponent<::Transform>()->SetParent(arObject.QueryComponent<::Transform>());
        behaviour->mPrimaryCamera = static_cast<OrvexEngine::Object*>(GetScriptingWrapper(&video));
        AddScript(video.GetGameObject(), &App::kVideoBackgroundBehaviourClass);
        return behaviour;
    }
    TrackableBehaviour* Placed(const mrt::ClassDef& klass, const char* name)
    {
        ::GameObject& object = orvex::test::MakeGameObject(name);
        auto* behaviour = static_cast<TrackableBehaviour*>(AddScript(object, &klass).GetInstance());
        behaviour->mTrackableName = mrt::StringNew(name);
        return behaviour;
    }
    // One engine frame with a new kit frame state queued unless one waits.
    void PlayFrame()
    {
        if (fake->QueuedFrames() == 0)
        {
            orvex::test::FakeVrixWrapper::Frame frame;
            frame.frameIndex = ++kitFrameIndex;
            fake->QueueFrame(frame);
        }
        orvex::net::RunMainLoopOnce(0.005);  // the capture's frames arrive on the main queue
        Frame();
    }

    AudioModule audio;
    IAudio* previousAudio = nullptr;
    WebCamAbstractBehaviour* webCam = nullptr;
    int32_t kitFrameIndex = 0;
};

// The kit on: the desktop wrapper, the play-mode player, a connected web
// camera (a named one that is not connected gives the first); its first
// frame (640 x 480) restarts the kit's camera at 64 x 48; then every new
// web-camera frame reaches the kit as RGBA (16) with a stride of 4 x 64,
// indexed 0, 1, 2, ... and mirrored as the scene asks. The render events
// stay off in play mode; the renderer keeps the configuration, whose
// mirroring the editor does not force from the scene's setting; the kit
// always sees landscape left.
TEST_F(VesprinPlayMode, AWebCameraFeedsTheKitItsResampledFrames)
{
    auto frames = std::make_shared<media::CaptureDevice>("Desk Camera", media::CaptureDevicePosition::kFront);
    media::SetVideoCaptureDevices({frames});
    VRIXAbstractBehaviour* behaviour = MakePlayModeCamera(true);
    behaviour->MirrorVideoBackground = 2;  // OFF in the scene
    EXPECT_EQ(OrvexPlayer::get_Instance()->klass, &PlayModeOrvexPlayer::kClassDef);
    ASSERT_TRUE(VRIXRuntimeUtilities::IsVRIXEnabled());
    EXPECT_EQ(VRIXWrapper::get_Instance()->klass, &VRIXNativeWrapper::kClassDef);
    fake->Install();

    // The camera delivers at its own 30 Hz: frames until three reached the kit.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fake->CountOf("VrixAddCameraFrame") < 3 && std::chrono::steady_clock::now() < giveUp)
        PlayFrame();
    ASSERT_TRUE(behaviour->mHasStarted);
    EXPECT_EQ(fake->CallsOf("VrixAddCameraFrame"),
              (Log{"VrixAddCameraFrame(ptr, 64, 48, 16, 256, 0, 1)", "VrixAddCameraFrame(ptr, 64, 48, 16, 256, 1, 1)",
                   "VrixAddCameraFrame(ptr, 64, 48, 16, 256, 2, 1)"}));
    EXPECT_EQ(fake->CallsOf("CameraDeviceSetCameraConfiguration"), Log{"CameraDeviceSetCameraConfiguration(64, 48)"});
    EXPECT_EQ(SurfaceUtilities::GetSurfaceOrientation(), OrvexEngine::ScreenOrientation::LandscapeLeft);

    // The web camera reports its own video mode and texture size; the kit
    // renderer stores what it was given and answers it back.
    WebCamImpl* impl = CameraDeviceImpl::get_WebCam();
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->mWebCamTexture->klass, &WebCamTexAdaptorImpl::kClassDef);
    VRIXRendererImpl* renderer = VRIXRenderer::get_InternalInstance();
    const VideoTextureInfo info = VRIXRendererImpl::GetVideoTextureInfo(renderer);
    EXPECT_EQ((std::vector<int32_t>{info.textureSize.x, info.textureSize.y, info.imageSize.x, info.imageSize.y}),
              (std::vector<int32_t>{64, 48, 64, 48}));
    EXPECT_TRUE(VRIXRendererImpl::IsVideoBackgroundInfoAvailable(renderer));
    const VideoBGCfgData kept = VRIXRendererImpl::GetVideoBackgroundConfig(renderer);
    EXPECT_EQ(kept.enabled, 1);
    EXPECT_EQ(kept.reflection, 0) << "the editor keeps the stored reflection, not the scene's OFF";
    EXPECT_GT(fake->CountOf("RendererSetVideoBackgroundCfg"), 0u);
    VRIXRendererImpl::ClearVideoBackgroundConfig(renderer);
    EXPECT_FALSE(VRIXRendererImpl::IsVideoBackgroundInfoAvailable(renderer));
    EXPECT_EQ(VRIXRendererImpl::GetVideoBackgroundConfig(renderer).enabled, 1);
    for (int32_t event : PluginEvents())
        EXPECT_TRUE(event < 102 || event > 104) << event;
}

// The kit off (no web-camera behaviour in the scene): the null wrapper, the
// player's start succeeds over it, no tracker is made, and every frame
// reports every enabled trackable tracked; a word stands for its specific
// word or "AnyWord" and has no letter mask and no letter boxes.
TEST_F(VesprinPlayMode, WithoutAWebCameraTheSceneAloneIsTracked)
{
    VRIXAbstractBehaviour* behaviour = MakePlayModeCamera(false);
    TrackableBehaviour* card = Placed(App::kImageTargetBehaviourClass, "card");
    TrackableBehaviour* resting = Placed(App::kImageTargetBehaviourClass, "resting");
    OrvexEngine::Behaviour::set_enabled(resting, false);
    auto* named = static_cast<WordAbstractBehaviour*>(Placed(App::kWordBehaviourClass, "named"));
    WordAbstractBehaviour::SetMode(named, WordAbstractBehaviour::WordTemplateMode::SpecificWord);
    WordAbstractBehaviour::SetSpecificWord(named, mrt::StringNew("Vesprin"));
    auto* any = static_cast<WordAbstractBehaviour*>(Placed(App::kWordBehaviourClass, "any"));
    WordAbstractBehaviour::SetMode(any, WordAbstractBehaviour::WordTemplateMode::Template);

    fake->ClearCalls();
    for (int frame = 0; frame < 3; ++frame)
        PlayFrame();
    EXPECT_FALSE(behaviour->mFailedToInitialize);  // the null wrapper's start answers success
    EXPECT_EQ(VRIXWrapper::get_Instance()->klass, &VRIXNullWrapper::kClassDef);
    EXPECT_EQ(OrvexPlayer::get_Instance()->klass, &PlayModeOrvexPlayer::kClassDef);
    EXPECT_TRUE(fake->Calls().empty()) << "the scripted kit is not in use";
    TrackerManager* trackers = TrackerManager::get_Instance();
    EXPECT_EQ(TrackerManager::GetTracker<ObjectTracker>(trackers), nullptr);
    EXPECT_EQ(TrackerManager::GetTracker<MarkerTracker>(trackers), nullptr);

    EXPECT_EQ(TrackableBehaviour::get_CurrentStatus(card), Status::TRACKED);
    EXPECT_NE(TrackableBehaviour::get_CurrentStatus(resting), Status::TRACKED);
    const struct
    {
        WordAbstractBehaviour* behaviour;
        const char* word;
    } words[] = {{named, "Vesprin"}, {any, "AnyWord"}};
    for (const auto& one : words)
    {
        SCOPED_TRACE(one.word);
        EXPECT_EQ(TrackableBehaviour::get_CurrentStatus(one.behaviour), Status::TRACKED);
        WordImpl* word = WordAbstractBehaviour::get_Word(one.behaviour);
        ASSERT_NE(word, nullptr);
        EXPECT_EQ(mrt::StringToUtf8(WordImpl::get_StringValue(word)), one.word);
        EXPECT_EQ(WordImpl::GetLetterMask(word), nullptr);
        mrt::Array* boxes = WordImpl::GetLetterBoundingBoxes(word);
        ASSERT_NE(boxes, nullptr);
        EXPECT_EQ(mrt::ArrayLength(boxes), 0u);
    }
}
}
}
