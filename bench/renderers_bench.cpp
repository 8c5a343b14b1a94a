// The renderer components' hot paths against plain baselines, same run.
// 1. 1,000 four-vertex sprites drawn as one run by SpriteRenderer's
//    batching on the recording device, against a plain loop writing the
//    same transformed vertices and rebased indices into a buffer.
// 2. FillBillboardBatch expanding 10,000 instances of a 40-vertex billboard
//    (bytes of vertices written per second).
// 3. A 1,000-point camera-facing line strip built, against 20 us.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Math/VectorKernels.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Renderers/BillboardBatchManager.h"
#include "Runtime/Renderers/LineRenderer.h"
#include "Runtime/Renderers/SpriteRenderer.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SpriteQuad.h"

namespace
{
constexpr int kSprites = 1000;
constexpr uint32_t kInstances = 10000;
constexpr uint32_t kBillboardVertices = 40;
constexpr uint32_t kBillboardIndices = 60;
constexpr int kLinePoints = 1000;

// The static's initialiser runs its body once however often this is called. Textures, sprites and
// meshes register their classes before the object model starts, so keep that order when adding
// another class.
void StartEngine()
{
    static const bool started = [] {
        RegisterTextureClasses();
        RegisterSpriteClasses();
        RegisterMeshClasses();
        orvex::bench::StartObjectModelEngine();
        return true;
    }();
    (void)started;
}

// ---- 1. sprites

struct SpriteScene
{
    orvex::test::RecordingGfxDevice device;
    Sprite* sprite = nullptr;
    std::vector<BatchedDraw> run;
    ChannelAssignments channels;

    SpriteScene()
    {
        StartEngine();
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
        // Logging and index keeping are switched off to keep the recorder's own work small. The
        // device still fills its draws list, which the batch check relies on.
        device.SetLogging(false);
        device.keepDrawIndices = false;
        SetGfxDevice(&device);
        channels.sourceMask = 0x0D;
        sprite = static_cast<Sprite*>(Object::Produce(Sprite::kClassID, 0, kMemBaseObject, kCreateDefault));
        SpriteRenderData& data = sprite->GetRenderData();
        orvex::test::AddUnitSquareVertices(data);
        // Two triangles share the diagonal from corner 0 to corner 2, which gives 6 indices for 4
        // vertices. The plain loop's buffer sizes depend on these counts.
        for (uint16_t i : {0, 1, 2, 0, 2, 3})
            data.indices.push_back(i);
        for (int i = 0; i < kSprites; ++i)
        {
            GameObject* go = CreateGameObjectWithComponents("sprite", "Transform", "SpriteRenderer", nullptr);
            auto* renderer = go->QueryComponent<SpriteRenderer>();
            renderer->SetSprite(PPtr<Sprite>(sprite));
            BatchedDraw draw{Matrix4x4f::identity, renderer, 0, 2};
            // Lays the sprites out 40 to a row. Sprite 999 lands in column 39, row 24, so no two
            // matrices are the same.
            draw.worldMatrix.SetTranslate(Vector3f(float(i % 40), float(i / 40), 0));
            run.push_back(draw);
        }
    }
};

// Created on first use, and kept so that the baseline works on the very scene the batched version
// drew.
SpriteScene& Sprites()
{
    static SpriteScene scene;
    return scene;
}

// One call on the first renderer draws the entire run, including the draws that belong to the
// other 999 renderers.
void BM_SpriteBatch1000(benchmark::State& state)
{
    SpriteScene& scene = Sprites();
    for (auto _ : state)
    {
        // Emptied before each call so that the check after the loop sees the draws of one call and
        // not a running total.
        scene.device.draws.clear();
        scene.run[0].renderer->RenderMultiple(scene.run.data(), int(scene.run.size()), scene.channels, true);
    }
    // Guards what is being timed: if the 1,000 sprites stop coming out as exactly three draws, the
    // timing is reported as an error and not compared with the baseline.
    if (scene.device.draws.size() != 3)
        state.SkipWithError("not three batches");
}
BENCHMARK(BM_SpriteBatch1000)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<1000, 5>);

// The same transformed vertices and rebased indices into a plain buffer.
void BM_PlainSpriteLoop1000(benchmark::State& state)
{
    SpriteScene& scene = Sprites();
    // Sized for the full run: 1,000 sprites of 4 vertices at 24 bytes take 96,000 bytes. The same
    // 4 and 24 appear in the loop's pointer step, so they must change together.
    std::vector<uint8_t> vertices(size_t(kSprites) * 4 * 24);
    std::vector<uint16_t> indices(size_t(kSprites) * 6);
    const SpriteRenderData& data = scene.sprite->GetRenderData();
    for (auto _ : state)
    {
        uint8_t* out = vertices.data();
        uint16_t* index = indices.data();
        // Starts again at 0 in each iteration. The last sprite has base 3996 and highest index
        // 3999, well within 16 bits.
        uint16_t base = 0;
        for (const BatchedDraw& draw : scene.run)
        {
            DispatchTransformSpriteVertices(data.vertices.data(), 4, false, false, draw.worldMatrix, out,
                                            ColorRGBA32(255, 255, 255, 255));
            // Rebasing shifts the sprite's indices to its own four vertices: the second sprite,
            // with base 4, gets 4 5 6 4 6 7.
            for (uint16_t i : data.indices)
                *index++ = uint16_t(i + base);
            base = uint16_t(base + 4);
            out += 4 * 24;
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
    }
}
BENCHMARK(BM_PlainSpriteLoop1000)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<1000, 5>);

