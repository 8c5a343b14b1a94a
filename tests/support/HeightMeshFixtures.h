#pragma once
#include <functional>

struct HeightMeshData;

namespace orvex::test
{
// A height mesh over the square [x0, x0 + cells * cellSize] x [z0, ...] of
// two triangles per cell, at the height height(x, z) at each vertex; its
// bounds from the vertices. With tree, a bounding-volume tree over the
// triangles (median splits, leaves of at most leafSize triangles, in the
// stored stackless order: an inner node's i is minus its subtree's node
// count), the triangles reordered so that each leaf holds a run of them.
void FillHeightMeshGrid(HeightMeshData& mesh, float x0, float z0, int cells, float cellSize,
                        const std::function<float(float x, float z)>& height, bool tree, int leafSize = 4);
}
