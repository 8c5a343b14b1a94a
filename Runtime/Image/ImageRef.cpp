/*
 * Wraps raw pixel memory in views that own nothing and builds clipping, blitting, mip generation,
 * edge padding and block copying on top of them. The constructor reduces a bad pointer, size or
 * format to a null data pointer, and the drawing methods test that pointer before they hand a
 * pixel buffer to the blitter. Mip generation makes temporary views over successive levels of one
 * tightly packed chain and lets the blitter do the scaling. The block functions at the end work on
 * compressed data by byte counts alone and use no view.
 */
#include "Runtime/Image/ImageRef.h"

#include "Runtime/Allocator/MemoryMacros.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Image/ImageBlitter.h"
#include "Runtime/Math/Color.h"

namespace
{
// Bytes of one 4x4 block of the block-row formats.
int BlockBytes(int format)
{
    // Formats not listed count as 16 bytes, uncompressed ones included, so the caller must pass a
    // 4x4-block format.
    switch (format)
    {
    case kTexFormatDXT1:
    case kTexFormatETC_RGB4:
    case kTexFormatATC_RGB4:
    case kTexFormatEAC_R:
    case kTexFormatEAC_R_SIGNED:
    case kTexFormatETC2_RGB:
    case kTexFormatETC2_RGBA1:
        return 8;
    default:
        return 16;
    }
}

size_t BlockCount(int size, int edge)
{
    // Rounds up, so a side of 5 with edge 4 gives 2 blocks and a side of 0 gives none. Callers
    // raise negative sizes to 0 first, because a negative quotient would become a huge size_t.
    return static_cast<size_t>((size + edge - 1) / edge);
}

// Bytes per pixel of a view, counting the view-only format.
int ViewPixelBytes(int format)
{
    return GetTextureFormatDescriptor(format).GetBytesPerPixel();
}
}

// ---- ImageRef

ImageRef::ImageRef(int width, int height, int rowBytes, int format, void* data)
    : m_Width(width), m_Height(height), m_RowBytes(rowBytes), m_Format(format),
      m_Data(data != nullptr && width >= 1 && height >= 1 && IsImageViewFormat(format) ? static_cast<uint8_t*>(data)
                                                                                          : nullptr)
{
}

ImageRef ImageRef::ClipImage(int x, int y, int width, int height) const
{
    if (m_Data == nullptr)
        return ImageRef(0, 0, 0, m_Format, nullptr);
    // The position is clamped before the size, so the upper bounds m_Width - x and m_Height - y
    // cannot be negative. On a 10-pixel-wide image, x = 8 with width 5 leaves width 2.
    x = std::clamp(x, 0, m_Width);
    y = std::clamp(y, 0, m_Height);
    width = std::clamp(width, 0, m_Width - x);
    height = std::clamp(height, 0, m_Height - y);
    // The clip keeps the parent's row stride and points into the same pixels, so writes through it
    // change the parent. With x equal to m_Width the width is 0, and the constructor then drops
    // the pointer.
    uint8_t* data = m_Data != nullptr ? GetRowPtr(y) + static_cast<ptrdiff_t>(x) * ViewPixelBytes(m_Format) : nullptr;
    return ImageRef(width, height, m_RowBytes, m_Format, data);
}

void ImageRef::BlitImage(const ImageRef& source, ImageBlitMode mode)
{
    if (m_Data == nullptr || source.m_Data == nullptr)
        return;
    BlitPixels(MakePixelBuffer(*this), MakePixelBuffer(source), mode);
}

void ImageRef::BlitImageAt(int x, int y, const ImageRef& source)
{
    if (m_Data == nullptr || source.m_Data == nullptr)
        return;
    BlitPixelsAt(MakePixelBuffer(*this), x, y, MakePixelBuffer(source));
}

void ImageRef::FlipImageY()
{
    if (m_Data != nullptr)
        FlipPixelsY(MakePixelBuffer(*this));
}

void ImageRef::ClearImage(const ColorRGBA32& color, int channelMask)
{
    if (m_Data == nullptr)
        return;
    // The fill colour is handed on in the memory order blue, green, red, alpha, whatever the
    // format of the image.
    const uint8_t bgra[4] = {color.b, color.g, color.r, color.a};
    ClearPixels(MakePixelBuffer(*this), bgra, channelMask);
}

void BlitImage(const ImageRef& source, ImageRef& destination, ImageBlitMode mode)
{
    destination.BlitImage(source, mode);
}

