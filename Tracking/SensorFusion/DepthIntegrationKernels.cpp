#include "Tracking/SensorFusion/DepthIntegrationKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

namespace VRIX
{
namespace
{
constexpr float kNearestCorner = 1e-4f;
constexpr float kFarthestCorner = 4.0f;
constexpr float kRayFactorBase = 1.002838f;
constexpr float kRayFactorSlope = 0.4494898f;

// floor(65536 / (w + 1)): the running average's division as a product.
struct ReciprocalWeights
{
    constexpr ReciprocalWeights()
    {
        for (int32_t w = 0; w < FusionWeightSteps::kSize; ++w)
            value[w] = 65536 / (w + 1);
    }
    int64_t value[FusionWeightSteps::kSize] = {};
};
constexpr ReciprocalWeights kReciprocalWeights;

// One observation (-32766 .. 32766) folded into a voxel. Weights the tables
// do not cover (a volume integrated before with a higher limit) divide
// exactly and step to the table's top.
inline void FoldObservation(TsdfVoxel& voxel, int32_t observed, const FusionWeightSteps& steps)
{
    const int64_t w = voxel.weight, d = voxel.distance;
    int64_t average;
    int32_t next;
    if (w >= 0 && w < FusionWeightSteps::kSize)
    {
        average = ((observed + w * d) * kReciprocalWeights.value[w]) >> 16;
        next = steps.next[w];
    }
    else
    {
        average = (observed + w * d) / (w + 1);
        next = steps.next[FusionWeightSteps::kSize - 1];
    }
    voxel.distance = static_cast<int16_t>(std::clamp<int64_t>(average, -TsdfVoxel::kScale, TsdfVoxel::kScale));
    voxel.weight = static_cast<int16_t>(next);
}

// The image the kernels check pixels against: the float image, or the
// millimetre one when a frame has only that.
void FrameImageSize(const DepthFusionFrame& frame, int32_t& width, int32_t& height)
{
    const bool metres = frame.metres.pixels() != nullptr;
    width = metres ? frame.metres.width() : frame.millimetres.width();
    height = metres ? frame.metres.height() : frame.millimetres.height();
}

// The updated range of a block and its walk in camera coordinates.
struct BlockWalk
{
    int32_t counts[3];
    float origin[3];
    float step[3][3];  // x, y and z voxel steps
    float fx, fy, cx, cy;
    float truncation, reciprocalTruncation;
    // The corner test's answer (some corner's pixel outside the image less
    // its one-pixel margin) and the corners' depth range.
    bool cornersOutside;
    float nearestCorner, farthestCorner;

