/*
 * Moves pixels between two image views, picking a path from the formats and sizes. BlitPixels
 * copies rows outright when nothing has to change, hands pairs of integer layouts to a row
 * converter driven by RunConverter, and passes the rest to BlitFloatPixels. That function joins
 * the conversions of HalfFloat.h with the bilinear filter, through a temporary when an integer
 * side must also be resampled. Scaling walks the source in fixed-point steps from the two sampling
 * functions, and rows are reached through RowAt, so a negative stride works throughout. Failures
 * leave the destination as it was, with an error logged for the refused float cases.
 */
#include "Runtime/Image/ImageBlitter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Runtime/Image/HalfFloat.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
const char* const kDifferentFloatFormats =
    "Bilinear floating-point blitter is not supported for different pixel formats";
const char* const kOnlyRGBAFloat = "Bilinear floating-point blitter is only supported for RGBA float formats";

// Positions are 16.16 fixed point in 32 bits, so a resampled source side
// must stay below 65536 pixels.
constexpr uint64_t kMaxResampledSide = 0xFFFF;
// Filling a byte table costs about as much as converting a thousand pixels.
constexpr uint64_t kByteTableMinPixels = 4096;

// A TempPixelBuffer whose allocation failed also counts as empty, since its sizes stay 0 and its
// data null.
bool IsEmptyBuffer(const PixelBuffer& image)
{
    return image.width == 0 || image.height == 0 || image.data == nullptr;
}

// Row strides are stored unsigned; a view walking upwards (negative row
// bytes) still lands on its rows through the signed offset.
uint8_t* RowAt(const PixelBuffer& image, uint64_t y)
{
    // The product wraps modulo 2^64 and the cast restores the sign. With row bytes of -16, stored
    // as 2^64 - 16, row 2 gives 2^64 - 32, which becomes an offset of -32.
    return image.data + static_cast<ptrdiff_t>(y * image.rowBytes);
}

// A walk along one source axis in 16.16 fixed point: the high half of a position is the source
// pixel, the low half the fraction towards the next one.
struct Sampling
{
    uint32_t start;
    uint32_t step;
};

// Samples at the middle of each destination pixel's span. From 8 pixels to 4 the step is 0x20000
// and the start 0x10000, giving pixels 1, 3, 5, 7; from 2 to 4 the step is 0x8000 and the start
// 0x4000, giving 0, 0, 1, 1. The last position stays below the source size, so no clamp is needed.
// The destination size must not be 0.
Sampling NearestSampling(uint64_t destination, uint64_t source)
{
    const uint64_t step = (source << 16) / destination;
    return {static_cast<uint32_t>((step >> 1) & 0x7FFFFFFF), static_cast<uint32_t>(step)};
}

// Both sizes must be at least 1, which the callers check beforehand: a zero destination would
// divide by zero and a zero source would wrap.
Sampling BilinearSampling(uint64_t destination, uint64_t source)
{
    if (destination < source)
    {
        // Centres aligned.
        const uint64_t step = (source << 16) / destination;
        // Half a source pixel is taken off because weights count from pixel centres. From 4 pixels
        // to 2 the step is 0x20000 and the start 0x8000, so the positions 0.5 and 2.5 average
        // pixels 0 with 1 and 2 with 3. The step is at least 0x10000 here, so the start cannot go
        // negative.
        return {static_cast<uint32_t>((step >> 1) - 0x8000), static_cast<uint32_t>(step)};
    }
    // The first destination pixel on the first source pixel, the last on (or
    // just short of) the last.
    const uint64_t step = ((source << 16) - 0x10000) / (destination > 1 ? destination - 1 : 1);
    // From 2 pixels to 4 the step is 0x10000 / 3 = 0x5555, so the last position is 0xFFFF, just
    // under pixel 1. Rounding down keeps the walk from passing the last source pixel.
    return {0, static_cast<uint32_t>(step)};
}

