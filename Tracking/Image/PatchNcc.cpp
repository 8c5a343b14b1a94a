/*
 * Scores 8 x 8 patches against each other and searches a circle of an image for the box that best
 * fits one. NccPatch::extract fills a patch and marks its cached sums stale. MatchPatchNcc hands
 * plain searches on suitable images to the platform's circle search; otherwise searchBest fills
 * the NccSearchBuffer, whose integrals and cross terms the score and sub-pixel steps then read. A
 * search overwrites that buffer, so concurrent searches need one each, and its borders must be
 * cleared before the first.
 */
#include "Tracking/Image/PatchNcc.h"

#include <cmath>
#include <cstring>

#include "Platform/ImagePrimitives/NccCircleSearch.h"
#include "Platform/ImagePrimitives/PatchCorrelation.h"
#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX
{
namespace
{
// Row-major with a fixed stride of 19: the widest window is 18 pixels (r = 5), after one zero row
// and column.
inline int32_t& At(int32_t* table, int32_t row, int32_t column)
{
    return table[row * kNccTable + column];
}
inline int32_t At(const int32_t* table, int32_t row, int32_t column)
{
    return table[row * kNccTable + column];
}

// The sum of the 8 x 8 box at (a, b) from an integral table (at most
// 64 x 255^2: 32 bits hold it).
inline int32_t BoxSum(const int32_t* table, int32_t a, int32_t b)
{
    // The corners lie just above and left of the box: box (0, 0) reads table rows and columns 0
    // and 8 and so sums window pixels 0 to 7 each way. This is why row 0 and column 0 must be
    // zero.
    const int32_t* top = table + b * kNccTable + a;
    const int32_t* bottom = top + 8 * kNccTable;
    return bottom[8] - top[8] - bottom[0] + top[0];
}

using orvex::ipp::NccScoreOf;

inline int64_t BoxSpread(const NccSearchBuffer& buffer, int32_t a, int32_t b)
{
    return orvex::ipp::NccSpread(BoxSum(buffer.Q, a, b), BoxSum(buffer.S, a, b));
}

// The library's circle search takes the image as it is: aligned pixels,
// rows a multiple of 8 bytes apart, sides that fit 16 bits.
bool LibraryTakes(const ImageBuffer& image, int32_t r, const float* out, bool subPixel)
{
    return image.pixels() != nullptr && (reinterpret_cast<uintptr_t>(image.pixels()) & 15) == 0 && r <= 5 &&
           image.bufferWidth() % 8 == 0 && image.bufferWidth() <= 65535 && image.bufferHeight() <= 65535 &&
           !(out == nullptr && subPixel);
}

// Inside the window of a search of radius r (both paths use this rule).
bool SearchFits(const ImageBuffer& image, Point2I p, int32_t r)
{
    // With r = 5 and a width of 100, x may run from 9 to 90: the window covers columns x - 9 to x
    // + 8, at most 98.
    return r >= 1 && r <= 5 && p.x >= r + 4 && p.x < image.width() - (r + 4) && p.y >= r + 4 &&
           p.y < image.height() - (r + 4);
}
}

void NccPatch::reset()
{
    sum = 0;
    sumSq = 0;
    normaliser = 0;
    flags = 0;
}

bool NccPatch::extract(const ImageBuffer& image, int32_t x, int32_t y)
{
    if (image.pixels() == nullptr || x < 4 || y < 4 || x >= image.width() - 4 || y >= image.height() - 4)
        return false;
    for (int32_t row = 0; row < 8; ++row)
        std::memcpy(pixels + row * 8, image.row(y - 4 + row) + (x - 4), 8);
    // New pixels make the cached sums and normaliser stale; otherwise the next score would use the
    // previous patch's values.
    flags = 0;
    return true;
}

void NccPatch::computeSums()
{
    if ((flags & 1) != 0)
        return;
    orvex::ipp::MeanVariance8x8(pixels, 8, &sum, &sumSq);
    flags |= 1;
}

void NccSearchBuffer::clearBorders()
{
    // The summing loop in searchBest starts at row 1 and reads row 0 without writing it, and
    // BoxSum reads column 0, so both must already be zero.
    for (int32_t i = 0; i < kNccTable; ++i)
    {
        At(S, 0, i) = At(S, i, 0) = 0;
        At(Q, 0, i) = At(Q, i, 0) = 0;
    }
}

int32_t NccSearchBuffer::searchBest(const NccPatch& patch, const ImageBuffer& image, Point2I point, int32_t r,
                                    Point2I& best)
{
    const int32_t x = point.x, y = point.y;
    if (image.pixels() == nullptr || !SearchFits(image, point, r))
        return kNccInvalid;
    const int32_t side = 2 * (r + 4);
    const int32_t rowPitch = image.bufferWidth();
    const uint8_t* window = image.row(y - r - 4) + (x - r - 4);
    // Only r = 5 gives a side of 18. Smaller windows are summed here into the same layout, each
    // row's running sum added to the cell above.
    if (side == 18)
        orvex::ipp::Integral18x18(window, rowPitch, S, Q, kNccTable);
    else
        for (int32_t row = 1; row <= side; ++row)
        {
            const uint8_t* pixels = window + static_cast<int64_t>(row - 1) * rowPitch;
            int32_t runSum = 0, runSquares = 0;
            for (int32_t column = 1; column <= side; ++column)
            {
                const int32_t value = pixels[column - 1];
                runSum += value;
                runSquares += value * value;
                At(S, row, column) = At(S, row - 1, column) + runSum;
                At(Q, row, column) = At(Q, row - 1, column) + runSquares;
            }
        }
    float bestO2 = 1, bestVi = 1;
    bool found = false;
    int32_t raw[2 * 5 + 1];
    for (int32_t dy = -r; dy <= r; ++dy)
    {
        // Narrows the row to the circle: for r = 5 and dy = 4, first stops at -3 because 9 + 16 =
        // 25, leaving seven offsets; dy = 5 leaves only dx = 0.
        int32_t first = -r;
        while (first * first + dy * dy > r * r)
            ++first;
        const int32_t last = -first;
        for (int32_t dx = -r; dx <= r; ++dx)
            if (dx < first || dx > last)
                At(C, dy + r, dx + r) = -128;
        orvex::ipp::CrossCorrelate8x8Row(patch.pixels, window + static_cast<int64_t>(dy + r) * rowPitch + (first + r),
                                         rowPitch, last - first + 1, raw);
        for (int32_t dx = first; dx <= last; ++dx)
        {
            const int32_t a = dx + r, b = dy + r;
            const int64_t o = raw[dx - first] - ((static_cast<int64_t>(patch.sum) * BoxSum(S, a, b)) >> 6);
            // Negative correlation counts as none. The clamp also keeps -128 in C unique to
            // offsets outside the circle.
            const int64_t c = o <= 0 ? 0 : o;
            At(C, b, a) = static_cast<int32_t>(c);
            const float o2 = static_cast<float>(c) * static_cast<float>(c);
            const float vi = static_cast<float>(BoxSpread(*this, a, b));
            // Compares the ratios o2 / vi by cross-multiplying, so a zero vi is never divided by.
            // A flat box has c = 0 and loses, since 0 > 0 is false. The starting ratio 1 / 1 means
            // o2 must exceed vi, and a tie keeps the earlier offset.
            if (o2 * bestVi > bestO2 * vi)
            {
                bestO2 = o2;
                bestVi = vi;
                best = {dx, dy};
                found = true;
            }
        }
    }
    return found ? 0 : kNccNoMatch;
}

int32_t nccScore(NccPatch& a, NccPatch& b)
{
    for (NccPatch* patch : {&a, &b})
        if ((patch->flags & 2) == 0)
        {
            patch->computeSums();
            const int64_t spread = static_cast<int64_t>(patch->sumSq) - static_cast<int64_t>(patch->sum) * patch->sum / 64;
            patch->normaliser = FixedInvSqrt64(spread * (int64_t{1} << 32));
            patch->flags |= 3;
        }
    int64_t cross = 0;
    for (int i = 0; i < 64; ++i)
        cross += a.pixels[i] * b.pixels[i];
    // Each sum is at most 64 x 255 = 16320, so the product, at most 266342400, fits 32 bits.
    const int32_t sums = static_cast<int32_t>(static_cast<uint32_t>(a.sum) * static_cast<uint32_t>(b.sum));
    __int128 v = (static_cast<__int128>(cross) << 32) - ((static_cast<__int128>(sums) << 32) >> 6);
    v = (v * a.normaliser) >> 32;
    v = (v * b.normaliser) >> 32;
    const __int128 one = static_cast<__int128>(1) << 32;
    if (v > one)
        v = one;
    if (v < -one)
        v = -one;
    // 1.0 is 2^32 here, and the shift by 25 leaves 2^7 = 128; 0.5 gives 64. Anticorrelated patches
    // score below zero, down to -128.
    return static_cast<int32_t>(v >> 25);
}

int32_t MatchPatchNcc(NccSearchBuffer& buffer, NccPatch& patch, const ImageBuffer& image, Point2I predicted,
                      int32_t r, float* out, bool subPixel, int32_t flags, int32_t minVariance)
{
    const bool textureCheck = (flags & kNccTextureCheck) != 0;
    // The library call is given no minimum variance, so a search with the texture check takes the
    // path below.
    if (!textureCheck && LibraryTakes(image, r, out, subPixel))
    {
        if (!SearchFits(image, predicted, r))
            return kNccInvalid;
        orvex::ipp::NccCircleMatch match{};
        const int answer = orvex::ipp::NccCircleSearch8x8(
            patch.pixels, image.pixels(), static_cast<uint16_t>(image.bufferWidth()),
            static_cast<uint16_t>(image.bufferHeight()), predicted.x, predicted.y, r, subPixel, &match);
        if (answer == orvex::ipp::kNccNoMatch)
            return kNccNoMatch;
        if (answer != orvex::ipp::kNccFound)
            return kNccInvalid;
        if (out != nullptr)
        {
            // Offsets of half a pixel or more are not trusted on this path.
            const float ox = match.offset[0] > -0.5f && match.offset[0] < 0.5f ? match.offset[0] : 0.0f;
            const float oy = match.offset[1] > -0.5f && match.offset[1] < 0.5f ? match.offset[1] : 0.0f;
            out[0] = static_cast<float>(match.x) + (subPixel ? ox : 0.0f);
            out[1] = static_cast<float>(match.y) + (subPixel ? oy : 0.0f);
        }
        return match.score;
    }
    patch.computeSums();
    const int64_t vp = orvex::ipp::NccSpread(patch.sumSq, patch.sum);
    if (textureCheck && vp < minVariance)
        return kNccNoMatch;
    Point2I best = {0, 0};
    const int32_t found = buffer.searchBest(patch, image, predicted, r, best);
    if (found != 0)
        return found;
    const int32_t a = best.x + r, b = best.y + r;
    const int64_t vi = BoxSpread(buffer, a, b);
    // A box at exactly minVariance is refused, whereas a template at exactly that value passes the
    // test above.
    if (textureCheck && vi <= minVariance)
        return kNccNoMatch;
    const int32_t score = NccScoreOf(At(buffer.C, b, a), vp, vi);
    if (score == kNccNoMatch)
        return kNccNoMatch;
    float ox = 0, oy = 0;
    // Both callbacks take offsets from the best cell and read what searchBest left in the buffer,
    // so no other search may use it until the refinement is done.
    if (subPixel)
        orvex::ipp::RefineNccOffset(
            best.x, best.y, r, score, [&](int32_t i, int32_t j) { return At(buffer.C, b + j, a + i); },
            [&](int32_t i, int32_t j) { return NccScoreOf(At(buffer.C, b + j, a + i), vp, BoxSpread(buffer, a + i, b + j)); },
            ox, oy);
    if (out != nullptr)
    {
        out[0] = static_cast<float>(predicted.x + best.x) + ox;
        out[1] = static_cast<float>(predicted.y + best.y) + oy;
    }
    return score;
}

int32_t MatchPatchNccDouble(NccSearchBuffer& buffer, NccPatch& patch, const ImageBuffer& image, Point2I predicted,
                            int32_t r, double* out, bool subPixel)
{
    float position[2] = {0, 0};
    // The local position keeps out untouched when there is no score, and gives the search a place
    // to write even when out is null. With flags 0 the 1500 is not consulted.
    const int32_t score = MatchPatchNcc(buffer, patch, image, predicted, r, position, subPixel, 0, 1500);
    if (score >= 0 && out != nullptr)
    {
        out[0] = position[0];
        out[1] = position[1];
    }
    return score;
}
}
