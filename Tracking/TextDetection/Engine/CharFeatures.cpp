/*
 * Turns a character image into feature vectors in two steps: a normaliser redraws it inside a
 * fixed box on a background of 255, then an extractor counts brightness steps per block, and in
 * one case ink as well. The extractors also take the image from before the redrawing, because the
 * box distorts the aspect ratio that the mesh vector starts with. The normaliser needs a
 * successful set or configure first, and both of its drawing methods return the same target image,
 * which the next call overwrites.
 */
#include "Tracking/TextDetection/Engine/CharFeatures.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Platform/ImagePrimitives/MorphologyFilters.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitTime.h"

namespace VRIX
{
namespace
{
// Neighbour directions (row, column offsets): right, down, down-right, down-left.
constexpr int32_t kDirections[4][2] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};

// A null element, a missing attribute and text that is no integer all give 0. The dimension and
// box size checks refuse that value, while a missing margin just means no margin.
int32_t IntAttribute(const TiXmlElement* element, const char* name)
{
    int value = 0;
    if (element == nullptr || element->QueryIntAttribute(name, &value) != TIXML_SUCCESS)
        return 0;
    return value;
}

bool DimensionMismatch()
{
    KitLogger::instance().error("not correct feature dimension");
    return false;
}
}

// ---- transition counter ------------------------------------------------------------

CTransitionCounter* CTransitionCounter::create(int32_t width, int32_t height, int32_t blockW, int32_t blockH,
                                               int32_t directions, int32_t borderValue, const char* name)
{
    // compute finds a block by integer division, so a leftover strip would land in blocks that do
    // not exist. The bound of 4096 keeps the feature count within 32 bits: at most 2 * 4 * 4096 *
    // 4096 = 134217728.
    if (width <= 0 || height <= 0 || blockW <= 0 || blockH <= 0 || width % blockW != 0 || height % blockH != 0 ||
        width > 4096 || height > 4096)
    {
        KitLogger::instance().error("CTransitionCounter: Image and sub-block sizes are not compatiable");
        return nullptr;
    }
    if (directions < 1 || directions > 4)
    {
        KitLogger::instance().error("CTransitionCounter: the direction count must be 1 to 4");
        return nullptr;
    }
    auto* counter = new CTransitionCounter();
    counter->width = width;
    counter->height = height;
    counter->blockW = blockW;
    counter->blockH = blockH;
    counter->directions = directions;
    counter->borderValue = borderValue;
    counter->featureName = KitString(name != nullptr ? name : "");
    counter->blocksAcross = width / blockW;
    counter->blocksDown = height / blockH;
    counter->blocks = counter->blocksAcross * counter->blocksDown;
    counter->computedDimension = counter->dimension = 2 * directions * counter->blocks;
    return counter;
}

// The value is stored even when it is refused, and compute then returns false until it matches
// computedDimension.
bool CTransitionCounter::setDimension(int32_t n)
{
    dimension = n;
    return n == computedDimension || DimensionMismatch();
}

bool CTransitionCounter::configure(const TiXmlElement* element)
{
    dimension = IntAttribute(element, "dimension");
    return dimension == computedDimension || DimensionMismatch();
}

