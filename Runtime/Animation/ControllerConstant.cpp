#include "Runtime/Animation/ControllerConstant.h"

#include <cstddef>
#include <type_traits>

#include "Runtime/Animation/BlobTransfer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"

// Bool arrays pad the stream to 4 inside their own node (and their holders
// mark it once more after it).
template<>
struct SerializeTraits<galvrin::BlobArray<bool>> : SerializeTraitsForSequence<galvrin::BlobArray<bool>>
{
    template<class TransferFunction>
    static void Transfer(galvrin::BlobArray<bool>& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data);
        transfer.Align();
    }
};

namespace galvrin
{
// ---- values

template<class TransferFunction>
void ValueArray::Transfer(TransferFunction& transfer)
{
    TransferBlobArray(transfer, m_BoolCount, m_BoolValues, "m_BoolValues");
    transfer.Align();
    TransferBlobArray(transfer, m_IntCount, m_IntValues, "m_IntValues");
    TransferBlobArray(transfer, m_FloatCount, m_FloatValues, "m_FloatValues");
    TransferBlobArray(transfer, m_PositionCount, m_PositionValues, "m_PositionValues");
    TransferBlobArray(transfer, m_QuaternionCount, m_QuaternionValues, "m_QuaternionValues");
    TransferBlobArray(transfer, m_ScaleCount, m_ScaleValues, "m_ScaleValues");
}

// ---- transitions and selectors

template<class TransferFunction>
void ConditionConstant::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_ConditionMode, "m_ConditionMode");
    transfer.Transfer(m_EventID, "m_EventID");
    transfer.Transfer(m_EventThreshold, "m_EventThreshold");
    transfer.Transfer(m_ExitTime, "m_ExitTime");
}

template<class TransferFunction>
void TransitionConstant::Transfer(TransferFunction& transfer)
{
    TransferBlobArray(transfer, m_ConditionConstantCount, m_ConditionConstantArray, "m_ConditionConstantArray");
    transfer.Transfer(m_DestinationState, "m_DestinationState");
    transfer.Transfer(m_FullPathID, "m_FullPathID");
    transfer.Transfer(m_ID, "m_ID");
    transfer.Transfer(m_UserID, "m_UserID");
    transfer.Transfer(m_TransitionDuration, "m_TransitionDuration");
    transfer.Transfer(m_TransitionOffset, "m_TransitionOffset");
    transfer.Transfer(m_ExitTime, "m_ExitTime");
    transfer.Transfer(m_HasExitTime, "m_HasExitTime");
    transfer.Transfer(m_HasFixedDuration, "m_HasFixedDuration");
    transfer.Align();
    transfer.Transfer(m_InterruptionSource, "m_InterruptionSource");
    transfer.Transfer(m_OrderedInterruption, "m_OrderedInterruption");
    transfer.Transfer(m_CanTransitionToSelf, "m_CanTransitionToSelf");
    transfer.Align();
}

template<class TransferFunction>
void SelectorTransitionConstant::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Destination, "m_Destination");
    TransferBlobArray(transfer, m_ConditionConstantCount, m_ConditionConstantArray, "m_ConditionConstantArray");
}

template<class TransferFunction>
void SelectorStateConstant::Transfer(TransferFunction& transfer)
{
    TransferBlobArray(transfer, m_TransitionConstantCount, m_TransitionConstantArray, "m_TransitionConstantArray");
    transfer.Transfer(m_FullPathID, "m_FullPathID");
    transfer.Transfer(m_IsEntry, "m_IsEntry");
    transfer.Align();
}

// ---- blend trees

template<class TransferFunction>
void Blend1dDataConstant::Transfer(TransferFunction& transfer)
{
    TransferBlobArray(transfer, m_ChildThresholdCount, m_ChildThresholdArray, "m_ChildThresholdArray");
}

template<class TransferFunction>
void MotionNeighborList::Transfer(TransferFunction& transfer)
{
    TransferBlobArray(transfer, m_NeighborCount, m_NeighborArray, "m_NeighborArray");
}

template<class TransferFunction>
void Blend2dDataConstant::Transfer(TransferFunction& transfer)
{
    TransferBlobArray(transfer, m_ChildPositionCount, m_ChildPositionArray, "m_ChildPositionArray");
    TransferBlobArray(transfer, m_ChildMagnitudeCount, m_ChildMagnitudeArray, "m_ChildMagnitudeArray");
    TransferBlobArray(transfer, m_ChildPairVectorCount, m_ChildPairVectorArray, "m_ChildPairVectorArray");
    TransferBlobArray(transfer, m_ChildPairAvgMagInvCount, m_ChildPairAvgMagInvArray, "m_ChildPairAvgMagInvArray");
    TransferBlobArray(transfer, m_ChildNeighborListCount, m_ChildNeighborListArray, "m_ChildNeighborListArray");
}

