/*
 * Puts one wheel on a PhysX PxVehicleNoDrive held by a Rigidbody and keeps the kit's copy of the
 * wheel in step with the component's fields. Create finds the body and either takes over a
 * disabled slot or has AddWheelSlot build a vehicle one wheel larger; InitWheel then fills the
 * slot and UpdateVehicleSprungMasses shares out the body's mass. From then on the setters and the
 * transform and layer messages write to the slot whenever LiveVehicle returns a vehicle. Cleanup
 * disables the slot and frees the vehicle along with its last enabled wheel. The kit holds raw
 * pointers to the collider and its curves, so the slot must be released before the collider dies.
 */
#include "Runtime/Physics/WheelCollider.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
void WheelLayersChanged(void* receiver, int, MessageData&)
{
    // The receiver is cast back to Object first and only then down to WheelCollider, because a
    // void pointer may only be turned back into the type it was made from.
    static_cast<WheelCollider*>(static_cast<Object*>(receiver))->UpdateWheelLayer();
}
void WheelForceRecreate(void* receiver, int, MessageData&)
{
    static_cast<WheelCollider*>(static_cast<Object*>(receiver))->Create(nullptr);
}
void WheelTransformChanged(void* receiver, int, MessageData& data)
{
    static_cast<WheelCollider*>(static_cast<Object*>(receiver))->TransformChanged(data.GetData<int>());
}

void WheelColliderPostInitialize()
{
    RegisterMessageHandler(WheelCollider::kClassID, kMessageOnLayersChanged, &WheelLayersChanged,
                           MessageIdentifier::kNoParameter);
    RegisterMessageHandler(WheelCollider::kClassID, kMessageForceRecreateCollider, &WheelForceRecreate,
                           MessageIdentifier::kNoParameter);
    RegisterMessageHandler(WheelCollider::kClassID, kMessageOnTransformChanged, &WheelTransformChanged,
                           MessageIdentifier::kParameterInt);
}

// The transform-change bits the wheel reads.
constexpr int kParentChanged = 0x20;
constexpr int kScaleChanged = 0x8;

// The constructor, Reset and ResetFromContext all take their curves from these two constants, so
// the three ways of getting defaults agree.
const WheelFrictionCurve kForwardCurve{0.4f, 1.0f, 0.8f, 0.5f, 1.0f};
const WheelFrictionCurve kSidewaysCurve{0.2f, 1.0f, 0.5f, 0.75f, 1.0f};


physx::PxVec3 Kit(const Vector3f& v)
{
    return ToKit(v);
}
}  // namespace

// ---- tyre model
template<class TransferFunction>
void WheelFrictionCurve::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_ExtremumSlip, "m_ExtremumSlip", kPlainEditorMask);
    transfer.Transfer(m_ExtremumValue, "m_ExtremumValue", kPlainEditorMask);
    transfer.Transfer(m_AsymptoteSlip, "m_AsymptoteSlip", kPlainEditorMask);
    transfer.Transfer(m_AsymptoteValue, "m_AsymptoteValue", kPlainEditorMask);
    transfer.Transfer(m_Stiffness, "m_Stiffness", kPlainEditorMask);
}
INSTANTIATE_TEMPLATE_TRANSFER(WheelFrictionCurve)

namespace
{
// Inlined into the tyre-force function, which runs for every wheel at every sub-step.
inline float CurveValue(const WheelFrictionCurve& curve, float slip)
{
    // Each segment is taken only where it has width, so none divides by zero.
    const float a = std::fabs(slip);
    // The rise is a cubic that starts at zero and meets the extremum at x = 1, where 1 + 1 - 1 =
    // 1. With an extremum of 1 at slip 0.4, a slip of 0.2 gives x = 0.5 and 0.5 + 0.25 - 0.125 =
    // 0.625.
    if (a < curve.m_ExtremumSlip)
    {
        const float x = a / curve.m_ExtremumSlip;
        return curve.m_ExtremumValue * (x + x * x - x * x * x);
    }
    // A smoothstep blends from the extremum to the asymptote, flat at both ends. From 1 at slip
    // 0.4 to 0.5 at slip 0.8, a slip of 0.6 gives x = 0.5, a weight of 0.5 and a value of 0.75. If
    // the asymptote slip is not beyond the extremum slip, this segment is empty and the curve
    // steps straight to the asymptote value.
    if (a >= curve.m_ExtremumSlip && a < curve.m_AsymptoteSlip)
    {
        const float x = (a - curve.m_ExtremumSlip) / (curve.m_AsymptoteSlip - curve.m_ExtremumSlip);
        return curve.m_ExtremumValue + (curve.m_AsymptoteValue - curve.m_ExtremumValue) * (3 * x * x - 2 * x * x * x);
    }
    return curve.m_AsymptoteValue;
}
}  // namespace

