/*
 * Draws a terrain's trees as per-instance mesh renderers when near, as quads textured from an
 * imposter atlas when farther, and as level-masked renderers for trees built from LOD groups.
 * Construction sorts the mesh trees into a tree of cells and creates the instance renderers, with
 * m_Slots mapping an instance to its first entry. For a camera, DrawTrees classifies cells and
 * trees by horizontal distance, submits the quads and fills the mesh trees' property blocks;
 * CollectRenderers must come after it, since it reads the visible list and layer left behind.
 * Lists, slots and cells hold indices into the database's instance array, so they are good just
 * while that array keeps its order.
 */
#include "Runtime/Terrain/TreeRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/LODGroup.h"
#include "Runtime/Camera/MeshIntermediateRenderer.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Math/PerlinNoise.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Renderers/BillboardAsset.h"
#include "Runtime/Renderers/BillboardBatchManager.h"
#include "Runtime/Renderers/BillboardRenderer.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Wind/SpeedTreeWindAsset.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/SplatMaterialSet.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Terrain/TreeImposterAtlas.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Wind/WindZone.h"

using Orvex::Material;

namespace
{
constexpr float kTreePi = 3.14159265358979f;

// Shader property ids, looked up by name once so that the per-tree and per-frame code passes plain
// integers.
struct TreeProperties
{
    int mainTex = FastPropertyName::FromText("_MainTex");
    int lightDirections[4] = {FastPropertyName::FromText("_TerrainTreeLightDirections0"),
                              FastPropertyName::FromText("_TerrainTreeLightDirections1"),
                              FastPropertyName::FromText("_TerrainTreeLightDirections2"),
                              FastPropertyName::FromText("_TerrainTreeLightDirections3")};
    int lightColors[4] = {FastPropertyName::FromText("_TerrainTreeLightColors0"),
                          FastPropertyName::FromText("_TerrainTreeLightColors1"),
                          FastPropertyName::FromText("_TerrainTreeLightColors2"),
                          FastPropertyName::FromText("_TerrainTreeLightColors3")};
    int cameraRight = FastPropertyName::FromText("_TreeBillboardCameraRight");
    int cameraUp = FastPropertyName::FromText("_TreeBillboardCameraUp");
    int cameraFront = FastPropertyName::FromText("_TreeBillboardCameraFront");
    int cameraPos = FastPropertyName::FromText("_TreeBillboardCameraPos");
    int distances = FastPropertyName::FromText("_TreeBillboardDistances");
    int bendTree = FastPropertyName::FromText("_TerrainEngineBendTree");
    int instanceColor = FastPropertyName::FromText("_TreeInstanceColor");
    int instanceScale = FastPropertyName::FromText("_TreeInstanceScale");
    int squashNormal = FastPropertyName::FromText("_SquashPlaneNormal");
    int squashAmount = FastPropertyName::FromText("_SquashAmount");
    int wind = FastPropertyName::FromText("_Wind");
};

// The static is built on the first call, which keeps the name lookups out of program start-up.
const TreeProperties& TreeShaderProperties()
{
    static const TreeProperties properties;
    return properties;
}

// Indexed by the value SectorOf returns; each entry points from the cell towards the camera. Index
// 2, for a camera beyond max x and max z, is (1, 0, 1).
const Vector3f kSectorDirections[9] = {{-1, 0, 1}, {0, 0, 1},  {1, 0, 1},  {-1, 0, 0}, {0, 0, 0},
                                       {1, 0, 0},  {-1, 0, -1}, {0, 0, -1}, {1, 0, -1}};

// Clamps before rounding, so values outside 0..1 can't wrap around in the byte: 1.2 gives 255, and
// 0.5 gives 127.5, which lround takes to 128.
uint8_t TreeToByte(float c)
{
    return uint8_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
}

Vector3f Scale3(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.x * b.x, a.y * b.y, a.z * b.z);
}

// Used on scaled extents, which have to stay non-negative even when an instance has a negative
// scale.
Vector3f Abs3(const Vector3f& a)
{
    return Vector3f(std::fabs(a.x), std::fabs(a.y), std::fabs(a.z));
}

// Squared distance in the xz plane from a point to a box, zero when the point is above, below or
// inside it. For p = (12, 7) in x and z, max.x = 10 and min.z = 11, it is 2 * 2 + 4 * 4 = 20.
// Height is ignored, as in the per-tree distance of VisitCells.
float HorizontalSqrDistance(const Vector3f& p, const Vector3f& min, const Vector3f& max)
{
    const float dx = p.x < min.x ? min.x - p.x : (p.x > max.x ? p.x - max.x : 0.0f);
    const float dz = p.z < min.z ? min.z - p.z : (p.z > max.z ? p.z - max.z : 0.0f);
    return dx * dx + dz * dz;
}

// AABB is built from centre and extent, so the corners are converted here.
AABB MinMaxBox(const Vector3f& min, const Vector3f& max)
{
    return AABB((min + max) * 0.5f, (max - min) * 0.5f);
}
}  // namespace

// Returns before m_HasDatabase is set when there is no terrain data or no usable prototype;
// DrawTrees then leaves at its first check, and the destructor finds no cells or renderers to
// free.
TreeRenderer::TreeRenderer(PPtr<TerrainData> data, const Vector3f& position) : m_Data(data), m_Position(position)
{
    TreeDatabase* database = ResolveDatabase();
    if (database == nullptr)
        return;
    bool usable = false;
    for (const TreePrototypeRecord& record : database->GetPrototypeRecords())
        usable = usable || record.kind != TreePrototypeRecord::kUnusable;
    if (!usable)
        return;
    m_HasDatabase = true;
    // Kept so that DrawTrees can tell when the prototype list has changed size.
    m_RecordCount = database->GetPrototypeRecords().size();
    // Must be set before the two build steps below, because WorldPosition scales instance
    // positions by it.
    m_TerrainSize = static_cast<TerrainData*>(m_Data)->m_Heightmap.TerrainSize();
    m_Imposter = new TreeImposterAtlas(database);
    Material* material =
        Material::CreateMaterial(FindTerrainShaderOrDiffuse("Hidden/TerrainEngine/BillboardTree"), kTerrainObjectHideFlags);
    m_BillboardMaterial = material;
    if (material != nullptr && material->HasProperty(TreeShaderProperties().mainTex))
        material->SetTexture(TreeShaderProperties().mainTex, m_Imposter->GetTexture());
    BuildCellTree(*database);
    CreateInstanceRenderers(*database);
}

// The instance renderers go first, while the shared wind blocks in m_LODData that they may point
// at still exist. The cells go last, because DestroyCellMeshes walks them from m_Root and
// m_BillboardCells holds raw pointers to them.
TreeRenderer::~TreeRenderer()
{
    DestroyInstanceRenderers();
    DestroyCellMeshes();
    DestroyTerrainObject(m_FarBillboards);
    DestroyTerrainObject(m_BillboardMaterial);
    delete m_Imposter;
    DestroyCellTree();
}

// Resolves the data reference on each call instead of keeping a pointer, so callers must expect
// null once the terrain data is gone.
TreeDatabase* TreeRenderer::ResolveDatabase() const
{
    TerrainData* data = m_Data;
    return data != nullptr ? &data->m_TreeDatabase : nullptr;
}

Mesh* TreeRenderer::GetFarBillboardMesh() const
{
    return m_FarBillboards;
}

Material* TreeRenderer::GetBillboardMaterial() const
{
    return m_BillboardMaterial;
}

Vector3f TreeRenderer::WorldPosition(const TreeInstance& instance) const
{
    return TreeDatabase::GetTreeWorldPosition(instance, m_TerrainSize, m_Position);
}

