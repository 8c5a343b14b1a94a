// The appearance warper: alignment of a keyframe with the frame in its
// modes, the failures and what they leave in pose out, pose scores, the
// translation pre-alignment on padded search images and the pixel
// selection taken from the outline's area.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "tests/support/AppearancePairs.h"

namespace VRIX::NaturalFeatures
{
namespace
{
using orvex::test::AppearanceScene;
using orvex::test::MovedPose;
using orvex::test::WarpPose;

constexpr float kWarperUnits = 100.0f;

Pose34 WarperPose(const WarpPose& pose)
{
    Pose34 out;
    for (int i = 0; i < 12; ++i)
        out.m[i] = i < 9 ? pose.m[i] : pose.m[i] * kWarperUnits;
    return out;
}

bool SamePose(const Pose34& a, const Pose34& b)
{
    for (int i = 0; i < 12; ++i)
        if (a.m[i] != b.m[i])
            return false;
    return true;
}

// A warper for a 640 x 480 camera (warp level 4, 40 x 30) whose frame shows
// the target from `frame` while the keyframe shows it from `key`.
struct WarperFixture : ::testing::Test
{
    AppearanceScene scene;
    AppearanceWarper warper;
    ImageBuffer keyImages[2];
    WarpPose key = orvex::test::TargetPose(0.0f, 10.0f, 1.3f);
    Pose34 keyPose = WarperPose(key);
    AppearanceKeyframe keyframe;
    float centre[3] = {0, 0, 0};
    float corners[12];

    void SetUp() override
    {
        orvex::test::WarpCamera full;
        CameraCalibration calibration;
        full.fill(calibration);
        warper.setCalibration(calibration, 30);
        scene.camera = orvex::test::WarpCamera{40, 30, 31.25f, 31.25f, 20.0f, 15.0f};
        scene.render(key, keyImages[0]);
        scene.corners(corners);
        for (float& c : corners)
            c *= kWarperUnits;
        keyframe.images = keyImages;
        keyframe.pose = &keyPose;
        warper.setReady();
    }
    void showFrame(const WarpPose& pose) { scene.render(pose, warper.levelImage); }
};

TEST_F(WarperFixture, FourParameterAlignmentFindsTheFramesPose)
{
    ASSERT_EQ(warper.warpLevel, 4);
    ASSERT_EQ(warper.mode, 2);
    const WarpPose truth = MovedPose(key, 2, 3.0f, 0.03f, -0.02f, 0.05f);
    showFrame(truth);
    Pose34 out{};
    ASSERT_TRUE(warper.align(keyframe, centre, keyPose, out, corners, nullptr));
    const Pose34 expected = WarperPose(truth);
    for (int i = 9; i < 12; ++i)
        EXPECT_NEAR(out.m[i], expected.m[i], 1.0f) << i;
    // The aligned pose explains the frame better than the prior.
    float before = 0.0f, after = 0.0f;
    ASSERT_TRUE(warper.scorePose(keyframe, keyPose, before, corners, nullptr));
    ASSERT_TRUE(warper.scorePose(keyframe, out, after, corners, nullptr));
    EXPECT_LT(after, 0.5f * before);
    // Six parameters from the same start.
    warper.mode = 3;
    Pose34 six{};
    ASSERT_TRUE(warper.align(keyframe, centre, keyPose, six, corners, nullptr));
    EXPECT_NEAR(six.m[9], expected.m[9], 1.0f);
    ASSERT_TRUE(warper.scorePose(keyframe, six, after, corners, nullptr));
}

// What each failure leaves in pose out.
TEST_F(WarperFixture, FailuresLeavePoseOutAsTheirRuleSays)
{
    showFrame(key);
    Pose34 marker{};
    marker.m[0] = 5.0f;
    const Pose34 prior = WarperPose(MovedPose(key, 2, 0.0f, 0.01f, 0.0f, 0.0f));
    // A prior the alignment moves far from: |t| of the result is a third of
    // the jump.
    Pose34 far = keyPose;
    far.m[11] = -2.0f * keyPose.m[11];
    // A keyframe that the frame does not show: a flat image selects nothing.
    ImageBuffer flatImages[2];
    flatImages[0].resize(KitSize{40, 30}, 16);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            flatImages[0].row(y)[x] = 100;
    const AppearanceKeyframe flat{flatImages, &keyPose};
    // A keyframe image of another size than the frame's warp level.
    ImageBuffer smallImages[2];
    smallImages[0].resize(KitSize{20, 15}, 16);
    const AppearanceKeyframe small{smallImages, &keyPose};
    enum Left
    {
        kUntouched,
        kPrior,
        kKeyframePose
    };
    struct Case
    {
        const char* name;
        bool ready;
        int32_t mode;
        const AppearanceKeyframe* frameKeyframe;
        const Pose34* start;
        Left left;
    } const cases[] = {
        {"not ready", false, 2, &keyframe, &prior, kUntouched},
        {"unknown mode", true, 4, &keyframe, &prior, kUntouched},
        {"negative mode", true, -1, &keyframe, &prior, kUntouched},
        {"nothing to align", true, 2, &flat, &prior, kUntouched},
        {"six parameters, nothing to align", true, 3, &flat, &prior, kUntouched},
        {"similarity, another size", true, 1, &small, &prior, kKeyframePose},
        {"jump from the prior", true, 0, &keyframe, &far, kPrior},
    };
    for (const Case& c : cases)
    {
        warper.ready = c.ready ? 1 : 0;
        warper.mode = c.mode;
        Pose34 out = marker;
        EXPECT_FALSE(warper.align(*c.frameKeyframe, centre, *c.start, out, corners, nullptr)) << c.name;
        const Pose34& expected = c.left == kUntouched ? marker : c.left == kPrior ? *c.start : keyPose;
        EXPECT_TRUE(SamePose(out, expected)) << c.name;
    }
    // The homography and similarity modes themselves align identical images
    // to the keyframe pose.
    for (int32_t mode : {0, 1})
    {
        warper.mode = mode;
        warper.ready = 1;
        Pose34 out{};
        ASSERT_TRUE(warper.align(keyframe, centre, keyPose, out, corners, nullptr)) << mode;
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(out.m[i], keyPose.m[i], 0.05f * (i < 9 ? 1.0f : kWarperUnits)) << mode << " " << i;
    }
}

TEST(AppearanceWarperScores, OnlyTheInverseCompositionalModesScoreAndOnlyOnceSetUp)
{
    AppearanceWarper warper;
    ImageBuffer images[2];
    Pose34 pose = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 100}};
    const AppearanceKeyframe keyframe{images, &pose};
    float rms = 4.0f;
    for (int32_t mode : {0, 1, 2, 3})
    {
        warper.mode = mode;
        EXPECT_FALSE(warper.scorePose(keyframe, pose, rms, nullptr, nullptr)) << mode;
    }
    EXPECT_EQ(rms, 4.0f);
}

