/*
 * Builds a single indexed mesh from the blocks of a volume in two passes. CollectSurfaceCells
 * lists the cut cells and enters their cut edges in a table, and BuildSurfaceMesh then numbers the
 * table's entries as vertices and looks them up again to write the triangles. The second pass
 * relies on the first having entered the edges of the listed cells, so both must work on the same
 * tables. ExtractSurfaceMesh clears the tables, runs both passes and computes normals over the
 * joined mesh, which therefore needs no seam merge.
 */
#include "Tracking/SLAMReconstruction/Meshing/SurfaceMesh.h"

#include "Tracking/SLAMReconstruction/Meshing/BlockMeshes.h"
#include "Tracking/SLAMReconstruction/Meshing/MarchingCubesTable.h"
#include "Tracking/SLAMReconstruction/Meshing/CubeEdges.h"

namespace VRIX
{
namespace
{
// The corner number of a unit-cube corner.
int32_t CornerAt(int32_t x, int32_t y, int32_t z)
{
    // The inverse of kCubeCorners: position (1,1,0) gives corner 2 and (0,1,1) gives corner 7.
    static constexpr int32_t kByPosition[2][2][2] = {{{0, 4}, {3, 7}}, {{1, 5}, {2, 6}}};
    return kByPosition[x][y][z];
}

EdgeVertexKey EdgeKey(const SurfaceCell& cell, int32_t edge)
{
    // Cells around an edge arrive at one key: edge 5 of cell (3,4,5) and edge 3 of cell (4,4,6)
    // both give (4,4,6) along axis 1.
    const Slam::CubeEdge& e = Slam::kCubeEdges[edge];
    return EdgeVertexKey{cell.x + e.x, cell.y + e.y, cell.z + e.z, e.axis};
}
}

void CollectSurfaceCells(SurfaceMeshTables& tables, const VoxelBlock& block, int32_t minimumWeight,
                         const int32_t cellOrigin[3], float isoLevel)
{
    if (block.voxels == nullptr || block.parameters == nullptr)
        return;
    const VoxelGridParameters& g = *block.parameters;
    for (int32_t z = 0; z + 1 < g.dimensions[2]; ++z)
        for (int32_t y = 0; y + 1 < g.dimensions[1]; ++y)
            for (int32_t x = 0; x + 1 < g.dimensions[0]; ++x)
            {
                float values[8];
                const int32_t cubeIndex = CellCubeIndex(block, x, y, z, minimumWeight, isoLevel, values);
                if (cubeIndex <= 0)
                    continue;
                const SurfaceCell cell{cellOrigin[0] + x, cellOrigin[1] + y, cellOrigin[2] + z, cubeIndex};
                tables.cells.push_back(cell);
                // With the eight corners above the level no edge is cut; the cell stays in the
                // list, and BuildSurfaceMesh passes over it.
                if (cubeIndex == 255)
                    continue;
                const int8_t* row = kMarchingCubesTriangles[cubeIndex];
                for (int32_t t = 0; t < 15 && row[t] >= 0; ++t)
                {
                    const Slam::CubeEdge& e = Slam::kCubeEdges[row[t]];
                    auto [entry, inserted] = tables.edges.insert(EdgeKey(cell, row[t]), EdgeVertexValue{0, 0});
                    // An earlier cell has entered this edge, and its parameter stands.
                    if (!inserted)
                        continue;
                    const int32_t lower = CornerAt(e.x, e.y, e.z);
                    const int32_t upper = CornerAt(e.x + (e.axis == 0), e.y + (e.axis == 1), e.z + (e.axis == 2));
                    entry->value.t = -values[lower] / (values[upper] - values[lower]);
                }
            }
}

void BuildSurfaceMesh(SurfaceMeshTables& tables, std::vector<float>& positions, std::vector<uint32_t>& indices,
                      const float voxelSize[3])
{
    positions.resize(tables.edges.size() * 3);
    int32_t vertex = 0;
    // Vertex numbers follow the table's order and are stored in the entries, so this loop must
    // finish before the triangles are written. Key (10,4,2) along x with t = 0.25 and 0.05 m
    // voxels lies at x = 0.5 + 0.0125 = 0.5125.
    for (auto& entry : tables.edges)
    {
        const EdgeVertexKey& k = entry.key;
        float* p = &positions[static_cast<size_t>(vertex) * 3];
        p[0] = static_cast<float>(k.x) * voxelSize[0];
        p[1] = static_cast<float>(k.y) * voxelSize[1];
        p[2] = static_cast<float>(k.z) * voxelSize[2];
        p[k.axis] += entry.value.t * voxelSize[k.axis];
        entry.value.vertex = vertex++;
    }
    indices.clear();
    indices.reserve(tables.cells.size() * 4);
    for (const SurfaceCell& cell : tables.cells)
    {
        if (cell.cubeIndex == 0 || cell.cubeIndex == 255)
            continue;
        const int8_t* row = kMarchingCubesTriangles[cell.cubeIndex];
        // The result of find is used unchecked, because collection walked this same row and
        // inserted its edges.
        for (int32_t t = 0; t < 15 && row[t] >= 0; ++t)
            indices.push_back(static_cast<uint32_t>(tables.edges.find(EdgeKey(cell, row[t]))->value.vertex));
    }
}

bool ExtractSurfaceMesh(const DepthFusionVolume& volume, int32_t minimumWeight, MeshChannels& out,
                        SurfaceMeshTables& tables, const std::atomic<bool>* stop, std::atomic<int32_t>* progress)
{
    out.clear();
    tables.edges.clear();
    tables.cells.clear();
    const VoxelGridParameters& g = volume.grid().parameters();
    const uint64_t total = volume.blockCount();
    uint64_t done = 0;
    for (const auto& [key, block] : volume.blocks())
    {
        if (stop != nullptr && stop->load(std::memory_order_acquire))
            return false;
        // The count of blocks already passed, so four blocks report 0, 24, 49 and 74. An empty
        // volume does not enter the loop and so does not divide by zero.
        if (progress != nullptr)
            progress->store(static_cast<int32_t>(99 * done / total), std::memory_order_relaxed);
        ++done;
        if (!BlockKeyWithinLimit(key))
            continue;
        const int32_t origin[3] = {key.x * g.cells[0], key.y * g.cells[1], key.z * g.cells[2]};
        CollectSurfaceCells(tables, block, minimumWeight, origin, 0.0f);
    }
    BuildSurfaceMesh(tables, out.positions, out.indices, volume.grid().configuredVoxelSize());
    ComputeVertexNormals(out);
    return true;
}
}
