/*
 * Runs particle systems through a frame in phases over one shared list. StartFrameUpdate copies
 * what the simulation needs from transforms and renderers, shares out raycasts and schedules a job
 * per listed system. In the job SimulateFrame cuts the scaled time into sub-steps that age, move
 * and emit particles, then computes bounds. CompleteFrameUpdate waits for the jobs, executes
 * queued sub-emitter requests and hands bounds to the renderers; FinishFrameUpdate then sends
 * collision messages and retires finished systems. While jobs are pending they own the particle
 * arrays, so Deactivate completes the frame before it clears them.
 */
#include "Runtime/Particles/ParticleSystem.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Particles/Modules/ParticleModuleTransfers.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// Null before CreateActiveList and after DestroyActiveList. A system's m_ActiveIndex is its slot
// here, or -1 when it is not listed, and the two must change together.
ActiveParticleSystems* g_ActiveSystems = nullptr;

// Systems keep at most this many live particles whatever their stored
// maximum says: a stored maximum of 2^31 with a huge rate would otherwise
// ask for hundreds of gigabytes.
constexpr int64_t kParticleCountLimit = int64_t(1) << 20;

// Sub-steps are at most 0.03 s of scaled time, and a frame takes at most
// 1000 of them.
constexpr float kMaxSubStep = 0.03f;
constexpr float kMaxFrameSubSteps = 1000.0f;

void ParticleSystemMeshDeleted(void* receiver, int, MessageData&)
{
    static_cast<ParticleSystem*>(static_cast<Object*>(receiver))->GetShapeModule().ClearMesh();
}

void ParticleSystemMeshModified(void* receiver, int, MessageData&)
{
    static_cast<ParticleSystem*>(static_cast<Object*>(receiver))->GetShapeModule().UpdateMeshCache();
}

void ParticleSystemPostInitialize()
{
    ParticleSystem::CreateActiveList();
    RegisterMessageHandler(ParticleSystem::kClassID, kMessageOnDidModifyMeshDelete, &ParticleSystemMeshDeleted, 0);
    RegisterMessageHandler(ParticleSystem::kClassID, kMessageOnDidModifyMesh, &ParticleSystemMeshModified, 0);
}

void ParticleSystemCleanup()
{
    ParticleSystem::DestroyActiveList();
}

bool IsActiveInHierarchy(const Component& component)
{
    const GameObject* go = component.GetGameObjectPtr();
    return go != nullptr && go->IsActive();
}

Transform* TransformOf(const Component& component)
{
    const GameObject* go = component.GetGameObjectPtr();
    return go != nullptr ? go->GetTransformComponent() : nullptr;
}

// The box in the space of position and rotation (the inverse of their
// rotation-translation matrix applied to it).
AABB InverseTransformAABBByPositionRotation(const AABB& box, const Vector3f& position, const Quaternionf& rotation)
{
    Matrix4x4f inverse;
    inverse.SetTRInverse(position, rotation);
    AABB out;
    TransformAABB(box, inverse, out);
    return out;
}

void GrowBox(Vector3f& lo, Vector3f& hi, const AABB& box)
{
    lo = Vector3f(std::min(lo.x, box.m_Center.x - box.m_Extent.x), std::min(lo.y, box.m_Center.y - box.m_Extent.y),
                  std::min(lo.z, box.m_Center.z - box.m_Extent.z));
    hi = Vector3f(std::max(hi.x, box.m_Center.x + box.m_Extent.x), std::max(hi.y, box.m_Center.y + box.m_Extent.y),
                  std::max(hi.z, box.m_Center.z + box.m_Extent.z));
}

AABB StateBox(const ParticleSystemPlayState& state)
{
    return AABB((state.minBounds + state.maxBounds) * 0.5f, (state.maxBounds - state.minBounds) * 0.5f);
}

// A system's bounds in world space.
AABB WorldBoxOf(const ParticleSystem& system)
{
    const AABB local = StateBox(system.GetState());
    // Bounds of a system that moves with its transform are kept in local space; the others are
    // already in world space.
    if (!system.GetSettings().moveWithTransform)
        return local;
    AABB out;
    TransformAABB(local, system.GetState().localToWorld, out);
    return out;
}

// Merges the world bounds of the descendants of transform that simulate
// without a renderer of their own (a descendant with one is skipped with
// its subtree), taken into the space of (position, rotation).
void MergeDescendantBounds(const Transform& transform, const Vector3f& position, const Quaternionf& rotation,
                           Vector3f& lo, Vector3f& hi, int depth)
{
    // Hierarchies come from files: the walk stops at a depth no real scene reaches.
    if (depth > 256)
        return;
    for (int c = 0; c < transform.GetChildrenCount(); ++c)
    {
        const Transform* child = transform.GetChildPtr(c);
        const GameObject* go = child != nullptr ? child->GetGameObjectPtr() : nullptr;
        if (go == nullptr)
            continue;
        if (go->QueryComponent<ParticleSystemRenderer>() != nullptr)
            continue;
        // A system with no particles has a zero box at the origin, which would drag the bounds
        // there, so it is left out; its children are still walked below.
        if (const ParticleSystem* system = go->QueryComponent<ParticleSystem>())
            if (system->GetParticleCount() != 0)
                GrowBox(lo, hi, InverseTransformAABBByPositionRotation(WorldBoxOf(*system), position, rotation));
        MergeDescendantBounds(*child, position, rotation, lo, hi, depth + 1);
    }
}
}

IMPLEMENT_REGISTER_CLASS(ParticleSystem, &ParticleSystemPostInitialize, nullptr, &ParticleSystemCleanup)
IMPLEMENT_OBJECT_SERIALIZE(ParticleSystem)

// ---- settings and state

void ParticleSystemSettings::Reset()
{
    lengthInSec = 5.0f;
    startDelay = 0.0f;
    speed = 1.0f;
    randomSeed = 0;
    looping = true;
    prewarm = false;
    playOnAwake = true;
    moveWithTransform = true;
}

// NaN fails these comparisons and so ends at the lower limit too. A length of 0 becomes 0.1, which
// keeps the division by lengthInSec in InitializeNewParticles finite.
void ParticleSystemSettings::CheckConsistency()
{
    lengthInSec = !(lengthInSec >= 0.1f) ? 0.1f : std::min(lengthInSec, 100000.0f);
    startDelay = startDelay >= 0.0f ? startDelay : 0.0f;
    speed = speed >= 0.0f ? speed : 0.0f;
}

