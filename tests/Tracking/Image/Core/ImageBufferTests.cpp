#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Tracking/Base/PixelFormats.h"
#include "Platform/ImagePrimitives/ImageScale.h"
#include "tests/support/HostilePaths.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/KitImageFixtures.h"
#include "tests/support/TrackingImages.h"
#include "tests/support/TestFolders.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitMemory.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Platform/Files/PlatformFiles.h"

namespace
{
using namespace VRIX;

// Resizes from a given start, as a table: the block kept (reshaped or not)
// or replaced, and the buffer shape it ends with.
TEST(KitImageBuffer, ResizeKeepsReshapesOrReplacesTheBlock)
{
    struct Case
    {
        const char* what;
        KitSize start;
        KitSize target;
        uint32_t alignment;
        bool forceNew;
        bool keepsBlock;
        KitSize buffer;
        bool hasPixels;
    };
    const Case cases[] = {
        {"smaller: the same shape", {8, 8}, {4, 6}, 16, false, true, {8, 8}, true},
        {"wider within the capacity: reshaped", {8, 8}, {16, 4}, 16, false, true, {16, 4}, true},
        {"12 x 4: 12 to 15 do not divide 64, 16 does", {8, 8}, {12, 4}, 16, false, true, {16, 4}, true},
        {"wider with no divisor in reach: a new block", {8, 8}, {9, 7}, 16, false, false, {9, 7}, true},
        {"beyond the capacity", {8, 8}, {9, 8}, 16, false, false, {9, 8}, true},
        {"a larger alignment always allocates", {8, 8}, {4, 4}, 64, false, false, {4, 4}, true},
        {"forced", {8, 8}, {4, 4}, 16, true, false, {4, 4}, true},
        {"0 x 0 forced: no pixels", {8, 8}, {0, 0}, 16, true, false, {0, 0}, false},
        {"zero height wider than the block: the search ends", {8, 8}, {100, 0}, 16, false, false, {100, 0}, false},
        {"zero height within the block", {8, 8}, {8, 0}, 16, false, true, {8, 8}, true},
        {"4 x 16 within 64: re-cut 4 wide", {8, 8}, {4, 16}, 16, false, true, {4, 16}, true},
        {"3 x 20 within 64: 3 does not divide it, 4 x 20 is past it", {8, 8}, {3, 20}, 16, false, false, {3, 20},
         true},
    };
    const int32_t blocksBefore = LiveAlignedBlockCount();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A view of a block aligned to 16 exactly, so a kept block is told by
        // its address and a new one is owned.
        orvex::test::TrackingImage start(c.start.width, c.start.height, c.start.width, c.start.height, 16,
                                         orvex::test::GreyPattern::Ramp);
        ImageBuffer& image = start.image();
        ASSERT_EQ(image.alignment(), 16u);
        ASSERT_TRUE(image.resize(c.target, c.alignment, c.forceNew));
        EXPECT_EQ(image.pixels() == start.pixels(), c.keepsBlock);
        EXPECT_EQ(image.pixels() != nullptr, c.hasPixels);
        EXPECT_EQ(image.ownsPixels(), c.hasPixels && !c.keepsBlock);
        EXPECT_EQ(image.size(), c.target);
        EXPECT_EQ(image.bufferSize(), c.buffer);
        EXPECT_EQ(image.stride(), c.buffer.width);
        if (image.pixels() != nullptr)
        {
            EXPECT_GE(AlignmentOf(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image.pixels()))), c.alignment);
        }
        // The view follows every change.
        EXPECT_EQ(image.view().pixels, image.pixels());
        EXPECT_EQ(image.view().width, c.target.width);
        EXPECT_EQ(image.view().stride, static_cast<uint32_t>(c.buffer.width));
        EXPECT_EQ(image.view().bufferSize, static_cast<uint64_t>(c.buffer.width) * c.buffer.height);
        image.release();
    }
    EXPECT_EQ(LiveAlignedBlockCount(), blocksBefore);
}

// assignFrom: the image takes the target size (a block of another pixel
// count let go, one of the same count re-cut) and the source's rows land in
// its top-left corner; a target smaller than the source, a stride below a
// row or no source pixels are refused with the image unchanged.
TEST(KitImageBuffer, AssignFromCopiesTheSourceRowsIntoTheTargetSize)
{
    // Three rows of five values (10 bytes apart), 3 x 2 of them copied.
    const int16_t source[15] = {1, 2, 3, -1, -1, 4, 5, 6, -1, -1, 7, 8, 9, -1, -1};
    ImageBufferI16 image;
    ASSERT_TRUE(image.assignFrom(source, KitSize{3, 2}, 10, KitSize{4, 4}));
    EXPECT_EQ(image.size(), (KitSize{4, 4}));
    EXPECT_EQ(image.view().format, kPixelFormatRGB565);
    EXPECT_EQ(std::vector<int16_t>(image.row(0), image.row(0) + 3), (std::vector<int16_t>{1, 2, 3}));
    EXPECT_EQ(std::vector<int16_t>(image.row(1), image.row(1) + 3), (std::vector<int16_t>{4, 5, 6}));
    const int16_t* block = image.pixels();
    ASSERT_TRUE(image.assignFrom(source, KitSize{2, 3}, 10, KitSize{2, 8}));
    EXPECT_EQ(image.pixels(), block);
    EXPECT_EQ(image.bufferSize(), (KitSize{2, 8}));
    EXPECT_EQ(image.row(2)[1], 8);
    ASSERT_TRUE(image.assignFrom(source, KitSize{5, 3}, 0, KitSize{5, 3}));
    EXPECT_EQ(image.row(0)[3], -1);
    EXPECT_EQ(image.row(1)[0], 4) << "rows of a stride 0 are a row apart";
    const KitSize before = image.size();
    EXPECT_FALSE(image.assignFrom(source, KitSize{5, 3}, 0, KitSize{4, 3}));
    EXPECT_FALSE(image.assignFrom(source, KitSize{3, 2}, 4, KitSize{3, 2}));
    EXPECT_FALSE(image.assignFrom(nullptr, KitSize{2, 2}, 0, KitSize{2, 2}));
    EXPECT_EQ(image.size(), before);
}

