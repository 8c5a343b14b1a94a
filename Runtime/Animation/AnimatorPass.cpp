#include "Runtime/Animation/AnimatorPass.h"

#include <vector>

#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/Avatar.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/IK.h"
#include "Runtime/Galvrin/Layers.h"
#include "Runtime/Galvrin/Retargeting.h"
#include "Runtime/Galvrin/StateMachines.h"
#include "Runtime/Jobs/JobQueue.h"

using namespace galvrin;

namespace
{
// Main thread only: set before passes run.
AnimatorIKPassCallback* g_IKPassCallback = nullptr;

bool Ready(const AnimatorEvaluationBlock& block)
{
    return block.avatarConstant != nullptr && block.input != nullptr && block.output != nullptr &&
           block.memory != nullptr && block.workspace != nullptr;
}

// Each job touches only its animator's records; the constants are shared
// and only read.
void EvaluationJob(void* data)
{
    Animator& animator = *static_cast<Animator*>(data);
    AnimatorEvaluationBlock& block = animator.GetEvaluationBlock();
    if (!Ready(block))
        return;
    if (animator.m_MultiThreadedStateMachine && block.controllerConstant != nullptr)
    {
        const AnimationSet* set = block.animationSetHolder != nullptr ? block.animationSetHolder->animationSet : nullptr;
        EvaluateStateMachines(block.avatarConstant, *block.input, *block.output, *block.memory, *block.workspace,
                              block.controllerConstant, set);
    }
    IntegrateRootMotion(*block.avatarConstant, *block.input, *block.output, *block.memory, *block.workspace);
}

void AvatarJob(void* data)
{
    AnimatorEvaluationBlock& block = static_cast<Animator*>(data)->GetEvaluationBlock();
    if (Ready(block))
        EvaluateAvatar(*block.avatarConstant, *block.input, *block.output, *block.memory, *block.workspace,
                       block.controllerConstant);
}

void IKJob(void* data)
{
    AnimatorEvaluationBlock& block = static_cast<Animator*>(data)->GetEvaluationBlock();
    if (!Ready(block))
        return;
    // Hints are refreshed by the first IK pass of a frame, before any
    // script set them.
    ControllerWorkspace* controller = block.workspace->m_ControllerWorkspace;
    const bool refresh = controller != nullptr && controller->flag != 0;
    EvaluateIK(*block.avatarConstant, *block.input, *block.output, *block.memory, *block.workspace,
               block.controllerConstant, refresh);
    if (controller != nullptr)
        controller->flag = 0;
    RetargetToAvatar(*block.avatarConstant, *block.input, *block.output, *block.memory, *block.workspace,
                     block.controllerConstant);
}

void WriteBackJob(void* data)
{
    AnimatorEvaluationBlock& block = static_cast<Animator*>(data)->GetEvaluationBlock();
    if (!Ready(block))
        return;
    const AvatarConstant& avatar = *block.avatarConstant;
    const Skeleton* skeleton = avatar.m_AvatarSkeleton.Get();
    const SkeletonPose* defaults = avatar.m_AvatarSkeletonPose.Get();
    SkeletonPose* pose = block.output->m_SkeletonPoseOutput;
    if (skeleton != nullptr && defaults != nullptr && pose != nullptr)
    {
        static const ValueArray kNoValues;
        const ValueArray& values = block.output->m_DynamicValuesOutput != nullptr ? *block.output->m_DynamicValuesOutput
                                                                                    : kNoValues;
        // The reverse map covers the avatar skeleton only when its count says so.
        const int32_t* reverse = avatar.m_HumanSkeletonReverseIndexCount >= skeleton->m_Count
                                     ? avatar.m_HumanSkeletonReverseIndexArray.Get()
                                     : nullptr;
        const int32_t* binding = static_cast<const int32_t*>(block.avatarBindings);
        WriteGenericNodes(*skeleton, *defaults, values, binding, *pose, avatar.m_Human.IsNull() ? nullptr : reverse, 1);
    }
    block.memory->m_SkeletonPoseOutputReady = 1;
}

// The layers whose IK pass is on, each given to the callback.
void RunIKPassCallbacks(Animator& animator)
{
    const ControllerConstant* constant = animator.GetEvaluationBlock().controllerConstant;
    if (g_IKPassCallback == nullptr || constant == nullptr || constant->m_LayerArray.IsNull())
        return;
    for (uint32_t layer = 0; layer < constant->m_LayerCount; ++layer)
    {
        if (!constant->m_LayerArray[layer]->m_IKPass)
            continue;
        g_IKPassCallback(animator, layer);
        // A callback may have released the records.
        if (animator.GetEvaluationBlock().controllerConstant != constant)
            return;
    }
}

void Run(bool onJobs, JobFence& fence, JobFunc* job, Animator& animator, const JobFence& dependsOn)
{
    if (onJobs)
        ScheduleJobDepends(fence, job, &animator, dependsOn);
    else
        job(&animator);
}
}

void SetAnimatorIKPassCallback(AnimatorIKPassCallback* callback)
{
    g_IKPassCallback = callback;
}

void UpdateAnimatorsPass(Animator* const* animators, size_t count, float frameTime, bool onJobs)
{
    std::vector<Animator*> active;
    active.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        Animator* animator = animators[i];
        if (animator == nullptr)
            continue;
        // Last frame's jobs end before the main thread touches the records.
        SyncFence(animator->GetJobFence());
        animator->BuildRuntimeRecords();
        if (!Ready(animator->GetEvaluationBlock()))
            continue;
        animator->PrepareFrame(frameTime);
        animator->RunMainThreadStateMachinePass();
        // A behaviour may have released the records during its messages.
        if (!Ready(animator->GetEvaluationBlock()))
            continue;
        AnimatorEvaluationBlock& block = animator->GetEvaluationBlock();
        block.memory->m_SkeletonPoseOutputReady = 0;
        if (block.workspace->m_ControllerWorkspace != nullptr)
            block.workspace->m_ControllerWorkspace->flag = 1;
        active.push_back(animator);
    }

    std::vector<JobFence> evaluated(active.size()), posed(active.size());
    for (size_t i = 0; i < active.size(); ++i)
    {
        Run(onJobs, evaluated[i], EvaluationJob, *active[i], JobFence());
        Run(onJobs, posed[i], AvatarJob, *active[i], evaluated[i]);
    }
    for (size_t i = 0; i < active.size(); ++i)
    {
        SyncFence(posed[i]);
        RunIKPassCallbacks(*active[i]);
    }
    std::vector<JobFence> solved(active.size());
    for (size_t i = 0; i < active.size(); ++i)
    {
        if (!Ready(active[i]->GetEvaluationBlock()))
            continue;
        Run(onJobs, solved[i], IKJob, *active[i], JobFence());
        Run(onJobs, active[i]->GetJobFence(), WriteBackJob, *active[i], solved[i]);
    }
}
