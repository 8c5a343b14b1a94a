// The threaded device: small commands on the main thread and frames of 500
// draws through a threaded client over the OpenGL ES device on Mesa, against
// the same calls made directly on that device (inside an ownership window,
// so one device and one context serve both); end-to-end rates, buffer data
// and a round trip over the no-op device.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "tests/support/GLTestContext.h"

namespace
{
GfxDevice* MakeNullDevice(GfxDeviceRenderer)
{
    return ORVEX_NEW(GfxDeviceNull, kMemGfxDevice)();
}

// One threaded client over the no-op device and the same device alone.
struct ThreadedBench
{
    GfxDeviceClient* client;
    GfxDeviceNull direct;

    ThreadedBench()
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
        GfxDeviceWorker::SetDeviceFactory(&MakeNullDevice);
        client = ORVEX_NEW(GfxDeviceClient, kMemGfxDevice)(true, false);
        client->StartWorker(kGfxRendererNull, true, false);
    }
};

ThreadedBench& Bench()
{
    static ThreadedBench bench;
    return bench;
}

// End to end: a batch of 10,000 small commands until the worker ran them.
void BM_Threaded_10kCommandsEndToEnd(benchmark::State& state)
{
    GfxDevice& device = *Bench().client;
    Matrix4x4f m = Matrix4x4f::identity;
    for (auto _ : state)
    {
        for (int i = 0; i < 10000; ++i)
        {
            device.SetWorldMatrix(m);
            if (i % 64 == 63)
                device.Clear(0, ColorRGBAf(0, 0, 0, 0), 1, 0);
        }
        device.FinishRendering();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Threaded_10kCommandsEndToEnd)->Apply(orvex::bench::Measure<300, 5>);

void BM_Threaded_BufferUpdate64K(benchmark::State& state)
{
    GfxDevice& device = *Bench().client;
    std::vector<uint8_t> data(65536, 7);
    VertexBuffer* buffer = device.CreateVertexBuffer();
    for (auto _ : state)
        device.UpdateVertexBuffer(buffer, 0, 0, data.size(), data.data());
    device.FinishRendering();
    device.DeleteVertexBuffer(buffer);
    state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}
BENCHMARK(BM_Threaded_BufferUpdate64K)->Apply(orvex::bench::Measure<300, 5>);

void BM_Threaded_FinishRoundTrip(benchmark::State& state)
{
    GfxDevice& device = *Bench().client;
    for (auto _ : state)
        device.FinishRendering();
}
BENCHMARK(BM_Threaded_FinishRoundTrip)->Apply(orvex::bench::Measure<300, 5>);
} // namespace

ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_Threaded_BufferUpdate64K", 2e9);

// ---- the OpenGL ES device behind a threaded client
namespace
{
// Calls per iteration of the absolute budgets (a clock read costs more than
// one call).
constexpr int kBatch = 1000;
constexpr int kFrameDraws = 500;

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

GfxDevice* g_HandedDevice = nullptr;
GfxDevice* TakeHandedDevice(GfxDeviceRenderer)
{
    GfxDevice* device = g_HandedDevice;
    g_HandedDevice = nullptr;
    return device;
}

// An OpenGL ES 3 device with a program reading the MVP and a 64 x 64 colour
// target, handed to a threaded client; a small mesh made through the client.
// The direct calls run on the device itself inside an ownership window.
struct GLESThreadedBench
{
    GfxDeviceGLES* real = nullptr;
    GfxDeviceClient* client = nullptr;
    CreateGpuProgramOutput output;
    GpuProgram* program = nullptr;
    RenderSurfaceBase* target = nullptr;
    VertexBuffer* vertices = nullptr;  // client records
    IndexBuffer* indices = nullptr;
    VertexDeclaration* declaration = nullptr;
    DeviceBlendState* blend = nullptr;
    MeshDrawRange range;
    double directFrameSeconds = 0;

