#pragma once
// The particle system component (class 198): its particles, settings, play
// state and sixteen modules, its playback, and the frame update that
// simulates every listed system in one job each.
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/Component.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Particles/Modules/ParticleModules.h"
#include "Runtime/Particles/ParticleArrays.h"
#include "Runtime/Particles/ParticleSystemTypes.h"

class ParticleSystemRenderer;

// What a frame needs of one sub-emitter: its emission settings, start delay,
// duration (the largest float when it loops) and the system.
struct SubEmitterSnapshot
{
    EmissionModule emission;
    float startDelay = 0.0f;
    float duration = 0.0f;
    float startLifetime = 0.0f;
    ParticleSystem* system = nullptr;
};

// The module-wide list of systems that need updating (main thread only).
struct ActiveParticleSystems
{
    dynamic_array<ParticleSystem*> systems;
    JobFence collisionJobs;
    JobFence otherJobs;
    bool jobsPending = false;
};

class ParticleSystem : public Component
{
    REGISTER_DERIVED_CLASS(ParticleSystem, Component, 198)
    DECLARE_OBJECT_SERIALIZE()
public:
    ParticleSystem(MemLabelId label, ObjectCreationMode mode);
    ~ParticleSystem() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void ResetFromContext() override;
    void Deactivate(int kind) override;

    // ---- playback
    void Play(bool allowPrewarm = true);
    void ClearParticles(bool updateBounds);
    bool IsPlaying() const { return m_State->playing; }
    bool IsStopped() const { return m_State->stopped; }
    bool IsListed() const { return m_ActiveIndex >= 0; }
    int GetActiveIndex() const { return m_ActiveIndex; }

    // ---- the frame (main thread around the job; the job runs SimulateFrame)
    void PrepareFrame(float dt);
    void SimulateFrame(ParticleArrays& ps, bool fixedStep, bool deferred, int64_t budget, float dt);
    void CompleteFrame();
    // Render-time colours, sizes and frame values of [first, end); frames may
    // be null.
    void RenderValues(const ParticleArrays& ps, ColorRGBA32* colors, float* sizes, float* frames, size_t first,
                      size_t end) const;

    // ---- the module's frame hooks and list
    static void StartFrameUpdate();
    static void CompleteFrameUpdate();
    static void FinishFrameUpdate();
    static void UpdateJob(void* system);
    static void DistributeRaycastBudget();
    static void AddToActiveList(ParticleSystem& system);
    static void RemoveFromActiveList(ParticleSystem& system);
    // Null outside the class's initialised life.
    static ActiveParticleSystems* GetActiveSystems();
    static void CreateActiveList();
    static void DestroyActiveList();

    // ---- access
    ParticleArrays& GetParticles() { return m_Particles; }
    const ParticleArrays& GetParticles() const { return m_Particles; }
    ParticleArrays& GetStaging() { return m_Staging; }
    size_t GetParticleCount() const { return m_Particles.Count(); }
    ParticleSystemSettings& GetSettings() { return m_Settings; }
    const ParticleSystemSettings& GetSettings() const { return m_Settings; }
    ParticleSystemPlayState& GetState() { return *m_State; }
    const ParticleSystemPlayState& GetState() const { return *m_State; }
    InitialModule& GetInitialModule() { return m_Initial; }
    const InitialModule& GetInitialModule() const { return m_Initial; }
    ShapeModule& GetShapeModule() { return m_Shape; }
    EmissionModule& GetEmissionModule() { return m_Emission; }
    SizeModule& GetSizeModule() { return *m_Size; }
    RotationModule& GetRotationModule() { return *m_Rotation; }
    ColorModule& GetColorModule() { return *m_Color; }
    UVModule& GetUVModule() { return *m_UV; }
    VelocityModule& GetVelocityModule() { return *m_Velocity; }
    ForceModule& GetForceModule() { return *m_Force; }
    ExternalForcesModule& GetExternalForcesModule() { return *m_ExternalForces; }
    ClampVelocityModule& GetClampVelocityModule() { return *m_ClampVelocity; }
    SizeBySpeedModule& GetSizeBySpeedModule() { return *m_SizeBySpeed; }
    RotationBySpeedModule& GetRotationBySpeedModule() { return *m_RotationBySpeed; }
    ColorBySpeedModule& GetColorBySpeedModule() { return *m_ColorBySpeed; }
    CollisionModule& GetCollisionModule() { return *m_Collision; }
    const CollisionModule& GetCollisionModule() const { return *m_Collision; }
    SubModule& GetSubModule() { return *m_Sub; }
    const SubModule& GetSubModule() const { return *m_Sub; }
    int64_t GetRaycastBudget() const { return m_RaycastBudget; }
    float GetFrameDeltaTime() const { return m_FrameDeltaTime; }
    // The renderer on the same game object, or null.
    ParticleSystemRenderer* GetRenderer() const;
    // Whether the renderer draws stretched particles (mode 1); its scales.
    bool GetStretchInfo(float& velocityScale, float& lengthScale) const;

