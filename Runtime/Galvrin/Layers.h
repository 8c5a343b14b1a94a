#pragma once
#include <cstdint>

// Pieces of the layer evaluation: the frame's root motion applied to the
// avatar transform, a skeleton pose written into the animated values it is
// bound to, a layer's result saved for interruptions, the evaluated clips'
// event times on entry.
namespace galvrin
{
struct AvatarConstant;
struct AvatarInput;
struct AvatarMemory;
struct AvatarOutput;
struct AvatarWorkspace;
struct BlendingState;
struct EvaluatedClip;
struct HumanPoseMask;
struct SkeletonPose;
struct ValueArray;

// m_AvatarX composed with the output motion's delta of the frame, its
// translation scaled by the human's scale for a humanoid avatar. Nothing
// without an output motion.
void IntegrateRootMotion(const AvatarConstant& avatar, const AvatarInput& input, const AvatarOutput& output,
                         AvatarMemory& memory, AvatarWorkspace& workspace);
// A layer's result into a saved state (for a transition that interrupts
// another): values and mask whole, the motion by the flags and the body mask
// (generic or human), the human pose when human. Parts either state lacks
// are left out.
void SaveLayerState(const BlendingState& result, BlendingState& saved, bool generic, bool human,
                    const HumanPoseMask& bodyMask);
// For a state whose messages this frame include enter: a clip time of
// exactly 0 after the frame gets a previous time of -0.000001 and one of
// exactly 1 a previous time of 1.000001, so the events at the clip's ends
// fire on entry.
void AdjustEnteredClipTimes(EvaluatedClip& clip, uint32_t messageMask);
// Every bound node transform of the pose into the values (three binding
// indices a node: position, rotation, scale; -1, or an index past the
// values, for none).
void WritePoseToValues(const SkeletonPose& pose, const int32_t* nodeBinding, ValueArray& values);
}