template<class TransferFunction>
void BlendDirectDataConstant::Transfer(TransferFunction& transfer)
{
    TransferBlobArray(transfer, m_ChildBlendEventIDCount, m_ChildBlendEventIDArray, "m_ChildBlendEventIDArray");
    transfer.Transfer(m_NormalizedBlendValues, "m_NormalizedBlendValues");
    transfer.Align();
}

template<class TransferFunction>
void BlendTreeNodeConstant::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(m_BlendType, "m_BlendType");
    transfer.Transfer(m_BlendEventID, "m_BlendEventID");
    transfer.Transfer(m_BlendEventYID, "m_BlendEventYID");
    TransferBlobArray(transfer, m_ChildCount, m_ChildIndices, "m_ChildIndices");
    transfer.Transfer(m_Blend1dData, "m_Blend1dData");
    transfer.Transfer(m_Blend2dData, "m_Blend2dData");
    transfer.Transfer(m_BlendDirectData, "m_BlendDirectData");
    transfer.Transfer(m_ClipID, "m_ClipID");
    transfer.Transfer(m_Duration, "m_Duration");
    transfer.Transfer(m_CycleOffset, "m_CycleOffset");
    transfer.Transfer(m_Mirror, "m_Mirror");
    transfer.Align();
}

template<class TransferFunction>
void BlendTreeConstant::Transfer(TransferFunction& transfer)
{
    TransferBlobArray(transfer, m_NodeCount, m_NodeArray, "m_NodeArray");
}

// ---- states and state machines

template<class TransferFunction>
void LeafInfoConstant::Transfer(TransferFunction& transfer)
{
    TransferBlobArray(transfer, m_IDCount, m_IDArray, "m_IDArray");
    transfer.Transfer(m_IndexOffset, "m_IndexOffset");
}

template<class TransferFunction>
void StateConstant::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    TransferBlobArray(transfer, m_TransitionConstantCount, m_TransitionConstantArray, "m_TransitionConstantArray");
    // Both per-motion-set arrays share one count: the one read last stays.
    // Stored sizes that differ would leave the first array shorter than the
    // count says, so such a state ends the read.
    TransferBlobArray(transfer, m_BlendTreeConstantIndexCount, m_BlendTreeConstantIndexArray,
                      "m_BlendTreeConstantIndexArray");
    const uint32_t indexCount = m_BlendTreeConstantIndexArray.IsNull() ? 0 : m_BlendTreeConstantIndexCount;
    TransferBlobArray(transfer, m_BlendTreeConstantIndexCount, m_LeafInfoArray, "m_LeafInfoArray");
    if constexpr (TransferFunction::IsReading())
    {
        const uint32_t leafCount = m_LeafInfoArray.IsNull() ? 0 : m_BlendTreeConstantIndexCount;
        if (leafCount != indexCount)
            MarkBlobReadFailed(transfer);
    }
    TransferBlobArray(transfer, m_BlendTreeConstantCount, m_BlendTreeConstantArray, "m_BlendTreeConstantArray");
    transfer.Transfer(m_NameID, "m_NameID");
    transfer.Transfer(m_PathID, "m_PathID");
    transfer.Transfer(m_FullPathID, "m_FullPathID");
    transfer.Transfer(m_TagID, "m_TagID");
    transfer.Transfer(m_SpeedParamID, "m_SpeedParamID");
    transfer.Transfer(m_MirrorParamID, "m_MirrorParamID");
    transfer.Transfer(m_CycleOffsetParamID, "m_CycleOffsetParamID");
    transfer.Transfer(m_Speed, "m_Speed");
    transfer.Transfer(m_CycleOffset, "m_CycleOffset");
    transfer.Transfer(m_IKOnFeet, "m_IKOnFeet");
    transfer.Transfer(m_WriteDefaultValues, "m_WriteDefaultValues");
    transfer.Transfer(m_Loop, "m_Loop");
    transfer.Transfer(m_Mirror, "m_Mirror");
    transfer.Align();
}

template<class TransferFunction>
void StateMachineConstant::Transfer(TransferFunction& transfer)
{
    TransferBlobArray(transfer, m_StateConstantCount, m_StateConstantArray, "m_StateConstantArray");
    TransferBlobArray(transfer, m_AnyStateTransitionConstantCount, m_AnyStateTransitionConstantArray,
                      "m_AnyStateTransitionConstantArray");
    TransferBlobArray(transfer, m_SelectorStateConstantCount, m_SelectorStateConstantArray,
                      "m_SelectorStateConstantArray");
    transfer.Transfer(m_DefaultState, "m_DefaultState");
    transfer.Transfer(m_MotionSetCount, "m_MotionSetCount");
}

// ---- layers and the constant

