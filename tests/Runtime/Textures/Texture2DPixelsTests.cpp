/*
 * Tests reading and writing a texture's pixels from the CPU: loading PNG and JPEG bytes, encoding,
 * access by rectangle and by whole level, readback from the screen, and dropping the pixels after
 * an upload. The fixture installs a recording graphics device that answers a readback with
 * numbered rows, so both the rectangle asked for and the direction of the rows can be checked.
 * Refused calls are often judged by the newest log message, so a LogCapture has to exist before
 * the call under test. Row 0 of a texture is its bottom row, while the PNG fixture's pixels start
 * at the top, hence the mirrored row indices.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
struct PixelsClassReplacement
{
    // The global object below runs this constructor during static initialisation, before main
    // starts any test.
    PixelsClassReplacement() { RegisterTextureClasses(); }
} g_PixelsClassReplacement;

// The %s is filled in by Named, because the expected text holds the name of the texture under
// test.
const char kNotReadable[] = "Texture '%s' is not readable, the texture memory can not be accessed from scripts. You "
                            "can make the texture readable in the Texture Import Settings.";

// Keeps every read-back rectangle and fills it with its row number + 1, so
// that a flip shows.
class ReadbackDevice : public RecordingGfxDevice
{
public:
    // The arguments of one readback as the device received them, that is after ReadPixels has
    // moved and cut the rectangle.
    struct Read
    {
        int left, bottom, width, height, destX, destY;
    };
    std::vector<Read> reads;

    bool ReadbackImage(ImageRef& image, int left, int bottom, int width, int height, int destX, int destY) override
    {
        reads.push_back(Read{left, bottom, width, height, destX, destY});
        // The view covers just the destination rectangle, so the fill leaves the rest of the
        // texture's pixels as they were.
        ImageRef part = image.ClipImage(destX, destY, width, height);
        // The loop takes its bounds from the clipped view, not from the arguments. The memset
        // gives all channels of a row the same value, so a test can look at r alone: row 0 of the
        // view holds 1 and row 17 holds 18.
        for (int y = 0; y < part.GetHeight(); ++y)
            std::memset(part.GetRowPtr(y), y + 1, static_cast<size_t>(part.GetWidth()) * GetBytesPerPixel(part.GetFormat()));
        return true;
    }
};

// GoogleTest builds a new fixture object for each test, so the lists of reads and uploads start
// out empty.
class TexturePixels : public ::testing::Test
{
protected:
    void SetUp() override { SetGfxDevice(&device); }
    // Takes the device out of global use before the member it points to is destroyed with the
    // fixture.
    void TearDown() override { SetGfxDevice(nullptr); }

    static std::string Named(const char* format, const Texture2D& texture)
    {
        std::string text = format;
        // Replaces the two characters of the first %s. The format must contain one, since
        // std::string::replace throws when find gives npos.
        text.replace(text.find("%s"), 2, texture.GetName());
        return text;
    }
    static std::string Last(const LogCapture& log)
    {
        const auto entries = log.LogEntries();
        // An empty log gives an empty string, so a missing message shows as a failed comparison
        // instead of a read from an empty list.
        return entries.empty() ? std::string() : entries.back().message;
    }
    // The texture's level 0 as RGBA32, row 0 (the bottom) first.
    static std::vector<ColorRGBA32> Pixels32(Texture2D& texture)
    {
        std::vector<ColorRGBA32> pixels(static_cast<size_t>(texture.GetDataWidth()) * texture.GetDataHeight());
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
        // can't be used in a function that returns one.
        EXPECT_TRUE(texture.GetPixels32(0, pixels.data(), static_cast<int64_t>(pixels.size())));
        return pixels;
    }

    ReadbackDevice device;
};

TEST_F(TexturePixels, LoadImageDecodesPngAndJpegTopRowUp)
{
    ScopedObject<Texture2D> texture;
    // The sides are odd and unequal, so that swapped sides or a wrong row length would show.
    const PngFixture png = MakePngFixture(13, 7, 6, 8);
    ASSERT_TRUE(LoadImage(*texture, png.file.data(), png.file.size()));
    EXPECT_EQ(13, texture->GetDataWidth());
    EXPECT_EQ(7, texture->GetDataHeight());
    EXPECT_EQ(kTexFormatARGB32, texture->GetTextureFormat());
    const std::vector<ColorRGBA32> pixels = Pixels32(*texture);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
        {
            const uint8_t* e = &png.rgba[(static_cast<size_t>(y) * 13 + x) * 4];
            // Image row y is texture row 6 - y. For x = 2, y = 1 the source starts at byte (13 +
            // 2) * 4 = 60 and the texture pixel is 5 * 13 + 2 = 67.
            ASSERT_EQ(ColorRGBA32(e[0], e[1], e[2], e[3]), pixels[(6 - y) * 13 + x]) << x << "," << y;
        }
    EXPECT_FALSE(device.uploads2D.empty()) << "uploaded";

    std::vector<uint8_t> rgb(32 * 16 * 3);
    // A grey ramp from left to right, the same in each row: i / 3 is the pixel, % 32 its column, *
    // 8 its level. Byte 100 belongs to pixel 33, column 1, and becomes 8; the last column reaches
    // 248.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i / 3 % 32 * 8);
    const std::vector<uint8_t> jpeg = EncodeJpegRgb(32, 16, rgb, 95);
    // Loads into the texture that still holds the 13x7 ARGB32 picture, so size and format must
    // both follow the new file.
    ASSERT_TRUE(LoadImage(*texture, jpeg.data(), jpeg.size()));
    EXPECT_EQ(kTexFormatRGB24, texture->GetTextureFormat());
    EXPECT_EQ(32, texture->GetDataWidth());
}

TEST_F(TexturePixels, UndecodableBytesGiveTheQuestionMarkAndFalse)
{
    const PngFixture png = MakePngFixture(8, 8, 2, 8);
    // Half the file still begins with the PNG signature, so it is recognised as PNG and fails only
    // while being decoded.
    const std::vector<uint8_t> truncatedPng(png.file.begin(), png.file.begin() + png.file.size() / 2);
    // Starts with 0xFF as a JPEG does, but the second byte is not the 0xD8 that completes the
    // start marker.
    const std::vector<uint8_t> junkJpeg = {0xFF, 0x12, 0x00, 0xFF, 0xFF};
    const std::vector<uint8_t> neither = {'G', 'I', 'F', '8'};
    for (const std::vector<uint8_t>* bytes : {&truncatedPng, &junkJpeg, &neither})
    {
        ScopedObject<Texture2D> texture;
        // Differs from the expected result in size, format and mip maps, so that each of the
        // checks below proves a replacement.
        ASSERT_TRUE(texture->InitTexture(20, 20, kTexFormatRGBA32, Texture2D::kMipMapFlag));
        EXPECT_FALSE(LoadImage(*texture, bytes->data(), bytes->size()));
        EXPECT_EQ(8, texture->GetDataWidth());
        EXPECT_EQ(kTexFormatRGB24, texture->GetTextureFormat());
        EXPECT_FALSE(texture->HasMipMap());
        const std::vector<ColorRGBA32> pixels = Pixels32(*texture);
        const ColorRGBA32 red(255, 0, 0, 255), white(255, 255, 255, 255);
        // Indices are row * 8 + column with row 0 at the bottom, so the dot of the question mark
        // comes first and its hook in row 7.
        EXPECT_EQ(red, pixels[0 * 8 + 3]) << "the dot, bottom row";
        EXPECT_EQ(white, pixels[0 * 8 + 2]);
        EXPECT_EQ(white, pixels[2 * 8 + 3]) << "the gap above the dot";
        EXPECT_EQ(red, pixels[7 * 8 + 2]) << "the top of the hook";
        EXPECT_EQ(white, pixels[7 * 8 + 0]);
    }
    // This texture was never initialised, and null with length 0 must still end in the 8x8
    // picture.
    ScopedObject<Texture2D> empty;
    EXPECT_FALSE(LoadImage(*empty, nullptr, 0));
    EXPECT_EQ(8, empty->GetDataHeight());
}

TEST_F(TexturePixels, LoadImageReusesAFittingBlockAndKeepsMipMaps)
{
    ScopedObject<Texture2D> texture;
    ASSERT_TRUE(texture->InitTexture(16, 8, kTexFormatARGB32, Texture2D::kMipMapFlag));
    // Kept only to compare addresses: the same pointer afterwards means that the pixels were
    // decoded into the existing block.
    const SharedTextureData* before = texture->GetTextureData();
    const PngFixture png = MakePngFixture(16, 8, 2, 8);
    ASSERT_TRUE(LoadImage(*texture, png.file.data(), png.file.size()));
    EXPECT_EQ(before, texture->GetTextureData()) << "no new block for the same size and format";
    EXPECT_TRUE(texture->HasMipMap());
    // The last level was rebuilt from level 0: the mean of the image.
    const int last = texture->CountMipmaps() - 1;
    // A 16x8 chain has the levels 16x8, 8x4, 4x2, 2x1 and 1x1, so the last one is level 4 and
    // needs a single colour.
    std::vector<ColorRGBA32> one(1);
    ASSERT_TRUE(texture->GetPixels32(last, one.data(), 1));
    EXPECT_NE(ColorRGBA32(0, 0, 0, 0), one[0]);
    // New pixels start as 0xCD, so an alpha of 255 shows that the level was written after
    // InitTexture.
    EXPECT_EQ(255, one[0].a);
}

TEST_F(TexturePixels, RoundTripsThroughPngExactlyAndJpegClosely)
{
    ScopedObject<Texture2D> source;
    ASSERT_TRUE(source->InitTexture(24, 12, kTexFormatRGBA32));
    std::vector<ColorRGBAf> colours(24 * 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 24; ++x)
            colours[y * 24 + x] = ColorRGBAf(x / 23.0f, y / 11.0f, 0.5f, (x + y) % 2 ? 1.0f : 0.5f);
    source->SetPixels(0, 0, 24, 12, static_cast<int64_t>(colours.size()), colours.data());
    // The reference is what the texture stores after rounding to 8 bits, not the floats; only then
    // can the PNG comparison be exact.
    const std::vector<ColorRGBA32> original = Pixels32(*source);

    dynamic_array<uint8_t> png(kMemTempAlloc);
    ASSERT_TRUE(source->EncodeToPNG(png));
    ScopedObject<Texture2D> back;
    ASSERT_TRUE(LoadImage(*back, png.data(), png.size()));
    EXPECT_EQ(original, Pixels32(*back));

    dynamic_array<uint8_t> jpeg(kMemTempAlloc);
    ASSERT_TRUE(source->EncodeTo(jpeg, 1, 90));
    ASSERT_TRUE(LoadImage(*back, jpeg.data(), jpeg.size()));
    const std::vector<ColorRGBA32> decoded = Pixels32(*back);
    std::vector<uint8_t> a, b;
    // Compares r, g and b only, since JPEG carries no alpha. Stepping from the address of r relies
    // on the three channels lying next to each other in that order.
    for (size_t i = 0; i < decoded.size(); ++i)
        for (int c = 0; c < 3; ++c)
            a.push_back((&original[i].r)[c]), b.push_back((&decoded[i].r)[c]);
    // JPEG is lossy, so the test asks for a small overall error and not for equal bytes.
    EXPECT_GE(Psnr(a, b), 30.0);

    LogCapture log;
    dynamic_array<uint8_t> none(kMemTempAlloc);
    // A second argument of 2 is refused, whereas 1 gave a JPEG above.
    EXPECT_FALSE(source->EncodeTo(none, 2, 75));
    EXPECT_EQ("Failed to encode to JPG", Last(log));
    ScopedObject<Texture2D> compressed;
    ASSERT_TRUE(compressed->InitTexture(8, 8, kTexFormatDXT1));
    EXPECT_FALSE(compressed->EncodeToPNG(none));
    EXPECT_EQ("Unsupported texture format - needs to be ARGB32, RGBA32, RGB24, Alpha8 or one of float formats",
              Last(log));
    // The error must carry the texture's instance ID, so that the log entry leads to the object
    // concerned.
    EXPECT_EQ(static_cast<int>(compressed->GetInstanceID()), log.LogEntries().back().instanceID);
}

TEST_F(TexturePixels, RectangleOperationsCheckAccessLevelAndImage)
{
    ScopedObject<Texture2D> texture;
    ColorRGBAf colour;
    {
        LogCapture log;
        // No InitTexture has run yet, so there are no pixels to read.
        EXPECT_FALSE(texture->GetPixels(0, 0, 1, 1, 0, &colour));
        EXPECT_EQ(Named("Texture '%s' has no data", *texture), Last(log));
        EXPECT_TRUE(texture->GetPixels(0, 0, 0, 1, 0, &colour)) << "an empty rectangle reads nothing";
    }
    // Gives levels 0 to 3 (8x4, 4x2, 2x1, 1x1) and images 0 and 1. Level 4 and image 2 in the
    // cases below are therefore the first ones past the end.
    ASSERT_TRUE(texture->InitTexture(8, 4, kTexFormatRGBA32, Texture2D::kMipMapFlag, 2));
    struct Case
    {
        int mip, image;
        std::string text;
    };
    const Case cases[] = {
        {4, 0, "Invalid mip level"},
        {-1, 0, "Invalid mip level"},
        {0, 2, "GetPixels called on an undefined image (valid values are 0 - 1"},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case keeps a message of the previous case from satisfying the
        // check.
        LogCapture log;
        EXPECT_FALSE(texture->GetPixels(0, 0, 1, 1, c.mip, &colour, c.image));
        EXPECT_EQ(c.text, Last(log));
        EXPECT_EQ(static_cast<int>(texture->GetInstanceID()), log.LogEntries().back().instanceID);
    }
    {
        LogCapture log;
        // The arguments after the colour pointer are level 0 and image 5. The call's refusal is
        // observed through the log.
        texture->SetPixels(0, 0, 1, 1, 1, &colour, 0, 5);
        EXPECT_EQ("SetPixels called on an undefined image (valid values are 0 - 1", Last(log));
    }

    // A write to level 1 of image 1 lands there and nowhere else.
    const ColorRGBAf blue(0, 0, 1, 1);
    // Level 1 is 4x2, so (3, 1) is its last pixel, where a wrong row length or level offset is
    // likely to miss.
    texture->SetPixels(3, 1, 1, 1, 1, &blue, 1, 1);
    ColorRGBA32 read;
    ASSERT_TRUE(texture->GetPixels32Rect(3, 1, 1, 1, 1, &read, 1));
    EXPECT_EQ(ColorRGBA32(0, 0, 255, 255), read);
    // The same place in image 0 must not have turned blue, which it would if the image index were
    // ignored.
    ASSERT_TRUE(texture->GetPixels32Rect(3, 1, 1, 1, 1, &read, 0));
    EXPECT_NE(ColorRGBA32(0, 0, 255, 255), read);
}

TEST_F(TexturePixels, WholeLevelsOfCompressedAndPlainTextures)
{
    ScopedObject<Texture2D> pvrtc;
    ASSERT_TRUE(pvrtc->InitTexture(64, 64, kTexFormatPVRTC_RGB4, Texture2D::kMipMapFlag));
    // Level 3 of a 64x64 chain is 8x8, so 64 colours are exactly enough and 63 are one short.
    std::vector<ColorRGBA32> buffer(64);
    {
        LogCapture log;
        EXPECT_FALSE(pvrtc->GetPixels32(3, buffer.data(), 63));
        EXPECT_EQ("GetPixels32 failed: insufficent pixel buffer size (63), must be at least 8 x 8", Last(log));
    }
    EXPECT_TRUE(pvrtc->GetPixels32(3, buffer.data(), 64));
    // A 2-bit level keeps 8 rows but is read at 16: the last level of this
    // chain is the end of the pixel block, and nothing past it is read.
    ScopedObject<Texture2D> pvrtc2;
    ASSERT_TRUE(pvrtc2->InitTexture(16, 16, kTexFormatPVRTC_RGB2, Texture2D::kMipMapFlag));
    // 256 colours hold 16x16 pixels, which is enough for each of the five levels.
    std::vector<ColorRGBA32> sixteen(256);
    for (int mip = 0; mip < pvrtc2->CountMipmaps(); ++mip)
        EXPECT_TRUE(pvrtc2->GetPixels32(mip, sixteen.data(), 256)) << mip;

    // Level 5 of a 64x64 ETC_RGB4 chain is 2x2, stored as one 4x4 block.
    ScopedObject<Texture2D> etc;
    ASSERT_TRUE(etc->InitTexture(64, 64, kTexFormatETC_RGB4, Texture2D::kMipMapFlag));
    const uint8_t block[8] = {0x81, 0x42, 0xC3, 0x1A, 0x12, 0x34, 0x56, 0x78};
    // Writes the block straight into the chain at the offset of level 5, so the expected colours
    // can be worked out from the same 8 bytes.
    std::memcpy(etc->GetTextureData()->GetData() + CalculateMipMapOffset(64, 64, kTexFormatETC_RGB4, 5), block, 8);
    // Room for the whole 4x4 block, not only for the 2x2 pixels of the level: the read returns the
    // decoded block, and 15 colours are refused below.
    std::vector<ColorRGBA32> level(16);
    ASSERT_TRUE(etc->GetPixels32(5, level.data(), 16));
    uint8_t expected[64];
    // An ETC1 block is also a valid ETC2 RGB block, so the ETC2 decoder gives the reference: 16
    // pixels of 4 bytes, 64 in all.
    ASSERT_TRUE(DecodeTextureBlock4x4(kTexFormatETC2_RGB, block, expected));
    EXPECT_EQ(0, std::memcmp(expected, level.data(), 64));
    {
        LogCapture log;
        EXPECT_FALSE(etc->GetPixels32(5, level.data(), 15));
        EXPECT_EQ("GetPixels32 failed: insufficent pixel buffer size (15), must be at least 4 x 4", Last(log));
    }

    ScopedObject<Texture2D> plain;
    ASSERT_TRUE(plain->InitTexture(4, 2, kTexFormatRGB24));
    std::vector<ColorRGBA32> colours(8, ColorRGBA32(1, 2, 3, 4));
    EXPECT_FALSE(plain->SetAllPixels32(0, colours.data(), 7)) << "one colour short";
    // The refused write must not have stored even the seven colours it was given.
    EXPECT_NE(ColorRGBA32(1, 2, 3, 255), Pixels32(*plain)[0]);
    EXPECT_TRUE(plain->SetAllPixels32(0, colours.data(), 8));
    // RGB24 has no alpha channel, so the 4 that was written reads back as 255.
    EXPECT_EQ(ColorRGBA32(1, 2, 3, 255), Pixels32(*plain)[7]);
    EXPECT_FALSE(etc->SetAllPixels32(5, level.data(), 4)) << "compressed levels are not written";
    {
        LogCapture log;
        EXPECT_FALSE(plain->GetPixels32(0, colours.data(), 7));
        EXPECT_EQ("GetPixels32 failed: insufficent pixel buffer size (7), must be at least 4 x 2", Last(log));
    }
}

TEST_F(TexturePixels, ReadPixelsChecksClipsAndFlips)
{
    ScopedObject<Texture2D> texture;
    ASSERT_TRUE(texture->InitTexture(100, 20, kTexFormatARGB32));
    struct Case
    {
        int x, y, w, h, destX, destY;
        std::string text;
    };
    // The columns run from 0 to 99, so destination 100 is the first one outside. The other two
    // cases try a negative destination and a negative width.
    const Case refused[] = {
        {0, 0, 10, 10, 100, 0, "Trying to read pixels out of bounds"},
        {0, 0, 10, 10, 0, -1, "Trying to read pixels out of bounds"},
        {0, 0, -1, 10, 0, 0, "Negative read pixels rectangle width|height"},
    };
    for (const Case& c : refused)
    {
        LogCapture log;
        texture->ReadPixels(0, c.x, c.y, c.w, c.h, c.destX, c.destY, false, false);
        EXPECT_EQ(c.text, Last(log));
        EXPECT_EQ(static_cast<int>(texture->GetInstanceID()), log.LogEntries().back().instanceID);
    }
    // The refused calls must stop before the device is asked for pixels.
    EXPECT_TRUE(device.reads.empty());
    {
        LogCapture log;
        texture->ReadPixels(3, 0, 0, 10, 10, 0, 0, false, false);
        EXPECT_EQ("ReadPixels called on undefined image 3 (valid values are 0 - 0", Last(log));
        // Reading outside a frame is logged but does not end the call: the image error comes after
        // it as the last entry.
        EXPECT_TRUE(log.Contains("ReadPixels was called to read pixels from system frame buffer, while not inside "
                                 "drawing frame."));
    }

    // On the screen the camera's viewport origin moves the rectangle; a
    // negative corner shortens it, and the texture's side cuts it.
    CameraRegistry* registry = GetCameraRegistry();
    ASSERT_NE(nullptr, registry);
    // The registry is global, so the viewport is put back after the read. The fatal check on the
    // device's reads comes after that, because an ASSERT returns at once and would skip the
    // restore.
    const RectInt savedViewport = registry->GetCurrentViewport();
    RectInt viewport;
    viewport.x = 5;
    viewport.y = 0;
    viewport.width = 200;
    viewport.height = 100;
    registry->SetCurrentViewport(viewport);
    // Without an open frame the read would log the frame buffer message, and the check for an
    // empty log would fail.
    device.BeginFrame();
    {
        LogCapture log;
        // Horizontally -15 + 5 = -10, which leaves 90 of 100 columns; they start at column 4 and
        // end at 94, inside the texture. Vertically -3 leaves 27 of 30 rows, and from row 2 only
        // 18 fit below 20. The cut at the corner doesn't move the destination, which stays at (4,
        // 2).
        texture->ReadPixels(0, -15, -3, 100, 30, 4, 2, true, false);
        EXPECT_EQ(0u, log.LogEntries().size()) << Last(log);
    }
    device.EndFrame();
    registry->SetCurrentViewport(savedViewport);
    ASSERT_EQ(1u, device.reads.size());
    const ReadbackDevice::Read& read = device.reads[0];
    EXPECT_EQ(0, read.left) << "-15 + 5 is -10: 10 columns less";
    EXPECT_EQ(90, read.width);
    EXPECT_EQ(0, read.bottom);
    EXPECT_EQ(18, read.height) << "27 rows, cut to the 18 above row 2";
    EXPECT_EQ(4, read.destX);
    EXPECT_EQ(2, read.destY);
    // Flipped: the first row read (value 1) is now the top one.
    ColorRGBA32 top, bottom;
    // The device put 1 in row 2 and 18 in row 19. The flip mirrors only the rectangle's own rows,
    // so these two change places; mirroring the whole texture would have moved row 2 to row 17.
    ASSERT_TRUE(texture->GetPixels32Rect(4, 19, 1, 1, 0, &top));
    ASSERT_TRUE(texture->GetPixels32Rect(4, 2, 1, 1, 0, &bottom));
    EXPECT_EQ(1, top.r);
    EXPECT_EQ(18, bottom.r);

    ScopedObject<Texture2D> rgba;
    ASSERT_TRUE(rgba->InitTexture(4, 4, kTexFormatRGBA32));
    LogCapture log;
    rgba->ReadPixels(0, 0, 0, 4, 4, 0, 0, false, false);
    EXPECT_EQ("Unsupported texture format for ReadPixels - needs to be ARGB32, RGB24, RGBAFloat or RGBAHalf", Last(log));
}

TEST_F(TexturePixels, ApplyThenNoLongerReadable)
{
    ScopedObject<Texture2D> texture;
    ASSERT_TRUE(texture->InitTexture(8, 8, kTexFormatRGBA32, Texture2D::kMipMapFlag));
    std::vector<ColorRGBAf> red(64, ColorRGBAf(1, 0, 0, 1));
    // Fills level 0 only; the smaller levels keep their initial content until something rebuilds
    // them.
    texture->SetPixels(0, 0, 8, 8, 64, red.data());
    ColorRGBA32 lastLevel;
    texture->Apply(false, false);
    // An 8x8 chain ends with level 3, a single pixel.
    ASSERT_TRUE(texture->GetPixels32Rect(0, 0, 1, 1, 3, &lastLevel));
    EXPECT_NE(ColorRGBA32(255, 0, 0, 255), lastLevel) << "Apply(false) leaves the levels alone";
    // Forgets the uploads so far, so that the count below belongs to the second Apply alone.
    device.uploads2D.clear();
    // The first argument rebuilds the mip levels, the second gives up the pixels once they are
    // uploaded. There is no way back: both GetPixels and Resize are refused afterwards.
    texture->Apply(true, true);
    ASSERT_EQ(1u, device.uploads2D.size());
    EXPECT_EQ(nullptr, texture->GetTextureData()) << "pixels dropped after the upload";
    EXPECT_FALSE(texture->IsReadable());
    EXPECT_TRUE(texture->IsUnreloadable());
    LogCapture log;
    ColorRGBAf colour;
    EXPECT_FALSE(texture->GetPixels(0, 0, 1, 1, 0, &colour));
    EXPECT_EQ(Named(kNotReadable, *texture), Last(log));
    EXPECT_FALSE(texture->Resize(4, 4, kTexFormatRGBA32, false));
    EXPECT_EQ("Texture is not readable.", Last(log));

    ScopedObject<Texture2D> other;
    // Resize also works on a texture that was never initialised, but compressed formats are
    // refused. The capture from above is still active, and Last sees its newest entry.
    EXPECT_FALSE(other->Resize(4, 4, kTexFormatDXT5, false));
    EXPECT_EQ("Can't resize to a compressed texture format", Last(log));
    EXPECT_TRUE(other->Resize(6, 3, kTexFormatRGB24, true));
    EXPECT_EQ(6, other->GetDataWidth());
    EXPECT_TRUE(other->HasMipMap());
}
}
