// Animator components from untrusted bytes, as a scene file holds them:
// byte 0 picks the reader (native, swapped, or converting along the
// class's own tree), the rest is one animator's stored data under a game
// object. The references it read are taken onto a pool as a file's would
// resolve: the avatar to one of {none, the chain avatar, the humanoid} and
// the controller to one of {none, the played sample controller, the
// reference as read (mostly to nothing)}, by instance ID. Then the after-load
// steps (lists, binding, renderers), the layer queries over the layers'
// range and one past it, and three frames of the manager's four slots and
// of both halves directly, the update and culling modes as read; the game
// object goes last.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Runtime/Animation/AnimatorManager.h"
#include "Runtime/Animation/ControllerConstant.h"
#include "Runtime/Galvrin/StateMachineMessages.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "fuzz/AnimatorFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
struct Pool
{
    orvex::test::AvatarHolder chain, humanoid;
    FuzzPlayedController played;
    Pool()
    {
        orvex::test::BuildChainAvatar(chain, 5);
        orvex::test::BuildHumanoidAvatar(humanoid);
    }
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    StartAnimatorFuzzing();
    static Pool* pool = new Pool();
    GameObject* holder = CreateGameObjectWithComponents("fuzz", "Transform", "Animator", nullptr);
    Animator* animator = holder != nullptr ? holder->QueryComponent<Animator>() : nullptr;
    if (animator == nullptr)
        __builtin_trap();
    const orvex::test::Reader kind = orvex::test::kAllReaders[data[0] % 3];
    orvex::test::ReadObjectBytesAsGiven(*animator, data + 1, size - 1, kind);
    const InstanceID avatarID = animator->GetAvatarReference();
    const InstanceID controllerID = animator->GetControllerReference();
    const uint32_t avatar = PickFromPool(avatarID, 3);
    animator->SetAvatarConstant(avatar == 0 ? nullptr : avatar == 1 ? pool->chain.constant : pool->humanoid.constant);
    switch (PickFromPool(controllerID, 3))
    {
        case 0:
            animator->SetRuntimeAnimatorController(nullptr);
            break;
        case 1:
            animator->SetRuntimeAnimatorController(pool->played.controller);
            break;
        default:
            // The reference as read: mostly to nothing, or to an object of
            // another class.
            break;
    }
    animator->OnAfterLoad(0);
    const galvrin::ControllerConstant* constant = animator->GetEvaluationBlock().controllerConstant;
    const int layers = constant != nullptr ? static_cast<int>(constant->m_LayerCount) : 0;
    for (int layer = -1; layer <= layers; ++layer)
        for (int which = 0; which < 3; ++which)
        {
            AnimatorStateInfo info;
            if (animator->GetLayerStateInfo(layer, which, info))
            {
                AnimatorStateInfo found;
                if (!animator->FindStateInfo(layer, static_cast<uint32_t>(info.m_FullPath), found))
                    __builtin_trap();
            }
        }
    const PlayerLoopCallbacks& slots = GetPlayerLoopCallbacks();
    for (int frame = 0; frame < 3; ++frame)
    {
        for (PlayerLoopSlot slot :
             {kAnimatorFixedUpdateBegin, kAnimatorFixedUpdateEnd, kAnimatorUpdateBegin, kAnimatorUpdateEnd})
            slots.Run(slot);
        UpdateAnimatorsPass(&animator, 1, frame != 1, true, frame == 0 ? 0.0f : 0.1f, 0.05f, false);
        animator->SetVisible(frame != 1);
    }
    DestroyObjectChecked(holder);
    return 0;
}
