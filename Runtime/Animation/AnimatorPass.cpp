#include "Runtime/Animation/AnimatorPass.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorBinding.h"
#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Animation/AnimatorMoveData.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/Avatar.h"
#include "Runtime/Galvrin/BlendOperations.h"
#include "Runtime/Galvrin/ClipMotion.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/IK.h"
#include "Runtime/Galvrin/Layers.h"
#include "Runtime/Galvrin/Retargeting.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/StateMachineMessages.h"
#include "Runtime/Galvrin/StateMachines.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "Runtime/Galvrin/XformMath.h"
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

// Whether the animator solves IK: a humanoid avatar.
bool TakesPartInIK(const AnimatorEvaluationBlock& block)
{
    const Human* human = block.avatarConstant->m_Human.Get();
    return human != nullptr && human->m_Skeleton.Get() != nullptr && human->m_Skeleton->m_Count != 0;
}

// The animator's view of its controller's set: its own values and defaults.
const AnimationSetBindings& EvaluatedBindings(const AnimatorEvaluationBlock& block)
{
    return block.controllerBindings->evaluated;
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
    if (block.controllerConstant != nullptr && block.animationSetHolder != nullptr && block.controllerBindings != nullptr &&
        block.clipMemory != nullptr)
        EvaluateController(*block.controllerConstant, EvaluatedBindings(block), *block.avatarConstant, *block.input,
                           *block.output, *block.memory, *block.workspace, *block.clipMemory);
}

// The root motion is integrated after the avatar step: the feet's
// stabilisation compares this frame's avatar transform (the layer pass's,
// in the workspace) with the last frame's, still in the memory.
void AvatarJob(void* data)
{
    Animator& animator = *static_cast<Animator*>(data);
    AnimatorEvaluationBlock& block = animator.GetEvaluationBlock();
    if (!Ready(block))
        return;
    EvaluateAvatar(*block.avatarConstant, *block.input, *block.output, *block.memory, *block.workspace,
                   block.controllerConstant);
    animator.MatchTargetStep();
    const xform before = block.memory->m_AvatarX;
    IntegrateRootMotion(*block.avatarConstant, *block.input, *block.output, *block.memory, *block.workspace);
    animator.UpdateRootMotion(&before.t.x, &before.q.x);
    const float4 after = block.memory->m_AvatarX.t;
    const float delta[3] = {after.x - before.t.x, after.y - before.t.y, after.z - before.t.z};
    animator.SetDeltaPosition(delta);
}

void IKJob(void* data)
{
    AnimatorEvaluationBlock& block = static_cast<Animator*>(data)->GetEvaluationBlock();
    ControllerWorkspace* controller = Ready(block) ? block.workspace->m_ControllerWorkspace : nullptr;
    if (controller == nullptr || (controller->flags & kControllerIKPending) == 0)
        return;
    controller->flags &= ~kControllerIKPending;
    EvaluateIK(*block.avatarConstant, *block.input, *block.output, *block.memory, *block.workspace,
               block.controllerConstant, controller->flag != 0);
    // The solved feet are the next frame's previous feet: from a frame with
    // a time step on, the feet and the pivot have a last frame to keep to.
    if (block.input->m_DeltaTime != 0.0f)
        block.memory->m_FirstEval = 0;
    RetargetToAvatar(*block.avatarConstant, *block.input, *block.output, *block.memory, *block.workspace,
                     block.controllerConstant);
}

