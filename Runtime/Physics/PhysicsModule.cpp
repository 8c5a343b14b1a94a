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
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"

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
    void SetCapsuleColliderHeight(Component& capsuleCollider, float height) override
    {
        if (auto* capsule = dynamic_cast<CapsuleCollider*>(&capsuleCollider))
            capsule->SetHeight(height);
    }
    void* CreatePhysicsMesh(Object& mesh, PhysicsMeshKind kind, const Matrix4x4f& transform,
                            bool applyTransform) override
    {
        auto* source = dynamic_cast<Mesh*>(&mesh);
        if (source == nullptr)
            return nullptr;
        return CreateCollisionMesh(*source, kind == kPhysicsMeshConvex, transform, applyTransform ? 1 : 0);
    }
    void* CreatePhysicsMeshFromCookedData(PhysicsMeshKind kind, const void* bytes, size_t size) override
    {
        return CreateKitMeshFromData(kind == kPhysicsMeshConvex, bytes, size);
    }
    void ReleaseConvexMesh(PhysicsConvexMesh* mesh) override
    {
        if (mesh != nullptr)
            reinterpret_cast<physx::PxConvexMesh*>(mesh)->release();
    }
    void ReleaseTriangleMesh(PhysicsTriangleMesh* mesh) override
    {
        if (mesh != nullptr)
            reinterpret_cast<physx::PxTriangleMesh*>(mesh)->release();
    }
    Vector3f GetRigidbodyVelocity(Component& rigidbody) override
    {
        auto* body = dynamic_cast<Rigidbody*>(&rigidbody);
        return body != nullptr ? body->GetVelocity() : Vector3f(0, 0, 0);
    }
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
        if (body == nullptr)
            return;
        state.position = body->GetPosition();
        state.rotation = body->GetRotation();
        state.velocity = body->GetVelocity();
        state.angularVelocity = body->GetAngularVelocity();
    }
};

PhysicsModule* g_Module = nullptr;

void CreatePhysicsModule()
{
    if (g_Module == nullptr)
        g_Module = new PhysicsModule();
    SetIPhysics(g_Module);
}

void DestroyPhysicsModule()
{
    if (GetIPhysics() == g_Module)
        SetIPhysics(nullptr);
    delete g_Module;
    g_Module = nullptr;
}

void* PassNothing(void* value)
{
    return value;
}

void RegisterPhysicsModule(RuntimeModuleCallbacks& callbacks)
{
    callbacks.Register(&CreatePhysicsModule, &PassNothing, &DestroyPhysicsModule);
}
}  // namespace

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
    SetPhysicsModuleRegistration(&RegisterPhysicsModule);
}
