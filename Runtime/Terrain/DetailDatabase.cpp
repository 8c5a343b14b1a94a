/*
 * Stores a terrain's detail layers as a square grid of patches, each holding instance counts per
 * cell and layer, and turns a patch into one mesh on demand. Loaded data is checked by FindDamage
 * and cleared of unknown layers by RemoveInvalidLayers. MakeAtlasCurrent then has to run before
 * meshes are built, because it fills each prototype's geometry and maps its texture coordinates
 * into the shared atlas; a prototype without geometry is skipped. BuildPatchMesh first asks
 * CountPatch for the vertex and index limits, then scatters instances with a generator reseeded
 * for each cell, so the same data gives the same placement.
 */
#include "Runtime/Terrain/DetailDatabase.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/PerlinNoise.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Sprites/AtlasPacking.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{


const uint8_t kBayer[8][8] = {
    {1, 49, 13, 61, 4, 52, 16, 64},  {33, 17, 45, 29, 36, 20, 48, 32}, {9, 57, 5, 53, 12, 60, 8, 56},
    {41, 25, 37, 21, 44, 28, 40, 24}, {3, 51, 15, 63, 2, 50, 14, 62},  {35, 19, 47, 31, 34, 18, 46, 30},
    {11, 59, 7, 55, 10, 58, 6, 54},  {43, 27, 39, 23, 42, 26, 38, 22}};

// trunc(value) as an instance count, defined for any float.
int InstanceCount(float value)
{
    // Written as a negated comparison so that NaN also ends here, as any comparison with it is
    // false.
    if (!(value >= 1.0f))
        return 0;
    // The cap is applied before the cast, because converting a float outside the range of int is
    // undefined.
    return value >= float(DetailDatabase::kMaxPatchVertices) ? DetailDatabase::kMaxPatchVertices : static_cast<int>(value);
}

// The compile-time branch keeps IsOldVersion from being instantiated for transfers that do not
// read, so those types need not provide it.
template<class TransferFunction>
bool ReadsVersionOne(TransferFunction& transfer)
{
    if constexpr (TransferFunction::IsReading())
        return transfer.IsOldVersion(1);
    else
        return false;
}
}  // namespace

// Spreads one seed over the four state words; the unsigned arithmetic wraps by definition. The + 1
// keeps the state from becoming all zero, from which Next could never leave: a seed of 0 gives x =
// 0 but y = 1.
void DetailDatabase::Random::Seed(uint32_t s)
{
    x = s;
    y = 1812433253u * x + 1u;
    z = 1812433253u * y + 1u;
    w = 1812433253u * z + 1u;
}

// A xorshift step over 128 bits of state: the words move down by one and the new w is both stored
// and returned. t must be taken before x is overwritten.
uint32_t DetailDatabase::Random::Next()
{
    const uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    return w;
}

float DetailDatabase::Dither(int i, int j)
{
    // The mask repeats the 8 by 8 pattern over larger patches. Results lie strictly between 0 and
    // 1, from 0.5 / 64 to 63.5 / 64, so adding one and truncating leaves whole counts as they are
    // and spreads fractions over the cells. A count of 1 at density 0.5 gives an instance only
    // where the entry is 33 or more, which is half of the cells.
    return (static_cast<float>(kBayer[i & 7][j & 7]) - 0.5f) / 64.0f;
}

// The dirty flag is not stored. The counts form one block per layer, in the order of layerIndices:
// with S samples a side, the block of layer k starts at k * S * S and cell (i, j) is at j * S + i
// within it.
template<class TransferFunction>
void DetailPatch::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(bounds, "bounds");
    transfer.Transfer(layerIndices, "layerIndices");
    transfer.Transfer(numberOfObjects, "numberOfObjects");
}
INSTANTIATE_TEMPLATE_TRANSFER(DetailPatch)