// Both images must have one format: the destination's pixel size measures the source rows too.
void CopyRows(const PixelBuffer& destination, const PixelBuffer& source)
{
    const uint64_t rows = std::min(destination.height, source.height);
    const size_t bytes = static_cast<size_t>(std::min(destination.width, source.width)) *
                         static_cast<size_t>(destination.format.GetBytesPerPixel());
    // memmove: a view may be blitted onto an overlapping part of its own image.
    for (uint64_t y = 0; y < rows; ++y)
        std::memmove(RowAt(destination, y), RowAt(source, y), bytes);
}

void RunConverter(const BlitConverter& converter, const PixelBuffer& destination, const PixelBuffer& source)
{
    // Value-initialised because the unscaled branch sets just the count and the row pointers, yet
    // the row function receives the whole struct.
    BlitRowArgs args{};
    if ((converter.kind & kBlitScale) == 0)
    {
        args.count = std::min(destination.width, source.width);
        const uint64_t rows = std::min(destination.height, source.height);
        for (uint64_t y = 0; y < rows; ++y)
        {
            args.destination = RowAt(destination, y);
            args.source = args.sourceBelow = RowAt(source, y);
            converter.rowFunction(converter, args);
        }
        return;
    }
    // A side of 65536 would make size << 16 equal 2^32 and wrap the 32-bit position. Such a blit
    // writes nothing; the unscaled branch above has no such limit.
    if (source.width > kMaxResampledSide || source.height > kMaxResampledSide)
        return;
    const bool bilinear = converter.kind == kBlitBilinear;
    const Sampling across = bilinear ? BilinearSampling(destination.width, source.width)
                                     : NearestSampling(destination.width, source.width);
    const Sampling down = bilinear ? BilinearSampling(destination.height, source.height)
                                   : NearestSampling(destination.height, source.height);
    args.count = destination.width;
    args.xStart = across.start;
    args.xStep = across.step;
    uint32_t y = down.start;
    for (uint64_t row = 0; row < destination.height; ++row, y += down.step)
    {
        const uint64_t sourceRow = y >> 16;
        args.destination = RowAt(destination, row);
        args.source = RowAt(source, sourceRow);
        // The last source row serves as its own lower neighbour, so a bilinear row function is
        // never pointed past the image.
        args.sourceBelow = sourceRow + 1 < source.height ? RowAt(source, sourceRow + 1) : args.source;
        args.yFraction = y & 0xFFFF;
        converter.rowFunction(converter, args);
    }
}

uint32_t AlignValue(uint32_t value, int shift)
{
    // A negative shift means right. The count must stay within 31 either way, which holds for bit
    // positions of a 32-bit mask.
    return shift >= 0 ? value << shift : value >> -shift;
}

int TopBitOf(uint32_t mask)
{
    // The mask must not be 0, for which __builtin_clz is undefined; PlaceChannel returns before
    // that can happen.
    return 31 - __builtin_clz(mask);
}

// The top bits of a BGRA32 colour channel (its field at top bit 7, 15, 23 or
// 31) in a destination channel.
uint32_t PlaceChannel(uint32_t field, int fieldTop, uint32_t destinationMask)
{
    if (destinationMask == 0)
        return 0;
    // Lines up the top bits, then cuts off what the channel cannot hold, without rounding. A red
    // byte 0xCF at top bit 23, going to mask 0xF800 (top bit 15), shifts right by 8 to 0xCF00 and
    // is masked to 0xC800.
    return AlignValue(field, TopBitOf(destinationMask) - fieldTop) & destinationMask;
}

