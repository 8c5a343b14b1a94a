#include "Tracking/Image/Core/ImageBuffer.h"

#include <cstring>

#include "Tracking/Base/KitMemory.h"

namespace VRIX
{
template<class Element, uint32_t DefaultFormat>
BasicImageBuffer<Element, DefaultFormat>::BasicImageBuffer(Element* pixels, KitSize size, bool owns)
{
    m_Pixels = pixels;
    m_Width = m_BufferWidth = size.width;
    m_Height = m_BufferHeight = size.height;
    m_Stride = static_cast<int32_t>(size.width * static_cast<int32_t>(sizeof(Element)));
    m_OwnsPixels = owns;
    m_Alignment = AlignmentOf(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pixels)));
    refreshView();
}

template<class Element, uint32_t DefaultFormat>
BasicImageBuffer<Element, DefaultFormat>::BasicImageBuffer(const BasicImageBuffer& other)
{
    assign(other.m_Pixels, other.size(), KitSize{other.m_BufferWidth, other.m_BufferHeight}, 16);
}

template<class Element, uint32_t DefaultFormat>
BasicImageBuffer<Element, DefaultFormat>& BasicImageBuffer<Element, DefaultFormat>::operator=(
    const BasicImageBuffer& other)
{
    if (this != &other)
    {
        const uint32_t alignment = m_Alignment;
        release();
        assign(other.m_Pixels, other.size(), KitSize{other.m_BufferWidth, other.m_BufferHeight}, alignment);
    }
    return *this;
}

template<class Element, uint32_t DefaultFormat>
void BasicImageBuffer<Element, DefaultFormat>::refreshView()
{
    m_View.width = m_Width;
    m_View.height = m_Height;
    m_View.pixels = m_Pixels;
    m_View.stride = static_cast<uint32_t>(m_BufferWidth * static_cast<int32_t>(sizeof(Element)));
    m_View.bufferSize = static_cast<uint64_t>(m_BufferWidth > 0 ? m_BufferWidth : 0) *
                        static_cast<uint64_t>(m_BufferHeight > 0 ? m_BufferHeight : 0) * sizeof(Element);
    m_View.format = m_RequestedFormat != kPixelFormatNone ? m_RequestedFormat : DefaultFormat;
    m_View.view = kARImageViewLeft;
}

template<class Element, uint32_t DefaultFormat>
bool BasicImageBuffer<Element, DefaultFormat>::resize(KitSize size, uint32_t alignment, bool forceNew)
{
    if (size.width < 0 || size.height < 0)
        return false;
    const int64_t need = static_cast<int64_t>(size.width) * size.height;
    const int64_t capacity = static_cast<int64_t>(m_BufferWidth) * m_BufferHeight;
    if (m_Pixels != nullptr && need <= capacity && m_Alignment >= alignment)
    {
        bool kept = true;
        if (size.width > m_BufferWidth || size.height > m_BufferHeight)
        {
            // Reshape the block: the first width from the wanted one up that
            // divides the capacity; the search ends once i x h passes it (a
            // zero height would never pass it, and reshapes nothing).
            kept = false;
            for (int64_t i = size.width; size.height > 0 && i * size.height <= capacity && i <= capacity; ++i)
            {
                if (i > 0 && capacity % i == 0)
                {
                    m_BufferWidth = static_cast<int32_t>(i);
                    m_BufferHeight = static_cast<int32_t>(capacity / i);
                    m_Stride = static_cast<int32_t>(i * static_cast<int64_t>(sizeof(Element)));
                    kept = true;
                    break;
                }
            }
        }
        if (kept && !forceNew)
        {
            m_Width = size.width;
            m_Height = size.height;
            refreshView();
            return true;
        }
    }
    if (m_OwnsPixels)
        CountedAlignedFree(m_Pixels);
    m_Pixels = nullptr;
    const uint64_t bytes = static_cast<uint64_t>(need) * sizeof(Element);
    if (need >= 1)
        m_Pixels = static_cast<Element*>(CountedAlignedAlloc(static_cast<size_t>(bytes), alignment));
    const bool ok = need < 1 || m_Pixels != nullptr;
    m_OwnsPixels = m_Pixels != nullptr;
    m_Alignment = alignment;
    m_BufferWidth = ok ? size.width : 0;
    m_BufferHeight = ok ? size.height : 0;
    m_Width = m_BufferWidth;
    m_Height = m_BufferHeight;
    m_Stride = static_cast<int32_t>(m_BufferWidth * static_cast<int32_t>(sizeof(Element)));
    refreshView();
    return ok;
}

