/*
 * Turns a clip's motion or root curves into the frame's root motion and velocities. A transform is
 * seven curve slots, read either at a clip time through the key cache or from the stored start and
 * stop values; both ways go through SlotsX and so share defaults and normalisation.
 * EvaluateClipMotion runs the generic path: clip times, then the start, stop, current and previous
 * transforms, then the delta between them and its velocities. EvaluatePreviousMotion only records
 * transforms as read.
 */
#include "Runtime/Galvrin/ClipMotion.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Animation/ClipMuscleConstant.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ClipCurves.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Galvrin/XformMath.h"

namespace galvrin
{
namespace
{
constexpr int kMotionSlot = kMotionCurveStart;
constexpr int kRootSlot = kRootCurveStart;
constexpr int kGoalSlot = kGoalCurveStart;
constexpr float kTwoPi = 2.0f * kPi;

bool AnySlot(const ClipMuscleConstant& clip, int first)
{
    for (int slot = first; slot < first + 7; ++slot)
        if (clip.m_IndexArray[slot] != -1)
            return true;
    return false;
}

// Seven slots from first (T.xyz, Q.xyzw) through read(curve index, default).
template<class Read>
xform SlotsX(const ClipMuscleConstant& clip, int first, Read read)
{
    // A slot without a curve falls back to these, so a clip with none of the seven reads as no
    // translation and the identity rotation.
    static const float defaults[7] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    float v[7];
    for (int k = 0; k < 7; ++k)
    {
        const int32_t index = clip.m_IndexArray[first + k];
        v[k] = index >= 0 ? read(static_cast<uint32_t>(index), defaults[k]) : defaults[k];
    }
    xform x;
    x.t = float4{v[0], v[1], v[2], 0.0f};
    // The four components come from separate curves and defaults, so together they need not have
    // unit length.
    x.q = Normalize(float4{v[3], v[4], v[5], v[6]});
    return x;
}

xform CurvesX(const ClipMuscleConstant& clip, ClipMemory& memory, int first, float time)
{
    const Clip* curves = clip.m_Clip.Get();
    // All seven reads share one time, so the key cache is walked for the first streamed component
    // and found in place by the others.
    return SlotsX(clip, first, [&](uint32_t index, float fallback) {
        return curves != nullptr ? EvaluateClipCurve(*curves, time, memory, index) : fallback;
    });
}

xform DeltaX(const ClipMuscleConstant& clip, int first, bool stop)
{
    // The deltas are indexed by the same curve index as the clip's curves. Nothing is sampled, so
    // the key cache stays where it is.
    return SlotsX(clip, first, [&](uint32_t index, float fallback) {
        if (clip.m_ValueArrayDelta.IsNull() || index >= clip.m_ValueArrayDeltaCount)
            return fallback;
        const ValueDelta& delta = clip.m_ValueArrayDelta[index];
        return stop ? delta.m_Stop : delta.m_Start;
    });
}

// 2 asin(s) through the polynomial arc sine.
float HalfAngleToAngle(float s)
{
    // Rounding can leave s slightly above 1, where the square root below would be NaN. As an
    // example, s = 0.5 gives about 1.0466 against the exact pi / 3 = 1.0472.
    s = std::min(s, 1.0f);
    const float asinS = 1.5704600f - std::sqrt(1.0f - s) * (1.5704600f - 0.2027550f * s + 0.0472596f * s * s);
    return 2.0f * asinS;
}

void SetIdentity(xform& x)
{
    x = xform();
}
}

ClipTime ComputeClipTime(bool loop, bool currentIsNegative, float normalizedTime, float startTime, float stopTime,
                         float cycleOffset, float speed)
{
    ClipTime result;
    float u;
    if (loop)
    {
        // With time 2.25 and offset 0.5, v is 2.75: 2 whole cycles and position 0.75, which in a
        // clip from 1 to 3 seconds is time 2.5.
        const float v = normalizedTime + cycleOffset;
        result.cycles = std::trunc(v);
        u = v - result.cycles;
        // Truncation leaves a negative remainder for a negative time: -0.25 becomes position 0.75.
        if (currentIsNegative)
            u += 1.0f;
    }
    else
        u = std::min(std::max(normalizedTime, 0.0f), 1.0f);
    // The sign bit is tested, so a speed of -0 also plays backward; position 0.25 then becomes
    // 0.75. The cycle count is left as it was, and ClipMotionDelta accounts for that.
    if (std::signbit(speed))
        u = 1.0f - u;
    result.position = u;
    result.length = stopTime - startTime;
    result.time = startTime + result.length * u;
    return result;
}

void ComputeClipTimes(const ClipMuscleConstant& clip, const ClipMotionInput& input, ClipTime& current,
                      ClipTime& previous)
{
    const bool negative = input.normalizedTime < 0.0f;
    // One offset serves both times. It matters only to a looping clip, because a clamped time
    // ignores it.
    const float offset = clip.m_CycleOffset + input.cycleOffset;
    current = ComputeClipTime(clip.m_LoopTime, negative, input.normalizedTime, clip.m_StartTime, clip.m_StopTime,
                              offset, input.speed);
    previous = ComputeClipTime(clip.m_LoopTime, negative, input.previousNormalizedTime, clip.m_StartTime,
                               clip.m_StopTime, offset, input.speed);
}

bool HasMotionCurves(const ClipMuscleConstant& clip)
{
    return AnySlot(clip, kMotionSlot);
}

bool HasRootCurves(const ClipMuscleConstant& clip)
{
    return AnySlot(clip, kRootSlot);
}

xform ClipMotionX(const ClipMuscleConstant& clip, ClipMemory& memory, float time)
{
    return CurvesX(clip, memory, kMotionSlot, time);
}

xform ClipRootX(const ClipMuscleConstant& clip, ClipMemory& memory, float time)
{
    return CurvesX(clip, memory, kRootSlot, time);
}

xform ClipGoalX(const ClipMuscleConstant& clip, ClipMemory& memory, uint32_t goal, float time)
{
    // The goals lie seven slots apart, so goal 2 starts 14 slots after the first; a goal past 3
    // gives the default transform instead of reading beyond them.
    return goal < 4 ? CurvesX(clip, memory, kGoalSlot + 7 * static_cast<int>(goal), time) : xform();
}

xform ClipMotionStartX(const ClipMuscleConstant& clip)
{
    return DeltaX(clip, kMotionSlot, false);
}

xform ClipMotionStopX(const ClipMuscleConstant& clip)
{
    return DeltaX(clip, kMotionSlot, true);
}

xform ClipRootStartX(const ClipMuscleConstant& clip)
{
    return DeltaX(clip, kRootSlot, false);
}

xform ClipRootStopX(const ClipMuscleConstant& clip)
{
    return DeltaX(clip, kRootSlot, true);
}

xform ClipGoalStopX(const ClipMuscleConstant& clip, uint32_t goal)
{
    return goal < 4 ? DeltaX(clip, kGoalSlot + 7 * static_cast<int>(goal), true) : xform();
}

float4 YawProjection(const float4& q)
{
    const float4 up{0.0f, 1.0f, 0.0f, 0.0f};
    // The rotation is split into a tilt, which moves the up axis to u, and a turn about up. Taking
    // the tilt away leaves the turn: a pure turn has u equal to up and comes back unchanged, a
    // pure tilt comes back as the identity.
    const float4 u = Rotate(q, up);
    const float4 c = Cross(up, u);
    const float length = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
    // The shortest arc from up to u, undone: what is left turns about up.
    const float4 r = Normalize(float4{c.x, c.y, c.z, length + u.y});
    const float4 turned = Multiply(Conjugate(r), q);
    // After the tilt is undone x and z hold only rounding error, so they are dropped.
    return Normalize(float4{0.0f, turned.y, 0.0f, turned.w});
}

float4 OrientationOffsetRotation(float degrees)
{
    const float a = degrees * 0.017453292f;
    const float m = std::fabs(a) + kPi;
    const float sign = a > 0.0f ? 1.0f : a < 0.0f ? -1.0f : 0.0f;
    // Wraps the angle to at most half a turn either way: 270 degrees is 4.712, m is 7.854, less
    // one full turn 1.571, less pi -1.571, which is -90 degrees. Working on the magnitude makes
    // -270 give +90 in the same way.
    const float wrapped = sign * ((m - std::trunc(m / kTwoPi) * kTwoPi) - kPi);
    // The half angle stays just short of pi / 2, where the tangent taken below has no value.
    const float h = std::min(std::max(wrapped / 2.0f, -1.5707954f), 1.5707954f);
    // Normalising (0, tan h, 0, 1) gives (0, sin h, 0, cos h), the rotation by 2h about the
    // vertical.
    return Normalize(float4{0.0f, FastSin(h) / FastCos(h), 0.0f, 1.0f});
}

xform LoopedMotionDelta(const xform& a, const xform& b, const xform& s, const xform& e, uint32_t n)
{
    const xform inverseB = Invert(b);
    if (n == 0)
        return Compose(inverseB, a);
    const xform inverseS = Invert(s);
    // The path is b to the stop, n - 1 whole cycles, then the start to a. For plain translations
    // with start 0, stop 10, b = 8, a = 1 and n = 2 that is 2 + 10 + 1 = 13.
    xform delta = Compose(inverseB, e);
    if (n >= 2)
    {
        const xform cycle = Compose(inverseS, e);
        for (uint32_t k = 1; k < n; ++k)
            delta = Compose(delta, cycle);
    }
    delta = Compose(delta, Compose(inverseS, a));
    // A motion delta carries no scaling, whatever the products above left in s.
    delta.s = float4{1.0f, 1.0f, 1.0f, 1.0f};
    return delta;
}

void ComputeMotionVelocities(MotionOutput& output, const xform& delta)
{
    const float dt = output.m_DeltaTime;
    output.m_Velocity = dt != 0.0f ? float4{delta.t.x / dt, delta.t.y / dt, delta.t.z / dt, 0.0f} : float4{};
    const float4 q = Normalize(delta.q);
    const float s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    // Without a rotation there is no axis, and s is a divisor below.
    if (s == 0.0f || dt == 0.0f)
    {
        output.m_AngularVelocity = float4{};
        return;
    }
    // This scales the vector part to axis times angle per second: a quarter turn about y in 0.5
    // seconds comes to about 3.14 on y. The sign of w is not consulted, so delta must already turn
    // the short way, as ClipMotionDelta leaves it.
    const float k = HalfAngleToAngle(s) / s / dt;
    output.m_AngularVelocity = float4{q.x * k, q.y * k, q.z * k, 0.0f};
}

void EvaluatePreviousMotion(const ClipMuscleConstant& clip, const ClipMotionInput& input, MotionOutput& output,
                            ClipMemory& memory)
{
    const ClipTime prev = ComputeClipTime(clip.m_LoopTime, input.normalizedTime < 0.0f, input.previousNormalizedTime,
                                          clip.m_StartTime, clip.m_StopTime, clip.m_CycleOffset + input.cycleOffset,
                                          input.speed);
    output.m_PrevMotionX = ClipMotionX(clip, memory, prev.time);
    output.m_PrevRootX = ClipRootX(clip, memory, prev.time);
    output.m_PrevLeftFootX = ClipGoalX(clip, memory, 0, prev.time);
    output.m_PrevRightFootX = ClipGoalX(clip, memory, 1, prev.time);
}

void EvaluateClipMotion(const ClipMuscleConstant& clip, const ClipMotionInput& input, MotionOutput& output,
                        ClipMemory& memory)
{
    const bool hasMotion = HasMotionCurves(clip);
    const bool hasRoot = HasRootCurves(clip);
    // Cleared before the early return, so a clip with neither kind of curve reports no motion. The
    // start and stop transforms and the time step are not touched in that case.
    output.m_Velocity = float4{};
    output.m_AngularVelocity = float4{};
    SetIdentity(output.m_MotionX);
    if (!hasMotion && !hasRoot)
        return;

    ClipTime cur, prev;
    ComputeClipTimes(clip, input, cur, prev);

    xform s, e, a, b;
    // Motion curves take precedence and are used as read; root curves are used only without them
    // and must be baked first.
    if (hasMotion)
    {
        s = ClipMotionStartX(clip);
        e = ClipMotionStopX(clip);
        a = ClipMotionX(clip, memory, cur.time);
        b = ClipMotionX(clip, memory, prev.time);
    }
    else
    {
        s = ClipRootStartX(clip);
        e = ClipRootStopX(clip);
        a = ClipRootX(clip, memory, cur.time);
        b = ClipRootX(clip, memory, prev.time);
        // The start is passed apart from these because it is the reference: the offset is derived
        // from it and held parts are copied from it.
        xform* others[3] = {&e, &a, &b};
        BakeRootMotion(clip, s, others, 3);
    }
    output.m_MotionX = a;
    output.m_MotionStartX = s;
    output.m_MotionStopX = e;
    const xform delta = ClipMotionDelta(clip, input, cur, prev, s, e, a, b, hasRoot);
    // The velocities divide by this step, so it has to be stored before they are computed.
    output.m_DeltaTime = ClipMotionDeltaTime(clip, input);
    ComputeMotionVelocities(output, delta);
}

void BakeRootMotion(const ClipMuscleConstant& clip, xform& s, xform* const* others, uint32_t count)
{
    // All rotations are projected before any offset, because the orientation offset below is built
    // from the projected start.
    s.q = YawProjection(s.q);
    for (uint32_t i = 0; i < count; ++i)
        others[i]->q = YawProjection(others[i]->q);
    // The root offset, from the projected start as read.
    float4 o{0.0f, clip.m_Level, 0.0f, 0.0f};
    // With the flag set the start's own height is taken off, so the start lands at m_Level: height
    // 0.9 and level 0.2 give an offset of -0.7. Without it m_Level is simply added.
    if (clip.m_KeepOriginalPositionY)
        o.y = clip.m_Level - s.t.y;
    if (clip.m_KeepOriginalPositionXZ)
    {
        o.x = -s.t.x;
        o.z = -s.t.z;
    }
    float4 qo = OrientationOffsetRotation(clip.m_OrientationOffsetY);
    // The start's rotation cancels out here, so the offset start faces exactly along the
    // orientation offset.
    if (clip.m_KeepOriginalOrientation)
        qo = Multiply(qo, Conjugate(s.q));
    auto offset = [&](xform& x) {
        x.t = float4{x.t.x + o.x, x.t.y + o.y, x.t.z + o.z, 0.0f};
        x.q = Multiply(qo, x.q);
    };
    // o and qo are already fixed, so moving s first does not change what the others receive.
    offset(s);
    for (uint32_t i = 0; i < count; ++i)
        offset(*others[i]);
    // Loop blending holds the chosen parts at the (offset) start.
    for (uint32_t i = 0; i < count; ++i)
    {
        // A held part is equal in the start, stop, current and previous transforms, so it adds
        // nothing to the motion between them. This needs s in its offset form, hence a loop after
        // the offsets.
        xform& x = *others[i];
        if (clip.m_LoopBlendOrientation)
            x.q = s.q;
        if (clip.m_LoopBlendPositionY)
            x.t.y = s.t.y;
        if (clip.m_LoopBlendPositionXZ)
        {
            x.t.x = s.t.x;
            x.t.z = s.t.z;
        }
    }
}

xform ClipMotionDelta(const ClipMuscleConstant& clip, const ClipMotionInput& input, const ClipTime& cur,
                      const ClipTime& prev, const xform& s, const xform& e, const xform& a, const xform& b,
                      bool fromRoot)
{
    // Stays at its default when a clip that does not loop has seen no time pass.
    xform delta;
    if (clip.m_LoopTime)
    {
        // The boundaries crossed are the difference in whole cycles: from 0.9 to 1.2 without an
        // offset the counts are 0 and 1, so one boundary.
        const float d = cur.cycles - prev.cycles;
        const bool backward = std::signbit(input.speed);
        const float boundaries = std::trunc(std::fabs(d));
        // The float bound rounds to 2 to the 32nd, so what lies below it fits the cast; larger
        // counts are held at the greatest integer.
        const uint32_t n = boundaries < 4294967295.0f ? static_cast<uint32_t>(boundaries) : 0xFFFFFFFFu;
        // When the clip is crossed backward, the path runs from b to the start and on from the
        // stop, so s and e change places. At a negative speed the positions are mirrored, so there
        // it is a growing time that crosses backward.
        delta = (d < 0.0f) != backward ? LoopedMotionDelta(a, b, e, s, n) : LoopedMotionDelta(a, b, s, e, n);
    }
    else if (input.normalizedTime != input.previousNormalizedTime)
        delta = Compose(Invert(b), a);

    // The short-way rotation; root motion turns about the vertical only.
    const float w = delta.q.w != 0.0f ? delta.q.w : 1e-6f;
    float4 v{delta.q.x / w, delta.q.y / w, delta.q.z / w, 1.0f};
    if (fromRoot)
    {
        v.x = 0.0f;
        v.z = 0.0f;
        if (clip.m_LoopBlendPositionY)
            delta.t.y = 0.0f;
        if (clip.m_LoopBlendPositionXZ)
        {
            delta.t.x = 0.0f;
            delta.t.z = 0.0f;
        }
        if (clip.m_LoopBlendOrientation)
            v.y = 0.0f;
    }
    delta.q = Normalize(v);
    return delta;
}

float ClipMotionDeltaTime(const ClipMuscleConstant& clip, const ClipMotionInput& input)
{
    // Only the magnitude divides, so the sign of the result follows the direction of the
    // normalised time. Half a cycle of a 2 second clip at speed 2 gives 0.5 * 2 / 2 = 0.5 seconds.
    const float speed = std::fabs(input.speed);
    return speed != 0.0f ? (input.normalizedTime - input.previousNormalizedTime) * (clip.m_StopTime - clip.m_StartTime) /
                               speed
                         : 0.0f;
}
}
