// A 1,025 x 1,025 terrain (six levels) drawn by a camera into a 256 x 256
// target on the OpenGL ES device over Mesa (culling, levels, crack fixing,
// node renderers and their draws with the built-in base-map shader, to
// glFinish) within 1.3x of a bare GL loop drawing the same patches with the
// same program text, to glFinish (on GL objects of its own with the same
// vertices and index lists).
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/BuiltinTerrainShaders.h"
#include "Runtime/Terrain/PatchStrips.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/BareGL.h"
#include "bench/support/GLESBench.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TerrainDataWriter.h"

namespace
{
// Shared by the window rect, the engine's render target and the bare loop's colour, depth and
// viewport, so that both sides always fill the same number of pixels.
constexpr int kTargetSize = 256;

// The GLSL of the built-in base-map shader's one program.
std::string BaseProgramText()
{
    // Finds the shader by its table name and cuts out the text between the GLES marker and the
    // closing quote and brace. A name that is not in the table gives an empty string.
    size_t count = 0;
    const BuiltinTerrainShader* shaders = GetBuiltinTerrainShaders(count);
    for (size_t i = 0; i < count; ++i)
        if (std::string(shaders[i].name) == "Hidden/TerrainEngine/Splatmap/Diffuse-Base")
        {
            const std::string text = shaders[i].text;
            // The marker is six characters and a newline, so +7 lands on the first character of
            // the program: a marker found at 100 gives a start of 107.
            const size_t start = text.find("!!GLES\n") + 7;
            return text.substr(start, text.find("\" }", start) - start);
        }
    return std::string();
}

// One scene for both benchmarks. The constructor builds the terrain, camera and light, draws one
// engine frame, then copies the patches of that frame into plain GL buffers. After that
// EngineFrame and BareFrame can be called in any number, provided the device's state is
// invalidated between a bare frame and an engine frame.
struct TerrainFrameBench
{
    GfxDeviceGLES* device = nullptr;
    RenderTexture* target = nullptr;
    Camera* camera = nullptr;
    Terrain* terrain = nullptr;
    TerrainData* data = nullptr;
    // Empty as long as the bench is usable. Ready reads it before each benchmark, so a failure in
    // the set-up or in a bare frame skips the benchmarks that start after it.
    std::string error;
    // The bare loop's objects.
    GLuint framebuffer = 0, color = 0, depth = 0, program = 0, baseTexture = 0;
    // GL ignores a glUniform call at location -1, so a uniform that the linker dropped needs no
    // test in BareFrame.
    GLint mvpAt = -1, worldAt = -1, textureAt = -1, lightAt = -1, lightPosAt = -1;
    struct Patch
    {
        GLuint vertices;
        int mask;
        Vector3f offset;
    };
    std::vector<Patch> patches;
    // One slot for each value of a four-bit edge mask, shared by the patches with that mask. GL
    // never hands out buffer name 0, so 0 marks a list not built yet.
    GLuint indexBuffers[16] = {};
    int indexCounts[16] = {};
    // Taken once in MakeBare. It matches the engine's view because the camera is not moved after
    // the first frame; moving it would need a new matrix and a new patch list.
    Matrix4x4f viewProjection;

