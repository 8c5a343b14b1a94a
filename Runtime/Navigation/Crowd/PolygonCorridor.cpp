/*
 * Keeps a path of polygons in step with a moving agent, with the agent's polygon at the front and
 * the target's at the end. InitCorridor allocates the buffer, SetPath or ResetToPolygon fills it,
 * and later steps edit its front in place. MovePosition passes the polygons a slide visited to
 * MergeByMovement, while ShortenBySight and ShortenBySearch go through MergeByShortcut. The wall
 * cache shares no state with the corridor: GatherWalls refills it from the mesh through
 * InsertWall, nearest first.
 */
#include "Runtime/Navigation/Crowd/PolygonCorridor.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "Runtime/Navigation/Crowd/CrowdMath.h"
#include "Runtime/Navigation/NavMesh/NavGeometry.h"

using namespace crowd_math;

namespace
{
int32_t CurrentStamp(const PolygonCorridor& corridor)
{
    return corridor.mesh != nullptr ? offMeshChangeStamp(corridor.mesh) : 0;
}

// The last path index whose polygon was visited, and the first visit of it.
bool LastVisited(const PolygonRef* path, int32_t count, const PolygonRef* visited, int32_t visitedCount, int32_t& i,
                 int32_t& j)
{
    // Searching the path from its end finds the furthest polygon already reached, so a merge drops
    // as much of the path as it can.
    for (i = count - 1; i >= 0; --i)
        for (j = 0; j < visitedCount; ++j)
            if (path[i] == visited[j])
                return true;
    return false;
}
}

bool InitCorridor(PolygonCorridor& corridor, const dtNavMesh* mesh, int32_t growthStep)
{
    auto* path = static_cast<PolygonRef*>(navAlloc(sizeof(PolygonRef) * static_cast<size_t>(growthStep)));
    if (path == nullptr)
        return false;
    // The new buffer exists by now, so a failed call leaves the corridor as it was. mesh has to be
    // set before CurrentStamp reads it below.
    FreePath(corridor);
    corridor.mesh = mesh;
    corridor.growthStep = growthStep;
    corridor.path = path;
    corridor.capacity = growthStep;
    corridor.count = 0;
    corridor.flags = kCorridorValid;
    corridor.meshStamp = CurrentStamp(corridor);
    return true;
}

void ResetToPolygon(PolygonCorridor& corridor, PolygonRef ref, const float point[3])
{
    if (corridor.path == nullptr || corridor.capacity < 1)
        return;
    corridor.path[0] = ref;
    // count is 1 even for ref 0, so an invalid corridor still holds one null polygon; the valid
    // flag tells the cases apart, not the count.
    corridor.count = 1;
    if (ref != 0)
    {
        Copy3(corridor.position, point);
        Copy3(corridor.target, point);
        corridor.flags = kCorridorValid;
    }
    else
        corridor.flags = 0;
    corridor.meshStamp = CurrentStamp(corridor);
}

void ResetInvalid(PolygonCorridor& corridor)
{
    ResetToPolygon(corridor, 0, corridor.position);
}

bool SetPath(PolygonCorridor& corridor, const dtNavMeshQuery* query, const float target[3], const PolygonRef* polygons,
             int32_t n, bool partial)
{
    n = std::max(n, 0);
    if (n > corridor.capacity)
    {
        const int32_t step = std::max(corridor.growthStep, 1);
        // Rounds up to whole growth steps, in 64 bits so that the sum cannot overflow: 33 polygons
        // at step 32 give 64.
        const int64_t grown = (static_cast<int64_t>(n) + step - 1) / step * step;
        auto* path = static_cast<PolygonRef*>(navRealloc(corridor.path, sizeof(PolygonRef) * static_cast<size_t>(grown)));
        if (path == nullptr)
        {
            corridor.flags &= static_cast<uint8_t>(~kCorridorValid);
            return false;
        }
        corridor.path = path;
        corridor.capacity = static_cast<int32_t>(grown);
    }
    if (n > 0)
        std::memmove(corridor.path, polygons, sizeof(PolygonRef) * static_cast<size_t>(n));
    corridor.count = n;
    Copy3(corridor.target, target);
    corridor.flags = static_cast<uint8_t>((n != 0 ? kCorridorValid : 0) | (partial ? kCorridorPartial : 0));
    float height = 0.0f;
    // Takes the target's height from the last polygon; without a query, or when the lookup fails,
    // the caller's height stays.
    if (n > 0 && query != nullptr && navSucceeded(polygonHeight(query, corridor.path[n - 1], corridor.target, &height)))
        corridor.target[1] = height;
    return true;
}

