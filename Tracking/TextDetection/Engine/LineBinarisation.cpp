#include "Tracking/TextDetection/Engine/LineBinarisation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/ImagePrimitives/LinePrimitives.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ThresholdKernels.h"
#include "Tracking/TextClassification/PatchOps.h"
#include "Tracking/TextDetection/Engine/TextBlock.h"

namespace VRIX
{
namespace
{
struct PendingSpan
{
    int32_t row, first, last, parentFirst, parentLast, direction;
};
}

bool FloodFillRegion(ByteImage& image, int32_t x, int32_t y, uint8_t newValue, FillStats* stats, int32_t connectivity,
                     ByteImage& scratch)
{
    const int32_t w = image.width, h = image.height;
    if (image.empty() || x < 0 || y < 0 || x >= w || y >= h)
        return false;
    if (scratch.width != w || scratch.height != h || scratch.empty())
    {
        if (!ByteImage::create(scratch, w, h))
            return false;
    }
    else
        for (int32_t r = 0; r < h; ++r)
            std::memset(scratch.row(r), 0, static_cast<size_t>(w));
    const bool eight = connectivity == 8;
    const uint8_t v = image.row(y)[x];
    int64_t count = 0, sum = 0;
    int32_t left = x, right = x, top = y, bottom = y;
    auto mark = [&](int32_t c, int32_t r) {
        scratch.row(r)[c] = 1;
        ++count;
        sum += image.row(r)[c];
        left = std::min(left, c);
        right = std::max(right, c);
        top = std::min(top, r);
        bottom = std::max(bottom, r);
    };
    auto free = [&](int32_t c, int32_t r) { return image.row(r)[c] == v && scratch.row(r)[c] == 0; };
    // The queue of pending spans grows with the fill (each span marks at
    // least one pixel): the Part's fixed ring dropped spans.
    KitVector<PendingSpan> pending;
    uint64_t head = 0;
    int32_t l = x, r = x;
    mark(x, y);
    while (l > 0 && free(l - 1, y))
        mark(--l, y);
    while (r + 1 < w && free(r + 1, y))
        mark(++r, y);
    pending.pushBack(PendingSpan{y, l, r, r + 1, r, +1});
    auto scan = [&](int32_t row, int32_t from, int32_t to, int32_t a, int32_t b, int32_t direction) {
        if (row < 0 || row >= h)
            return;
        for (int32_t c = std::max(from, 0); c <= std::min(to, w - 1); ++c)
        {
            if (!free(c, row))
                continue;
            int32_t s = c, e = c;
            mark(c, row);
            while (s > 0 && free(s - 1, row))
                mark(--s, row);
            while (e + 1 < w && free(e + 1, row))
                mark(++e, row);
            pending.pushBack(PendingSpan{row, s, e, a, b, direction});
            c = e;
        }
    };
    while (head < pending.size())
    {
        const PendingSpan span = pending[head++];
        const int32_t a = span.first, b = span.last, d = span.direction;
        scan(span.row + d, eight ? a - 1 : a, eight ? b + 1 : b, a, b, d);
        scan(span.row - d, eight ? a - 1 : a, span.parentFirst - 1, a, b, -d);
        scan(span.row - d, span.parentLast + 1, eight ? b + 1 : b, a, b, -d);
    }
    orvex::ipp::SetMasked(image.pixels(), w, h, image.stride, scratch.pixels(), scratch.stride, newValue);
    if (stats != nullptr)
    {
        stats->count = static_cast<int32_t>(count);
        stats->mean = count > 0 ? static_cast<int32_t>(sum / count) : 0;
        stats->x = left;
        stats->y = top;
        stats->width = right - left + 1;
        stats->height = bottom - top + 1;
    }
    return true;
}

namespace
{
void FillSides(ByteImage& image, uint8_t value, uint8_t newValue, int32_t sides)
{
    if (image.empty())
        return;
    ByteImage scratch;
    const int32_t w = image.width, h = image.height;
    auto at = [&](int32_t c, int32_t r) {
        if (image.row(r)[c] == value && value != newValue)
            FloodFillRegion(image, c, r, newValue, nullptr, 8, scratch);
    };
    for (int32_t c = 0; c < w; ++c)
    {
        if (sides & 8)
            at(c, 0);
        if (sides & 4)
            at(c, h - 1);
    }
    for (int32_t r = 0; r < h; ++r)
    {
        if (sides & 2)
            at(0, r);
        if (sides & 1)
            at(w - 1, r);
    }
}
}

void FillBorderRegions(ByteImage& image, uint8_t value, uint8_t newValue)
{
    FillSides(image, value, newValue, 15);
}

void ClearBorderRegions(ByteImage& image, uint8_t value, int32_t sides)
{
    FillSides(image, value, 0, sides);
}

void InvertImage(ByteImage& image)
{
    for (int32_t r = 0; r < image.height && !image.empty(); ++r)
        for (int32_t c = 0; c < image.width; ++c)
            image.row(r)[c] = static_cast<uint8_t>(255 - image.row(r)[c]);
}

bool EdgeImage(const ByteImage& grey, ByteImage& out)
{
    if (grey.empty() || !ByteImage::create(out, grey.width, grey.height))
        return false;
    const int32_t w = grey.width, h = grey.height;
    const uint64_t count = static_cast<uint64_t>(w) * h;
    KitVector<int16_t> dx, dy;
    KitVector<uint32_t> energy;
    KitVector<uint8_t> bytes;
    if (!dx.resize(count) || !dy.resize(count) || !energy.resize(count) || !bytes.resize(count))
        return false;
    orvex::ipp::SobelGradients3x3(grey.pixels(), w, h, grey.stride, dx.data(), dy.data(), w);
    GradientEnergy(dx.data(), dy.data(), w, h, energy.data(), bytes.data());
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(out.row(r), bytes.data() + static_cast<uint64_t>(r) * w, static_cast<size_t>(w));
    return true;
}

bool HistogramComplexity(const ByteImage& grey, float& entropy, int32_t* histogram)
{
    int64_t n = 0;
    for (int32_t r = 0; r < grey.height && !grey.empty(); ++r)
        for (int32_t c = 0; c < grey.width; ++c)
            if (const uint8_t g = grey.row(r)[c])
            {
                ++histogram[g];
                ++n;
            }
    entropy = 0;
    if (n == 0)
        return false;
    const float logN = std::log10(static_cast<float>(n));
    float s = 0;
    int32_t m = 0, first = -1, last = -1;
    for (int32_t v = 0; v < 256; ++v)
    {
        const int32_t k = histogram[v];
        if (k > 0)
            s += static_cast<float>(k) * (std::log10(static_cast<float>(k)) - logN);
        m = std::max(m, k);
        if (k > 0 && k > 0.1 * m)
        {
            last = v;
            if (first < 0)
                first = v;
        }
    }
    entropy = static_cast<float>(s / (static_cast<double>(n) * -0.3010299956639812));
    if (entropy > 7)
        return true;
    if (entropy < 6)
        return false;
    const double w = (last - first + 1) * 0.4;
    const int32_t lo = std::max(4, static_cast<int32_t>((first + last) / 2 - 0.5 * w));
    const int32_t hi = std::min(static_cast<int32_t>(w + lo), 251);
    if (lo > hi)
        return false;
    for (int32_t k = lo; k <= hi; ++k)
    {
        if (histogram[k] < 0.4 * m)
            continue;
        bool peak = true;
        for (int32_t j = std::max(0, k - 4); j <= std::min(255, k + 4); ++j)
            peak = peak && histogram[j] <= histogram[k];
        if (peak)
            return true;
    }
    return false;
}

void ClassStatistics(const ByteImage& grey, const ByteImage& mask, float& mean1, float& mean0, float& variance1,
                     float& variance0)
{
    int64_t sum[2] = {0, 0}, squares[2] = {0, 0}, count[2] = {0, 0};
    const int32_t w = std::min(grey.width, mask.width), h = std::min(grey.height, mask.height);
    for (int32_t r = 0; r < h && !grey.empty() && !mask.empty(); ++r)
        for (int32_t c = 0; c < w; ++c)
        {
            const int32_t g = grey.row(r)[c];
            if (g == 0)
                continue;
            const int cls = mask.row(r)[c] & 1;
            sum[cls] += g;
            squares[cls] += static_cast<int64_t>(g) * g;
            ++count[cls];
        }
    float* means[2] = {&mean0, &mean1};
    float* variances[2] = {&variance0, &variance1};
    for (int cls = 0; cls < 2; ++cls)
    {
        if (count[cls] == 0)
        {
            *means[cls] = 0;
            *variances[cls] = 0;
            continue;
        }
        const double mean = static_cast<double>(sum[cls]) / count[cls];
        *means[cls] = static_cast<float>(mean);
        *variances[cls] = static_cast<float>(static_cast<double>(squares[cls]) / count[cls] - mean * mean);
    }
}

int32_t StripThreshold(const ByteImage& grey, const TextRect& strip, float& backgroundMean, float& textMean,
                       ByteImage& out, float bias)
{
    const int32_t x0 = std::max(0, strip.x), y0 = std::max(0, strip.y);
    const int32_t x1 = std::min({strip.x + strip.width, grey.width, out.width});
    const int32_t y1 = std::min({strip.y + strip.height, grey.height, out.height});
    if (grey.empty() || out.empty() || x1 <= x0 || y1 <= y0)
        return 0;
    const int32_t w = x1 - x0, h = y1 - y0;
    KitVector<uint8_t> pixels, marks;
    pixels.resize(static_cast<uint64_t>(w) * h);
    marks.resize(static_cast<uint64_t>(w) * h);
    for (int32_t r = 0; r < h; ++r)
    {
        std::memcpy(pixels.data() + static_cast<uint64_t>(r) * w, grey.row(y0 + r) + x0, static_cast<size_t>(w));
        std::memset(marks.data() + static_cast<uint64_t>(r) * w, 0, static_cast<size_t>(w));
    }
    const bool darkText = textMean < backgroundMean;
    int32_t rounds = 0;
    // At most 64 rounds: the iteration of means settles far sooner.
    for (bool changed = true; changed && rounds < 64;)
    {
        ++rounds;
        const int32_t threshold = static_cast<int32_t>(((2 - bias) * textMean + bias * backgroundMean) * 0.5f);
        uint32_t ts = 0, tc = 0, bs = 0, bc = 0;
        changed = ThresholdWithStatistics(pixels.data(), w, h, w, darkText, threshold, marks.data(), &ts, &tc, &bs, &bc);
        if (tc == 0 && bc == 0)
            break;
        // An empty class keeps its previous mean.
        if (tc > 0)
            textMean = static_cast<float>(ts) / static_cast<float>(tc);
        if (bc > 0)
            backgroundMean = static_cast<float>(bs) / static_cast<float>(bc);
    }
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(out.row(y0 + r) + x0, marks.data() + static_cast<uint64_t>(r) * w, static_cast<size_t>(w));
    return rounds;
}

int32_t OtsuThresholdNonZero(const uint8_t* data, int32_t width, int32_t height, int32_t stride)
{
    if (data == nullptr || width <= 0 || height <= 0 || stride < width)
        return 0;
    int64_t hist[256] = {};
    int64_t n = 0;
    double total = 0;
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c)
            if (const uint8_t v = data[static_cast<int64_t>(r) * stride + c])
            {
                ++hist[v];
                ++n;
                total += v;
            }
    if (n == 0)
        return 0;
    const double N = static_cast<double>(n), eps = std::ldexp(1.0, -23);
    double w0 = 0, mu = 0, best = 0;
    int32_t result = 0;
    for (int32_t v = 0; v < 256; ++v)
    {
        const double p = hist[v] / N, d = w0 + p, e = 1 - d;
        mu = mu * w0;
        if (std::min(d, e) >= eps && std::max(d, e) <= 1 - eps)
        {
            mu = (mu + v * p) / d;
            double f = mu - (total / N - d * mu) / e;
            f = d * e * f * f;
            if (f > best)
            {
                result = v;
                best = f;
            }
        }
        w0 = d;
    }
    return result;
}

