#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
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
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/Program.h"
#include "Runtime/Shaders/Prismel/PropertyUsage.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"
#include "Runtime/Shaders/Prismel/SubProgram.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Utilities/MurmurHash.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/MallocCounting.h"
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

// The two fixtures below each have a device of their own (an OpenGL ES 3 one
// with its log on, a Metal one with it off) and run interleaved: the device
// and capabilities are the process's, and whatever a fixture leaves current
// is what the other one's code asks. Program texts are judged against the
// current device, so a Metal device left current turns every "!!GLES3" program
// away and the generated description builds no subshader; a pass set on the
// logging device allocates for its log. Each fixture's device and
// capabilities are therefore current only while its own code runs.
class DeviceInUse
{
public:
    DeviceInUse(GfxDevice& device, const GraphicsCaps& caps) : m_Device(GetGfxDevicePtr()), m_Caps(GetGraphicsCaps())
    {
        SetGfxDevice(&device);
        GetGraphicsCaps() = caps;
    }
    ~DeviceInUse()
    {
        SetGfxDevice(m_Device);
        GetGraphicsCaps() = m_Caps;
    }
    DeviceInUse(const DeviceInUse&) = delete;
    DeviceInUse& operator=(const DeviceInUse&) = delete;

private:
    GfxDevice* m_Device;
    GraphicsCaps m_Caps;
};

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
    GraphicsCaps caps;
    Prismel::PropertyUsage usage;
    Prismel::Program* program = nullptr;
    std::vector<ShaderKeywordSet> steps;
    std::unordered_map<uint64_t, void*> map;
    std::string text;

    ProgramBench()
    {
        orvex::bench::StartObjectModelEngine();
        device.SetRenderer(kGfxRendererOpenGLES3x);
        SetGpuProgramMaker(kGpuProgramFamilyGLES, &MakeBenchProgram);
        // The generated passes blend their alpha separately and carry
        // "!!GLES3" programs, built here on an OpenGL ES 3 device; no
        // fallback shader is loaded.
        caps = GetGraphicsCaps();
        caps.hasSeparateAlphaBlend = true;
        caps.glLevel = 2;
        caps.shaderRendererNames = {"gles3"};
        caps.shaderRendererNameCount = 1;
        DeviceInUse inUse(device, caps);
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
    DeviceInUse inUse(bench.device, bench.caps);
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
    DeviceInUse inUse(bench.device, bench.caps);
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

// A material's pass set up again and again on the recording device (its log
// off): a program pass with a render state read from the material; every
// heap allocation made meanwhile is counted (malloc is wrapped for this
// program).
struct MaterialBench
{
    orvex::test::RecordingGfxDevice device;
    GraphicsCaps caps;
    Shader* shader = nullptr;
    Orvex::Material* material = nullptr;

    MaterialBench()
    {
        orvex::bench::StartObjectModelEngine();
        device.SetRenderer(kGfxRendererMetal);
        device.SetLogging(false);
        SetGpuProgramMaker(kGpuProgramFamilyMetal, &MakeBenchProgram);
        caps = GetGraphicsCaps();
        DeviceInUse inUse(device, caps);
        shader = static_cast<Shader*>(Object::Produce(Shader::kClassID, 0, kMemBaseObject, kCreateDefault));
        shader->SetScript("Shader \"Bench/Lit\" { Properties { _Color (\"c\", Color) = (1, 1, 1, 1)"
                          " _Cutoff (\"a\", Float) = 0.5 }"
                          " SubShader { Pass { AlphaTest Greater [_Cutoff] Program \"vp\" { SubProgram \"metal \" {"
                          " \"metal_vs lit\" } } Program \"fp\" { SubProgram \"metal \" { \"metal_fs lit\" } } } } }");
        material = Orvex::Material::CreateMaterial(shader, 0);
        material->EnableKeyword("_EMISSION");
    }
};

MaterialBench& Materials()
{
    static MaterialBench bench;
    return bench;
}
}

