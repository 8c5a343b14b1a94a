#pragma once
#include <cstddef>

#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"

class AABB;
class Cloth;
class Component;
class Matrix4x4f;
class Object;
struct CollisionReport;

// A rigid body's state as networked copies of it exchange it.
struct RigidbodyState
{
    Vector3f position = Vector3f(0, 0, 0);
    Quaternionf rotation = Quaternionf(0, 0, 0, 1);
    Vector3f velocity = Vector3f(0, 0, 0);
    Vector3f angularVelocity = Vector3f(0, 0, 0);
};

// Opaque physics meshes cooked by the physics module.
struct PhysicsConvexMesh;
struct PhysicsTriangleMesh;

// The physics module as the rest of the engine reaches it: entry 5 of the
// module registry (GetIPhysics, SetIPhysics). Null until a physics module
// installs itself (tests install fakes). The operations past the capsule
// height have bodies for engines without a physics module's answer: no
// cooking, nothing to release.
class IPhysics
{
public:
    // The numbers the mesh readers pass for baked meshes.
    enum PhysicsMeshKind
    {
        kPhysicsMeshTriangle = 0,
        kPhysicsMeshConvex = 1,
    };

    virtual ~IPhysics() {}
    // Sets the height of a CapsuleCollider.
    virtual void SetCapsuleColliderHeight(Component& capsuleCollider, float height) = 0;

    // Cooks a physics mesh of the kind from the mesh's collision data
    // (positions and the indices of every submesh, welded first), transformed
    // by the matrix when applyTransform is set. Null when the data cannot be
    // extracted or cooking fails; the caller owns what it gets.
    virtual void* CreatePhysicsMesh(Object& mesh, PhysicsMeshKind kind, const Matrix4x4f& transform,
                                    bool applyTransform)
    {
        return nullptr;
    }
    // A physics mesh of the kind from bytes cooked ahead of time (what a
    // mesh stored with baked collision data carries); null when the module
    // rejects them. The caller owns what it gets.
    virtual void* CreatePhysicsMeshFromCookedData(PhysicsMeshKind kind, const void* bytes, size_t size)
    {
        return nullptr;
    }
    // Releases a cooked mesh through its own release.
    virtual void ReleaseConvexMesh(PhysicsConvexMesh* mesh) {}
    virtual void ReleaseTriangleMesh(PhysicsTriangleMesh* mesh) {}

    // ---- cloth: the module's cloth components. Before its cloth step the
    // module runs UpdateAllSkinnedMeshes(false, its cloth renderers), which
    // hands each cloth its skinned vertices here; after the step it calls
    // FinishClothSkinning with the same list, which reads the bounds back.
    // positions, normals and tangents are stride bytes apart (normals and
    // tangents may be null); reset also resets the simulation state.
    virtual void UpdateClothVertices(Cloth& cloth, const void* positions, const void* normals,
                                     const void* tangents, int stride, bool reset)
    {
    }
    // The cloth's current world bounds; false when it has none.
    virtual bool GetClothWorldBounds(Cloth& cloth, AABB& out) { return false; }

    // The managed Collision handed to scripts' collision messages.
    virtual ScriptingObjectPtr ConvertCollisionToScripting(const CollisionReport& report);
    // The world linear velocity of a Rigidbody component (the audio source's
    // Doppler under a rigid body).
    virtual Vector3f GetRigidbodyVelocity(Component& rigidbody) { return Vector3f(0, 0, 0); }
    // A Rigidbody component's state, set and read whole (network views keep
    // remote copies of a body in step through these).
    virtual void SetRigidbodyState(Component& rigidbody, const RigidbodyState& state) {}
    virtual void GetRigidbodyState(Component& rigidbody, RigidbodyState& state) {}
    // The world gravity (particle systems scale it by their modifier).
    virtual Vector3f GetGravity() { return Vector3f(0.0f, -9.81f, 0.0f); }
};