// Width scales x and z, height scales y, and the centre offset is scaled too; rotation is not
// applied. A record box with centre (0, 3, 0) and extent (1, 3, 1), at width 2 and height 0.5,
// gives centre (0, 1.5, 0) from the root and extent (2, 1.5, 2).
AABB TreeRenderer::ScaledWorldBounds(const TreePrototypeRecord& record, const TreeInstance& instance) const
{
    const Vector3f scale(instance.widthScale, instance.heightScale, instance.widthScale);
    return AABB(WorldPosition(instance) + Scale3(record.bounds.GetCenter(), scale),
                Abs3(Scale3(record.bounds.GetExtent(), scale)));
}

// Puts each mesh tree in exactly one leaf by splitting cells at the middle of their positions.
// LOD-group trees stay out: they are not distance-tested here, and CollectRenderers passes them
// all on.
void TreeRenderer::BuildCellTree(const TreeDatabase& database)
{
    const dynamic_array<TreePrototypeRecord>& records = database.GetPrototypeRecords();
    const dynamic_array<TreeInstance>& trees = database.m_TreeInstances;
    dynamic_array<uint32_t> all = dynamic_array<uint32_t>(kMemTerrain);
    for (size_t i = 0; i < trees.size(); ++i)
    {
        const int32_t p = trees[i].index;
        // This range check is what lets BuildBillboardMesh, VisitCells and DrawMeshTrees index the
        // records by tree.index with no check of their own.
        if (p >= 0 && size_t(p) < records.size() && records[size_t(p)].kind == TreePrototypeRecord::kMeshTree)
            all.push_back(uint32_t(i));
    }
    // Without mesh trees m_Root stays null, which DrawTrees takes as a reason to stop early.
    if (all.empty())
        return;
    m_Root = new Cell();
    m_Root->instances.swap(all);
    // An explicit stack: a split halves the cell's position box along its
    // longer side, and the split stops once the box is a point, so the depth
    // stays within the bits of the positions.
    dynamic_array<Cell*> stack(kMemTempAlloc);
    stack.push_back(m_Root);
    while (!stack.empty())
    {
        // The reference is to the heap cell, not to the stack's slot, so it stays valid through
        // the pop and the pushes below.
        Cell& cell = *stack.back();
        stack.pop_back();
        // Two boxes are gathered. The first covers the whole scaled trees and serves distance and
        // frustum tests; the second covers the root positions alone and picks the split. Both
        // start inverted, so the first tree sets them.
        Vector3f lo(INFINITY, INFINITY, INFINITY), hi(-INFINITY, -INFINITY, -INFINITY);
        Vector3f plo = lo, phi = hi;
        for (uint32_t i : cell.instances)
        {
            const TreeInstance& tree = trees[i];
            const AABB box = ScaledWorldBounds(records[size_t(tree.index)], tree);
            lo = Min(lo, box.GetMin());
            hi = Max(hi, box.GetMax());
            const Vector3f w = WorldPosition(tree);
            plo = Min(plo, w);
            phi = Max(phi, w);
        }
        cell.min = lo;
        cell.max = hi;
        if (cell.instances.size() <= kLeafLimit)
            continue;
        const float hx = (phi.x - plo.x) * 0.5f, hz = (phi.z - plo.z) * 0.5f;
        // Trees standing on one spot can't be separated, so such a cell stays a leaf even above
        // kLeafLimit. The negated comparisons also stop the split when an extent is NaN.
        if (!(hx > 1e-6f) && !(hz > 1e-6f))
            continue;
        const Vector3f centre = (plo + phi) * 0.5f;
        const Vector3f normal = hx > hz ? Vector3f(1, 0, 0) : Vector3f(0, 0, 1);
        // The plane equation is Dot(normal, p) + distance. For x positions from 10 to 30 the
        // centre is 20 and distance is -20: a tree at 25 gives 5 and goes left, one at exactly 20
        // gives 0 and goes right. VisitCells relies on left being the positive side.
        const float distance = -Dot(normal, centre);
        dynamic_array<uint32_t> left = dynamic_array<uint32_t>(kMemTerrain);
        dynamic_array<uint32_t> right = dynamic_array<uint32_t>(kMemTerrain);
        for (uint32_t i : cell.instances)
            (Dot(normal, WorldPosition(trees[i])) + distance > 0.0f ? left : right).push_back(i);
        // With positions very close together, rounding can put the centre on the outermost one and
        // leave a side empty. Splitting then would repeat the same cell without end.
        if (left.empty() || right.empty())
            continue;
        cell.normal = normal;
        cell.distance = distance;
        cell.left = new Cell();
        cell.right = new Cell();
        cell.left->instances.swap(left);
        cell.right->instances.swap(right);
        // An inner cell keeps no instances of its own; they now belong to its children.
        cell.instances.clear();
        stack.push_back(cell.left);
        stack.push_back(cell.right);
    }
}

namespace
{
// Every cell once, by an explicit stack; a cell's children are taken before
// it is handed over, so the visitor may delete it.
template<class Visitor>
void ForEachTreeCell(TreeRenderer::Cell* root, Visitor visit)
{
    dynamic_array<TreeRenderer::Cell*> stack(kMemTempAlloc);
    if (root != nullptr)
        stack.push_back(root);
    while (!stack.empty())
    {
        TreeRenderer::Cell* cell = stack.back();
        stack.pop_back();
        if (cell->left != nullptr)
            stack.push_back(cell->left);
        if (cell->right != nullptr)
            stack.push_back(cell->right);
        visit(*cell);
    }
}
}  // namespace

// Deletes cells and their meshes. The root is cleared first, so the member doesn't point at
// deleted cells during the walk.
void TreeRenderer::DestroyCellTree()
{
    Cell* root = m_Root;
    m_Root = nullptr;
    ForEachTreeCell(root, [](Cell& cell) {
        DestroyTerrainObject(cell.mesh);
        delete &cell;
    });
}

// Drops the cached quad meshes but keeps the cells. State 0 makes VisitCells build a mesh again
// when the cell is next drawn, and the list is emptied because its cells no longer have one.
void TreeRenderer::DestroyCellMeshes()
{
    ForEachTreeCell(m_Root, [](Cell& cell) {
        DestroyTerrainObject(cell.mesh);
        cell.meshState = 0;
    });
    m_BillboardCells.clear();
}

