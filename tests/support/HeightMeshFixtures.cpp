/*
 * Fills a height mesh with a square grid of triangles whose heights come from a function,
 * optionally with a bounding volume tree over them. The vertices are written first, since the tree
 * builder reads them through a reference to the mesh. The builder also reorders the triangles so
 * that each leaf covers one run, and the indices are written in that order afterwards.
 */
#include "tests/support/HeightMeshFixtures.h"

#include <algorithm>
#include <array>
#include <vector>

#include "Runtime/Navigation/NavMeshData.h"

namespace orvex::test
{
namespace
{
// Three indices into the mesh's m_Vertices.
typedef std::array<int32_t, 3> Triangle;

struct TreeBuilder
{
    const HeightMeshData& mesh;
    int leafSize;
    std::vector<Triangle> ordered;
    std::vector<HeightMeshBVNode> nodes;

    void Bounds(const std::vector<Triangle>& triangles, size_t begin, size_t end, Vector3f& min, Vector3f& max) const
    {
        // The first triangle seeds the box, so the range must not be empty.
        min = mesh.m_Vertices[triangles[begin][0]];
        max = min;
        for (size_t t = begin; t < end; ++t)
            for (int32_t v : triangles[t])
            {
                const Vector3f& p = mesh.m_Vertices[v];
                min = Vector3f(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
                max = Vector3f(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
            }
    }
    Vector3f Centre(const Triangle& t) const
    {
        return (mesh.m_Vertices[t[0]] + mesh.m_Vertices[t[1]] + mesh.m_Vertices[t[2]]) * (1.0f / 3.0f);
    }
    // Pre-order; the depth is the logarithm of the triangle count.
    void Build(std::vector<Triangle>& triangles, size_t begin, size_t end)
    {
        HeightMeshBVNode node;
        Bounds(triangles, begin, end, node.min, node.max);
        // Nodes are addressed by index because the recursion grows the vector and would invalidate
        // a reference.
        const size_t at = nodes.size();
        nodes.push_back(node);
        // leafSize must be at least 1; with 0 a single triangle would be split without end.
        if (end - begin <= static_cast<size_t>(leafSize))
        {
            nodes[at].i = static_cast<int32_t>(ordered.size());
            nodes[at].n = static_cast<int32_t>(end - begin);
            ordered.insert(ordered.end(), triangles.begin() + begin, triangles.begin() + end);
            return;
        }
        const Vector3f extent = node.max - node.min;
        // Splits along the wider of x and z, with ties going to x; height is never used.
        const int axis = extent.x >= extent.z ? 0 : 2;
        const size_t middle = begin + (end - begin) / 2;
        std::nth_element(triangles.begin() + begin, triangles.begin() + middle, triangles.begin() + end,
                         [&](const Triangle& a, const Triangle& b) { return Centre(a)[axis] < Centre(b)[axis]; });
        Build(triangles, begin, middle);
        Build(triangles, middle, end);
        // The negated node count of this subtree, itself included, so at - i is the node after it.
        // With 4 triangles and leafSize 2 the root gets -3, and its leaves start at triangles 0
        // and 2.
        nodes[at].i = -static_cast<int32_t>(nodes.size() - at);
        nodes[at].n = 0;
    }
};
}

void FillHeightMeshGrid(HeightMeshData& mesh, float x0, float z0, int cells, float cellSize,
                        const std::function<float(float x, float z)>& height, bool tree, int leafSize)
{
    mesh.m_Vertices.clear();
    mesh.m_Indices.clear();
    mesh.m_Nodes.clear();
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
        {
            const float x = x0 + i * cellSize, z = z0 + j * cellSize;
            mesh.m_Vertices.push_back(Vector3f(x, height(x, z), z));
        }
    std::vector<Triangle> triangles;
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i)
        {
            // With 2 cells a side, the last cell has a = 4, b = 5, c = 7, d = 8 and gives 4,7,5
            // and 5,7,8, both wound the same way.
            const int32_t a = j * (cells + 1) + i, b = a + 1, c = a + cells + 1, d = c + 1;
            triangles.push_back({a, c, b});
            triangles.push_back({b, c, d});
        }
    TreeBuilder builder{mesh, leafSize, {}, {}};
    if (tree && !triangles.empty())
    {
        builder.Build(triangles, 0, triangles.size());
        // Leaf starts count triangles in the builder's order, so the indices must follow it.
        triangles = builder.ordered;
        for (const HeightMeshBVNode& node : builder.nodes)
            mesh.m_Nodes.push_back(node);
    }
    for (const Triangle& t : triangles)
        for (int32_t v : t)
            mesh.m_Indices.push_back(v);
    Vector3f min, max;
    builder.Bounds(triangles, 0, triangles.size(), min, max);
    // Passed as centre and half size.
    mesh.m_Bounds = AABB((min + max) * 0.5f, (max - min) * 0.5f);
}
}
