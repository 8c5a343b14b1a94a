/*
 * Runs the listed animators from four player-loop slots. Each slot function finds the manager
 * through the process-wide pointer and calls one of its update methods, which reads the time,
 * decides whether to run at all and hands one list to the shared pass with flags for the half
 * wanted. An animator's place in a list is stored in the animator itself, so Add and Remove need
 * no search, and both must keep that index in step with the list.
 */
#include "Runtime/Animation/AnimatorManager.h"

#include <cmath>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorPass.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"

namespace
{
AnimatorManager* g_AnimatorManager = nullptr;

// A copy of the list: scripts called from the pass may add or remove
// animators; each half walks the animators it started with.
void RunAnimatorHalf(const dynamic_array<Animator*>& list, bool stateMachines, bool poses, float deltaTime,
             float unscaledDeltaTime)
{
    if (list.empty())
        return;
    dynamic_array<Animator*> animators(list);
    UpdateAnimatorsPass(animators.data(), animators.size(), stateMachines, poses, deltaTime, unscaledDeltaTime);
}

// A frame runs the frame list when time moves: the scaled time, or with a
// time scale of (about) 0 the real time.
bool AnimatorFrameTimeMoves(const TimeManager& time)
{
    // With a delta of 0 and a scale of 1 the frame is skipped even if real time passed; with a
    // scale of 0 and a real delta of 0.016 it runs, so unscaled animators go on during a pause.
    return time.GetDeltaTime() > 0.0f ||
           (std::fabs(time.GetTimeScale()) <= 1e-6f && time.GetUnscaledDeltaTime() > 0.0);
}

void SlotFixedUpdateStateMachines()
{
    if (g_AnimatorManager != nullptr)
        g_AnimatorManager->FixedUpdateStateMachines();
}
void SlotFixedUpdatePoses()
{
    if (g_AnimatorManager != nullptr)
        g_AnimatorManager->FixedUpdatePoses();
}
void SlotUpdateStateMachines()
{
    if (g_AnimatorManager != nullptr)
        g_AnimatorManager->UpdateStateMachines();
}
void SlotUpdatePoses()
{
    if (g_AnimatorManager != nullptr)
        g_AnimatorManager->UpdatePoses();
}
}

void AnimatorManager::FixedUpdateStateMachines()
{
    const TimeManager* time = GetTimeManagerPtr();
    // Without a time manager the delta is 0, which skips the step just as a real delta of 0 does.
    const float delta = time != nullptr ? time->GetFixedDeltaTime() : 0.0f;
    if (delta != 0.0f)
        RunAnimatorHalf(m_Lists[Animator::kFixedList], true, false, delta, 0.0f);
}

void AnimatorManager::FixedUpdatePoses()
{
    const TimeManager* time = GetTimeManagerPtr();
    const float delta = time != nullptr ? time->GetFixedDeltaTime() : 0.0f;
    if (delta != 0.0f)
        RunAnimatorHalf(m_Lists[Animator::kFixedList], false, true, delta, 0.0f);
}

void AnimatorManager::UpdateStateMachines()
{
    const TimeManager* time = GetTimeManagerPtr();
    if (time != nullptr && AnimatorFrameTimeMoves(*time))
        RunAnimatorHalf(m_Lists[Animator::kFrameList], true, false, time->GetDeltaTime(),
                        static_cast<float>(time->GetUnscaledDeltaTime()));
}

void AnimatorManager::UpdatePoses()
{
    const TimeManager* time = GetTimeManagerPtr();
    if (time != nullptr && AnimatorFrameTimeMoves(*time))
        RunAnimatorHalf(m_Lists[Animator::kFrameList], false, true, time->GetDeltaTime(),
                        static_cast<float>(time->GetUnscaledDeltaTime()));
}

void AnimatorManager::Add(Animator& animator)
{
    const int which = animator.m_UpdateMode == Animator::kUpdatePhysics ? Animator::kFixedList : Animator::kFrameList;
    // An index other than -1 means the animator is listed already; a second entry would leave a
    // slot that no index points to.
    if (animator.m_ManagerIndex[which] != -1)
        return;
    animator.m_ManagerIndex[which] = static_cast<int32_t>(m_Lists[which].size());
    m_Lists[which].push_back(&animator);
}

void AnimatorManager::Remove(Animator& animator)
{
    // Both lists are checked whatever the update mode is now, so an animator whose mode changed
    // after Add is still found.
    for (int which = 0; which < 2; ++which)
    {
        const int32_t index = animator.m_ManagerIndex[which];
        dynamic_array<Animator*>& list = m_Lists[which];
        if (index < 0 || static_cast<size_t>(index) >= list.size() || list[static_cast<size_t>(index)] != &animator)
            continue;
        Animator* last = list.back();
        list[static_cast<size_t>(index)] = last;
        // This write comes before the reset to -1 because last may be the animator itself. From A,
        // B, C, removing A puts C in slot 0 with index 0; removing C writes 2, then -1.
        last->m_ManagerIndex[which] = index;
        animator.m_ManagerIndex[which] = -1;
        list.pop_back();
    }
}

AnimatorManager* GetAnimatorManager()
{
    return g_AnimatorManager;
}

void CreateAnimatorManager()
{
    // A second call keeps the existing manager with its lists and sets the same slots again.
    if (g_AnimatorManager == nullptr)
        g_AnimatorManager = ORVEX_NEW(AnimatorManager, kMemAnimation)();
    PlayerLoopCallbacks& callbacks = GetPlayerLoopCallbacks();
    callbacks.slots[kAnimatorFixedUpdateBegin] = &SlotFixedUpdateStateMachines;
    callbacks.slots[kAnimatorFixedUpdateEnd] = &SlotFixedUpdatePoses;
    callbacks.slots[kAnimatorUpdateBegin] = &SlotUpdateStateMachines;
    callbacks.slots[kAnimatorUpdateEnd] = &SlotUpdatePoses;
}

void DestroyAnimatorManager()
{
    PlayerLoopCallbacks& callbacks = GetPlayerLoopCallbacks();
    for (PlayerLoopSlot slot :
         {kAnimatorFixedUpdateBegin, kAnimatorFixedUpdateEnd, kAnimatorUpdateBegin, kAnimatorUpdateEnd})
        callbacks.slots[slot] = nullptr;
    if (g_AnimatorManager == nullptr)
        return;
    // Animators still listed forget their slots.
    for (int which = 0; which < 2; ++which)
        for (Animator* animator : g_AnimatorManager->GetList(which))
            animator->m_ManagerIndex[which] = -1;
    // The indices had to be reset while the lists still existed: one left over would make Add on a
    // later manager return without listing the animator.
    ORVEX_DELETE(g_AnimatorManager, kMemAnimation);
    g_AnimatorManager = nullptr;
}
