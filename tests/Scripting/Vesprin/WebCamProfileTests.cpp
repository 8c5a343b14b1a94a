// The play-mode web camera's profiles and texture sources over the
// scripted kit: the resampled height from the camera's aspect, profiles by
// lower-case device name with the default otherwise, and the blank
// stand-in's frames at the requested rate on a test clock (nothing sleeps).
#include <gtest/gtest.h>

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDateTime.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/Vesprin/Runtime/WebCamProfile.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayModeProfiles.h"

namespace vesprin_tests::webcam
{
namespace
{
using namespace Vesprin;

mrt::DateTime g_Now = mrt::DateTime::FromTicks(mrt::DateTime::kUnixEpochTicks);
mrt::DateTime TestNow()
{
    return g_Now;
}
void Advance(double milliseconds)
{
    g_Now = mrt::DateTime::FromTicks(g_Now.Ticks() + int64_t(milliseconds * 10000));
}

// A collection with one profile, "hd cam".
ProfileCollection OneProfile()
{
    mrt::DictionaryObject* profiles = mrt::DictionaryNew();
    ProfileData hd{Vec2I{1280, 720}, Vec2I{640, 0}, 30};
    mrt::DictionarySet(profiles, mrt::StringNew("hd cam"), mrt::Box(&ProfileData::kClassDef, &hd));
    return ProfileCollection::New(ProfileData{Vec2I{640, 480}, Vec2I{640, 480}, 15}, profiles);
}

class VesprinWebCamProfile : public VesprinTest
{
protected:
    void SetUp() override
    {
        VesprinTest::SetUp();
        binding_tests::ResetClassStatics(PlayModeEditorUtility::kClassDef);
        mrt::DateTime::SetNowForTesting(&TestNow);
    }
    void TearDown() override
    {
        mrt::DateTime::SetNowForTesting(nullptr);
        binding_tests::ResetClassStatics(PlayModeEditorUtility::kClassDef);
        VesprinTest::TearDown();
    }
};

TEST_F(VesprinWebCamProfile, TheResampledHeightFollowsTheCamerasAspect)
{
    const struct
    {
        int32_t width, height, resampledWidth, resampledHeight;
    } table[] = {{1280, 720, 640, 360}, {640, 480, 640, 480}, {1024, 768, 500, 375}, {0, 480, 640, 0}};
    for (const auto& row : table)
        EXPECT_EQ(ResampledHeight(row.width, row.height, row.resampledWidth), row.resampledHeight)
            << row.width << "x" << row.height;
}

// Without an editor utility there are no profiles: the all-zero default;
// with one, a device's profile is found by its lower-case name.
TEST_F(VesprinWebCamProfile, ProfilesAreFoundByLowerCaseNameElseTheDefault)
{
    WebCamProfile* none = WebCamProfile::New();
    EXPECT_FALSE(WebCamProfile::ProfileAvailable(none, mrt::StringNew("HD Cam")));
    EXPECT_EQ(WebCamProfile::GetProfile(none, mrt::StringNew("HD Cam")).RequestedFPS, 0);

    orvex::test::UseProfiles<&OneProfile>();
    WebCamProfile* profiles = WebCamProfile::New();
    EXPECT_TRUE(WebCamProfile::ProfileAvailable(profiles, mrt::StringNew("HD Cam")));
    const ProfileData hd = WebCamProfile::GetProfile(profiles, mrt::StringNew("HD Cam"));
    EXPECT_EQ(hd.RequestedTextureSize.x, 1280);
    EXPECT_EQ(hd.ResampledTextureSize.y, 0);
    EXPECT_EQ(WebCamProfile::GetProfile(profiles, mrt::StringNew("other")).RequestedFPS, 15);
    EXPECT_EQ(WebCamProfile::get_Default(profiles).RequestedFPS, 15);
}

// The stand-in reports its first frame at once, then one at most every
// 33.3 ms at 30 frames a second; with the kit enabled it says why.
TEST_F(VesprinWebCamProfile, TheBlankCameraKeepsItsFrameRate)
{
    orvex::test::LogCapture log;
    NullWebCamTexAdaptor* blank = NullWebCamTexAdaptor::New(30, Vec2I{64, 48});
    EXPECT_TRUE(log.Contains("No camera connected!\nTo run your application using Play Mode, please connect a webcam to "
                             "your computer."));
    const WebCamTexAdaptor::Slots& slots = blank->SlotsOf();
    EXPECT_TRUE(slots.get_DidUpdateThisFrame(blank));
    Advance(20);
    EXPECT_FALSE(slots.get_DidUpdateThisFrame(blank));
    Advance(13);
    EXPECT_FALSE(slots.get_DidUpdateThisFrame(blank));  // 33 ms: not yet
    Advance(1);
    EXPECT_TRUE(slots.get_DidUpdateThisFrame(blank));
    EXPECT_TRUE(slots.get_IsPlaying(blank));
    slots.Stop(blank);
    EXPECT_FALSE(slots.get_IsPlaying(blank));
    EXPECT_EQ(OrvexEngine::Texture::get_width(slots.get_Texture(blank)), 64);
}
}
}

