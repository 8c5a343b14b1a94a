#pragma once
// The navigation mesh: baked tiles of convex polygons on a square grid in
// the x-z plane (origin at x = 0, z = 0), read in place from their blobs
// (the stored tile format below), linked to their neighbours inside a tile
// and across tile borders, and the off-mesh connections that join separate
// regions. Polygons and connections are named by 64-bit references that
// stop resolving once their tile or connection goes.
//
// Threads: no locks and no atomics. Queries may read the mesh from several
// threads at once; loading, unloading, off-mesh changes and tile
// replacement never run while anything reads it (the owner keeps them apart).
#include <cstddef>
#include <cstdint>

// ---- results

typedef uint32_t NavStatus;
enum : uint32_t
{
    kNavSuccess = 0x40000000u,
    kNavFailure = 0x80000000u,
    kNavInProgress = 0x20000000u,
    kNavWrongMagic = 0x00000001u,
    kNavWrongVersion = 0x00000002u,
    kNavOutOfMemory = 0x00000004u,
    kNavInvalidParam = 0x00000008u,
    kNavBufferTooSmall = 0x00000010u,
    kNavOutOfNodes = 0x00000020u,
    kNavPartialResult = 0x00000040u,
};
inline bool navFailed(NavStatus status)
{
    return (status & kNavFailure) != 0;
}
inline bool navSucceeded(NavStatus status)
{
    return (status & kNavSuccess) != 0;
}

// ---- references: index (bits 0-15), kind (16-19: 0 polygon, 1 off-mesh
// connection), tile slot (20-47; 0 for connections), salt (48-63).

typedef uint64_t PolygonRef;
typedef uint64_t TileRef;
enum
{
    kPolygonKindTile = 0,
    kPolygonKindOffMesh = 1,
};
inline uint32_t refIndex(PolygonRef ref)
{
    return static_cast<uint32_t>(ref & 0xFFFFu);
}
inline uint32_t refKind(PolygonRef ref)
{
    return static_cast<uint32_t>((ref >> 16) & 0xFu);
}
inline uint32_t refSlot(PolygonRef ref)
{
    return static_cast<uint32_t>((ref >> 20) & 0xFFFFFFFu);
}
inline uint32_t refSalt(PolygonRef ref)
{
    return static_cast<uint32_t>(ref >> 48);
}

// ---- the stored tile format (read in place; native byte order)

enum : uint32_t
{
    kTileMagic = 0x444E4156u,  // 'D','N','A','V'
    kTileVersion = 16,
    kTileHeaderSize = 72,
    // Edge neighbour words: 1..0x7FFF an internal neighbour (index + 1),
    // 0x8000 | side an edge on the tile border facing side.
    kExternalLink = 0x8000,
    kMaxPolygonVertices = 6,
    kNoLink = 0xFFFFFFFFu,
    kAreaCount = 32,
};

struct TileHeader
{
    uint32_t magic;
    int32_t version;
    int32_t x;
    int32_t y;
    int32_t reserved;
    int32_t polygonCount;
    int32_t vertexCount;
    int32_t detailRangeCount;
    int32_t detailVertexCount;
    int32_t detailTriangleCount;
    int32_t bvNodeCount;
    float boundsMin[3];
    float boundsMax[3];
    float bvScale;
};
static_assert(sizeof(TileHeader) == kTileHeaderSize, "the stored tile header is 72 bytes");

struct TilePolygon
{
    uint16_t vertexIndices[kMaxPolygonVertices];
    uint16_t edgeNeighbours[kMaxPolygonVertices];
    uint32_t flags;
    uint8_t vertexCount;
    uint8_t area;
    uint8_t padding[2];
};
static_assert(sizeof(TilePolygon) == 32, "a stored polygon is 32 bytes");

struct DetailRange
{
    uint32_t firstVertex;
    uint32_t firstTriangle;
    uint16_t vertexCount;
    uint16_t triangleCount;
};
static_assert(sizeof(DetailRange) == 12, "a stored detail range is 12 bytes");

struct TileBVNode
{
    uint16_t quantMin[3];
    uint16_t quantMax[3];
    // >= 0: a leaf holding polygon item; < 0: an inner node whose subtree spans -item nodes.
    int32_t item;
};
static_assert(sizeof(TileBVNode) == 16, "a stored BV node is 16 bytes");

// The byte size the header's counts give (negative counts give 0).
uint64_t tileBlobSize(const TileHeader& header);

// ---- the mesh's records

