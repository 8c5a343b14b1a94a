#pragma once
#include <cstddef>
#include <cstdint>

class Object;
namespace physx
{
class PxConvexMesh;
class PxTriangleMesh;
}  // namespace physx

// The two physics meshes a mesh can have cooked from it, held by value inside
// the mesh: each is cooked at most once, through the physics module, on first
// request, and kept until the mesh releases it. The cache never cooks by
// itself and never shares a handle with another mesh. No lock: the mesh's
// operations that use it must not run at the same time.
class MeshPhysicsCache
{
public:
    // Mesh usage bits that ask for cooking right after load, as the mesh
    // stores them in m_MeshUsageFlags.
    enum
    {
        kUsageConvexMesh = 2,
        kUsageTriangleMesh = 4,
    };

    MeshPhysicsCache() { Clear(); }
    ~MeshPhysicsCache() { Release(); }
    MeshPhysicsCache(const MeshPhysicsCache&) = delete;
    MeshPhysicsCache& operator=(const MeshPhysicsCache&) = delete;

    // Empties both handles and the dirty flag without releasing anything.
    MeshPhysicsCache& Clear();
    // Releases the convex mesh, then the triangle mesh, each when held. The
    // dirty flag stays as it is.
    void Release();
    // Flags a geometry change, only while a physics mesh is held.
    void MarkDirty();
    bool IsDirty() const { return m_Dirty != 0; }

    // The held mesh, cooked first (identity transform, not applied) when none
    // is held. A failed cooking is not remembered: the next call tries again.
    physx::PxConvexMesh* GetConvexMesh(Object& mesh);
    physx::PxTriangleMesh* GetTriangleMesh(Object& mesh);
    // After load: cooks what the mesh's m_MeshUsageFlags ask for and is not
    // held yet, convex first.
    void CreateForUsage(Object& mesh, uint32_t meshUsageFlags);
    // Replaces the held mesh of each kind whose bytes are not empty by one
    // the physics module makes from those bytes (cooked ahead of time); a
    // rejection leaves none held, so the next request cooks.
    void CreateFromCookedData(const void* convexBytes, size_t convexSize, const void* triangleBytes,
                              size_t triangleSize);
    // First thing after load; nothing to do.
    MeshPhysicsCache& Touch() { return *this; }

    physx::PxConvexMesh* PeekConvexMesh() const { return m_ConvexMesh; }
    physx::PxTriangleMesh* PeekTriangleMesh() const { return m_TriangleMesh; }

private:
    physx::PxTriangleMesh* m_TriangleMesh;
    physx::PxConvexMesh* m_ConvexMesh;
    uint8_t m_Dirty;
};
