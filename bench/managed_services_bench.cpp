// The managed engine API's services: a text generator's cached Populate
// (the same string with equal settings) against its budget, without
// crossing to native code; and the box, plane and spherical-harmonics
// arithmetic, which allocates nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtAllocations.h"
#include "Scripting/OrvexEngine/GeometryTypes.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "Scripting/OrvexEngine/TextGeneration.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"

namespace
{
namespace oe = OrvexEngine;

void StartRuntime()
{
    if (!mrt::IsInitialized())
    {
        RegisterOrvexEngineImage();
        mrt::Initialize("bench");
    }
}

// ---- text generation ----

int g_Populates = 0;
void InitGenerator(oe::TextGenerator* self)
{
    self->m_Ptr = reinterpret_cast<void*>(0x1);
}
int32_t PopulateGenerator(oe::TextGenerator*, mrt::String*, oe::Font*, const oe::Color*, int32_t, float, float, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float, float, float,
                          float, int32_t)
{
    ++g_Populates;
    return 1;
}

void BM_TextGeneratorCachedPopulate(benchmark::State& state)
{
    StartRuntime();
    mrt::AddInternalCall("OrvexEngine.TextGenerator::Init()", reinterpret_cast<const void*>(&InitGenerator));
    mrt::AddInternalCall("OrvexEngine.TextGenerator::INTERNAL_CALL_Populate_Internal_cpp",
                         reinterpret_cast<const void*>(&PopulateGenerator));
    oe::TextGenerator* generator = oe::TextGenerator::New();
    const uint32_t handle = mrt::HandleNew(generator);
    mrt::String* text = mrt::StringNew("The quick brown fox jumps over the lazy dog, twice over.");
    const uint32_t textHandle = mrt::HandleNew(text);
    oe::TextGenerationSettings settings{};
    settings.color = oe::Color{0.2f, 0.4f, 0.6f, 1.0f};
    settings.scaleFactor = 1.0f;
    settings.lineSpacing = 1.0f;
    settings.generationExtents = {320, 120};
    settings.pivot = {0.5f, 0.5f};
    g_Populates = 0;
    oe::TextGenerator::Populate(generator, text, settings);
    // An equal copy each time, as a caller rebuilding its settings passes.
    oe::TextGenerationSettings same = settings;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(same);
        benchmark::DoNotOptimize(oe::TextGenerator::Populate(generator, text, same));
    }
    if (g_Populates != 1)
        state.SkipWithError("a cached Populate entered the native generation");
    mrt::HandleFree(textHandle);
    mrt::HandleFree(handle);
}
BENCHMARK(BM_TextGeneratorCachedPopulate)->Apply(orvex::bench::Measure<300, 5>);

void BM_Budget100ns(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::nanoseconds(100));
}
BENCHMARK(BM_Budget100ns)->Apply(orvex::bench::Measure<300, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_TextGeneratorCachedPopulate", "BM_Budget100ns", 1.0);

// ---- value arithmetic without allocation ----

constexpr int kValues = 256;

// Each reports one "byte" per operation; the target mostly says it ran
// without allocating (a skipped run has no figure and fails it).
template<class Body>
void RunAllocationFree(benchmark::State& state, Body body)
{
    StartRuntime();
    const uint64_t before = mrt::GetThreadAllocationCount();
    for (auto _ : state)
        body();
    if (mrt::GetThreadAllocationCount() != before)
        state.SkipWithError("the arithmetic allocated managed memory");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kValues);
}

float Wave(int i)
{
    return static_cast<float>((i * 37) % 101) * 0.1f - 5.0f;
}

void BM_BoundsEncapsulate(benchmark::State& state)
{
    RunAllocationFree(state, [] {
        oe::Bounds box({0, 0, 0}, {1, 1, 1});
        for (int i = 0; i < kValues; ++i)
        {
            box.Encapsulate(oe::Vector3{Wave(i), Wave(i + 1), Wave(i + 2)});
            box.Encapsulate(oe::Bounds({Wave(i + 3), 0, 0}, {0.5f, 0.5f, 0.5f}));
        }
        benchmark::DoNotOptimize(box);
    });
}
BENCHMARK(BM_BoundsEncapsulate)->Apply(orvex::bench::Measure<200, 3>);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_BoundsEncapsulate", 1e9 / 2000.0);

void BM_PlaneRaycast(benchmark::State& state)
{
    const oe::Plane plane({0, 1, 0.2f}, {0, 3, 0});
    RunAllocationFree(state, [&] {
        float total = 0.0f;
        for (int i = 0; i < kValues; ++i)
        {
            float enter = 0.0f;
            if (plane.Raycast(oe::Ray{{Wave(i), 5, Wave(i + 1)}, {0.1f, -1, Wave(i + 2) * 0.01f}}, enter))
                total += enter;
        }
        benchmark::DoNotOptimize(total);
    });
}
BENCHMARK(BM_PlaneRaycast)->Apply(orvex::bench::Measure<200, 3>);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_PlaneRaycast", 1e9 / 2000.0);

void BM_SphericalHarmonicsArithmetic(benchmark::State& state)
{
    oe::Rendering::SphericalHarmonicsL2 base{};
    for (int i = 0; i < 27; ++i)
        base.Coefficients()[i] = Wave(i);
    RunAllocationFree(state, [&] {
        oe::Rendering::SphericalHarmonicsL2 sum{};
        for (int i = 0; i < kValues; ++i)
        {
            sum = sum + base * Wave(i);
            sum.Set(i % 3, i % 9, sum.Get(i % 3, i % 9) * 0.5f);
        }
        benchmark::DoNotOptimize(sum == base);
        benchmark::DoNotOptimize(sum.GetHashCode());
    });
}
BENCHMARK(BM_SphericalHarmonicsArithmetic)->Apply(orvex::bench::Measure<200, 3>);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_SphericalHarmonicsArithmetic", 1e9 / 2000.0);
}
