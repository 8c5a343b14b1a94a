#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Runtime/Image/ImageRef.h"

namespace
{
// One PVRTC block: 32 bits of modulation, then the colour word (both little
// endian).
void PutPvrtcBlock(std::vector<uint8_t>& out, uint32_t modulation, uint32_t colours)
{
    for (uint32_t word : {modulation, colours})
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(word >> (i * 8)));
}

// Weight m of 8 between opaque black (A) and opaque white (B), in 8 bits as
// the decoder rounds it: 31 * m / 8 of a 5-bit channel.
uint8_t Between(int m)
{
    return static_cast<uint8_t>((62 * m * 255 + 248) / 496);
}

std::vector<uint8_t> Decode(int format, int width, int height, const std::vector<uint8_t>& blocks, int dw, int dh)
{
    // The blocks sit at the end of their own allocation: any read past
    // CalculateImageSize shows under the address sanitizer.
    const size_t size = CalculateImageSize(width, height, format);
    EXPECT_LE(size, blocks.size());
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
    std::memcpy(exact.get(), blocks.data(), size);
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 4, 0xEE);
    EXPECT_TRUE(DecompressTextureBlocks(format, width, height, 0, exact.get(), dw, dh, out.data()));
    return out;
}

const uint32_t kBlackToWhite = 0xFFFF8000;  // B opaque white, A opaque black, standard mode

TEST(TextureDecompression, PvrtcFourBitsModulatesBetweenTheColours)
{
    // Four identical blocks whose texels take indices 0, 1, 2, 3 in turn:
    // weights 0, 3, 5, 8 in the standard mode; in punch-through 0, 4, 4, 8
    // with index 2 transparent.
    struct Case
    {
        uint32_t colours;
        uint8_t expected[4][4];
    };
    const Case cases[] = {
        {kBlackToWhite,
         {{0, 0, 0, 255}, {Between(3), Between(3), Between(3), 255}, {Between(5), Between(5), Between(5), 255},
          {255, 255, 255, 255}}},
        {kBlackToWhite | 1,
         {{0, 0, 0, 255}, {Between(4), Between(4), Between(4), 255}, {Between(4), Between(4), Between(4), 0},
          {255, 255, 255, 255}}},
    };
    EXPECT_EQ(96, Between(3));
    for (const Case& c : cases)
    {
        std::vector<uint8_t> blocks;
        for (int i = 0; i < 4; ++i)
            PutPvrtcBlock(blocks, 0xE4E4E4E4, c.colours);  // indices 0, 1, 2, 3 along each row
        for (int format : {int(kTexFormatPVRTC_RGB4), int(kTexFormatPVRTC_RGBA4)})
        {
            const std::vector<uint8_t> out = Decode(format, 8, 8, blocks, 8, 8);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    EXPECT_EQ(0, std::memcmp(c.expected[x % 4], &out[(y * 8 + x) * 4], 4))
                        << std::hex << c.colours << std::dec << " texel " << x << "," << y;
        }
    }

    // Translucent colours: ARGB 3443 / 3444 widen to 5 bits; A alpha 3 of 7
    // and B alpha 7 of 7 with red 15 at full B weight.
    std::vector<uint8_t> translucent;
    for (int i = 0; i < 4; ++i)
        PutPvrtcBlock(translucent, 0xFFFFFFFF, (0x7F00u << 16) | 0x3000u);
    const std::vector<uint8_t> out = Decode(kTexFormatPVRTC_RGBA4, 8, 8, translucent, 8, 8);
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), std::vector<uint8_t>(out.begin(), out.begin() + 4));
}

TEST(TextureDecompression, PvrtcColoursBlendBetweenBlockCentresInTwiddledOrder)
{
    // A 2x2 grid (8x8 texels) stored in twiddled order: (0,0), (0,1), (1,0),
    // (1,1). Only block (1,0), the third stored, is white; modulation 0.
    std::vector<uint8_t> blocks;
    for (int i = 0; i < 4; ++i)
        PutPvrtcBlock(blocks, 0, i == 2 ? 0xFFFFFFFE : 0x80008000);
    const std::vector<uint8_t> out = Decode(kTexFormatPVRTC_RGB4, 8, 8, blocks, 8, 8);
    auto red = [&out](int x, int y) { return out[(y * 8 + x) * 4]; };
    EXPECT_EQ(255, red(6, 2)) << "centre of block (1, 0)";
    EXPECT_EQ(0, red(2, 6)) << "centre of block (0, 1)";
    EXPECT_EQ(0, red(2, 2));
    // Half-way between the centres, across the image edge too (the grid wraps).
    EXPECT_EQ(128, red(4, 2));
    EXPECT_EQ(128, red(0, 2));
    // A quarter of block (1, 0)'s weight: one texel up and down from it.
    EXPECT_EQ(red(6, 0), red(6, 4));
    EXPECT_EQ(128, red(6, 0));
}

