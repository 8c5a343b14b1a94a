#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Dynamics/CollisionRecord.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/LinkedList.h"

namespace physx
{
class PxFoundation;
class PxPhysics;
class PxCooking;
class PxScene;
class PxMaterial;
class PxVehicleNoDrive;
struct PxFilterData;
struct PxRaycastHit;
}  // namespace physx

class Collider;
class PhysicMaterial;
struct Ray;
struct RaycastHit;
class Rigidbody;
class SkinnedMeshRenderer;

// One interpolating body's pose of the previous fixed step. Owned by the body,
// linked into the manager's list while the body interpolates.
struct RigidbodyInterpolationInfo : ListElement
{
    Rigidbody* body = nullptr;
    Vector3f position = Vector3f(0, 0, 0);
    Quaternionf rotation = Quaternionf::identity;
    // Set while the body's pose was assigned directly since the last fixed step.
    int disabled = 1;
};

// A collider's problem found while it was made, logged at the next fixed step.
struct DeferredColliderError : ListElement
{
    Collider* collider = nullptr;
    std::string message;
};

typedef ListNode<Rigidbody> RigidbodyDepthNode;

// One reported trigger pair: touch found (4) or lost (16).
struct TriggerRecord
{
    int status = 0;
    Collider* trigger = nullptr;
    Collider* other = nullptr;
};

// A touching trigger pair of the stay or waiting map.
struct TriggerPairRecord
{
    Collider* trigger = nullptr;
    Collider* other = nullptr;
};
typedef std::pair<const physx::PxShape*, const physx::PxShape*> TriggerPairKey;

// One contact point of a reported pair.
struct ContactRecord
{
    Collider* collider0 = nullptr;
    Collider* collider1 = nullptr;
    Vector3f point = Vector3f(0, 0, 0);
    // As the kit reports it for side 0.
    Vector3f normal = Vector3f(0, 0, 0);
};

// One reported contact pair. Its first member is the argument of the
// collision messages (kind 100004), the record scripts read (the side being
// told filled in before each delivery).
struct ReportedCollision
{
    CollisionRecord report;
    int events = 0;
    uint8_t reportedSide = 0;
    Rigidbody* body[2] = {nullptr, nullptr};
    Collider* collider[2] = {nullptr, nullptr};
    Vector3f impulse = Vector3f(0, 0, 0);
    Vector3f relativeVelocity = Vector3f(0, 0, 0);
    std::vector<ContactRecord> contacts;
    std::vector<CollisionContact> reportContacts;
};

// The project's physics settings (class 55, manager-context entry 9) and the
// owner of the kit: the kit objects themselves are module-global
// (InitializePhysics makes them once), the manager configures them, runs the
// fixed step and writes the bodies' poses back in parent-before-child order.
// Main thread only; the layer matrix and the settings the pair filter reads
// are written only outside a step.
class PhysicsManager : public GlobalGameManager, public physx::PxSimulationEventCallback
{
    REGISTER_DERIVED_CLASS(PhysicsManager, GlobalGameManager, 55)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kMaxDepth = 63;
    static constexpr int kLayerCount = 32;

    PhysicsManager(MemLabelId label, ObjectCreationMode mode);
    ~PhysicsManager() override;
    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void Reset() override;

    const Vector3f& GetGravity() const { return m_Gravity; }
    void SetDefaultContactOffset(float offset);
    float GetDefaultContactOffset() const { return m_DefaultContactOffset; }
    float GetSleepThreshold() const { return m_SleepThreshold; }
    int GetSolverIterationCount() const { return m_SolverIterationCount; }
    float GetBounceThreshold() const { return m_BounceThreshold; }
    bool GetEnableAdaptiveForce() const { return m_EnableAdaptiveForce; }
    // True when the two layers must not collide; false (logged) outside 0-31.
    bool LayersIgnored(int a, int b) const;
    // The kit material shapes without their own use.
    physx::PxMaterial* UpdateDefaultMaterial();
    const PPtr<PhysicMaterial>& GetDefaultMaterial() const { return m_DefaultMaterial; }
    void SetDefaultMaterial(PhysicMaterial* material);

    // ---- the frame's hooks
    void FixedUpdate();
    void Interpolate();
    void ResetInterpolatedPoses();
    void SetRigidbodyDepth(int depth, RigidbodyDepthNode& node);
    // "OnTransformChanged" for every collider class on or off.
    void SetColliderTransformMessages(bool enable);
    bool GetColliderTransformMessages() const { return m_ColliderTransformMessages; }
    double GetTotalSimulationTime() const { return m_TotalSimulationTime; }

    // ---- wheel vehicles (their wheel simulation is the wheel collider's): the
    // registry gives each vehicle an index, kept in the upper half of word 2
    // of its shapes' and wheels' query records (re-tagged at the next step).
    int AddVehicle(physx::PxVehicleNoDrive& vehicle, int wheelQueryResultCount, void* wheelQueryResults);
    void RemoveVehicle(physx::PxVehicleNoDrive& vehicle, int index);
    void UpdateWheelVehicles(float dt);
    // ---- the cloth scene's late-frame step (slot 9): without cloth actors it is released.
    void UpdateClothScene();
    void FinishClothSkinning();

    void AddInterpolation(RigidbodyInterpolationInfo& info) { m_Interpolation.push_front(info); }
    void AddDeferredColliderError(DeferredColliderError& error) { m_DeferredErrors.push_back(error); }
    void AddDeferredColliderErrorFront(DeferredColliderError& error) { m_DeferredErrors.push_front(error); }

    // The settings as read and stored (tests).
    const std::vector<uint32_t>& GetLayerCollisionMatrix() const { return m_LayerCollisionMatrix; }

