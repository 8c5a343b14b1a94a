#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Image/Core/FixedPoint.h"
#include "Tracking/Platform/CameraRecords.h"

namespace VRIX
{
class StoragePath;
class KitInputFile;

// A pixel of three bytes (RGB888 and the kit's 24-bit formats).
struct Pixel24
{
    uint8_t bytes[3];
};
static_assert(sizeof(Pixel24) == 3);

// The platform layer's image record, as the kit's images keep it.
using PLImage = ARImageBuffer_;

// The kit's internal image, one template over the pixel element: an owned
// aligned block or a view of pixels owned elsewhere, with a platform image
// record (view) kept in step so it can go to the platform's image functions
// as it is. Rows are stride bytes apart (bufferWidth elements); bufferWidth x
// bufferHeight is the capacity. Owned blocks come from CountedAlignedAlloc.
// The view's format is the requested one, or 0x10001100 + the element size
// when none was requested. An image belongs to one thread at a time.
template<class Element>
class ImageBufferOf
{
public:
    static constexpr uint32_t kElementSize = sizeof(Element);
    static constexpr uint32_t kDefaultFormat = kPixelFormatNone + kElementSize;

    ImageBufferOf() = default;
    // A view of the pixels (owns: the image frees them, they must come from
    // CountedAlignedAlloc); the alignment is the pixels' own.
    ImageBufferOf(Element* pixels, KitSize size, bool owns);
    // A view of foreign pixels whose rows are stride bytes apart (0 or less
    // than a row: the width); never owned.
    ImageBufferOf(Element* pixels, KitSize size, int32_t stride);
    ~ImageBufferOf() { release(); }
    // A deep copy (alignment 16); the owner reference is not copied.
    ImageBufferOf(const ImageBufferOf& other);
    ImageBufferOf& operator=(const ImageBufferOf& other);

    // Releases the image, then makes it a view of foreign pixels as the
    // constructor above does.
    void wrap(Element* pixels, KitSize size, int32_t stride);

    // Keeps the block when the capacity and alignment suffice (reshaping the
    // block when the new width does not fit its shape; contents are not
    // moved), unless forceNew; else a new block (not cleared). False with
    // null pixels when it cannot be had.
    bool resize(KitSize size, uint32_t alignment = 16, bool forceNew = false);
    // Frees owned pixels, zeroes the sizes, drops the owner reference.
    void release();
    // A new block of the size whose pixels all hold the value, with its view
    // set up (the element size's default format unless one was asked for);
    // false for a negative size or when no block can be had.
    bool createFilled(KitSize size, Element value, uint32_t alignment = 16);
    // Resizes to size, then copies the rows (source rows sourceShape.width
    // elements apart; one block copy when the shapes agree).
    void copyFrom(const Element* source, KitSize size, KitSize sourceShape, uint32_t alignment = 16);
    // A deep copy of another image's pixels and buffer shape; false when the
    // size exceeds the shape.
    bool assign(const Element* source, KitSize size, KitSize shape, uint32_t alignment = 16);
    bool assign(const ImageBufferOf& other, uint32_t alignment = 16)
    {
        return assign(other.m_Pixels, other.size(), other.bufferSize(), alignment);
    }
    // The image shaped to targetSize (its pixels let go first when the
    // pixel counts differ), then the source's rows (sourceSize, rows
    // sourceStride bytes apart; 0: a row's bytes) copied into its top-left
    // corner, the rest of it left as it was. False, nothing changed, for a
    // target smaller than the source in either side, a stride below a row,
    // no source pixels to copy or a block that cannot be had.
    bool assignFrom(const Element* source, KitSize sourceSize, int32_t sourceStride, KitSize targetSize,
                    uint32_t alignment = 16);

