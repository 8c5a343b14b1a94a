#pragma once
#include <cstdint>

#include "Runtime/Galvrin/GalvrinMath.h"

// Foot stabilisation: each foot goal switched on, kept where the foot was
// the frame before unless the foot's own speed and the avatar's allow the
// move, and spread sideways by the human's feet spacing; and the foot
// speeds the layer evaluation collects from its humanoid clips. Allocates
// and locks nothing.
namespace galvrin
{
struct AvatarConstant;
struct AvatarInput;
struct AvatarMemory;
struct AvatarOutput;
struct AvatarWorkspace;
struct HumanPose;
struct MotionOutput;

// One foot of the output's full human pose (goal 0 left, goal 1 right).
// A delta time of 0 or less stabilises nothing (the allowed speeds divide
// by it): the weights and the spacing still apply.
void StabilizeFoot(bool left, const AvatarConstant& avatar, const AvatarInput& input, AvatarMemory& memory,
                   const AvatarWorkspace& workspace, AvatarOutput& output);

// Raises the four foot speeds (left translation, left rotation, right
// translation, right rotation) to those of one evaluated humanoid clip's
// slot, when the input stabilises feet and the slot has a time step.
void CollectFootSpeeds(const AvatarInput& input, const MotionOutput& slot, const HumanPose& slotPose,
                       float4& speeds);
}
