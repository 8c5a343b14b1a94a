/*
 * Converts NV12 or NV21 frames to grey, RGB or their own family, timing each conversion. The
 * factory picks the converter by source format and keeps it only if canConvert accepts the target
 * and scale. The constructor builds the look-up tables once; convert then only reads them, handing
 * grey and colour work to the YUV routines and doing family copies itself. Every call restarts the
 * one stopwatch of the object and ends in the virtual reportTime, so calls on one converter must
 * not overlap.
 */
#include "Tracking/Platform/PixelConverter.h"

#include <algorithm>
#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/YuvConversion.h"

namespace VRIX
{
namespace
{
// Exact comparison is sound here because 0.5 has an exact float representation; 0.4999 is simply
// not half.
bool IsHalf(const float scale[2])
{
    return scale[0] == 0.5f && scale[1] == 0.5f;
}
}

// m_ClampZero points at the entry for sum 0, so negative sums index backwards into m_Clamp. Only
// the address is taken here; the body fills the entries.
PixelConverter::PixelConverter(uint32_t ownFormat, uint32_t uIndex)
    : m_OwnFormat(ownFormat), m_UIndex(uIndex), m_ClampZero(m_Clamp - kYuvClampLow), m_Stopwatch(PLStopwatchCreate())
{
    BuildYuvTables(m_Clamp, m_RedV, m_BlueU, m_GreenV, m_GreenU, m_Luma);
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

// The half-size frame of the caller's buffer: luma means of 2 x 2 blocks, then
// chroma rows of the half width, each pair the mean of the 2 x 2 pairs it
// covers (in the target's pair order).
void PixelConverter::familyHalf(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination,
                                bool swap) const
{
    // A 640 x 480 frame gives 320 x 240 luma bytes, then 120 chroma rows of 160 pairs, 320 bytes
    // each.
    const int32_t halfW = width >> 1;
    const int32_t halfH = height >> 1;
    if (halfW <= 0 || halfH <= 0)
        return;
    YuvToGrey(true, YuvSource{source, width, height, m_UIndex}, YuvTarget{destination, 0, 0, 0, 0, false});
    const uint8_t* chroma = source + static_cast<int64_t>(width) * height;
    uint8_t* out = destination + static_cast<int64_t>(halfW) * halfH;
    for (int32_t cy = 0; cy < halfH / 2; ++cy)
    {
        const uint8_t* row0 = chroma + static_cast<int64_t>(2 * cy) * width;
        const uint8_t* row1 = row0 + width;
        uint8_t* outRow = out + static_cast<int64_t>(cy) * halfW;
        for (int32_t cx = 0; cx < halfW / 2; ++cx)
        {
            // Four source bytes hold two pairs, so bytes two apart are the same component. The
            // mean truncates: 100, 102, 104 and 107 sum to 413 and give 103.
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
    // A null scale, or one other than half, runs at full size here, while canConvert refuses both;
    // callers should ask it first.
    const bool half = scale != nullptr && IsHalf(scale);
    bool made = true;
    const YuvSource frame{source, width, height, m_UIndex};
    const YuvTables tables{m_ClampZero, m_RedV, m_BlueU, m_GreenV, m_GreenU, m_Luma};
    switch (target)
    {
    case kPixelFormatGrayscale:
        // Grey rows are packed (the stride is for colour outputs).
        YuvToGrey(half, frame, YuvTarget{destination, 0, order, marginX, marginY, false});
        break;
    case kPixelFormatRGB565:
    case kPixelFormatRGB888:
        YuvToColour(tables, target == kPixelFormatRGB565 ? YuvPacking::RGB565 : YuvPacking::RGB888, half, frame,
                    YuvTarget{destination, stride, order, marginX, marginY, bottomUp != 0});
        break;
    default:
        if (target == kPixelFormatNV12 || makesFamily(target))
        {
            // Pairs are exchanged only from NV21 into NV12.
            const bool swap = target == kPixelFormatNV12 && m_OwnFormat == kPixelFormatNV21;
            // Widened before multiplying so large sizes don't overflow 32 bits. For 640 x 480,
            // luma is 307200 bytes and the whole frame 460800. Margins, stride, order and
            // bottom-up play no part in family outputs.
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
                // Source and destination must not overlap: each pair is read from the source after
                // earlier writes. The i + 1 bound keeps an odd byte count from reading past the
                // frame.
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
    // Reached for refused targets too, so the stopwatch started above is stopped on every path.
    reportTime(report);
    return made;
}

PixelConverterNV12::PixelConverterNV12() : PixelConverter(kPixelFormatNV12, 0) {}

PixelConverterNV21::PixelConverterNV21() : PixelConverter(kPixelFormatNV21, 1) {}

bool PixelConverterNV21::makesFamily(uint32_t target) const
{
    return target == kPixelFormatNV21 || target == kPixelFormatNV12;
}

// Replaces the base's logged milliseconds with a timer record, made while the stopwatch is still
// running; the microseconds from the stop are dropped. The report pointer is only tested for null,
// never followed.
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
    // A null scale fails canConvert, so it yields null as well. The caller owns a returned
    // converter and deletes it through the virtual destructor.
    if (converter != nullptr && !converter->canConvert(source, target, scale))
    {
        delete converter;
        converter = nullptr;
    }
    return converter;
}
}
