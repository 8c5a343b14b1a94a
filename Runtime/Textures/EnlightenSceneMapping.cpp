/*
 * Answers lookups among renderers, lighting systems, atlases and terrain chunks kept in flat
 * arrays that refer to each other by index. A renderer record names its system, a system names a
 * run of renderer records and an atlas, and a terrain entry names the first of its consecutive
 * systems. The indices are data, so they are checked against the array before they are followed,
 * and a failed lookup gives null, false, -1, 0 or a default hash. The renderer table holds
 * positions in the record array and must be rebuilt when that array changes.
 */
#include "Runtime/Textures/EnlightenSceneMapping.h"

#include <algorithm>

#include "Runtime/Renderers/BaseRenderer.h"

EnlightenSceneMapping::EnlightenSceneMapping(MemLabelId label)
    : m_Renderers(label), m_Systems(label), m_SystemAtlases(label), m_TerrainChunks(label), m_RendererTable(label)
{
}

void EnlightenSceneMapping::BuildRendererTable()
{
    // A second build starts empty: every pair names a record of this read.
    dynamic_array<RendererIndexTable::Pair>& pairs = m_RendererTable.GetPairs();
    pairs.clear_keep_capacity();
    pairs.reserve(m_Renderers.size());
    for (size_t i = 0; i < m_Renderers.size(); ++i)
        pairs.push_back(RendererIndexTable::Pair{m_Renderers[i].renderer, static_cast<uint32_t>(i)});
    if (pairs.empty())
        return;
    // The stable sort keeps records of the same renderer in array order, so the unique step below
    // keeps the earliest. Ids 5, 3, 5 at positions 0, 1, 2 sort to (3,1), (5,0), (5,2) and end as
    // (3,1), (5,0).
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const RendererIndexTable::Pair& a, const RendererIndexTable::Pair& b) { return a.id < b.id; });
    auto last = std::unique(pairs.begin(), pairs.end(),
                            [](const RendererIndexTable::Pair& a, const RendererIndexTable::Pair& b) { return a.id == b.id; });
    // The unique step only moves the kept pairs forward; the leftover tail has to be cut off.
    pairs.resize_uninitialized(static_cast<size_t>(last - pairs.begin()));
}

// Takes a 64-bit id and tests the sign first, so a negative id cannot turn into a large unsigned
// index. The record it returns is what identifies the terrain that owns a chunk entry.
const EnlightenRendererInformation* EnlightenSceneMapping::FirstRendererOfSystem(int64_t systemId) const
{
    if (systemId < 0 || static_cast<uint64_t>(systemId) >= m_Systems.size())
        return nullptr;
    const uint32_t index = m_Systems[static_cast<size_t>(systemId)].rendererIndex;
    return index < m_Renderers.size() ? &m_Renderers[index] : nullptr;
}

Hash128 EnlightenSceneMapping::GetInputSystemHashOfRenderer(InstanceID renderer) const
{
    const EnlightenRendererInformation* record = FindRenderer(renderer);
    // An unknown renderer and a record without a valid system both give the default hash, so
    // callers cannot tell the two apart.
    if (record == nullptr || record->systemId < 0 || static_cast<size_t>(record->systemId) >= m_Systems.size())
        return Hash128();
    return m_Systems[static_cast<size_t>(record->systemId)].inputSystemHash;
}

Hash128 EnlightenSceneMapping::GetInstanceHashOfRenderer(InstanceID renderer) const
{
    int firstSystem = 0;
    // Terrain is tried first and answers with the hash of its first system's first record. That
    // pointer needs no null test: a match is reported only after the same lookup found a record.
    if (FindTerrainChunks(firstSystem, renderer))
        return FirstRendererOfSystem(firstSystem)->instanceHash;
    if (const EnlightenRendererInformation* record = FindRenderer(renderer))
        return record->instanceHash;
    return Hash128();
}

