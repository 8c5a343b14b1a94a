/*
 * Moves a controller constant (layers, state machines with their blend trees, and values) between
 * stored data and a blob of linked records, and checks each one that was read.
 * TransferControllerConstant is the way in: it makes the root record when needed and picks one of
 * two roads. The records' Transfer methods serve the general case, while
 * ReadControllerConstantNative reads state machines for the plain stream reader with hand-written
 * steps. Both roads must take the same bytes in the same order, so a field changed in a
 * state-machine record has to change in both. After a read, Checker walks the result, and a fault
 * makes the caller's pointer null.
 */
#include "Runtime/Animation/ControllerConstant.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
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
        // Five bools are stored as a 4-byte count, 5 bytes and then 3 bytes of padding from the
        // alignment below.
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
    // The array has already ended on a multiple of 4, so this moves the position no further.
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
    // The conditions lie ahead of the transition's own fields.
    // NativeStateMachineReader::Transition repeats this order, both alignments included.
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
    // The two bools above take 2 bytes; without the padding the 4-byte values after them would be
    // read 2 bytes too early.
    transfer.Align();
    transfer.Transfer(m_InterruptionSource, "m_InterruptionSource");
    transfer.Transfer(m_OrderedInterruption, "m_OrderedInterruption");
    transfer.Transfer(m_CanTransitionToSelf, "m_CanTransitionToSelf");
    transfer.Align();
}

