#pragma once
#include <cstddef>
#include <cstdint>

// The one reader of the kit's portable images: the grey map ("P5" binary or
// "P2" decimal) whose "# NV21" comment line marks an NV21 frame (luma, then
// the interleaved chroma plane), and the NV21 pixel map ("P6" or "P3" with
// "NV21" in place of the maximum value). The camera stand-in's frame folders
// and the kit's image files both read through it. The header is read a
// character at a time: lines of at most 127 characters; after the magic
// line, empty lines and comment lines are skipped; the size line gives two
// sides in [1, kPortableMaxSide]; the maximum value must begin "255" (or
// "NV21"). Sizes are computed in 64 bits and the pixels must be there before
// anything is allocated for them.
namespace orvex::ui
{
constexpr int kPortableMaxSide = 100000;

enum class PortableKind
{
    kGreyMap,     // P5 / P2, grey or NV21
    kNv21PixMap,  // P6 / P3 with "NV21"
};

// The bytes of an image, read from the front.
class PortableSource
{
public:
    virtual ~PortableSource() = default;
    // The next byte, or -1 at the end.
    virtual int Next() = 0;
    // The bytes that are left.
    virtual uint64_t Remaining() = 0;
    // Exactly count bytes; false when fewer are there.
    virtual bool ReadBlock(uint8_t* out, uint64_t count) = 0;
};

class PortableMemorySource final : public PortableSource
{
public:
    PortableMemorySource(const uint8_t* bytes, uint64_t count) : m_Bytes(bytes), m_Count(count) {}
    int Next() override { return m_Position < m_Count ? m_Bytes[m_Position++] : -1; }
    uint64_t Remaining() override { return m_Count - m_Position; }
    bool ReadBlock(uint8_t* out, uint64_t count) override;

private:
    const uint8_t* m_Bytes;
    uint64_t m_Count;
    uint64_t m_Position = 0;
};

struct PortableHeader
{
    bool binary = false;  // P5 / P6
    bool nv21 = false;
    int width = 0;
    int height = 0;
    uint64_t size = 0;  // pixel bytes: width x height, and half as much again for NV21
};

// Reads the header; false for another kind of file or a header past the limits.
bool ReadPortableHeader(PortableSource& source, PortableKind kind, PortableHeader& header);
// True when the source can still hold the header's pixels (one byte each
// binary; in decimal a digit each and a separator between): checked before
// allocating.
bool PortablePixelsCanFollow(PortableSource& source, const PortableHeader& header);
// The header.size pixel bytes after the header: binary bytes, or decimal
// values (at most 15 digits each, any other character separates) stored one
// byte each. False when fewer come.
bool ReadPortablePixels(PortableSource& source, const PortableHeader& header, uint8_t* out);
}