void TreeRenderer::BuildLODData(const TreeDatabase& database)
{
    const dynamic_array<TreePrototypeRecord>& records = database.GetPrototypeRecords();
    m_LODData.resize_initialized(records.size());
    for (size_t p = 0; p < records.size(); ++p)
    {
        const TreePrototypeRecord& record = records[p];
        LODGroup* group = record.kind == TreePrototypeRecord::kLODGroupTree ? PPtr<LODGroup>(record.lodGroup) : nullptr;
        const Transform* groupTransform = group != nullptr ? group->GetTransformPtr() : nullptr;
        if (groupTransform == nullptr)
            continue;
        PrototypeLOD& lod = m_LODData[p];
        dynamic_array<LOD>& levels = group->GetLODs();
        // Levels past the cap are ignored, which also bounds the bits used in the masks.
        lod.levels = int32_t(std::min<size_t>(levels.size(), kMaximumLODLevels));
        // A billboard can only be the last level (the database checked it).
        lod.billboard = record.billboardRenderer != 0;
        if (const BillboardRenderer* board = dynamic_cast<BillboardRenderer*>(FindLoadedObject(record.billboardRenderer)))
            if (const BillboardAsset* asset = board->GetBillboard())
                if (!asset->GetData().vertices.empty())
                {
                    // The id is stored just where AddBillboard is called, so a non-zero id means
                    // one registration that DestroyInstanceRenderers has to release.
                    lod.billboardAsset = asset->GetInstanceID();
                    GetBillboardBatchManager().AddBillboard(lod.billboardAsset);
                }
        // The billboard level has no mesh sources. With four levels of which the last is a
        // billboard, levels 0 to 2 are read for meshes.
        const int meshLevels = lod.levels - (lod.billboard ? 1 : 0);
        // Takes world space into the group's space, so each source's matrix is stored relative to
        // the group and can be reused under any instance matrix.
        const Matrix4x4f toGroup = groupTransform->GetWorldToLocalMatrix();
        for (int e = 0; e < lod.levels; ++e)
            for (LODRenderer& entry : levels[size_t(e)].renderers)
            {
                Renderer* renderer = entry.renderer;
                // The first Tree component with a wind asset decides for the whole prototype. This
                // comes before the mesh-level check, so a renderer of the billboard level can
                // supply it too.
                if (lod.windAsset == 0 && renderer != nullptr)
                    if (GameObject* go = renderer->GetGameObjectPtr())
                        if (Tree* tree = go->QueryComponent<Tree>())
                            lod.windAsset = tree->GetSpeedTreeWindAsset().GetInstanceID();
                if (e >= meshLevels)
                    continue;
                MeshRenderer* meshRenderer = renderer != nullptr && IsDerivedFrom(renderer->GetClassID(), MeshRenderer::kClassID)
                                                 ? static_cast<MeshRenderer*>(renderer)
                                                 : nullptr;
                Mesh* mesh = meshRenderer != nullptr ? static_cast<Mesh*>(meshRenderer->GetSharedMesh()) : nullptr;
                Transform* transform = renderer != nullptr ? renderer->GetTransformPtr() : nullptr;
                if (mesh == nullptr || transform == nullptr)
                    continue;
                // A renderer listed in several levels becomes one source with several mask bits:
                // in levels 0 and 1 its mask is 1 | 2 = 3. Each instance then gets one renderer
                // for it instead of two.
                LODSource* known = nullptr;
                for (LODSource& source : lod.sources)
                    if (source.renderer.GetInstanceID() == renderer->GetInstanceID())
                        known = &source;
                if (known == nullptr)
                {
                    LODSource& source = lod.sources.push_back();
                    source.renderer = PPtr<Renderer>(renderer);
                    source.mesh = PPtr<Mesh>(mesh);
                    source.relative = toGroup * transform->GetLocalToWorldMatrix();
                    source.mask = 0;
                    known = &source;
                }
                known->mask |= 1u << uint32_t(e);
            }
    }
}

// Appends one entry per mesh source and possibly one for the billboard, all next to each other in
// m_LODTrees. GetLODRenderers depends on that run being unbroken. BuildLODData must have run
// before.
void TreeRenderer::CreateLODRenderers(const TreeDatabase& database, uint32_t j)
{
    const TreeInstance& tree = database.m_TreeInstances[j];
    const TreePrototypeRecord& record = database.GetPrototypeRecords()[size_t(tree.index)];
    LODGroup* group = PPtr<LODGroup>(record.lodGroup);
    const PrototypeLOD& lod = m_LODData[size_t(tree.index)];
    const Transform* groupTransform = group != nullptr ? group->GetTransformPtr() : nullptr;
    if (groupTransform == nullptr)
        return;
    // The index of the tree's first entry. If nothing is appended below, it points at the next
    // tree's entry or the end, and the instance check in GetLODRenderers yields an empty list.
    m_Slots[j] = int32_t(m_LODTrees.size());
    const Vector3f w = WorldPosition(tree);
    Matrix4x4f instanceMatrix;
    TreeDatabase::GetTreeInstanceMatrix(record, instanceMatrix, w, tree);
    // The group's size grows by the largest scaled axis. Size 5 with width 1.5, height 2 and an
    // unscaled group gives 5 * 2 = 10.
    const Vector3f scale = groupTransform->GetLossyScale();
    const float size = group->GetSize() * std::max(tree.widthScale * std::max(std::fabs(scale.x), std::fabs(scale.z)),
                                                   tree.heightScale * std::fabs(scale.y));
    // Each instance has its own group at its own position, so levels are picked per tree; the
    // handle ties this tree's nodes to it.
    const int handle = m_LODManager.AddLODGroup(*group, w, size);
    for (const LODSource& source : lod.sources)
    {
        Mesh* mesh = source.mesh;
        Renderer* renderer = source.renderer;
        if (mesh == nullptr || renderer == nullptr)
            continue;
        const Matrix4x4f matrix = instanceMatrix * source.relative;
        // Constructed in pool memory, so it must not be deleted: DestroyInstanceRenderers calls
        // the destructor and then frees the pool as a whole.
        void* block = m_Pool.Allocate(sizeof(LODTreeInstanceRenderer), alignof(LODTreeInstanceRenderer));
        LODTreeInstanceRenderer* lodRenderer = ::new (block) LODTreeInstanceRenderer(this, int(j), source.renderer);
        // A negative m_Layer becomes 0 here. It has no lasting effect on the nodes, since
        // CollectRenderers writes the current layer into each copy.
        lodRenderer->Initialize(matrix, mesh, mesh->GetBounds(), renderer->GetMaterialID(0), std::max(m_Layer, 0), 1,
                                true, 0);
        lodRenderer->SetLightProbeUsage(renderer->GetLightProbeUsage());
        LODTreeEntry entry;
        entry.renderer = lodRenderer;
        entry.node.renderer = lodRenderer;
        entry.node.lodArrayIndex = uint16_t(m_LODManager.GetManagerIndex());
        entry.node.lodGroupIndex = uint16_t(handle);
        entry.node.lodMask = source.mask;
        // World-space bounds of this mesh alone, which CollectRenderers passes along with the
        // node.
        TransformAABB(mesh->GetBounds(), matrix, entry.bounds);
        entry.instance = j;
        m_LODTrees.push_back(entry);
        ApplyProbeRule(*lodRenderer, j);
    }
    // The asset id is non-zero just when the billboard had vertices, so an empty billboard asset
    // gets no renderer.
    if (lod.billboard && lod.billboardAsset != 0 && lod.levels > 0)
    {
        BillboardBatchManager& batches = GetBillboardBatchManager();
        void* block = m_Pool.Allocate(sizeof(BillboardTreeInstanceRenderer), alignof(BillboardTreeInstanceRenderer));
        auto* board = ::new (block) BillboardTreeInstanceRenderer(this, int(j), lod.billboardAsset, tree.widthScale,
                                                                  tree.heightScale, tree.rotation);
        // The matrix carries the position alone; scale and rotation went to the constructor above.
        // The bounds given to Place are therefore taken back to the tree's root, while the entry
        // keeps the world-space box.
        Matrix4x4f at;
        at.SetTranslate(w);
        const AABB local = ScaledWorldBounds(record, tree);
        const AABB bounds(local.GetCenter() - w, local.GetExtent());
        board->Place(at, bounds, std::max(m_Layer, 0));
        board->SetBatchData(batches.GetTerrainMaterial(lod.billboardAsset), batches.GetMesh(lod.billboardAsset));
        LODTreeEntry entry;
        entry.renderer = board;
        entry.node.renderer = board;
        entry.node.lodArrayIndex = uint16_t(m_LODManager.GetManagerIndex());
        entry.node.lodGroupIndex = uint16_t(handle);
        // Only the last level's bit is set: with four levels this is 1 << 3 = 8.
        entry.node.lodMask = 1u << uint32_t(lod.levels - 1);
        entry.bounds = local;
        entry.instance = j;
        m_LODTrees.push_back(entry);
        ApplyProbeRule(*board, j);
    }
}

