#include "Tracking/SLAMMap/DepthFusionVolume.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "Tracking/SLAMMapper/Hooks/DepthFusionSettings.h"

namespace VRIX
{
namespace
{
uint64_t ProcessSeed()
{
    static const uint64_t seed = [] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device();
    }();
    return seed;
}

bool VolumeValuesFinite(const float* values, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// a * b for 3 x 4 poses (rotation rows, then translation).
void ComposeVolumePose(const float a[12], const float b[12], float out[12])
{
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
        out[9 + r] = a[r * 3] * b[9] + a[r * 3 + 1] * b[10] + a[r * 3 + 2] * b[11] + a[9 + r];
    }
}

bool ToBlock(float value, float blockWorld, int32_t& out)
{
    const double b = std::floor(static_cast<double>(value) / blockWorld);
    if (!(b > -kBlockCoordinateLimit && b < kBlockCoordinateLimit - 1))
        return false;
    out = static_cast<int32_t>(b);
    return true;
}
}

size_t BlockKeyHash::operator()(BlockKey key) const
{
    // splitmix64's finaliser over the seeded key.
    uint64_t z = key + ProcessSeed() + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<size_t>(z ^ (z >> 31));
}

DepthFusionVolume::DepthFusionVolume()
{
    m_Blocks.max_load_factor(1.0f);
    m_Changed.max_load_factor(1.0f);
}

void DepthFusionVolume::initialise(int32_t mode, int32_t blockSize, bool bounded, const float boundsMinimum[3],
                                   const float boundsMaximum[3], float voxelSize, uint64_t maxBlocks)
{
    clear();
    m_Mode = mode;
    // A block wider than 64 voxels would make one block hold millions.
    m_BlockSize = std::clamp(blockSize, 1, 64);
    m_VoxelSize = std::isfinite(voxelSize) && voxelSize > 1e-5f ? voxelSize : 0.01f;
    m_MaxBlocks = maxBlocks;
    m_Bounded = bounded;
    const float blockWorld = m_VoxelSize * static_cast<float>(m_BlockSize);
    for (int a = 0; a < 3; ++a)
    {
        const double lo = std::ceil(static_cast<double>(boundsMinimum[a]) / blockWorld);
        const double hi = std::floor(static_cast<double>(boundsMaximum[a]) / blockWorld);
        const double limit = kBlockCoordinateLimit - 1;
        m_BoundsMinimum[a] = static_cast<int32_t>(std::isfinite(lo) ? std::clamp(lo, -limit, limit) : limit);
        m_BoundsMaximum[a] = static_cast<int32_t>(std::isfinite(hi) ? std::clamp(hi, -limit, limit) : -limit);
    }
}

void DepthFusionVolume::clear()
{
    m_Blocks.clear();
    m_Changed.clear();
}

bool DepthFusionVolume::blockAllowed(int32_t x, int32_t y, int32_t z) const
{
    if (!m_Bounded)
        return true;
    // A block lies inside when its whole cube does.
    return x >= m_BoundsMinimum[0] && y >= m_BoundsMinimum[1] && z >= m_BoundsMinimum[2] &&
           x + 1 <= m_BoundsMaximum[0] && y + 1 <= m_BoundsMaximum[1] && z + 1 <= m_BoundsMaximum[2];
}

const FusionBlock* DepthFusionVolume::findBlock(BlockKey key) const
{
    const auto found = m_Blocks.find(key);
    return found == m_Blocks.end() ? nullptr : &found->second;
}

void DepthFusionVolume::voxelPosition(BlockKey key, int32_t i, int32_t j, int32_t k, float out[3]) const
{
    int32_t bx, by, bz;
    BlockCoordinates(key, bx, by, bz);
    const float local[3] = {static_cast<float>(bx * m_BlockSize + i) * m_VoxelSize,
                            static_cast<float>(by * m_BlockSize + j) * m_VoxelSize,
                            static_cast<float>(bz * m_BlockSize + k) * m_VoxelSize};
    const float* p = m_VolumePose;
    for (int r = 0; r < 3; ++r)
        out[r] = p[r * 3] * local[0] + p[r * 3 + 1] * local[1] + p[r * 3 + 2] * local[2] + p[9 + r];
}