#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Runtime/WebCamImpl.h"
#include "tests/support/SceneFixtures.h"

namespace vesprin_tests::webcam
{
namespace
{
// A default profile of 1280 x 720 at 30 frames a second resampled to 640
// wide, its height left open.
ProfileCollection OpenHeight()
{
    return ProfileCollection::New(ProfileData{Vec2I{1280, 720}, Vec2I{640, 0}, 30}, mrt::DictionaryNew());
}

class VesprinWebCam : public VesprinWebCamProfile
{
protected:
    void SetUp() override
    {
        VesprinWebCamProfile::SetUp();
        RegisterAppImage();
    }
    void TearDown() override
    {
        ClearScene();
        VesprinWebCamProfile::TearDown();
    }
    WebCamAbstractBehaviour* WebCamBehaviour()
    {
        return static_cast<WebCamAbstractBehaviour*>(
            AddScript(orvex::test::MakeGameObject("WebCam"), &App::kWebCamBehaviourClass).GetInstance());
    }
};

// On the phone the web camera stays unset and the behaviour's messages do
// nothing.
TEST_F(VesprinWebCam, ThePhoneBuildDoesNothing)
{
    WebCamImpl* webCam = WebCamImpl::New(nullptr, 8, mrt::StringNew("cam"), true);
    EXPECT_EQ(webCam->mWebCamTexture, nullptr);
    EXPECT_FALSE(webCam->mFlipHorizontally);
    WebCamImpl::Update(webCam);
    EXPECT_FALSE(WebCamImpl::get_IsTextureSizeAvailable(webCam));
    EXPECT_EQ(mrt::ArrayLength(WebCamImpl::GetPixels32AndBufferFrame(webCam)), 0u);
    EXPECT_TRUE(VRIXRuntimeUtilities::IsVRIXEnabled());
}

// In the editor without a connected camera: the kit counts as disabled
// (the blank stand-in serves without its dialog); its first frame sizes the
// resampling: 1280 x 720 at 640 wide is 640 x 360, the kit's camera
// restarted at that size; the renderer is dirty exactly once.
TEST_F(VesprinWebCam, TheFirstFrameSizesTheResamplingAndRestartsTheKitsCamera)
{
    g_Editor = 1;
    orvex::test::UseProfiles<&OpenHeight>();
    WebCamAbstractBehaviour* behaviour = WebCamBehaviour();
    EXPECT_FALSE(VRIXRuntimeUtilities::IsVRIXEnabled());
    WebCamAbstractBehaviour::InitCamera(behaviour);
    WebCamImpl* webCam = behaviour->mWebCamImpl;
    ASSERT_NE(webCam, nullptr);
    EXPECT_EQ(webCam->mWebCamTexture->klass, &NullWebCamTexAdaptor::kClassDef);
    WebCamAbstractBehaviour::InitCamera(behaviour);
    EXPECT_EQ(behaviour->mWebCamImpl, webCam);  // made once
    EXPECT_FALSE(WebCamImpl::IsRendererDirty(webCam));
    fake->ClearCalls();
    WebCamImpl::Update(webCam);
    ASSERT_TRUE(WebCamImpl::get_IsTextureSizeAvailable(webCam));
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"CameraDeviceStopCamera()", "CameraDeviceDeinitCamera()",
                                                       "CameraDeviceSetCameraConfiguration(640, 360)",
                                                       "CameraDeviceInitCamera(1)", "CameraDeviceStartCamera()"}));
    const VideoModeData mode = WebCamImpl::GetVideoMode(webCam);
    EXPECT_EQ((std::vector<float>{float(mode.width), float(mode.height), mode.frameRate}), (std::vector<float>{640, 360, 30}));
    EXPECT_EQ(WebCamImpl::GetVideoTextureInfo(webCam).imageSize.y, 360);
    EXPECT_TRUE(WebCamImpl::IsRendererDirty(webCam));
    EXPECT_FALSE(WebCamImpl::IsRendererDirty(webCam));
    // Sized once: the next frame restarts nothing.
    fake->ClearCalls();
    Advance(40);
    WebCamImpl::Update(webCam);
    EXPECT_TRUE(fake->Calls().empty());
}
}
}

