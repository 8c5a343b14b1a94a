#include "Tracking/SensorFusion/DepthIntegrationKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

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
    CheckBlockCornersInView(frame, walk.counts, walk.origin, walk.step[0], walk.step[1], walk.step[2], reject);
    return !reject;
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
    uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof(halves));
    return (halves[0] | halves[1]) == 0;
}

// Images whose pixel offsets all fit 32 bits take the lanes.
bool LaneOffsetsFit(const ImageBuffer32& image)
{
    return static_cast<int64_t>(image.height()) * image.bufferWidth() < (int64_t{1} << 31);
}

// The float rule on four consecutive voxels of a row: camera points p + k x
// step and reciprocal depths u + k x increment (k = 0 .. 3), every pixel
// checked as in ApplyFloatRule. Only the pixel reads go lane by lane; the
// running average is the reciprocal-table rule in lanes (the reciprocal
// floor(65536 / (w + 1)) computed in float is exact: its fraction is at
// least 1/64 from an integer). Lanes whose weight the tables do not cover
// go through FoldObservation.
template <bool RatioTest>
inline void ApplyFloatRule4(TsdfVoxel* voxels, const float p[3], const float step[3], float u, float increment,
                            const BlockWalk& walk, const float* pixels, int64_t stride, int32_t width,
                            int32_t height, const FusionWeightSteps& steps)
{
    const Lanes4f k = {0, 1, 2, 3}, zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
    const Lanes4f X = p[0] + k * step[0], Y = p[1] + k * step[1], Z = p[2] + k * step[2];
    const Lanes4f U = u + k * increment;
    const Lanes4f xh = X * U, yh = Y * U;
    const Lanes4f column = (walk.cx + 0.5f) + walk.fx * xh, row = (walk.cy + 0.5f) + walk.fy * yh;
    const Lanes4i inside =
        (column >= 0) & (row >= 0) & (column < static_cast<float>(width)) & (row < static_cast<float>(height));
    // Converted only where inside: the others become pixel (0, 0), unread.
    const Lanes4i columns = __builtin_convertvector(inside ? column : zero, Lanes4i);
    const Lanes4i rows = __builtin_convertvector(inside ? row : zero, Lanes4i);
    // Lanes outside read pixel (0, 0) and take no depth. Gathered into
    // registers: four stores read back as one vector would stall on store
    // forwarding. The caller keeps the offsets within 32 bits.
    const Lanes4i offsets = rows * static_cast<int32_t>(stride) + columns;
    const Lanes4f gathered = {pixels[offsets[0]], pixels[offsets[1]], pixels[offsets[2]], pixels[offsets[3]]};
    const Lanes4f D = inside ? gathered : zero;
    const Lanes4f sdf = (D - Z) * (kRayFactorBase + kRayFactorSlope * (xh * xh + yh * yh));
    const Lanes4f s = sdf * walk.reciprocalTruncation;
    const Lanes4i use = (D > 0) & (RatioTest ? (s > -1) : (sdf > -walk.truncation));
    if (NoLane(use))
        return;
    const Lanes4f bounded = use ? (s > 1 ? one : s) : zero;  // nothing converted out of range
    const Lanes4i observed = __builtin_convertvector(bounded * static_cast<float>(TsdfVoxel::kScale), Lanes4i);
    Lanes4i words;
    std::memcpy(&words, static_cast<const void*>(voxels), sizeof(words));
    const Lanes4i d = (words << 16) >> 16, w = words >> 16;
    const Lanes4i covered = (w >= 0) & (w < FusionWeightSteps::kSize);
    if (!NoLane(use & ~covered))
    {
        for (int l = 0; l < 4; ++l)
            if (use[l])
                FoldObservation(voxels[l], observed[l], steps);
        return;
    }
    const Lanes4i safeW = covered ? w : Lanes4i{0, 0, 0, 0};
    const Lanes4f above = __builtin_convertvector(safeW + 1, Lanes4f);
    const Lanes4i reciprocal = __builtin_convertvector(65536.0f / above, Lanes4i);
    // Within 32 bits: |observed + w d| < (w + 1) 32768 and the reciprocal
    // is at most 65536 / (w + 1).
    Lanes4i average = ((observed + safeW * d) * reciprocal) >> 16;
    const Lanes4i top = {TsdfVoxel::kScale, TsdfVoxel::kScale, TsdfVoxel::kScale, TsdfVoxel::kScale};
    average = average > top ? top : (average < -top ? -top : average);
    const Lanes4i next = safeW + 1 < steps.limit ? safeW + 1 : Lanes4i{steps.limit, steps.limit, steps.limit, steps.limit};
    const Lanes4i updated = (average & 0xFFFF) | (next << 16);
    words = use ? updated : words;
    std::memcpy(static_cast<void*>(voxels), &words, sizeof(words));
}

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

