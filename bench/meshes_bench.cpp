#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
const uint32_t kVertices = 65536;
const int kBatch = 64;

// Buffers in memory, draws counted: what is measured is the engine's side.
class MemoryBufferDevice : public GfxDeviceNull
{
public:
    struct VBuffer : VertexBuffer
    {
        std::vector<uint8_t> bytes;
    };
    struct IBuffer : IndexBuffer
    {
        std::vector<uint8_t> bytes;
    };
    ~MemoryBufferDevice() override { ReleaseAuxiliaryBuffers(); }
    VertexBuffer* CreateVertexBuffer() override { return new VBuffer(); }
    IndexBuffer* CreateIndexBuffer() override { return new IBuffer(); }
    template<class B>
    static void Resize(B* buffer, size_t bytes, const void* data)
    {
        buffer->bytes.resize(bytes);
        if (data != nullptr)
            std::memcpy(buffer->bytes.data(), data, bytes);
        buffer->SetBufferSize(bytes);
    }
    void UpdateVertexBuffer(VertexBuffer* b, int, int, size_t bytes, const void* data) override
    {
        Resize(static_cast<VBuffer*>(b), bytes, data);
    }
    void UpdateIndexBuffer(IndexBuffer* b, int, int, size_t bytes, const void* data) override
    {
        Resize(static_cast<IBuffer*>(b), bytes, data);
    }
    void* BeginVertexBufferWrite(VertexBuffer* b, size_t offset, size_t bytes) override
    {
        std::vector<uint8_t>& m = static_cast<VBuffer*>(b)->bytes;
        return offset + bytes <= m.size() ? m.data() + offset : nullptr;
    }
    void* BeginIndexBufferWrite(IndexBuffer* b, size_t offset, size_t bytes) override
    {
        std::vector<uint8_t>& m = static_cast<IBuffer*>(b)->bytes;
        return offset + bytes <= m.size() ? m.data() + offset : nullptr;
    }
    void EndVertexBufferWrite(VertexBuffer*, size_t) override {}
    void EndIndexBufferWrite(IndexBuffer*, size_t) override {}
    void DeleteVertexBuffer(VertexBuffer* b) override { delete static_cast<VBuffer*>(b); }
    void DeleteIndexBuffer(IndexBuffer* b) override { delete static_cast<IBuffer*>(b); }
    void DrawBuffers(IndexBuffer*, const VertexStreamSource* streams, int, const MeshDrawRange* ranges, int,
                     VertexDeclaration*, const ChannelAssignments&) override
    {
        drawn += ranges[0].vertexCount + ranges[0].indexCount;
        benchmark::DoNotOptimize(streams[0].buffer);
    }
    uint64_t drawn = 0;
};

struct Engine
{
    Engine()
    {
        RegisterMeshClasses();
        orvex::bench::StartObjectModelEngine();
        SetGfxDevice(&device);
    }
    MemoryBufferDevice device;
};

Engine& GetEngine()
{
    static Engine engine;
    return engine;
}

// ---- binary16 to float, 64k two-component texture coordinates
void BM_HalfToFloatChannel(benchmark::State& state)
{
    GetEngine();
    std::vector<uint16_t> halves(kVertices * 2);
    for (size_t i = 0; i < halves.size(); ++i)
        halves[i] = static_cast<uint16_t>(0x3C00 + (i * 37) % 0x3FF);
    VertexData view;
    view.InitView(halves.data(), kVertices, kShaderChannelTexCoord0, kChannelFormatFloat16, 2);
    ChannelFormats formats = {};
    formats[kShaderChannelTexCoord0] = {kChannelFormatFloat, 2};
    VertexData out;
    out.Resize(kVertices, 1u << kShaderChannelTexCoord0, 0, kSingleStreamMasks, formats);
    for (auto _ : state)
    {
        view.CopyChannels(kVertices, ~0u, out);
        benchmark::DoNotOptimize(out.GetDataPtr());
    }
}
BENCHMARK(BM_HalfToFloatChannel)->Apply(orvex::bench::Measure<300, 3>);

// 300 million components a second.
void BM_ThreeHundredMillionComponentsPerSecond(benchmark::State& state)
{
    const auto time = std::chrono::nanoseconds(uint64_t(kVertices) * 2 * 10 / 3);
    for (auto _ : state)
        orvex::bench::SpinFor(time);
}
BENCHMARK(BM_ThreeHundredMillionComponentsPerSecond)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_HalfToFloatChannel", "BM_ThreeHundredMillionComponentsPerSecond", 1.0);

