/*
 * Applies four stored vectors to the Rigidbody of the same game object on each fixed update: a
 * force and a torque, each once in world and once in body space. AddToManager puts the component's
 * list node into the fixed behaviour manager, which is what makes FixedUpdate run, and
 * RemoveFromManager takes it out again.
 */
#include "Runtime/Physics/ConstantForce.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(ConstantForce, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ConstantForce)

ConstantForce::ConstantForce(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode), m_FixedUpdateNode(this)
{
}

template<class TransferFunction>
void ConstantForce::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Force, "m_Force");
    transfer.Transfer(m_RelativeForce, "m_RelativeForce");
    transfer.Transfer(m_Torque, "m_Torque");
    transfer.Transfer(m_RelativeTorque, "m_RelativeTorque");
}

void ConstantForce::Reset()
{
    Super::Reset();
    m_Force = m_RelativeForce = m_Torque = m_RelativeTorque = Vector3f(0, 0, 0);
}

void ConstantForce::FixedUpdate()
{
    GameObject* gameObject = GetGameObjectPtr();
    // Looked up again on every step, so the body may be added, replaced or removed while the
    // component is active. Without one, each step logs the error and applies nothing.
    auto* body = gameObject != nullptr
                     ? static_cast<Rigidbody*>(gameObject->FindComponentWithExactClassID(Rigidbody::kClassID))
                     : nullptr;
    if (body == nullptr)
    {
        LogMessage("ConstantForce requires a Rigidbody component, but non is present.", 0, "", __LINE__,
                   kLogModeError, GetInstanceID());
        return;
    }
    body->AddForce(m_Force, 0);
    body->AddRelativeForce(m_RelativeForce, 0);
    body->AddTorque(m_Torque, 0);
    body->AddRelativeTorque(m_RelativeTorque, 0);
}

void ConstantForce::AddToManager()
{
    GetFixedBehaviourManager().AddBehaviour(m_FixedUpdateNode, -1);
}

void ConstantForce::RemoveFromManager()
{
    GetFixedBehaviourManager().RemoveBehaviour(m_FixedUpdateNode);
}