ParticleSystemPlayState::ParticleSystemPlayState()
    : timeDebt(0.0f), delayLeft(0.0f), playing(false), stopped(true), emissionStopped(false), raycastBudget(0),
      rayWindowStart(0), isSubEmitter(false), updateInJob(false), proceduralCapable(true), proceduralSuspended(false),
      culled(false), cullTime(0.0), loopCount(0), emitterVelocity(0.0f, 0.0f, 0.0f), emitterScale(1.0f, 1.0f, 1.0f),
      minBounds(0.0f, 0.0f, 0.0f), maxBounds(0.0f, 0.0f, 0.0f), systemTime(0.0f), planes(kMemParticles),
      pendingRequests(kMemParticles), deferredEmissions(kMemParticles), emissionSpacing(0.0f), emissionRemainder(0.0f)
{
}

void ParticleSystemPlayState::AdvanceClock(const ParticleSystemSettings& settings, float dt)
{
    systemTime += dt;
    // Requests age by simulated time, so the system's speed scales their age as well.
    for (SubEmitterRequest& request : pendingRequests)
        request.age += dt;
    if (settings.looping)
    {
        // One subtraction is enough as long as the step is shorter than the length. With a length
        // of 5, 4.99 + 0.03 gives 5.02 and wraps to 0.02; a time equal to the length does not wrap
        // yet.
        if (settings.lengthInSec < systemTime)
        {
            systemTime -= settings.lengthInSec;
            loopCount += 1;
        }
    }
    else
        systemTime = std::min(settings.lengthInSec, systemTime);
}

void ParticleSystemPlayState::FreeSubEmitterSnapshots()
{
    // Clears the queued requests alone; the m_Snapshots lists belong to the component, and
    // CompleteFrame empties them.
    pendingRequests.clear();
}

// ---- the component

ParticleSystem::ParticleSystem(MemLabelId label, ObjectCreationMode mode)
    : Component(label, mode), m_State(new ParticleSystemPlayState()), m_Size(new SizeModule()),
      m_Rotation(new RotationModule()), m_Color(new ColorModule()), m_UV(new UVModule()),
      m_Velocity(new VelocityModule()), m_Force(new ForceModule()), m_ExternalForces(new ExternalForcesModule()),
      m_ClampVelocity(new ClampVelocityModule()), m_SizeBySpeed(new SizeBySpeedModule()),
      m_RotationBySpeed(new RotationBySpeedModule()), m_ColorBySpeed(new ColorBySpeedModule()),
      m_Collision(new CollisionModule()), m_Sub(new SubModule())
{
}

ParticleSystem::~ParticleSystem()
{
    // Leaves the list before anything is freed, so that no later frame walks a dangling pointer.
    if (m_ActiveIndex >= 0)
        RemoveFromActiveList(*this);
    // The modules and the state are owned through raw pointers made in the constructor and live as
    // long as the component, which is why the methods use them without null tests.
    delete m_Sub;
    delete m_Collision;
    delete m_ColorBySpeed;
    delete m_RotationBySpeed;
    delete m_SizeBySpeed;
    delete m_ClampVelocity;
    delete m_ExternalForces;
    delete m_Force;
    delete m_Velocity;
    delete m_UV;
    delete m_Color;
    delete m_Rotation;
    delete m_Size;
    delete m_State;
}

template<class TransferFunction>
void ParticleSystem::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    constexpr bool kReading = TransferFunction::IsReading();
    m_Settings.Transfer(transfer);
    if constexpr (kReading)
        m_Settings.CheckConsistency();
    auto module = [&](auto& value, const char* name) {
        transfer.Transfer(value, name);
        if constexpr (kReading)
            value.CheckConsistency();
    };
    module(m_Initial, "InitialModule");
    module(m_Shape, "ShapeModule");
    module(m_Emission, "EmissionModule");
    module(*m_Size, "SizeModule");
    module(*m_Rotation, "RotationModule");
    module(*m_Color, "ColorModule");
    module(*m_UV, "UVModule");
    module(*m_Velocity, "VelocityModule");
    module(*m_Force, "ForceModule");
    module(*m_ExternalForces, "ExternalForcesModule");
    module(*m_ClampVelocity, "ClampVelocityModule");
    module(*m_SizeBySpeed, "SizeBySpeedModule");
    module(*m_RotationBySpeed, "RotationBySpeedModule");
    module(*m_ColorBySpeed, "ColorBySpeedModule");
    module(*m_Collision, "CollisionModule");
    module(*m_Sub, "SubModule");
    if constexpr (kReading)
    {
        // Depends on the settings and many modules, so it is taken after the last of them is read
        // and then kept for ProceduralAllowed and ComputeBounds.
        m_State->proceduralCapable = CanSimulateProcedurally();
        // Holds the procedural path back until OnAfterLoad finds the object active or Play starts
        // from the stopped state; both clear the flag.
        m_State->proceduralSuspended = true;
    }
}

void ParticleSystem::CleanupBeforeDelete()
{
    m_Shape.DetachMesh();
    Super::CleanupBeforeDelete();
}

void ParticleSystem::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Seeds and shape are set up even for an inactive object or mode 0; the rest is skipped for
    // those.
    m_Initial.ResetSeed(m_Settings);
    m_Shape.Initialize(*this, m_Settings);
    if (mode == 0 || !IsActiveInHierarchy(*this))
        return;
    if (Transform* transform = TransformOf(*this))
    {
        // Set before Play, which may prewarm. The matrix also gives the next PrepareFrame its old
        // position, so the first emitter velocity is not measured from a stale one.
        m_State->localToWorld = transform->GetLocalToWorldMatrixNoScale();
        m_State->localToWorld.InvertAffine(m_State->worldToLocal);
    }
    m_State->proceduralSuspended = false;
    if (IsWorldPlaying() && m_Settings.playOnAwake && mode != 16)
        Play(true);
    // A system that still has particles or is marked playing needs frames even if Play was not
    // called here.
    if ((GetParticleCount() != 0 || m_State->playing) && m_ActiveIndex < 0)
        AddToActiveList(*this);
}

void ParticleSystem::ResetFromContext()
{
    Super::ResetFromContext();
    GameObject* go = GetGameObjectPtr();
    if (go == nullptr || go->QueryComponent<ParticleSystemRenderer>() != nullptr)
        return;
    std::string error;
    Component* added = AddComponent(*go, ParticleSystemRenderer::kClassID, nullptr, &error);
    // Adding can fail; the system then stays without a renderer, which GetRenderer reports as null
    // and the frame code allows for.
    if (added == nullptr)
    {
        if (!error.empty())
            ORVEX_LOG_FORMAT("%s", error.c_str());
        return;
    }
    auto* renderer = static_cast<ParticleSystemRenderer*>(added);
    if (renderer->GetMaterialCount() == 0)
        renderer->SetMaterialCount(1);
    renderer->SetMaterial(PPtr<Orvex::Material>(), 0);
}