    TerrainFrameBench()
    {
        RegisterShaderClasses();
        RegisterSettingsClasses();
        RegisterMeshClasses();
        RegisterTextureClasses();
        RegisterTerrainClasses();
        orvex::bench::StartObjectModelEngine();
        CreateTempBufferManager();
        // An existing registry or time manager is kept, as the engine's context is shared by the
        // whole process.
        if (GetCameraRegistry() == nullptr)
            CreateCameraRegistry();
        if (GetManagerFromContext(kTimeManager) == nullptr)
            SetManagerInContext(kTimeManager,
                                Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        device = orvex::bench::StartGLESDevice(error);
        // Nothing below works without a device. Ready tests the pointer for this case before it
        // installs the device.
        if (device == nullptr)
            return;
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kTargetSize, kTargetSize));
        ScriptMapper* mapper =
            static_cast<ScriptMapper*>(Object::Produce(ScriptMapper::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kScriptMapper, mapper);
        size_t count = 0;
        const BuiltinTerrainShader* shaders = GetBuiltinTerrainShaders(count);
        // Each shader goes into the mapper under its table name before InitializeTerrainModule
        // runs. An unsupported one does not end the loop, so after several failures the error
        // names the last.
        for (size_t i = 0; i < count; ++i)
        {
            orvex::test::LogCapture quiet;
            Orvex::Material* holder = Orvex::Material::CreateMaterialFromShaderText(shaders[i].text, 0);
            if (!holder->GetShader()->IsSupported())
                error = std::string("terrain shader does not run: ") + shaders[i].name;
            mapper->GetShaders().Add(holder->GetShader(), shaders[i].name);
        }
        InitializeTerrainModule();
        // Sine times cosine stays within -1 and 1, so the heights lie between 0.15 and 0.45, with
        // 0.3 at sample (0, 0). A formula instead of random numbers gives every run the same
        // terrain.
        data = &orvex::test::MakeTerrainData("bench", {6, Vector3f(1, 60, 1), [](int x, int y) {
                                                           return 0.3f + 0.15f * std::sin(x * 0.02f) * std::cos(y * 0.017f);
                                                       }});
        // The error depends on the level alone and doubles with each one: 0.1 at level 0, 0.8 at
        // level 3, 3.2 at level 5. Changing it may change which patches are drawn, and with them
        // the work on both sides.
        orvex::test::SetPatchErrors(*data, [](int level) { return 0.1f * float(1 << level); });
        data->m_SplatDatabase.m_BaseMapResolution = 64;

        GameObject* ground = CreateGameObjectWithComponents("ground", "Transform", "Terrain", nullptr);
        terrain = ground->QueryComponent<Terrain>();
        terrain->SetMaterialType(1);
        terrain->SetTerrainData(PPtr<TerrainData>(data));
        terrain->m_SplatMapDistance = 0.0f;  // every patch with the base map: one program
        terrain->m_HeightmapPixelError = 0.5f;
        GameObject* eye = CreateGameObjectWithComponents("eye", "Transform", "Camera", nullptr);
        camera = eye->QueryComponent<Camera>();
        // Halfway along the x axis, 120 units before the terrain's near edge and looking down by
        // 0.45 radians, about 26 degrees.
        eye->GetComponentTransform().SetPosition(Vector3f(512, 160, -120));
        eye->GetComponentTransform().SetLocalRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.45f));
        // The far corners lie about 1,260 units from the eye, so the far plane cuts off none of
        // the terrain.
        camera->SetFarClipPlane(3000.0f);
        target = static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
        target->SetWidth(kTargetSize);
        target->SetHeight(kTargetSize);
        target->SetDepthFormat(2);
        target->OnAfterLoad(0);
        if (!target->Create())
            error = "no render target";
        camera->SetTargetTexture(target);
        GameObject* sun = CreateGameObjectWithComponents("sun", "Transform", "Light", nullptr);
        Light* light = sun->QueryComponent<Light>();
        light->SetType(kLightDirectional);
        sun->GetComponentTransform().SetLocalRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.9f));
        light->RecomputeDerivedData();
        // A shader or target failure ends the set-up here, before the first frame, since both
        // EngineFrame and MakeBare depend on them.
        if (!error.empty())
            return;
        // The order matters: MakeBare reads the patch renderer and the patch states that this
        // frame leaves behind.
        EngineFrame();
        MakeBare();
    }

    // Without glFinish the clock could stop once the commands were queued, and the drawing of one
    // iteration would be charged to a later one. BareFrame waits in the same way.
    void EngineFrame()
    {
        GetCameraRegistry()->RenderOffscreenCameras();
        glFinish();
    }

    // The drawn patches of the engine's frame, with GL objects of their own
    // holding the same vertices and index lists, and the same program text.
    void MakeBare()
    {
        TerrainRenderer* renderer = terrain->FindPatchRenderer(*camera);
        if (renderer == nullptr)
        {
            error = "the camera drew no terrain";
            return;
        }
        // BareFrame draws with an identity world matrix, so projection times view is already the
        // whole vertex transform.
        viewProjection = camera->GetProjectionMatrix() * camera->GetWorldToCameraMatrix();
        const Heightmap& h = data->m_Heightmap;
        // Eight floats a vertex: position at 0, normal at 3, texture coordinates at 6, hence the
        // stride of 32 bytes. The array is reused for each patch because glBufferData copies it.
        std::vector<float> vertices(size_t(8) * Heightmap::kPatchVertexCount);
        // Only the terrain's own data is set, so the vertices are filled without any adjoining
        // terrain.
        TerrainNeighbours alone;
        alone.data = data;
        for (size_t i = 0; i < renderer->GetPatchCount(); ++i)
        {
            const TerrainPatch& p = renderer->GetPatches()[i];
            // Patches that the engine did not draw are left out, or the bare loop would do more
            // work than the frame it is compared with.
            if (p.state != TerrainPatch::kDrawn)
                continue;
            h.FillPatchVertices({vertices.data(), 32}, {vertices.data() + 3, 32}, {vertices.data() + 6, 32}, p.x, p.y,
                                p.level, alone);
            // Keeps the low four bits, so the mask is always a valid index into the 16-entry
            // arrays: 19 becomes 3.
            Patch patch{0, p.edgeMask & 15, Vector3f::zero};
            glGenBuffers(1, &patch.vertices);
            glBindBuffer(GL_ARRAY_BUFFER, patch.vertices);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
            patches.push_back(patch);
            // Only the first patch with a given mask builds the list; later ones reuse the buffer.
            if (indexBuffers[patch.mask] == 0)
            {
                uint32_t n = 0;
                const uint16_t* strip = GetPatchStrip(uint32_t(patch.mask), n);
                dynamic_array<uint16_t> list(kMemTempAlloc);
                // The strip is unrolled into separate triangles because BareFrame draws
                // GL_TRIANGLES. The indices are 16-bit, hence two bytes each in the upload.
                AppendStripTriangles16(strip, n, list);
                glGenBuffers(1, &indexBuffers[patch.mask]);
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffers[patch.mask]);
                glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(list.size() * 2), list.data(), GL_STATIC_DRAW);
                indexCounts[patch.mask] = int(list.size());
            }
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        const std::vector<uint8_t> white(64 * 64 * 4, 255);
        glGenTextures(1, &baseTexture);
        glBindTexture(GL_TEXTURE_2D, baseTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
        // Only level 0 is uploaded. GL's default minifying filter reads mip levels, which would
        // leave this texture incomplete, so the linear filter is required.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glGenTextures(1, &color);
        glBindTexture(GL_TEXTURE_2D, color);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTargetSize, kTargetSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kTargetSize, kTargetSize);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        // Kept in a variable so that the default framebuffer can be bound again at once; a failure
        // is reported below together with those of the two stages.
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const std::string text = BaseProgramText();
        // Both stages are compiled from the same text, and the define in front selects which half
        // is active.
        const std::string vertexText = "#define VERTEX\n" + text;
        // The varyings come before the stage's own precision statement.
        const std::string fragmentText = "precision highp float;\n#define FRAGMENT\n" + text;
        const GLuint vertex = orvex::bench::CompileBareStage(GL_VERTEX_SHADER, vertexText.c_str());
        const GLuint fragment = orvex::bench::CompileBareStage(GL_FRAGMENT_SHADER, fragmentText.c_str());
        if (!complete || vertex == 0 || fragment == 0)
        {
            error = std::string("bare GL set-up failed:") + (complete ? "" : " framebuffer") + (vertex ? "" : " vertex") +
                    (fragment ? "" : " fragment");
            return;
        }
        // The slots 0, 1 and 3 must agree with the attribute calls in BareFrame. Bindings take
        // effect only at link time, so a later change needs a new link.
        program = orvex::bench::LinkBareProgram(
            vertex, fragment, {{0, "_glesVertex"}, {1, "_glesNormal"}, {3, "_glesMultiTexCoord0"}});
        if (program == 0)
        {
            error = "bare GL program did not link";
            return;
        }
        mvpAt = glGetUniformLocation(program, "glstate_matrix_mvp");
        worldAt = glGetUniformLocation(program, "_Object2World");
        textureAt = glGetUniformLocation(program, "_MainTex");
        lightAt = glGetUniformLocation(program, "_LightColor0");
        lightPosAt = glGetUniformLocation(program, "_WorldSpaceLightPos0");
        // The raw GL calls above changed bindings without the device's knowledge, so what it
        // remembers of the GL state has to be dropped before the next engine frame.
        device->InvalidateState();
    }

    // What a plain program does: target, clear, state, then per patch its
    // buffers, matrices and one indexed draw.
    void BareFrame()
    {
        // Engine frames run on the same context, so each bare frame sets the state it relies on
        // instead of counting on what the last frame left.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, kTargetSize, kTargetSize);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glEnable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The index buffer binding and the enabled attributes belong to the vertex array object,
        // so object 0 must be bound before any of them is set.
        glBindVertexArray(0);
        glUseProgram(program);
        glUniform1i(textureAt, 0);
        glUniform4f(lightAt, 1, 1, 1, 1);
        // A fourth component of 0 makes this a direction and not a point. Its length is close to
        // 1, as 0.78 and 0.62 squared add up to about 0.99.
        glUniform4f(lightPosAt, 0, 0.78f, 0.62f, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, baseTexture);
        Matrix4x4f world;
        world.SetIdentity();
        glUniformMatrix4fv(worldAt, 1, GL_FALSE, world.GetPtr());
        glUniformMatrix4fv(mvpAt, 1, GL_FALSE, viewProjection.GetPtr());
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glEnableVertexAttribArray(3);
        for (const Patch& patch : patches)
        {
            glBindBuffer(GL_ARRAY_BUFFER, patch.vertices);
            // Each call records the vertex buffer bound at that moment, so all three must be
            // repeated after every bind. The byte offsets 0, 12 and 24 are the float offsets 0, 3
            // and 6 used in MakeBare.
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(0));
            glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(12));
            glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(24));
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffers[patch.mask]);
            glDrawElements(GL_TRIANGLES, indexCounts[patch.mask], GL_UNSIGNED_SHORT, nullptr);
        }
        glFinish();
        // Only the first failure is kept. It does not stop the benchmark that is running, but
        // Ready will skip the next one.
        if (const GLenum failure = glGetError(); failure != GL_NO_ERROR && error.empty())
            error = "bare GL error " + std::to_string(failure);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
};