    GLESThreadedBench()
    {
        if (!orvex::test::MakeTestGLContextCurrent())
            return;
        InitializePropertyNames();
        GfxDevice* made = CreateGfxDeviceGLES(kGLES30);
        if (made == nullptr)
            return;
        real = static_cast<GfxDeviceGLES*>(made);
        // Programs are made for the process's current and real device.
        SetGfxDevice(real);
        SetRealGfxDevice(real);
        program = real->CreateGpuProgram(kMvpProgram, output);
        if (program == nullptr || !program->IsSupported())
            return;
        target = real->CreateRenderColorSurface(real->CreateTextureID(), 64, 64, 1, 1, kTexDim2D, 0, 0);
        GLESShellCalls calls;
        calls.makeMasterContextCurrent = [] { orvex::test::MakeTestGLContextCurrent(); };
        SetGLESShellCalls(calls);
        g_HandedDevice = real;
        GfxDeviceWorker::SetDeviceFactory(&TakeHandedDevice);
        client = ORVEX_NEW(GfxDeviceClient, kMemGfxDevice)(true, false);
        const bool started = client->StartWorker(kGfxRendererOpenGLES3x, true, false);
        GfxDeviceWorker::SetDeviceFactory(nullptr);
        if (!started)
            return;
        const float corners[] = {-0.1f, -0.1f, 0, 0.1f, -0.1f, 0, 0.1f, 0.1f, 0, -0.1f, 0.1f, 0,
                                 -0.2f, -0.2f, 0, 0.2f, -0.2f, 0, 0.2f, 0.2f, 0, -0.2f, 0.2f, 0};
        const uint16_t triangles[36] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                        1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
        vertices = client->CreateVertexBuffer();
        client->UpdateVertexBuffer(vertices, 0, 0, sizeof(corners), corners);
        indices = client->CreateIndexBuffer();
        client->UpdateIndexBuffer(indices, 0, 0, sizeof(triangles), triangles);
        ChannelInfo layout[kVertexChannelCount];
        layout[0] = ChannelInfo{0, 0, 0, 3};
        declaration = client->GetVertexDeclaration(layout);
        GfxBlendState blendState;
        blendState.renderTargetWriteMask = 15;
        blend = client->CreateBlendState(blendState);
        range.indexCount = 36;
        range.vertexCount = 8;
        // The pass, set on the device as a pass sets it.
        client->AcquireThreadOwnership();
        RenderTargetSetup single;
        single.color[single.colorCount++] = target;
        real->SetRenderTargets(single);
        GfxRasterState noCull;
        noCull.cullMode = kCullOff;
        real->SetRasterState(real->CreateRasterState(noCull));
        real->SetProjectionMatrix(Matrix4x4f::identity);
        real->SetViewMatrix(Matrix4x4f::identity);
        GpuProgram* programs[kShaderTypeCount] = {program};
        const GpuProgramParameters* tables[kShaderTypeCount] = {&output.GetParameters()};
        const uint8_t* buffers[kShaderTypeCount] = {};
        real->SetShadersThreadable(programs, tables, buffers);
        real->BeforeDrawCall();
        // The main-thread work of the overlap runs: as long as a direct frame.
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < 20; ++frame)
            DirectFrame();
        directFrameSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 20;
        client->ReleaseThreadOwnership();
    }

    bool Ready() const { return client != nullptr && client->GetRealDevice() != nullptr && declaration != nullptr; }

    // Inside an ownership window.
    void DirectFrame()
    {
        VertexStreamSource stream{RealOf(static_cast<ThreadedVertexBuffer*>(vertices)), 12};
        IndexBuffer* realIndices = RealOf(static_cast<ThreadedIndexBuffer*>(indices));
        VertexDeclaration* realDeclaration = GfxDeviceClient::RealDeclaration(declaration);
        Matrix4x4f world = Matrix4x4f::identity;
        for (int draw = 0; draw < kFrameDraws; ++draw)
        {
            world.m_Data[12] = (draw % 10) * 0.05f;
            real->SetWorldMatrix(world);
            real->DrawBuffers(realIndices, &stream, 1, &range, 1, realDeclaration, output.GetChannelAssignments());
        }
        real->FinishRendering();
    }
    // The frame's commands, not waited for.
    void WriteFrame()
    {
        VertexStreamSource stream{vertices, 12};
        Matrix4x4f world = Matrix4x4f::identity;
        for (int draw = 0; draw < kFrameDraws; ++draw)
        {
            world.m_Data[12] = (draw % 10) * 0.05f;
            client->SetWorldMatrix(world);
            client->DrawBuffers(indices, &stream, 1, &range, 1, declaration, output.GetChannelAssignments());
        }
    }
};

