#pragma once
#include <cstdint>
#include <memory>

#include "Platform/Graphics/CoreVideo.h"
#include "Platform/Media/MediaTime.h"

// The frames of camera capture and movie reading: the platform's 32-bit BGRA
// pixel buffers with their presentation time. Shared between threads by
// reference counting.
namespace orvex::media
{
using cv::PixelBuffer;
using cv::PixelBufferRef;
using cv::kPixelFormat32BGRA;

enum PixelBufferLockFlags : uint32_t
{
    kPixelBufferLockReadOnly = 1,
};

// A zeroed BGRA buffer usable by the OpenGL ES texture cache; null for a
// size the platform refuses.
PixelBufferRef MakePixelBuffer(int width, int height);

// One frame with its presentation time.
struct SampleBuffer
{
    PixelBufferRef imageBuffer;
    MediaTime presentationTime;
};
typedef std::shared_ptr<SampleBuffer> SampleBufferRef;
}
