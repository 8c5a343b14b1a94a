#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The occlusion-culling kit: baked occlusion data of a scene (its static
// objects with their boxes, the solid boxes that hide what lies behind them,
// and portals: boxes that hide only while closed; from version 2 also cells,
// boxes of space joined by portals, each listing the objects it holds), and
// the queries a camera makes over it. A box is hidden from the eye when every segment from the
// eye to one of its corners passes through one solid box (the region behind
// a convex box is convex). Data are read-only once made; each query writes
// only its own visibility.
namespace occlusionkit
{
struct Vec3
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct Box
{
    Vec3 min;
    Vec3 max;
};

// A plane ax + by + cz + d >= 0 on its inner side.
struct Plane
{
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
};

enum Status
{
    kStatusValid = 0,
    kStatusCorrupt = 1,
    kStatusOlderVersion = 2,
    // A query that gives no answer: out of space, or (cell data) a camera
    // outside every cell. The caller culls by frustum only.
    kStatusOutOfSpace = 5,
    kStatusCameraOutsideCells = 5
};

struct Object
{
    int32_t userID = 0;
    Box bounds;
};

struct Occluder
{
    Box bounds;
    int32_t portal = -1;  // -1: always solid; else solid while that portal is closed
};

// In cell data a portal joins two cells through its box; in one-cell data
// the box and cells are unused.
struct Portal
{
    int32_t userID = 0;
    Box bounds;
    int32_t cells[2] = {-1, -1};
};

// A cell: its box and the objects it holds (indices into the objects; an
// object may sit in several cells).
struct Cell
{
    Box bounds;
    std::vector<int32_t> objects;
};

// Baked data. The stored form, version 1 (one cell: the whole scene): "OCCL",
// version (uint32, 1), the object, occluder and portal counts (uint32 each),
// then per object its user ID (int32) and box (six floats: min then max), per
// occluder its box and portal index (int32), per portal its user ID;
// little-endian, nothing after.
// Version 2 (cells): "OCCL", version (2), total size, the object, occluder,
// portal, cell and cell-object counts (uint32 each); then the objects and
// occluders as in version 1, per portal its user ID, box and two cell indices
// (int32 each), per cell its box, first cell-object entry and entry count
// (uint32 each), then the cell-object entries (int32 object indices).
class Tome
{
public:
    static const uint32_t kVersion = 1;
    static const uint32_t kCellVersion = 2;

    // Null with the status when the bytes are not exactly such data.
    static Tome* Load(const uint8_t* bytes, size_t size, Status& status);
    // Data made in memory (the baking tools' and tests' way); null when an
    // occluder names a portal that is not there or a box is inverted.
    static Tome* Create(const std::vector<Object>& objects, const std::vector<Occluder>& occluders,
                        const std::vector<Portal>& portals);
    // Cell data (saved as version 2); null also when a portal names a cell
    // that is not there or a cell an object that is not there.
    static Tome* Create(const std::vector<Object>& objects, const std::vector<Occluder>& occluders,
                        const std::vector<Portal>& portals, const std::vector<Cell>& cells);
    static void Release(Tome* tome);
    std::vector<uint8_t> Save() const;
    size_t GetStoredSize() const;

    int GetObjectCount() const { return static_cast<int>(m_Objects.size()); }
    const Object& GetObject(int index) const { return m_Objects[static_cast<size_t>(index)]; }
    int GetPortalCount() const { return static_cast<int>(m_Portals.size()); }
    int32_t GetPortalUserID(int index) const { return m_Portals[static_cast<size_t>(index)].userID; }
    int GetOccluderCount() const { return static_cast<int>(m_Occluders.size()); }
    const Occluder& GetOccluder(int index) const { return m_Occluders[static_cast<size_t>(index)]; }
    // One-cell data have one cell: the whole scene.
    bool HasCells() const { return !m_Cells.empty(); }
    int GetCellCount() const { return HasCells() ? static_cast<int>(m_Cells.size()) : 1; }
    const Cell& GetCell(int index) const { return m_Cells[static_cast<size_t>(index)]; }
    const Portal& GetPortal(int index) const { return m_Portals[static_cast<size_t>(index)]; }
    // Portals of each cell (index lists built at load), for the flood.
    const std::vector<int32_t>& GetCellPortals(int cell) const { return m_CellPortals[static_cast<size_t>(cell)]; }
    // 32-bit words of a portal state vector (one bit per portal).
    int GetPortalStateWords() const { return (GetPortalCount() + 31) / 32; }

private:
    std::vector<Object> m_Objects;
    std::vector<Occluder> m_Occluders;
    std::vector<Portal> m_Portals;
    static Tome* LoadCells(const uint8_t* bytes, size_t size, Status& status);

    std::vector<Cell> m_Cells;
    std::vector<std::vector<int32_t>> m_CellPortals;
};

// What a camera's query found to hide things: the eye, the view planes and
// the solid boxes. Tests bounds against them.
struct OcclusionBuffer
{
    Vec3 eye;
    std::vector<Plane> planes;
    std::vector<Box> solids;
    // Cell data: the boxes of the cells the camera reaches (each query holds
    // all of them, whatever its share of the cells).
    bool cellsOnly = false;
    std::vector<Box> reachedCells;

    // In the view, overlapping a reached cell (cell data) and not hidden by a
    // solid box.
    bool IsBoxVisible(const Box& box) const;
    // Not hidden by a solid box (the view and cells aside).
    bool IsNotHidden(const Box& box) const;
    // Every solid of the other buffer joins this one.
    void Combine(const OcclusionBuffer& other);
};

// The result of a query: the visible object indices (into a caller's array
// or one of its own), the visible cells and the buffer.
struct Visibility
{
    int32_t* objects = nullptr;
    int objectCapacity = 0;
    int objectCount = 0;
    bool ownsObjects = false;
    std::vector<int32_t> cells;
    int cellCapacity = 0;
    OcclusionBuffer buffer;
};

struct QueryCamera
{
    Vec3 eye;
    std::vector<Plane> planes;
};

// Query part jobIndex of jobCount: the visible objects of that part are
// appended, each once. One-cell data split the objects into even ranges.
// Cell data: the camera's cell is the first cell holding the eye (none:
// kStatusCameraOutsideCells); the reached cells flood from it through open
// portals whose box is in the view, iteratively, each cell and portal taken
// at most once (portal cycles end); the part takes every jobCount-th reached
// cell and its objects in the view and not hidden. kStatusOutOfSpace when the
// visibility cannot hold them. Queries of one tome may run at once.
Status QueryVisibility(const Tome& tome, const uint32_t* portalStates, const QueryCamera& camera, int jobIndex,
                       int jobCount, Visibility& out);

// A query that fails for that job index until cleared with -1 (tests of the
// callers' failure path).
void SetFailingQueryJobForTesting(int jobIndex);

// Shadow-caster culling against the camera's visibility; a workspace per
// light. This kit keeps every caster (it answers conservatively).
struct ShadowWorkspace
{
    bool prepared = false;
};
bool PrepareShadowCulling(ShadowWorkspace& workspace, const Tome& tome, const Visibility& camera,
                          const Vec3& lightDirection, const Box* cascadeBoxes, int cascadeCount);
bool IsShadowCasterVisible(const ShadowWorkspace& workspace, const Box& box);
}
