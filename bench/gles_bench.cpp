// The OpenGL ES device's state cache on Mesa: a redundant call filtered by
// the cache against the same GL call made unfiltered, a state object set
// again and a known render-target set-up's framebuffer against their
// absolute budgets; an unchanged uniform through the uniform cache against
// the GL call, and a pooled buffer taken and given back against its budget;
// a program made again from the program-binary cache against compiling it;
// a thousand draws through the device against the same GL calls by hand;
// a fixed-function key found in the cache, barriers with none pending and a
// skinning request queued against their budgets, and a mesh skinned by
// transform feedback against the same pass by hand.
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GPUSkinning.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/FixedFunctionGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/UniformValueCacheGLES.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"
#include "tests/support/GLTestContext.h"

namespace
{
// Calls per iteration of the absolute budgets: a clock read costs more than
// the budget of one call, so a batch is timed against the batch's budget.
constexpr int kBatch = 1000;

const char* const kVertexShader =
    "attribute vec4 position;\n"
    "void main() { gl_Position = position; }\n";
const char* const kFragmentShader =
    "precision mediump float;\n"
    "uniform vec4 tint;\n"
    "void main() { gl_FragColor = tint; }\n";

// An OpenGL ES 3 device on the tests' context (its process-wide one), with a
// texture, a linked program, a blend state and a two-colour set-up with
// depth among a few others.
struct GLESBench
{
    GfxDeviceGLES* device = nullptr;
    GLuint texture = 0;
    GLuint program = 0;
    GLint tintLocation = -1;
    const DeviceBlendState* blend = nullptr;
    RenderTargetSetup setup;

    std::string cachesFolder;

