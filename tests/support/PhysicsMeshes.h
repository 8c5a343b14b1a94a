#pragma once
// Meshes for the mesh-collider and cooking tests, made at test time: a
// height-field grid of triangles, a closed box, and meshes of any sub-meshes.
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"

namespace orvex::test
{
inline const bool g_MeshClassesRegistered = (RegisterMeshClasses(), true);

struct SubMeshIndices
{
    int topology;
    std::vector<uint16_t> indices;
};

inline Mesh& MakeMesh(const char* name, const std::vector<Vector3f>& vertices,
                      std::initializer_list<SubMeshIndices> subMeshes)
{
    Mesh* mesh = CreateMeshFromCode(4, kMemGeometry);
    mesh->SetName(name);
    mesh->SetVertices(vertices.data(), static_cast<uint32_t>(vertices.size()));
    mesh->SetSubMeshCount(static_cast<uint32_t>(subMeshes.size()), false);
    uint32_t index = 0;
    for (const SubMeshIndices& subMesh : subMeshes)
        mesh->SetTrianglesUInt16(subMesh.indices.data(), static_cast<uint32_t>(subMesh.indices.size()), index++,
                                 subMesh.topology);
    return *mesh;
}

// An n x n grid of quads over [-size/2, size/2] in x and z, two triangles
// each, at heights that vary so that no two triangles are coplanar.
inline Mesh& MakeGridMesh(int n, float size)
{
    std::vector<Vector3f> vertices;
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x)
        {
            const float fx = -size / 2 + size * x / n, fz = -size / 2 + size * z / n;
            vertices.emplace_back(fx, 0.3f * std::sin(1.7f * fx) * std::cos(1.3f * fz), fz);
        }
    std::vector<uint16_t> indices;
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x)
        {
            const uint16_t a = static_cast<uint16_t>(z * (n + 1) + x), b = static_cast<uint16_t>(a + 1),
                           c = static_cast<uint16_t>(a + n + 1), d = static_cast<uint16_t>(c + 1);
            indices.insert(indices.end(), {a, c, b, b, c, d});
        }
    return MakeMesh("grid", vertices, {{0, indices}});
}

// The unit cube's 8 corners and 12 triangles.
inline Mesh& MakeCubeMesh()
{
    std::vector<Vector3f> vertices;
    for (int i = 0; i < 8; ++i)
        vertices.emplace_back((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
    const std::vector<uint16_t> indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                           2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    return MakeMesh("cube", vertices, {{0, indices}});
}
}  // namespace orvex::test
