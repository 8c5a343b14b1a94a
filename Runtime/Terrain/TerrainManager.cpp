/*
 * Runs the per-camera drawing of the active terrains and answers engine queries about them through
 * one manager object. Terrains enter and leave the active list through AddTerrain and
 * RemoveTerrain, and the list holds plain pointers, so a terrain must be removed before it dies.
 * CullAllTerrains picks detail levels, draws, and remembers its camera; CollectTreeRenderers then
 * lists that camera's trees, and OnTreesCulled reads visible indices back against that same list.
 * Static callbacks reach the manager through g_Manager and do nothing while it is null.
 */
#include "Runtime/Terrain/TerrainManager.h"

#include <algorithm>
#include <limits>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/DetailPatchRenderer.h"
#include "Runtime/Terrain/LoadedLightmapSettings.h"
#include "Runtime/Terrain/SplatMaterialSet.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
// Owned here: InitializeTerrainModule makes it and CleanupTerrainModule deletes it.
TerrainManager* g_Manager = nullptr;
FastPropertyName g_MainTex;

// Null for an object of another class; the queries below turn that into a neutral answer such as
// null or an empty box.
Terrain* AsTerrain(Object& object)
{
    return dynamic_cast<Terrain*>(&object);
}

Vector3f PositionOf(const Terrain& terrain)
{
    const Transform* transform = terrain.GetTransformPtr();
    return transform != nullptr ? transform->GetPosition() : Vector3f::zero;
}

// The render flag and the component's own switch must both be on.
bool DrawsHeightmap(const Terrain& terrain)
{
    return (terrain.m_RenderFlags & Terrain::kRenderHeightmap) != 0 && terrain.m_DrawHeightmap;
}

// Trees need their flag, the switch they share with details, and a distance above 0.001; a
// distance of 0 therefore turns them off.
bool DrawsTrees(const Terrain& terrain)
{
    return (terrain.m_RenderFlags & Terrain::kRenderTrees) != 0 && terrain.m_DrawTreesAndFoliage &&
           terrain.m_TreeDistance > 0.001f;
}

// The baked probes the light probes keep for the terrain's trees; (-1, 0)
// without light probes or when the terrain does not bake them.
std::pair<int, int> BakedTreeProbes(const Terrain& terrain)
{
    if (!terrain.m_BakeLightProbesForTrees || terrain.ResolveTerrainData() == nullptr)
        return {-1, 0};
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    if (settings == nullptr || !settings->HasLightProbes())
        return {-1, 0};
    return settings->GetLightProbes()->GetTreeProbeRange(terrain.GetInstanceID());
}

bool DrawsDetails(const Terrain& terrain)
{
    return (terrain.m_RenderFlags & Terrain::kRenderDetails) != 0 && terrain.m_DrawTreesAndFoliage &&
           terrain.m_DetailObjectDistance > 0.001f;
}

// The handler TerrainData::NotifyUsers calls, installed by RegisterTerrainClasses.
void OnTerrainDataChanged(Object& component, int flags)
{
    if (Terrain* terrain = AsTerrain(component))
        terrain->OnTerrainDataChanged(flags);
}

// The offset counts the lightmaps held before this load's merge appends its
// own: registered ahead of the lightmap settings' merge (order 0).
void RegisterLightmapOffset(void*)
{
    GetGlobalCallbacks().didAwakeSceneObjects.Register(&TerrainManager::OffsetTerrainLightmapsAfterLoad);
}
void UnregisterLightmapOffset(void*)
{
    GetGlobalCallbacks().didAwakeSceneObjects.Unregister(&TerrainManager::OffsetTerrainLightmapsAfterLoad);
}
InitCleanupRegistration g_LightmapOffsetRegistration(&RegisterLightmapOffset, &UnregisterLightmapOffset, -1);

void RegisterTerrainModule(RuntimeModuleCallbacks& callbacks)
{
    // The middle callback hands its argument back unchanged; only the first and last do work for
    // this module.
    callbacks.Register(&InitializeTerrainModule, [](void* value) { return value; }, &CleanupTerrainModule);
}
}  // namespace

// The culling callback is registered for exactly as long as the manager lives, since OnTreesCulled
// works on its tree lists.
TerrainManager::TerrainManager() : m_TreeMarks(kMemTerrain)
{
    GetAfterCullingCallbacks().Register(&OnTreesCulled);
}

TerrainManager::~TerrainManager()
{
    GetAfterCullingCallbacks().Unregister(&OnTreesCulled);
}

