// The punctuation rules of the line recogniser.
#include "Tracking/TextClassification/PunctuationRules.h"

#include <cmath>

#include "Tracking/TextClassification/ShapeMoments.h"

namespace VRIX
{
namespace
{
// How far a mark's axis ratio lies from a dot's (d) and from a comma's (c),
// in their spreads.
constexpr float kDotRatio = 0.90842175f, kDotSpread = 0.039801642f;
constexpr float kCommaRatio = 0.38641337f, kCommaSpread = 0.085451685f;

// Near 1 for a round mark, near 0 for a long one; a shape without extent gives 0 instead of a
// division by zero.
float AxisRatio(const ShapeMoments& m)
{
    return m.major > 0 ? m.minor / m.major : 0.0f;
}

float DotDistance(float r)
{
    return (r - kDotRatio) * (r - kDotRatio) / kDotSpread;
}

float CommaDistance(float r)
{
    return (r - kCommaRatio) * (r - kCommaRatio) / kCommaSpread;
}

int64_t InkCount(const ByteImage& image)
{
    int64_t n = 0;
    for (int32_t y = 0; y < image.height && !image.empty(); ++y)
        for (int32_t x = 0; x < image.width; ++x)
            n += image.row(y)[x] != 0;
    return n;
}

// Rows [first, end) of an image as an image of their own.
ByteImage Rows(const ByteImage& image, int32_t first, int32_t end)
{
    ByteImage out;
    if (end <= first || !ByteImage::create(out, image.width, end - first))
        return out;
    for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            out.row(y - first)[x] = image.row(y)[x];
    return out;
}

// Horizontally adjacent pairs of different values in rows [y0, y1) and
// columns [x0, x1) (rows outside the image count nothing).
int32_t Transitions(const ByteImage& image, int32_t y0, int32_t y1, int32_t x0, int32_t x1)
{
    int32_t n = 0;
    for (int32_t y = y0 < 0 ? 0 : y0; y < y1 && y < image.height; ++y)
        for (int32_t x = x0; x + 1 < x1; ++x)
            n += image.row(y)[x] != image.row(y)[x + 1];
    return n;
}
}

// Decides from the box's place on the line and, if there is an image, from its ink. True means
// code holds a mark; on false it may have been set to 0 or left alone.
bool PunctuationRules::classify(const ByteImage* image, int32_t H, int32_t B, int32_t X, int32_t w, int32_t h,
                                int32_t t, int32_t b, uint16_t& code)
{
    // Kept in members because colonOrSemicolon and caret read the aspect, fill and height set
    // during this call.
    rows = H;
    baseLine = B;
    xLine = X;
    width = w;
    height = h;
    top = t;
    bottom = b;
    // A box without columns or rows has no shape to judge.
    if (w <= 0 || h <= 0)
        return false;
    aspect = static_cast<float>(h) / static_cast<float>(w);
    if (h <= 2 && w <= 2)
        return false;
    // Rows grow downwards, so up and raise are the heights of the box's top and bottom above the
    // base line. With H = 42 the limits h7 and h3 are 6 and 14.
    const int32_t up = B - t, raise = B - b, h7 = H / 7, h3 = H / 3;
    // The small term keeps the division below finite when both lines fall on the same row.
    const float xh = static_cast<float>(B - X) + 0.00001f;
    const float rel = static_cast<float>(h) / xh;
    // Without pixels only the box can speak: low and small is a dot or comma, flat and slightly
    // raised a dash, high and tall an apostrophe.
    if (image == nullptr || image->empty())
    {
        if (rel < 0.83f && t > X && up < h3 && aspect > 0.749f)
        {
            code = aspect > 1.249f ? ',' : '.';
            return true;
        }
        if (h7 < raise && raise < h3 && aspect < 0.6f)
        {
            code = '-';
            return true;
        }
        if (raise > h3 && aspect > 1.23f)
        {
            code = '\'';
            return true;
        }
        return false;
    }
    const int32_t iw = image->width, ih = image->height;
    const float pixels = static_cast<float>(iw) * static_cast<float>(ih);
    components = CountComponents(*image);
    fill = static_cast<float>(InkCount(*image)) / pixels;
    if (components == 2)
    {
        // Fewer than 6 rows would leave colonOrSemicolon no upper part: with 6 it takes h2 - 2 = 1
        // row.
        if (ih < 6)
            return false;
        // The two parts must be parted by an empty row just above the middle, row 4 of 10.
        const uint8_t* middle = image->row(ih / 2 - 1);
        for (int32_t x = 0; x < iw; ++x)
            if (middle[x] != 0)
                return false;
        code = colonOrSemicolon(*image);
        return code != 0;
    }
    if (aspect > 0.727f && rel < 0.83f && t > X && up < h3 && w <= 15 && h <= 19)
    {
        const ShapeMoments m = ComputeShapeMoments(*image);
        const float r = AxisRatio(m);
        const float pd = DotDistance(r), pc = CommaDistance(r);
        // A comma has to reach below the base line as well as be nearer to the comma's ratio.
        // Otherwise the cast, which truncates towards zero, only rules out a ratio of about 0; the
        // distance limit asks for roughly 0.55 or more, and the ink must fill over half of the
        // image.
        if (pd > pc && b > B)
            code = ',';
        else
            code = static_cast<int32_t>(r - 1.0f) == 0 && pd < 3.21f && m.count / pixels > 0.5f ? '.' : 0;
        return code != 0;
    }
    if (aspect < 0.6f)
    {
        code = fill > 0.6f && raise > h7 ? '-' : 0;
        return code != 0;
    }
    // Tried before the apostrophe, whose looser shape test could also take a raised caret.
    if (static_cast<float>(raise) > static_cast<float>(H) / 3.5f && caret(*image))
    {
        code = '^';
        return true;
    }
    if (raise <= h3 || static_cast<float>(h) >= 0.4f * static_cast<float>(H))
        return false;
    code = aspect > 0.88f && fill > 0.384f ? '\'' : 0;
    return code != 0;
}

uint16_t PunctuationRules::colonOrSemicolon(const ByteImage& image) const
{
    const int32_t h2 = image.height / 2;
    const ShapeMoments b = ComputeShapeMoments(Rows(image, h2, 2 * h2));
    // Leaves out the two rows above the middle. With 11 rows the lower part is rows 5 to 9 and the
    // upper part rows 0 to 2.
    const ShapeMoments t = ComputeShapeMoments(Rows(image, 0, h2 - 2));
    // Without ink in both parts there is no colon to measure.
    if (b.count == 0 || t.count == 0)
        return 0;
    const float rb = AxisRatio(b);
    // An upper mark with much less ink over a long lower one is refused, unless the lower one
    // leans at 64 to 72.
    if (t.count / b.count < 0.6f && rb < 0.42f && (b.angle < 64 || b.angle > 72))
        return 0;
    const float pd = DotDistance(rb), pc = CommaDistance(rb);
    // Above 1 the lower mark is nearer to a comma. The colon accepts up to 1.55, so the ranges
    // overlap and the semicolon, which also wants a clearly shorter upper mark, is tested first.
    const double f = static_cast<double>(pd) / static_cast<double>(pc);
    const float rt = AxisRatio(t);
    if (t.major / b.major < 0.8f && f > 1 && rt > 0.72f && aspect > 2.5f)
        return ';';
    if (f < 1.55 && rt > 0.7f && rb > 0.668f && aspect > 2.3f)
        return ':';
    return 0;
}

// Looks for two separate legs in the lower part of a roughly square mark; aspect, fill and height
// must have been set by classify.
bool PunctuationRules::caret(const ByteImage& image) const
{
    if (aspect < 0.8f || aspect > 1.2f || fill < 0.4f || height < 5 || image.empty())
        return false;
    const int32_t iw = image.width, ih = image.height, half = iw / 2;
    // The row two thirds down: 8 of 12.
    const int32_t e = static_cast<int32_t>(2 * (ih / 3.0));
    // Two legs clear of the image's sides give four changes a row, 12 over these three rows; 11 to
    // 13 are accepted.
    const int32_t t4 = Transitions(image, e - 3, e, 0, iw);
    const int32_t tl = Transitions(image, e, ih, 0, half);
    const int32_t tr = Transitions(image, e, ih, half, 2 * half);
    // In the last third each half must show its own leg: at 12 rows, two changes in each of four
    // rows make 8, and more than 4 are needed.
    return tl > 2 * ih / 5 && tr > 2 * ih / 5 && t4 > 10 && t4 < 14;
}
}