// Merges value into each pixel under writeMask, with the pixel size fixed at compile time. With a
// mask of 0xFF000000 and a value of 0xFF000000, the pixel 0x80112233 becomes 0xFF112233.
template <int Bytes>
void FillRows(const PixelBuffer& image, uint32_t value, uint32_t writeMask)
{
    const uint32_t keep = ~writeMask;
    // Bits outside the mask must be cleared first, or the OR below would set them in the kept
    // channels.
    value &= writeMask;
    for (uint64_t y = 0; y < image.height; ++y)
    {
        uint8_t* p = RowAt(image, y);
        for (uint64_t x = 0; x < image.width; ++x, p += Bytes)
        {
            if constexpr (Bytes == 1)
                p[0] = static_cast<uint8_t>(value | (p[0] & keep));
            else if constexpr (Bytes == 3)
            {
                // Assembled byte by byte, lowest first, so that a 3-byte pixel at the very end of
                // the data is not read as 4.
                const uint32_t old = p[0] | (p[1] << 8) | (p[2] << 16);
                const uint32_t pixel = value | (old & keep);
                p[0] = static_cast<uint8_t>(pixel);
                p[1] = static_cast<uint8_t>(pixel >> 8);
                p[2] = static_cast<uint8_t>(pixel >> 16);
            }
            else
            {
                using Word = std::conditional_t<Bytes == 2, uint16_t, uint32_t>;
                Word old;
                // memcpy rather than a pointer cast, because neither the data pointer nor the
                // stride is required to be a multiple of the word size.
                std::memcpy(&old, p, Bytes);
                const Word pixel = static_cast<Word>(value | (old & keep));
                std::memcpy(p, &pixel, Bytes);
            }
        }
    }
}
}

// ---- temporaries

TempPixelBuffer::TempPixelBuffer(uint64_t width, uint64_t height, const PixelFormatDesc& format) : PixelBuffer{}
{
    const uint64_t pixel = static_cast<uint64_t>(format.GetBytesPerPixel());
    const uint64_t rowBytes = CheckedSizeMultiply(width, pixel);
    const uint64_t size = CheckedSizeAdd(CheckedSizeMultiply(rowBytes, height), pixel);
    this->format = format;
    // The PTRDIFF_MAX limit keeps row offsets within the signed range that RowAt uses.
    if (size == kImageSizeOverflow || size > PTRDIFF_MAX || width == 0 || height == 0 || pixel == 0)
        return;
    // A failed allocation yields null instead of an exception; BlitFloatPixels tests data and
    // gives up.
    data = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
    if (data == nullptr)
        return;
    // Sizes are set last, so a buffer without pixels has zero width and height.
    this->width = width;
    this->height = height;
    this->rowBytes = rowBytes;
}

TempPixelBuffer::~TempPixelBuffer()
{
    delete[] data;
}

// ---- blits

void BlitPixels(const PixelBuffer& destination, const PixelBuffer& source, ImageBlitMode mode)
{
    if (IsEmptyBuffer(destination) || IsEmptyBuffer(source) || destination.format.GetBytesPerPixel() == 0 ||
        source.format.GetBytesPerPixel() == 0)
        return;
    // Any other mode value is treated as Copy.
    if (mode != ImageBlitMode::Scale && mode != ImageBlitMode::BilinearScale)
        mode = ImageBlitMode::Copy;
    const bool same = destination.format == source.format;
    const bool differ = destination.width != source.width || destination.height != source.height;
    // The scaling parts count only when the sizes differ, so a Scale between equal sizes and
    // formats gives 0 and becomes a plain row copy. That also covers half and float images of one
    // format, whose bytes are copied unconverted.
    const int kind = (same ? 0 : kBlitConvert) + (mode == ImageBlitMode::BilinearScale && differ ? kBlitBilinear : 0) +
                     (mode == ImageBlitMode::Scale && differ ? kBlitScale : 0);
    if (kind == 0)
    {
        CopyRows(destination, source);
        return;
    }
    if (destination.format.IsInteger() && source.format.IsInteger())
    {
        // Different layouts never filter: they sample the nearest pixel.
        BlitConverter converter;
        MakeBlitConverter(converter, destination.format, source.format, same ? kind : kind & ~4);
        // Without a row function for this pair of formats the destination stays unchanged.
        if (converter.rowFunction == nullptr)
            return;
        // Large generic conversions look each source byte up instead.
        uint32_t byteTable[kConverterByteTableSize];
        // Counts the pixels that will be written: the whole destination when scaling, otherwise
        // the common area. A 64 x 64 blit just reaches the threshold.
        const uint64_t pixels = (converter.kind & kBlitScale) != 0
                                    ? destination.width * destination.height
                                    : std::min(destination.width, source.width) * std::min(destination.height, source.height);
        if (pixels >= kByteTableMinPixels)
            UseConverterByteTable(converter, byteTable);
        RunConverter(converter, destination, source);
        return;
    }
    BlitFloatPixels(destination, source, mode);
}

