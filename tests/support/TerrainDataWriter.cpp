/*
 * Builds terrain data in memory for tests and writes it out as a serialized file. Heights come
 * from a function sampled over a square grid, from which each patch's height range is derived at
 * every level. FillHeights also sizes the error array that SetPatchErrors overwrites, so it runs
 * first; likewise SetDetailGrid must lay out the detail patches before AddDetailLayer fills one.
 * Everything is written straight into the TerrainData's own members, which the file writer then
 * serializes.
 */
#include "tests/support/TerrainDataWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/BaseObject.h"
#include "tests/support/SerializedFileWriter.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
TerrainData& MakeTerrainData(const char* name, const TerrainShape& shape)
{
    auto* data = static_cast<TerrainData*>(Object::Produce(TerrainData::kClassID, 0, kMemBaseObject, kCreateDefault));
    data->SetName(name);
    FillHeights(*data, shape);
    return *data;
}

void SetPatchErrors(TerrainData& data, const std::function<float(int level)>& error)
{
    Heightmap& h = data.m_Heightmap;
    // Level 0 is the finest, with 2^levels patches a side; the last level is a single patch.
    for (int level = 0; level <= h.GetLevels(); ++level)
    {
        const int side = 1 << (h.GetLevels() - level);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                h.m_PrecomputedError[size_t(h.PatchIndex(x, y, level))] = error(level);
    }
}

void FillHeights(TerrainData& data, const TerrainShape& shape)
{
    Heightmap& map = data.m_Heightmap;
    // Patches of 16 cells share their border samples, hence the extra one: 2 levels give 16 * 4 +
    // 1 = 65 samples a side.
    const int side = 16 * (1 << shape.levels) + 1;
    map.m_Width = map.m_Height = side;
    map.m_Levels = shape.levels;
    map.m_Scale = shape.scale;
    map.m_Heights.resize_uninitialized(size_t(side) * side);
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y)
        {
            const float h = std::clamp(shape.height(x, y), 0.0f, 1.0f);
            // x picks the run of samples and y the place within it; the range loop below must
            // index the same way.
            map.m_Heights[size_t(y) + size_t(x) * side] = static_cast<int16_t>(std::lround(h * Heightmap::kMaxSample));
        }
    const int patches = map.PatchCount();
    map.m_PrecomputedError.resize_initialized(size_t(patches), 0.0f);
    map.m_MinMaxPatchHeights.resize_initialized(2 * size_t(patches), 0.0f);
    for (int level = 0; level <= shape.levels; ++level)
    {
        // count * span is side - 1 at every level: with 2 levels, level 1 has 2 patches a side of
        // 32 cells, covering samples 0..32 and 32..64.
        const int count = 1 << (shape.levels - level), span = 16 << level;
        for (int py = 0; py < count; ++py)
            for (int px = 0; px < count; ++px)
            {
                float lo = 1.0f, hi = 0.0f;
                for (int x = px * span; x <= (px + 1) * span; ++x)
                    for (int y = py * span; y <= (py + 1) * span; ++y)
                    {
                        // Read back from the stored sample, so the range matches the rounded
                        // heights and not the function's exact values.
                        const float h = map.m_Heights[size_t(y) + size_t(x) * side] / Heightmap::kMaxSample;
                        lo = std::min(lo, h);
                        hi = std::max(hi, h);
                    }
                const size_t index = size_t(map.PatchIndex(px, py, level));
                map.m_MinMaxPatchHeights[2 * index] = lo;
                map.m_MinMaxPatchHeights[2 * index + 1] = hi;
            }
    }
}

void SetDetailGrid(TerrainData& data, int patchCount, int samples)
{
    DetailDatabase& details = data.m_DetailDatabase;
    details.m_PatchCount = patchCount;
    details.m_PatchSamples = samples;
    // Cleared first so that no patch keeps layers from an earlier grid.
    details.m_Patches.clear();
    details.m_Patches.resize_initialized(size_t(patchCount) * patchCount);
}

void AddDetailLayer(TerrainData& data, int x, int z, uint8_t prototype, const std::function<uint8_t(int i, int j)>& count)
{
    DetailDatabase& details = data.m_DetailDatabase;
    DetailPatch& patch = details.m_Patches[size_t(x) + size_t(z) * details.m_PatchCount];
    patch.layerIndices.push_back(prototype);
    const int S = details.m_PatchSamples;
    // Counts are appended with i running fastest, so the patch's nth layer starts at n * S * S, in
    // step with layerIndices.
    for (int j = 0; j < S; ++j)
        for (int i = 0; i < S; ++i)
            patch.numberOfObjects.push_back(count(i, j));
}

TypeTree TerrainTypeTree(TerrainData& data, bool versionOneDetails)
{
    TypeTree tree = ObjectTypeTree(data);
    if (versionOneDetails)
        for (size_t i = 0; i < tree.GetNodeCount(); ++i)
            if (std::strcmp(TypeTreeIterator(&tree, i).GetTypeName(), "DetailPrototype") == 0)
                tree.GetNode(i).m_Version = 1;
    return tree;
}

bool WriteTerrainFile(const std::string& path, TerrainData& data, bool bigEndian, bool versionOneDetails)
{
    SerializedFileWriter writer(15, bigEndian);
    writer.AddObject(data, 1);
    if (versionOneDetails)
        writer.SetTypeTree(TerrainData::kClassID, TerrainTypeTree(data, true));
    return writer.WriteTo(path);
}
}  // namespace orvex::test
