// Terrain assets: a 512 x 512 base map of four splats (GenerateBaseMap, with
// its mip reads, weights and upload) within 1.5x of a plain loop doing the
// same 16.16 integer blend on the same mips and weights; the vertices of every
// patch of a 513 x 513 terrain (FillPatchVertices, neighbour-aware normals)
// within 1.5x of a plain loop writing the same positions, plain Sobel
// normals and texture coordinates; one 8 x 8-cell, three-layer detail patch
// mesh (BuildPatchMesh, the mesh made and destroyed) within 2x of a plain
// loop placing the same instances into arrays. The level of detail of a
// 4,097 x 4,097 terrain (eight levels) for one camera, as the terrain manager
// runs it each frame (UpdateLOD, FixCracks, Render with its node renderers
// handed to the camera and released after the frame) within 2x of a plain
// quadtree walk applying the same distance test without node renderers.
// One camera's tree pass over 10,000 mesh trees in 20 cells (DrawTrees:
// cached far cells, the far billboard list and its mesh, the mesh trees'
// blocks) within 2x of a plain loop computing the same distances and frustum
// tests and sorting the same billboard list; a detail draw of 225 cached
// patches (Draw with every patch built) within 1.5x of a plain loop filling
// the same property blocks and mesh intermediate renderers; 2,000 LOD-tree
// billboards drawn in batches (RenderMultiple of their instance renderers)
// within 1.3x of the billboard batch manager fed the same instances directly.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Camera/IntermediateRenderers.h"
#include "Runtime/Camera/LODGroup.h"
#include "Runtime/Renderers/BillboardAsset.h"
#include "Runtime/Renderers/BillboardBatchManager.h"
#include "Runtime/Renderers/BillboardRenderer.h"
#include "Runtime/Camera/MeshIntermediateRenderer.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/RendererComponentClasses.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/DetailPatchRenderer.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Math/PerlinNoise.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Texture2D.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/TerrainDataWriter.h"

