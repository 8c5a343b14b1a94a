// Start-up registration of the physics classes.
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/ConstantForce.h"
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
void RegisterPhysicsManagerClassWithKit();

void RegisterPhysicsClasses()
{
    ReplacePlaceholderClass(Rigidbody::kClassID, &RegisterClass_Rigidbody);
    ReplacePlaceholderClass(PhysicsManager::kClassID, &RegisterPhysicsManagerClassWithKit);
    ReplacePlaceholderClass(Collider::kClassID, &RegisterClass_Collider);
    ReplacePlaceholderClass(BoxCollider::kClassID, &RegisterClass_BoxCollider);
    ReplacePlaceholderClass(ConstantForce::kClassID, &RegisterClass_ConstantForce);
    ReplacePlaceholderClass(PhysicMaterial::kClassID, &RegisterClass_PhysicMaterial);
    ReplacePlaceholderClass(SphereCollider::kClassID, &RegisterClass_SphereCollider);
    ReplacePlaceholderClass(CapsuleCollider::kClassID, &RegisterClass_CapsuleCollider);
}
