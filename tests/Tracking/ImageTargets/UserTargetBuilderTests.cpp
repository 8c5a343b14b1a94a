// The image tracker's builder of user-defined targets, given frames made
// here: its refusals, the choice of camera image, copy or view, the plane
// finder's quality and the source it prepares.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Tracking/ImageTargets/Hooks/UserTargetBuilder.h"
#include "tests/support/UserTargetFrames.h"

using namespace VRIX;
using namespace VRIX::ImageTargets;
using orvex::test::UserTargetFrame;
using orvex::test::UserTargetPixel;

namespace
{
// A builder scanning with a quality already reported.
void StartWithQuality(ImageTargetBuilder& builder, int64_t quality = 2)
{
    // ASSERT_TRUE in a void helper returns from the helper only, so after a failed start the
    // calling test still runs on.
    ASSERT_TRUE(builder.startScan());
    UserTargetFrame frame;
    // One report in a frame without a camera image is enough here, because no build is pending
    // that would wait for an image.
    frame.addQuality(quality);
    builder.onFrame(frame.store);
}

// True when the builder's image shows the camera image of that seed.
bool ShowsImage(const ImageBuffer& image, KitSize size, uint32_t seed)
{
    // The size is compared first, so the loops below read only pixels the image really has.
    if (image.width() != size.width || image.height() != size.height)
        return false;
    // Rows are stepped by bufferWidth, not width: in a padded copy of a 321 pixel wide image, row
    // 1 starts at pixel 328. Comparing with width as the step would read padding as picture.
    for (int32_t y = 0; y < size.height; ++y)
        for (int32_t x = 0; x < size.width; ++x)
            if (image.pixels()[static_cast<int64_t>(y) * image.bufferWidth() + x] != UserTargetPixel(x, y, seed))
                return false;
    return true;
}
}

// The steps share one builder and depend on their order: each removes one reason for refusal,
// until the call with a name, a positive width, a running scan and a reported quality succeeds.
TEST(UserTargetBuilder, BuildIsRefusedUntilAScanHasAQualityAndForBadArguments)
{
    ImageTargetBuilder builder(nullptr, nullptr, 0);
    EXPECT_FALSE(builder.isScanning());
    // -1 means that there is no quality, which keeps it apart from 0, the lowest one that can be
    // reported.
    EXPECT_EQ(builder.getFrameQuality(), -1);
    EXPECT_FALSE(builder.build(KitString("early"), 1.0f));  // no scan
    ASSERT_TRUE(builder.startScan());
    EXPECT_FALSE(builder.build(KitString("early"), 1.0f));  // no quality yet
    UserTargetFrame frame;
    frame.addQuality(0);
    builder.onFrame(frame.store);
    EXPECT_EQ(builder.getFrameQuality(), 0);  // a low quality is still a quality
    // NaN needs its own case: every ordered comparison with it is false, so a plain test for width
    // <= 0 would let it through.
    for (float width : {0.0f, -1.0f, NAN})
        EXPECT_FALSE(builder.build(KitString("mine"), width)) << width;
    EXPECT_FALSE(builder.build(KitString(""), 1.0f));
    EXPECT_EQ(builder.getTrackableSource(KitString("id")), nullptr);  // nothing taken
    EXPECT_TRUE(builder.build(KitString("mine"), 1.0f));
    // The arguments of the next call were accepted just before, so its refusal comes from the
    // stopped scan alone.
    builder.stopScan();
    EXPECT_FALSE(builder.build(KitString("mine"), 1.0f));
}