int32_t CleanTextMask(const ByteImage& regionMask, ByteImage& binary, int32_t rowLimit)
{
    const int32_t w = binary.width, h = binary.height;
    if (binary.empty())
        return rowLimit;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
        {
            const bool inRegion = !regionMask.empty() && r < regionMask.height && c < regionMask.width &&
                                  regionMask.row(r)[c] != 0;
            uint8_t& b = binary.row(r)[c];
            b = b != 0 ? (inRegion ? 240 : 224) : 0;
        }
    ClearBorderRegions(binary, 224, 15);
    ByteImage scratch;
    auto thresholdAt208 = [&] {
        orvex::ipp::ThresholdBinary(binary.pixels(), w, h, binary.stride, binary.pixels(), binary.stride, 208);
    };
    for (int32_t i = 0; i < std::min(rowLimit, h - 1); ++i)
        for (int32_t j = 0; j + 1 < w; ++j)
        {
            if (binary.row(i)[j] != 224 || binary.row(i)[j + 1] != 224 || binary.row(i + 1)[j] != 224 ||
                binary.row(i + 1)[j + 1] != 224)
                continue;
            FillStats stats;
            FloodFillRegion(binary, j, i, 255, &stats, 4, scratch);
            if (stats.count > 11)
            {
                thresholdAt208();
                return stats.y;
            }
        }
    thresholdAt208();
    return rowLimit;
}

