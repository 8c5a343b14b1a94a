/*
 * Converts bi-planar 4:2:0 frames to colour or grey with integer table lookups. BuildYuvTables
 * fills the tables once; YuvToColour then picks a loop by packing and size, where each pixel adds
 * its luma term to the chroma terms of its pair and looks the sum up in the clamp table. Half-size
 * RGB565 has an SSE2 version that computes the same values without the tables, so the constants in
 * both places must stay equal. YuvToGrey reads only the luma and needs no tables. Nothing is
 * allocated or kept between calls, and the caller provides buffers large enough for the window.
 */
#include "Tracking/Platform/YuvConversion.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace VRIX
{
namespace
{
struct Colour
{
    uint8_t r, g, b;
};

template<YuvPacking P>
constexpr int32_t kBytesPerPixel = P == YuvPacking::RGB565 ? 2 : 3;

// For RGB565 the top 5, 6 and 5 bits of the channels are kept: (255, 128, 64) gives 0xF800 |
// 0x0400 | 0x0008 = 0xFC08. The word is written in the machine's byte order, through memcpy
// because out need not be aligned to two bytes.
template<YuvPacking P>
inline void Store(uint8_t* out, int32_t index, Colour c)
{
    if constexpr (P == YuvPacking::RGB565)
    {
        const uint16_t word = static_cast<uint16_t>(((c.r << 8) & 0xF800) | ((c.g << 3) & 0x07E0) | (c.b >> 3));
        std::memcpy(out + 2 * index, &word, 2);
    }
    else
    {
        uint8_t* p = out + 3 * index;
        p[0] = P == YuvPacking::RGB888 ? c.r : c.b;
        p[1] = c.g;
        p[2] = P == YuvPacking::RGB888 ? c.b : c.r;
    }
}

// The three chroma terms of one pair, looked up once for the pixels sharing it.
struct Chroma
{
    int32_t red, green, blue;
    Chroma(const YuvTables& t, const uint8_t* pair, uint32_t u, uint32_t v)
        : red(t.vr[pair[v]]), green(t.ug[pair[u]] + t.vg[pair[v]]), blue(t.ub[pair[u]])
    {
    }
    // The sums can be negative, so t.clamp must point at the entry for 0, not at the start of the
    // block. The extremes come from blue: yt[0] + ub[0] = -18 - 258 = -276 and yt[255] + ub[255] =
    // 278 + 256 = 534, exactly the ends of the table.
    Colour of(const YuvTables& t, int32_t y) const
    {
        return Colour{t.clamp[y + red], t.clamp[y + green], t.clamp[y + blue]};
    }
};

int64_t RowBytes(int32_t stride, int32_t outW, int32_t bytesPerPixel)
{
    // Widened before multiplying so that row offsets in large images do not overflow 32 bits.
    return static_cast<int64_t>(stride != 0 ? stride : outW) * bytesPerPixel;
}

// Rows j of the window go to row j (or outH - 1 - j bottom-up); rows sharing a
// chroma row are converted together, two columns per chroma pair.
template<YuvPacking P>
void ColourFull(const YuvTables& tables, const YuvSource& s, const YuvTarget& d)
{
    const YuvTables t = tables;  // kept in registers (see ColourHalf)
    const int32_t width = s.width, height = s.height, marginX = d.marginX, marginY = d.marginY;
    const int32_t outW = width - 2 * marginX;
    const int32_t outH = height - 2 * marginY;
    const int32_t pairs = width / 2;
    if (outW <= 0 || outH <= 1 || pairs == 0)
        return;
    const int64_t rowBytes = RowBytes(d.stride, outW, kBytesPerPixel<P>);
    const uint8_t* chroma = s.pixels + static_cast<int64_t>(width) * height;
    const bool swap = (d.order & 1) != 0;
    // A pair has two bytes, so V is at whichever index U is not.
    const uint32_t u = s.uIndex, v = 1 - s.uIndex;
    const int32_t rows = (outH / 2) * 2;
    for (int32_t j = 0; j < rows; j += 2)
    {
        const int32_t r = marginY + j;
        const uint8_t* luma0 = s.pixels + static_cast<int64_t>(r) * width + marginX;
        const uint8_t* luma1 = luma0 + width;
        // Row r and r + 1 take chroma row r / 2 (the window's rows are paired
        // from its first row).
        const uint8_t* chromaRow = chroma + static_cast<int64_t>(r / 2) * width;
        uint8_t* out0 = d.pixels + rowBytes * (d.bottomUp ? outH - 1 - j : j);
        uint8_t* out1 = d.pixels + rowBytes * (d.bottomUp ? outH - 2 - j : j + 1);
        int32_t x = 0;
        // Two neighbouring columns share a chroma pair only if the window starts on an even
        // column: with marginX 1, the first two outputs are columns 1 and 2, from pairs 0 and 1.
        // Exchanged pixels also go to the general loop below.
        if (!swap && (marginX & 1) == 0)
        {
            const uint8_t* c = chromaRow + marginX;
            const int32_t blocks = std::min(outW / 2, pairs - marginX / 2);
            for (int32_t b = 0; b < blocks; ++b, c += 2, x += 2)
            {
                const Chroma k(t, c, u, v);
                Store<P>(out0, x, k.of(t, t.yt[luma0[x]]));
                Store<P>(out0, x + 1, k.of(t, t.yt[luma0[x + 1]]));
                Store<P>(out1, x, k.of(t, t.yt[luma1[x]]));
                Store<P>(out1, x + 1, k.of(t, t.yt[luma1[x + 1]]));
            }
        }
        for (; x < outW; ++x)
        {
            // An odd width has one luma column more than its pairs cover. With width 5 and no
            // margin there are 2 pairs, and column 4 asks for pair 2, so it takes pair 1 instead.
            int32_t pair = (marginX + x) / 2;
            if (pair >= pairs)
                pair = pairs - 1;
            const Chroma k(t, chromaRow + 2 * pair, u, v);
            // The order flag exchanges the third and fourth pixel of every
            // complete group of four.
            int32_t position = x;
            // Only the place written changes; luma and chroma still come from column x. With outW
            // 7, columns 2 and 3 trade places, but column 6 stays because its group would end at
            // 7, outside the row.
            if (swap && (x & 3) >= 2 && (x | 3) < outW)
                position = x ^ 1;
            Store<P>(out0, position, k.of(t, t.yt[luma0[x]]));
            Store<P>(out1, position, k.of(t, t.yt[luma1[x]]));
        }
    }
}

#if defined(__SSE2__)
// Four table entries computed as the tables are: the single-precision
// product of (value - offset) and the constant, truncated toward zero (the
// same IEEE operations, so the same values).
inline __m128i Product(__m128i values, int32_t offset, float factor)
{
    // Subtracts the offset as an integer before converting, as BuildYuvTables does. Truncation
    // matters for negative values: -16 * 1.164 = -18.624 becomes -18, not -19.
    const __m128 d = _mm_cvtepi32_ps(_mm_sub_epi32(values, _mm_set1_epi32(offset)));
    return _mm_cvttps_epi32(_mm_mul_ps(d, _mm_set1_ps(factor)));
}

// Eight 16-bit lanes from two groups of four 32-bit ones.
inline __m128i Pack32(__m128i low, __m128i high)
{
    // The sums lie within -276..534: signed saturation keeps them.
    return _mm_packs_epi32(low, high);
}

// Eight RGB565 pixels of half-size row x..x+7: the 2 x 2 luma means of
// columns 2x..2x+15 of both rows and the eight chroma pairs from pair x.
// Saturating to bytes is the clamp table (0 up to 0, 255 from 255).
inline void HalfRgb565x8(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* pairs, uint32_t u,
                         uint8_t* out)
{
    // Even bytes are masked out and odd bytes shifted down, which adds horizontal neighbours
    // without widening first. Four bytes sum to at most 1020, so 16-bit lanes hold the total; 10,
    // 11, 12 and 14 give 47 >> 2 = 11, as in the scalar loop.
    const __m128i zero = _mm_setzero_si128(), lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma0));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma1));
    const __m128i sums = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(a, lowBytes), _mm_srli_epi16(a, 8)),
                                       _mm_add_epi16(_mm_and_si128(b, lowBytes), _mm_srli_epi16(b, 8)));
    const __m128i mean = _mm_srli_epi16(sums, 2);
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs));
    const __m128i first = _mm_and_si128(c, lowBytes), second = _mm_srli_epi16(c, 8);
    // The low byte of each lane is the first byte of the pair, so u == 0 selects it as U.
    const __m128i uu = u == 0 ? first : second, vv = u == 0 ? second : first;
    __m128i rgb[3][2];
    for (int half = 0; half < 2; ++half)
    {
        // Eight lanes are widened to two groups of four because the float products work on 32-bit
        // lanes. Filling with zero is correct as all the values are 0 to 255.
        const __m128i y32 = half == 0 ? _mm_unpacklo_epi16(mean, zero) : _mm_unpackhi_epi16(mean, zero);
        const __m128i u32 = half == 0 ? _mm_unpacklo_epi16(uu, zero) : _mm_unpackhi_epi16(uu, zero);
        const __m128i v32 = half == 0 ? _mm_unpacklo_epi16(vv, zero) : _mm_unpackhi_epi16(vv, zero);
        const __m128i yt = Product(y32, 16, 1.164f);
        rgb[0][half] = _mm_add_epi32(yt, Product(v32, 128, 1.596f));
        // The two chroma products are truncated separately, like the vg and ug entries. For U = V
        // = 129 each truncates to 0, while a single product of the summed factors, -1.204, would
        // give -1.
        rgb[1][half] = _mm_add_epi32(_mm_add_epi32(yt, Product(v32, 128, -0.813f)), Product(u32, 128, -0.391f));
        rgb[2][half] = _mm_add_epi32(yt, Product(u32, 128, 2.018f));
    }
    // Clamped to bytes, then widened again for the packing.
    const __m128i r = _mm_unpacklo_epi8(_mm_packus_epi16(Pack32(rgb[0][0], rgb[0][1]), zero), zero);
    const __m128i g = _mm_unpacklo_epi8(_mm_packus_epi16(Pack32(rgb[1][0], rgb[1][1]), zero), zero);
    const __m128i bl = _mm_unpacklo_epi8(_mm_packus_epi16(Pack32(rgb[2][0], rgb[2][1]), zero), zero);
    const __m128i word = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_epi16(r, 8), _mm_set1_epi16(static_cast<short>(0xF800))),
                                                   _mm_and_si128(_mm_slli_epi16(g, 3), _mm_set1_epi16(0x07E0))),
                                      _mm_srli_epi16(bl, 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), word);
}
#endif

