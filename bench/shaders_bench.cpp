#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Prismel/Program.h"
#include "Runtime/Shaders/Prismel/PropertyUsage.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"
#include "Runtime/Shaders/Prismel/SubProgram.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/PrismelTexts.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
const int kSheetVectors = 32;
const int kNames = 5000;
// The ids set, in an order too long for the branch predictor to learn.
const int kSteps = 4096;

// A material's sheet of 32 vectors under interned names, and 5,000 interned
// names with their hashes (what animation bindings resolve), with plain
// standard containers of the same keys beside them.
struct ShadersBench
{
    Prismel::PropertySheet* sheet = nullptr;
    std::vector<int> steps;
    // The value set at each step, read from memory by both loops.
    std::vector<Vector4f> values;
    std::map<int, Vector4f> vectorMap;
    std::vector<uint32_t> hashes;
    std::unordered_map<uint32_t, int32_t> hashMap;

    ShadersBench()
    {
        orvex::bench::StartObjectModelEngine();
        sheet = ORVEX_NEW(Prismel::PropertySheet, kMemShader)();
        std::vector<int> ids;
        for (int i = 0; i < kSheetVectors; ++i)
        {
            const int id = FastPropertyName::FromText(("_Vector" + std::to_string(i)).c_str());
            sheet->SetVector(id, Vector4f(1, 2, 3, 4));
            vectorMap[id] = Vector4f(1, 2, 3, 4);
            ids.push_back(id);
        }
        std::mt19937 random(7);
        std::uniform_int_distribution<int> pick(0, kSheetVectors - 1);
        for (int i = 0; i < kSteps; ++i)
        {
            steps.push_back(ids[pick(random)]);
            values.push_back(Vector4f(static_cast<float>(i), 0.25f, 0.125f, 1.0f));
        }
        for (int i = 0; i < kNames; ++i)
        {
            const std::string text = "_Property" + std::to_string(i);
            const int32_t id = FastPropertyName::FromText(text.c_str());
            const uint32_t hash = GetPropertyNameHash(text.c_str());
            hashMap.emplace(hash, id);
            hashes.push_back(hash);
        }
        std::shuffle(hashes.begin(), hashes.end(), random);
    }
};

ShadersBench& Bench()
{
    static ShadersBench bench;
    return bench;
}

void BM_PropertySheetSetVector(benchmark::State& state)
{
    ShadersBench& bench = Bench();
    Prismel::PropertySheet& sheet = *bench.sheet;
    size_t i = 0;
    for (auto _ : state)
    {
        sheet.SetVector(bench.steps[i], bench.values[i]);
        i = (i + 1) & (kSteps - 1);
    }
    benchmark::DoNotOptimize(sheet.FindVector(bench.steps[0]));
}
BENCHMARK(BM_PropertySheetSetVector)->Apply(orvex::bench::Measure<500, 5>);

void BM_StdMapFindAndAssign(benchmark::State& state)
{
    ShadersBench& bench = Bench();
    size_t i = 0;
    for (auto _ : state)
    {
        const auto found = bench.vectorMap.find(bench.steps[i]);
        if (found != bench.vectorMap.end())
            found->second = bench.values[i];
        i = (i + 1) & (kSteps - 1);
    }
    benchmark::DoNotOptimize(bench.vectorMap.begin()->second);
}
BENCHMARK(BM_StdMapFindAndAssign)->Apply(orvex::bench::Measure<500, 5>);

void BM_FindPropertyNameByHash(benchmark::State& state)
{
    ShadersBench& bench = Bench();
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(FindPropertyNameByHash(bench.hashes[i]));
        i = i + 1 == bench.hashes.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_FindPropertyNameByHash)->Apply(orvex::bench::Measure<500, 5>);

