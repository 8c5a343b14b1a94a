#pragma once
#include <cstdint>
#include <vector>

namespace orvex::test
{
// A PNG file of width x height RGBA pixels (row 0 first), encoded at test time.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba);
// Decodes a PNG file into RGBA pixels, top row first, and the file's
// channel count (3 for RGB, 4 with alpha); false for bytes that are no PNG.
bool DecodePng(const std::vector<uint8_t>& png, int& width, int& height, std::vector<uint8_t>& rgba,
               int* channels = nullptr);
// width x height RGBA pixels where pixel (x, y) is (x, y, seed, 255) (low bytes).
std::vector<uint8_t> MakeRgbaPattern(int width, int height, uint8_t seed);
}
