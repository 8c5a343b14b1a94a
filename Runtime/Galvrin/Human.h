#pragma once
#include <cstdint>

#include "Runtime/Animation/OffsetPtr.h"
#include "Runtime/Galvrin/GalvrinMath.h"
#include "Runtime/Galvrin/Skeleton.h"

// The human model: 24 body bones, 52 body muscles, 15 finger bones and 20
// finger muscles per hand, four goals (feet, then hands).
namespace galvrin
{
enum HumanBone
{
    kHips,
    kLeftUpperLeg,
    kRightUpperLeg,
    kLeftLowerLeg,
    kRightLowerLeg,
    kLeftFoot,
    kRightFoot,
    kSpine,
    kChest,
    kNeck,
    kHead,
    kLeftShoulder,
    kRightShoulder,
    kLeftUpperArm,
    kRightUpperArm,
    kLeftLowerArm,
    kRightLowerArm,
    kLeftHand,
    kRightHand,
    kLeftToes,
    kRightToes,
    kLeftEye,
    kRightEye,
    kJaw,
    kHumanBoneCount
};

enum
{
    kHumanMuscleCount = 52,
    kFingerCount = 5,
    kPhalanxCount = 3,
    kFingerMotionCount = 4,
    kHandBoneCount = kFingerCount * kPhalanxCount,
    kHandMuscleCount = kFingerCount * kFingerMotionCount,
    kHumanGoalCount = 4,
};

// The goals in order: left foot, right foot, left hand, right hand.
struct HumanGoal
{
    xform m_X;
    float m_WeightT = 0.0f;
    float m_WeightR = 0.0f;
    float4 m_HintT;
    float m_HintWeightT = 0.0f;

    GALVRIN_BLOB_RECORD(HumanGoal, 76)
};

struct HandPose
{
    xform m_GrabX;
    float m_DoFArray[kHandMuscleCount] = {};
    float m_Override = 0.0f;
    float m_CloseOpen = 0.0f;
    float m_InOut = 0.0f;
    float m_Grab = 0.0f;

    GALVRIN_BLOB_RECORD(HandPose, 68)
};

// A new pose: identity transforms, everything else 0.
struct HumanPose
{
    xform m_RootX;
    float4 m_LookAtPosition;
    float4 m_LookAtWeight;
    HumanGoal m_GoalArray[kHumanGoalCount];
    HandPose m_LeftHandPose;
    HandPose m_RightHandPose;
    float m_DoFArray[kHumanMuscleCount] = {};

    GALVRIN_BLOB_RECORD(HumanPose, 224)
};

void InitHumanPose(HumanPose& pose);
void InitHandPose(HandPose& pose);

// The finger bones, finger by finger (thumb to little), proximal to distal:
// nodes of the human skeleton, -1 for none.
struct Hand
{
    int32_t m_HandBoneIndex[kHandBoneCount];

    Hand();
    GALVRIN_BLOB_RECORD(Hand, 4)
};

struct Handle
{
    xform m_X;
    uint32_t m_ParentHumanIndex = 0xFFFFFFFFu;
    uint32_t m_ID = 0xFFFFFFFFu;

    GALVRIN_BLOB_RECORD(Handle, 56)
};

// A collision volume of the human description (nothing of physics).
struct Collider
{
    xform m_X;
    uint32_t m_Type = 1;
    uint32_t m_XMotionType = 0;
    uint32_t m_YMotionType = 0;
    uint32_t m_ZMotionType = 0;
    float m_MinLimitX = 0.0f;
    float m_MaxLimitX = 0.0f;
    float m_MaxLimitY = 0.0f;
    float m_MaxLimitZ = 0.0f;

    GALVRIN_BLOB_RECORD(Collider, 80)
};

// The human description of an avatar: its own skeleton, the body bones on
// it (-1 for a bone the rig lacks) with their mass shares, and the settings
// of twist and stretch.
struct Human
{
    xform m_RootX;
    OffsetPtr<Skeleton> m_Skeleton;
    OffsetPtr<SkeletonPose> m_SkeletonPose;
    OffsetPtr<Hand> m_LeftHand;
    OffsetPtr<Hand> m_RightHand;
    uint32_t m_HandlesCount;
    OffsetPtr<Handle> m_Handles;
    uint32_t m_ColliderCount;
    OffsetPtr<Collider> m_ColliderArray;
    int32_t m_HumanBoneIndex[kHumanBoneCount];
    float m_HumanBoneMass[kHumanBoneCount];
    int32_t m_ColliderIndex[kHumanBoneCount];
    float m_Scale;
    float m_ArmTwist;
    float m_ForeArmTwist;
    float m_UpperLegTwist;
    float m_LegTwist;
    float m_ArmStretch;
    float m_LegStretch;
    float m_FeetSpacing;
    bool m_HasLeftHand;
    bool m_HasRightHand;

    Human();
    GALVRIN_BLOB_RECORD(Human, 128)
};

// The initial values: identity root, no skeleton, pose, hands, handles or
// colliders, every bone and collider index -1, the body's mass shares, scale
// 1, twists 0.5, stretches 0.05, no feet spacing, no hands.
void InitHuman(Human& human);
// Every finger bone -1.
void InitHand(Hand& hand);

// The human skeleton node of a human bone, -1 when the human lacks it.
inline int32_t HumanBoneNode(const Human& human, uint32_t bone)
{
    return bone < kHumanBoneCount ? human.m_HumanBoneIndex[bone] : -1;
}
}