    GLESBench()
    {
        // The program-binary cache in a folder of the run's own (file paths
        // go through the file system).
        InitializeFileSystem();
        char pattern[] = "/tmp/orvex-gles-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
        {
            cachesFolder = pattern;
            SetCachesPath(pattern);
            // The driver's own shader cache there too (before the context).
            setenv("MESA_SHADER_CACHE_DIR", (cachesFolder + "/mesa").c_str(), 1);
        }
        if (!orvex::test::MakeTestGLContextCurrent())
            return;
        GfxDevice* made = CreateGfxDeviceGLES(kGLES30);
        if (made == nullptr)
            return;
        GfxDeviceGLES& gles = *static_cast<GfxDeviceGLES*>(made);
        GLApi& api = gles.GetApi();
        texture = api.CreateTexture(kTexDim2D);
        GLuint vertex = api.CreateShader(kGLStageVertex, kVertexShader);
        GLuint fragment = api.CreateShader(kGLStageFragment, kFragmentShader);
        const bool vertexCompiled = api.CheckShader(vertex);
        const bool fragmentCompiled = api.CheckShader(fragment);
        if (!vertexCompiled || !fragmentCompiled)
            return;
        GLuint linked = api.CreateProgram(vertex, 0, 0, 0, fragment);
        api.glLinkProgram(linked);
        api.DeleteShader(vertex);
        api.DeleteShader(fragment);
        if (!api.CheckProgram(linked))
            return;
        program = linked;
        tintLocation = api.glGetUniformLocation(linked, "tint");
        if (tintLocation < 0)
            return;
        GfxBlendState blendState;
        blendState.renderTargetWriteMask = 15;
        blend = gles.CreateBlendState(blendState);
        // Set-ups of one to three targets, the measured one last.
        RenderSurfaceBase* surfaces[4];
        for (RenderSurfaceBase*& surface : surfaces)
            surface = gles.CreateRenderColorSurface(gles.CreateTextureID(), 64, 64, 1, 1, kTexDim2D, 0, 0);
        // A 24-bit depth renderbuffer.
        RenderSurfaceBase* depth = gles.CreateRenderDepthSurface(TextureID(), 64, 64, 1, kTexDim2D, 2, 0);
        RenderTargetStateGLES& targets = gles.GetRenderTargetState();
        for (int colors = 1; colors <= 3; ++colors)
            for (int first = 0; first + colors <= 4; ++first)
            {
                RenderTargetSetup other;
                for (int at = 0; at < colors; ++at)
                    other.color[other.colorCount++] = surfaces[first + at];
                targets.GetFramebuffer(other);
            }
        setup.color[setup.colorCount++] = surfaces[0];
        setup.color[setup.colorCount++] = surfaces[1];
        setup.depth = depth;
        targets.GetFramebuffer(setup);
        device = &gles;
    }
    ~GLESBench()
    {
        if (!cachesFolder.empty())
            DeletePathRecursive(cachesFolder);
        CleanupFileSystem();
    }
};

GLESBench* ReadyBench(benchmark::State& state)
{
    static GLESBench bench;
    if (bench.device != nullptr)
        return &bench;
    state.SkipWithError("no OpenGL ES 3 device");
    return nullptr;
}

// ---- a redundant call, filtered against unfiltered

// Repeats the call, after a first one that leaves GL in the state it sets.
template <class Call>
void RepeatCall(benchmark::State& state, Call call)
{
    GLESBench* bench = ReadyBench(state);
    if (bench == nullptr)
        return;
    GLApi& api = bench->device->GetApi();
    api.ActiveTexture(0);
    call(*bench, api);
    for (auto _ : state)
        call(*bench, api);
}

void BM_BindTextureFiltered(benchmark::State& state)
{
    RepeatCall(state, [](GLESBench& bench, GLApi& api) { api.BindTexture(bench.texture, kTexDim2D); });
}
void BM_BindTextureUnfiltered(benchmark::State& state)
{
    RepeatCall(state, [](GLESBench& bench, GLApi& api) { api.glBindTexture(GL_TEXTURE_2D, bench.texture); });
}
BENCHMARK(BM_BindTextureFiltered)->Apply(orvex::bench::Measure<300, 3>);
BENCHMARK(BM_BindTextureUnfiltered)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_FASTER("BM_BindTextureFiltered", "BM_BindTextureUnfiltered", 10.0);

void BM_EnableFiltered(benchmark::State& state)
{
    RepeatCall(state, [](GLESBench&, GLApi& api) { api.Enable(kGLBlend); });
}
void BM_EnableUnfiltered(benchmark::State& state)
{
    RepeatCall(state, [](GLESBench&, GLApi& api) { api.glEnable(GL_BLEND); });
}
BENCHMARK(BM_EnableFiltered)->Apply(orvex::bench::Measure<300, 3>);
BENCHMARK(BM_EnableUnfiltered)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_FASTER("BM_EnableFiltered", "BM_EnableUnfiltered", 10.0);

void BM_UseProgramFiltered(benchmark::State& state)
{
    RepeatCall(state, [](GLESBench& bench, GLApi& api) { api.UseProgram(bench.program); });
}
void BM_UseProgramUnfiltered(benchmark::State& state)
{
    RepeatCall(state, [](GLESBench& bench, GLApi& api) { api.glUseProgram(bench.program); });
}
BENCHMARK(BM_UseProgramFiltered)->Apply(orvex::bench::Measure<300, 3>);
BENCHMARK(BM_UseProgramUnfiltered)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_FASTER("BM_UseProgramFiltered", "BM_UseProgramUnfiltered", 10.0);

// ---- absolute budgets, a batch of calls against the batch's time

// The current blend object set again, through the device's interface.
void BM_SetCurrentBlendState(benchmark::State& state)
{
    GLESBench* bench = ReadyBench(state);
    if (bench == nullptr)
        return;
    GfxDevice& device = *bench->device;
    const DeviceBlendState* blend = bench->blend;
    device.SetBlendState(blend, 0.0f);
    for (auto _ : state)
        for (int call = 0; call < kBatch; ++call)
        {
            orvex::bench::HideValue(blend);
            device.SetBlendState(blend, 0.0f);
        }
}
BENCHMARK(BM_SetCurrentBlendState)->Apply(orvex::bench::Measure<300, 3>);

// Five nanoseconds a call.
void BM_FiveNanosecondsPerCall(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(5 * kBatch));
}
BENCHMARK(BM_FiveNanosecondsPerCall)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_SetCurrentBlendState", "BM_FiveNanosecondsPerCall", 1.0);

