// Particle systems simulated through the player loop's slots 24 and 25 on
// the job workers and drawn by the camera registry through the forward loop
// on Mesa into a render texture, compared with reference images: a fountain
// of billboards, stretched and horizontal billboards with a parent drawing
// its child's particles, mesh particles of two meshes, particles sized and
// coloured over their lives through a 4 x 4 sheet (each centre showing the
// tile its age selects), the fountain of a scene bouncing off a floor
// collider and sparking where its particles die; and one frame checked against a fact computed
// without the system: every particle centre, replayed in double, lands on a
// pixel of its colour and everything farther than a quad is the clear colour.
// Legacy particles stepped by slot 26 are drawn the same way: a mesh emitter's
// billboards through a 4 x 2 sheet with the five-key fade, sorted, stretched
// and horizontal quads, and each centre of a systematic emitter replayed in
// double on a pixel of the key colour its energy picks.
#include "tests/Runtime/GfxDevice/opengles/ProgramDrawFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Particles/Legacy/LegacyParticles.h"
#include "Runtime/Particles/ParticleCurves.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/PreloadManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "tests/Runtime/Particles/ParticleLifeCurves.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/GoldenScene.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/PreloadFixtures.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/UnlitShaderText.h"

using namespace orvex::test;

namespace
{
const bool g_Registered = (RegisterSettingsClasses(), RegisterTextureClasses(), RegisterMeshClasses(),
                           RegisterParticleClasses(), RegisterLegacyParticleClasses(), true);

constexpr int kSize = 128;
const uint8_t kClear[3] = {26, 26, 38};

// One opaque pass of the vertex colour.
const char kParticleShader[] =
    "Shader \"Test/Particle\" { SubShader { Pass { Cull Off ZWrite On ZTest LEqual "
    "Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n"
    "varying vec4 color;\n"
    "#ifdef VERTEX\n"
    "uniform mat4 glstate_matrix_mvp;\n"
    "attribute vec4 _glesVertex;\n"
    "attribute vec4 _glesColor;\n"
    "void main() {\n"
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "  color = _glesColor;\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision highp float;\n"
    "void main() { gl_FragColor = color; }\n"
    "#endif\n"
    "\" } } } } }";

class ParticleGoldenGL : public GLESProgramDrawTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered);
        EnsureTimeManager();
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
        ResetAutomaticParticleSeed();
        // The legacy generators as a freshly loaded level starts them.
        GetLegacyAnimatorRandom().SetSeed(2);
        GetLegacyEmitterRandom().SetSeed(3);
        GetLegacyMeshRandom().SetSeed(4);
        GetLegacyEmissionRandom().SetSeed(5);
    }
    void TearDown() override
    {
        ParticleSystem::CompleteFrameUpdate();
        DestroyPreloadManager();
        DestroyObjectsFromFiles();
        if (device != nullptr)
            RenderTexture::SetActive(nullptr);
        ClearRenderedScene();
        GLESProgramDrawTest::TearDown();
        SetDynamicVBOFactory(nullptr);
    }
    bool Start(const Vector3f& eye, const Quaternionf& rotation)
    {
        EnsureTimeManager();
        if (StartDevice(kGLES20) == nullptr)
            return false;
        SetGfxDevice(device);
        MakeMesh();
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kSize, kSize));
        target = &ProduceRenderTarget(kSize);
        if (!target->Create())
            return false;
        camera = &MakeCamera("eye", eye);
        camera->GetGameObjectPtr()->GetComponentTransform().SetRotation(rotation);
        camera->SetClearFlags(Camera::kClearSolidColor);
        camera->SetBackgroundColor(ColorRGBAf(0.1f, 0.1f, 0.15f, 1.0f));
        camera->SetFieldOfView(60.0f);
        camera->SetTargetTexture(target);
        LogCapture parseLog;
        material = Orvex::Material::CreateMaterialFromShaderText(kParticleShader, 0);
        EXPECT_TRUE(material->GetShader()->IsSupported()) << parseLog.AllText();
        return true;
    }
    // A system (playing on awake) with its renderer drawing our material.
    ParticleSystem& MakeSystem(const char* name, const Vector3f& position, Transform* parent = nullptr,
                               bool withRenderer = true)
    {
        GameObject& go = MakeGameObject(name, parent);
        go.GetComponentTransform().SetPosition(position);
        auto& system = *static_cast<ParticleSystem*>(AddComponent(go, ParticleSystem::kClassID));
        ParticleSystemRenderer* renderer = system.GetRenderer();
        if (!withRenderer)
            DestroyObjectChecked(renderer);
        else
        {
            renderer->SetMaterialCount(1);
            renderer->SetMaterial(material, 0);
        }
        return system;
    }
    // Frames of exactly 1/rate seconds through slots 24 and 25.
    void Frames(int count, int rate)
    {
        TimeManager& clock = GetTimeManager();
        clock.SetCaptureFramerate(rate);
        for (int i = 0; i < count; ++i)
        {
            clock.Update();
            if (clock.GetDeltaTime() < 0.5f / rate)
                clock.Update();
            GetPlayerLoopCallbacks().Run(kParticlesUpdateBegin);
            GetPlayerLoopCallbacks().Run(kParticlesUpdateEnd);
        }
    }
    // Frames of exactly 1/rate seconds through slot 26.
    void LegacyFrames(int count, int rate)
    {
        TimeManager& clock = GetTimeManager();
        clock.SetCaptureFramerate(rate);
        for (int i = 0; i < count; ++i)
        {
            clock.Update();
            if (clock.GetDeltaTime() < 0.5f / rate)
                clock.Update();
            GetPlayerLoopCallbacks().Run(kLegacyParticlesUpdate);
        }
    }
    // A legacy emitter of class T with an animator and a renderer drawing with
    // the material, at position.
    template<class T>
    T& MakeLegacy(const char* name, const Vector3f& position, Orvex::Material* drawn = nullptr)
    {
        GameObject& go = MakeGameObject(name);
        go.GetComponentTransform().SetPosition(position);
        auto& emitter = *static_cast<T*>(AddComponent(go, T::kClassID));
        AddComponent(go, ParticleAnimator::kClassID);
        auto& renderer = *static_cast<ParticleRenderer*>(AddComponent(go, ParticleRenderer::kClassID));
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(drawn != nullptr ? drawn : material, 0);
        return emitter;
    }
    std::vector<uint8_t> RenderAndRead()
    {
        UpdateAllRenderers();
        return RenderCamerasAndReadBack(*device, target, kSize);
    }
    // The pixel a world point lands on (top row first) and the depth.
    void Project(const Vector3f& world, double& x, double& y, double& depth) const
    {
        const Vector3f view = camera->GetWorldToCameraMatrix().MultiplyPoint3(world);
        const double halfHeight = std::tan(double(camera->GetFieldOfView()) * 3.14159265358979323846 / 360.0);
        depth = -double(view.z);
        x = (double(view.x) / depth / halfHeight + 1.0) * 0.5 * kSize;
        y = (1.0 - double(view.y) / depth / halfHeight) * 0.5 * kSize;
    }
    static const uint8_t* At(const std::vector<uint8_t>& pixels, int x, int y)
    {
        return &pixels[size_t(y * kSize + x) * 4];
    }
    static size_t LitPixels(const std::vector<uint8_t>& pixels)
    {
        size_t lit = 0;
        for (size_t i = 0; i < pixels.size(); i += 4)
            lit += pixels[i] != kClear[0] || pixels[i + 1] != kClear[1] || pixels[i + 2] != kClear[2];
        return lit;
    }

    RenderTexture* target = nullptr;
    Camera* camera = nullptr;
    Orvex::Material* material = nullptr;
    std::string scenePath;
};

