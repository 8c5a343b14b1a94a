#pragma once
#include <cstdint>

struct GenericBinding;

// What animators of one controller evaluate against, built once per load
// in the controller's blob allocator: the animation set (clip slots, the
// animated values every clip of the controller feeds, the parameters bound
// to them, per-layer masks) and those values' defaults.
namespace galvrin
{
namespace memory
{
class Allocator;
}
struct AnimationSet;
struct ClipMuscleConstant;
struct ControllerConstant;
struct ValueArray;
struct ValueArrayConstant;

// A transform value of the union: the path's hash and the attribute
// (position 1, rotation 2, scale 3).
struct TransformBindingKey
{
    uint32_t path = 0;
    uint32_t attribute = 0;
};

struct AnimationSetBindings
{
    // The union of the clips' generic bindings, in set order: the float and
    // reference bindings, then the transform values, the animated ones
    // first; the constant ones' values follow one another (three or four
    // floats each). Empty until the union is built from the clips' bindings.
    uint64_t floatBindingCount = 0;
    const GenericBinding* floatBindings = nullptr;
    uint64_t referenceBindingCount = 0;
    const GenericBinding* referenceBindings = nullptr;
    uint64_t animatedTransformCount = 0;
    uint64_t transformBindingCount = 0;
    const TransformBindingKey* transformBindings = nullptr;
    uint64_t constantValueCount = 0;
    const float* constantValues = nullptr;

    AnimationSet* animationSet = nullptr;
    // The animated values: one per distinct (ID, kind) of the clips' bindings.
    const ValueArrayConstant* values = nullptr;
    ValueArray* defaultValues = nullptr;
};
typedef AnimationSetBindings ControllerBindingSet;

// A clip's generic bindings, one per curve group (a transform binding
// covers three or four curves).
struct ClipGenericBindings
{
    const GenericBinding* bindings = nullptr;
    uint32_t count = 0;
};

// clips[i] is the muscle constant of the controller's clip i (null for a
// missing clip: its slot stays empty); generic[i], when given, its generic
// bindings, from which the union is built. Null when nothing could be had.
AnimationSetBindings* BuildControllerBindingSet(const ControllerConstant& controller,
                                                const ClipMuscleConstant* const* clips, uint32_t clipCount,
                                                memory::Allocator& allocator,
                                                const ClipGenericBindings* generic = nullptr);
void DestroyControllerBindingSet(AnimationSetBindings* bindings, memory::Allocator& allocator);
// The controller's default of every float parameter a curve animates into
// that curve's value (values shaped by the set's values, or their first ones).
void ApplyParameterDefaults(const ControllerConstant& controller, const AnimationSet& set, ValueArray& values);

// An animator's own view of its controller's bindings, made at its set-up.
struct AnimatorControllerBindings
{
    const AnimationSetBindings* shared = nullptr;
    bool allowConstantClipSampling = false;
    // What the animator evaluates against: the shared set, with the
    // animator's own value layout and defaults once it bound its curves.
    AnimationSetBindings evaluated;
};
AnimatorControllerBindings* CreateAnimatorControllerBindings(const AnimationSetBindings& shared,
                                                             bool allowConstantClipSampling,
                                                             memory::Allocator& allocator);
void DestroyAnimatorControllerBindings(AnimatorControllerBindings* bindings, memory::Allocator& allocator);
}
