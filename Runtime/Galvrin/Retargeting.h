#pragma once
#include <cstdint>

#include "Runtime/Galvrin/GalvrinMath.h"

// The human skeleton's pose onto the avatar skeleton: the limbs' twist
// spread over their neighbours, the human root re-based onto the avatar
// node holding it, every human node copied into its avatar node; the nodes
// no human bone drives filled from the evaluated generic values. With the
// chain operations the IK code shares. In place over preallocated records.
namespace galvrin
{
struct AvatarConstant;
struct AvatarInput;
struct AvatarMemory;
struct AvatarOutput;
struct AvatarWorkspace;
struct ControllerConstant;
struct Human;
struct Skeleton;
struct SkeletonPose;
struct ValueArray;

// Chain operations from node a up its parents until b is done (or the
// root, when b is not above a), source and destination possibly one pose.
// Global: each node under its parent's global (a root copies its local),
// done from the top down; the ancestors above b keep what the destination
// holds. Local: each node's global back under its parent's global, done
// from a up. The rotation forms touch rotations only. A node outside the
// skeleton or either pose does nothing.
void ComputeGlobalChain(const Skeleton& skeleton, const SkeletonPose& source, SkeletonPose& destination, int32_t a,
                        int32_t b);
void ComputeGlobalRotationChain(const Skeleton& skeleton, const SkeletonPose& source, SkeletonPose& destination,
                                int32_t a, int32_t b);
void ComputeLocalChain(const Skeleton& skeleton, const SkeletonPose& source, SkeletonPose& destination, int32_t a,
                       int32_t b);
void ComputeLocalRotationChain(const Skeleton& skeleton, const SkeletonPose& source, SkeletonPose& destination,
                               int32_t a, int32_t b);

// Turns newRotation so that the node's axes' x axis points where it did
// under oldRotation (nothing for a node without axes).
void KeepBoneAxis(const Skeleton& skeleton, const float4& oldRotation, float4& newRotation, uint32_t node);

// Keeps factor (its x lane) of the parent bone's twist on it and moves the
// rest onto the child bone, whose orientation under the parent's parent
// stays; pose is the human skeleton's local pose, scratch a work pose of
// the same skeleton. Missing bones do nothing.
void DistributeTwist(const Human& human, SkeletonPose& pose, SkeletonPose& scratch, uint32_t parentBone,
                     uint32_t childBone, const float4& factor);
// The eight pairs of the arms and legs with the human's twist factors.
void DistributeTwists(const Human& human, SkeletonPose& pose, SkeletonPose& scratch);

// destination[index[i]] = source[i] for i < count; an index of -1, or one
// outside the destination, is skipped.
void CopyNodesByIndex(const SkeletonPose& source, SkeletonPose& destination, uint32_t count, const int32_t* index);

// For avatar nodes from firstNode on that no human node drives (no reverse
// index array, or -1 there): t, q and s from the values their binding names
// (three indices a node: position, rotation, scale; -1 or an index past the
// values takes the default pose's).
void WriteGenericNodes(const Skeleton& skeleton, const SkeletonPose& defaultPose, const ValueArray& values,
                       const int32_t* nodeBinding, SkeletonPose& output, const int32_t* reverseIndex,
                       uint32_t firstNode);

// The workspace's local human pose (after IK) onto the output's avatar
// skeleton pose. Nothing without a human or with an empty human skeleton.
void RetargetToAvatar(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output,
                      AvatarMemory& memory, AvatarWorkspace& workspace, const ControllerConstant* controller);
}
