#pragma once
// The sixteen modules of a particle system: their stored settings (with
// their checks after a read) and what each computes in the step, at
// emission or on the renderer's copies.
#include <cstdint>
#include <unordered_map>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Particles/ParticleCurves.h"
#include "Runtime/Particles/ParticleSystemTypes.h"
#include "Runtime/Utilities/BitField.h"
#include "Runtime/Utilities/LinkedList.h"

class Mesh;
class Object;
class Transform;
class IRaycast;
class ParticleSystem;
struct ParticleArrays;

// The process-wide automatic seed: 0x1337 at start, incremented before each
// use (systems with randomSeed 0 draw their initial and shape seeds from it).
uint32_t NextAutomaticParticleSeed();
// Back to 0x1337 (tests that count seeds from the first restart).
void ResetAutomaticParticleSeed();

class InitialModule : public ParticleSystemModule
{
public:
    InitialModule();
    static const char* GetTypeString() { return "InitialModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency();
    void ResetSeed(const ParticleSystemSettings& settings);
    // Start values of particles [first, count).
    void Start(const ParticleSystemSettings& settings, ParticleArrays& particles, const Matrix4x4f& emitMatrix,
               size_t first, float systemTime);
    // Appends the particles of a recorded emission that are still alive
    // at its age (procedural mode); the first appended index.
    size_t EmitFromRecord(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                          ParticleArrays& particles, const DeferredEmission& record);
    // Gravity acceleration in the system's simulation space.
    Vector3f GetGravity(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state) const;
    // Gravity into velocity; module velocity and angular velocity cleared.
    void Update(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                ParticleArrays& particles, size_t first, size_t end, float dt) const;

    MinMaxCurve startLifetime;
    MinMaxCurve startSpeed;
    MinMaxGradient startColor;
    MinMaxCurve startSize;
    MinMaxCurve startRotation;
    float gravityModifier;
    float inheritVelocity;
    int32_t maxNumParticles;
    ParticleRandom random;
};

class EmissionModule : public ParticleSystemModule
{
public:
    static constexpr int kMaxBursts = 4;
    EmissionModule();
    static const char* GetTypeString() { return "EmissionModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency();
    // The particles due over (t0, t1] of a step of length dt: rateCount of
    // them from the rate, total adds the bursts (type 0). Updates the
    // emission pair. Counts saturate at what 32 bits hold.
    void ComputeEmissionCount(float& spacing, float& remainder, const Vector3f& emitterVelocity, float t0, float t1,
                              float dt, float duration, uint32_t& total, uint32_t& rateCount) const;
    int GetBurstCount() const { return m_BurstCount > kMaxBursts ? kMaxBursts : m_BurstCount; }

    int32_t m_Type;
    MinMaxCurve rate;
    uint16_t burstCounts[kMaxBursts];
    float burstTimes[kMaxBursts];
    uint8_t m_BurstCount;
};

struct ShapeMeshVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA32 color;
};

struct ShapeMeshTriangle
{
    float area;
    uint16_t indices[3];
};

class ShapeModule : public ParticleSystemModule
{
public:
    enum Type
    {
        kSphereVolume = 0,
        kSphereSurface,
        kHemisphereVolume,
        kHemisphereSurface,
        kConeBase,
        kBox,
        kMesh,
        kConeBaseRim,
        kConeVolume,
        kConeVolumeRim,
        kDisc,
        kDiscRim,
        kLine,
    };
    enum Placement
    {
        kVertex = 0,
        kEdge,
        kTriangle
    };

