/*
 * Turns a Mesh into PhysX collision meshes or cooked bytes, and reads such bytes back.
 * CookCollisionMesh gathers the triangles through ExtractCollisionTriangles, applies the transform
 * and lets the kit cook a hull or a triangle mesh into a MemoryStream. CreateCollisionMesh then
 * reads that same stream back as a kit object, while CookMeshToBytes copies it out for a chosen
 * platform and CreateKitMeshFromData reads such bytes through a stream that wraps them. Failures
 * come back as false, null or an empty byte array.
 */
#include "Runtime/Physics/CollisionMesh.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/Misc/WeldVertices.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Utilities/Word.h"

namespace
{
uint8_t* AllocateStreamBytes(size_t size)
{
    // A size of 0 still allocates one byte, so a stream made with length 0 holds a pointer it can
    // free. The 16-byte alignment must match the one FreeStreamBytes passes to operator delete.
    return static_cast<uint8_t*>(::operator new(std::max<size_t>(size, 1), std::align_val_t(16)));
}
void FreeStreamBytes(uint8_t* bytes)
{
    ::operator delete(bytes, std::align_val_t(16));
}

std::string Join(const std::string& a, const char* separator, const std::string& b)
{
    if (a.empty() || b.empty())
        return a + b;
    return a + separator + b;
}

const char* PrimitiveTypeName(int topology)
{
    static const char* const kNames[] = {"Triangles", "TriangleStrip", "Quads", "Lines", "LineStrip", "Points"};
    return topology >= 0 && topology < 6 ? kNames[topology] : "Unknown type";
}

void LogMeshError(const Mesh& mesh, const std::string& message)
{
    const std::string text = message + " " + GetMeshDescription(mesh);
    LogMessage(text.c_str(), 0, "", __LINE__, kLogModeError, mesh.GetInstanceID());
}
}  // namespace

// ---- stream
MemoryStream::MemoryStream(uint8_t* buffer, uint32_t length) : m_Capacity(length)
{
    if (buffer != nullptr)
        m_Buffer = buffer;
    else
    {
        m_Buffer = AllocateStreamBytes(length);
        m_Owned = true;
    }
}

MemoryStream::~MemoryStream()
{
    if (m_Owned)
        FreeStreamBytes(m_Buffer);
}

uint32_t MemoryStream::write(const void* source, uint32_t count)
{
    // Summed in 64 bits, so that a large count cannot wrap past the check. A write that would end
    // exactly at the capacity grows the buffer too.
    const uint64_t end = uint64_t(m_WrittenLength) + count;
    if (end >= m_Capacity)
    {
        // For example, an empty stream given 100 bytes grows to 4096, and one given 5000 bytes
        // grows to 10000. The extra is never less than count, so one growth makes enough room.
        const uint64_t extra = count <= 4096 ? 4096 : 2 * uint64_t(count);
        const uint64_t capacity = m_Capacity + extra;
        if (capacity > std::numeric_limits<uint32_t>::max())
            return 0;
        uint8_t* grown = AllocateStreamBytes(static_cast<size_t>(capacity));
        if (m_WrittenLength != 0)
            std::memcpy(grown, m_Buffer, m_WrittenLength);
        // A wrapped buffer stays with its owner: its written bytes were copied, and the stream
        // goes on in a buffer of its own, which also makes read stop at m_WrittenLength from here
        // on.
        if (m_Owned)
            FreeStreamBytes(m_Buffer);
        m_Buffer = grown;
        m_Capacity = static_cast<uint32_t>(capacity);
        m_Owned = true;
    }
    if (count != 0)
        std::memcpy(m_Buffer + m_WrittenLength, source, count);
    m_WrittenLength += count;
    return count;
}

uint32_t MemoryStream::read(void* destination, uint32_t count)
{
    // An owned buffer holds data only as far as it was written.
    const uint32_t end = m_Owned ? m_WrittenLength : m_Capacity;
    // A read past the end is cut short, not refused: with 10 bytes left, a request for 16 copies
    // 10 and returns 10.
    const uint32_t available = m_ReadPosition < end ? end - m_ReadPosition : 0;
    count = std::min(count, available);
    if (count != 0)
        std::memcpy(destination, m_Buffer + m_ReadPosition, count);
    m_ReadPosition += count;
    return count;
}

// ---- extraction and cooking
std::string GetMeshDescription(const Mesh& mesh)
{
    Object* owner = mesh.m_Owner != 0 ? DereferenceInstanceID(mesh.m_Owner) : nullptr;
    const std::string path = GetHierarchyPathForMessage(owner);
    return Join(Join(path, ", ", "Mesh asset path \"\""), " ", std::string("Mesh name \"") + mesh.GetName() + "\"");
}

