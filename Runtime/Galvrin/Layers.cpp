/*
 * Runs an animator's controller layers for one frame and turns the result into values, motion and
 * a human pose. For each layer the clips of its current and next state are sampled into a pool of
 * sources, the pool is blended into one layer result, and that result is stored in memory for
 * later frames before it is masked and blended into the output. Values no layer wrote take their
 * defaults at the end. A human avatar's feet then correct the motion and place its frame in the
 * workspace; a separate step moves the remembered avatar transform by the finished motion.
 */
#include "Runtime/Galvrin/Layers.h"

#include "Runtime/Animation/AvatarConstant.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Galvrin/BlendOperations.h"
#include "Runtime/Galvrin/ClipCurves.h"
#include "Runtime/Galvrin/ClipMotion.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "Runtime/Galvrin/HumanClip.h"
#include "Runtime/Galvrin/ControllerRecords.h"
#include "Runtime/Galvrin/FootIK.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/Skeleton.h"
#include "Runtime/Galvrin/StateMachineMessages.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "Runtime/Galvrin/XformMath.h"

namespace galvrin
{
void IntegrateRootMotion(const AvatarConstant& avatar, const AvatarInput&, const AvatarOutput& output,
                         AvatarMemory& memory, AvatarWorkspace&)
{
    if (output.m_MotionOutput == nullptr)
        return;
    xform delta = MotionDelta(*output.m_MotionOutput);
    const Human* human = avatar.m_Human.Get();
    // Motion of a human clip is in the scale of the human model, so the translation is brought to
    // the avatar's size; the rotation needs no scaling. Without a human skeleton the delta is used
    // as it is.
    if (human != nullptr && human->m_Skeleton.Get() != nullptr && human->m_Skeleton->m_Count != 0)
        delta.t = Scale3(delta.t, human->m_Scale);
    // Composed on the right, so the delta is a step in the avatar's own frame: forward motion
    // follows the way the avatar faces.
    memory.m_AvatarX = Compose(memory.m_AvatarX, delta);
}

void SaveLayerState(const BlendingState& result, BlendingState& saved, bool generic, bool human,
                    const HumanPoseMask& bodyMask)
{
    // Each part is copied only when both states have it, so a state set up without motion or
    // without a pose keeps just the parts it has.
    if (const ValueArray* values = result.m_DynamicValuesBlending.Get())
        if (ValueArray* to = saved.m_DynamicValuesBlending.Get())
            CopyValueArray(*values, *to);
    if (const ValueArrayMask* mask = result.m_DynamicValuesBlendingMask.Get())
        if (ValueArrayMask* to = saved.m_DynamicValuesBlendingMask.Get())
            MaskCopy(*to, *mask);
    if (const MotionOutput* motion = result.m_MotionBlending.Get())
        if (MotionOutput* to = saved.m_MotionBlending.Get())
            CopyMotion(*to, *motion, generic, human, bodyMask);
    // The pose is copied whole; the body mask applies to the motion alone.
    if (human)
        if (const HumanPose* pose = result.m_HumanPoseBlending.Get())
            if (HumanPose* to = saved.m_HumanPoseBlending.Get())
                *to = *pose;
}

void AdjustEnteredClipTimes(EvaluatedClip& clip, uint32_t messageMask)
{
    if ((messageMask & kStateEnter) == 0)
        return;
    // With previousTime equal to time the frame would cover no stretch of the clip. Moving
    // previousTime just outside makes the stretch contain the end the clip starts from: time 0, or
    // time 1 for a clip entered at its end.
    if (clip.time == 0.0f)
        clip.previousTime = -0.000001f;
    else if (clip.time == 1.0f)
        clip.previousTime = 1.000001f;
}

void WritePoseToValues(const SkeletonPose& pose, const int32_t* nodeBinding, ValueArray& values)
{
    if (nodeBinding == nullptr || pose.m_X.IsNull())
        return;
    auto put = [](int32_t index, uint32_t count, OffsetPtr<float4>& row, const float4& value) {
        if (index >= 0 && static_cast<uint32_t>(index) < count && !row.IsNull())
            row[static_cast<uint32_t>(index)] = value;
    };
    for (uint32_t i = 0; i < pose.m_Count; ++i)
    {
        // The binding holds three indices per node, for position, rotation and scale, so node 2
        // uses entries 6 to 8. It must have entries for every node of the pose; a negative or too
        // large index leaves that component unwritten.
        const int32_t* binding = nodeBinding + 3 * static_cast<size_t>(i);
        const xform& x = pose.m_X[i];
        put(binding[0], values.m_PositionCount, values.m_PositionValues, x.t);
        put(binding[1], values.m_QuaternionCount, values.m_QuaternionValues, x.q);
        put(binding[2], values.m_ScaleCount, values.m_ScaleValues, x.s);
    }
}

namespace
{
// What one frame's layer pass shares between its steps.
struct LayerPass
{
    const AnimationSetBindings& bindings;
    const AnimationSet& set;
    const ControllerConstant& controller;
    const AvatarConstant& avatar;
    const AvatarInput& input;
    AvatarWorkspace& avatarWorkspace;
    ControllerWorkspace& workspace;
    ControllerMemory& memory;
    ClipMemorySet& clipMemory;
    // The output values: layer 0's first pool slot.
    ValueArray& output;
    const ValueArray& defaults;
    // At most one of human and generic is true, and motion is true when either is; an avatar with
    // neither gets no motion output.
    bool human;
    bool generic;
    bool motion;
    // The pool: sources and weights of the layer being evaluated.
    const ValueArray* values[64];
    const MotionOutput* motions[64];
    const HumanPose* poses[64];
    float weights[64];
    // Number of entries in use in the four arrays above, which run in parallel: entry i of each
    // belongs to the same source. It starts again at 0 for each layer.
    uint32_t count;
};

uint32_t PoolCapacity(const LayerPass& pass)
{
    const ClipOutputPool* pool = pass.workspace.clipOutputs;
    const uint32_t slots = pool != nullptr && pool->values != nullptr ? pool->count : 0;
    // Limited to 64 because the pass arrays hold that many entries, however large the workspace's
    // pool is.
    return slots < 64 ? slots : 64;
}

void AddSource(LayerPass& pass, const BlendingState& state, float weight)
{
    if (pass.count >= 64 || state.m_DynamicValuesBlending.IsNull())
        return;
    // Pointers only: the state's arrays must stay unchanged until the layer has been blended.
    // Motion and pose may be null, and the blending steps check for that.
    pass.values[pass.count] = state.m_DynamicValuesBlending.Get();
    pass.motions[pass.count] = state.m_MotionBlending.Get();
    pass.poses[pass.count] = state.m_HumanPoseBlending.Get();
    pass.weights[pass.count] = weight;
    ++pass.count;
}

// A reference curve's value truncated to its int; one that no int holds
// (not finite, out of range) selects nothing.
int32_t FloatToInt(float value)
{
    // NaN fails both comparisons and gives 0. Casting a float outside the int range is undefined,
    // so the test has to come before the cast. Fractions are cut toward zero: 2.9 gives 2 and -2.9
    // gives -2.
    return value > -2147483648.0f && value < 2147483648.0f ? static_cast<int32_t>(value) : 0;
}

void SetFlag(OffsetPtr<bool>& row, uint32_t count, uint32_t index)
{
    if (!row.IsNull() && index < count)
        row[index] = true;
}

// The sampled curves into the slot's values through the clip's curve maps
// (a value whose curve was not sampled keeps what out holds), flagging
// what they write in the layer mask.
void MapCurves(const AnimationSetClip& slot, const float* sampled, uint32_t curveCount, ValueArray& out,
               ValueArrayMask& layerMask)
{
    auto map = [&](const uint16_t* curves, uint32_t count, uint32_t width, auto&& store, OffsetPtr<bool>& flags,
                   uint32_t flagCount) {
        for (uint32_t i = 0; curves != nullptr && i < count; ++i)
        {
            const uint32_t curve = curves[i];
            // The whole group has to lie within the sampled curves: a rotation starting at curve 8
            // needs curves 8 to 11, so with 11 curves it is skipped rather than read partly from
            // stale data.
            if (curve == AnimationSetClip::kNoCurve || curve + width > curveCount)
                continue;
            store(i, sampled + curve);
            // Flagged by value index, not by curve index, so the mask lines up with the output
            // arrays and not with the clip.
            SetFlag(flags, flagCount, i);
        }
    };
    map(slot.m_FloatCurves, out.m_FloatCount, 1, [&](uint32_t i, const float* c) { out.m_FloatValues[i] = c[0]; },
        layerMask.m_FloatValues, layerMask.m_FloatCount);
    map(slot.m_ReferenceCurves, out.m_IntCount, 1,
        [&](uint32_t i, const float* c) { out.m_IntValues[i] = FloatToInt(c[0]); }, layerMask.m_IntValues,
        layerMask.m_IntCount);
    map(slot.m_PositionCurves, out.m_PositionCount, 3,
        [&](uint32_t i, const float* c) { out.m_PositionValues[i] = float4{c[0], c[1], c[2], 0.0f}; },
        layerMask.m_PositionValues, layerMask.m_PositionCount);
    map(slot.m_RotationCurves, out.m_QuaternionCount, 4,
        [&](uint32_t i, const float* c) { out.m_QuaternionValues[i] = float4{c[0], c[1], c[2], c[3]}; },
        layerMask.m_QuaternionValues, layerMask.m_QuaternionCount);
    map(slot.m_ScaleCurves, out.m_ScaleCount, 3,
        [&](uint32_t i, const float* c) { out.m_ScaleValues[i] = float4{c[0], c[1], c[2], 1.0f}; },
        layerMask.m_ScaleValues, layerMask.m_ScaleCount);
}

bool HasClipIn(const LayerPass& pass, const StateInfo& state, uint32_t motionSet)
{
    if (state.motionSets == nullptr)
        return false;
    const MotionSetOutput& set = state.motionSets[motionSet];
    // Set entries can name a clip that is not there; only an index within the animation set with a
    // clip behind it counts.
    for (uint32_t c = 0; c < set.count; ++c)
        if (set.clipIndex[c] < pass.set.m_ClipCount && pass.set.m_ClipConstant[set.clipIndex[c]].m_Clip != nullptr)
            return true;
    return false;
}

// The local transform of a root-motion-skeleton node: its bound values
// where the values hold them, else the skeleton's default pose.
xform BoundLocal(const ControllerWorkspace& workspace, const SkeletonPose& defaults, const ValueArray& values,
                 uint32_t node)
{
    // Starting from the default pose lets each component fall back separately: a node with only
    // its rotation bound keeps the default position and scale.
    xform x = node < defaults.m_Count ? defaults.m_X[node] : xform();
    const int32_t* b = workspace.rootMotionBinding + 3 * static_cast<size_t>(node);
    if (b[0] >= 0 && static_cast<uint32_t>(b[0]) < values.m_PositionCount)
        x.t = values.m_PositionValues[static_cast<uint32_t>(b[0])];
    if (b[1] >= 0 && static_cast<uint32_t>(b[1]) < values.m_QuaternionCount)
        x.q = values.m_QuaternionValues[static_cast<uint32_t>(b[1])];
    if (b[2] >= 0 && static_cast<uint32_t>(b[2]) < values.m_ScaleCount)
        x.s = values.m_ScaleValues[static_cast<uint32_t>(b[2])];
    return x;
}

// The motion a root-motion bone stands for: its global transform turned
// about the vertical only and set on the ground (the bone keeps its height
// and tilt relative to it).
xform BoneMotion(const xform& global)
{
    xform motion;
    motion.t = float4{global.t.x, 0.0f, global.t.z, 0.0f};
    motion.q = YawProjection(global.q);
    return motion;
}

// The root-motion bone's global transform and its parent's under the
// values, through the avatar's root-motion skeleton; false when the records
// cannot hold it.
bool BoneGlobal(const LayerPass& pass, const Skeleton& skeleton, const SkeletonPose& defaults,
                const ValueArray& values, xform& global, xform& parent)
{
    SkeletonPose* local = pass.avatarWorkspace.m_RootMotionSkeletonPoseWsA;
    SkeletonPose* globals = pass.avatarWorkspace.m_RootMotionSkeletonPoseWsB;
    const uint32_t nodes = pass.workspace.rootMotionNodeCount;
    if (local == nullptr || globals == nullptr || local->m_X.IsNull() || globals->m_X.IsNull() ||
        local->m_Count < nodes || globals->m_Count < nodes || skeleton.m_Count < nodes)
        return false;
    // Both work poses are overwritten by each call, which is why the two transforms are copied out
    // instead of being returned as references.
    for (uint32_t n = 0; n < nodes; ++n)
        local->m_X[n] = BoundLocal(pass.workspace, defaults, values, n);
    LocalToGlobalPose(skeleton, *local, *globals);
    const uint32_t node = static_cast<uint32_t>(pass.workspace.rootMotionNode);
    global = globals->m_X[node];
    const int32_t up = skeleton.m_Node[node].m_ParentId;
    // A node without a parent gets the identity, so its global transform counts as its local one.
    parent = up >= 0 && static_cast<uint32_t>(up) < nodes ? globals->m_X[static_cast<uint32_t>(up)] : xform();
    return true;
}

// A generic avatar's root-motion bone: the slot's motion, start and stop
// transforms from the bone under the clip's current, start and stop values.
// A clip with motion curves carries the bone's travel in them: its bone is
// then written back relative to the motion transform, so that the travel
// moves the avatar once, not the bone as well.
void RootMotionBoneTransforms(const LayerPass& pass, const ClipMuscleConstant& clip, ValueArray& values,
                              const ValueArray& start, const ValueArray& stop, MotionOutput& motion,
                              ValueArrayMask& layerMask)
{
    const ControllerWorkspace& workspace = pass.workspace;
    const AvatarConstant& avatar = pass.avatar;
    const Skeleton* skeleton = avatar.m_RootMotionSkeleton.Get();
    const SkeletonPose* defaults = avatar.m_RootMotionSkeletonPose.Get();
    if (workspace.rootMotionBinding == nullptr || workspace.rootMotionNode < 0 || skeleton == nullptr ||
        defaults == nullptr || defaults->m_X.IsNull() || skeleton->m_Node.IsNull())
        return;
    xform global, parent, startGlobal, stopGlobal, unused;
    // All three evaluations must succeed before anything is stored, so a failure leaves motion and
    // values as they were.
    if (!BoneGlobal(pass, *skeleton, *defaults, start, startGlobal, unused) ||
        !BoneGlobal(pass, *skeleton, *defaults, stop, stopGlobal, unused) ||
        !BoneGlobal(pass, *skeleton, *defaults, values, global, parent))
        return;
    motion.m_MotionX = BoneMotion(global);
    motion.m_MotionStartX = BoneMotion(startGlobal);
    motion.m_MotionStopX = BoneMotion(stopGlobal);
    // A parent without scale has no inverse: the bone stays as it is.
    if (!HasMotionCurves(clip) || parent.s.x == 0.0f || parent.s.y == 0.0f || parent.s.z == 0.0f)
        return;
    // The motion is taken off the global transform, and what remains is expressed under the
    // parent. A bone at (2, 1, 3) without rotation under an identity parent has its motion at (2,
    // 0, 3) and is written back at (0, 1, 0).
    const xform local = Compose(Invert(parent), Compose(Invert(motion.m_MotionX), global));
    const int32_t* b = workspace.rootMotionBinding + 3 * static_cast<size_t>(workspace.rootMotionNode);
    if (b[0] >= 0 && static_cast<uint32_t>(b[0]) < values.m_PositionCount)
    {
        values.m_PositionValues[static_cast<uint32_t>(b[0])] = local.t;
        // The value now differs from what the curves gave, so it must count as written by the
        // layer even when no curve of the clip drives this component.
        SetFlag(layerMask.m_PositionValues, layerMask.m_PositionCount, static_cast<uint32_t>(b[0]));
    }
    if (b[1] >= 0 && static_cast<uint32_t>(b[1]) < values.m_QuaternionCount)
    {
        values.m_QuaternionValues[static_cast<uint32_t>(b[1])] = local.q;
        SetFlag(layerMask.m_QuaternionValues, layerMask.m_QuaternionCount, static_cast<uint32_t>(b[1]));
    }
    if (b[2] >= 0 && static_cast<uint32_t>(b[2]) < values.m_ScaleCount)
    {
        values.m_ScaleValues[static_cast<uint32_t>(b[2])] = local.s;
        SetFlag(layerMask.m_ScaleValues, layerMask.m_ScaleCount, static_cast<uint32_t>(b[2]));
    }
}

void EvaluateStateLeaves(LayerPass& pass, uint32_t layerIndex, bool additive, const StateInfo& state,
                         uint32_t motionSet, uint32_t motionSetCount, float stateWeight, ValueArrayMask& layerMask,
                         BlendingState& layerState)
{
    ClipOutputPool& pool = *pass.workspace.clipOutputs;
    // Bounds pass.count over both states of a layer, since they share one pool; leaves that find
    // it full are left out.
    const uint32_t capacity = PoolCapacity(pass);
    const uint32_t evaluatedCapacity = pass.set.m_LayerCount * pass.set.m_BlendCapacity;
    bool any = false;
    if (state.motionSets != nullptr && motionSet < motionSetCount)
    {
        const MotionSetOutput& leaves = state.motionSets[motionSet];
        for (uint32_t c = 0; c < leaves.count && pass.count < capacity; ++c)
        {
            const uint32_t clipIndex = leaves.clipIndex[c];
            // Skipped leaves do not set any, so a state whose leaves are all unusable is treated
            // below as playing nothing.
            if (clipIndex >= pass.set.m_ClipCount || clipIndex >= pass.clipMemory.count)
                continue;
            const AnimationSetClip& slot = pass.set.m_ClipConstant[clipIndex];
            ClipMemory* memory = pass.clipMemory.clips[clipIndex];
            if (slot.m_Clip == nullptr || memory == nullptr || pass.clipMemory.buffer == nullptr)
                continue;
            any = true;
            const ClipMuscleConstant& clip = *slot.m_Clip;
            // The slot index is fixed here and serves the value, motion, pose and weight arrays
            // alike; pass.count advances only once the leaf is complete.
            const uint32_t at = pass.count;
            // Layer 0 samples its first clip straight into the output.
            ValueArray& out = layerIndex == 0 && at == 0 ? pass.output : *pool.values[at];

            ClipMotionInput motionInput;
            motionInput.normalizedTime = state.normalizedTime;
            motionInput.previousNormalizedTime = state.previousNormalizedTime;
            motionInput.targetIndex = pass.input.m_TargetIndex;
            motionInput.targetNormalizedTime = pass.input.m_TargetTime;
            motionInput.speed = leaves.speed[c] * state.speedMultiplier;
            motionInput.mirror = leaves.mirror[c];
            motionInput.cycleOffset = leaves.cycleOffset[c];
            ClipTime current, previous;
            ComputeClipTimes(clip, motionInput, current, previous);

            // Values without a curve: the defaults (unflagged) or the layer's last result.
            if (state.writeDefaultValues)
                CopyValueArray(pass.defaults, out);
            else
            {
                // Values held from the last result count as written, hence the full mask. In the
                // other branch a value with no curve stays unflagged, so the layer leaves it to
                // whatever lies below.
                CopyValueArray(*layerState.m_DynamicValuesBlending, out);
                MaskFill(layerMask, true);
            }
            const Clip* curves = clip.m_Clip.Get();
            const uint64_t curveCount64 = GetClipCurveCount(curves);
            float* sampled = pass.clipMemory.buffer->values;
            // What sampling fills: every streamed and dense curve and the
            // constants the clip memory takes (all, or up to the evaluated count).
            const uint64_t filled = curves != nullptr ? uint64_t(curves->m_StreamedClip.curveCount) +
                                                            curves->m_DenseClip.m_CurveCount +
                                                            uint64_t(memory->m_ConstantCount < 0 ? 0 : memory->m_ConstantCount)
                                                      : 0;
            // Curves beyond what sampling fills would hold leftovers of another clip in the shared
            // buffer. With 10 streamed, 4 dense and 5 constant curves of which 2 are evaluated,
            // only the first 16 of 19 are mapped.
            const uint32_t curveCount = static_cast<uint32_t>(curveCount64 < filled ? curveCount64 : filled);
            // An additive layer's clip counts from its start values, a
            // loop-blended clip closes its loop by its stop values: those
            // mapped like its curves into the reference arrays first (the
            // sampling buffer is reused for the clip's own values next).
            ValueArray* start = pass.workspace.valuesA;
            ValueArray* stop = pass.workspace.valuesB;
            ValueArrayMask* referenceMask = pass.workspace.maskC;
            const bool references = start != nullptr && stop != nullptr && referenceMask != nullptr &&
                                    sampled != nullptr && !clip.m_ValueArrayDelta.IsNull();
            const bool relative = additive && references;
            // A value that starts at 2 and stops at 5 gets 0.5 * (2 - 5) = -1.5 added at in-cycle
            // position 0.5, and the full -3 at the end, where 5 becomes 2 again.
            const bool loopBlend = clip.m_LoopTime && clip.m_LoopBlend && references;
            // Left out for additive layers, whose motion is reset below in any case.
            const bool bone = !additive && pass.generic && references && pass.workspace.rootMotionBinding != nullptr;
            if (relative || loopBlend || bone)
            {
                MaskFill(*referenceMask, false);
                for (uint32_t v = 0; v < curveCount; ++v)
                    sampled[v] = v < clip.m_ValueArrayDeltaCount ? clip.m_ValueArrayDelta[v].m_Start : 0.0f;
                // Start and stop are both built over the defaults, so a value without a curve is
                // equal in the two and their difference is 0.
                CopyValueArray(pass.defaults, *start);
                MapCurves(slot, sampled, curveCount, *start, *referenceMask);
            }
            if (loopBlend || bone)
            {
                for (uint32_t v = 0; v < curveCount; ++v)
                    sampled[v] = v < clip.m_ValueArrayDeltaCount ? clip.m_ValueArrayDelta[v].m_Stop : 0.0f;
                CopyValueArray(pass.defaults, *stop);
                MapCurves(slot, sampled, curveCount, *stop, *referenceMask);
            }
            if (curves != nullptr && sampled != nullptr)
            {
                // The reference arrays must be finished by now, since this overwrites the start or
                // stop values in the shared buffer.
                EvaluateClip(*curves, current.time, *memory, sampled);
                MapCurves(slot, sampled, curveCount, out, layerMask);
            }
            if (relative)
                SubtractReference(*start, out, layerMask);
            // The share u of (start - stop) at in-cycle position u: the stop
            // values plus all of it are the start values, so the loop closes.
            if (loopBlend)
                AddReferenceDelta(*start, *stop, out, *referenceMask, current.position);

            MotionOutput* motionOut = pool.motions != nullptr ? pool.motions[at] : nullptr;
            HumanPose* pose = pool.humanPoses != nullptr ? pool.humanPoses[at] : nullptr;
            if (pass.human && motionOut != nullptr && pose != nullptr && sampled != nullptr)
            {
                // Has to run first: the evaluation that follows reads the previous root, feet and
                // motion transforms from the same output.
                EvaluatePreviousMotion(clip, motionInput, *motionOut, *memory);
                EvaluateHumanClipMotion(clip, motionInput, sampled, curveCount, *motionOut, *pose, *memory);
            }
            else if (pass.generic && motionOut != nullptr)
                EvaluateClipMotion(clip, motionInput, *motionOut, *memory);
            if (additive && pass.human && pose != nullptr && pass.avatarWorkspace.m_HumanPoseWs != nullptr)
            {
                // The pose relative to the clip's start pose; goals count nothing.
                HumanPose& startPose = *pass.avatarWorkspace.m_HumanPoseWs;
                // One work pose serves every clip, so the start pose is rebuilt for each and is
                // not valid beyond this block.
                HumanPoseFromStartValues(clip, startPose);
                if (clip.m_Mirror)
                    MirrorHumanPose(startPose, startPose);
                SubtractHumanPose(*pose, *pose, startPose);
                for (HumanGoal& goal : pose->m_GoalArray)
                    goal.m_X = xform();
            }
            // Additive layers change the pose but never move the avatar, so their motion is
            // cleared after evaluation.
            if (additive && motionOut != nullptr)
                ResetMotion(*motionOut);
            else if (bone && motionOut != nullptr)
                RootMotionBoneTransforms(pass, clip, out, *start, *stop, *motionOut, layerMask);
            // Comes after the pose has its final form for this clip. EvaluateController clears
            // m_Vector once per frame, before any layer runs.
            if (pass.human && motionOut != nullptr && pose != nullptr)
                CollectFootSpeeds(pass.input, *motionOut, *pose, pass.avatarWorkspace.m_Vector);
            if (motionOut != nullptr)
            {
                // Gravity weight: the bound value when a curve wrote it, else the clip's loop setting.
                const int32_t gravity = pass.set.m_GravityWeightIndex;
                bool bound = false;
                if (gravity >= 0)
                {
                    const uint32_t i = static_cast<uint32_t>(gravity);
                    // The mask tells a written weight from a default one. In a state that holds
                    // its values the whole mask is set, so there the held weight is taken as well.
                    if (i < out.m_FloatCount && i < layerMask.m_FloatCount && layerMask.m_FloatValues[i])
                    {
                        motionOut->m_GravityWeight = out.m_FloatValues[i];
                        bound = true;
                    }
                }
                if (!bound)
                    motionOut->m_GravityWeight = clip.m_LoopBlendPositionY ? 1.0f : 0.0f;
                if (!pass.input.m_LinearVelocityBlending)
                {
                    // Without linear velocity blending, velocities are multiplied by the clip's
                    // own delta time, so that clips blend by the distance they cover;
                    // EvaluateController divides by the frame's delta time at the end. A speed of
                    // 2 over 0.02 seconds enters the blend as 0.04.
                    motionOut->m_Velocity = Scale3(motionOut->m_Velocity, motionOut->m_DeltaTime);
                    motionOut->m_AngularVelocity = Scale3(motionOut->m_AngularVelocity, motionOut->m_DeltaTime);
                }
            }

            const float weight = leaves.weight[c] * stateWeight;
            pass.values[at] = &out;
            pass.motions[at] = motionOut;
            pass.poses[at] = pose;
            pass.weights[at] = weight;
            ++pass.count;
            // Recording stops at the capacity while the clip still counts in the blend, so a full
            // record list changes nothing in the result.
            if (pass.workspace.evaluatedClips != nullptr && pass.workspace.evaluatedClipCount < evaluatedCapacity)
            {
                EvaluatedClip& record = pass.workspace.evaluatedClips[pass.workspace.evaluatedClipCount++];
                record = EvaluatedClip();
                record.clipIndex = static_cast<int32_t>(clipIndex);
                record.layerIndex = static_cast<int32_t>(layerIndex);
                record.weight = weight;
                record.previousTime = previous.time;
                record.time = current.time;
                record.speed = motionInput.speed;
                record.stateFullPathID = state.fullPathID;
                // Normalised to 0 or 1, with 1 only when the memory's value is exactly 1.
                record.firstEval = pass.memory.m_FirstEval == 1 ? 1 : 0;
                AdjustEnteredClipTimes(record, state.messageMask);
            }
        }
    }
    // A state that keeps its values and plays nothing holds the layer's last pose.
    if (!any && !state.writeDefaultValues && stateWeight > 0.0f)
    {
        // The held pose enters with the state's weight like a clip would, so a transition out of
        // such a state blends from the pose last shown.
        AddSource(pass, layerState, stateWeight);
        MaskFill(layerMask, true);
    }
}

// Returns the pool's source count; direct when layer 0's one source at
// weight 1 is the output itself (nothing to blend into it).
uint32_t EvaluateLayer(LayerPass& pass, uint32_t layerIndex, ValueArrayMask& layerMask, bool& direct)
{
    const LayerConstant& layer = *pass.controller.m_LayerArray[layerIndex];
    const uint32_t machine = layer.m_StateMachineIndex;
    const uint32_t ms = layer.m_StateMachineMotionSetIndex;
    const StateMachineOutput& sm = *pass.workspace.stateMachineOutputs[machine];
    const StateMachineMemory& smMemory = *pass.memory.m_StateMachineMemory[machine];
    BlendingState& saved = pass.memory.m_BlendingStateArray[layerIndex];
    BlendingState& interrupted = pass.memory.m_InteruptedTransitionsBlendingStateArray[layerIndex];
    BlendingState& result = pass.workspace.layerBlending;
    const bool additive = layer.m_LayerBlendingMode == 1;
    const float b = sm.blendWeight;
    MaskFill(layerMask, false);
    // The pool belongs to one layer: its sources are blended into the layer's result before the
    // next layer reuses the slots.
    pass.count = 0;

    // Must come before this layer's new result is stored: saved still holds the blend shown last
    // frame, which is the pose the new transition starts from.
    if (sm.interrupted)
        SaveLayerState(saved, interrupted, pass.generic, pass.human, layer.m_BodyMask);
    if (smMemory.m_InInterruptedTransition)
    {
        // The snapshot takes the place of the current state, fading out as the next state's weight
        // grows. It is a complete set of values, so the whole mask is set.
        AddSource(pass, interrupted, 1.0f - b);
        MaskFill(layerMask, true);
    }
    else
    {
        // A next state that writes defaults but has no clip adds no source to the pool. The
        // current state then gets the full weight: at blend weight 0.3 it enters with 1 instead of
        // 0.7.
        const bool nextFills = sm.nextState.writeDefaultValues && !HasClipIn(pass, sm.nextState, ms);
        EvaluateStateLeaves(pass, layerIndex, additive, sm.currentState, ms, sm.motionSetCount,
                            nextFills ? 1.0f : 1.0f - b, layerMask, saved);
    }
    // The next state counts only with a weight: without a transition it
    // may still name the last one's destination.
    const bool currentFills = sm.currentState.writeDefaultValues && !HasClipIn(pass, sm.currentState, ms) &&
                              !smMemory.m_InInterruptedTransition;
    const float nextWeight = currentFills ? 1.0f : b;
    if (nextWeight > 0.0f)
        EvaluateStateLeaves(pass, layerIndex, additive, sm.nextState, ms, sm.motionSetCount, nextWeight, layerMask,
                            saved);

    const uint32_t k = pass.count;
    // The tolerance absorbs rounding in the product of leaf and state weight. One source with a
    // lower weight still goes through BlendValues.
    const bool single = k == 1 && pass.weights[0] > 1.0f - 0.000001f && pass.weights[0] < 1.0f + 0.000001f;
    // Possible on layer 0 alone, the only layer that samples into the output; copying would then
    // be from an array to itself.
    direct = single && pass.values[0] == &pass.output;
    ValueArray& values = direct ? pass.output : *result.m_DynamicValuesBlending;
    if (k == 0)
        CopyMasked(pass.defaults, values, layerMask);
    else if (single && !direct)
        CopyMasked(*pass.values[0], values, layerMask);
    else if (!single)
        BlendValues(additive ? nullptr : &pass.defaults, values, pass.values, pass.weights, k, layerMask);
    if (ValueArray* keep = saved.m_DynamicValuesBlending.Get())
    {
        // The stored result is made complete: defaults where the layer wrote nothing, its values
        // elsewhere. That lets a later state hold it with a full mask. It happens before the
        // caller applies the layer's own mask, so what is stored is the unmasked result.
        CopyUnmasked(pass.defaults, *keep, layerMask);
        CopyMasked(values, *keep, layerMask);
    }
    if (ValueArrayMask* keepMask = saved.m_DynamicValuesBlendingMask.Get())
        MaskFill(*keepMask, true);

    if (pass.motion && result.m_MotionBlending.Get() != nullptr)
    {
        // Follows the same three cases as the values: none, one at full weight, or a blend.
        // BlendMotions is called only when every source has a motion.
        MotionOutput& motion = *result.m_MotionBlending;
        if (k == 0)
            ResetMotion(motion);
        else if (single && pass.motions[0] != nullptr)
            CopyMotion(motion, *pass.motions[0], pass.generic, pass.human, layer.m_BodyMask);
        else
        {
            bool all = true;
            for (uint32_t i = 0; i < k; ++i)
                all = all && pass.motions[i] != nullptr;
            if (all)
                BlendMotions(motion, pass.motions, pass.weights, k, pass.generic, pass.human, layer.m_BodyMask);
        }
        if (MotionOutput* keep = saved.m_MotionBlending.Get())
            CopyMotion(*keep, motion, pass.generic, pass.human, layer.m_BodyMask);
    }
    if (pass.human && result.m_HumanPoseBlending.Get() != nullptr)
    {
        HumanPose& pose = *result.m_HumanPoseBlending;
        // Without sources the pose of the layer result is not rewritten; the caller looks at the
        // returned count and resets its outputs on layer 0.
        bool all = k > 0;
        for (uint32_t i = 0; i < k; ++i)
            all = all && pass.poses[i] != nullptr;
        if (all && single)
            pose = *pass.poses[0];
        else if (all)
            BlendHumanPoses(pose, pass.poses, pass.weights, k);
        if (HumanPose* keep = saved.m_HumanPoseBlending.Get())
            *keep = pose;
    }
    return k;
}
}

void PlaceHumanFrame(const Human& human, const AvatarInput& input, const HumanPose& pose, MotionOutput& motion,
                     AvatarMemory& memory, AvatarWorkspace& workspace)
{
    const float dt = input.m_DeltaTime;
    xform delta = MotionDelta(motion);
    const float4 left = pose.m_GoalArray[0].m_X.t, right = pose.m_GoalArray[1].m_X.t;
    // Both positions are relative to their frame's motion transform, so this is the foot's speed
    // against the body. With a delta time of 0 both speeds are 0 and the pivot falls to the
    // middle.
    const float l = dt != 0.0f ? Length3(Subtract3(left, motion.m_PrevLeftFootX.t)) / dt : 0.0f;
    const float r = dt != 0.0f ? Length3(Subtract3(right, motion.m_PrevRightFootX.t)) / dt : 0.0f;
    float share = 0.0f;
    if (l + r > 0.0f)
    {
        // The right foot's part of the two speeds: 1 on the left and 3 on the right give 0.75, a
        // share of 0.25 and, at pivot weight 1, a pivot three quarters of the way from left foot
        // to right. At pivot weight 0 it stays in the middle.
        float p = r / (l + r);
        p = p < 0.0f ? 0.0f : p;
        share = p > 1.0f ? 0.5f : p - 0.5f;
    }
    const float weight = share * motion.m_PivotXZWeight + 0.5f;
    const float4 pivot = Add3(left, Scale3(Subtract3(right, left), weight));
    // The first evaluation has no remembered pivot to hold on to.
    if (!memory.m_FirstEval)
    {
        // Where this frame's pivot lands once the delta is applied, seen from the previous frame.
        // The difference to the remembered pivot is put back into the delta, so the point stays in
        // place on the ground: remembered at x 0.1 and landing at 0.15, the delta loses 0.05.
        // Height is left alone.
        const float4 moved = Add3(delta.t, Rotate(delta.q, pivot));
        const float k = motion.m_PivotXZWeight;
        delta.t.x += k * (memory.m_Pivot.x - moved.x);
        delta.t.z += k * (memory.m_Pivot.z - moved.z);
        // The velocity is set again from the corrected delta, or a later reader of the motion
        // would move the avatar by the uncorrected one.
        SetVelocityFromDelta(motion, delta.t);
    }
    memory.m_PivotWeight = weight;
    // Stored in this frame's coordinates and after the correction, which still needed the last
    // frame's pivot.
    memory.m_Pivot = pivot;
    const bool scaled = human.m_Skeleton.Get() != nullptr && human.m_Skeleton->m_Count != 0;
    delta.t = Scale3(delta.t, scaled ? human.m_Scale : 1.0f);
    // Goes to the workspace, not to memory: the remembered transform stays where it is until
    // IntegrateRootMotion advances it.
    workspace.m_AvatarX = Compose(memory.m_AvatarX, delta);
}

void EvaluateController(const ControllerConstant& controllerConstant, const AnimationSetBindings& bindings,
                        const AvatarConstant& avatar, const AvatarInput& input,
                        AvatarOutput& output, AvatarMemory& avatarMemory, AvatarWorkspace& avatarWorkspace,
                        ClipMemorySet& clipMemory)
{
    ControllerWorkspace* workspace = avatarWorkspace.m_ControllerWorkspace;
    ControllerMemory* memory = avatarMemory.m_ControllerMemory.Get();
    const AnimationSet* set = bindings.animationSet;
    const ControllerConstant* controller = &controllerConstant;
    // Any missing piece ends the evaluation before anything is written, so outputs and memory keep
    // their contents.
    if (workspace == nullptr || memory == nullptr || set == nullptr || controller == nullptr ||
        bindings.defaultValues == nullptr || output.m_DynamicValuesOutput == nullptr ||
        workspace->clipOutputs == nullptr || workspace->maskA == nullptr || workspace->maskB == nullptr ||
        workspace->layerBlending.m_DynamicValuesBlending.IsNull())
        return;
    const Human* humanConstant = avatar.m_Human.Get();
    const bool human = humanConstant != nullptr && humanConstant->m_Skeleton.Get() != nullptr &&
                       humanConstant->m_Skeleton->m_Count != 0;
    const bool generic = !human && (avatar.m_RootMotionBoneIndex != -1 || set->m_HasRootMotion != 0);
    // Aggregate initialisation: the arguments must follow the order of LayerPass's fields. The
    // empty braces clear the pool arrays.
    LayerPass pass{bindings, *set, *controller, avatar, input, avatarWorkspace, *workspace, *memory, clipMemory,
                   *output.m_DynamicValuesOutput, *bindings.defaultValues, human, generic, human || generic,
                   {}, {}, {}, {}, 0};

    ValueArrayMask& layerMask = *workspace->maskA;
    ValueArrayMask& unwritten = *workspace->maskB;
    ValueArray& out = *output.m_DynamicValuesOutput;
    // Everything starts as unwritten. The layers take away what they write, and what is left at
    // the end gets its default.
    MaskFill(unwritten, true);
    workspace->evaluatedClipCount = 0;
    MotionOutput* motion = pass.motion ? output.m_MotionOutput : nullptr;
    if (motion != nullptr)
        ResetMotion(*motion);
    if (human)
    {
        avatarWorkspace.m_Vector = float4{};
        // A starting value for the workspace transform, which stays in effect when PlaceHumanFrame
        // is not reached.
        avatarWorkspace.m_AvatarX = avatarMemory.m_AvatarX;
    }

    const uint32_t layers = controller->m_LayerCount < memory->m_LayerCount ? controller->m_LayerCount
                                                                            : memory->m_LayerCount;
    for (uint32_t i = 0; controller->m_StateMachineCount != 0 && i < layers; ++i)
    {
        const LayerConstant& layer = *controller->m_LayerArray[i];
        const uint32_t machine = layer.m_StateMachineIndex;
        // An index of 0xFFFFFFFF or one beyond either array means there is no state machine to
        // run; the layer adds nothing, and the values of the layers below it stand.
        if (machine == 0xFFFFFFFFu || machine >= workspace->stateMachineCount || machine >= memory->m_StateMachineCount)
            continue;
        const StateMachineMemory& smMemory = *memory->m_StateMachineMemory[machine];
        float w = 1.0f;
        if (i > 0)
        {
            const uint32_t ms = layer.m_StateMachineMotionSetIndex;
            // The automatic weight multiplies the layer's own: 0.5 and 0.5 give 0.25. Layer 0
            // ignores both and always has weight 1.
            const float autoWeight = ms < smMemory.m_MotionSetCount && !smMemory.m_MotionSetAutoWeightArray.IsNull()
                                         ? smMemory.m_MotionSetAutoWeightArray[ms]
                                         : 1.0f;
            w = memory->m_LayerWeights[i] * autoWeight;
        }
        bool direct = false;
        const uint32_t n = EvaluateLayer(pass, i, layerMask, direct);
        // Applied after the layer has stored its result, so the mask limits what reaches the
        // output and not what the layer remembers.
        if (set->m_LayerMasks != nullptr && set->m_LayerMasks[i] != nullptr)
            MaskAnd(layerMask, *set->m_LayerMasks[i]);
        const bool additive = layer.m_LayerBlendingMode == 1;
        // Written straight into the output: what the layer left out takes its default.
        if (direct)
        {
            // Replaces the unwritten set rather than reducing it, which is right only because a
            // direct result comes from layer 0, before any other layer has written. Values sampled
            // outside the layer's mask are overwritten with defaults at the end.
            MaskCopy(unwritten, layerMask);
            MaskInvert(unwritten);
        }
        else
            BlendLayer(*bindings.defaultValues, *workspace->layerBlending.m_DynamicValuesBlending, layerMask, additive,
                       out, unwritten, w);

        const MotionOutput* layerMotion = workspace->layerBlending.m_MotionBlending.Get();
        if (motion != nullptr && layerMotion != nullptr)
        {
            // Layer 0 sets the motion outright, or clears it when nothing played. Higher layers
            // then blend over it by their weight, and additive ones leave it alone.
            if (i == 0 && n > 0)
                *motion = *layerMotion;
            else if (i == 0)
                ResetMotion(*motion);
            else if (w > 0.0f && !additive)
                LerpMotion(*motion, *layerMotion, generic, human, layer.m_BodyMask, w);
        }
        const HumanPose* layerPose = workspace->layerBlending.m_HumanPoseBlending.Get();
        if (human && layerPose != nullptr && output.m_HumanPoseOutput != nullptr &&
            output.m_HumanPoseBaseOutput != nullptr)
        {
            if (i == 0 && n > 0)
            {
                // Two poses are built side by side. The full output takes every layer with a
                // weight; the base output takes layer 0 and, of the others, those whose mask has
                // bit 0 set.
                CopyHumanPoseMasked(*output.m_HumanPoseBaseOutput, *layerPose, layer.m_BodyMask);
                CopyHumanPoseMasked(*output.m_HumanPoseOutput, *layerPose, layer.m_BodyMask);
            }
            else if (i == 0)
            {
                ResetHumanPose(*output.m_HumanPoseBaseOutput);
                ResetHumanPose(*output.m_HumanPoseOutput);
            }
            else if (w > 0.0f)
            {
                // A copy, since the layer itself is constant. Bits 57 and 58 lie in the second
                // 32-bit word, at 25 and 26.
                HumanPoseMask mask = layer.m_BodyMask;
                // Hand bits count only for a hand the avatar has.
                if (!humanConstant->m_HasLeftHand)
                    mask.word1 &= ~(1u << (57 - 32));
                if (!humanConstant->m_HasRightHand)
                    mask.word1 &= ~(1u << (58 - 32));
                const bool base = HumanPoseMaskBit(mask, 0);
                if (additive)
                {
                    AddHumanLayer(*output.m_HumanPoseOutput, *layerPose, mask, w);
                    if (base)
                        AddHumanLayer(*output.m_HumanPoseBaseOutput, *layerPose, mask, w);
                }
                else
                {
                    BlendHumanLayer(*output.m_HumanPoseOutput, *layerPose, mask, w);
                    if (base)
                        BlendHumanLayer(*output.m_HumanPoseBaseOutput, *layerPose, mask, w);
                }
            }
        }
    }
    // Must wait until the last layer is done. After this the output holds a value for every entry,
    // and the parameters below can be read from it.
    CopyMasked(*bindings.defaultValues, out, unwritten);

    // Parameters bound to animated values follow them.
    if (!memory->m_Values.IsNull() && bindings.values != nullptr && set->m_ParameterRemap != nullptr &&
        !controller->m_Values.IsNull())
        CopyByBinding(out, *bindings.values, *memory->m_Values, *controller->m_Values, set->m_ParameterRemap);

    if (motion != nullptr)
    {
        motion->m_DeltaTime = input.m_DeltaTime;
        if (!input.m_LinearVelocityBlending)
        {
            // Turns the blended displacement back into a velocity: 0.04 over 0.02 seconds is 2 per
            // second. A frame of no length gives 0 instead of a division by zero.
            const float inverse = input.m_DeltaTime != 0.0f ? 1.0f / input.m_DeltaTime : 0.0f;
            motion->m_Velocity = Scale3(motion->m_Velocity, inverse);
            motion->m_AngularVelocity = Scale3(motion->m_AngularVelocity, inverse);
        }
    }
    // Last, because it reads the finished pose and the velocities after their conversion, and
    // changes the motion in turn.
    if (human && motion != nullptr && output.m_HumanPoseOutput != nullptr)
        PlaceHumanFrame(*humanConstant, input, *output.m_HumanPoseOutput, *motion, avatarMemory, avatarWorkspace);
}
}
