#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/dynamic_array.h"

class BaseRenderer;

// The stored description of how the scene's renderers form the real-time
// global-illumination systems, where each system's output lies in which
// atlas, and which systems are the chunks of a terrain.
struct EnlightenRendererInformation
{
    InstanceID renderer = 0;  // stored as a PPtr<Object>
    Vector4f dynamicLightmapSTInSystem;
    int32_t systemId = 0;
    Hash128 instanceHash;
    // Bytes of one record in a stream (12 + 16 + 4 + 16): counts are checked against them.
    static constexpr size_t kMinimumByteSize = 48;
    DECLARE_SERIALIZE(EnlightenRendererInformation)
};

struct EnlightenSystemInformation
{
    uint32_t rendererIndex = 0;
    uint32_t rendererSize = 0;
    int32_t atlasIndex = 0;
    int32_t atlasOffsetX = 0;
    int32_t atlasOffsetY = 0;
    Hash128 inputSystemHash;
    Hash128 radiositySystemHash;
    static constexpr bool kMightContainPPtr = false;
    // Bytes of one record in a stream (5 x 4 + 16 + 16): counts are checked against them.
    static constexpr size_t kMinimumByteSize = 52;
    DECLARE_SERIALIZE(EnlightenSystemInformation)
};

struct EnlightenSystemAtlasInformation
{
    int32_t atlasSize = 0;
    Hash128 atlasHash;
    int32_t firstSystemId = 0;
    static constexpr bool kMightContainPPtr = false;
    // Bytes of one record in a stream (4 + 16 + 4): counts are checked against them.
    static constexpr size_t kMinimumByteSize = 24;
    DECLARE_SERIALIZE(EnlightenSystemAtlasInformation)
};

struct EnlightenTerrainChunksInformation
{
    int32_t firstSystemId = 0;
    int32_t numChunksInX = 0;
    int32_t numChunksInY = 0;
    static constexpr bool kMightContainPPtr = false;
    // Bytes of one record in a stream (3 x 4): counts are checked against them.
    static constexpr size_t kMinimumByteSize = 12;
    DECLARE_SERIALIZE(EnlightenTerrainChunksInformation)
};

// Renderer instance IDs to their record indices, sorted by ID (signed), one
// pair per ID.
class RendererIndexTable
{
public:
    struct Pair
    {
        InstanceID id;
        uint32_t index;
    };
    explicit RendererIndexTable(MemLabelId label) : m_Pairs(label) {}

    // The pair of the key, or null (the table's end).
    const Pair* Find(InstanceID key) const
    {
        const Pair* first = m_Pairs.begin();
        size_t count = m_Pairs.size();
        while (count > 0)
        {
            const size_t half = count / 2;
            if (first[half].id < key)
            {
                first += half + 1;
                count -= half + 1;
            }
            else
                count = half;
        }
        return first != m_Pairs.end() && !(key < first->id) ? first : nullptr;
    }
    dynamic_array<Pair>& GetPairs() { return m_Pairs; }
    const dynamic_array<Pair>& GetPairs() const { return m_Pairs; }

private:
    dynamic_array<Pair> m_Pairs;
};

// The read-only lookups over the mapping. The stored indices are outside
// data: a lookup that meets one outside its array answers as not found.
// Main thread; the table is built within the read of the settings.
class EnlightenSceneMapping
{
public:
    explicit EnlightenSceneMapping(MemLabelId label);

    // The table anew from m_Renderers: sorted stably, the lowest record index
    // kept for an ID met more than once.
    void BuildRendererTable();

    const EnlightenRendererInformation* FindRenderer(InstanceID renderer) const
    {
        const RendererIndexTable::Pair* pair = m_RendererTable.Find(renderer);
        return pair != nullptr && pair->index < m_Renderers.size() ? &m_Renderers[pair->index] : nullptr;
    }
    Hash128 GetInputSystemHashOfRenderer(InstanceID renderer) const;
    // Terrain entries first, then the renderer table.
    Hash128 GetInstanceHashOfRenderer(InstanceID renderer) const;
    // The first of the system's renderer records; null for an index outside
    // the systems or a range outside the records.
    const EnlightenRendererInformation* GetRenderersOfSystem(int systemIndex) const;
    uint32_t GetRendererCountOfSystem(int systemIndex) const;
    int FindSystemIndex(const Hash128& inputSystemHash) const;
    const EnlightenSystemInformation* FindSystem(const Hash128& inputSystemHash) const;
    const EnlightenSystemAtlasInformation* GetAtlasOfSystem(const EnlightenSystemInformation* system) const;
    const EnlightenSystemAtlasInformation* FindAtlasOfSystem(const Hash128& inputSystemHash) const;
    bool HasRadiositySystem(const Hash128& radiositySystemHash) const;
    void GetRadiositySystemHashes(dynamic_array<Hash128>& out) const;
    // Outputs untouched when nothing is found.
    bool FindTerrainChunks(int& firstSystemId, InstanceID renderer, int* numChunksInX = nullptr,
                           int* numChunksInY = nullptr) const;
    bool GetTerrainChunkCounts(int& numChunksInX, int& numChunksInY, const Hash128& inputSystemHash) const;
    bool GetTerrainChunkScaleOffset(Vector4f& scaleOffset, InstanceID renderer, const Hash128& inputSystemHash) const;

    dynamic_array<EnlightenRendererInformation> m_Renderers;
    dynamic_array<EnlightenSystemInformation> m_Systems;
    dynamic_array<EnlightenSystemAtlasInformation> m_SystemAtlases;
    dynamic_array<EnlightenTerrainChunksInformation> m_TerrainChunks;
    RendererIndexTable m_RendererTable;

    DECLARE_SERIALIZE(EnlightenSceneMapping)

private:
    // The renderer record at rendererIndex of system systemId, or null.
    const EnlightenRendererInformation* FirstRendererOfSystem(int64_t systemId) const;
    bool EntryBelongsTo(const EnlightenTerrainChunksInformation& entry, InstanceID renderer) const;
};

// The renderer's real-time lightmap scale-offset in its system: the stored
// one, or, for a statically batched renderer, the one that maps UVs already
// carrying its own real-time tiling-offset.
Vector4f CalculateLightmapSTInSystem(const BaseRenderer* renderer, const EnlightenRendererInformation& record);
