#include <benchmark/benchmark.h>

#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/Threads/Thread.h"
#include "bench/support/BenchTargets.h"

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

void BM_Direct_SetWorldMatrix(benchmark::State& state)
{
    GfxDevice& device = Bench().direct;
    Matrix4x4f m = Matrix4x4f::identity;
    for (auto _ : state)
    {
        m.m_Data[12] += 1.0f;
        device.SetWorldMatrix(m);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Direct_SetWorldMatrix)->Apply(orvex::bench::Measure<300, 5>);

// Main-thread cost of a serialized small command; the ring drains on the
// worker, so the loop also measures waits when it outruns the worker.
void BM_Threaded_SetWorldMatrix(benchmark::State& state)
{
    GfxDevice& device = *Bench().client;
    Matrix4x4f m = Matrix4x4f::identity;
    int i = 0;
    for (auto _ : state)
    {
        m.m_Data[12] += 1.0f;
        device.SetWorldMatrix(m);
        if (++i % 64 == 0)
            device.Clear(0, ColorRGBAf(0, 0, 0, 0), 1, 0);  // a submit now and then, as frames do
    }
    device.FinishRendering();
}
BENCHMARK(BM_Threaded_SetWorldMatrix)->Apply(orvex::bench::Measure<300, 5>);

void BM_Threaded_SetBlendStateCached(benchmark::State& state)
{
    GfxDevice& device = *Bench().client;
    DeviceBlendState* blend = device.CreateBlendState(GfxBlendState());
    int i = 0;
    for (auto _ : state)
    {
        device.SetBlendState(blend, 0.5f);
        if (++i % 64 == 0)
            device.Clear(0, ColorRGBAf(0, 0, 0, 0), 1, 0);
    }
    device.FinishRendering();
}
BENCHMARK(BM_Threaded_SetBlendStateCached)->Apply(orvex::bench::Measure<300, 5>);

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
