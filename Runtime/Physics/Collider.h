#pragma once
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

namespace physx
{
class PxGeometry;
class PxMaterial;
class PxRigidActor;
class PxRigidStatic;
class PxShape;
struct PxFilterData;
}  // namespace physx

class PhysicMaterial;
class Rigidbody;
class Transform;

// A position and rotation without scale: where a shape sits.
struct ShapePose
{
    Vector3f position = Vector3f(0, 0, 0);
    Quaternionf rotation = Quaternionf::identity;
};

// The base of the 3D collision shapes (class 56, abstract): the one kit shape
// of a component, hung on the dynamic actor of the nearest active Rigidbody
// on the game object or above it, or on a static actor of its own. It exists
// exactly while the collider is enabled, its game object active and creation
// succeeded. Main thread only, but PairFilterShader (the scene's filter,
// called on the step's thread) reads the filter data and the ignore lists.
class Collider : public Component
{
    REGISTER_DERIVED_ABSTRACT_CLASS(Collider, Component, 56)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Requested contact reports (word 0 from bit 8) by the scripts' messages.
    static constexpr uint32_t kReportStay = 0x21C00;
    static constexpr uint32_t kReportEnterExit = 0x21400;

    Collider(MemLabelId label, ObjectCreationMode mode);
    ~Collider() override;

    void OnAfterLoad(int mode) override;
    void Deactivate(int kind) override;
    void SupportedMessagesDidChange(int mask) override;

    virtual void SetEnabled(bool enabled);
    bool GetEnabled() const { return m_Enabled; }
    virtual bool SupportsMaterial() const { return true; }
    virtual bool SupportsIsTrigger() const { return true; }
    virtual void SetIsTrigger(bool trigger);
    virtual bool GetIsTrigger() const { return m_IsTrigger; }
    virtual Rigidbody* GetAttachedRigidbody();
    virtual AABB GetBounds();
    // Builds the kit geometry and the shape (an old shape is cleaned up first).
    virtual void Create(Rigidbody* ignore) = 0;
    virtual void ScaleChanged() = 0;
    virtual void Cleanup();
    // Cleanup that keeps a static actor out of the scene for the next creation to re-insert.
    void Park();
    void ReCreate();
    virtual void CreateIfNeeded();
    virtual ShapePose GetShapeWorldPose(const Transform& transform) const;
    virtual void TransformChanged(int mask);
    virtual void UpdateStaticActorPose();

    void SetMaterial(PhysicMaterial* material);
    PhysicMaterial* GetMaterial() const;
    physx::PxMaterial* GetKitMaterial() const;
    Rigidbody* FindAttachedRigidbody(Rigidbody* ignore);
    void CreateWithGeometry(const physx::PxGeometry& geometry, Rigidbody* ignore);
    void SetupShape(const physx::PxGeometry& geometry, physx::PxRigidActor& actor, int continuousMode,
                    bool collisionsDisabled, physx::PxShape* kept = nullptr);
    bool CalculateRelativePose(const Transform& body, ShapePose& out) const;
    void UpdateAttachedRigidbodyMass();
    void SetCollisionsDisabled(bool disabled);
    void SetShapeLocalPoseAndWake(const ShapePose& pose);
    void SetGlobalPoseWithCenter(const Vector3f& center);
    ShapePose GetShapeWorldPoseWithCenter(const Transform& transform, const Vector3f& center) const;
    void RecreateWithIgnoredBody(Rigidbody* body);
    void RecreateForced();
    void UpdateLayer();
    bool IsIgnoring(const Collider* other) const;
    bool RemoveIgnored(const Collider* other);
    // Adds each to the other's ignore list (kept sorted).
    static void IgnoreCollision(Collider& a, Collider& b);

    physx::PxShape* GetShape() const { return m_Shape; }
    float GetContactOffset() const { return m_ContactOffset; }

    // The report request of a supported-messages mask.
    static uint32_t ReportRequest(uint32_t supportedMessages);

protected:
    template<class TransferFunction>
    void TransferColliderFields(TransferFunction& transfer);

    PPtr<PhysicMaterial> m_Material;
    physx::PxShape* m_Shape = nullptr;
    // A disabled static collider's actor (with its one shape), out of the scene until it is enabled again:
    // toggling re-inserts it instead of making and releasing kit objects each time.
    physx::PxRigidStatic* m_Parked = nullptr;
    bool m_IsTrigger = false;
    bool m_Enabled = true;
    std::vector<const Collider*> m_Ignored;
    float m_ContactOffset = 0.0f;
};

// The collider messages ("OnLayersChanged", "ForceRecreateCollider",
// "OnTransformChanged") for a built collider class: each registers its own,
// so that classes still held by placeholders under the collider base never
// reach a collider's handlers.
void RegisterColliderMessages(int classID);

// The collider reference of words 1 and 3 of the filter data.
void PackColliderHandle(const Collider* collider, uint32_t& low, uint32_t& high);
Collider* UnpackColliderHandle(uint32_t low, uint32_t high);
bool PairIgnored(const physx::PxFilterData& a, const physx::PxFilterData& b);
// The scene's simulation filter.
uint32_t PairFilterShader(uint32_t attributes0, physx::PxFilterData data0, uint32_t attributes1,
                          physx::PxFilterData data1, uint16_t& pairFlags, const void* constantBlock,
                          uint32_t constantBlockSize);
