#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

class GameObject;
class Mesh;
class TerrainData;
class Texture2D;
class TreeDatabase;

// A byte array stored with its "Array" node aligned (the stream pads after it).
struct AlignedByteArray : dynamic_array<uint8_t>
{
    AlignedByteArray() : dynamic_array<uint8_t>(kMemTerrain) {}
};

template<>
struct SerializeTraits<AlignedByteArray>
{
    static const char* GetTypeString(const void* = nullptr) { return "vector"; }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 4;
    template<class TransferFunction>
    static void Transfer(AlignedByteArray& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(static_cast<dynamic_array<uint8_t>&>(data));
        transfer.Align();
    }
};

// The counts of one patch: layer k's S^2 counts start at k * S^2, cell (i, j)
// at j * S + i.
struct DetailPatch
{
    DECLARE_SERIALIZE(DetailPatch)
    AABB bounds = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    bool dirty = false;
    AlignedByteArray layerIndices;
    AlignedByteArray numberOfObjects;
};

// One detail layer: a grass quad (prototypeTexture) or a prototype mesh,
// with its prepared mesh data (never stored).
struct DetailPrototype
{
    DECLARE_SERIALIZE(DetailPrototype)
    static constexpr size_t kMinimumByteSize = 92;
    PPtr<GameObject> prototype;
    PPtr<Texture2D> prototypeTexture;
    float minWidth = 1.0f;
    float maxWidth = 2.0f;
    float minHeight = 1.0f;
    float maxHeight = 2.0f;
    float noiseSpread = 10.0f;
    float bendFactor = 1.0f;
    ColorRGBAf healthyColor = ColorRGBAf(0.2627451f, 0.9764706f, 0.16470589f, 1.0f);
    ColorRGBAf dryColor = ColorRGBAf(0.8039216f, 0.7372549f, 0.101960786f, 1.0f);
    float lightmapFactor = 1.0f;
    int32_t renderMode = 2;
    int32_t usePrototypeMesh = 0;

    dynamic_array<Vector3f> vertices{kMemTerrain};
    dynamic_array<Vector3f> normals{kMemTerrain};
    dynamic_array<Vector2f> uvs{kMemTerrain};
    dynamic_array<ColorRGBA32> colors{kMemTerrain};
    dynamic_array<uint16_t> triangles = dynamic_array<uint16_t>(kMemTerrain);
};

// The grass and small objects of a terrain as counts on a grid of patches,
// and the meshes built from them with placement seeded from each cell.
class DetailDatabase
{
public:
    static constexpr int kMaxPatchVertices = 50000;
    static constexpr int kMaxPatchSamples = 64;

    DetailDatabase(TerrainData* owner, TreeDatabase* trees);
    ~DetailDatabase();
    DetailDatabase(const DetailDatabase&) = delete;
    DetailDatabase& operator=(const DetailDatabase&) = delete;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
    static const char* GetTypeString() { return "DetailDatabase"; }

    void PrepareAtlasFromPreload();
    void OnLoaded() { MakeAtlasCurrent(); }
    void RefreshIfDirty()
    {
        if (m_PrototypesDirty)
            MakeAtlasCurrent();
    }
    void RemoveInvalidLayers();
    void OnDestroy();
    bool IsPatchEmpty(int x, int z) const;
    bool IsPatchDirty(int x, int z) const;
    // A new mesh of the patch's instances of renderMode, null when it has none.
    Mesh* BuildPatchMesh(int x, int z, int renderMode, float density, const Vector3f& terrainSize);
    // Instances and vertices the patch would hold (the buffers' sizes).
    void CountPatch(int x, int z, int renderMode, float density, int& vertices, int& indices) const;

    // Patch counts and the count arrays agree; otherwise the reason.
    const char* FindDamage() const;
    void Clear();
    Texture2D* GetAtlas() const;
    bool ArePrototypesDirty() const { return m_PrototypesDirty; }

    // The placement generator (xorshift128 seeded as the engine's Random).
    struct Random
    {
        uint32_t x = 0, y = 1, z = 1812433254u, w = 1900727103u;
        void Seed(uint32_t s);
        uint32_t Next();
        float Value() { return static_cast<float>(Next() & 0x7FFFFFu) * (1.0f / 8388608.0f); }
    };
    // The ordered dither of cell (i, j): (Bayer entry - 0.5) / 64.
    static float Dither(int i, int j);

    bool m_PrototypesDirty = true;
    dynamic_array<DetailPatch> m_Patches{kMemTerrain};
    dynamic_array<DetailPrototype> m_DetailPrototypes{kMemTerrain};
    TerrainData* m_Owner;
    TreeDatabase* m_TreeDatabase;
    int32_t m_PatchCount = 0;
    int32_t m_PatchSamples = 8;
    dynamic_array<Vector3f> m_RandomRotations{kMemTerrain};
    PPtr<Texture2D> m_Atlas;
    ColorRGBAf m_WavingGrassTint = ColorRGBAf(0.7f, 0.6f, 0.5f, 0.0f);
    float m_WavingGrassStrength = 0.5f;
    float m_WavingGrassAmount = 0.5f;
    float m_WavingGrassSpeed = 0.5f;
    Random m_Random;
    dynamic_array<PPtr<Texture2D>> m_PreloadTextureAtlasData{kMemTerrain};

private:
    Texture2D* PreparePrototype(DetailPrototype& prototype);
    // The prototype of the patch's layer k when it is of the mode and has a mesh.
    const DetailPrototype* LayerOfMode(const DetailPatch& patch, size_t k, int renderMode) const;
    void MakeAtlasCurrent();
    int OwnerID() const;
};