void ParticleSystem::Deactivate(int kind)
{
    Super::Deactivate(kind);
    // Jobs may still be writing to the particle arrays, so the frame is finished before they are
    // cleared. This completes the other listed systems too.
    CompleteFrameUpdate();
    m_State->stopped = true;
    // Set before ClearParticles, which takes it as the sign to end playback and leave the list.
    // The removal at the end is then a no-op.
    m_State->emissionStopped = true;
    ClearParticles(false);
    RemoveFromActiveList(*this);
}

ParticleSystemRenderer* ParticleSystem::GetRenderer() const
{
    const GameObject* go = GetGameObjectPtr();
    return go != nullptr ? go->QueryComponent<ParticleSystemRenderer>() : nullptr;
}

// Gives what PrepareFrame took from the renderer. The scales count only when the result is true;
// otherwise they may be left from an earlier frame.
bool ParticleSystem::GetStretchInfo(float& velocityScale, float& lengthScale) const
{
    velocityScale = m_StretchVelocityScale;
    lengthScale = m_StretchLengthScale;
    return m_Stretched;
}

// ---- playback

void ParticleSystem::Play(bool allowPrewarm)
{
    if (!IsActiveInHierarchy(*this))
        return;
    ParticleSystemPlayState& state = *m_State;
    // A sub-emitter is listed so that its particles are simulated, but it gets no reseed, prewarm
    // or clock reset here.
    if (state.isSubEmitter)
    {
        if (!state.playing)
        {
            state.playing = true;
            state.stopped = true;
        }
        AddToActiveList(*this);
        return;
    }
    state.emissionStopped = false;
    state.playing = true;
    if (state.stopped)
    {
        // The seeds are reset before Prewarm, so that the particles it makes draw from the reset
        // streams.
        m_Initial.ResetSeed(m_Settings);
        m_Shape.ResetSeed(m_Settings);
        // A prewarmed system starts without its delay, with the particles
        // of the cycle's last lifetime in place.
        if (!m_Settings.prewarm)
            state.delayLeft = m_Settings.startDelay;
        else if (allowPrewarm)
            Prewarm();
        // These follow Prewarm so that, whatever it left in the clock and the emission remainders,
        // playback starts at time 0 of loop 0 with no time owed.
        state.playing = true;
        state.systemTime = 0.0f;
        state.loopCount = 0;
        state.proceduralSuspended = false;
        state.timeDebt = 0.0f;
        state.emissionSpacing = 0.0f;
        state.emissionRemainder = 0.0f;
    }
    if (state.culled && ProceduralAllowed())
    {
        Cull();
        return;
    }
    AddToActiveList(*this);
}

void ParticleSystem::ClearParticles(bool updateBounds)
{
    m_Particles.Resize(0);
    m_Staging.Resize(0);
    m_State->deferredEmissions.clear();
    // With emission stopped nothing more is to come, so playback ends; otherwise the system goes
    // on playing with empty arrays.
    if (m_State->emissionStopped)
    {
        m_State->playing = false;
        RemoveFromActiveList(*this);
    }
    if (updateBounds)
    {
        // The empty arrays give a zero box, and CompleteFrame passes it on to the renderer.
        ComputeBounds(m_Particles);
        CompleteFrame();
    }
}

// ---- the frame

void ParticleSystem::PrepareFrame(float dt)
{
    ParticleSystemPlayState& state = *m_State;
    // Read before the matrix is replaced: the difference is the emitter's movement over the frame.
    const Vector3f oldTranslation = state.localToWorld.GetPosition();
    if (Transform* transform = TransformOf(*this))
    {
        state.localToWorld = transform->GetLocalToWorldMatrixNoScale();
        state.localToWorld.InvertAffine(state.worldToLocal);
        state.emitterScale = transform->GetLossyScale();
    }
    // Zero for systems whose particles are carried along by the transform. The others get units
    // per second: 0.1 units in a 0.02 s frame is 5. For a tiny dt the division would blow up, so
    // the last velocity stays.
    if (state.playing && dt > 1e-4f)
        state.emitterVelocity = m_Settings.moveWithTransform
                                    ? Vector3f(0.0f, 0.0f, 0.0f)
                                    : (state.localToWorld.GetPosition() - oldTranslation) / dt;
    // Particles still staged join first, so the optional arrays enabled next cover them.
    MergeStaging();
    EnsureFrameArrays();
    // Mesh particles turn about their axes: this system's and those of the
    // descendants the renderer draws with it.
    if (const ParticleSystemRenderer* renderer = GetRenderer();
        renderer != nullptr && renderer->m_RenderMode == ParticleSystemRenderer::kMeshMode)
    {
        auto axes = [](ParticleSystem& system) {
            system.m_Particles.EnableAxisOfRotation();
            system.m_Staging.EnableAxisOfRotation();
        };
        axes(*this);
        if (Transform* transform = TransformOf(*this))
            ForEachRendererlessDescendant(*transform, axes);
    }
    PrepareSubEmitters(dt);
    // The captured planes and wind zones last for one frame: CompleteFrame releases both after the
    // job.
    if (m_Collision->enabled)
        m_Collision->CapturePlanes(m_Settings, state);
    if (m_ExternalForces->enabled)
        ExternalForcesModule::PrepareWindZones(state);
    // What the job reads of the renderer is taken here, on the main thread.
    m_Stretched = false;
    if (const ParticleSystemRenderer* renderer = GetRenderer())
        if (renderer->m_RenderMode == ParticleSystemRenderer::kStretched)
        {
            m_Stretched = true;
            m_StretchVelocityScale = renderer->m_VelocityScale;
            m_StretchLengthScale = renderer->m_LengthScale;
        }
}

void ParticleSystem::EnsureFrameArrays()
{
    // Both modules work on angular velocity, whose array is optional, so it is enabled ahead of
    // the job for particles and staging alike.
    if (m_Rotation->enabled || m_RotationBySpeed->enabled)
    {
        m_Particles.EnableAngularVelocity();
        m_Staging.EnableAngularVelocity();
    }
}

int64_t ParticleSystem::MaxParticles() const
{
    // A negative maximum counts as 0 and anything above 1048576 as 1048576, so the result can be
    // used as a buffer size without further tests.
    return std::min<int64_t>(std::max<int32_t>(m_Initial.maxNumParticles, 0), kParticleCountLimit);
}

