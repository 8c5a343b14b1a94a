/*
 * Ties a terrain component to its terrain data, its splat materials and one set of renderers per
 * camera. Joining the manager creates the materials and registers the game object as a user of the
 * data; renderers are made only when a camera that sees the terrain's layer asks for them. Changes
 * take two routes: a new data reference or position flushes the renderer sets, to be rebuilt on
 * demand, while lightmap settings are pushed into the live ones. Leaving the manager undoes all
 * this, and sets that go unused for too long are pruned.
 */
#include "Runtime/Terrain/Terrain.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/SplatMaterialSet.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/DetailPatchRenderer.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Transform/Transform.h"

IMPLEMENT_REGISTER_CLASS(Terrain, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Terrain)

namespace
{
// Scale in x and y, offset in z and w, so this leaves a coordinate unchanged.
const Vector4f kIdentityST(1.0f, 1.0f, 0.0f, 0.0f);

int CurrentFrame()
{
    const TimeManager* time = GetTimeManagerPtr();
    return time != nullptr ? time->GetFrameCount() : 0;
}

TerrainManager* Manager()
{
    // Null if there is no manager or it is of another type; callers test for it.
    return dynamic_cast<TerrainManager*>(GetITerrainManager());
}
}  // namespace

Terrain::Terrain(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode), m_RendererSets(kMemTerrain)
{
    SetDefaults();
}

Terrain::~Terrain()
{
    // After RemoveFromManager both the renderers and the materials are already gone and this does
    // nothing; it matters for a terrain destroyed without that call.
    FlushRenderers();
    delete m_SplatMaterials;
    m_SplatMaterials = nullptr;
}

// Shared by the constructor and both resets. The references to the terrain data and the material
// template are left as they are.
void Terrain::SetDefaults()
{
    m_HeightmapPixelError = 5.0f;
    m_HeightmapMaximumLOD = 0;
    m_SplatMapDistance = 1000.0f;
    m_TreeDistance = 5000.0f;
    m_TreeBillboardDistance = 50.0f;
    m_TreeCrossFadeLength = 5.0f;
    m_TreeMaximumFullLODCount = 50;
    m_DetailObjectDistance = 80.0f;
    m_DetailObjectDensity = 1.0f;
    m_CastShadows = true;
    m_DrawHeightmap = true;
    m_DrawTreesAndFoliage = true;
    m_ReleaseDistantDetails = true;
    m_ReflectionProbeUsage = 1;
    m_MaterialType = 0;
    m_LegacySpecular = ColorRGBA32(127, 127, 127, 255);
    m_LegacyShininess = 0.078125f;
    m_LightmapTilingOffset = kIdentityST;
    m_LightmapTilingOffsetDynamic = kIdentityST;
    // 0xFFFF stands for no lightmap, the value SetLightmapIndex stores for -1.
    m_LightmapIndex = 0xFFFF;
    m_LightmapIndexDynamic = 0xFFFF;
    m_DynamicUVST = kIdentityST;
    m_ChunkDynamicUVST = kIdentityST;
    m_BakeLightProbesForTrees = true;
}

void Terrain::CleanupBeforeDelete()
{
    // The quad mesh is an object of its own, made by GetQuadMesh, so it has to be destroyed
    // explicitly.
    DestroyQuadMesh();
    Behaviour::CleanupBeforeDelete();
}

void Terrain::Reset()
{
    Behaviour::Reset();
    SetDefaults();
    DestroyQuadMesh();
}

void Terrain::ResetFromContext()
{
    Behaviour::ResetFromContext();
    SetDefaults();
    DestroyQuadMesh();
}