// The vector holds, for each direction, the rising counts of all blocks and then the falling ones.
// With 64 blocks, direction 1 rises at 128 to 191 and falls at 192 to 255. A false return leaves
// out untouched.
bool CTransitionCounter::compute(const ByteImage& image, float* out, const ByteImage& info)
{
    // The block layout is the constructor's: an image of another size (or a
    // dimension set apart from it) has no vector here.
    if (info.width == 0 || info.height == 0 || image.empty() || image.width != width || image.height != height ||
        dimension != computedDimension)
        return false;
    std::memset(out, 0, sizeof(float) * static_cast<size_t>(dimension));
    for (int32_t d = 0; d < directions; ++d)
    {
        const int32_t dr = kDirections[d][0], dc = kDirections[d][1];
        float* rising = out + 2 * d * blocks;
        float* falling = rising + blocks;
        for (int32_t r = 0; r < height; ++r)
        {
            const uint8_t* row = image.row(r);
            const int32_t blockRow = (r / blockH) * blocksAcross;
            for (int32_t c = 0; c < width; ++c)
            {
                // With 8 blocks of 6 x 6 pixels across, row 13 and column 20 give block 2 * 8 + 3
                // = 19.
                const int32_t b = blockRow + c / blockW;
                const int32_t pixel = row[c];
                const int32_t nr = r + dr, nc = c + dc;
                const int32_t neighbour =
                    (nr < height && nc >= 0 && nc < width) ? image.row(nr)[nc] : borderValue;
                if (neighbour - pixel > 0)
                    rising[b] += 1;
                else if (neighbour - pixel < 0)
                    falling[b] += 1;
                // The step from the outside into the image.
                const int32_t br = r - dr, bc = c - dc;
                // Forward neighbours alone would miss the steps into the first row and column, and
                // into the last column for down-left. With a border of 255, an ink pixel of 0 in
                // column 0 adds a falling step to the right.
                if (br < 0 || bc < 0 || bc >= width)
                {
                    if (pixel - borderValue > 0)
                        rising[b] += 1;
                    else if (pixel - borderValue < 0)
                        falling[b] += 1;
                }
            }
        }
    }
    return true;
}

// ---- aspect, mesh and step directions ----------------------------------------------

CAspectMeshHogFeature::CAspectMeshHogFeature()
{
    featureName = KitString("log_aspect_ratio_plus_256_64_mesh_hog_feature_rand");
}

// Also turns the noise off, even when n is refused.
bool CAspectMeshHogFeature::setDimension(int32_t n)
{
    noiseLevel = 0;
    dimension = n;
    return n == kDimension || DimensionMismatch();
}

bool CAspectMeshHogFeature::configure(const TiXmlElement* element)
{
    if (IntAttribute(element, "dimension") != kDimension)
        return DimensionMismatch();
    dimension = kDimension;
    noiseLevel = IntAttribute(element, "noise_level");
    return true;
}

// Index 0 is the log aspect. Then come five groups of 8 x 8 cells: rises to the right from 1,
// falls to the right from 65, rises downwards from 129, falls downwards from 193 and ink shares
// from 257. All 321 floats are zeroed before the checks, so a refused image leaves a zero vector.
bool CAspectMeshHogFeature::compute(const ByteImage& image, float* out, const ByteImage& info)
{
    std::memset(out, 0, sizeof(float) * kDimension);
    if (info.height == 0)
    {
        KitLogger::instance().error("invalid input image height(0)");
        return false;
    }
    const int32_t width = image.width, height = image.height;
    if (image.empty() || width < 8 || height < 8 || width % 8 != 0 || height % 8 != 0)
        return false;
    const float aspect = static_cast<float>(info.width) / static_cast<float>(info.height);
    // A normal deviate by the polar method (drawn even without noise).
    double u = 0, v = 0, s = 0;
    // s has to be above 0 for the logarithm and the division, and above 1 the root below would be
    // taken of a negative number.
    do
    {
        u = 2.0 * RandomValue() / 2147483648.0 - 1.0;
        v = 2.0 * RandomValue() / 2147483648.0 - 1.0;
        s = u * u + v * v;
    } while (!(s > 0 && s < 1));
    const double n = v * std::sqrt(-2.0 * std::log(s) / s);
    // The small addend keeps the logarithm finite, at about -13.8, for a reference of width 0. A
    // noise level of 0 cancels the deviate.
    out[0] = static_cast<float>(std::log(static_cast<double>(aspect) + 0.000001)) +
             static_cast<float>(n * noiseLevel * 0.1);

    const int32_t cellW = width / 8, cellH = height / 8;
    // Outside the image counts as brighter than ink.
    for (int32_t c = 0; c < width; ++c)
    {
        if (image.row(0)[c] == 0)
            out[193 + c / cellW] += 1;
        // Leaving ink at the bottom edge is a rise downwards in the last row of cells: 129 + 7 * 8
        // = 185.
        if (image.row(height - 1)[c] == 0)
            out[185 + c / cellW] += 1;
    }
    for (int32_t r = 0; r < height; ++r)
    {
        if (image.row(r)[0] == 0)
            out[65 + 8 * (r / cellH)] += 1;
        // Likewise a rise to the right in the last cell of its row: 1 + 7 = 8.
        if (image.row(r)[width - 1] == 0)
            out[8 + 8 * (r / cellH)] += 1;
    }
    for (int32_t r = 0; r < height; ++r)
    {
        const uint8_t* row = image.row(r);
        const uint8_t* below = r + 1 < height ? image.row(r + 1) : nullptr;
        for (int32_t c = 0; c < width; ++c)
        {
            const int32_t k = 8 * (r / cellH) + c / cellW;
            // The last column and the last row give 0 here, since the edge loops above have
            // already counted their steps out of the image.
            const int32_t g = c + 1 < width ? row[c + 1] - row[c] : 0;
            const int32_t h = below != nullptr ? below[c] - row[c] : 0;
            if (g > 0)
                out[1 + k] += 1;
            else if (g < 0)
                out[65 + k] += 1;
            if (h > 0)
                out[129 + k] += 1;
            else if (h < 0)
                out[193 + k] += 1;
            if (row[c] == 0)
                out[257 + k] += 1;
        }
    }
    // Starting at 1 avoids a division by zero when there is no ink. Otherwise the fullest cell
    // becomes 1: counts of 36 and 9 turn into 1 and 0.25.
    float largest = 1;
    for (int32_t k = 0; k < 64; ++k)
        largest = std::max(largest, out[257 + k]);
    for (int32_t k = 0; k < 64; ++k)
        out[257 + k] /= largest;
    return true;
}

