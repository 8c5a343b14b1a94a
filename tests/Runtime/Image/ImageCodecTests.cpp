/*
 * Decodes generated PNG and JPEG files with PngDecoder and JpegDecoder, compares the result with
 * known pixels, then runs the encoders and reads their output back. The tests share DecodeAll,
 * which sets the source, reads the sizes, allocates the output and decodes, with a failure check
 * after both stages. PNG pixels are compared exactly because the format is lossless, while JPEG
 * pixels are held to a PSNR of at least 30 against their source. Several tests also check that a
 * failed decode leaves zero sizes behind. No state is carried from one test to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Image/ImageDecoder.h"
#include "Runtime/Image/ImageEncoder.h"
#include "Runtime/Image/PixelImage.h"
#include "tests/support/HeapBlocks.h"
#include "tests/support/ImageFixtures.h"

using namespace orvex::test;

namespace
{
// Decodes a whole file into rows of 4 (or 3) bytes, top row first.
template<class Decoder>
bool DecodeAll(const std::vector<uint8_t>& file, int format, std::vector<uint8_t>& pixels, int& width, int& height,
               bool flip = false)
{
    // A new decoder for every call, so an earlier failure cannot leak into this one. It is given a
    // pointer to the caller's bytes, which stay alive until the function returns.
    Decoder decoder;
    decoder.SetSource(file.data(), file.size());
    // The sizes are available after SetSource, before any pixel is decoded, and the buffer below
    // is sized from them. They are copied out ahead of the failure check so that a refused header
    // hands its zero sizes to the caller; pixels is then left as it was.
    width = decoder.GetWidth();
    height = decoder.GetHeight();
    if (decoder.HasFailed())
        return false;
    const int pixelBytes = GetBytesPerPixel(format);
    // The 0xEE fill makes bytes that the decoder skips show up as wrong values instead of passing
    // for black or clear pixels. Casting the width first carries out the whole product in size_t.
    pixels.assign(static_cast<size_t>(width) * height * pixelBytes, 0xEE);
    decoder.Decode(pixels.data(), width * pixelBytes, flip, format);
    // A failure while decoding changes the decoder's sizes after they were copied above. Reading
    // them again lets callers see the zeros, as the RGB24 and truncation checks for PNG expect.
    if (decoder.HasFailed())
    {
        width = decoder.GetWidth();
        height = decoder.GetHeight();
    }
    return !decoder.HasFailed();
}

// A smooth RGB picture (JPEG-friendly) with distinct top and bottom halves.
std::vector<uint8_t> SmoothRgb(int width, int height)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            // Red runs from 0 to 255 across and green does so downwards: at width 40, x = 1 gives
            // 255 / 39 = 6 and x = 39 gives 255. The max with 1 avoids a division by zero for a
            // side of one pixel.
            p[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
            p[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
            p[2] = y < height / 2 ? 40 : 200;
        }
    return rgb;
}

// A progressive file whose last scan is sent again `repeats` more times:
// the decoder takes re-sent scans with a warning, each one a pass over the
// whole image.
std::vector<uint8_t> RepeatLastScan(const std::vector<uint8_t>& jpeg, int repeats)
{
    size_t lastScan = 0;
    // Looks for the start-of-scan marker FF DA and keeps the last hit. Inside compressed data an
    // FF byte is followed by a zero or a restart marker, so scan data cannot be taken for a new
    // scan. Writing the bound as i + 1 also keeps an empty file from wrapping around.
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            lastScan = i;
    // The input has to end with its two-byte marker. It is left out of the copied range and put
    // back once at the end, because a decoder stops at the first end marker and would not see the
    // scans behind it.
    const size_t end = jpeg.size() - 2;  // the end-of-image marker
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + end);
    // Each round adds the scan header together with its data, so the result grows by end -
    // lastScan bytes per repeat. With repeats at 0 the output equals the input.
    for (int r = 0; r < repeats; ++r)
        out.insert(out.end(), jpeg.begin() + lastScan, jpeg.begin() + end);
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

TEST(ImageCodecs, PngOfEveryColourTypeAndDepthDecodesToRgba)
{
    struct Case
    {
        int colorType;
        int bitDepth;
        bool interlaced;
        bool transparency;
    };
    // Transparency is asked for with types 0, 2 and 3 alone, since grey with alpha (4) and RGBA
    // (6) carry their own alpha and PNG allows no tRNS chunk there. The depths are ones the
    // standard permits for each type.
    const Case cases[] = {
        {0, 1, false, false}, {0, 2, false, true}, {0, 4, false, false}, {0, 8, false, true}, {0, 16, false, false},
        {2, 8, false, false}, {2, 8, false, true}, {2, 16, false, true}, {3, 1, false, false}, {3, 2, false, true},
        {3, 4, true, true},   {3, 8, false, true}, {4, 8, false, false}, {4, 16, true, false}, {6, 8, true, false},
        {6, 16, false, false}, {0, 16, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "colour type " << c.colorType << ", depth " << c.bitDepth
                                        << (c.interlaced ? ", Adam7" : "") << (c.transparency ? ", tRNS" : ""));
        // 13 pixels do not fill whole bytes at low depths: at 1 bit a row takes 2 bytes with 3
        // bits unused, at 4 bits 7 bytes with 4 unused. At 13x7 all seven Adam7 passes also hold
        // pixels, so none is skipped as empty.
        const PngFixture fixture = MakePngFixture(13, 7, c.colorType, c.bitDepth, c.interlaced, c.transparency);
        std::vector<uint8_t> pixels;
        int width = 0, height = 0;
        ASSERT_TRUE(DecodeAll<PngDecoder>(fixture.file, kTexFormatRGBA32, pixels, width, height));
        EXPECT_EQ(13, width);
        EXPECT_EQ(7, height);
        EXPECT_EQ(fixture.rgba, pixels);
    }
}

TEST(ImageCodecs, PngChannelOrderAlphaFillerAndFlip)
{
    // RGB without alpha, RGBA, and a palette whose alpha comes from tRNS,
    // also interlaced (the alpha moves once every pass is in): the
    // transparency must land in the alpha byte of every layout.
    const PngFixture rgb = MakePngFixture(4, 3, 2, 8);
    const PngFixture rgba = MakePngFixture(4, 3, 6, 8);
    const PngFixture palette = MakePngFixture(4, 3, 3, 4, false, true);
    const PngFixture interlaced = MakePngFixture(13, 7, 3, 4, true, true);
    for (const PngFixture* fixture : {&rgb, &rgba, &palette, &interlaced})
    {
        std::vector<uint8_t> argb, bgra;
        int width = 0, height = 0;
        ASSERT_TRUE(DecodeAll<PngDecoder>(fixture->file, kTexFormatARGB32, argb, width, height));
        ASSERT_TRUE(DecodeAll<PngDecoder>(fixture->file, kTexFormatBGRA32, bgra, width, height));
        for (size_t i = 0; i < fixture->rgba.size(); i += 4)
        {
            const uint8_t* e = &fixture->rgba[i];
            // The expected RGBA pixel e is reordered by hand for each layout. The parentheses
            // around the braced vector are needed because the macro would otherwise split its
            // arguments at the commas. The end pointer is formed as &argb[i] + 4, since argb[i +
            // 4] would index past the end at the last pixel.
            ASSERT_EQ((std::vector<uint8_t>{e[3], e[0], e[1], e[2]}), std::vector<uint8_t>(&argb[i], &argb[i] + 4)) << i;
            ASSERT_EQ((std::vector<uint8_t>{e[2], e[1], e[0], e[3]}), std::vector<uint8_t>(&bgra[i], &bgra[i] + 4)) << i;
        }
    }
    // Guards the loop above: with an opaque palette, a decoder that just filled in 255 would pass
    // the alpha checks too.
    EXPECT_NE(255, palette.rgba[3]) << "the fixture's first palette entry is see-through";

    std::vector<uint8_t> flipped;
    int width = 0, height = 0;
    ASSERT_TRUE(DecodeAll<PngDecoder>(rgba.file, kTexFormatRGBA32, flipped, width, height, true));
    // Row 2 of the flipped picture starts at 2 rows x 4 pixels x 4 bytes = 32, and one row is 16
    // bytes long.
    EXPECT_EQ(0, std::memcmp(&rgba.rgba[0], &flipped[2 * 4 * 4], 16)) << "the file's first row is the last one";

    // Formats the decoder does not write.
    std::vector<uint8_t> unused;
    // The header is good here, so SetSource succeeds and it is Decode that refuses the format. The
    // zero width therefore comes from DecodeAll's second reading of the sizes.
    EXPECT_FALSE(DecodeAll<PngDecoder>(rgba.file, kTexFormatRGB24, unused, width, height));
    EXPECT_EQ(0, width);
}

TEST(ImageCodecs, PngGammaChunkCorrectsForAScreenGammaOfTwo)
{
    // File gamma 0.5 against screen gamma 2.0 is no correction at all;
    // 1/2.2 darkens the mid tones.
    const PngFixture plain = MakePngFixture(8, 2, 0, 8, false, false, 0.5);
    const PngFixture darker = MakePngFixture(8, 2, 0, 8, false, false, 1.0 / 2.2);
    std::vector<uint8_t> a, b;
    int width = 0, height = 0;
    ASSERT_TRUE(DecodeAll<PngDecoder>(plain.file, kTexFormatRGBA32, a, width, height));
    ASSERT_TRUE(DecodeAll<PngDecoder>(darker.file, kTexFormatRGBA32, b, width, height));
    EXPECT_EQ(plain.rgba, a);
    // The corrected value is v to the power 1 / (file gamma x screen gamma). For 1/2.2 and 2.0
    // that is 1.1, which takes 128 to about 119. Checking the first byte of each pixel is enough,
    // as the grey file has equal red, green and blue.
    for (size_t i = 0; i < b.size(); i += 4)
    {
        // Values near the ends are left out because rounding can hide the change there: 254 works
        // out at about 253.6 and is stored as 254 again.
        if (darker.rgba[i] > 20 && darker.rgba[i] < 235)
        {
            EXPECT_LT(b[i], darker.rgba[i]) << i;
        }
    }
}

TEST(ImageCodecs, DamagedPngFilesFail)
{
    const PngFixture fixture = MakePngFixture(16, 16, 6, 8);
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;

    std::vector<uint8_t> truncated(fixture.file.begin(), fixture.file.begin() + fixture.file.size() / 2);
    EXPECT_FALSE(DecodeAll<PngDecoder>(truncated, kTexFormatRGBA32, pixels, width, height)) << "truncated";
    EXPECT_EQ(0, width);
    EXPECT_EQ(0, height);

    std::vector<uint8_t> badData = fixture.file;
    // Flips one bit of the compressed data and leaves the stored checksum alone, so the two no
    // longer match.
    badData[FindPngChunkData(badData, "IDAT") + 3] ^= 0x40;
    EXPECT_FALSE(DecodeAll<PngDecoder>(badData, kTexFormatRGBA32, pixels, width, height)) << "critical chunk CRC";

    // An ancillary chunk with a bad CRC is skipped.
    const std::vector<uint8_t> text = InsertPngChunk(fixture.file, "tEXt", {'a', 0, 'b'}, true);
    ASSERT_TRUE(DecodeAll<PngDecoder>(text, kTexFormatRGBA32, pixels, width, height));
    EXPECT_EQ(fixture.rgba, pixels);

    // Header sides beyond a texture's, CRC intact: refused before any row.
    for (uint32_t side : {0u, 16385u, 0x7FFFFFFFu})
    {
        const std::vector<uint8_t> withHeader = SetPngHeaderSize(fixture.file, side, 16);
        // Uses the decoder directly instead of DecodeAll, to show that the failure is already
        // there after SetSource, with no Decode call and no buffer sized from the header.
        PngDecoder decoder;
        decoder.SetSource(withHeader.data(), withHeader.size());
        EXPECT_TRUE(decoder.HasFailed()) << side;
        EXPECT_EQ(0, decoder.GetWidth());
    }

    PngDecoder none;
    // A null pointer with a non-zero length has to be reported as a failure, not read.
    none.SetSource(nullptr, 10);
    EXPECT_TRUE(none.HasFailed());
}

// libpng allocates an ancillary chunk at its declared length before reading
// it: one over the chunk limit, or longer than what is left of the file,
// ends the decode before anything is allocated for it.
TEST(ImageCodecs, OversizedAncillaryChunksFailTheDecodeUnallocated)
{
    const PngFixture fixture = MakePngFixture(4, 4, 6, 8);
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    const std::vector<uint8_t> note = InsertPngChunk(fixture.file, "tEXt", {'a', 0, 'b'}, false);
    ASSERT_TRUE(DecodeAll<PngDecoder>(note, kTexFormatRGBA32, pixels, width, height)) << "a small text chunk";

    std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    // Keeps the keyword and its terminating zero and pads with 'x' up to 9 x 1048576 = 9437184
    // bytes. The chunk is well formed and complete, so its size is the one reason left to refuse
    // it.
    text.resize(9u << 20, 'x');
    const std::vector<uint8_t> large = InsertPngChunk(fixture.file, "tEXt", text, false);
    EXPECT_FALSE(DecodeAll<PngDecoder>(large, kTexFormatRGBA32, pixels, width, height)) << "9 MB of text, all there";

    const std::vector<uint8_t> hostile = PngDeclaringAHugeTextChunk(fixture.file);
    ASSERT_EQ(46u, hostile.size());
    // Starts as true so that the check below fails if the lambda never runs.
    bool decoded = true;
    const size_t largest = LargestHeapBlockDuring(
        [&] { decoded = DecodeAll<PngDecoder>(hostile, kTexFormatRGBA32, pixels, width, height); });
    EXPECT_FALSE(decoded);
    // The block size is compared only where the test build can observe heap allocations; the
    // failed decode is checked in either case. The bound is 1 MiB, far above what a 4x4 picture
    // needs and far below the declared length.
    if (CanSeeHeapBlocks())
    {
        EXPECT_LT(largest, size_t(1) << 20) << "1.8 GB declared in 46 bytes";
    }
}

TEST(ImageCodecs, JpegBaselineProgressiveAndRestartsDecode)
{
    const int width = 40, height = 24;
    const std::vector<uint8_t> rgb = SmoothRgb(width, height);
    const std::vector<uint8_t> files[] = {EncodeJpegRgb(width, height, rgb, 90),
                                          EncodeJpegRgb(width, height, rgb, 90, true),
                                          EncodeJpegRgb(width, height, rgb, 90, false, 1)};
    for (const std::vector<uint8_t>& file : files)
    {
        std::vector<uint8_t> pixels;
        int w = 0, h = 0;
        ASSERT_TRUE(DecodeAll<JpegDecoder>(file, kTexFormatRGB24, pixels, w, h));
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
        // JPEG is lossy, so the pixels are compared by PSNR. For 8-bit samples 30 dB allows a mean
        // squared error of about 65, roughly 8 levels per sample.
        EXPECT_GE(Psnr(rgb, pixels), 30.0);
    }

    // The other layouts hold the same colours.
    std::vector<uint8_t> rgb24, rgba, argb, bgr;
    int w = 0, h = 0;
    ASSERT_TRUE(DecodeAll<JpegDecoder>(files[0], kTexFormatRGB24, rgb24, w, h));
    ASSERT_TRUE(DecodeAll<JpegDecoder>(files[0], kTexFormatRGBA32, rgba, w, h));
    ASSERT_TRUE(DecodeAll<JpegDecoder>(files[0], kTexFormatARGB32, argb, w, h));
    ASSERT_TRUE(DecodeAll<JpegDecoder>(files[0], kTexFormatBGR24, bgr, w, h));
    // These comparisons can be exact although JPEG is lossy: the four buffers come from the same
    // file, so they differ in byte order and in the added alpha of 255, not in colour values.
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
    {
        const uint8_t* p = &rgb24[i * 3];
        ASSERT_EQ((std::vector<uint8_t>{p[0], p[1], p[2], 255}), std::vector<uint8_t>(&rgba[i * 4], &rgba[i * 4] + 4));
        ASSERT_EQ((std::vector<uint8_t>{255, p[0], p[1], p[2]}), std::vector<uint8_t>(&argb[i * 4], &argb[i * 4] + 4));
        ASSERT_EQ((std::vector<uint8_t>{p[2], p[1], p[0]}), std::vector<uint8_t>(&bgr[i * 3], &bgr[i * 3] + 3));
    }
    std::vector<uint8_t> flipped;
    ASSERT_TRUE(DecodeAll<JpegDecoder>(files[0], kTexFormatRGB24, flipped, w, h, true));
    EXPECT_EQ(0, std::memcmp(&rgb24[0], &flipped[static_cast<size_t>(height - 1) * width * 3], width * 3));
    EXPECT_FALSE(DecodeAll<JpegDecoder>(files[0], kTexFormatRGB565, flipped, w, h));
}

TEST(ImageCodecs, TruncatedJpegDecodesAsFarAsItGoesAndJunkFails)
{
    const int width = 64, height = 64;
    const std::vector<uint8_t> rgb = SmoothRgb(width, height);
    const std::vector<uint8_t> file = EncodeJpegRgb(width, height, rgb, 90);
    // Keeps the headers and part of the image data. Unlike a truncated PNG, this counts as a
    // successful decode, and the sizes stay those of the full picture.
    const std::vector<uint8_t> truncated(file.begin(), file.begin() + file.size() * 2 / 3);
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(DecodeAll<JpegDecoder>(truncated, kTexFormatRGB24, pixels, w, h));
    EXPECT_EQ(width, w);
    // The first rows came through.
    const std::vector<uint8_t> topRows(rgb.begin(), rgb.begin() + 8 * width * 3);
    EXPECT_GE(Psnr(topRows, std::vector<uint8_t>(pixels.begin(), pixels.begin() + 8 * width * 3)), 30.0);

    // A lone marker byte, a start marker followed by fill bytes, a long run of fill bytes, and a
    // real file cut after 20 bytes. All four must fail in SetSource, before a picture size is
    // reported.
    for (const std::vector<uint8_t>& junk : {std::vector<uint8_t>{0xFF}, std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xFF, 0x00},
                                              std::vector<uint8_t>(300, 0xFF),
                                              std::vector<uint8_t>(file.begin(), file.begin() + 20)})
    {
        JpegDecoder decoder;
        decoder.SetSource(junk.data(), junk.size());
        EXPECT_TRUE(decoder.HasFailed()) << junk.size();
        EXPECT_EQ(0, decoder.GetHeight());
    }
}

TEST(ImageCodecs, JpegOfTooManyScansIsRefused)
{
    const int width = 32, height = 32;
    const std::vector<uint8_t> progressive = EncodeJpegRgb(width, height, SmoothRgb(width, height), 80, true);
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    // A hundred extra scans are still accepted. In the next call kMaxScans copies come on top of
    // the scans the file already has, so the total is over the limit however many the encoder
    // wrote.
    EXPECT_TRUE(DecodeAll<JpegDecoder>(RepeatLastScan(progressive, 100), kTexFormatRGB24, pixels, w, h));
    EXPECT_FALSE(DecodeAll<JpegDecoder>(RepeatLastScan(progressive, JpegDecoder::kMaxScans), kTexFormatRGB24, pixels,
                                        w, h));
    EXPECT_EQ(0, w);
}

TEST(ImageCodecs, EncodersAppendFilesThatDecodeBack)
{
    PixelImage image(5, 3, kTexFormatARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
        {
            uint8_t* p = image.GetRowPtr(y) + x * 4;
            // The bytes are alpha, red, green and blue, with values that differ between channels
            // so that a swap would be noticed. The largest products, 4 x 50 = 200 and 2 x 80 =
            // 160, still fit a byte.
            p[0] = static_cast<uint8_t>(100 + y), p[1] = static_cast<uint8_t>(x * 50), p[2] = static_cast<uint8_t>(y * 80),
            p[3] = 7;
        }
    dynamic_array<uint8_t> out(kMemTempAlloc);
    // A byte already in the buffer shows whether the encoder appends or overwrites. It has to be
    // skipped when the file is read back.
    out.push_back(0xAB);
    ASSERT_TRUE(EncodeImageToPNG(image, out));
    EXPECT_EQ(0xAB, out[0]) << "appended";
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(DecodePng(std::vector<uint8_t>(out.begin() + 1, out.end()), width, height, rgba, &channels));
    EXPECT_EQ(4, channels) << "ARGB32 has alpha: an RGBA file";
    // File row 0 is the view's last row (the top of the picture).
    EXPECT_EQ((std::vector<uint8_t>{200, 160, 7, 102}), std::vector<uint8_t>(&rgba[4 * 4], &rgba[4 * 4] + 4));

    dynamic_array<uint8_t> rgbFile(kMemTempAlloc);
    ASSERT_TRUE(EncodeImageToPNG(image.Converted(kTexFormatRGB565), rgbFile));
    ASSERT_TRUE(DecodePng(std::vector<uint8_t>(rgbFile.begin(), rgbFile.end()), width, height, rgba, &channels));
    EXPECT_EQ(3, channels) << "RGB565 has none: an RGB file";

    const std::vector<uint8_t> smooth = SmoothRgb(48, 32);
    PixelImage picture(48, 32, kTexFormatRGB24);
    // Stores the picture upside down, because the encoder writes the image's last row first. The
    // decoded file can then be compared with smooth without a flip.
    for (int y = 0; y < 32; ++y)
        std::memcpy(picture.GetRowPtr(31 - y), &smooth[static_cast<size_t>(y) * 48 * 3], 48 * 3);
    dynamic_array<uint8_t> jpeg(kMemTempAlloc);
    ASSERT_TRUE(EncodeImageToJPG(picture.Converted(kTexFormatRGBA32), jpeg, 90));
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DecodeAll<JpegDecoder>(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), kTexFormatRGB24, decoded, width,
                                       height));
    EXPECT_GE(Psnr(smooth, decoded), 30.0) << "top row first, as in the file";

    dynamic_array<uint8_t> untouched(kMemTempAlloc);
    // An empty image has nothing to encode. Both encoders must report failure and add no bytes to
    // the output.
    EXPECT_FALSE(EncodeImageToPNG(PixelImage(), untouched));
    EXPECT_FALSE(EncodeImageToJPG(PixelImage(), untouched, 75));
    EXPECT_TRUE(untouched.empty());
    EXPECT_FALSE(EncodeImageToPNGFile(image, "/nonexistent-folder/x.png"));
}
}
