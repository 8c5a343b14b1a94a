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

namespace galvrin
{
struct AnimationSetBindings;
struct Human;
struct HumanPose;
struct MotionOutput;

// A humanoid's frame after its layers (the pass's last step): the pivot
// between the feet of the full pose, placed by the feet's speeds (a
// right foot that moves alone pulls it to the right foot) and the motion's
// pivot share, into the memory; unless it is the
// first evaluation, the motion's delta corrected so that the pivot stays
// where the last frame left it, and its velocity set from it; then this
// frame's avatar transform (the memory's composed with the delta, its
// translation by the human's scale) into the workspace. The pivot is kept
// in the frame of the motion transform, and the last frame's pivot is in
// the frame this delta starts from, so the correction is the last pivot
// less the delta applied to the new one, on the ground plane, times the
// pivot share (0 where loop blending holds the position).
void PlaceHumanFrame(const Human& human, const AvatarInput& input, const HumanPose& pose, MotionOutput& motion,
                     AvatarMemory& memory, AvatarWorkspace& workspace);
struct ControllerConstant;
struct ClipMemorySet;

// The whole layer pass after the state machines: every layer's states'
// clips sampled into the clip pool, blended into the layer's result (saved
// for interruptions), and the layers blended, override or additive, weighted
// and masked, into the output values, motion and human poses. Values no
// layer writes take their defaults. Allocates and locks nothing.
void EvaluateController(const ControllerConstant& controller, const AnimationSetBindings& bindings,
                        const AvatarConstant& avatar, const AvatarInput& input,
                        AvatarOutput& output, AvatarMemory& memory, AvatarWorkspace& workspace,
                        ClipMemorySet& clipMemory);
}
