/*
 * Turns labelled pixels into two normalised colour histograms and two priors, then weighs one
 * class against the other to judge a single colour or a window. A learning step spreads pixels
 * over neighbouring bins through a table built at compile time, mixes the result into the earlier
 * bins and renormalises. The judging methods only read histograms and priors, so their answers
 * rest on the last learning step or reset; before the first step they work on uniform bins.
 */
#include "Tracking/SmartTerrain/Terrain/SurfaceColourModel.h"

#include <cmath>

namespace VRIX
{
namespace
{
// The 27 taps of a bin's 3 x 3 x 3 neighbourhood: offsets on the flat bin
// number and weights by how many of dY, dU, dV are not 0.
struct Kernel
{
    int32_t offsets[27];
    float weights[27];
    double sum;     // the 27 weights' (0.999)
    int32_t reach;  // the largest offset: bins this far from either end take every tap
    constexpr Kernel() : offsets{}, weights{}, sum(0.0), reach(1024 + 32 + 1)
    {
        constexpr float kByCount[4] = {0.487f, 0.066f, 0.009f, 0.001f};
        int32_t k = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t du = -1; du <= 1; ++du)
                for (int32_t dv = -1; dv <= 1; ++dv, ++k)
                {
                    // One bin up in Y moves the flat number by 1024, in U by 32 and in V by 1. For
                    // dy = 0, du = 1, dv = -1 the offset is 31, and two steps that are not 0 give
                    // the weight 0.009.
                    offsets[k] = dy * 1024 + du * 32 + dv;
                    weights[k] = kByCount[(dy != 0) + (du != 0) + (dv != 0)];
                    sum += weights[k];
                }
    }
};
constexpr Kernel kKernel;

void Fill(KitVector<float>& histogram, float value)
{
    histogram.resize(SurfaceColourModel::kBins);
    for (float& bin : histogram)
        bin = value;
}

// new := (1 - rate) previous + rate new, renormalised; a blend of no finite
// positive sum takes the previous bins back.
void Blend(KitVector<float>& fresh, const KitVector<float>& previous, float rate, float weight)
{
    // The fresh bins hold raw kernel weights that add up to about weight, so dividing by it brings
    // their sum to 1 before the rate applies. With weight 0 they are all 0, and the division is
    // avoided.
    const float scaleFresh = weight > 0.0f ? rate / weight : rate;
    double sum = 0.0;
    for (uint32_t b = 0; b < SurfaceColourModel::kBins; ++b)
    {
        fresh[b] = (1.0f - rate) * previous[b] + scaleFresh * fresh[b];
        sum += fresh[b];
    }
    // Reached, for instance, at rate 1 without a pixel of the class: every bin is then 0 and the
    // scale below would be infinite.
    if (!(sum > 0.0) || !std::isfinite(sum))
    {
        for (uint32_t b = 0; b < SurfaceColourModel::kBins; ++b)
            fresh[b] = previous[b];
        return;
    }
    const float scale = static_cast<float>(1.0 / sum);
    for (float& bin : fresh)
        bin *= scale;
}
}

SurfaceColourModel::SurfaceColourModel()
{
    Fill(surfaceHistogram, kUniform);
    Fill(otherHistogram, kUniform);
}

void SurfaceColourModel::reset()
{
    trained = 0;
    surfaceWeight = otherWeight = 0.0f;
    Fill(surfaceHistogram, kUniform);
    Fill(otherHistogram, kUniform);
    surfacePrior = otherPrior = 0.5f;
}

