// The managed engine API's services: a form's URL-encoded body of 1 MiB of
// field values against its rate, the parse of a 50-line response header
// against its budget, the parse of 100,000 header names that share the
// plain string hash against as many ordinary ones, a text generator's cached Populate (the same string
// with equal settings) against its budget without crossing to native code;
// and the box, plane and spherical-harmonics arithmetic, which allocates
// nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtAllocations.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Scripting/OrvexEngine/GeometryTypes.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "Scripting/OrvexEngine/TextGeneration.h"
#include "Scripting/OrvexEngine/WWW.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "tests/support/HashFlooding.h"

namespace
{
namespace oe = OrvexEngine;

// The form's boundary draws from the engine's random numbers; any value serves.
int32_t LowestInRange(int32_t min, int32_t)
{
    return min;
}

void StartManagedRuntime()
{
    static const bool started = [] {
        mrt::InitializeCollector();
        mrt::RegisterImage(&oe::kImage);
        mrt::AddInternalCall("OrvexEngine.Random::RandomRangeInt", reinterpret_cast<const void*>(&LowestInRange));
        return true;
    }();
    (void)started;
}

// 16 fields of 64 KiB of text: words, blanks, slashes and accented letters,
// as form values are.
void BM_WWWFormDataUrlEncoded(benchmark::State& state)
{
    StartManagedRuntime();
    const std::string phrase = "caf\xc3\xa9 au lait/na\xc3\xafve r\xc3\xa9sum\xc3\xa9 plain words & more=text ";
    std::string value;
    while (value.size() + phrase.size() <= 64 * 1024)
        value += phrase;
    value.resize(64 * 1024, 'x');
    oe::WWWForm* form = oe::WWWForm::New();
    const uint32_t handle = mrt::HandleNew(form);
    for (int i = 0; i < 16; ++i)
        oe::WWWForm::AddField(form, mrt::StringNew(("field" + std::to_string(i)).c_str()), mrt::StringNew(value.c_str()));
    int64_t valueBytes = 0;
    for (int32_t i = 0; i < mrt::ListCount(form->formData); ++i)
        valueBytes += mrt::ArrayLength(static_cast<mrt::Array*>(mrt::ListGet(form->formData, i)));
    for (auto _ : state)
        benchmark::DoNotOptimize(oe::WWWForm::get_data(form));
    state.SetBytesProcessed(state.iterations() * valueBytes);
    mrt::HandleFree(handle);
}
BENCHMARK(BM_WWWFormDataUrlEncoded)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 5>);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_WWWFormDataUrlEncoded", 100e6);

// A response's status line and 49 headers of the lengths servers send.
void BM_ParseHTTPHeaderString(benchmark::State& state)
{
    StartManagedRuntime();
    std::string text = "HTTP/1.1 200 OK\r\n";
    for (int i = 1; i < 50; ++i)
        text += "X-Header-" + std::to_string(i) + ": value " + std::to_string(i * 7919) +
                "; path=/assets/bundles; max-age=3600\r\n";
    mrt::String* input = mrt::StringNew(text.c_str());
    const uint32_t handle = mrt::HandleNew(input);
    for (auto _ : state)
        benchmark::DoNotOptimize(oe::WWW::ParseHTTPHeaderString(input));
    mrt::HandleFree(handle);
}
BENCHMARK(BM_ParseHTTPHeaderString)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 5>);

void BM_Budget20us(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(20));
}
BENCHMARK(BM_Budget20us)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 5>);
ORVEX_BENCH_TARGET_WITHIN("BM_ParseHTTPHeaderString", "BM_Budget20us", 1.0);

// 100,000 header lines whose names all share the plain string hash once
// upper-cased, against as many ordinary names of the same length: a
// dictionary hashed without a key piles the first into one chain.
std::string HeaderLines(bool colliding)
{
    const std::vector<std::string> names = orvex::test::CollidingNames(100000);
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
    {
        std::string name = names[i];
        if (!colliding)
            name.replace(0, 8, std::to_string(10000000 + i));
        text += name + ": " + std::to_string(i) + "\r\n";
    }
    return text;
}

void ParseHeaderLines(benchmark::State& state, bool colliding)
{
    StartManagedRuntime();
    mrt::String* input = mrt::StringNew(HeaderLines(colliding).c_str());
    const uint32_t handle = mrt::HandleNew(input);
    for (auto _ : state)
        benchmark::DoNotOptimize(oe::WWW::ParseHTTPHeaderString(input));
    mrt::HandleFree(handle);
}

void BM_ParseOrdinaryHeaders100k(benchmark::State& state)
{
    ParseHeaderLines(state, false);
}
BENCHMARK(BM_ParseOrdinaryHeaders100k)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_ParseCollidingHeaders100k(benchmark::State& state)
{
    ParseHeaderLines(state, true);
}
BENCHMARK(BM_ParseCollidingHeaders100k)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);
ORVEX_BENCH_TARGET_WITHIN("BM_ParseCollidingHeaders100k", "BM_ParseOrdinaryHeaders100k", 1.5);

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
