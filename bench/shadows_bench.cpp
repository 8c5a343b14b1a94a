// Real-time shadows. A 256 x 256 frame of 200 mesh renderers (spheres of 200
// to 500 triangles on a plane) under one directional light with two soft
// cascades collected on the screen, rendered by the camera registry on the
// OpenGL ES 3 device over Mesa to glFinish, against the same frame with the
// light's shadows off. And the caster culling of 10,000 renderers for one
// directional light on 2 job workers against 1.
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/BuiltinCameraShaders.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/ShadowCulling.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/GLESBench.h"
#include "bench/support/ObjectModelEngine.h"
#include "bench/support/RenderingEngine.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/ShadowCasterPass.h"

namespace
{
constexpr int kSize = 256;
// Counts the ground plane too, so the scene loop makes 199 spheres.
constexpr int kRendererCount = 200;
constexpr float kPi = 3.14159265358979f;

// Lit by the main light times its collected shadow (sampled from the
// screen texture), or unshadowed; a plain shadow caster.
std::string ShaderText()
{
    // Builds one variant of the lit program. Both variants share the whole source except the
    // shadow text, which is pasted between the declaration of atten and its use and so must
    // consist of complete GLSL statements. With an empty text atten stays 1.0.
    auto program = [](const char* keywords, const char* shadow) {
        return std::string("SubProgram \"gles3 \" { ") + keywords +
               " \"!!GLES3\n#version 300 es\n"
               "#ifdef VERTEX\n"
               "uniform mat4 glstate_matrix_mvp;\n"
               "uniform mat4 _Object2World;\n"
               "in vec4 _glesVertex;\n"
               "in vec3 _glesNormal;\n"
               "in vec4 _glesMultiTexCoord0;\n"
               "out vec2 uv;\n"
               "out vec3 normal;\n"
               "out vec4 clip;\n"
               "void main() {\n"
               "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
               "  clip = gl_Position;\n"
               "  normal = (_Object2World * vec4(_glesNormal, 0.0)).xyz;\n"
               "  uv = _glesMultiTexCoord0.xy;\n"
               "}\n"
               "#endif\n"
               "#ifdef FRAGMENT\n"
               "precision highp float;\n"
               "in vec2 uv;\n"
               "in vec3 normal;\n"
               "in vec4 clip;\n"
               "uniform sampler2D _MainTex;\n"
               "uniform sampler2D _ShadowMapTexture;\n"
               "uniform vec4 _Color;\n"
               "uniform vec4 _LightColor0;\n"
               "uniform vec4 _WorldSpaceLightPos0;\n"
               "out vec4 color;\n"
               "void main() {\n"
               "  float atten = 1.0;\n" +
               shadow +
               "  float ndotl = max(0.0, dot(normalize(normal), _WorldSpaceLightPos0.xyz));\n"
               "  vec3 albedo = texture(_MainTex, uv).rgb * _Color.rgb;\n"
               "  color = vec4(albedo * (_LightColor0.rgb * ndotl * atten + 0.15), 1.0);\n"
               "}\n"
               "#endif\n"
               "\" } ";
    };
    // The first variant has no keywords and the second asks for SHADOWS_SCREEN, so the light's
    // shadow setting can decide which one draws. The second divides clip by w per fragment and
    // maps -1..1 to 0..1 to find its place in the screen texture: x = 2 with w = 4 gives 0.5, then
    // 0.75. The caster pass is appended as a separate pass of the same subshader.
    return "Shader \"Bench/Shadowed\" { Properties { _MainTex (\"t\", 2D) = \"white\" {}"
           " _Color (\"c\", Color) = (1, 1, 1, 1) } SubShader {"
           " Pass { Tags { \"LightMode\" = \"ForwardBase\" } ZWrite On ZTest LEqual Program \"vp\" { " +
           program("", "") +
           program("Keywords { \"SHADOWS_SCREEN\" }",
                   "  atten = texture(_ShadowMapTexture, clip.xy / clip.w * 0.5 + 0.5).r;\n") +
           "} }" +
           orvex::test::ShadowCasterPassText() + " } }";
}

// Makes (rings + 1) * (segments + 1) vertices and 2 * rings * segments triangles; 10 rings and 10
// segments give 121 and 200. The first and last vertex of a ring share a position but not a
// texture coordinate, so the texture closes at the seam instead of running backwards.
void BuildSphere(Mesh& mesh, int rings, int segments, float radius)
{
    std::vector<Vector3f> positions, normals;
    std::vector<Vector2f> uv;
    std::vector<int32_t> triangles;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segments; ++s)
        {
            const float theta = kPi * float(r) / float(rings), phi = 2 * kPi * float(s) / float(segments);
            // A unit vector, so it is the normal as it stands and the position once scaled by the
            // radius. Ring 0 is the pole at +y and the last ring the pole at -y.
            const Vector3f n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            positions.push_back(n * radius);
            normals.push_back(n);
            uv.push_back(Vector2f(float(s) / float(segments), float(r) / float(rings)));
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s)
        {
            // a is the vertex at ring r and segment s, b the one below it on the next ring. With
            // 10 segments, r = 1 and s = 2 give a = 13 and b = 24. The quad is split along the
            // edge from a + 1 to b. At the poles one of its two triangles has no area, but it
            // still counts towards the triangle total.
            const int32_t a = r * (segments + 1) + s, b = a + segments + 1;
            for (int32_t i : {a, a + 1, b, a + 1, b + 1, b})
                triangles.push_back(i);
        }
    orvex::test::BuildMesh(mesh, positions, triangles, normals, uv);
}