KitVector<int32_t> LineStrips(int32_t width, int32_t height, bool complex)
{
    KitVector<int32_t> starts;
    const int32_t ratio = height > 0 ? width / height : 0;
    if (!(ratio > 0 && (ratio > 7 || complex)))
        return starts;
    const int32_t s = static_cast<int32_t>(complex ? width * 1.25 / ratio : 2.0 * width / ratio);
    if (s <= 0)
        return starts;
    int32_t x0 = 0;
    for (; x0 + 2 * s < width; x0 += s)
        starts.pushBack(x0);
    starts.pushBack(x0);
    return starts;
}

int32_t CropLineImages(const ByteImage& binary, const ByteImage& mask, const ByteImage& edge, int32_t pos,
                       int32_t margin, int32_t top, TextBlock& block)
{
    const int32_t W = binary.width, H = binary.height;
    const int32_t rows = H - 2 * pos - margin, cols = W - 2 * pos;
    const ByteImage* sources[3] = {&binary, &mask, &edge};
    ByteImage* targets[3] = {&block.textMask, &block.regionMask, &block.edgeImage};
    if (rows <= 0 || cols <= 0 || mask.width != W || mask.height != H || edge.width != W || edge.height != H)
    {
        for (ByteImage* target : targets)
            target->release();
        return margin;
    }
    if (top < pos + margin && top >= 0)
    {
        const int32_t keep = H - pos - top;
        const int32_t width = keep > 0 ? static_cast<int32_t>(static_cast<int64_t>(rows) * cols / keep) : 0;
        if (keep <= 0 || width <= 0)
            return margin;
        for (int i = 0; i < 3; ++i)
        {
            ByteImage resized;
            if (!ByteImage::create(resized, width, rows))
                return margin;
            orvex::ipp::ResizeBilinear(sources[i]->row(top) + pos, cols, keep, sources[i]->stride, resized.pixels(),
                                       width, rows, resized.stride);
            *targets[i] = resized;
        }
        for (int i = 0; i < 2; ++i)
            orvex::ipp::ThresholdBinary(targets[i]->pixels(), width, rows, targets[i]->stride, targets[i]->pixels(),
                                        targets[i]->stride, 126);
        return top - pos;
    }
    for (int i = 0; i < 3; ++i)
    {
        if (!ByteImage::create(*targets[i], cols, rows))
            return margin;
        for (int32_t r = 0; r < rows; ++r)
            std::memcpy(targets[i]->row(r), sources[i]->row(pos + margin + r) + pos, static_cast<size_t>(cols));
    }
    return margin;
}

