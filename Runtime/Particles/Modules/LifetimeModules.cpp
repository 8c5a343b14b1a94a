// The modules that change particles over their lives or by their speed:
// rotation, velocity, force and the velocity limit in every simulation step;
// colour and size on the render-time copies.
#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Sphere.h"
#include "Runtime/Particles/Modules/ParticleModules.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Wind/WindZone.h"
#include "Runtime/Particles/ParticleArrays.h"

namespace
{
// Each use mixes its own salt with the particle's seed, so modules draw independently while one
// particle gets the same draw at every step. The procedural forms must use the same salts as the
// steps, or a particle would follow another curve there.
constexpr uint32_t kColorSalt = 0x591BC05Cu;
constexpr uint32_t kColorBySpeedSalt = 0x40EB95E4u;
constexpr uint32_t kForceSalt = 0x12460F3Bu;
constexpr uint32_t kClampVelocitySalt = 0x13371337u;
constexpr uint32_t kRotationSalt = 0x6AED452Eu;
constexpr uint32_t kRotationBySpeedSalt = 0xDEC4AEA1u;
constexpr uint32_t kSizeSalt = 0x8D2C8431u;
constexpr uint32_t kSizeBySpeedSalt = 0xF3857F6Fu;
constexpr uint32_t kVelocitySalt = 0xE0FBD834u;
// The sheet has two salts so that a particle's random row does not depend on its frame curve draw.
constexpr uint32_t kSheetCurveSalt = 0x13740583u;
constexpr uint32_t kSheetRowSalt = 0xAF502044u;

// The limit rule: above L the value moves towards L by dampen of the excess.
inline float Limit(float m, float L, float dampen)
{
    // With m 10, L 4 and dampen 0.25 the result is 1 + 7.5 = 8.5. A dampen of 1 cuts straight to
    // the limit and 0 leaves the value alone. No time step enters, so the effect depends on how
    // often it is applied.
    return L < m ? L * dampen + (1.0f - dampen) * m : m;
}
}

// Returns false and leaves out untouched when both spaces agree, so callers may use the matrix
// only after true. Otherwise it leads from the module's space to the system's.
bool GetModuleSpaceMatrix(bool systemInWorldSpace, bool moduleInWorldSpace, const ParticleSystemPlayState& state,
                          Matrix4x4f& out)
{
    if (systemInWorldSpace == moduleInWorldSpace)
        return false;
    out = systemInWorldSpace ? state.localToWorld : state.worldToLocal;
    return true;
}

float NormalizedAge(const ParticleArrays& ps, size_t i)
{
    const float start = ps.startLifetime[i];
    // lifetime counts down: a start of 5 with 4 left gives 0.2. The test below turns negative ages
    // and the NaN of 0 / 0 into 0, but an age above 1 passes through.
    const float u = (start - ps.lifetime[i]) / start;
    return u > 0.0f ? u : 0.0f;
}

// One axis in another mode is enough to send all three down the general path.
bool AllConstant(const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z)
{
    return x.minMaxState == kMMCConstant && y.minMaxState == kMMCConstant && z.minMaxState == kMMCConstant;
}

namespace
{
// The three constants as a vector in the system's space.
Vector3f ConstantAxes(const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z, bool transform,
                      const Matrix4x4f& m)
{
    const Vector3f v(x.scalar, y.scalar, z.scalar);
    // Turned as a direction, so the matrix's translation has no part in it.
    return transform ? m.MultiplyVector3(v) : v;
}
}  // namespace

SpeedMapping::SpeedMapping(const Vector2f& range)
{
    const float width = range.y - range.x;
    scale = width != 0.0f ? 1.0f / width : 0.0f;
    offset = -range.x * scale;
}