    // Half size, each pixel the truncated mean of a 2 x 2 block; the buffer
    // sides must be even. The destination's buffer border repeats its last
    // row and column when its buffer is larger than the image. 8-bit only.
    bool downsampleBy2(ImageBufferOf& destination) const
        requires(sizeof(Element) == 1);
    // Quarter size from 4 x 4 blocks; the sides must be multiples of 4.
    bool downsampleBy4(ImageBufferOf& destination) const
        requires(sizeof(Element) == 1);
    // Bilinear scale of this image into the destination's size (both of
    // three bytes a pixel): the corners land on the corners, the last row and
    // column sample 0.001 inside the last source cell and the bottom-right
    // pixel is copied. Channels are truncated once. Nothing when either image
    // is empty or has no pixels.
    void resampleInto(ImageBufferOf& destination) const
        requires(sizeof(Element) == 3);

    Element* pixels() const { return m_Pixels; }
    int32_t width() const { return m_Width; }
    int32_t height() const { return m_Height; }
    KitSize size() const { return KitSize{m_Width, m_Height}; }
    int32_t bufferWidth() const { return m_BufferWidth; }
    int32_t bufferHeight() const { return m_BufferHeight; }
    KitSize bufferSize() const { return KitSize{m_BufferWidth, m_BufferHeight}; }
    int32_t stride() const { return m_Stride; }
    bool ownsPixels() const { return m_OwnsPixels; }
    uint32_t alignment() const { return m_Alignment; }
    Element* row(int32_t y) const { return m_Pixels + static_cast<int64_t>(y) * m_BufferWidth; }

    const PLImage& view() const { return m_View; }
    uint32_t format() const { return m_View.format; }
    uint32_t requestedFormat() const { return m_RequestedFormat; }
    void setRequestedFormat(uint32_t format)
    {
        m_RequestedFormat = format;
        refreshView();
    }
    KitRefCounted* owner() const { return m_Owner.get(); }
    void setOwner(KitRefCounted* owner) { m_Owner = owner; }

private:
    void refreshView();
    // Frees an owned block; the sizes and the view go with it.
    void dropBlock();
    // Frees an owned block and forgets foreign pixels too: an empty image.
    void forgetPixels();

    Element* m_Pixels = nullptr;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_BufferWidth = 0;
    int32_t m_BufferHeight = 0;
    int32_t m_Stride = 0;
    bool m_OwnsPixels = false;
    uint32_t m_Alignment = 16;
    PLImage m_View{0, 0, kDefaultFormat, kARImageViewLeft, nullptr, 0, 0};
    uint32_t m_RequestedFormat = kPixelFormatNone;
    SmartPtr<KitRefCounted> m_Owner;
};

// The instances: 8-bit grey (the one every tracker uses), 2 bytes (RGB565 by
// default; signed for gradients), 3 bytes (RGB888), 4 bytes (RGBA8888 by
// default; float depth and signed integral images).
using ImageBuffer = ImageBufferOf<uint8_t>;
using ImageBuffer16 = ImageBufferOf<uint16_t>;
using ImageBufferI16 = ImageBufferOf<int16_t>;
using ImageBuffer24 = ImageBufferOf<Pixel24>;
using ImageBuffer32 = ImageBufferOf<float>;
using ImageBufferI32 = ImageBufferOf<int32_t>;

extern template class ImageBufferOf<uint8_t>;
extern template class ImageBufferOf<uint16_t>;
extern template class ImageBufferOf<int16_t>;
extern template class ImageBufferOf<Pixel24>;
extern template class ImageBufferOf<float>;
extern template class ImageBufferOf<int32_t>;

// One bit per pixel, the leftmost pixel of a byte in its top bit; rows of
// ((width - 1) >> 3) + 1 bytes in a 16-byte-aligned block. Bits past the width
// in a row's last byte are padding. A mask without bits (never sized, or a
// block that could not be had) ignores every operation.
class BitMask
{
public:
    BitMask() = default;
    ~BitMask();
    BitMask(const BitMask&) = delete;
    BitMask& operator=(const BitMask&) = delete;

