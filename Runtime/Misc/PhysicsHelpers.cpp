#include "Runtime/Misc/PhysicsHelpers.h"

#include <cmath>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Dynamics/CollisionReport.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Mono/ScriptingSeams.h"

MinMaxAABB CalculateSegmentBatchBounds(const BatchedRaySegment* segments, size_t count)
{
    MinMaxAABB bounds;
    for (size_t i = 0; i < count; ++i)
    {
        bounds.Encapsulate(segments[i].start);
        bounds.Encapsulate(segments[i].end);
    }
    return bounds;
}

bool SegmentOverlapsAnyBox(const BatchedRaySegment& segment, const AABB* boxes, size_t count)
{
    const Vector3f half = (segment.end - segment.start) * 0.5f;
    const Vector3f center = segment.start + half;
    const Vector3f extent(std::fabs(half.x), std::fabs(half.y), std::fabs(half.z));
    for (size_t i = 0; i < count; ++i)
    {
        const AABB& box = boxes[i];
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

ScriptingObjectPtr CreateScriptingCollision(const CollisionReport& report)
{
    ScriptingSeams& seams = GetScriptingSeams();
    ScriptingCollisionFields fields;
    if (report.sideFlag)
    {
        fields.first = seams.getScriptingWrapper(report.firstA);
        fields.second = seams.getScriptingWrapper(report.secondA);
        fields.relativeVelocity = report.relativeVelocity;
    }
    else
    {
        fields.first = seams.getScriptingWrapper(report.firstB);
        fields.second = seams.getScriptingWrapper(report.secondB);
        fields.relativeVelocity = -report.relativeVelocity;
    }

    // The array has the reported count; a list shorter than its count leaves
    // the remaining elements zero rather than reading past its end.
    const int32_t count = report.contactCount > 0 ? report.contactCount : 0;
    dynamic_array<ScriptingContactPoint> contacts(kMemTempAlloc);
    contacts.resize_initialized(static_cast<size_t>(count), ScriptingContactPoint{});
    int32_t i = 0;
    for (const CollisionContact* contact = report.contacts; contact != nullptr && i < count; contact = contact->next, ++i)
    {
        ScriptingContactPoint& element = contacts[static_cast<size_t>(i)];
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
    fields.contacts = contacts.data();
    fields.contactCount = count;
    return seams.newCollision(fields);
}
