/*
 * Moves the joints' small records to and from stored data, field by field, in a fixed order and
 * under fixed names. One template per record serves reading and writing alike, and the
 * instantiations at the end make them available to code that sees only the declarations. Soft
 * limits in the old form are read through a type of their own, then split into a limit and a
 * spring by conversion functions that work on plain values.
 */
#include "Runtime/Physics/JointRecords.h"

#include <algorithm>

#include "Runtime/Serialize/TransferFunctions.h"

template<class TransferFunction>
void JointSpring::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(spring, "spring", kPlainEditorMask);
    transfer.Transfer(damper, "damper", kPlainEditorMask);
    transfer.Transfer(targetPosition, "targetPosition", kPlainEditorMask);
}

template<class TransferFunction>
void JointMotor::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(targetVelocity, "targetVelocity", kPlainEditorMask);
    transfer.Transfer(force, "force");
    transfer.Transfer(freeSpin, "freeSpin", kIntegerAsBooleanMask);
}

template<class TransferFunction>
void JointLimits::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(min, "min", kPlainEditorMask);
    transfer.Transfer(max, "max", kPlainEditorMask);
    // The fallback below asks about the last property transferred, so no other transfer may come
    // between this line and that test.
    transfer.Transfer(bounciness, "bounciness", kPlainEditorMask);
    // Older records bounced at each end on its own: the larger bounce serves both.
    if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
        if (!transfer.DidReadLastProperty())
        {
            float minBounce = 0.0f, maxBounce = 0.0f;
            transfer.Transfer(minBounce, "minBounce");
            transfer.Transfer(maxBounce, "maxBounce");
            // A record with minBounce 0.2 and maxBounce 0.5 ends with bounciness 0.5.
            bounciness = std::max(minBounce, maxBounce);
        }
    transfer.Transfer(bounceMinVelocity, "bounceMinVelocity", kPlainEditorMask);
    transfer.Transfer(contactDistance, "contactDistance", kPlainEditorMask);
}

template<class TransferFunction>
void SoftJointLimit::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(limit, "limit", kPlainEditorMask);
    transfer.Transfer(bounciness, "bounciness", kPlainEditorMask);
    transfer.Transfer(contactDistance, "contactDistance", kPlainEditorMask);
}

template<class TransferFunction>
void SoftJointLimitSpring::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(spring, "spring", kPlainEditorMask);
    transfer.Transfer(damper, "damper", kPlainEditorMask);
}

template<class TransferFunction>
void JointDrive::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(mode, "mode", kPlainEditorMask);
    transfer.Transfer(positionSpring, "positionSpring", kPlainEditorMask);
    transfer.Transfer(positionDamper, "positionDamper", kPlainEditorMask);
    transfer.Transfer(maximumForce, "maximumForce", kPlainEditorMask);
}

template<class TransferFunction>
void SoftJointLimit_Orvex4::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(limit, "limit");
    transfer.Transfer(bounciness, "bounciness");
    transfer.Transfer(spring, "spring");
    transfer.Transfer(damper, "damper");
}

// Spring and damper are left out here and have to be fetched with ToSpring or SharedSpring: limit
// 30, bounciness 0.5, spring 100, damper 5 becomes limit 30, bounciness 0.5, contact distance 0.
SoftJointLimit SoftJointLimit_Orvex4::ToLimit() const
{
    SoftJointLimit converted;
    converted.limit = limit;
    converted.bounciness = bounciness;
    converted.contactDistance = 0.0f;
    return converted;
}

SoftJointLimitSpring SoftJointLimit_Orvex4::ToSpring() const
{
    SoftJointLimitSpring converted;
    converted.spring = spring;
    converted.damper = damper;
    return converted;
}

// Spring and damper are compared separately, so the result can mix the two limits: springs 100 and
// 50 with dampers 1 and 4 give spring 100 and damper 4.
SoftJointLimitSpring SoftJointLimit_Orvex4::SharedSpring(const SoftJointLimit_Orvex4& a, const SoftJointLimit_Orvex4& b)
{
    SoftJointLimitSpring shared;
    shared.spring = std::max(a.spring, b.spring);
    shared.damper = std::max(a.damper, b.damper);
    return shared;
}

// The templates are defined in this source file, so a new record needs its own line here or its
// users fail to link.
INSTANTIATE_TEMPLATE_TRANSFER(JointSpring)
INSTANTIATE_TEMPLATE_TRANSFER(JointMotor)
INSTANTIATE_TEMPLATE_TRANSFER(JointLimits)
INSTANTIATE_TEMPLATE_TRANSFER(SoftJointLimit)
INSTANTIATE_TEMPLATE_TRANSFER(SoftJointLimitSpring)
INSTANTIATE_TEMPLATE_TRANSFER(JointDrive)
INSTANTIATE_TEMPLATE_TRANSFER(SoftJointLimit_Orvex4)
