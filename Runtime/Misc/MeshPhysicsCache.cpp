/*
 * Caches a mesh's convex and triangle collision meshes as handles owned through the physics
 * module. The getters cook a handle on first request, while CreateFromCookedData fills it from
 * stored bytes, so a later getter has nothing to cook.
 */
#include "Runtime/Misc/MeshPhysicsCache.h"

#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Math/Matrix4x4.h"

MeshPhysicsCache& MeshPhysicsCache::Clear()
{
    // Forgets the handles without releasing them; those still owned must go through Release first.
    m_TriangleMesh = nullptr;
    m_ConvexMesh = nullptr;
    m_Dirty = 0;
    return *this;
}

void MeshPhysicsCache::Release()
{
    // Handles only come from a physics module; should it be gone already,
    // they are dropped rather than released through nothing.
    IPhysics* physics = GetIPhysics();
    if (m_ConvexMesh != nullptr)
    {
        if (physics != nullptr)
            physics->ReleaseKitObject(m_ConvexMesh);
        m_ConvexMesh = nullptr;
    }
    if (m_TriangleMesh != nullptr)
    {
        if (physics != nullptr)
            physics->ReleaseKitObject(m_TriangleMesh);
        m_TriangleMesh = nullptr;
    }
}

void MeshPhysicsCache::MarkDirty()
{
    // Only a cache that holds something can be out of date. The handles stay, and the getters keep
    // returning them.
    if (m_TriangleMesh != nullptr || m_ConvexMesh != nullptr)
        m_Dirty = 1;
}

namespace
{
void* CookPhysicsMesh(Object& mesh, bool convex)
{
    IPhysics* physics = GetIPhysics();
    if (physics == nullptr)
        return nullptr;
    Matrix4x4f identity;
    identity.SetIdentity();
    // The convex flag decides the kind of mesh behind the untyped pointer, so it must agree with
    // the caller's cast.
    return physics->CreateCollisionMesh(mesh, convex, identity, 0);
}
}

physx::PxConvexMesh* MeshPhysicsCache::GetConvexMesh(Object& mesh)
{
    // A null result is not remembered as a failure, so the next call tries again.
    if (m_ConvexMesh == nullptr)
        m_ConvexMesh = static_cast<physx::PxConvexMesh*>(CookPhysicsMesh(mesh, true));
    return m_ConvexMesh;
}

physx::PxTriangleMesh* MeshPhysicsCache::GetTriangleMesh(Object& mesh)
{
    if (m_TriangleMesh == nullptr)
        m_TriangleMesh = static_cast<physx::PxTriangleMesh*>(CookPhysicsMesh(mesh, false));
    return m_TriangleMesh;
}

void MeshPhysicsCache::CreateForUsage(Object& mesh, uint32_t meshUsageFlags)
{
    // The results are ignored here, as the getters store them in the cache.
    if ((meshUsageFlags & kUsageConvexMesh) != 0)
        GetConvexMesh(mesh);
    if ((meshUsageFlags & kUsageTriangleMesh) != 0)
        GetTriangleMesh(mesh);
}

void MeshPhysicsCache::CreateFromCookedData(const void* convexBytes, size_t convexSize, const void* triangleBytes,
                                            size_t triangleSize)
{
    IPhysics* physics = GetIPhysics();
    if (physics == nullptr)
        return;
    // Each kind is handled on its own, and null or empty data leaves its handle as it was. An
    // existing handle is released before being overwritten, since the cache holds the only pointer
    // it could release later.
    if (convexBytes != nullptr && convexSize != 0)
    {
        if (m_ConvexMesh != nullptr)
            physics->ReleaseKitObject(m_ConvexMesh);
        m_ConvexMesh = static_cast<physx::PxConvexMesh*>(physics->CreateKitMeshFromData(true, convexBytes, convexSize));
    }
    if (triangleBytes != nullptr && triangleSize != 0)
    {
        if (m_TriangleMesh != nullptr)
            physics->ReleaseKitObject(m_TriangleMesh);
        m_TriangleMesh =
            static_cast<physx::PxTriangleMesh*>(physics->CreateKitMeshFromData(false, triangleBytes, triangleSize));
    }
}
