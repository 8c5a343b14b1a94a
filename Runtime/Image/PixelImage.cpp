#include "Runtime/Image/PixelImage.h"

#include <algorithm>
#include <cstring>
#include <png.h>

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
    const uint64_t capacity = Requirement(GetWidth(), GetHeight(), GetFormat());
    const uint64_t needed = Requirement(width, height, format);
    const bool keep = !m_Pixels.empty() && (exactSize ? capacity == needed : capacity >= needed) &&
                      width >= 1 && height >= 1 && IsImageViewFormat(format);
    if (keep)
    {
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
        std::memcpy(result.GetImageData(), GetImageData(), result.GetByteSize());
        return result;
    }
    result.BlitImage(*this, ImageBlitMode::Copy);
    return result;
}

bool EncodeImageToPNG(const ImageRef& image, dynamic_array<uint8_t>& png)
{
    png.clear();
    if (image.GetImageData() == nullptr || image.GetWidth() <= 0 || image.GetHeight() <= 0)
        return false;
    png_image description;
    std::memset(&description, 0, sizeof(description));
    description.version = PNG_IMAGE_VERSION;
    description.width = static_cast<png_uint_32>(image.GetWidth());
    description.height = static_cast<png_uint_32>(image.GetHeight());
    if (image.GetFormat() == kTexFormatRGBA32)
        description.format = PNG_FORMAT_RGBA;
    else if (image.GetFormat() == kTexFormatRGB24)
        description.format = PNG_FORMAT_RGB;
    else
        return false;

    // A negative stride hands libpng the rows from the last stored one (the
    // top of the picture) down.
    const png_int_32 stride = -static_cast<png_int_32>(image.GetRowBytes());
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&description, nullptr, &size, 0, image.GetImageData(), stride, nullptr) ||
        size == 0)
    {
        png_image_free(&description);
        return false;
    }
    png.resize_uninitialized(size);
    if (!png_image_write_to_memory(&description, png.data(), &size, 0, image.GetImageData(), stride, nullptr))
    {
        png_image_free(&description);
        png.clear();
        return false;
    }
    png.resize_uninitialized(size);
    return true;
}