namespace
{
// Times seven terrain operations, each beside a second benchmark that does comparable work on the
// same scene, and ends with the ratio allowed between the two. Scenes are built on first use and
// kept in function-local statics, so both benchmarks of a pair see the same data, setup stays out
// of the timed loops, and a benchmark can run alone or in any order. Building a scene first goes
// through GetEngine, which brings up the classes and the null device once. Benchmarks that fill a
// camera's list of intermediate renderers empty it in every pass, so that each iteration starts
// from the same state.
struct Engine
{
    Engine()
    {
        // These registrations come before StartObjectModelEngine, because that call registers the
        // engine's remaining classes and then initializes all of them. A class family added to a
        // scene here has to be registered in this group, ahead of the start.
        RegisterTextureClasses();
        RegisterMeshClasses();
        RegisterShaderClasses();
        RegisterRendererComponentClasses();
        RegisterTerrainClasses();
        orvex::bench::StartObjectModelEngine();
        // The device is a member, so it is already constructed when the body runs, and it lives as
        // long as the static Engine that GetEngine holds. The pointer handed over here therefore
        // stays valid while benchmarks run.
        SetGfxDevice(&device);
    }
    GfxDeviceNull device;
};

Engine& GetEngine()
{
    // A function-local static is constructed by the first call only, so every scene can call
    // GetEngine without checking whether another scene has started the object model already.
    static Engine engine;
    return engine;
}

// Builds an RGBA texture whose mips are each written by hand instead of being filtered down from
// the largest one. The seed shifts red and sets blue, so textures of different seeds differ; with
// seed 3 blue is 93 in every pixel.
Texture2D* MipTexture(int side, int seed)
{
    Texture2D* texture = CreateTexture2DFromCode(0, kMemTexture);
    texture->InitTexture(side, side, kTexFormatRGBA32, Texture2D::kMipMapFlag);
    for (int mip = 0; mip < texture->GetMipmapCount(); ++mip)
    {
        // Halving stops at one pixel: for a side of 256, mip 3 is 32 wide and mip 8 is 1, and the
        // max keeps a further shift from giving an empty level.
        const int s = std::max(1, side >> mip);
        std::vector<ColorRGBA32> pixels(size_t(s) * s);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = ColorRGBA32(uint8_t(i * 7 + seed), uint8_t(i * 13 + mip), uint8_t(seed * 31), 200);
        // Each mip takes exactly s * s pixels, so the vector is sized again for every level.
        texture->SetAllPixels32(mip, pixels.data(), int64_t(pixels.size()));
    }
    return texture;
}

// A 64 x 64 m terrain, four splats of 256 x 256 tiled 4, 5, 8 and 16 times,
// one 512 x 512 alphamap of varying weights, a 512 x 512 base map.
struct BaseMapScene
{
    TerrainData* data;
    BaseMapScene()
    {
        // The engine has to be up before any terrain data or texture is made, since both are
        // objects of classes it registers.
        GetEngine();
        data = &orvex::test::MakeTerrainData("bench", {1, Vector3f(2, 10, 2), [](int, int) { return 0.0f; }});
        SplatDatabase& splats = data->m_SplatDatabase;
        splats.m_AlphamapResolution = 512;
        splats.m_BaseMapResolution = 512;
        splats.m_MaterialRequiresSmoothness = false;
        // Tile sizes in metres on a terrain 64 m wide: 64 / 16 gives 4 repeats, 64 / 12.8 gives 5,
        // 64 / 8 gives 8 and 64 / 4 gives 16. The 5 is the one that does not divide the 512-pixel
        // map evenly, so it also exercises a fractional step.
        const float tiles[4] = {16, 12.8f, 8, 4};
        for (int s = 0; s < 4; ++s)
        {
            SplatPrototype& splat = splats.m_Splats.push_back();
            splat.texture = MipTexture(256, s);
            splat.tileSize = Vector2f(tiles[s], tiles[s]);
        }
        Texture2D* alpha = CreateTexture2DFromCode(0, kMemTexture);
        alpha->Resize(512, 512, kTexFormatARGB32, false);
        std::vector<ColorRGBA32> weights(512 * 512);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
            {
                // Halving the coordinate maps 0 to 511 onto 0 to 255, so a grows to the right and
                // b grows with y.
                const uint8_t a = uint8_t(x / 2), b = uint8_t(y / 2);
                // The first and third channel always add up to 127, as do the second and fourth,
                // so the four weights of a texel total 254. For a = 100 the first pair is 50 and
                // 77. A total under 256 keeps a blend that shifts right by 8 within one byte.
                weights[size_t(y) * 512 + x] = ColorRGBA32(a / 2, b / 2, uint8_t((255 - a) / 2), uint8_t((255 - b) / 2));
            }
        alpha->SetAllPixels32(0, weights.data(), int64_t(weights.size()));
        splats.m_AlphaTextures.push_back(alpha);
    }
};

BaseMapScene& GetBaseMapScene()
{
    // Shared by the engine's base map benchmark and the plain blend, which read the same splats
    // and alphamap.
    static BaseMapScene scene;
    return scene;
}

void BM_BaseMap512FourSplats(benchmark::State& state)
{
    SplatDatabase& splats = GetBaseMapScene().data->m_SplatDatabase;
    for (auto _ : state)
    {
        // The whole base map is generated again in every iteration, so reading the mips and
        // weights is part of the measured time here, whereas the plain blend does that reading
        // before its loop.
        splats.GenerateBaseMap(false);
        benchmark::DoNotOptimize(splats.m_BaseMap);
    }
}
BENCHMARK(BM_BaseMap512FourSplats)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

// The same blend over the mips and weights read once beforehand.
void BM_PlainBaseMapBlend512(benchmark::State& state)
{
    SplatDatabase& splats = GetBaseMapScene().data->m_SplatDatabase;
    // R is the side of the base map and A the side of the alphamap; both repeat the resolutions
    // set in BaseMapScene and have to change together with them.
    const int R = 512, A = 512;
    struct Layer
    {
        std::vector<ColorRGBA32> pixels;
        int w, h;
        // Steps are 16.16 fixed-point texels per output pixel, and the masks wrap a 16.16
        // coordinate to the width of the mip.
        uint32_t stepX, stepZ, maskX, maskZ;
    };
    std::vector<Layer> layers;
    const Vector3f T = GetBaseMapScene().data->m_Heightmap.TerrainSize();
    for (const SplatPrototype& splat : splats.m_Splats)
    {
        Texture2D* texture = splat.texture;
        // How often the splat repeats across the terrain; the tile is square and so is the
        // terrain, so one number serves both axes.
        const double tiles = T.x / splat.tileSize.x;
        // K is the number of base map pixels one tile covers. With 4 repeats a tile is 512 / 4 =
        // 128 pixels wide and K is 16,384; with 5 it is 102.4, truncated to 102, and K is 10,404.
        // The max keeps K at least 1 when a tile is smaller than a pixel.
        const double K = std::max(1.0, std::trunc(R / tiles)) * std::max(1.0, std::trunc(R / tiles));
        // Picks the mip whose texel count is near the pixels a tile covers. For 4 repeats 65,536 /
        // 16,384 = 4, log2 is 2 and half of that is mip 1. For 5 repeats the quotient truncates to
        // 6, half its log2 is about 1.29, and the cast again gives mip 1. 8 and 16 repeats give
        // mips 2 and 3. The clamp keeps the result inside the texture's chain.
        const int mip = std::clamp(int(std::log2(std::trunc(256.0 * 256.0 / K)) / 2.0), 0, texture->GetMipmapCount() - 1);
        Layer layer;
        // The 256 is the side BaseMapScene passes to MipTexture, so mip 1 is 128 wide.
        layer.w = layer.h = std::max(1, 256 >> mip);
        layer.pixels.resize(size_t(layer.w) * layer.h);
        texture->GetPixels32(mip, layer.pixels.data(), int64_t(layer.pixels.size()));
        // For 5 repeats on the 128-wide mip this is 5 * 128 / 512 = 1.25 texels a pixel, stored as
        // 81,920. The other three splats come to exactly one texel, 65,536.
        layer.stepX = layer.stepZ = uint32_t(tiles * layer.w / R * 65536.0);
        // Masking replaces a modulo and works only because the mip's side is a power of two. For a
        // side of 128 the mask keeps 7 whole bits and 16 fraction bits, so texel 128 becomes texel
        // 0 and the tile repeats.
        layer.maskX = layer.maskZ = uint32_t(layer.w * 65536 - 1);
        layers.push_back(std::move(layer));
    }
    dynamic_array<uint8_t> weights(kMemTempAlloc);
    // The weights come back as one byte per splat, interleaved: texel t of the alphamap has its
    // weights at t * n to t * n + n - 1, which is how the loop below indexes them.
    splats.GetAlphamapWeights(weights);
    std::vector<ColorRGBA32> out(size_t(R) * R);
    const size_t n = layers.size();
    for (auto _ : state)
    {
        // Both arrays hold four entries, so the scene may have at most four splats. sx needs no
        // initial value because each row sets it before use.
        uint32_t sz[4] = {}, sx[4];
        // With equal sides the step is 65,536, one weight texel per output pixel; the fixed-point
        // form also allows an alphamap of another size.
        const uint32_t alphaStep = uint32_t(A * 65536 / R);
        uint32_t ay = 0;
        for (int y = 0; y < R; ++y, ay += alphaStep)
        {
            // The column coordinate restarts in every row, half a step in, so a pixel samples near
            // its middle. With a step of 81,920 the first three pixels start from 40,960, 122,880
            // and 204,800 and read texels 0, 1 and 3.
            for (size_t s = 0; s < n; ++s)
                sx[s] = layers[s].stepX / 2;
            uint32_t ax = 0;
            for (int x = 0; x < R; ++x, ax += alphaStep)
            {
                // The high 16 bits of ay and ax are the alphamap row and column; the pointer then
                // runs over the n weights of that texel.
                const uint8_t* w = &weights[(size_t(ay >> 16) * A + (ax >> 16)) * n];
                uint32_t sum[4] = {};
                for (size_t s = 0; s < n; ++s)
                {
                    const Layer& l = layers[s];
                    const ColorRGBA32 c = l.pixels[size_t((sz[s] & l.maskZ) >> 16) * l.w + ((sx[s] & l.maskX) >> 16)];
                    sx[s] += l.stepX;
                    // Each product is shifted before it is added, so every layer truncates on its
                    // own. An alpha of 200 with a weight of 127 gives 25,400 and adds 99.
                    sum[0] += (c.r * uint32_t(w[s])) >> 8;
                    sum[1] += (c.g * uint32_t(w[s])) >> 8;
                    sum[2] += (c.b * uint32_t(w[s])) >> 8;
                    sum[3] += (c.a * uint32_t(w[s])) >> 8;
                }
                out[size_t(y) * R + x] = ColorRGBA32(uint8_t(sum[0]), uint8_t(sum[1]), uint8_t(sum[2]), uint8_t(sum[3]));
            }
            // The row coordinate moves on once a row, after all columns have used it; advancing it
            // inside the column loop would shear the tiles.
            for (size_t s = 0; s < n; ++s)
                sz[s] += layers[s].stepZ;
        }
        // The output is written but never read, so this keeps the compiler from dropping the
        // blend.
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PlainBaseMapBlend512)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

TerrainData& Terrain513()
{
    // The pointer is set by a lambda that runs once. Five levels give 32 patches of 16 cells a
    // side, hence 513 samples, and the height function stays between 0.2 and 0.8.
    static TerrainData* data = [] {
        GetEngine();
        return &orvex::test::MakeTerrainData("bench513", {5, Vector3f(1, 40, 1), [](int x, int y) {
                                                               return 0.5f + 0.3f * std::sin(x * 0.05f) * std::cos(y * 0.07f);
                                                           }});
    }();
    return *data;
}

void BM_FillPatchVerticesAll513(benchmark::State& state)
{
    const Heightmap& map = Terrain513().m_Heightmap;
    TerrainNeighbours self;
    // Only the terrain itself is filled in here; the other members of the neighbour record keep
    // what its constructor gives them.
    self.data = &Terrain513();
    // One patch's worth of vertices, overwritten by each patch. The arrays are made outside the
    // loop, so no allocation is timed.
    std::vector<Vector3f> positions(Heightmap::kPatchVertexCount), normals(Heightmap::kPatchVertexCount);
    std::vector<Vector2f> uvs(Heightmap::kPatchVertexCount);
    for (auto _ : state)
        for (int level = 0; level <= map.GetLevels(); ++level)
        {
            // Level 0 is the finest with 32 x 32 patches, and each level halves the side down to a
            // single patch at level 5. All levels together are 1,365 patches.
            const int side = 1 << (map.GetLevels() - level);
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                {
                    map.FillPatchVertices({positions.data(), sizeof(Vector3f)}, {normals.data(), sizeof(Vector3f)},
                                          {uvs.data(), sizeof(Vector2f)}, x, y, level, self);
                    benchmark::DoNotOptimize(positions.data());
                }
        }
}
BENCHMARK(BM_FillPatchVerticesAll513)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainPatchVerticesAll513(benchmark::State& state)
{
    const Heightmap& map = Terrain513().m_Heightmap;
    const int W = map.GetWidth(), H = map.GetHeight();
    const Vector3f scale = map.GetScale();
    auto h = [&](int x, int y) {
        // Clamping lets the normal's samples at -1 and W read the edge sample again, so border
        // vertices need no special case.
        x = std::clamp(x, 0, W - 1);
        y = std::clamp(y, 0, H - 1);
        // Samples are stored by column, with y running fastest, so the index is y + x * H. A
        // stored value of 32,766 stands for the full height scale.y.
        return float(map.m_Heights[size_t(y) + size_t(x) * H]) * scale.y / 32766.0f;
    };
    std::vector<Vector3f> positions(Heightmap::kPatchVertexCount), normals(Heightmap::kPatchVertexCount);
    std::vector<Vector2f> uvs(Heightmap::kPatchVertexCount);
    for (auto _ : state)
        for (int level = 0; level <= map.GetLevels(); ++level)
        {
            // The distance between a patch's vertices doubles per level: step is 1 at level 0 and
            // 32 at level 5, where 16 cells span all 512 intervals.
            const int side = 1 << (map.GetLevels() - level), step = 1 << level;
            for (int py = 0; py < side; ++py)
                for (int px = 0; px < side; ++px)
                {
                    for (int i = 0; i < 17; ++i)
                        for (int j = 0; j < 17; ++j)
                        {
                            // Both ends of the 17 vertices are included, so neighbouring patches
                            // repeat their common edge: the first patch ends at 16 * step, where
                            // the next begins. The last vertex lands on sample 512 at every level.
                            const int x = (16 * px + i) * step, y = (16 * py + j) * step;
                            const size_t v = size_t(i) * 17 + j;
                            positions[v] = Vector3f(x * scale.x, h(x, y), y * scale.z);
                            // The offsets are one sample at every level, not one step, so a vertex
                            // shared by several levels gets the same normal in each.
                            const float gx = (h(x + 1, y - 1) + 2 * h(x + 1, y) + h(x + 1, y + 1)) -
                                             (h(x - 1, y - 1) + 2 * h(x - 1, y) + h(x - 1, y + 1));
                            const float gz = (h(x - 1, y + 1) + 2 * h(x, y + 1) + h(x + 1, y + 1)) -
                                             (h(x - 1, y - 1) + 2 * h(x, y - 1) + h(x + 1, y - 1));
                            // The Sobel weights add up to 4 on each side and the two sides lie two
                            // samples apart, so a slope m gives a difference of 8 * m * spacing.
                            // Dividing by the spacing leaves 8 * m, which is why the upward part
                            // is 8: a slope of 1 along x gives (-8, 8, 0), leaning 45 degrees.
                            const Vector3f n(-gx / scale.x, 8.0f, -gz / scale.z);
                            normals[v] = n / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
                            uvs[v] = Vector2f(float(x) / (W - 1), float(y) / (H - 1));
                        }
                    benchmark::DoNotOptimize(positions.data());
                }
        }
}
BENCHMARK(BM_PlainPatchVerticesAll513)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

// One patch of 8 x 8 cells with three grass layers of 1 to 4 instances a cell.
TerrainData& DetailScene()
{
    static TerrainData* data = [] {
        GetEngine();
        // One level and a spacing of 2 make the ground 64 m wide, with low steps in height so that
        // interpolated heights and normals are not all alike.
        TerrainData* d = &orvex::test::MakeTerrainData("benchDetails", {1, Vector3f(2, 20, 2), [](int x, int y) {
                                                                           return 0.2f + 0.01f * ((x + y) % 7);
                                                                       }});
        Texture2D* texture = MipTexture(16, 1);
        for (int k = 0; k < 3; ++k)
        {
            DetailPrototype& p = d->m_DetailDatabase.m_DetailPrototypes.push_back();
            p.prototypeTexture = texture;
            p.renderMode = 2;
        }
        // One patch a side and eight cells a patch. The grid is set before the layers, which are
        // filled per patch and cell.
        orvex::test::SetDetailGrid(*d, 1, 8);
        // The counts run from 1 to 4 and each occurs 16 times in 64 cells, so a layer holds 160
        // instances and the patch 480 before dithering. Adding k shifts the pattern, so the layers
        // do not put their dense cells in the same place.
        for (int k = 0; k < 3; ++k)
            orvex::test::AddDetailLayer(*d, 0, 0, uint8_t(k), [k](int i, int j) { return uint8_t(1 + (i + j + k) % 4); });
        // Called after the prototypes and layers are in place; both detail mesh benchmarks then
        // use the database as it stands.
        d->m_DetailDatabase.OnLoaded();
        return d;
    }();
    return *data;
}

void BM_DetailPatchMesh8x8ThreeLayers(benchmark::State& state)
{
    TerrainData& data = DetailScene();
    const Vector3f size = data.m_Heightmap.TerrainSize();
    uint64_t vertices = 0;
    for (auto _ : state)
    {
        // The 2 is the same value DetailScene gives its prototypes as renderMode. Without a mesh
        // there is nothing to time, so the benchmark stops with an error instead of reporting a
        // fast run.
        Mesh* mesh = data.m_DetailDatabase.BuildPatchMesh(0, 0, 2, 1.0f, size);
        if (mesh == nullptr)
        {
            state.SkipWithError("no mesh");
            return;
        }
        vertices += mesh->GetVertexCount();
        // The mesh is destroyed inside the loop, so its cost is measured and meshes do not pile up
        // over the iterations.
        DestroySingleObject(mesh);
    }
    benchmark::DoNotOptimize(vertices);
}
BENCHMARK(BM_DetailPatchMesh8x8ThreeLayers)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainDetailPlacement8x8ThreeLayers(benchmark::State& state)
{
    TerrainData& data = DetailScene();
    const DetailDatabase& details = data.m_DetailDatabase;
    const Heightmap& map = data.m_Heightmap;
    const Vector3f size = map.TerrainSize();
    const DetailPatch& patch = details.m_Patches[0];
    std::vector<Vector3f> positions, normals;
    std::vector<ColorRGBA32> colors;
    std::vector<Vector2f> uv0, uv1;
    std::vector<uint16_t> indices;
    for (auto _ : state)
    {
        // Clearing keeps the capacity, so after the first iteration the arrays are refilled
        // without growing again.
        positions.clear();
        normals.clear();
        colors.clear();
        uv0.clear();
        uv1.clear();
        indices.clear();
        DetailDatabase::Random random;
        for (size_t k = 0; k < patch.layerIndices.size(); ++k)
        {
            const DetailPrototype& p = details.m_DetailPrototypes[patch.layerIndices[k]];
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i)
                {
                    // Counts are stored layer by layer, 64 to a layer and row by row within it:
                    // layer 1, row 2, column 3 is entry 64 + 16 + 3 = 83.
                    const int e = patch.numberOfObjects[k * 64 + j * 8 + i];
                    // Seeding with the cell's own index makes its instances the same in every
                    // iteration, whatever the cells before it drew.
                    random.Seed(uint32_t(k * 64 + j * 8 + i));
                    // The dither value depends on the cell and is added before the cast cuts the
                    // sum down to a whole count.
                    const int n = int(e + DetailDatabase::Dither(i, j));
                    for (int c = 0; c < n; ++c)
                    {
                        // The order of the draws is part of the result: u takes the first, v the
                        // second, and the turn below the third. A draw of 0.5 in column 3 gives u
                        // = 3.5 / 8 = 0.4375, which is 28 m along the 64 m terrain.
                        const float u = (i + random.Value()) / 8.0f, v = (j + random.Value()) / 8.0f;
                        const Vector3f at(u * size.x, map.InterpolatedHeightAt(u, v), v * size.z);
                        // Maps noise from -0.69 to 0.793 onto 0 to 1. The same t blends the colour
                        // and the size, so an instance at t = 1 has the healthy colour together
                        // with the largest width and height.
                        const float t = (PerlinNoise(p.noiseSpread * at.x, p.noiseSpread * at.z) + 0.69f) / 1.483f;
                        const ColorRGBAf blend = p.healthyColor * t + p.dryColor * (1.0f - t);
                        const float width = p.minWidth * (1 - t) + p.maxWidth * t, height = p.minHeight * (1 - t) + p.maxHeight * t;
                        const Vector3f ground = map.InterpolatedNormalAt(u, v);
                        const Quaternionf turn = AxisAngleToQuaternion(Vector3f(0, 1, 0), random.Value() * 6.2831853f);
                        // The prototype's indices count from 0, so each instance adds the vertices
                        // written before it. Indices are 16 bits wide, so the whole patch has to
                        // stay below 65,536 vertices.
                        const uint16_t first = uint16_t(positions.size());
                        for (size_t q = 0; q < p.vertices.size(); ++q)
                        {
                            const Vector3f& pv = p.vertices[q];
                            // Scaling comes first, then the turn about the vertical axis, then the
                            // move to the ground point. Width applies to both x and z, so the turn
                            // does not change the instance's proportions.
                            positions.push_back(at + RotateVectorByQuat(turn, Vector3f(pv.x * width, pv.y * height, pv.z * width)));
                            // Every vertex takes the normal of the ground under the instance, not
                            // one of its own quad.
                            normals.push_back(ground);
                            colors.push_back(ColorRGBA32(uint8_t(blend.r * 255), uint8_t(blend.g * 255), uint8_t(blend.b * 255), 255));
                            uv0.push_back(p.uvs[q]);
                            uv1.push_back(Vector2f(u, v));
                        }
                        for (uint16_t index : p.triangles)
                            indices.push_back(uint16_t(index + first));
                    }
                }
        }
        benchmark::DoNotOptimize(positions.data());
    }
}
BENCHMARK(BM_PlainDetailPlacement8x8ThreeLayers)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
// A 4,097 x 4,097 terrain of eight levels whose errors double by level, a
// camera above its south edge looking across it, and one patch renderer.
struct LODScene
{
    LODScene()
    {
        GetEngine();
        data = &orvex::test::MakeTerrainData("wide", {8, Vector3f(1, 200, 1), [](int x, int y) {
                                                          return 0.4f + 0.2f * std::sin(x * 0.01f) * std::cos(y * 0.013f);
                                                      }});
        // Errors run from 0.05 at level 0 to 12.8 at level 8. Setting them by hand fixes how
        // distance maps to level, independent of the shape of the heights.
        orvex::test::SetPatchErrors(*data, [](int level) { return 0.05f * float(1 << level); });
        GameObject* eye = CreateGameObjectWithComponents("eye", "Transform", "Camera", nullptr);
        camera = eye->QueryComponent<Camera>();
        eye->GetComponentTransform().SetPosition(Vector3f(2048, 150, 300));
        renderer = new TerrainRenderer(data->GetInstanceID(), Vector3f::zero);
        // The factor the camera's view gives, as UpdateLOD computes it.
        renderer->UpdateLOD(*camera, 0, kPixelError, kSplatDistance);
        // The plain walk reads this factor and the position below instead of computing its own, so
        // both benchmarks judge patches by the same numbers.
        factor = renderer->GetLODFactor();
        position = camera->GetPosition();
    }
    static constexpr float kPixelError = 0.5f;
    static constexpr float kSplatDistance = 600.0f;
    TerrainData* data = nullptr;
    Camera* camera = nullptr;
    TerrainRenderer* renderer = nullptr;
    float factor = 0.0f;
    Vector3f position;
};

LODScene& GetLODScene()
{
    static LODScene scene;
    return scene;
}

void BM_TerrainLODFixCracksRender4097(benchmark::State& state)
{
    LODScene& scene = GetLODScene();
    TerrainRenderer& r = *scene.renderer;
    // One material slot that holds null, passed with a count of 1.
    Orvex::Material* const none[1] = {nullptr};
    size_t emitted = 0;
    for (auto _ : state)
    {
        // The three calls run in the order of a frame: levels are chosen, cracks between patches
        // of different levels are fixed, and only then are the patches handed to the camera.
        r.UpdateLOD(*scene.camera, 0, LODScene::kPixelError, LODScene::kSplatDistance);
        r.FixCracks();
        r.Render(*scene.camera, 0, true, 0, nullptr, none, 1, nullptr);
        // The count has to be taken before the list is emptied on the next line; without emptying
        // it, the list would grow with every iteration.
        emitted = scene.camera->GetIntermediateRenderers().size();
        scene.camera->GetIntermediateRenderers().ClearFrom(0);
    }
    state.counters["node_renderers"] = double(emitted);
}
BENCHMARK(BM_TerrainLODFixCracksRender4097)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// The same distance test down the same quadtree, counting the drawn patches.
void BM_PlainQuadtreeWalk4097(benchmark::State& state)
{
    LODScene& scene = GetLODScene();
    const Heightmap& h = scene.data->m_Heightmap;
    struct Node
    {
        Vector3f lo, hi;
        float error;
    };
    // The levels hold 256 x 256 patches down to 1, together 87,381. Bounds and errors are copied
    // here once, so the timed walk only reads this array.
    std::vector<Node> nodes(size_t(h.PatchCount()));
    for (int level = 0; level <= 8; ++level)
        for (int y = 0; y < (256 >> level); ++y)
            for (int x = 0; x < (256 >> level); ++x)
            {
                const AABB b = h.PatchBounds(x, y, level);
                nodes[size_t(h.PatchIndex(x, y, level))] = {b.GetMin(), b.GetMax(), h.PatchError(x, y, level)};
            }
    const Vector3f eye = scene.position;
    const float factor = scene.factor;
    size_t drawn = 0;
    // A lambda cannot name itself, so it receives itself as the first argument, and the return
    // type is written out because the body calls it recursively.
    auto walk = [&](auto& self, int x, int y, int level) -> void {
        const Node& n = nodes[size_t(h.PatchIndex(x, y, level))];
        float d2 = 0.0f;
        const float c[3] = {eye.x, eye.y, eye.z}, lo[3] = {n.lo.x, n.lo.y, n.lo.z}, hi[3] = {n.hi.x, n.hi.y, n.hi.z};
        for (int i = 0; i < 3; ++i)
        {
            // The distance to the box along one axis, and zero when the eye lies between the two
            // faces. With the eye at x = 2048, a box starting at 2304 gives 256. An eye inside the
            // box gets 0 in total, so such a patch is split as long as its reach is not negative.
            const float d = c[i] < lo[i] ? lo[i] - c[i] : (c[i] > hi[i] ? c[i] - hi[i] : 0.0f);
            d2 += d * d;
        }
        const float reach = factor * n.error;
        // A patch is drawn once its error is small for its distance, or when there is nothing
        // finer. Comparing squares avoids a root. There is no frustum test, so patches behind the
        // camera count as well.
        if (d2 > reach * reach || level == 0)
        {
            ++drawn;
            return;
        }
        // The low bit of i picks the column and the high bit the row: the children of patch (5, 2)
        // are (10, 4), (11, 4), (10, 5) and (11, 5).
        for (int i = 0; i < 4; ++i)
            self(self, 2 * x + (i & 1), 2 * y + (i >> 1), level - 1);
    };
    for (auto _ : state)
    {
        drawn = 0;
        walk(walk, 0, 0, 8);
        benchmark::DoNotOptimize(drawn);
    }
    state.counters["drawn"] = double(drawn);
}
BENCHMARK(BM_PlainQuadtreeWalk4097)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// A flat 1,000 x 1,000 m terrain (33 x 33 samples), the tree and detail scenes' ground.
TerrainData& FlatKilometre(const char* name)
{
    GetEngine();
    // 32 intervals of 31.25 m make exactly 1,000 m. Each call makes new terrain data, so the
    // scenes can add their own trees or details without seeing each other's.
    return orvex::test::MakeTerrainData(name, {1, Vector3f(1000.0f / 32.0f, 20, 1000.0f / 32.0f),
                                               [](int, int) { return 0.0f; }});
}

// A flat 1,000 x 1,000 terrain with 10,000 mesh trees on a 100 x 100 grid
// (20 leaf cells of 500) and a camera on its south edge looking north:
// trees near it are meshes, the far cells cached billboard meshes, the rest
// of their cells' trees the far billboard list.
struct TreeScene
{
    TreeScene()
    {
        // The capabilities are shared by the whole program, so this stays set for the benchmarks
        // that run after this scene is built.
        GetGraphicsCaps().renderTexturesSupported = true;
        data = &FlatKilometre("woods");
        Mesh* mesh = CreateMeshFromCode(0, kMemBaseObject);
        const Vector3f v[4] = {{-1, 0, 0}, {1, 0, 0}, {-1, 8, 0}, {1, 8, 0}};
        mesh->SetVertices(v, 4);
        const int32_t triangles[6] = {0, 2, 1, 1, 2, 3};
        mesh->SetTriangles(triangles, 6, 0, 0);
        // The quad itself is flat in z; the bounds set here give it a depth of 1 to each side, and
        // they span its full height from 0 to 8.
        mesh->SetBounds(AABB(Vector3f(0, 4, 0), Vector3f(1, 4, 1)));
        GameObject* prefab = CreateGameObjectWithComponents("pine", "Transform", "MeshFilter", "MeshRenderer", nullptr);
        prefab->SetIsPersistent(true);
        prefab->QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
        Renderer* renderer = prefab->QueryComponent<Renderer>();
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(PPtr<Orvex::Material>(Orvex::Material::CreateMaterial(nullptr, 0)), 0);
        TreeDatabase& trees = data->m_TreeDatabase;
        trees.m_TreePrototypes.push_back().prefab = PPtr<GameObject>(prefab);
        for (int i = 0; i < 10000; ++i)
        {
            TreeInstance& tree = trees.m_TreeInstances.push_back();
            // Tree positions are fractions of the terrain's size. Tree 250 is in column 50 and row
            // 2, so it stands at 0.505 and 0.025, which is 505 m and 25 m; neighbours are 10 m
            // apart.
            tree.position = Vector3f((float(i % 100) + 0.5f) / 100.0f, 0.0f, (float(i / 100) + 0.5f) / 100.0f);
            tree.widthScale = tree.heightScale = 1.0f;
            tree.color = tree.lightmapColor = ColorRGBA32(255, 255, 255, 255);
        }
        // Runs once the prototype and all the instances are in place. The plain benchmark reads
        // the prototype's bounds from the records this leaves behind.
        trees.RefreshPrototypes();
        GameObject* eye = CreateGameObjectWithComponents("eye", "Transform", "Camera", nullptr);
        camera = eye->QueryComponent<Camera>();
        // Beyond the tree distance of 2,000, so the far plane does not cut off trees that the
        // distance test lets through.
        camera->SetFarClipPlane(3000.0f);
        eye->GetComponentTransform().SetPosition(Vector3f(500, 2, -5));
        renderer_ = new TreeRenderer(PPtr<TerrainData>(data), Vector3f::zero);
        Draw();  // builds the far cells' meshes once
    }
    void Draw()
    {
        renderer_->DrawTrees(*camera, nullptr, 0, 0, kTreeDistance, kBillboardDistance, kCrossFade);
        // The renderers of this draw are dropped at once; otherwise each draw would add its own to
        // those before it.
        camera->GetIntermediateRenderers().ClearFrom(0);
    }
    static constexpr float kTreeDistance = 2000.0f, kBillboardDistance = 50.0f, kCrossFade = 10.0f;
    TerrainData* data = nullptr;
    Camera* camera = nullptr;
    TreeRenderer* renderer_ = nullptr;
};

TreeScene& GetTreeScene()
{
    static TreeScene scene;
    return scene;
}

void BM_DrawTrees10000In20Cells(benchmark::State& state)
{
    TreeScene& scene = GetTreeScene();
    // The draw in the scene's constructor has already been made, so every timed draw finds the far
    // cells cached.
    for (auto _ : state)
        scene.Draw();
    state.counters["billboards"] = double(scene.renderer_->GetBillboards().size());
    state.counters["mesh_trees"] = double(scene.renderer_->GetVisibleMeshTrees().size());
    state.counters["cells"] = double(scene.renderer_->GetBillboardCells().size());
}
BENCHMARK(BM_DrawTrees10000In20Cells)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// Every tree's distance, the frustum test of those in billboard range and
// the back-to-front sort of the same billboard list.
void BM_PlainTreeDistancesAndSort(benchmark::State& state)
{
    TreeScene& scene = GetTreeScene();
    const dynamic_array<TreeInstance>& trees = scene.data->m_TreeDatabase.m_TreeInstances;
    // The scene has a single prototype, so record 0 holds the bounds of every tree.
    const AABB bounds = scene.data->m_TreeDatabase.GetPrototypeRecords()[0].bounds;
    const Vector3f size = scene.data->m_Heightmap.TerrainSize();
    Plane planes[6];
    float base = 0.0f;
    // The camera does not move during the benchmark, so one set of planes serves all iterations.
    scene.camera->ComputeFrustumPlanes(planes, base);
    const Vector3f eye = scene.camera->GetPosition();
    // Mesh trees reach to 50 + 10 = 60 m, the billboard distance plus the cross-fade, kept as
    // 3,600 to compare with squared distances.
    const float meshLimitSq = (TreeScene::kBillboardDistance + TreeScene::kCrossFade) *
                              (TreeScene::kBillboardDistance + TreeScene::kCrossFade);
    const float treeLimitSq = TreeScene::kTreeDistance * TreeScene::kTreeDistance;
    std::vector<std::pair<float, uint32_t>> billboards;
    size_t meshes = 0;
    for (auto _ : state)
    {
        billboards.clear();
        meshes = 0;
        for (uint32_t i = 0; i < trees.size(); ++i)
        {
            const Vector3f w(trees[i].position.x * size.x, trees[i].position.y * size.y, trees[i].position.z * size.z);
            // The distance is horizontal and ignores the eye's height. Tree 250 at (505, 25) seen
            // from (500, -5) gives 25 + 900 = 925, below 3,600, so it counts as a mesh.
            const float dx = w.x - eye.x, dz = w.z - eye.z, d = dx * dx + dz * dz;
            // The farthest tree is about 1,116 m away, so in this scene the limit of 2,000 rejects
            // none. Written this way round, the test would also skip a distance that is not a
            // number.
            if (!(d < treeLimitSq))
                continue;
            // Near trees are counted without a frustum test; only those past the mesh range are
            // tested.
            if (d < meshLimitSq)
                ++meshes;
            else if (IntersectAABBFrustumFull(AABB(w + bounds.GetCenter(), bounds.GetExtent()), planes))
                billboards.push_back({d, i});
        }
        // Sorting squared distances gives the same order as sorting distances. The grid is
        // symmetric about the camera, so equal distances do occur, and the stable sort keeps those
        // trees in index order.
        std::stable_sort(billboards.begin(), billboards.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        benchmark::DoNotOptimize(billboards.data());
    }
    state.counters["billboards"] = double(billboards.size());
    state.counters["mesh_trees"] = double(meshes);
}
BENCHMARK(BM_PlainTreeDistancesAndSort)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// A flat 1,000 x 1,000 terrain of 64 x 64 detail patches with one grass
// layer each and a camera at its centre looking along the ground with a
// detail distance of 80: the 225 patches of its range are built by the first
// draw and drawn from the cache after.
struct DetailDrawScene
{
    DetailDrawScene()
    {
        data = &FlatKilometre("meadow");
        DetailPrototype& p = data->m_DetailDatabase.m_DetailPrototypes.push_back();
        p.prototypeTexture = MipTexture(16, 2);
        p.renderMode = 2;
        // 64 patches a side on 1,000 m makes each 15.625 m wide, with 2 x 2 cells in it.
        orvex::test::SetDetailGrid(*data, 64, 2);
        for (int z = 0; z < 64; ++z)
            for (int x = 0; x < 64; ++x)
                orvex::test::AddDetailLayer(*data, x, z, 0, [](int, int) { return uint8_t(1); });
        data->m_DetailDatabase.OnLoaded();
        GameObject* eye = CreateGameObjectWithComponents("eye", "Transform", "Camera", nullptr);
        camera = eye->QueryComponent<Camera>();
        eye->GetComponentTransform().SetPosition(Vector3f(500, 60, 500));
        // A quarter turn about the x axis carries the up direction (0, 1, 0) to (0, 0, 1), the
        // value the plain benchmark writes for _CameraUp.
        eye->GetComponentTransform().SetRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 1.5707964f));
        camera->SetFieldOfView(170.0f);
        renderer = new DetailPatchRenderer(PPtr<TerrainData>(data), Vector3f::zero);
        // The first draw fills the cache, so even the plain benchmark, which draws nothing itself,
        // finds meshes there when it runs alone.
        Draw();
    }
    void Draw()
    {
        renderer->Draw(*camera, 0, true, 80.0f, 1.0f);
        // Read before the list is emptied; it holds the number of renderers of the latest draw
        // only.
        drawn = camera->GetIntermediateRenderers().size();
        camera->GetIntermediateRenderers().ClearFrom(0);
    }
    TerrainData* data = nullptr;
    Camera* camera = nullptr;
    DetailPatchRenderer* renderer = nullptr;
    size_t drawn = 0;
};

