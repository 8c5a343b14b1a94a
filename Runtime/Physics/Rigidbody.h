#pragma once
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/Component.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Physics/PhysicsManager.h"

namespace physx
{
class PxRigidDynamic;
class PxVehicleNoDrive;
struct PxWheelQueryResult;
}
struct AnimatorMoveData;
class WheelCollider;

// The component that moves its game object under the simulation (class 54):
// one dynamic kit actor that the colliders on the game object and on
// descendants without a body of their own hang their shapes on. It keeps the
// body settings, pushes them to the kit, derives the mass distribution from
// the shapes, applies forces and exchanges poses with its Transform.
// Main thread only.
class Rigidbody : public Component
{
    REGISTER_DERIVED_CLASS(Rigidbody, Component, 54)
    DECLARE_OBJECT_SERIALIZE()
public:
    // m_Constraints bits.
    enum
    {
        kFreezePositionX = 2,
        kFreezePositionY = 4,
        kFreezePositionZ = 8,
        kFreezeRotationX = 16,
        kFreezeRotationY = 32,
        kFreezeRotationZ = 64,
        kFreezeRotation = 112,
    };

    Rigidbody(MemLabelId label, ObjectCreationMode mode);
    ~Rigidbody() override;
    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void SupportedMessagesDidChange(int mask) override;
    void Deactivate(int kind) override;

    void CreateActor(bool inScene);
    void DestroyActor(bool recreateColliders);
    void UpdateMassDistribution();
    void ApplyConstraints();
    void UpdateInterpolationRegistration();
    void UpdateDepthRegistration();
    void SetPoseFromTransform();

    void SetMass(float mass);
    float GetMass() const;
    void SetDrag(float drag);
    void SetAngularDrag(float drag);
    void SetUseGravity(bool useGravity);
    bool GetUseGravity() const { return m_UseGravity; }
    void SetIsKinematic(bool kinematic);
    bool GetIsKinematic() const { return m_IsKinematic; }
    void SetConstraints(int constraints);
    int GetConstraints() const { return m_Constraints; }
    void SetCollisionDetectionMode(int mode);
    int GetCollisionDetectionMode() const { return m_CollisionDetection; }
    void SetDetectCollisions(bool detect);
    bool GetDetectCollisions() const { return m_DetectCollisions; }
    void SetInterpolation(int mode);
    int GetInterpolation() const { return m_Interpolate; }
    void SetCenterOfMass(const Vector3f& center);
    Vector3f GetCenterOfMass() const;
    void SetInertiaTensor(const Vector3f& inertia);
    Vector3f GetInertiaTensor() const;
    void SetInertiaTensorRotation(const Quaternionf& rotation);
    bool GetImplicitMass() const { return m_ImplicitMass; }

    Vector3f GetVelocity() const;
    void SetVelocity(const Vector3f& velocity);
    Vector3f GetAngularVelocity() const;
    void SetAngularVelocity(const Vector3f& velocity);
    Vector3f GetPosition() const;
    Quaternionf GetRotation() const;
    void SetPosition(const Vector3f& position);
    void SetRotation(const Quaternionf& rotation);
    void MoveRotation(const Quaternionf& rotation);
    void SetKinematicTargetPosition(const Vector3f& position);
    void SetKinematicTargetRotation(const Quaternionf& rotation);
    bool IsSleeping() const;
    void WakeUp();

    // Engine force modes: 0 force, 1 impulse, 2 velocity change, 5 acceleration; others force.
    void AddForce(const Vector3f& force, int mode = 0);
    void AddRelativeForce(const Vector3f& force, int mode = 0);
    void AddTorque(const Vector3f& torque, int mode = 0);
    void AddRelativeTorque(const Vector3f& torque, int mode = 0);

    void TransformChanged(int mask);

    // The slot of the vehicle this body carries in the manager's registry, -1 without one.
    void SetVehicleIndex(int index) { m_VehicleIndex = index; }
    int GetVehicleIndex() const { return m_VehicleIndex; }
    // The vehicle of the wheel colliders on this body, with one query result
    // per wheel slot (none without wheels); the wheel colliders keep them.
    physx::PxVehicleNoDrive* GetVehicle() const { return m_Vehicle; }
    const std::vector<physx::PxWheelQueryResult>& GetWheelQueryResults() const { return m_WheelQueryResults; }
    // Where the vehicle update writes them.
    physx::PxWheelQueryResult* GetWheelQueryResultData() { return m_WheelQueryResults.data(); }
    void SetVehicle(physx::PxVehicleNoDrive* vehicle, std::vector<physx::PxWheelQueryResult> results);
    // The animator's root motion ("OnAnimatorMoveBuiltin"), applied once.
    void ApplyRootMotion(AnimatorMoveData& record);

    physx::PxRigidDynamic* GetActor() const { return m_Actor; }
    bool IsInScene() const { return m_InScene; }
    uint32_t GetPoseFlags() const { return m_PoseFlags; }
    void ClearPoseFlag() { m_PoseFlags &= ~1u; }
    RigidbodyInterpolationInfo* GetInterpolationInfo() const { return m_Interpolation; }
    RigidbodyDepthNode& GetDepthNode() { return m_DepthNode; }

    static bool IsFiniteQuaternion(const Quaternionf& q);
    static bool IsUnitQuaternion(const Quaternionf& q);

private:
    void MarkPoseSetDirectly();
    // The sprung masses shared out again when the body has wheels.
    void UpdateWheelMasses();
    // The report request into word 0 of every shape's simulation data.
    void UpdateShapeReports(uint32_t supportedMessages);

    RigidbodyDepthNode m_DepthNode;
    physx::PxRigidDynamic* m_Actor = nullptr;
    int m_VehicleIndex = -1;
    physx::PxVehicleNoDrive* m_Vehicle = nullptr;
    std::vector<physx::PxWheelQueryResult> m_WheelQueryResults;
    float m_Mass = 1.0f;
    float m_Drag = 0.0f;
    float m_AngularDrag = 0.05f;
    bool m_InScene = false;
    bool m_ImplicitMass = true;
    bool m_UseGravity = true;
    bool m_IsKinematic = false;
    int m_Constraints = 0;
    int m_CollisionDetection = 0;
    int m_AppliedCollisionDetection = 0;
    bool m_DetectCollisions = true;
    bool m_AppliedDetectCollisions = true;
    uint8_t m_Interpolate = 0;
    uint32_t m_PoseFlags = 0;
    RigidbodyInterpolationInfo* m_Interpolation = nullptr;
};