// The framebuffer of a two-colour set-up with depth, made before, among
// eleven others.
void BM_GetFramebufferKnown(benchmark::State& state)
{
    GLESBench* bench = ReadyBench(state);
    if (bench == nullptr)
        return;
    RenderTargetStateGLES& targets = bench->device->GetRenderTargetState();
    RenderTargetSetup& setup = bench->setup;
    for (auto _ : state)
        for (int call = 0; call < kBatch; ++call)
        {
            benchmark::DoNotOptimize(setup);
            benchmark::DoNotOptimize(targets.GetFramebuffer(setup));
        }
}
BENCHMARK(BM_GetFramebufferKnown)->Apply(orvex::bench::Measure<300, 3>);

// A hundred nanoseconds a call.
void BM_HundredNanosecondsPerCall(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(100 * kBatch));
}
BENCHMARK(BM_HundredNanosecondsPerCall)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_GetFramebufferKnown", "BM_HundredNanosecondsPerCall", 1.0);

// ---- an unchanged uniform, cached against the GL call

void BM_UniformSet4Cached(benchmark::State& state)
{
    GLESBench* bench = ReadyBench(state);
    if (bench == nullptr)
        return;
    GLApi& api = bench->device->GetApi();
    api.UseProgram(bench->program);
    GpuProgramParameters parameters;
    parameters.AddValueParameter(bench->tintLocation, kGpuParameterFloat, 4, "tint", -1, nullptr);
    UniformValueCacheGLES cache;
    cache.Create(api, parameters, -1, -1);
    const float tint[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    cache.Set4(false, bench->tintLocation, tint);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(tint);
        cache.Set4(false, bench->tintLocation, tint);
    }
}
void BM_UniformSet4Uncached(benchmark::State& state)
{
    GLESBench* bench = ReadyBench(state);
    if (bench == nullptr)
        return;
    GLApi& api = bench->device->GetApi();
    api.UseProgram(bench->program);
    const float tint[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(tint);
        api.glUniform4fv(bench->tintLocation, 1, tint);
    }
}
BENCHMARK(BM_UniformSet4Cached)->Apply(orvex::bench::Measure<300, 3>);
BENCHMARK(BM_UniformSet4Uncached)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_FASTER("BM_UniformSet4Cached", "BM_UniformSet4Uncached", 10.0);

// ---- a pooled buffer taken and given back

void BM_AcquireReleaseBuffer(benchmark::State& state)
{
    if (ReadyBench(state) == nullptr)
        return;
    BufferPoolGLES& pool = BufferPoolGLES::Get();
    pool.ReleaseBuffer(pool.AcquireBuffer(1500, kDataBufferDynamicVertices));
    for (auto _ : state)
        for (int call = 0; call < kBatch; ++call)
        {
            DataBufferGLES* buffer = pool.AcquireBuffer(1500, kDataBufferDynamicVertices);
            orvex::bench::KeepValue(buffer);
            pool.ReleaseBuffer(buffer);
        }
}
BENCHMARK(BM_AcquireReleaseBuffer)->Apply(orvex::bench::Measure<300, 3>);

// A hundred and fifty nanoseconds a pair.
void BM_HundredFiftyNanosecondsPerPair(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(150 * kBatch));
}
BENCHMARK(BM_HundredFiftyNanosecondsPerPair)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_AcquireReleaseBuffer", "BM_HundredFiftyNanosecondsPerPair", 1.0);

// ---- a program from the binary cache against compiling it

const char* const kLitProgram =
    "#ifdef VERTEX\n"
    "attribute vec4 _glesVertex;\n"
    "attribute vec3 _glesNormal;\n"
    "attribute vec4 _glesMultiTexCoord0;\n"
    "uniform mat4 mvp;\n"
    "varying vec2 uv;\n"
    "varying float light;\n"
    "void main() {\n"
    "  gl_Position = mvp * _glesVertex;\n"
    "  uv = _glesMultiTexCoord0.xy;\n"
    "  light = max(dot(normalize(_glesNormal), vec3(0.0, 0.0, 1.0)), 0.0);\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision mediump float;\n"
    "uniform sampler2D tex;\n"
    "uniform vec4 tint;\n"
    "varying vec2 uv;\n"
    "varying float light;\n"
    "void main() { gl_FragColor = texture2D(tex, uv) * tint * light; }\n"
    "#endif\n";