int32_t BinarizeTextLine(const ByteImage& grey, TextBlock& block, int32_t charHeight, int32_t pos, int32_t margin)
{
    const int32_t W = grey.width, H = grey.height;
    ByteImage edge, mask(block.regionMask), binary;
    if (grey.empty() || !EdgeImage(grey, edge) || !ByteImage::create(binary, W, H))
        return margin;
    if (mask.width != W || mask.height != H)
    {
        // No region mask of the line's size: no pixel counts as a region.
        ByteImage::create(mask, W, H);
    }
    int32_t histogram[256] = {};
    float entropy = 0;
    const bool complex = HistogramComplexity(grey, entropy, histogram);
    const float bias = (charHeight <= 23 && entropy > 6) ? 1.25f - block.meanStrokeRatio : 1.0f;
    const KitVector<int32_t> strips = LineStrips(W, H, complex);
    if (!strips.empty())
    {
        for (uint64_t i = 0; i < strips.size(); ++i)
        {
            const int32_t x0 = strips[i], x1 = i + 1 < strips.size() ? strips[i + 1] : W;
            int64_t sums[2] = {0, 0}, counts[2] = {0, 0};
            for (int32_t r = 0; r < H; ++r)
                for (int32_t c = x0; c < x1; ++c)
                    if (const uint8_t g = grey.row(r)[c])
                    {
                        const int cls = mask.row(r)[c] & 1;
                        sums[cls] += g;
                        ++counts[cls];
                    }
            float background = counts[0] > 0 ? static_cast<float>(sums[0]) / counts[0] : 255.0f;
            float text = counts[1] > 0 ? static_cast<float>(sums[1]) / counts[1] : 0.0f;
            StripThreshold(grey, TextRect{x0, 0, x1 - x0, H}, background, text, binary, bias);
        }
    }
    else if (charHeight >= 36)
    {
        float textMean, backgroundMean, textVariance, backgroundVariance;
        ClassStatistics(grey, mask, textMean, backgroundMean, textVariance, backgroundVariance);
        // A zero variance (an empty or flat class) counts as 1e-6.
        const float tv = std::max(textVariance * bias, 1e-6f), bv = std::max(backgroundVariance, 1e-6f);
        for (int32_t r = 0; r < H; ++r)
            for (int32_t c = 0; c < W; ++c)
            {
                const float g = grey.row(r)[c];
                if (g == 0)
                    continue;
                binary.row(r)[c] =
                    (g - textMean) * (g - textMean) / tv < (g - backgroundMean) * (g - backgroundMean) / bv ? 255 : 0;
            }
    }
    else
        PatchOps::binarise(grey.pixels(), W, H, grey.stride, binary.pixels(), binary.stride, block.polarity == 1, bias);
    const int32_t top = CleanTextMask(block.regionMask, binary, pos + margin);
    return CropLineImages(binary, mask, edge, pos, margin, top, block);
}
}
