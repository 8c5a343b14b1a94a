#include "Runtime/Image/PixelImage.h"

#include <cstring>
#include <png.h>

PixelImage::PixelImage(int width, int height, int format) : m_Pixels(kMemTexture)
{
    const int bytesPerPixel = GetBytesPerPixel(format);
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0)
        return;
    m_Pixels.resize_initialized(static_cast<size_t>(width) * static_cast<size_t>(height) * bytesPerPixel, 0);
    static_cast<ImageRef&>(*this) = ImageRef(width, height, width * bytesPerPixel, format, m_Pixels.data());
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
    if (!CanConvertImageFormat(GetFormat()) || !CanConvertImageFormat(format))
        return PixelImage();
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
