/*
 * Allocates, sizes and frees the records that evaluating a controller works in: the animation set,
 * the per-clip memory, and the controller workspace with its state machine outputs, blend tree
 * scratch and clip output slots. CreateAnimationSet has to come first, because the blend capacity
 * it derives from the controller's trees sizes most arrays of CreateControllerWorkspace, and its
 * clip slots, once filled, drive CreateClipMemorySet. A create function gives null when its own
 * record can't be allocated; a failed inner array stays null inside the record, often with its
 * count set to 0. The destroy functions walk the counts stored in the records, so those counts and
 * the allocator must be the ones used at creation.
 */
#include "Runtime/Galvrin/ControllerRecords.h"

#include <limits>

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Animation/GalvrinMemory.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace galvrin
{
namespace
{
// Null stands both for a count of 0 and for a failed allocation, so callers that loop or store a
// count test the pointer first.
template<class T>
T* Zeroed(memory::Allocator& allocator, uint64_t count)
{
    return count != 0 ? memory::NewArray<T>(allocator, count) : nullptr;
}

// A null state array counts as no states, whatever the stored count says, so loops bounded by this
// need no null test of their own. MachinesOf and LayersOf follow the same rule.
uint32_t StatesOf(const StateMachineConstant& machine)
{
    return machine.m_StateConstantArray.IsNull() ? 0 : machine.m_StateConstantCount;
}

uint32_t MachinesOf(const ControllerConstant& controller)
{
    return controller.m_StateMachineArray.IsNull() ? 0 : controller.m_StateMachineCount;
}

uint32_t LayersOf(const ControllerConstant& controller)
{
    return controller.m_LayerArray.IsNull() ? 0 : controller.m_LayerCount;
}

// Each motion set gets five parallel arrays of capacity entries: entry k of clipIndex, weight,
// speed, mirror and cycleOffset describes the same clip. With 2 sets and a capacity of 6, that is
// ten arrays of 6 entries.
MotionSetOutput* CreateMotionSetOutputs(uint32_t sets, uint32_t capacity, memory::Allocator& allocator)
{
    MotionSetOutput* outputs = Zeroed<MotionSetOutput>(allocator, sets);
    for (uint32_t m = 0; outputs != nullptr && m < sets; ++m)
    {
        outputs[m].clipIndex = Zeroed<uint32_t>(allocator, capacity);
        outputs[m].weight = Zeroed<float>(allocator, capacity);
        outputs[m].speed = Zeroed<float>(allocator, capacity);
        outputs[m].mirror = Zeroed<uint8_t>(allocator, capacity);
        outputs[m].cycleOffset = Zeroed<float>(allocator, capacity);
    }
    return outputs;
}

// The sets count must be the one given at creation, since the outputs don't carry it themselves.
// The inner arrays go before the array that holds their pointers.
void DestroyMotionSetOutputs(MotionSetOutput* outputs, uint32_t sets, memory::Allocator& allocator)
{
    if (outputs == nullptr)
        return;
    for (uint32_t m = 0; m < sets; ++m)
    {
        memory::Delete(allocator, outputs[m].cycleOffset);
        memory::Delete(allocator, outputs[m].mirror);
        memory::Delete(allocator, outputs[m].speed);
        memory::Delete(allocator, outputs[m].weight);
        memory::Delete(allocator, outputs[m].clipIndex);
    }
    memory::Delete(allocator, outputs);
}

}

// Minus infinity equals no finite time, so a fresh cache can't be mistaken for one already filled
// at the time being sampled.
ClipMemory::ClipMemory() : m_CacheTime(-std::numeric_limits<float>::infinity())
{
}

// ---- state machines

StateMachineOutput* CreateStateMachineOutput(const StateMachineConstant& machine, uint32_t blendCapacity,
                                             memory::Allocator& allocator)
{
    StateMachineOutput* output = memory::New<StateMachineOutput>(allocator);
    if (output == nullptr)
        return nullptr;
    // The count is kept in the output so that it can be destroyed without the machine constant at
    // hand.
    output->motionSetCount = machine.m_MotionSetCount;
    // The current and the next state have separate arrays of full capacity, so during a transition
    // neither state's clips overwrite the other's.
    output->currentState.motionSets = CreateMotionSetOutputs(machine.m_MotionSetCount, blendCapacity, allocator);
    output->nextState.motionSets = CreateMotionSetOutputs(machine.m_MotionSetCount, blendCapacity, allocator);
    return output;
}

void DestroyStateMachineOutput(StateMachineOutput* output, memory::Allocator& allocator)
{
    if (output == nullptr)
        return;
    DestroyMotionSetOutputs(output->nextState.motionSets, output->motionSetCount, allocator);
    DestroyMotionSetOutputs(output->currentState.motionSets, output->motionSetCount, allocator);
    memory::Delete(allocator, output);
}

StateMachineWorkspace* CreateStateMachineWorkspace(const StateMachineConstant& machine, uint32_t blendCapacity,
                                                   memory::Allocator& allocator)
{
    StateMachineWorkspace* workspace = memory::New<StateMachineWorkspace>(allocator);
    BlendTreeWorkspaceSet* set = memory::New<BlendTreeWorkspaceSet>(allocator);
    // The two records stand or fall together: if either allocation fails, the one that succeeded
    // is given back, and a workspace handed out here has its blend tree set.
    if (workspace == nullptr || set == nullptr)
    {
        memory::Delete(allocator, set);
        memory::Delete(allocator, workspace);
        return nullptr;
    }
    workspace->blendTrees = set;
    // The largest tree that a state plays through one of its motion sets.
    uint32_t largest = 0;
    for (uint32_t s = 0; s < StatesOf(machine); ++s)
    {
        const StateConstant& state = *machine.m_StateConstantArray[s];
        const uint32_t sets = state.m_BlendTreeConstantIndexArray.IsNull() ? 0 : state.m_BlendTreeConstantIndexCount;
        for (uint32_t m = 0; m < sets; ++m)
        {
            const int32_t tree = state.m_BlendTreeConstantIndexArray[m];
            // A negative or out-of-range index means the state has no tree for this motion set, so
            // it adds nothing to the size.
            if (tree < 0 || static_cast<uint32_t>(tree) >= state.m_BlendTreeConstantCount)
                continue;
            const BlendTreeConstant& constant = *state.m_BlendTreeConstantArray[static_cast<uint32_t>(tree)];
            if (constant.m_NodeCount > largest)
                largest = constant.m_NodeCount;
        }
    }
    // Each motion set has its own input, output and node scratch, and each scratch is sized for
    // the largest tree found above, so one workspace serves every state of the machine. With trees
    // of 3, 9 and 5 nodes, each scratch array gets 9 entries.
    const uint32_t m = machine.m_MotionSetCount;
    set->count = m;
    set->inputs = Zeroed<BlendTreeInput*>(allocator, m);
    set->outputs = Zeroed<BlendTreeOutput*>(allocator, m);
    set->nodes = Zeroed<BlendTreeNodeWorkspace*>(allocator, m);
    // When one of the three pointer arrays is missing, nothing is put in the others, but the set's
    // count stays at m. Users of the set therefore test the arrays, as the destroy function does.
    for (uint32_t i = 0; i < m && set->inputs != nullptr && set->outputs != nullptr && set->nodes != nullptr; ++i)
    {
        set->inputs[i] = memory::New<BlendTreeInput>(allocator);
        BlendTreeOutput* output = memory::New<BlendTreeOutput>(allocator);
        if (output != nullptr)
        {
            output->leaves = Zeroed<BlendTreeLeaf>(allocator, blendCapacity);
            // The capacity follows the array that was really allocated, so code that keeps to it
            // writes no leaf through a null pointer.
            output->capacity = output->leaves != nullptr ? blendCapacity : 0;
        }
        set->outputs[i] = output;
        BlendTreeNodeWorkspace* nodes = memory::New<BlendTreeNodeWorkspace>(allocator);
        if (nodes != nullptr)
        {
            nodes->nodeWeights = Zeroed<float>(allocator, largest);
            nodes->childWeights = Zeroed<float>(allocator, largest);
            nodes->limitingNeighbours = Zeroed<uint32_t>(allocator, largest);
            nodes->scratch2D = Zeroed<BlendScratch2D>(allocator, largest);
            // The count covers all four arrays at once: if one is missing it drops to 0, so a
            // single test against count is enough before indexing any of them.
            nodes->count = nodes->nodeWeights != nullptr && nodes->childWeights != nullptr &&
                                   nodes->limitingNeighbours != nullptr && nodes->scratch2D != nullptr
                               ? largest
                               : 0;
        }
        set->nodes[i] = nodes;
    }
    return workspace;
}

void DestroyStateMachineWorkspace(StateMachineWorkspace* workspace, memory::Allocator& allocator)
{
    if (workspace == nullptr)
        return;
    // The set may be only partly built after a failed allocation, so each level of pointers is
    // tested before it is followed.
    if (BlendTreeWorkspaceSet* set = workspace->blendTrees)
    {
        for (uint32_t i = 0; i < set->count; ++i)
        {
            if (set->nodes != nullptr && set->nodes[i] != nullptr)
            {
                memory::Delete(allocator, set->nodes[i]->scratch2D);
                memory::Delete(allocator, set->nodes[i]->limitingNeighbours);
                memory::Delete(allocator, set->nodes[i]->childWeights);
                memory::Delete(allocator, set->nodes[i]->nodeWeights);
                memory::Delete(allocator, set->nodes[i]);
            }
            if (set->outputs != nullptr && set->outputs[i] != nullptr)
            {
                memory::Delete(allocator, set->outputs[i]->leaves);
                memory::Delete(allocator, set->outputs[i]);
            }
            if (set->inputs != nullptr)
                memory::Delete(allocator, set->inputs[i]);
        }
        memory::Delete(allocator, set->nodes);
        memory::Delete(allocator, set->outputs);
        memory::Delete(allocator, set->inputs);
        memory::Delete(allocator, set);
    }
    memory::Delete(allocator, workspace);
}

// ---- the clip output slots

ClipOutputPool* CreateClipOutputPool(uint32_t slots, bool human, bool rootMotion, memory::Allocator& allocator)
{
    ClipOutputPool* pool = memory::New<ClipOutputPool>(allocator);
    if (pool == nullptr)
        return nullptr;
    // Only the pointer arrays are made here; CreateControllerWorkspace fills the entries. A null
    // motions or humanPoses array also tells that the pool was made without root motion or for an
    // avatar that isn't human.
    pool->count = slots;
    pool->values = Zeroed<ValueArray*>(allocator, slots);
    pool->motions = rootMotion ? Zeroed<MotionOutput*>(allocator, slots) : nullptr;
    pool->humanPoses = human ? Zeroed<HumanPose*>(allocator, slots) : nullptr;
    pool->slots = Zeroed<uint32_t>(allocator, slots);
    return pool;
}

void DestroyClipOutputPool(ClipOutputPool* pool, memory::Allocator& allocator)
{
    if (pool == nullptr)
        return;
    // The pool owns what its entries point to, so the motion outputs, poses and value arrays are
    // released before the arrays that list them.
    for (uint32_t i = 0; i < pool->count; ++i)
    {
        if (pool->humanPoses != nullptr)
            memory::Delete(allocator, pool->humanPoses[i]);
        if (pool->motions != nullptr)
            memory::Delete(allocator, pool->motions[i]);
        if (pool->values != nullptr)
            DestroyValueArray(pool->values[i], allocator);
    }
    memory::Delete(allocator, pool->slots);
    memory::Delete(allocator, pool->humanPoses);
    memory::Delete(allocator, pool->motions);
    memory::Delete(allocator, pool->values);
    memory::Delete(allocator, pool);
}

// ---- the controller workspace

namespace
{
// The root-motion skeleton's nodes to the values their transforms feed, by
// node ID: one pass over the values against an index of the (file's) IDs.
void BindRootMotionSkeleton(ControllerWorkspace& workspace, const AvatarConstant& avatar,
                            const ValueArrayConstant& values, memory::Allocator& allocator)
{
    const Skeleton* skeleton = avatar.m_RootMotionSkeleton.Get();
    // Human avatars, avatars without a root motion bone and incomplete skeletons leave the
    // workspace without a binding, so rootMotionBinding is still null after this return.
    if (HumanNodeCount(avatar) != 0 || avatar.m_RootMotionBoneIndex < 0 || skeleton == nullptr ||
        skeleton->m_Count == 0 || skeleton->m_ID.IsNull() || avatar.m_RootMotionSkeletonIndexArray.IsNull())
        return;
    const uint32_t nodes = skeleton->m_Count;
    // Three slots per node, in the order position, rotation, scale: the rotation of node 4 is at 3
    // * 4 + 1 = 13. The 64-bit product keeps a large node count from wrapping.
    int32_t* binding = Zeroed<int32_t>(allocator, 3ull * nodes);
    if (binding == nullptr)
        return;
    // Index 0 is a valid value, so a slot that no value feeds needs -1 and can't be left at zero.
    for (uint64_t i = 0; i < 3ull * nodes; ++i)
        binding[i] = -1;
    const FirstIDIndex index(skeleton->m_ID.Get(), nodes);
    for (uint32_t v = 0; !values.m_ValueArray.IsNull() && v < values.m_Count; ++v)
    {
        const ValueConstant& value = values.m_ValueArray[v];
        // Values of other types get channel -1 and skip the lookup, so a float whose ID equals a
        // node's can't be bound as a transform.
        const int channel = value.m_Type == kPositionType   ? 0
                            : value.m_Type == kQuaternionType ? 1
                            : value.m_Type == kScaleType      ? 2
                                                              : -1;
        const int32_t node = channel >= 0 ? index.Find(value.m_ID) : -1;
        // The first value found for a slot wins; later ones with the same node and type are
        // ignored. What is stored is the value's own m_Index, not its position v in the array.
        if (node >= 0 && binding[3 * node + channel] == -1)
            binding[3 * node + channel] = static_cast<int32_t>(value.m_Index);
    }
    // The index array may be shorter or longer than the skeleton; the smaller count keeps both the
    // reads and the resulting node in range.
    const uint32_t mapped = avatar.m_RootMotionSkeletonIndexCount < nodes ? avatar.m_RootMotionSkeletonIndexCount : nodes;
    // Turns the avatar's bone index into a node of the root motion skeleton, taking the first
    // match. With the index array {0, 4, 7} and bone 4, the node is 1. Without a match,
    // rootMotionNode keeps its initial value.
    for (uint32_t n = 0; n < mapped; ++n)
        if (avatar.m_RootMotionSkeletonIndexArray[n] == avatar.m_RootMotionBoneIndex)
        {
            workspace.rootMotionNode = static_cast<int32_t>(n);
            break;
        }
    workspace.rootMotionBinding = binding;
    workspace.rootMotionNodeCount = nodes;
}
}

// The value arrays and masks made here are all shaped by the same values, so a change of that
// layout calls for a new workspace. The animation set must already have its blend capacity.
ControllerWorkspace* CreateControllerWorkspace(const ControllerConstant& controller, const AvatarConstant& avatar,
                                               const AnimationSet& animationSet, const ValueArrayConstant& values,
                                               bool rootMotion, memory::Allocator& allocator)
{
    ControllerWorkspace* workspace = memory::New<ControllerWorkspace>(allocator);
    if (workspace == nullptr)
        return nullptr;
    const bool human = HumanNodeCount(avatar) != 0;
    const uint32_t machines = MachinesOf(controller);
    const uint32_t capacity = animationSet.m_BlendCapacity;
    workspace->stateMachineCount = machines;
    workspace->stateMachineOutputs = Zeroed<StateMachineOutput*>(allocator, machines);
    workspace->stateMachineWorkspaces = Zeroed<StateMachineWorkspace*>(allocator, machines);
    uint32_t motionSets = 0;
    for (uint32_t i = 0; i < machines; ++i)
    {
        const StateMachineConstant& machine = *controller.m_StateMachineArray[i];
        if (workspace->stateMachineOutputs != nullptr)
            workspace->stateMachineOutputs[i] = CreateStateMachineOutput(machine, capacity, allocator);
        if (workspace->stateMachineWorkspaces != nullptr)
            workspace->stateMachineWorkspaces[i] = CreateStateMachineWorkspace(machine, capacity, allocator);
        // One weight buffer serves all the machines, so it takes the size of the one with the most
        // motion sets: machines with 1, 3 and 2 sets give 3 weights.
        if (machine.m_MotionSetCount > motionSets)
            motionSets = machine.m_MotionSetCount;
    }
    workspace->motionSetWeights = Zeroed<float>(allocator, motionSets);
    workspace->motionSetWeightCount = workspace->motionSetWeights != nullptr ? motionSets : 0;

    workspace->clipOutputs = CreateClipOutputPool(capacity, human, rootMotion, allocator);
    if (ClipOutputPool* pool = workspace->clipOutputs)
        for (uint32_t i = 0; i < pool->count; ++i)
        {
            // A slot gets a motion output or a human pose only if the pool was made with that
            // array, which keeps the entries in step with the rootMotion and human choices.
            if (pool->values != nullptr)
                pool->values[i] = CreateValueArray(&values, allocator);
            if (pool->motions != nullptr)
                pool->motions[i] = CreateMotionOutput(allocator);
            if (pool->humanPoses != nullptr)
                pool->humanPoses[i] = CreateHumanPose(allocator);
        }

    workspace->layerBlending.m_DynamicValuesBlending.Set(CreateValueArray(&values, allocator));
    if (rootMotion)
        workspace->layerBlending.m_MotionBlending.Set(CreateMotionOutput(allocator));
    if (human)
        workspace->layerBlending.m_HumanPoseBlending.Set(CreateHumanPose(allocator));

    workspace->valuesA = CreateValueArray(&values, allocator);
    workspace->valuesB = CreateValueArray(&values, allocator);
    // Room for a full blend capacity of clips in every layer: 4 layers with a capacity of 6 give
    // 24 entries. The cast makes the multiplication 64-bit, so it can't wrap at 32 bits.
    workspace->evaluatedClips =
        Zeroed<EvaluatedClip>(allocator, static_cast<uint64_t>(LayersOf(controller)) * capacity);
    workspace->maskA = CreateValueArrayMask(&values, allocator);
    workspace->maskB = CreateValueArrayMask(&values, allocator);
    workspace->maskC = CreateValueArrayMask(&values, allocator);

    // Called whether or not rootMotion is set; the avatar alone decides if a binding is made.
    BindRootMotionSkeleton(*workspace, avatar, values, allocator);

    uint32_t triggers = 0;
    // Bool parameters get a reset flag as well as triggers, so the flags are counted over both
    // types: a float, a bool and two triggers give 3 flags. Code that indexes the flags has to
    // count in the same way.
    if (const ValueArrayConstant* parameters = controller.m_Values.Get())
        for (uint32_t i = 0; !parameters->m_ValueArray.IsNull() && i < parameters->m_Count; ++i)
            if (parameters->m_ValueArray[i].m_Type == kBoolType || parameters->m_ValueArray[i].m_Type == kTriggerType)
                ++triggers;
    workspace->triggerResetFlags = Zeroed<uint8_t>(allocator, triggers);
    workspace->triggerResetCount = workspace->triggerResetFlags != nullptr ? triggers : 0;
    return workspace;
}

void DestroyControllerWorkspace(ControllerWorkspace* workspace, memory::Allocator& allocator)
{
    if (workspace == nullptr)
        return;
    // Each pointer array is tested inside the loop because stateMachineCount keeps the
    // controller's count even when an array couldn't be allocated.
    for (uint32_t i = 0; i < workspace->stateMachineCount; ++i)
    {
        if (workspace->stateMachineOutputs != nullptr)
            DestroyStateMachineOutput(workspace->stateMachineOutputs[i], allocator);
        if (workspace->stateMachineWorkspaces != nullptr)
            DestroyStateMachineWorkspace(workspace->stateMachineWorkspaces[i], allocator);
    }
    DestroyClipOutputPool(workspace->clipOutputs, allocator);
    DestroyBlendingState(workspace->layerBlending, allocator);
    memory::Delete(allocator, workspace->evaluatedClips);
    memory::Delete(allocator, workspace->motionSetWeights);
    memory::Delete(allocator, workspace->stateMachineWorkspaces);
    memory::Delete(allocator, workspace->stateMachineOutputs);
    DestroyValueArray(workspace->valuesB, allocator);
    DestroyValueArray(workspace->valuesA, allocator);
    DestroyValueArrayMask(workspace->maskC, allocator);
    DestroyValueArrayMask(workspace->maskB, allocator);
    DestroyValueArrayMask(workspace->maskA, allocator);
    memory::Delete(allocator, workspace->triggerResetFlags);
    memory::Delete(allocator, workspace->rootMotionBinding);
    memory::Delete(allocator, workspace);
}

// ---- the animation set

uint32_t CountBlendTreeLeaves(const BlendTreeConstant& tree)
{
    const uint32_t nodes = tree.m_NodeArray.IsNull() ? 0 : tree.m_NodeCount;
    if (nodes == 0)
        return 0;
    // Children come after their parent (the read's checks): every node's
    // children are counted by the time it is reached from the back.
    dynamic_array<uint32_t> counts(nodes, 0u, kMemTempAlloc);
    for (uint32_t n = nodes; n-- > 0;)
    {
        const BlendTreeNodeConstant& node = *tree.m_NodeArray[n];
        uint64_t count = node.m_ClipID != kNoClip ? 1 : 0;
        const uint32_t children = node.m_ChildIndices.IsNull() ? 0 : node.m_ChildCount;
        // A child index that doesn't lie after its parent, or lies beyond the nodes, counts as 0.
        // That keeps the walk within the array and clear of counts not yet computed.
        auto childCount = [&](uint32_t c) -> uint64_t {
            const uint32_t index = node.m_ChildIndices[c];
            return index > n && index < nodes ? counts[index] : 0;
        };
        if (node.m_BlendType != kBlend1D || children == 1)
        {
            for (uint32_t c = 0; c < children; ++c)
                count += childCount(c);
        }
        else
        {
            // A 1D blend weighs at most two neighbouring children at a time, so the best adjacent
            // pair is enough. Children with counts 1, 3 and 2 give pairs of 4 and 5, so the node
            // needs 5, where other blend types would need 6.
            uint64_t best = 0;
            for (uint32_t c = 0; c + 1 < children; ++c)
            {
                const uint64_t pair = childCount(c) + childCount(c + 1);
                if (pair > best)
                    best = pair;
            }
            count += best;
        }
        // The sum is made in 64 bits and capped, so an enormous tree gives the largest count
        // rather than a small wrapped one.
        counts[n] = count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
    }
    return counts[0];
}

// Prepares the set's arrays and sizes but not their contents: clip slots, parameter remap and
// layer masks have to be filled afterwards.
AnimationSet* CreateAnimationSet(const ControllerConstant& controller, uint32_t clipCount,
                                 memory::Allocator& allocator)
{
    AnimationSet* set = memory::New<AnimationSet>(allocator);
    if (set == nullptr)
        return nullptr;
    const uint32_t layers = LayersOf(controller);
    uint32_t largest = 0;
    for (uint32_t l = 0; l < layers; ++l)
    {
        const LayerConstant& layer = *controller.m_LayerArray[l];
        // Only machines that a layer uses count towards the capacity; a layer without a machine or
        // with an index out of range is passed over.
        if (layer.m_StateMachineIndex == kNoStateMachine || layer.m_StateMachineIndex >= MachinesOf(controller))
            continue;
        const StateMachineConstant& machine = *controller.m_StateMachineArray[layer.m_StateMachineIndex];
        for (uint32_t s = 0; s < StatesOf(machine); ++s)
        {
            const StateConstant& state = *machine.m_StateConstantArray[s];
            const uint32_t trees = state.m_BlendTreeConstantArray.IsNull() ? 0 : state.m_BlendTreeConstantCount;
            for (uint32_t t = 0; t < trees; ++t)
            {
                const uint32_t leaves = CountBlendTreeLeaves(*state.m_BlendTreeConstantArray[t]);
                if (leaves > largest)
                    largest = leaves;
            }
        }
    }
    // Twice the leaves of the largest tree, and at least 2: a largest tree of 3 leaves gives 6,
    // and a controller with no leaves gives 2. Above half the 32-bit range the capacity is capped,
    // since doubling would wrap.
    set->m_BlendCapacity = largest == 0 ? 2 : (largest > UINT32_MAX / 2 ? UINT32_MAX : largest * 2);
    set->m_LayerCount = layers;
    set->m_ClipCount = clipCount;
    set->m_ClipConstant = Zeroed<AnimationSetClip>(allocator, clipCount);
    if (clipCount != 0 && set->m_ClipConstant == nullptr)
        set->m_ClipCount = 0;
    const ValueArrayConstant* parameters = controller.m_Values.Get();
    set->m_ParameterCount = parameters != nullptr && !parameters->m_ValueArray.IsNull() ? parameters->m_Count : 0;
    set->m_ParameterRemap = Zeroed<int32_t>(allocator, set->m_ParameterCount);
    // -1 marks a parameter as bound to no value; 0 would name the first one.
    for (uint32_t p = 0; set->m_ParameterRemap != nullptr && p < set->m_ParameterCount; ++p)
        set->m_ParameterRemap[p] = -1;
    if (set->m_ParameterRemap == nullptr)
        set->m_ParameterCount = 0;
    set->m_LayerMasks = Zeroed<ValueArrayMask*>(allocator, layers);
    if (set->m_LayerMasks == nullptr)
        set->m_LayerCount = 0;
    return set;
}

void DestroyAnimationSet(AnimationSet* set, memory::Allocator& allocator)
{
    if (set == nullptr)
        return;
    for (uint32_t l = 0; set->m_LayerMasks != nullptr && l < set->m_LayerCount; ++l)
        DestroyValueArrayMask(set->m_LayerMasks[l], allocator);
    for (uint32_t c = 0; set->m_ClipConstant != nullptr && c < set->m_ClipCount; ++c)
    {
        // The slot owns its curve arrays, and they are released here. The muscle constant in
        // m_Clip is not, so its owner has to release it.
        AnimationSetClip& clip = set->m_ClipConstant[c];
        memory::Delete(allocator, clip.m_ReferenceCurves);
        memory::Delete(allocator, clip.m_FloatCurves);
        memory::Delete(allocator, clip.m_ScaleCurves);
        memory::Delete(allocator, clip.m_RotationCurves);
        memory::Delete(allocator, clip.m_PositionCurves);
    }
    memory::Delete(allocator, set->m_ClipConstant);
    memory::Delete(allocator, set->m_ParameterRemap);
    memory::Delete(allocator, set->m_LayerMasks);
    DestroyValueArrayConstant(set->m_DynamicFullValuesConstant, allocator);
    memory::Delete(allocator, set);
}

// ---- clip memory

ClipMemorySet* CreateClipMemorySet(const AnimationSet& set, bool constantClipOptimization,
                                   memory::Allocator& allocator)
{
    ClipMemorySet* memory = memory::New<ClipMemorySet>(allocator);
    if (memory == nullptr)
        return nullptr;
    memory->count = set.m_ClipConstant != nullptr ? set.m_ClipCount : 0;
    memory->clips = Zeroed<ClipMemory*>(allocator, memory->count);
    if (memory->clips == nullptr)
        memory->count = 0;
    uint64_t largest = 0;
    for (uint32_t c = 0; c < memory->count; ++c)
    {
        const AnimationSetClip& entry = set.m_ClipConstant[c];
        if (entry.m_Clip == nullptr)
            continue;
        const Clip* clip = entry.m_Clip->m_Clip.Get();
        // With the optimization the constant curves are limited to those in the slot's own used
        // count; without it, all the clip's curves are counted.
        const uint64_t curves = constantClipOptimization ? entry.m_TotalUsedOptimizedCurveCount : GetClipCurveCount(clip);
        ClipMemory* clipMemory = memory::New<ClipMemory>(allocator);
        if (clipMemory == nullptr)
            continue;
        const uint32_t streamed = clip != nullptr ? clip->m_StreamedClip.curveCount : 0;
        const uint32_t dense = clip != nullptr ? clip->m_DenseClip.m_CurveCount : 0;
        clipMemory->m_StreamedCache = Zeroed<float>(allocator, 5ull * streamed);
        clipMemory->m_StreamedCount = clipMemory->m_StreamedCache != nullptr ? streamed : 0;
        // Signed, because the optimized count can be smaller than the streamed and dense curves
        // together. For 4 streamed and 3 dense, 10 curves leave 3 constant ones, while 5 give -2,
        // which is stored as 0.
        const int64_t rest = static_cast<int64_t>(curves) - streamed - dense;
        clipMemory->m_ConstantCount = static_cast<int32_t>(rest < 0 ? 0 : (rest > INT32_MAX ? INT32_MAX : rest));
        memory->clips[c] = clipMemory;
        // Sampling always writes every streamed and dense curve: the shared
        // buffer holds them even when the evaluated count is smaller.
        const uint64_t written = curves > uint64_t(streamed) + dense ? curves : uint64_t(streamed) + dense;
        if (written > largest)
            largest = written;
    }
    // One buffer serves all the clips and is sized for the largest, so it holds one clip's values
    // at a time: they have to be used or copied before the next clip is sampled into it.
    memory->buffer = memory::New<ClipBuffer>(allocator);
    if (memory->buffer != nullptr)
        memory->buffer->values = Zeroed<float>(allocator, largest);
    return memory;
}

void DestroyClipMemorySet(ClipMemorySet* memory, memory::Allocator& allocator)
{
    if (memory == nullptr)
        return;
    for (uint32_t c = 0; memory->clips != nullptr && c < memory->count; ++c)
        if (ClipMemory* clip = memory->clips[c])
        {
            memory::Delete(allocator, clip->m_StreamedCache);
            memory::Delete(allocator, clip);
        }
    memory::Delete(allocator, memory->clips);
    // The buffer record may be missing after a failed allocation, so it is tested before its
    // values are reached.
    if (memory->buffer != nullptr)
        memory::Delete(allocator, memory->buffer->values);
    memory::Delete(allocator, memory->buffer);
    memory::Delete(allocator, memory);
}
}
