// Marker identification: the code mask against every id in every turn, the
// decoders' orientation and tie rules, the samplers' limits, template
// matching, and the three stages on rendered frames of printed markers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/FiducialDetector.h"
#include "Tracking/FrameMarkers/MarkerGeometry.h"
#include "Tracking/FrameMarkers/MarkerDetectors.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/Thresholder.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "tests/support/MarkerFrames.h"

namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

// The 36-byte pattern of a word as the samplers would read it.
void PatternOf(uint64_t word, PatternImage& pattern)
{
    pattern.resize(6, 6);
    // Bit 35 is the first cell, at the top left, and bit 0 the last, row by row. The values 220
    // and 30 lie on either side of the threshold 128 that the tests pass, so a set bit reads as
    // bright.
    for (int n = 0; n < 36; ++n)
        pattern.pixels[n] = ((word >> (35 - n)) & 1u) != 0 ? 220 : 30;
    pattern.statisticsFlags = 0;
}

uint64_t Rotate9(uint64_t w)
{
    // A left rotation by 9 within 36 bits: bit 35 moves to bit 8, and four rotations restore the
    // word. Bits above 35 must be clear on entry, or the right shift would bring them into the
    // result.
    return ((w << 9) & 0xFFFFFFE00ull) | (w >> 27);
}

// The 6 x 6 grid turned a quarter, as a camera turned the other way sees it.
uint64_t Quarter(uint64_t w)
{
    // Entry j names the source bit of output bit j. Since bit 35 is the top-left cell, turn[35] =
    // 5 fills it from the bottom-left cell and turn[30] = 35 moves the old top-left cell to the
    // top right: a clockwise quarter. Four applications give the word back.
    static const int turn[36] = {30, 24, 18, 12, 6,  0, 31, 25, 19, 13, 7,  1, 32, 26, 20, 14, 8,  2,
                                 33, 27, 21, 15, 9,  3, 34, 28, 22, 16, 10, 4, 35, 29, 23, 17, 11, 5};
    uint64_t out = 0;
    for (int j = 0; j < 36; ++j)
        out |= ((w >> turn[j]) & 1u) << j;
    return out;
}

TEST(MarkerCodes, EveryIdReadsRightInEveryTurnAndWrongTurnsStayBelowAcceptance)
{
    float worst = 0;
    for (int32_t id = 0; id < 512; ++id)
    {
        const uint64_t printed = EncodeMarkerId(id);
        // The two kinds turn differently: a quarter turn shifts the frame kind's word by nine
        // cells, while it permutes the whole grid of the simple kind. Both views therefore advance
        // side by side, each by its own function.
        uint64_t frameView = printed, simpleView = printed;
        for (int k = 0; k < 4; ++k)
        {
            PatternImage pattern;
            DecodedId decoded;
            PatternOf(frameView, pattern);
            ASSERT_TRUE(decodeFrameSimpleId(pattern, 128, decoded));
            ASSERT_EQ(decoded.id, id) << "frame, turn " << k;
            ASSERT_EQ(decoded.confidence, 1.0f);
            // For k = 0, 1, 2, 3 the frame kind gives 3, 0, 1, 2 and the simple kind below gives
            // 0, 3, 2, 1. The two count in opposite directions from different starts, so their
            // orientations are not interchangeable.
            EXPECT_EQ(decoded.orientation, 3 - (4 - k) % 4) << id << " " << k;
            PatternOf(simpleView, pattern);
            ASSERT_TRUE(decodeSimpleId(pattern, 128, decoded));
            ASSERT_EQ(decoded.id, id) << "simple, turn " << k;
            EXPECT_EQ(decoded.orientation, (4 - k) % 4) << id << " " << k;
            // Every wrong turn of the reading decodes below acceptance.
            uint64_t wrongFrame = frameView, wrongSimple = simpleView;
            for (int j = 0; j < 4; ++j)
            {
                // The view already carries k turns, so j more bring it upright when j + k is a
                // multiple of 4; that one reading is correct and is left out of the worst case.
                // For k = 1 it is j = 3.
                if ((j + k) % 4 != 0)
                {
                    worst = std::max(worst, DecodeRepetition(wrongFrame).confidence);
                    worst = std::max(worst, DecodeRepetition(wrongSimple).confidence);
                }
                wrongFrame = Rotate9(wrongFrame);
                wrongSimple = Quarter(wrongSimple);
            }
            frameView = Rotate9(frameView);
            simpleView = Quarter(simpleView);
        }
    }
    // The highest confidence over every id, view and wrong turn of both kinds. An acceptance limit
    // of 0.56 or more therefore cannot let a wrongly turned reading of a clean marker through.
    EXPECT_LT(worst, 0.56f);
}