template<class TransferFunction>
void HumanPoseMask::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(word0, "word0");
    transfer.Transfer(word1, "word1");
}

template<class TransferFunction>
void SkeletonMaskElement::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_PathHash, "m_PathHash");
    transfer.Transfer(m_Weight, "m_Weight");
}

template<class TransferFunction>
void SkeletonMask::Transfer(TransferFunction& transfer)
{
    TransferBlobArray(transfer, m_Count, m_Data, "m_Data");
}

template<class TransferFunction>
void LayerConstant::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_StateMachineIndex, "m_StateMachineIndex");
    transfer.Transfer(m_StateMachineMotionSetIndex, "m_StateMachineMotionSetIndex");
    transfer.Transfer(m_BodyMask, "m_BodyMask");
    transfer.Transfer(m_SkeletonMask, "m_SkeletonMask");
    transfer.Transfer(m_Binding, "m_Binding");
    transfer.Transfer(m_LayerBlendingMode, "(int&)m_LayerBlendingMode");
    transfer.Transfer(m_DefaultWeight, "m_DefaultWeight");
    transfer.Transfer(m_IKPass, "m_IKPass");
    transfer.Transfer(m_SyncedLayerAffectsTiming, "m_SyncedLayerAffectsTiming");
    transfer.Align();
}

template<class TransferFunction>
void ControllerConstant::Transfer(TransferFunction& transfer)
{
    TransferBlobArray(transfer, m_LayerCount, m_LayerArray, "m_LayerArray");
    TransferBlobArray(transfer, m_StateMachineCount, m_StateMachineArray, "m_StateMachineArray");
    transfer.Transfer(m_Values, "m_Values");
    transfer.Transfer(m_DefaultValues, "m_DefaultValues");
}

INSTANTIATE_TEMPLATE_TRANSFER(ValueArray)
INSTANTIATE_TEMPLATE_TRANSFER(ConditionConstant)
INSTANTIATE_TEMPLATE_TRANSFER(TransitionConstant)
INSTANTIATE_TEMPLATE_TRANSFER(SelectorTransitionConstant)
INSTANTIATE_TEMPLATE_TRANSFER(SelectorStateConstant)
INSTANTIATE_TEMPLATE_TRANSFER(Blend1dDataConstant)
INSTANTIATE_TEMPLATE_TRANSFER(MotionNeighborList)
INSTANTIATE_TEMPLATE_TRANSFER(Blend2dDataConstant)
INSTANTIATE_TEMPLATE_TRANSFER(BlendDirectDataConstant)
INSTANTIATE_TEMPLATE_TRANSFER(BlendTreeNodeConstant)
INSTANTIATE_TEMPLATE_TRANSFER(BlendTreeConstant)
INSTANTIATE_TEMPLATE_TRANSFER(LeafInfoConstant)
INSTANTIATE_TEMPLATE_TRANSFER(StateConstant)
INSTANTIATE_TEMPLATE_TRANSFER(StateMachineConstant)
INSTANTIATE_TEMPLATE_TRANSFER(HumanPoseMask)
INSTANTIATE_TEMPLATE_TRANSFER(SkeletonMaskElement)
INSTANTIATE_TEMPLATE_TRANSFER(SkeletonMask)
INSTANTIATE_TEMPLATE_TRANSFER(LayerConstant)
INSTANTIATE_TEMPLATE_TRANSFER(ControllerConstant)

// ---- the checks after a read

namespace
{
// The elements an array holds: its count when it has storage, else none.
template<class T>
uint32_t Held(uint32_t count, const OffsetPtr<T>& elements)
{
    return elements.IsNull() ? 0 : count;
}

// Fails with the fault's name.
struct Checker
{
    const char* fault = nullptr;

    bool Fail(const char* what)
    {
        if (fault == nullptr)
            fault = what;
        return false;
    }

    // An array of pointer slots whose count is held and every slot set.
    template<class T>
    bool Slots(uint32_t count, const OffsetPtr<OffsetPtr<T>>& slots, const char* what)
    {
        if (count != 0 && slots.IsNull())
            return Fail(what);
        for (uint32_t i = 0; i < count; ++i)
            if (slots[i].IsNull())
                return Fail(what);
        return true;
    }

    template<class T>
    bool Elements(uint32_t count, const OffsetPtr<T>& elements, const char* what)
    {
        return count == 0 || !elements.IsNull() ? true : Fail(what);
    }

    bool Conditions(uint32_t count, const OffsetPtr<OffsetPtr<ConditionConstant>>& conditions)
    {
        return Slots(count, conditions, "m_ConditionConstantArray");
    }

    bool Destination(uint32_t code, const StateMachineConstant& machine)
    {
        if (code == kNoDestination || code < machine.m_StateConstantCount)
            return true;
        if (code >= kSelectorStateEncoding && code - kSelectorStateEncoding < machine.m_SelectorStateConstantCount)
            return true;
        return Fail("a transition's destination");
    }

