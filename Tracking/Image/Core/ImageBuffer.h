#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Platform/CameraRecords.h"

namespace VRIX
{
class StoragePath;

// The kit's internal image over pixel elements of one size: an owned aligned
// block or a view of pixels owned elsewhere, with a platform image record
// (view) kept in step so it can go to the platform's image functions as it
// is. Rows are stride bytes apart (bufferWidth elements); bufferWidth x
// bufferHeight is the capacity. Owned blocks come from CountedAlignedAlloc.
// An image belongs to one thread at a time.
template<class Element, uint32_t DefaultFormat>
class BasicImageBuffer
{
public:
    BasicImageBuffer() = default;
    // A view of the pixels (owns: the image frees them, they must come from
    // CountedAlignedAlloc).
    BasicImageBuffer(Element* pixels, KitSize size, bool owns);
    ~BasicImageBuffer() { release(); }
    BasicImageBuffer(const BasicImageBuffer& other);
    BasicImageBuffer& operator=(const BasicImageBuffer& other);

    // Keeps the block when the capacity and alignment suffice (reshaping the
    // block when the new width does not fit its shape; contents are not
    // moved), unless forceNew; else a new block (not cleared). False with
    // null pixels when it cannot be had.
    bool resize(KitSize size, uint32_t alignment = 16, bool forceNew = false);
    // Frees owned pixels, zeroes the sizes, drops the owner reference.
    void release();
    // Resizes to size, then copies the rows (source rows sourceShape.width
    // elements apart; one block copy when the shapes agree).
    void copyPixels(const Element* source, KitSize size, KitSize sourceShape, uint32_t alignment = 16);
    // A deep copy of another image's pixels and buffer shape; false when the
    // size exceeds the shape.
    bool assign(const Element* source, KitSize size, KitSize shape, uint32_t alignment = 16);

    Element* pixels() const { return m_Pixels; }
    int32_t width() const { return m_Width; }
    int32_t height() const { return m_Height; }
    KitSize size() const { return KitSize{m_Width, m_Height}; }
    int32_t bufferWidth() const { return m_BufferWidth; }
    int32_t bufferHeight() const { return m_BufferHeight; }
    int32_t stride() const { return m_Stride; }
    bool ownsPixels() const { return m_OwnsPixels; }
    uint32_t alignment() const { return m_Alignment; }
    Element* row(int32_t y) const { return m_Pixels + static_cast<int64_t>(y) * m_BufferWidth; }

    // The platform record: format = the requested one, or DefaultFormat when
    // none was requested.
    const ARImageBuffer_& view() const { return m_View; }
    uint32_t format() const { return m_View.format; }
    uint32_t requestedFormat() const { return m_RequestedFormat; }
    void setRequestedFormat(uint32_t format)
    {
        m_RequestedFormat = format;
        refreshView();
    }
    void setOwner(KitRefCounted* owner) { m_Owner = owner; }

protected:
    void refreshView();

    Element* m_Pixels = nullptr;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_BufferWidth = 0;
    int32_t m_BufferHeight = 0;
    int32_t m_Stride = 0;
    bool m_OwnsPixels = false;
    uint32_t m_Alignment = 16;
    ARImageBuffer_ m_View{0, 0, DefaultFormat, kARImageViewLeft, nullptr, 0, 0};
    uint32_t m_RequestedFormat = kPixelFormatNone;
    SmartPtr<KitRefCounted> m_Owner;
};

// The 8-bit image every tracker uses.
class ImageBuffer : public BasicImageBuffer<uint8_t, kPixelFormatGrayscale>
{
public:
    using BasicImageBuffer::BasicImageBuffer;
    // A view of 8-bit pixels with an optional stride in bytes (0: the width).
    ImageBuffer(uint8_t* pixels, KitSize size, int32_t stride);

    // Half size, each pixel the truncated mean of a 2 x 2 block; the buffer
    // sides must be even. The destination's buffer border repeats its last
    // row and column when the buffer is larger than the image.
    bool downsampleBy2(ImageBuffer& destination) const;
    // Quarter size from 4 x 4 blocks; the sides must be multiples of 4.
    bool downsampleBy4(ImageBuffer& destination) const;
};

// 16-bit images (RGB565 by default), and 32-bit ones (float depth too).
class ImageBuffer16 : public BasicImageBuffer<uint16_t, kPixelFormatRGB565>
{
public:
    using BasicImageBuffer::BasicImageBuffer;
    // Also sets RGB565 as the requested format when none is.
    bool resize(KitSize size, uint32_t alignment = 16, bool forceNew = false);
    // Resizes to size (keeping a large-enough buffer), then copies from a
    // source whose buffer is sourceShape (one block when the shapes agree).
    void copyFrom(const uint16_t* source, KitSize size, KitSize sourceShape, uint32_t alignment = 16);
};

class ImageBuffer32 : public BasicImageBuffer<float, kPixelFormatRGB8888>
{
public:
    using BasicImageBuffer::BasicImageBuffer;
};

// One bit per pixel, the leftmost pixel of a byte in its top bit; rows of
// ((width - 1) >> 3) + 1 bytes in a 16-byte-aligned block.
class BitMask
{
public:
    BitMask() = default;
    ~BitMask();
    BitMask(const BitMask&) = delete;
    BitMask& operator=(const BitMask&) = delete;

    // Not cleared. A block that cannot be had leaves a 0 x 0 mask.
    void resize(KitSize size);
    void clear();
    bool get(int32_t x, int32_t y) const;
    void set(int32_t x, int32_t y, bool on);

    int32_t width() const { return m_Width; }
    int32_t height() const { return m_Height; }
    int32_t bytesPerRow() const { return m_BytesPerRow; }
    uint8_t* bits() const { return m_Bits; }

private:
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_BytesPerRow = 0;
    uint8_t* m_Bits = nullptr;
};

// value x 2^fractionBits truncated toward zero, from the float's bits (0 when
// too small to show; beyond the range the bits wrap).
int32_t FloatToFixed(int32_t fractionBits, float value);

// A 16-bit single-channel PNG into the image (format 0x10001110 by the
// platform's loader); false for anything else.
bool readDepthPng(const StoragePath& path, ImageBuffer16& image);
// A depth-float file: byte 0 is 8, bytes 2-3 and 4-5 the big-endian width and
// height (each at most 4,096), then big-endian floats, rows bottom-up.
bool readDepthFloat(const StoragePath& path, ImageBuffer32& image);
// A BMP of an RGB565 image: 16 bits with bit fields (data at 66) or 24 bits
// (data at 54); rows bottom-up, each padded to 4 bytes.
bool writeBmp(const StoragePath& path, const ImageBuffer16& image, bool as24Bit);
}