void SetValid(PolygonCorridor& corridor, bool valid)
{
    if (valid)
        corridor.flags |= kCorridorValid;
    else
        corridor.flags &= static_cast<uint8_t>(~kCorridorValid);
}

// With force the stamp becomes 0, which IsStale reports at once. Without it the present stamp is
// recorded, which makes the corridor current again unless that stamp is 0, as it is without a
// mesh. SetPath does not touch the stamp itself.
void MarkStale(PolygonCorridor& corridor, bool force)
{
    corridor.meshStamp = force ? 0 : CurrentStamp(corridor);
}

bool IsStale(const PolygonCorridor& corridor)
{
    return corridor.meshStamp == 0 || corridor.meshStamp != CurrentStamp(corridor);
}

bool RetargetIfSameEnd(PolygonCorridor& corridor, PolygonRef ref, const float point[3])
{
    // The count test matters because Last() is 0 on an empty path and would match a ref of 0. On
    // success only the end point moves; the polygons stay.
    if (corridor.count == 0 || corridor.Last() != ref || IsStale(corridor))
        return false;
    Copy3(corridor.target, point);
    return true;
}

void ArriveAtTarget(PolygonCorridor& corridor)
{
    Copy3(corridor.position, corridor.target);
    if (corridor.count > 1)
    {
        corridor.path[0] = corridor.path[corridor.count - 1];
        corridor.count = 1;
    }
}

// visited runs from the old position to the new one, so its tail is written backwards, leading
// from the new polygon back to the path. With path A B C D, visited A B C gives C D, and a side
// step visited A E gives E A B C D. What exceeds capacity is cut from the target's end.
int32_t MergeByMovement(PolygonRef* path, int32_t count, int32_t capacity, const PolygonRef* visited,
                        int32_t visitedCount)
{
    int32_t i = 0, j = 0;
    if (!LastVisited(path, count, visited, visitedCount, i, j))
        return count;
    const int32_t front = visitedCount - j;
    const int32_t rest = count - (i + 1);
    const int32_t keptFront = std::min(front, capacity);
    const int32_t keptRest = std::max(std::min(rest, capacity - keptFront), 0);
    // The rest moves first, because writing the front would overwrite it.
    std::memmove(path + keptFront, path + i + 1, sizeof(PolygonRef) * static_cast<size_t>(keptRest));
    for (int32_t k = 0; k < keptFront; ++k)
        path[k] = visited[visitedCount - 1 - k];
    return keptFront + keptRest;
}

// Here visited leads forward from the path's start, so its polygons before the meeting point
// replace the path's in the same order: path A B C D with visited A X D meets at D (i = 3, j = 2)
// and becomes A X D. With j == 0 there is nothing to put in front and the path stays.
int32_t MergeByShortcut(PolygonRef* path, int32_t count, int32_t capacity, const PolygonRef* visited,
                        int32_t visitedCount)
{
    int32_t i = 0, j = 0;
    if (!LastVisited(path, count, visited, visitedCount, i, j) || j == 0)
        return count;
    const int32_t keptFront = std::min(j, capacity);
    const int32_t keptRest = std::max(std::min(count - i, capacity - keptFront), 0);
    std::memmove(path + keptFront, path + i, sizeof(PolygonRef) * static_cast<size_t>(keptRest));
    std::memcpy(path, visited, sizeof(PolygonRef) * static_cast<size_t>(keptFront));
    return keptFront + keptRest;
}