void WriteBackJob(void* data)
{
    Animator& animator = *static_cast<Animator*>(data);
    AnimatorEvaluationBlock& block = animator.GetEvaluationBlock();
    ControllerWorkspace* controller = Ready(block) ? block.workspace->m_ControllerWorkspace : nullptr;
    if (controller == nullptr || (controller->flags & kControllerWriteBackPending) == 0)
        return;
    controller->flags &= ~kControllerWriteBackPending;
    const AvatarConstant& avatar = *block.avatarConstant;
    const Skeleton* skeleton = avatar.m_AvatarSkeleton.Get();
    const SkeletonPose* defaults = avatar.m_AvatarSkeletonPose.Get();
    SkeletonPose* pose = block.output->m_SkeletonPoseOutput;
    static const ValueArray kNoValues;
    const ValueArray& values =
        block.output->m_DynamicValuesOutput != nullptr ? *block.output->m_DynamicValuesOutput : kNoValues;
    if (animator.m_HasTransformHierarchy)
    {
        // Only this animator's transforms; their changes are sent on the
        // main thread after the jobs.
        if (TakesPartInIK(block) && block.avatarBindings != nullptr && pose != nullptr)
            WriteSkeletonPose(*block.avatarBindings, *pose);
        if (block.boundCurves != nullptr)
            WriteTransformTargets(*block.boundCurves, values, block.boundRoot);
    }
    else if (skeleton != nullptr && defaults != nullptr && pose != nullptr)
    {
        // The reverse map covers the avatar skeleton only when its count says so.
        const int32_t* reverse = !avatar.m_Human.IsNull() && avatar.m_HumanSkeletonReverseIndexCount >= skeleton->m_Count
                                     ? avatar.m_HumanSkeletonReverseIndexArray.Get()
                                     : nullptr;
        const BoundValueBuffers* buffers = block.boundCurves != nullptr ? &block.boundCurves->buffers : nullptr;
        const int32_t* nodeValues = buffers != nullptr && buffers->nodeCount >= skeleton->m_Count &&
                                            buffers->nodeValueIndices != nullptr
                                        ? &buffers->nodeValueIndices[0][0]
                                        : nullptr;
        WriteGenericNodes(*skeleton, *defaults, values, nodeValues, *pose, reverse, 1);
        // The pose's globals in place (parents come before their children):
        // what a ready pose holds for the skinning.
        LocalToGlobalPose(*skeleton, *pose, *pose);
        block.memory->m_SkeletonPoseOutputReady = 1;
    }
}

// Main thread, after the jobs and the root motion's delivery: the fields
// and references, then the hierarchy's change messages or, without one, the
// exposed transforms placed by the pose.
void WriteMainThreadTargets(Animator& animator)
{
    AnimatorEvaluationBlock& block = animator.GetEvaluationBlock();
    const BoundCurveSet* curves = block.boundCurves;
    if (!Ready(block) || curves == nullptr || block.boundRoot == nullptr ||
        block.output->m_DynamicValuesOutput == nullptr)
        return;
    const ValueArray& values = *block.output->m_DynamicValuesOutput;
    Transform& root = *block.boundRoot;
    WriteFloatTargets(*curves, values);
    // A field's owner told of its change may have released the records.
    if (animator.GetEvaluationBlock().boundCurves != curves)
        return;
    WriteReferenceTargets(*curves, values);
    if (animator.GetEvaluationBlock().boundCurves != curves)
        return;
    if (animator.m_HasTransformHierarchy)
        DispatchTransformChanges(root);
    else if (block.avatarBindings != nullptr && block.memory->m_SkeletonPoseOutputReady &&
             block.output->m_SkeletonPoseOutput != nullptr)
        WriteExposedTransforms(*block.avatarBindings, curves->exposedScaleFlags, *block.output->m_SkeletonPoseOutput);
}


void Run(bool onJobs, JobFence& fence, JobFunc* job, Animator& animator, const JobFence& dependsOn)
{
    if (onJobs)
        ScheduleJobDepends(fence, job, &animator, dependsOn);
    else
        job(&animator);
}

// The pose half's first round: the avatar, IK and write-back jobs back to
// back in one scheduled job, in their order: one thread keeps the
// animator's records in its cache from step to step (handing each step to
// whichever thread is free moved them between cores at every step and lost
// a third of the second thread's gain).
void PoseJobs(void* data)
{
    AvatarJob(data);
    IKJob(data);
    WriteBackJob(data);
}

