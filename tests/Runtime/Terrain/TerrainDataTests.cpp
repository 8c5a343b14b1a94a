/*
 * Checks TerrainData from stored bytes to a running asset. The storage tests build an asset, write
 * it to bytes, describe those bytes with a type tree and read them back into a fresh object,
 * comparing fields, offsets and node flags. Others break one part of an asset and watch
 * CheckConsistency empty it, follow the user list and the notices sent to it, or load a written
 * file through the preload manager while the test thread pumps frames. Notices arrive as strings
 * in a shared scene event list, so a test clears that list before the step it measures.
 */
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "tests/Runtime/Terrain/TerrainFixtures.h"
#include "tests/support/PreloadFixtures.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
class TerrainDataTest : public TerrainTest
{
protected:
    void TearDown() override
    {
        // The base teardown detaches the graphics device, so the loader and then the objects read
        // from files go first, while the device is still set.
        DestroyPreloadManager();
        DestroyObjectsFromFiles();
        TerrainTest::TearDown();
    }
};

// Walks the nodes in tree order and returns the first whose field name matches, so a name used by
// several structures gives its earliest node. An unknown name gives a default iterator. The
// callers here use the node directly, so the name they pass must exist in the tree.
TypeTreeIterator FindNode(const TypeTree& tree, const char* field)
{
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
        if (std::strcmp(TypeTreeIterator(&tree, i).GetFieldName(), field) == 0)
            return TypeTreeIterator(&tree, i);
    return TypeTreeIterator();
}

// Every stored field of every structure, each with a value of its own.
void FillEveryField(TerrainData& data)
{
    // x and y weigh differently: sample (1, 0) is 0.015 and sample (0, 1) is 0.005, so samples
    // that change places do not compare equal.
    FillHeights(data, {1, Vector3f(2, 40, 3), [](int x, int y) { return (x * 3 + y) / 200.0f; }});
    data.m_Heightmap.m_Thickness = 2.5f;
    SplatDatabase& splats = data.m_SplatDatabase;
    SplatPrototype& splat = splats.m_Splats.push_back();
    // No objects are made for the ids used in this function. Storing and comparing work on the id
    // alone, so nothing has to resolve.
    splat.texture = PPtr<Texture2D>(InstanceID(1234));
    splat.normalMap = PPtr<Texture2D>(InstanceID(5678));
    splat.tileSize = Vector2f(7, 8);
    splat.tileOffset = Vector2f(1, 2);
    splat.specularMetallic = Vector4f(0.1f, 0.2f, 0.3f, 0.4f);
    splat.smoothness = 0.6f;
    splats.m_AlphaTextures.push_back(PPtr<Texture2D>(InstanceID(4321)));
    splats.m_AlphamapResolution = 64;
    splats.m_BaseMapResolution = 128;
    splats.m_ColorSpace = 1;
    splats.m_MaterialRequiresMetallic = false;
    splats.m_MaterialRequiresSmoothness = false;
    DetailDatabase& details = data.m_DetailDatabase;
    SetDetailGrid(data, 2, 2);
    // With two samples a side the four counts are 1, 2, 3 and 4, each different, so a moved or
    // lost count shows. The layer goes into patch 1, the patch whose contents
    // ExpectSameStoredFields compares.
    AddDetailLayer(data, 1, 0, 0, [](int i, int j) { return uint8_t(1 + i + 2 * j); });
    details.m_Patches[1].bounds = AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6));
    DetailPrototype& grass = details.m_DetailPrototypes.push_back();
    grass.prototypeTexture = PPtr<Texture2D>(InstanceID(2468));
    grass.minWidth = 0.5f;
    grass.maxWidth = 3;
    grass.minHeight = 0.25f;
    grass.maxHeight = 4;
    grass.noiseSpread = 0.3f;
    grass.bendFactor = 0.7f;
    grass.healthyColor = ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f);
    grass.dryColor = ColorRGBAf(0.5f, 0.6f, 0.7f, 0.8f);
    grass.lightmapFactor = 0.9f;
    grass.renderMode = 1;
    grass.usePrototypeMesh = 1;
    details.m_RandomRotations.push_back(Vector3f(0.1f, 0.2f, 0.3f));
    details.m_WavingGrassTint = ColorRGBAf(0.9f, 0.8f, 0.7f, 0.6f);
    details.m_WavingGrassStrength = 0.11f;
    details.m_WavingGrassAmount = 0.22f;
    details.m_WavingGrassSpeed = 0.33f;
    TreeInstance& tree = data.m_TreeDatabase.m_TreeInstances.push_back();
    tree.position = Vector3f(0.25f, 0.5f, 0.75f);
    tree.widthScale = 1.5f;
    tree.heightScale = 2.5f;
    tree.rotation = 0.7f;
    tree.color = ColorRGBA32(1, 2, 3, 4);
    tree.lightmapColor = ColorRGBA32(5, 6, 7, 8);
    tree.index = 0;
    tree.temporaryDistance = 99.0f;  // run-time only
    TreePrototype& prototype = data.m_TreeDatabase.m_TreePrototypes.push_back();
    prototype.prefab = PPtr<GameObject>(InstanceID(1357));
    prototype.bendFactor = 0.45f;
    // This id comes last in the order the reference visit reports, after the tree prefab's 1357.
    details.m_PreloadTextureAtlasData.push_back(PPtr<Texture2D>(InstanceID(9753)));
}

