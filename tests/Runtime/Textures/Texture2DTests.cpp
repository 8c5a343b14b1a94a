/*
 * Tests how a texture sets up, shares, rebuilds and stores its pixel block. InitTexture is checked
 * for limits and for the sizes given to devices with different non-power-of-two support, and a
 * write must copy a block that somebody else still holds. The serialisation tests send written
 * bytes through the available readers, then alter the header to see that sizes the stored bytes
 * can't back are refused. A refusal must leave the texture unchanged after InitTexture and without
 * pixels after a read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
// In place of the placeholder, before the engine registers its classes.
struct TextureClassReplacement
{
    TextureClassReplacement() { RegisterTextureClasses(); }
} g_TextureClassReplacement;

// Sets the device's non-power-of-two support for a test, and back.
struct NpotSupport
{
    NpotSupport(int level, bool compressedNeedsPowerOfTwo)
        : caps(GetGraphicsCaps()), savedLevel(caps.npotTextureLevel), savedFlag(caps.compressedTexturesNeedPowerOfTwo)
    {
        caps.npotTextureLevel = level;
        caps.compressedTexturesNeedPowerOfTwo = compressedNeedsPowerOfTwo;
    }
    ~NpotSupport()
    {
        caps.npotTextureLevel = savedLevel;
        caps.compressedTexturesNeedPowerOfTwo = savedFlag;
    }
    // Declared before the saved values because members are initialised in declaration order, and
    // the other two are read through this reference.
    GraphicsCaps& caps;
    int savedLevel;
    bool savedFlag;
};

TEST(Texture2D, InitTextureChecksSidesFormatAndSize)
{
    ScopedObject<Texture2D> texture;
    struct Case
    {
        int width, height, format, flags, images;
        bool ok;
        const char* message;  // null: none
    };
    // 16384 is the longest side allowed, and the first case needs 2^14 * 2^14 * 4 = 2^30 bytes,
    // which still fits. The last case shows that six images are accepted when their total is
    // small.
    const Case cases[] = {
        {16384, 16384, kTexFormatRGBA32, 0, 1, true, nullptr},
        {16385, 1, kTexFormatRGBA32, 0, 1, false, "Texture has out of range width / height"},
        {1, -1, kTexFormatRGBA32, 0, 1, false, "Texture has out of range width / height"},
        {4, 4, 23, 0, 1, false, "TextureFormat is invalid!"},
        {4, 4, 0, 0, 1, false, "TextureFormat is invalid!"},
        // 16384^2 RGBAFloat is 4 GiB (0 in 32 bits); a 16384^2 RGBA32 chain
        // times 6 images passes 32 bits too. Both fail without a message.
        {16384, 16384, kTexFormatRGBAFloat, 0, 1, false, nullptr},
        {16384, 16384, kTexFormatRGBA32, Texture2D::kMipMapFlag, 6, false, nullptr},
        {8, 8, kTexFormatDXT5, Texture2D::kMipMapFlag, 6, true, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format);
        // Puts the texture into a known small state before each case, so a failed call can be
        // shown to have changed nothing. It comes before the LogCapture, which then sees only the
        // call under test.
        ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatAlpha8));
        LogCapture log;
        // kDontInitialiseFlag leaves out the 0xCD fill, which would otherwise have to touch the
        // whole gigabyte of the first case.
        EXPECT_EQ(c.ok, texture->InitTexture(c.width, c.height, c.format, c.flags | Texture2D::kDontInitialiseFlag,
                                             c.images));
        if (c.message != nullptr)
        {
            // Fatal, because the next check takes element 0 of the same list.
            ASSERT_EQ(1u, log.LogEntriesContaining(c.message).size()) << log.AllText();
            EXPECT_EQ(texture->GetInstanceID(), log.LogEntriesContaining(c.message)[0].instanceID);
        }
        else
            EXPECT_EQ(0u, log.Count()) << log.AllText();
        if (!c.ok)
        {
            // Unchanged.
            EXPECT_EQ(2, texture->GetDataWidth());
            EXPECT_EQ(kTexFormatAlpha8, texture->GetTextureFormat());
        }
        else
        {
            EXPECT_EQ(c.width, texture->GetDataWidth());
            EXPECT_EQ(c.images, texture->GetImageCount());
            // Several images don't change the dimension: six of them still make a 2D texture.
            EXPECT_EQ(kTexDim2D, texture->GetDimension());
        }
    }
    // New pixels are 0xCD unless asked otherwise.
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatRGBA32));
    EXPECT_EQ(0xCD, texture->GetTextureData()->GetData()[0]);
}

TEST(Texture2D, DeviceSizesFollowNonPowerOfTwoSupport)
{
    // width and height are the sides of the stored pixels, glWidth and glHeight those given to the
    // device.
    struct Case
    {
        int level;
        bool compressedFlag;
        int width, height, format, flags;
        int glWidth, glHeight;
        int wrapMode;
    };
    // Level 0 rounds up to powers of two (100x60 becomes 128x64), level 1 accepts other sizes
    // without mip maps only, and level 2 accepts them with mip maps too. The flag makes compressed
    // textures round up all the same, so 12 becomes 16. Wrap mode 1 appears in the rows with level
    // 1, odd sizes and no mip maps, including the one the flag rounds up.
    const Case cases[] = {
        {1, false, 100, 60, kTexFormatRGBA32, 0, 100, 60, 1},
        {1, false, 100, 60, kTexFormatRGBA32, Texture2D::kMipMapFlag, 128, 64, 0},
        {2, false, 100, 60, kTexFormatRGBA32, Texture2D::kMipMapFlag, 100, 60, 0},
        {0, false, 6, 6, kTexFormatDXT1, 0, 8, 8, 0},
        {0, false, 100, 60, kTexFormatRGBA32, 0, 128, 64, 0},
        // Block multiples: 6 rounds to 8, 10 to 12 where NPOT is allowed.
        {2, false, 10, 6, kTexFormatETC2_RGB, 0, 12, 8, 0},
        {1, true, 12, 12, kTexFormatETC2_RGB, 0, 16, 16, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " " << c.width << "x" << c.height << " format "
                                        << c.format << " flags " << c.flags);
        // Set before the texture is created and declared first, so the texture is destroyed before
        // the old capabilities return.
        NpotSupport support(c.level, c.compressedFlag);
        ScopedObject<Texture2D> texture;
        ASSERT_TRUE(texture->InitTexture(c.width, c.height, c.format, c.flags));
        EXPECT_EQ(c.glWidth, texture->GetGLWidth());
        EXPECT_EQ(c.glHeight, texture->GetGLHeight());
        EXPECT_EQ(c.wrapMode, texture->GetSettings().m_WrapMode);
        // The texel size follows the device width, not the data width: 100 columns padded to 128
        // give 1/128.
        EXPECT_FLOAT_EQ(1.0f / c.glWidth, texture->GetTexelSizeX());
    }
    NpotSupport none(0, false);
    ScopedObject<Texture2D> texture;
    ASSERT_TRUE(texture->InitTexture(100, 60, kTexFormatRGBA32));
    EXPECT_FALSE(texture->SupportsNPOTUpload());
}

TEST(Texture2D, WritesCopyPixelsAnUploadStillHolds)
{
    ScopedObject<Texture2D> texture;
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatRGBA32));
    // A plain pointer doesn't count as a holder; the AddRef below raises the count to 2 and makes
    // the block shared.
    SharedTextureData* inFlight = texture->GetTextureData();
    inFlight->AddRef();  // as an upload on the graphics worker holds it
    std::memset(inFlight->GetData(), 7, 16);

    ImageRef image;
    // Asking for a writable image is what triggers the copy. The texture moves to a new block and
    // gives up its reference to the old one, which leaves the test's reference as the only one.
    ASSERT_TRUE(texture->GetWritableImage(image, 0, 0));
    EXPECT_NE(inFlight, texture->GetTextureData());
    EXPECT_EQ(1, inFlight->GetRefCount());
    // Byte 0 is changed and byte 1 is not, so the checks below can tell the two blocks apart and
    // still see that the old content was copied.
    image.GetImageData()[0] = 99;
    EXPECT_EQ(7, inFlight->GetData()[0]) << "the upload keeps the old pixels";
    EXPECT_EQ(7, texture->GetTextureData()->GetData()[1]) << "the copy starts as the old pixels";

    // Unshared data is written in place.
    SharedTextureData* own = texture->GetTextureData();
    ASSERT_TRUE(texture->GetWritableImage(image, 0, 0));
    EXPECT_EQ(own, texture->GetTextureData());
    // Gives back the test's own reference, the last one on the old block. Leaving this out would
    // leak it.
    ThreadSharedObject::Release(inFlight, kMemTexture);

    // Compressed data has no writable view; without pixels neither.
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatDXT1));
    EXPECT_FALSE(texture->GetWritableImage(image, 0, 0));
    texture->ReleaseTextureData();
    EXPECT_FALSE(texture->GetWritableImage(image, 0, 0));
    LogCapture log;
    // GetWritableImage is tested by its result alone, whereas ExtractImage must also log why it
    // failed.
    EXPECT_FALSE(texture->ExtractImage(image));
    EXPECT_TRUE(log.Contains("Texture is not accessible."));
}

TEST(Texture2D, RebuildMipMap)
{
    ScopedObject<Texture2D> texture;
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatAlpha8, Texture2D::kMipMapFlag));
    uint8_t* data = texture->GetTextureData()->GetData();
    // Level 0 takes bytes 0 to 3 and the 1x1 level follows at byte 4. The mean is (0 + 40 + 80 +
    // 120) / 4 = 60.
    data[0] = 0, data[1] = 40, data[2] = 80, data[3] = 120;
    texture->RebuildMipMap();
    EXPECT_EQ(60, texture->GetTextureData()->GetData()[4]);
    EXPECT_EQ(2, texture->CountMipmaps());

    LogCapture log;
    ASSERT_TRUE(texture->InitTexture(8, 8, kTexFormatDXT5, Texture2D::kMipMapFlag));
    // A copy of the whole chain, because the refused rebuild must leave the smaller levels
    // untouched as well as level 0.
    std::vector<uint8_t> before(texture->GetTextureData()->GetData(),
                                texture->GetTextureData()->GetData() + texture->GetPixelDataSize());
    texture->RebuildMipMap();
    EXPECT_EQ(1u, log.LogEntriesContaining("Rebuilding mipmaps of compressed textures is not supported").size());
    EXPECT_EQ(before, std::vector<uint8_t>(texture->GetTextureData()->GetData(),
                                           texture->GetTextureData()->GetData() + texture->GetPixelDataSize()));
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatAlpha8));
    // Drops the message about compressed textures. A texture without mip maps has nothing to
    // rebuild, and that is not an error.
    log.Clear();
    texture->RebuildMipMap();
    EXPECT_EQ(0u, log.Count());
}

TEST(Texture2D, RoundTripsThroughEveryReader)
{
    ScopedObject<Texture2D> texture;
    ASSERT_TRUE(texture->InitTexture(4, 2, kTexFormatRGB565, Texture2D::kMipMapFlag));
    // The levels 4x2, 2x1 and 1x1 at 2 bytes per pixel make 16 + 4 + 2 = 22 bytes.
    const size_t bytes = static_cast<size_t>(texture->GetTextureData()->GetImageSize());
    // Runs from 1 to 21 * 7 + 1 = 148 without wrapping, so all bytes differ and a misplaced one is
    // noticed.
    for (size_t i = 0; i < bytes; ++i)
        texture->GetTextureData()->GetData()[i] = static_cast<uint8_t>(i * 7 + 1);
    texture->GetSettings().m_FilterMode = 2;
    texture->SetLightmapFormat(4);
    // This sets only the flag. The pixels stay in memory, are written with the object and are
    // compared below.
    texture->SetIsReadable(false);
    // Written once and read by each reader in turn, so a difference between readers can't come
    // from the writing.
    const dynamic_array<uint8_t> written = WriteObjectBytes(*texture);
    const TypeTree tree = ObjectTypeTree(*texture);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<Texture2D> read;
        ASSERT_TRUE(ReadObjectBytes(*read, written, tree, reader));
        // Fatal, since the pixel comparison below dereferences the block.
        ASSERT_NE(nullptr, read->GetTextureData());
        EXPECT_EQ(4, read->GetDataWidth());
        EXPECT_EQ(2, read->GetDataHeight());
        EXPECT_EQ(kTexFormatRGB565, read->GetTextureFormat());
        EXPECT_TRUE(read->HasMipMap());
        EXPECT_EQ(2, read->GetSettings().m_FilterMode);
        EXPECT_EQ(4, read->GetLightmapFormat());
        EXPECT_FALSE(read->IsReadable());
        EXPECT_EQ(kTexDim2D, read->GetDimension());
        // Pixel bytes travel as bytes; a swapped read then swaps RGB565 in
        // 16-bit units, as a file of the other byte order stores them.
        std::vector<uint8_t> expected(texture->GetTextureData()->GetData(), texture->GetTextureData()->GetData() + bytes);
        // The expected bytes are exchanged in pairs: the first two, 1 and 8, become 8 and 1. The
        // 22 bytes are an even number, so the swap reaches the last pixel.
        if (reader == Reader::Swapped)
            for (size_t i = 0; i + 1 < bytes; i += 2)
                std::swap(expected[i], expected[i + 1]);
        EXPECT_EQ(expected, std::vector<uint8_t>(read->GetTextureData()->GetData(),
                                                 read->GetTextureData()->GetData() + bytes));
    }
    // Formats other than the 16-bit ones and ARGBFloat are never swapped.
    ScopedObject<Texture2D> floats;
    ASSERT_TRUE(floats->InitTexture(1, 1, kTexFormatRGBAFloat));
    for (int i = 0; i < 16; ++i)
        floats->GetTextureData()->GetData()[i] = static_cast<uint8_t>(i);
    ScopedObject<Texture2D> swapped;
    // One RGBAFloat pixel is 16 bytes, and they must come back in the written order even through
    // the swapping reader.
    ASSERT_TRUE(ReadObjectBytes(*swapped, WriteObjectBytes(*floats), ObjectTypeTree(*floats), Reader::Swapped));
    ASSERT_NE(nullptr, swapped->GetTextureData());
    EXPECT_EQ(0, std::memcmp(floats->GetTextureData()->GetData(), swapped->GetTextureData()->GetData(), 16));

    // Without pixel data: zeros and no pixels after the read.
    ScopedObject<Texture2D> empty;
    const dynamic_array<uint8_t> none = WriteObjectBytes(*empty);
    ScopedObject<Texture2D> read;
    // The target starts with pixels of its own, so the read has to clear them and not just leave
    // an empty texture empty.
    ASSERT_TRUE(read->InitTexture(2, 2, kTexFormatRGBA32));
    LogCapture log;
    ASSERT_TRUE(ReadObjectBytes(*read, none, ObjectTypeTree(*empty), Reader::Stream));
    EXPECT_EQ(nullptr, read->GetTextureData());
    EXPECT_EQ(0, read->GetDataWidth());
    EXPECT_EQ(0, read->GetTextureFormat());
    // A texture stored without pixels is a normal case, unlike a header that contradicts its data,
    // so nothing may be logged.
    EXPECT_EQ(0u, log.Count()) << log.AllText();
}

// Byte offsets of the stored header of a Texture2D named "" (4-byte length):
// m_Width 4, m_Height 8, m_CompleteImageSize 12, m_TextureFormat 16, m_MipMap
// 20, m_IsReadable 21, m_ReadAllowed 22, m_ImageCount 24.
void PutInt(dynamic_array<uint8_t>& bytes, size_t at, int32_t value)
{
    // memcpy works at any offset, aligned or not, and keeps the machine's byte order. There is no
    // bounds check: at + 4 must lie within the bytes.
    std::memcpy(bytes.data() + at, &value, 4);
}

// One 32-bit value to overwrite at byte offset at of the written object; name is the label shown
// when the case fails.
struct HeaderEdit
{
    const char* name;
    size_t at;
    int32_t value;
};

// The written bytes with the header edits, read: no pixel data, an error with
// the instance ID.
void RefusedRead(const dynamic_array<uint8_t>& written, std::initializer_list<HeaderEdit> edits, const char* what)
{
    SCOPED_TRACE(what);
    // Works on a copy, so that the edits of one case don't carry over into the next.
    dynamic_array<uint8_t> bytes = written;
    for (const HeaderEdit& edit : edits)
        PutInt(bytes, edit.at, edit.value);
    ScopedObject<Texture2D> read;
    LogCapture log;
    // Reads the altered bytes directly; the outcome is judged by the texture and the log, not by a
    // return value.
    ReadObjectBytesAsGiven(*read, bytes.data(), bytes.size(), Reader::Stream);
    EXPECT_EQ(nullptr, read->GetTextureData());
    EXPECT_EQ(0, read->GetDataWidth());
    ASSERT_EQ(1u, log.LogEntriesContaining("Texture2D data is invalid").size()) << log.AllText();
    EXPECT_EQ(read->GetInstanceID(), log.LogEntriesContaining("Texture2D data is invalid")[0].instanceID);
}

TEST(Texture2D, ReadsRefuseHeadersTheBytesDoNotBack)
{
    ScopedObject<Texture2D> texture;
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32));
    const dynamic_array<uint8_t> written = WriteObjectBytes(*texture);
    const TypeTree tree = ObjectTypeTree(*texture);
    int32_t check = 0;
    std::memcpy(&check, written.data() + 12, 4);
    // 4 * 4 * 4 = 64 is expected at offset 12. If the stored layout ever moves, the test stops
    // here instead of editing the wrong fields and passing or failing for another reason.
    ASSERT_EQ(64, check) << "header layout";

    // The object holds one image of 64 bytes. So 63 is just too small for the format, 2 images
    // would need 128 bytes, and 0x7FFFFFFF * 64 has to be compared in more than 32 bits, or the
    // product could wrap to something that seems to fit.
    const HeaderEdit cases[] = {
        {"side above 16384", 4, 16385},
        {"negative side", 8, -4},
        {"unknown format", 16, 23},
        {"no image", 24, 0},
        {"image size below the format's", 12, 63},
        {"more images than bytes", 24, 2},
        {"images whose product passes 32 bits", 24, 0x7FFFFFFF},
        {"image size past the bytes", 12, 0x40000000},
    };
    for (const HeaderEdit& c : cases)
        RefusedRead(written, {c}, c.name);
    // A billion images of 0 bytes (an empty 0x0 texture) would cost a
    // billion steps per use of its images for no stored bytes.
    RefusedRead(written, {{"", 4, 0}, {"", 8, 0}, {"", 12, 0}, {"", 24, 1000000000}}, "empty images");


    // A stored count above the block is read up to the block; the rest is
    // skipped and the stream stays in step (the next fields still read).
    ScopedObject<Texture2D> small;
    ASSERT_TRUE(small->InitTexture(2, 2, kTexFormatRGBA32));
    // Ascending values, so the comparison also shows that the first 8 bytes were taken and not
    // some later ones.
    for (int i = 0; i < 16; ++i)
        small->GetTextureData()->GetData()[i] = static_cast<uint8_t>(i);
    dynamic_array<uint8_t> bytes = WriteObjectBytes(*small);
    // The header now says 2x1 (an 8-byte block); 16 bytes stay stored.
    PutInt(bytes, 12, 8);
    // Size and height change together, because 2 * 1 * 4 = 8 keeps the header consistent in
    // itself. Only the stored pixel count, still 16, disagrees with it.
    PutInt(bytes, 8, 1);
    ScopedObject<Texture2D> read;
    ReadObjectBytesAsGiven(*read, bytes.data(), bytes.size(), Reader::Stream);
    ASSERT_NE(nullptr, read->GetTextureData());
    EXPECT_EQ(1, read->GetDataHeight());
    EXPECT_EQ(0, std::memcmp(small->GetTextureData()->GetData(), read->GetTextureData()->GetData(), 8));

    // A 0 x 0 compressed header over stored bytes: an empty block with no
    // memory at all (no spare pixel either), into which nothing is copied, by
    // any reader.
    PutInt(bytes, 4, 0);
    // Continues with the bytes edited above. Sides and image size all become 0 while the image
    // count stays 1, which is what separates this accepted header from the refused one with a
    // billion images.
    PutInt(bytes, 8, 0);
    PutInt(bytes, 12, 0);
    PutInt(bytes, 16, kTexFormatDXT1);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<Texture2D> empty;
        EXPECT_TRUE(ReadObjectBytes(*empty, bytes, ObjectTypeTree(*small), reader));
        // The block exists but is empty. A null pointer would mean a refused read or a texture
        // stored without pixels.
        ASSERT_NE(nullptr, empty->GetTextureData());
        EXPECT_EQ(0, empty->GetDataWidth());
    }
}
}