    // ---- the kit's reports (recorded inside the step's fetch) and their
    // delivery as collision messages after the step.
    void onContact(const physx::PxContactPairHeader& header, const physx::PxContactPair* pairs,
                   uint32_t count) override;
    void onTrigger(physx::PxTriggerPair* pairs, uint32_t count) override;
    void onConstraintBreak(physx::PxConstraintInfo* constraints, uint32_t count) override;
    void ProcessReports();
    // A script with "OnTriggerStay" appeared: the collider's (or the body's
    // colliders') waiting pairs start their stay messages.
    void PromoteTriggerPairsOfCollider(const Collider& collider);
    void PromoteTriggerPairsOfRigidbody(const Rigidbody& body);
    // The collider or body is deactivated: its waiting pairs go.
    void ForgetTriggerPairsOfCollider(const Collider& collider);
    void ForgetTriggerPairsOfRigidbody(const Rigidbody& body);
    // A collider's shape goes: the stay pairs naming it or its shape go with it
    // (the next step would read the collider through them).
    void ForgetStayPairsOfCollider(const Collider& collider);
    void ClearTriggerPairs();
    size_t GetStayPairCount() const { return m_StayPairs.size(); }
    size_t GetWaitingPairCount() const { return m_WaitingPairs.size(); }

    // ---- queries: the first collider on the layers of the mask along the ray
    // (any direction; normalised here) within distance, triggers only when the
    // settings say so; false, hit untouched, when there is none.
    bool Raycast(const Ray& ray, float distance, uint32_t layerMask, RaycastHit& hit);
    // Every collider the ray meets (its nearest point), appended to hits; at
    // most 128 a cast (the query's touch buffer).
    void RaycastAll(const Ray& ray, float distance, uint32_t layerMask, std::vector<RaycastHit>& hits);

    // The fixed step's write-back: every awake body's pose to its Transform,
    // shallower hierarchy depths first.
    void WriteBackPoses();

private:

    Vector3f m_Gravity;
    PPtr<PhysicMaterial> m_DefaultMaterial;
    float m_BounceThreshold;
    float m_SleepThreshold;
    float m_DefaultContactOffset;
    int m_SolverIterationCount;
    bool m_RaycastsHitTriggers;
    bool m_EnableAdaptiveForce;
    std::vector<uint32_t> m_LayerCollisionMatrix;

    List<RigidbodyInterpolationInfo> m_Interpolation;
    List<RigidbodyDepthNode> m_DepthLists[kMaxDepth + 1];
    List<DeferredColliderError> m_DeferredErrors;
    std::vector<int> m_ColliderClasses;
    bool m_ColliderClassesKnown = false;
    bool m_ColliderTransformMessages = true;
    bool m_RigidbodyClassPresent = false;
    double m_TotalSimulationTime = 0.0;
    std::vector<std::unique_ptr<ReportedCollision>> m_Collisions;
    // Records of earlier steps kept for reuse (a resting pair is reported every step).
    std::vector<std::unique_ptr<ReportedCollision>> m_SpareCollisions;
    std::vector<TriggerRecord> m_Triggers;
    // Instance IDs of the joints whose kit joint broke in the step.
    std::vector<InstanceID> m_BrokenJoints;
    // The ray casts' touch buffer (main thread only).
    static constexpr uint32_t kTouchBufferSize = 128;
    std::vector<physx::PxRaycastHit> m_TouchBuffer;
    std::map<TriggerPairKey, TriggerPairRecord> m_StayPairs;
    std::map<TriggerPairKey, TriggerPairRecord> m_WaitingPairs;
    // The renderers skinned for the cloth step of this frame.
    std::vector<SkinnedMeshRenderer*> m_ClothSkinning;

public:
    bool GetRaycastsHitTriggers() const { return m_RaycastsHitTriggers; }
};

PhysicsManager& GetPhysicsManager();
// Null until the settings exist.
PhysicsManager* GetPhysicsManagerPtr();

// The module-global kit objects (null when the kit did not load).
physx::PxPhysics* GetKitPhysics();
physx::PxScene* GetKitScene();
physx::PxCooking* GetKitCooking();
physx::PxMaterial* GetDefaultKitMaterial();
bool IsJointVisualizationEnabled();

// Class 55's initialisation and clean-up: the kit, its scene and the frame's hooks.
void InitializePhysics();
void CleanupPhysics();
void CreateKitScene(bool adaptiveForce);
// The cloth scene, made on first use (gravity from the settings).
physx::PxScene* CreateClothScene();
physx::PxScene* GetClothScene();
// The vehicle registry as the tests read it.
int GetVehicleCount();
int GetTotalWheelCount();
bool IsVehicleDirty(int index);
int GetVehicleRaycastCapacity();
// The suspension ray casts' filter: 0 (none) for the vehicle's own shapes,
// triggers, ignored layers or pairs and shapes with collisions off, else 2 (block).
uint32_t VehicleRaycastPreFilter(const physx::PxFilterData& query, const physx::PxFilterData& shape);
void ReleaseKitScene();
// Global callback list 2: a new scene once the last actor is gone.
void RebuildSceneIfEmpty();
// Releases every PhysicMaterial's kit material.
void ReleasePhysicMaterialsKit();

// The physics classes take their placeholders' places and the module hook
// is filled (call before the engine's classes are registered).
void RegisterPhysicsClasses();
// The engine's record of a kit ray hit: a triangle mesh's cooked face goes
// back to the source mesh's triangle through the remap table.
RaycastHit ConvertRaycastHit(const physx::PxRaycastHit& kitHit);
