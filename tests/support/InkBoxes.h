#pragma once
// Images of boxes of ink on a background: the text engine's glyph and mark
// fixtures.
#include <cstdint>
#include <initializer_list>

#include "Tracking/TextDetection/Engine/ByteImage.h"

namespace orvex::test
{
struct InkBox
{
    int32_t x, y, w, h;
};

inline VRIX::ByteImage InkBoxImage(int32_t w, int32_t h, std::initializer_list<InkBox> boxes, uint8_t ink = 255,
                                   uint8_t background = 0)
{
    VRIX::ByteImage image;
    VRIX::ByteImage::create(image, w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            image.row(y)[x] = background;
    for (const InkBox& b : boxes)
        for (int32_t y = b.y; y < b.y + b.h; ++y)
            for (int32_t x = b.x; x < b.x + b.w; ++x)
                image.row(y)[x] = ink;
    return image;
}
}
