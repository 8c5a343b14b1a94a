#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Utilities/dynamic_array.h"

class Animator;
class AnimationClip;
class Avatar;
class AvatarPlayback;
class Matrix4x4f;
struct Quaternionf;
struct Vector3f;
struct AnimatorStateInfo;
class Renderer;
class RuntimeAnimatorController;
class ThreadSharedObject;
struct BoundCurveSet;
struct SkeletonTransformBinding;
class Transform;
struct StateMachineBehaviourVectorDescription;
namespace galvrin
{
namespace memory
{
class Allocator;
}
struct AnimatorControllerBindings;
struct AnimationSetBindings;
struct AvatarConstant;
struct AvatarInput;
struct AvatarMemory;
struct AvatarOutput;
struct AvatarWorkspace;
struct ClipMemorySet;
struct ControllerConstant;
struct SkeletonPose;
struct StateMachineMessageDispatcher;
}

// Refuses immediate destruction while animation calls out to scripts (they
// destroy later, after the step), then restores the earlier setting.
class ImmediateDestroyRefusal
{
public:
    ImmediateDestroyRefusal() : m_Earlier(IsImmediateDestroyDisallowed()) { SetDisallowImmediateDestroy(true); }
    ~ImmediateDestroyRefusal() { SetDisallowImmediateDestroy(m_Earlier); }
    ImmediateDestroyRefusal(const ImmediateDestroyRefusal&) = delete;
    ImmediateDestroyRefusal& operator=(const ImmediateDestroyRefusal&) = delete;

private:
    bool m_Earlier;
};

// What the state-machine messages ask of the animator that sends them.
class IStateMachineBehaviourSender
{
public:
    // Whether evaluation may go on: false once a behaviour changed or
    // cleared the controller (the controller memory is gone).
    virtual bool HasControllerMemory() const = 0;
    // Instance IDs of the state-machine behaviours, in the controller's order.
    virtual const dynamic_array<InstanceID>& GetBehaviourList() const = 0;
    virtual const StateMachineBehaviourVectorDescription* GetBehaviourDescription() const = 0;
    virtual Animator& GetSenderAnimator() = 0;

protected:
    ~IStateMachineBehaviourSender() = default;
};

// An animator's runtime records (made and freed by the animation module).
struct AnimatorEvaluationBlock
{
    const galvrin::AvatarConstant* avatarConstant = nullptr;
    galvrin::AvatarInput* input = nullptr;
    galvrin::AvatarOutput* output = nullptr;
    galvrin::AvatarMemory* memory = nullptr;
    galvrin::AvatarWorkspace* workspace = nullptr;
    const galvrin::ControllerConstant* controllerConstant = nullptr;
    galvrin::ClipMemorySet* clipMemory = nullptr;
    galvrin::AnimatorControllerBindings* controllerBindings = nullptr;
    // The avatar skeleton bound to the hierarchy (or the exposed transforms
    // without one), and the controller's curves bound to the objects below
    // the animator's transform (boundRoot); made at set-up on the main thread.
    SkeletonTransformBinding* avatarBindings = nullptr;
    BoundCurveSet* boundCurves = nullptr;
    Transform* boundRoot = nullptr;
    const galvrin::AnimationSetBindings* animationSetHolder = nullptr;
    // The memory tree's size when it was restored as one block, else 0.
    uint64_t flatMemorySize = 0;
    bool ownsDefaultAvatar = false;
};

// The animator component (class 95). The animation module owns its
// skeleton, evaluation and poses and reaches them through IAnimation; the
// renderers bind to it. Deactivating it clears its bindings and tells the
// objects that bound to it (object event 3 on its event list).
//
// Its runtime records are built on the main thread from the constants of
// its avatar and controller (SetupAvatar, then SetupController) and freed
// there after its jobs (ClearRuntimeRecords); in between only its own jobs
// touch them. Those operations belong to the animation module
// (Runtime/Animation/AnimatorRuntime.cpp); what the object model's side
// needs of them goes through AnimatorRuntimeHooks.
class Animator : public Behaviour, public IStateMachineBehaviourSender
{
    REGISTER_DERIVED_CLASS(Animator, Behaviour, 95)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum
    {
        kBindingsCleared = 3
    };

    Animator(MemLabelId label, ObjectCreationMode mode);
    ~Animator() override;

