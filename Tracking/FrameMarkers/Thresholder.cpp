/*
 * Turns a camera image into a black and white one with a threshold that varies over the image, to
 * cope with uneven light. The threshold method converts the source to grey in m_Binary, takes one
 * threshold per tile from its histogram, spreads these to the tile corners, and has binariseTile
 * interpolate between the corners and overwrite the grey pixels. The tile thresholds must all be
 * measured before the first tile is binarised, since both steps work on the same buffer. The
 * buffers are kept between frames while the image size stays the same.
 */
#include "Tracking/FrameMarkers/Thresholder.h"

#include <cstring>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX::FrameMarkers
{
namespace
{
int32_t Clamp255(int32_t value)
{
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

bool SameSize(const SharedImage* image, int32_t width, int32_t height)
{
    return image != nullptr && image->width() == width && image->height() == height;
}

// One window of the histogram walk: from the first bin past `low` (that bin
// counted once more in full, as the tile rule has it) to the first bin past
// `high`, the excess taken off; the mean, 0 for an empty window. `bin` and
// `running` carry the walk's position.
int32_t WindowMean(const uint32_t* histogram, int64_t low, int64_t high, int32_t& bin, int64_t& running)
{
    while (bin < 256)
    {
        running += histogram[bin];
        if (running > low)
            break;
        ++bin;
    }
    if (bin >= 256)
        return 0;
    // count equals running - low here and through the loop below, so taking off running - high
    // leaves exactly high - low. With 4 pixels in bin 10, 10 in bin 20, low 2 and high 8: count
    // starts at 2, the full bin makes it 6 and the walk to bin 20 makes it 16; the excess of 10
    // leaves 6 and a mean of 10.
    int64_t count = running - low;
    int64_t sum = count * bin;
    int32_t end = bin;
    running += histogram[bin];
    count += histogram[bin];
    sum += static_cast<int64_t>(histogram[bin]) * bin;
    // end stops at 255, the last bin, when the histogram runs out before high.
    while (running <= high && end < 255)
    {
        ++end;
        running += histogram[end];
        count += histogram[end];
        sum += static_cast<int64_t>(histogram[end]) * end;
    }
    if (running > high)
    {
        count -= running - high;
        sum -= (running - high) * end;
    }
    bin = end;
    return count > 0 ? static_cast<int32_t>(sum / count) : 0;
}
}

bool Thresholder::isOfType(const char* name) const
{
    return TypeNameIs("Thresholder", name) || Feature::isOfType(name);
}

bool ThresholderNonUniform::isOfType(const char* name) const
{
    return TypeNameIs("ThresholderNonUniform", name) || Thresholder::isOfType(name);
}

bool ThresholderNonUniform::convertToGrey(ConversionHelper* helper, const SharedImage& source, SharedImage& grey)
{
    const int32_t width = source.width(), height = source.height();
    if (width != grey.width() || height != grey.height() || source.pixels() == nullptr || grey.pixels() == nullptr)
        return false;
    const uint32_t format = source.format();
    const uint32_t bytes = KitPixelFormatBitsPerPixel(format) / 8;
    const uint8_t* table = nullptr;
    switch (format)
    {
        case kPixelFormatGrayscale:
        case kPixelFormatRGB888:
        case kPixelFormatUnnamed24:
        case kPixelFormatRGB8888:
        case kPixelFormatBGRA8888:
        case kPixelFormatARGB8888:
        case kPixelFormatABGR8888:
            break;
        case kPixelFormatRGB565:
            // The table is indexed by the whole 16-bit pixel value, so without a helper to supply
            // it this format cannot be converted.
            table = helper != nullptr ? helper->rgb565Table() : nullptr;
            if (table == nullptr)
                return false;
            break;
        default:
            return false;
    }
    // A wrapped image's row stride may be padded: each row is read at the
    // source's stride (the same pixels for unpadded rows).
    const int64_t sourceStride = source.stride() > 0 ? source.stride() : static_cast<int64_t>(width) * bytes;
    if (sourceStride < static_cast<int64_t>(width) * bytes)
        return false;
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = source.pixels() + sourceStride * y;
        uint8_t* out = grey.pixels() + static_cast<int64_t>(grey.stride()) * y;
        switch (format)
        {
            case kPixelFormatGrayscale:
                std::memcpy(out, in, static_cast<size_t>(width));
                break;
            case kPixelFormatRGB565:
                for (int32_t x = 0; x < width; ++x)
                {
                    uint16_t pixel;
                    std::memcpy(&pixel, in + 2 * x, 2);
                    out[x] = table[pixel];
                }
                break;
            case kPixelFormatARGB8888:
            case kPixelFormatABGR8888:
                for (int32_t x = 0; x < width; ++x)
                {
                    const uint8_t* p = in + 4 * x;
                    out[x] = static_cast<uint8_t>((p[1] + 2 * p[2] + p[3]) >> 2);
                }
                break;
            default:  // the 24- and 32-bit formats with the colour bytes first
                for (int32_t x = 0; x < width; ++x)
                {
                    const uint8_t* p = in + static_cast<int64_t>(bytes) * x;
                    // The middle byte counts double and the outer two alike, so RGB and BGR order
                    // give the same grey: 10, 200, 30 gives 440 >> 2 = 110.
                    out[x] = static_cast<uint8_t>((p[0] + 2 * p[1] + p[2]) >> 2);
                }
                break;
        }
    }
    return true;
}

// Halfway between the mean of the tile's darkest pixels and that of its brightest, or -1 for a
// rectangle or format it cannot use. An image with fewer pixels across than tile columns, or down
// than tile rows, has empty tiles, so threshold() gets -1 and answers false.
int32_t ThresholderNonUniform::tileThreshold(const SharedImage& grey, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                             float fraction)
{
    if (grey.format() != kPixelFormatGrayscale || x1 - x0 < 1 || y1 - y0 < 1 || x0 < 0 || y0 < 0 ||
        x1 > grey.width() || y1 > grey.height())
        return -1;
    // On the stack: 192 tiles a frame, none of them allocating.
    uint32_t histogram[256] = {};
    // Four pixels a step into four partial counts (no step waits on the
    // one before for a count), summed after.
    uint32_t partial[3][256] = {};
    for (int32_t y = y0; y < y1; ++y)
    {
        const uint8_t* row = grey.pixels() + static_cast<int64_t>(grey.stride()) * y;
        int32_t x = x0;
        for (; x + 4 <= x1; x += 4)
        {
            ++histogram[row[x]];
            ++partial[0][row[x + 1]];
            ++partial[1][row[x + 2]];
            ++partial[2][row[x + 3]];
        }
        for (; x < x1; ++x)
            ++histogram[row[x]];
    }
    for (int32_t b = 0; b < 256; ++b)
        histogram[b] += partial[0][b] + partial[1][b] + partial[2][b];
    // For 1000 pixels at fraction 0.075, e = 70 and p = 75, so the dark window covers ranks 5 to
    // 145 and the bright one 855 to 995. This keeps the outermost pixels from pulling the means.
    const int64_t n = static_cast<int64_t>(x1 - x0) * (y1 - y0);
    const int64_t e = static_cast<int64_t>(static_cast<double>(n) * 0.07);
    const int64_t p = static_cast<int64_t>(static_cast<float>(n) * fraction);

    const int64_t low = p - e > 0 ? p - e : 0;
    int32_t bin = 0;
    int64_t running = 0;
    const int32_t dark = WindowMean(histogram, low, low + 2 * e, bin, running);

    int64_t high2 = n - p + e;
    if (high2 >= n)
        high2 = n - 1;
    const int64_t low2 = high2 - 2 * e;
    // The bright walk goes on from where the dark one stopped, one bin further because `running`
    // already holds that bin; if the dark walk has reached low2, it starts over.
    if (running < low2)
        ++bin;
    else
    {
        bin = 0;
        running = 0;
    }
    const int32_t bright = WindowMean(histogram, low2, high2, bin, running);
    return (dark + bright) / 2;
}

// Blends the four corner thresholds (top left, top right, bottom left, bottom right) bilinearly
// over the tile. Neighbouring tiles share corners, which avoids steps in the threshold at their
// border.
int32_t ThresholderNonUniform::binariseTile(SharedImage& grey, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                            const int32_t corners[4], SharedImage& thresholds)
{
    if (grey.format() != kPixelFormatGrayscale || x1 - x0 < 1 || y1 - y0 < 1 || x0 < 0 || y0 < 0 ||
        x1 > grey.width() || y1 > grey.height() || !SameSize(&thresholds, grey.width(), grey.height()) ||
        thresholds.stride() < grey.stride())
        return -1;
    const int32_t w = x1 - x0, h = y1 - y0;
    const int64_t rw = FixedReciprocal(w << 16), rh = FixedReciprocal(h << 16);
    const int32_t tl = corners[0], tr = corners[1], bl = corners[2], br = corners[3];
    int64_t left = static_cast<int64_t>(tl) << 16, right = static_cast<int64_t>(tr) << 16;
    // The left and right edges are stepped down row by row in 16.16: 100 at the top and 140 at the
    // bottom over 40 rows adds about 1.0 a row.
    const int64_t leftStep = (rh * (static_cast<int64_t>(bl - tl) << 16)) >> 16;
    const int64_t rightStep = (rh * (static_cast<int64_t>(br - tr) << 16)) >> 16;
    const int64_t stride = grey.stride();
    for (int32_t y = y0; y < y1; ++y)
    {
        uint8_t* row = grey.pixels() + stride * y;
        uint8_t* out = thresholds.pixels() + stride * y;
        // Thresholds are 0..255 in 16.16: a row's values fit 32 bits, so the
        // row loop vectorises.
        const int32_t step = static_cast<int32_t>(((right - left) * rw) >> 16);
        const int32_t start = static_cast<int32_t>(left);
        for (int32_t x = x0; x < x1; ++x)
        {
            const int32_t t = (start + step * (x - x0)) >> 16;
            // A pixel equal to its threshold goes black: with t = 100, 100 gives 0 and 101 gives
            // 255. The grey value is lost here.
            row[x] = t < row[x] ? 255 : 0;
            out[x] = static_cast<uint8_t>(t);
        }
        left += leftStep;
        right += rightStep;
    }
    return 1;
}

bool ThresholderNonUniform::threshold(const SharedImage* image)
{
    if (image == nullptr)
        return false;
    const int32_t width = image->width(), height = image->height();
    if (!SameSize(m_Binary.get(), width, height))
    {
        SmartPtr<SharedImage> made(SharedImage::create(KitSize{width, height}, kPixelFormatGrayscale, 16));
        if (!made)
            return false;
        m_Binary = made;
    }
    convertToGrey(m_Owner != nullptr ? m_Owner->conversionHelper() : nullptr, *image, *m_Binary);

    // Rounded down; the last row and column of tiles run to the image edge and take the remainder.
    const int32_t tileHeight = height / kTileRows, tileWidth = width / kTileColumns;
    int32_t ys[kTileRows + 1], xs[kTileColumns + 1];
    for (int32_t i = 0; i < kTileRows; ++i)
        ys[i] = i * tileHeight;
    ys[kTileRows] = height;
    for (int32_t k = 0; k < kTileColumns; ++k)
        xs[k] = k * tileWidth;
    xs[kTileColumns] = width;

    m_MeanThreshold = 0;
    if (!SameSize(m_Thresholds.get(), width, height))
    {
        SmartPtr<SharedImage> made(SharedImage::create(KitSize{width, height}, m_Binary->format(), 16));
        if (!made)
            return false;
        m_Thresholds = made;
    }
    int32_t tiles[kTileRows][kTileColumns];
    int64_t sum = 0, counted = 0;
    for (int32_t i = 0; i < kTileRows; ++i)
        for (int32_t k = 0; k < kTileColumns; ++k)
        {
            const int32_t t = tileThreshold(*m_Binary, xs[k], ys[i], xs[k + 1], ys[i + 1], 0.075f);
            if (t < 0)
                return false;
            tiles[i][k] = t;
            // Tiles that came out very dark or very bright stay out of the mean but still shape
            // the grid: 20, 100 and 120 give a mean of 110.
            if (t >= 51 && t <= 199)
            {
                sum += t;
                ++counted;
            }
        }
    m_MeanThreshold = counted > 0 ? static_cast<int32_t>(sum / counted) : 127;

    // Moves the tile thresholds to the tiles' left and right borders: inside, the mean of the two
    // neighbours; at the image edge, half the difference carried outwards. Tiles of 100 and 120
    // give 90 at the edge and 110 between. The clamp matters there: 10 next to 50 would give -10.
    int32_t rows[kTileRows][kTileColumns + 1];
    for (int32_t i = 0; i < kTileRows; ++i)
    {
        const int32_t* t = tiles[i];
        rows[i][0] = Clamp255(t[0] + (t[0] - t[1]) / 2);
        for (int32_t j = 1; j < kTileColumns; ++j)
            rows[i][j] = (t[j - 1] + t[j]) >> 1;
        rows[i][kTileColumns] = Clamp255(t[kTileColumns - 1] + (t[kTileColumns - 1] - t[kTileColumns - 2]) / 2);
    }
    // The same step downwards turns the borders into corners, one more of them each way than there
    // are tiles. Values stay 0 to 255, as the 8-bit threshold image needs.
    int32_t grid[kTileRows + 1][kTileColumns + 1];
    for (int32_t j = 0; j <= kTileColumns; ++j)
    {
        grid[0][j] = Clamp255(rows[0][j] + (rows[0][j] - rows[1][j]) / 2);
        for (int32_t r = 1; r < kTileRows; ++r)
            grid[r][j] = (rows[r - 1][j] + rows[r][j]) >> 1;
        grid[kTileRows][j] =
            Clamp255(rows[kTileRows - 1][j] + (rows[kTileRows - 1][j] - rows[kTileRows - 2][j]) / 2);
    }
    for (int32_t i = 0; i < kTileRows; ++i)
        for (int32_t k = 0; k < kTileColumns; ++k)
        {
            const int32_t corners[4] = {grid[i][k], grid[i][k + 1], grid[i + 1][k], grid[i + 1][k + 1]};
            binariseTile(*m_Binary, xs[k], ys[i], xs[k + 1], ys[i + 1], corners, *m_Thresholds);
        }
    return true;
}
}
