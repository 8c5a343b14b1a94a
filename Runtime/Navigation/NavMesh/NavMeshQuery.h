#pragma once
// Questions about one navigation mesh: closest points and heights on
// polygons, portals between neighbours, and the path search, an A* over
// polygons and off-mesh connections run in slices of a bounded number of
// iterations (so the crowd spreads its requests over frames). A search is
// begin, step until the status loses the in-progress bit, finish (or finish
// partial), then take the result, which also clears the search state.
//
// Threads: a query object is used by one thread at a time; several query
// objects may read one mesh at once while the mesh is not changed.
#include <cstdint>

#include "Runtime/Navigation/NavMesh/NavMesh.h"

// Area costs and the flags a polygon or connection must share to pass.
struct dtQueryFilter
{
    float areaCost[kAreaCount];
    uint32_t includeFlags = 0xFFFFFFFFu;
    dtQueryFilter()
    {
        for (float& cost : areaCost)
            cost = 1.0f;
    }
    bool passes(const dtNavMesh* mesh, PolygonRef ref) const { return (polygonFlags(mesh, ref) & includeFlags) != 0; }
};

// The cost per unit of leaving ref (a valid polygon or connection): a
// connection's cost override when it has one, else its area's cost.
float traversalCost(const dtNavMesh* mesh, const dtQueryFilter& filter, PolygonRef ref);

struct SearchNode
{
    float position[3];
    float cost;
    float total;
    // Parent index + 1 in bits 0-29 (0: none), open bit 30, closed bit 31.
    uint32_t parentAndFlags;
    PolygonRef ref;
};
enum : uint32_t
{
    kNodeParentMask = 0x3FFFFFFFu,
    kNodeOpen = 1u << 30,
    kNodeClosed = 1u << 31,
};

// Nodes handed out in order, found again by a hash of their reference.
struct NodePool
{
    SearchNode* nodes = nullptr;
    uint16_t* next = nullptr;
    uint16_t* buckets = nullptr;
    int32_t capacity = 0;
    int32_t bucketCount = 0;
    int32_t used = 0;
};
SearchNode* acquireNode(NodePool& pool, PolygonRef ref);
SearchNode* lookupNode(const NodePool& pool, PolygonRef ref);
void clearNodePool(NodePool& pool);

// The open list: a binary min-heap on total.
struct NodeHeap
{
    SearchNode** heap = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
void heapPush(NodeHeap& heap, SearchNode* node);
SearchNode* heapPop(NodeHeap& heap);
// Re-sorts node after its total fell; nothing when it is not in the list.
void heapModify(NodeHeap& heap, SearchNode* node);

struct dtNavMeshQuery
{
    const dtNavMesh* mesh;
    // The path search.
    NavStatus status;
    SearchNode* bestNode;
    SearchNode* firstNode;
    float bestHeuristic;
    PolygonRef startRef;
    PolygonRef endRef;
    float startPos[3];
    float endPos[3];
    const dtQueryFilter* filter;
    // 64 nodes in 32 buckets, for the bounded surface searches.
    NodePool smallPool;
    NodePool pool;
    NodeHeap open;
};

// Null when an allocation fails or nodeCapacity exceeds the 16-bit node
// indices (65535).
dtNavMeshQuery* createNavMeshQuery(const dtNavMesh* mesh, int32_t nodeCapacity);
void destroyNavMeshQuery(dtNavMeshQuery* query);

NavStatus beginPathSearch(dtNavMeshQuery* query, PolygonRef startRef, PolygonRef endRef, const float startPos[3],
                          const float endPos[3], const dtQueryFilter* filter);
NavStatus stepPathSearch(dtNavMeshQuery* query, int maxIterations, int* outDoneIterations);
NavStatus finishPathSearch(dtNavMeshQuery* query, int* outCount);
NavStatus finishPartialPathSearch(dtNavMeshQuery* query, int* outCount, const PolygonRef* existingPath,
                                  int existingCount);
NavStatus takePathResult(dtNavMeshQuery* query, PolygonRef* outPath, int* outCount, int maxPath);

NavStatus portalPoints(const dtNavMeshQuery* query, PolygonRef fromRef, PolygonRef toRef, float outLeft[3],
                       float outRight[3]);
NavStatus closestPointOnPolygon(const dtNavMeshQuery* query, PolygonRef ref, const float position[3],
                                float outPoint[3]);
NavStatus closestPointOnPolygonBoundary(const dtNavMeshQuery* query, PolygonRef ref, const float position[3],
                                        float outPoint[3]);
NavStatus polygonHeight(const dtNavMeshQuery* query, PolygonRef ref, const float position[3], float* outHeight);

// ---- surface queries

// Straight-path point flags.
enum : uint8_t
{
    kStraightPathStart = 1,
    kStraightPathEnd = 2,
    kStraightPathOffMesh = 4,
};

struct RayHit
{
    float t = 0.0f;  // the fraction travelled; 1 when the ray ended inside a polygon
    float normalX = 0.0f;
    float normalZ = 0.0f;
    float pathCost = 0.0f;
    PolygonRef lastPolygon = 0;
    PolygonRef blockingPolygon = 0;  // the neighbour that stopped the ray, 0 for a wall
};

struct EdgeInterval
{
    PolygonRef ref;
    int16_t tmin;
    int16_t tmax;
};

// The corner points of corridor path (string pulling over its portals).
NavStatus pullStraightPath(const dtNavMeshQuery* query, const float startPos[3], const float endPos[3],
                           const PolygonRef* path, int pathCount, float* outPoints, uint8_t* outFlags,
                           PolygonRef* outRefs, int* outCount, int maxPoints);
// Follows the ray startPos-endPos over the surface in the x-z plane. It
// visits at most as many polygons as the mesh holds, then stops as at a
// wall (polygons that overlap or link inconsistently could step forever).
NavStatus castRay(const dtNavMeshQuery* query, PolygonRef startRef, const float startPos[3], const float endPos[3],
                  const dtQueryFilter& filter, RayHit& outHit, PolygonRef* outPath, int* outPathCount, int maxPath);
// Moves from startPos toward endPos over the surface (the small pool and a
// queue of 48), stopping on the nearest wall point when the target is off it.
NavStatus slideAlongSurface(dtNavMeshQuery* query, PolygonRef startRef, const float startPos[3],
                            const float endPos[3], const dtQueryFilter& filter, float outResultPos[3],
                            PolygonRef* outVisited, int* outVisitedCount, int maxVisited);
// The polygons around startRef within radius whose portals it reaches and
// that overlap none already taken.
NavStatus collectNeighbourhood(dtNavMeshQuery* query, PolygonRef startRef, const float centerPos[3], float radius,
                               const dtQueryFilter& filter, PolygonRef* outRefs, PolygonRef* outParents,
                               int* outCount, int maxResult);
// The polygon's wall segments (6 floats each) and, with refs, its portals.
NavStatus polygonWallSegments(const dtNavMeshQuery* query, PolygonRef ref, const dtQueryFilter& filter,
                              float* outSegments, PolygonRef* outRefs, int* outCount, int maxSegments);
void insertEdgeInterval(EdgeInterval* intervals, int& count, int16_t tmin, int16_t tmax, PolygonRef ref);
// The nearest polygon the filter admits, by its closest point.
NavStatus findNearestPoly(const dtNavMeshQuery* query, const float center[3], const float extents[3],
                          const dtQueryFilter& filter, PolygonRef* outRef, float* outNearestPoint);
