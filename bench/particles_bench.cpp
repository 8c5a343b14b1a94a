// Particle systems, same run: a frame of 64 systems of 2,000 particles
// (cone, rate and bursts) on two job workers against the same frame with no
// workers; a simulation step with the initial module alone against a plain
// structure-of-arrays loop doing gravity, motion and lifetime on the same
// arrays; 20,000 billboards filled against a plain loop writing the same
// 52-byte vertices; 20,000 particles sorted by distance against std::sort
// of the same entries plus the walk of the permutation's cycles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
constexpr float kFrame = 1.0f / 30.0f;

TimeManager& Engine()
{
    static TimeManager* time = [] {
        RegisterParticleClasses();
        orvex::bench::StartObjectModelEngine();
        ParticleSystem::CreateActiveList();
        auto* made = static_cast<TimeManager*>(Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kTimeManager, made);
        made->SetCaptureFramerate(30);
        made->Update();
        made->Update();
        return made;
    }();
    return *time;
}

// The global queue with workerCount workers (0: none, jobs run at once).
void UseWorkers(unsigned workerCount)
{
    if (workerCount == 0)
    {
        if (GetJobQueue() != nullptr)
            DestroyJobQueue();
        return;
    }
    if (GetJobQueue() != nullptr && GetJobQueueThreadCount() == workerCount)
        return;
    if (GetJobQueue() != nullptr)
        DestroyJobQueue();
    CreateJobQueue(workerCount);
}

ParticleSystem& MakeSystem(int index)
{
    GameObject* go = CreateGameObjectWithComponents("ps", "Transform", nullptr);
    go->QueryComponent<Transform>()->SetPosition(Vector3f(float(index % 8) * 5.0f, 0.0f, float(index / 8) * 5.0f));
    auto& system = *static_cast<ParticleSystem*>(AddComponent(*go, ParticleSystem::kClassID));
    system.GetSettings().randomSeed = 1000u + uint32_t(index);
    system.GetInitialModule().gravityModifier = 1.0f;
    system.GetInitialModule().startLifetime.SetConstant(1.0f);
    system.GetInitialModule().startSpeed.SetConstant(5.0f);
    system.GetInitialModule().maxNumParticles = 2000;
    system.GetEmissionModule().rate.SetConstant(1800.0f);
    system.GetEmissionModule().m_BurstCount = 1;
    system.GetEmissionModule().burstCounts[0] = 200;
    system.Play();
    return system;
}

// 64 systems brought to their steady 2,000 particles once.
std::vector<ParticleSystem*>& Fountains()
{
    static std::vector<ParticleSystem*> systems = [] {
        Engine();
        UseWorkers(2);
        std::vector<ParticleSystem*> made;
        for (int i = 0; i < 64; ++i)
            made.push_back(&MakeSystem(i));
        for (int frame = 0; frame < 40; ++frame)
        {
            ParticleSystem::StartFrameUpdate();
            ParticleSystem::FinishFrameUpdate();
        }
        return made;
    }();
    return systems;
}

void RunFrames(benchmark::State& state, unsigned workers)
{
    Fountains();
    UseWorkers(workers);
    for (auto _ : state)
    {
        ParticleSystem::StartFrameUpdate();
        ParticleSystem::FinishFrameUpdate();
    }
    size_t particles = 0;
    for (ParticleSystem* s : Fountains())
        particles += s->GetParticleCount();
    state.counters["particles"] = double(particles);
}

void BM_Frame64Systems_TwoWorkers(benchmark::State& state)
{
    RunFrames(state, 2);
}
BENCHMARK(BM_Frame64Systems_TwoWorkers)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_Frame64Systems_NoWorkers(benchmark::State& state)
{
    RunFrames(state, 0);
}
BENCHMARK(BM_Frame64Systems_NoWorkers)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

// ---- one step, initial module alone, against the plain loop

constexpr size_t kStepParticles = 20000;