template<class TransferFunction>
void Terrain::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Read into a copy so that m_TerrainData still holds the old reference when SetTerrainData
    // compares the two. Read straight into the field, they would be equal, and the user
    // registration and the flush would be skipped.
    PPtr<TerrainData> data = m_TerrainData;
    transfer.Transfer(data, "m_TerrainData");
    transfer.Transfer(m_TreeDistance, "m_TreeDistance");
    transfer.Transfer(m_TreeBillboardDistance, "m_TreeBillboardDistance");
    transfer.Transfer(m_TreeCrossFadeLength, "m_TreeCrossFadeLength");
    transfer.Transfer(m_TreeMaximumFullLODCount, "m_TreeMaximumFullLODCount");
    transfer.Transfer(m_DetailObjectDistance, "m_DetailObjectDistance");
    transfer.Transfer(m_DetailObjectDensity, "m_DetailObjectDensity");
    transfer.Transfer(m_HeightmapPixelError, "m_HeightmapPixelError");
    transfer.Transfer(m_SplatMapDistance, "m_SplatMapDistance");
    transfer.Transfer(m_HeightmapMaximumLOD, "m_HeightmapMaximumLOD");
    transfer.Transfer(m_CastShadows, "m_CastShadows");
    transfer.Transfer(m_DrawHeightmap, "m_DrawHeightmap");
    transfer.Transfer(m_DrawTreesAndFoliage, "m_DrawTreesAndFoliage");
    // Pads the stream after the flags. Reading and writing share this function, so both pad at the
    // same place.
    transfer.Align();
    transfer.Transfer(m_ReflectionProbeUsage, "m_ReflectionProbeUsage");
    transfer.Transfer(m_MaterialType, "m_MaterialType");
    transfer.Transfer(m_LegacySpecular, "m_LegacySpecular");
    transfer.Transfer(m_LegacyShininess, "m_LegacyShininess");
    PPtr<Orvex::Material> materialTemplate = m_MaterialTemplate;
    transfer.Transfer(materialTemplate, "m_MaterialTemplate");
    transfer.Transfer(m_LightmapIndex, "m_LightmapIndex", 0x800001);
    transfer.Transfer(m_LightmapIndexDynamic, "m_LightmapIndexDynamic", 0x800001);
    transfer.Transfer(m_LightmapTilingOffset, "m_LightmapTilingOffset", 0x800001);
    transfer.Transfer(m_LightmapTilingOffsetDynamic, "m_LightmapTilingOffsetDynamic", 0x800001);
    transfer.Transfer(m_BakeLightProbesForTrees, "m_BakeLightProbesForTrees");
    transfer.Align();
    transfer.Transfer(m_DynamicUVST, "m_DynamicUVST", 0x800001);
    transfer.Transfer(m_ChunkDynamicUVST, "m_ChunkDynamicUVST", 0x800001);
    if constexpr (TransferFunction::IsReading())
    {
        // A running terrain follows a change of either reference.
        SetTerrainData(data);
        // m_MaterialType has been read by now, so the template and the shader names are chosen by
        // the new type.
        SetMaterialTemplate(materialTemplate);
    }
}

TerrainData* Terrain::ResolveTerrainData() const
{
    return m_TerrainData;
}

int Terrain::GetLayer() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? int(gameObject->GetLayer()) : 0;
}

void Terrain::CreateSplatMaterials()
{
    DestroySplatMaterials();
    // The template counts only for material type 3. Other types pass 0, and the set finds its
    // shaders by name.
    m_SplatMaterials = new SplatMaterialSet(m_TerrainData.GetInstanceID(),
                                            m_MaterialType == 3 ? m_MaterialTemplate.GetInstanceID() : 0,
                                            GetSplatShaderNames(m_MaterialType), m_LegacySpecular, m_LegacyShininess);
}

void Terrain::DestroySplatMaterials()
{
    delete m_SplatMaterials;
    m_SplatMaterials = nullptr;
}

void Terrain::AddToManager()
{
    if (TerrainManager* manager = Manager())
        manager->AddTerrain(*this);
    // Until this runs m_SplatMaterials is null, and the setters just store their values for the
    // set to pick up here.
    CreateSplatMaterials();
    if (TerrainData* data = ResolveTerrainData())
        data->RegisterUser(GetGameObjectPtr());
}

void Terrain::RemoveFromManager()
{
    if (TerrainManager* manager = Manager())
        manager->RemoveTerrain(*this);
    if (TerrainData* data = ResolveTerrainData())
        data->UnregisterUser(GetGameObjectPtr());
    DestroySplatMaterials();
    FlushRenderers();
}

