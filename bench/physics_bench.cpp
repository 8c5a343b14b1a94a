// The physics glue against Bullet used directly, same run: 500 boxes falling
// onto a plane through 100 fixed steps of the manager (the kit's step as a
// task on the job workers, the pose write-back) against the same world
// stepped by hand; 1,000 colliders disabled and enabled against removing and
// re-adding their Bullet bodies; the write-back of 1,000 bodies against a
// plain loop setting the same Transforms.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
constexpr float kStep = 0.02f;

// The engine once for the program: classes (the kit with them), jobs, settings.
PhysicsManager& Engine()
{
    static PhysicsManager* manager = [] {
        RegisterPhysicsClasses();
        orvex::bench::StartObjectModelEngine();
        CreateJobQueue();
        auto* time = static_cast<TimeManager*>(Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kTimeManager, time);
        time->SetFixedDeltaTime(kStep);
        auto* made = static_cast<PhysicsManager*>(
            Object::Produce(PhysicsManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kPhysicsManager, made);
        made->OnAfterLoad(0);
        return made;
    }();
    return *manager;
}

GameObject& Make(const Vector3f& position)
{
    GameObject* object = CreateGameObjectWithComponents("body", "Transform", nullptr);
    object->QueryComponent<Transform>()->SetPosition(position);
    return *object;
}

Vector3f GridPosition(int i, float height)
{
    return Vector3f(static_cast<float>(i % 25) * 1.5f - 18.0f, height + static_cast<float>(i / 250) * 1.5f,
                    static_cast<float>((i / 25) % 10) * 1.5f - 7.0f);
}

void BM_FixedUpdate500Boxes(benchmark::State& state)
{
    Engine();
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<GameObject*> objects;
        GameObject& plane = Make(Vector3f(0, -0.5f, 0));
        static_cast<BoxCollider*>(AddComponent(plane, BoxCollider::kClassID))->SetSize(Vector3f(100, 1, 100));
        objects.push_back(&plane);
        for (int i = 0; i < 500; ++i)
        {
            GameObject& box = Make(GridPosition(i, 1.0f));
            AddComponent(box, BoxCollider::kClassID);
            AddComponent(box, Rigidbody::kClassID);
            objects.push_back(&box);
        }
        state.ResumeTiming();
        for (int step = 0; step < 100; ++step)
            GetPlayerLoopCallbacks().Run(kPhysicsFixedUpdate);
        state.PauseTiming();
        for (GameObject* object : objects)
            DestroyGameObjectHierarchy(*object);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FixedUpdate500Boxes)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::MeasureIterations<3, 3>);

// The same plane and boxes (compounds of one box, as the kit makes them).
struct DirectWorld
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    btBoxShape planeBox{btVector3(50, 0.5f, 50)};
    btBoxShape box{btVector3(0.5f, 0.5f, 0.5f)};
    std::vector<std::unique_ptr<btCompoundShape>> compounds;
    std::vector<std::unique_ptr<btRigidBody>> bodies;

    btRigidBody& Add(btCollisionShape& shape, float mass, const btVector3& position)
    {
        compounds.emplace_back(new btCompoundShape(true, 0));
        compounds.back()->addChildShape(btTransform::getIdentity(), &shape);
        btVector3 inertia(0, 0, 0);
        if (mass > 0)
            shape.calculateLocalInertia(mass, inertia);
        bodies.emplace_back(new btRigidBody(
            btRigidBody::btRigidBodyConstructionInfo(mass, nullptr, compounds.back().get(), inertia)));
        bodies.back()->setWorldTransform(btTransform(btQuaternion::getIdentity(), position));
        world.addRigidBody(bodies.back().get());
        return *bodies.back();
    }
    ~DirectWorld()
    {
        for (auto& body : bodies)
            world.removeRigidBody(body.get());
    }
};