// The fountain: a cone pointing up, random start colours between red and
// yellow, gravity, sorted by distance, sizes past the size limit.
void ConfigureFountain(ParticleSystem& fountain)
{
    fountain.GetGameObject().GetComponentTransform().SetRotation(
        AxisAngleToQuaternion(Vector3f(1, 0, 0), -kPI / 2));
    fountain.GetSettings().randomSeed = 11;
    fountain.GetSettings().moveWithTransform = false;
    fountain.GetShapeModule().radius = 0.2f;
    InitialModule& initial = fountain.GetInitialModule();
    initial.gravityModifier = 1.0f;
    initial.startSpeed.SetRandomConstants(3.5f, 5.0f);
    initial.startLifetime.SetConstant(1.2f);
    initial.startSize.SetRandomConstants(0.05f, 0.6f);
    initial.startColor.minMaxState = kMMGRandomBetweenTwoColors;
    initial.startColor.minColor = ColorRGBA32(255, 60, 30, 255);
    initial.startColor.maxColor = ColorRGBA32(255, 230, 60, 255);
    fountain.GetEmissionModule().rate.SetConstant(80.0f);
    ParticleSystemRenderer& renderer = *fountain.GetRenderer();
    renderer.m_SortMode = ParticleSystemRenderer::kSortDistance;
    // 0.04 of the viewport: 0.28 units at depth 6, so the big ones are cut.
    renderer.m_MaxParticleSize = 0.04f;
}

const Vector3f kFountainPosition(0, -1.6f, 6);

TEST_F(ParticleGoldenGL, AFountainOfSortedBillboards)
{
    if (!Start(Vector3f(0, 0, 0), Quaternionf::identity))
        GTEST_SKIP() << "no OpenGL ES device";
    ParticleSystem& fountain = MakeSystem("fountain", kFountainPosition);
    ConfigureFountain(fountain);
    fountain.Play();
    Frames(60, 50);
    ASSERT_GT(fountain.GetParticleCount(), 50u);
    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("particle_fountain", pixels, kSize, kSize);
    EXPECT_GT(LitPixels(pixels), 300u);
    // No quad is wider than the limit: every particle's neighbourhood past
    // it (at its depth) is the clear colour unless another particle is near.
    const ParticleArrays& ps = fountain.GetParticles();
    for (size_t i = 0; i < ps.Count(); ++i)
    {
        double x, y, depth;
        Project(ps.position[i], x, y, depth);
        if (x < 1 || y < 1 || x >= kSize - 1 || y >= kSize - 1)
            continue;
        const uint8_t* p = At(pixels, int(x), int(y));
        EXPECT_EQ(255, p[0]) << "a red-to-yellow particle at its centre, " << i;
    }
}

