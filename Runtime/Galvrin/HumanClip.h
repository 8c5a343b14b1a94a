#pragma once
#include <cstdint>

// The pose arithmetic of humanoid clips: a clip's human pose from its
// sampled values or from its start values, mirroring across the
// character's left-right plane, and the scaled pose addition of loop
// blending. Pure arithmetic on preallocated records.
namespace galvrin
{
struct ClipMemory;
struct ClipMotionInput;
struct ClipMuscleConstant;
struct HumanPose;
struct MotionOutput;

// A humanoid clip's frame: its pose from the sampled values (count of them),
// expressed in the frame of its motion transform, and its motion output
// (motion transform, delta and velocities, previous feet in the previous
// motion frame, the target relative to the motion transform, the pivot
// weight); mirroring, loop blending, height from feet and root offsets as
// the clip sets them. EvaluatePreviousMotion filled the output's previous
// transforms first.
void EvaluateHumanClipMotion(const ClipMuscleConstant& clip, const ClipMotionInput& input, const float* values,
                             uint32_t count, MotionOutput& output, HumanPose& pose, ClipMemory& memory);

// The root (slots 7-13), the goals' transforms (14-41; their scales and
// weights untouched), the 52 muscle values (42-93) and both hands' finger
// values (94-133) from count sampled values in curve order; an absent slot
// gives 0 (a rotation's w 1). Rotations are normalised, the root's scale 1.
void HumanPoseFromValues(const ClipMuscleConstant& clip, const float* values, uint32_t count, HumanPose& pose);
// The same from every curve's start value.
void HumanPoseFromStartValues(const ClipMuscleConstant& clip, HumanPose& pose);
// Left and right exchanged and reflected (source and destination may be one pose).
void MirrorHumanPose(HumanPose& destination, const HumanPose& source);
// A share w of the pose: translations and values times w, rotations by their
// vector part times w, scales 1.
void ScaleHumanPose(HumanPose& out, const HumanPose& source, float w);
// source composed with delta (root and goals), values added.
void AddHumanPose(HumanPose& destination, const HumanPose& source, const HumanPose& delta);
}
