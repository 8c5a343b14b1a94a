#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/DeviceProfileFixtures.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/KitCameraFixture.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/KitTestTracker.h"
#include "tests/support/TrackingFakes.h"
#include "Tracking/Api/Base/TrackerRegistry.h"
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
using orvex::test::BoundTexture;
using namespace VRIX;

// A State of the tracking frame, as the state updater makes it.
State StateOf(TrackingFrame* input)
{
    State state;
    state.setCameraInput(input);
    Frame frame;
    FrameBody::makeFrame(frame, input);
    state.setFrame(frame);
    return state;
}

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
        CameraDescriptorBlock frontBlock;
        frontBlock.values[0] = 1;
        back = registry.list(0, block, block, nullptr);
        front = registry.list(1, frontBlock, block, nullptr);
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
        // The back camera's chosen mode limits rendering to 30 with a
        // threshold of 60.
        PerformanceSetValues values = orvex::test::ModeValues(640, 480, 640, 480, kRenderMethodRgb565Texture);
        values.renderRateLimit = 30;
        values.renderThreshold = 60;
        SmartPtr<DeviceProfileView> profile = orvex::test::ProfileWithSelectedMode(0, values);
        ASSERT_TRUE(background.init(profile.get()));
        g_RenderCalls.clear();

        background.setSynchronous(false, back);
        background.setSynchronous(true, front);  // no mode for its camera: no rates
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
    SmartPtr<TrackingFrame> empty(new TrackingFrame());
    const State noPlatformFrame = StateOf(empty.get());
    EXPECT_FALSE(background.draw(back, noPlatformFrame));
    EXPECT_FALSE(background.bind(back, noPlatformFrame, 0));
    EXPECT_EQ(background.entryCount(), 0u);
    ASSERT_TRUE(background.init(nullptr));
    EXPECT_FALSE(background.draw(back, noPlatformFrame));
    EXPECT_FALSE(background.draw(back, State()));
    EXPECT_FALSE(background.bind(back, State(), 0));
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
        // The surfaceless context's framebuffer 0 is incomplete: draws go
        // into a screen of their own.
        screen = std::make_unique<orvex::test::TestFramebuffer>(1024, 768);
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
        screen.reset();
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

    // A frame whose picture is black but for a white block over the image's
    // top-left quarter of each side (160 x 120), grey in colour.
    SmartPtr<TrackingFrame> DeliverBlock()
    {
        auto sample = std::make_shared<orvex::media::SampleBuffer>();
        sample->imageBuffer = orvex::media::MakeBiPlanarPixelBuffer(640, 480);
        orvex::media::PixelBuffer& buffer = *sample->imageBuffer;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                buffer.GetBaseAddressOfPlane(0)[y * buffer.GetBytesPerRowOfPlane(0) + x] =
                    x < 160 && y < 120 ? 235 : 16;
        for (int y = 0; y < 240; ++y)
            std::memset(buffer.GetBaseAddressOfPlane(1) + y * buffer.GetBytesPerRowOfPlane(1), 128, 640);
        const size_t before = kept.size();
        sample->presentationTime = orvex::media::MediaTime::Make(static_cast<int64_t>(before + 1), 30);
        CameraInfo& camera = CameraOf(handle);
        camera.CaptureOutputDidOutputSampleBuffer(*camera.captureOutput, sample);
        EXPECT_EQ(kept.size(), before + 1);
        SmartPtr<TrackingFrame> frame(new TrackingFrame());
        if (kept.size() > before)
            frame->setPlatformFrame(kept.back());
        return frame;
    }
    // Draws the block picture until the camera's texture output has filled a
    // frame (the first draw makes the texture); the last draw's answer.
    bool DrawBlock(VideoBackgroundRenderer& background)
    {
        background.draw(device, StateOf(DeliverBlock().get()));
        return background.draw(device, StateOf(DeliverBlock().get()));
    }

    std::unique_ptr<orvex::test::TestFramebuffer> screen;
    CameraDeviceRegistry registry;
    CameraDeviceImpl* device = nullptr;
    uintptr_t handle = 0;
    std::vector<ARCameraFrame_*> kept;
};

// What a read-back pixel shows: the white block, the black rest of the
// picture, or the blue the screen was cleared to.
char Seen(const std::vector<uint8_t>& rgba, int width, int x, int y)
{
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    if (p[0] > 200 && p[1] > 200 && p[2] > 200)
        return 'W';
    if (p[0] < 40 && p[1] < 40 && p[2] < 40)
        return 'K';
    if (p[0] < 40 && p[2] > 200)
        return 'B';
    return '?';
}

