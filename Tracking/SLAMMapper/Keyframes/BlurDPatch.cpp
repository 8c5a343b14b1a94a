/*
 * Turns the 25 x 25 patch around an image point into a rotation-aligned descriptor, and also
 * smooths byte images and shrinks them to two thirds. buildTable must run first: it stores, for
 * 256 rotations, where each point of a 17 x 17 grid falls in the patch. describe then copies the
 * patch, finds its orientation from weighted brightness differences, picks the rotation through
 * tableAngle, and hands the interpolated samples to the library.
 */
#include "Tracking/SLAMMapper/Keyframes/BlurDPatch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Platform/ImagePrimitives/KeypointPrimitives.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
namespace
{
constexpr int32_t kPatchHalf = kBlurDPatchSide / 2;  // 12
constexpr int32_t kSampleGrid = 17;
// Ring weights W(along, across) of the orientation, along 1..4, across 0..4.
constexpr int32_t kRingWeight[4][5] = {{0, 0, 14, 10, 7}, {32, 28, 22, 17, 0}, {32, 30, 26, 0, 0}, {32, 31, 0, 0, 0}};

constexpr int32_t RingWeight(int32_t along, int32_t across)
{
    return along >= 1 && along <= 4 && across <= 4 ? kRingWeight[along - 1][across] : 0;
}

// The signed ring weights of GX and GY at each offset of the 9 x 9
// neighbourhood (row dy + 4, column dx + 4).
struct RingTables
{
    int32_t x[9][9];
    int32_t y[9][9];
};

constexpr RingTables MakeRingTables()
{
    RingTables t{};
    for (int32_t dy = -4; dy <= 4; ++dy)
        for (int32_t dx = -4; dx <= 4; ++dx)
        {
            const int32_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
            // The weight takes the offset's sign, so equal brightness on opposite sides cancels
            // and a flat patch sums to zero. For dx = -1, dy = 2 the x weight is -RingWeight(1, 2)
            // = -14 and the y weight RingWeight(2, 1) = 28.
            t.x[dy + 4][dx + 4] = dx == 0 ? 0 : (dx > 0 ? 1 : -1) * RingWeight(ax, ay);
            t.y[dy + 4][dx + 4] = dy == 0 ? 0 : (dy > 0 ? 1 : -1) * RingWeight(ay, ax);
        }
    return t;
}
constexpr RingTables kRing = MakeRingTables();

// The kit's descriptor weights, built once; on the 3 x 3 grid the
// library's row-at-a-time form gives the same bytes.
struct Weights
{
    orvex::ipp::DescriptorWeights table;
    bool onGrid;
};

const Weights& DescriptorWeights()
{
    static const Weights weights = [] {
        Weights w{};
        orvex::ipp::StandardDescriptorWeights(w.table);
        w.onGrid = orvex::ipp::DescriptorWeightsOnGrid(w.table);
        return w;
    }();
    return weights;
}
}

// 3 x 3 binomial filter, the border rows and columns copied.
void BlurDSmooth(const ImageBuffer& src, ImageBuffer& dst)
{
    // dst must already have the size of src and be another image, since each row still reads the
    // unsmoothed row above.
    const int32_t w = src.width(), h = src.height();
    for (int32_t y = 0; y < h; ++y)
    {
        const uint8_t* r1 = src.row(y);
        uint8_t* out = dst.row(y);
        if (y == 0 || y == h - 1 || w < 3)
        {
            std::copy(r1, r1 + w, out);
            continue;
        }
        const uint8_t* r0 = src.row(y - 1);
        const uint8_t* r2 = src.row(y + 1);
        out[0] = r1[0];
        out[w - 1] = r1[w - 1];
        for (int32_t x = 1; x < w - 1; ++x)
        {
            const int32_t s = r0[x - 1] + 2 * r0[x] + r0[x + 1] + 2 * (r1[x - 1] + 2 * r1[x] + r1[x + 1]) + r2[x - 1] +
                              2 * r2[x] + r2[x + 1];
            // The weights sum to 16 and the 8 rounds to nearest: a lone 255 among zeros becomes
            // 1028 >> 4 = 64.
            out[x] = static_cast<uint8_t>((s + 8) >> 4);
        }
    }
}