template<class TransferFunction>
void DetailPrototype::Transfer(TransferFunction& transfer)
{
    // The version has to be declared before the test for old data further down. The prepared
    // geometry is not transferred; PreparePrototype rebuilds it from the mesh or texture.
    transfer.SetVersion(2);
    transfer.Transfer(prototype, "prototype");
    transfer.Transfer(prototypeTexture, "prototypeTexture");
    transfer.Transfer(minWidth, "minWidth");
    transfer.Transfer(maxWidth, "maxWidth");
    transfer.Transfer(minHeight, "minHeight");
    transfer.Transfer(maxHeight, "maxHeight");
    transfer.Transfer(noiseSpread, "noiseSpread");
    transfer.Transfer(bendFactor, "bendFactor");
    transfer.Transfer(healthyColor, "healthyColor");
    transfer.Transfer(dryColor, "dryColor");
    transfer.Transfer(lightmapFactor, "lightmapFactor");
    transfer.Transfer(renderMode, "renderMode");
    // Read from version 1 data too and then replaced, so the override must stay after this line
    // and after the prototype reference it looks at.
    transfer.Transfer(usePrototypeMesh, "usePrototypeMesh");
    // Version 1 stored no trustworthy flag: a prototype that resolves is a mesh.
    if (ReadsVersionOne(transfer))
        usePrototypeMesh = static_cast<GameObject*>(prototype) != nullptr ? 1 : 0;
}
INSTANTIATE_TEMPLATE_TRANSFER(DetailPrototype)

DetailDatabase::DetailDatabase(TerrainData* owner, TreeDatabase* trees) : m_Owner(owner), m_TreeDatabase(trees) {}

DetailDatabase::~DetailDatabase() = default;

// The names are the keys of stored data, including "WavingGrassTint" without the usual prefix, so
// renaming one would cut it off from existing assets. Sizes and counts are taken as they come;
// FindDamage is what checks them against each other.
template<class TransferFunction>
void DetailDatabase::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Patches, "m_Patches");
    transfer.Transfer(m_DetailPrototypes, "m_DetailPrototypes");
    transfer.Transfer(m_PatchCount, "m_PatchCount");
    transfer.Transfer(m_PatchSamples, "m_PatchSamples");
    transfer.Transfer(m_RandomRotations, "m_RandomRotations");
    transfer.Transfer(m_WavingGrassTint, "WavingGrassTint");
    transfer.Transfer(m_WavingGrassStrength, "m_WavingGrassStrength");
    transfer.Transfer(m_WavingGrassAmount, "m_WavingGrassAmount");
    transfer.Transfer(m_WavingGrassSpeed, "m_WavingGrassSpeed");
    // The trees' lists live in the tree database but are stored with the details, so
    // m_TreeDatabase must be set before a transfer.
    transfer.Transfer(m_TreeDatabase->m_TreeInstances, "m_TreeInstances");
    transfer.Transfer(m_TreeDatabase->m_TreePrototypes, "m_TreePrototypes");
    transfer.Transfer(m_PreloadTextureAtlasData, "m_PreloadTextureAtlasData");
}
INSTANTIATE_TEMPLATE_TRANSFER(DetailDatabase)

int DetailDatabase::OwnerID() const
{
    return m_Owner != nullptr ? m_Owner->GetInstanceID() : 0;
}

// Returns a literal naming the first inconsistency found, or null when the sizes agree.
const char* DetailDatabase::FindDamage() const
{
    // The sign is tested first because a negative count would turn into a huge unsigned one. The
    // product is taken in 64 bits: a count of 65536 squares to 4294967296, which no longer fits
    // 32.
    if (m_PatchCount < 0 || static_cast<uint64_t>(m_Patches.size()) != uint64_t(m_PatchCount) * uint64_t(m_PatchCount))
        return "detail patch count";
    if (m_PatchSamples < 1 || m_PatchSamples > kMaxPatchSamples)
        return "detail patch samples";
    const uint64_t cells = uint64_t(m_PatchSamples) * uint64_t(m_PatchSamples);
    // With 8 samples a side, a patch of two layers must hold 2 * 64 = 128 counts.
    for (const DetailPatch& patch : m_Patches)
        if (uint64_t(patch.numberOfObjects.size()) != uint64_t(patch.layerIndices.size()) * cells)
            return "detail counts";
    return nullptr;
}

// Drops the patches but keeps the prototypes. Count and list are reset together, since FindDamage
// requires the list to be the square of the count.
void DetailDatabase::Clear()
{
    m_Patches.clear();
    m_PatchCount = 0;
    m_PatchSamples = 8;
    m_PrototypesDirty = true;
}

void DetailDatabase::PrepareAtlasFromPreload()
{
    // The atlas is packed on the main thread when the asset wakes: nothing
    // here makes or registers objects on the loader's thread.
    m_PrototypesDirty = true;
}

