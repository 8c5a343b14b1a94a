#include "Runtime/Animation/Animator.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(Animator, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Animator)

ComputeAnimatedSkinPoseFunction ComputeAnimatedSkinPose = nullptr;

void RegisterAnimatorClass()
{
    ReplacePlaceholderClass(Animator::kClassID, &RegisterClass_Animator);
}

Animator::Animator(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

Animator::~Animator()
{
}

template<class TransferFunction>
void Animator::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void Animator::Deactivate(int kind)
{
    Super::Deactivate(kind);
    // The module's bindings go with the evaluation; whoever bound to the
    // skeleton must bind again.
    InvokeEvent(kBindingsCleared);
}

AnimatorPoseJobData* CreateAnimatorPoseJob()
{
    return ORVEX_NEW(AnimatorPoseJobData, kMemAnimation)();
}

void DestroyAnimatorPoseJob(AnimatorPoseJobData* job)
{
    if (job == nullptr)
        return;
    if (job->meshData != nullptr)
        ThreadSharedObject::Release(job->meshData, kMemVertexData);
    ORVEX_DELETE(job, kMemAnimation);
}

void ComputeAnimatedSkinPoseJob(void* job)
{
    AnimatorPoseJobData* data = static_cast<AnimatorPoseJobData*>(job);
    if (ComputeAnimatedSkinPose != nullptr)
        ComputeAnimatedSkinPose(data);
    else
        DestroyAnimatorPoseJob(data);
}
