#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/GLTestContext.h"
#include "tests/support/KitCameraFixture.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/TrackingFakes.h"
#include "Tracking/Api/Frame.h"
#include "Tracking/Api/PublicCameraDevice.h"
#include "Tracking/Api/Renderer.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/VideoBackgroundRenderer.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Textures/RenderingTexture.h"

namespace
{
using namespace VRIX;

constexpr int32_t k90 = kARTextureOrientation90, k270 = kARTextureOrientation270, k0 = kARTextureOrientation0,
                  k180 = kARTextureOrientation180, kFollow = kSurfaceOrientationFollowPlatform;

TEST(VideoBackgroundGeometry, OrientationPlacementAndScale)
{
    const struct
    {
        int32_t stored, rotation, platform, drawn;
    } orientations[] = {
        {k0, 90, k180, k90},       {kFollow, 90, k0, k90},  {k90, 270, k0, k0},   {k270, 180, k0, k90},
        {kFollow, 0, k180, k180}, {k0, 0, k90, k0},        {k90, 360, k0, k90},  {k180, 45, k0, k180},
        {k0, -90, k0, k270},       {0x10005010, 90, k0, 0x10005010},
    };
    for (const auto& c : orientations)
        EXPECT_EQ(VideoBackgroundRenderer::drawOrientation(c.stored, c.rotation, c.platform), c.drawn)
            << std::hex << c.stored << std::dec << " turned " << c.rotation;

    const struct
    {
        BackgroundConfig config;
        int32_t width, height, x, y;
    } placements[] = {
        {{0, 0, 1280, 960, 0x10005020}, 1024, 768, -128, -96},
        {{10, -5, 640, 480, 0x10005020}, 1024, 768, 202, 139},
        // Division truncates towards zero.
        {{0, 0, 1025, 769, 0x10005020}, 1024, 768, 0, 0},
        // Outside sizes do not overflow.
        {{0, 0, -2147483647 - 1, 0, 0x10005020}, 2147483647, 0, 2147483647, 0},
    };
    for (const auto& c : placements)
    {
        int32_t x = 0, y = 0;
        VideoBackgroundRenderer::placement(c.config, c.width, c.height, x, y);
        EXPECT_EQ(x, c.x) << c.config.sizeX;
        EXPECT_EQ(y, c.y) << c.config.sizeY;
    }

    EXPECT_EQ(VideoBackgroundRenderer::textureScale(640, 480, 640, 480), 1.0f);
    EXPECT_EQ(VideoBackgroundRenderer::textureScale(1280, 720, 640, 360), 0.5f);
    EXPECT_EQ(VideoBackgroundRenderer::textureScale(1280, 720, 640, 480), 0.0f);
    EXPECT_EQ(VideoBackgroundRenderer::textureScale(640, 360, 1280, 720), 0.0f);
}

// A registry of the stand-in phone's back camera (0) and its front camera
// (1, mirrored), without capture.
class RendererConfig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        const CameraDescriptorBlock block;
        back = registry.list(0, block, block, nullptr);
        front = registry.list(1, block, block, nullptr);
        ASSERT_TRUE(registry.setDirection(back, kCameraDirectionBack));
        ASSERT_TRUE(registry.setDirection(front, kCameraDirectionFront));
        front->calibration().reflectionA = kReflectionHorizontal;
    }
    void TearDown() override
    {
        delete back;
        delete front;
        orvex::test::ResetTrackingApi();
    }
    static VideoBackgroundConfig Config(int32_t width, int32_t height, int32_t reflection)
    {
        VideoBackgroundConfig config;
        config.size = {{width, height}};
        config.position = {{3, 4}};
        config.reflection = reflection;
        return config;
    }

    CameraDeviceRegistry registry;
    CameraDeviceImpl* back = nullptr;
    CameraDeviceImpl* front = nullptr;
};

