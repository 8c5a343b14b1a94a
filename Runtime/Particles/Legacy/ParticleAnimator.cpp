// The legacy animator: ages, fades, pushes, damps, turns and moves the
// particles of its emitter, and destroys its object once they are gone.
#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Particles/Legacy/LegacyParticles.h"
#include "Runtime/Particles/ParticleCurves.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

// Ageing, colour and motion for one emitter's particles happen in a single pass over the array
// that the emitter hands in each frame. UpdateAnimator first deals with an empty array, which may
// end the object, then arms the self-destruction, honours the stop flag and leaves the rest to
// AnimateParticles. That pass removes the dead in place and rebuilds the bounds in the shared
// ParticleEmitterInfo, which the renderer reads later in the frame. The emitter has to fill that
// info before the call, because the size limit is worked out from it.
IMPLEMENT_REGISTER_CLASS(ParticleAnimator, &AddAnimatorReseed, nullptr, &RemoveAnimatorReseed)
IMPLEMENT_OBJECT_SERIALIZE(ParticleAnimator)

ParticleAnimator::ParticleAnimator(MemLabelId label, ObjectCreationMode mode) : Component(label, mode)
{
    // Index 0 is the colour at birth and index 4 the one at death; AnimateParticles copies them in
    // reverse.
    m_ColorAnimation[0] = ColorRGBA32(255, 255, 255, 10);
    m_ColorAnimation[1] = ColorRGBA32(255, 255, 255, 180);
    m_ColorAnimation[2] = ColorRGBA32(255, 255, 255, 255);
    m_ColorAnimation[3] = ColorRGBA32(255, 255, 255, 180);
    m_ColorAnimation[4] = ColorRGBA32(255, 255, 255, 10);
}

template<class TransferFunction>
void ParticleAnimator::Transfer(TransferFunction& transfer)
{
    static const char* const kKeys[5] = {"colorAnimation[0]", "colorAnimation[1]", "colorAnimation[2]",
                                         "colorAnimation[3]", "colorAnimation[4]"};
    Super::Transfer(transfer);
    transfer.Transfer(m_DoesAnimateColor, "Does Animate Color?");
    transfer.Align();
    for (int i = 0; i < 5; ++i)
        transfer.Transfer(m_ColorAnimation[i], kKeys[i], kPlainEditorMask);
    transfer.Transfer(m_WorldRotationAxis, "worldRotationAxis");
    transfer.Transfer(m_LocalRotationAxis, "localRotationAxis");
    transfer.Transfer(m_SizeGrow, "sizeGrow", kPlainEditorMask);
    transfer.Transfer(m_RandomForce, "rndForce", kPlainEditorMask);
    transfer.Transfer(m_Force, "force", kPlainEditorMask);
    transfer.Transfer(m_Damping, "damping", kPlainEditorMask);
    // NaN becomes 0 with the rest below 0.
    m_Damping = m_Damping >= 0.0f ? std::min(m_Damping, 1.0f) : 0.0f;
    transfer.Transfer(m_StopSimulation, "stopSimulation", kHideInEditorMask);
    // The stored flag has two states and the member three: both On and Armed are written as true.
    bool autodestruct = m_Autodestruct != kAutodestructOff;
    transfer.Transfer(autodestruct, "autodestruct");
    if (transfer.IsReading())
    {
        // An armed state survives a re-read.
        if (!autodestruct)
            m_Autodestruct = kAutodestructOff;
        else if (m_Autodestruct == kAutodestructOff)
            m_Autodestruct = kAutodestructOn;
    }
}

// Armed means that UpdateAnimator has seen living particles since the state was On. Otherwise the
// emitter must have emitted at some time and be switched off now, so an emitter that has not
// started yet keeps its object.
bool ParticleAnimator::ShouldAutodestruct(const ParticleAnimator& animator, const ParticleEmitterInfo& info)
{
    return animator.m_Autodestruct != kAutodestructOff && IsWorldPlaying() &&
           (animator.m_Autodestruct == kAutodestructArmed || (info.hasEmitted && !info.isEmitting));
}

