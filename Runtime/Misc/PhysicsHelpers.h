#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/ScriptingTypes.h"

class AABB;
class MinMaxAABB;
struct CollisionRecord;

// Helpers the physics module calls: the bounds of the particle system's
// batched ray segments, the box test of one segment, the managed form of a
// collision report. Vertex welding for cooking is in WeldVertices.h.

// A managed ContactPoint (OrvexEngine.ContactPoint) as stored in its array.
struct ScriptingContactPoint
{
    Vector3f point;
    Vector3f normal;
    int32_t thisColliderInstanceID;
    int32_t otherColliderInstanceID;
};
static_assert(sizeof(ScriptingContactPoint) == 32, "ContactPoint elements are 32 bytes");

// The fields of a managed Collision (OrvexEngine.Collision) in order.
struct ScriptingCollision
{
    Vector3f relativeVelocity;
    ScriptingObjectPtr first;   // managed wrappers, may be null
    ScriptingObjectPtr second;
    ScriptingArrayPtr contacts;  // of ContactPoint
};

// A managed ContactPoint2D (OrvexEngine.ContactPoint2D) as stored in its array.
struct ScriptingContactPoint2D
{
    Vector2f point;
    Vector2f normal;
    ScriptingObjectPtr collider;       // the other side's collider
    ScriptingObjectPtr otherCollider;  // the receiving side's collider
};

// The fields of a managed Collision2D (OrvexEngine.Collision2D) in order.
struct ScriptingCollision2D
{
    ScriptingObjectPtr rigidbody;  // the other side's, may be null
    ScriptingObjectPtr collider;
    ScriptingArrayPtr contacts;  // of ContactPoint2D
    Vector2f relativeVelocity;
    bool enabled = true;
};

// The fields of the managed ControllerColliderHit, in their order.
struct ScriptingControllerColliderHit
{
    ScriptingObjectPtr controller;  // managed wrappers, may be null
    ScriptingObjectPtr collider;
    Vector3f point;
    Vector3f normal;
    Vector3f moveDirection;
    float moveLength = 0.0f;
    int32_t push = 0;
};


// The box over both end points of every segment; for no segments the unchanged
// infinite box (min +inf, max -inf).
MinMaxAABB CalculateSegmentBatchBounds(const ParticleRay* segments, size_t count);
// Whether the segment's box overlaps one of the boxes; touching faces overlap.
bool SegmentOverlapsAnyBox(const ParticleRay& segment, const AABB* boxes, size_t count);

// A new managed Collision for scripts. Read from side A (side flag set): the
// relative velocity as stored, the references of side A, each contact's
// normal negated and "this" collider being collider Y. From side B: the
// velocity negated, side B's references, normals as stored, "this" collider X.
// A missing collider has instance ID 0. Null while the managed layer has no
// Collision or ContactPoint class ("OrvexEngine"). Main thread.
ScriptingObjectPtr CreateScriptingCollision(const CollisionRecord& report);