// A callback's round: the IK job, then the write-back job, in one scheduled
// job (as the first round) under the animator's fence.
void IKAndWriteBackJobs(void* data)
{
    IKJob(data);
    WriteBackJob(data);
}

// The main thread helps with what is queued: syncing the fences one by one
// would only wait on the animators the workers already hold.
void HelpWithQueue(bool onJobs)
{
    if (onJobs)
        while (ExecuteJobFromQueue())
        {
        }
}

// The animator's delta time of the pass: the real one for an unscaled
// animator while the world plays.
float DeltaTimeOf(const Animator& animator, float deltaTime, float unscaledDeltaTime)
{
    return animator.m_UpdateMode == Animator::kUpdateUnscaled && IsWorldPlaying() ? unscaledDeltaTime : deltaTime;
}

// The animators a half handed to its jobs, in order: up to 2000 bytes of
// them on the stack, more on the heap. One per pass, reused by both halves
// (each half starts it again; a script's nested pass makes its own).
class PassScratch
{
public:
    void Start(size_t capacity)
    {
        m_Count = 0;
        if (capacity > kInline)
        {
            m_Heap.resize(capacity);
            m_Items = m_Heap.data();
        }
        else
            m_Items = m_Inline;
    }
    // Never more than the capacity: each animator of the list at most once.
    void push_back(Animator* animator) { m_Items[m_Count++] = animator; }
    Animator* const* begin() const { return m_Items; }
    Animator* const* end() const { return m_Items + m_Count; }

private:
    static constexpr size_t kInline = 2000 / sizeof(Animator*);
    Animator* m_Inline[kInline];
    std::vector<Animator*> m_Heap;
    Animator** m_Items = m_Inline;
    size_t m_Count = 0;
};

void StateMachineHalf(Animator* const* animators, size_t count, float deltaTime, float unscaledDeltaTime, bool onJobs,
                      PassScratch& evaluated)
{
    evaluated.Start(count);
    for (size_t i = 0; i < count; ++i)
    {
        Animator* animator = animators[i];
        if (animator == nullptr)
            continue;
        // Last frame's jobs end before the main thread touches the records.
        SyncFence(animator->GetJobFence());
        if (!animator->EnsureBound() || !Ready(animator->GetEvaluationBlock()))
            continue;
        // Culled completely while invisible, once its first evaluation is done.
        if (animator->m_CullingMode == Animator::kCullCompletely && animator->GetEvaluationBlock().memory->m_FirstEval == 0 &&
            !animator->IsVisibleForCulling())
            continue;
        animator->PrepareFrame(DeltaTimeOf(*animator, deltaTime, unscaledDeltaTime));
        animator->GetEvaluationBlock().memory->m_SkeletonPoseOutputReady = 0;
        animator->RunMainThreadStateMachinePass();
        // A behaviour may have released the records during its messages.
        if (!animator->IsBound() || !Ready(animator->GetEvaluationBlock()))
            continue;
        evaluated.push_back(animator);
        // Its job starts while the next animators are prepared: it touches
        // only this animator's records.
        Run(onJobs, animator->GetJobFence(), EvaluationJob, *animator, JobFence());
    }
    HelpWithQueue(onJobs);

    // The clips' events, on the main thread after each animator's job;
    // objects the handlers destroy go after the pass.
    ImmediateDestroyRefusal refusal;
    for (Animator* animator : evaluated)
    {
        SyncFence(animator->GetJobFence());
        animator->FireAnimationEvents();
        // The job's state machines leave their messages for the main thread.
        if (animator->m_MultiThreadedStateMachine && animator->IsBound())
            animator->SendBehaviourMessages(kStateEnter | kStateExit | kStateUpdate);
        // The first evaluation with time is over: evaluated before from now on.
        if (animator->IsBound())
            if (ControllerMemory* memory = animator->GetEvaluationBlock().memory->m_ControllerMemory.Get();
                memory != nullptr && memory->m_FirstEval == 1)
                memory->m_FirstEval = 2;
    }
}

