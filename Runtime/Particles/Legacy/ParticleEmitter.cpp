// The legacy emitter base: the module-wide list of active emitters, the frame
// hook that steps them, the emission step and the common particle set-up.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Particles/Legacy/LegacyParticles.h"
#include "Runtime/Particles/ParticleCurves.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// Each kind of consumer draws from its own generator, so extra draws in one, such as an animator
// with more particles, do not shift the numbers another gets. Within a kind, all instances share
// one sequence, and their results depend on the order in which they are stepped.
ParticleRandom g_AnimatorRandom(2);
ParticleRandom g_EmitterRandom(3);
ParticleRandom g_MeshRandom(4);
ParticleRandom g_EmissionRandom(5);

// The four re-seeding functions repeat the seeds of the definitions above; if one differed, the
// sequence after a level change would not match the one at start-up.
void ReseedEmissionRandom()
{
    g_EmissionRandom.SetSeed(5);
}
void ReseedEmitterRandom()
{
    g_EmitterRandom.SetSeed(3);
}
void ReseedMeshRandom()
{
    g_MeshRandom.SetSeed(4);
}
void ReseedAnimatorRandom()
{
    g_AnimatorRandom.SetSeed(2);
}

// Each class's init adds its generator's re-seeding to the list raised when a
// level replacing the scene has loaded; its cleanup takes it out.
void AddReseed(GlobalCallback reseed)
{
    // The check keeps a second initialisation from adding the same callback twice.
    if (!GetGlobalCallbacks().didUnloadPreviousScene.IsRegistered(reseed))
        GetGlobalCallbacks().didUnloadPreviousScene.Register(reseed);
}
void RemoveReseed(GlobalCallback reseed)
{
    GetGlobalCallbacks().didUnloadPreviousScene.Unregister(reseed);
}

// The active emitters in joining order (main thread only).
dynamic_array<ParticleEmitter*>& ActiveParticleEmitters()
{
    // A function-local static is built on the first call, so the list does not depend on the order
    // in which globals of different files are constructed.
    static dynamic_array<ParticleEmitter*> list(kMemParticles);
    return list;
}


// Infinity becomes 1e20. A particle's energy and start energy then stay finite, and their ratio,
// which the animator and the renderer both take, cannot become infinity over infinity.
float ClampEnergy(float e)
{
    // NaN and negative values become 0.
    return e > 0.0f ? std::min(e, 1e20f) : 0.0f;
}


// A step of 0.02 gives 50. Steps of 1e-5 or less give 1 in place of a huge or infinite factor.
float CalcInvDeltaTime(float dt)
{
    return dt > 1e-5f ? 1.0f / dt : 1.0f;
}
}  // namespace

// These wrappers have external linkage because class registrations outside this file name them, as
// the animator's does, while the callbacks themselves stay in the unnamed namespace.
void AddEmissionReseed()
{
    AddReseed(&ReseedEmissionRandom);
}
void RemoveEmissionReseed()
{
    RemoveReseed(&ReseedEmissionRandom);
}
void AddEllipsoidReseed()
{
    AddReseed(&ReseedEmitterRandom);
}
void RemoveEllipsoidReseed()
{
    RemoveReseed(&ReseedEmitterRandom);
}
void AddMeshReseed()
{
    AddReseed(&ReseedMeshRandom);
}
void RemoveMeshReseed()
{
    RemoveReseed(&ReseedMeshRandom);
}
void AddAnimatorReseed()
{
    AddReseed(&ReseedAnimatorRandom);
}
void RemoveAnimatorReseed()
{
    RemoveReseed(&ReseedAnimatorRandom);
}

// May return null, so callers need a fallback; the ones here then work as if the emitter sat
// unrotated at the origin.
Transform* LegacyTransformOf(const Component& component)
{
    const GameObject* go = component.GetGameObjectPtr();
    return go != nullptr ? go->GetTransformComponent() : nullptr;
}

// The getters return references so that each draw advances the shared sequence. A caller that
// copied the generator would leave the shared one where it was, and the next user would get the
// same numbers.
ParticleRandom& GetLegacyAnimatorRandom()
{
    return g_AnimatorRandom;
}
ParticleRandom& GetLegacyEmitterRandom()
{
    return g_EmitterRandom;
}
ParticleRandom& GetLegacyMeshRandom()
{
    return g_MeshRandom;
}
ParticleRandom& GetLegacyEmissionRandom()
{
    return g_EmissionRandom;
}

