#include <gtest/gtest.h>

#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Api/Base/TrackingFrame.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Platform/Textures/RenderingTexture.h"
#include "tests/support/GLTestContext.h"
#include "tests/Tracking/ImageTargets/ScanLineFixture.h"

using namespace VRIX;
using namespace VRIX::ImageTargets;
using orvex::test::FakeTexture;
using orvex::test::RecordedQuad;
using orvex::test::ScanLineStandIns;
using orvex::test::ScanLineTest;

namespace
{
VideoBackgroundPlacement Placement(int32_t width, int32_t height)
{
    VideoBackgroundPlacement placement;
    placement.width = width;
    placement.height = height;
    return placement;
}

std::vector<RecordedQuad> QuadsOf(const void* texture)
{
    std::vector<RecordedQuad> out;
    for (const RecordedQuad& quad : ScanLineStandIns::instance().Quads())
        if (quad.texture == texture)
            out.push_back(quad);
    return out;
}

// The sprite pixel at (x, y) of a texture's copy.
const uint8_t* Pixel(const void* texture, int32_t x, int32_t y)
{
    const auto* fake = static_cast<const FakeTexture*>(texture);
    return fake->pixels.data() + (y * fake->width + x) * 4;
}
}

class ScanLineDrawTest : public ScanLineTest
{
protected:
    // One frame: the background drawn, then the surface pass.
    void Frame(const VideoBackgroundPlacement& placement, const TrackingFrame* frame = nullptr)
    {
        visualiser().onVideoBackgroundRendered(frame, surface, image, placement);
        visualiser().onRenderSurface(surface, image);
    }
    void Recognise()
    {
        Initialise();
        ASSERT_TRUE(finder->startRecognition());
        visualiser().onSurfaceCreated();
        ASSERT_TRUE(visualiser().isReady());
        EXPECT_EQ(ScanLineStandIns::instance().programs.load() > 0, true);
    }
    int32_t surface[2] = {640, 1136};
    int32_t image[2] = {640, 480};
};

TEST_F(ScanLineDrawTest, NothingIsDrawnWhileTheFinderIsNotRecognising)
{
    Initialise();
    visualiser().onSurfaceCreated();
    for (int i = 0; i < 3; ++i)
        Frame(Placement(640, 480));
    EXPECT_FALSE(visualiser().isDrawing());
    EXPECT_TRUE(ScanLineStandIns::instance().Quads().empty());

    ASSERT_TRUE(finder->startRecognition());
    Frame(Placement(640, 480));
    EXPECT_TRUE(visualiser().isDrawing());
    ASSERT_TRUE(finder->stop());
    ScanLineStandIns::instance().Clear();
    Frame(Placement(640, 480));
    EXPECT_TRUE(ScanLineStandIns::instance().Quads().empty());
}

// The line starts at the top of the visible band, moving forward, sweeps at
// the background's height per 2.5 s (4 s upright) and turns at the band's
// ends; the band is the part of the background the surface shows.
TEST_F(ScanLineDrawTest, TheLineSweepsTheVisibleBandAndTurnsAtItsEnds)
{
    Recognise();
    struct Case
    {
        int32_t orientation;
        int32_t surfaceHeight;
        int32_t backgroundHeight;
        float low;
        float high;
        float perSecond;
    };
    const Case cases[] = {
        {0x10005014, 1136, 480, 0, 480, 480 / 2.5f},
        {0x10005014, 1136, 1400, 132, 1268, 1400 / 2.5f},
        {0x10005014, 720, 720, 0, 720, 288},
        {0x10005012, 1136, 1400, 132, 1268, 1400 / 4.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.backgroundHeight);
        ScanLineStandIns::instance().orientation = c.orientation;
        surface[1] = c.surfaceHeight;
        visualiser().restartScan();
        Frame(Placement(640, c.backgroundHeight));
        EXPECT_FLOAT_EQ(visualiser().linePosition(), c.low);
        EXPECT_FALSE(visualiser().lineMovingBack());
        Advance(0.25);
        Frame(Placement(640, c.backgroundHeight));
        EXPECT_NEAR(visualiser().linePosition(), c.low + 0.25f * c.perSecond, 0.01f);
        Advance(10);
        Frame(Placement(640, c.backgroundHeight));
        EXPECT_FLOAT_EQ(visualiser().linePosition(), c.high);
        EXPECT_TRUE(visualiser().lineMovingBack());
        Advance(0.25);
        Frame(Placement(640, c.backgroundHeight));
        EXPECT_NEAR(visualiser().linePosition(), c.high - 0.25f * c.perSecond, 0.01f);
        Advance(10);
        Frame(Placement(640, c.backgroundHeight));
        EXPECT_FLOAT_EQ(visualiser().linePosition(), c.low);
        EXPECT_FALSE(visualiser().lineMovingBack());
    }
    // The line quad: the background's width, 64 high, centred on the
    // surface, in the line's colour.
    ScanLineStandIns::instance().Clear();
    finder->setUIScanlineColor(0.5f, 0.25f, 1);
    surface[1] = 1136;
    Frame(Placement(640, 480));
    const std::vector<RecordedQuad> quads = ScanLineStandIns::instance().Quads();
    ASSERT_FALSE(quads.empty());
    const RecordedQuad& line = quads.back();
    EXPECT_EQ(line.viewport[1], (1136 - 480) / 2);
    EXPECT_EQ(line.viewport[3], 480);
    EXPECT_FLOAT_EQ(line.size[0], 640);
    EXPECT_FLOAT_EQ(line.size[1], 64);
    EXPECT_FLOAT_EQ(line.colour[0], 0.5f);
    EXPECT_FLOAT_EQ(line.colour[1], 0.25f);
    EXPECT_FLOAT_EQ(line.colour[3], 1);
}

