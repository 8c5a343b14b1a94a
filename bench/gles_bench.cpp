// The OpenGL ES device's state cache on Mesa: a redundant call filtered by
// the cache against the same GL call made unfiltered, a state object set
// again and a known render-target set-up's framebuffer against their
// absolute budgets; an unchanged uniform through the uniform cache against
// the GL call, and a pooled buffer taken and given back against its budget;
// a program made again from the program-binary cache against compiling it;
// a thousand draws through the device against the same GL calls by hand.
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "Platform/Folders.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/UniformValueCacheGLES.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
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
            benchmark::DoNotOptimize(blend);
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
            benchmark::DoNotOptimize(buffer);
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
