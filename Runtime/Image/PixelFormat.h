#pragma once
#include <cstdint>

// Pixel layouts as the CPU converters see them, and the row converters that
// copy, convert, scale or filter one row of packed-integer pixels.
//
// A converter is built once per blit from the two layouts and the kind of
// work; its row function then runs once per destination row with only
// shifts, masks and ORs on precomputed records per pixel.

enum PixelFormatFlags : uint32_t
{
    kPixelBitsMask = 0xFFFFu,           // bits per pixel
    kPixelInteger = 0x80000000u,        // bit fields of one little-endian value of 1-4 bytes
    kPixelHalf = 0x40000000u,           // 16-bit floats; masks name element positions
    kPixelFloat = 0x20000000u,          // 32-bit floats; masks name element positions
    kPixelMasked = 0x10000000u,         // built from masks
    kPixelLuminance = 0x08000000u,      // one channel, in blueMask (alphaMask may be set too)
};

struct PixelFormatDesc
{
    uint32_t flags;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
    uint32_t alphaMask;
    uint8_t channelWidth[4];    // blue, green, red, alpha; 0 for an empty mask
    uint8_t channelTopBit[4];   // blue, green, red, alpha; 255 for an empty mask

    constexpr int GetBitsPerPixel() const { return static_cast<int>(flags & kPixelBitsMask); }
    constexpr int GetBytesPerPixel() const { return static_cast<int>((flags & 0xFFF8u) >> 3); }
    // The integer kind is the sign bit of the flags.
    constexpr bool IsInteger() const { return static_cast<int32_t>(flags) < 0; }
    constexpr bool IsHalf() const { return (flags & kPixelHalf) != 0; }
    constexpr bool IsFloat() const { return (flags & kPixelFloat) != 0; }
    constexpr bool IsLuminance() const { return (flags & kPixelLuminance) != 0; }
};

// Flags and the four masks; the width and top-bit bytes are derived.
constexpr bool operator==(const PixelFormatDesc& a, const PixelFormatDesc& b)
{
    return a.flags == b.flags && a.redMask == b.redMask && a.greenMask == b.greenMask && a.blueMask == b.blueMask &&
           a.alphaMask == b.alphaMask;
}

// Index of the highest set bit (255 for 0) and the width from lowest to
// highest set bit (0 for 0).
constexpr void GetMaskShiftAndWidth(uint32_t mask, uint8_t& topBit, uint8_t& width)
{
    if (mask == 0)
    {
        topBit = 255;
        width = 0;
        return;
    }
    const int top = 31 - __builtin_clz(mask);
    const int low = __builtin_ctz(mask);
    topBit = static_cast<uint8_t>(top);
    width = static_cast<uint8_t>(top - low + 1);
}

// Bits per pixel ORed with the kind flag and kPixelMasked; masks stored, and
// per channel its top bit and width.
constexpr PixelFormatDesc MakePixelFormatFromMasks(int bitsPerPixel, uint32_t kindFlag, uint32_t red, uint32_t green,
                                                   uint32_t blue, uint32_t alpha)
{
    PixelFormatDesc desc{};
    desc.flags = static_cast<uint32_t>(bitsPerPixel) | kindFlag | kPixelMasked;
    desc.redMask = red;
    desc.greenMask = green;
    desc.blueMask = blue;
    desc.alphaMask = alpha;
    GetMaskShiftAndWidth(blue, desc.channelTopBit[0], desc.channelWidth[0]);
    GetMaskShiftAndWidth(green, desc.channelTopBit[1], desc.channelWidth[1]);
    GetMaskShiftAndWidth(red, desc.channelTopBit[2], desc.channelWidth[2]);
    GetMaskShiftAndWidth(alpha, desc.channelTopBit[3], desc.channelWidth[3]);
    return desc;
}

inline void InitPixelFormatFromMasks(PixelFormatDesc& desc, int bitsPerPixel, uint32_t kindFlag, uint32_t red,
                                     uint32_t green, uint32_t blue, uint32_t alpha)
{
    desc = MakePixelFormatFromMasks(bitsPerPixel, kindFlag, red, green, blue, alpha);
}

// The layout of a view format (1-8, 13-21, 1000); all zero for any other code.
PixelFormatDesc GetTextureFormatDescriptor(int format);

