#pragma once
#include <cstdint>

#include "Runtime/Image/ImageRef.h"
#include "Runtime/Utilities/dynamic_array.h"

// An image that owns its pixels: width x height in one of the view formats,
// rows tightly packed (GetRowBytes) and stored bottom row first (as the
// graphics device reads them back). The buffer is 16-byte aligned under the
// texture label with 16 bytes of slack after the rows (GetImagePadding).
// Moves, but is never copied by accident.
class PixelImage : public ImageRef
{
public:
    PixelImage() : m_Pixels(kMemTexture) {}
    // A zeroed image; without pixels when the size is not positive or the
    // format is no view format.
    PixelImage(int width, int height, int format);
    PixelImage(PixelImage&& other) noexcept;
    PixelImage& operator=(PixelImage&& other) noexcept;
    PixelImage(const PixelImage&) = delete;
    PixelImage& operator=(const PixelImage&) = delete;

    bool HasPixels() const { return GetImageData() != nullptr; }
    // Bytes of the rows (height x row bytes), without the slack.
    size_t GetByteSize() const { return HasPixels() ? static_cast<size_t>(GetHeight()) * GetRowBytes() : 0; }

    // New size and format. The buffer stays when it holds height x row bytes
    // plus one pixel of the new format (exactly that much with exactSize);
    // otherwise it is replaced and the old pixels are gone.
    void SetImage(int width, int height, int format, bool exactSize);
    // The source's size, format and pixels (nothing when it is this image).
    void CopyFrom(const ImageRef& source, bool exactSize);
    // A new buffer of width x height in format with source blitted into it
    // by the mode; the source may be this image.
    void ReformatImage(const ImageRef& source, int width, int height, int format, ImageBlitMode mode);
    // ReformatImage from itself, unless nothing changes.
    void Reformat(int width, int height, int format, ImageBlitMode mode);

    // The same pixels in another view format at the same size; an image
    // without pixels when either has none.
    PixelImage Converted(int format) const;

private:
    // Capacity by the reuse rule: rows plus one pixel of the format.
    static uint64_t Requirement(int width, int height, int format);
    // Allocates rows + slack for a positive size and a view format (zeroed).
    void Allocate(int width, int height, int format);

    dynamic_array<uint8_t, 16> m_Pixels;
};