template<class TransferFunction>
void SelectorTransitionConstant::Transfer(TransferFunction& transfer)
{
    // Here the destination comes before the conditions, the reverse of TransitionConstant.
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
    // Each array stores its own length. How the lengths must relate to the node's number of
    // children is not known here; Checker::BlendNode compares them once everything has been read.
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
    // All three blend data records are in the stream whatever m_BlendType says, so none may be
    // skipped for a type that does not use it.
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
    // Taken now because the next transfer overwrites the shared count. An array without storage
    // counts as 0, so two empty arrays agree.
    const uint32_t indexCount = m_BlendTreeConstantIndexArray.IsNull() ? 0 : m_BlendTreeConstantIndexCount;
    TransferBlobArray(transfer, m_BlendTreeConstantIndexCount, m_LeafInfoArray, "m_LeafInfoArray");
    if constexpr (TransferFunction::IsReading())
    {
        const uint32_t leafCount = m_LeafInfoArray.IsNull() ? 0 : m_BlendTreeConstantIndexCount;
        // With 3 stored tree indices and 2 leaf records the count would end at 2 and the pair is
        // refused; with 2 and 3 it would end at 3, one past the index array's end.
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
    // The four bools above fill 4 bytes, so from an aligned start this adds nothing.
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
    // The stored name really is this text, cast included. Tidying it would change the name the
    // backends are given.
    transfer.Transfer(m_LayerBlendingMode, "(int&)m_LayerBlendingMode");
    transfer.Transfer(m_DefaultWeight, "m_DefaultWeight");
    transfer.Transfer(m_IKPass, "m_IKPass");
    transfer.Transfer(m_SyncedLayerAffectsTiming, "m_SyncedLayerAffectsTiming");
    transfer.Align();
}

template<class TransferFunction>
void ControllerConstant::Transfer(TransferFunction& transfer)
{
    // ReadControllerConstantNative walks these same four members in this order, so a member added
    // here has to be added there too.
    TransferBlobArray(transfer, m_LayerCount, m_LayerArray, "m_LayerArray");
    TransferBlobArray(transfer, m_StateMachineCount, m_StateMachineArray, "m_StateMachineArray");
    transfer.Transfer(m_Values, "m_Values");
    transfer.Transfer(m_DefaultValues, "m_DefaultValues");
}

// As with the muscle clip's records, the bodies are templates of this source file, and a new
// record type needs its own line.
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
    // Null until something fails. It points at string literals, so it stays valid after the
    // Checker is gone.
    const char* fault = nullptr;

    bool Fail(const char* what)
    {
        // The first fault wins. Fail returns false so that a check can report and leave in one
        // statement, and the callers above it just pass the false on.
        if (fault == nullptr)
            fault = what;
        return false;
    }

    // An array of pointer slots whose count is held and every slot set.
    template<class T>
    bool Slots(uint32_t count, const OffsetPtr<OffsetPtr<T>>& slots, const char* what)
    {
        // An empty array may have a null pointer. Once this function returns true, callers may
        // dereference every slot below count, and the checks that follow do so without testing
        // again.
        if (count != 0 && slots.IsNull())
            return Fail(what);
        for (uint32_t i = 0; i < count; ++i)
            if (slots[i].IsNull())
                return Fail(what);
        return true;
    }

    // For arrays that hold their elements directly instead of through pointer slots. Only the
    // storage is checked; what the elements contain is up to the caller.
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
        // Codes below the state count name a state of the same machine, and kNoDestination passes
        // without naming one.
        if (code == kNoDestination || code < machine.m_StateConstantCount)
            return true;
        // Selector states are coded as kSelectorStateEncoding plus their index, so with 2
        // selectors the offsets 0 and 1 pass and 2 fails. The lower bound is tested first because
        // the unsigned subtraction would wrap for a smaller code.
        if (code >= kSelectorStateEncoding && code - kSelectorStateEncoding < machine.m_SelectorStateConstantCount)
            return true;
        return Fail("a transition's destination");
    }

    bool Transitions(uint32_t count, const OffsetPtr<OffsetPtr<TransitionConstant>>& transitions,
                     const StateMachineConstant& machine)
    {
        // Has to come first: the loop dereferences each slot.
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
        // The loop below reads the indices, so their storage is settled before it.
        if (!Elements(children, node.m_ChildIndices, "m_ChildIndices"))
            return false;
        // Children after their parent: the tree has no cycle and counts
        // from the last node back.
        for (uint32_t c = 0; c < children; ++c)
            if (node.m_ChildIndices[c] <= index || node.m_ChildIndices[c] >= nodeCount)
                return Fail("a blend tree child");
        // A node without children is a leaf, and its blend data is not looked at. The last node of
        // a tree always ends here, since no index could be both above its own and below the node
        // count.
        if (children == 0)
            return true;
        // Computed in 64 bits because 70,000 children make 4,900,000,000 pairs, more than 32 bits
        // hold. A wrapped product could match a much shorter array.
        const uint64_t pairs = static_cast<uint64_t>(children) * children;
        switch (node.m_BlendType)
        {
        case kBlend1D:
        {
            const Blend1dDataConstant* data = node.m_Blend1dData.Get();
            // Held turns a count without storage into 0, which cannot equal children at this
            // point, so one comparison covers both a missing and a wrongly sized array.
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
            // This type passes on its positions alone. The other arrays may have any length, so
            // code for it must not rely on them.
            if (node.m_BlendType == kBlendSimpleDirectional2D)
                return true;
            // For 3 children this asks for 9 pair vectors, 9 pair averages and 3 neighbour lists.
            // Magnitudes are demanded for the directional freeform type but not for the cartesian
            // one.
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
                // Neighbours are numbered among this node's children, from 0 to children - 1, and
                // are not node indices of the tree.
                for (uint32_t n = 0; n < list.m_NeighborCount; ++n)
                    if (list.m_NeighborArray[n] >= children)
                        return Fail("m_NeighborArray");
            }
            return true;
        }
        case kBlendDirect:
        {
            // Direct blending needs one event ID per child; m_NormalizedBlendValues can hold
            // either value.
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
        // One count covers both the tree indices and the leaf records, so each array is checked
        // for storage against it.
        const uint32_t sets = state.m_BlendTreeConstantIndexCount;
        if (!Elements(sets, state.m_BlendTreeConstantIndexArray, "m_BlendTreeConstantIndexArray") ||
            !Elements(sets, state.m_LeafInfoArray, "m_LeafInfoArray"))
            return false;
        // Layers choose a motion set below m_MotionSetCount, as Controller checks, so every state
        // must have at least that many entries. In a machine with 2 sets a state with 3 passes and
        // one with 1 fails.
        if (sets < machine.m_MotionSetCount)
            return Fail("a state's motion sets");
        for (uint32_t m = 0; m < sets; ++m)
        {
            const int32_t tree = state.m_BlendTreeConstantIndexArray[m];
            // -1 stands for no tree. The sign is settled before the cast to unsigned: with 2
            // trees, -1, 0 and 1 pass while -2 and 2 fail.
            if (tree < -1 || (tree >= 0 && static_cast<uint32_t>(tree) >= state.m_BlendTreeConstantCount))
                return Fail("m_BlendTreeConstantIndexArray");
            const LeafInfoConstant& leaves = state.m_LeafInfoArray[m];
            if (!Elements(leaves.m_IDCount, leaves.m_IDArray, "m_IDArray"))
                return false;
        }
        for (uint32_t t = 0; t < state.m_BlendTreeConstantCount; ++t)
        {
            const BlendTreeConstant& tree = *state.m_BlendTreeConstantArray[t];
            // Makes the dereference of each node in the next loop valid. The node's position n
            // goes along because BlendNode compares child indices with it.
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
        // Both slot arrays are checked before any transition, since a destination that passes is
        // an index into one of them.
        if (!Slots(machine.m_StateConstantCount, machine.m_StateConstantArray, "m_StateConstantArray") ||
            !Slots(machine.m_SelectorStateConstantCount, machine.m_SelectorStateConstantArray,
                   "m_SelectorStateConstantArray"))
            return false;
        // Also refuses a machine without states, because even a default state of 0 is not below a
        // count of 0.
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
                // Selector transitions obey the same destination rule as state transitions and may
                // therefore lead to a state or to another selector.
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
        // Without a value list there are no indices to check, and the defaults are not looked at
        // either.
        if (values == nullptr)
            return true;
        if (!Elements(values->m_Count, values->m_ValueArray, "m_ValueArray"))
            return false;
        const ValueArray* defaults = constant.m_DefaultValues.Get();
        for (uint32_t i = 0; i < values->m_Count; ++i)
        {
            const ValueConstant& value = values->m_ValueArray[i];
            // Each kind of value indexes its own default array, so the bound is chosen per value.
            // When the defaults are missing the bound is 0, and every value of a kind listed below
            // fails.
            uint32_t held = 0;
            switch (value.m_Type)
            {
            case kFloatType:
                held = defaults ? Held(defaults->m_FloatCount, defaults->m_FloatValues) : 0;
                break;
            case kInt32Type:
                held = defaults ? Held(defaults->m_IntCount, defaults->m_IntValues) : 0;
                break;
            // Triggers have no array of their own; they share the bools' storage and its bound.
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
            // With 3 default floats, a float value may have index 0, 1 or 2, and 3 fails. Two
            // values may share an index, as nothing here asks for distinct ones.
            if (value.m_Index >= held)
                return Fail("a parameter's m_Index");
        }
        return true;
    }

    bool Controller(const ControllerConstant& constant)
    {
        // Layers refer to machines by index, so both arrays are known to be complete before any
        // layer is followed.
        if (!Slots(constant.m_LayerCount, constant.m_LayerArray, "m_LayerArray") ||
            !Slots(constant.m_StateMachineCount, constant.m_StateMachineArray, "m_StateMachineArray"))
            return false;
        for (uint32_t l = 0; l < constant.m_LayerCount; ++l)
        {
            const LayerConstant& layer = *constant.m_LayerArray[l];
            if (const SkeletonMask* mask = layer.m_SkeletonMask.Get())
                if (!Elements(mask->m_Count, mask->m_Data, "m_SkeletonMask"))
                    return false;
            // A layer may go without a state machine; its motion set index is then left unchecked
            // and must not be used.
            if (layer.m_StateMachineIndex == kNoStateMachine)
                continue;
            if (layer.m_StateMachineIndex >= constant.m_StateMachineCount)
                return Fail("m_StateMachineIndex");
            const StateMachineConstant& machine = *constant.m_StateMachineArray[layer.m_StateMachineIndex];
            // Together with the motion set rule in State, this guarantees that the layer's index
            // fits the per-set arrays of every state in its machine.
            if (layer.m_StateMachineMotionSetIndex >= machine.m_MotionSetCount)
                return Fail("m_StateMachineMotionSetIndex");
        }
        // Machines are walked through their own array, not through the layers, so one shared by
        // several layers is checked once and one that no layer uses is checked too.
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
    // Written on success as well, where it is null, so a caller need not clear its variable first.
    // A caller that wants no reason may pass null for what.
    if (what != nullptr)
        *what = checker.fault;
    return ok;
}
}

namespace galvrin
{
namespace
{
// Where the state-machine road below takes its bytes. Every step takes the
// cursor and hands back the next one; both sources answer as the cached
// reader does: a read past the end marks the reader corrupted and yields
// zeros, as does every read after it.
//
// Block by block through the cached reader, which keeps the position.
class CachedSource
{
public:
    // Empty, because the reader keeps the position itself. It exists so that
    // NativeStateMachineReader can pass a cursor along in the same way for both sources.
    struct Cursor
    {
    };
    explicit CachedSource(CachedReader& in) : m_In(in) {}
    Cursor Start() { return {}; }
    // The fold over the comma operator reads the arguments from left to right, so their order in a
    // call is the stored order.
    template<class... T>
    Cursor Fields(Cursor at, T&... values)
    {
        (m_In.Read(values), ...);
        return at;
    }
    // count stored values; inside the current block inline, else the
    // reader's bulk road.
    template<class T>
    Cursor Values(Cursor at, T* values, size_t count)
    {
        // ReadInBlock answers false when it could not serve the request, and the same bytes are
        // then asked for through ReadDirect.
        if (!m_In.ReadInBlock(values, count * sizeof(T)))
            m_In.ReadDirect(values, count * sizeof(T));
        return at;
    }
    Cursor Align(Cursor at)
    {
        m_In.Align();
        return at;
    }
    bool HasRemainingBytes(Cursor, uint64_t size) const { return m_In.HasRemainingBytes(size); }
    Cursor MarkCorrupted()
    {
        m_In.MarkCorrupted();
        return {};
    }
    // Nothing to hand back: the reader's own position has moved with every read.
    void Finish(Cursor) {}

private:
    CachedReader& m_In;
};

// Straight from the cacher's memory when it holds the data in one piece:
// no block ends to step over (memory streams have 256-byte blocks, and a
// constant is mostly values a few bytes long). The cursor is a value the
// steps pass along, so it stays in a register while they store into the
// records (the build does not let the compiler assume that a store to a
// record leaves a member elsewhere unchanged). The position goes back to
// the cached reader at the end.
class SpanSource
{
public:
    typedef const uint8_t* Cursor;
    // The start is clamped to the end, so no pointer beyond the data is formed even when the given
    // position lies past it.
    SpanSource(CachedReader& in, const uint8_t* data, size_t position, size_t end)
        : m_In(in), m_Data(data), m_Start(data + std::min(position, end)), m_Limit(data + end)
    {
        // A position past the end (an alignment) fails the first read.
        if (position > end)
            m_Start = MarkCorrupted();
    }
    Cursor Start() const { return m_Start; }
    template<class... T>
    __attribute__((always_inline)) Cursor Fields(Cursor at, T&... values)
    {
        // The sizes are added up at compile time so that a whole group of fields costs one bounds
        // check. This works because a field takes as many stored bytes as its type has in memory,
        // with no padding between fields.
        constexpr size_t size = (sizeof(T) + ...);
        // The group is taken whole or not at all: with 6 bytes left for two 4-byte fields, both
        // become 0, the first one included.
        if (__builtin_expect(HasRemainingBytes(at, size), 1))
        {
            (Take(values, at), ...);
            return at;
        }
        ((values = T()), ...);
        return MarkCorrupted();
    }
    template<class T>
    __attribute__((always_inline)) Cursor Values(Cursor at, T* values, size_t count)
    {
        // count comes from an array whose length CountFits has accepted, and that bounds this
        // product.
        const size_t size = count * sizeof(T);
        if (__builtin_expect(HasRemainingBytes(at, size), 1))
        {
            // Most arrays hold a few values.
            if (count <= 4)
            {
                // A separate cursor walks the elements, so the result below is computed from the
                // untouched start in both branches.
                Cursor from = at;
                for (size_t i = 0; i < count; ++i)
                    Take(values[i], from);
            }
            else
                std::memcpy(static_cast<void*>(values), at, size);
            return at + size;
        }
        // The caller hands over storage that was never filled, so it has to be cleared here;
        // otherwise the array would hold whatever the memory held before.
        std::memset(static_cast<void*>(values), 0, size);
        return MarkCorrupted();
    }
    // Absolute positions: the cached reader's blocks start at multiples of
    // 4. Past the end it fails at once: a read always follows here.
    __attribute__((always_inline)) Cursor Align(Cursor at)
    {
        // Rounds up the offset from the start of the data, not the address: offset 13 becomes 16,
        // and 16 stays 16. The base pointer itself need not be a multiple of 4.
        const size_t aligned = (static_cast<size_t>(at - m_Data) + 3) & ~size_t(3);
        if (__builtin_expect(aligned <= static_cast<size_t>(m_Limit - m_Data), 1))
            return m_Data + aligned;
        return MarkCorrupted();
    }
    bool HasRemainingBytes(Cursor at, uint64_t size) const
    {
        // The pointers are compared first. After a failure the limit lies at the start, and an
        // older cursor beyond it would give a negative distance that the cast turns into a huge
        // one.
        return at <= m_Limit && size <= static_cast<uint64_t>(m_Limit - at);
    }
    // Every later read fails too: the limit falls to the data's start.
    __attribute__((noinline)) Cursor MarkCorrupted()
    {
        // The shared reader is told as well, since it outlives this source and the later reads and
        // the final check go by its state.
        m_In.MarkCorrupted();
        m_Limit = m_Data;
        return m_Data;
    }
    void Finish(Cursor at)
    {
        // After a failure the cursor is back at the start of the data. Seeking there would move
        // the reader to a position that means nothing, so it is left as it is.
        if (!m_In.IsOutOfBounds())
            m_In.Seek(static_cast<size_t>(at - m_Data));
    }

private:
    // Stored bools are bytes; any non-zero byte is true, as the cached
    // reader reads it.
    template<class T>
    __attribute__((always_inline)) static void Take(T& value, Cursor& at)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if constexpr (std::is_same_v<T, bool>)
            value = *at != 0;
        else
        {
            // The bytes go through a local by memcpy because a value in the stream need not lie at
            // an address aligned for its type.
            T local;
            std::memcpy(&local, at, sizeof(T));
            value = local;
        }
        // The cursor is taken by reference, so within Fields each call leaves it at the next
        // field.
        at += sizeof(T);
    }

    CachedReader& m_In;
    // The base for alignment offsets and for the position handed back in Finish; it never changes,
    // whereas m_Limit drops to it on failure.
    const uint8_t* m_Data;
    const uint8_t* m_Start;
    const uint8_t* m_Limit;
};

// The native stream reader's road through the state machines, which hold
// nearly all of a constant: the bytes, records, checks and failures of the
// records' transfers above, without their per-field and per-array
// dispatch. Every count is still checked against the bytes the object has
// left before its array is made; after a failure the reader yields zeros, so
// the walk ends on empty arrays as the transfers' does. The nesting is the
// format's own (state machine, state, transition, condition; state, tree,
// node, blend data), so nothing here recurses on what a file says.
template<class Source>
class NativeStateMachineReader
{
    typedef typename Source::Cursor Cursor;

public:
    // The reader keeps references only. Records come from the allocator and are not freed here,
    // not even when the read fails halfway.
    NativeStateMachineReader(Source& in, memory::Allocator& allocator) : m_In(in), m_Allocator(allocator) {}

    Cursor StateMachines(Cursor at, uint32_t& count, OffsetPtr<OffsetPtr<StateMachineConstant>>& slots)
    {
        // Each machine is read completely, with everything it owns, before the next one is made.
        return Slots(at, count, slots, [this](Cursor at, StateMachineConstant& machine) { return Machine(at, machine); });
    }

private:
    // The stream readers' count check (count times the fewest stored bytes
    // of an element, in 64 bits, against the bytes the object has left),
    // inline: a constant is mostly small arrays.
    bool CountFits(Cursor at, int32_t count, uint64_t minimumSize)
    {
        // The byte sizes computed for the allocations depend on this: a count of up to
        // 2,147,483,647 times an element's size needs more than 32 bits.
        static_assert(sizeof(size_t) == 8);
        // A negative count is refused before the cast would make it huge. A count of 1000 with a
        // minimum of 4 bytes needs 4000 bytes left, so a short stream cannot ask for an allocation
        // far beyond its own length.
        return count >= 0 && m_In.HasRemainingBytes(at, static_cast<uint64_t>(count) * minimumSize);
    }
    // An array's stored count, checked, and its default elements (none for 0).
    template<class T>
    Cursor Array(Cursor at, uint32_t& count, OffsetPtr<T>& elements, T*& made)
    {
        int32_t stored = 0;
        // After an earlier failure this yields 0, so the array comes out empty and the loops over
        // it do not run.
        at = m_In.Fields(at, stored);
        made = nullptr;
        if (stored != 0)
        {
            // The minimum is a lower bound, not the exact size: records holding arrays may take
            // more, and those bytes are checked as they are read.
            if (CountFits(at, stored, SerializeTraits<T>::kMinimumByteSize))
                made = memory::NewArray<T>(m_Allocator, static_cast<uint32_t>(stored));
            // A refused count and a failed allocation both end here and are treated alike, as a
            // corrupted read.
            if (made == nullptr)
                at = m_In.MarkCorrupted();
        }
        // Pointer and count are written together on every path, so a null array always has a count
        // of 0.
        elements.Set(made);
        count = made != nullptr ? static_cast<uint32_t>(stored) : 0;
        return at;
    }
    // An array of basic values, their bytes as stored.
    template<class T>
    Cursor Values(Cursor at, uint32_t& count, OffsetPtr<T>& elements)
    {
        // Bools are kept out because their stored bytes may be any non-zero value for true, and a
        // raw copy would put such a byte into a bool. Bool arrays also end with padding, which
        // this function does not read.
        static_assert(std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>);
        int32_t stored = 0;
        at = m_In.Fields(at, stored);
        T* made = nullptr;
        if (stored != 0)
        {
            // Not default-filled first: the copy writes every byte (zeros
            // when the bytes are not there).
            if (CountFits(at, stored, SerializeTraits<T>::kMinimumByteSize))
                made = static_cast<T*>(
                    memory::AllocateFrom(m_Allocator, static_cast<size_t>(stored) * sizeof(T), alignof(T)));
            if (made != nullptr)
                at = m_In.Values(at, made, static_cast<uint32_t>(stored));
            else
                at = m_In.MarkCorrupted();
        }
        elements.Set(made);
        count = made != nullptr ? static_cast<uint32_t>(stored) : 0;
        return at;
    }
    // An array of records, each read in place.
    template<class T, class ReadOne>
    Cursor Records(Cursor at, uint32_t& count, OffsetPtr<T>& elements, ReadOne readOne)
    {
        T* made = nullptr;
        // Array has made all elements with their defaults by now; the loop fills them in place.
        // After a failure in the middle, the remaining elements are filled with zeros.
        at = Array(at, count, elements, made);
        for (uint32_t i = 0; i < count; ++i)
            at = readOne(at, made[i]);
        return at;
    }
    // An array of pointer slots, each record stored in place of its slot.
    template<class T, class ReadOne>
    Cursor Slots(Cursor at, uint32_t& count, OffsetPtr<OffsetPtr<T>>& slots, ReadOne readOne)
    {
        OffsetPtr<T>* made = nullptr;
        // The slot array comes first, then each record followed at once by what it owns, so the
        // blob grows in the order in which the stream is read.
        at = Array(at, count, slots, made);
        for (uint32_t i = 0; i < count; ++i)
        {
            // A slot's target is made as it is reached (the stream holds no flag).
            T* record = memory::New<T>(m_Allocator);
            // The slots not yet reached stay null while the count keeps its stored value. The
            // corrupted mark makes TransferControllerConstant drop the whole constant, so this
            // half-filled array is not handed on.
            if (record == nullptr)
                return m_In.MarkCorrupted();
            made[i].Set(record);
            at = readOne(at, *record);
        }
        return at;
    }
    // A pointer's record, made as it is reached (the stream holds no flag).
    template<class T>
    T* Target(OffsetPtr<T>& pointer)
    {
        T* made = memory::New<T>(m_Allocator);
        // Set even when null, so the caller's test of the returned pointer and the record's field
        // always agree.
        pointer.Set(made);
        return made;
    }

    Cursor Conditions(Cursor at, uint32_t& count, OffsetPtr<OffsetPtr<ConditionConstant>>& slots)
    {
        return Slots(at, count, slots, [this](Cursor at, ConditionConstant& c) {
            // Same order as ConditionConstant::Transfer; a field moved there has to move here.
            return m_In.Fields(at, c.m_ConditionMode, c.m_EventID, c.m_EventThreshold, c.m_ExitTime);
        });
    }
    Cursor Transition(Cursor at, TransitionConstant& t)
    {
        at = Conditions(at, t.m_ConditionConstantCount, t.m_ConditionConstantArray);
        // The two bools at the end of this group are what the next alignment pads. The fields
        // after it need a group of their own, because a group allows no gap.
        at = m_In.Fields(at, t.m_DestinationState, t.m_FullPathID, t.m_ID, t.m_UserID, t.m_TransitionDuration,
                         t.m_TransitionOffset, t.m_ExitTime, t.m_HasExitTime, t.m_HasFixedDuration);
        at = m_In.Align(at);
        at = m_In.Fields(at, t.m_InterruptionSource, t.m_OrderedInterruption, t.m_CanTransitionToSelf);
        return m_In.Align(at);
    }
    Cursor Transitions(Cursor at, uint32_t& count, OffsetPtr<OffsetPtr<TransitionConstant>>& slots)
    {
        return Slots(at, count, slots, [this](Cursor at, TransitionConstant& t) { return Transition(at, t); });
    }
    Cursor Selector(Cursor at, SelectorStateConstant& selector)
    {
        at = Slots(at, selector.m_TransitionConstantCount, selector.m_TransitionConstantArray,
                   [this](Cursor at, SelectorTransitionConstant& t) {
                       // The destination precedes the conditions here, unlike in Transition above.
                       at = m_In.Fields(at, t.m_Destination);
                       return Conditions(at, t.m_ConditionConstantCount, t.m_ConditionConstantArray);
                   });
        at = m_In.Fields(at, selector.m_FullPathID, selector.m_IsEntry);
        return m_In.Align(at);
    }
    Cursor Blend2d(Cursor at, Blend2dDataConstant& data)
    {
        // The five lengths are taken as stored, each on its own; whether they fit the node's
        // children is left to Checker::BlendNode.
        at = Values(at, data.m_ChildPositionCount, data.m_ChildPositionArray);
        at = Values(at, data.m_ChildMagnitudeCount, data.m_ChildMagnitudeArray);
        at = Values(at, data.m_ChildPairVectorCount, data.m_ChildPairVectorArray);
        at = Values(at, data.m_ChildPairAvgMagInvCount, data.m_ChildPairAvgMagInvArray);
        return Records(at, data.m_ChildNeighborListCount, data.m_ChildNeighborListArray,
                       [this](Cursor at, MotionNeighborList& list) {
                           // Every neighbour list is a record that owns an array, so its length
                           // and values lie together in the stream before the next list begins.
                           return Values(at, list.m_NeighborCount, list.m_NeighborArray);
                       });
    }
    Cursor Node(Cursor at, BlendTreeNodeConstant& node)
    {
        at = m_In.Fields(at, node.m_BlendType, node.m_BlendEventID, node.m_BlendEventYID);
        at = Values(at, node.m_ChildCount, node.m_ChildIndices);
        // Made in the order of the records' transfers, so the blob is laid
        // out as theirs is and fits the same recorded size.
        Blend1dDataConstant* one = Target(node.m_Blend1dData);
        if (one == nullptr)
            return m_In.MarkCorrupted();
        // The contents are read before the next record is made. Making all three records first
        // would give the same values but a different layout of the blob.
        at = Values(at, one->m_ChildThresholdCount, one->m_ChildThresholdArray);
        Blend2dDataConstant* two = Target(node.m_Blend2dData);
        if (two == nullptr)
            return m_In.MarkCorrupted();
        at = Blend2d(at, *two);
        BlendDirectDataConstant* direct = Target(node.m_BlendDirectData);
        if (direct == nullptr)
            return m_In.MarkCorrupted();
        at = Values(at, direct->m_ChildBlendEventIDCount, direct->m_ChildBlendEventIDArray);
        at = m_In.Fields(at, direct->m_NormalizedBlendValues);
        // The alignment belongs to the direct data's single bool, and has to be done before the
        // node's own fields go on.
        at = m_In.Align(at);
        at = m_In.Fields(at, node.m_ClipID, node.m_Duration, node.m_CycleOffset, node.m_Mirror);
        return m_In.Align(at);
    }
    Cursor State(Cursor at, StateConstant& state)
    {
        at = Transitions(at, state.m_TransitionConstantCount, state.m_TransitionConstantArray);
        // Both per-motion-set arrays share one count (see StateConstant::Transfer).
        at = Values(at, state.m_BlendTreeConstantIndexCount, state.m_BlendTreeConstantIndexArray);
        // Saved before Records below overwrites the shared count.
        const uint32_t indexCount = state.m_BlendTreeConstantIndexArray.IsNull() ? 0 : state.m_BlendTreeConstantIndexCount;
        at = Records(at, state.m_BlendTreeConstantIndexCount, state.m_LeafInfoArray,
                     [this](Cursor at, LeafInfoConstant& leaves) {
                         at = Values(at, leaves.m_IDCount, leaves.m_IDArray);
                         return m_In.Fields(at, leaves.m_IndexOffset);
                     });
        const uint32_t leafCount = state.m_LeafInfoArray.IsNull() ? 0 : state.m_BlendTreeConstantIndexCount;
        // If 3 indices and 2 leaf records are stored, the reader is marked here; the trees then
        // come out empty and the remaining fields zero.
        if (leafCount != indexCount)
            at = m_In.MarkCorrupted();
        at = Slots(at, state.m_BlendTreeConstantCount, state.m_BlendTreeConstantArray,
                   [this](Cursor at, BlendTreeConstant& tree) {
                       return Slots(at, tree.m_NodeCount, tree.m_NodeArray,
                                    [this](Cursor at, BlendTreeNodeConstant& node) { return Node(at, node); });
                   });
        // The four bools close the group, so one bounds check covers the state's whole fixed part.
        at = m_In.Fields(at, state.m_NameID, state.m_PathID, state.m_FullPathID, state.m_TagID, state.m_SpeedParamID,
                         state.m_MirrorParamID, state.m_CycleOffsetParamID, state.m_Speed, state.m_CycleOffset,
                         state.m_IKOnFeet, state.m_WriteDefaultValues, state.m_Loop, state.m_Mirror);
        return m_In.Align(at);
    }
    Cursor Machine(Cursor at, StateMachineConstant& machine)
    {
        // States, any-state transitions, selectors and then the two plain values: the order of
        // StateMachineConstant::Transfer.
        at = Slots(at, machine.m_StateConstantCount, machine.m_StateConstantArray,
                   [this](Cursor at, StateConstant& s) { return State(at, s); });
        at = Transitions(at, machine.m_AnyStateTransitionConstantCount, machine.m_AnyStateTransitionConstantArray);
        at = Slots(at, machine.m_SelectorStateConstantCount, machine.m_SelectorStateConstantArray,
                   [this](Cursor at, SelectorStateConstant& s) { return Selector(at, s); });
        return m_In.Fields(at, machine.m_DefaultState, machine.m_MotionSetCount);
    }

    Source& m_In;
    memory::Allocator& m_Allocator;
};

// One source's road.
template<class Source>
void ReadStateMachines(Source& source, memory::Allocator& allocator, ControllerConstant& constant)
{
    NativeStateMachineReader<Source> reader(source, allocator);
    // The cursor returned by the walk is the position after the last machine. Finish gives it to
    // the shared reader, which must stand there for the values that follow.
    source.Finish(reader.StateMachines(source.Start(), constant.m_StateMachineCount, constant.m_StateMachineArray));
}

// The constant through the native stream reader: layers and values take the
// records' transfers, the state machines the reader above.
void ReadControllerConstantNative(ControllerConstant& constant, StreamReadTransfer& transfer)
{
    memory::Allocator* allocator = transfer.GetGalvrinAllocator();
    // Without an allocator, or with an active resource image, the general road takes over for the
    // whole constant, before a single byte of it has been read here.
    if (allocator == nullptr || transfer.GetCachedReader().activeResourceImage != nullptr)
    {
        transfer.Transfer(constant, "m_Controller");
        return;
    }
    // The layers come first in the stream, and reading them moves the shared reader, so the
    // contiguous range below must be asked for after this call.
    TransferBlobArray(transfer, constant.m_LayerCount, constant.m_LayerArray, "m_LayerArray");
    CachedReader& in = transfer.GetCachedReader();
    const uint8_t* data = nullptr;
    size_t position = 0;
    size_t end = 0;
    // The choice affects speed only: both sources feed the same walk and give the same answers.
    // When the data is not in one piece, the cached reader steps from block to block.
    if (in.GetContiguousRest(data, position, end))
    {
        SpanSource source(in, data, position, end);
        ReadStateMachines(source, *allocator, constant);
    }
    else
    {
        CachedSource source(in);
        ReadStateMachines(source, *allocator, constant);
    }
    // Relies on the position that the source's Finish left in the shared reader. After a failure
    // these reads come from a reader already marked corrupted, and the caller drops the result.
    transfer.Transfer(constant.m_Values, "m_Values");
    transfer.Transfer(constant.m_DefaultValues, "m_DefaultValues");
}
}
}

template<class TransferFunction>
bool TransferControllerConstant(galvrin::ControllerConstant*& constant, uint32_t& size, TransferFunction& transfer)
{
    using galvrin::ControllerConstant;
    // The visitor is given nothing, and the constant is neither made nor touched.
    if constexpr (std::is_same_v<TransferFunction, PPtrVisitTransfer>)
        return true;
    else
    {
        // The size precedes the constant in the stream and is all the reader has for reserving
        // memory before the first record is made.
        transfer.Transfer(size, "m_ControllerSize");
        if constexpr (galvrin::kIsTypeTreeTransfer<TransferFunction>)
        {
            ControllerConstant described;
            transfer.Transfer(described, "m_Controller");
            return true;
        }
        else
        {
            // A constant the caller already has is filled in place, with no reservation and no new
            // root record.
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
                    // Returning false together with a null constant is how a failed read is told
                    // from a good one. Writers, the type tree and the visitor return true on every
                    // path.
                    galvrin::MarkBlobReadFailed(transfer);
                    return false;
                }
                else
                {
                    // The stream has to hold a complete constant even when none could be made, so
                    // a local default is written and the caller's pointer stays null.
                    ControllerConstant written;
                    transfer.Transfer(written, "m_Controller");
                    return true;
                }
            }
            // Only the plain stream reader may take the native road, since that road copies bytes
            // exactly as stored. The swapped and converting readers have to treat each value, so
            // they use the records' transfers.
            if constexpr (std::is_same_v<TransferFunction, StreamReadTransfer>)
                galvrin::ReadControllerConstantNative(*constant, transfer);
            else
                transfer.Transfer(*constant, "m_Controller");
            if constexpr (TransferFunction::IsReading())
            {
                // The reader's state is asked first: a read that ran out left zeros behind, and
                // those could pass the check as a small but valid constant. The check then covers
                // data that was complete but inconsistent.
                if (transfer.GetCachedReader().IsOutOfBounds() || !galvrin::CheckControllerConstant(*constant))
                {
                    // Only the pointer is dropped; nothing is freed here, and the records stay
                    // with their allocator. This holds for a constant the caller passed in as
                    // well, so the caller must be ready to find its pointer null.
                    constant = nullptr;
                    return false;
                }
            }
            return true;
        }
    }
}

// The body is visible only in this source file, so each backend that calls it from elsewhere needs
// its line here.
template bool TransferControllerConstant(galvrin::ControllerConstant*&, uint32_t&, StreamWriteTransfer&);
template bool TransferControllerConstant(galvrin::ControllerConstant*&, uint32_t&, StreamReadTransfer&);
template bool TransferControllerConstant(galvrin::ControllerConstant*&, uint32_t&, SwappedStreamReadTransfer&);
template bool TransferControllerConstant(galvrin::ControllerConstant*&, uint32_t&, PPtrVisitTransfer&);
template bool TransferControllerConstant(galvrin::ControllerConstant*&, uint32_t&, TypeTreeTransfer&);
template bool TransferControllerConstant(galvrin::ControllerConstant*&, uint32_t&, ConvertingReadTransfer&);