void ParticleAnimator::UpdateAnimator(ParticleAnimator& animator, ParticleArray& particles, ParticleEmitterInfo& info,
                                      float dt)
{
    if (particles.empty())
    {
        // Without a delayed-call manager (no player around) nothing is scheduled.
        if (ShouldAutodestruct(animator, info) && GetManagerFromContext(kDelayedCallManager) != nullptr)
            if (GameObject* go = animator.GetGameObjectPtr())
                DestroyObjectDelayed(go, -100.0f);
        return;
    }
    // Arming comes before the stop test, so a stopped animator arms as well.
    if (animator.m_Autodestruct == kAutodestructOn)
        animator.m_Autodestruct = kAutodestructArmed;
    if (animator.m_StopSimulation)
        return;
    info.ClearBounds();
    AnimateParticles(animator, particles, info, dt);
    // A particle born at the largest size grows by this factor over the longest life: size 2,
    // growth 0.5 and energy 2 give 2 * 1.5^2 = 4.5. With negative growth the emitter's own maximum
    // stands.
    if (animator.m_SizeGrow >= 0.0f)
        info.maxParticleSize = info.emitterMaxSize * std::pow(animator.m_SizeGrow + 1.0f, info.maxEnergy);
}

void ParticleAnimator::AnimateParticles(ParticleAnimator& animator, ParticleArray& particles,
                                        ParticleEmitterInfo& info, float dt)
{
    const Vector3f force = animator.m_Force * dt;
    Vector3f axis;
    const GameObject* go = animator.GetGameObjectPtr();
    const Transform* transform = go != nullptr ? go->GetTransformComponent() : nullptr;
    // Both axes are brought into the space the particles live in before they are added.
    if (info.worldSpace)
        axis = (transform != nullptr ? transform->TransformDirection(animator.m_LocalRotationAxis)
                                     : animator.m_LocalRotationAxis) +
               animator.m_WorldRotationAxis;
    else
        axis = (transform != nullptr ? transform->InverseTransformDirection(animator.m_WorldRotationAxis)
                                     : animator.m_WorldRotationAxis) +
               animator.m_LocalRotationAxis;
    const Vector3f a = axis * dt;
    // Powers of dt make the result independent of the step length: two steps of 0.5 s at damping
    // 0.5 multiply to 0.5, like one step of 1 s.
    const float k = std::pow(animator.m_Damping, dt);
    const float g = std::pow(animator.m_SizeGrow + 1.0f, dt);
    const Vector3f q = animator.m_RandomForce * dt;
    const ColorRGBA32 keys[5] = {animator.m_ColorAnimation[4], animator.m_ColorAnimation[3],
                                 animator.m_ColorAnimation[2], animator.m_ColorAnimation[1],
                                 animator.m_ColorAnimation[0]};
    ParticleRandom& random = GetLegacyAnimatorRandom();

    size_t count = particles.size();
    Particle* ps = particles.data();
    for (size_t i = 0; i < count;)
    {
        Particle& p = ps[i];
        p.energy -= dt;
        if (!(p.energy > 0.0f))
        {
            // The last particle fills the gap and i stays put, since the moved one has not been
            // aged yet. Array order is therefore not kept. The negated test above also drops a NaN
            // energy.
            p = ps[count - 1];
            --count;
            continue;
        }
        if (animator.m_DoesAnimateColor)
        {
            // A NaN or huge ratio takes the last key interval.
            float t = p.energy * 4.0f / p.startEnergy;
            // Staying below 4 keeps j + 1 inside keys. At 0.625 of the life left, t is 2.5, so j
            // is 2 and f is 128, midway between m_ColorAnimation[2] and [1].
            t = t < 3.99999f ? t : 3.99999f;
            t = t > 0.0f ? t : 0.0f;
            const int j = static_cast<int>(t);
            const uint32_t f = static_cast<uint32_t>((t - static_cast<float>(j)) * 255.0f + 0.5f);
            p.color = Lerp8(keys[j], keys[j + 1], f);
        }
        // Three draws are made per living particle even with no random force. Separate variables
        // fix their order, which constructor arguments would not.
        const float rx = random.GetFloat(), ry = random.GetFloat(), rz = random.GetFloat();
        p.velocity = p.velocity * k + force +
                     Vector3f(q.x * (1.0f - rx) - q.x * rx, q.y * (1.0f - ry) - q.y * ry, q.z * (1.0f - rz) - q.z * rz);
        // Adds the turn about the axis as a first-order step, using the velocity just damped and
        // pushed.
        p.velocity = p.velocity + Cross(a, p.velocity);
        p.position += p.velocity * dt;
        p.size *= g;
        info.AddToBounds(p.position);
        p.rotation += p.angularVelocity * dt;
        ++i;
    }
    // The array can only shrink here, so no uninitialised element appears.
    particles.resize_uninitialized(count);
}