template<YuvPacking P>
void ColourHalf(const YuvTables& tables, const YuvSource& s, const YuvTarget& d)
{
    // Local copies: the byte stores below cannot alias them, so the table
    // pointers stay in registers.
    const YuvTables t = tables;
    const int32_t width = s.width, marginX = d.marginX, marginY = d.marginY;
    // Shifting keeps a negative width negative, so margins wider than the frame are caught by the
    // test below.
    const int32_t outW = (width - 2 * marginX) >> 1;
    const int32_t outH = (s.height - 2 * marginY) >> 1;
    if (outW <= 0 || outH <= 0)
        return;
    const int64_t rowBytes = RowBytes(d.stride, outW, kBytesPerPixel<P>);
    const uint8_t* chroma = s.pixels + static_cast<int64_t>(width) * s.height;
    const uint32_t u = s.uIndex, v = 1 - s.uIndex;
    for (int32_t j = 0; j < outH; ++j)
    {
        const int32_t r = marginY + 2 * j;
        const uint8_t* luma0 = s.pixels + static_cast<int64_t>(r) * width + marginX;
        const uint8_t* luma1 = luma0 + width;
        // Output pixel x takes pair (marginX + 2x) / 2 = marginX / 2 + x,
        // always inside the row.
        const uint8_t* pairs = chroma + static_cast<int64_t>(r / 2) * width + 2 * (marginX / 2);
        uint8_t* out = d.pixels + rowBytes * (d.bottomUp ? outH - 1 - j : j);
        int32_t x = 0;
#if defined(__SSE2__)
        // Eight pixels read 16 luma bytes and 16 chroma bytes of their own.
        if constexpr (P == YuvPacking::RGB565)
            for (; x + 8 <= outW; x += 8)
                HalfRgb565x8(luma0 + 2 * x, luma1 + 2 * x, pairs + 2 * x, u, out + 2 * x);
#endif
        // Finishes what the vector loop left. For RGB565 with outW 20 under SSE2 it starts at x =
        // 16; for the other packings it does the whole row.
        for (; x < outW; ++x)
        {
            const uint8_t* c = pairs + 2 * x;
            const int32_t mean = (luma0[2 * x] + luma0[2 * x + 1] + luma1[2 * x] + luma1[2 * x + 1]) >> 2;
            Store<P>(out, x, Chroma(t, c, u, v).of(t, t.yt[mean]));
        }
    }
}

