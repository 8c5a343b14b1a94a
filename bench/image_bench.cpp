// Image code against plain loops of the same run: a same-format copy against
// per-row memcpy, and the PVRTC decoder against bilinear scaling of the same
// texel count.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "Runtime/Image/ImageRef.h"
#include "bench/support/BenchTargets.h"

namespace
{
constexpr int kSide = 1024;

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

void BM_MemcpyRowsRGBA32(benchmark::State& state)
{
    const std::vector<uint8_t> source = RandomBytes(kSide * kSide * 4, 1);
    std::vector<uint8_t> target(source.size());
    for (auto _ : state)
    {
        for (int y = 0; y < kSide; ++y)
            std::memcpy(target.data() + y * kSide * 4, source.data() + y * kSide * 4, kSide * 4);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyRowsRGBA32)->Apply(orvex::bench::Measure<500, 3>);

void BM_BlitCopyRGBA32(benchmark::State& state)
{
    std::vector<uint8_t> source = RandomBytes(kSide * kSide * 4, 1);
    std::vector<uint8_t> target(source.size());
    const ImageRef from(kSide, kSide, kSide * 4, kTexFormatRGBA32, source.data());
    ImageRef to(kSide, kSide, kSide * 4, kTexFormatRGBA32, target.data());
    for (auto _ : state)
    {
        to.BlitImage(from, ImageBlitMode::Copy);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BlitCopyRGBA32)->Apply(orvex::bench::Measure<500, 3>);

void BM_BilinearScale512To1024(benchmark::State& state)
{
    std::vector<uint8_t> source = RandomBytes(512 * 512 * 4, 2);
    std::vector<uint8_t> target(kSide * kSide * 4);
    const ImageRef from(512, 512, 512 * 4, kTexFormatRGBA32, source.data());
    ImageRef to(kSide, kSide, kSide * 4, kTexFormatRGBA32, target.data());
    for (auto _ : state)
    {
        to.BlitImage(from, ImageBlitMode::BilinearScale);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BilinearScale512To1024)->Apply(orvex::bench::Measure<500, 3>);

void BM_DecodePvrtc4(benchmark::State& state)
{
    const std::vector<uint8_t> blocks = RandomBytes(CalculateImageSize(kSide, kSide, kTexFormatPVRTC_RGBA4), 3);
    std::vector<uint8_t> target(kSide * kSide * 4);
    for (auto _ : state)
    {
        DecompressTextureBlocks(kTexFormatPVRTC_RGBA4, kSide, kSide, 0, blocks.data(), kSide, kSide, target.data());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DecodePvrtc4)->Apply(orvex::bench::Measure<500, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_BlitCopyRGBA32", "BM_MemcpyRowsRGBA32", 1.1);
ORVEX_BENCH_TARGET_WITHIN("BM_DecodePvrtc4", "BM_BilinearScale512To1024", 3.0);
