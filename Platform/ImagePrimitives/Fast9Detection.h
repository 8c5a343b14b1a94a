#pragma once
#include <cstdint>

#include "Platform/ImagePrimitives/Fast9.h"

// The detector behind the FAST-9 entries, for the entries of this library
// that add steps after detection.
namespace orvex::ipp
{
struct Fast9Detection
{
    const uint8_t* pixels;
    int32_t width, height, stride, threshold, border;
    const Fast9Mask* mask;
    int32_t* corners;
    int32_t* scores;  // null: no scores
    int32_t capacity;
    bool alignedPixels;  // the entries' 16-byte precondition on the pixels
};

// The entries' rules and answers (Fast9.h).
int Fast9DetectInto(const Fast9Detection& detection);
}
