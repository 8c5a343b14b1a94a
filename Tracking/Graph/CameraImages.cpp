/*
 * Turns one frame handed over in memory into a colour image and a grey pyramid, published in the
 * graph's store under one source name and one pair of times. PublishFrameImages checks the record,
 * fills a pooled colour image and a pooled full-size grey image in a single pass over the rows,
 * then turns both when asked, unless the pixels came as RGB888. The smaller levels are halved from
 * that grey image, so the turn has to come first. Each finished image goes through
 * PublishCameraImage, the grey ones from large to small and the colour one last.
 */
#include "Tracking/Graph/CameraImages.h"

#include <cstring>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Platform/CameraRecords.h"

namespace VRIX
{
namespace
{
// The integer part of the weighted sum, in double precision.
uint8_t GreyOf(int r, int g, int b) { return static_cast<uint8_t>(static_cast<int>(0.299 * r + 0.587 * g + 0.114 * b)); }

// Keeps the top 5, 6 and 5 bits of the channels, red highest: 255, 128, 8 gives 0xF800 | 0x0400 |
// 0x0001 = 0xFC01. Channels must lie in 0 to 255, or blue would spill into the green bits.
uint16_t Rgb565Of(int r, int g, int b)
{
    return static_cast<uint16_t>(((r << 8) & 0xF800) | ((g << 3) & 0x07E0) | (b >> 3));
}

template<class Pixel>
void ReverseRow(Pixel* pixels, int32_t count)
{
    // Signed indices let a count of 0 start with j = -1 and end at once; with an odd count the
    // middle pixel stays put.
    for (int32_t i = 0, j = count - 1; i < j; ++i, --j)
    {
        const Pixel t = pixels[i];
        pixels[i] = pixels[j];
        pixels[j] = t;
    }
}

// Turns width x height pixels, rows stride bytes apart, by 180 degrees in place.
template<class Pixel>
void TurnAround(uint8_t* pixels, int32_t width, int32_t height, uint64_t stride)
{
    // Each row trades places with its mirror row, pixels reversed, and row padding is not moved.
    // Of 5 rows, 0 swaps with 4 and 1 with 3; row 2 is its own mirror and is reversed below, since
    // this loop would swap its pixels twice.
    for (int32_t y = 0; y < height / 2; ++y)
    {
        Pixel* top = reinterpret_cast<Pixel*>(pixels + static_cast<uint64_t>(y) * stride);
        Pixel* bottom = reinterpret_cast<Pixel*>(pixels + static_cast<uint64_t>(height - 1 - y) * stride);
        for (int32_t x = 0; x < width; ++x)
        {
            const Pixel t = top[x];
            top[x] = bottom[width - 1 - x];
            bottom[width - 1 - x] = t;
        }
    }
    if (height % 2 != 0)
        ReverseRow(reinterpret_cast<Pixel*>(pixels + static_cast<uint64_t>(height / 2) * stride), width);
}
}

bool IsPublishableFrameFormat(uint32_t format)
{
    return format == kPixelFormatGrayscale || format == kPixelFormatRGB565 || format == kPixelFormatRGB888 ||
           format == kPixelFormatNV21;
}

void PublishCameraImage(NodeGraph& graph, const char* sourceName, SharedImage* image, KitTimestamp creation,
                        KitTimestamp data)
{
    SmartPtr<AttributeImage> attribute(TypeCast<AttributeImage>(graph.attributePool().acquire(AttributeImage::typeId())));
    if (!attribute)
        return;
    image->setUserValue(static_cast<uint64_t>(data.toNanoseconds()));
    attribute->setName("camera-image");
    attribute->setSource(sourceName);
    attribute->setCreationTime(creation);
    attribute->setDataTime(data);
    attribute->setImage(image);
    graph.store().publish(attribute.get());
}

bool PublishFrameImages(NodeGraph& graph, const char* sourceName, const ARImageBuffer_& frame, bool rotate180,
                        KitTimestamp creation, KitTimestamp data)
{
    const uint32_t format = frame.format;
    if (!IsPublishableFrameFormat(format) || frame.pixels == nullptr)
        return false;
    const int32_t width = frame.width, height = frame.height;
    const uint64_t stride = frame.stride;
    const uint32_t bytesPerPixel = format == kPixelFormatRGB565 ? 2 : format == kPixelFormatRGB888 ? 3 : 1;
    // The record must hold what its sizes claim (an NV21 frame its chroma rows too).
    const uint64_t rows = static_cast<uint64_t>(height) + (format == kPixelFormatNV21 ? static_cast<uint64_t>(height) / 2 : 0);
    // The stride test comes before the division, so stride is at least 1 there, and dividing
    // avoids a product that could overflow. A 640 x 480 NV21 frame with stride 640 needs 460800 /
    // 640 = 720 rows, 480 of luma and 240 of chroma.
    if (width <= 0 || height <= 0 || stride < static_cast<uint64_t>(width) * bytesPerPixel ||
        frame.bufferSize / stride < rows)
        return false;
    const KitSize size{width, height};
    SmartPtr<SharedImage> colour(
        graph.imagePool().acquire(size, format == kPixelFormatNV21 ? kPixelFormatNV21 : kPixelFormatRGB565, 16));
    // The colour image is required, the grey one is not: without it the loops skip the grey writes
    // and only the colour image is published.
    if (!colour)
        return false;
    SmartPtr<SharedImage> level(graph.imagePool().acquire(size, kPixelFormatGrayscale, 16));

    const uint8_t* source = static_cast<const uint8_t*>(frame.pixels);
    uint8_t* out = colour->pixels();
    const uint64_t outStride = static_cast<uint64_t>(colour->stride());
    uint8_t* grey = level ? level->pixels() : nullptr;
    const uint64_t greyStride = level ? static_cast<uint64_t>(level->stride()) : 0;
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = source + static_cast<uint64_t>(y) * stride;
        uint8_t* greyRow = grey != nullptr ? grey + static_cast<uint64_t>(y) * greyStride : nullptr;
        uint8_t* outRow = out + static_cast<uint64_t>(y) * outStride;
        if (format == kPixelFormatNV21)
        {
            // The luma plane already is the grey image, so both outputs take it unchanged, row by
            // row because the strides may differ.
            std::memcpy(outRow, in, static_cast<size_t>(width));
            if (greyRow != nullptr)
                std::memcpy(greyRow, in, static_cast<size_t>(width));
            continue;
        }
        uint16_t* colourRow = reinterpret_cast<uint16_t*>(outRow);
        for (int32_t x = 0; x < width; ++x)
        {
            uint8_t value;
            if (format == kPixelFormatRGB888)
            {
                const int r = in[x * 3], g = in[x * 3 + 1], b = in[x * 3 + 2];
                colourRow[x] = Rgb565Of(r, g, b);
                value = GreyOf(r, g, b);
            }
            else if (format == kPixelFormatRGB565)
            {
                uint16_t v;
                // Copied bytewise because nothing ensures that a source row starts at an even
                // address.
                std::memcpy(&v, in + x * 2, 2);
                colourRow[x] = v;
                // The channels are widened by shifting, low bits left zero, so white (0xFFFF) is
                // weighed as 248, 252, 248 and gives grey 250 rather than 255.
                value = GreyOf((v >> 8) & 0xF8, (v >> 3) & 0xFC, (v << 3) & 0xF8);
            }
            else
            {
                value = in[x];
                colourRow[x] = Rgb565Of(value, value, value);
            }
            if (greyRow != nullptr)
                greyRow[x] = value;
        }
    }
    if (format == kPixelFormatNV21)
    {
        // The chroma rows (pairs), packed after the luma rows.
        uint8_t* outChroma = out + outStride * static_cast<uint64_t>(height);
        const uint8_t* chroma = source + stride * static_cast<uint64_t>(height);
        for (int32_t y = 0; y < height / 2; ++y)
            std::memcpy(outChroma + static_cast<uint64_t>(y) * outStride, chroma + static_cast<uint64_t>(y) * stride,
                        static_cast<size_t>(width / 2) * 2);
        // Turned as 16-bit units, so the two chroma bytes of a pair keep their order.
        if (rotate180)
            TurnAround<uint16_t>(outChroma, width / 2, height / 2, outStride);
    }
    if (rotate180 && format != kPixelFormatRGB888)
    {
        if (format == kPixelFormatNV21)
            TurnAround<uint8_t>(out, width, height, outStride);
        else
            TurnAround<uint16_t>(out, width, height, outStride);
        // Done before the pyramid is built, so the smaller levels inherit the turn.
        if (grey != nullptr)
            TurnAround<uint8_t>(grey, width, height, greyStride);
    }