TEST(MarkerCodes, TiesSizesAndTwelveByTwelve)
{
    // All cells bright: the same word in every turn, equal confidences:
    // orientation 0 for the simple kind, 3 for the frame kind.
    PatternImage bright;
    bright.resize(6, 6);
    std::memset(bright.pixels, 250, 36);
    DecodedId decoded;
    ASSERT_TRUE(decodeSimpleId(bright, 128, decoded));
    // On a tie each decoder settles on the value it gives for an unturned marker, 0 here and 3 for
    // the frame kind, as in turn k = 0 of the test above.
    EXPECT_EQ(decoded.orientation, 0);
    ASSERT_TRUE(decodeFrameSimpleId(bright, 128, decoded));
    EXPECT_EQ(decoded.orientation, 3);
    // Other sizes fail with id 0, orientation 0, confidence -1.
    PatternImage odd;
    odd.resize(5, 6);
    std::memset(odd.pixels, 0, 30);
    // The decoded result still holds the values of the last success, so the -1 that follows proves
    // that a failing call overwrites it.
    EXPECT_FALSE(decodeSimpleId(odd, 128, decoded));
    EXPECT_EQ(decoded.confidence, -1);
    EXPECT_FALSE(decodeFrameSimpleId(odd, 128, decoded));
    // A 12 x 12 grid is reduced by 2 x 2 means.
    PatternImage six, twelve;
    PatternOf(EncodeMarkerId(77), six);
    twelve.resize(12, 12);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c)
            twelve.pixels[r * 12 + c] = six.pixels[(r / 2) * 6 + c / 2];
    ASSERT_TRUE(decodeSimpleId(twelve, 128, decoded));
    EXPECT_EQ(decoded.id, 77);
}

TEST(MarkerSamplers, TheRingNeedsItsCornersInsideTheImage)
{
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{64, 48}, kPixelFormatGrayscale, 1));
    // Stride times height covers any row padding too, so every byte of the image has the value
    // 200.
    std::memset(image->pixels(), 200, static_cast<size_t>(image->stride()) * 48);
    PatternImage pattern(6, 6);
    const float inside[4][2] = {{10, 10}, {50, 10}, {50, 40}, {10, 40}};
    float h[9];
    // The 4 x 2 array is contiguous, so its first element serves as the eight floats the function
    // takes.
    ASSERT_TRUE(homographyFromSquare(&inside[0][0], h));
    // A grey image is sampled without a conversion helper, hence the null pointer.
    EXPECT_TRUE(samplePatternRing(h, inside, 0.065f, 2, *image, nullptr, pattern));
    // On a uniform image every sample must be 200; looking at the last of the 36 cells also shows
    // that the pattern was filled to its end.
    EXPECT_EQ(pattern.pixels[35], 200);
    // The limits are probed one side each: x = 64 equals the width and is already outside, as
    // columns end at 63, and y = -0.5 lies just above the first row.
    for (const auto& corner : {std::array<float, 2>{64, 10}, std::array<float, 2>{10, -0.5f}})
    {
        float outside[4][2] = {{10, 10}, {50, 10}, {50, 40}, {10, 40}};
        outside[1][0] = corner[0];
        outside[1][1] = corner[1];
        // The map h is still that of the valid corners, so the refusal can only come from the
        // corner list itself.
        EXPECT_FALSE(samplePatternRing(h, outside, 0.065f, 2, *image, nullptr, pattern)) << corner[0];
    }
}

