/*
 * Ties the animator component to the object model: construction, loading, activation and the
 * stored fields. Work on the runtime records, the renderers, the recorder and the manager's lists
 * goes through the callbacks in g_AnimatorRuntimeHooks, each tested for null before its call, so
 * the component also loads and saves without them. Both sides share m_Block, which this code only
 * reads. A skin pose job's record is created here, filled by its requester and given up to
 * ComputeAnimatedSkinPoseJob.
 */
#include "Runtime/Animation/Animator.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(Animator, &Animator::PostInitializeClass, nullptr, &Animator::CleanupClass)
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

// The callbacks run in the destructor's body because the members they work on, such as m_Block and
// m_Renderers, are destroyed only after it.
Animator::~Animator()
{
    if (g_AnimatorRuntimeHooks.destroyRecorder != nullptr)
        g_AnimatorRuntimeHooks.destroyRecorder(*this);
    if (g_AnimatorRuntimeHooks.releaseRenderers != nullptr)
        g_AnimatorRuntimeHooks.releaseRenderers(*this);
    if (g_AnimatorRuntimeHooks.clearRuntimeRecords != nullptr)
        g_AnimatorRuntimeHooks.clearRuntimeRecords(*this);
}

void Animator::CleanupClass()
{
    if (g_AnimatorRuntimeHooks.cleanupClass != nullptr)
        g_AnimatorRuntimeHooks.cleanupClass();
}

void Animator::PostInitializeClass()
{
    // The message handlers belong to the animation module.
    if (g_AnimatorRuntimeHooks.postInitialize != nullptr)
        g_AnimatorRuntimeHooks.postInitialize();
}

void Animator::SetRecordLabel(MemLabelId label)
{
    if (label == m_RecordLabel)
        return;
    if (g_AnimatorRuntimeHooks.clearRuntimeRecords != nullptr)
        g_AnimatorRuntimeHooks.clearRuntimeRecords(*this);
    // The label changes only once the block is empty. Records that are still held must be freed
    // under the label they were made with, so in that case the old label stays.
    if (m_Block.memory == nullptr && m_Block.avatarConstant == nullptr)
        m_RecordLabel = label;
}

bool Animator::HasControllerMemory() const
{
    // The avatar's memory can exist before the controller's part is built, so a block with memory
    // alone still answers false.
    return m_Block.memory != nullptr && !m_Block.memory->m_ControllerMemory.IsNull();
}


namespace
{
// The meta flag of the animator's toggles in its type tree.
constexpr TransferMetaFlags kAnimatorToggleFlags = static_cast<TransferMetaFlags>(0x800000);
}

// The order of these calls is the stored layout, for reading and writing alike; moving one breaks
// existing data.
template<class TransferFunction>
void Animator::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    transfer.Transfer(m_Avatar, "m_Avatar");
    transfer.Transfer(m_Controller, "m_Controller");
    transfer.Transfer(m_CullingMode, "m_CullingMode");
    // Before version 3 the update mode was one toggle: animate physics.
    if (transfer.IsVersionSmallerOrEqual(2))
    {
        // Old data can give only two modes: true becomes kUpdatePhysics (1), false or an absent
        // field kUpdateNormal (0).
        bool animatePhysics = false;
        transfer.Transfer(animatePhysics, "m_AnimatePhysics");
        m_UpdateMode = animatePhysics ? kUpdatePhysics : kUpdateNormal;
    }
    else
        transfer.Transfer(m_UpdateMode, "m_UpdateMode");
    transfer.Transfer(m_ApplyRootMotion, "m_ApplyRootMotion", kAnimatorToggleFlags);
    transfer.Transfer(m_LinearVelocityBlending, "m_LinearVelocityBlending", kAnimatorToggleFlags);
    transfer.Align();
    transfer.Transfer(m_HasTransformHierarchy, "m_HasTransformHierarchy", kAnimatorToggleFlags);
    transfer.Transfer(m_AllowConstantClipSamplingOptimization, "m_AllowConstantClipSamplingOptimization");
    transfer.Align();
}

// The avatar and controller references are left as they are.
void Animator::Reset()
{
    Super::Reset();
    m_CullingMode = kCullAlwaysAnimate;
    m_UpdateMode = kUpdateNormal;
    m_ApplyRootMotion = false;
    m_HasTransformHierarchy = true;
}

void Animator::OnAfterLoad(int mode)
{
    // The behaviour's step joins or leaves the manager by enabled and active.
    Super::OnAfterLoad(mode);
    if (g_AnimatorRuntimeHooks.afterLoad != nullptr)
        g_AnimatorRuntimeHooks.afterLoad(*this);
}

void Animator::AddToManager()
{
    if (g_AnimatorRuntimeHooks.addToManager != nullptr)
        g_AnimatorRuntimeHooks.addToManager(*this);
}

void Animator::RemoveFromManager()
{
    if (g_AnimatorRuntimeHooks.removeFromManager != nullptr)
        g_AnimatorRuntimeHooks.removeFromManager(*this);
}

void Animator::Deactivate(int kind)
{
    Super::Deactivate(kind);
    // The module's bindings go with the evaluation; whoever bound to the
    // skeleton must bind again. The records follow (built again on the next
    // use), so a pass that deactivated the animator skips it from then on.
    InvokeEvent(kBindingsCleared);
    // Comes after the event, so listeners hear of the unbinding while the records still exist.
    if (g_AnimatorRuntimeHooks.clearRuntimeRecords != nullptr)
        g_AnimatorRuntimeHooks.clearRuntimeRecords(*this);
    if (g_AnimatorRuntimeHooks.releaseRenderers != nullptr)
        g_AnimatorRuntimeHooks.releaseRenderers(*this);
}

AnimatorPoseJobData* CreateAnimatorPoseJob()
{
    return ORVEX_NEW(AnimatorPoseJobData, kMemAnimation)();
}

void DestroyAnimatorPoseJob(AnimatorPoseJobData* job)
{
    if (job == nullptr)
        return;
    // The record holds one reference. Code that releases it earlier must null meshData, or it
    // would be released twice.
    if (job->meshData != nullptr)
        ThreadSharedObject::Release(job->meshData, kMemVertexData);
    ORVEX_DELETE(job, kMemAnimation);
}

// Takes over the record: the callback frees it, or it is freed here with the output matrices left
// unwritten. The caller must not touch it after scheduling.
void ComputeAnimatedSkinPoseJob(void* job)
{
    AnimatorPoseJobData* data = static_cast<AnimatorPoseJobData*>(job);
    if (ComputeAnimatedSkinPose != nullptr)
        ComputeAnimatedSkinPose(data);
    else
        DestroyAnimatorPoseJob(data);
}