float WheelCurveValue(const WheelFrictionCurve& curve, float slip)
{
    return CurveValue(curve, slip);
}

// The tyre shader that AddWheelSlot installs in the vehicle. The signature must match the kit's
// callback type, which is why the unused inputs stay as unnamed parameters.
void WheelTireForce(const void* shaderData, float, float longSlip, float latSlip, float, float, float wheelRadius,
                    float, float, float, float tireLoad, float, float, float& wheelTorque, float& tireLongForceMag,
                    float& tireLatForceMag, float& tireAlignMoment)
{
    // The outputs are zeroed before the null check, so a wheel without curves yields no force
    // rather than leftover values. The align moment keeps this zero on every path.
    wheelTorque = tireLongForceMag = tireLatForceMag = tireAlignMoment = 0.0f;
    if (shaderData == nullptr)
        return;
    const WheelTireCurves& curves = *static_cast<const WheelTireCurves*>(shaderData);
    const float forward = CurveValue(curves.forward, longSlip);
    const float sideways = CurveValue(curves.sideways, latSlip);
    // The curve works on the size of the slip, so the sign is put back here: the longitudinal
    // force follows the sign of its slip, the lateral one opposes it.
    const float f = longSlip >= 0 ? forward : -forward;
    const float g = latSlip >= 0 ? -sideways : sideways;
    // The friction ellipse; a curve without an extremum value drops out of it.
    float q = 0.0f;
    if (curves.forward.m_ExtremumValue != 0.0f)
        q += (f / curves.forward.m_ExtremumValue) * (f / curves.forward.m_ExtremumValue);
    if (curves.sideways.m_ExtremumValue != 0.0f)
        q += (g / curves.sideways.m_ExtremumValue) * (g / curves.sideways.m_ExtremumValue);
    float longitudinal = f * tireLoad, lateral = g * tireLoad;
    // Outside the ellipse both forces shrink by the same factor, which keeps their direction. If
    // both curves are at an extremum of 1, q is 2 and each force drops to about 0.707 of the tyre
    // load.
    if (q > 1.0f)
    {
        const float root = std::sqrt(q);
        longitudinal /= root;
        lateral /= root;
    }
    // Stiffness scales the result after the ellipse limit, so a stiffness of 2 doubles the final
    // force instead of being cut back by the limit.
    tireLongForceMag = longitudinal * curves.forward.m_Stiffness;
    tireLatForceMag = lateral * curves.sideways.m_Stiffness;
    // The torque is the ground's reaction on the wheel, hence the opposite sign to the
    // longitudinal force.
    wheelTorque = -tireLongForceMag * wheelRadius;
}

// ---- WheelCollider
IMPLEMENT_REGISTER_CLASS(WheelCollider, &WheelColliderPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(WheelCollider)

WheelCollider::WheelCollider(MemLabelId label, ObjectCreationMode mode) : Collider(label, mode)
{
    m_Curves.forward = kForwardCurve;
    m_Curves.sideways = kSidewaysCurve;
}

template<class TransferFunction>
void WheelCollider::Transfer(TransferFunction& transfer)
{
    // The component's fields, the wheel's, then only the collider's enabled flag.
    Component::Transfer(transfer);
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_Radius, "m_Radius", kPlainEditorMask);
    transfer.Transfer(m_SuspensionSpring, "m_SuspensionSpring", kPlainEditorMask);
    transfer.Transfer(m_SuspensionDistance, "m_SuspensionDistance", kPlainEditorMask);
    transfer.Transfer(m_ForceAppPointDistance, "m_ForceAppPointDistance", kPlainEditorMask);
    transfer.Transfer(m_Mass, "m_Mass", kPlainEditorMask);
    transfer.Transfer(m_WheelDampingRate, "m_WheelDampingRate", kPlainEditorMask);
    transfer.Transfer(m_Curves.forward, "m_ForwardFriction");
    transfer.Transfer(m_Curves.sideways, "m_SidewaysFriction");
    TransferColliderFields(transfer);
}

// The slot has to go before the base class tears down, since the vehicle still points at this
// object and at its curves.
void WheelCollider::CleanupBeforeDelete()
{
    Cleanup();
    Super::CleanupBeforeDelete();
}