// Compares the object that was written (a) with the one read back (b). The literal sizes and ids
// are those FillEveryField puts in, so a new entry there needs a change here. The ASSERT lines
// guard the indexing after them. A failed one leaves this helper but not the calling test, which
// goes on to its next reader.
void ExpectSameStoredFields(const TerrainData& a, const TerrainData& b)
{
    const Heightmap &ha = a.m_Heightmap, &hb = b.m_Heightmap;
    // The four-iterator form of std::equal also compares lengths, so a list that came back short
    // fails instead of being read past its end.
    EXPECT_TRUE(std::equal(ha.m_Heights.begin(), ha.m_Heights.end(), hb.m_Heights.begin(), hb.m_Heights.end()));
    EXPECT_TRUE(std::equal(ha.m_MinMaxPatchHeights.begin(), ha.m_MinMaxPatchHeights.end(),
                           hb.m_MinMaxPatchHeights.begin(), hb.m_MinMaxPatchHeights.end()));
    EXPECT_EQ(ha.m_PrecomputedError.size(), hb.m_PrecomputedError.size());
    EXPECT_EQ(std::make_tuple(ha.m_Width, ha.m_Height, ha.m_Levels, ha.m_Thickness, ha.m_Scale),
              std::make_tuple(hb.m_Width, hb.m_Height, hb.m_Levels, hb.m_Thickness, hb.m_Scale));
    const SplatDatabase &sa = a.m_SplatDatabase, &sb = b.m_SplatDatabase;
    ASSERT_EQ(1u, sb.m_Splats.size());
    const SplatPrototype &pa = sa.m_Splats[0], &pb = sb.m_Splats[0];
    EXPECT_EQ(std::make_tuple(pa.texture.GetInstanceID(), pa.normalMap.GetInstanceID(), pa.tileSize, pa.tileOffset,
                              pa.specularMetallic, pa.smoothness),
              std::make_tuple(pb.texture.GetInstanceID(), pb.normalMap.GetInstanceID(), pb.tileSize, pb.tileOffset,
                              pb.specularMetallic, pb.smoothness));
    ASSERT_EQ(1u, sb.m_AlphaTextures.size());
    EXPECT_EQ(sa.m_AlphaTextures[0].GetInstanceID(), sb.m_AlphaTextures[0].GetInstanceID());
    EXPECT_EQ(std::make_tuple(sa.m_AlphamapResolution, sa.m_BaseMapResolution, sa.m_ColorSpace,
                              sa.m_MaterialRequiresMetallic, sa.m_MaterialRequiresSmoothness),
              std::make_tuple(sb.m_AlphamapResolution, sb.m_BaseMapResolution, sb.m_ColorSpace,
                              sb.m_MaterialRequiresMetallic, sb.m_MaterialRequiresSmoothness));
    const DetailDatabase &da = a.m_DetailDatabase, &db = b.m_DetailDatabase;
    // The 2 x 2 grid gives four patches. Patch 1 is the one with bounds and a layer of its own.
    ASSERT_EQ(4u, db.m_Patches.size());
    EXPECT_EQ(da.m_Patches[1].bounds.GetCenter(), db.m_Patches[1].bounds.GetCenter());
    EXPECT_EQ(da.m_Patches[1].bounds.GetExtent(), db.m_Patches[1].bounds.GetExtent());
    EXPECT_TRUE(std::equal(da.m_Patches[1].numberOfObjects.begin(), da.m_Patches[1].numberOfObjects.end(),
                           db.m_Patches[1].numberOfObjects.begin(), db.m_Patches[1].numberOfObjects.end()));
    EXPECT_EQ(1u, db.m_Patches[1].layerIndices.size());
    ASSERT_EQ(1u, db.m_DetailPrototypes.size());
    const DetailPrototype &ga = da.m_DetailPrototypes[0], &gb = db.m_DetailPrototypes[0];
    EXPECT_EQ(std::make_tuple(ga.prototypeTexture.GetInstanceID(), ga.minWidth, ga.maxWidth, ga.minHeight,
                              ga.maxHeight, ga.noiseSpread, ga.bendFactor, ga.lightmapFactor, ga.renderMode,
                              ga.usePrototypeMesh),
              std::make_tuple(gb.prototypeTexture.GetInstanceID(), gb.minWidth, gb.maxWidth, gb.minHeight,
                              gb.maxHeight, gb.noiseSpread, gb.bendFactor, gb.lightmapFactor, gb.renderMode,
                              gb.usePrototypeMesh));
    // One channel stands for each colour, and the channels differ from check to check: blue here,
    // alpha for the dry colour and green for the grass tint.
    EXPECT_EQ(ga.healthyColor.b, gb.healthyColor.b);
    EXPECT_EQ(ga.dryColor.a, gb.dryColor.a);
    EXPECT_EQ(std::make_tuple(da.m_PatchCount, da.m_PatchSamples, da.m_WavingGrassTint.g, da.m_WavingGrassStrength,
                              da.m_WavingGrassAmount, da.m_WavingGrassSpeed),
              std::make_tuple(db.m_PatchCount, db.m_PatchSamples, db.m_WavingGrassTint.g, db.m_WavingGrassStrength,
                              db.m_WavingGrassAmount, db.m_WavingGrassSpeed));
    ASSERT_EQ(1u, db.m_RandomRotations.size());
    EXPECT_EQ(da.m_RandomRotations[0], db.m_RandomRotations[0]);
    ASSERT_EQ(1u, db.m_PreloadTextureAtlasData.size());
    EXPECT_EQ(9753, db.m_PreloadTextureAtlasData[0].GetInstanceID());
    ASSERT_EQ(1u, b.m_TreeDatabase.m_TreeInstances.size());
    const TreeInstance& ta = a.m_TreeDatabase.m_TreeInstances[0];
    const TreeInstance& tb = b.m_TreeDatabase.m_TreeInstances[0];
    EXPECT_EQ(std::make_tuple(ta.position, ta.widthScale, ta.heightScale, ta.rotation, ta.index),
              std::make_tuple(tb.position, tb.widthScale, tb.heightScale, tb.rotation, tb.index));
    // Compares the four one-byte channels together, so their order counts too.
    EXPECT_EQ(0, std::memcmp(&ta.color, &tb.color, 4));
    EXPECT_EQ(0, std::memcmp(&ta.lightmapColor, &tb.lightmapColor, 4));
    ASSERT_EQ(1u, b.m_TreeDatabase.m_TreePrototypes.size());
    EXPECT_EQ(1357, b.m_TreeDatabase.m_TreePrototypes[0].prefab.GetInstanceID());
    EXPECT_EQ(0.45f, b.m_TreeDatabase.m_TreePrototypes[0].bendFactor);
    // Run-time values come back at their defaults.
    EXPECT_EQ(0.0f, tb.temporaryDistance);
    EXPECT_TRUE(gb.vertices.empty());
    // Reading the fields makes neither the base map nor the atlas. Both appear after a full load,
    // which the loader test at the end of this file checks.
    EXPECT_EQ(nullptr, b.m_SplatDatabase.m_BaseMap.Dereference());
    EXPECT_EQ(nullptr, b.m_DetailDatabase.GetAtlas());
}

