// Bringing a system to where it would be after running a while without
// simulating all of it: the fast-forward and its window, prewarm, the
// procedural mode that records emissions and builds their particles in
// closed form, and the culling of invisible systems with the catch-up when
// they are seen again.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/Player/TimeManager.h"

namespace
{
// Systems a longest-lifetime walk visits at most, and how deep it goes:
// a scene's references can form long chains and diamonds whose paths
// multiply.
constexpr int kMaxChainVisits = 4096;
constexpr size_t kMaxChainDepth = 64;

// The longest a chain of sub-emitters keeps particles alive after a parent
// particle born with lifetime L. The path holds the systems already on the
// chain: a reference back to one of them ends that branch (systems naming
// each other would recurse for ever).
float LongestLifetimeChain(const ParticleSystem& system, float L, std::vector<const ParticleSystem*>& path,
                           int& visits)
{
    float S = 0.0f;
    ParticleSystem* subs[SubModule::kSlots];
    const int count = system.GetSubModule().GetSubEmitters(subs);
    path.push_back(&system);
    for (int k = 0; k < count; ++k)
    {
        const ParticleSystem* X = subs[k];
        if (std::find(path.begin(), path.end(), X) != path.end())
            continue;
        const float b = L + X->GetInitialModule().startLifetime.GetRange().second;
        S = std::max(S, b);
        if (path.size() < kMaxChainDepth && ++visits <= kMaxChainVisits)
            S = std::max(S, LongestLifetimeChain(*X, b, path, visits));
    }
    path.pop_back();
    return S;
}

// The skipped time's emission steps counted for the remainder: at most
// this many (a cycle of 100000 s at a fixed step of 1e-4 s would be 10^9).
constexpr int64_t kMaxRemainderSteps = int64_t(1) << 20;
}  // namespace

void ParticleSystem::Prewarm()
{
    if (m_Settings.prewarm && m_Settings.looping)
        Simulate(0.0f);
}

bool ParticleSystem::ComputeWindow(float t, float& w)
{
    ParticleSystemPlayState& state = *m_State;
    const float a = GetTimeManager().GetFixedDeltaTime();
    const float D = m_Settings.lengthInSec;
    const float L = m_Initial.startLifetime.GetRange().second;
    if (!m_Settings.looping && L + D < t)
        return false;
    float S = 0.0f;
    if (m_Sub->enabled)
    {
        std::vector<const ParticleSystem*> path;
        int visits = 0;
        S = LongestLifetimeChain(*this, L, path, visits);
    }
    const float c = std::max(L, S);
    const float e = std::fmod(t, a);
    w = e + c;
    const float f = t - c - e;
    float sign = 1.0f, g = 0.0f, h = 0.0f;
    if (!m_Settings.prewarm)
        w = std::min(e + c, t);
    if (m_Settings.prewarm || f >= 0.0f)
    {
        sign = f >= 0.0f ? 1.0f : -1.0f;
        g = std::fabs(f);
        h = f;
        // Raised by whole cycles; a cycle too short to move h ends in the
        // precision guard below rather than looping.
        if (h < 0.0f)
            h += D * std::ceil(-h / D);
        if (h < 0.0f)
            h = 0.0f;
    }
    state.systemTime = std::fmod(h, D);
    const float end = h + g;
    if (!(h + a > h) || !(end + a > end))
    {
        LogMessage("Precision issue while prewarming particle system - 'Duration' or 'Start Lifetime' is likely a too "
                   "large value.",
                   0, "", __LINE__, kLogModeError, GetInstanceID());
        return false;
    }
    // The emission remainder at the window's start, from the emissions of
    // the skipped time counted step by step.
    float spacing = 0.0f, remainder = 0.0f, r = h;
    if (r + 1e-4f < end)
    {
        for (int64_t steps = 0; steps < kMaxRemainderSteps; ++steps)
        {
            const float u = r + a;
            if (m_Emission.enabled)
            {
                uint32_t total = 0, rate = 0;
                m_Emission.ComputeEmissionCount(spacing, remainder, Vector3f(0.0f, 0.0f, 0.0f), std::fmod(r, D),
                                                std::fmod(u, D), a, D, total, rate);
            }
            if (!(u + 1e-4f < end))
                break;
            r = u;
        }
    }
    state.emissionRemainder = (sign > 0.0f ? remainder : 1.0f - remainder) + 1e-4f;
    return true;
}