    // Nothing when the size is unchanged; a new block only when the byte
    // count changes. Not cleared. A block that cannot be had leaves 0 x 0.
    void resize(KitSize size);
    // Sized to (w, h) (0 for either: the image's), then bit set where a byte
    // of the image region at (x, y) is non-zero. A region outside the image's
    // buffer packs nothing.
    void fromImage(const ImageBuffer& image, int32_t x, int32_t y, int32_t w, int32_t h);
    void clear();
    // Set bits of every byte, padding included.
    int32_t countSetBits();
    // Sets columns [cx - w/2, + w) and rows [cy - h/2, + h), columns clamped
    // to [0, width - 1] (so never the last column), rows clipped.
    void fillRect(int32_t cx, int32_t cy, int32_t w, int32_t h);
    // Byte by byte, when both masks have the same shape; else nothing.
    void orWith(const BitMask& other);
    void andWith(const BitMask& other);
    // Clears row y, then sets columns [max(x, 0), min(x + length, width - 1)).
    void setRowSpan(int32_t x, int32_t y, int32_t length);

    bool get(int32_t x, int32_t y) const;
    void set(int32_t x, int32_t y, bool on);

    int32_t width() const { return m_Width; }
    int32_t height() const { return m_Height; }
    int32_t bytesPerRow() const { return m_BytesPerRow; }
    uint8_t* bits() const { return m_Bits; }
    uint8_t* rowBits(int32_t y) const { return m_Bits + static_cast<int64_t>(y) * m_BytesPerRow; }

private:
    bool sameShape(const BitMask& other) const
    {
        return m_Width == other.m_Width && m_Height == other.m_Height && m_BytesPerRow == other.m_BytesPerRow;
    }
    uint64_t byteCount() const { return static_cast<uint64_t>(m_Height) * static_cast<uint64_t>(m_BytesPerRow); }
    // Sets columns [x0, x1) of a row (0 <= x0 < x1 <= width).
    void setSpan(uint8_t* row, int32_t x0, int32_t x1);

    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_BytesPerRow = 0;
    uint8_t* m_Bits = nullptr;
    KitVector<uint8_t> m_BitCounts;
};

// A grey JPEG ("jpg", "jpeg"), PNG ("png") or PGM ("pgm") by the path's
// extension, case ignored, opened through the storage manager and decoded by
// content; false for any other extension, a path that is no regular file or
// archive entry, a colour image or a file that does not decode whole. Writes
// no log text.
bool readImageGray(const StoragePath& path, ImageBuffer& image);
// The same decoding (JPEG, PNG or PGM by content) of an open file, such as
// an archive member; a positive maxSide refuses wider or taller images.
bool readImageGrayFile(KitInputFile& file, ImageBuffer& image, int32_t maxSide = 0);
// The same decoding of an open file, but an RGB888 image is taken to grey
// (the luma of its channels) rather than refused.
bool readImageLumaFile(KitInputFile& file, ImageBuffer& image, int32_t maxSide = 0);
// The same from bytes in memory (a downloaded image); a positive maxSide
// refuses wider or taller images before their pixels are decoded.
bool readImageGrayBytes(const uint8_t* bytes, uint64_t size, ImageBuffer& image, int32_t maxSide = 0);
// An RGB888 JPEG, PNG or PPM, decoded by content, opened as readImageGray
// opens; on any failure (another pixel format included) the image is left
// empty.
bool readImageRgb(const StoragePath& path, ImageBuffer24& image);
// Hands an image's view to the platform's saver (JPEG or PNG code); the
// platform logs its own failures.
bool saveImageView(const StoragePath& path, const PLImage& view, uint32_t fileType, int32_t quality);
template<class Element>
bool saveJpeg(const StoragePath& path, const ImageBufferOf<Element>& image, int32_t quality)
{
    return saveImageView(path, image.view(), 0x10001201, quality);
}
template<class Element>
bool savePng(const StoragePath& path, const ImageBufferOf<Element>& image)
{
    return saveImageView(path, image.view(), 0x10001202, 100);
}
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
