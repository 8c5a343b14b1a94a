/*
 * Holds a navigation mesh as loaded tiles plus the links between their polygons, and answers
 * reference, neighbour and box queries on it. Loading checks a blob, lays a tile slot over it in
 * place, hashes the slot by grid cell, links inner edges, then border edges both ways, then
 * connections; unloading takes this apart while the tile's old reference still matches. Tiles,
 * links and connections sit in pools addressed by index, and taking a slot may move a pool, so
 * pointers into it do not outlast that. References carry a salt that changes on unload, which
 * makes old ones fail to resolve.
 */
#include "Runtime/Navigation/NavMesh/NavMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Navigation/NavMesh/NavGeometry.h"
#include "Runtime/Navigation/NavMesh/NavMeshInternal.h"

// ---- allocation

namespace
{
// Shared by all meshes. Memory is released through whichever hook is set at that time, so changing
// the hooks while something is still allocated would hand it to another allocator.
NavAllocFunction g_Alloc = nullptr;
NavFreeFunction g_Free = nullptr;
NavAllocFunction g_TempAlloc = nullptr;
NavFreeFunction g_TempFree = nullptr;
NavReallocFunction g_Realloc = nullptr;

constexpr uint32_t kNavAlignment = 16;
}

void setNavAllocHooks(NavAllocFunction allocate, NavFreeFunction free, NavAllocFunction temporaryAllocate,
                      NavFreeFunction temporaryFree, NavReallocFunction reallocate)
{
    // Each null hook falls back by itself; allocate, free and reallocate have to come from one
    // allocator, because blocks from navAlloc and navRealloc both end in navFree.
    g_Alloc = allocate;
    g_Free = free;
    g_TempAlloc = temporaryAllocate;
    g_TempFree = temporaryFree;
    g_Realloc = reallocate;
}

// Without hooks the core allocates as the navigation manager's hooks do.
void* navAlloc(size_t size)
{
    return g_Alloc != nullptr ? g_Alloc(size)
                              : AllocateWithLabel(size, kNavAlignment, kMemAI, kAllocateOptionReturnNullIfOutOfMemory);
}

void navFree(void* pointer)
{
    // A hook is given null pointers as well and has to accept them: initNavMesh frees a lookup
    // that is still null on its first call.
    if (g_Free != nullptr)
        g_Free(pointer);
    else if (pointer != nullptr)
        FreeWithLabel(pointer, kMemAI);
}

void* navRealloc(void* pointer, size_t size)
{
    // The first growth of a pool passes a null pointer and expects a new block.
    return g_Realloc != nullptr
               ? g_Realloc(pointer, size)
               : ReallocateWithLabel(pointer, size, kNavAlignment, kMemAI, kAllocateOptionReturnNullIfOutOfMemory);
}

void* navTempAlloc(size_t size)
{
    return g_TempAlloc != nullptr
               ? g_TempAlloc(size)
               : AllocateWithLabel(size, kNavAlignment, kMemTempAlloc, kAllocateOptionReturnNullIfOutOfMemory);
}

void navTempFree(void* pointer)
{
    if (g_TempFree != nullptr)
        g_TempFree(pointer);
    else if (pointer != nullptr)
        FreeWithLabel(pointer, kMemTempAlloc);
}

// ---- pools

namespace
{
template<class T>
void InitSlot(T& slot)
{
    slot = T();
}
template<>
void InitSlot(dtMeshTile& slot)
{
    std::memset(&slot, 0, sizeof(slot));
    // A salt of 1 makes the reference of slot 0, index 0 differ from 0, the value that stands for
    // no reference.
    slot.salt = 1;
}
template<>
void InitSlot(OffMeshConnection& slot)
{
    std::memset(&slot, 0, sizeof(slot));
    slot.salt = 1;
}
template<>
void InitSlot(PolyLink& slot)
{
    std::memset(&slot, 0, sizeof(slot));
}

// Doubles the array (4 slots first); the new slots, in increasing order,
// head the free list. False (the pool as it was) when it cannot grow.
template<class T>
bool GrowPool(MeshPool<T>& pool)
{
    // Worked out in 64 bits: doubling 0x40000000 gives 0x80000000, which the test below refuses
    // instead of getting a negative capacity.
    const int64_t capacity = pool.capacity == 0 ? 4 : int64_t(pool.capacity) * 2;
    // Slot indices fit the references' fields (28 bits for tiles, 16 for
    // links' owners and connections): far beyond what memory holds here.
    if (capacity > 0x7FFFFFFF)
        return false;
    // Growing may move the array, so pointers and references to slots go stale; on failure
    // pool.slots still names the old block.
    T* slots = static_cast<T*>(navRealloc(pool.slots, sizeof(T) * static_cast<size_t>(capacity)));
    if (slots == nullptr)
        return false;
    for (int64_t i = pool.capacity; i < capacity; ++i)
    {
        InitSlot(slots[i]);
        // Growing from 4 to 8 chains 4, 5, 6, 7 and then the former head.
        slots[i].next = i + 1 < capacity ? static_cast<int32_t>(i + 1) : pool.freeHead;
    }
    pool.freeHead = pool.capacity;
    pool.capacity = static_cast<int32_t>(capacity);
    pool.slots = slots;
    return true;
}

template<class T>
int32_t TakeSlot(MeshPool<T>& pool)
{
    if (pool.freeHead == -1 && !GrowPool(pool))
        return -1;
    const int32_t index = pool.freeHead;
    pool.freeHead = pool.slots[index].next;
    // next does double duty: it chains free slots, and hash buckets or link lists while a tile or
    // link is in use. The other fields keep their last content, among them the tile's salt, so the
    // taker sets what it needs.
    pool.slots[index].next = 0;
    return index;
}

template<class T>
void ReleaseSlot(MeshPool<T>& pool, int32_t index)
{
    // Releasing a slot twice would close the free list into a loop.
    pool.slots[index].next = pool.freeHead;
    pool.freeHead = index;
}

uint32_t NextSalt(uint32_t salt)
{
    // References hold 16 bits of salt. 0xFFFF is followed by 1, since 0 would let a reference
    // become 0.
    const uint32_t next = (salt + 1) & 0xFFFFu;
    return next == 0 ? 1 : next;
}

uint32_t TileBucket(int32_t x, int32_t y, int32_t mask)
{
    // Unsigned arithmetic lets negative cells wrap in a defined way. The mask works as a modulus
    // because the table size is a power of two; different cells can share a bucket, so readers
    // compare x and y as well.
    const uint32_t h = 0x8DA6B343u * static_cast<uint32_t>(x) + 0xD8163841u * static_cast<uint32_t>(y);
    return h & static_cast<uint32_t>(mask);
}

PolygonRef PolyRef(uint32_t salt, uint32_t slot, uint32_t index)
{
    // Salt from bit 48, slot from bit 20, index at the bottom: salt 2, slot 3, index 5 gives
    // 0x0002000000300005. With index 0 the result is a base into which a polygon index can be
    // ORed.
    return (PolygonRef(salt) << 48) | (PolygonRef(slot) << 20) | index;
}

bool Overlap(const float amin[3], const float amax[3], const float bmin[3], const float bmax[3])
{
    return !(amin[0] > bmax[0] || amax[0] < bmin[0] || amin[1] > bmax[1] || amax[1] < bmin[1] || amin[2] > bmax[2] ||
             amax[2] < bmin[2]);
}

const float* TileVertex(const dtMeshTile& tile, uint32_t i)
{
    return tile.vertices + 3 * static_cast<size_t>(i);
}
}

uint64_t tileBlobSize(const TileHeader& header)
{
    const int32_t counts[6] = {header.vertexCount,      header.polygonCount,        header.detailRangeCount,
                               header.detailVertexCount, header.detailTriangleCount, header.bvNodeCount};
    // Bytes per element, in the order the arrays follow the header. TileIsSound and LayTileOver
    // step through the blob with the same sizes, so the three must change together.
    const uint64_t sizes[6] = {12, 32, 12, 12, 8, 16};
    uint64_t total = kTileHeaderSize;
    for (int i = 0; i < 6; ++i)
    {
        // 0 reports a negative count, which checkTileBlob refuses.
        if (counts[i] < 0)
            return 0;
        total += sizes[i] * static_cast<uint64_t>(counts[i]);
    }
    return total;
}

// ---- lifetime