physx::PxHeightField* TerrainManager::GetHeightField(Heightmap& heightmap)
{
    return heightmap.PhysicsHeightField();
}

Vector3f TerrainManager::GetHeightmapSize(const Heightmap& heightmap)
{
    return heightmap.TerrainSize();
}

// Maps the point's x and z to 0..1 across the terrain, edges included, and returns a world height.
// With the terrain at x = 100 and 200 wide, x = 150 gives u = 0.25, while x = 350 gives 1.25 and
// fails. On failure outHeight is left untouched. Only the position counts; rotation and scale of
// the transform play no part.
bool TerrainManager::SampleHeight(Object* terrainData, const Vector3f& terrainPosition, const Vector3f& point,
                                  float& outHeight)
{
    const TerrainData* data = dynamic_cast<const TerrainData*>(terrainData);
    if (data == nullptr)
        return false;
    const Vector3f size = GetHeightmapSize(data->m_Heightmap);
    const float u = (point.x - terrainPosition.x) * (1.0f / size.x);
    if (u > 1.0f || u < 0.0f)
        return false;
    const float v = (point.z - terrainPosition.z) * (1.0f / size.z);
    if (v > 1.0f || v < 0.0f)
        return false;
    outHeight = terrainPosition.y + data->m_Heightmap.InterpolatedHeightAt(u, v);
    return true;
}

// Works in separate passes over the terrains, because each needs the one before it finished for
// all of them: choose levels, link neighbours, fix cracks, then draw heightmap, details and trees.
void TerrainManager::CullAllTerrains(Camera& camera, uint32_t cullingMask)
{
    m_Culled.clear();
    // Kept as an id, not a pointer, so CollectTreeRenderers can look the camera up later and get
    // null if it is gone.
    m_CullingCamera = camera.GetInstanceID();
    const TimeManager* time = GetTimeManagerPtr();
    const int frame = time != nullptr ? time->GetFrameCount() : 0;
    for (Terrain* terrain : m_Active)
    {
        // Layer 8 tests mask bit 0x100. The & 31 keeps the shift within the 32 bits of the mask.
        if ((cullingMask & (1u << (uint32_t(terrain->GetLayer()) & 31u))) == 0)
            continue;
        // Added before the renderer set is known, so the later passes must cope with a culled
        // terrain that has none.
        m_Culled.push_back(terrain);
        // A move, pruning and pending changes can all drop renderer sets, so they come before
        // GetRendererSet; a set pointer taken earlier could be left dangling.
        terrain->CheckMoved(PositionOf(*terrain));
        terrain->PruneRendererSets(frame);
        terrain->ApplyPendingChanges();
        Terrain::RendererSet* set = terrain->GetRendererSet(camera);
        if (set == nullptr)
            continue;
        if (TerrainData* data = terrain->ResolveTerrainData())
            data->m_SplatDatabase.UpdateBaseMapIfDirty();
        if (DrawsHeightmap(*terrain) && set->patches != nullptr)
        {
            // With the heightmap flag alone the splat distance has no limit. With all three flags
            // set the component's own value is used, 1000 by default.
            const float splat = terrain->m_RenderFlags == Terrain::kRenderHeightmap
                                    ? std::numeric_limits<float>::max()
                                    : terrain->m_SplatMapDistance;
            set->patches->UpdateLOD(camera, terrain->m_HeightmapMaximumLOD, terrain->m_HeightmapPixelError, splat);
        }
    }
    // Every neighbour's levels are chosen before any crack is fixed.
    auto rendererOf = [&camera](const Terrain* terrain) -> TerrainRenderer* {
        return terrain != nullptr ? terrain->FindPatchRenderer(camera) : nullptr;
    };
    for (Terrain* terrain : m_Culled)
        if (DrawsHeightmap(*terrain))
            if (TerrainRenderer* renderer = rendererOf(terrain))
                renderer->SetNeighbors(rendererOf(terrain->GetNeighbor(0)), rendererOf(terrain->GetNeighbor(3)),
                                       rendererOf(terrain->GetNeighbor(1)), rendererOf(terrain->GetNeighbor(2)));
    // A loop of its own, so that all the links are set before the first renderer compares its
    // edges with a neighbour's.
    for (Terrain* terrain : m_Culled)
        if (DrawsHeightmap(*terrain))
            if (TerrainRenderer* renderer = rendererOf(terrain))
                renderer->FixCracks();
    dynamic_array<Orvex::Material*> materials(kMemTempAlloc);
    dynamic_array<Light*> lights(kMemTempAlloc);
    for (Terrain* terrain : m_Culled)
    {
        const Terrain::RendererSet* set = terrain->FindRendererSet(camera);
        if (set == nullptr)
            continue;
        TerrainRenderer* renderer = set->patches;
        if (renderer != nullptr && DrawsHeightmap(*terrain))
        {
            // The array is shared by all terrains in this loop, so it is emptied each time;
            // without a splat set the heightmap is still drawn, with a count of 0.
            materials.clear_keep_capacity();
            if (SplatMaterialSet* splats = terrain->GetSplatMaterialSet())
                splats->GetPassMaterials(materials);
            renderer->Render(camera, terrain->GetLayer(), terrain->m_CastShadows, terrain->m_ReflectionProbeUsage,
                             terrain->m_ReflectionProbeUsage > 0 ? terrain->GetTransformPtr() : nullptr,
                             materials.data(), int(materials.size()), terrain->GetBaseMapMaterial());
        }
        if (set->details != nullptr && DrawsDetails(*terrain))
            set->details->Draw(camera, terrain->GetLayer(), terrain->m_ReleaseDistantDetails,
                               terrain->m_DetailObjectDistance, terrain->m_DetailObjectDensity);
        // Details and trees are decided apart from the heightmap, so they can still be drawn when
        // m_DrawHeightmap is off.
        if (set->trees != nullptr && DrawsTrees(*terrain))
        {
            lights.clear();
            if (LightManager* lightManager = GetLightManagerPtr())
                lightManager->GetLightsOfTypeOnLayer(kLightDirectional, terrain->GetLayer(), lights);
            const std::pair<int, int> probes = BakedTreeProbes(*terrain);
            // Set on every draw, including the (-1, 0) of no probes, so a range from an earlier
            // frame does not linger after baking is switched off.
            set->trees->SetBakedProbeRange(probes.first, probes.second);
            set->trees->DrawTrees(camera, lights.data(), int(lights.size()), terrain->GetLayer(),
                                  terrain->m_TreeDistance, terrain->m_TreeBillboardDistance,
                                  terrain->m_TreeCrossFadeLength);
        }
    }
}