// Loading may overwrite the fields of a wheel that is already registered. Passing each field
// through its own setter sends the loaded value on to the kit; an unregistered wheel skips this.
void WheelCollider::OnAfterLoad(int mode)
{
    if (Registered())
    {
        SetCenter(m_Center);
        SetRadius(m_Radius);
        SetSuspensionSpring(m_SuspensionSpring);
        SetSuspensionDistance(m_SuspensionDistance);
        SetForceAppPointDistance(m_ForceAppPointDistance);
        SetWheelMass(m_Mass);
        SetWheelDampingRate(m_WheelDampingRate);
        SetForwardFriction(m_Curves.forward);
        SetSidewaysFriction(m_Curves.sideways);
    }
    Super::OnAfterLoad(mode);
}

void WheelCollider::CheckConsistency()
{
    Super::CheckConsistency();
    // The target position splits the suspension travel into compression and droop, so a value
    // outside 0 to 1 would make one of the two negative.
    m_SuspensionSpring.targetPosition = std::clamp(m_SuspensionSpring.targetPosition, 0.0f, 1.0f);
}

void WheelCollider::Reset()
{
    Super::Reset();
    m_Center = Vector3f(0, 0, 0);
    m_Radius = 0.5f;
    m_SuspensionSpring = JointSpring{35000.0f, 4500.0f, 0.5f};
    m_SuspensionDistance = 0.3f;
    m_Mass = 20.0f;
    m_WheelDampingRate = 0.25f;
    m_Curves.forward = kForwardCurve;
    m_Curves.sideways = kSidewaysCurve;
}

// Unlike Reset, which writes the bare fields, this goes through the setters so that a live wheel
// in the vehicle changes at once.
void WheelCollider::ResetFromContext()
{
    SetCenter(Vector3f(0, 0, 0));
    SetRadius(0.5f);
    SetSuspensionSpring(JointSpring{35000.0f, 4500.0f, 0.5f});
    SetSuspensionDistance(0.3f);
    SetForceAppPointDistance(0.0f);
    SetWheelMass(20.0f);
    SetWheelDampingRate(0.25f);
    SetForwardFriction(kForwardCurve);
    SetSidewaysFriction(kSidewaysCurve);
}

void WheelCollider::Deactivate(int kind)
{
    Super::Deactivate(kind);
    Cleanup();
}

// Only the vertical scale counts, and its absolute value keeps a mirrored object's radius
// positive. The small floor keeps a zero radius or zero scale from reaching the kit. A radius of
// 0.5 under a y scale of -2 gives 1.
float WheelCollider::GetScaledRadius() const
{
    const Transform* transform = GetTransformPtr();
    return AtLeast(m_Radius * (transform != nullptr ? std::fabs(transform->GetLossyScale().y) : 1.0f), 1e-5f);
}

float WheelCollider::GetScaledSuspensionDistance() const
{
    const Transform* transform = GetTransformPtr();
    return AtLeast(m_SuspensionDistance * (transform != nullptr ? std::fabs(transform->GetLossyScale().y) : 1.0f),
                   1e-5f);
}

float WheelCollider::GetScaledForceAppPointDistance() const
{
    const Transform* transform = GetTransformPtr();
    return AtLeast(m_ForceAppPointDistance * (transform != nullptr ? std::fabs(transform->GetLossyScale().y) : 1.0f),
                   1e-5f);
}

// The wheel's own object is tried first, then its ancestors from the nearest upwards, so the
// closest body wins. The body passed as ignore is skipped in both places and the search goes on
// above it. Returns null when no other body is found.
Rigidbody* WheelCollider::FindWheelRigidbody(Rigidbody* ignore) const
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return nullptr;
    if (Rigidbody* own = gameObject->QueryComponent<Rigidbody>(); own != nullptr && own != ignore)
        return own;
    const Transform* transform = GetTransformPtr();
    for (Transform* parent = transform != nullptr ? transform->GetParent() : nullptr; parent != nullptr;
         parent = parent->GetParent())
        if (GameObject* above = parent->GetGameObjectPtr())
            if (Rigidbody* body = above->QueryComponent<Rigidbody>(); body != nullptr && body != ignore)
                return body;
    return nullptr;
}

// The gate for writing to the kit: null until the wheel holds a slot and its body has an actor.
// Setters therefore just store their value on an unregistered wheel. The registration test must
// come first, since the attached body is dereferenced right after it.
physx::PxVehicleNoDrive* WheelCollider::LiveVehicle() const
{
    if (!Registered() || m_AttachedBody->GetActor() == nullptr)
        return nullptr;
    return m_AttachedBody->GetVehicle();
}

