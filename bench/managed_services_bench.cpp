// The managed engine API's services: a form's URL-encoded body of 1 MiB of
// field values against its rate, and the parse of a 50-line response header
// against its budget.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "Scripting/OrvexEngine/WWW.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"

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
}