dtNavMesh* createNavMesh()
{
    dtNavMesh* mesh = static_cast<dtNavMesh*>(navAlloc(sizeof(dtNavMesh)));
    if (mesh == nullptr)
        return nullptr;
    // The block is raw memory, so each field is set by hand. A null lookup marks a mesh that
    // initNavMesh has not prepared; tile lookups then find nothing and loadTile fails.
    mesh->lookupSize = 0;
    mesh->lookupMask = 0;
    mesh->lookup = nullptr;
    mesh->tiles = MeshPool<dtMeshTile>();
    mesh->activeTileCount = 0;
    mesh->links = MeshPool<PolyLink>();
    mesh->offMesh = MeshPool<OffMeshConnection>();
    mesh->offMeshHead = -1;
    mesh->offMeshStamp = 1;
    // An empty range, lowest above highest: box queries stop at once, and a first tile at x = 5
    // sets both ends to 5.
    mesh->gridMinX = mesh->gridMinY = 0x7FFFFFFF;
    mesh->gridMaxX = mesh->gridMaxY = -0x7FFFFFFF - 1;
    mesh->params = NavMeshParams();
    return mesh;
}

NavStatus initNavMesh(dtNavMesh* mesh, const NavMeshParams& params)
{
    mesh->params = params;
    mesh->lookupSize = 1024;
    mesh->lookupMask = 1023;
    // A repeated call replaces the table with an empty one, so this belongs before the first
    // loadTile: tiles loaded earlier would no longer be found by cell. If the allocation fails,
    // the null lookup leaves the mesh unprepared.
    navFree(mesh->lookup);
    mesh->lookup = static_cast<int32_t*>(navAlloc(sizeof(int32_t) * 1024));
    if (mesh->lookup == nullptr)
        return kNavFailure | kNavOutOfMemory;
    for (int i = 0; i < 1024; ++i)
        mesh->lookup[i] = -1;
    return kNavSuccess;
}

void destroyNavMesh(dtNavMesh* mesh)
{
    if (mesh == nullptr)
        return;
    for (int32_t i = 0; i < mesh->tiles.capacity; ++i)
    {
        dtMeshTile& tile = mesh->tiles.slots[i];
        if (tile.header == nullptr)
            continue;
        // The blob is the mesh's to free only under kTileFreeData; the link heads are its own in
        // either case.
        if (tile.flags & kTileFreeData)
            navFree(tile.blob);
        navFree(tile.linkHeads);
    }
    navFree(mesh->tiles.slots);
    navFree(mesh->links.slots);
    navFree(mesh->offMesh.slots);
    navFree(mesh->lookup);
    navFree(mesh);
}

// ---- tile lookup

int tilesAt(const dtNavMesh* mesh, int32_t x, int32_t y, const dtMeshTile** outTiles, int maxTiles)
{
    if (mesh->lookup == nullptr)
        return 0;
    int n = 0;
    // Tiles of several loads may share a cell. Those beyond maxTiles are left out without notice.
    for (int32_t at = mesh->lookup[TileBucket(x, y, mesh->lookupMask)]; at != -1; at = mesh->tiles.slots[at].next)
    {
        const dtMeshTile& tile = mesh->tiles.slots[at];
        if (tile.header != nullptr && tile.header->x == x && tile.header->y == y && n < maxTiles)
            outTiles[n++] = &tile;
    }
    return n;
}

int neighbourTilesAt(const dtNavMesh* mesh, int32_t x, int32_t y, int side, const dtMeshTile** outTiles, int maxTiles)
{
    // Sides run around the cell from +x, with the odd ones diagonal; the grid's y is the world's
    // z. The opposite of a side is (side + 4) & 7, as for 1 at (1, 1) and 5 at (-1, -1).
    static const int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    static const int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    if (side < 0 || side > 7)
        return 0;
    // A cell past the 32-bit grid has no tiles.
    const int64_t nx = int64_t(x) + kDx[side], ny = int64_t(y) + kDy[side];
    if (nx < INT32_MIN || nx > INT32_MAX || ny < INT32_MIN || ny > INT32_MAX)
        return 0;
    return tilesAt(mesh, static_cast<int32_t>(nx), static_cast<int32_t>(ny), outTiles, maxTiles);
}

const dtMeshTile* findTile(const dtNavMesh* mesh, int32_t x, int32_t y, int32_t dataId)
{
    if (mesh->lookup == nullptr)
        return nullptr;
    for (int32_t at = mesh->lookup[TileBucket(x, y, mesh->lookupMask)]; at != -1; at = mesh->tiles.slots[at].next)
    {
        const dtMeshTile& tile = mesh->tiles.slots[at];
        // There is at most one match, because loadTile refuses a second tile with the same cell
        // and dataId.
        if (tile.header != nullptr && tile.header->x == x && tile.header->y == y && tile.dataId == dataId)
            return &tile;
    }
    return nullptr;
}

TileRef tileRefBase(const dtNavMesh* mesh, const dtMeshTile* tile)
{
    if (tile == nullptr)
        return 0;
    // tile has to point into the pool itself; a copy, or a tile filled by viewTileBlob, has no
    // slot number.
    const uint32_t slot = static_cast<uint32_t>(tile - mesh->tiles.slots);
    return PolyRef(tile->salt, slot, 0);
}

TileRef tileRefAt(const dtNavMesh* mesh, int32_t x, int32_t y, int32_t dataId)
{
    return tileRefBase(mesh, findTile(mesh, x, y, dataId));
}

const dtMeshTile* tileByRef(const dtNavMesh* mesh, TileRef tileRef)
{
    if (tileRef == 0)
        return nullptr;
    const uint32_t slot = refSlot(tileRef);
    if (slot >= static_cast<uint32_t>(mesh->tiles.capacity))
        return nullptr;
    const dtMeshTile& tile = mesh->tiles.slots[slot];
    // unloadTile advances the salt, so a reference from before it no longer matches.
    return tile.salt == refSalt(tileRef) ? &tile : nullptr;
}

void tileCoordsOf(const dtNavMesh* mesh, const float position[3], int32_t& tx, int32_t& ty)
{
    auto cell = [&](float value) {
        // With a tile size of 10, x = -5 gives -0.5 and floors to cell -1. The clamp keeps the
        // value within what the integer cast can take.
        float q = value / mesh->params.tileSize;
        // NaN (no tile size, no position) takes cell 0.
        q = q < -16777216.0f ? -16777216.0f : (q > 16777216.0f ? 16777216.0f : (q == q ? q : 0.0f));
        return static_cast<int32_t>(std::floor(q));
    };
    tx = cell(position[0]);
    ty = cell(position[2]);
}

// ---- references

NavStatus resolveRef(const dtNavMesh* mesh, PolygonRef ref, const dtMeshTile** outTile, const TilePolygon** outPolygon)
{
    if (ref == 0)
        return kNavFailure;
    // A connection reference succeeds with null outputs and without a look at the connection, so
    // callers test the kind first or use isRefValid.
    if (refKind(ref) == kPolygonKindOffMesh)
    {
        *outTile = nullptr;
        *outPolygon = nullptr;
        return kNavSuccess;
    }
    const uint32_t slot = refSlot(ref);
    if (slot >= static_cast<uint32_t>(mesh->tiles.capacity))
        return kNavFailure | kNavInvalidParam;
    const dtMeshTile& tile = mesh->tiles.slots[slot];
    // Both tests are needed: a slot that never held a tile has salt 1, as its first tile will, but
    // no header.
    if (tile.salt != refSalt(ref) || tile.header == nullptr)
        return kNavFailure | kNavInvalidParam;
    if (refIndex(ref) >= static_cast<uint32_t>(tile.header->polygonCount))
        return kNavFailure | kNavInvalidParam;
    *outTile = &tile;
    *outPolygon = &tile.polygons[refIndex(ref)];
    return kNavSuccess;
}

void resolveRefUnchecked(const dtNavMesh* mesh, PolygonRef ref, const dtMeshTile** outTile,
                         const TilePolygon** outPolygon)
{
    if (refKind(ref) == kPolygonKindOffMesh)
    {
        *outTile = nullptr;
        *outPolygon = nullptr;
        return;
    }
    // Takes the reference at its word: one that is stale or out of range would read a wrong slot
    // or polygon.
    const dtMeshTile& tile = mesh->tiles.slots[refSlot(ref)];
    *outTile = &tile;
    *outPolygon = &tile.polygons[refIndex(ref)];
}

bool isRefValid(const dtNavMesh* mesh, PolygonRef ref)
{
    if (ref == 0)
        return false;
    // resolveRef accepts any connection reference, so the connection itself is looked up here.
    if (refKind(ref) == kPolygonKindOffMesh)
        return offMeshConnectionByRef(mesh, ref) != nullptr;
    const dtMeshTile* tile = nullptr;
    const TilePolygon* polygon = nullptr;
    return refKind(ref) == kPolygonKindTile && !navFailed(resolveRef(mesh, ref, &tile, &polygon));
}

