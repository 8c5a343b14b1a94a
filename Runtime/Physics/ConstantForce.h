#pragma once
#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/Math/Vector3.h"

// Pushes the Rigidbody of its own game object every fixed step with a world
// force and torque and a body-space force and torque (class 75).
class ConstantForce : public Behaviour
{
    REGISTER_DERIVED_CLASS(ConstantForce, Behaviour, 75)
    DECLARE_OBJECT_SERIALIZE()
public:
    ConstantForce(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void FixedUpdate() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    Vector3f m_Force = Vector3f(0, 0, 0);
    Vector3f m_RelativeForce = Vector3f(0, 0, 0);
    Vector3f m_Torque = Vector3f(0, 0, 0);
    Vector3f m_RelativeTorque = Vector3f(0, 0, 0);

private:
    BehaviourListNode m_FixedUpdateNode;
};