// Creates the renderers for all drawable instances. The meaning of a slot depends on the
// prototype's kind: it indexes m_MeshTrees for mesh trees and m_LODTrees for LOD-group trees, and
// -1 means no renderer.
void TreeRenderer::CreateInstanceRenderers(const TreeDatabase& database)
{
    const dynamic_array<TreePrototypeRecord>& records = database.GetPrototypeRecords();
    const dynamic_array<TreeInstance>& trees = database.m_TreeInstances;
    // One slot per instance, drawable or not; DrawTrees compares this count with the database's to
    // notice a changed list.
    m_Slots.resize_initialized(trees.size(), -1);
    // Has to precede the loop, because CreateLODRenderers reads its sources from m_LODData.
    BuildLODData(database);
    m_LODManager.Reserve(trees.size() + 1);
    for (size_t j = 0; j < trees.size(); ++j)
    {
        const TreeInstance& tree = trees[j];
        if (tree.index < 0 || size_t(tree.index) >= records.size())
            continue;
        const TreePrototypeRecord& record = records[size_t(tree.index)];
        if (record.kind == TreePrototypeRecord::kLODGroupTree)
        {
            CreateLODRenderers(database, uint32_t(j));
            continue;
        }
        Mesh* mesh = PPtr<Mesh>(record.mesh);
        // A mesh tree whose mesh can't be resolved keeps slot -1 although BuildCellTree may have
        // put it in a cell. DrawMeshTrees removes such trees from the visible list.
        if (record.kind != TreePrototypeRecord::kMeshTree || mesh == nullptr)
            continue;
        m_Slots[j] = int32_t(m_MeshTrees.size());
        const Vector3f w = WorldPosition(tree);
        Matrix4x4f matrix;
        matrix.SetTranslate(w);
        const Vector3f scale(tree.widthScale, tree.heightScale, tree.widthScale);
        // Bounds relative to the root, as the renderer's matrix adds the position; entry.bounds
        // below is the same box in world space.
        const AABB local(Scale3(record.bounds.GetCenter(), scale), Abs3(Scale3(record.bounds.GetExtent(), scale)));
        void* block = m_Pool.Allocate(sizeof(LegacyTreeInstanceRenderer), alignof(LegacyTreeInstanceRenderer));
        LegacyTreeInstanceRenderer* renderer = ::new (block) LegacyTreeInstanceRenderer(this, int(j));
        renderer->Initialize(matrix, mesh, local, record.materials.empty() ? PPtr<Material>() : record.materials[0],
                             std::max(m_Layer, 0), 1, true, 0);
        renderer->SetMaterials(record.materials);
        // Mesh trees use a block of their own because DrawMeshTrees writes tint, bend and squash
        // values that differ from tree to tree.
        renderer->UsePropertyBlock(&renderer->GetOwnPropertyBlock());
        MeshTreeEntry entry;
        entry.renderer = renderer;
        entry.node.renderer = renderer;
        entry.bounds = AABB(w + local.GetCenter(), local.GetExtent());
        entry.zeroScale = tree.widthScale == 0.0f || tree.heightScale == 0.0f;
        m_MeshTrees.push_back(entry);
        ApplyProbeRule(*renderer, uint32_t(j));
    }
}

// Undoes CreateInstanceRenderers. The renderers live in m_Pool, so their destructors are called by
// hand before FreeAll releases the memory, and they end before m_LODData, whose blocks AttachWind
// may have given them.
void TreeRenderer::DestroyInstanceRenderers()
{
    for (MeshTreeEntry& entry : m_MeshTrees)
        entry.renderer->~LegacyTreeInstanceRenderer();
    m_MeshTrees.clear();
    for (LODTreeEntry& entry : m_LODTrees)
        entry.renderer->~TreeIntermediateRenderer();
    m_LODTrees.clear();
    m_LODManager.Clear();
    for (PrototypeLOD& lod : m_LODData)
    {
        // Balances the AddBillboard call of BuildLODData.
        if (lod.billboardAsset != 0)
            GetBillboardBatchManager().ReleaseBillboard(lod.billboardAsset);
        if (lod.wind != nullptr)
            if (SpeedTreeLocalWind* manager = GetSpeedTreeLocalWind())
                manager->ReleaseLocalWind(lod.wind);
        lod.wind = nullptr;
    }
    m_LODData.clear();
    m_Slots.clear();
    m_Pool.FreeAll();
}

// Returns null for an instance that has no mesh renderer. A slot alone isn't proof, as an
// LOD-group tree's slot counts in another array: if tree 7 has slot 2 there and m_MeshTrees[2]
// belongs to tree 4, the instance comparison rejects it.
LegacyTreeInstanceRenderer* TreeRenderer::GetMeshTreeRenderer(uint32_t instance) const
{
    if (instance >= m_Slots.size() || m_Slots[instance] < 0 || size_t(m_Slots[instance]) >= m_MeshTrees.size())
        return nullptr;
    const MeshTreeEntry& entry = m_MeshTrees[size_t(m_Slots[instance])];
    return uint32_t(entry.renderer->GetInstanceIndex()) == instance ? entry.renderer : nullptr;
}

// Walks the tree's run of entries until another instance begins; for a mesh tree the first
// comparison already fails and the list stays empty. The pointers lead into m_LODTrees and end
// with DestroyInstanceRenderers.
void TreeRenderer::GetLODRenderers(uint32_t instance, dynamic_array<const RendererNode*>& out) const
{
    out.clear();
    if (instance >= m_Slots.size() || m_Slots[instance] < 0)
        return;
    for (size_t i = size_t(m_Slots[instance]); i < m_LODTrees.size() && m_LODTrees[i].instance == instance; ++i)
        out.push_back(&m_LODTrees[i].node);
}

void TreeRenderer::ApplyProbeRule(TreeIntermediateRenderer& renderer, uint32_t instance) const
{
    // A baked probe of its own while the range covers the instance; blended
    // probes (no baked index) otherwise.
    const bool baked = m_ProbeFirst >= 0 && int64_t(instance) < int64_t(m_ProbeCount);
    // With first 100 and count 50, instance 7 uses probe 107 and instance 60 gets -1. A negative
    // first gives -1 for all instances.
    renderer.SetBakedProbe(baked ? m_ProbeFirst + int(instance) : -1);
}

// Stores the range and applies it to the existing renderers; an unchanged range costs nothing.
void TreeRenderer::SetBakedProbeRange(int first, int count)
{
    if (first == m_ProbeFirst && count == m_ProbeCount)
        return;
    m_ProbeFirst = first;
    m_ProbeCount = count;
    for (MeshTreeEntry& entry : m_MeshTrees)
        ApplyProbeRule(*entry.renderer, uint32_t(entry.renderer->GetInstanceIndex()));
    for (LODTreeEntry& entry : m_LODTrees)
        ApplyProbeRule(*entry.renderer, entry.instance);
}

// Appends to both arrays in step, so node n belongs to bounds n, and clears neither. m_Visible
// must come from DrawTrees, since DrawMeshTrees has removed the trees with slot -1 that would
// index out of range here.
void TreeRenderer::CollectRenderers(dynamic_array<RendererNode>& nodes, dynamic_array<AABB>& bounds) const
{
    for (uint32_t i : m_Visible)
    {
        const MeshTreeEntry& entry = m_MeshTrees[size_t(m_Slots[i])];
        // A tree of no width or height draws nothing: it is left out.
        if (entry.zeroScale)
            continue;
        // The layer is set on a copy, so the stored node doesn't change with the draw.
        RendererNode node = entry.node;
        node.layer = m_Layer;
        nodes.push_back(node);
        bounds.push_back(entry.bounds);
    }
    // LOD-group trees: all of them; the camera's LOD pass picks their levels.
    for (const LODTreeEntry& entry : m_LODTrees)
    {
        RendererNode node = entry.node;
        node.layer = m_Layer;
        nodes.push_back(node);
        bounds.push_back(entry.bounds);
    }
}