TEST_F(TerrainDataTest, RoundTripsThroughEveryBackendWithTheRunTimeValuesAtTheirDefaults)
{
    ScopedObject<TerrainData> data;
    FillEveryField(*data.object);
    // Written once and read by each reader from the same bytes, so a difference between two
    // readers comes from the reader and not from the writer.
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*data.object, 0);
    const TypeTree tree = ObjectTypeTree(*data.object);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        // A fresh object for each reader, so a value left by an earlier one cannot hide a field
        // that the current reader skips.
        ScopedObject<TerrainData> back;
        ASSERT_TRUE(ReadObjectBytes(*back.object, bytes, tree, reader));
        ExpectSameStoredFields(*data.object, *back.object);
    }
    // The reference visit meets the eight references in the stated order.
    EXPECT_EQ((std::vector<InstanceID>{1234, 5678, 4321, 0, 2468, 1357, 9753}), VisitedReferences(*data.object));
}

// Pins the stored layout by counting bytes. The variable parts are chosen so that padding is
// needed: three layer bytes, one count byte and an odd number of two-byte heights. A field added,
// removed or reordered in front of the heights shifts the offsets computed here.
TEST_F(TerrainDataTest, TheStoredLayoutPadsTheHeightsAndDescribesItsFlags)
{
    ScopedObject<TerrainData> data;
    FillHeights(*data.object, {0, Vector3f(1, 1, 1), [](int, int) { return 0.5f; }});  // 17 x 17: odd
    SetDetailGrid(*data.object, 1, 1);
    DetailPatch& patch = data.object->m_DetailDatabase.m_Patches[0];
    // Three one-byte indices need one byte of padding, and the single count below needs three.
    patch.layerIndices.assign({1, 2, 3});
    patch.numberOfObjects.assign({9});
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*data.object, 0);
    // Name (4), splats (4 + 4 + 3 x 4 + 2 bytes + 2 pad), details: patches count
    // 4, then the patch: 24 + 4 + 3 + 1 + 4 + 1 + 3.
    const size_t splats = 4 + 4 + 4 + 4 + 4 + 1 + 1 + 2;
    // 4 + 24 + 4 = 32. The count byte is then looked for at 32 + 24 + 4 + 3 + 1 + 4 = 68. Without
    // the pad byte after the layers it would sit at 67.
    const size_t patchStart = 4 + splats + 4;
    EXPECT_EQ(9u, bytes[patchStart + 24 + 4 + 3 + 1 + 4]) << "the count byte after the padded layers";
    // 32 for the start, 40 for the patch and 56 for the detail fields after it make 128, where the
    // heights begin with their count.
    const size_t detailsEnd = patchStart + 40 + 4 + 4 + 4 + 4 + 16 + 12 + 4 + 4 + 4;
    int32_t heights = 0;
    // Copied out with memcpy because the buffer holds plain bytes, which must not be read through
    // an int32_t pointer.
    std::memcpy(&heights, &bytes[detailsEnd], 4);
    EXPECT_EQ(289, heights);
    // 128 + 4 + 578 + 2 = 712. The 289 heights take 578 bytes, two short of a multiple of four, so
    // two bytes of padding follow them.
    const size_t errors = detailsEnd + 4 + 289 * 2 + 2;
    EXPECT_EQ(0u, errors % 4) << "the errors start on a multiple of four";
    int32_t errorCount = 0;
    std::memcpy(&errorCount, &bytes[errors], 4);
    EXPECT_EQ(1, errorCount);

    const TypeTree tree = ObjectTypeTree(*data.object);
    for (const char* field : {"m_SplatDatabase", "m_DetailDatabase", "m_Heightmap", "rgba"})
        EXPECT_TRUE(FindNode(tree, field).GetNode().m_MetaFlags & kHideInEditorMask) << field;
    for (const char* field : {"m_Heights", "m_MaterialRequiresSmoothness"})
        EXPECT_TRUE(FindNode(tree, field).GetNode().m_MetaFlags & kAlignBytesFlag) << field;
    const TypeTreeIterator layers = FindNode(tree, "layerIndices");
    // The alignment of this list is marked on the node right after the field's own node, which is
    // the list's Array node. Looking at the field node alone would miss it.
    EXPECT_TRUE(tree.GetNode(layers.GetIndex() + 1).m_MetaFlags & kAlignBytesFlag) << "the Array node is aligned";
    EXPECT_TRUE(FindNode(tree, "m_Scale").GetNode().m_MetaFlags & kFlowStyleMask);
    EXPECT_TRUE(FindNode(tree, "tileSize").GetNode().m_MetaFlags & kFlowStyleMask);
    // The tree describes the type and not the contents, so the prototype's element node is present
    // although this asset holds no detail prototypes. Type and version must both match to be
    // counted.
    size_t prototypes = 0;
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
        if (std::strcmp(TypeTreeIterator(&tree, i).GetTypeName(), "DetailPrototype") == 0 && tree.GetNode(i).m_Version == 2)
            ++prototypes;
    EXPECT_EQ(1u, prototypes) << "the element node, at version 2";
    // Tree order is the order in the stream, so this fixes the thickness as stored ahead of the
    // levels.
    EXPECT_LT(FindNode(tree, "m_Thickness").GetIndex(), FindNode(tree, "m_Levels").GetIndex());
}

