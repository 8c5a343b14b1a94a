#pragma once
// What the animation harnesses play a read avatar with: the object model
// (with the animation classes), the sample controller whose clip animates
// the fixtures' root-motion nodes (the chain's first two, the humanoid's
// root and hips; its motion curves too), and three frames of the animators'
// pass of an animator over the avatar (the checks, the root-motion bone,
// the humanoid frame, every job's step), its records then torn down.
#include <cstdint>
#include <cstdlib>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Galvrin/AnimatorRecords.h"
#include "Runtime/Galvrin/ValueArray.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/AnimationFixtures.h"

// The animation classes take their placeholders' places when the engine
// registers its classes: before any start-up, the replay program's too.
inline const bool g_AnimatorFuzzingRegistered = (RegisterAnimationClasses(), true);

// Which of count pool entries a reference read from the bytes stands for.
inline uint32_t PickFromPool(InstanceID id, uint32_t count)
{
    return static_cast<uint32_t>(std::llabs(static_cast<long long>(id)) % count);
}

// The object model (the replay program has started it).
inline void StartAnimatorFuzzing()
{
    static const bool started = [] {
        if (FindClassInfo(AnimatorController::kClassID) == nullptr)
            orvex::bench::StartObjectModelEngine(true);
        return g_AnimatorFuzzingRegistered;
    }();
    (void)started;
}

struct FuzzPlayedController
{
    orvex::test::MuscleClipHolder muscle;
    AnimatorController* controller = nullptr;
    FuzzPlayedController()
    {
        using namespace galvrin;
        orvex::test::AvatarHolder chain, humanoid;
        orvex::test::BuildChainAvatar(chain, 5);
        orvex::test::BuildHumanoidAvatar(humanoid);
        const uint32_t ids[4] = {chain.constant->m_RootMotionSkeleton->m_ID[0],
                                 chain.constant->m_RootMotionSkeleton->m_ID[1],
                                 humanoid.constant->m_RootMotionSkeleton->m_ID[0],
                                 humanoid.constant->m_RootMotionSkeleton->m_ID[1]};
        orvex::test::MuscleClipSpec spec;
        spec.constantCurves = 28;
        orvex::test::BuildMuscleClip(muscle, spec);
        ValueConstant* binding = muscle.constant->m_Clip->m_Binding->m_ValueArray.Get();
        for (uint32_t n = 0; n < 4; ++n)
        {
            binding[2 * n] = ValueConstant{ids[n], 0, kPositionType, 0};
            binding[2 * n + 1] = ValueConstant{ids[n], 0, kQuaternionType, 0};
        }
        controller = static_cast<AnimatorController*>(
            Object::Produce(AnimatorController::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildController(*controller);
        orvex::test::AddSharedClips(*controller, muscle);
        controller->OnAfterLoad(0);
    }
};

// An animator over the avatar (the asset when given, else the constant)
// and the controller (the played sample when null).
inline void PlayInThePass(const galvrin::AvatarConstant* constant, Avatar* asset, RuntimeAnimatorController* controller)
{
    GameObject* holder = CreateGameObjectWithComponents("fuzz", "Transform", "Animator", nullptr);
    Animator* animator = holder != nullptr ? holder->QueryComponent<Animator>() : nullptr;
    if (animator == nullptr)
        __builtin_trap();
    animator->m_HasTransformHierarchy = false;
    if (asset != nullptr)
        animator->SetAvatar(asset);
    else
        animator->SetAvatarConstant(constant);
    if (controller == nullptr)
    {
        static FuzzPlayedController* played = new FuzzPlayedController();
        controller = played->controller;
    }
    animator->SetRuntimeAnimatorController(controller);
    animator->BuildRuntimeRecords();
    if (galvrin::AvatarInput* input = animator->GetEvaluationBlock().input)
        input->m_StabilizeFeet = 1;
    for (int frame = 0; frame < 3; ++frame)
        UpdateAnimatorsPass(&animator, 1, frame == 0 ? 0.0f : 0.1f, false);
    animator->ClearRuntimeRecords();
    DestroyObjectChecked(holder);
}

inline void PlayAvatarInThePass(const galvrin::AvatarConstant* constant, Avatar* asset)
{
    PlayInThePass(constant, asset, nullptr);
}

// The default avatar under a controller.
inline void PlayControllerInThePass(RuntimeAnimatorController* controller)
{
    PlayInThePass(nullptr, nullptr, controller);
}
