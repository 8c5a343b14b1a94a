#pragma once
#include "Runtime/Utilities/dynamic_array.h"

class Animator;

// The enabled animators of the running world in two lists, evaluated from
// four player-loop slots: the frame list (update modes 0 and 2) once per
// frame, the fixed-step list (mode 1) in every fixed step, each as a
// state-machine half then, later in the step, a pose half. One per process
// between the animator class's post-initialisation and its cleanup; main
// thread only.
class AnimatorManager
{
public:
    virtual ~AnimatorManager() = default;
    // Slot 5: the fixed-step list's state machines with the fixed delta time.
    virtual void FixedUpdateStateMachines();
    // Slot 2: its poses.
    virtual void FixedUpdatePoses();
    // Slot 4: the frame list's state machines with the frame delta time (the
    // real one for unscaled animators while playing).
    virtual void UpdateStateMachines();
    // Slot 3: its poses.
    virtual void UpdatePoses();

    // Appends the animator to the list of its update mode (once).
    void Add(Animator& animator);
    // Takes it out of every list it is in: the list's last animator takes
    // its slot.
    void Remove(Animator& animator);
    const dynamic_array<Animator*>& GetList(int which) const { return m_Lists[which]; }

private:
    dynamic_array<Animator*> m_Lists[2];
};

// Null outside the animator class's life.
AnimatorManager* GetAnimatorManager();
void CreateAnimatorManager();
void DestroyAnimatorManager();
