#pragma once
// The volume depth frames are fused into: a truncated signed distance field
// kept in sparse voxel blocks (Fusion/VoxelBlockGrid.h) made where depth
// falls, with the set of blocks changed since the mesh builder last took a
// copy and the box the blocks span.
//
// The volume has no lock of its own: its owner's volume lock guards it.
#include <cstdint>
#include <memory>
#include <vector>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMReconstruction/Fusion/BlockKernels.h"
#include "Tracking/SLAMReconstruction/Fusion/VoxelBlockGrid.h"

namespace VRIX
{
// Block coordinates stay within +-2^20, so voxel coordinates of any block
// fit 32 bits.
constexpr int32_t kBlockCoordinateLimit = 1 << 20;

class DepthFusionVolume
{
public:
    static constexpr uint64_t kDefaultMaxBlocks = 16384;

    DepthFusionVolume();
    ~DepthFusionVolume();
    DepthFusionVolume(const DepthFusionVolume&) = delete;
    DepthFusionVolume& operator=(const DepthFusionVolume&) = delete;

    // Empties the volume and gives it its shape: blocks of cells + 1 voxels
    // per edge; with bounded, block keys from ceil(lower / block size) to
    // floor(upper / block size), both inclusive (corners in metres). Cells
    // are kept within 1 to 64, and a voxel size that is not usable becomes
    // 1 cm. At most maxBlocks blocks are made.
    void setup(int32_t mode, int32_t cells, bool bounded, const float lower[3], const float upper[3], float voxelSize,
               uint64_t maxBlocks = kDefaultMaxBlocks);
    // The blocks and the changed set emptied; shape, mode and box stay.
    void clear();
    // Fuses one depth frame (metres, and millimetres for the kernels that
    // read them) seen from the camera pose (world to camera) into the
    // volume placed in the world by the correction (volume to world): the
    // pose composed and re-orthonormalised, depth beyond the maximum (or
    // nearer than the minimum, or not finite) made none, then mode 2
    // integrates with the parameters' method, mode 3 with the clipped
    // kernel, other modes nothing. The updated blocks join the changed set
    // (and, when given, updated); the box is measured again. A pose, a
    // correction or a camera that is not finite, or a camera without focal
    // length, integrates nothing.
    FusionStats integrate(const ImageBuffer32& metres, const ImageBuffer16& millimetres, const float cameraPose[12],
                          const CameraCalibration& camera, const float correction[12],
                          const FrameIntegrationParameters& parameters, BlockKeySet* updated = nullptr);
    // Every changed block hands its repeated layers to the lower neighbours
    // the volume holds, which join the changed set (stats: their count and
    // the time). Only while no copy of the volume runs.
    void propagateBorders(FusionStats& stats) { m_Grid.propagateBorders(stats, m_Changed); }
    void markChanged(const BlockKeySet& keys);
    void clearChanged() { m_Changed.clear(); }
    // destination := the whole source (blocks, changed set, shape, box).
    static void copyFrom(DepthFusionVolume& destination, const DepthFusionVolume& source);
    // With a changed block in the source: destination := its shape, its
    // changed set and exactly those blocks; else the destination is left.
    static void copyChangedFrom(DepthFusionVolume& destination, const DepthFusionVolume& source);

    int32_t mode() const { return m_Mode; }
    // Cells per block edge.
    int32_t blockSize() const { return m_Grid.parameters().cells[0]; }
    float voxelSize() const { return m_Grid.parameters().voxelSize[0]; }
    uint64_t blockCount() const { return m_Grid.blockCount(); }
    const BlockKeySet& changed() const { return m_Changed; }
    const VoxelBlock* findBlock(const BlockKey& key) const { return m_Grid.findBlock(key); }
    const VoxelBlockGrid::BlockMap& blocks() const { return m_Grid.blocks(); }
    const VoxelBlockGrid& grid() const { return m_Grid; }
    // The blocks as a wireframe, through this volume's own tables (two mesh
    // threads may each build one).
    BlockOutline blockOutline();
    // The box the blocks spanned after the last integration (metres).
    const float* boxMinimum() const { return m_BoxMinimum; }
    const float* boxMaximum() const { return m_BoxMaximum; }
    // The world position of voxel (i, j, k) of a block.
    void voxelPosition(const BlockKey& key, int32_t i, int32_t j, int32_t k, float out[3]) const;
    // The volume-to-world pose the last integration used.
    const float* volumePose() const { return m_VolumePose; }

private:
    void copyVolumeFields(const DepthFusionVolume& source);

    int32_t m_Mode = 2;
    VoxelBlockGrid m_Grid;
    BlockKeySet m_Changed;
    std::unique_ptr<BlockOutlineTables> m_OutlineTables;
    float m_BoxMinimum[3] = {0, 0, 0};
    float m_BoxMaximum[3] = {0, 0, 0};
    uint64_t m_MaxBlocks = kDefaultMaxBlocks;
    float m_VolumePose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

// The reference-counted holder of one copy of a voxel grid, which the
// depth-fusion worker publishes into its map.
class SharedVoxelGrid : public KitRefCounted
{
public:
    SharedVoxelGrid() : m_Grid(std::make_unique<VoxelBlockGrid>()) {}
    VoxelBlockGrid& grid() { return *m_Grid; }
    const VoxelBlockGrid& grid() const { return *m_Grid; }

private:
    const std::unique_ptr<VoxelBlockGrid> m_Grid;
};
}
