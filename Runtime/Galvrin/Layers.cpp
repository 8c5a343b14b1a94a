#include "Runtime/Galvrin/Layers.h"

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/BlendOperations.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/Skeleton.h"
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
