#pragma once
// Marching-cubes meshes of single voxel blocks: each changed block of a
// volume copy becomes one indexed mesh (positions in volume metres, unit
// vertex normals), every edge vertex made once inside the block and shared
// by the cells around it through a cache of two z slices of cell records.
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Tracking/SLAMReconstruction/Fusion/OrderedProbeTable.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"

namespace VRIX
{
// Whether the block's cell coordinates fit 32 bits (integration makes no
// block beyond the limit; a grid filled otherwise could hold one).
inline bool BlockKeyWithinLimit(const BlockKey& key)
{
    const auto within = [](int32_t c) { return c > -kBlockCoordinateLimit && c < kBlockCoordinateLimit; };
    return within(key.x) && within(key.y) && within(key.z);
}

// The mesh of each block, kept between passes.
using BlockMeshMap = BlockMeshCache;
// The block's mesh, an empty one made when there is none.
MeshChannels& GetOrCreateBlockMesh(BlockMeshMap& meshes, const BlockKey& key);

struct MarchingCubesCellCache
{
    // Two z slices (by parity) of d_x x d_y cells, each its twelve edges'
    // vertex indices (-1: none yet).
    std::vector<std::array<int32_t, 12>> cells;
};

// The cube index of the cell at (x, y, z) of a block and its corner values
// (distance x 3.0519440e-5, the float nearest 1 / 32766): bit k set when
// corner k lies above the iso level; -1 when a corner's weight is not above
// the minimum weight.
int32_t CellCubeIndex(const VoxelBlock& block, int32_t x, int32_t y, int32_t z, int32_t minimumWeight, float isoLevel,
                      float values[8]);

// The block's cells whose eight corner weights all exceed the minimum
// weight, cut at the iso level: positions in block-local metres, or, given
// the block's first cell in volume cell coordinates, in volume metres,
// indices three per triangle. A vertex's whole voxel coordinate is summed
// as an integer before its fraction is added, so a vertex on a block face
// comes out the same to the bit from either block, and equal to the face's
// voxel coordinate times the voxel size.
void ExtractBlockMesh(MarchingCubesCellCache& cache, const VoxelBlock& block, std::vector<float>& positions,
                      std::vector<uint32_t>& indices, int32_t minimumWeight, float isoLevel,
                      const int32_t cellOrigin[3] = nullptr);
// The triangles of one cell (corner values v, origin in voxel units),
// reusing the record's vertices and recording the new ones.
void EmitCellTriangles(int32_t cubeIndex, const int32_t origin[3], const float values[8], std::array<int32_t, 12>& record,
                       std::vector<float>& positions, std::vector<uint32_t>& indices);
// Unit normals: the unit face normals of the triangles summed at their
// vertices and normalised (zero where nothing contributes).
void ComputeVertexNormals(MeshChannels& mesh);
// Every block of the changed set meshed into its entry of the map
// (positions in volume metres, normals computed); a block the volume lacks
// leaves an empty mesh.
void ExtractBlockMeshes(const DepthFusionVolume& volume, const BlockKeySet& changed, BlockMeshMap& meshes,
                        int32_t minimumWeight, MarchingCubesCellCache& cache);
// Coincident vertices on the faces between changed blocks (exactly equal
// face coordinate, then the two coordinates that vary on the face) get the
// normalised sum of their normals; each shared face once, from its lower
// block. The face lies at its voxel coordinate times the voxel size, where
// the block meshes put the vertices on it. Only normals change.
void MergeSeamNormals(const DepthFusionVolume& volume, const BlockKeySet& changed, BlockMeshMap& meshes,
                      SeamTable& table);
// The vertices of both meshes on the face x = face (y = face, z = face),
// keyed by the other two coordinates, merged.
void MergeSeamNormalsX(SeamTable& table, MeshChannels& mesh, MeshChannels& neighbour, float face);
void MergeSeamNormalsY(SeamTable& table, MeshChannels& mesh, MeshChannels& neighbour, float face);
void MergeSeamNormalsZ(SeamTable& table, MeshChannels& mesh, MeshChannels& neighbour, float face);
}
