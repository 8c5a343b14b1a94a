#pragma once
// Speed targets of a benchmark program, each a ratio between two benchmarks of
// the same run. The shared main runs the benchmarks, then checks every target
// and exits non-zero when one is missed (not in --orvex_smoke runs).
//
//   ORVEX_BENCH_TARGET_WITHIN(candidate, baseline, 3.0)   candidate time <= 3 x baseline time
//   ORVEX_BENCH_TARGET_FASTER(candidate, baseline, 2.0)   candidate at least 2x faster
//   ORVEX_BENCH_TARGET_BYTES_PER_SECOND(candidate, 300e6) candidate's bytes/s counter
//
// Names are the benchmark's names as reported, e.g. "BM_Malloc/64"; the run
// options min_time, min_warmup_time, iterations and repetitions may be left out
// ("BM_Copy/real_time" names "BM_Copy/min_time:2.000/real_time").
//
// A benchmark that needs a steadier figure than one default run gives takes
//   BENCHMARK(BM_Copy)->Apply(orvex::bench::Measure<2000>);     // runs at least 2000 ms
//   BENCHMARK(BM_Copy)->Apply(orvex::bench::Measure<1000, 3>);  // 3 times, each at least 1000 ms
//   BENCHMARK(BM_Frame)->Apply(orvex::bench::MeasureIterations<500, 3>);  // 3 times 500 iterations
// Smoke runs ignore all three and keep the short time of their command line. A
// repeated benchmark is judged by its fastest repetition, and a program that
// repeats any benchmark runs all repetitions of all its benchmarks interleaved
// in random order: a candidate and its baseline then meet the same stretch of
// a shared machine's load (so their order must not matter).

namespace benchmark::internal
{
class Benchmark;
}

namespace orvex::bench
{
// True in --orvex_smoke runs (known once main has started): a benchmark may use
// lighter data there, since nothing is measured.
bool IsSmokeRun();

// Iterations 0: runs of at least minSeconds.
void SetMeasuredRuns(benchmark::internal::Benchmark* benchmark, double minSeconds, int repetitions,
                     int iterations = 0);
template <int MinMilliseconds, int Repetitions = 1>
void Measure(benchmark::internal::Benchmark* benchmark)
{
    SetMeasuredRuns(benchmark, MinMilliseconds / 1000.0, Repetitions);
}
template <int Iterations, int Repetitions = 1>
void MeasureIterations(benchmark::internal::Benchmark* benchmark)
{
    static_assert(Iterations > 0);
    SetMeasuredRuns(benchmark, 0.0, Repetitions, Iterations);
}

enum class TargetKind
{
    Within,         // candidate time <= ratio * baseline time
    Faster,         // baseline time >= ratio * candidate time
    BytesPerSecond  // candidate bytes_per_second >= ratio
};

int AddTarget(TargetKind kind, const char* candidate, const char* baseline, double ratio);
}

#define ORVEX_BENCH_CONCAT2(a, b) a##b
#define ORVEX_BENCH_CONCAT(a, b) ORVEX_BENCH_CONCAT2(a, b)
#define ORVEX_BENCH_TARGET_WITHIN(candidate, baseline, ratio)                    \
    static const int ORVEX_BENCH_CONCAT(orvexBenchTarget_, __LINE__) =           \
        ::orvex::bench::AddTarget(::orvex::bench::TargetKind::Within, candidate, baseline, ratio)
#define ORVEX_BENCH_TARGET_FASTER(candidate, baseline, ratio)                    \
    static const int ORVEX_BENCH_CONCAT(orvexBenchTarget_, __LINE__) =           \
        ::orvex::bench::AddTarget(::orvex::bench::TargetKind::Faster, candidate, baseline, ratio)
#define ORVEX_BENCH_TARGET_BYTES_PER_SECOND(candidate, bytesPerSecond)           \
    static const int ORVEX_BENCH_CONCAT(orvexBenchTarget_, __LINE__) =           \
        ::orvex::bench::AddTarget(::orvex::bench::TargetKind::BytesPerSecond, candidate, nullptr, bytesPerSecond)
