#include "Platform/Media/PixelBuffer.h"

#include <new>

namespace orvex::media
{
PixelBuffer::PixelBuffer(int width, int height, uint32_t pixelFormat, size_t bytesPerRow,
                         const Attributes& attributes)
    : m_Width(width), m_Height(height), m_PixelFormat(pixelFormat), m_BytesPerRow(bytesPerRow),
      m_Attributes(attributes)
{
}

std::shared_ptr<PixelBuffer> PixelBuffer::Create(int width, int height, uint32_t pixelFormat,
                                                 const Attributes& attributes)
{
    if (pixelFormat != kPixelFormat32BGRA || width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return nullptr;
    const size_t bytesPerRow = (static_cast<size_t>(width) * 4 + 63) & ~static_cast<size_t>(63);
    auto buffer = std::make_shared<PixelBuffer>(width, height, pixelFormat, bytesPerRow, attributes);
    buffer->m_Pixels.reset(new (std::nothrow) uint8_t[bytesPerRow * static_cast<size_t>(height)]());
    if (!buffer->m_Pixels)
        return nullptr;
    return buffer;
}

MediaStatus PixelBuffer::LockBaseAddress(uint32_t flags)
{
    m_Locks.fetch_add(1);
    if ((flags & kPixelBufferLockReadOnly) == 0)
        m_WriteLocks.fetch_add(1);
    return kMediaSuccess;
}

MediaStatus PixelBuffer::UnlockBaseAddress(uint32_t flags)
{
    const bool readOnly = (flags & kPixelBufferLockReadOnly) != 0;
    if (m_Locks.load() <= 0 || (!readOnly && m_WriteLocks.load() <= 0))
        return kMediaInvalidArgument;
    if (!readOnly)
        m_WriteLocks.fetch_sub(1);
    m_Locks.fetch_sub(1);
    return kMediaSuccess;
}
}