template<class Element, uint32_t DefaultFormat>
void BasicImageBuffer<Element, DefaultFormat>::release()
{
    if (m_OwnsPixels)
        CountedAlignedFree(m_Pixels);
    m_Pixels = nullptr;
    m_Width = m_Height = m_BufferWidth = m_BufferHeight = m_Stride = 0;
    m_OwnsPixels = false;
    m_Owner.reset();
    refreshView();
}

template<class Element, uint32_t DefaultFormat>
void BasicImageBuffer<Element, DefaultFormat>::copyPixels(const Element* source, KitSize size, KitSize sourceShape,
                                                          uint32_t alignment)
{
    resize(size, alignment, false);
    if (m_Pixels != nullptr && source != nullptr && size.width > 0 && size.height > 0)
    {
        if (sourceShape == KitSize{m_BufferWidth, m_BufferHeight})
        {
            std::memcpy(m_Pixels, source,
                        static_cast<size_t>(sourceShape.width) * static_cast<size_t>(sourceShape.height) *
                            sizeof(Element));
        }
        else
        {
            for (int32_t y = 0; y < size.height; ++y)
                std::memcpy(row(y), source + static_cast<int64_t>(y) * sourceShape.width,
                            static_cast<size_t>(size.width) * sizeof(Element));
        }
    }
    m_Width = size.width;
    m_Height = size.height;
    refreshView();
}

template<class Element, uint32_t DefaultFormat>
bool BasicImageBuffer<Element, DefaultFormat>::assign(const Element* source, KitSize size, KitSize shape,
                                                      uint32_t alignment)
{
    if (size.width > shape.width || size.height > shape.height)
        return false;
    if (!(KitSize{m_BufferWidth, m_BufferHeight} == shape))
    {
        if (static_cast<int64_t>(m_BufferWidth) * m_BufferHeight != static_cast<int64_t>(shape.width) * shape.height)
        {
            if (m_OwnsPixels)
                CountedAlignedFree(m_Pixels);
            m_Pixels = nullptr;
            m_OwnsPixels = false;
            m_BufferWidth = m_BufferHeight = 0;
        }
        resize(shape, alignment, false);
    }
    copyPixels(source, size, shape, alignment);
    return true;
}

template class BasicImageBuffer<uint8_t, kPixelFormatGrayscale>;
template class BasicImageBuffer<uint16_t, kPixelFormatRGB565>;
template class BasicImageBuffer<float, kPixelFormatRGB8888>;

// ---- ImageBuffer ------------------------------------------------------------------

ImageBuffer::ImageBuffer(uint8_t* pixels, KitSize size, int32_t stride) : BasicImageBuffer(pixels, size, false)
{
    if (stride > size.width)
    {
        m_BufferWidth = stride;
        m_Stride = stride;
        refreshView();
    }
}

namespace
{
// The border step: a buffer row and column past the image repeat its last.
void RepeatBorder(ImageBuffer& d)
{
    if (d.height() <= 0 || d.width() <= 0)
        return;
    if (d.bufferHeight() != d.height())
        std::memcpy(d.row(d.height()), d.row(d.height() - 1), static_cast<size_t>(d.bufferWidth()));
    if (d.bufferWidth() != d.width())
    {
        for (int32_t r = 0; r < d.bufferHeight(); ++r)
            d.row(r)[d.width()] = d.row(r)[d.width() - 1];
    }
}
}

bool ImageBuffer::downsampleBy2(ImageBuffer& d) const
{
    if ((m_BufferWidth & 1) != 0 || (m_BufferHeight & 1) != 0 || m_Pixels == nullptr)
        return false;
    if (!d.resize(KitSize{m_Width >> 1, m_Height >> 1}, 16, false) || d.pixels() == nullptr)
        return false;
    if (static_cast<int64_t>(d.bufferWidth()) * d.bufferHeight() <
        static_cast<int64_t>(m_BufferWidth) * m_BufferHeight / 4)
    {
        d.release();
        if (!d.resize(KitSize{m_BufferWidth / 2, m_BufferHeight / 2}, 16, false) ||
            !d.resize(KitSize{m_Width >> 1, m_Height >> 1}, 16, false))
            return false;
    }
    for (int32_t j = 0; j < d.height(); ++j)
    {
        const uint8_t* s0 = row(2 * j);
        const uint8_t* s1 = s0 + m_BufferWidth;
        uint8_t* out = d.row(j);
        for (int32_t x = 0; x < d.width(); ++x)
            out[x] = static_cast<uint8_t>((s0[2 * x] + s0[2 * x + 1] + s1[2 * x] + s1[2 * x + 1]) >> 2);
    }
    RepeatBorder(d);
    return true;
}