void polygonFlagsAndArea(const dtNavMesh* mesh, PolygonRef ref, uint32_t* outFlags, uint8_t* outArea)
{
    // Cleared first, so a reference that does not resolve yields flags 0 and area 0.
    if (outFlags != nullptr)
        *outFlags = 0;
    if (outArea != nullptr)
        *outArea = 0;
    if (refKind(ref) == kPolygonKindOffMesh)
    {
        if (const OffMeshConnection* connection = offMeshConnectionByRef(mesh, ref))
        {
            if (outFlags != nullptr)
                *outFlags = connection->flags;
            if (outArea != nullptr)
                *outArea = connection->area;
        }
        return;
    }
    const dtMeshTile* tile = nullptr;
    const TilePolygon* polygon = nullptr;
    if (refKind(ref) != kPolygonKindTile || navFailed(resolveRef(mesh, ref, &tile, &polygon)))
        return;
    if (outFlags != nullptr)
        *outFlags = polygon->flags;
    if (outArea != nullptr)
        *outArea = polygon->area;
}

uint32_t polygonFlags(const dtNavMesh* mesh, PolygonRef ref)
{
    uint32_t flags = 0;
    polygonFlagsAndArea(mesh, ref, &flags, nullptr);
    return flags;
}

uint8_t polygonArea(const dtNavMesh* mesh, PolygonRef ref)
{
    uint8_t area = 0;
    polygonFlagsAndArea(mesh, ref, nullptr, &area);
    return area;
}

// The head slot of the link list of a polygon or connection, null when the
// reference resolves to neither.
int32_t* navLinkHeadSlot(dtNavMesh* mesh, PolygonRef ref)
{
    if (ref == 0)
        return nullptr;
    if (refKind(ref) == kPolygonKindOffMesh)
    {
        const uint32_t index = refIndex(ref);
        if (index >= static_cast<uint32_t>(mesh->offMesh.capacity))
            return nullptr;
        // A connection reference keeps its pool slot in the index field.
        OffMeshConnection& connection = mesh->offMesh.slots[index];
        return connection.salt == static_cast<int32_t>(refSalt(ref)) ? &connection.firstLink : nullptr;
    }
    const dtMeshTile* tile = nullptr;
    const TilePolygon* polygon = nullptr;
    if (refKind(ref) != kPolygonKindTile || navFailed(resolveRef(mesh, ref, &tile, &polygon)) ||
        tile->linkHeads == nullptr)
        return nullptr;
    // The tile lies in this mutable mesh; const comes only from resolveRef. Writing through the
    // result relinks the list, and a connection's head slot goes stale when that pool grows.
    return &const_cast<dtMeshTile*>(tile)->linkHeads[refIndex(ref)];
}

// A new link at the head of the list of head (dropped when the pool is out).
void navPushLink(dtNavMesh* mesh, int32_t& head, PolygonRef ref, uint8_t edge, uint8_t side, uint8_t limitMin,
                 uint8_t limitMax)
{
    // Taking a slot can move the link pool, so head must live outside it, as linkHeads and
    // firstLink do, and the link is addressed only afterwards.
    const int32_t at = TakeSlot(mesh->links);
    if (at == -1)
        return;
    PolyLink& link = mesh->links.slots[at];
    link.ref = ref;
    link.edge = edge;
    link.side = side;
    link.limitMin = limitMin;
    link.limitMax = limitMax;
    link.next = head;
    head = at;
}

void navReleaseLink(dtNavMesh* mesh, int32_t index)
{
    // The link must already be out of its list, since its next field now serves the free list.
    ReleaseSlot(mesh->links, index);
}

int32_t navTakeOffMeshSlot(dtNavMesh* mesh)
{
    return TakeSlot(mesh->offMesh);
}

void navReleaseOffMeshSlot(dtNavMesh* mesh, int32_t index)
{
    ReleaseSlot(mesh->offMesh, index);
}

uint32_t navNextSalt(uint32_t salt)
{
    return NextSalt(salt);
}

const PolyLink* linkListHead(const dtNavMesh* mesh, PolygonRef ref)
{
    const int32_t* head = navLinkHeadSlot(const_cast<dtNavMesh*>(mesh), ref);
    return head != nullptr && *head != -1 ? &mesh->links.slots[*head] : nullptr;
}

const PolyLink* nextLink(const dtNavMesh* mesh, const PolyLink& link)
{
    return link.next != -1 ? &mesh->links.slots[link.next] : nullptr;
}

int polygonGeometry(const dtNavMesh* mesh, PolygonRef ref, float* outVertices, PolygonRef* outNeighbours,
                    int maxPerEdge)
{
    const dtMeshTile* tile = nullptr;
    const TilePolygon* polygon = nullptr;
    if (refKind(ref) != kPolygonKindTile || navFailed(resolveRef(mesh, ref, &tile, &polygon)))
        return 0;
    const int count = polygon->vertexCount;
    if (outVertices != nullptr)
        for (int i = 0; i < count; ++i)
            std::memcpy(outVertices + 3 * i, TileVertex(*tile, polygon->vertexIndices[i]), sizeof(float) * 3);
    if (outNeighbours != nullptr && maxPerEdge > 0)
    {
        // Neighbour k of edge e goes to e * maxPerEdge + k; with 4 per edge, edge 2 starts at 8.
        // Zero marks a free place, and neighbours beyond maxPerEdge are dropped.
        for (int i = 0; i < count * maxPerEdge; ++i)
            outNeighbours[i] = 0;
        for (const PolyLink* link = linkListHead(mesh, ref); link != nullptr; link = nextLink(mesh, *link))
        {
            if (refKind(link->ref) == kPolygonKindOffMesh || link->edge >= count)
                continue;
            PolygonRef* row = outNeighbours + link->edge * maxPerEdge;
            for (int k = 0; k < maxPerEdge; ++k)
                if (row[k] == 0)
                {
                    row[k] = link->ref;
                    break;
                }
        }
    }
    return count;
}

// ---- loading

namespace
{
// A tile's border edges by the side they face, each side's in polygon and
// edge order, with what rejecting a candidate needs without reading the
// vertices again: the border coordinate of the edge's first vertex (x for
// sides 0 and 4, z for 2 and 6, x for the diagonals) and the edge's range
// along the border. Gathered once per tile and linking step, on the stack
// (20 KB: the core allocates only through its hooks).
struct BorderEdge
{
    int32_t polygon;
    int32_t edge;
    float c;
    float lo;
    float hi;
    // No detail vertices: the edge's polyline is its two ends, lo to hi.
    bool plain;
};
struct TileBorders
{
    enum
    {
        kPerSide = 128
    };
    BorderEdge edges[8][kPerSide];
    int counts[8] = {};
    // More edges on one side than the list holds: every polygon is searched.
    bool all = false;
    const BorderEdge* begin(int side) const { return edges[side]; }
    int count(int side) const { return counts[side]; }
};

inline float Min(float a, float b)
{
    return a < b ? a : b;
}
inline float Max(float a, float b)
{
    return a > b ? a : b;
}

void GatherTileBorders(const dtMeshTile& tile, TileBorders& out)
{
    for (int& count : out.counts)
        count = 0;
    out.all = false;
    const int32_t polygonCount = tile.header->polygonCount;
    for (int32_t p = 0; p < polygonCount; ++p)
    {
        const TilePolygon& polygon = tile.polygons[p];
        for (int i = 0; i < polygon.vertexCount; ++i)
        {
            const uint16_t n = polygon.edgeNeighbours[i];
            // Inner and open edges have no side; in a border edge the low three bits name it.
            if ((n & kExternalLink) == 0)
                continue;
            const int side = n & 7;
            if (out.counts[side] == TileBorders::kPerSide)
            {
                // From here the lists are incomplete, so users test all before reading them.
                out.all = true;
                return;
            }
            // axis is the coordinate that stays fixed along a straight border. An edge on side 0
            // from (10, 0, 3) to (10, 0, 7) stores c = 10, lo = 3, hi = 7.
            const int axis = side == 2 || side == 6 ? 2 : 0;
            const int along = axis == 0 ? 2 : 0;
            const float* a = TileVertex(tile, polygon.vertexIndices[i]);
            const float* b = TileVertex(tile, polygon.vertexIndices[i + 1 < polygon.vertexCount ? i + 1 : 0]);
            out.edges[side][out.counts[side]++] = {p, i, a[axis], Min(a[along], b[along]), Max(a[along], b[along]),
                                                   tile.detailRanges[p].vertexCount == 0};
        }
    }
}

void LinkToTileWith(dtNavMesh* mesh, dtMeshTile* tile, const TileBorders* own, const dtMeshTile* target,
                    const TileBorders* theirs, int side);
}

