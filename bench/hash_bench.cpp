/*
 * Times a CRC and SpookyHash over the same 64 KiB of generated bytes. Each benchmark fills its
 * buffer before the timed loop and reports iterations times buffer size as bytes processed, which
 * yields the rate that the targets at the end are stated in.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Runtime/Utilities/CRC32.h"
#include "Runtime/Utilities/SpookyHash.h"
#include "bench/support/BenchTargets.h"

namespace
{
std::vector<uint8_t> BenchBytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    uint32_t s = 0x9E3779B9u;
    for (uint8_t& b : bytes)
    {
        // The low bits of such a generator modulo 2^32 repeat quickly, so each byte is taken from
        // the top eight.
        s = s * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(s >> 24);
    }
    return bytes;
}

const size_t kMessageSize = 64 * 1024;

void BM_CRC32(benchmark::State& state)
{
    const std::vector<uint8_t> data = BenchBytes(kMessageSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(CRC32End(CRC32Update(CRC32Begin(), data.data(), data.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_CRC32);

void BM_SpookyHash128(benchmark::State& state)
{
    const std::vector<uint8_t> data = BenchBytes(kMessageSize);
    for (auto _ : state)
    {
        // Hash128 reads h1 and h2 as seeds before it overwrites them, so they are reset on every
        // pass.
        uint64_t h1 = 0, h2 = 0;
        SpookyHash::Hash128(data.data(), data.size(), &h1, &h2);
        benchmark::DoNotOptimize(h1);
        benchmark::DoNotOptimize(h2);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_SpookyHash128);
}

// Downloaded web streams are checked with the CRC; file and bundle hashes go
// through SpookyHash.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_CRC32", 300e6);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_SpookyHash128", 2e9);
