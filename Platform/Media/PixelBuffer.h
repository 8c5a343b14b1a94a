#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/Media/MediaTime.h"

// Pixel buffers and sample buffers: frames of camera capture and movie
// reading. A pixel buffer's memory is reachable only between a lock and its
// unlock, as on the phone. Shared between threads by reference counting.
namespace orvex::media
{
// Four-character code of 32-bit BGRA pixels.
constexpr uint32_t kPixelFormat32BGRA = 0x42475241;

enum PixelBufferLockFlags : uint32_t
{
    kPixelBufferLockReadOnly = 1,
};

// Status codes of the pixel-buffer and texture-cache calls.
enum MediaStatus : int32_t
{
    kMediaSuccess = 0,
    kMediaInvalidArgument = -6661,
    kMediaAllocationFailed = -6662,
    kMediaInvalidPixelFormat = -6680,
    kMediaInvalidSize = -6681,
    kMediaPixelBufferNotOpenGLCompatible = -6683,
    kMediaPixelBufferNotMetalCompatible = -6684,
};

struct PixelBufferAttributes
{
    bool openGLESCompatible = false;
    bool metalCompatible = false;
};

class PixelBuffer
{
public:
    typedef PixelBufferAttributes Attributes;

    // Only 32-bit BGRA; null for another format or a size outside 1-8192.
    // Rows start 64-byte aligned, so a row may be longer than its pixels.
    static std::shared_ptr<PixelBuffer> Create(int width, int height, uint32_t pixelFormat,
                                               const Attributes& attributes = Attributes());

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    size_t GetBytesPerRow() const { return m_BytesPerRow; }
    uint32_t GetPixelFormat() const { return m_PixelFormat; }
    const Attributes& GetAttributes() const { return m_Attributes; }

    // Locks nest; a read-only lock promises not to write.
    MediaStatus LockBaseAddress(uint32_t flags);
    // Needs the same flags as the lock it ends.
    MediaStatus UnlockBaseAddress(uint32_t flags);
    bool IsLocked() const { return m_Locks.load() > 0; }
    // Null while the buffer is not locked.
    uint8_t* GetBaseAddress() const { return IsLocked() ? m_Pixels.get() : nullptr; }

    PixelBuffer(int width, int height, uint32_t pixelFormat, size_t bytesPerRow, const Attributes& attributes);

private:
    int m_Width;
    int m_Height;
    uint32_t m_PixelFormat;
    size_t m_BytesPerRow;
    Attributes m_Attributes;
    std::unique_ptr<uint8_t[]> m_Pixels;
    std::atomic<int> m_Locks{0};
    std::atomic<int> m_WriteLocks{0};
};
typedef std::shared_ptr<PixelBuffer> PixelBufferRef;

// One frame with its presentation time.
struct SampleBuffer
{
    PixelBufferRef imageBuffer;
    MediaTime presentationTime;
};
typedef std::shared_ptr<SampleBuffer> SampleBufferRef;
}
