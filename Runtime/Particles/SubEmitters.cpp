// Emissions that cross from a system to its sub-emitters: the frame's
// snapshots, the trigger of one particle event, the queue that keeps
// requests made in a job until the main thread runs them, and the emission
// into the sub-emitter with its catch-up.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Player/TimeManager.h"

namespace
{
// Hand-overs made at once (outside jobs) may chain: a sub-emitter's catch-up
// kills particles whose death emits again. Past this depth a request is
// dropped as a full queue drops it (the main thread alone runs them).
constexpr int kMaxImmediateDepth = 16;
// Main thread only (jobs queue their requests); per thread all the same.
thread_local int g_ImmediateDepth = 0;

// Bounds both the queue's reservation and the counting loop in PrepareSubEmitters, which can stop
// as soon as its sum gets this far.
constexpr size_t kMaxPendingRequests = 1024;

bool ActiveInHierarchy(const Component& component)
{
    const GameObject* go = component.GetGameObjectPtr();
    return go != nullptr && go->IsActive();
}

// A plain cast of a count above 0x7FFFFFFF would come out negative, and EmitFromRequest drops
// requests whose count is not positive.
int32_t SaturatedInt(uint32_t v)
{
    return v > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(v);
}
}

// Each kind owns two neighbouring slots, and empty ones are skipped, so the results are packed:
// with slot 2 empty and slot 3 filled, kind 1 returns one system at index 0. Requests address a
// system by this packed index, not by its slot.
int SubModule::GetEmitters(int kind, ParticleSystem* out[2]) const
{
    int count = 0;
    for (int slot = kind * 2; slot < kind * 2 + 2; ++slot)
        if (ParticleSystem* system = subEmitters[slot].Dereference())
            out[count++] = system;
    return count;
}

int SubModule::GetSubEmitters(ParticleSystem* out[kSlots]) const
{
    int count = 0;
    for (int kind = 0; kind < 3; ++kind)
        count += GetEmitters(kind, out + count);
    return count;
}

// TriggerSubEmitter relies on what this leaves behind: the snapshots to read and the capacity of
// the queue. Both are cleared before the enabled test, so with the module off no stale snapshot
// remains and triggers end at their range check.
void ParticleSystem::PrepareSubEmitters(float dt)
{
    for (std::vector<SubEmitterSnapshot>& list : m_Snapshots)
        list.clear();
    m_PendingCapacity = 0;
    if (!m_Sub->enabled)
        return;
    ParticleSystem* found[2];
    const int births = m_Sub->GetEmitters(SubModule::kBirth, found);
    if (births > 0)
    {
        // SubModule::Update keeps an emission remainder per particle for each birth emitter, and
        // stops at the number of accumulators the arrays hold.
        m_Particles.SetEmitAccumulatorCount(births);
        m_Staging.SetEmitAccumulatorCount(births);
    }
    size_t snapshots = 0;
    for (int kind = 0; kind < 3; ++kind)
    {
        const int n = m_Sub->GetEmitters(kind, found);
        for (int j = 0; j < n; ++j)
        {
            ParticleSystem& sub = *found[j];
            SubEmitterSnapshot snapshot;
            snapshot.emission = sub.m_Emission;
            snapshot.startDelay = sub.m_Settings.startDelay;
            // With FLT_MAX a looping sub-emitter does not run out in the age test of
            // SubModule::Update.
            snapshot.duration = sub.m_Settings.looping ? FLT_MAX : sub.m_Settings.lengthInSec;
            snapshot.startLifetime = sub.m_Initial.startLifetime.scalar;
            snapshot.system = &sub;
            m_Snapshots[kind].push_back(snapshot);
            sub.m_State->emissionStopped = true;
            sub.m_State->proceduralSuspended = true;
            sub.m_State->isSubEmitter = true;
            ++snapshots;
        }
    }
    // Outside a job TriggerSubEmitter hands requests over at once, so the queue needs no capacity.
    if (!m_State->updateInJob || snapshots == 0)
        return;
    // The events this frame could produce: the particles there are, and
    // those the frame's steps would add, counted step by step.
    const float t = std::min(std::max(m_Settings.speed, 0.0f) * dt, 30.0f);
    // Splits the time into equal steps of at most about 0.03 s: 0.1 s gives ceil(3.33) = 4 steps
    // of 0.025 s.
    const float step = t > 0.03f ? t / std::ceil(t / 0.03f) : t;
    const int64_t c0 = static_cast<int64_t>(m_Particles.Count());
    int64_t estimate = c0 + 5;
    if (step >= 1e-5f)
    {
        const int64_t steps = std::min<int64_t>(static_cast<int64_t>((m_State->timeDebt + t) / step), 1000);
        float spacing = 0.0f, remainder = 0.0f, time = m_State->systemTime;
        int64_t c = c0, sum = 0;
        for (int64_t j = 0; j < steps && sum < int64_t(kMaxPendingRequests); ++j)
        {
            float next = time + step;
            if (m_Settings.looping && next > m_Settings.lengthInSec)
                next -= m_Settings.lengthInSec;
            uint32_t total = 0, rate = 0;
            if (m_Emission.enabled)
                m_Emission.ComputeEmissionCount(spacing, remainder, Vector3f(), time, next, step,
                                                m_Settings.lengthInSec, total, rate);
            c += total;
            // A living particle may trigger in each step, so the running total is added once per
            // step. Starting from 10 particles with 3 born in each of two steps, c goes 13, 16 and
            // sum 13, 29, for an estimate of 16 + 5 + 29 = 50 per snapshot. Deaths are not
            // subtracted.
            sum += c;
            time = next;
        }
        if (steps >= 1)
            estimate = c + 5 + sum;
    }
    m_PendingCapacity = static_cast<size_t>(std::min<int64_t>(int64_t(kMaxPendingRequests), int64_t(snapshots) * estimate));
    m_State->pendingRequests.clear_keep_capacity();
    // Reserving here keeps the job's push_back within memory already held, because
    // TriggerSubEmitter drops requests once m_PendingCapacity is reached.
    m_State->pendingRequests.reserve(m_PendingCapacity);
}

