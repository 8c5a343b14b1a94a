/*
 * Pushes a body with a steady force and torque in every fixed step. The base class links its node
 * into the fixed behaviour manager and unlinks it again; the derived class keeps its three stored
 * values finite and, in FixedUpdate, hands them to the Rigidbody2D on the same object.
 */
#include "Runtime/Physics2D/ConstantForce2D.h"

#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(PhysicsUpdateBehaviour2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(PhysicsUpdateBehaviour2D)
IMPLEMENT_REGISTER_CLASS(ConstantForce2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ConstantForce2D)

PhysicsUpdateBehaviour2D::PhysicsUpdateBehaviour2D(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_FixedUpdateNode(this)
{
}

template<class TransferFunction>
void PhysicsUpdateBehaviour2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

void PhysicsUpdateBehaviour2D::AddToManager()
{
    GetFixedBehaviourManager().AddBehaviour(m_FixedUpdateNode, -1);
}

void PhysicsUpdateBehaviour2D::RemoveFromManager()
{
    m_FixedUpdateNode.Unlink();
}

ConstantForce2D::ConstantForce2D(MemLabelId label, ObjectCreationMode mode) : PhysicsUpdateBehaviour2D(label, mode) {}

template<class TransferFunction>
void ConstantForce2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Force, "m_Force");
    transfer.Transfer(m_RelativeForce, "m_RelativeForce");
    transfer.Transfer(m_Torque, "m_Torque");
}

void ConstantForce2D::Reset()
{
    Super::Reset();
    m_Force = m_RelativeForce = Vector2f(0.0f, 0.0f);
    m_Torque = 0.0f;
}

void ConstantForce2D::CheckConsistency()
{
    Super::CheckConsistency();
    // NaN or infinity in either component clears the whole vector: (5, NaN) becomes (0, 0), not a
    // push along x alone.
    for (Vector2f* force : {&m_Force, &m_RelativeForce})
        if (!std::isfinite(force->x) || !std::isfinite(force->y))
            *force = Vector2f(0.0f, 0.0f);
    if (!std::isfinite(m_Torque))
        m_Torque = 0.0f;
}

void ConstantForce2D::FixedUpdate()
{
    GameObject* gameObject = GetGameObjectPtr();
    // Looked up anew in each call, so no pointer to a body is kept that could outlive its
    // component; without a body the step does nothing.
    auto* body = gameObject != nullptr
                     ? static_cast<Rigidbody2D*>(gameObject->FindComponentWithExactClassID(Rigidbody2D::kClassID))
                     : nullptr;
    if (body == nullptr)
        return;
    body->AddForce(m_Force, 0);
    body->AddRelativeForce(m_RelativeForce, 0);
    // The factor is pi / 180: a torque of 90 is passed on as about 1.5708.
    body->AddTorque(m_Torque * 0.017453292f, 0);
}