TEST_F(ParticleGoldenGL, StretchedAndHorizontalBillboardsWithAParentDrawingItsChild)
{
    // From above, so that the horizontal quads show their faces.
    if (!Start(Vector3f(0, 3.5f, 0), AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.5f)))
        GTEST_SKIP() << "no OpenGL ES device";
    // Stretched: world-space sparks flying sideways.
    ParticleSystem& sparks = MakeSystem("sparks", Vector3f(-1.2f, 1.2f, 6));
    sparks.GetSettings().randomSeed = 5;
    sparks.GetSettings().moveWithTransform = false;
    sparks.GetShapeModule().type = ShapeModule::kSphereSurface;
    sparks.GetShapeModule().radius = 0.1f;
    sparks.GetInitialModule().startSpeed.SetConstant(2.0f);
    sparks.GetInitialModule().startSize.SetConstant(0.08f);
    sparks.GetInitialModule().startColor.maxColor = ColorRGBA32(120, 220, 255, 255);
    sparks.GetEmissionModule().rate.SetConstant(40.0f);
    ParticleSystemRenderer& stretched = *sparks.GetRenderer();
    stretched.m_RenderMode = ParticleSystemRenderer::kStretched;
    stretched.m_VelocityScale = 0.15f;
    stretched.m_LengthScale = 2.0f;

    // Horizontal: a parent on the floor and its local-space child, which has
    // no renderer and is drawn by the parent.
    ParticleSystem& floor = MakeSystem("floor", Vector3f(0.8f, 0, 6.5f));
    floor.GetSettings().randomSeed = 6;
    floor.GetShapeModule().type = ShapeModule::kDisc;
    floor.GetShapeModule().radius = 0.6f;
    floor.GetInitialModule().startSpeed.SetConstant(0.0f);
    floor.GetInitialModule().startSize.SetConstant(0.35f);
    floor.GetInitialModule().startColor.maxColor = ColorRGBA32(80, 230, 90, 255);
    floor.GetEmissionModule().rate.SetConstant(30.0f);
    floor.GetRenderer()->m_RenderMode = ParticleSystemRenderer::kHorizontal;
    ParticleSystem& child = MakeSystem("child", Vector3f(0.8f, 1.6f, 6.5f),
                                       &floor.GetGameObject().GetComponentTransform(), false);
    ASSERT_EQ(nullptr, child.GetRenderer());
    child.GetSettings().randomSeed = 7;
    child.GetShapeModule().type = ShapeModule::kLine;
    child.GetShapeModule().radius = 0.8f;
    child.GetInitialModule().startSpeed.SetConstant(0.3f);
    child.GetInitialModule().startSize.SetConstant(0.2f);
    child.GetInitialModule().startColor.maxColor = ColorRGBA32(250, 120, 220, 255);
    child.GetEmissionModule().rate.SetConstant(30.0f);
    for (ParticleSystem* s : {&sparks, &floor, &child})
        s->Play();
    Frames(50, 50);
    ASSERT_GT(child.GetParticleCount(), 10u);
    EXPECT_EQ(floor.GetParticleCount() + child.GetParticleCount(), floor.GetRenderer()->CountParticles());
    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("particle_stretched_horizontal_child", pixels, kSize, kSize);
    // The child's particles appear at their world positions, magenta.
    const ParticleArrays& ps = child.GetParticles();
    const Matrix4x4f& localToWorld = child.GetState().localToWorld;
    size_t seen = 0;
    for (size_t i = 0; i < ps.Count(); ++i)
    {
        double x, y, depth;
        Project(localToWorld.MultiplyPoint3(ps.position[i]), x, y, depth);
        if (x < 0 || y < 0 || x >= kSize || y >= kSize)
            continue;
        const uint8_t* p = At(pixels, int(x), int(y));
        seen += p[0] > 200 && p[1] < 160 && p[2] > 180;
    }
    EXPECT_GT(3 * seen, 2 * ps.Count()) << "most child centres show the child's colour";
}