bool DepthFusionVolume::integrate(const ImageBuffer32& metres, const ImageBuffer16& /*millimetres*/,
                                  const float pose[12], const CameraCalibration& camera, const float volumePose[12],
                                  const DepthFusionSettings& settings, IntegrationResult& result,
                                  BlockKeySet* sharedIndex)
{
    const auto started = std::chrono::steady_clock::now();
    result.touched.clear();
    result.seconds = 0;
    // Mode 3 fuses as mode 2 does.
    if (m_Mode != 2 && m_Mode != 3)
        return false;
    const int32_t width = metres.width(), height = metres.height();
    const float fx = camera.focalX, fy = camera.focalY, cx = camera.principalX, cy = camera.principalY;
    const float truncation = settings.truncation;
    const float nearest = std::max(settings.minDepth, 0.0f), farthest = settings.maxDepth;
    if (width <= 0 || height <= 0 || metres.pixels() == nullptr || !VolumeValuesFinite(pose, 12) ||
        !VolumeValuesFinite(volumePose, 12) || !(fx > 0 && fy > 0 && std::isfinite(fx) && std::isfinite(fy)) ||
        !std::isfinite(cx) || !std::isfinite(cy) || !(truncation > 0 && std::isfinite(truncation)) ||
        !(farthest > nearest && std::isfinite(farthest)))
        return false;
    std::copy(volumePose, volumePose + 12, m_VolumePose);

    // Volume to camera: pose . volumePose; and its inverse for the rays.
    float toCamera[12];
    ComposeVolumePose(pose, volumePose, toCamera);
    const float* R = toCamera;
    const float* t = toCamera + 9;
    const float blockWorld = m_VoxelSize * static_cast<float>(m_BlockSize);
    const float weightPerSample = std::isfinite(settings.sampleWeight) && settings.sampleWeight > 0
                                      ? settings.sampleWeight
                                      : 1.0f;
    const float maxWeight = static_cast<float>(std::max(1, settings.maxWeight));
    const auto depthAt = [&](int32_t x, int32_t y) {
        const float d = metres.row(y)[x];
        return d >= nearest && d <= farthest ? d : 0.0f;  // NaN fails both
    };

    // The blocks the truncated band around every depth sample crosses: a
    // pixel step fine enough that neighbouring samples at the far limit lie
    // less than half a block apart.
    int32_t step = settings.allocationStep;
    if (step <= 0)
        step = std::clamp(static_cast<int32_t>(0.5f * blockWorld * std::min(fx, fy) / farthest), 1, 8);
    const int32_t samples = std::max(2, static_cast<int32_t>(std::ceil(2.0f * truncation / (0.5f * blockWorld)))) + 1;
    BlockKeySet touched;
    touched.max_load_factor(1.0f);
    for (int32_t y = 0; y < height; y += step)
        for (int32_t x = 0; x < width; x += step)
        {
            const float d = depthAt(x, y);
            if (d <= 0)
                continue;
            const float rx = (static_cast<float>(x) - cx) / fx, ry = (static_cast<float>(y) - cy) / fy;
            for (int32_t s = 0; s < samples; ++s)
            {
                const float z = d - truncation + 2.0f * truncation * static_cast<float>(s) / (samples - 1);
                if (z <= 0)
                    continue;
                const float c[3] = {rx * z - t[0], ry * z - t[1], z - t[2]};
                // R^T (c - t): the volume point of the camera point.
                const float v[3] = {R[0] * c[0] + R[3] * c[1] + R[6] * c[2], R[1] * c[0] + R[4] * c[1] + R[7] * c[2],
                                    R[2] * c[0] + R[5] * c[1] + R[8] * c[2]};
                int32_t bx, by, bz;
                if (!ToBlock(v[0], blockWorld, bx) || !ToBlock(v[1], blockWorld, by) || !ToBlock(v[2], blockWorld, bz) ||
                    !blockAllowed(bx, by, bz))
                    continue;
                touched.insert(MakeBlockKey(bx, by, bz));
            }
        }

    const int32_t n = m_BlockSize + 1;
    for (BlockKey key : touched)
    {
        auto found = m_Blocks.find(key);
        if (found == m_Blocks.end())
        {
            if (m_Blocks.size() >= m_MaxBlocks)
                continue;
            found = m_Blocks.emplace(key, FusionBlock{}).first;
            found->second.voxels.resize(static_cast<size_t>(n) * n * n);
        }
        result.touched.push_back(key);
        if (sharedIndex != nullptr)
            sharedIndex->insert(key);
        int32_t bx, by, bz;
        BlockCoordinates(key, bx, by, bz);
        FusionVoxel* voxel = found->second.voxels.data();
        for (int32_t k = 0; k < n; ++k)
            for (int32_t j = 0; j < n; ++j)
                for (int32_t i = 0; i < n; ++i, ++voxel)
                {
                    const float p[3] = {static_cast<float>(bx * m_BlockSize + i) * m_VoxelSize,
                                        static_cast<float>(by * m_BlockSize + j) * m_VoxelSize,
                                        static_cast<float>(bz * m_BlockSize + k) * m_VoxelSize};
                    const float z = R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + t[2];
                    if (z <= 0)
                        continue;
                    const float xc = R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + t[0];
                    const float yc = R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + t[1];
                    const float u = fx * xc / z + cx, w = fy * yc / z + cy;
                    if (!(u > -0.5f && w > -0.5f && u < static_cast<float>(width) - 0.5f &&
                          w < static_cast<float>(height) - 0.5f))
                        continue;
                    const float d = depthAt(static_cast<int32_t>(u + 0.5f), static_cast<int32_t>(w + 0.5f));
                    if (d <= 0)
                        continue;
                    const float sdf = d - z;
                    if (sdf < -truncation)
                        continue;
                    const float value = std::min(1.0f, sdf / truncation);
                    const float total = voxel->weight + weightPerSample;
                    voxel->distance = (voxel->distance * voxel->weight + value * weightPerSample) / total;
                    voxel->weight = std::min(total, maxWeight);
                }
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return true;
}

void DepthFusionVolume::markChanged(const IntegrationResult& result)
{
    m_Changed.insert(result.touched.begin(), result.touched.end());
}

void DepthFusionVolume::markChanged(const BlockKeySet& keys)
{
    m_Changed.insert(keys.begin(), keys.end());
}

void DepthFusionVolume::copyAll(DepthFusionVolume& destination, const DepthFusionVolume& source)
{
    if (&destination != &source)
        destination = source;
}

void DepthFusionVolume::copyChanged(DepthFusionVolume& destination, const DepthFusionVolume& source)
{
    if (source.m_Changed.empty() || &destination == &source)
        return;
    destination.m_Mode = source.m_Mode;
    destination.m_BlockSize = source.m_BlockSize;
    destination.m_VoxelSize = source.m_VoxelSize;
    destination.m_Bounded = source.m_Bounded;
    std::copy(source.m_BoundsMinimum, source.m_BoundsMinimum + 3, destination.m_BoundsMinimum);
    std::copy(source.m_BoundsMaximum, source.m_BoundsMaximum + 3, destination.m_BoundsMaximum);
    destination.m_MaxBlocks = source.m_MaxBlocks;
    std::copy(source.m_VolumePose, source.m_VolumePose + 12, destination.m_VolumePose);
    destination.m_Changed = source.m_Changed;
    destination.m_Blocks.clear();
    for (BlockKey key : source.m_Changed)
        if (const FusionBlock* block = source.findBlock(key))
            destination.m_Blocks.emplace(key, *block);
}
}