// The stages on rendered frames: a driver with the thresholder, the
// fiducial detector, the camera, the three stages and the target manager.
class Identification : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const float size[2] = {640, 480}, focal[2] = {lens.fx, lens.fy}, principal[2] = {lens.cx, lens.cy};
        const float none[5] = {};
        camera = createCameraMatlab(size, focal, principal, none, 2);
        // Registration comes before any stage runs, and the assertion ends the setup at the first
        // stage the driver refuses.
        for (Feature* stage : std::initializer_list<Feature*>{camera, thresholder, fiducials, frameStage, simpleStage,
                                                              templateStage, targets})
            ASSERT_TRUE(driver.registerFeature(stage));
    }
    // Thresholds and finds the fiducials of the frame, then runs one stage.
    bool Run(const orvex::test::MarkerFrame& frame, MarkerDetector* stage)
    {
        // The size is fixed, so a frame passed in must be 640 x 480. Rows are copied one at a time
        // because the stride of the image need not equal the frame's 640 bytes.
        image = SharedImage::create(KitSize{640, 480}, kPixelFormatGrayscale, 16);
        for (int32_t y = 0; y < 480; ++y)
            std::memcpy(image->pixels() + static_cast<int64_t>(image->stride()) * y, frame.grey.pixels.data() + 640 * y,
                        640);
        // Starts a new frame in the target manager before any stage reports to it. A test may call
        // Run several times and expects the found list to hold the markers of the latest frame
        // only.
        targets->beginFrame();
        // These are EXPECT checks because the ASSERT forms return without a value and cannot be
        // used in a function that returns bool.
        EXPECT_TRUE(thresholder->threshold(image.get()));
        EXPECT_TRUE(fiducials->detect(thresholder->getBinaryImage()));
        // The mean threshold exists only after threshold() has run on this image. Only the stage
        // passed in receives it; a stage that a test calls directly afterwards keeps the threshold
        // it had.
        stage->setThreshold(thresholder->getMeanThreshold());
        return stage->detect(fiducials->getFiducials(), image.get(), camera, targets);
    }

    const orvex::test::WarpCamera lens;
    TrackerMain driver{nullptr};
    CameraMatlab* camera = nullptr;
    // The stages are created here but never deleted by the fixture: registration in SetUp hands
    // them to the driver, and these pointers only give the tests access.
    ThresholderNonUniform* thresholder = new ThresholderNonUniform();
    FiducialDetectorRect* fiducials = new FiducialDetectorRect();
    MarkerDetectorFrameSimpleId* frameStage = new MarkerDetectorFrameSimpleId();
    MarkerDetectorSimpleId* simpleStage = new MarkerDetectorSimpleId();
    MarkerDetectorTemplate* templateStage = new MarkerDetectorTemplate();
    TargetManagerDefault* targets = new TargetManagerDefault();
    // Held by the fixture so that it outlives Run: tests pass the same image and fiducials to
    // further stages.
    SmartPtr<SharedImage> image;
};

