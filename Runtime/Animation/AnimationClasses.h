#pragma once

// Puts the animation classes built so far (Motion 207, AnimationClip 74,
// RuntimeAnimatorController 93, AnimatorController 91) in their
// placeholders' places; before RegisterAllEngineClasses.
void RegisterAnimationClasses();