namespace
{
// Everything the mesh indexes in a tile, checked before the tile is used:
// a blob from a file is used in place.
bool TileIsSound(const TileHeader& h, const uint8_t* blob)
{
    // Polygon indices fill 16 bits of a reference.
    if (h.detailRangeCount != h.polygonCount || h.polygonCount > 0x10000)
        return false;
    // The caller has matched the blob's size with the counts first, so none is negative here and
    // the arrays lie inside the blob.
    const uint8_t* at = blob + kTileHeaderSize;
    const float* vertices = reinterpret_cast<const float*>(at);
    at += 12 * static_cast<size_t>(h.vertexCount);
    const TilePolygon* polygons = reinterpret_cast<const TilePolygon*>(at);
    at += 32 * static_cast<size_t>(h.polygonCount);
    const DetailRange* ranges = reinterpret_cast<const DetailRange*>(at);
    at += 12 * static_cast<size_t>(h.detailRangeCount);
    const float* detailVertices = reinterpret_cast<const float*>(at);
    at += 12 * static_cast<size_t>(h.detailVertexCount);
    const uint16_t* triangles = reinterpret_cast<const uint16_t*>(at);
    at += 8 * static_cast<size_t>(h.detailTriangleCount);
    const TileBVNode* nodes = reinterpret_cast<const TileBVNode*>(at);

    // NaN and infinity are refused because comparisons and distances on them would give
    // meaningless results further on.
    auto finite = [](const float* v, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (!std::isfinite(v[i]))
                return false;
        return true;
    };
    if (!finite(h.boundsMin, 3) || !finite(h.boundsMax, 3) || !std::isfinite(h.bvScale) ||
        !finite(vertices, 3 * static_cast<size_t>(h.vertexCount)) ||
        !finite(detailVertices, 3 * static_cast<size_t>(h.detailVertexCount)))
        return false;
    for (int32_t p = 0; p < h.polygonCount; ++p)
    {
        const TilePolygon& polygon = polygons[p];
        // Tested before the loop, which uses vertexCount to index the polygon's fixed arrays.
        if (polygon.vertexCount < 3 || polygon.vertexCount > kMaxPolygonVertices || polygon.area >= kAreaCount)
            return false;
        for (int v = 0; v < polygon.vertexCount; ++v)
        {
            if (polygon.vertexIndices[v] >= h.vertexCount)
                return false;
            const uint16_t n = polygon.edgeNeighbours[v];
            // A border edge may name sides 0 to 7, which index the arrays of eight. An inner
            // neighbour is stored plus one, with 0 for none: 5 means polygon 4 and needs at least
            // 5 polygons.
            if ((n & kExternalLink) != 0 ? (n & 0x7FFF) > 7 : (n != 0 && n - 1 >= h.polygonCount))
                return false;
        }
        const DetailRange& range = ranges[p];
        // 64-bit sums keep a huge first index from wrapping around into range.
        if (uint64_t(range.firstVertex) + range.vertexCount > uint64_t(h.detailVertexCount) ||
            uint64_t(range.firstTriangle) + range.triangleCount > uint64_t(h.detailTriangleCount))
            return false;
        // Triangle indices count the polygon's own vertices first, then its detail vertices: with
        // 5 and 3 of them, 0 to 7 are valid. Each triangle takes four values, of which the first
        // three are indices.
        const uint32_t limit = uint32_t(polygon.vertexCount) + range.vertexCount;
        for (uint32_t t = 0; t < range.triangleCount; ++t)
        {
            const uint16_t* triangle = triangles + 4 * (size_t(range.firstTriangle) + t);
            if (triangle[0] >= limit || triangle[1] >= limit || triangle[2] >= limit)
                return false;
        }
    }
    for (int32_t n = 0; n < h.bvNodeCount; ++n)
    {
        const int32_t item = nodes[n].item;
        // A leaf names a polygon; a negative item is minus the number of nodes to skip. INT32_MIN
        // is refused before it is negated, as that would overflow. A skip may end exactly at
        // bvNodeCount.
        if (item >= 0 ? item >= h.polygonCount : (item == INT32_MIN || n + int64_t(-item) > h.bvNodeCount))
            return false;
    }
    return true;
}

void InsertInLookup(dtNavMesh* mesh, int32_t slot)
{
    const TileHeader& header = *mesh->tiles.slots[slot].header;
    int32_t& bucket = mesh->lookup[TileBucket(header.x, header.y, mesh->lookupMask)];
    mesh->tiles.slots[slot].next = bucket;
    bucket = slot;
}

void RemoveFromLookup(dtNavMesh* mesh, int32_t slot)
{
    const TileHeader& header = *mesh->tiles.slots[slot].header;
    // Walking by the address of each index lets the bucket's head and a later entry be cut out
    // alike.
    int32_t* at = &mesh->lookup[TileBucket(header.x, header.y, mesh->lookupMask)];
    while (*at != -1)
    {
        if (*at == slot)
        {
            *at = mesh->tiles.slots[slot].next;
            return;
        }
        at = &mesh->tiles.slots[*at].next;
    }
}
}

namespace
{
// The tile's arrays where a checked blob holds them.
void LayTileOver(dtMeshTile& tile, uint8_t* blob)
{
    // Nothing is copied: the arrays are the blob's memory, which must stay in place while the tile
    // is used.
    TileHeader* header = reinterpret_cast<TileHeader*>(blob);
    uint8_t* at = blob + kTileHeaderSize;
    tile.vertices = reinterpret_cast<float*>(at);
    at += 12 * static_cast<size_t>(header->vertexCount);
    tile.polygons = reinterpret_cast<TilePolygon*>(at);
    at += 32 * static_cast<size_t>(header->polygonCount);
    tile.detailRanges = reinterpret_cast<DetailRange*>(at);
    at += 12 * static_cast<size_t>(header->detailRangeCount);
    tile.detailVertices = reinterpret_cast<float*>(at);
    at += 12 * static_cast<size_t>(header->detailVertexCount);
    tile.detailTriangles = reinterpret_cast<uint16_t*>(at);
    at += 8 * static_cast<size_t>(header->detailTriangleCount);
    // Without nodes the null pointer sends box queries to a scan of every polygon.
    tile.bvNodes = header->bvNodeCount != 0 ? reinterpret_cast<TileBVNode*>(at) : nullptr;
    tile.header = header;
}
}

NavStatus viewTileBlob(uint8_t* blob, int32_t blobSize, dtMeshTile& outTile)
{
    const NavStatus checked = checkTileBlob(blob, blobSize);
    if (navFailed(checked))
        return checked;
    // Written only after the check, so a refused blob leaves outTile untouched. The view borrows
    // the blob and belongs to no mesh.
    outTile = dtMeshTile{};
    LayTileOver(outTile, blob);
    outTile.blob = blob;
    outTile.blobSize = blobSize;
    return kNavSuccess;
}

NavStatus checkTileBlob(const uint8_t* blob, int32_t blobSize)
{
    // Length and alignment come before any header field is read, and magic and version before the
    // counts are taken to mean anything.
    if (blob == nullptr || blobSize < static_cast<int32_t>(kTileHeaderSize))
        return kNavFailure;
    // Read in place: the blob's words must be aligned.
    if (reinterpret_cast<uintptr_t>(blob) % 4 != 0)
        return kNavFailure;
    const TileHeader* header = reinterpret_cast<const TileHeader*>(blob);
    if (header->magic != kTileMagic)
        return kNavFailure | kNavWrongMagic;
    if (header->version != static_cast<int32_t>(kTileVersion))
        return kNavFailure | kNavWrongVersion;
    const uint64_t size = tileBlobSize(*header);
    // An exact size match comes first, since TileIsSound walks the arrays the counts describe.
    if (size == 0 || size != static_cast<uint64_t>(blobSize) || !TileIsSound(*header, blob))
        return kNavFailure;
    return kNavSuccess;
}

