#include "Runtime/Galvrin/Layers.h"

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/BlendOperations.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/StateMachineMessages.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "Runtime/Galvrin/XformMath.h"

namespace galvrin
{
void IntegrateRootMotion(const AvatarConstant& avatar, const AvatarInput&, const AvatarOutput& output,
                         AvatarMemory& memory, AvatarWorkspace&)
{
    if (output.m_MotionOutput == nullptr)
        return;
    xform delta = MotionDelta(*output.m_MotionOutput);
    const Human* human = avatar.m_Human.Get();
    if (human != nullptr && human->m_Skeleton.Get() != nullptr && human->m_Skeleton->m_Count != 0)
        delta.t = Scale3(delta.t, human->m_Scale);
    memory.m_AvatarX = Compose(memory.m_AvatarX, delta);
}

void SaveLayerState(const BlendingState& result, BlendingState& saved, bool generic, bool human,
                    const HumanPoseMask& bodyMask)
{
    if (const ValueArray* values = result.m_DynamicValuesBlending.Get())
        if (ValueArray* to = saved.m_DynamicValuesBlending.Get())
            CopyValueArray(*values, *to);
    if (const ValueArrayMask* mask = result.m_DynamicValuesBlendingMask.Get())
        if (ValueArrayMask* to = saved.m_DynamicValuesBlendingMask.Get())
            MaskCopy(*to, *mask);
    if (const MotionOutput* motion = result.m_MotionBlending.Get())
        if (MotionOutput* to = saved.m_MotionBlending.Get())
            CopyMotion(*to, *motion, generic, human, bodyMask);
    if (human)
        if (const HumanPose* pose = result.m_HumanPoseBlending.Get())
            if (HumanPose* to = saved.m_HumanPoseBlending.Get())
                *to = *pose;
}

void AdjustEnteredClipTimes(EvaluatedClip& clip, uint32_t messageMask)
{
    if ((messageMask & kStateEnter) == 0)
        return;
    if (clip.time == 0.0f)
        clip.previousTime = -0.000001f;
    else if (clip.time == 1.0f)
        clip.previousTime = 1.000001f;
}

void WritePoseToValues(const SkeletonPose& pose, const int32_t* nodeBinding, ValueArray& values)
{
    if (nodeBinding == nullptr || pose.m_X.IsNull())
        return;
    auto put = [](int32_t index, uint32_t count, OffsetPtr<float4>& row, const float4& value) {
        if (index >= 0 && static_cast<uint32_t>(index) < count && !row.IsNull())
            row[static_cast<uint32_t>(index)] = value;
    };
    for (uint32_t i = 0; i < pose.m_Count; ++i)
    {
        const int32_t* binding = nodeBinding + 3 * static_cast<size_t>(i);
        const xform& x = pose.m_X[i];
        put(binding[0], values.m_PositionCount, values.m_PositionValues, x.t);
        put(binding[1], values.m_QuaternionCount, values.m_QuaternionValues, x.q);
        put(binding[2], values.m_ScaleCount, values.m_ScaleValues, x.s);
    }
}
}
