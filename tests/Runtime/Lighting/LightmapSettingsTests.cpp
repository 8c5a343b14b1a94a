/*
 * Checks the lightmap settings of a scene and the Enlighten mapping they own: lookups by renderer
 * ID and by hash, the limit on lightmaps, texture tables, decode values, probe queries and the
 * conversion of stored data. The mapping tests fill the record arrays by hand and then call
 * BuildRendererTable, because lookups by renderer ID go through that table; reading stored
 * settings builds it as well. The serialization tests pair bytes with a type tree, taken from real
 * settings or from small structs that imitate stored layouts, and read them into new settings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "tests/support/LightProbeFixtures.h"
#include "tests/support/SceneFixtures.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/EnlightenSceneMapping.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/support/LogCapture.h"
#include "Runtime/Serialize/PPtrVisitTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
// Makes a recognisable hash from a small number. Both halves depend on it, and the added 1 keeps
// even H(0) from being all zero.
Hash128 H(uint64_t v)
{
    return Hash128(v, v * 31 + 1);
}

EnlightenRendererInformation RendererRecord(InstanceID id, int system, uint64_t instanceHash)
{
    EnlightenRendererInformation record;
    record.renderer = id;
    record.systemId = system;
    record.instanceHash = H(instanceHash);
    // The same rectangle for each record, scale 0.5 and offset 0.25 on both axes; the static batch
    // test calculates with these numbers.
    record.dynamicLightmapSTInSystem = Vector4f(0.5f, 0.5f, 0.25f, 0.25f);
    return record;
}

// The first two arguments are a slice of the mapping's renderer array: System(1, 2, ...) covers
// records 1 and 2. The two hashes are separate keys, looked up by different calls.
EnlightenSystemInformation System(uint32_t first, uint32_t count, int atlas, uint64_t input, uint64_t radiosity)
{
    EnlightenSystemInformation system;
    system.rendererIndex = first;
    system.rendererSize = count;
    system.atlasIndex = atlas;
    system.inputSystemHash = H(input);
    system.radiositySystemHash = H(radiosity);
    return system;
}

TEST(EnlightenSceneMapping, TheRendererTableIsSortedAndKeepsTheFirstRecordOfAnID)
{
    EnlightenSceneMapping mapping(kMemDynamicArray);
    // ID 7 occurs twice, with instance hashes 1 and 3. The table keeps the first, so four records
    // give three pairs and 7 leads to record 0.
    mapping.m_Renderers = {RendererRecord(7, 0, 1), RendererRecord(3, 0, 2), RendererRecord(7, 0, 3),
                           RendererRecord(-4, 0, 4)};
    mapping.m_Systems = {System(0, 4, 0, 10, 20)};
    mapping.BuildRendererTable();
    // Held by reference, so the size check after the second build looks at the rebuilt table.
    const auto& pairs = mapping.m_RendererTable.GetPairs();
    ASSERT_EQ(3u, pairs.size());
    EXPECT_EQ(-4, pairs[0].id) << "negative IDs first";
    EXPECT_EQ(3, pairs[1].id);
    EXPECT_EQ(1u, pairs[1].index);
    EXPECT_EQ(7, pairs[2].id);
    EXPECT_EQ(0u, pairs[2].index);
    EXPECT_EQ(&mapping.m_Renderers[0], mapping.FindRenderer(7));
    EXPECT_EQ(nullptr, mapping.FindRenderer(5));
    // Goes through three steps: ID 3 to its record, the record's system ID 0 to the system, and
    // that system's input hash. The instance hash comes from the record itself.
    EXPECT_EQ(H(10), mapping.GetInputSystemHashOfRenderer(3));
    EXPECT_EQ(H(2), mapping.GetInstanceHashOfRenderer(3));

    // A second build starts again from the records.
    mapping.m_Renderers.resize_initialized(1);
    // One record is left, ID 7. A build that kept old pairs would still hold 3 and -4, with
    // indices past the shortened array.
    mapping.BuildRendererTable();
    EXPECT_EQ(1u, pairs.size());
    EXPECT_EQ(nullptr, mapping.FindRenderer(3));
}

TEST(EnlightenSceneMapping, SystemAtlasAndRadiosityLookups)
{
    EnlightenSceneMapping empty(kMemDynamicArray);
    empty.BuildRendererTable();
    EXPECT_EQ(nullptr, empty.FindRenderer(1));
    EXPECT_FALSE(empty.GetInputSystemHashOfRenderer(1).IsValid());
    EXPECT_FALSE(empty.GetInstanceHashOfRenderer(1).IsValid());
    EXPECT_EQ(-1, empty.FindSystemIndex(H(1)));
    dynamic_array<Hash128> hashes;
    // Put in beforehand so that the size of 0 below shows that the call empties the list even when
    // it has nothing to add.
    hashes.push_back(H(9));
    empty.GetRadiositySystemHashes(hashes);
    EXPECT_EQ(0u, hashes.size());
    // Marker values: a failed lookup leaves its outputs alone, which the checks on first and st.x
    // confirm.
    int first = 42, x = 42, y = 42;
    EXPECT_FALSE(empty.FindTerrainChunks(first, 1, &x, &y));
    EXPECT_FALSE(empty.GetTerrainChunkCounts(x, y, H(1)));
    Vector4f st(9, 9, 9, 9);
    EXPECT_FALSE(empty.GetTerrainChunkScaleOffset(st, 1, H(1)));
    EXPECT_EQ(42, first);
    EXPECT_EQ(9.0f, st.x);

    EnlightenSceneMapping mapping(kMemDynamicArray);
    mapping.m_Renderers = {RendererRecord(1, 0, 1), RendererRecord(2, 1, 2), RendererRecord(3, 1, 3)};
    // System 0 uses atlas 1 and system 1 uses atlas 0, so mixing up the system index with the
    // atlas index would pick the wrong atlas.
    mapping.m_Systems = {System(0, 1, 1, 100, 200), System(1, 2, 0, 101, 201)};
    mapping.m_SystemAtlases.resize_initialized(2);
    mapping.m_SystemAtlases[1].atlasSize = 64;
    mapping.BuildRendererTable();
    // The nearest indices on either side of the valid 0 and 1.
    for (int index : {-1, 2})
    {
        EXPECT_EQ(nullptr, mapping.GetRenderersOfSystem(index));
        EXPECT_EQ(0u, mapping.GetRendererCountOfSystem(index));
    }
    EXPECT_EQ(&mapping.m_Renderers[1], mapping.GetRenderersOfSystem(1));
    EXPECT_EQ(2u, mapping.GetRendererCountOfSystem(1));
    EXPECT_EQ(1, mapping.FindSystemIndex(H(101)));
    EXPECT_EQ(&mapping.m_Systems[1], mapping.FindSystem(H(101)));
    EXPECT_EQ(nullptr, mapping.GetAtlasOfSystem(nullptr));
    // Hash 100 is the input hash of system 0, whose atlas index is 1, the atlas given size 64.
    EXPECT_EQ(64, mapping.FindAtlasOfSystem(H(100))->atlasSize);
    EXPECT_EQ(nullptr, mapping.FindAtlasOfSystem(H(5)));
    EXPECT_TRUE(mapping.HasRadiositySystem(H(201)));
    // 101 is the input hash of that same system, and it must not match as a radiosity hash.
    EXPECT_FALSE(mapping.HasRadiositySystem(H(101)));
    // The list still exists from the empty mapping above; the hashes arrive in the order of the
    // systems.
    mapping.GetRadiositySystemHashes(hashes);
    ASSERT_EQ(2u, hashes.size());
    EXPECT_EQ(H(200), hashes[0]);
    EXPECT_EQ(H(201), hashes[1]);
}

TEST(EnlightenSceneMapping, TerrainChunkGrids)
{
    EnlightenSceneMapping mapping(kMemDynamicArray);
    // Renderer 5 is the terrain: its record is the first of system 0; the
    // grid's eight chunk systems follow one another.
    mapping.m_Renderers = {RendererRecord(5, 0, 55), RendererRecord(5, 3, 56)};
    // Hash 300 + j belongs to system j, so a chunk's hash tells its place in the grid.
    for (uint64_t j = 0; j < 8; ++j)
        mapping.m_Systems.push_back(System(0, 1, 0, 300 + j, 400 + j));
    EnlightenTerrainChunksInformation none;
    none.firstSystemId = 0;  // a 0 x 2 grid: skipped
    none.numChunksInY = 2;
    EnlightenTerrainChunksInformation grid;
    grid.firstSystemId = 0;
    grid.numChunksInX = 4;
    grid.numChunksInY = 2;
    // The empty grid comes first on purpose and starts at the same system as the real one. This
    // shows which lookups pass over it and which stop at it.
    mapping.m_TerrainChunks = {none, grid};
    mapping.BuildRendererTable();
    Vector4f st;
    // Hash 306 is system 6. In a grid of 4 by 2 that is column 6 % 4 = 2 and row 6 / 4 = 1, so the
    // scale is 1/4 and 1/2 and the offset is 2/4 and 1/2.
    ASSERT_TRUE(mapping.GetTerrainChunkScaleOffset(st, 5, H(306)));
    EXPECT_EQ(Vector4f(0.25f, 0.5f, 0.5f, 0.5f), st);
    EXPECT_FALSE(mapping.GetTerrainChunkScaleOffset(st, 6, H(306)));
    int x = 0, y = 0;
    // Unlike the scale lookup, this one does not skip the empty grid: it returns the first entry
    // whose first system has the hash, hence 0 columns.
    EXPECT_TRUE(mapping.GetTerrainChunkCounts(x, y, H(300)));
    EXPECT_EQ(0, x) << "the first matching entry";
    // System 3 lies inside the grid, yet it is not the first one, so the counts are not found by
    // it. The scale lookup above did accept such an inner chunk.
    EXPECT_FALSE(mapping.GetTerrainChunkCounts(x, y, H(303))) << "only the first chunk system is compared";
    int first = -1;
    EXPECT_TRUE(mapping.FindTerrainChunks(first, 5));
    EXPECT_EQ(0, first);
    EXPECT_EQ(H(55), mapping.GetInstanceHashOfRenderer(5));

    // With no other grid left, skipping the empty one leaves nothing to divide by or to search.
    mapping.m_TerrainChunks = {none};
    EXPECT_FALSE(mapping.GetTerrainChunkScaleOffset(st, 5, H(300)));
}

// Stored indices outside their arrays answer as not found.
TEST(EnlightenSceneMapping, IndicesOutsideTheirArraysFindNothing)
{
    struct Case
    {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing. Each one
        // spoils a single part of a mapping that is otherwise consistent.
        void (*damage)(EnlightenSceneMapping&);
    };
    const Case cases[] = {
        {"system id", [](EnlightenSceneMapping& m) { m.m_Renderers[0].systemId = 99; }},
        {"negative system id", [](EnlightenSceneMapping& m) { m.m_Renderers[0].systemId = -3; }},
        {"renderer range", [](EnlightenSceneMapping& m) { m.m_Systems[0].rendererSize = 0xFFFFFFFFu; }},
        {"renderer index", [](EnlightenSceneMapping& m) { m.m_Systems[0].rendererIndex = 77; }},
        {"atlas index", [](EnlightenSceneMapping& m) { m.m_Systems[0].atlasIndex = 5; }},
        {"first system", [](EnlightenSceneMapping& m) { m.m_TerrainChunks[0].firstSystemId = 1000; }},
        {"chunk grid", [](EnlightenSceneMapping& m) { m.m_TerrainChunks[0].numChunksInX = 1 << 20; }},
        {"negative grid", [](EnlightenSceneMapping& m) {
             // Both counts are negative because their product is 1, the size of the valid grid. A
             // check of the product alone would let this pass.
             m.m_TerrainChunks[0].numChunksInX = -1;
             m.m_TerrainChunks[0].numChunksInY = -1;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EnlightenSceneMapping mapping(kMemDynamicArray);
        mapping.m_Renderers = {RendererRecord(5, 0, 1)};
        mapping.m_Systems = {System(0, 1, 0, 10, 20)};
        mapping.m_SystemAtlases.resize_initialized(1);
        EnlightenTerrainChunksInformation grid;
        grid.numChunksInX = 1;
        grid.numChunksInY = 1;
        mapping.m_TerrainChunks = {grid};
        // The damage comes before the build, so the table is made from the damaged records too.
        c.damage(mapping);
        mapping.BuildRendererTable();
        Vector4f st;
        int first = 0, x = 0, y = 0;
        // The results are not compared in this loop: each lookup has to come back without reading
        // outside the arrays, whatever was damaged. Definite answers are checked on the mapping
        // after it.
        mapping.GetInputSystemHashOfRenderer(5);
        mapping.GetInstanceHashOfRenderer(5);
        mapping.GetRenderersOfSystem(0);
        mapping.GetRendererCountOfSystem(0);
        mapping.FindAtlasOfSystem(H(10));
        mapping.FindTerrainChunks(first, 5, &x, &y);
        mapping.GetTerrainChunkCounts(x, y, H(10));
        mapping.GetTerrainChunkScaleOffset(st, 5, H(10));
    }
    EnlightenSceneMapping mapping(kMemDynamicArray);
    // System 4 does not exist, as there are no systems yet. The renderer is found but its input
    // hash is not valid.
    mapping.m_Renderers = {RendererRecord(5, 4, 1)};
    mapping.BuildRendererTable();
    EXPECT_FALSE(mapping.GetInputSystemHashOfRenderer(5).IsValid());
    // No rebuild is needed after this, since the table maps renderer IDs to records and the
    // records stay the same. The slice claims nine renderers where one exists, and atlas 3 where
    // there are none.
    mapping.m_Systems = {System(0, 9, 3, 10, 20)};
    // A slice that runs past the records is refused as a whole; it is not cut down to the one
    // record that exists.
    EXPECT_EQ(nullptr, mapping.GetRenderersOfSystem(0));
    EXPECT_EQ(0u, mapping.GetRendererCountOfSystem(0));
    EXPECT_EQ(nullptr, mapping.FindAtlasOfSystem(H(10)));
}

// A renderer part whose static-batch answer and real-time tiling a test sets.
class BatchedRenderer : public BaseRenderer
{
public:
    BatchedRenderer() : BaseRenderer(kRendererMesh) {}
    void Render(int, const ChannelAssignments&) override {}
    int GetLayer() const override { return 0; }
    int GetMaterialCount() const override { return 0; }
    PPtr<Orvex::Material> GetMaterialID(int) const override { return PPtr<Orvex::Material>(); }
    void UpdateTransformAndBounds() override {}
    uint32_t GetStaticBatchMeshID() const override { return meshID; }
    // Zero means that the renderer is in no static batch, which is how a new one starts.
    uint32_t meshID = 0;
};

TEST(EnlightenSceneMapping, ScaleOffsetsInTheSystemUndoAStaticBatchTiling)
{
    const EnlightenRendererInformation record = RendererRecord(1, 0, 1);
    // Without a renderer there is no tiling to undo, and the record's rectangle comes back as it
    // is.
    EXPECT_EQ(Vector4f(0.5f, 0.5f, 0.25f, 0.25f), CalculateLightmapSTInSystem(nullptr, record));
    BatchedRenderer renderer;
    renderer.SetLightmapST(Vector4f(2, 2, 0.5f, 0.5f), kLightmapRealtime);
    EXPECT_EQ(Vector4f(0.5f, 0.5f, 0.25f, 0.25f), CalculateLightmapSTInSystem(&renderer, record)) << "not batched";
    renderer.meshID = 12;
    // The scale is divided by the tiling: 0.5 / 2 = 0.25. The offset then loses the tiling's
    // offset at that new scale: 0.25 - 0.5 * 0.25 = 0.125.
    EXPECT_EQ(Vector4f(0.25f, 0.25f, 0.125f, 0.125f), CalculateLightmapSTInSystem(&renderer, record));
}

TEST(LightmapSettings, DefaultsRegistrationAndStoredForm)
{
    EXPECT_EQ(157, ClassNameToID("LightmapSettings"));
    ScopedObject<LightmapSettings> settings;
    ASSERT_NE(nullptr, settings.object);
    EXPECT_EQ(1, settings->GetLightmapsMode());
    EXPECT_EQ(25, settings->GetRuntimeCPUUsage());
    EXPECT_EQ(1, settings->GetGIUpdateMode());
    EXPECT_TRUE(settings->GetLightProbesReference().IsNull());
    EXPECT_TRUE(settings->GetLightmaps().empty());
    // With no lightmaps the table pointer is null, so callers have to look at the count before
    // they index it.
    EXPECT_EQ(nullptr, settings->GetLightmapTextures());
    EXPECT_EQ(0, settings->GetRealtimeLightmapTextureCount());
    EXPECT_EQ(1.0f, settings->GetGISettings().m_AlbedoBoost);
    EXPECT_EQ(0u, settings->GetGISettings().m_EnvironmentLightingMode);
    EXPECT_EQ(1, settings->GetGISettings().m_EnableRealtimeLightmaps);
    EXPECT_EQ(nullptr, settings->GetEnlightenSceneMapping().FindRenderer(0));
    EXPECT_EQ(-1, settings->GetEnlightenSceneMapping().FindSystemIndex(Hash128()));

    EnlightenSceneMapping& mapping = settings->GetEnlightenSceneMapping();
    // The test does not build the table for these records itself. That lets the lookup in the
    // object read back show that the read does so.
    mapping.m_Renderers = {RendererRecord(9, 0, 1), RendererRecord(4, 0, 2)};
    mapping.m_Systems = {System(0, 2, 0, 10, 20)};
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*settings, 0);
    const TypeTree tree = ObjectTypeTree(*settings);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        // A new object for each reader, so nothing read by one can satisfy the checks for the
        // next.
        ScopedObject<LightmapSettings> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        const EnlightenSceneMapping& got = read->GetEnlightenSceneMapping();
        ASSERT_EQ(2u, got.m_Renderers.size());
        EXPECT_EQ(&got.m_Renderers[1], got.FindRenderer(4)) << "the read builds the table";
        EXPECT_EQ(H(10), got.GetInputSystemHashOfRenderer(9));
        EXPECT_EQ(25, read->GetRuntimeCPUUsage());
    }
}

}
// Declared between the two unnamed namespaces because inside one it would name a different
// function, local to this file, and linking would fail.
void RegisterClass_PlayerSettings();
namespace
{
// The comma expression runs both registrations during static initialisation and then yields true,
// which gives the flag a value that a test can assert.
const bool g_TextureClasses =
    (RegisterTextureClasses(), ReplacePlaceholderClass(PlayerSettings::kClassID, &RegisterClass_PlayerSettings), true);

// All entries share the one texture given. Without one they hold null references, which makes them
// easy to tell from entries appended with a texture.
dynamic_array<LightmapData> Lightmaps(size_t count, Texture* lightmap = nullptr)
{
    dynamic_array<LightmapData> lightmaps;
    lightmaps.resize_initialized(count);
    for (LightmapData& data : lightmaps)
        data.m_Lightmap = lightmap;
    return lightmaps;
}

TEST(LightmapSettings, AppendsStopAt254LightmapsAndSayWhatWasLeftOut)
{
    const struct
    {
        // The total is the sum cut off at 254: of 250 + 10 only 4 fit. A full list still reports
        // that 0 were appended, while an offer that fits exactly, such as 250 + 4, logs nothing.
        size_t current, offered, total;
        const char* message;  // null: none
    } rows[] = {
        {250, 10, 254, "Can't append 10 lightmaps, since that would exceed the 254 lightmaps limit. Appending only 4 "
                       "lightmaps. Objects that use lightmaps past that limit won't get proper lightmaps."},
        {250, 4, 254, nullptr},
        {254, 3, 254, "Can't append 3 lightmaps, since that would exceed the 254 lightmaps limit. Appending only 0 "
                      "lightmaps."},
        {0, 3, 3, nullptr},
        {5, 0, 5, nullptr},
    };
    ScopedObject<Texture2D> texture;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.current << " + " << row.offered);
        ScopedObject<LightmapSettings> settings;
        settings->SetLightmaps(Lightmaps(row.current));
        // Started after SetLightmaps, so that the count of zero messages speaks for the append
        // alone.
        LogCapture log;
        settings->AppendLightmaps(Lightmaps(row.offered, texture.object));
        EXPECT_EQ(settings->GetLightmaps().size(), row.total);
        EXPECT_EQ(settings->GetLightmapTextureCount(), static_cast<int>(row.total)) << "the table follows";
        if (row.message != nullptr)
            EXPECT_EQ(log.CountContaining(row.message), 1u);
        else
            EXPECT_EQ(log.Count(), 0u);
        // Index row.current is the first appended entry. It does not exist when nothing was added,
        // as with 254 + 3 or 5 + 0.
        if (row.total > row.current)
        {
            EXPECT_EQ(settings->GetLightmapTextures()[row.current].lightmap, texture->GetTextureID())
                << "appended behind the existing ones";
        }
    }
}

// Reset puts back the mode, the CPU share and the GI settings only.
TEST(LightmapSettings, ResetRestoresModeUsageAndGISettingsAndKeepsTheLightmaps)
{
    ScopedObject<LightmapSettings> settings;
    settings->SetLightmaps(Lightmaps(2));
    // The default is 1, and the default bounce scale 1.0, so the checks below would notice if
    // Reset left either alone.
    settings->SetLightmapsMode(2);
    settings->GetGISettings().m_BounceScale = 3.0f;
    // No object with ID 77 is needed: the check compares the stored ID and does not resolve it.
    settings->SetLightProbesReference(PPtr<LightProbes>(77));
    settings->Reset();
    EXPECT_EQ(settings->GetLightmapsMode(), 1);
    EXPECT_EQ(settings->GetRuntimeCPUUsage(), 25);
    EXPECT_EQ(settings->GetGISettings().m_BounceScale, 1.0f);
    EXPECT_EQ(settings->GetLightmaps().size(), 2u);
    EXPECT_EQ(settings->GetLightProbesReference().GetInstanceID(), 77);
}

// Appending a manager's own list: copied before the list grows.
TEST(LightmapSettings, AManagerAppendsItsOwnLightmaps)
{
    ScopedObject<Texture2D> texture;
    ScopedObject<LightmapSettings> settings;
    // Twice 100 stays below the limit, so nothing is cut off and index 199 is the copy of the last
    // entry.
    settings->SetLightmaps(Lightmaps(100, texture.object));
    settings->AppendLightmaps(settings->GetLightmaps());
    ASSERT_EQ(settings->GetLightmaps().size(), 200u);
    EXPECT_EQ(settings->GetLightmaps()[199].m_Lightmap.GetInstanceID(), texture->GetInstanceID());
}

TEST(LightmapSettings, TheTextureTablesResolveOrFallBackToBlack)
{
    // The textures below need the real class behind them, so a missing registration is reported
    // here first.
    ASSERT_TRUE(g_TextureClasses);
    ScopedObject<Texture2D> lightmap;
    ScopedObject<Texture2D> indirect;
    // Three cases in one table: entry 0 has both textures, entry 1 has none, and entry 2 has a
    // reference that resolves to nothing. The last two end up black in both slots.
    dynamic_array<LightmapData> lightmaps = Lightmaps(3);
    lightmaps[0].m_Lightmap = lightmap.object;
    lightmaps[0].m_IndirectLightmap = indirect.object;
    lightmaps[2].m_Lightmap = PPtr<Texture>(987654);  // nothing has that ID
    ScopedObject<LightmapSettings> settings;
    settings->SetLightmaps(lightmaps);
    ASSERT_EQ(settings->GetLightmapTextureCount(), 3);
    const LightmapSettings::BakedTextures* table = settings->GetLightmapTextures();
    EXPECT_EQ(table[0].lightmap, lightmap->GetTextureID());
    EXPECT_EQ(table[0].indirectLightmap, indirect->GetTextureID());
    for (int i : {1, 2})
    {
        EXPECT_EQ(table[i].lightmap, GetBlackTextureID()) << i;
        EXPECT_EQ(table[i].indirectLightmap, GetBlackTextureID()) << i;
    }
    EXPECT_EQ(GetTextureIDOrBlack(nullptr), GetBlackTextureID());
    // The fallback record is not the black texture; its lightmap is a default TextureID.
    EXPECT_EQ(settings->GetLightmapTexturesFallback().lightmap, TextureID());

    // Real-time textures are a copy; a count of 0 empties them.
    LightmapSettings::RealtimeTextures given[2] = {};
    // One slot of the second entry is set, so the comparison also shows that entries and slots
    // keep their places.
    given[1].textures[2] = lightmap->GetTextureID();
    settings->SetRealtimeLightmapTextures(given, 2);
    // Changes the caller's array after the call. The settings must still return the old ID, which
    // they could not do if they had kept the pointer.
    given[1].textures[2] = TextureID();
    ASSERT_EQ(settings->GetRealtimeLightmapTextureCount(), 2);
    EXPECT_EQ(settings->GetRealtimeLightmapTextures()[1].textures[2], lightmap->GetTextureID());
    // The array passed is still valid; the count alone decides that the list is emptied, and the
    // pointer is null again afterwards.
    settings->SetRealtimeLightmapTextures(given, 0);
    EXPECT_EQ(settings->GetRealtimeLightmapTextureCount(), 0);
    EXPECT_EQ(settings->GetRealtimeLightmapTextures(), nullptr);
}

TEST(LightmapSettings, DecodeValuesFollowTheFirstLightmapAndTheColourSpace)
{
    ScopedObject<LightmapSettings> settings;
    EXPECT_EQ(settings->GetLightmapDecodeValues(), GetTextureDecodeValues(0, false, 1.0f)) << "no lightmaps";
    ScopedObject<Texture2D> rgbm;
    rgbm->SetLightmapFormat(2);
    // The decode values follow the format of this texture, set to 2 above, which the check treats
    // as RGBM.
    settings->SetLightmaps(Lightmaps(1, rgbm.object));
    EXPECT_EQ(settings->GetLightmapDecodeValues(), Vector4f(5.0f, 1.0f, 0.0f, 0.0f)) << "RGBM in gamma space";
    EXPECT_EQ(settings->GetRenderLightmapFlag(), 0);
    EXPECT_EQ(settings->GetRenderLightmapMode(), 0);

    // Real-time lightmaps: 1/2.2 only in gamma space.
    Object* previous = GetManagerFromContext(0);
    // The previous manager is remembered first, because this slot is global and the object made
    // here dies with the test.
    ScopedObject<PlayerSettings> player;
    player->m_ActiveColorSpace = 0;
    SetManagerInContext(0, player.object);
    ASSERT_EQ(GetActiveColorSpace(), 0);
    // 0.45454547 is 1 / 2.2 as a float.
    EXPECT_EQ(settings->GetRealtimeLightmapDecodeValues(), Vector4f(5.0f, 0.45454547f, 0.0f, 0.0f));
    SetManagerInContext(0, nullptr);
    // Without player settings the colour space reads -1, which is not the 0 of gamma space, so the
    // exponent stays at 1.
    ASSERT_EQ(GetActiveColorSpace(), -1);
    EXPECT_EQ(settings->GetRealtimeLightmapDecodeValues(), Vector4f(5.0f, 1.0f, 0.0f, 0.0f));
    // Puts back whatever was installed before, so that other tests see the same colour space as
    // without this one.
    SetManagerInContext(0, previous);
}

TEST(LightmapSettings, ProbeQueriesGoToTheAssetWithTheIndirectOutputAsTheRealtimeScale)
{
    ScopedObject<LightmapSettings> settings;
    EXPECT_FALSE(settings->HasLightProbes());
    ScopedObject<LightProbes> probes;
    settings->SetLightProbesReference(probes.object);
    // Having an asset is not enough; it also needs probe positions.
    EXPECT_FALSE(settings->HasLightProbes()) << "no positions";
    // Nine coefficients for each of three colours.
    float out[27];
    // The hint is both input and output. It starts with an arbitrary index and comes back as -1
    // when there is no tetrahedron to search.
    int hint = 5;
    settings->GetInterpolatedLightProbe(Vector3f(0, 0, 0), hint, out);
    EXPECT_EQ(hint, -1) << "no tetrahedra";

    // The cube of probes whose coefficient 0 is 1 + x + 2y + 4z, each with a
    // realtime x term of 0.5.
    const orvex::test::LightProbeFixture cube = orvex::test::MakeCubeProbes();
    probes->SetData(cube.data, cube.baked);
    EXPECT_TRUE(settings->HasLightProbes());
    EXPECT_TRUE(settings->HasLightProbeTetrahedra());
    // Twelve floats for each of the eight probes, four to a colour. Index 1 in a record is red's x
    // term, and it turns up as coefficient 3 in the output.
    std::vector<float> records(8 * 12, 0.0f);
    for (int probe = 0; probe < 8; ++probe)
        records[size_t(probe) * 12 + 1] = 0.5f;  // red's x term
    // Holds a pointer into records and not a copy, so the vector has to live as long as the data
    // is in use.
    const RealtimeProbeData realtime{records.data(), 8};
    probes->SetRealtimeProbeData(&realtime);

    settings->GetGISettings().m_IndirectOutputScale = 2.0f;
    ASSERT_TRUE(settings->GetLightProbeCoefficients(3, out));
    // The value 4 fits the corner x = 1, y = 1, z = 0: 1 + 1 + 2. It would be 8 if the output
    // scale of 2 were applied to the baked part as well.
    EXPECT_EQ(out[0], 4.0f) << "the baked part is not scaled";
    // The realtime term of 0.5 times the scale of 2.
    EXPECT_EQ(out[3], 1.0f) << "the realtime part is";
    hint = 7;
    settings->GetInterpolatedLightProbe(Vector3f(0.25f, 0.25f, 0.25f), hint, out);
    EXPECT_GE(hint, 0);
    SphericalHarmonicsL2 expected;
    // At the point (0.25, 0.25, 0.25) the formula gives 1 + 0.25 + 2 * 0.25 + 4 * 0.25 = 2.75 for
    // each colour.
    for (int c = 0; c < 3; ++c)
        expected.GetCoefficient(c, 0) = 1.0f + 0.25f + 0.5f + 1.0f;
    expected.GetCoefficient(0, 3) = 1.0f;
    // Applied here because the interpolated result is converted, whereas the coefficients of a
    // single probe, checked above, are returned as stored.
    expected.ConvertToGammaSpace();  // no player settings: gamma space
    for (int i = 0; i < 27; ++i)
        EXPECT_NEAR(expected.sh[i], out[i], 1e-4f) << i;
    // Detaches the realtime data while the vector behind it still exists.
    probes->SetRealtimeProbeData(nullptr);
    // The probes are numbered 0 to 7. Index 8 still returns true, so the zeros are the sole sign
    // that there is no such probe.
    ASSERT_TRUE(settings->GetLightProbeCoefficients(8, out));
    EXPECT_EQ(out[0], 0.0f) << "past the probes: zeros";
}

// Data stored by version 1 of the settings, with version 1 of the GI record.
struct OldGISettings
{
    OldGISettings() {}
    // Differs from the default of 1.0, so the value can be recognised after the read.
    float m_BounceScale = 3.0f;
    bool m_DynamicEnv = false;
    DECLARE_SERIALIZE(GISettings)
};
template<class TransferFunction>
void OldGISettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(1);
    transfer.Transfer(m_BounceScale, "m_BounceScale");
    transfer.Transfer(m_DynamicEnv, "m_DynamicEnv");
    // The flag takes one byte, so the stream is padded before whatever follows.
    transfer.Align();
}
struct OldLightmapSettings
{
    OldLightmapSettings() {}
    // Not part of the stored fields. It is a member so that one struct can be written as version 1
    // and as version 3.
    int version = 1;
    // Stored as 2 so that the expected mode of 1 must come from the conversion.
    int32_t m_LightmapsMode = 2;
    OldGISettings m_GISettings;
    DECLARE_SERIALIZE(LightmapSettings)
};
template<class TransferFunction>
void OldLightmapSettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(version);
    transfer.Transfer(m_LightmapsMode, "m_LightmapsMode");
    transfer.Transfer(m_GISettings, "m_GISettings");
}

TEST(LightmapSettings, EveryTransferEndsTheUpdateModeTwoAndOldDataIsConverted)
{
    ScopedObject<LightmapSettings> source;
    source->SetLightmapsMode(2);
    source->SetGIUpdateMode(2);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*source, 0);
    // Writing changes the source object too: update mode 2 becomes 1 and the real-time lightmaps
    // are switched off in its place.
    EXPECT_EQ(source->GetGIUpdateMode(), 1) << "writing fixes it up too";
    EXPECT_EQ(source->GetGISettings().m_EnableRealtimeLightmaps, 0);
    const TypeTree tree = ObjectTypeTree(*source);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<LightmapSettings> read;
        // Set to 2 again, as a new object already has mode 1 and the check would then prove
        // nothing.
        read->SetGIUpdateMode(2);
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        EXPECT_EQ(read->GetGIUpdateMode(), 1);
        EXPECT_EQ(read->GetGISettings().m_EnableBakedLightmaps, 1);
        EXPECT_EQ(read->GetGISettings().m_EnableRealtimeLightmaps, 0);
        EXPECT_EQ(read->GetLightmapsMode(), 2) << "the current version keeps its mode";
    }

    // Versions 1 and 3: mode 1; version 1 also turns real-time lightmaps
    // off; the old GI record's dynamic environment flag becomes the mode.
    for (int version : {1, 3})
    {
        // Both versions use the same old GI record, so the bounce scale and the environment mode
        // come out alike. They differ in the real-time flag: off for version 1, left at its
        // default of 1 for version 3.
        SCOPED_TRACE(version);
        OldLightmapSettings old;
        old.version = version;
        ScopedObject<LightmapSettings> read;
        ASSERT_TRUE(ReadObjectBytes(*read, WriteValueBytes(old), ValueTypeTree(old), Reader::Converting));
        EXPECT_EQ(read->GetLightmapsMode(), 1);
        EXPECT_EQ(read->GetGISettings().m_BounceScale, 3.0f);
        // The stored flag is false, so the environment is not dynamic, which is mode 1.
        EXPECT_EQ(read->GetGISettings().m_EnvironmentLightingMode, 1u);
        EXPECT_EQ(read->GetGISettings().m_EnableRealtimeLightmaps, version == 1 ? 0 : 1);
        EXPECT_EQ(read->GetGIUpdateMode(), 1);
    }
    // A version-1 GI record without the flag: the environment is dynamic.
    ScopedObject<LightmapSettings> read;
    // The default is 0, so it is set to 1 first; otherwise the final 0 would not show that the
    // conversion wrote it.
    read->GetGISettings().m_EnvironmentLightingMode = 1;
    OldLightmapSettings noFlag;
    TypeTree oldTree = ValueTypeTree(noFlag);
    // Renaming the field in the tree hides the flag from a reader that matches by name, while the
    // bytes keep their layout and the fields after it stay in step.
    oldTree.SetFieldName(FindNodeByPath(oldTree.Root(), "m_GISettings.m_DynamicEnv"), "m_Other");
    ASSERT_TRUE(ReadObjectBytes(*read, WriteValueBytes(noFlag), oldTree, Reader::Converting));
    EXPECT_EQ(read->GetGISettings().m_EnvironmentLightingMode, 0u);
}

// Scenes store the lightmap references as "PPtr<Texture2D>" and the probes as
// "PPtr<LightProbes>".
struct StoredLightmapData
{
    StoredLightmapData() {}
    PPtr<Texture2D> m_Lightmap;
    PPtr<Texture2D> m_IndirectLightmap;
    DECLARE_SERIALIZE(LightmapData)
};
template<class TransferFunction>
void StoredLightmapData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Lightmap, "m_Lightmap");
    transfer.Transfer(m_IndirectLightmap, "m_IndirectLightmap");
}
struct StoredGISettings
{
    StoredGISettings() {}
    // The three values differ from one another in their effect: a scale of 4, baked lightmaps off
    // and real-time lightmaps on, so a swap of the two flags would be noticed.
    float m_IndirectOutputScale = 4.0f;
    bool m_EnableBakedLightmaps = false;
    bool m_EnableRealtimeLightmaps = true;
    DECLARE_SERIALIZE(GISettings)
};
template<class TransferFunction>
void StoredGISettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(m_IndirectOutputScale, "m_IndirectOutputScale");
    transfer.Transfer(m_EnableBakedLightmaps, "m_EnableBakedLightmaps");
    transfer.Transfer(m_EnableRealtimeLightmaps, "m_EnableRealtimeLightmaps");
    transfer.Align();
}
struct StoredLightmaps
{
    StoredLightmaps() {}
    PPtr<LightProbes> m_LightProbes;
    StoredGISettings m_GISettings;
    std::vector<StoredLightmapData> m_Lightmaps;
    DECLARE_SERIALIZE(LightmapSettings)
};
template<class TransferFunction>
void StoredLightmaps::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(5);
    transfer.Transfer(m_LightProbes, "m_LightProbes");
    // The order of these calls sets the order of the stream. It does not follow the declaration of
    // the members, where the GI settings come before the lightmaps.
    transfer.Transfer(m_Lightmaps, "m_Lightmaps");
    transfer.Transfer(m_GISettings, "m_GISettings");
}

TEST(LightmapSettings, ReferencesStoredUnderTheScenesTypesReadBack)
{
    StoredLightmaps stored;
    // The first entry stays null and the second is filled, so the checks on index 1 also show that
    // the reader steps over a whole element correctly.
    stored.m_Lightmaps.resize(2);
    stored.m_Lightmaps[1].m_Lightmap = PPtr<Texture2D>(1234);
    stored.m_Lightmaps[1].m_IndirectLightmap = PPtr<Texture2D>(5678);
    stored.m_LightProbes = PPtr<LightProbes>(4321);
    ScopedObject<LightmapSettings> read;
    // The bytes and the tree both come from the imitation struct, so the real settings must match
    // its fields by name and type.
    ASSERT_TRUE(ReadObjectBytes(*read, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
    ASSERT_EQ(read->GetLightmaps().size(), 2u);
    EXPECT_EQ(read->GetLightmaps()[1].m_Lightmap.GetInstanceID(), 1234);
    EXPECT_EQ(read->GetLightmaps()[1].m_IndirectLightmap.GetInstanceID(), 5678);
    EXPECT_EQ(read->GetLightProbesReference().GetInstanceID(), 4321);
    EXPECT_EQ(read->GetGISettings().m_IndirectOutputScale, 4.0f);
    EXPECT_EQ(read->GetGISettings().m_EnableBakedLightmaps, 0) << "stored as bool";
    EXPECT_EQ(read->GetGISettings().m_EnableRealtimeLightmaps, 1);
    const TypeTree tree = ObjectTypeTree(*read);
    // The other direction: the settings hold plain Texture references in memory but must write the
    // type name the scenes use, or stored and current types would no longer agree.
    EXPECT_STREQ(FindNodeByPath(tree.Root(), "m_Lightmaps.Array.data.m_Lightmap").GetTypeName(), "PPtr<Texture2D>");
    EXPECT_STREQ(FindNodeByPath(tree.Root(), "m_LightProbes").GetTypeName(), "PPtr<LightProbes>");
}

TEST(LightmapSettings, TheDynamicLightmapRectangleCarriesItsMetaFlag)
{
    ScopedObject<LightmapSettings> settings;
    const TypeTree tree = ObjectTypeTree(*settings);
    // The path goes through the array nodes, Array and then data, to describe one element; the
    // type tree has this node even though the array is empty.
    const TypeTreeIterator node =
        FindNodeByPath(tree.Root(), "m_EnlightenSceneMapping.m_Renderers.Array.data.dynamicLightmapSTInSystem");
    ASSERT_FALSE(node.IsNull());
    // Masked so that other flags on the node do not affect the test.
    EXPECT_EQ(node->m_MetaFlags & 0x200000u, 0x200000u);
}

// The reference visitor sees the mapping's renderers, the probes and both
// textures of every lightmap, in the stream order.
TEST(LightmapSettings, TheReferenceVisitorSeesEveryReference)
{
    ScopedObject<LightmapSettings> settings;
    // The IDs rise from 11 to 14 in the expected stream order, so the comparison at the end
    // catches a reference visited out of turn as well as a missing one.
    settings->GetEnlightenSceneMapping().m_Renderers = {RendererRecord(11, 0, 1)};
    settings->SetLightProbesReference(PPtr<LightProbes>(12));
    dynamic_array<LightmapData> lightmaps = Lightmaps(1);
    lightmaps[0].m_Lightmap = PPtr<Texture>(13);
    lightmaps[0].m_IndirectLightmap = PPtr<Texture>(14);
    settings->SetLightmaps(lightmaps);
    EXPECT_EQ(VisitedReferences(*settings), (std::vector<InstanceID>{11, 12, 13, 14}));
}
}