// Every instance has its element size and default view format; a requested
// format wins; views of foreign pixels are never freed; release drops the
// owner by the release rule; copies are deep and own their block.
TEST(KitImageBuffer, InstancesViewsCopiesAndOwners)
{
    EXPECT_EQ(ImageBuffer().view().format, kPixelFormatGrayscale);
    EXPECT_EQ(ImageBuffer16().view().format, kPixelFormatRGB565);
    EXPECT_EQ(ImageBufferI16().view().format, kPixelFormatRGB565);
    EXPECT_EQ(ImageBuffer24().view().format, kPixelFormatRGB888);
    EXPECT_EQ(ImageBuffer32().view().format, kPixelFormatRGB8888);
    EXPECT_EQ(ImageBufferI32().view().format, kPixelFormatRGB8888);
    ImageBuffer24 rgb;
    ASSERT_TRUE(rgb.resize(KitSize{5, 2}));
    EXPECT_EQ(rgb.stride(), 15);
    EXPECT_EQ(rgb.view().bufferSize, 30u);
    rgb.setRequestedFormat(kPixelFormatUnnamed24);
    EXPECT_EQ(rgb.view().format, kPixelFormatUnnamed24);

    std::vector<uint16_t> words(12 * 3, 0x1234);
    ImageBuffer16 view(words.data(), KitSize{5, 3}, 24);
    EXPECT_FALSE(view.ownsPixels());
    EXPECT_EQ(view.bufferWidth(), 12);
    EXPECT_EQ(view.stride(), 24);
    ImageBuffer16 copy(view);
    EXPECT_TRUE(copy.ownsPixels());
    EXPECT_NE(copy.pixels(), view.pixels());
    EXPECT_EQ(copy.bufferSize(), (KitSize{12, 3}));
    EXPECT_EQ(copy.row(2)[4], 0x1234);
    // Growing a view gives it a block of its own; the foreign pixels stay.
    ASSERT_TRUE(view.resize(KitSize{40, 40}));
    EXPECT_TRUE(view.ownsPixels());
    EXPECT_EQ(words[0], 0x1234);

    struct Owner : KitRefCounted
    {
        explicit Owner(bool& gone) : gone(gone) {}
        ~Owner() override { gone = true; }
        bool& gone;
    };
    bool gone = false;
    ImageBuffer32 depth;
    ASSERT_TRUE(depth.resize(KitSize{2, 2}));
    depth.setOwner(new Owner(gone));
    ImageBuffer32 other;
    other = depth;  // the owner is not copied
    EXPECT_EQ(other.owner(), nullptr);
    depth.release();
    EXPECT_TRUE(gone);
    EXPECT_EQ(depth.pixels(), nullptr);
    EXPECT_EQ(depth.bufferSize(), (KitSize{0, 0}));
}

// assign takes the source's buffer shape, so a contiguous source goes over in
// one block copy, padding included; a size beyond the shape is refused.
TEST(KitImageBuffer, AssignTakesTheSourceShape)
{
    orvex::test::TrackingImage source(10, 10, 16, 12, 0, orvex::test::GreyPattern::Noise, 7);
    ImageBuffer destination;
    ASSERT_TRUE(destination.resize(KitSize{3, 3}));
    ASSERT_TRUE(destination.assign(source.image()));
    EXPECT_EQ(destination.size(), (KitSize{10, 10}));
    EXPECT_EQ(destination.bufferSize(), (KitSize{16, 12}));
    EXPECT_EQ(std::memcmp(destination.pixels(), source.pixels(), 16 * 12), 0);
    // A row copy would have left the padding alone.
    ImageBuffer rows;
    rows.copyFrom(source.pixels(), KitSize{10, 10}, KitSize{16, 12});
    EXPECT_EQ(rows.bufferSize(), (KitSize{10, 10}));
    EXPECT_EQ(rows.row(9)[9], source.at(9, 9));
    uint8_t* kept = destination.pixels();
    EXPECT_FALSE(destination.assign(source.pixels(), KitSize{17, 10}, KitSize{16, 12}));
    EXPECT_EQ(destination.pixels(), kept);
    EXPECT_EQ(destination.size(), (KitSize{10, 10}));
}

