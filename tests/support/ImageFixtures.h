#pragma once
#include <cstdint>
#include <vector>

namespace orvex::test
{
// A PNG file of width x height RGBA pixels (row 0 first), encoded at test time.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba);
// width x height RGBA pixels where pixel (x, y) is (x, y, seed, 255) (low bytes).
std::vector<uint8_t> MakeRgbaPattern(int width, int height, uint8_t seed);
}
