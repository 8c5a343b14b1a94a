/*
 * Times three jobs of the graphics device, each against a plain loop or container doing the same
 * work: looking up native texture handles, writing an immediate-mode strip, and batching small
 * meshes. The two writing jobs run on subclasses that keep their buffers in ordinary memory, so no
 * GPU takes part. Benchmarks build their data before the timed loop and hand results to
 * DoNotOptimize so the work is not removed. The targets at the end pair the benchmarks by name
 * string and give the largest allowed ratio, so renaming a function means changing its string too.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/ImmediateMode.h"
#include "Runtime/Meshes/VertexKernels.h"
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
            // Handles are 64 apart, hence distinct, and need more than 32 bits: texture 1 gets
            // 0x7F0000000040.
            const uint64_t handle = 0x7F0000000000ull + 64ull * static_cast<uint64_t>(i);
            device->RegisterNativeTexture(id, handle);
            map.emplace(id.m_ID, handle);
            lookups.push_back(id);
        }
        // The fixed seed repeats the order from run to run, and since both look-up benchmarks walk
        // this one vector they visit the ids in the same order.
        std::shuffle(lookups.begin(), lookups.end(), std::mt19937(99));
    }
};

// Built on the first call and then shared. Callers fetch it before their timed loop, so filling
// the map and registering the handles is not measured.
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
        // Wraps with a comparison instead of a modulo, which keeps a division out of the timed
        // loop: after index 999 comes 0. The baseline steps the same way, so this cost is equal on
        // both sides.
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
        // Each id looked up was put in the map by the constructor, so the zero for a miss is not
        // taken here. The handle is cut to its low 32 bits.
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
    // The methods below cast VertexBuffer pointers straight to this type, so they may only be
    // given buffers that came from this class's CreateVertexBuffer.
    struct Buffer : VertexBuffer
    {
        std::vector<uint8_t> bytes;
    };
    // Has to be called from this destructor: once the base destructor runs, virtual calls no
    // longer reach the overrides below, DeleteVertexBuffer among them.
    ~MemoryBufferDevice() override { ReleaseAuxiliaryBuffers(); }
    VertexBuffer* CreateVertexBuffer() override { return new Buffer(); }
    // Only sets the size; the initial data is ignored. Growing the vector can move its memory, so
    // a pointer from an earlier BeginVertexBufferWrite must not be used after this.
    void UpdateVertexBuffer(VertexBuffer* buffer, int, int, size_t bytes, const void*) override
    {
        static_cast<Buffer*>(buffer)->bytes.resize(bytes);
        buffer->SetBufferSize(bytes);
    }
    void* BeginVertexBufferWrite(VertexBuffer* buffer, size_t offset, size_t bytes) override
    {
        std::vector<uint8_t>& memory = static_cast<Buffer*>(buffer)->bytes;
        // Null when the range runs past the end. In a buffer of 88,000 bytes, writing 88,000 at
        // offset 0 fits, but at offset 88 it would end at 88,088 and gives null.
        return offset + bytes <= memory.size() ? memory.data() + offset : nullptr;
    }
    void EndVertexBufferWrite(VertexBuffer*, size_t) override {}
    // Deletes as Buffer, the type that was allocated, so the byte vector is freed as well.
    void DeleteVertexBuffer(VertexBuffer* buffer) override { delete static_cast<Buffer*>(buffer); }
    void DrawBuffers(IndexBuffer*, const VertexStreamSource* streams, int, const MeshDrawRange* ranges, int,
                     VertexDeclaration*, const ChannelAssignments&) override
    {
        // Counts the first range only and looks at the first stream only, so a caller must pass at
        // least one of each.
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
    // This benchmark does not go through Bench(), and a filter may run it alone, so it does the
    // thread and allocator set-up itself before making a device.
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
    // Must come before the loop: a new buffer has no bytes, and BeginVertexBufferWrite would
    // return null for the memcpy below.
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
            // Each vertex is put together locally and copied whole, vertex i landing at 88 * i;
            // the last one starts at byte 87,912.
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

// ---- dynamic batching: 20 meshes of 200 vertices (position, normal, one uv)
const int kBatchMeshes = 20;
const int kBatchMeshVertices = 200;
// 12 bytes of position, 12 of normal and 8 of uv, the same layout as the 8 floats a vertex in
// BatchMeshes.
const uint32_t kBatchStride = 32;

// The device's dynamic buffer reduced to one block of memory: what the
// batch costs over the transform it does is the batching itself.
class MemoryDynamicVBO : public DynamicVBO
{
public:
    bool ReserveChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t, void** outVertices,
                      void** outIndices) override
    {
        // A batch of 4,000 vertices at 32 bytes takes 128,000 bytes. Asking for the same size
        // again allocates nothing, so repeated batches do not pay for memory. The pointers handed
        // out hold until the next reserve that grows a vector.
        vertices.resize(size_t(stride) * vertexCount);
        indices.resize(indexCount);
        *outVertices = vertices.data();
        *outIndices = indices.data();
        return true;
    }
    // Overwrites rather than adds, so it holds the size of the last chunk alone. The check after
    // the batching loop therefore also fails if a batch was split over several chunks.
    void CommitChunk(uint32_t v, uint32_t) override { committed = v; }
    void DrawLastChunk(const ChannelAssignments&, VertexDeclaration*) override {}
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    uint32_t committed = 0;
};

DynamicVBO* MakeMemoryDynamicVBO(GfxDevice&, int, uint32_t, uint32_t)
{
    return ORVEX_NEW(MemoryDynamicVBO, kMemGfxDevice)();
}

// The fixed seed gives each instance the same contents, so the two benchmarks, each with its own
// static copy, work on equal data.
struct BatchMeshes
{
    std::vector<float> vertices;  // 8 floats a vertex
    std::vector<uint16_t> indices;
    Matrix4x4f matrices[kBatchMeshes];
    BatchMeshes()
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        vertices.resize(size_t(kBatchMeshVertices) * 8);
        for (float& v : vertices)
            v = value(random);
        // A fan around vertex 0: (0,1,2), (0,2,3) up to (0,198,199), which is 198 triangles or 594
        // indices a mesh.
        for (int i = 1; i + 1 < kBatchMeshVertices; ++i)
            indices.insert(indices.end(), {uint16_t(0), uint16_t(i), uint16_t(i + 1)});
        for (int m = 0; m < kBatchMeshes; ++m)
        {
            matrices[m].SetTranslate(Vector3f(float(m), 0.5f * float(m), -2.0f));
            // Elements 0, 1 and 4, 5 are the tops of the first two columns: a turn about z with
            // cosine 0.8 and sine 0.6. As 0.64 + 0.36 = 1 there is no scaling, so normals can go
            // through the same matrix as positions.
            matrices[m].m_Data[0] = 0.8f;
            matrices[m].m_Data[1] = 0.6f;
            matrices[m].m_Data[4] = -0.6f;
            matrices[m].m_Data[5] = 0.8f;
        }
    }
};

void BM_DynamicBatchMeshes(benchmark::State& state)
{
    // Called only for its constructor, which does the thread and allocator set-up; the returned
    // data is not used.
    Bench();
    static BatchMeshes meshes;
    // Set before any batching so that the device's dynamic buffer is a MemoryDynamicVBO, which the
    // static_cast after the loop relies on.
    SetDynamicVBOFactory(&MakeMemoryDynamicVBO);
    GfxDeviceNull device;
    DynamicBatchVertexSource source;
    source.positions = reinterpret_cast<const uint8_t*>(meshes.vertices.data());
    source.stride = kBatchStride;
    source.normalOffset = 12;
    source.extraOffset = 24;
    source.extraBytes = 8;
    source.vertexCount = kBatchMeshVertices;
    source.transform = &TransformVertices;
    ChannelAssignments channels;
    channels.sourceMask = 0x0B;
    const uint32_t indexCount = uint32_t(meshes.indices.size());
    for (auto _ : state)
    {
        // The limits are exactly what the 20 calls below add: 4,000 vertices and 20 * 594 = 11,880
        // indices. Vertex numbers end at 3,999, well inside 16 bits.
        device.BeginDynamicBatching(channels, 0x0B, kBatchStride, nullptr, kBatchMeshes * kBatchMeshVertices,
                                    kBatchMeshes * indexCount, kPrimitiveTriangles);
        for (int m = 0; m < kBatchMeshes; ++m)
            device.DynamicBatchMesh(meshes.matrices[m], &source, 0, kBatchMeshVertices, meshes.indices.data(),
                                    indexCount, 0);
        device.EndDynamicBatching(0);
    }
    MemoryDynamicVBO* vbo = static_cast<MemoryDynamicVBO*>(device.GetDynamicVBO());
    // Guards the timing: a batch that dropped meshes would look fast. SkipWithError does not
    // return, so the clean-up below runs in either case.
    if (vbo == nullptr || vbo->committed != kBatchMeshes * kBatchMeshVertices)
        state.SkipWithError("the batch did not hold every vertex");
    device.DestroyDynamicVBO();
    // The factory outlives this device, so it is cleared to keep later benchmarks from getting the
    // memory buffer.
    SetDynamicVBOFactory(nullptr);
}
BENCHMARK(BM_DynamicBatchMeshes)->Apply(orvex::bench::Measure<500, 5>);

// The same vertices transformed into one buffer by a plain loop.
void BM_TransformVerticesLoop(benchmark::State& state)
{
    static BatchMeshes meshes;
    // Room for 32,000 floats, the same 128,000 bytes as the batch, allocated outside the timing.
    // No indices are written here, so that part of batching has to fit in the allowed ratio.
    std::vector<float> out(size_t(kBatchMeshes) * kBatchMeshVertices * 8);
    for (auto _ : state)
    {
        float* o = out.data();
        for (int m = 0; m < kBatchMeshes; ++m)
        {
            const float* c = meshes.matrices[m].m_Data;
            const float* in = meshes.vertices.data();
            for (int v = 0; v < kBatchMeshVertices; ++v, in += 8, o += 8)
            {
                const float x = in[0], y = in[1], z = in[2];
                // Column-major, with the translation in elements 12 to 14: for a translation of
                // (2, 1, -2), the point (1, 0, 0) becomes (0.8 + 2, 0.6 + 1, -2) = (2.8, 1.6, -2).
                o[0] = c[0] * x + c[4] * y + c[8] * z + c[12];
                o[1] = c[1] * x + c[5] * y + c[9] * z + c[13];
                o[2] = c[2] * x + c[6] * y + c[10] * z + c[14];
                const float nx = in[3], ny = in[4], nz = in[5];
                // Normals are directions, so the translation is left out.
                o[3] = c[0] * nx + c[4] * ny + c[8] * nz;
                o[4] = c[1] * nx + c[5] * ny + c[9] * nz;
                o[5] = c[2] * nx + c[6] * ny + c[10] * nz;
                o[6] = in[6];
                o[7] = in[7];
            }
        }
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the output as read by someone else; otherwise it could drop
        // stores that the next pass overwrites.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TransformVerticesLoop)->Apply(orvex::bench::Measure<500, 5>);
}

// Plug-ins and the shell's texture paths ask for native handles per draw.
ORVEX_BENCH_TARGET_WITHIN("BM_GetNativeTextureID", "BM_UnorderedMapFind", 1.2);
// GUI, gizmo and debug drawing write their geometry vertex by vertex.
ORVEX_BENCH_TARGET_WITHIN("BM_ImmediateStrip", "BM_MappedStrip", 1.5);
// Small movable meshes are batched every frame to save draw calls.
ORVEX_BENCH_TARGET_WITHIN("BM_DynamicBatchMeshes", "BM_TransformVerticesLoop", 1.5);
