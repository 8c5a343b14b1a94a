// The Metal device on the software Metal: a 1024 x 1024 RGBA32 texture with
// its 11 levels uploaded against copying the same bytes into the stand-in's
// storage; the same upload from RGB24 against converting with the image
// blitter and copying; SetTexture of the bound id against five nanoseconds a
// call; 1,000 steady draws against the encoder calls they make and against
// 1.5 microseconds a draw; the fixed-function key with both programs cached
// against 200 nanoseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Platform/Graphics/Metal.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/Metal/GpuProgramMetal.h"
#include "Runtime/GfxDevice/NativeTextureRegistry.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/TextureFormat.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/KeepValue.h"

namespace
{
constexpr int kSize = 1024;
// 1024 halves ten times before it reaches 1, which makes 11 levels counting the full size. A
// different kSize needs a matching count.
constexpr int kLevels = 11;
// Calls or draws in one timed iteration. The spin references multiply by it, so both sides of a
// ratio cover the same number of calls.
constexpr int kBatch = 1000;

// At namespace scope, so it is constructed before main runs the benchmarks. The function-local
// statics Bench and Draws are built later and therefore destroyed earlier, while this object still
// exists.
orvex::bench::EngineMemory s_Memory;

struct MetalBench
{
    // Stays null when no device could be made. Benchmarks that use the device test it before their
    // timed loop.
    GfxDeviceMetal* device = nullptr;
    std::vector<uint8_t> rgba;  // the whole chain
    std::vector<uint8_t> rgb;
    // What the stand-in keeps of a texture: one block of bytes per level.
    std::vector<std::vector<uint8_t>> storage;
    // Sized for level 0, the largest, so one buffer serves the conversion of any level.
    std::vector<uint8_t> scratch;
    TextureID rgbaTexture, rgbTexture, boundTexture;

