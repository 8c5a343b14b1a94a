#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::test
{
// A PNG file of width x height RGBA pixels (row 0 first), encoded at test time.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba);
// A grey PNG of width x height 8-bit pixels, rows stride bytes apart.
std::vector<uint8_t> EncodeGreyPng(int width, int height, const uint8_t* pixels, int stride);
// Decodes a PNG file into RGBA pixels, top row first, and the file's
// channel count (3 for RGB, 4 with alpha); false for bytes that are no PNG.
bool DecodePng(const std::vector<uint8_t>& png, int& width, int& height, std::vector<uint8_t>& rgba,
               int* channels = nullptr);
// width x height RGBA pixels where pixel (x, y) is (x, y, seed, 255) (low bytes).
std::vector<uint8_t> MakeRgbaPattern(int width, int height, uint8_t seed);

// A PNG file written through libpng's own writer in any colour type (0 grey,
// 2 RGB, 3 palette, 4 grey-alpha, 6 RGBA) and bit depth, optionally Adam7
// interlaced, with a tRNS chunk (grey or colour key, or palette alphas) and
// a gAMA chunk (gamma > 0). The samples are a pattern of x and y; rgba holds
// what an 8-bit RGBA decode must give, top row first (tRNS applied, gamma
// not).
struct PngFixture
{
    std::vector<uint8_t> file;
    std::vector<uint8_t> rgba;
};
PngFixture MakePngFixture(int width, int height, int colorType, int bitDepth, bool interlaced = false,
                          bool withTransparency = false, double gamma = 0.0);
// The file with a chunk of that type and data put in after IHDR; with
// badCrc its CRC is wrong.
std::vector<uint8_t> InsertPngChunk(const std::vector<uint8_t>& png, const char type[4], const std::vector<uint8_t>& data,
                                    bool badCrc);
// The file's signature and IHDR, then the first bytes of a tEXt chunk that
// declares 1.8 GB: 46 bytes in all.
std::vector<uint8_t> PngDeclaringAHugeTextChunk(const std::vector<uint8_t>& png);
// The file with other sides in its header (its CRC made to match).
std::vector<uint8_t> SetPngHeaderSize(const std::vector<uint8_t>& png, uint32_t width, uint32_t height);
// Offset of the first data byte of the first chunk of that type.
size_t FindPngChunkData(const std::vector<uint8_t>& png, const char type[4]);

// A JPEG of width x height RGB pixels (top row first) through libjpeg:
// baseline or progressive, with a restart marker every restartRows MCU rows
// (0 none).
std::vector<uint8_t> EncodeJpegRgb(int width, int height, const std::vector<uint8_t>& rgb, int quality,
                                   bool progressive = false, int restartRows = 0);
// Peak signal-to-noise ratio in dB of two equally long byte arrays.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
}
