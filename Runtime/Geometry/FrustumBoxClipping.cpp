/*
 * Clips a frustum's faces to a box, then appends to the output each remaining vertex and, where
 * one exists, the point at which that vertex leaves the box along the given direction.
 */
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/PolygonClipping.h"
#include "Runtime/Utilities/dynamic_array.h"

void ClipFrustumToBoxWithExtrusion(const Vector3f corners[8], const Vector3f& direction, const MinMaxAABB& box,
                                   dynamic_array<Vector3f, alignof(Vector3f)>& out)
{
    using namespace PolygonClippingDetail;
    // Fixed local storage: nothing touches the heap until the output array.
    Vector3f vertices[2][kFrustumClipMaxVertices];
    PolygonRecord polygons[2][kFrustumClipMaxPolygons];
    Vector3f caps[kFrustumClipMaxVertices];
    const FrustumClipStorage storage = {
        {vertices[0], vertices[1]}, {polygons[0], polygons[1]}, kFrustumClipMaxVertices, kFrustumClipMaxPolygons,
        caps, kFrustumClipMaxVertices};

    const Vector3f* remaining = nullptr;
    const int count = ClipFrustumFacesToBox(corners, box, storage, &remaining);
    // Nothing is left of the frustum, so out keeps the contents it came with.
    if (count == 0)
        return;

    // Reserves for the worst case of two points per vertex on top of what out already holds.
    out.reserve(out.size() + 2 * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        out.push_back(remaining[i]);
        Vector3f exitPoint;
        // The exit point is optional, so the appended points can't be read as fixed pairs.
        if (ExtrudePointToBoxExit(remaining[i], direction, box, exitPoint))
            out.push_back(exitPoint);
    }
}