    // The pyramid: 5 levels above 640 pixels a side, else 4, each only while
    // both sides halve exactly; it ends where no pooled level can be had.
    const int32_t levels = (width > height ? width : height) > 640 ? 5 : 4;
    SmartPtr<SharedImage> previous;
    for (int32_t i = 0; i < levels && level; ++i)
    {
        // A 1280 x 720 frame gets all 5 levels, down to 80 x 45 (divisor 16); a 640 x 480 frame
        // gets 4, down to 80 x 60.
        const int32_t divisor = 1 << i;
        if (width % divisor != 0 || height % divisor != 0)
            break;
        if (i > 0)
        {
            SmartPtr<SharedImage> next(
                graph.imagePool().acquire(KitSize{width >> i, height >> i}, kPixelFormatGrayscale, 16));
            if (!next)
                break;
            ImageBuffer from(previous->pixels(), previous->size(), previous->stride());
            ImageBuffer to(next->pixels(), next->size(), next->stride());
            // The pointer comparison makes sure the halved pixels landed in the pooled image; had
            // the buffer been replaced, next would be published without them.
            if (!from.downsampleBy2(to) || to.pixels() != next->pixels())
                break;
            level = next;
        }
        PublishCameraImage(graph, sourceName, level.get(), creation, data);
        previous = level;
    }
    PublishCameraImage(graph, sourceName, colour.get(), creation, data);
    return true;
}
}
