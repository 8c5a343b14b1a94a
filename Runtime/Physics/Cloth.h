#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector3.h"

class SphereCollider;
class CapsuleCollider;
class SkinnedMeshRenderer;
class Transform;

// How far one particle may leave its skinned position and how far behind the
// skinned surface it must stay (the largest float switches either off).
struct ClothConstrainCoefficients
{
    float maxDistance = 3.4028235e38f;
    float collisionSphereDistance = 3.4028235e38f;
    DECLARE_SERIALIZE(ClothConstrainCoefficients)
};

// A skinned mesh simulated as cloth (class 183): every distinct vertex
// position of the renderer's mesh is one particle of a kit cloth in the
// physics manager's cloth scene, held to the skin by motion and separation
// constraints, pushed by sphere and capsule colliders and written back into
// the renderer's skinned vertices each frame. Main thread.
class Cloth : public Behaviour
{
    REGISTER_DERIVED_CLASS(Cloth, Behaviour, 183)
    DECLARE_OBJECT_SERIALIZE()
public:
    Cloth(MemLabelId label, ObjectCreationMode mode);
    ~Cloth() override;

    void OnAfterLoad(int mode) override;
    void Reset() override;
    void Deactivate(int kind) override;
    void LateUpdate() override;
    void SetEnabled(bool enabled) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    void Initialize();
    void Cleanup();
    void ApplySettings();
    void SetUpColliders();
    void UpdateCollisionSpheres();
    void ComputeParticleNormals();
    void SetPaused(bool paused);

    // Vertex i is read at positions + i * stride (three floats), its normal
    // at normals + i * stride; the streams are kept for the write-back.
    void UpdateFromSkin(const void* positions, const void* normals, const void* ignored, int stride);
    void WriteBackToSkin();

    void SetBendingStiffness(float value);
    void SetStretchingStiffness(float value);
    void SetUseTethers(bool value);
    void SetUseGravity(bool value);
    void SetDamping(float value);
    void SetWorldAccelerationScale(float value);
    void SetFriction(float value);
    void SetCollisionMassScale(float value);
    void SetUseContinuousCollision(bool value);
    void SetUseVirtualParticles(bool value);
    void SetSolverFrequency(unsigned value);
    void SetSleepThreshold(float value);

    physx::PxCloth* GetKitCloth() const { return m_KitCloth; }
    uint32_t GetParticleCount() const { return m_ParticleCount; }
    uint32_t GetVertexCount() const { return m_VertexCount; }
    const std::vector<uint16_t>& GetVertexRemap() const { return m_Remap; }
    const std::vector<physx::PxClothCollisionSphere>& GetCollisionSpheres() const { return m_Spheres; }
    bool HasFixedParticles() const { return m_HasFixedParticles; }
    float GetBlendWeight() const { return m_BlendWeight; }
    // World centre and extent of the kit cloth's bounds.
    const Vector3f& GetBoundsCenter() const { return m_BoundsCenter; }
    const Vector3f& GetBoundsExtent() const { return m_BoundsExtent; }

    float m_StretchingStiffness;
    float m_BendingStiffness;
    bool m_UseTethers;
    bool m_UseGravity;
    float m_Damping;
    Vector3f m_ExternalAcceleration;
    Vector3f m_RandomAcceleration;
    float m_WorldVelocityScale;
    float m_WorldAccelerationScale;
    float m_Friction;
    float m_CollisionMassScale;
    bool m_UseContinuousCollision;
    bool m_UseVirtualParticles;
    unsigned m_SolverFrequency;
    float m_SleepThreshold;
    std::vector<ClothConstrainCoefficients> m_Coefficients;
    std::vector<PPtr<CapsuleCollider>> m_CapsuleColliders;
    std::vector<std::pair<PPtr<SphereCollider>, PPtr<SphereCollider>>> m_SphereColliders;

private:
    SkinnedMeshRenderer* FindRenderer() const;
    Transform* RootOf(SkinnedMeshRenderer& renderer) const;
    void ReadBounds();
    void ReleaseKitCloth();

    Vector3f m_BoundsCenter = Vector3f(0, 0, 0);
    Vector3f m_BoundsExtent = Vector3f(0, 0, 0);
    std::vector<int32_t> m_UniqueSpheres;
    std::vector<physx::PxClothCollisionSphere> m_Spheres;
    physx::PxCloth* m_KitCloth = nullptr;
    physx::PxScene* m_ClothScene = nullptr;
    int32_t m_Mesh = 0;
    uint32_t m_ParticleCount = 0;
    uint32_t m_VertexCount = 0;
    std::vector<uint16_t> m_Remap;
    std::vector<uint16_t> m_Triangles;
    std::vector<Vector3f> m_Positions;
    std::vector<Vector3f> m_Normals;
    uint8_t* m_OutPositions = nullptr;
    uint8_t* m_OutNormals = nullptr;
    int m_OutStride = 0;
    float m_BlendWeight = 0.0f;
    float m_TargetBlendWeight = 1.0f;
    float m_BlendTime = 0.1f;
    int m_PauseCount = 0;
    bool m_Paused = false;
    bool m_WakeRequest = false;
    bool m_TeleportPending = true;
    bool m_HasFixedParticles = false;
    Vector3f m_PreviousRootPosition = Vector3f(0, 0, 0);
    BehaviourListNode m_LateUpdateNode;
};

void RegisterClothClass();
