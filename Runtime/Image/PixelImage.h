#pragma once
#include <cstdint>

#include "Runtime/Image/ImageRef.h"
#include "Runtime/Utilities/dynamic_array.h"

// An image that owns its pixels: width x height in one of the formats with a
// pixel size, rows tightly packed and stored bottom row first (as the
// graphics device reads them back). Moves, but is never copied by accident.
class PixelImage : public ImageRef
{
public:
    PixelImage() : m_Pixels(kMemTexture) {}
    // A zeroed image; without pixels when the size is not positive or the
    // format has no pixel size.
    PixelImage(int width, int height, int format);
    PixelImage(PixelImage&& other) noexcept;
    PixelImage& operator=(PixelImage&& other) noexcept;
    PixelImage(const PixelImage&) = delete;
    PixelImage& operator=(const PixelImage&) = delete;

    bool HasPixels() const { return GetImageData() != nullptr; }
    size_t GetByteSize() const { return m_Pixels.size(); }

    // The same pixels in another format at the same size; an image without
    // pixels when either format cannot be converted.
    PixelImage Converted(int format) const;

private:
    dynamic_array<uint8_t> m_Pixels;
};

// Encodes an RGBA32 or RGB24 image as PNG, top row first; false (and no
// bytes) for an image without pixels, another format or an encoder failure.
bool EncodeImageToPNG(const ImageRef& image, dynamic_array<uint8_t>& png);