    bool Transitions(uint32_t count, const OffsetPtr<OffsetPtr<TransitionConstant>>& transitions,
                     const StateMachineConstant& machine)
    {
        if (!Slots(count, transitions, "m_TransitionConstantArray"))
            return false;
        for (uint32_t i = 0; i < count; ++i)
        {
            const TransitionConstant& transition = *transitions[i];
            if (!Conditions(transition.m_ConditionConstantCount, transition.m_ConditionConstantArray) ||
                !Destination(transition.m_DestinationState, machine))
                return false;
        }
        return true;
    }

    bool BlendNode(const BlendTreeNodeConstant& node, uint32_t index, uint32_t nodeCount)
    {
        const uint32_t children = node.m_ChildCount;
        if (!Elements(children, node.m_ChildIndices, "m_ChildIndices"))
            return false;
        // Children after their parent: the tree has no cycle and counts
        // from the last node back.
        for (uint32_t c = 0; c < children; ++c)
            if (node.m_ChildIndices[c] <= index || node.m_ChildIndices[c] >= nodeCount)
                return Fail("a blend tree child");
        if (children == 0)
            return true;
        const uint64_t pairs = static_cast<uint64_t>(children) * children;
        switch (node.m_BlendType)
        {
        case kBlend1D:
        {
            const Blend1dDataConstant* data = node.m_Blend1dData.Get();
            if (data == nullptr || Held(data->m_ChildThresholdCount, data->m_ChildThresholdArray) != children)
                return Fail("m_Blend1dData");
            return true;
        }
        case kBlendSimpleDirectional2D:
        case kBlendFreeformDirectional2D:
        case kBlendFreeformCartesian2D:
        {
            const Blend2dDataConstant* data = node.m_Blend2dData.Get();
            if (data == nullptr || Held(data->m_ChildPositionCount, data->m_ChildPositionArray) != children)
                return Fail("m_Blend2dData");
            if (node.m_BlendType == kBlendSimpleDirectional2D)
                return true;
            if ((node.m_BlendType == kBlendFreeformDirectional2D &&
                 Held(data->m_ChildMagnitudeCount, data->m_ChildMagnitudeArray) != children) ||
                Held(data->m_ChildPairVectorCount, data->m_ChildPairVectorArray) != pairs ||
                Held(data->m_ChildPairAvgMagInvCount, data->m_ChildPairAvgMagInvArray) != pairs ||
                Held(data->m_ChildNeighborListCount, data->m_ChildNeighborListArray) != children)
                return Fail("m_Blend2dData");
            for (uint32_t c = 0; c < children; ++c)
            {
                const MotionNeighborList& list = data->m_ChildNeighborListArray[c];
                if (!Elements(list.m_NeighborCount, list.m_NeighborArray, "m_NeighborArray"))
                    return false;
                for (uint32_t n = 0; n < list.m_NeighborCount; ++n)
                    if (list.m_NeighborArray[n] >= children)
                        return Fail("m_NeighborArray");
            }
            return true;
        }
        case kBlendDirect:
        {
            const BlendDirectDataConstant* data = node.m_BlendDirectData.Get();
            if (data == nullptr || Held(data->m_ChildBlendEventIDCount, data->m_ChildBlendEventIDArray) != children)
                return Fail("m_BlendDirectData");
            return true;
        }
        default:
            return true;
        }
    }

    bool State(const StateConstant& state, const StateMachineConstant& machine)
    {
        if (!Transitions(state.m_TransitionConstantCount, state.m_TransitionConstantArray, machine))
            return false;
        if (!Slots(state.m_BlendTreeConstantCount, state.m_BlendTreeConstantArray, "m_BlendTreeConstantArray"))
            return false;
        const uint32_t sets = state.m_BlendTreeConstantIndexCount;
        if (!Elements(sets, state.m_BlendTreeConstantIndexArray, "m_BlendTreeConstantIndexArray") ||
            !Elements(sets, state.m_LeafInfoArray, "m_LeafInfoArray"))
            return false;
        if (sets < machine.m_MotionSetCount)
            return Fail("a state's motion sets");
        for (uint32_t m = 0; m < sets; ++m)
        {
            const int32_t tree = state.m_BlendTreeConstantIndexArray[m];
            if (tree < -1 || (tree >= 0 && static_cast<uint32_t>(tree) >= state.m_BlendTreeConstantCount))
                return Fail("m_BlendTreeConstantIndexArray");
            const LeafInfoConstant& leaves = state.m_LeafInfoArray[m];
            if (!Elements(leaves.m_IDCount, leaves.m_IDArray, "m_IDArray"))
                return false;
        }
        for (uint32_t t = 0; t < state.m_BlendTreeConstantCount; ++t)
        {
            const BlendTreeConstant& tree = *state.m_BlendTreeConstantArray[t];
            if (!Slots(tree.m_NodeCount, tree.m_NodeArray, "m_NodeArray"))
                return false;
            for (uint32_t n = 0; n < tree.m_NodeCount; ++n)
                if (!BlendNode(*tree.m_NodeArray[n], n, tree.m_NodeCount))
                    return false;
        }
        return true;
    }

