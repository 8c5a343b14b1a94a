/*
 * Makes BGRA pixel buffers through the platform's creation call, turning a refusal into null.
 */
#include "Platform/Media/PixelBuffer.h"

namespace orvex::media
{
PixelBufferRef MakePixelBuffer(int width, int height)
{
    PixelBufferRef buffer;
    if (cv::PixelBufferCreate(width, height, kPixelFormat32BGRA, true, false, &buffer) != cv::kReturnSuccess)
        return nullptr;
    return buffer;
}
}