// Looks the wind assets up again and compares them with the last result by address. The lookups
// finish before the reset, because a change in one prototype resets them all.
void TreeRenderer::RefreshWindAssets()
{
    bool changed = false;
    for (PrototypeLOD& lod : m_LODData)
    {
        const void* now = lod.windAsset != 0 ? dynamic_cast<SpeedTreeWindAsset*>(FindLoadedObject(lod.windAsset))
                                             : nullptr;
        changed = changed || now != lod.windResolved;
        lod.windResolved = now;
    }
    if (!changed)
        return;
    // An asset gone or loaded again: every entry starts over from the asset
    // it now resolves to, and no renderer keeps the old asset's wind.
    SpeedTreeLocalWind* manager = GetSpeedTreeLocalWind();
    for (PrototypeLOD& lod : m_LODData)
    {
        if (lod.wind != nullptr && manager != nullptr)
            manager->ReleaseLocalWind(lod.wind);
        // With state 0 and no wind handle, the next AttachWind for the prototype fetches the wind
        // anew and refills both blocks.
        lod.wind = nullptr;
        lod.windState = 0;
        lod.phases.Clear();
        lod.meshBlock.Clear();
        lod.billboardBlock.Clear();
    }
}

// Brings billboard renderers up to date when the batch manager returns another material or mesh
// than they hold; the rest are left alone.
void TreeRenderer::RefreshBillboardData()
{
    if (m_LODData.empty())
        return;
    BillboardBatchManager& batches = GetBillboardBatchManager();
    for (LODTreeEntry& entry : m_LODTrees)
    {
        if (entry.renderer->GetKind() != TreeIntermediateRenderer::kBillboard)
            continue;
        auto& board = static_cast<BillboardTreeInstanceRenderer&>(*entry.renderer);
        Orvex::Material* material = batches.GetTerrainMaterial(board.GetAsset());
        Mesh* mesh = batches.GetMesh(board.GetAsset());
        if (material != board.GetBatchMaterial() || mesh != board.GetMesh())
            board.SetBatchData(material, mesh);
    }
}

// Clears bit 0 so that the next AttachWind of each prototype evaluates its wind again. Bit 1 keeps
// the last result until then.
void TreeRenderer::ResetWind()
{
    for (PrototypeLOD& lod : m_LODData)
        lod.windState &= ~1u;
}

// Bit 0 says the wind has been evaluated since the last reset, bit 1 that a wind was found. An
// index out of range gives 0.
uint32_t TreeRenderer::GetWindState(int prototype) const
{
    return prototype >= 0 && size_t(prototype) < m_LODData.size() ? m_LODData[size_t(prototype)].windState : 0;
}

// Gives an LOD-group renderer the wind block of its prototype. The block is filled once after a
// reset, by whichever renderer comes first, and the others share it.
void TreeRenderer::AttachWind(TreeIntermediateRenderer& renderer)
{
    const TreeDatabase* database = ResolveDatabase();
    const uint32_t j = uint32_t(renderer.GetInstanceIndex());
    if (database == nullptr || j >= database->m_TreeInstances.size())
        return;
    const int32_t p = database->m_TreeInstances[j].index;
    if (p < 0 || size_t(p) >= m_LODData.size())
        return;
    PrototypeLOD& lod = m_LODData[size_t(p)];
    SpeedTreeWindAsset* asset = dynamic_cast<SpeedTreeWindAsset*>(FindLoadedObject(lod.windAsset));
    const bool billboard = renderer.GetKind() == TreeIntermediateRenderer::kBillboard;
    if (asset == nullptr)
    {
        // No wind: a billboard draws with the batch manager's shared block.
        if (billboard)
            renderer.UsePropertyBlock(nullptr);
        return;
    }
    // The bounds of this first renderer stand for the whole prototype when the wind is looked up.
    if ((lod.windState & 1u) == 0)
    {
        AABB bounds;
        renderer.GetWorldAABB(bounds);
        const SpeedTreeWind* wind = nullptr;
        if (SpeedTreeLocalWind* manager = GetSpeedTreeLocalWind())
            wind = manager->GetWindForTree(lod.phases, lod.wind, bounds, asset);
        // Evaluated with wind gives 3, evaluated without gives 1. The blocks are filled in both
        // cases, so the second case isn't tried again for each renderer.
        lod.windState = 1u | (wind != nullptr ? 2u : 0u);
        lod.meshBlock.Clear();
        lod.billboardBlock.Clear();
        SetWindProperties(lod.meshBlock, false, false, wind, lod.phases);
        SetWindProperties(lod.billboardBlock, false, true, wind, lod.phases);
    }
    // The renderer keeps a pointer into m_LODData, so that array must not be resized while
    // instance renderers exist.
    renderer.UsePropertyBlock(billboard ? &lod.billboardBlock : &lod.meshBlock);
}

// Numbers the nine areas around a box seen from above: columns by rising x, rows by falling z. For
// a box from 0 to 10 on both axes, a camera at x 15 and z 5 is in column 2, row 1, so sector 5. A
// camera exactly on the min edge counts as outside.
int TreeRenderer::SectorOf(const Vector3f& camera, const Vector3f& min, const Vector3f& max)
{
    const int column = camera.x > max.x ? 2 : (camera.x > min.x ? 1 : 0);
    const int row = camera.z > max.z ? 0 : (camera.z > min.z ? 1 : 2);
    return column + 3 * row;
}

