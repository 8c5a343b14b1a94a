#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The occlusion-culling kit: baked occlusion data of a scene (its static
// objects with their boxes, the solid boxes that hide what lies behind them,
// and portals: boxes that hide only while closed), and the queries a camera
// makes over it. A box is hidden from the eye when every segment from the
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
    kStatusOutOfSpace = 5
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

struct Portal
{
    int32_t userID = 0;
};

// Baked data. The stored form: "OCCL", version (uint32, 1), the object,
// occluder and portal counts (uint32 each), then per object its user ID
// (int32) and box (six floats: min then max), per occluder its box and portal
// index (int32), per portal its user ID; little-endian, nothing after.
class Tome
{
public:
    static const uint32_t kVersion = 1;

    // Null with the status when the bytes are not exactly such data.
    static Tome* Load(const uint8_t* bytes, size_t size, Status& status);
    // Data made in memory (the baking tools' and tests' way); null when an
    // occluder names a portal that is not there or a box is inverted.
    static Tome* Create(const std::vector<Object>& objects, const std::vector<Occluder>& occluders,
                        const std::vector<Portal>& portals);
    static void Release(Tome* tome);
    std::vector<uint8_t> Save() const;
    size_t GetStoredSize() const;

    int GetObjectCount() const { return static_cast<int>(m_Objects.size()); }
    const Object& GetObject(int index) const { return m_Objects[static_cast<size_t>(index)]; }
    int GetPortalCount() const { return static_cast<int>(m_Portals.size()); }
    int32_t GetPortalUserID(int index) const { return m_Portals[static_cast<size_t>(index)].userID; }
    int GetOccluderCount() const { return static_cast<int>(m_Occluders.size()); }
    const Occluder& GetOccluder(int index) const { return m_Occluders[static_cast<size_t>(index)]; }
    // The data have one cell: the whole scene.
    int GetCellCount() const { return 1; }
    // 32-bit words of a portal state vector (one bit per portal).
    int GetPortalStateWords() const { return (GetPortalCount() + 31) / 32; }

private:
    std::vector<Object> m_Objects;
    std::vector<Occluder> m_Occluders;
    std::vector<Portal> m_Portals;
};

// What a camera's query found to hide things: the eye, the view planes and
// the solid boxes. Tests bounds against them.
struct OcclusionBuffer
{
    Vec3 eye;
    std::vector<Plane> planes;
    std::vector<Box> solids;

    // In the view and not hidden by a solid box.
    bool IsBoxVisible(const Box& box) const;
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

// Query part jobIndex of jobCount (objects split into even ranges): the
// visible objects of that range are appended. kStatusOutOfSpace when the
// visibility cannot hold them.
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
                          const Vec3& lightDirection, const Box* casterBounds, int casterCount);
bool IsShadowCasterVisible(const ShadowWorkspace& workspace, const Box& box);
}