NavStatus loadTile(dtNavMesh* mesh, uint8_t* blob, int32_t blobSize, int32_t flags, int32_t dataId, TileRef* outTileRef)
{
    if (mesh->lookup == nullptr)
        return kNavFailure;
    // The format's checks first (magic, version), the same cell and load next, then the rest.
    if (blob != nullptr && blobSize >= static_cast<int32_t>(kTileHeaderSize) &&
        reinterpret_cast<uintptr_t>(blob) % 4 == 0)
    {
        // The header may be read here only because length and alignment were just tested. A second
        // load of the same cell is refused before the longer walk over the whole tile.
        const TileHeader* stored = reinterpret_cast<const TileHeader*>(blob);
        if (stored->magic == kTileMagic && stored->version == static_cast<int32_t>(kTileVersion) &&
            findTile(mesh, stored->x, stored->y, dataId) != nullptr)
            return kNavFailure;
    }
    const NavStatus checked = checkTileBlob(blob, blobSize);
    if (navFailed(checked))
        return checked;
    // May move the tile pool, so dtMeshTile pointers taken before a load can be stale after it.
    const int32_t slot = TakeSlot(mesh->tiles);
    if (slot == -1)
        return kNavFailure | kNavOutOfMemory;
    dtMeshTile& tile = mesh->tiles.slots[slot];
    LayTileOver(tile, blob);
    TileHeader* header = tile.header;
    tile.dataId = dataId;
    tile.header = header;
    // No failure path frees the blob: until loadTile succeeds it stays the caller's, even with
    // kTileFreeData.
    tile.blob = blob;
    tile.blobSize = blobSize;
    tile.flags = flags;
    tile.linkHeads = nullptr;
    InsertInLookup(mesh, slot);

    linkInterior(mesh, &tile);
    // A tile without polygons has no link heads either, and that is not a failure.
    if (tile.linkHeads == nullptr && header->polygonCount != 0)
    {
        // No link heads: the tile cannot be used.
        RemoveFromLookup(mesh, slot);
        // The salt is kept, as no reference to this tile has been given out.
        tile.header = nullptr;
        tile.blob = nullptr;
        ReleaseSlot(mesh->tiles, slot);
        return kNavFailure | kNavOutOfMemory;
    }
    // Each tile's border edges are gathered once for the whole step.
    TileBorders borders, theirs;
    GatherTileBorders(tile, borders);
    for (int side = 0; side < 8; ++side)
    {
        // Both ways a link needs the new tile's edges facing side.
        if (!borders.all && borders.count(side) == 0)
            continue;
        const dtMeshTile* neighbours[32];
        const int n = neighbourTilesAt(mesh, header->x, header->y, side, neighbours, 32);
        // Linking grows only the link pool: the tiles stay where they are.
        for (int i = 0; i < n; ++i)
        {
            dtMeshTile* other = const_cast<dtMeshTile*>(neighbours[i]);
            // Tiles of different loads never link by their edges.
            if (other->dataId != dataId)
                continue;
            GatherTileBorders(*other, theirs);
            LinkToTileWith(mesh, &tile, &borders, other, &theirs, side);
            // A link is one-way, so the pair is linked twice; seen from the other tile, side 6 is
            // (6 + 4) & 7 = 2.
            LinkToTileWith(mesh, other, &theirs, &tile, &borders, (side + 4) & 7);
        }
    }
    // The grid bounds take the tile in before the connection ends over it
    // look for their polygons: box queries only visit cells inside them.
    mesh->gridMinX = header->x < mesh->gridMinX ? header->x : mesh->gridMinX;
    mesh->gridMinY = header->y < mesh->gridMinY ? header->y : mesh->gridMinY;
    mesh->gridMaxX = header->x > mesh->gridMaxX ? header->x : mesh->gridMaxX;
    mesh->gridMaxY = header->y > mesh->gridMaxY ? header->y : mesh->gridMaxY;
    connectNewTileOffMesh(mesh, &tile);
    if (outTileRef != nullptr)
        *outTileRef = tileRefBase(mesh, &tile);
    ++mesh->activeTileCount;
    return kNavSuccess;
}

NavStatus unloadTile(dtNavMesh* mesh, TileRef tileRef, uint8_t** outBlob, int32_t* outBlobSize)
{
    if (tileRef == 0)
        return kNavFailure | kNavInvalidParam;
    const uint32_t slot = refSlot(tileRef);
    if (slot >= static_cast<uint32_t>(mesh->tiles.capacity) || mesh->tiles.slots[slot].salt != refSalt(tileRef) ||
        mesh->tiles.slots[slot].header == nullptr)
        return kNavFailure | kNavInvalidParam;
    // The order matters: the lookup entry and the links are found through the header, and links
    // that point here are recognised by the reference with the old salt. The blob and the salt may
    // change only after these are gone.
    RemoveFromLookup(mesh, static_cast<int32_t>(slot));
    unlinkTile(mesh, &mesh->tiles.slots[slot]);
    detachTileOffMesh(mesh, &mesh->tiles.slots[slot]);
    dtMeshTile& tile = mesh->tiles.slots[slot];
    if (tile.flags & kTileFreeData)
    {
        // header pointed into this blob, so it may not be read from here on.
        navFree(tile.blob);
        if (outBlob != nullptr)
            *outBlob = nullptr;
        if (outBlobSize != nullptr)
            *outBlobSize = 0;
    }
    else
    {
        if (outBlob != nullptr)
            *outBlob = tile.blob;
        if (outBlobSize != nullptr)
            *outBlobSize = tile.blobSize;
    }
    navFree(tile.linkHeads);
    tile.flags = 0;
    tile.header = nullptr;
    tile.linkHeads = nullptr;
    tile.polygons = nullptr;
    tile.vertices = nullptr;
    tile.detailRanges = nullptr;
    tile.detailVertices = nullptr;
    tile.detailTriangles = nullptr;
    tile.bvNodes = nullptr;
    tile.blob = nullptr;
    tile.blobSize = 0;
    // References handed out for this tile stop matching, also once the slot is taken again.
    tile.salt = NextSalt(tile.salt);
    // Overwrites the slot's next, which RemoveFromLookup had to read first.
    ReleaseSlot(mesh->tiles, static_cast<int32_t>(slot));
    --mesh->activeTileCount;
    return kNavSuccess;
}

// ---- linking

void linkInterior(dtNavMesh* mesh, dtMeshTile* tile)
{
    const int32_t count = tile->header->polygonCount;
    // Null also on failure, which loadTile tells from an empty tile by the polygon count.
    tile->linkHeads = count != 0 ? static_cast<int32_t*>(navAlloc(sizeof(int32_t) * static_cast<size_t>(count)))
                                 : nullptr;
    if (tile->linkHeads == nullptr)
        return;
    const TileRef base = tileRefBase(mesh, tile);
    // The tile's slot is fixed while its links are taken (only the link pool grows).
    for (int32_t p = 0; p < count; ++p)
    {
        tile->linkHeads[p] = -1;
        const TilePolygon& polygon = tile->polygons[p];
        // Links are pushed at the head, so going from the last edge to the first leaves the list
        // in rising edge order: a triangle pushes 2, 1, 0 and reads 0, 1, 2.
        for (int j = polygon.vertexCount - 1; j >= 0; --j)
        {
            const uint16_t n = polygon.edgeNeighbours[j];
            if (n == 0 || (n & kExternalLink) != 0)
                continue;
            // n - 1 is the neighbour's index. Side 0xFF sets inner links apart from border links,
            // whose side is 0 to 7.
            navPushLink(mesh, tile->linkHeads[p], base | static_cast<PolygonRef>(n - 1), static_cast<uint8_t>(j), 0xFF, 0,
                     0);
        }
    }
}