GameObject& MakeObject(const char* name, const Vector3f& position)
{
    // The null pointer ends the variable list of component names.
    GameObject& go = *CreateGameObjectWithComponents(name, "Transform", nullptr);
    go.GetComponentTransform().SetLocalPosition(position);
    return go;
}

// Adds a filter and a renderer to a new object. The mesh and material are shared between objects,
// and the renderer is returned so that a caller can go on to change its object.
MeshRenderer& MakeMeshObject(Mesh& mesh, Orvex::Material* material, const Vector3f& position)
{
    GameObject& go = MakeObject("node", position);
    static_cast<MeshFilter*>(AddComponent(go, MeshFilter::kClassID))->SetSharedMesh(PPtr<Mesh>(&mesh));
    MeshRenderer& renderer = *static_cast<MeshRenderer*>(AddComponent(go, MeshRenderer::kClassID));
    // The material slot has to exist before slot 0 is filled.
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(material, 0);
    return renderer;
}

struct ShadowBench
{
    GfxDeviceGLES* device = nullptr;
    RenderTexture* target = nullptr;
    Light* sun = nullptr;
    // Empty means the scene is usable. Setup steps that fail put their message here and return
    // early, and Ready() turns it into a skipped benchmark.
    std::string error;

    ShadowBench()
    {
        orvex::bench::StartRenderingEngine();
        SetManagerInContext(kTimeManager, Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        if (GetCameraRegistry() == nullptr)
            CreateCameraRegistry();
        // Without a device the constructor ends here, leaving target and sun null.
        device = orvex::bench::StartGLESDevice(error, kGLES30);
        if (device == nullptr)
            return;
        if (GetJobQueue() == nullptr)
            CreateJobQueue();
        // The collection shader by its name, as a game's name map lists it.
        ScriptMapper& mapper =
            *static_cast<ScriptMapper*>(Object::Produce(ScriptMapper::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kScriptMapper, &mapper);
        // The material is made only to get a shader out of the text; the mapper then lists that
        // shader under the name it is looked up by.
        Orvex::Material* collect = Orvex::Material::CreateMaterialFromShaderText(GetCollectShadowsShaderText(), 0);
        mapper.GetShaders().Add(collect->GetShader(), "Hidden/Internal-PrePassCollectShadows");
        // A reference to the process-wide capabilities, so these changes stay in force for every
        // later benchmark in this program.
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.hasScreenSpaceShadows = true;
        // Raises a low figure and keeps a high one: 256 becomes 512, 2048 stays.
        caps.videoMemoryMB = std::max(caps.videoMemoryMB, 512.0f);
        QualitySettings& quality =
            *static_cast<QualitySettings*>(Object::Produce(QualitySettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kQualitySettings, &quality);
        // Leaves exactly one level, so index 0 is the only valid one. The reference below is taken
        // after this call because assign invalidates references into the vector.
        quality.GetLevels().assign(1, QualitySettings::GetDefaultLevel(5));
        QualitySettings::QualityLevel& level = quality.GetLevels()[0];
        level.shadows = 2;
        level.shadowCascades = 2;
        // Half the camera's far plane of 60, so the far part of the view lies beyond the shadow
        // range.
        level.shadowDistance = 30.0f;
        level.shadowResolution = 2;
        quality.SetCurrentIndex(0);
        // Comes last because the scene is built on the device, capabilities and quality level set
        // up above.
        MakeScene();
    }
    void MakeScene()
    {
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kSize, kSize));
        target = static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
        target->SetWidth(kSize);
        target->SetHeight(kSize);
        target->SetDepthFormat(2);
        // The size and depth format are set first, so that loading and creation see them.
        target->OnAfterLoad(0);
        if (!target->Create())
        {
            error = "no render texture";
            return;
        }
        GameObject& eye = MakeObject("eye", Vector3f(0.0f, 9.0f, -14.0f));
        // 0.55 radians is about 31.5 degrees. With +z as the forward direction, the centre ray
        // from height 9 meets the ground 9 / tan(0.55), about 14.7 units, ahead, which is near z =
        // 0.7 and close to the middle of the plane.
        eye.GetComponentTransform().SetLocalRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.55f));
        Camera& camera = *static_cast<Camera*>(AddComponent(eye, Camera::kClassID));
        camera.SetClearFlags(Camera::kClearSolidColor);
        camera.SetBackgroundColor(ColorRGBAf(0.1f, 0.1f, 0.15f, 1.0f));
        camera.SetFarClipPlane(60.0f);
        camera.SetTargetTexture(target);
        // Clears the bit of kCasterLayer. Without this the 10,000 culling boxes, once made, would
        // join the timed frames. The two places must change together.
        camera.SetCullingMask(~(1u << 30));
        GetRenderSettings().SetFlatAmbient(ColorRGBAf(0.15f, 0.15f, 0.15f, 1.0f));