TEST(TextureDecompression, PvrtcTwoBitsFillsUnstoredModulationFromNeighbours)
{
    // 16x8 texels, four identical black-to-white blocks.
    struct Case
    {
        const char* name;
        uint32_t modulation;
        uint32_t modeFlag;
        // expected weights of texels (0,0), (1,0), (2,0), (5,2)
        int weights[4];
    };
    const Case cases[] = {
        // Direct: one bit per texel, 0 or 8.
        {"direct", 0x00000005, 0, {8, 0, 8, 0}},
        // Checkerboard, all stored values 2 (weight 5); texel (0,0) repeats
        // its high bit (3: weight 8). Four-neighbour average.
        {"four neighbours", 0xAAAAAAAA, 1, {8, (5 + 5 + 8 + 5 + 2) / 4, 5, 5}},
        // Bit 0 set: one axis; bit 20 clear: horizontal, and texel (4,2)
        // repeats bit 21 as texel (0,0) repeats bit 1.
        {"horizontal", 0xAAAAAAAB, 1, {8, (8 + 5 + 1) / 2, 5, (8 + 5 + 1) / 2}},
        // Bit 20 set: vertical.
        {"vertical", 0xAABAAAAB, 1, {8, (5 + 5 + 1) / 2, 5, (5 + 5 + 1) / 2}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> blocks;
        for (int i = 0; i < 4; ++i)
            PutPvrtcBlock(blocks, c.modulation, kBlackToWhite | c.modeFlag);
        const std::vector<uint8_t> out = Decode(kTexFormatPVRTC_RGB2, 16, 8, blocks, 16, 8);
        const int at[4][2] = {{0, 0}, {1, 0}, {2, 0}, {5, 2}};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Between(c.weights[i]), out[(at[i][1] * 16 + at[i][0]) * 4])
                << c.name << " texel " << at[i][0] << "," << at[i][1];
    }
}

TEST(TextureDecompression, SmallLevelsAndPartialBlocksWriteOnlyInsideTheDestination)
{
    // A 4x4 PVRTC level decodes from a 2x2 grid (32 bytes) and writes 4x4.
    std::vector<uint8_t> white;
    for (int i = 0; i < 4; ++i)
        PutPvrtcBlock(white, 0, 0xFFFFFFFE);
    std::vector<uint8_t> out = Decode(kTexFormatPVRTC_RGB4, 4, 4, white, 4, 4);
    EXPECT_EQ(std::vector<uint8_t>(64, 255), out);
    out = Decode(kTexFormatPVRTC_RGB4, 4, 4, white, 6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(x < 4 && y < 4 ? 255 : 0xEE, out[(y * 6 + x) * 4]) << x << "," << y;

    // ETC2 6x6 takes 2x2 blocks; 6x6 keeps those texels, 8x8 gets all 64.
    // The level stores 18 bytes (the size rule does not round 6 up), so the
    // blocks past them decode as zero blocks (individual mode, grey 2) and
    // are never read.
    const std::vector<uint8_t> blocks = {0xF0, 0x00, 0x0F, 0x00, 0, 0, 0, 0, 0xF0, 0x00, 0x0F, 0x00, 0, 0, 0, 0,
                                         0xF0, 0x00};
    EXPECT_EQ(18u, CalculateImageSize(6, 6, kTexFormatETC2_RGB));
    for (int side : {6, 8})
    {
        out = Decode(kTexFormatETC2_RGB, 6, 6, blocks, side, side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
            {
                const uint8_t* t = &out[(y * side + x) * 4];
                const uint8_t expected = y >= 4 ? 2 : (x % 4) < 2 ? 255 : 2;  // red channel
                EXPECT_EQ(expected, t[0]) << side << ": " << x << "," << y;
                EXPECT_EQ(255, t[3]);
            }
    }

    // Other formats: false, nothing written.
    std::vector<uint8_t> untouched(64, 0xEE);
    for (int format : {int(kTexFormatDXT1), int(kTexFormatDXT5), int(kTexFormatASTC_RGB_4x4), int(kTexFormatETC_RGB4),
                       int(kTexFormatEAC_R), int(kTexFormatATC_RGB4), int(kTexFormatRGBA32)})
    {
        EXPECT_FALSE(DecompressTextureBlocks(format, 4, 4, 0, white.data(), 4, 4, untouched.data())) << format;
        EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), untouched);
    }
}

TEST(TextureDecompression, Etc2PunchThroughAndAlpha)
{
    // RGBA1 with the opaque bit clear, differential red 16 + 0 on both
    // halves, table 0: index 0 is the base itself, 1 adds 8, 2 is
    // transparent black, 3 subtracts 8. Texel (x, y) takes index x.
    // Pixel index bits: MSB at 16 + x*4 + y, LSB at x*4 + y.
    uint32_t indices = 0;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
        {
            indices |= static_cast<uint32_t>(x >> 1) << (16 + x * 4 + y);
            indices |= static_cast<uint32_t>(x & 1) << (x * 4 + y);
        }
    std::vector<uint8_t> block = {0x80, 0x80, 0x80, 0x00};
    for (int i = 3; i >= 0; --i)
        block.push_back(static_cast<uint8_t>(indices >> (i * 8)));
    std::vector<uint8_t> out = Decode(kTexFormatETC2_RGBA1, 4, 4, block, 4, 4);
    const uint8_t base = (16 << 3) | (16 >> 2);
    const uint8_t expected[4][4] = {{base, base, base, 255},
                                    {uint8_t(base + 8), uint8_t(base + 8), uint8_t(base + 8), 255},
                                    {0, 0, 0, 0},
                                    {uint8_t(base - 8), uint8_t(base - 8), uint8_t(base - 8), 255}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(0, std::memcmp(expected[x], &out[(y * 4 + x) * 4], 4)) << x << "," << y;

    // RGBA8: alpha base 100, multiplier 2, table 13 (-1, -2, -3, -10, 0, 1,
    // 2, 9); every texel index 7 gives 100 + 18, index 3 clamps nothing.
    std::vector<uint8_t> rgba8 = {100, 0x2D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    rgba8.insert(rgba8.end(), block.begin(), block.end());
    rgba8[8 + 3] = 0x02;  // opaque bit: plain differential colours
    out = Decode(kTexFormatETC2_RGBA8, 4, 4, rgba8, 4, 4);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(118, out[i * 4 + 3]) << i;
}
}