// Writes one quad per listed instance, in list order. All four vertices sit at the tree's root and
// the corner offsets travel in the second texture coordinate, so the quad gets its size in the
// shader. With withIndices false the caller must supply the indices, as SortCellIndices does for
// cells.
void TreeRenderer::BuildBillboardMesh(Mesh& mesh, const uint32_t* instances, size_t count, bool withIndices) const
{
    const TreeDatabase* database = ResolveDatabase();
    if (database == nullptr)
        return;
    const dynamic_array<TreePrototypeRecord>& records = database->GetPrototypeRecords();
    const dynamic_array<TreeInstance>& trees = database->m_TreeInstances;
    // Caps the number of quads so that four vertices each still fit a 32-bit count.
    const uint32_t vertexCount = uint32_t(std::min<size_t>(count, (UINT32_MAX / 4) - 1) * 4);
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) |
                              (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelTexCoord1);
    if (!mesh.ResizeVertices(vertexCount, channels))
        return;
    mesh.UnshareMeshData();
    const StrideIterator position = mesh.GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3);
    const StrideIterator colour = mesh.GetChannelView(kShaderChannelColor, kChannelFormatColor, 4);
    const StrideIterator uv0 = mesh.GetChannelView(kShaderChannelTexCoord0, kChannelFormatFloat, 2);
    const StrideIterator uv1 = mesh.GetChannelView(kShaderChannelTexCoord1, kChannelFormatFloat, 2);
    if (position.pointer == nullptr || colour.pointer == nullptr || uv0.pointer == nullptr || uv1.pointer == nullptr)
        return;
    const bool linear = GetActiveColorSpace() == kLinearColorSpace;
    Vector3f lo(INFINITY, INFINITY, INFINITY), hi(-INFINITY, -INFINITY, -INFINITY);
    for (size_t k = 0; k < size_t(vertexCount / 4); ++k)
    {
        const TreeInstance& tree = trees[instances[k]];
        const TreePrototypeRecord& record = records[size_t(tree.index)];
        const Vector3f w = WorldPosition(tree);
        const float ws = tree.widthScale, hs = tree.heightScale;
        const float H = record.treeHeight, V = record.treeVisibleHeight, Wd = record.treeWidth;
        // Without an atlas rectangle for the prototype, the quad spans the full texture width.
        float a = 0.0f, b = 1.0f;
        if (m_Imposter != nullptr && size_t(tree.index) < m_Imposter->GetRectangles().size())
        {
            a = m_Imposter->GetRectangles()[size_t(tree.index)].x;
            b = m_Imposter->GetRectangles()[size_t(tree.index)].width;
        }
        float c[4] = {tree.color.r / 255.0f * (tree.lightmapColor.r / 255.0f),
                      tree.color.g / 255.0f * (tree.lightmapColor.g / 255.0f),
                      tree.color.b / 255.0f * (tree.lightmapColor.b / 255.0f),
                      tree.color.a / 255.0f * (tree.lightmapColor.a / 255.0f)};
        // The tint is multiplied first and converted afterwards, alpha excepted. The vertices thus
        // depend on the colour space, which is why DrawTrees discards these meshes when it
        // changes.
        if (linear)
            for (int ch = 0; ch < 3; ++ch)
                c[ch] = GammaToLinearSpace(c[ch]);
        const ColorRGBA32 packed(TreeToByte(c[0]), TreeToByte(c[1]), TreeToByte(c[2]), TreeToByte(c[3]));
        // The image is a square with side m, the larger of height and width, and the tree is
        // centred in it by padding (m - H) / 2 below and above. For H 8, V 6, Wd 10 and unit
        // scales, m is 10, bottom is -(2 + 1) = -3 and top is 6 + 1 = 7, so the quad is 10 high.
        const float m = std::max(H, Wd);
        const float h = ws * m, width = Wd * ws;
        const float bottom = -hs * (H - V + (m - H) * 0.5f);
        const float top = hs * (V + (m - H) * 0.5f);
        // Corners run bottom left, bottom right, top left, top right, which the index pattern 0,
        // 1, 2, 2, 1, 3 expects. The second component of u0 is half the square's side with a sign,
        // not a 0..1 coordinate.
        const float u0[4][2] = {{a, -h * 0.5f}, {a + b, -h * 0.5f}, {a, h * 0.5f}, {a + b, h * 0.5f}};
        const float u1[4][2] = {{-width * 0.5f, bottom}, {width * 0.5f, bottom}, {-width * 0.5f, top}, {width * 0.5f, top}};
        for (int v = 0; v < 4; ++v)
        {
            const size_t at = k * 4 + size_t(v);
            std::memcpy(position.pointer + at * position.stride, &w, sizeof(Vector3f));
            std::memcpy(colour.pointer + at * colour.stride, &packed, sizeof(ColorRGBA32));
            std::memcpy(uv0.pointer + at * uv0.stride, u0[v], sizeof(float) * 2);
            std::memcpy(uv1.pointer + at * uv1.stride, u1[v], sizeof(float) * 2);
        }
        // The tree reaches from V - H to V around its root. With H 8 and V 6 the centre is 2 above
        // the root and the half height 4, so it covers -2 to 6.
        const Vector3f centre(w.x, w.y + hs * (V - H * 0.5f), w.z);
        const Vector3f half(std::fabs(width) * 0.5f, std::fabs(hs * H) * 0.5f, std::fabs(width) * 0.5f);
        lo = Min(lo, centre - half);
        hi = Max(hi, centre + half);
    }
    mesh.SetChannelsDirty(channels, false);
    if (withIndices)
    {
        dynamic_array<uint32_t> indices = dynamic_array<uint32_t>(kMemTempAlloc);
        indices.reserve(size_t(vertexCount / 4) * 6);
        for (uint32_t k = 0; k < vertexCount / 4; ++k)
            for (uint32_t i : {4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 2, 4 * k + 1, 4 * k + 3})
                indices.push_back(i);
        mesh.SetIndices(indices.data(), uint32_t(indices.size()), 0, 0, Mesh::kIndicesNoBounds);
    }
    // Set by hand, as a box around the vertex positions would enclose just the roots. An empty
    // mesh gets a zero box, because lo and hi are still infinite then.
    mesh.SetBounds(vertexCount != 0 ? MinMaxBox(lo, hi) : AABB(Vector3f::zero, Vector3f::zero));
}

// Reorders the quads of a cell so that the farthest from the camera's side comes first, touching
// the indices and not the vertices. For sector 5 the key is the x position: a tree at 0.2 is drawn
// before one at 0.6, the camera being on the high side. k is the place in cell.instances and also
// the quad's number, so that list must match the one the mesh was built from.
void TreeRenderer::SortCellIndices(Cell& cell, const TreeDatabase& database) const
{
    Mesh* mesh = cell.mesh;
    if (mesh == nullptr)
        return;
    const Vector3f dir = kSectorDirections[cell.sector];
    dynamic_array<std::pair<float, uint32_t>> keys(kMemTempAlloc);
    for (uint32_t k = 0; k < cell.instances.size(); ++k)
        keys.push_back({Dot(dir, database.m_TreeInstances[cell.instances[k]].position), k});
    // Sector 4 (the camera over the cell) keeps the list order.
    if (cell.sector != 4)
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    dynamic_array<uint32_t> indices = dynamic_array<uint32_t>(kMemTempAlloc);
    indices.reserve(keys.size() * 6);
    for (const auto& [key, k] : keys)
        for (uint32_t i : {4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 2, 4 * k + 1, 4 * k + 3})
            indices.push_back(i);
    mesh->SetIndices(indices.data(), uint32_t(indices.size()), 0, 0, Mesh::kIndicesNoBounds);
}

// Sorts the cell tree for one camera into cells drawn as cached quad meshes, single trees drawn as
// quads, and trees drawn as meshes. The two limits are squared distances, and m_Root must not be
// null.
void TreeRenderer::VisitCells(TreeDatabase& database, const Plane* planes, const Vector3f& camPos, float meshLimitSq,
                              float treeLimitSq)
{
    const dynamic_array<TreePrototypeRecord>& records = database.GetPrototypeRecords();
    dynamic_array<TreeInstance>& trees = database.m_TreeInstances;
    dynamic_array<Cell*> stack(kMemTempAlloc);
    stack.push_back(m_Root);
    while (!stack.empty())
    {
        Cell& cell = *stack.back();
        stack.pop_back();
        const float d2 = HorizontalSqrDistance(camPos, cell.min, cell.max);
        if (d2 > treeLimitSq)
            continue;
        // A leaf whose nearest point is past the mesh limit is drawn as one mesh. An inner cell
        // that far away is still opened, because meshes are cached per leaf.
        if (cell.IsLeaf() && d2 > meshLimitSq)
        {
            // A leaf out of view isn't marked as used, so DrawTrees releases its mesh after this
            // walk.
            if (!IntersectAABBFrustumFull(MinMaxBox(cell.min, cell.max), planes))
                continue;
            cell.sector = SectorOf(camPos, cell.min, cell.max);
            if (cell.meshState == 0 || static_cast<Mesh*>(cell.mesh) == nullptr)
            {
                DestroyTerrainObject(cell.mesh);
                Mesh* mesh = CreateMeshFromCode(0, kMemBaseObject);
                if (mesh == nullptr)
                    continue;
                mesh->SetHideFlags(kTerrainObjectHideFlags);
                mesh->SetName("tree billboard");
                BuildBillboardMesh(*mesh, cell.instances.data(), cell.instances.size(), false);
                cell.mesh = mesh;
                // The mesh was built without indices; -1 matches no sector and so forces
                // SortCellIndices to run below.
                cell.sortedSector = -1;
            }
            // Marks the mesh as used in this draw and so saves it from the release that follows in
            // DrawTrees.
            cell.meshState = 1;
            m_BillboardCells.push_back(&cell);
            // While the camera stays in the same sector, the order of the quads is reused.
            if (cell.sector != cell.sortedSector)
            {
                cell.sortedSector = cell.sector;
                SortCellIndices(cell, database);
            }
            continue;
        }
        if (cell.IsLeaf())
        {
            for (uint32_t i : cell.instances)
            {
                TreeInstance& tree = trees[i];
                const Vector3f w = WorldPosition(tree);
                const float dx = w.x - camPos.x, dz = w.z - camPos.z;
                const float distance = dx * dx + dz * dz;
                // Squared horizontal distance, stored in the database's own instance. The sort in
                // DrawTrees and the fade in DrawMeshTrees read it during the same draw.
                tree.temporaryDistance = distance;
                if (!(distance < treeLimitSq))
                    continue;
                if (distance >= meshLimitSq)
                {
                    // Quads are tested against the frustum here because they are merged into one
                    // mesh. Mesh trees are listed untested, and CollectRenderers hands out their
                    // bounds.
                    if (IntersectAABBFrustumFull(ScaledWorldBounds(records[size_t(tree.index)], tree), planes))
                        m_Billboards.push_back(i);
                }
                else
                    m_Visible.push_back(i);
            }
            continue;
        }
        // The near side first: the stack pops the last pushed.
        const float p = Dot(cell.normal, camPos) + cell.distance;
        // p is positive on the left child's side, so that child is pushed last when the camera is
        // there.
        stack.push_back(p > 0.0f ? cell.right : cell.left);
        stack.push_back(p > 0.0f ? cell.left : cell.right);
    }
}