// Read back from a 1024 x 768 surface: the camera's turn and the surface
// orientation turn the picture, the reflection code mirrors it, and the
// configuration places it, centred on the surface plus its offset.
TEST_F(RendererDrawing, TheCameraImageIsDrawnTurnedMirroredAndPlaced)
{
    VideoBackgroundRenderer background(registry);
    ASSERT_TRUE(background.init(nullptr));
    background.setSurfaceSize(1024, 768);
    orvex::test::TestFramebuffer screen(1024, 768);
    ASSERT_TRUE(screen.IsComplete());

    // Which screen corner (bottom-left origin) shows the image's top-left
    // block, sampled 64 x 48 pixels in from each corner: TL, TR, BL, BR.
    const struct
    {
        const char* what;
        int32_t stored, rotation, reflection;
        const char* corners;
    } turns[] = {
        {"upright", k0, 0, kReflectionNone, "WKKK"},
        {"camera turned 90 on an upright surface: drawn at 90", k0, 90, kReflectionNone, "KWKK"},
        {"the surface's own 90", k90, 0, kReflectionNone, "KWKK"},
        {"90 and 90 make 180", k90, 90, kReflectionNone, "KKKW"},
        {"camera turned 270", k0, 270, kReflectionNone, "KKWK"},
        {"turned a whole turn: as stored", k180, 360, kReflectionNone, "KKKW"},
        {"mirrored horizontally", k0, 0, 0x10005021, "KWKK"},
        {"mirrored vertically", k0, 0, 0x10005022, "KKWK"},
    };
    for (const auto& c : turns)
    {
        SCOPED_TRACE(c.what);
        background.setSurfaceOrientation(c.stored);
        device->calibration().rotation = c.rotation;
        background.setBackgroundConfig(BackgroundConfig{0, 0, 1024, 768, c.reflection}, device);
        screen.Clear(0, 0, 1, 1);
        ASSERT_TRUE(DrawBlock(background));
        const std::vector<uint8_t> rgba = screen.Read(0, 0, 1024, 768);
        const std::string seen = {Seen(rgba, 1024, 64, 767 - 48), Seen(rgba, 1024, 1023 - 64, 767 - 48),
                                  Seen(rgba, 1024, 64, 48), Seen(rgba, 1024, 1023 - 64, 48)};
        EXPECT_EQ(seen, c.corners);
    }

    // Upright, placed: the block spans the quad's left quarter and top
    // quarter; points 6 pixels either side of its inner corner, and the
    // cleared screen outside the quad.
    background.setSurfaceOrientation(k0);
    device->calibration().rotation = 0;
    const struct
    {
        BackgroundConfig config;
        int32_t x, y;  // the quad's lower-left corner on the surface
        bool coversSurface;
    } placements[] = {
        {{0, 0, 1280, 960, kReflectionNone}, -128, -96, true},
        {{100, 50, 640, 480, kReflectionNone}, 292, 194, false},
    };
    for (const auto& c : placements)
    {
        SCOPED_TRACE(c.x);
        background.setBackgroundConfig(c.config, device);
        screen.Clear(0, 0, 1, 1);
        ASSERT_TRUE(DrawBlock(background));
        const std::vector<uint8_t> rgba = screen.Read(0, 0, 1024, 768);
        const int32_t innerX = c.x + c.config.sizeX / 4, innerY = c.y + c.config.sizeY * 3 / 4;
        const int32_t top = std::min(c.y + c.config.sizeY, 768) - 1;
        EXPECT_EQ(Seen(rgba, 1024, innerX - 6, innerY + 6), 'W');
        EXPECT_EQ(Seen(rgba, 1024, innerX + 6, innerY + 6), 'K');
        EXPECT_EQ(Seen(rgba, 1024, innerX - 6, innerY - 6), 'K');
        EXPECT_EQ(Seen(rgba, 1024, std::max(c.x, 0), top), 'W');
        EXPECT_EQ(Seen(rgba, 1024, 10, 10), c.coversSurface ? 'K' : 'B');
    }
    background.deinit();
}

