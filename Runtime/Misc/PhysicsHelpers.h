#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Math/Vector3.h"
#include "Runtime/Mono/ScriptingTypes.h"

class AABB;
class MinMaxAABB;
struct CollisionReport;

// Helpers the physics module calls: the bounds of the particle system's
// batched ray segments, the box test of one segment, the managed form of a
// collision report. Vertex welding for cooking is in WeldVertices.h.

// One segment of a batched ray cast: the caller's tag, then the two end points.
struct BatchedRaySegment
{
    uint32_t tag;
    Vector3f start;
    Vector3f end;
};

// The box over both end points of every segment; for no segments the unchanged
// infinite box (min +inf, max -inf).
MinMaxAABB CalculateSegmentBatchBounds(const BatchedRaySegment* segments, size_t count);
// Whether the segment's box overlaps one of the boxes; touching faces overlap.
bool SegmentOverlapsAnyBox(const BatchedRaySegment& segment, const AABB* boxes, size_t count);

// A new managed Collision for scripts. Read from side A (side flag set): the
// relative velocity as stored, the references of side A, each contact's
// normal negated and "this" collider being collider Y. From side B: the
// velocity negated, side B's references, normals as stored, "this" collider X.
// A missing collider has instance ID 0. Main thread.
ScriptingObjectPtr CreateScriptingCollision(const CollisionReport& report);
