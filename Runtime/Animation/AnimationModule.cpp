/*
 * Connects the animation runtime to the engine: init installs the skinning pose hook and publishes
 * one GalvrinAnimation, and cleanup withdraws each of them if it is still the one installed here.
 */
#include "Runtime/Animation/AnimationModule.h"

#include <new>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Galvrin/GalvrinAnimation.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"

namespace
{
// The module object this module made: cleanup frees only it, whatever else a
// caller may have put in the registry meanwhile.
galvrin::GalvrinAnimation* g_Module = nullptr;
}

void RegisterAnimationModuleCallbacks(RuntimeModuleCallbacks& callbacks)
{
    callbacks.Register(&AnimationModuleInit, &AnimationModuleCleanup);
}

void AnimationModuleInit()
{
    ComputeAnimatedSkinPose = &galvrin::AnimatedPoseCallback;
    // A repeated init publishes the existing object again instead of making a second.
    if (g_Module == nullptr)
        g_Module = new (NewWithLabel(sizeof(galvrin::GalvrinAnimation), kMemAnimation, true, 16, "", __LINE__))
            galvrin::GalvrinAnimation();
    SetIAnimation(g_Module);
}

void AnimationModuleCleanup()
{
    if (ComputeAnimatedSkinPose == &galvrin::AnimatedPoseCallback)
        ComputeAnimatedSkinPose = nullptr;
    if (g_Module == nullptr)
        return;
    // The registry entry is withdrawn before the object is deleted, or GetIAnimation would hand
    // out a dangling pointer.
    if (GetIAnimation() == g_Module)
        SetIAnimation(nullptr);
    ORVEX_DELETE(g_Module, kMemAnimation);
    g_Module = nullptr;
}
