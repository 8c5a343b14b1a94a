#pragma once
#include <cstdint>

#include "Tracking/Base/SharedImage.h"
#include "Tracking/Image/CameraFrameConversion.h"

// Keyframe colour images, whatever colour format the camera or a package gave
// them, into the colour format a consumer reads (the texture export and the
// depth fusion's colouring read RGB565). Camera frames (NV12, NV21) go through
// the camera-frame conversion's tables; the packed formats are read pixel by
// pixel. The tables are filled at construction and only read afterwards, so
// any thread may convert with one converter.
namespace VRIX
{
class PixelFormatConverter
{
public:
    PixelFormatConverter();
    ~PixelFormatConverter();
    PixelFormatConverter(const PixelFormatConverter&) = delete;
    PixelFormatConverter& operator=(const PixelFormatConverter&) = delete;

    // 1 when the destination holds the source's pixels in its own format, 0
    // (the destination untouched) for a pair `converts` refuses, a missing
    // image or pixels, sizes that differ or buffers too small for them.
    // NV12 and NV21 sources take the camera-frame conversion's steps and
    // options; the packed formats are converted at their own size only:
    // steps (1, 1) and the four options 0.
    int convert(SharedImage* const& source, SharedImage& destination, const float steps[2], int32_t swapPairs,
                int32_t marginX, int32_t marginY, uint8_t flipVertical) const;

    // Sources: grey, RGB565, RGB888, BGR888 (0x1000110E), RGB8888, BGRA8888,
    // ARGB8888, ABGR8888, RGB5551, RGB4444, NV12 and NV21 (alpha dropped).
    // Destinations: RGB565 and RGB888, and for NV12 and NV21 sources the
    // camera-frame conversion's own. Indexed images (no palette), depth
    // images and unknown codes convert to nothing.
    static bool converts(uint32_t from, uint32_t to);

private:
    YuvToRgbConverter m_Tables;
};

// The process's converter, made on first use (thread-safe).
const PixelFormatConverter& ProcessPixelFormatConverter();

// A new RGB565 image of the colour image's size (row alignment 16) filled
// from it, or null when it cannot be converted or the image cannot be had.
SmartPtr<SharedImage> ConvertedToRGB565(const PixelFormatConverter& converter, const SharedImage& colour);
}