// Here start is a time in the sub-emitter's run, duration the length of the step and cycle the end
// of the run. Spacing and remainder go in and out by reference, so the caller gets the leftover
// fraction back even when nothing is emitted.
void ParticleSystem::TriggerSubEmitter(ParticleArrays& ps, int kind, int k, size_t i, float start, float duration,
                                       float cycle, float& spacing, float& remainder)
{
    if (kind < 0 || kind > 2 || k < 0 || static_cast<size_t>(k) >= m_Snapshots[kind].size())
        return;
    const SubEmitterSnapshot& snapshot = m_Snapshots[kind][static_cast<size_t>(k)];
    if (!snapshot.emission.enabled)
        return;
    Vector3f position = ps.position[i];
    Vector3f velocity = ps.velocity[i] + ps.animatedVelocity[i];
    if (m_Settings.moveWithTransform)
    {
        // Requests travel in world space, since the two systems may simulate in different spaces;
        // EmitFromRequest converts to the target's local space where it needs to.
        position = m_State->localToWorld.MultiplyPoint3(position);
        velocity = m_State->localToWorld.MultiplyVector3(velocity);
    }
    uint32_t total = 0, rate = 0;
    // The counted interval is cut at the end of the run: start 4.99, step 0.025 and cycle 5 count
    // up to 5, not 5.015.
    snapshot.emission.ComputeEmissionCount(spacing, remainder, Vector3f(), start, std::min(cycle, start + duration),
                                           duration, snapshot.duration, total, rate);
    if (total == 0)
        return;
    SubEmitterRequest request;
    request.spacing = spacing;
    request.remainder = remainder;
    request.position = position;
    request.velocity = velocity;
    request.kind = kind;
    request.indexInKind = k;
    request.particleCount = SaturatedInt(total);
    request.rateCount = SaturatedInt(rate);
    request.stepLength = duration;
    request.subEmitterTime = start;
    request.age = 0.0f;
    if (!m_State->updateInJob)
    {
        if (g_ImmediateDepth < kMaxImmediateDepth)
            snapshot.system->EmitFromRequest(request, true);
        return;
    }
    if (m_State->pendingRequests.size() < m_PendingCapacity)
        m_State->pendingRequests.push_back(request);
}

void ParticleSystem::ExecutePendingRequests()
{
    if (m_State->pendingRequests.empty())
        return;
    // Taken out first: what the emissions trigger in turn goes straight into
    // staging buffers, never into this queue while it is walked.
    dynamic_array<SubEmitterRequest> requests(kMemParticles);
    requests.swap(m_State->pendingRequests);
    ParticleSystem* systems[3][2];
    int counts[3];
    // The targets are looked up afresh instead of through the snapshots' pointers, and a request
    // whose index lies beyond the present count is skipped.
    for (int kind = 0; kind < 3; ++kind)
        counts[kind] = m_Sub->GetEmitters(kind, systems[kind]);
    for (const SubEmitterRequest& request : requests)
        if (request.kind >= 0 && request.kind < 3 && request.indexInKind >= 0 &&
            request.indexInKind < counts[request.kind])
            systems[request.kind][request.indexInKind]->EmitFromRequest(request, false);
}