bool ImageBuffer::downsampleBy4(ImageBuffer& d) const
{
    if ((m_Width & 3) != 0 || (m_Height & 3) != 0 || m_Pixels == nullptr)
        return false;
    if (!d.resize(KitSize{m_Width >> 2, m_Height >> 2}, 16, false) || d.pixels() == nullptr)
        return false;
    for (int32_t i = 0; i < m_Height / 4; ++i)
    {
        uint8_t* out = d.row(i);
        for (int32_t x = 0; x < m_Width / 4; ++x)
        {
            uint32_t sum = 0;
            for (int32_t r = 0; r < 4; ++r)
            {
                const uint8_t* s = row(4 * i + r) + 4 * x;
                sum += static_cast<uint32_t>(s[0] + s[1] + s[2] + s[3]);
            }
            out[x] = static_cast<uint8_t>(sum >> 4);
        }
    }
    RepeatBorder(d);
    return true;
}

// ---- ImageBuffer16 --------------------------------------------------------------------

bool ImageBuffer16::resize(KitSize size, uint32_t alignment, bool forceNew)
{
    if (m_RequestedFormat == kPixelFormatNone)
        m_RequestedFormat = kPixelFormatRGB565;
    return BasicImageBuffer::resize(size, alignment, forceNew);
}

void ImageBuffer16::copyFrom(const uint16_t* source, KitSize size, KitSize sourceShape, uint32_t alignment)
{
    resize(size, alignment, false);
    if (m_Pixels != nullptr && source != nullptr)
    {
        if (sourceShape == KitSize{m_BufferWidth, m_BufferHeight})
        {
            const uint64_t bytes = static_cast<uint64_t>(sourceShape.width) * sourceShape.height * 2;
            if (bytes != 0)
                std::memcpy(m_Pixels, source, static_cast<size_t>(bytes));
        }
        else if (size.width > 0 && size.height >= 1)
        {
            for (int32_t y = 0; y < size.height; ++y)
                std::memcpy(row(y), source + static_cast<int64_t>(y) * sourceShape.width,
                            static_cast<size_t>(size.width) * 2);
        }
    }
    m_Width = size.width;
    m_Height = size.height;
    refreshView();
}

// ---- BitMask ----------------------------------------------------------------------------

BitMask::~BitMask()
{
    CountedAlignedFree(m_Bits);
}

void BitMask::resize(KitSize size)
{
    if (size.width == m_Width && size.height == m_Height)
        return;
    const int32_t bytesPerRow = size.width > 0 ? ((size.width - 1) >> 3) + 1 : 0;
    const int64_t before = static_cast<int64_t>(m_Height) * m_BytesPerRow;
    const int64_t after = static_cast<int64_t>(size.height > 0 ? size.height : 0) * bytesPerRow;
    m_Width = size.width;
    m_Height = size.height;
    m_BytesPerRow = bytesPerRow;
    if (after != before || m_Bits == nullptr)
    {
        CountedAlignedFree(m_Bits);
        m_Bits = after > 0 ? static_cast<uint8_t*>(CountedAlignedAlloc(static_cast<size_t>(after), 16)) : nullptr;
        if (m_Bits == nullptr)
            m_Width = m_Height = m_BytesPerRow = 0;
    }
}

void BitMask::clear()
{
    if (m_Bits != nullptr)
        std::memset(m_Bits, 0, static_cast<size_t>(m_Height) * static_cast<size_t>(m_BytesPerRow));
}

bool BitMask::get(int32_t x, int32_t y) const
{
    if (m_Bits == nullptr || x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        return false;
    return (m_Bits[static_cast<int64_t>(y) * m_BytesPerRow + (x >> 3)] & (0x80 >> (x & 7))) != 0;
}

void BitMask::set(int32_t x, int32_t y, bool on)
{
    if (m_Bits == nullptr || x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        return;
    uint8_t& byte = m_Bits[static_cast<int64_t>(y) * m_BytesPerRow + (x >> 3)];
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    byte = on ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

// ---- fixed point --------------------------------------------------------------------------

int32_t FloatToFixed(int32_t fractionBits, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    const uint32_t mantissa = (bits & 0x7FFFFFu) | 0x800000u;
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFFu);
    const int32_t shift = 150 - fractionBits - exponent;
    uint32_t magnitude = 0;
    if (shift >= 32)
        magnitude = 0;
    else if (shift >= 1)
        magnitude = mantissa >> shift;
    else
        magnitude = mantissa << ((-shift) & 31);
    return static_cast<int32_t>((bits & 0x80000000u) != 0 ? 0u - magnitude : magnitude);
}
}
