// Override controllers from untrusted bytes, as a small file of them holds
// them: byte 0 picks the reader (native, swapped, or converting along the
// class's own tree); then up to three objects, each a 2-byte length (low
// byte first) and that many bytes of an override controller's stored data.
// The references they read are taken onto a pool as a file's references
// would resolve: a base controller to one of {none, the compiled sample
// controller, the three override controllers} and each clip to one of
// {none, four clips} by instance ID, so chains, cycles, duplicates and
// unresolved entries all arise. Then each is loaded (its users told), asked
// everything an animator asks, and played by an animator for three frames
// of the animators' pass; the base controller tells its users it changed;
// the overrides go in the order the data's last byte picks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Galvrin/ControllerBindings.h"
#include "fuzz/AnimatorFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
struct Pool
{
    orvex::test::MuscleClipHolder muscle;
    AnimatorController* base = nullptr;
    AnimationClip* clips[4] = {};
    Pool()
    {
        orvex::test::MuscleClipSpec spec;
        spec.constantCurves = 4;
        orvex::test::BuildMuscleClip(muscle, spec);
        for (AnimationClip*& clip : clips)
        {
            clip = static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
            clip->m_MuscleClip = muscle.constant;
            clip->m_MuscleClipSize = muscle.size;
        }
        base = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*base);
        for (int c = 0; c < 16; ++c)
            base->m_AnimationClips.push_back(PPtr<AnimationClip>(clips[c % 3]));
        base->OnAfterLoad(0);
    }
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    StartAnimatorFuzzing();
    static Pool* pool = new Pool();
    const orvex::test::Reader kind = orvex::test::kAllReaders[data[0] % 3];
    AnimatorOverrideController* overrides[3];
    for (AnimatorOverrideController*& made : overrides)
    {
        made = static_cast<AnimatorOverrideController*>(
            Object::Produce(AnimatorOverrideController::kClassID, 0, kMemBaseObject, kCreateDefault));
        if (made == nullptr)
            __builtin_trap();
    }
    size_t at = 1;
    for (AnimatorOverrideController* over : overrides)
    {
        if (size - at < 2)
            break;
        const size_t length = data[at] | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        const size_t taken = length < size - at ? length : size - at;
        orvex::test::ReadObjectBytesAsGiven(*over, data + at, taken, kind);
        at += taken;
    }
    RuntimeAnimatorController* bases[5] = {nullptr, pool->base, overrides[0], overrides[1], overrides[2]};
    for (AnimatorOverrideController* over : overrides)
    {
        over->m_Controller = bases[PickFromPool(over->m_Controller.GetInstanceID(), 5)];
        for (AnimationClipOverride& entry : over->m_Clips)
            for (PPtr<AnimationClip>* clip : {&entry.m_OriginalClip, &entry.m_OverrideClip})
            {
                const uint32_t which = PickFromPool(clip->GetInstanceID(), 5);
                *clip = which == 0 ? PPtr<AnimationClip>() : PPtr<AnimationClip>(pool->clips[which - 1]);
            }
    }
    for (AnimatorOverrideController* over : overrides)
        over->OnAfterLoad(0);
    for (AnimatorOverrideController* over : overrides)
    {
        const size_t length = over->GetAnimationClips().size();
        if (length != 0 && length != pool->base->GetAnimationClips().size())
            __builtin_trap();
        if (over->CopyAnimationClips().size() != length)
            __builtin_trap();
        over->StringFromID(0);
        over->GetBehaviours();
        if (const galvrin::AnimationSetBindings* bindings = over->GetAnimationSetBindings())
            if (bindings->animationSet == nullptr || over->GetControllerConstant() == nullptr)
                __builtin_trap();
    }
    PlayControllerInThePass(overrides[0]);
    pool->base->SendToUsers(kMessageOnDidModifyAnimatorController);
    const uint8_t order = data[size - 1];
    for (int k = 0; k < 3; ++k)
        DestroySingleObject(overrides[(k + order) % 3]);
    return 0;
}