// Filtering is done on float channels whichever side is integer: an integer source is converted
// before resampling, an integer destination after it. A Scale between equal sizes counts as no
// scaling.
void BlitFloatPixels(const PixelBuffer& destination, const PixelBuffer& source, ImageBlitMode mode)
{
    const bool scale = (destination.width != source.width || destination.height != source.height) &&
                       (mode == ImageBlitMode::Scale || mode == ImageBlitMode::BilinearScale);
    if (source.format.IsInteger())
    {
        if (!scale)
        {
            ConvertPixelsToFloat(destination, source);
            return;
        }
        if (destination.format.IsHalf())
        {
            // Refused whatever the pixels: no temporary to convert into.
            PixelBuffer shape = source;
            // The view takes the other side's format so that BlitBilinearHalf sees equal formats
            // and logs the RGBA message; its pixels are not read.
            shape.format = destination.format;
            BlitBilinearHalf(destination, shape);
            return;
        }
        // Source-sized, because the resampling comes after the conversion.
        TempPixelBuffer converted(source.width, source.height, destination.format);
        if (converted.data == nullptr)
            return;
        ConvertPixelsToFloat(converted, source);
        BlitBilinearFloat(destination, converted);
        return;
    }
    if (destination.format.IsInteger())
    {
        if (!scale)
        {
            ConvertPixelsFromFloat(destination, source);
            return;
        }
        if (source.format.IsHalf())
        {
            PixelBuffer shape = destination;
            shape.format = source.format;
            BlitBilinearHalf(shape, source);
            return;
        }
        TempPixelBuffer resampled(destination.width, destination.height, source.format);
        if (resampled.data == nullptr)
            return;
        // The temporary starts uninitialised, so it is converted only if the filter reports that
        // it filled it.
        if (BlitBilinearFloat(resampled, source))
            ConvertPixelsFromFloat(destination, resampled);
        return;
    }
    if (!scale)
    {
        CopyFloatChannels(destination, source);
        return;
    }
    if (destination.format.IsHalf() && source.format.IsHalf())
        BlitBilinearHalf(destination, source);
    else if (destination.format.IsHalf() || source.format.IsHalf())
        ORVEX_LOG_ERROR(kDifferentFloatFormats);
    else
        BlitBilinearFloat(destination, source);
}

bool BlitBilinearFloat(const PixelBuffer& destination, const PixelBuffer& source)
{
    if (!(destination.format == source.format))
    {
        ORVEX_LOG_ERROR(kDifferentFloatFormats);
        return false;
    }
    // 128 bits means four floats, which the 16-byte offsets and copies below depend on.
    if (source.format.GetBitsPerPixel() != 128)
    {
        ORVEX_LOG_ERROR(kOnlyRGBAFloat);
        return false;
    }
    if (IsEmptyBuffer(destination) || IsEmptyBuffer(source) || source.width > kMaxResampledSide ||
        source.height > kMaxResampledSide)
        return false;
    const Sampling across = BilinearSampling(destination.width, source.width);
    const Sampling down = BilinearSampling(destination.height, source.height);
    constexpr float kFraction = 1.0f / 65536.0f;
    uint32_t y = down.start;
    for (uint64_t row = 0; row < destination.height; ++row, y += down.step)
    {
        const uint64_t sourceRow = y >> 16;
        const uint8_t* top = RowAt(source, sourceRow);
        const uint8_t* bottom = sourceRow + 1 < source.height ? RowAt(source, sourceRow + 1) : top;
        // The 16-bit fraction and the power-of-two factor are both exact in float, so 0x8000 gives
        // exactly 0.5 and the weight stays below 1.
        const float fy = static_cast<float>(y & 0xFFFF) * kFraction;
        uint8_t* out = RowAt(destination, row);
        uint32_t x = across.start;
        for (uint64_t i = 0; i < destination.width; ++i, x += across.step, out += 16)
        {
            const size_t left = static_cast<size_t>(x >> 16) * 16;
            // The last column is its own right neighbour, as the last row is its own lower one.
            const size_t right = (x >> 16) + 1 < source.width ? left + 16 : left;
            const float fx = static_cast<float>(x & 0xFFFF) * kFraction;
            float a[4], b[4], c[4], d[4], result[4];
            std::memcpy(a, top + left, 16);
            std::memcpy(b, top + right, 16);
            std::memcpy(c, bottom + left, 16);
            std::memcpy(d, bottom + right, 16);
            // Each product and sum rounded on its own (no contraction in this build).
            for (int k = 0; k < 4; ++k)
            {
                // Blends across in both rows, then down. With a = 2, b = 4, c = 6, d = 8, fx = 0.5
                // and fy = 0.25, upper is 3, lower is 7 and the result 0.75 * 3 + 0.25 * 7 = 4.
                const float upper = a[k] * (1.0f - fx) + b[k] * fx;
                const float lower = c[k] * (1.0f - fx) + d[k] * fx;
                result[k] = (1.0f - fy) * upper + fy * lower;
            }
            std::memcpy(out, result, 16);
        }
    }
    return true;
}