        GameObject& sunObject = MakeObject("sun", Vector3f::zero);
        sun = static_cast<Light*>(AddComponent(sunObject, Light::kClassID));
        sun->SetType(kLightDirectional);
        sun->SetColor(ColorRGBAf(1.0f, 0.95f, 0.85f, 1.0f));
        sun->SetShadowBias(0.2f, 0.4f);
        // The right-hand rotation applies first: a tilt of 0.8 radians about x, then a turn of 2.6
        // about y.
        sunObject.GetComponentTransform().SetLocalRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 2.6f) *
                                                           AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.8f));
        // Called after the type, colour and rotation are set, so that the derived data is computed
        // from the final values.
        sun->RecomputeDerivedData();

        // Must exist before the material is created, so that messages logged while the shader is
        // parsed end up in the error text.
        orvex::test::LogCapture parseLog;
        Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(ShaderText(), 0);
        if (!material->GetShader()->IsSupported())
        {
            error = "shader not supported: " + parseLog.AllText();
            return;
        }
        Texture2D& texture =
            *static_cast<Texture2D*>(Object::Produce(Texture2D::kClassID, 0, kMemBaseObject, kCreateDefault));
        texture.InitTexture(8, 8, kTexFormatRGBA32);
        std::vector<ColorRGBAf> colors(64);
        // A checkerboard: i = 0 is white, i = 1 blue, and i = 8, the start of the next row, gives
        // 1 + 8 = 9 and is blue again.
        for (int i = 0; i < 64; ++i)
            colors[size_t(i)] = ((i / 8 + i) % 2 == 0) ? ColorRGBAf(1, 1, 1, 1) : ColorRGBAf(0.3f, 0.5f, 0.9f, 1);
        texture.SetPixels(0, 0, 8, 8, 64, colors.data());
        texture.UpdateImageData();
        material->SetTexture(FastPropertyName::FromText("_MainTex"), &texture);

        Mesh* spheres[4];
        // 10, 15, 20 and 25 segments on 10 rings give 200, 300, 400 and 500 triangles.
        for (int k = 0; k < 4; ++k)
        {
            spheres[k] = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
            BuildSphere(*spheres[k], 10, 10 + 5 * k, 0.4f);
        }
        Mesh& plane = *static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildMesh(plane, {Vector3f(-12, 0, -12), Vector3f(-12, 0, 12), Vector3f(12, 0, 12), Vector3f(12, 0, -12)},
                               {0, 1, 2, 0, 2, 3}, {Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0)},
                               {Vector2f(0, 0), Vector2f(0, 4), Vector2f(4, 4), Vector2f(4, 0)});
        MakeMeshObject(plane, material, Vector3f::zero);
        // 20 x 10 spheres above the plane, the last one being the plane.
        for (int i = 0; i < kRendererCount - 1; ++i)
        {
            // For i = 45 this gives column 5, row 2 and mesh 1, placed at x = -4.5, y = 0.5, z =
            // -0.8. The lowest centres are at 0.5 with a radius of 0.4, so no sphere touches the
            // plane. The last i is 198, which leaves the final cell of the grid empty.
            const int column = i % 20, row = i / 20;
            MakeMeshObject(*spheres[i % 4], material,
                           Vector3f(-9.5f + float(column), 0.5f + 0.3f * float(i % 3), -4.0f + 1.6f * float(row)));
        }
        // Brings the renderers up to date once all objects are in place. Frame() doesn't repeat
        // this, as nothing in the scene moves between frames.
        UpdateAllRenderers();
    }

    void Frame()
    {
        GetCameraRegistry()->RenderOffscreenCameras();
        // Blocks until the GL commands are complete, so a timed frame covers the drawing itself
        // and not just its submission.
        glFinish();
    }
};

