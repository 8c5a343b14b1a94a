#pragma once
#include <cstdint>

// Pieces of the layer evaluation the animator calls around the layer pass:
// the frame's root motion applied to the avatar transform, and a skeleton
// pose written into the animated values it is bound to.
namespace galvrin
{
struct AvatarConstant;
struct AvatarInput;
struct AvatarMemory;
struct AvatarOutput;
struct AvatarWorkspace;
struct SkeletonPose;
struct ValueArray;

// m_AvatarX composed with the output motion's delta of the frame, its
// translation scaled by the human's scale for a humanoid avatar. Nothing
// without an output motion.
void IntegrateRootMotion(const AvatarConstant& avatar, const AvatarInput& input, const AvatarOutput& output,
                         AvatarMemory& memory, AvatarWorkspace& workspace);
// Every bound node transform of the pose into the values (three binding
// indices a node: position, rotation, scale; -1, or an index past the
// values, for none).
void WritePoseToValues(const SkeletonPose& pose, const int32_t* nodeBinding, ValueArray& values);
}