// Links the program and deletes it again, from the binary cache or compiled.
// Compiled texts differ by a comment each time: the driver keeps compiled
// shaders by their text (Mesa's shader cache), which would stand in for
// compiling.
void LinkProgram(benchmark::State& state, bool cached)
{
    GLESBench* bench = ReadyBench(state);
    if (bench == nullptr)
        return;
    GraphicsCapsGLES& gles = GetGraphicsCaps().gles;
    if (cached && !gles.useProgramBinaryCache)
    {
        state.SkipWithError("no program-binary cache");
        return;
    }
    GLApi& api = bench->device->GetApi();
    GlslStageTexts texts = SplitGlslStages(kLitProgram);
    const std::string vertex = texts.vertex;
    const std::string fragment = texts.fragment;
    const bool saved = gles.useProgramBinaryCache;
    gles.useProgramBinaryCache = cached;
    static uint64_t variant = 0;  // across repetitions too
    for (auto _ : state)
    {
        if (!cached)
        {
            const std::string comment = "\n// " + std::to_string(++variant);
            texts.vertex = vertex + comment;
            texts.fragment = fragment + comment;
        }
        ChannelAssignments layout;
        GlslLinkedProgram linked;
        if (!CompileAndLinkGlsl(api, texts, layout, linked))
        {
            state.SkipWithError("the program did not link");
            break;
        }
        DestroyLinkedGlsl(api, linked);
    }
    gles.useProgramBinaryCache = saved;
}
void BM_ProgramFromBinaryCache(benchmark::State& state)
{
    LinkProgram(state, true);
}
void BM_ProgramCompiled(benchmark::State& state)
{
    LinkProgram(state, false);
}
BENCHMARK(BM_ProgramFromBinaryCache)->Apply(orvex::bench::Measure<500, 3>);
BENCHMARK(BM_ProgramCompiled)->Apply(orvex::bench::Measure<500, 3>);
ORVEX_BENCH_TARGET_FASTER("BM_ProgramFromBinaryCache", "BM_ProgramCompiled", 3.0);

// ---- draws through the device against hand-written GL

const char* const kMvpProgram =
    "!!GLES3\n"
    "#ifdef VERTEX\n"
    "attribute vec4 _glesVertex;\n"
    "uniform mat4 glstate_matrix_mvp;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision mediump float;\n"
    "void main() { gl_FragColor = vec4(1.0); }\n"
    "#endif\n";

// A small indexed mesh (eight corners, twelve small triangles) and a program
// reading the MVP, drawn into one 64 x 64 colour target; made once.
struct DrawBench
{
    GLESBench& bench;
    CreateGpuProgramOutput output;
    GpuProgram* program = nullptr;
    VertexBuffer* vertices = nullptr;
    IndexBuffer* indices = nullptr;
    VertexDeclaration* declaration = nullptr;
    VertexStreamSource stream;
    MeshDrawRange range;
    GLint mvpLocation = -1;

