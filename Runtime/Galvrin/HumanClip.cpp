/*
 * Evaluates one frame of a humanoid clip and holds the pose arithmetic it needs. Sampled values
 * become a pose through the clip's slot table; the start, stop, previous and current motion
 * transforms then come from motion curves where the clip has them, else from the root. Loop
 * blending adds a share of the clip's delta pose, after which pose, previous feet and target are
 * moved into motion frames. Mirroring comes last, as a reflection within those frames. The
 * output's previous root, feet and motion transforms are read as inputs, so they must be set
 * before the call.
 */
#include "Runtime/Galvrin/HumanClip.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ClipMotion.h"
#include "Runtime/Galvrin/Human.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Galvrin/XformMath.h"

namespace galvrin
{
namespace
{
// The pose's slots from value(curve index, absent default).
template<class Value>
void PoseFromSlots(const ClipMuscleConstant& clip, HumanPose& pose, Value value)
{
    // A negative entry in the index table means the clip has no curve for the slot. The value
    // source may also answer with the default, for an index beyond its data.
    auto slot = [&](uint32_t s, float absent) {
        const int32_t index = clip.m_IndexArray[s];
        return index >= 0 ? value(static_cast<uint32_t>(index), absent) : absent;
    };
    auto transform = [&](uint32_t first, xform& x) {
        x.t = float4{slot(first, 0.0f), slot(first + 1, 0.0f), slot(first + 2, 0.0f), 0.0f};
        // With no rotation curves the four slots read 0, 0, 0, 1, the identity; a default of 0 for
        // w would leave a zero quaternion to normalise.
        x.q = Normalize(float4{slot(first + 3, 0.0f), slot(first + 4, 0.0f), slot(first + 5, 0.0f), slot(first + 6, 1.0f)});
    };
    transform(kRootCurveStart, pose.m_RootX);
    pose.m_RootX.s = float4{1.0f, 1.0f, 1.0f, 1.0f};
    for (uint32_t g = 0; g < kHumanGoalCount; ++g)
        transform(kGoalCurveStart + 7 * g, pose.m_GoalArray[g].m_X);
    for (uint32_t m = 0; m < kHumanMuscleCount; ++m)
        pose.m_DoFArray[m] = slot(kMuscleCurveStart + m, 0.0f);
    for (uint32_t f = 0; f < kHandMuscleCount; ++f)
    {
        pose.m_LeftHandPose.m_DoFArray[f] = slot(kLeftHandCurveStart + f, 0.0f);
        pose.m_RightHandPose.m_DoFArray[f] = slot(kRightHandCurveStart + f, 0.0f);
    }
}

// Reflected across the x = 0 plane.
xform Mirrored(const xform& x)
{
    xform m = x;
    m.t.x = -x.t.x;
    // A mirror in x leaves a turn about x as it is and reverses turns about y and z, hence the two
    // signs.
    m.q = float4{x.q.x, -x.q.y, -x.q.z, x.q.w};
    return m;
}

xform Scaled(const xform& x, float w)
{
    xform s;
    s.t = Scale3(x.t, w);
    // Only the vector part is weighted, so the angle does not scale evenly: a quarter turn at
    // weight 0.5 gives 2 * atan(0.5), about 53 degrees, not 45. Weight 1 gives the same turn back.
    s.q = Normalize(float4{x.q.x * w, x.q.y * w, x.q.z * w, x.q.w});
    return s;
}

}

namespace
{
const float4 kFootFlip{0.0f, 1.0f, 0.0f, 0.0f};
const float4 kHandFlip{0.0f, 0.0f, 1.0f, 0.0f};

// A goal reflected as the mirror reflects goals: feet turned half about y,
// hands about z.
xform MirroredGoal(const xform& x, bool foot)
{
    xform m = Mirrored(x);
    m.q = Multiply(m.q, foot ? kFootFlip : kHandFlip);
    return m;
}

// x composed with itself n times (n from a float: huge counts saturate), by
// squaring: a target far ahead costs a few dozen compositions at most.
xform Power(xform x, float n)
{
    // Casting a float of 2^64 or more to uint64_t is undefined, so the count saturates just below
    // that. Fractions are dropped (2.9 gives 2), and zero, negative or NaN counts give 0, for
    // which the result is the identity.
    uint64_t k = n >= 1.8e19f ? UINT64_MAX : n > 0.0f ? static_cast<uint64_t>(n) : 0;
    xform result;
    while (k != 0)
    {
        if (k & 1u)
            result = Compose(result, x);
        x = Compose(x, x);
        k >>= 1;
    }
    return result;
}

// The lower of the two feet (in root space) under root, as a height.
float LowerFoot(const xform& root, const xform& left, const xform& right)
{
    return std::min(Compose(root, left).t.y, Compose(root, right).t.y);
}
}

void EvaluateHumanClipMotion(const ClipMuscleConstant& clip, const ClipMotionInput& input, const float* values,
                             uint32_t count, MotionOutput& output, HumanPose& pose, ClipMemory& memory)
{
    const bool loop = clip.m_LoopTime;
    const float offset = clip.m_CycleOffset + input.cycleOffset;
    ClipTime cur, prev;
    ComputeClipTimes(clip, input, cur, prev);
    // A mirrored clip that is played mirrored comes out unmirrored: the two flags cancel.
    const bool mirror = clip.m_Mirror != (input.mirror != 0);
    // The delta pose leads from the stop pose to the start pose, so stop composed with delta is
    // start, and the stop root is start composed with the delta's inverse.
    const xform stopRoot = Compose(clip.m_StartX, Invert(clip.m_DeltaPose.m_RootX));

    HumanPoseFromValues(clip, values, count, pose);
    const xform sampledRoot = pose.m_RootX;
    const bool hasMotion = HasMotionCurves(clip);
    xform s, e, b, a;
    if (hasMotion)
    {
        s = ClipMotionStartX(clip);
        e = ClipMotionStopX(clip);
        b = output.m_PrevMotionX;
        a = ClipMotionX(clip, memory, cur.time);
    }
    else
    {
        s = clip.m_StartX;
        e = stopRoot;
        b = output.m_PrevRootX;
        a = sampledRoot;
        if (clip.m_HeightFromFeet)
        {
            // Height comes from the lower foot instead of the root, in all four transforms alike;
            // otherwise their differences would mix two kinds of height.
            a.t.y = LowerFoot(sampledRoot, pose.m_GoalArray[0].m_X, pose.m_GoalArray[1].m_X);
            s.t.y = LowerFoot(clip.m_StartX, clip.m_LeftFootStartX, clip.m_RightFootStartX);
            e.t.y = LowerFoot(stopRoot, clip.m_DeltaPose.m_GoalArray[0].m_X, clip.m_DeltaPose.m_GoalArray[1].m_X);
            b.t.y = LowerFoot(output.m_PrevRootX, output.m_PrevLeftFootX, output.m_PrevRightFootX);
        }
    }

    // The target, at its own clip time or, at normalised time 1, the stop values.
    const int32_t index = input.targetIndex;
    const bool hasTarget = input.targetNormalizedTime != 1.0f && index >= 0 && index <= 5;
    xform target;
    ClipTime targetTime;
    if (index >= 0 && index <= 5)
    {
        // Sampling happens before mirroring, so a mirrored target reads the opposite limb: index
        // 3, the right foot, is goal 1 and becomes goal 0, the left foot, which the reflection at
        // the end turns into the right one.
        const uint32_t goal = index >= 2 ? static_cast<uint32_t>(index - 2) ^ (mirror ? 1u : 0u) : 0;
        if (hasTarget)
        {
            targetTime = ComputeClipTime(loop, input.targetNormalizedTime < 0.0f, input.targetNormalizedTime,
                                         clip.m_StartTime, clip.m_StopTime, offset, input.speed);
            const float t = targetTime.time;
            target = index == 0 ? (hasMotion ? ClipMotionX(clip, memory, t) : ClipRootX(clip, memory, t))
                     : index == 1 ? ClipRootX(clip, memory, t)
                                  : Compose(ClipRootX(clip, memory, t), ClipGoalX(clip, memory, goal, t));
        }
        else
            target = index == 0 ? e : index == 1 ? stopRoot : Compose(stopRoot, ClipGoalStopX(clip, goal));
    }

    if (!hasMotion)
    {
        // The motion target takes the root path's treatment with the others.
        xform* others[4] = {&e, &b, &a, &target};
        BakeRootMotion(clip, s, others, index == 0 ? 4 : 3);
        output.m_PivotXZWeight = clip.m_LoopBlendPositionXZ ? 0.0f : 1.0f;
    }

    xform prevLeft = output.m_PrevLeftFootX, prevRight = output.m_PrevRightFootX;
    if (loop && clip.m_LoopBlend)
    {
        HumanPose share = clip.m_DeltaPose;
        // The share grows with the position in the cycle. At the stop time the whole delta is
        // added, which turns the stop pose into the start pose and closes the loop.
        ScaleHumanPose(share, clip.m_DeltaPose, cur.position);
        AddHumanPose(pose, pose, share);
        HumanPose previousShare = clip.m_DeltaPose;
        ScaleHumanPose(previousShare, clip.m_DeltaPose, prev.position);
        // The previous feet get the share of their own earlier position, or the blend itself would
        // show up as foot movement.
        prevLeft = Compose(prevLeft, previousShare.m_GoalArray[0].m_X);
        prevRight = Compose(prevRight, previousShare.m_GoalArray[1].m_X);
        if (hasTarget && targetTime.cycles - cur.cycles >= 1.0f)
        {
            // Moves the target ahead by whole cycles: it is taken relative to the start, then put
            // after n repeats of the start-to-stop travel. With 1.5 units of straight travel per
            // cycle and a target 2 cycles ahead, it lands 3 units further on.
            const xform cycle = Compose(Invert(s), e);
            target = Compose(Compose(s, Power(cycle, targetTime.cycles - cur.cycles)), Compose(Invert(s), target));
        }
    }

    // The pose in the motion transform's frame (its root from the root as
    // sampled), the previous feet in the previous motion frame.
    pose.m_RootX = Compose(Invert(a), sampledRoot);
    // Goals are still relative to the root here, so the root must already be in the motion frame.
    for (HumanGoal& goal : pose.m_GoalArray)
        goal.m_X = Compose(pose.m_RootX, goal.m_X);
    const xform previousFrame = Compose(Invert(b), output.m_PrevRootX);
    prevLeft = Compose(previousFrame, prevLeft);
    prevRight = Compose(previousFrame, prevRight);

    xform delta = ClipMotionDelta(clip, input, cur, prev, s, e, a, b, !hasMotion);
    xform relativeTarget = Compose(Invert(a), target);
    if (mirror)
    {
        MirrorHumanPose(pose, pose);
        const xform left = prevLeft;
        prevLeft = MirroredGoal(prevRight, true);
        prevRight = MirroredGoal(left, true);
        delta = Mirrored(delta);
        relativeTarget = index >= 2 && index <= 5 ? MirroredGoal(relativeTarget, index <= 3) : Mirrored(relativeTarget);
    }
    output.m_PrevLeftFootX = prevLeft;
    output.m_PrevRightFootX = prevRight;
    output.m_TargetX = relativeTarget;
    // The motion transforms are stored unmirrored; the delta, the target, the feet and the pose
    // carry the reflection.
    output.m_MotionX = a;
    output.m_MotionStartX = s;
    output.m_MotionStopX = e;
    output.m_DeltaTime = ClipMotionDeltaTime(clip, input);
    ComputeMotionVelocities(output, delta);
}

void HumanPoseFromValues(const ClipMuscleConstant& clip, const float* values, uint32_t count, HumanPose& pose)
{
    PoseFromSlots(clip, pose, [&](uint32_t index, float absent) {
        return values != nullptr && index < count ? values[index] : absent;
    });
}

void HumanPoseFromStartValues(const ClipMuscleConstant& clip, HumanPose& pose)
{
    PoseFromSlots(clip, pose, [&](uint32_t index, float absent) {
        return !clip.m_ValueArrayDelta.IsNull() && index < clip.m_ValueArrayDeltaCount
                   ? clip.m_ValueArrayDelta[index].m_Start
                   : absent;
    });
}

void MirrorHumanPose(HumanPose& destination, const HumanPose& source)
{
    // Through a copy: source and destination may be one pose.
    const HumanPose from = source;
    destination.m_RootX = Mirrored(from.m_RootX);
    // g ^ 1 pairs goal 0 with 1 and 2 with 3, so each side reads the other.
    for (uint32_t g = 0; g < kHumanGoalCount; ++g)
        destination.m_GoalArray[g].m_X = MirroredGoal(from.m_GoalArray[g ^ 1u].m_X, g < 2);
    static const float kBody[6] = {1, -1, -1, 1, -1, -1};
    static const float kHead[12] = {1, -1, -1, 1, -1, -1, 1, -1, 1, -1, 1, -1};
    for (int m = 0; m < 6; ++m)
        destination.m_DoFArray[m] = from.m_DoFArray[m] * kBody[m];
    for (int m = 0; m < 12; ++m)
        destination.m_DoFArray[6 + m] = from.m_DoFArray[6 + m] * kHead[m];
    // Values 18 to 25 change places with 26 to 33, and below 34 to 42 with 43 to 51; with the 6
    // and 12 before them that makes up all 52.
    for (int m = 0; m < 8; ++m)
    {
        destination.m_DoFArray[18 + m] = from.m_DoFArray[26 + m];
        destination.m_DoFArray[26 + m] = from.m_DoFArray[18 + m];
    }
    for (int m = 0; m < 9; ++m)
    {
        destination.m_DoFArray[34 + m] = from.m_DoFArray[43 + m];
        destination.m_DoFArray[43 + m] = from.m_DoFArray[34 + m];
    }
    std::copy(from.m_RightHandPose.m_DoFArray, from.m_RightHandPose.m_DoFArray + kHandMuscleCount,
              destination.m_LeftHandPose.m_DoFArray);
    std::copy(from.m_LeftHandPose.m_DoFArray, from.m_LeftHandPose.m_DoFArray + kHandMuscleCount,
              destination.m_RightHandPose.m_DoFArray);
}

void ScaleHumanPose(HumanPose& out, const HumanPose& source, float w)
{
    out.m_RootX = Scaled(source.m_RootX, w);
    for (uint32_t g = 0; g < kHumanGoalCount; ++g)
        out.m_GoalArray[g].m_X = Scaled(source.m_GoalArray[g].m_X, w);
    for (uint32_t m = 0; m < kHumanMuscleCount; ++m)
        out.m_DoFArray[m] = source.m_DoFArray[m] * w;
    for (uint32_t f = 0; f < kHandMuscleCount; ++f)
    {
        out.m_LeftHandPose.m_DoFArray[f] = source.m_LeftHandPose.m_DoFArray[f] * w;
        out.m_RightHandPose.m_DoFArray[f] = source.m_RightHandPose.m_DoFArray[f] * w;
    }
}

void AddHumanPose(HumanPose& destination, const HumanPose& source, const HumanPose& delta)
{
    // The delta is applied in the source's own frame. Each element is read before it is written,
    // so destination may be the source itself, as in loop blending.
    destination.m_RootX = Compose(source.m_RootX, delta.m_RootX);
    for (uint32_t g = 0; g < kHumanGoalCount; ++g)
        destination.m_GoalArray[g].m_X = Compose(source.m_GoalArray[g].m_X, delta.m_GoalArray[g].m_X);
    for (uint32_t m = 0; m < kHumanMuscleCount; ++m)
        destination.m_DoFArray[m] = source.m_DoFArray[m] + delta.m_DoFArray[m];
    for (uint32_t f = 0; f < kHandMuscleCount; ++f)
    {
        destination.m_LeftHandPose.m_DoFArray[f] = source.m_LeftHandPose.m_DoFArray[f] + delta.m_LeftHandPose.m_DoFArray[f];
        destination.m_RightHandPose.m_DoFArray[f] =
            source.m_RightHandPose.m_DoFArray[f] + delta.m_RightHandPose.m_DoFArray[f];
    }
}
}
