/*
 * Measures the Prismel shader text parser, its scanner alone, and vector property look-ups by id.
 * Bench() builds the shared data once: a generated shader text, a property sheet with a std::map
 * of the same entries, and prepared sequences of ids to look up. The parser and scanner are held
 * to byte rates, while the look-ups are held to a multiple of a simpler access that walks the same
 * sequence.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/ParserContext.h"
#include "Runtime/Shaders/Prismel/ParserTree.h"
#include "Runtime/Shaders/Prismel/PrismelGrammar.h"
#include "Runtime/Shaders/Prismel/ShaderBuilder.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderLanguage.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"
#include "bench/support/KeepValue.h"
#include "tests/support/PrismelTexts.h"

namespace
{
const int kSheetVectors = 32;
// The ids looked up, in an order too long for the branch predictor to learn.
const int kSteps = 4096;

// The generated 2,000-line shader (about 100 KB, a third of it program text);
// a material's sheet of 32 vectors with a plain map of the same entries; and
// built-in vector ids with their table indices, on the null device.
struct PrismelBench
{
    // Kept for the whole run, as the parser and scanner are handed a pointer into it and a length.
    std::string text;
    // Owned here, while SetGfxDevice gets the bare pointer, so the device must live as long as
    // anything asks for the current one.
    std::unique_ptr<GfxDeviceNull> device;
    Prismel::PropertySheet* sheet = nullptr;
    std::map<int, Vector4f> vectorMap;
    std::vector<int> sheetSteps;
    // Runs in step with builtinIndices: entry i of both stands for the same vector, here by name
    // id and there by table index.
    std::vector<int> builtinSteps;
    std::vector<int> builtinIndices;

    PrismelBench()
    {
        // The engine starts first; the name ids, the sheet and the device are made on top of it.
        orvex::bench::StartObjectModelEngine();
        text = orvex::test::GeneratePrismelShader(2000);
        device = std::make_unique<GfxDeviceNull>();
        SetGfxDevice(device.get());
        sheet = ORVEX_NEW(Prismel::PropertySheet, kMemShader)();
        std::vector<int> ids;
        for (int i = 0; i < kSheetVectors; ++i)
        {
            // Ids come from the name's text and need not be consecutive, so they are collected in
            // ids for the random picks below.
            const int id = FastPropertyName::FromText(("_Vector" + std::to_string(i)).c_str());
            const Vector4f value(static_cast<float>(i), 1, 2, 3);
            sheet->SetVector(id, value);
            vectorMap[id] = value;
            ids.push_back(id);
        }
        // A fixed seed repeats the same sequence in each run. Both distributions draw from this
        // one generator, so changing the order of the draws changes both sequences.
        std::mt19937 random(11);
        std::uniform_int_distribution<int> pickSheet(0, kSheetVectors - 1);
        std::uniform_int_distribution<int> pickBuiltin(0, kBuiltinVectorCount - 1);
        for (int i = 0; i < kSteps; ++i)
        {
            sheetSteps.push_back(ids[pickSheet(random)]);
            const int index = pickBuiltin(random);
            builtinIndices.push_back(index);
            builtinSteps.push_back(FastPropertyName::FromText(GetBuiltinVectorName(index)));
        }
    }
};

PrismelBench& Bench()
{
    static PrismelBench bench;
    return bench;
}

void BM_PrismelParseShaderText(benchmark::State& state)
{
    const std::string& text = Bench().text;
    for (auto _ : state)
    {
        // New for each parse, so that messages do not pile up from one iteration to the next.
        ShaderDiagnostics diagnostics;
        Prismel::ParserShader* shader =
            Prismel::ParseShaderText(text.data(), text.size(), kGfxRendererMetal, &diagnostics);
        orvex::bench::KeepValue(shader);
        // The caller owns the tree, and freeing it is part of the measured time.
        delete shader;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PrismelParseShaderText)->Apply(orvex::bench::Measure<500, 5>);

void BM_PrismelScanText(benchmark::State& state)
{
    const std::string& text = Bench().text;
    // The scanner leaves a token's value in this shared context, to be read before the next call
    // of PrismelLex.
    Prismel::ParserContext& context = Prismel::GetParserContext();
    for (auto _ : state)
    {
        Prismel::BeginScanningText(text.data(), text.size());
        int tokens = 0;
        // A kind of zero or below ends the scan.
        for (int kind = Prismel::PrismelLex(); kind > 0; kind = Prismel::PrismelLex())
        {
            // These three kinds carry a temporary string that the caller has to free; without
            // this, each pass would leak one for every such token.
            if (kind == TOK_ID || kind == TOK_STRING || kind == TOK_BRACKETED)
                Prismel::FreeTempString(context.tokenValue.text);
            ++tokens;
        }
        Prismel::EndScanningText();
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PrismelScanText)->Apply(orvex::bench::Measure<500, 5>);

// FindVectorValue over the ids of the steps, through the bench's sheet.
void FindVectorValues(benchmark::State& state, const std::vector<int>& steps)
{
    // Fetched outside the loop, so the check on the static in Bench() is not charged to the
    // look-up.
    PrismelBench& bench = Bench();
    const GlobalShaderState& globals = GetGlobalShaderState();
    size_t i = 0;
    uint32_t source = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(FindVectorValue(bench.sheet, globals, steps[i], source));
        // Wraps without a division, which works only while kSteps is a power of two: 4095 + 1 =
        // 4096, and 4096 & 4095 is 0.
        i = (i + 1) & (kSteps - 1);
    }
}

void BM_FindVectorValueInSheet(benchmark::State& state)
{
    FindVectorValues(state, Bench().sheetSteps);
}
BENCHMARK(BM_FindVectorValueInSheet)->Apply(orvex::bench::Measure<500, 5>);

void BM_StdMapFindVector(benchmark::State& state)
{
    PrismelBench& bench = Bench();
    size_t i = 0;
    for (auto _ : state)
    {
        // Walks the same ids in the same order as the sheet's benchmark, so the two differ only in
        // the container searched.
        const auto found = bench.vectorMap.find(bench.sheetSteps[i]);
        benchmark::DoNotOptimize(found != bench.vectorMap.end() ? &found->second : nullptr);
        i = (i + 1) & (kSteps - 1);
    }
}
BENCHMARK(BM_StdMapFindVector)->Apply(orvex::bench::Measure<500, 5>);

// Passes the same sheet as the benchmark above but asks for built-in ids.
void BM_FindVectorValueBuiltin(benchmark::State& state)
{
    FindVectorValues(state, Bench().builtinSteps);
}
BENCHMARK(BM_FindVectorValueBuiltin)->Apply(orvex::bench::Measure<500, 5>);

void BM_BuiltinVectorIndex(benchmark::State& state)
{
    // The current device's array, as a look-up by id must take it.
    PrismelBench& bench = Bench();
    size_t i = 0;
    for (auto _ : state)
    {
        // The device is fetched inside the loop on purpose, and only the vector's address is kept,
        // so no copy is timed.
        benchmark::DoNotOptimize(&GetGfxDevice().GetBuiltinParamValues().GetVector(bench.builtinIndices[i]));
        i = (i + 1) & (kSteps - 1);
    }
}
BENCHMARK(BM_BuiltinVectorIndex)->Apply(orvex::bench::Measure<500, 5>);
}

// Shader texts come with every bundle: the 100 KB description parses in under
// 4 ms, and the scanner alone runs at four times that rate. Passes look up
// every property they read at each draw.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_PrismelParseShaderText", 25e6);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_PrismelScanText", 100e6);
// The last argument is the allowed ratio: a look-up through the sheet may take up to 1.3 times as
// long as one in the map.
ORVEX_BENCH_TARGET_WITHIN("BM_FindVectorValueInSheet", "BM_StdMapFindVector", 1.3);
// The yardstick already knows the table index, so the factor of two is the room left for getting
// from an id to the vector.
ORVEX_BENCH_TARGET_WITHIN("BM_FindVectorValueBuiltin", "BM_BuiltinVectorIndex", 2.0);
