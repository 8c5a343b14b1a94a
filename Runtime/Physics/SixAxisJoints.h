#pragma once
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Physics/Joint.h"
#include "Runtime/Physics/JointRecords.h"

// A ball and socket with a limited twist about the axis and a limited swing
// cone about the swing axis and the third axis, each limit soft through a
// spring (class 144), on a kit D6 joint whose linear axes are locked. The
// kit joint is made once; every creation applies the settings again.
class CharacterJoint : public Joint
{
    REGISTER_DERIVED_CLASS(CharacterJoint, Joint, 144)
    DECLARE_OBJECT_SERIALIZE()
public:
    CharacterJoint(MemLabelId label, ObjectCreationMode mode);
    void CheckConsistency() override;
    void Reset() override;
    void GetWorldAnchorAndAxes(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const override;
    void Create() override;
    void SetSwingAxis(const Vector3f& axis);

    Vector3f m_SwingAxis = Vector3f(0, 1, 0);
    SoftJointLimitSpring m_TwistLimitSpring;
    SoftJointLimit m_LowTwistLimit;
    SoftJointLimit m_HighTwistLimit;
    SoftJointLimitSpring m_SwingLimitSpring;
    SoftJointLimit m_Swing1Limit;
    SoftJointLimit m_Swing2Limit;
    bool m_EnableProjection = false;
    float m_ProjectionDistance = 0.0f;
    float m_ProjectionAngle = 0.0f;
};

// The kit's six-axis joint as it is (class 153): each linear and angular axis
// locked, limited or free; a linear limit, a twist limit pair and a swing
// cone with their springs; linear and angular drives towards a target pose
// and velocity; projection; axes in world space; and the two bodies' kit
// actor slots swapped. The kit joint is made once; every creation applies
// every setting again.
class ConfigurableJoint : public Joint
{
    REGISTER_DERIVED_CLASS(ConfigurableJoint, Joint, 153)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum Motion
    {
        kLocked = 0,
        kLimited = 1,
        kFree = 2
    };
    ConfigurableJoint(MemLabelId label, ObjectCreationMode mode);
    void CheckConsistency() override;
    void Reset() override;
    void GetWorldAnchorAndAxes(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const override;
    void Create() override;
    void SetSecondaryAxis(const Vector3f& axis);

    Vector3f m_SecondaryAxis = Vector3f(0, 1, 0);
    int m_XMotion = kFree, m_YMotion = kFree, m_ZMotion = kFree;
    int m_AngularXMotion = kFree, m_AngularYMotion = kFree, m_AngularZMotion = kFree;
    SoftJointLimitSpring m_LinearLimitSpring;
    SoftJointLimit m_LinearLimit;
    SoftJointLimitSpring m_AngularXLimitSpring;
    SoftJointLimit m_LowAngularXLimit;
    SoftJointLimit m_HighAngularXLimit;
    SoftJointLimitSpring m_AngularYZLimitSpring;
    SoftJointLimit m_AngularYLimit;
    SoftJointLimit m_AngularZLimit;
    Vector3f m_TargetPosition = Vector3f(0, 0, 0);
    Vector3f m_TargetVelocity = Vector3f(0, 0, 0);
    JointDrive m_XDrive, m_YDrive, m_ZDrive;
    Quaternionf m_TargetRotation = Quaternionf::identity;
    Vector3f m_TargetAngularVelocity = Vector3f(0, 0, 0);
    // 0: the twist and swing drives; otherwise the slerp drive.
    int m_RotationDriveMode = 0;
    JointDrive m_AngularXDrive, m_AngularYZDrive, m_SlerpDrive;
    // 1: projection on.
    int m_ProjectionMode = 0;
    float m_ProjectionDistance = 0.1f;
    float m_ProjectionAngle = 180.0f;
    bool m_ConfiguredInWorldSpace = false;
    bool m_SwapBodies = false;

protected:
    bool OwnBodyInSlot1() const override { return m_SwapBodies; }

private:
    void ApplySettings();
};
