#pragma once
// The 2D rigid body (class 50): one Box2D body for its game object while the
// object is active. The colliders of the object and of descendants without a
// body of their own put their fixtures on it; the manager writes its pose
// back into the Transform after each step; moves of the Transform from
// anywhere else teleport it. Its mass data follows the stored mass, not the
// fixtures' densities. Main thread only.
#include <cstdint>

#include "Runtime/BaseClasses/Component.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Utilities/dynamic_array.h"

class b2Body;
class b2Joint;
class Collider2D;
class GameObject;
struct AnimatorMoveData;

// A body's poses for smoothing; also its link in the manager's smoothing list.
struct Rigidbody2DInterpolationInfo : ListElement
{
    Rigidbody2D* body = nullptr;
    Vector3f previousStepPosition = Vector3f(0, 0, 0);
    Quaternionf previousStepRotation = Quaternionf::identity;
    // What the Transform was last given by the physics, or last seen to take.
    Vector3f currentPosition = Vector3f(0, 0, 0);
    Quaternionf currentRotation = Quaternionf::identity;
    Vector3f stepPosition = Vector3f(0, 0, 0);
    Quaternionf stepRotation = Quaternionf::identity;
    float savedAngularVelocity = 0.0f;  // radians per second
    bool poseWriteInProgress = false;
    bool previousPoseValid = false;
    bool angularOverrideActive = false;
};

class Rigidbody2D : public Component
{
    REGISTER_DERIVED_CLASS(Rigidbody2D, Component, 50)
    DECLARE_OBJECT_SERIALIZE()
public:
    // m_Constraints bits.
    enum
    {
        kFreezePositionX = 1,
        kFreezePositionY = 2,
        kFreezeRotation = 4,
    };

    Rigidbody2D(MemLabelId label, ObjectCreationMode mode);
    ~Rigidbody2D() override;
    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void Deactivate(int kind) override;

    void CreateBody();
    void SetMass(float mass);
    void SetGravityScale(float scale);
    void SetIsKinematic(bool kinematic);
    void SetSleepingMode(uint8_t mode);
    void UpdateConstraints(bool destroyOnly);
    // The mass rule after Box2D reset the body's mass data.
    void ResetMassData();

    bool IsSleeping() const;
    bool IsBodyActive() const;
    Vector2f GetVelocity() const;
    // Degrees per second; the saved value while the angular override is active.
    float GetAngularVelocity() const;
    // Mode 0: a force for the next step; any other: an impulse. Dynamic bodies only.
    void AddForce(const Vector2f& force, int mode);
    void AddRelativeForce(const Vector2f& force, int mode);
    void AddTorque(float torque, int mode);

    void SavePreviousPose();
    void BeginAngularOverride(float angle);
    void EndAngularOverride();
    void ResetNonFinitePose();
    void RecreateJoints();
    // Appends the distinct colliders with a fixture on the body; their count.
    int GetAttachedColliders(dynamic_array<Collider2D*>& out) const;

    void TransformChanged(int mask);
    void ApplyRootMotion(AnimatorMoveData& data);
    // The world is going: the body goes with it.
    void ForgetBody();

    b2Body* GetBody() const { return m_Body; }
    uint8_t GetInterpolation() const { return m_Interpolate; }
    Rigidbody2DInterpolationInfo& GetInterpolationInfo() { return m_Interpolation; }
    Rigidbody2DDepthNode& GetDepthNode() { return m_DepthNode; }
    b2Joint* GetFreezeJoint(int axis) const { return m_FreezeJoints[axis]; }

    float m_Mass = 1.0f;
    float m_LinearDrag = 0.0f;
    float m_AngularDrag = 0.05f;
    float m_GravityScale = 1.0f;
    bool m_IsKinematic = false;
    uint8_t m_Interpolate = 0;
    uint8_t m_SleepingMode = 1;
    uint8_t m_CollisionDetection = 0;
    int32_t m_Constraints = 0;

private:
    void DestroyBody(int kind);

    b2Body* m_Body = nullptr;
    b2Joint* m_FreezeJoints[2] = {nullptr, nullptr};
    Rigidbody2DDepthNode m_DepthNode;
    Rigidbody2DInterpolationInfo m_Interpolation;
};

// The Rigidbody2D (exact class) of the object, else of the nearest ancestor,
// that is not the excluded one and whose game object is active; null when none.
Rigidbody2D* FindAttachedRigidbody2D(GameObject* gameObject, const Rigidbody2D* excluded);
