#pragma once
#include "Runtime/Math/Vector3.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/JointRecords.h"
#include "Runtime/Serialize/SerializeTraits.h"

namespace physx
{
class PxVehicleNoDrive;
}

// A tyre's grip against its slip: rising along a cubic to the extremum,
// easing to the asymptote, flat beyond; scaled by the stiffness.
struct WheelFrictionCurve
{
    float m_ExtremumSlip = 0.0f;
    float m_ExtremumValue = 0.0f;
    float m_AsymptoteSlip = 0.0f;
    float m_AsymptoteValue = 0.0f;
    float m_Stiffness = 0.0f;
    DECLARE_SERIALIZE(WheelFrictionCurve)
};

// The curve's value at a slip (either sign), before the load.
float WheelCurveValue(const WheelFrictionCurve& curve, float slip);

// The two curves a wheel hands the kit as its tyre-force data.
struct WheelTireCurves
{
    WheelFrictionCurve forward;
    WheelFrictionCurve sideways;
};

// The kit's tyre-force function over a wheel's curves (shaderData, a
// WheelTireCurves): the forces from the slips and the load within the
// friction ellipse, and the torque they put on the wheel.
void WheelTireForce(const void* shaderData, float tireFriction, float longSlip, float latSlip, float camber,
                    float wheelOmega, float wheelRadius, float recipWheelRadius, float restTireLoad,
                    float normalisedTireLoad, float tireLoad, float gravity, float recipGravity, float& wheelTorque,
                    float& tireLongForceMag, float& tireLatForceMag, float& tireAlignMoment);

// One wheel of the kit vehicle of the nearest Rigidbody up the hierarchy
// (class 146): no kit shape, a slot in the body's vehicle with its
// suspension, wheel and tyre settings; the body's mass is shared out over
// its wheels as sprung masses. The body's vehicle grows by replacement (a
// kit vehicle cannot grow) and goes with its last wheel. Main thread.
class WheelCollider : public Collider
{
    REGISTER_DERIVED_CLASS(WheelCollider, Collider, 146)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kMaxWheels = 20;

    WheelCollider(MemLabelId label, ObjectCreationMode mode);

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void ResetFromContext() override;
    void Deactivate(int kind) override;
    bool SupportsMaterial() const override { return false; }
    bool SupportsIsTrigger() const override { return false; }
    Rigidbody* GetAttachedRigidbody() override { return m_AttachedBody; }
    void Create(Rigidbody* ignore) override;
    void ScaleChanged() override {}
    void Cleanup() override;
    void CreateIfNeeded() override { GetWheelIndex(); }
    void TransformChanged(int mask) override;

    void SetCenter(const Vector3f& center);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetRadius(float radius);
    float GetRadius() const { return m_Radius; }
    void SetSuspensionSpring(const JointSpring& spring);
    const JointSpring& GetSuspensionSpring() const { return m_SuspensionSpring; }
    void SetSuspensionDistance(float distance);
    float GetSuspensionDistance() const { return m_SuspensionDistance; }
    void SetForceAppPointDistance(float distance);
    float GetForceAppPointDistance() const { return m_ForceAppPointDistance; }
    void SetWheelMass(float mass);
    float GetWheelMass() const { return m_Mass; }
    void SetWheelDampingRate(float rate);
    float GetWheelDampingRate() const { return m_WheelDampingRate; }
    void SetForwardFriction(const WheelFrictionCurve& curve);
    const WheelFrictionCurve& GetForwardFriction() const { return m_Curves.forward; }
    void SetSidewaysFriction(const WheelFrictionCurve& curve);
    const WheelFrictionCurve& GetSidewaysFriction() const { return m_Curves.sideways; }

    // Lengths times the Transform's lossy y scale, at least 1e-5.
    float GetScaledRadius() const;
    float GetScaledSuspensionDistance() const;
    float GetScaledForceAppPointDistance() const;

    // The slot in the body's vehicle; registers first when unregistered, active and enabled.
    int GetWheelIndex();
    // Create(ignore) when active and enabled.
    void RecreateWheel(Rigidbody* ignore);
    void UpdateWheelLayer();
    // The own body, or the first body up the hierarchy, skipping ignore.
    Rigidbody* FindWheelRigidbody(Rigidbody* ignore) const;

    // Every enabled slot placed again and the total mass shared out over them.
    static void UpdateVehicleSprungMasses(Rigidbody& body, physx::PxVehicleNoDrive& vehicle, float totalMass);

private:
    bool Registered() const { return m_WheelSlot >= 0 && m_AttachedBody != nullptr; }
    // The body's vehicle while the wheel is registered and the body has an actor.
    physx::PxVehicleNoDrive* LiveVehicle() const;
    void AddWheelSlot(Rigidbody& body);
    void InitWheel(Rigidbody& body, physx::PxVehicleNoDrive& vehicle, int slot);
    // The centre and force point offsets from the body's centre of mass for the travel direction.
    void ComputeWheelGeometry(Rigidbody& body, const Vector3f& direction, Vector3f& centre, Vector3f& forcePoint) const;
    void WritePlacement(Rigidbody& body, physx::PxVehicleNoDrive& vehicle);
    void WriteForcePoints(physx::PxVehicleNoDrive& vehicle);
    void WriteRadius(physx::PxVehicleNoDrive& vehicle);
    void WriteTravel(physx::PxVehicleNoDrive& vehicle);
    void Wake() const;

    Vector3f m_Center = Vector3f(0, 0, 0);
    float m_Radius = 0.5f;
    JointSpring m_SuspensionSpring;
    float m_SuspensionDistance = 0.3f;
    float m_ForceAppPointDistance = 0.0f;
    float m_Mass = 20.0f;
    float m_WheelDampingRate = 0.25f;
    WheelTireCurves m_Curves;
    Rigidbody* m_AttachedBody = nullptr;
    int m_WheelSlot = -1;
};

void RegisterWheelColliderClass();
