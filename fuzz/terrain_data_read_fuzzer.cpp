// A terrain asset from untrusted bytes: byte 0 picks the reader (native,
// byte-swapping, or converting along the class's own tree); the rest is the
// asset's stored data. Then what a load does with it: the consistency step,
// the loader thread's step and the main thread's (alphamaps, a 64 x 64 base
// map, the detail atlas, the tree prototypes, the height field), then what
// drawing and collision ask: heights, normals and patch vertices at border
// and outside coordinates, every patch's bounds and error, every detail
// patch's mesh in each render mode, the alphamap weights; then deletion.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/FuzzEngine.h"
#include "fuzz/PhysicsFuzzing.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
const bool g_Registered =
    (RegisterTextureClasses(), RegisterMeshClasses(), RegisterPhysicsClasses(), RegisterTerrainClasses(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || !g_Registered)
        return 0;
    EnsureFuzzObjectModel(TerrainData::kClassID);
    StartFuzzModules();
    // Textures are uploaded (the base map, the detail atlas): a device for the process.
    static orvex::test::RecordingGfxDevice* device = new orvex::test::RecordingGfxDevice();
    device->SetLogging(false);
    GfxDevice* previous = GetGfxDevicePtr();
    SetGfxDevice(device);
    if (GetGraphicsCaps().maxTextureSize < 2048)
        GetGraphicsCaps().maxTextureSize = 2048;
    auto* asset = static_cast<TerrainData*>(Object::Produce(TerrainData::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (asset == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*asset, data + 1, size - 1, orvex::test::kAllReaders[data[0] % 3]);

    asset->CheckConsistency();
    // References from bytes resolve to nothing here: layers without a texture
    // of their own get one small texture, so that the base map samples and
    // the detail patches build as they would in a player.
    static Texture2D* standIn = [] {
        Texture2D* texture = CreateTexture2DFromCode(0, kMemTexture);
        texture->Resize(4, 4, 4, true);
        const ColorRGBA32 pixels[16] = {};
        texture->SetAllPixels32(0, pixels, 16);
        texture->Apply(true, false);
        return texture;
    }();
    for (SplatPrototype& splat : asset->m_SplatDatabase.m_Splats)
        if (static_cast<Texture2D*>(splat.texture) == nullptr)
            splat.texture = standIn;
    for (DetailPrototype& prototype : asset->m_DetailDatabase.m_DetailPrototypes)
        if (static_cast<Texture2D*>(prototype.prototypeTexture) == nullptr)
            prototype.prototypeTexture = standIn;
    // A small base map and alphamaps keep each input quick; the sizes the
    // consistency step allows are the benchmark's and the tests'.
    SplatDatabase& splats = asset->m_SplatDatabase;
    splats.m_BaseMapResolution = 64;
    splats.m_AlphamapResolution = std::min(splats.m_AlphamapResolution, 64);
    asset->OnAfterLoadThreaded();
    asset->OnAfterLoad(0);

    Heightmap& heights = asset->m_Heightmap;
    const int w = heights.GetWidth(), h = heights.GetHeight();
    float sink = 0.0f;
    for (const int x : {-1, 0, w / 2, w - 1, w, 1 << 20})
        for (const int y : {-3, 0, h - 1, h + 5})
        {
            sink += heights.HeightAt(x, y);
            sink += heights.SobelNormal(x, y).y;
        }
    for (const float u : {-0.5f, 0.0f, 0.37f, 1.0f, 2.0f, NAN, INFINITY})
        for (const float v : {0.0f, 0.5f, 1.0f, -INFINITY})
        {
            sink += heights.InterpolatedHeightAt(u, v);
            const Vector3f n = heights.InterpolatedNormalAt(u, v);
            if (!std::isfinite(n.x + n.y + n.z))
                __builtin_trap();
        }
    std::vector<Vector3f> positions(Heightmap::kPatchVertexCount), normals(Heightmap::kPatchVertexCount);
    std::vector<Vector2f> uvs(Heightmap::kPatchVertexCount);
    TerrainNeighbours self;
    self.data = asset;
    self.left = self.right = self.top = self.bottom = &self;  // a terrain beside itself on every side
    const int levels = heights.GetLevels();
    for (int level = 0; level <= levels && level <= 8; ++level)
    {
        const int side = 1 << (levels - level);
        for (const int x : {0, side - 1, side})
            for (const int y : {0, side - 1})
            {
                sink += heights.PatchError(x, y, level) + heights.PatchBounds(x, y, level).GetExtent().y;
                if (x < side && heights.GetWidth() > 0)
                    heights.FillPatchVertices({positions.data(), sizeof(Vector3f)}, {normals.data(), sizeof(Vector3f)},
                                              {uvs.data(), sizeof(Vector2f)}, x, y, level, self);
            }
    }
    heights.PhysicsHeightField();

    DetailDatabase& details = asset->m_DetailDatabase;
    details.RefreshIfDirty();
    const Vector3f terrainSize = heights.TerrainSize();
    for (int z = 0; z < details.m_PatchCount && z < 8; ++z)
        for (int x = 0; x < details.m_PatchCount && x < 8; ++x)
            for (int mode = 0; mode < 3; ++mode)
                if (Mesh* mesh = details.BuildPatchMesh(x, z, mode, 1.0f, terrainSize))
                {
                    if (mesh->GetVertexCount() > uint32_t(DetailDatabase::kMaxPatchVertices))
                        __builtin_trap();
                    DestroySingleObject(mesh);
                }
    dynamic_array<uint8_t> weights(kMemTempAlloc);
    splats.GetAlphamapWeights(weights);
    splats.UpdateBaseMapIfDirty();
    (void)sink;
    DestroySingleObject(asset);
    SetGfxDevice(previous);
    return 0;
}