// The two-thirds copy: each 3 x 3 block gives 2 x 2 pixels weighted 9, 3,
// 3, 1 towards its corners; blocks start before size - 2.
void BlurDTwoThirds(const ImageBuffer& src, ImageBuffer& dst)
{
    // As a float the factor lies just above 2/3, so a width of 3 gives 2, not 1; 640 gives 426.
    const int32_t w = int32_t(float(src.width()) * 0.6666667f), h = int32_t(float(src.height()) * 0.6666667f);
    if (w <= 0 || h <= 0 || !dst.resize(KitSize{w, h}))
    {
        dst.resize(KitSize{0, 0});
        return;
    }
    for (int32_t r = 0, y = 0; r < src.height() - 2 && y < h; r += 3, y += 2)
    {
        const uint8_t* a0 = src.row(r);
        const uint8_t* a1 = src.row(r + 1);
        const uint8_t* a2 = src.row(r + 2);
        uint8_t* d0 = dst.row(y);
        uint8_t* d1 = y + 1 < h ? dst.row(y + 1) : nullptr;
        for (int32_t c = 0, x = 0; c < src.width() - 2 && x < w; c += 3, x += 2)
        {
            // An output pixel spans 1.5 source pixels, so this one's centre lies a quarter pixel
            // past a0[c] on both axes; 3/4 and 1/4 per axis multiply to 9, 3, 3 and 1 sixteenths.
            // The sum is truncated, not rounded.
            d0[x] = uint8_t((9 * a0[c] + 3 * a0[c + 1] + 3 * a1[c] + a1[c + 1]) >> 4);
            if (x + 1 < w)
                d0[x + 1] = uint8_t((3 * a0[c + 1] + 9 * a0[c + 2] + a1[c + 1] + 3 * a1[c + 2]) >> 4);
            if (d1 == nullptr)
                continue;
            d1[x] = uint8_t((3 * a1[c] + a1[c + 1] + 9 * a2[c] + 3 * a2[c + 1]) >> 4);
            if (x + 1 < w)
                d1[x + 1] = uint8_t((a1[c + 1] + 3 * a1[c + 2] + 3 * a2[c + 1] + 9 * a2[c + 2]) >> 4);
        }
    }
}

bool BlurDPatchDescriber::buildTable()
{
    m_Table.clear();
    if (!m_Table.resize(uint64_t(256) * kBlurDSamples))
        return false;
    for (int32_t i = 0; i < 256; ++i)
    {
        const double a = double(float(i) * 4.0f * 0.006135742f);
        const int64_t c = std::llround(std::cos(a) * 65536.0), s = std::llround(std::sin(a) * 65536.0);
        // The grid starts eight steps back from the patch centre (12, 12) along both rotated axes,
        // (c, s) and (-s, c), in 16.16 fixed point. Its corners lie 8 * sqrt(2), about 11.3
        // pixels, from the centre, so whole coordinates stay within 0 to 23 and the right and
        // lower neighbours read by describe stay inside the patch.
        int64_t rowX = 12 * 65536 - 8 * c + 8 * s, rowY = 12 * 65536 - 8 * c - 8 * s;
        for (int32_t j = 0; j < kSampleGrid; ++j)
        {
            int64_t x = rowX, y = rowY;
            for (int32_t k = 0; k < kSampleGrid; ++k)
            {
                SampleEntry& e = m_Table[uint64_t(i) * kBlurDSamples + j * kSampleGrid + k];
                e.offset = static_cast<int16_t>((y >> 16) * kBlurDPatchSide + (x >> 16));
                e.fx = static_cast<uint8_t>((x >> 8) & 0xFF);
                e.fy = static_cast<uint8_t>((y >> 8) & 0xFF);
                x += c;
                y += s;
            }
            rowX -= s;
            rowY += c;
        }
    }
    return true;
}

