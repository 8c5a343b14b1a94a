/*
 * Keeps particles as parallel arrays and applies each resize, swap, copy and append to the arrays
 * in use, so that one index stays one particle. Axes, rotational speeds and emit accumulators are
 * optional: two flags and a count decide whether an operation touches them. Collision events are
 * not indexed by particle; they go to one of two buffers while the other stays readable.
 */
#include "Runtime/Particles/ParticleArrays.h"

#include <algorithm>
#include <cstring>
#include <utility>

ParticleArrays::ParticleArrays()
    : position(kMemParticles), velocity(kMemParticles), animatedVelocity(kMemParticles),
      axisOfRotation(kMemParticles), rotation(kMemParticles), rotationalSpeed(kMemParticles), size(kMemParticles),
      color(kMemParticles), randomSeed(kMemParticles), lifetime(kMemParticles), startLifetime(kMemParticles),
      emitAccumulator{dynamic_array<float>(kMemParticles), dynamic_array<float>(kMemParticles)},
      collisionEvents{dynamic_array<ParticleCollisionEvent>(kMemParticles),
                      dynamic_array<ParticleCollisionEvent>(kMemParticles)},
      currentCollisionEventBuffer(0), numEmitAccumulators(0), usesAxisOfRotation(false), usesRotationalSpeed(false),
      usesCollisionEvents(false)
{
}

// New elements hold no defined values, so the caller must write them before reading. Optional
// arrays not in use are passed over, and their length may differ from Count().
void ParticleArrays::Resize(size_t n)
{
    position.resize_uninitialized(n, true);
    velocity.resize_uninitialized(n, true);
    animatedVelocity.resize_uninitialized(n, true);
    rotation.resize_uninitialized(n, true);
    size.resize_uninitialized(n, true);
    color.resize_uninitialized(n, true);
    randomSeed.resize_uninitialized(n, true);
    lifetime.resize_uninitialized(n, true);
    startLifetime.resize_uninitialized(n, true);
    if (usesAxisOfRotation)
        axisOfRotation.resize_uninitialized(n, true);
    if (usesRotationalSpeed)
        rotationalSpeed.resize_uninitialized(n, true);
    for (int k = 0; k < numEmitAccumulators; ++k)
        emitAccumulator[k].resize_uninitialized(n, true);
}

void ParticleArrays::EnableAxisOfRotation()
{
    // A repeated call must not touch the axes already stored.
    if (usesAxisOfRotation)
        return;
    usesAxisOfRotation = true;
    axisOfRotation.resize_initialized(Count(), Vector3f(0.0f, 1.0f, 0.0f));
}

void ParticleArrays::EnableAngularVelocity()
{
    if (usesRotationalSpeed)
        return;
    usesRotationalSpeed = true;
    rotationalSpeed.resize_initialized(Count(), 0.0f);
}

void ParticleArrays::SetCollisionEventsEnabled(bool on)
{
    usesCollisionEvents = on;
    if (!on)
    {
        collisionEvents[0].clear();
        collisionEvents[1].clear();
    }
}

void ParticleArrays::SetEmitAccumulatorCount(int k)
{
    if (k < 0)
        k = 0;
    if (k > kMaxEmitAccumulators)
        k = kMaxEmitAccumulators;
    // Only newly enabled accumulators are filled: going from 1 to 2 touches index 1 and leaves
    // index 0 with its running values. Lowering the count just makes the other methods ignore the
    // dropped arrays.
    for (int i = numEmitAccumulators; i < k; ++i)
        emitAccumulator[i].resize_initialized(Count(), 0.0f);
    numEmitAccumulators = k;
}

// A per-particle array added to the struct needs a line here and in Resize, CopyParticle,
// AppendFrom and UseBlock, or its values end up with the wrong particles.
void ParticleArrays::SwapParticles(size_t i, size_t j)
{
    std::swap(position[i], position[j]);
    std::swap(velocity[i], velocity[j]);
    std::swap(animatedVelocity[i], animatedVelocity[j]);
    std::swap(rotation[i], rotation[j]);
    std::swap(size[i], size[j]);
    std::swap(color[i], color[j]);
    std::swap(randomSeed[i], randomSeed[j]);
    std::swap(lifetime[i], lifetime[j]);
    std::swap(startLifetime[i], startLifetime[j]);
    if (usesAxisOfRotation)
        std::swap(axisOfRotation[i], axisOfRotation[j]);
    if (usesRotationalSpeed)
        std::swap(rotationalSpeed[i], rotationalSpeed[j]);
    for (int k = 0; k < numEmitAccumulators; ++k)
        std::swap(emitAccumulator[k][i], emitAccumulator[k][j]);
}