// The pose half works with the input its state-machine half prepared.
void PoseHalf(Animator* const* animators, size_t count, bool onJobs, PassScratch& posed)
{
    posed.Start(count);
    for (size_t i = 0; i < count; ++i)
    {
        Animator* animator = animators[i];
        if (animator == nullptr)
            continue;
        SyncFence(animator->GetJobFence());
        if (!animator->EnsureBound() || !animator->IsVisibleForCulling())
            continue;
        AnimatorEvaluationBlock& block = animator->GetEvaluationBlock();
        if (!Ready(block) || block.workspace->m_ControllerWorkspace == nullptr)
            continue;
        ControllerWorkspace& controller = *block.workspace->m_ControllerWorkspace;
        block.memory->m_SkeletonPoseOutputReady = 0;
        controller.flags = kControllerWriteBackPending;
        controller.flag = 0;
        if (TakesPartInIK(block))
        {
            controller.flags |= kControllerIKPending;
            controller.flag = 1;
        }
        posed.push_back(animator);
        Run(onJobs, animator->GetJobFence(), PoseJobs, *animator, JobFence());
    }
    HelpWithQueue(onJobs);

    // The scripts' IK callbacks, each followed by another IK and write-back
    // pass with the hints the scripts set.
    for (Animator* animator : posed)
    {
        const ControllerConstant* constant = animator->GetEvaluationBlock().controllerConstant;
        if (constant == nullptr || constant->m_LayerArray.IsNull() || !TakesPartInIK(animator->GetEvaluationBlock()))
            continue;
        for (uint32_t layer = 0; layer < constant->m_LayerCount; ++layer)
        {
            if (!constant->m_LayerArray[layer]->m_IKPass)
                continue;
            SyncFence(animator->GetJobFence());
            animator->SendIKMessages(static_cast<int>(layer));
            if (g_IKPassCallback != nullptr && animator->IsBound())
                g_IKPassCallback(*animator, layer);
            // A callback may have released the records.
            AnimatorEvaluationBlock& block = animator->GetEvaluationBlock();
            if (block.controllerConstant != constant || !Ready(block) || block.workspace->m_ControllerWorkspace == nullptr)
                break;
            ControllerWorkspace& controller = *block.workspace->m_ControllerWorkspace;
            controller.flag = 0;
            controller.flags |= kControllerIKPending | kControllerWriteBackPending;
            Run(onJobs, animator->GetJobFence(), IKAndWriteBackJobs, *animator, JobFence());
        }
    }
    HelpWithQueue(onJobs);

    ImmediateDestroyRefusal refusal;
    for (Animator* animator : posed)
    {
        SyncFence(animator->GetJobFence());
        GameObject* gameObject = animator->GetGameObjectPtr();
        if (gameObject == nullptr || !gameObject->IsActive() || !animator->IsBound())
            continue;
        animator->DeliverRootMotion();
        if (!animator->IsBound())
            continue;
        WriteMainThreadTargets(*animator);
        // The first evaluation is done once a pose with time was written.
        AnimatorEvaluationBlock& block = animator->GetEvaluationBlock();
        if (Ready(block))
            animator->RecordFrame(animator->GetFrameTime());
        if (Ready(block) && block.input->m_DeltaTime != 0.0f)
            block.memory->m_FirstEval = 0;
    }
}
}

void SetAnimatorIKPassCallback(AnimatorIKPassCallback* callback)
{
    g_IKPassCallback = callback;
}

void UpdateAnimatorsPass(Animator* const* animators, size_t count, bool stateMachines, bool poses, float deltaTime,
                         float unscaledDeltaTime, bool onJobs)
{
    PassScratch scratch;
    if (stateMachines)
        StateMachineHalf(animators, count, deltaTime, unscaledDeltaTime, onJobs, scratch);
    if (poses)
        PoseHalf(animators, count, onJobs, scratch);
}