// Inverted infinite bounds mean empty: the first point added becomes both minimum and maximum. The
// renderer recognises the empty state by the minimum being above the maximum.
void ParticleEmitterInfo::ClearBounds()
{
    const float inf = std::numeric_limits<float>::infinity();
    boundsMin = Vector3f(inf, inf, inf);
    boundsMax = Vector3f(-inf, -inf, -inf);
}

// The old bound is the first argument on purpose: std::min and std::max return their first
// argument when the comparison fails, so a NaN coordinate leaves the bounds as they were.
void ParticleEmitterInfo::AddToBounds(const Vector3f& p)
{
    boundsMin = Vector3f(std::min(boundsMin.x, p.x), std::min(boundsMin.y, p.y), std::min(boundsMin.z, p.z));
    boundsMax = Vector3f(std::max(boundsMax.x, p.x), std::max(boundsMax.y, p.y), std::max(boundsMax.z, p.z));
}

// ---- the class

IMPLEMENT_REGISTER_CLASS(ParticleEmitter, &AddEmissionReseed, nullptr, &RemoveEmissionReseed)
IMPLEMENT_OBJECT_SERIALIZE(ParticleEmitter)

ParticleEmitter::ParticleEmitter(MemLabelId label, ObjectCreationMode mode)
    : Component(label, mode), m_Particles(kMemParticles)
{
}

// The list holds plain pointers, so an emitter has to leave it before its memory goes.
ParticleEmitter::~ParticleEmitter()
{
    UpdateListMembership(*this, false);
}

template<class TransferFunction>
void ParticleEmitter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The version is set ahead of the fields because IsOldVersion is asked further down, once the
    // scale has been read.
    transfer.SetVersion(2);
    transfer.Transfer(m_Enabled, "m_Enabled", kHideInEditorMask);
    transfer.Transfer(m_Emit, "m_Emit", kPlainEditorMask);
    transfer.Align();
    transfer.Transfer(m_MinSize, "minSize", kPlainEditorMask);
    transfer.Transfer(m_MaxSize, "maxSize", kPlainEditorMask);
    transfer.Transfer(m_MinEnergy, "minEnergy", kPlainEditorMask);
    transfer.Transfer(m_MaxEnergy, "maxEnergy", kPlainEditorMask);
    transfer.Transfer(m_MinEmission, "minEmission", kPlainEditorMask);
    transfer.Transfer(m_MaxEmission, "maxEmission", kPlainEditorMask);
    transfer.Transfer(m_WorldVelocity, "worldVelocity", kPlainEditorMask);
    transfer.Transfer(m_LocalVelocity, "localVelocity", kPlainEditorMask);
    transfer.Transfer(m_RandomVelocity, "rndVelocity", kPlainEditorMask);
    transfer.Transfer(m_EmitterVelocityScale, "emitterVelocityScale");
    // Version 1 stored the emitter velocity scale 40 times larger.
    if (transfer.IsOldVersion(1))
        m_EmitterVelocityScale /= 40.0f;
    transfer.Transfer(m_TangentVelocity, "tangentVelocity");
    transfer.Transfer(m_AngularVelocity, "angularVelocity", kPlainEditorMask);
    transfer.Transfer(m_RandomAngularVelocity, "rndAngularVelocity", kPlainEditorMask);
    transfer.Transfer(m_RandomRotation, "rndRotation", kPlainEditorMask);
    transfer.Transfer(m_UseWorldSpace, "Simulate in Worldspace?");
    transfer.Transfer(m_OneShot, "m_OneShot");
}

// Positions are reset before the emitter can be stepped, so the jump to its loaded place does not
// count as movement. A one-shot emitter drops its particles because EmitForFrame bursts only into
// an empty array; with the old ones kept, the burst would wait until they had died.
void ParticleEmitter::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    const bool active = IsActive();
    if (active)
        ResetEmitterPosition(*this);
    if (m_OneShot)
        m_Particles.clear_keep_capacity();
    UpdateListMembership(*this, active);
}

void ParticleEmitter::Deactivate(int kind)
{
    Super::Deactivate(kind);
    // Clearing the flag keeps an emitter that is switched on again later from being taken for one
    // that has finished before it emits anew. The particles themselves are left alone.
    m_Info.hasEmitted = false;
    UpdateListMembership(*this, false);
}

// ---- the list