int buildEdgePolyline(const dtMeshTile* tile, int polygonIndex, int edge, float* outPoints, int maxPoints)
{
    const TilePolygon& polygon = tile->polygons[polygonIndex];
    const float* va = TileVertex(*tile, polygon.vertexIndices[edge]);
    const float* vb = TileVertex(*tile, polygon.vertexIndices[(edge + 1) % polygon.vertexCount]);
    const DetailRange& range = tile->detailRanges[polygonIndex];
    if (range.vertexCount == 0 && maxPoints >= 2)
    {
        // Only the ends.
        std::memcpy(outPoints, va, sizeof(float) * 3);
        std::memcpy(outPoints + 3, vb, sizeof(float) * 3);
        return 2;
    }
    const float dx = vb[0] - va[0], dz = vb[2] - va[2];
    const float length = std::sqrt(dx * dx + dz * dz);
    const float inv = length > 0.0f ? 1.0f / length : 0.0f;

    // Room for the two ends and 62 detail vertices; any more are passed over.
    float ts[64];
    const float* points[64];
    int count = 2;
    ts[0] = 0.0f;
    points[0] = va;
    ts[1] = 1.0f;
    points[1] = vb;
    for (uint32_t i = 0; i < range.vertexCount; ++i)
    {
        const float* v = tile->detailVertices + 3 * (size_t(range.firstVertex) + i);
        float t = 0.0f;
        // The squared distance admits vertices within 0.01 of the edge seen from above.
        if (distancePointSegment2D(v, va, vb, t) >= 1e-4f)
            continue;
        const float ex = v[0] - va[0], ez = v[2] - va[2];
        // The position along the edge as a share of its length: 1 from va on an edge of length 4
        // gives 0.25. Vertices next to an end are dropped, as the end itself is already there.
        t = inv * std::sqrt(ex * ex + ez * ez);
        if (t < 1e-4f || t > 0.9999f || count >= 64)
            continue;
        int at = 0;
        while (at < count && ts[at] < t)
            ++at;
        for (int k = count; k > at; --k)
        {
            ts[k] = ts[k - 1];
            points[k] = points[k - 1];
        }
        ts[at] = t;
        points[at] = v;
        ++count;
    }
    // Drops, one at a time, the inner point that lies nearest in 3D to the segment between its
    // neighbours, so the height profile changes little. The ends stay, so at least 2 points come
    // out whatever maxPoints says, and outPoints needs room for them.
    while (count > maxPoints && count > 2)
    {
        int best = 1;
        float bestDistance = 3.4028235e38f;
        for (int i = 1; i < count - 1; ++i)
        {
            float t;
            const float d = distancePointSegment3D(points[i], points[i - 1], points[i + 1], t);
            if (d < bestDistance)
            {
                bestDistance = d;
                best = i;
            }
        }
        for (int k = best; k < count - 1; ++k)
        {
            ts[k] = ts[k + 1];
            points[k] = points[k + 1];
        }
        --count;
    }
    for (int i = 0; i < count; ++i)
        std::memcpy(outPoints + 3 * i, points[i], sizeof(float) * 3);
    return count;
}

void projectPolylineToBorder(const float* points, int count, int side, float* outPairs)
{
    // Here axis runs along the border, the reverse of its use in GatherTileBorders. Diagonal sides
    // have no such axis and give zeros.
    const int axis = side == 2 || side == 6 ? 0 : (side == 0 || side == 4 ? 2 : -1);
    if (axis < 0)
    {
        for (int i = 0; i < 2 * count; ++i)
            outPairs[i] = 0.0f;
        return;
    }
    // Facing edges of two tiles run in opposite directions; ordering both by rising u makes them
    // comparable. On side 0, (10, 1, 7) and (10, 2, 3) become the pairs (3, 2) and (7, 1).
    const bool forward = count == 0 || points[axis] < points[3 * (count - 1) + axis];
    for (int i = 0; i < count; ++i)
    {
        const float* p = points + 3 * (forward ? i : count - 1 - i);
        outPairs[2 * i] = p[axis];
        outPairs[2 * i + 1] = p[1];
    }
}

namespace
{
// The height of segment a0-a1 (u, y pairs) at u, on the line through its ends.
float HeightAt(const float* a0, const float* a1, float u)
{
    const float du = a1[0] - a0[0];
    if (du == 0.0f)
        return a0[1];
    return a0[1] + (a1[1] - a0[1]) * (u - a0[0]) / du;
}
}

namespace
{
// findBorderPolygons over the target's border edges facing side (every
// polygon's when borders is null or overflowed).
int FindBorderPolygonsIn(const dtNavMesh* mesh, const dtMeshTile* target, const TileBorders* borders,
                         const float* polyline, int count, int side, PolygonRef* outRefs, float* outRanges,
                         int maxCount)
{
    if (target == nullptr || target->header == nullptr || count < 2)
        return 0;
    // Holds 16 pairs, so count may not exceed 16.
    float a[2 * 16];
    projectPolylineToBorder(polyline, count, side, a);
    // c is the coordinate across the border; edges of the target must agree with it to 0.01.
    const float c = side == 2 || side == 6 ? polyline[2] : polyline[0];
    const int axis = side == 2 || side == 6 ? 2 : 0;
    const bool straight = side == 0 || side == 2 || side == 4 || side == 6;
    const float aFirst = a[0], aLast = a[2 * (count - 1)];
    float aMin = aFirst, aMax = aFirst;
    for (int k = 1; k < count; ++k)
    {
        aMin = Min(aMin, a[2 * k]);
        aMax = Max(aMax, a[2 * k]);
    }
    const float cellSize = mesh->params.cellSize;
    const TileRef base = tileRefBase(mesh, target);
    int found = 0;
    // Edges arrive in polygon order, so remembering the last linked polygon is enough to report
    // each one once.
    int32_t linkedPolygon = -1;
    // One candidate edge: polygon p's edge i facing side.
    auto visit = [&](int32_t p, int i) {
        float points[3 * 16];
        const int n = buildEdgePolyline(target, p, i, points, 16);
        if (n < 2)
            return;
        float b[2 * 16];
        projectPolylineToBorder(points, n, side, b);
        for (int sa = 0; sa + 1 < count; ++sa)
            for (int sb = 0; sb + 1 < n; ++sb)
            {
                const float* a0 = a + 2 * sa;
                const float* a1 = a + 2 * (sa + 1);
                const float* b0 = b + 2 * sb;
                const float* b1 = b + 2 * (sb + 1);
                // Each range is cut by 0.01 at both ends, so edges that merely meet do not link: 0
                // to 5 and 5 to 9 give umin 5.01 and umax 4.99.
                const float umin = Max(a0[0] + 0.01f, b0[0] + 0.01f);
                const float umax = Min(a1[0] - 0.01f, b1[0] - 0.01f);
                if (umin > umax)
                    continue;
                const float dmin = HeightAt(b0, b1, umin) - HeightAt(a0, a1, umin);
                const float dmax = HeightAt(b0, b1, umax) - HeightAt(a0, a1, umax);
                // Heights agree when the surfaces cross within the overlap or differ by at most
                // cellSize at either end. With cellSize 0.3, gaps of 0.2 and 1 link, while 0.5 and
                // 1 do not.
                if (!(dmin * dmax < 0.0f || dmax * dmax <= cellSize * cellSize || dmin * dmin <= cellSize * cellSize))
                    continue;
                // The polygon's first overlapping pair decides; its other edges are passed over.
                linkedPolygon = p;
                if (found < maxCount)
                {
                    outRefs[found] = base | static_cast<PolygonRef>(p);
                    // The range covers the overlap of the whole polylines, not just of the
                    // segments that matched.
                    outRanges[2 * found] = Max(aFirst, b[0]);
                    outRanges[2 * found + 1] = Min(aLast, b[2 * (n - 1)]);
                    ++found;
                }
                return;
            }
    };
    if (borders != nullptr && !borders->all)
    {
        const BorderEdge* edges = borders->begin(side);
        for (int k = 0, n = borders->count(side); k < n; ++k)
        {
            const BorderEdge& edge = edges[k];
            if (edge.polygon == linkedPolygon || std::fabs(edge.c - c) > 0.01f)
                continue;
            // The edge's polyline lies within 0.01 of the edge: an edge whose
            // border range misses A's by more cannot overlap it.
            if (straight && (edge.hi + 0.01f < aFirst || edge.lo - 0.01f > aLast))
                continue;
            // A plain edge's one segment runs lo to hi: every pair's range
            // starts at or after lo + 0.01 and A's lowest + 0.01, and ends at
            // or before hi - 0.01 and A's highest - 0.01 (rounded alike).
            if (straight && edge.plain && (edge.lo + 0.01f > aMax - 0.01f || aMin + 0.01f > edge.hi - 0.01f))
                continue;
            visit(edge.polygon, edge.edge);
        }
        return found;
    }
    // No usable list, so each polygon's edges are tested for the side and the border coordinate
    // directly.
    for (int32_t p = 0; p < target->header->polygonCount; ++p)
    {
        const TilePolygon& polygon = target->polygons[p];
        for (int i = 0; i < polygon.vertexCount && linkedPolygon != p; ++i)
            if (polygon.edgeNeighbours[i] == (kExternalLink | static_cast<uint16_t>(side)) &&
                std::fabs(TileVertex(*target, polygon.vertexIndices[i])[axis] - c) <= 0.01f)
                visit(p, i);
    }
    return found;
}
}

int findBorderPolygons(const dtNavMesh* mesh, const dtMeshTile* target, const float* polyline, int count, int side,
                       PolygonRef* outRefs, float* outRanges, int maxCount)
{
    // Null borders mean the scan of all polygons. side is the target's own side, opposite to that
    // of the edge the polyline came from.
    return FindBorderPolygonsIn(mesh, target, nullptr, polyline, count, side, outRefs, outRanges, maxCount);
}

