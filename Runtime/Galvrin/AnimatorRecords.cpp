/*
 * Builds, fills, copies and frees the records an animator needs beside its shared constants:
 * input, output, per-frame memory, workspaces and the index maps between skeletons. Creators
 * allocate a record first, return null if that fails, then size its arrays from the constants'
 * counts, and the matching destroyers free children before the record that points at them. Value
 * arrays and masks are the common building block: a count per kind is taken from a constant, and
 * rows of those sizes are made, each with its count kept in step with its storage. Controller
 * memory sits on top, holding its own values, two blending states per layer and one memory per
 * state machine. The allocator is passed to each call, so a record has to be destroyed with the
 * one it was created from.
 */
#include "Runtime/Galvrin/AnimatorRecords.h"

#include <cstring>

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Animation/GalvrinMemory.h"

namespace galvrin
{
namespace
{
// count elements at T's alignment, each as T() (none for 0).
template<class T>
T* Elements(memory::Allocator& allocator, uint64_t count)
{
    // Null has two meanings here, no elements wanted or no memory given, so a caller that must
    // tell them apart has to look at the count as well.
    return count != 0 ? memory::NewArray<T>(allocator, count) : nullptr;
}

// Gives a row its storage and its count together. T is deduced from both the row and the initial
// value, so the two types have to match exactly at each call.
template<class T>
void SetRow(uint32_t& count, OffsetPtr<T>& row, memory::Allocator& allocator, uint32_t n, const T& initial)
{
    T* values = Elements<T>(allocator, n);
    // The null test covers an empty row as well as a failed allocation, since Elements gives null
    // for both.
    for (uint32_t i = 0; values != nullptr && i < n; ++i)
        values[i] = initial;
    row.Set(values);
    // The count follows the storage, not the request: asked for 4 elements with no memory to be
    // had, the row ends null with count 0, so a loop up to the count never touches a null row.
    count = values != nullptr ? n : 0;
}

// Frees a value array's or a mask's six rows, then the record.
template<class Rows>
void DeleteRows(Rows* rows, memory::Allocator& allocator)
{
    if (rows == nullptr)
        return;
    // One template serves both record kinds because their rows share member names, though not
    // element types. The row pointers lie inside the record, so it has to go last.
    memory::Delete(allocator, rows->m_ScaleValues.Get());
    memory::Delete(allocator, rows->m_QuaternionValues.Get());
    memory::Delete(allocator, rows->m_PositionValues.Get());
    memory::Delete(allocator, rows->m_FloatValues.Get());
    memory::Delete(allocator, rows->m_IntValues.Get());
    memory::Delete(allocator, rows->m_BoolValues.Get());
    memory::Delete(allocator, rows);
}

struct RowCounts
{
    uint32_t bools = 0, ints = 0, floats = 0, positions = 0, quaternions = 0, scales = 0;
};

// Tallies a constant's values by kind to give the row sizes. A null constant, or one whose array
// is null whatever its count says, gives zero for each kind.
RowCounts CountRows(const ValueArrayConstant* constant)
{
    RowCounts counts;
    const uint32_t n = constant != nullptr && !constant->m_ValueArray.IsNull() ? constant->m_Count : 0;
    for (uint32_t i = 0; i < n; ++i)
        switch (constant->m_ValueArray[i].m_Type)
        {
        // Triggers are stored as bools and share their row: the types bool, trigger, float, float
        // give bools = 2 and floats = 2.
        case kBoolType:
        case kTriggerType:
            ++counts.bools;
            break;
        case kInt32Type:
            ++counts.ints;
            break;
        case kFloatType:
            ++counts.floats;
            break;
        case kPositionType:
            ++counts.positions;
            break;
        case kQuaternionType:
            ++counts.quaternions;
            break;
        case kScaleType:
            ++counts.scales;
            break;
        // A type with no row of its own adds to no count, so the sum of the counts can be smaller
        // than the constant's m_Count.
        default:
            break;
        }
    return counts;
}

// Copies the leading elements both rows have: with 3 in the source and 5 in the destination,
// elements 0 to 2 are overwritten and 3 and 4 keep their values. Neither count changes.
template<class T>
void CopyRow(uint32_t sourceCount, const OffsetPtr<T>& source, uint32_t destinationCount, OffsetPtr<T>& destination)
{
    const uint32_t n = sourceCount < destinationCount ? sourceCount : destinationCount;
    // Empty and null rows are skipped before memcpy, which must not be given null pointers. The
    // two rows must not overlap either.
    if (n != 0 && !source.IsNull() && !destination.IsNull())
        std::memcpy(static_cast<void*>(destination.Get()), source.Get(), sizeof(T) * n);
}

// Null both for an avatar without a human and for a human without a skeleton, so callers need only
// one test.
const Skeleton* HumanSkeleton(const AvatarConstant& constant)
{
    const Human* human = constant.m_Human.Get();
    return human != nullptr ? human->m_Skeleton.Get() : nullptr;
}

// A skeleton without a node array counts as empty even if its m_Count is not zero.
uint32_t NodeCount(const Skeleton* skeleton)
{
    return skeleton != nullptr && !skeleton->m_Node.IsNull() ? skeleton->m_Count : 0;
}
}

// ---- value arrays

void DestroyBlendingState(BlendingState& state, memory::Allocator& allocator)
{
    // Values and mask have rows of their own and need their destroyers; the motion and the human
    // pose are single records and are freed directly.
    DestroyValueArray(state.m_DynamicValuesBlending.Get(), allocator);
    DestroyValueArrayMask(state.m_DynamicValuesBlendingMask.Get(), allocator);
    memory::Delete(allocator, state.m_MotionBlending.Get());
    memory::Delete(allocator, state.m_HumanPoseBlending.Get());
    // Cleared only after the frees above have read the pointers. The state itself lives on in its
    // holder's array, so it must not keep addresses of freed records.
    state.m_DynamicValuesBlending.Reset();
    state.m_DynamicValuesBlendingMask.Reset();
    state.m_MotionBlending.Reset();
    state.m_HumanPoseBlending.Reset();
}

ValueArray* CreateValueArray(const ValueArrayConstant* constant, memory::Allocator& allocator)
{
    ValueArray* values = memory::New<ValueArray>(allocator);
    if (values == nullptr)
        return nullptr;
    const RowCounts counts = CountRows(constant);
    // Each kind starts at its neutral value: false, zero, the identity rotation (0, 0, 0, 1) and a
    // scale of one. A row that gets no memory is left empty and the array is still returned.
    SetRow(values->m_BoolCount, values->m_BoolValues, allocator, counts.bools, false);
    SetRow(values->m_IntCount, values->m_IntValues, allocator, counts.ints, int32_t(0));
    SetRow(values->m_FloatCount, values->m_FloatValues, allocator, counts.floats, 0.0f);
    SetRow(values->m_PositionCount, values->m_PositionValues, allocator, counts.positions, float4{0, 0, 0, 0});
    SetRow(values->m_QuaternionCount, values->m_QuaternionValues, allocator, counts.quaternions, float4{0, 0, 0, 1});
    SetRow(values->m_ScaleCount, values->m_ScaleValues, allocator, counts.scales, float4{1, 1, 1, 1});
    return values;
}

void DestroyValueArray(ValueArray* values, memory::Allocator& allocator)
{
    DeleteRows(values, allocator);
}

void CopyValueArray(const ValueArray& source, ValueArray& destination)
{
    CopyRow(source.m_BoolCount, source.m_BoolValues, destination.m_BoolCount, destination.m_BoolValues);
    CopyRow(source.m_IntCount, source.m_IntValues, destination.m_IntCount, destination.m_IntValues);
    CopyRow(source.m_FloatCount, source.m_FloatValues, destination.m_FloatCount, destination.m_FloatValues);
    CopyRow(source.m_PositionCount, source.m_PositionValues, destination.m_PositionCount,
            destination.m_PositionValues);
    CopyRow(source.m_QuaternionCount, source.m_QuaternionValues, destination.m_QuaternionCount,
            destination.m_QuaternionValues);
    CopyRow(source.m_ScaleCount, source.m_ScaleValues, destination.m_ScaleCount, destination.m_ScaleValues);
}

// Has no bool row to copy, since CreateValueArrayMask leaves that row empty.
void CopyValueArrayMask(const ValueArrayMask& source, ValueArrayMask& destination)
{
    CopyRow(source.m_IntCount, source.m_IntValues, destination.m_IntCount, destination.m_IntValues);
    CopyRow(source.m_FloatCount, source.m_FloatValues, destination.m_FloatCount, destination.m_FloatValues);
    CopyRow(source.m_PositionCount, source.m_PositionValues, destination.m_PositionCount,
            destination.m_PositionValues);
    CopyRow(source.m_QuaternionCount, source.m_QuaternionValues, destination.m_QuaternionCount,
            destination.m_QuaternionValues);
    CopyRow(source.m_ScaleCount, source.m_ScaleValues, destination.m_ScaleCount, destination.m_ScaleValues);
}

ValueArrayMask* CreateValueArrayMask(const ValueArrayConstant* constant, memory::Allocator& allocator)
{
    ValueArrayMask* mask = memory::New<ValueArrayMask>(allocator);
    if (mask == nullptr)
        return nullptr;
    const RowCounts counts = CountRows(constant);
    // Flags are bools whatever the kind they stand for, and all start false. The bool count from
    // CountRows is passed over, so that row keeps its default count of 0.
    SetRow(mask->m_IntCount, mask->m_IntValues, allocator, counts.ints, false);
    SetRow(mask->m_FloatCount, mask->m_FloatValues, allocator, counts.floats, false);
    SetRow(mask->m_PositionCount, mask->m_PositionValues, allocator, counts.positions, false);
    SetRow(mask->m_QuaternionCount, mask->m_QuaternionValues, allocator, counts.quaternions, false);
    SetRow(mask->m_ScaleCount, mask->m_ScaleValues, allocator, counts.scales, false);
    return mask;
}

void DestroyValueArrayMask(ValueArrayMask* mask, memory::Allocator& allocator)
{
    DeleteRows(mask, allocator);
}

MotionOutput* CreateMotionOutput(memory::Allocator& allocator)
{
    return memory::New<MotionOutput>(allocator);
}

// Allocation alone does not finish a pose: InitHumanPose has to run on it before it is handed out,
// and only if there is a pose to run on.
HumanPose* CreateHumanPose(memory::Allocator& allocator)
{
    HumanPose* pose = memory::New<HumanPose>(allocator);
    if (pose != nullptr)
        InitHumanPose(*pose);
    return pose;
}

uint32_t HumanNodeCount(const AvatarConstant& constant)
{
    return NodeCount(HumanSkeleton(constant));
}

// ---- the avatar's records

AvatarConstant* CreateAvatarConstant(Skeleton* avatarSkeleton, SkeletonPose* avatarSkeletonPose,
                                     SkeletonPose* defaultPose, Human* human, Skeleton* rootMotionSkeleton,
                                     int32_t rootMotionBoneIndex, const xform& rootMotionX,
                                     memory::Allocator& allocator)
{
    AvatarConstant* constant = NewAvatarConstant(allocator);
    if (constant == nullptr)
        return nullptr;
    // Only the pointers are stored, so the parts must outlive the record.
    constant->m_AvatarSkeleton.Set(avatarSkeleton);
    constant->m_AvatarSkeletonPose.Set(avatarSkeletonPose);
    constant->m_DefaultPose.Set(defaultPose);
    constant->m_Human.Set(human);
    constant->m_RootMotionBoneIndex = rootMotionBoneIndex;
    constant->m_RootMotionBoneX = rootMotionX;
    constant->m_RootMotionSkeleton.Set(rootMotionSkeleton);
    const Skeleton* humanSkeleton = human != nullptr ? human->m_Skeleton.Get() : nullptr;
    if (humanSkeleton != nullptr && avatarSkeleton != nullptr)
    {
        // Each map has one entry per node of the skeleton it is indexed by: with 20 human nodes
        // and 50 avatar nodes, the map has 20 entries and the reverse has 50.
        const uint32_t humanNodes = NodeCount(humanSkeleton);
        const uint32_t avatarNodes = NodeCount(avatarSkeleton);
        int32_t* map = Elements<int32_t>(allocator, humanNodes);
        int32_t* reverse = Elements<int32_t>(allocator, avatarNodes);
        if (map != nullptr)
            MapSkeletonNodes(map, *humanSkeleton, *avatarSkeleton);
        // The reverse is derived from the map, so the map has to be filled first. Without a map
        // the length passed is 0, which goes with the null pointer.
        if (reverse != nullptr)
            InvertSkeletonMapEntries(reverse, avatarNodes, map, map != nullptr ? humanNodes : 0);
        constant->m_HumanSkeletonIndexArray.Set(map);
        constant->m_HumanSkeletonIndexCount = map != nullptr ? humanNodes : 0;
        constant->m_HumanSkeletonReverseIndexArray.Set(reverse);
        constant->m_HumanSkeletonReverseIndexCount = reverse != nullptr ? avatarNodes : 0;
    }
    else if (rootMotionBoneIndex != -1 && rootMotionSkeleton != nullptr && avatarSkeleton != nullptr)
    {
        // Reached only when there is no human skeleton: this branch needs the avatar skeleton, and
        // with both present the first branch would have been taken. The human maps then stay
        // unset.
        const uint32_t nodes = NodeCount(rootMotionSkeleton);
        int32_t* map = Elements<int32_t>(allocator, nodes);
        if (map != nullptr)
            MapSkeletonNodes(map, *rootMotionSkeleton, *avatarSkeleton);
        constant->m_RootMotionSkeletonIndexArray.Set(map);
        constant->m_RootMotionSkeletonIndexCount = map != nullptr ? nodes : 0;
    }
    return constant;
}

void DestroyAvatarConstant(AvatarConstant* constant, memory::Allocator& allocator)
{
    if (constant == nullptr)
        return;
    // The maps are the only arrays the record owns; their pointers are read from it before it is
    // freed.
    memory::Delete(allocator, constant->m_RootMotionSkeletonIndexArray.Get());
    memory::Delete(allocator, constant->m_HumanSkeletonReverseIndexArray.Get());
    memory::Delete(allocator, constant->m_HumanSkeletonIndexArray.Get());
    memory::Delete(allocator, constant);
}

AvatarInput* CreateAvatarInput(const AvatarConstant*, memory::Allocator& allocator)
{
    return memory::New<AvatarInput>(allocator);
}

void DestroyAvatarInput(AvatarInput* input, memory::Allocator& allocator)
{
    if (input == nullptr)
        return;
    // Whoever fills in the play requests has to take them from this same allocator, as they are
    // freed through it here.
    memory::Delete(allocator, input->m_GotoStateInfos);
    memory::Delete(allocator, input);
}

AvatarOutput* CreateAvatarOutput(const AvatarConstant& constant, bool hasTransformHierarchy,
                                 memory::Allocator& allocator)
{
    AvatarOutput* output = memory::New<AvatarOutput>(allocator);
    if (output == nullptr)
        return nullptr;
    const Skeleton* skeleton = constant.m_AvatarSkeleton.Get();
    // Being human is judged here by the human record alone, while CreateAvatarWorkspace and
    // CreateControllerMemory ask for a human skeleton with nodes.
    const bool human = !constant.m_Human.IsNull();
    // A generic avatar with a transform hierarchy gets no pose; a human one gets it either way,
    // and so does any avatar without a hierarchy. The node count also rules out a null skeleton
    // before it is dereferenced below.
    if ((!hasTransformHierarchy || human) && NodeCount(skeleton) != 0)
        output->m_SkeletonPoseOutput = CreateSkeletonPose(*skeleton, allocator);
    if (human)
    {
        output->m_HumanPoseBaseOutput = CreateHumanPose(allocator);
        output->m_HumanPoseOutput = CreateHumanPose(allocator);
    }
    return output;
}

void DestroyAvatarOutput(AvatarOutput* output, memory::Allocator& allocator)
{
    if (output == nullptr)
        return;
    memory::Delete(allocator, output->m_HumanPoseOutput);
    memory::Delete(allocator, output->m_HumanPoseBaseOutput);
    // CreateAvatarOutput leaves the motion output and the dynamic values null. Whatever is put
    // there later becomes the output's own and must come from this allocator.
    memory::Delete(allocator, output->m_MotionOutput);
    DestroySkeletonPose(output->m_SkeletonPoseOutput, allocator);
    DestroyValueArray(output->m_DynamicValuesOutput, allocator);
    memory::Delete(allocator, output);
}

AvatarMemory* CreateAvatarMemory(memory::Allocator& allocator)
{
    return memory::New<AvatarMemory>(allocator);
}

void DestroyAvatarMemory(AvatarMemory* memory, memory::Allocator& allocator)
{
    memory::Delete(allocator, memory);
}

AvatarWorkspace* CreateAvatarWorkspace(const AvatarConstant& constant, memory::Allocator& allocator)
{
    AvatarWorkspace* workspace = memory::New<AvatarWorkspace>(allocator);
    if (workspace == nullptr)
        return nullptr;
    const Skeleton* human = HumanSkeleton(constant);
    // The human skeleton takes precedence: once it has nodes, no root-motion poses are made, even
    // if a root-motion bone is set. An avatar with neither gets a workspace whose poses are all
    // null.
    if (NodeCount(human) != 0)
    {
        // A human skeleton without the avatar's cannot be posed: nothing.
        if (!constant.m_AvatarSkeleton.IsNull())
        {
            workspace->m_BodySkeletonPoseWs = CreateSkeletonPose(*human, allocator);
            workspace->m_BodySkeletonPoseWsA = CreateSkeletonPose(*human, allocator);
            workspace->m_BodySkeletonPoseWsB = CreateSkeletonPose(*human, allocator);
            workspace->m_HumanPoseWs = CreateHumanPose(allocator);
        }
    }
    else if (constant.m_RootMotionBoneIndex != -1 && !constant.m_RootMotionSkeleton.IsNull())
    {
        workspace->m_RootMotionSkeletonPoseWsA = CreateSkeletonPose(*constant.m_RootMotionSkeleton, allocator);
        workspace->m_RootMotionSkeletonPoseWsB = CreateSkeletonPose(*constant.m_RootMotionSkeleton, allocator);
    }
    return workspace;
}

void DestroyAvatarWorkspace(AvatarWorkspace* workspace, memory::Allocator& allocator)
{
    if (workspace == nullptr)
        return;
    memory::Delete(allocator, workspace->m_HumanPoseWs);
    DestroySkeletonPose(workspace->m_RootMotionSkeletonPoseWsB, allocator);
    DestroySkeletonPose(workspace->m_RootMotionSkeletonPoseWsA, allocator);
    DestroySkeletonPose(workspace->m_BodySkeletonPoseWsB, allocator);
    DestroySkeletonPose(workspace->m_BodySkeletonPoseWsA, allocator);
    DestroySkeletonPose(workspace->m_BodySkeletonPoseWs, allocator);
    memory::Delete(allocator, workspace);
}

// ---- the controller's memory

StateMachineMemory* CreateStateMachineMemory(const StateMachineConstant& machine, memory::Allocator& allocator)
{
    StateMachineMemory* memory = memory::New<StateMachineMemory>(allocator);
    if (memory == nullptr)
        return nullptr;
    memory->m_MotionSetCount = machine.m_MotionSetCount;
    // Zero-filled: the weights are read before the first pass writes them.
    memory->m_MotionSetAutoWeightArray.Set(Elements<float>(allocator, machine.m_MotionSetCount));
    // Null means either no motion sets or no memory; in both cases the count becomes 0 so that it
    // agrees with the array.
    if (memory->m_MotionSetAutoWeightArray.IsNull())
        memory->m_MotionSetCount = 0;
    // The machine begins in its default state, with the other fields at the record's defaults,
    // such as no transition (index -1).
    memory->m_CurrentStateIndex = machine.m_DefaultState;
    return memory;
}

void DestroyStateMachineMemory(StateMachineMemory* memory, memory::Allocator& allocator)
{
    if (memory == nullptr)
        return;
    memory::Delete(allocator, memory->m_MotionSetAutoWeightArray.Get());
    memory::Delete(allocator, memory);
}

ControllerMemory* CreateControllerMemory(const ControllerConstant& controller, const AvatarConstant& avatar,
                                         const AnimationSet*, const ValueArrayConstant& values, bool rootMotion,
                                         memory::Allocator& allocator)
{
    ControllerMemory* memory = memory::New<ControllerMemory>(allocator);
    if (memory == nullptr)
        return nullptr;
    // A count whose array is null is taken as 0, so the loops below never index a missing array.
    const uint32_t layers = controller.m_LayerArray.IsNull() ? 0 : controller.m_LayerCount;
    const uint32_t machines = controller.m_StateMachineArray.IsNull() ? 0 : controller.m_StateMachineCount;
    // The counts go in before the arrays are checked, because DestroyControllerMemory loops by
    // them when it is called on a half-built record.
    memory->m_StateMachineCount = machines;
    memory->m_LayerCount = layers;
    memory->m_StateMachineMemory.Set(Elements<OffsetPtr<StateMachineMemory>>(allocator, machines));
    memory->m_InteruptedTransitionsBlendingStateArray.Set(Elements<BlendingState>(allocator, layers));
    memory->m_BlendingStateArray.Set(Elements<BlendingState>(allocator, layers));
    memory->m_LayerWeights.Set(Elements<float>(allocator, layers));
    // Null is a failure only where elements were asked for: a controller with no layers rightly
    // has three null layer arrays.
    if ((machines != 0 && memory->m_StateMachineMemory.IsNull()) ||
        (layers != 0 && (memory->m_InteruptedTransitionsBlendingStateArray.IsNull() ||
                         memory->m_BlendingStateArray.IsNull() || memory->m_LayerWeights.IsNull())))
    {
        // Can run at this stage because the destroyer checks each array for null and the elements
        // hold no records yet.
        DestroyControllerMemory(memory, allocator);
        return nullptr;
    }

    // The controller's own values are sized from its constant, whereas the blending rows further
    // down are sized from the values argument; the two layouts need not agree.
    memory->m_Values.Set(CreateValueArray(controller.m_Values.Get(), allocator));
    // Defaults are laid over the neutral values, so an element beyond the defaults' count keeps
    // its neutral value.
    if (memory->m_Values.Get() != nullptr && controller.m_DefaultValues.Get() != nullptr)
        CopyValueArray(*controller.m_DefaultValues, *memory->m_Values);

    const bool human = HumanNodeCount(avatar) != 0;
    for (uint32_t i = 0; i < layers; ++i)
    {
        memory->m_LayerWeights[i] = controller.m_LayerArray[i]->m_DefaultWeight;
        BlendingState& interrupted = memory->m_InteruptedTransitionsBlendingStateArray[i];
        BlendingState& current = memory->m_BlendingStateArray[i];
        // Each layer has two separate states of the same shape, one for interrupted transitions
        // and one for the current blend. Two layers therefore make four value arrays and four
        // masks.
        interrupted.m_DynamicValuesBlending.Set(CreateValueArray(&values, allocator));
        interrupted.m_DynamicValuesBlendingMask.Set(CreateValueArrayMask(&values, allocator));
        current.m_DynamicValuesBlending.Set(CreateValueArray(&values, allocator));
        current.m_DynamicValuesBlendingMask.Set(CreateValueArrayMask(&values, allocator));
        // Motion and human pose are made only for animators that need them. Otherwise their
        // pointers stay null, so code using a blending state has to test them.
        if (rootMotion)
        {
            interrupted.m_MotionBlending.Set(CreateMotionOutput(allocator));
            current.m_MotionBlending.Set(CreateMotionOutput(allocator));
        }
        if (human)
        {
            interrupted.m_HumanPoseBlending.Set(CreateHumanPose(allocator));
            current.m_HumanPoseBlending.Set(CreateHumanPose(allocator));
        }
    }
    // Pointers are set in place, one per machine, in the constant's order, so a machine has the
    // same index in both arrays.
    for (uint32_t i = 0; i < machines; ++i)
        memory->m_StateMachineMemory[i].Set(CreateStateMachineMemory(*controller.m_StateMachineArray[i], allocator));
    return memory;
}

void DestroyControllerMemory(ControllerMemory* memory, memory::Allocator& allocator)
{
    if (memory == nullptr)
        return;
    // Either array may be null when creation failed part way, hence the tests inside the loop.
    BlendingState* interrupted = memory->m_InteruptedTransitionsBlendingStateArray.Get();
    BlendingState* current = memory->m_BlendingStateArray.Get();
    for (uint32_t i = 0; i < memory->m_LayerCount; ++i)
    {
        if (interrupted != nullptr)
            DestroyBlendingState(interrupted[i], allocator);
        if (current != nullptr)
            DestroyBlendingState(current[i], allocator);
    }
    // The array holds pointers, so each machine's memory is freed through its entry first and the
    // array itself only further down.
    if (OffsetPtr<StateMachineMemory>* machines = memory->m_StateMachineMemory.Get())
        for (uint32_t i = 0; i < memory->m_StateMachineCount; ++i)
            DestroyStateMachineMemory(machines[i].Get(), allocator);
    DestroyValueArray(memory->m_Values.Get(), allocator);
    memory::Delete(allocator, memory->m_LayerWeights.Get());
    // The arrays can go only now, after the loop above has emptied each state in them; the record
    // that holds their pointers goes last.
    memory::Delete(allocator, current);
    memory::Delete(allocator, interrupted);
    memory::Delete(allocator, memory->m_StateMachineMemory.Get());
    memory::Delete(allocator, memory);
}
}
