// Start-up registration of the physics classes, and the physics module the
// rest of the engine reaches through IPhysics.
#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/CollisionMesh.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/ConstantForce.h"
#include "Runtime/Physics/Joint.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/WheelCollider.h"
#include "Runtime/Physics/CharacterController.h"
#include "Runtime/Physics/Cloth.h"
#include "Runtime/Physics/Rigidbody.h"

// These registration functions are declared by hand because only their addresses are needed.
// RegisterPhysicsClasses passes them on as callbacks, and nothing here calls them directly.
void RegisterClass_Rigidbody();
void RegisterClass_Collider();
void RegisterClass_BoxCollider();
void RegisterClass_ConstantForce();
void RegisterClass_PhysicMaterial();
void RegisterClass_SphereCollider();
void RegisterClass_CapsuleCollider();
void RegisterClass_MeshCollider();
void RegisterPhysicsManagerClassWithKit();

namespace
{
// No state of its own: every operation goes to the component or the cooking it names.
class PhysicsModule final : public IPhysics
{
public:
    // The manager pointer is null until the settings exist, so an early caller gets the fallback
    // vector instead of a crash. Once the manager is there, its own gravity is used.
    Vector3f GetGravity() override
    {
        PhysicsManager* manager = GetPhysicsManagerPtr();
        return manager != nullptr ? manager->GetGravity() : Vector3f(0, -9.81f, 0);
    }
    // A component of another class fails the cast and is left alone without any report. The
    // methods below treat a wrong class the same way, returning 0, null or a zero vector where a
    // result is due.
    void SetCapsuleHeight(Component& capsuleCollider, float height) override
    {
        if (auto* capsule = dynamic_cast<CapsuleCollider*>(&capsuleCollider))
            capsule->SetHeight(height);
    }
    // Returns 0 both for a component that is no collider and for a collider without a material, so
    // the caller cannot tell the two apart.
    int GetColliderMaterial(Component& collider) override
    {
        auto* ours = dynamic_cast<Collider*>(&collider);
        PhysicMaterial* material = ours != nullptr ? ours->GetMaterial() : nullptr;
        return material != nullptr ? material->GetInstanceID() : 0;
    }
    int GetMeshColliderMesh(Component& meshCollider) override
    {
        auto* ours = dynamic_cast<MeshCollider*>(&meshCollider);
        return ours != nullptr ? ours->GetSharedMesh().GetInstanceID() : 0;
    }
    void* CreateCollisionMesh(Object& mesh, bool convex, const Matrix4x4f& transform, int flags) override
    {
        auto* source = dynamic_cast<Mesh*>(&mesh);
        // The leading :: is needed. The member of the same name hides the free function, and a
        // Mesh also fits its Object parameter, so an unqualified call would call this method again
        // without end.
        return source != nullptr ? ::CreateCollisionMesh(*source, convex, transform, flags) : nullptr;
    }
    void CookMesh(Object& mesh, bool convex, int targetPlatform, std::vector<uint8_t>& bytes) override
    {
        // Cleared before the cast, so bytes left from an earlier call never pass for the result
        // when the object is not a Mesh.
        bytes.clear();
        if (auto* source = dynamic_cast<Mesh*>(&mesh))
            CookMeshToBytes(*source, convex, targetPlatform, bytes);
    }
    // The skinned vertices go into the cloth before anything is written back. With finish false
    // the write-back is left out and the call only feeds the cloth.
    void UpdateClothVertices(Cloth& cloth, const void* positions, const void* normals, const void* tangents,
                             int stride, bool finish) override
    {
        cloth.UpdateFromSkin(positions, normals, tangents, stride);
        if (finish)
            cloth.WriteBackToSkin();
    }
    // When there is no kit cloth the result is false and out keeps what the caller had in it, so
    // out may be read only after true.
    bool GetClothWorldBounds(Cloth& cloth, AABB& out) override
    {
        if (cloth.GetKitCloth() == nullptr)
            return false;
        out = AABB(cloth.GetBoundsCenter(), cloth.GetBoundsExtent());
        return true;
    }
    void ReleaseKitObject(physx::PxBase* object) override
    {
        if (object != nullptr)
            object->release();
    }
    physx::PxHeightField* CreateHeightField(const physx::PxHeightFieldDesc& desc) override
    {
        physx::PxPhysics* physics = GetKitPhysics();
        return physics != nullptr ? physics->createHeightField(desc) : nullptr;
    }
    // The cast to PxBase picks the overload with the null check. Without it this overload would
    // match its own argument best and call itself forever.
    void ReleaseKitObject(physx::PxConvexMesh* mesh) override { ReleaseKitObject(static_cast<physx::PxBase*>(mesh)); }
    void ReleaseKitObject(physx::PxTriangleMesh* mesh) override
    {
        ReleaseKitObject(static_cast<physx::PxBase*>(mesh));
    }
    void* CreateKitMeshFromData(bool convex, const void* data, size_t size) override
    {
        return ::CreateKitMeshFromData(convex, data, size);
    }
    Vector3f GetRigidbodyVelocity(Component& rigidbody) override
    {
        auto* body = dynamic_cast<Rigidbody*>(&rigidbody);
        return body != nullptr ? body->GetVelocity() : Vector3f(0, 0, 0);
    }
    // Writes the pose first, then both velocities, through the body's own setters.
    // GetRigidbodyState reads the same four values, so a state taken there can be handed back
    // here.
    void SetRigidbodyState(Component& rigidbody, const RigidbodyState& state) override
    {
        auto* body = dynamic_cast<Rigidbody*>(&rigidbody);
        if (body == nullptr)
            return;
        body->SetPosition(state.position);
        body->SetRotation(state.rotation);
        body->SetVelocity(state.velocity);
        body->SetAngularVelocity(state.angularVelocity);
    }
    void GetRigidbodyState(Component& rigidbody, RigidbodyState& state) override
    {
        auto* body = dynamic_cast<Rigidbody*>(&rigidbody);
        // The caller's state stays as it was for a component that is no Rigidbody, so fill it with
        // defaults beforehand if that can happen.
        if (body == nullptr)
            return;
        state.position = body->GetPosition();
        state.rotation = body->GetRotation();
        state.velocity = body->GetVelocity();
        state.angularVelocity = body->GetAngularVelocity();
    }
};

PhysicsModule* g_Module = nullptr;

// Safe to run twice: an existing module is kept and only installed again, so no second one is
// allocated.
void CreatePhysicsModule()
{
    if (g_Module == nullptr)
        g_Module = new PhysicsModule();
    SetIPhysics(g_Module);
}

void DestroyPhysicsModule()
{
    // The engine's pointer is cleared before the delete, so it never points at a freed module. The
    // comparison leaves a different module alone if one was installed in the meantime.
    if (GetIPhysics() == g_Module)
        SetIPhysics(nullptr);
    delete g_Module;
    // Set to null so that a later CreatePhysicsModule makes a new module instead of installing the
    // deleted one.
    g_Module = nullptr;
}

// Fills the middle callback slot, where this module has no work, and hands the value back
// unchanged.
void* PassNothing(void* value)
{
    return value;
}

void RegisterPhysicsModule(RuntimeModuleCallbacks& callbacks)
{
    callbacks.Register(&CreatePhysicsModule, &PassNothing, &DestroyPhysicsModule);
}
}  // namespace

