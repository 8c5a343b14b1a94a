#pragma once
// The editable polygon mesh that obstacle carving works on: filled with one
// tile's vertices and polygons, cut by the obstacles' carve hulls (what lies
// inside goes, what is left is rebuilt as convex polygons of at most six
// vertices), cleaned up and read back to write the carved tile. One mesh
// lives for one carving job on one thread; everything it and its
// operations allocate is per-thread temporary memory (label 94).
// Coordinates are relative to the carved tile's centre, so that the
// absolute tolerances mean the same everywhere.
#include <cstdint>

#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// A hash grid over the mesh's vertices that welds new points onto existing
// ones closer than the tolerance.
class VertexWelder
{
public:
    enum
    {
        kBucketCount = 2048
    };
    VertexWelder(float tolerance, dynamic_array<Vector3f>& vertices);
    // Enters the vertex at index (already in the array).
    void Insert(int32_t index);
    // The vertex strictly closer than the tolerance to p (newest first in
    // each cell), else p appended; its index.
    int32_t FindOrAdd(const Vector3f& p);

private:
    int32_t Cell(float coordinate) const;
    static uint32_t Bucket(int32_t cx, int32_t cy, int32_t cz);

    float m_Tolerance;
    dynamic_array<Vector3f>& m_Vertices;
    dynamic_array<int32_t> m_Next;
    int32_t m_Heads[kBucketCount];
};

class DynamicMesh
{
public:
    enum
    {
        kMaxPolyVertices = 6,
        // Vertex and polygon indices are 16-bit; 0 means "no neighbour".
        kMaxIndexCount = 65535,
        // Plane codes are 0x80 | plane: more planes cannot be named.
        kMaxHullPlanes = 120,
        kPlaneCode = 0x80
    };
    struct Poly
    {
        uint16_t neighbours[kMaxPolyVertices];
        uint16_t vertices[kMaxPolyVertices];
        uint8_t vertexCount;
        uint8_t carved;
    };
    struct DetailHull
    {
        dynamic_array<Plane> planes = dynamic_array<Plane>(kMemTempAlloc);
        dynamic_array<int32_t> polygons = dynamic_array<int32_t>(kMemTempAlloc);
    };
    // A convex polygon of up to six points, as carving builds and merges them.
    struct Piece
    {
        Vector3f points[kMaxPolyVertices];
        int count = 0;
    };

    explicit DynamicMesh(float epsilon);
    DynamicMesh(const DynamicMesh&) = delete;
    DynamicMesh& operator=(const DynamicMesh&) = delete;

    void Reserve(int32_t vertexCount, int32_t polygonCount);
    void AddVertex(const Vector3f& position);
    void AddPolygon(const uint16_t* vertexIndices, int vertexCount, int32_t sourceIndex);
    // True when a hull touched at least one polygon.
    bool ClipPolys(const DetailHull* hulls, size_t hullCount);
    void Cleanup();

    size_t GetPolyCount() const { return m_Polygons.size(); }
    const Poly& GetPoly(size_t i) const { return m_Polygons[i]; }
    const dynamic_array<Vector3f>& GetVertices() const { return m_Vertices; }
    int32_t GetPolyData(size_t i) const { return m_PolygonData[i]; }
    // A carve that would pass the 16-bit indices stops adding and says so.
    bool Overflowed() const { return m_Overflowed; }

    // ---- the steps, for the carving job and the tests
    int32_t FindOrAddVertex(const Vector3f& position);
    void AddPolygonFromPoints(const Vector3f* points, int count, int32_t sourceIndex, uint8_t carved);
    // The part of a convex polygon inside the hull, in place, with each
    // vertex's code (the edge that ends at it: an edge of the uncut polygon,
    // or kPlaneCode | plane).
    static void ClipPolyByHull(dynamic_array<Vector3f>& points, dynamic_array<uint8_t>& codes, const Plane* planes,
                               int planeCount, float epsilon);
    // Triangles covering the uncut polygon minus its inside part.
    static void BuildOutsidePieces(const Vector3f* outer, int outerCount, const Vector3f* inside,
                                   const uint8_t* codes, int insideCount, const Plane* planes, float epsilon,
                                   dynamic_array<Piece>& out);
    static bool TryMergePolys(const Piece& a, const Piece& b, Piece& merged);
    static void MergePieces(dynamic_array<Piece>& pieces);
    void CollapseAndRemovePoly(size_t i);
    void ReplaceVertexIndex(uint16_t from, uint16_t to);
    void RemoveDegeneratePolys();
    void RemoveDuplicateIndices();
    void CompactVertices();
    void BuildNeighbours();

private:
    void RemovePolyBySwap(size_t i);

    dynamic_array<Poly> m_Polygons;
    dynamic_array<Vector3f> m_Vertices;
    dynamic_array<int32_t> m_PolygonData;
    VertexWelder m_Welder;
    float m_Epsilon;
    bool m_Overflowed = false;
};

// Twice the signed area of P, Q, R seen from above (x and z); positive for
// three consecutive vertices of a tile polygon in their stored order.
inline float Area2XZ(const Vector3f& p, const Vector3f& q, const Vector3f& r)
{
    return (q.z - p.z) * (r.x - p.x) - (q.x - p.x) * (r.z - p.z);
}
