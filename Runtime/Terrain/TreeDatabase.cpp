/*
 * Turns a terrain's tree prototypes into records ready for drawing and keeps its tree instances
 * valid. RefreshPrototypes builds one record per prototype through BuildPrototypeRecord, which
 * accepts either a single mesh or an LOD group and, for the mesh kind, has SetupMaterial make
 * private material copies. Records and prototypes share their indices, and each instance refers to
 * a prototype by that same index, which ValidateTrees enforces. The copies are owned here and are
 * destroyed through DestroyPrototypeObjects, or one by one when SetupMaterial replaces them.
 */
#include "Runtime/Terrain/TreeDatabase.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/LODGroup.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/TerrainData.h"

namespace
{

constexpr int kMeshRendererClassID = 23;
constexpr int kBillboardRendererClassID = 227;

// Returns the first match in component order, counting derived classes as matches, or null when
// there is none.
Component* FindDerivedComponent(GameObject& object, int classID)
{
    for (int i = 0; i < object.GetComponentCount(); ++i)
        if (IsDerivedFrom(object.GetComponentClassIDAtIndex(i), classID))
            return &object.GetComponentAtIndex(i);
    return nullptr;
}

}  // namespace

template<class TransferFunction>
void TreePrototype::Transfer(TransferFunction& transfer)
{
    // The strings are the names the fields are stored under, so renaming one cuts the link to data
    // already saved.
    transfer.Transfer(prefab, "prefab");
    transfer.Transfer(bendFactor, "bendFactor");
}
// The template's body is visible only in this source file, so the versions other files link
// against have to be instantiated here.
INSTANTIATE_TEMPLATE_TRANSFER(TreePrototype)

template<class TransferFunction>
void TreeInstance::Transfer(TransferFunction& transfer)
{
    // Position is a fraction of the terrain's size, 0 to 1 on each axis, and not a world position;
    // GetTreeWorldPosition does the conversion.
    transfer.Transfer(position, "position");
    transfer.Transfer(widthScale, "widthScale");
    transfer.Transfer(heightScale, "heightScale");
    transfer.Transfer(rotation, "rotation");
    transfer.Transfer(color, "color");
    transfer.Transfer(lightmapColor, "lightmapColor");
    transfer.Transfer(index, "index");
}
INSTANTIATE_TEMPLATE_TRANSFER(TreeInstance)

void TreePrototypeRecord::Reset()
{
    *this = TreePrototypeRecord();
}

TreeDatabase::TreeDatabase(TerrainData* owner) : m_Owner(owner) {}

TreeDatabase::~TreeDatabase()
{
    m_Records.clear();
    m_TreeInstances.clear();
    m_TreePrototypes.clear();
}

// A prototype that fails to build keeps its place as a reset record. Dropping it would shift the
// later records and make instances point at the wrong tree.
void TreeDatabase::RefreshPrototypes()
{
    // Emptying the array first makes the resize construct every record afresh, so nothing of an
    // old prototype survives in a reused slot.
    while (!m_Records.empty())
        m_Records.pop_back();
    m_Records.resize_initialized(m_TreePrototypes.size());
    for (size_t i = 0; i < m_TreePrototypes.size(); ++i)
        if (!BuildPrototypeRecord(m_Records[i], m_TreePrototypes[i].prefab, m_Owner, m_TreePrototypes[i].bendFactor))
            m_Records[i].Reset();
    // Sent after the loop, so users that react to it find the complete new set of records.
    if (m_Owner != nullptr)
        m_Owner->NotifyUsers(kTerrainChangedFlushRenderers);
}

// Passes only a renderer with at least one material and no empty slot; the first empty slot ends
// the check, so one warning is logged per call.
bool TreeDatabase::CheckMaterials(Renderer& renderer, GameObject& prefab)
{
    const int count = renderer.GetMaterialCount();
    if (count == 0)
    {
        LogMessageFormat(kLogModeWarning, "", __LINE__, prefab.GetInstanceID(),
                         "The tree %s couldn't be instanced because it has no material.", prefab.GetName());
        return false;
    }
    for (int i = 0; i < count; ++i)
        if (static_cast<Orvex::Material*>(renderer.GetMaterialID(i)) == nullptr)
        {
            LogMessageFormat(kLogModeWarning, "", __LINE__, prefab.GetInstanceID(),
                             "The tree %s couldn't be instanced because one of the materials is missing.",
                             prefab.GetName());
            return false;
        }
    return true;
}

