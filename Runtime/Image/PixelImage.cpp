/*
 * Keeps an owned pixel buffer and the ImageRef base that describes it in step: whenever the buffer
 * is replaced, reused or moved, the base is rebuilt with matching size, row bytes, format and data
 * pointer. Resizing goes through SetImage, which reuses the buffer or falls back to Allocate.
 * Reformatting builds a separate image, blits into it and moves it in.
 */
#include "Runtime/Image/PixelImage.h"

#include <algorithm>
#include <cstring>

namespace
{
int ImageViewPixelBytes(int format)
{
    return format == kTexFormatABGR32View ? 4 : GetBytesPerPixel(format);
}
}

uint64_t PixelImage::Requirement(int width, int height, int format)
{
    const int pixel = ImageViewPixelBytes(format);
    return static_cast<uint64_t>(std::max(height, 0)) * static_cast<uint64_t>(std::max(width, 0)) *
               static_cast<uint64_t>(pixel) +
           static_cast<uint64_t>(pixel);
}

void PixelImage::Allocate(int width, int height, int format)
{
    // Clearing first means a rejected size or format ends with an empty buffer, hence a null data
    // pointer, though the base still records the requested size and format.
    m_Pixels.clear();
    const int rowBytes = width * ImageViewPixelBytes(format);
    if (width >= 1 && height >= 1 && IsImageViewFormat(format))
        m_Pixels.resize_initialized(static_cast<size_t>(height) * static_cast<size_t>(rowBytes) + GetImagePadding(),
                                    0);
    static_cast<ImageRef&>(*this) = ImageRef(width, height, rowBytes, format, m_Pixels.empty() ? nullptr : m_Pixels.data());
}

PixelImage::PixelImage(int width, int height, int format) : m_Pixels(kMemTexture)
{
    Allocate(width, height, format);
}

void PixelImage::SetImage(int width, int height, int format, bool exactSize)
{
    // Capacity follows from the current size and format, not the buffer's real length. At 4 bytes
    // per pixel, 8x8 gives 260; once reused as 4x4 it counts as 68, so going back to 8x8 allocates
    // again.
    const uint64_t capacity = Requirement(GetWidth(), GetHeight(), GetFormat());
    const uint64_t needed = Requirement(width, height, format);
    const bool keep = !m_Pixels.empty() && (exactSize ? capacity == needed : capacity >= needed) &&
                      width >= 1 && height >= 1 && IsImageViewFormat(format);
    if (keep)
    {
        // Reused memory is not zeroed: old bytes stay until the caller overwrites them.
        static_cast<ImageRef&>(*this) =
            ImageRef(width, height, width * ImageViewPixelBytes(format), format, m_Pixels.data());
        return;
    }
    Allocate(width, height, format);
}

void PixelImage::CopyFrom(const ImageRef& source, bool exactSize)
{
    if (&source == static_cast<const ImageRef*>(this))
        return;
    SetImage(source.GetWidth(), source.GetHeight(), source.GetFormat(), exactSize);
    if (HasPixels() && source.GetImageData() != nullptr)
        BlitImage(source, ImageBlitMode::Copy);
}

void PixelImage::ReformatImage(const ImageRef& source, int width, int height, int format, ImageBlitMode mode)
{
    // Blitting into a separate image keeps the source readable even when it is this image.
    PixelImage replacement(width, height, format);
    if (replacement.HasPixels())
        replacement.BlitImage(source, mode);
    *this = std::move(replacement);
}

void PixelImage::Reformat(int width, int height, int format, ImageBlitMode mode)
{
    if (width == GetWidth() && height == GetHeight() && format == GetFormat())
        return;
    ReformatImage(*this, width, height, format, mode);
}

PixelImage::PixelImage(PixelImage&& other) noexcept : ImageRef(other), m_Pixels(kMemTexture)
{
    m_Pixels.swap(other.m_Pixels);
    static_cast<ImageRef&>(other) = ImageRef();
}

PixelImage& PixelImage::operator=(PixelImage&& other) noexcept
{
    if (this != &other)
    {
        m_Pixels.swap(other.m_Pixels);
        // Must precede the reset of other, which drops the data pointer taken here.
        static_cast<ImageRef&>(*this) = other;
        static_cast<ImageRef&>(other) = ImageRef();
        other.m_Pixels.clear();
    }
    return *this;
}

PixelImage PixelImage::Converted(int format) const
{
    if (!HasPixels())
        return PixelImage();
    PixelImage result(GetWidth(), GetHeight(), format);
    if (!result.HasPixels())
        return PixelImage();
    if (format == GetFormat())
    {
        // Equal size and format mean equal row bytes, so one block copy covers all rows.
        std::memcpy(result.GetImageData(), GetImageData(), result.GetByteSize());
        return result;
    }
    result.BlitImage(*this, ImageBlitMode::Copy);
    return result;
}