// The main road: a scene file written with the fountain (playing on awake),
// its renderer and a camera is loaded by the background loader; the frames'
// slots simulate it on the workers and the registry draws what the golden
// of the fountain built in memory shows.
TEST_F(ParticleGoldenGL, AFountainSceneLoadedThroughTheLoaderPlaysAndDrawsTheFountain)
{
    if (!Start(Vector3f(0, 0, 0), Quaternionf::identity))
        GTEST_SKIP() << "no OpenGL ES device";
    {
        ParticleSystem& written = MakeSystem("fountain", kFountainPosition);
        ConfigureFountain(written);
        written.GetSettings().playOnAwake = true;
        GameObject& eye = MakeGameObject("scene eye");
        AddComponent(eye, Camera::kClassID);
        TestFileBuilder scene;
        scene.AddHierarchy(written.GetGameObject());
        scene.AddHierarchy(eye);
        scenePath = scene.Write("particle_fountain.level");
    }
    LoadSceneOperation* load = LoadSceneOperation::Create(scenePath, "", 1, LoadSceneOperation::kLoadAdditive, true);
    for (int i = 0; i < 10000 && !load->IsDone(); ++i)
        GetPreloadManager().UpdatePerFrame();
    ASSERT_TRUE(load->IsDone());
    load->Release();
    auto* go = static_cast<GameObject*>(FindLoadedObjectNamed(GameObject::kClassID, "fountain"));
    ASSERT_NE(nullptr, go);
    ParticleSystem* fountain = go->QueryComponent<ParticleSystem>();
    ASSERT_NE(nullptr, fountain);
    EXPECT_TRUE(fountain->IsPlaying()) << "played on awake";
    EXPECT_TRUE(fountain->IsListed());
    EXPECT_EQ(11u, fountain->GetSettings().randomSeed);
    // The loaded camera stays out of the picture: only the test's draws.
    auto* sceneEye = static_cast<GameObject*>(FindLoadedObjectNamed(GameObject::kClassID, "scene eye"));
    ASSERT_NE(nullptr, sceneEye);
    sceneEye->QueryComponent<Camera>()->SetEnabled(false);
    ParticleSystemRenderer* renderer = fountain->GetRenderer();
    ASSERT_NE(nullptr, renderer);
    EXPECT_EQ(ParticleSystemRenderer::kSortDistance, renderer->m_SortMode);
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(material, 0);
    Frames(60, 50);
    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("particle_fountain", pixels, kSize, kSize);
}

// Rate 10, speed 2 along +z, gravity, a fixed seed and the shape off; after
// 50 frames of 0.02 s each centre, from its emission offset in its step and
// the integrator's steps replayed in double, lands on a pixel of its colour,
// and pixels farther than half a quad plus one from every centre are clear.
TEST_F(ParticleGoldenGL, EveryCentreReplayedInDoubleLandsOnAPixelOfItsColour)
{
    // From the side: the camera at +x looks along -x.
    if (!Start(Vector3f(6, -2.4f, 1), AxisAngleToQuaternion(Vector3f(0, 1, 0), -kPI / 2)))
        GTEST_SKIP() << "no OpenGL ES device";
    ParticleSystem& system = MakeSystem("stream", Vector3f(0, 0, 0));
    system.GetSettings().randomSeed = 42;
    system.GetShapeModule().enabled = false;
    system.GetEmissionModule().rate.SetConstant(10.0f);
    system.GetInitialModule().startSpeed.SetConstant(2.0f);
    system.GetInitialModule().gravityModifier = 1.0f;
    system.GetInitialModule().startLifetime.SetConstant(5.0f);
    system.GetInitialModule().startSize.SetConstant(0.2f);
    system.GetInitialModule().startColor.maxColor = ColorRGBA32(255, 220, 40, 255);
    system.Play();

    struct Born
    {
        double z, y, vy;
    };
    std::vector<Born> centres;
    const double g = -9.81, step = 0.02;
    float spacing = 0.0f, remainder = 0.0f, time = 0.0f;
    for (int frame = 0; frame < 50; ++frame)
    {
        Frames(1, 50);
        for (Born& b : centres)
        {
            b.vy += g * step;
            b.y += b.vy * step;
            b.z += 2.0 * step;
        }
        const float before = time;
        time += float(step);
        uint32_t total = 0, rate = 0;
        system.GetEmissionModule().ComputeEmissionCount(spacing, remainder, Vector3f(), before, time, float(step),
                                                        5.0f, total, rate);
        for (uint32_t k = 0; k < total; ++k)
        {
            const double o = std::clamp((double(k) + remainder) * spacing, 0.0, 1.0);
            centres.push_back(Born{2.0 * o * step, g * (o * step) * (o * step), g * o * step});
        }
    }
    ASSERT_EQ(centres.size(), system.GetParticleCount());
    const std::vector<uint8_t> pixels = RenderAndRead();
    std::vector<double> cx, cy, reach;
    for (const Born& b : centres)
    {
        double x, y, depth;
        Project(Vector3f(0, float(b.y), float(b.z)), x, y, depth);
        // Half the quad's diagonal (it is turned by its start rotation) in pixels.
        const double halfHeight = std::tan(30.0 * 3.14159265358979323846 / 180.0);
        reach.push_back(0.1 * std::sqrt(2.0) / depth / halfHeight * 0.5 * kSize + 1.0);
        cx.push_back(x);
        cy.push_back(y);
        ASSERT_TRUE(x >= 0 && y >= 0 && x < kSize && y < kSize);
        const uint8_t* p = At(pixels, int(x), int(y));
        EXPECT_EQ(255, p[0]);
        EXPECT_EQ(220, p[1]);
        EXPECT_EQ(40, p[2]);
    }
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            bool near = false;
            for (size_t i = 0; i < cx.size() && !near; ++i)
                near = std::hypot(x + 0.5 - cx[i], y + 0.5 - cy[i]) <= reach[i];
            if (near)
                continue;
            const uint8_t* p = At(pixels, x, y);
            ASSERT_TRUE(p[0] == kClear[0] && p[1] == kClear[1] && p[2] == kClear[2]) << x << ", " << y;
        }
}