// The same bytes are read twice and only the version named in the type tree changes. Under version
// 1 the mesh flag follows from whether the prototype reference resolves. Under version 2 the
// stored flag stands.
TEST_F(TerrainDataTest, AVersionOneDetailPrototypeIsAMeshWhenItsPrototypeResolves)
{
    GameObject& bush = MakeGameObject("bush");
    ScopedObject<TerrainData> data;
    DetailDatabase& details = data.object->m_DetailDatabase;
    // The bush is a live object during the read, which is what lets this reference resolve.
    details.m_DetailPrototypes.push_back().prototype = PPtr<GameObject>(&bush);
    // Both stored flags contradict what version 1 derives: 0 beside a live prototype and 1 beside
    // none. Version 1 must therefore give 1 and 0, version 2 the stored 0 and 1, and neither can
    // pass by using the other's rule.
    details.m_DetailPrototypes.back().usePrototypeMesh = 0;
    details.m_DetailPrototypes.push_back().usePrototypeMesh = 1;  // no prototype
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*data.object, 0);
    for (const bool versionOne : {true, false})
    {
        SCOPED_TRACE(versionOne ? "version 1" : "version 2");
        ScopedObject<TerrainData> back;
        ASSERT_TRUE(ReadObjectBytes(*back.object, bytes, TerrainTypeTree(*data.object, versionOne), Reader::Converting));
        ASSERT_EQ(2u, back.object->m_DetailDatabase.m_DetailPrototypes.size());
        EXPECT_EQ(versionOne ? 1 : 0, back.object->m_DetailDatabase.m_DetailPrototypes[0].usePrototypeMesh);
        EXPECT_EQ(versionOne ? 0 : 1, back.object->m_DetailDatabase.m_DetailPrototypes[1].usePrototypeMesh);
    }
}