// An image's score is the smaller of its width and 320 divided by the larger: 240 / 320 = 0.75,
// 320 / 640 = 0.5, and 160 / 320 = 0.5 ties with 640. Time ranks before score, so 1280 pixels at
// time 6 beat 320 at time 5.
TEST(UserTargetBuilder, TheNewestFramesImageNearest320PixelsWideIsTaken)
{
    struct Image
    {
        int32_t width;
        int64_t time;
        uint32_t format = kPixelFormatGrayscale;
        const char* name = "camera-image";
    };
    struct Case
    {
        const char* what;
        std::vector<Image> images;
        int32_t chosen;  // index into images, -1: none
    };
    const uint32_t kRgb = 0x10001102;
    const Case cases[] = {
        {"240 beats 640 (0.75 against 0.5)", {{640, 5}, {240, 5}}, 1},
        {"320 scores 1", {{480, 5}, {320, 5}, {256, 5}}, 1},
        {"a tie keeps the earlier", {{160, 5}, {640, 5}}, 0},
        {"a newer frame wins whatever its score", {{320, 5}, {1280, 6}}, 1},
        {"an older image after a newer one is skipped", {{1280, 6}, {320, 5}}, 0},
        {"colour images are skipped", {{320, 5, kRgb}, {640, 5}}, 1},
        {"other names are skipped", {{320, 5, kPixelFormatGrayscale, "depth-image"}, {640, 5}}, 1},
        {"a newer colour image does not drop the choice", {{640, 5}, {320, 6, kRgb}}, 0},
        {"none", {{320, 5, kRgb}}, -1},
        {"no image at all", {}, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ImageTargetBuilder builder(nullptr, nullptr, 0);
        // The quality starts at 1 and the frame below reports 2, so the value read afterwards
        // tells whether that frame's report was used.
        StartWithQuality(builder, 1);
        ASSERT_TRUE(builder.build(KitString("mine"), 2.0f));
        UserTargetFrame frame;
        for (uint32_t i = 0; i < c.images.size(); ++i)
        {
            // The index i is also the seed of the image's pixels, so ShowsImage can tell which
            // image was taken, not just one of the right size.
            const Image& image = c.images[i];
            frame.addCameraImage(KitSize{image.width, 48}, image.time, i, image.format, image.name);
        }
        frame.addQuality(2);
        builder.onFrame(frame.store);
        TrackableSourceImpl* source = builder.getTrackableSource(KitString("uid"));
        if (c.chosen < 0)
        {
            // The build waits for a frame with an image; this frame's
            // quality is not read meanwhile.
            EXPECT_EQ(source, nullptr);
            EXPECT_EQ(builder.getFrameQuality(), 1);
            continue;
        }
        ASSERT_NE(source, nullptr);
        const int32_t width = c.images[c.chosen].width;
        EXPECT_TRUE(ShowsImage(builder.image(), KitSize{width, 48}, c.chosen));
        EXPECT_EQ(builder.getFrameQuality(), 2);
        EXPECT_EQ(source->name(), KitString("mine"));
        EXPECT_EQ(source->width(), 2.0f);
        // The height follows from the width given to build and the image's aspect: for the 240 x
        // 48 image, 2 * 48 / 240 = 0.4.
        EXPECT_FLOAT_EQ(source->height(), 2.0f * 48 / width);
        EXPECT_EQ(source->identifier(), KitString("uid"));
    }
}

// One side that is not a multiple of 8 is enough for a copy, and then both sides go to the next
// multiple above, even one that already fits: 321 x 240 becomes 328 x 248, and 8 x 7 becomes 16 x
// 8.
TEST(UserTargetBuilder, SidesOtherThanMultiplesOf8AreCopiedIntoPaddedRowsAndOthersViewed)
{
    struct Case
    {
        KitSize size;
        int32_t cameraStride;
        bool copied;
        // For a viewed image these are the camera's row length and the image's height, so a stride
        // of 352 shows up as the buffer width.
        KitSize buffer;  // the copy's
    };
    const Case cases[] = {
        {{321, 240}, 336, true, {328, 248}},
        {{320, 241}, 0, true, {328, 248}},
        {{8, 7}, 0, true, {16, 8}},
        {{320, 240}, 0, false, {320, 240}},
        {{320, 240}, 352, false, {352, 240}},  // the camera's own rows
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.size.width << " x " << c.size.height << " stride " << c.cameraStride);
        ImageTargetBuilder builder(nullptr, nullptr, 0);
        StartWithQuality(builder);
        ASSERT_TRUE(builder.build(KitString("mine"), 1.0f));
        UserTargetFrame frame;
        // The test holds the camera image itself, to compare its pixels and address with the
        // builder's after the frame was handled.
        SmartPtr<SharedImage> camera(
            frame.addCameraImage(c.size, 1, 3, kPixelFormatGrayscale, "camera-image", c.cameraStride));
        builder.onFrame(frame.store);
        const ImageBuffer& image = builder.image();
        ASSERT_TRUE(ShowsImage(image, c.size, 3));
        EXPECT_EQ(image.bufferWidth(), c.buffer.width);
        EXPECT_EQ(image.bufferHeight(), c.buffer.height);
        EXPECT_EQ(image.format(), kPixelFormatGrayscale);
        if (c.copied)
        {
            EXPECT_NE(image.pixels(), camera->pixels());
            EXPECT_TRUE(image.ownsPixels());
            EXPECT_EQ(reinterpret_cast<uintptr_t>(image.pixels()) % 16, 0u);
            // Past the image the buffer is clear, not the camera's padding.
            bool clear = true;
            // Rows of the picture are checked from its right edge on, rows below it from column 0.
            // For 321 x 240 that is columns 321 to 327 of rows 0 to 239 and the whole of rows 240
            // to 247.
            for (int32_t y = 0; y < c.buffer.height; ++y)
                for (int32_t x = y < c.size.height ? c.size.width : 0; x < c.buffer.width; ++x)
                    clear = clear && image.pixels()[static_cast<int64_t>(y) * c.buffer.width + x] == 0;
            EXPECT_TRUE(clear);
        }
        else
        {
            // A view that keeps the camera's image alive past its frame.
            EXPECT_EQ(image.pixels(), camera->pixels());
            EXPECT_FALSE(image.ownsPixels());
            EXPECT_EQ(image.owner(), camera.get());
        }
        // The source's own image (the shared one) holds the same picture.
        ASSERT_NE(builder.getTrackableSource(KitString("id")), nullptr);
        EXPECT_TRUE(ShowsImage(TrackableSourceImpl::sharedImage(), c.size, 3));
    }
}