// Searches by class instead of walking m_Active, so terrains that were never added, such as
// disabled ones, can be reached too. Persistent objects keep their values. Both slots go back to
// scale 1 and offset 0.
void TerrainManager::ResetTerrainLightmaps()
{
    dynamic_array<Object*> found(kMemTempAlloc);
    FindObjectsOfType(Terrain::kClassID, found, false);
    for (Object* object : found)
    {
        Terrain* terrain = static_cast<Terrain*>(object);
        if (terrain->IsPersistent())
            continue;
        terrain->SetLightmapIndex(-1, 0);
        terrain->SetLightmapIndex(-1, 1);
        terrain->SetLightmapTilingOffset(Vector4f(1.0f, 1.0f, 0.0f, 0.0f), 0);
        terrain->SetLightmapTilingOffset(Vector4f(1.0f, 1.0f, 0.0f, 0.0f), 1);
    }
}

// Adding twice has no effect. The list keeps the order of adding, so GetFirstTerrain answers with
// the terrain that has been active longest.
void TerrainManager::AddTerrain(Terrain& terrain)
{
    if (std::find(m_Active.begin(), m_Active.end(), &terrain) == m_Active.end())
        m_Active.push_back(&terrain);
}

void TerrainManager::RemoveTerrain(Terrain& terrain)
{
    m_Active.erase(std::remove(m_Active.begin(), m_Active.end(), &terrain), m_Active.end());
    // A terrain that goes mid-frame is not drawn from the culled list either.
    m_Culled.erase(std::remove(m_Culled.begin(), m_Culled.end(), &terrain), m_Culled.end());
}

Terrain* TerrainManager::GetFirstTerrain()
{
    return m_Active.empty() ? nullptr : m_Active.front();
}

// Drops only the patch buffers; the renderer sets and their chosen levels stay in place.
void TerrainManager::UnloadRenderResources()
{
    for (Terrain* terrain : m_Active)
        for (const Terrain::RendererSet& set : terrain->GetRendererSets())
            if (set.patches != nullptr)
                set.patches->UnloadBuffers();
}

void TerrainManager::ReloadRenderResources()
{
    // Buffers come back on demand, when each patch is next drawn.
}