void ParticleSystem::Simulate(float t)
{
    ParticleSystemPlayState& state = *m_State;
    m_Initial.ResetSeed(m_Settings);
    m_Shape.ResetSeed(m_Settings);
    state.stopped = true;
    state.emissionStopped = true;
    ClearParticles(true);
    Play(false);
    if (state.delayLeft > 0.0f)
    {
        const float left = state.delayLeft - t;
        state.delayLeft = std::max(left, 0.0f);
        t = std::max(-left, 0.0f);
    }
    float w = 0.0f;
    if (!ComputeWindow(t, w))
    {
        state.stopped = true;
        state.emissionStopped = true;
        ClearParticles(true);
        return;
    }
    const bool deferred = ProceduralAllowed();
    state.updateInJob = false;
    PrepareFrame(w);
    SimulateFrame(m_Particles, true, deferred, 0, w);
    CompleteFrame();
    state.playing = false;
    state.stopped = false;
    RemoveFromActiveList(*this);
}

void ParticleSystem::RecordDeferredEmission(uint32_t rate, uint32_t count, float time, float step)
{
    ParticleSystemPlayState& state = *m_State;
    int64_t sum = 0;
    for (const DeferredEmission& record : state.deferredEmissions)
        sum += record.count;
    const int64_t n = std::min<int64_t>(MaxParticles(), sum + int64_t(count));
    if (n <= sum)
        return;
    DeferredEmission record;
    record.time = time;
    record.age = 0.0f;
    record.remainder = state.emissionRemainder;
    record.spacing = state.emissionSpacing * step;
    record.count = static_cast<uint32_t>(n - sum);
    record.rateCount = rate;
    state.deferredEmissions.push_back(record);
}

void ParticleSystem::MaterializeDeferred(ParticleArrays& ps)
{
    ParticleSystemPlayState& state = *m_State;
    ps.Resize(0);
    Matrix4x4f matrix;
    if (!m_Settings.moveWithTransform)
        matrix = state.localToWorld;
    const Vector3f g = m_Initial.GetGravity(m_Settings, state);
    for (size_t j = 0; j < state.deferredEmissions.size();)
    {
        const DeferredEmission& record = state.deferredEmissions[j];
        const size_t first = m_Initial.EmitFromRecord(m_Settings, state, ps, record);
        if (first == ps.Count())
        {
            // Nothing of it is alive: the last record takes its place.
            state.deferredEmissions[j] = state.deferredEmissions.back();
            state.deferredEmissions.pop_back();
            continue;
        }
        if (m_Shape.enabled)
            m_Shape.Start(state, ps, matrix, first);
        for (size_t i = first; i < ps.Count(); ++i)
        {
            const size_t k = i - first;
            ParticleRandom random(ps.randomSeed[i], kParticleStartSpeedSalt);
            ps.velocity[i] *= m_Initial.startSpeed.Evaluate(record.time / m_Settings.lengthInSec, random.GetFloat());
            const float tau = k < record.rateCount ? record.age + (float(k) + record.remainder) * record.spacing
                                                   : record.age;
            ps.position[i] += ps.velocity[i] * tau + g * (0.5f * tau * tau);
            ps.velocity[i] += g * tau;
        }
        ++j;
    }
    if (m_Rotation->enabled)
        m_Rotation->IntegrateProcedural(ps);
    if (m_Velocity->enabled)
        m_Velocity->IntegrateProcedural(m_Settings, state, ps);
    if (m_Force->enabled)
        m_Force->IntegrateProcedural(m_Settings, state, ps);
}

// ---- culling

void ParticleSystem::Cull()
{
    if (!IsWorldPlaying())
        return;
    ParticleSystemPlayState& state = *m_State;
    state.culled = true;
    ClearParticles(false);
    state.cullTime = GetTimeManager().GetCurTime();
    RemoveFromActiveList(*this);
}

void ParticleSystem::OnBecameInvisible()
{
    const ParticleSystemRenderer* renderer = GetRenderer();
    if (renderer != nullptr && renderer->IsInScene() && !m_State->culled && ProceduralAllowed())
        Cull();
}

void ParticleSystem::OnBecameVisible()
{
    ParticleSystemPlayState& state = *m_State;
    if (!state.culled)
        return;
    state.culled = false;
    if (state.emissionStopped || !state.playing || !IsWorldPlaying() || !ProceduralAllowed())
        return;
    const float elapsed = static_cast<float>(GetTimeManager().GetCurTime() - state.cullTime);
    if (!m_Settings.looping && elapsed + state.systemTime > m_Settings.lengthInSec + m_Initial.startLifetime.scalar)
    {
        state.stopped = true;
        state.emissionStopped = true;
        ClearParticles(true);
        return;
    }
    Simulate(elapsed + float(state.loopCount) * m_Settings.lengthInSec + state.systemTime);
    Play(true);
}
