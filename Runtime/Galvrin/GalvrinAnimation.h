#pragma once
#include <cstdint>

#include "Runtime/Player/ModuleInterfaceRegistry.h"

struct AnimatorPoseJobData;
class Transform;

namespace galvrin
{
// The animation module's object behind IAnimation; it holds no state. The
// module's start-up makes one, installs it in the module registry and puts
// AnimatedPoseCallback into the skinning pose hook (ComputeAnimatedSkinPose).
class GalvrinAnimation : public IAnimation
{
public:
    // The avatar-skeleton node of each node ID of a skinned mesh's bones;
    // false while the animator keeps its transform hierarchy or has no avatar
    // skeleton to bind to (as every animator does until the animator builds
    // its runtime records).
    bool GetSkeletonNodeIndices(Animator& animator, const uint32_t* nodeIDs, int count, uint16_t* outIndices) override;
    // Forwards to the process's binding registry.
    void RegisterAnimationBinding(int classID, int bindingType, IAnimationBinding* binding) override;
    // The fence of the animator's current jobs; null while it schedules none.
    JobFence* GetAnimatorJobFence(Animator& animator) override;
};

// Fills the request's matrices from the animator's evaluated pose and frees
// the request. Without a pose it logs "no animated pose. thread failure." and
// writes identity matrices, so the mesh is drawn undeformed.
void AnimatedPoseCallback(AnimatorPoseJobData* request);

struct Skeleton;
// The transform at or below start that best matches the skeleton: with a
// transform hierarchy, the one under which most skeleton nodes are found by
// their path hashes (names matched child by child); without, the one with
// most children named as the skeleton's nodes (nameIDs). The first of equal
// scores in pre-order; null when nothing matches. Walks with explicit stacks:
// hierarchies and skeletons come from files.
Transform* FindAvatarRoot(const Skeleton& skeleton, const uint32_t* nameIDs, uint32_t nameCount, Transform& start,
                          bool hasTransformHierarchy);
}
