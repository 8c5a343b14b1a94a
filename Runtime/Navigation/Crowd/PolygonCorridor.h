#pragma once
// An agent's corridor, the polygons from the one it stands on to its
// target's, and its wall cache, the nearest wall segments avoidance steers
// clear of. Every mesh access goes through the caller's query (the query of
// the thread it runs on) and the agent's filter.
#include <cstdint>

#include "Runtime/Navigation/NavMesh/NavMesh.h"
#include "Runtime/Navigation/NavMesh/NavMeshQuery.h"

enum : uint8_t
{
    kCorridorValid = 1,
    kCorridorPartial = 2,
};

struct PolygonCorridor
{
    float position[3] = {0.0f, 0.0f, 0.0f};
    float target[3] = {0.0f, 0.0f, 0.0f};
    const dtNavMesh* mesh = nullptr;
    PolygonRef* path = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t growthStep = 32;
    uint8_t flags = 0;
    // The mesh's off-mesh change stamp when the path was made; 0 is stale.
    int32_t meshStamp = 0;

    PolygonRef First() const { return count > 0 ? path[0] : 0; }
    PolygonRef Last() const { return count > 0 ? path[count - 1] : 0; }
    bool IsValid() const { return (flags & kCorridorValid) != 0; }
    bool IsPartial() const { return (flags & kCorridorPartial) != 0; }
};

bool InitCorridor(PolygonCorridor& corridor, const dtNavMesh* mesh, int32_t growthStep);
void ResetToPolygon(PolygonCorridor& corridor, PolygonRef ref, const float point[3]);
void ResetInvalid(PolygonCorridor& corridor);
// A path that does not fit and cannot grow the buffer leaves the old path
// and marks the corridor invalid (so the agent asks for a new one); false then.
bool SetPath(PolygonCorridor& corridor, const dtNavMeshQuery* query, const float target[3], const PolygonRef* polygons,
             int32_t n, bool partial);
void SetValid(PolygonCorridor& corridor, bool valid);
void MarkStale(PolygonCorridor& corridor, bool force);
bool IsStale(const PolygonCorridor& corridor);
bool RetargetIfSameEnd(PolygonCorridor& corridor, PolygonRef ref, const float point[3]);
void ArriveAtTarget(PolygonCorridor& corridor);
void MovePosition(PolygonCorridor& corridor, const float point[3], dtNavMeshQuery* query, const dtQueryFilter& filter);
// Up to maxCorners (<= 4) straight-path corners; the status is success with
// the straight path's partial bit, or failure.
NavStatus FindCorners(const PolygonCorridor& corridor, const dtNavMeshQuery* query, float* outPoints,
                      uint8_t* outFlags, PolygonRef* outRefs, int* outCount, int maxCorners);
void ShortenBySight(PolygonCorridor& corridor, const float goal[3], const dtNavMeshQuery* query,
                    const dtQueryFilter& filter);
bool ShortenBySearch(PolygonCorridor& corridor, dtNavMeshQuery* query, const dtQueryFilter& filter);
bool MoveOverLink(PolygonCorridor& corridor, PolygonRef link, float outStart[3], float outEnd[3]);
void FreePath(PolygonCorridor& corridor);

// The path edits, exposed for their own tests: merge the visited polygons
// into the path's start after a move, or in place of a stretch a ray or a
// search crossed. They return the new count (cut to capacity).
int32_t MergeByMovement(PolygonRef* path, int32_t count, int32_t capacity, const PolygonRef* visited,
                        int32_t visitedCount);
int32_t MergeByShortcut(PolygonRef* path, int32_t count, int32_t capacity, const PolygonRef* visited,
                        int32_t visitedCount);

struct WallSegment
{
    float start[3];
    float end[3];
    float distanceSquared;
};

struct WallCache
{
    float centre[3];
    WallSegment segments[8];
    int32_t count = 0;
    WallCache() { ClearWalls(); }
    void ClearWalls();
};
void ClearWalls(WallCache& cache);
void GatherWalls(WallCache& cache, PolygonRef first, const float centre[3], float range, dtNavMeshQuery* query,
                 const dtQueryFilter& filter);
void InsertWall(WallCache& cache, const float start[3], const float end[3], float distanceSquared);
