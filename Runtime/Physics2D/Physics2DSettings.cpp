/*
 * Moves the stored 2D physics settings into Box2D and registers the module's classes. Transfer
 * reads and writes the stored fields, CheckConsistency pulls the numbers into range, and
 * OnAfterLoad pushes gravity into the live world and the tuning values into the shared
 * Box2DTuning. The settings' class hooks also create and destroy the 2D world, so the code that
 * touches the world has to cope with there being none. Code that changes a member directly must
 * call ApplyGravity or ApplyBox2DTuning itself before Box2D sees the new value.
 */
#include "Runtime/Physics2D/Physics2DSettings.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/Effector2D.h"
#include "Runtime/Physics2D/Joints2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DMath.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace
{
using physics2d::kDegreesToRadians;

// Below lo becomes lo, above hi becomes hi; NaN stays.
float Clamped(float v, float lo, float hi)
{
    // With a range of 0 to 1, -2 gives 0 and 5 gives 1. Both comparisons are false for NaN, so it
    // falls through to v.
    return v < lo ? lo : v > hi ? hi : v;
}

// The class's initialisation: the one world, and the former name of
// "m_ChangeStopsCallbacks" for older data.
void Physics2DSettingsInitialize()
{
    // The last name must stay the same as the one Transfer passes for this field, or the older
    // data finds no field to land in.
    RegisterRenamedField("Physics2DSettings", "m_DeleteStopsCallbacks", "m_ChangeStopsCallbacks");
    CreatePhysics2DWorld();
}
void Physics2DSettingsCleanup()
{
    DestroyPhysics2DWorld();
}
}  // namespace

// The material needs no class hooks. The settings pass two, which ties the life of the 2D world to
// that of the settings class.
IMPLEMENT_REGISTER_CLASS(PhysicsMaterial2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(PhysicsMaterial2D)
IMPLEMENT_REGISTER_CLASS(Physics2DSettings, &Physics2DSettingsInitialize, nullptr, &Physics2DSettingsCleanup)
IMPLEMENT_OBJECT_SERIALIZE(Physics2DSettings)

// ---- the material

PhysicsMaterial2D::PhysicsMaterial2D(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

template<class TransferFunction>
void PhysicsMaterial2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The strings are the names the values are stored under. Changing one cuts off existing data
    // unless the former name is registered, as Physics2DSettingsInitialize does.
    transfer.Transfer(friction, "friction", kPlainEditorMask);
    transfer.Transfer(bounciness, "bounciness", kPlainEditorMask);
}

void PhysicsMaterial2D::CheckConsistency()
{
    Super::CheckConsistency();
    // A stored friction of -1 becomes 0 and one of 150000 becomes 100000.
    friction = Clamped(friction, 0.0f, 100000.0f);
    bounciness = Clamped(bounciness, 0.0f, 100000.0f);
}

void PhysicsMaterial2D::Reset()
{
    Super::Reset();
    // Keep these equal to the member initialisers in the header, so that a reset material and a
    // newly constructed one agree.
    friction = 0.4f;
    bounciness = 0.0f;
}

// ---- the settings

Physics2DSettings* GetPhysics2DSettingsPtr()
{
    Object* object = GetManagerFromContext(kPhysics2DSettings);
    // The entry is typed only as Object, so the class ID is compared before the static_cast. An
    // object of another class gives null instead of a wrongly typed pointer.
    return object != nullptr && object->GetClassID() == Physics2DSettings::kClassID
               ? static_cast<Physics2DSettings*>(object)
               : nullptr;
}

// All bits set means that each layer collides with each of the 32 layers until stored data says
// otherwise.
Physics2DSettings::Physics2DSettings(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_LayerCollisionMatrix(kLayerCount, 0xFFFFFFFFu)
{
}

template<class TransferFunction>
void Physics2DSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Gravity, "m_Gravity", 0x200000);
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
    transfer.Transfer(m_VelocityIterations, "m_VelocityIterations");
    transfer.Transfer(m_PositionIterations, "m_PositionIterations");
    transfer.Transfer(m_VelocityThreshold, "m_VelocityThreshold");
    transfer.Transfer(m_MaxLinearCorrection, "m_MaxLinearCorrection");
    transfer.Transfer(m_MaxAngularCorrection, "m_MaxAngularCorrection");
    transfer.Transfer(m_MaxTranslationSpeed, "m_MaxTranslationSpeed");
    transfer.Transfer(m_MaxRotationSpeed, "m_MaxRotationSpeed");
    transfer.Transfer(m_MinPenetrationForPenalty, "m_MinPenetrationForPenalty");
    transfer.Transfer(m_BaumgarteScale, "m_BaumgarteScale");
    transfer.Transfer(m_BaumgarteTimeOfImpactScale, "m_BaumgarteTimeOfImpactScale");
    transfer.Transfer(m_TimeToSleep, "m_TimeToSleep");
    transfer.Transfer(m_LinearSleepTolerance, "m_LinearSleepTolerance");
    transfer.Transfer(m_AngularSleepTolerance, "m_AngularSleepTolerance");
    transfer.Transfer(m_RaycastsHitTriggers, "m_RaycastsHitTriggers");
    transfer.Transfer(m_RaycastsStartInColliders, "m_RaycastsStartInColliders");
    transfer.Transfer(m_ChangeStopsCallbacks, "m_ChangeStopsCallbacks");
    // The three bools before this can leave the stream at an unaligned position. Reading and
    // writing share this function, so both pad at the same place.
    transfer.Align();
    transfer.Transfer(m_LayerCollisionMatrix, "m_LayerCollisionMatrix", kHideInEditorMask);
    // A stored matrix of another length is made 32 entries long: the missing
    // layers collide with every layer, entries past layer 31 are dropped.
    if constexpr (TransferFunction::IsReading())
        m_LayerCollisionMatrix.resize(kLayerCount, 0xFFFFFFFFu);
}