// Submits a quad mesh for this camera alone. The parameters are copied into the node's own block,
// because m_BillboardParameters is cleared and refilled by a later DrawTrees.
void TreeRenderer::DrawBillboardMesh(Camera& camera, Mesh& mesh, int layer)
{
    MeshIntermediateRenderer* node =
        MeshIntermediateRenderer::Create(Matrix4x4f(), &mesh, m_BillboardMaterial, layer, 1, true, 0, &camera);
    if (node == nullptr)
        return;
    node->GetOwnPropertyBlock() = m_BillboardParameters;
    node->UsePropertyBlock(&node->GetOwnPropertyBlock());
}

// Runs one camera's pass: refresh assets, classify, set lights, update the atlas, submit quads,
// then prepare the mesh trees. The order matters, since the quads need the parameters taken from
// the atlas and DrawMeshTrees needs the distances and visible list of VisitCells.
void TreeRenderer::DrawTrees(Camera& camera, Light* const* lights, int lightCount, int layer, float treeDistance,
                             float billboardDistance, float crossFade)
{
    // Instances and prototypes as they were at construction, or nothing: a
    // reload of the asset flushes the renderer sets before the next draw.
    TreeDatabase* database = m_HasDatabase ? ResolveDatabase() : nullptr;
    if (database == nullptr || database->m_TreeInstances.size() != m_Slots.size() ||
        database->GetPrototypeRecords().size() != m_RecordCount)
    {
        m_Visible.clear();
        return;
    }
    m_Layer = layer;
    RefreshWindAssets();
    RefreshBillboardData();
    // The LOD bias and maximum level of the quality settings, as the global
    // manager holds them.
    if (const LODGroupManager* global = ::GetLODGroupManager())
    {
        m_LODManager.SetLODBias(global->GetLODBias());
        m_LODManager.SetMaximumLODLevel(global->GetMaximumLODLevel());
    }
    Plane planes[6];
    float base = 0.0f;
    camera.ComputeFrustumPlanes(planes, base);
    // With LOD-group trees alone, the refreshes above are all that is needed; the rest serves
    // trees held in cells.
    if (m_Root == nullptr)
        return;
    const TreeProperties& p = TreeShaderProperties();
    Material* billboardMaterial = m_BillboardMaterial;
    // The atlas is replaced when render texture support no longer agrees with its state. The
    // material is given the new texture, as the old one belonged to the deleted atlas.
    if (RenderTexture::IsEnabled() != (m_Imposter != nullptr && m_Imposter->IsEnabled()))
    {
        delete m_Imposter;
        m_Imposter = new TreeImposterAtlas(database);
        if (billboardMaterial != nullptr)
            billboardMaterial->SetTexture(p.mainTex, m_Imposter->GetTexture());
    }
    const bool imposter = m_Imposter != nullptr && m_Imposter->IsEnabled();
    float fade = 0.0f;
    if (imposter)
    {
        // Meshes reach past the billboard distance by the fade band, which is cut to fit the tree
        // distance. With 200, 50 and a cross fade of 20, meshes end at 70; with a billboard
        // distance of 190 the band shrinks to 10 and they end at 200.
        billboardDistance = std::min(treeDistance, billboardDistance);
        fade = crossFade < 0.0f ? 0.0f : std::min(crossFade, treeDistance - billboardDistance);
    }
    else
        treeDistance = billboardDistance;

    const Transform* transform = camera.GetTransformPtr();
    const Vector3f camPos = transform != nullptr ? transform->GetPosition() : camera.GetPosition();
    const Vector3f viewDir = transform != nullptr ? transform->TransformDirection(Vector3f(0, 0, 1)) : Vector3f(0, 0, 1);

    const int colorSpace = GetActiveColorSpace();
    // Both kinds of quad mesh hold converted vertex colours. Discarding them here, before the cell
    // list is taken below, makes this draw rebuild them.
    if (colorSpace != m_ColorSpace)
    {
        m_ColorSpace = colorSpace;
        DestroyCellMeshes();
        DestroyTerrainObject(m_FarBillboards);
    }

    // Mark and sweep over the cached meshes: last draw's cells go from 1 to -1, VisitCells sets
    // those still in use back to 1, and what remains at -1 loses its mesh.
    dynamic_array<Cell*> previous(kMemTempAlloc);
    previous.swap(m_BillboardCells);
    for (Cell* cell : previous)
        if (cell->meshState == 1)
            cell->meshState = -1;
    m_Visible.clear();
    m_Billboards.clear();

    // Without an atlas both limits are equal, so a tree within the tree limit is also within the
    // mesh limit and no quads arise.
    const float meshLimit = billboardDistance + fade;
    const float meshLimitSq = meshLimit * meshLimit;
    const float treeLimitSq = treeDistance * treeDistance;
    VisitCells(*database, planes, camPos, meshLimitSq, treeLimitSq);
    for (Cell* cell : previous)
        if (cell->meshState == -1)
        {
            DestroyTerrainObject(cell->mesh);
            cell->meshState = 0;
        }

    dynamic_array<TreeInstance>& trees = database->m_TreeInstances;
    // Farthest first, the order in which the quads end up in the merged mesh. Trees at the same
    // distance keep the order of the walk.
    std::stable_sort(m_Billboards.begin(), m_Billboards.end(), [&trees](uint32_t a, uint32_t b) {
        return trees[a].temporaryDistance > trees[b].temporaryDistance;
    });

    GlobalShaderState& globals = GetGlobalShaderState();
    const int lit = std::min(4, std::max(lightCount, 0));
    // All four light colours are written. Unused slots and null lights get black, so a light from
    // an earlier draw doesn't linger; their directions are left alone.
    for (int i = 0; i < 4; ++i)
    {
        const Light* light = i < lit ? lights[i] : nullptr;
        if (light == nullptr)
        {
            globals.globalProperties.SetVector(p.lightColors[i], Vector4f(0, 0, 0, 0));
            continue;
        }
        const Transform* t = light->GetTransformPtr();
        const Vector3f forward = t != nullptr ? t->TransformDirection(Vector3f(0, 0, 1)) : Vector3f(0, 0, 1);
        // The light shines along its forward axis, so the negated vector points towards it.
        globals.globalProperties.SetVector(p.lightDirections[i], Vector4f(-forward.x, -forward.y, -forward.z, 0.0f));
        const ColorRGBAf& c = light->GetFinalColor();
        globals.globalProperties.SetVector(p.lightColors[i], Vector4f(c.r, c.g, c.b, c.a));
    }

    float squash = 0.0f, viewFade = 1.0f;
    if (imposter)
    {
        // The texture is bound again when Update reports true, before the quads below are
        // submitted.
        if (m_Imposter->Update(camera) && billboardMaterial != nullptr)
            billboardMaterial->SetTexture(p.mainTex, m_Imposter->GetTexture());
        m_Imposter->GetBillboardFade(squash, viewFade);
        const Vector4f right = m_Imposter->GetOrientation(0), up = m_Imposter->GetOrientation(1),
                       front = m_Imposter->GetOrientation(2);
        m_BillboardParameters.Clear();
        m_BillboardParameters.AddVector(p.cameraRight, Vector4f(right.x, right.y, right.z, 0.0f));
        // The fourth components carry separate values: the view fade here and the squash amount
        // with the camera position.
        m_BillboardParameters.AddVector(p.cameraUp, Vector4f(up.x, up.y, up.z, viewFade));
        m_BillboardParameters.AddVector(p.cameraFront, Vector4f(front.x, front.y, front.z, 0.0f));
        m_BillboardParameters.AddVector(p.cameraPos, Vector4f(camPos.x, camPos.y, camPos.z, squash));
        m_BillboardParameters.AddVector(p.distances, Vector4f(treeLimitSq, 0, 0, 0));
        // Done once, after the last value is in.
        m_BillboardParameters.UpdateHash();
    }
    for (Cell* cell : m_BillboardCells)
        if (Mesh* mesh = cell->mesh)
            DrawBillboardMesh(camera, *mesh, layer);
    if (imposter && !m_Billboards.empty())
    {
        Mesh* far = m_FarBillboards;
        // One mesh is kept and refilled on each draw. If it can't be created, the single quads are
        // skipped and the rest of the draw goes on.
        if (far == nullptr)
        {
            far = CreateMeshFromCode(0, kMemBaseObject);
            if (far != nullptr)
            {
                far->SetHideFlags(kTerrainObjectHideFlags);
                m_FarBillboards = far;
            }
        }
        if (far != nullptr)
        {
            BuildBillboardMesh(*far, m_Billboards.data(), m_Billboards.size(), true);
            DrawBillboardMesh(camera, *far, layer);
        }
    }
    DrawMeshTrees(*database, viewDir, billboardDistance, fade, meshLimitSq, imposter ? viewFade : 1.0f);
}