// Kinds of converter (bit 1 scale, bit 2 convert, bit 4 filter).
enum BlitKind : int
{
    kBlitNone = 0,
    kBlitScale = 1,          // same format, nearest sampling
    kBlitConvert = 2,        // different formats, no scaling
    kBlitConvertScale = 3,   // different formats, nearest sampling
    kBlitBilinear = 5,       // same format, bilinear filtering
};

// A channel value is ((pixel >> rightShift) << leftShift) & mask; a
// replicating conversion ORs in value >> replicateShift (0: none) and keeps
// destinationMask. An all-zero record contributes nothing.
struct ChannelShift
{
    uint32_t leftShift;
    uint32_t rightShift;
    uint32_t replicateShift;
    uint32_t mask;
    uint32_t destinationMask;
};

// One destination row's work. Positions are 16.16 fixed point; scaling kinds
// read source pixel (xStart + i x xStep) >> 16, the others pixel i.
struct BlitRowArgs
{
    void* destination;
    const void* source;
    const void* sourceBelow;   // bilinear filtering only
    uint64_t count;            // destination pixels
    uint32_t xStart;
    uint32_t xStep;
    uint32_t yFraction;        // 0-65535, the weight of the row below
};

struct BlitConverter;
using BlitRowFunction = void (*)(const BlitConverter&, const BlitRowArgs&);

// Built on the stack for one blit; holds no pointers into the images.
struct BlitConverter
{
    ChannelShift red;
    ChannelShift green;
    ChannelShift blue;
    ChannelShift alpha;
    ChannelShift luminance;
    uint32_t fill;             // ORed into every converted pixel
    PixelFormatDesc destinationFormat;
    PixelFormatDesc sourceFormat;
    int kind;
    BlitRowFunction rowFunction;   // null when no converter applies
    // With UseConverterByteTable: per source byte position, the bits each
    // byte value contributes (256 entries a position).
    const uint32_t* byteTable;
};

// Fills the converter for the kind when both layouts have at most 32 bits
// per pixel and the kind is 1, 2, 3 or 5; otherwise the row function stays
// null and the kind 0.
void MakeBlitConverter(BlitConverter& converter, const PixelFormatDesc& destination, const PixelFormatDesc& source,
                       int kind);

// The generic colour conversion is OR-linear in the source bits, so it can
// be tabulated per source byte: one lookup a byte replaces the shifts of
// every channel. Worth it for large blits (filling costs 256 entries a
// source byte). Switches a generic colour conversion's row function to the
// table form, filling storage; false (converter unchanged) for other kinds,
// luminance destinations and specialised rows.
constexpr int kConverterByteTableSize = 4 * 256;
bool UseConverterByteTable(BlitConverter& converter, uint32_t* storage);

// The same without the specialised rows of reference pairs and the
// whole-byte filter: the generic rule they must reproduce.
void MakeGenericBlitConverter(BlitConverter& converter, const PixelFormatDesc& destination,
                              const PixelFormatDesc& source, int kind);

// The reference layouts with hand-tuned rows, in the order they are matched.
enum StandardPixelFormat : int
{
    kStandardLuminance8,
    kStandardRGB332,
    kStandardRGB565,
    kStandardBGR24,
    kStandardARGB1555,
    kStandardARGB4444,
    kStandardBGRA32,
    kStandardRGB24,
    kStandardRGBA32,
    kStandardRGBA4444,
    kStandardPixelFormatCount,
};
// Position of the first equal reference layout, or -1.
int FindStandardPixelFormat(const PixelFormatDesc& desc);
const PixelFormatDesc& GetStandardPixelFormat(int index);

// Per 8-bit value i: {trunc(i x 0.114), trunc(i x 0.587), trunc(i x 0.299), 0}
// (blue, green, red weights, each product in 32-bit float).
struct LuminanceWeight
{
    uint8_t blue, green, red, unused;
};
const LuminanceWeight* GetLuminanceWeights();
// weights[r].red + weights[g].green + weights[b].blue, without rounding
// (white gives 254).
inline uint32_t ComputeLuminance(uint32_t r, uint32_t g, uint32_t b)
{
    const LuminanceWeight* w = GetLuminanceWeights();
    return static_cast<uint32_t>(w[r].red) + w[g].green + w[b].blue;
}
