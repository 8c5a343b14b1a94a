#pragma once
#include <cstdint>

#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class Collider2D;
class Object;

// The first hit of a ray cast, as a physics module reports it: the point,
// the surface normal, the distance along the ray and the collider (a
// component of the module's own). The 3D ray-cast service fills RaycastHit,
// the 2D physics module RaycastHit2D (a hit in a collider's own plane); each
// turns its own record back into the game object hit.
struct RaycastHit
{
    Vector3f point;
    Vector3f normal;
    float distance = 0.0f;
    Object* collider = nullptr;
    // A triangle-mesh hit: the triangle of the source mesh and the hit's
    // barycentric coordinates in it; -1 and (0, 0) for other shapes.
    int triangleIndex = -1;
    Vector2f barycentric = Vector2f(0, 0);
};

// One ray of a batched cast (the particle collision's): the particle it is
// for, then the two end points.
struct ParticleRay
{
    uint32_t particleIndex;
    Vector3f from;
    Vector3f to;
};

// The nearest hit of one batched ray: its index in the batch, where and with
// which surface normal, the collider's instance ID and the instance ID of the
// collider's body (the collider's own without one).
struct ParticleRayHit
{
    uint32_t rayIndex = 0;
    Vector3f point;
    Vector3f normal;
    int colliderInstanceID = 0;
    int bodyInstanceID = 0;
};

// One 2D hit: where the 2D cast met the collider, the reported point (the
// plane point for a 3D ray), the normal, the distance from the start and the
// fraction of the segment.
struct RaycastHit2D
{
    Vector2f castPoint;
    Vector2f point;
    Vector2f normal;
    float distance = 0.0f;
    float fraction = 0.0f;
    Collider2D* collider = nullptr;
};