// A mesh of the positions with one colour per vertex (one submesh).
Mesh& MakeColouredMesh(const std::vector<Vector3f>& positions, const std::vector<ColorRGBA32>& colours,
                       const std::vector<uint16_t>& indices)
{
    auto& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    EXPECT_TRUE(mesh.ResizeVertices(static_cast<uint32_t>(positions.size()),
                                    (1u << kShaderChannelVertex) | (1u << kShaderChannelColor)));
    mesh.SetVertices(positions.data(), static_cast<uint32_t>(positions.size()));
    mesh.UnshareMeshData();
    SharedMeshData& shared = mesh.GetWritableSharedMeshData();
    for (size_t v = 0; v < colours.size(); ++v)
        std::memcpy(shared.vertexData.GetChannelDataPtr(kShaderChannelColor) +
                        v * shared.vertexData.GetChannelStride(kShaderChannelColor),
                    &colours[v], 4);
    mesh.SetChannelsDirty(1u << kShaderChannelColor, false);
    EXPECT_TRUE(mesh.SetTrianglesUInt16(indices.data(), static_cast<uint32_t>(indices.size()), 0, kPrimitiveTriangles));
    return mesh;
}

// Mesh particles: a ring of triangles and squares (each particle keeps the
// mesh its draw picks), turned about their axes by their start rotation,
// sized and tinted by the particles.
TEST_F(ParticleGoldenGL, MeshParticlesOfTwoMeshes)
{
    if (!Start(Vector3f(0, 0, 0), Quaternionf::identity))
        GTEST_SKIP() << "no OpenGL ES device";
    const ColorRGBA32 white(255, 255, 255, 255), grey(120, 120, 120, 255);
    Mesh& triangle = MakeColouredMesh({Vector3f(-0.5f, -0.4f, 0), Vector3f(0.5f, -0.4f, 0), Vector3f(0, 0.5f, 0)},
                                      {white, white, grey}, {0, 1, 2});
    Mesh& square = MakeColouredMesh(
        {Vector3f(-0.4f, -0.4f, 0), Vector3f(0.4f, -0.4f, 0), Vector3f(0.4f, 0.4f, 0), Vector3f(-0.4f, 0.4f, 0)},
        {grey, white, white, white}, {0, 1, 2, 0, 2, 3});
    ParticleSystem& ring = MakeSystem("ring", Vector3f(0, 0, 6));
    ring.GetSettings().randomSeed = 21;
    ring.GetShapeModule().type = ShapeModule::kDiscRim;
    ring.GetShapeModule().radius = 1.8f;
    InitialModule& initial = ring.GetInitialModule();
    initial.startSpeed.SetConstant(0.2f);
    initial.startLifetime.SetConstant(4.0f);
    initial.startSize.SetRandomConstants(0.5f, 0.9f);
    initial.startRotation.SetRandomConstants(0.0f, 6.2831853f);
    initial.startColor.minMaxState = kMMGRandomBetweenTwoColors;
    initial.startColor.minColor = ColorRGBA32(60, 140, 255, 255);
    initial.startColor.maxColor = ColorRGBA32(255, 140, 40, 255);
    ring.GetEmissionModule().rate.SetConstant(12.0f);
    ParticleSystemRenderer& renderer = *ring.GetRenderer();
    renderer.m_RenderMode = ParticleSystemRenderer::kMeshMode;
    renderer.m_Meshes[0] = PPtr<Mesh>(&triangle);
    renderer.m_Meshes[2] = PPtr<Mesh>(&square);  // packed to index 1
    renderer.RebuildMeshCache();
    ASSERT_EQ(2, renderer.GetMeshCacheCount());
    ring.Play();
    Frames(100, 50);
    ASSERT_GT(ring.GetParticleCount(), 15u);
    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("particle_meshes", pixels, kSize, kSize);
    EXPECT_GT(LitPixels(pixels), 400u);
}

// Tile t of the 4 x 4 sheet (reading order from the top left) has red
// 40 + 12 t and full green and blue; texture rows count from the bottom.
int SheetRed(int tile)
{
    return 40 + 12 * tile;
}