bool ExtractCollisionTriangles(Mesh& mesh, dynamic_array<Vector3f>& vertices, dynamic_array<uint16_t>& indices,
                               dynamic_array<uint16_t>& remap)
{
    const uint32_t count = mesh.GetVertexCount();
    if (count == 0)
        return false;
    if (mesh.GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3).pointer == nullptr)
    {
        LogMeshError(mesh,
                     "CollisionMeshData couldn't be created because the mesh has been marked as non-accessible.");
        return false;
    }
    vertices.resize_uninitialized(count);
    mesh.GetVertices(vertices.data());
    indices.clear();
    const auto& indexBytes = mesh.GetSharedMeshData().indexBuffer;
    const uint32_t subMeshes = mesh.GetSubMeshCount();
    for (uint32_t i = 0; i < subMeshes; ++i)
    {
        const SubMesh& subMesh = mesh.GetSubMeshes()[i];
        // Only the pointer is taken here; this function reads nothing through it until the range
        // test, whose 64-bit sum cannot wrap for large offsets and counts.
        const uint16_t* data = mesh.GetSubMeshBuffer16(i);
        // The slice must lie inside the index bytes.
        if (data == nullptr ||
            uint64_t(subMesh.firstByte) + uint64_t(subMesh.indexCount) * 2 > uint64_t(indexBytes.size()))
        {
            LogMeshError(mesh, Format("Failed getting triangles. Submesh %u has no indices.", i));
            return false;
        }
        if (subMesh.topology == 0)
            indices.insert(indices.end(), data, data + subMesh.indexCount);
        else if (subMesh.topology == 1)
            AppendStripTriangles16(data, subMesh.indexCount, indices);
        else
        {
            std::string message = Format(
                "Failed to extract collision data: Submesh %u uses unsupported primitive type \"%s\". Please use "
                "either \"%s\" or \"%s\".",
                i, PrimitiveTypeName(subMesh.topology), "TriangleStrip", "Triangles");
            if (subMesh.topology == 2)
                message += " Please make sure you have unchecked \"Keep Quads\" on your model's Import Settings.";
            LogMeshError(mesh, message);
            return false;
        }
    }
    // Welding waits until the sub-meshes are in one list, so that equal vertices of different
    // sub-meshes can merge too.
    WeldVertices(vertices, indices, remap);
    return true;
}

bool CookCollisionMesh(Mesh& mesh, bool convex, const Matrix4x4f& transform, int flags, MemoryStream& stream)
{
    physx::PxCooking* cooking = GetKitCooking();
    if (cooking == nullptr)
        return false;
    dynamic_array<Vector3f> vertices;
    dynamic_array<uint16_t> indices, remap;
    if (!ExtractCollisionTriangles(mesh, vertices, indices, remap))
        return false;
    // Any non-zero flag turns the transform on, so a caller passing only 4 to flip the normals
    // must still give a valid matrix.
    if (flags != 0)
        for (Vector3f& vertex : vertices)
            vertex = transform.MultiplyPoint3(vertex);
    if (convex)
    {
        physx::PxConvexMeshDesc desc;
        desc.points.count = static_cast<uint32_t>(vertices.size());
        desc.points.stride = sizeof(Vector3f);
        desc.points.data = vertices.data();
        desc.flags = physx::PxConvexFlag::eCOMPUTE_CONVEX;
        desc.vertexLimit = 256;
        return cooking->cookConvexMesh(desc, stream);
    }
    physx::PxTriangleMeshDesc desc;
    desc.points.count = static_cast<uint32_t>(vertices.size());
    desc.points.stride = sizeof(Vector3f);
    desc.points.data = vertices.data();
    // 36 indices make 12 triangles; the stride of three 16-bit indices is 6 bytes and goes with
    // e16_BIT_INDICES below.
    desc.triangles.count = static_cast<uint32_t>(indices.size() / 3);
    desc.triangles.stride = 3 * sizeof(uint16_t);
    desc.triangles.data = indices.data();
    desc.flags = physx::PxMeshFlag::e16_BIT_INDICES;
    if (flags & 4)
        desc.flags |= physx::PxMeshFlag::eFLIPNORMALS;
    desc.convexEdgeThreshold = 0.001f;
    return cooking->cookTriangleMesh(desc, stream);
}

namespace
{
void* ReadKitMesh(bool convex, MemoryStream& stream)
{
    physx::PxPhysics* physics = GetKitPhysics();
    if (physics == nullptr)
        return nullptr;
    if (convex)
        return physics->createConvexMesh(stream);
    return physics->createTriangleMesh(stream);
}
}  // namespace

void* CreateCollisionMesh(Mesh& mesh, bool convex, const Matrix4x4f& transform, int flags)
{
    MemoryStream stream(nullptr, 0);
    if (!CookCollisionMesh(mesh, convex, transform, flags, stream))
        return nullptr;
    // Reading needs no rewind, since the stream keeps its read position apart from its written
    // length.
    return ReadKitMesh(convex, stream);
}

void CookMeshToBytes(Mesh& mesh, bool convex, int platform, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    physx::PxCooking* cooking = GetKitCooking();
    if (cooking == nullptr)
        return;
    // The platform is set on the cooking object that CookCollisionMesh fetches for itself, so the
    // old parameters must be put back whether cooking worked or not, or later cooking would target
    // this platform.
    const physx::PxCookingParams saved = cooking->getParams();
    physx::PxCookingParams target = saved;
    target.targetPlatform = platform;
    cooking->setParams(target);
    MemoryStream stream(nullptr, 0);
    Matrix4x4f identity;
    identity.SetIdentity();
    if (CookCollisionMesh(mesh, convex, identity, 0, stream))
        bytes.assign(stream.GetData(), stream.GetData() + stream.GetWrittenLength());
    cooking->setParams(saved);
}

void* CreateKitMeshFromData(bool convex, const void* data, size_t size)
{
    // The stream's length has 32 bits, so a larger size would be cut off by the cast below.
    if (data == nullptr || size == 0 || size > std::numeric_limits<uint32_t>::max())
        return nullptr;
    // The const_cast only suits the constructor's type: the stream is read, not written, and does
    // not free a wrapped buffer. The data must stay alive until the read is done.
    MemoryStream stream(static_cast<uint8_t*>(const_cast<void*>(data)), static_cast<uint32_t>(size));
    return ReadKitMesh(convex, stream);
}
