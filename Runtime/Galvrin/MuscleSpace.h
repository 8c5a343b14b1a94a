#pragma once
#include <cstdint>

#include "Runtime/Galvrin/GalvrinMath.h"

// Muscle space: a bone's three normalised values (degrees of freedom)
// through its axes' limits, signs and frame to its local rotation and back;
// the values of bones an avatar lacks moved onto their neighbours; every
// body and finger bone of a human skeleton pose set from a human pose. Pure
// arithmetic with the runtime's polynomial trigonometry.
namespace galvrin
{
struct Hand;
struct Human;
struct HumanPose;
struct Skeleton;
struct SkeletonPose;

// The polynomial arc tangent of y over x, arc sine and arc cosine.
float FastAtan2(float y, float x);
float FastAsin(float s);
float FastAcos(float s);

// The node's local rotation from values (x, y, z); nothing for a node past
// the skeleton or the pose.
void SetNodeDoFs(const Skeleton& skeleton, SkeletonPose& pose, const float4& values, uint32_t node);
// The values (x, y, z, 0) of the node's local rotation: SetNodeDoFs undone.
float4 GetNodeDoFs(const Skeleton& skeleton, const SkeletonPose& pose, uint32_t node);
// The three angles (radians: x the twist, then y, z) of local rotation q in
// the node's axes frame, as GetNodeDoFs finds them before the limits; false
// (nothing set) for a node without axes.
bool GetNodeAngles(const Skeleton& skeleton, const float4& q, uint32_t node, float4& angles);
// The local rotation SetNodeDoFs builds from those angles (the identity
// for a node without axes).
float4 RotationFromNodeAngles(const Skeleton& skeleton, const float4& angles, uint32_t node);
// The angle vector of a rotation, 2 atan(q_c / q_w) per axis (a w of 0 taken
// as 0.000001), and the rotation normalise(tan(a_c / 2), 1) built back from
// one with the wrap, clamp and polynomial functions of SetNodeDoFs.
float4 AngleVector(const float4& q);
float4 RotationFromAngleVector(const float4& a);
// Neck onto head, chest onto spine, shoulders (in part) onto the arms, for
// the bones the human lacks.
void FoldMissingBoneDoFs(const Human& human, HumanPose& pose);
// The local rotations of human bones 1-23 and of the fingers of the hands
// the human has, on a pose of its skeleton.
void ApplyBodyDoFs(const Human& human, const HumanPose& pose, SkeletonPose& local);
// The finger bones of one hand from its 20 values.
void ApplyFingerDoFs(const Hand& hand, const Skeleton& skeleton, const float* dofs, SkeletonPose& local);
}