void ParticleEmitter::UpdateListMembership(ParticleEmitter& emitter, bool active)
{
    // m_Listed mirrors presence in the list, and both change together here. Repeated calls with
    // the same state do nothing, and the search below finds the emitter whenever the flag is set.
    dynamic_array<ParticleEmitter*>& list = ActiveParticleEmitters();
    if (active && !emitter.m_Listed)
    {
        list.push_back(&emitter);
        emitter.m_Listed = true;
    }
    else if (!active && emitter.m_Listed)
    {
        list.erase(std::find(list.begin(), list.end(), &emitter));
        emitter.m_Listed = false;
    }
}

size_t ParticleEmitter::CountListed()
{
    return ActiveParticleEmitters().size();
}

ParticleEmitter* ParticleEmitter::GetListed(size_t index)
{
    return index < ActiveParticleEmitters().size() ? ActiveParticleEmitters()[index] : nullptr;
}

// The storage is kept for the next emission. Membership is brought in line with the current active
// state at the same time.
void ParticleEmitter::ClearParticles(ParticleEmitter& emitter)
{
    emitter.m_Particles.clear_keep_capacity();
    UpdateListMembership(emitter, emitter.IsActive());
}

// Making both positions equal gives zero displacement, so neither the inherited velocity nor the
// spawn path sees a jump. In local space the emitter is its own origin.
void ParticleEmitter::ResetEmitterPosition(ParticleEmitter& emitter)
{
    Vector3f p(0.0f, 0.0f, 0.0f);
    if (emitter.m_UseWorldSpace)
        if (Transform* transform = LegacyTransformOf(emitter))
            p = transform->GetPosition();
    emitter.m_CurrentPosition = p;
    emitter.m_PreviousPosition = p;
}

// ---- the frame

void ParticleEmitter::UpdateAllEmitters()
{
    TimeManager* clocks = GetTimeManagerPtr();
    const float dt = clocks != nullptr ? clocks->GetDeltaTime() : 0.0f;
    // Written as a negation so that a NaN step is turned away with zero, negative and tiny ones.
    if (!(dt >= 1e-4f))
        return;
    // The walk visits the emitters listed when it starts, by ID: a handler of
    // a collision message may unlist or destroy any of them (those are
    // skipped), and one joining now waits for the next frame. Destruction is
    // delayed meanwhile, so no particle array goes away under its walker.
    dynamic_array<ParticleEmitter*>& list = ActiveParticleEmitters();
    dynamic_array<InstanceID> walked(kMemTempAlloc);
    walked.reserve(list.size());
    for (ParticleEmitter* emitter : list)
        walked.push_back(emitter->GetInstanceID());
    // The earlier setting is saved and put back, since a caller may already have forbidden
    // immediate destruction.
    const bool disallowed = IsImmediateDestroyDisallowed();
    SetDisallowImmediateDestroy(true);
    for (InstanceID id : walked)
    {
        Object* object = FindLoadedObject(id);
        // The ID may no longer lead to an object, or may lead to one of another type, so both are
        // tested before the cast. The flag test after it skips emitters unlisted during the walk.
        if (object == nullptr || !object->IsDerivedFrom<ParticleEmitter>())
            continue;
        ParticleEmitter& emitter = *static_cast<ParticleEmitter*>(object);
        if (emitter.m_Listed)
            UpdateEmitter(emitter, dt);
    }
    SetDisallowImmediateDestroy(disallowed);
}

// One frame of one emitter: the shared info is refreshed, new particles are added, the animator
// ages and moves them, the collider follows, and the renderer is queued last, when the array and
// bounds are settled for the frame. Emission must precede the animator, because InitParticleEnergy
// adds dt to a new particle's energy to pay for this first step.
void ParticleEmitter::UpdateEmitter(ParticleEmitter& emitter, float dt)
{
    GameObject* go = emitter.GetGameObjectPtr();
    if (go == nullptr || !go->IsActive() || !emitter.m_Enabled)
        return;
    ParticleEmitterInfo& info = emitter.m_Info;
    // Reset each frame to the plain maximum; the animator may raise maxParticleSize afterwards
    // from emitterMaxSize, so growth does not pile up from frame to frame.
    info.emitterMaxSize = info.maxParticleSize = emitter.m_MaxSize;
    info.maxEnergy = ClampEnergy(emitter.m_MaxEnergy);
    info.worldSpace = emitter.m_UseWorldSpace;
    // hasEmitted stays set once emission has been on, until Deactivate clears it, while isEmitting
    // follows the switch. ShouldAutodestruct needs both to tell finished from not yet started.
    if (emitter.m_Emit)
        info.hasEmitted = true;
    info.isEmitting = emitter.m_Emit;

    ParticleAnimator* animator = go->QueryComponent<ParticleAnimator>();
    // As the switch is on here, isEmitting is true and the hold-back can only come from an armed
    // animator. Bursting now would refill the array before UpdateAnimator looks at it; it would
    // never be found empty, and the object would burst for ever instead of being destroyed.
    if (emitter.m_Emit)
    {
        // A one-shot emitter whose object is about to go does not burst again.
        const bool holdBack = animator != nullptr && emitter.m_OneShot && emitter.m_Particles.empty() &&
                              ParticleAnimator::ShouldAutodestruct(*animator, info);
        if (!holdBack)
            EmitForFrame(emitter, dt);
    }
    if (animator != nullptr)
        ParticleAnimator::UpdateAnimator(*animator, emitter.m_Particles, info, dt);
    if (WorldParticleCollider* collider = go->QueryComponent<WorldParticleCollider>())
        WorldParticleCollider::UpdateParticleCollider(*collider, emitter.m_Particles, info, dt);
    if (ParticleRenderer* renderer = go->QueryComponent<ParticleRenderer>())
        ParticleRenderer::QueueForUpdate(*renderer);
}