TEST_F(RendererConfig, ReflectionIsResolvedFromTheCamerasImage)
{
    VideoBackgroundRenderer background(registry);
    CameraDevice camera(registry);
    Renderer renderer(camera, background);

    // The back camera is the current one while none is open.
    renderer.setVideoBackgroundConfig(Config(640, 480, 0));
    EXPECT_EQ(renderer.getVideoBackgroundConfig().reflection, 2);
    const BackgroundConfig stored = background.getBackgroundConfig(back);
    EXPECT_EQ(stored.positionX, 3);
    EXPECT_EQ(stored.sizeY, 480);
    EXPECT_EQ(stored.reflection, kReflectionNone);
    renderer.setVideoBackgroundConfig(Config(640, 480, 1));
    EXPECT_EQ(background.getBackgroundConfig(back).reflection, kReflectionHorizontal);

    // A zero side is refused: neither the renderer nor the camera's record
    // changes.
    {
        orvex::test::KitLogCapture log;
        renderer.setVideoBackgroundConfig(Config(0, 480, 2));
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_NE(log.Lines()[0].text.find(
                      ": VideoBackgroundConfig with screen size of zero received, skipping config step"),
                  std::string::npos);
    }
    EXPECT_EQ(renderer.getVideoBackgroundConfig().reflection, 1);
    EXPECT_EQ(renderer.getVideoBackgroundConfig().size.data[0], 640);
    EXPECT_EQ(background.getBackgroundConfig(back).reflection, kReflectionHorizontal);

    // The front camera (open, though its device has no capture to start).
    EXPECT_FALSE(camera.init(kCameraFront));
    ASSERT_EQ(camera.getCurrentCamera(), front);
    renderer.setVideoBackgroundConfig(Config(640, 480, 0));
    EXPECT_EQ(renderer.getVideoBackgroundConfig().reflection, 1);
    EXPECT_EQ(background.getBackgroundConfig(front).reflection, kReflectionHorizontal);
    renderer.setVideoBackgroundConfig(Config(640, 480, 2));
    EXPECT_EQ(background.getBackgroundConfig(front).reflection, kReflectionNone);
    camera.deinit();
}

TEST_F(RendererConfig, BeginTakesTheCurrentStatesFrameUntilEnd)
{
    VideoBackgroundRenderer background(registry);
    CameraDevice camera(registry);
    Renderer renderer(camera, background);
    SmartPtr<TrackingFrame> input(new TrackingFrame());
    StateUpdater::instance().update(input.get());
    const State state = renderer.begin();
    EXPECT_EQ(state.getCameraInput().get(), input.get());
    EXPECT_EQ(renderer.frameSource(), input.get());
    EXPECT_FALSE(renderer.drawVideoBackground());  // the renderer is not initialised
    renderer.end();
    EXPECT_EQ(renderer.frameSource(), nullptr);
    // begin(state) takes the given State's frame with or without a camera.
    renderer.begin(state);
    EXPECT_EQ(renderer.frameSource(), input.get());
    renderer.end();
    StateUpdater::instance().reset();
}

TEST_F(RendererConfig, WithoutACameraTheConfigIsOnlyStored)
{
    CameraDeviceRegistry none;
    VideoBackgroundRenderer background(none);
    CameraDevice camera(none);
    Renderer renderer(camera, background);
    renderer.setVideoBackgroundConfig(Config(640, 480, 0));
    EXPECT_EQ(renderer.getVideoBackgroundConfig().reflection, 0);
    EXPECT_EQ(renderer.getVideoBackgroundConfig().size.data[1], 480);
    EXPECT_EQ(background.entryCount(), 0u);
    EXPECT_FALSE(renderer.setVideoBackgroundTextureID(3));
    EXPECT_EQ(renderer.getVideoBackgroundTextureInfo().textureSize.data[0], 0);
    EXPECT_EQ(renderer.begin().getNumTrackables(), 0);
    EXPECT_FALSE(renderer.drawVideoBackground());

    // A device the registry does not list is ignored; its record is the
    // default one.
    BackgroundConfig config;
    config.sizeX = 100;
    background.setBackgroundConfig(config, back);
    EXPECT_EQ(background.entryCount(), 0u);
    EXPECT_EQ(background.getBackgroundConfig(back).sizeX, 0);
    EXPECT_EQ(background.getBackgroundConfig(back).reflection, kReflectionNone);
}