namespace
{
uint8_t PortalLimit(float t)
{
    if (t < 0.0f)
        return 0;
    if (t > 1.0f)
        return 255;
    return static_cast<uint8_t>(t * 255.0f);
}
}

namespace
{
// linkToTile with both tiles' border edges gathered.
void LinkToTileWith(dtNavMesh* mesh, dtMeshTile* tile, const TileBorders* own, const dtMeshTile* target,
                    const TileBorders* theirs, int side)
{
    if (tile == nullptr || target == nullptr || tile->header == nullptr || tile->linkHeads == nullptr ||
        tile->dataId != target->dataId)
        return;
    // The link pool may move, the tiles do not: the slots stay put while linking.
    auto linkEdge = [&](int32_t p, int j) {
        const TilePolygon& polygon = tile->polygons[p];
        const int edgeSide = polygon.edgeNeighbours[j] & 0xFF;
        // The target's matching edges face back, so they are on the opposite side.
        const int opposite = (edgeSide + 4) & 7;
        if (!theirs->all && theirs->count(opposite) == 0)
            return;
        float points[3 * 16];
        const int count = buildEdgePolyline(tile, p, j, points, 16);
        PolygonRef refs[4];
        float ranges[8];
        const int found = FindBorderPolygonsIn(mesh, target, theirs, points, count, opposite, refs, ranges, 4);
        const float* va = TileVertex(*tile, polygon.vertexIndices[j]);
        const float* vb = TileVertex(*tile, polygon.vertexIndices[(j + 1) % polygon.vertexCount]);
        const int u = edgeSide == 0 || edgeSide == 4 ? 2 : (edgeSide == 2 || edgeSide == 6 ? 0 : -1);
        for (int k = 0; k < found; ++k)
        {
            // A diagonal side's link takes the whole edge.
            uint8_t limitMin = 0, limitMax = 255;
            if (u >= 0 && vb[u] != va[u])
            {
                // Turns the overlap into shares of the edge from va to vb. With va at 10, vb at 0
                // and a range of 5 to 10 the shares are 0.5 and 0; they are swapped and stored as
                // 0 and 127.
                float tmin = (ranges[2 * k] - va[u]) / (vb[u] - va[u]);
                float tmax = (ranges[2 * k + 1] - va[u]) / (vb[u] - va[u]);
                if (tmin > tmax)
                {
                    const float swap = tmin;
                    tmin = tmax;
                    tmax = swap;
                }
                limitMin = PortalLimit(tmin);
                limitMax = PortalLimit(tmax);
            }
            navPushLink(mesh, tile->linkHeads[p], refs[k], static_cast<uint8_t>(j), static_cast<uint8_t>(edgeSide),
                        limitMin, limitMax);
        }
    };
    // Only the tile's edges facing side, in polygon and edge order.
    if (side >= 0 && side <= 7 && !own->all)
    {
        const BorderEdge* edges = own->begin(side);
        for (int k = 0, n = own->count(side); k < n; ++k)
            linkEdge(edges[k].polygon, edges[k].edge);
        return;
    }
    // Reached for side -1, which takes every border edge, or when the lists overflowed.
    for (int32_t p = 0; p < tile->header->polygonCount; ++p)
    {
        const TilePolygon& polygon = tile->polygons[p];
        for (int j = 0; j < polygon.vertexCount; ++j)
        {
            const uint16_t n = polygon.edgeNeighbours[j];
            if ((n & kExternalLink) != 0 && (side == -1 || (n & 0xFF) == side))
                linkEdge(p, j);
        }
    }
}
}

void linkToTile(dtNavMesh* mesh, dtMeshTile* tile, const dtMeshTile* target, int side)
{
    if (tile == nullptr || target == nullptr || tile->header == nullptr || target->header == nullptr)
        return;
    // Makes links from tile to target only; the way back needs a second call with the tiles
    // swapped and the opposite side.
    TileBorders own, theirs;
    GatherTileBorders(*tile, own);
    GatherTileBorders(*target, theirs);
    LinkToTileWith(mesh, tile, &own, target, &theirs, side);
}

void removeLinkTo(dtNavMesh* mesh, PolygonRef owner, PolygonRef target)
{
    int32_t* head = navLinkHeadSlot(mesh, owner);
    if (head == nullptr)
        return;
    // at holds the address of the index that leads to the link, so the head and later entries are
    // cut out alike. Only the first match goes.
    for (int32_t* at = head; *at != -1; at = &mesh->links.slots[*at].next)
    {
        PolyLink& link = mesh->links.slots[*at];
        if (link.ref != target)
            continue;
        const int32_t index = *at;
        *at = link.next;
        // On a connection the link's edge is the number of its end, 0 or 1, which now counts as
        // not connected.
        if (refKind(owner) == kPolygonKindOffMesh && link.edge < 2)
            mesh->offMesh.slots[refIndex(owner)].ends[link.edge].connected = 0;
        // Last, because releasing overwrites link.next.
        ReleaseSlot(mesh->links, index);
        return;
    }
}

void unlinkTile(dtNavMesh* mesh, dtMeshTile* tile)
{
    if (tile->linkHeads == nullptr)
        return;
    const TileRef base = tileRefBase(mesh, tile);
    for (int32_t p = 0; p < tile->header->polygonCount; ++p)
    {
        int32_t at = tile->linkHeads[p];
        while (at != -1)
        {
            // A copy, since releasing the slot overwrites the next field that the walk still
            // needs.
            const PolyLink link = mesh->links.slots[at];
            // The reverse link of a neighbour in this very tile is released with its own polygon.
            if (refSlot(link.ref) != refSlot(base) || refKind(link.ref) != kPolygonKindTile)
                removeLinkTo(mesh, link.ref, base | static_cast<PolygonRef>(p));
            ReleaseSlot(mesh->links, at);
            at = link.next;
        }
        tile->linkHeads[p] = -1;
    }
}

// ---- box queries

