/*
 * Turns the signed distances of changed voxel blocks into indexed triangle meshes, then evens out
 * the normals where blocks meet. For a changed block, ExtractBlockMeshes empties its map entry,
 * walks the cells through CellCubeIndex and EmitCellTriangles, and computes normals from the
 * finished triangles. MergeSeamNormals has to run after that on the same set, because it needs the
 * normals on both sides of a face. The cell cache and the seam table are scratch storage lent by
 * the caller, while the block meshes stay in the map between calls.
 */
#include "Tracking/SLAMReconstruction/Meshing/BlockMeshes.h"

#include <cmath>
#include <utility>

#include "Tracking/SLAMReconstruction/Meshing/MarchingCubesTable.h"

namespace VRIX
{
namespace
{
// The float nearest 1 / 32766: distances become values by one product.
constexpr float kDistanceToValue = 3.0519440e-5f;
}

// A corner exactly at the iso level leaves its bit clear. With corners 0 and 3 alone above the
// level the index is 1 + 8 = 9. After a result of -1 the failing corner and those behind it have
// no value, so the array may be read only when the result is 0 or more.
int32_t CellCubeIndex(const VoxelBlock& block, int32_t x, int32_t y, int32_t z, int32_t minimumWeight, float isoLevel,
                      float values[8])
{
    const VoxelGridParameters& g = *block.parameters;
    int32_t cubeIndex = 0;
    for (int32_t c = 0; c < 8; ++c)
    {
        const TsdfVoxel& voxel =
            block.voxels[g.index(x + kCubeCorners[c][0], y + kCubeCorners[c][1], z + kCubeCorners[c][2])];
        if (voxel.weight <= minimumWeight)
            return -1;
        values[c] = static_cast<float>(voxel.distance) * kDistanceToValue;
        cubeIndex |= values[c] > isoLevel ? 1 << c : 0;
    }
    return cubeIndex;
}

MeshChannels& GetOrCreateBlockMesh(BlockMeshMap& meshes, const BlockKey& key)
{
    // A new key gets a null pointer here, which the next step replaces. The mesh itself lives on
    // the heap, so the returned reference stays good while later insertions move the map's own
    // entries.
    SmartPtr<MeshChannels>& mesh = meshes[key];
    if (!mesh)
        mesh = new MeshChannels();
    return *mesh;
}

void EmitCellTriangles(int32_t cubeIndex, const int32_t origin[3], const float values[8], std::array<int32_t, 12>& record,
                       std::vector<float>& positions, std::vector<uint32_t>& indices)
{
    const int8_t* row = kMarchingCubesTriangles[cubeIndex];
    for (int32_t t = 0; t < 15 && row[t] >= 0; t += 3)
        for (int32_t k = 0; k < 3; ++k)
        {
            const int32_t edge = row[t + k];
            if (record[edge] < 0)
            {
                // From the edge's lower corner, whichever way the table runs
                // it, and the whole part as one integer: a vertex on a block
                // face is the same float from the blocks on either side.
                int32_t a = kCubeEdgeCorners[edge][0], b = kCubeEdgeCorners[edge][1];
                // Edge 2 runs from corner 2 at (1,1,0) to corner 3 at (0,1,0); the sums are 2 and
                // 1, so the ends are swapped and interpolation starts at corner 3.
                if (kCubeCorners[b][0] + kCubeCorners[b][1] + kCubeCorners[b][2] <
                    kCubeCorners[a][0] + kCubeCorners[a][1] + kCubeCorners[a][2])
                    std::swap(a, b);
                // The fraction of the way from a to b where the linear value passes zero: -0.25
                // and 0.75 give 0.25 / 1 = 0.25. A cut edge has one end above the level and the
                // other not, so the divisor is not zero.
                const float s = -values[a] / (values[b] - values[a]);
                // Taken before the pushes, while the size still counts just the vertices ahead of
                // this one.
                record[edge] = static_cast<int32_t>(positions.size() / 3);
                for (int axis = 0; axis < 3; ++axis)
                    positions.push_back(static_cast<float>(origin[axis] + kCubeCorners[a][axis]) +
                                        s * static_cast<float>(kCubeCorners[b][axis] - kCubeCorners[a][axis]));
            }
            indices.push_back(static_cast<uint32_t>(record[edge]));
        }
}

void ExtractBlockMesh(MarchingCubesCellCache& cache, const VoxelBlock& block, std::vector<float>& positions,
                      std::vector<uint32_t>& indices, int32_t minimumWeight, float isoLevel,
                      const int32_t cellOrigin[3])
{
    const int32_t first[3] = {cellOrigin != nullptr ? cellOrigin[0] : 0, cellOrigin != nullptr ? cellOrigin[1] : 0,
                              cellOrigin != nullptr ? cellOrigin[2] : 0};
    positions.clear();
    indices.clear();
    if (block.voxels == nullptr || block.parameters == nullptr)
        return;
    const VoxelGridParameters& g = *block.parameters;
    const int32_t dx = g.dimensions[0], dy = g.dimensions[1], dz = g.dimensions[2];
    const size_t slice = static_cast<size_t>(dx) * static_cast<size_t>(dy);
    // Two slices are enough because a cell looks back no further than z - 1: layer 5 overwrites
    // layer 3 and still finds layer 4. Leftovers of an earlier block do no harm, as the lookups go
    // to cells this call has already reset.
    cache.cells.resize(2 * slice);
    const auto cell = [&](int32_t x, int32_t y, int32_t z) -> std::array<int32_t, 12>& {
        return cache.cells[static_cast<size_t>(z % 2) * slice + static_cast<size_t>(y) * dx + x];
    };
    for (int32_t z = 0; z + 1 < dz; ++z)
        for (int32_t y = 0; y + 1 < dy; ++y)
            for (int32_t x = 0; x + 1 < dx; ++x)
            {
                std::array<int32_t, 12>& record = cell(x, y, z);
                // Reset before the early exit, so that a skipped cell reads as having no vertices
                // instead of showing those of two layers below.
                record.fill(-1);
                float values[8];
                const int32_t cubeIndex = CellCubeIndex(block, x, y, z, minimumWeight, isoLevel, values);
                if (cubeIndex <= 0)
                    continue;
                // The vertices the cells before this one made on its edges.
                if (x > 0)
                {
                    // Edges 3, 7, 8 and 11 lie on this cell's x = 0 side, which is the left cell's
                    // x = 1 side, where they are numbered 1, 5, 9 and 10.
                    const auto& left = cell(x - 1, y, z);
                    record[3] = left[1];
                    record[7] = left[5];
                    record[8] = left[9];
                    record[11] = left[10];
                }
                if (y > 0)
                {
                    const auto& below = cell(x, y - 1, z);
                    record[0] = below[2];
                    record[4] = below[6];
                    record[9] = below[10];
                    // The left cell may have been skipped for want of weight and hold -1, so
                    // another cell touching the same edge is asked.
                    if (record[8] < 0)
                        record[8] = below[11];
                }
                if (z > 0)
                {
                    const auto& back = cell(x, y, z - 1);
                    record[1] = back[5];
                    record[2] = back[6];
                    if (record[3] < 0)
                        record[3] = back[7];
                    if (record[0] < 0)
                        record[0] = back[4];
                    // A cell at x + 1 exists only up to dx - 2. Its edge 7, one layer below, is
                    // this cell's edge 1, which helps when the cell directly behind was skipped.
                    if (x < dx - 2 && record[1] < 0)
                        record[1] = cell(x + 1, y, z - 1)[7];
                    if (y < dy - 2 && record[2] < 0)
                        record[2] = cell(x, y + 1, z - 1)[4];
                }
                if (y > 0 && x < dx - 2 && record[9] < 0)
                    record[9] = cell(x + 1, y - 1, z)[11];
                if (y > 0 && x > 0 && record[8] < 0)
                    record[8] = cell(x - 1, y - 1, z)[10];
                const int32_t origin[3] = {first[0] + x, first[1] + y, first[2] + z};
                EmitCellTriangles(cubeIndex, origin, values, record, positions, indices);
            }
    // Scaling comes last so that a whole voxel coordinate becomes a single float product, the same
    // one MergeSeamNormals forms for the face. Scaling the corner and the fraction separately
    // could round differently and break the exact match.
    for (size_t i = 0; i < positions.size(); ++i)
        positions[i] *= g.voxelSize[i % 3];
}

void ComputeVertexNormals(MeshChannels& mesh)
{
    mesh.normals.assign(mesh.positions.size(), 0.0f);
    const float* p = mesh.positions.data();
    float* n = mesh.normals.data();
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
    {
        const uint32_t i[3] = {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]};
        const float* a = p + 3 * i[0];
        const float* b = p + 3 * i[1];
        const float* c = p + 3 * i[2];
        const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // The cross product of two sides: a = (0,0,0), b = (1,0,0), c = (0,1,0) give (0,0,1). It
        // is cut to unit length before summing, so a large triangle counts no more than a small
        // one; a triangle without area adds nothing.
        float face[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const float length = std::sqrt(face[0] * face[0] + face[1] * face[1] + face[2] * face[2]);
        if (length > 0)
            for (float& f : face)
                f /= length;
        for (uint32_t vertex : i)
            for (int axis = 0; axis < 3; ++axis)
                n[3 * vertex + axis] += face[axis];
    }
    for (size_t v = 0; v + 2 < mesh.normals.size(); v += 3)
    {
        const float length = std::sqrt(n[v] * n[v] + n[v + 1] * n[v + 1] + n[v + 2] * n[v + 2]);
        if (length > 0)
            for (int axis = 0; axis < 3; ++axis)
                n[v + axis] /= length;
    }
}

void ExtractBlockMeshes(const DepthFusionVolume& volume, const BlockKeySet& changed, BlockMeshMap& meshes,
                        int32_t minimumWeight, MarchingCubesCellCache& cache)
{
    const VoxelGridParameters& g = volume.grid().parameters();
    for (const BlockKey& key : changed)
    {
        MeshChannels& mesh = GetOrCreateBlockMesh(meshes, key);
        // Emptied before the lookup, so that a block the volume no longer holds does not keep its
        // old triangles.
        mesh.clear();
        const VoxelBlock* block = volume.findBlock(key);
        // Cell coordinates must fit 32 bits, as integration keeps them.
        if (block == nullptr || !BlockKeyWithinLimit(key))
            continue;
        const int32_t origin[3] = {key.x * g.cells[0], key.y * g.cells[1], key.z * g.cells[2]};
        ExtractBlockMesh(cache, *block, mesh.positions, mesh.indices, minimumWeight, 0.0f, origin);
        ComputeVertexNormals(mesh);
    }
}

namespace
{
// Tables the neighbour's vertices on the face by their two in-plane coordinates, then looks up the
// mesh's own. Coordinates must be equal as floats, so both meshes have to be in volume metres
// still, with no pose applied. An empty mesh, or normals that do not match the positions in
// number, ends the call with nothing changed.
void MergeSeamNormalsOnAxis(int32_t axis, SeamTable& table, MeshChannels& mesh, MeshChannels& neighbour, float face)
{
    if (mesh.positions.empty() || mesh.normals.size() != mesh.positions.size() || neighbour.positions.empty() ||
        neighbour.normals.size() != neighbour.positions.size())
        return;
    const int32_t u = axis == 0 ? 1 : 0, v = axis == 2 ? 1 : 2;
    table.clear();
    for (uint64_t i = 0; i < neighbour.vertexCount(); ++i)
    {
        const float* p = &neighbour.positions[3 * i];
        if (p[axis] == face)
            table.insert(SeamKey{p[u], p[v]}).first->value = i;  // a later vertex replaces an earlier one
    }
    for (uint64_t i = 0; i < mesh.vertexCount(); ++i)
    {
        const float* p = &mesh.positions[3 * i];
        if (p[axis] != face)
            continue;
        const SeamTable::Entry* partner = table.find(SeamKey{p[u], p[v]});
        if (partner == nullptr)
            continue;
        float* a = &mesh.normals[3 * i];
        float* b = &neighbour.normals[3 * partner->value];
        const float s[3] = {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
        const float squared = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
        // Exactly opposite normals have no common direction, so both vertices keep their own.
        if (squared == 0)
            continue;
        const float length = std::sqrt(squared);
        for (int k = 0; k < 3; ++k)
            a[k] = b[k] = s[k] / length;
    }
}
}

void MergeSeamNormalsX(SeamTable& table, MeshChannels& mesh, MeshChannels& neighbour, float face)
{
    MergeSeamNormalsOnAxis(0, table, mesh, neighbour, face);
}

void MergeSeamNormalsY(SeamTable& table, MeshChannels& mesh, MeshChannels& neighbour, float face)
{
    MergeSeamNormalsOnAxis(1, table, mesh, neighbour, face);
}

void MergeSeamNormalsZ(SeamTable& table, MeshChannels& mesh, MeshChannels& neighbour, float face)
{
    MergeSeamNormalsOnAxis(2, table, mesh, neighbour, face);
}

void MergeSeamNormals(const DepthFusionVolume& volume, const BlockKeySet& changed, BlockMeshMap& meshes,
                      SeamTable& table)
{
    const VoxelGridParameters& g = volume.grid().parameters();
    for (const BlockKey& key : changed)
    {
        if (!BlockKeyWithinLimit(key))
            continue;
        MeshChannels& mesh = GetOrCreateBlockMesh(meshes, key);
        const BlockKey next[3] = {{key.x + 1, key.y, key.z}, {key.x, key.y + 1, key.z}, {key.x, key.y, key.z + 1}};
        // The upper faces in voxels: block 2 with 8 cells per edge ends at (2 + 1) x 8 = 24.
        const int32_t face[3] = {(key.x + 1) * g.cells[0], (key.y + 1) * g.cells[1], (key.z + 1) * g.cells[2]};
        for (int32_t axis = 0; axis < 3; ++axis)
            if (changed.count(next[axis]) != 0)
                MergeSeamNormalsOnAxis(axis, table, mesh, GetOrCreateBlockMesh(meshes, next[axis]),
                                       static_cast<float>(face[axis]) * g.voxelSize[axis]);
    }
}
}