TEST(UserTargetBuilder, QualityIsThePlaneFindersFirstReportAndOffOnceStopped)
{
    // Only 0, 1 and 2 pass through; anything else reads as 0. The builder is kept across the rows,
    // so 3 coming right after 2 shows that an odd value replaces the last quality instead of
    // leaving it.
    const int64_t reported[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-4, 0}, {int64_t(1) << 40, 0}};
    ImageTargetBuilder builder(nullptr, nullptr, 0);
    ASSERT_TRUE(builder.startScan());
    for (const auto& [value, quality] : reported)
    {
        UserTargetFrame frame;
        frame.addQuality(value);
        builder.onFrame(frame.store);
        EXPECT_EQ(builder.getFrameQuality(), quality) << value;
    }
    // Another source's report is passed over; of the plane finder's only
    // the first counts.
    UserTargetFrame mixed;
    // Taking either the foreign report or the last one would give 2, so only the right choice
    // gives 1.
    mixed.addQuality(2, "Elsewhere");
    mixed.addQuality(1);
    mixed.addQuality(2);
    builder.onFrame(mixed.store);
    EXPECT_EQ(builder.getFrameQuality(), 1);
    UserTargetFrame none;
    builder.onFrame(none.store);
    EXPECT_EQ(builder.getFrameQuality(), 1);  // no report: unchanged

    // Stopped, frames change nothing: neither quality nor a pending build.
    ASSERT_TRUE(builder.build(KitString("mine"), 1.0f));
    // The scan stops with a build pending, and the later frame carries both an image and a
    // quality, so it would complete that build if it were still looked at.
    builder.stopScan();
    EXPECT_FALSE(builder.isScanning());
    EXPECT_EQ(builder.getFrameQuality(), -1);
    UserTargetFrame later;
    later.addCameraImage(KitSize{320, 240}, 9);
    later.addQuality(2);
    builder.onFrame(later.store);
    EXPECT_EQ(builder.getFrameQuality(), -1);
    EXPECT_EQ(builder.getTrackableSource(KitString("id")), nullptr);
    EXPECT_EQ(builder.image().width(), 0);
}

TEST(UserTargetBuilder, EachBuildRefreshesTheOneSourceAndAPendingBuildHidesIt)
{
    ImageTargetBuilder builder(nullptr, nullptr, 0);
    StartWithQuality(builder);
    ASSERT_TRUE(builder.build(KitString("first"), 1.0f));
    EXPECT_EQ(builder.getTrackableSource(KitString("a")), nullptr);  // pending
    UserTargetFrame one;
    one.addCameraImage(KitSize{321, 240}, 1, 1);
    builder.onFrame(one.store);
    TrackableSourceImpl* source = builder.getTrackableSource(KitString("a"));
    ASSERT_NE(source, nullptr);
    // The pointer stays the same and only the identifier changes, so whoever kept it from the call
    // with "a" now sees "b".
    EXPECT_EQ(builder.getTrackableSource(KitString("b")), source);
    EXPECT_EQ(source->identifier(), KitString("b"));

    ASSERT_TRUE(builder.build(KitString("second"), 3.0f));
    EXPECT_EQ(builder.getTrackableSource(KitString("c")), nullptr);
    UserTargetFrame two;
    // The first image was copied for its width of 321, while this one can be viewed, so the
    // builder's image also has to change from its own pixels to the camera's.
    two.addCameraImage(KitSize{320, 240}, 2, 2);
    builder.onFrame(two.store);
    // The second build writes into the same object: a pointer kept from the first build now shows
    // the new name and width.
    EXPECT_EQ(builder.getTrackableSource(KitString("c")), source);
    EXPECT_EQ(source->name(), KitString("second"));
    EXPECT_EQ(source->width(), 3.0f);
    EXPECT_TRUE(ShowsImage(builder.image(), KitSize{320, 240}, 2));
}
