#include "Runtime/Galvrin/HumanClip.h"

#include <algorithm>

#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Galvrin/XformMath.h"

namespace galvrin
{
namespace
{
// The pose's slots from value(curve index, absent default).
template<class Value>
void PoseFromSlots(const ClipMuscleConstant& clip, HumanPose& pose, Value value)
{
    auto slot = [&](uint32_t s, float absent) {
        const int32_t index = clip.m_IndexArray[s];
        return index >= 0 ? value(static_cast<uint32_t>(index), absent) : absent;
    };
    auto transform = [&](uint32_t first, xform& x) {
        x.t = float4{slot(first, 0.0f), slot(first + 1, 0.0f), slot(first + 2, 0.0f), 0.0f};
        x.q = Normalize(float4{slot(first + 3, 0.0f), slot(first + 4, 0.0f), slot(first + 5, 0.0f), slot(first + 6, 1.0f)});
    };
    transform(kRootCurveStart, pose.m_RootX);
    pose.m_RootX.s = float4{1.0f, 1.0f, 1.0f, 1.0f};
    for (uint32_t g = 0; g < kHumanGoalCount; ++g)
        transform(kGoalCurveStart + 7 * g, pose.m_GoalArray[g].m_X);
    for (uint32_t m = 0; m < kHumanMuscleCount; ++m)
        pose.m_DoFArray[m] = slot(kMuscleCurveStart + m, 0.0f);
    for (uint32_t f = 0; f < kHandMuscleCount; ++f)
    {
        pose.m_LeftHandPose.m_DoFArray[f] = slot(kLeftHandCurveStart + f, 0.0f);
        pose.m_RightHandPose.m_DoFArray[f] = slot(kRightHandCurveStart + f, 0.0f);
    }
}

// Reflected across the x = 0 plane.
xform Mirrored(const xform& x)
{
    xform m = x;
    m.t.x = -x.t.x;
    m.q = float4{x.q.x, -x.q.y, -x.q.z, x.q.w};
    return m;
}

xform Scaled(const xform& x, float w)
{
    xform s;
    s.t = Scale3(x.t, w);
    s.q = Normalize(float4{x.q.x * w, x.q.y * w, x.q.z * w, x.q.w});
    return s;
}

}

void HumanPoseFromValues(const ClipMuscleConstant& clip, const float* values, uint32_t count, HumanPose& pose)
{
    PoseFromSlots(clip, pose, [&](uint32_t index, float absent) {
        return values != nullptr && index < count ? values[index] : absent;
    });
}

void HumanPoseFromStartValues(const ClipMuscleConstant& clip, HumanPose& pose)
{
    PoseFromSlots(clip, pose, [&](uint32_t index, float absent) {
        return !clip.m_ValueArrayDelta.IsNull() && index < clip.m_ValueArrayDeltaCount
                   ? clip.m_ValueArrayDelta[index].m_Start
                   : absent;
    });
}

void MirrorHumanPose(HumanPose& destination, const HumanPose& source)
{
    // Through a copy: source and destination may be one pose.
    const HumanPose from = source;
    destination.m_RootX = Mirrored(from.m_RootX);
    static const float4 kFootFlip{0.0f, 1.0f, 0.0f, 0.0f}, kHandFlip{0.0f, 0.0f, 1.0f, 0.0f};
    for (uint32_t g = 0; g < kHumanGoalCount; ++g)
    {
        xform x = Mirrored(from.m_GoalArray[g ^ 1u].m_X);
        x.q = Multiply(x.q, g < 2 ? kFootFlip : kHandFlip);
        destination.m_GoalArray[g].m_X = x;
    }
    static const float kBody[6] = {1, -1, -1, 1, -1, -1};
    static const float kHead[12] = {1, -1, -1, 1, -1, -1, 1, -1, 1, -1, 1, -1};
    for (int m = 0; m < 6; ++m)
        destination.m_DoFArray[m] = from.m_DoFArray[m] * kBody[m];
    for (int m = 0; m < 12; ++m)
        destination.m_DoFArray[6 + m] = from.m_DoFArray[6 + m] * kHead[m];
    for (int m = 0; m < 8; ++m)
    {
        destination.m_DoFArray[18 + m] = from.m_DoFArray[26 + m];
        destination.m_DoFArray[26 + m] = from.m_DoFArray[18 + m];
    }
    for (int m = 0; m < 9; ++m)
    {
        destination.m_DoFArray[34 + m] = from.m_DoFArray[43 + m];
        destination.m_DoFArray[43 + m] = from.m_DoFArray[34 + m];
    }
    std::copy(from.m_RightHandPose.m_DoFArray, from.m_RightHandPose.m_DoFArray + kHandMuscleCount,
              destination.m_LeftHandPose.m_DoFArray);
    std::copy(from.m_LeftHandPose.m_DoFArray, from.m_LeftHandPose.m_DoFArray + kHandMuscleCount,
              destination.m_RightHandPose.m_DoFArray);
}

void ScaleHumanPose(HumanPose& out, const HumanPose& source, float w)
{
    out.m_RootX = Scaled(source.m_RootX, w);
    for (uint32_t g = 0; g < kHumanGoalCount; ++g)
        out.m_GoalArray[g].m_X = Scaled(source.m_GoalArray[g].m_X, w);
    for (uint32_t m = 0; m < kHumanMuscleCount; ++m)
        out.m_DoFArray[m] = source.m_DoFArray[m] * w;
    for (uint32_t f = 0; f < kHandMuscleCount; ++f)
    {
        out.m_LeftHandPose.m_DoFArray[f] = source.m_LeftHandPose.m_DoFArray[f] * w;
        out.m_RightHandPose.m_DoFArray[f] = source.m_RightHandPose.m_DoFArray[f] * w;
    }
}

void AddHumanPose(HumanPose& destination, const HumanPose& source, const HumanPose& delta)
{
    destination.m_RootX = Compose(source.m_RootX, delta.m_RootX);
    for (uint32_t g = 0; g < kHumanGoalCount; ++g)
        destination.m_GoalArray[g].m_X = Compose(source.m_GoalArray[g].m_X, delta.m_GoalArray[g].m_X);
    for (uint32_t m = 0; m < kHumanMuscleCount; ++m)
        destination.m_DoFArray[m] = source.m_DoFArray[m] + delta.m_DoFArray[m];
    for (uint32_t f = 0; f < kHandMuscleCount; ++f)
    {
        destination.m_LeftHandPose.m_DoFArray[f] = source.m_LeftHandPose.m_DoFArray[f] + delta.m_LeftHandPose.m_DoFArray[f];
        destination.m_RightHandPose.m_DoFArray[f] =
            source.m_RightHandPose.m_DoFArray[f] + delta.m_RightHandPose.m_DoFArray[f];
    }
}
}