DetailDrawScene& GetDetailDrawScene()
{
    static DetailDrawScene scene;
    return scene;
}

void BM_DetailDraw225CachedPatches(benchmark::State& state)
{
    DetailDrawScene& scene = GetDetailDrawScene();
    for (auto _ : state)
        scene.Draw();
    state.counters["cached"] = double(scene.renderer->GetCache(2).size());
    state.counters["drawn"] = double(scene.drawn);
}
BENCHMARK(BM_DetailDraw225CachedPatches)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// The same property block filled and copied into one mesh intermediate
// renderer per patch the draw shows, with the same meshes and material.
void BM_PlainDetailBlocksAndRenderers(benchmark::State& state)
{
    DetailDrawScene& scene = GetDetailDrawScene();
    std::vector<Mesh*> meshes;
    // Takes the patches the latest draw marked visible. The mesh pointers are borrowed from the
    // cache, which this benchmark does not draw into while it uses them.
    for (const auto& [key, entry] : scene.renderer->GetCache(2))
        if (entry.visible)
            meshes.push_back(entry.mesh);
    PPtr<Orvex::Material> material(scene.renderer->GetMaterial(2));
    // The names are looked up once, before the loop, so only filling the block is timed.
    const int names[6] = {FastPropertyName::FromText("_maxDistanceSqr"), FastPropertyName::FromText("_CameraPosition"),
                          FastPropertyName::FromText("_WaveAndDistance"), FastPropertyName::FromText("_WavingTint"),
                          FastPropertyName::FromText("_CameraRight"), FastPropertyName::FromText("_CameraUp")};
    ShaderPropertyBlock block;
    Matrix4x4f matrix;
    matrix.SetIdentity();
    for (auto _ : state)
    {
        block.Clear();
        // 6,400 is the square of the detail distance of 80 that the scene draws with; the vectors
        // below carry it again, once as its reciprocal.
        block.AddFloat(names[0], 6400.0f);
        block.AddVector(names[1], Vector4f(500, 60, 500, 1.0f / 6400.0f));
        block.AddVector(names[2], Vector4f(0, 0.2f, 3, 6400));
        block.AddColor(names[3], ColorRGBAf(0.7f, 0.6f, 0.5f, 0));
        block.AddVector(names[4], Vector4f(1, 0, 0, 0));
        block.AddVector(names[5], Vector4f(0, 0, 1, 0));
        // Runs after the last property is added, so that the hash covers the finished block.
        block.UpdateHash();
        for (Mesh* mesh : meshes)
        {
            MeshIntermediateRenderer* node =
                MeshIntermediateRenderer::Create(matrix, mesh, material, 0, 0, true, 0, scene.camera);
            // Each node gets its own copy and is then pointed at that copy, not at the local
            // block, which is cleared and filled again in the next iteration.
            node->GetOwnPropertyBlock() = block;
            node->UsePropertyBlock(&node->GetOwnPropertyBlock());
            for (int slot = 0; slot < 2; ++slot)
            {
                node->SetLightmapIndex(-1, slot);
                node->SetLightmapST(Vector4f(1, 1, 0, 0), slot);
            }
        }
        // The nodes were created for this camera and are not kept here, so emptying its list is
        // what ends their use in this iteration.
        scene.camera->GetIntermediateRenderers().ClearFrom(0);
    }
    state.counters["drawn"] = double(meshes.size());
}
BENCHMARK(BM_PlainDetailBlocksAndRenderers)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// 2,000 instances of an LOD-group tree whose last level is a billboard of
// one quad, and the draws the render loop would hand their billboard
// renderers in one run.
struct BillboardTreeScene
{
    BillboardTreeScene()
    {
        data = &FlatKilometre("grove");
        Mesh* mesh = CreateMeshFromCode(0, kMemBaseObject);
        const Vector3f v[3] = {{-1, 0, 0}, {1, 0, 0}, {0, 4, 0}};
        mesh->SetVertices(v, 3);
        const int32_t triangle[3] = {0, 2, 1};
        mesh->SetTriangles(triangle, 3, 0, 0);
        material = Orvex::Material::CreateMaterial(nullptr, 0);
        asset = static_cast<BillboardAsset*>(Object::Produce(BillboardAsset::kClassID, 0, kMemBaseObject, kCreateDefault));
        BillboardData& quad = asset->GetWritableData();
        quad.width = quad.height = 4.0f;
        for (Vector2f corner : {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1), Vector2f(1, 1)})
            quad.vertices.push_back(corner);
        // Two triangles over the four corners above, sharing the edge between corners 1 and 2.
        for (uint16_t index : {0, 1, 2, 2, 1, 3})
            quad.indices.push_back(index);
        // One image that covers the whole texture, with one matching entry in the list of rotated
        // flags.
        quad.imageTexCoords.push_back(Vector4f(0, 0, 1, 1));
        quad.rotated.push_back(0);
        quad.material = PPtr<Orvex::Material>(material);
        GameObject* prefab = CreateGameObjectWithComponents("oak", "Transform", "LODGroup", nullptr);
        prefab->SetIsPersistent(true);
        GameObject* trunk = CreateGameObjectWithComponents("trunk", "Transform", "MeshFilter", "MeshRenderer", nullptr);
        GameObject* board = CreateGameObjectWithComponents("board", "Transform", "BillboardRenderer", nullptr);
        for (GameObject* part : {trunk, board})
        {
            part->SetIsPersistent(true);
            part->GetComponentTransform().SetParent(prefab->QueryComponent<Transform>());
        }
        trunk->QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
        Renderer* trunkRenderer = trunk->QueryComponent<Renderer>();
        trunkRenderer->SetMaterialCount(1);
        trunkRenderer->SetMaterial(PPtr<Orvex::Material>(material), 0);
        board->QueryComponent<BillboardRenderer>()->SetBillboard(PPtr<BillboardAsset>(asset));
        dynamic_array<LOD>& lods = prefab->QueryComponent<LODGroup>()->GetLODs();
        // The order of the levels matters: the trunk goes in first and the billboard last, and the
        // loop that collects the draws relies on the billboard being last.
        lods.clear();
        lods.push_back().renderers.push_back().renderer = PPtr<Renderer>(trunkRenderer);
        lods.push_back().renderers.push_back().renderer = PPtr<Renderer>(board->QueryComponent<Renderer>());
        TreeDatabase& trees = data->m_TreeDatabase;
        trees.m_TreePrototypes.push_back().prefab = PPtr<GameObject>(prefab);
        for (int i = 0; i < 2000; ++i)
        {
            TreeInstance& tree = trees.m_TreeInstances.push_back();
            // 50 columns by 40 rows fill the grid exactly with 2,000 trees. Tree 1,999 is in
            // column 49 and row 39; on the 1,000 m ground the spacing is 20 m by 25 m.
            tree.position = Vector3f((float(i % 50) + 0.5f) / 50.0f, 0.0f, (float(i / 50) + 0.5f) / 40.0f);
            tree.widthScale = tree.heightScale = 1.0f;
            tree.rotation = float(i) * 0.01f;
            tree.color = tree.lightmapColor = ColorRGBA32(255, 255, 255, 255);
        }
        // The prefab's levels and the instances have to be complete here, because the renderer
        // made next works from the refreshed prototypes.
        trees.RefreshPrototypes();
        renderer = new TreeRenderer(PPtr<TerrainData>(data), Vector3f::zero);
        dynamic_array<const RendererNode*> nodes(kMemTempAlloc);
        for (uint32_t j = 0; j < 2000; ++j)
        {
            renderer->GetLODRenderers(j, nodes);
            // A tree without renderers adds no draw, so the list ends up shorter than 2,000, which
            // the batch benchmark checks before it runs.
            if (nodes.empty())
                continue;
            // The last node belongs to the last level, the billboard. The node list is reused for
            // the next tree, so the renderer's pointer is taken out of it here.
            BaseRenderer* last = nodes.back()->renderer;
            BatchedDraw& draw = draws.emplace_back();
            draw.renderer = last;
            // The matrix carries the tree's world position only; scale and rotation stay in the
            // tree instance.
            draw.worldMatrix.SetTranslate(TreeDatabase::GetTreeWorldPosition(trees.m_TreeInstances[j],
                                                                             data->m_Heightmap.TerrainSize(), Vector3f::zero));
            draw.subMesh = 0;
            draw.transformType = 0;
        }
        channels.Bind(kShaderChannelVertex, 0);
    }
    TerrainData* data = nullptr;
    Orvex::Material* material = nullptr;
    BillboardAsset* asset = nullptr;
    TreeRenderer* renderer = nullptr;
    std::vector<BatchedDraw> draws;
    ChannelAssignments channels;
};

