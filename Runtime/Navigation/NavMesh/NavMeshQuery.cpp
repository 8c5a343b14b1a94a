#include "Runtime/Navigation/NavMesh/NavMeshQuery.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Runtime/Navigation/NavMesh/NavGeometry.h"

namespace
{
constexpr float kLargeHeight = 3.4028235e38f;

// The status's detail bits under a new top byte.
NavStatus WithDetails(NavStatus top, NavStatus status)
{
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
    const uint32_t parent = node->parentAndFlags & kNodeParentMask;
    return parent != 0 ? &pool.nodes[parent - 1] : nullptr;
}

uint32_t IndexPlusOne(const NodePool& pool, const SearchNode* node)
{
    return node != nullptr ? static_cast<uint32_t>(node - pool.nodes) + 1 : 0;
}

void SetParent(SearchNode* node, uint32_t parentPlusOne)
{
    node->parentAndFlags = (node->parentAndFlags & ~kNodeParentMask) | (parentPlusOne & kNodeParentMask);
}

// Reverses the parent chain ending at last, so that each node names the
// next toward last; answers the chain's first node and its length.
SearchNode* ReverseChain(const NodePool& pool, SearchNode* last, int& count)
{
    SearchNode* previous = nullptr;
    SearchNode* node = last;
    count = 0;
    // Bounded by the pool: a chain visits each node once.
    while (node != nullptr && count < pool.capacity)
    {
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
        std::memcpy(out, position, sizeof(float) * 3);
        return;
    }
    int nearest = 0;
    for (int k = 1; k < count; ++k)
        if (distances[k] < distances[nearest])
            nearest = k;
    Lerp(out, vertices + 3 * nearest, vertices + 3 * ((nearest + 1) % count), params[nearest]);
}

const PolyLink* FindLink(const dtNavMesh* mesh, PolygonRef from, PolygonRef to)
{
    for (const PolyLink* link = linkListHead(mesh, from); link != nullptr; link = nextLink(mesh, *link))
        if (link->ref == to)
            return link;
    return nullptr;
}
}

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
    const uint32_t bucket = NodeHash(ref) & static_cast<uint32_t>(pool.bucketCount - 1);
    for (uint16_t at = pool.buckets[bucket]; at != 0xFFFF; at = pool.next[at])
        if (pool.nodes[at].ref == ref)
            return &pool.nodes[at];
    if (pool.used >= pool.capacity)
        return nullptr;
    const uint16_t index = static_cast<uint16_t>(pool.used++);
    SearchNode& node = pool.nodes[index];
    node.cost = 0.0f;
    node.total = 0.0f;
    node.ref = ref;
    node.parentAndFlags = 0;
    pool.next[index] = pool.buckets[bucket];
    pool.buckets[bucket] = index;
    return &node;
}

SearchNode* lookupNode(const NodePool& pool, PolygonRef ref)
{
    const uint32_t bucket = NodeHash(ref) & static_cast<uint32_t>(pool.bucketCount - 1);
    for (uint16_t at = pool.buckets[bucket]; at != 0xFFFF; at = pool.next[at])
        if (pool.nodes[at].ref == ref)
            return &pool.nodes[at];
    return nullptr;
}

void clearNodePool(NodePool& pool)
{
    for (int32_t b = 0; b < pool.bucketCount; ++b)
        pool.buckets[b] = 0xFFFF;
    pool.used = 0;
}

void heapPush(NodeHeap& heap, SearchNode* node)
{
    if (heap.count >= heap.capacity + 1)
        return;
    ++heap.count;
    HeapUp(heap, heap.count - 1, node);
}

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
    dtNavMeshQuery* query = new (memory) dtNavMeshQuery();
    ClearSearch(query);
    query->mesh = mesh;
    bool made = CreatePool(query->smallPool, 64, 32);
    if (made && nodeCapacity != 0)
    {
        int32_t buckets = 1;
        while (buckets < nodeCapacity / 4)
            buckets *= 2;
        made = CreatePool(query->pool, nodeCapacity, buckets);
        query->open.capacity = nodeCapacity;
        query->open.heap =
            made ? static_cast<SearchNode**>(navAlloc(sizeof(SearchNode*) * (static_cast<size_t>(nodeCapacity) + 1)))
                 : nullptr;
        made = made && query->open.heap != nullptr;
    }
    if (!made)
    {
        destroyNavMeshQuery(query);
        return nullptr;
    }
    return query;
}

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
    ClearSearch(query);
    query->status = kNavFailure;
    query->startRef = startRef;
    query->endRef = endRef;
    std::memcpy(query->startPos, startPos, sizeof(query->startPos));
    std::memcpy(query->endPos, endPos, sizeof(query->endPos));
    query->filter = filter;
    const dtNavMesh* mesh = query->mesh;
    if (startRef == 0 || endRef == 0 || !isRefValid(mesh, startRef) || !isRefValid(mesh, endRef) || filter == nullptr)
        return kNavFailure | kNavInvalidParam;
    if (!filter->passes(mesh, startRef))
        return kNavFailure;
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
    closestPointOnPolygon(query, startRef, endPos, nearest);
    SearchNode* start = acquireNode(query->pool, startRef);
    std::memcpy(start->position, startPos, sizeof(start->position));
    start->cost = 0.0f;
    start->total = Distance(endPos, nearest) * 0.999f;
    start->parentAndFlags = kNodeOpen;
    heapPush(query->open, start);
    query->status = kNavInProgress;
    query->bestNode = start;
    query->bestHeuristic = start->total;
    return kNavInProgress;
}

