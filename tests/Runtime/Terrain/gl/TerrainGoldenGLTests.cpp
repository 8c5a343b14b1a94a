/*
 * Renders terrains into a small square target and judges the frames in two ways: against stored
 * reference pictures, and against geometry worked out separately in double. The fixture brings up
 * the shaders, the terrain module and two flat-coloured layers; its helpers then build an asset,
 * place it, aim a camera and light it. StartDarkScene has to run before those helpers, because the
 * target and the layers come from it. Assets go into a shared list that the teardown destroys. The
 * tests cover cracks between levels of detail, the seam of two neighbours, a crate resting by
 * physics, and grass and trees under a walking camera.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Terrain/BuiltinTerrainShaders.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/RendererComponentClasses.h"
#include "Runtime/Terrain/DetailPatchRenderer.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TreeImposterAtlas.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Lighting/gl/LitGoldenFixture.h"
#include "tests/Runtime/Terrain/TerrainFixtures.h"
#include "tests/support/GoldenScene.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/PhysicsScenes.h"

using namespace orvex::test;

namespace
{
// The comma operator runs the registrations during static initialisation, before a test starts,
// and leaves true in the flag. SetUp asserts the flag, so a missing registration stops the test
// early.
const bool g_ShadersRegistered = (RegisterShaderClasses(), RegisterRendererComponentClasses(), true);
const bool g_TerrainPhysicsRegistered = (RegisterTerrainPhysicsClasses(), true);
constexpr int kSize = 128;
// ExpectNoGaps takes this colour inside the ground's outline for a hole, so it has to stay well
// apart from the lit colours of both layers.
const ColorRGBAf kClear(0.1f, 0.1f, 0.15f, 1.0f);
const ColorRGBA32 kLayerColors[2] = {ColorRGBA32(200, 90, 60, 255), ColorRGBA32(70, 170, 90, 255)};
// The points whose colour is checked, on a flat plateau of each half.
const float kPlateauX[2] = {70.0f, 186.0f};
constexpr float kPlateauZ = 40.0f;
// A fraction of the asset's height scale: with the scale of 40 used in Asset the plateaus lie at
// 0.3 x 40 = 12 units.
constexpr float kPlateauHeight = 0.3f;

// Hills in world x (so that terrains side by side meet), flat around the two
// checked points.
float HillAt(float worldX, float worldZ)
{
    // Each plateau is a square 28 units wide, for example x from 56 to 84 around 70. That leaves
    // flat ground on all sides of the checked point, so its normal points straight up.
    for (float px : kPlateauX)
        if (std::fabs(worldX - px) < 14.0f && std::fabs(worldZ - kPlateauZ) < 14.0f)
            return kPlateauHeight;
    // The waves stay within 0.18 and 0.42, which is 7.2 to 16.8 units at a height scale of 40. The
    // ray march relies on the ground never coming near height -1.
    return 0.3f + 0.12f * std::sin(worldX * 0.045f) * std::cos(worldZ * 0.06f);
}

class TerrainGoldenGL : public LitGoldenTest
{
protected:
    void SetUp() override
    {
        // A failed assertion here leaves before the base set-up and skips the test body; TearDown
        // still runs.
        ASSERT_TRUE(g_TerrainClassesRegistered && g_ShadersRegistered);
        RegistryGoldenTest::SetUp();
    }
    void TearDown() override
    {
        // The assets go while the terrain module is still up; the module is cleaned up next, and
        // the script mapper leaves the context before the base teardown.
        for (TerrainData* d : assets)
            DestroySingleObject(d);
        assets.clear();
        CleanupTerrainModule();
        SetManagerInContext(kScriptMapper, nullptr);
        RegistryGoldenTest::TearDown();
    }
    // The target, the terrains and no ambient light: the sun alone lights
    // the ground. False without a device.
    bool StartDarkScene()
    {
        // StartWithTarget creates the device and the target that Eye hands to its camera. On false
        // the caller skips its test and nothing of the terrain has been started.
        if (!StartWithTarget(kSize))
            return false;
        StartTerrains();
        const ColorRGBAf black(0, 0, 0, 1);
        // With black ambient a flat point shows its layer colour times N.L and nothing more, which
        // is the sum ExpectLitLayers compares with. The grass test sets a grey ambient afterwards
        // and leaves that check out.
        GetRenderSettings().SetAmbient(kAmbientFlat, black, black, black, 1.0f);
        GetRenderSettings().OnAfterLoad(0);
        return true;
    }
    // The module and the built-in terrain shaders, as a player has them.
    void StartTerrains()
    {
        ScriptMapper* mapper =
            static_cast<ScriptMapper*>(Object::Produce(ScriptMapper::kClassID, 0, kMemBaseObject, kCreateDefault));
        // The mapper has to be in the context before anything looks up a shader by name, as
        // TreePrefab does through FindShader.
        SetManagerInContext(kScriptMapper, mapper);
        size_t count = 0;
        const BuiltinTerrainShader* shaders = GetBuiltinTerrainShaders(count);
        for (size_t i = 0; i < count; ++i)
        {
            // A fresh capture for each shader keeps the failure message to that shader's own parse
            // output.
            LogCapture parseLog;
            Orvex::Material* holder = Orvex::Material::CreateMaterialFromShaderText(shaders[i].text, 0);
            ASSERT_TRUE(holder->GetShader()->IsSupported()) << shaders[i].name << parseLog.AllText();
            // Registered under its built-in name, the shader can be found without an asset file.
            // The loop completes before the terrain module starts, so the names are in place by
            // then.
            mapper->GetShaders().Add(holder->GetShader(), shaders[i].name);
        }
        InitializeTerrainModule();
        // All 16 texels of a layer have one colour, so tiling, filtering and smaller mips can't
        // shift it and the lit result can be predicted. The order matters: layers[0] is painted
        // through the red weight and layers[1] through the green one.
        for (const ColorRGBA32& c : kLayerColors)
            layers.push_back(&orvex::test::MakeTexture(4, 4, kTexFormatRGBA32, [c](int, int) { return c; }, false));
    }
    // A 257 x 257 asset (four levels) at worldX of the hills; its left half
    // painted with layer 0, its right half with layer 1 (world x < 128 or not).
    TerrainData& Asset(float worldX)
    {
        // Four levels give 16 x 2^4 + 1 = 257 samples a side. A spacing of 1 makes the ground 256
        // units wide, and heights are fractions of 40. Column 256 of the asset at 0 and column 0
        // of the asset at 256 both sample HillAt at x = 256, so neighbours meet exactly.
        TerrainData& data = MakeTerrainData("hills", {4, Vector3f(1, 40, 1), [worldX](int x, int y) {
                                                          return HillAt(worldX + float(x), float(y));
                                                      }});
        // The error doubles with the level, from 0.15 at level 0 to 1.2 at level 3. Coarser
        // patches therefore cost more accuracy, and the choice of level depends on the distance to
        // the camera.
        SetPatchErrors(data, [](int level) { return 0.15f * float(1 << level); });
        SplatDatabase& splats = data.m_SplatDatabase;
        splats.m_AlphamapResolution = 64;
        splats.m_BaseMapResolution = 64;
        for (Texture2D* layer : layers)
        {
            // The position in m_Splats decides the weight channel, so the layers are added in the
            // order in which they were made.
            SplatPrototype& splat = splats.m_Splats.push_back();
            splat.texture = layer;
        }
        // Resolution and layers are set by now; the control map fetched on the next line has to
        // exist before it can be painted.
        splats.EnsureAlphamaps();
        Texture2D* control = splats.GetAlphamap(0);
        std::vector<ColorRGBA32> weights(64 * 64);
        // The 64 texels span the 256 units from edge to edge. At worldX 0, texel 31 lies at 125.97
        // and takes layer 0, while texel 32 lies at 130.03 and takes layer 1. At worldX 256 no
        // texel is below 128, so that asset is layer 1 throughout.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                weights[size_t(y) * 64 + x] =
                    worldX + x * 256.0f / 63.0f < 128.0f ? ColorRGBA32(255, 0, 0, 0) : ColorRGBA32(0, 255, 0, 0);
        control->SetAllPixels32(0, weights.data(), int64_t(weights.size()));
        control->Apply(true, false);
        // The database is told of the change after the new weights have been applied to the
        // control map, so what it derives from them sees the painted state.
        splats.OnChanged();
        // Noting the asset here hands it to TearDown; a test must not destroy it as well.
        assets.push_back(&data);
        return data;
    }
    // The terrain refers to the asset without owning it. For the outline to match the picture, the
    // x of the position has to equal the offset given to InsideOutline, and its y and z have to be
    // 0, since the march knows no other shift.
    Terrain& Place(TerrainData& data, const Vector3f& position)
    {
        GameObject& go = MakeGameObject("ground");
        go.GetComponentTransform().SetPosition(position);
        Terrain& terrain = *static_cast<Terrain*>(AddComponent(go, Terrain::kClassID));
        terrain.SetMaterialType(1);  // the diffuse triple
        terrain.SetTerrainData(PPtr<TerrainData>(&data));
        terrain.m_HeightmapPixelError = 0.5f;
        // Seen from z = -50 the ground lies between about 50 and 300 units ahead, so a splat
        // distance of 120 puts patches on both sides of the change to the base map.
        terrain.m_SplatMapDistance = 120.0f;
        return terrain;
    }
    // The camera looks along +z, tilted 28 degrees down. Its background has to be kClear, because
    // that is the colour the gap check searches for.
    Camera& Eye(const Vector3f& at)
    {
        Camera& camera = MakeCamera("eye", at);
        camera.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(0.0f, 28.0f));
        camera.SetClearFlags(Camera::kClearSolidColor);
        camera.SetBackgroundColor(kClear);
        // The march in InsideOutline ends at 700 units. A far plane beyond that keeps the camera
        // from clipping ground that the outline counts as visible.
        camera.SetFarClipPlane(1000.0f);
        camera.SetTargetTexture(target);
        return camera;
    }
    // The sun, and the N.L of an upward face under it (computed in double).
    double Sun()
    {
        Light& sun = MakeLight("sun", kLightDirectional, Vector3f(0, 100, 0));
        sun.SetColor(ColorRGBAf(1, 1, 1, 1));
        // Turning the sun about the vertical axis doesn't change how steeply it falls, so the
        // result depends on the pitch alone: sin 50 degrees = 0.766. A red of 200 on flat ground
        // is then expected at about 153.
        const Quaternionf rotation = YawPitch(-30.0f, 50.0f);
        sun.GetGameObject().GetComponentTransform().SetLocalRotation(rotation);
        sun.RecomputeDerivedData();
        const double pitch = 50.0 * 3.14159265358979323846 / 180.0;
        return std::sin(pitch);  // the forward axis' downward part
    }
    // Rays of every pixel against the height fields (in double, marched);
    // a pixel counts inside when it and its eight neighbours hit ground.
    std::vector<bool> InsideOutline(const Camera& camera, const std::vector<std::pair<TerrainData*, float>>& grounds)
    {
        // Each ground's highest sample (and a unit for rounding): a point
        // above it is above the surface without a look-up, since a height
        // between samples is a blend of three.
        std::vector<double> ceilings;
        // The ceilings keep the order of the grounds, since the march below uses one index for
        // both lists.
        for (const auto& ground : grounds)
        {
            const Heightmap& heights = ground.first->m_Heightmap;
            float highest = 0.0f;
            for (int z = 0; z < heights.GetHeight(); ++z)
                for (int x = 0; x < heights.GetWidth(); ++x)
                    highest = std::max(highest, heights.HeightAt(x, z));
            ceilings.push_back(double(highest) + 1.0);
        }
        std::vector<bool> hit(size_t(kSize) * kSize, false);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                double dir[3], origin[3];
                PixelRay(camera, kSize, x, y, dir, origin);
                // Dividing by the length makes t a distance in world units, so the step of 0.4 and
                // the limit of 700 hold for rays at the rim of the picture as well as in the
                // middle.
                const double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
                // Only over a rectangle can the ray hit: the steps before the
                // span it passes over them (widened by a unit, as the marched
                // points round) skip the look-ups, and the march ends after it.
                double spanIn = INFINITY, spanOut = -INFINITY;
                // Clips the ray against the rectangle in x and z and widens the span to cover all
                // rectangles it crosses. A ray that crosses none leaves spanOut at minus infinity,
                // and the march doesn't take a single step.
                for (const auto& ground : grounds)
                {
                    const double o[2] = {origin[0] - ground.second, origin[2]};
                    const double d[2] = {dir[0] / length, dir[2] / length};
                    double in = 0.0, out = 700.0;
                    for (int axis = 0; axis < 2; ++axis)
                    {
                        // A ray running along an axis would divide by almost zero. It either stays
                        // between the two sides, and the axis sets no limit, or it lies outside,
                        // and out = -1 rejects the rectangle because in is never negative.
                        if (std::fabs(d[axis]) < 1e-12)
                        {
                            if (o[axis] < -1.0 || o[axis] > 257.0)
                                out = -1.0;
                            continue;
                        }
                        // Distances to the two sides, in either order. From z = -50 with a
                        // direction part of 0.8 they are 62.5 and 382.5; the smaller can raise the
                        // entry and the larger can lower the exit.
                        const double t0 = -o[axis] / d[axis], t1 = (256.0 - o[axis]) / d[axis];
                        in = std::max(in, std::min(t0, t1));
                        out = std::min(out, std::max(t0, t1));
                    }
                    // An entry past the exit means that the ray misses the rectangle.
                    if (in <= out)
                    {
                        spanIn = std::min(spanIn, in - 1.0);
                        spanOut = std::max(spanOut, out + 1.0);
                    }
                }
                // A hit crosses the surface from above inside a rectangle;
                // a ray entering through a side below the surface sees the
                // open side, no ground.
                bool above = false;
                for (double t = 0; t < 700.0 && t <= spanOut; t += 0.4)
                {
                    if (t < spanIn)
                    {
                        // The ray is straight and starts above the ground, so once it is below -1
                        // it can't come back up to the surface.
                        if (origin[1] + dir[1] / length * t < -1.0)
                            break;
                        continue;
                    }
                    const double p[3] = {origin[0] + dir[0] / length * t, origin[1] + dir[1] / length * t,
                                         origin[2] + dir[2] / length * t};
                    bool over = false, below = false;
                    for (size_t g = 0; g < grounds.size(); ++g)
                    {
                        const auto& [data, offset] = grounds[g];
                        const double u = (p[0] - offset) / 256.0, v = p[2] / 256.0;
                        // Both ends count as inside, so a point exactly on a shared edge belongs
                        // to both grounds and the later one decides. That gives the same answer,
                        // since their heights agree there.
                        if (u >= 0 && u <= 1 && v >= 0 && v <= 1)
                        {
                            over = true;
                            // The cheap comparison with the ceiling comes first and spares the
                            // interpolation for points high in the air.
                            below = p[1] <= ceilings[g] && p[1] <= data->m_Heightmap.InterpolatedHeightAt(float(u), float(v));
                        }
                    }
                    // Three things have to hold: the point is over a ground, it is at or under the
                    // surface, and the step before was over a ground and clear of it. The first
                    // point past a side has above still false, so entering under the hill isn't a
                    // hit.
                    if (over && below && above)
                    {
                        hit[size_t(y) * kSize + x] = true;
                        break;
                    }
                    above = over && !below;
                    if (p[1] < -1.0)
                        break;
                }
            }
        // Shrinks the hit area by one pixel. On the silhouette the rasteriser and the marched ray
        // may disagree about a pixel, and that would be reported as a crack. The picture's own rim
        // stays false, which also keeps the neighbour look-ups in bounds.
        std::vector<bool> inside(hit.size(), false);
        for (int y = 1; y + 1 < kSize; ++y)
            for (int x = 1; x + 1 < kSize; ++x)
            {
                bool all = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        all = all && hit[size_t(y + dy) * kSize + x + dx];
                inside[size_t(y) * kSize + x] = all;
            }
        return inside;
    }
    // The mask and the picture share one order of pixels, so element i of the mask belongs to the
    // four bytes from i x 4.
    void ExpectNoGaps(const std::vector<uint8_t>& pixels, const std::vector<bool>& inside)
    {
        int checked = 0, gaps = 0;
        for (size_t i = 0; i < inside.size(); ++i)
            if (inside[i])
            {
                ++checked;
                gaps += NearColor(&pixels[i * 4], kClear, 2) ? 1 : 0;
            }
        // Without a lower bound an empty mask would pass with no gaps; at 128 x 128 more than 4096
        // pixels have to be checked.
        EXPECT_GT(checked, kSize * kSize / 4) << "the terrain fills much of the view";
        EXPECT_EQ(0, gaps) << "clear colour inside the outline: a crack or a seam gap";
    }
    // The plateau point of each half in its layer's colour lit by N.L.
    void ExpectLitLayers(const Camera& camera, const std::vector<uint8_t>& pixels, double ndotl)
    {
        const Matrix4x4f worldToClip = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
        for (int half = 0; half < 2; ++half)
        {
            // Uses world positions, so it holds for a terrain placed at the origin. The left point
            // is (70, 12, 40).
            const Vector3f p(kPlateauX[half], kPlateauHeight * 40.0f, kPlateauZ);
            const Vector4f clip = worldToClip.MultiplyVector4(Vector4f(p.x, p.y, p.z, 1.0f));
            // Clip space runs from -1 to 1 with y up, the rows run from the top down, hence the
            // flipped y. A point in the centre of the view lands on pixel 64, 64.
            const int x = int((clip.x / clip.w + 1.0) * 0.5 * kSize), y = int((1.0 - clip.y / clip.w) * 0.5 * kSize);
            // Has to stand before the pixel is addressed: a point outside the view would index
            // past the picture. On failure it leaves this helper, not the calling test.
            ASSERT_TRUE(x >= 0 && x < kSize && y >= 0 && y < kSize) << half;
            const uint8_t* at = &pixels[(size_t(y) * kSize + x) * 4];
            const uint8_t expected[3] = {kLayerColors[half].r, kLayerColors[half].g, kLayerColors[half].b};
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(expected[c] * ndotl, double(at[c]), 3.0) << "half " << half << " channel " << c;
        }
    }
    std::vector<TerrainData*> assets;
    // Filled by StartTerrains and read by Asset. An asset made before that would have no layers.
    std::vector<Texture2D*> layers;
};

TEST_F(TerrainGoldenGL, HillsOfTwoLayersNearInSplatsFarInTheBaseMapWithoutCracks)
{
    if (!StartDarkScene())
        GTEST_SKIP() << "no OpenGL ES device";
    const double ndotl = Sun();
    TerrainData& data = Asset(0.0f);
    Terrain& terrain = Place(data, Vector3f::zero);
    Camera& camera = Eye(Vector3f(128, 70, -50));
    const std::vector<uint8_t> frame = RenderCamerasAndReadBack(*device, target, kSize);
    ExpectMatchesGolden("terrain_hills_two_layers", frame, kSize, kSize);
    ExpectNoGaps(frame, InsideOutline(camera, {{&data, 0.0f}}));
    ExpectLitLayers(camera, frame, ndotl);
    // Near patches in the splat passes and far ones in the base map, at several levels.
    TerrainRenderer* r = terrain.FindPatchRenderer(camera);
    ASSERT_NE(nullptr, r);
    int near = 0, far = 0, levels = 0;
    for (size_t i = 0; i < r->GetPatchCount(); ++i)
        if (r->GetPatches()[i].state == TerrainPatch::kDrawn)
        {
            (r->GetPatches()[i].flags & TerrainPatch::kNear ? near : far) += 1;
            // One bit for each level met: levels 0 and 2 give binary 101, and the bit count of 2
            // is the number of different levels.
            levels |= 1 << r->GetPatches()[i].level;
        }
    EXPECT_GT(near, 0);
    EXPECT_GT(far, 0);
    EXPECT_GE(__builtin_popcount(levels), 2);

    // A camera moving for 60 frames re-chooses levels; no frame has a gap.
    for (int frame = 0; frame < 60; ++frame)
    {
        // From x = 60 to 207.5 and from height 60 to 89.5, along the near edge.
        camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(60 + 2.5f * frame, 60 + frame * 0.5f, -50));
        GetTimeManager().Update();
        const std::vector<uint8_t> moved = RenderCamerasAndReadBack(*device, target, kSize);
        // All 60 frames are rendered so that the choice of levels carries on from frame to frame;
        // frames 11, 23, 35, 47 and 59 are examined.
        if (frame % 12 != 11)
            continue;  // the outline is marched in double: every twelfth frame
        SCOPED_TRACE(frame);
        ExpectNoGaps(moved, InsideOutline(camera, {{&data, 0.0f}}));
    }
}

TEST_F(TerrainGoldenGL, ANeighbourSeamedAlongItsEdgeLeavesNoGap)
{
    if (!StartDarkScene())
        GTEST_SKIP() << "no OpenGL ES device";
    Sun();
    TerrainData& left = Asset(0.0f);
    TerrainData& right = Asset(256.0f);
    Terrain& a = Place(left, Vector3f::zero);
    Terrain& b = Place(right, Vector3f(256, 0, 0));
    // The link is set on both sides: b stands on the +x side of a, and a on the -x side of b.
    a.SetNeighbors(nullptr, nullptr, &b, nullptr);
    b.SetNeighbors(&a, nullptr, nullptr, nullptr);
    // Standing at x = 256 puts the shared edge in the middle of the view, running away from the
    // camera.
    Camera& camera = Eye(Vector3f(256, 90, -60));
    const std::vector<uint8_t> frame = RenderCamerasAndReadBack(*device, target, kSize);
    ExpectMatchesGolden("terrain_seamed_neighbours", frame, kSize, kSize);
    ExpectNoGaps(frame, InsideOutline(camera, {{&left, 0.0f}, {&right, 256.0f}}));
}

// The hills' terrain with its collider and a lit crate dropped over the left
// plateau: after its fixed steps it rests level at the plateau's height plus
// its half height, and the frame matches its reference.
TEST_F(TerrainGoldenGL, ACrateDroppedOnThePlateauRestsOnTheGround)
{
    if (!StartDarkScene())
        GTEST_SKIP() << "no OpenGL ES device";
    ASSERT_TRUE(g_TerrainPhysicsRegistered);
    Sun();
    // The physics manager comes first, then the terrain module that works with it, then the
    // collider. The end of the test takes them down the other way round.
    PhysicsManager& physics = InstallPhysicsManager(0.02f);
    InitializeTerrainPhysicsModule();
    TerrainData& data = Asset(0.0f);
    Terrain& terrain = Place(data, Vector3f::zero);
    // Collider and terrain use the same asset, so the crate lands on the heights that are drawn.
    GetITerrainPhysics()->AddTerrainCollider(terrain.GetGameObject(), &data);

    Mesh& cube = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildCube(cube, 4.0f);
    size_t count = 0;
    const BuiltinTerrainShader* shaders = GetBuiltinTerrainShaders(count);
    const char* lit = nullptr;
    // The crate borrows the text of the terrain's base map shader, which gives it lighting from a
    // single _MainTex.
    for (size_t i = 0; i < count; ++i)
        if (std::string(shaders[i].name) == "Hidden/TerrainEngine/Splatmap/Diffuse-Base")
            lit = shaders[i].text;
    ASSERT_NE(nullptr, lit);
    Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(lit, 0);
    material->SetTexture(FastPropertyName::FromText("_MainTex"),
                         &orvex::test::MakeTexture(4, 4, kTexFormatRGBA32, [](int, int) { return ColorRGBA32(230, 230, 210, 255); }, false));
    GameObject& crate = MakeMeshObject("crate", cube, material, Vector3f(kPlateauX[0], 30, kPlateauZ));
    // SetSize takes full edges, so the box reaches 4 units below its centre. Starting at height 30
    // it has 14 units to fall to the plateau at 12.
    static_cast<BoxCollider*>(AddComponent(crate, BoxCollider::kClassID))->SetSize(Vector3f(8, 8, 8));
    AddComponent(crate, Rigidbody::kClassID);
    // 200 steps of 0.02 seconds, or 4 seconds of simulated time for the fall and for coming to
    // rest.
    StepPhysics(200);
    // Heights are stored column by column, z running fastest: point (70, 40) is element 40 + 70 x
    // 257 = 18030.
    const double sample = data.m_Heightmap.m_Heights[size_t(kPlateauZ) + size_t(kPlateauX[0]) * 257];
    // A stored height of 32766 stands for the full 40 units, so one stored step is about 0.0012.
    // That is more than the tolerance, which is why the expectation starts from the stored sample
    // and not from 0.3.
    EXPECT_NEAR(sample * 40.0 / 32766.0 + 4.0, crate.GetComponentTransform().GetPosition().y, 1e-3);
    // w is the cosine of half the rotation angle, and cos 0.5 degrees is 0.99996.
    EXPECT_GT(crate.GetComponentTransform().GetRotation().w, 0.99996f) << "dropped level, it lands level (within a degree)";

    Eye(Vector3f(128, 70, -50));
    const std::vector<uint8_t> frame = RenderCamerasAndReadBack(*device, target, kSize);
    ExpectMatchesGolden("terrain_crate_resting", frame, kSize, kSize);
    // The terrain's physics goes first, then the crate with its body, then the mesh it used. The
    // manager leaves the context before it is destroyed, so the context doesn't keep a dead
    // pointer.
    CleanupTerrainPhysicsModule();
    DestroyGameObjectHierarchy(crate);
    DestroySingleObject(&cube);
    SetManagerInContext(kPhysicsManager, nullptr);
    DestroySingleObject(&physics);
}

// A mesh tree prefab: two crossed quads of half width w and height h on the
// ground, one material of the built-in tree shader in the colour.
GameObject& TreePrefab(const char* name, float w, float h, const ColorRGBAf& colour)
{
    Mesh* mesh = CreateMeshFromCode(0, kMemBaseObject);
    // Vertices 0 to 3 form the quad across x and 4 to 7 the one across z. Both stand on y = 0, so
    // a tree's position is the foot of its trunk.
    const Vector3f v[8] = {{-w, 0, 0}, {w, 0, 0}, {-w, h, 0}, {w, h, 0}, {0, 0, -w}, {0, 0, w}, {0, h, -w}, {0, h, w}};
    mesh->SetVertices(v, 8);
    const int32_t triangles[12] = {0, 2, 1, 1, 2, 3, 4, 6, 5, 5, 6, 7};
    mesh->SetTriangles(triangles, 12, 0, 0);
    // Centre and half sizes: the pine of 0.8 by 6 gets the centre (0, 3, 0) and the extents (0.8,
    // 3, 0.8).
    mesh->SetBounds(AABB(Vector3f(0, h * 0.5f, 0), Vector3f(w, h * 0.5f, w)));
    // The shader is found through the script mapper, so StartTerrains has to have run before a
    // prefab is made.
    Orvex::Material* material = Orvex::Material::CreateMaterial(
        static_cast<ScriptMapper*>(GetManagerFromContext(kScriptMapper))->FindShader("Nature/Terrain Tree"), 0);
    material->SetColor(FastPropertyName::FromText("_Color"), colour);
    GameObject& prefab = MakeGameObject(name);
    prefab.SetIsPersistent(true);
    AddComponent(prefab, MeshFilter::kClassID);
    prefab.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
    auto* renderer = static_cast<Renderer*>(AddComponent(prefab, MeshRenderer::kClassID));
    // The slot has to exist before the material is put into it.
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(PPtr<Orvex::Material>(material), 0);
    return prefab;
}

// The hills with a billboard grass layer and a grass mesh layer on every
// patch, 399 green trees on a grid and one blue tree far ahead; the camera
// stands on the near edge. Then it walks back for 120 frames, turning for
// the first 40.
TEST_F(TerrainGoldenGL, GrassAndTreesGrowNearMeshesFarBillboardsAndWalkingReleasesWhatIsBehind)
{
    if (!StartDarkScene())
        GTEST_SKIP() << "no OpenGL ES device";
    Sun();
    const ColorRGBAf ambient(0.3f, 0.3f, 0.3f, 1);
    GetRenderSettings().SetAmbient(kAmbientFlat, ambient, ambient, ambient, 1.0f);
    GetRenderSettings().OnAfterLoad(0);
    TerrainData& data = Asset(0.0f);
    DetailDatabase& details = data.m_DetailDatabase;
    // The clear columns at both sides leave gaps between blades, while the tuft texture is opaque
    // all over.
    Texture2D& blade = orvex::test::MakeTexture(8, 8, kTexFormatRGBA32, [](int x, int) {
        return x == 0 || x == 7 ? ColorRGBA32(0, 0, 0, 0) : ColorRGBA32(90, 200, 60, 255);
    }, false);
    Texture2D& tuft = orvex::test::MakeTexture(8, 8, kTexFormatRGBA32, [](int, int) {
        return ColorRGBA32(200, 210, 80, 255);
    }, false);
    // The order sets the prototype numbers that the detail layers refer to: 0 is the blade in mode
    // 0, 1 the tuft in mode 2. Equal minimum and maximum sizes take the variation out of the
    // picture.
    for (auto [texture, mode] : {std::pair<Texture2D*, int>{&blade, 0}, {&tuft, 2}})
    {
        DetailPrototype& prototype = details.m_DetailPrototypes.push_back();
        prototype.prototypeTexture = texture;
        prototype.renderMode = mode;
        prototype.minWidth = prototype.maxWidth = 0.6f;
        prototype.minHeight = prototype.maxHeight = 0.8f;
    }
    constexpr int kPatches = 16, kSamples = 8;
    // 16 patches of 8 cells over 256 units: a patch is 16 units wide, a cell 2.
    SetDetailGrid(data, kPatches, kSamples);
    for (int z = 0; z < kPatches; ++z)
        for (int x = 0; x < kPatches; ++x)
            for (uint8_t layer : {0, 1})
                AddDetailLayer(data, x, z, layer, [layer](int i, int j) { return uint8_t((i + j + layer) % 3); });
    // Called once all prototypes and layers are in place.
    details.OnLoaded();

    TreeDatabase& trees = data.m_TreeDatabase;
    for (GameObject* prefab : {&TreePrefab("pine", 0.8f, 6.0f, ColorRGBAf(0.1f, 0.45f, 0.15f, 1)),
                               &TreePrefab("blue", 2.0f, 8.0f, ColorRGBAf(0.15f, 0.25f, 0.9f, 1))})
        trees.m_TreePrototypes.push_back().prefab = PPtr<GameObject>(prefab);
    // Tree positions are fractions of the terrain in all three axes, so the height in units is
    // divided by the scale: 12 units become 0.3.
    auto plant = [&](float u, float v, int prototype) {
        TreeInstance& tree = trees.m_TreeInstances.push_back();
        tree.position = Vector3f(u, data.m_Heightmap.InterpolatedHeightAt(u, v) / 40.0f, v);
        tree.index = prototype;
        tree.widthScale = tree.heightScale = 1.0f;
        tree.color = tree.lightmapColor = ColorRGBA32(255, 255, 255, 255);
    };
    // 21 columns by 19 rows make 399 trees, with u from 0.03 to 0.97 and v from 0.1 to 0.95. The
    // blue tree planted next therefore has index 399, which the billboard check looks for.
    for (int i = 0; i < 399; ++i)
        plant(0.03f + 0.94f * float(i % 21) / 20.0f, 0.1f + 0.85f * float(i / 21) / 18.0f, 0);
    plant(0.62f, 0.93f, 1);
    trees.RefreshPrototypes();

    Terrain& terrain = Place(data, Vector3f::zero);
    terrain.m_DetailObjectDistance = 40.0f;
    terrain.m_TreeDistance = 400.0f;
    // Trees turn into billboards at about 50 units, after a band of 15. The tree distance of 400
    // still covers the blue tree at the end of the walk, some 345 units away.
    terrain.m_TreeBillboardDistance = 50.0f;
    terrain.m_TreeCrossFadeLength = 15.0f;
    Camera& camera = Eye(Vector3f(128, 32, 16));
    camera.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(0.0f, 14.0f));
    const std::vector<uint8_t> frame = RenderCamerasAndReadBack(*device, target, kSize);
    ExpectMatchesGolden("terrain_grass_and_trees", frame, kSize, kSize);

    // One camera has rendered so far, so there is one set; the references taken from it are used
    // through the whole walk.
    ASSERT_EQ(1u, terrain.GetRendererSets().size());
    const Terrain::RendererSet& set = terrain.GetRendererSets()[0];
    DetailPatchRenderer& grass = *set.details;
    TreeRenderer& woods = *set.trees;

    // The visited range, from the camera in double: centre floor(P x / size
    // + 0.5), radius ceil(P d / size) + 1, clamped.
    auto range = [&](int axis, int& lo, int& hi) {
        const Vector3f at = camera.GetPosition();
        const double rel = axis == 0 ? at.x : at.z;
        // At the start x = 128 gives floor(8.5) = 8 and z = 16 gives floor(1.5) = 1. With a radius
        // of 3 + 1 = 4 the range is 4 to 12 in x and, clamped, 0 to 5 in z. Far behind the edge, z
        // clamps to row 0 at both ends.
        const int c = int(std::floor(kPatches * rel / 256.0 + 0.5));
        const int r = int(std::ceil(kPatches * 40.0 / 256.0)) + 1;
        lo = std::clamp(c - r, 0, kPatches - 1);
        hi = std::clamp(c + r, 0, kPatches - 1);
    };
    auto expectCachedInRange = [&]() {
        int x0, x1, z0, z1, ex0, ex1, ez0, ez1;
        grass.GetLastRange(x0, x1, z0, z1);
        range(0, ex0, ex1);
        range(1, ez0, ez1);
        EXPECT_EQ((std::vector<int>{ex0, ex1, ez0, ez1}), (std::vector<int>{x0, x1, z0, z1}));
        // Modes 0 and 2 are those of the two prototypes. A patch still cached outside the range
        // means that walking on didn't release it.
        for (int mode : {0, 2})
            for (const auto& [key, entry] : grass.GetCache(mode))
                EXPECT_TRUE(entry.x >= x0 && entry.x <= x1 && entry.z >= z0 && entry.z <= z1)
                    << "patch " << entry.x << "," << entry.z << " kept outside the range";
    };
    expectCachedInRange();

    // A built grass patch holds the dither formula's instances: per cell
    // trunc(count x density + dither), four vertices each.
    const DetailPatchRenderer::PatchEntry& entry = grass.GetCache(2).begin()->second;
    // Any cached patch will do, because all patches were given the same counts. The + 1 in the sum
    // is the number of the tuft's layer, the one drawn in mode 2.
    int expected = 0;
    for (int j = 0; j < kSamples; ++j)
        for (int i = 0; i < kSamples; ++i)
            expected += int(std::trunc(double((i + j + 1) % 3) + double(DetailDatabase::Dither(i, j))));
    ASSERT_NE(nullptr, static_cast<Mesh*>(entry.mesh));
    EXPECT_EQ(uint32_t(4 * expected), static_cast<Mesh*>(entry.mesh)->GetVertexCount());

    // The blue tree is a billboard; its corners, placed in double from the
    // billboard formulas along the imposter camera's right axis and up,
    // bound its pixels.
    const TreeInstance& blue = trees.m_TreeInstances.back();
    // A billboard may be listed singly or within a whole cell, so both places are searched for
    // index 399.
    ASSERT_TRUE(std::count(woods.GetBillboards().begin(), woods.GetBillboards().end(), 399u) == 1 ||
                std::any_of(woods.GetBillboardCells().begin(), woods.GetBillboardCells().end(),
                            [](const TreeRenderer::Cell* c) {
                                return std::count(c->instances.begin(), c->instances.end(), 399u) == 1;
                            }));
    const TreePrototypeRecord& record = trees.GetPrototypeRecords()[1];
    // The billboard is a square frame of side m. If the tree is wider than high, the surplus m - H
    // is split evenly above and below; otherwise it is zero and the frame runs from V - H to V.
    const double H = record.treeHeight, V = record.treeVisibleHeight, W = record.treeWidth, m = std::max(H, W);
    const double bottom = -(H - V + (m - H) / 2), top = V + (m - H) / 2;
    const Vector4f right = woods.GetImposter()->GetOrientation(0);
    const double wx = blue.position.x * 256.0, wy = blue.position.y * 40.0, wz = blue.position.z * 256.0;
    const Matrix4x4f worldToClip = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
    // Starts as an inside-out box, so the first corner sets all four limits. Floor and ceil then
    // round outwards.
    int minX = kSize, minY = kSize, maxX = -1, maxY = -1;
    for (double across : {-W / 2, W / 2})
        for (double up : {bottom, top})
        {
            const Vector4f clip = worldToClip.MultiplyVector4(Vector4f(float(wx + right.x * across),
                                                                       float(wy + right.y * across + up),
                                                                       float(wz + right.z * across), 1.0f));
            const double px = (clip.x / clip.w + 1.0) * 0.5 * kSize, py = (1.0 - clip.y / clip.w) * 0.5 * kSize;
            minX = std::min(minX, int(std::floor(px)));
            maxX = std::max(maxX, int(std::ceil(px)));
            minY = std::min(minY, int(std::floor(py)));
            maxY = std::max(maxY, int(std::ceil(py)));
        }
    int bluePixels = 0, outside = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const uint8_t* p = &frame[(size_t(y) * kSize + x) * 4];
            // Picks out strongly blue pixels. Grass, pines and ground layers have base colours
            // with far less blue, and so has the background.
            if (!(p[2] > 150 && p[0] < 90 && p[1] < 110))
                continue;
            ++bluePixels;
            // One pixel of slack on each side allows for rounding at the billboard's edge.
            outside += x < minX - 1 || x > maxX + 1 || y < minY - 1 || y > maxY + 1 ? 1 : 0;
        }
    EXPECT_GT(bluePixels, 0) << "the blue billboard is seen";
    EXPECT_EQ(0, outside) << "box " << minX << ".." << maxX << " x " << minY << ".." << maxY;

    // Walking back (looking ahead) for 120 frames, turning a quarter degree
    // a frame for the first 40: a near tree passes from a full mesh through
    // the squash band to a billboard, details follow the range, and the
    // imposter renders only on turns and once more after 16 still frames.
    const uint32_t watched = 21 * 1 + 10;  // the grid's second row, middle
    // The watched tree, index 31, stands near x = 128, z = 38: about 22 units ahead at the start
    // and 142 at the end, so the walk crosses the whole band.
    bool seenMesh = false, seenSquash = false, seenBillboard = false;
    // Counting starts after the first picture, so the renders that it needed are left out.
    int lastRenders = woods.GetImposter()->GetRenderCount();
    int renders = 0, stillRenders = 0;
    for (int step = 1; step <= 120; ++step)
    {
        // The yaw grows to 10 degrees at step 40 and then stays, which gives 40 turning frames
        // followed by 80 still ones.
        const float yaw = 0.25f * float(std::min(step, 40));
        camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(128, 32 + 0.2f * step, 16 - 1.0f * step));
        camera.GetGameObject().GetComponentTransform().SetLocalRotation(YawPitch(yaw, 14.0f));
        GetTimeManager().Update();
        RenderCamerasAndReadBack(*device, target, kSize);
        expectCachedInRange();
        const std::vector<uint32_t>& meshes = {woods.GetVisibleMeshTrees().begin(), woods.GetVisibleMeshTrees().end()};
        if (std::count(meshes.begin(), meshes.end(), watched) != 0)
        {
            // The squash amount is read from the tree's own property block: 1 or more is the full
            // mesh, less is a tree being flattened towards its billboard.
            const float* squash =
                woods.GetMeshTreeRenderer(watched)->GetOwnPropertyBlock().GetFloat(FastPropertyName::FromText("_SquashAmount"));
            ASSERT_NE(nullptr, squash);
            // The distance grows all the time, so a mesh after a billboard would mean that the
            // tree flickers between the two.
            EXPECT_FALSE(seenBillboard) << "no mesh again once a billboard, walking away";
            (*squash >= 1.0f ? seenMesh : seenSquash) = true;
        }
        else if (std::count(woods.GetBillboards().begin(), woods.GetBillboards().end(), watched) != 0)
            seenBillboard = true;
        const int now = woods.GetImposter()->GetRenderCount();
        // Adds the difference rather than one, so two renders within a frame would show up in the
        // totals.
        if (now != lastRenders)
        {
            (step <= 40 ? renders : stillRenders) += now - lastRenders;
            lastRenders = now;
        }
    }
    EXPECT_TRUE(seenMesh && seenSquash && seenBillboard) << seenMesh << seenSquash << seenBillboard;
    EXPECT_EQ(40, renders) << "a quarter of a degree a frame: every turning frame";
    EXPECT_EQ(1, stillRenders) << "once more into the final texture after 16 still frames";
    EXPECT_TRUE(woods.GetImposter()->IsUsingFinalTexture());
    DestroySingleObject(&blade);
    DestroySingleObject(&tuft);
}
}  // namespace