// The three-byte image: its block reshaped by area (stride three bytes a
// pixel), and rows copied in at the source's row length.
TEST(KitImageBuffer, ThreeBytePixelsReshapeAndCopyByRows)
{
    ImageBuffer24 image;
    ASSERT_TRUE(image.resize(KitSize{640, 480}));
    const Pixel24* block = image.pixels();
    const struct
    {
        KitSize size;
        KitSize shape;
    } reshapes[] = {
        {{480, 640}, {480, 640}},
        // 500 to 511 do not divide 307,200; 512 does.
        {{500, 500}, {512, 600}},
    };
    for (const auto& c : reshapes)
    {
        ASSERT_TRUE(image.resize(c.size));
        EXPECT_EQ(image.pixels(), block) << c.size.width;
        EXPECT_EQ(image.bufferSize(), c.shape);
        EXPECT_EQ(image.stride(), c.shape.width * 3);
        EXPECT_EQ(image.view().stride, static_cast<uint32_t>(c.shape.width * 3));
        EXPECT_EQ(image.view().bufferSize, 921600u);
    }

    // A source of 5-pixel rows, of which 3 x 2 are taken: row by row.
    std::vector<Pixel24> source(5 * 2);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = Pixel24{{static_cast<uint8_t>(i), static_cast<uint8_t>(i + 100), static_cast<uint8_t>(i + 200)}};
    ImageBuffer24 rows;
    rows.copyFrom(source.data(), KitSize{3, 2}, KitSize{5, 2});
    ASSERT_EQ(rows.bufferSize(), (KitSize{3, 2}));
    EXPECT_EQ(rows.row(1)[0].bytes[0], 5);
    EXPECT_EQ(rows.row(1)[2].bytes[2], 207);
    // A source of the buffer's own shape goes over whole, padding included.
    ImageBuffer24 whole;
    ASSERT_TRUE(whole.resize(KitSize{5, 2}));
    whole.copyFrom(source.data(), KitSize{4, 2}, KitSize{5, 2});
    EXPECT_EQ(whole.size(), (KitSize{4, 2}));
    EXPECT_EQ(std::memcmp(whole.pixels(), source.data(), source.size() * 3), 0);
}

// The bilinear resampling written per pixel, straight from its definition.
Pixel24 SampleAt(const ImageBuffer24& s, float x, float y)
{
    const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
    const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
    const int32_t nx = ix + 1 < s.width() ? ix + 1 : ix, ny = iy + 1 < s.height() ? iy + 1 : iy;
    Pixel24 out{};
    for (int k = 0; k < 3; ++k)
    {
        const float p00 = s.row(iy)[ix].bytes[k], p01 = s.row(iy)[nx].bytes[k];
        const float p10 = s.row(ny)[ix].bytes[k], p11 = s.row(ny)[nx].bytes[k];
        const float top = p00 + fx * (p01 - p00), bottom = p10 + fx * (p11 - p10);
        out.bytes[k] = static_cast<uint8_t>(static_cast<int32_t>(top + fy * (bottom - top)));
    }
    return out;
}

Pixel24 ResampledAt(const ImageBuffer24& s, int32_t w, int32_t h, int32_t x, int32_t y)
{
    const int32_t W = s.width(), H = s.height();
    if (x == w - 1 && y == h - 1)
        return s.row(H - 1)[W - 1];
    const float sx = w > 1 ? static_cast<float>(W - 1) / static_cast<float>(w - 1) : 0.0f;
    const float sy = h > 1 ? static_cast<float>(H - 1) / static_cast<float>(h - 1) : 0.0f;
    const float px = x == w - 1 ? static_cast<float>(W - 1) - 0.001f : sx * static_cast<float>(x);
    const float py = y == h - 1 ? static_cast<float>(H - 1) - 0.001f : sy * static_cast<float>(y);
    return SampleAt(s, px, py);
}

TEST(KitImageBuffer, BilinearResampling)
{
    // 2 x 2 into 3 x 3: corners kept, the centre the mean truncated once, the
    // far edges sampled at 0.999 of the way.
    Pixel24 corners[4] = {{{0, 10, 200}}, {{255, 11, 100}}, {{0, 20, 50}}, {{255, 23, 0}}};
    const ImageBuffer24 two(corners, KitSize{2, 2}, 6);
    ImageBuffer24 three;
    ASSERT_TRUE(three.resize(KitSize{3, 3}));
    two.resampleInto(three);
    EXPECT_EQ(std::memcmp(three.row(0)[0].bytes, corners[0].bytes, 3), 0);
    EXPECT_EQ(std::memcmp(three.row(2)[2].bytes, corners[3].bytes, 3), 0);
    EXPECT_EQ(three.row(1)[1].bytes[0], 127);  // 510 / 4
    EXPECT_EQ(three.row(1)[1].bytes[1], 16);   // 64 / 4
    EXPECT_EQ(three.row(1)[1].bytes[2], 87);   // 350 / 4
    EXPECT_EQ(three.row(0)[2].bytes[0], 254);
    EXPECT_EQ(three.row(2)[0].bytes[1], 19);   // 10 + 0.999 x 10
    EXPECT_EQ(three.row(1)[0].bytes[2], 125);  // halfway down the left column

    // Every pixel against the definition, scaling down and up, to and from
    // one-pixel sides (whose neighbours are the pixel itself), from a source
    // whose rows are padded.
    const struct
    {
        KitSize from, to;
    } cases[] = {{{640, 480}, {320, 240}}, {{5, 3}, {7, 9}}, {{4, 4}, {1, 1}},
                 {{1, 1}, {3, 2}},         {{3, 1}, {5, 1}}, {{1, 4}, {1, 7}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.from.width) + "x" + std::to_string(c.from.height) + " to " +
                     std::to_string(c.to.width) + "x" + std::to_string(c.to.height));
        const int32_t rowPixels = c.from.width + 3;
        std::vector<Pixel24> pixels(static_cast<size_t>(rowPixels) * c.from.height);
        uint32_t seed = 12345;
        for (Pixel24& p : pixels)
            for (uint8_t& b : p.bytes)
                b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
        const ImageBuffer24 source(pixels.data(), c.from, rowPixels * 3);
        ImageBuffer24 out;
        ASSERT_TRUE(out.resize(c.to));
        source.resampleInto(out);
        int bad = 0;
        for (int32_t y = 0; y < c.to.height; ++y)
            for (int32_t x = 0; x < c.to.width; ++x)
            {
                const Pixel24 want = ResampledAt(source, c.to.width, c.to.height, x, y);
                if (std::memcmp(out.row(y)[x].bytes, want.bytes, 3) != 0 && bad++ < 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
            }
        EXPECT_EQ(bad, 0);
    }

    // An empty source leaves the destination as it was.
    ImageBuffer24 empty;
    three.row(0)[0] = Pixel24{{1, 2, 3}};
    empty.resampleInto(three);
    EXPECT_EQ(three.row(0)[0].bytes[2], 3);
}