    explicit DrawBench(GLESBench& b) : bench(b)
    {
        GfxDeviceGLES& device = *bench.device;
        // The per-draw matrices are found by their built-in names.
        InitializePropertyNames();
        program = device.CreateGpuProgram(kMvpProgram, output);
        if (program == nullptr || !program->IsSupported())
            return;
        const float corners[] = {-0.1f, -0.1f, 0, 0.1f, -0.1f, 0, 0.1f, 0.1f, 0, -0.1f, 0.1f, 0,
                                 -0.2f, -0.2f, 0, 0.2f, -0.2f, 0, 0.2f, 0.2f, 0, -0.2f, 0.2f, 0};
        const uint16_t triangles[36] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                        1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
        vertices = device.CreateVertexBuffer();
        device.UpdateVertexBuffer(vertices, 0, 0, sizeof(corners), corners);
        indices = device.CreateIndexBuffer();
        device.UpdateIndexBuffer(indices, 0, 0, sizeof(triangles), triangles);
        ChannelInfo layout[kVertexChannelCount];
        layout[0] = ChannelInfo{0, 0, 0, 3};
        declaration = device.GetVertexDeclaration(layout);
        stream.buffer = vertices;
        stream.stride = 12;
        range.indexCount = 36;
        range.vertexCount = 8;
        mvpLocation = output.GetParameters().GetPerDrawMatrix(0).index;
    }
    bool Ready() const { return program != nullptr && program->IsSupported() && mvpLocation >= 0; }
    // The target, the raster state and the program, as a pass sets them.
    void Prepare()
    {
        GfxDeviceGLES& device = *bench.device;
        RenderTargetSetup single;
        single.color[single.colorCount++] = bench.setup.color[0];
        device.SetRenderTargets(single);
        GfxRasterState noCull;
        noCull.cullMode = kCullOff;
        device.SetRasterState(device.CreateRasterState(noCull));
        // The MVP is the identity, as the hand-written draws send it.
        device.SetProjectionMatrix(Matrix4x4f::identity);
        device.SetViewMatrix(Matrix4x4f::identity);
        GpuProgram* programs[kShaderTypeCount] = {program};
        const GpuProgramParameters* tables[kShaderTypeCount] = {&output.GetParameters()};
        const uint8_t* buffers[kShaderTypeCount] = {};
        device.SetShadersThreadable(programs, tables, buffers);
        device.BeforeDrawCall();
    }
};

DrawBench* ReadyDrawBench(benchmark::State& state)
{
    GLESBench* bench = ReadyBench(state);
    if (bench == nullptr)
        return nullptr;
    static DrawBench draws(*bench);
    if (draws.Ready())
    {
        draws.Prepare();
        return &draws;
    }
    state.SkipWithError("the draw program did not link");
    return nullptr;
}

// Each iteration: a thousand draws, then waiting for GL to finish them.
void BM_DrawBuffers(benchmark::State& state)
{
    DrawBench* draws = ReadyDrawBench(state);
    if (draws == nullptr)
        return;
    GfxDeviceGLES& device = *draws->bench.device;
    GLApi& api = device.GetApi();
    for (auto _ : state)
    {
        for (int call = 0; call < kBatch; ++call)
            device.DrawBuffers(draws->indices, &draws->stream, 1, &draws->range, 1, draws->declaration,
                               draws->output.GetChannelAssignments());
        api.glFinish();
    }
}
// The same draws and MVP uploads made by hand on the same GL objects.
void BM_DrawHandWrittenGL(benchmark::State& state)
{
    DrawBench* draws = ReadyDrawBench(state);
    if (draws == nullptr)
        return;
    GfxDeviceGLES& device = *draws->bench.device;
    GLApi& api = device.GetApi();
    const GLuint program = static_cast<GlslGpuProgramGLES*>(draws->program)->GetGLName();
    const GLuint vertexName = static_cast<VertexBufferGLES*>(draws->vertices)->GetDataBuffer()->GetName();
    const GLuint indexName = static_cast<IndexBufferGLES*>(draws->indices)->GetDataBuffer()->GetName();
    api.glUseProgram(program);
    api.glBindBuffer(GL_ARRAY_BUFFER, vertexName);
    api.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    api.glEnableVertexAttribArray(0);
    api.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexName);
    const Matrix4x4f& mvp = Matrix4x4f::identity;
    for (auto _ : state)
    {
        for (int call = 0; call < kBatch; ++call)
        {
            api.glUniformMatrix4fv(draws->mvpLocation, 1, GL_FALSE, mvp.m_Data);
            api.glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
        }
        api.glFinish();
    }
    // The device's mirror knows nothing of these binds.
    device.InvalidateState();
}
BENCHMARK(BM_DrawBuffers)->Apply(orvex::bench::Measure<500, 3>);
BENCHMARK(BM_DrawHandWrittenGL)->Apply(orvex::bench::Measure<500, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_DrawBuffers", "BM_DrawHandWrittenGL", 1.5);
}

// ---- the fixed-function emulation, barriers and skinning

