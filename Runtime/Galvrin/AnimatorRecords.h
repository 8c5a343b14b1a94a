#pragma once
#include <cstdint>

#include "Runtime/Animation/OffsetPtr.h"
#include "Runtime/Galvrin/GalvrinMath.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/ValueArray.h"

// An animator's runtime records beside the shared constants: its per-frame
// input, its output, the memory that lives from frame to frame (a tree of
// offset pointers below AvatarMemory, so that it can be written out and
// restored as one block) and its workspaces (plain pointers). Every record
// is made at set-up from the constants' counts and freed, children first,
// by the allocator that made it; destroyers take null. Evaluation allocates
// nothing.
namespace galvrin
{
namespace memory
{
class Allocator;
}

struct AvatarConstant;
struct ControllerConstant;
struct StateMachineConstant;
struct ControllerWorkspace;
struct AnimationSet;
struct StateMachineMessageDispatcher;

// A play request of one layer, taken up by its state machine's next update.
struct GotoStateRequest
{
    // Full path, path or name ID of the state; 0 for one a firing transition made.
    uint32_t stateID = 0;
    float normalizedTime = 0.0f;
    float transitionDuration = 0.0f;
    float transitionTime = 0.0f;
    // Seconds added to the start time, consumed when the state starts.
    float timeOffset = 0.0f;
    uint8_t fixedDuration = 0;
};

struct AvatarInput
{
    // One per controller layer (null until the controller is set up).
    GotoStateRequest* m_GotoStateInfos = nullptr;
    // The frame's time step times the animator's speed.
    float m_DeltaTime = 0.0f;
    int32_t m_TargetIndex = -1;
    float m_TargetT = 1.0f;
    float m_TargetTime = 1.0f;
    uint8_t m_StabilizeFeet = 0;
    uint8_t m_BodyFromAllLayers = 0;
    uint8_t m_LinearVelocityBlending = 0;
    // Set by the animator before each controller evaluation that sends messages.
    StateMachineMessageDispatcher* m_Dispatcher = nullptr;
};

// Generic root motion of one evaluation.
struct MotionOutput
{
    float m_DeltaTime = 0.0f;
    float4 m_Velocity;
    float4 m_AngularVelocity;
    xform m_PrevMotionX;
    xform m_MotionX;
    xform m_MotionStartX;
    xform m_MotionStopX;
    xform m_PrevRootX;
    xform m_PrevLeftFootX;
    xform m_PrevRightFootX;
    xform m_TargetX;
    float m_GravityWeight = 0.0f;
    float m_PivotXZWeight = 0.0f;
};

// One flag per value (bools and triggers are not masked: that row stays empty).
struct ValueArrayMask
{
    uint32_t m_BoolCount = 0;
    OffsetPtr<bool> m_BoolValues;
    uint32_t m_IntCount = 0;
    OffsetPtr<bool> m_IntValues;
    uint32_t m_FloatCount = 0;
    OffsetPtr<bool> m_FloatValues;
    uint32_t m_PositionCount = 0;
    OffsetPtr<bool> m_PositionValues;
    uint32_t m_QuaternionCount = 0;
    OffsetPtr<bool> m_QuaternionValues;
    uint32_t m_ScaleCount = 0;
    OffsetPtr<bool> m_ScaleValues;
};

struct AvatarOutput
{
    ValueArray* m_DynamicValuesOutput = nullptr;
    SkeletonPose* m_SkeletonPoseOutput = nullptr;
    MotionOutput* m_MotionOutput = nullptr;
    HumanPose* m_HumanPoseBaseOutput = nullptr;
    HumanPose* m_HumanPoseOutput = nullptr;
};

struct BlendingState
{
    OffsetPtr<ValueArray> m_DynamicValuesBlending;
    OffsetPtr<ValueArrayMask> m_DynamicValuesBlendingMask;
    OffsetPtr<MotionOutput> m_MotionBlending;
    OffsetPtr<HumanPose> m_HumanPoseBlending;
    float m_BlendFactor = 0.0f;
};

struct StateMachineMemory
{
    uint32_t m_MotionSetCount = 0;
    OffsetPtr<float> m_MotionSetAutoWeightArray;
    uint32_t m_CurrentStateIndex = 0;
    uint32_t m_NextStateIndex = 0;
    uint32_t m_ExitStateIndex = 0;
    int32_t m_TransitionIndex = -1;
    int32_t m_TransitionSourceStateIndex = -1;
    uint32_t m_TransitionType = 1;
    float m_CurrentStatePreviousTime = 0.0f;
    float m_NextStatePreviousTime = 0.0f;
    float m_CurrentStateDuration = 0.0f;
    float m_NextStateDuration = 0.0f;
    float m_ExitStateDuration = 0.0f;
    float m_TransitionStartTime = 0.0f;
    float m_TransitionTime = 0.0f;
    float m_TransitionDuration = 0.0f;
    float m_TransitionOffset = 0.0f;
    bool m_InInterruptedTransition = false;
    bool m_InTransition = false;
    bool m_InDynamicTransition = false;
    bool m_ActiveGotoState = false;
    bool m_FixedTransition = false;
};

struct ControllerMemory
{
    uint32_t m_StateMachineCount = 0;
    OffsetPtr<OffsetPtr<StateMachineMemory>> m_StateMachineMemory;
    uint32_t m_LayerCount = 0;
    OffsetPtr<BlendingState> m_InteruptedTransitionsBlendingStateArray;
    OffsetPtr<BlendingState> m_BlendingStateArray;
    OffsetPtr<float> m_LayerWeights;
    OffsetPtr<ValueArray> m_Values;
    // 0 never evaluated with time, 1 the first evaluation with time in
    // progress, 2 evaluated before (set by the animator's passes).
    uint32_t m_FirstEval = 0;
};

struct AvatarMemory
{
    OffsetPtr<ControllerMemory> m_ControllerMemory;
    xform m_AvatarX;
    xform m_LeftFootX;
    xform m_RightFootX;
    float4 m_Pivot;
    float m_PivotWeight = 0.5f;
    uint8_t m_FirstEval = 1;
    uint8_t m_SkeletonPoseOutputReady = 0;
};

struct AvatarWorkspace
{
    // Of the human skeleton, for a human avatar.
    SkeletonPose* m_BodySkeletonPoseWs = nullptr;
    SkeletonPose* m_BodySkeletonPoseWsA = nullptr;
    SkeletonPose* m_BodySkeletonPoseWsB = nullptr;
    // Of the root-motion skeleton, for a generic avatar with a root-motion bone.
    SkeletonPose* m_RootMotionSkeletonPoseWsA = nullptr;
    SkeletonPose* m_RootMotionSkeletonPoseWsB = nullptr;
    HumanPose* m_HumanPoseWs = nullptr;
    ControllerWorkspace* m_ControllerWorkspace = nullptr;
    xform m_AvatarX;
    float4 m_Vector;
    uint8_t m_IKOnFeet = 0;
};

// The avatar's parts (each may be null; the records are the caller's) and
// the index maps between its skeletons by node ID: with a human, human to
// avatar and back; else, with a root-motion bone, root-motion to avatar.
AvatarConstant* CreateAvatarConstant(Skeleton* avatarSkeleton, SkeletonPose* avatarSkeletonPose,
                                     SkeletonPose* defaultPose, Human* human, Skeleton* rootMotionSkeleton,
                                     int32_t rootMotionBoneIndex, const xform& rootMotionX,
                                     memory::Allocator& allocator);
// Frees the index maps and the record (not the parts it was given).
void DestroyAvatarConstant(AvatarConstant* constant, memory::Allocator& allocator);

AvatarInput* CreateAvatarInput(const AvatarConstant* constant, memory::Allocator& allocator);
// Frees the play requests too.
void DestroyAvatarInput(AvatarInput* input, memory::Allocator& allocator);
AvatarOutput* CreateAvatarOutput(const AvatarConstant& constant, bool hasTransformHierarchy,
                                 memory::Allocator& allocator);
void DestroyAvatarOutput(AvatarOutput* output, memory::Allocator& allocator);
AvatarMemory* CreateAvatarMemory(memory::Allocator& allocator);
// Only the record: its controller memory is the caller's to free first.
void DestroyAvatarMemory(AvatarMemory* memory, memory::Allocator& allocator);
AvatarWorkspace* CreateAvatarWorkspace(const AvatarConstant& constant, memory::Allocator& allocator);
// Its poses and the record; not the controller workspace.
void DestroyAvatarWorkspace(AvatarWorkspace* workspace, memory::Allocator& allocator);

// The human skeleton's node count of an avatar (0 for none).
uint32_t HumanNodeCount(const AvatarConstant& constant);

ControllerMemory* CreateControllerMemory(const ControllerConstant& controller, const AvatarConstant& avatar,
                                         const AnimationSet* animationSet, const ValueArrayConstant& values,
                                         bool rootMotion, memory::Allocator& allocator);
void DestroyControllerMemory(ControllerMemory* memory, memory::Allocator& allocator);
StateMachineMemory* CreateStateMachineMemory(const StateMachineConstant& machine, memory::Allocator& allocator);
void DestroyStateMachineMemory(StateMachineMemory* memory, memory::Allocator& allocator);

// Rows sized by one pass over the constant (kinds without storage count
// nothing), their elements at their initial values.
ValueArray* CreateValueArray(const ValueArrayConstant* constant, memory::Allocator& allocator);
void DestroyValueArray(ValueArray* values, memory::Allocator& allocator);
// Per row, the smaller of the two counts; the rest of the destination stays.
void CopyValueArray(const ValueArray& source, ValueArray& destination);
ValueArrayMask* CreateValueArrayMask(const ValueArrayConstant* constant, memory::Allocator& allocator);
void DestroyValueArrayMask(ValueArrayMask* mask, memory::Allocator& allocator);
// Per row, the smaller of the two counts, as CopyValueArray.
void CopyValueArrayMask(const ValueArrayMask& source, ValueArrayMask& destination);

// Frees what a blending state holds (values, mask, motion, human pose) and
// nulls it; the state itself is its holder's.
void DestroyBlendingState(BlendingState& state, memory::Allocator& allocator);

MotionOutput* CreateMotionOutput(memory::Allocator& allocator);
HumanPose* CreateHumanPose(memory::Allocator& allocator);
}