void Terrain::SetTerrainData(PPtr<TerrainData> data)
{
    if (data.GetInstanceID() == m_TerrainData.GetInstanceID())
        return;
    if (IsAddedToManager())
    {
        // The old data is released before the field is overwritten below, because
        // ResolveTerrainData reads that field.
        if (TerrainData* old = ResolveTerrainData())
            old->UnregisterUser(GetGameObjectPtr());
        if (TerrainData* next = data)
            next->RegisterUser(GetGameObjectPtr());
        if (m_SplatMaterials != nullptr)
            m_SplatMaterials->SetTerrainData(data.GetInstanceID());
    }
    m_TerrainData = data;
    // Needed outside the manager as well: any existing set was built from the old data.
    FlushRenderers();
}

void Terrain::SetMaterialTemplate(PPtr<Orvex::Material> material)
{
    m_MaterialTemplate = material;
    // There is no early return for an unchanged material, since SetMaterialType comes through here
    // with the same one and a new type. SplatMaterialSet::SetTemplate decides whether anything
    // differs.
    if (m_SplatMaterials != nullptr)
        m_SplatMaterials->SetTemplate(m_MaterialType == 3 ? material.GetInstanceID() : 0,
                                      GetSplatShaderNames(m_MaterialType));
}

void Terrain::SetMaterialType(int type)
{
    m_MaterialType = type;
    // Going from type 0 to 1 keeps the template ID at 0 but selects another row of names, so the
    // set rebuilds its materials.
    SetMaterialTemplate(m_MaterialTemplate);
}

bool Terrain::IsSeenBy(const Camera& camera) const
{
    // Layer 8 tests the mask bit of value 256. The & 31 keeps the shift below 32, where it is
    // defined.
    return (camera.GetCullingMask() & (1u << (uint32_t(GetLayer()) & 31u))) != 0;
}

// Finds the camera's set or makes one; null if the camera does not see the layer or a new set
// would have no data. The pointer leads into m_RendererSets, so do not keep it across a flush, a
// prune or a call that may add a set.
Terrain::RendererSet* Terrain::GetRendererSet(const Camera& camera)
{
    if (!IsSeenBy(camera))
        return nullptr;
    const InstanceID id = camera.GetInstanceID();
    const int frame = CurrentFrame();
    for (RendererSet& set : m_RendererSets)
        if (set.camera == id)
        {
            // This stamp is what keeps PruneRendererSets from dropping a set in use.
            set.lastUsedFrame = frame;
            return &set;
        }
    if (ResolveTerrainData() == nullptr)
        return nullptr;
    const Transform* transform = GetTransformPtr();
    RendererSet set;
    set.camera = id;
    const Vector3f position = transform != nullptr ? transform->GetPosition() : Vector3f::zero;
    set.patches = new TerrainRenderer(m_TerrainData.GetInstanceID(), position);
    set.details = new DetailPatchRenderer(m_TerrainData, position);
    set.trees = new TreeRenderer(m_TerrainData, position);
    // PushLightmapsToRenderers reaches only sets already in the list, so a new one gets the
    // current values here.
    ApplyLightmaps(*set.patches);
    ApplyLightmaps(*set.details);
    set.lastUsedFrame = frame;
    // From here the list holds the renderers, and DestroyRendererSet frees them.
    m_RendererSets.push_back(set);
    return &m_RendererSets.back();
}

TerrainRenderer* Terrain::FindPatchRenderer(const Camera& camera) const
{
    const RendererSet* set = FindRendererSet(camera);
    return set != nullptr ? set->patches : nullptr;
}

// A lookup that creates nothing and leaves lastUsedFrame alone, so calling it does not protect a
// set from pruning.
const Terrain::RendererSet* Terrain::FindRendererSet(const Camera& camera) const
{
    if (!IsSeenBy(camera))
        return nullptr;
    for (const RendererSet& set : m_RendererSets)
        if (set.camera == camera.GetInstanceID())
            return &set;
    return nullptr;
}

void Terrain::FlushRenderers()
{
    // Emptied first: a renderer's destruction never finds itself listed.
    dynamic_array<RendererSet> sets(kMemTerrain);
    sets.swap(m_RendererSets);
    for (RendererSet& set : sets)
        DestroyRendererSet(set);
}