// Fills the record from the prefab and returns false when the prefab cannot be used. A failure may
// leave the record half written, which is why RefreshPrototypes resets it.
bool TreeDatabase::BuildPrototypeRecord(TreePrototypeRecord& record, PPtr<GameObject> prefabReference,
                                        TerrainData* owner, float bendFactor)
{
    // Set before any check, so each early return leaves the record marked unusable until one of
    // the two kinds is confirmed.
    record.kind = TreePrototypeRecord::kUnusable;
    const int ownerID = owner != nullptr ? owner->GetInstanceID() : 0;
    GameObject* prefab = prefabReference;
    if (prefab == nullptr)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, ownerID, "A tree couldn't be loaded because the prefab is missing.");
        return false;
    }
    if (!prefab->IsPersistent())
    {
        LogMessageFormat(kLogModeError, "", __LINE__, ownerID,
                         "Tree '%s' couldn't be selected because it is not an asset.", prefab->GetName());
        return false;
    }
    record.prefab = prefab->GetInstanceID();
    auto* filter = static_cast<MeshFilter*>(FindDerivedComponent(*prefab, MeshFilter::kClassID));
    auto* renderer = static_cast<Renderer*>(FindDerivedComponent(*prefab, kTerrainRendererClassID));
    auto* group = static_cast<LODGroup*>(FindDerivedComponent(*prefab, LODGroup::kClassID));
    Mesh* mesh = filter != nullptr ? static_cast<Mesh*>(filter->GetSharedMesh()) : nullptr;
    // The single mesh wins: a prefab with both a mesh with renderer and an LOD group becomes a
    // mesh tree, and its group is ignored.
    if (mesh != nullptr && renderer != nullptr)
    {
        if (!CheckMaterials(*renderer, *prefab))
            return false;
        record.kind = TreePrototypeRecord::kMeshTree;
        record.mesh = mesh->GetInstanceID();
        const size_t count = static_cast<size_t>(renderer->GetMaterialCount());
        // The four arrays run parallel, one entry per material slot. They must have their full
        // size before the loop, because SetupMaterial skips an index beyond them.
        record.inverseCutoffs.resize_initialized(count, 1.0f);
        record.materials.resize_initialized(count, PPtr<Orvex::Material>());
        record.colors.resize_initialized(count, ColorRGBAf(1, 1, 1, 1));
        record.billboardMaterials.resize_initialized(count, PPtr<Orvex::Material>());
        for (size_t i = 0; i < count; ++i)
        {
            Orvex::Material* material = renderer->GetMaterialID(static_cast<int>(i));
            // A failure here only warns. The tree stays usable with its material copies, and its
            // billboard copy keeps the source material's shader.
            if (material == nullptr || !SetupMaterial(record, static_cast<int>(i), *material))
                LogMessageFormat(kLogModeWarning, "", __LINE__, prefab->GetInstanceID(),
                                 "The tree %s must use the Nature/Soft Occlusion shader. Otherwise billboarding/lighting "
                                 "will not work correctly.",
                                 prefab->GetName());
        }
        record.bounds = mesh->GetBounds();
    }
    else if (group == nullptr)
    {
        LogMessageFormat(kLogModeWarning, "", __LINE__, prefab->GetInstanceID(),
                         "The tree %s couldn't be instanced because the prefab contains no valid mesh renderer.",
                         prefab->GetName());
        return false;
    }
    else
    {
        const int levels = group->GetLODCount();
        for (int level = 0; level < levels; ++level)
            for (const LODRenderer& entry : group->GetLOD(level).renderers)
            {
                Renderer* lodRenderer = entry.renderer;
                // An empty renderer entry gets class 0, fails both class tests and reaches the
                // last warning, so a single empty entry rejects the whole prefab.
                const int classID = lodRenderer != nullptr ? lodRenderer->GetClassID() : 0;
                if (lodRenderer != nullptr && IsDerivedFrom(classID, kMeshRendererClassID))
                {
                    if (!CheckMaterials(*lodRenderer, *prefab))
                        return false;
                    continue;
                }
                if (lodRenderer != nullptr && IsDerivedFrom(classID, kBillboardRendererClassID))
                {
                    record.billboardRenderer = lodRenderer->GetInstanceID();
                    // With three levels only level 2 may hold a billboard. The ID written above
                    // does not outlive a failure, since the caller resets the record.
                    if (level == levels - 1)
                        continue;
                    LogMessageFormat(kLogModeWarning, "", __LINE__, prefab->GetInstanceID(),
                                     "The tree %s couldn't be instanced because billboard can only appear as the last LOD.",
                                     prefab->GetName());
                    return false;
                }
                LogMessageFormat(kLogModeWarning, "", __LINE__, prefab->GetInstanceID(),
                                 "The tree %s couldn't be instanced because one of its LODs contains renderer of type "
                                 "other than MeshRenderer and BillboardRenderer.",
                                 prefab->GetName());
                return false;
            }
        // The kind is set only once every renderer of every level has passed.
        record.kind = TreePrototypeRecord::kLODGroupTree;
        record.lodGroup = group->GetInstanceID();
        Vector3f min, max;
        group->CalculateLocalBounds(min, max);
        record.bounds = AABB((min + max) * 0.5f, (max - min) * 0.5f);
    }
    const Vector3f c = record.bounds.GetCenter(), e = record.bounds.GetExtent();
    // Worked example for a centre of (1, 4, 0) and an extent of (2, 5, 2): the visible height is
    // the top above the origin, 4 + 5 = 9, while the full height is 2 * 5 = 10, including the part
    // below the origin.
    record.treeVisibleHeight = c.y + e.y;
    record.treeHeight = 2.0f * e.y;
    // The farthest the bounds reach from the trunk axis through the origin, not half their width,
    // so an off-centre tree comes out wider. With the same example x spans -1 to 3 and z spans -2
    // to 2, giving a reach of 3, a width of 5.7 and an aspect ratio of 0.57.
    const float reach = std::max({std::fabs(c.x - e.x), std::fabs(c.x + e.x), std::fabs(c.z - e.z), std::fabs(c.z + e.z)});
    record.treeWidth = 1.9f * reach;
    record.aspectRatio = record.treeWidth / record.treeHeight;
    record.bendFactor = bendFactor;
    return true;
}

