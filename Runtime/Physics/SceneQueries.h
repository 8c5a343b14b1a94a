#pragma once
// The scene queries' kit callbacks and the steps of the batched casts.
#include <cstdint>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/AABB.h"

// Lets through the colliders on the mask's layers that the ignore lists do
// not pair with the query, triggers only when the settings let rays hit
// them, never the ignored actor's; answers block or touch as asked. Its
// post-filter drops hits at distance 0 (a ray starting inside a shape).
// Reads only filter data and settings: safe on job threads.
class CastFilter final : public physx::PxQueryFilterCallback
{
public:
    CastFilter(int hitType, const physx::PxRigidActor* ignoredActor, uint32_t layerMask, bool blocking);
    physx::PxQueryHitType::Enum preFilter(const physx::PxFilterData& query, const physx::PxShape* shape,
                                          const physx::PxRigidActor* actor) override;
    physx::PxQueryHitType::Enum postFilter(const physx::PxFilterData& query, const physx::PxRaycastHit& hit) override;

private:
    int m_HitType;
    const physx::PxRigidActor* m_IgnoredActor;
    uint32_t m_LayerMask;
    bool m_Blocking;
    bool m_HitTriggers;
};

// Appends every touch the kit hands over, converted, to the results.
class RaycastCallback final : public physx::PxHitCallback<physx::PxRaycastHit>
{
public:
    RaycastCallback(physx::PxRaycastHit* buffer, uint32_t size, std::vector<RaycastHit>& results);
    bool processTouches(const physx::PxRaycastHit* touches, uint32_t count) override;

private:
    std::vector<RaycastHit>& m_Results;
};

// The batched casts' steps: the shapes (at most 256) whose bounds meet the
// batch's box, their world bounds (grown by 1e-5), and one ray against them
// by single-shape casts (the nearest non-trigger hit).
uint32_t OverlapBoxTouches(physx::PxScene& scene, const MinMaxAABB& bounds, uint32_t layerMask, bool approximate,
                           physx::PxOverlapHit* touches);
void ComputeShapeWorldBounds(const physx::PxOverlapHit* touches, uint32_t count, Vector3f* centers, Vector3f* extents);
bool RaycastShapes(const physx::PxOverlapHit* touches, const Vector3f* centers, const Vector3f* extents,
                   uint32_t count, const Vector3f& origin, const Vector3f& direction, float length, uint32_t ray,
                   ParticleRayHit& out);
