/*
 * Computes boxes for batches of ray segments, tests a segment against boxes, and builds the
 * managed collision object that scripts receive. The first two are plain geometry without shared
 * state. CreateScriptingCollision turns one native record into the view of one side, chosen by the
 * record's side flag, so the same record can describe the collision to either party.
 */
#include "Runtime/Misc/PhysicsHelpers.h"

#include <cmath>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Dynamics/CollisionRecord.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"

MinMaxAABB CalculateSegmentBatchBounds(const ParticleRay* segments, size_t count)
{
    MinMaxAABB bounds;
    for (size_t i = 0; i < count; ++i)
    {
        // Both ends are added, so a segment's direction doesn't matter: x from 1 to -2 gives the
        // range -2 to 1.
        bounds.Encapsulate(segments[i].from);
        bounds.Encapsulate(segments[i].to);
    }
    return bounds;
}

// Compares boxes, not the exact line, so a diagonal segment can be reported for a box it only
// passes near. With no boxes the result is false.
bool SegmentOverlapsAnyBox(const ParticleRay& segment, const AABB* boxes, size_t count)
{
    const Vector3f half = (segment.to - segment.from) * 0.5f;
    const Vector3f center = segment.from + half;
    // Half is negative along an axis where the segment runs backwards; an extent has to be
    // positive.
    const Vector3f extent(std::fabs(half.x), std::fabs(half.y), std::fabs(half.z));
    for (size_t i = 0; i < count; ++i)
    {
        const AABB& box = boxes[i];
        // A segment from x = 0 to 4 has center 2 and extent 2. A box at x = 5 with extent 1 is 3
        // away, and 3 <= 2 + 1 counts as overlap on that axis. All three axes must pass.
        if (std::fabs(center.x - box.m_Center.x) <= extent.x + box.m_Extent.x &&
            std::fabs(center.y - box.m_Center.y) <= extent.y + box.m_Extent.y &&
            std::fabs(center.z - box.m_Center.z) <= extent.z + box.m_Extent.z)
            return true;
    }
    return false;
}

namespace
{
InstanceID InstanceIDOf(const Object* object)
{
    return object != nullptr ? object->GetInstanceID() : 0;
}
}

ScriptingObjectPtr CreateScriptingCollision(const CollisionRecord& report)
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    ScriptingClassPtr collisionClass = known != nullptr ? known->collision : nullptr;
    ScriptingClassPtr contactClass = known != nullptr ? known->contactPoint : nullptr;
    if (collisionClass == nullptr || contactClass == nullptr)
        return nullptr;

    ScriptingCollision fields;
    if (report.sideFlag)
    {
        fields.first = GetScriptingWrapper(report.firstA);
        fields.second = GetScriptingWrapper(report.secondA);
        fields.relativeVelocity = report.relativeVelocity;
    }
    else
    {
        fields.first = GetScriptingWrapper(report.firstB);
        fields.second = GetScriptingWrapper(report.secondB);
        // A stored velocity of (0, -3, 0) reads as (0, 3, 0) from side B.
        fields.relativeVelocity = -report.relativeVelocity;
    }

    // The array has the reported count; a list shorter than its count leaves
    // the remaining elements zero rather than reading past its end.
    const size_t count = report.contactCount > 0 ? static_cast<size_t>(report.contactCount) : 0;
    fields.contacts = ScriptingArrayNew(contactClass, sizeof(ScriptingContactPoint), count);
    size_t i = 0;
    // Stops at whichever ends first: with a count of 2 and three listed contacts, the third is
    // ignored, so no write goes past the array.
    for (const CollisionContact* contact = report.contacts; contact != nullptr && i < count; contact = contact->next, ++i)
    {
        ScriptingContactPoint& element = *ScriptingArrayElement<ScriptingContactPoint>(fields.contacts, i);
        element.point = contact->point;
        if (report.sideFlag)
        {
            element.thisColliderInstanceID = InstanceIDOf(contact->colliderY);
            element.otherColliderInstanceID = InstanceIDOf(contact->colliderX);
            element.normal = -contact->normal;
        }
        else
        {
            element.thisColliderInstanceID = InstanceIDOf(contact->colliderX);
            element.otherColliderInstanceID = InstanceIDOf(contact->colliderY);
            element.normal = contact->normal;
        }
    }
    return ScriptingObjectNewWithData(collisionClass, &fields, sizeof(fields));
}
