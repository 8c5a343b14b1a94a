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

// A hash grid over a vertex array that welds new points onto existing ones
// strictly closer than the tolerance: cells of 10 x tolerance (truncated
// toward zero), searched z outermost and x innermost, newest first; the
// bucket is (cx X + cz Z + cy Y) mod Buckets.
template<int Buckets, uint32_t X, uint32_t Y, uint32_t Z>
class GridWelder
{
public:
    GridWelder(float tolerance, dynamic_array<Vector3f>& vertices) : m_Next(kMemTempAlloc) { Reset(tolerance, vertices); }
    // Empty buckets and chains, over another array.
    void Reset(float tolerance, dynamic_array<Vector3f>& vertices)
    {
        m_Tolerance = tolerance;
        m_Vertices = &vertices;
        m_Next.clear_keep_capacity();
        for (int32_t& head : m_Heads)
            head = -1;
    }
    void Reserve(size_t count) { m_Next.reserve(count); }
    // Enters the vertex at index (already in the array).
    void Insert(int32_t index)
    {
        // Doubling: vertices arrive one at a time.
        if (static_cast<size_t>(index) >= m_Next.size())
            m_Next.resize_initialized(static_cast<size_t>(index) + 1, -1, true);
        const Vector3f& p = (*m_Vertices)[static_cast<size_t>(index)];
        const uint32_t bucket = Bucket(Cell(p.x), Cell(p.y), Cell(p.z));
        m_Next[static_cast<size_t>(index)] = m_Heads[bucket];
        m_Heads[bucket] = index;
    }
    int32_t Find(const Vector3f& p) const
    {
        const float w = m_Tolerance;
        const int32_t z0 = Cell(p.z - w), z1 = Cell(p.z + w);
        const int32_t y0 = Cell(p.y - w), y1 = Cell(p.y + w);
        const int32_t x0 = Cell(p.x - w), x1 = Cell(p.x + w);
        for (int32_t cz = z0; cz <= z1; ++cz)
            for (int32_t cy = y0; cy <= y1; ++cy)
                for (int32_t cx = x0; cx <= x1; ++cx)
                    for (int32_t i = m_Heads[Bucket(cx, cy, cz)]; i != -1; i = m_Next[static_cast<size_t>(i)])
                        if (SqrMagnitude((*m_Vertices)[static_cast<size_t>(i)] - p) < w * w)
                            return i;
        return -1;
    }
    // The vertex to weld onto, else p appended; its index.
    int32_t FindOrAdd(const Vector3f& p)
    {
        const int32_t found = Find(p);
        if (found != -1)
            return found;
        const int32_t index = static_cast<int32_t>(m_Vertices->size());
        m_Vertices->push_back(p);
        Insert(index);
        return index;
    }

private:
    int32_t Cell(float coordinate) const
    {
        // Positions from a hostile tile are clamped first so that the
        // conversion stays defined.
        const float q = coordinate / (10.0f * m_Tolerance);
        if (!(q > -1e9f))
            return q == q ? -1000000000 : 0;
        return q < 1e9f ? static_cast<int32_t>(q) : 1000000000;
    }
    static uint32_t Bucket(int32_t cx, int32_t cy, int32_t cz)
    {
        return (static_cast<uint32_t>(cx) * X + static_cast<uint32_t>(cz) * Z + static_cast<uint32_t>(cy) * Y) &
               static_cast<uint32_t>(Buckets - 1);
    }

    float m_Tolerance = 0.0f;
    dynamic_array<Vector3f>* m_Vertices = nullptr;
    dynamic_array<int32_t> m_Next;
    int32_t m_Heads[Buckets];
};

// The carving mesh's welder (2048 buckets) and the detail meshes' (64).
typedef GridWelder<2048, 835, 65, 799> VertexWelder;
typedef GridWelder<64, 3, 1, 31> DetailVertexWelder;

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
    // The carving job's new heights, between ClipPolys and Cleanup.
    void SetVertexHeight(size_t index, float y) { m_Vertices[index].y = y; }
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
