#pragma once
// Behaviours run in every fixed step before the 2D world steps
// (PhysicsUpdateBehaviour2D, class 246, abstract), and the constant force
// (class 247) that pushes its object's Rigidbody2D in each of them with a
// world force, a body-space force and a torque. Main thread only.
#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/Math/Vector2.h"

class PhysicsUpdateBehaviour2D : public Behaviour
{
    REGISTER_DERIVED_ABSTRACT_CLASS(PhysicsUpdateBehaviour2D, Behaviour, 246)
    DECLARE_OBJECT_SERIALIZE()
public:
    PhysicsUpdateBehaviour2D(MemLabelId label, ObjectCreationMode mode);
    void AddToManager() override;
    void RemoveFromManager() override;

private:
    BehaviourListNode m_FixedUpdateNode;
};

class ConstantForce2D : public PhysicsUpdateBehaviour2D
{
    REGISTER_DERIVED_CLASS(ConstantForce2D, PhysicsUpdateBehaviour2D, 247)
    DECLARE_OBJECT_SERIALIZE()
public:
    ConstantForce2D(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    void FixedUpdate() override;

    Vector2f m_Force = Vector2f(0.0f, 0.0f);
    Vector2f m_RelativeForce = Vector2f(0.0f, 0.0f);
    float m_Torque = 0.0f;  // degree units
};
