// A program of the shared benchmark main whose one target's benchmark stops
// with an error: its run must fail, so that a benchmark that cannot run never
// passes for a target not asked about.
#include <benchmark/benchmark.h>

#include "bench/support/BenchTargets.h"

namespace
{
void BM_StopsWithAnError(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.SkipWithError("stopped on purpose");
        break;
    }
}
BENCHMARK(BM_StopsWithAnError);

void BM_Plain(benchmark::State& state)
{
    int value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(++value);
}
BENCHMARK(BM_Plain);
}

ORVEX_BENCH_TARGET_WITHIN("BM_StopsWithAnError", "BM_Plain", 1.0);
