// Particle systems, same run: a frame of 64 systems of 2,000 particles
// (cone, rate and bursts) on two job workers against the same frame with no
// workers; a simulation step with the initial module alone against a plain
// structure-of-arrays loop doing gravity, motion and lifetime on the same
// arrays; 20,000 billboards filled against a plain loop writing the same
// 52-byte vertices; 20,000 particles sorted by distance against std::sort
// of the same entries plus the walk of the permutation's cycles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Particles/ParticleArrays.h"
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

// The static initialiser runs once, however many fixtures call this, so classes are registered and
// the managers made a single time. Each fixture that creates game objects calls it first.
TimeManager& Engine()
{
    static TimeManager* time = [] {
        RegisterParticleClasses();
        orvex::bench::StartObjectModelEngine();
        ParticleSystem::CreateActiveList();
        auto* made = static_cast<TimeManager*>(Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kTimeManager, made);
        // A fixed capture rate keeps the simulated time of a frame apart from the real time the
        // benchmark takes for it.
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
    // Zero workers means no queue at all, not a queue with no threads. Calling this again when
    // none exists does nothing.
    if (workerCount == 0)
    {
        if (GetJobQueue() != nullptr)
            DestroyJobQueue();
        return;
    }
    // A queue of the right size is kept, so repeated runs of one benchmark do not start threads
    // anew.
    if (GetJobQueue() != nullptr && GetJobQueueThreadCount() == workerCount)
        return;
    // The queue is global, so the old one has to go before one of another size takes its place.
    if (GetJobQueue() != nullptr)
        DestroyJobQueue();
    CreateJobQueue(workerCount);
}

ParticleSystem& MakeSystem(int index)
{
    GameObject* go = CreateGameObjectWithComponents("ps", "Transform", nullptr);
    // Places the systems on a grid of 8 by 8, 5 units apart: index 10 lands at x = 10, z = 5.
    go->QueryComponent<Transform>()->SetPosition(Vector3f(float(index % 8) * 5.0f, 0.0f, float(index / 8) * 5.0f));
    auto& system = *static_cast<ParticleSystem*>(AddComponent(*go, ParticleSystem::kClassID));
    // Each system draws its own random sequence, yet the same one on every run.
    system.GetSettings().randomSeed = 1000u + uint32_t(index);
    system.GetInitialModule().gravityModifier = 1.0f;
    system.GetInitialModule().startLifetime.SetConstant(1.0f);
    system.GetInitialModule().startSpeed.SetConstant(5.0f);
    system.GetInitialModule().maxNumParticles = 2000;
    // 1800 particles a second living 1 s each keep about 1800 alive, and a burst of 200 on top
    // just reaches the cap of 2000. Changing the rate, the lifetime, the burst or the cap alone
    // upsets this balance and the load being measured.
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
        // The warm-up always uses two workers, whichever benchmark asks first. The queue is left
        // that way, which callers must allow for.
        UseWorkers(2);
        std::vector<ParticleSystem*> made;
        for (int i = 0; i < 64; ++i)
            made.push_back(&MakeSystem(i));
        // 40 frames at 30 a second are about 1.33 s, longer than the 1 s lifetime, so the first
        // particles have died and births and deaths balance before anything is timed.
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
    // This call must come before UseWorkers: the first one builds the systems and sets the queue
    // to two workers. In the other order, a run without workers that came first would be timed
    // with two.
    Fountains();
    UseWorkers(workers);
    for (auto _ : state)
    {
        // Start and finish are timed together, so the figure covers the whole frame, including
        // whatever work the jobs have left when the finish is called.
        ParticleSystem::StartFrameUpdate();
        ParticleSystem::FinishFrameUpdate();
    }
    // Counted after the loop, outside the timing. The counter shows whether both worker settings
    // carried a like load, since they advance the same systems in turn.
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

// One system shared by the module step and the plain loop, so both work on the same arrays in the
// same memory. Positions and velocities carry on from one benchmark to the next; only the particle
// count has to stay fixed.
ParticleSystem& Stepper()
{
    static ParticleSystem* system = [] {
        Engine();
        GameObject* go = CreateGameObjectWithComponents("stepper", "Transform", nullptr);
        auto* made = static_cast<ParticleSystem*>(AddComponent(*go, ParticleSystem::kClassID));
        // Stepped here only, never by the frame benchmarks.
        ParticleSystem::RemoveFromActiveList(*made);
        made->GetInitialModule().gravityModifier = 1.0f;
        // Set by hand, because this system is off the active list and no frame update prepares its
        // state.
        made->GetState().worldToLocal.SetIdentity();
        ParticleArrays& ps = made->GetParticles();
        ps.Resize(kStepParticles);
        for (size_t i = 0; i < kStepParticles; ++i)
        {
            ps.position[i] = Vector3f(float(i), 0, 0);
            ps.velocity[i] = Vector3f(0, 1, 0);
            ps.animatedVelocity[i] = Vector3f(0, 0, 0);
            // At 1e9 neighbouring floats are 64 apart, so taking away 0.001 rounds back to the
            // same value. No particle ever dies, and each step handles all 20,000.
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
        // Makes the compiler treat memory as read and written here, so the stores of a step cannot
        // be dropped or merged with those of the next.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SimulateStepInitialModule)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainStepLoop(benchmark::State& state)
{
    ParticleArrays& ps = Stepper().GetParticles();
    // The change in velocity over one step of 0.001 s, -0.00981 in y, to match the module's
    // gravityModifier of 1.
    const Vector3f g(0.0f, -9.81f * 0.001f, 0.0f);
    for (auto _ : state)
    {
        // The count and pointers are fetched inside the timed loop, as a step has to fetch them
        // too.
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
            // The branch is never taken with these lifetimes, but its body keeps the compiler from
            // removing the death test, which a real step has to make.
            if (life[i] < 0.0f)
                benchmark::DoNotOptimize(i);
        }
        // Uses the velocity already changed by gravity above, so the order of the passes affects
        // the result.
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
        // A sheet of 100 by 200 particles 0.1 apart, on seven depths from 10 to 16. Particle 250
        // sits at (5.0, 0.2, 15). The depth changes from each particle to the next, so the array
        // starts out unsorted by distance.
        ps.position[i] = Vector3f(float(i % 100) * 0.1f, float(i / 100) * 0.1f, 10.0f + float(i % 7));
        ps.velocity[i] = ps.animatedVelocity[i] = Vector3f(0, 0, 0);
        ps.rotation[i] = 0.25f * float(i % 11);
        ps.size[i] = 0.2f;
        // The cast wraps every 256 particles, so red runs from 0 to 255 again and again.
        ps.color[i] = ColorRGBA32(uint8_t(i), 100, 200, 255);
        ps.randomSeed[i] = uint32_t(i);
        ps.lifetime[i] = ps.startLifetime[i] = 1.0f;
    }
}


// What the billboard and sorting benchmarks share: one set of particles and one vertex buffer. The
// sorts reorder these particles in place, so no benchmark may count on their original order.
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
        // Never deleted: the pointer keeps the fixture alive to the end of the program, so its
        // device and system are not torn down among the other statics.
        auto* b = new Billboards();
        // Logging would add the recorder's own work to the timed draws.
        b->device.SetLogging(false);
        GameObject* go = CreateGameObjectWithComponents("billboards", "Transform", nullptr);
        b->system = static_cast<ParticleSystem*>(AddComponent(*go, ParticleSystem::kClassID));
        ParticleSystem::RemoveFromActiveList(*b->system);
        b->system->GetSettings().moveWithTransform = false;
        FillParticles(*b->system);
        // Four vertices for each particle, 80,000 in all. Both fill loops write to the end of this
        // buffer without checking its size.
        b->out.resize(kStepParticles * 4);
        return b;
    }();
    return *made;
}
void BM_FillBillboards(benchmark::State& state)
{
    Billboards& b = Board();
    // The device is global and is needed while the renderer draws. It is set back to null after
    // the loop so that later benchmarks do not find this one.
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
    // Turns depth round, so z = 10 becomes -10, in front of a camera looking along negative z.
    view.Get(2, 2) = -1.0f;
    for (auto _ : state)
    {
        ParticleVertex* out = b.out.data();
        for (size_t i = 0; i < kStepParticles; ++i, out += 4)
        {
            const Vector3f c = view.MultiplyPoint3(ps.position[i]);
            const float h = ps.size[i] * 0.5f;
            const float s = std::sin(ps.rotation[i]), k = std::cos(ps.rotation[i]);
            // Two offsets are enough, as the other two corners are their mirror images through the
            // centre. Without rotation s = 0 and k = 1, so a size of 0.2 gives o0 = (-0.1, 0.1)
            // and o1 = (0.1, 0.1); the corners then run top left, top right, bottom right, bottom
            // left.
            const Vector3f o0(h * (s - k), h * (s + k), 0), o1(h * (s + k), h * (k - s), 0);
            const Vector3f corners[4] = {c + o0, c + o1, c - o0, c - o1};
            uint32_t color;
            // Copies the four colour bytes as they lie in memory, without reading them through a
            // pointer of another type.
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
                // Follows the corner order above: q = 0 to 3 get (0,1), (1,1), (1,0) and (0,0).
                v.uv0[0] = q == 1 || q == 2 ? 1.0f : 0.0f;
                v.uv0[1] = q < 2 ? 1.0f : 0.0f;
                // The second set is written though it adds nothing new, so the loop stores the
                // vertex in full: 12 + 12 + 4 + 8 + 16 = 52 bytes.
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
        // k flips before it is used, so the first run takes views[1], the next views[0]. With a
        // single view, every run after the first would be handed particles already in order.
        SortParticles(ps, ParticleSystemRenderer::kSortDistance, views[k ^= 1], nullptr, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SortByDistance)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// key has two uses in turn: first the depth to sort by, then the place a particle must move to.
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
        // Depths become whole numbers for the comparison. The largest, 40000 * 16 = 640,000, fits
        // an int32_t with either sign.
        for (size_t i = 0; i < kStepParticles; ++i)
            entries[i] = Entry{int32_t(i), int32_t(40000.0f * sign * ps.position[i].z)};
        std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.key < y.key; });
        // Turns the sorted list into destinations: the particle named at rank r gets key r.
        // Overwriting keys here is harmless because only the index fields are still read. Depths
        // 30, 10, 20 sort to indices 1, 2, 0 and leave the keys 2, 0, 1.
        for (size_t r = 0; r < kStepParticles; ++r)
            entries[size_t(entries[r].index)].key = int32_t(r);
        for (size_t i = 0; i < kStepParticles; ++i)
            while (size_t(entries[i].key) != i)
            {
                // Sends particle i to its place j and takes the one from there, keys included,
                // until the right one arrives. Keys 2, 0, 1 become 1, 0, 2 and then 0, 1, 2. Every
                // swap settles one particle for good, so there are fewer swaps than particles.
                const size_t j = size_t(entries[i].key);
                ps.SwapParticles(i, j);
                std::swap(entries[i].key, entries[j].key);
            }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StdSortAndCycleWalk)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
// ---- the lifetime modules, curves and the catch-up
// The plain loops run to the buffer's count, as the modules do (a count the
// compiler knows would let it unroll what no module can).

constexpr size_t kParticles = 10000;

// 10,000 particles of every age, moving, with angular velocities.
struct Bed
{
    ParticleArrays ps;
    ParticleSystemSettings settings;
    ParticleSystemPlayState state;
    Bed()
    {
        // Must come before rotationalSpeed is written below, and the rotation benchmarks need it
        // as well.
        ps.EnableAngularVelocity();
        ps.Resize(kParticles);
        for (size_t i = 0; i < kParticles; ++i)
        {
            ps.position[i] = Vector3f(float(i), 0, 0);
            ps.velocity[i] = Vector3f(float(i % 7) - 3.0f, 2.0f, float(i % 5));
            ps.animatedVelocity[i] = Vector3f(0, 0, 0);
            ps.rotationalSpeed[i] = 0.0f;
            ps.startLifetime[i] = 2.0f;
            // The time left runs from 0.01 to 1.99 of 2 s. For i = 50 it is 1.01, about halfway
            // through its life.
            ps.lifetime[i] = 2.0f * float(i % 100) / 100.0f + 0.01f;
            // The product wraps at 32 bits, which puts the seeds of neighbouring particles far
            // apart.
            ps.randomSeed[i] = uint32_t(i) * 2654435761u;
        }
    }
};

// Shared by the module benchmarks and their plain loops and never reset, so what one adds to the
// velocities is still there for the next.
Bed& TheBed()
{
    static Bed bed;
    return bed;
}

// ---- rotation: angular velocity += 2

void BM_RotationModule(benchmark::State& state)
{
    Bed& b = TheBed();
    RotationModule module;
    module.curve.SetConstant(2.0f);
    for (auto _ : state)
    {
        // The module adds 2 to every particle's angular velocity on each run and the sums keep
        // growing. The work does not depend on their size.
        module.Update(b.ps, 0, b.ps.Count());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RotationModule)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainRotationLoop(benchmark::State& state)
{
    Bed& b = TheBed();
    for (auto _ : state)
    {
        float* w = b.ps.rotationalSpeed.data();
        const size_t n = b.ps.Count();
        for (size_t i = 0; i < n; ++i)
            w[i] += 2.0f;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainRotationLoop)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// ---- velocity: module velocity += (1, 2, 3)

void BM_VelocityModule(benchmark::State& state)
{
    Bed& b = TheBed();
    VelocityModule module;
    module.x.SetConstant(1.0f);
    module.y.SetConstant(2.0f);
    module.z.SetConstant(3.0f);
    for (auto _ : state)
    {
        module.Update(b.settings, b.state, b.ps, 0, b.ps.Count());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_VelocityModule)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainVelocityLoop(benchmark::State& state)
{
    Bed& b = TheBed();
    const Vector3f add(1.0f, 2.0f, 3.0f);
    for (auto _ : state)
    {
        // Only animatedVelocity changes here; the particles' own velocity is a separate array,
        // which the force loop writes.
        Vector3f* v = b.ps.animatedVelocity.data();
        const size_t n = b.ps.Count();
        for (size_t i = 0; i < n; ++i)
            v[i] += add;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainVelocityLoop)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// ---- force: velocity += (0, -1, 0.5) dt

void BM_ForceModule(benchmark::State& state)
{
    Bed& b = TheBed();
    ForceModule module;
    module.x.SetConstant(0.0f);
    module.y.SetConstant(-1.0f);
    module.z.SetConstant(0.5f);
    for (auto _ : state)
    {
        // With so small a step, even a million runs move a particle's y velocity by only about 1,
        // so the data hardly drifts while it is being timed.
        module.Update(b.settings, b.state, b.ps, 0, b.ps.Count(), 1e-6f);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ForceModule)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainForceLoop(benchmark::State& state)
{
    Bed& b = TheBed();
    const Vector3f add = Vector3f(0.0f, -1.0f, 0.5f) * 1e-6f;
    for (auto _ : state)
    {
        Vector3f* v = b.ps.velocity.data();
        const size_t n = b.ps.Count();
        for (size_t i = 0; i < n; ++i)
            v[i] += add;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainForceLoop)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// ---- velocity limit: the speed above 100 halved towards it (none is, so
// the values stay as they are run after run)

void BM_ClampVelocityModule(benchmark::State& state)
{
    Bed& b = TheBed();
    ClampVelocityModule module;
    module.magnitude.SetConstant(100.0f);
    module.dampen = 0.5f;
    for (auto _ : state)
    {
        module.Update(b.settings, b.state, b.ps, 0, b.ps.Count());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ClampVelocityModule)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_PlainClampLoop(benchmark::State& state)
{
    Bed& b = TheBed();
    const float L = 100.0f, dampen = 0.5f;
    for (auto _ : state)
    {
        Vector3f* v = b.ps.velocity.data();
        const Vector3f* av = b.ps.animatedVelocity.data();
        const size_t n = b.ps.Count();
        for (size_t i = 0; i < n; ++i)
        {
            // The limit applies to the two velocities together, though only v is written back.
            const Vector3f total = v[i] + av[i];
            const float s = Magnitude(total);
            // A particle at rest has no direction, and dividing by its speed would give NaN, so it
            // gets the zero vector.
            const Vector3f d = s > 1e-5f ? total / s : Vector3f(0.0f, 0.0f, 0.0f);
            // Dampen is the share of the way down to the limit: a speed of 120 becomes 100 * 0.5 +
            // 0.5 * 120 = 110. Speeds up to the limit are kept.
            const float limited = L < s ? L * dampen + (1.0f - dampen) * s : s;
            // Taking av off again makes v + av come out at the limited speed, with the animated
            // part unchanged.
            v[i] = d * limited - av[i];
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainClampLoop)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// ---- curves: the optimized pair against the animation curves

MinMaxCurve& Curves()
{
    static MinMaxCurve curve = [] {
        MinMaxCurve c;
        c.minMaxState = kMMCRandomBetweenTwoCurves;
        c.scalar = 2.0f;
        const Keyframe hi[3] = {Keyframe(0.0f, 0.0f), Keyframe(0.4f, 1.0f), Keyframe(1.0f, 0.2f)};
        const Keyframe lo[2] = {Keyframe(0.0f, 0.5f), Keyframe(1.0f, 0.0f)};
        c.maxCurve.Assign(hi, hi + 3);
        c.minCurve.Assign(lo, lo + 2);
        // The result is kept in the curve itself, and the benchmark of the fast form refuses to
        // run when the build did not succeed.
        c.isOptimized = c.BuildOptimized();
        return c;
    }();
    return curve;
}

// Ages and draws as a buffer of particles has them: in no order.
struct CurveInputs
{
    std::vector<float> t, r, out;
    CurveInputs() : t(1000), r(1000), out(1000)
    {
        uint32_t x = 12345u;
        for (size_t k = 0; k < 1000; ++k)
        {
            // A generator that wraps at 32 bits from a fixed start, so the inputs are the same on
            // every run. The top 24 bits divided by 2^24 fit a float exactly and lie from 0 up to,
            // but not including, 1.
            x = x * 1664525u + 1013904223u;
            t[k] = float(x >> 8) / float(1 << 24);
            x = x * 1664525u + 1013904223u;
            r[k] = float(x >> 8) / float(1 << 24);
        }
    }
};

CurveInputs& Inputs()
{
    static CurveInputs inputs;
    return inputs;
}

void BM_MinMaxCurveOptimized(benchmark::State& state)
{
    const MinMaxCurve& c = Curves();
    CurveInputs& in = Inputs();
    if (!c.isOptimized)
        state.SkipWithError("the curves did not take the fast form");
    // Through local pointers, as in the pair below: the vectors' members are
    // not loaded again after every store (the build does not assume strict
    // aliasing).
    const float* t = in.t.data();
    const float* r = in.r.data();
    float* out = in.out.data();
    for (auto _ : state)
    {
        for (size_t k = 0; k < 1000; ++k)
            out[k] = c.Evaluate(t[k], r[k]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MinMaxCurveOptimized)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_AnimationCurvePair(benchmark::State& state)
{
    const MinMaxCurve& c = Curves();
    CurveInputs& in = Inputs();
    const float* ts = in.t.data();
    const float* rs = in.r.data();
    float* out = in.out.data();
    for (auto _ : state)
    {
        for (size_t k = 0; k < 1000; ++k)
        {
            const float t = ts[k], r = rs[k];
            // r blends from the lower curve at 0 to the upper at 1. At t = 0 the curves are 0.5
            // and 0, so r = 0.5 gives 0.25, and the scalar of 2 makes it 0.5. Both curves are
            // searched for every sample.
            out[k] = ((1.0f - r) * c.minCurve.Evaluate(t) + r * c.maxCurve.Evaluate(t)) * c.scalar;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AnimationCurvePair)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// ---- a 12 s catch-up: closed form against steps

ParticleSystem& CatchUpSystem(bool stepped)
{
    Engine();
    GameObject* go = CreateGameObjectWithComponents(stepped ? "stepped" : "closed", "Transform", nullptr);
    auto& system = *static_cast<ParticleSystem*>(AddComponent(*go, ParticleSystem::kClassID));
    // Particles living a whole default cycle (5 s: the stepped catch-up
    // simulates 250 fixed steps), a cone, gravity and a force.
    system.GetSettings().looping = true;
    system.GetInitialModule().startLifetime.SetConstant(5.0f);
    system.GetInitialModule().gravityModifier = 1.0f;
    // 1000 a second living 5 s come to 5000, so the cap just holds them all.
    system.GetInitialModule().maxNumParticles = 5000;
    system.GetEmissionModule().rate.SetConstant(1000.0f);
    system.GetForceModule().enabled = true;
    system.GetForceModule().x.SetConstant(1.0f);
    system.GetForceModule().y.SetConstant(0.0f);
    system.GetForceModule().z.SetConstant(0.0f);
    // A stretching renderer keeps the closed form out.
    if (stepped)
        system.GetRenderer()->m_RenderMode = ParticleSystemRenderer::kStretched;
    return system;
}

void RunCatchUp(benchmark::State& state, bool stepped)
{
    ParticleSystem& system = CatchUpSystem(stepped);
    // The two flags must differ: the closed form has to be allowed exactly when steps were not
    // asked for. If they are equal, both benchmarks would be timing the same method and the ratio
    // would mean nothing.
    if (system.ProceduralAllowed() == stepped)
        state.SkipWithError("not in the mode asked for");
    for (auto _ : state)
    {
        system.Simulate(12.0f);
        benchmark::DoNotOptimize(system.GetParticleCount());
    }
    // Lets a reader check that both ways end with a similar number of particles.
    state.counters["particles"] = double(system.GetParticleCount());
}

void BM_CatchUp12sClosedForm(benchmark::State& state)
{
    RunCatchUp(state, false);
}
BENCHMARK(BM_CatchUp12sClosedForm)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_CatchUp12sStepped(benchmark::State& state)
{
    RunCatchUp(state, true);
}
BENCHMARK(BM_CatchUp12sStepped)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);
}  // namespace

// The benchmarks are named by strings, so renaming a function above means changing its name here
// too. The first name is the one judged, the second its yardstick, and the number the ratio
// between them.
ORVEX_BENCH_TARGET_FASTER("BM_Frame64Systems_TwoWorkers", "BM_Frame64Systems_NoWorkers", 1.6);
ORVEX_BENCH_TARGET_WITHIN("BM_SimulateStepInitialModule", "BM_PlainStepLoop", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_FillBillboards", "BM_PlainBillboardLoop", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_SortByDistance", "BM_StdSortAndCycleWalk", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_RotationModule", "BM_PlainRotationLoop", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_VelocityModule", "BM_PlainVelocityLoop", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_ForceModule", "BM_PlainForceLoop", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_ClampVelocityModule", "BM_PlainClampLoop", 1.5);
ORVEX_BENCH_TARGET_FASTER("BM_MinMaxCurveOptimized", "BM_AnimationCurvePair", 3.0);
ORVEX_BENCH_TARGET_FASTER("BM_CatchUp12sClosedForm", "BM_CatchUp12sStepped", 5.0);