void ParticleEmitter::EmitForFrame(ParticleEmitter& emitter, float dt)
{
    // The frame's capacity, computed in float as stored (NaN takes the cap).
    uint32_t capacity;
    // A one-shot emitter needs room for one burst, rounded to nearest: 12.4 gives 12 and 12.6
    // gives 13. A continuous one needs the emission rate times the longest life, rounded up, so a
    // product of 2.5 gives 3. Its cap is one above kMaxParticles, and EmitParticles cuts the total
    // back to the limit.
    if (emitter.m_OneShot)
        capacity = emitter.m_MaxEmission <= float(kMaxParticles)
                       ? static_cast<uint32_t>(std::max(emitter.m_MaxEmission + 0.5f, 0.0f))
                       : kMaxParticles;
    else
    {
        const float a = emitter.m_MaxEmission * emitter.m_MaxEnergy;
        capacity = a <= float(kMaxParticles) ? static_cast<uint32_t>(std::max(a + 0.99999994f, 0.0f))
                                             : kMaxParticles + 1;
    }
    ParticleArray& particles = emitter.m_Particles;
    if (particles.capacity() < capacity)
        particles.reserve(capacity);

    // The number is drawn even when a one-shot emitter still has particles and emits nothing, so
    // the shared sequence moves on by one for each call.
    const float r = g_EmissionRandom.GetFloat();
    float rate = emitter.m_MinEmission * r + emitter.m_MaxEmission * (1.0f - r);
    rate = std::min(static_cast<float>(capacity), rate);

    uint32_t n = 0;
    if (emitter.m_OneShot)
    {
        if (particles.empty())
            n = rate + 0.5f > 0.0f ? static_cast<uint32_t>(rate + 0.5f) : 0u;
    }
    else
    {
        // The fraction of a particle is carried to the next frame: a rate of 10, a step of 0.25
        // and a carry of 0.3 make 2.8, so 2 are emitted and 0.8 is kept. Without the carry, a low
        // rate at short steps would emit nothing at all.
        const float acc = rate * dt + emitter.m_EmissionAccumulator;
        // rate is at most the capacity, so acc fits; NaN and negatives emit nothing.
        n = acc > 0.0f ? static_cast<uint32_t>(std::min(acc, float(kMaxParticles + 1))) : 0u;
        emitter.m_EmissionAccumulator = acc > 0.0f ? acc - static_cast<float>(n) : 0.0f;
    }
    // Signed 64-bit arithmetic matters here: lowering the emission settings can leave more
    // particles than the new capacity, for example 15 against 10, and the room of -5 must become 0
    // rather than wrap. Particles cut here are not owed later, as the accumulator has already been
    // reduced.
    const int64_t room = int64_t(capacity) - int64_t(particles.size());
    n = static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(n, room)));

    // The positions move on even in frames that emit nothing. Otherwise the next emission would
    // take several frames of movement for one and give the particles too much inherited speed.
    if (emitter.m_UseWorldSpace)
    {
        emitter.m_PreviousPosition = emitter.m_CurrentPosition;
        if (Transform* transform = LegacyTransformOf(emitter))
            emitter.m_CurrentPosition = transform->GetPosition();
    }
    else
        emitter.m_PreviousPosition = emitter.m_CurrentPosition = Vector3f(0.0f, 0.0f, 0.0f);
    if (n >= 1)
        EmitParticles(emitter, n, CalcInvDeltaTime(dt));
}

