// Texture2D's own upload on the OpenGL ES device, drawn and read back.
#include "GLESTextureFixture.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
struct Texture2DClassForGLES
{
    Texture2DClassForGLES() { RegisterTextureClasses(); }
} g_Texture2DClassForGLES;

// Level `level` of image 0 filled with one RGBA32 colour.
void FillLevel(Texture2D& texture, int level, std::initializer_list<uint8_t> rgba)
{
    ImageRef image;
    ASSERT_TRUE(texture.GetWritableImage(image, 0, level));
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            std::copy(rgba.begin(), rgba.end(), image.GetRowPtr(y) + x * 4);
}

TEST_F(GLESTexturedQuadTest, Texture2DUploadsPaddedLimitedAndFallbackTextures)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    SetGfxDevice(device);
    MakeQuad();
    GraphicsCaps& caps = GetGraphicsCaps();

    // 3 x 2 with mip maps on restricted support: a padded 4 x 2 pixel-exact
    // texture whose last column repeats column 2; in usage mode 6 it is the
    // main texture itself.
    caps.npotTextureLevel = 1;
    for (int usage : {0, 6})
    {
        SCOPED_TRACE(testing::Message() << "usage " << usage);
        ScopedObject<Texture2D> texture;
        ASSERT_TRUE(texture->InitTexture(3, 2, kTexFormatRGBA32, Texture2D::kMipMapFlag));
        texture->SetLightmapFormat(usage);
        ImageRef image;
        ASSERT_TRUE(texture->GetWritableImage(image, 0, 0));
        const uint8_t rows[2][12] = {{200, 0, 0, 255, 0, 200, 0, 255, 0, 0, 200, 255},
                                     {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255}};
        for (int y = 0; y < 2; ++y)
            std::memcpy(image.GetRowPtr(y), rows[y], 12);
        texture->UploadTexture(false);
        EXPECT_EQ(usage == 0, texture->IsUnscaledUploaded());
        EXPECT_EQ(4, texture->GetGLWidth());
        DrawTexture(usage == 0 ? texture->GetUnscaledTextureID() : texture->GetTextureID());
        std::vector<uint8_t> expected;
        for (int y = 0; y < 2; ++y)
        {
            expected.insert(expected.end(), rows[y], rows[y] + 12);
            expected.insert(expected.end(), rows[y] + 8, rows[y] + 12);
        }
        ExpectTexels(4, 2, expected, 0, "padded");
    }
    caps.npotTextureLevel = 2;

    // Master limit 2 on a 32 x 32 chain: the device's level 0 is the 8 x 8
    // level.
    SetMasterTextureLimit(2, false);
    {
        ScopedObject<Texture2D> texture;
        ASSERT_TRUE(texture->InitTexture(32, 32, kTexFormatRGBA32, Texture2D::kMipMapFlag));
        FillLevel(*texture, 0, {255, 0, 0, 255});
        FillLevel(*texture, 1, {0, 255, 0, 255});
        FillLevel(*texture, 2, {0, 0, 255, 255});
        texture->UploadTexture(false);
        DrawTexture(texture->GetTextureID());
        EXPECT_EQ((std::vector<uint8_t>{0, 0, 255, 255}), Texel(1, 1, 0, 0));
    }
    SetMasterTextureLimit(0, false);

    // Too large at every level: the single fallback pixel, ARGB 255, 128,
    // 128, 255.
    caps.maxTextureSize = 16;
    {
        ScopedObject<Texture2D> texture;
        ASSERT_TRUE(texture->InitTexture(32, 32, kTexFormatRGBA32));
        texture->UploadTexture(false);
        DrawTexture(texture->GetTextureID());
        EXPECT_EQ((std::vector<uint8_t>{128, 128, 255, 255}), Texel(1, 1, 0, 0));
    }
    EXPECT_EQ(0u, glGetError());
}
}
