#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Matrix4x4f;
class Mesh;

// A byte buffer the kit cooks into and reads cooked meshes from: a wrapped
// buffer (not owned) or one of its own that grows as it is written. Reads
// stop at the written bytes of an owned buffer and at the end of a wrapped one.
class MemoryStream final : public physx::PxOutputStream, public physx::PxInputStream
{
public:
    // With a buffer, wraps length bytes of it; without one, owns length bytes.
    MemoryStream(uint8_t* buffer, uint32_t length);
    ~MemoryStream() override;
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    // Grows by 4096 bytes (2 x count past that) when the bytes do not fit;
    // 0 when the buffer would pass 4 GB.
    uint32_t write(const void* source, uint32_t count) override;
    uint32_t read(void* destination, uint32_t count) override;

    const uint8_t* GetData() const { return m_Buffer; }
    uint32_t GetWrittenLength() const { return m_WrittenLength; }
    uint32_t GetCapacity() const { return m_Capacity; }
    uint32_t GetReadPosition() const { return m_ReadPosition; }
    bool OwnsBuffer() const { return m_Owned; }

private:
    uint32_t m_ReadPosition = 0;
    uint32_t m_WrittenLength = 0;
    uint32_t m_Capacity = 0;
    uint8_t* m_Buffer = nullptr;
    bool m_Owned = false;
};

// The mesh's positions and the indices of every sub-mesh as one welded
// triangle list (strips turned into triangles); false, with the reason
// logged, for a mesh without readable data or with a sub-mesh that has no
// indices or is not triangles or a strip. An empty mesh is false silently.
bool ExtractCollisionTriangles(Mesh& mesh, dynamic_array<Vector3f>& vertices, dynamic_array<uint16_t>& indices,
                               dynamic_array<uint16_t>& remap);
// Cooks the mesh's collision data into the stream: a hull of at most 256
// points, or its triangles (flipped when flags has bit 2). Vertices are
// transformed by the matrix when flags is not 0.
bool CookCollisionMesh(Mesh& mesh, bool convex, const Matrix4x4f& transform, int flags, MemoryStream& stream);
// A kit convex or triangle mesh cooked from the mesh, or null. The caller
// owns the reference it gets.
void* CreateCollisionMesh(Mesh& mesh, bool convex, const Matrix4x4f& transform, int flags);
// The cooked bytes for the target platform (empty when cooking fails).
void CookMeshToBytes(Mesh& mesh, bool convex, int platform, std::vector<uint8_t>& bytes);
// A kit mesh read from cooked bytes (bundles carry them: hostile), or null.
void* CreateKitMeshFromData(bool convex, const void* data, size_t size);
// "Scene hierarchy path "...", Mesh asset path "" Mesh name "..."" for the messages.
std::string GetMeshDescription(const Mesh& mesh);
