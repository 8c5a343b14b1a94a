#pragma once
// The sixteen modules of a particle system. The initial, shape and emission
// modules act here; the other thirteen hold their stored settings (with
// their checks after a read) and are not run yet.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Particles/ParticleCurves.h"
#include "Runtime/Particles/ParticleSystemTypes.h"
#include "Runtime/Utilities/BitField.h"
#include "Runtime/Utilities/LinkedList.h"

class Mesh;
class Object;
class Transform;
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

class SizeModule : public CurveModule
{
public:
    static const char* GetTypeString() { return "SizeModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency() {}
};

class RotationModule : public CurveModule
{
public:
    static const char* GetTypeString() { return "RotationModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency() {}
};

class SizeBySpeedModule : public CurveModule
{
public:
    static const char* GetTypeString() { return "SizeBySpeedModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency();
    Vector2f range = Vector2f(0.0f, 1.0f);
};

class RotationBySpeedModule : public CurveModule
{
public:
    static const char* GetTypeString() { return "RotationBySpeedModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency();
    Vector2f range = Vector2f(0.0f, 1.0f);
};

class ColorModule : public ParticleSystemModule
{
public:
    ColorModule() : ParticleSystemModule(false) {}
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

class VelocityModule : public ParticleSystemModule
{
public:
    VelocityModule() : ParticleSystemModule(false) {}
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
    static const char* GetTypeString() { return "ForceModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency() {}
    MinMaxCurve x, y, z;
    bool inWorldSpace = false;
    bool randomizePerFrame = false;
};

class ExternalForcesModule : public ParticleSystemModule
{
public:
    ExternalForcesModule() : ParticleSystemModule(false) {}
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
    static const char* GetTypeString() { return "ClampVelocityModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency();
    MinMaxCurve x, y, z, magnitude;
    bool inWorldSpace = false;
    bool separateAxis = false;
    float dampen = 1.0f;
};

class CollisionModule : public ParticleSystemModule
{
public:
    enum
    {
        kPlanes = 0,
        kWorld = 1
    };
    static constexpr int kMaxPlanes = 6;
    CollisionModule();
    static const char* GetTypeString() { return "CollisionModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency();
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
};

class SubModule : public ParticleSystemModule
{
public:
    static constexpr int kSlots = 6;
    SubModule() : ParticleSystemModule(false) {}
    static const char* GetTypeString() { return "SubModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    void CheckConsistency() {}
    // birth, birth1, collision, collision1, death, death1.
    PPtr<ParticleSystem> subEmitters[kSlots];
};