void ParticleSystem::MergeStaging()
{
    const size_t staged = m_Staging.Count();
    if (staged == 0)
        return;
    const size_t at = m_Particles.Count();
    // As many as the maximum leaves room for (the staging buffer was cut at
    // the maximum alone).
    const int64_t room = std::max<int64_t>(MaxParticles() - static_cast<int64_t>(at), 0);
    // With a maximum of 100, 95 live particles and 20 staged, room is 5: the first five are
    // appended and the other 15 are dropped.
    if (static_cast<int64_t>(staged) > room)
        m_Staging.Resize(static_cast<size_t>(room));
    if (m_Staging.Count() != 0)
    {
        // The target needs the optional arrays and accumulators the staged particles use before
        // AppendFrom copies them.
        if (m_Staging.usesAxisOfRotation)
            m_Particles.EnableAxisOfRotation();
        if (m_Staging.usesRotationalSpeed)
            m_Particles.EnableAngularVelocity();
        m_Particles.SetEmitAccumulatorCount(std::max(m_Particles.numEmitAccumulators, m_Staging.numEmitAccumulators));
        m_Particles.Resize(at + m_Staging.Count());
        m_Particles.AppendFrom(m_Staging, at, true, true);
    }
    // Emptied in either case, so dropped particles do not come back on the next merge.
    m_Staging.Resize(0);
}

// Adds the frame's scaled time to timeDebt and spends it in sub-steps through RunSteps. With
// deferred set, emissions are recorded during the steps and handed to MaterializeDeferred at the
// end. It also runs in a job, so what it needs of the renderer must come from PrepareFrame.
void ParticleSystem::SimulateFrame(ParticleArrays& ps, bool fixedStep, bool deferred, int64_t budget, float dt)
{
    ParticleSystemPlayState& state = *m_State;
    state.raycastBudget = budget;
    // A frame simulates at most 1000 sub-steps: a stored speed has no upper
    // bound, and 1e30 times the frame's time would step for ever.
    const float t = std::min(std::max(m_Settings.speed, 0.0f) * dt, kMaxFrameSubSteps * kMaxSubStep);
    float step;
    // Variable steps divide t evenly: 0.05 s gives ceil(1.67) = 2 steps of 0.025 s, and 0.02 s is
    // taken whole. A fixed step need not divide t; what is left stays in timeDebt for the next
    // frame.
    if (fixedStep)
        step = GetTimeManager().GetFixedDeltaTime();
    else if (t > kMaxSubStep)
        step = t / std::ceil(t / kMaxSubStep);
    else
        step = t;
    // Negated so that NaN leaves as well. A speed of 0 ends here, before any debt is added, and
    // the bounds stay as they were.
    if (!(step >= 1e-5f))
        return;
    if (state.playing)
    {
        state.timeDebt += t;
        // Emission type 1 is counted once for the whole frame, ahead of the steps; RunSteps leaves
        // this type out.
        if (m_Emission.m_Type == 1 && !state.emissionStopped)
        {
            float end = state.systemTime + state.timeDebt;
            // With a length of 5, a clock of 4.9 and 0.2 owed, a looping system ends at 0.1 and
            // one that does not loop at 5.
            end = m_Settings.looping ? std::fmod(end, m_Settings.lengthInSec) : std::min(m_Settings.lengthInSec, end);
            uint32_t total = 0, rate = 0;
            if (m_Emission.enabled)
                m_Emission.ComputeEmissionCount(state.emissionSpacing, state.emissionRemainder, state.emitterVelocity,
                                                state.systemTime, end, t, m_Settings.lengthInSec, total, rate);
            EmitParticles(ps, rate, total, end, t, 0.0f);
        }
        RunSteps(ps, deferred, step);
        if (deferred)
            MaterializeDeferred(ps);
    }
    ComputeBounds(ps);
}

void ParticleSystem::RunSteps(ParticleArrays& ps, bool deferred, float step)
{
    ParticleSystemPlayState& state = *m_State;
    float debt = state.timeDebt;
    // The start delay is paid out of the debt before any step. With 0.05 left and 0.02 owed, 0.03
    // remains and nothing is simulated; with 0.01 left and 0.03 owed, the delay ends and 0.02 is
    // left for the steps.
    if (state.delayLeft > 0.0f)
    {
        const float left = state.delayLeft - debt;
        if (left >= 0.0f)
        {
            state.delayLeft = left;
            debt = 0.0f;
        }
        else
        {
            state.delayLeft = 0.0f;
            debt = -left;
        }
        state.timeDebt = debt;
    }
    // Equal sub-steps of the frame add up to its time only within rounding:
    // a step short by rounding alone is still taken this frame.
    const float slack = step * 1e-4f;
    if (debt + slack < step)
        return;
    int n = 0;
    do
    {
        // The clock moves first, so that before and after bracket the step for the emission count;
        // when it wraps, after is the smaller one.
        const float before = state.systemTime;
        state.AdvanceClock(m_Settings, step);
        const float after = state.systemTime;
        // The end of a system that does not loop is marked before emission, so the step that
        // reaches the length emits nothing.
        if (!m_Settings.looping && after >= m_Settings.lengthInSec)
        {
            state.stopped = true;
            state.emissionStopped = true;
        }
        // Existing particles are simulated before new ones are emitted: InitializeNewParticles
        // gives a new particle its own part of this step, and a full step on top would age it
        // twice. A deferred run moves no particles here and lets the recorded emissions grow older
        // instead.
        if (deferred)
            for (DeferredEmission& emission : state.deferredEmissions)
                emission.age += step;
        else
            SimulateStep(ps, 0, step);
        if (m_Emission.m_Type != 1 && !state.emissionStopped)
        {
            uint32_t total = 0, rate = 0;
            if (m_Emission.enabled)
                m_Emission.ComputeEmissionCount(state.emissionSpacing, state.emissionRemainder, state.emitterVelocity,
                                                before, after, step, m_Settings.lengthInSec, total, rate);
            // The last argument of EmitParticles is the number of steps still to come. debt keeps
            // its value from before the loop, so 0.05 owed in steps of 0.025 gives 2 - 0 - 1 = 1
            // in the first step and 0 in the second.
            if (deferred)
                RecordDeferredEmission(rate, total, after, step);
            else
                EmitParticles(ps, rate, total, after, step,
                              std::floor((debt + slack) / step) - static_cast<float>(n) - 1.0f);
        }
        state.timeDebt -= step;
        MergeStaging();
        // Bounds are renewed between steps for external forces alone; after the last step
        // SimulateFrame does it.
        if (!deferred && step <= state.timeDebt + slack && m_ExternalForces->enabled)
            ComputeBounds(ps);
        ++n;
    } while (step <= state.timeDebt + slack);
}