    bool Machine(const StateMachineConstant& machine)
    {
        if (!Slots(machine.m_StateConstantCount, machine.m_StateConstantArray, "m_StateConstantArray") ||
            !Slots(machine.m_SelectorStateConstantCount, machine.m_SelectorStateConstantArray,
                   "m_SelectorStateConstantArray"))
            return false;
        if (machine.m_DefaultState >= machine.m_StateConstantCount)
            return Fail("m_DefaultState");
        for (uint32_t s = 0; s < machine.m_StateConstantCount; ++s)
            if (!State(*machine.m_StateConstantArray[s], machine))
                return false;
        if (!Transitions(machine.m_AnyStateTransitionConstantCount, machine.m_AnyStateTransitionConstantArray,
                         machine))
            return false;
        for (uint32_t s = 0; s < machine.m_SelectorStateConstantCount; ++s)
        {
            const SelectorStateConstant& selector = *machine.m_SelectorStateConstantArray[s];
            if (!Slots(selector.m_TransitionConstantCount, selector.m_TransitionConstantArray,
                       "m_TransitionConstantArray"))
                return false;
            for (uint32_t t = 0; t < selector.m_TransitionConstantCount; ++t)
            {
                const SelectorTransitionConstant& transition = *selector.m_TransitionConstantArray[t];
                if (!Conditions(transition.m_ConditionConstantCount, transition.m_ConditionConstantArray) ||
                    !Destination(transition.m_Destination, machine))
                    return false;
            }
        }
        return true;
    }

    bool Values(const ControllerConstant& constant)
    {
        const ValueArrayConstant* values = constant.m_Values.Get();
        if (values == nullptr)
            return true;
        if (!Elements(values->m_Count, values->m_ValueArray, "m_ValueArray"))
            return false;
        const ValueArray* defaults = constant.m_DefaultValues.Get();
        for (uint32_t i = 0; i < values->m_Count; ++i)
        {
            const ValueConstant& value = values->m_ValueArray[i];
            uint32_t held = 0;
            switch (value.m_Type)
            {
            case kFloatType:
                held = defaults ? Held(defaults->m_FloatCount, defaults->m_FloatValues) : 0;
                break;
            case kInt32Type:
                held = defaults ? Held(defaults->m_IntCount, defaults->m_IntValues) : 0;
                break;
            case kBoolType:
            case kTriggerType:
                held = defaults ? Held(defaults->m_BoolCount, defaults->m_BoolValues) : 0;
                break;
            case kPositionType:
                held = defaults ? Held(defaults->m_PositionCount, defaults->m_PositionValues) : 0;
                break;
            case kQuaternionType:
                held = defaults ? Held(defaults->m_QuaternionCount, defaults->m_QuaternionValues) : 0;
                break;
            case kScaleType:
                held = defaults ? Held(defaults->m_ScaleCount, defaults->m_ScaleValues) : 0;
                break;
            default:
                // A kind without storage is never read.
                continue;
            }
            if (value.m_Index >= held)
                return Fail("a parameter's m_Index");
        }
        return true;
    }

    bool Controller(const ControllerConstant& constant)
    {
        if (!Slots(constant.m_LayerCount, constant.m_LayerArray, "m_LayerArray") ||
            !Slots(constant.m_StateMachineCount, constant.m_StateMachineArray, "m_StateMachineArray"))
            return false;
        for (uint32_t l = 0; l < constant.m_LayerCount; ++l)
        {
            const LayerConstant& layer = *constant.m_LayerArray[l];
            if (const SkeletonMask* mask = layer.m_SkeletonMask.Get())
                if (!Elements(mask->m_Count, mask->m_Data, "m_SkeletonMask"))
                    return false;
            if (layer.m_StateMachineIndex == kNoStateMachine)
                continue;
            if (layer.m_StateMachineIndex >= constant.m_StateMachineCount)
                return Fail("m_StateMachineIndex");
            const StateMachineConstant& machine = *constant.m_StateMachineArray[layer.m_StateMachineIndex];
            if (layer.m_StateMachineMotionSetIndex >= machine.m_MotionSetCount)
                return Fail("m_StateMachineMotionSetIndex");
        }
        for (uint32_t m = 0; m < constant.m_StateMachineCount; ++m)
            if (!Machine(*constant.m_StateMachineArray[m]))
                return false;
        return Values(constant);
    }
};
}

