#pragma once
#include <cstdint>

#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Animation/OffsetPtr.h"
#include "Runtime/Galvrin/GalvrinMath.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "Runtime/Math/Vector2.h"

// The compiled form of an animator controller: layers, state machines,
// states, transitions, conditions, blend trees and parameters in one blob of
// the controller's chained allocator, read in place (and by every animator's
// jobs at once) after loading. A new record has every count 0, every pointer
// null and every other field 0 but where a default below says otherwise.
// The records a read makes by the thousand have an empty constructor of
// their own, so that making one runs only their member defaults instead of
// first zeroing it whole (every member has a default).
namespace galvrin
{
// Destination codes of transitions: a state index below this, selector i at
// this + i, kNoDestination for none.
constexpr uint32_t kSelectorStateEncoding = 30000;
constexpr uint32_t kNoDestination = 0xFFFFFFFFu;
constexpr uint32_t kNoStateMachine = 0xFFFFFFFFu;
constexpr uint32_t kNoClip = 0xFFFFFFFFu;
constexpr uint32_t kNoParameter = 0xFFFFFFFFu;

enum ConditionMode : uint32_t
{
    kConditionIf = 1,
    kConditionIfNot = 2,
    kConditionGreater = 3,
    kConditionLess = 4,
    kConditionEquals = 6,
    kConditionNotEqual = 7,
};

enum BlendTreeType : uint32_t
{
    kBlend1D = 0,
    kBlendSimpleDirectional2D = 1,
    kBlendFreeformDirectional2D = 2,
    kBlendFreeformCartesian2D = 3,
    kBlendDirect = 4,
};

struct ConditionConstant
{
    uint32_t m_ConditionMode = kConditionIf;
    uint32_t m_EventID = 0;
    float m_EventThreshold = 0.0f;
    // Kept with the condition; the transition's own exit time is the one used.
    float m_ExitTime = 0.0f;

    ConditionConstant() {}
    GALVRIN_BLOB_RECORD(ConditionConstant, 16)
};

struct TransitionConstant
{
    uint32_t m_ConditionConstantCount = 0;
    OffsetPtr<OffsetPtr<ConditionConstant>> m_ConditionConstantArray;
    uint32_t m_DestinationState = 0;
    uint32_t m_FullPathID = 0;
    uint32_t m_ID = 0;
    uint32_t m_UserID = 0;
    float m_TransitionDuration = 0.0f;
    float m_TransitionOffset = 0.0f;
    float m_ExitTime = 0.9f;
    bool m_HasExitTime = false;
    bool m_HasFixedDuration = false;
    // 0 none, 1 source, 2 destination, 3 source then destination, 4
    // destination then source; anything else acts as none.
    int32_t m_InterruptionSource = 0;
    bool m_OrderedInterruption = true;
    bool m_CanTransitionToSelf = false;

    TransitionConstant() {}
    GALVRIN_BLOB_RECORD(TransitionConstant, 44)
};

struct SelectorTransitionConstant
{
    uint32_t m_Destination = 0;
    uint32_t m_ConditionConstantCount = 0;
    OffsetPtr<OffsetPtr<ConditionConstant>> m_ConditionConstantArray;

    GALVRIN_BLOB_RECORD(SelectorTransitionConstant, 8)
};

// An entry or exit node of a state machine, addressed as 30000 + its index.
struct SelectorStateConstant
{
    uint32_t m_TransitionConstantCount = 0;
    OffsetPtr<OffsetPtr<SelectorTransitionConstant>> m_TransitionConstantArray;
    uint32_t m_FullPathID = 0;
    bool m_IsEntry = false;

    GALVRIN_BLOB_RECORD(SelectorStateConstant, 12)
};

struct Blend1dDataConstant
{
    uint32_t m_ChildThresholdCount = 0;
    OffsetPtr<float> m_ChildThresholdArray;

    Blend1dDataConstant() {}
    GALVRIN_BLOB_RECORD(Blend1dDataConstant, 4)
};

struct MotionNeighborList
{
    uint32_t m_NeighborCount = 0;
    OffsetPtr<uint32_t> m_NeighborArray;

