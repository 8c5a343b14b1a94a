// The volume's sampling and the volume depth cost on small grids filled by
// hand with a linear signed distance (which trilinear sampling reproduces
// exactly): which block and voxels a point reads, the sentinels, the
// gradients of both kinds and their scale, and the cost's samples and
// normal equations against numeric derivatives of its error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMReconstruction/Fusion/VoxelBlockGrid.h"
#include "Tracking/SLAMTracking/Pose/VolumeDepthCost.h"
#include "Tracking/SLAMReconstruction/MapMeshes/VolumeSampling.h"

namespace
{
using namespace VRIX;

constexpr float kUnmoved[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// d(p) = g . p + c, in stored units (the distance over the truncation).
struct Linear
{
    float g[3];
    float c;
    float at(const float p[3]) const { return g[0] * p[0] + g[1] * p[1] + g[2] * p[2] + c; }
};

// Blocks of 5 voxels per edge of 0.25 m (1 m blocks: block keys and local
// points exact in binary), every voxel observed with the linear field.
struct Volume
{
    VoxelBlockGrid grid;
    Linear field;

    Volume(Linear f, int32_t dimension = 5, float voxel = 0.25f) : field(f)
    {
        const int32_t dimensions[3] = {dimension, dimension, dimension};
        const float sizes[3] = {voxel, voxel, voxel};
        grid.configure(dimensions, sizes);
    }
    VoxelBlock& add(BlockKey key)
    {
        EXPECT_TRUE(grid.allocateBlock(key));
        VoxelBlock& block = *grid.findBlock(key);
        const VoxelGridParameters& g = grid.parameters();
        const int32_t k[3] = {key.x, key.y, key.z};
        for (int32_t z = 0; z < g.dimensions[2]; ++z)
            for (int32_t y = 0; y < g.dimensions[1]; ++y)
                for (int32_t x = 0; x < g.dimensions[0]; ++x)
                {
                    const int32_t i[3] = {x, y, z};
                    float p[3];
                    for (int32_t a = 0; a < 3; ++a)
                        p[a] = static_cast<float>(k[a] * g.cells[a] + i[a]) * g.voxelSize[a];
                    TsdfVoxel& v = block.voxels[g.index(x, y, z)];
                    v.distance = static_cast<int16_t>(std::lround(field.at(p) * 32766.0f));
                    v.weight = 1;
                }
        return block;
    }
};

// The value a stored field rounds to at a point, for comparisons.
constexpr float kStoredStep = 1.0f / 32766.0f;
}

// A point reads the block of which it is at or above the lower corner: on
// a boundary the upper block (its first layer unobserved here answers no
// sample), a hair below the lower one; at the block's far face the fraction
// 0 keeps both corners on the last layer (no read beyond it); outside every
// block, in an unobserved cell, not finite or beyond the volume's range: no
// sample. Values and both kinds of gradient follow the linear field, and a
// gradient at a block's first or last layer, taken across blocks by steps
// of one voxel, has the same per-metre scale as one inside.
TEST(VolumeSampling, BlocksVoxelsSentinelsAndGradients)
{
    Volume v(Linear{{0.4f, -0.2f, 0.1f}, 0.05f});
    v.add({0, 0, 0});
    VoxelBlock& upper = v.add({1, 0, 0});
    const VoxelGridParameters& g = v.grid.parameters();
    for (int32_t z = 0; z < 5; ++z)
        for (int32_t y = 0; y < 5; ++y)
            upper.voxels[g.index(0, y, z)].weight = 0;

    const float onBoundary[3] = {1.0f, 0.3f, 0.6f};
    BlockKey key;
    ASSERT_TRUE(VolumeSampling::keyOf(v.grid, onBoundary, key));
    EXPECT_EQ(key, (BlockKey{1, 0, 0}));
    EXPECT_EQ(VolumeSampling::sdfAt(v.grid, onBoundary), VolumeSampling::kNoSample);
    const float below[3] = {0.999f, 0.3f, 0.6f};
    EXPECT_NEAR(VolumeSampling::sdfAt(v.grid, below), v.field.at(below), 2 * kStoredStep);

    // The lower block's far face, read from the block itself.
    const VoxelBlock& lower = *v.grid.findBlock({0, 0, 0});
    const float face[3] = {1.0f, 1.0f, 0.5f};
    EXPECT_NEAR(VolumeSampling::sdfAt(lower, face), v.field.at(face), 2 * kStoredStep);

    struct Miss
    {
        const char* name;
        float p[3];
    };
    for (const Miss& m : {Miss{"no block", {0.5f, 1.5f, 0.5f}}, Miss{"below every block", {-0.01f, 0.5f, 0.5f}},
                          Miss{"unobserved corner", {1.1f, 0.5f, 0.5f}},
                          Miss{"not finite", {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f}},
                          Miss{"infinite", {0.5f, std::numeric_limits<float>::infinity(), 0.5f}},
                          Miss{"beyond the range", {3e30f, 0.5f, 0.5f}}})
    {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(VolumeSampling::sdfAt(v.grid, m.p), VolumeSampling::kNoSample);
        float gradient[3];
        VolumeSampling::sdfGradientAt(v.grid, m.p, gradient);
        for (float c : gradient)
            EXPECT_EQ(c, VolumeSampling::kNoSample);
    }

    // Inside: the interpolant's value and derivatives, and central
    // differences, all the field's (per metre).
    const float inside[3] = {0.43f, 0.61f, 0.37f};
    float local[3];
    const VoxelBlock* block = VolumeSampling::blockOf(v.grid, inside, local);
    ASSERT_EQ(block, &lower);
    float value = 0, analytic[3], central[3], across[3];
    ASSERT_TRUE(VolumeSampling::sdfAndGradientAt(*block, local, value, analytic));
    EXPECT_NEAR(value, v.field.at(inside), 2 * kStoredStep);
    VolumeSampling::sdfGradientAt(v.grid, inside, central);
    for (int32_t a = 0; a < 3; ++a)
    {
        EXPECT_NEAR(analytic[a], v.field.g[a], 1e-3f) << a;
        EXPECT_NEAR(central[a], v.field.g[a], 1e-3f) << a;
    }
    // In the first layer of a block (voxel index 0 on x, above the
    // boundary of block 0): across blocks, the same scale.
    Volume both(Linear{{0.4f, -0.2f, 0.1f}, 0.05f});
    both.add({0, 0, 0});
    both.add({1, 0, 0});
    const float firstLayer[3] = {1.1f, 0.61f, 0.37f};
    VolumeSampling::sdfGradientAt(both.grid, firstLayer, across);
    for (int32_t a = 0; a < 3; ++a)
        EXPECT_NEAR(across[a], both.field.g[a], 1e-3f) << a;

    // A cell of an unobserved voxel has no value nor gradient of either kind.
    float untouched = 7.0f, kept[3] = {7, 7, 7};
    const float upperLocal[3] = {0.1f, 0.5f, 0.5f};
    EXPECT_FALSE(VolumeSampling::sdfAndGradientAt(upper, upperLocal, untouched, kept));
    EXPECT_EQ(untouched, 7.0f);
    const int32_t i0[3] = {0, 2, 2}, i1[3] = {1, 3, 3}, inner0[3] = {1, 2, 2}, inner1[3] = {2, 3, 3},
                  past[3] = {4, 2, 2}, past1[3] = {5, 3, 3};
    EXPECT_FALSE(VolumeSampling::cellIsObserved(upper, i0, i1));
    EXPECT_TRUE(VolumeSampling::cellIsObserved(upper, inner0, inner1));
    EXPECT_FALSE(VolumeSampling::cellIsObserved(upper, past, past1));
}

namespace
{
// A depth image of a plane z = depth facing a pinhole camera, with its
// projection; some pixels without depth.
struct PlaneFrame
{
    CameraCalibration camera;
    std::vector<float> depth;
    VolumeDepthFrame frame;