// A sleeping body would not react to changed wheel settings until something else woke it. PhysX
// allows wakeUp only on an actor that is in a scene and not kinematic, so both are tested first.
void WheelCollider::Wake() const
{
    if (m_AttachedBody == nullptr)
        return;
    physx::PxRigidDynamic* actor = m_AttachedBody->GetActor();
    if (actor != nullptr && actor->getScene() != nullptr &&
        !(actor->getRigidBodyFlags() & physx::PxRigidBodyFlag::eKINEMATIC))
        actor->wakeUp();
}

// Creates the wheel on demand if it has no slot yet. The result is still -1 when the wheel is
// inactive or disabled, or when creation fails.
int WheelCollider::GetWheelIndex()
{
    if (m_WheelSlot == -1 && IsActive() && m_Enabled)
        Create(nullptr);
    return m_WheelSlot;
}

void WheelCollider::RecreateWheel(Rigidbody* ignore)
{
    if (IsActive() && m_Enabled)
        Create(ignore);
}

// An existing registration is released first, so a second call moves the wheel to whichever body
// the search finds now.
void WheelCollider::Create(Rigidbody* ignore)
{
    if (Registered())
        Cleanup();
    Rigidbody* body = FindWheelRigidbody(ignore);
    if (body == nullptr)
    {
        LogMessage("WheelCollider requires an attached Rigidbody to function.", 0, "", __LINE__, kLogModeError,
                   GetInstanceID());
        return;
    }
    // The actor must exist before a slot is set up, because AddWheelSlot hands it to the vehicle's
    // setup.
    body->CreateActor(true);
    m_AttachedBody = body;
    if (body->GetActor() == nullptr)
    {
        LogMessage("Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?", 0,
                   "", __LINE__, kLogModeError, GetInstanceID());
        return;
    }
    physx::PxVehicleNoDrive* vehicle = body->GetVehicle();
    // A slot disabled by Cleanup is taken over before the vehicle is enlarged, which avoids a
    // rebuild. With slots 0 and 2 enabled and slot 1 disabled, the new wheel becomes slot 1.
    if (vehicle != nullptr && vehicle->getNbWheels() > 0)
        for (uint32_t slot = 0; slot < vehicle->getNbWheels(); ++slot)
            if (vehicle->mWheelsSimData.getIsWheelDisabled(slot))
                return InitWheel(*body, *vehicle, static_cast<int>(slot));
    AddWheelSlot(*body);
}

// A kit vehicle's wheel count is fixed when it is allocated, so adding a wheel means building a
// larger vehicle and moving the existing wheels across. With two wheels present, three are
// allocated, slots 0 and 1 are copied and the new wheel takes slot 2. The old vehicle must stay
// alive until everything has been read from it.
void WheelCollider::AddWheelSlot(Rigidbody& body)
{
    physx::PxVehicleNoDrive* old = body.GetVehicle();
    const uint32_t n = old != nullptr ? old->getNbWheels() : 0;
    if (n >= kMaxWheels)
    {
        LogMessage("Could not create wheel collider.  Maximum number of wheels per actor is 20.", 0, "", __LINE__,
                   kLogModeError, GetInstanceID());
        return;
    }
    physx::PxVehicleNoDrive* vehicle = physx::PxVehicleNoDrive::allocate(n + 1);
    if (vehicle == nullptr)
        return;
    // New records start in the air on no surface; the old ones carry over.
    std::vector<physx::PxWheelQueryResult> results(n + 1);
    const std::vector<physx::PxWheelQueryResult>& oldResults = body.GetWheelQueryResults();
    std::copy(oldResults.begin(), oldResults.begin() + std::min<size_t>(n, oldResults.size()), results.begin());
    // The old index and query results are read before SetVehicle and SetVehicleIndex replace them
    // on the body; the index is needed again to remove the old vehicle.
    const int oldIndex = body.GetVehicleIndex();
    body.SetVehicle(vehicle, std::move(results));
    PhysicsManager* manager = GetPhysicsManagerPtr();
    // The body must already hold the new results, because the manager is given the body's own
    // result buffer.
    const int index = manager != nullptr ? manager->AddVehicle(*vehicle, static_cast<int>(n + 1),
                                                               body.GetWheelQueryResultData())
                                         : -1;
    body.SetVehicleIndex(index);
    m_WheelSlot = static_cast<int>(n);

    physx::PxVehicleWheelsSimData& sim = vehicle->mWheelsSimData;
    physx::PxVehicleWheelsDynData& dyn = vehicle->mWheelsDynData;
    // The longitudinal slip is divided by at least this speed, which keeps it from blowing up when
    // the car hardly moves.
    sim.setMinLongSlipDenominator(4.0f);
    if (old != nullptr)
        sim.setTireLoadFilterData(old->mWheelsSimData.getTireLoadFilterData());
    for (uint32_t i = 0; i < n; ++i)
    {
        sim.copy(old->mWheelsSimData, i, i);
        dyn.setUserData(i, old->mWheelsDynData.getUserData(i));
        physx::PxFilterData filter = old->mWheelsSimData.getSceneQueryFilterData(i);
        // The upper half of word2 holds the vehicle index plus one, so the copied wheels must be
        // restamped for the new vehicle while the lower half is kept. Index 2 is stored as
        // 0x30000; index -1 wraps round to 0.
        filter.word2 = (filter.word2 & 0xFFFFu) | ((static_cast<uint32_t>(index) << 16) + 0x10000u);
        sim.setSceneQueryFilterData(i, filter);
    }
    InitWheel(body, *vehicle, static_cast<int>(n));
    vehicle->setup(GetKitPhysics(), body.GetActor(), sim);
    vehicle->setToRestState();
    // Coming to rest clears the wheels' motion, so spin and angle are restored after it. Done
    // earlier, the existing wheels would stop turning whenever another wheel joined.
    for (uint32_t i = 0; i < n; ++i)
    {
        dyn.setWheelRotationSpeed(i, old->mWheelsDynData.getWheelRotationSpeed(i));
        dyn.setWheelRotationAngle(i, old->mWheelsDynData.getWheelRotationAngle(i));
        dyn.setTireForceShaderData(i, old->mWheelsDynData.getTireForceShaderData(i));
    }
    // The kit gets the address of this collider's curves, not a copy, so later friction changes
    // reach the tyre shader without another write.
    dyn.setTireForceShaderData(n, &m_Curves);
    dyn.setTireForceShaderFunction(&WheelTireForce);
    if (old != nullptr)
    {
        // The old vehicle is removed from the manager before it is freed, so the manager does not
        // keep a dangling pointer.
        if (manager != nullptr)
            manager->RemoveVehicle(*old, oldIndex);
        old->free();
    }
}