    // The camera point of voxel (0, y, z).
    void rowStart(int32_t y, int32_t z, float p[3]) const
    {
        for (int a = 0; a < 3; ++a)
            p[a] = origin[a] + static_cast<float>(y) * step[1][a] + static_cast<float>(z) * step[2][a];
    }
};

// False for a block the kernel leaves alone: no voxels, an empty range, a
// frame without the image or a truncation that is not positive, a rejected
// corner.
bool SetUpBlockWalk(const VoxelBlock& block, const DepthFusionFrame& frame, int32_t startOffset, float truncation,
                    BlockWalk& walk)
{
    if (block.voxels == nullptr || block.parameters == nullptr || !(truncation > 0) || !std::isfinite(truncation))
        return false;
    const VoxelGridParameters& g = *block.parameters;
    for (int a = 0; a < 3; ++a)
    {
        walk.counts[a] = g.dimensions[a] - std::max(startOffset, 0);
        if (walk.counts[a] <= 0)
            return false;
    }
    const float* P = frame.pose;
    for (int a = 0; a < 3; ++a)
    {
        walk.origin[a] = P[4 * a + 3];
        for (int s = 0; s < 3; ++s)
            walk.step[s][a] = P[4 * a + s] * g.voxelSize[s];
    }
    walk.fx = frame.camera[0];
    walk.cx = frame.camera[2];
    walk.fy = frame.camera[5];
    walk.cy = frame.camera[6];
    walk.truncation = truncation;
    walk.reciprocalTruncation = 1.0f / truncation;
    bool reject = false;
    walk.cornersOutside =
        CheckBlockCornersInView(frame, walk.counts, walk.origin, walk.step[0], walk.step[1], walk.step[2], reject);
    walk.nearestCorner = walk.farthestCorner = walk.origin[2];
    for (int corner = 1; corner < 8; ++corner)
    {
        float z = walk.origin[2];
        for (int a = 0; a < 3; ++a)
            if (corner & (1 << a))
                z += static_cast<float>(walk.counts[a] - 1) * walk.step[a][2];
        walk.nearestCorner = std::min(walk.nearestCorner, z);
        walk.farthestCorner = std::max(walk.farthestCorner, z);
    }
    return !reject;
}

// True when every voxel's pixel, found through an interpolated reciprocal
// depth, provably lies in the image, so that the lanes may skip the
// per-voxel check: the corners' pixels lie inside the image less one pixel
// (then so do the exact pixels of every voxel between them), and the
// interpolation moves no pixel by half a pixel. The reciprocal is
// interpolated over spans[a] voxels along axis a; with z affine, linear
// interpolation of 1 / z over h voxels errs by at most h^2 / 8 times
// 2 (dz)^2 / z^3 per axis, and a relative error e of the reciprocal moves a
// pixel by e times its distance from the principal point.
bool PixelsProvenInside(const BlockWalk& walk, int32_t width, int32_t height, const float spans[3])
{
    if (walk.cornersOutside)
        return false;
    float reach = 0, curvature = 0;
    for (int a = 0; a < 3; ++a)
    {
        const float change = spans[a] * std::fabs(walk.step[a][2]);
        reach += change;
        curvature += change * change;
    }
    // The interpolation reaches past the updated voxels by up to a span.
    const float nearest = walk.nearestCorner - reach, farthest = walk.farthestCorner + reach;
    const float error = 0.25f * curvature * farthest / (nearest * nearest * nearest);
    const float px = walk.cx + 0.5f, py = walk.cy + 0.5f;
    const float distance = std::max({std::fabs(px - 1), std::fabs(static_cast<float>(width - 1) - px),
                                     std::fabs(py - 1), std::fabs(static_cast<float>(height - 1) - py)});
    return nearest > 0 && distance * error <= 0.5f;  // false for NaN too
}

// The float rule at a camera point p with the reciprocal depth u standing
// for 1 / p.z. The pixel is checked in float for every voxel, whatever the
// corners said: an interpolated reciprocal is not the exact one, and where
// depth changes much across a run it can carry a voxel beyond the corners'
// pixels, so an unchecked read could leave the image.
template <bool RatioTest>
inline void ApplyFloatRule(TsdfVoxel& voxel, const float p[3], float u, const BlockWalk& walk,
                           const ImageBuffer32& depth, int32_t width, int32_t height, const FusionWeightSteps& steps)
{
    const float xh = p[0] * u, yh = p[1] * u;
    const float column = walk.cx + 0.5f + walk.fx * xh, row = walk.cy + 0.5f + walk.fy * yh;
    if (!(column >= 0 && row >= 0 && column < static_cast<float>(width) && row < static_cast<float>(height)))
        return;
    const float D = depth.row(static_cast<int32_t>(row))[static_cast<int32_t>(column)];
    if (!(D > 0))
        return;
    const float sdf = (D - p[2]) * (kRayFactorBase + kRayFactorSlope * (xh * xh + yh * yh));
    const float s = sdf * walk.reciprocalTruncation;
    if (RatioTest ? !(s > -1) : !(sdf > -walk.truncation))
        return;
    FoldObservation(voxel, s > 1 ? TsdfVoxel::kScale : static_cast<int32_t>(s * TsdfVoxel::kScale), steps);
}

// Four voxels at once in lanes of 16 bytes, which SSE2 and NEON both hold.
typedef float Lanes4f __attribute__((vector_size(16)));
typedef int32_t Lanes4i __attribute__((vector_size(16)));
static_assert(sizeof(TsdfVoxel) == sizeof(int32_t) && offsetof(TsdfVoxel, distance) == 0 &&
                  std::endian::native == std::endian::little,
              "a voxel is one word, its distance in the low half");

inline bool NoLane(const Lanes4i& mask)
{
#if defined(__SSE4_1__)
    const __m128i bits = reinterpret_cast<__m128i>(mask);
    return _mm_testz_si128(bits, bits) != 0;
#else
    uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof(halves));
    return (halves[0] | halves[1]) == 0;
#endif
}

// Images whose pixel offsets all fit 32 bits take the lanes.
bool LaneOffsetsFit(const ImageBuffer32& image)
{
    return static_cast<int64_t>(image.height()) * image.bufferWidth() < (int64_t{1} << 31);
}

inline Lanes4f Splat(float value)
{
    return Lanes4f{value, value, value, value};
}

inline Lanes4i Splat(int32_t value)
{
    return Lanes4i{value, value, value, value};
}

// Observations (-32766 .. 32766) folded into the used lanes of four voxels:
// the reciprocal-table rule in lanes (the reciprocal floor(65536 / (w + 1))
// computed in float is exact: its fraction is at least 1/64 from an
// integer). Lanes whose weight the tables do not cover go through
// FoldObservation.
inline void FoldLanes(TsdfVoxel* voxels, const Lanes4i& use, const Lanes4i& observed, const Lanes4i& limit,
                      const FusionWeightSteps& steps)
{
    Lanes4i words;
    std::memcpy(&words, static_cast<const void*>(voxels), sizeof(words));
    const Lanes4i d = (words << 16) >> 16, w = words >> 16;
    if (!NoLane(use & (w & ~(FusionWeightSteps::kSize - 1))))
    {
        for (int l = 0; l < 4; ++l)
            if (use[l])
                FoldObservation(voxels[l], observed[l], steps);
        return;
    }
    // Unused lanes may hold any weight: the table's range keeps their
    // (discarded) products within 32 bits as well, since
    // |observed + w d| < (w + 1) 32768 and the reciprocal is at most
    // 65536 / (w + 1).
    const Lanes4i covered = w & (FusionWeightSteps::kSize - 1), above = covered + 1;
    const Lanes4i reciprocal =
        __builtin_convertvector(65536.0f / __builtin_convertvector(above, Lanes4f), Lanes4i);
    Lanes4i average = ((observed + covered * d) * reciprocal) >> 16;
    average = average < TsdfVoxel::kScale ? average : Splat(int32_t{TsdfVoxel::kScale});
    average = average > -TsdfVoxel::kScale ? average : Splat(int32_t{-TsdfVoxel::kScale});
    const Lanes4i next = above < limit ? above : limit;
    words = use ? (average & 0xFFFF) | (next << 16) : words;
    std::memcpy(static_cast<void*>(voxels), &words, sizeof(words));
}

// The float rule on four consecutive voxels of a row, with every constant
// of the block broadcast once. Only the pixel reads go lane by lane; the
// running average is FoldLanes. Checked: every pixel is tested against the
// image as in ApplyFloatRule; unchecked only where PixelsProvenInside
// holds. The caller keeps the pixel offsets within 32 bits.
struct LaneRule
{
    LaneRule(const BlockWalk& walk, const ImageBuffer32& image, const FusionWeightSteps& weightSteps)
        : cx(Splat(walk.cx + 0.5f)), cy(Splat(walk.cy + 0.5f)), fx(Splat(walk.fx)), fy(Splat(walk.fy)),
          width(Splat(static_cast<float>(image.width()))), height(Splat(static_cast<float>(image.height()))),
          reciprocalTruncation(Splat(walk.reciprocalTruncation)), lowest(Splat(-walk.truncation)),
          limit(Splat(weightSteps.limit)), pixels(image.pixels()), stride(static_cast<int32_t>(image.bufferWidth())),
          steps(weightSteps)
    {
    }