// Makes the two private copies for one material slot, one for the mesh and one for the billboard.
// False means that the shader names no billboard shader; both copies exist even then. An index
// outside the record counts as nothing to do and returns true.
bool TreeDatabase::SetupMaterial(TreePrototypeRecord& record, int index, Orvex::Material& material)
{
    if (index < 0 || static_cast<size_t>(index) >= record.materials.size())
        return true;
    static const int kColor = FastPropertyName::FromText("_Color");
    static const int kCutoff = FastPropertyName::FromText("_Cutoff");
    static const int kHalfOverCutoff = FastPropertyName::FromText("_HalfOverCutoff");
    static const int kBendTree = FastPropertyName::FromText("_TerrainEngineBendTree");
    const size_t i = static_cast<size_t>(index);
    record.colors[i] = material.HasProperty(kColor) ? material.GetColor(kColor) : ColorRGBAf(1, 1, 1, 1);
    // A cutoff of 0.25 gives 2 and one of 0.5 gives 1, which is also the value for a material
    // without a cutoff.
    record.inverseCutoffs[i] = material.HasProperty(kCutoff) ? 0.5f / material.GetFloat(kCutoff) : 1.0f;
    // The previous copy goes before its reference is overwritten; afterwards nothing here could
    // reach it. The billboard copy below follows the same order.
    DestroyTerrainObject(record.materials[i]);
    // Works on a copy so that later changes do not reach the prefab's own material asset.
    record.materials[i] = Orvex::Material::CreateMaterialCopy(material, kTerrainObjectHideFlags);
    DestroyTerrainObject(record.billboardMaterials[i]);
    Orvex::Material* billboard = Orvex::Material::CreateMaterialCopy(material, kTerrainObjectHideFlags);
    record.billboardMaterials[i] = billboard;
    Shader* shader = billboard != nullptr ? billboard->GetShader() : nullptr;
    Shader* billboardShader = shader != nullptr ? shader->GetDependency("BillboardShader") : nullptr;
    if (billboardShader == nullptr)
        return false;
    billboard->SetShader(billboardShader);
    // Colour and cutoff come from the record, so the defaults chosen above also reach the
    // billboard when the source material lacks those properties.
    billboard->SetColor(kColor, record.colors[i]);
    billboard->SetFloat(kHalfOverCutoff, record.inverseCutoffs[i]);
    Matrix4x4f identity;
    identity.SetIdentity();
    billboard->SetMatrix(kBendTree, identity);
    return true;
}