    enum UpdateMode
    {
        kUpdateNormal = 0,
        kUpdatePhysics = 1,   // in every fixed step
        kUpdateUnscaled = 2,  // with the real frame time while playing
    };
    enum CullingMode
    {
        kCullAlwaysAnimate = 0,
        kCullUpdateTransforms = 1,  // invisible: no pose half
        kCullCompletely = 2,        // invisible: no state machines either (after the first evaluation)
    };
    // Which list of the animator manager an update mode belongs in.
    enum ManagerList
    {
        kFrameList = 0,
        kFixedList = 1
    };

    void Deactivate(int kind) override;
    void OnAfterLoad(int mode) override;
    void Reset() override;
    // Into the animator manager's list of its update mode when enabled,
    // active and given a controller reference; out of every list.
    void AddToManager() override;
    void RemoveFromManager() override;

    static void PostInitializeClass();
    static void CleanupClass();

    // ---- the animation module's operations

    // The avatar's constant (the avatar asset's, which outlives the
    // animator's use of it); null gives the default one. Drops the records
    // and any avatar asset.
    void SetAvatarConstant(const galvrin::AvatarConstant* constant);
    // The avatar asset (null: none, the default avatar): the animator joins
    // its users when it builds its records from its constant, and on
    // "OnDidModifyAvatar" drops them and leaves, to build them again on its
    // next use. Drops the records.
    void SetAvatar(Avatar* avatar);
    Avatar* GetAvatar() const;
    // Links the animator into the controller's users (null: none). Drops the records.
    void SetRuntimeAnimatorController(RuntimeAnimatorController* controller);
    RuntimeAnimatorController* GetRuntimeAnimatorController() const;

    // Builds the default avatar constant when there is none, the avatar's
    // memory, input, workspace and output, and takes the game object's
    // transform into the memory's avatar transform.
    void SetupAvatar();
    // With a controller whose bindings exist: its clips and behaviours, then
    // the controller records. False when there is nothing to build.
    bool SetupController();
    // The behaviour list's entries (the controller's) replaced by clones
    // with hide flags 61, except behaviours whose script class carries
    // SharedBetweenAnimatorsAttribute; the clones are destroyed, and the
    // list emptied, with the records.
    void InstantiateBehaviours();
    void DestroyBehaviourClones();
    static constexpr uint32_t kBehaviourCloneHideFlags = 61;
    // Both steps, when the records are missing and the game object is active.
    void BuildRuntimeRecords();
    // Waits for the jobs, frees every record and nulls the block.
    void ClearRuntimeRecords();
    // The frame's delta time (speed x frame time) and flags into the input;
    // the first frame with a time step sets the controller memory's first
    // evaluation flag.
    void PrepareFrame(float frameTime);
    // The avatar constant, building the avatar records first when missing.
    const galvrin::AvatarConstant* GetAvatarConstant();
    // The global pose of the avatar skeleton: the output's when it is ready,
    // else made in temporary (thread-temporary label, freed by
    // ReleaseTemporaryPose) from the default pose under the avatar
    // transform; null without an avatar skeleton.
    galvrin::SkeletonPose* GetGlobalSkeletonPose(galvrin::SkeletonPose*& temporary);
    static void ReleaseTemporaryPose(galvrin::SkeletonPose* temporary);
    // The transform the avatar binds under: the best match of the avatar
    // skeleton below the animator's, else the animator's own.
    Transform* ChooseAvatarRoot();
    // Replaces the working memory by its compact copy (CopyAnimatorMemory:
    // one block, restorable as bytes) and frees what it replaced; false
    // when there is none or the block cannot be had (the memory stays).
    bool WriteMemoryBlock();
    // A play request on a layer's state machine (a state's full path, path
    // or name ID), taken up by its next update; false without records, for a
    // layer out of range or one without a state machine.
    bool RequestState(uint32_t layer, uint32_t stateID, float normalizedTime, float transitionDuration,
                      float transitionTime, bool fixedDuration);
    // The frame's state-machine pass on the main thread, when the
    // controller's machines may not run in the animator's job: the pass with
    // the message sender attached, then the states' messages. False (nothing
    // done) when the job runs it, or without records.
    bool RunMainThreadStateMachinePass();
    // Every state machine's due messages (its outputs' message masks) to the
    // behaviours of each layer playing it, current state then next; stops
    // when a behaviour cleared the records.
    // Only the messages of mask (bits of galvrin::StateMachineMessage);
    // true when a behaviour ran one.
    bool SendStateMachineMessages(const galvrin::StateMachineMessageDispatcher& dispatcher, uint32_t mask = 0x7f);
    // The same through a dispatcher of its own, with immediate destruction
    // refused: nothing without behaviours or records.
    bool SendBehaviourMessages(uint32_t mask);
    // The avatar's move of the frame (from the transform it had before the
    // frame's root motion to the memory's) as velocities in the frame it
    // moved from, per second of the frame's delta time (0 without one).
    // Called by the animator's own job after the root motion is integrated;
    // read the velocities after its fence.
    void UpdateRootMotion(const float previousTranslation[3], const float previousRotation[4]);
    const float* GetRootVelocity() const { return m_RootVelocity; }
    const float* GetRootAngularVelocity() const { return m_RootAngularVelocity; }