// Runs on [first, end), which is the whole array in SimulateStep and a single particle with its
// own dt in InitializeNewParticles. The clamp comes after the velocity and force modules, so its
// limit covers what they add. Size and colour are left to RenderValues.
void ParticleSystem::UpdateModules(ParticleArrays& ps, size_t first, size_t end, float dt)
{
    m_Initial.Update(m_Settings, *m_State, ps, first, end, dt);
    if (m_Rotation->enabled)
        m_Rotation->Update(ps, first, end);
    if (m_Velocity->enabled)
        m_Velocity->Update(m_Settings, *m_State, ps, first, end);
    if (m_Force->enabled)
        m_Force->Update(m_Settings, *m_State, ps, first, end, dt);
    if (m_ExternalForces->enabled)
        m_ExternalForces->Update(m_Settings, *m_State, ps, first, end, dt);
    if (m_ClampVelocity->enabled)
        m_ClampVelocity->Update(m_Settings, *m_State, ps, first, end);
    if (m_RotationBySpeed->enabled)
        m_RotationBySpeed->Update(ps, first, end);
}

// Modules set the velocities before Integrate moves the particles by them, and sub-emitters and
// collision then see the new positions. Count is read again after Integrate, which may have
// removed particles.
void ParticleSystem::SimulateStep(ParticleArrays& ps, size_t first, float dt)
{
    UpdateModules(ps, first, ps.Count(), dt);
    Integrate(ps, first, dt);
    if (m_Sub->enabled)
        m_Sub->Update(*this, ps, first, ps.Count(), dt);
    if (m_Collision->enabled)
        m_Collision->Update(*this, ps, first, dt);
}

void ParticleSystem::Integrate(ParticleArrays& ps, size_t first, float dt)
{
    // A dead particle's slot is refilled with the last particle, which has not been aged yet, so
    // the index stays put after a kill. A lifetime of exactly 0 survives the step.
    for (size_t i = first; i < ps.Count();)
    {
        ps.lifetime[i] -= dt;
        if (ps.lifetime[i] < 0.0f)
            KillParticle(ps, i);
        else
            ++i;
    }
    const size_t count = ps.Count();
    for (size_t i = first; i < count; ++i)
        ps.position[i] += (ps.velocity[i] + ps.animatedVelocity[i]) * dt;
    if (ps.usesRotationalSpeed)
        for (size_t i = first; i < count; ++i)
            ps.rotation[i] += ps.rotationalSpeed[i] * dt;
}

// Triggers the death sub-emitters first, while slot i still holds the dying particle, then moves
// the last particle into it. The order of particles is not kept, and callers must look at slot i
// again.
void ParticleSystem::KillParticle(ParticleArrays& ps, size_t i)
{
    for (size_t k = 0; k < m_Snapshots[SubModule::kDeath].size(); ++k)
    {
        float spacing = 0.0f, remainder = 0.0f;
        TriggerSubEmitter(ps, SubModule::kDeath, static_cast<int>(k), i, 0.0f, 1e-4f, 1.0f, spacing, remainder);
    }
    const size_t last = ps.Count() - 1;
    if (i != last)
        ps.CopyParticle(i, last);
    ps.Resize(last);
}

// Adds up to count particles, of which the first rate are spread over the step; remaining is the
// number of sub-steps still to follow.
void ParticleSystem::EmitParticles(ParticleArrays& ps, uint32_t rate, uint32_t count, float time, float step,
                                   float remaining)
{
    if (count == 0)
        return;
    const int64_t old = static_cast<int64_t>(ps.Count());
    // Summed in 64 bits, so a huge count cannot wrap. With a maximum of 100, 90 live and 30 asked
    // for, wanted is 100 and ten are added.
    const int64_t wanted = std::min<int64_t>(MaxParticles(), old + static_cast<int64_t>(count));
    // A full buffer (or a maximum lowered below the count) takes nothing and
    // keeps the particles it has.
    if (wanted <= old)
        return;
    ps.Resize(static_cast<size_t>(wanted));
    Matrix4x4f matrix;
    if (!m_Settings.moveWithTransform)
        matrix = m_State->localToWorld;
    InitializeNewParticles(ps, static_cast<size_t>(old), m_State->emissionSpacing, m_State->emissionRemainder, matrix,
                           rate, m_State->emitterVelocity, time, step, remaining);
}

// Sets up the particles from first on and brings them from their moment of birth within the step
// to its end. Some can die on the way, so the count may end lower than EmitParticles made it.
void ParticleSystem::InitializeNewParticles(ParticleArrays& ps, size_t first, float spacing, float remainder,
                                            const Matrix4x4f& matrix, uint32_t rate, const Vector3f& emitterVelocity,
                                            float time, float step, float remaining)
{
    m_Initial.Start(m_Settings, ps, matrix, first, time);
    if (m_Shape.enabled)
        m_Shape.Start(*m_State, ps, matrix, first);
    const float u = time / m_Settings.lengthInSec;
    const Vector3f inherited = emitterVelocity * m_Initial.inheritVelocity;
    for (size_t i = first; i < ps.Count(); ++i)
    {
        // The start speed scales the velocity left by the modules above, while the inherited part
        // is added unscaled. The draw comes from the particle's own seed and a salt, so it can be
        // repeated without being stored.
        const float r = ParticleRandomValue(ps.randomSeed[i], kParticleStartSpeedSalt);
        ps.velocity[i] = ps.velocity[i] * m_Initial.startSpeed.Evaluate(u, r) + inherited;
    }
    for (size_t i = first; i < ps.Count();)
    {
        const size_t k = i - first;
        // o is the share of the step a particle has already lived. With a spacing of 0.25 and a
        // remainder of 0.5, the first three get 0.125, 0.375 and 0.625; those from index rate on
        // get 0 and are born at the step's end.
        const float o = k < rate ? std::clamp((static_cast<float>(k) + remainder) * spacing, 0.0f, 1.0f) : 0.0f;
        const float m = o * step;
        UpdateModules(ps, i, i + 1, m);
        // The emitter stands where the frame ends, so a particle born earlier is put back along
        // its path. At 2 units per second, with o 0.4, one step remaining and steps of 0.025 s,
        // that is 2 x 1.4 x 0.025 = 0.07 units.
        ps.position[i] -= emitterVelocity * ((o + remaining) * step);
        ps.lifetime[i] -= m;
        // A lifetime shorter than the head start ends at once. The last new particle takes the
        // slot and, as k follows from the slot, its offset too; older particles are not moved.
        if (ps.lifetime[i] < 0.0f)
        {
            KillParticle(ps, i);
            continue;
        }
        ps.position[i] += (ps.velocity[i] + ps.animatedVelocity[i]) * (o * step);
        if (ps.usesRotationalSpeed)
            ps.rotation[i] += o * ps.rotationalSpeed[i] * step;
        if (m_Sub->enabled)
            m_Sub->Update(*this, ps, i, i + 1, m);
        ++i;
    }
}