TEST_F(Identification, PrintedIdsAreReadWithTheirOrientationAndCorners)
{
    MarkerFrameSimpleId* seven = MarkerFrameSimpleId::create(7, 1);
    MarkerSimpleId* three = MarkerSimpleId::create(300, 1);
    // The marker pointers stay in use after being added, as the stages write flags, confidence,
    // orientation and corners into these same objects.
    ASSERT_NE(targets->addMarker("seven", seven), nullptr);
    ASSERT_NE(targets->addMarker("three hundred", three), nullptr);
    const orvex::test::MarkerTexture frameTexture = orvex::test::FrameMarkerTextureOfId(7);
    const orvex::test::MarkerTexture simpleTexture = orvex::test::SimpleIdMarkerTextureOfId(300);
    // The second marker is turned by the negative angle, so in the later rounds the two kinds are
    // read at different orientations in one frame.
    for (float turn : {0.0f, 80.0f, 190.0f, 300.0f})
    {
        SCOPED_TRACE(turn);
        const std::vector<orvex::test::PlacedMarker> placed = {
            {&frameTexture, orvex::test::MarkerPose(frameTexture, lens, 150, turn, 25, 170, 240)},
            {&simpleTexture, orvex::test::MarkerPose(simpleTexture, lens, 130, -turn, 20, 470, 240)}};
        const orvex::test::MarkerFrame frame = orvex::test::RenderMarkers(placed, lens, orvex::test::MarkerFrameOptions());
        ASSERT_TRUE(Run(frame, frameStage));
        // Runs on the fiducials Run has just found, without a new beginFrame, so its result joins
        // that of the frame stage and the list holds two markers.
        ASSERT_TRUE(simpleStage->detect(fiducials->getFiducials(), image.get(), camera, targets));
        ASSERT_EQ(targets->foundSingleMarkers().size(), 2u);
        // The flags tell which corner array holds the result: the frame kind fills fixedCorners in
        // 16.16 and the simple kind fills the float corners. The checks below read each marker
        // from its own array.
        EXPECT_EQ(seven->flags, kMarkerFixedValid | kMarkerDetected);
        EXPECT_EQ(three->flags, kMarkerFloatValid | kMarkerDetected);
        EXPECT_GE(seven->confidence, 0.8f);
        EXPECT_GT(three->confidence, 0.8f);
        // Model corner k lies at image corner (k - orientation) mod 4: the
        // texture's top-left (model corner 0) first.
        for (int k = 0; k < 4; ++k)
        {
            // Adding 4 keeps the index from going negative: with orientation 3, model corner 0 is
            // image corner (0 - 3 + 4) % 4 = 1.
            const int32_t* fixed = seven->data->fixedCorners[(k - seven->orientation + 4) % 4];
            EXPECT_NEAR(fixed[0] / 65536.0, frame.corners[0][2 * k], 1.0) << "seven " << k;
            EXPECT_NEAR(fixed[1] / 65536.0, frame.corners[0][2 * k + 1], 1.0) << "seven " << k;
            const float* corner = three->data->corners[(k - three->orientation + 4) % 4];
            EXPECT_NEAR(corner[0], frame.corners[1][2 * k], 1.0) << "three hundred " << k;
            EXPECT_NEAR(corner[1], frame.corners[1][2 * k + 1], 1.0) << "three hundred " << k;
        }
    }
}

