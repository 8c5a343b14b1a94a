#pragma once
#include <cstdint>

#include "Tracking/Platform/CameraRecords.h"
#include "Tracking/Platform/Files/PlatformFiles.h"

// Image files of the platform layer: a grey or NV21 PGM and an NV21 PPM of
// the kit's own, PNG and JPEG through the system's decoder, 24-bit PNG and
// grey, RGB565 or 24-bit JPEG (at the caller's quality) through its
// encoders.
constexpr uint32_t kPLImageJPEG = 0x10001201;
constexpr uint32_t kPLImagePNG = 0x10001202;
constexpr uint32_t kPLImagePGM = 0x10001203;
constexpr uint32_t kPLImagePPM = 0x10001204;
// The format the loaders report for a 16-bit single-channel image.
constexpr uint32_t kPLImageFormatGray16 = 0x10001110;
// The largest side a PGM or PPM header may give.
constexpr int32_t kPLImageMaxSide = 100000;

// 0 or -1, with the fixed messages of the image writer in the log.
int PLSaveImage(const ARImageBuffer_* image, const PLLocatedPath* located, uint32_t fileType, int32_t quality);
// Header-only fills width, height, format, buffer size and stride; allocate
// puts the pixels in a new PLAlignedAlloc block (freed by the caller with
// PLAlignedFree, and by the loader on failure); otherwise the record's pixels
// (of at least its buffer size, as a header-only call gave it) receive them.
int PLLoadImage(ARImageBuffer_* image, const PLLocatedPath* located, uint32_t fileType, int32_t allocate,
                uint32_t alignment, int32_t headerOnly);
int PLDecodeImage(ARImageBuffer_* image, const void* bytes, uint64_t count, uint32_t ignored, int32_t allocate,
                  uint32_t alignment, int32_t headerOnly);
