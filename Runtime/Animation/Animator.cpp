#include "Runtime/Animation/Animator.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(Animator, &Animator::PostInitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Animator)

ComputeAnimatedSkinPoseFunction ComputeAnimatedSkinPose = nullptr;
AnimatorRuntimeHooks g_AnimatorRuntimeHooks;

void RegisterAnimatorClass()
{
    ReplacePlaceholderClass(Animator::kClassID, &RegisterClass_Animator);
}

Animator::Animator(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_RecordLabel(kMemAnimation), m_ControllerNode(this), m_AvatarNode(this)
{
}

Animator::~Animator()
{
    if (g_AnimatorRuntimeHooks.clearRuntimeRecords != nullptr)
        g_AnimatorRuntimeHooks.clearRuntimeRecords(*this);
}

void Animator::PostInitializeClass()
{
    // The message handlers belong to the animation module.
    if (g_AnimatorRuntimeHooks.postInitialize != nullptr)
        g_AnimatorRuntimeHooks.postInitialize();
}

bool Animator::HasControllerMemory() const
{
    return m_Block.memory != nullptr && !m_Block.memory->m_ControllerMemory.IsNull();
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
    // skeleton must bind again. The records follow (built again on the next
    // use), so a pass that deactivated the animator skips it from then on.
    InvokeEvent(kBindingsCleared);
    if (g_AnimatorRuntimeHooks.clearRuntimeRecords != nullptr)
        g_AnimatorRuntimeHooks.clearRuntimeRecords(*this);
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
