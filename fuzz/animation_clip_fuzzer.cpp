// An animation clip from untrusted bytes: byte 0 picks the reader (native,
// swapped, or converting along the class's own tree stored as version 6, 5
// or 4 (by byte 0 / 3), so that the older layouts' upgrades run);
// the rest is the object's stored data (curves, compressed rotations,
// muscle constant, bindings, events). Then what a load does, the time
// range, a legacy Animation playing it over a small hierarchy for a few
// updates, the reference visit and a write back.
#include <cstddef>
#include <cstdint>

#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/AnimatorFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    StartAnimatorFuzzing();
    // The legacy states read the game clock.
    if (GetManagerFromContext(kTimeManager) == nullptr)
        SetManagerInContext(kTimeManager, Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
    AnimationClip* clip =
        static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (clip == nullptr)
        __builtin_trap();
    const orvex::test::Reader kind = orvex::test::kAllReaders[data[0] % 3];
    if (kind != orvex::test::Reader::Converting)
        orvex::test::ReadObjectBytesAsGiven(*clip, data + 1, size - 1, kind);
    else
    {
        if (GetRegisteredConversionCount() == 0)
            RegisterAllowedTypeConversions();
        TypeTree tree = orvex::test::ObjectTypeTree(*clip);
        tree.GetNode(tree.Root()).m_Version = static_cast<int16_t>(6 - (data[0] / 3) % 3);
        dynamic_array<uint8_t> bytes;
        bytes.assign(data + 1, data + size);
        MemoryCacheReader cacher(bytes);
        ConvertingReadTransfer reader(tree.Root(), 0, bytes.size(), 0, kMemBaseObject);
        reader.SetupRead(cacher);
        clip->VirtualRedirectTransfer(reader);
        reader.EndRead();
    }
    clip->OnAfterLoad(0);
    clip->GetTimeRange();

    // The paths the seeds' curves animate, so that bindings find something.
    GameObject* root = CreateGameObjectWithComponents("toy", "Transform", "Animation", nullptr);
    GameObject* arm = CreateGameObjectWithComponents("Arm", "Transform", nullptr);
    if (root == nullptr || arm == nullptr)
        __builtin_trap();
    arm->GetTransformComponent()->SetParent(root->GetTransformComponent(), Transform::kNoOptions);
    Animation& animation = *root->QueryComponent<Animation>();
    animation.m_Animations.push_back(PPtr<AnimationClip>(clip));
    animation.BuildAnimationStates();
    if (AnimationState* state = animation.GetState(clip))
    {
        animation.Play(*state, Animation::kStopAll);
        for (double t : {0.0, 0.25, 0.5, 1.5})
            animation.UpdateAnimation(t);
    }
    orvex::test::VisitedReferences(*clip);
    orvex::test::WriteObjectBytes(*clip);
    DestroyObjectChecked(root);
    DestroySingleObject(clip);
    return 0;
}