    // Camera points X, Y, Z and reciprocal depths U of the four voxels.
    template <bool RatioTest, bool Checked>
    inline void apply(TsdfVoxel* voxels, const Lanes4f& X, const Lanes4f& Y, const Lanes4f& Z,
                      const Lanes4f& U) const
    {
        const Lanes4f xh = X * U, yh = Y * U;
        Lanes4f column = cx + fx * xh, row = cy + fy * yh;
        Lanes4i inside = Splat(-1);
        if constexpr (Checked)
        {
            inside = (column >= 0) & (row >= 0) & (column < width) & (row < height);
            // Lanes outside read pixel (0, 0) and take no depth; nothing
            // out of range is converted.
            column = reinterpret_cast<Lanes4f>(reinterpret_cast<Lanes4i>(column) & inside);
            row = reinterpret_cast<Lanes4f>(reinterpret_cast<Lanes4i>(row) & inside);
        }
        const Lanes4i offsets =
            __builtin_convertvector(row, Lanes4i) * stride + __builtin_convertvector(column, Lanes4i);
        // Gathered into registers: four stores read back as one vector
        // would stall on store forwarding.
        // Offsets are never negative: read unsigned, they need no widening.
        Lanes4f D = {pixels[static_cast<uint32_t>(offsets[0])], pixels[static_cast<uint32_t>(offsets[1])],
                     pixels[static_cast<uint32_t>(offsets[2])], pixels[static_cast<uint32_t>(offsets[3])]};
        if constexpr (Checked)
            D = reinterpret_cast<Lanes4f>(reinterpret_cast<Lanes4i>(D) & inside);
        const Lanes4f sdf = (D - Z) * (kRayFactorBase + kRayFactorSlope * (xh * xh + yh * yh));
        const Lanes4f s = sdf * reciprocalTruncation;
        const Lanes4i use = (D > 0) & (RatioTest ? (s > -1.0f) : (sdf > lowest));
        if (NoLane(use))
            return;
        // Within [-1, 1] in every lane (NaN becomes 1): a used lane's s is
        // at least -1, and above 1 it stores the top.
        Lanes4f bounded = s < 1.0f ? s : Splat(1.0f);
        bounded = bounded > -1.0f ? bounded : Splat(-1.0f);
        const Lanes4i observed = __builtin_convertvector(bounded * static_cast<float>(TsdfVoxel::kScale), Lanes4i);
        FoldLanes(voxels, use, observed, limit, steps);
    }

    Lanes4f cx, cy, fx, fy, width, height, reciprocalTruncation, lowest;
    Lanes4i limit;
    const float* pixels;
    int32_t stride;
    const FusionWeightSteps& steps;
};

bool FloatImageUsable(const DepthFusionFrame& frame)
{
    return frame.metres.pixels() != nullptr && frame.metres.width() > 0 && frame.metres.height() > 0;
}

// Fixed-point products. The 128-bit product cannot overflow; the result
// saturates at 2^61, so values far outside the image stay far outside and
// two of them still add within 64 bits.
__extension__ typedef __int128 WideProduct;
inline int64_t MulShift(int64_t a, int64_t b, int shift)
{
    const WideProduct product = static_cast<WideProduct>(a) * b >> shift;
    constexpr int64_t most = int64_t{1} << 61;
    return product > most ? most : (product < -most ? -most : static_cast<int64_t>(product));
}

// A float as a fixed-point value, rounded, saturated at 2^52: a block's
// walk (origin plus up to 3 x 65 steps) then stays within 2^60.
int64_t FloatToFixed(float value, int bits)
{
    const double scaled = std::ldexp(static_cast<double>(value), bits);
    constexpr double most = 0x1p52;
    if (!(scaled > -most))
        return std::isnan(scaled) ? 0 : -static_cast<int64_t>(most);
    return scaled < most ? std::llround(scaled) : static_cast<int64_t>(most);
}

// 1 / z with 27 fraction bits of a depth with 27 (0 for depth 0).
inline int64_t FixedReciprocal(int64_t z)
{
    return z == 0 ? 0 : ((int64_t{1} << 60) / z) >> 6;
}
}

bool InitFusionWeightSteps(int32_t limit, FusionWeightSteps& steps)
{
    if (limit < 1 || limit >= FusionWeightSteps::kSize)
        return false;
    for (int32_t w = 0; w < FusionWeightSteps::kSize; ++w)
        steps.next[w] = std::min(w + 1, limit);
    steps.limit = limit;
    return true;
}

