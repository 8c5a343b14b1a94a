#pragma once
// The stored main settings of a particle system, its run-time play state and
// the records that carry emissions between systems.
#include <cstdint>

#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class ParticleSystem;

// The salt of a particle's start-speed draw (emission and the closed form).
constexpr uint32_t kParticleStartSpeedSalt = 0x96AA4DE3u;

// Serialized directly in the ParticleSystem's own fields.
struct ParticleSystemSettings
{
    ParticleSystemSettings() { Reset(); }
    void Reset();
    // lengthInSec in [0.1, 100000], startDelay and speed at least 0 (NaN as
    // the floor).
    void CheckConsistency();
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    float lengthInSec;
    float startDelay;
    float speed;
    uint32_t randomSeed;
    bool looping;
    bool prewarm;
    bool playOnAwake;
    bool moveWithTransform;
};

// A hand-over of particles to a sub-emitter (filled by the sub-emitter
// module; the queue stays empty until that module runs).
struct SubEmitterRequest
{
    float spacing;
    float remainder;
    Vector3f position;
    Vector3f velocity;
    int32_t kind;
    int32_t indexInKind;
    int32_t particleCount;
    int32_t rateCount;
    float stepLength;
    float subEmitterTime;
    float age;
};

// An emission recorded instead of simulated (procedural catch-up).
struct DeferredEmission
{
    float time;
    float age;
    float remainder;
    float spacing;
    uint32_t count;
    uint64_t rateCount;
};

// One enabled wind zone as the frame's preparation saw it.
struct ParticleWindZone
{
    Vector3f position;
    Vector3f direction;
    int32_t mode;
    float radius;
    float strength;
};

struct ParticleCollisionPlane
{
    Vector3f normal;
    float distance;
};

// Run time only; nothing of it is stored.
struct ParticleSystemPlayState
{
    ParticleSystemPlayState();
    // system time += dt (ages of pending requests too); a looping clock
    // wraps at most once per call and counts the loop, another stops at the
    // cycle's length.
    void AdvanceClock(const ParticleSystemSettings& settings, float dt);
    void FreeSubEmitterSnapshots();

    float timeDebt;
    float delayLeft;
    bool playing;
    bool stopped;
    bool emissionStopped;
    int64_t raycastBudget;
    int64_t rayWindowStart;
    bool isSubEmitter;
    bool updateInJob;
    bool proceduralCapable;
    bool proceduralSuspended;
    bool culled;
    double cullTime;
    int32_t loopCount;
    Matrix4x4f localToWorld;
    Matrix4x4f worldToLocal;
    Vector3f emitterVelocity;
    Vector3f emitterScale;
    Vector3f minBounds;
    Vector3f maxBounds;
    float systemTime;
    dynamic_array<ParticleWindZone> windZones;
    dynamic_array<ParticleCollisionPlane> planes;
    dynamic_array<SubEmitterRequest> pendingRequests;
    dynamic_array<DeferredEmission> deferredEmissions;
    // The emission pair: spacing of the last step's rate particles and the
    // fraction of a particle carried to the next step.
    float emissionSpacing;
    float emissionRemainder;
};

// Base of every module: the enabled flag, stored first and aligned.
class ParticleSystemModule
{
public:
    explicit ParticleSystemModule(bool enabledByDefault) : enabled(enabledByDefault) {}
    virtual ~ParticleSystemModule() {}
    bool GetEnabled() const { return enabled; }
    void SetEnabled(bool on) { enabled = on; }

    template<class TransferFunction>
    void TransferBase(TransferFunction& transfer)
    {
        transfer.Transfer(enabled, "enabled");
        transfer.Align();
    }

    bool enabled;
};