ShadowBench* Ready(benchmark::State& state)
{
    // Built on the first call and kept for the whole process. A failed setup isn't tried again;
    // each later benchmark is skipped with the same message.
    static ShadowBench bench;
    if (bench.error.empty())
        return &bench;
    state.SkipWithError(bench.error.c_str());
    return nullptr;
}

void RunFrames(benchmark::State& state, int shadowType)
{
    ShadowBench* bench = Ready(state);
    if (bench == nullptr)
        return;
    // The sun is shared by all benchmarks here, so each run sets the shadow type it needs instead
    // of relying on what the previous one left.
    bench->sun->SetShadowType(shadowType);
    bench->device->InvalidateState();
    // An untimed frame after the switch, so that work done only on the first frame with this
    // setting stays out of the measurement.
    bench->Frame();
    for (auto _ : state)
        bench->Frame();
    // The counters are cleared and a single extra frame is drawn after timing, so the reported
    // casters and draws are per frame whatever the iteration count.
    bench->device->GetFrameStats().ResetCounters();
    bench->Frame();
    state.counters["shadow casters"] = bench->device->GetFrameStats().shadowCasters;
    state.counters["draws"] = bench->device->GetFrameStats().drawCalls;
}

void BM_FrameWithSoftCascadedShadows(benchmark::State& state)
{
    RunFrames(state, 2);
}
BENCHMARK(BM_FrameWithSoftCascadedShadows)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<1000, 3>);

void BM_FrameWithoutShadows(benchmark::State& state)
{
    RunFrames(state, 0);
}
BENCHMARK(BM_FrameWithoutShadows)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<1000, 3>);

// ---- caster culling

// The sun's caster culling for a disabled camera that sees every layer: the
// frame's 200 renderers and 10,000 boxes on a layer of their own (which the
// rendering camera leaves out).
constexpr int kCasterCount = 10000;
constexpr int kCasterLayer = 30;