// The truncated 2 x 2 (4 x 4) means of the scale-down, by brute force.
uint8_t MeanOf(const ImageBuffer& s, int32_t x, int32_t y, int32_t n)
{
    uint32_t sum = 0;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
            sum += s.row(n * y + r)[n * x + c];
    return static_cast<uint8_t>(sum >> (n == 2 ? 2 : 4));
}

TEST(KitImageBuffer, DownsamplingCases)
{
    // 5 x 4 in a 6 x 4 buffer: 2 x 2 in a 3 x 2 buffer whose column 2 repeats
    // column 1.
    orvex::test::TrackingImage five(5, 4, 6, 4, 0, orvex::test::GreyPattern::Noise, 3);
    ImageBuffer half;
    ASSERT_TRUE(five.image().downsampleBy2(half));
    EXPECT_EQ(half.size(), (KitSize{2, 2}));
    EXPECT_EQ(half.bufferSize(), (KitSize{3, 2}));
    for (int32_t y = 0; y < 2; ++y)
    {
        EXPECT_EQ(half.row(y)[0], MeanOf(five.image(), 0, y, 2));
        EXPECT_EQ(half.row(y)[1], MeanOf(five.image(), 1, y, 2));
        EXPECT_EQ(half.row(y)[2], half.row(y)[1]);
    }
    orvex::test::TrackingImage seven(6, 4, 7, 4, 0, orvex::test::GreyPattern::Ramp);
    EXPECT_FALSE(seven.image().downsampleBy2(half));

    orvex::test::TrackingImage sixByEight(6, 8, orvex::test::GreyPattern::Ramp);
    ImageBuffer quarter;
    EXPECT_FALSE(sixByEight.image().downsampleBy4(quarter));
    // 8 x 8 of all 255 but one block: sums up to 4080, shifted by 4.
    orvex::test::TrackingImage eight(8, 8, orvex::test::GreyPattern::Checkers);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            eight.image().row(y)[x] = x < 4 && y < 4 ? 255 : static_cast<uint8_t>(x * 8 + y);
    ASSERT_TRUE(eight.image().downsampleBy4(quarter));
    EXPECT_EQ(quarter.size(), (KitSize{2, 2}));
    EXPECT_EQ(quarter.row(0)[0], 255);
    EXPECT_EQ(quarter.row(0)[1], MeanOf(eight.image(), 1, 0, 4));
    EXPECT_EQ(quarter.row(1)[1], 792 >> 4);  // x * 8 + y over x, y in 4..7
}

// The library path (aligned, buffer width a multiple of 8) and the portable
// one (any other shape or alignment) give the defined pixels, bit for bit,
// the border step included; the 4x path has no border step.
TEST(KitImageBuffer, BothDownsamplingPathsGiveThePortablePixels)
{
    struct Shape
    {
        int32_t width, height, bufferWidth, bufferHeight;
    };
    const Shape shapes[] = {{8, 4, 8, 4},     {16, 8, 16, 8},   {24, 12, 32, 12}, {40, 16, 40, 18},
                            {22, 10, 24, 12}, {13, 9, 16, 10},  {64, 48, 72, 50}, {30, 20, 30, 20},
                            {2, 2, 2, 2},     {640, 8, 640, 8}, {12, 8, 14, 8},   {56, 28, 64, 32}};
    const uint32_t offsets[] = {0, 16, 1, 8};
    const orvex::test::GreyPattern patterns[] = {orvex::test::GreyPattern::Noise, orvex::test::GreyPattern::Blobs,
                                                 orvex::test::GreyPattern::Checkers};
    for (const Shape& shape : shapes)
        for (uint32_t offset : offsets)
            for (orvex::test::GreyPattern pattern : patterns)
            {
                SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height << " in " << shape.bufferWidth
                                                << "x" << shape.bufferHeight << " at +" << offset);
                orvex::test::TrackingImage source(shape.width, shape.height, shape.bufferWidth, shape.bufferHeight,
                                                  offset, pattern, shape.width + offset);
                ImageBuffer half;
                ASSERT_TRUE(source.image().downsampleBy2(half));
                ASSERT_EQ(half.size(), (KitSize{shape.width / 2, shape.height / 2}));
                for (int32_t y = 0; y < half.height(); ++y)
                    for (int32_t x = 0; x < half.width(); ++x)
                        ASSERT_EQ(half.row(y)[x], MeanOf(source.image(), x, y, 2)) << x << "," << y;
                for (int32_t y = 0; half.bufferWidth() > half.width() && y < half.height(); ++y)
                    ASSERT_EQ(half.row(y)[half.width()], half.row(y)[half.width() - 1]);
                for (int32_t x = 0; half.bufferHeight() > half.height() && x < half.width(); ++x)
                    ASSERT_EQ(half.row(half.height())[x], half.row(half.height() - 1)[x]);

                if (shape.width % 4 != 0 || shape.height % 4 != 0)
                    continue;
                ImageBuffer quarter;
                ASSERT_TRUE(source.image().downsampleBy4(quarter));
                for (int32_t y = 0; y < quarter.height(); ++y)
                    for (int32_t x = 0; x < quarter.width(); ++x)
                        ASSERT_EQ(quarter.row(y)[x], MeanOf(source.image(), x, y, 4)) << x << "," << y;
            }
}

