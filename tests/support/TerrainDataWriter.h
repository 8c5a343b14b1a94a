#pragma once
// Terrain assets made at test time: heights from a function (a fraction of
// the full height per sample), the patch heights worked out from them, and
// the asset written to a serialized file in either byte order, its stored
// tree optionally marking the detail prototypes as version 1.
#include <functional>
#include <string>

#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Terrain/TerrainData.h"

namespace orvex::test
{
struct TerrainShape
{
    int levels = 1;
    Vector3f scale = Vector3f(2.0f, 50.0f, 3.0f);
    // The sample's height from 0 (bottom) to 1 (full height), x along the width.
    std::function<float(int x, int y)> height = [](int, int) { return 0.0f; };
};

// A new, unsaved asset (registered) of the shape's heights.
TerrainData& MakeTerrainData(const char* name, const TerrainShape& shape);
// Sets the samples, sizes, scale and per-patch lowest and highest heights (errors 0).
void FillHeights(TerrainData& data, const TerrainShape& shape);
// Every patch's level-of-detail error from its level (the writer's are 0).
void SetPatchErrors(TerrainData& data, const std::function<float(int level)>& error);
// Detail patches of patchCount^2 patches of samples cells (no layers yet).
void SetDetailGrid(TerrainData& data, int patchCount, int samples);
// Adds a layer to patch (x, z) with every cell's count from the function.
void AddDetailLayer(TerrainData& data, int x, int z, uint8_t prototype, const std::function<uint8_t(int i, int j)>& count);

// The asset's stored tree, with every "DetailPrototype" node at version 1 when asked.
TypeTree TerrainTypeTree(TerrainData& data, bool versionOneDetails);
// Writes the asset as object 1 of a serialized file at path; false on failure.
bool WriteTerrainFile(const std::string& path, TerrainData& data, bool bigEndian, bool versionOneDetails);
}  // namespace orvex::test
