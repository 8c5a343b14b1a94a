#pragma once
// Meshes for tests: built through the editing operations, and stored forms
// the current code no longer writes (version 5 with per-channel arrays and
// sub-meshes of version 1), written as a value whose type name is "Mesh" so
// the converting reader takes them for old meshes. Header only.
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace orvex::test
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

// ---- old stored forms

struct StoredSubMeshV1
{
    uint32_t firstByte = 0, indexCount = 0, isTriStrip = 0, firstVertex = 0, vertexCount = 0;
    AABB localAABB;
    static const char* GetTypeString() { return "SubMesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(firstByte, "firstByte");
        transfer.Transfer(indexCount, "indexCount");
        transfer.Transfer(isTriStrip, "isTriStrip");
        transfer.Transfer(firstVertex, "firstVertex");
        transfer.Transfer(vertexCount, "vertexCount");
        transfer.Transfer(localAABB, "localAABB");
    }
};

// A mesh as version 5 stored it: channels as arrays, no vertex data record.
struct StoredMeshV5
{
    std::string m_Name;
    std::vector<StoredSubMeshV1> m_SubMeshes;
    std::vector<uint8_t> m_IndexBuffer;
    std::vector<Vector3f> m_Vertices;
    std::vector<Vector2f> m_UV;
    std::vector<Vector2f> m_UV1;
    std::vector<Vector4f> m_Tangents;
    std::vector<Vector3f> m_Normals;
    std::vector<ColorRGBA32> m_Colors;
    AABB m_LocalAABB;
    static const char* GetTypeString() { return "Mesh"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(5);
        transfer.Transfer(m_Name, "m_Name", kAlignBytesFlag);
        transfer.Transfer(m_SubMeshes, "m_SubMeshes");
        transfer.Transfer(m_IndexBuffer, "m_IndexBuffer", kAlignBytesFlag);
        transfer.Transfer(m_Vertices, "m_Vertices");
        transfer.Transfer(m_UV, "m_UV");
        transfer.Transfer(m_UV1, "m_UV1");
        transfer.Transfer(m_Tangents, "m_Tangents");
        transfer.Transfer(m_Normals, "m_Normals");
        transfer.Transfer(m_Colors, "m_Colors");
        transfer.Transfer(m_LocalAABB, "m_LocalAABB");
    }

    void SetIndices(const std::vector<uint16_t>& indices)
    {
        m_IndexBuffer.resize(indices.size() * 2);
        std::memcpy(m_IndexBuffer.data(), indices.data(), m_IndexBuffer.size());
    }
};
}