float ParticleSystem::MaxRenderSize() const
{
    float size = m_Initial.startSize.GetRange().second;
    if (m_Size->enabled)
        size *= m_Size->curve.GetRange().second;
    if (m_SizeBySpeed->enabled)
        size *= m_SizeBySpeed->curve.GetRange().second;
    // An infinite or NaN size counts as 0, which keeps it out of the bounds.
    return std::isfinite(size) ? size : 0.0f;
}

bool ParticleSystem::CanSimulateProcedurally() const
{
    // The closed forms give a particle's state from its age, so settings whose effect depends on
    // the path taken, such as collision and clamping, are refused. Lifetimes picked at random
    // (modes 2 and 3) are refused too.
    if (!m_Settings.moveWithTransform || m_Initial.startLifetime.minMaxState > kMMCCurve || m_Emission.m_Type == 1)
        return false;
    if (m_ExternalForces->enabled || m_ClampVelocity->enabled || m_RotationBySpeed->enabled || m_Collision->enabled ||
        m_Sub->enabled)
        return false;
    // The integrals of these curves are needed, and the polynomial form holds them for eligible
    // curves alone. Curves of a disabled module do not count.
    if (m_Rotation->enabled && !m_Rotation->curve.IsPolynomialEligible())
        return false;
    if (m_Velocity->enabled && !(m_Velocity->x.IsPolynomialEligible() && m_Velocity->y.IsPolynomialEligible() &&
                                 m_Velocity->z.IsPolynomialEligible()))
        return false;
    if (m_Force->enabled && (m_Force->randomizePerFrame || !(m_Force->x.IsPolynomialEligible() &&
                                                             m_Force->y.IsPolynomialEligible() &&
                                                             m_Force->z.IsPolynomialEligible())))
        return false;
    return true;
}

bool ParticleSystem::ProceduralAllowed() const
{
    // Asks the renderer directly, so it belongs on the main thread; ComputeBounds uses m_Stretched
    // for the same test inside the job.
    const ParticleSystemRenderer* renderer = GetRenderer();
    if (renderer != nullptr && renderer->m_RenderMode == ParticleSystemRenderer::kStretched)
        return false;
    return m_State->proceduralCapable && !m_State->proceduralSuspended;
}

void ParticleSystem::ComputeConservativeBounds(Vector3f& lo, Vector3f& hi) const
{
    // The longest lifetime times the lowest and highest speed gives the reach along z: 5 s with
    // speeds from -1 to 2 gives z from -5 to 10. Zero is included because particles start there.
    const float L = m_Initial.startLifetime.GetRange().second;
    const std::pair<float, float> speeds = m_Initial.startSpeed.GetRange();
    const float d0 = L * speeds.first, d1 = L * speeds.second;
    lo = Vector3f(0.0f, 0.0f, std::min({0.0f, d0, d1}));
    hi = Vector3f(0.0f, 0.0f, std::max({0.0f, d0, d1}));
    if (m_Shape.enabled)
        m_Shape.GetBounds(lo, hi, m_State->emitterScale, d0, d1);
    // Half the gravity times L squared is the fall over the longest life. It stretches just the
    // side it points to: -9.81 over 2 s lowers lo by 19.62 and leaves hi alone, since young
    // particles have not fallen yet.
    const Vector3f fall = m_Initial.GetGravity(m_Settings, *m_State) * (0.5f * L * L);
    for (int a = 0; a < 3; ++a)
        (fall[a] > 0.0f ? hi[a] : lo[a]) += fall[a];
    // Adding the ends of a module's displacement to the ends of the box covers any mix of the two.
    // A disabled module must be skipped, as dlo and dhi are then not filled in.
    for (int module = 0; module < 2; ++module)
    {
        Vector3f dlo, dhi;
        if (module == 0 && m_Velocity->enabled)
            m_Velocity->GetBounds(m_State->localToWorld, L, dlo, dhi);
        else if (module == 1 && m_Force->enabled)
            m_Force->GetBounds(m_State->localToWorld, L, dlo, dhi);
        else
            continue;
        lo += dlo;
        hi += dhi;
    }
}

void ParticleSystem::ComputeBounds(const ParticleArrays& ps)
{
    ParticleSystemPlayState& state = *m_State;
    const size_t count = ps.Count();
    if (count == 0)
    {
        state.minBounds = state.maxBounds = Vector3f(0.0f, 0.0f, 0.0f);
        return;
    }
    Vector3f lo, hi;
    // The renderer's stretch was taken on the main thread (PrepareFrame).
    if (!m_Stretched && state.proceduralCapable && !state.proceduralSuspended)
        ComputeConservativeBounds(lo, hi);
    else
    {
        // Starts from the first particle and not from zero, so that the box does not take in the
        // origin.
        lo = hi = ps.position[0];
        for (size_t i = 1; i < count; ++i)
        {
            lo = Min(lo, ps.position[i]);
            hi = Max(hi, ps.position[i]);
        }
    }
    // A stretched particle reaches back along its velocity by speed x velocity scale + length
    // scale x size: at speed 4, scales 0.5 and 2 and size 1, that is 2 + 2 = 4 units.
    if (m_Stretched)
        for (size_t i = 0; i < count; ++i)
        {
            const Vector3f v = ps.velocity[i] + ps.animatedVelocity[i];
            const float speed2 = SqrMagnitude(v);
            // An almost still particle has no usable direction, and the division by its speed
            // would blow up.
            if (!(speed2 > 1e-5f))
                continue;
            const Vector3f tail =
                ps.position[i] - v * (m_StretchVelocityScale + m_StretchLengthScale * ps.size[i] / std::sqrt(speed2));
            lo = Min(lo, tail);
            hi = Max(hi, tail);
        }
    // 0.71 is a little more than half the diagonal of a unit square, so a square of size 2, which
    // adds 1.42 on each side, fits however it is turned.
    const float grow = 0.71f * MaxRenderSize();
    state.minBounds = lo - Vector3f(grow, grow, grow);
    state.maxBounds = hi + Vector3f(grow, grow, grow);
}

