#pragma once
// Watches the animation events fired while it lives: their times in order,
// and a handler (onFire) that may act on the firing state or clip as a
// script could.
#include <vector>

#include "Runtime/Animation/AnimationEvent.h"

namespace animation_test_support
{
struct FiredEvents
{
    static std::vector<float>& Times()
    {
        static std::vector<float> times;
        return times;
    }
    static void (*&OnFire())(const AnimationEvent&)
    {
        static void (*onFire)(const AnimationEvent&) = nullptr;
        return onFire;
    }
    static void Record(const AnimationEvent& event, Component&)
    {
        Times().push_back(event.time);
        if (OnFire() != nullptr)
            OnFire()(event);
    }
    FiredEvents()
    {
        Times().clear();
        OnFire() = nullptr;
        SetAnimationEventObserver(&Record);
    }
    ~FiredEvents()
    {
        SetAnimationEventObserver(nullptr);
        OnFire() = nullptr;
    }
    FiredEvents(const FiredEvents&) = delete;
    FiredEvents& operator=(const FiredEvents&) = delete;
};
}