float SpeedMapping::operator()(const ParticleArrays& ps, size_t i) const
{
    const float v = Magnitude(ps.velocity[i] + ps.animatedVelocity[i]) * scale + offset;
    // Speeds outside the range are clamped to its ends, and NaN becomes 0 because the first
    // comparison fails.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// ---- simulation steps

void RotationModule::Update(ParticleArrays& ps, size_t first, size_t end) const
{
    // The rotational speeds are touched only while the flag is set.
    if (!ps.usesRotationalSpeed)
        return;
    // The constant mode needs neither the age nor the draw.
    if (curve.minMaxState == kMMCConstant)
    {
        const float value = curve.scalar;
        float* w = ps.rotationalSpeed.data();
        for (size_t i = first; i < end; ++i)
            w[i] += value;
        return;
    }
    // Adds to the speed instead of setting it, so this module and the one by speed can both
    // contribute in a step.
    for (size_t i = first; i < end; ++i)
        ps.rotationalSpeed[i] +=
            curve.Evaluate(NormalizedAge(ps, i), ParticleRandomValue(ps.randomSeed[i], kRotationSalt));
}

void RotationBySpeedModule::Update(ParticleArrays& ps, size_t first, size_t end) const
{
    if (!ps.usesRotationalSpeed)
        return;
    // A constant curve does not depend on its input, so the square root for each particle's speed
    // is saved.
    if (curve.minMaxState == kMMCConstant)
    {
        const float value = curve.scalar;
        for (size_t i = first; i < end; ++i)
            ps.rotationalSpeed[i] += value;
        return;
    }
    const SpeedMapping speed(range);
    for (size_t i = first; i < end; ++i)
        ps.rotationalSpeed[i] += curve.Evaluate(speed(ps, i), ParticleRandomValue(ps.randomSeed[i], kRotationBySpeedSalt));
}

void VelocityModule::Update(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                            ParticleArrays& ps, size_t first, size_t end) const
{
    Matrix4x4f m;
    // A system that does not move with its transform simulates in world space, hence the negation.
    const bool transform = GetModuleSpaceMatrix(!settings.moveWithTransform, inWorldSpace, state, m);
    if (AllConstant(x, y, z))
    {
        // Converted to the system's space once, before the loop, because it is the same for all
        // particles.
        const Vector3f v = ConstantAxes(x, y, z, transform, m);
        Vector3f* out = ps.animatedVelocity.data();
        for (size_t i = first; i < end; ++i)
            out[i] += v;
        return;
    }
    for (size_t i = first; i < end; ++i)
    {
        const float u = NormalizedAge(ps, i);
        ParticleRandom random(ps.randomSeed[i], kVelocitySalt);
        // The order of the draws, x then y then z, is shared with IntegrateProcedural; changing it
        // in one place would make the two disagree.
        const float r1 = random.GetFloat(), r2 = random.GetFloat(), r3 = random.GetFloat();
        Vector3f v(x.Evaluate(u, r1), y.Evaluate(u, r2), z.Evaluate(u, r3));
        if (transform)
            v = m.MultiplyVector3(v);
        // Goes into animatedVelocity and leaves velocity as it is; code that needs the real motion
        // adds the two.
        ps.animatedVelocity[i] += v;
    }
}

void ForceModule::Update(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                         ParticleArrays& ps, size_t first, size_t end, float dt)
{
    Matrix4x4f m;
    const bool transform = GetModuleSpaceMatrix(!settings.moveWithTransform, inWorldSpace, state, m);
    // Constant forces need no draws (with fresh draws per step the module's
    // generator must still advance as it would).
    if (AllConstant(x, y, z) && !randomizePerFrame)
    {
        // The force acts as an acceleration, with no mass, so a step adds force times dt to the
        // velocity.
        const Vector3f add = ConstantAxes(x, y, z, transform, m) * dt;
        Vector3f* out = ps.velocity.data();
        for (size_t i = first; i < end; ++i)
            out[i] += add;
        return;
    }
    for (size_t i = first; i < end; ++i)
    {
        const float u = NormalizedAge(ps, i);
        float r1, r2, r3;
        if (randomizePerFrame)
        {
            // These draws come from the module's own generator and change it, so the outcome
            // depends on the number and order of particles visited.
            r1 = perFrame.GetFloat();
            r2 = perFrame.GetFloat();
            r3 = perFrame.GetFloat();
        }
        else
        {
            // Seeded afresh from the particle, so it gets the same three draws at every step and
            // its force changes only as the curves do.
            ParticleRandom random(ps.randomSeed[i], kForceSalt);
            r1 = random.GetFloat();
            r2 = random.GetFloat();
            r3 = random.GetFloat();
        }
        Vector3f f(x.Evaluate(u, r1), y.Evaluate(u, r2), z.Evaluate(u, r3));
        if (transform)
            f = m.MultiplyVector3(f);
        ps.velocity[i] += f * dt;
    }
}

void ClampVelocityModule::Update(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                                 ParticleArrays& ps, size_t first, size_t end) const
{
    if (!separateAxis)
    {
        const bool constant = magnitude.minMaxState == kMMCConstant;
        const float constantLimit = magnitude.scalar;
        for (size_t i = first; i < end; ++i)
        {
            const float L = constant ? constantLimit
                                     : magnitude.Evaluate(NormalizedAge(ps, i),
                                                          ParticleRandomValue(ps.randomSeed[i], kClampVelocitySalt));
            const Vector3f v = ps.velocity[i] + ps.animatedVelocity[i];
            const float s = Magnitude(v);
            // A particle almost at rest has no usable direction; zero avoids the division and
            // makes the total velocity exactly zero.
            const Vector3f d = s > 1e-5f ? v / s : Vector3f(0.0f, 0.0f, 0.0f);
            // The limit applies to the total, and the animated part is then taken off. With
            // velocity 6 and animated velocity 4 on one axis, limit 5 and dampen 1, the total 10
            // becomes 5 and velocity becomes 1.
            ps.velocity[i] = d * Limit(s, L, dampen) - ps.animatedVelocity[i];
        }
        return;
    }
    Matrix4x4f toSystem, toModule;
    const bool transform = GetModuleSpaceMatrix(!settings.moveWithTransform, inWorldSpace, state, toSystem);
    // The limits are per axis of the module's space, so velocities go there first and return
    // through toSystem. The inverse is needed only when the spaces differ.
    if (transform)
        toSystem.InvertAffine(toModule);
    for (size_t i = first; i < end; ++i)
    {
        const float u = NormalizedAge(ps, i);
        ParticleRandom random(ps.randomSeed[i], kClampVelocitySalt);
        const float r1 = random.GetFloat(), r2 = random.GetFloat(), r3 = random.GetFloat();
        Vector3f v = ps.velocity[i] + ps.animatedVelocity[i];
        if (transform)
            v = toModule.MultiplyVector3(v);
        const float limits[3] = {x.Evaluate(u, r1), y.Evaluate(u, r2), z.Evaluate(u, r3)};
        for (int a = 0; a < 3; ++a)
        {
            const float c = v[a];
            // Limit works on sizes, so the sign is set aside and put back: -8 with limit 2 and
            // dampen 0.5 becomes -5.
            v[a] = (c < 0.0f ? -1.0f : 1.0f) * Limit(std::fabs(c), limits[a], dampen);
        }
        if (transform)
            v = toSystem.MultiplyVector3(v);
        ps.velocity[i] = v - ps.animatedVelocity[i];
    }
}

// ---- render-time values

void SizeModule::Update(const ParticleArrays& ps, float* sizes, size_t first, size_t end) const
{
    if (curve.minMaxState == kMMCConstant)
    {
        // Negative factors count as 0, so a size never flips its sign here. The general path below
        // does the same for each particle.
        const float value = curve.scalar > 0.0f ? curve.scalar : 0.0f;
        for (size_t i = first; i < end; ++i)
            sizes[i] *= value;
        return;
    }
    for (size_t i = first; i < end; ++i)
    {
        const float value = curve.Evaluate(NormalizedAge(ps, i), ParticleRandomValue(ps.randomSeed[i], kSizeSalt));
        // Multiplies what is already there, so the factors of several size modules combine.
        sizes[i] *= value > 0.0f ? value : 0.0f;
    }
}

void SizeBySpeedModule::Update(const ParticleArrays& ps, float* sizes, size_t first, size_t end) const
{
    const SpeedMapping speed(range);
    for (size_t i = first; i < end; ++i)
    {
        const float value = curve.Evaluate(speed(ps, i), ParticleRandomValue(ps.randomSeed[i], kSizeBySpeedSalt));
        sizes[i] *= value > 0.0f ? value : 0.0f;
    }
}

// Shared by both colour modules, which differ only in salt and in the lookup that gives the
// gradient time. The lookup is a plain function pointer, so any state it needs has to travel
// through context.
void TintColors(const MinMaxGradient& gradient, uint32_t salt, const ParticleArrays& ps, ColorRGBA32* colors,
                size_t first, size_t end, float (*lookup)(const void*, const ParticleArrays&, size_t),
                const void* context)
{
    OptimizedGradient prepared[2];
    // Done once before the loop, so that each particle pays only for evaluating the prepared form.
    gradient.Prepare(prepared);
    const uint32_t minColor = ColorToWord(gradient.minColor), maxColor = ColorToWord(gradient.maxColor);
    for (size_t i = first; i < end; ++i)
    {
        uint32_t tint;
        const int16_t mode = gradient.minMaxState;
        // A single colour needs neither the lookup nor a draw.
        if (mode == kMMGColor)
            tint = maxColor;
        else
        {
            const uint32_t T = QuantizeGradientTime(lookup(context, ps, i));
            uint32_t k = 0;
            if (mode == kMMGRandomBetweenTwoColors || mode == kMMGRandomBetweenTwoGradients)
            {
                // Only the two random modes draw. The byte k comes from the particle's seed, so
                // its blend stays the same for as long as it lives.
                ParticleRandom random(ps.randomSeed[i], salt);
                random.GetFloatAndByte(k);
            }
            if (mode == kMMGGradient)
                tint = EvaluateOptimizedGradient(prepared[0], T);
            else if (mode == kMMGRandomBetweenTwoColors)
                tint = Lerp8(minColor, maxColor, k);
            else if (mode == kMMGRandomBetweenTwoGradients)
                tint = Lerp8(EvaluateOptimizedGradient(prepared[1], T), EvaluateOptimizedGradient(prepared[0], T), k);
            else
                tint = maxColor;
        }
        // The tint multiplies the colour already present, so both colour modules can act on the
        // same array.
        colors[i] = Modulate(colors[i], WordToColor(tint));
    }
}

void ColorModule::Update(const ParticleArrays& ps, ColorRGBA32* colors, size_t first, size_t end) const
{
    TintColors(gradient, kColorSalt, ps, colors, first, end,
               [](const void*, const ParticleArrays& p, size_t i) { return NormalizedAge(p, i); }, nullptr);
}

void ColorBySpeedModule::Update(const ParticleArrays& ps, ColorRGBA32* colors, size_t first, size_t end) const
{
    const SpeedMapping speed(range);
    // The lambda captures nothing, as a function pointer requires; the mapping goes in as context
    // and is a local that outlives the call.
    TintColors(gradient, kColorBySpeedSalt, ps, colors, first, end,
               [](const void* mapping, const ParticleArrays& p, size_t i) {
                   return (*static_cast<const SpeedMapping*>(mapping))(p, i);
               },
               &speed);
}

void UVModule::Update(const ParticleArrays& ps, float* frames, size_t first, size_t end) const
{
    const float h = 1.0f / float(tilesY);
    // The start of the fixed row as a fraction of the sheet: with 4 rows and row index 2, h is
    // 0.25 and the row starts at 0.5.
    const float fixedRow = h * std::floor(float(tilesY) * (h * float(rowIndex)));
    for (size_t i = first; i < end; ++i)
    {
        const float c = frameOverTime.Evaluate(NormalizedAge(ps, i), ParticleRandomValue(ps.randomSeed[i], kSheetCurveSalt));
        const float cycle = c * cycles;
        // Keeps the fraction within the current cycle: a curve value of 0.6 over 3 cycles is 1.8,
        // so 0.8. A value that ends on a whole number wraps to 0, the first frame.
        float p = cycle - std::floor(cycle);
        // Catches NaN from a non-finite curve value, and a tiny negative number whose fraction
        // rounds up to 1.
        if (!(p >= 0.0f && p < 1.0f))
            p = 0.0f;
        // Type 0 runs through the whole sheet; any other type stays within one row.
        if (animationType == 0)
        {
            frames[i] = p;
            continue;
        }
        float w = fixedRow;
        if (randomRow)
        {
            // A draw of exactly 1 would name the row past the sheet: the last row.
            const float row =
                std::min(std::floor(float(tilesY) * ParticleRandomValue(ps.randomSeed[i], kSheetRowSalt)), float(tilesY - 1));
            // The row comes from the particle's seed alone, so it does not change between frames.
            w = h * row;
        }
        // Maps p from the row's start to its end: with w 0.5, h 0.25 and p 0.8 this is 0.1 + 0.6 =
        // 0.7.
        frames[i] = (1.0f - p) * w + p * (w + h);
    }
}

// ---- wind

void ExternalForcesModule::PrepareWindZones(ParticleSystemPlayState& state)
{
    // Rebuilt from empty as plain values, so Update works from the records alone and does not
    // touch zones or transforms.
    state.windZones.clear_keep_capacity();
    WindZoneList* head = GetWindZoneList();
    if (head == nullptr)
        return;
    const TimeManager* time = GetTimeManagerPtr();
    const float now = time != nullptr ? static_cast<float>(time->GetCurTime()) : 0.0f;
    // The list is circular and head is a marker without a zone of its own; an empty list has
    // head->next equal to head.
    for (WindZoneListNode* node = head->next; node != head; node = node->next)
    {
        const WindZone* zone = node->owner;
        const GameObject* go = zone != nullptr ? zone->GetGameObjectPtr() : nullptr;
        Transform* transform = go != nullptr ? go->GetTransformComponent() : nullptr;
        if (transform == nullptr)
            continue;
        ParticleWindZone record;
        record.position = transform->GetPosition();
        record.direction = transform->GetLocalToWorldMatrix().GetAxisZ();
        record.mode = zone->GetMode();
        record.radius = zone->GetRadius();
        // The phase of the pulse: at frequency 1 the first cosine takes 2 seconds for a full turn.
        const float a = now * 3.1415927f * zone->GetWindPulseFrequency();
        // Three cosines at unrelated speeds make the gusts look irregular; the factor brings their
        // sum back to about -1 to 1.
        const float p = (std::cos(a) + std::cos(0.375f * a) + std::cos(0.05f * a)) * 0.333f;
        // The pulse swings around the main strength: main 2 with magnitude 0.5 moves between about
        // 1 and 3.
        record.strength = zone->GetWindMain() * (zone->GetWindPulseMagnitude() * p + 1.0f);
        state.windZones.push_back(record);
    }
}

void ExternalForcesModule::Update(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                                  ParticleArrays& ps, size_t first, size_t end, float dt) const
{
    // In a world-space system L is used as constructed, so this relies on the default matrix being
    // the identity.
    Matrix4x4f L;
    if (settings.moveWithTransform)
        L = state.worldToLocal;
    // Built from centre and half extents. The test below needs the bounds and the zone's centre in
    // the same space, which is why the centre goes through L first.
    const AABB bounds((state.minBounds + state.maxBounds) * 0.5f, (state.maxBounds - state.minBounds) * 0.5f);
    for (const ParticleWindZone& zone : state.windZones)
    {
        const float s = zone.strength * multiplier;
        if (zone.mode == 0)
        {
            // A directional zone pushes all particles alike, wherever they are, so the change of
            // velocity is computed once.
            const Vector3f push = L.MultiplyVector3(zone.direction) * (s * dt);
            for (size_t i = first; i < end; ++i)
                ps.velocity[i] += push;
        }
        else if (zone.mode == 1)
        {
            const Vector3f c = L.MultiplyPoint3(zone.position);
            // One test for the whole system spares the loop when the zone cannot reach any
            // particle within the bounds.
            if (!IntersectAABBSphere(bounds, Sphere(c, zone.radius)))
                continue;
            for (size_t i = first; i < end; ++i)
            {
                // Points from the particle to the centre, so a positive strength pulls inwards and
                // a negative one pushes out.
                const Vector3f v = c - ps.position[i];
                const float dist = Magnitude(v);
                // At the centre there is no direction to divide by; written as a negation, the
                // test skips NaN as well.
                if (!(dist > 1e-5f))
                    continue;
                // The pull fades with the square of the distance: at half the radius f is 0.5 and
                // 0.75 of the strength remains, and from the radius outwards nothing. A radius of
                // 0 gives infinity, clamped to 1, so no force.
                const float f = std::clamp(dist / zone.radius, 0.0f, 1.0f);
                ps.velocity[i] += v / dist * (s * (1.0f - f * f) * dt);
            }
        }
    }
}

// ---- closed forms of the procedural mode

namespace
{
// The pairs of three axes: fast forms only when all three have them.
void BuildAxisPairs(const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z, bool twice,
                    IntegratedCurvePair out[3])
{
    // One flag for all three axes: a single curve without the optimized form sends the others down
    // the general one too. twice asks for the second integral instead of the first.
    const bool optimized = x.isOptimized && y.isOptimized && z.isOptimized;
    out[0].Build(x, optimized, twice);
    out[1].Build(y, optimized, twice);
    out[2].Build(z, optimized, twice);
}
}  // namespace

void RotationModule::IntegrateProcedural(ParticleArrays& ps) const
{
    // A constant integrates to itself times the age.
    if (curve.minMaxState == kMMCConstant)
    {
        // The start lifetime times the normalized age is the age in seconds, so the result comes
        // from the age alone and needs no earlier steps.
        for (size_t i = 0; i < ps.Count(); ++i)
            ps.rotation[i] += ps.startLifetime[i] * NormalizedAge(ps, i) * curve.scalar;
        return;
    }
    IntegratedCurvePair pair;
    pair.Build(curve, curve.isOptimized, false);
    // The integral runs over normalized age, so the lifetime turns it into seconds. For a speed of
    // 2u over a 4 second life, at u 0.5 the integral is 0.25 and the rotation 1.
    for (size_t i = 0; i < ps.Count(); ++i)
        ps.rotation[i] += ps.startLifetime[i] *
                          pair.Evaluate(NormalizedAge(ps, i), ParticleRandomValue(ps.randomSeed[i], kRotationSalt));
}

void VelocityModule::IntegrateProcedural(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                                         ParticleArrays& ps) const
{
    Matrix4x4f m;
    const bool transform = GetModuleSpaceMatrix(!settings.moveWithTransform, inWorldSpace, state, m);
    if (AllConstant(x, y, z))
    {
        const Vector3f v = ConstantAxes(x, y, z, transform, m);
        for (size_t i = 0; i < ps.Count(); ++i)
        {
            // A constant velocity moves a particle by velocity times age; the velocity itself is
            // still added below for code that reads the particle's speed.
            ps.position[i] += v * (ps.startLifetime[i] * NormalizedAge(ps, i));
            ps.animatedVelocity[i] += v;
        }
        return;
    }
    IntegratedCurvePair pairs[3];
    BuildAxisPairs(x, y, z, false, pairs);
    for (size_t i = 0; i < ps.Count(); ++i)
    {
        const float T = ps.startLifetime[i], u = NormalizedAge(ps, i);
        // Salt and draw order match Update, and the same draws serve both the integral and the
        // velocity, so the position and the speed belong to one curve.
        ParticleRandom random(ps.randomSeed[i], kVelocitySalt);
        const float r1 = random.GetFloat(), r2 = random.GetFloat(), r3 = random.GetFloat();
        Vector3f d(pairs[0].Evaluate(u, r1), pairs[1].Evaluate(u, r2), pairs[2].Evaluate(u, r3));
        // Only the displacement takes the lifetime factor; v below is already a velocity at this
        // age.
        d *= T;
        Vector3f v(x.Evaluate(u, r1), y.Evaluate(u, r2), z.Evaluate(u, r3));
        if (transform)
        {
            d = m.MultiplyVector3(d);
            v = m.MultiplyVector3(v);
        }
        ps.position[i] += d;
        ps.animatedVelocity[i] += v;
    }
}

void ForceModule::IntegrateProcedural(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                                      ParticleArrays& ps) const
{
    Matrix4x4f m;
    const bool transform = GetModuleSpaceMatrix(!settings.moveWithTransform, inWorldSpace, state, m);
    if (AllConstant(x, y, z))
    {
        const Vector3f f = ConstantAxes(x, y, z, transform, m);
        for (size_t i = 0; i < ps.Count(); ++i)
        {
            const float age = ps.startLifetime[i] * NormalizedAge(ps, i);
            // The usual motion under constant acceleration: a force of 2 at age 3 adds 9 to the
            // position and 6 to the velocity.
            ps.position[i] += f * (0.5f * age * age);
            ps.velocity[i] += f * age;
        }
        return;
    }
    IntegratedCurvePair once[3], twice[3];
    // The first integral of the force gives the change of velocity, the second the change of
    // position; both come from the same curves.
    BuildAxisPairs(x, y, z, false, once);
    BuildAxisPairs(x, y, z, true, twice);
    for (size_t i = 0; i < ps.Count(); ++i)
    {
        const float T = ps.startLifetime[i], u = NormalizedAge(ps, i);
        ParticleRandom random(ps.randomSeed[i], kForceSalt);
        // A braced list is evaluated from left to right, so x, y and z get their draws in the same
        // order as in Update.
        const float r[3] = {random.GetFloat(), random.GetFloat(), random.GetFloat()};
        Vector3f dv, dp;
        for (int a = 0; a < 3; ++a)
        {
            dv[a] = T * once[a].Evaluate(u, r[a]);
            // Each integration over normalized age brings one factor of T, hence T squared here. A
            // force of 2 over a 4 second life at u 0.5 gives integrals of 1 and 0.25, so dv is 4
            // and dp is 4, as the constant formulas give at age 2.
            dp[a] = T * T * twice[a].Evaluate(u, r[a]);
        }
        if (transform)
        {
            dv = m.MultiplyVector3(dv);
            dp = m.MultiplyVector3(dp);
        }
        ps.position[i] += dp;
        ps.velocity[i] += dv;
    }
}
