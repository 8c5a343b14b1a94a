/*
 * Builds a wireframe of the held blocks in which neighbouring cubes share corners and edges. A
 * first pass gathers both as integer keys in the caller's tables, which drop repeats; then corners
 * are numbered and written as positions, and edges become index pairs. Two blocks side by side
 * give 12 corners and 20 edges.
 */
#include "Tracking/SLAMReconstruction/Fusion/OrderedProbeTable.h"
#include "Tracking/SLAMReconstruction/Fusion/VoxelBlockGrid.h"

namespace VRIX
{
BlockOutline VoxelBlockGrid::buildBlockOutline(BlockOutlineTables& tables) const
{
    tables.corners.clear();
    tables.edges.clear();
    // A cube's corners in the order (x, y, z), (x+1, y, z), (x+1, y+1, z),
    // (x, y+1, z), then the same at z+1; its edges as corner pairs, lower
    // corner first.
    static constexpr int32_t kCorners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    // The fixed direction lets cubes sharing an edge produce the same key; {2, 3} in place of {3,
    // 2} would store that edge twice.
    static constexpr int32_t kEdges[12][2] = {{0, 1}, {1, 2}, {3, 2}, {0, 3}, {4, 5}, {5, 6},
                                              {7, 6}, {4, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& [key, block] : m_Blocks)
    {
        CornerKey corner[8];
        for (int c = 0; c < 8; ++c)
        {
            corner[c] = {key.x + kCorners[c][0], key.y + kCorners[c][1], key.z + kCorners[c][2]};
            tables.corners.insert(corner[c]);
        }
        for (const auto& edge : kEdges)
        {
            const CornerKey& a = corner[edge[0]];
            const CornerKey& b = corner[edge[1]];
            tables.edges.insert(OutlineEdgeKey{a.x, a.y, a.z, b.x, b.y, b.z});
        }
    }
    BlockOutline outline;
    tables.cornerIndex.clear();
    outline.positions.reserve(tables.corners.size() * 3);
    for (const auto& entry : tables.corners)
    {
        // The number is taken before the three floats are appended, so it counts the corners
        // already written.
        tables.cornerIndex.insert(entry.key, static_cast<int32_t>(outline.positions.size() / 3));
        outline.positions.push_back(static_cast<float>(entry.key.x) * m_Parameters.blockSize[0]);
        outline.positions.push_back(static_cast<float>(entry.key.y) * m_Parameters.blockSize[1]);
        outline.positions.push_back(static_cast<float>(entry.key.z) * m_Parameters.blockSize[2]);
    }
    outline.indices.reserve(tables.edges.size() * 2);
    for (const auto& entry : tables.edges)
    {
        const OutlineEdgeKey& e = entry.key;
        // The lookup finds both ends because each edge was made from corners inserted in the same
        // pass.
        outline.indices.push_back(tables.cornerIndex.find(CornerKey{e.a, e.b, e.c})->value);
        outline.indices.push_back(tables.cornerIndex.find(CornerKey{e.d, e.e, e.f})->value);
    }
    return outline;
}
}
