#include "Runtime/Misc/MeshPhysicsCache.h"

#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Math/Matrix4x4.h"

MeshPhysicsCache& MeshPhysicsCache::Clear()
{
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
            physics->ReleaseConvexMesh(m_ConvexMesh);
        m_ConvexMesh = nullptr;
    }
    if (m_TriangleMesh != nullptr)
    {
        if (physics != nullptr)
            physics->ReleaseTriangleMesh(m_TriangleMesh);
        m_TriangleMesh = nullptr;
    }
}

void MeshPhysicsCache::MarkDirty()
{
    if (m_TriangleMesh != nullptr || m_ConvexMesh != nullptr)
        m_Dirty = 1;
}

namespace
{
void* CookPhysicsMesh(Object& mesh, IPhysics::PhysicsMeshKind kind)
{
    IPhysics* physics = GetIPhysics();
    if (physics == nullptr)
        return nullptr;
    Matrix4x4f identity;
    identity.SetIdentity();
    return physics->CreatePhysicsMesh(mesh, kind, identity, false);
}
}

PhysicsConvexMesh* MeshPhysicsCache::GetConvexMesh(Object& mesh)
{
    if (m_ConvexMesh == nullptr)
        m_ConvexMesh = static_cast<PhysicsConvexMesh*>(CookPhysicsMesh(mesh, IPhysics::kPhysicsMeshConvex));
    return m_ConvexMesh;
}

PhysicsTriangleMesh* MeshPhysicsCache::GetTriangleMesh(Object& mesh)
{
    if (m_TriangleMesh == nullptr)
        m_TriangleMesh = static_cast<PhysicsTriangleMesh*>(CookPhysicsMesh(mesh, IPhysics::kPhysicsMeshTriangle));
    return m_TriangleMesh;
}

void MeshPhysicsCache::CreateForUsage(Object& mesh, uint32_t meshUsageFlags)
{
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
    if (convexBytes != nullptr && convexSize != 0)
    {
        if (m_ConvexMesh != nullptr)
            physics->ReleaseConvexMesh(m_ConvexMesh);
        m_ConvexMesh = static_cast<PhysicsConvexMesh*>(
            physics->CreatePhysicsMeshFromCookedData(IPhysics::kPhysicsMeshConvex, convexBytes, convexSize));
    }
    if (triangleBytes != nullptr && triangleSize != 0)
    {
        if (m_TriangleMesh != nullptr)
            physics->ReleaseTriangleMesh(m_TriangleMesh);
        m_TriangleMesh = static_cast<PhysicsTriangleMesh*>(
            physics->CreatePhysicsMeshFromCookedData(IPhysics::kPhysicsMeshTriangle, triangleBytes, triangleSize));
    }
}
