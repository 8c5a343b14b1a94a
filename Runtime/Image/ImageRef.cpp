#include "Runtime/Image/ImageRef.h"

#include "Runtime/Allocator/MemoryMacros.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Math/Color.h"

namespace
{
// Bytes of one 4x4 block of the block-row formats.
int BlockBytes(int format)
{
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
    return static_cast<size_t>((size + edge - 1) / edge);
}

// Bytes per pixel of a view, counting the view-only format.
int ViewPixelBytes(int format)
{
    return format == kTexFormatABGR32View ? 4 : GetBytesPerPixel(format);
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
    x = std::clamp(x, 0, m_Width);
    y = std::clamp(y, 0, m_Height);
    width = std::clamp(width, 0, m_Width - x);
    height = std::clamp(height, 0, m_Height - y);
    uint8_t* data = m_Data != nullptr ? GetRowPtr(y) + static_cast<ptrdiff_t>(x) * ViewPixelBytes(m_Format) : nullptr;
    return ImageRef(width, height, m_RowBytes, m_Format, data);
}

bool CanConvertImageFormat(int format)
{
    switch (format)
    {
    case kTexFormatAlpha8:
    case kTexFormatARGB4444:
    case kTexFormatRGB24:
    case kTexFormatRGBA32:
    case kTexFormatARGB32:
    case kTexFormatRGB565:
    case kTexFormatRGBA4444:
    case kTexFormatBGRA32:
    case kTexFormatABGR32View:
        return true;
    default:
        return false;
    }
}

namespace
{
inline uint8_t Expand4(uint32_t v)
{
    return static_cast<uint8_t>((v << 4) | v);
}

inline uint16_t Load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void Store16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

ColorRGBA32 ReadPixel(const uint8_t* p, int format)
{
    switch (format)
    {
    case kTexFormatAlpha8:
        return ColorRGBA32(255, 255, 255, p[0]);
    case kTexFormatARGB4444:
    {
        const uint16_t v = Load16(p);
        return ColorRGBA32(Expand4((v >> 8) & 15), Expand4((v >> 4) & 15), Expand4(v & 15), Expand4(v >> 12));
    }
    case kTexFormatRGBA4444:
    {
        const uint16_t v = Load16(p);
        return ColorRGBA32(Expand4(v >> 12), Expand4((v >> 8) & 15), Expand4((v >> 4) & 15), Expand4(v & 15));
    }
    case kTexFormatRGB565:
    {
        const uint16_t v = Load16(p);
        const uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
        return ColorRGBA32(static_cast<uint8_t>((r << 3) | (r >> 2)), static_cast<uint8_t>((g << 2) | (g >> 4)),
                           static_cast<uint8_t>((b << 3) | (b >> 2)), 255);
    }
    case kTexFormatRGB24:
        return ColorRGBA32(p[0], p[1], p[2], 255);
    case kTexFormatRGBA32:
        return ColorRGBA32(p[0], p[1], p[2], p[3]);
    case kTexFormatARGB32:
        return ColorRGBA32(p[1], p[2], p[3], p[0]);
    case kTexFormatBGRA32:
        return ColorRGBA32(p[2], p[1], p[0], p[3]);
    case kTexFormatABGR32View:
        return ColorRGBA32(p[3], p[2], p[1], p[0]);
    default:
        return ColorRGBA32();
    }
}

void WritePixel(uint8_t* p, int format, ColorRGBA32 c)
{
    switch (format)
    {
    case kTexFormatAlpha8:
        p[0] = c.a;
        break;
    case kTexFormatARGB4444:
        Store16(p, static_cast<uint16_t>(((c.a >> 4) << 12) | ((c.r >> 4) << 8) | ((c.g >> 4) << 4) | (c.b >> 4)));
        break;
    case kTexFormatRGBA4444:
        Store16(p, static_cast<uint16_t>(((c.r >> 4) << 12) | ((c.g >> 4) << 8) | ((c.b >> 4) << 4) | (c.a >> 4)));
        break;
    case kTexFormatRGB565:
        Store16(p, static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3)));
        break;
    case kTexFormatRGB24:
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        break;
    case kTexFormatRGBA32:
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = c.a;
        break;
    case kTexFormatARGB32:
        p[0] = c.a;
        p[1] = c.r;
        p[2] = c.g;
        p[3] = c.b;
        break;
    case kTexFormatBGRA32:
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        p[3] = c.a;
        break;
    case kTexFormatABGR32View:
        p[0] = c.a;
        p[1] = c.b;
        p[2] = c.g;
        p[3] = c.r;
        break;
    default:
        break;
    }
}

uint8_t Lerp8(uint8_t a, uint8_t b, float t)
{
    return static_cast<uint8_t>(std::lround(a + (b - a) * t));
}

ColorRGBA32 LerpColor(ColorRGBA32 a, ColorRGBA32 b, float t)
{
    return ColorRGBA32(Lerp8(a.r, b.r, t), Lerp8(a.g, b.g, t), Lerp8(a.b, b.b, t), Lerp8(a.a, b.a, t));
}

// The source coordinate of a destination pixel centre, and the two source
// pixels with the weight of the second.
void SampleAxis(int destination, int destinationSize, int sourceSize, int& first, int& second, float& weight)
{
    const float at = (destination + 0.5f) * static_cast<float>(sourceSize) / static_cast<float>(destinationSize) - 0.5f;
    const float clamped = std::clamp(at, 0.0f, static_cast<float>(sourceSize - 1));
    first = static_cast<int>(clamped);
    second = std::min(first + 1, sourceSize - 1);
    weight = clamped - static_cast<float>(first);
}
}