// A pseudo-random texture (8 x 8 windows correlate only in place) in padded
// search-image coordinates, moved by (sx, sy).
void FillSearchImage(ImageBuffer& image, KitSize size, int32_t sx, int32_t sy)
{
    image.resize(size, 16);
    for (int32_t y = 0; y < size.height; ++y)
        for (int32_t x = 0; x < size.width; ++x)
        {
            uint32_t h = static_cast<uint32_t>(x - sx) * 73856093u ^ static_cast<uint32_t>(y - sy) * 19349663u;
            h = (h ^ (h >> 13)) * 0x5bd1e995u;
            image.row(y)[x] = static_cast<uint8_t>(40 + (h >> 24) % 176);
        }
}

// Search level 2 of the 640 x 480 camera: 160 x 120, padded to 176 x 136;
// the allowed patch and search centres are 12 to 163 and 12 to 123.
struct PreAlignmentCase
{
    const char* name;
    float keyX, priorX;  // target centre's x, in padded search-level pixels
    int32_t shift;       // true image motion of the content, pixels
    float correction;    // expected change of the prior's x, search-level pixels
};

TEST_F(WarperFixture, PreAlignmentCorrectsWhatThePriorDoesNotExplainWithClampedCentres)
{
    warper.searchLevel = 2;
    warper.subPixel = 0;
    const KitSize size{176, 136};
    const float z = keyPose.m[11];
    const float unit = z * 4.0f / 500.0f;  // target units of one search-level pixel at the centre's depth
    const PreAlignmentCase cases[] = {
        {"prior at the keyframe", 88.0f, 88.0f, 3, 3.0f},
        {"prior ahead of the motion", 88.0f, 92.0f, 2, -2.0f},
        // Patch centre clamped from 5 to 12; the search finds it 3 on.
        {"keyframe centre past the border", 5.0f, 5.0f, 3, 3.0f},
        // Search centre clamped from 3 to 12 while the prior predicted -17:
        // found at -8, so +9 is still to be explained.
        {"prior past the border", 20.0f, 3.0f, -8, 9.0f},
    };
    for (const PreAlignmentCase& c : cases)
    {
        FillSearchImage(keyImages[1], size, 0, 0);
        FillSearchImage(warper.searchImage, size, c.shift, 0);
        warper.keyframe = &keyframe;
        warper.keyframeSearchPixels = keyImages[1].pixels();
        // Poses placing the centre at the padded search-level x asked for
        // (same depth, y at the middle row).
        auto placed = [&](float x) {
            Pose34 p = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, z}};
            p.m[9] = ((x - 8.0f) * 4.0f - 320.0f) / 500.0f * z;
            p.m[10] = ((68.0f - 8.0f) * 4.0f - 240.0f) / 500.0f * z;
            return p;
        };
        const Pose34 keyAt = placed(c.keyX);
        Pose34 p = placed(c.priorX);
        const float before = p.m[9];
        warper.preAlignTranslation(keyAt, p, centre);
        EXPECT_NEAR((p.m[9] - before) / unit, c.correction, 1e-3f) << c.name;
        EXPECT_NEAR(p.m[10], placed(c.priorX).m[10], 1e-4f) << c.name;
        EXPECT_EQ(p.m[11], z) << c.name;
    }

    // Left alone: a flat patch, a frame that does not correlate, no
    // pre-alignment.
    const Pose34 start = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0.0f, 0.0f, z}};
    struct Unchanged
    {
        const char* name;
        bool flatKeyframe, otherFrame, on;
    } const unchanged[] = {{"flat patch", true, false, true},
                           {"no correlation", false, true, true},
                           {"switched off", false, false, false}};
    for (const Unchanged& c : unchanged)
    {
        FillSearchImage(keyImages[1], size, 0, 0);
        if (c.flatKeyframe)
            for (int32_t y = 0; y < size.height; ++y)
                for (int32_t x = 0; x < size.width; ++x)
                    keyImages[1].row(y)[x] = 128;
        FillSearchImage(warper.searchImage, size, 0, 0);
        if (c.otherFrame)
            for (int32_t y = 0; y < size.height; ++y)
                for (int32_t x = 0; x < size.width; ++x)
                    warper.searchImage.row(y)[x] = static_cast<uint8_t>(255 - warper.searchImage.row(y)[x]);
        warper.keyframeSearchPixels = keyImages[1].pixels();
        warper.preAlignment = c.on ? 1 : 0;
        Pose34 p = start;
        warper.preAlignTranslation(start, p, centre);
        EXPECT_TRUE(SamePose(p, start)) << c.name;
    }
}