// Outside data that disagrees with what the readers assume: that part is
// emptied with the message, the rest stays, and every reader is safe.
TEST_F(TerrainDataTest, DamagedPartsAreEmptiedWithTheMessageAndTheRestStays)
{
    // One row of damage. The reason is also the text expected inside the message, so the two must
    // match word for word. The three flags name the part that has to be empty afterwards, one part
    // in each row.
    struct Case
    {
        const char* reason;
        std::function<void(TerrainData&)> damage;
        bool heightsGo, detailsGo, splatsGo;
    };
    // Each row breaks one value and leaves the rest consistent. A patch count of 3, for example,
    // asks for 3 x 3 = 9 patches, which the grid made in the loop does not hold.
    const Case cases[] = {
        {"heightmap levels", [](TerrainData& d) { d.m_Heightmap.m_Levels = 9; }, true, false, false},
        {"heightmap size", [](TerrainData& d) { d.m_Heightmap.m_Width = 34; }, true, false, false},
        {"heightmap samples", [](TerrainData& d) { d.m_Heightmap.m_Heights.pop_back(); }, true, false, false},
        {"heightmap patches", [](TerrainData& d) { d.m_Heightmap.m_MinMaxPatchHeights.pop_back(); }, true, false, false},
        {"heightmap scale", [](TerrainData& d) { d.m_Heightmap.m_Scale.y = NAN; }, true, false, false},
        {"heightmap thickness", [](TerrainData& d) { d.m_Heightmap.m_Thickness = -1; }, true, false, false},
        {"detail patch count", [](TerrainData& d) { d.m_DetailDatabase.m_PatchCount = 3; }, false, true, false},
        {"detail patch samples", [](TerrainData& d) { d.m_DetailDatabase.m_PatchSamples = 65; }, false, true, false},
        {"detail counts", [](TerrainData& d) { d.m_DetailDatabase.m_Patches[0].numberOfObjects.pop_back(); }, false, true, false},
        {"splat layers", [](TerrainData& d) { d.m_SplatDatabase.m_Splats.resize_initialized(33); }, false, false, true},
        {"alphamap resolution", [](TerrainData& d) { d.m_SplatDatabase.m_AlphamapResolution = 8; }, false, false, true},
        {"base map resolution", [](TerrainData& d) { d.m_SplatDatabase.m_BaseMapResolution = 5000; }, false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reason);
        TerrainData& data = MakeTerrainData("ground", {1, Vector3f(1, 10, 1), [](int x, int) { return x / 40.0f; }});
        // Details and splats are filled as well as heights, so a check that empties more than the
        // damaged part is noticed.
        SetDetailGrid(data, 2, 4);
        AddDetailLayer(data, 0, 0, 0, [](int, int) { return uint8_t(2); });
        data.m_DetailDatabase.m_DetailPrototypes.push_back();
        data.m_SplatDatabase.m_Splats.push_back();
        c.damage(data);
        // Opened after the damage is done. Exactly one message must follow, so a part reported
        // twice fails as well as one not reported.
        LogCapture log;
        data.CheckConsistency();
        EXPECT_EQ(1u, log.CountContaining(std::string("TerrainData 'ground' is damaged (") + c.reason + ") and was emptied"))
            << log.AllText();
        EXPECT_EQ(c.heightsGo, data.m_Heightmap.m_Heights.empty());
        EXPECT_EQ(c.detailsGo, data.m_DetailDatabase.m_Patches.empty());
        EXPECT_EQ(c.splatsGo, data.m_SplatDatabase.m_Splats.empty());
        // What loading and drawing ask next answers as for an empty terrain.
        data.OnAfterLoad(0);
        // Binds only when the heights were emptied: there must then be no physics height field.
        // For the other rows it claims nothing.
        EXPECT_FALSE(c.heightsGo && data.m_Heightmap.PhysicsHeightField() != nullptr);
        EXPECT_TRUE(std::isfinite(data.m_Heightmap.InterpolatedHeightAt(0.5f, 0.5f)));
        // The result is dropped. The call is here to show that an emptied heightmap can still be
        // asked for bounds.
        data.m_Heightmap.PatchBounds(0, 0, 1);
        // An emptied detail part may give no mesh. A mesh that is returned belongs to the caller,
        // who destroys it.
        if (Mesh* mesh = data.m_DetailDatabase.BuildPatchMesh(0, 0, 2, 1.0f, data.m_Heightmap.TerrainSize()))
            DestroySingleObject(mesh);
        DestroySingleObject(&data);
    }
}

