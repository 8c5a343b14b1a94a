// The BlurD scale space: box-cascade planes from one running-sum pass, the
// Laplacian response planes, gradient bytes, and the extremum search with
// its integer refinement. The orders of operations and the points where
// values are rounded or cut to 16 bits are what make the results the same
// on every processor; the eight-lane forms compute exactly the scalar values.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tracking/Image/BlurDDetector.h"
#include "Tracking/Image/BlurDStages.h"

// Eight 32-bit lanes pass between file-local helpers only, so the note that
// their passing differs with and without 256-bit units does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace VRIX
{
namespace blurd
{
namespace
{
// Turns one octave image into scale-space planes and candidate points. buildBoxFilterBank writes
// blurred planes holding about 128 times the pixel value with a two-pixel border; laplacianAxis
// and laplacianDiagonal turn these into borderless response planes of the same stride.
// extractCandidates lists raw extrema on layers 1 to 3 with findScaleSpaceExtrema and passes each
// to refineExtremum, which needs the layers on both sides. computeGradients and
// gradientsToMagnitudeOrientation form a separate branch from the blurred planes. The two filter
// tables are mutable state shared by the whole process, and fast mode changes both the tables and
// the refinement.
typedef int16_t ScaleLanes16 __attribute__((vector_size(16)));
typedef int32_t ScaleLanes32 __attribute__((vector_size(32)));
typedef uint32_t ScaleULanes32 __attribute__((vector_size(32)));

// Each cascade has gain (a b c) squared, and shift and multiplier bring it to 128: for 3, 2, 2
// that is 144 >> 1 = 72, and 72 x 29127 / 16384 is about 128. The alignment centres every cascade
// on the same pixel, so alignment + (a + b + c + 3) / 2 must equal margin (6 + 5 = 11, 0 + 11 =
// 11), and alignment + a + b + c must not exceed extent, or reads leave the sums.
BoxFilterTable g_FirstOctave = {11,
                                19,
                                {{1, 3, 2, 2, 6, 1, 29127},
                                 {1, 3, 3, 3, 5, 3, 23014},
                                 {1, 5, 3, 3, 4, 4, 16570},
                                 {1, 5, 5, 5, 2, 7, 17180},
                                 {1, 7, 7, 5, 0, 9, 17888}}};
// The centring and gain rules of the first table hold here with margin 10: 4 + (9 + 3) / 2 = 10.
// The first two records have kind 0, so buildBoxFilterBank leaves planes 0 and 1 as they are.
BoxFilterTable g_LaterOctaves = {10,
                                 17,
                                 {{0, 0, 0, 0, 0, 0, 0},
                                  {0, 0, 0, 0, 0, 0, 0},
                                  {1, 3, 3, 3, 4, 3, 23014},
                                  {1, 5, 5, 3, 2, 6, 23861},
                                  {1, 7, 5, 5, 0, 8, 17530}}};

// The stencil sum of a smooth plane grows with the squared neighbour distance: 1, 1, 2, 2, 4 for
// these rows. Times multiplier / 2^14 this gives 0.5, 0.794, 1.26, 2, 3.175, a constant ratio of
// 1.5874 from layer to layer, which keeps responses of neighbouring layers comparable. Stencil and
// multiplier therefore have to change together.
constexpr LayerParameters kLayers[kPlaneCount] = {{0, 1, 1.0f, 8192, 14},
                                                  {0, 1, 1.5874010f, 13004, 14},
                                                  {1, 1, 1.2599211f, 10321, 14},
                                                  {1, 1, 2.0f, 16384, 14},
                                                  {0, 2, 1.5874010f, 13004, 14}};

// The memcpy permits any address, which matters because the stencils load at offsets of single
// elements.
ScaleLanes32 LoadWide(const int16_t* p)
{
    ScaleLanes16 v;
    std::memcpy(&v, p, sizeof(v));
    return __builtin_convertvector(v, ScaleLanes32);
}

// The conversion keeps the low 16 bits without saturating, so callers clamp to the int16 range
// first.
void StoreNarrow(int16_t* p, ScaleLanes32 v)
{
    const ScaleLanes16 narrow = __builtin_convertvector(v, ScaleLanes16);
    std::memcpy(p, &narrow, sizeof(narrow));
}

typedef uint16_t ScaleULanes16 __attribute__((vector_size(16)));

ScaleULanes16 LoadU16(const uint16_t* p)
{
    ScaleULanes16 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Keeps the bit pattern, so a wrapped difference such as 65535 becomes -1, as the scalar casts do.
ScaleLanes16 reinterpretSigned(ScaleULanes16 v)
{
    return __builtin_convertvector(v, ScaleLanes16);
}

ScaleLanes32 Splat32(int32_t value)
{
    return ScaleLanes32{value, value, value, value, value, value, value, value};
}

ScaleLanes32 ClampLanes(ScaleLanes32 v, int32_t low, int32_t high)
{
    const ScaleLanes32 lo = Splat32(low), hi = Splat32(high);
    v = v < lo ? lo : v;
    return v > hi ? hi : v;
}

// The first clamp bounds the product: 65536 x 16384 is 2^30, so even the largest multiplier in
// kLayers stays inside int32 with the rounding term added. The shift then rounds to nearest: sum
// 100 with 13004 and shift 14 gives 1308592 >> 14 = 79. The result range is symmetric, so -32768
// does not occur in a response plane.
inline int16_t LaplacianValue(int32_t sum, int32_t multiplier, int32_t shift)
{
    sum = std::clamp(sum, -65536, 65535);
    const int32_t r = (sum * multiplier + (1 << (shift - 1))) >> shift;
    return static_cast<int16_t>(std::clamp(r, -32767, 32767));
}

// offsets[0..3]: the four neighbours relative to the centre, in elements.
void LaplacianRows(const int16_t* blurred, int32_t Wo, int32_t Ho, int32_t stride, int32_t multiplier, int32_t shift,
                   const int64_t offsets[4], int16_t* dst, bool vectorForm)
{
    const ScaleLanes32 mul = Splat32(multiplier), round = Splat32(1 << (shift - 1));
    for (int32_t y = 0; y < Ho; ++y)
    {
        // Image pixel (0, 0) is element (2, 2) of a blurred plane. That border of two is why a
        // spacing of up to 2 can be read at the image edges without any edge case; a larger
        // spacing would read outside the plane.
        const int16_t* centre = blurred + static_cast<int64_t>(y + 2) * stride + 2;
        int16_t* out = dst + static_cast<int64_t>(y) * stride;
        int32_t x = 0;
        if (vectorForm)
        {
            for (; x + 8 <= Wo; x += 8)
            {
                const int16_t* c = centre + x;
                ScaleLanes32 sum = LoadWide(c + offsets[0]) + LoadWide(c + offsets[1]) + LoadWide(c + offsets[2]) +
                                   LoadWide(c + offsets[3]) - LoadWide(c) * 4;
                sum = ClampLanes(sum, -65536, 65535);
                StoreNarrow(out + x, ClampLanes((sum * mul + round) >> shift, -32767, 32767));
            }
        }
        for (; x < Wo; ++x)
        {
            const int16_t* c = centre + x;
            const int32_t sum = c[offsets[0]] + c[offsets[1]] + c[offsets[2]] + c[offsets[3]] - 4 * c[0];
            out[x] = LaplacianValue(sum, multiplier, shift);
        }
    }
}

// Integer magnitude and angle of a gradient, with 256 angle steps to the full turn. For dx = 1000,
// dy = 500: v = 9500, mag = 18, five bits, z = 3, q = 89, shifted = 4000, t = 4000 x 153 >> 15 =
// 18, against an exact 18.9. Both components must be above -32768, whose absolute value does not
// fit int16; differences of planes in 0..32767 meet this.
inline void MagnitudeOrientation(int16_t dx, int16_t dy, uint8_t& magnitude, uint8_t& orientation)
{
    static const uint8_t kBase[8] = {0, 64, 128, 64, 0, 192, 128, 192};
    static const int32_t kSign[8] = {1, -1, -1, 1, -1, 1, 1, -1};
    const int16_t ax = static_cast<int16_t>(dx < 0 ? -dx : dx), ay = static_cast<int16_t>(dy < 0 ? -dy : dy);
    const bool steep = ay >= ax;
    const int32_t mx = steep ? ay : ax, mn = steep ? ax : ay;
    const uint32_t v = static_cast<uint32_t>(3 * mn + 8 * mx);
    // 131072 >> 9 would be 256 and wrap to 0 in a byte, so large gradients saturate at 255
    // instead.
    const uint32_t mag = v < 131070u ? v >> 9 : 255u;
    magnitude = static_cast<uint8_t>(mag);
    if (mag == 0)
    {
        orientation = 0;
        return;
    }
    // t measures the angle from the nearest axis, at most about 32 steps. The octant index picks
    // that axis and the direction of counting: swapping the example to dx = 500, dy = 1000 gives k
    // = 1 and 64 - 18 = 46.
    const int32_t k = 4 * (dy < 0) + 2 * (dx < 0) + (steep ? 1 : 0);
    int32_t bits = 0;
    while (bits < 8 && (mag >> bits) != 0)
        ++bits;
    const int32_t z = 8 - bits;
    // Stands in for a division by the magnitude. mag << z lies in 128..255, where 242 - q falls
    // linearly as an approximate reciprocal; mn is scaled by the same 2^z so that the ratio is
    // kept.
    const uint32_t q = (mag * 159u) >> (8 - z);
    const int16_t shifted = static_cast<int16_t>(static_cast<uint32_t>(mn) << z);
    const uint32_t product = static_cast<uint32_t>(static_cast<int32_t>(shifted) * static_cast<int32_t>(242 - (q & 255u)));
    const uint32_t t = product >> 15;
    orientation = static_cast<uint8_t>(t * static_cast<uint32_t>(kSign[k]) + kBase[k]);
}

typedef int32_t Lanes4 __attribute__((vector_size(16)));
typedef uint32_t ULanes4 __attribute__((vector_size(16)));
typedef int16_t Shorts4 __attribute__((vector_size(8)));
typedef uint8_t Bytes4 __attribute__((vector_size(4)));

inline Lanes4 Splat4(int32_t value)
{
    return Lanes4{value, value, value, value};
}

// mask ? a : b for masks of -1 or 0 per lane.
inline Lanes4 Select4(Lanes4 mask, Lanes4 a, Lanes4 b)
{
    return (a & mask) | (b & ~mask);
}

// MagnitudeOrientation of four gradients, lane for lane the same values.
inline void MagnitudeOrientation4(const int16_t* dx, const int16_t* dy, uint8_t* magnitude, uint8_t* orientation)
{
    Shorts4 sx, sy;
    std::memcpy(&sx, dx, sizeof(sx));
    std::memcpy(&sy, dy, sizeof(sy));
    const Lanes4 zero = Splat4(0);
    const Lanes4 gx = __builtin_convertvector(sx, Lanes4), gy = __builtin_convertvector(sy, Lanes4);
    const Lanes4 dxNeg = gx < zero, dyNeg = gy < zero;
    const Lanes4 ax = Select4(dxNeg, -gx, gx), ay = Select4(dyNeg, -gy, gy);
    const Lanes4 steep = ay >= ax;  // -1 or 0
    const Lanes4 mx = Select4(steep, ay, ax), mn = Select4(steep, ax, ay);
    const Lanes4 v = mn * 3 + mx * 8;
    const Lanes4 mag = Select4(v < Splat4(131070), v >> 9, Splat4(255));
    // scale = 2^z with z = 8 - bits, bits the bit length of mag (0-8): the
    // scalar form's shifts by bits and by z become multiplies, there being no
    // per-lane shift on every vector unit. q = (mag x 159) >> bits =
    // (mag x 159 x 2^z) >> 8 exactly.
    Lanes4 scale = Splat4(256);
    // One halving per bit of mag: 18 passes the tests for 1, 2, 4, 8 and 16, so 256 becomes 8 =
    // 2^3.
    for (int32_t b = 0; b < 8; ++b)
        scale = Select4(mag >= Splat4(1 << b), scale >> 1, scale);
    const Lanes4 q = (mag * 159 * scale) >> 8;
    // mn << z cut to 16 bits (sign-extended back); the product is shifted as
    // unsigned.
    const Lanes4 shifted = ((mn * scale) << 16) >> 16;
    const Lanes4 product = shifted * (Splat4(242) - (q & 255));
    const Lanes4 t = reinterpret_cast<Lanes4>(reinterpret_cast<ULanes4>(product) >> 15);
    const Lanes4 base = Select4(steep, Select4(dyNeg, Splat4(192), Splat4(64)), Select4(dxNeg, Splat4(128), zero));
    // The exclusive or gives the signs of kSign: an odd number of set conditions counts t
    // backwards from the base angle. The base selection above it likewise reproduces kBase.
    const Lanes4 negate = dxNeg ^ dyNeg ^ steep;
    // The last mask gives lanes of zero magnitude orientation 0, matching the scalar form's early
    // return.
    const Lanes4 angle = ((Select4(negate, -t, t) + base) & 255) & ~(mag == zero);
    const Bytes4 magnitudeBytes = __builtin_convertvector(mag, Bytes4);
    const Bytes4 orientationBytes = __builtin_convertvector(angle, Bytes4);
    std::memcpy(magnitude, &magnitudeBytes, sizeof(magnitudeBytes));
    std::memcpy(orientation, &orientationBytes, sizeof(orientationBytes));
}

// ---- extrema --------------------------------------------------------------

inline int16_t ResponseAt(const int16_t* const response[kPlaneCount], int32_t layer, int64_t index)
{
    return response[layer][index];
}

// The threshold test is strict but the neighbour tests are not, so a value equal to a neighbour
// still counts and a flat peak can be reported at several positions. The 26 neighbours include
// layers layer - 1 and layer + 1, so layer must be 1 to 3 and the position at least one pixel
// inside the plane.
bool IsExtremum(const int16_t* const response[kPlaneCount], int32_t layer, int64_t index, int32_t stride,
                int32_t threshold, bool maximum)
{
    const int32_t v = response[layer][index];
    if (maximum ? v <= threshold : v >= -threshold)
        return false;
    for (int32_t l = layer - 1; l <= layer + 1; ++l)
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
            {
                if (l == layer && dx == 0 && dy == 0)
                    continue;
                const int32_t n = ResponseAt(response, l, index + static_cast<int64_t>(dy) * stride + dx);
                if (maximum ? v < n : v > n)
                    return false;
            }
    return true;
}

ScaleLanes16 LoadLanes16(const int16_t* p)
{
    ScaleLanes16 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Masks (-1 per lane) of the maxima and minima of eight columns of one
// layer.
void ExtremumLanes(const int16_t* const response[kPlaneCount], int32_t layer, int64_t index, int32_t stride,
                   int32_t threshold, ScaleLanes16& maxima, ScaleLanes16& minima)
{
    const ScaleLanes16 v = LoadLanes16(response[layer] + index);
    ScaleLanes16 high = v, low = v;
    // high and low start from the first neighbour, not from v, so they are the extremes of the 26
    // neighbours alone.
    bool first = true;
    for (int32_t l = layer - 1; l <= layer + 1; ++l)
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
            {
                if (l == layer && dx == 0 && dy == 0)
                    continue;
                const ScaleLanes16 n = LoadLanes16(response[l] + index + static_cast<int64_t>(dy) * stride + dx);
                if (first)
                {
                    high = n;
                    low = n;
                    first = false;
                    continue;
                }
                high = n > high ? n : high;
                low = n < low ? n : low;
            }
    // The comparison runs in 16-bit lanes, so the threshold has to fit int16 for both forms to
    // agree.
    const int16_t t = static_cast<int16_t>(threshold);
    const ScaleLanes16 up = {t, t, t, t, t, t, t, t};
    const ScaleLanes16 down = -up;
    maxima = (v > up) & (v >= high);
    minima = (v < down) & (v <= low);
}

struct ExtremaSink
{
    int32_t* xs;
    int32_t* ys;
    int32_t* layers;
    int32_t* polarities;
    int32_t capacity;
    int32_t count;

    // False once full.
    bool add(int32_t x, int32_t y, int32_t layer, int32_t polarity)
    {
        if (count >= capacity)
            return false;
        xs[count] = x;
        ys[count] = y;
        layers[count] = layer;
        polarities[count] = polarity;
        ++count;
        // False also on the call that fills the last slot: that entry is stored, and the caller
        // stops with a complete list.
        return count < capacity;
    }
};

// ---- refinement -----------------------------------------------------------

struct SearchDirection
{
    int32_t dx, dy, ds;
};
constexpr SearchDirection kDirections[8] = {{1, 1, 1},  {1, 1, -1},  {1, -1, 1},  {1, -1, -1},
                                            {-1, 1, 1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}};

// Wraps to signed 16 bits without saturating: 32768 becomes -32768. The refinement's results
// depend on this wrap.
inline int32_t Low16(int32_t v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}
}

BoxFilterTable& firstOctaveFilters()
{
    return g_FirstOctave;
}

BoxFilterTable& laterOctaveFilters()
{
    return g_LaterOctaves;
}

const LayerParameters* layerParameters()
{
    return kLayers;
}

// Sums the image three times along x and three times along y, then obtains each cascade as a
// third-order difference with steps a, b and c in each direction. The sums do not depend on the
// filter, so one pass serves every plane and the cost per pixel does not grow with box width.
// Output element (0, 0) is image position (-2, -2).
void buildBoxFilterBank(const uint8_t* image, int32_t Wo, int32_t Ho, int32_t stride, BoxFilterTable& table,
                        int32_t first, int32_t count, int16_t* const planes[kPlaneCount],
                        const BoxFilterScratch& scratch, bool vectorForm)
{
    if (isFastMode())
    {
        table.records[0].kind = 0;
        table.records[1].kind = 0;
        table.records[3].kind = 0;
    }
    const int32_t M = table.margin;
    const int64_t cols = static_cast<int64_t>(Wo) + 4 + table.extent;
    const int64_t rows = static_cast<int64_t>(Ho) + 4 + table.extent;
    uint32_t* sums = scratch.sums;
    // Triple running sums along x, counted from the column -2 - M (the
    // rounding below acts on them, so where they start matters).
    for (int64_t j = 0; j < rows; ++j)
    {
        const uint8_t* src = image + (j - 2 - M) * stride - 2 - M;
        uint32_t* row = sums + j * cols;
        uint32_t s1 = 0, s2 = 0, s3 = 0;
        for (int64_t i = 0; i < cols; ++i)
        {
            s1 += src[i];
            s2 += s1;
            s3 += s2;
            row[i] = s3;
        }
    }
    // Each pass adds the already updated row above, making a running sum down the columns; three
    // passes match the three along x. The values may wrap at 2^32, which the later differences
    // cancel.
    for (int32_t pass = 0; pass < 3; ++pass)
        for (int64_t j = 1; j < rows; ++j)
        {
            uint32_t* row = sums + j * cols;
            const uint32_t* above = row - cols;
            for (int64_t i = 0; i < cols; ++i)
                row[i] += above[i];
        }
    for (int32_t p = first; p < first + count && p < kPlaneCount; ++p)
    {
        const BoxFilterRecord& record = table.records[p];
        // The plane of a skipped record is not written, so it keeps whatever its buffer held.
        if (record.kind != 1)
            continue;
        const int32_t a = record.a, b = record.b, c = record.c, A = record.alignment, s = record.shift;
        const uint32_t half = s > 0 ? 1u << (s - 1) : 0u;
        const int32_t m = record.multiplier;
        uint16_t* t = scratch.rows;
        for (int32_t o = 0; o < Ho + 4; ++o)
        {
            const int64_t r = static_cast<int64_t>(o) + A;
            const uint32_t* S0 = sums + r * cols;
            const uint32_t* Sa = S0 + a * cols;
            const uint32_t* Sb = S0 + b * cols;
            const uint32_t* Sc = S0 + c * cols;
            const uint32_t* Sab = S0 + (a + b) * cols;
            const uint32_t* Sac = S0 + (a + c) * cols;
            const uint32_t* Sbc = S0 + (b + c) * cols;
            const uint32_t* Sabc = S0 + (a + b + c) * cols;
            for (int64_t i = 0; i < cols; ++i)
            {
                // The eight terms expand (Sa - S0) applied in turn for a, b and c. This undoes the
                // vertical summing and leaves the cascade over a + b + c - 2 rows, exact modulo
                // 2^32; along x the values are still running sums.
                const uint32_t v = Sabc[i] - Sbc[i] - Sac[i] + Sc[i] - Sab[i] + Sb[i] + Sa[i] - S0[i];
                // Rounding happens here, between the vertical and the horizontal difference;
                // moving it would change the output. The cut to 16 bits loses nothing that
                // matters, because the horizontal difference is taken modulo 2^16 and its true
                // value fits int16.
                t[i] = static_cast<uint16_t>((v + half) >> s);
            }
            int16_t* out = planes[p] + static_cast<int64_t>(o) * stride;
            const uint16_t* T = t + A;
            int32_t q = 0;
            if (vectorForm)
            {
                const ScaleLanes32 multiplier = Splat32(m);
                for (; q + 8 <= Wo + 4; q += 8)
                {
                    // Eight columns of the same 16-bit wrap-around differences.
                    const ScaleULanes16 d = LoadU16(T + q + a + b + c) - LoadU16(T + q + b + c) - LoadU16(T + q + a + c) +
                                            LoadU16(T + q + c) - LoadU16(T + q + a + b) + LoadU16(T + q + b) +
                                            LoadU16(T + q + a) - LoadU16(T + q);
                    const ScaleLanes32 w = __builtin_convertvector(reinterpretSigned(d), ScaleLanes32);
                    StoreNarrow(out + q, ClampLanes((w * multiplier) >> 14, 0, 32767));
                }
            }
            for (; q < Wo + 4; ++q)
            {
                const uint32_t d = static_cast<uint32_t>(T[q + a + b + c]) - T[q + b + c] - T[q + a + c] + T[q + c] -
                                   T[q + a + b] + T[q + b] + T[q + a] - T[q];
                const int32_t w = static_cast<int16_t>(static_cast<uint16_t>(d));
                // A white area in the first record gives 255 x 72 = 18360 and an output of 32639.
                // The eight rounded terms can leave a dark area slightly below zero, which the
                // lower clamp removes.
                out[q] = static_cast<int16_t>(std::clamp((w * m) >> 14, 0, 32767));
            }
        }
    }
}

void laplacianAxis(const int16_t* blurred, int32_t Wo, int32_t Ho, int32_t stride, int32_t multiplier, int32_t shift,
                   int32_t spacing, int16_t* dst, bool vectorForm)
{
    const int64_t d = spacing, row = static_cast<int64_t>(spacing) * stride;
    const int64_t offsets[4] = {-d, d, -row, row};
    LaplacianRows(blurred, Wo, Ho, stride, multiplier, shift, offsets, dst, vectorForm);
}

void laplacianDiagonal(const int16_t* blurred, int32_t Wo, int32_t Ho, int32_t stride, int32_t multiplier,
                       int32_t shift, int32_t spacing, int16_t* dst, bool vectorForm)
{
    const int64_t d = spacing, row = static_cast<int64_t>(spacing) * stride;
    const int64_t offsets[4] = {-row - d, -row + d, row - d, row + d};
    LaplacianRows(blurred, Wo, Ho, stride, multiplier, shift, offsets, dst, vectorForm);
}

// The differences are not halved, and with planes in 0..32767 they fit int16. At factor 2, output
// column 0 samples image column 1 and column x samples 2x + 1; the right neighbour of the last
// sample must still lie in the border, so 2 x count may be at most Wo + 1.
void computeGradients(const int16_t* blurred, int32_t count, int32_t rows, int32_t stride, int32_t factor,
                      int16_t* dx, int16_t* dy, int32_t dstStride)
{
    for (int32_t y = 0; y < rows; ++y)
    {
        int16_t* outX = dx + static_cast<int64_t>(y) * dstStride;
        int16_t* outY = dy + static_cast<int64_t>(y) * dstStride;
        // Sample (sx, sy) of the image sits at plane element (sy + 2, sx + 2).
        const int64_t sy = factor == 1 ? y : 2 * static_cast<int64_t>(y) + 1;
        const int16_t* centre = blurred + (sy + 2) * stride + 2;
        for (int32_t x = 0; x < count; ++x)
        {
            const int64_t sx = factor == 1 ? x : 2 * static_cast<int64_t>(x) + 1;
            const int16_t* c = centre + sx;
            outX[x] = static_cast<int16_t>(c[1] - c[-1]);
            outY[x] = static_cast<int16_t>(c[stride] - c[-static_cast<int64_t>(stride)]);
        }
    }
}

void gradientsToMagnitudeOrientation(int32_t n, const int16_t* dx, const int16_t* dy, uint8_t* magnitude,
                                     uint8_t* orientation, bool vectorForm)
{
    int32_t i = 0;
    if (vectorForm)
    {
        // Four lanes at a time in vectors of the vector unit's width: the
        // compiler lowers comparisons and selections of wider vectors lane for
        // lane (pextrd, cmov) where it has no 256-bit unit.
        for (; i + 8 <= n; i += 8)
        {
            MagnitudeOrientation4(dx + i, dy + i, magnitude + i, orientation + i);
            MagnitudeOrientation4(dx + i + 4, dy + i + 4, magnitude + i + 4, orientation + i + 4);
        }
    }
    for (; i < n; ++i)
        MagnitudeOrientation(dx[i], dy[i], magnitude[i], orientation[i]);
}

// Scans the rows and columns that have a neighbour on every side. Both forms share the emitting
// loops below, so they give the same list in the same order, and a list cut off at capacity holds
// the same entries.
int32_t findScaleSpaceExtrema(const int16_t* const response[kPlaneCount], int32_t Wo, int32_t Ho, int32_t stride,
                              int32_t threshold, int32_t capacity, int32_t* xs, int32_t* ys, int32_t* layers,
                              int32_t* polarities, bool vectorForm)
{
    ExtremaSink sink{xs, ys, layers, polarities, capacity, 0};
    if (capacity <= 0)
        return 0;
    for (int32_t y = 1; y <= Ho - 2; ++y)
    {
        const int64_t rowBase = static_cast<int64_t>(y) * stride;
        int32_t x0 = 1;
        // The last lane must not pass column Wo - 2, since its right neighbour is read too. With
        // Wo = 16 one group covers columns 1 to 8 and the tail covers 9 to 14.
        for (; x0 + 7 <= Wo - 2; x0 += 8)
        {
            const int64_t index = rowBase + x0;
            ScaleLanes16 maxima[3], minima[3];
            if (vectorForm)
            {
                // Most groups have no lane past the threshold on any layer.
                bool any = false;
                for (int32_t layer = 1; layer <= 3 && !any; ++layer)
                {
                    const ScaleLanes16 v = LoadLanes16(response[layer] + index);
                    for (int32_t k = 0; k < 8; ++k)
                        any = any || v[k] > threshold || v[k] < -threshold;
                }
                if (!any)
                    continue;
                for (int32_t layer = 1; layer <= 3; ++layer)
                    ExtremumLanes(response, layer, index, stride, threshold, maxima[layer - 1], minima[layer - 1]);
            }
            else
            {
                for (int32_t layer = 1; layer <= 3; ++layer)
                    for (int32_t k = 0; k < 8; ++k)
                    {
                        maxima[layer - 1][k] = IsExtremum(response, layer, index + k, stride, threshold, true) ? -1 : 0;
                        minima[layer - 1][k] = IsExtremum(response, layer, index + k, stride, threshold, false) ? -1 : 0;
                    }
            }
            // The order goes by layer, then by half group, then maxima before minima, then by
            // column. In the group starting at column 1, a maximum at column 4 precedes a minimum
            // at column 1 of the same layer, while a maximum at column 5 follows it. The tail goes
            // column by column instead. Since capacity can end the scan anywhere, reordering
            // changes which points survive.
            for (int32_t layer = 1; layer <= 3; ++layer)
                for (int32_t half = 0; half < 2; ++half)
                {
                    for (int32_t k = 4 * half; k < 4 * half + 4; ++k)
                        if (maxima[layer - 1][k] && !sink.add(x0 + k, y, layer, 1))
                            return sink.count;
                    for (int32_t k = 4 * half; k < 4 * half + 4; ++k)
                        if (minima[layer - 1][k] && !sink.add(x0 + k, y, layer, 0))
                            return sink.count;
                }
        }
        for (int32_t x = x0; x <= Wo - 2; ++x)
            for (int32_t layer = 1; layer <= 3; ++layer)
            {
                if (IsExtremum(response, layer, rowBase + x, stride, threshold, true) && !sink.add(x, y, layer, 1))
                    return sink.count;
                if (IsExtremum(response, layer, rowBase + x, stride, threshold, false) && !sink.add(x, y, layer, 0))
                    return sink.count;
            }
    }
    return sink.count;
}

// Fits a quadratic to the 3 x 3 x 3 neighbourhood, searches it in steps of 1/32 and, if the peak
// lies nearer another sample, moves there and fits again. The starting position must be at least
// one pixel inside the planes. x, y, layer and R change only on success.
bool refineExtremum(const int16_t* const response[kPlaneCount], int32_t Wo, int32_t Ho, int32_t stride,
                    int32_t edgeLimit, int32_t F, int32_t& x, int32_t& y, int32_t& layer, int32_t polarity,
                    int32_t& E, int32_t& D, int32_t& R, int32_t& T)
{
    int32_t X = x, Y = y, L = layer;
    if (L < 1 || L > kPlaneCount - 2)
        return false;
    auto at = [&](int32_t k, int32_t px, int32_t py) -> int32_t
    { return response[k][static_cast<int64_t>(py) * stride + px]; };
    // Summed once around the starting sample, centre included; later moves do not update it.
    T = 0;
    for (int32_t k = L - 1; k <= L + 1; ++k)
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                T += at(k, X + dx, Y + dy);
    int32_t it = 0;
    for (;;)
    {
        const int32_t c = at(L, X, Y);
        const int32_t Dxx = Low16(at(L, X + 1, Y) + at(L, X - 1, Y) - 2 * c);
        const int32_t Dyy = Low16(at(L, X, Y + 1) + at(L, X, Y - 1) - 2 * c);
        const int32_t Dxy =
            Low16((at(L, X + 1, Y + 1) + at(L, X - 1, Y - 1) - at(L, X + 1, Y - 1) - at(L, X - 1, Y + 1)) / 4);
        const int32_t tr = Dxx + Dyy;
        const int32_t det = Dxx * Dyy - Dxy * Dxy;
        const int32_t d6 = det >> 6;
        E = -1;
        // E is 64 times trace squared over determinant. Dxx = Dyy = -100 gives 40000 / 156 = 256,
        // the round case; Dxx = -1000, Dyy = -20 gives 1040400 / 312 = 3334, above the limit of
        // 2560. A determinant below 64, saddles included, leaves E at -1 and D unwritten.
        if (d6 >= 1)
        {
            // Unsigned, because a trace beyond 46340 has a square too large for int32.
            const uint32_t tr2 = static_cast<uint32_t>(tr) * static_cast<uint32_t>(tr);
            E = static_cast<int32_t>(tr2 / static_cast<uint32_t>(d6));
            D = d6;
        }
        const bool rejected = E >= edgeLimit || E < 1;
        if (isFastMode())
        {
            if (rejected)
                return false;
            // Fast mode stops at the sample itself: the position has no fraction, R is the raw
            // response, and neither F nor the border limits below are applied.
            x = 32 * X;
            y = 32 * Y;
            layer = 32 * L;
            R = c;
            return true;
        }
        if (rejected)
            return false;
        const int32_t gx = Low16((at(L, X + 1, Y) - at(L, X - 1, Y)) / 2);
        const int32_t gy = Low16((at(L, X, Y + 1) - at(L, X, Y - 1)) / 2);
        const int32_t gs = Low16((at(L + 1, X, Y) - at(L - 1, X, Y)) / 2);
        const int32_t Dss = Low16(at(L + 1, X, Y) + at(L - 1, X, Y) - 2 * c);
        const int32_t Dxs =
            Low16((at(L + 1, X + 1, Y) + at(L - 1, X - 1, Y) - at(L - 1, X + 1, Y) - at(L + 1, X - 1, Y)) / 4);
        const int32_t Dys =
            Low16((at(L + 1, X, Y + 1) + at(L - 1, X, Y - 1) - at(L - 1, X, Y + 1) - at(L + 1, X, Y - 1)) / 4);
        int32_t ox = 0, oy = 0, os = 0, u = 0;
        // Starting from offset 0, tries the eight corners at steps 16, 8, 4, 2 and 1 and moves
        // only on a strict gain, so no offset exceeds 31. With all three second derivatives -64,
        // gx = 32 and the rest 0, step 16 gives -256 and is refused; the next steps reach (8, 8,
        // 8), (12, 4, 4), (14, 2, 2) and (15, 1, 1) with u = 253, next to the true peak (16, 0, 0)
        // with 256. Ties keep the earlier direction.
        for (int32_t st = 16; st >= 1; st >>= 1)
        {
            int32_t best = 0, worst = 0, bestDir = 0, worstDir = 0;
            for (int32_t k = 0; k < 8; ++k)
            {
                const SearchDirection& dir = kDirections[k];
                const int32_t cx = Low16(ox + st * dir.dx), cy = Low16(oy + st * dir.dy), cs = Low16(os + st * dir.ds);
                const int32_t lin = cy * gy + cx * gx + cs * gs;
                // With offsets in 1/32, lin is in 1/32 response units and quad in 1/1024, hence
                // the shift by 5 before adding. Each half is truncated on its own, so regrouping
                // the terms can change the result.
                const int32_t quad = (Dyy * cy * cy) / 2 + (Dxx * cx * cx) / 2 + (Dss * cs * cs) / 2 + Dxy * cx * cy +
                                     (Dys * cy + Dxs * cx) * cs;
                const int32_t value = lin + (quad >> 5);
                if (k == 0 || value > best)
                {
                    best = value;
                    bestDir = k;
                }
                if (k == 0 || value < worst)
                {
                    worst = value;
                    worstDir = k;
                }
            }
            if (polarity == 1 && best > u)
            {
                ox += st * kDirections[bestDir].dx;
                oy += st * kDirections[bestDir].dy;
                os += st * kDirections[bestDir].ds;
                u = best;
            }
            else if (polarity != 1 && worst < u)
            {
                ox += st * kDirections[worstDir].dx;
                oy += st * kDirections[worstDir].dy;
                os += st * kDirections[worstDir].ds;
                u = worst;
            }
        }
        const int32_t sx = Low16(ox), sy = Low16(oy), ss = Low16(os);
        if (std::abs(sy) >= 16 || (std::abs(sx) < 16 && std::abs(ss) < 16))
        {
            // Tests the interpolated response at 32 times scale. With F = 512 a sample of 450
            // passes when u = 2000, since 14400 + 2000 exceeds 16384; this is why the raw
            // threshold can be lower than F.
            if (!(std::abs(32 * c + u) > 32 * F))
                return false;
            R = c + (u >> 5);
            const int32_t L32 = 32 * L + ss, X32 = 32 * X + sx, Y32 = 32 * Y + sy;
            const int32_t l = (L32 + 16) >> 5, px = (X32 + 16) >> 5, py = (Y32 + 16) >> 5;
            if (l < 1 || l > 3 || px < 3 || px > Wo - 3 || py < 3 || py > Ho - 3)
                return false;
            x = X32;
            y = Y32;
            layer = L32;
            return true;
        }
        // Rounds the offset to whole samples: 20 gives 1, 10 gives 0, -20 gives -1.
        L += (ss + 16) >> 5;
        if (L < 1 || L > 3)
            return false;
        X += (sx + 16) >> 5;
        if (X < 3)
            return false;
        // Allows four moves, so at most five fits; a point that still wants to move is dropped,
        // which also ends any back-and-forth between two samples.
        if (++it > 4)
            return false;
        Y += (sy + 16) >> 5;
        if (!(X <= Wo - 3 && 3 <= Y && Y <= Ho - 3))
            return false;
    }
}

// The raw arrays and out each need room for capacity entries. Capacity limits the raw extrema,
// before refinement and the border tests, so fewer candidates may come back even when the raw list
// was full.
int32_t extractCandidates(const int16_t* const response[kPlaneCount], int32_t Wo, int32_t Ho, int32_t stride,
                          int32_t capacity, int32_t* rawX, int32_t* rawY, int32_t* rawLayer, int32_t* rawPolarity,
                          Candidate* out)
{
    const int32_t raw = findScaleSpaceExtrema(response, Wo, Ho, stride, kExtremumThreshold, capacity, rawX, rawY,
                                              rawLayer, rawPolarity);
    int32_t n = 0;
    for (int32_t i = 0; i < raw; ++i)
    {
        int32_t x = rawX[i], y = rawY[i], layer = rawLayer[i];
        if (x < 3 || x >= Wo - 3)
            continue;
        Candidate candidate{};
        candidate.polarity = rawPolarity[i];
        if (!refineExtremum(response, Wo, Ho, stride, kEdgeLimit, kDetectionThreshold, x, y, layer,
                            candidate.polarity, candidate.E, candidate.D, candidate.R, candidate.T))
            continue;
        // Rounds 1/32 units to the nearest pixel, which must lie from 9 to Ho - 9; the columns are
        // treated the same way.
        const float fy = std::floor(static_cast<float>(y) * 0.03125f + 0.5f);
        if (!(8.0f < fy && fy < static_cast<float>(Ho - 8)))
            continue;
        const float fx = std::floor(static_cast<float>(x) * 0.03125f + 0.5f);
        if (!(8.0f < fx && fx < static_cast<float>(Wo - 8)))
            continue;
        candidate.x32 = x;
        candidate.y32 = y;
        // Moves the origin to layer 1: layer 2 plus 5/32 is 69 and becomes 37. The refinement
        // keeps the rounded layer in 1 to 3, so lambda ranges from -16 to 79 and can be negative.
        candidate.lambda = layer - 32;
        out[n++] = candidate;
    }
    return n;
}
}
}