// ---- linear normaliser -------------------------------------------------------------

CLinearNormalizer::CLinearNormalizer()
{
    normalizerName = KitString("linear_normalizer");
}

bool CLinearNormalizer::configure(const TiXmlElement* element)
{
    return set(IntAttribute(element, "xmargin"), IntAttribute(element, "ymargin"), IntAttribute(element, "xsize"),
               IntAttribute(element, "ysize"));
}

// The old target is deleted first, so an image returned earlier must no longer be used. Refused
// settings are still stored, but the null target makes both drawing methods return null.
bool CLinearNormalizer::set(int32_t xm, int32_t ym, int32_t xs, int32_t ys)
{
    delete target;
    target = nullptr;
    xmargin = xm;
    ymargin = ym;
    xsize = xs;
    ysize = ys;
    // The box is a few dozen pixels in practice; settings from a document
    // are bounded before an image is made of them.
    if (xm < 0 || ym < 0 || xs < 1 || ys < 1 || xs > 4096 || ys > 4096 || xm > 4096 || ym > 4096)
        return false;
    target = new ByteImage();
    if (!ByteImage::create(*target, xs + 2 * xm, ys + 2 * ym))
    {
        delete target;
        target = nullptr;
        return false;
    }
    return true;
}

KitString CLinearNormalizer::name() const
{
    KitString settings;
    settings.format("_%d_%d_%d_%d_", xmargin, ymargin, xsize, ysize);
    return KitString::concat(normalizerName, settings);
}

