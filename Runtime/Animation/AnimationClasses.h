#pragma once

// Puts the animation classes built so far (Animation 111, Motion 207, AnimationClip 74,
// RuntimeAnimatorController 93, AnimatorController 91, Animator 95, Avatar 90,
// AnimatorOverrideController 221) in their
// placeholders' places, and the animation module's start-up and shutdown
// into the module table; before RegisterAllEngineClasses.
void RegisterAnimationClasses();
// Gives the animator (class 95, in the object model) the animation module's
// teardown of its records and its message handlers; part of
// RegisterAnimationClasses.
void RegisterAnimatorRuntime();