ParticleSystem& Stepper()
{
    static ParticleSystem* system = [] {
        Engine();
        GameObject* go = CreateGameObjectWithComponents("stepper", "Transform", nullptr);
        auto* made = static_cast<ParticleSystem*>(AddComponent(*go, ParticleSystem::kClassID));
        // Stepped here only, never by the frame benchmarks.
        ParticleSystem::RemoveFromActiveList(*made);
        made->GetInitialModule().gravityModifier = 1.0f;
        made->GetState().worldToLocal.SetIdentity();
        ParticleArrays& ps = made->GetParticles();
        ps.Resize(kStepParticles);
        for (size_t i = 0; i < kStepParticles; ++i)
        {
            ps.position[i] = Vector3f(float(i), 0, 0);
            ps.velocity[i] = Vector3f(0, 1, 0);
            ps.animatedVelocity[i] = Vector3f(0, 0, 0);
            ps.lifetime[i] = ps.startLifetime[i] = 1e9f;
            ps.rotation[i] = ps.size[i] = 1.0f;
            ps.color[i] = ColorRGBA32(255, 255, 255, 255);
            ps.randomSeed[i] = uint32_t(i);
        }
        return made;
    }();
    return *system;
}

void BM_SimulateStepInitialModule(benchmark::State& state)
{
    ParticleSystem& system = Stepper();
    for (auto _ : state)
    {
        system.SimulateStep(system.GetParticles(), 0, 0.001f);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SimulateStepInitialModule)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainStepLoop(benchmark::State& state)
{
    ParticleArrays& ps = Stepper().GetParticles();
    const Vector3f g(0.0f, -9.81f * 0.001f, 0.0f);
    for (auto _ : state)
    {
        const size_t n = ps.Count();
        Vector3f* v = ps.velocity.data();
        Vector3f* av = ps.animatedVelocity.data();
        Vector3f* p = ps.position.data();
        float* life = ps.lifetime.data();
        for (size_t i = 0; i < n; ++i)
            v[i] += g;
        for (size_t i = 0; i < n; ++i)
            av[i] = Vector3f(0, 0, 0);
        for (size_t i = 0; i < n; ++i)
        {
            life[i] -= 0.001f;
            if (life[i] < 0.0f)
                benchmark::DoNotOptimize(i);
        }
        for (size_t i = 0; i < n; ++i)
            p[i] += (v[i] + av[i]) * 0.001f;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainStepLoop)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// ---- filling billboards

void FillParticles(ParticleSystem& system)
{
    ParticleArrays& ps = system.GetParticles();
    ps.Resize(kStepParticles);
    for (size_t i = 0; i < kStepParticles; ++i)
    {
        ps.position[i] = Vector3f(float(i % 100) * 0.1f, float(i / 100) * 0.1f, 10.0f + float(i % 7));
        ps.velocity[i] = ps.animatedVelocity[i] = Vector3f(0, 0, 0);
        ps.rotation[i] = 0.25f * float(i % 11);
        ps.size[i] = 0.2f;
        ps.color[i] = ColorRGBA32(uint8_t(i), 100, 200, 255);
        ps.randomSeed[i] = uint32_t(i);
        ps.lifetime[i] = ps.startLifetime[i] = 1.0f;
    }
}


struct Billboards
{
    orvex::test::RecordingGfxDevice device;
    ParticleSystem* system = nullptr;
    std::vector<ParticleVertex> out;
};

Billboards& Board()
{
    static Billboards* made = [] {
        Engine();
        auto* b = new Billboards();
        b->device.SetLogging(false);
        GameObject* go = CreateGameObjectWithComponents("billboards", "Transform", nullptr);
        b->system = static_cast<ParticleSystem*>(AddComponent(*go, ParticleSystem::kClassID));
        ParticleSystem::RemoveFromActiveList(*b->system);
        b->system->GetSettings().moveWithTransform = false;
        FillParticles(*b->system);
        b->out.resize(kStepParticles * 4);
        return b;
    }();
    return *made;
}
void BM_FillBillboards(benchmark::State& state)
{
    Billboards& b = Board();
    SetGfxDevice(&b.device);
    ParticleSystemRenderer* renderer = b.system->GetRenderer();
    ChannelAssignments channels;
    for (auto _ : state)
    {
        renderer->DrawParticles(*b.system, channels, b.out.data(), kStepParticles);
        benchmark::ClobberMemory();
    }
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_FillBillboards)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainBillboardLoop(benchmark::State& state)
{
    Billboards& b = Board();
    const ParticleArrays& ps = b.system->GetParticles();
    Matrix4x4f view;
    view.Get(2, 2) = -1.0f;
    for (auto _ : state)
    {
        ParticleVertex* out = b.out.data();
        for (size_t i = 0; i < kStepParticles; ++i, out += 4)
        {
            const Vector3f c = view.MultiplyPoint3(ps.position[i]);
            const float h = ps.size[i] * 0.5f;
            const float s = std::sin(ps.rotation[i]), k = std::cos(ps.rotation[i]);
            const Vector3f o0(h * (s - k), h * (s + k), 0), o1(h * (s + k), h * (k - s), 0);
            const Vector3f corners[4] = {c + o0, c + o1, c - o0, c - o1};
            uint32_t color;
            std::memcpy(&color, &ps.color[i], 4);
            for (int q = 0; q < 4; ++q)
            {
                ParticleVertex& v = out[q];
                v.position[0] = corners[q].x;
                v.position[1] = corners[q].y;
                v.position[2] = corners[q].z;
                v.normal[0] = 0;
                v.normal[1] = 0;
                v.normal[2] = 1;
                v.color = color;
                v.uv0[0] = q == 1 || q == 2 ? 1.0f : 0.0f;
                v.uv0[1] = q < 2 ? 1.0f : 0.0f;
                v.uv1[0] = v.uv0[0];
                v.uv1[1] = v.uv0[1];
                v.uv1[2] = 0;
                v.uv1[3] = 0;
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainBillboardLoop)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// ---- sorting by distance; each run sorts the other way round.

void BM_SortByDistance(benchmark::State& state)
{
    Billboards& b = Board();
    ParticleArrays& ps = b.system->GetParticles();
    Matrix4x4f views[2];
    views[0].Get(2, 2) = -1.0f;
    views[1].Get(2, 2) = 1.0f;
    int k = 0;
    for (auto _ : state)
    {
        SortParticles(ps, ParticleSystemRenderer::kSortDistance, views[k ^= 1], nullptr, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SortByDistance)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

struct Entry
{
    int32_t index;
    int32_t key;
};

void BM_StdSortAndCycleWalk(benchmark::State& state)
{
    Billboards& b = Board();
    ParticleArrays& ps = b.system->GetParticles();
    std::vector<Entry> entries(kStepParticles);
    float sign = -1.0f;
    for (auto _ : state)
    {
        sign = -sign;
        for (size_t i = 0; i < kStepParticles; ++i)
            entries[i] = Entry{int32_t(i), int32_t(40000.0f * sign * ps.position[i].z)};
        std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.key < y.key; });
        for (size_t r = 0; r < kStepParticles; ++r)
            entries[size_t(entries[r].index)].key = int32_t(r);
        for (size_t i = 0; i < kStepParticles; ++i)
            while (size_t(entries[i].key) != i)
            {
                const size_t j = size_t(entries[i].key);
                ps.SwapParticles(i, j);
                std::swap(entries[i].key, entries[j].key);
            }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StdSortAndCycleWalk)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}  // namespace

ORVEX_BENCH_TARGET_FASTER("BM_Frame64Systems_TwoWorkers", "BM_Frame64Systems_NoWorkers", 1.6);
ORVEX_BENCH_TARGET_WITHIN("BM_SimulateStepInitialModule", "BM_PlainStepLoop", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_FillBillboards", "BM_PlainBillboardLoop", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_SortByDistance", "BM_StdSortAndCycleWalk", 1.5);
