/*
 * Checks FAST-9 corner detection, its scores, masks and suppression, and then the row kernels of
 * the corner response. The main method is comparison: one image is built twice, aligned and
 * shifted by a byte, so that the wrapper takes the library for one and the portable path for the
 * other, and both lists must agree in order and value. Suppression done inside the library is held
 * against the portable steps run on the portable detection. The remaining tests use small inputs
 * whose results can be worked out by hand, so they pin the rules themselves and not just the
 * agreement of two paths.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Platform/ImagePrimitives/Fast9.h"
#include "Platform/ImagePrimitives/Fast9Suppressed.h"
#include "Platform/ImagePrimitives/ImageScale.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Fast9.h"
#include "tests/support/TrackingImages.h"

using namespace VRIX;
using orvex::test::GreyPattern;
using orvex::test::TrackingImage;

namespace
{
// One detection result in plain vectors, whichever path it came from; corners[i] and scores[i]
// belong together, so both lists must have the same length and order.
struct Detected
{
    std::vector<Point2I> corners;
    std::vector<int32_t> scores;
};

// Scored detection through the wrapper (the library for an aligned image
// whose width suits it, else the portable path).
Detected Detect(TrackingImage& image, int32_t threshold, int32_t border, const BitMask* mask = nullptr,
                float fraction = kFastCapacityFraction)
{
    CornerList corners;
    ScoreList scores;
    const ImageBuffer& view = image.image();
    // The two calls end differently: the masked one takes the fraction before the stride, the
    // other the stride before the fraction. Both are numbers and convert implicitly, so a swapped
    // pair need not fail to compile.
    if (mask != nullptr)
        fast9DetectScoredInMask(*mask, image.pixels(), view.width(), view.height(), threshold, border, corners, scores,
                                fraction, view.stride());
    else
        fast9DetectScored(image.pixels(), view.width(), view.height(), threshold, border, corners, scores,
                          view.stride(), fraction);
    // A fatal ASSERT does not compile in a function that returns a value, so a mismatch is
    // recorded here and the test goes on.
    EXPECT_EQ(corners.size(), scores.size());
    return {std::vector<Point2I>(corners.begin(), corners.end()), std::vector<int32_t>(scores.begin(), scores.end())};
}

// The library's scored FAST with suppression (library bits of the mask
// when given); the answer's count of corners.
Detected DetectSuppressed(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t threshold,
                          int32_t border, const BitMask* mask, int* answer = nullptr)
{
    // The comparison with the portable steps holds only while this room is enough for the corners
    // of the test images; larger or noisier cases may need more.
    const int32_t capacity = 16384;
    // The library refuses unaligned scratch, hence the aligned vector. Its size follows from the
    // height and the capacity, and the same byte count is passed on with the pointer.
    KitAlignedVector<uint8_t> scratch;
    const int64_t bytes = orvex::ipp::Fast9SuppressedScratchBytes(height, capacity);
    scratch.resize(static_cast<uint64_t>(bytes));
    CornerList corners;
    ScoreList scores;
    // The library writes through raw pointers, so the elements must exist before the call.
    // Afterwards the lists still have the full capacity as their size; only the first n entries
    // are results.
    corners.resize(capacity);
    scores.resize(capacity);
    // The corner list is handed over as a flat int32 array, x and y in turn, starting at the first
    // x. This relies on Point2I being just those two values.
    const int n = mask != nullptr
                      ? orvex::ipp::Fast9DetectScoredSuppressedMasked(
                            orvex::ipp::Fast9Mask{mask->bits(), mask->width(), mask->height(), mask->bytesPerRow()},
                            pixels, width, height, stride, threshold, border, &corners.data()->x, scores.data(),
                            capacity, scratch.data(), bytes)
                      : orvex::ipp::Fast9DetectScoredSuppressed(pixels, width, height, stride, threshold, border,
                                                                &corners.data()->x, scores.data(), capacity,
                                                                scratch.data(), bytes);
    // The raw answer is passed on as well, because a refused call and an image without corners can
    // both end in an empty result.
    if (answer != nullptr)
        *answer = n;
    Detected out;
    // A negative answer runs no iteration and leaves the result empty.
    for (int i = 0; i < n; ++i)
    {
        out.corners.push_back(corners[static_cast<uint64_t>(i)]);
        out.scores.push_back(scores[static_cast<uint64_t>(i)]);
    }
    return out;
}

// The portable steps: detection, scores, suppression.
Detected Suppressed(const Detected& found)
{
    CornerList corners, kept;
    ScoreList scores, keptScores;
    for (size_t i = 0; i < found.corners.size(); ++i)
    {
        corners.pushBack(found.corners[i]);
        scores.pushBack(found.scores[i]);
    }
    // The lists go in as detected, row by row, with each score at its corner's index.
    fast9NonMaxSuppression(corners, scores, kept, keptScores);
    return {std::vector<Point2I>(kept.begin(), kept.end()), std::vector<int32_t>(keptScores.begin(), keptScores.end())};
}

void ExpectSame(const Detected& a, const Detected& b, const char* what)
{
    // The sizes come first, since the loop indexes both lists by the length of a. A failed ASSERT
    // leaves only this helper; the calling test continues.
    ASSERT_EQ(a.corners.size(), b.corners.size()) << what;
    for (size_t i = 0; i < a.corners.size(); ++i)
    {
        ASSERT_EQ(a.corners[i].x, b.corners[i].x) << what << " corner " << i;
        ASSERT_EQ(a.corners[i].y, b.corners[i].y) << what << " corner " << i;
        ASSERT_EQ(a.scores[i], b.scores[i]) << what << " corner " << i;
    }
}

// A uniform image of the value with one pixel of the other.
void Spot(TrackingImage& image, int32_t x, int32_t y, uint8_t background, uint8_t spot)
{
    // Just the visible width of each row is filled, so padding up to the stride keeps its old
    // bytes. The fill also wipes the spot of an earlier call, which lets a test reuse one image.
    // With spot equal to background the image is uniform.
    ImageBuffer& view = image.image();
    for (int32_t row = 0; row < view.height(); ++row)
        std::memset(image.pixels() + static_cast<int64_t>(row) * view.stride(), background,
                    static_cast<size_t>(view.width()));
    image.pixels()[static_cast<int64_t>(y) * view.stride() + x] = spot;
}
}

TEST(Fast9, LibraryAndPortablePathsAgree)
{
    // The offset-1 copy cannot go to the library (unaligned); widths of 2056
    // and 100 never do.
    struct Case
    {
        // The buffer width is the row stride and may exceed the width: {104, 90, 128, Blobs, 5,
        // 10, 7} is a 104 x 90 image in rows of 128 bytes, seed 5, threshold 10, border 7.
        int32_t width, height, bufferWidth;
        GreyPattern pattern;
        uint32_t seed;
        int32_t threshold, border;
    };
    const Case cases[] = {
        {640, 480, 640, GreyPattern::Textured, 1, 20, 3},  {640, 480, 672, GreyPattern::Textured, 2, 0, 0},
        {2048, 64, 2048, GreyPattern::Noise, 3, 70, 3},    {2056, 40, 2056, GreyPattern::Noise, 4, 30, 5},
        {104, 90, 128, GreyPattern::Blobs, 5, 10, 7},      {96, 96, 96, GreyPattern::Checkers, 1, 100, 3},
        {320, 240, 320, GreyPattern::Noise, 6, 254, 4},    {100, 50, 100, GreyPattern::Noise, 7, 25, 3},
    };
    for (const Case& c : cases)
    {
        // Pattern and seed are the same for both images, so the pixels match and only the start
        // offset, 0 or 1, differs.
        TrackingImage aligned(c.width, c.height, c.bufferWidth, c.height, 0, c.pattern, c.seed);
        TrackingImage shifted(c.width, c.height, c.bufferWidth, c.height, 1, c.pattern, c.seed);
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " t" +
                                 std::to_string(c.threshold);
        const Detected library = Detect(aligned, c.threshold, c.border);
        const Detected portable = Detect(shifted, c.threshold, c.border);
        ExpectSame(library, portable, what.c_str());
        // With suppression, at any alignment of the pixels (grid cells start
        // anywhere), for the widths the library takes.
        const bool takes = c.width % 8 == 0 && c.width <= 2048;
        int answer = 0;
        // This bypasses the wrapper, so no portable fallback hides a refusal: 2056 divides by 8
        // but exceeds 2048, and 100 leaves a remainder of 4, so both must answer kBadArgument.
        const Detected suppressed = DetectSuppressed(shifted.pixels(), c.width, c.height, c.bufferWidth, c.threshold,
                                                     c.border, nullptr, &answer);
        if (takes)
            ExpectSame(suppressed, Suppressed(portable), (what + " suppressed").c_str());
        else
            EXPECT_EQ(answer, orvex::ipp::kBadArgument) << what;
        // Two empty lists would also compare equal. Where the pattern and threshold should give
        // corners, this makes sure that something was compared; Checkers and the threshold of 254
        // are exempt.
        if (c.pattern != GreyPattern::Checkers && c.threshold < 200)
        {
            EXPECT_FALSE(library.corners.empty()) << what;
        }

        // The same masks both ways: the image's size, half, double, unrelated.
        const KitSize maskSizes[] = {{c.width, c.height}, {c.width / 2, c.height / 2}, {c.width * 2, c.height * 2},
                                     {3, 3}};
        for (const KitSize& size : maskSizes)
        {
            BitMask mask;
            mask.resize(size);
            mask.clear();
            // Sets the lower half of the middle third. For a 640 x 480 mask that is 213 columns
            // from x = 213 and rows 240 to 479, so corners remain on three sides of it.
            mask.fillRect(size.width / 3, size.height / 2, size.width / 3, size.height / 2);
            // Masking comes before suppression in the expected result below: a corner under a set
            // bit is already gone and cannot remove a weaker neighbour just outside the mask.
            const Detected maskedLibrary = Detect(aligned, c.threshold, c.border, &mask);
            ExpectSame(maskedLibrary, Detect(shifted, c.threshold, c.border, &mask), what.c_str());
            if (takes)
                ExpectSame(DetectSuppressed(shifted.pixels(), c.width, c.height, c.bufferWidth, c.threshold, c.border,
                                            &mask),
                           Suppressed(maskedLibrary), (what + " suppressed, masked").c_str());
            for (const Point2I& p : maskedLibrary.corners)
            {
                // Maps an image pixel to its mask bit. With a half-size mask k is 1 and corner
                // (101, 60) reads bit (50, 30); with a double-size one k is -1 and it reads (202,
                // 120). A set bit excludes the pixel, so no reported corner may land on one.
                const int32_t k = maskScaleShift(size, {c.width, c.height});
                ASSERT_FALSE(mask.get(k >= 0 ? p.x >> k : p.x << -k, k >= 0 ? p.y >> k : p.y << -k)) << what;
            }
            if (size.width == 3)
            {
                // A mask whose size does not fit the image yields no corners at all; it is not
                // ignored.
                EXPECT_TRUE(maskedLibrary.corners.empty()) << what;
            }
        }
    }
}

TEST(Fast9, SinglePixelThresholdsScoresAndBorders)
{
    // Contrast 50: a corner for every t < 50, scoring 49.
    for (uint32_t offset : {0u, 1u})
    {
        // Offset 0 suits the library and offset 1 forces the portable path, so each expectation
        // below holds for both.
        TrackingImage image(64, 32, 64, 32, offset, GreyPattern::Ramp);
        Spot(image, 20, 10, 100, 150);
        for (int32_t t : {0, 20, 49})
        {
            // The score does not depend on the detection threshold: it is the highest t at which
            // the pixel is still a corner. A difference of 50 exceeds 49 but not 50, so t = 0, 20
            // and 49 all report 49.
            const Detected d = Detect(image, t, 3);
            ASSERT_EQ(d.corners.size(), 1u) << t;
            EXPECT_EQ(d.corners[0].x, 20);
            EXPECT_EQ(d.corners[0].y, 10);
            EXPECT_EQ(d.scores[0], 49);
        }
        EXPECT_TRUE(Detect(image, 50, 3).corners.empty());

        // A uniform image has none at any threshold.
        Spot(image, 20, 10, 100, 100);
        EXPECT_TRUE(Detect(image, 0, 0).corners.empty());

        // Borders 0 to 3 are 3; 5 keeps the outer five rows and columns out.
        for (int32_t border : {0, 1, 2, 3})
        {
            // Pixel (3, 3) is the first whose circle of radius 3 fits inside the image, so smaller
            // borders cannot add anything before it.
            Spot(image, 3, 3, 100, 160);
            EXPECT_EQ(Detect(image, 20, border).corners.size(), 1u) << border;
        }
        // Row 20 is well inside the border of 5 in a height of 32; it is column 4 that excludes
        // this spot, and column 5 is the first to pass.
        Spot(image, 4, 20, 100, 160);
        EXPECT_TRUE(Detect(image, 20, 5).corners.empty());
        Spot(image, 5, 20, 100, 160);
        EXPECT_EQ(Detect(image, 20, 5).corners.size(), 1u);
        // Too large a border for the height: nothing.
        EXPECT_TRUE(Detect(image, 20, 16).corners.empty());
    }
}

TEST(Fast9, CircleEqualToTheThresholdIsNoCorner)
{
    // The offsets are steps from the centre pixel for one particular stride, here 16, and must be
    // computed anew for another.
    int32_t offsets[16];
    fast9CircleOffsets(16, offsets);
    uint8_t pixels[16 * 16];
    std::memset(pixels, 130, sizeof(pixels));
    const uint8_t* centre = pixels + 8 * 16 + 8;
    pixels[8 * 16 + 8] = 100;
    // Every circle pixel is exactly p + 30.
    EXPECT_EQ(fast9Score(centre, offsets, 30), 30);
    CornerList corners;
    // Starting one byte in and passing a width of 15 rules out the library, so this checks the
    // portable path. The stride stays 16, and the centre at column 8 of the buffer becomes x = 7.
    fast9Detect(pixels + 1, 15, 16, 30, 3, corners, 16, kFastCapacityFraction);
    EXPECT_TRUE(corners.empty());
    // At 29 the difference of 30 is strictly greater, and the same pixel is found. The score of 30
    // above is thus just the threshold passed in and does not show that the pixel is a corner at
    // 30.
    fast9Detect(pixels + 1, 15, 16, 29, 3, corners, 16, kFastCapacityFraction);
    ASSERT_EQ(corners.size(), 1u);
    EXPECT_EQ(corners[0].x, 7);
}

TEST(Fast9, CapacityLimitsTheLibraryPath)
{
    TrackingImage image(640, 480, GreyPattern::Noise, 9);
    CornerList corners;
    ScoreList scores;
    // The limit is the fraction of the pixel count: 640 x 480 x 0.05 = 15360. Threshold 0 on noise
    // finds more than that, as the portable count below confirms, so the list ends exactly at the
    // limit.
    fast9DetectScored(image.pixels(), 640, 480, 0, 3, corners, scores, 640, 0.05f);
    EXPECT_EQ(corners.size(), 15360u);
    EXPECT_EQ(scores.size(), 15360u);
    // The portable path has no limit.
    TrackingImage shifted(640, 480, 640, 480, 1, GreyPattern::Noise, 9);
    EXPECT_GT(Detect(shifted, 0, 3, nullptr, 0.05f).corners.size(), 15360u);
}

TEST(Fast9, LibraryRefusesInputOutsideItsConditions)
{
    // The stride of 80 leaves 16 spare bytes per row, so a 64-pixel row can also start one byte
    // later.
    TrackingImage image(64, 32, 80, 32, 0, GreyPattern::Noise);
    // Two values per corner for 64 corners. The outputs need 16-byte alignment, so adding 1 to
    // either pointer, four bytes, is enough for a refusal.
    alignas(16) int32_t corners[2 * 64];
    alignas(16) int32_t scores[64];
    const uint8_t* p = image.pixels();
    // Each call below changes one condition of an otherwise valid one: pixel alignment, a width
    // not divisible by 8, a stride below the width, a threshold above 255, output alignment, and a
    // width above 2048.
    EXPECT_EQ(orvex::ipp::Fast9Detect(p + 1, 64, 32, 80, 20, 3, corners, 64), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::Fast9Detect(p, 60, 32, 80, 20, 3, corners, 64), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::Fast9Detect(p, 64, 32, 48, 20, 3, corners, 64), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::Fast9Detect(p, 64, 32, 80, 256, 3, corners, 64), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::Fast9Detect(p, 64, 32, 80, 20, 3, corners + 1, 64), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::Fast9DetectScored(p, 64, 32, 80, 20, 3, corners, scores + 1, 64), orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::Fast9Detect(p, 2056, 32, 2056, 20, 3, corners, 64), orvex::ipp::kBadArgument);
    // Capacity 0 writes nothing.
    EXPECT_EQ(orvex::ipp::Fast9Detect(p, 64, 32, 80, 0, 3, corners, 0), 0);
    // With suppression: unaligned pixels are fine; short or unaligned scratch
    // and unaligned outputs are not.
    alignas(16) uint8_t scratch[2048];
    const int64_t need = orvex::ipp::Fast9SuppressedScratchBytes(32, 64);
    // 768 + 128 + 4 = 900 bytes, which fits the 2048 of the array even when the start is moved by
    // 4.
    EXPECT_EQ(need, 12 * 64 + 4 * 32 + 4);
    EXPECT_GE(orvex::ipp::Fast9DetectScoredSuppressed(p + 1, 64, 32, 80, 20, 3, corners, scores, 64, scratch, need), 0);
    // One byte too few is refused, so the size passed in must cover the whole computed need.
    EXPECT_EQ(orvex::ipp::Fast9DetectScoredSuppressed(p, 64, 32, 80, 20, 3, corners, scores, 64, scratch, need - 1),
              orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::Fast9DetectScoredSuppressed(p, 64, 32, 80, 20, 3, corners, scores, 64, scratch + 4, need),
              orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::Fast9DetectScoredSuppressed(p, 64, 32, 80, 20, 3, corners, scores + 1, 64, scratch, need),
              orvex::ipp::kBadArgument);
    EXPECT_EQ(orvex::ipp::Fast9DetectScoredSuppressed(p, 60, 32, 80, 20, 3, corners, scores, 64, scratch, need),
              orvex::ipp::kBadArgument);
}

TEST(Fast9, MaskScaleShifts)
{
    // The shift k says that the mask is the image size shifted right by k, negative for a larger
    // mask: 2560 x 1920 is 640 x 480 doubled twice, so -2. The value 999 means no usable relation.
    // 40 x 30 would need a shift of 4, beyond the range of 3, and 640 x 240 is halved on one axis
    // only.
    const struct
    {
        KitSize mask;
        int32_t shift;
    } cases[] = {{{640, 480}, 0},  {{1280, 960}, -1}, {{320, 240}, 1}, {{2560, 1920}, -2}, {{160, 120}, 2},
                 {{5120, 3840}, -3}, {{80, 60}, 3},   {{40, 30}, 999}, {{640, 240}, 999}, {{3, 3}, 999}};
    for (const auto& c : cases)
        EXPECT_EQ(maskScaleShift(c.mask, {640, 480}), c.shift) << c.mask.width;
}

TEST(Fast9, SuppressionKeepsStrictLocalMaxima)
{
    // Flattens the survivors to x * 100 + y followed by the score, so one vector comparison covers
    // position, score and order: corner (5, 5) with score 40 becomes 505, 40.
    auto run = [](std::vector<Point2I> points, std::vector<int32_t> values) {
        CornerList corners, kept;
        ScoreList scores, keptScores;
        for (size_t i = 0; i < points.size(); ++i)
            corners.pushBack(points[i]), scores.pushBack(values[i]);
        kept.pushBack({9, 9});  // cleared first
        fast9NonMaxSuppression(corners, scores, kept, keptScores);
        EXPECT_EQ(kept.size(), keptScores.size());
        std::vector<int32_t> out;
        for (uint64_t i = 0; i < kept.size(); ++i)
            out.push_back(kept[i].x * 100 + kept[i].y), out.push_back(keptScores[i]);
        return out;
    };
    // Equal neighbours in a row, and diagonally: both go.
    EXPECT_TRUE(run({{5, 5}, {6, 5}}, {30, 30}).empty());
    EXPECT_TRUE(run({{5, 5}, {6, 6}}, {30, 30}).empty());
    // The stronger of neighbours in every direction stays; a corner two
    // columns away is no neighbour.
    EXPECT_EQ(run({{4, 4}, {5, 5}, {7, 5}, {4, 6}, {5, 6}, {6, 6}}, {10, 40, 35, 20, 39, 12}),
              (std::vector<int32_t>{505, 40, 705, 35}));
    // Rows without corners between: nothing compares across them.
    EXPECT_EQ(run({{5, 2}, {5, 4}}, {1, 2}), (std::vector<int32_t>{502, 1, 504, 2}));
    EXPECT_TRUE(run({}, {}).empty());

    // On a detected image: every survivor beats its 3x3 neighbours.
    TrackingImage image(320, 240, GreyPattern::Textured, 4);
    CornerList corners, kept;
    ScoreList scores, keptScores;
    fast9DetectScored(image.pixels(), 320, 240, 20, 3, corners, scores, 320, kFastCapacityFraction);
    fast9NonMaxSuppression(corners, scores, kept, keptScores);
    ASSERT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), corners.size());
    // A cell of -1 means no corner was detected there. It lies below any score, so a survivor
    // passes against empty neighbours without a special case.
    std::vector<int32_t> grid(320 * 240, -1);
    for (uint64_t i = 0; i < corners.size(); ++i)
        grid[corners[i].y * 320 + corners[i].x] = scores[i];
    for (uint64_t i = 0; i < kept.size(); ++i)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx != 0 || dy != 0)
                {
                    // Strictly less, so a tie with a neighbour also fails. The border of 3 keeps
                    // the neighbour indices inside the grid.
                    ASSERT_LT(grid[(kept[i].y + dy) * 320 + kept[i].x + dx], keptScores[i]);
                }
}

TEST(CornerResponse, RowKernels)
{
    CornerTensorRow tensor = {};
    int32_t response[kCornerStrip] = {};
    // Plane 1, the mixed product, stays zero, so both responses depend on planes 0 and 2 alone.
    for (int i = 0; i < 8; ++i)
        tensor.planes[0][i] = tensor.planes[2][i] = 100 + i;
    // The last argument selects the formula: 1 gives the sum of planes 0 and 2. With 0 it is their
    // product less the squared sum over 16; for i = 0 that is 10000 - 40000 / 16 = 7500.
    cornerResponseRow(tensor, response, 8, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(response[i], 2 * (100 + i));
    cornerResponseRow(tensor, response, 8, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(response[i], (100 + i) * (100 + i) - (2 * (100 + i)) * (2 * (100 + i)) / 16);

    // n <= 4 leaves the row as it is; otherwise 1 4 6 4 1 >> 8 centred on i + 2.
    CornerTensorRow before = tensor;
    cornerHorizontalSum(tensor, 4);
    EXPECT_EQ(std::memcmp(&before, &tensor, sizeof(tensor)), 0);
    // A single 256 cancels the shift by 8, so the output shows the weights directly. Output i
    // covers inputs i to i + 4: at i = 2 the 256 sits in the middle and gives 6, at i = 5 it is
    // out of reach.
    for (int i = 0; i < 10; ++i)
        tensor.planes[1][i] = i == 4 ? 256 : 0;
    cornerHorizontalSum(tensor, 10);
    const int32_t expected[6] = {1, 4, 6, 4, 1, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(tensor.planes[1][i], expected[i]) << i;

    // Gradients and the vertical weights over a ring starting at slot 3.
    uint8_t rows[3][8] = {{0, 0, 10, 0, 0, 0, 0, 0}, {0, 40, 0, 20, 0, 0, 0, 0}, {0, 0, 30, 0, 0, 0, 0, 0}};
    CornerGradientSlot ring[5] = {};
    // The pointer is at the middle pixel, and the kernel reads one pixel left and right and one
    // row above and below. The slot then holds gx * gx, gx * gy and gy * gy, here from gx = 10 and
    // gy = -10.
    cornerGradientRow(&rows[1][2], 8, ring[0], 1);
    EXPECT_EQ(ring[0].planes[0][0], 100);  // gx = (40 - 20) >> 1
    EXPECT_EQ(ring[0].planes[1][0], -100);  // gy = (10 - 30) >> 1
    EXPECT_EQ(ring[0].planes[2][0], 100);
    // Each slot gets a different value, so reading the ring in the wrong order changes the sum.
    // The expected total is 4 + 20 + 6 + 8 + 3 = 41.
    for (int s = 0; s < 5; ++s)
        ring[s].planes[2][0] = static_cast<int16_t>(s + 1);
    CornerTensorRow sums = {};
    cornerVerticalSum(ring, 3, sums, 1);
    // Slots 3, 4, 0, 1, 2 weighted 1 4 6 4 1.
    EXPECT_EQ(sums.planes[2][0], 4 * 1 + 5 * 4 + 1 * 6 + 2 * 4 + 3 * 1);
}