GLESThreadedBench* ReadyGLES(benchmark::State& state)
{
    static GLESThreadedBench bench;
    if (bench.Ready())
        return &bench;
    state.SkipWithError("no OpenGL ES 3 device behind a threaded client");
    return nullptr;
}

// Holds the device on the main thread for one benchmark.
struct OwnershipWindow
{
    GfxDeviceClient& client;
    explicit OwnershipWindow(GfxDeviceClient& c) : client(c) { client.AcquireThreadOwnership(); }
    ~OwnershipWindow() { client.ReleaseThreadOwnership(); }
};

void BM_TwentyFiveNanosecondsPerCall(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(25 * kBatch));
}
BENCHMARK(BM_TwentyFiveNanosecondsPerCall)->Apply(orvex::bench::Measure<300, 5>);

// A serialized small command two ways, each against the same targets:
//  - _MainThread: the main thread's writes alone: each batch goes into a
//    drained ring, the worker's run of it untimed;
//  - sustained (no suffix): millions of calls, so the ring fills and the
//    figure is the slower of the writes and the worker's run of them.
template <class Call>
void TimeBatches(benchmark::State& state, GfxDevice& device, bool mainThreadOnly, Call call)
{
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            call(i);
        if (!mainThreadOnly)
            continue;
        state.PauseTiming();
        device.FinishRendering();
        state.ResumeTiming();
    }
    device.FinishRendering();
}

template <bool MainThreadOnly>
void BM_Threaded_SetWorldMatrix(benchmark::State& state)
{
    GLESThreadedBench* bench = ReadyGLES(state);
    if (bench == nullptr)
        return;
    GfxDevice& device = *bench->client;
    Matrix4x4f m = Matrix4x4f::identity;
    TimeBatches(state, device, MainThreadOnly, [&](int call) {
        m.m_Data[12] = float(call);
        device.SetWorldMatrix(m);
    });
}
void BM_GLESDirect_SetWorldMatrix(benchmark::State& state)
{
    GLESThreadedBench* bench = ReadyGLES(state);
    if (bench == nullptr)
        return;
    OwnershipWindow window(*bench->client);
    GfxDevice& device = *bench->real;
    Matrix4x4f m = Matrix4x4f::identity;
    for (auto _ : state)
        for (int call = 0; call < kBatch; ++call)
        {
            m.m_Data[12] = float(call);
            device.SetWorldMatrix(m);
        }
}
BENCHMARK(BM_Threaded_SetWorldMatrix<false>)->Name("BM_Threaded_SetWorldMatrix")->Apply(orvex::bench::Measure<300, 5>);
BENCHMARK(BM_Threaded_SetWorldMatrix<true>)
    ->Name("BM_Threaded_SetWorldMatrix_MainThread")
    ->Apply(orvex::bench::Measure<300, 5>);