namespace
{
// Twenty nanoseconds and two microseconds a call.
void BM_TwentyNanosecondsPerCall(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(20 * kBatch));
}
BENCHMARK(BM_TwentyNanosecondsPerCall)->Apply(orvex::bench::Measure<300, 3>);
void BM_TwoMicrosecondsPerCall(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(2000 * kBatch));
}
BENCHMARK(BM_TwoMicrosecondsPerCall)->Apply(orvex::bench::Measure<300, 3>);

// A lit, fogged, two-stage state whose program is in the cache: the key is
// built and found as a fixed-function draw does.
void BM_FFPKeyAndProgramHit(benchmark::State& state)
{
    GLESBench* bench = ReadyBench(state);
    if (bench == nullptr)
        return;
    GfxDeviceGLES& device = *bench->device;
    GLESDeviceState& fixed = device.GetDeviceState();
    fixed.lighting = true;
    fixed.lightCount = 2;
    fixed.colorMaterialMode = 1;
    for (int unit = 0; unit < 2; ++unit)
    {
        fixed.textureUnits[unit].colorCombiner = 0x01010102u;
        fixed.textureUnits[unit].alphaCombiner = 0x01050004u;
        fixed.textureUnits[unit].dimension = kTexDim2D;
    }
    FFPKey key;
    BuildFFPKey(fixed, 2, 1, key);
    if (FindOrCreateFFPProgram(device, device.GetApi(), key) == nullptr)
    {
        state.SkipWithError("the emulation program did not link");
        return;
    }
    for (auto _ : state)
        for (int call = 0; call < kBatch; ++call)
        {
            BuildFFPKey(fixed, 2, 1, key);
            benchmark::DoNotOptimize(FindOrCreateFFPProgram(device, device.GetApi(), key));
        }
    fixed.lighting = false;
}
BENCHMARK(BM_FFPKeyAndProgramHit)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_FFPKeyAndProgramHit", "BM_HundredFiftyNanosecondsPerPair", 1.0);

void BM_IssuePendingBarriersNothingPending(benchmark::State& state)
{
    GLESBench* bench = ReadyBench(state);
    if (bench == nullptr)
        return;
    GfxDeviceGLES& device = *bench->device;
    device.GetComputeState().pendingBarriers = 0;
    for (auto _ : state)
        for (int call = 0; call < kBatch; ++call)
        {
            benchmark::DoNotOptimize(device.GetComputeState());
            device.IssuePendingBarriers();
        }
}
BENCHMARK(BM_IssuePendingBarriersNothingPending)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_IssuePendingBarriersNothingPending", "BM_TwentyNanosecondsPerCall", 1.0);

const int kSkinBenchVertices = 10000;
const int kSkinBenchBones = 8;

// 10,000 vertices with position, normal and tangent, four bone influences
// each over eight bones, skinned into a destination buffer.
struct SkinBench
{
    GLESBench& bench;
    VertexBuffer* source = nullptr;
    VertexBuffer* influences = nullptr;
    VertexBuffer* destination = nullptr;
    GPUSkinPoseBuffer* pose = nullptr;
    std::vector<Matrix4x4f> bones;
    GfxSkinningInfo info;