// Submits nothing itself: it fills the property block and shadow flags of each visible mesh tree,
// which CollectRenderers then passes on.
void TreeRenderer::DrawMeshTrees(TreeDatabase& database, const Vector3f& viewDir, float billboardDistance, float band,
                                 float meshLimitSq, float squashFactor)
{
    const TreeProperties& p = TreeShaderProperties();
    const dynamic_array<TreePrototypeRecord>& records = database.GetPrototypeRecords();
    const dynamic_array<TreeInstance>& trees = database.m_TreeInstances;
    // Compacts the list in place. The write position never overtakes the read position, and trees
    // with slot -1 are dropped before m_MeshTrees is indexed.
    size_t kept = 0;
    for (uint32_t i : m_Visible)
        if (m_Slots[i] >= 0 && trees[i].temporaryDistance < meshLimitSq)
            m_Visible[kept++] = i;
    m_Visible.resize_uninitialized(kept);
    const TimeManager* time = GetTimeManagerPtr();
    const float tau = time != nullptr ? float(time->GetTimeSinceLevelLoad()) : 0.0f;
    const WindZoneList* zones = GetWindZoneList();
    for (uint32_t i : m_Visible)
    {
        LegacyTreeInstanceRenderer& renderer = *m_MeshTrees[size_t(m_Slots[i])].renderer;
        const TreeInstance& tree = trees[i];
        const TreePrototypeRecord& record = records[size_t(tree.index)];
        float fade = 1.0f;
        // With no band there is nothing to fade, and dividing by it must be avoided.
        if (band > 1e-6f)
        {
            // A smooth step from 1 at the billboard distance to 0 at the band's end. With distance
            // 50 and band 20, a tree at 55 has t = 0.75 and fade 0.84, one at 60 has 0.5 for both.
            const float t = std::clamp((billboardDistance + band - std::sqrt(tree.temporaryDistance)) / band, 0.0f, 1.0f);
            fade = 3.0f * t * t - 2.0f * t * t * t;
        }
        // Adding 1 lets the shift replace a division by 255 without darkening full light: 255 *
        // 256 >> 8 is 255. Light 0 still gives 0, as 255 * 1 >> 8 is 0.
        auto channel = [](uint8_t c, uint8_t l) { return float((uint32_t(c) * (uint32_t(l) + 1)) >> 8) / 255.0f; };
        const Vector4f colour(channel(tree.color.r, tree.lightmapColor.r), channel(tree.color.g, tree.lightmapColor.g),
                              channel(tree.color.b, tree.lightmapColor.b), channel(tree.color.a, tree.lightmapColor.a));
        const Vector3f w = WorldPosition(tree);
        const Vector3f scale(tree.widthScale, tree.heightScale, tree.widthScale);
        const Vector4f wind = ComputeWindZonesForce(zones, AABB(w, Abs3(Scale3(record.bounds.GetExtent(), scale))));
        float s = std::sqrt(wind.x * wind.x + wind.z * wind.z);
        Vector3f axis(0, 1, 0);
        // In near calm the division is skipped; with s at 0 the turn about the axis is zero, so
        // the axis chosen then has no effect.
        if (s > 1e-5f)
            axis = Vector3f(-wind.x / s, 0.0f, wind.z / s);
        else
            s = 0.0f;
        // Time shifts the first noise coordinate and position offsets both, so trees apart from
        // each other sway out of step.
        const float a = PerlinNoise(w.x * 0.22f - tau * 4.7f, w.x * 9.005f);
        const float b = PerlinNoise(w.z * 0.22f - tau * 4.3f, w.z * 9.005f);
        // The bend fades together with the mesh, so a tree stands straight by the time its quad
        // takes over.
        const float k = fade * record.bendFactor;
        const float toRadians = kTreePi / 180.0f;
        // The term (a + 0.69) / 1.483 maps -0.69..0.793 to 0..1, so the sway is up to 0.7 and 0.5
        // degrees over that range, before k and wind.w scale it.
        const Vector3f euler = Vector3f((a + 0.69f) / 1.483f * 0.7f, 0.0f, (b + 0.69f) / 1.483f * 0.5f) *
                               (k * toRadians * wind.w);
        const Quaternionf q1 = EulerToQuaternion(euler);
        // Seven degrees for k and s of 1, growing linearly with both.
        const Quaternionf q2 = AxisAngleToQuaternion(axis, k * 7.0f * toRadians * s);
        Matrix4x4f bend;
        bend.SetTRS(Vector3f::zero, q1 * q2, Vector3f(1, 1, 1));
        ShaderPropertyBlock& block = renderer.GetOwnPropertyBlock();
        // The block is kept between draws, so the previous values have to go before new ones are
        // added.
        block.Clear();
        block.AddMatrix(p.bendTree, bend);
        block.AddVector(p.instanceColor, colour);
        block.AddVector(p.instanceScale, Vector4f(tree.widthScale, tree.heightScale, tree.widthScale, 1.0f));
        // The view direction is the plane's normal, and the fourth component is half the scaled
        // tree width times the squash factor.
        block.AddVector(p.squashNormal,
                        Vector4f(viewDir.x, viewDir.y, viewDir.z, record.treeWidth * tree.widthScale * 0.5f * squashFactor));
        // Runs from 1 for an unfaded mesh down to 0.04, never to zero: fade 0.5 gives 0.52.
        block.AddFloat(p.squashAmount, fade + (1.0f - fade) * 0.04f);
        block.AddVector(p.wind, wind);
        block.UpdateHash();
        renderer.UsePropertyBlock(&block);
        // Inside the fade band a tree neither casts nor receives shadows; at or before the
        // billboard distance fade is exactly 1.
        const bool full = fade >= 1.0f;
        renderer.SetCastShadows(full ? 1 : 0);
        renderer.SetReceiveShadows(full);
    }
}