// Each library entry refuses what lies outside its conditions and writes
// nothing; inside them it gives the portable pixels.
TEST(KitImageBuffer, TheLibraryChecksItsConditions)
{
    orvex::test::TrackingImage source(2064, 8, orvex::test::GreyPattern::Noise);
    alignas(64) static uint8_t out[2064 * 4 + 64];
    struct Call
    {
        const char* what;
        const uint8_t* source;
        int32_t width, height, sourceStride;
        uint8_t* destination;
        int32_t destinationStride;
    };
    const uint8_t* s = source.pixels();
    const Call refused[] = {
        {"null source", nullptr, 16, 4, 2064, out, 16},
        {"null destination", s, 16, 4, 2064, nullptr, 16},
        {"unaligned source", s + 8, 16, 4, 2064, out, 16},
        {"unaligned destination", s, 16, 4, 2064, out + 4, 16},
        {"width not a multiple of 8", s, 20, 4, 2064, out, 16},
        {"width beyond 2048", s, 2056, 4, 2064, out, 2064},
        {"zero width", s, 0, 4, 2064, out, 16},
        {"height not a multiple of 4", s, 16, 6, 2064, out, 16},
        {"source stride below the row", s, 16, 4, 8, out, 16},
        {"destination stride below the row", s, 16, 4, 2064, out, 1},
    };
    for (const Call& c : refused)
    {
        SCOPED_TRACE(c.what);
        std::memset(out, 0xA5, sizeof(out));
        EXPECT_NE(orvex::ipp::QuarterImage(c.source, c.width, c.height, c.sourceStride, c.destination,
                                           c.destinationStride),
                  0);
        if (std::string(c.what) != "height not a multiple of 4")
        {
            EXPECT_NE(orvex::ipp::HalveImage(c.source, c.width, c.height, c.sourceStride, c.destination,
                                             c.destinationStride),
                      0);
        }
        EXPECT_EQ(out[0], 0xA5);
        EXPECT_EQ(out[4], 0xA5);
    }
    EXPECT_NE(orvex::ipp::HalveImage(s, 16, 3, 2064, out, 16), 0);  // odd height
    ASSERT_EQ(orvex::ipp::HalveImage(s, 2048, 8, 2064, out, 1024), 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 1024; x += 7)
            ASSERT_EQ(out[y * 1024 + x], MeanOf(source.image(), x, y, 2));
}