void ParticleEmitter::EmitParticles(ParticleEmitter& emitter, uint32_t n, float inverseDt)
{
    if (n == 0)
        return;
    // Before the first emission the stored positions may not match where the emitter stands, so
    // the displacement is forced to zero once.
    if (emitter.m_FirstFrame)
    {
        ResetEmitterPosition(emitter);
        emitter.m_FirstFrame = false;
    }
    ParticleArray& particles = emitter.m_Particles;
    const size_t oldCount = particles.size();
    size_t newCount = oldCount + n;
    if (newCount > kMaxParticles)
        newCount = kMaxParticles;
    if (newCount <= oldCount)
        return;
    // New particles start from a default Particle at the end of the array. SetupParticles receives
    // oldCount, the index of the first of them, so that the living ones in front can be left
    // untouched.
    particles.resize_initialized(newCount, Particle{});
    Vector3f baseVelocity;
    Matrix3x3f rotation;
    PrepareEmission(emitter, baseVelocity, rotation, inverseDt);
    emitter.SetupParticles(particles, baseVelocity, rotation, oldCount);
}

// Gives the velocity shared by the whole batch and the rotation that AddRandomVelocity applies. In
// world space, the emitter's movement is turned into a speed: 0.1 units in a step of 0.02 is 5
// units per second, and a scale of 0.05 passes on 0.25. In local space the rotation stays
// identity, because the particles already live in the emitter's axes, and the world velocity is
// turned into them instead.
void ParticleEmitter::PrepareEmission(ParticleEmitter& emitter, Vector3f& baseVelocity, Matrix3x3f& rotation,
                                      float inverseDt)
{
    Transform* transform = LegacyTransformOf(emitter);
    if (emitter.m_UseWorldSpace)
    {
        rotation.SetIdentity();
        if (transform != nullptr)
        {
            emitter.m_CurrentPosition = transform->GetPosition();
            QuaternionToMatrix3x3(transform->GetRotation(), rotation);
        }
        baseVelocity = rotation.MultiplyVector3(emitter.m_LocalVelocity) + emitter.m_WorldVelocity +
                       (emitter.m_CurrentPosition - emitter.m_PreviousPosition) * inverseDt *
                           emitter.m_EmitterVelocityScale;
    }
    else
    {
        rotation.SetIdentity();
        baseVelocity = emitter.m_LocalVelocity;
        if (transform != nullptr)
            baseVelocity += transform->InverseTransformDirection(emitter.m_WorldVelocity);
        else
            baseVelocity += emitter.m_WorldVelocity;
    }
}

// A draw of 0 gives the maximum energy and a draw of 1 the minimum: limits of 2 and 4 with a draw
// of 0.25 give 3.5. Energy starts above startEnergy, so code that divides the two must expect a
// ratio over 1.
void ParticleEmitter::InitParticleEnergy(const ParticleEmitter& emitter, ParticleRandom& random, Particle& particle,
                                         float dt)
{
    const float r = random.GetFloat();
    const float e = ClampEnergy(emitter.m_MinEnergy * r + emitter.m_MaxEnergy * (1.0f - r));
    particle.startEnergy = e;
    // The particle survives the animator's first step and reaches its full life.
    particle.energy = e + dt + 0.001f;
}

// Spreads a batch so that a fast emitter leaves no clumps at its frame positions. One draw picks a
// point between the last and the current position, the other advances the particle by up to one
// step of its base velocity, as if it had been born during the frame. In local space both
// positions are the origin and the velocity part alone remains.
void ParticleEmitter::SpawnAlongPath(ParticleRandom& random, const Vector3f& baseVelocity, float dt,
                                     Particle& p) const
{
    p.position = m_PreviousPosition;
    const float r1 = random.GetFloat();
    p.position += baseVelocity * ((1.0f - r1) * dt);
    const float r2 = random.GetFloat();
    p.position += (m_CurrentPosition - m_PreviousPosition) * r2;
}

