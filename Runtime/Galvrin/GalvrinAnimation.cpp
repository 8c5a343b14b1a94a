#include "Runtime/Galvrin/GalvrinAnimation.h"

#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/BindingRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Matrix4x4.h"

namespace galvrin
{
bool GalvrinAnimation::GetSkeletonNodeIndices(Animator&, const uint32_t*, int, uint16_t*)
{
    // No animator has an avatar constant yet: nothing to bind to.
    return false;
}

void GalvrinAnimation::RegisterAnimationBinding(int classID, int bindingType, IAnimationBinding* binding)
{
    GetBindingRegistry().RegisterBinding(classID, bindingType, binding);
}

JobFence* GalvrinAnimation::GetAnimatorJobFence(Animator&)
{
    return nullptr;
}

void AnimatedPoseCallback(AnimatorPoseJobData* request)
{
    if (request == nullptr)
        return;
    // No animator evaluates a pose yet.
    LogMessageFormat(kLogModeError, "", __LINE__, 0, "no animated pose. thread failure.");
    for (int32_t i = 0; i < request->count; ++i)
        request->output[i].SetIdentity();
    DestroyAnimatorPoseJob(request);
}
}
