#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench/support/BenchTargets.h"
#include "Runtime/Utilities/Word.h"

namespace
{
const char* const kVersions[] = {"5.1.1f1", "2.6.1f3", "12.3.4b123", "4.0.0a12", "5.1.1p3"};

// Baseline: reading the same texts' numbers with the C library.
void BM_VersionWithSscanf(benchmark::State& state)
{
    for (auto _ : state)
        for (const char* v : kVersions)
        {
            int major = 0, minor = 0, patch = 0, build = 0;
            char type = 0;
            std::sscanf(v, "%d.%d.%d%c%d", &major, &minor, &patch, &type, &build);
            benchmark::DoNotOptimize(major + minor + patch + type + build);
        }
}
BENCHMARK(BM_VersionWithSscanf);

void BM_VersionStringToNumber(benchmark::State& state)
{
    for (auto _ : state)
        for (const char* v : kVersions)
            benchmark::DoNotOptimize(VersionStringToNumber(v));
}
BENCHMARK(BM_VersionStringToNumber);
}

// Version texts are compared while loading every serialized file header.
ORVEX_BENCH_TARGET_FASTER("BM_VersionStringToNumber", "BM_VersionWithSscanf", 5.0);