bool CheckControllerConstant(const ControllerConstant& constant, const char** what)
{
    Checker checker;
    const bool ok = checker.Controller(constant);
    if (what != nullptr)
        *what = checker.fault;
    return ok;
}
}

namespace galvrin
{
namespace
{
// The native stream reader's road through the state machines, which hold
// nearly all of a constant: the bytes, records, checks and failures of the
// records' transfers above, but with the field runs a record stores as its
// memory holds them copied in one piece and no per-field or per-array
// dispatch. Every count is still checked against the bytes the object has
// left before its array is made; after a failure the reader yields zeros, so
// the walk ends on empty arrays as the transfers' does. The nesting is the
// format's own (state machine, state, transition, condition; state, tree,
// node, blend data), so nothing here recurses on what a file says.
class NativeStateMachineReader
{
public:
    NativeStateMachineReader(StreamReadTransfer& transfer, memory::Allocator& allocator)
        : m_In(transfer.GetCachedReader()), m_Allocator(allocator)
    {
    }

    void StateMachines(uint32_t& count, OffsetPtr<OffsetPtr<StateMachineConstant>>& slots)
    {
        Slots(count, slots, [this](StateMachineConstant& machine) { Machine(machine); });
    }

private:
    // A stored run of words straight into consecutive members.
    template<class First, class Last>
    void Run(First& first, Last& last)
    {
        uint8_t* start = reinterpret_cast<uint8_t*>(&first);
        Bytes(start, static_cast<size_t>(reinterpret_cast<uint8_t*>(&last) + sizeof(Last) - start));
    }
    // Inside the current block inline, else the reader's bulk road.
    void Bytes(void* destination, size_t size)
    {
        if (!m_In.ReadInBlock(destination, size))
            m_In.ReadDirect(destination, size);
    }

    // The stream readers' count check (count times the fewest stored bytes
    // of an element, in 64 bits, against the bytes the object has left),
    // inline: a constant is mostly small arrays.
    bool CountFits(int32_t count, uint64_t minimumSize)
    {
        static_assert(sizeof(size_t) == 8);
        if (count < 0 || !m_In.HasRemainingBytes(static_cast<uint64_t>(count) * minimumSize))
        {
            m_In.MarkCorrupted();
            return false;
        }
        return true;
    }
    // An array's stored count, checked, and its default elements (none for 0).
    template<class T>
    T* Array(uint32_t& count, OffsetPtr<T>& elements)
    {
        int32_t stored = 0;
        m_In.Read(stored);
        T* made = nullptr;
        if (stored != 0 && CountFits(stored, SerializeTraits<T>::kMinimumByteSize))
        {
            made = memory::NewArray<T>(m_Allocator, static_cast<uint32_t>(stored));
            if (made == nullptr)
                m_In.MarkCorrupted();
        }
        elements.Set(made);
        count = made != nullptr ? static_cast<uint32_t>(stored) : 0;
        return made;
    }
    // An array of basic values, their bytes as stored.
    template<class T>
    void Values(uint32_t& count, OffsetPtr<T>& elements)
    {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>);
        int32_t stored = 0;
        m_In.Read(stored);
        T* made = nullptr;
        if (stored != 0 && CountFits(stored, SerializeTraits<T>::kMinimumByteSize))
        {
            // Not default-filled first: the copy writes every byte (zeros
            // when the bytes are not there).
            const size_t size = static_cast<size_t>(stored) * sizeof(T);
            made = static_cast<T*>(memory::AllocateFrom(m_Allocator, size, alignof(T)));
            if (made != nullptr)
                Bytes(made, size);
            else
                m_In.MarkCorrupted();
        }
        elements.Set(made);
        count = made != nullptr ? static_cast<uint32_t>(stored) : 0;
    }
    // An array of records, each read in place.
    template<class T, class ReadOne>
    void Records(uint32_t& count, OffsetPtr<T>& elements, ReadOne readOne)
    {
        if (T* made = Array(count, elements))
            for (uint32_t i = 0; i < count; ++i)
                readOne(made[i]);
    }
    // An array of pointer slots, each record stored in place of its slot.
    template<class T, class ReadOne>
    void Slots(uint32_t& count, OffsetPtr<OffsetPtr<T>>& slots, ReadOne readOne)
    {
        if (OffsetPtr<T>* made = Array(count, slots))
            for (uint32_t i = 0; i < count; ++i)
                if (T* record = Target(made[i]))
                    readOne(*record);
    }
    // A pointer's target, made when it is null (the stream holds no flag).
    template<class T>
    T* Target(OffsetPtr<T>& pointer)
    {
        if (pointer.IsNull())
        {
            T* made = memory::New<T>(m_Allocator);
            if (made == nullptr)
            {
                m_In.MarkCorrupted();
                return nullptr;
            }
            pointer.Set(made);
        }
        return pointer.Get();
    }