void ParticleArrays::CopyParticle(size_t dst, size_t src)
{
    position[dst] = position[src];
    velocity[dst] = velocity[src];
    animatedVelocity[dst] = animatedVelocity[src];
    rotation[dst] = rotation[src];
    size[dst] = size[src];
    color[dst] = color[src];
    randomSeed[dst] = randomSeed[src];
    lifetime[dst] = lifetime[src];
    startLifetime[dst] = startLifetime[src];
    if (usesAxisOfRotation)
        axisOfRotation[dst] = axisOfRotation[src];
    if (usesRotationalSpeed)
        rotationalSpeed[dst] = rotationalSpeed[src];
    for (int k = 0; k < numEmitAccumulators; ++k)
        emitAccumulator[k][dst] = emitAccumulator[k][src];
}

namespace
{
template<class T>
void CopyInto(dynamic_array<T>& to, const dynamic_array<T>& from, size_t at, size_t n)
{
    // memcpy does not allow null pointers even for zero bytes, hence the test. Nothing checks
    // bounds: the target must already hold at + n elements.
    if (n != 0)
        std::memcpy(to.data() + at, from.data(), n * sizeof(T));
}
}

// With 10 particles here and 4 in other, the caller resizes to 14 and passes at = 10, so indices
// 10 to 13 are written. If withAxes or withAccumulators is false, those arrays keep whatever the
// resize left in that range.
void ParticleArrays::AppendFrom(const ParticleArrays& other, size_t at, bool withAxes, bool withAccumulators)
{
    const size_t n = other.Count();
    CopyInto(position, other.position, at, n);
    CopyInto(velocity, other.velocity, at, n);
    CopyInto(animatedVelocity, other.animatedVelocity, at, n);
    CopyInto(rotation, other.rotation, at, n);
    CopyInto(size, other.size, at, n);
    CopyInto(color, other.color, at, n);
    CopyInto(randomSeed, other.randomSeed, at, n);
    CopyInto(lifetime, other.lifetime, at, n);
    CopyInto(startLifetime, other.startLifetime, at, n);
    // Arrays the source lacks take their fill values.
    if (usesRotationalSpeed)
    {
        if (other.usesRotationalSpeed)
            CopyInto(rotationalSpeed, other.rotationalSpeed, at, n);
        else
            for (size_t i = 0; i < n; ++i)
                rotationalSpeed[at + i] = 0.0f;
    }
    if (withAxes && usesAxisOfRotation)
    {
        if (other.usesAxisOfRotation)
            CopyInto(axisOfRotation, other.axisOfRotation, at, n);
        else
            for (size_t i = 0; i < n; ++i)
                axisOfRotation[at + i] = Vector3f(0.0f, 1.0f, 0.0f);
    }
    if (withAccumulators)
        for (int k = 0; k < numEmitAccumulators; ++k)
        {
            if (k < other.numEmitAccumulators)
                CopyInto(emitAccumulator[k], other.emitAccumulator[k], at, n);
            else
                for (size_t i = 0; i < n; ++i)
                    emitAccumulator[k][at + i] = 0.0f;
        }
}

void ParticleArrays::UseBlock(void* block, size_t n, bool withAxes, bool withAngularVelocity)
{
    uint8_t* at = static_cast<uint8_t*>(block);
    // Points one array at the current position and moves on by n elements; for n = 100 a float
    // array takes 400 bytes. The order of the calls is therefore the block's layout, and leaving
    // out an optional array shifts those after it. The accumulator count is read, not set, so it
    // must be settled beforehand.
    auto slice = [&](auto& array) {
        typedef typename std::remove_reference_t<decltype(array)>::value_type T;
        array.assign_external(reinterpret_cast<T*>(at), n);
        at += n * sizeof(T);
    };
    usesAxisOfRotation = withAxes;
    usesRotationalSpeed = withAngularVelocity;
    slice(position);
    slice(velocity);
    slice(animatedVelocity);
    slice(rotation);
    if (withAngularVelocity)
        slice(rotationalSpeed);
    slice(size);
    slice(color);
    slice(randomSeed);
    slice(lifetime);
    slice(startLifetime);
    if (withAxes)
        slice(axisOfRotation);
    for (int k = 0; k < numEmitAccumulators; ++k)
        slice(emitAccumulator[k]);
}

void ParticleArrays::AddCollisionEvent(const ParticleCollisionEvent& event)
{
    collisionEvents[currentCollisionEventBuffer].push_back(event);
}

void ParticleArrays::SortCollisionEvents()
{
    dynamic_array<ParticleCollisionEvent>& events = collisionEvents[currentCollisionEventBuffer];
    // Sorts the current buffer only, so it has to run before the swap. Body ids 7, 3, 7 become 3,
    // 7, 7, with the two 7s in the order they were added.
    std::stable_sort(events.begin(), events.end(),
                     [](const ParticleCollisionEvent& a, const ParticleCollisionEvent& b) {
                         return a.bodyInstanceID < b.bodyInstanceID;
                     });
}

void ParticleArrays::SwapCollisionEventBuffers()
{
    // XOR with 1 turns 0 into 1 and back. The clear follows the flip, so it empties the older
    // events and not the ones just collected.
    currentCollisionEventBuffer ^= 1;
    collisionEvents[currentCollisionEventBuffer].clear_keep_capacity();
}