// Fills one slot completely, whether it is new or taken over from another wheel, so nothing of a
// former owner's setup is relied on.
void WheelCollider::InitWheel(Rigidbody& body, physx::PxVehicleNoDrive& vehicle, int slot)
{
    const auto i = static_cast<uint32_t>(slot);
    physx::PxVehicleWheelsSimData& sim = vehicle.mWheelsSimData;
    sim.enableWheel(i);
    // Below a forward speed of 5 the kit runs five sub-steps, above it one, because tyre forces
    // are least stable at low speed.
    sim.setSubStepCount(5.0f, 5, 1);
    m_WheelSlot = slot;
    const float r = GetScaledRadius(), d = GetScaledSuspensionDistance(), t = m_SuspensionSpring.targetPosition;

    physx::PxVehicleSuspensionData suspension;
    suspension.mSpringStrength = m_SuspensionSpring.spring;
    suspension.mSpringDamperRate = m_SuspensionSpring.damper;
    // The target position is the share of travel left for droop. A distance of 0.3 with a target
    // of 0.5 gives 0.15 each way; a target of 0 leaves it all to compression.
    suspension.mMaxCompression = d * (1.0f - t);
    suspension.mMaxDroop = d * t;
    // A placeholder: the call to UpdateVehicleSprungMasses below replaces it with this wheel's
    // share.
    suspension.mSprungMass = body.GetMass();
    sim.setSuspensionData(i, suspension);

    physx::PxVehicleWheelData wheel;
    wheel.mRadius = r;
    wheel.mWidth = 0.1f;
    wheel.mMass = AtLeast(m_Mass, 1e-5f);
    // The moment of inertia of a solid disc, half the mass times the radius squared: 20 at radius
    // 0.5 gives 2.5. WriteRadius and SetWheelMass use the same formula and must stay in step with
    // it.
    wheel.mMOI = r * r * wheel.mMass * 0.5f;
    wheel.mDampingRate = 0.25f;
    wheel.mMaxBrakeTorque = 1500.0f;
    sim.setWheelData(i, wheel);

    physx::PxVehicleTireData tire;
    tire.mLatStiffX = 2.0f;
    tire.mLatStiffY = 17.90493f;
    tire.mLongitudinalStiffnessPerUnitGravity = 1000.0f;
    tire.mCamberStiffnessPerUnitGravity = 5.729578f;
    sim.setTireData(i, tire);

    // The direction must be set before WritePlacement, which reads it back from the slot to work
    // out the offsets.
    sim.setSuspTravelDirection(i, physx::PxVec3(0, -1, 0));
    WritePlacement(body, vehicle);
    // This link must be in place before the sprung masses are shared out, since that step skips
    // slots without a collider.
    vehicle.mWheelsDynData.setUserData(i, this);
    // No actor shape stands for the wheel, so the kit has none to move with it.
    sim.setWheelShapeMapping(i, -1);

    physx::PxFilterData filter;
    if (GameObject* gameObject = GetGameObjectPtr())
        filter.word0 = gameObject->GetLayer();
    PackColliderHandle(this, filter.word1, filter.word3);
    filter.word2 = (static_cast<uint32_t>(body.GetVehicleIndex()) << 16) + 0x10000u;
    sim.setSceneQueryFilterData(i, filter);
    UpdateVehicleSprungMasses(body, vehicle, body.GetMass());
    // On a slot taken over from another wheel this replaces the former owner's curves. For an
    // added slot, AddWheelSlot sets the pointer again after setup.
    vehicle.mWheelsDynData.setTireForceShaderData(i, &m_Curves);
}