// The platform's render hooks, recording what the renderer asks of them.
std::string g_RenderCalls;

bool RecordModeSupported(uint32_t mode)
{
    g_RenderCalls += "supported " + std::to_string(mode) + ";";
    return mode != 1;  // this platform cannot render on demand
}

int RecordSetMode(uint32_t mode)
{
    g_RenderCalls += "mode " + std::to_string(mode) + ";";
    return 0;
}

int RecordFrequency(int32_t synchronous, int64_t synchronousRate, int64_t otherRate)
{
    g_RenderCalls += "rate " + std::to_string(synchronous) + " " + std::to_string(synchronousRate) + " " +
                     std::to_string(otherRate) + ";";
    return 0;
}

int RecordProjection(const float* matrix)
{
    g_RenderCalls += "projection " + std::to_string(static_cast<int>(matrix[0] * 10)) + ";";
    return 0;
}

TEST_F(RendererConfig, SchedulingFollowsTheProfilesRatesAndTheRenderControl)
{
    const PLExtensionPair table[] = {
        {"arrims", reinterpret_cast<PLExtensionFunction>(&RecordModeSupported)},
        {"arrsm", reinterpret_cast<PLExtensionFunction>(&RecordSetMode)},
        {"arrsfl", reinterpret_cast<PLExtensionFunction>(&RecordFrequency)},
        {"arrsp", reinterpret_cast<PLExtensionFunction>(&RecordProjection)},
        {nullptr, nullptr},
    };
    const PLExtensionPair* builtin = PLSwapExtensionTable(table);
    {
        VideoBackgroundRenderer background(registry);
        SmartPtr<DeviceProfile> profile(new DeviceProfile());
        CameraProfileEntry entry;
        entry.cameraIndex = 0;
        entry.render = {true, 640, 480, 640, 480, kPixelFormatRGB565, 30, 60};
        profile->cameras.pushBack(entry);
        ASSERT_TRUE(background.init(profile.get()));
        g_RenderCalls.clear();

        background.setSynchronous(false, back);
        background.setSynchronous(true, front);  // no profile camera: no rates
        background.onCameraReleased();
        background.pause();
        const float matrix[16] = {1.5f};
        EXPECT_EQ(background.setProjection(matrix), 0);
        EXPECT_EQ(g_RenderCalls,
                  "supported 2;mode 2;rate 0 30 60;supported 2;mode 2;supported 1;mode 0;projection 15;");

        // Without render control the platform's render mode is left alone.
        background.setRenderControl(false);
        g_RenderCalls.clear();
        background.setSynchronous(true, back);
        background.onCameraReleased();
        background.pause();
        EXPECT_EQ(g_RenderCalls, "");
        background.deinit();
    }
    // Without the hooks there is nothing to project through.
    const PLExtensionPair none[] = {{nullptr, nullptr}};
    PLSwapExtensionTable(none);
    VideoBackgroundRenderer hookless(registry);
    const float matrix[16] = {};
    EXPECT_EQ(hookless.setProjection(matrix), -1);
    PLSwapExtensionTable(builtin);
}

TEST_F(RendererConfig, NothingIsDrawnBeforeInitOrWithoutACameraFrame)
{
    VideoBackgroundRenderer background(registry);
    TrackingFrame empty;
    EXPECT_FALSE(background.draw(back, &empty));
    EXPECT_FALSE(background.bind(back, &empty, 0));
    EXPECT_EQ(background.entryCount(), 0u);
    ASSERT_TRUE(background.init(nullptr));
    EXPECT_FALSE(background.draw(back, &empty));
    EXPECT_FALSE(background.draw(back, nullptr));
    EXPECT_EQ(background.textureOf(back), nullptr);
}