    // Whether the animator can be evaluated: it has its memory and its
    // controller's. Every step that called out to scripts asks again.
    bool IsBound() const { return HasControllerMemory(); }
    // Builds the records when they are missing; whether it is bound then.
    bool EnsureBound();
    // Its avatar is a humanoid the evaluation follows.
    bool IsHuman() const;
    // Culling: visible with culling mode 0, else while a tracked renderer is.
    bool IsVisibleForCulling() const { return m_CullingMode == kCullAlwaysAnimate || m_Visible != 0; }
    // The renderers of the hierarchy (depth first) tell the animator when
    // they become visible or invisible or go; only while the game object is
    // active. With culling mode 0 none is tracked and the animator is visible.
    void CollectRenderers();
    void ReleaseRenderers();
    // A destroyed renderer leaves the list (the last takes its place).
    void ForgetRenderer(Renderer* renderer);
    const dynamic_array<Renderer*>& GetRenderers() const { return m_Renderers; }
    // Turning visible while the world plays evaluates a listed animator at
    // once: its pose, and its state machines too with culling mode 2 or
    // while its first evaluation is pending.
    void SetVisible(bool visible);
    // "OnTransformChanged": the changed parts of the world transform (1
    // position, 2 rotation, 8 scale) into the avatar transform.
    void ApplyTransformChange(int mask);

    // Main thread, after the animator's pose jobs: "OnAnimatorMove" to the
    // game object when a component takes it, and the behaviours'
    // "OnStateMove"; when neither took the move, the built-in placement
    // (with root motion applied), offered first as "OnAnimatorMoveBuiltin"
    // to the physics components, and the root's own animated values; then
    // the avatar transform read back from the game object's. False when no
    // script took the move.
    bool DeliverRootMotion();
    // "OnAnimatorIK" with the layer index to the game object when a
    // component takes it, then the behaviours' "OnStateIK".
    void SendIKMessages(int layer);
    // The world displacement of the last evaluation (written by the
    // animator's job; read after its fence).
    const float* GetDeltaPosition() const { return m_DeltaPosition; }
    void SetDeltaPosition(const float delta[3])
    {
        for (int k = 0; k < 3; ++k)
            m_DeltaPosition[k] = delta[k];
    }
    enum Flags : uint32_t
    {
        kDeliveringRootMotion = 2,
        kSendingIKMessages = 4
    };
    uint32_t GetFlags() const { return m_Flags; }

    // ---- target matching (humanoids)
    enum MatchedBodyPart
    {
        kMatchRoot = 0,
        kMatchBody = 1,
        kMatchLeftFoot = 2,
        kMatchRightFoot = 3,
        kMatchLeftHand = 4,
        kMatchRightHand = 5
    };
    // Moves the body part onto the world placement between two normalised
    // times of layer 0's current state: each frame from startNormalizedTime
    // on, the root motion is corrected by the share of the remaining way the
    // frame covers (per axis of the avatar, positionWeights; rotationWeight
    // for the turn), so that the part is there at targetNormalizedTime. The
    // match ends there, or at once (all the way) when the state is left or a
    // transition starts. False, starting nothing, for an unbound or
    // non-human animator, a layer 0 without state machine, a body part
    // outside 0..5, non-finite values or a target time before the start.
    bool MatchTarget(const Vector3f& position, const Quaternionf& rotation, int bodyPart,
                     const Vector3f& positionWeights, float rotationWeight, float startNormalizedTime,
                     float targetNormalizedTime);
    // completeMatch: the next evaluation moves the part all the way; else
    // the match stops where it is.
    void InterruptMatchTarget(bool completeMatch);
    bool IsMatchingTarget() const { return m_Match.startTime >= 0.0f; }
    // The matching step of the animator's job, after the avatar step and
    // before the root motion is integrated: it corrects the frame's root
    // motion in the output. Touches only this animator's records.
    void MatchTargetStep();

