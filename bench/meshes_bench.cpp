/*
 * Times mesh-side engine work (vertex conversion and re-layout, draw buffer lookup, dynamic
 * chunks, skinning, strips, float unpacking) and pairs each timing with a reference benchmark and
 * a ratio to stay within. A reference either does plain equivalent work, such as a memcpy or a
 * bare loop, or spins for a budgeted time. The larger fixtures are function-local statics, built
 * on first use and shared by both halves of a pair, so the two work on the same data. Ratios
 * compare whole iterations, so a benchmark that groups kBatch calls needs a reference scaled by
 * the same kBatch.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Math/VectorKernels.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Meshes/VertexKernels.h"
#include "Runtime/Meshes/VertexLayout.h"
#include "Runtime/SkinnedMesh/CompressedMesh.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/MemoryBufferDevice.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
// The spin and memcpy references are computed from this count too, so a change here scales both
// halves of a pair together.
const uint32_t kVertices = 65536;
// Calls grouped into one timed iteration, which keeps the cost of the benchmark loop small beside
// calls that take around 100 ns.
const int kBatch = 64;

using orvex::bench::MemoryBufferDevice;

struct Engine
{
    Engine()
    {
        // Classes are registered before the object model starts, and the device is installed last.
        // The member is already constructed when this body runs, and because it sits inside a
        // static Engine its address stays valid until exit.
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
    // 0x3C00 is 1.0 in binary16, and the added 0 to 1022 stays inside the ten mantissa bits, so
    // the values lie in [1, 2) with no denormal, infinity or NaN among them. For i = 1 the result
    // is 0x3C25, or 1 + 37/1024.
    for (size_t i = 0; i < halves.size(); ++i)
        halves[i] = static_cast<uint16_t>(0x3C00 + (i * 37) % 0x3FF);
    VertexData view;
    view.InitView(halves.data(), kVertices, kShaderChannelTexCoord0, kChannelFormatFloat16, 2);
    ChannelFormats formats = {};
    formats[kShaderChannelTexCoord0] = {kChannelFormatFloat, 2};
    VertexData out;
    // The destination is laid out once, outside the loop, so the timing covers the conversion and
    // not the allocation.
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
    // 65,536 x 2 x 10 / 3 gives 436,906 ns, which is 3.33 ns for each of the 131,072 components.
    // The division comes last because 10 / 3 on its own would be cut to 3 in integer arithmetic.
    const auto time = std::chrono::nanoseconds(uint64_t(kVertices) * 2 * 10 / 3);
    for (auto _ : state)
        orvex::bench::SpinFor(time);
}
BENCHMARK(BM_ThreeHundredMillionComponentsPerSecond)->Apply(orvex::bench::Measure<300, 3>);
// Both strings have to match the names BENCHMARK registers, which are the function names. The
// compiler does not check them, so a renamed benchmark has to be renamed here as well.
ORVEX_BENCH_TARGET_WITHIN("BM_HalfToFloatChannel", "BM_ThreeHundredMillionComponentsPerSecond", 1.0);

// ---- re-layout: a colour added to 64k positions and normals, then removed
const uint32_t kPosNormal = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal);

void BM_ResizeAddRemoveChannel(benchmark::State& state)
{
    GetEngine();
    VertexData data;
    data.Resize(kVertices, kPosNormal, 0, kSingleStreamMasks, kDefaultChannelFormats);
    // Writing the whole buffer first keeps the page faults of first use out of the timed loop.
    std::memset(data.GetDataPtr(), 1, data.GetDataSize());
    const uint32_t color = 1u << kShaderChannelColor;
    for (auto _ : state)
    {
        // The second Resize undoes the first, so every iteration starts from the same position and
        // normal layout. Without it, later iterations would ask for a colour that is already
        // there.
        data.Resize(kVertices, color, 0, kSingleStreamMasks, kDefaultChannelFormats);
        data.Resize(kVertices, 0, color, kSingleStreamMasks, kDefaultChannelFormats);
        benchmark::DoNotOptimize(data.GetDataPtr());
    }
}
BENCHMARK(BM_ResizeAddRemoveChannel)->Apply(orvex::bench::Measure<300, 3>);

// Two copies of the 64k x 24 vertex bytes.
void BM_MemcpyVertexBytesTwice(benchmark::State& state)
{
    // 24 bytes are two channels of three floats. The second buffer has 4 more bytes per vertex,
    // the room a colour would take, but the copies stop at from.size(), which is 1,572,864 bytes
    // each way.
    std::vector<uint8_t> from(size_t(kVertices) * 24, 1), to(from.size() + 4 * kVertices);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), from.size());
        // Makes the compiler assume that the copied bytes are read, so neither copy can be dropped
        // or merged with the other.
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
    // Colour is requested although the vertex data above has none, so the lookup also has to deal
    // with a wanted channel that the mesh lacks.
    const uint32_t wanted = kPosNormal | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
    MeshBuffers buffers;
    // One call before the count is taken, so anything set up on first use is not charged to the
    // 1,000 repeats that follow.
    mesh->GetMeshBuffers(buffers, wanted);
    const int before = orvex::bench::LiveAllocationCount();
    for (int i = 0; i < 1000; ++i)
        mesh->GetMeshBuffers(buffers, wanted);
    // SkipWithError does not leave the function. It makes the timed loop below run zero
    // iterations, and the mesh is still destroyed at the end.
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
    // 100 x 64 = 6,400 ns an iteration, to stand against the 64 lookups of one iteration above.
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
            // 96 is the reserved stride of 24 times 4 vertices, and CommitChunk below repeats the
            // reserved counts. A change to the ReserveChunk arguments has to be carried to both.
            std::memset(vertices, 0, 96);
            // Two triangles sharing the diagonal from 0 to 2, as six 16-bit indices matching the
            // six reserved.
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
    // 200 x 64 = 12,800 ns, the budget for the 64 chunks of one iteration.
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(200 * kBatch));
}
BENCHMARK(BM_TwoHundredNanosecondsPerChunk)->Apply(orvex::bench::Measure<300, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_DynamicChunk", "BM_TwoHundredNanosecondsPerChunk", 1.0);

// ---- skinning: 64k packed vertices (position, normal, tangent), 4 bones each
struct SkinFixture
{
    // Ten floats: position in bytes 0 to 11, normal in 12 to 23, tangent in 24 to 39. The offsets
    // 12 and 24 given to SkinMeshInfo below depend on this order.
    static const int kStride = 40;
    std::vector<uint8_t> source = std::vector<uint8_t>(size_t(kVertices) * kStride);
    std::vector<uint8_t> destination = std::vector<uint8_t>(size_t(kVertices) * kStride);
    std::vector<BoneInfluence> influences = std::vector<BoneInfluence>(kVertices);
    std::vector<Matrix4x4f> palette = std::vector<Matrix4x4f>(16);
    SkinFixture()
    {
        for (uint32_t v = 0; v < kVertices; ++v)
        {
            float* f = reinterpret_cast<float*>(source.data() + size_t(v) * kStride);
            // The moduli differ so that positions vary from vertex to vertex: vertex 100 is at (3,
            // 7, 9). The normal is (0, 1, 0) and the tangent (1, 0, 0, 1) throughout.
            const float values[10] = {float(v % 97), float(v % 31), float(v % 13), 0, 1, 0, 1, 0, 0, 1};
            std::memcpy(f, values, sizeof(values));
            BoneInfluence& b = influences[v];
            for (int i = 0; i < 4; ++i)
            {
                // Steps of 5 modulo 16 give each vertex four different bones, spread over the
                // palette: vertex 3 uses 3, 8, 13 and 2. The result stays below 16, the palette
                // size, and the four weights sum to 1.
                b.boneIndex[i] = int32_t((v + uint32_t(i) * 5) % 16);
                b.weight[i] = 0.25f;
            }
        }
        for (size_t i = 0; i < palette.size(); ++i)
        {
            palette[i].SetIdentity();
            // Bone i becomes a shift of i along x, so a blended result is easy to work out: vertex
            // 3 moves by (3 + 8 + 13 + 2) / 4 = 6.5.
            palette[i].Get(0, 3) = float(i);
        }
    }
};

SkinFixture& GetSkinFixture()
{
    static SkinFixture fixture;
    return fixture;
}

void BM_DeformSkinnedMesh(benchmark::State& state)
{
    GetEngine();
    SkinFixture& f = GetSkinFixture();
    // The copy below writes the whole palette into boneMatrices, so this 16 has to keep up with
    // the palette size in the fixture.
    SkinMeshInfo* info = SkinMeshInfo::Create(16, 0);
    std::copy(f.palette.begin(), f.palette.end(), info->boneMatrices);
    info->bonesPerVertex = 4;
    // These pointers lead into the vectors of the static fixture, which outlives info and is not
    // resized after it is built.
    info->influences = f.influences.data();
    info->source = f.source.data();
    info->destination = f.destination.data();
    info->sourceStride = info->destinationStride = SkinFixture::kStride;
    info->normalOffset = 12;
    info->tangentOffset = 24;
    info->hasNormals = info->hasTangents = true;
    info->vertexCount = int32_t(kVertices);
    for (auto _ : state)
    {
        DeformSkinnedMesh(*info);
        benchmark::ClobberMemory();
    }
    SkinMeshInfo::Destroy(info);
}
BENCHMARK(BM_DeformSkinnedMesh)->Apply(orvex::bench::Measure<300, 5>);

// The kernel table's entry called directly, as the baseline.
void BM_BareSkinKernel(benchmark::State& state)
{
    SkinFixture& f = GetSkinFixture();
    for (auto _ : state)
    {
        // The 4 and the two true flags repeat bonesPerVertex, hasNormals and hasTangents from the
        // benchmark above. If they drift apart, the ratio compares different work instead of the
        // cost of going through SkinMeshInfo.
        DispatchSkinVertices(f.palette.data(), f.source.data(), kVertices, f.influences.data(), 4, true, true,
                             f.destination.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareSkinKernel)->Apply(orvex::bench::Measure<300, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_DeformSkinnedMesh", "BM_BareSkinKernel", 1.15);

// ---- strips: a grid of 128 x 256 quads (65,536 triangles)
std::vector<uint32_t> GridTriangles()
{
    // 129 x 257 = 33,153 vertices, with a highest index of 33,152. GridStrip narrows the indices
    // to 16 bits, so a larger grid has to stay within 65,536 vertices.
    const uint32_t columns = 128, rows = 256;
    std::vector<uint32_t> indices;
    indices.reserve(size_t(columns) * rows * 6);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < columns; ++x)
        {
            // A row holds columns + 1 = 129 vertices. The first quad of row 1 has a = 129, b =
            // 130, c = 258, d = 259, and its triangles (a, b, c) and (b, d, c) share the edge b-c
            // and wind the same way.
            const uint32_t a = y * (columns + 1) + x, b = a + 1, c = a + columns + 1, d = c + 1;
            for (uint32_t i : {a, b, c, b, d, c})
                indices.push_back(i);
        }
    return indices;
}

void BM_StripifyGrid(benchmark::State& state)
{
    GetEngine();
    const std::vector<uint32_t> triangles = GridTriangles();
    dynamic_array<uint32_t> strip(kMemTempAlloc);
    for (auto _ : state)
    {
        if (!Stripify(triangles.data(), uint32_t(triangles.size()), strip))
            state.SkipWithError("the grid did not stripify");
        benchmark::DoNotOptimize(strip.data());
    }
}
BENCHMARK(BM_StripifyGrid)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 5>);

void BM_TwentyMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(20));
}
BENCHMARK(BM_TwentyMilliseconds)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_StripifyGrid", "BM_TwentyMilliseconds", 1.0);

// Destripping: the grid's strip back to triangles, against 200 million
// strip indices a second.
std::vector<uint16_t> GridStrip()
{
    const std::vector<uint32_t> triangles = GridTriangles();
    dynamic_array<uint32_t> strip(kMemTempAlloc);
    Stripify(triangles.data(), uint32_t(triangles.size()), strip);
    return std::vector<uint16_t>(strip.begin(), strip.end());
}

const std::vector<uint16_t>& GetGridStrip()
{
    // Built on the first call only, so stripifying stays outside the timed loops. The reference
    // below also takes its spin time from the length of this strip.
    static const std::vector<uint16_t> strip = GridStrip();
    return strip;
}

void BM_Destrip(benchmark::State& state)
{
    GetEngine();
    const std::vector<uint16_t>& strip = GetGridStrip();
    dynamic_array<uint16_t> triangles(kMemTempAlloc);
    // A strip of n indices yields at most n - 2 triangles, so three times its length is enough for
    // the output and the timed appends need not grow the array.
    triangles.reserve(strip.size() * 3);
    for (auto _ : state)
    {
        // AppendStripTriangles16 adds to the end, so the array is emptied each time. Otherwise the
        // second pass could run past the reserved room.
        triangles.resize_uninitialized(0);
        AppendStripTriangles16(strip.data(), uint32_t(strip.size()), triangles);
        benchmark::DoNotOptimize(triangles.data());
    }
}
BENCHMARK(BM_Destrip)->Apply(orvex::bench::Measure<300, 5>);

void BM_TwoHundredMillionIndicesPerSecond(benchmark::State& state)
{
    // Needed here as well, since with a benchmark filter this may be the first function to build
    // the strip.
    GetEngine();
    // 200 million a second is 5 ns per index, so a strip of 100,000 indices would spin for 500,000
    // ns.
    const auto time = std::chrono::nanoseconds(uint64_t(GetGridStrip().size()) * 5);
    for (auto _ : state)
        orvex::bench::SpinFor(time);
}
BENCHMARK(BM_TwoHundredMillionIndicesPerSecond)->Apply(orvex::bench::Measure<300, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_Destrip", "BM_TwoHundredMillionIndicesPerSecond", 1.0);

// ---- 1M 16-bit quantised floats unpacked, against a plain loop over
// 16-bit values doing the same scale and offset
const int kPackedItems = 1 << 20;

struct PackedFixture
{
    PackedBitVector stream;
    std::vector<uint16_t> plain = std::vector<uint16_t>(kPackedItems);
    std::vector<float> out = std::vector<float>(kPackedItems);
    PackedFixture()
    {
        std::vector<float> values(kPackedItems);
        for (int i = 0; i < kPackedItems; ++i)
        {
            // Values run from 0 to 9.99 and repeat every 1,000 items. The plain loop's scale uses
            // the same 9.99, so both halves cover the same range.
            values[size_t(i)] = float(i % 1000) * 0.01f;
            // The product fits an int, and the cast then keeps its low 16 bits: i = 10000 gives
            // 70000, stored as 4464.
            plain[size_t(i)] = uint16_t(i * 7);
        }
        PackFloats(stream, values.data(), 1, sizeof(float), kPackedItems, 16, false);
    }
};

PackedFixture& GetPackedFixture()
{
    // Has to come before the static below, whose constructor already packs a stream.
    GetEngine();
    static PackedFixture fixture;
    return fixture;
}

void BM_UnpackFloats16(benchmark::State& state)
{
    PackedFixture& f = GetPackedFixture();
    for (auto _ : state)
    {
        if (UnpackFloats(f.stream, f.out.data(), 1, sizeof(float)) != kPackedItems)
            state.SkipWithError("short unpack");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UnpackFloats16)->Apply(orvex::bench::Measure<300, 5>);

void BM_PlainSixteenBitLoop(benchmark::State& state)
{
    PackedFixture& f = GetPackedFixture();
    // Maps the largest 16-bit code, 65535, to 9.99 and code 0 to 0, as a 16-bit quantised range
    // does. Code 32768 comes out near 4.995.
    const float scale = 9.99f / 65535.0f, start = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < kPackedItems; ++i)
            f.out[size_t(i)] = start + scale * float(f.plain[size_t(i)]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainSixteenBitLoop)->Apply(orvex::bench::Measure<300, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_UnpackFloats16", "BM_PlainSixteenBitLoop", 2.0);
}