// Rebuilds a prototype's geometry in its own texture space and returns the texture to pack. The
// early null returns leave the arrays empty, which makes LayerOfMode skip the prototype. A mesh
// without a usable _MainTex also returns null but keeps its geometry.
Texture2D* DetailDatabase::PreparePrototype(DetailPrototype& prototype)
{
    prototype.vertices.clear();
    prototype.normals.clear();
    prototype.uvs.clear();
    prototype.colors.clear();
    prototype.triangles.clear();
    if (prototype.usePrototypeMesh)
    {
        GameObject* object = prototype.prototype;
        if (object == nullptr)
            return nullptr;
        Renderer* renderer = nullptr;
        MeshFilter* filter = nullptr;
        // The first renderer and the first mesh filter found are used; later ones are ignored.
        for (int i = 0; i < object->GetComponentCount(); ++i)
        {
            const int classID = object->GetComponentClassIDAtIndex(i);
            if (renderer == nullptr && IsDerivedFrom(classID, kTerrainRendererClassID))
                renderer = static_cast<Renderer*>(&object->GetComponentAtIndex(i));
            if (filter == nullptr && IsDerivedFrom(classID, MeshFilter::kClassID))
                filter = static_cast<MeshFilter*>(&object->GetComponentAtIndex(i));
        }
        Orvex::Material* material =
            renderer != nullptr && renderer->GetMaterialCount() == 1 ? static_cast<Orvex::Material*>(renderer->GetMaterialID(0)) : nullptr;
        Mesh* mesh = filter != nullptr ? static_cast<Mesh*>(filter->GetSharedMesh()) : nullptr;
        if (material == nullptr || mesh == nullptr)
            return nullptr;
        const uint32_t count = mesh->GetVertexCount();
        const uint32_t channels = mesh->GetAvailableChannels();
        dynamic_array<int32_t> triangles(kMemTempAlloc);
        mesh->GetTriangles(triangles);
        // Indices are kept in 16 bits, hence the vertex limit, and without texture coordinates
        // nothing could be mapped into the atlas.
        if (count == 0 || count > 0xFFFF || !(channels & (1u << kShaderChannelTexCoord0)) || triangles.empty())
            return nullptr;
        prototype.vertices.resize_uninitialized(count);
        mesh->GetVertices(prototype.vertices.data());
        prototype.uvs.resize_uninitialized(count);
        mesh->GetUv(0, &prototype.uvs[0].x, 2);
        // White leaves the instance's colour unchanged when the mesh has no colours of its own.
        prototype.colors.resize_initialized(count, ColorRGBA32(255, 255, 255, 255));
        if (channels & (1u << kShaderChannelColor))
            mesh->GetColors32(prototype.colors.data());
        prototype.normals.resize_initialized(count, Vector3f(0, 1, 0));
        if (channels & (1u << kShaderChannelNormal))
        {
            // Vertices may be interleaved, so the normals are copied by stride. If there is no
            // view, the upward normals set above remain.
            const StrideIterator view = mesh->GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3);
            if (view.pointer != nullptr)
                for (uint32_t v = 0; v < count; ++v)
                    std::memcpy(&prototype.normals[v], view.pointer + v * view.stride, sizeof(Vector3f));
        }
        for (int32_t index : triangles)
            prototype.triangles.push_back(static_cast<uint16_t>(index));
        static const int kMainTex = FastPropertyName::FromText("_MainTex");
        Texture* texture = material->HasProperty(kMainTex) ? material->GetTexture(kMainTex) : nullptr;
        return texture != nullptr && texture->GetClassID() == Texture2D::kClassID ? static_cast<Texture2D*>(texture)
                                                                                  : nullptr;
    }
    Texture2D* texture = prototype.prototypeTexture;
    if (texture == nullptr)
        return nullptr;
    // A quad of unit size with its base at y = 0, so scaling by width and height keeps it standing
    // on the ground. The lower corners are darker. No normals are set, and BuildPatchMesh copes
    // with that.
    prototype.vertices = {Vector3f(-0.5f, 0, 0), Vector3f(-0.5f, 1, 0), Vector3f(0.5f, 1, 0), Vector3f(0.5f, 0, 0)};
    prototype.colors = {ColorRGBA32(160, 160, 160, 0), ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 255, 255, 255),
                        ColorRGBA32(160, 160, 160, 0)};
    prototype.uvs = {Vector2f(0, 0), Vector2f(0, 1), Vector2f(1, 1), Vector2f(1, 0)};
    prototype.triangles = {0, 1, 2, 2, 3, 0};
    return texture;
}

