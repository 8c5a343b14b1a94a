#pragma once
#include <cstdint>

#include "Runtime/Galvrin/GalvrinMath.h"

// What a clip contributes to the frame besides its curve values: the clip
// time a state's normalised time samples, the generic root motion between
// the previous and the current time (across loop boundaries), the
// transforms the humanoid path compares, and the velocities of a motion
// delta. Pure arithmetic over the clip constant and one animator's records.
namespace galvrin
{
struct ClipMemory;
struct ClipMuscleConstant;
struct MotionOutput;

struct ClipMotionInput
{
    // State time in cycles, not wrapped.
    float normalizedTime = 0.0f;
    float previousNormalizedTime = 0.0f;
    int32_t targetIndex = 0;
    float targetNormalizedTime = 1.0f;
    // Only its sign and magnitude count.
    float speed = 1.0f;
    uint8_t mirror = 0;
    // The leaf's, added to the clip's own.
    float cycleOffset = 0.0f;
};

struct ClipTime
{
    float time = 0.0f;
    // stop time - start time
    float length = 0.0f;
    // The in-cycle position the time was taken at, and the whole cycles.
    float position = 0.0f;
    float cycles = 0.0f;
};

// A normalised time to a clip time: looping wraps (time + offset) toward
// zero (a negative current time shifts the position by one cycle), else
// the time is clamped to [0, 1]; a negative speed plays it backward.
ClipTime ComputeClipTime(bool loop, bool currentIsNegative, float normalizedTime, float startTime, float stopTime,
                         float cycleOffset, float speed);
// The clip times of the input's current and previous normalised times (both
// shifted by a cycle when the current one is negative).
void ComputeClipTimes(const ClipMuscleConstant& clip, const ClipMotionInput& input, ClipTime& current,
                      ClipTime& previous);
// Whether the clip has a curve in a motion slot (0-6) or a root slot (7-13).
bool HasMotionCurves(const ClipMuscleConstant& clip);
bool HasRootCurves(const ClipMuscleConstant& clip);
// Transforms read from the slots' curves at a clip time (absent components
// default, the rotation normalised, scale 1); goal 0-3 is left foot, right
// foot, left hand, right hand.
xform ClipMotionX(const ClipMuscleConstant& clip, ClipMemory& memory, float time);
xform ClipRootX(const ClipMuscleConstant& clip, ClipMemory& memory, float time);
xform ClipGoalX(const ClipMuscleConstant& clip, ClipMemory& memory, uint32_t goal, float time);
// The same slots at the clip's start and stop (their value deltas).
xform ClipMotionStartX(const ClipMuscleConstant& clip);
xform ClipMotionStopX(const ClipMuscleConstant& clip);
xform ClipRootStartX(const ClipMuscleConstant& clip);
xform ClipRootStopX(const ClipMuscleConstant& clip);
// The rotation about the vertical axis closest to q.
float4 YawProjection(const float4& q);
// The rotation by degrees about the vertical axis (any number of turns).
float4 OrientationOffsetRotation(float degrees);

// The root path's treatment of its transforms: every rotation projected
// onto the vertical, the clip's root offset (from the projected start s)
// applied, and loop blending holding the chosen parts of the others at s.
void BakeRootMotion(const ClipMuscleConstant& clip, xform& s, xform* const* others, uint32_t count);
// The motion from b to a of the frame (across loop boundaries for a looping
// clip), its rotation the short way and, from the root, about the vertical
// with loop blending's held parts removed.
xform ClipMotionDelta(const ClipMuscleConstant& clip, const ClipMotionInput& input, const ClipTime& cur,
                      const ClipTime& prev, const xform& s, const xform& e, const xform& a, const xform& b,
                      bool fromRoot);
// The clip seconds the frame covers at the input's speed (0 at speed 0).
float ClipMotionDeltaTime(const ClipMuscleConstant& clip, const ClipMotionInput& input);
// The stop values of a goal's slots (0-3: left foot, right foot, left hand,
// right hand).
xform ClipGoalStopX(const ClipMuscleConstant& clip, uint32_t goal);

// The generic clip's root motion of the frame into output.
void EvaluateClipMotion(const ClipMuscleConstant& clip, const ClipMotionInput& input, MotionOutput& output,
                        ClipMemory& memory);
// The humanoid path's previous transforms, at the previous time, as read.
void EvaluatePreviousMotion(const ClipMuscleConstant& clip, const ClipMotionInput& input, MotionOutput& output,
                            ClipMemory& memory);
// The motion from b to a across n loop boundaries, s and e being the
// transforms at the clip's start and stop.
xform LoopedMotionDelta(const xform& a, const xform& b, const xform& s, const xform& e, uint32_t n);
// Velocity and angular velocity (a rotation vector per second) of delta
// over the output's time step; 0 when the step is 0.
void ComputeMotionVelocities(MotionOutput& output, const xform& delta);
}
