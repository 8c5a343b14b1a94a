/*
 * Builds the starting state of the human description, its hands and the poses that go with it. The
 * constructors of Human and Hand run the same init functions a caller can use to reset an existing
 * record, so both ways end in equal values.
 */
#include "Runtime/Galvrin/Human.h"

namespace galvrin
{
namespace
{
// The body's mass in body-bone order; each bone gets its share of the sum.
const float kHumanBoneMassTable[kHumanBoneCount] = {12.0f, 10.0f, 10.0f, 4.0f, 4.0f, 0.8f, 0.8f, 2.5f,
                                                    24.0f, 1.0f,  4.0f,  0.5f, 0.5f, 2.0f, 2.0f, 1.5f,
                                                    1.5f,  0.5f,  0.5f,  0.2f, 0.2f, 0.0f, 0.0f, 0.0f};
}

void InitHumanPose(HumanPose& pose)
{
    pose = HumanPose();
}

void InitHandPose(HandPose& pose)
{
    pose = HandPose();
}

Hand::Hand()
{
    InitHand(*this);
}

void InitHand(Hand& hand)
{
    for (int32_t& bone : hand.m_HandBoneIndex)
        bone = -1;
}

Human::Human()
{
    InitHuman(*this);
}

void InitHuman(Human& human)
{
    human.m_RootX = xform();
    human.m_Skeleton.Reset();
    human.m_SkeletonPose.Reset();
    human.m_LeftHand.Reset();
    human.m_RightHand.Reset();
    human.m_HandlesCount = 0;
    human.m_Handles.Reset();
    human.m_ColliderCount = 0;
    human.m_ColliderArray.Reset();
    // Accumulated in table order in single precision.
    float sum = 0.0f;
    for (float mass : kHumanBoneMassTable)
        sum += mass;
    for (int i = 0; i < kHumanBoneCount; ++i)
    {
        human.m_HumanBoneIndex[i] = -1;
        // The table sums to about 82.5, so the shares add up to about 1: the hips get 12 / 82.5,
        // roughly 0.145, and the eyes and jaw, with 0 in the table, get 0.
        human.m_HumanBoneMass[i] = kHumanBoneMassTable[i] / sum;
        human.m_ColliderIndex[i] = -1;
    }
    human.m_Scale = 1.0f;
    human.m_ArmTwist = 0.5f;
    human.m_ForeArmTwist = 0.5f;
    human.m_UpperLegTwist = 0.5f;
    human.m_LegTwist = 0.5f;
    human.m_ArmStretch = 0.05f;
    human.m_LegStretch = 0.05f;
    human.m_FeetSpacing = 0.0f;
    human.m_HasLeftHand = false;
    human.m_HasRightHand = false;
}
}
