/*
 * Gives an image its pixels, either in a counted buffer of its own or by pointing at memory owned
 * elsewhere, and copies pixels into whichever it has. Sizes in bytes are derived from the format's
 * bits per pixel, so a format of 0 bits yields empty rows. Wrapping leaves an earlier buffer
 * attached, so the pixel pointer may lie outside it, and copying checks for that before it trusts
 * the buffer's size as a bound.
 */
#include "Tracking/Base/SharedImage.h"

#include <cstring>

#include "Tracking/Base/KitMemory.h"

namespace VRIX
{
SharedImage::SharedImage()
    : m_Pixels(nullptr), m_Alignment(0), m_Width(0), m_Height(0), m_PaddedWidth(0), m_PaddedHeight(0),
      m_Stride(0), m_Format(kPixelFormatNone), m_UserValue(0)
{
}

SharedImage::~SharedImage() = default;

SharedImage* SharedImage::create(KitSize size, uint32_t format, uint32_t alignment)
{
    SharedImage* image = new SharedImage;
    if (!image->allocate(size, size, format, alignment))
    {
        // No reference has been taken yet, so the image is deleted directly.
        delete image;
        return nullptr;
    }
    return image;
}

bool SharedImage::allocate(KitSize size, KitSize padded, uint32_t format, uint32_t alignment)
{
    if (size.width < 0 || size.height < 0 || padded.width < size.width || padded.height < size.height)
        return false;
    // Computed in 64 bits so that the range check sees the true value: a padded width of 8 in
    // RGB565 gives 8 x 16 / 8 = 16 bytes.
    const int64_t stride = static_cast<int64_t>(padded.width) * KitPixelFormatBitsPerPixel(format) / 8;
    if (stride > INT32_MAX)
        return false;
    const uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(padded.height);
    SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(bytes, alignment));
    if (buffer->size() != bytes)
        return false;
    // Fields change only from here on, after the last check that can fail. Replacing the buffer
    // drops this image's reference to the old one, so pointers taken from it earlier may dangle.
    m_Width = size.width;
    m_Height = size.height;
    m_PaddedWidth = padded.width;
    m_PaddedHeight = padded.height;
    m_Stride = static_cast<int32_t>(stride);
    m_Format = format;
    m_Alignment = alignment;
    m_Buffer = buffer;
    m_Pixels = m_Buffer->data();
    m_UserValue = 0;
    return true;
}

uint32_t SharedImage::wrap(KitSize size, uint32_t format, void* pixels, int32_t stride)
{
    const uint32_t bits = KitPixelFormatBitsPerPixel(format);
    if (stride == 0)
        stride = static_cast<int32_t>(static_cast<int64_t>(size.width) * bits / 8);
    m_Width = size.width;
    m_Height = size.height;
    m_Stride = stride;
    // The stride turned back into pixels, rounded down: 2560 bytes at 32 bits are 640 pixels. A
    // format of 0 bits must not reach the division.
    m_PaddedWidth = bits != 0 ? static_cast<int32_t>(static_cast<int64_t>(stride) * 8 / bits) : 0;
    m_PaddedHeight = size.height;
    m_Format = format;
    m_Pixels = static_cast<uint8_t*>(pixels);
    m_Alignment = AlignmentOf(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pixels)));
    m_UserValue = 0;
    return m_Alignment;
}

bool SharedImage::wrapIfUnowned(KitSize size, uint32_t format, void* pixels, int32_t stride)
{
    // The buffer decides, not the pixel pointer: an image that owns one is refused even while it
    // describes outside pixels.
    if (m_Buffer)
        return false;
    wrap(size, format, pixels, stride);
    return true;
}

bool SharedImage::copyPixels(const void* pixels, KitSize size, KitSize padded, uint32_t format)
{
    if (!(size == this->size()))
        return false;
    const int64_t bits = KitPixelFormatBitsPerPixel(format);
    const uint8_t* source = static_cast<const uint8_t*>(pixels);
    // Pixels in the image's own buffer bound the copy; wrapped pixels are their
    // owner's to size.
    uint64_t room = UINT64_MAX;
    if (m_Buffer && m_Pixels >= m_Buffer->data() && m_Pixels <= m_Buffer->data() + m_Buffer->size())
        room = m_Buffer->size() - static_cast<uint64_t>(m_Pixels - m_Buffer->data());
    if (padded == paddedSize())
    {
        // Whole padded rows, so the last rows of a padded layout arrive complete.
        const int64_t bytes = static_cast<int64_t>(m_PaddedWidth) * m_Height * bits / 8;
        // Nothing to copy counts as success, even with null pointers, so this comes before the
        // pointer checks.
        if (bytes <= 0)
            return true;
        if (source == nullptr || m_Pixels == nullptr || static_cast<uint64_t>(bytes) > room)
            return false;
        std::memcpy(m_Pixels, source, static_cast<size_t>(bytes));
        return true;
    }
    const int64_t rowBytes = static_cast<int64_t>(m_Width) * bits / 8;
    if (rowBytes <= 0 || m_Height <= 0)
        return true;
    const int64_t sourceStride = static_cast<int64_t>(padded.width) * bits / 8;
    // The last row needs only its own bytes, not a full stride: 3 rows of 10 bytes at stride 16
    // need 2 x 16 + 10 = 42.
    const int64_t needed = static_cast<int64_t>(m_Height - 1) * m_Stride + rowBytes;
    if (source == nullptr || m_Pixels == nullptr || m_Stride < 0 || static_cast<uint64_t>(needed) > room)
        return false;
    uint8_t* destination = m_Pixels;
    for (int32_t row = 0; row < m_Height; ++row)
    {
        std::memcpy(destination, source, static_cast<size_t>(rowBytes));
        source += sourceStride;
        destination += m_Stride;
    }
    return true;
}

bool SharedImage::copyFrom(const SharedImage& other)
{
    return copyPixels(other.m_Pixels, other.size(), other.paddedSize(), other.m_Format);
}

bool SharedImage::copyFromImageBuffer(const void* pixels, KitSize size, uint32_t format, int32_t stride)
{
    const uint32_t bits = KitPixelFormatBitsPerPixel(format);
    // copyPixels takes its layout in pixels and multiplies this width back into a source stride.
    const int32_t paddedWidth = bits != 0 ? static_cast<int32_t>(static_cast<int64_t>(stride) * 8 / bits) : 0;
    return copyPixels(pixels, size, KitSize{paddedWidth, size.height}, format);
}
}