void UpdateAnimatorsPass(Animator* const* animators, size_t count, float frameTime, bool onJobs)
{
    UpdateAnimatorsPass(animators, count, true, true, frameTime, frameTime, onJobs);
}

bool Animator::DeliverRootMotion()
{
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr;
    if (transform == nullptr)
        return false;
    m_Flags |= kDeliveringRootMotion;
    bool handled = false;
    if ((gameObject->GetSupportedMessages() & kHasOnAnimatorMove) != 0)
    {
        MessageData none;
        gameObject->SendMessageToComponents(kMessageOnAnimatorMove, none);
        handled = true;
    }
    handled = SendBehaviourMessages(kStateMove) || handled;
    if (!handled && IsBound())
    {
        AnimatorEvaluationBlock& block = m_Block;
        if (m_ApplyRootMotion)
        {
            AnimatorMoveData move;
            move.deltaPosition = Vector3f(m_DeltaPosition[0], m_DeltaPosition[1], m_DeltaPosition[2]);
            Vector3f position(0.0f, 0.0f, 0.0f);
            if (block.memory != nullptr)
            {
                const xform& x = block.memory->m_AvatarX;
                move.rotation = NormalizeSafe(Quaternionf(x.q.x, x.q.y, x.q.z, x.q.w));
                position = Vector3f(x.t.x, x.t.y, x.t.z);
            }
            if (block.output != nullptr && block.output->m_MotionOutput != nullptr)
                move.gravityWeight = block.output->m_MotionOutput->m_GravityWeight;
            MessageData data;
            data.SetData<AnimatorMoveData*>(&move, MessageIdentifier::kParameterAnimatorMove);
            gameObject->SendMessageToComponents(kMessageOnAnimatorMoveBuiltin, data);
            if (!move.applied)
                transform->SetPositionAndRotation(position, move.rotation);
        }
        // A receiver may have released the records.
        const BoundCurveSet* curves = m_Block.boundCurves;
        if (IsBound() && curves != nullptr && m_Block.output != nullptr && m_Block.output->m_DynamicValuesOutput != nullptr &&
            m_Block.boundRoot != nullptr && RootNeedsWrite(*curves, m_ApplyRootMotion))
            WriteRootTransform(*curves, *m_Block.output->m_DynamicValuesOutput, *m_Block.boundRoot, m_ApplyRootMotion);
    }
    // The next integration starts from where the object really is.
    if (m_Block.memory != nullptr)
    {
        const Vector3f p = transform->GetPosition();
        const Quaternionf q = transform->GetRotation();
        m_Block.memory->m_AvatarX.t = float4{p.x, p.y, p.z, 0.0f};
        m_Block.memory->m_AvatarX.q = float4{q.x, q.y, q.z, q.w};
    }
    m_Flags &= ~static_cast<uint32_t>(kDeliveringRootMotion);
    return handled;
}

void Animator::SendIKMessages(int layer)
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return;
    m_Flags |= kSendingIKMessages;
    if ((gameObject->GetSupportedMessages() & kHasOnAnimatorIK) != 0)
    {
        MessageData data;
        data.SetData<int>(layer, MessageIdentifier::kParameterInt);
        gameObject->SendMessageToComponents(kMessageOnAnimatorIK, data);
    }
    SendBehaviourMessages(kStateIK);
    m_Flags &= ~static_cast<uint32_t>(kSendingIKMessages);
}