    // ---- the frame recorder
    enum RecorderMode
    {
        kRecorderOffline = 0,
        kRecorderPlayback = 1,
        kRecorderRecord = 2
    };
    // Made on first use with the animator's record label; goes with it.
    AvatarPlayback& GetRecorder();
    // Record mode with a speed >= 0: a frame of the working memory at
    // speed x deltaTime after the cursor frame.
    void RecordFrame(float deltaTime);
    // The working memory placed at the recorded frame for time (made compact
    // first), the rest of the step left for the evaluation; without a frame
    // nothing is left to play.
    void SeekPlayback(float time);
    // The working memory as its compact copy (WriteMemoryBlock).
    bool CompactMemory() { return WriteMemoryBlock(); }
    // The frame time the last PrepareFrame was given.
    float GetFrameTime() const { return m_FrameTime; }
    int32_t m_RecorderMode = kRecorderOffline;
    float m_PlaybackRemainingDelta = 0.0f;
    float m_PlaybackTime = 0.0f;
    // Layer queries: the state of layer `layer` (which: 0 current, 1 next,
    // only during a transition, 2 exit) into out. False without records,
    // for a layer without state machine (quietly) and for an index outside
    // the layers ("Invalid Layer Index", an error).
    bool GetLayerStateInfo(int layer, int which, AnimatorStateInfo& out) const;
    // The first of the current, next and exit states of the layer whose full
    // path is fullPathID.
    bool FindStateInfo(int layer, uint32_t fullPathID, AnimatorStateInfo& out) const;
    // The events between the two times of each clip the frame's layers
    // played (main thread, after the animator's jobs), with the state's and
    // the clip's records; stops as soon as a handler unbinds the animator.
    void FireAnimationEvents();
    bool m_FireEvents = true;

    // ---- state

    const AnimatorEvaluationBlock& GetEvaluationBlock() const { return m_Block; }
    AnimatorEvaluationBlock& GetEvaluationBlock() { return m_Block; }
    JobFence& GetJobFence() { return m_JobFence; }
    MemLabelId GetRecordLabel() const { return m_RecordLabel; }
    // The label the records are made under (the animation label by
    // default); records made under another are dropped first (built again
    // on the next use).
    void SetRecordLabel(MemLabelId label);
    AvatarPlayback* GetRecorderIfMade() const { return m_Recorder; }
    void ForgetRecorder() { m_Recorder = nullptr; }
    UserListNode& GetControllerNode() { return m_ControllerNode; }
    UserListNode& GetAvatarNode() { return m_AvatarNode; }

    int32_t m_CullingMode = kCullAlwaysAnimate;
    int32_t m_UpdateMode = kUpdateNormal;
    // The animator's slots in the manager's frame and fixed-step lists (-1:
    // not listed); kept by the manager.
    int32_t m_ManagerIndex[2] = {-1, -1};
    // Set by the renderer tracking (always 1 with culling mode 0).
    uint8_t m_Visible = 0;
    bool m_HasTransformHierarchy = true;
    bool m_ApplyRootMotion = false;
    bool m_LinearVelocityBlending = false;
    bool m_AllowConstantClipSamplingOptimization = true;
    float m_Speed = 1.0f;
    // Copied from the controller at set-up.
    bool m_MultiThreadedStateMachine = true;
    dynamic_array<InstanceID> m_Behaviours = dynamic_array<InstanceID>(kMemAnimation);
    // The controller's clips, resolved at set-up (null: did not resolve),
    // one per entry of its list; emptied when the animator is unbound.
    // Every clip held is among the controller's dependencies, so a clip that
    // goes unbinds the animator (through the controller) before it is freed.
    dynamic_array<AnimationClip*> m_Clips = dynamic_array<AnimationClip*>(kMemAnimation);
    void CollectClips();

    // IStateMachineBehaviourSender
    bool HasControllerMemory() const override;
    const dynamic_array<InstanceID>& GetBehaviourList() const override { return m_Behaviours; }
    const StateMachineBehaviourVectorDescription* GetBehaviourDescription() const override
    {
        return m_BehaviourDescription;
    }
    Animator& GetSenderAnimator() override { return *this; }

private:
    // Set-up's binding of the avatar skeleton and the controller's curves
    // below the animator's transform (either mode).
    void BindToHierarchy(const galvrin::AnimationSetBindings& bindings, const galvrin::ControllerConstant& constant,
                         galvrin::memory::Allocator& allocator);

