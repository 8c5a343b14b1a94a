#pragma once
#include <cstdint>

#include "Runtime/Galvrin/GalvrinMath.h"

// The avatar step: the evaluated human poses onto the human skeleton's
// local pose (the body and goals into avatar space, every muscle value a
// bone rotation, the hips placed so the posed body's centre of mass lands
// on the body position), the IK weights cleared for the scripts, the feet
// stabilised when the state asks. Allocates and locks nothing.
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

// The root and the goals' transforms (unless skipped), the 52 body values and
// both hands' 20 finger values; nothing else.
void CopyHumanPose(HumanPose& destination, const HumanPose& source, bool skipRootAndGoals);
// The body transform of a posed human skeleton: the bones' mass-weighted
// centre and the rotation of hips and shoulders, under the human's root.
xform ComputeBodyX(const Human& human, const SkeletonPose& global);
// The result pose and the local skeleton pose from the root pose (body) and
// the second source, when given (goals and muscles); global is left with the
// globals the body was measured on.
void HumanPoseToSkeleton(const Human& human, const HumanPose& root, const HumanPose* second, const xform& avatarX,
                         HumanPose& result, SkeletonPose& local, SkeletonPose& global);
// Whether the human part of an avatar is one the evaluation can follow
// (true without a human): a human skeleton with nodes, parents before
// children in it and in the avatar skeleton, a default pose for it, an axes
// entry on each foot, body and hand bones inside it and none on its root
// (node 0, which the avatar step sets to the body), and index maps as long as the
// skeletons they map. The reads' repairs keep every index inside its array;
// this is what they leave open. fault names the first thing that fails.
bool CheckHumanAvatar(const AvatarConstant& avatar, const char** fault = nullptr);
// One animator's avatar step. Nothing without controller, without a human
// or with an empty human skeleton.
void EvaluateAvatar(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output,
                    AvatarMemory& memory, AvatarWorkspace& workspace, const ControllerConstant* controller);
}