    ShapeModule();
    ~ShapeModule() override;
    static const char* GetTypeString() { return "ShapeModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency();
    void Initialize(ParticleSystem& owner, const ParticleSystemSettings& settings);
    void ResetSeed(const ParticleSystemSettings& settings);
    void UpdateMeshCache();
    void ClearMesh() { m_ResolvedMesh = nullptr; }
    void DetachMesh();
    void Start(const ParticleSystemPlayState& state, ParticleArrays& particles, const Matrix4x4f& emitMatrix,
               size_t first);
    // The local box new particles can reach for start distances near .. far.
    void GetBounds(Vector3f& outMin, Vector3f& outMax, const Vector3f& scale, float nearDistance,
                   float farDistance) const;

    size_t GetCachedVertexCount() const { return m_Vertices.size(); }
    size_t GetCachedTriangleCount() const { return m_Triangles.size(); }
    float GetTotalArea() const { return m_TotalArea; }
    Mesh* GetResolvedMesh() const { return m_ResolvedMesh; }
    ParticleSystem* GetOwner() const { return m_Owner; }
    // The owner's link in the mesh's users (the mesh sends it its changes).
    ListNode<Object> m_MeshNode;

    int32_t type;
    float radius;
    float angle;
    float length;
    float boxX, boxY, boxZ;
    float arc;
    int32_t placementMode;
    PPtr<Mesh> m_Mesh;
    bool randomDirection;

private:
    float Draw() { return ParticleRandomUnit(m_Random.Get()); }
    void InitializeParticle(const Matrix4x4f& emitMatrix, const Vector3f& scale, ParticleArrays& particles, size_t i,
                            Vector3f position, Vector3f direction, bool random);
    bool RandomMeshPoint(Vector3f& p, Vector3f& d, ColorRGBA32& color);
    Vector3f ConeTail(const Vector3f& b, Vector3f& d, bool volume, float sA, float cA, bool& random);

    Mesh* m_ResolvedMesh = nullptr;
    dynamic_array<ShapeMeshVertex> m_Vertices;
    dynamic_array<ShapeMeshTriangle> m_Triangles;
    float m_TotalArea = 0.0f;
    ParticleSystem* m_Owner = nullptr;
    Rand m_Random;
};

// ---- the modules whose behaviour comes later: stored settings only

class CurveModule : public ParticleSystemModule
{
public:
    CurveModule() : ParticleSystemModule(false) {}
    MinMaxCurve curve;
};

// The matrix that takes a module's values into the system's simulation
// space: none (false) when both are the same space; the local-to-world
// matrix for a local module in a world-space system; its inverse for a
// world module in a local-space system.
bool GetModuleSpaceMatrix(bool systemInWorldSpace, bool moduleInWorldSpace, const ParticleSystemPlayState& state,
                          Matrix4x4f& out);
// The normalized age of particle i, at least 0.
float NormalizedAge(const ParticleArrays& ps, size_t i);
// Whether all three axes are constants: the loops that need no age and no
// draws compute the same values.
bool AllConstant(const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z);

// Speeds mapped into [0, 1] through a range: scale and offset once per call.
struct SpeedMapping
{
    explicit SpeedMapping(const Vector2f& range);
    float operator()(const ParticleArrays& ps, size_t i) const;
    float scale, offset;
};

class SizeModule : public CurveModule
{
public:
    // sizes[i] *= max(curve at the normalized age, 0).
    void Update(const ParticleArrays& ps, float* sizes, size_t first, size_t end) const;
    static const char* GetTypeString() { return "SizeModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency() {}
};

class RotationModule : public CurveModule
{
public:
    // Angular velocity += curve at the normalized age (nothing without angular velocities).
    void Update(ParticleArrays& ps, size_t first, size_t end) const;
    // Closed form of a particle's whole life so far: rotation += the
    // integral of the curve over its age.
    void IntegrateProcedural(ParticleArrays& ps) const;
    static const char* GetTypeString() { return "RotationModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency() {}
};

class SizeBySpeedModule : public CurveModule
{
public:
    void Update(const ParticleArrays& ps, float* sizes, size_t first, size_t end) const;
    static const char* GetTypeString() { return "SizeBySpeedModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency();
    Vector2f range = Vector2f(0.0f, 1.0f);
};

class RotationBySpeedModule : public CurveModule
{
public:
    void Update(ParticleArrays& ps, size_t first, size_t end) const;
    static const char* GetTypeString() { return "RotationBySpeedModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency();
    Vector2f range = Vector2f(0.0f, 1.0f);
};

// Colours tinted by a gradient at a lookup value per particle.
void TintColors(const MinMaxGradient& gradient, uint32_t salt, const ParticleArrays& ps, ColorRGBA32* colors,
                size_t first, size_t end, float (*lookup)(const void*, const ParticleArrays&, size_t),
                const void* context);

class ColorModule : public ParticleSystemModule
{
public:
    ColorModule() : ParticleSystemModule(false) {}
    void Update(const ParticleArrays& ps, ColorRGBA32* colors, size_t first, size_t end) const;
    static const char* GetTypeString() { return "ColorModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency() {}
    MinMaxGradient gradient;
};

class ColorBySpeedModule : public ParticleSystemModule
{
public:
    ColorBySpeedModule() : ParticleSystemModule(false) {}
    void Update(const ParticleArrays& ps, ColorRGBA32* colors, size_t first, size_t end) const;
    static const char* GetTypeString() { return "ColorBySpeedModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency();
    MinMaxGradient gradient;
    Vector2f range = Vector2f(0.0f, 1.0f);
};

class UVModule : public ParticleSystemModule
{
public:
    UVModule() : ParticleSystemModule(false) {}
    void GetNumTiles(int& x, int& y) const
    {
        x = tilesX;
        y = tilesY;
    }
    // frames[i] for [first, end): the particle's place in the sheet's frame
    // range, [0, 1).
    void Update(const ParticleArrays& ps, float* frames, size_t first, size_t end) const;
    static const char* GetTypeString() { return "UVModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency();
    MinMaxCurve frameOverTime;
    int32_t tilesX = 1;
    int32_t tilesY = 1;
    int32_t animationType = 0;
    int32_t rowIndex = 0;
    float cycles = 1.0f;
    bool randomRow = true;
};

// The displacement box over lifetime T of a velocity (integrate 1) or force
// (integrate 2) module's three curves: lo and hi per axis times T (T^2);
// turned into the system's space by the inverse rotation of localToWorld
// when the module's values are in world space.
void ModuleDisplacementBounds(const MinMaxCurve* const axes[3], bool inWorldSpace, const Matrix4x4f& localToWorld,
                              float T, int integrations, Vector3f& outMin, Vector3f& outMax);

class VelocityModule : public ParticleSystemModule
{
public:
    VelocityModule() : ParticleSystemModule(false) {}
    // Module velocity += the three curves at the normalized age (in the system's space).
    void Update(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state, ParticleArrays& ps,
                size_t first, size_t end) const;
    // Closed form: position += the displacement over the age so far, module
    // velocity += the value now.
    void IntegrateProcedural(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                             ParticleArrays& ps) const;
    void GetBounds(const Matrix4x4f& localToWorld, float T, Vector3f& outMin, Vector3f& outMax) const
    {
        const MinMaxCurve* const axes[3] = {&x, &y, &z};
        ModuleDisplacementBounds(axes, inWorldSpace, localToWorld, T, 1, outMin, outMax);
    }
    static const char* GetTypeString() { return "VelocityModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency() {}
    MinMaxCurve x, y, z;
    bool inWorldSpace = false;
};

class ForceModule : public ParticleSystemModule
{
public:
    ForceModule() : ParticleSystemModule(false) {}
    // Velocity += the three curves at the normalized age times dt.
    void Update(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state, ParticleArrays& ps,
                size_t first, size_t end, float dt);
    // Closed form: velocity += the integral, position += the double
    // integral over the age so far.
    void IntegrateProcedural(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                             ParticleArrays& ps) const;
    void GetBounds(const Matrix4x4f& localToWorld, float T, Vector3f& outMin, Vector3f& outMax) const
    {
        const MinMaxCurve* const axes[3] = {&x, &y, &z};
        ModuleDisplacementBounds(axes, inWorldSpace, localToWorld, T * T, 2, outMin, outMax);
    }
    static const char* GetTypeString() { return "ForceModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency() {}
    MinMaxCurve x, y, z;
    bool inWorldSpace = false;
    bool randomizePerFrame = false;
    // Fresh draws of every step with randomizePerFrame; never reseeded.
    ParticleRandom perFrame;
};

class ExternalForcesModule : public ParticleSystemModule
{
public:
    ExternalForcesModule() : ParticleSystemModule(false) {}
    // Main thread, before the job: every enabled wind zone at the game time.
    static void PrepareWindZones(ParticleSystemPlayState& state);
    static void FreeWindZones(ParticleSystemPlayState& state) { state.windZones.clear(); }
    // Each zone's push, times the multiplier, into the velocities.
    void Update(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state, ParticleArrays& ps,
                size_t first, size_t end, float dt) const;
    static const char* GetTypeString() { return "ExternalForcesModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency() {}
    float multiplier = 1.0f;
};

class ClampVelocityModule : public ParticleSystemModule
{
public:
    ClampVelocityModule() : ParticleSystemModule(false) {}
    // Limits the total velocity of [first, end) (the particle's own velocity absorbs the change).
    void Update(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state, ParticleArrays& ps,
                size_t first, size_t end) const;
    static const char* GetTypeString() { return "ClampVelocityModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency();
    MinMaxCurve x, y, z, magnitude;
    bool inWorldSpace = false;
    bool separateAxis = false;
    float dampen = 1.0f;
};

// What an earlier world hit left for a voxel and direction of travel.
struct ParticleCollisionCacheEntry
{
    Vector3f normal;
    float distance;
    int32_t colliderInstanceID;
    int32_t bodyInstanceID;
};

// The world collision's cache of hits by voxel and direction. Entries are
// overwritten, never removed; past kMaxEntries new keys are not taken (a
// stream wandering through space would otherwise grow it without end).
class ParticleCollisionCache
{
public:
    static constexpr size_t kMaxEntries = size_t(1) << 16;
    // The voxel (y four times coarser) hashed, xor the dominant axis of
    // direction (0-5). Cells saturate into 32 bits; a non-finite coordinate
    // is cell 0.
    static uint64_t MakeKey(const Vector3f& point, const Vector3f& direction, float voxelSize);
    void Insert(uint64_t key, const ParticleCollisionCacheEntry& entry);
    const ParticleCollisionCacheEntry* Find(uint64_t key) const;
    size_t Size() const { return m_Entries.size(); }

private:
    // The keys are hashes already.
    struct Identity
    {
        size_t operator()(uint64_t key) const { return static_cast<size_t>(key); }
    };
    std::unordered_map<uint64_t, ParticleCollisionCacheEntry, Identity> m_Entries;
};

// One particle's collision of a step: distance is the largest float when
// there is none.
struct ParticleCollisionResult
{
    Vector3f normal;
    float distance;
    bool exact;
    int32_t colliderInstanceID;
    int32_t bodyInstanceID;
};

class CollisionModule : public ParticleSystemModule
{
public:
    enum
    {
        kPlanes = 0,
        kWorld = 1
    };
    enum
    {
        kHigh = 0,
        kMedium = 1,
        kLow = 2
    };
    static constexpr int kMaxPlanes = 6;
    CollisionModule();
    static const char* GetTypeString() { return "CollisionModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency();

    // Main thread, in the frame's preparation: the planes that resolve, in
    // simulation space, into the play state.
    void CapturePlanes(const ParticleSystemSettings& settings, ParticleSystemPlayState& state) const;
    static void ReleasePlanes(ParticleSystemPlayState& state);
    // The last part of a step: collides [first, count) of the system's
    // buffer (in its job; touches only that system and this module).
    void Update(ParticleSystem& system, ParticleArrays& ps, size_t first, float dt);
    const ParticleCollisionCache& GetCache() const { return m_Cache; }

    int32_t type = kPlanes;
    PPtr<Transform> planes[kMaxPlanes];
    float dampen = 0.0f;
    float bounce = 1.0f;
    float energyLossOnCollision = 0.0f;
    float minKillSpeed = 0.0f;
    float particleRadius = 0.01f;
    BitField collidesWith;
    int32_t quality = 0;
    float voxelSize = 0.5f;
    bool collisionMessages = false;

private:
    size_t CollidePlanes(const ParticleSystemPlayState& state, const ParticleArrays& ps, size_t first);
    // Rays of the window [lo, hi) (all of [first, count) without the cache);
    // the rest from the cache. Returns the rays cast.
    size_t CollideWorld(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                        IRaycast& raycast, const ParticleArrays& ps, size_t first, size_t lo, size_t hi, float dt,
                        bool useCache, size_t& served);
    void CollideWorldCached(const ParticleSystemSettings& settings, const ParticleSystemPlayState& state,
                            const ParticleArrays& ps, size_t i, float dt);
    void Respond(ParticleSystem& system, ParticleArrays& ps, size_t first, float dt);
    void ReflectParticle(ParticleSystem& system, ParticleArrays& ps, size_t i, const Vector3f& contact,
                         const Vector3f& normal, const Vector3f& v);

    ParticleCollisionCache m_Cache;
    // Scratch of one update, kept to spare the allocations.
    dynamic_array<ParticleCollisionResult> m_Results;
    dynamic_array<ParticleRay> m_Rays;
    dynamic_array<ParticleRayHit> m_Hits;
};

class SubModule : public ParticleSystemModule
{
public:
    static constexpr int kSlots = 6;
    enum Kind
    {
        kBirth = 0,
        kCollision = 1,
        kDeath = 2
    };
    SubModule() : ParticleSystemModule(false) {}
    // The resolved systems of a kind, first reference first (null and
    // unresolvable references skipped, so the lists are packed): at most
    // two. Main thread.
    int GetEmitters(int kind, ParticleSystem* out[2]) const;
    int GetBirthEmitters(ParticleSystem* out[2]) const { return GetEmitters(kBirth, out); }
    int GetCollisionEmitters(ParticleSystem* out[2]) const { return GetEmitters(kCollision, out); }
    int GetDeathEmitters(ParticleSystem* out[2]) const { return GetEmitters(kDeath, out); }
    // All six kinds in order: birth, collision, death.
    int GetSubEmitters(ParticleSystem* out[kSlots]) const;
    int GetSubEmitterCount(int kind) const
    {
        ParticleSystem* out[2];
        return kind >= 0 && kind <= 2 ? GetEmitters(kind, out) : 0;
    }
    // The birth emission of one step over [first, end) of the system's
    // buffer: each particle carries its own remainder of every birth
    // sub-emitter's rate in its emit accumulators.
    void Update(ParticleSystem& system, ParticleArrays& ps, size_t first, size_t end, float dt) const;
    static const char* GetTypeString() { return "SubModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency() {}
    // birth, birth1, collision, collision1, death, death1.
    PPtr<ParticleSystem> subEmitters[kSlots];
};