BENCHMARK(BM_GLESDirect_SetWorldMatrix)->Apply(orvex::bench::Measure<300, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_Threaded_SetWorldMatrix", "BM_TwentyFiveNanosecondsPerCall", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_Threaded_SetWorldMatrix", "BM_GLESDirect_SetWorldMatrix", 4.0);
ORVEX_BENCH_TARGET_WITHIN("BM_Threaded_SetWorldMatrix_MainThread", "BM_TwentyFiveNanosecondsPerCall", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_Threaded_SetWorldMatrix_MainThread", "BM_GLESDirect_SetWorldMatrix", 4.0);

template <bool MainThreadOnly>
void BM_Threaded_SetBlendStateCached(benchmark::State& state)
{
    GLESThreadedBench* bench = ReadyGLES(state);
    if (bench == nullptr)
        return;
    GfxDevice& device = *bench->client;
    DeviceBlendState* blend = device.CreateBlendState(bench->blend->sourceState);
    TimeBatches(state, device, MainThreadOnly, [&](int) { device.SetBlendState(blend, 0.5f); });
}
void BM_GLESDirect_SetBlendStateCached(benchmark::State& state)
{
    GLESThreadedBench* bench = ReadyGLES(state);
    if (bench == nullptr)
        return;
    OwnershipWindow window(*bench->client);
    GfxDevice& device = *bench->real;
    const DeviceBlendState* blend = RealOf(static_cast<ClientBlendState*>(bench->blend));
    for (auto _ : state)
        for (int call = 0; call < kBatch; ++call)
            device.SetBlendState(blend, 0.5f);
}
BENCHMARK(BM_Threaded_SetBlendStateCached<false>)
    ->Name("BM_Threaded_SetBlendStateCached")
    ->Apply(orvex::bench::Measure<300, 5>);
BENCHMARK(BM_Threaded_SetBlendStateCached<true>)
    ->Name("BM_Threaded_SetBlendStateCached_MainThread")
    ->Apply(orvex::bench::Measure<300, 5>);
BENCHMARK(BM_GLESDirect_SetBlendStateCached)->Apply(orvex::bench::Measure<300, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_Threaded_SetBlendStateCached", "BM_TwentyFiveNanosecondsPerCall", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_Threaded_SetBlendStateCached", "BM_GLESDirect_SetBlendStateCached", 4.0);
ORVEX_BENCH_TARGET_WITHIN("BM_Threaded_SetBlendStateCached_MainThread", "BM_TwentyFiveNanosecondsPerCall", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_Threaded_SetBlendStateCached_MainThread", "BM_GLESDirect_SetBlendStateCached", 4.0);

// A frame of 500 draws until the device finished it: through the worker
// (written, then the synchronous finish) against made directly.
void BM_Threaded_Frame500Draws(benchmark::State& state)
{
    GLESThreadedBench* bench = ReadyGLES(state);
    if (bench == nullptr)
        return;
    for (auto _ : state)
    {
        bench->WriteFrame();
        bench->client->FinishRendering();
    }
}
void BM_GLESDirect_Frame500Draws(benchmark::State& state)
{
    GLESThreadedBench* bench = ReadyGLES(state);
    if (bench == nullptr)
        return;
    OwnershipWindow window(*bench->client);
    for (auto _ : state)
        bench->DirectFrame();
}
BENCHMARK(BM_Threaded_Frame500Draws)->Apply(orvex::bench::Measure<500, 3>);
BENCHMARK(BM_GLESDirect_Frame500Draws)->Apply(orvex::bench::Measure<500, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_Threaded_Frame500Draws", "BM_GLESDirect_Frame500Draws", 1.3);

// Overlap: each frame also has main-thread work as long as a direct frame.
// Threaded, the worker draws frame n while the main thread works on it and
// the main thread waits only for frame n - 1 (one frame in flight).
void BM_Threaded_OverlappedFrames(benchmark::State& state)
{
    GLESThreadedBench* bench = ReadyGLES(state);
    if (bench == nullptr)
        return;
    const auto work = std::chrono::nanoseconds(int64_t(bench->directFrameSeconds * 1e9));
    uint32_t previous = 0;
    for (auto _ : state)
    {
        bench->WriteFrame();
        const uint32_t fence = bench->client->InsertCPUFence();
        orvex::bench::SpinFor(work);
        if (previous != 0)
            bench->client->WaitOnCPUFence(previous);
        previous = fence;
    }
    bench->client->FinishRendering();
}
void BM_GLESDirect_OverlappedFrames(benchmark::State& state)
{
    GLESThreadedBench* bench = ReadyGLES(state);
    if (bench == nullptr)
        return;
    OwnershipWindow window(*bench->client);
    const auto work = std::chrono::nanoseconds(int64_t(bench->directFrameSeconds * 1e9));
    for (auto _ : state)
    {
        bench->DirectFrame();
        orvex::bench::SpinFor(work);
    }
}
BENCHMARK(BM_Threaded_OverlappedFrames)->Apply(orvex::bench::MeasureIterations<500, 3>);
BENCHMARK(BM_GLESDirect_OverlappedFrames)->Apply(orvex::bench::MeasureIterations<500, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_Threaded_OverlappedFrames", "BM_GLESDirect_OverlappedFrames", 0.7);
} // namespace

