#include "Tracking/Platform/PixelConverter.h"

#include <algorithm>
#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX
{
namespace
{
constexpr int32_t kClampLow = -276;

bool IsHalf(const float scale[2])
{
    return scale[0] == 0.5f && scale[1] == 0.5f;
}

struct Colour
{
    uint8_t r, g, b;
};

template<bool RGB565>
inline void Store(uint8_t* out, int32_t index, Colour c)
{
    if constexpr (RGB565)
    {
        const uint16_t word =
            static_cast<uint16_t>(((c.r << 8) & 0xF800) | ((c.g << 3) & 0x07E0) | (c.b >> 3));
        std::memcpy(out + 2 * index, &word, 2);
    }
    else
    {
        out[3 * index] = c.r;
        out[3 * index + 1] = c.g;
        out[3 * index + 2] = c.b;
    }
}
}

PixelConverter::PixelConverter(uint32_t ownFormat, uint32_t uIndex)
    : m_OwnFormat(ownFormat), m_UIndex(uIndex), m_ClampZero(m_Clamp - kClampLow), m_Stopwatch(PLStopwatchCreate())
{
    for (int32_t s = kClampLow; s <= 534; ++s)
        m_Clamp[s - kClampLow] = static_cast<uint8_t>(s <= 0 ? 0 : s >= 255 ? 255 : s);
    // Single-precision products truncated toward zero.
    for (int32_t i = 0; i < 256; ++i)
    {
        const float d = static_cast<float>(i - 128);
        m_RedV[i] = static_cast<int16_t>(d * 1.596f);
        m_BlueU[i] = static_cast<int16_t>(d * 2.018f);
        m_GreenV[i] = static_cast<int16_t>(d * -0.813f);
        m_GreenU[i] = static_cast<int16_t>(d * -0.391f);
        m_Luma[i] = static_cast<int16_t>(static_cast<float>(i - 16) * 1.164f);
    }
}

PixelConverter::~PixelConverter()
{
    PLStopwatchDestroy(m_Stopwatch);
}

bool PixelConverter::canConvert(uint32_t source, uint32_t target, const float scale[2]) const
{
    if (source != m_OwnFormat || scale == nullptr)
        return false;
    const bool makes = target == kPixelFormatGrayscale || target == kPixelFormatRGB565 ||
                       target == kPixelFormatRGB888 || target == kPixelFormatNV12 || makesFamily(target);
    const bool scaleOk = (scale[0] == 1.0f && scale[1] == 1.0f) || IsHalf(scale);
    return makes && scaleOk;
}

void PixelConverter::reportTime(void*)
{
    uint64_t microseconds = 0;
    PLStopwatchStop(m_Stopwatch, &microseconds);
    PLPerfLogValue("PixelConversionTime", "\"value\":%f", static_cast<double>(microseconds) / 1000.0);
}

// Rows j of the window go to row j (or outH - 1 - j bottom-up); rows sharing a
// chroma row are converted together, two columns per chroma pair.
template<bool RGB565>
void PixelConverter::colourFull(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                                uint32_t order, int32_t marginX, int32_t marginY, bool bottomUp, int32_t stride) const
{
    const int32_t outW = width - 2 * marginX;
    const int32_t outH = height - 2 * marginY;
    const int32_t pairs = width / 2;
    if (outW <= 0 || outH <= 1 || pairs == 0)
        return;
    const int32_t bytesPerPixel = RGB565 ? 2 : 3;
    const int64_t rowBytes = static_cast<int64_t>(stride != 0 ? stride : outW) * bytesPerPixel;
    const uint8_t* chroma = source + static_cast<int64_t>(width) * height;
    const bool swap = (order & 1) != 0;
    const uint32_t u = m_UIndex, v = 1 - m_UIndex;
    const int32_t rows = (outH / 2) * 2;
    for (int32_t j = 0; j < rows; j += 2)
    {
        const int32_t r = marginY + j;
        const uint8_t* luma0 = source + static_cast<int64_t>(r) * width + marginX;
        const uint8_t* luma1 = luma0 + width;
        // Row r and r + 1 take chroma row r / 2 (the window's rows are paired
        // from its first row).
        const uint8_t* chromaRow = chroma + static_cast<int64_t>(r / 2) * width;
        uint8_t* out0 = destination + rowBytes * (bottomUp ? outH - 1 - j : j);
        uint8_t* out1 = destination + rowBytes * (bottomUp ? outH - 2 - j : j + 1);
        int32_t x = 0;
        if (!swap && (marginX & 1) == 0)
        {
            // Two columns share a chroma pair: its terms are looked up once
            // for the 2 x 2 block.
            const uint8_t* c = chromaRow + marginX;
            const int32_t blocks = std::min(outW / 2, pairs - marginX / 2);
            for (int32_t b = 0; b < blocks; ++b, c += 2, x += 2)
            {
                const int32_t red = m_RedV[c[v]];
                const int32_t green = m_GreenU[c[u]] + m_GreenV[c[v]];
                const int32_t blue = m_BlueU[c[u]];
                const int32_t y00 = m_Luma[luma0[x]], y01 = m_Luma[luma0[x + 1]];
                const int32_t y10 = m_Luma[luma1[x]], y11 = m_Luma[luma1[x + 1]];
                Store<RGB565>(out0, x, Colour{m_ClampZero[y00 + red], m_ClampZero[y00 + green], m_ClampZero[y00 + blue]});
                Store<RGB565>(out0, x + 1,
                              Colour{m_ClampZero[y01 + red], m_ClampZero[y01 + green], m_ClampZero[y01 + blue]});
                Store<RGB565>(out1, x, Colour{m_ClampZero[y10 + red], m_ClampZero[y10 + green], m_ClampZero[y10 + blue]});
                Store<RGB565>(out1, x + 1,
                              Colour{m_ClampZero[y11 + red], m_ClampZero[y11 + green], m_ClampZero[y11 + blue]});
            }
        }
        for (; x < outW; ++x)
        {
            int32_t pair = (marginX + x) / 2;
            if (pair >= pairs)
                pair = pairs - 1;
            const uint8_t* c = chromaRow + 2 * pair;
            const int32_t red = m_RedV[c[v]];
            const int32_t green = m_GreenU[c[u]] + m_GreenV[c[v]];
            const int32_t blue = m_BlueU[c[u]];
            // The order flag exchanges the third and fourth pixel of every
            // complete group of four.
            int32_t position = x;
            if (swap && (x & 3) >= 2 && (x | 3) < outW)
                position = x ^ 1;
            const int32_t y0 = m_Luma[luma0[x]];
            const int32_t y1 = m_Luma[luma1[x]];
            Store<RGB565>(out0, position,
                          Colour{m_ClampZero[y0 + red], m_ClampZero[y0 + green], m_ClampZero[y0 + blue]});
            Store<RGB565>(out1, position,
                          Colour{m_ClampZero[y1 + red], m_ClampZero[y1 + green], m_ClampZero[y1 + blue]});
        }
    }
}

template<bool RGB565>
void PixelConverter::colourHalf(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                                int32_t marginX, int32_t marginY, bool bottomUp, int32_t stride) const
{
    const int32_t outW = (width - 2 * marginX) >> 1;
    const int32_t outH = (height - 2 * marginY) >> 1;
    if (outW <= 0 || outH <= 0)
        return;
    const int32_t bytesPerPixel = RGB565 ? 2 : 3;
    const int64_t rowBytes = static_cast<int64_t>(stride != 0 ? stride : outW) * bytesPerPixel;
    const uint8_t* chroma = source + static_cast<int64_t>(width) * height;
    const uint32_t u = m_UIndex, v = 1 - m_UIndex;
    const int32_t pairs = width / 2;
    for (int32_t j = 0; j < outH; ++j)
    {
        const int32_t r = marginY + 2 * j;
        const uint8_t* luma0 = source + static_cast<int64_t>(r) * width + marginX;
        const uint8_t* luma1 = luma0 + width;
        const uint8_t* chromaRow = chroma + static_cast<int64_t>(r / 2) * width;
        uint8_t* out = destination + rowBytes * (bottomUp ? outH - 1 - j : j);
        for (int32_t x = 0; x < outW; ++x)
        {
            int32_t pair = (marginX + 2 * x) / 2;
            if (pair >= pairs)
                pair = pairs - 1;
            const uint8_t* c = chromaRow + 2 * pair;
            const int32_t mean = (luma0[2 * x] + luma0[2 * x + 1] + luma1[2 * x] + luma1[2 * x + 1]) >> 2;
            const int32_t y = m_Luma[mean];
            Store<RGB565>(out, x,
                          Colour{m_ClampZero[y + m_RedV[c[v]]], m_ClampZero[y + m_GreenU[c[u]] + m_GreenV[c[v]]],
                                 m_ClampZero[y + m_BlueU[c[u]]]});
        }
    }
}

void PixelConverter::greyFull(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                              uint32_t order, int32_t marginX, int32_t marginY) const
{
    const int32_t outW = width - 2 * marginX;
    const int32_t outH = height - 2 * marginY;
    if (outW <= 0 || outH <= 0)
        return;
    const bool swap = (order & 1) != 0;
    if (!swap && marginX == 0 && marginY == 0)
    {
        std::memcpy(destination, source, static_cast<size_t>(static_cast<int64_t>(width) * height));
        return;
    }
    for (int32_t j = 0; j < outH; ++j)
    {
        const uint8_t* in = source + static_cast<int64_t>(marginY + j) * width + marginX;
        uint8_t* out = destination + static_cast<int64_t>(j) * outW;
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

void PixelConverter::greyHalf(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                              int32_t marginX, int32_t marginY) const
{
    const int32_t outW = (width - 2 * marginX) >> 1;
    const int32_t outH = (height - 2 * marginY) >> 1;
    if (outW <= 0 || outH <= 0)
        return;
    for (int32_t j = 0; j < outH; ++j)
    {
        const uint8_t* luma0 = source + static_cast<int64_t>(marginY + 2 * j) * width + marginX;
        const uint8_t* luma1 = luma0 + width;
        uint8_t* out = destination + static_cast<int64_t>(j) * outW;
        for (int32_t x = 0; x < outW; ++x)
            out[x] = static_cast<uint8_t>((luma0[2 * x] + luma0[2 * x + 1] + luma1[2 * x] + luma1[2 * x + 1]) >> 2);
    }
}

// The half-size frame of the caller's buffer: luma means of 2 x 2 blocks, then
// chroma rows of the half width, each pair the mean of the 2 x 2 pairs it
// covers (in the target's pair order).
void PixelConverter::familyHalf(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                                bool swap) const
{
    const int32_t halfW = width >> 1;
    const int32_t halfH = height >> 1;
    if (halfW <= 0 || halfH <= 0)
        return;
    greyHalf(source, width, height, destination, 0, 0);
    const uint8_t* chroma = source + static_cast<int64_t>(width) * height;
    uint8_t* out = destination + static_cast<int64_t>(halfW) * halfH;
    for (int32_t cy = 0; cy < halfH / 2; ++cy)
    {
        const uint8_t* row0 = chroma + static_cast<int64_t>(2 * cy) * width;
        const uint8_t* row1 = row0 + width;
        uint8_t* outRow = out + static_cast<int64_t>(cy) * halfW;
        for (int32_t cx = 0; cx < halfW / 2; ++cx)
        {
            const int32_t i = 4 * cx;
            const int32_t first = (row0[i] + row0[i + 2] + row1[i] + row1[i + 2]) >> 2;
            const int32_t second = (row0[i + 1] + row0[i + 3] + row1[i + 1] + row1[i + 3]) >> 2;
            outRow[2 * cx] = static_cast<uint8_t>(swap ? second : first);
            outRow[2 * cx + 1] = static_cast<uint8_t>(swap ? first : second);
        }
    }
}

bool PixelConverter::convert(uint32_t target, const uint8_t* source, int32_t width, int32_t height,
                             const float scale[2], uint8_t* destination, uint32_t order, int32_t marginX,
                             int32_t marginY, uint8_t bottomUp, int32_t stride, void* report)
{
    PLStopwatchStart(m_Stopwatch);
    const bool half = scale != nullptr && IsHalf(scale);
    bool made = true;
    switch (target)
    {
    case kPixelFormatGrayscale:
        if (half)
            greyHalf(source, width, height, destination, marginX, marginY);
        else
            greyFull(source, width, height, destination, order, marginX, marginY);
        break;
    case kPixelFormatRGB565:
        if (half)
            colourHalf<true>(source, width, height, destination, marginX, marginY, bottomUp != 0, stride);
        else
            colourFull<true>(source, width, height, destination, order, marginX, marginY, bottomUp != 0, stride);
        break;
    case kPixelFormatRGB888:
        if (half)
            colourHalf<false>(source, width, height, destination, marginX, marginY, bottomUp != 0, stride);
        else
            colourFull<false>(source, width, height, destination, order, marginX, marginY, bottomUp != 0, stride);
        break;
    default:
        if (target == kPixelFormatNV12 || makesFamily(target))
        {
            // Pairs are exchanged only from NV21 into NV12.
            const bool swap = target == kPixelFormatNV12 && m_OwnFormat == kPixelFormatNV21;
            const int64_t lumaBytes = static_cast<int64_t>(width) * height;
            const int64_t frameBytes = lumaBytes * 12 / 8;
            if (half)
            {
                familyHalf(source, width, height, destination, swap);
            }
            else if (!swap)
            {
                if (frameBytes > 0)
                    std::memcpy(destination, source, static_cast<size_t>(frameBytes));
            }
            else if (lumaBytes > 0)
            {
                std::memcpy(destination, source, static_cast<size_t>(lumaBytes));
                for (int64_t i = lumaBytes; i + 1 < frameBytes; i += 2)
                {
                    destination[i] = source[i + 1];
                    destination[i + 1] = source[i];
                }
            }
        }
        else
        {
            made = false;
        }
        break;
    }
    reportTime(report);
    return made;
}

PixelConverterNV12::PixelConverterNV12() : PixelConverter(kPixelFormatNV12, 0) {}

PixelConverterNV21::PixelConverterNV21() : PixelConverter(kPixelFormatNV21, 1) {}

bool PixelConverterNV21::makesFamily(uint32_t target) const
{
    return target == kPixelFormatNV21 || target == kPixelFormatNV12;
}

void PixelConverterNV21::reportTime(void* report)
{
    PLPerfRecordTimer("PixelConversionTime", stopwatch(), report != nullptr ? 1.0 : 0.0);
    uint64_t microseconds = 0;
    PLStopwatchStop(stopwatch(), &microseconds);
}

PixelConverter* CreatePixelConverter(uint32_t source, uint32_t target, const float scale[2])
{
    PixelConverter* converter = nullptr;
    if (source == kPixelFormatNV12)
        converter = new PixelConverterNV12();
    else if (source == kPixelFormatNV21)
        converter = new PixelConverterNV21();
    if (converter != nullptr && !converter->canConvert(source, target, scale))
    {
        delete converter;
        converter = nullptr;
    }
    return converter;
}
}