void IntegrateBlockRunInterpolated(VoxelBlock& block, const DepthFusionFrame& frame, int32_t startOffset,
                                   float truncation, const FusionWeightSteps& steps)
{
    BlockWalk walk;
    if (!FloatImageUsable(frame) || !SetUpBlockWalk(block, frame, startOffset, truncation, walk))
        return;
    const VoxelGridParameters& g = *block.parameters;
    const int32_t width = frame.metres.width(), height = frame.metres.height();
    const float* pixels = frame.metres.pixels();
    const int64_t stride = frame.metres.bufferWidth();
    const bool lanes = LaneOffsetsFit(frame.metres);
    const float* xs = walk.step[0];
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
                if (!exact && lanes)
                    for (; k + 4 <= run; k += 4, voxel += 4)
                    {
                        ApplyFloatRule4<false>(voxel, p, xs, u0 + static_cast<float>(k) * increment, increment, walk,
                                               pixels, stride, width, height, steps);
                        p[0] += 4 * xs[0];
                        p[1] += 4 * xs[1];
                        p[2] += 4 * xs[2];
                    }
                for (; k < run; ++k, ++voxel, p[0] += xs[0], p[1] += xs[1], p[2] += xs[2])
                {
                    const float u = exact ? 1.0f / p[2] : u0 + static_cast<float>(k) * increment;
                    ApplyFloatRule<false>(*voxel, p, u, walk, frame.metres, width, height, steps);
                }
            }
        }
}

void IntegrateBlockLattice9(VoxelBlock& block, const DepthFusionFrame& frame, int32_t startOffset, float truncation,
                            const FusionWeightSteps& steps)
{
    BlockWalk walk;
    if (!FloatImageUsable(frame) || !SetUpBlockWalk(block, frame, startOffset, truncation, walk))
        return;
    if (walk.counts[0] != 8 || walk.counts[1] != 8 || walk.counts[2] != 8)
        return;
    const VoxelGridParameters& g = *block.parameters;
    const int32_t width = frame.metres.width(), height = frame.metres.height();
    const float* pixels = frame.metres.pixels();
    const int64_t stride = frame.metres.bufferWidth();
    const bool lanes = LaneOffsetsFit(frame.metres);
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
    const float* xs = walk.step[0];
    for (int32_t z = 0; z < 8; ++z)
    {
        const int32_t lz = z >> 2;
        const float fz = static_cast<float>(z & 3) * 0.25f;
        float plane[3][3];
        for (int b = 0; b < 3; ++b)
            for (int a = 0; a < 3; ++a)
                plane[b][a] = lattice[lz][b][a] + fz * (lattice[lz + 1][b][a] - lattice[lz][b][a]);
        for (int32_t y = 0; y < 8; ++y)
        {
            const int32_t ly = y >> 2;
            const float fy = static_cast<float>(y & 3) * 0.25f;
            float line[3];
            for (int a = 0; a < 3; ++a)
                line[a] = plane[ly][a] + fy * (plane[ly + 1][a] - plane[ly][a]);
            float p[3];
            walk.rowStart(y, z, p);
            TsdfVoxel* voxel = block.voxels + g.index(0, y, z);
            if (!exact && lanes)
            {
                for (int lx = 0; lx < 2; ++lx, voxel += 4)
                {
                    ApplyFloatRule4<true>(voxel, p, xs, line[lx], 0.25f * (line[lx + 1] - line[lx]), walk, pixels,
                                          stride, width, height, steps);
                    p[0] += 4 * xs[0];
                    p[1] += 4 * xs[1];
                    p[2] += 4 * xs[2];
                }
                continue;
            }
            for (int32_t x = 0; x < 8; ++x, ++voxel, p[0] += xs[0], p[1] += xs[1], p[2] += xs[2])
                ApplyFloatRule<true>(*voxel, p, 1.0f / p[2], walk, frame.metres, width, height, steps);
        }
    }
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
    if (FixedPointFits(walk, depth.width(), depth.height()))
        FixedPointRows<false>(block, walk, f, depth, steps);
    else
        FixedPointRows<true>(block, walk, f, depth, steps);
}
}