// All four edges are inclusive. The long side fills the box, and the short side gets 1.4 times its
// proportional share, up to the full box. For a 10 x 40 character and a box of 48 without margins,
// f is 0.25 * 1.4 = 0.35, left is 15 and right is 15 + 15 = 30, which makes 16 columns.
void CLinearNormalizer::box(int32_t w, int32_t h, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const
{
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    if (w < h)
    {
        const float f = (fw / fh) * std::min(fh / fw, 1.4f);
        left = std::max(0, xmargin + static_cast<int32_t>((1 - f) * xsize * 0.5f));
        // The cast cuts towards zero, so a very thin character still gets one column instead of an
        // empty box.
        right = std::min(left + static_cast<int32_t>(f * xsize - 1), xmargin + xsize - 1);
        top = ymargin;
        bottom = ymargin + ysize - 1;
    }
    else
    {
        const float f = (fh / fw) * std::min(fw / fh, 1.4f);
        top = std::max(0, ymargin + static_cast<int32_t>((1 - f) * ysize * 0.5f));
        bottom = std::min(top + static_cast<int32_t>(f * ysize - 1), ymargin + ysize - 1);
        left = xmargin;
        right = xmargin + xsize - 1;
    }
}

// Each pixel inside the box copies one source pixel without blending, so no new grey values arise.
// The returned image stays with the normaliser, and callers must not delete it.
ByteImage* CLinearNormalizer::normalize(const ByteImage& image)
{
    if (target == nullptr || image.empty() || image.width <= 0 || image.height <= 0)
        return nullptr;
    const int32_t w = image.width, h = image.height;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    box(w, h, left, top, right, bottom);
    const int32_t W = right - left + 1, H = bottom - top + 1;
    target->fill(255);
    if (W <= 0 || H <= 0)
        return target;
    const float sy = static_cast<float>(h) / static_cast<float>(H);
    const float sx = static_cast<float>(w) / static_cast<float>(W);
    for (int32_t i = 0; i < H && top + i < target->height; ++i)
    {
        // Positions are cut, not rounded, and held to the last row in case the float product
        // reaches h. With 40 source rows over 48, sy is 0.833 and row 47 reads row 39.
        const uint8_t* source = image.row(std::min(static_cast<int32_t>(sy * i), h - 1));
        uint8_t* out = target->row(top + i);
        for (int32_t j = 0; j < W && left + j < target->width; ++j)
            out[left + j] = source[std::min(static_cast<int32_t>(sx * j), w - 1)];
    }
    return target;
}

// Places the character as box does, but keeps the edges as fractions and rounds source positions
// to the nearest pixel.
ByteImage* CLinearNormalizer::normalizeByWarp(const ByteImage& image)
{
    if (target == nullptr || image.empty() || image.width <= 0 || image.height <= 0)
        return nullptr;
    const int32_t w = image.width, h = image.height;
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    float left, right, top, bottom;
    if (w < h)
    {
        const float f = (fw / fh) * std::min(fh / fw, 1.4f);
        left = xmargin + xsize * (1 - f) * 0.5f;
        right = f * xsize + left - 1;
        top = static_cast<float>(ymargin);
        bottom = static_cast<float>(ymargin + ysize - 1);
    }
    else
    {
        const float f = (fh / fw) * std::min(fw / fh, 1.4f);
        top = ymargin + ysize * (1 - f) * 0.5f;
        bottom = f * ysize + top - 1;
        left = static_cast<float>(xmargin);
        right = static_cast<float>(xmargin + xsize - 1);
    }
    target->fill(255);
    // The map leads from the target to the image, so each target pixel looks up its own source and
    // an enlarged character gets no holes. Three corners are enough to fix an affine map.
    const float from[6] = {left, top, right, top, right, bottom};
    const float to[6] = {0, 0, fw - 1, 0, fw - 1, fh - 1};
    float m[6];
    // Without a map the target comes back blank, all 255, and not as null.
    if (orvex::ipp::AffineFromThreePoints(from, to, m) != orvex::ipp::kOk)
        return target;
    for (int32_t i = 0; i < target->height; ++i)
    {
        uint8_t* out = target->row(i);
        for (int32_t j = 0; j < target->width; ++j)
        {
            const float x = m[0] * j + m[1] * i + m[2], y = m[3] * j + m[4] * i + m[5];
            const float px = std::floor(x + 0.5f), py = std::floor(y + 0.5f);
            // The test is made on floats because converting one outside the integer range is
            // undefined. Pixels that miss the image stay 255.
            if (px >= 0 && py >= 0 && px < fw && py < fh)
                out[j] = image.row(static_cast<int32_t>(py))[static_cast<int32_t>(px)];
        }
    }
    return target;
}
}
