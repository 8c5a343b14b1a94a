/*
 * Describes pixel layouts as channel masks and turns a pair of layouts into a converter:
 * shift-and-mask records plus a function that processes one row. The records are computed by
 * constexpr code, so the same rules serve converters built at run time and rows specialised at
 * compile time. Building a converter tries a specialised row first, then a byte rotation, then a
 * generic template chosen by the pixel sizes. Callers run the chosen function with the converter
 * and the row arguments. A filled converter may afterwards be switched to byte lookup tables,
 * which needs its records and formats already in place.
 */
#include "Runtime/Image/PixelFormat.h"

#include <cstring>
#include <initializer_list>

#include "Runtime/Image/TextureFormat.h"

// The reference list and the luminance weights are constant data, computed
// by the compiler: there is nothing to initialise on first use and no guard
// for threads to meet at.

namespace
{
// The single colour channel of a luminance layout is kept in the blue mask, with red and green
// empty. The flags are rewritten to add the luminance bit, which sends conversions into such a
// layout through the luminance rows.
constexpr PixelFormatDesc MakeLuminanceFormat(uint32_t blue, uint32_t alpha)
{
    PixelFormatDesc desc = MakePixelFormatFromMasks(8, kPixelInteger, 0, 0, blue, alpha);
    desc.flags = 8u | kPixelInteger | kPixelLuminance;
    return desc;
}

// Alpha8 is a luminance layout with no colour channel: converting into it yields the source's
// alpha, or 0xFF from the fill when the source has none. It is not among the reference formats, so
// no specialised row is found for it.
constexpr PixelFormatDesc kAlpha8Format = MakeLuminanceFormat(0, 0xFF);

// The position in this array is the kStandard index used by the specialised rows and their table.
// Changing the order here without changing those constants would pair rows with the wrong masks.
constexpr PixelFormatDesc kReferenceFormats[kStandardPixelFormatCount] = {
    MakeLuminanceFormat(0xFF, 0),
    MakePixelFormatFromMasks(8, kPixelInteger, 0xE0, 0x1C, 0x03, 0),
    MakePixelFormatFromMasks(16, kPixelInteger, 0xF800, 0x07E0, 0x001F, 0),
    MakePixelFormatFromMasks(24, kPixelInteger, 0xFF0000, 0xFF00, 0xFF, 0),
    MakePixelFormatFromMasks(16, kPixelInteger, 0x7C00, 0x03E0, 0x001F, 0x8000),
    MakePixelFormatFromMasks(16, kPixelInteger, 0x0F00, 0x00F0, 0x000F, 0xF000),
    MakePixelFormatFromMasks(32, kPixelInteger, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
    MakePixelFormatFromMasks(24, kPixelInteger, 0xFF, 0xFF00, 0xFF0000, 0),
    MakePixelFormatFromMasks(32, kPixelInteger, 0xFF, 0xFF00, 0xFF0000, 0xFF000000),
    MakePixelFormatFromMasks(16, kPixelInteger, 0xF000, 0x0F00, 0x00F0, 0x000F),
};

// The array sits in a struct because a constexpr function cannot return a bare array.
struct LuminanceTable
{
    LuminanceWeight entries[256];
};

constexpr LuminanceTable MakeLuminanceTable()
{
    LuminanceTable table{};
    for (int i = 0; i < 256; ++i)
    {
        // Each product in 32-bit float, truncated toward zero.
        table.entries[i].blue = static_cast<uint8_t>(static_cast<float>(i) * 0.114f);
        // For 255 the three entries are 76 red, 149 green and 29 blue.
        table.entries[i].green = static_cast<uint8_t>(static_cast<float>(i) * 0.587f);
        table.entries[i].red = static_cast<uint8_t>(static_cast<float>(i) * 0.299f);
        table.entries[i].unused = 0;
    }
    return table;
}

constexpr LuminanceTable kLuminanceTable = MakeLuminanceTable();
// Each weight is truncated on its own, so white adds up to 254 and not 255. The sum therefore fits
// in 8 bits, which the luminance record relies on.
static_assert(kLuminanceTable.entries[255].red + kLuminanceTable.entries[255].green +
                      kLuminanceTable.entries[255].blue ==
                  254,
              "white has luminance 254");

// ---- record building

constexpr int TopBit(uint32_t mask)
{
    // The mask must not be 0, since __builtin_clz is undefined for it; callers test for empty
    // masks first. For 0x07E0 the answer is 10.
    return 31 - __builtin_clz(mask);
}

constexpr int MaskWidth(uint32_t mask)
{
    // Counts from the lowest to the highest set bit, so it assumes a mask without gaps. For 0x07E0
    // that is 10 - 5 + 1 = 6.
    return TopBit(mask) - __builtin_ctz(mask) + 1;
}

constexpr uint32_t AlignBits(uint32_t value, int shift)
{
    return shift >= 0 ? value << shift : value >> -shift;
}

constexpr ChannelShift ShiftFor(int d, uint32_t mask, uint32_t destinationMask)
{
    // At most one of the two shifts is non-zero, which lets the pixel code apply both without a
    // branch.
    ChannelShift c{};
    c.leftShift = d > 0 ? static_cast<uint32_t>(d) : 0;
    c.rightShift = d < 0 ? static_cast<uint32_t>(-d) : 0;
    c.mask = mask;
    c.destinationMask = destinationMask;
    return c;
}

// One channel of the conversion rule. The replicating OR is kept only where
// it can set a bit: for a narrowing channel the shifted copy falls below the
// destination mask, and leaving it out (replicateShift 0) lets the row skip it.
constexpr ChannelShift ConvertChannelRecord(uint32_t source, uint32_t destination, bool replicate)
{
    // A channel missing on either side gets an all-zero record, which contributes no bits. A
    // missing colour thus comes out as 0, while a missing source alpha is supplied by the fill.
    if (source == 0 || destination == 0)
        return ChannelShift{};
    // The top bits of the two masks are lined up so the most significant bits survive. Red 0xF800
    // into 0xFF0000 gives d = 8 and mask 0xF80000. The width is 5, and 0xF80000 >> 5 still
    // overlaps the destination, so 31 becomes 0xF8 | 0x07 = 0xFF.
    const int d = TopBit(destination) - TopBit(source);
    ChannelShift c = ShiftFor(d, destination & AlignBits(source, d), destination);
    if (replicate)
    {
        const uint32_t width = static_cast<uint32_t>(MaskWidth(source));
        // The shift is done in 64 bits because a mask may be 32 bits wide, and shifting a 32-bit
        // value by 32 is undefined. From 8 to 5 bits, 0xF800 >> 8 misses the destination mask, so
        // no replication is recorded.
        if (((static_cast<uint64_t>(c.mask) >> width) & destination) != 0)
            c.replicateShift = width;
    }
    return c;
}

// The source colour masks, with a luminance source's one channel feeding all three.
constexpr uint32_t SourceRed(const PixelFormatDesc& f)
{
    return f.IsLuminance() ? f.blueMask : f.redMask;
}
constexpr uint32_t SourceGreen(const PixelFormatDesc& f)
{
    return f.IsLuminance() ? f.blueMask : f.greenMask;
}

// Records of the conversion (replicating unless scaled) between two integer
// layouts, for a colour or a luminance destination.
constexpr BlitConverter BuildConvertRecords(const PixelFormatDesc& destination, const PixelFormatDesc& source,
                                            bool scaled)
{
    BlitConverter c{};
    c.destinationFormat = destination;
    c.sourceFormat = source;
    c.kind = scaled ? kBlitConvertScale : kBlitConvert;
    // A source without alpha is opaque: the whole alpha mask of the destination is ORed into each
    // pixel, for instance 0xFF000000 when RGB24 goes to BGRA32. It is 0 when the destination has
    // no alpha either.
    c.fill = source.alphaMask == 0 ? destination.alphaMask : 0;
    if (destination.IsLuminance())
    {
        // Colour channels to 8 bits with their top bit at bit 7, no replication.
        const uint32_t colour[3] = {SourceRed(source), SourceGreen(source), source.blueMask};
        ChannelShift* out[3] = {&c.red, &c.green, &c.blue};
        // The 0xFF mask keeps each result within the 256 entries of the weight table. A colour the
        // source lacks keeps its zero record and looks up entry 0, whose weight is 0.
        for (int i = 0; i < 3; ++i)
            if (colour[i] != 0)
                *out[i] = ShiftFor(7 - TopBit(colour[i]), 0xFF, 0xFF);
        // Moves the 8-bit sum to the destination's channel. For Alpha8 the blue mask is empty, so
        // the record stays zero and the colours have no effect.
        if (destination.blueMask != 0)
            c.luminance = ShiftFor(TopBit(destination.blueMask) - 7, destination.blueMask, destination.blueMask);
        // No replication is recorded because the luminance rows apply this record with a plain
        // shift and mask.
        c.alpha = ConvertChannelRecord(source.alphaMask, destination.alphaMask, false);
        return c;
    }
    // Scaling conversions only shift. A full RGB565 red of 31 becomes 0xF8 in a BGRA32 row when
    // scaled, but 0xFF when not.
    c.red = ConvertChannelRecord(SourceRed(source), destination.redMask, !scaled);
    c.green = ConvertChannelRecord(SourceGreen(source), destination.greenMask, !scaled);
    c.blue = ConvertChannelRecord(source.blueMask, destination.blueMask, !scaled);
    c.alpha = ConvertChannelRecord(source.alphaMask, destination.alphaMask, !scaled);
    return c;
}

// Bilinear records: the 8-bit window of each channel (its top bit at bit 7,
// not masked by the channel first) and back. The window's right shift is the
// way back's left shift and the other way round.
constexpr ChannelShift BilinearRecord(uint32_t mask)
{
    if (mask == 0)
        return ChannelShift{};
    // For mask 0xF800 this gives a right shift of 8, the window 0xFF and destination mask 0xF800.
    // BilinearChannel applies the shifts the other way round and uses the destination mask to put
    // the result back.
    return ShiftFor(7 - TopBit(mask), 0xFF, mask);
}

constexpr bool Replicates(const BlitConverter& c)
{
    // Lets the row choice skip the replicating OR when no channel needs it.
    return c.red.replicateShift != 0 || c.green.replicateShift != 0 || c.blue.replicateShift != 0 ||
           c.alpha.replicateShift != 0;
}

// ---- pixel access (little-endian values of 1 to 4 bytes)

template <int Bytes>
inline uint32_t LoadPixel(const uint8_t* p)
{
    if constexpr (Bytes == 1)
        return p[0];
    else if constexpr (Bytes == 2)
    {
        uint16_t v;
        // Copying the bytes avoids an unaligned or aliased access; pixel rows need not be aligned
        // to the pixel size.
        std::memcpy(&v, p, 2);
        return v;
    }
    else if constexpr (Bytes == 3)
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    else
    {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
}

template <int Bytes>
inline void StorePixel(uint8_t* p, uint32_t v)
{
    if constexpr (Bytes == 1)
        p[0] = static_cast<uint8_t>(v);
    else if constexpr (Bytes == 2)
    {
        const uint16_t h = static_cast<uint16_t>(v);
        std::memcpy(p, &h, 2);
    }
    else if constexpr (Bytes == 3)
    {
        // Writes exactly three bytes. A 4-byte store would overwrite the next pixel, or run past
        // the end of the row at the last one.
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
    }
    else
        std::memcpy(p, &v, 4);
}

inline uint32_t ShiftMask(const ChannelShift& c, uint32_t p)
{
    // The mask applies after the shifts, so it is expressed in destination bit positions.
    return ((p >> c.rightShift) << c.leftShift) & c.mask;
}

template <bool Replicate>
inline uint32_t ConvertChannel(const ChannelShift& c, uint32_t p)
{
    const uint32_t v = ShiftMask(c, p);
    // With replicateShift 0 the replicating form also returns v, so one row template can serve
    // channels that replicate beside channels that don't.
    if constexpr (Replicate)
        return (v | (v >> c.replicateShift)) & c.destinationMask;
    else
        return v;
}

// ---- row bodies. The records are taken by value: stores through the byte
// pointers could otherwise alias them and force a reload per pixel.

template <int SourceBytes, int DestinationBytes, bool Scaled, bool Replicate>
inline void ConvertRowBody(ChannelShift r, ChannelShift g, ChannelShift b, ChannelShift a, uint32_t fill,
                           const BlitRowArgs& args)
{
    const uint8_t* source = static_cast<const uint8_t*>(args.source);
    uint8_t* destination = static_cast<uint8_t*>(args.destination);
    // Positions are 16.16 fixed point and the integer part selects the source pixel. From 0x8000
    // with a step of 0x20000 the row reads pixels 0, 2 and 4. The caller must choose start, step
    // and count so that no position passes the end of the source row.
    uint32_t x = args.xStart;
    const uint32_t step = args.xStep;
    for (uint64_t i = 0; i < args.count; ++i, destination += DestinationBytes)
    {
        const uint8_t* s = Scaled ? source + static_cast<size_t>(x >> 16) * SourceBytes : source + i * SourceBytes;
        const uint32_t p = LoadPixel<SourceBytes>(s);
        // The records fill separate bit ranges of the destination, so the channels can simply be
        // ORed together with the fill.
        const uint32_t out = fill | ConvertChannel<Replicate>(r, p) | ConvertChannel<Replicate>(g, p) |
                             ConvertChannel<Replicate>(b, p) | ConvertChannel<Replicate>(a, p);
        StorePixel<DestinationBytes>(destination, out);
        if constexpr (Scaled)
            x += step;
    }
}

template <int SourceBytes, int DestinationBytes, bool Scaled, bool Replicate>
void ConvertRow(const BlitConverter& c, const BlitRowArgs& args)
{
    ConvertRowBody<SourceBytes, DestinationBytes, Scaled, Replicate>(c.red, c.green, c.blue, c.alpha, c.fill, args);
}

template <int SourceBytes, int DestinationBytes, bool Scaled>
void LuminanceRow(const BlitConverter& c, const BlitRowArgs& args)
{
    // Local copies serve the same purpose as the by-value records above: byte stores cannot force
    // a reload for each pixel.
    const ChannelShift r = c.red, g = c.green, b = c.blue, a = c.alpha, y = c.luminance;
    const uint32_t fill = c.fill;
    const LuminanceWeight* weights = kLuminanceTable.entries;
    const uint8_t* source = static_cast<const uint8_t*>(args.source);
    uint8_t* destination = static_cast<uint8_t*>(args.destination);
    uint32_t x = args.xStart;
    for (uint64_t i = 0; i < args.count; ++i, destination += DestinationBytes)
    {
        const uint8_t* s = Scaled ? source + static_cast<size_t>(x >> 16) * SourceBytes : source + i * SourceBytes;
        const uint32_t p = LoadPixel<SourceBytes>(s);
        // The weights are already multiplied by the channel value, so a pixel needs three lookups
        // and two additions. Pure 8-bit green of 255 gives 149.
        const uint32_t luminance =
            static_cast<uint32_t>(weights[ShiftMask(r, p)].red) + weights[ShiftMask(g, p)].green +
            weights[ShiftMask(b, p)].blue;
        // The shift record y applies to the finished sum, while alpha comes straight from the
        // source pixel p and bypasses the weights.
        StorePixel<DestinationBytes>(destination, fill | ShiftMask(y, luminance) | ShiftMask(a, p));
        if constexpr (Scaled)
            x += args.xStep;
    }
}

template <int SourceBytes, int DestinationBytes, bool Scaled>
void ByteTableRow(const BlitConverter& c, const BlitRowArgs& args)
{
    const uint32_t* table = c.byteTable;
    const uint32_t fill = c.fill;
    const uint8_t* source = static_cast<const uint8_t*>(args.source);
    uint8_t* destination = static_cast<uint8_t*>(args.destination);
    uint32_t x = args.xStart;
    for (uint64_t i = 0; i < args.count; ++i, destination += DestinationBytes)
    {
        const uint8_t* s = Scaled ? source + static_cast<size_t>(x >> 16) * SourceBytes : source + i * SourceBytes;
        // The table holds 256 entries for each source byte, and each entry is that byte's full
        // contribution to the output pixel. The tables are ORed, which works because shifting,
        // masking and replicating act on each bit independently. UseConverterByteTable must have
        // set byteTable before this row runs.
        uint32_t out = fill | table[s[0]];
        if constexpr (SourceBytes > 1)
            out |= table[256 + s[1]];
        if constexpr (SourceBytes > 2)
            out |= table[512 + s[2]];
        if constexpr (SourceBytes > 3)
            out |= table[768 + s[3]];
        StorePixel<DestinationBytes>(destination, out);
        if constexpr (Scaled)
            x += args.xStep;
    }
}

template <int Bytes>
void NearestCopyRow(const BlitConverter&, const BlitRowArgs& args)
{
    const uint8_t* source = static_cast<const uint8_t*>(args.source);
    uint8_t* destination = static_cast<uint8_t*>(args.destination);
    uint32_t x = args.xStart;
    // Whole pixels are copied unchanged, so the source and destination must share one layout.
    for (uint64_t i = 0; i < args.count; ++i, destination += Bytes, x += args.xStep)
        StorePixel<Bytes>(destination, LoadPixel<Bytes>(source + static_cast<size_t>(x >> 16) * Bytes));
}

// The next column is read only under a non-zero weight, so the last column
// never reads past itself (the blitter's positions stop there with weight 0).
inline size_t NextColumn(uint32_t x)
{
    return static_cast<size_t>(x >> 16) + ((x & 0xFFFF) != 0 ? 1 : 0);
}

inline uint32_t BilinearChannel(const ChannelShift& c, uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11,
                                uint32_t fx, uint32_t fy)
{
    // The two weights add up to 65536 and the window is at most 255, so the products and their sum
    // fit in 32 bits. Results round down: 0 and 255 at fx = 0x8000 give 127.
    const uint32_t top = (ShiftMask(c, p00) * (65536 - fx) + ShiftMask(c, p01) * fx) >> 16;
    const uint32_t bottom = (ShiftMask(c, p10) * (65536 - fx) + ShiftMask(c, p11) * fx) >> 16;
    const uint32_t result = (top * (65536 - fy) + bottom * fy) >> 16;
    // Reverses the window shift, and the destination mask then removes bits of neighbouring
    // channels that the window had let in.
    return ((result >> c.leftShift) << c.rightShift) & c.destinationMask;
}

template <int Bytes>
void BilinearRow(const BlitConverter& c, const BlitRowArgs& args)
{
    const ChannelShift r = c.red, g = c.green, b = c.blue, a = c.alpha;
    const uint8_t* row = static_cast<const uint8_t*>(args.source);
    // The row below is read even when yFraction is 0, so sourceBelow must point to a readable row
    // in that case too, although its weight is then nothing.
    const uint8_t* below = static_cast<const uint8_t*>(args.sourceBelow);
    uint8_t* destination = static_cast<uint8_t*>(args.destination);
    const uint32_t fy = args.yFraction;
    uint32_t x = args.xStart;
    for (uint64_t i = 0; i < args.count; ++i, destination += Bytes, x += args.xStep)
    {
        const size_t left = static_cast<size_t>(x >> 16) * Bytes, right = NextColumn(x) * Bytes;
        const uint32_t fx = x & 0xFFFF;
        const uint32_t p00 = LoadPixel<Bytes>(row + left), p01 = LoadPixel<Bytes>(row + right);
        const uint32_t p10 = LoadPixel<Bytes>(below + left), p11 = LoadPixel<Bytes>(below + right);
        StorePixel<Bytes>(destination, BilinearChannel(r, p00, p01, p10, p11, fx, fy) |
                                           BilinearChannel(g, p00, p01, p10, p11, fx, fy) |
                                           BilinearChannel(b, p00, p01, p10, p11, fx, fy) |
                                           BilinearChannel(a, p00, p01, p10, p11, fx, fy));
    }
}

// The generic filter for layouts whose channels are whole bytes (RGBA32,
// ARGB32, RGB24, YUY2, Alpha8, the view format): each channel's window is
// its byte, so the rule is a per-byte interpolation; keep clears the bytes
// that hold no channel.
template <int Bytes>
void ByteChannelBilinearRow(const BlitConverter& c, const BlitRowArgs& args)
{
    // Holds one mask byte per pixel byte, taken from the union of the channel masks: 0xFF where a
    // channel lives and 0 where none does. The records must therefore be filled before the row
    // runs.
    uint8_t keep[Bytes];
    const uint32_t channels = c.red.destinationMask | c.green.destinationMask | c.blue.destinationMask |
                              c.alpha.destinationMask;
    for (int k = 0; k < Bytes; ++k)
        keep[k] = static_cast<uint8_t>(channels >> (8 * k));
    const uint8_t* row = static_cast<const uint8_t*>(args.source);
    const uint8_t* below = static_cast<const uint8_t*>(args.sourceBelow);
    uint8_t* destination = static_cast<uint8_t*>(args.destination);
    const uint32_t fy = args.yFraction;
    uint32_t x = args.xStart;
    for (uint64_t i = 0; i < args.count; ++i, destination += Bytes, x += args.xStep)
    {
        const size_t left = static_cast<size_t>(x >> 16) * Bytes, right = NextColumn(x) * Bytes;
        const uint32_t fx = x & 0xFFFF;
        for (int k = 0; k < Bytes; ++k)
        {
            // Bytes are interpolated in place, with no shifts and without assembling a pixel. The
            // weights and the truncation match BilinearChannel, so both give the same result for
            // these layouts.
            const uint32_t top = (row[left + k] * (65536 - fx) + row[right + k] * fx) >> 16;
            const uint32_t bottom = (below[left + k] * (65536 - fx) + below[right + k] * fx) >> 16;
            destination[k] = static_cast<uint8_t>(((top * (65536 - fy) + bottom * fy) >> 16) & keep[k]);
        }
    }
}

// ---- specialised rows: the conversion rule of a reference pair with its
// records known to the compiler, which folds them into a plain loop.

template <int Source, int Destination, bool Scaled>
struct ReferencePair
{
    // Uses the same builder as the run-time converters, so a specialised row follows the same
    // channel rules as the generic one.
    static constexpr BlitConverter records =
        BuildConvertRecords(kReferenceFormats[Destination], kReferenceFormats[Source], Scaled);
    static constexpr int sourceBytes = kReferenceFormats[Source].GetBytesPerPixel();
    static constexpr int destinationBytes = kReferenceFormats[Destination].GetBytesPerPixel();
};

template <int Source, int Destination, bool Scaled>
void SpecialisedConvertRow(const BlitConverter&, const BlitRowArgs& args)
{
    using Pair = ReferencePair<Source, Destination, Scaled>;
    // The run-time converter is ignored here; the records are compile-time constants. Changing the
    // fields of a converter after this row was chosen has no effect on its output.
    constexpr BlitConverter c = Pair::records;
    ConvertRowBody<Pair::sourceBytes, Pair::destinationBytes, Scaled, Replicates(c)>(c.red, c.green, c.blue, c.alpha,
                                                                                      c.fill, args);
}

// Scaled ARGB4444 to BGRA32 widens alpha exactly (a x 0x11) and only shifts
// the colour channels.
void ScaledARGB4444ToBGRA32Row(const BlitConverter&, const BlitRowArgs& args)
{
    // An alpha of 0xA becomes 0xAA, while a colour of 0xA becomes 0xA0. The generic scaled row
    // would give 0xA0 for alpha as well. The fill is 0 because ARGB4444 has its own alpha.
    constexpr BlitConverter scaled = ReferencePair<kStandardARGB4444, kStandardBGRA32, true>::records;
    constexpr ChannelShift alpha = ConvertChannelRecord(0xF000, 0xFF000000, true);
    static_assert(alpha.replicateShift == 4, "alpha widens by replication");
    ConvertRowBody<2, 4, true, true>(scaled.red, scaled.green, scaled.blue, alpha, scaled.fill, args);
}

// One channel as the row reads it: shifted down to bit 0 first and masked afterwards, so the mask
// is 31 for a 5-bit field wherever that field lies.
struct FieldSpec
{
    uint32_t shift;
    uint32_t mask;
};

// Raw fields interpolated with N-bit weights; fields past count are unused.
template <int Bytes, int N, int Count, FieldSpec F0, FieldSpec F1, FieldSpec F2, FieldSpec F3>
void SpecialisedBilinearRow(const BlitConverter&, const BlitRowArgs& args)
{
    constexpr FieldSpec fields[4] = {F0, F1, F2, F3};
    constexpr uint32_t one = 1u << N;
    const uint8_t* row = static_cast<const uint8_t*>(args.source);
    const uint8_t* below = static_cast<const uint8_t*>(args.sourceBelow);
    uint8_t* destination = static_cast<uint8_t*>(args.destination);
    // Only the top N bits of the 16-bit fraction are kept. With N = 5, a fraction of 0x8000
    // becomes 16 of 32.
    const uint32_t fy = args.yFraction >> (16 - N);
    uint32_t x = args.xStart;
    for (uint64_t i = 0; i < args.count; ++i, destination += Bytes, x += args.xStep)
    {
        const size_t left = static_cast<size_t>(x >> 16) * Bytes, right = NextColumn(x) * Bytes;
        const uint32_t fx = (x & 0xFFFF) >> (16 - N);
        const uint32_t p00 = LoadPixel<Bytes>(row + left), p01 = LoadPixel<Bytes>(row + right);
        const uint32_t p10 = LoadPixel<Bytes>(below + left), p11 = LoadPixel<Bytes>(below + right);
        uint32_t out = 0;
        for (int f = 0; f < Count; ++f)
        {
            const uint32_t s = fields[f].shift, m = fields[f].mask;
            // With N = 5 and fx = 16, the field values 31 and 0 give (31 x 16) >> 5 = 15.
            const uint32_t top = (((p00 >> s) & m) * (one - fx) + ((p01 >> s) & m) * fx) >> N;
            const uint32_t bottom = (((p10 >> s) & m) * (one - fx) + ((p11 >> s) & m) * fx) >> N;
            // No mask is needed on the way back: an interpolated value cannot exceed the larger of
            // its inputs, so it stays inside its field.
            out |= ((top * (one - fy) + bottom * fy) >> N) << s;
        }
        StorePixel<Bytes>(destination, out);
    }
}

// 32-bit layouts whose four channels are the same whole bytes, rotated (as
// RGBA32 and ARGB32 are): the generic rule moves each byte unchanged, which is
// one rotate a pixel. Answers the left rotation in bits (8, 16, 24), or 0.
int ByteRotation(const PixelFormatDesc& destination, const PixelFormatDesc& source)
{
    if (!source.IsInteger() || !destination.IsInteger() || source.IsLuminance() || destination.IsLuminance() ||
        source.GetBitsPerPixel() != 32 || destination.GetBitsPerPixel() != 32)
        return 0;
    const uint32_t from[4] = {source.redMask, source.greenMask, source.blueMask, source.alphaMask};
    const uint32_t to[4] = {destination.redMask, destination.greenMask, destination.blueMask, destination.alphaMask};
    // The four masks must cover all 32 bits. Together with the whole-byte test that follows, this
    // means each channel has a byte of its own and no byte is left unused.
    if ((from[0] | from[1] | from[2] | from[3]) != 0xFFFFFFFFu)
        return 0;
    for (uint32_t mask : from)
        if (mask == 0 || MaskWidth(mask) != 8 || __builtin_ctz(mask) % 8 != 0)
            return 0;
    // RGBA32 to ARGB32 answers 8: red moves from 0xFF to 0xFF00, and alpha wraps from 0xFF000000
    // round to 0xFF.
    for (int k = 8; k < 32; k += 8)
    {
        bool all = true;
        for (int c = 0; c < 4; ++c)
            all = all && to[c] == ((from[c] << k) | (from[c] >> (32 - k)));
        if (all)
            return k;
    }
    // Identical layouts end here, as the search starts at 8, and so do exchanges that are no
    // rotation, such as RGBA32 to BGRA32, where red and blue swap but green stays.
    return 0;
}

template <int Rotation, bool Scaled>
void RotatedBytesRow(const BlitConverter&, const BlitRowArgs& args)
{
    const uint8_t* source = static_cast<const uint8_t*>(args.source);
    uint8_t* destination = static_cast<uint8_t*>(args.destination);
    uint32_t x = args.xStart;
    for (uint64_t i = 0; i < args.count; ++i, destination += 4)
    {
        const uint8_t* s = Scaled ? source + static_cast<size_t>(x >> 16) * 4 : source + i * 4;
        const uint32_t p = LoadPixel<4>(s);
        // Rotation must lie between 1 and 31, since a shift by 32 would be undefined; the picker
        // below instantiates 8, 16 and 24.
        StorePixel<4>(destination, (p << Rotation) | (p >> (32 - Rotation)));
        if constexpr (Scaled)
            x += args.xStep;
    }
}

BlitRowFunction PickRotatedBytesRow(int rotation, bool scaled)
{
    switch (rotation)
    {
    case 8: return scaled ? &RotatedBytesRow<8, true> : &RotatedBytesRow<8, false>;
    case 16: return scaled ? &RotatedBytesRow<16, true> : &RotatedBytesRow<16, false>;
    case 24: return scaled ? &RotatedBytesRow<24, true> : &RotatedBytesRow<24, false>;
    // A rotation of 0 means no match, and the null answer makes the caller go on to the generic
    // rows.
    default: return nullptr;
    }
}

// ---- selection

template <int SourceBytes, bool Scaled, bool Replicate>
BlitRowFunction PickConvertRowFor(int destinationBytes)
{
    // Turns the run-time pixel size into a template argument, so the size is not tested again for
    // each pixel. The default stands for 4 bytes, since FillConverter has already rejected sizes
    // outside 1 to 4.
    switch (destinationBytes)
    {
    case 1: return &ConvertRow<SourceBytes, 1, Scaled, Replicate>;
    case 2: return &ConvertRow<SourceBytes, 2, Scaled, Replicate>;
    case 3: return &ConvertRow<SourceBytes, 3, Scaled, Replicate>;
    default: return &ConvertRow<SourceBytes, 4, Scaled, Replicate>;
    }
}

template <bool Scaled, bool Replicate>
BlitRowFunction PickConvertRow(int sourceBytes, int destinationBytes)
{
    // The source size is resolved first and the destination size in the nested call, which
    // together select one of 16 instantiations.
    switch (sourceBytes)
    {
    case 1: return PickConvertRowFor<1, Scaled, Replicate>(destinationBytes);
    case 2: return PickConvertRowFor<2, Scaled, Replicate>(destinationBytes);
    case 3: return PickConvertRowFor<3, Scaled, Replicate>(destinationBytes);
    default: return PickConvertRowFor<4, Scaled, Replicate>(destinationBytes);
    }
}

template <int SourceBytes, bool Scaled>
BlitRowFunction PickLuminanceRowFor(int destinationBytes)
{
    switch (destinationBytes)
    {
    case 1: return &LuminanceRow<SourceBytes, 1, Scaled>;
    case 2: return &LuminanceRow<SourceBytes, 2, Scaled>;
    case 3: return &LuminanceRow<SourceBytes, 3, Scaled>;
    default: return &LuminanceRow<SourceBytes, 4, Scaled>;
    }
}

template <bool Scaled>
BlitRowFunction PickLuminanceRow(int sourceBytes, int destinationBytes)
{
    // There is no replication choice here, unlike for the colour rows, because luminance records
    // never replicate.
    switch (sourceBytes)
    {
    case 1: return PickLuminanceRowFor<1, Scaled>(destinationBytes);
    case 2: return PickLuminanceRowFor<2, Scaled>(destinationBytes);
    case 3: return PickLuminanceRowFor<3, Scaled>(destinationBytes);
    default: return PickLuminanceRowFor<4, Scaled>(destinationBytes);
    }
}

// One row of the lookup table: a pair of reference format indices, whether the row scales, and the
// function to run.
struct SpecialisedEntry
{
    int source;
    int destination;
    bool scaled;
    BlitRowFunction row;
};

#define ORVEX_SPECIALISED(S, D, SCALED) \
    SpecialisedEntry{kStandard##S, kStandard##D, SCALED, &SpecialisedConvertRow<kStandard##S, kStandard##D, SCALED>}

// Pairs may be listed for one mode alone: RGB565 to RGB24 has an unscaled entry but no scaled one.
// A pair without an entry falls back to a rotation or a generic row, so leaving one out costs
// speed and not support.
const SpecialisedEntry kSpecialisedConverters[] = {
    ORVEX_SPECIALISED(RGB565, BGR24, false),
    ORVEX_SPECIALISED(RGB565, ARGB4444, false),
    ORVEX_SPECIALISED(RGB565, BGRA32, false),
    ORVEX_SPECIALISED(RGB565, RGB24, false),
    ORVEX_SPECIALISED(BGR24, RGB565, false),
    ORVEX_SPECIALISED(BGR24, ARGB4444, false),
    ORVEX_SPECIALISED(BGR24, BGRA32, false),
    ORVEX_SPECIALISED(ARGB4444, RGB565, false),
    ORVEX_SPECIALISED(ARGB4444, BGR24, false),
    ORVEX_SPECIALISED(ARGB4444, BGRA32, false),
    ORVEX_SPECIALISED(ARGB4444, RGBA32, false),
    ORVEX_SPECIALISED(BGRA32, RGB565, false),
    ORVEX_SPECIALISED(BGRA32, BGR24, false),
    ORVEX_SPECIALISED(BGRA32, ARGB4444, false),
    ORVEX_SPECIALISED(RGBA4444, BGRA32, false),
    ORVEX_SPECIALISED(RGBA4444, RGBA32, false),
    ORVEX_SPECIALISED(RGB565, BGR24, true),
    ORVEX_SPECIALISED(RGB565, ARGB4444, true),
    ORVEX_SPECIALISED(RGB565, BGRA32, true),
    ORVEX_SPECIALISED(BGR24, RGB565, true),
    ORVEX_SPECIALISED(BGR24, ARGB4444, true),
    ORVEX_SPECIALISED(BGR24, BGRA32, true),
    ORVEX_SPECIALISED(ARGB4444, RGB565, true),
    ORVEX_SPECIALISED(ARGB4444, BGR24, true),
    SpecialisedEntry{kStandardARGB4444, kStandardBGRA32, true, &ScaledARGB4444ToBGRA32Row},
    ORVEX_SPECIALISED(BGRA32, RGB565, true),
    ORVEX_SPECIALISED(BGRA32, BGR24, true),
    ORVEX_SPECIALISED(BGRA32, ARGB4444, true),
};

#undef ORVEX_SPECIALISED

BlitRowFunction FindSpecialisedConverter(const PixelFormatDesc& destination, const PixelFormatDesc& source,
                                         bool scaled)
{
    const int s = FindStandardPixelFormat(source);
    const int d = FindStandardPixelFormat(destination);
    // Both layouts must be reference formats. ARGB32 is not one, so its conversions reach the
    // rotation test or the generic rows.
    if (s < 0 || d < 0)
        return nullptr;
    // A linear search is enough, as it runs when a converter is set up and not for each row.
    for (const SpecialisedEntry& entry : kSpecialisedConverters)
        if (entry.source == s && entry.destination == d && entry.scaled == scaled)
            return entry.row;
    return nullptr;
}

BlitRowFunction FindSpecialisedBilinear(const PixelFormatDesc& format)
{
    // These rows use coarser weights than the generic filter. In ARGB4444, with 4-bit weights, a
    // fraction of 0x0FFF becomes 0 and the left pixel is taken alone, where the 16-bit weights
    // would still mix in some of the right one.
    switch (FindStandardPixelFormat(format))
    {
    case kStandardRGB565:
        // Three fields are counted, so the empty fourth specification is never read.
        return &SpecialisedBilinearRow<2, 5, 3, FieldSpec{11, 31}, FieldSpec{5, 63}, FieldSpec{0, 31}, FieldSpec{}>;
    case kStandardARGB4444:
        return &SpecialisedBilinearRow<2, 4, 4, FieldSpec{12, 15}, FieldSpec{8, 15}, FieldSpec{4, 15},
                                       FieldSpec{0, 15}>;
    case kStandardBGR24:
        return &SpecialisedBilinearRow<3, 8, 3, FieldSpec{0, 255}, FieldSpec{8, 255}, FieldSpec{16, 255}, FieldSpec{}>;
    case kStandardBGRA32:
        return &SpecialisedBilinearRow<4, 8, 4, FieldSpec{0, 255}, FieldSpec{8, 255}, FieldSpec{16, 255},
                                       FieldSpec{24, 255}>;
    default:
        return nullptr;
    }
}

BlitRowFunction PickNearestCopyRow(int bytes)
{
    switch (bytes)
    {
    case 1: return &NearestCopyRow<1>;
    case 2: return &NearestCopyRow<2>;
    case 3: return &NearestCopyRow<3>;
    default: return &NearestCopyRow<4>;
    }
}

// Every channel mask is a whole byte (0xFF at a byte boundary) or empty.
bool HasByteChannels(const PixelFormatDesc& f)
{
    // Empty masks are skipped because MaskWidth may not be called with 0. Four-bit layouts such as
    // ARGB4444 fail the width test.
    for (uint32_t mask : {f.redMask, f.greenMask, f.blueMask, f.alphaMask})
        if (mask != 0 && (MaskWidth(mask) != 8 || __builtin_ctz(mask) % 8 != 0))
            return false;
    return true;
}

BlitRowFunction PickBilinearRow(const PixelFormatDesc& format, bool specialised)
{
    // The generic builder passes specialised = false and so gets the mask-based filter even for
    // layouts of whole bytes.
    const bool bytes = specialised && HasByteChannels(format);
    switch (format.GetBytesPerPixel())
    {
    case 1: return bytes ? &ByteChannelBilinearRow<1> : &BilinearRow<1>;
    case 2: return bytes ? &ByteChannelBilinearRow<2> : &BilinearRow<2>;
    case 3: return bytes ? &ByteChannelBilinearRow<3> : &BilinearRow<3>;
    default: return bytes ? &ByteChannelBilinearRow<4> : &BilinearRow<4>;
    }
}

template <int SourceBytes, bool Scaled>
BlitRowFunction PickByteTableRowFor(int destinationBytes)
{
    switch (destinationBytes)
    {
    case 1: return &ByteTableRow<SourceBytes, 1, Scaled>;
    case 2: return &ByteTableRow<SourceBytes, 2, Scaled>;
    case 3: return &ByteTableRow<SourceBytes, 3, Scaled>;
    default: return &ByteTableRow<SourceBytes, 4, Scaled>;
    }
}

template <bool Scaled>
BlitRowFunction PickByteTableRow(int sourceBytes, int destinationBytes)
{
    // Uses the same two-step choice as the convert rows. The source size also decides how many of
    // the 256-entry tables a row reads.
    switch (sourceBytes)
    {
    case 1: return PickByteTableRowFor<1, Scaled>(destinationBytes);
    case 2: return PickByteTableRowFor<2, Scaled>(destinationBytes);
    case 3: return PickByteTableRowFor<3, Scaled>(destinationBytes);
    default: return PickByteTableRowFor<4, Scaled>(destinationBytes);
    }
}

// The conversion of one source value without the fill, by the records.
uint32_t ConvertWithoutFill(const BlitConverter& c, uint32_t p)
{
    // The fill is left out because the byte-table row adds it once per pixel by itself.
    return ConvertChannel<true>(c.red, p) | ConvertChannel<true>(c.green, p) | ConvertChannel<true>(c.blue, p) |
           ConvertChannel<true>(c.alpha, p);
}

// Whole pixels of 1 to 4 bytes; a zero or oversized layout has no rows.
bool HasRowPixels(const PixelFormatDesc& f)
{
    // The bit count is tested as well as the byte count, so the 64- and 128-bit half and float
    // layouts are rejected here.
    return f.GetBitsPerPixel() <= 32 && f.GetBytesPerPixel() >= 1 && f.GetBytesPerPixel() <= 4;
}

void FillConverter(BlitConverter& converter, const PixelFormatDesc& destination, const PixelFormatDesc& source,
                   int kind, bool specialised)
{
    // Clears whatever the converter held before, a byte table included. If a layout is rejected
    // below, just the two formats remain set, so a caller must check for a row function before
    // running one.
    converter = BlitConverter{};
    converter.destinationFormat = destination;
    converter.sourceFormat = source;
    if (!HasRowPixels(destination) || !HasRowPixels(source))
        return;
    const int sourceBytes = source.GetBytesPerPixel();
    const int destinationBytes = destination.GetBytesPerPixel();
    switch (kind)
    {
    case kBlitScale:
        // Chosen by the source size alone; the destination layout is not looked at, so the caller
        // must pass two equal layouts.
        converter.rowFunction = PickNearestCopyRow(sourceBytes);
        break;
    case kBlitConvert:
    case kBlitConvertScale:
    {
        const bool scaled = kind == kBlitConvertScale;
        // This assignment replaces the whole converter, formats and fill included, so the row
        // function has to be set after it.
        converter = BuildConvertRecords(destination, source, scaled);
        // The choices go from the most specific to the most general. The records are kept even
        // when a specialised row ignores them.
        converter.rowFunction = specialised ? FindSpecialisedConverter(destination, source, scaled) : nullptr;
        if (converter.rowFunction == nullptr && specialised)
            converter.rowFunction = PickRotatedBytesRow(ByteRotation(destination, source), scaled);
        if (converter.rowFunction != nullptr)
            break;
        // Luminance comes before the colour rows because it needs the weighted sum. A scaled
        // colour conversion never replicates, so the record test is needed for unscaled rows
        // alone.
        if (destination.IsLuminance())
            converter.rowFunction = scaled ? PickLuminanceRow<true>(sourceBytes, destinationBytes)
                                           : PickLuminanceRow<false>(sourceBytes, destinationBytes);
        else if (scaled)
            converter.rowFunction = PickConvertRow<true, false>(sourceBytes, destinationBytes);
        else
            converter.rowFunction = Replicates(converter) ? PickConvertRow<false, true>(sourceBytes, destinationBytes)
                                                          : PickConvertRow<false, false>(sourceBytes, destinationBytes);
        break;
    }
    case kBlitBilinear:
        // Filtering stays within one layout, so only the source is consulted. When a specialised
        // row is found the channel records stay empty, as that row has its fields built in.
        converter.rowFunction = specialised ? FindSpecialisedBilinear(source) : nullptr;
        if (converter.rowFunction != nullptr)
            break;
        // The generic filters need these records: BilinearRow for its shifts, and
        // ByteChannelBilinearRow for the destination masks.
        converter.red = BilinearRecord(source.redMask);
        converter.green = BilinearRecord(source.greenMask);
        converter.blue = BilinearRecord(source.blueMask);
        converter.alpha = BilinearRecord(source.alphaMask);
        converter.rowFunction = PickBilinearRow(source, specialised);
        break;
    default:
        // An unknown kind leaves the converter without a row function, and its kind is not set.
        return;
    }
    // Reached once a row has been chosen. Scaling and bilinear converters get their kind here,
    // while the conversion builder has already stored the same value.
    converter.kind = kind;
}
}

bool UseConverterByteTable(BlitConverter& converter, uint32_t* storage)
{
    // Switching is refused where tables don't apply or a dedicated row exists. A luminance result
    // is a sum of truncated weights and cannot be split into ORed bytes. After false, the
    // converter is unchanged and still works with its own row.
    if ((converter.kind != kBlitConvert && converter.kind != kBlitConvertScale) ||
        converter.destinationFormat.IsLuminance() ||
        FindSpecialisedConverter(converter.destinationFormat, converter.sourceFormat,
                                 converter.kind == kBlitConvertScale) != nullptr ||
        ByteRotation(converter.destinationFormat, converter.sourceFormat) != 0)
        return false;
    // The storage needs 256 entries per source byte, which is 1024 for a 4-byte source.
    const int sourceBytes = converter.sourceFormat.GetBytesPerPixel();
    // A record without replication has replicateShift 0, and v | v >> 0 is
    // v: the replicating form gives every record's bits.
    for (int k = 0; k < sourceBytes; ++k)
        for (uint32_t b = 0; b < 256; ++b)
            storage[k * 256 + b] = ConvertWithoutFill(converter, b << (8 * k));
    // The pointer is kept, not the contents, so the storage must stay valid and unchanged for as
    // long as the converter is used.
    converter.byteTable = storage;
    const int destinationBytes = converter.destinationFormat.GetBytesPerPixel();
    // Scaling still follows the converter's kind; the change replaces how a pixel is computed, not
    // which pixel is read. For RGB565, each byte's table holds its share of the green field, and
    // the OR joins the two shares.
    converter.rowFunction = converter.kind == kBlitConvertScale
                                ? PickByteTableRow<true>(sourceBytes, destinationBytes)
                                : PickByteTableRow<false>(sourceBytes, destinationBytes);
    return true;
}

const LuminanceWeight* GetLuminanceWeights()
{
    return kLuminanceTable.entries;
}

int FindStandardPixelFormat(const PixelFormatDesc& desc)
{
    // Compares whole descriptors, so a layout with the right masks but different flags should not
    // be taken for a reference format. The answer -1 means none matched.
    for (int i = 0; i < kStandardPixelFormatCount; ++i)
        if (kReferenceFormats[i] == desc)
            return i;
    return -1;
}

const PixelFormatDesc& GetStandardPixelFormat(int index)
{
    // The index is not checked and must lie between 0 and kStandardPixelFormatCount - 1; the -1 of
    // a failed search may not be passed on. The reference points to constant data and stays valid.
    return kReferenceFormats[index];
}

void MakeBlitConverter(BlitConverter& converter, const PixelFormatDesc& destination, const PixelFormatDesc& source,
                       int kind)
{
    // The usual entry point, with the faster rows allowed. For some layouts the results differ
    // slightly from the generic builder's, since specialised bilinear rows use fewer weight bits.
    FillConverter(converter, destination, source, kind, true);
}

void MakeGenericBlitConverter(BlitConverter& converter, const PixelFormatDesc& destination,
                              const PixelFormatDesc& source, int kind)
{
    // Chooses among the rows that work from the converter's own records, or plain copies for
    // scaling. Scaled ARGB4444 to BGRA32 differs from the other builder in alpha: 0xA becomes 0xA0
    // here and 0xAA there.
    FillConverter(converter, destination, source, kind, false);
}

PixelFormatDesc GetTextureFormatDescriptor(int format)
{
    // Integer masks apply to the pixel loaded as a little-endian value, so 0xFF is the first byte
    // in memory. RGB24 therefore stores red first, while BGR24, with red at 0xFF0000, stores it
    // last.
    switch (format)
    {
    case kTexFormatAlpha8: return kAlpha8Format;
    case kTexFormatARGB4444: return MakePixelFormatFromMasks(16, kPixelInteger, 0x0F00, 0x00F0, 0x000F, 0xF000);
    case kTexFormatRGB24: return MakePixelFormatFromMasks(24, kPixelInteger, 0xFF, 0xFF00, 0xFF0000, 0);
    case kTexFormatRGBA32: return MakePixelFormatFromMasks(32, kPixelInteger, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
    // Alpha is the first byte and red the second. This is RGBA32 rotated by one byte, which lets
    // ByteRotation handle conversions between the two.
    case kTexFormatARGB32: return MakePixelFormatFromMasks(32, kPixelInteger, 0xFF00, 0xFF0000, 0xFF000000, 0xFF);
    // In half and float layouts the masks are single bits that number the components, not bit
    // ranges of a pixel. Alpha has bit 1 here and so comes first, whereas RGBAFloat gives that bit
    // to red.
    case kTexFormatARGBFloat: return MakePixelFormatFromMasks(128, kPixelFloat, 2, 4, 8, 1);
    case kTexFormatRGB565: return MakePixelFormatFromMasks(16, kPixelInteger, 0xF800, 0x07E0, 0x001F, 0);
    case kTexFormatBGR24: return MakePixelFormatFromMasks(24, kPixelInteger, 0xFF0000, 0xFF00, 0xFF, 0);
    case kTexFormatRGBA4444: return MakePixelFormatFromMasks(16, kPixelInteger, 0xF000, 0x0F00, 0x00F0, 0x000F);
    case kTexFormatBGRA32: return MakePixelFormatFromMasks(32, kPixelInteger, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    case kTexFormatRHalf: return MakePixelFormatFromMasks(16, kPixelHalf, 1, 0, 0, 0);
    case kTexFormatRGHalf: return MakePixelFormatFromMasks(32, kPixelHalf, 1, 2, 0, 0);
    case kTexFormatRGBAHalf: return MakePixelFormatFromMasks(64, kPixelHalf, 1, 2, 4, 8);
    case kTexFormatRFloat: return MakePixelFormatFromMasks(32, kPixelFloat, 1, 0, 0, 0);
    case kTexFormatRGFloat: return MakePixelFormatFromMasks(64, kPixelFloat, 1, 2, 0, 0);
    case kTexFormatRGBAFloat: return MakePixelFormatFromMasks(128, kPixelFloat, 1, 2, 4, 8);
    // The two bytes are described as red and green channels with no alpha. Both are whole bytes,
    // so the byte-wise filter can interpolate them.
    case kTexFormatYUY2: return MakePixelFormatFromMasks(16, kPixelInteger, 0xFF00, 0xFF, 0, 0);
    case kTexFormatABGR32View:
        return MakePixelFormatFromMasks(32, kPixelInteger, 0xFF000000, 0xFF0000, 0xFF00, 0xFF);
    // Formats without a per-pixel layout, such as the compressed ones, get the empty descriptor,
    // and FillConverter then chooses no row for them.
    default: return PixelFormatDesc{};
    }
}
