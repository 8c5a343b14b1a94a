/*
 * Checks pixel format descriptors and the row functions chosen to convert, scale or filter between
 * them. Small helpers pack pixels as little-endian integers, have a BlitConverter set up for a
 * destination, source and kind, and call its row function with a BlitRowArgs. The results are
 * compared with hand-worked bits, with the bit rule written out for each 16-bit value, or with the
 * generic converter run on the same input. A converter must be set up before its row function is
 * called, and a null row function means that the combination is not supported. Random input comes
 * from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Runtime/Image/PixelFormat.h"
#include "Runtime/Image/TextureFormat.h"

namespace
{
const PixelFormatDesc& Standard(int index)
{
    return GetStandardPixelFormat(index);
}

PixelFormatDesc Format(int textureFormat)
{
    return GetTextureFormatDescriptor(textureFormat);
}

// Builds the value from the lowest byte up, whatever the host's byte order, so mask 0xFF means the
// first byte in memory. Up to four bytes fit the result.
uint32_t Load(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// The inverse of Load: bytes of the value above the pixel's width are dropped.
void Store(uint8_t* p, int bytes, uint32_t v)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Converts count source values (pixel i = values[i]) with one row call;
// scaled kinds walk from position 0 by whole pixels.
std::vector<uint32_t> ConvertRow(const PixelFormatDesc& destination, const PixelFormatDesc& source, int kind,
                                 const std::vector<uint32_t>& values, bool generic = false)
{
    BlitConverter converter;
    if (generic)
        MakeGenericBlitConverter(converter, destination, source, kind);
    else
        MakeBlitConverter(converter, destination, source, kind);
    // The fatal form of this check cannot be used in a function that returns a value, so the
    // failure is recorded here and the empty result below keeps the null pointer from being
    // called.
    EXPECT_NE(nullptr, converter.rowFunction);
    if (converter.rowFunction == nullptr)
        return {};
    const int sb = source.GetBytesPerPixel(), db = destination.GetBytesPerPixel();
    // The four spare bytes leave room for a row function that handles a narrow last pixel as a
    // 32-bit word.
    std::vector<uint8_t> in(values.size() * sb + 4), out(values.size() * db + 4);
    for (size_t i = 0; i < values.size(); ++i)
        Store(&in[i * sb], sb, values[i]);
    // In order: destination, source row, row below, pixel count, start position, step and weight
    // of the row below. Position and step have 16 fraction bits, so 0x10000 is one whole pixel.
    // The row below is the same row here because its weight is 0.
    BlitRowArgs args{out.data(), in.data(), in.data(), values.size(), 0, 0x10000, 0};
    converter.rowFunction(converter, args);
    std::vector<uint32_t> result(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        result[i] = Load(&out[i * db], db);
    return result;
}

uint32_t ConvertOne(const PixelFormatDesc& destination, const PixelFormatDesc& source, int kind, uint32_t value)
{
    const std::vector<uint32_t> out = ConvertRow(destination, source, kind, {value});
    // An unsupported pair gives an empty row; reading its first element would be out of bounds, so
    // a conspicuous value is returned instead.
    return out.empty() ? 0xDEADBEEF : out[0];
}

TEST(PixelFormats, DescriptorsOfTheViewFormats)
{
    struct Case
    {
        int format;
        uint32_t flags, r, g, b, a;
    };
    // The low byte of the flags is the pixel size in bits, for example 0x80 = 128 for ARGBFloat.
    // Integer formats have real bit masks, while float formats have one bit per component
    // position: ARGBFloat stores alpha first, so alpha is 1 and red is 2. Formats without a
    // descriptor are zero throughout.
    const Case cases[] = {
        {kTexFormatAlpha8, 0x88000008, 0, 0, 0, 0xFF},
        {kTexFormatARGB4444, 0x90000010, 0x0F00, 0x00F0, 0x000F, 0xF000},
        {kTexFormatARGB32, 0x90000020, 0xFF00, 0xFF0000, 0xFF000000, 0xFF},
        {kTexFormatARGBFloat, 0x30000080, 2, 4, 8, 1},
        {kTexFormatRGB565, 0x90000010, 0xF800, 0x07E0, 0x001F, 0},
        {kTexFormatRGBAHalf, 0x50000040, 1, 2, 4, 8},
        {kTexFormatRFloat, 0x30000020, 1, 0, 0, 0},
        {kTexFormatYUY2, 0x90000010, 0xFF00, 0xFF, 0, 0},
        {kTexFormatABGR32View, 0x90000020, 0xFF000000, 0xFF0000, 0xFF00, 0xFF},
        {kTexFormatR16, 0, 0, 0, 0, 0},
        {kTexFormatDXT1, 0, 0, 0, 0, 0},
        {22, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        const PixelFormatDesc d = Format(c.format);
        EXPECT_EQ(c.flags, d.flags) << c.format;
        EXPECT_EQ((std::vector<uint32_t>{c.r, c.g, c.b, c.a}),
                  (std::vector<uint32_t>{d.redMask, d.greenMask, d.blueMask, d.alphaMask}))
            << c.format;
    }
    // Widths and top bits per blue, green, red, alpha; 255 for an empty mask.
    const PixelFormatDesc rgb565 = Format(kTexFormatRGB565);
    // The arrays run blue, green, red, alpha, the reverse of the mask fields. Green's mask 0x07E0
    // is six bits wide with its top at bit 10.
    EXPECT_EQ((std::vector<int>{5, 6, 5, 0}), (std::vector<int>(rgb565.channelWidth, rgb565.channelWidth + 4)));
    EXPECT_EQ((std::vector<int>{4, 10, 15, 255}), (std::vector<int>(rgb565.channelTopBit, rgb565.channelTopBit + 4)));
    EXPECT_EQ(2, rgb565.GetBytesPerPixel());
    EXPECT_EQ(16, Format(kTexFormatRGBAFloat).GetBytesPerPixel());

    // The reference list matches texture formats by flags and masks; Alpha8,
    // ARGB32, YUY2 and the view format match none.
    EXPECT_EQ(kStandardRGB565, FindStandardPixelFormat(Format(kTexFormatRGB565)));
    EXPECT_EQ(kStandardRGBA4444, FindStandardPixelFormat(Format(kTexFormatRGBA4444)));
    EXPECT_EQ(kStandardBGR24, FindStandardPixelFormat(Format(kTexFormatBGR24)));
    for (int format : {int(kTexFormatAlpha8), int(kTexFormatARGB32), int(kTexFormatYUY2), int(kTexFormatABGR32View)})
        EXPECT_EQ(-1, FindStandardPixelFormat(Format(format))) << format;

    // Luminance: white 254, black 0.
    EXPECT_EQ(254u, ComputeLuminance(255, 255, 255));
    EXPECT_EQ(0u, ComputeLuminance(0, 0, 0));
    // Red alone gives about 0.30 of 255. The integer arithmetic rounds down, which is also why
    // white ends at 254 and not 255.
    EXPECT_EQ(76u, ComputeLuminance(255, 0, 0));
}

TEST(PixelFormats, ConvertersGiveTheRuleBits)
{
    const PixelFormatDesc rgba = Format(kTexFormatRGBA32), bgra = Format(kTexFormatBGRA32);
    const PixelFormatDesc alpha8 = Format(kTexFormatAlpha8), argb4444 = Format(kTexFormatARGB4444);
    struct Case
    {
        const char* what;
        PixelFormatDesc destination, source;
        int kind;
        // Both are little-endian pixel values, so 0xFF080000 in RGBA32 reads as alpha 255, blue 8,
        // green 0 and red 0.
        uint32_t in, out;
    };
    // Plain conversion fills the low bits with one repeat of the channel's top bits: five-bit 31
    // becomes 31 << 3 | 31 >> 2 = 255. One repeat is not enough for very narrow channels, so one
    // bit gives 0x80 | 0x40 = 0xC0 and two bits give 0xC0 | 0x30 = 0xF0. Scaled conversion shifts
    // without repeating, and 31 becomes 0xF8. Missing alpha reads as opaque, missing colour as 0.
    const Case cases[] = {
        {"565 white widens exactly", rgba, Format(kTexFormatRGB565), kBlitConvert, 0xFFFF, 0xFFFFFFFF},
        {"565 white scaled only shifts", rgba, Format(kTexFormatRGB565), kBlitConvertScale, 0xFFFF, 0xFFF8FCF8},
        {"565 blue 1", rgba, Format(kTexFormatRGB565), kBlitConvert, 0x0001, 0xFF080000},
        {"1555 alpha 1 is 0xC0", rgba, Standard(kStandardARGB1555), kBlitConvert, 0x8000, 0xC0000000},
        {"332 blue 3 is 0xF0", rgba, Standard(kStandardRGB332), kBlitConvert, 0x03, 0xFFF00000},
        {"RGB24 gains opaque alpha", rgba, Format(kTexFormatRGB24), kBlitConvert, 0x332211, 0xFF332211},
        {"RGBA32 to RGB24 drops alpha", Format(kTexFormatRGB24), rgba, kBlitConvert, 0x44332211, 0x332211},
        {"4444 scaled to BGRA32 widens alpha", bgra, argb4444, kBlitConvertScale, 0xFFFF, 0xFFF0F0F0},
        {"4444 scaled to RGBA32 shifts all", rgba, argb4444, kBlitConvertScale, 0xFFFF, 0xF0F0F0F0},
        {"BGRA32 scaled to 4444 keeps alpha's top bits", argb4444, bgra, kBlitConvertScale, 0xAB000000, 0xA000},
        {"4444 alpha to Alpha8 is not replicated", alpha8, argb4444, kBlitConvert, 0xF000, 0xF0},
        {"RGBA32 to Alpha8 keeps alpha", alpha8, rgba, kBlitConvert, 0x7F123456, 0x7F},
        {"no alpha to Alpha8 is opaque", alpha8, Format(kTexFormatRGB24), kBlitConvert, 0x123456, 0xFF},
        {"Alpha8 has no colour", rgba, alpha8, kBlitConvert, 0x80, 0x80000000},
        {"YUY2 bytes are plain channels", rgba, Format(kTexFormatYUY2), kBlitConvert, 0x1234, 0xFF003412},
        {"view format 1000", Format(kTexFormatABGR32View), rgba, kBlitConvert, 0x40302010, 0x10203040},
        {"white to Luminance8 is 254", Standard(kStandardLuminance8), rgba, kBlitConvert, 0xFFFFFFFF, 254},
        {"Luminance8 feeds all three", rgba, Standard(kStandardLuminance8), kBlitConvertScale, 0x9A, 0xFF9A9A9A},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, ConvertOne(c.destination, c.source, c.kind, c.in)) << c.what;

    // Nothing applies past 32 bits or for another kind.
    BlitConverter converter;
    MakeBlitConverter(converter, Format(kTexFormatRGBAFloat), rgba, kBlitConvert);
    EXPECT_EQ(nullptr, converter.rowFunction);
    // A refused request also clears the kind, so nothing is left in the object that could pass for
    // a usable converter.
    EXPECT_EQ(0, converter.kind);
    MakeBlitConverter(converter, rgba, Format(kTexFormatRGBAHalf), kBlitConvertScale);
    EXPECT_EQ(nullptr, converter.rowFunction);
    // Both formats are supported here; the kind 4 alone causes the refusal.
    MakeBlitConverter(converter, rgba, bgra, 4);
    EXPECT_EQ(nullptr, converter.rowFunction);
    // The same object works again after the refusals, because a new setup replaces what they left.
    MakeBlitConverter(converter, rgba, bgra, kBlitConvert);
    EXPECT_EQ(kBlitConvert, converter.kind);
}

// Every 16-bit source of the 565 and 4444 layouts against the rule written out.
TEST(PixelFormats, Exhaustive16BitSources)
{
    // All values form a single row, so element v of each result belongs to source value v.
    std::vector<uint32_t> all(65536);
    for (uint32_t v = 0; v < 65536; ++v)
        all[v] = v;
    const PixelFormatDesc rgba = Format(kTexFormatRGBA32), bgra = Format(kTexFormatBGRA32);
    const PixelFormatDesc rgb565 = Format(kTexFormatRGB565), argb4444 = Format(kTexFormatARGB4444);
    const PixelFormatDesc rgba4444 = Format(kTexFormatRGBA4444);
    // These write channels in the order of each layout's bytes: red lowest for RGBA32, blue lowest
    // for BGRA32.
    auto rgbaOf = [](uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; };
    auto bgraOf = [](uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return b | g << 8 | r << 16 | a << 24; };

    const std::vector<uint32_t> wide = ConvertRow(rgba, rgb565, kBlitConvert, all);
    const std::vector<uint32_t> shifted = ConvertRow(rgba, rgb565, kBlitConvertScale, all);
    const std::vector<uint32_t> to4444 = ConvertRow(argb4444, rgb565, kBlitConvert, all);
    const std::vector<uint32_t> from4444 = ConvertRow(bgra, argb4444, kBlitConvert, all);
    const std::vector<uint32_t> from4444Scaled = ConvertRow(bgra, argb4444, kBlitConvertScale, all);
    // The same source and kind as the line before, but into RGBA32, where no specialised row
    // exists. The two differ in alpha: the BGRA32 row repeats the four bits, this one shifts them.
    const std::vector<uint32_t> from4444Generic = ConvertRow(rgba, argb4444, kBlitConvertScale, all);
    const std::vector<uint32_t> fromRgba4444 = ConvertRow(rgba, rgba4444, kBlitConvert, all);
    // The source is the result of an earlier conversion, so this checks 4444 to 8888 to 565 in two
    // steps.
    const std::vector<uint32_t> back565 = ConvertRow(rgb565, bgra, kBlitConvert, from4444);
    int failures = 0;
    // Stops after five mismatches, because one wrong rule would otherwise report thousands of
    // values.
    for (uint32_t v = 0; v < 65536 && failures < 5; ++v)
    {
        const uint32_t r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
        const uint32_t a4 = v >> 12, r4 = (v >> 8) & 15, g4 = (v >> 4) & 15, b4 = v & 15;
        // Multiplying four bits by 0x11 repeats them: 9 becomes 0x99. Going on to 565 keeps the
        // top five bits, 0x99 >> 3 = 19, which equals 9 << 1 | 9 >> 3. Narrowing 565 to 4444 drops
        // low bits without rounding and sets alpha to 15, as the source has none.
        const bool ok =
            wide[v] == rgbaOf(r5 << 3 | r5 >> 2, g6 << 2 | g6 >> 4, b5 << 3 | b5 >> 2, 255) &&
            shifted[v] == rgbaOf(r5 << 3, g6 << 2, b5 << 3, 255) &&
            to4444[v] == (0xF000 | (r5 >> 1) << 8 | (g6 >> 2) << 4 | (b5 >> 1)) &&
            from4444[v] == bgraOf(r4 * 0x11, g4 * 0x11, b4 * 0x11, a4 * 0x11) &&
            from4444Scaled[v] == bgraOf(r4 << 4, g4 << 4, b4 << 4, a4 * 0x11) &&
            from4444Generic[v] == rgbaOf(r4 << 4, g4 << 4, b4 << 4, a4 << 4) &&
            fromRgba4444[v] == rgbaOf((v >> 12) * 0x11, ((v >> 8) & 15) * 0x11, ((v >> 4) & 15) * 0x11,
                                      (v & 15) * 0x11) &&
            back565[v] == ((r4 << 1 | r4 >> 3) << 11 | (g4 << 2 | g4 >> 2) << 5 | (b4 << 1 | b4 >> 3));
        if (!ok)
        {
            ++failures;
            ADD_FAILURE() << "source 0x" << std::hex << v;
        }
    }
}

// The chosen converter's row and the generic rule's over the same random
// source, both rows one byte past alignment (scaled rows step 1.5 pixels).
struct BothRows
{
    std::vector<uint8_t> in, special, generic;
    bool distinct;  // the chosen row is not the generic one
};
BothRows RunBothRows(const PixelFormatDesc& destination, const PixelFormatDesc& source, bool scaled, size_t count,
                     std::mt19937& random)
{
    const int kind = scaled ? kBlitConvertScale : kBlitConvert;
    BlitConverter special, generic;
    MakeBlitConverter(special, destination, source, kind);
    MakeGenericBlitConverter(generic, destination, source, kind);
    const size_t sb = source.GetBytesPerPixel(), db = destination.GetBytesPerPixel();
    // The input holds twice the pixel count because scaled rows read ahead: 97 pixels from 0.5 in
    // steps of 1.5 reach position 144.5. The extra 1 is the misaligned start, and 8 spare bytes
    // follow the row.
    BothRows rows{std::vector<uint8_t>(1 + count * 2 * sb + 8), std::vector<uint8_t>(1 + count * db + 8, 0x55), {},
                  special.rowFunction != generic.rowFunction};
    // Copied before any conversion, so both outputs start with the same 0x55 fill. A byte written
    // outside the row by just one of the functions then normally shows up as a difference.
    rows.generic = rows.special;
    for (uint8_t& byte : rows.in)
        byte = static_cast<uint8_t>(random());
    // Scaled rows start half a pixel in and step by 1.5, so they read source pixels 0, 2, 3, 5 and
    // so on.
    BlitRowArgs args{rows.special.data() + 1, rows.in.data() + 1, rows.in.data() + 1, count, 0x8000,
                     scaled ? 0x18000u : 0u, 0};
    special.rowFunction(special, args);
    args.destination = rows.generic.data() + 1;
    generic.rowFunction(generic, args);
    return rows;
}

// The specialised rows of reference pairs give the generic rule's bits (save
// scaled ARGB4444 to BGRA32's alpha) on random rows starting off alignment.
TEST(PixelFormats, SpecialisedRowsEqualTheGenericRule)
{
    // Each pair is source, then destination, while the converter functions take the destination
    // first.
    const int kConvert[][2] = {{kStandardRGB565, kStandardBGR24},   {kStandardRGB565, kStandardARGB4444},
                               {kStandardRGB565, kStandardBGRA32},  {kStandardRGB565, kStandardRGB24},
                               {kStandardBGR24, kStandardRGB565},   {kStandardBGR24, kStandardARGB4444},
                               {kStandardBGR24, kStandardBGRA32},   {kStandardARGB4444, kStandardRGB565},
                               {kStandardARGB4444, kStandardBGR24}, {kStandardARGB4444, kStandardBGRA32},
                               {kStandardARGB4444, kStandardRGBA32}, {kStandardBGRA32, kStandardRGB565},
                               {kStandardBGRA32, kStandardBGR24},   {kStandardBGRA32, kStandardARGB4444},
                               {kStandardRGBA4444, kStandardBGRA32}, {kStandardRGBA4444, kStandardRGBA32}};
    // One generator serves all pairs in turn, so adding or moving a pair changes the random input
    // of those after it.
    std::mt19937 random(7);
    for (int scaled = 0; scaled < 2; ++scaled)
        for (const auto& pair : kConvert)
        {
            const PixelFormatDesc& source = Standard(pair[0]);
            const PixelFormatDesc& destination = Standard(pair[1]);
            // For scaled rows there is no specialised version from RGBA4444 or into RGB24 or
            // RGBA32; these pairs must get the generic row. The check works both ways: losing a
            // special row fails the test, and so does gaining one.
            const bool hasSpecial = !(scaled && (pair[0] == kStandardRGBA4444 || pair[1] == kStandardRGB24 ||
                                                 pair[1] == kStandardRGBA32));
            // An odd count makes a row function that works on groups of pixels also handle a
            // remainder.
            const size_t count = 97;
            const BothRows rows = RunBothRows(destination, source, scaled, count, random);
            EXPECT_EQ(hasSpecial, rows.distinct) << pair[0] << "->" << pair[1];
            const std::vector<uint8_t>&in = rows.in, &a = rows.special, &b = rows.generic;
            if (scaled && pair[0] == kStandardARGB4444 && pair[1] == kStandardBGRA32)
            {
                for (size_t i = 0; i < count; ++i)
                {
                    // Repeats the position arithmetic of the scaled row to find the pixel it read:
                    // for i = 1, 0x20000 >> 16 is pixel 2, at byte 1 + 4.
                    const uint32_t s = Load(&in[1 + ((0x8000 + i * 0x18000) >> 16) * 2], 2);
                    // Three bytes cover blue, green and red, which must match the generic row.
                    // Alpha is checked on its own, since the special row repeats its four bits and
                    // the generic one leaves the low half zero.
                    ASSERT_EQ(Load(&a[1 + i * 4], 3), Load(&b[1 + i * 4], 3)) << i;
                    ASSERT_EQ((s >> 12) * 0x11, a[1 + i * 4 + 3]) << i;
                }
                // Skips the comparison of whole rows, which would fail on those alpha bytes.
                continue;
            }
            EXPECT_EQ(b, a) << pair[0] << "->" << pair[1] << (scaled ? " scaled" : "");
        }
}

// 32-bit layouts of the same bytes rotated convert by a rotate a pixel: the
// generic rule's bits, scaled or not, on rows off alignment; layouts that are
// no rotation (RGBA32 to BGRA32) or lack a channel keep the generic row.
TEST(PixelFormats, RotatedByteLayoutsEqualTheGenericRule)
{
    const PixelFormatDesc rgba = Format(kTexFormatRGBA32), argb = Format(kTexFormatARGB32);
    const PixelFormatDesc bgra = Format(kTexFormatBGRA32);
    // RGBA32 rotated by 16 bits: red moves from the lowest byte to the third and alpha from the
    // highest to the second.
    const PixelFormatDesc half = MakePixelFormatFromMasks(32, kPixelInteger, 0xFF0000, 0xFF000000, 0xFF, 0xFF00);
    // A rotation would carry the unused byte into alpha, where the rule calls for 255.
    const PixelFormatDesc noAlpha = MakePixelFormatFromMasks(32, kPixelInteger, 0xFF, 0xFF00, 0xFF0000, 0);
    struct Case
    {
        PixelFormatDesc source, destination;
        bool rotated;
    };
    // RGBA32 to ARGB32 is a rotation by 8 bits, 0xAABBGGRR to 0xBBGGRRAA. BGRA32 swaps red and
    // blue while green stays in place, which no rotation can do.
    const Case cases[] = {{rgba, argb, true},   {argb, rgba, true},     {rgba, half, true},
                          {rgba, bgra, false},  {noAlpha, argb, false}};
    std::mt19937 random(3);
    for (const Case& c : cases)
        for (int scaled = 0; scaled < 2; ++scaled)
        {
            const BothRows rows = RunBothRows(c.destination, c.source, scaled, 61, random);
            // Without this check a converter that fell back to the generic row would pass the
            // comparison below against itself.
            EXPECT_EQ(c.rotated, rows.distinct) << c.destination.redMask << scaled;
            EXPECT_EQ(rows.generic, rows.special) << c.destination.redMask << (scaled ? " scaled" : "");
        }
}

// The whole-byte filter (RGBA32, RGB24, Alpha8, YUY2, ...) gives the generic
// rule's bits, at any position and row weight.
TEST(PixelFormats, ByteChannelFilterEqualsTheGenericRule)
{
    std::mt19937 random(11);
    for (int format : {int(kTexFormatRGBA32), int(kTexFormatRGB24), int(kTexFormatAlpha8), int(kTexFormatYUY2),
                       int(kTexFormatARGB32), int(kTexFormatABGR32View)})
    {
        const PixelFormatDesc f = Format(format);
        BlitConverter fast, generic;
        MakeBlitConverter(fast, f, f, kBlitBilinear);
        MakeGenericBlitConverter(generic, f, f, kBlitBilinear);
        // Makes sure that two different functions are compared; the test stops here if they are
        // the same.
        ASSERT_NE(fast.rowFunction, generic.rowFunction) << format;
        const int bytes = f.GetBytesPerPixel();
        // 64 pixels are enough for 40 outputs: the step stays below 1.25, so the last position is
        // under 1 + 39 * 1.25 = 49.75, and its right neighbour is still inside the row.
        std::vector<uint8_t> row(64 * bytes), below(64 * bytes), a(40 * bytes), b(40 * bytes);
        for (int trial = 0; trial < 20; ++trial)
        {
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<uint8_t>(random()), below[i] = static_cast<uint8_t>(random());
            // The step lies between 1 and just under 1.25 pixels, and the lower row's weight can
            // be any fraction from 0 to just below 1.
            const uint32_t step = 0x10000 + (random() & 0x3FFF), fy = random() & 0xFFFF;
            BlitRowArgs args{a.data(), row.data(), below.data(), 40, static_cast<uint32_t>(random() & 0xFFFF), step, fy};
            fast.rowFunction(fast, args);
            args.destination = b.data();
            generic.rowFunction(generic, args);
            ASSERT_EQ(b, a) << format << " trial " << trial;
        }
    }
}

TEST(PixelFormats, BilinearRows)
{
    // Halfway between two pixels of a row (fx 0x8000, fy 0), and a quarter
    // of the way down to the row below.
    struct Case
    {
        const char* what;
        PixelFormatDesc format;
        // left and right are the two pixels of the upper row, below is used for both pixels of the
        // lower row, and fy is the lower row's share in 1/65536.
        uint32_t left, right, below, fy, out;
    };
    // Blends round down within each channel: half of 255 is 127, half of 31 is 15 and half of 15
    // is 7. No remainder may spill into the neighbouring channel, so half of 0xF000 in RGBA4444 is
    // 0x7000, not 0x7800.
    const Case cases[] = {
        {"RGBA32 16-bit weights", Format(kTexFormatRGBA32), 0, 0xFFFFFFFF, 0, 0, 0x7F7F7F7F},
        {"RGB565 red fields 0 and 31, 5-bit weights", Format(kTexFormatRGB565), 0, 0xF800, 0, 0, 15u << 11},
        {"ARGB4444 4-bit weights", Format(kTexFormatARGB4444), 0, 0xFFFF, 0, 0, 0x7777},
        {"BGRA32 8-bit weights", Format(kTexFormatBGRA32), 0, 0xFFFFFFFF, 0, 0, 0x7F7F7F7F},
        {"Alpha8 window", Format(kTexFormatAlpha8), 0, 255, 0, 0, 127},
        // (0, 255 | 0, 0) at fy 0x4000: top 127, bottom 0, 95.
        {"RGB24 down a quarter", Format(kTexFormatRGB24), 0, 0xFFFFFF, 0, 0x4000, 0x5F5F5F},
        // The 8-bit window of a 4-bit channel holds the next lower bits too.
        {"RGBA4444 generic window", Format(kTexFormatRGBA4444), 0x0000, 0xF000, 0x0000, 0, 0x7000},
    };
    for (const Case& c : cases)
    {
        BlitConverter converter;
        MakeBlitConverter(converter, c.format, c.format, kBlitBilinear);
        ASSERT_NE(nullptr, converter.rowFunction) << c.what;
        const int bytes = c.format.GetBytesPerPixel();
        // Eight bytes hold two pixels of the widest format in the table, and the output is a
        // single pixel.
        uint8_t row[8] = {}, below[8] = {}, out[4] = {};
        Store(row, bytes, c.left);
        Store(row + bytes, bytes, c.right);
        Store(below, bytes, c.below);
        Store(below + bytes, bytes, c.below);
        // One pixel at position 0x8000, halfway between left and right. The step has no effect
        // with a count of 1.
        BlitRowArgs args{out, row, below, 1, 0x8000, 0x10000, c.fy};
        converter.rowFunction(converter, args);
        EXPECT_EQ(c.out, Load(out, bytes)) << c.what;
    }
}
}