void ParticleSystem::CompleteFrame()
{
    m_State->updateInJob = false;
    // Requests are executed before they and the snapshots are cleared.
    ExecutePendingRequests();
    m_State->FreeSubEmitterSnapshots();
    for (std::vector<SubEmitterSnapshot>& list : m_Snapshots)
        list.clear();
    m_PendingCapacity = 0;
    CollisionModule::ReleasePlanes(*m_State);
    ExternalForcesModule::FreeWindZones(*m_State);
    MergeStaging();
    ParticleSystemRenderer* renderer = GetRenderer();
    if (renderer == nullptr)
        return;
    Vector3f lo = m_State->minBounds, hi = m_State->maxBounds;
    Transform* transform = TransformOf(*this);
    if (transform == nullptr)
        return;
    const Vector3f position = transform->GetPosition();
    const Quaternionf rotation = transform->GetRotation();
    // The renderer takes bounds in the space of the transform's position and rotation. Particles
    // that move with the transform are there already, as their matrix has no scale; a world-space
    // box has to be converted.
    if (!m_Settings.moveWithTransform)
    {
        const AABB box = InverseTransformAABBByPositionRotation(StateBox(*m_State), position, rotation);
        lo = box.m_Center - box.m_Extent;
        hi = box.m_Center + box.m_Extent;
    }
    MergeDescendantBounds(*transform, position, rotation, lo, hi, 0);
    renderer->SetLocalBounds((lo + hi) * 0.5f, (hi - lo) * 0.5f);
}

void ParticleSystem::RenderValues(const ParticleArrays& ps, ColorRGBA32* colors, float* sizes, float* frames,
                                  size_t first, size_t end) const
{
    // Works on copies in the output arrays, so the simulated values stay unmodified and repeated
    // calls do not compound. The output is indexed like ps: writing starts at slot first, not at
    // 0.
    for (size_t i = first; i < end; ++i)
    {
        colors[i] = ps.color[i];
        sizes[i] = ps.size[i];
    }
    if (m_Color->enabled)
        m_Color->Update(ps, colors, first, end);
    if (m_ColorBySpeed->enabled)
        m_ColorBySpeed->Update(ps, colors, first, end);
    if (m_Size->enabled)
        m_Size->Update(ps, sizes, first, end);
    if (m_SizeBySpeed->enabled)
        m_SizeBySpeed->Update(ps, sizes, first, end);
    // frames may be null when the caller has no use for them.
    if (frames == nullptr)
        return;
    if (m_UV->enabled)
        m_UV->Update(ps, frames, first, end);
    else
        for (size_t i = first; i < end; ++i)
            frames[i] = 0.0f;
}

// ---- the module's list and frame hooks

ActiveParticleSystems* ParticleSystem::GetActiveSystems()
{
    return g_ActiveSystems;
}

void ParticleSystem::CreateActiveList()
{
    // A second call keeps the existing list and the systems on it.
    if (g_ActiveSystems != nullptr)
        return;
    g_ActiveSystems = new ActiveParticleSystems();
    g_ActiveSystems->systems.set_memory_label(kMemParticles);
    g_ActiveSystems->systems.reserve(32);
}

void ParticleSystem::DestroyActiveList()
{
    ActiveParticleSystems* list = g_ActiveSystems;
    if (list == nullptr)
        return;
    // Jobs hold pointers to the systems and must be done first. The indices are then reset, so a
    // system destroyed later does not try to leave a list that is gone.
    SyncFence(list->collisionJobs);
    SyncFence(list->otherJobs);
    for (ParticleSystem* system : list->systems)
        system->m_ActiveIndex = -1;
    g_ActiveSystems = nullptr;
    delete list;
}

void ParticleSystem::AddToActiveList(ParticleSystem& system)
{
    // A system already listed is left alone, so callers need not check and it cannot get two
    // slots.
    if (system.m_ActiveIndex >= 0 || g_ActiveSystems == nullptr)
        return;
    system.m_ActiveIndex = static_cast<int32_t>(g_ActiveSystems->systems.size());
    g_ActiveSystems->systems.push_back(&system);
}

void ParticleSystem::RemoveFromActiveList(ParticleSystem& system)
{
    const int32_t index = system.m_ActiveIndex;
    if (index < 0 || g_ActiveSystems == nullptr)
        return;
    dynamic_array<ParticleSystem*>& systems = g_ActiveSystems->systems;
    // The last entry fills the gap, which avoids shifting the rest but changes the order. If the
    // removed system was itself the last, its index must stay -1.
    system.m_ActiveIndex = -1;
    ParticleSystem* last = systems.back();
    systems[static_cast<size_t>(index)] = last;
    if (last != &system)
        last->m_ActiveIndex = index;
    systems.pop_back();
    // Shrinks only when far too large: with 10 left, a capacity of 64 exceeds 52 and is cut. The
    // margin keeps small lists from reallocating again and again.
    if (systems.capacity() > systems.size() * 2 + 32)
        systems.shrink_to_fit();
}