namespace
{
void CollectPolygonsInTile(const dtNavMesh* mesh, const dtMeshTile& tile, const float qmin[3], const float qmax[3],
                           dtQueryCallback& callback)
{
    // Results go out in batches of at most 32; the arrays are on the stack, so a callback must not
    // keep their addresses.
    PolygonRef refs[32];
    const TilePolygon* polygons[32];
    int n = 0;
    const TileRef base = tileRefBase(mesh, &tile);
    auto add = [&](int32_t p) {
        if (n == 32)
        {
            callback.visitBatch(&tile, refs, polygons, n);
            n = 0;
        }
        refs[n] = base | static_cast<PolygonRef>(p);
        polygons[n] = &tile.polygons[p];
        ++n;
    };
    const TileHeader& h = *tile.header;
    if (tile.bvNodes != nullptr)
    {
        uint16_t low[3], high[3];
        for (int k = 0; k < 3; ++k)
        {
            // Clamped to the tile's bounds, since node boxes are stored as 16-bit steps of 1 /
            // bvScale from boundsMin.
            const float lo = std::fmin(std::fmax(qmin[k], h.boundsMin[k]), h.boundsMax[k]);
            const float hi = std::fmin(std::fmax(qmax[k], h.boundsMin[k]), h.boundsMax[k]);
            // The quantised range holds 16 bits; outside values clamp.
            const float ql = (lo - h.boundsMin[k]) * h.bvScale, qh = (hi - h.boundsMin[k]) * h.bvScale + 1.0f;
            const uint32_t il = ql > 0.0f ? (ql < 65535.0f ? static_cast<uint32_t>(ql) : 65535u) : 0u;
            const uint32_t ih = qh > 0.0f ? (qh < 65535.0f ? static_cast<uint32_t>(qh) : 65535u) : 0u;
            // Widened to an even step below and an odd step above: with bvScale 10 and boundsMin
            // 0, lo = 0.75 goes to 7 and then 6, while hi = 1.25 goes to 13 and stays 13. Hits
            // from the tree are thus candidates, not exact overlaps.
            low[k] = static_cast<uint16_t>(il & 0xFFFEu);
            high[k] = static_cast<uint16_t>(ih | 1u);
        }
        for (int32_t i = 0; i < h.bvNodeCount;)
        {
            const TileBVNode& node = tile.bvNodes[i];
            const bool overlap = low[0] <= node.quantMax[0] && high[0] >= node.quantMin[0] &&
                                 low[1] <= node.quantMax[1] && high[1] >= node.quantMin[1] &&
                                 low[2] <= node.quantMax[2] && high[2] >= node.quantMin[2];
            // A missed inner node with item -4 moves the walk 4 nodes on; a leaf or a hit goes on
            // to the next node.
            const bool leaf = node.item >= 0;
            if (leaf && overlap)
                add(node.item);
            // A loaded tile's inner nodes skip at least one node.
            i += overlap || leaf ? 1 : -node.item;
        }
    }
    else
        for (int32_t p = 0; p < h.polygonCount; ++p)
        {
            const TilePolygon& polygon = tile.polygons[p];
            float bmin[3], bmax[3];
            // The box is built from the polygon's own vertices; detail vertices do not widen it.
            const float* v0 = TileVertex(tile, polygon.vertexIndices[0]);
            for (int k = 0; k < 3; ++k)
                bmin[k] = bmax[k] = v0[k];
            for (int v = 1; v < polygon.vertexCount; ++v)
            {
                const float* vv = TileVertex(tile, polygon.vertexIndices[v]);
                for (int k = 0; k < 3; ++k)
                {
                    bmin[k] = std::fmin(bmin[k], vv[k]);
                    bmax[k] = std::fmax(bmax[k], vv[k]);
                }
            }
            if (Overlap(qmin, qmax, bmin, bmax))
                add(p);
        }
    // Hands over the last, partly filled batch; a tile without hits makes no call.
    if (n != 0)
        callback.visitBatch(&tile, refs, polygons, n);
}

// The point of the polygon's detail triangles nearest to point; false
// without triangles.
bool ClosestPointOnDetail(const dtMeshTile& tile, int32_t p, const float point[3], float out[3])
{
    const TilePolygon& polygon = tile.polygons[p];
    const DetailRange& range = tile.detailRanges[p];
    bool any = false;
    float best = 3.4028235e38f;
    for (uint32_t t = 0; t < range.triangleCount; ++t)
    {
        const uint16_t* triangle = tile.detailTriangles + 4 * (size_t(range.firstTriangle) + t);
        const float* v[3];
        // In a polygon of 4 vertices, index 2 is its own vertex and index 5 is detail vertex
        // firstVertex + 1.
        for (int k = 0; k < 3; ++k)
            v[k] = triangle[k] < polygon.vertexCount
                       ? TileVertex(tile, polygon.vertexIndices[triangle[k]])
                       : tile.detailVertices + 3 * (size_t(range.firstVertex) + triangle[k] - polygon.vertexCount);
        float candidate[3];
        closestPointOnTriangle(candidate, point, v[0], v[1], v[2]);
        const float dx = candidate[0] - point[0], dy = candidate[1] - point[1], dz = candidate[2] - point[2];
        const float d = dx * dx + dy * dy + dz * dz;
        if (!any || d < best)
        {
            best = d;
            std::memcpy(out, candidate, sizeof(candidate));
            any = true;
        }
    }
    return any;
}

// Keeps one best result over all batches and tiles of a box query. Ties go to the polygon visited
// first, so the answer can depend on the visiting order.
class NearestQuery final : public dtQueryCallback
{
public:
    explicit NearestQuery(const float center[3]) { std::memcpy(m_Center, center, sizeof(m_Center)); }
    void visitBatch(const dtMeshTile* tile, const PolygonRef* refs, const TilePolygon* const* polygons,
                    int count) override
    {
        for (int i = 0; i < count; ++i)
        {
            float point[3];
            // The subtraction gives the polygon's index, which holds because the batch points into
            // the tile's own array. Polygons without detail triangles cannot be found.
            if (!ClosestPointOnDetail(*tile, static_cast<int32_t>(polygons[i] - tile->polygons), m_Center, point))
                continue;
            const float dx = point[0] - m_Center[0], dy = point[1] - m_Center[1], dz = point[2] - m_Center[2];
            const float d = dx * dx + dy * dy + dz * dz;
            if (d < m_BestDistance)
            {
                m_BestDistance = d;
                m_Best = refs[i];
                std::memcpy(m_BestPoint, point, sizeof(point));
            }
        }
    }
    PolygonRef m_Best = 0;
    float m_BestDistance = 3.4028235e38f;
    float m_Center[3];
    float m_BestPoint[3] = {0.0f, 0.0f, 0.0f};
};
}

NavStatus collectPolygons(const dtNavMesh* mesh, const float center[3], const float extents[3],
                          dtQueryCallback& callback)
{
    float qmin[3], qmax[3];
    for (int k = 0; k < 3; ++k)
    {
        qmin[k] = center[k] - extents[k];
        qmax[k] = center[k] + extents[k];
    }
    int32_t minX, minY, maxX, maxY;
    tileCoordsOf(mesh, qmin, minX, minY);
    tileCoordsOf(mesh, qmax, maxX, maxY);
    // The bounds take in every tile loaded so far and do not shrink on unload. On a mesh that
    // never had a tile they are inverted, and the query succeeds without a visit.
    minX = minX > mesh->gridMinX ? minX : mesh->gridMinX;
    minY = minY > mesh->gridMinY ? minY : mesh->gridMinY;
    maxX = maxX < mesh->gridMaxX ? maxX : mesh->gridMaxX;
    maxY = maxY < mesh->gridMaxY ? maxY : mesh->gridMaxY;
    if (minX > maxX || minY > maxY)
        return kNavSuccess;
    auto visitCell = [&](int32_t tx, int32_t ty) {
        const dtMeshTile* tiles[32];
        const int n = tilesAt(mesh, tx, ty, tiles, 32);
        for (int i = 0; i < n; ++i)
            CollectPolygonsInTile(mesh, *tiles[i], qmin, qmax, callback);
    };
    // A box of more cells than there are tiles (a large box, a tiny tile
    // size, tiles far apart) visits the loaded tiles' cells inside it, in
    // the same row and column order, instead of every cell.
    const uint64_t cells = uint64_t(int64_t(maxX) - minX + 1) * uint64_t(int64_t(maxY) - minY + 1);
    if (cells <= static_cast<uint64_t>(mesh->tiles.capacity) + 4)
    {
        for (int64_t ty = minY; ty <= maxY; ++ty)
            for (int64_t tx = minX; tx <= maxX; ++tx)
                visitCell(static_cast<int32_t>(tx), static_cast<int32_t>(ty));
        return kNavSuccess;
    }
    int64_t* inside = static_cast<int64_t*>(navTempAlloc(sizeof(int64_t) * static_cast<size_t>(mesh->tiles.capacity)));
    if (inside == nullptr)
        return kNavFailure | kNavOutOfMemory;
    int count = 0;
    for (int32_t i = 0; i < mesh->tiles.capacity; ++i)
    {
        const TileHeader* h = mesh->tiles.slots[i].header;
        // Packs y above x. The unsigned cast keeps a negative x out of the upper half: x = -1, y =
        // 2 gives 0x00000002FFFFFFFF.
        if (h != nullptr && h->x >= minX && h->x <= maxX && h->y >= minY && h->y <= maxY)
            inside[count++] = (int64_t(h->y) << 32) | static_cast<uint32_t>(h->x);
    }
    // Rows then columns, as the cell walk goes; each cell once.
    std::sort(inside, inside + count, [](int64_t a, int64_t b) {
        // The halves are compared as signed numbers; in a plain 64-bit comparison x = -1 would
        // sort after x = 0.
        const int32_t ay = static_cast<int32_t>(a >> 32), by = static_cast<int32_t>(b >> 32);
        return ay != by ? ay < by : static_cast<int32_t>(a & 0xFFFFFFFF) < static_cast<int32_t>(b & 0xFFFFFFFF);
    });
    // Several tiles of one cell leave equal keys side by side, and one visitCell call already
    // looks up the cell's tiles together.
    for (int i = 0; i < count; ++i)
        if (i == 0 || inside[i] != inside[i - 1])
            visitCell(static_cast<int32_t>(inside[i] & 0xFFFFFFFF), static_cast<int32_t>(inside[i] >> 32));
    navTempFree(inside);
    return kNavSuccess;
}

PolygonRef findNearestPoly(const dtNavMesh* mesh, const float center[3], const float extents[3],
                           float* outNearestPoint)
{
    NearestQuery query(center);
    collectPolygons(mesh, center, extents, query);
    // Written also when nothing was found, as (0, 0, 0); a result of 0 tells this apart. The
    // extents choose the candidates, and the nearest point is not itself held against the box.
    if (outNearestPoint != nullptr)
        std::memcpy(outNearestPoint, query.m_BestPoint, sizeof(query.m_BestPoint));
    return query.m_Best;
}
