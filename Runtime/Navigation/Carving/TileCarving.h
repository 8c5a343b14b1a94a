#pragma once
// One tile and the carve shapes of the obstacles over it give a new tile
// blob whose ground under the obstacles, grown by the agent radius, is cut
// out. Run by the carving scheduler's jobs, several at once on different
// tiles: it reads the source blob and the shapes, and allocates only the new
// blob (navAlloc) and per-thread temporary memory.
#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Navigation/NavMeshObstacle.h"
#include "Runtime/Utilities/dynamic_array.h"

enum CarveTileResult : int32_t
{
    kCarveTileCarved = 0,
    kCarveTileUnaffected = 1,
    kCarveTileNotATile = 2
};

// 0 carved (outBlob null when every polygon went or the allocation failed),
// 1 nothing to do (the baked tile stays), 2 not a sound tile blob.
int32_t CarveTile(uint8_t** outBlob, int32_t* outSize, const uint8_t* tileData, int32_t tileDataSize, int shapeCount,
                  const NavMeshCarveShape* shapes, float walkableHeight, float walkableRadius, float tileSize);

bool BuildCapsuleHull(dynamic_array<Plane>& planes, const NavMeshCarveShape& shape, const Vector3f& centre,
                      float walkableHeight, float walkableRadius);
bool BuildBoxHull(dynamic_array<Plane>& planes, const NavMeshCarveShape& shape, const Vector3f& centre,
                  float walkableHeight, float walkableRadius);
bool BuildCarveHullPlanes(dynamic_array<Plane>& planes, const NavMeshCarveShape& shape, const Vector3f& centre,
                          const Vector3f* points, int pointCount, float walkableHeight, float walkableRadius);
// Closed outlines of (x, z) points with positive area2 at every corner.
void SimplifyOutline(dynamic_array<Vector2f>& outline, float tolerance);
void OffsetOutline(dynamic_array<Vector2f>& out, const dynamic_array<Vector2f>& outline, float distance);
// The plane through a and b (x, z) facing out of an outline of positive
// area2; the zero plane for an edge of 1e-5 or less.
Plane OutlineEdgePlane(const Vector2f& a, const Vector2f& b);