// While frames hold a tracker result nothing is drawn; the first frame
// without one starts the sweep again at the top.
TEST_F(ScanLineDrawTest, TrackedFramesHideTheEffectAndTheNextSweepStartsAtTheTop)
{
    surface[1] = 1136;
    Recognise();
    Frame(Placement(640, 1400));
    Advance(1);
    Frame(Placement(640, 1400));
    ASSERT_GT(visualiser().linePosition(), 132);

    SmartPtr<TrackingFrame> tracked(new TrackingFrame());
    SmartPtr<Internal::Result> result(new Internal::Result());
    tracked->addResult(result.get(), nullptr);
    ScanLineStandIns::instance().Clear();
    for (int i = 0; i < 3; ++i)
    {
        Advance(0.1);
        Frame(Placement(640, 1400), tracked.get());
    }
    EXPECT_FALSE(visualiser().isDrawing());
    EXPECT_TRUE(ScanLineStandIns::instance().Quads().empty());

    Advance(0.1);
    Frame(Placement(640, 1400));
    EXPECT_TRUE(visualiser().isDrawing());
    EXPECT_FLOAT_EQ(visualiser().linePosition(), 132);
    EXPECT_FALSE(visualiser().lineMovingBack());

    // An eyewear device in stereo hides it too.
    ScanLineVisualiser::setEyewearQuery([](bool* stereo) {
        *stereo = true;
        return true;
    });
    Frame(Placement(640, 1400));
    EXPECT_FALSE(visualiser().isDrawing());
}

// The colour setter records; the rendering thread recolours the sprite (its
// white core stays) and re-creates the texture at its next draw.
TEST_F(ScanLineDrawTest, APointColourRecoloursTheHaloOnTheRenderingThread)
{
    Recognise();
    void* before = visualiser().pointTexture();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(Pixel(before, 16, 16)[0], 255);  // the core
    EXPECT_EQ(Pixel(before, 22, 16)[1], 252);  // the halo, default green
    const int made = ScanLineStandIns::instance().madeTextures.load();

    finder->setUIPointColor(1, 0, 0);
    EXPECT_EQ(visualiser().pointTexture(), before);  // untouched off the rendering thread
    Frame(Placement(640, 480));
    void* after = visualiser().pointTexture();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(ScanLineStandIns::instance().madeTextures.load(), made + 1);
    const uint8_t* core = Pixel(after, 16, 16);
    EXPECT_EQ(core[0], 255);
    EXPECT_EQ(core[1], 255);
    EXPECT_EQ(core[2], 255);
    const uint8_t* halo = Pixel(after, 22, 16);
    EXPECT_EQ(halo[0], 255);
    EXPECT_EQ(halo[1], 0);
    EXPECT_EQ(halo[2], 0);
    EXPECT_EQ(halo[3], 255);
    EXPECT_EQ(Pixel(after, 0, 0)[3], 0);  // transparent border
}