// Turns the run-time size flag into one of two loops, while the packing is already fixed at
// compile time.
template<YuvPacking P>
void ToColour(const YuvTables& tables, bool half, const YuvSource& source, const YuvTarget& target)
{
    if (half)
        ColourHalf<P>(tables, source, target);
    else
        ColourFull<P>(tables, source, target);
}
}

// clampBlock needs kYuvClampEntries bytes (534 + 276 + 1 = 811) and the other tables 256 entries
// each. YuvTables::clamp is then clampBlock + 276.
void BuildYuvTables(uint8_t* clampBlock, int16_t* vr, int16_t* ub, int16_t* vg, int16_t* ug, int16_t* yt)
{
    for (int32_t s = kYuvClampLow; s <= kYuvClampHigh; ++s)
        clampBlock[s - kYuvClampLow] = static_cast<uint8_t>(s <= 0 ? 0 : s >= 255 ? 255 : s);
    for (int32_t i = 0; i < 256; ++i)
    {
        const float d = static_cast<float>(i - 128);
        // The cast truncates toward zero: vr[0] is -204 from -204.288 and vr[255] is 202 from
        // 202.692. The vector code depends on this rounding and on these same factors.
        vr[i] = static_cast<int16_t>(d * 1.596f);
        ub[i] = static_cast<int16_t>(d * 2.018f);
        vg[i] = static_cast<int16_t>(d * -0.813f);
        ug[i] = static_cast<int16_t>(d * -0.391f);
        yt[i] = static_cast<int16_t>(static_cast<float>(i - 16) * 1.164f);
    }
}

