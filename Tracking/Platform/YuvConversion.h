#pragma once
#include <cstdint>

// The arithmetic of turning bi-planar 4:2:0 camera frames (luma W x H, then
// H / 2 rows of W bytes of chroma pairs) into grey, RGB565, RGB888 or BGR888
// images: one table builder and one set of row loops, shared by the camera
// layer's converters and the image routines' camera-frame conversion.
//
// Colour of luma Y with chroma (U, V): R = clamp[yt[Y] + vr[V]],
// G = clamp[yt[Y] + vg[V] + ug[U]], B = clamp[yt[Y] + ub[U]], the products
// single-precision and truncated toward zero. At half size a pixel's Y is the
// truncated mean of its 2 x 2 luma block.
//
// The loops write exactly the output window ((W - 2 marginX) >> s by
// (H - 2 marginY) >> s, s = 1 at half size) into rows stride pixels apart
// (0: the output width) and read only inside the frame: widths the grouped
// loops do not divide are finished pixel by pixel with the same formulas.
namespace VRIX
{
constexpr int32_t kYuvClampLow = -276;  // y = 0, u = 0
constexpr int32_t kYuvClampHigh = 534;  // y = 255, u = 255
constexpr int32_t kYuvClampEntries = kYuvClampHigh - kYuvClampLow + 1;

// The clamp table (block[0] for the sum -276) and the five product tables of
// 256 entries each.
void BuildYuvTables(uint8_t* clampBlock, int16_t* vr, int16_t* ub, int16_t* vg, int16_t* ug, int16_t* yt);

struct YuvTables
{
    const uint8_t* clamp;  // indexed by the sum itself (block + 276)
    const int16_t* vr;
    const int16_t* ub;
    const int16_t* vg;
    const int16_t* ug;
    const int16_t* yt;
};

enum class YuvPacking
{
    RGB565,  // 16-bit words, red in the top bits
    RGB888,  // bytes R, G, B
    BGR888   // bytes B, G, R
};

struct YuvSource
{
    const uint8_t* pixels;
    int32_t width;
    int32_t height;
    uint32_t uIndex;  // which byte of a chroma pair is U (NV12 0, NV21 1)
};

struct YuvTarget
{
    uint8_t* pixels;
    int32_t stride;    // pixels between rows; 0: the output width
    uint32_t order;    // bit 0: the third and fourth pixel of every four exchanged (full size)
    int32_t marginX;   // luma columns skipped on each side
    int32_t marginY;   // luma rows skipped on each side
    bool bottomUp;     // output row y at oh - 1 - y (colour only)
};

void YuvToColour(const YuvTables& tables, YuvPacking packing, bool half, const YuvSource& source,
                 const YuvTarget& target);
// The luma itself at full size (one block copy when the window is the frame,
// the rows packed and nothing is exchanged), the 2 x 2 means at half size.
void YuvToGrey(bool half, const YuvSource& source, const YuvTarget& target);
}
