// OrvexEngine.Bounds' native helpers (a box as its center and extents):
// containment, distance, the ray test and the closest point.
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Ray.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// Points on the faces are inside.
ScriptingBool Bounds_INTERNAL_CALL_Internal_Contains(const AABB* bounds, const Vector3f* point)
{
    return ToScriptingBool(bounds->IsInside(*point));
}

float Bounds_INTERNAL_CALL_Internal_SqrDistance(const AABB* bounds, const Vector3f* point)
{
    return CalculateSqrDistance(*point, *bounds);
}

// The distance along the ray to where it enters the box (negative from
// inside); a miss leaves the distance as it was.
ScriptingBool Bounds_INTERNAL_CALL_Internal_IntersectRay(const Ray* ray, const AABB* bounds, float* distance)
{
    return ToScriptingBool(IntersectRayAABB(*ray, *bounds, distance));
}

// A point inside comes back unchanged.
Vector3f Bounds_INTERNAL_CALL_Internal_GetClosestPoint(const AABB* bounds, const Vector3f* point)
{
    Vector3f closest;
    float sqrDistance;
    CalculateClosestPoint(*point, *bounds, closest, sqrDistance);
    return closest;
}
}

void CollectBoundsBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Bounds::INTERNAL_CALL_Internal_Contains", &Bounds_INTERNAL_CALL_Internal_Contains),
        InternalCall("OrvexEngine.Bounds::INTERNAL_CALL_Internal_SqrDistance",
                     &Bounds_INTERNAL_CALL_Internal_SqrDistance),
        InternalCall("OrvexEngine.Bounds::INTERNAL_CALL_Internal_IntersectRay",
                     &Bounds_INTERNAL_CALL_Internal_IntersectRay),
        InternalCall("OrvexEngine.Bounds::INTERNAL_CALL_Internal_GetClosestPoint",
                     &Bounds_INTERNAL_CALL_Internal_GetClosestPoint),
    });
}
