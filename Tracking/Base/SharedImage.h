#pragma once
#include <cstdint>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/PixelFormats.h"

namespace VRIX
{
struct KitSize
{
    int32_t width;
    int32_t height;
    bool operator==(const KitSize& other) const { return width == other.width && height == other.height; }
};

// A counted image that owns its pixels (a KitMemoryBuffer) or describes pixels
// owned elsewhere, so camera frames and derived images pass between graph
// threads without copies. The producer writes the pixels before publishing
// the image; afterwards they are only read. The fields are not locked.
class SharedImage : public KitRefCounted
{
public:
    SharedImage();
    ~SharedImage() override;

    // A new image (count 0) with a buffer of exactly that size; null for sizes
    // allocate refuses.
    static SharedImage* create(KitSize size, uint32_t format, uint32_t alignment);

    // Takes a new buffer of stride x padded height bytes, stride = padded width x
    // bits per pixel / 8. False (the image unchanged) for negative sizes, a
    // padded size below the size, a stride beyond 32 bits or a buffer that
    // cannot be had.
    bool allocate(KitSize size, KitSize padded, uint32_t format, uint32_t alignment);
    // Describes pixels owned elsewhere (stride 0: width x bits / 8) and answers
    // their alignment. The buffer is left as it was.
    uint32_t wrap(KitSize size, uint32_t format, void* pixels, int32_t stride);
    // As wrap, but false when the image owns a buffer.
    bool wrapIfUnowned(KitSize size, uint32_t format, void* pixels, int32_t stride);

    // Copies pixels of the source format (this image's format is neither
    // changed nor checked). False when the sizes differ, or when the copy would
    // run past the end of this image's own buffer.
    bool copyPixels(const void* pixels, KitSize size, KitSize padded, uint32_t format);
    bool copyFrom(const SharedImage& other);
    // An image buffer of the image primitives: its padded width is stride x 8 /
    // bits per pixel, its padded height its height.
    bool copyFromImageBuffer(const void* pixels, KitSize size, uint32_t format, int32_t stride);

    KitMemoryBuffer* buffer() const { return m_Buffer.get(); }
    uint8_t* pixels() const { return m_Pixels; }
    uint32_t alignment() const { return m_Alignment; }
    int32_t width() const { return m_Width; }
    int32_t height() const { return m_Height; }
    KitSize size() const { return KitSize{m_Width, m_Height}; }
    int32_t paddedWidth() const { return m_PaddedWidth; }
    int32_t paddedHeight() const { return m_PaddedHeight; }
    KitSize paddedSize() const { return KitSize{m_PaddedWidth, m_PaddedHeight}; }
    int32_t stride() const { return m_Stride; }
    uint32_t format() const { return m_Format; }

    // Settled by the parts that use them; allocate and wrap reset the value.
    uint64_t userValue() const { return m_UserValue; }
    void setUserValue(uint64_t value) { m_UserValue = value; }
    const SmartPtr<KitRefCounted>& related() const { return m_Related; }
    void setRelated(KitRefCounted* object) { m_Related = object; }

private:
    SmartPtr<KitMemoryBuffer> m_Buffer;
    uint8_t* m_Pixels;
    uint32_t m_Alignment;
    int32_t m_Width;
    int32_t m_Height;
    int32_t m_PaddedWidth;
    int32_t m_PaddedHeight;
    int32_t m_Stride;
    uint32_t m_Format;
    uint64_t m_UserValue;
    SmartPtr<KitRefCounted> m_Related;
};
}
