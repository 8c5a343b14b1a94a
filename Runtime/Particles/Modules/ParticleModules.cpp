/*
 * Works out how many particles a step emits, gives new particles their start values, applies
 * gravity and brings module settings into range. ComputeEmissionCount yields the counts; Start
 * then fills slots that already exist, while EmitFromRecord adds its own and drops those already
 * dead. Both draw from the InitialModule's generator, so the number and order of draws decide what
 * a fixed seed produces. Update adds gravity to the velocities and clears the per-step values. The
 * CheckConsistency methods change a curve's scalar first and call BuildOptimized afterwards.
 * Automatic seeds and the gravity warning use atomics shared by the whole process.
 */
#include "Runtime/Particles/Modules/ParticleModules.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Particles/ParticleArrays.h"

namespace
{
std::atomic<uint32_t> g_AutomaticSeed{0x1337u};
// Limits the gravity warning to one per process: exchange returns the old value, so a single
// caller sees false.
std::atomic<bool> g_DefaultGravityWarned{false};

// v clamped to [lo, hi]; NaN gives lo.
inline float ClampOrFloor(float v, float lo, float hi)
{
    // Written as v < lo, this test would let NaN through, because NaN fails v > hi as well.
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}
inline float AtLeast(float v, float lo)
{
    // NaN fails the comparison and gives lo. There is no upper limit, so infinity passes.
    return v >= lo ? v : lo;
}

// A non-negative count held in double, saturated into 32 bits (the stored
// rate may be anything up to the largest float).
inline uint32_t SaturatedCount(double s)
{
    if (!(s > 0.0))
        return 0u;
    // Tested before the cast, since converting a double beyond the range of uint32_t is undefined.
    // Within range the cast drops the fraction: 3.2 gives 3.
    if (s >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(s);
}

inline uint32_t SaturatedAdd(uint32_t a, uint32_t b)
{
    // Summed in 64 bits so it cannot wrap: 0xFFFFFFFF plus 30 stays 0xFFFFFFFF instead of becoming
    // 29.
    const uint64_t sum = static_cast<uint64_t>(a) + b;
    return sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

inline float NonNegative(float v)
{
    return v > 0.0f ? v : 0.0f;
}
}

uint32_t NextAutomaticParticleSeed()
{
    // fetch_add returns the value before the addition, so 1 is added again; the first seed after a
    // reset is 0x1338.
    return g_AutomaticSeed.fetch_add(1u) + 1u;
}

void ResetAutomaticParticleSeed()
{
    g_AutomaticSeed.store(0x1337u);
}

// ---- InitialModule

InitialModule::InitialModule()
    : ParticleSystemModule(true), gravityModifier(0.0f), inheritVelocity(0.0f), maxNumParticles(1000), random(0)
{
}

void InitialModule::CheckConsistency()
{
    // A NaN lifetime becomes 0.05, and infinity becomes 100000.
    startLifetime.scalar = ClampOrFloor(startLifetime.scalar, 0.05f, 100000.0f);
    startLifetime.BuildOptimized();
    startSize.scalar = AtLeast(startSize.scalar, 0.0f);
    startSize.BuildOptimized();
    if (maxNumParticles < 0)
        maxNumParticles = 0;
}

void InitialModule::ResetSeed(const ParticleSystemSettings& settings)
{
    // A fixed seed repeats the same sequence after each reset; a seed of 0 gives a new one each
    // time.
    random.SetSeed(settings.randomSeed != 0 ? settings.randomSeed : NextAutomaticParticleSeed());
}

namespace
{
// A new particle's start values at index i (its seed the generator's next
// word): the write Start and EmitFromRecord share.
void WriteStartParticle(ParticleArrays& ps, size_t i, const Vector3f& origin, const Vector3f& forward, float start,
                        float remaining, float size, float rotation, const ColorRGBA32& colour, ParticleRandom& random)
{
    ps.position[i] = origin;
    ps.velocity[i] = forward;
    ps.animatedVelocity[i] = Vector3f(0.0f, 0.0f, 0.0f);
    ps.startLifetime[i] = start;
    // Time left to live. Start passes the full lifetime here; EmitFromRecord passes it less the
    // time already elapsed.
    ps.lifetime[i] = remaining;
    ps.size[i] = size > 0.0f ? size : 0.0f;
    ps.rotation[i] = rotation;
    if (ps.usesRotationalSpeed)
        ps.rotationalSpeed[i] = 0.0f;
    ps.color[i] = colour;
    // This draw follows the caller's GetFloatAndByte. One more or one fewer draw would change all
    // later particles of a fixed seed.
    ps.randomSeed[i] = random.GetWord();
    if (ps.usesAxisOfRotation)
        ps.axisOfRotation[i] = Vector3f(0.0f, 0.0f, 1.0f);
    for (int a = 0; a < ps.numEmitAccumulators; ++a)
        ps.emitAccumulator[a][i] = 0.0f;
}
}  // namespace

// Fills the slots from first up to ps.Count(), so the caller must have resized the arrays
// beforehand. All of them share one system time and differ only by their random draws.
void InitialModule::Start(const ParticleSystemSettings& settings, ParticleArrays& ps, const Matrix4x4f& emitMatrix,
                          size_t first, float systemTime)
{
    const float u = systemTime / settings.lengthInSec;
    const uint32_t quantized = QuantizeGradientTime(u);
    const Vector3f origin = emitMatrix.GetPosition();
    const Vector3f forward = emitMatrix.GetAxisZ();
    const size_t count = ps.Count();
    for (size_t i = first; i < count; ++i)
    {
        uint32_t k;
        // One draw gives both r and k. Size, lifetime and rotation use the same r, so they vary
        // together within a particle.
        const float r = random.GetFloatAndByte(k);
        const ColorRGBA32 colour = startColor.Evaluate(quantized, k);
        const float size = startSize.Evaluate(u, r);
        const float life = startLifetime.Evaluate(u, r);
        const float rotation = startRotation.Evaluate(u, r);
        // NaN-safe floors: a NaN lifetime would never fall below 0.
        const float start = life > 1e-5f ? life : 1e-5f;
        WriteStartParticle(ps, i, origin, forward, start, start, size, rotation, colour, random);
    }
}

// Appends the record's surviving particles and returns the index of the first. The new ones run
// from there to ps.Count(), an empty range if none survived.
size_t InitialModule::EmitFromRecord(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                                     ParticleArrays& ps, const DeferredEmission& record)
{
    const float u = record.time / settings.lengthInSec;
    const uint32_t quantized = QuantizeGradientTime(u);
    Matrix4x4f emitMatrix;
    if (!settings.moveWithTransform)
        emitMatrix = state.localToWorld;
    const Vector3f origin = emitMatrix.GetPosition();
    const Vector3f forward = emitMatrix.GetAxisZ();
    const size_t first = ps.Count();
    // Room for all of them at once (the records' counts add up to at most
    // the maximum); cut to the living afterwards.
    ps.Resize(first + record.count);
    size_t i = first;
    for (uint32_t n = 0; n < record.count; ++n)
    {
        uint32_t k;
        const float r = random.GetFloatAndByte(k);
        const ColorRGBA32 colour = startColor.Evaluate(quantized, k);
        const float size = startSize.Evaluate(u, r);
        const float life = startLifetime.Evaluate(u, r);
        const float rotation = startRotation.Evaluate(u, r);
        // The first rateCount particles are spread over time, and the rest, the bursts, share the
        // record's age. With age 0.1, remainder 0.5 and spacing 0.02, particle 0 has lived 0.11
        // and particle 2 has lived 0.15.
        const float elapsed = n < record.rateCount ? record.age + (float(n) + record.remainder) * record.spacing
                                                   : record.age;
        const float start = life > 0.0f ? life : 0.0f;
        const float remaining = start - elapsed;
        // Already dead at its age (or NaN): not made, and no seed drawn.
        if (!(remaining >= 0.0f))
            continue;
        WriteStartParticle(ps, i, origin, forward, start, remaining, size, rotation, colour, random);
        // Advances only for a particle that was written, so the survivors stay packed without
        // gaps.
        ++i;
    }
    ps.Resize(i);
    return first;
}

Vector3f InitialModule::GetGravity(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state) const
{
    Vector3f g(0.0f, -9.81f, 0.0f);
    // Without physics the default above stands. The modifier is tested before the exchange, so a
    // system without gravity does not use up the one warning.
    if (IPhysics* physics = GetIPhysics())
        g = physics->GetGravity();
    else if (gravityModifier != 0.0f && !g_DefaultGravityWarned.exchange(true))
        ORVEX_LOG_WARNING("The ParticleSystem uses a gravityModifier, but the Physics Module is stripped, so using a "
                          "default value for gravity. Disable stripping in Player Settings to fix this.");
    g = g * gravityModifier;
    if (settings.moveWithTransform)
        g = state.worldToLocal.MultiplyVector3(g);
    return g;
}

void InitialModule::Update(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                           ParticleArrays& ps, size_t first, size_t end, float dt) const
{
    const Vector3f a = GetGravity(settings, state) * dt;
    // A velocity change no longer than 1e-4 is dropped for this step, not saved up; this also
    // skips the loop when the modifier is 0.
    if (SqrMagnitude(a) > 1e-8f)
        for (size_t i = first; i < end; ++i)
            ps.velocity[i] += a;
    // Cleared even when gravity was skipped, so that values from the previous step do not build
    // up.
    for (size_t i = first; i < end; ++i)
        ps.animatedVelocity[i] = Vector3f(0.0f, 0.0f, 0.0f);
    if (ps.usesRotationalSpeed)
        for (size_t i = first; i < end; ++i)
            ps.rotationalSpeed[i] = 0.0f;
}

// ---- EmissionModule

EmissionModule::EmissionModule() : ParticleSystemModule(true), m_Type(0), m_BurstCount(0)
{
    rate.SetConstant(1.0f);
    for (int i = 0; i < kMaxBursts; ++i)
    {
        // All slots get defaults, but none fires while m_BurstCount is 0.
        burstCounts[i] = 30;
        burstTimes[i] = 0.0f;
    }
}

void EmissionModule::CheckConsistency()
{
    rate.scalar = AtLeast(rate.scalar, 0.0f);
    rate.BuildOptimized();
    for (int i = 0; i < GetBurstCount(); ++i)
        burstTimes[i] = AtLeast(burstTimes[i], 0.0f);
}

// The fraction left over is carried from call to call in remainder. With a constant rate of 10, t0
// 1.0, t1 1.25 and remainder 0.7, n is 2.5 and the sum 3.2: 3 particles are due, remainder becomes
// 0.2 and spacing 0.4. Bursts raise total but not rateCount.
void EmissionModule::ComputeEmissionCount(float& spacing, float& remainder, const Vector3f& emitterVelocity, float t0,
                                          float t1, float dt, float duration, uint32_t& total,
                                          uint32_t& rateCount) const
{
    auto rateAt = [&](float x) { return static_cast<double>(NonNegative(rate.Evaluate(x, 1.0f))); };
    double n;
    bool wrapped = false;
    float a = 0.0f, b = 0.0f;
    if (m_Type == 1)
        n = static_cast<double>(Magnitude(emitterVelocity)) * rateAt(t1 / duration) * dt;
    else
    {
        a = NonNegative(t0);
        b = NonNegative(t1);
        float e = b;
        n = 0.0;
        // An end before the start means the system looped, so the step is split into 0 to b and a
        // to duration, each using the rate at its own end. With duration 5, t0 4.9, t1 0.1 and
        // rate 10, each part gives 1.
        if (b < a)
        {
            wrapped = true;
            n = static_cast<double>(b) * rateAt(b / duration);
            e = duration;
        }
        n += static_cast<double>(e - a) * rateAt(e / duration);
    }
    if (!(n == n) || n < 0.0)
        n = 0.0;
    spacing = n >= 1e-4 ? static_cast<float>(1.0 / n) : 1.0f;
    const double s = n + remainder;
    const uint32_t count = SaturatedCount(s);
    const double left = s - static_cast<double>(count);
    // After saturation the rest can be huge; it is discarded so that it does not flood later
    // steps.
    remainder = left >= 0.0 && left < 1.0 ? static_cast<float>(left) : 0.0f;
    rateCount = total = count;
    if (m_Type == 1)
        return;
    const int bursts = GetBurstCount();
    float windowEnd = b;
    if (wrapped)
    {
        for (int i = 0; i < bursts; ++i)
            if (burstTimes[i] >= 0.0f && burstTimes[i] < b)
                total = SaturatedAdd(total, burstCounts[i]);
        // The upper end is exclusive, so it is moved slightly past duration; otherwise a burst
        // timed exactly at the end would be missed on a loop.
        windowEnd = duration + 1e-4f;
    }
    // The start is included and the end is not, so a burst on the border of two steps fires in the
    // later one only.
    for (int i = 0; i < bursts; ++i)
        if (burstTimes[i] >= a && burstTimes[i] < windowEnd)
            total = SaturatedAdd(total, burstCounts[i]);
}

// ---- displacement boxes of the velocity and force modules

void ModuleDisplacementBounds(const MinMaxCurve* const axes[3], bool inWorldSpace, const Matrix4x4f& localToWorld,
                              float T, int integrations, Vector3f& outMin, Vector3f& outMax)
{
    for (int a = 0; a < 3; ++a)
    {
        // One integration turns a velocity curve into a displacement; a force curve needs two.
        const std::pair<float, float> range =
            integrations == 1 ? axes[a]->GetIntegratedRange() : axes[a]->GetDoubleIntegratedRange();
        outMin[a] = range.first * T;
        outMax[a] = range.second * T;
    }
    if (!inWorldSpace)
        return;
    Matrix4x4f inverse;
    localToWorld.InvertAffine(inverse);
    // A displacement has no position, so the translation is removed and only the turn and scale
    // remain. Otherwise an emitter far from the origin would shift the box by its own distance.
    inverse[12] = inverse[13] = inverse[14] = 0.0f;
    MinMaxAABB turned;
    TransformMinMaxAABB(MinMaxAABB(outMin, outMax), inverse, turned);
    outMin = turned.m_Min;
    outMax = turned.m_Max;
}

// ---- checks of the modules that are stored only

void SizeBySpeedModule::CheckConsistency()
{
    // The upper end is kept and the lower one gives way: 5 to 5 becomes 4.999 to 5. This keeps the
    // range from being empty.
    range.x = std::fmin(range.x, range.y - 0.001f);
}

void RotationBySpeedModule::CheckConsistency()
{
    // Here the lower end is kept instead: 5 to 5 becomes 5 to 5.001.
    range.y = std::fmax(range.y, range.x + 0.001f);
}

void ColorBySpeedModule::CheckConsistency()
{
    range.x = std::fmin(range.x, range.y - 0.001f);
}

void UVModule::CheckConsistency()
{
    if (animationType < 0)
        animationType = 0;
    if (animationType > 1)
        animationType = 1;
    if (tilesX < 1)
        tilesX = 1;
    // Must precede the rowIndex check, which uses tilesY - 1 as its limit; with tilesY 0 that
    // limit would be -1.
    if (tilesY < 1)
        tilesY = 1;
    const float whole = std::trunc(cycles);
    // Whole cycles only, at least one: 2.9 gives 2, while 0.5 and NaN give 1.
    cycles = whole >= 2.0f ? whole : 1.0f;
    if (rowIndex < 0)
        rowIndex = 0;
    if (rowIndex > tilesY - 1)
        rowIndex = tilesY - 1;
    frameOverTime.scalar = ClampOrFloor(frameOverTime.scalar, 0.0f, 1.0f);
    frameOverTime.BuildOptimized();
}

void ClampVelocityModule::CheckConsistency()
{
    dampen = ClampOrFloor(dampen, 0.0f, 1.0f);
    // The list holds pointers, so the loop changes the members themselves and not copies.
    for (MinMaxCurve* curve : {&x, &y, &z, &magnitude})
    {
        curve->scalar = AtLeast(curve->scalar, 0.0f);
        curve->BuildOptimized();
    }
}

// Starts with all mask bits set.
CollisionModule::CollisionModule() : ParticleSystemModule(false), collidesWith(0xFFFFFFFFu) {}

void CollisionModule::CheckConsistency()
{
    dampen = ClampOrFloor(dampen, 0.0f, 1.0f);
    // Unlike the two fractions around it, bounce may go above 1, up to 2.
    bounce = ClampOrFloor(bounce, 0.0f, 2.0f);
    energyLossOnCollision = ClampOrFloor(energyLossOnCollision, 0.0f, 1.0f);
    particleRadius = AtLeast(particleRadius, 0.01f);
}