void WheelCollider::ComputeWheelGeometry(Rigidbody& body, const Vector3f& direction, Vector3f& centre,
                                         Vector3f& forcePoint) const
{
    const Vector3f cm = body.GetCenterOfMass();
    const Transform* own = GetTransformPtr();
    Vector3f w = own != nullptr ? own->TransformPointFrom(m_Center) : m_Center;
    w = InverseTransformPoint(body.GetTransformPtr(), w);
    const float r = GetScaledRadius(), d = GetScaledSuspensionDistance(), f = GetScaledForceAppPointDistance();
    centre = (w - cm) + direction * (d * (1.0f - m_SuspensionSpring.targetPosition));
    forcePoint = centre + direction * (r - f);
}

void WheelCollider::WritePlacement(Rigidbody& body, physx::PxVehicleNoDrive& vehicle)
{
    const auto i = static_cast<uint32_t>(m_WheelSlot);
    physx::PxVehicleWheelsSimData& sim = vehicle.mWheelsSimData;
    Vector3f centre, forcePoint;
    ComputeWheelGeometry(body, FromKit(sim.getSuspTravelDirection(i)), centre, forcePoint);
    sim.setWheelCentreOffset(i, Kit(centre));
    sim.setSuspForceAppPointOffset(i, Kit(forcePoint));
    sim.setTireForceAppPointOffset(i, Kit(forcePoint));
}

// Gives the same force point as ComputeWheelGeometry but starts from the centre already stored in
// the slot, so it suits changes that leave the centre where it is, such as radius or force
// distance.
void WheelCollider::WriteForcePoints(physx::PxVehicleNoDrive& vehicle)
{
    const auto i = static_cast<uint32_t>(m_WheelSlot);
    physx::PxVehicleWheelsSimData& sim = vehicle.mWheelsSimData;
    const Vector3f point = FromKit(sim.getWheelCentreOffset(i)) +
                           FromKit(sim.getSuspTravelDirection(i)) * (GetScaledRadius() - GetScaledForceAppPointDistance());
    sim.setTireForceAppPointOffset(i, Kit(point));
    sim.setSuspForceAppPointOffset(i, Kit(point));
}

void WheelCollider::WriteRadius(physx::PxVehicleNoDrive& vehicle)
{
    const auto i = static_cast<uint32_t>(m_WheelSlot);
    physx::PxVehicleWheelData wheel = vehicle.mWheelsSimData.getWheelData(i);
    wheel.mRadius = GetScaledRadius();
    wheel.mMOI = wheel.mRadius * wheel.mRadius * wheel.mMass * 0.5f;
    vehicle.mWheelsSimData.setWheelData(i, wheel);
}

// The record is read, changed and written back, so the spring, damper and sprung mass in it
// survive.
void WheelCollider::WriteTravel(physx::PxVehicleNoDrive& vehicle)
{
    const auto i = static_cast<uint32_t>(m_WheelSlot);
    physx::PxVehicleSuspensionData suspension = vehicle.mWheelsSimData.getSuspensionData(i);
    const float d = GetScaledSuspensionDistance(), t = m_SuspensionSpring.targetPosition;
    suspension.mMaxCompression = d * (1.0f - t);
    suspension.mMaxDroop = d * t;
    vehicle.mWheelsSimData.setSuspensionData(i, suspension);
}

void WheelCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    // The mask has neither the parent nor the scale bit, so this takes the plain movement path:
    // new placement, new mass shares and a wake.
    TransformChanged(3);
}

void WheelCollider::SetRadius(float radius)
{
    m_Radius = radius;
    if (physx::PxVehicleNoDrive* vehicle = LiveVehicle())
    {
        WriteForcePoints(*vehicle);
        WriteRadius(*vehicle);
        Wake();
    }
}