void MovePosition(PolygonCorridor& corridor, const float point[3], dtNavMeshQuery* query, const dtQueryFilter& filter)
{
    // A change in height alone is no move, since the height is looked up from the polygon.
    if (corridor.count == 0 || (point[0] == corridor.position[0] && point[2] == corridor.position[2]))
        return;
    float reached[3];
    PolygonRef visited[16];
    int visitedCount = 0;
    const NavStatus status =
        slideAlongSurface(query, corridor.path[0], corridor.position, point, filter, reached, visited, &visitedCount, 16);
    if (!navSucceeded(status))
    {
        SetValid(corridor, false);
        return;
    }
    corridor.count = MergeByMovement(corridor.path, corridor.count, corridor.capacity, visited, visitedCount);
    float height = corridor.position[1];
    // Has to follow the merge, which brings the polygon the slide ended on to path[0].
    if (corridor.count > 0)
        polygonHeight(query, corridor.path[0], reached, &height);
    corridor.position[0] = reached[0];
    corridor.position[1] = height;
    corridor.position[2] = reached[2];
}

NavStatus FindCorners(const PolygonCorridor& corridor, const dtNavMeshQuery* query, float* outPoints,
                      uint8_t* outFlags, PolygonRef* outRefs, int* outCount, int maxCorners)
{
    *outCount = 0;
    maxCorners = std::clamp(maxCorners, 0, 4);
    if (corridor.count == 0 || maxCorners == 0)
        return kNavFailure;
    float points[4 * 3];
    uint8_t flags[4];
    PolygonRef refs[4];
    int n = 0;
    const NavStatus status = pullStraightPath(query, corridor.position, corridor.target, corridor.path, corridor.count,
                                              points, flags, refs, &n, maxCorners);
    if (navFailed(status))
        return status;
    int first = 0;
    // Drops leading corners within 0.01 of the position, which give no useful direction. An
    // off-mesh corner is kept however near, so the caller still learns of the link. The limit was
    // applied before this, so asking for four corners may give three or fewer, even none with a
    // success status.
    while (first < n && (flags[first] & kStraightPathOffMesh) == 0 &&
           HorizontalSquared(&points[3 * first], corridor.position) <= 0.0001f)
        ++first;
    int count = 0;
    for (int k = first; k < n; ++k)
    {
        Copy3(&outPoints[3 * count], &points[3 * k]);
        outFlags[count] = flags[k];
        outRefs[count] = refs[k];
        ++count;
        // Corners past a link lie on its far side, so the list ends with the link's own.
        if ((flags[k] & kStraightPathOffMesh) != 0)
            break;
    }
    *outCount = count;
    return kNavSuccess | (status & kNavPartialResult);
}

void ShortenBySight(PolygonCorridor& corridor, const float goal[3], const dtNavMeshQuery* query,
                    const dtQueryFilter& filter)
{
    if (corridor.count == 0)
        return;
    RayHit hit;
    PolygonRef crossed[32];
    int crossedCount = 0;
    castRay(query, corridor.path[0], corridor.position, goal, filter, hit, crossed, &crossedCount, 32);
    // crossedCount is tested first, so hit.t is read only when the ray got beyond the first
    // polygon. A ray that stops short of 0.99 of the way leaves the path alone.
    if (crossedCount > 1 && hit.t > 0.99f)
        corridor.count = MergeByShortcut(corridor.path, corridor.count, corridor.capacity, crossed, crossedCount);
}

bool ShortenBySearch(PolygonCorridor& corridor, dtNavMeshQuery* query, const dtQueryFilter& filter)
{
    // Two polygons have none between them to cut out.
    if (corridor.count < 3)
        return false;
    beginPathSearch(query, corridor.path[0], corridor.path[corridor.count - 1], corridor.position, corridor.target,
                    &filter);
    const NavStatus status = stepPathSearch(query, 8, nullptr);
    // An unfinished search is left to the next begin, which starts afresh.
    if (!navSucceeded(status))
        return false;
    int found = 0;
    PolygonRef result[8];
    if (navFailed(finishPartialPathSearch(query, &found, corridor.path, corridor.count)) ||
        navFailed(takePathResult(query, result, &found, 8)) || found < 1)
        return false;
    const int32_t before = corridor.count;
    // The result holds at most eight polygons and may end before the target; the merge keeps the
    // old path from the last polygon they share.
    corridor.count = MergeByShortcut(corridor.path, corridor.count, corridor.capacity, result, found);
    return corridor.count != before || (found > 1 && corridor.path[0] != result[0]);
}

