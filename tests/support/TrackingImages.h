#pragma once
// Grey test images for the tracking kit in chosen shapes, strides and
// alignments, shown to the kit as ImageBuffer views over memory the test
// owns. Header only: tests and benchmarks that link the kit's image library
// use it.
#include <cstdint>
#include <functional>
#include <vector>

#include "Tracking/Image/Core/ImageBuffer.h"

namespace orvex::test
{
enum class GreyPattern
{
    Ramp,     // (3x + 5y + seed) & 255
    Noise,    // a seeded generator, the same bytes for the same seed
    Blobs,    // bright discs on a dark ground
    Checkers,  // 4 x 4 squares of 16 and 240
    Textured   // seeded spots on a gentle ramp (TexturedValue)
};

// The textured image: a gentle ramp under a diagonal grating (period 32,
// amplitude 24: texture for the grid extractor's cells, no FAST corners at
// threshold 20) with, in every 14 x 14 cell, a seeded spot (bright or dark,
// contrast 30-89) and a weaker one to its right, so about one FAST corner
// per 100 pixels, half of them left by suppression.
inline uint32_t TexturedValue(int32_t x, int32_t y, uint32_t seed)
{
    const int32_t cx = x / 14, cy = y / 14;
    uint32_t h = static_cast<uint32_t>(cx) * 73856093u ^ static_cast<uint32_t>(cy) * 19349663u ^ seed * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    static const int8_t kGrating[32] = {0,   5,   9,   13,  17,  20,  22,  24,  24,  24,  22,  20,  17,  13,  9,  5,
                                        0,   -5,  -9,  -13, -17, -20, -22, -24, -24, -24, -22, -20, -17, -13, -9, -5};
    const int32_t base = 110 + (x + y) / 40 + kGrating[(x + y) & 31];
    const int32_t px = cx * 14 + 4 + static_cast<int32_t>(h % 6), py = cy * 14 + 4 + static_cast<int32_t>((h >> 3) % 6);
    const int32_t contrast = 30 + static_cast<int32_t>((h >> 6) % 60), sign = (h >> 12) & 1 ? 1 : -1;
    if (y == py && x == px)
        return static_cast<uint32_t>(base + sign * contrast);
    if (y == py && x == px + 1)
        return static_cast<uint32_t>(base + sign * contrast * 2 / 3);
    return static_cast<uint32_t>(base);
}

// Fills width x height pixels whose rows are stride bytes apart.
inline void FillGrey(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, GreyPattern pattern,
                     uint32_t seed = 1)
{
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t y = 0; y < height; ++y)
    {
        uint8_t* row = pixels + static_cast<int64_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x)
        {
            uint32_t value = 0;
            switch (pattern)
            {
                case GreyPattern::Ramp:
                    value = static_cast<uint32_t>(3 * x + 5 * y) + seed;
                    break;
                case GreyPattern::Noise:
                    state = state * 1664525u + 1013904223u;
                    value = state >> 24;
                    break;
                case GreyPattern::Blobs:
                {
                    const int32_t cx = (x % 24) - 12, cy = (y % 20) - 10;
                    value = cx * cx + cy * cy < 40 ? 230 - (seed & 15) : 20 + (seed & 7);
                    break;
                }
                case GreyPattern::Checkers:
                    value = ((x >> 2) + (y >> 2)) % 2 == 0 ? 16 : 240;
                    break;
                case GreyPattern::Textured:
                    value = TexturedValue(x, y, seed);
                    break;
            }
            row[x] = static_cast<uint8_t>(value);
        }
    }
}

// A grey image of width x height inside a bufferWidth x bufferHeight block
// whose first pixel lies offset bytes past a 64-byte boundary (offset 0:
// aligned to 64 at least). The whole block, padding included, carries the
// pattern, so whatever reads the padding reads known bytes.
class TrackingImage
{
public:
    TrackingImage(int32_t width, int32_t height, int32_t bufferWidth, int32_t bufferHeight, uint32_t offset,
                  GreyPattern pattern, uint32_t seed = 1)
        : m_Storage(static_cast<size_t>(bufferWidth) * static_cast<size_t>(bufferHeight) + 128 + offset)
    {
        const uintptr_t base = reinterpret_cast<uintptr_t>(m_Storage.data());
        m_Pixels = m_Storage.data() + ((64 - (base & 63)) & 63) + offset;
        FillGrey(m_Pixels, bufferWidth, bufferHeight, bufferWidth, pattern, seed);
        m_Image.wrap(m_Pixels, VRIX::KitSize{bufferWidth, bufferHeight}, bufferWidth);
        m_Image.resize(VRIX::KitSize{width, height}, 1, false);
    }
    TrackingImage(int32_t width, int32_t height, GreyPattern pattern, uint32_t seed = 1)
        : TrackingImage(width, height, width, height, 0, pattern, seed)
    {
    }
    TrackingImage(const TrackingImage&) = delete;
    TrackingImage& operator=(const TrackingImage&) = delete;

    VRIX::ImageBuffer& image() { return m_Image; }
    uint8_t* pixels() const { return m_Pixels; }
    uint8_t at(int32_t x, int32_t y) const { return m_Image.row(y)[x]; }

private:
    std::vector<uint8_t> m_Storage;
    uint8_t* m_Pixels = nullptr;
    VRIX::ImageBuffer m_Image;
};

// A camera frame of width x height (both even): the luma plane, then h / 2
// rows of chroma pairs (V, U for NV21, U, V for NV12). luma gives each
// pixel's Y; every pair holds the same (u, v).
inline std::vector<uint8_t> NvFrame(int32_t width, int32_t height, bool nv21,
                                    const std::function<uint8_t(int32_t, int32_t)>& luma, uint8_t u, uint8_t v)
{
    std::vector<uint8_t> frame(static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            frame[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = luma(x, y);
    for (size_t i = static_cast<size_t>(width) * static_cast<size_t>(height); i + 1 < frame.size(); i += 2)
    {
        frame[i] = nv21 ? v : u;
        frame[i + 1] = nv21 ? u : v;
    }
    return frame;
}
inline std::vector<uint8_t> NvFrame(int32_t width, int32_t height, bool nv21, uint8_t y, uint8_t u, uint8_t v)
{
    return NvFrame(width, height, nv21, [y](int32_t, int32_t) { return y; }, u, v);
}
}
