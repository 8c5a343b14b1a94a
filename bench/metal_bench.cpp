// The Metal device on the software Metal: a 1024 x 1024 RGBA32 texture with
// its 11 levels uploaded against copying the same bytes into the stand-in's
// storage; the same upload from RGB24 against converting with the image
// blitter and copying; SetTexture of the bound id against five nanoseconds a
// call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Platform/Graphics/Metal.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/NativeTextureRegistry.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/TextureFormat.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"

namespace
{
constexpr int kSize = 1024;
constexpr int kLevels = 11;
constexpr int kBatch = 1000;

orvex::bench::EngineMemory s_Memory;

struct MetalBench
{
    GfxDeviceMetal* device = nullptr;
    std::vector<uint8_t> rgba;  // the whole chain
    std::vector<uint8_t> rgb;
    // What the stand-in keeps of a texture: one block of bytes per level.
    std::vector<std::vector<uint8_t>> storage;
    std::vector<uint8_t> scratch;
    TextureID rgbaTexture, rgbTexture, boundTexture;

    MetalBench()
    {
        orvex::metal::SetSoftwareDeviceEnabled(true);
        orvex::metal::LoadFrameworkBundle("/System/Library/Frameworks/Metal.framework");
        CreateNativeTextureRegistry();
        device = static_cast<GfxDeviceMetal*>(CreateGfxDeviceMetal());
        if (device == nullptr)
            return;
        SetGfxDevice(device);
        rgba.resize(static_cast<size_t>(CalculateImageMipMapSize(kSize, kSize, kTexFormatRGBA32)));
        rgb.resize(static_cast<size_t>(CalculateImageMipMapSize(kSize, kSize, kTexFormatRGB24)));
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = static_cast<uint8_t>(i * 7);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<uint8_t>(i * 5);
        for (int level = 0; level < kLevels; ++level)
        {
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
        const uint8_t texel[4] = {};
        device->UploadTexture2D(boundTexture, kTexDim2D, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0,
                                kTexColorSpaceLinear);
        device->SetTexture(kShaderFragment, 0, 0, boundTexture, kTexDim2D, 0.0f);
    }
    void Upload(TextureID id, const uint8_t* data, size_t bytes, int format)
    {
        device->UploadTexture2D(id, kTexDim2D, data, bytes, kSize, kSize, format, kLevels, 0, 0, kTexColorSpaceLinear);
    }
};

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
            ImageRef to(side, side, GetRowBytes(side, kTexFormatRGBA32), kTexFormatRGBA32, bench.scratch.data());
            to.BlitImage(from, ImageBlitMode::Copy);
            std::vector<uint8_t>& target = bench.storage[static_cast<size_t>(level)];
            std::memcpy(target.data(), bench.scratch.data(), target.size());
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
    TextureID id = bench.boundTexture;
    for (auto _ : state)
        for (int call = 0; call < kBatch; ++call)
        {
            benchmark::DoNotOptimize(id);
            device.SetTexture(kShaderFragment, 0, 0, id, kTexDim2D, 0.0f);
        }
}
BENCHMARK(BM_SetTextureBound)->Apply(orvex::bench::Measure<300, 5>);

void BM_FiveNanosecondsPerCall(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(5 * kBatch));
}
BENCHMARK(BM_FiveNanosecondsPerCall)->Apply(orvex::bench::Measure<300, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_SetTextureBound", "BM_FiveNanosecondsPerCall", 1.0);
}