bool CheckBlockCornersInView(const DepthFusionFrame& frame, const int32_t counts[3], const float origin[3],
                             const float xStep[3], const float yStep[3], const float zStep[3], bool& reject)
{
    int32_t width, height;
    FrameImageSize(frame, width, height);
    const float fx = frame.camera[0], cx = frame.camera[2], fy = frame.camera[5], cy = frame.camera[6];
    const float along[3] = {static_cast<float>(counts[0] - 1), static_cast<float>(counts[1] - 1),
                            static_cast<float>(counts[2] - 1)};
    bool outside = false;
    for (int corner = 0; corner < 8; ++corner)
    {
        const float bx = (corner & 4) ? along[0] : 0, by = (corner & 2) ? along[1] : 0, bz = (corner & 1) ? along[2] : 0;
        float p[3];
        for (int a = 0; a < 3; ++a)
            p[a] = origin[a] + bx * xStep[a] + by * yStep[a] + bz * zStep[a];
        if (!(p[2] >= kNearestCorner && p[2] <= kFarthestCorner))  // NaN rejects too
        {
            reject = true;
            return false;
        }
        // The pixel's truncation within [1, size - 2] is the float within
        // [1, size - 1); compared before any conversion.
        const float column = cx + 0.5f + fx * p[0] / p[2], row = cy + 0.5f + fy * p[1] / p[2];
        outside = outside || !(column >= 1 && row >= 1 && column < static_cast<float>(width - 1) &&
                               row < static_cast<float>(height - 1));
    }
    return outside;
}

namespace
{
// The lanes' offsets of voxels 0 to 3 and 4 to 7 of a run.
constexpr Lanes4f kFirstLanes = {0, 1, 2, 3}, kSecondLanes = {4, 5, 6, 7};
constexpr Lanes4f kQuarters = {0, 0.25f, 0.5f, 0.75f};

template <bool Checked>
void RunInterpolatedRows(VoxelBlock& block, const BlockWalk& walk, const DepthFusionFrame& frame, bool lanes,
                         const FusionWeightSteps& steps)
{
    const VoxelGridParameters& g = *block.parameters;
    const int32_t width = frame.metres.width(), height = frame.metres.height();
    const LaneRule rule(walk, frame.metres, steps);
    const float* xs = walk.step[0];
    const Lanes4f laneX = kFirstLanes * xs[0], laneY = kFirstLanes * xs[1], laneZ = kFirstLanes * xs[2];
    if (lanes && walk.counts[0] == 8 && walk.counts[1] <= 64)
    {
        // Rows of one run, the usual block: the runs' reciprocals of a
        // slice four rows at a time, from the same depths as below.
        float starts[64], increments[64];
        bool exact[64];
        const float far = 8 * xs[2];
        for (int32_t z = 0; z < walk.counts[2]; ++z)
        {
            for (int32_t y = 0; y < walk.counts[1]; y += 4)
            {
                const Lanes4f rows = static_cast<float>(y) + kFirstLanes;
                const Lanes4f start = walk.origin[2] + rows * walk.step[1][2] + static_cast<float>(z) * walk.step[2][2];
                const Lanes4f end = start + far;
                const Lanes4f u0 = 1.0f / start, u8 = 1.0f / end;
                const Lanes4f increment = (u8 - u0) * 0.125f;
                const Lanes4i nearEnd = !(end >= kNearestCorner);
                for (int l = 0; l < 4; ++l)
                {
                    starts[y + l] = u0[l];
                    increments[y + l] = increment[l];
                    exact[y + l] = nearEnd[l] != 0;
                }
            }
            for (int32_t y = 0; y < walk.counts[1]; ++y)
            {
                float p[3];
                walk.rowStart(y, z, p);
                TsdfVoxel* voxel = block.voxels + g.index(0, y, z);
                if (exact[y])
                {
                    for (int32_t k = 0; k < 8; ++k, ++voxel, p[0] += xs[0], p[1] += xs[1], p[2] += xs[2])
                        ApplyFloatRule<false>(*voxel, p, 1.0f / p[2], walk, frame.metres, width, height, steps);
                    continue;
                }
                const Lanes4f first = Splat(starts[y]), step = Splat(increments[y]);
                Lanes4f X = p[0] + laneX, Y = p[1] + laneY, Z = p[2] + laneZ;
                rule.apply<false, Checked>(voxel, X, Y, Z, first + kFirstLanes * step);
                X += 4 * xs[0];
                Y += 4 * xs[1];
                Z += 4 * xs[2];
                rule.apply<false, Checked>(voxel + 4, X, Y, Z, first + kSecondLanes * step);
            }
        }
        return;
    }
    for (int32_t z = 0; z < walk.counts[2]; ++z)
        for (int32_t y = 0; y < walk.counts[1]; ++y)
        {
            float p[3];
            walk.rowStart(y, z, p);
            TsdfVoxel* voxel = block.voxels + g.index(0, y, z);
            for (int32_t x0 = 0; x0 < walk.counts[0]; x0 += 8)
            {
                // The run's far end is taken 8 voxels ahead even where the
                // row ends sooner. An end nearer than the nearest corner
                // allowed would give a useless reciprocal: that run takes
                // the exact one per voxel.
                const float zEnd = p[2] + 8 * xs[2];
                const bool exact = !(zEnd >= kNearestCorner);
                const float u0 = 1.0f / p[2], u8 = 1.0f / zEnd;
                const float increment = (u8 - u0) * 0.125f;
                const int32_t run = std::min(8, walk.counts[0] - x0);
                int32_t k = 0;
                if (!exact && lanes && run >= 4)
                {
                    // u0 + k x increment for the run's voxel k, as below.
                    const Lanes4f first = Splat(u0), step = Splat(increment);
                    Lanes4f X = p[0] + laneX, Y = p[1] + laneY, Z = p[2] + laneZ;
                    rule.apply<false, Checked>(voxel, X, Y, Z, first + kFirstLanes * step);
                    k = 4;
                    if (run == 8)
                    {
                        X += 4 * xs[0];
                        Y += 4 * xs[1];
                        Z += 4 * xs[2];
                        rule.apply<false, Checked>(voxel + 4, X, Y, Z, first + kSecondLanes * step);
                        k = 8;
                    }
                    voxel += k;
                    for (int a = 0; a < 3; ++a)
                        p[a] += static_cast<float>(k) * xs[a];
                }
                for (; k < run; ++k, ++voxel, p[0] += xs[0], p[1] += xs[1], p[2] += xs[2])
                {
                    const float u = exact ? 1.0f / p[2] : u0 + static_cast<float>(k) * increment;
                    ApplyFloatRule<false>(*voxel, p, u, walk, frame.metres, width, height, steps);
                }
            }
        }
}

template <bool Checked>
void LatticeRows(VoxelBlock& block, const BlockWalk& walk, const float lattice[3][3][3], const DepthFusionFrame& frame,
                 const FusionWeightSteps& steps)
{
    const VoxelGridParameters& g = *block.parameters;
    const LaneRule rule(walk, frame.metres, steps);
    const float* xs = walk.step[0];
    const Lanes4f laneX = kFirstLanes * xs[0], laneY = kFirstLanes * xs[1], laneZ = kFirstLanes * xs[2];
    TsdfVoxel* voxel = block.voxels;
    const uint64_t rowGap = static_cast<uint64_t>(g.dimensions[0]), sliceGap = rowGap * (g.dimensions[1] - 8);
    for (int32_t z = 0; z < 8; ++z, voxel += sliceGap)
    {
        const int32_t lz = z >> 2;
        const float fz = static_cast<float>(z & 3) * 0.25f;
        float plane[3][3];
        for (int b = 0; b < 3; ++b)
            for (int a = 0; a < 3; ++a)
                plane[b][a] = lattice[lz][b][a] + fz * (lattice[lz + 1][b][a] - lattice[lz][b][a]);
        // The slice's rows between its lattice rows, four at a time:
        // lines[a][y] for row y (weights 0, 1/4, 2/4 and 3/4).
        float lines[3][8];
        for (int a = 0; a < 3; ++a)
            for (int ly = 0; ly < 2; ++ly)
            {
                const Lanes4f line = plane[ly][a] + kQuarters * (plane[ly + 1][a] - plane[ly][a]);
                std::memcpy(&lines[a][4 * ly], &line, sizeof(line));
            }
        for (int32_t y = 0; y < 8; ++y, voxel += rowGap)
        {
            const float line[3] = {lines[0][y], lines[1][y], lines[2][y]};
            float p[3];
            walk.rowStart(y, z, p);
            Lanes4f X = p[0] + laneX, Y = p[1] + laneY, Z = p[2] + laneZ;
            rule.apply<true, Checked>(voxel, X, Y, Z, line[0] + kFirstLanes * (0.25f * (line[1] - line[0])));
            X += 4 * xs[0];
            Y += 4 * xs[1];
            Z += 4 * xs[2];
            rule.apply<true, Checked>(voxel + 4, X, Y, Z, line[1] + kFirstLanes * (0.25f * (line[2] - line[1])));
        }
    }
}
}

