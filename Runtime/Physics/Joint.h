#pragma once
#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Physics/JointRecords.h"

namespace physx
{
class PxJoint;
class PxRigidActor;
}

class Rigidbody;

// Degrees to radians as the joints have always turned them for the kit.
inline float JointRadians(float degrees)
{
    return degrees / 360.0f * 2.0f * 3.1415927f;
}

// The base of the joints (class 57, abstract): couples the Rigidbody of its
// own game object to a connected body, or to the world when there is none,
// through one kit joint. It owns the kit joint, the anchor and axis, the
// connected anchor's auto-configuration, the break thresholds and the
// collision and preprocessing switches, attaches the two kit actors and
// computes both joint frames; each concrete joint makes its kind of kit joint
// and maps its own settings. The setters change a created kit joint at once;
// otherwise they only store, and Create applies them later. Main thread.
class Joint : public Component
{
    REGISTER_DERIVED_ABSTRACT_CLASS(Joint, Component, 57)
    DECLARE_OBJECT_SERIALIZE()
public:
    // UpdateFrames flags.
    static constexpr int kAxes = 1;
    static constexpr int kAnchor = 2;

    Joint(MemLabelId label, ObjectCreationMode mode);

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void Deactivate(int kind) override;

    void SetAxis(const Vector3f& axis);
    const Vector3f& GetAxis() const { return m_Axis; }
    void SetAnchor(const Vector3f& anchor);
    const Vector3f& GetAnchor() const { return m_Anchor; }
    void SetConnectedAnchor(const Vector3f& anchor);
    const Vector3f& GetConnectedAnchor() const { return m_ConnectedAnchor; }
    void SetAutoConfigureConnectedAnchor(bool value);
    bool GetAutoConfigureConnectedAnchor() const { return m_AutoConfigureConnectedAnchor; }
    void SetEnableCollision(bool value);
    bool GetEnableCollision() const { return m_EnableCollision; }
    // Stored; they reach the kit at the next creation.
    void SetBreakForce(float force) { m_BreakForce = force; }
    float GetBreakForce() const { return m_BreakForce; }
    void SetBreakTorque(float torque) { m_BreakTorque = torque; }
    float GetBreakTorque() const { return m_BreakTorque; }
    void SetEnablePreprocessing(bool value) { m_EnablePreprocessing = value; }
    bool GetEnablePreprocessing() const { return m_EnablePreprocessing; }
    // Stored; the body is attached at the next creation.
    void SetConnectedBody(PPtr<Rigidbody> body) { m_ConnectedBody = body; }
    PPtr<Rigidbody> GetConnectedBody() const { return m_ConnectedBody; }

    // The world anchor and the two world frame axes.
    virtual void GetWorldAnchorAndAxes(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const;
    // Creates or re-creates the kit joint and applies every setting.
    virtual void Create() = 0;
    // When active and created: the frame update.
    virtual void UpdateFrames(int flags);

    void ReleaseKitJoint();
    // The common tail of every creation: thresholds, flags, both actors and
    // the frames. ownSlot is the kit actor slot of the own body (0 or 1).
    void FinishCreate(int ownSlot);
    // The connected anchor in the world; with autoConfigure, m_ConnectedAnchor
    // is first worked out from m_Anchor.
    Vector3f GetConnectedWorldAnchor(bool autoConfigure);
    // The kit constraint's current force and torque (zero without a kit joint).
    void GetConstraintForce(Vector3f& linear, Vector3f& angular) const;
    physx::PxJoint* GetKitJoint() const { return m_Joint; }

protected:
    template<class TransferFunction>
    void TransferHead(TransferFunction& transfer, bool anchors, bool axis);
    template<class TransferFunction>
    void TransferTail(TransferFunction& transfer);
    // The frame update of both actor slots (flags: kAxes, kAnchor): the own
    // body's frame goes to the own body's slot.
    void RunFrameUpdate(int flags);
    // Whether the own body takes the kit's actor slot 1.
    virtual bool OwnBodyInSlot1() const { return false; }
    Rigidbody* OwnBody() const;
    Rigidbody* ConnectedBody() const;
    // For a new kit joint: the own body's kit actor (made when missing) and
    // the connected body's when it is active (null: the world). False when
    // the game object has no body (only loaded data can lack one).
    bool KitActors(physx::PxRigidActor*& own, physx::PxRigidActor*& other);

    physx::PxJoint* m_Joint = nullptr;
    bool m_FramesInitialised = false;

private:
    bool m_AutoConfigureConnectedAnchor = true;
    Vector3f m_Anchor = Vector3f(0, 0, 0);
    Vector3f m_ConnectedAnchor = Vector3f(0, 0, 0);
    Vector3f m_Axis = Vector3f(1, 0, 0);
    float m_BreakForce;
    float m_BreakTorque;
    bool m_EnableCollision = false;
    bool m_EnablePreprocessing = true;
    PPtr<Rigidbody> m_ConnectedBody;
};

// Keeps the relative pose of the two bodies as it was at creation (class
// 138); only the connected body and the tail are stored.
class FixedJoint : public Joint
{
    REGISTER_DERIVED_CLASS(FixedJoint, Joint, 138)
    DECLARE_OBJECT_SERIALIZE()
public:
    FixedJoint(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void Create() override;
};

// Turns about one axis (class 59), with optional limits, a spring towards a
// target angle and a motor: on a kit revolute joint, or on a kit D6 joint
// whose twist carries the spring when the spring is used without the motor.
// Every creation makes the kit joint afresh, keeping the frames it had.
class HingeJoint : public Joint
{
    REGISTER_DERIVED_CLASS(HingeJoint, Joint, 59)
    DECLARE_OBJECT_SERIALIZE()
public:
    HingeJoint(MemLabelId label, ObjectCreationMode mode);
    void CheckConsistency() override;
    void Create() override;

    JointLimits m_Limits;
    JointSpring m_Spring;
    JointMotor m_Motor;
    bool m_UseLimits = false;
    bool m_UseMotor = false;
    bool m_UseSpring = false;
    // While the kit joint is a D6 joint (not stored).
    bool m_D6Mode = false;

private:
    void ApplyLimits();
    void WakeActors();
};

// Keeps the distance between its two anchors between a minimum and a
// maximum with a spring (class 145), on a kit distance joint. The axis is not
// stored.
class SpringJoint : public Joint
{
    REGISTER_DERIVED_CLASS(SpringJoint, Joint, 145)
    DECLARE_OBJECT_SERIALIZE()
public:
    SpringJoint(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void Create() override;

    float m_MinDistance = 0.0f;
    float m_MaxDistance = 0.0f;
    float m_Spring = 10.0f;
    float m_Damper = 0.2f;
};

// Registers the joint classes in place of their placeholders.
void RegisterJointClasses();
