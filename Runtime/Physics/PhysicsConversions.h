#pragma once
// Between the engine's vectors and the kit's (Runtime/Physics only).
#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Physics/Collider.h"

inline physx::PxVec3 ToKit(const Vector3f& v)
{
    return physx::PxVec3(v.x, v.y, v.z);
}
inline physx::PxQuat ToKit(const Quaternionf& q)
{
    return physx::PxQuat(q.x, q.y, q.z, q.w);
}
inline physx::PxTransform ToKit(const ShapePose& pose)
{
    return physx::PxTransform(ToKit(pose.position), ToKit(pose.rotation));
}
inline physx::PxTransform ToKit(const Vector3f& position, const Quaternionf& rotation)
{
    return physx::PxTransform(ToKit(position), ToKit(rotation));
}
inline Vector3f FromKit(const physx::PxVec3& v)
{
    return Vector3f(v.x, v.y, v.z);
}
inline Quaternionf FromKit(const physx::PxQuat& q)
{
    return Quaternionf(q.x, q.y, q.z, q.w);
}
inline ShapePose FromKit(const physx::PxTransform& t)
{
    return ShapePose{FromKit(t.p), FromKit(t.q)};
}

// At least the floor; a value that is not a number takes the floor.
inline float AtLeast(float value, float floor)
{
    return value >= floor ? value : floor;
}