// Follows one user list through registration, notices, the loss of a user, a load and the end of
// the asset. The steps build on each other, so the expected counts depend on their order.
TEST_F(TerrainDataTest, UsersStaySortedAndHearEveryNoticeInTheirOrder)
{
    ScopedObject<TerrainData> data;
    GameObject& a = MakeGameObject("a");
    GameObject& b = MakeGameObject("b");
    GameObject& c = MakeGameObject("c");
    GameObject& bare = MakeGameObject("bare");
    for (GameObject* object : {&a, &b, &c})
        AddTestComponent<TestListener>(*object, object->GetName());
    data.object->NotifyUsers(8);  // no users: nothing
    // The first object is registered twice and the order is mixed. With null added below, the list
    // should hold a, b, c, bare and 0, which makes five.
    for (GameObject* object : {&c, &a, &b, &a, &bare})
        data.object->RegisterUser(object);
    data.object->RegisterUser(nullptr);
    // This is a reference to the asset's own list, so the sizes checked later follow each change.
    // It must not be used once the asset is destroyed.
    const dynamic_array<InstanceID>& users = data.object->GetUsers();
    ASSERT_EQ(5u, users.size()) << "the same object once; null as 0";
    EXPECT_TRUE(std::is_sorted(users.begin(), users.end()));
    EXPECT_TRUE(data.object->HasUser(nullptr));
    data.object->UnregisterUser(nullptr);
    // Removing an object that was never registered changes nothing: taking out null brings five
    // down to four, and this call leaves it there.
    data.object->UnregisterUser(&MakeGameObject("stranger"));
    EXPECT_EQ(4u, users.size());

    SceneEvents().clear();
    data.object->NotifyUsers(8);
    // The expected events are built by walking the sorted list, so the comparison covers order as
    // well as number. The bare object is left out because it has no listener yet and records
    // nothing.
    std::vector<std::string> expected;
    for (InstanceID id : users)
        if (id != bare.GetInstanceID())
            expected.push_back(std::string(static_cast<GameObject*>(PPtr<GameObject>(id))->GetName()) + ".OnTerrainChanged(8)");
    EXPECT_EQ(expected, SceneEventsContaining("OnTerrainChanged"));

    // A user destroyed since is passed over and stays listed.
    DestroyObjectChecked(&b);
    SceneEvents().clear();
    data.object->NotifyUsers(1);
    // Only a and c can answer now: b is gone and bare still has no listener. The list keeps its
    // four entries all the same.
    EXPECT_EQ(2u, SceneEventsContaining("OnTerrainChanged(1)").size());
    EXPECT_EQ(4u, users.size());

    // A load tells them twice to flush; deletion tells them once that it goes.
    AddTestComponent<TestListener>(bare, "bare");
    SceneEvents().clear();
    data.object->OnAfterLoad(0);
    EXPECT_EQ(6u, SceneEventsContaining("OnTerrainChanged(8)").size()) << "three users, two notices each";
    SceneEvents().clear();
    DestroySingleObject(data.object);
    // The scoped holder would otherwise destroy the asset a second time at the end of the test.
    data.object = nullptr;
    EXPECT_EQ(3u, SceneEventsContaining("OnTerrainChanged(256)").size());
}