    GALVRIN_BLOB_RECORD(MotionNeighborList, 4)
};

struct Blend2dDataConstant
{
    uint32_t m_ChildPositionCount = 0;
    OffsetPtr<Vector2f> m_ChildPositionArray;
    uint32_t m_ChildMagnitudeCount = 0;
    OffsetPtr<float> m_ChildMagnitudeArray;
    uint32_t m_ChildPairVectorCount = 0;
    OffsetPtr<Vector2f> m_ChildPairVectorArray;
    uint32_t m_ChildPairAvgMagInvCount = 0;
    OffsetPtr<float> m_ChildPairAvgMagInvArray;
    uint32_t m_ChildNeighborListCount = 0;
    OffsetPtr<MotionNeighborList> m_ChildNeighborListArray;

    Blend2dDataConstant() {}
    GALVRIN_BLOB_RECORD(Blend2dDataConstant, 20)
};

struct BlendDirectDataConstant
{
    uint32_t m_ChildBlendEventIDCount = 0;
    OffsetPtr<uint32_t> m_ChildBlendEventIDArray;
    bool m_NormalizedBlendValues = false;

    BlendDirectDataConstant() {}
    GALVRIN_BLOB_RECORD(BlendDirectDataConstant, 8)
};

struct BlendTreeNodeConstant
{
    uint32_t m_BlendType = kBlend1D;
    uint32_t m_BlendEventID = kNoParameter;
    uint32_t m_BlendEventYID = kNoParameter;
    uint32_t m_ChildCount = 0;
    OffsetPtr<uint32_t> m_ChildIndices;
    OffsetPtr<Blend1dDataConstant> m_Blend1dData;
    OffsetPtr<Blend2dDataConstant> m_Blend2dData;
    OffsetPtr<BlendDirectDataConstant> m_BlendDirectData;
    uint32_t m_ClipID = kNoClip;
    float m_Duration = 0.0f;
    float m_CycleOffset = 0.0f;
    bool m_Mirror = false;

    BlendTreeNodeConstant() {}
    GALVRIN_BLOB_RECORD(BlendTreeNodeConstant, 64)
};

// Node 0 is the root; nodes name their children by position.
struct BlendTreeConstant
{
    uint32_t m_NodeCount = 0;
    OffsetPtr<OffsetPtr<BlendTreeNodeConstant>> m_NodeArray;

    BlendTreeConstant() {}
    GALVRIN_BLOB_RECORD(BlendTreeConstant, 4)
};

// The leaf clips of one motion set's tree: clip k of the IDs is clip
// m_IndexOffset + k of the animation set.
struct LeafInfoConstant
{
    uint32_t m_IDCount = 0;
    OffsetPtr<uint32_t> m_IDArray;
    uint32_t m_IndexOffset = 0;

    LeafInfoConstant() {}
    GALVRIN_BLOB_RECORD(LeafInfoConstant, 8)
};

struct StateConstant
{
    uint32_t m_TransitionConstantCount = 0;
    OffsetPtr<OffsetPtr<TransitionConstant>> m_TransitionConstantArray;
    // One count for the two per-motion-set arrays (the one read last).
    uint32_t m_BlendTreeConstantIndexCount = 0;
    OffsetPtr<int32_t> m_BlendTreeConstantIndexArray;
    OffsetPtr<LeafInfoConstant> m_LeafInfoArray;
    uint32_t m_BlendTreeConstantCount = 0;
    OffsetPtr<OffsetPtr<BlendTreeConstant>> m_BlendTreeConstantArray;
    uint32_t m_NameID = 0;
    uint32_t m_PathID = 0;
    uint32_t m_FullPathID = 0;
    uint32_t m_TagID = 0;
    uint32_t m_SpeedParamID = 0;
    uint32_t m_MirrorParamID = 0;
    uint32_t m_CycleOffsetParamID = 0;
    float m_Speed = 1.0f;
    float m_CycleOffset = 0.0f;
    bool m_IKOnFeet = true;
    bool m_WriteDefaultValues = true;
    bool m_Loop = false;
    bool m_Mirror = false;