TEST(KitImageBuffer, BitMaskCases)
{
    BitMask mask;
    mask.resize(KitSize{16, 16});
    mask.clear();
    mask.fillRect(0, 0, 4, 4);  // columns and rows [-2, 2) clamped: 0 and 1
    EXPECT_EQ(mask.countSetBits(), 4);
    EXPECT_TRUE(mask.get(1, 1));
    EXPECT_FALSE(mask.get(2, 0));
    mask.fillRect(15, 8, 6, 1);  // reaches past the right edge: never column 15
    EXPECT_TRUE(mask.get(14, 8));
    EXPECT_FALSE(mask.get(15, 8));
    mask.setRowSpan(10, 3, 100);  // the last column is never set
    EXPECT_TRUE(mask.get(14, 3));
    EXPECT_FALSE(mask.get(15, 3));
    mask.setRowSpan(-5, 0, 7);  // clears the row first: [0, 2)
    EXPECT_TRUE(mask.get(1, 0));
    EXPECT_EQ(mask.rowBits(0)[0], 0xC0);
    mask.setRowSpan(16, 0, 4);  // past the width: the row is cleared only
    EXPECT_EQ(mask.rowBits(0)[0], 0);
    mask.setRowSpan(0, 16, 4);  // outside the rows: nothing
    // Packing: width 10 gives 2 bytes per row, the last byte's low bits zero.
    orvex::test::TrackingImage bright(10, 1, orvex::test::GreyPattern::Checkers);
    std::memset(bright.pixels(), 9, 10);
    BitMask packed;
    packed.fromImage(bright.image(), 0, 0, 0, 0);
    EXPECT_EQ(packed.bytesPerRow(), 2);
    EXPECT_EQ(packed.countSetBits(), 10);
    EXPECT_EQ(packed.rowBits(0)[1], 0xC0);
    bright.pixels()[1] = 0;
    packed.fromImage(bright.image(), 1, 0, 3, 1);
    EXPECT_EQ(packed.rowBits(0)[0], 0x60);  // pixels 1..3: off, on, on
    packed.fromImage(bright.image(), 8, 0, 4, 1);  // beyond the image: nothing packed
    EXPECT_EQ(packed.width(), 4);
    // Or and and only between masks of one shape.
    BitMask a, b;
    a.resize(KitSize{10, 2});
    b.resize(KitSize{10, 2});
    a.clear();
    b.clear();
    a.set(0, 0, true);
    b.set(9, 1, true);
    a.orWith(b);
    EXPECT_EQ(a.countSetBits(), 2);
    a.andWith(b);
    EXPECT_EQ(a.countSetBits(), 1);
    a.orWith(mask);  // another shape: nothing
    EXPECT_EQ(a.countSetBits(), 1);
    // A mask without bits ignores everything (mended: it wrote through null).
    BitMask empty;
    empty.fillRect(0, 0, 4, 4);
    empty.setRowSpan(0, 0, 4);
    empty.orWith(a);
    empty.clear();
    EXPECT_EQ(empty.countSetBits(), 0);
    empty.resize(KitSize{8, 0});
    empty.fillRect(2, 0, 2, 2);
    EXPECT_EQ(empty.bits(), nullptr);
}

TEST(KitImageBuffer, FixedPoint)
{
    EXPECT_EQ(FloatToFixed(16, 1.5f), 98304);
    EXPECT_EQ(FloatToFixed(8, -2.25f), -576);
    EXPECT_EQ(FloatToFixed(4, 0.01f), 0);
    EXPECT_EQ(FloatToFixed(0, 7.9f), 7);
}

class KitImageFiles : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        orvex::test::SetUpTestFolders();
        PLCreateDataFolders();
    }
    static void TearDownTestSuite() { orvex::test::RemoveTestFolders(); }
};

TEST_F(KitImageFiles, BitmapsOfRgb565Images)
{
    ImageBuffer16 image;
    ASSERT_TRUE(image.resize(KitSize{3, 2}));
    const uint16_t values[6] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x0821};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.row(y)[x] = values[y * 3 + x];
    const std::string path16 = orvex::test::TestPath("dump16.bmp");
    ASSERT_TRUE(writeBmp(StoragePath(path16.c_str(), kStorageFull), image, false));
    orvex::test::BmpImage bmp;
    ASSERT_TRUE(orvex::test::ReadBmp(path16, bmp));
    EXPECT_EQ(bmp.bitsPerPixel, 16);
    EXPECT_EQ(bmp.dataOffset, 66u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bmp.pixels[2 * i] | (bmp.pixels[2 * i + 1] << 8), values[i]) << i;

    const std::string path24 = orvex::test::TestPath("dump24.bmp");
    ASSERT_TRUE(writeBmp(StoragePath(path24.c_str(), kStorageFull), image, true));
    ASSERT_TRUE(orvex::test::ReadBmp(path24, bmp));
    EXPECT_EQ(bmp.bitsPerPixel, 24);
    EXPECT_EQ(bmp.dataOffset, 54u);
    EXPECT_EQ(bmp.pixels[2], 0xF8);  // red of (0, 0), stored B, G, R
}