#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/VRIXRenderer.h"

namespace vesprin_tests::webcam
{
namespace
{
// The kit's RGBA camera image goes into the video background texture,
// resized to the image in RGB24, once per frame index; without a texture
// nothing is drawn and the index is still recorded.
TEST_F(VesprinWebCam, TheCameraImageIsDrawnOncePerFrameIndex)
{
    g_Editor = 1;
    WebCamImpl* webCam = WebCamImpl::New(nullptr, 8, mrt::StringNew(""), false);
    WebCamImpl::RenderFrame(webCam, 1);  // no texture yet
    EXPECT_EQ(webCam->mLastFrameIdx, 1);

    auto* renderer = static_cast<VRIXRendererImpl*>(VRIXRenderer::get_Instance());
    renderer->mVideoBackgroundTexture = OrvexEngine::Texture2D::New(2, 2);
    ImageImpl* image = ImageImpl::New();
    image->mPixelFormat = Image::PIXEL_FORMAT::RGBA8888;
    image->mWidth = image->mBufferWidth = 4;
    image->mHeight = image->mBufferHeight = 2;
    image->mStride = 16;
    image->mData = mrt::ArrayNew(&mrt::kByteClass, 32);
    for (int i = 0; i < 32; ++i)
        reinterpret_cast<uint8_t*>(mrt::ArrayData(image->mData))[i] = uint8_t(i % 4 == 3 ? 255 : 200);
    image->mDataSet = true;
    Image::PIXEL_FORMAT key = Image::PIXEL_FORMAT::RGBA8888;
    auto* camera = static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance());
    mrt::DictionarySet(CameraDeviceImpl::GetAllImages(camera), mrt::Box(&Image::kPixelFormatClass, &key), image);

    WebCamImpl::RenderFrame(webCam, 2);
    OrvexEngine::Texture2D* texture = renderer->mVideoBackgroundTexture;
    EXPECT_EQ(OrvexEngine::Texture::get_width(texture), 4);
    EXPECT_EQ(OrvexEngine::Texture2D::get_format(texture), OrvexEngine::TextureFormat::RGB24);
    const auto* drawn = reinterpret_cast<const OrvexEngine::Color32*>(mrt::ArrayData(OrvexEngine::Texture2D::GetPixels32(texture)));
    EXPECT_EQ(drawn[5].r, 200);
    // The same index again draws nothing: a changed image stays undrawn.
    reinterpret_cast<uint8_t*>(mrt::ArrayData(image->mData))[20] = 7;
    WebCamImpl::RenderFrame(webCam, 2);
    EXPECT_EQ(reinterpret_cast<const OrvexEngine::Color32*>(mrt::ArrayData(OrvexEngine::Texture2D::GetPixels32(texture)))[5].r, 200);
    WebCamImpl::RenderFrame(webCam, 3);
    EXPECT_EQ(reinterpret_cast<const OrvexEngine::Color32*>(mrt::ArrayData(OrvexEngine::Texture2D::GetPixels32(texture)))[5].r, 7);
}
}
}