bool BlitBilinearHalf(const PixelBuffer& destination, const PixelBuffer& source)
{
    // Equal formats get the RGBA message, unequal ones the message about different formats.
    ORVEX_LOG_ERROR(destination.format == source.format ? kOnlyRGBAFloat : kDifferentFloatFormats);
    return false;
}

bool IntersectRects(BlitRect& out, const BlitRect& a, const BlitRect& b)
{
    // In 64 bits: a position near the int32 limits must not wrap into an overlap.
    const int64_t ax = a.x, ay = a.y, aw = a.width, ah = a.height;
    const int64_t bx = b.x, by = b.y, bw = b.width, bh = b.height;
    // Rectangles that merely touch do not overlap: x 0 with width 4 against x 4 fails, since 0 + 4
    // > 4 is false.
    if (!(ax + aw > bx && ay + ah > by && ax <= bx + bw - 1 && ay <= by + bh - 1))
        return false;
    const int64_t x = std::max(ax, bx), y = std::max(ay, by);
    out.x = static_cast<int32_t>(x);
    out.y = static_cast<int32_t>(y);
    // Last common pixel minus first, plus one: x 0 width 10 and x 6 width 8 give min(9, 13) - 6 +
    // 1 = 4. The inputs were copied to locals, so out may be a or b itself.
    out.width = static_cast<int32_t>(std::min(ax + aw - 1, bx + bw - 1) - x + 1);
    out.height = static_cast<int32_t>(std::min(ay + ah - 1, by + bh - 1) - y + 1);
    return true;
}

void BlitPixelsAt(const PixelBuffer& destination, int x, int y, const PixelBuffer& source)
{
    // The sizes must fit the int32 fields of BlitRect.
    if (IsEmptyBuffer(destination) || IsEmptyBuffer(source) || destination.width > INT32_MAX ||
        destination.height > INT32_MAX || source.width > INT32_MAX || source.height > INT32_MAX)
        return;
    BlitRect overlap;
    if (!IntersectRects(overlap, BlitRect{0, 0, int32_t(destination.width), int32_t(destination.height)},
                        BlitRect{x, y, int32_t(source.width), int32_t(source.height)}) ||
        overlap.width <= 0 || overlap.height <= 0)
        return;
    // Both views keep their image's stride and format; only the size and the first pixel change.
    PixelBuffer to = destination;
    to.width = static_cast<uint64_t>(overlap.width);
    to.height = static_cast<uint64_t>(overlap.height);
    to.data = RowAt(destination, static_cast<uint64_t>(overlap.y)) +
              static_cast<size_t>(overlap.x) * static_cast<size_t>(destination.format.GetBytesPerPixel());
    PixelBuffer from = source;
    from.width = to.width;
    from.height = to.height;
    // The overlap starts at or after the source's own origin, so these offsets are not negative. A
    // source 10 wide at x = -3 over a destination 8 wide overlaps at x 0 with width 7, and reading
    // starts at source column 0 - (-3) = 3.
    from.data = RowAt(source, static_cast<uint64_t>(int64_t(overlap.y) - y)) +
                static_cast<size_t>(int64_t(overlap.x) - x) * static_cast<size_t>(source.format.GetBytesPerPixel());
    BlitPixels(to, from, ImageBlitMode::Copy);
}

