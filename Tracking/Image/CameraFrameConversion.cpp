/*
 * Turns an interleaved-chroma YUV camera frame into a grey or packed colour image, or copies it
 * whole when source and destination share one of the two YUV layouts. Colour output needs the
 * tables that init() builds; the grey path and the copy do without them. convertCameraFrame()
 * settles formats, output size, pitch and memory bounds first, and writes to the destination once
 * these checks have passed. The pixel loops are in YuvToGrey() and YuvToColour(), which receive
 * the geometry in small structs.
 */
#include "Tracking/Image/CameraFrameConversion.h"

#include <cstring>
#include <new>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/YuvConversion.h"

namespace VRIX
{
namespace
{
int64_t Capacity(const SharedImage& image)
{
    return static_cast<int64_t>(image.stride()) * image.paddedHeight();
}

// Bytes per output pixel; 0 for a format this conversion does not make.
int32_t BytesPerPixel(uint32_t format)
{
    switch (format)
    {
    case kPixelFormatGrayscale:
        return 1;
    case kPixelFormatRGB565:
        return 2;
    case kPixelFormatRGB888:
    case kPixelFormatUnnamed24:
        return 3;
    default:
        return 0;
    }
}
}

void YuvToRgbConverter::init()
{
    // Freeing first keeps a repeated init() from leaking the old tables. It also nulls the
    // pointers, so if a later allocation throws, free() can still delete exactly what was made.
    free();
    clampBlock = new uint8_t[kYuvClampEntries];
    vr = new int16_t[256];
    ub = new int16_t[256];
    vg = new int16_t[256];
    ug = new int16_t[256];
    yt = new int16_t[256];
    BuildYuvTables(clampBlock, vr, ub, vg, ug, yt);
    // Offset so that clamp[kYuvClampLow] is clampBlock[0]. It is set last: convertCameraFrame()
    // takes a non-null clamp as the sign that the tables are ready.
    clamp = clampBlock - kYuvClampLow;
}

void YuvToRgbConverter::free()
{
    delete[] clampBlock;
    delete[] vr;
    delete[] ub;
    delete[] vg;
    delete[] ug;
    delete[] yt;
    clampBlock = nullptr;
    // Points into clampBlock, so it is reset but not deleted.
    clamp = nullptr;
    vr = ub = vg = ug = yt = nullptr;
}

int convertCameraFrame(const YuvToRgbConverter& converter, SharedImage* const& source, SharedImage& destination,
                       const float scale[2], int32_t swapPairs, int32_t marginX, int32_t marginY,
                       uint8_t flipVertical, int32_t pitch)
{
    if (source == nullptr || source->pixels() == nullptr || destination.pixels() == nullptr || scale == nullptr)
        return 0;
    const SharedImage& frame = *source;
    const int32_t w = frame.width(), h = frame.height();
    // One luma byte per pixel plus half as much chroma: 640 x 480 needs 460800 bytes. The first
    // cast makes the whole product 64-bit.
    const int64_t frameBytes = static_cast<int64_t>(w) * h * 12 / 8;
    if (w <= 0 || h <= 0 || frameBytes > Capacity(frame))
        return 0;
    const uint32_t from = frame.format(), to = destination.format();
    if ((from == kPixelFormatNV12 && to == kPixelFormatNV12) || (from == kPixelFormatNV21 && to == kPixelFormatNV21))
    {
        if (frameBytes > Capacity(destination))
            return 0;
        std::memcpy(destination.pixels(), frame.pixels(), static_cast<size_t>(frameBytes));
        return 1;
    }
    const int32_t bytesPerPixel = BytesPerPixel(to);
    if (bytesPerPixel == 0 || (to != kPixelFormatGrayscale && converter.clamp == nullptr))
        return 0;
    const bool half = scale[0] == 0.5f && scale[1] == 0.5f;
    const int32_t s = half ? 1 : 0;
    const int32_t ow = (w - 2 * marginX) >> s, oh = (h - 2 * marginY) >> s;
    // Margins too large for the frame show up here as an ow or oh of 0 or less.
    if (marginX < 0 || marginY < 0 || ow <= 0 || oh <= 0)
        return 0;
    if (pitch == 0)
        pitch = destination.width() == destination.paddedWidth() ? 0 : destination.paddedWidth();
    if (pitch < 0 || (pitch != 0 && pitch < ow))
        return 0;
    // With ow 312, oh 232, pitch 320 and RGB565, the bound below is (231 x 320 + 312) x 2 = 148464
    // bytes.
    const int64_t rowPixels = pitch != 0 ? pitch : ow;
    // The last row ends at its ow-th pixel; the full-size grey block copy
    // writes the whole luma plane (only when the window is the frame).
    if (((oh - 1) * rowPixels + ow) * bytesPerPixel > Capacity(destination))
        return 0;
    // Every other source code is read as NV12.
    const YuvSource yuv{frame.pixels(), w, h, from == kPixelFormatNV21 ? 1u : 0u};
    const YuvTarget target{destination.pixels(), pitch, static_cast<uint32_t>(swapPairs), marginX, marginY,
                           flipVertical != 0};
    if (to == kPixelFormatGrayscale)
    {
        YuvToGrey(half, yuv, target);
        return 1;
    }
    const YuvTables tables{converter.clamp, converter.vr, converter.ub, converter.vg, converter.ug, converter.yt};
    const YuvPacking packing = to == kPixelFormatRGB565   ? YuvPacking::RGB565
                               : to == kPixelFormatRGB888 ? YuvPacking::RGB888
                                                          : YuvPacking::BGR888;
    YuvToColour(tables, packing, half, yuv, target);
    return 1;
}
}
