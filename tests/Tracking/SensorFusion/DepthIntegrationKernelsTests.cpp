// The fast depth-integration kernels: the weight steps, the voxel update of
// one voxel on the optical axis, the corner test, and each method against a
// plain double-precision peer that takes the method's own reciprocal depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Tracking/SensorFusion/DepthIntegrationKernels.h"

using namespace VRIX;

namespace
{
// The pixel of a camera point is floor(centre + 0.5 + focal x / z), so a point on the optical axis
// lands at 32.5, 24.5 and reads pixel (32, 24), well away from a pixel border.
constexpr int32_t kWidth = 64, kHeight = 48;
constexpr float kFocal = 50, kCx = 32, kCy = 24;

// Both depth images of one surface, in whole millimetres (so that every
// method reads the same depth), from millimetresAt(column, row).
template <typename Millimetres>
DepthFusionFrame Frame(Millimetres millimetresAt)
{
    DepthFusionFrame frame;
    std::vector<float> metres(kWidth * kHeight);
    std::vector<uint16_t> millimetres(kWidth * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
        {
            // The metres are divided out of the stored integer, not out of the callback's result,
            // so a fraction lost in the cast to 16 bits is lost in both images alike.
            millimetres[y * kWidth + x] = static_cast<uint16_t>(millimetresAt(x, y));
            metres[y * kWidth + x] = static_cast<float>(millimetres[y * kWidth + x]) / 1000.0f;
        }
    frame.metres.copyFrom(metres.data(), KitSize{kWidth, kHeight}, KitSize{kWidth, kHeight});
    frame.millimetres.copyFrom(millimetres.data(), KitSize{kWidth, kHeight}, KitSize{kWidth, kHeight});
    // The camera matrix is stored in rows of four, hence focal lengths at 0 and 5 and the centre
    // at 2 and 6. The pose has the same layout with its translation at 3, 7 and 11; it is left at
    // its default here and callers fill in what they need.
    frame.camera[0] = frame.camera[5] = kFocal;
    frame.camera[2] = kCx;
    frame.camera[6] = kCy;
    return frame;
}

// A grid holding the single block at key (0, 0, 0), with 1 cm between voxels. The block pointer
// refers into this object's own grid, so a copy of the pointer is only good while that grid lives.
struct OneBlock
{
    explicit OneBlock(int32_t dimension = 9)
    {
        const int32_t dims[3] = {dimension, dimension, dimension};
        const float sizes[3] = {0.01f, 0.01f, 0.01f};
        // The order matters: the dimensions and voxel sizes have to be known before a block is
        // allocated, and the block has to exist before it can be looked up.
        grid.configure(dims, sizes);
        grid.allocateBlock(BlockKey{0, 0, 0});
        block = grid.findBlock(BlockKey{0, 0, 0});
    }
    const TsdfVoxel& voxel(int32_t x, int32_t y, int32_t z) const
    {
        return block->voxels[block->parameters->index(x, y, z)];
    }
    uint64_t observed() const
    {
        // The count runs over the whole array, shared border included. With 9 voxels a side that
        // is 729 voxels, of which a kernel writes at most the 8 x 8 x 8 = 512 it owns, so
        // thresholds in the tests should be read against 512.
        uint64_t count = 0;
        for (uint64_t v = 0; v < block->parameters->voxelCount; ++v)
            count += block->voxels[v].weight > 0 ? 1 : 0;
        return count;
    }
    VoxelBlockGrid grid;
    VoxelBlock* block = nullptr;
};

using Kernel = void (*)(VoxelBlock&, const DepthFusionFrame&, int32_t, float, const FusionWeightSteps&);
struct Method
{
    const char* name;
    // The number does more than label the method: it picks the entry of the skipped flags (number
    // - 1), the tolerance of the one-voxel test and the form of the peer's reciprocal depth.
    // Renumbering means changing those too.
    int32_t number;
    Kernel kernel;
};
const Method kMethods[] = {
    {"run interpolated", 1, IntegrateBlockRunInterpolated},
    {"fixed point", 2, IntegrateBlockFixedPoint},
    {"lattice", 3, IntegrateBlockLattice9},
};

FusionWeightSteps Steps(int32_t limit = kFusionMaxWeight)
{
    FusionWeightSteps steps;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a refused limit is
    // recorded as a failure and the calling test still runs on.
    EXPECT_TRUE(InitFusionWeightSteps(limit, steps));
    return steps;
}
}

TEST(DepthIntegrationKernels, TheWeightStepsTable)
{
    FusionWeightSteps steps;
    ASSERT_TRUE(InitFusionWeightSteps(30, steps));
    // The step saturates: 0 goes to 1, 29 to 30, and 30 through 63 all go to 30.
    for (int32_t w = 0; w < 64; ++w)
        EXPECT_EQ(steps.next[w], std::min(w + 1, 30)) << w;
    // Limits the table cannot hold are refused and leave it as it was.
    for (int32_t limit : {64, 100, 0, -1})
    {
        EXPECT_FALSE(InitFusionWeightSteps(limit, steps)) << limit;
        // Entry 40 tells the old table from a new one: filled for a limit of 64 or 100 it would
        // hold 41.
        EXPECT_EQ(steps.next[40], 30);
    }
}

TEST(DepthIntegrationKernels, OneVoxelOnTheAxisThroughEveryKernel)
{
    // Voxel (0, 0, 0) on the optical axis 1 m away, the surface half a
    // truncation behind it: sdf / truncation = 0.501419, 16429.
    const float truncation = 0.04f;
    for (const Method& method : kMethods)
    {
        SCOPED_TRACE(method.name);
        struct Case
        {
            const char* name;
            // With the voxel at 1 m, 1020 gives 0.02 x 1.002838 / 0.04 = 0.501. 1100 gives 2.5,
            // which is clamped to 1 and stored as 32766. 959 gives -1.03, past the truncation
            // behind the surface, so nothing is written.
            int32_t millimetres;
            int16_t distance;  // voxel (0, 0, 0) after one pass, 0: untouched
        } cases[] = {
            {"half a truncation in front", 1020, 16429},
            {"beyond the band in front", 1100, 32766},
            {"a truncation behind", 959, 0},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            DepthFusionFrame frame = Frame([&](int32_t, int32_t) { return c.millimetres; });
            frame.pose[11] = 1.0f;
            OneBlock one;
            const FusionWeightSteps steps = Steps();
            method.kernel(*one.block, frame, 1, truncation, steps);
            // 0.501419 x 32766 is 16429.5: the fixed point's truncations
            // may land one below.
            const int16_t first = one.voxel(0, 0, 0).distance;
            // A voxel that was never written holds kScale with weight 0, so the 0 in the table is
            // a marker and not an expected distance.
            EXPECT_NEAR(first, c.distance == 0 ? TsdfVoxel::kScale : c.distance, method.number == 2 ? 1 : 0);
            EXPECT_EQ(one.voxel(0, 0, 0).weight, c.distance == 0 ? 0 : 1);
            // The owned voxels only.
            EXPECT_EQ(one.voxel(8, 0, 0).weight, 0);
            if (c.distance != 16429)
                continue;
            method.kernel(*one.block, frame, 1, truncation, steps);
            // Averaging in the same reading again changes nothing at weight 1, because 65536 / 2
            // is exact: 2 x 16429 x 32768 >> 16 is 16429. From weight 2 on the reciprocal can be
            // inexact and the value may drop.
            EXPECT_EQ(one.voxel(0, 0, 0).distance, first);
            EXPECT_EQ(one.voxel(0, 0, 0).weight, 2);
            // The weight rises to the limit and stays; the reciprocal
            // table's floors pull the average down by a fraction of a
            // percent.
            for (int pass = 0; pass < 40; ++pass)
                method.kernel(*one.block, frame, 1, truncation, steps);
            EXPECT_EQ(one.voxel(0, 0, 0).weight, 30);
            EXPECT_NEAR(one.voxel(0, 0, 0).distance, 16429, 16429 * 0.005);
        }
    }
}

TEST(DepthIntegrationKernels, BlocksLeftWholeAndWhatEachKernelRefuses)
{
    const FusionWeightSteps steps = Steps();
    struct Case
    {
        const char* name;
        float origin[3];
        int32_t dimension;
        bool frameWithoutMillimetres;
        // True asks that not one voxel of the block is written; false asks only for at least one,
        // since parts of a block may fall outside the image.
        bool skipped[3];  // by methods 1, 2 and 3
    } cases[] = {
        // The far corner at 3.94 + 7 voxels: 4.01.
        {"far corner beyond 4 m", {-0.04f, -0.04f, 3.94f}, 9, false, {true, true, true}},
        {"near corner before 1e-4", {-0.04f, -0.04f, 0.00005f}, 9, false, {true, true, true}},
        {"blocks of 17 voxels", {-0.08f, -0.08f, 0.5f}, 17, false, {false, false, true}},
        {"no millimetre image", {-0.04f, -0.04f, 0.5f}, 9, true, {false, true, false}},
    };
    for (const Case& c : cases)
        for (const Method& method : kMethods)
        {
            SCOPED_TRACE(std::string(c.name) + ", " + method.name);
            // The surface at 4.1 m lies more than a truncation behind even the farthest voxel at
            // 4.01 m, so a voxel that is processed and in view gains weight. A count of zero
            // therefore comes from the kernel skipping the block and not from voxels hidden behind
            // the surface.
            DepthFusionFrame frame = Frame([](int32_t, int32_t) { return 4100; });
            if (c.frameWithoutMillimetres)
                frame.millimetres = ImageBuffer16();
            frame.pose[3] = c.origin[0];
            frame.pose[7] = c.origin[1];
            frame.pose[11] = c.origin[2];
            OneBlock one(c.dimension);
            method.kernel(*one.block, frame, 1, 0.04f, steps);
            if (c.skipped[method.number - 1])
                EXPECT_EQ(one.observed(), 0u);
            else
                EXPECT_GT(one.observed(), 0u);
        }
}

TEST(DepthIntegrationKernels, TheCornerTest)
{
    DepthFusionFrame frame = Frame([](int32_t, int32_t) { return 1000; });
    // The camera-space steps from one voxel to the next along each block axis, here without
    // rotation. Eight voxels span seven steps, so a corner at x = -0.03 has its opposite at 0.04.
    const float xs[3] = {0.01f, 0, 0}, ys[3] = {0, 0.01f, 0}, zs[3] = {0, 0, 0.01f};
    const int32_t counts[3] = {8, 8, 8};
    struct Case
    {
        const char* name;
        float origin[3];
        // Two separate answers: reject comes back through the reference argument when the depth
        // range rules the block out, and outside is the return value for corners that leave the
        // image. A rejected block reports outside as false, and a NaN counts as one or the other
        // depending on the coordinate it is in.
        bool reject, outside;
    } cases[] = {
        {"all inside", {-0.03f, -0.03f, 1.0f}, false, false},
        // Column 32.5 + 50 x 0.63 / 1 = 64: past width - 2.
        {"one side past the margin", {0.56f, -0.03f, 1.0f}, false, true},
        {"behind the camera", {-0.03f, -0.03f, -0.5f}, true, false},
        {"far corner 4.01", {-0.03f, -0.03f, 3.94f}, true, false},
        {"not a number", {NAN, -0.03f, 1.0f}, false, true},
        {"depth not a number", {-0.03f, -0.03f, NAN}, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool reject = false;
        EXPECT_EQ(CheckBlockCornersInView(frame, counts, c.origin, xs, ys, zs, reject), c.outside);
        EXPECT_EQ(reject, c.reject);
    }
}

TEST(DepthIntegrationKernels, EachMethodMatchesAPlainPeerOfItsReciprocal)
{
    // A tilted surface with holes seen by a block in four placements, one
    // turned about the y axis, one across the image's left edge (the
    // kernels test each pixel there; elsewhere the corners and the
    // interpolation keep every pixel inside), eight passes. The peer, in double precision,
    // takes the method's reciprocal depth (exact at run starts or on the
    // lattice, linear between) and the running average through the
    // reciprocal table.
    DepthFusionFrame frame = Frame([](int32_t x, int32_t y) {
        // Integer arithmetic keeps the depth in whole millimetres: pixel (32, 24) reads 500 + 520
        // / 10 = 552. The zeros form diagonal lines of missing depth, which must leave the voxels
        // that land on them unchanged.
        return (x + y) % 23 == 0 ? 0 : 500 + (11 * x + 7 * y) / 10;
    });
    const double a = 0.3;
    // Nine rotation entries by rows, then the translation in metres. In the last placement the
    // first voxel falls at column 32.5 - 50 x 0.36 / 0.52 = -2.1 and the one seven steps along x
    // at 4.6, so the block straddles the left edge.
    const float placements[4][12] = {
        {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.043f, -0.031f, 0.52f},
        {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.011f, -0.057f, 0.55f},
        {static_cast<float>(std::cos(a)), 0, static_cast<float>(std::sin(a)), 0, 1, 0,
         -static_cast<float>(std::sin(a)), 0, static_cast<float>(std::cos(a)), -0.02f, -0.013f, 0.5f},
        {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.36f, -0.031f, 0.52f},
    };
    const float truncation = 0.03f;
    const FusionWeightSteps steps = Steps();
    for (const Method& method : kMethods)
    {
        SCOPED_TRACE(method.name);
        OneBlock kernel;
        std::vector<TsdfVoxel> peer(729);
        // A mark stays for the remaining passes: one differently chosen pixel enters the running
        // average and would affect the comparison after later passes too.
        std::vector<bool> onAnEdge(729, false);
        for (int pass = 0; pass < 8; ++pass)
        {
            const float* p = placements[pass % 4];
            for (int r = 0; r < 3; ++r)
            {
                for (int c = 0; c < 3; ++c)
                    frame.pose[4 * r + c] = p[3 * r + c];
                frame.pose[4 * r + 3] = p[9 + r];
            }
            method.kernel(*kernel.block, frame, 1, truncation, steps);
            const auto camera = [&](double x, double y, double z, int r) {
                return p[3 * r] * 0.01 * x + p[3 * r + 1] * 0.01 * y + p[3 * r + 2] * 0.01 * z + p[9 + r];
            };
            const auto reciprocal = [&](int32_t x, int32_t y, int32_t z) {
                // Methods 1 and 2 take the exact reciprocal at both ends of a run of eight and go
                // linearly between: x = 3 gets u0 + 3/8 (u8 - u0).
                if (method.number != 3)
                {
                    const int32_t start = x / 8 * 8;
                    const double u0 = 1 / camera(start, y, z, 2), u8 = 1 / camera(start + 8, y, z, 2);
                    return u0 + (x - start) * (u8 - u0) / 8;
                }
                double u = 0;
                for (int c = 0; c < 8; ++c)
                {
                    // The bits of c pick the corners of a cell four voxels wide. For x = 6 the
                    // nodes are at 4 and 8 with f = 0.5, so each contributes half; the lower node
                    // takes 1 - f and the upper one f.
                    const int32_t lattice[3] = {x / 4 + (c & 1), y / 4 + ((c >> 1) & 1), z / 4 + (c >> 2)};
                    const int32_t at[3] = {x, y, z};
                    double weight = 1;
                    for (int i = 0; i < 3; ++i)
                    {
                        const double f = (at[i] % 4) / 4.0;
                        weight *= lattice[i] == at[i] / 4 ? 1 - f : f;
                    }
                    u += weight / camera(4 * lattice[0], 4 * lattice[1], 4 * lattice[2], 2);
                }
                return u;
            };
            for (int32_t z = 0; z < 8; ++z)
                for (int32_t y = 0; y < 8; ++y)
                    for (int32_t x = 0; x < 8; ++x)
                    {
                        const double c[3] = {camera(x, y, z, 0), camera(x, y, z, 1), camera(x, y, z, 2)};
                        const double u = reciprocal(x, y, z);
                        const double xh = c[0] * u, yh = c[1] * u;
                        const double column = kCx + 0.5 + kFocal * xh, row = kCy + 0.5 + kFocal * yh;
                        const auto nearEdge = [](double value) {
                            // The margin grows with the coordinate, 0.004 pixel at column 40, and
                            // never falls below 1e-4. Within it, rounding differences between
                            // kernel and peer could select neighbouring pixels.
                            return std::fabs(value - std::round(value)) < 1e-4 * std::max(1.0, std::fabs(value));
                        };
                        // This has to come before the image test, so that voxels close to the
                        // image border, where the two sides may disagree about being inside, are
                        // marked as well.
                        if (nearEdge(column) || nearEdge(row))
                            onAnEdge[x + 9 * (y + 9 * z)] = true;
                        // Tested before the conversion to integers, which truncates towards zero:
                        // a column of -0.4 would otherwise read column 0.
                        if (column < 0 || row < 0 || column >= kWidth || row >= kHeight)
                            continue;
                        const double D = frame.millimetres.row(static_cast<int32_t>(row))[static_cast<int32_t>(column)] / 1000.0;
                        if (D <= 0)
                            continue;
                        // The interpolated reciprocal only enters through xh and yh; the voxel's
                        // depth c[2] is the exact one. The factor is 1.002838 on the axis and
                        // grows with the squared distance from it.
                        const double s = (D - c[2]) * (0.4494898 * (xh * xh + yh * yh) + 1.002838) / truncation;
                        if (s <= -1)
                            continue;
                        const int32_t o = s > 1 ? 32766 : static_cast<int32_t>(s * 32766);
                        TsdfVoxel& v = peer[x + 9 * (y + 9 * z)];
                        // Both the integer quotient and the shift round down. At weight 2 with
                        // stored and new distance 1000, 3000 x 21845 >> 16 gives 999.
                        const int64_t average = ((o + int64_t{v.weight} * v.distance) * (65536 / (v.weight + 1))) >> 16;
                        v.distance = static_cast<int16_t>(std::clamp<int64_t>(average, -32766, 32766));
                        v.weight = static_cast<int16_t>(std::min(v.weight + 1, kFusionMaxWeight));
                    }
        }
        uint64_t observed = 0, edges = 0;
        for (int32_t v = 0; v < 729; ++v)
        {
            // The shared border voxels are compared as well. The peer never writes them, so a
            // kernel that touched one would fail on its weight.
            const TsdfVoxel& k = kernel.block->voxels[v];
            if (onAnEdge[v])
            {
                ++edges;
                continue;
            }
            ASSERT_EQ(k.weight, peer[v].weight) << v;
            ASSERT_NEAR(k.distance, peer[v].distance, 1) << v;
            observed += k.weight > 0 ? 1 : 0;
        }
        // These two bounds keep the comparison meaningful: enough of the 512 owned voxels must
        // have been observed, and the edge marks must not have excluded too many.
        EXPECT_GT(observed, 300u);
        EXPECT_LT(edges, 73u);  // a tenth
    }
}

TEST(DepthIntegrationKernels, TheFixedPointKernelAgreesWithTheFloatOneNearAndFar)
{
    // A flat surface 2 cm behind the block's middle: the pixel chosen does
    // not matter, so the fixed-point voxels follow the float kernel's. The
    // near block (0.1 m: reciprocals past 2^30) takes the checked 128-bit
    // products, the far one the plain 64-bit ones.
    const FusionWeightSteps steps = Steps();
    for (const float z : {0.1f, 0.5f})
    {
        SCOPED_TRACE(z);
        // Rounded rather than truncated, since the float sum could fall just under 160 and lose a
        // millimetre. The last voxel layer lies 1 cm behind the surface, about a quarter of the
        // truncation, so the whole depth of the block is updated.
        const int32_t millimetres = static_cast<int32_t>(std::lround((z + 0.06f) * 1000));
        DepthFusionFrame frame = Frame([&](int32_t, int32_t) { return millimetres; });
        // The offset scales with the distance, so the first voxel projects to the same place in
        // both cases: -0.04 / 0.5 and -0.008 / 0.1 both give column 32.5 - 4 = 28.5.
        frame.pose[3] = -0.04f * z / 0.5f;
        frame.pose[7] = -0.04f * z / 0.5f;
        frame.pose[11] = z;
        OneBlock fixed, floating;
        IntegrateBlockFixedPoint(*fixed.block, frame, 1, 0.04f, steps);
        IntegrateBlockRunInterpolated(*floating.block, frame, 1, 0.04f, steps);
        // Fewer than 512 because the near block leaves the image at the bottom: voxel y = 7 in the
        // nearest layer lands at row 24.5 + 50 x 0.062 / 0.1 = 55.5, past the 48 rows.
        EXPECT_GT(fixed.observed(), 400u);
        for (uint64_t v = 0; v < 729; ++v)
        {
            ASSERT_EQ(fixed.block->voxels[v].weight, floating.block->voxels[v].weight) << v;
            ASSERT_NEAR(fixed.block->voxels[v].distance, floating.block->voxels[v].distance, 2) << v;
        }
    }
}