// Geometry is rebuilt for each prototype before packing, because the mapping below overwrites the
// coordinates in place; running it twice on the same ones would shrink them into the atlas again.
void DetailDatabase::MakeAtlasCurrent()
{
    // Null textures are pushed as well, so that entry p here and in rects belongs to prototype p.
    dynamic_array<Texture2D*> textures(kMemTempAlloc);
    for (DetailPrototype& prototype : m_DetailPrototypes)
        textures.push_back(PreparePrototype(prototype));
    Texture2D* atlas = m_Atlas;
    if (atlas == nullptr)
    {
        m_Atlas = atlas = CreateTexture2DFromCode(0, kMemTexture);
        // Leaves without clearing the dirty flag, as the coordinates have not been mapped yet.
        if (atlas == nullptr)
            return;
        atlas->SetHideFlags(kTerrainObjectHideFlags);
        atlas->Resize(2, 2, kTexFormatARGB32, false);
        atlas->SetWrapMode(1);
    }
    dynamic_array<Rectf> rects(textures.size(), Rectf(0, 0, 0, 0), kMemTempAlloc);
    if (!textures.empty())
        PackTextures(*atlas, 2048, static_cast<int>(textures.size()), textures.data(), rects.data(), 0, true);
    // The atlas has a single colour space setting, so one texture with a nonzero setting decides
    // it for the whole atlas.
    const bool anyColorSpace = std::any_of(textures.begin(), textures.end(),
                                           [](Texture2D* t) { return t != nullptr && t->GetColorSpace() != 0; });
    atlas->SetColorSpaceNoApply(anyColorSpace ? 1 : 0);
    // With a rectangle at x = 0.5 of width 0.25, the coordinates 0 and 1 become 0.5 and 0.75.
    for (size_t p = 0; p < m_DetailPrototypes.size(); ++p)
        for (Vector2f& uv : m_DetailPrototypes[p].uvs)
            uv = Vector2f(rects[p].x + rects[p].width * uv.x, rects[p].y + rects[p].height * uv.y);
    m_PrototypesDirty = false;
}

// Compacts each patch in place, moving the counts along with their layer index. With two
// prototypes, layers {0, 5, 1} become {0, 1}, and the third block of counts moves to the second
// place.
void DetailDatabase::RemoveInvalidLayers()
{
    const size_t prototypes = m_DetailPrototypes.size();
    // Negative sample counts are clamped before the cast, which would otherwise make them
    // enormous.
    const size_t cells = size_t(std::max(0, m_PatchSamples)) * size_t(std::max(0, m_PatchSamples));
    // A set, so that a layer missing from many patches is reported once.
    std::set<int> removed;
    for (DetailPatch& patch : m_Patches)
    {
        if (patch.numberOfObjects.size() != patch.layerIndices.size() * cells)
            continue;  // a damaged patch is the consistency step's
        size_t kept = 0;
        for (size_t k = 0; k < patch.layerIndices.size(); ++k)
        {
            const uint8_t layer = patch.layerIndices[k];
            if (layer >= prototypes)
            {
                removed.insert(layer);
                continue;
            }
            // The target block lies wholly before the source block, so the forward copy never
            // overwrites counts still to be read.
            if (kept != k)
            {
                patch.layerIndices[kept] = layer;
                std::copy_n(patch.numberOfObjects.begin() + k * cells, cells, patch.numberOfObjects.begin() + kept * cells);
            }
            ++kept;
        }
        patch.layerIndices.resize_uninitialized(kept);
        patch.numberOfObjects.resize_uninitialized(kept * cells);
    }
    for (int layer : removed)
        LogMessageFormat(kLogModeError, "", __LINE__, OwnerID(), "Detail removed: invalid detail layer %d", layer);
}

Texture2D* DetailDatabase::GetAtlas() const
{
    return m_Atlas;
}

void DetailDatabase::OnDestroy()
{
    DestroyTerrainObject(m_Atlas);
}

// Positions outside the grid count as empty here and as not dirty in IsPatchDirty, so callers may
// ask about neighbours past the edge. Patches are stored row by row, with x running fastest.
bool DetailDatabase::IsPatchEmpty(int x, int z) const
{
    if (x < 0 || z < 0 || x >= m_PatchCount || z >= m_PatchCount)
        return true;
    return m_Patches[size_t(x) + size_t(z) * size_t(m_PatchCount)].layerIndices.empty();
}