void IntegrateBlockRunInterpolated(VoxelBlock& block, const DepthFusionFrame& frame, int32_t startOffset,
                                   float truncation, const FusionWeightSteps& steps)
{
    BlockWalk walk;
    if (!FloatImageUsable(frame) || !SetUpBlockWalk(block, frame, startOffset, truncation, walk))
        return;
    const bool lanes = LaneOffsetsFit(frame.metres);
    const float spans[3] = {8, 0, 0};
    if (lanes && PixelsProvenInside(walk, frame.metres.width(), frame.metres.height(), spans))
        RunInterpolatedRows<false>(block, walk, frame, lanes, steps);
    else
        RunInterpolatedRows<true>(block, walk, frame, lanes, steps);
}

void IntegrateBlockLattice9(VoxelBlock& block, const DepthFusionFrame& frame, int32_t startOffset, float truncation,
                            const FusionWeightSteps& steps)
{
    BlockWalk walk;
    if (!FloatImageUsable(frame) || !SetUpBlockWalk(block, frame, startOffset, truncation, walk))
        return;
    if (walk.counts[0] != 8 || walk.counts[1] != 8 || walk.counts[2] != 8)
        return;
    // The lattice at offsets 0, 4 and 8; offset 8 lies past the updated
    // range, and a lattice point nearer than the corners allow makes the
    // whole block take exact reciprocals.
    float lattice[3][3][3];
    bool exact = false;
    for (int c = 0; c < 3; ++c)
        for (int b = 0; b < 3; ++b)
            for (int a = 0; a < 3; ++a)
            {
                const float depth = walk.origin[2] + static_cast<float>(4 * a) * walk.step[0][2] +
                                    static_cast<float>(4 * b) * walk.step[1][2] +
                                    static_cast<float>(4 * c) * walk.step[2][2];
                exact = exact || !(depth >= kNearestCorner);
                lattice[c][b][a] = 1.0f / depth;
            }
    const int32_t width = frame.metres.width(), height = frame.metres.height();
    if (exact || !LaneOffsetsFit(frame.metres))
    {
        const VoxelGridParameters& g = *block.parameters;
        const float* xs = walk.step[0];
        for (int32_t z = 0; z < 8; ++z)
            for (int32_t y = 0; y < 8; ++y)
            {
                float p[3];
                walk.rowStart(y, z, p);
                TsdfVoxel* voxel = block.voxels + g.index(0, y, z);
                for (int32_t x = 0; x < 8; ++x, ++voxel, p[0] += xs[0], p[1] += xs[1], p[2] += xs[2])
                    ApplyFloatRule<true>(*voxel, p, 1.0f / p[2], walk, frame.metres, width, height, steps);
            }
        return;
    }
    const float spans[3] = {4, 4, 4};
    if (PixelsProvenInside(walk, width, height, spans))
        LatticeRows<false>(block, walk, lattice, frame, steps);
    else
        LatticeRows<true>(block, walk, lattice, frame, steps);
}

