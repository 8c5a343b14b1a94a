#pragma once
#include <cstdint>

#include "Runtime/Animation/AnimationBinding.h"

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
struct AnimationSetBindings;
struct AvatarConstant;
struct ControllerConstant;
struct SkeletonPose;
struct ValueArray;
struct ValueArrayConstant;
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

// What an animator's evaluated values need besides them: their layout (the
// set's values less the trailing constant transforms that are never
// written), the values the scene held when bound, each avatar node's
// position, rotation and scale slots, and per layer whether its mask
// admits root motion.
struct BoundValueBuffers
{
    galvrin::ValueArrayConstant* valueLayout = nullptr;
    galvrin::ValueArray* defaultValues = nullptr;
    uint32_t nodeCount = 0;
    int32_t (*nodeValueIndices)[3] = nullptr;
    uint32_t layerCount = 0;
    uint8_t* layerRootFlags = nullptr;
    const galvrin::AvatarConstant* avatar = nullptr;
    const galvrin::ControllerConstant* controller = nullptr;
    const galvrin::AnimationSetBindings* bindings = nullptr;
};

// An animator's controller bindings resolved against its hierarchy. A value
// index is a binding's rank among the set's bindings of its attribute (or
// among its float or reference bindings).
struct BoundCurveSet
{
    // Transform targets: kind is the attribute (1, 2, 3), owner the bound
    // transform or null.
    uint64_t transformTargetCount = 0;
    CurveTarget* transformTargets = nullptr;
    uint64_t floatTargetCount = 0;
    CurveTarget* floatTargets = nullptr;
    uint64_t referenceTargetCount = 0;
    CurveTarget* referenceTargets = nullptr;
    uint8_t* exposedScaleFlags = nullptr;
    // Transform change bits writing may raise.
    uint32_t transformChangeMask = 0;
    uint8_t hasRectTransforms = 0;
    BoundValueBuffers buffers;
    bool constantsSettled = false;
    // The animator's own transform among the bindings of each attribute.
    int32_t rootPositionIndex = -1;
    int32_t rootRotationIndex = -1;
    int32_t rootScaleIndex = -1;
};

// Hierarchy mode. A transform binding on a human bone of a humanoid avatar
// stays unbound (the human pose drives it). With the constants optimisation
// the trailing constant transform bindings that match the scene within
// 1e-5 get no target and no value slot. The default values are the scene's
// at binding time.
BoundCurveSet* BindControllerCurves(const galvrin::AnimationSetBindings& set, Transform& root,
                                    const galvrin::AvatarConstant& avatar,
                                    const galvrin::ControllerConstant& controller, bool allowConstantOptimisation,
                                    galvrin::memory::Allocator& allocator);
// Optimised mode (no transform hierarchy): no transform targets; the
// constant check runs against the avatar's default pose and sizes the
// values, whose transforms reach the pose through the node triples; the
// exposed transforms' scale flags (a scale value on their node or on an
// ancestor other than a human bone); floats and references bind on the
// transform of the skeleton node their path names. The defaults are the
// default pose's.
BoundCurveSet* BindControllerCurves(const galvrin::AnimationSetBindings& set, Transform& root,
                                    const galvrin::AvatarConstant& avatar,
                                    const galvrin::ControllerConstant& controller, bool allowConstantOptimisation,
                                    const SkeletonTransformBinding& exposed, galvrin::memory::Allocator& allocator);
void DestroyBoundCurveSet(BoundCurveSet* curves, galvrin::memory::Allocator& allocator);

// Main thread. Changed values tell their owner (OnAfterLoad, mode 16) once
// per run of consecutive changes; a rectangle transform's field raises its
// position change.
void WriteFloatTargets(const BoundCurveSet& curves, const galvrin::ValueArray& values);
void WriteReferenceTargets(const BoundCurveSet& curves, const galvrin::ValueArray& values);
// Worker thread: the transform values into their transforms (not skip's),
// change flags raised, nothing propagated; with rectangle transforms only
// values that moved by more than 1e-5.
void WriteTransformTargets(const BoundCurveSet& curves, const galvrin::ValueArray& values, const Transform* skip);
// Whether the root transform has values to write: with root motion applied
// only its scale.
bool RootNeedsWrite(const BoundCurveSet& curves, bool applyRootMotion);
void WriteRootTransform(const BoundCurveSet& curves, const galvrin::ValueArray& values, Transform& root,
                        bool applyRootMotion);
// The hierarchy's pending changes sent, once per frame.
void DispatchTransformChanges(Transform& root);