    StateConstant() {}
    GALVRIN_BLOB_RECORD(StateConstant, 56)
};

struct StateMachineConstant
{
    uint32_t m_StateConstantCount = 0;
    OffsetPtr<OffsetPtr<StateConstant>> m_StateConstantArray;
    uint32_t m_AnyStateTransitionConstantCount = 0;
    OffsetPtr<OffsetPtr<TransitionConstant>> m_AnyStateTransitionConstantArray;
    uint32_t m_SelectorStateConstantCount = 0;
    OffsetPtr<OffsetPtr<SelectorStateConstant>> m_SelectorStateConstantArray;
    uint32_t m_DefaultState = 0;
    uint32_t m_MotionSetCount = 0;

    GALVRIN_BLOB_RECORD(StateMachineConstant, 20)
};

// Which parts of the human pose a layer affects: 64 bits as two words.
struct HumanPoseMask
{
    uint32_t word0 = 0;
    uint32_t word1 = 0;

    GALVRIN_BLOB_RECORD(HumanPoseMask, 8)
};

struct SkeletonMaskElement
{
    uint32_t m_PathHash = 0;
    float m_Weight = 0.0f;

    GALVRIN_BLOB_RECORD(SkeletonMaskElement, 8)
};

struct SkeletonMask
{
    uint32_t m_Count = 0;
    OffsetPtr<SkeletonMaskElement> m_Data;

    GALVRIN_BLOB_RECORD(SkeletonMask, 4)
};

struct LayerConstant
{
    uint32_t m_StateMachineIndex = 0;
    uint32_t m_StateMachineMotionSetIndex = 0;
    HumanPoseMask m_BodyMask;
    OffsetPtr<SkeletonMask> m_SkeletonMask;
    uint32_t m_Binding = 0;
    // 1 additive; anything else blends as override.
    int32_t m_LayerBlendingMode = 0;
    float m_DefaultWeight = 0.0f;
    bool m_IKPass = true;
    bool m_SyncedLayerAffectsTiming = false;

    GALVRIN_BLOB_RECORD(LayerConstant, 36)
};

struct ControllerConstant
{
    uint32_t m_LayerCount = 0;
    OffsetPtr<OffsetPtr<LayerConstant>> m_LayerArray;
    uint32_t m_StateMachineCount = 0;
    OffsetPtr<OffsetPtr<StateMachineConstant>> m_StateMachineArray;
    OffsetPtr<ValueArrayConstant> m_Values;
    OffsetPtr<ValueArray> m_DefaultValues;

    GALVRIN_BLOB_RECORD(ControllerConstant, 36)
};

// One record of a blob with its defaults, at its natural alignment; null
// when it cannot be had.
template<class T>
T* NewRecord(memory::Allocator& allocator)
{
    return memory::New<T>(allocator);
}

// Gives an array n fresh default elements (pointer slots null), or none for
// 0; the old elements stay in the allocator. False (count 0) when they
// cannot be had.
template<class T>
bool SetArrayCount(uint32_t& count, OffsetPtr<T>& elements, memory::Allocator& allocator, uint32_t n)
{
    T* made = n != 0 ? memory::NewArray<T>(allocator, n) : nullptr;
    elements.Set(made);
    count = made != nullptr ? n : 0;
    return n == 0 || made != nullptr;
}

// What evaluation follows without checking, checked once after a read:
// every array's elements are present for its count, layers name existing
// state machines and motion sets, default states and destinations exist
// (selectors included), states' tree indices and blend-tree children are in
// range with children after their parent, blend data is sized by the child
// counts, both motion-set arrays have one entry per motion set, and every
// parameter's index lies inside its kind's default values. False names the
// first fault in what (when given).
bool CheckControllerConstant(const ControllerConstant& constant, const char** what = nullptr);
}

// The stored pair of a controller, m_ControllerSize ("unsigned int") then
// m_Controller ("ControllerConstant"), the transfer's galvrin allocator
// being the controller's chained allocator. A reader or writer that finds
// constant null first reserves a block for the recorded size (a reader: at
// most what the object's stored bytes can make) and makes a default
// constant as its first record; an existing constant is read in place.
// A reader that failed, or whose constant fails the checks, sets constant
// null and answers false (what it made stays in the allocator).
template<class TransferFunction>
bool TransferControllerConstant(galvrin::ControllerConstant*& constant, uint32_t& size, TransferFunction& transfer);