void Physics2DSettings::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Gravity is skipped when there is no usable world, while the tuning is plain global data and
    // is written either way.
    ApplyGravity();
    ApplyBox2DTuning();
}

void Physics2DSettings::CheckConsistency()
{
    Super::CheckConsistency();
    // At least one iteration of each kind is kept, so a stored 0 or -4 becomes 1.
    m_VelocityIterations = std::max(m_VelocityIterations, 1);
    m_PositionIterations = std::max(m_PositionIterations, 1);
    // The lower bound keeps these values above zero. The upper one keeps the squares taken in
    // ApplyBox2DTuning well inside float range: a translation limit of 1000000 squares to 1e12.
    for (float* value : {&m_VelocityThreshold, &m_MaxLinearCorrection, &m_MaxAngularCorrection, &m_MaxTranslationSpeed,
                         &m_MaxRotationSpeed, &m_BaumgarteScale, &m_BaumgarteTimeOfImpactScale, &m_TimeToSleep,
                         &m_LinearSleepTolerance, &m_AngularSleepTolerance})
        *value = Clamped(*value, 0.0001f, 1000000.0f);
    // This value has a much lower ceiling than the others because it becomes the polygon radius in
    // the tuning, a length added around shapes.
    m_MinPenetrationForPenalty = Clamped(m_MinPenetrationForPenalty, 0.0001f, 1.0f);
}

void Physics2DSettings::Reset()
{
    Super::Reset();
    m_VelocityIterations = 8;
    m_PositionIterations = 3;
    m_Gravity = Vector2f(0.0f, -9.81f);
    m_RaycastsHitTriggers = true;
    m_RaycastsStartInColliders = true;
    m_ChangeStopsCallbacks = false;
    m_VelocityThreshold = 1.0f;
    m_MaxLinearCorrection = 0.2f;
    m_MaxAngularCorrection = 8.0f;
    m_MaxTranslationSpeed = 100.0f;
    m_MaxRotationSpeed = 360.0f;
    m_MinPenetrationForPenalty = 0.01f;
    m_BaumgarteScale = 0.2f;
    m_BaumgarteTimeOfImpactScale = 0.75f;
    m_TimeToSleep = 0.5f;
    m_LinearSleepTolerance = 0.01f;
    m_AngularSleepTolerance = 2.0f;
    // Only the tuning is pushed out here. Gravity goes to the world through ApplyGravity, which
    // this method does not call.
    ApplyBox2DTuning();
    // The resize fills in missing rows only, so a matrix that already has 32 rows keeps its bits.
    m_LayerCollisionMatrix.resize(kLayerCount, 0xFFFFFFFFu);
}

bool Physics2DSettings::GetIgnoreLayerCollision(int layer1, int layer2) const
{
    // The check must come before the lookup: layer1 indexes the vector and layer2 is a shift
    // count, and a shift by 32 or more is undefined for a 32-bit value.
    if (layer1 < 0 || layer1 >= kLayerCount || layer2 < 0 || layer2 >= kLayerCount)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, 0,
                         "Failed GetIgnoreLayerCollision : layer numbers must be between 0 and %d", kLayerCount - 1);
        return false;
    }
    // Row layer1 holds one bit per other layer, set when the two collide. For layers 3 and 5 this
    // tests row 3 against 1 << 5 = 32, and a clear bit returns true. Only layer1's row is read, so
    // the order of the arguments matters unless the matrix is symmetric.
    return (m_LayerCollisionMatrix[static_cast<size_t>(layer1)] & (1u << layer2)) == 0;
}