bool MoveOverLink(PolygonCorridor& corridor, PolygonRef link, float outStart[3], float outEnd[3])
{
    int32_t at = -1;
    for (int32_t i = 0; i < corridor.count; ++i)
        if (corridor.path[i] == link)
        {
            at = i;
            break;
        }
    if (at < 0)
        return false;
    // Read before the memmove overwrites it. For path A B L C D and link L, at is 2, previous is
    // B, and C D remains.
    const PolygonRef previous = at > 0 ? corridor.path[at - 1] : 0;
    if (at > 0)
    {
        std::memmove(corridor.path, corridor.path + at + 1,
                     sizeof(PolygonRef) * static_cast<size_t>(corridor.count - at - 1));
        corridor.count -= at + 1;
    }
    if (navFailed(offMeshConnectionEndPoints(corridor.mesh, previous, link, outStart, outEnd)))
        return false;
    Copy3(corridor.position, outEnd);
    return true;
}

void FreePath(PolygonCorridor& corridor)
{
    navFree(corridor.path);
    corridor.path = nullptr;
    corridor.count = 0;
    corridor.capacity = 0;
}

void WallCache::ClearWalls()
{
    centre[0] = centre[1] = centre[2] = FLT_MAX;
    count = 0;
}

void ClearWalls(WallCache& cache)
{
    cache.ClearWalls();
}

// Keeps segments sorted by rising distanceSquared, at most eight, the farthest giving way.
// Inserting 4 into 1, 4, 9 puts the new segment before the equal one, while a value equal to the
// last goes after it.
void InsertWall(WallCache& cache, const float start[3], const float end[3], float distanceSquared)
{
    WallSegment segment;
    Copy3(segment.start, start);
    Copy3(segment.end, end);
    segment.distanceSquared = distanceSquared;
    if (cache.count == 0)
    {
        cache.segments[0] = segment;
        cache.count = 1;
        return;
    }
    if (!(distanceSquared < cache.segments[cache.count - 1].distanceSquared))
    {
        if (cache.count < 8)
            cache.segments[cache.count++] = segment;
        return;
    }
    int32_t at = 0;
    while (at < cache.count && cache.segments[at].distanceSquared < distanceSquared)
        ++at;
    const int32_t kept = std::min(cache.count, 7);
    // Runs downwards so that no segment is overwritten before it is copied. With eight held, kept
    // is 7 and the old last one is lost; with three, kept is 3 and all survive.
    for (int32_t k = kept; k > at; --k)
        cache.segments[k] = cache.segments[k - 1];
    cache.segments[at] = segment;
    cache.count = kept + 1;
}

void GatherWalls(WallCache& cache, PolygonRef first, const float centre[3], float range, dtNavMeshQuery* query,
                 const dtQueryFilter& filter)
{
    if (first == 0)
    {
        cache.ClearWalls();
        return;
    }
    Copy3(cache.centre, centre);
    cache.count = 0;
    PolygonRef around[16];
    int aroundCount = 0;
    collectNeighbourhood(query, first, centre, range, filter, around, nullptr, &aroundCount, 16);
    const float rangeSquared = range * range;
    for (int p = 0; p < aroundCount; ++p)
    {
        float segments[18 * 6];
        PolygonRef others[18];
        int segmentCount = 0;
        polygonWallSegments(query, around[p], filter, segments, others, &segmentCount, 18);
        for (int s = 0; s < segmentCount; ++s)
        {
            // An edge is open when it has a neighbour whose flags match the include mask; a
            // neighbour without such a flag leaves the edge a wall, just like no neighbour.
            if (others[s] != 0 && (polygonFlags(query->mesh, others[s]) & filter.includeFlags) != 0)
                continue;
            float t = 0.0f;
            const float d = distancePointSegment2D(centre, &segments[6 * s], &segments[6 * s + 3], t);
            // d is a squared distance, hence rangeSquared. InsertWall picks the nearest across all
            // polygons, so the gathering order matters only between equal distances.
            if (d <= rangeSquared)
                InsertWall(cache, &segments[6 * s], &segments[6 * s + 3], d);
        }
    }
}
