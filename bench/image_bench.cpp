// Image code against plain loops of the same run: a same-format copy against
// per-row memcpy; a generic and a specialised conversion and a bilinear
// scale-down against loops written for their one pair of formats; the
// float-to-half conversion of an array against keeping each float's top
// bits; and the PVRTC decoder against bilinear scaling of the same texel
// count.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "Runtime/Image/HalfFloat.h"
#include "Runtime/Image/ImageRef.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"

namespace
{
constexpr int kSide = 1024;

// mt19937 gives the same sequence for the same seed, so two benchmarks that pass the same size and
// seed work on identical bytes. The two sides of a compared pair rely on this: seed 1 for the
// copies, 4 and 5 for the conversions, 6 for the scale-down. Change a seed on both sides or not at
// all.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// Yardstick for BM_BlitCopyRGBA32: 1024 separate copies of 4096 bytes each, 4 MiB per iteration.
void BM_MemcpyRowsRGBA32(benchmark::State& state)
{
    const std::vector<uint8_t> source = RandomBytes(kSide * kSide * 4, 1);
    std::vector<uint8_t> target(source.size());
    for (auto _ : state)
    {
        for (int y = 0; y < kSide; ++y)
            std::memcpy(target.data() + y * kSide * 4, source.data() + y * kSide * 4, kSide * 4);
        // DoNotOptimize lets the buffer's address escape and ClobberMemory makes the compiler
        // assume that all escaped memory is read. Without the pair it could drop the stores, since
        // nothing else looks at the target.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyRowsRGBA32)->Apply(orvex::bench::Measure<500, 3>);

void BM_BlitCopyRGBA32(benchmark::State& state)
{
    std::vector<uint8_t> source = RandomBytes(kSide * kSide * 4, 1);
    std::vector<uint8_t> target(source.size());
    // The arguments are width, height, bytes per row, format and pixels. Rows are packed, so the
    // row size is the width times four. The views point into the vectors, which therefore have to
    // outlive them and must not be resized.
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

// Doubles each side, so it writes 1024 x 1024 RGBA32 texels, as many as BM_DecodePvrtc4 does. It
// serves as that benchmark's yardstick and has no plain loop of its own.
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

void BM_ShiftMaskRGBA32ToRGB565(benchmark::State& state)
{
    const std::vector<uint8_t> source = RandomBytes(kSide * kSide * 4, 4);
    std::vector<uint8_t> target(kSide * kSide * 2);
    for (auto _ : state)
    {
        for (int y = 0; y < kSide; ++y)
        {
            const uint8_t* from = source.data() + y * kSide * 4;
            uint8_t* to = target.data() + y * kSide * 2;
            for (int x = 0; x < kSide; ++x)
            {
                uint32_t p;
                // memcpy reads the four bytes as one integer without breaking the alignment and
                // aliasing rules that a pointer cast would; compilers turn it into a plain load.
                std::memcpy(&p, from + x * 4, 4);
                // With red in the lowest byte (little-endian), this keeps the top 5, 6 and 5 bits
                // of red, green and blue and drops alpha. For R=0xFF, G=0x80, B=0x10 the three
                // terms are 0xF800, 0x0400 and 0x0002, so v is 0xFC02.
                const uint16_t v = static_cast<uint16_t>(((p & 0xF8) << 8) | ((p >> 5) & 0x7E0) | ((p >> 19) & 0x1F));
                std::memcpy(to + x * 2, &v, 2);
            }
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ShiftMaskRGBA32ToRGB565)->Apply(orvex::bench::Measure<500, 3>);

void BM_BlitConvertRGBA32ToRGB565(benchmark::State& state)
{
    std::vector<uint8_t> source = RandomBytes(kSide * kSide * 4, 4);
    std::vector<uint8_t> target(kSide * kSide * 2);
    const ImageRef from(kSide, kSide, kSide * 4, kTexFormatRGBA32, source.data());
    // Two bytes per texel in the target, so its rows are 2048 bytes against the source's 4096.
    // Copy mode between views of different formats is what makes this call a conversion.
    ImageRef to(kSide, kSide, kSide * 2, kTexFormatRGB565, target.data());
    for (auto _ : state)
    {
        to.BlitImage(from, ImageBlitMode::Copy);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BlitConvertRGBA32ToRGB565)->Apply(orvex::bench::Measure<500, 3>);

void BM_PlainRGB565ToBGRA32(benchmark::State& state)
{
    const std::vector<uint8_t> source = RandomBytes(kSide * kSide * 2, 5);
    std::vector<uint8_t> target(kSide * kSide * 4);
    for (auto _ : state)
    {
        for (int y = 0; y < kSide; ++y)
        {
            const uint8_t* from = source.data() + y * kSide * 2;
            uint8_t* to = target.data() + y * kSide * 4;
            for (int x = 0; x < kSide; ++x)
            {
                uint16_t v;
                std::memcpy(&v, from + x * 2, 2);
                const uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
                // Widening repeats a channel's top bits in the new low bits, so that the full
                // range is reached: 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132; for
                // six-bit green, 63 becomes 252 | 3 = 255. Blue lands in the lowest byte, which is
                // BGRA order in little-endian memory, and alpha is set opaque.
                const uint32_t p = ((b << 3) | (b >> 2)) | (((g << 2) | (g >> 4)) << 8) | (((r << 3) | (r >> 2)) << 16) |
                                   0xFF000000u;
                std::memcpy(to + x * 4, &p, 4);
            }
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainRGB565ToBGRA32)->Apply(orvex::bench::Measure<500, 3>);

void BM_BlitConvertRGB565ToBGRA32(benchmark::State& state)
{
    std::vector<uint8_t> source = RandomBytes(kSide * kSide * 2, 5);
    std::vector<uint8_t> target(kSide * kSide * 4);
    const ImageRef from(kSide, kSide, kSide * 2, kTexFormatRGB565, source.data());
    ImageRef to(kSide, kSide, kSide * 4, kTexFormatBGRA32, target.data());
    for (auto _ : state)
    {
        to.BlitImage(from, ImageBlitMode::Copy);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BlitConvertRGB565ToBGRA32)->Apply(orvex::bench::Measure<500, 3>);

// 1024 to 512 in 16.16 fixed point: each byte channel interpolated between
// the four source pixels around the sample, written for RGBA32 alone. The
// positions come from the sizes at run time, as any scaler's do.
void BM_PlainBilinear1024To512(benchmark::State& state)
{
    const std::vector<uint8_t> source = RandomBytes(kSide * kSide * 4, 6);
    constexpr int kHalf = kSide / 2;
    std::vector<uint8_t> target(kHalf * kHalf * 4);
    uint32_t sourceSide = kSide, targetSide = kHalf;
    orvex::bench::HideValue(sourceSide);
    orvex::bench::HideValue(targetSide);
    // Pixel centres are mapped onto each other: step is 0x20000 (2.0) and start is 0x10000 -
    // 0x8000 = 0x8000 (0.5). Target pixel i samples source position 2i + 0.5, halfway between two
    // pixels. The last one, 511, samples 1022.5 and so reads pixels 1022 and 1023, which is why
    // these loops need no clamping at the right and bottom edges.
    const uint32_t step = (sourceSide << 16) / targetSide, start = (step >> 1) - 0x8000;
    for (auto _ : state)
    {
        uint32_t y = start;
        for (int row = 0; row < kHalf; ++row, y += step)
        {
            const uint8_t* top = source.data() + (y >> 16) * kSide * 4;
            const uint8_t* bottom = top + kSide * 4;
            const uint32_t fy = y & 0xFFFF;
            uint8_t* to = target.data() + row * kHalf * 4;
            uint32_t x = start;
            for (int i = 0; i < kHalf; ++i, x += step)
            {
                // The integer part of x picks the left pixel, times four for its byte offset; the
                // low 16 bits are the weight of the pixel to its right.
                const uint32_t left = (x >> 16) * 4, fx = x & 0xFFFF;
                for (int c = 0; c < 4; ++c)
                {
                    // The weights add up to 65536, so the sum is at most 255 * 65536 and fits 32
                    // bits. With fx = 0x8000, the bytes 10 and 21 give 15, the fraction of 15.5
                    // being cut off.
                    const uint32_t upper = (top[left + c] * (65536 - fx) + top[left + 4 + c] * fx) >> 16;
                    const uint32_t lower = (bottom[left + c] * (65536 - fx) + bottom[left + 4 + c] * fx) >> 16;
                    // The vertical blend works on the two results already cut to whole numbers: 15
                    // above and 20 below give 17.
                    to[i * 4 + c] = static_cast<uint8_t>((upper * (65536 - fy) + lower * fy) >> 16);
                }
            }
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainBilinear1024To512)->Apply(orvex::bench::Measure<500, 3>);

void BM_BilinearScale1024To512(benchmark::State& state)
{
    std::vector<uint8_t> source = RandomBytes(kSide * kSide * 4, 6);
    // Evaluated from left to right: 512 * 1024 / 2 * 4 = 1048576, the same as 512 * 512 * 4.
    std::vector<uint8_t> target(kSide / 2 * kSide / 2 * 4);
    const ImageRef from(kSide, kSide, kSide * 4, kTexFormatRGBA32, source.data());
    ImageRef to(kSide / 2, kSide / 2, kSide / 2 * 4, kTexFormatRGBA32, target.data());
    for (auto _ : state)
    {
        to.BlitImage(from, ImageBlitMode::BilinearScale);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BilinearScale1024To512)->Apply(orvex::bench::Measure<500, 3>);

// A million floats of ordinary magnitude (the table's fast path), as pixels hold.
std::vector<uint32_t> RandomFloatBits()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> values(-100.0f, 100.0f);
    std::vector<uint32_t> bits(1 << 20);
    for (uint32_t& b : bits)
    {
        const float f = values(random);
        // The bits are kept as integers because ConvertFloatsToHalves takes them in that form;
        // memcpy is the well-defined way to read a float's representation.
        std::memcpy(&b, &f, 4);
    }
    return bits;
}

// Has the same memory traffic as the real conversion, four bytes read and two written per element,
// with next to no arithmetic. The results are not half floats: 1.0f is 0x3F800000 and is stored as
// 0x3F80, while a half 1.0 is 0x3C00.
void BM_StoreTopHalfOfFloats(benchmark::State& state)
{
    const std::vector<uint32_t> bits = RandomFloatBits();
    std::vector<uint16_t> halves(bits.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < bits.size(); ++i)
            halves[i] = static_cast<uint16_t>(bits[i] >> 16);
        benchmark::DoNotOptimize(halves.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StoreTopHalfOfFloats)->Apply(orvex::bench::Measure<500, 3>);

void BM_ConvertFloatsToHalves(benchmark::State& state)
{
    const std::vector<uint32_t> bits = RandomFloatBits();
    std::vector<uint16_t> halves(bits.size());
    for (auto _ : state)
    {
        ConvertFloatsToHalves(bits.data(), halves.data(), bits.size());
        benchmark::DoNotOptimize(halves.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConvertFloatsToHalves)->Apply(orvex::bench::Measure<500, 3>);

// PVRTC keeps two low-resolution colour images that are scaled up bilinearly and blended by
// per-texel weights, so a bilinear upscale is related work. The input is random blocks, its size
// taken from CalculateImageSize rather than written out here.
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

// Each line names the measured benchmark, its yardstick and the allowed ratio. The strings repeat
// the function names, so renaming a benchmark means changing them here too. A ratio means
// something only while both sides handle the same number of texels.
ORVEX_BENCH_TARGET_WITHIN("BM_BlitCopyRGBA32", "BM_MemcpyRowsRGBA32", 1.1);
ORVEX_BENCH_TARGET_WITHIN("BM_BlitConvertRGBA32ToRGB565", "BM_ShiftMaskRGBA32ToRGB565", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_BlitConvertRGB565ToBGRA32", "BM_PlainRGB565ToBGRA32", 1.2);
ORVEX_BENCH_TARGET_WITHIN("BM_BilinearScale1024To512", "BM_PlainBilinear1024To512", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_ConvertFloatsToHalves", "BM_StoreTopHalfOfFloats", 2.0);
// The two sides match in output only: both fill 1024 x 1024 texels of four bytes, but one reads
// compressed blocks and the other a 512 x 512 image.
ORVEX_BENCH_TARGET_WITHIN("BM_DecodePvrtc4", "BM_BilinearScale512To1024", 3.0);