namespace
{
// Layer 0's state machine and its memory; false without either.
bool BaseLayerMachine(const AnimatorEvaluationBlock& block, const StateMachineConstant*& machine,
                      const StateMachineMemory*& state)
{
    const ControllerConstant* constant = block.controllerConstant;
    const ControllerMemory* memory = block.memory != nullptr ? block.memory->m_ControllerMemory.Get() : nullptr;
    if (constant == nullptr || memory == nullptr || constant->m_LayerArray.IsNull() || constant->m_LayerCount == 0 ||
        constant->m_StateMachineArray.IsNull())
        return false;
    const uint32_t index = constant->m_LayerArray[0]->m_StateMachineIndex;
    if (index >= constant->m_StateMachineCount || index >= memory->m_StateMachineCount ||
        memory->m_StateMachineMemory[index].IsNull())
        return false;
    machine = constant->m_StateMachineArray[index].Get();
    state = memory->m_StateMachineMemory[index].Get();
    return machine != nullptr && state != nullptr;
}

const StateConstant* CurrentState(const StateMachineConstant& machine, const StateMachineMemory& state)
{
    if (machine.m_StateConstantArray.IsNull() || state.m_CurrentStateIndex >= machine.m_StateConstantCount)
        return nullptr;
    return machine.m_StateConstantArray[state.m_CurrentStateIndex].Get();
}

bool Finite(float v)
{
    return std::isfinite(v);
}
}

bool Animator::MatchTarget(const Vector3f& position, const Quaternionf& rotation, int bodyPart,
                           const Vector3f& positionWeights, float rotationWeight, float startNormalizedTime,
                           float targetNormalizedTime)
{
    if (!m_JobFence.IsEmpty())
        SyncFence(m_JobFence);
    const StateMachineConstant* machine = nullptr;
    const StateMachineMemory* state = nullptr;
    if (!IsBound() || !IsHuman() || m_Block.input == nullptr || !BaseLayerMachine(m_Block, machine, state))
        return false;
    const StateConstant* current = CurrentState(*machine, *state);
    const float values[] = {position.x,        position.y,        position.z,        rotation.x,
                            rotation.y,        rotation.z,        rotation.w,        positionWeights.x,
                            positionWeights.y, positionWeights.z, rotationWeight,    startNormalizedTime,
                            targetNormalizedTime};
    if (current == nullptr || bodyPart < kMatchRoot || bodyPart > kMatchRightHand ||
        !std::all_of(std::begin(values), std::end(values), Finite) || targetNormalizedTime < startNormalizedTime)
        return false;
    const float4 q = Normalize(float4{rotation.x, rotation.y, rotation.z, rotation.w});
    if (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w == 0.0f)
        return false;
    TargetMatch match;
    // Below 0 would mean inactive: a match from the state's start.
    match.startTime = std::max(startNormalizedTime, 0.0f);
    match.stateHash = current->m_FullPathID;
    const float p[3] = {position.x, position.y, position.z};
    const float w[3] = {positionWeights.x, positionWeights.y, positionWeights.z};
    for (int k = 0; k < 3; ++k)
    {
        match.position[k] = p[k];
        match.positionWeights[k] = std::clamp(w[k], 0.0f, 1.0f);
    }
    match.rotation[0] = q.x, match.rotation[1] = q.y, match.rotation[2] = q.z, match.rotation[3] = q.w;
    match.rotationWeight = std::clamp(rotationWeight, 0.0f, 1.0f);
    m_Match = match;
    m_Block.input->m_TargetIndex = bodyPart;
    m_Block.input->m_TargetTime = targetNormalizedTime;
    return true;
}

void Animator::InterruptMatchTarget(bool completeMatch)
{
    if (!m_JobFence.IsEmpty())
        SyncFence(m_JobFence);
    if (!IsMatchingTarget())
        return;
    if (completeMatch)
        m_Match.completeNow = 1;
    else
        m_Match.startTime = -1.0f;
}