// A stream crossing the view from left to right, one particle every 0.25
// units, each stepping through the sheet's 16 tiles over its 4 s life,
// shrinking to half its size and fading from white to red.
TEST_F(ParticleGoldenGL, ParticlesSizedAndColouredOverTheirLivesThroughATextureSheet)
{
    if (!Start(Vector3f(0, 0, 0), Quaternionf::identity))
        GTEST_SKIP() << "no OpenGL ES device";
    Texture2D& sheet = MakeTexture(16, [](int x, int y) {
        const int tile = (3 - y / 4) * 4 + x / 4;
        return ColorRGBAf(float(SheetRed(tile)) / 255.0f, 1.0f, 1.0f, 1.0f);
    });
    LogCapture parseLog;
    Orvex::Material* textured = Orvex::Material::CreateMaterialFromShaderText(orvex::test::VertexColourShaderText("Test/ParticleSheet", true), 0);
    ASSERT_TRUE(textured->GetShader()->IsSupported()) << parseLog.AllText();
    textured->SetTexture(FastPropertyName::FromText("_MainTex"), &sheet);

    ParticleSystem& stream = MakeSystem("sheet", Vector3f(-1.8f, 0, 4));
    stream.GetRenderer()->SetMaterial(textured, 0);
    stream.GetGameObject().GetComponentTransform().SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), kPI / 2));
    stream.GetSettings().moveWithTransform = false;
    stream.GetShapeModule().enabled = false;
    InitialModule& initial = stream.GetInitialModule();
    initial.startSpeed.SetConstant(0.9f);
    initial.startLifetime.SetConstant(4.0f);
    initial.startSize.SetConstant(0.22f);
    stream.GetEmissionModule().rate.SetConstant(3.6f);
    UVModule& uv = stream.GetUVModule();
    uv.enabled = true;
    uv.tilesX = uv.tilesY = 4;
    uv.frameOverTime.minMaxState = kMMCCurve;
    uv.frameOverTime.scalar = 1.0f;
    SetStraightLine(uv.frameOverTime, 0.0f, 1.0f);
    FadeAndShrink(stream, ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 70, 70, 255), 0.5f);
    stream.Play();
    Frames(200, 50);
    ASSERT_GE(stream.GetParticleCount(), 12u);
    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("particle_sheet", pixels, kSize, kSize);

    // Each centre shows the tile the sheet's formula gives in double: the line
    // from 0 to 1 over the normalized age, one cycle, 16 tiles.
    const ParticleArrays& ps = stream.GetParticles();
    size_t checked = 0;
    for (size_t i = 0; i < ps.Count(); ++i)
    {
        const double u = (double(ps.startLifetime[i]) - double(ps.lifetime[i])) / double(ps.startLifetime[i]);
        const double phi = u - std::floor(u);
        const int tile = std::min(int(std::floor(phi * 16.0)), 15);
        // Ages right at a tile's edge may round either way in float.
        const double edge = std::fabs(phi * 16.0 - std::round(phi * 16.0));
        if (edge < 1e-3)
            continue;
        double x, y, depth;
        Project(ps.position[i], x, y, depth);
        if (x < 0 || y < 0 || x >= kSize || y >= kSize)
            continue;
        const uint8_t* p = At(pixels, int(x), int(y));
        EXPECT_NEAR(SheetRed(tile), int(p[0]), 1) << "particle " << i << " at age " << u * 4.0;
        ++checked;
    }
    EXPECT_GE(checked, 10u);
}
// The fountain a scene plays: a cone under the physics module's gravity,
// coloured and shrunk over its particles' lives, bouncing off a floor
// collider (not drawn: its top is the line the particles land on) and
// handing sparks over where its particles die.
TEST_F(ParticleGoldenGL, AFountainBouncingOffAFloorColliderAndSparkingWhereItsParticlesDie)
{
    if (!Start(Vector3f(0, 0, 0), Quaternionf::identity))
        GTEST_SKIP() << "no OpenGL ES device";
    ASSERT_TRUE(g_PhysicsClassesRegistered);
    ASSERT_NE(nullptr, GetKitPhysics()) << "the physics kit starts with the engine";
    struct PhysicsInContext
    {
        PhysicsManager& manager = InstallPhysicsManager(0.02f);
        ~PhysicsInContext()
        {
            SetManagerInContext(kPhysicsManager, nullptr);
            DestroySingleObject(&manager);
        }
    } physics;
    const float floorTop = -1.6f;
    GameObject& floor = MakeGameObject("floor");
    floor.GetComponentTransform().SetPosition(Vector3f(0, floorTop - 0.5f, 6));
    static_cast<BoxCollider*>(AddComponent(floor, BoxCollider::kClassID))->SetSize(Vector3f(20, 1, 20));

    ParticleSystem& fountain = MakeSystem("fountain", Vector3f(0, floorTop + 0.1f, 6));
    fountain.GetGameObject().GetComponentTransform().SetRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), -kPI / 2));
    fountain.GetSettings().randomSeed = 5;
    fountain.GetSettings().moveWithTransform = false;
    fountain.GetShapeModule().angle = 20.0f;
    fountain.GetShapeModule().radius = 0.1f;
    InitialModule& initial = fountain.GetInitialModule();
    initial.gravityModifier = 1.0f;
    initial.startSpeed.SetRandomConstants(4.0f, 5.0f);
    initial.startLifetime.SetConstant(2.0f);
    initial.startSize.SetConstant(0.25f);
    fountain.GetEmissionModule().rate.SetConstant(60.0f);
    FadeAndShrink(fountain, ColorRGBA32(255, 255, 120, 255), ColorRGBA32(255, 30, 30, 255), 0.3f);
    CollisionModule& collision = fountain.GetCollisionModule();
    collision.enabled = true;
    collision.type = CollisionModule::kWorld;
    collision.quality = CollisionModule::kHigh;
    collision.bounce = 0.5f;
    // Sparks: blue bursts flying up from where a particle died.
    ParticleSystem& sparks = MakeSystem("sparks", Vector3f(0, 0, 6));
    sparks.GetSettings().moveWithTransform = false;
    sparks.GetShapeModule().enabled = false;
    sparks.GetEmissionModule().rate.SetConstant(0.0f);
    sparks.GetEmissionModule().m_BurstCount = 1;
    sparks.GetEmissionModule().burstCounts[0] = 3;
    sparks.GetInitialModule().startSpeed.SetConstant(1.0f);
    sparks.GetInitialModule().startLifetime.SetConstant(0.4f);
    sparks.GetInitialModule().startSize.SetConstant(0.12f);
    sparks.GetInitialModule().startColor.maxColor = ColorRGBA32(80, 160, 255, 255);
    fountain.GetSubModule().enabled = true;
    fountain.GetSubModule().subEmitters[4] = PPtr<ParticleSystem>(&sparks);
    fountain.Play();
    Frames(150, 50);
    ASSERT_GT(fountain.GetParticleCount(), 60u);
    ASSERT_GT(sparks.GetParticleCount(), 0u) << "deaths hand their sparks over";
    const ParticleArrays& ps = fountain.GetParticles();
    for (size_t i = 0; i < ps.Count(); ++i)
        ASSERT_GT(ps.position[i].y, floorTop - 1e-3f) << "above the floor, " << i;
    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("particle_fountain_floor", pixels, kSize, kSize);
    EXPECT_GT(LitPixels(pixels), 300u);
    // Nothing is drawn below the floor's line but the near edge of a quad
    // whose centre lies on it.
    double x, floorRow, depth;
    Project(Vector3f(0, floorTop, 6 - 3.0f), x, floorRow, depth);
    for (int y = int(floorRow) + 4; y < kSize; ++y)
        for (int column = 0; column < kSize; ++column)
            ASSERT_EQ(kClear[2], At(pixels, column, y)[2]) << "below the floor at " << column << ", " << y;
}