void BM_Bullet500BoxesDirect(benchmark::State& state)
{
    Engine();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto direct = std::make_unique<DirectWorld>();
        direct->world.setGravity(btVector3(0, -9.81f, 0));
        direct->world.getSolverInfo().m_numIterations = 6;
        direct->Add(direct->planeBox, 0, btVector3(0, -0.5f, 0));
        for (int i = 0; i < 500; ++i)
        {
            const Vector3f p = GridPosition(i, 1.0f);
            btRigidBody& body = direct->Add(direct->box, 1.0f, btVector3(p.x, p.y, p.z));
            body.setDamping(0.0f, 0.05f);
        }
        state.ResumeTiming();
        for (int step = 0; step < 100; ++step)
            direct->world.stepSimulation(kStep, 0, kStep);
        state.PauseTiming();
        direct.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Bullet500BoxesDirect)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::MeasureIterations<3, 3>);

void BM_Toggle1000Colliders(benchmark::State& state)
{
    Engine();
    std::vector<GameObject*> objects;
    std::vector<BoxCollider*> boxes;
    for (int i = 0; i < 1000; ++i)
    {
        GameObject& object = Make(GridPosition(i, 0.0f));
        boxes.push_back(static_cast<BoxCollider*>(AddComponent(object, BoxCollider::kClassID)));
        objects.push_back(&object);
    }
    for (auto _ : state)
    {
        for (BoxCollider* box : boxes)
            box->SetEnabled(false);
        for (BoxCollider* box : boxes)
            box->SetEnabled(true);
    }
    for (GameObject* object : objects)
        DestroyGameObjectHierarchy(*object);
}
BENCHMARK(BM_Toggle1000Colliders)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_BulletRemoveAdd1000(benchmark::State& state)
{
    Engine();
    DirectWorld direct;
    for (int i = 0; i < 1000; ++i)
    {
        const Vector3f p = GridPosition(i, 0.0f);
        direct.Add(direct.box, 0, btVector3(p.x, p.y, p.z));
    }
    for (auto _ : state)
    {
        for (auto& body : direct.bodies)
            direct.world.removeRigidBody(body.get());
        for (auto& body : direct.bodies)
            direct.world.addRigidBody(body.get());
    }
}
BENCHMARK(BM_BulletRemoveAdd1000)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// 1,000 awake bodies with no gravity and no contacts: they stay where they are.
struct FloatingBodies
{
    std::vector<GameObject*> objects;
    FloatingBodies()
    {
        for (int i = 0; i < 1000; ++i)
        {
            GameObject& object = Make(GridPosition(i, 0.0f) * 3.0f);
            AddComponent(object, SphereCollider::kClassID);
            static_cast<Rigidbody*>(AddComponent(object, Rigidbody::kClassID))->SetUseGravity(false);
            objects.push_back(&object);
        }
    }
    ~FloatingBodies()
    {
        for (GameObject* object : objects)
            DestroyGameObjectHierarchy(*object);
    }
};

void BM_WriteBack1000Bodies(benchmark::State& state)
{
    PhysicsManager& manager = Engine();
    FloatingBodies bodies;
    for (auto _ : state)
        manager.WriteBackPoses();
}
BENCHMARK(BM_WriteBack1000Bodies)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_SetTransforms1000(benchmark::State& state)
{
    Engine();
    FloatingBodies bodies;
    std::vector<Transform*> transforms;
    std::vector<std::pair<Vector3f, Quaternionf>> poses;
    for (GameObject* object : bodies.objects)
    {
        Transform* transform = object->QueryComponent<Transform>();
        transforms.push_back(transform);
        poses.emplace_back(transform->GetPosition(), transform->GetRotation());
    }
    for (auto _ : state)
        for (size_t i = 0; i < transforms.size(); ++i)
            transforms[i]->SetPositionAndRotation(poses[i].first, poses[i].second);
}
BENCHMARK(BM_SetTransforms1000)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}  // namespace

ORVEX_BENCH_TARGET_WITHIN("BM_FixedUpdate500Boxes", "BM_Bullet500BoxesDirect", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_Toggle1000Colliders", "BM_BulletRemoveAdd1000", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_WriteBack1000Bodies", "BM_SetTransforms1000", 2.0);