void Animator::MatchTargetStep()
{
    AnimatorEvaluationBlock& block = m_Block;
    if (!Ready(block) || block.output->m_MotionOutput == nullptr)
        return;
    const Human* human = block.avatarConstant->m_Human.Get();
    if (human == nullptr || human->m_Skeleton.Get() == nullptr || human->m_Skeleton->m_Count == 0)
        return;
    MotionOutput& motion = *block.output->m_MotionOutput;
    const float h = human->m_Scale;
    motion.m_TargetX.t = Scale3(motion.m_TargetX.t, h);

    const StateMachineConstant* machine = nullptr;
    const StateMachineMemory* state = nullptr;
    const bool layered = BaseLayerMachine(block, machine, state);
    // Leaving the match state, or starting a transition, completes the match.
    if (IsMatchingTarget() && layered)
    {
        const StateConstant* current = CurrentState(*machine, *state);
        const uint32_t hash = m_Match.stateHash;
        if (state->m_InTransition || current == nullptr ||
            (current->m_FullPathID != hash && current->m_PathID != hash && current->m_NameID != hash))
            m_Match.completeNow = 1;
    }
    const bool complete = m_Match.completeNow != 0;
    m_Match.completeNow = 0;
    if (!IsBound() || !IsMatchingTarget())
        return;

    const xform& avatar = block.memory->m_AvatarX;
    xform delta = MotionDelta(motion);
    delta.t = Scale3(delta.t, h);
    const float n = layered ? state->m_CurrentStatePreviousTime : 0.0f;
    const float length = layered ? state->m_CurrentStateDuration : 1.0f;
    // A completed match does not wait for its start time: it would wait in
    // a state that is not its own.
    if (!complete && n < m_Match.startTime)
        return;
    float fraction = 1.0f;
    if (!complete)
    {
        const float remaining = std::max(block.input->m_TargetTime - n, 0.0f);
        if (remaining > 0.0f)
        {
            const float share = block.input->m_DeltaTime / length / remaining;
            fraction = share >= 0.0f ? std::min(share, 1.0f) : 0.0f;  // NaN: no progress
        }
    }

    // The part's placement relative to the avatar at the target time.
    xform part = motion.m_TargetX;
    const int32_t bodyPart = block.input->m_TargetIndex;
    if (complete)
    {
        const HumanPose* pose = block.output->m_HumanPoseOutput;
        part = xform();
        if (bodyPart == kMatchBody && pose != nullptr)
            part = pose->m_RootX;
        else if (bodyPart >= kMatchLeftFoot && bodyPart <= kMatchRightHand && pose != nullptr)
            part = pose->m_GoalArray[bodyPart - kMatchLeftFoot].m_X;
        part.t = Scale3(part.t, h);
    }
    if (bodyPart >= kMatchLeftFoot && bodyPart <= kMatchRightHand)
        part.q = Normalize(Multiply(part.q, GoalOrientationOffset(static_cast<uint32_t>(bodyPart - kMatchLeftFoot))));

    // The turn first, about the avatar: the share of what is left of the way
    // from the part's predicted rotation to the target's.
    const xform predicted = Compose(avatar, delta);
    const float4 target{m_Match.rotation[0], m_Match.rotation[1], m_Match.rotation[2], m_Match.rotation[3]};
    const float4 rest = Multiply(target, Conjugate(Compose(predicted, part).q));
    const float4 turn = Nlerp(float4{0.0f, 0.0f, 0.0f, 1.0f}, rest, fraction * m_Match.rotationWeight);
    delta.q = Normalize(Multiply(Conjugate(Normalize(avatar.q)), Multiply(turn, predicted.q)));

    // Then the move: the share of the remaining way, in the avatar's axes,
    // per axis weighted, in the avatar's unscaled units.
    const float4 reached = Compose(Compose(avatar, delta), part).t;
    const float4 way{m_Match.position[0] - reached.x, m_Match.position[1] - reached.y,
                     m_Match.position[2] - reached.z, 0.0f};
    const float4 local = DivideLanes(Rotate(Conjugate(Normalize(avatar.q)), way), avatar.s);
    xform corrected;
    corrected.q = delta.q;
    for (int k = 0; k < 3; ++k)
    {
        const float scale = h != 0.0f ? h : 1.0f;
        (&corrected.t.x)[k] = ((&delta.t.x)[k] + fraction * m_Match.positionWeights[k] * (&local.x)[k]) / scale;
    }
    ComputeMotionVelocities(motion, corrected);
    if (fraction >= 1.0f)
        m_Match.startTime = -1.0f;
}