// Repairs positions and removes instances whose prototype does not exist, keeping the order of the
// rest. With two prototypes, instances with indices 0, 5, 1 and 5 shrink to 0 and 1, and index 5
// is reported once.
void TreeDatabase::ValidateTrees()
{
    const int prototypes = static_cast<int>(m_TreePrototypes.size());
    // A set, so that many trees with the same bad index produce one message, in ascending order of
    // index.
    std::set<int> removed;
    size_t kept = 0;
    for (size_t i = 0; i < m_TreeInstances.size(); ++i)
    {
        TreeInstance& tree = m_TreeInstances[i];
        // NaN needs its own test: it fails both comparisons inside clamp and would pass through
        // unchanged.
        for (float* p : {&tree.position.x, &tree.position.y, &tree.position.z})
            *p = std::isnan(*p) ? 0.0f : std::clamp(*p, 0.0f, 1.0f);
        if (tree.index < 0 || tree.index >= prototypes)
        {
            removed.insert(tree.index);
            continue;
        }
        // The write position never runs ahead of the read position, so compacting in place
        // overwrites no instance that is still to be read.
        m_TreeInstances[kept++] = tree;
    }
    // Only ever shrinks the array, so no uninitialized element comes into view.
    m_TreeInstances.resize_uninitialized(kept);
    const int ownerID = m_Owner != nullptr ? m_Owner->GetInstanceID() : 0;
    for (int index : removed)
        LogMessageFormat(kLogModeError, "", __LINE__, ownerID, "Tree removed: invalid prototype %d", index);
}

// Must run while m_Records still holds the references: clearing or rebuilding the records drops
// them without destroying the materials. The prefab's own materials are not touched, since the
// arrays refer to copies.
void TreeDatabase::DestroyPrototypeObjects()
{
    for (TreePrototypeRecord& record : m_Records)
    {
        for (PPtr<Orvex::Material>& material : record.billboardMaterials)
            DestroyTerrainObject(material);
        for (PPtr<Orvex::Material>& material : record.materials)
            DestroyTerrainObject(material);
    }
}

// Width scales both x and z, so a tree keeps its round footprint. Only LOD group trees turn about
// the vertical axis; a mesh tree stays unrotated whatever its instance's rotation says.
void TreeDatabase::GetTreeInstanceMatrix(const TreePrototypeRecord& record, Matrix4x4f& out, const Vector3f& position,
                                         const TreeInstance& instance)
{
    const Vector3f scale(instance.widthScale, instance.heightScale, instance.widthScale);
    const Quaternionf rotation = record.kind == TreePrototypeRecord::kLODGroupTree
                                     ? AxisAngleToQuaternion(Vector3f(0, 1, 0), instance.rotation)
                                     : Quaternionf(0, 0, 0, 1);
    out.SetTRS(position, rotation, scale);
}

// A position of (0.5, 0.1, 0.25) on a terrain of size (200, 50, 400) placed at (10, 0, -20) gives
// (100, 5, 100) plus the offset, which is (110, 5, 80).
Vector3f TreeDatabase::GetTreeWorldPosition(const TreeInstance& instance, const Vector3f& terrainSize,
                                            const Vector3f& terrainPosition)
{
    return Vector3f(instance.position.x * terrainSize.x, instance.position.y * terrainSize.y,
                    instance.position.z * terrainSize.z) +
           terrainPosition;
}