// Gives the first pass material of the splat set, or null when the terrain has no set or the set
// has no materials.
Orvex::Material* TerrainManager::GetTerrainMaterial(Object& object)
{
    const Terrain* terrain = AsTerrain(object);
    if (terrain == nullptr || terrain->GetSplatMaterialSet() == nullptr)
        return nullptr;
    dynamic_array<Orvex::Material*> materials(kMemTempAlloc);
    terrain->GetSplatMaterialSet()->GetPassMaterials(materials);
    return materials.empty() ? nullptr : materials[0];
}

FastPropertyName TerrainManager::GetMainTexProperty()
{
    // Looked up at the first request, then reused.
    if (!g_MainTex.IsValid())
        g_MainTex.Init("_MainTex");
    return g_MainTex;
}

AABB TerrainManager::GetTerrainBounds(Object& object)
{
    const Terrain* terrain = AsTerrain(object);
    return terrain != nullptr ? terrain->GetWorldBounds() : AABB();
}

AABB TerrainManager::GetTerrainBoundsForLighting(Object& object)
{
    return GetTerrainBounds(object);
}

Mesh* TerrainManager::GetLightmapQuadMesh(Object& object)
{
    Terrain* terrain = AsTerrain(object);
    return terrain != nullptr ? terrain->GetQuadMesh() : nullptr;
}

// Returns the stored slot 1 value as it is, without the dynamic UV transform that
// GetRendererLightmapST applies. Other objects get scale 1 and offset 0.
Vector4f TerrainManager::GetRealtimeLightmapST(Object& object)
{
    const Terrain* terrain = AsTerrain(object);
    return terrain != nullptr ? terrain->GetLightmapTilingOffset(1) : Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
}

// Fills the list with pointers into the manager's own arrays, so it holds only until the next
// collection. The position of a tree in the list is also its index in m_TreeNodes and m_TreeMarks.
// If the culling camera no longer exists the list is empty.
void TerrainManager::CollectTreeRenderers(RendererNodeList& list)
{
    m_TreeNodes.clear();
    m_TreeBounds.clear();
    // The camera of the last culling pass: the one whose culling input this is.
    Camera* camera = dynamic_cast<Camera*>(FindLoadedObject(m_CullingCamera));
    if (camera != nullptr)
        for (Terrain* terrain : m_Active)
            if (DrawsTrees(*terrain))
                if (const Terrain::RendererSet* set = terrain->GetRendererSet(*camera))
                    if (set->trees != nullptr)
                    {
                        set->trees->CollectRenderers(m_TreeNodes, m_TreeBounds);
                        set->trees->ResetWind();
                    }
    list = RendererNodeList();
    // Taken after the last append, because growth can move the arrays' storage.
    list.nodes = m_TreeNodes.data();
    list.bounds = m_TreeBounds.data();
    list.count = int(m_TreeNodes.size());
    m_TreeMarks.resize_initialized(size_t(list.count), 0);
    // The resize alone would leave the marks of an earlier collection in the entries it keeps, and
    // those trees would then be skipped in OnTreesCulled.
    std::fill(m_TreeMarks.begin(), m_TreeMarks.end(), uint8_t(0));
}

// Fills a table indexed by each group manager's own index; a null camera takes the trees of every
// camera. With count 4, index 3 is stored and index 4 is skipped. Slots without a match are not
// written, so the caller must have set them beforehand.
void TerrainManager::CollectTreeLODGroups(const Camera* camera, LODGroupManager** managers, size_t count)
{
    if (managers == nullptr)
        return;
    for (Terrain* terrain : m_Active)
    {
        if (!DrawsTrees(*terrain))
            continue;
        for (const Terrain::RendererSet& set : terrain->GetRendererSets())
        {
            if (set.trees == nullptr || (camera != nullptr && set.camera != camera->GetInstanceID()))
                continue;
            LODGroupManager& manager = set.trees->GetLODGroupManager();
            if (manager.GetManagerIndex() < count)
                managers[manager.GetManagerIndex()] = &manager;
        }
    }
}

// Gives visible trees their wind. Indices refer to the list from the last CollectTreeRenderers;
// those outside it are ignored.
void TerrainManager::OnTreesCulled(const VisibleIndexList* visibleLists, const RendererNodeList*)
{
    if (g_Manager == nullptr || visibleLists == nullptr)
        return;
    const VisibleIndexList& visible = visibleLists[kCullListTerrain];
    dynamic_array<uint8_t>& marks = g_Manager->m_TreeMarks;
    for (int i = 0; i < visible.count; ++i)
    {
        const int index = visible.indices[i];
        if (index < 0 || size_t(index) >= marks.size() || marks[size_t(index)] != 0)
            continue;
        // Marked once per collection, so a tree that turns up again in a later culling result does
        // not get its wind attached twice.
        marks[size_t(index)] = 1;
        // LOD and billboard trees take their wind; mesh trees have theirs.
        if (size_t(index) < g_Manager->m_TreeNodes.size())
            if (auto* tree = dynamic_cast<TreeIntermediateRenderer*>(g_Manager->m_TreeNodes[size_t(index)].renderer))
                if (tree->GetKind() != TreeIntermediateRenderer::kLegacy && tree->GetOwner() != nullptr)
                    tree->GetOwner()->AttachWind(*tree);
    }
}