namespace
{
// The fixed-point walk of one block: steps and origin with 27 fraction
// bits, intrinsics and 1 / truncation with 16.
struct FixedPointWalk
{
    int64_t fx, fy, cx, cy, reciprocalTruncation;
    int64_t origin[3], step[3][3];
    int64_t width, height, nearest;
};

template <bool Checked>
inline int64_t FixedProduct(int64_t a, int64_t b, int shift)
{
    if constexpr (Checked)
        return MulShift(a, b, shift);
    else
        return (a * b) >> shift;
}

// True when no product of the block's walk can leave 64 bits, so that it
// may skip the 128-bit checks: every voxel (and every run's far end) within
// 8 m of the camera and at least 0.13 m in front (reciprocals below 2^30),
// focal lengths of at most 8192 with the image within twice the focal
// length of the principal point (|x / z| <= 2 wherever a pixel is read),
// and a truncation of at least 1 mm.
bool FixedPointFits(const BlockWalk& walk, int32_t width, int32_t height)
{
    const float fx = walk.fx, fy = walk.fy;
    if (!(fx >= 1 && fy >= 1 && fx <= 8192 && fy <= 8192 && walk.truncation >= 0.001f))
        return false;
    const float px = walk.cx + 0.5f, py = walk.cy + 0.5f;
    if (!(std::max(std::fabs(px), std::fabs(static_cast<float>(width) - px)) <= 2 * fx &&
          std::max(std::fabs(py), std::fabs(static_cast<float>(height) - py)) <= 2 * fy))
        return false;
    const float along[3] = {static_cast<float>(walk.counts[0] + 7), static_cast<float>(walk.counts[1] - 1),
                            static_cast<float>(walk.counts[2] - 1)};
    for (int corner = 0; corner < 8; ++corner)
    {
        float p[3];
        for (int a = 0; a < 3; ++a)
            p[a] = walk.origin[a] + ((corner & 4) ? along[0] * walk.step[0][a] : 0) +
                   ((corner & 2) ? along[1] * walk.step[1][a] : 0) + ((corner & 1) ? along[2] * walk.step[2][a] : 0);
        if (!(p[2] >= 0.13f && p[2] <= 8 && std::fabs(p[0]) <= 8 && std::fabs(p[1]) <= 8))
            return false;
    }
    return true;
}

template <bool Checked>
void FixedPointRows(VoxelBlock& block, const BlockWalk& walk, const FixedPointWalk& f, const ImageBuffer16& depth,
                    const FusionWeightSteps& steps)
{
    constexpr int64_t kMetresOfMillimetre = 17592186044;  // floor(2^44 / 1000)
    constexpr int64_t kFactorSlope = 60329499, kFactorBase = 134598632;
    const VoxelGridParameters& g = *block.parameters;
    const int64_t* xs = f.step[0];
    for (int32_t z = 0; z < walk.counts[2]; ++z)
        for (int32_t y = 0; y < walk.counts[1]; ++y)
        {
            int64_t p[3];
            for (int a = 0; a < 3; ++a)
                p[a] = f.origin[a] + y * f.step[1][a] + z * f.step[2][a];
            TsdfVoxel* voxel = block.voxels + g.index(0, y, z);
            for (int32_t x0 = 0; x0 < walk.counts[0]; x0 += 8)
            {
                const int64_t zEnd = p[2] + 8 * xs[2];
                const bool exact = zEnd < f.nearest;  // as in the float kernel
                int64_t u = FixedReciprocal(p[2]);
                const int64_t increment = (FixedReciprocal(zEnd) - u) >> 3;
                const int32_t run = std::min(8, walk.counts[0] - x0);
                for (int32_t k = 0; k < run; ++k, ++voxel, u += increment, p[0] += xs[0], p[1] += xs[1], p[2] += xs[2])
                {
                    const int64_t r = exact ? FixedReciprocal(p[2]) : u;
                    const int64_t hx = FixedProduct<Checked>(p[0], r, 27), hy = FixedProduct<Checked>(p[1], r, 27);
                    const int64_t column = f.cx + FixedProduct<Checked>(f.fx, hx, 27);
                    const int64_t row = f.cy + FixedProduct<Checked>(f.fy, hy, 27);
                    if (column < 0 || row < 0 || (column >> 16) >= f.width || (row >> 16) >= f.height)
                        continue;
                    const int64_t d = depth.row(static_cast<int32_t>(row >> 16))[column >> 16];
                    if (d == 0)
                        continue;
                    const int64_t D = (d * kMetresOfMillimetre) >> 17;
                    const int64_t factor =
                        FixedProduct<Checked>(FixedProduct<Checked>(hx, hx, 27) + FixedProduct<Checked>(hy, hy, 27),
                                              kFactorSlope, 27) +
                        kFactorBase;
                    const int64_t sdf = FixedProduct<Checked>(factor, D - p[2], 27);
                    const int64_t t = FixedProduct<Checked>(f.reciprocalTruncation, sdf, 27);
                    if (t < -65535)
                        continue;
                    // t within -65535 .. 65536 here: the product fits, and
                    // the division rounds towards zero.
                    const int32_t observed = t >= 65537 ? TsdfVoxel::kScale : static_cast<int32_t>(t * 32766 / 65536);
                    FoldObservation(*voxel, observed, steps);
                }
            }
        }
}
}

