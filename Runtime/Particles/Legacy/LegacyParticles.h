#pragma once
// The legacy particles: one emitter (ellipsoid or mesh) per game object owns
// the particles and, once a frame, emits and then drives the animator, the
// world collider and the renderer of its own game object, which have no
// update of their own. Main thread only.
#include <cstdint>

#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Utilities/BitField.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;
class Transform;
struct ParticleRandom;

inline constexpr float kLegacyTwoPi = 6.28318548f;
// The transform of a component's game object, or null.
Transform* LegacyTransformOf(const Component& component);

// One particle. The managed particle value carries the same fields in the
// same order (its colour as four floats).
struct Particle
{
    Vector3f position;  // world space, or the emitter's frame without scale
    Vector3f velocity;
    float size;
    float rotation;  // radians about the view axis
    float angularVelocity;
    float energy;  // remaining life in seconds
    float startEnergy;
    ColorRGBA32 color;
};
static_assert(sizeof(Particle) == 48, "the legacy particle record");

typedef dynamic_array<Particle, 16> ParticleArray;

// What an emitter shares with its animator, collider and renderer each frame.
struct ParticleEmitterInfo
{
    Vector3f boundsMin;  // in the particles' space
    Vector3f boundsMax;
    float emitterMaxSize = 0.0f;
    float maxParticleSize = 0.0f;
    float maxEnergy = 0.0f;
    bool worldSpace = false;
    bool hasEmitted = false;
    bool isEmitting = false;

    ParticleEmitterInfo() { ClearBounds(); }
    void ClearBounds();
    void AddToBounds(const Vector3f& p);
};

// The four module-wide generators, seeded 2 to 5 at start-up and again when
// a level that replaces the scene has loaded.
ParticleRandom& GetLegacyAnimatorRandom();
ParticleRandom& GetLegacyEmitterRandom();
ParticleRandom& GetLegacyMeshRandom();
ParticleRandom& GetLegacyEmissionRandom();
// The class inits' and cleanups' re-seeding registrations.
void AddEmissionReseed();
void RemoveEmissionReseed();
void AddEllipsoidReseed();
void RemoveEllipsoidReseed();
void AddMeshReseed();
void RemoveMeshReseed();
void AddAnimatorReseed();
void RemoveAnimatorReseed();

class ParticleEmitter : public Component
{
    REGISTER_DERIVED_ABSTRACT_CLASS(ParticleEmitter, Component, 88)
    DECLARE_OBJECT_SERIALIZE()
public:
    // No emitter holds more particles than this.
    static constexpr uint32_t kMaxParticles = 16250;

    ParticleEmitter(MemLabelId label, ObjectCreationMode mode);
    ~ParticleEmitter() override;

    void OnAfterLoad(int mode) override;
    void Deactivate(int kind) override;
    // Initialises the particles appended at [first, end) and adds them to the
    // info bounds.
    virtual void SetupParticles(ParticleArray& particles, const Vector3f& baseVelocity, const Matrix3x3f& rotation,
                                size_t first) = 0;

    // ---- the frame
    static void UpdateAllEmitters();
    static void UpdateEmitter(ParticleEmitter& emitter, float dt);
    static void EmitForFrame(ParticleEmitter& emitter, float dt);
    static void EmitParticles(ParticleEmitter& emitter, uint32_t n, float inverseDt);
    static void PrepareEmission(ParticleEmitter& emitter, Vector3f& baseVelocity, Matrix3x3f& rotation,
                                float inverseDt);
    static void InitParticleEnergy(const ParticleEmitter& emitter, ParticleRandom& random, Particle& particle,
                                   float dt);
    static void ResetEmitterPosition(ParticleEmitter& emitter);
    static void UpdateListMembership(ParticleEmitter& emitter, bool active);
    static void ClearParticles(ParticleEmitter& emitter);
    bool IsListed() const { return m_Listed; }
    // The listed emitters in joining order.
    static size_t CountListed();
    static ParticleEmitter* GetListed(size_t index);

    // The common set-up steps, on the shape's generator.
    void SpawnAlongPath(ParticleRandom& random, const Vector3f& baseVelocity, float dt, Particle& p) const;
    void AddRandomVelocity(ParticleRandom& random, const Matrix3x3f& rotation, Particle& p) const;
    void SetupRotationAndSpin(ParticleRandom& random, Particle& p) const;
    void SetupSize(ParticleRandom& random, Particle& p) const;

