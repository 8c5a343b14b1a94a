#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "tests/support/LogCapture.h"

namespace
{
// Holds a SharedTextureData and drops its reference at the end.
struct TextureData
{
    TextureData(int width, int height, int format, bool mipMaps, int imageCount = 1, bool initialise = true)
    {
        const int mips = mipMaps ? CalculateMipCount(width, height) : 1;
        const int imageSize = static_cast<int>(CalculateMipMapOffset(width, height, format, mips));
        data = SharedTextureData::Create(kMemTexture, width, height, format, imageSize, imageCount, mipMaps,
                                         initialise);
    }
    ~TextureData() { ThreadSharedObject::Release(data, kMemTexture); }
    SharedTextureData* operator->() const { return data; }
    SharedTextureData* data;
};

// Fills level `level` of frame 0 with one RGBA value.
void FillLevel(SharedTextureData& data, int level, uint8_t r, uint8_t g, uint8_t b)
{
    ImageRef image;
    ASSERT_TRUE(data.GetImageRef(image, 0, level));
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
        {
            uint8_t* p = image.GetRowPtr(y) + x * 4;
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = 255;
        }
}

TEST(SharedTextureData, SizesAndImageRefs)
{
    TextureData one(1, 1, kTexFormatRGBA32, false, 3);
    EXPECT_EQ(4u * 3u + 4u, one->GetDataSize());
    EXPECT_EQ(0xCD, one->GetData()[0]);
    EXPECT_EQ(1, one->GetRefCount());

    // Compressed data gets no spare pixel and no image description.
    TextureData dxt(8, 8, kTexFormatDXT1, true);
    EXPECT_EQ(static_cast<size_t>(dxt->GetImageSize()), dxt->GetDataSize());
    ImageRef untouched(5, 5, 20, kTexFormatRGBA32, nullptr);
    EXPECT_FALSE(dxt->GetImageRef(untouched, 0, 0));
    EXPECT_EQ(5, untouched.GetWidth());

    TextureData mips(8, 4, kTexFormatRGBA32, true, 2);
    ImageRef level;
    ASSERT_TRUE(mips->GetImageRef(level, 1, 2));
    EXPECT_EQ(2, level.GetWidth());
    EXPECT_EQ(1, level.GetHeight());
    EXPECT_EQ(8, level.GetRowBytes());
    EXPECT_EQ(mips->GetData() + mips->GetImageSize() + 160, level.GetImageData());
    // Frames and levels the data does not hold are refused.
    EXPECT_FALSE(mips->GetImageRef(level, 2, 0));
    EXPECT_FALSE(mips->GetImageRef(level, 0, 4));
    EXPECT_FALSE(mips->GetImageRef(level, -1, 0));
}

TEST(SharedTextureData, ClosestMipLevel)
{
    EXPECT_EQ(2, CalculateClosestMipLevel(100, 100, 30, 30));
    EXPECT_EQ(2, CalculateClosestMipLevel(256, 256, 64, 64));
    EXPECT_EQ(0, CalculateClosestMipLevel(64, 64, 256, 256));
    EXPECT_EQ(3, CalculateClosestMipLevel(256, 32, 32, 32));
    EXPECT_EQ(0, CalculateClosestMipLevel(1, 1, 1, 1));
}

TEST(SharedTextureData, ExtractChoosesTheLevel)
{
    // With mip maps a 64x64 destination takes level 2 (64x64) as it is.
    TextureData mipped(256, 256, kTexFormatRGBA32, true);
    FillLevel(*mipped.data, 0, 10, 0, 0);
    FillLevel(*mipped.data, 2, 20, 0, 0);
    std::vector<uint8_t> out(64 * 64 * 4, 0);
    ImageRef destination(64, 64, 256, kTexFormatRGBA32, out.data());
    EXPECT_TRUE(mipped->ExtractImage(destination, true, 0));
    EXPECT_EQ(20, out[0]);
    EXPECT_EQ(20, out[out.size() - 4]);

    // Without mip maps level 0 is scaled down.
    TextureData plain(256, 256, kTexFormatRGBA32, false);
    FillLevel(*plain.data, 0, 10, 0, 0);
    EXPECT_TRUE(ExtractTextureImage(plain.data, destination, 0));
    EXPECT_EQ(10, out[0]);
    EXPECT_EQ(10, out[out.size() - 4]);

    // A texture without pixel data says so.
    orvex::test::LogCapture log;
    EXPECT_FALSE(ExtractTextureImage(nullptr, destination, 0));
    EXPECT_TRUE(log.Contains("Texture is not accessible."));
}

TEST(SharedTextureData, ExtractIntoALargerImageRepeatsTheEdges)
{
    TextureData data(2, 2, kTexFormatRGBA32, false);
    ImageRef level;
    ASSERT_TRUE(data->GetImageRef(level, 0, 0));
    const uint8_t pixels[16] = {1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 255};
    std::memcpy(level.GetImageData(), pixels, sizeof(pixels));

    std::vector<uint8_t> out(4 * 3 * 4, 0);
    ImageRef destination(4, 3, 16, kTexFormatRGBA32, out.data());
    EXPECT_TRUE(data->ExtractImage(destination, false, 0));
    const uint8_t expected[3][4] = {{1, 2, 2, 2}, {3, 4, 4, 4}, {3, 4, 4, 4}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(expected[y][x], out[static_cast<size_t>(y * 16 + x * 4)]) << x << "," << y;
}

TEST(SharedTextureData, CompressedLevelsGoThroughTheDecoder)
{
    // A format without a CPU decoder gives nothing.
    TextureData data(8, 8, kTexFormatDXT1, true);
    std::vector<uint8_t> out(2 * 2 * 4, 0);
    ImageRef destination(2, 2, 8, kTexFormatRGBA32, out.data());
    EXPECT_FALSE(data->ExtractImage(destination, false, 0));
    EXPECT_EQ(0, out[0]);

    // 8x8 ETC2 with mip maps; a 2x2 destination takes level 2 (one block, 8
    // bytes after 32 + 8), whose left half decodes red (+2): only the
    // top-left 2x2 of the padded 4x4 image is used.
    TextureData etc(8, 8, kTexFormatETC2_RGB, true);
    const uint8_t block[8] = {0xF0, 0x00, 0x0F, 0x00, 0, 0, 0, 0};
    std::memset(etc->GetData(), 0, etc->GetDataSize());
    std::memcpy(etc->GetData() + CalculateMipMapOffset(8, 8, kTexFormatETC2_RGB, 2), block, sizeof(block));
    EXPECT_TRUE(etc->ExtractImage(destination, false, 0));
    for (size_t i = 0; i < out.size(); i += 4)
        EXPECT_EQ((std::vector<uint8_t>{255, 2, 2, 255}), std::vector<uint8_t>(out.begin() + i, out.begin() + i + 4));

    // Copying blocks between compressed data: the level's block rows, the rest zeroed.
    TextureData target(16, 16, kTexFormatDXT1, true);
    for (size_t i = 0; i < data->GetDataSize(); ++i)
        data->GetData()[i] = static_cast<uint8_t>(i + 1);
    SharedTextureData::CopyImage(*data.data, *target.data, 0, 0, true, false);
    // Level 0 of the target (16x16: 4 blocks a row) gets the 8x8 source's level 0 (2 blocks a row).
    EXPECT_EQ(1, target->GetData()[0]);
    EXPECT_EQ(16, target->GetData()[15]);
    EXPECT_EQ(0, target->GetData()[16]);
    EXPECT_EQ(17, target->GetData()[32]);
    EXPECT_EQ(0, target->GetData()[32 * 2]);
}

TEST(SharedTextureData, BlockCopiesStayInsideLevelsStoredAtTheirBitRate)
{
    // Levels smaller than rows of 16-byte 4x4 blocks: a 6x6 ETC2 source (18
    // bytes) and 12x12-block ASTC, whose 8x16 level holds 16 bytes. Under
    // AddressSanitizer a copy past either block fails here.
    TextureData etc(6, 6, kTexFormatETC2_RGB, false);
    TextureData etcTarget(8, 8, kTexFormatETC2_RGB, false);
    for (size_t i = 0; i < etc->GetDataSize(); ++i)
        etc->GetData()[i] = static_cast<uint8_t>(i + 1);
    SharedTextureData::CopyImage(*etc.data, *etcTarget.data, 0, 0, true, false);
    EXPECT_EQ(1, etcTarget->GetData()[0]);

    TextureData astc(6, 15, kTexFormatASTC_RGB_12x12, false);
    TextureData astcTarget(8, 16, kTexFormatASTC_RGB_12x12, false);
    std::memset(astc->GetData(), 9, astc->GetDataSize());
    SharedTextureData::CopyImage(*astc.data, *astcTarget.data, 0, 0, true, false);
    EXPECT_EQ(9, astcTarget->GetData()[0]);
}

TEST(SharedTextureData, CopyImageUncompressedScales)
{
    TextureData source(4, 4, kTexFormatRGBA32, false);
    FillLevel(*source.data, 0, 30, 40, 50);
    TextureData target(8, 8, kTexFormatRGB24, true);
    SharedTextureData::CopyImage(*source.data, *target.data, 0, 1, false, true);
    ImageRef level;
    ASSERT_TRUE(target->GetImageRef(level, 0, 1));
    EXPECT_EQ(4, level.GetWidth());
    EXPECT_EQ((std::vector<uint8_t>{30, 40, 50}), std::vector<uint8_t>(level.GetImageData(), level.GetImageData() + 3));
    // Level 0 of the target was not touched.
    EXPECT_EQ(0xCD, target->GetData()[0]);

    // Empty source data copies nothing.
    TextureData empty(0, 0, kTexFormatRGBA32, false);
    SharedTextureData::CopyImage(*empty.data, *target.data, 0, 0, false, true);
    EXPECT_EQ(0xCD, target->GetData()[0]);
}

TEST(SharedTextureData, MainTex)
{
    EXPECT_TRUE(GetMainTexPropertyName().IsValid());
    EXPECT_STREQ("_MainTex", GetMainTexPropertyName().GetName());
}
}
