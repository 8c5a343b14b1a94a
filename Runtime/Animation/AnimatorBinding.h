#pragma once
#include <cstdint>

// An animator's avatar skeleton bound to its live hierarchy, and the
// pose written back into it. Bindings are made and destroyed on the main
// thread; a destroyed transform leaves its slots null (a destroy hook on
// every bound object), so a binding never points at a freed transform.
class Transform;
namespace galvrin
{
namespace memory
{
class Allocator;
}
struct AvatarConstant;
struct SkeletonPose;
}

// A transform directly under the animator in the optimised mode: its own
// skeleton node (the one of the same path) and the node whose global pose
// places it (a skinned mesh's root bone, else its own).
struct ExposedTransform
{
    Transform* transform = nullptr;
    int32_t ownNode = -1;
    int32_t poseNode = -1;
};

struct SkeletonTransformBinding
{
    // With a hierarchy: one entry per avatar-skeleton node, null when unbound.
    uint32_t nodeCount = 0;
    Transform** nodeTransforms = nullptr;
    // 3 when some node transform is bound, else 0.
    uint32_t mask = 0;
    // The animator's game object, 0 when it has none.
    int32_t rootObjectID = 0;
    // Without a hierarchy.
    uint64_t exposedCount = 0;
    ExposedTransform* exposed = nullptr;
};

// Hierarchy mode: the nodes the human needs (the human skeleton's first
// node with its ancestors, and every node a human node maps to) take the
// first transform below root, in pre-order, of the same path hash.
SkeletonTransformBinding* BindSkeletonTransforms(Transform& root, const galvrin::AvatarConstant& avatar,
                                                 galvrin::memory::Allocator& allocator);
// Optimised mode: the children of root named in the avatar's name table.
SkeletonTransformBinding* BindExposedTransforms(Transform& root, const galvrin::AvatarConstant& avatar,
                                                galvrin::memory::Allocator& allocator);
// Removes the destroy hooks and frees the binding; accepts null.
void DestroySkeletonTransforms(SkeletonTransformBinding* binding, galvrin::memory::Allocator& allocator);

// Worker thread (the animator's write-back job): the local pose's
// translation and normalised rotation into the bound transforms of nodes 1
// on, stored as they are with their change flags; scale is not written.
// Touches only this binding's transforms and propagates nothing.
void WriteSkeletonPose(const SkeletonTransformBinding& binding, const galvrin::SkeletonPose& localPose);
// Main thread: each exposed transform placed at its pose node's global
// transform; scaleFlags (one byte per exposed transform, or null) say
// whose local scale follows the pose's, relative to the parent's.
void WriteExposedTransforms(const SkeletonTransformBinding& binding, const uint8_t* scaleFlags,
                            const galvrin::SkeletonPose& globalPose);