void SurfaceColourModel::learn(const ImageBuffer& labels, const ImageBuffer& y, const ImageBuffer& u,
                               const ImageBuffer& v)
{
    const int32_t w = labels.width(), h = labels.height();
    // The checks down to the histogram sizes come before the first write, so a step refused by
    // them leaves counts, priors and bins as they were.
    if (w <= 0 || h <= 0 || labels.pixels() == nullptr)
        return;
    for (const ImageBuffer* plane : {&y, &u, &v})
        if (plane->width() < w || plane->height() < h || plane->pixels() == nullptr)
            return;
    if (surfaceHistogram.size() != kBins || otherHistogram.size() != kBins)
        return;
    surfaceWeight = otherWeight = undecidedCount = 0.0f;
    // The zeroed scratch becomes the new histograms; the previous ones wait
    // in the scratch slots for the blend.
    Fill(surfaceScratch, 0.0f);
    Fill(otherScratch, 0.0f);
    // Still ahead of the swaps: leaving here keeps the learned histograms in place, though the
    // three counts are already 0.
    if (surfaceScratch.size() != kBins || otherScratch.size() != kBins)
        return;
    surfaceScratch.swap(surfaceHistogram);
    otherScratch.swap(otherHistogram);
    // Taken after the swaps, so both pointers lead to the zeroed storage. Index 1 is surface, as
    // in cls below.
    float* histograms[2] = {otherHistogram.data(), surfaceHistogram.data()};
    // The weights a class took: whole kernels counted (a bin whose 27 taps
    // all land in range), the taps of the others summed, so no pixel waits
    // on the one before it.
    uint64_t whole[2] = {0, 0}, undecided = 0;
    double partial[2] = {0.0, 0.0};
    for (int32_t x = 0; x < w; ++x)
        for (int32_t row = 0; row < h; ++row)
        {
            const uint8_t label = labels.row(row)[x];
            if (label != kSurface && label != kOther)
            {
                ++undecided;
                continue;
            }
            const int32_t cls = label == kSurface ? 1 : 0;
            const int32_t bin = static_cast<int32_t>(binOf(y.row(row)[x], u.row(row)[x], v.row(row)[x]));
            float* into = histograms[cls];
            // Holds for bins 1057 to 31710: the lowest tap is then at least 0 and the highest at
            // most 32767, so the loop needs no range test.
            if (bin >= kKernel.reach && bin < static_cast<int32_t>(kBins) - kKernel.reach)
            {
                for (int32_t k = 0; k < 27; ++k)
                    into[bin + kKernel.offsets[k]] += kKernel.weights[k];
                ++whole[cls];
                continue;
            }
            for (int32_t k = 0; k < 27; ++k)
            {
                const int32_t t = bin + kKernel.offsets[k];
                if (t >= 0 && t < static_cast<int32_t>(kBins))
                {
                    into[t] += kKernel.weights[k];
                    // Only taps that landed count, which keeps the class weight equal to the sum
                    // of its bins, as Blend's division expects.
                    partial[cls] += kKernel.weights[k];
                }
            }
        }
    surfaceWeight = static_cast<float>(static_cast<double>(whole[1]) * kKernel.sum + partial[1]);
    otherWeight = static_cast<float>(static_cast<double>(whole[0]) * kKernel.sum + partial[0]);
    undecidedCount = static_cast<float>(undecided);
    const float total = surfaceWeight + otherWeight + undecidedCount;
    if (total > 0.0f)
    {
        // Undecided pixels count half for each class. Weights of 60 and 20 with 20 undecided give
        // (60 + 10) / 100 = 0.7 for surface and 0.3 for other.
        surfacePrior = (surfaceWeight + 0.5f * undecidedCount) / total;
        otherPrior = 1.0f - surfacePrior;
    }
    Blend(surfaceHistogram, surfaceScratch, surfaceRate, surfaceWeight);
    Blend(otherHistogram, otherScratch, otherRate, otherWeight);
    // Comes after both blends, which still need the old rates. A caller that wants other rates
    // after a first step must set them once learn has returned.
    if (trained == 0)
    {
        trained = 1;
        surfaceRate = 0.02f;
        otherRate = 0.025f;
    }
}

uint8_t SurfaceColourModel::classify(uint8_t y, uint8_t u, uint8_t v) const
{
    const uint32_t b = binOf(y, u, v);
    if (b >= surfaceHistogram.size() || b >= otherHistogram.size())
        return kUndecided;
    const float s = surfaceHistogram[b] * surfacePrior, o = otherHistogram[b] * otherPrior;
    const float sum = s + o;
    // Guards the division when both products are 0. A NaN sum gets past this test but fails both
    // comparisons below, so it ends as undecided too.
    if (!(sum != 0.0f))
        return kUndecided;
    const float ps = s / sum, po = o / sum;
    // Bins of 0.004 and 0.001 with priors 0.7 and 0.3 give 0.0028 against 0.0003, so ps is about
    // 0.90 and the colour is surface.
    if (ps > po && ps > 0.5f)
        return kSurface;
    if (po > ps && po > 0.5f)
        return kOther;
    return kUndecided;
}

void SurfaceColourModel::windowProbability(int32_t x0, int32_t y0, int32_t width, int32_t height,
                                           const ImageBuffer& y, const ImageBuffer& u, const ImageBuffer& v,
                                           float& surface, float& other) const
{
    int32_t right = y.width(), bottom = y.height();
    for (const ImageBuffer* plane : {&u, &v})
    {
        right = plane->width() < right ? plane->width() : right;
        bottom = plane->height() < bottom ? plane->height() : bottom;
    }
    // Summed in 64 bits because x0 + width can exceed the int32_t range. Both ends are exclusive.
    const int64_t x1 = static_cast<int64_t>(x0) + width < right ? static_cast<int64_t>(x0) + width : right;
    const int64_t y1 = static_cast<int64_t>(y0) + height < bottom ? static_cast<int64_t>(y0) + height : bottom;
    double s = 1.0, o = 1.0;
    if (surfaceHistogram.size() == kBins && otherHistogram.size() == kBins)
        for (int64_t row = y0 < 0 ? 0 : y0; row < y1; ++row)
            for (int64_t x = x0 < 0 ? 0 : x0; x < x1; ++x)
            {
                const int32_t r = static_cast<int32_t>(row);
                const uint32_t b = binOf(y.row(r)[x], u.row(r)[x], v.row(r)[x]);
                // The factor scales s and o alike and cancels in the final shares. For 81 uniform
                // bins the product is near 1e-123; without the factor it would be near 1e-366,
                // below what a double can hold.
                s *= static_cast<double>(surfaceHistogram[b]) * 1000.0;
                o *= static_cast<double>(otherHistogram[b]) * 1000.0;
            }
    const double sp = s * surfacePrior, op = o * otherPrior;
    surface = static_cast<float>(sp / (sp + op));
    other = static_cast<float>(op / (sp + op));
}
}