void Physics2DSettings::ApplyGravity() const
{
    b2World* world = GetWorld();
    // The library asserts on a locked world; non-finite gravity is not handed on.
    if (world == nullptr || world->IsLocked() || !std::isfinite(m_Gravity.x) || !std::isfinite(m_Gravity.y))
        return;
    world->SetGravity(b2Vec2(m_Gravity.x, m_Gravity.y));
    // Zero gravity would not set a resting body moving, so sleeping bodies are left asleep.
    if (m_Gravity.x == 0.0f && m_Gravity.y == 0.0f)
        return;
    // Box2D does not integrate sleeping bodies, so without this a resting body would ignore the
    // new gravity until something else woke it. Static and kinematic bodies, and those with a
    // gravity scale of 0, do not respond to gravity and are passed over.
    for (b2Body* body = world->GetBodyList(); body != nullptr; body = body->GetNext())
        if (body->GetType() == b2_dynamicBody && body->GetGravityScale() != 0.0f && !body->IsAwake())
            body->SetAwake(true);  // also clears the body's sleep time
}

void Physics2DSettings::ApplyBox2DTuning() const
{
    // Angles are stored in degrees but Box2D works in radians: the default 8 becomes about 0.14
    // and 360 about 6.28.
    Box2DTuning& tuning = GetBox2DTuning();
    tuning.velocityThreshold = m_VelocityThreshold;
    tuning.maxLinearCorrection = m_MaxLinearCorrection;
    tuning.maxAngularCorrection = m_MaxAngularCorrection * kDegreesToRadians;
    tuning.maxTranslation = m_MaxTranslationSpeed;
    // The squares are kept beside their limits and must be rewritten together with them. A limit
    // of 100 gives 10000.
    tuning.maxTranslationSquared = m_MaxTranslationSpeed * m_MaxTranslationSpeed;
    tuning.maxRotation = m_MaxRotationSpeed * kDegreesToRadians;
    // This squares the value already in radians, so 360 degrees gives about 39.5, not 129600.
    tuning.maxRotationSquared = tuning.maxRotation * tuning.maxRotation;
    tuning.polygonRadius = m_MinPenetrationForPenalty;
    tuning.baumgarte = m_BaumgarteScale;
    tuning.toiBaumgarte = m_BaumgarteTimeOfImpactScale;
    tuning.timeToSleep = m_TimeToSleep;
    tuning.linearSleepTolerance = m_LinearSleepTolerance;
    tuning.angularSleepTolerance = m_AngularSleepTolerance * kDegreesToRadians;
}

// Declared by hand so that their addresses can be taken below without including the header of each
// class.
void RegisterClass_PhysicsMaterial2D();
void RegisterClass_Physics2DSettings();
void RegisterClass_Rigidbody2D();
void RegisterClass_Collider2D();
void RegisterClass_BoxCollider2D();
void RegisterClass_CircleCollider2D();
void RegisterClass_EdgeCollider2D();
void RegisterClass_PolygonCollider2D();
void RegisterClass_PhysicsUpdateBehaviour2D();
void RegisterClass_ConstantForce2D();

void RegisterPhysics2DClasses()
{
    SetPhysics2DModuleRegistration(&RegisterPhysics2DModule);
    ReplacePlaceholderClass(Physics2DSettings::kClassID, &RegisterClass_Physics2DSettings);
    ReplacePlaceholderClass(PhysicsMaterial2D::kClassID, &RegisterClass_PhysicsMaterial2D);
    // The literal numbers are class IDs and must match the ID each class declares, as 60 does for
    // PolygonCollider2D.
    ReplacePlaceholderClass(50, &RegisterClass_Rigidbody2D);
    ReplacePlaceholderClass(53, &RegisterClass_Collider2D);
    ReplacePlaceholderClass(58, &RegisterClass_CircleCollider2D);
    ReplacePlaceholderClass(61, &RegisterClass_BoxCollider2D);
    ReplacePlaceholderClass(68, &RegisterClass_EdgeCollider2D);
    ReplacePlaceholderClass(60, &RegisterClass_PolygonCollider2D);
    ReplacePlaceholderClass(246, &RegisterClass_PhysicsUpdateBehaviour2D);
    ReplacePlaceholderClass(247, &RegisterClass_ConstantForce2D);
    RegisterJoint2DClasses();
    RegisterEffector2DClasses();
}