void WheelCollider::SetSuspensionSpring(const JointSpring& spring)
{
    m_SuspensionSpring = spring;
    if (physx::PxVehicleNoDrive* vehicle = LiveVehicle())
    {
        // A new target position moves the wheel's centre and changes how the travel is split, so
        // both are rewritten along with the spring.
        WritePlacement(*m_AttachedBody, *vehicle);
        WriteTravel(*vehicle);
        // Read after WriteTravel on purpose: a record fetched earlier would put the old travel
        // limits back when it is written.
        physx::PxVehicleSuspensionData suspension =
            vehicle->mWheelsSimData.getSuspensionData(static_cast<uint32_t>(m_WheelSlot));
        suspension.mSpringStrength = spring.spring;
        suspension.mSpringDamperRate = spring.damper;
        vehicle->mWheelsSimData.setSuspensionData(static_cast<uint32_t>(m_WheelSlot), suspension);
        Wake();
    }
}

void WheelCollider::SetSuspensionDistance(float distance)
{
    m_SuspensionDistance = distance;
    if (physx::PxVehicleNoDrive* vehicle = LiveVehicle())
    {
        WritePlacement(*m_AttachedBody, *vehicle);
        WriteTravel(*vehicle);
        Wake();
    }
}

void WheelCollider::SetForceAppPointDistance(float distance)
{
    m_ForceAppPointDistance = distance;
    if (physx::PxVehicleNoDrive* vehicle = LiveVehicle())
    {
        WriteForcePoints(*vehicle);
        Wake();
    }
}

void WheelCollider::SetWheelMass(float mass)
{
    m_Mass = AtLeast(mass, 1e-5f);
    if (physx::PxVehicleNoDrive* vehicle = LiveVehicle())
    {
        const auto i = static_cast<uint32_t>(m_WheelSlot);
        physx::PxVehicleWheelData wheel = vehicle->mWheelsSimData.getWheelData(i);
        wheel.mMass = m_Mass;
        wheel.mMOI = wheel.mRadius * wheel.mRadius * m_Mass * 0.5f;
        vehicle->mWheelsSimData.setWheelData(i, wheel);
        Wake();
    }
}

void WheelCollider::SetWheelDampingRate(float rate)
{
    m_WheelDampingRate = AtLeast(rate, 0.001f);
    if (physx::PxVehicleNoDrive* vehicle = LiveVehicle())
    {
        const auto i = static_cast<uint32_t>(m_WheelSlot);
        physx::PxVehicleWheelData wheel = vehicle->mWheelsSimData.getWheelData(i);
        wheel.mDampingRate = m_WheelDampingRate;
        vehicle->mWheelsSimData.setWheelData(i, wheel);
        Wake();
    }
}

void WheelCollider::SetForwardFriction(const WheelFrictionCurve& curve)
{
    m_Curves.forward = curve;
    // The tyre shader reads this very curve through its pointer, so a live wheel needs no write to
    // the kit, just an awake body.
    if (LiveVehicle() != nullptr)
        Wake();
}

void WheelCollider::SetSidewaysFriction(const WheelFrictionCurve& curve)
{
    m_Curves.sideways = curve;
    if (LiveVehicle() != nullptr)
        Wake();
}

void WheelCollider::TransformChanged(int mask)
{
    if (mask & kParentChanged)
    {
        // Reparenting matters here only if it leads to a different body; under the same body the
        // wheel keeps its slot and nothing is written.
        if (m_AttachedBody != FindWheelRigidbody(nullptr))
            RecreateWheel(nullptr);
        return;
    }
    physx::PxVehicleNoDrive* vehicle = LiveVehicle();
    if (vehicle == nullptr)
        return;
    WritePlacement(*m_AttachedBody, *vehicle);
    // Moving one wheel changes how the load falls on the others too, so the shares of the whole
    // vehicle are worked out again.
    UpdateVehicleSprungMasses(*m_AttachedBody, *vehicle, m_AttachedBody->GetMass());
    if (mask & kScaleChanged)
    {
        WriteRadius(*vehicle);
        WriteTravel(*vehicle);
    }
    Wake();
}

void WheelCollider::UpdateWheelLayer()
{
    physx::PxVehicleNoDrive* vehicle = LiveVehicle();
    GameObject* gameObject = GetGameObjectPtr();
    if (vehicle == nullptr || gameObject == nullptr)
        return;
    const auto i = static_cast<uint32_t>(m_WheelSlot);
    physx::PxFilterData filter = vehicle->mWheelsSimData.getSceneQueryFilterData(i);
    // Only the layer word changes; the packed collider handle and the vehicle index in the other
    // words must survive.
    filter.word0 = gameObject->GetLayer();
    vehicle->mWheelsSimData.setSceneQueryFilterData(i, filter);
}