    ParticleArray& GetParticles() { return m_Particles; }
    const ParticleArray& GetParticles() const { return m_Particles; }
    ParticleEmitterInfo& GetInfo() { return m_Info; }
    const ParticleEmitterInfo& GetInfo() const { return m_Info; }

    Vector3f m_CurrentPosition;
    Vector3f m_PreviousPosition;
    float m_EmissionAccumulator = 0.0f;
    float m_MinSize = 0.1f;
    float m_MaxSize = 0.1f;
    float m_MinEnergy = 3.0f;
    float m_MaxEnergy = 3.0f;
    float m_MinEmission = 50.0f;
    float m_MaxEmission = 50.0f;
    float m_EmitterVelocityScale = 0.05f;
    Vector3f m_WorldVelocity;
    Vector3f m_LocalVelocity;
    Vector3f m_TangentVelocity;
    Vector3f m_RandomVelocity;
    bool m_UseWorldSpace = true;
    bool m_RandomRotation = false;
    float m_RandomAngularVelocity = 0.0f;  // degrees per second
    float m_AngularVelocity = 0.0f;        // degrees per second
    bool m_Enabled = true;
    bool m_Emit = true;
    bool m_OneShot = false;
    bool m_FirstFrame = true;

private:
    ParticleArray m_Particles;
    ParticleEmitterInfo m_Info;
    bool m_Listed = false;
};

class EllipsoidParticleEmitter : public ParticleEmitter
{
    REGISTER_DERIVED_CLASS(EllipsoidParticleEmitter, ParticleEmitter, 15)
    DECLARE_OBJECT_SERIALIZE()
public:
    EllipsoidParticleEmitter(MemLabelId label, ObjectCreationMode mode);
    void SetupParticles(ParticleArray& particles, const Vector3f& baseVelocity, const Matrix3x3f& rotation,
                        size_t first) override;
    void SetupParticle(Particle& p, const Vector3f& baseVelocity, const Matrix3x3f& rotation, float dt);

    Vector3f m_Ellipsoid = Vector3f(1.0f, 1.0f, 1.0f);
    float m_MinEmitterRange = 0.0f;
};

// Where a mesh emitter reads its mesh: positions and normals with strides,
// and the scale and normal matrices of the batch.
struct MeshEmissionSource
{
    const uint8_t* positions = nullptr;
    uint32_t positionStride = 0;
    const uint8_t* normals = nullptr;
    uint32_t normalStride = 0;
    uint32_t vertexCount = 0;
    const uint16_t* indices = nullptr;
    uint32_t indexCount = 0;
    Matrix4x4f scale;
    Matrix3x3f normalMatrix;
    Vector3f Position(uint32_t k) const;
    Vector3f Normal(uint32_t k) const;
};

class MeshParticleEmitter : public ParticleEmitter
{
    REGISTER_DERIVED_CLASS(MeshParticleEmitter, ParticleEmitter, 87)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshParticleEmitter(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void SetupParticles(ParticleArray& particles, const Vector3f& baseVelocity, const Matrix3x3f& rotation,
                        size_t first) override;
    void SetupParticleAtVertex(const MeshEmissionSource& mesh, uint32_t k, Particle& p, const Vector3f& baseVelocity,
                               const Matrix3x3f& rotation, float dt);
    void SetupParticleOnTriangle(const MeshEmissionSource& mesh, uint32_t triangles, Particle& p,
                                 const Vector3f& baseVelocity, const Matrix3x3f& rotation, float dt);
    void SetupParticleOnStripTriangle(const MeshEmissionSource& mesh, Particle& p, const Vector3f& baseVelocity,
                                      const Matrix3x3f& rotation, float dt);

    bool m_InterpolateTriangles = false;
    bool m_Systematic = false;
    float m_MinNormalVelocity = 0.0f;
    float m_MaxNormalVelocity = 0.0f;
    int32_t m_VertexIndex = 0;
    PPtr<Mesh> m_Mesh;

private:
    // Steps 3-6 of the vertex set-up from a point and normal in mesh space.
    void FinishSetup(const MeshEmissionSource& mesh, const Vector3f& point, const Vector3f& normal, Particle& p,
                     const Vector3f& baseVelocity, const Matrix3x3f& rotation, float dt);
};

class ParticleAnimator : public Component
{
    REGISTER_DERIVED_CLASS(ParticleAnimator, Component, 12)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum
    {
        kAutodestructOff = 0,
        kAutodestructOn = 1,
        kAutodestructArmed = 2
    };
    ParticleAnimator(MemLabelId label, ObjectCreationMode mode);