struct CasterCulling
{
    Camera* camera = nullptr;
    // Filled once in the constructor, then used again by every timed culling pass, so camera
    // culling itself is not part of the measurement.
    CameraCullOutput output;
    explicit CasterCulling(ShadowBench& bench)
    {
        // A fixed seed, so repeated runs with the same C library place the casters alike.
        std::srand(7);
        auto random = [](float low, float high) { return low + (high - low) * float(std::rand()) / float(RAND_MAX); };
        Mesh* box = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        // Four rings of four segments: a coarse shape of 32 triangles whose extent is one unit
        // along each axis.
        BuildSphere(*box, 4, 4, 0.5f);
        Orvex::Material* material = Orvex::Material::CreateMaterialFromShaderText(ShaderText(), 0);
        for (int i = 0; i < kCasterCount; ++i)
        {
            MeshRenderer& renderer =
                MakeMeshObject(*box, material, Vector3f(random(-60, 60), random(0, 10), random(-20, 80)));
            // Moves the object to the layer that the rendering camera masks out, which keeps it
            // out of the frame benchmarks whatever order they run in.
            renderer.GetGameObject().SetLayer(kCasterLayer);
        }
        UpdateAllRenderers();
        GameObject& eye = MakeObject("caster eye", Vector3f(0.0f, 9.0f, -14.0f));
        eye.GetComponentTransform().SetLocalRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.55f));
        camera = static_cast<Camera*>(AddComponent(eye, Camera::kClassID));
        camera->SetFarClipPlane(60.0f);
        camera->SetTargetTexture(bench.target);
        // CullForRender is called on this camera directly, so it doesn't have to be enabled.
        camera->SetEnabled(false);
        // Needed before culling: the benchmark without shadows may have left the sun at type 0,
        // and this culling is meant to find a shadowed light.
        bench.sun->SetShadowType(2);
        camera->CullForRender(nullptr, nullptr, output);
        // Waits for the culling jobs, so the output is complete before it is read and no job of
        // this pass is left when the queue is later replaced.
        output.SyncJobs();
    }
};

CasterCulling* ReadyCasters(benchmark::State& state)
{
    ShadowBench* bench = Ready(state);
    if (bench == nullptr)
        return nullptr;
    // Reached only with a working bench, whose sun and target the constructor uses. It runs once,
    // so both worker counts cull the same scene from the same output.
    static CasterCulling culling(*bench);
    // CullCasters takes element 0 without a check of its own and relies on this one.
    if (culling.output.shadowedLights.empty())
    {
        state.SkipWithError("no shadowed light");
        return nullptr;
    }
    return &culling;
}

// The queue rebuilt with the worker count for the measurement, and the
// default one back afterwards.
void CullCasters(benchmark::State& state, unsigned workers)
{
    CasterCulling* culling = ReadyCasters(state);
    if (culling == nullptr)
        return;
    // The culling setup has already waited for its jobs, so the old queue can be replaced here,
    // outside the timed loop.
    DestroyJobQueue();
    CreateJobQueue(workers);
    ShadowedLight& sun = *culling->output.shadowedLights[0];
    for (auto _ : state)
    {
        CullShadowCastersDirectional(1, *culling->camera, culling->output);
        // Without this wait the loop would time little more than the scheduling, and the next pass
        // could start on lists that are still being written.
        SyncFence(sun.fence);
    }
    // Read after the last fence has been waited for, so the counts are final. They come from the
    // last pass alone and are not summed over iterations.
    int casters = 0;
    for (int k = 0; k < kCullListCount; ++k)
        casters += sun.casterCounts[k];
    state.counters["casters"] = casters;
    DestroyJobQueue();
    CreateJobQueue();
}

void BM_CasterCullingOneWorker(benchmark::State& state)
{
    CullCasters(state, 1);
}
BENCHMARK(BM_CasterCullingOneWorker)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_CasterCullingTwoWorkers(benchmark::State& state)
{
    CullCasters(state, 2);
}
BENCHMARK(BM_CasterCullingTwoWorkers)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);
}

// With an unshadowed frame of 4 ms, for example, the shadowed one may take up to 12 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_FrameWithSoftCascadedShadows", "BM_FrameWithoutShadows", 3.0);
// Twice as fast would be perfect scaling, so 1.6 leaves room for scheduling and serial work: 500
// microseconds on one worker must fall to about 312 on two.
ORVEX_BENCH_TARGET_FASTER("BM_CasterCullingTwoWorkers", "BM_CasterCullingOneWorker", 1.6);