    PlaneFrame(int32_t width, int32_t height, float z)
    {
        const float none[8] = {};
        camera.setParameters({float(width), float(height)}, {40, 40}, {width / 2.0f, height / 2.0f}, none);
        depth.assign(static_cast<size_t>(width * height), z);
        frame.depth = depth.data();
        frame.width = width;
        frame.height = height;
        frame.stride = width;
        frame.projection = VolumeDepthFrame::intrinsics(camera);
    }
};

// The pose moved by the twist on the left, as the refiner steps.
void Stepped(const float pose[12], const double twist[6], float out[12])
{
    double R[9], t[3];
    TwistExponential(twist, twist + 3, R, t);
    for (int32_t i = 0; i < 3; ++i)
    {
        for (int32_t j = 0; j < 3; ++j)
            out[3 * i + j] = float(R[3 * i] * pose[j] + R[3 * i + 1] * pose[3 + j] + R[3 * i + 2] * pose[6 + j]);
        out[9 + i] = float(R[3 * i] * pose[9] + R[3 * i + 1] * pose[10] + R[3 * i + 2] * pose[11] + t[i]);
    }
}
}

// Every pixelStep-th pixel of every pixelStep-th row is counted, those
// without depth (0, negative, not finite) give no sample; each sample is the
// pixel's point in the volume with the field's value and gradient. The
// normal equations are the error's: the gradient is -1/2 its derivative
// along each parameter (numeric, steps on the left), the same with the
// gradient taken by differences.
TEST(VolumeDepthCost, SamplesPixelsAndDerivesItsError)
{
    Volume v(Linear{{0.05f, -0.1f, 0.8f}, -1.6f}, 9, 0.05f);  // 0 near z = 2, blocks of 0.4 m
    for (int32_t z = 4; z <= 5; ++z)
        for (int32_t y = -3; y <= 2; ++y)
            for (int32_t x = -3; x <= 2; ++x)
                v.add({x, y, z});
    PlaneFrame plane(41, 31, 1.9f);
    plane.depth[0] = 0.0f;  // pixel (0, 0)
    plane.depth[4] = -1.0f;  // pixel (4, 0)
    plane.depth[8] = std::numeric_limits<float>::quiet_NaN();
    VolumeDepthCost cost;
    cost.volume = &v.grid;
    cost.depthFrame = &plane.frame;
    cost.pixelStep = 4;
    const float e = cost.error(kUnmoved, true);
    EXPECT_EQ(cost.sampledPixels, 11 * 8);
    ASSERT_EQ(cost.samples.size(), 11u * 8u - 3u);
    double sum = 0;
    for (const VolumeDepthCost::Sample& s : cost.samples)
    {
        EXPECT_NEAR(s.point[2], 1.9f, 1e-5f);
        EXPECT_NEAR(s.distance, v.field.at(s.point), 2 * kStoredStep);
        for (int32_t a = 0; a < 3; ++a)
            EXPECT_NEAR(s.gradient[a], v.field.g[a], 1e-3f);
        sum += double(s.distance) * s.distance;
    }
    EXPECT_NEAR(e, sum, 1e-5 * sum);
    EXPECT_GT(cost.errorSeconds, 0.0);

    const float pose[12] = {0.998f, 0.0f, -0.0628f, 0.0f, 1.0f, 0.0f, 0.0628f, 0.0f, 0.998f, 0.02f, -0.03f, 0.05f};
    float orthonormal[12];
    std::copy(pose, pose + 12, orthonormal);
    OrthonormalizeRotation(orthonormal);
    for (uint8_t analytic : {1, 0})
    {
        SCOPED_TRACE(analytic ? "analytic" : "differences");
        cost.analyticGradients = analytic;
        cost.error(orthonormal, true);
        float H[36] = {}, g[6] = {};
        cost.accumulate(orthonormal, H, g);
        EXPECT_EQ(uint64_t(cost.accumulatedSamples), cost.samples.size());
        for (int32_t k = 0; k < 6; ++k)
        {
            double twist[6] = {};
            const double h = 1e-3;
            float plus[12], minus[12];
            twist[k] = h;
            Stepped(orthonormal, twist, plus);
            twist[k] = -h;
            Stepped(orthonormal, twist, minus);
            const double derivative = (double(cost.error(plus, true)) - cost.error(minus, true)) / (2 * h);
            EXPECT_NEAR(-0.5 * derivative, g[k], 0.02 * std::fabs(derivative) + 1e-4) << k;
        }
    }
}