void Terrain::DestroyRendererSet(RendererSet& set)
{
    // Deleted in the reverse order of their creation. Clearing the pointers makes a second call on
    // the same set do nothing.
    delete set.trees;
    delete set.details;
    delete set.patches;
    set.trees = nullptr;
    set.details = nullptr;
    set.patches = nullptr;
}

void Terrain::PruneRendererSets(int frame)
{
    // Compacts in place: if the middle one of three sets is dropped, the set at index 2 is copied
    // to index 1 and kept ends at 2. kept never passes i, so no set is overwritten before it is
    // visited.
    size_t kept = 0;
    for (size_t i = 0; i < m_RendererSets.size(); ++i)
    {
        RendererSet& set = m_RendererSets[i];
        const bool cameraGone = dynamic_cast<Camera*>(FindLoadedObject(set.camera)) == nullptr;
        // A set last used exactly kPruneFrames ago stays; one whose camera is gone is dropped
        // whatever its age.
        if (cameraGone || frame - set.lastUsedFrame > kPruneFrames)
            DestroyRendererSet(set);
        else
            m_RendererSets[kept++] = set;
    }
    // The cut entries were either destroyed or copied forward, so their renderers must not be
    // deleted again here.
    m_RendererSets.resize_uninitialized(kept);
}

void Terrain::OnTerrainDataChanged(int flags)
{
    // A flush happens at once; other values gather in m_PendingChanges. The test is for equality,
    // so a value with further bits set is gathered too.
    if (flags == kTerrainChangedFlushRenderers)
        FlushRenderers();
    else
        m_PendingChanges |= flags;
}

void Terrain::ApplyPendingChanges()
{
    // With the data gone the renderers go as well. Otherwise the materials are refreshed from the
    // data whichever flags were gathered.
    if (ResolveTerrainData() == nullptr)
        FlushRenderers();
    else if (m_SplatMaterials != nullptr)
        m_SplatMaterials->UpdateMaterials();
    m_PendingChanges = 0;
}

bool Terrain::CheckMoved(const Vector3f& position)
{
    // Any difference flushes, however small, because renderers receive their position when they
    // are built.
    if (position.x == m_LastPosition.x && position.y == m_LastPosition.y && position.z == m_LastPosition.z)
        return false;
    m_LastPosition = position;
    FlushRenderers();
    return true;
}

Vector4f Terrain::GetRendererLightmapST(int slot) const
{
    if (slot != 1)
        return m_LightmapTilingOffset;
    const Vector4f& s = m_LightmapTilingOffsetDynamic;
    const Vector4f& u = m_DynamicUVST;
    // Joins two transforms: m_DynamicUVST applies first, so its offset is scaled by the outer
    // scale. With s = (0.5, 0.5, 0.25, 0) and u = (0.5, 0.5, 0.5, 0) the result is (0.25, 0.25,
    // 0.5, 0), its z being 0.25 + 0.5 * 0.5.
    return Vector4f(s.x * u.x, s.y * u.y, s.z + s.x * u.z, s.w + s.y * u.w);
}

void Terrain::ApplyLightmaps(TerrainRenderer& renderer) const
{
    renderer.SetLightmapIndex(0, m_LightmapIndex);
    renderer.SetLightmapIndex(1, m_LightmapIndexDynamic);
    renderer.SetLightmapTilingOffset(0, GetRendererLightmapST(0));
    renderer.SetLightmapTilingOffset(1, GetRendererLightmapST(1));
}

void Terrain::ApplyLightmaps(DetailPatchRenderer& renderer) const
{
    renderer.SetLightmapIndex(0, m_LightmapIndex);
    renderer.SetLightmapIndex(1, m_LightmapIndexDynamic);
    renderer.SetLightmapTilingOffset(0, GetRendererLightmapST(0));
    renderer.SetLightmapTilingOffset(1, GetRendererLightmapST(1));
}

void Terrain::PushLightmapsToRenderers()
{
    // Covers the patch and detail renderers; the tree renderer is given no lightmap values here.
    for (RendererSet& set : m_RendererSets)
    {
        if (set.patches != nullptr)
            ApplyLightmaps(*set.patches);
        if (set.details != nullptr)
            ApplyLightmaps(*set.details);
    }
}

