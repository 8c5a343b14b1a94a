#pragma once

struct RuntimeModuleCallbacks;

// The animation module's start-up and shutdown: init puts the runtime's pose
// provider into the skinning pose hook and publishes a GalvrinAnimation as
// the engine's IAnimation; cleanup undoes both. RegisterAnimationClasses
// hands this registration to the module table.
void RegisterAnimationModuleCallbacks(RuntimeModuleCallbacks& callbacks);
void AnimationModuleInit();
void AnimationModuleCleanup();