// Picks a point spread evenly through the unit ball: u is the height, phi the angle around the
// axis and rho the distance from the centre. The cube root makes up for the small volume near the
// centre: a draw of 0.125 gives 0.5, as the inner half of the radius holds an eighth of the
// volume. m_RandomVelocity then stretches the ball along the emitter's axes before the rotation.
void ParticleEmitter::AddRandomVelocity(ParticleRandom& random, const Matrix3x3f& rotation, Particle& p) const
{
    const float a = random.GetFloat();
    const float u = 1.0f - 2.0f * a;
    const float b = random.GetFloat();
    const float phi = (1.0f - b) * kLegacyTwoPi;
    const float c = random.GetFloat();
    const float rho = std::pow(c, 0.33333334f);
    // Rounding can push the difference just below zero, and the clamp keeps the root from giving
    // NaN.
    const float s = std::sqrt(std::max(0.0f, 1.0f - u * u));
    const Vector3f d(s * std::cos(phi) * rho, s * std::sin(phi) * rho, u * rho);
    p.velocity += rotation.MultiplyVector3(
        Vector3f(m_RandomVelocity.x * d.x, m_RandomVelocity.y * d.y, m_RandomVelocity.z * d.z));
}

// The starting angle costs a draw only when m_RandomRotation is set, so toggling it shifts the
// numbers of everything set up afterwards.
void ParticleEmitter::SetupRotationAndSpin(ParticleRandom& random, Particle& p) const
{
    if (m_RandomRotation)
        p.rotation = (1.0f - random.GetFloat()) * kLegacyTwoPi;
    else
        p.rotation = 0.0f;
    const float r = random.GetFloat();
    // Degrees per second become radians per second. With 90 and a random part of 30, a draw of 0
    // gives 120 and a draw of 1 gives 60; 90 degrees come out as about 1.5708.
    p.angularVelocity =
        ((m_AngularVelocity + m_RandomAngularVelocity * (1.0f - r) - m_RandomAngularVelocity * r) / 360.0f) * 2.0f *
        3.14159274f;
}

void ParticleEmitter::SetupSize(ParticleRandom& random, Particle& p) const
{
    const float r = random.GetFloat();
    p.size = m_MinSize * r + m_MaxSize * (1.0f - r);
}

// ---- the module

void SetMeshParticleEmitterHandOver();

namespace
{
// The same step serves the player loop's slot and the scene-load callback. It takes its dt from
// the time manager in both cases, so a load with no usable step changes nothing.
void InitializeLegacyParticlesModule()
{
    GetPlayerLoopCallbacks().slots[kLegacyParticlesUpdate] = &ParticleEmitter::UpdateAllEmitters;
    // One step after every scene load, before the renderers are brought up to date.
    if (!GetGlobalCallbacks().didLoadScene.IsRegistered(&ParticleEmitter::UpdateAllEmitters))
        GetGlobalCallbacks().didLoadScene.Register(&ParticleEmitter::UpdateAllEmitters);
}
// Registration takes three callbacks and this module has work for the first only; the other two do
// nothing and hand the value back unchanged.
void LegacyParticlesModuleNothing() {}
void* LegacyParticlesModulePass(void* value)
{
    return value;
}
void RegisterLegacyParticlesModuleCallbacks(RuntimeModuleCallbacks& callbacks)
{
    callbacks.Register(&InitializeLegacyParticlesModule, &LegacyParticlesModulePass, &LegacyParticlesModuleNothing);
}
}  // namespace

void RegisterClass_ParticleAnimator();
void RegisterClass_EllipsoidParticleEmitter();
void RegisterClass_ParticleRenderer();
void RegisterClass_WorldParticleCollider();
void RegisterClass_MeshParticleEmitter();
void RegisterClass_ParticleEmitter();

// Pairs each class ID with its own registration function. A new legacy class needs a declaration
// above and a pair here; the two halves of a pair must belong together, or an ID would be bound to
// another class.
void RegisterLegacyParticleClasses()
{
    ReplacePlaceholderClass(ParticleAnimator::kClassID, &RegisterClass_ParticleAnimator);
    ReplacePlaceholderClass(EllipsoidParticleEmitter::kClassID, &RegisterClass_EllipsoidParticleEmitter);
    ReplacePlaceholderClass(ParticleRenderer::kClassID, &RegisterClass_ParticleRenderer);
    ReplacePlaceholderClass(WorldParticleCollider::kClassID, &RegisterClass_WorldParticleCollider);
    ReplacePlaceholderClass(MeshParticleEmitter::kClassID, &RegisterClass_MeshParticleEmitter);
    ReplacePlaceholderClass(ParticleEmitter::kClassID, &RegisterClass_ParticleEmitter);
    SetLegacyParticlesModuleRegistration(&RegisterLegacyParticlesModuleCallbacks);
    SetMeshParticleEmitterHandOver();
}