void YuvToColour(const YuvTables& tables, YuvPacking packing, bool half, const YuvSource& source,
                 const YuvTarget& target)
{
    // Chosen once per image, so the row loops contain no test of the packing.
    switch (packing)
    {
    case YuvPacking::RGB565:
        ToColour<YuvPacking::RGB565>(tables, half, source, target);
        break;
    case YuvPacking::RGB888:
        ToColour<YuvPacking::RGB888>(tables, half, source, target);
        break;
    case YuvPacking::BGR888:
        ToColour<YuvPacking::BGR888>(tables, half, source, target);
        break;
    }
}

void YuvToGrey(bool half, const YuvSource& s, const YuvTarget& d)
{
    const int32_t width = s.width, marginX = d.marginX, marginY = d.marginY;
    const int32_t shift = half ? 1 : 0;
    const int32_t outW = (width - 2 * marginX) >> shift;
    const int32_t outH = (s.height - 2 * marginY) >> shift;
    if (outW <= 0 || outH <= 0)
        return;
    const int64_t pitch = d.stride != 0 ? d.stride : outW;
    // The half-size branch returns before the order flag is read, so no pixels are exchanged at
    // this size.
    if (half)
    {
        for (int32_t j = 0; j < outH; ++j)
        {
            const uint8_t* luma0 = s.pixels + static_cast<int64_t>(marginY + 2 * j) * width + marginX;
            const uint8_t* luma1 = luma0 + width;
            uint8_t* out = d.pixels + static_cast<int64_t>(j) * pitch;
            for (int32_t x = 0; x < outW; ++x)
                out[x] = static_cast<uint8_t>((luma0[2 * x] + luma0[2 * x + 1] + luma1[2 * x] + luma1[2 * x + 1]) >> 2);
        }
        return;
    }
    const bool swap = (d.order & 1) != 0;
    // One copy works only if source and output rows follow each other with the same length; a
    // margin or a wider stride would leave gaps that have to be stepped over.
    if (!swap && marginX == 0 && marginY == 0 && pitch == outW)
    {
        std::memcpy(d.pixels, s.pixels, static_cast<size_t>(static_cast<int64_t>(width) * s.height));
        return;
    }
    for (int32_t j = 0; j < outH; ++j)
    {
        const uint8_t* in = s.pixels + static_cast<int64_t>(marginY + j) * width + marginX;
        uint8_t* out = d.pixels + static_cast<int64_t>(j) * pitch;
        std::memcpy(out, in, static_cast<size_t>(outW));
        if (!swap)
            continue;
        // Reads from in because the copy has already filled out, and exchanging within out would
        // need a temporary. A row 1, 2, 3, 4 becomes 1, 2, 4, 3; an incomplete last group stays as
        // copied.
        for (int32_t x = 0; x + 4 <= outW; x += 4)
        {
            out[x + 2] = in[x + 3];
            out[x + 3] = in[x + 2];
        }
    }
}
}
