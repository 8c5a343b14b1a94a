#pragma once
// The small stored records the joints share (and the wheel collider's
// suspension spring): springs, motors, limits and drives. Angles are in
// degrees; every field is 32 bits and none is aligned inside a record.
#include <cstdint>

#include "Runtime/Serialize/SerializeTraits.h"

struct JointSpring
{
    float spring = 0.0f;
    float damper = 0.0f;
    // An angle in degrees for the hinge.
    float targetPosition = 0.0f;
    DECLARE_SERIALIZE(JointSpring)
};

struct JointMotor
{
    // Degrees per second.
    float targetVelocity = 0.0f;
    float force = 0.0f;
    // 0 or 1.
    int32_t freeSpin = 0;
    DECLARE_SERIALIZE(JointMotor)
};

struct JointLimits
{
    // min, max and contactDistance in degrees.
    float min = 0.0f;
    float max = 0.0f;
    float bounciness = 0.0f;
    float bounceMinVelocity = 0.2f;
    float contactDistance = 0.0f;
    DECLARE_SERIALIZE(JointLimits)
};

struct SoftJointLimit
{
    float limit = 0.0f;
    float bounciness = 0.0f;
    float contactDistance = 0.0f;
    DECLARE_SERIALIZE(SoftJointLimit)
};

struct SoftJointLimitSpring
{
    float spring = 0.0f;
    float damper = 0.0f;
    DECLARE_SERIALIZE(SoftJointLimitSpring)
};

struct JointDrive
{
    enum Mode
    {
        kPosition = 1,
        kVelocity = 2
    };
    // A bit set of Mode: 3 is both, 0 none.
    int32_t mode = 0;
    float positionSpring = 0.0f;
    float positionDamper = 0.0f;
    float maximumForce = 0.0f;
    DECLARE_SERIALIZE(JointDrive)
};

// How classes of stored type version 1 kept every soft limit: the spring
// lived in the limit. Read only, by conversion.
struct SoftJointLimit_Orvex4
{
    float limit = 0.0f;
    float bounciness = 0.0f;
    float spring = 0.0f;
    float damper = 0.0f;
    DECLARE_SERIALIZE(SoftJointLimit_Orvex4)

    // The limit part as a current limit (contact distance 0).
    SoftJointLimit ToLimit() const;
    // The spring that now serves this limit alone.
    SoftJointLimitSpring ToSpring() const;
    // The spring two old limits now share: each value the larger of the two.
    static SoftJointLimitSpring SharedSpring(const SoftJointLimit_Orvex4& a, const SoftJointLimit_Orvex4& b);
};
