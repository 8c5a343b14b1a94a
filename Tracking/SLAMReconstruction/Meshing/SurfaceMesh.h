#pragma once
// One marching-cubes mesh of the whole volume: every cut cell edge has
// exactly one vertex, shared across block boundaries through a table keyed
// by the edge's global lower corner and axis, so no weld is needed. The
// blocks' repeated border layers make every cell belong to one block.
#include <atomic>
#include <cstdint>
#include <vector>

#include "Tracking/SLAMReconstruction/Fusion/OrderedProbeTable.h"
#include "Tracking/SLAMReconstruction/Meshing/BlockMeshes.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"

namespace VRIX
{
// A cut cell by its global cell coordinates (block key x cells per edge +
// the cell in the block).
struct SurfaceCell
{
    int32_t x, y, z;
    int32_t cubeIndex;
};

// The edge table and the cell list, kept by their owner so that their
// arrays are reused from call to call.
struct SurfaceMeshTables
{
    EdgeVertexTable edges{8};
    std::vector<SurfaceCell> cells;
};

// The block's cells whose corner weights all exceed the minimum weight and
// that the iso level cuts (or that lie wholly in front) join the list;
// their cut edges join the table with their interpolation parameter.
void CollectSurfaceCells(SurfaceMeshTables& tables, const VoxelBlock& block, int32_t minimumWeight,
                         const int32_t cellOrigin[3], float isoLevel);
// A vertex per table entry (volume metres) and the listed cells' triangles.
void BuildSurfaceMesh(SurfaceMeshTables& tables, std::vector<float>& positions, std::vector<uint32_t>& indices,
                      const float voxelSize[3]);
// The whole volume into out (positions, normals, indices; colours emptied).
// Given a stop flag, raising it ends the collection between blocks: out is
// left empty and the answer is false. Given progress, it runs 0 to 99 by
// blocks collected.
bool ExtractSurfaceMesh(const DepthFusionVolume& volume, int32_t minimumWeight, MeshChannels& out,
                        SurfaceMeshTables& tables, const std::atomic<bool>* stop = nullptr,
                        std::atomic<int32_t>* progress = nullptr);

// What a mesher keeps from call to call: the block meshes' cell records,
// the seam table and the whole-volume tables.
struct MeshingTables
{
    MarchingCubesCellCache cells;
    SeamTable seams{8};
    SurfaceMeshTables surface;
};
}
