#pragma once
// The base of the 2D effectors (class 248, abstract): components that act on
// the contacts of the colliders that use them. The manager calls FixedStep
// every fixed step for the effectors it lists that track contacts. Main
// thread only.
#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/Physics2D/Physics2DManager.h"

class Effector2D : public Behaviour
{
public:
    static constexpr int kClassID = 248;

    Effector2D(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode), m_ManagerNode(this) {}
    // Whether the effector tracks any contact now.
    virtual bool HasTrackedContacts() const = 0;
    virtual void FixedStep(float fixedDeltaTime) = 0;
    Effector2DNode& GetManagerNode() { return m_ManagerNode; }

private:
    Effector2DNode m_ManagerNode;
};
