#pragma once
// The 2D joints: one Box2D joint tying the Rigidbody2D of the component's
// object to a connected Rigidbody2D or to the world's ground body. The base
// (Joint2D, 230) owns the joint's life cycle; AnchoredJoint2D (229) adds the
// anchors; five joints build their Box2D kinds (231 spring, 232 distance,
// 233 hinge, 234 slider, 235 wheel). A joint is rebuilt wholly from its
// fields and the bodies' current poses and scales; hinge and slider carry
// their reference angle from one build to the next. Main thread only.
#include <cmath>
#include <type_traits>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"

class b2Joint;
struct b2Vec2;
struct b2JointDef;
class Rigidbody2D;

struct JointMotor2D
{
    DECLARE_SERIALIZE(JointMotor2D)
    float m_MotorSpeed = 0.0f;  // degrees per second
    float m_MaximumMotorForce = 10000.0f;
};

struct JointAngleLimits2D
{
    DECLARE_SERIALIZE(JointAngleLimits2D)
    float m_LowerAngle = 0.0f;  // degrees
    float m_UpperAngle = 359.0f;
};

struct JointTranslationLimits2D
{
    DECLARE_SERIALIZE(JointTranslationLimits2D)
    float m_LowerTranslation = 0.0f;
    float m_UpperTranslation = 0.0f;
};

struct JointSuspension2D
{
    DECLARE_SERIALIZE(JointSuspension2D)
    float m_DampingRatio = 0.7f;
    float m_Frequency = 2.0f;  // Hz
    float m_Angle = 90.0f;     // degrees
};

// In the header: stored suspensions are read wherever a reader meets one.
template<class TransferFunction>
void JointSuspension2D::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(m_DampingRatio, "m_DampingRatio");
    transfer.Transfer(m_Frequency, "m_Frequency");
    transfer.Transfer(m_Angle, "m_Angle");
    // Older suspensions kept an axis instead of its angle.
    if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
        if (transfer.IsVersionAtMost(1))
        {
            Vector2f axis(NAN, NAN);
            transfer.Transfer(axis, "m_LocalAxis");
            m_Angle = std::isfinite(axis.x) && std::isfinite(axis.y) ? std::atan2(axis.y, axis.x) * 0.5f / 3.1415927f * 360.0f : 90.0f;
        }
}

class Joint2D : public Behaviour
{
    REGISTER_DERIVED_ABSTRACT_CLASS(Joint2D, Behaviour, 230)
    DECLARE_OBJECT_SERIALIZE()
public:
    Joint2D(MemLabelId label, ObjectCreationMode mode);
    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void Reset() override;
    void Deactivate(int kind) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    virtual void BuildJoint() = 0;
    virtual void ReleaseJoint(bool forgetReference);
    // The spring and the suspension follow the bodies' masses.
    virtual void MassesChanged() {}
    void RebuildJoint(bool forgetReference);
    // Fills the common part and creates the joint; wakes both bodies.
    void CreateFromDefinition(b2JointDef& definition);

    b2Joint* GetJoint() const { return m_Joint; }
    // The world is going: the joint goes with it.
    void ForgetJoint();

    PPtr<Rigidbody2D> m_ConnectedRigidBody;
    bool m_EnableCollision = false;

protected:
    b2Joint* m_Joint = nullptr;
};

class AnchoredJoint2D : public Joint2D
{
    REGISTER_DERIVED_ABSTRACT_CLASS(AnchoredJoint2D, Joint2D, 229)
    DECLARE_OBJECT_SERIALIZE()
public:
    AnchoredJoint2D(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    void SetAnchor(const Vector2f& anchor);
    void SetConnectedAnchor(const Vector2f& anchor);

    Vector2f m_Anchor = Vector2f(0.0f, 0.0f);
    Vector2f m_ConnectedAnchor = Vector2f(0.0f, 0.0f);

protected:
    // The common start of a build: false when there is nothing to build;
    // else the scaled anchors and the connected component (null: the ground).
    bool PrepareBuild(b2Vec2& anchorA, b2Vec2& anchorB, Rigidbody2D*& connected) const;
};

class SpringJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(SpringJoint2D, AnchoredJoint2D, 231)
    DECLARE_OBJECT_SERIALIZE()
public:
    SpringJoint2D(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    void BuildJoint() override;
    void MassesChanged() override;

    float m_Distance = 1.0f;
    float m_DampingRatio = 0.0f;
    float m_Frequency = 1.0f;
};

class DistanceJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(DistanceJoint2D, AnchoredJoint2D, 232)
    DECLARE_OBJECT_SERIALIZE()
public:
    DistanceJoint2D(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    void BuildJoint() override;

    float m_Distance = 1.0f;
    bool m_MaxDistanceOnly = false;
};

class HingeJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(HingeJoint2D, AnchoredJoint2D, 233)
    DECLARE_OBJECT_SERIALIZE()
public:
    HingeJoint2D(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    void BuildJoint() override;
    void ReleaseJoint(bool forgetReference) override;

    bool m_UseMotor = false;
    JointMotor2D m_Motor;
    bool m_UseLimits = false;
    JointAngleLimits2D m_AngleLimits;
    float m_SavedReferenceAngle = 0.0f;  // radians, not stored
    bool m_ReferenceAngleValid = false;
};

class SliderJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(SliderJoint2D, AnchoredJoint2D, 234)
    DECLARE_OBJECT_SERIALIZE()
public:
    SliderJoint2D(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    void BuildJoint() override;
    void ReleaseJoint(bool forgetReference) override;

    float m_Angle = 0.0f;  // degrees
    bool m_UseMotor = false;
    JointMotor2D m_Motor;
    bool m_UseLimits = false;
    JointTranslationLimits2D m_TranslationLimits;
    float m_SavedReferenceAngle = 0.0f;
    bool m_ReferenceAngleValid = false;
};

class WheelJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(WheelJoint2D, AnchoredJoint2D, 235)
    DECLARE_OBJECT_SERIALIZE()
public:
    WheelJoint2D(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    void BuildJoint() override;
    void MassesChanged() override;

    JointSuspension2D m_Suspension;
    bool m_UseMotor = false;
    JointMotor2D m_Motor;
};

// The 2D joint classes take their placeholders' places.
void RegisterJoint2DClasses();
