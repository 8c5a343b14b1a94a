#include "Tracking/Platform/YuvConversion.h"

#include <algorithm>
#include <cstring>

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
    Colour of(const YuvTables& t, int32_t y) const
    {
        return Colour{t.clamp[y + red], t.clamp[y + green], t.clamp[y + blue]};
    }
};

int64_t RowBytes(int32_t stride, int32_t outW, int32_t bytesPerPixel)
{
    return static_cast<int64_t>(stride != 0 ? stride : outW) * bytesPerPixel;
}

// Rows j of the window go to row j (or outH - 1 - j bottom-up); rows sharing a
// chroma row are converted together, two columns per chroma pair.
template<YuvPacking P>
void ColourFull(const YuvTables& t, const YuvSource& s, const YuvTarget& d)
{
    const int32_t width = s.width, height = s.height, marginX = d.marginX, marginY = d.marginY;
    const int32_t outW = width - 2 * marginX;
    const int32_t outH = height - 2 * marginY;
    const int32_t pairs = width / 2;
    if (outW <= 0 || outH <= 1 || pairs == 0)
        return;
    const int64_t rowBytes = RowBytes(d.stride, outW, kBytesPerPixel<P>);
    const uint8_t* chroma = s.pixels + static_cast<int64_t>(width) * height;
    const bool swap = (d.order & 1) != 0;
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
            int32_t pair = (marginX + x) / 2;
            if (pair >= pairs)
                pair = pairs - 1;
            const Chroma k(t, chromaRow + 2 * pair, u, v);
            // The order flag exchanges the third and fourth pixel of every
            // complete group of four.
            int32_t position = x;
            if (swap && (x & 3) >= 2 && (x | 3) < outW)
                position = x ^ 1;
            Store<P>(out0, position, k.of(t, t.yt[luma0[x]]));
            Store<P>(out1, position, k.of(t, t.yt[luma1[x]]));
        }
    }
}

template<YuvPacking P>
void ColourHalf(const YuvTables& t, const YuvSource& s, const YuvTarget& d)
{
    const int32_t width = s.width, marginX = d.marginX, marginY = d.marginY;
    const int32_t outW = (width - 2 * marginX) >> 1;
    const int32_t outH = (s.height - 2 * marginY) >> 1;
    if (outW <= 0 || outH <= 0)
        return;
    const int64_t rowBytes = RowBytes(d.stride, outW, kBytesPerPixel<P>);
    const uint8_t* chroma = s.pixels + static_cast<int64_t>(width) * s.height;
    const uint32_t u = s.uIndex, v = 1 - s.uIndex;
    const int32_t pairs = width / 2;
    for (int32_t j = 0; j < outH; ++j)
    {
        const int32_t r = marginY + 2 * j;
        const uint8_t* luma0 = s.pixels + static_cast<int64_t>(r) * width + marginX;
        const uint8_t* luma1 = luma0 + width;
        const uint8_t* chromaRow = chroma + static_cast<int64_t>(r / 2) * width;
        uint8_t* out = d.pixels + rowBytes * (d.bottomUp ? outH - 1 - j : j);
        for (int32_t x = 0; x < outW; ++x)
        {
            int32_t pair = (marginX + 2 * x) / 2;
            if (pair >= pairs)
                pair = pairs - 1;
            const int32_t mean = (luma0[2 * x] + luma0[2 * x + 1] + luma1[2 * x] + luma1[2 * x + 1]) >> 2;
            Store<P>(out, x, Chroma(t, chromaRow + 2 * pair, u, v).of(t, t.yt[mean]));
        }
    }
}

template<YuvPacking P>
void ToColour(const YuvTables& tables, bool half, const YuvSource& source, const YuvTarget& target)
{
    if (half)
        ColourHalf<P>(tables, source, target);
    else
        ColourFull<P>(tables, source, target);
}
}

void BuildYuvTables(uint8_t* clampBlock, int16_t* vr, int16_t* ub, int16_t* vg, int16_t* ug, int16_t* yt)
{
    for (int32_t s = kYuvClampLow; s <= kYuvClampHigh; ++s)
        clampBlock[s - kYuvClampLow] = static_cast<uint8_t>(s <= 0 ? 0 : s >= 255 ? 255 : s);
    for (int32_t i = 0; i < 256; ++i)
    {
        const float d = static_cast<float>(i - 128);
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
        for (int32_t x = 0; x + 4 <= outW; x += 4)
        {
            out[x + 2] = in[x + 3];
            out[x + 3] = in[x + 2];
        }
    }
}
}
