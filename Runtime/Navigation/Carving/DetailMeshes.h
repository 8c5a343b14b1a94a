#pragma once
// The carving job's view of a tile's detail meshes (the ground under each
// polygon): the triangles per polygon with a bounding-volume tree where a
// polygon has more than 6, one query over them, the height of the ground
// under a point, and the ground of a source polygon cut down to a carved
// polygon. One job, one thread; everything under label 94. Coordinates are
// relative to the tile's centre unless said otherwise.
#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Navigation/Carving/DynamicMesh.h"
#include "Runtime/Utilities/dynamic_array.h"

struct dtMeshTile;

struct DetailMeshEntry
{
    int32_t vertexBase;
    int32_t vertexCount;
    int32_t triangleBase;
    int32_t triangleCount;
    int32_t nodeBase;
    int32_t nodeCount;
};

struct DetailBVNode
{
    float min[3];
    float max[3];
    // >= 0: a leaf's triangle number within its polygon; else 1 - the
    // subtree's node count (itself included), its children following it.
    int32_t i;
};

struct DetailMesh
{
    dynamic_array<Vector3f> vertices = dynamic_array<Vector3f>(kMemTempAlloc);
    // Four words a triangle, at the tile's positions: three indices from the
    // polygon's first vertex, and the edge flags.
    dynamic_array<uint16_t> triangles = dynamic_array<uint16_t>(kMemTempAlloc);
    dynamic_array<DetailMeshEntry> meshes = dynamic_array<DetailMeshEntry>(kMemTempAlloc);
    dynamic_array<DetailBVNode> nodes = dynamic_array<DetailBVNode>(kMemTempAlloc);
};

// A carved polygon's own ground.
struct ClippedDetailMesh
{
    int32_t polygonIndex = -1;
    dynamic_array<Vector3f> vertices = dynamic_array<Vector3f>(kMemTempAlloc);
    dynamic_array<uint16_t> indices = dynamic_array<uint16_t>(kMemTempAlloc);
};

class QueryDetailBVTreeCallback
{
public:
    virtual ~QueryDetailBVTreeCallback() = default;
    // Up to 32 triangle numbers at a time (triangle base included).
    virtual void ProcessTriangles(const DetailMesh& mesh, const DetailMeshEntry& entry, const int32_t* triangles,
                                  int count) = 0;
};

struct DetailBVItem
{
    float min[3];
    float max[3];
    int32_t triangle;
};

void BuildDetailMesh(DetailMesh& mesh, const dtMeshTile& tile, const Vector3f& centre);
void BuildDetailBVTree(dynamic_array<DetailBVNode>& nodes, DetailBVItem* items, int first, int end);
void QueryDetailBVTree(const DetailMesh& mesh, const DetailMeshEntry& entry, const Vector3f& min, const Vector3f& max,
                       QueryDetailBVTreeCallback& callback);
// -1: wholly inside (out untouched), 1: wholly outside (out untouched), 0:
// the clipped polygon is in out.
int ClipPolygonByPlane(dynamic_array<Vector3f>& out, const dynamic_array<Vector3f>& polygon, const Plane& plane);
void ClipPolygonByPlanes(dynamic_array<Vector3f>& polygon, const Plane* planes, size_t planeCount,
                         dynamic_array<Vector3f>& scratch);
// Each hull of one shape (a group of tile polygons, no planes yet) becomes
// the vertical hull round the part of its ground inside the shape's carve
// hull (planes), found within box; a hull without such ground keeps no
// polygon and cuts nothing.
void BuildDetailHulls(DynamicMesh::DetailHull* hulls, size_t hullCount, const dynamic_array<Plane>& planes,
                      const MinMaxAABB& box, const DetailMesh& detailMesh);
float PickDetailPolyHeight(const DetailMesh& mesh, int32_t polygonIndex, const Vector3f& position);
// One entry per polygon of the cleaned carving mesh, null where it keeps
// its source's ground; allocated under label 94, freed by the caller
// (FreeClippedDetailMeshes).
void ClipDetailMeshes(dynamic_array<ClippedDetailMesh*>& clipped, const DynamicMesh& dynamicMesh,
                      const DetailMesh& detailMesh, const Vector3f& centre, float epsilon);
void FreeClippedDetailMeshes(dynamic_array<ClippedDetailMesh*>& clipped);
