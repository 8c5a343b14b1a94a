#pragma once
#include <cstdint>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Physics/Collider.h"

struct AnimatorMoveData;
class CharacterController;

// The controller's sweep filter: never its own shape, nor shapes of layers
// or pairs set to ignore each other, nor colliders under its own Transform.
class ControllerContactFilter : public physx::PxQueryFilterCallback
{
public:
    physx::PxQueryHitType::Enum preFilter(const physx::PxFilterData& filterData, const physx::PxShape* shape,
                                          const physx::PxRigidActor* actor) override;
    physx::PxQueryHitType::Enum postFilter(const physx::PxFilterData&, const physx::PxRaycastHit&) override
    {
        return physx::PxQueryHitType::eBLOCK;
    }
    CharacterController* m_Owner = nullptr;
    physx::PxShape* m_Shape = nullptr;
};

// One hit of the move in progress.
struct ControllerHitRecord
{
    Collider* collider = nullptr;
    Vector3f point;
    Vector3f normal;
    Vector3f moveDirection;
    float moveLength = 0.0f;
};

// A capsule moved by sweeping, not simulation (class 143): one kit capsule
// controller, moved by the animator's root motion ("OnAnimatorMoveBuiltin"),
// reporting what it touched with "OnControllerColliderHit" and keeping its
// Transform on the capsule's centre. Never on a body, never a trigger. Main
// thread.
class CharacterController : public Collider
{
    REGISTER_DERIVED_CLASS(CharacterController, Collider, 143)
    DECLARE_OBJECT_SERIALIZE()
public:
    CharacterController(MemLabelId label, ObjectCreationMode mode);

    void OnAfterLoad(int mode) override;
    void Reset() override;
    void ResetFromContext() override;
    void SetIsTrigger(bool trigger) override;
    AABB GetBounds() override;
    Rigidbody* GetAttachedRigidbody() override { return nullptr; }
    void Create(Rigidbody* ignore) override;
    void ScaleChanged() override;
    void Cleanup() override;
    void TransformChanged(int mask) override;

    // The collision flags of the move (4: something below); 0 without a controller.
    int Move(const Vector3f& displacement);
    void AnimatorMove(AnimatorMoveData& data);
    // Logs what is wrong with the settings; false when anything was.
    bool ValidateSettings();
    // The radius and the cylinder height under the Transform's scale.
    void GetScaledRadiusAndHeight(float& radius, float& cylinderHeight) const;

    void SetRadius(float radius);
    float GetRadius() const { return m_Radius; }
    void SetHeight(float height);
    float GetHeight() const { return m_Height; }
    void SetSlopeLimit(float degrees) { m_SlopeLimit = degrees; }
    float GetSlopeLimit() const { return m_SlopeLimit; }
    void SetStepOffset(float offset) { m_StepOffset = offset; }
    float GetStepOffset() const { return m_StepOffset; }
    void SetSkinWidth(float width) { m_SkinWidth = width; }
    float GetSkinWidth() const { return m_SkinWidth; }
    void SetMinMoveDistance(float distance) { m_MinMoveDistance = distance; }
    float GetMinMoveDistance() const { return m_MinMoveDistance; }
    void SetCenter(const Vector3f& center) { m_Center = center; }
    const Vector3f& GetCenter() const { return m_Center; }

    physx::PxController* GetKitController() const { return m_Controller; }
    const Vector3f& GetVelocity() const { return m_Velocity; }
    int GetCollisionFlags() const { return m_CollisionFlags; }
    float GetVerticalSpeed() const { return m_VerticalSpeed; }

private:
    // The Transform point of m_Center.
    Vector3f WorldCenter() const;
    void FillDescriptor(physx::PxCapsuleControllerDesc& desc) const;

    physx::PxController* m_Controller = nullptr;
    ControllerContactFilter m_ContactFilter;
    float m_MinMoveDistance = 0.001f;
    float m_SkinWidth = 0.08f;
    float m_SlopeLimit = 45.0f;
    float m_StepOffset = 0.3f;
    float m_Height = 2.0f;
    float m_Radius = 0.3f;
    Vector3f m_Center = Vector3f(0, 0, 0);
    bool m_DetectCollisions = true;
    float m_VerticalSpeed = 0.0f;
    Vector3f m_Velocity = Vector3f(0, 0, 0);
    uint8_t m_CollisionFlags = 0;
    double m_LastMoveTime = 0.0;
};

// The process-wide controller manager on the physics scene: made when the
// scene is, released with it, made again on a new scene (nothing when there
// was none).
void CreateControllerManager();
void ReleaseControllerManager();
void RecreateControllerManager();
physx::PxControllerManager* GetControllerManager();

void RegisterCharacterControllerClass();