    explicit SkinBench(GLESBench& b) : bench(b)
    {
        GfxDeviceGLES& device = *bench.device;
        std::vector<float> vertices;
        std::vector<uint32_t> words;
        for (int v = 0; v < kSkinBenchVertices; ++v)
        {
            const float vertex[10] = {float(v % 100) * 0.01f, float(v / 100) * 0.01f, 0.5f, 0, 0, 1, 1, 0, 0, 1};
            vertices.insert(vertices.end(), vertex, vertex + 10);
            const float weights[4] = {0.4f, 0.3f, 0.2f, 0.1f};
            for (float w : weights)
            {
                uint32_t bits;
                std::memcpy(&bits, &w, 4);
                words.push_back(bits);
            }
            for (int i = 0; i < 4; ++i)
                words.push_back(uint32_t((v + i) % kSkinBenchBones));
        }
        source = device.CreateVertexBuffer();
        device.UpdateVertexBuffer(source, 0, 0, vertices.size() * 4, vertices.data());
        influences = device.CreateVertexBuffer();
        device.UpdateVertexBuffer(influences, 0, 0, words.size() * 4, words.data());
        destination = device.CreateVertexBuffer();
        device.UpdateVertexBuffer(destination, 0, 3, size_t(kSkinBenchVertices) * SkinnedVertexStride(0x83), nullptr);
        for (int b = 0; b < kSkinBenchBones; ++b)
        {
            Matrix4x4f m = Matrix4x4f::identity;
            m.Get(0, 3) = 0.01f * b;
            bones.push_back(m);
        }
        pose = device.CreateGPUSkinPoseBuffer();
        info.source.buffer = source;
        info.source.stride = 40;
        info.boneInfluences = influences;
        info.destination = destination;
        info.vertexCount = kSkinBenchVertices;
        info.bonesPerVertex = 4;
        info.channelMask = 0x83;
        info.flush = true;
    }
    // The target rasterising nothing needs, and the program made.
    bool Prepare()
    {
        GfxDeviceGLES& device = *bench.device;
        RenderTargetSetup single;
        single.color[single.colorCount++] = bench.setup.color[0];
        device.SetRenderTargets(single);
        device.GetRenderTargetState().ApplyPendingTargets();
        if (pose == nullptr)
            return false;
        device.UpdateSkinPoseBuffer(pose, bones.data(), kSkinBenchBones);
        device.SkinOnGPU(info, pose);
        return GetSkinningProgramCount() != 0;
    }
};

// The first skinned vertex: (0, 0, 0.5) moved by 0.01 x the weighted bone
// index (0.4 x 0 + 0.3 x 1 + 0.2 x 2 + 0.1 x 3 = 1) along x. A pass whose
// GL calls failed leaves something else, and its timing means nothing.
bool FirstVertexSkinned(GLApi& api, GLuint destination)
{
    if (api.glGetError() != GL_NO_ERROR)
        return false;
    api.glBindBuffer(GL_ARRAY_BUFFER, destination);
    const float* mapped = static_cast<const float*>(api.glMapBufferRange(GL_ARRAY_BUFFER, 0, 12, GL_MAP_READ_BIT));
    bool near = false;
    if (mapped != nullptr)
    {
        near = std::abs(mapped[0] - 0.01f) < 1e-5f && std::abs(mapped[1]) < 1e-5f && std::abs(mapped[2] - 0.5f) < 1e-5f;
        api.glUnmapBuffer(GL_ARRAY_BUFFER);
    }
    api.glBindBuffer(GL_ARRAY_BUFFER, 0);
    return near;
}

// The checks read GL's error flags: flags another benchmark's calls left
// raised are not this pass's (bounded: GL keeps one flag per kind).
void DropEarlierGLErrors(GLApi& api)
{
    for (int i = 0; i < 16; ++i)
        if (api.glGetError() == GL_NO_ERROR)
            return;
}

GLuint DestinationName(const SkinBench& skins)
{
    const DataBufferGLES* data = static_cast<VertexBufferGLES*>(skins.destination)->GetDataBuffer();
    return data != nullptr ? data->GetName() : 0;
}

SkinBench* ReadySkinBench(benchmark::State& state)
{
    GLESBench* bench = ReadyBench(state);
    if (bench == nullptr)
        return nullptr;
    static SkinBench skins(*bench);
    if (skins.Prepare())
        return &skins;
    state.SkipWithError("no skinning program");
    return nullptr;
}

// A request queued with its program in the cache (the batch's queue
// dropped after it).
void BM_SkinningQueueHit(benchmark::State& state)
{
    SkinBench* skins = ReadySkinBench(state);
    if (skins == nullptr)
        return;
    GfxDeviceGLES& device = *skins->bench.device;
    GfxSkinningInfo queued = skins->info;
    queued.flush = false;
    for (auto _ : state)
    {
        for (int call = 0; call < kBatch; ++call)
            device.SkinOnGPU(queued, skins->pose);
        ForgetQueuedSkinning(skins->pose);
    }
}
BENCHMARK(BM_SkinningQueueHit)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_SkinningQueueHit", "BM_TwoMicrosecondsPerCall", 1.0);