TEST_F(Identification, TheFirstCandidateOfAnIdWinsAndOthersAreNotRead)
{
    MarkerSimpleId* marker = MarkerSimpleId::create(42, 1);
    ASSERT_NE(targets->addMarker("forty-two", marker), nullptr);
    const orvex::test::MarkerTexture texture = orvex::test::SimpleIdMarkerTextureOfId(42);
    const orvex::test::MarkerTexture other = orvex::test::SimpleIdMarkerTextureOfId(43);
    // Both copies of 42 are valid candidates, so only the list order can decide between them. They
    // stand on opposite sides of x = 320, which lets a single corner tell which one was taken.
    const std::vector<orvex::test::PlacedMarker> placed = {
        {&texture, orvex::test::MarkerPose(texture, lens, 120, 10, 0, 160, 180)},
        {&texture, orvex::test::MarkerPose(texture, lens, 120, 50, 0, 480, 320)},
        {&other, orvex::test::MarkerPose(other, lens, 80, 0, 0, 320, 100)}};
    const orvex::test::MarkerFrame frame = orvex::test::RenderMarkers(placed, lens, orvex::test::MarkerFrameOptions());
    ASSERT_TRUE(Run(frame, simpleStage));
    ASSERT_EQ(targets->foundSingleMarkers().size(), 1u);  // 43 has no target; the second 42 is skipped
    // The first candidate in the list (traced from the higher one) wins.
    EXPECT_LT(marker->data->corners[0][0], 320);
    // A camera that is not a CameraX: the frame and template stages refuse.
    struct PlainCamera : Camera
    {
        bool init() override { return true; }
        void undistortPoint(const float in[2], float out[2]) const override { out[0] = in[0], out[1] = in[1]; }
        void distortPoint(const float in[2], float out[2]) const override { out[0] = in[0], out[1] = in[1]; }
        bool setImageSize(float, float) override { return true; }
        void getIntrinsics(float[9]) const override {}
        void getInverseIntrinsics(float[9]) const override {}
        void getProjectionMatrix(float[16], float, float) const override {}
        void getParameters(CameraParameters&) const override {}
    } plain;
    EXPECT_FALSE(frameStage->detect(fiducials->getFiducials(), image.get(), &plain, targets));
    EXPECT_FALSE(templateStage->detect(fiducials->getFiducials(), image.get(), &plain, targets));
    // The simple stage needs no more than the Camera interface and accepts the same object.
    EXPECT_TRUE(simpleStage->detect(fiducials->getFiducials(), image.get(), &plain, targets));
}

TEST_F(Identification, TemplatesMatchTheirPatternAndTiesGoToTheLater)
{
    std::vector<uint8_t> pattern(16 * 16);
    // The values are 70 and 230 in the top four rows and 40 and 200 below. With the left and right
    // halves different and the top band brighter, no quarter turn maps the pattern onto itself, so
    // the orientation is unambiguous.
    for (int32_t i = 0; i < 256; ++i)
        pattern[static_cast<size_t>(i)] = static_cast<uint8_t>(((i % 16) < 8 ? 40 : 200) + ((i / 16) < 4 ? 30 : 0));
    auto* first = new MarkerTemplate();
    auto* second = new MarkerTemplate();
    for (MarkerTemplate* t : {first, second})
    {
        // The pattern is sized before the copy, because copyPixels gets only a pointer; the source
        // must hold all 16 x 16 bytes.
        t->pattern.resize(16, 16);
        t->pattern.copyPixels(pattern.data());
        t->setSquareSize(1);
    }
    ASSERT_NE(targets->addMarker("first", first), nullptr);
    ASSERT_NE(targets->addMarker("second", second), nullptr);
    const orvex::test::MarkerTexture texture = orvex::test::TemplateMarkerTexture(pattern, 16, 16);
    const std::vector<orvex::test::PlacedMarker> placed = {
        {&texture, orvex::test::MarkerPose(texture, lens, 200, 0, 10, 320, 240)}};
    const orvex::test::MarkerFrame frame = orvex::test::RenderMarkers(placed, lens, orvex::test::MarkerFrameOptions());
    ASSERT_TRUE(Run(frame, templateStage));
    // The same pattern twice: the later template wins the tie.
    EXPECT_EQ(first->flags, 0);
    EXPECT_EQ(second->flags, kMarkerFixedValid | kMarkerDetected);
    EXPECT_GT(second->confidence, 0.85f);
    // The orientation is read back rather than assumed. Model corner 0 sits at image corner (4 -
    // k) % 4, for example 3 when k is 1, and the modulo brings k = 0 back to corner 0.
    const int32_t k = second->orientation;
    const int32_t* corner = second->data->fixedCorners[(4 - k) % 4];
    // Fixed corners are 16.16, so dividing by 65536 gives pixels; corner 0 of the rendered frame
    // is the texture's top left.
    EXPECT_NEAR(corner[0] / 65536.0, frame.corners[0][0], 1.5);
    EXPECT_NEAR(corner[1] / 65536.0, frame.corners[0][1], 1.5);
}
}