// ---- 2. billboard instances

void BM_FillBillboardBatch10000x40(benchmark::State& state)
{
    BillboardData member;
    for (uint32_t i = 0; i < kBillboardVertices; ++i)
        member.vertices.push_back(Vector2f(float(i), float(i) * 0.5f));
    // Wraps round the 40 vertices, giving 0 to 39 and then 0 to 19, so all 60 indices stay in
    // range.
    for (uint32_t i = 0; i < kBillboardIndices; ++i)
        member.indices.push_back(uint16_t(i % kBillboardVertices));
    std::vector<uint32_t> words(size_t(kInstances) * 8);
    for (uint32_t n = 0; n < kInstances; ++n)
    {
        const float values[8] = {float(n), 1, 2, 0, 1, 1, 0.5f, 0};
        // Copies the eight floats bit for bit into eight 32-bit words, the form in which the batch
        // function receives its instance data.
        std::memcpy(&words[size_t(n) * 8], values, 32);
        words[size_t(n) * 8 + 3] = 0;
    }
    // Room for all instances, although they are filled in chunks. Each chunk writes to its own
    // region, so later chunks do not overwrite earlier ones.
    std::vector<uint8_t> vertices(size_t(kInstances) * kBillboardVertices * kBillboardStride);
    std::vector<uint16_t> indices(size_t(kInstances) * kBillboardIndices);
    const void* table[4] = {&member, nullptr, nullptr, nullptr};
    // 16-bit indices: the batch starts over every 1,638 instances, as the
    // renderers' batches would.
    const uint32_t perChunk = 65536 / kBillboardVertices;
    uint64_t written = 0;
    for (auto _ : state)
    {
        // A chunk of 1,638 instances has 65,520 vertices, so its highest index is 65,519. Six full
        // chunks cover 9,828 instances.
        for (uint32_t first = 0; first < kInstances; first += perChunk)
        {
            // The seventh chunk takes the remaining 172; without the minimum it would run past the
            // end of the instance words and both buffers.
            const uint32_t count = std::min(perChunk, kInstances - first);
            // Reset for each chunk, because v is added to the total afterwards and must hold the
            // vertices of that chunk alone.
            uint32_t v = 0, k = 0;
            FillBillboardBatch(vertices.data() + size_t(first) * kBillboardVertices * kBillboardStride,
                               indices.data() + size_t(first) * kBillboardIndices, 0, table, 4,
                               words.data() + size_t(first) * 8, count * 8, count * kBillboardVertices,
                               count * kBillboardIndices, v, k);
            written += v;
        }
        benchmark::DoNotOptimize(vertices.data());
    }
    // Each iteration has to account for 400,000 vertices. A fill that stopped early would look
    // fast, so a shortfall turns the result into an error.
    if (written != uint64_t(state.iterations()) * kInstances * kBillboardVertices)
        state.SkipWithError("not every vertex written");
    state.SetBytesProcessed(int64_t(state.iterations()) * kInstances * kBillboardVertices * kBillboardStride);
}
BENCHMARK(BM_FillBillboardBatch10000x40)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<1000, 5>);

// ---- 3. a line strip

void BM_LineStrip1000(benchmark::State& state)
{
    std::vector<Vector3f> points;
    // The points follow a sine wave while their depth cycles from 5 to 11, so the directions
    // between neighbours keep changing along the line.
    for (int i = 0; i < kLinePoints; ++i)
        points.push_back(Vector3f(float(i) * 0.01f, std::sin(float(i) * 0.1f), 5.0f + float(i % 7)));
    // Two vertices per point, one for each side of the strip, make 2,000 for the 1,000 points.
    std::vector<StripVertex> vertices(size_t(kLinePoints) * 2);
    LineParameters parameters;
    parameters.startWidth = 0.5f;
    parameters.endWidth = 0.1f;
    parameters.m_StartColor = ColorRGBA32(255, 0, 0, 255);
    parameters.m_EndColor = ColorRGBA32(0, 0, 255, 255);
    parameters.viewMatrix.SetTranslate(Vector3f(0.5f, -1.0f, 2.0f));
    MinMaxAABB bounds;
    for (auto _ : state)
    {
        // Both output pointers are set before each build, so no iteration depends on what the
        // previous one left in the parameters.
        parameters.vertexOutput = vertices.data();
        parameters.boundsOutput = &bounds;
        BuildCameraFacingStrip(parameters, points.data(), kLinePoints);
        benchmark::DoNotOptimize(vertices.data());
    }
}
BENCHMARK(BM_LineStrip1000)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<1000, 5>);

void BM_TwentyMicroseconds(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(20));
}
BENCHMARK(BM_TwentyMicroseconds)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<1000, 5>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_SpriteBatch1000", "BM_PlainSpriteLoop1000", 1.5);
// This rate is one byte per nanosecond. With 400,000 vertices an iteration, a pass may take 0.4 ms
// for each byte of the vertex stride.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_FillBillboardBatch10000x40", 1e9);
// The limit of 20 us for 1,000 points leaves 20 ns per point.
ORVEX_BENCH_TARGET_WITHIN("BM_LineStrip1000", "BM_TwentyMicroseconds", 1.0);
