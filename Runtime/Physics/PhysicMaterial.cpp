/*
 * Turns a PhysicMaterial asset's stored numbers into a kit material and keeps that material up to
 * date. Loading makes the kit object once and then pushes the values through the small conversion
 * helpers, so the fields keep what was stored and the kit sees corrected values. When the asset is
 * the manager's default, the same push also goes to the kit's built-in material.
 */
#include "Runtime/Physics/PhysicMaterial.h"

#include <algorithm>
#include <cmath>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace
{
void PhysicMaterialPostInitialize()
{
    // Data stored under bouncyness fills the field that Transfer asks for as bounciness.
    RegisterRenamedField("PhysicMaterial", "bouncyness", "bounciness");
}

// The kit takes restitution in [0, 1]; a NaN counts as 0.
float KitRestitution(float bounciness)
{
    // A NaN fails the comparison and takes the 0 branch; 1.7 becomes 1 and -0.2 becomes 0.
    return bounciness > 0.0f ? std::min(bounciness, 1.0f) : 0.0f;
}

// A combine mode outside the kit's four averages (a stored number may be anything).
physx::PxCombineMode::Enum KitCombineMode(int mode)
{
    // The range is tested before the cast, so a stored 7 becomes the average while 2 passes
    // unchanged.
    return mode >= 0 && mode <= 3 ? static_cast<physx::PxCombineMode::Enum>(mode) : physx::PxCombineMode::eAVERAGE;
}

// Frictions the kit refuses (negative or not finite) go as 0.
float KitFriction(float friction)
{
    // Infinity passes the first test, which is why the second is needed. There is no upper limit:
    // 1.5 stays 1.5.
    return friction > 0.0f && std::isfinite(friction) ? friction : 0.0f;
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(PhysicMaterial, &PhysicMaterialPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(PhysicMaterial)

PhysicMaterial::PhysicMaterial(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}

template<class TransferFunction>
void PhysicMaterial::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(dynamicFriction, "dynamicFriction", kPlainEditorMask);
    transfer.Transfer(staticFriction, "staticFriction", kPlainEditorMask);
    transfer.Transfer(bounciness, "bounciness", kPlainEditorMask);
    transfer.Transfer(frictionCombine, "frictionCombine");
    transfer.Transfer(bounceCombine, "bounceCombine");
    transfer.Transfer(frictionDirection2, "frictionDirection2");
    transfer.Transfer(dynamicFriction2, "dynamicFriction2");
    transfer.Transfer(staticFriction2, "staticFriction2");
}

void PhysicMaterial::CleanupBeforeDelete()
{
    ReleaseKitMaterial();
    Super::CleanupBeforeDelete();
}

void PhysicMaterial::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    physx::PxPhysics* physics = GetKitPhysics();
    if (physics == nullptr)
        return;
    // Made only when missing, so loading again updates the same kit object. RebuildSceneIfEmpty
    // releases it first and calls here to get a new one.
    if (m_KitMaterial == nullptr)
    {
        m_KitMaterial =
            physics->createMaterial(KitFriction(staticFriction), KitFriction(dynamicFriction), KitRestitution(bounciness));
        if (m_KitMaterial == nullptr)
            LogMessage("Could not create Material. Maybe you have too many materials in your scene. Only 65535 are "
                       "allowed.",
                       0, "", __LINE__, kLogModeError, GetInstanceID());
    }
    // Creation takes no combine modes, so they are set here. If creation failed, both pointers are
    // null and the call does nothing.
    ApplyToKitMaterial(nullptr);
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        if (manager->GetDefaultMaterial().GetInstanceID() == GetInstanceID())
            ApplyToDefaultKitMaterial();
}

void PhysicMaterial::Reset()
{
    Super::Reset();
    frictionDirection2 = Vector3f(0, 0, 0);
    frictionCombine = bounceCombine = 0;
    dynamicFriction = staticFriction = 0.6f;
    bounciness = 0.0f;
    dynamicFriction2 = staticFriction2 = 0.0f;
}

void PhysicMaterial::ApplyToKitMaterial(physx::PxMaterial* material) const
{
    if (material == nullptr)
        material = m_KitMaterial;
    if (material == nullptr)
        return;
    material->setDynamicFriction(KitFriction(dynamicFriction));
    material->setStaticFriction(KitFriction(staticFriction));
    material->setRestitution(KitRestitution(bounciness));
    material->setFrictionCombineMode(KitCombineMode(frictionCombine));
    material->setRestitutionCombineMode(KitCombineMode(bounceCombine));
}

void PhysicMaterial::ApplyToDefaultKitMaterial() const
{
    if (physx::PxMaterial* material = GetDefaultKitMaterial())
        ApplyToKitMaterial(material);
}

void PhysicMaterial::ReleaseKitMaterial()
{
    // A second call finds null and returns, so scene rebuild, shutdown and deletion may each call
    // this.
    if (m_KitMaterial == nullptr)
        return;
    m_KitMaterial->release();
    m_KitMaterial = nullptr;
}