    AnimatorEvaluationBlock m_Block;
    MemLabelId m_RecordLabel;
    JobFence m_JobFence;
    UserListNode m_ControllerNode;
    UserListNode m_AvatarNode;
    PPtr<Avatar> m_Avatar;
    PPtr<RuntimeAnimatorController> m_Controller;

public:
    // The stored references, as read (set them through SetAvatar and
    // SetRuntimeAnimatorController).
    InstanceID GetAvatarReference() const { return m_Avatar.GetInstanceID(); }
    InstanceID GetControllerReference() const { return m_Controller.GetInstanceID(); }

private:
    const galvrin::AvatarConstant* m_AvatarConstant = nullptr;
    float m_RootVelocity[3] = {0.0f, 0.0f, 0.0f};
    float m_DeltaPosition[3] = {0.0f, 0.0f, 0.0f};
    uint32_t m_Flags = 0;
    AvatarPlayback* m_Recorder = nullptr;
    bool m_OwnsBehaviourClones = false;
    float m_FrameTime = 0.0f;
    float m_RootAngularVelocity[3] = {0.0f, 0.0f, 0.0f};
    // Written on the main thread between passes, read and ended by the
    // animator's own job.
    struct TargetMatch
    {
        float startTime = -1.0f;  // below 0: inactive
        uint32_t stateHash = 0;
        float position[3] = {0.0f, 0.0f, 0.0f};
        float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        float positionWeights[3] = {1.0f, 1.0f, 1.0f};
        float rotationWeight = 0.0f;
        uint8_t completeNow = 0;
    };
    TargetMatch m_Match;
    // The controller's, taken at set-up.
    const StateMachineBehaviourVectorDescription* m_BehaviourDescription = nullptr;
    dynamic_array<Renderer*> m_Renderers = dynamic_array<Renderer*>(kMemAnimation);
};

// What the object model's side of the animator calls of the animation
// module, installed by the module's class registration (null before, as in
// a process without the module: nothing is built, nothing to clear).
struct AnimatorRuntimeHooks
{
    void (*clearRuntimeRecords)(Animator& animator) = nullptr;
    void (*postInitialize)() = nullptr;
    // The animator manager's side of AddToManager and RemoveFromManager, and
    // the after-load steps that follow the behaviour's (list correction,
    // binding, renderers).
    void (*addToManager)(Animator& animator) = nullptr;
    void (*removeFromManager)(Animator& animator) = nullptr;
    void (*afterLoad)(Animator& animator) = nullptr;
    void (*releaseRenderers)(Animator& animator) = nullptr;
    void (*destroyRecorder)(Animator& animator) = nullptr;
    void (*cleanupClass)() = nullptr;
};
extern AnimatorRuntimeHooks g_AnimatorRuntimeHooks;

// What the skinned mesh renderer hands the animation module's pose callback
// (ComputeAnimatedSkinPose): count matrices of the skeleton nodes
// boneIndices[0..count) relative to node rootIndex go to output; with mesh
// data each is then multiplied by the mesh's bind pose and the reference is
// released. The callback frees the record (DestroyAnimatorPoseJob).
struct AnimatorPoseJobData
{
    Animator* animator = nullptr;
    const uint16_t* boneIndices = nullptr;
    int32_t rootIndex = 0;
    int32_t count = 0;
    ThreadSharedObject* meshData = nullptr;  // the mesh's shared data: one reference, or null
    Matrix4x4f* output = nullptr;
};

AnimatorPoseJobData* CreateAnimatorPoseJob();
// Releases the mesh data when still held, and frees the record.
void DestroyAnimatorPoseJob(AnimatorPoseJobData* job);

// Installed by the animation module at start-up, null after its clean-up.
// Without a pose for the animator it logs "no animated pose. thread
// failure." and writes identity matrices. Runs on the job workers.
typedef void (*ComputeAnimatedSkinPoseFunction)(AnimatorPoseJobData* job);
extern ComputeAnimatedSkinPoseFunction ComputeAnimatedSkinPose;
// A job function running ComputeAnimatedSkinPose on its record.
void ComputeAnimatedSkinPoseJob(void* job);

// Puts class 95 in its placeholder's place.
void RegisterAnimatorClass();