// ---- re-layout: a colour added to 64k positions and normals, then removed
const uint32_t kPosNormal = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal);

void BM_ResizeAddRemoveChannel(benchmark::State& state)
{
    GetEngine();
    VertexData data;
    data.Resize(kVertices, kPosNormal, 0, kSingleStreamMasks, kDefaultChannelFormats);
    std::memset(data.GetDataPtr(), 1, data.GetDataSize());
    const uint32_t color = 1u << kShaderChannelColor;
    for (auto _ : state)
    {
        data.Resize(kVertices, color, 0, kSingleStreamMasks, kDefaultChannelFormats);
        data.Resize(kVertices, 0, color, kSingleStreamMasks, kDefaultChannelFormats);
        benchmark::DoNotOptimize(data.GetDataPtr());
    }
}
BENCHMARK(BM_ResizeAddRemoveChannel)->Apply(orvex::bench::Measure<300, 3>);

// Two copies of the 64k x 24 vertex bytes.
void BM_MemcpyVertexBytesTwice(benchmark::State& state)
{
    std::vector<uint8_t> from(size_t(kVertices) * 24, 1), to(from.size() + 4 * kVertices);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
        std::memcpy(from.data(), to.data(), from.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyVertexBytesTwice)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_ResizeAddRemoveChannel", "BM_MemcpyVertexBytesTwice", 3.0);

// ---- the draw buffers of an uploaded, unchanged mesh
void BM_GetMeshBuffers(benchmark::State& state)
{
    GetEngine();
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    mesh->UnshareMeshData();
    SharedMeshData& shared = mesh->GetWritableSharedMeshData();
    StreamMasks masks;
    mesh->GetStreamsLayout(masks);
    shared.vertexData.Resize(24, kPosNormal | (1u << kShaderChannelTexCoord0), 0, masks, kDefaultChannelFormats);
    shared.indexBuffer.resize_initialized(72);
    mesh->GetSubMeshes()[0].topology = kPrimitiveTriangles;
    mesh->GetSubMeshes()[0].indexCount = 36;
    mesh->SetChannelsDirty(kPosNormal, true);
    const uint32_t wanted = kPosNormal | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
    MeshBuffers buffers;
    mesh->GetMeshBuffers(buffers, wanted);
    const int before = orvex::bench::LiveAllocationCount();
    for (int i = 0; i < 1000; ++i)
        mesh->GetMeshBuffers(buffers, wanted);
    if (orvex::bench::LiveAllocationCount() != before)
        state.SkipWithError("GetMeshBuffers allocated");
    for (auto _ : state)
        for (int call = 0; call < kBatch; ++call)
        {
            benchmark::DoNotOptimize(mesh->GetMeshBuffers(buffers, wanted));
            benchmark::DoNotOptimize(buffers.vertexDeclaration);
        }
    DestroySingleObject(mesh);
}
BENCHMARK(BM_GetMeshBuffers)->Apply(orvex::bench::Measure<300, 3>);

void BM_HundredNanosecondsPerCall(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(100 * kBatch));
}
BENCHMARK(BM_HundredNanosecondsPerCall)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_GetMeshBuffers", "BM_HundredNanosecondsPerCall", 1.0);

// ---- one 4-vertex dynamic chunk: reserve, write, commit, draw (ring mode)
void BM_DynamicChunk(benchmark::State& state)
{
    Engine& engine = GetEngine();
    GenericDynamicVBO vbo(engine.device, 2, 0x400000, 0x10000);
    ChannelAssignments channels;
    for (auto _ : state)
        for (int call = 0; call < kBatch; ++call)
        {
            void* vertices = nullptr;
            void* indices = nullptr;
            if (!vbo.ReserveChunk(24, 4, 6, kPrimitiveTriangles, &vertices, &indices))
                continue;
            std::memset(vertices, 0, 96);
            static const uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
            std::memcpy(indices, quad, sizeof(quad));
            vbo.CommitChunk(4, 6);
            vbo.DrawLastChunk(channels, nullptr);
        }
    benchmark::DoNotOptimize(engine.device.drawn);
}
BENCHMARK(BM_DynamicChunk)->Apply(orvex::bench::Measure<300, 3>);

void BM_TwoHundredNanosecondsPerChunk(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(200 * kBatch));
}
BENCHMARK(BM_TwoHundredNanosecondsPerChunk)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_DynamicChunk", "BM_TwoHundredNanosecondsPerChunk", 1.0);
}