void ImageRef::BlitImage(const ImageRef& source, ImageBlitMode mode)
{
    if (m_Data == nullptr || source.m_Data == nullptr || m_Width <= 0 || m_Height <= 0 || source.m_Width <= 0 ||
        source.m_Height <= 0)
        return;
    const bool sameFormat = source.m_Format == m_Format;
    if (!sameFormat && (!CanConvertImageFormat(source.m_Format) || !CanConvertImageFormat(m_Format)))
        return;
    const int sourcePixel = ViewPixelBytes(source.m_Format);
    const int targetPixel = ViewPixelBytes(m_Format);
    const bool scaling = (mode == ImageBlitMode::Scale || mode == ImageBlitMode::BilinearScale) &&
                         (source.m_Width != m_Width || source.m_Height != m_Height);

    if (!scaling)
    {
        const int width = std::min(m_Width, source.m_Width);
        const int height = std::min(m_Height, source.m_Height);
        for (int y = 0; y < height; ++y)
        {
            const uint8_t* from = source.GetRowPtr(y);
            uint8_t* to = GetRowPtr(y);
            if (sameFormat)
                std::memmove(to, from, static_cast<size_t>(width) * static_cast<size_t>(targetPixel));
            else
                for (int x = 0; x < width; ++x)
                    WritePixel(to + x * targetPixel, m_Format, ReadPixel(from + x * sourcePixel, source.m_Format));
        }
        return;
    }
    if (!CanConvertImageFormat(m_Format) || !CanConvertImageFormat(source.m_Format))
        return;
    if (mode == ImageBlitMode::Scale)
    {
        // Nearest: the source pixel under each destination pixel's centre.
        for (int y = 0; y < m_Height; ++y)
        {
            const int sy = static_cast<int>((static_cast<int64_t>(y) * 2 + 1) * source.m_Height / (2 * m_Height));
            const uint8_t* from = source.GetRowPtr(sy);
            uint8_t* to = GetRowPtr(y);
            for (int x = 0; x < m_Width; ++x)
            {
                const int sx = static_cast<int>((static_cast<int64_t>(x) * 2 + 1) * source.m_Width / (2 * m_Width));
                if (source.m_Format == m_Format)
                    std::memcpy(to + x * targetPixel, from + sx * sourcePixel, static_cast<size_t>(targetPixel));
                else
                    WritePixel(to + x * targetPixel, m_Format, ReadPixel(from + sx * sourcePixel, source.m_Format));
            }
        }
        return;
    }
    for (int y = 0; y < m_Height; ++y)
    {
        int y0, y1;
        float fy;
        SampleAxis(y, m_Height, source.m_Height, y0, y1, fy);
        const uint8_t* row0 = source.GetRowPtr(y0);
        const uint8_t* row1 = source.GetRowPtr(y1);
        uint8_t* to = GetRowPtr(y);
        for (int x = 0; x < m_Width; ++x)
        {
            int x0, x1;
            float fx;
            SampleAxis(x, m_Width, source.m_Width, x0, x1, fx);
            const ColorRGBA32 top = LerpColor(ReadPixel(row0 + x0 * sourcePixel, source.m_Format),
                                              ReadPixel(row0 + x1 * sourcePixel, source.m_Format), fx);
            const ColorRGBA32 bottom = LerpColor(ReadPixel(row1 + x0 * sourcePixel, source.m_Format),
                                                 ReadPixel(row1 + x1 * sourcePixel, source.m_Format), fx);
            WritePixel(to + x * targetPixel, m_Format, LerpColor(top, bottom, fy));
        }
    }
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
    for (int level = 1; level < levels; ++level)
    {
        const size_t sliceBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(pixel);
        uint8_t* next = data + static_cast<size_t>(depth) * sliceBytes;
        const int nw = std::max(1, width / 2), nh = std::max(1, height / 2), nd = std::max(1, depth / 2);
        const size_t nextSliceBytes = static_cast<size_t>(nw) * static_cast<size_t>(nh) * static_cast<size_t>(pixel);
        if (depth < 2)
        {
            ImageRef to(nw, nh, nw * pixel, format, next);
            to.BlitImage(ImageRef(width, height, width * pixel, format, data), ImageBlitMode::BilinearScale);
        }
        else
        {
            if (scratch == nullptr)
                scratch = static_cast<uint8_t*>(ORVEX_MALLOC_ALIGNED(kMemTempAlloc, nextSliceBytes + pixel, 16));
            for (int j = 0; j < nd; ++j)
            {
                uint8_t* target = next + static_cast<size_t>(j) * nextSliceBytes;
                ImageRef to(nw, nh, nw * pixel, format, target);
                ImageRef side(nw, nh, nw * pixel, format, scratch);
                to.BlitImage(ImageRef(width, height, width * pixel, format, data + (2 * j) * sliceBytes),
                             ImageBlitMode::BilinearScale);
                side.BlitImage(ImageRef(width, height, width * pixel, format, data + (2 * j + 1) * sliceBytes),
                               ImageBlitMode::BilinearScale);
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
    width = std::min(width, image.GetWidth());
    height = std::min(height, image.GetHeight());
    if (data == nullptr || width <= 0 || height <= 0)
        return;
    const size_t usedBytes = static_cast<size_t>(width) * static_cast<size_t>(pixel);
    for (int y = 0; y < image.GetHeight(); ++y)
    {
        uint8_t* row = image.GetRowPtr(y);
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
            if (16 * (block + 1) > destinationRow)
                continue;
            std::memset(to + 16 * block, 0xFF, 8);
            std::memcpy(to + 16 * block + 8, source, 8);
        }
    }
    return source;
}
