/*
 * Holds the data behind a terrain's trees: the serialized prototypes and placed instances, and the
 * per-prototype records the renderers read. The database keeps all three arrays, with the records
 * private and handed out by const reference. Records name prefabs, meshes and materials by id or
 * PPtr, so a reader looks each object up and tests it before use. The imposter atlas pairs its
 * rectangles with the records by position in the array.
 */
#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

class GameObject;
class TerrainData;
class Renderer;
namespace Orvex
{
class Material;
}

struct TreePrototype
{
    DECLARE_SERIALIZE(TreePrototype)
    static constexpr size_t kMinimumByteSize = 16;
    PPtr<GameObject> prefab;
    float bendFactor = 1.0f;
};

// A placed tree, its position normalised to the terrain (0..1 on each axis).
struct TreeInstance
{
    DECLARE_SERIALIZE(TreeInstance)
    static constexpr bool kMightContainPPtr = false;
    // The fields down to index add up to this: 12 bytes of position, 12 for the two scales and the
    // rotation, 8 for the two colours and 4 for index. temporaryDistance is not counted.
    static constexpr size_t kMinimumByteSize = 36;
    Vector3f position = Vector3f(0, 0, 0);
    float widthScale = 0.0f;
    float heightScale = 0.0f;
    float rotation = 0.0f;
    ColorRGBA32 color = ColorRGBA32(0, 0, 0, 0);
    ColorRGBA32 lightmapColor = ColorRGBA32(0, 0, 0, 0);
    int32_t index = 0;
    // Squared horizontal distance from the camera of the last tree pass.
    float temporaryDistance = 0.0f;
};

// What the tree renderers need of one prototype, rebuilt from its prefab.
struct TreePrototypeRecord
{
    enum Kind
    {
        kUnusable = 0,
        kMeshTree = 1,
        kLODGroupTree = 2
    };
    InstanceID prefab = 0;
    int32_t kind = kUnusable;
    InstanceID lodGroup = 0;
    InstanceID billboardRenderer = 0;
    InstanceID mesh = 0;
    dynamic_array<float> inverseCutoffs = dynamic_array<float>(kMemTerrain);
    // A mesh tree's renderer keeps a pointer to this array and reads it at every draw, so the
    // record must not move or go away while such a renderer lives.
    dynamic_array<PPtr<Orvex::Material>> materials{kMemTerrain};
    dynamic_array<ColorRGBAf> colors{kMemTerrain};
    // Entry i is drawn with sub-mesh i of mesh when the imposter atlas renders; with no entries
    // the prototype's slot keeps only the clear colour.
    dynamic_array<PPtr<Orvex::Material>> billboardMaterials{kMemTerrain};
    float treeHeight = 1.0f;
    float treeVisibleHeight = 1.0f;
    float treeWidth = 1.0f;
    float aspectRatio = 1.0f;
    AABB bounds = AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    float bendFactor = 0.0f;

    // Back to the defaults (the material copies stay: DestroyPrototypeObjects owns them).
    void Reset();
};

class TreeDatabase
{
public:
    explicit TreeDatabase(TerrainData* owner);
    ~TreeDatabase();
    TreeDatabase(const TreeDatabase&) = delete;
    TreeDatabase& operator=(const TreeDatabase&) = delete;

    void RefreshPrototypes();
    void ValidateTrees();
    void DestroyPrototypeObjects();
    bool BuildPrototypeRecord(TreePrototypeRecord& record, PPtr<GameObject> prefab, TerrainData* owner,
                              float bendFactor);
    bool SetupMaterial(TreePrototypeRecord& record, int index, Orvex::Material& material);
    static void GetTreeInstanceMatrix(const TreePrototypeRecord& record, Matrix4x4f& out, const Vector3f& position,
                                      const TreeInstance& instance);
    // position x terrain size + terrain position.
    static Vector3f GetTreeWorldPosition(const TreeInstance& instance, const Vector3f& terrainSize,
                                         const Vector3f& terrainPosition);

    const char* FindDamage() const { return nullptr; }
    const dynamic_array<TreePrototypeRecord>& GetPrototypeRecords() const { return m_Records; }

    TerrainData* m_Owner;
    dynamic_array<TreePrototype> m_TreePrototypes{kMemTerrain};
    dynamic_array<TreeInstance> m_TreeInstances{kMemTerrain};

private:
    dynamic_array<TreePrototypeRecord> m_Records{kMemTerrain};
    bool CheckMaterials(Renderer& renderer, GameObject& prefab);
};