namespace
{
void BM_MaterialSetPass(benchmark::State& state)
{
    MaterialBench& bench = Materials();
    DeviceInUse inUse(bench.device, bench.caps);
    GlobalShaderState& globals = GetGlobalShaderState();
    for (int i = 0; i < 16; ++i)
        bench.material->SetPass(0, globals, 0);
    // The counter must see the engine's allocations, and the pass its programs.
    if (orvex::bench::MallocCount() == 0 || bench.device.boundSubPrograms[0] == nullptr)
    {
        state.SkipWithError("no counted allocation, or no program bound");
        return;
    }
    const uint64_t before = orvex::bench::MallocCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.material->SetPass(0, globals, 0));
    const uint64_t mallocs = orvex::bench::MallocCount() - before;
    state.counters["heap_allocations"] = static_cast<double>(mallocs);
    // Passes per second, reported as "bytes" for the target.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
    if (mallocs != 0)
        state.SkipWithError("SetPass allocated from the heap");
}
BENCHMARK(BM_MaterialSetPass)->Apply(orvex::bench::Measure<500, 3>);

// A renderer's block of 16 values (floats, vectors, one matrix) built and
// hashed, against the same floats appended to a reserved vector and hashed.
const int kBlockFloats = 7;
const int kBlockVectors = 8;
void FillBlockValues(std::vector<float>& values, int round)
{
    for (int i = 0; i < kBlockFloats + 4 * kBlockVectors + 16; ++i)
        values[static_cast<size_t>(i)] = static_cast<float>(round + i);
}

void BM_ShaderPropertyBlockBuildAndHash(benchmark::State& state)
{
    std::vector<float> source(kBlockFloats + 4 * kBlockVectors + 16);
    ShaderPropertyBlock block;
    int round = 0;
    for (auto _ : state)
    {
        FillBlockValues(source, round++);
        block.Clear();
        const float* v = source.data();
        for (int i = 0; i < kBlockFloats; ++i)
            block.AddFloat(i, *v++);
        for (int i = 0; i < kBlockVectors; ++i, v += 4)
            block.AddVector(100 + i, Vector4f(v[0], v[1], v[2], v[3]));
        Matrix4x4f matrix;
        std::copy(v, v + 16, matrix.GetPtr());
        block.AddMatrix(200, matrix);
        block.UpdateHash();
        benchmark::DoNotOptimize(block.GetHash());
    }
}
BENCHMARK(BM_ShaderPropertyBlockBuildAndHash)->Apply(orvex::bench::Measure<500, 5>);

void BM_ReservedVectorAppendAndHash(benchmark::State& state)
{
    std::vector<float> source(kBlockFloats + 4 * kBlockVectors + 16);
    std::vector<float> values;
    values.reserve(source.size());
    int round = 0;
    for (auto _ : state)
    {
        FillBlockValues(source, round++);
        values.clear();
        for (float f : source)
            values.push_back(f);
        benchmark::DoNotOptimize(MurmurHash2A(values.data(), values.size() * sizeof(float), 0x9747B28Cu));
    }
}
BENCHMARK(BM_ReservedVectorAppendAndHash)->Apply(orvex::bench::Measure<500, 5>);

// The shader and material classes replace their placeholders before the
// engine's classes register.
const bool g_ShaderClassesRegistered = (RegisterScriptingClasses(), RegisterShaderClasses(), true);
}

// Materials set their vectors every frame; loaded animation bindings resolve
// every property name by its hash.
ORVEX_BENCH_TARGET_WITHIN("BM_PropertySheetSetVector", "BM_StdMapFindAndAssign", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_FindPropertyNameByHash", "BM_UnorderedMapFindHash", 2.0);
// Passes choose their variant at every draw; a bundle's shader builds within
// a frame: the generated description (about 100 KB) in under 15 ms.
ORVEX_BENCH_TARGET_WITHIN("BM_ProgramFindSubProgramCached", "BM_UnorderedMapFindKeywords", 2.0);
// Renderers set a material's pass for every draw: a million a second, with
// no heap allocation; their property blocks are built and compared per frame.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_MaterialSetPass", 1e6);
ORVEX_BENCH_TARGET_WITHIN("BM_ShaderPropertyBlockBuildAndHash", "BM_ReservedVectorAppendAndHash", 2.0);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_BuildGeneratedShader",
                                    static_cast<double>(orvex::test::GeneratePrismelShader(2000).size()) / 0.015);
