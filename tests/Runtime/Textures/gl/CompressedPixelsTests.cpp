#include "tests/Runtime/GfxDevice/opengles/GLESTextureFixture.h"

#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Image/ImagePixels.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Math/Color.h"

using namespace orvex::test;

namespace
{
// An 8x8 DXT1 image of four blocks: the first two four-colour blocks, the
// others three-colour blocks (whose fourth colour is black), every texel a
// different index.
std::vector<uint8_t> FourBlocks()
{
    const uint16_t ends[4][2] = {{0xF800, 0x0841}, {0x07E0, 0xF81F}, {0x001F, 0xFFE0}, {0x0000, 0x7BEF}};
    std::vector<uint8_t> data(32);
    for (int b = 0; b < 4; ++b)
    {
        uint8_t* block = &data[b * 8];
        block[0] = static_cast<uint8_t>(ends[b][0]), block[1] = static_cast<uint8_t>(ends[b][0] >> 8);
        block[2] = static_cast<uint8_t>(ends[b][1]), block[3] = static_cast<uint8_t>(ends[b][1] >> 8);
        uint32_t bits = 0;
        for (int i = 0; i < 16; ++i)
            bits |= static_cast<uint32_t>((i * 7 + b) % 4) << (2 * i);
        std::memcpy(block + 4, &bits, 4);
    }
    return data;
}

class CompressedPixelsGL : public GLESTexturedQuadTest
{
};

// The rectangles a script reads from a DXT1 texture hold what the GPU samples
// from the same blocks.
TEST_F(CompressedPixelsGL, Dxt1RectanglesMatchWhatMesaSamples)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    MakeQuad();
    ASSERT_TRUE(GetGraphicsCaps().textureFormatSupported[kTexFormatDXT1]);
    const std::vector<uint8_t> blocks = FourBlocks();
    const TextureID id = device->CreateTextureID();
    device->UploadTexture2D(id, kTexDim2D, blocks.data(), blocks.size(), 8, 8, kTexFormatDXT1, 1, 0, 0,
                            kTexColorSpaceLinear);
    DrawTexture(id);
    for (const int x : {5, 3})
    {
        ColorRGBA32 rect[4];
        ASSERT_TRUE(GetImagePixels32(blocks.data(), 8, 8, kTexFormatDXT1, x, 6, 2, 2, rect));
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
            {
                const std::vector<uint8_t> sampled = Texel(8, 8, x + i, 6 + j);
                const ColorRGBA32& read = rect[j * 2 + i];
                EXPECT_EQ(std::vector<uint8_t>({read.r, read.g, read.b, read.a}), sampled)
                    << "texel (" << x + i << ", " << 6 + j << ")";
            }
    }
    // And every texel of the four blocks.
    ColorRGBA32 whole[64];
    ASSERT_TRUE(GetImagePixels32(blocks.data(), 8, 8, kTexFormatDXT1, 0, 0, 8, 8, whole));
    ExpectTexels(8, 8, std::vector<uint8_t>(&whole[0].r, &whole[0].r + sizeof(whole)), 0, "DXT1 8x8");
    device->DeleteTexture(id);
}
}
