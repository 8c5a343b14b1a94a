#pragma once
// The project's 2D physics settings (class 19, context entry 16): gravity,
// iterations, the Box2D tuning values, the default material, the query and
// callback switches and the layer collision matrix; and the 2D physics
// material (class 62). Main thread only.
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector2.h"

class PhysicsMaterial2D : public NamedObject
{
    REGISTER_DERIVED_CLASS(PhysicsMaterial2D, NamedObject, 62)
    DECLARE_OBJECT_SERIALIZE()
public:
    PhysicsMaterial2D(MemLabelId label, ObjectCreationMode mode);
    void CheckConsistency() override;
    void Reset() override;

    float friction = 0.4f;
    float bounciness = 0.0f;
    int32_t runtimeState = 0;  // not stored
};

class Physics2DSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(Physics2DSettings, GlobalGameManager, 19)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kLayerCount = 32;

    Physics2DSettings(MemLabelId label, ObjectCreationMode mode);
    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void Reset() override;

    // True when the two layers do not collide; an error and false for a layer
    // outside 0-31.
    bool GetIgnoreLayerCollision(int layer1, int layer2) const;
    // The gravity into the world, waking the dynamic bodies it moves.
    void ApplyGravity() const;
    // The tuning values into the Box2D build.
    void ApplyBox2DTuning() const;

    Vector2f m_Gravity = Vector2f(0.0f, -9.81f);
    PPtr<PhysicsMaterial2D> m_DefaultMaterial;
    int32_t m_VelocityIterations = 8;
    int32_t m_PositionIterations = 3;
    float m_VelocityThreshold = 1.0f;
    float m_MaxLinearCorrection = 0.2f;
    float m_MaxAngularCorrection = 8.0f;  // degrees
    float m_MaxTranslationSpeed = 100.0f;
    float m_MaxRotationSpeed = 360.0f;  // degrees
    float m_MinPenetrationForPenalty = 0.01f;
    float m_BaumgarteScale = 0.2f;
    float m_BaumgarteTimeOfImpactScale = 0.75f;
    float m_TimeToSleep = 0.5f;
    float m_LinearSleepTolerance = 0.01f;
    float m_AngularSleepTolerance = 2.0f;  // degrees
    bool m_RaycastsHitTriggers = true;
    bool m_RaycastsStartInColliders = true;
    bool m_ChangeStopsCallbacks = false;
    std::vector<uint32_t> m_LayerCollisionMatrix;
};

// The settings in context entry 16, or null.
Physics2DSettings* GetPhysics2DSettingsPtr();

// The 2D physics classes take their placeholders' places (before the engine's
// classes register).
void RegisterPhysics2DClasses();
