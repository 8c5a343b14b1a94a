#pragma once
#include <cstdint>

#include "Runtime/Galvrin/GalvrinMath.h"

// The IK step on the human skeleton's local pose, in avatar space: the
// look-at of spine, chest, neck, head and eyes, then the limbs' goals
// (Limbs.h); the feet remembered for foot stabilisation, hints refreshed
// on request and every IK weight cleared. Allocates and locks nothing.
namespace galvrin
{
struct AvatarConstant;
struct AvatarInput;
struct AvatarMemory;
struct AvatarOutput;
struct AvatarWorkspace;
struct ControllerConstant;
struct Human;
struct HumanPose;
struct SkeletonPose;

// The turn, scaled by weight, that moves the look point of a bone at
// bonePosition (the point at the target's distance from headPosition along
// lookAxis under lookRotation) onto target. Finite for every input: a
// target on the bone or on the look point turns nothing.
float4 LookAtRotation(const float4& bonePosition, const float4& headPosition, const float4& lookRotation,
                      const float4& lookAxis, const float4& target, float weight);

// Solves the pose's look-at and goals in place on the local pose; global
// holds the local pose's globals on entry and those of every bone touched
// on return; scratch is a work pose of the same skeleton.
void SolveHumanIK(const Human& human, const HumanPose& pose, SkeletonPose& local, SkeletonPose& global,
                  SkeletonPose& scratch);

// The IK step of one animator over the output's full human pose and the
// workspace's local, global and scratch poses. Nothing without controller,
// without a human or with an empty human skeleton.
void EvaluateIK(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output, AvatarMemory& memory,
                AvatarWorkspace& workspace, const ControllerConstant* controller, bool refreshHints);
}