// Shifts slot 0 indices of newly loaded terrains past the lightmaps already held: with 3 held,
// index 2 becomes 5. Works only in load modes 1 and 5, and only when the loaded objects bring
// lightmaps of their own.
void TerrainManager::OffsetTerrainLightmapsAfterLoad(dynamic_array<InstanceID>& sceneObjects, AfterLoadQueue&,
                                                     int mode)
{
    if (g_Manager == nullptr || (mode != 1 && mode != 5))
        return;
    const LightmapSettings* loaded = FindLoadedLightmapSettings(sceneObjects);
    if (loaded == nullptr || loaded->GetLightmaps().empty())
        return;
    const LightmapSettings* current = GetLightmapSettingsPtr();
    // Zero when the loaded settings are themselves the current ones, since nothing then stands
    // before their lightmaps.
    const int offset = current != nullptr && current != loaded ? int(current->GetLightmaps().size()) : 0;
    if (offset == 0)
        return;
    for (InstanceID id : sceneObjects)
        if (Terrain* terrain = dynamic_cast<Terrain*>(FindLoadedObject(id)))
            if (terrain->GetLightmapIndex(0) != 0xFFFF)
                terrain->SetLightmapIndex(int(terrain->GetLightmapIndex(0)) + offset, 0);
}

// An object that is not TerrainData leaves the terrain with a null reference. The collider is
// added only when the physics interface is present, and gets the object as passed in.
GameObject* TerrainManager::CreateTerrainGameObject(Object* terrainData)
{
    GameObject* gameObject = CreateGameObjectWithComponents("Terrain", "Transform", "Terrain", nullptr);
    if (gameObject == nullptr)
        return nullptr;
    if (Terrain* terrain = gameObject->QueryComponent<Terrain>())
        terrain->SetTerrainData(PPtr<TerrainData>(dynamic_cast<TerrainData*>(terrainData)));
    if (ITerrainPhysics* physics = GetITerrainPhysics())
        physics->AddTerrainCollider(*gameObject, terrainData);
    return gameObject;
}

void TerrainManager::ResyncTerrainUsers()
{
    // Walks a copy, because removing and adding a terrain can change m_Active during the loop.
    const std::vector<Terrain*> terrains = m_Active;
    for (Terrain* terrain : terrains)
    {
        TerrainData* data = terrain->ResolveTerrainData();
        // Only terrains whose data does not list their game object are cycled; for the others a
        // remove and add would be needless work.
        if (data == nullptr || data->HasUser(terrain->GetGameObjectPtr()))
            continue;
        terrain->RemoveFromManager();
        terrain->AddToManager();
    }
}

// Calling it again keeps the existing manager and only publishes it once more.
void InitializeTerrainModule()
{
    if (g_Manager == nullptr)
        g_Manager = new TerrainManager();
    SetITerrainManager(g_Manager);
}

void CleanupTerrainModule()
{
    // The interface is cleared only while it still points at this manager, so another one
    // installed since then stays. It happens before the delete, so the interface does not keep a
    // dead pointer.
    if (GetITerrainManager() == g_Manager)
        SetITerrainManager(nullptr);
    delete g_Manager;
    g_Manager = nullptr;
}

void RegisterClass_TerrainData();
void RegisterClass_Terrain();
void RegisterClass_Tree();

// Puts the real classes in place of their placeholders, then installs the change handler and the
// module registration. Until the handler is set, data changes reach game objects only as messages.
void RegisterTerrainClasses()
{
    ReplacePlaceholderClass(TerrainData::kClassID, &RegisterClass_TerrainData);
    ReplacePlaceholderClass(Terrain::kClassID, &RegisterClass_Terrain);
    ReplacePlaceholderClass(193, &RegisterClass_Tree);
    SetTerrainChangeHandler(&OnTerrainDataChanged);
    SetTerrainModuleRegistration(&RegisterTerrainModule);
}
