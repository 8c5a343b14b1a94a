/*
 * Runs the Terrain component and its manager inside a small scene. The fixture supplies the shared
 * asset, the camera, the manager and a recording graphics device. A cull gives each terrain it
 * covers a renderer set for that camera and brings it up to date, EndFrame closes the pass, and
 * the tests read the sets, patches, materials and recorded draws in between. Most cases turn on
 * timing: what takes effect at once, what waits for the next cull, and what disappears when a
 * camera, a neighbour or an owned object goes first.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/SplatMaterialSet.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Camera/RenderFixture.h"
#include "tests/Runtime/Terrain/TerrainFixtures.h"
#include "tests/Runtime/Terrain/TerrainSceneFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{

// Checks the defaults, then sets fields, writes the component once and reads those bytes back with
// each reader. The two lightmap slots get different data, an index in slot 1 and a scale and
// offset in slot 0, so mixed-up slots would show.
TEST_F(TerrainSceneTest, TheComponentStoresItsFieldsAndAppliesReadReferences)
{
    ScopedObject<Terrain> terrain;
    EXPECT_EQ(5.0f, terrain.object->m_HeightmapPixelError);
    EXPECT_EQ(0xFFFF, terrain.object->GetLightmapIndex(0));
    EXPECT_EQ(7, terrain.object->m_RenderFlags);
    Orvex::Material* templ = Orvex::Material::CreateMaterialFromShaderText(ShaderWithPasses("Test/T", {"ForwardBase"}), 0);
    terrain.object->SetTerrainData(PPtr<TerrainData>(data));
    terrain.object->SetMaterialTemplate(templ);
    terrain.object->m_TreeDistance = 321;
    terrain.object->m_HeightmapMaximumLOD = 2;
    terrain.object->m_DrawTreesAndFoliage = false;
    terrain.object->m_LegacySpecular = ColorRGBA32(1, 2, 3, 4);
    terrain.object->SetLightmapIndex(9, 1);
    terrain.object->SetLightmapTilingOffset(Vector4f(2, 3, 4, 5), 0);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*terrain.object, 0);
    const TypeTree tree = ObjectTypeTree(*terrain.object);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ScopedObject<Terrain> back;
        ASSERT_TRUE(ReadObjectBytes(*back.object, bytes, tree, reader));
        EXPECT_EQ(data->GetInstanceID(), back.object->GetTerrainData().GetInstanceID());
        EXPECT_EQ(templ->GetInstanceID(), back.object->GetMaterialTemplate().GetInstanceID());
        EXPECT_EQ(321.0f, back.object->m_TreeDistance);
        EXPECT_EQ(2, back.object->m_HeightmapMaximumLOD);
        EXPECT_FALSE(back.object->m_DrawTreesAndFoliage);
        EXPECT_EQ(3, back.object->m_LegacySpecular.b);
        EXPECT_EQ(9, back.object->GetLightmapIndex(1));
        EXPECT_EQ(4.0f, back.object->GetLightmapTilingOffset(0).z);
    }
    // The leading 0 is a reference that was left unset on this terrain. The visit reports it too,
    // in its place ahead of the asset and the material.
    EXPECT_EQ((std::vector<InstanceID>{0, data->GetInstanceID(), templ->GetInstanceID()}),
              VisitedReferences(*terrain.object));
    // The quad: four corners, two triangles, hidden.
    Mesh* quad = terrain.object->GetQuadMesh();
    ASSERT_NE(nullptr, quad);
    EXPECT_EQ(quad, terrain.object->GetQuadMesh()) << "made once";
    EXPECT_EQ(61u, quad->GetHideFlags());
    EXPECT_EQ(4u, quad->GetVertexCount());
    EXPECT_EQ(6u, quad->GetSubMeshes()[0].indexCount);
    // The terrain merely refers to the template. No scoped holder owns it, so the test destroys
    // it.
    DestroySingleObject(templ);
}

TEST_F(TerrainSceneTest, LightmapSettersStoreRefuseAndReachTheRenderersOnlyOnChange)
{
    Terrain& terrain = MakeTerrain("ground", Vector3f::zero, data);
    // Renderer sets are made by culling. Without this pass there would be no renderer for the
    // setters to reach.
    Cull(*camera);
    ASSERT_EQ(1u, terrain.GetRendererSets().size());
    TerrainRenderer& r = *terrain.GetRendererSets()[0].patches;
    struct Case
    {
        int value;
        uint16_t stored;
        // Both -1 and 65535 mean no lightmap and are stored as 0xFFFF without a message. Values
        // outside that range are refused with an error and also end as 0xFFFF. Merely cut to 16
        // bits, 70000 would become 4464 and -7 would become 65529, both looking like real indices.
        bool error;
    } cases[] = {{5, 5, false}, {-1, 0xFFFF, false}, {65535, 0xFFFF, false}, {70000, 0xFFFF, true}, {-7, 0xFFFF, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        // Starting from 3 each time makes every row a real change. The log is opened afterwards,
        // so it holds messages of the tested call alone.
        terrain.SetLightmapIndex(3, 0);
        LogCapture log;
        terrain.SetLightmapIndex(c.value, 0);
        EXPECT_EQ(c.stored, terrain.GetLightmapIndex(0));
        EXPECT_EQ(c.stored, r.GetLightmapIndex(0));
        EXPECT_EQ(c.error ? 1u : 0u, log.CountContaining("Lightmap index must be less than 65535"));
    }
    terrain.SetLightmapIndex(4, 0);
    terrain.OffsetLightmapIndex(3);
    EXPECT_EQ(7, r.GetLightmapIndex(0));
    terrain.SetLightmapIndex(-1, 0);
    // 0xFFFF is a marker and not a number to add to. Plain 16-bit addition of 3 would wrap it
    // round to 2.
    terrain.OffsetLightmapIndex(3);
    EXPECT_EQ(0xFFFF, terrain.GetLightmapIndex(0)) << "none stays none";

    // The same scale and offset again does not reach the renderers.
    r.SetLightmapTilingOffset(0, Vector4f(9, 9, 9, 9));
    terrain.SetLightmapTilingOffset(Vector4f(1, 1, 0, 0), 0);
    EXPECT_EQ(9.0f, r.GetLightmapTilingOffset(0).x);
    // The dynamic slot goes through the dynamic UV transform.
    terrain.SetDynamicUVST(Vector4f(2, 2, 0.5f, 0.5f));
    terrain.SetLightmapTilingOffset(Vector4f(1, 1, 0, 0), 1);
    const Vector4f st = r.GetLightmapTilingOffset(1);
    EXPECT_EQ(2.0f, st.x);
    EXPECT_EQ(2.0f, st.y);
    EXPECT_EQ(0.5f, st.z);
    EXPECT_EQ(0.5f, st.w);
}

TEST_F(TerrainSceneTest, CamerasDrawThePatchesThroughTheRenderLoop)
{
    Terrain& terrain = MakeTerrain("ground", Vector3f::zero, data);
    ASSERT_EQ(&terrain, manager->GetFirstTerrain());
    // Draws recorded while the scene was set up must not count towards the patches below.
    device.draws.clear();
    GetCameraRegistry()->RenderCameras();
    ASSERT_EQ(1u, terrain.GetRendererSets().size());
    TerrainRenderer& r = *terrain.GetRendererSets()[0].patches;
    size_t drawn = 0;
    for (size_t i = 0; i < r.GetPatchCount(); ++i)
        drawn += r.GetPatches()[i].state == TerrainPatch::kDrawn ? 1 : 0;
    ASSERT_GT(drawn, 1u) << "levels chosen by distance";
    size_t patchDraws = 0;
    // A patch is recognised by its shape in the recorded draws: 17 x 17 = 289 vertices of 32 bytes
    // each.
    for (const RecordingGfxDevice::DrawnRange& d : device.draws)
        patchDraws += d.stride == 32 && d.range.vertexCount == 289 ? 1 : 0;
    EXPECT_GT(patchDraws, 1u) << "the patches in view, each one indexed draw";
    // The drawn state comes from the choice of level and says nothing about the view, so there can
    // be more patches in that state than draws.
    EXPECT_LE(patchDraws, drawn) << "patches outside the view are culled";
    EXPECT_EQ(0u, camera->GetIntermediateRenderers().size()) << "node renderers last one frame";

    // Heightmap only: every drawn patch is near (splat materials), none the base map.
    terrain.m_RenderFlags = Terrain::kRenderHeightmap;
    // A distance of 1 would otherwise push far patches onto the base map, so the near flags found
    // below come from the render flags.
    terrain.m_SplatMapDistance = 1.0f;
    Cull(*camera);
    for (size_t i = 0; i < r.GetPatchCount(); ++i)
    {
        if (r.GetPatches()[i].state == TerrainPatch::kDrawn)
        {
            EXPECT_TRUE(r.GetPatches()[i].flags & TerrainPatch::kNear) << i;
        }
    }
    Orvex::Material* baseMap = terrain.GetBaseMapMaterial();
    ASSERT_NE(nullptr, baseMap);
    // Read before EndFrame, because the camera's node renderers last for one frame.
    const IntermediateRenderers& list = camera->GetIntermediateRenderers();
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_NE(baseMap->GetInstanceID(), list.GetNodes()[i].renderer->GetMaterialID(0).GetInstanceID());
    EndFrame(*camera);

    // Unloaded resources come back at the next draw.
    manager->UnloadRenderResources();
    // With the log cleared after the unload, a vertex buffer creation found below belongs to the
    // new draw, which shows that the buffers had been released.
    device.ClearLog();
    GetCameraRegistry()->RenderCameras();
    EXPECT_GT(device.CountCalls("CreateVertexBuffer"), 0);
}

// A pass that destroys every object from a list taken beforehand reaches the
// objects terrain code made before their owners: the owners must find them gone.
TEST_F(TerrainSceneTest, ObjectsTheTerrainMadeDestroyedFirstAreNotDestroyedAgainByTheirOwners)
{
    Terrain& terrain = MakeTerrain("ground", Vector3f::zero, data);
    // The steps from here to the quad mesh bring the terrain's own objects into being, since
    // several are made only when first drawn or asked for. The asserts then make sure that there
    // is something to destroy.
    GetCameraRegistry()->RenderCameras();
    data->m_DetailDatabase.OnLoaded();
    ASSERT_NE(nullptr, terrain.GetQuadMesh());
    ASSERT_NE(nullptr, terrain.GetBaseMapMaterial());
    ASSERT_NE(nullptr, data->m_SplatDatabase.GetBaseMap());
    ASSERT_NE(nullptr, data->m_SplatDatabase.GetSpecularMetallicMap());
    ASSERT_NE(nullptr, data->m_DetailDatabase.GetAtlas());
    dynamic_array<Orvex::Material*> passes(kMemTempAlloc);
    terrain.GetSplatMaterialSet()->GetPassMaterials(passes);
    ASSERT_FALSE(passes.empty());

    std::vector<Object*> objects;
    FindObjectsOfType(0, &objects, true);
    // Ids are collected instead of pointers, and each object is looked up again just before it is
    // destroyed.
    std::vector<InstanceID> made;
    for (Object* object : objects)
        if (object->GetHideFlags() == kTerrainObjectHideFlags)
            made.push_back(object->GetInstanceID());
    // Six is the least the asserts above allow: the quad, the base map material, the base map, the
    // metallic map, the atlas and one pass material.
    ASSERT_GE(made.size(), 6u);
    for (InstanceID id : made)
        DestroySingleObject(FindLoadedObject(id));

    EXPECT_EQ(nullptr, terrain.GetBaseMapMaterial());
    EXPECT_EQ(nullptr, data->m_SplatDatabase.GetSpecularMetallicMap());
    EXPECT_EQ(nullptr, data->m_DetailDatabase.GetAtlas());
    // The list still holds pointers to destroyed materials, so it is emptied before it is filled
    // again.
    passes.clear();
    terrain.GetSplatMaterialSet()->GetPassMaterials(passes);
    EXPECT_TRUE(passes.empty());
    EXPECT_NE(nullptr, terrain.GetQuadMesh()) << "made again when asked";
    // The component and its asset then go, each destroying only what still lives.
    DestroyGameObjectHierarchy(terrain.GetGameObject());
    DestroySingleObject(data);
    // The fixture shares this pointer, so it is cleared once the asset is gone.
    data = nullptr;
}

// Follows the lifetime of renderer sets, one for each camera that has culled the terrain. Sets are
// dropped by a move, by age or with their camera, and the age check runs only in passes that cull
// the terrain.
TEST_F(TerrainSceneTest, MovesRebuildOnceUnseenSetsLiveAHundredFramesAndOtherLayersAreLeft)
{
    Terrain& terrain = MakeTerrain("ground", Vector3f::zero, data);
    Camera& second = MakeCamera("second", Vector3f(128, 30, 300));
    Cull(*camera);
    EndFrame(*camera);
    Cull(second);
    EndFrame(second);
    ASSERT_EQ(2u, terrain.GetRendererSets().size());
    const TerrainRenderer* before = terrain.GetRendererSets()[0].patches;

    // A move: the sets go once and the first camera's comes back at the new place.
    terrain.GetTransformPtr()->SetPosition(Vector3f(10, 0, 0));
    Cull(*camera);
    EndFrame(*camera);
    // The move drops the sets of both cameras and only the first has culled since, so one is left.
    ASSERT_EQ(1u, terrain.GetRendererSets().size());
    EXPECT_NE(before, terrain.GetRendererSets()[0].patches);
    EXPECT_EQ(10.0f, terrain.GetRendererSets()[0].patches->GetPosition().x);
    const TerrainRenderer* moved = terrain.GetRendererSets()[0].patches;
    Cull(*camera);
    EndFrame(*camera);
    EXPECT_EQ(moved, terrain.GetRendererSets()[0].patches) << "not rebuilt again";

    // The second camera sees it once more, then only the first draws: its
    // set stays 100 frames and goes on the 101st.
    Cull(second);
    EndFrame(second);
    ASSERT_EQ(2u, terrain.GetRendererSets().size());
    // The second camera culled last before frame 1, so its set is 100 frames old at frame 100 and
    // still there. At frame 101 it is over the limit and goes.
    for (int frame = 1; frame <= 101; ++frame)
    {
        NextFrame();
        Cull(*camera);
        EndFrame(*camera);
        ASSERT_EQ(frame <= 100 ? 2u : 1u, terrain.GetRendererSets().size()) << frame;
    }

    // A camera whose mask leaves the terrain's layer: not culled, not pruned.
    Cull(second);
    EndFrame(second);
    terrain.GetGameObject().SetLayer(5);
    camera->SetCullingMask(~(1u << 5));
    // 150 frames is well past the limit of 100, yet both sets must still be there after the cull
    // below: a terrain whose layer is masked out is not looked at.
    for (int frame = 0; frame < 150; ++frame)
        NextFrame();
    Cull(*camera);
    EXPECT_TRUE(manager->GetCulledTerrains().empty());
    EXPECT_EQ(2u, terrain.GetRendererSets().size());
    EndFrame(*camera);
    // A destroyed camera's set is pruned by the next pass that culls the terrain.
    DestroyGameObjectHierarchy(second.GetGameObject());
    // The mask is opened again because pruning needs a pass that takes in the terrain.
    camera->SetCullingMask(~0u);
    Cull(*camera);
    EndFrame(*camera);
    ASSERT_EQ(1u, terrain.GetRendererSets().size());
    EXPECT_EQ(camera->GetInstanceID(), terrain.GetRendererSets()[0].camera);
}

TEST_F(TerrainSceneTest, TheListHeightsBoundsAndNoticesAnswerAsTheModuleSays)
{
    EXPECT_EQ(nullptr, manager->GetFirstTerrain());
    Terrain& terrain = MakeTerrain("ground", Vector3f(10, 5, 20), data);
    // The terrain joined the list when it was made, so this is a second request for the same one.
    manager->AddTerrain(terrain);
    EXPECT_EQ(1u, manager->GetTerrains()->size()) << "no duplicates";
    Terrain& other = MakeTerrain("other", Vector3f::zero, data);
    other.SetEnabled(false);
    manager->RemoveTerrain(other);
    EXPECT_EQ(1u, manager->GetTerrains()->size());
    EXPECT_TRUE(data->HasUser(terrain.GetGameObjectPtr()));
    EXPECT_FALSE(data->HasUser(other.GetGameObjectPtr())) << "a disabled terrain leaves the users";

    // Heights inside the rectangle, edges included; false just outside.
    const Vector3f size = manager->GetHeightmapSize(data->m_Heightmap);
    const Vector3f at(10, 5, 20);
    struct Case
    {
        float u, v;
        bool inside;
    } cases[] = {{0, 0.5f, true}, {1, 0.5f, true}, {0.5f, 0, true}, {0.5f, 1, true}, {-1e-3f, 0.5f, false},
                 {1.001f, 0.5f, false}, {0.5f, -1e-3f, false}, {0.5f, 1.001f, false}};
    for (const Case& c : cases)
    {
        float h = -1;
        EXPECT_EQ(c.inside, manager->SampleHeight(data, at, Vector3f(10 + c.u * size.x, 0, 20 + c.v * size.z), h))
            << c.u << ", " << c.v;
        if (c.inside)
        {
            // The result is a world height: the terrain's own y of 5 plus the interpolated height.
            // The y of the queried point, 0 here, plays no part.
            EXPECT_NEAR(5 + data->m_Heightmap.InterpolatedHeightAt(c.u, c.v), h, 1e-4);
        }
    }
    float h = 0;
    // The asset is passed as a general object and its type is checked, so a terrain component is
    // refused in the same way as null.
    EXPECT_FALSE(manager->SampleHeight(&terrain, at, at, h)) << "not terrain data";
    EXPECT_FALSE(manager->SampleHeight(nullptr, at, at, h));

    const AABB bounds = manager->GetTerrainBounds(terrain);
    // The terrain is 256 wide and starts at x = 10 and z = 20, so its centre is at 138 and 148.
    EXPECT_FLOAT_EQ(10 + 128, bounds.GetCenter().x);
    EXPECT_FLOAT_EQ(20 + 128, bounds.GetCenter().z);
    EXPECT_EQ(bounds, manager->GetTerrainBoundsForLighting(terrain));
    EXPECT_EQ(terrain.GetQuadMesh(), manager->GetLightmapQuadMesh(terrain));
    EXPECT_EQ(std::string("_MainTex"), manager->GetMainTexProperty().GetName());
    EXPECT_NE(nullptr, manager->GetTerrainMaterial(terrain));

    // A reload flushes the renderers at once; other notices wait for the next cull.
    Cull(*camera);
    EndFrame(*camera);
    ASSERT_EQ(1u, terrain.GetRendererSets().size());
    // An ordinary notice is only noted in the pending flags. The next cull acts on it and clears
    // them, while the flush below empties the sets without waiting.
    data->NotifyUsers(kTerrainChangedHeightmap);
    EXPECT_EQ(kTerrainChangedHeightmap, terrain.m_PendingChanges);
    Cull(*camera);
    EndFrame(*camera);
    EXPECT_EQ(0, terrain.m_PendingChanges);
    data->NotifyUsers(kTerrainChangedFlushRenderers);
    EXPECT_TRUE(terrain.GetRendererSets().empty());

    // A new game object of the module's making.
    GameObject* made = manager->CreateTerrainGameObject(data);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(std::string("Terrain"), made->GetName());
    // The list holds the first terrain and the new one. The disabled one does not count.
    EXPECT_EQ(2u, manager->GetTerrains()->size());

    // Scene terrains lose their lightmaps; a persistent one keeps them.
    terrain.SetLightmapIndex(3, 0);
    other.SetLightmapIndex(4, 0);
    other.SetIsPersistent(true);
    manager->ResetTerrainLightmaps();
    EXPECT_EQ(0xFFFF, terrain.GetLightmapIndex(0));
    EXPECT_EQ(4, other.GetLightmapIndex(0));
    // The mark is taken back so that the terrain is an ordinary scene object again when the test
    // ends.
    other.SetIsPersistent(false);
}

TEST_F(TerrainSceneTest, NeighboursAreSeamedWithoutCracksAcrossTerrains)
{
    Terrain& left = MakeTerrain("left", Vector3f::zero, data);
    Terrain& right = MakeTerrain("right", Vector3f(256, 0, 0), data);
    // The first argument is the neighbour on the left and the third the one on the right. Each
    // terrain is told about the other, since a link is set for one side only.
    left.SetNeighbors(nullptr, nullptr, &right, nullptr);
    right.SetNeighbors(&left, nullptr, nullptr, nullptr);
    // Six units from the seam at x = 256 and near one end of it, so distances vary along the seam
    // and the patches there get different levels.
    camera->GetTransformPtr()->SetPosition(Vector3f(250, 10, 2));
    Cull(*camera);
    TerrainRenderer* l = left.FindPatchRenderer(*camera);
    TerrainRenderer* r = right.FindPatchRenderer(*camera);
    ASSERT_TRUE(l != nullptr && r != nullptr);
    EXPECT_EQ(r, l->GetNeighbor(TerrainRenderer::kRight));
    EXPECT_EQ(l, r->GetNeighbor(TerrainRenderer::kLeft));
    // Along the seam the drawn levels on both sides differ by at most one.
    for (int y = 0; y < 16; ++y)
    {
        int a = -1, b = -1;
        // At each level a patch covers twice the span of the one below, so shifting gives the
        // patch over the same stretch of seam. For y = 5 at level 2 that is (3, 1) on the left
        // terrain and (0, 1) on the right. The level found drawn is kept, and -1 means that none
        // was.
        for (int level = 0; level <= 4; ++level)
        {
            const TerrainPatch* p = l->FindPatch(15 >> level, y >> level, level);
            const TerrainPatch* q = r->FindPatch(0, y >> level, level);
            if (p != nullptr && p->state == TerrainPatch::kDrawn)
                a = level;
            if (q != nullptr && q->state == TerrainPatch::kDrawn)
                b = level;
        }
        ASSERT_TRUE(a >= 0 && b >= 0) << y;
        EXPECT_LE(std::abs(a - b), 1) << y;
    }
    EndFrame(*camera);
    // A neighbour that goes leaves no link behind.
    DestroyGameObjectHierarchy(right.GetGameObject());
    EXPECT_EQ(nullptr, l->GetNeighbor(TerrainRenderer::kRight));
}
}  // namespace

namespace
{
TEST_F(TerrainSceneTest, AdditiveLoadsMoveStaticLightmapsPastTheHeldOnesAndUsersResync)
{
    // Makes a settings object with the given number of default lightmaps. Here the number matters,
    // not the contents.
    auto settings = [](int lightmaps) {
        auto* s = static_cast<LightmapSettings*>(
            Object::Produce(LightmapSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        dynamic_array<LightmapData> maps(kMemTempAlloc);
        maps.resize_initialized(size_t(lightmaps));
        s->SetLightmaps(maps);
        return s;
    };
    LightmapSettings* held = settings(3);
    // A copy and not a reference: the handler may change the held list, and this puts it back
    // between rounds.
    const dynamic_array<LightmapData> three = held->GetLightmaps();
    SetManagerInContext(kLightmapSettings, held);
    Terrain& lit = MakeTerrain("lit", Vector3f::zero, data);
    Terrain& unlit = MakeTerrain("unlit", Vector3f::zero, data);
    AfterLoadQueue queue(kMemTempAlloc);
    struct Case
    {
        int mode;
        int loadedLightmaps;
        // Modes 1 and 5 move the static index past the three held lightmaps, 1 + 3 = 4, but only
        // when the load brings lightmaps of its own. With none loaded, or in the other modes, it
        // stays at 1.
        uint16_t expected;
    } cases[] = {{1, 2, 4}, {5, 2, 4}, {1, 0, 1}, {0, 2, 1}, {2, 2, 1}, {3, 2, 1}, {4, 2, 1}};
    for (const Case& c : cases)
    {
        // Packs the row into one number for the trace: 52 is mode 5 with two loaded lightmaps.
        SCOPED_TRACE(c.mode * 10 + c.loadedLightmaps);
        LightmapSettings* loaded = settings(c.loadedLightmaps);
        // Taken now because the merge may consume the loaded settings, after which the pointer can
        // no longer be used.
        const InstanceID loadedID = loaded->GetInstanceID();
        // The indices are set again for each row, since an earlier row may have moved them.
        lit.SetLightmapIndex(1, 0);
        lit.SetLightmapIndex(2, 1);
        unlit.SetLightmapIndex(-1, 0);
        dynamic_array<InstanceID> objects(kMemTempAlloc);
        for (InstanceID id : {lit.GetInstanceID(), unlit.GetInstanceID(), loadedID})
            objects.push_back(id);
        // The handler is called directly with the list of ids, so the round runs without a real
        // scene load.
        GetGlobalCallbacks().didAwakeSceneObjects.Invoke(objects, queue, c.mode);
        EXPECT_EQ(c.expected, lit.GetLightmapIndex(0));
        EXPECT_EQ(2, lit.GetLightmapIndex(1)) << "the dynamic index is left";
        EXPECT_EQ(0xFFFF, unlit.GetLightmapIndex(0)) << "no lightmap stays none";
        if (Object* left = FindLoadedObject(loadedID))
            DestroySingleObject(left);  // unless the lightmap merge took it
        // The next row again expects a shift of exactly three, so the held list must be back at
        // three entries.
        held->SetLightmaps(three);
    }
    // The context must not go on pointing at this test's settings after it ends.
    SetManagerInContext(kLightmapSettings, nullptr);

    // A terrain its asset forgot joins the users again.
    data->UnregisterUser(lit.GetGameObjectPtr());
    manager->ResyncTerrainUsers();
    EXPECT_TRUE(data->HasUser(lit.GetGameObjectPtr()));
    EXPECT_EQ(2u, manager->GetTerrains()->size());
}
}  // namespace