    static void UpdateAnimator(ParticleAnimator& animator, ParticleArray& particles, ParticleEmitterInfo& info,
                               float dt);
    static bool ShouldAutodestruct(const ParticleAnimator& animator, const ParticleEmitterInfo& info);
    static void AnimateParticles(ParticleAnimator& animator, ParticleArray& particles, ParticleEmitterInfo& info,
                                 float dt);

    Vector3f m_WorldRotationAxis;
    Vector3f m_LocalRotationAxis;
    Vector3f m_RandomForce;
    Vector3f m_Force;
    float m_Damping = 1.0f;
    float m_SizeGrow = 0.0f;
    ColorRGBA32 m_ColorAnimation[5];
    int32_t m_Autodestruct = kAutodestructOff;
    bool m_DoesAnimateColor = true;
    bool m_StopSimulation = false;
};

class WorldParticleCollider : public Component
{
    REGISTER_DERIVED_CLASS(WorldParticleCollider, Component, 76)
    DECLARE_OBJECT_SERIALIZE()
public:
    WorldParticleCollider(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;

    static void UpdateParticleCollider(WorldParticleCollider& collider, ParticleArray& particles,
                                       ParticleEmitterInfo& info, float dt);

    float m_MinKillVelocity = 0.0f;
    float m_BounceFactor = 0.5f;
    float m_CollisionEnergyLoss = 0.0f;
    BitField m_CollidesWith = BitField(0xFFFFFFFFu);
    bool m_SendCollisionMessage = false;
};

// The texture sheet a particle runs through over its life.
struct UVAnimation
{
    int32_t xTile = 1;
    int32_t yTile = 1;
    float cycles = 1.0f;
    DECLARE_SERIALIZE(UVAnimation)
};

// One quad vertex of the legacy renderer, in view space.
struct LegacyParticleVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA32 color;
    float uv[2];
};
static_assert(sizeof(LegacyParticleVertex) == 36, "the legacy particle vertex");

class ParticleRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(ParticleRenderer, Renderer, 26)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum StretchMode
    {
        kBillboard = 0,
        kStretchedForward = 1,
        kSortedBillboard = 2,
        kStretchedBackward = 3,
        kHorizontalBillboard = 4,
        kVerticalBillboard = 5
    };
    ParticleRenderer(MemLabelId label, ObjectCreationMode mode);

    void OnAfterLoad(int mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void UpdateTransformAndBounds() override;
    void FrameUpdate() override;
    void Render(int subsetIndex, const ChannelAssignments& channels) override;

    static void QueueForUpdate(ParticleRenderer& renderer);
    void BuildUVFrames();
    int64_t GetFrameCount() const { return m_FrameCount; }
    // Frame i's rectangle (u, v, width, height), i below the frame count.
    void GetFrame(int64_t i, float out[4]) const;
    void AddStretchedTailsToBounds(const ParticleArray& particles, Vector3f& boundsMin, Vector3f& boundsMax) const;
    // The quads of the emitter's particles in view space (4 vertices each);
    // mode 2 sorts the particles first. Exposed for the benchmark.
    void FillQuads(ParticleEmitter& emitter, const Matrix4x4f& view, const Vector3f& cameraVelocity,
                   const Vector3f& cameraForward, bool orthographic, float viewportWorldWidth, float farClip,
                   LegacyParticleVertex* out);

    int32_t m_StretchParticles = kBillboard;
    float m_LengthScale = 2.0f;
    float m_VelocityScale = 0.0f;
    float m_MaxParticleSize = 0.25f;
    UVAnimation m_UVAnimation;
    float m_CameraVelocityScale = 0.0f;

private:
    int64_t m_FrameCount = 0;  // tile counts multiply past 32 bits
};

// Particles back to front by key (ascending, stable): keys (one per particle)
// and particles reordered together. Main thread only (its scratch space is
// shared); the array's storage may be traded for another of equal capacity.
void SortParticlesByKey(ParticleArray& particles, float* keys);

// Registers the six classes' replacements of their placeholders and the
// module's frame hook.
void RegisterLegacyParticleClasses();
