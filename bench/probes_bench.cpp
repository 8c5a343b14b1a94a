// Light probes per renderer: 1,000 mesh renderers drifting a little each
// frame through a 6 x 3 x 2 grid of probes (216 tetrahedra) ask for their
// probe lighting (GetRendererSHOrAmbient, the hint kept from frame to frame),
// against a plain loop that blends the same four probes with known weights
// for each renderer, and against a budget of 0.3 ms; in linear colour space
// (gamma space adds a conversion of each blended set, measured apart). And
// the same renderers choosing their reflection probes among 16 overlapping
// boxes, against 0.3 ms.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/ReflectionProbe.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/LightProbeFixtures.h"

namespace
{
constexpr int kRendererCount = 1000;

struct ProbeBench
{
    LightProbes* probes = nullptr;
    orvex::test::LightProbeFixture grid;
    std::vector<VisibleRendererEntry> entries;
    std::vector<Vector3f> bases;
    // What the plain loop blends: each renderer's cell and weights, found once.
    std::vector<int> cells;
    std::vector<std::array<float, 4>> weights;
    int frame = 0;
    PlayerSettings* player = nullptr;
    GfxDeviceNull device;

    ProbeBench()
    {
        RegisterSettingsClasses();
        orvex::bench::StartObjectModelEngine();
        // Linear colour space: a device that reads and writes sRGB.
        player = static_cast<PlayerSettings*>(
            Object::Produce(PlayerSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        player->m_ActiveColorSpace = 1;
        SetManagerInContext(0, player);
        SetGfxDevice(&device);
        GetGraphicsCaps().hasSRGBReadWrite = true;
        grid = orvex::test::MakeProbeGrid(6, 3, 2);
        probes = static_cast<LightProbes*>(Object::Produce(LightProbes::kClassID, 0, kMemBaseObject, kCreateDefault));
        probes->SetData(grid.data, grid.baked);
        LightmapSettings* settings = static_cast<LightmapSettings*>(
            Object::Produce(LightmapSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kLightmapSettings, settings);
        settings->SetLightProbesReference(probes);
        // 4 x 4 reflection probes whose boxes overlap their neighbours'.
        if (GetReflectionProbesPtr() == nullptr)
            CreateReflectionProbes();
        for (int i = 0; i < 16; ++i)
        {
            GameObject& go = *CreateGameObjectWithComponents("reflection", "Transform", nullptr);
            go.GetComponentTransform().SetLocalPosition(Vector3f(0.75f + 1.5f * float(i % 4), 1.5f, 0.5f + float(i / 4) * 0.5f));
            ReflectionProbe& probe = *static_cast<ReflectionProbe*>(AddComponent(go, ReflectionProbe::kClassID));
            probe.SetBoxSize(Vector3f(2.5f, 3.0f, 1.0f));
            probe.SetImportance(1 + i % 2);
            probe.SetBoxProjection(i % 3 == 0);
        }
        GetReflectionProbesPtr()->Update();
        for (int i = 0; i < kRendererCount; ++i)
        {
            GameObject& go = *CreateGameObjectWithComponents("probed", "Transform", nullptr);
            MeshRenderer& renderer = *static_cast<MeshRenderer*>(AddComponent(go, MeshRenderer::kClassID));
            renderer.SetLightProbeUsage(1);
            renderer.SetReflectionProbeUsage(1 + i % 2);
            VisibleRendererEntry entry;
            entry.renderer = &renderer;
            const float u = float(i % 37) / 37.0f, v = float(i % 23) / 23.0f, w = float(i % 11) / 11.0f;
            bases.push_back(Vector3f(0.3f + 5.4f * u, 0.2f + 2.6f * v, 0.2f + 1.6f * w));
            entry.transformInfo.worldAABB = AABB(bases.back(), Vector3f(0.2f, 0.2f, 0.2f));
            entries.push_back(entry);
            int hint = -1;
            std::array<float, 4> found;
            float parameter;
            cells.push_back(probes->FindTetrahedron(bases.back(), hint, found.data(), parameter));
            weights.push_back(found);
        }
    }
    // Every renderer a little further along its own small circle.
    void Drift()
    {
        ++frame;
        const float angle = 0.05f * float(frame);
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const Vector3f at = bases[i] + Vector3f(std::cos(angle + float(i)), 0.0f, std::sin(angle + float(i))) * 0.15f;
            entries[i].transformInfo.worldAABB.SetCenterAndExtent(at, Vector3f(0.2f, 0.2f, 0.2f));
        }
    }
};

ProbeBench& Bench()
{
    static ProbeBench bench;
    return bench;
}

// Every renderer's probe lighting, a frame at a time, in the colour space.
void RunProbeLighting(benchmark::State& state, int colorSpace)
{
    ProbeBench& bench = Bench();
    bench.player->m_ActiveColorSpace = colorSpace;
    SphericalHarmonicsL2 ambient, sh;
    float sum = 0.0f;
    for (auto _ : state)
    {
        bench.Drift();
        for (const VisibleRendererEntry& entry : bench.entries)
        {
            GetRendererSHOrAmbient(entry, ambient, true, sh);
            sum += sh.sh[0];
        }
    }
    bench.player->m_ActiveColorSpace = 1;
    benchmark::DoNotOptimize(sum);
}

void BM_RendererProbeLighting(benchmark::State& state)
{
    RunProbeLighting(state, 1);
}
BENCHMARK(BM_RendererProbeLighting)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

// The same in gamma space: each blended set converted once (a figure, no
// target).
void BM_RendererProbeLightingGammaSpace(benchmark::State& state)
{
    RunProbeLighting(state, 0);
}
BENCHMARK(BM_RendererProbeLightingGammaSpace)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

// The same renderers' four probes blended with the weights found once.
void BM_BlendKnownWeights(benchmark::State& state)
{
    ProbeBench& bench = Bench();
    const dynamic_array<Tetrahedron>& cells = bench.probes->GetData().m_Tetrahedralization.m_Tetrahedra;
    const dynamic_array<SphericalHarmonicsL2>& baked = bench.probes->GetBakedCoefficients();
    float sum = 0.0f;
    for (auto _ : state)
    {
        bench.Drift();
        for (size_t i = 0; i < bench.entries.size(); ++i)
        {
            const Tetrahedron& cell = cells[size_t(bench.cells[i])];
            SphericalHarmonicsL2 sh;
            for (int corner = 0; corner < 4; ++corner)
                sh.AddWeighted(baked[size_t(cell.indices[corner])], bench.weights[i][size_t(corner)]);
            sum += sh.sh[0];
        }
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BlendKnownWeights)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_RendererReflectionProbes(benchmark::State& state)
{
    ProbeBench& bench = Bench();
    const ReflectionProbeBlend fallback = GetCameraDefaultReflectionRecord();
    ReflectionProbeBlend out;
    float sum = 0.0f;
    for (auto _ : state)
    {
        bench.Drift();
        for (const VisibleRendererEntry& entry : bench.entries)
        {
            GetRendererReflectionProbeData(*entry.renderer, entry.transformInfo.worldAABB, fallback, out);
            sum += out.weight;
        }
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_RendererReflectionProbes)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_ThreeTenthsOfAMillisecond(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::microseconds(300));
}
BENCHMARK(BM_ThreeTenthsOfAMillisecond)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<500, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_RendererProbeLighting", "BM_BlendKnownWeights", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_RendererProbeLighting", "BM_ThreeTenthsOfAMillisecond", 1.0);
ORVEX_BENCH_TARGET_WITHIN("BM_RendererReflectionProbes", "BM_ThreeTenthsOfAMillisecond", 1.0);