void Terrain::SetLightmapIndex(int value, int slot)
{
    uint16_t stored;
    // Out of range values such as -2 or 70000 log an error and end as 0xFFFF; the bare cast would
    // have turned 70000 into index 4464.
    if (value == -1 || (value >= 0 && value < 65536))
        stored = value == -1 ? 0xFFFF : uint16_t(value);
    else
    {
        LogMessageFormat(kLogModeError, "", __LINE__, GetInstanceID(), "Lightmap index must be less than %d", 65535);
        stored = 0xFFFF;
    }
    uint16_t& field = slot == 1 ? m_LightmapIndexDynamic : m_LightmapIndex;
    if (field == stored)
        return;
    field = stored;
    PushLightmapsToRenderers();
}

void Terrain::OffsetLightmapIndex(int offset)
{
    // No lightmap must stay no lightmap: an offset of -2 would turn 0xFFFF into index 65533. A
    // real index 3 with offset 4 becomes 7. The dynamic index is not shifted.
    if (m_LightmapIndex != 0xFFFF)
        SetLightmapIndex(int(m_LightmapIndex) + offset, 0);
}

void Terrain::SetLightmapTilingOffset(const Vector4f& st, int slot)
{
    Vector4f& field = slot == 1 ? m_LightmapTilingOffsetDynamic : m_LightmapTilingOffset;
    if (field.x == st.x && field.y == st.y && field.z == st.z && field.w == st.w)
        return;
    field = st;
    PushLightmapsToRenderers();
}

void Terrain::SetDynamicUVST(const Vector4f& st)
{
    // Reaches the renderers through slot 1 only, where GetRendererLightmapST combines it with the
    // dynamic tiling offset.
    m_DynamicUVST = st;
    PushLightmapsToRenderers();
}

AABB Terrain::GetWorldBounds() const
{
    const TerrainData* data = ResolveTerrainData();
    if (data == nullptr)
        return AABB();
    const Transform* transform = GetTransformPtr();
    // Only the position of the transform is used, not its rotation or scale.
    return GetTerrainWorldBounds(*data, transform != nullptr ? transform->GetPosition() : Vector3f::zero);
}

Mesh* Terrain::GetQuadMesh()
{
    // Made on the first request and held until a reset or deletion. A failed creation stores
    // nothing, so the next call tries again.
    if (Mesh* held = m_QuadMesh)
        return held;
    Mesh* mesh = CreateMeshFromCode(0, kMemBaseObject);
    if (mesh == nullptr)
        return nullptr;
    mesh->SetHideFlags(kTerrainObjectHideFlags);
    // A unit square in the XZ plane whose UVs equal x and z. Its triangles share the edge between
    // vertices 1 and 2 and wind the same way.
    const Vector3f positions[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 1)};
    const float uvs[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    const int32_t triangles[6] = {0, 1, 2, 2, 1, 3};
    mesh->SetVertices(positions, 4);
    mesh->SetUv(0, uvs, 2, 4);
    mesh->SetTriangles(triangles, 6, 0, kPrimitiveTriangles);
    m_QuadMesh = mesh;
    return mesh;
}

void Terrain::DestroyQuadMesh()
{
    DestroyTerrainObject(m_QuadMesh);
}

Orvex::Material* Terrain::GetBaseMapMaterial() const
{
    return m_SplatMaterials != nullptr ? m_SplatMaterials->GetBaseMapMaterial() : nullptr;
}

void Terrain::SetNeighbors(Terrain* left, Terrain* top, Terrain* right, Terrain* bottom)
{
    // The stored order differs from the parameter order: GetNeighbor takes 0 for left, 1 for
    // right, 2 for bottom and 3 for top. The link is one-way, as the neighbours themselves are not
    // changed.
    m_Neighbors[0] = left;
    m_Neighbors[1] = right;
    m_Neighbors[2] = bottom;
    m_Neighbors[3] = top;
}

Terrain* Terrain::GetNeighbor(int side) const
{
    return side >= 0 && side < 4 ? static_cast<Terrain*>(m_Neighbors[side]) : nullptr;
}
