#pragma once
// The live particles of one buffer as a structure of arrays: index i of
// every array belongs to particle i, and every present array has the
// particle count as its length.
#include <cstddef>
#include <cstdint>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// One collision of a particle with a collider (filled by world collision),
// in world space; the body is the collider's rigid body or the collider.
struct ParticleCollisionEvent
{
    Vector3f intersection;
    Vector3f normal;
    Vector3f velocity;
    int32_t colliderInstanceID;
    int32_t bodyInstanceID;
};

struct ParticleArrays
{
    static constexpr int kMaxEmitAccumulators = 2;
    // Bytes per particle of a combined block holding every array (axes and
    // angular velocities included, no accumulators).
    static constexpr size_t kBytesPerParticle = 84;

    ParticleArrays();

    size_t Count() const { return position.size(); }
    void Resize(size_t n);
    void EnableAxisOfRotation();
    void EnableAngularVelocity();
    void SetCollisionEventsEnabled(bool on);
    void SetEmitAccumulatorCount(int k);
    void SwapParticles(size_t i, size_t j);
    void CopyParticle(size_t dst, size_t src);
    // Copies every particle of other to [at, at + other.Count()); the caller
    // has resized this buffer.
    void AppendFrom(const ParticleArrays& other, size_t at, bool withAxes, bool withAccumulators);
    // Every array a slice (not owned) of block, which holds room for n
    // particles (kBytesPerParticle each plus 4 per accumulator in use); the
    // count becomes n.
    void UseBlock(void* block, size_t n, bool withAxes, bool withAngularVelocity);
    // The current buffer collects the frame's events; the swap makes the
    // other current (emptied) and leaves these to be sent.
    void AddCollisionEvent(const ParticleCollisionEvent& event);
    // By body, ascending (stable), so each body is met in one run.
    void SortCollisionEvents();
    void SwapCollisionEventBuffers();
    void Clear() { Resize(0); }

    dynamic_array<Vector3f> position;
    dynamic_array<Vector3f> velocity;
    dynamic_array<Vector3f> animatedVelocity;
    dynamic_array<Vector3f> axisOfRotation;
    dynamic_array<float> rotation;
    dynamic_array<float> rotationalSpeed;
    dynamic_array<float> size;
    dynamic_array<ColorRGBA32> color;
    dynamic_array<uint32_t> randomSeed;
    dynamic_array<float> lifetime;
    dynamic_array<float> startLifetime;
    dynamic_array<float> emitAccumulator[kMaxEmitAccumulators];
    dynamic_array<ParticleCollisionEvent> collisionEvents[2];
    int32_t currentCollisionEventBuffer;
    int32_t numEmitAccumulators;
    bool usesAxisOfRotation;
    bool usesRotationalSpeed;
    bool usesCollisionEvents;
};
