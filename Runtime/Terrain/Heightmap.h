#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class TerrainData;
namespace physx
{
class PxHeightField;
}

// One terrain's place among its neighbours: its own terrain data and the
// sets of the terrains beside it (null, or a set without data: no neighbour
// on that side). A sample past a corner is found through two hops.
struct TerrainNeighbours
{
    TerrainData* data = nullptr;
    const TerrainNeighbours* left = nullptr;  // toward lower x
    const TerrainNeighbours* right = nullptr;
    const TerrainNeighbours* bottom = nullptr;  // toward lower z
    const TerrainNeighbours* top = nullptr;
};

// A collider whose shape uses a heightmap's height field; the heightmap
// tells it to rebuild when the heights are loaded again.
class HeightmapUser : public ListElement
{
public:
    virtual ~HeightmapUser() {}
    virtual void RebuildShape(void* unused) = 0;
};

// One strided output stream of FillPatchVertices (null pointer: not written).
struct PatchStream
{
    void* data = nullptr;
    size_t stride = 0;
};

// The height samples of one terrain and what is asked of them. Sample (x, y)
// is element y + x * m_Height; 0 is the terrain's bottom and 32766 its full
// height. The patch quadtree: level 0 has 2^m_Levels patches a side of 16
// intervals, each coarser level half as many, every patch 17 x 17 vertices.
class Heightmap
{
public:
    static constexpr int kPatchSize = 17;
    static constexpr int kPatchVertexCount = kPatchSize * kPatchSize;
    static constexpr float kMaxSample = 32766.0f;

    explicit Heightmap(TerrainData* owner);
    virtual ~Heightmap();
    Heightmap(const Heightmap&) = delete;
    Heightmap& operator=(const Heightmap&) = delete;
    virtual Heightmap& GetHeightmap() { return *this; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    static const char* GetTypeString() { return "Heightmap"; }

    // Sample coordinates are clamped into the grid; an empty heightmap is 0.
    float HeightAt(int x, int y) const;
    float InterpolatedHeightAt(float u, float v) const;
    Vector3f InterpolatedNormalAt(float u, float v) const;
    Vector3f TerrainSize() const;
    int PatchIndex(int x, int y, int level) const;
    float PatchError(int x, int y, int level) const;
    AABB PatchBounds(int x, int y, int level) const;
    void FillPatchVertices(PatchStream positions, PatchStream normals, PatchStream uvs, int x, int y, int level,
                           const TerrainNeighbours& neighbours) const;
    // The plain Sobel normal at a sample (neighbours clamped into this grid).
    Vector3f SobelNormal(int x, int y) const;
    Vector3f NeighbourSobelNormal(int x, int y, const TerrainNeighbours& neighbours) const;
    int PatchCount() const;

    physx::PxHeightField* PhysicsHeightField();
    void OnHeightsLoaded();
    void AddUser(HeightmapUser& user) { m_Users.push_back(user); }

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetLevels() const { return m_Levels; }
    float GetThickness() const { return m_Thickness; }
    const Vector3f& GetScale() const { return m_Scale; }

    // Empties the samples and patch data (a damaged asset): what draws and
    // collides as a terrain without ground.
    void Clear();
    // The samples, patch counts, scale and thickness agree; otherwise the
    // reason, for the damage message.
    const char* FindDamage() const;

    TerrainData* m_Owner;
    dynamic_array<int16_t> m_Heights;
    dynamic_array<float> m_PrecomputedError;
    dynamic_array<float> m_MinMaxPatchHeights;
    List<HeightmapUser> m_Users;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_Levels = 0;
    float m_Thickness = 1.0f;
    Vector3f m_Scale = Vector3f(1.0f, 1.0f, 1.0f);
    physx::PxHeightField* m_HeightField = nullptr;

private:
    bool HasSamples() const
    {
        return m_Width > 0 && m_Height > 0 &&
               m_Heights.size() == static_cast<size_t>(m_Width) * static_cast<size_t>(m_Height);
    }
    float SampleHeight(int x, int y) const
    {
        return static_cast<float>(m_Heights[static_cast<size_t>(y) + static_cast<size_t>(x) * m_Height]) *
               m_Scale.y / kMaxSample;
    }
    void ReleaseHeightField();
    // The Sobel normal of a sample with all eight neighbours inside the grid.
    Vector3f InteriorSobelNormal(int x, int y) const;
};
