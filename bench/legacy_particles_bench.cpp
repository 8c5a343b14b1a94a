// Legacy particles, same run: a frame of 20 emitters of 800 particles each
// (emission, the animator's step, the renderer's quads) against a plain loop
// doing the same arithmetic on arrays of the same records; 16,250 particles
// sorted back to front in last frame's order with 1% of them moved, against
// one pass that copies them and computes their keys; 1,000 particles colliding
// with a floor through the world collider against the same 1,000 ray casts
// through the physics module alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Particles/Legacy/LegacyParticles.h"
#include "Runtime/Particles/ParticleCurves.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
// The same 30 frames a second that Engine sets as the capture frame rate.
constexpr float kFrame = 1.0f / 30.0f;
constexpr int kEmitters = 20;

// The engine with a physics manager and a floor whose top is y = 0.
void Engine()
{
    // Runs once. Both managers are produced and put in the context before the floor's collider is
    // added.
    static const bool started = [] {
        RegisterLegacyParticleClasses();
        RegisterPhysicsClasses();
        orvex::bench::StartObjectModelEngine();
        auto* time = static_cast<TimeManager*>(Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kTimeManager, time);
        time->SetCaptureFramerate(30);
        time->Update();
        time->Update();
        auto* manager = static_cast<PhysicsManager*>(
            Object::Produce(PhysicsManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kPhysicsManager, manager);
        manager->OnAfterLoad(0);
        GameObject* floor = CreateGameObjectWithComponents("floor", "Transform", nullptr);
        // Scaled before its shape is made: the kit's shape takes the scale at once.
        floor->QueryComponent<Transform>()->SetPosition(Vector3f(0, -0.5f, 0));
        // Centred at y = -0.5 and one unit high, the floor spans y from -1 to 0. Its 80 by 80
        // units leave a wide margin around the particles of FillColliding.
        floor->QueryComponent<Transform>()->SetLocalScale(Vector3f(80, 1, 80));
        AddComponent(*floor, BoxCollider::kClassID);
        return true;
    }();
    (void)started;
}

// ---- a frame of 20 emitters

struct Fountain
{
    // The three components sit on one game object. The frame benchmark calls only the emitter and
    // the renderer; the animator pointer is used just to set its force and damping.
    EllipsoidParticleEmitter* emitter;
    ParticleAnimator* animator;
    ParticleRenderer* renderer;
};

std::vector<Fountain>& Fountains()
{
    // Made and warmed up once, then shared. BM_Frame20Emitters advances these emitters, while
    // BM_PlainFrameLoop only copies their particles.
    static std::vector<Fountain> made = [] {
        Engine();
        std::vector<Fountain> out;
        for (int i = 0; i < kEmitters; ++i)
        {
            GameObject* go = CreateGameObjectWithComponents("fountain", "Transform", nullptr);
            go->QueryComponent<Transform>()->SetPosition(Vector3f(float(i) * 3.0f, 0, 0));
            Fountain f;
            f.emitter = static_cast<EllipsoidParticleEmitter*>(AddComponent(*go, EllipsoidParticleEmitter::kClassID));
            // Equal minimum and maximum fix the rate at 400 a second. With a life of 2 seconds the
            // count settles near 800, and the 70 warm-up frames below last 2.33 seconds, long
            // enough for the first particles to die.
            f.emitter->m_MinEmission = f.emitter->m_MaxEmission = 400.0f;
            f.emitter->m_MinEnergy = f.emitter->m_MaxEnergy = 2.0f;
            f.emitter->m_LocalVelocity = Vector3f(0, 5, 0);
            f.emitter->m_RandomVelocity = Vector3f(1, 1, 1);
            f.animator = static_cast<ParticleAnimator*>(AddComponent(*go, ParticleAnimator::kClassID));
            f.animator->m_Force = Vector3f(0, -9.81f, 0);
            f.animator->m_Damping = 0.9f;
            f.renderer = static_cast<ParticleRenderer*>(AddComponent(*go, ParticleRenderer::kClassID));
            out.push_back(f);
        }
        // The steady 800 particles each.
        for (int frame = 0; frame < 70; ++frame)
            for (Fountain& f : out)
                ParticleEmitter::UpdateEmitter(*f.emitter, kFrame);
        return out;
    }();
    return made;
}

std::vector<LegacyParticleVertex>& QuadBuffer()
{
    // Four vertices a particle at the largest particle count. The emitters all write from the
    // start of this one buffer, so it holds only the latest one's quads.
    static std::vector<LegacyParticleVertex> quads(4 * ParticleEmitter::kMaxParticles);
    return quads;
}

Matrix4x4f BenchView()
{
    Matrix4x4f view;
    // A pure translation. The row of emitters from x = 0 to 57 lands between -30 and 27, and with
    // no rotation the view axes stay parallel to the world's.
    view.SetTranslate(Vector3f(-30, -2, -40));
    return view;
}

void BM_Frame20Emitters(benchmark::State& state)
{
    // Fetched before the loop, so building and warming up the emitters is not timed.
    std::vector<Fountain>& fountains = Fountains();
    std::vector<LegacyParticleVertex>& quads = QuadBuffer();
    const Matrix4x4f view = BenchView();
    size_t particles = 0;
    for (auto _ : state)
    {
        // Reset for each frame, so the counter reports the total of the last frame and not a
        // running sum.
        particles = 0;
        for (Fountain& f : fountains)
        {
            // Emission and movement come first, so the quads below show this frame's particles.
            ParticleEmitter::UpdateEmitter(*f.emitter, kFrame);
            f.renderer->FillQuads(*f.emitter, view, Vector3f(0, 0, 0), Vector3f(0, 0, 1), false, 0.0f, 0.0f,
                                  quads.data());
            particles += f.emitter->GetParticles().size();
        }
        benchmark::DoNotOptimize(quads.data());
    }
    state.counters["particles"] = double(particles);
}
BENCHMARK(BM_Frame20Emitters)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// The same work by hand: new particles set up with the same draws, every
// particle aged, faded, pushed and moved, dead ones replaced by the last,
// then one camera-facing quad each.
void BM_PlainFrameLoop(benchmark::State& state)
{
    std::vector<Fountain>& fountains = Fountains();
    // Copies, so that this loop starts from a steady population and leaves the real emitters as
    // they are.
    std::vector<std::vector<Particle>> arrays;
    for (Fountain& f : fountains)
        arrays.emplace_back(f.emitter->GetParticles().begin(), f.emitter->GetParticles().end());
    std::vector<LegacyParticleVertex>& quads = QuadBuffer();
    const Matrix4x4f view = BenchView();
    ParticleRandom random(9);
    // Five keys bound four equal spans of a particle's life. Only alpha changes, rising from 10 to
    // 255 and falling back.
    const ColorRGBA32 keys[5] = {ColorRGBA32(255, 255, 255, 10), ColorRGBA32(255, 255, 255, 180),
                                 ColorRGBA32(255, 255, 255, 255), ColorRGBA32(255, 255, 255, 180),
                                 ColorRGBA32(255, 255, 255, 10)};
    // The damping is a factor per second, so one frame takes its 30th root, about 0.9965.
    const float damping = std::pow(0.9f, kFrame);
    // Already multiplied by the frame time: each step adds about -0.327 to the vertical velocity.
    const Vector3f force(0, -9.81f * kFrame, 0);
    float accumulator = 0.0f;
    for (auto _ : state)
    {
        for (std::vector<Particle>& ps : arrays)
        {
            // Each update adds 13.33 births. The whole part is born now and the fraction is
            // carried over, so about one update in three makes 14 instead of 13. The carry runs on
            // from one array to the next.
            accumulator += 400.0f * kFrame;
            const int born = int(accumulator);
            accumulator -= float(born);
            for (int k = 0; k < born; ++k)
            {
                Particle p{};
                const float r0 = random.GetFloat(), r1 = random.GetFloat(), r2 = random.GetFloat();
                // Both ends of the range are 2, so the result is 2 for any draw. The blend is
                // still computed to match the work of a real minimum and maximum.
                p.startEnergy = 2.0f * r0 + 2.0f * (1.0f - r0);
                // The ageing pass below also runs over newborns and takes off one frame. The extra
                // frame added here cancels that, so a new particle ends its first frame with
                // 2.001.
                p.energy = p.startEnergy + kFrame + 0.001f;
                // Spreads births along the path covered in one frame, at most 5/30 = 0.17 units,
                // so they do not all start at one point.
                p.position = Vector3f(0, 5, 0) * ((1.0f - r1) * kFrame) * r2;
                const float a = random.GetFloat(), b = random.GetFloat(), c = random.GetFloat();
                // Picks an even point in the unit ball: u is the height on the sphere and phi the
                // angle around it. The cube root makes up for the volume growing with the cube of
                // the radius; without it the points would crowd the centre.
                const float u = 1.0f - 2.0f * a, phi = (1.0f - b) * kLegacyTwoPi, rho = std::pow(c, 0.33333334f);
                // The max keeps a rounding error from putting a negative number under the root.
                const float s = std::sqrt(std::max(0.0f, 1.0f - u * u));
                p.velocity = Vector3f(0, 5, 0) + Vector3f(s * std::cos(phi) * rho, s * std::sin(phi) * rho, u * rho);
                const float r3 = random.GetFloat(), r4 = random.GetFloat();
                p.angularVelocity = r3;
                p.size = 0.1f * r4 + 0.1f * (1.0f - r4);
                p.color = ColorRGBA32(255, 255, 255, 255);
                ps.push_back(p);
            }
            // Starts inside out, so the first living particle sets both corners.
            Vector3f mn(1e30f, 1e30f, 1e30f), mx(-1e30f, -1e30f, -1e30f);
            // The header has no increment because i moves on only past a living particle.
            for (size_t i = 0; i < ps.size();)
            {
                Particle& p = ps[i];
                p.energy -= kFrame;
                // Written as a negation so that a NaN energy also counts as dead.
                if (!(p.energy > 0.0f))
                {
                    // The last particle fills the gap and the same index is visited again. It had
                    // not been reached yet, so it is aged exactly once. Order is not kept, but
                    // removal costs a single copy.
                    p = ps.back();
                    ps.pop_back();
                    continue;
                }
                // The clamp keeps j at 3 or below. A newborn with energy 2.001 would give 4.002,
                // and j + 1 = 5 would read past the five keys.
                const float t = std::min(p.energy * 4.0f / p.startEnergy, 3.99999f);
                const int j = int(t);
                // The fraction becomes a rounded weight from 0 to 255. Energy 1.25 out of 2 gives
                // t = 2.5, so j = 2 and the weight is 128 between the third and fourth keys.
                p.color = Lerp8(keys[j], keys[j + 1], uint32_t((t - float(j)) * 255.0f + 0.5f));
                const float rx = random.GetFloat(), ry = random.GetFloat(), rz = random.GetFloat();
                // Damping comes before the force, and the position then moves with the new
                // velocity. The three draws are multiplied by zero, so they cost time but change
                // nothing.
                p.velocity = p.velocity * damping + force + Vector3f(rx, ry, rz) * 0.0f;
                p.position += p.velocity * kFrame;
                mn = Vector3f(std::min(mn.x, p.position.x), std::min(mn.y, p.position.y), std::min(mn.z, p.position.z));
                mx = Vector3f(std::max(mx.x, p.position.x), std::max(mx.y, p.position.y), std::max(mx.z, p.position.z));
                p.rotation += p.angularVelocity * kFrame;
                ++i;
            }
            LegacyParticleVertex* out = quads.data();
            for (const Particle& p : ps)
            {
                // The corners are offset after the move into view space, along its x and y axes,
                // which is what turns each quad to the camera.
                const Vector3f P = view.MultiplyPoint3(p.position);
                const float h = 0.5f * p.size;
                const Vector3f c[4] = {Vector3f(P.x - h, P.y + h, P.z), Vector3f(P.x + h, P.y + h, P.z),
                                       Vector3f(P.x + h, P.y - h, P.z), Vector3f(P.x - h, P.y - h, P.z)};
                const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
                // Corners and texture coordinates share the index and run from top left clockwise,
                // so c[k] and uv[k] must stay in the same order.
                for (int k = 0; k < 4; ++k, ++out)
                {
                    out->position = c[k];
                    out->normal = Vector3f(0, 0, 1);
                    out->color = p.color;
                    out->uv[0] = uv[k][0];
                    out->uv[1] = uv[k][1];
                }
            }
            // Nothing else reads the bounds, so without these two calls the compiler could drop
            // the work of computing them.
            benchmark::DoNotOptimize(mn);
            benchmark::DoNotOptimize(mx);
        }
        benchmark::DoNotOptimize(quads.data());
    }
}
BENCHMARK(BM_PlainFrameLoop)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// ---- the sort

// Last frame's order (back to front) with 1% of the particles moved to other depths.
struct SortInput
{
    std::vector<Particle> particles;
    Matrix4x4f view;
    SortInput() : particles(ParticleEmitter::kMaxParticles)
    {
        view.SetTranslate(Vector3f(0, 0, -20));
        // A fixed seed gives every run the same input, so times can be compared between runs.
        std::mt19937 rng(5);
        for (size_t i = 0; i < particles.size(); ++i)
        {
            particles[i] = Particle{};
            // Depth rises by 0.001 a particle from -10, so before the moves below the array is
            // already in ascending key order.
            particles[i].position = Vector3f(float(rng() % 100) * 0.1f, 0.0f, -10.0f + float(i) * 0.001f);
            particles[i].size = 1.0f;
        }
        // 162 draws for 16,250 particles. An index may come up twice, so that is the most that can
        // move.
        for (size_t m = 0; m < particles.size() / 100; ++m)
            particles[rng() % particles.size()].position.z = float(rng() % 1000) * 0.02f - 10.0f;
    }
};

const SortInput& TheSortInput()
{
    static SortInput input;
    return input;
}

void BM_SortFrameToFrame16250(benchmark::State& state)
{
    const SortInput& input = TheSortInput();
    ParticleArray work(kMemParticles);
    work.resize_uninitialized(input.particles.size());
    std::vector<float> keys(work.size());
    // The keys use only the rotation row of the view's depth. The translation of -20 would shift
    // all keys alike and leave the order unchanged.
    const float v20 = input.view.Get(2, 0), v21 = input.view.Get(2, 1), v22 = input.view.Get(2, 2);
    for (auto _ : state)
    {
        // Restores the nearly sorted input for each pass. Without it, every pass after the first
        // would sort an array that is already in order.
        std::memcpy(static_cast<void*>(work.data()), input.particles.data(), work.size() * sizeof(Particle));
        for (size_t i = 0; i < work.size(); ++i)
            keys[i] = v20 * work[i].position.x + v21 * work[i].position.y + v22 * work[i].position.z;
        SortParticlesByKey(work, keys.data());
        benchmark::DoNotOptimize(work.data());
    }
    // The keys were computed in the unsorted order, so this holds only if SortParticlesByKey
    // rearranges them along with the particles.
    if (!std::is_sorted(keys.begin(), keys.end()))
        state.SkipWithError("not sorted");
}
BENCHMARK(BM_SortFrameToFrame16250)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// The same copy and key computation without the sort, so the difference between the two benchmarks
// is the sorting alone.
void BM_OnePass16250(benchmark::State& state)
{
    const SortInput& input = TheSortInput();
    std::vector<Particle> work(input.particles.size());
    std::vector<float> keys(work.size());
    const float v20 = input.view.Get(2, 0), v21 = input.view.Get(2, 1), v22 = input.view.Get(2, 2);
    for (auto _ : state)
    {
        std::memcpy(static_cast<void*>(work.data()), input.particles.data(), work.size() * sizeof(Particle));
        for (size_t i = 0; i < work.size(); ++i)
            keys[i] = v20 * work[i].position.x + v21 * work[i].position.y + v22 * work[i].position.z;
        benchmark::DoNotOptimize(keys.data());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_OnePass16250)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// ---- the world collider

constexpr size_t kColliding = 1000;

// Each particle 0.05 above the floor after its step, falling at 10 with some drift.
void FillColliding(std::vector<Particle>& out)
{
    out.resize(kColliding);
    for (size_t i = 0; i < kColliding; ++i)
    {
        Particle p{};
        // A grid of 40 by 25 points half a unit apart. Each stored y is -0.05; with a fall of 10
        // and a step of 0.01 the particle came from +0.05, so its path crosses the floor at 0.
        p.position = Vector3f(float(i % 40) * 0.5f - 10.0f, -0.05f, float(i / 40) * 0.5f - 6.0f);
        p.velocity = Vector3f(float(i % 7) - 3.0f, -10.0f, float(i % 5) - 2.0f);
        p.size = 0.1f;
        p.energy = p.startEnergy = 10.0f;
        out[i] = p;
    }
}

void BM_Collider1000(benchmark::State& state)
{
    Engine();
    GameObject* go = CreateGameObjectWithComponents("collider", "Transform", nullptr);
    auto& emitter = *static_cast<EllipsoidParticleEmitter*>(AddComponent(*go, EllipsoidParticleEmitter::kClassID));
    auto& collider = *static_cast<WorldParticleCollider*>(AddComponent(*go, WorldParticleCollider::kClassID));
    std::vector<Particle> stream;
    FillColliding(stream);
    // The emitter's own array, sized once without initialising because each pass copies the
    // particles in before they are read.
    ParticleArray& ps = emitter.GetParticles();
    ps.resize_uninitialized(kColliding);
    ParticleEmitterInfo info;
    // The positions are taken as world coordinates, like those the plain ray casts use.
    info.worldSpace = true;
    size_t bounced = 0;
    for (auto _ : state)
    {
        // A bounce changes the velocities, so each pass needs fresh falling particles to collide
        // again.
        std::memcpy(static_cast<void*>(ps.data()), stream.data(), kColliding * sizeof(Particle));
        WorldParticleCollider::UpdateParticleCollider(collider, ps, info, 0.01f);
        // The first particle stands for all of them: it starts with a vertical velocity of -10,
        // and only a hit can make that positive.
        bounced += ps[0].velocity.y > 0.0f ? 1 : 0;
    }
    if (bounced == 0)
        state.SkipWithError("nothing hit the floor");
    // Removes the object with its components, so repeated calls do not pile them up in the scene.
    DestroyGameObjectHierarchy(*go);
}
BENCHMARK(BM_Collider1000)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_Raycast1000(benchmark::State& state)
{
    Engine();
    std::vector<Particle> stream;
    FillColliding(stream);
    IRaycast* raycast = GetIRaycast();
    size_t hits = 0;
    for (auto _ : state)
        for (const Particle& p : stream)
        {
            // The same 0.01 step that BM_Collider1000 passes, so both test the same paths.
            const Vector3f delta = p.velocity * 0.01f;
            // Never zero, since each particle falls at 10 and so moves at least 0.1. The division
            // below relies on this.
            const float length = Magnitude(delta);
            RaycastHit hit;
            // Casts from where the step began, over its length plus the particle's radius. A
            // particle falling straight down starts at 0.05, reaches 0.15 and meets the floor
            // after 0.05. The mask has every bit set, so no layer is left out.
            hits += raycast->Raycast(Ray(p.position - delta, delta / length), 0.5f * p.size + length, ~0u, hit) ? 1 : 0;
        }
    if (hits == 0)
        state.SkipWithError("nothing hit the floor");
}
BENCHMARK(BM_Raycast1000)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}  // namespace

ORVEX_BENCH_TARGET_WITHIN("BM_Frame20Emitters", "BM_PlainFrameLoop", 2.0);
// The copy and the keys are in both times, so a ratio of 3 leaves the sort itself twice the time
// of that pass.
ORVEX_BENCH_TARGET_WITHIN("BM_SortFrameToFrame16250", "BM_OnePass16250", 3.0);
// The collider's own work on top of the ray casts may add half their time: 200 microseconds of
// casts would allow 300 in all.
ORVEX_BENCH_TARGET_WITHIN("BM_Collider1000", "BM_Raycast1000", 1.5);