bool DetailDatabase::IsPatchDirty(int x, int z) const
{
    if (x < 0 || z < 0 || x >= m_PatchCount || z >= m_PatchCount)
        return false;
    return m_Patches[size_t(x) + size_t(z) * size_t(m_PatchCount)].dirty;
}

namespace
{
// A patch is returned only when its counts match its layers, so callers can index any layer's
// block of S * S counts without further checks.
const DetailPatch* PatchAt(const DetailDatabase& database, int x, int z)
{
    const int P = database.m_PatchCount, S = database.m_PatchSamples;
    if (x < 0 || z < 0 || x >= P || z >= P || S < 1)
        return nullptr;
    const DetailPatch& patch = database.m_Patches[size_t(x) + size_t(z) * size_t(P)];
    if (patch.numberOfObjects.size() != patch.layerIndices.size() * size_t(S) * size_t(S))
        return nullptr;
    return &patch;
}
}  // namespace

// Null for an unknown layer, another render mode or a prototype without geometry. CountPatch and
// BuildPatchMesh both filter through this, so they agree on the layers, and the vertex count they
// divide by is never zero.
const DetailPrototype* DetailDatabase::LayerOfMode(const DetailPatch& patch, size_t k, int renderMode) const
{
    const size_t layer = patch.layerIndices[k];
    if (layer >= m_DetailPrototypes.size())
        return nullptr;
    const DetailPrototype& prototype = m_DetailPrototypes[layer];
    return prototype.renderMode == renderMode && !prototype.vertices.empty() ? &prototype : nullptr;
}

// Gives the limits for BuildPatchMesh with the same rounding and dither. Both results are zero for
// a position outside the grid or a patch whose sizes disagree.
void DetailDatabase::CountPatch(int x, int z, int renderMode, float density, int& vertices, int& indices) const
{
    vertices = indices = 0;
    const DetailPatch* patch = PatchAt(*this, x, z);
    if (patch == nullptr)
        return;
    const int S = m_PatchSamples;
    for (size_t k = 0; k < patch->layerIndices.size(); ++k)
    {
        const DetailPrototype* prototype = LayerOfMode(*patch, k, renderMode);
        if (prototype == nullptr)
            continue;
        const int V = static_cast<int>(prototype->vertices.size()), I = static_cast<int>(prototype->triangles.size());
        int64_t sum = 0;
        const uint8_t* counts = &patch->numberOfObjects[k * size_t(S) * size_t(S)];
        for (int j = 0; j < S; ++j)
            for (int i = 0; i < S; ++i)
                if (const uint8_t e = counts[j * S + i])
                    sum += InstanceCount(float(e) * density + Dither(i, j));
        // Only whole instances are admitted: with room left for 10 vertices and 4 per instance,
        // two fit. The sum is 64 bits wide because it is built before this cap.
        const int64_t n = std::min<int64_t>(sum, (kMaxPatchVertices - vertices) / V);
        vertices += static_cast<int>(n * V);
        indices += static_cast<int>(n * I);
    }
}