// The static bench is built on the first call, ahead of the timed loop, and shared by both
// benchmarks. The device is installed on every call because another benchmark in the process may
// have set its own in between. A null result means that the benchmark is already marked as skipped
// and must return.
TerrainFrameBench* Ready(benchmark::State& state)
{
    static TerrainFrameBench bench;
    if (bench.device != nullptr)
        SetGfxDevice(bench.device);
    if (bench.error.empty())
        return &bench;
    state.SkipWithError(bench.error.c_str());
    return nullptr;
}

void BM_TerrainCameraFrame1025Into256(benchmark::State& state)
{
    TerrainFrameBench* bench = Ready(state);
    if (bench == nullptr)
        return;
    // Bare GL calls may have run since the device last drew, so its remembered state is dropped
    // once, outside the timed loop.
    bench->device->InvalidateState();
    for (auto _ : state)
        bench->EngineFrame();
    // Both benchmarks report the length of the same list, which is the number of patches drawn in
    // the set-up frame.
    state.counters["patches"] = double(bench->patches.size());
}
BENCHMARK(BM_TerrainCameraFrame1025Into256)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_BareGLPatches1025Into256(benchmark::State& state)
{
    TerrainFrameBench* bench = Ready(state);
    if (bench == nullptr)
        return;
    for (auto _ : state)
        bench->BareFrame();
    // BareFrame sets its own state, so the device needs this only after the loop, for whoever
    // draws with it next.
    bench->device->InvalidateState();
    state.counters["patches"] = double(bench->patches.size());
}
BENCHMARK(BM_BareGLPatches1025Into256)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);
}  // namespace

// The strings must match the registered benchmark names exactly; the compiler does not tie them to
// the functions, so rename both together.
ORVEX_BENCH_TARGET_WITHIN("BM_TerrainCameraFrame1025Into256", "BM_BareGLPatches1025Into256", 1.3);
