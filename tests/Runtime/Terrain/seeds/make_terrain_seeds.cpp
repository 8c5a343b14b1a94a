// Writes the seeds of the terrain-data harness: make-terrain-seeds <corpus
// folder> (fuzz/corpus). Each seed is the reader byte (0 stream, 1
// byte-swapping, 2 converting), then a TerrainData asset's stored bytes: a
// 33 x 33 hill with two splat layers, a 2 x 2 detail grid of grass and
// billboard layers (one layer past the prototypes), trees with a bad index;
// the damaged seeds break the heightmap's and the details' sizes. And the
// seeds of the terrain-component harness (see there).
#include <cmath>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Textures/Texture2D.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/TerrainDataWriter.h"
#include "tests/support/SeedFiles.h"

// Returns 2 without a folder argument, 1 if a seed couldn't be written and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    // The classes are registered before the engine starts and before the first object is produced.
    RegisterTextureClasses();
    RegisterMeshClasses();
    RegisterTerrainClasses();
    orvex::bench::StartObjectModelEngine();
    const std::string folder = std::string(argv[1]) + "/terrain_data_read";
    // The result isn't looked at, as the folder may exist already; the success of the writes
    // decides the exit code.
    mkdir(folder.c_str(), 0755);
    using Damage = std::function<void(TerrainData&)>;
    const Damage none = [](TerrainData&) {};
    bool ok = true;
    // Each row builds a fresh asset, so damage from one seed can't leak into the next. The number
    // picks both the byte layout that is written and the first byte of the seed.
    for (const auto& [name, reader, damage] :
         {std::tuple<const char*, uint8_t, Damage>{"hill_stream", 0, none},
          {"hill_swapped", 1, none},
          {"hill_converting", 2, none},
          {"hostile_levels", 0, [](TerrainData& d) { d.m_Heightmap.m_Levels = 30; }},
          {"hostile_detail_counts", 0, [](TerrainData& d) { d.m_DetailDatabase.m_PatchSamples = 3; }},
          {"hostile_scale", 1, [](TerrainData& d) { d.m_Heightmap.m_Scale = Vector3f(-1, 1e38f, 0); }},
          {"hostile_tiles", 2, [](TerrainData& d) { d.m_SplatDatabase.m_Splats[0].tileSize = Vector2f(0, -1e30f); }}})
    {
        // One level gives 16 x 2 + 1 = 33 samples a side, and the remainder by 11 spreads the
        // heights from 0.3 to 0.4.
        TerrainData& data = orvex::test::MakeTerrainData("seed", {1, Vector3f(2, 30, 2), [](int x, int y) {
                                                                    return 0.3f + 0.01f * ((x * 7 + y * 3) % 11);
                                                                }});
        data.m_SplatDatabase.m_Splats.resize_initialized(2);
        data.m_SplatDatabase.m_Splats[1].tileSize = Vector2f(4, 6);
        data.m_SplatDatabase.m_AlphamapResolution = 16;
        data.m_SplatDatabase.m_BaseMapResolution = 32;
        orvex::test::SetDetailGrid(data, 2, 4);
        data.m_DetailDatabase.m_DetailPrototypes.resize_initialized(2);
        data.m_DetailDatabase.m_DetailPrototypes[1].renderMode = 0;
        // The third argument is the prototype number. With two prototypes 0 and 1 are valid, and 5
        // is the layer that points past them.
        orvex::test::AddDetailLayer(data, 0, 0, 0, [](int i, int j) { return uint8_t(i + j); });
        orvex::test::AddDetailLayer(data, 1, 1, 1, [](int, int) { return uint8_t(3); });
        orvex::test::AddDetailLayer(data, 1, 1, 5, [](int, int) { return uint8_t(1); });
        data.m_TreeDatabase.m_TreePrototypes.resize_initialized(1);
        // One prototype exists, so index 0 is valid and 3 is out of range.
        for (int index : {0, 3})
            data.m_TreeDatabase.m_TreeInstances.push_back().index = index;
        // The damage comes last, after the helpers have worked on a consistent asset. In
        // hostile_detail_counts, for instance, the layers were filled for 4 x 4 cells while the
        // stored size then says 3.
        damage(data);
        const dynamic_array<uint8_t> bytes = orvex::test::BytesForReader(data, orvex::test::kAllReaders[reader]);
        std::vector<uint8_t> seed = {reader};
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        // After a failed write the && skips the remaining writes, but the loop goes on and still
        // destroys its assets.
        ok = ok && orvex::test::WriteSeedFile(folder + "/" + name, seed);
        DestroySingleObject(&data);
    }
    // The component harness: reader byte, the component's length, its bytes,
    // then a 65 x 65 asset (two levels) with patch errors that split near
    // patches; one seed with hostile drawing settings.
    const std::string components = std::string(argv[1]) + "/terrain_components";
    mkdir(components.c_str(), 0755);
    for (const auto& [name, reader, hostile] : {std::tuple<const char*, uint8_t, bool>{"ground_stream", 0, false},
                                                {"ground_swapped", 1, false},
                                                {"ground_converting", 2, false},
                                                {"hostile_settings", 0, true}})
    {
        TerrainData& data = orvex::test::MakeTerrainData("seed", {2, Vector3f(2, 30, 2), [](int x, int y) {
                                                                    return 0.2f + 0.004f * float((x * 5 + y * 3) % 37);
                                                                }});
        Heightmap& h = data.m_Heightmap;
        // A grid of 65 samples has 16 patches at level 0, 4 at level 1 and 1 at level 2. The
        // errors follow that order: entries 0 to 15 get 0.05, 16 to 19 get 0.4 and entry 20 gets
        // 2.
        for (size_t i = 0; i < h.m_PrecomputedError.size(); ++i)
            h.m_PrecomputedError[i] = i < 16 ? 0.05f : (i < 20 ? 0.4f : 2.0f);
        data.m_SplatDatabase.m_Splats.resize_initialized(2);
        data.m_SplatDatabase.m_AlphamapResolution = 16;
        data.m_SplatDatabase.m_BaseMapResolution = 32;
        Terrain* terrain = static_cast<Terrain*>(Object::Produce(Terrain::kClassID, 0, kMemBaseObject, kCreateDefault));
        // The hostile row stores a negative zero, a negative level and a distance that isn't a
        // number, values that ordinary comparisons and divisions handle badly.
        terrain->m_HeightmapPixelError = hostile ? -0.0f : 1.0f;
        terrain->m_HeightmapMaximumLOD = hostile ? -7 : 0;
        terrain->m_SplatMapDistance = hostile ? NAN : 40.0f;
        if (hostile)
            terrain->SetLightmapIndex(65534, 0);
        // Component and asset are written for the same reader, because the seed has a single
        // reader byte for both.
        const dynamic_array<uint8_t> component = orvex::test::BytesForReader(*terrain, orvex::test::kAllReaders[reader]);
        const dynamic_array<uint8_t> asset = orvex::test::BytesForReader(data, orvex::test::kAllReaders[reader]);
        std::vector<uint8_t> seed = {reader};
        const uint32_t length = uint32_t(component.size());
        // The length is stored lowest byte first whichever reader is chosen: 300 becomes 44, 1, 0,
        // 0. It tells where the component ends and the asset begins.
        for (int b = 0; b < 4; ++b)
            seed.push_back(uint8_t(length >> (8 * b)));
        seed.insert(seed.end(), component.begin(), component.end());
        seed.insert(seed.end(), asset.begin(), asset.end());
        ok = ok && orvex::test::WriteSeedFile(components + "/" + name, seed);
        // The terrain and the asset were never linked, so both are destroyed here by hand.
        DestroySingleObject(terrain);
        DestroySingleObject(&data);
    }
    return ok ? 0 : 1;
}