// Bound on the application's texture at the unit asked for; without a
// texture name the platform's own, whose GL objects live until endPass
// after a pause or a surface change destroyed the texture. The trackers
// hear of every draw, bind and pass end.
TEST_F(RendererDrawing, TheImageIsBoundToAUnitAndItsTexturesGoAtThePassEnd)
{
    ASSERT_TRUE(TrackerRegistry::instance().init());
    ASSERT_TRUE(TrackerRegistry::instance().registerFactory(orvex::test::MakeTestTrackerFactory()));
    Internal::Tracker* tracker = TrackerRegistry::instance().createTracker("TestTracker", nullptr);
    ASSERT_NE(tracker, nullptr);
    struct Drop
    {
        ~Drop() { TrackerRegistry::instance().destroyTracker(tracker); }
        Internal::Tracker* tracker;
    } drop{tracker};
    orvex::test::TestTrackerImpl* hooks = orvex::test::TestImplOf(tracker);

    VideoBackgroundRenderer background(registry);
    ASSERT_TRUE(background.init(nullptr));
    background.setSurfaceSize(1024, 768);
    GLuint name = 0;
    glGenTextures(1, &name);
    ASSERT_TRUE(background.setTextureName(device, static_cast<int32_t>(name)));
    background.bind(device, StateOf(DeliverBlock().get()), 3);
    ASSERT_TRUE(background.bind(device, StateOf(DeliverBlock().get()), 3));
    EXPECT_EQ(BoundTexture(3), name);
    const BackgroundTextureInfo info = background.getTextureInfo(device);
    EXPECT_EQ(info.textureWidth, 1024);
    EXPECT_EQ(info.textureHeight, 512);
    EXPECT_EQ(info.imageWidth, 640);
    const std::vector<uint8_t> texels = orvex::test::ReadTextureRGBA(name, 1024, 512);
    EXPECT_EQ(Seen(texels, 1024, 150, 110), 'W');  // image row 0 is texture row 0
    EXPECT_EQ(Seen(texels, 1024, 170, 110), 'K');
    EXPECT_EQ(Seen(texels, 1024, 150, 130), 'K');
    EXPECT_EQ(hooks->backgroundBinds, 2);
    EXPECT_EQ(hooks->lastSurface[0], 1024);

    // The platform's own target texture.
    background.setTextureName(device, -1);
    background.bind(device, StateOf(DeliverBlock().get()), 1);
    ASSERT_TRUE(background.bind(device, StateOf(DeliverBlock().get()), 1));
    const uint32_t own = BoundTexture(1);
    ASSERT_NE(own, 0u);
    ASSERT_NE(own, name);
    background.pause();
    EXPECT_EQ(background.textureOf(device), nullptr);
    EXPECT_TRUE(glIsTexture(own));
    EXPECT_EQ(background.endPass(), 0);
    EXPECT_FALSE(glIsTexture(own));
    EXPECT_EQ(hooks->lastSurface[0], 1024);
    EXPECT_TRUE(glIsTexture(name));  // the application's stays its own

    background.bind(device, StateOf(DeliverBlock().get()), 1);
    ASSERT_TRUE(background.bind(device, StateOf(DeliverBlock().get()), 1));
    const uint32_t next = BoundTexture(1);
    background.setSurfaceSize(800, 600);
    EXPECT_EQ(background.textureOf(device), nullptr);
    EXPECT_TRUE(glIsTexture(next));
    background.endPass();
    EXPECT_FALSE(glIsTexture(next));
    EXPECT_EQ(hooks->lastSurface[0], 800);

    // A draw tells the trackers how it placed the picture.
    const BackgroundConfig config{5, 6, 400, 300, 0x10005021};
    background.setBackgroundConfig(config, device);
    background.setSurfaceOrientation(k0);
    ASSERT_TRUE(DrawBlock(background));
    EXPECT_EQ(hooks->backgroundDraws, 2);
    EXPECT_EQ(hooks->lastBackground.positionY, 6);
    EXPECT_EQ(hooks->lastBackground.sizeX, 400);
    EXPECT_EQ(hooks->lastBackground.reflection, 0x10005021);
    int32_t image[2] = {0, 0};
    device->calibrationSize(image);
    EXPECT_EQ(hooks->lastImage[0], image[0]);
    EXPECT_EQ(hooks->lastImage[1], image[1]);
    EXPECT_EQ(hooks->lastSurface[0], 800);

    background.deinit();
    glDeleteTextures(1, &name);
}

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
    // RGB565 texture of a 1280 x 720 capture at 640 x 480, non-power-of-two
    // textures allowed.
    SmartPtr<DeviceProfileView> profile = orvex::test::ProfileWithSelectedMode(
        0, orvex::test::ModeValues(1280, 720, 640, 480, kRenderMethodRgb565Texture));
    profile->profile()->gpuNpotTextures = 0;
    ASSERT_TRUE(background.init(profile.get()));

    // 1280 x 720 against 640 x 480 is neither the same size nor half.
    SmartPtr<TrackingFrame> frame = Deliver();
    EXPECT_FALSE(background.draw(device, StateOf(frame.get())));
    EXPECT_EQ(background.textureOf(device), nullptr);
    // A profile without a mode for the camera draws as without one.
    SmartPtr<DeviceProfileView> generated(new DeviceProfileView(nullptr, KitString("Default"), 0));
    background.setDeviceProfile(generated.get());
    background.draw(device, StateOf(frame.get()));
    EXPECT_NE(background.textureOf(device), nullptr);
    background.setDeviceProfile(profile.get());
    EXPECT_EQ(background.textureOf(device), nullptr);

    SmartPtr<DeviceProfileView> exact = orvex::test::ProfileWithSelectedMode(
        0, orvex::test::ModeValues(640, 480, 640, 480, kRenderMethodRgb565Texture));
    exact->profile()->gpuNpotTextures = 0;
    background.setDeviceProfile(exact.get());
    background.bind(device, StateOf(frame.get()), 0);
    frame = Deliver();
    EXPECT_TRUE(background.bind(device, StateOf(frame.get()), 0));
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
