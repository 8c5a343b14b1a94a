#pragma once
// The voxel-block volume depth frames are fused into: blocks of
// (blockSize + 1)^3 voxels (neighbouring blocks share a face of voxels, so
// each block meshes alone) made where depth falls, each voxel holding a
// truncated signed distance (1 in front of the surface, -1 a truncation
// behind it) and its weight. Blocks are keyed by their packed block
// coordinates in a hash table seeded once per process, as the keys follow
// outside depth and poses.
//
// The volume has no lock of its own: its owner's volume lock guards it.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
struct DepthFusionSettings;

// Block coordinates packed 21 bits each (biased), x lowest.
using BlockKey = uint64_t;
constexpr int32_t kBlockCoordinateLimit = 1 << 20;
inline BlockKey MakeBlockKey(int32_t x, int32_t y, int32_t z)
{
    const auto biased = [](int32_t v) { return static_cast<uint64_t>(v + kBlockCoordinateLimit) & 0x1FFFFFu; };
    return biased(x) | biased(y) << 21 | biased(z) << 42;
}
inline void BlockCoordinates(BlockKey key, int32_t& x, int32_t& y, int32_t& z)
{
    x = static_cast<int32_t>(key & 0x1FFFFFu) - kBlockCoordinateLimit;
    y = static_cast<int32_t>((key >> 21) & 0x1FFFFFu) - kBlockCoordinateLimit;
    z = static_cast<int32_t>((key >> 42) & 0x1FFFFFu) - kBlockCoordinateLimit;
}

// A mix of the key with a seed drawn once per process.
struct BlockKeyHash
{
    size_t operator()(BlockKey key) const;
};
using BlockKeySet = std::unordered_set<BlockKey, BlockKeyHash>;

struct FusionVoxel
{
    float distance = 1.0f;
    float weight = 0.0f;
};

struct FusionBlock
{
    std::vector<FusionVoxel> voxels;  // (n + 1)^3, x fastest
};

// What one integration touched and how long it took.
struct IntegrationResult
{
    std::vector<BlockKey> touched;
    double seconds = 0;
};

class DepthFusionVolume
{
public:
    DepthFusionVolume();

    // Empties the volume and sets its shape; with bounded, blocks lie
    // within the bounds (in block coordinates, the minimum rounded up and
    // the maximum down). Sizes below 1 (or not finite) become 1 voxel and
    // 1 cm.
    void initialise(int32_t mode, int32_t blockSize, bool bounded, const float boundsMinimum[3],
                    const float boundsMaximum[3], float voxelSize, uint64_t maxBlocks);
    // The blocks and the changed set emptied.
    void clear();
    // Fuses the float depth (metres) seen from the camera pose (world to
    // camera) into the blocks near its surface, the volume placed in the
    // world by volumePose (volume to world); depth outside the settings'
    // near and far limits, or not finite, is none. Modes other than 2 and 3
    // fuse nothing. The touched blocks go to the result (and, when given,
    // the shared index). False when nothing could be fused (a pose or camera
    // that is not usable, an empty image, another mode).
    bool integrate(const ImageBuffer32& metres, const ImageBuffer16& millimetres, const float pose[12],
                   const CameraCalibration& camera, const float volumePose[12], const DepthFusionSettings& settings,
                   IntegrationResult& result, BlockKeySet* sharedIndex = nullptr);
    void markChanged(const IntegrationResult& result);
    void markChanged(const BlockKeySet& keys);
    void clearChanged() { m_Changed.clear(); }
    // destination := the whole source (blocks, changed set, shape).
    static void copyAll(DepthFusionVolume& destination, const DepthFusionVolume& source);
    // With a changed block in the source: destination := its shape, its
    // changed set and those blocks alone; else the destination is left.
    static void copyChanged(DepthFusionVolume& destination, const DepthFusionVolume& source);

    int32_t mode() const { return m_Mode; }
    int32_t blockSize() const { return m_BlockSize; }
    float voxelSize() const { return m_VoxelSize; }
    uint64_t blockCount() const { return m_Blocks.size(); }
    const BlockKeySet& changed() const { return m_Changed; }
    const FusionBlock* findBlock(BlockKey key) const;
    const std::unordered_map<BlockKey, FusionBlock, BlockKeyHash>& blocks() const { return m_Blocks; }
    // The world position of voxel (i, j, k) of a block.
    void voxelPosition(BlockKey key, int32_t i, int32_t j, int32_t k, float out[3]) const;
    // The volume-to-world pose the last integration used.
    const float* volumePose() const { return m_VolumePose; }

private:
    bool blockAllowed(int32_t x, int32_t y, int32_t z) const;

    int32_t m_Mode = 2;
    int32_t m_BlockSize = 8;
    float m_VoxelSize = 0.01f;
    bool m_Bounded = false;
    int32_t m_BoundsMinimum[3] = {0, 0, 0};
    int32_t m_BoundsMaximum[3] = {0, 0, 0};
    uint64_t m_MaxBlocks = 16384;
    float m_VolumePose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::unordered_map<BlockKey, FusionBlock, BlockKeyHash> m_Blocks;
    BlockKeySet m_Changed;
};

// A map's copy of the fused volume, published by the depth-fusion worker.
class SharedVoxelGrid : public KitRefCounted
{
public:
    DepthFusionVolume volume;
};
}
