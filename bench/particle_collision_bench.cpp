// World collision of particles, same run: one collision update of 2,000
// particles at quality High, each crossing a floor box collider in its step
// (the batch of rays through the physics module, the response), against the
// same 2,000 segments through Bullet's ray test on a world holding the same
// box, on one thread. A program of its own: the other particle benchmarks
// run without a physics module.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Particles/ParticleArrays.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
constexpr size_t kParticles = 2000;
constexpr float kStep = 0.01f;

// The engine with a physics manager and a floor whose top is y = 0.
void Engine()
{
    static const bool started = [] {
        RegisterParticleClasses();
        RegisterPhysicsClasses();
        orvex::bench::StartObjectModelEngine();
        ParticleSystem::CreateActiveList();
        auto* time = static_cast<TimeManager*>(Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kTimeManager, time);
        auto* manager = static_cast<PhysicsManager*>(
            Object::Produce(PhysicsManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kPhysicsManager, manager);
        manager->OnAfterLoad(0);
        GameObject* floor = CreateGameObjectWithComponents("floor", "Transform", nullptr);
        floor->QueryComponent<Transform>()->SetPosition(Vector3f(0, -0.5f, 0));
        static_cast<BoxCollider*>(AddComponent(*floor, BoxCollider::kClassID))->SetSize(Vector3f(40, 1, 40));
        return true;
    }();
    (void)started;
}

// Where the particles start the step (0.05 above the floor) and their
// velocities (down at 10, spread in x and z).
struct Stream
{
    std::vector<Vector3f> from, velocity;
    Stream() : from(kParticles), velocity(kParticles)
    {
        for (size_t i = 0; i < kParticles; ++i)
        {
            from[i] = Vector3f(float(i % 50) * 0.5f - 12.0f, 0.05f, float(i / 50) * 0.5f - 10.0f);
            velocity[i] = Vector3f(float(i % 7) - 3.0f, -10.0f, float(i % 5) - 2.0f);
        }
    }
};

const Stream& TheStream()
{
    static Stream stream;
    return stream;
}

void BM_CollisionUpdate2000High(benchmark::State& state)
{
    Engine();
    GameObject* go = CreateGameObjectWithComponents("stream", "Transform", nullptr);
    auto& system = *static_cast<ParticleSystem*>(AddComponent(*go, ParticleSystem::kClassID));
    ParticleSystem::RemoveFromActiveList(system);
    CollisionModule& collision = system.GetCollisionModule();
    collision.enabled = true;
    collision.type = CollisionModule::kWorld;
    collision.quality = CollisionModule::kHigh;
    system.PrepareFrame(kStep);
    ParticleArrays& ps = system.GetParticles();
    ps.Resize(kParticles);
    const Stream& stream = TheStream();
    for (size_t i = 0; i < kParticles; ++i)
    {
        ps.animatedVelocity[i] = Vector3f(0, 0, 0);
        ps.lifetime[i] = ps.startLifetime[i] = 10.0f;
    }
    size_t hits = 0;
    for (auto _ : state)
    {
        // Each particle where the step's integration left it.
        for (size_t i = 0; i < kParticles; ++i)
        {
            ps.position[i] = stream.from[i] + stream.velocity[i] * kStep;
            ps.velocity[i] = stream.velocity[i];
        }
        collision.Update(system, ps, 0, kStep);
        hits += ps.velocity[0].y > 0.0f ? 1 : 0;
    }
    if (hits == 0)
        state.SkipWithError("the stream did not hit the floor");
    system.CompleteFrame();
    DestroyGameObjectHierarchy(*go);
}
BENCHMARK(BM_CollisionUpdate2000High)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_BulletRayTest2000(benchmark::State& state)
{
    Engine();
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &configuration);
    btBoxShape shape(btVector3(20, 0.5f, 20));
    btCollisionObject floor;
    floor.setCollisionShape(&shape);
    floor.setWorldTransform(btTransform(btQuaternion(0, 0, 0, 1), btVector3(0, -0.5f, 0)));
    world.addCollisionObject(&floor);
    world.updateAabbs();
    const Stream& stream = TheStream();
    size_t hits = 0;
    for (auto _ : state)
        for (size_t i = 0; i < kParticles; ++i)
        {
            const Vector3f to = stream.from[i] + stream.velocity[i] * kStep;
            const btVector3 a(stream.from[i].x, stream.from[i].y, stream.from[i].z), b(to.x, to.y, to.z);
            btCollisionWorld::ClosestRayResultCallback result(a, b);
            world.rayTest(a, b, result);
            hits += result.hasHit() ? 1 : 0;
        }
    benchmark::DoNotOptimize(hits);
    world.removeCollisionObject(&floor);
}
BENCHMARK(BM_BulletRayTest2000)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}  // namespace

ORVEX_BENCH_TARGET_WITHIN("BM_CollisionUpdate2000High", "BM_BulletRayTest2000", 2.0);