// The pose uploaded and the mesh skinned through the device, waited for.
void BM_SkinOnGPU(benchmark::State& state)
{
    SkinBench* skins = ReadySkinBench(state);
    if (skins == nullptr)
        return;
    GfxDeviceGLES& device = *skins->bench.device;
    // The unfiltered calls of other benchmarks change GL behind the device's
    // back (a program made current among them): the pass starts from a
    // state the device knows, as the hand-written one does.
    device.InvalidateState();
    DropEarlierGLErrors(device.GetApi());
    for (auto _ : state)
    {
        device.UpdateSkinPoseBuffer(skins->pose, skins->bones.data(), kSkinBenchBones);
        device.SkinOnGPU(skins->info, skins->pose);
        device.GetApi().glFinish();
    }
    device.InvalidateState();
    if (!FirstVertexSkinned(device.GetApi(), DestinationName(*skins)))
        state.SkipWithError("the device's pass skinned nothing");
    device.InvalidateState();
}
// The same pass by hand: the bones as a uniform array, the attributes, the
// capture and the draw, on the device's program and buffers.
void BM_SkinHandWrittenTF(benchmark::State& state)
{
    SkinBench* skins = ReadySkinBench(state);
    if (skins == nullptr)
        return;
    GfxDeviceGLES& device = *skins->bench.device;
    GLApi& api = device.GetApi();
    // The device's own program of this request, left current by its pass:
    // a pass puts the device's current program back afterwards, so none
    // may be current (a benchmark run before may have left one).
    device.InvalidateState();
    DropEarlierGLErrors(api);
    device.SkinOnGPU(skins->info, skins->pose);
    GLint program = 0;
    api.glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    const GLint location = api.glGetUniformLocation(GLuint(program), "bones");
    const auto name = [](VertexBuffer* buffer) { return static_cast<VertexBufferGLES*>(buffer)->GetDataBuffer()->GetName(); };
    const GLuint source = name(skins->source), influences = name(skins->influences);
    const GLuint destination = name(skins->destination);
    std::vector<float> rows(size_t(skins->pose->GetBoneCount()) * 12);
    for (auto _ : state)
    {
        for (int bone = 0; bone < kSkinBenchBones; ++bone)
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 4; ++column)
                    rows[size_t(bone) * 12 + row * 4 + column] = skins->bones[size_t(bone)].m_Data[column * 4 + row];
        api.glUseProgram(GLuint(program));
        api.glUniform4fv(location, GLsizei(rows.size() / 4), rows.data());
        api.glEnable(GL_RASTERIZER_DISCARD);
        api.glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, destination);
        api.glBindBuffer(GL_ARRAY_BUFFER, source);
        api.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 40, nullptr);
        api.glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 40, reinterpret_cast<const void*>(12));
        api.glVertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, 40, reinterpret_cast<const void*>(24));
        api.glBindBuffer(GL_ARRAY_BUFFER, influences);
        api.glVertexAttribIPointer(4, 4, GL_UNSIGNED_INT, 32, reinterpret_cast<const void*>(16));
        api.glVertexAttribPointer(5, 4, GL_FLOAT, GL_FALSE, 32, nullptr);
        for (GLuint attribute : {0u, 2u, 3u, 4u, 5u})
            api.glEnableVertexAttribArray(attribute);
        api.glBeginTransformFeedback(GL_POINTS);
        api.glDrawArrays(GL_POINTS, 0, kSkinBenchVertices);
        api.glEndTransformFeedback();
        api.glDisable(GL_RASTERIZER_DISCARD);
        api.glFinish();
    }
    if (!FirstVertexSkinned(api, destination))
        state.SkipWithError("the hand-written pass skinned nothing");
    // The device's mirror knows nothing of these binds.
    device.InvalidateState();
}
BENCHMARK(BM_SkinOnGPU)->Apply(orvex::bench::Measure<500, 3>);
BENCHMARK(BM_SkinHandWrittenTF)->Apply(orvex::bench::Measure<500, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_SkinOnGPU", "BM_SkinHandWrittenTF", 1.3);
}
