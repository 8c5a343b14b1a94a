#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"

class AABB;
class Cloth;
class Component;
class Matrix4x4f;
class Object;
struct CollisionRecord;

namespace physx
{
class PxBase;
class PxConvexMesh;
class PxHeightField;
struct PxHeightFieldDesc;
class PxTriangleMesh;
}  // namespace physx

// A rigid body's state as networked copies of it exchange it.
struct RigidbodyState
{
    Vector3f position = Vector3f(0, 0, 0);
    Quaternionf rotation = Quaternionf(0, 0, 0, 1);
    Vector3f velocity = Vector3f(0, 0, 0);
    Vector3f angularVelocity = Vector3f(0, 0, 0);
};

// The physics module as the rest of the engine reaches it: entry 5 of the
// module registry (GetIPhysics, SetIPhysics). Null until the physics module
// installs itself at engine start-up (tests install fakes). Operations in
// the module's order; their bodies are the answers of an engine without a
// physics module (nothing cooked, nothing to release). Main thread only.
class IPhysics
{
public:
    virtual ~IPhysics() {}

    // A Rigidbody component's state, set and read whole (network views keep
    // remote copies of a body in step through these).
    virtual void SetRigidbodyState(Component& rigidbody, const RigidbodyState& state) {}
    virtual void GetRigidbodyState(Component& rigidbody, RigidbodyState& state) {}
    // The world linear velocity of a Rigidbody component (the audio source's
    // Doppler under a rigid body).
    virtual Vector3f GetRigidbodyVelocity(Component& rigidbody) { return Vector3f(0, 0, 0); }
    // The scene's gravity (particles fall by it).
    virtual Vector3f GetGravity() { return Vector3f(0, -9.81f, 0); }
    // Sets the height of a CapsuleCollider.
    virtual void SetCapsuleHeight(Component& capsuleCollider, float height) = 0;
    // The managed Collision handed to scripts' collision messages.
    virtual ScriptingObjectPtr CreateScriptingCollision(const CollisionRecord& report);
    // A collider's material and a mesh collider's mesh (instance IDs; 0 for none).
    virtual int GetColliderMaterial(Component& collider) { return 0; }
    virtual int GetMeshColliderMesh(Component& meshCollider) { return 0; }

    // A kit convex or triangle mesh cooked from the mesh's collision data
    // (positions and the indices of every submesh, welded first), its
    // vertices transformed by the matrix when flags is not 0 and its
    // triangles turned when flags has bit 2 (a mirroring transform). Null
    // when the data cannot be extracted or cooking fails; the caller owns the
    // reference it gets.
    virtual void* CreateCollisionMesh(Object& mesh, bool convex, const Matrix4x4f& transform, int flags)
    {
        return nullptr;
    }
    // The cooked bytes of the mesh for a target platform (empty on failure).
    virtual void CookMesh(Object& mesh, bool convex, int targetPlatform, std::vector<uint8_t>& bytes) { bytes.clear(); }

    // ---- cloth: the module's cloth components. Before its cloth step the
    // module runs UpdateAllSkinnedMeshes(false, its cloth renderers), which
    // hands each cloth its skinned vertices here; after the step it calls
    // FinishClothSkinning with the same list, which reads the bounds back.
    // positions, normals and tangents are stride bytes apart (normals and
    // tangents may be null); finish also writes the cloth's vertices back to
    // the skin.
    virtual void UpdateClothVertices(Cloth& cloth, const void* positions, const void* normals,
                                     const void* tangents, int stride, bool finish)
    {
    }

    // Releases a kit object (a cooked mesh, a height field) through its own release.
    virtual void ReleaseKitObject(physx::PxBase* object) {}
    // A kit height field from the descriptor (terrain); null when refused.
    // The caller releases it.
    virtual physx::PxHeightField* CreateHeightField(const physx::PxHeightFieldDesc& desc) { return nullptr; }
    virtual void ReleaseKitObject(physx::PxConvexMesh* mesh) {}
    virtual void ReleaseKitObject(physx::PxTriangleMesh* mesh) {}
    // A kit mesh read from bytes cooked ahead of time (what a mesh stored
    // with baked collision data carries); null when the module rejects them.
    // The caller owns the reference it gets.
    virtual void* CreateKitMeshFromData(bool convex, const void* data, size_t size) { return nullptr; }
    // Frees a block the module handed out (global delete; null is ignored).
    virtual void FreeBlock(void* pointer) { ::operator delete(pointer); }

    // The cloth's current world bounds; false when it has none.
    virtual bool GetClothWorldBounds(Cloth& cloth, AABB& out) { return false; }
};
