#pragma once
#include <cstdint>

#include "Tracking/Base/SharedImage.h"

// Camera frames (NV21 or NV12, luma then interleaved chroma) into grey,
// RGB565, RGB888 or BGR888 images at full or half size, through a converter
// that holds the look-up tables. The text recogniser and the depth fusion
// keep one converter per owner: init once, free when the owner goes; the
// tables are only read in between, so any thread may convert with it.
namespace VRIX
{
struct YuvToRgbConverter
{
    uint8_t* clampBlock = nullptr;  // owns the clamp table's storage
    const uint8_t* clamp = nullptr;  // clamp[s] for every sum s from -276 to 534
    int16_t* vr = nullptr;
    int16_t* ub = nullptr;
    int16_t* vg = nullptr;
    int16_t* ug = nullptr;
    int16_t* yt = nullptr;

    // Allocates and fills the six blocks (an earlier set is freed first).
    void init();
    // Deletes the blocks that exist; every pointer null again.
    void free();
};

// 1 when converted (or, for an NV12 to NV12 or NV21 to NV21 pair, copied
// whole at any scale), 0 for a destination format other than grey
// (0x10001101), RGB565 (0x10001102), RGB888 (0x10001103) and BGR888
// (0x1000110E), an uninitialised converter, a missing image or images too
// small for the frame or the output; the destination is then untouched.
// scale (0.5, 0.5) is half size, anything else full size. The output
// (w - 2 marginX) >> s by (h - 2 marginY) >> s goes to rows pitch pixels
// apart (pitch 0: the destination's buffer width when it differs from its
// width, else the output width). swapPairs bit 0 exchanges the third and
// fourth pixel of every four at full size; flipVertical turns colour
// outputs upside down.
int convertCameraFrame(const YuvToRgbConverter& converter, SharedImage* const& source, SharedImage& destination,
                       const float scale[2], int32_t swapPairs, int32_t marginX, int32_t marginY,
                       uint8_t flipVertical, int32_t pitch);
}