struct NavMeshParams
{
    float tileSize = 0.0f;
    float walkableHeight = 0.0f;
    float walkableRadius = 0.0f;
    float walkableClimb = 0.0f;
    float cellSize = 0.0f;
};

struct PolyLink
{
    PolygonRef ref;
    int32_t next;
    uint8_t edge;
    uint8_t side;  // 0..7 across a tile border, 0xFF inside a tile or for a connection
    uint8_t limitMin;
    uint8_t limitMax;
};

enum
{
    // Tile flag: the mesh frees the blob when the tile is unloaded.
    kTileFreeData = 1,
};

struct dtMeshTile
{
    int32_t dataId;
    uint32_t salt;
    TileHeader* header;
    int32_t* linkHeads;
    TilePolygon* polygons;
    float* vertices;
    DetailRange* detailRanges;
    float* detailVertices;
    uint16_t* detailTriangles;
    TileBVNode* bvNodes;
    uint8_t* blob;
    int32_t blobSize;
    int32_t flags;
    int32_t next;
};

struct OffMeshConnectionParams
{
    float start[3] = {0.0f, 0.0f, 0.0f};
    float end[3] = {0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    float costOverride = -1.0f;
    uint8_t direction = 0;
    uint32_t flags = 0;
    uint8_t area = 0;
    uint16_t linkType = 0;
    int32_t userId = 0;
};

struct OffMeshConnectionEnd
{
    float position[3];
    float snapped[3];
    int32_t cellX;
    int32_t cellY;
    uint8_t connected;
};

struct OffMeshConnection
{
    OffMeshConnectionEnd ends[2];
    float radius;
    float costOverride;
    uint8_t direction;
    uint32_t flags;
    uint8_t area;
    uint16_t linkType;
    int32_t userId;
    int32_t firstLink;
    int32_t salt;
    int32_t next;
};

// A growable array of slots with a free list through each slot's next field.
template<class T>
struct MeshPool
{
    int32_t freeHead = -1;
    int32_t capacity = 0;
    T* slots = nullptr;
};

struct dtNavMesh
{
    int32_t lookupSize;
    int32_t lookupMask;
    int32_t* lookup;
    MeshPool<dtMeshTile> tiles;
    int32_t activeTileCount;
    MeshPool<PolyLink> links;
    MeshPool<OffMeshConnection> offMesh;
    int32_t offMeshHead;
    int32_t offMeshStamp;
    int32_t gridMinX, gridMinY, gridMaxX, gridMaxY;
    NavMeshParams params;
};

// ---- allocation hooks (installed by the owner; cleared with nulls, when
// the engine allocator serves under labels 66 and 94, 16-byte aligned)

typedef void* (*NavAllocFunction)(size_t size);
typedef void (*NavFreeFunction)(void* pointer);
typedef void* (*NavReallocFunction)(void* pointer, size_t size);
void setNavAllocHooks(NavAllocFunction allocate, NavFreeFunction free, NavAllocFunction temporaryAllocate,
                      NavFreeFunction temporaryFree, NavReallocFunction reallocate);
void* navAlloc(size_t size);
void navFree(void* pointer);
void* navRealloc(void* pointer, size_t size);
void* navTempAlloc(size_t size);
void navTempFree(void* pointer);

// ---- lifetime

dtNavMesh* createNavMesh();
NavStatus initNavMesh(dtNavMesh* mesh, const NavMeshParams& params);
void destroyNavMesh(dtNavMesh* mesh);

// ---- tiles

// What loading checks of a blob before using it in place: magic (failure |
// wrong magic), version (failure | wrong version), the size its counts give,
// and everything the mesh will index (counts, vertex, neighbour, detail and
// BV indices, border sides, areas, finite positions); failure otherwise.
NavStatus checkTileBlob(const uint8_t* blob, int32_t blobSize);
// The tile a checked native blob holds, read in place and in no mesh (no
// links, no dataId); the check's failure otherwise.
NavStatus viewTileBlob(uint8_t* blob, int32_t blobSize, dtMeshTile& outTile);
// checkTileBlob's answer, and failure for a cell the load (dataId) holds.
NavStatus loadTile(dtNavMesh* mesh, uint8_t* blob, int32_t blobSize, int32_t flags, int32_t dataId,
                   TileRef* outTileRef);
NavStatus unloadTile(dtNavMesh* mesh, TileRef tileRef, uint8_t** outBlob, int32_t* outBlobSize);
int tilesAt(const dtNavMesh* mesh, int32_t x, int32_t y, const dtMeshTile** outTiles, int maxTiles);
int neighbourTilesAt(const dtNavMesh* mesh, int32_t x, int32_t y, int side, const dtMeshTile** outTiles,
                     int maxTiles);
const dtMeshTile* findTile(const dtNavMesh* mesh, int32_t x, int32_t y, int32_t dataId);
TileRef tileRefAt(const dtNavMesh* mesh, int32_t x, int32_t y, int32_t dataId);
const dtMeshTile* tileByRef(const dtNavMesh* mesh, TileRef tileRef);
void tileCoordsOf(const dtNavMesh* mesh, const float position[3], int32_t& tx, int32_t& ty);
TileRef tileRefBase(const dtNavMesh* mesh, const dtMeshTile* tile);

// ---- references and polygons

NavStatus resolveRef(const dtNavMesh* mesh, PolygonRef ref, const dtMeshTile** outTile,
                     const TilePolygon** outPolygon);
void resolveRefUnchecked(const dtNavMesh* mesh, PolygonRef ref, const dtMeshTile** outTile,
                         const TilePolygon** outPolygon);
bool isRefValid(const dtNavMesh* mesh, PolygonRef ref);
uint32_t polygonFlags(const dtNavMesh* mesh, PolygonRef ref);
uint8_t polygonArea(const dtNavMesh* mesh, PolygonRef ref);
void polygonFlagsAndArea(const dtNavMesh* mesh, PolygonRef ref, uint32_t* outFlags, uint8_t* outArea);
const PolyLink* linkListHead(const dtNavMesh* mesh, PolygonRef ref);
// The link that follows link in its list, or null.
const PolyLink* nextLink(const dtNavMesh* mesh, const PolyLink& link);
int polygonGeometry(const dtNavMesh* mesh, PolygonRef ref, float* outVertices, PolygonRef* outNeighbours,
                    int maxPerEdge);

// ---- box queries

class dtQueryCallback
{
public:
    virtual ~dtQueryCallback() = default;
    // A batch of at most 32 polygons of one tile, in visiting order.
    virtual void visitBatch(const dtMeshTile* tile, const PolygonRef* refs, const TilePolygon* const* polygons,
                            int count) = 0;
};
NavStatus collectPolygons(const dtNavMesh* mesh, const float center[3], const float extents[3],
                          dtQueryCallback& callback);
PolygonRef findNearestPoly(const dtNavMesh* mesh, const float center[3], const float extents[3],
                           float* outNearestPoint);

// ---- linking steps (used by loading and carving)

void linkInterior(dtNavMesh* mesh, dtMeshTile* tile);
void linkToTile(dtNavMesh* mesh, dtMeshTile* tile, const dtMeshTile* target, int side);
int buildEdgePolyline(const dtMeshTile* tile, int polygon, int edge, float* outPoints, int maxPoints);
void projectPolylineToBorder(const float* points, int count, int side, float* outPairs);
int findBorderPolygons(const dtNavMesh* mesh, const dtMeshTile* target, const float* polyline, int count, int side,
                       PolygonRef* outRefs, float* outRanges, int maxCount);
void unlinkTile(dtNavMesh* mesh, dtMeshTile* tile);
void removeLinkTo(dtNavMesh* mesh, PolygonRef owner, PolygonRef target);

// ---- off-mesh connections

PolygonRef createOffMeshConnection(dtNavMesh* mesh, const OffMeshConnectionParams& params);
NavStatus destroyOffMeshConnection(dtNavMesh* mesh, PolygonRef ref);
void connectOffMeshConnection(dtNavMesh* mesh, int32_t index);
void disconnectOffMeshConnection(dtNavMesh* mesh, int32_t index);
void connectNewTileOffMesh(dtNavMesh* mesh, const dtMeshTile* tile);
void detachTileOffMesh(dtNavMesh* mesh, const dtMeshTile* tile);
const OffMeshConnection* offMeshConnectionByRef(const dtNavMesh* mesh, PolygonRef ref);
NavStatus offMeshConnectionEndPoints(const dtNavMesh* mesh, PolygonRef previousRef, PolygonRef ref,
                                     float outStart[3], float outEnd[3]);
NavStatus setOffMeshCostOverride(dtNavMesh* mesh, PolygonRef ref, float cost);
NavStatus setOffMeshFlags(dtNavMesh* mesh, PolygonRef ref, uint32_t flags);
NavStatus offMeshUserId(const dtNavMesh* mesh, PolygonRef ref, int32_t* outUserId);
// Changes with every creation, destruction, cost or flag change of a connection.
int32_t offMeshChangeStamp(const dtNavMesh* mesh);