namespace
{
void ExpandNeighbour(dtNavMeshQuery* query, const PolyLink& link, PolygonRef parentRef, PolygonRef bestRef,
                     SearchNode* bestNode)
{
    const dtNavMesh* mesh = query->mesh;
    const PolygonRef neighbourRef = link.ref;
    if (neighbourRef == 0 || neighbourRef == parentRef || !query->filter->passes(mesh, neighbourRef))
        return;
    SearchNode* node = acquireNode(query->pool, neighbourRef);
    if (node == nullptr)
    {
        query->status |= kNavOutOfNodes;
        return;
    }
    const bool visited = (node->parentAndFlags & (kNodeOpen | kNodeClosed)) != 0;
    if (!visited)
    {
        float left[3], right[3];
        if (navFailed(portalPoints(query, bestRef, neighbourRef, left, right)))
            return;
        const float dx = right[0] - left[0], dy = right[1] - left[1], dz = right[2] - left[2];
        const float lengthSquared = dx * dx + dy * dy + dz * dz;
        if (lengthSquared > 1e-4f)
        {
            const float* from = bestNode->position;
            float t = (dx * (from[0] - left[0]) + dy * (from[1] - left[1]) + dz * (from[2] - left[2])) / lengthSquared;
            t = t < 0.05f ? 0.05f : (t > 0.95f ? 0.95f : t);
            Lerp(node->position, left, right, t);
        }
        else
            std::memcpy(node->position, left, sizeof(left));
    }
    float cost = bestNode->cost + Distance(node->position, bestNode->position) *
                                      traversalCost(mesh, *query->filter, bestRef);
    float heuristic = 0.0f;
    if (neighbourRef == query->endRef)
        cost += Distance(query->endPos, node->position) * traversalCost(mesh, *query->filter, query->endRef);
    else
    {
        float boundary[3];
        if (navFailed(closestPointOnPolygonBoundary(query, neighbourRef, query->endPos, boundary)))
            return;
        heuristic = Distance(query->endPos, boundary) * 0.999f;
    }
    if (heuristic < query->bestHeuristic)
    {
        query->bestHeuristic = heuristic;
        query->bestNode = node;
    }
    const float total = cost + heuristic;
    if (visited && !(total < node->total))
        return;
    const bool wasOpen = (node->parentAndFlags & kNodeOpen) != 0;
    SetParent(node, IndexPlusOne(query->pool, bestNode));
    node->parentAndFlags &= ~kNodeClosed;
    node->cost = cost;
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
    if (query->open.count == 0)
        query->status = WithDetails(kNavSuccess, query->status);
    report();
    return query->status;
}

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
            if (count == maxPath)
            {
                query->status |= kNavBufferTooSmall;
                break;
            }
            node = ParentOf(query->pool, node);
        }
    }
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
    const float* pa = PolygonVertex(fromTile, from, link->edge);
    const float* pb = PolygonVertex(fromTile, from, (link->edge + 1) % from->vertexCount);
    if (link->side == 0xFF || (link->limitMin == 0 && link->limitMax == 255))
    {
        std::memcpy(outLeft, pa, sizeof(float) * 3);
        std::memcpy(outRight, pb, sizeof(float) * 3);
        return kNavSuccess;
    }
    const float tmin = link->limitMin / 255.0f, tmax = link->limitMax / 255.0f;
    Lerp(outLeft, pa, pb, tmin > 0.0f ? tmin : 0.0f);
    Lerp(outRight, pa, pb, tmax < 1.0f ? tmax : 1.0f);
    return kNavSuccess;
}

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
    const dtNavMesh* mesh = query->mesh;
    if (refKind(ref) == kPolygonKindOffMesh)
    {
        const OffMeshConnection* connection = offMeshConnectionByRef(mesh, ref);
        if (connection == nullptr)
            return kNavFailure;
        std::memcpy(outPoint, NearerEnd(*connection, position), sizeof(float) * 3);
        return kNavSuccess;
    }
    const dtMeshTile* tile = nullptr;
    const TilePolygon* polygon = nullptr;
    if (navFailed(resolveRef(mesh, ref, &tile, &polygon)))
        return kNavFailure | kNavInvalidParam;
    ClosestOnOutline(tile, polygon, position, outPoint);
    float height = 0.0f;
    polygonHeight(query, ref, outPoint, &height);
    outPoint[1] = height;
    return kNavSuccess;
}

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
        const float d0 = Distance(position, a), d1 = Distance(position, b);
        // Ends in one place: the first end's height.
        *outHeight = d0 + d1 > 0.0f ? a[1] + d0 / (d0 + d1) * (b[1] - a[1]) : a[1];
        return kNavSuccess;
    }
    const dtMeshTile* tile = nullptr;
    const TilePolygon* polygon = nullptr;
    if (navFailed(resolveRef(mesh, ref, &tile, &polygon)))
        return kNavFailure | kNavInvalidParam;
    const DetailRange& range = tile->detailRanges[refIndex(ref)];
    if (range.triangleCount == 0)
    {
        *outHeight = kLargeHeight;
        return kNavSuccess;
    }
    auto triangle = [&](uint32_t t, int k) {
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
