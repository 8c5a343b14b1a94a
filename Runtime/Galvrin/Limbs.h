#pragma once
#include <cstdint>

#include "Runtime/Galvrin/GalvrinMath.h"

// The four limbs of a human skeleton moved toward their goals: a slight
// stretch when a goal is out of reach, an analytic two-bone bend, the turn
// toward a hint, the end bone's rotation with its twist moved onto the
// middle bone. In avatar space on a local pose and its globals; allocates
// and locks nothing.
namespace galvrin
{
struct Human;
struct HumanPose;
struct Skeleton;
struct SkeletonPose;

// The limb of a goal (0 left foot, 1 right foot, 2 left hand, 3 right hand):
// its top, middle and end human bones.
struct LimbBones
{
    uint32_t top;
    uint32_t middle;
    uint32_t end;
};
LimbBones GetLimbBones(uint32_t goal);

// Scales the local positions of the middle and end nodes by 1 + s k^2 when
// the target lies beyond 1 - s of the limb's length (k rising from 0 there
// to 1 at 1 + s). A stretch of 0 or less, or a limb of no length, stretches
// nothing.
void StretchLimb(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& target,
                 float stretch, SkeletonPose& local, SkeletonPose& global);
// Bends the middle joint so the end reaches the goal's distance and aims the
// top bone at it, both by weight. A limb with a zero-length segment, or one
// fully straight (no bend plane), keeps its pose.
void SolveLimb(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& goal,
               SkeletonPose& local, SkeletonPose& global, float weight);
// Turns the limb about its top-to-end axis so the middle joint swings toward
// the hint, fully once the joint lies beyond twice minimumBend of the limb's
// length off that axis, not at all within it.
void ApplyLimbHint(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& hint,
                   SkeletonPose& local, SkeletonPose& global, float weight, float minimumBend = 0.05f);
// The goal's end bone takes the target rotation (avatar space); its twist
// then moves onto the middle bone.
void SetEndBoneRotation(const Human& human, const float4& target, uint32_t goal, SkeletonPose& local,
                        SkeletonPose& global, SkeletonPose& scratch);
// Moves the end bone's twist onto the middle bone, pass by pass, until it is
// below minimumDegrees or stops shrinking; the end bone keeps its
// orientation under the middle bone's parent. A bone without axes has no
// twist to move.
void TransferTwist(const Human& human, SkeletonPose& local, SkeletonPose& scratch, uint32_t middleBone,
                   uint32_t endBone, int passes, float minimumDegrees);
// The global position of the goal's middle bone (the origin when it is missing).
float4 LimbHintPosition(const Human& human, const SkeletonPose& global, uint32_t goal);
// The goal positions, then the goal rotations, of the four limbs from the
// pose's goals (weights clamped to [0, 1]).
void SolveLimbGoals(const Human& human, const HumanPose& pose, SkeletonPose& local, SkeletonPose& global,
                    SkeletonPose& scratch);

// (1 - w)^4 through the runtime's approximate base-2 logarithm and power.
float FastPowOneMinus4(float w);
}