TEST_F(KitImageFiles, DepthFiles)
{
    const std::vector<uint16_t> depth = {0, 1, 1000, 65535, 300, 7};
    const std::vector<uint8_t> png = orvex::test::EncodeGrey16Png(3, 2, depth);
    const std::string pngPath = orvex::test::TestPath("depth.png");
    std::ofstream(pngPath, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                   static_cast<std::streamsize>(png.size()));
    ImageBuffer16 image;
    ASSERT_TRUE(readDepthPng(StoragePath(pngPath.c_str(), kStorageFull), image));
    EXPECT_EQ(image.row(0)[3 - 1], 1000);
    EXPECT_EQ(image.row(1)[1], 300);
    EXPECT_EQ(image.row(1)[0], 65535);
    EXPECT_EQ(image.row(0)[0], 0);

    // Depth floats: big-endian, rows bottom-up.
    std::vector<uint8_t> bytes = {8, 0, 0, 2, 0, 2, 0, 0};
    const float values[4] = {1.0f, 2.0f, 3.0f, -4.5f};
    for (float value : values)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(bits >> shift));
    }
    const std::string floatPath = orvex::test::TestPath("depth.zt");
    std::ofstream(floatPath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    ImageBuffer32 floats;
    ASSERT_TRUE(readDepthFloat(StoragePath(floatPath.c_str(), kStorageFull), floats));
    EXPECT_EQ(floats.row(0)[0], 3.0f);
    EXPECT_EQ(floats.row(1)[1], 2.0f);
    EXPECT_EQ(floats.row(0)[1], -4.5f);
    // A header whose values the file lacks fails before allocating.
    bytes.resize(12);
    std::ofstream(floatPath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_FALSE(readDepthFloat(StoragePath(floatPath.c_str(), kStorageFull), floats));
}

std::string WriteFixture(const char* name, const void* data, size_t size)
{
    const std::string path = orvex::test::TestPath(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

std::vector<uint8_t> GreyRamp(int width, int height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    return pixels;
}

// Grey images by extension, case ignored; every other extension, colour,
// a cut-short file or a PGM promising more than it holds gives false.
TEST_F(KitImageFiles, GreyImagesByExtension)
{
    const std::vector<uint8_t> grey = GreyRamp(5, 3);
    const std::vector<uint8_t> png = orvex::test::EncodeGreyPng(5, 3, grey);
    const std::vector<uint8_t> jpeg = orvex::test::EncodeJpeg(5, 3, 1, grey);
    std::vector<uint8_t> rgb(5 * 3 * 3, 90);
    const std::vector<uint8_t> colour = orvex::test::EncodeJpeg(5, 3, 3, rgb);
    const std::string pgm = orvex::test::PgmBytes(5, 3, grey);
    const std::string bigPgm = "P5\n60000 60000\n255\n" + std::string(64, 'x');
    struct Case
    {
        const char* name;
        const void* data;
        size_t size;
        bool ok;
        bool exact;  // pixels as written (not lossy)
    };
    const Case cases[] = {
        {"grey.png", png.data(), png.size(), true, true},
        {"grey.PnG", png.data(), png.size(), true, true},
        {"grey.JPG", jpeg.data(), jpeg.size(), true, false},
        {"grey.jpeg", jpeg.data(), jpeg.size(), true, false},
        {"grey.Pgm", pgm.data(), pgm.size(), true, true},
        {"grey.tif", png.data(), png.size(), false, false},
        {"noextension", png.data(), png.size(), false, false},
        {"colour.jpg", colour.data(), colour.size(), false, false},
        {"short.png", png.data(), png.size() / 2, false, false},
        {"short.pgm", pgm.data(), pgm.size() - 4, false, false},
        {"huge.pgm", bigPgm.data(), bigPgm.size(), false, false},
        {"huge-pgm-named.png", bigPgm.data(), bigPgm.size(), false, false},
        {"empty.png", png.data(), 0, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFixture(c.name, c.data, c.size);
        ImageBuffer image;
        // Reshaped within a wider block first: the loaders need packed rows.
        ASSERT_TRUE(image.resize(KitSize{16, 8}));
        ASSERT_EQ(readImageGray(StoragePath(path.c_str(), kStorageFull), image), c.ok);
        if (!c.ok)
            continue;
        ASSERT_EQ(image.width(), 5);
        ASSERT_EQ(image.height(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
            {
                const int want = grey[static_cast<size_t>(y * 5 + x)];
                if (c.exact)
                    EXPECT_EQ(image.row(y)[x], want) << x << "," << y;
                else
                    EXPECT_NEAR(image.row(y)[x], want, 24) << x << "," << y;
            }
    }
}

// Saving goes through the platform's saver: 24-bit PNG only (a grey view is
// refused by it), and no JPEG encoder on this platform.
// Grey and depth images refuse paths that hold no image file (a folder's
// read threw, a FIFO blocked), on the one road every image file takes.
TEST_F(KitImageFiles, PathsThatAreNoFilesReadNoImage)
{
    const std::string folder = orvex::test::TestPath("hostile-kit-images");
    ::mkdir(folder.c_str(), 0755);
    for (const char* extension : {".pgm", ".png", ".jpg"})
    {
        for (const orvex::test::HostilePath& hostile : orvex::test::MakeHostilePaths(folder, extension))
        {
            const StoragePath path(hostile.path.c_str(), kStorageFull);
            ImageBuffer grey;
            ImageBuffer16 depth;
            EXPECT_FALSE(readImageGray(path, grey)) << hostile.kind << extension;
            EXPECT_FALSE(readDepthPng(path, depth)) << hostile.kind << extension;
        }
        orvex::test::RemoveHostilePaths(folder, extension);
    }
    ::rmdir(folder.c_str());
}

TEST_F(KitImageFiles, SavedViewsThroughThePlatform)
{
    ImageBuffer24 colour;
    ASSERT_TRUE(colour.resize(KitSize{4, 2}));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            colour.row(y)[x] = Pixel24{{static_cast<uint8_t>(x * 60), static_cast<uint8_t>(y * 100), 7}};
    const std::string path = orvex::test::TestPath("saved.png");
    ASSERT_TRUE(savePng(StoragePath(path.c_str(), kStorageFull), colour));
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(orvex::test::DecodePng(bytes, width, height, rgba));
    ASSERT_EQ(width, 4);
    ASSERT_EQ(height, 2);
    EXPECT_EQ(rgba[(1 * 4 + 3) * 4 + 0], 180);
    EXPECT_EQ(rgba[(1 * 4 + 3) * 4 + 1], 100);

    // Grey as an 8-bit grey PNG, RGB565 widened with its bits repeated (31
    // bits of red are 255, six bits of 16 are 65); a float image is neither.
    ImageBuffer grey;
    ASSERT_TRUE(grey.resize(KitSize{4, 2}));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            grey.row(y)[x] = static_cast<uint8_t>(10 + 40 * x + y);
    ImageBuffer16 packed;
    ASSERT_TRUE(packed.resize(KitSize{4, 2}));
    packed.setRequestedFormat(kPixelFormatRGB565);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            packed.row(y)[x] = static_cast<uint16_t>(31 << 11 | 16 << 5 | 1);
    const auto decodedAt = [](const char* name, std::vector<uint8_t>& rgba) {
        std::ifstream in(orvex::test::TestPath(name), std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int w = 0, h = 0;
        return orvex::test::DecodePng(data, w, h, rgba) && w == 4 && h == 2;
    };
    ASSERT_TRUE(savePng(StoragePath(orvex::test::TestPath("grey.png").c_str(), kStorageFull), grey));
    ASSERT_TRUE(savePng(StoragePath(orvex::test::TestPath("packed.png").c_str(), kStorageFull), packed));
    std::vector<uint8_t> greyRgba, packedRgba;
    ASSERT_TRUE(decodedAt("grey.png", greyRgba));
    ASSERT_TRUE(decodedAt("packed.png", packedRgba));
    EXPECT_EQ(greyRgba[(1 * 4 + 3) * 4 + 0], 131);
    EXPECT_EQ(greyRgba[(1 * 4 + 3) * 4 + 2], 131);
    EXPECT_EQ((std::vector<uint8_t>(packedRgba.begin(), packedRgba.begin() + 3)), (std::vector<uint8_t>{255, 65, 8}));
    ImageBuffer32 metres;
    ASSERT_TRUE(metres.resize(KitSize{4, 2}));
    EXPECT_FALSE(savePng(StoragePath(orvex::test::TestPath("depth.png").c_str(), kStorageFull), metres));
    // JPEG from the colour and the grey image alike; a float image is none.
    const auto at = [](const char* name) { return StoragePath(orvex::test::TestPath(name).c_str(), kStorageFull); };
    ASSERT_TRUE(saveJpeg(at("saved.jpg"), colour, 85));
    ASSERT_TRUE(saveJpeg(at("grey.jpg"), grey, 85));
    for (const char* name : {"saved.jpg", "grey.jpg"})
    {
        orvex::test::DecodedJpeg read;
        ASSERT_TRUE(orvex::test::ReadJpegFile(orvex::test::TestPath(name), read)) << name;
        EXPECT_EQ(read.width, 4);
        EXPECT_EQ(read.height, 2);
    }
    ImageBuffer32 depth;
    ASSERT_TRUE(depth.resize(KitSize{4, 2}));
    EXPECT_FALSE(saveJpeg(at("depth.jpg"), depth, 85));
}

TEST_F(KitImageFiles, DepthFloatHeadersAndBitmapSizes)
{
    struct Header
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
    };
    const Header headers[] = {
        {"tag 7", {7, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}, false},
        {"width 4097", {8, 0, 0x10, 0x01, 0, 1, 0, 0}, false},
        {"height 4097", {8, 0, 0, 1, 0x10, 0x01, 0, 0}, false},
        {"header cut short", {8, 0, 0, 1, 0, 1}, false},
        {"4096 x 1 promised, 1 value there", {8, 0, 0x10, 0x00, 0, 1, 0, 0, 0x3F, 0x80, 0, 0}, false},
        {"0 x 5: empty", {8, 0, 0, 0, 0, 5, 0, 0}, true},
        {"1 x 1", {8, 9, 0, 1, 0, 1, 9, 9, 0x3F, 0x80, 0, 0}, true},
    };
    for (const Header& h : headers)
    {
        SCOPED_TRACE(h.what);
        const std::string path = WriteFixture("header.zt", h.bytes.data(), h.bytes.size());
        ImageBuffer32 image;
        EXPECT_EQ(readDepthFloat(StoragePath(path.c_str(), kStorageFull), image), h.ok);
    }

    // 3 x 2: rows of 9 pixel bytes padded to 12 (24-bit), 6 padded to 8 (16-bit).
    ImageBuffer16 rgb;
    ASSERT_TRUE(rgb.resize(KitSize{3, 2}));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            rgb.row(y)[x] = static_cast<uint16_t>(0x1234 * (y * 3 + x + 1));
    for (const bool as24 : {true, false})
    {
        const std::string path = orvex::test::TestPath(as24 ? "size24.bmp" : "size16.bmp");
        ASSERT_TRUE(writeBmp(StoragePath(path.c_str(), kStorageFull), rgb, as24));
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), as24 ? 78u : 82u);
        EXPECT_EQ(bytes[2], bytes.size());
        if (!as24)
        {
            EXPECT_EQ(bytes[30], 3);                        // bit fields
            EXPECT_EQ(bytes[54] | (bytes[55] << 8), 0xF800);  // red mask
            EXPECT_EQ(bytes[58] | (bytes[59] << 8), 0x07E0);
            EXPECT_EQ(bytes[62], 0x1F);
            // Last image row first: pixel (0, 1), then 2 padding bytes after (2, 1).
            EXPECT_EQ(bytes[66] | (bytes[67] << 8), static_cast<uint16_t>(0x1234 * 4));
            EXPECT_EQ(bytes[72] | bytes[73], 0);
        }
        else
        {
            EXPECT_EQ(bytes[54 + 9] | bytes[54 + 10] | bytes[54 + 11], 0);
        }
    }
    // A write that cannot land answers false.
    EXPECT_FALSE(writeBmp(StoragePath("/dev/full", kStorageFull), rgb, true));
}
}
