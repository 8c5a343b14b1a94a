#pragma once
// Drawn textures as the kit's images: an owned 16-byte-aligned ImageBuffer
// holding packed grey pixels. Header only (tests, benchmark, vocabulary
// builder).
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/Image/Core/ImageBuffer.h"

namespace orvex::test
{
struct TextureImage
{
    TextureImage(int32_t width, int32_t height, const std::vector<uint8_t>& pixels)
    {
        if (!image.resize({width, height}, 16, true))
            return;
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(image.row(y), pixels.data() + static_cast<size_t>(y) * width, static_cast<size_t>(width));
    }
    VRIX::ImageBuffer image;
};
}