namespace
{
// floor(a b / 2^shift) in each lane, a and b within 32 bits and the result
// too: the full 64-bit product, of which bits shift to shift + 31 are kept
// (a logical and an arithmetic shift agree there).
inline Lanes4i MulShift4(const Lanes4i& a, const Lanes4i& b, int shift)
{
#if defined(__SSE4_1__)
    const __m128i A = reinterpret_cast<__m128i>(a), B = reinterpret_cast<__m128i>(b);
    const __m128i even = _mm_srli_epi64(_mm_mul_epi32(A, B), shift);
    const __m128i odd = _mm_slli_epi64(_mm_mul_epi32(_mm_srli_epi64(A, 32), _mm_srli_epi64(B, 32)), 32 - shift);
    return reinterpret_cast<Lanes4i>(_mm_blend_epi16(even, odd, 0xCC));
#else
    Lanes4i out;
    for (int l = 0; l < 4; ++l)
        out[l] = static_cast<int32_t>((int64_t{a[l]} * b[l]) >> shift);
    return out;
#endif
}

// The fixed-point rule in 32-bit lanes, for blocks of rows of 8 voxels whose
// walk fits (FixedPointFits), whose pixels are proven inside the image
// (PixelsProvenInside: |x / z| stays near the image, so the normalised
// coordinates keep within 2^28) and whose truncation is within 1 mm to
// 0.1 m. Each value then fits 32 bits, and every product is the scalar
// kernel's 64-bit product. Two values are bounded first without changing
// any answer: the depth at 15 m (a voxel within 8 m lies beyond twice the
// truncation from it) and the depth difference at Lim = 2 ceil(2^43 / (1 /
// mu)), where the ray factor (at least 1) makes t at least 2^17 in size:
// stored as the top, or skipped, either way.
struct FixedPointLanes
{
    static bool Apply(const BlockWalk& walk, const FixedPointWalk& f, const ImageBuffer16& depth)
    {
        return walk.counts[0] == 8 && walk.counts[1] <= 64 && f.width <= 16384 && f.height <= 16384 &&
               f.reciprocalTruncation >= 655360 &&
               static_cast<int64_t>(depth.height()) * depth.bufferWidth() < (int64_t{1} << 31);
    }