    void Conditions(uint32_t& count, OffsetPtr<OffsetPtr<ConditionConstant>>& slots)
    {
        Slots(count, slots, [this](ConditionConstant& c) { Run(c.m_ConditionMode, c.m_ExitTime); });
    }
    void Transition(TransitionConstant& t)
    {
        Conditions(t.m_ConditionConstantCount, t.m_ConditionConstantArray);
        Run(t.m_DestinationState, t.m_ExitTime);
        m_In.Read(t.m_HasExitTime);
        m_In.Read(t.m_HasFixedDuration);
        m_In.Align();
        m_In.Read(t.m_InterruptionSource);
        m_In.Read(t.m_OrderedInterruption);
        m_In.Read(t.m_CanTransitionToSelf);
        m_In.Align();
    }
    void Transitions(uint32_t& count, OffsetPtr<OffsetPtr<TransitionConstant>>& slots)
    {
        Slots(count, slots, [this](TransitionConstant& t) { Transition(t); });
    }
    void Selector(SelectorStateConstant& selector)
    {
        Slots(selector.m_TransitionConstantCount, selector.m_TransitionConstantArray,
              [this](SelectorTransitionConstant& t) {
                  m_In.Read(t.m_Destination);
                  Conditions(t.m_ConditionConstantCount, t.m_ConditionConstantArray);
              });
        m_In.Read(selector.m_FullPathID);
        m_In.Read(selector.m_IsEntry);
        m_In.Align();
    }
    void Blend2d(Blend2dDataConstant& data)
    {
        Values(data.m_ChildPositionCount, data.m_ChildPositionArray);
        Values(data.m_ChildMagnitudeCount, data.m_ChildMagnitudeArray);
        Values(data.m_ChildPairVectorCount, data.m_ChildPairVectorArray);
        Values(data.m_ChildPairAvgMagInvCount, data.m_ChildPairAvgMagInvArray);
        Records(data.m_ChildNeighborListCount, data.m_ChildNeighborListArray,
                [this](MotionNeighborList& list) { Values(list.m_NeighborCount, list.m_NeighborArray); });
    }
    void Node(BlendTreeNodeConstant& node)
    {
        Run(node.m_BlendType, node.m_BlendEventYID);
        Values(node.m_ChildCount, node.m_ChildIndices);
        if (Blend1dDataConstant* data = Target(node.m_Blend1dData))
            Values(data->m_ChildThresholdCount, data->m_ChildThresholdArray);
        if (Blend2dDataConstant* data = Target(node.m_Blend2dData))
            Blend2d(*data);
        if (BlendDirectDataConstant* data = Target(node.m_BlendDirectData))
        {
            Values(data->m_ChildBlendEventIDCount, data->m_ChildBlendEventIDArray);
            m_In.Read(data->m_NormalizedBlendValues);
            m_In.Align();
        }
        Run(node.m_ClipID, node.m_CycleOffset);
        m_In.Read(node.m_Mirror);
        m_In.Align();
    }
    void State(StateConstant& state)
    {
        Transitions(state.m_TransitionConstantCount, state.m_TransitionConstantArray);
        // Both per-motion-set arrays share one count (see StateConstant::Transfer).
        Values(state.m_BlendTreeConstantIndexCount, state.m_BlendTreeConstantIndexArray);
        const uint32_t indexCount = state.m_BlendTreeConstantIndexArray.IsNull() ? 0 : state.m_BlendTreeConstantIndexCount;
        Records(state.m_BlendTreeConstantIndexCount, state.m_LeafInfoArray, [this](LeafInfoConstant& leaves) {
            Values(leaves.m_IDCount, leaves.m_IDArray);
            m_In.Read(leaves.m_IndexOffset);
        });
        const uint32_t leafCount = state.m_LeafInfoArray.IsNull() ? 0 : state.m_BlendTreeConstantIndexCount;
        if (leafCount != indexCount)
            m_In.MarkCorrupted();
        Slots(state.m_BlendTreeConstantCount, state.m_BlendTreeConstantArray, [this](BlendTreeConstant& tree) {
            Slots(tree.m_NodeCount, tree.m_NodeArray, [this](BlendTreeNodeConstant& node) { Node(node); });
        });
        Run(state.m_NameID, state.m_CycleOffset);
        m_In.Read(state.m_IKOnFeet);
        m_In.Read(state.m_WriteDefaultValues);
        m_In.Read(state.m_Loop);
        m_In.Read(state.m_Mirror);
        m_In.Align();
    }
    void Machine(StateMachineConstant& machine)
    {
        Slots(machine.m_StateConstantCount, machine.m_StateConstantArray, [this](StateConstant& s) { State(s); });
        Transitions(machine.m_AnyStateTransitionConstantCount, machine.m_AnyStateTransitionConstantArray);
        Slots(machine.m_SelectorStateConstantCount, machine.m_SelectorStateConstantArray,
              [this](SelectorStateConstant& s) { Selector(s); });
        Run(machine.m_DefaultState, machine.m_MotionSetCount);
    }