// Sets how many rays the systems may cast this frame. It runs before scheduling, as UpdateJob
// reads the result, and relies on the caller having checked that the list exists.
void ParticleSystem::DistributeRaycastBudget()
{
    ActiveParticleSystems* list = g_ActiveSystems;
    int n = 0;
    for (ParticleSystem* system : list->systems)
    {
        CollisionModule& collision = *system->m_Collision;
        if (collision.quality != system->m_LastCollisionQuality)
        {
            // An interval of 4 opens one frame in five: the countdown is set to 4 after an open
            // frame and passes 3, 2 and 1 before it is 0 again. With an interval of 0 it stays
            // open.
            const int32_t interval = collision.quality == 2 ? 4 : 0;
            system->m_CollisionFrameInterval = interval;
            system->m_CollisionCountdown = interval;
            system->m_LastCollisionQuality = collision.quality;
        }
        system->m_RaycastBudget = 0;
        system->m_BudgetEligible = IsActiveInHierarchy(*system) && collision.enabled &&
                                   collision.type == CollisionModule::kWorld && system->m_CollisionCountdown == 0;
        if (!system->m_BudgetEligible)
            continue;
        // Quality 0 stays outside the shared budget and gets one ray per particle.
        if (collision.quality == 0)
            system->m_RaycastBudget = static_cast<int64_t>(system->GetParticleCount());
        else
            ++n;
    }
    if (n > 0)
    {
        const QualitySettings* quality = GetQualitySettings();
        int64_t total = quality != nullptr ? quality->GetCurrent().particleRaycastBudget : 0;
        const int64_t share = total >= 0 ? total / n : 0;
        if (total < 0)
            total = 0;
        // The first pass gives an even share capped by the particle count, the second hands out
        // the rest in list order. With 100 rays and 10, 50 and 80 particles the share is 33: the
        // first pass gives 10, 33 and 33, leaving 24, and the second adds 17 and 7.
        for (ParticleSystem* system : list->systems)
            if (system->m_BudgetEligible && system->m_Collision->quality >= 1)
            {
                const int64_t give = std::min<int64_t>(share, static_cast<int64_t>(system->GetParticleCount()));
                system->m_RaycastBudget = give;
                total = std::max<int64_t>(total - give, 0);
            }
        for (ParticleSystem* system : list->systems)
            if (system->m_BudgetEligible && system->m_Collision->quality >= 1)
            {
                const int64_t more = std::min<int64_t>(
                    static_cast<int64_t>(system->GetParticleCount()) - system->m_RaycastBudget, total);
                system->m_RaycastBudget += more;
                total -= more;
            }
    }
    for (ParticleSystem* system : list->systems)
    {
        if (system->m_CollisionCountdown != 0)
            --system->m_CollisionCountdown;
        else
            system->m_CollisionCountdown = system->m_CollisionFrameInterval;
    }
}

void ParticleSystem::UpdateJob(void* userData)
{
    ParticleSystem& system = *static_cast<ParticleSystem*>(userData);
    // The budget and time were stored on the system by StartFrameUpdate. A variable step is asked
    // for, so the job does not read the time manager.
    system.SimulateFrame(system.m_Particles, false, false, system.m_RaycastBudget, system.m_FrameDeltaTime);
}

namespace
{
// A job table: on the stack up to 124 systems, else a temporary block.
struct JobTable
{
    static constexpr int kStackEntries = 124;
    JobDescription stack[kStackEntries];
    JobDescription* entries = stack;
    void* heap = nullptr;
    int count = 0;

    // The capacity must cover all later Add calls, which do not check it. entries may point into
    // the table itself, so a copy would refer to the original's array.
    explicit JobTable(size_t capacity)
    {
        if (capacity > static_cast<size_t>(kStackEntries))
        {
            heap = ORVEX_MALLOC_ALIGNED(kMemTempAlloc, capacity * sizeof(JobDescription), 16);
            entries = static_cast<JobDescription*>(heap);
        }
    }
    ~JobTable()
    {
        if (heap != nullptr)
            ORVEX_FREE(kMemTempAlloc, heap);
    }
    void Add(ParticleSystem* system) { entries[count++] = JobDescription{&ParticleSystem::UpdateJob, system}; }
};
}

void ParticleSystem::StartFrameUpdate()
{
    ActiveParticleSystems* list = g_ActiveSystems;
    if (list == nullptr)
        return;
    const float dt = GetTimeManager().GetDeltaTime();
    if (!(dt >= 1e-4f))
        return;
    // Whatever the last frame left running is done before it is prepared again.
    SyncFence(list->collisionJobs);
    SyncFence(list->otherJobs);
    // Removal moves the last system into slot i, so the index advances only past systems that
    // stay.
    for (size_t i = 0; i < list->systems.size();)
    {
        ParticleSystem* system = list->systems[i];
        if (IsActiveInHierarchy(*system))
        {
            system->m_State->updateInJob = true;
            system->PrepareFrame(dt);
            ++i;
        }
        else
            RemoveFromActiveList(*system);
    }
    list->jobsPending = true;
    // Follows the preparation of all systems, since merging staged particles changes the counts
    // the budget is shared by.
    DistributeRaycastBudget();
    const size_t count = list->systems.size();
    // All systems could fall into one group, so both tables take the full count.
    JobTable collision(count), other(count);
    for (ParticleSystem* system : list->systems)
    {
        system->m_FrameDeltaTime = dt;
        if (system->m_Collision->enabled)
            collision.Add(system);
        else
            other.Add(system);
    }
    ScheduleJobMultiple(list->collisionJobs, collision.entries, collision.count, kJobSchedulePushNow);
    ScheduleJobMultiple(list->otherJobs, other.entries, other.count, kJobScheduleDefault);
    // Colliding systems are waited for here; the others run on until CompleteFrameUpdate.
    if (!list->collisionJobs.IsEmpty())
        SyncFence(list->collisionJobs);
}

void ParticleSystem::CompleteFrameUpdate()
{
    ActiveParticleSystems* list = g_ActiveSystems;
    if (list == nullptr || !list->jobsPending)
        return;
    // All jobs end before the first CompleteFrame, because a renderer's bounds take in those of
    // descendants that have jobs of their own.
    if (!list->otherJobs.IsEmpty())
        SyncFence(list->otherJobs);
    if (!(GetTimeManager().GetDeltaTime() >= 1e-4f))
        return;
    for (size_t i = 0; i < list->systems.size(); ++i)
        list->systems[i]->CompleteFrame();
    list->jobsPending = false;
}

void ParticleSystem::FinishFrameUpdate()
{
    // The messages and the retirement below read what the jobs produce, so the frame is completed
    // first.
    CompleteFrameUpdate();
    ActiveParticleSystems* list = g_ActiveSystems;
    if (list == nullptr)
        return;
    // Handlers may deactivate systems (which leave the list) or make new
    // ones: the walk goes over a copy and skips any that left.
    dynamic_array<ParticleSystem*> senders(kMemTempAlloc);
    for (ParticleSystem* system : list->systems)
        if (system->m_Collision->collisionMessages && IsActiveInHierarchy(*system))
            senders.push_back(system);
    for (ParticleSystem* system : senders)
    {
        if (!system->IsListed())
            continue;
        system->m_Particles.SwapCollisionEventBuffers();
        system->SendCollisionMessages();
    }
    for (size_t i = 0; i < list->systems.size();)
    {
        ParticleSystem* system = list->systems[i];
        ParticleSystemPlayState& state = *system->m_State;
        // A playing system that has stopped emitting and lost its last particle is finished. The
        // index stays for the system moved into its place.
        if (system->GetParticleCount() == 0 && state.playing && state.emissionStopped)
        {
            state.playing = false;
            RemoveFromActiveList(*system);
        }
        else
            ++i;
    }
}