const EnlightenRendererInformation* EnlightenSceneMapping::GetRenderersOfSystem(int systemIndex) const
{
    if (systemIndex < 0 || static_cast<size_t>(systemIndex) >= m_Systems.size())
        return nullptr;
    const EnlightenSystemInformation& system = m_Systems[static_cast<size_t>(systemIndex)];
    // The sum is 64-bit because a 32-bit one could wrap and pass. The second test catches an empty
    // run placed at the end: with 10 records, index 10 and size 0 pass the first test but name no
    // element.
    if (static_cast<uint64_t>(system.rendererIndex) + system.rendererSize > m_Renderers.size() ||
        system.rendererIndex >= m_Renderers.size())
        return nullptr;
    return &m_Renderers[system.rendererIndex];
}

// Gives 0 in every case where GetRenderersOfSystem gives null, so a loop bounded by this count
// never touches a null pointer.
uint32_t EnlightenSceneMapping::GetRendererCountOfSystem(int systemIndex) const
{
    if (systemIndex < 0 || static_cast<size_t>(systemIndex) >= m_Systems.size())
        return 0;
    const EnlightenSystemInformation& system = m_Systems[static_cast<size_t>(systemIndex)];
    if (static_cast<uint64_t>(system.rendererIndex) + system.rendererSize > m_Renderers.size())
        return 0;
    return system.rendererSize;
}

// Linear search in which the first of several equal hashes wins. The result is a position in the
// system array, the index the renderer-run methods take.
int EnlightenSceneMapping::FindSystemIndex(const Hash128& inputSystemHash) const
{
    for (size_t i = 0; i < m_Systems.size(); ++i)
        if (m_Systems[i].inputSystemHash == inputSystemHash)
            return static_cast<int>(i);
    return -1;
}

const EnlightenSystemInformation* EnlightenSceneMapping::FindSystem(const Hash128& inputSystemHash) const
{
    const int index = FindSystemIndex(inputSystemHash);
    return index >= 0 ? &m_Systems[static_cast<size_t>(index)] : nullptr;
}

const EnlightenSystemAtlasInformation* EnlightenSceneMapping::GetAtlasOfSystem(
    const EnlightenSystemInformation* system) const
{
    // Accepting a null system lets FindAtlasOfSystem pass its search result straight in. A
    // negative atlas index gives null as well.
    if (system == nullptr || system->atlasIndex < 0 || static_cast<size_t>(system->atlasIndex) >= m_SystemAtlases.size())
        return nullptr;
    return &m_SystemAtlases[static_cast<size_t>(system->atlasIndex)];
}

const EnlightenSystemAtlasInformation* EnlightenSceneMapping::FindAtlasOfSystem(const Hash128& inputSystemHash) const
{
    return GetAtlasOfSystem(FindSystem(inputSystemHash));
}

bool EnlightenSceneMapping::HasRadiositySystem(const Hash128& radiositySystemHash) const
{
    for (const EnlightenSystemInformation& system : m_Systems)
        if (system.radiositySystemHash == radiositySystemHash)
            return true;
    return false;
}

void EnlightenSceneMapping::GetRadiositySystemHashes(dynamic_array<Hash128>& out) const
{
    // Replaces whatever the caller's array held. Leaving the elements uninitialised is fine
    // because the loop writes each one. Equal hashes are not merged: there is one entry per
    // system, in system order.
    out.resize_uninitialized(m_Systems.size());
    for (size_t i = 0; i < m_Systems.size(); ++i)
        out[i] = m_Systems[i].radiositySystemHash;
}

bool EnlightenSceneMapping::EntryBelongsTo(const EnlightenTerrainChunksInformation& entry, InstanceID renderer) const
{
    const EnlightenRendererInformation* first = FirstRendererOfSystem(entry.firstSystemId);
    return first != nullptr && first->renderer == renderer;
}