TEST(AppearanceOutline, PixelSelectionFollowsTheOutlineArea)
{
    auto rectangle = [](int32_t w, int32_t h) {
        KitVector<IntPoint> outline;
        for (IntPoint p : {IntPoint{10, 10}, IntPoint{10 + w, 10}, IntPoint{10 + w, 10 + h}, IntPoint{10, 10 + h}})
            outline.pushBack(p);
        return outline;
    };
    struct Case
    {
        int32_t w, h;
        int64_t grownArea;
        float fraction;
        uint16_t minGradient;
    } const cases[] = {
        // 10 pixels: grown by sqrt(4.9) - 1 about (12.5, 11) to 11 x 4.
        {5, 2, 44, 0.088f, 1},
        {7, 7, 49, 0.098f, 1},
        {15, 10, 150, 0.3f, 5},
        {30, 20, 600, 0.3f, 5},
    };
    for (const Case& c : cases)
    {
        KitVector<IntPoint> outline = rectangle(c.w, c.h);
        EXPECT_EQ(OutlineArea(outline), int64_t{c.w} * c.h);
        InverseCompositionalAligner aligner;
        SelectPixelsForOutline(outline, aligner);
        EXPECT_EQ(OutlineArea(outline), c.grownArea) << c.w;
        EXPECT_FLOAT_EQ(aligner.pixelFraction, c.fraction) << c.w;
        EXPECT_EQ(aligner.minGradient, c.minGradient) << c.w;
    }
    // Corners a million pixels apart: the sum needs 64 bits.
    KitVector<IntPoint> huge;
    for (IntPoint p : {IntPoint{-1048576, -1048576}, IntPoint{1048576, -1048576}, IntPoint{1048576, 1048576},
                       IntPoint{-1048576, 1048576}})
        huge.pushBack(p);
    EXPECT_EQ(OutlineArea(huge), int64_t{1} << 42);
    KitVector<IntPoint> line;
    line.pushBack(IntPoint{0, 0});
    line.pushBack(IntPoint{5, 5});
    EXPECT_EQ(OutlineArea(line), 0);
}
}
}
