/*
 * Swaps the placeholder registrations of the animation classes for real ones, then passes on the
 * animation module's callbacks. Animation and Animator go through functions of their own; the
 * other six are paired here, class ID with registration function. It has to run before
 * RegisterAllEngineClasses.
 */
#include "Runtime/Animation/AnimationClasses.h"

#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationModule.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"

void RegisterClass_Motion();
void RegisterClass_AnimationClip();
void RegisterClass_RuntimeAnimatorController();
void RegisterClass_AnimatorController();
void RegisterClass_Avatar();
void RegisterClass_AnimatorOverrideController();

void RegisterAnimationClasses()
{
    RegisterLegacyAnimationClass();
    // The animator's class, which the skinned mesh renderer's registration
    // also puts in place for processes without this module.
    RegisterAnimatorClass();
    // The ID and the function on each line must name the same class. The function is passed by
    // address, so nothing on this line calls it directly.
    ReplacePlaceholderClass(Motion::kClassID, &RegisterClass_Motion);
    ReplacePlaceholderClass(AnimationClip::kClassID, &RegisterClass_AnimationClip);
    ReplacePlaceholderClass(RuntimeAnimatorController::kClassID, &RegisterClass_RuntimeAnimatorController);
    ReplacePlaceholderClass(AnimatorController::kClassID, &RegisterClass_AnimatorController);
    ReplacePlaceholderClass(Avatar::kClassID, &RegisterClass_Avatar);
    ReplacePlaceholderClass(AnimatorOverrideController::kClassID, &RegisterClass_AnimatorOverrideController);
    RegisterAnimatorRuntime();
    // Again an address: the module callbacks are not run here.
    SetAnimationModuleRegistration(&RegisterAnimationModuleCallbacks);
}
