#pragma once
// The object model with the animation classes in their placeholders'
// places, started once per benchmark program.
#include "Runtime/Animation/AnimationClasses.h"
#include "bench/support/ObjectModelEngine.h"

namespace orvex::bench
{
inline void StartAnimationEngine()
{
    static const bool started = [] {
        RegisterAnimationClasses();
        StartObjectModelEngine();
        return true;
    }();
    (void)started;
}
}