    static void Rows(VoxelBlock& block, const BlockWalk& walk, const FixedPointWalk& f, const ImageBuffer16& depth,
                     const FusionWeightSteps& steps)
    {
        constexpr int64_t kMetresOfMillimetre = 17592186044;  // floor(2^44 / 1000)
        constexpr int32_t kHigh = static_cast<int32_t>(kMetresOfMillimetre >> 17),
                          kLow = static_cast<int32_t>(kMetresOfMillimetre & ((1 << 17) - 1));
        constexpr int32_t kFarthest = 15000, kFactorSlope = 60329499, kFactorBase = 134598632;
        static_assert(int64_t{kFarthest} * kHigh + ((int64_t{kFarthest} * kLow) >> 17) < (int64_t{1} << 31) &&
                          int64_t{kFarthest} * kLow < (int64_t{1} << 31),
                      "a bounded depth and its parts fit 32 bits");
        const int32_t lim = static_cast<int32_t>(2 * (((int64_t{1} << 43) + f.reciprocalTruncation - 1) /
                                                      f.reciprocalTruncation));
        // -ceil(65537 2^27 / (1 / mu)): at or below it, t < -65535.
        const int32_t behind = static_cast<int32_t>(
            -(((int64_t{65537} << 27) + f.reciprocalTruncation - 1) / f.reciprocalTruncation));
        const Lanes4i cx = Splat(static_cast<int32_t>(f.cx)), cy = Splat(static_cast<int32_t>(f.cy)),
                      fx = Splat(static_cast<int32_t>(f.fx)), fy = Splat(static_cast<int32_t>(f.fy)),
                      rt = Splat(static_cast<int32_t>(f.reciprocalTruncation)),
                      limit = Splat(steps.limit), k = {0, 1, 2, 3};
        const int32_t width = static_cast<int32_t>(f.width), height = static_cast<int32_t>(f.height);
        const int32_t stride = static_cast<int32_t>(depth.bufferWidth());
        const uint16_t* pixels = depth.pixels();
        const VoxelGridParameters& g = *block.parameters;
        const int32_t xs[3] = {static_cast<int32_t>(f.step[0][0]), static_cast<int32_t>(f.step[0][1]),
                               static_cast<int32_t>(f.step[0][2])};
        const Lanes4i laneX = k * xs[0], laneY = k * xs[1], laneZ = k * xs[2];
        int64_t starts[64], increments[64];
        for (int32_t z = 0; z < walk.counts[2]; ++z)
        {
            // The runs' reciprocals of the slice first: the divisions do not
            // wait on each other's rows.
            for (int32_t y = 0; y < walk.counts[1]; ++y)
            {
                const int64_t start = f.origin[2] + y * f.step[1][2] + z * f.step[2][2];
                starts[y] = FixedReciprocal(start);
                increments[y] = (FixedReciprocal(start + 8 * f.step[0][2]) - starts[y]) >> 3;
            }
            for (int32_t y = 0; y < walk.counts[1]; ++y)
            {
                int32_t p[3];
                for (int a = 0; a < 3; ++a)
                    p[a] = static_cast<int32_t>(f.origin[a] + y * f.step[1][a] + z * f.step[2][a]);
                TsdfVoxel* voxel = block.voxels + g.index(0, y, z);
                const Lanes4i u = static_cast<int32_t>(starts[y]) + k * static_cast<int32_t>(increments[y]);
                for (int half = 0; half < 2; ++half, voxel += 4)
                {
                    const int32_t ahead = 4 * half;
                    const Lanes4i X = (p[0] + ahead * xs[0]) + laneX, Y = (p[1] + ahead * xs[1]) + laneY,
                                  Z = (p[2] + ahead * xs[2]) + laneZ;
                    const Lanes4i r = u + ahead * static_cast<int32_t>(increments[y]);
                    const Lanes4i hx = MulShift4(X, r, 27), hy = MulShift4(Y, r, 27);
                    const Lanes4i column = cx + MulShift4(fx, hx, 27), row = cy + MulShift4(fy, hy, 27);
                    const Lanes4i inside =
                        (column >= 0) & (row >= 0) & ((column >> 16) < width) & ((row >> 16) < height);
                    const Lanes4i offsets = inside & ((row >> 16) * stride + (column >> 16));
                    const Lanes4i d = {pixels[static_cast<uint32_t>(offsets[0])],
                                       pixels[static_cast<uint32_t>(offsets[1])],
                                       pixels[static_cast<uint32_t>(offsets[2])],
                                       pixels[static_cast<uint32_t>(offsets[3])]};
                    Lanes4i use = inside & (d != 0);
                    if (NoLane(use))
                        continue;
                    const Lanes4i bounded = d < kFarthest ? d : Splat(kFarthest);
                    const Lanes4i D = bounded * kHigh + ((bounded * kLow) >> 17);
                    Lanes4i difference = D - Z;
                    // A ray factor of at least 1 puts t below -65535 from
                    // here on: those voxels are skipped before it is found.
                    use &= difference > behind;
                    if (NoLane(use))
                        continue;
                    difference = difference < lim ? difference : Splat(lim);
                    difference = difference > -lim ? difference : Splat(-lim);
                    const Lanes4i factor =
                        MulShift4(MulShift4(hx, hx, 27) + MulShift4(hy, hy, 27), Splat(kFactorSlope), 27) +
                        kFactorBase;
                    const Lanes4i t = MulShift4(rt, MulShift4(factor, difference, 27), 27);
                    use &= t >= -65535;
                    if (NoLane(use))
                        continue;
                    // Toward zero, as the scalar division; the top above 65536.
                    // Bounded (unused lanes too) in statements of their
                    // own: folded into one expression, the product would be
                    // formed on both arms.
                    Lanes4i capped = t < 65536 ? t : Splat(65536);
                    capped = capped > -65535 ? capped : Splat(-65535);
                    const Lanes4i scaled = capped * 32766;
                    const Lanes4i quotient = (scaled + ((scaled >> 31) & 65535)) >> 16;
                    const Lanes4i observed = t >= 65537 ? Splat(int32_t{TsdfVoxel::kScale}) : quotient;
                    FoldLanes(voxel, use, observed, limit, steps);
                }
            }
        }
    }
};
}

void IntegrateBlockFixedPoint(VoxelBlock& block, const DepthFusionFrame& frame, int32_t startOffset,
                              float truncation, const FusionWeightSteps& steps)
{
    const ImageBuffer16& depth = frame.millimetres;
    if (depth.pixels() == nullptr || depth.width() <= 0 || depth.height() <= 0)
        return;
    BlockWalk walk;
    if (!SetUpBlockWalk(block, frame, startOffset, truncation, walk))
        return;
    FixedPointWalk f;
    f.width = depth.width();
    f.height = depth.height();
    f.fx = FloatToFixed(walk.fx, 16);
    f.fy = FloatToFixed(walk.fy, 16);
    f.cx = FloatToFixed(walk.cx + 0.5f, 16);
    f.cy = FloatToFixed(walk.cy + 0.5f, 16);
    f.reciprocalTruncation = FloatToFixed(walk.reciprocalTruncation, 16);
    for (int a = 0; a < 3; ++a)
    {
        f.origin[a] = FloatToFixed(walk.origin[a], 27);
        for (int s = 0; s < 3; ++s)
            f.step[s][a] = FloatToFixed(walk.step[s][a], 27);
    }
    f.nearest = FloatToFixed(kNearestCorner, 27);
    int32_t width, height;
    FrameImageSize(frame, width, height);
    const float spans[3] = {8, 0, 0};
    if (!FixedPointFits(walk, depth.width(), depth.height()))
        FixedPointRows<true>(block, walk, f, depth, steps);
    else if (width == depth.width() && height == depth.height() && FixedPointLanes::Apply(walk, f, depth) &&
             PixelsProvenInside(walk, width, height, spans))
        FixedPointLanes::Rows(block, walk, f, depth, steps);
    else
        FixedPointRows<false>(block, walk, f, depth, steps);
}
}
