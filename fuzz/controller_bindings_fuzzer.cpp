// A controller's clips with generic bindings from untrusted bytes (a clip's
// bindings come from its file): byte 0 picks the animator's mode (bit 0
// with a transform hierarchy, bit 1 skipping constant clip curves, bit 2
// over a generic avatar skeleton); then 12 bytes a binding (path selector
// and hash, attribute, class ID with 0 for the transform, kind and
// reference flag), dealt to three
// clips of different curve stores in turn. The controller builds its
// binding union and an animator binds it to a small hierarchy, plays three
// frames of the animators' pass (evaluation through the clips' curve maps,
// the write-back of either mode) and lets go; a bound child is destroyed
// between frames.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Animation/TransformPaths.h"
#include "Runtime/Galvrin/NameIDs.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/AnimatorFuzzing.h"
#include "fuzz/FuzzEngine.h"

namespace
{
// The hierarchy's paths (and the root's 0), so that most bindings find a transform.
const char* const kPaths[] = {"a", "a/b", "c"};

struct Clips
{
    orvex::test::MuscleClipHolder muscles[3];
    orvex::test::AvatarHolder chain;
    Clips()
    {
        orvex::test::MuscleClipSpec dense;
        dense.denseCurves = 9;
        dense.denseFrames = 3;
        orvex::test::MuscleClipSpec constant;
        constant.constantCurves = 10;
        orvex::test::MuscleClipSpec mixed;
        mixed.streamedCurves = 3;
        mixed.streamedFrames = 2;
        mixed.constantCurves = 4;
        orvex::test::BuildMuscleClip(muscles[0], dense);
        orvex::test::BuildMuscleClip(muscles[1], constant);
        orvex::test::BuildMuscleClip(muscles[2], mixed);
        orvex::test::BuildChainAvatar(chain, 4);
    }
};

uint32_t Word(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

GenericBinding BindingAt(const uint8_t* at)
{
    GenericBinding binding;
    const uint8_t selector = at[0] % 8;
    binding.path = selector < 3 ? galvrin::GetNameID(kPaths[selector]) : selector == 3 ? 0 : Word(at + 1) ^ at[0];
    const uint32_t attribute = Word(at + 5);
    binding.classID = static_cast<uint16_t>(at[9] | at[10] << 8);
    // Class 0 stands for the transform, with its three attributes (and two others).
    if (binding.classID == 0)
    {
        binding.classID = 4;
        binding.attribute = attribute % 5;
    }
    else
        binding.attribute = attribute;
    binding.customType = static_cast<uint8_t>(at[11] & 0x1F);
    binding.isPPtrCurve = (at[11] & 0x80) != 0 ? 1 : 0;
    return binding;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    StartAnimatorFuzzing();
    static Clips* clips = new Clips();
    const uint8_t mode = data[0];

    AnimatorController* controller = static_cast<AnimatorController*>(
        Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (controller == nullptr)
        __builtin_trap();
    orvex::test::BuildController(*controller);
    std::vector<AnimationClip*> made;
    for (int c = 0; c < 3; ++c)
    {
        std::vector<AnimationClip*> one = orvex::test::AddSharedClips(*controller, clips->muscles[c], 1);
        one[0]->m_ClipBindingConstant.genericBindings.clear();
        made.push_back(one[0]);
    }
    // At most 4096 bindings: the file caps what a clip holds.
    for (size_t at = 1, b = 0; at + 12 <= size && b < 4096; at += 12, ++b)
        made[b % 3]->m_ClipBindingConstant.genericBindings.push_back(BindingAt(data + at));
    controller->OnAfterLoad(0);

    GameObject* root = CreateGameObjectWithComponents("fuzz", "Transform", nullptr);
    GameObject* a = CreateGameObjectWithComponents("a", "Transform", nullptr);
    GameObject* b = CreateGameObjectWithComponents("b", "Transform", nullptr);
    GameObject* c = CreateGameObjectWithComponents("c", "Transform", nullptr);
    if (root == nullptr || a == nullptr || b == nullptr || c == nullptr)
        __builtin_trap();
    a->GetTransformComponent()->SetParent(root->GetTransformComponent(), Transform::kNoOptions);
    b->GetTransformComponent()->SetParent(a->GetTransformComponent(), Transform::kNoOptions);
    c->GetTransformComponent()->SetParent(root->GetTransformComponent(), Transform::kNoOptions);
    Animator* animator = static_cast<Animator*>(AddComponent(*root, Animator::kClassID));
    if (animator == nullptr)
        __builtin_trap();
    animator->m_HasTransformHierarchy = (mode & 1) != 0;
    animator->m_AllowConstantClipSamplingOptimization = (mode & 2) != 0;
    if (mode & 4)
        animator->SetAvatarConstant(clips->chain.constant);
    animator->SetRuntimeAnimatorController(controller);
    for (int frame = 0; frame < 3; ++frame)
    {
        UpdateAnimatorsPass(&animator, 1, frame == 0 ? 0.0f : 0.1f, false);
        if (frame == 1)
            DestroyObjectChecked(b);
    }
    animator->ClearRuntimeRecords();
    DestroyObjectChecked(root);
    orvex::test::ReleaseSharedClips(made);
    DestroySingleObject(controller);
    for (AnimationClip* clip : made)
        DestroySingleObject(clip);
    return 0;
}