BillboardTreeScene& GetBillboardTreeScene()
{
    static BillboardTreeScene scene;
    return scene;
}

void BM_LODTreeBillboards2000InBatches(benchmark::State& state)
{
    BillboardTreeScene& scene = GetBillboardTreeScene();
    // The size is checked first, so draws[0] is touched only when the list is full. A scene that
    // came out without batchable billboards ends as an error rather than a quick result.
    if (scene.draws.size() != 2000 || !scene.draws[0].renderer->CanRenderMultiple())
    {
        state.SkipWithError("no billboard renderers");
        return;
    }
    for (auto _ : state)
        scene.draws[0].renderer->RenderMultiple(scene.draws.data(), int(scene.draws.size()), scene.channels, true);
    state.counters["billboards"] = double(scene.draws.size());
}
BENCHMARK(BM_LODTreeBillboards2000InBatches)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_BatchManagerFed2000Billboards(benchmark::State& state)
{
    BillboardTreeScene& scene = GetBillboardTreeScene();
    BillboardBatchManager& manager = GetBillboardBatchManager();
    const dynamic_array<TreeInstance>& trees = scene.data->m_TreeDatabase.m_TreeInstances;
    const InstanceID asset = scene.asset->GetInstanceID();
    // The material is fetched once, outside the loop, and opens the batch in each iteration.
    Orvex::Material* material = manager.GetTerrainMaterial(asset);
    for (auto _ : state)
    {
        // Instances may be added only between a BeginBatch that succeeded and EndBatch. If no
        // batch opens, the benchmark stops before adding any.
        if (!manager.BeginBatch(material, scene.channels))
        {
            state.SkipWithError("no batch group");
            return;
        }
        // Position comes from the draw and scale and rotation from the tree of the same index. The
        // two match because the scene adds one draw per tree in order, as long as it skipped none.
        for (size_t i = 0; i < scene.draws.size(); ++i)
            manager.AddInstance(asset, scene.draws[i].worldMatrix.GetPosition(), trees[i].widthScale,
                                trees[i].heightScale, trees[i].rotation, 0.0f);
        manager.EndBatch();
    }
}
BENCHMARK(BM_BatchManagerFed2000Billboards)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}  // namespace

// Each target names the measured benchmark, then the one it is held against, then the allowed
// ratio: at 2.0, a plain walk of 10 microseconds allows 20. The names are plain text, so renaming
// a benchmark function means changing its name here too.
ORVEX_BENCH_TARGET_WITHIN("BM_TerrainLODFixCracksRender4097", "BM_PlainQuadtreeWalk4097", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_BaseMap512FourSplats", "BM_PlainBaseMapBlend512", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_FillPatchVerticesAll513", "BM_PlainPatchVerticesAll513", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_DetailPatchMesh8x8ThreeLayers", "BM_PlainDetailPlacement8x8ThreeLayers", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_DrawTrees10000In20Cells", "BM_PlainTreeDistancesAndSort", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_DetailDraw225CachedPatches", "BM_PlainDetailBlocksAndRenderers", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_LODTreeBillboards2000InBatches", "BM_BatchManagerFed2000Billboards", 1.3);