TEST_F(ScanLineDrawTest, AtMostEightyFeaturePointsAreDrawnWhereTheLineLightsThem)
{
    surface[0] = 640;
    surface[1] = 480;
    KitVector<VisualSearchPoint> scripted;
    for (int32_t i = 0; i < 100; ++i)
        scripted.pushBack(VisualSearchPoint{i, 0});
    Recognise();
    node().setScenePoints(scripted);
    Frame(Placement(640, 480));
    const std::vector<RecordedQuad> points = QuadsOf(visualiser().pointTexture());
    ASSERT_EQ(points.size(), 80u);
    // Each at its image position about the image centre, the size of 4.5%
    // of the surface's longer side.
    EXPECT_FLOAT_EQ(points[5].translation[0], 5 - 320.0f);
    EXPECT_FLOAT_EQ(points[5].translation[1], -240.0f);
    EXPECT_FLOAT_EQ(points[5].size[0], 0.045f * 640);
    EXPECT_FLOAT_EQ(points[5].colour[3], 1);

    // Points the line is far from stay dark.
    Advance(1.25);  // half a sweep: the line at the middle
    Frame(Placement(640, 480));
    ScanLineStandIns::instance().Clear();
    for (VisualSearchPoint& point : scripted)
        point.y = 479;
    node().setScenePoints(scripted);
    Frame(Placement(640, 480));
    EXPECT_TRUE(QuadsOf(visualiser().pointTexture()).empty());
}

TEST_F(ScanLineDrawTest, AFailedPreparationIsTriedAgainAtTheNextNotification)
{
    Initialise();
    ASSERT_TRUE(finder->startRecognition());
    ScanLineStandIns::instance().failTextures = true;
    visualiser().onSurfaceCreated();
    EXPECT_FALSE(visualiser().isReady());
    Frame(Placement(640, 480));
    EXPECT_FALSE(visualiser().isReady());
    EXPECT_TRUE(ScanLineStandIns::instance().Quads().empty());
    ScanLineStandIns::instance().failTextures = false;
    Frame(Placement(640, 480));  // prepares, draws from the next one
    EXPECT_TRUE(visualiser().isReady());
    Frame(Placement(640, 480));
    EXPECT_FALSE(ScanLineStandIns::instance().Quads().empty());
}

// On the platform's own textures and quad drawing (OpenGL ES 2 on the test
// context): both textures are made and the line shows on the surface.
class ScanLineOnGL : public orvex::test::TargetFinderTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
        const PLPlatformContext context = {nullptr, kPLRenderingGLES2};
        PLSetPlatformContext(&context);
        PLInstallPlatformHooks();
        PLInstallTextureHooks();
        TargetFinderTest::SetUp();
    }
    void TearDown() override
    {
        TargetFinderTest::TearDown();
        EXPECT_EQ(arRenderingTextureDestroyAll(), 0);
        const PLPlatformContext none = {nullptr, kPLRenderingNone};
        PLSetPlatformContext(&none);
        orvex::test::MakeTestGLContextCurrent();
    }
};

TEST_F(ScanLineOnGL, TheLineIsDrawnWithThePlatformsTextures)
{
    orvex::test::TestFramebuffer target(64, 48);
    ASSERT_TRUE(target.IsComplete());
    Initialise();
    ASSERT_TRUE(finder->startRecognition());
    finder->visualiser().onSurfaceCreated();
    ASSERT_TRUE(finder->visualiser().isReady());
    target.Clear(0, 0, 0, 1);
    const int32_t surface[2] = {64, 48}, image[2] = {64, 48};
    VideoBackgroundPlacement placement;
    placement.width = 64;
    placement.height = 48;
    finder->visualiser().onVideoBackgroundRendered(nullptr, surface, image, placement);
    finder->visualiser().onRenderSurface(surface, image);
    std::vector<uint8_t> before = target.Read(0, 0, 64, 48);
    int lit = 0;
    for (size_t i = 0; i + 3 < before.size(); i += 4)
        lit += before[i] > 100 && before[i + 1] > 100 && before[i + 2] > 100 ? 1 : 0;
    EXPECT_GT(lit, 0);
    EXPECT_LT(lit, 64 * 48 / 2);  // a band, not the whole surface
}
