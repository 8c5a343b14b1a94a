#pragma once
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Math/Vector3.h"

namespace physx
{
class PxMaterial;
}

// Friction and bounciness of colliders (class 134): one kit material made
// when the asset loads and updated from its values; the manager's default
// material also copies them into the kit's built-in material. Main thread only.
class PhysicMaterial : public NamedObject
{
    REGISTER_DERIVED_CLASS(PhysicMaterial, NamedObject, 134)
    DECLARE_OBJECT_SERIALIZE()
public:
    PhysicMaterial(MemLabelId label, ObjectCreationMode mode);
    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void Reset() override;

    // The values to the given kit material, or to the asset's own (nothing without one).
    void ApplyToKitMaterial(physx::PxMaterial* material = nullptr) const;
    void ApplyToDefaultKitMaterial() const;
    void ReleaseKitMaterial();
    physx::PxMaterial* GetKitMaterial() const { return m_KitMaterial; }

    Vector3f frictionDirection2 = Vector3f(0, 0, 0);
    int frictionCombine = 0;
    int bounceCombine = 0;
    float dynamicFriction = 0.6f;
    float staticFriction = 0.6f;
    float bounciness = 0.0f;
    float dynamicFriction2 = 0.0f;
    float staticFriction2 = 0.0f;

private:
    physx::PxMaterial* m_KitMaterial = nullptr;
};