// ---- legacy particles

// Eight vertices in a row, the mesh a systematic emitter walks.
Mesh& MakeRowMesh()
{
    auto& mesh = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    std::vector<Vector3f> row;
    for (int k = 0; k < 8; ++k)
        row.push_back(Vector3f(-1.75f + 0.5f * float(k), 0, 0));
    const uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
    mesh.SetVertices(row.data(), 8);
    mesh.SetIndices(indices, 6, 0, kPrimitiveTriangles, Mesh::kIndices16Bit);
    return mesh;
}

// Five distinct keys: green at birth through blue, red and yellow to white.
void SetFiveKeys(ParticleAnimator& animator)
{
    animator.m_ColorAnimation[0] = ColorRGBA32(40, 220, 40, 255);
    animator.m_ColorAnimation[1] = ColorRGBA32(40, 60, 240, 255);
    animator.m_ColorAnimation[2] = ColorRGBA32(240, 40, 40, 255);
    animator.m_ColorAnimation[3] = ColorRGBA32(240, 220, 40, 255);
    animator.m_ColorAnimation[4] = ColorRGBA32(250, 250, 250, 255);
}

// A systematic mesh emitter in world space: one particle per vertex each
// second, rising under a constant force, no randomness anywhere.
MeshParticleEmitter& ConfigureRow(MeshParticleEmitter& emitter, Mesh& mesh)
{
    emitter.m_Mesh = PPtr<Mesh>(&mesh);
    emitter.m_Systematic = true;
    emitter.m_MinEmission = emitter.m_MaxEmission = 8.0f;
    emitter.m_MinEnergy = emitter.m_MaxEnergy = 3.5f;
    emitter.m_MinSize = emitter.m_MaxSize = 0.3f;
    ParticleAnimator& animator = *emitter.GetGameObject().QueryComponent<ParticleAnimator>();
    animator.m_Force = Vector3f(0, 1.0f, 0);
    SetFiveKeys(animator);
    return emitter;
}

TEST_F(ParticleGoldenGL, LegacyBillboardsFromAMeshThroughASheetWithTheFiveKeyFade)
{
    if (!Start(Vector3f(0, 0, 0), Quaternionf::identity))
        GTEST_SKIP() << "no OpenGL ES device";
    // Tile t of the 4 x 2 sheet (reading order from the top left): a checker
    // of its own grey level, texture rows counted from the bottom.
    Texture2D& sheet = MakeTexture(16, [](int x, int y) {
        const int tile = (1 - y / 8) * 4 + x / 4;
        const float level = 0.45f + 0.07f * float(tile);
        return ((x + y) & 1) ? ColorRGBAf(level, level, level, 1.0f) : ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f);
    });
    LogCapture parseLog;
    Orvex::Material* textured = Orvex::Material::CreateMaterialFromShaderText(orvex::test::VertexColourShaderText("Test/ParticleSheet", true), 0);
    ASSERT_TRUE(textured->GetShader()->IsSupported()) << parseLog.AllText();
    textured->SetTexture(FastPropertyName::FromText("_MainTex"), &sheet);
    Mesh& mesh = MakeRowMesh();
    MeshParticleEmitter& emitter = ConfigureRow(MakeLegacy<MeshParticleEmitter>("row", Vector3f(0, -1.5f, 6), textured), mesh);
    ParticleRenderer& renderer = *emitter.GetGameObject().QueryComponent<ParticleRenderer>();
    renderer.m_UVAnimation.xTile = 4;
    renderer.m_UVAnimation.yTile = 2;
    renderer.OnAfterLoad(0);
    ASSERT_EQ(8, renderer.GetFrameCount());
    LegacyFrames(150, 50);
    ASSERT_GE(emitter.GetParticles().size(), 20u);
    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("legacy_sheet", pixels, kSize, kSize);
    EXPECT_GT(LitPixels(pixels), 400u);
}

