#pragma once
// Meshes for tests: built through the editing operations (the tools'
// builders), and stored forms the current code no longer writes (version 5
// with per-channel arrays and sub-meshes of version 1), written as a value
// whose type name is "Mesh" so the converting reader takes them for old
// meshes. Header only.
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
#include "tools/PlayerData/MeshBuilding.h"

namespace orvex::test
{
using orvex::tools::BuildCube;
using orvex::tools::BuildMesh;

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
