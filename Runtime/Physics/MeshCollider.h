#pragma once
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Utilities/LinkedList.h"

class Mesh;

// A collision shape made from a Mesh (class 64): its convex hull or its
// triangles. Plainly scaled colliders share the mesh's own kit meshes; a
// mirrored or skewed Transform, or a mesh changed since it was cooked, makes
// the collider cook one of its own with the scale baked in. Triangles only
// go on static colliders and kinematic bodies: other combinations are
// refused through the manager's deferred errors at the next fixed step.
class MeshCollider : public Collider
{
    REGISTER_DERIVED_CLASS(MeshCollider, Collider, 64)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshCollider(MemLabelId label, ObjectCreationMode mode);
    ~MeshCollider() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void Reset() override;
    void SetIsTrigger(bool trigger) override;
    void Create(Rigidbody* ignore) override;
    void ScaleChanged() override;
    void Cleanup() override;
    void TransformChanged(int mask) override;

    void SetSharedMesh(PPtr<Mesh> mesh);
    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }
    void SetConvex(bool convex);
    bool GetConvex() const { return m_Convex; }

    // A negative diagonal or a skew above 0.01 in the world scale matrix.
    bool NeedsBakedScale();
    // The kit mesh for a new shape (a convex or triangle mesh by m_Convex) and
    // the scale it goes in with; shared is true for the mesh's own kit mesh,
    // false for one cooked here, which the caller then owns. Null without a
    // usable mesh or for a scale that flattens it.
    void* PrepareKitMesh(Vector3f& scale, bool& shared);

    // The kit mesh the shape uses when it is the collider's own (tests).
    void* GetOwnedKitMesh() const { return m_OwnedKitMesh; }

private:
    bool m_Convex = false;
    PPtr<Mesh> m_Mesh;
    InstanceID m_AppliedMesh = 0;
    ListNode<Object> m_MeshUserNode;
    DeferredColliderError m_PendingMessage;
    bool m_SharesKitMesh = false;
    // The kit mesh cooked for this collider (released with its shape).
    void* m_OwnedKitMesh = nullptr;
    bool m_OwnedKitMeshIsConvex = false;

    void LeaveLists();
    void ReleaseOwnedKitMesh();
    void Refuse(const char* message);
};