// Swaps the placeholder of each class ID for the real registration function. Joints, wheel
// collider, character controller and cloth have registration functions of their own, which are
// called directly.
void RegisterPhysicsClasses()
{
    ReplacePlaceholderClass(Rigidbody::kClassID, &RegisterClass_Rigidbody);
    ReplacePlaceholderClass(PhysicsManager::kClassID, &RegisterPhysicsManagerClassWithKit);
    ReplacePlaceholderClass(Collider::kClassID, &RegisterClass_Collider);
    ReplacePlaceholderClass(MeshCollider::kClassID, &RegisterClass_MeshCollider);
    ReplacePlaceholderClass(BoxCollider::kClassID, &RegisterClass_BoxCollider);
    ReplacePlaceholderClass(ConstantForce::kClassID, &RegisterClass_ConstantForce);
    ReplacePlaceholderClass(PhysicMaterial::kClassID, &RegisterClass_PhysicMaterial);
    ReplacePlaceholderClass(SphereCollider::kClassID, &RegisterClass_SphereCollider);
    ReplacePlaceholderClass(CapsuleCollider::kClassID, &RegisterClass_CapsuleCollider);
    RegisterJointClasses();
    RegisterWheelColliderClass();
    RegisterCharacterControllerClass();
    RegisterClothClass();
    // Only stores the hook. The module itself is made later, when the engine runs the callbacks
    // that RegisterPhysicsModule registers.
    SetPhysicsModuleRegistration(&RegisterPhysicsModule);
}
