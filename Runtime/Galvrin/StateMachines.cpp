/*
 * Advances an animator's state machines by one frame. EvaluateStateMachines prepares an input per
 * machine from the layers that use it and calls UpdateStateMachine, which times the current state,
 * takes a pending request or tests the transition lists, then times the next state and blends.
 * Both states go through UpdateStateTime, which gets duration and clips from ComputeStateLeaves.
 * StateMachineMemory carries the progress from frame to frame, while the output describes what
 * this frame plays and sends. The order matters: transition tests read the times just computed,
 * and used triggers are cleared after the last machine.
 */
#include "Runtime/Galvrin/StateMachines.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/BlendTrees.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/Transitions.h"

namespace galvrin
{
namespace
{
uint32_t HeldStates(const StateMachineConstant& machine)
{
    return machine.m_StateConstantArray.IsNull() ? 0 : machine.m_StateConstantCount;
}

// Parameter ID 0 names no parameter.
bool FloatParameter(const StateMachineInput& input, uint32_t id, float& value)
{
    // On ID 0 the value is left untouched, so callers load the state's constant first and let a
    // parameter override it.
    return id != 0 && FloatParameterValue(input.parameters, input.values, id, value);
}

bool BoolParameter(const StateMachineInput& input, uint32_t id, bool& value)
{
    return id != 0 && BoolParameterValue(input.parameters, input.values, id, value);
}

// The motion sets a state's half of the output holds for the machine.
uint32_t MotionSetsOf(const StateMachineWorkspace& workspace)
{
    return workspace.blendTrees != nullptr ? workspace.blendTrees->count : 0;
}

// The state's blend tree for motion set i, or null.
const BlendTreeConstant* TreeOf(const StateConstant& state, uint32_t i)
{
    if (state.m_BlendTreeConstantIndexArray.IsNull() || i >= state.m_BlendTreeConstantIndexCount)
        return nullptr;
    const int32_t tree = state.m_BlendTreeConstantIndexArray[i];
    if (tree < 0 || static_cast<uint32_t>(tree) >= state.m_BlendTreeConstantCount ||
        state.m_BlendTreeConstantArray.IsNull())
        return nullptr;
    return state.m_BlendTreeConstantArray[static_cast<uint32_t>(tree)].Get();
}

// Resetting the count is enough to empty a set; the clip arrays keep old values, which readers
// must not use past the count.
void ClearMotionSets(StateInfo& info, uint32_t count)
{
    if (info.motionSets == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i)
        info.motionSets[i].count = 0;
}

bool HasClips(const StateInfo& info, uint32_t set)
{
    return info.motionSets != nullptr && info.motionSets[set].count != 0;
}
}

// Evaluates one blend tree per motion set, flattens its leaves into the set's clip arrays and adds
// up the weighted tree durations. Clips are appended at the current count, so UpdateStateMachine
// clears the sets beforehand; a second call without a clear would add to the earlier clips.
float ComputeStateLeaves(const StateConstant& state, StateInfo& info, StateMachineWorkspace& workspace,
                         const StateMachineInput& input, const AnimationSet* animationSet, float weightScale)
{
    bool mirror = state.m_Mirror;
    BoolParameter(input, state.m_MirrorParamID, mirror);
    float cycle = state.m_CycleOffset;
    FloatParameter(input, state.m_CycleOffsetParamID, cycle);
    cycle = std::min(std::max(cycle, 0.0f), 1.0f);

    const uint32_t sets = std::min(MotionSetsOf(workspace), state.m_BlendTreeConstantIndexArray.IsNull()
                                                                ? 0u
                                                                : state.m_BlendTreeConstantIndexCount);
    BlendTreeWorkspaceSet& trees = *workspace.blendTrees;
    float duration = 0.0f;
    for (uint32_t i = 0; i < sets; ++i)
    {
        const BlendTreeConstant* tree = TreeOf(state, i);
        if (tree == nullptr || trees.inputs[i] == nullptr || trees.outputs[i] == nullptr || trees.nodes[i] == nullptr)
            continue;
        const LeafInfoConstant* leafInfo =
            state.m_LeafInfoArray.IsNull() ? nullptr : &state.m_LeafInfoArray[i];
        const uint32_t offset = leafInfo != nullptr ? leafInfo->m_IndexOffset : 0;
        BlendTreeInput& treeInput = *trees.inputs[i];
        treeInput.parameters = input.parameters;
        treeInput.values = input.values;
        BlendTreeOutput& treeOutput = *trees.outputs[i];
        EvaluateBlendTree(*tree, treeInput, treeOutput, *trees.nodes[i], animationSet, offset);

        if (info.motionSets != nullptr)
        {
            MotionSetOutput& out = info.motionSets[i];
            const bool writable = out.clipIndex != nullptr && out.weight != nullptr && out.speed != nullptr &&
                                  out.mirror != nullptr && out.cycleOffset != nullptr;
            const uint32_t ids = leafInfo != nullptr && !leafInfo->m_IDArray.IsNull() ? leafInfo->m_IDCount : 0;
            // Leaves come in the order of the clip IDs: each match is searched
            // from after the previous one.
            uint32_t search = 0;
            for (uint32_t l = 0; writable && l < treeOutput.capacity && out.count < treeOutput.capacity; ++l)
            {
                const BlendTreeLeaf& leaf = treeOutput.leaves[l];
                if (leaf.clipID == kNoClip)
                    break;
                const uint32_t slot = out.count;
                // Two mirrors cancel out: a mirrored leaf in a mirrored state plays unmirrored.
                // The half cycle added below follows the state's mirror alone, so leaf offset 0.1
                // with cycle 0.2 becomes 0.8 in a mirrored state.
                const bool mirrored = (leaf.mirror != 0) != mirror;
                out.weight[slot] = leaf.weight * weightScale;
                // The clip keeps the sign of the state's speed. The speed parameter is not
                // included; UpdateStateTime hands it on as speedMultiplier.
                out.speed[slot] = state.m_Speed * leaf.timeScale;
                out.mirror[slot] = mirrored ? 1 : 0;
                out.cycleOffset[slot] = leaf.cycleOffset + cycle + (mirror ? 0.5f : 0.0f);
                // With offset 10 and IDs 7, 9, 7, two leaves of clip 7 get indices 10 and 12,
                // because the second search starts at position 1.
                while (search < ids && leafInfo->m_IDArray[search] != leaf.clipID)
                    ++search;
                if (search >= ids)
                    break;
                out.clipIndex[slot] = offset + search;
                ++search;
                ++out.count;
            }
        }

        // A later motion set that plays takes its weight from the earlier ones.
        float weight = i < input.motionSetWeightCount ? input.motionSetWeights[i] : 0.0f;
        // Weights 1, 0.5 and 0.25 over three sets with trees give shares 1 * 0.5 * 0.75 = 0.375,
        // 0.5 * 0.75 = 0.375 and 0.25. With durations 2, 4 and 4 the state lasts 0.75 + 1.5 + 1 =
        // 3.25. A set of weight 0 still delivers its clips but does not change the duration.
        for (uint32_t k = i + 1; k < sets; ++k)
            if (TreeOf(state, k) != nullptr)
                weight *= 1.0f - (k < input.motionSetWeightCount ? input.motionSetWeights[k] : 0.0f);
        duration += treeOutput.duration * weight;
    }
    return duration;
}

// Moves one state's normalised time by a frame and stores it, to be the previous time of the next
// frame. The new time starts from one of three places: a transition just started, a play request,
// or the stored time. The flag current picks the half of the memory that is written.
float UpdateStateTime(const StateConstant& state, StateMachineInput& input, StateMachineMemory& memory,
                      StateInfo& info, StateMachineWorkspace& workspace, bool current,
                      const AnimationSet* animationSet, bool fromRequest)
{
    info.ikOnFeet = state.m_IKOnFeet ? 1 : 0;
    info.writeDefaultValues = state.m_WriteDefaultValues ? 1 : 0;
    float d = ComputeStateLeaves(state, info, workspace, input, animationSet, 1.0f);
    // A duration of 0, as from a state without blend trees, counts as 1 so that the divisions
    // below have a usable divisor.
    if (d == 0.0f)
        d = 1.0f;
    float speed = 1.0f;
    FloatParameter(input, state.m_SpeedParamID, speed);
    // The sign of the state's own speed is dropped here, so a negative parameter, not a negative
    // state speed, runs time backwards. With d = 2, state speed -0.5, parameter 1 and a frame of
    // 0.1, s is 0.5, the effective duration 4 and the increment 0.025.
    const float s = speed * std::fabs(state.m_Speed);
    const float effective = s == 0.0f ? std::numeric_limits<float>::infinity() : d / std::fabs(s);
    const float increment = s * input.deltaTime / d;

    GotoStateRequest& request = *input.request;
    float& stored = current ? memory.m_CurrentStatePreviousTime : memory.m_NextStatePreviousTime;
    float t;
    float previous;
    if (memory.m_ActiveGotoState && request.stateID == 0)
    {
        // A transition started this frame: the next state starts at its offset.
        t = request.normalizedTime + request.timeOffset / d;
        // Clearing the flag uses the start up once; the next frame advances the stored time
        // instead. The offset is in the units of d: 0.5 into a state of duration 2 adds 0.25. The
        // previous time is put one increment back, so this frame still covers a normal step.
        memory.m_ActiveGotoState = false;
        request.timeOffset = 0.0f;
        previous = t - increment;
    }
    else if (fromRequest)
    {
        // UpdateStateMachine has just put the requested start into m_NextStatePreviousTime,
        // without the offset, because converting that needs the duration computed here.
        t = memory.m_NextStatePreviousTime + request.timeOffset / d;
        request.timeOffset = 0.0f;
        previous = t - increment;
    }
    else
    {
        previous = stored;
        t = stored + increment;
    }
    stored = t;
    (current ? memory.m_CurrentStateDuration : memory.m_NextStateDuration) = effective;

    info.normalizedTime = t;
    info.previousNormalizedTime = previous;
    info.fullPathID = state.m_FullPathID;
    info.speedMultiplier = speed;
    // A mask chosen earlier in the frame wins, such as the start messages of a request;
    // kNoStateMessages marks one not yet chosen.
    if (info.messageMask == kNoStateMessages)
        info.messageMask = input.firstEval == 1 ? kStateStartMessages : kStateRunningMessages;
    return effective;
}

bool UpdateStateMachine(const StateMachineConstant& machine, StateMachineInput& input, StateMachineOutput& output,
                        StateMachineMemory& memory, StateMachineWorkspace& workspace,
                        const AnimationSet* animationSet)
{
    const uint32_t sets = std::min(MotionSetsOf(workspace), output.motionSetCount);
    float* autoWeights = memory.m_MotionSetAutoWeightArray.Get();
    const uint32_t autoCount = autoWeights != nullptr ? std::min(memory.m_MotionSetCount, sets) : 0;
    output.blendWeight = 0.0f;
    output.interrupted = 0;
    ClearMotionSets(output.currentState, output.motionSetCount);
    ClearMotionSets(output.nextState, output.motionSetCount);
    const uint32_t states = HeldStates(machine);
    // Without a valid current state the machine plays nothing: the automatic weights go to 0, and
    // true still lets the caller run the next machine.
    if (states == 0 || memory.m_CurrentStateIndex >= states)
    {
        for (uint32_t i = 0; autoWeights != nullptr && i < memory.m_MotionSetCount; ++i)
            autoWeights[i] = 0.0f;
        return true;
    }
    output.currentState.messageMask = kNoStateMessages;
    output.nextState.messageMask = kNoStateMessages;

    // Timed before transitions are tested: the tests take the interval from the previous to the
    // new time, and the duration stored here scales a transition's progress.
    UpdateStateTime(*machine.m_StateConstantArray[memory.m_CurrentStateIndex], input, memory, output.currentState,
                    workspace, true, animationSet, false);
    const TransitionTestTimes times{output.currentState.normalizedTime, output.currentState.previousNormalizedTime};
    for (uint32_t i = 0; i < autoCount; ++i)
        autoWeights[i] = HasClips(output.currentState, i) ? 1.0f : 0.0f;

    // A pending play request; one for a state not (yet) there waits.
    bool requestTaken = false;
    if (memory.m_ActiveGotoState)
    {
        const int32_t found = FindStateIndexByID(machine, input.request->stateID);
        if (found >= 0)
        {
            requestTaken = true;
            const GotoStateRequest& request = *input.request;
            memory.m_ActiveGotoState = false;
            // Both lines read m_InTransition before it is set to true, so they tell whether the
            // request cut off a running transition.
            memory.m_InInterruptedTransition = memory.m_InTransition;
            output.interrupted = memory.m_InTransition ? 1 : 0;
            memory.m_InTransition = true;
            memory.m_InDynamicTransition = true;
            memory.m_NextStateIndex = static_cast<uint32_t>(found);
            memory.m_TransitionIndex = -1;
            memory.m_TransitionSourceStateIndex = -1;
            memory.m_TransitionDuration = request.transitionDuration;
            memory.m_TransitionOffset = request.normalizedTime;
            memory.m_TransitionTime = request.transitionTime;
            memory.m_FixedTransition = request.fixedDuration != 0;
            memory.m_NextStatePreviousTime = request.normalizedTime + request.transitionTime;
            output.nextState.fullPathID = request.stateID;
            output.nextState.messageMask = kStateStartMessages;
        }
    }

    TransitionResult started;
    bool startedNow = false;
    // The lists are not consulted while a requested transition runs; the hand-over at the end
    // clears m_InDynamicTransition and opens them again.
    if (!requestTaken && !memory.m_InDynamicTransition)
    {
        TransitionContext context;
        context.machine = &machine;
        context.parameters = input.parameters;
        context.values = input.values;
        context.memory = &memory;
        context.output = &output;
        context.request = input.request;
        context.triggerResetFlags = input.triggerResetFlags;
        context.triggerResetCount = input.triggerResetCount;
        context.dispatcher = input.dispatcher;
        startedNow = EvaluateTransitionLists(times, started, context);
        // A selector's behaviour may have released the records.
        if (!MayContinue(context))
            return false;
    }

    if (!memory.m_InTransition || memory.m_NextStateIndex >= states)
        return true;
    const float d = memory.m_CurrentStateDuration;
    const TransitionConstant* running = CurrentTransition(machine, memory);
    float progress = 0.0f;
    // A transition just started by the lists gets its excess time, not the frame's. Otherwise a
    // duration that is not fixed counts in lengths of the current state: with d = 2, a frame of
    // 0.1 and duration 0.25 the step is 0.05 / 0.25 = 0.2. At speed 0, d is infinite and such a
    // transition stands still, while a fixed one goes on.
    if (!startedNow)
    {
        progress = input.deltaTime;
        const bool fixed = memory.m_FixedTransition || (running != nullptr && running->m_HasFixedDuration);
        if (!fixed && d != 0.0f)
            progress /= d;
    }
    const float excess = startedNow ? started.excessTime : 0.0f;
    // A zero duration cannot be divided by; adding 1 completes the transition in this frame.
    if (memory.m_TransitionDuration != 0.0f)
        memory.m_TransitionTime += (progress + excess) / memory.m_TransitionDuration;
    else
        memory.m_TransitionTime += 1.0f;
    output.blendWeight = std::min(std::max(memory.m_TransitionTime, 0.0f), 1.0f);

    UpdateStateTime(*machine.m_StateConstantArray[memory.m_NextStateIndex], input, memory, output.nextState, workspace,
                    false, animationSet, requestTaken && memory.m_InDynamicTransition);
    // A set with clips in both states keeps the 1 from above, one with clips in neither keeps 0.
    // At blend weight 0.3, a set playing just in the current state gets 0.7 and one playing just
    // in the next state 0.3.
    for (uint32_t i = 0; i < autoCount; ++i)
    {
        const bool inCurrent = HasClips(output.currentState, i);
        const bool inNext = HasClips(output.nextState, i);
        if (inCurrent && !inNext)
            autoWeights[i] = 1.0f - output.blendWeight;
        else if (inNext && !inCurrent)
            autoWeights[i] = output.blendWeight;
    }

    // The memory takes the next state as current for the following frame, but the output halves
    // are not swapped: the old state stays in currentState with the exit messages, and blend
    // weight 1 gives the next half full weight. The exit fields are filled first, before the index
    // and duration they copy are overwritten.
    if (memory.m_TransitionTime >= 1.0f)
    {
        memory.m_ExitStateIndex = memory.m_CurrentStateIndex;
        memory.m_ExitStateDuration = memory.m_CurrentStateDuration;
        output.currentState.messageMask = kStateLeftMessages;
        memory.m_InTransition = false;
        memory.m_TransitionTime = 0.0f;
        memory.m_TransitionIndex = -1;
        memory.m_TransitionSourceStateIndex = -1;
        memory.m_TransitionOffset = 0.0f;
        memory.m_CurrentStateIndex = memory.m_NextStateIndex;
        memory.m_InInterruptedTransition = false;
        memory.m_InDynamicTransition = false;
        memory.m_CurrentStatePreviousTime = memory.m_NextStatePreviousTime;
        memory.m_CurrentStateDuration = memory.m_NextStateDuration;
        output.blendWeight = 1.0f;
    }
    return true;
}

void EvaluateStateMachines(const AvatarConstant*, const AvatarInput& input, AvatarOutput&, AvatarMemory& memory,
                           AvatarWorkspace& workspace, const ControllerConstant* controller,
                           const AnimationSet* animationSet)
{
    ControllerMemory* controllerMemory = memory.m_ControllerMemory.Get();
    ControllerWorkspace* controllerWorkspace = workspace.m_ControllerWorkspace;
    if (controller == nullptr || controllerMemory == nullptr || controllerWorkspace == nullptr)
        return;
    workspace.m_IKOnFeet = 0;
    ControllerWorkspace& ws = *controllerWorkspace;
    if (ws.triggerResetFlags != nullptr)
        std::fill(ws.triggerResetFlags, ws.triggerResetFlags + ws.triggerResetCount, uint8_t(0));
    ValueArray* values = controllerMemory->m_Values.Get();

    const uint32_t machines =
        controller->m_StateMachineArray.IsNull() ? 0 : std::min(controller->m_StateMachineCount,
                                                                std::min(ws.stateMachineCount,
                                                                         controllerMemory->m_StateMachineCount));
    const uint32_t layers = controller->m_LayerArray.IsNull() ? 0 : controller->m_LayerCount;
    const float* layerWeights = controllerMemory->m_LayerWeights.Get();
    for (uint32_t s = 0; s < machines; ++s)
    {
        StateMachineOutput* output = ws.stateMachineOutputs != nullptr ? ws.stateMachineOutputs[s] : nullptr;
        StateMachineWorkspace* machineWorkspace =
            ws.stateMachineWorkspaces != nullptr ? ws.stateMachineWorkspaces[s] : nullptr;
        StateMachineMemory* machineMemory = controllerMemory->m_StateMachineMemory[s].Get();
        if (output == nullptr || machineWorkspace == nullptr || machineMemory == nullptr)
            continue;
        // A machine no layer owns still gets a request to write into.
        GotoStateRequest unowned;
        StateMachineInput machineInput;
        machineInput.deltaTime = input.m_DeltaTime;
        machineInput.parameters = controller->m_Values.Get();
        machineInput.values = values;
        machineInput.motionSetWeights = ws.motionSetWeights;
        machineInput.motionSetWeightCount = ws.motionSetWeightCount;
        machineInput.request = &unowned;
        machineInput.firstEval = controllerMemory->m_FirstEval;
        machineInput.triggerResetFlags = ws.triggerResetFlags;
        machineInput.triggerResetCount = ws.triggerResetCount;
        machineInput.dispatcher = input.m_Dispatcher;
        // Several layers may use one machine through different motion sets. The layer with set 0
        // supplies the play request, looked up by layer index. A higher set gets its layer's
        // weight if that layer affects timing, else 0, which leaves its clips playing without
        // changing the state's duration.
        for (uint32_t j = 0; j < layers; ++j)
        {
            const LayerConstant& layer = *controller->m_LayerArray[j];
            if (layer.m_StateMachineIndex == kNoStateMachine || layer.m_StateMachineIndex != s)
                continue;
            const uint32_t set = layer.m_StateMachineMotionSetIndex;
            if (set == 0)
            {
                if (input.m_GotoStateInfos != nullptr)
                    machineInput.request = &input.m_GotoStateInfos[j];
                if (ws.motionSetWeightCount != 0)
                    ws.motionSetWeights[0] = 1.0f;
            }
            else if (set < ws.motionSetWeightCount)
                ws.motionSetWeights[set] = layer.m_SyncedLayerAffectsTiming && layerWeights != nullptr &&
                                                   j < controllerMemory->m_LayerCount
                                               ? layerWeights[j]
                                               : 0.0f;
        }
        machineWorkspace->values = machineInput.parameters;
        if (!UpdateStateMachine(*controller->m_StateMachineArray[s], machineInput, *output, *machineMemory,
                                *machineWorkspace, animationSet))
            return;
        workspace.m_IKOnFeet |= output->currentState.ikOnFeet | output->nextState.ikOnFeet;
    }

    // Triggers are cleared after the loop so that machines later in the pass still see one that an
    // earlier machine used.
    if (values != nullptr && !values->m_BoolValues.IsNull() && ws.triggerResetFlags != nullptr)
    {
        const uint32_t n = std::min(ws.triggerResetCount, values->m_BoolCount);
        for (uint32_t i = 0; i < n; ++i)
            if (ws.triggerResetFlags[i] != 0)
                values->m_BoolValues[i] = false;
    }
}
}