Mesh* DetailDatabase::BuildPatchMesh(int x, int z, int renderMode, float density, const Vector3f& terrainSize)
{
    int capacity = 0, indexCapacity = 0;
    CountPatch(x, z, renderMode, density, capacity, indexCapacity);
    // Past this point the patch is known to exist, since CountPatch leaves zeros when PatchAt
    // finds none; that allows the dereference below.
    if (capacity == 0 || indexCapacity == 0)
        return nullptr;
    const DetailPatch& patch = *PatchAt(*this, x, z);
    const Heightmap* heightmap = m_Owner != nullptr ? &m_Owner->m_Heightmap : nullptr;
    const int S = m_PatchSamples, P = m_PatchCount;
    const float cells = float(P) * float(S);

    dynamic_array<Vector3f> positions(kMemTempAlloc), normals(kMemTempAlloc);
    dynamic_array<ColorRGBA32> colors(kMemTempAlloc);
    dynamic_array<Vector2f> uv0(kMemTempAlloc), uv1(kMemTempAlloc);
    dynamic_array<Vector4f> tangents(kMemTempAlloc);
    dynamic_array<uint16_t> indices(kMemTempAlloc);
    positions.reserve(size_t(capacity));
    indices.reserve(size_t(indexCapacity));
    float largestHalfWidth = 0.0f, largestHeight = 0.0f;
    Random& random = m_Random;
    int c = 0;
    for (size_t k = 0; k < patch.layerIndices.size(); ++k)
    {
        const DetailPrototype* layerPrototype = LayerOfMode(patch, k, renderMode);
        if (layerPrototype == nullptr)
            continue;
        const DetailPrototype& prototype = *layerPrototype;
        const int V = static_cast<int>(prototype.vertices.size()), I = static_cast<int>(prototype.triangles.size());
        const uint8_t* counts = &patch.numberOfObjects[k * size_t(S) * size_t(S)];
        for (int j = 0; j < S; ++j)
            for (int i = 0; i < S; ++i)
            {
                const int e = counts[j * S + i];
                if (e == 0)
                    continue;
                // Seeding by patch, layer and cell makes placement independent of build order, and
                // a higher density adds instances to a cell without moving the earlier ones. For P
                // = 16, S = 8, x = 2, z = 3, k = 1, j = 0, i = 5 the seed is 35 * 1013 + 64 + 5 =
                // 35524.
                random.Seed(static_cast<uint32_t>((int64_t(P) * x + z) * 1013 + int64_t(k) * S * S + j * S + i));
                const int n = InstanceCount(float(std::min(e, (kMaxPatchVertices - c) / V)) * density + Dither(i, j));
                for (int instance = 0; instance < n; ++instance)
                {
                    // Still needed after the cap on n, which is applied before the density: a
                    // density above 1 can exceed the room, and the limits from CountPatch may be
                    // lower than the general one.
                    if (c + V > capacity || int(indices.size()) + I > indexCapacity)
                        break;
                    // Separate declarators fix the order of the draws; as arguments of one call
                    // their order would be unspecified and placement could differ between builds.
                    const float r1 = random.Value(), r2 = random.Value();
                    // Coordinates run from 0 to 1 over the whole terrain. With S = 8 and 128 cells
                    // a side, x = 2, i = 5 and r1 = 0.5 give 21.5 / 128, about 0.168.
                    const float u = (float(x * S + i) + r1) / cells, v = (float(z * S + j) + r2) / cells;
                    const float height = heightmap != nullptr ? heightmap->InterpolatedHeightAt(u, v) : 0.0f;
                    const Vector3f position(u * terrainSize.x, height, v * terrainSize.z);
                    // Maps noise from -0.69 to 0.793 onto 0 to 1. The same t drives colour, width
                    // and height, so plants near the healthy colour also approach the maximum
                    // size.
                    const float t =
                        (PerlinNoise(prototype.noiseSpread * position.x, prototype.noiseSpread * position.z) + 0.69f) / 1.483f;
                    const ColorRGBAf blend = prototype.healthyColor * t + prototype.dryColor * (1.0f - t);
                    const ColorRGBA32 colour(blend);
                    const float width = prototype.minWidth * (1.0f - t) + prototype.maxWidth * t;
                    const float heightScale = prototype.minHeight * (1.0f - t) + prototype.maxHeight * t;
                    const Vector3f ground =
                        heightmap != nullptr ? heightmap->InterpolatedNormalAt(u, v) : Vector3f(0, 1, 0);
                    Quaternionf rotation(0, 0, 0, 1);
                    // Billboards turn with the camera, so they take no third random value; other
                    // modes get a random turn about the vertical.
                    if (renderMode != 0)
                        rotation = AxisAngleToQuaternion(Vector3f(0, 1, 0), random.Value() * 6.2831853f);
                    for (int p = 0; p < V; ++p)
                    {
                        const Vector3f& pv = prototype.vertices[size_t(p)];
                        const ColorRGBA32 pc = prototype.colors[size_t(p)];
                        // Adding 1 before the shift makes 255 an exact identity: 256 * 160 >> 8 is
                        // 160, while a colour of 127 halves it to 80.
                        colors.push_back(ColorRGBA32(uint8_t(((colour.r + 1) * pc.r) >> 8), uint8_t(((colour.g + 1) * pc.g) >> 8),
                                                     uint8_t(((colour.b + 1) * pc.b) >> 8), uint8_t(((colour.a + 1) * pc.a) >> 8)));
                        uv0.push_back(prototype.uvs[size_t(p)]);
                        uv1.push_back(Vector2f(u, v));
                        if (renderMode == 0)
                        {
                            // All corners of a billboard share the instance's point. Their offsets
                            // travel in the tangent's x and y, which the grass billboard shader
                            // spreads along the camera's axes.
                            positions.push_back(position);
                            normals.push_back(ground);
                            tangents.push_back(Vector4f(pv.x * width, pv.y * heightScale, 0.0f, 0.0f));
                        }
                        else
                        {
                            positions.push_back(position +
                                                RotateVectorByQuat(rotation, Vector3f(pv.x * width, pv.y * heightScale, pv.z * width)));
                            // Quads made from a texture have no normals, hence the fallback. Mode
                            // 1 keeps the mesh's own normals, turned with it; the remaining mode
                            // takes the ground's normal, so it is lit like the terrain beneath.
                            const Vector3f own = size_t(p) < prototype.normals.size() ? prototype.normals[size_t(p)]
                                                                                       : Vector3f(0, 1, 0);
                            normals.push_back(renderMode == 1 ? RotateVectorByQuat(rotation, own) : ground);
                        }
                    }
                    // Prototype indices start at zero, so they are shifted by this instance's
                    // first vertex; c may advance only afterwards.
                    for (int q = 0; q < I; ++q)
                        indices.push_back(static_cast<uint16_t>(prototype.triangles[size_t(q)] + c));
                    largestHalfWidth = std::max(largestHalfWidth, width * 0.5f);
                    largestHeight = std::max(largestHeight, heightScale);
                    c += V;
                }
            }
    }
    if (positions.empty())
        return nullptr;
    Mesh* mesh = CreateMeshFromCode(0, kMemBaseObject);
    if (mesh == nullptr)
        return nullptr;
    mesh->SetHideFlags(kTerrainObjectHideFlags);
    const uint32_t count = static_cast<uint32_t>(positions.size());
    uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelColor) |
                        (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelTexCoord1);
    if (renderMode == 0)
        channels |= 1u << kShaderChannelTangent;
    if (!mesh->ResizeVertices(count, channels))
    {
        DestroySingleObject(mesh);
        return nullptr;
    }
    // Comes before the channel views are taken, because the copies below write straight through
    // their pointers.
    mesh->UnshareMeshData();
    // Spreads a tightly packed array over the mesh's interleaved vertices; a channel without a
    // view is skipped.
    auto put = [count](const StrideIterator& view, const void* data, size_t size) {
        if (view.pointer == nullptr)
            return;
        for (uint32_t v = 0; v < count; ++v)
            std::memcpy(view.pointer + v * view.stride, static_cast<const uint8_t*>(data) + v * size, size);
    };
    put(mesh->GetChannelView(kShaderChannelVertex, kChannelFormatFloat, 3), positions.data(), sizeof(Vector3f));
    put(mesh->GetChannelView(kShaderChannelNormal, kChannelFormatFloat, 3), normals.data(), sizeof(Vector3f));
    put(mesh->GetChannelView(kShaderChannelColor, kChannelFormatColor, 4), colors.data(), sizeof(ColorRGBA32));
    put(mesh->GetChannelView(kShaderChannelTexCoord0, kChannelFormatFloat, 2), uv0.data(), sizeof(Vector2f));
    put(mesh->GetChannelView(kShaderChannelTexCoord1, kChannelFormatFloat, 2), uv1.data(), sizeof(Vector2f));
    if (renderMode == 0)
        put(mesh->GetChannelView(kShaderChannelTangent, kChannelFormatFloat, 4), tangents.data(), sizeof(Vector4f));
    mesh->SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), 0, 0,
                     Mesh::kIndices16Bit | Mesh::kIndicesNoBounds);
    Vector3f lo = positions[0], hi = positions[0];
    for (const Vector3f& p : positions)
    {
        lo = Vector3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vector3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    Vector3f centre = (lo + hi) * 0.5f, extent = (hi - lo) * 0.5f;
    // The positions of billboards cover only their base points, so the box is enlarged by hand.
    // The sides take the larger of half width and height, since the camera's up axis can tip a
    // blade sideways. For width 1 and height 2, the sides grow by 2, and the centre and vertical
    // extent by 1 each, reaching from the base to 2 above it.
    if (renderMode == 0)
    {
        const float side = std::max(largestHalfWidth, largestHeight);
        extent += Vector3f(side, largestHeight * 0.5f, side);
        centre.y += largestHeight * 0.5f;
    }
    mesh->SetBounds(AABB(centre, extent));
    return mesh;
}
