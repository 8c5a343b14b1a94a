#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/ImmediateMode.h"
#include "Runtime/Threads/Thread.h"
#include "bench/support/BenchTargets.h"

namespace
{
const int kTextureCount = 1000;

// 1,000 textures registered with their native handles, as the devices do
// when they create textures; the ids as the counter gives them out, looked
// up in a shuffled order (plug-ins ask for the textures they draw).
struct NativeTextureBench
{
    std::unique_ptr<GfxDeviceNull> device;
    std::unordered_map<uint64_t, uint64_t> map;
    std::vector<TextureID> lookups;

    NativeTextureBench()
    {
        Thread::SetMainThreadID(Thread::GetCurrentThreadID());
        InitializeMainThreadAllocators();
        device = std::make_unique<GfxDeviceNull>();
        for (int i = 0; i < kTextureCount; ++i)
        {
            const TextureID id = device->CreateTextureID();
            const uint64_t handle = 0x7F0000000000ull + 64ull * static_cast<uint64_t>(i);
            device->RegisterNativeTexture(id, handle);
            map.emplace(id.m_ID, handle);
            lookups.push_back(id);
        }
        std::shuffle(lookups.begin(), lookups.end(), std::mt19937(99));
    }
};

NativeTextureBench& Bench()
{
    static NativeTextureBench bench;
    return bench;
}

void BM_GetNativeTextureID(benchmark::State& state)
{
    NativeTextureBench& bench = Bench();
    GfxDevice* device = bench.device.get();
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(device->GetNativeTextureID(bench.lookups[i]));
        i = i + 1 == bench.lookups.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_GetNativeTextureID)->Apply(orvex::bench::Measure<500, 5>);

void BM_UnorderedMapFind(benchmark::State& state)
{
    NativeTextureBench& bench = Bench();
    size_t i = 0;
    for (auto _ : state)
    {
        const auto found = bench.map.find(bench.lookups[i].m_ID);
        benchmark::DoNotOptimize(found != bench.map.end() ? static_cast<uint32_t>(found->second) : 0u);
        i = i + 1 == bench.lookups.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_UnorderedMapFind)->Apply(orvex::bench::Measure<500, 5>);

// The null device with vertex buffers in memory, drawing nothing: what is
// measured is the writing of vertices and the device calls around it.
class MemoryBufferDevice : public GfxDeviceNull
{
public:
    struct Buffer : VertexBuffer
    {
        std::vector<uint8_t> bytes;
    };
    ~MemoryBufferDevice() override { ReleaseAuxiliaryBuffers(); }
    VertexBuffer* CreateVertexBuffer() override { return new Buffer(); }
    void UpdateVertexBuffer(VertexBuffer* buffer, int, int, size_t bytes, const void*) override
    {
        static_cast<Buffer*>(buffer)->bytes.resize(bytes);
        buffer->SetBufferSize(bytes);
    }
    void* BeginVertexBufferWrite(VertexBuffer* buffer, size_t offset, size_t bytes) override
    {
        std::vector<uint8_t>& memory = static_cast<Buffer*>(buffer)->bytes;
        return offset + bytes <= memory.size() ? memory.data() + offset : nullptr;
    }
    void EndVertexBufferWrite(VertexBuffer*, size_t) override {}
    void DeleteVertexBuffer(VertexBuffer* buffer) override { delete static_cast<Buffer*>(buffer); }
    void DrawBuffers(IndexBuffer*, const VertexStreamSource* streams, int, const MeshDrawRange* ranges, int,
                     VertexDeclaration*, const ChannelAssignments&) override
    {
        drawnVertices += ranges[0].vertexCount;
        benchmark::DoNotOptimize(streams[0].buffer);
    }
    uint64_t drawnVertices = 0;
};

const int kStripVertices = 1000;

// 1,000 strip vertices with a colour and a texture coordinate each, as GUI
// and debug drawing write them.
void BM_ImmediateStrip(benchmark::State& state)
{
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    InitializeMainThreadAllocators();
    MemoryBufferDevice device;
    for (auto _ : state)
    {
        device.ImmediateBegin(kPrimitiveTriangleStrip, nullptr);
        for (int i = 0; i < kStripVertices; ++i)
        {
            const float x = static_cast<float>(i);
            device.ImmediateColor(1.0f, 0.5f, 0.25f, 1.0f);
            device.ImmediateTexCoordAll(x, 1.0f, 0.0f);
            device.ImmediateVertex(x, 2.0f, 0.0f);
        }
        device.ImmediateEnd();
    }
    benchmark::DoNotOptimize(device.drawnVertices);
}
BENCHMARK(BM_ImmediateStrip)->Apply(orvex::bench::Measure<500, 5>);

// The same 88-byte vertices written by hand into a mapped buffer and drawn.
void BM_MappedStrip(benchmark::State& state)
{
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    InitializeMainThreadAllocators();
    MemoryBufferDevice device;
    VertexBuffer* buffer = device.CreateVertexBuffer();
    const size_t bytes = sizeof(ImmediateVertexData) * kStripVertices;
    device.UpdateVertexBuffer(buffer, 1, 1, bytes, nullptr);
    for (auto _ : state)
    {
        auto* write = static_cast<uint8_t*>(device.BeginVertexBufferWrite(buffer, 0, bytes));
        ImmediateVertexData vertex;
        for (int i = 0; i < kStripVertices; ++i)
        {
            const float x = static_cast<float>(i);
            vertex.color[0] = 1.0f;
            vertex.color[1] = 0.5f;
            vertex.color[2] = 0.25f;
            vertex.color[3] = 1.0f;
            for (float* uv : vertex.texCoords)
            {
                uv[0] = x;
                uv[1] = 1.0f;
                uv[2] = 0.0f;
            }
            vertex.position[0] = x;
            vertex.position[1] = 2.0f;
            vertex.position[2] = 0.0f;
            std::memcpy(write + sizeof(vertex) * size_t(i), &vertex, sizeof(vertex));
        }
        device.EndVertexBufferWrite(buffer, bytes);
        VertexStreamSource stream;
        stream.buffer = buffer;
        stream.stride = sizeof(vertex);
        MeshDrawRange range;
        range.topology = kPrimitiveTriangleStrip;
        range.vertexCount = kStripVertices;
        device.DrawBuffers(nullptr, &stream, 1, &range, 1, nullptr, ChannelAssignments());
    }
    benchmark::DoNotOptimize(device.drawnVertices);
    device.DeleteVertexBuffer(buffer);
}
BENCHMARK(BM_MappedStrip)->Apply(orvex::bench::Measure<500, 5>);
}

// Plug-ins and the shell's texture paths ask for native handles per draw.
ORVEX_BENCH_TARGET_WITHIN("BM_GetNativeTextureID", "BM_UnorderedMapFind", 1.2);
// GUI, gizmo and debug drawing write their geometry vertex by vertex.
ORVEX_BENCH_TARGET_WITHIN("BM_ImmediateStrip", "BM_MappedStrip", 1.5);