void CreateMipMap(uint8_t* data, int width, int height, int depth, int format)
{
    const int pixel = GetBytesPerPixel(format);
    const int levels = CalculateMipCount(width, height, depth);
    // An empty side has no level 0 to scale (its chain size is 0), however
    // many levels the other side would give.
    if (data == nullptr || pixel == 0 || levels <= 1 || width <= 0 || height <= 0 || depth <= 0)
        return;
    uint8_t* scratch = nullptr;
    // Every level is made from the one just before it, not from level 0, so the levels must be
    // filled in ascending order.
    for (int level = 1; level < levels; ++level)
    {
        const size_t sliceBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(pixel);
        // Levels lie back to back with no row padding: the next one starts after depth slices of
        // width x height pixels.
        uint8_t* next = data + static_cast<size_t>(depth) * sliceBytes;
        // Sides halve rounding down and stop at 1, so 5x3 is followed by 2x1 and then 1x1.
        const int nw = std::max(1, width / 2), nh = std::max(1, height / 2), nd = std::max(1, depth / 2);
        const size_t nextSliceBytes = static_cast<size_t>(nw) * static_cast<size_t>(nh) * static_cast<size_t>(pixel);
        if (depth < 2)
        {
            ImageRef to(nw, nh, nw * pixel, format, next);
            to.BlitImage(ImageRef(width, height, width * pixel, format, data), ImageBlitMode::BilinearScale);
        }
        else
        {
            // Allocated at the first level that still has two or more slices. Later slices are
            // never larger, so the one buffer serves the whole chain and is freed after the loop.
            if (scratch == nullptr)
                scratch = static_cast<uint8_t*>(ORVEX_MALLOC_ALIGNED(kMemTempAlloc, nextSliceBytes + pixel, 16));
            for (int j = 0; j < nd; ++j)
            {
                // Slice 2j is scaled straight into its final place and slice 2j + 1 into the
                // scratch buffer; the two are then averaged. As depth is at least 2 here, 2j + 1
                // stays below depth: depth 5 uses slices 0 to 3.
                uint8_t* target = next + static_cast<size_t>(j) * nextSliceBytes;
                ImageRef to(nw, nh, nw * pixel, format, target);
                ImageRef side(nw, nh, nw * pixel, format, scratch);
                to.BlitImage(ImageRef(width, height, width * pixel, format, data + (2 * j) * sliceBytes),
                             ImageBlitMode::BilinearScale);
                side.BlitImage(ImageRef(width, height, width * pixel, format, data + (2 * j + 1) * sliceBytes),
                               ImageBlitMode::BilinearScale);
                // The sum is computed as int, so it cannot overflow a byte, and the shift rounds
                // down: 10 and 13 give 11.
                for (size_t i = 0; i < nextSliceBytes; ++i)
                    target[i] = static_cast<uint8_t>((scratch[i] + target[i]) >> 1);
            }
        }
        data = next;
        width = nw;
        height = nh;
        depth = nd;
    }
    if (scratch != nullptr)
        ORVEX_FREE(kMemTempAlloc, scratch);
}

void PadImageEdges(ImageRef& image, int width, int height)
{
    uint8_t* data = image.GetImageData();
    const int pixel = GetBytesPerPixel(image.GetFormat());
    // Limiting the used area to the image keeps the reads of column width - 1 and row height - 1
    // inside it.
    width = std::min(width, image.GetWidth());
    height = std::min(height, image.GetHeight());
    if (data == nullptr || width <= 0 || height <= 0)
        return;
    const size_t usedBytes = static_cast<size_t>(width) * static_cast<size_t>(pixel);
    for (int y = 0; y < image.GetHeight(); ++y)
    {
        uint8_t* row = image.GetRowPtr(y);
        // Only the used pixels are copied down; the column loop below then pads this row like the
        // others. With 5x6 used pixels in an 8x8 image, rows 6 and 7 repeat row 5, and columns 5
        // to 7 repeat column 4.
        if (y >= height)
            std::memcpy(row, image.GetRowPtr(height - 1), usedBytes);
        const uint8_t* last = row + (width - 1) * pixel;
        for (int x = width; x < image.GetWidth(); ++x)
            std::memcpy(row + x * pixel, last, static_cast<size_t>(pixel));
    }
}

void CopyBlocksToPaddedImage(int format, const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* target,
                             int targetWidth, int targetHeight, bool zeroFill)
{
    const size_t blockBytes = static_cast<size_t>(BlockBytes(format));
    // For 8-byte blocks, a source 10 wide has 3 blocks or 24 bytes a row. A target 16 wide has 32,
    // so zeroFill clears the last 8.
    const size_t sourceRowBytes = BlockCount(std::max(sourceWidth, 0), 4) * blockBytes;
    const size_t targetRowBytes = BlockCount(std::max(targetWidth, 0), 4) * blockBytes;
    const size_t sourceRows = BlockCount(std::max(sourceHeight, 0), 4);
    const size_t targetRows = BlockCount(std::max(targetHeight, 0), 4);
    // A source wider or taller than the target gives only what fits.
    const size_t copyBytes = std::min(sourceRowBytes, targetRowBytes);
    const size_t copyRows = std::min(sourceRows, targetRows);
    for (size_t row = 0; row < copyRows; ++row)
    {
        uint8_t* to = target + row * targetRowBytes;
        std::memcpy(to, source + row * sourceRowBytes, copyBytes);
        if (zeroFill)
            std::memset(to + copyBytes, 0, targetRowBytes - copyBytes);
    }
    if (zeroFill && targetRows > copyRows)
        std::memset(target + copyRows * targetRowBytes, 0, (targetRows - copyRows) * targetRowBytes);
}

const uint8_t* ExpandBlocksWithOpaqueAlpha(const uint8_t* source, int width, int height, uint8_t* destination,
                                           int destinationWidth)
{
    if (width <= 0 || height <= 0)
        return source;
    const size_t across = BlockCount(width, 4);
    const size_t rows = BlockCount(height, 4);
    const size_t destinationRow = 16 * BlockCount(std::max(destinationWidth, 0), 4);
    for (size_t row = 0; row < rows; ++row)
    {
        uint8_t* to = destination + row * destinationRow;
        // Blocks past a narrower destination are read but not written.
        for (size_t block = 0; block < across; ++block, source += 8)
        {
            // The continue still runs the loop's source += 8, which keeps later rows aligned and
            // the returned position right. With width 12 and destinationWidth 8, a row holds 32
            // bytes; the third block would end at 48 and is skipped.
            if (16 * (block + 1) > destinationRow)
                continue;
            std::memset(to + 16 * block, 0xFF, 8);
            std::memcpy(to + 16 * block + 8, source, 8);
        }
    }
    return source;
}