    MetalBench()
    {
        // The software device is switched on before the framework is loaded and the device
        // created, so that the device made below runs on it.
        orvex::metal::SetSoftwareDeviceEnabled(true);
        orvex::metal::LoadFrameworkBundle("/System/Library/Frameworks/Metal.framework");
        CreateNativeTextureRegistry();
        device = static_cast<GfxDeviceMetal*>(CreateGfxDeviceMetal());
        if (device == nullptr)
            return;
        SetGfxDevice(device);
        // The chain is kept as one block with the levels back to back. For RGBA32 that is
        // 1,398,101 texels over 11 levels, or 5,592,404 bytes at four bytes each.
        rgba.resize(static_cast<size_t>(CalculateImageMipMapSize(kSize, kSize, kTexFormatRGBA32)));
        rgb.resize(static_cast<size_t>(CalculateImageMipMapSize(kSize, kSize, kTexFormatRGB24)));
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = static_cast<uint8_t>(i * 7);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<uint8_t>(i * 5);
        for (int level = 0; level < kLevels; ++level)
        {
            // Level 3 is 1024 >> 3 = 128 texels wide, so its block holds 128 x 128 x 4 = 65,536
            // bytes. The lower bound of 1 matters if kLevels is ever raised beyond the point where
            // the shift gives 0.
            const int side = std::max(1, kSize >> level);
            storage.emplace_back(static_cast<size_t>(CalculateImageSize(side, side, kTexFormatRGBA32)), 0);
        }
        scratch.resize(storage[0].size());
        rgbaTexture = device->CreateTextureID();
        rgbTexture = device->CreateTextureID();
        boundTexture = device->CreateTextureID();
        // The first uploads make the textures and touch their storage.
        Upload(rgbaTexture, rgba.data(), rgba.size(), kTexFormatRGBA32);
        Upload(rgbTexture, rgb.data(), rgb.size(), kTexFormatRGB24);
        // One RGBA32 texel, so the 4 bytes passed below are its whole image and it has a single
        // level.
        const uint8_t texel[4] = {};
        device->UploadTexture2D(boundTexture, kTexDim2D, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0,
                                kTexColorSpaceLinear);
        // Leaves this texture bound to fragment unit 0. BM_SetTextureBound repeats exactly these
        // arguments and depends on the binding still being in place.
        device->SetTexture(kShaderFragment, 0, 0, boundTexture, kTexDim2D, 0.0f);
    }
    // Size and level count are fixed, so data has to hold the full chain of a 1024 x 1024 image in
    // the given format, and bytes its total length.
    void Upload(TextureID id, const uint8_t* data, size_t bytes, int format)
    {
        device->UploadTexture2D(id, kTexDim2D, data, bytes, kSize, kSize, format, kLevels, 0, 0, kTexColorSpaceLinear);
    }
};

// The first caller pays for building the fixture, so the benchmarks take the reference before
// their timed loop starts.
MetalBench& Bench()
{
    static MetalBench bench;
    return bench;
}

void BM_UploadTexture2DRGBA32(benchmark::State& state)
{
    MetalBench& bench = Bench();
    if (bench.device == nullptr)
        return state.SkipWithError("no Metal device");
    // The same id is uploaded again and again. Its texture was made in the fixture's constructor,
    // so what is timed is replacing the contents, not creating a texture.
    for (auto _ : state)
        bench.Upload(bench.rgbaTexture, bench.rgba.data(), bench.rgba.size(), kTexFormatRGBA32);
    benchmark::ClobberMemory();
}
BENCHMARK(BM_UploadTexture2DRGBA32)->Apply(orvex::bench::Measure<500, 3>);

// The same bytes into the same kind of storage, level by level.
void BM_CopyChainIntoStorage(benchmark::State& state)
{
    MetalBench& bench = Bench();
    for (auto _ : state)
    {
        // The source moves on by the size of each level in turn: 4,194,304 bytes after level 0,
        // then 1,048,576 after level 1. This relies on storage being ordered from the largest
        // level down.
        const uint8_t* source = bench.rgba.data();
        for (std::vector<uint8_t>& level : bench.storage)
        {
            std::memcpy(level.data(), source, level.size());
            source += level.size();
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyChainIntoStorage)->Apply(orvex::bench::Measure<500, 3>);
// A ratio of 1.3 leaves the upload 30 percent on top of the bare copies for its own bookkeeping.
ORVEX_BENCH_TARGET_WITHIN("BM_UploadTexture2DRGBA32", "BM_CopyChainIntoStorage", 1.3);

void BM_UploadTexture2DRGB24(benchmark::State& state)
{
    MetalBench& bench = Bench();
    if (bench.device == nullptr)
        return state.SkipWithError("no Metal device");
    for (auto _ : state)
        bench.Upload(bench.rgbTexture, bench.rgb.data(), bench.rgb.size(), kTexFormatRGB24);
    benchmark::ClobberMemory();
}
BENCHMARK(BM_UploadTexture2DRGB24)->Apply(orvex::bench::Measure<500, 3>);

// Each level converted with the image blitter, then copied into storage.
void BM_ConvertChainAndCopy(benchmark::State& state)
{
    MetalBench& bench = Bench();
    for (auto _ : state)
    {
        uint8_t* source = bench.rgb.data();
        for (int level = 0; level < kLevels; ++level)
        {
            const int side = std::max(1, kSize >> level);
            ImageRef from(side, side, GetRowBytes(side, kTexFormatRGB24), kTexFormatRGB24, source);
            // The scratch buffer is described anew for each level with that level's own row size,
            // so the converted texels lie tightly from its start, whatever the previous level left
            // behind.
            ImageRef to(side, side, GetRowBytes(side, kTexFormatRGBA32), kTexFormatRGBA32, bench.scratch.data());
            to.BlitImage(from, ImageBlitMode::Copy);
            std::vector<uint8_t>& target = bench.storage[static_cast<size_t>(level)];
            // The length is the level's RGBA32 size, which is just the part of the scratch buffer
            // that was converted above.
            std::memcpy(target.data(), bench.scratch.data(), target.size());
            // The step is the RGB24 size, not the size of the converted level: 3,145,728 bytes for
            // level 0 against 4,194,304 written. Using the larger one would miss the start of the
            // next level and run past the end of the chain.
            source += CalculateImageSize(side, side, kTexFormatRGB24);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConvertChainAndCopy)->Apply(orvex::bench::Measure<500, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_UploadTexture2DRGB24", "BM_ConvertChainAndCopy", 1.3);

// The id already bound to the stage and unit: nothing reaches Metal.
void BM_SetTextureBound(benchmark::State& state)
{
    MetalBench& bench = Bench();
    if (bench.device == nullptr)
        return state.SkipWithError("no Metal device");
    GfxDevice& device = *bench.device;
    // A local copy, because HideValue below takes a variable it may treat as changed. That keeps
    // the compiler from using the id as a known constant and lifting work out of the loop.
    TextureID id = bench.boundTexture;
    for (auto _ : state)
        for (int call = 0; call < kBatch; ++call)
        {
            orvex::bench::HideValue(id);
            device.SetTexture(kShaderFragment, 0, 0, id, kTexDim2D, 0.0f);
        }
}
BENCHMARK(BM_SetTextureBound)->Apply(orvex::bench::Measure<300, 5>);

void BM_FiveNanosecondsPerCall(benchmark::State& state)
{
    // 5 x 1,000 = 5,000 ns for the 1,000 calls of one iteration.
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(5 * kBatch));
}
BENCHMARK(BM_FiveNanosecondsPerCall)->Apply(orvex::bench::Measure<300, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_SetTextureBound", "BM_FiveNanosecondsPerCall", 1.0);

// ---- draws: one mesh, unchanged state and programs, in a pass of its own
// per batch (the stand-in's encoders log every call).
struct DrawBench
{
    // Borrowed from MetalBench. If it is null the constructor returns at once, and the other
    // pointers and both counts keep their initial values.
    GfxDeviceMetal* device = nullptr;
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
    VertexBuffer* vertices = nullptr;
    IndexBuffer* indices = nullptr;
    VertexDeclaration* declaration = nullptr;
    VertexStreamSource stream;
    GpuProgram* programs[kShaderTypeCount] = {};
    // Entry 0 describes the vertex program's constants and entry 1 the fragment program's.
    GpuProgramParameters params[2];
    ChannelAssignments channels;
    MeshDrawRange range;
    // Totals noted after the constructor's first batch. BM_DrawBuffersSteady compares against them
    // to show that steady draws create no further states.
    int pipelinesAfterFirstFrame = -1;
    int depthStatesAfterFirstFrame = -1;

    explicit DrawBench(GfxDeviceMetal* d) : device(d)
    {
        if (device == nullptr)
            return;
        color = device->CreateRenderColorSurface(device->CreateTextureID(), 64, 64, 1, 1, kTexDim2D, 0, 0);
        depth = device->CreateRenderDepthSurface(TextureID(), 64, 64, 1, kTexDim2D, 2, 0);
        // Blend, depth and raster states are default ones, set once here. Neither Batch nor the
        // code around it changes them, which is what makes the timed draws steady.
        device->SetBlendState(device->CreateBlendState(GfxBlendState()), 0.0f);
        device->SetDepthState(device->CreateDepthState(GfxDepthState()));
        device->SetRasterState(device->CreateRasterState(GfxRasterState()));
        vertices = device->CreateVertexBuffer();
        // 300 vertices at the 24-byte stride set below, 7,200 bytes in all.
        std::vector<uint8_t> bytes(24 * 300, 0);
        device->UpdateVertexBuffer(vertices, 0, 0, bytes.size(), bytes.data());
        indices = device->CreateIndexBuffer();
        // All 300 indices are 0, so the 100 triangles have no area. The benchmark is about the
        // cost of issuing a draw, not of filling pixels.
        std::vector<uint16_t> list(300, 0);
        device->UpdateIndexBuffer(indices, 0, 0, list.size() * 2, list.data());
        ChannelInfo layout[kVertexChannelCount] = {};
        layout[0] = {0, 0, 0, 3};
        // The second channel starts at byte 12, after three 4-byte floats, and the two together
        // fill the 24-byte stride.
        layout[1] = {0, 12, 0, 3};
        declaration = device->GetVertexDeclaration(layout);
        stream.buffer = vertices;
        stream.stride = 24;
        channels.Bind(0, 12);
        channels.Bind(1, 13);
        range.indexCount = 300;
        range.vertexCount = 300;
        programs[kShaderVertex] = CreateGpuProgramMetalFromText(
            "metal_vs\nvertex float4 xlatMtlMain(uint i [[vertex_id]]) { return float4(0); }\n");
        programs[kShaderFragment] =
            CreateGpuProgramMetalFromText("metal_fs\nfragment half4 xlatMtlMain() { return half4(1); }\n");
        const int vb = params[0].AddConstantBuffer(1, 256, 0);
        // A 4 x 4 float matrix takes 64 bytes, so the two matrices start at 0 and 64 and the
        // vector at 128. The last of them ends at byte 144, inside the 256 bytes of the buffer.
        // Finalize follows once the parameters are in.
        params[0].AddMatrixParameter(0, kGpuParameterFloat, "glstate_matrix_mvp", 4, 4, vb, nullptr);
        params[0].AddMatrixParameter(64, kGpuParameterFloat, "_Object2World", 4, 4, vb, nullptr);
        params[0].AddValueParameter(128, kGpuParameterFloat, 4, "_MainTex_ST", vb, nullptr);
        params[0].Finalize();
        const int fb = params[1].AddConstantBuffer(2, 64, 0);
        params[1].AddValueParameter(0, kGpuParameterFloat, 4, "_Color", fb, nullptr);
        params[1].Finalize();
        // Pass, programs, draws: the timed benchmark repeats this order, so the first batch
        // creates the same states that later batches look up.
        NewPass();
        Bind();
        Batch();  // the first frame makes the pipeline and the depth-stencil state
        const orvex::metal::DeviceCounters& counters = orvex::metal::CreateSystemDefaultDevice()->GetCounters();
        pipelinesAfterFirstFrame = counters.pipelinesMade;
        depthStatesAfterFirstFrame = counters.depthStencilStatesMade;
    }
    void Bind()
    {
        // Brace initialisation leaves the entries not listed null, so stages without a program get
        // no parameter table and no values.
        const GpuProgramParameters* tables[kShaderTypeCount] = {&params[0], &params[1]};
        const uint8_t* values[kShaderTypeCount] = {};
        device->SetShadersThreadable(programs, tables, values);
    }
    // The frame so far submitted and waited for, a new one begun.
    void NewPass()
    {
        // The returned buffer is null when there is nothing to submit, and then this step is
        // skipped. Otherwise the wait lets the earlier batch finish before a new frame begins, so
        // its work does not run on into the next timing.
        if (orvex::metal::CommandBufferRef buffer = EndFrameMetal())
        {
            buffer->Commit();
            buffer->WaitUntilCompleted();
        }
        StartFrameMetal(&GetMetalContext().backBufferColor, &GetMetalContext().backBufferDepth);
        RenderTargetSetup setup;
        setup.color[0] = color;
        setup.colorCount = 1;
        setup.depth = depth;
        // Targets are set after the frame has started, as a new frame is begun with the back
        // buffer surfaces.
        device->SetRenderTargets(setup);
    }
    void Batch()
    {
        // Each draw passes identical arguments, so after the first one of a pass no state differs
        // from the draw before.
        for (int draw = 0; draw < kBatch; ++draw)
            device->DrawBuffers(indices, &stream, 1, &range, 1, declaration, channels);
    }
};

DrawBench& Draws()
{
    // Calling Bench here builds the device fixture first. Statics are destroyed in reverse order,
    // so the device fixture also outlasts this one.
    static DrawBench bench(Bench().device);
    return bench;
}

void BM_DrawBuffersSteady(benchmark::State& state)
{
    DrawBench& bench = Draws();
    if (bench.device == nullptr)
        return state.SkipWithError("no Metal device");
    for (auto _ : state)
    {
        // The new pass and the binding of programs are kept out of the timing. Pausing has a cost
        // of its own, which is small when spread over 1,000 draws.
        state.PauseTiming();
        bench.NewPass();
        bench.Bind();
        state.ResumeTiming();
        bench.Batch();
    }
    const orvex::metal::DeviceCounters& counters = orvex::metal::CreateSystemDefaultDevice()->GetCounters();
    // Reported as a difference from the totals after the first frame, so a steady run shows 0 for
    // both. Any other value fails the benchmark below, even if the draws were fast.
    state.counters["pipelines_made_after_first_frame"] = counters.pipelinesMade - bench.pipelinesAfterFirstFrame;
    state.counters["depth_states_made_after_first_frame"] =
        counters.depthStencilStatesMade - bench.depthStatesAfterFirstFrame;
    if (counters.pipelinesMade != bench.pipelinesAfterFirstFrame ||
        counters.depthStencilStatesMade != bench.depthStatesAfterFirstFrame)
        state.SkipWithError("states were made after the first frame");
}
BENCHMARK(BM_DrawBuffersSteady)->Apply(orvex::bench::Measure<300, 5>);

// What a steady draw sends: the block to both stages, the draw.
void BM_EncoderCallsOfADraw(benchmark::State& state)
{
    DrawBench& bench = Draws();
    if (bench.device == nullptr)
        return state.SkipWithError("no Metal device");
    const ConstantBufferRing& ring = bench.device->GetConstantBuffers();
    const orvex::metal::BufferRef indices = static_cast<IndexBufferMetal*>(bench.indices)->GetStorage();
    for (auto _ : state)
    {
        state.PauseTiming();
        bench.NewPass();
        bench.Bind();
        // The encoder is read from the context on the next line, so the pass has to be open by
        // then. DrawBuffers is not called here to open it.
        bench.device->EnsureRenderPass();
        orvex::metal::RenderCommandEncoder& encoder = *GetMetalContext().renderEncoder;
        // The encoder and the ring's current buffer are fetched again for each batch, because
        // NewPass has ended the frame the previous ones were used in.
        const orvex::metal::BufferRef& buffer = ring.GetBuffer(ring.GetCurrent());
        state.ResumeTiming();
        for (int draw = 0; draw < kBatch; ++draw)
        {
            // Offsets advance by 256 bytes a draw, so each call binds a new position: draw 3 uses
            // 768 for the vertex stage and 1024 for the fragment stage. The 300 indices below
            // match the range drawn by Batch.
            encoder.SetVertexBuffer(buffer, static_cast<size_t>(256 * draw), 0);
            encoder.SetFragmentBuffer(buffer, static_cast<size_t>(256 * draw + 256), 0);
            encoder.DrawIndexedPrimitives(orvex::metal::kPrimitiveTypeTriangle, 300, orvex::metal::kIndexTypeUInt16,
                                          indices, 0);
        }
    }
}
BENCHMARK(BM_EncoderCallsOfADraw)->Apply(orvex::bench::Measure<300, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_DrawBuffersSteady", "BM_EncoderCallsOfADraw", 5.0);

void BM_OneAndAHalfMicrosecondsPerDraw(benchmark::State& state)
{
    // 1,500 x 1,000 ns makes 1.5 ms an iteration. The steady draws are held to this fixed budget
    // as well as to the ratio against bare encoder calls.
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(1500 * kBatch));
}
BENCHMARK(BM_OneAndAHalfMicrosecondsPerDraw)->Apply(orvex::bench::Measure<300, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_DrawBuffersSteady", "BM_OneAndAHalfMicrosecondsPerDraw", 1.0);

// The fixed-function key built and both programs found in their caches.
void BM_FixedFunctionKeyWithCachedPrograms(benchmark::State& state)
{
    MetalBench& bench = Bench();
    if (bench.device == nullptr)
        return state.SkipWithError("no Metal device");
    ChannelAssignments channels;
    channels.Bind(0, 0);
    channels.Bind(1, 2);
    bench.device->SetFFLighting(true, false, 0);
    GpuProgramMetal* vertex = nullptr;
    GpuProgramMetal* fragment = nullptr;
    // Called once before timing, so the loop measures building the key and finding the programs,
    // not generating them.
    bench.device->FindFixedFunctionPrograms(channels, vertex, fragment);  // generated here
    for (auto _ : state)
        for (int call = 0; call < kBatch; ++call)
        {
            bench.device->FindFixedFunctionPrograms(channels, vertex, fragment);
            // Both results are marked as used, so the compiler cannot discard a lookup whose
            // pointers are overwritten by the next call.
            benchmark::DoNotOptimize(vertex);
            benchmark::DoNotOptimize(fragment);
        }
}
BENCHMARK(BM_FixedFunctionKeyWithCachedPrograms)->Apply(orvex::bench::Measure<300, 5>);

void BM_TwoHundredNanosecondsPerCall(benchmark::State& state)
{
    // 200 x 1,000 = 200,000 ns, the budget for the 1,000 lookups of one iteration.
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(200 * kBatch));
}
BENCHMARK(BM_TwoHundredNanosecondsPerCall)->Apply(orvex::bench::Measure<300, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_FixedFunctionKeyWithCachedPrograms", "BM_TwoHundredNanosecondsPerCall", 1.0);
}