// Runs preload frames on the calling thread until the condition holds, or gives up after 20
// seconds and returns false, so a stuck load fails the test instead of hanging it. The condition
// is tested before each frame, so one that already holds costs no frame, and a caller can put work
// of its own into it.
bool FramesUntil(const std::function<bool()>& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        GetPreloadManager().UpdatePerFrame();
        // The short sleep gives the loader's thread time to run between frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The written asset through the real loader (its threaded step on the
// loader's thread, then the main thread's), in both byte orders: it answers
// for its ground, has made its alphamap and base map, and a damaged detail
// part is emptied on the loader's thread.
TEST_F(TerrainDataTest, AWrittenAssetLoadsThroughTheLoaderInBothByteOrders)
{
    for (const bool bigEndian : {false, true})
    {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        TerrainData& made = MakeTerrainData("island", {1, Vector3f(2, 30, 2), [](int x, int y) { return (x + y) / 80.0f; }});
        made.m_SplatDatabase.m_Splats.push_back();
        made.m_SplatDatabase.m_AlphamapResolution = 32;
        made.m_SplatDatabase.m_BaseMapResolution = 64;
        SetDetailGrid(made, 2, 4);
        made.m_DetailDatabase.m_PatchCount = 5;  // damaged
        const std::string path = TestPath(bigEndian ? "island-be.assets" : "island-le.assets");
        ForgetStoredFile(path);
        ASSERT_TRUE(WriteTerrainFile(path, made, bigEndian, false));
        // Sampled before the asset is destroyed and compared exactly after the load, so the
        // heights must come through both byte orders without any rounding.
        const float expected = made.m_Heightmap.InterpolatedHeightAt(0.3f, 0.6f);
        // With the written asset gone, what is found under the file's id later can only be the
        // copy the loader made.
        DestroySingleObject(&made);

        LogCapture log;
        // Another asset is read on the main thread while the loader's thread reads this one.
        TerrainData& other = MakeTerrainData("beside", {1, Vector3f(1, 5, 1), [](int x, int) { return x / 32.0f; }});
        // The sum keeps the results of the concurrent readings in use, and checking it afterwards
        // shows that they gave real heights.
        float sum = 0.0f;
        InstanceID id = GetPersistentManager().GetInstanceIDForPath(path, 1);
        LoadOperation* operation = new LoadOperation(&id, 1);
        GetPreloadManager().Enqueue(operation);
        // The condition does a height and a normal lookup on the other asset before each frame, so
        // main-thread reads overlap with the load.
        ASSERT_TRUE(FramesUntil([&] {
            sum += other.m_Heightmap.InterpolatedHeightAt(0.5f, 0.25f) + other.m_Heightmap.SobelNormal(3, 4).y;
            return operation->IsDone();
        }));
        EXPECT_GT(sum, 0.0f);
        DestroySingleObject(&other);
        // The operation is released before the asset is looked up: the loaded object does not
        // depend on it.
        operation->Release();
        auto* loaded = static_cast<TerrainData*>(FindLoadedObject(id));
        ASSERT_NE(nullptr, loaded);
        EXPECT_EQ(expected, loaded->m_Heightmap.InterpolatedHeightAt(0.3f, 0.6f));
        EXPECT_NE(nullptr, loaded->m_Heightmap.PhysicsHeightField());
        ASSERT_EQ(1, loaded->m_SplatDatabase.GetAlphamapCount());
        EXPECT_EQ(32, loaded->m_SplatDatabase.GetAlphamap(0)->GetDataWidth());
        ASSERT_NE(nullptr, loaded->m_SplatDatabase.m_BaseMap.Dereference());
        EXPECT_EQ(64, loaded->m_SplatDatabase.m_BaseMap->GetDataWidth());
        EXPECT_EQ(1u, log.CountContaining("TerrainData 'island' is damaged (detail patch count) and was emptied"));
        EXPECT_TRUE(loaded->m_DetailDatabase.m_Patches.empty());
        // Emptying the patches does not stop the load from making the atlas.
        EXPECT_NE(nullptr, loaded->m_DetailDatabase.GetAtlas());
    }
}
}  // namespace
}  // namespace orvex::test