void ClearPixels(const PixelBuffer& image, const uint8_t colourBGRA[4], int channelMask)
{
    if (IsEmptyBuffer(image))
        return;
    const PixelFormatDesc& f = image.format;
    if (!f.IsInteger())
    {
        ORVEX_LOG_ERROR("Clearing float images not supported in player");
        return;
    }
    const bool colour = (channelMask & 1) != 0, alpha = (channelMask & 2) != 0;
    uint32_t writeMask, value;
    if (f.IsLuminance())
    {
        // A luminance format keeps its grey level under blueMask, so that mask alone stands for
        // the colour channels.
        writeMask = (colour ? f.blueMask : 0) | (alpha ? f.alphaMask : 0);
        value = PlaceChannel(ComputeLuminance(colourBGRA[2], colourBGRA[1], colourBGRA[0]), 7, f.blueMask);
    }
    else
    {
        writeMask = (colour ? f.redMask | f.greenMask | f.blueMask : 0) | (alpha ? f.alphaMask : 0);
        // Each byte is first moved to its BGRA32 position, whose top bit is the second argument. A
        // channel the format lacks has mask 0 and adds nothing.
        value = PlaceChannel(uint32_t(colourBGRA[2]) << 16, 23, f.redMask) |
                PlaceChannel(uint32_t(colourBGRA[1]) << 8, 15, f.greenMask) |
                PlaceChannel(colourBGRA[0], 7, f.blueMask);
    }
    // Alpha goes in even when it is not to be written; FillRows drops whatever writeMask excludes.
    value |= PlaceChannel(uint32_t(colourBGRA[3]) << 24, 31, f.alphaMask);
    switch (f.GetBytesPerPixel())
    {
    case 1: FillRows<1>(image, value, writeMask); break;
    case 2: FillRows<2>(image, value, writeMask); break;
    case 3: FillRows<3>(image, value, writeMask); break;
    case 4: FillRows<4>(image, value, writeMask); break;
    default: break;
    }
}

void FlipPixelsY(const PixelBuffer& image)
{
    // Images with zero or negative row bytes are left as they are, as is a single row.
    if (IsEmptyBuffer(image) || static_cast<int64_t>(image.rowBytes) <= 0 || image.height < 2)
        return;
    const int pixel = image.format.GetBytesPerPixel();
    // Integer pixels are whole values of 1 to 4 bytes; half and float rows
    // are whole elements. Either way the row's pixel bytes swap as they are.
    if (image.format.IsInteger() ? pixel < 1 || pixel > 4 : !(image.format.IsHalf() || image.format.IsFloat()))
        return;
    // Pixel bytes only, without the stride's padding.
    const size_t bytes = static_cast<size_t>(image.width) * static_cast<size_t>(pixel);
    // Half the height is enough, as each step swaps two rows: with 5 rows, 0 swaps with 4 and 1
    // with 3, while row 2 stays.
    for (uint64_t i = 0; i < image.height / 2; ++i)
    {
        uint8_t* a = RowAt(image, i);
        uint8_t* b = RowAt(image, image.height - 1 - i);
        std::swap_ranges(a, a + bytes, b);
    }
}

PixelBuffer MakePixelBuffer(const ImageRef& image)
{
    PixelBuffer buffer{};
    buffer.format = GetTextureFormatDescriptor(image.GetFormat());
    // The format is filled in even for a view without data; the zero sizes and null pointer make
    // the blits skip it.
    if (image.GetImageData() == nullptr)
        return buffer;
    buffer.width = static_cast<uint64_t>(image.GetWidth());
    buffer.height = static_cast<uint64_t>(image.GetHeight());
    // Going through int64_t keeps a negative stride's sign in the unsigned field, where RowAt
    // recovers it.
    buffer.rowBytes = static_cast<uint64_t>(static_cast<int64_t>(image.GetRowBytes()));
    buffer.data = image.GetImageData();
    return buffer;
}