// The back camera capturing on the stand-in, with an OpenGL ES 2 context:
// frames are kept until the test ends.
class RendererDrawing : public CameraFixture
{
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
        const PLPlatformContext context = {nullptr, kPLRenderingGLES2};
        PLSetPlatformContext(&context);
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        const CameraDescriptorBlock block;
        device = registry.list(0, block, block, nullptr);
        ASSERT_TRUE(registry.setDirection(device, kCameraDirectionBack));
        handle = OpenBack();
        ASSERT_NE(handle, 0u);
        ASSERT_EQ(PLCameraAddCallback(handle, &Keep, &kept), 0);
        CameraOf(handle).status.store(kARCameraStatusCapturing);
    }
    void TearDown() override
    {
        EXPECT_EQ(arRenderingTextureDestroyAll(), 0);
        for (ARCameraFrame_* frame : kept)
            PLCameraReleaseFrame(frame);
        PLCameraClose(handle);
        const PLPlatformContext context = {nullptr, kPLRenderingNone};
        PLSetPlatformContext(&context);
        delete device;
        orvex::test::ResetTrackingApi();
        CameraFixture::TearDown();
    }
    static void Keep(ARCameraFrame_* frame, void* data)
    {
        static_cast<std::vector<ARCameraFrame_*>*>(data)->push_back(frame);
    }
    // A new frame of the camera as the state updater would get it.
    SmartPtr<TrackingFrame> Deliver()
    {
        CameraInfo& camera = CameraOf(handle);
        const size_t before = kept.size();
        camera.CaptureOutputDidOutputSampleBuffer(*camera.captureOutput,
                                                  Sample(640, 480, static_cast<uint8_t>(before + 1)));
        EXPECT_EQ(kept.size(), before + 1);
        SmartPtr<TrackingFrame> frame(new TrackingFrame());
        if (kept.size() > before)
            frame->setPlatformFrame(kept.back());
        return frame;
    }
    static State StateOf(TrackingFrame* input)
    {
        State state;
        state.setCameraInput(input);
        Frame frame;
        FrameBody::makeFrame(frame, input);
        state.setFrame(frame);
        return state;
    }

    CameraDeviceRegistry registry;
    CameraDeviceImpl* device = nullptr;
    uintptr_t handle = 0;
    std::vector<ARCameraFrame_*> kept;
};

TEST_F(RendererDrawing, TexturesAreMadeOnceAndGoWhenTheSurfaceChanges)
{
    VideoBackgroundRenderer background(registry);
    CameraDevice camera(registry);
    Renderer renderer(camera, background);
    ASSERT_TRUE(background.init(nullptr));
    background.setSurfaceSize(640, 480);
    background.setSurfaceOrientation(k90);
    VideoBackgroundConfig config;
    config.size = {{640, 480}};
    renderer.setVideoBackgroundConfig(config);

    // The first draw makes the texture; its camera output fills the next frames.
    renderer.begin(StateOf(Deliver().get()));
    renderer.drawVideoBackground();
    ARRenderingTexture* texture = background.textureOf(device);
    ASSERT_NE(texture, nullptr);
    renderer.begin(StateOf(Deliver().get()));
    EXPECT_TRUE(renderer.drawVideoBackground());
    EXPECT_EQ(background.textureOf(device), texture);
    renderer.end();
    EXPECT_EQ(renderer.frameSource(), nullptr);
    EXPECT_FALSE(renderer.drawVideoBackground());

    // Bind reads what the texture holds: RGB565 from the camera's YUV.
    background.setSurfaceSize(800, 600);
    EXPECT_EQ(background.textureOf(device), nullptr);
    renderer.begin(StateOf(Deliver().get()));
    renderer.bindVideoBackground(0);
    renderer.begin(StateOf(Deliver().get()));
    EXPECT_TRUE(renderer.bindVideoBackground(0));
    const VideoBackgroundTextureInfo& info = renderer.getVideoBackgroundTextureInfo();
    EXPECT_EQ(info.textureSize.data[0], 1024);
    EXPECT_EQ(info.textureSize.data[1], 512);
    EXPECT_EQ(info.imageSize.data[0], 640);
    EXPECT_EQ(info.pixelFormat, 1);
    renderer.end();
    background.pause();
    EXPECT_EQ(background.textureOf(device), nullptr);

    // A new mode makes the next draw make a new texture; a device that goes
    // takes its entry along.
    renderer.begin(StateOf(Deliver().get()));
    renderer.drawVideoBackground();
    ASSERT_NE(background.textureOf(device), nullptr);
    background.onCameraReconfigured(device);
    EXPECT_EQ(background.textureOf(device), nullptr);
    renderer.drawVideoBackground();
    ASSERT_NE(background.textureOf(device), nullptr);
    renderer.end();
    background.forgetDevice(device);
    EXPECT_EQ(background.entryCount(), 0u);
    background.deinit();
}

