#pragma once
// Meshes built through the editing operations from lists: what the demo
// writes into its data, and the tests' meshes. Header only.
#include <cstdint>
#include <vector>

#include "Runtime/Math/Vector2.h"
#include "Runtime/Meshes/Mesh.h"

namespace orvex::tools
{
// A mesh of the positions and one triangle sub-mesh of the indices (none for
// an empty list), with optional normals and uv.
inline void BuildMesh(Mesh& mesh, const std::vector<Vector3f>& positions, const std::vector<int32_t>& triangles,
                      const std::vector<Vector3f>& normals = {}, const std::vector<Vector2f>& uv = {})
{
    mesh.Clear(false);
    mesh.SetVertices(positions.data(), uint32_t(positions.size()));
    if (!normals.empty())
        mesh.SetNormals(normals.data(), uint32_t(normals.size()));
    if (!uv.empty())
        mesh.SetUv(0, &uv[0].x, 2, uint32_t(uv.size()));
    if (!triangles.empty())
    {
        mesh.SetSubMeshCount(1, false);
        mesh.SetTriangles(triangles.data(), uint32_t(triangles.size()), 0, kPrimitiveTriangles);
    }
}

// A unit cube: 24 vertices (4 per face, outward normals, uv 0..1), 12
// triangles wound counter-clockwise seen from outside.
inline void BuildCube(Mesh& mesh, float half = 0.5f)
{
    std::vector<Vector3f> positions, normals;
    std::vector<Vector2f> uv;
    std::vector<int32_t> triangles;
    const Vector3f axes[3] = {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1)};
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2)
        {
            const Vector3f n = axes[axis] * float(sign);
            const Vector3f u = axes[(axis + 1) % 3] * float(sign), v = axes[(axis + 2) % 3];
            const int32_t base = int32_t(positions.size());
            const Vector2f corners[4] = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1)};
            for (const Vector2f& c : corners)
            {
                positions.push_back((n + u * (2 * c.x - 1) + v * (2 * c.y - 1)) * half);
                normals.push_back(n);
                uv.push_back(c);
            }
            for (int32_t i : {0, 1, 2, 0, 2, 3})
                triangles.push_back(base + i);
        }
    BuildMesh(mesh, positions, triangles, normals, uv);
}
} // namespace orvex::tools