void BM_UnorderedMapFindHash(benchmark::State& state)
{
    ShadersBench& bench = Bench();
    size_t i = 0;
    for (auto _ : state)
    {
        const auto found = bench.hashMap.find(bench.hashes[i]);
        benchmark::DoNotOptimize(found != bench.hashMap.end() ? found->second : -1);
        i = i + 1 == bench.hashes.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_UnorderedMapFindHash)->Apply(orvex::bench::Measure<500, 5>);

// Programs on the recording device: a program of 16 keyword variants asked
// for 64 keyword sets (each answer cached after the first), against a plain
// hash map of the same first keyword words; and the generated 2,000-line
// description parsed and built into a runtime shader.
class BenchProgram : public GpuProgram
{
public:
    void ApplyParameters(const GpuProgramParameters&, const uint8_t*) override {}
};


GpuProgram* MakeBenchProgram(const char*, CreateGpuProgramOutput&)
{
    return ORVEX_NEW(BenchProgram, kMemGfxDevice)();
}

const int kVariants = 16;
const int kAskedSets = 64;

struct ProgramBench
{
    orvex::test::RecordingGfxDevice device;
    Prismel::PropertyUsage usage;
    Prismel::Program* program = nullptr;
    std::vector<ShaderKeywordSet> steps;
    std::unordered_map<uint64_t, void*> map;
    std::string text;

    ProgramBench()
    {
        orvex::bench::StartObjectModelEngine();
        device.SetRenderer(kGfxRendererOpenGLES3x);
        SetGfxDevice(&device);
        SetGpuProgramMaker(kGpuProgramFamilyGLES, &MakeBenchProgram);
        // The generated passes blend their alpha separately and carry
        // "!!GLES3" programs, built here on an OpenGL ES 3 device; no
        // fallback shader is loaded.
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.hasSeparateAlphaBlend = true;
        caps.glLevel = 2;
        caps.shaderRendererNames = {"gles3"};
        caps.shaderRendererNameCount = 1;
        program = ORVEX_NEW(Prismel::Program, kMemShader)(kVariants, 1);
        for (int v = 0; v < kVariants; ++v)
        {
            auto* subProgram = ORVEX_NEW(Prismel::SubProgram, kMemShader)("!!GLES3 variant", &usage);
            ShaderKeywordSet keywords;
            keywords.Enable(v);
            keywords.Enable(16 + (v & 3));
            subProgram->SetKeywords(keywords);
            program->AddSubProgram(subProgram);
        }
        std::vector<ShaderKeywordSet> asked;
        for (int i = 0; i < kAskedSets; ++i)
        {
            ShaderKeywordSet keywords;
            keywords.Enable(i & 15);
            keywords.Enable(16 + (i >> 4));
            keywords.Enable(24 + (i & 7));
            asked.push_back(keywords);
            map.emplace(keywords.words[0], program);
        }
        std::mt19937 random(11);
        std::uniform_int_distribution<int> pick(0, kAskedSets - 1);
        for (int i = 0; i < kSteps; ++i)
            steps.push_back(asked[pick(random)]);
        text = orvex::test::GeneratePrismelShader(2000);
        const size_t fallback = text.find("Fallback \"Diffuse\"");
        if (fallback != std::string::npos)
            text.replace(fallback, 18, "Fallback Off      ");
    }
};

ProgramBench& Programs()
{
    static ProgramBench bench;
    return bench;
}

void BM_ProgramFindSubProgramCached(benchmark::State& state)
{
    ProgramBench& bench = Programs();
    ShaderKeywordSet chosen;
    int status = 0;
    for (const ShaderKeywordSet& keywords : bench.steps)
        bench.program->FindSubProgram(nullptr, nullptr, keywords, chosen, status);
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(bench.program->FindSubProgram(nullptr, nullptr, bench.steps[i], chosen, status));
        i = (i + 1) & (kSteps - 1);
    }
}
BENCHMARK(BM_ProgramFindSubProgramCached)->Apply(orvex::bench::Measure<500, 5>);

void BM_UnorderedMapFindKeywords(benchmark::State& state)
{
    ProgramBench& bench = Programs();
    size_t i = 0;
    for (auto _ : state)
    {
        const auto found = bench.map.find(bench.steps[i].words[0]);
        benchmark::DoNotOptimize(found != bench.map.end() ? found->second : nullptr);
        i = (i + 1) & (kSteps - 1);
    }
}
BENCHMARK(BM_UnorderedMapFindKeywords)->Apply(orvex::bench::Measure<500, 5>);

void BM_BuildGeneratedShader(benchmark::State& state)
{
    ProgramBench& bench = Programs();
    std::vector<int32_t> dependencies;
    for (auto _ : state)
    {
        ShaderDiagnostics diagnostics;
        Prismel::RuntimeShader* shader = Prismel::ParseAndBuildShader(
            bench.text.data(), bench.text.size(), dependencies, false, nullptr, &diagnostics, kGfxRendererOpenGLES3x);
        if (shader == nullptr)
        {
            state.SkipWithError("the generated description did not build");
            break;
        }
        delete shader;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bench.text.size()));
}
BENCHMARK(BM_BuildGeneratedShader)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 5>);
}

// Materials set their vectors every frame; loaded animation bindings resolve
// every property name by its hash.
ORVEX_BENCH_TARGET_WITHIN("BM_PropertySheetSetVector", "BM_StdMapFindAndAssign", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_FindPropertyNameByHash", "BM_UnorderedMapFindHash", 2.0);
// Passes choose their variant at every draw; a bundle's shader builds within
// a frame: the generated description (about 100 KB) in under 15 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_ProgramFindSubProgramCached", "BM_UnorderedMapFindKeywords", 2.0);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_BuildGeneratedShader",
                                    static_cast<double>(orvex::test::GeneratePrismelShader(2000).size()) / 0.015);