TEST_F(RendererDrawing, TheProfileChoosesTheTexturesScaleAndFormat)
{
    VideoBackgroundRenderer background(registry);
    CameraDevice camera(registry);
    Renderer renderer(camera, background);
    SmartPtr<DeviceProfile> profile(new DeviceProfile());
    CameraProfileEntry entry;
    entry.cameraIndex = 0;
    entry.render = {true, 1280, 720, 640, 480, kPixelFormatRGB565, 30, 60};
    profile->cameras.pushBack(entry);
    ASSERT_TRUE(background.init(profile.get()));

    // 1280 x 720 against 640 x 480 is neither the same size nor half.
    SmartPtr<TrackingFrame> frame = Deliver();
    EXPECT_FALSE(background.draw(device, frame.get()));
    EXPECT_EQ(background.textureOf(device), nullptr);
    // A profile that does not describe the camera draws as without one.
    SmartPtr<DeviceProfile> generated(new DeviceProfile());
    background.setDeviceProfile(generated.get());
    background.draw(device, frame.get());
    EXPECT_NE(background.textureOf(device), nullptr);
    background.setDeviceProfile(profile.get());
    EXPECT_EQ(background.textureOf(device), nullptr);

    profile->cameras[0].render.captureWidth = 640;
    profile->cameras[0].render.captureHeight = 480;
    background.bind(device, frame.get(), 0);
    frame = Deliver();
    EXPECT_TRUE(background.bind(device, frame.get(), 0));
    const VideoBackgroundTextureInfo& info = renderer.getVideoBackgroundTextureInfo();
    EXPECT_EQ(info.imageSize.data[0], 640);
    EXPECT_EQ(info.textureSize.data[0], 640);  // exact size: the profile wants no powers of two
    EXPECT_EQ(info.pixelFormat, 1);
    background.deinit();
}

// A video-background renderer whose texture holds what the test says.
class TextureInfoOf : public VideoBackgroundRenderer
{
public:
    using VideoBackgroundRenderer::VideoBackgroundRenderer;
    BackgroundTextureInfo getTextureInfo(CameraDeviceImpl*) override { return info; }
    BackgroundTextureInfo info;
};

TEST_F(RendererConfig, TextureInfoNamesOnlyThePublicFormats)
{
    TextureInfoOf background(registry);
    CameraDevice camera(registry);
    Renderer renderer(camera, background);
    const struct
    {
        uint32_t internal;
        int32_t publicFormat;
    } formats[] = {{kPixelFormatGrayscale, 4}, {kPixelFormatRGB565, 1}, {kPixelFormatRGB888, 2},
                   {kPixelFormatNV12, 8},      {kPixelFormatNV21, 8},   {kPixelFormatRGB8888, 0},
                   {kPixelFormatNone, 0}};
    for (const auto& c : formats)
    {
        background.info = {1024, 512, 640, 480, c.internal};
        const VideoBackgroundTextureInfo& info = renderer.getVideoBackgroundTextureInfo();
        EXPECT_EQ(info.pixelFormat, c.publicFormat) << std::hex << c.internal;
        EXPECT_EQ(info.textureSize.data[1], 512);
        EXPECT_EQ(info.imageSize.data[0], 640);
    }
}
}