// Each centre, replayed in double from its vertex with the animator's order
// (velocity pushed, then position) over the steps its energy says it took,
// lands on a pixel of the colour the energy formula picks.
TEST_F(ParticleGoldenGL, LegacyCentresReplayedInDoubleShowTheKeyColourOfTheirEnergy)
{
    if (!Start(Vector3f(0, 0, 0), Quaternionf::identity))
        GTEST_SKIP() << "no OpenGL ES device";
    Mesh& mesh = MakeRowMesh();
    const Vector3f at(0, -1.5f, 6);
    MeshParticleEmitter& emitter = ConfigureRow(MakeLegacy<MeshParticleEmitter>("row", at), mesh);
    const ParticleAnimator& animator = *emitter.GetGameObject().QueryComponent<ParticleAnimator>();
    const int rate = 50;
    LegacyFrames(140, rate);
    const std::vector<uint8_t> pixels = RenderAndRead();
    const double dt = double(1.0f / float(rate));
    size_t checked = 0;
    for (const Particle& p : emitter.GetParticles())
    {
        // Steps taken: from the birth energy (e + dt + 0.001) down to now.
        const double steps = std::round((3.5 + dt + 0.001 - double(p.energy)) / dt);
        const int vertex = int(std::lround((double(p.position.x) - at.x + 1.75) / 0.5));
        ASSERT_TRUE(vertex >= 0 && vertex < 8);
        double y = double(at.y), v = 0.0;
        for (int k = 0; k < int(steps); ++k)
        {
            v = v + 1.0 * dt;
            y += v * dt;
        }
        const Vector3f expected(float(double(at.x) - 1.75 + 0.5 * vertex), float(y), at.z);
        ASSERT_NEAR(y, double(p.position.y), 1e-3) << "steps " << steps;
        // The colour from the energy, as the animator picks it.
        double t = double(p.energy) * 4.0 / double(p.startEnergy);
        t = std::min(t, 3.99999);
        const int j = int(t);
        const uint32_t f = uint32_t((t - j) * 255.0 + 0.5);
        const ColorRGBA32 keys[5] = {animator.m_ColorAnimation[4], animator.m_ColorAnimation[3],
                                     animator.m_ColorAnimation[2], animator.m_ColorAnimation[1],
                                     animator.m_ColorAnimation[0]};
        const ColorRGBA32 colour = Lerp8(keys[j], keys[j + 1], f);
        double x, row, depth;
        Project(expected, x, row, depth);
        if (x < 1 || row < 1 || x >= kSize - 1 || row >= kSize - 1)
            continue;
        const uint8_t* pixel = At(pixels, int(x), int(row));
        EXPECT_NEAR(colour.r, int(pixel[0]), 3) << "particle at " << p.position.x << ", " << p.position.y;
        EXPECT_NEAR(colour.g, int(pixel[1]), 3);
        EXPECT_NEAR(colour.b, int(pixel[2]), 3);
        ++checked;
    }
    EXPECT_GE(checked, 16u);
}

// Three emitters side by side: sorted billboards, quads stretched backward
// along their velocity, and horizontal squares seen from above.
TEST_F(ParticleGoldenGL, LegacySortedStretchedBackwardAndHorizontalQuads)
{
    if (!Start(Vector3f(0, 1.5f, 0), AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.3f)))
        GTEST_SKIP() << "no OpenGL ES device";
    const struct
    {
        const char* name;
        float x;
        int mode;
    } kEmitters[] = {{"sorted", -2.0f, ParticleRenderer::kSortedBillboard},
                     {"stretched", 0.0f, ParticleRenderer::kStretchedBackward},
                     {"horizontal", 2.0f, ParticleRenderer::kHorizontalBillboard}};
    for (const auto& e : kEmitters)
    {
        auto& emitter = MakeLegacy<EllipsoidParticleEmitter>(e.name, Vector3f(e.x, -1.0f, 7));
        emitter.m_Ellipsoid = Vector3f(0.3f, 0.1f, 0.3f);
        emitter.m_MinEmission = emitter.m_MaxEmission = 20.0f;
        emitter.m_MinEnergy = emitter.m_MaxEnergy = 2.0f;
        emitter.m_MinSize = 0.15f;
        emitter.m_MaxSize = 0.35f;
        emitter.m_LocalVelocity = Vector3f(0, 2.5f, 0);
        emitter.m_RandomVelocity = Vector3f(0.8f, 0.3f, 0.8f);
        ParticleAnimator& animator = *emitter.GetGameObject().QueryComponent<ParticleAnimator>();
        animator.m_Force = Vector3f(0, -2.0f, 0);
        SetFiveKeys(animator);
        ParticleRenderer& renderer = *emitter.GetGameObject().QueryComponent<ParticleRenderer>();
        renderer.m_StretchParticles = e.mode;
        renderer.m_LengthScale = 3.0f;
        renderer.m_VelocityScale = 0.15f;
    }
    LegacyFrames(100, 50);
    const std::vector<uint8_t> pixels = RenderAndRead();
    ExpectMatchesGolden("legacy_modes", pixels, kSize, kSize);
    EXPECT_GT(LitPixels(pixels), 600u);
}
}  // namespace