// Turns the parent particle's position and velocity into an emission frame and appends the new
// particles to the chosen buffer. The request is taken by value because its age is counted down
// here.
void ParticleSystem::EmitFromRequest(SubEmitterRequest request, bool toStaging)
{
    if (request.particleCount <= 0 || g_ImmediateDepth >= kMaxImmediateDepth)
        return;
    ++g_ImmediateDepth;
    const float length = Magnitude(request.velocity);
    const Vector3f d = length > 1e-5f ? request.velocity / length : Vector3f(0.0f, 0.0f, 0.0f);
    const float a = std::fabs(d.z);
    Matrix3x3f rotation;
    // The up hint depends on the direction: straight up gets (0, 0, 1), along z gets (0, 1, 0). A
    // particle almost at rest has a zero direction, and identity is used whenever no rotation can
    // be built.
    if (!LookRotationToMatrix(d, Vector3f(0.0f, a, 1.0f - a), &rotation))
        rotation.SetIdentity();
    Matrix4x4f frame;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            frame.Get(r, c) = rotation.Get(r, c);
    frame.Get(0, 3) = request.position.x;
    frame.Get(1, 3) = request.position.y;
    frame.Get(2, 3) = request.position.z;
    Vector3f velocity = request.velocity;
    if (m_Settings.moveWithTransform)
    {
        Matrix4x4f local = m_State->worldToLocal;
        local *= frame;
        frame = local;
        velocity = m_State->worldToLocal.MultiplyVector3(velocity);
    }
    float time = request.subEmitterTime;
    if (m_Settings.looping)
        time = std::fmod(time, m_Settings.lengthInSec);
    ParticleArrays& target = toStaging ? m_Staging : m_Particles;
    const int64_t old = static_cast<int64_t>(target.Count());
    // Clipped to the particle limit: with a limit of 1000, 990 present and 25 requested, 10 are
    // made. A full target gets none.
    const int64_t wanted = std::min<int64_t>(MaxParticles(), old + request.particleCount);
    if (wanted > old)
    {
        target.Resize(static_cast<size_t>(wanted));
        InitializeNewParticles(target, static_cast<size_t>(old), request.spacing, request.remainder, frame,
                               static_cast<uint32_t>(request.rateCount), velocity, time, request.stepLength, 0.0f);
        if (old == 0)
        {
            // The system is set playing for the particles it was just given, while its own
            // emission stays stopped.
            m_State->playing = true;
            m_State->emissionStopped = true;
            if (ActiveInHierarchy(*this))
                AddToActiveList(*this);
        }
        // The time the request waited, in fixed steps.
        const TimeManager* clock = GetTimeManagerPtr();
        const float f = clock != nullptr ? clock->GetFixedDeltaTime() : 0.0f;
        for (int steps = 0; f > 1e-4f && request.age >= f && steps < 1000; ++steps)
        {
            // An age of 0.05 at a fixed step of 0.02 runs two steps and leaves 0.01. The start
            // index is held to the present count, so it cannot point past the end if particles
            // have gone in an earlier step.
            SimulateStep(target, static_cast<size_t>(std::min<int64_t>(old, int64_t(target.Count()))), f);
            request.age -= f;
        }
    }
    --g_ImmediateDepth;
}

void SubModule::Update(ParticleSystem& system, ParticleArrays& ps, size_t first, size_t end, float dt) const
{
    const std::vector<SubEmitterSnapshot>& births = system.GetSubEmitterSnapshots(kBirth);
    for (size_t k = 0; k < births.size() && static_cast<int>(k) < ps.numEmitAccumulators; ++k)
    {
        const float delay = births[k].startDelay, duration = births[k].duration;
        for (size_t j = first; j < end && j < ps.Count(); ++j)
        {
            // The age at the beginning of this step: a start lifetime of 5 with 4.9 left and dt
            // 0.02 gives 0.08. Particles younger than one step are clamped to 0.
            const float age = std::max(ps.startLifetime[j] - ps.lifetime[j] - dt, 0.0f);
            const float t = age - delay;
            if (!(t >= 0.0f && t < duration))
                continue;
            float spacing = 0.0f, remainder = ps.emitAccumulator[k][j];
            system.TriggerSubEmitter(ps, kBirth, static_cast<int>(k), j, t, dt, duration, spacing, remainder);
            // Stored per particle, so fractions of an emission add up over the steps instead of
            // being lost.
            ps.emitAccumulator[k][j] = remainder;
        }
    }
}