    // The simulation's parts, for the frame and for tests.
    void RunSteps(ParticleArrays& ps, bool deferred, float step);
    void SimulateStep(ParticleArrays& ps, size_t first, float dt);
    void UpdateModules(ParticleArrays& ps, size_t first, size_t end, float dt);
    void Integrate(ParticleArrays& ps, size_t first, float dt);
    void KillParticle(ParticleArrays& ps, size_t i);
    void EmitParticles(ParticleArrays& ps, uint32_t rate, uint32_t count, float time, float step, float remaining);
    void InitializeNewParticles(ParticleArrays& ps, size_t first, float spacing, float remainder,
                                const Matrix4x4f& matrix, uint32_t rate, const Vector3f& emitterVelocity,
                                float time, float step, float remaining);
    void ComputeBounds(const ParticleArrays& ps);

    // ---- sub-emitters
    void PrepareSubEmitters(float dt);
    // An event of particle i handed to sub-emitter k of the kind, with the
    // emission pair of the caller (births pass the particle's own).
    void TriggerSubEmitter(ParticleArrays& ps, int kind, int k, size_t i, float start, float duration, float cycle,
                           float& spacing, float& remainder);
    void ExecutePendingRequests();
    // "OnParticleCollision" both ways between the system's game object and
    // each body of the sent event buffer, once per body.
    void SendCollisionMessages();
    void EmitFromRequest(SubEmitterRequest request, bool toStaging);
    const std::vector<SubEmitterSnapshot>& GetSubEmitterSnapshots(int kind) const { return m_Snapshots[kind]; }
    size_t GetPendingRequestCapacity() const { return m_PendingCapacity; }
    // ---- fast-forward, prewarm and the procedural catch-up
    void Prewarm();
    // Fast-forwards by t seconds and leaves the system paused.
    void Simulate(float t);
    // The time w really simulated for a fast-forward by t; sets the system
    // time and the emission remainder. False (the precision message logged
    // when that is the cause) when nothing can be simulated.
    bool ComputeWindow(float t, float& w);
    void RecordDeferredEmission(uint32_t rate, uint32_t count, float time, float step);
    void MaterializeDeferred(ParticleArrays& ps);
    void Cull();
    void OnBecameVisible();
    void OnBecameInvisible();
    bool IsCulled() const { return m_State->culled; }
    // Whether the system's settings let it be built in closed form (after
    // every load), and whether that mode is allowed now (not while its
    // renderer stretches particles, nor while suspended).
    bool CanSimulateProcedurally() const;
    bool ProceduralAllowed() const;
    // The largest start size times the size curves' largest values.
    float MaxRenderSize() const;

    // The most particles a buffer takes: the stored maximum, within the limit.
    int64_t MaxParticles() const;

private:
    void MergeStaging();
    // The box new and live particles can reach over the longest lifetime,
    // without visiting them (local space).
    void ComputeConservativeBounds(Vector3f& lo, Vector3f& hi) const;
    void EnsureFrameArrays();

    ParticleArrays m_Particles;
    ParticleArrays m_Staging;
    ParticleSystemSettings m_Settings;
    ParticleSystemPlayState* m_State;
    InitialModule m_Initial;
    ShapeModule m_Shape;
    EmissionModule m_Emission;
    SizeModule* m_Size;
    RotationModule* m_Rotation;
    ColorModule* m_Color;
    UVModule* m_UV;
    VelocityModule* m_Velocity;
    ForceModule* m_Force;
    ExternalForcesModule* m_ExternalForces;
    ClampVelocityModule* m_ClampVelocity;
    SizeBySpeedModule* m_SizeBySpeed;
    RotationBySpeedModule* m_RotationBySpeed;
    ColorBySpeedModule* m_ColorBySpeed;
    CollisionModule* m_Collision;
    SubModule* m_Sub;
    float m_FrameDeltaTime = 1.0f;
    int32_t m_LastCollisionQuality = 0;
    int32_t m_CollisionFrameInterval = 0;
    int32_t m_CollisionCountdown = 0;
    int64_t m_RaycastBudget = 0;
    int32_t m_ActiveIndex = -1;
    bool m_BudgetEligible = false;
    std::vector<SubEmitterSnapshot> m_Snapshots[3];
    size_t m_PendingCapacity = 0;
    // The renderer's stretch, taken on the main thread before the job.
    bool m_Stretched = false;
    float m_StretchVelocityScale = 0.0f;
    float m_StretchLengthScale = 0.0f;
};

// Puts the particle classes (198, 199) in place of their placeholders and
// the particle module's start-up into the module list; call before the
// engine registers its classes.
void RegisterParticleClasses();
