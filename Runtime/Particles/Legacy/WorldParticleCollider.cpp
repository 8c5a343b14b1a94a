// The legacy world collider: one ray per moving particle along its move of
// the frame through the physics module's ray casts; a hit bounces, damps and
// drains the particle and may tell both game objects.
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Particles/Legacy/LegacyParticles.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

// Makes particles bounce off the world's colliders after they have been moved for the frame.
// UpdateParticleCollider rebuilds the start of each move from the velocity, casts a ray in world
// space and, on a hit, writes the new position and velocity back in the particles' own frame.
// Messages to the two game objects come next, and since their handlers may change the particle
// array, the energy loss and removal afterwards use a fresh lookup. Particles that survive a hit
// are added to the emitter's bounds.
IMPLEMENT_REGISTER_CLASS(WorldParticleCollider, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(WorldParticleCollider)

WorldParticleCollider::WorldParticleCollider(MemLabelId label, ObjectCreationMode mode) : Component(label, mode)
{
}

// By default a particle keeps half its speed on a bounce, loses no energy and collides with all
// layers, as every bit of the mask is set.
void WorldParticleCollider::Reset()
{
    Super::Reset();
    m_MinKillVelocity = 0.0f;
    m_BounceFactor = 0.5f;
    m_CollisionEnergyLoss = 0.0f;
    m_CollidesWith = BitField(0xFFFFFFFFu);
    m_SendCollisionMessage = false;
}

template<class TransferFunction>
void WorldParticleCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_BounceFactor, "m_BounceFactor");
    transfer.Transfer(m_CollisionEnergyLoss, "m_CollisionEnergyLoss");
    transfer.Transfer(m_CollidesWith, "m_CollidesWith");
    transfer.Transfer(m_SendCollisionMessage, "m_SendCollisionMessage");
    // Pads after the one-byte flag so that the float behind it is aligned.
    transfer.Align();
    transfer.Transfer(m_MinKillVelocity, "m_MinKillVelocity");
}

// Expects positions that already include this frame's move of velocity times dt. Does nothing when
// no ray cast interface is registered or the collider has no game object.
void WorldParticleCollider::UpdateParticleCollider(WorldParticleCollider& collider, ParticleArray& particles,
                                                   ParticleEmitterInfo& info, float dt)
{
    IRaycast* raycast = GetIRaycast();
    GameObject* self = collider.GetGameObjectPtr();
    if (raycast == nullptr || self == nullptr)
        return;
    // Squared once here so the test in the loop needs no square root. A kill velocity of 0 removes
    // nothing by speed, since a squared length is not below 0.
    const float k2 = collider.m_MinKillVelocity * collider.m_MinKillVelocity;
    const float b = collider.m_BounceFactor;
    const bool local = !info.worldSpace;
    Matrix4x4f M;  // the particles' frame (identity in world space)
    // The matrix is taken without scale, so its 3x3 part is a pure rotation; the way back by the
    // transpose depends on that.
    if (local)
        if (const Transform* transform = self->GetTransformComponent())
            M = transform->GetLocalToWorldMatrixNoScale();

    size_t n = particles.size();
    for (size_t i = 0; i < n;)
    {
        Particle& p = particles[i];
        const Vector3f worldVelocity = local ? M.MultiplyVector3(p.velocity) : p.velocity;
        const Vector3f delta = worldVelocity * dt;
        const Vector3f worldPosition = local ? M.MultiplyPoint3(p.position) : p.position;
        const float length = Magnitude(delta);
        // NaN moves are not cast either.
        if (!(length >= 1e-5f) || !std::isfinite(length))
        {
            ++i;
            continue;
        }
        // The ray starts where the particle was before the move and points along it. The length
        // test above keeps this division away from 0.
        const Ray ray(worldPosition - delta, delta / length);
        RaycastHit hit;
        // Half the size is added so that the particle's edge hits, not its centre: a size of 0.2
        // and a move of 0.5 cast 0.6 far.
        if (!raycast->Raycast(ray, 0.5f * p.size + length, collider.m_CollidesWith.m_Bits, hit))
        {
            ++i;
            continue;
        }
        const Vector3f& nrm = hit.normal;
        const Vector3f w = worldVelocity * b;
        // Mirrors the damped velocity at the surface. A velocity of (2, -4, 0) with a bounce
        // factor of 0.5 gives w = (1, -2, 0); against the normal (0, 1, 0) it becomes (1, 2, 0).
        const Vector3f reflected = w - nrm * (2.0f * Dot(w, nrm));
        // Slightly more than half the size, so the particle rests just clear of the surface: one
        // of size 1 stays 0.01 away.
        const Vector3f placed = hit.point + nrm * (0.51f * p.size);
        if (local)
        {
            // Back into the particles' frame: the transpose of the rotation.
            p.position = M.InverseMultiplyPoint3Affine(placed);
            const Vector3f r = reflected;
            p.velocity = Vector3f(M.Get(0, 0) * r.x + M.Get(1, 0) * r.y + M.Get(2, 0) * r.z,
                                  M.Get(0, 1) * r.x + M.Get(1, 1) * r.y + M.Get(2, 1) * r.z,
                                  M.Get(0, 2) * r.x + M.Get(1, 2) * r.y + M.Get(2, 2) * r.z);
        }
        else
        {
            p.position = placed;
            p.velocity = reflected;
        }
        if (collider.m_SendCollisionMessage)
        {
            // The hit object is checked to be a component before the cast, as the game object is
            // read through that type.
            GameObject* other = hit.collider != nullptr && hit.collider->IsDerivedFrom<Component>()
                                    ? static_cast<Component*>(hit.collider)->GetGameObjectPtr()
                                    : nullptr;
            if (other != nullptr)
            {
                MessageData toSelf;
                toSelf.SetData(other, GameObject::GetClassIDStatic());
                self->SendMessageToComponents(kMessageOnParticleCollision, toSelf);
                MessageData toOther;
                toOther.SetData(self, GameObject::GetClassIDStatic());
                other->SendMessageToComponents(kMessageOnParticleCollision, toOther);
            }
        }
        // A handler may have changed the array: the particle is looked up again.
        if (i >= particles.size())
            break;
        n = particles.size();
        Particle& q = particles[i];
        q.energy -= collider.m_CollisionEnergyLoss;
        // Written as a negated comparison so that a NaN energy also removes the particle. The
        // velocity may be in the local frame, but a rotation does not change its length.
        if (!(q.energy > 0.0f) || SqrMagnitude(q.velocity) < k2)
        {
            // The last particle fills the gap, so the order is not kept. i stays where it is,
            // because the particle moved in has not been tested yet.
            q = particles[n - 1];
            particles.pop_back();
            --n;
            continue;
        }
        info.AddToBounds(q.position);
        ++i;
    }
}