    CachedReader& m_In;
    memory::Allocator& m_Allocator;
};

// The runs read in one piece are laid out in memory as they are stored.
static_assert(offsetof(ConditionConstant, m_ExitTime) - offsetof(ConditionConstant, m_ConditionMode) == 12);
static_assert(offsetof(TransitionConstant, m_ExitTime) - offsetof(TransitionConstant, m_DestinationState) == 24);
static_assert(offsetof(BlendTreeNodeConstant, m_BlendEventYID) - offsetof(BlendTreeNodeConstant, m_BlendType) == 8);
static_assert(offsetof(BlendTreeNodeConstant, m_CycleOffset) - offsetof(BlendTreeNodeConstant, m_ClipID) == 8);
static_assert(offsetof(StateConstant, m_CycleOffset) - offsetof(StateConstant, m_NameID) == 32);
static_assert(offsetof(StateMachineConstant, m_MotionSetCount) - offsetof(StateMachineConstant, m_DefaultState) == 4);
static_assert(sizeof(Vector2f) == 8, "a stored Vector2f is its two floats");

// The constant through the native stream reader: layers and values take the
// records' transfers, the state machines the reader above.
void ReadControllerConstantNative(ControllerConstant& constant, StreamReadTransfer& transfer)
{
    memory::Allocator* allocator = transfer.GetGalvrinAllocator();
    if (allocator == nullptr || transfer.GetCachedReader().activeResourceImage != nullptr)
    {
        transfer.Transfer(constant, "m_Controller");
        return;
    }
    TransferBlobArray(transfer, constant.m_LayerCount, constant.m_LayerArray, "m_LayerArray");
    NativeStateMachineReader(transfer, *allocator).StateMachines(constant.m_StateMachineCount,
                                                                constant.m_StateMachineArray);
    transfer.Transfer(constant.m_Values, "m_Values");
    transfer.Transfer(constant.m_DefaultValues, "m_DefaultValues");
}
}
}

template<class TransferFunction>
bool TransferControllerConstant(galvrin::ControllerConstant*& constant, uint32_t& size, TransferFunction& transfer)
{
    using galvrin::ControllerConstant;
    if constexpr (std::is_same_v<TransferFunction, PPtrVisitTransfer>)
        return true;
    else
    {
        transfer.Transfer(size, "m_ControllerSize");
        if constexpr (galvrin::kIsTypeTreeTransfer<TransferFunction>)
        {
            ControllerConstant described;
            transfer.Transfer(described, "m_Controller");
            return true;
        }
        else
        {
            if (constant == nullptr)
            {
                // See TransferMuscleClip: a hint bounded by the stored bytes.
                if constexpr (TransferFunction::IsReading())
                    galvrin::ReserveBlobForRead(transfer, size);
                galvrin::memory::Allocator* allocator = transfer.GetGalvrinAllocator();
                constant = allocator != nullptr ? galvrin::NewRecord<ControllerConstant>(*allocator) : nullptr;
            }
            if (constant == nullptr)
            {
                if constexpr (TransferFunction::IsReading())
                {
                    galvrin::MarkBlobReadFailed(transfer);
                    return false;
                }
                else
                {
                    ControllerConstant written;
                    transfer.Transfer(written, "m_Controller");
                    return true;
                }
            }
            if constexpr (std::is_same_v<TransferFunction, StreamReadTransfer>)
                galvrin::ReadControllerConstantNative(*constant, transfer);
            else
                transfer.Transfer(*constant, "m_Controller");
            if constexpr (TransferFunction::IsReading())
            {
                if (transfer.GetCachedReader().IsOutOfBounds() || !galvrin::CheckControllerConstant(*constant))
                {
                    constant = nullptr;
                    return false;
                }
            }
            return true;
        }
    }
}

template bool TransferControllerConstant(galvrin::ControllerConstant*&, uint32_t&, StreamWriteTransfer&);
template bool TransferControllerConstant(galvrin::ControllerConstant*&, uint32_t&, StreamReadTransfer&);
template bool TransferControllerConstant(galvrin::ControllerConstant*&, uint32_t&, SwappedStreamReadTransfer&);
template bool TransferControllerConstant(galvrin::ControllerConstant*&, uint32_t&, PPtrVisitTransfer&);
template bool TransferControllerConstant(galvrin::ControllerConstant*&, uint32_t&, TypeTreeTransfer&);
template bool TransferControllerConstant(galvrin::ControllerConstant*&, uint32_t&, ConvertingReadTransfer&);