// Writes its outputs only on a match, so the caller's values survive a false result. After true,
// the first system id is a valid index.
bool EnlightenSceneMapping::FindTerrainChunks(int& firstSystemId, InstanceID renderer, int* numChunksInX,
                                              int* numChunksInY) const
{
    for (const EnlightenTerrainChunksInformation& entry : m_TerrainChunks)
        if (EntryBelongsTo(entry, renderer))
        {
            firstSystemId = entry.firstSystemId;
            if (numChunksInX != nullptr)
                *numChunksInX = entry.numChunksInX;
            if (numChunksInY != nullptr)
                *numChunksInY = entry.numChunksInY;
            return true;
        }
    return false;
}

bool EnlightenSceneMapping::GetTerrainChunkCounts(int& numChunksInX, int& numChunksInY,
                                                  const Hash128& inputSystemHash) const
{
    for (const EnlightenTerrainChunksInformation& entry : m_TerrainChunks)
    {
        if (entry.firstSystemId < 0 || static_cast<size_t>(entry.firstSystemId) >= m_Systems.size())
            continue;
        // Compares only the first system of each entry; the hash of a later chunk of the same
        // terrain finds nothing here.
        if (m_Systems[static_cast<size_t>(entry.firstSystemId)].inputSystemHash == inputSystemHash)
        {
            numChunksInX = entry.numChunksInX;
            numChunksInY = entry.numChunksInY;
            return true;
        }
    }
    return false;
}

bool EnlightenSceneMapping::GetTerrainChunkScaleOffset(Vector4f& scaleOffset, InstanceID renderer,
                                                       const Hash128& inputSystemHash) const
{
    for (const EnlightenTerrainChunksInformation& entry : m_TerrainChunks)
    {
        if (!EntryBelongsTo(entry, renderer))
            continue;
        // The grid must be positive and end within the systems.
        if (entry.numChunksInX <= 0 || entry.numChunksInY <= 0)
            continue;
        // Computed in 64 bits, as 70000 x 70000 chunks would overflow an int. A negative first id
        // cannot get this far, because the ownership test already refused it.
        const int64_t n = static_cast<int64_t>(entry.numChunksInX) * entry.numChunksInY;
        if (static_cast<int64_t>(entry.firstSystemId) + n > static_cast<int64_t>(m_Systems.size()))
            continue;
        for (int64_t j = 0; j < n; ++j)
            if (m_Systems[static_cast<size_t>(entry.firstSystemId + j)].inputSystemHash == inputSystemHash)
            {
                const float sx = 1.0f / static_cast<float>(entry.numChunksInX);
                const float sy = 1.0f / static_cast<float>(entry.numChunksInY);
                // Chunks are numbered along X first. In a 4 x 2 grid, j = 6 is column 2, row 1:
                // the scale is (0.25, 0.5) and the offset (0.5, 0.5).
                const int64_t column = j % entry.numChunksInX, row = j / entry.numChunksInX;
                scaleOffset = Vector4f(sx, sy, static_cast<float>(column) * sx, static_cast<float>(row) * sy);
                return true;
            }
    }
    return false;
}

Vector4f CalculateLightmapSTInSystem(const BaseRenderer* renderer, const EnlightenRendererInformation& record)
{
    const Vector4f& s = record.dynamicLightmapSTInSystem;
    if (renderer == nullptr || renderer->GetStaticBatchMeshID() == 0)
        return s;
    const Vector4f& d = renderer->GetLightmapTilingOffsetDynamic();
    // Takes the renderer's own dynamic tiling and offset d back out, so that applying d and then
    // the result equals applying s. With s.x = 0.5, s.z = 0.25, d.x = 0.25 and d.z = 0.5, the
    // scale is 2 and the offset -0.75: coordinate 0 goes to 0.5 through d and then to 0.25, which
    // is s.z. Both tilings of d divide, so they must not be zero.
    return Vector4f(s.x * (1.0f / d.x), s.y * (1.0f / d.y), s.z - s.x * (d.z / d.x), s.w - s.y * (d.w / d.y));
}
