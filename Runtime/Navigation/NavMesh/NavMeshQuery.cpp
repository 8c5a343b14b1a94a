/*
 * Answers questions about a navigation mesh: sliced best-first path search, straightening of a
 * polygon corridor, ray casts, surface sliding, neighbourhood and wall collection, and nearest
 * points. A path search runs as beginPathSearch, repeated stepPathSearch, one of the two finish
 * calls, then takePathResult, and keeps its state in the query between those calls. It uses the
 * query's large node pool and open heap, while slideAlongSurface and collectNeighbourhood clear
 * and use the small pool, so they leave a search in progress alone. The remaining queries only
 * read the mesh through the query and write to the caller's buffers.
 */
#include "Runtime/Navigation/NavMesh/NavMeshQuery.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "Runtime/Navigation/NavMesh/NavGeometry.h"

namespace
{
// The largest finite float: the starting value of nearest-distance searches, and the height given
// for a polygon that has no detail triangles.
constexpr float kLargeHeight = 3.4028235e38f;

// The status's detail bits under a new top byte.
NavStatus WithDetails(NavStatus top, NavStatus status)
{
    // The low 24 bits carry details such as kNavOutOfNodes, the top byte the outcome. An
    // in-progress search that ran out of nodes holds 0x20000020; under kNavSuccess it becomes
    // 0x40000020, so the warning outlives the change of outcome.
    return top | (status & 0x00FFFFFFu);
}

float Distance(const float a[3], const float b[3])
{
    const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float DistanceSquared(const float a[3], const float b[3])
{
    const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return dx * dx + dy * dy + dz * dz;
}

void Lerp(float out[3], const float a[3], const float b[3], float t)
{
    for (int k = 0; k < 3; ++k)
        out[k] = a[k] + (b[k] - a[k]) * t;
}

// Mixes the whole 64-bit reference. Callers keep only the low bits of the result, so the right
// shifts bring the tile slot and salt down to where they affect the bucket.
uint32_t NodeHash(PolygonRef ref)
{
    uint64_t h = ref * 0x3FFFFull - 1;
    h ^= h >> 31;
    h *= 21;
    h ^= h >> 11;
    h *= 65;
    h ^= h >> 22;
    return static_cast<uint32_t>(h);
}

// Needs a power-of-two bucketCount, because lookups mask the hash with bucketCount - 1. On failure
// the arrays already obtained stay in the pool for FreePool to release.
bool CreatePool(NodePool& pool, int32_t capacity, int32_t bucketCount)
{
    pool.capacity = capacity;
    pool.bucketCount = bucketCount;
    pool.used = 0;
    pool.nodes = static_cast<SearchNode*>(navAlloc(sizeof(SearchNode) * static_cast<size_t>(capacity)));
    pool.next = static_cast<uint16_t*>(navAlloc(sizeof(uint16_t) * static_cast<size_t>(capacity)));
    pool.buckets = static_cast<uint16_t*>(navAlloc(sizeof(uint16_t) * static_cast<size_t>(bucketCount)));
    if (pool.nodes == nullptr || pool.next == nullptr || pool.buckets == nullptr)
        return false;
    std::memset(pool.nodes, 0, sizeof(SearchNode) * static_cast<size_t>(capacity));
    clearNodePool(pool);
    return true;
}

void FreePool(NodePool& pool)
{
    navFree(pool.nodes);
    navFree(pool.next);
    navFree(pool.buckets);
    pool = NodePool();
}

// Forgets the search but leaves the node pool and heap as they are; beginPathSearch resets those.
// Status 0 is neither success, failure nor in progress, so stepPathSearch returns at once on a
// cleared query.
void ClearSearch(dtNavMeshQuery* query)
{
    query->status = 0;
    query->bestNode = nullptr;
    query->firstNode = nullptr;
    query->bestHeuristic = 0.0f;
    query->startRef = 0;
    query->endRef = 0;
    std::memset(query->startPos, 0, sizeof(query->startPos));
    std::memset(query->endPos, 0, sizeof(query->endPos));
    query->filter = nullptr;
}

// Slot i is a hole whose old content is overwritten. Larger parents slide down into it and node is
// written once at the end, which keeps the smallest total at slot 0. An equal total stops the
// climb.
void HeapUp(NodeHeap& heap, int32_t i, SearchNode* node)
{
    while (i > 0)
    {
        const int32_t parent = (i - 1) / 2;
        if (!(node->total < heap.heap[parent]->total))
            break;
        heap.heap[i] = heap.heap[parent];
        i = parent;
    }
    heap.heap[i] = node;
}

// Sinks the hole at i to a leaf, pulling up the smaller child each time without looking at node,
// then lets HeapUp raise node from that leaf to its place. heap.count must already exclude the
// slot node came from.
void HeapDown(NodeHeap& heap, int32_t i, SearchNode* node)
{
    int32_t child = 2 * i + 1;
    while (child < heap.count)
    {
        if (child + 1 < heap.count && heap.heap[child]->total > heap.heap[child + 1]->total)
            ++child;
        heap.heap[i] = heap.heap[child];
        i = child;
        child = 2 * i + 1;
    }
    HeapUp(heap, i, node);
}

SearchNode* ParentOf(const NodePool& pool, const SearchNode* node)
{
    // Parents are stored as index + 1 so that 0 can mean none: a stored 1 is pool.nodes[0].
    const uint32_t parent = node->parentAndFlags & kNodeParentMask;
    return parent != 0 ? &pool.nodes[parent - 1] : nullptr;
}

uint32_t IndexPlusOne(const NodePool& pool, const SearchNode* node)
{
    return node != nullptr ? static_cast<uint32_t>(node - pool.nodes) + 1 : 0;
}

// Leaves the open and closed bits untouched, so relinking a node does not change its search state.
void SetParent(SearchNode* node, uint32_t parentPlusOne)
{
    node->parentAndFlags = (node->parentAndFlags & ~kNodeParentMask) | (parentPlusOne & kNodeParentMask);
}

// Reverses the parent chain ending at last, so that each node names the
// next toward last; answers the chain's first node and its length.
SearchNode* ReverseChain(const NodePool& pool, SearchNode* last, int& count)
{
    // For a chain start, A, last this gives start naming A, A naming last, and last naming
    // nothing, with count 3. Reverse a chain once only: afterwards last has no parent, so a second
    // call from it would yield a chain of length 1.
    SearchNode* previous = nullptr;
    SearchNode* node = last;
    count = 0;
    // Bounded by the pool: a chain visits each node once.
    while (node != nullptr && count < pool.capacity)
    {
        // Read before SetParent overwrites it, or the rest of the chain would be lost.
        SearchNode* parent = ParentOf(pool, node);
        SetParent(node, IndexPlusOne(pool, previous));
        previous = node;
        node = parent;
        ++count;
    }
    return previous;
}

// The polygon's vertex k (3 floats).
const float* PolygonVertex(const dtMeshTile* tile, const TilePolygon* polygon, int k)
{
    return tile->vertices + 3 * static_cast<size_t>(polygon->vertexIndices[k]);
}

// Vertex k of a detail triangle of the polygon: its own below its vertex
// count, else a detail vertex of its range.
const float* DetailVertex(const dtMeshTile* tile, const TilePolygon* polygon, const DetailRange& range, uint16_t k)
{
    if (k < polygon->vertexCount)
        return PolygonVertex(tile, polygon, k);
    // With a vertexCount of 5 and firstVertex 100, k = 7 is detail vertex 100 + 7 - 5 = 102.
    return tile->detailVertices + 3 * (static_cast<size_t>(range.firstVertex) + k - polygon->vertexCount);
}

// The nearer snapped end of a connection (end 0 only when strictly nearer).
const float* NearerEnd(const OffMeshConnection& connection, const float position[3])
{
    const float d0 = DistanceSquared(position, connection.ends[0].snapped);
    const float d1 = DistanceSquared(position, connection.ends[1].snapped);
    return d0 < d1 ? connection.ends[0].snapped : connection.ends[1].snapped;
}

// The point of the polygon's outline nearest to position, or position when
// it lies inside.
void ClosestOnOutline(const dtMeshTile* tile, const TilePolygon* polygon, const float position[3], float out[3])
{
    float vertices[kMaxPolygonVertices * 3];
    const int count = polygon->vertexCount;
    for (int k = 0; k < count; ++k)
        std::memcpy(vertices + 3 * k, PolygonVertex(tile, polygon, k), sizeof(float) * 3);
    float distances[kMaxPolygonVertices], params[kMaxPolygonVertices];
    if (distanceToPolygonEdges2D(position, vertices, count, distances, params))
    {
        // An inside point comes back with its own y, not the surface height; closestPointOnPolygon
        // replaces it afterwards.
        std::memcpy(out, position, sizeof(float) * 3);
        return;
    }
    int nearest = 0;
    for (int k = 1; k < count; ++k)
        if (distances[k] < distances[nearest])
            nearest = k;
    // Edge k runs from vertex k to vertex k + 1, the last one back to vertex 0, and params[k] is
    // the position along it. The interpolation covers y too, so the result lies on the edge in 3D.
    Lerp(out, vertices + 3 * nearest, vertices + 3 * ((nearest + 1) % count), params[nearest]);
}

// The first link in from's list that leads to the target, or null when from has none. Links belong
// to one direction, so the edge and limits found are those of from.
const PolyLink* FindLink(const dtNavMesh* mesh, PolygonRef from, PolygonRef to)
{
    for (const PolyLink* link = linkListHead(mesh, from); link != nullptr; link = nextLink(mesh, *link))
        if (link->ref == to)
            return link;
    return nullptr;
}
}

// The cost per unit of distance inside a polygon or connection. A connection's costOverride of -1
// means it has none and its area decides; a connection that no longer resolves costs 0. The
// remainder by 32 keeps a stored area within the cost table.
float traversalCost(const dtNavMesh* mesh, const dtQueryFilter& filter, PolygonRef ref)
{
    if (refKind(ref) == kPolygonKindOffMesh)
    {
        const OffMeshConnection* connection = offMeshConnectionByRef(mesh, ref);
        if (connection == nullptr)
            return 0.0f;
        return connection->costOverride != -1.0f ? connection->costOverride
                                                 : filter.areaCost[connection->area % kAreaCount];
    }
    return filter.areaCost[polygonArea(mesh, ref) % kAreaCount];
}

// ---- nodes

SearchNode* acquireNode(NodePool& pool, PolygonRef ref)
{
    // Finds the node of ref or makes one, so a polygon has at most one node between two clears of
    // the pool. The mask works as a remainder because bucketCount is a power of two.
    const uint32_t bucket = NodeHash(ref) & static_cast<uint32_t>(pool.bucketCount - 1);
    for (uint16_t at = pool.buckets[bucket]; at != 0xFFFF; at = pool.next[at])
        if (pool.nodes[at].ref == ref)
            return &pool.nodes[at];
    // A full pool still finds the nodes it holds; only new references get null, and callers must
    // handle that.
    if (pool.used >= pool.capacity)
        return nullptr;
    // Nodes are handed out in order and never returned singly, so used is both the count and the
    // next free index.
    const uint16_t index = static_cast<uint16_t>(pool.used++);
    SearchNode& node = pool.nodes[index];
    // Position is not reset here. Empty flags mark the node as neither open nor closed, which is
    // how ExpandNeighbour recognises a first visit that still has to set the position.
    node.cost = 0.0f;
    node.total = 0.0f;
    node.ref = ref;
    node.parentAndFlags = 0;
    pool.next[index] = pool.buckets[bucket];
    pool.buckets[bucket] = index;
    return &node;
}

// Like acquireNode but never creates a node, so null means the search has not touched ref since
// the pool was last cleared.
SearchNode* lookupNode(const NodePool& pool, PolygonRef ref)
{
    const uint32_t bucket = NodeHash(ref) & static_cast<uint32_t>(pool.bucketCount - 1);
    for (uint16_t at = pool.buckets[bucket]; at != 0xFFFF; at = pool.next[at])
        if (pool.nodes[at].ref == ref)
            return &pool.nodes[at];
    return nullptr;
}

// Empties the pool by cutting the bucket chains; nodes and next entries are rewritten when they
// are handed out again. Node pointers kept from before must not be used afterwards, as their slots
// will serve other polygons.
void clearNodePool(NodePool& pool)
{
    for (int32_t b = 0; b < pool.bucketCount; ++b)
        pool.buckets[b] = 0xFFFF;
    pool.used = 0;
}

// The heap array has capacity + 1 slots, and a push beyond them is dropped. The path search does
// not get that far: each heap entry is a distinct pool node, because a node is pushed only while
// its open flag is clear.
void heapPush(NodeHeap& heap, SearchNode* node)
{
    if (heap.count >= heap.capacity + 1)
        return;
    ++heap.count;
    HeapUp(heap, heap.count - 1, node);
}

// Takes the node with the smallest total, or null when empty. The last entry is lifted out and
// reinserted from the root to fill the gap.
SearchNode* heapPop(NodeHeap& heap)
{
    if (heap.count == 0)
        return nullptr;
    SearchNode* top = heap.heap[0];
    --heap.count;
    if (heap.count > 0)
        HeapDown(heap, 0, heap.heap[heap.count]);
    return top;
}

// Restores the order after node's total has gone down. It only moves the node toward the root, so
// a raised total would leave the heap out of order. The node is found by a linear scan, and
// nothing happens if it is not there.
void heapModify(NodeHeap& heap, SearchNode* node)
{
    for (int32_t i = 0; i < heap.count; ++i)
        if (heap.heap[i] == node)
        {
            HeapUp(heap, i, node);
            return;
        }
}

// ---- lifetime

dtNavMeshQuery* createNavMeshQuery(const dtNavMesh* mesh, int32_t nodeCapacity)
{
    // Node indices are 16 bits wide (0xFFFF ends a chain).
    if (nodeCapacity < 0 || nodeCapacity > 65535)
        return nullptr;
    void* memory = navAlloc(sizeof(dtNavMeshQuery));
    if (memory == nullptr)
        return nullptr;
    // Built in memory from navAlloc, so destroyNavMeshQuery has to call the destructor itself and
    // release the memory with navFree rather than delete.
    dtNavMeshQuery* query = new (memory) dtNavMeshQuery();
    ClearSearch(query);
    query->mesh = mesh;
    // Made for every query, so the surface queries also work on one created with nodeCapacity 0,
    // which only lacks the path search.
    bool made = CreatePool(query->smallPool, 64, 32);
    if (made && nodeCapacity != 0)
    {
        // The smallest power of two not below a quarter of the capacity: 1000 nodes give 256
        // buckets, fewer than 8 give 1.
        int32_t buckets = 1;
        while (buckets < nodeCapacity / 4)
            buckets *= 2;
        made = CreatePool(query->pool, nodeCapacity, buckets);
        query->open.capacity = nodeCapacity;
        // One slot more than there are nodes, matching the limit heapPush checks.
        query->open.heap =
            made ? static_cast<SearchNode**>(navAlloc(sizeof(SearchNode*) * (static_cast<size_t>(nodeCapacity) + 1)))
                 : nullptr;
        made = made && query->open.heap != nullptr;
    }
    if (!made)
    {
        // Also serves a half-made query, releasing whatever was obtained before the failure.
        destroyNavMeshQuery(query);
        return nullptr;
    }
    return query;
}

// Frees the pools, the heap and the query itself. The mesh and the filter are only borrowed and
// stay with their owners.
void destroyNavMeshQuery(dtNavMeshQuery* query)
{
    if (query == nullptr)
        return;
    FreePool(query->smallPool);
    FreePool(query->pool);
    navFree(query->open.heap);
    query->~dtNavMeshQuery();
    navFree(query);
}

// ---- the path search

NavStatus beginPathSearch(dtNavMeshQuery* query, PolygonRef startRef, PolygonRef endRef, const float startPos[3],
                          const float endPos[3], const dtQueryFilter* filter)
{
    // Any earlier search is dropped first. Failure is then stored before the checks, so each early
    // error return leaves the query failed for the calls that follow.
    ClearSearch(query);
    query->status = kNavFailure;
    query->startRef = startRef;
    query->endRef = endRef;
    std::memcpy(query->startPos, startPos, sizeof(query->startPos));
    std::memcpy(query->endPos, endPos, sizeof(query->endPos));
    // Only the pointer is kept. The filter must stay alive and unchanged until the last
    // stepPathSearch, since each expansion reads it.
    query->filter = filter;
    const dtNavMesh* mesh = query->mesh;
    if (startRef == 0 || endRef == 0 || !isRefValid(mesh, startRef) || !isRefValid(mesh, endRef) || filter == nullptr)
        return kNavFailure | kNavInvalidParam;
    if (!filter->passes(mesh, startRef))
        return kNavFailure;
    // Start and end in one polygon need no nodes. The finish calls and takePathResult recognise
    // equal references and answer a path of one polygon.
    if (startRef == endRef)
    {
        query->status = kNavSuccess;
        return kNavSuccess;
    }
    // A query made without nodes cannot search.
    if (query->pool.capacity == 0)
        return kNavFailure | kNavOutOfMemory;
    clearNodePool(query->pool);
    query->open.count = 0;
    float nearest[3];
    // The first estimate is measured from the point of the start polygon nearest the goal, not
    // from startPos, as the estimates of later nodes are measured from their own polygons.
    closestPointOnPolygon(query, startRef, endPos, nearest);
    // Cannot be null: the pool was just cleared and its capacity is not 0.
    SearchNode* start = acquireNode(query->pool, startRef);
    std::memcpy(start->position, startPos, sizeof(start->position));
    start->cost = 0.0f;
    // The factor keeps the estimate just under the straight-line distance; ExpandNeighbour scales
    // its estimates the same way, so totals can be compared.
    start->total = Distance(endPos, nearest) * 0.999f;
    start->parentAndFlags = kNodeOpen;
    heapPush(query->open, start);
    query->status = kNavInProgress;
    // The start counts as the closest approach so far, so even a search that gets nowhere has a
    // node to end its path on.
    query->bestNode = start;
    query->bestHeuristic = start->total;
    return kNavInProgress;
}

namespace
{
// Tries to reach link.ref from the node just taken off the heap. A new or cheaper route stores its
// cost and parent and puts the node on the heap; a worse one changes nothing except perhaps the
// closest approach.
void ExpandNeighbour(dtNavMeshQuery* query, const PolyLink& link, PolygonRef parentRef, PolygonRef bestRef,
                     SearchNode* bestNode)
{
    const dtNavMesh* mesh = query->mesh;
    const PolygonRef neighbourRef = link.ref;
    // The step straight back to the polygon best was reached from is skipped, along with whatever
    // the filter refuses.
    if (neighbourRef == 0 || neighbourRef == parentRef || !query->filter->passes(mesh, neighbourRef))
        return;
    SearchNode* node = acquireNode(query->pool, neighbourRef);
    if (node == nullptr)
    {
        // Running out of nodes does not stop the search. It goes on with the nodes it has, and the
        // flag stays in the status to say that the result may not be the best one.
        query->status |= kNavOutOfNodes;
        return;
    }
    const bool visited = (node->parentAndFlags & (kNodeOpen | kNodeClosed)) != 0;
    if (!visited)
    {
        // The node's position is chosen on the first visit only. A later, cheaper arrival keeps it
        // and just measures its cost to that same point from the new parent.
        float left[3], right[3];
        if (navFailed(portalPoints(query, bestRef, neighbourRef, left, right)))
            return;
        const float dx = right[0] - left[0], dy = right[1] - left[1], dz = right[2] - left[2];
        const float lengthSquared = dx * dx + dy * dy + dz * dz;
        // Portals no longer than 0.01, such as the single point of an off-mesh connection, use
        // their left end. This also keeps lengthSquared from dividing by 0.
        if (lengthSquared > 1e-4f)
        {
            const float* from = bestNode->position;
            float t = (dx * (from[0] - left[0]) + dy * (from[1] - left[1]) + dz * (from[2] - left[2])) / lengthSquared;
            // The nearest point on the portal to the parent's position, held 5% away from the
            // corners. With a portal from x = 0 to x = 10 and a parent at x = -3, t is -0.3,
            // becomes 0.05, and the node lands at x = 0.5.
            t = t < 0.05f ? 0.05f : (t > 0.95f ? 0.95f : t);
            Lerp(node->position, left, right, t);
        }
        else
            std::memcpy(node->position, left, sizeof(left));
    }
    // The distance between the two positions is crossed inside bestRef, so its area sets the
    // price: cost 4, distance 3 and area cost 2 give 10.
    float cost = bestNode->cost + Distance(node->position, bestNode->position) *
                                      traversalCost(mesh, *query->filter, bestRef);
    float heuristic = 0.0f;
    // At the goal polygon the rest of the way to endPos is known, so it is added to the cost and
    // the estimate stays 0.
    if (neighbourRef == query->endRef)
        cost += Distance(query->endPos, node->position) * traversalCost(mesh, *query->filter, query->endRef);
    else
    {
        float boundary[3];
        if (navFailed(closestPointOnPolygonBoundary(query, neighbourRef, query->endPos, boundary)))
            return;
        heuristic = Distance(query->endPos, boundary) * 0.999f;
    }
    // Remembers the node nearest the goal, where a partial path will end. Updating it before the
    // test below is fine: a visited node already has its chain of parents, and a new one passes
    // the test and gets its parent now.
    if (heuristic < query->bestHeuristic)
    {
        query->bestHeuristic = heuristic;
        query->bestNode = node;
    }
    const float total = cost + heuristic;
    // Only a strictly smaller total replaces a known route. Equal ones are refused, so ties do not
    // reopen nodes.
    if (visited && !(total < node->total))
        return;
    const bool wasOpen = (node->parentAndFlags & kNodeOpen) != 0;
    SetParent(node, IndexPlusOne(query->pool, bestNode));
    // A closed node reached more cheaply is reopened and will be expanded again.
    node->parentAndFlags &= ~kNodeClosed;
    node->cost = cost;
    // Must be written before the heap calls below, which order nodes by this value.
    node->total = total;
    if (wasOpen)
        heapModify(query->open, node);
    else
    {
        node->parentAndFlags |= kNodeOpen;
        heapPush(query->open, node);
    }
}
}

// Expands at most maxIterations nodes and can be called again while the status stays in progress.
// A search that is already over returns its status at once and leaves outDoneIterations unwritten.
NavStatus stepPathSearch(dtNavMeshQuery* query, int maxIterations, int* outDoneIterations)
{
    if ((query->status & kNavInProgress) == 0)
        return query->status;
    const dtNavMesh* mesh = query->mesh;
    int done = 0;
    auto report = [&] {
        if (outDoneIterations != nullptr)
            *outDoneIterations = done;
    };
    // Tiles may have been unloaded since the last call, so both ends are checked again here, and
    // each expanded polygon and its parent in the loop.
    if (!isRefValid(mesh, query->startRef) || !isRefValid(mesh, query->endRef))
    {
        query->status = kNavFailure;
        report();
        return kNavFailure;
    }
    while (done < maxIterations && query->open.count > 0)
    {
        SearchNode* best = heapPop(query->open);
        best->parentAndFlags = (best->parentAndFlags & ~kNodeOpen) | kNodeClosed;
        ++done;
        const PolygonRef bestRef = best->ref;
        // The search ends when the goal is popped, not when it is first reached, so a cheaper
        // route still waiting in the heap can replace the first one.
        if (bestRef == query->endRef)
        {
            query->bestNode = best;
            query->status = WithDetails(kNavSuccess, query->status);
            report();
            return query->status;
        }
        if (!isRefValid(mesh, bestRef))
        {
            query->status = kNavFailure;
            report();
            return kNavFailure;
        }
        const SearchNode* parent = ParentOf(query->pool, best);
        // The start has no parent and gives 0, a reference ExpandNeighbour refuses anyway.
        const PolygonRef parentRef = parent != nullptr ? parent->ref : 0;
        if (parent != nullptr && !isRefValid(mesh, parentRef))
        {
            query->status = kNavFailure;
            report();
            return kNavFailure;
        }
        for (const PolyLink* link = linkListHead(mesh, bestRef); link != nullptr; link = nextLink(mesh, *link))
            ExpandNeighbour(query, *link, parentRef, bestRef, best);
    }
    // Nothing left to expand is still a success. The goal was not popped, so finishPathSearch ends
    // the path at the closest approach and marks it partial.
    if (query->open.count == 0)
        query->status = WithDetails(kNavSuccess, query->status);
    report();
    return query->status;
}

// Turns the search's parent chain into a path from start to best node and reports its length. It
// also accepts a search still in progress, giving the route to the closest approach. The links
// point the other way afterwards, so no step or second finish call may follow.
NavStatus finishPathSearch(dtNavMeshQuery* query, int* outCount)
{
    *outCount = 0;
    if (navFailed(query->status))
    {
        ClearSearch(query);
        return kNavFailure;
    }
    if (query->startRef == query->endRef)
    {
        *outCount = 1;
        return WithDetails(kNavSuccess, query->status);
    }
    if (query->bestNode == nullptr)
        return kNavFailure;
    if (query->bestNode->ref != query->endRef)
        query->status |= kNavPartialResult;
    int count = 0;
    query->firstNode = ReverseChain(query->pool, query->bestNode, count);
    *outCount = count;
    return WithDetails(kNavSuccess, query->status);
}

// Ends the path on the caller's existing path where possible, instead of at the node closest to
// the goal. It fails when the search touched none of its polygons, and like finishPathSearch it
// reverses the chain, so it is called once per search.
NavStatus finishPartialPathSearch(dtNavMeshQuery* query, int* outCount, const PolygonRef* existingPath,
                                  int existingCount)
{
    *outCount = 0;
    if (existingPath == nullptr || existingCount <= 0)
        return kNavFailure;
    if (navFailed(query->status))
    {
        ClearSearch(query);
        return kNavFailure;
    }
    if (query->startRef == query->endRef)
    {
        *outCount = 1;
        return WithDetails(kNavSuccess, query->status);
    }
    if (query->pool.capacity == 0)
        return kNavFailure;
    // Scans from the far end, so the furthest known polygon wins: for an existing path A, B, C, D
    // and a search that reached A, B and E, the path ends at B.
    for (int i = existingCount - 1; i >= 0; --i)
        if (SearchNode* node = lookupNode(query->pool, existingPath[i]))
        {
            int count = 0;
            query->firstNode = ReverseChain(query->pool, node, count);
            *outCount = count;
            return WithDetails(kNavSuccess, query->status);
        }
    return kNavFailure;
}

// Copies the path out in travel order and then clears the search, so a result can be taken once.
// After finishPathSearch or finishPartialPathSearch, firstNode is the start and each parent link
// leads toward the goal.
NavStatus takePathResult(dtNavMeshQuery* query, PolygonRef* outPath, int* outCount, int maxPath)
{
    *outCount = 0;
    if (navFailed(query->status))
    {
        ClearSearch(query);
        return kNavFailure;
    }
    int count = 0;
    if (query->startRef == query->endRef)
    {
        if (maxPath > 0)
            outPath[count++] = query->startRef;
    }
    else
    {
        if (query->firstNode == nullptr)
            return kNavFailure;
        // Bounded by the pool as the reversal was.
        const SearchNode* node = query->firstNode;
        for (int guard = 0; node != nullptr && guard < query->pool.capacity; ++guard)
        {
            if (count >= maxPath)
            {
                query->status |= kNavBufferTooSmall;
                break;
            }
            outPath[count++] = node->ref;
            // The flag is set as soon as the buffer is full, even if the path ends right there:
            // three polygons with maxPath 3 are all written and still report kNavBufferTooSmall.
            if (count == maxPath)
            {
                query->status |= kNavBufferTooSmall;
                break;
            }
            node = ParentOf(query->pool, node);
        }
    }
    // Saved first because ClearSearch sets the status to 0.
    const NavStatus details = query->status & 0x00FFFFFFu;
    ClearSearch(query);
    *outCount = count;
    return kNavSuccess | details;
}

// ---- points on polygons

NavStatus portalPoints(const dtNavMeshQuery* query, PolygonRef fromRef, PolygonRef toRef, float outLeft[3],
                       float outRight[3])
{
    const dtNavMesh* mesh = query->mesh;
    if (refKind(fromRef) == kPolygonKindOffMesh || refKind(toRef) == kPolygonKindOffMesh)
    {
        // A connection is entered or left at one point, so both portal ends are the same. The
        // link's edge is used as the index of the connection's end, which is why values above 1
        // are refused.
        const PolyLink* link = FindLink(mesh, fromRef, toRef);
        if (link == nullptr)
            return kNavFailure;
        const OffMeshConnection* connection =
            offMeshConnectionByRef(mesh, refKind(fromRef) == kPolygonKindOffMesh ? fromRef : toRef);
        if (connection == nullptr || link->edge > 1)
            return kNavFailure;
        std::memcpy(outLeft, connection->ends[link->edge].snapped, sizeof(float) * 3);
        std::memcpy(outRight, connection->ends[link->edge].snapped, sizeof(float) * 3);
        return kNavSuccess;
    }
    const dtMeshTile* fromTile = nullptr;
    const TilePolygon* from = nullptr;
    const dtMeshTile* toTile = nullptr;
    const TilePolygon* to = nullptr;
    if (navFailed(resolveRef(mesh, fromRef, &fromTile, &from)) || navFailed(resolveRef(mesh, toRef, &toTile, &to)))
        return kNavFailure | kNavInvalidParam;
    const PolyLink* link = FindLink(mesh, fromRef, toRef);
    if (link == nullptr || link->edge >= from->vertexCount)
        return kNavFailure | kNavInvalidParam;
    // The portal is the edge of the from polygon in its own vertex order, left being the first
    // vertex and right the second. Asking in the other direction uses the other polygon's edge.
    const float* pa = PolygonVertex(fromTile, from, link->edge);
    const float* pb = PolygonVertex(fromTile, from, (link->edge + 1) % from->vertexCount);
    if (link->side == 0xFF || (link->limitMin == 0 && link->limitMax == 255))
    {
        std::memcpy(outLeft, pa, sizeof(float) * 3);
        std::memcpy(outRight, pb, sizeof(float) * 3);
        return kNavSuccess;
    }
    // A neighbour across a tile border may share only part of the edge, stored in steps of 1/255.
    // Limits 51 and 204 are 0.2 and 0.8, so on an edge from x = 0 to x = 10 the portal runs from 2
    // to 8.
    const float tmin = link->limitMin / 255.0f, tmax = link->limitMax / 255.0f;
    Lerp(outLeft, pa, pb, tmin > 0.0f ? tmin : 0.0f);
    Lerp(outRight, pa, pb, tmax < 1.0f ? tmax : 1.0f);
    return kNavSuccess;
}

// A position inside the polygon in xz is returned unchanged rather than moved to the outline; one
// outside goes to the nearest edge. For a connection the answer is its nearer snapped end.
NavStatus closestPointOnPolygonBoundary(const dtNavMeshQuery* query, PolygonRef ref, const float position[3],
                                        float outPoint[3])
{
    const dtNavMesh* mesh = query->mesh;
    if (refKind(ref) == kPolygonKindOffMesh)
    {
        const OffMeshConnection* connection = offMeshConnectionByRef(mesh, ref);
        if (connection == nullptr)
            return kNavFailure | kNavInvalidParam;
        std::memcpy(outPoint, NearerEnd(*connection, position), sizeof(float) * 3);
        return kNavSuccess;
    }
    const dtMeshTile* tile = nullptr;
    const TilePolygon* polygon = nullptr;
    if (navFailed(resolveRef(mesh, ref, &tile, &polygon)))
        return kNavFailure | kNavInvalidParam;
    ClosestOnOutline(tile, polygon, position, outPoint);
    return kNavSuccess;
}

NavStatus closestPointOnPolygon(const dtNavMeshQuery* query, PolygonRef ref, const float position[3],
                                float outPoint[3])
{
    // The boundary's point, and for a polygon its detail height there.
    const bool offMesh = refKind(ref) == kPolygonKindOffMesh;
    const NavStatus status = closestPointOnPolygonBoundary(query, ref, position, outPoint);
    if (navFailed(status))
        return offMesh ? kNavFailure : status;
    if (offMesh)
        return kNavSuccess;
    float height = 0.0f;
    // The height is looked up at the point found, not at the caller's position. The result needs
    // no check because the reference already resolved above.
    polygonHeight(query, ref, outPoint, &height);
    outPoint[1] = height;
    return kNavSuccess;
}

// The surface height at the position's x and z, taken from the detail triangles. A position
// outside the polygon still gets an answer, from the nearest triangle edge.
NavStatus polygonHeight(const dtNavMeshQuery* query, PolygonRef ref, const float position[3], float* outHeight)
{
    const dtNavMesh* mesh = query->mesh;
    if (refKind(ref) == kPolygonKindOffMesh)
    {
        const OffMeshConnection* connection = offMeshConnectionByRef(mesh, ref);
        if (connection == nullptr)
            return kNavFailure | kNavInvalidParam;
        const float* a = connection->ends[0].snapped;
        const float* b = connection->ends[1].snapped;
        // The height is blended by the share of the distance to each end: with ends at heights 2
        // and 6 and distances 1 and 3, it is 2 + 1/4 * 4 = 3.
        const float d0 = Distance(position, a), d1 = Distance(position, b);
        // Ends in one place: the first end's height.
        *outHeight = d0 + d1 > 0.0f ? a[1] + d0 / (d0 + d1) * (b[1] - a[1]) : a[1];
        return kNavSuccess;
    }
    const dtMeshTile* tile = nullptr;
    const TilePolygon* polygon = nullptr;
    if (navFailed(resolveRef(mesh, ref, &tile, &polygon)))
        return kNavFailure | kNavInvalidParam;
    // Detail ranges lie parallel to the polygons, so the polygon's index serves for both.
    const DetailRange& range = tile->detailRanges[refIndex(ref)];
    // The call succeeds here too, so the status does not tell this case from a real height; only
    // the value does.
    if (range.triangleCount == 0)
    {
        *outHeight = kLargeHeight;
        return kNavSuccess;
    }
    auto triangle = [&](uint32_t t, int k) {
        // Each detail triangle takes four 16-bit words, of which the first three are its corners.
        const uint16_t* indices = tile->detailTriangles + 4 * (static_cast<size_t>(range.firstTriangle) + t);
        return DetailVertex(tile, polygon, range, indices[k]);
    };
    for (uint32_t t = 0; t < range.triangleCount; ++t)
    {
        float height = 0.0f;
        if (heightOnTriangle(position, triangle(t, 0), triangle(t, 1), triangle(t, 2), height))
        {
            *outHeight = height;
            return kNavSuccess;
        }
    }
    // Off every triangle: the height along the nearest triangle edge.
    float best = kLargeHeight, bestHeight = kLargeHeight;
    for (uint32_t t = 0; t < range.triangleCount; ++t)
        for (int e = 0; e < 3; ++e)
        {
            // For e = 0, 1, 2 this gives the edges from corner 2 to 0, 0 to 1 and 1 to 2, so each
            // side is tried once.
            const float* p = triangle(t, (e + 2) % 3);
            const float* q = triangle(t, e);
            float along = 0.0f;
            const float d = distancePointSegment2D(position, p, q, along);
            if (d < best)
            {
                best = d;
                bestHeight = p[1] + (q[1] - p[1]) * along;
            }
        }
    *outHeight = bestHeight;
    return kNavSuccess;
}

// ---- surface queries

namespace
{
constexpr int kQueueCapacity = 48;

// The xz signed area of a, b, c.
float Area2D(const float a[3], const float b[3], const float c[3])
{
    // Twice the area, with a sign. For a at the origin, b at z = 1 and c at x = 1, z = 1 it is +1:
    // looking from a along +z to b, positive means c lies on the +x side.
    return (c[0] - a[0]) * (b[2] - a[2]) - (b[0] - a[0]) * (c[2] - a[2]);
}

bool SamePoint(const float a[3], const float b[3])
{
    // Compared in 3D, so points above one another are different even with equal x and z.
    const float epsilon = 1.0f / 16384.0f;
    return DistanceSquared(a, b) < epsilon * epsilon;
}

// A first-in first-out queue of at most 48 nodes.
struct NodeQueue
{
    SearchNode* nodes[kQueueCapacity];
    int head = 0;
    int size = 0;
    bool push(SearchNode* node)
    {
        if (size >= kQueueCapacity)
            return false;
        // The array is used as a ring: with head 46 and size 3 the next node goes to slot 49 % 48
        // = 1. When the queue is full the surface queries ignore the refusal, so that node stays
        // visited but is not expanded.
        nodes[(head + size++) % kQueueCapacity] = node;
        return true;
    }
    SearchNode* pop()
    {
        // Needs a queue that is not empty; callers test size first.
        SearchNode* node = nodes[head];
        head = (head + 1) % kQueueCapacity;
        --size;
        return node;
    }
};

// The straight path under construction in the caller's buffers.
struct StraightPath
{
    float* points;
    uint8_t* flags;
    PolygonRef* refs;
    int count;
    int capacity;
    void Set(int at, const float p[3], uint8_t f, PolygonRef ref)
    {
        // Does not check the capacity, so callers do. The flag and reference buffers are optional.
        std::memcpy(points + 3 * at, p, sizeof(float) * 3);
        if (flags != nullptr)
            flags[at] = f;
        if (refs != nullptr)
            refs[at] = ref;
    }
    // Replaces the last point's flags and ref when p equals it, else
    // appends p; true when the path is done (an end point, or full).
    bool Emit(const float p[3], uint8_t f, PolygonRef ref)
    {
        // A corner at the place of the last point adds nothing but takes over its flags and
        // reference, so the output has no doubled points.
        if (count > 0 && SamePoint(points + 3 * (count - 1), p))
        {
            if (flags != nullptr)
                flags[count - 1] = f;
            if (refs != nullptr)
                refs[count - 1] = ref;
            return false;
        }
        if (count >= capacity)
            return true;
        Set(count++, p, f, ref);
        // Filling the last slot also ends the path, since no later corner could be stored.
        return f == kStraightPathEnd || count >= capacity;
    }
    // A buffer filled exactly reports kNavBufferTooSmall as well, so a caller that wants a plain
    // success needs room for one point more.
    NavStatus Done() const { return count >= capacity ? kNavSuccess | kNavBufferTooSmall : kNavSuccess; }
};

// One side of the string-pulling funnel: its point, the reference and
// kind past it (0 at the end) and the corridor index it came from.
struct FunnelSide
{
    float point[3];
    PolygonRef ref;
    uint32_t kind;
    int index;
};

uint8_t CornerFlags(PolygonRef ref, uint32_t kind)
{
    return ref == 0 ? kStraightPathEnd : (kind == kPolygonKindOffMesh ? kStraightPathOffMesh : 0);
}

// Polygons the mesh holds: what a ray may visit at most.
int64_t PolygonsHeld(const dtNavMesh* mesh)
{
    // Empty tile slots have no header. castRay uses the sum as the limit on its steps.
    int64_t held = 0;
    for (int32_t s = 0; s < mesh->tiles.capacity; ++s)
        if (mesh->tiles.slots[s].header != nullptr)
            held += mesh->tiles.slots[s].header->polygonCount;
    return held;
}
}

// Pulls a string through the portals of the corridor. Two sides narrow around the apex from portal
// to portal; when one would cross the other, the string bends at the other side's point, which
// becomes a corner and the new apex. Points are the start, the corners and the end, and each
// corner carries the reference entered there.
NavStatus pullStraightPath(const dtNavMeshQuery* query, const float startPos[3], const float endPos[3],
                           const PolygonRef* path, int pathCount, float* outPoints, uint8_t* outFlags,
                           PolygonRef* outRefs, int* outCount, int maxPoints)
{
    *outCount = 0;
    if (path == nullptr || pathCount <= 0 || path[0] == 0 || maxPoints <= 0)
        return kNavFailure | kNavInvalidParam;
    StraightPath out{outPoints, outFlags, outRefs, 0, maxPoints};
    // maxPoints is at least 1 here, so the start always fits.
    out.Set(out.count++, startPos, kStraightPathStart, path[0]);
    if (pathCount >= 2)
    {
        float apex[3];
        std::memcpy(apex, startPos, sizeof(apex));
        int apexIndex = 0;
        FunnelSide left{{startPos[0], startPos[1], startPos[2]}, path[0], 0, 0};
        FunnelSide right = left;
        for (int i = 0; i < pathCount; ++i)
        {
            float pl[3], pr[3];
            uint32_t kind = 0;
            PolygonRef nextRef = 0;
            if (i + 1 < pathCount)
            {
                nextRef = path[i + 1];
                kind = refKind(nextRef);
                if (navFailed(portalPoints(query, path[i], nextRef, pl, pr)))
                {
                    // A broken corridor: end on the last polygon reached.
                    float p[3];
                    if (navFailed(closestPointOnPolygonBoundary(query, path[i], endPos, p)))
                        return kNavFailure | kNavInvalidParam;
                    if (out.count < maxPoints)
                        out.Set(out.count++, p, 0, path[i]);
                    *outCount = out.count;
                    return out.Done() | kNavPartialResult;
                }
                if (i == 0)
                {
                    float t;
                    // When the start lies on the first portal the funnel would have no opening, so
                    // that portal is skipped. A connection starting there still needs its point,
                    // to tell the caller that it begins at once.
                    if (distancePointSegment2D(apex, pl, pr, t) < 1e-6f)
                    {
                        if (kind == kPolygonKindOffMesh)
                        {
                            if (out.Emit(pl, kStraightPathOffMesh, nextRef))
                            {
                                *outCount = out.count;
                                return out.Done();
                            }
                        }
                        continue;
                    }
                }
            }
            else
            {
                // The goal acts as a last portal of no width. Its reference stays 0, which
                // CornerFlags turns into kStraightPathEnd.
                std::memcpy(pl, endPos, sizeof(pl));
                std::memcpy(pr, endPos, sizeof(pr));
            }
            // The side moves in to p; or, when p crosses the other side, the
            // apex moves to the other side's point and the walk starts again
            // after it. True when the path is done.
            bool restarted = false;
            auto tighten = [&](FunnelSide& side, const FunnelSide& other, const float p[3], bool narrows) {
                // A side equal to the apex has not opened since the last corner, so it takes p
                // without a crossing test.
                if (SamePoint(apex, side.point) || narrows)
                {
                    side = {{p[0], p[1], p[2]}, nextRef, kind, i};
                    return false;
                }
                std::memcpy(apex, other.point, sizeof(apex));
                apexIndex = other.index;
                const FunnelSide corner = other;
                if (out.Emit(apex, CornerFlags(corner.ref, corner.kind), corner.ref))
                    return true;
                // Both sides collapse onto the new apex and open again with the portals that
                // follow.
                for (FunnelSide* reset : {&left, &right})
                {
                    std::memcpy(reset->point, apex, sizeof(apex));
                    reset->index = apexIndex;
                }
                // The loop's ++i then resumes at the portal after the one the corner came from, so
                // portals already seen are walked again from the new apex.
                i = apexIndex;
                restarted = true;
                return false;
            };
            // In xz, take the apex at (0, 0), left (-1, 1) and right (1, 1). A new right point
            // (0.5, 2) gives -1.5 against right and 2.5 against left, so the right side moves in.
            // A point (-3, 2) gives -5 and -1: it has crossed the left side, and (-1, 1) becomes a
            // corner.
            if (Area2D(apex, right.point, pr) <= 0.0f &&
                tighten(right, left, pr, Area2D(apex, left.point, pr) > 0.0f))
            {
                *outCount = out.count;
                return out.Done();
            }
            // The sides and i have changed, so testing pl of the old portal against them would be
            // meaningless.
            if (restarted)
                continue;
            if (Area2D(apex, left.point, pl) >= 0.0f &&
                tighten(left, right, pl, Area2D(apex, right.point, pl) < 0.0f))
            {
                *outCount = out.count;
                return out.Done();
            }
        }
    }
    // A corner or start already at the goal is dropped and written again with the end flag and
    // reference 0. When start and end coincide, a single end point remains.
    if (out.count > 0 && SamePoint(out.points + 3 * (out.count - 1), endPos))
        --out.count;
    if (out.count < maxPoints)
        out.Set(out.count++, endPos, kStraightPathEnd, 0);
    *outCount = out.count;
    return out.Done();
}

// Follows the segment in xz from polygon to polygon through the edge where it leaves each one. It
// stops when the segment ends inside a polygon, with t = 1, or at an edge that cannot be passed,
// with t the fraction covered. Heights do not affect the route.
NavStatus castRay(const dtNavMeshQuery* query, PolygonRef startRef, const float startPos[3], const float endPos[3],
                  const dtQueryFilter& filter, RayHit& outHit, PolygonRef* outPath, int* outPathCount, int maxPath)
{
    const dtNavMesh* mesh = query->mesh;
    outHit = RayHit();
    if (outPathCount != nullptr)
        *outPathCount = 0;
    if (startRef == 0 || !isRefValid(mesh, startRef))
        return kNavFailure | kNavInvalidParam;
    PolygonRef cur = startRef, previous = startRef;
    float t = 0.0f, costSum = 0.0f;
    int pathCount = 0;
    NavStatus status = kNavSuccess;
    // A straight ray has no reason to visit more polygons than the mesh holds, so this number
    // bounds the walk.
    const int64_t limit = PolygonsHeld(mesh);
    auto endA = [&] {
        outHit.t = t;
        outHit.lastPolygon = previous;
        outHit.blockingPolygon = cur;
    };
    for (int64_t visited = 0;; ++visited)
    {
        float vertices[kMaxPolygonVertices * 3];
        const int n = polygonGeometry(mesh, cur, vertices, nullptr, 0);
        if (n == 0)
        {
            endA();
            break;
        }
        float tmin = 0.0f, tmax = 0.0f;
        int edgeMin = -1, edgeMax = -1;
        const bool crosses = intersectSegmentPolygon2D(startPos, endPos, vertices, n, tmin, tmax, edgeMin, edgeMax);
        if (edgeMax != -1 && !crosses)
        {
            endA();
            break;
        }
        // t only grows, so no stretch of the ray is paid for twice. costSum adds up fractions of
        // the ray weighted by area cost; the length comes in at the end.
        if (tmax > t)
        {
            costSum += (tmax - t) * filter.areaCost[polygonArea(mesh, cur) % kAreaCount];
            t = tmax;
        }
        if (outPath != nullptr)
        {
            if (pathCount < maxPath)
                outPath[pathCount++] = cur;
            else
                status |= kNavBufferTooSmall;
        }
        // The segment leaves through no edge, so it ends in this polygon and nothing blocks it.
        if (edgeMax == -1)
        {
            outHit.t = 1.0f;
            outHit.lastPolygon = cur;
            outHit.blockingPolygon = cur;
            break;
        }
        // The link leaving through edgeMax at the crossing point.
        const PolyLink* exit = nullptr;
        for (const PolyLink* link = linkListHead(mesh, cur); link != nullptr; link = nextLink(mesh, *link))
        {
            if (refKind(link->ref) == kPolygonKindOffMesh || link->edge != edgeMax)
                continue;
            if (link->side == 0xFF || (link->limitMin == 0 && link->limitMax == 255))
            {
                exit = link;
                break;
            }
            // Along sides 0 and 4 the shared part is compared in z, along 2 and 6 in x. Links with
            // another side are passed over here.
            const int axis = link->side == 0 || link->side == 4 ? 2 : (link->side == 2 || link->side == 6 ? 0 : -1);
            if (axis < 0)
                continue;
            const float* va = vertices + 3 * edgeMax;
            const float* vb = vertices + 3 * ((edgeMax + 1) % n);
            float lo = va[axis] + (vb[axis] - va[axis]) * (link->limitMin / 255.0f);
            float hi = va[axis] + (vb[axis] - va[axis]) * (link->limitMax / 255.0f);
            // An edge may run toward smaller coordinates, which puts its lower limit at the higher
            // end.
            if (lo > hi)
                std::swap(lo, hi);
            const float at = startPos[axis] + (endPos[axis] - startPos[axis]) * tmax;
            if (lo <= at && at <= hi)
            {
                exit = link;
                break;
            }
        }
        // A hostile mesh could hand the ray back and forth for ever.
        if (exit != nullptr && filter.passes(mesh, exit->ref) && visited + 1 < limit)
        {
            previous = cur;
            cur = exit->ref;
            continue;
        }
        const float* va = vertices + 3 * edgeMax;
        const float* vb = vertices + 3 * ((edgeMax + 1) % n);
        const float ex = vb[0] - va[0], ez = vb[2] - va[2];
        const float length = std::sqrt(ex * ex + ez * ez);
        if (length > 0.0f)
        {
            // The edge direction turned a quarter in xz: an edge from (-1, 2) to (1, 2) has ex = 2
            // and ez = 0, giving the normal (0, -1). An edge of no length leaves the normal as
            // RayHit set it.
            outHit.normalX = ez / length;
            outHit.normalZ = -ex / length;
        }
        outHit.lastPolygon = cur;
        // 0 stands for an edge with no way through at the crossing point. Otherwise it names the
        // neighbour that was there but was not entered.
        outHit.blockingPolygon = exit != nullptr ? exit->ref : 0;
        outHit.t = t;
        break;
    }
    // For a ray of length 10 with 0.4 of it in area cost 1 and 0.6 in area cost 2, the sum is 1.6
    // and the cost 16.
    outHit.pathCost = costSum * Distance(startPos, endPos);
    if (outPathCount != nullptr)
        *outPathCount = pathCount;
    return status;
}

// Moves toward endPos without leaving the surface. It spreads breadth-first from the start polygon
// and takes endPos if a polygon reached contains it, else the nearest point on the edges it
// measured. The chain of polygons to that point is returned, start first.
NavStatus slideAlongSurface(dtNavMeshQuery* query, PolygonRef startRef, const float startPos[3],
                            const float endPos[3], const dtQueryFilter& filter, float outResultPos[3],
                            PolygonRef* outVisited, int* outVisitedCount, int maxVisited)
{
    const dtNavMesh* mesh = query->mesh;
    *outVisitedCount = 0;
    if (startRef == 0 || !isRefValid(mesh, startRef))
        return kNavFailure | kNavInvalidParam;
    if (!filter.passes(mesh, startRef))
        return kNavFailure;
    NodePool& pool = query->smallPool;
    clearNodePool(pool);
    NodeQueue queue;
    SearchNode* start = acquireNode(pool, startRef);
    // Nodes are only ever marked closed here, meaning seen; the queue holds the order, so the open
    // flag is not needed.
    start->parentAndFlags = kNodeClosed;
    queue.push(start);
    SearchNode* bestNode = nullptr;
    float bestPos[3];
    std::memcpy(bestPos, startPos, sizeof(bestPos));
    float bestDistance = kLargeHeight;
    float centre[3];
    for (int k = 0; k < 3; ++k)
        centre[k] = (startPos[k] + endPos[k]) * 0.5f;
    // Only edges touching the circle around the middle of the move are crossed. A move of length 6
    // searches within 3.001 of its midpoint, and the small extra keeps a very short move from
    // having no radius.
    const float r = Distance(startPos, endPos) * 0.5f + 0.001f;
    const float radiusSquared = r * r;
    while (queue.size > 0)
    {
        SearchNode* cur = queue.pop();
        float vertices[kMaxPolygonVertices * 3];
        PolygonRef neighbours[kMaxPolygonVertices * 4];
        const int n = polygonGeometry(mesh, cur->ref, vertices, neighbours, 4);
        if (n == 0)
            continue;
        if (pointInConvexPolygon2D(endPos, vertices, n))
        {
            bestNode = cur;
            std::memcpy(bestPos, endPos, sizeof(bestPos));
            break;
        }
        // j trails i by one, so edge j runs from vertex j to vertex i, beginning with the closing
        // edge from the last vertex to vertex 0.
        for (int i = 0, j = n - 1; i < n; j = i++)
        {
            int counted = 0;
            // Each edge has four slots for neighbours, and a 0 ends its list early.
            for (int k = 0; k < 4 && neighbours[4 * j + k] != 0; ++k)
            {
                const PolygonRef neighbour = neighbours[4 * j + k];
                SearchNode* node = acquireNode(pool, neighbour);
                if (node == nullptr || (node->parentAndFlags & kNodeClosed) != 0 || !filter.passes(mesh, neighbour))
                    continue;
                float along;
                if (distancePointSegment2D(centre, vertices + 3 * j, vertices + 3 * i, along) > radiusSquared)
                    continue;
                node->parentAndFlags = kNodeClosed | IndexPlusOne(pool, cur);
                queue.push(node);
                ++counted;
            }
            // An edge that led on to a new polygon is not a place to stop. The others are
            // measured, including those whose neighbours were refused by the filter, lie outside
            // the circle or were seen before.
            if (counted != 0)
                continue;
            float along = 0.0f;
            const float d = distancePointSegment2D(endPos, vertices + 3 * j, vertices + 3 * i, along);
            if (d < bestDistance)
            {
                Lerp(bestPos, vertices + 3 * j, vertices + 3 * i, along);
                bestDistance = d;
                bestNode = cur;
            }
        }
    }
    NavStatus status = kNavSuccess;
    int count = 0;
    // Without a best node the result is startPos with nothing visited.
    if (bestNode != nullptr)
    {
        // The chain start..best: reversed in place, then walked.
        int length = 0;
        SearchNode* node = ReverseChain(pool, bestNode, length);
        for (; node != nullptr && count < length; node = ParentOf(pool, node))
        {
            outVisited[count++] = node->ref;
            if (count >= maxVisited)
            {
                status |= kNavBufferTooSmall;
                break;
            }
        }
    }
    std::memcpy(outResultPos, bestPos, sizeof(bestPos));
    *outVisitedCount = count;
    return status;
}

// Collects polygons around a centre by walking links outward from startRef, crossing only portals
// that come within radius. Results are in breadth-first order, each with the polygon it was
// reached from as parent, and overlapping floors are kept out so the set can be treated as flat.
NavStatus collectNeighbourhood(dtNavMeshQuery* query, PolygonRef startRef, const float centerPos[3], float radius,
                               const dtQueryFilter& filter, PolygonRef* outRefs, PolygonRef* outParents,
                               int* outCount, int maxResult)
{
    const dtNavMesh* mesh = query->mesh;
    *outCount = 0;
    if (startRef == 0 || !isRefValid(mesh, startRef))
        return kNavFailure | kNavInvalidParam;
    NodePool& pool = query->smallPool;
    clearNodePool(pool);
    NodeQueue queue;
    SearchNode* start = acquireNode(pool, startRef);
    start->parentAndFlags = kNodeClosed;
    queue.push(start);
    NavStatus status = kNavSuccess;
    int n = 0;
    if (maxResult >= 1)
    {
        // The start is taken without asking the filter or the radius and has parent 0.
        outRefs[0] = startRef;
        if (outParents != nullptr)
            outParents[0] = 0;
        n = 1;
    }
    else
        status |= kNavBufferTooSmall;
    const float radiusSquared = radius * radius;
    while (queue.size > 0)
    {
        SearchNode* cur = queue.pop();
        const PolygonRef curRef = cur->ref;
        for (const PolyLink* link = linkListHead(mesh, curRef); link != nullptr; link = nextLink(mesh, *link))
        {
            const PolygonRef neighbour = link->ref;
            if (neighbour == 0 || refKind(neighbour) == kPolygonKindOffMesh)
                continue;
            SearchNode* node = acquireNode(pool, neighbour);
            if (node == nullptr || (node->parentAndFlags & kNodeClosed) != 0 || !filter.passes(mesh, neighbour))
                continue;
            float left[3], right[3];
            if (navFailed(portalPoints(query, curRef, neighbour, left, right)))
                continue;
            float along;
            // A neighbour too far through this portal is not marked, so it can still be reached
            // through another portal nearer the centre.
            if (distancePointSegment2D(centerPos, left, right, along) > radiusSquared)
                continue;
            // Marked before the overlap test, so a polygon rejected there is not tried again from
            // another neighbour.
            node->parentAndFlags = kNodeClosed | IndexPlusOne(pool, cur);
            // Polygons overlapping one already taken (and not linked to
            // the current one) are left out.
            float mine[kMaxPolygonVertices * 3];
            const int mineCount = polygonGeometry(mesh, neighbour, mine, nullptr, 0);
            bool overlaps = false;
            for (int k = 0; k < n && !overlaps; ++k)
            {
                bool linked = false;
                for (const PolyLink* l = linkListHead(mesh, curRef); l != nullptr && !linked; l = nextLink(mesh, *l))
                    linked = l->ref == outRefs[k];
                if (linked)
                    continue;
                float theirs[kMaxPolygonVertices * 3];
                const int theirCount = polygonGeometry(mesh, outRefs[k], theirs, nullptr, 0);
                overlaps = overlapPolygons2D(mine, mineCount, theirs, theirCount);
            }
            // The rejected polygon is not queued either, so the walk does not continue through it.
            if (overlaps)
                continue;
            if (n < maxResult)
            {
                outRefs[n] = neighbour;
                if (outParents != nullptr)
                    outParents[n] = curRef;
                ++n;
            }
            else
                status |= kNavBufferTooSmall;
            // Queued even when the result buffer is full, so the walk continues and only the
            // storing stops.
            queue.push(node);
        }
    }
    *outCount = n;
    return status;
}

// Keeps the intervals in order along the edge, given that they do not overlap. The new one goes
// before the first that starts at or after its end: adding 100..200 to 0..100 and 200..255 puts it
// between them. The array holds 16 entries, and further ones are dropped.
void insertEdgeInterval(EdgeInterval* intervals, int& count, int16_t tmin, int16_t tmax, PolygonRef ref)
{
    if (count >= 16)
        return;
    int at = 0;
    while (at < count && intervals[at].tmin < tmax)
        ++at;
    for (int k = count; k > at; --k)
        intervals[k] = intervals[k - 1];
    intervals[at] = {ref, tmin, tmax};
    ++count;
}

// Lists the polygon's edges as segments of six floats. Without outRefs only walls are stored; with
// it, passages are stored as well, each with the neighbour's reference, while walls get 0.
// Segments that do not fit are dropped and flagged.
NavStatus polygonWallSegments(const dtNavMeshQuery* query, PolygonRef ref, const dtQueryFilter& filter,
                              float* outSegments, PolygonRef* outRefs, int* outCount, int maxSegments)
{
    const dtNavMesh* mesh = query->mesh;
    *outCount = 0;
    const dtMeshTile* tile = nullptr;
    const TilePolygon* polygon = nullptr;
    if (refKind(ref) == kPolygonKindOffMesh || navFailed(resolveRef(mesh, ref, &tile, &polygon)))
        return kNavFailure | kNavInvalidParam;
    NavStatus status = kNavSuccess;
    int count = 0;
    auto store = [&](const float* a, const float* b, PolygonRef segmentRef) {
        if (count >= maxSegments)
        {
            status |= kNavBufferTooSmall;
            return;
        }
        std::memcpy(outSegments + 6 * count, a, sizeof(float) * 3);
        std::memcpy(outSegments + 6 * count + 3, b, sizeof(float) * 3);
        if (outRefs != nullptr)
            outRefs[count] = segmentRef;
        ++count;
    };
    const TileRef base = tileRefBase(mesh, tile);
    const int n = polygon->vertexCount;
    for (int i = 0, j = n - 1; i < n; j = i++)
    {
        const float* vj = PolygonVertex(tile, polygon, j);
        const float* vi = PolygonVertex(tile, polygon, i);
        const uint16_t w = polygon->edgeNeighbours[j];
        if ((w & kExternalLink) != 0)
        {
            EdgeInterval intervals[16];
            int intervalCount = 0;
            // A border edge can lead to several polygons, each over part of its length. Neighbours
            // refused by the filter are left out, so their part of the edge turns into wall.
            for (const PolyLink* link = linkListHead(mesh, ref); link != nullptr; link = nextLink(mesh, *link))
                if (link->edge == j && link->ref != 0 && filter.passes(mesh, link->ref))
                    insertEdgeInterval(intervals, intervalCount, link->limitMin, link->limitMax, link->ref);
            // These two sentinels close the edge at 0 and 255, so comparing each interval with the
            // one before also finds the gaps at both ends. Their limits of -1 and 256 are why the
            // intervals use signed 16-bit values.
            insertEdgeInterval(intervals, intervalCount, -1, 0, 0);
            insertEdgeInterval(intervals, intervalCount, 255, 256, 0);
            // With one link over 51..204, the passage covers 0.2 to 0.8 of the edge and walls fill
            // 0 to 0.2 and 0.8 to 1. With no links, the only gap is 0..255 and the whole edge is
            // wall.
            for (int k = 1; k < intervalCount; ++k)
            {
                float a[3], b[3];
                if (outRefs != nullptr && intervals[k].ref != 0)
                {
                    Lerp(a, vj, vi, intervals[k].tmin / 255.0f);
                    Lerp(b, vj, vi, intervals[k].tmax / 255.0f);
                    store(a, b, intervals[k].ref);
                }
                if (intervals[k - 1].tmax != intervals[k].tmin)
                {
                    Lerp(a, vj, vi, intervals[k - 1].tmax / 255.0f);
                    Lerp(b, vj, vi, intervals[k].tmin / 255.0f);
                    store(a, b, 0);
                }
            }
            continue;
        }
        if (w == 0)
        {
            store(vj, vi, 0);
            continue;
        }
        // Inner neighbours are stored as index + 1 and lie in the same tile, so the tile's base
        // reference with w - 1 as its index names them.
        const PolygonRef neighbour = base | static_cast<PolygonRef>(w - 1);
        if (outRefs != nullptr)
            store(vj, vi, neighbour);
        else if (!filter.passes(mesh, neighbour))
            store(vj, vi, 0);
    }
    *outCount = count;
    return status;
}

namespace
{
// Keeps the polygon whose closest point, at its detail height, is nearest the centre in 3D. On
// equal distances the first one visited stays. It holds the centre and filter by address, so both
// must outlive the collection.
class FilteredNearest : public dtQueryCallback
{
public:
    FilteredNearest(const dtNavMeshQuery* query, const dtQueryFilter& filter, const float center[3])
        : m_Query(query), m_Filter(filter), m_Center(center)
    {
    }
    void visitBatch(const dtMeshTile* tile, const PolygonRef* refs, const TilePolygon* const* polygons,
                    int count) override
    {
        for (int i = 0; i < count; ++i)
        {
            if ((polygons[i]->flags & m_Filter.includeFlags) == 0)
                continue;
            float point[3];
            if (navFailed(closestPointOnPolygon(m_Query, refs[i], m_Center, point)))
                continue;
            const float d = DistanceSquared(m_Center, point);
            if (d < m_BestDistance)
            {
                m_BestDistance = d;
                m_Best = refs[i];
                std::memcpy(m_BestPoint, point, sizeof(point));
            }
        }
    }
    const dtNavMeshQuery* m_Query;
    const dtQueryFilter& m_Filter;
    const float* m_Center;
    PolygonRef m_Best = 0;
    float m_BestDistance = kLargeHeight;
    float m_BestPoint[3] = {0.0f, 0.0f, 0.0f};
};
}

// Looks only at polygons collectPolygons delivers for the box. When none qualifies, the reference
// is 0 and the point (0, 0, 0), so callers should test the reference, not just the status. Both
// outputs are optional.
NavStatus findNearestPoly(const dtNavMeshQuery* query, const float center[3], const float extents[3],
                          const dtQueryFilter& filter, PolygonRef* outRef, float* outNearestPoint)
{
    FilteredNearest nearest(query, filter, center);
    const NavStatus status = collectPolygons(query->mesh, center, extents, nearest);
    if (outRef != nullptr)
        *outRef = nearest.m_Best;
    if (outNearestPoint != nullptr)
        std::memcpy(outNearestPoint, nearest.m_BestPoint, sizeof(nearest.m_BestPoint));
    return status;
}