int32_t BlurDPatchDescriber::tableAngle(int32_t orientation)
{
    // Orientations turn anticlockwise and the table clockwise, hence the negation; the 2 rounds to
    // the nearest step of four. 768 gives 258 / 4 = 64, a quarter turn, while 1 and 2 give 256,
    // which wraps to 0.
    int32_t angle = ((orientation > 0 ? 1024 : 0) - orientation + 2) / 4;
    if (angle > 255)
        angle -= 256;
    return angle;
}

bool BlurDPatchDescriber::patchOrientation(const uint8_t* patch, int16_t& orientation)
{
    // At most 81 x 32 x 255 per sum: 32 bits hold them, 64 their squares.
    int32_t sx = 0, sy = 0;
    for (int32_t dy = 0; dy < 9; ++dy)
    {
        const uint8_t* row = patch + (kPatchHalf - 4 + dy) * kBlurDPatchSide + kPatchHalf - 4;
        for (int32_t dx = 0; dx < 9; ++dx)
        {
            sx += kRing.x[dy][dx] * row[dx];
            sy += kRing.y[dy][dx] * row[dx];
        }
    }
    const int64_t gx = sx, gy = sy;
    // A gradient shorter than 3000 gives no orientation, and the output stays unwritten.
    if (gx * gx + gy * gy < 9000000)
        return false;
    // A turn has 1024 units, and y is negated because image rows run downwards. A gradient
    // pointing straight down gives -256, stored as 768.
    int32_t r = int32_t(std::atan2(-double(gy), double(gx)) * 162.97946);
    if (r < 0)
        r += 1024;
    orientation = static_cast<int16_t>(std::min(r, 1023));
    return true;
}

bool BlurDPatchDescriber::describe(const ImageBuffer& image, int32_t X, int32_t Y, int8_t descriptor[kBlurDBytes],
                                float& inverseNorm, int16_t& orientation) const
{
    // A width of 100 admits X from 13 to 87, which keeps columns X - 12 to X + 12 inside the
    // image.
    if (m_Table.empty() || X <= kPatchHalf || Y <= kPatchHalf || X >= image.width() - kPatchHalf ||
        Y >= image.height() - kPatchHalf)
        return false;
    uint8_t patch[kBlurDPatchSide * kBlurDPatchSide + 32] = {};
    for (int32_t r = 0; r < kBlurDPatchSide; ++r)
        std::copy(image.row(Y - kPatchHalf + r) + X - kPatchHalf, image.row(Y - kPatchHalf + r) + X + kPatchHalf + 1,
                  patch + r * kBlurDPatchSide);
    if (!patchOrientation(patch, orientation))
        return false;
    const SampleEntry* table = m_Table.data() + uint64_t(tableAngle(orientation)) * kBlurDSamples;
    uint8_t samples[kBlurDSamples];
    for (int32_t i = 0; i < kBlurDSamples; ++i)
    {
        const SampleEntry& e = table[i];
        const uint8_t* p = patch + e.offset;
        // The difference may be negative: from 100 to 50 with fx = 128 gives 100 - 25 = 75. As the
        // fractions stay below 256, a result never leaves the range of its neighbours and fits a
        // byte.
        const int32_t top = p[0] + (((p[1] - p[0]) * e.fx) >> 8);
        const int32_t bottom = p[25] + (((p[26] - p[25]) * e.fx) >> 8);
        samples[i] = static_cast<uint8_t>(top + (((bottom - top) * e.fy) >> 8));
    }
    // The library's 17 x 17 descriptor, as the detector's patches.
    const Weights& weights = DescriptorWeights();
    const int32_t norm = weights.onGrid ? orvex::ipp::PatchDescriptor36Grid(samples, weights.table, descriptor)
                                        : orvex::ipp::PatchDescriptor36(samples, weights.table, descriptor);
    // Stops a zero norm from reaching the division. The orientation is already written here, so
    // the outputs count only when true is returned.
    if (norm <= 0)
        return false;
    inverseNorm = 1.0f / std::sqrt(float(norm));
    return true;
}
}
