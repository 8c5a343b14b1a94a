#include "Tracking/Image/PatchNcc.h"

#include <cmath>
#include <cstring>

#include "Platform/ImagePrimitives/PatchCorrelation.h"
#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX
{
namespace
{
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
    const int32_t* top = table + b * kNccTable + a;
    const int32_t* bottom = top + 8 * kNccTable;
    return bottom[8] - top[8] - bottom[0] + top[0];
}

inline int64_t Spread(int64_t sumSquares, int64_t sum)
{
    return sumSquares - static_cast<int64_t>(static_cast<uint64_t>(sum * sum) >> 6);
}

inline int64_t BoxSpread(const NccSearchBuffer& buffer, int32_t a, int32_t b)
{
    return Spread(BoxSum(buffer.Q, a, b), BoxSum(buffer.S, a, b));
}

int32_t ScoreOf(int64_t cross, int64_t patchSpread, int64_t imageSpread)
{
    const float value = static_cast<float>(cross) * (1.0f / std::sqrt(static_cast<float>(patchSpread))) *
                        (1.0f / std::sqrt(static_cast<float>(imageSpread))) * 128.0f;
    return static_cast<int32_t>(value);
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
    if (r < 1 || r > 5 || image.pixels() == nullptr || x < r + 4 || x >= image.width() - (r + 4) || y < r + 4 ||
        y >= image.height() - (r + 4))
        return kNccInvalid;
    const int32_t side = 2 * (r + 4);
    const int32_t rowPitch = image.bufferWidth();
    const uint8_t* window = image.row(y - r - 4) + (x - r - 4);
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
            const int64_t c = o <= 0 ? 0 : o;
            At(C, b, a) = static_cast<int32_t>(c);
            const float o2 = static_cast<float>(c) * static_cast<float>(c);
            const float vi = static_cast<float>(BoxSpread(*this, a, b));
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
    const int32_t sums = static_cast<int32_t>(static_cast<uint32_t>(a.sum) * static_cast<uint32_t>(b.sum));
    __int128 v = (static_cast<__int128>(cross) << 32) - ((static_cast<__int128>(sums) << 32) >> 6);
    v = (v * a.normaliser) >> 32;
    v = (v * b.normaliser) >> 32;
    const __int128 one = static_cast<__int128>(1) << 32;
    if (v > one)
        v = one;
    if (v < -one)
        v = -one;
    return static_cast<int32_t>(v >> 25);
}

int32_t MatchPatchNcc(NccSearchBuffer& buffer, NccPatch& patch, const ImageBuffer& image, Point2I predicted,
                      int32_t r, float* out, bool subPixel, int32_t flags, int32_t minVariance)
{
    patch.computeSums();
    const int64_t vp = Spread(patch.sumSq, patch.sum);
    const bool textureCheck = (flags & kNccTextureCheck) != 0;
    if (textureCheck && vp < minVariance)
        return kNccNoMatch;
    Point2I best = {0, 0};
    const int32_t found = buffer.searchBest(patch, image, predicted, r, best);
    if (found != 0)
        return found;
    const int32_t a = best.x + r, b = best.y + r;
    const int64_t vi = BoxSpread(buffer, a, b);
    if (textureCheck && vi <= minVariance)
        return kNccNoMatch;
    const int32_t score = ScoreOf(At(buffer.C, b, a), vp, vi);
    if (score == kNccNoMatch)
        return kNccNoMatch;
    float ox = 0, oy = 0;
    if (subPixel)
    {
        auto c = [&](int32_t i, int32_t j) { return At(buffer.C, b + j, a + i); };
        auto s = [&](int32_t i, int32_t j) {
            return static_cast<float>(ScoreOf(c(i, j), vp, BoxSpread(buffer, a + i, b + j)));
        };
        const int32_t dx = best.x, dy = best.y;
        const bool innerX = -r < dx && dx < r - 1, innerY = -r < dy && dy < r - 1;
        bool neighbours = innerX && innerY;
        for (int32_t j = -1; neighbours && j <= 1; ++j)
            for (int32_t i = -1; neighbours && i <= 1; ++i)
                neighbours = (i == 0 && j == 0) || c(i, j) >= 1;
        const float s0 = static_cast<float>(score);
        if (neighbours)
        {
            const float dxx = s(-1, 0) - 2 * s0 + s(1, 0), dyy = s(0, -1) - 2 * s0 + s(0, 1);
            const float dxy = (s(-1, -1) - s(1, -1) - s(-1, 1) + s(1, 1)) / 4;
            const float det = dxx * dyy - dxy * dxy;
            if (det != 0)
            {
                const float gx = -(s(1, 0) - s(-1, 0)) / 2, gy = -(s(0, 1) - s(0, -1)) / 2;
                ox = (gx * dyy - gy * dxy) / det;
                oy = (gy * dxx - gx * dxy) / det;
                if (!(std::fabs(ox) <= 1))
                    ox = 0;
                if (!(std::fabs(oy) <= 1))
                    oy = 0;
            }
        }
        else
        {
            if (innerX && c(-1, 0) >= 1 && c(1, 0) >= 1)
            {
                const float denominator = 4 * s0 - 2 * (s(-1, 0) + s(1, 0));
                ox = denominator != 0 ? (s(1, 0) - s(-1, 0)) / denominator : 0;
            }
            if (innerY && c(0, -1) >= 1 && c(0, 1) >= 1)
            {
                const float denominator = 4 * s0 - 2 * (s(0, -1) + s(0, 1));
                oy = denominator != 0 ? (s(0, 1) - s(0, -1)) / denominator : 0;
            }
        }
    }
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
    const int32_t score = MatchPatchNcc(buffer, patch, image, predicted, r, position, subPixel, 0, 1500);
    if (score >= 0 && out != nullptr)
    {
        out[0] = position[0];
        out[1] = position[1];
    }
    return score;
}
}