// The slot is disabled rather than removed, so the other wheels keep their slot numbers and Create
// can reuse it. Calling this on an unregistered wheel merely clears the fields.
void WheelCollider::Cleanup()
{
    // The body is asked for its vehicle directly instead of through LiveVehicle, so the slot is
    // released even if the actor is already gone.
    if (Registered())
        if (physx::PxVehicleNoDrive* vehicle = m_AttachedBody->GetVehicle())
        {
            const auto i = static_cast<uint32_t>(m_WheelSlot);
            // Clearing the link keeps UpdateVehicleSprungMasses from calling into a collider that
            // has left the vehicle.
            vehicle->mWheelsDynData.setUserData(i, nullptr);
            vehicle->mWheelsSimData.disableWheel(i);
            bool anyEnabled = false;
            for (uint32_t slot = 0; slot < vehicle->getNbWheels(); ++slot)
                anyEnabled = anyEnabled || !vehicle->mWheelsSimData.getIsWheelDisabled(slot);
            if (!anyEnabled)
            {
                // The manager needs the body's vehicle index, so the vehicle is removed before
                // that index is reset to -1.
                if (PhysicsManager* manager = GetPhysicsManagerPtr())
                    manager->RemoveVehicle(*vehicle, m_AttachedBody->GetVehicleIndex());
                vehicle->free();
                m_AttachedBody->SetVehicleIndex(-1);
                m_AttachedBody->SetVehicle(nullptr, {});
            }
        }
    m_WheelSlot = -1;
    m_AttachedBody = nullptr;
}

// Refreshes the offsets of every enabled wheel, then lets the kit solve which share of the mass
// each suspension carries. Changes to one wheel's place or to the set of wheels therefore reach
// all of them.
void WheelCollider::UpdateVehicleSprungMasses(Rigidbody& body, physx::PxVehicleNoDrive& vehicle, float totalMass)
{
    physx::PxVehicleWheelsSimData& sim = vehicle.mWheelsSimData;
    std::vector<physx::PxVec3> positions;
    std::vector<uint32_t> slots;
    for (uint32_t i = 0; i < vehicle.getNbWheels(); ++i)
    {
        auto* wheel = static_cast<WheelCollider*>(vehicle.mWheelsDynData.getUserData(i));
        if (sim.getIsWheelDisabled(i) || wheel == nullptr)
            continue;
        Vector3f centre, forcePoint;
        wheel->ComputeWheelGeometry(body, FromKit(sim.getSuspTravelDirection(i)), centre, forcePoint);
        sim.setWheelCentreOffset(i, Kit(centre));
        sim.setSuspForceAppPointOffset(i, Kit(forcePoint));
        sim.setTireForceAppPointOffset(i, Kit(forcePoint));
        positions.push_back(Kit(centre));
        // Positions are packed without gaps, so the slot of each is kept beside it. With slot 1 of
        // three disabled, the slots are 0 and 2, and the second mass goes to slot 2.
        slots.push_back(i);
    }
    // With no wheel to carry the mass there is nothing to solve, and the equal split below would
    // divide by zero.
    if (positions.empty())
        return;
    std::vector<float> masses(positions.size());
    // The centre of mass is passed as the origin because the offsets are already relative to it;
    // the 1 names y as the axis of gravity. The test below is written as a negated comparison so
    // that a NaN share also falls back to equal ones, such as 375 each for 1500 on four wheels.
    const bool solved = physx::PxVehicleComputeSprungMasses(static_cast<uint32_t>(positions.size()), positions.data(),
                                                            physx::PxVec3(0, 0, 0), totalMass, 1, masses.data());
    // No distribution, or one with a negative share: equal shares.
    if (!solved || std::any_of(masses.begin(), masses.end(), [](float m) { return !(m >= 0.0f); }))
        std::fill(masses.begin(), masses.end(), totalMass / static_cast<float>(masses.size()));
    for (size_t k = 0; k < slots.size(); ++k)
    {
        physx::PxVehicleSuspensionData suspension = sim.getSuspensionData(slots[k]);
        suspension.mSprungMass = AtLeast(masses[k], 1e-5f);
        sim.setSuspensionData(slots[k], suspension);
    }
}

void RegisterWheelColliderClass()
{
    ReplacePlaceholderClass(WheelCollider::kClassID, &RegisterClass_WheelCollider);
}
