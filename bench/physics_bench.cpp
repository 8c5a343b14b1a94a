// The physics glue against Bullet used directly, same run: 500 boxes falling
// onto a plane through 100 fixed steps of the manager (the kit's step as a
// task on the job workers, the pose write-back) against the same world
// stepped by hand; 1,000 colliders disabled and enabled against removing and
// re-adding their Bullet bodies; the write-back of 1,000 bodies against a
// plain loop setting the same Transforms; 10,000 ray casts into 1,000 static
// boxes against Bullet's ray test on the same boxes; 4,096 batched particle
// rays split over two workers against one; cooking a 10,000-triangle mesh
// against building Bullet's BVH triangle shape from the same triangles; a
// fixed step of 500 boxes resting on a plane that report and send
// "OnCollisionStay" to a listener on each against Bullet's step of the same
// world with a walk over its contact manifolds; 64 hinge pendulums swinging
// through 200 fixed steps against the same pendulums on Bullet's hinge
// constraint stepped by hand; the vehicle part of a fixed step of 20 resting
// four-wheeled vehicles (their suspension casts and the vehicle update)
// against their 80 suspension casts alone through the same batch query; a
// character controller's move across a floor among 100 boxes against three
// of Bullet's convex sweeps of the same capsule through the same boxes; 60
// steps at 120 Hz of a 32 x 32 cloth pinned along its top row against
// Bullet's soft body on the same grid with the same iterations. Terrains: the
// terrain collider's shape of a 1,025 x 1,025 terrain against Bullet's
// height-field shape and static body built directly; 10,000 rays down onto it
// against Bullet's ray test on that shape; tree colliders for 10,000
// instances of a box-and-capsule prefab against adding the same compound
// shapes directly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletSoftBody/btDefaultSoftBodySolver.h>
#include <BulletSoftBody/btSoftBodyHelpers.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Physics/CharacterController.h"
#include "Runtime/Physics/CollisionMesh.h"
#include "Runtime/Physics/Joint.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Physics/PhysicsKitCallbacks.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/WheelCollider.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/TerrainDataWriter.h"

// Answers the collision messages a script with OnCollisionStay would, under an
// ID no engine class has: the terrain benchmarks bring the terrain module,
// whose tree component takes any placeholder ID of its own (and with it every
// listener added under that ID, which then heard nothing).
class StayListener : public Component
{
    // The last argument is this class's ID. It is what kClassID yields below for registering the
    // handler and for adding the listener to each box, so both must go through the same constant.
    REGISTER_DERIVED_CLASS(StayListener, Component, 294)
public:
    StayListener(MemLabelId label, ObjectCreationMode mode) : Component(label, mode) {}
    uint32_t GetSupportedMessages() override { return 1; }
    // Shared by the listeners on all the boxes. The resting-contacts benchmark sets it to zero
    // after settling and then compares it with its iteration count, so nothing else may raise it
    // in between.
    static inline int heard = 0;
};

namespace
{
// Ignores the receiver, the message and its data and only counts, so the time measured is that of
// gathering and sending the contacts and not of a script's work.
void HearStay(void*, int, MessageData&)
{
    ++StayListener::heard;
}
void RegisterStayListenerMessages()
{
    // Ties the handler to this class ID and this one message, with a collision as the parameter's
    // type. It runs as a callback handed to the class registration below.
    RegisterMessageHandler(StayListener::kClassID, kMessageOnCollisionStay, &HearStay,
                           MessageIdentifier::kParameterCollision);
}
}  // namespace

// The class lives at global scope, so the unnamed namespace is closed before this macro and opened
// again after it. RegisterClass_StayListener, used just below, takes its name from the class given
// here.
IMPLEMENT_REGISTER_CLASS(StayListener, &RegisterStayListenerMessages, nullptr, nullptr)

namespace
{
// The one step length for both sides: Engine() gives it to the TimeManager, and the hand-stepped
// Bullet worlds of rigid bodies pass it to stepSimulation. 100 steps of 0.02 are therefore 2
// simulated seconds on either side; a change to one side alone would make the pairs incomparable.
constexpr float kStep = 0.02f;
// The comma expression makes a value for a constant whose real purpose is the call. It runs during
// static initialisation, so the listener has its ID before a benchmark's first call of Engine()
// registers the classes and starts the engine.
const bool g_StayListenerRegistered =
    (ReplacePlaceholderClass(StayListener::kClassID, &RegisterClass_StayListener), true);

// The engine once for the program: classes (the kit with them), jobs, settings.
PhysicsManager& Engine()
{
    // A function-local static runs this once, on the first call. The order matters: classes are
    // registered before the engine starts and before Object::Produce makes managers by class ID,
    // and the TimeManager has its fixed step before the PhysicsManager is produced and loaded.
    static PhysicsManager* manager = [] {
        RegisterPhysicsClasses();
        RegisterMeshClasses();
        RegisterTerrainClasses();
        RegisterTerrainPhysicsClasses();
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

// Makes an object with only a Transform, placed before the caller adds colliders or bodies to it.
// The caller has to destroy it with DestroyGameObjectHierarchy: all benchmarks share the engine's
// scene, and a leftover would be simulated and hit by rays in the later ones.
GameObject& Make(const Vector3f& position)
{
    GameObject* object = CreateGameObjectWithComponents("body", "Transform", nullptr);
    object->QueryComponent<Transform>()->SetPosition(position);
    return *object;
}

// Fills layers of 25 along x by 10 along z, 250 to a layer, 1.5 apart on each axis. With i = 260
// and height 1: x = 10 * 1.5 - 18 = -3, the layer is 1 so y = 2.5, and z = (10 % 10) * 1.5 - 7 =
// -7. Boxes 1 wide start with gaps of 0.5 and touch nothing.
Vector3f GridPosition(int i, float height)
{
    return Vector3f(static_cast<float>(i % 25) * 1.5f - 18.0f, height + static_cast<float>(i / 250) * 1.5f,
                    static_cast<float>((i / 25) % 10) * 1.5f - 7.0f);
}

// Inside a benchmark's loop with its timing paused: the fixed steps timed,
// then the objects destroyed untimed.
void StepTimedThenDestroy(benchmark::State& state, int steps, const std::vector<GameObject*>& objects)
{
    // The timer must be paused on entry, since Google Benchmark expects pauses and resumes to
    // alternate. It is left running on return, as the caller's loop needs for pausing again at the
    // start of its next pass.
    state.ResumeTiming();
    // The steps go through the player loop's registered callback and not through the manager's
    // methods, so whatever is hooked to the fixed update is part of the time.
    for (int step = 0; step < steps; ++step)
        GetPlayerLoopCallbacks().Run(kPhysicsFixedUpdate);
    state.PauseTiming();
    for (GameObject* object : objects)
        DestroyGameObjectHierarchy(*object);
    state.ResumeTiming();
}

// The scene is built anew in each iteration because the boxes fall and settle: a second run over
// the same objects would time a pile at rest. Building and destroying both lie outside the timed
// stretch.
void BM_FixedUpdate500Boxes(benchmark::State& state)
{
    // Called ahead of the loop, so the one-time start-up is not timed when this happens to be the
    // first benchmark to need the engine. The other benchmarks do the same, some through Hills()
    // or ForestHills().
    Engine();
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<GameObject*> objects;
        // A box 1 thick centred at -0.5, so its top face is at y = 0. It gets a collider but no
        // Rigidbody, which matches the mass of 0 in the direct world.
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
        StepTimedThenDestroy(state, 100, objects);
    }
}
BENCHMARK(BM_FixedUpdate500Boxes)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::MeasureIterations<3, 3>);

// The same plane and boxes (compounds of one box, as the kit makes them).
struct DirectWorld
{
    // The order of these members is the order they depend on each other. The dispatcher takes the
    // configuration and the world takes all four before it, and destruction runs backwards: bodies
    // go first, then the compounds they use, then the world and its parts.
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    btBoxShape planeBox{btVector3(50, 0.5f, 50)};
    // Bullet takes half extents, so this box is 1 wide on each side and the plane above is 100 x 1
    // x 100, like the size given to the collider.
    btBoxShape box{btVector3(0.5f, 0.5f, 0.5f)};
    std::vector<std::unique_ptr<btCompoundShape>> compounds;
    std::vector<std::unique_ptr<btRigidBody>> bodies;

    // Wraps the shape in a compound with one child at its origin. The shape is only borrowed and
    // must outlive its use in the world; the compound and the body are owned here. A mass of 0
    // leaves the inertia at zero, which makes the body static in Bullet. The returned reference
    // stays valid when the vector grows, because the bodies are held by pointer.
    btRigidBody& Add(btCollisionShape& shape, float mass, const btVector3& position)
    {
        compounds.emplace_back(new btCompoundShape(true, 0));
        compounds.back()->addChildShape(btTransform::getIdentity(), &shape);
        btVector3 inertia(0, 0, 0);
        if (mass > 0)
            shape.calculateLocalInertia(mass, inertia);
        bodies.emplace_back(new btRigidBody(
            btRigidBody::btRigidBodyConstructionInfo(mass, nullptr, compounds.back().get(), inertia)));
        // There is no motion state to read a pose from, so it is set by hand. That has to come
        // before addRigidBody, which puts the body's bounds into the broadphase from its current
        // transform.
        bodies.back()->setWorldTransform(btTransform(btQuaternion::getIdentity(), position));
        world.addRigidBody(bodies.back().get());
        return *bodies.back();
    }
    // The bodies are destroyed before the world because they are declared after it. They are taken
    // out here first, or the world's own destructor would go through pointers to freed bodies.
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
        // Bullet's default is 10 iterations. The value is set in each dynamic world stepped by
        // hand for rigid bodies, since the solver's work grows with it and a different number
        // would shift the ratio.
        direct->world.getSolverInfo().m_numIterations = 6;
        direct->Add(direct->planeBox, 0, btVector3(0, -0.5f, 0));
        for (int i = 0; i < 500; ++i)
        {
            const Vector3f p = GridPosition(i, 1.0f);
            btRigidBody& body = direct->Add(direct->box, 1.0f, btVector3(p.x, p.y, p.z));
            // No linear damping and 0.05 angular damping. The hinge baseline sets the same pair.
            body.setDamping(0.0f, 0.05f);
        }
        state.ResumeTiming();
        // With 0 as the number of substeps Bullet takes the given time as a single step, without
        // accumulating or interpolating. 100 calls are thus exactly 100 steps, whatever rounding
        // the step length has.
        for (int step = 0; step < 100; ++step)
            direct->world.stepSimulation(kStep, 0, kStep);
        state.PauseTiming();
        // The world is torn down while the timer is paused, as the engine's objects are on the
        // other side.
        direct.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Bullet500BoxesDirect)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::MeasureIterations<3, 3>);

// The colliders have no Rigidbody and are made once, outside the timing. Every iteration disables
// all and then enables all, so it makes 2,000 calls and ends in the state it started from.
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

// The bodies have mass 0, like the colliders without a Rigidbody. Removal and re-adding are two
// full passes, not pairs per body, so the broadphase really empties and fills again as it would on
// the other side. All bodies are back in the world at the end, which DirectWorld's destructor
// counts on.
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
            // Scaling the grid by 3 widens the spacing from 1.5 to 4.5: the first two bodies sit
            // at x = -54 and -49.5. That is what keeps the spheres free of contacts.
            GameObject& object = Make(GridPosition(i, 0.0f) * 3.0f);
            AddComponent(object, SphereCollider::kClassID);
            static_cast<Rigidbody*>(AddComponent(object, Rigidbody::kClassID))->SetUseGravity(false);
            objects.push_back(&object);
        }
    }
    // Ties the objects to the benchmark's scope, so the shared scene is clear of them before the
    // next benchmark runs.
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
    // No step runs in between, so each iteration writes the same poses for the same 1,000 bodies.
    // The manager is called directly here, without the player loop, to time this part of a fixed
    // step alone.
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
    // Poses are read ahead of time, so the loop times the setting alone. It uses objects built
    // like those of the write-back, with colliders and bodies on them, so that the Transforms have
    // the same components beside them.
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
// ---- scene queries
// 1,000 static boxes scattered over a 60 m cube, and rays through it.
struct ScatteredBoxes
{
    struct Placed
    {
        Vector3f position;
        Quaternionf rotation;
        Vector3f size;
    };
    std::vector<Placed> placed;
    std::vector<std::pair<Vector3f, Vector3f>> rays;
    ScatteredBoxes()
    {
        // The seed is fixed, and the boxes and rays are stored once and shared by both ray
        // benchmarks. Drawing them twice would have to repeat the same order of random calls
        // exactly to give both sides the same scene.
        std::mt19937 random(11);
        std::uniform_real_distribution<float> where(-30, 30), size(0.5f, 3.0f), unit(-1, 1);
        for (int i = 0; i < 1000; ++i)
        {
            // The 2 added to y keeps that component between 1 and 3, so the vector can never be
            // near zero length when it is normalised.
            const Vector3f axis = Normalize(Vector3f(unit(random), unit(random) + 2.0f, unit(random)));
            placed.push_back(Placed{Vector3f(where(random), where(random), where(random)),
                                    AxisAngleToQuaternion(axis, unit(random) * 3.0f),
                                    Vector3f(size(random), size(random), size(random))});
        }
        for (int i = 0; i < 10000; ++i)
        {
            // The rays start outside every box: centres lie at z >= -30 and half a diagonal of the
            // largest box is 1.5 * sqrt(3), about 2.6, so nothing reaches below about -32.6. The
            // direction leans at most 0.3 to a side per unit of z, so a length of 100 covers at
            // least 92 in z and leaves the field at the far end.
            const Vector3f origin(where(random), where(random), -40.0f);
            rays.emplace_back(origin, Normalize(Vector3f(unit(random) * 0.3f, unit(random) * 0.3f, 1.0f)));
        }
    }
};

// Built on first use and kept for the program. Both benchmarks first call it while setting up,
// before their loops start.
const ScatteredBoxes& Scattered()
{
    static const ScatteredBoxes boxes;
    return boxes;
}

void BM_Raycast10000Into1000Shapes(benchmark::State& state)
{
    PhysicsManager& manager = Engine();
    std::vector<GameObject*> objects;
    for (const auto& box : Scattered().placed)
    {
        GameObject& object = Make(box.position);
        // The rotation is set before the collider is added, so the object already has its final
        // pose when the box comes to it.
        object.QueryComponent<Transform>()->SetRotation(box.rotation);
        static_cast<BoxCollider*>(AddComponent(object, BoxCollider::kClassID))->SetSize(box.size);
        objects.push_back(&object);
    }
    int hits = 0;
    for (auto _ : state)
        for (const auto& [origin, direction] : Scattered().rays)
        {
            RaycastHit hit;
            // The mask has all bits set, so it rules nothing out. The count runs on over all
            // iterations and serves only to keep the results in use.
            hits += manager.Raycast(Ray(origin, direction), 100.0f, ~0u, hit) ? 1 : 0;
        }
    benchmark::DoNotOptimize(hits);
    for (GameObject* object : objects)
        DestroyGameObjectHierarchy(*object);
}
BENCHMARK(BM_Raycast10000Into1000Shapes)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_BulletRayTest10000Into1000Shapes(benchmark::State& state)
{
    Engine();
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &configuration);
    std::vector<std::unique_ptr<btBoxShape>> shapes;
    std::vector<std::unique_ptr<btCollisionObject>> objects;
    for (const auto& box : Scattered().placed)
    {
        // The stored size is the full edge, as the engine's collider takes it; Bullet wants half.
        // A size of 3 becomes a half extent of 1.5.
        shapes.emplace_back(new btBoxShape(btVector3(box.size.x, box.size.y, box.size.z) * 0.5f));
        objects.emplace_back(new btCollisionObject());
        objects.back()->setCollisionShape(shapes.back().get());
        const Quaternionf& q = box.rotation;
        // Set before the object is added, because the bounds for the broadphase are worked out
        // from this transform.
        objects.back()->setWorldTransform(
            btTransform(btQuaternion(q.x, q.y, q.z, q.w), btVector3(box.position.x, box.position.y, box.position.z)));
        world.addCollisionObject(objects.back().get());
    }
    world.updateAabbs();
    int hits = 0;
    for (auto _ : state)
        for (const auto& [origin, direction] : Scattered().rays)
        {
            const btVector3 from(origin.x, origin.y, origin.z);
            // Bullet casts between two points, the engine along a direction with a length. The 100
            // here must stay equal to the length given to the manager's Raycast.
            const btVector3 to = from + btVector3(direction.x, direction.y, direction.z) * 100.0f;
            // A new callback for each ray: it keeps the closest fraction found so far, and a used
            // one would cut the next ray short.
            btCollisionWorld::ClosestRayResultCallback result(from, to);
            world.rayTest(from, to, result);
            hits += result.hasHit() ? 1 : 0;
        }
    benchmark::DoNotOptimize(hits);
    // The objects are declared after the world and so are freed before it. They have to leave it
    // first, or its destructor would reach freed memory.
    for (auto& object : objects)
        world.removeCollisionObject(object.get());
}
BENCHMARK(BM_BulletRayTest10000Into1000Shapes)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

// 4,096 particle rays (short segments through a field of 200 boxes) cast by
// the engine's ray-cast service from worker threads: all on one, or half on each of two.
struct ParticleField
{
    std::vector<GameObject*> objects;
    std::vector<ParticleRay> rays;
    ParticleField()
    {
        // Each of the two benchmarks builds its own field, and the fixed seed makes both the same
        // boxes and rays.
        std::mt19937 random(5);
        std::uniform_real_distribution<float> where(-6, 6), unit(-1, 1);
        for (int i = 0; i < 200; ++i)
        {
            GameObject& object = Make(Vector3f(where(random), where(random), where(random)));
            static_cast<BoxCollider*>(AddComponent(object, BoxCollider::kClassID))
                ->SetSize(Vector3f(0.8f, 0.8f, 0.8f));
            objects.push_back(&object);
        }
        for (uint32_t i = 0; i < 4096; ++i)
        {
            const Vector3f from(where(random), where(random), where(random));
            // A segment runs at most 2 along each axis, so at most 2 * sqrt(3), about 3.5, in a
            // field 12 wide. The first member is the ray's own index in the list.
            rays.push_back(ParticleRay{i, from, from + Vector3f(unit(random), unit(random), unit(random)) * 2.0f});
        }
    }
    ~ParticleField()
    {
        for (GameObject* object : objects)
            DestroyGameObjectHierarchy(*object);
    }
};

// Splits the rays into equal runs, one per thread: 4,096 for one worker, 2,048 each for two. The
// share must be a multiple of 64, because the loop hands over full batches of 64 without checking
// the end, and the worker count must divide the rays, or the remainder would not be cast.
void CastParticleRays(const ParticleField& field, int workers)
{
    const size_t share = field.rays.size() / workers;
    std::vector<std::thread> threads;
    // The worker's number is captured by value, since the loop changes it while threads start. The
    // field and the share are captured by reference, which holds because the threads are joined
    // before this function returns.
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            // Each thread has its own buffer, so they share no memory they write to. Every batch
            // writes from the start of it again and only the number of hits is kept.
            std::vector<ParticleRayHit> hits(share);
            // Batches of 64 rays, as particle systems cast them.
            size_t found = 0;
            for (size_t at = w * share; at < (w + 1) * share; at += 64)
                found += GetIRaycast()->BatchRaycast(&field.rays[at], 64, hits.data(), ~0u, false);
            benchmark::DoNotOptimize(found);
        });
    // Starting and joining the threads is part of the measured time, with one worker as with two,
    // so the comparison includes that cost on both sides.
    for (std::thread& thread : threads)
        thread.join();
}

void BM_BatchRaycast4096OneWorker(benchmark::State& state)
{
    Engine();
    ParticleField field;
    for (auto _ : state)
        CastParticleRays(field, 1);
}
// Real time, because the work is done on other threads and the benchmark thread mostly waits: its
// CPU time would leave the casts out. The option also adds "/real_time" to the reported name,
// which the target at the end has to spell out.
BENCHMARK(BM_BatchRaycast4096OneWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<300, 7>);

void BM_BatchRaycast4096TwoWorkers(benchmark::State& state)
{
    Engine();
    ParticleField field;
    for (auto _ : state)
        CastParticleRays(field, 2);
}
BENCHMARK(BM_BatchRaycast4096TwoWorkers)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(orvex::bench::Measure<300, 7>);

// ---- cooking: a 100 x 50 grid of quads (10,000 triangles) with seams of repeated vertices.
struct GridTriangles
{
    std::vector<Vector3f> vertices;
    std::vector<uint16_t> indices;
    GridTriangles()
    {
        // 101 x 51 points make 5,151 vertices, which fits 16-bit indices, and 100 x 50 quads of
        // two triangles make the 10,000 triangles, or 30,000 indices.
        const int columns = 100, rows = 50;
        for (int z = 0; z <= rows; ++z)
            for (int x = 0; x <= columns; ++x)
                vertices.emplace_back(float(x), std::sin(0.3f * x) * std::cos(0.2f * z), float(z));
        for (int z = 0; z < rows; ++z)
            for (int x = 0; x < columns; ++x)
            {
                // The corners of one quad: a and b on one row, c and d on the next, 101 vertices
                // later. For x = 2, z = 1: a = 103, b = 104, c = 204, d = 205, giving the
                // triangles (103, 204, 104) and (104, 204, 205), which share the edge b-c and wind
                // the same way.
                const uint16_t a = uint16_t(z * (columns + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + columns + 1),
                               d = uint16_t(c + 1);
                indices.insert(indices.end(), {a, c, b, b, c, d});
            }
    }
};

const GridTriangles& Grid()
{
    static const GridTriangles grid;
    return grid;
}

// The mesh is filled once outside the loop, so only the cooking and the release of its result are
// timed.
void BM_CookTriangleMesh10000(benchmark::State& state)
{
    Engine();
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    mesh->SetVertices(Grid().vertices.data(), static_cast<uint32_t>(Grid().vertices.size()));
    mesh->SetTrianglesUInt16(Grid().indices.data(), static_cast<uint32_t>(Grid().indices.size()), 0, 0);
    Matrix4x4f identity;
    for (auto _ : state)
    {
        auto* cooked = static_cast<physx::PxTriangleMesh*>(CreateCollisionMesh(*mesh, false, identity, 0));
        // A null result is reported as an error, since a cook that fails early would otherwise
        // pass for a very fast one. A cooked mesh is released in the same iteration, so they do
        // not pile up over the run.
        if (cooked == nullptr)
            state.SkipWithError("cooking failed");
        else
            cooked->release();
    }
    DestroySingleObject(mesh);
}
BENCHMARK(BM_CookTriangleMesh10000)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_BulletBvhTriangleShape10000(benchmark::State& state)
{
    Engine();
    // This form of Bullet's vertex array reads 32-bit indices, so the 16-bit ones are widened
    // here, before the timing starts.
    std::vector<int> indices(Grid().indices.begin(), Grid().indices.end());
    for (auto _ : state)
    {
        // The array object only points at the indices and vertices and copies neither, so both
        // must outlive the shape. Bullet's parameter is not const, hence the cast; building the
        // shape only reads the vertices.
        btTriangleIndexVertexArray arrays(static_cast<int>(indices.size() / 3), indices.data(), 3 * sizeof(int),
                                          static_cast<int>(Grid().vertices.size()),
                                          const_cast<float*>(&Grid().vertices[0].x), sizeof(Vector3f));
        // The two flags ask for quantised bounds and for the tree to be built in the constructor.
        // Without the second one there would be no tree, and the loop would time almost nothing.
        btBvhTriangleMeshShape shape(&arrays, true, true);
        benchmark::DoNotOptimize(shape.getOptimizedBvh());
    }
}
BENCHMARK(BM_BulletBvhTriangleShape10000)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);
// ---- contact dispatch: 500 boxes resting side by side on a plane, asleep.
Vector3f RestingPosition(int i)
{
    // 25 boxes to a row and 20 rows, 1.5 apart, so none touches a neighbour. At y = 0.5 a box 1
    // high stands exactly on the plane's top at 0. Box 30 is at x = 5 * 1.5 - 18 = -10.5 and z = 1
    // * 1.5 - 14 = -12.5.
    return Vector3f(static_cast<float>(i % 25) * 1.5f - 18.0f, 0.5f, static_cast<float>(i / 25) * 1.5f - 14.0f);
}

void BM_FixedStepDispatching500RestingContacts(benchmark::State& state)
{
    Engine();
    std::vector<GameObject*> objects;
    GameObject& plane = Make(Vector3f(0, -0.5f, 0));
    static_cast<BoxCollider*>(AddComponent(plane, BoxCollider::kClassID))->SetSize(Vector3f(100, 1, 100));
    objects.push_back(&plane);
    for (int i = 0; i < 500; ++i)
    {
        GameObject& box = Make(RestingPosition(i));
        AddComponent(box, BoxCollider::kClassID);
        AddComponent(box, Rigidbody::kClassID);
        AddComponent(box, StayListener::kClassID);
        // Comes after the last component is added, so that the listener is already on the object
        // when its messages are gathered.
        box.RefreshSupportedMessages();
        objects.push_back(&box);
    }
    // Settled and asleep, as the baseline's bodies are.
    for (int step = 0; step < 150; ++step)
        GetPlayerLoopCallbacks().Run(kPhysicsFixedUpdate);
    // The settling steps can send messages as well, so the count starts only after them.
    StayListener::heard = 0;
    for (auto _ : state)
        GetPlayerLoopCallbacks().Run(kPhysicsFixedUpdate);
    // Each box has one listener and one contact, with the plane, so every step owes 500 calls: 300
    // iterations need at least 150,000. Should contacts of sleeping bodies stop being reported,
    // the benchmark fails here and does not show a fast time for no work.
    if (StayListener::heard < static_cast<int>(state.iterations()) * 500)
        state.SkipWithError("not every resting pair was dispatched");
    for (GameObject* object : objects)
        DestroyGameObjectHierarchy(*object);
}
BENCHMARK(BM_FixedStepDispatching500RestingContacts)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_BulletStepWalking500RestingManifolds(benchmark::State& state)
{
    Engine();
    DirectWorld direct;
    direct.world.setGravity(btVector3(0, -9.81f, 0));
    direct.world.getSolverInfo().m_numIterations = 6;
    direct.Add(direct.planeBox, 0, btVector3(0, -0.5f, 0));
    for (int i = 0; i < 500; ++i)
    {
        const Vector3f p = RestingPosition(i);
        // Bullet puts a body to sleep once it has stayed under both speeds, 0.8 linear and 1.0
        // angular, for 2 seconds. The 150 steps that follow are 3 seconds, so resting bodies get
        // there before the loop.
        direct.Add(direct.box, 1.0f, btVector3(p.x, p.y, p.z)).setSleepingThresholds(0.8f, 1.0f);
    }
    for (int step = 0; step < 150; ++step)
        direct.world.stepSimulation(kStep, 0, kStep);
    // What a plain dispatcher gathers: each touching pair's bodies and its points.
    struct Gathered
    {
        const btCollisionObject* a;
        const btCollisionObject* b;
        std::vector<btVector3> points;
    };
    std::vector<Gathered> pairs;
    for (auto _ : state)
    {
        direct.world.stepSimulation(kStep, 0, kStep);
        // Clearing keeps the list's own storage but frees each pair's points, so every iteration
        // allocates those again. After the loop the list still holds the last step's pairs, and
        // the check at the end looks at those.
        pairs.clear();
        btDispatcher& dispatcher = *direct.world.getDispatcher();
        for (int m = 0; m < dispatcher.getNumManifolds(); ++m)
        {
            const btPersistentManifold* manifold = dispatcher.getManifoldByIndexInternal(m);
            Gathered pair{manifold->getBody0(), manifold->getBody1(), {}};
            // A manifold keeps points whose surfaces have drawn slightly apart, with a positive
            // distance. Only points that touch or overlap are taken, and a manifold left with none
            // is not counted as a pair.
            for (int c = 0; c < manifold->getNumContacts(); ++c)
                if (manifold->getContactPoint(c).getDistance() <= 0.0f)
                    pair.points.push_back(manifold->getContactPoint(c).getPositionWorldOnB());
            if (!pair.points.empty())
                pairs.push_back(std::move(pair));
        }
        benchmark::DoNotOptimize(pairs.data());
    }
    if (pairs.size() < 500)
        state.SkipWithError("fewer than 500 resting pairs");
}
BENCHMARK(BM_BulletStepWalking500RestingManifolds)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// A pendulum's bob: 1 below its pivot, let go at 30 degrees, in a row of 64.
Vector3f BobPosition(int i)
{
    // With sin 30 = 0.5 and cos 30 = 0.8660254 the pivot of bob i is at (2i, 2, 0), and the bob
    // hangs 0.5 to the side and 0.866 below it. Bob 3 starts at (6.5, 1.134, 0) under the pivot
    // (6, 2, 0).
    return Vector3f(static_cast<float>(i) * 2.0f + 0.5f, 2.0f - 0.8660254f, 0);
}

void BM_HingePendulums64Over200Steps(benchmark::State& state)
{
    Engine();
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<GameObject*> objects;
        for (int i = 0; i < 64; ++i)
        {
            GameObject& bob = Make(BobPosition(i));
            static_cast<BoxCollider*>(AddComponent(bob, BoxCollider::kClassID))->SetSize(Vector3f(0.2f, 0.2f, 0.2f));
            AddComponent(bob, Rigidbody::kClassID);
            auto& hinge = *static_cast<HingeJoint*>(AddComponent(bob, HingeJoint::kClassID));
            // Turning about z keeps the swing in the plane of the row. A bob moves about 0.5 to
            // either side of its pivot and is 0.2 wide, so with pivots 2 apart neighbours stay
            // about 0.8 clear of each other.
            hinge.SetAxis(Vector3f(0, 0, 1));
            // The anchor is in the bob's own frame and points from the bob back to its pivot, the
            // reverse of the offset in BobPosition. The two must change together, or the arm is no
            // longer 1 long at 30 degrees.
            hinge.SetAnchor(Vector3f(-0.5f, 0.8660254f, 0));
            objects.push_back(&bob);
        }
        // 200 steps are 4 simulated seconds. The bobs are made anew each time so that every
        // iteration starts at the same angle.
        StepTimedThenDestroy(state, 200, objects);
    }
}
BENCHMARK(BM_HingePendulums64Over200Steps)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::MeasureIterations<5, 3>);

void BM_BulletHingePendulums64Over200Steps(benchmark::State& state)
{
    Engine();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto direct = std::make_unique<DirectWorld>();
        direct->world.setGravity(btVector3(0, -9.81f, 0));
        direct->world.getSolverInfo().m_numIterations = 6;
        btBoxShape bobBox(btVector3(0.1f, 0.1f, 0.1f));
        std::vector<std::unique_ptr<btHingeConstraint>> hinges;
        for (int i = 0; i < 64; ++i)
        {
            const Vector3f p = BobPosition(i);
            // Placed before the hinge is made, because Bullet fixes the hinge in the world at the
            // point where the pivot lies when the constraint is constructed.
            btRigidBody& body = direct->Add(bobBox, 1.0f, btVector3(p.x, p.y, p.z));
            body.setDamping(0.0f, 0.05f);
            // Pivot and axis in the bob's frame, against the world.
            hinges.emplace_back(new btHingeConstraint(body, btVector3(-0.5f, 0.8660254f, 0), btVector3(0, 0, 1)));
            direct->world.addConstraint(hinges.back().get(), true);
        }
        state.ResumeTiming();
        for (int step = 0; step < 200; ++step)
            direct->world.stepSimulation(kStep, 0, kStep);
        state.PauseTiming();
        // The constraints leave the world before direct.reset() frees the bodies they refer to;
        // Bullet asserts that a body has no constraints left when it is destroyed. The shape of
        // the bobs is a local, so the reset also has to happen inside this pass.
        for (auto& hinge : hinges)
            direct->world.removeConstraint(hinge.get());
        direct.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BulletHingePendulums64Over200Steps)
    ->Unit(benchmark::kMillisecond)
    ->Apply(orvex::bench::MeasureIterations<5, 3>);

// Twenty 1,000 kg cars on four default wheels each, settled on a floor.
struct Garage
{
    std::vector<GameObject*> objects;
    std::vector<Rigidbody*> cars;
    Garage()
    {
        GameObject& floor = Make(Vector3f(0, -0.5f, 0));
        static_cast<BoxCollider*>(AddComponent(floor, BoxCollider::kClassID))->SetSize(Vector3f(200, 1, 200));
        objects.push_back(&floor);
        for (int i = 0; i < 20; ++i)
        {
            // Five cars to a row, 4 apart in x and 6 apart in z. Car 7 stands at x = 2 * 4 - 8 = 0
            // and z = 1 * 6 - 9 = -3. Bodies 2 wide and 4 long leave 2 free on each side.
            GameObject& car = Make(Vector3f(static_cast<float>(i % 5) * 4.0f - 8.0f, 0.7f,
                                            static_cast<float>(i / 5) * 6.0f - 9.0f));
            static_cast<BoxCollider*>(AddComponent(car, BoxCollider::kClassID))->SetSize(Vector3f(2, 0.5f, 4));
            auto& body = *static_cast<Rigidbody*>(AddComponent(car, Rigidbody::kClassID));
            body.SetMass(1000);
            for (const float x : {-0.8f, 0.8f})
                for (const float z : {-1.5f, 1.5f})
                {
                    GameObject& wheel = Make(Vector3f(0, 0, 0));
                    // The parent is set first, so the position after it is the wheel's place on
                    // the car. The wheels are not put in the list of objects: they go with their
                    // car when its hierarchy is destroyed.
                    wheel.QueryComponent<Transform>()->SetParent(car.QueryComponent<Transform>());
                    wheel.QueryComponent<Transform>()->SetLocalPosition(Vector3f(x, 0, z));
                    AddComponent(wheel, WheelCollider::kClassID);
                }
            objects.push_back(&car);
            cars.push_back(&body);
        }
        // One simulated second. Besides letting the cars sink onto their wheels, these steps run
        // the vehicle update that fills the wheels' query results, from which the cast benchmark
        // takes its rays.
        for (int step = 0; step < 50; ++step)
            GetPlayerLoopCallbacks().Run(kPhysicsFixedUpdate);
    }
    ~Garage()
    {
        for (GameObject* object : objects)
            DestroyGameObjectHierarchy(*object);
    }
    // The update pushes the unstepped bodies: they are stilled between rounds.
    void Still() const
    {
        // Without it the velocities would grow from round to round, as no step uses them up, and
        // later iterations would time fast cars and not resting ones.
        for (Rigidbody* car : cars)
        {
            car->SetVelocity(Vector3f(0, 0, 0));
            car->SetAngularVelocity(Vector3f(0, 0, 0));
        }
    }
};

// Has the signature PhysX demands of a batch query's filter and passes only the two filter words
// on to the engine's own, so that both benchmarks accept and refuse the same shapes. The constant
// block and the hit flags are not used.
physx::PxQueryHitType::Enum SuspensionFilter(physx::PxFilterData query, physx::PxFilterData shape, const void*,
                                             uint32_t, uint32_t&)
{
    return static_cast<physx::PxQueryHitType::Enum>(VehicleRaycastPreFilter(query, shape));
}

// One timed stretch covers ten rounds, which spreads the cost of pausing and resuming the timer
// over them. Both vehicle benchmarks use it, so the reported times are each for ten rounds and
// their ratio is that of one.
constexpr int kVehicleRounds = 10;

void BM_VehicleStep20Cars(benchmark::State& state)
{
    PhysicsManager& manager = Engine();
    const Garage garage;
    for (auto _ : state)
    {
        // Calls only the vehicle part of a step, without simulating the scene, so the cars stay
        // where they are and each round casts the same rays.
        for (int round = 0; round < kVehicleRounds; ++round)
            manager.UpdateWheelVehicles(kStep);
        state.PauseTiming();
        garage.Still();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VehicleStep20Cars)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_SuspensionCasts80(benchmark::State& state)
{
    Engine();
    const Garage garage;
    // The wheels' own rays and filters, from their last update.
    struct Cast
    {
        physx::PxVec3 from, direction;
        float length;
        physx::PxFilterData filter;
    };
    std::vector<Cast> casts;
    // 20 cars with 4 wheels give 80 casts. The rays are copied out along with each wheel's filter
    // data, so the loop does not touch the vehicles while it casts.
    for (Rigidbody* car : garage.cars)
        for (uint32_t w = 0; w < car->GetVehicle()->getNbWheels(); ++w)
        {
            const physx::PxWheelQueryResult& result = car->GetWheelQueryResults()[w];
            casts.push_back(Cast{result.suspLineStart, result.suspLineDir, result.suspLineLength,
                                 car->GetVehicle()->getSceneQueryFilterData(w)});
        }
    // One slot for each cast of a round. PhysX writes straight into this buffer, so it must
    // neither be resized nor go away while the batch query is in use.
    std::vector<physx::PxRaycastQueryResult> results(casts.size());
    physx::PxBatchQueryDesc desc;
    desc.preFilterShader = &SuspensionFilter;
    desc.queryMemory.userRaycastResultBuffer = results.data();
    desc.queryMemory.raycastResultBufferSize = static_cast<uint32_t>(results.size());
    physx::PxBatchQuery* batch = GetKitScene()->createBatchQuery(desc);
    for (auto _ : state)
    {
        for (int round = 0; round < kVehicleRounds; ++round)
        {
            for (const Cast& cast : casts)
                batch->raycast(cast.from, cast.direction, cast.length, 0,
                               physx::PxHitFlag::ePOSITION | physx::PxHitFlag::eNORMAL | physx::PxHitFlag::eDISTANCE,
                               cast.filter);
            // The casts above are only queued; this runs them and empties the queue, so the next
            // round starts again at the first slot and 80 slots are enough for any number of
            // rounds.
            batch->execute();
        }
        benchmark::DoNotOptimize(results.data());
        state.PauseTiming();
        // The casts push nothing, but the pause holds the same work as in the benchmark this is
        // compared with.
        garage.Still();
        state.ResumeTiming();
    }
    batch->release();
}
BENCHMARK(BM_SuspensionCasts80)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
// A floor and 100 boxes in rings about the walk, kept clear of its path.
Vector3f RingBox(int i)
{
    // The angle is a 25th of a turn, and the parity of i picks the ring. As 25 is odd, boxes i and
    // i + 25 share an angle but stand on different rings. Corners reach 0.71 from a centre, so the
    // rings leave the band from 5.71 to 8.29 free, and a capsule of radius 0.38 walking at 7 needs
    // 6.62 to 7.38.
    const float angle = static_cast<float>(i) * 0.2513274f;
    const float distance = i % 2 == 0 ? 5.0f : 9.0f;
    return Vector3f(std::cos(angle) * distance, 0.5f, std::sin(angle) * distance);
}

// The walk: round a circle of radius 7 in 200 moves.
Vector3f WalkStep(int i)
{
    // The angle is a 200th of a turn and the step runs along the tangent. Its length of 0.22 is
    // the arc at radius 7: 7 * 0.0314159 = 0.2199. The first move from (7, y, 0) goes 0.22 along
    // z. The small drop in y presses the walker to the floor with every move.
    const float angle = static_cast<float>(i) * 0.0314159f;
    return Vector3f(-std::sin(angle) * 0.22f, -0.05f, std::cos(angle) * 0.22f);
}

// Together with the angle in WalkStep this closes the circle, since 200 * 0.0314159 is a full
// turn. Changing one without the other leaves the walker off its path at the end of an iteration.
constexpr int kWalkMoves = 200;

void BM_ControllerMove(benchmark::State& state)
{
    Engine();
    std::vector<GameObject*> objects;
    GameObject& floor = Make(Vector3f(0, -0.5f, 0));
    static_cast<BoxCollider*>(AddComponent(floor, BoxCollider::kClassID))->SetSize(Vector3f(100, 1, 100));
    objects.push_back(&floor);
    for (int i = 0; i < 100; ++i)
    {
        GameObject& box = Make(RingBox(i));
        AddComponent(box, BoxCollider::kClassID);
        objects.push_back(&box);
    }
    GameObject& walker = Make(Vector3f(7, 1.1f, 0));
    auto& controller = *static_cast<CharacterController*>(AddComponent(walker, CharacterController::kClassID));
    // The radius is set ahead of Create, so that it is in place when the controller is made.
    controller.SetRadius(0.3f);
    controller.Create(nullptr);
    objects.push_back(&walker);
    for (auto _ : state)
    {
        // The walker is not put back between iterations: a full circle brings it to about where it
        // began, so the next one meets the same boxes.
        for (int i = 0; i < kWalkMoves; ++i)
            benchmark::DoNotOptimize(controller.Move(WalkStep(i)));
    }
    for (GameObject* object : objects)
        DestroyGameObjectHierarchy(*object);
}
BENCHMARK(BM_ControllerMove)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_BulletThreeCapsuleSweeps(benchmark::State& state)
{
    Engine();
    auto direct = std::make_unique<DirectWorld>();
    btBoxShape floorBox(btVector3(50, 0.5f, 50));
    direct->Add(floorBox, 0, btVector3(0, -0.5f, 0));
    for (int i = 0; i < 100; ++i)
    {
        const Vector3f p = RingBox(i);
        direct->Add(direct->box, 0, btVector3(p.x, p.y, p.z));
    }
    direct->world.updateAabbs();
    // The controller's capsule grown by its skin: radius 0.38, cylinder 1.4.
    btCapsuleShape capsule(0.38f, 1.4f);
    for (auto _ : state)
    {
        // The position is carried by hand through the sweeps, as no body moves in this world, and
        // starts afresh each iteration.
        btVector3 at(7, 1.1f, 0);
        for (int i = 0; i < kWalkMoves; ++i)
        {
            const Vector3f d = WalkStep(i);
            // Up by the step offset, across, and down again.
            const btVector3 passes[3] = {btVector3(0, 0.3f, 0), btVector3(d.x, 0, d.z), btVector3(0, d.y - 0.3f, 0)};
            for (const btVector3& pass : passes)
            {
                btCollisionWorld::ClosestConvexResultCallback hit(at, at + pass);
                direct->world.convexSweepTest(&capsule, btTransform(btQuaternion::getIdentity(), at),
                                              btTransform(btQuaternion::getIdentity(), at + pass), hit);
                // Goes as far as the sweep found room, less a thousandth of its length, so that
                // the next sweep does not begin in contact. A hit at 0.9 of the way down 0.35
                // moves it 0.899 * 0.35, about 0.315. The maximum keeps a hit at the very start
                // from moving it backwards.
                at += pass * (hit.hasHit() ? std::max(hit.m_closestHitFraction - 1e-3f, 0.0f) : 1.0f);
            }
            benchmark::DoNotOptimize(at);
        }
    }
}
BENCHMARK(BM_BulletThreeCapsuleSweeps)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
constexpr int kClothSide = 32;
constexpr int kClothSteps = 60;
constexpr float kClothStep = 1.0f / 120.0f;

void BM_ClothSteps32x32At120Hz(benchmark::State& state)
{
    Engine();
    std::vector<physx::PxClothParticle> particles;
    std::vector<uint16_t> indices;
    for (int row = 0; row < kClothSide; ++row)
        for (int column = 0; column < kClothSide; ++column)
        {
            physx::PxClothParticle particle;
            particle.pos = physx::PxVec3(column * 0.05f, -row * 0.05f, 0);
            // An inverse weight of 0 makes a particle immovable in PhysX, which pins the top row.
            particle.invWeight = row == 0 ? 0.0f : 1.0f;
            particles.push_back(particle);
        }
    for (int row = 0; row + 1 < kClothSide; ++row)
        for (int column = 0; column + 1 < kClothSide; ++column)
        {
            // The two triangles of one cell, with rows 32 apart. Row 1, column 2 gives a = 34, b =
            // 35, c = 66, d = 67.
            const uint16_t a = uint16_t(row * kClothSide + column), b = uint16_t(a + 1), c = uint16_t(a + kClothSide),
                           d = uint16_t(a + kClothSide + 1);
            indices.insert(indices.end(), {a, c, b, b, c, d});
        }
    physx::PxClothMeshDesc desc;
    // Positions and inverse masses are read from the same particle array, with the size of a
    // particle as the stride. The description holds only pointers, so the vectors must not grow
    // before the fabric is made.
    desc.points = {uint32_t(particles.size()), sizeof(physx::PxClothParticle), &particles[0].pos};
    desc.invMasses = {uint32_t(particles.size()), sizeof(physx::PxClothParticle), &particles[0].invWeight};
    // 6 bytes is the stride of one triangle of three 16-bit indices. It has to agree with the
    // 16-bit flag set below, or the indices would be read at the wrong width.
    desc.triangles = {uint32_t(indices.size() / 3), 6, indices.data()};
    desc.flags = physx::PxMeshFlag::e16_BIT_INDICES;
    // Made once, as it depends only on the grid, and shared by the cloths of all iterations. The
    // vector gives the direction of gravity, along which the rows of the cloth hang.
    physx::PxClothFabric* fabric = physx::PxClothFabricCreate(*GetKitPhysics(), desc, physx::PxVec3(0, -1, 0), true);
    physx::PxScene* scene = CreateClothScene();
    for (auto _ : state)
    {
        state.PauseTiming();
        // A new cloth per iteration, so each starts from the flat grid and not from where the last
        // one swung to.
        physx::PxCloth* cloth = GetKitPhysics()->createCloth(physx::PxTransform(), *fabric, particles.data(), 0);
        // The solver frequency counts iterations per second. At 120 and with steps of 1/120 that
        // is one iteration a step, the same as the soft body's piterations of 1.
        cloth->setSolverFrequency(120);
        scene->addActor(*cloth);
        state.ResumeTiming();
        for (int step = 0; step < kClothSteps; ++step)
            StepKitScene(*scene, GetClothCompletionTask(), kClothStep);
        state.PauseTiming();
        cloth->release();
        state.ResumeTiming();
    }
    fabric->release();
}
BENCHMARK(BM_ClothSteps32x32At120Hz)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_BulletSoftBody32x32At120Hz(benchmark::State& state)
{
    Engine();
    btSoftBodyRigidBodyCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDefaultSoftBodySolver softSolver;
    btSoftRigidDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration, &softSolver);
    world.setGravity(btVector3(0, -9.81f, 0));
    btSoftBodyWorldInfo& info = world.getWorldInfo();
    // Soft bodies take their gravity from this shared info and not from the world's setting for
    // rigid bodies, so it is given in both places.
    info.m_gravity = btVector3(0, -9.81f, 0);
    info.m_sparsesdf.Initialize();
    const float side = (kClothSide - 1) * 0.05f;
    for (auto _ : state)
    {
        state.PauseTiming();
        // The same grid, pinned along its top row, with bending links, one iteration per step.
        btSoftBody* body = btSoftBodyHelpers::CreatePatch(info, btVector3(0, 0, 0), btVector3(side, 0, 0),
                                                          btVector3(0, -side, 0), btVector3(side, -side, 0),
                                                          kClothSide, kClothSide, 0, true);
        // Nodes are numbered row by row, so 0 to 31 are the top row. A mass of 0 makes a node
        // immovable.
        for (int column = 0; column < kClothSide; ++column)
            body->setMass(column, 0);
        // Links nodes two apart, which is what resists folding.
        body->generateBendingConstraints(2);
        body->m_cfg.piterations = 1;
        // Switches off all collision handling of the body, as the cloth scene holds nothing to
        // collide with either.
        body->m_cfg.collisions = 0;
        world.addSoftBody(body);
        state.ResumeTiming();
        for (int step = 0; step < kClothSteps; ++step)
            world.stepSimulation(kClothStep, 0, kClothStep);
        state.PauseTiming();
        // The patch is a plain allocation owned by this loop. It leaves the world before it is
        // deleted, or the next step would run over a freed body.
        world.removeSoftBody(body);
        delete body;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BulletSoftBody32x32At120Hz)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

// ---- terrains
// An empty Bullet world for the direct baselines.
struct EmptyWorld
{
    // Declared in order of dependence, as in DirectWorld, but without its bodies and destructor.
    // Whoever adds a body must remove it before the body is freed.
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
};

// A 1,025 x 1,025 terrain of hills (six levels) with the terrain modules,
// and its heights in Bullet's order for the direct baselines.
struct HillTerrain
{
    TerrainData* data = nullptr;
    std::vector<short> heights;
    short lowest = 0, highest = 0;
    float heightScale = 0;
    HillTerrain()
    {
        Engine();
        // The modules as start-up makes them: the height field comes through IPhysics.
        RuntimeModuleCallbacks& modules = GetRuntimeModuleCallbacks();
        RunModuleStaticInitialize(modules);
        CallRuntimeModuleInitializeCallbacks(modules);
        // The function gives heights as fractions between 0.1 and 0.7. With 60 as the vertical
        // scale the hills lie between 6 and 42, below the 100 from which the rays start.
        data = &orvex::test::MakeTerrainData("bench", {6, Vector3f(1, 60, 1), [](int x, int z) {
                                                           return 0.4f + 0.3f * std::sin(x * 0.02f) * std::cos(z * 0.03f);
                                                       }});
        const Heightmap& map = data->m_Heightmap;
        const int side = map.GetWidth();
        heights.resize(size_t(side) * side);
        // Both start from a real sample and not from 0, so the range Bullet is given is exactly
        // that of the map.
        lowest = highest = map.m_Heights[0];
        for (int x = 0; x < side; ++x)
            for (int z = 0; z < side; ++z)
            {
                // The terrain stores its samples with z running fastest, Bullet reads them with x
                // running fastest, so the grid is transposed. With a side of 1,025 the sample at x
                // = 2, z = 1 is read from 1 + 2 * 1,025 = 2,051 and written to 1,025 + 2 = 1,027.
                const short h = map.m_Heights[size_t(z) + size_t(x) * side];
                heights[size_t(z) * side + x] = h;
                lowest = std::min(lowest, h);
                highest = std::max(highest, h);
            }
        // The height of one unit of a stored sample. It scales the samples, the lowest and highest
        // values and the pose of Bullet's shape alike.
        heightScale = map.GetScale().y / Heightmap::kMaxSample;
        // The result is dropped: asking here means that whatever the call has to build the first
        // time is built outside the timed loops.
        data->m_Heightmap.PhysicsHeightField();
    }
    int Side() const { return data->m_Heightmap.GetWidth(); }
    // The same shape Bullet-built, its box centred as Bullet centres it.
    std::unique_ptr<btHeightfieldTerrainShape> MakeShape() const
    {
        // Bullet keeps the pointer to the heights and does not copy them, so the shape must not
        // outlive this terrain. The range is passed in scaled units, 1 picks y as the up axis, and
        // the last argument flips the diagonal of each quad.
        return std::make_unique<btHeightfieldTerrainShape>(Side(), Side(), heights.data(), heightScale,
                                                           lowest * heightScale, highest * heightScale, 1, PHY_SHORT,
                                                           true);
    }
    btTransform ShapePose() const
    {
        // Bullet centres the field on its bounds, so the pose moves its corner back to the origin
        // where the terrain starts. A side of 1,025 gives 512 in x and z; in y it is the middle of
        // the range, for instance 24 for heights from 6 to 42.
        const float half = 0.5f * float(Side() - 1);
        return btTransform(btQuaternion::getIdentity(), btVector3(half, 0.5f * (lowest + highest) * heightScale, half));
    }
};

const HillTerrain& Hills()
{
    static const HillTerrain hills;
    return hills;
}

// The object belongs to the caller, who must destroy it so that later benchmarks do not find a
// terrain in the scene. The collider gets its terrain after it is added, through the data's
// instance ID.
GameObject& TerrainObject(const HillTerrain& hills)
{
    GameObject& ground = Make(Vector3f(0, 0, 0));
    auto* collider = static_cast<TerrainCollider*>(AddComponent(ground, TerrainCollider::kClassID));
    collider->SetTerrainData(hills.data->GetInstanceID());
    if (collider->GetShape() == nullptr)
        std::abort();  // a benchmark of nothing
    return ground;
}

// Rays straight down over the terrain.
const std::vector<Vector3f>& TerrainRayOrigins()
{
    static const std::vector<Vector3f> origins = [] {
        std::mt19937 random(5);
        // The terrain spans 0 to 1,024, so every ray comes down at least 1 inside its edge. The
        // list is drawn once and used by both terrain ray benchmarks.
        std::uniform_real_distribution<float> where(1.0f, 1023.0f);
        std::vector<Vector3f> out;
        for (int i = 0; i < 10000; ++i)
            out.emplace_back(where(random), 100.0f, where(random));
        return out;
    }();
    return origins;
}

void BM_TerrainColliderCreateShape1025(benchmark::State& state)
{
    const HillTerrain& hills = Hills();
    GameObject& ground = TerrainObject(hills);
    auto& collider = *ground.QueryComponent<TerrainCollider>();
    for (auto _ : state)
    {
        // The collider already has a shape from TerrainObject, so each iteration makes one for a
        // collider that is set up, as the baseline replaces the body it made before.
        collider.CreateShape(nullptr);
        benchmark::DoNotOptimize(collider.GetShape());
    }
    DestroyGameObjectHierarchy(ground);
}
BENCHMARK(BM_TerrainColliderCreateShape1025)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_BulletHeightFieldShapeAndBody1025(benchmark::State& state)
{
    const HillTerrain& hills = Hills();
    EmptyWorld empty;
    btDiscreteDynamicsWorld& world = empty.world;
    std::unique_ptr<btHeightfieldTerrainShape> shape;
    std::unique_ptr<btCompoundShape> compound;
    std::unique_ptr<btRigidBody> body;
    for (auto _ : state)
    {
        // From the second pass on the previous body is taken out of the world and freed before its
        // compound, and the compound before the shape that the assignment below replaces. This
        // teardown is timed along with the building.
        if (body != nullptr)
            world.removeRigidBody(body.get());
        body.reset();
        compound.reset();
        shape = hills.MakeShape();
        compound = std::make_unique<btCompoundShape>(true, 1);
        compound->addChildShape(hills.ShapePose(), shape.get());
        body = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, compound.get()));
        world.addRigidBody(body.get());
        benchmark::DoNotOptimize(body.get());
    }
    // The body from the last iteration is still in the world, and it is declared after the world,
    // so it would be freed first.
    world.removeRigidBody(body.get());
}
BENCHMARK(BM_BulletHeightFieldShapeAndBody1025)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void BM_Raycast10000OntoTerrain1025(benchmark::State& state)
{
    PhysicsManager& manager = Engine();
    GameObject& ground = TerrainObject(Hills());
    int hits = 0;
    for (auto _ : state)
        for (const Vector3f& origin : TerrainRayOrigins())
        {
            RaycastHit hit;
            // Starting at y = 100 and 200 long, a ray ends at -100 and passes through the whole
            // height of the terrain.
            hits += manager.Raycast(Ray(origin, Vector3f(0, -1, 0)), 200.0f, ~0u, hit) ? 1 : 0;
        }
    benchmark::DoNotOptimize(hits);
    DestroyGameObjectHierarchy(ground);
}
BENCHMARK(BM_Raycast10000OntoTerrain1025)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_BulletRayTest10000OntoHeightField1025(benchmark::State& state)
{
    const HillTerrain& hills = Hills();
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &configuration);
    std::unique_ptr<btHeightfieldTerrainShape> shape = hills.MakeShape();
    // The object lives on the stack and only borrows the shape. It is removed by hand after the
    // loop because it is destroyed before the world.
    btCollisionObject object;
    object.setCollisionShape(shape.get());
    object.setWorldTransform(hills.ShapePose());
    world.addCollisionObject(&object);
    world.updateAabbs();
    int hits = 0;
    for (auto _ : state)
        for (const Vector3f& origin : TerrainRayOrigins())
        {
            const btVector3 from(origin.x, origin.y, origin.z);
            // The end point 200 below the start matches the length in the engine's benchmark.
            const btVector3 to = from - btVector3(0, 200.0f, 0);
            btCollisionWorld::ClosestRayResultCallback result(from, to);
            world.rayTest(from, to, result);
            hits += result.hasHit() ? 1 : 0;
        }
    benchmark::DoNotOptimize(hits);
    world.removeCollisionObject(&object);
}
BENCHMARK(BM_BulletRayTest10000OntoHeightField1025)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

// 10,000 trees of one prefab: a box trunk and a capsule crown above it.
constexpr int kBenchTrees = 10000;
// The trees are planted in a terrain of their own: the benchmarks' repetitions run interleaved, and trees
// in the shared hills would make every later terrain shape and ray benchmark build and hit 10,000 trees.
const HillTerrain& ForestHills()
{
    // A second terrain with the same hills as Hills() but its own data, so trees put into its
    // database do not show in the other.
    static const HillTerrain hills;
    return hills;
}

struct TreeForest
{
    GameObject* prefab = nullptr;
    TreeForest()
    {
        const HillTerrain& hills = ForestHills();
        // A prefab stays out of the scene, as an asset's does: its colliders sit on a child of an
        // inactive root. Shapes of their own would stay in the engine's scene for the rest of
        // the program, and every later query benchmark would cast through them.
        prefab = CreateGameObjectWithComponents("tree", "Transform", nullptr);
        // Switched off before the child is attached and gets its colliders. In another order the
        // colliders would be live for a moment, or for good.
        prefab->SetActive(false);
        GameObject& body = Make(Vector3f(0, 0, 0));
        body.QueryComponent<Transform>()->SetParent(prefab->QueryComponent<Transform>());
        auto* trunk = static_cast<BoxCollider*>(AddComponent(body, BoxCollider::kClassID));
        // 3 high and centred at 1.5, the trunk stands on the tree's origin and ends at 3. The
        // crown, 3 high around 4, covers 2.5 to 5.5 and overlaps it by 0.5. The Bullet baseline
        // repeats these sizes as plain numbers, so they must be changed together.
        trunk->SetSize(Vector3f(0.5f, 3, 0.5f));
        trunk->SetCenter(Vector3f(0, 1.5f, 0));
        auto* crown = static_cast<CapsuleCollider*>(AddComponent(body, CapsuleCollider::kClassID));
        crown->SetCenter(Vector3f(0, 4, 0));
        crown->SetHeight(3);
        TreeDatabase& trees = hills.data->m_TreeDatabase;
        trees.m_TreePrototypes.push_back().prefab = prefab;
        std::mt19937 random(9);
        std::uniform_real_distribution<float> where(0.0f, 1.0f);
        for (int i = 0; i < kBenchTrees; ++i)
        {
            TreeInstance& tree = trees.m_TreeInstances.push_back();
            // Tree positions are fractions of the terrain's size. The baseline multiplies them out
            // by 1,024, 60 and 1,024: (0.5, 0.4, 0.25) stands at (512, 24, 256).
            tree.position = Vector3f(where(random), 0.4f, where(random));
            // Scales of 1 leave the prefab's sizes as they are, which lets the baseline use the
            // same fixed shapes for all trees.
            tree.widthScale = tree.heightScale = 1.0f;
        }
    }
};

// Planted once for both benchmarks: each planting adds its trees to the same terrain's database.
const TreeForest& Forest()
{
    static const TreeForest forest;
    return forest;
}

void BM_TreeColliders10000(benchmark::State& state)
{
    // The trees have to be in the terrain's database before the terrain's collider is made and
    // asked for its tree colliders.
    Forest();
    PhysicsManager& manager = Engine();
    GameObject& ground = TerrainObject(ForestHills());
    auto& collider = *ground.QueryComponent<TerrainCollider>();
    for (auto _ : state)
    {
        collider.CreateTreeColliders();
        // The kit builds an actor's compound when it is next used: one query brings every one up to date.
        RaycastHit hit;
        // The ray starts 10 below and outside the corner of the terrain and goes 1 further down,
        // so it meets nothing and adds hardly any time of its own to the update it sets off.
        benchmark::DoNotOptimize(manager.Raycast(Ray(Vector3f(-10, -10, -10), Vector3f(0, -1, 0)), 1.0f, ~0u, hit));
    }
    if (collider.GetTreeActors().empty())
        state.SkipWithError("no tree colliders were made");
    DestroyGameObjectHierarchy(ground);
}
BENCHMARK(BM_TreeColliders10000)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_BulletTreeCompounds10000(benchmark::State& state)
{
    Forest();
    const HillTerrain& hills = ForestHills();
    EmptyWorld empty;
    btDiscreteDynamicsWorld& world = empty.world;
    // Copied out of the database once, so the loop walks a plain array.
    const std::vector<TreeInstance> trees(hills.data->m_TreeDatabase.m_TreeInstances.begin(),
                                          hills.data->m_TreeDatabase.m_TreeInstances.end());
    // The grid comes from the collider's own functions, so the trees are grouped into the same
    // cells as in the engine and both sides build the same number of compounds.
    const int side = TerrainCollider::TreeGridSide(trees.size());
    struct Cell
    {
        // The compound does not own its children, so the cell keeps them. Members are destroyed
        // from the last up, so the body goes before the shapes and the compound it uses.
        std::unique_ptr<btCompoundShape> compound;
        std::vector<std::unique_ptr<btCollisionShape>> shapes;
        std::unique_ptr<btRigidBody> body;
    };
    std::vector<Cell> cells;
    for (auto _ : state)
    {
        // Empty on the first pass; later it takes out what the previous one built. A cell no tree
        // fell into has neither compound nor body, hence the checks for null here and below.
        for (Cell& cell : cells)
            if (cell.body != nullptr)
                world.removeRigidBody(cell.body.get());
        cells.clear();
        cells.resize(size_t(side) * side);
        for (const TreeInstance& tree : trees)
        {
            Cell& cell = cells[size_t(TerrainCollider::TreeCell(side, tree.position.x, tree.position.z))];
            if (cell.compound == nullptr)
                cell.compound = std::make_unique<btCompoundShape>(true, 0);
            const btVector3 at(tree.position.x * 1024.0f, tree.position.y * 60.0f, tree.position.z * 1024.0f);
            cell.shapes.emplace_back(new btBoxShape(btVector3(0.25f, 1.5f, 0.25f)));
            // The body stays at the origin, so the children carry the trees' places in world
            // coordinates.
            cell.compound->addChildShape(btTransform(btQuaternion::getIdentity(), at + btVector3(0, 1.5f, 0)),
                                         cell.shapes.back().get());
            // Radius 0.5 and a cylinder of 2 give the crown's height of 3. The shape lies along x,
            // and the quarter turn about z below stands it upright.
            cell.shapes.emplace_back(new btCapsuleShapeX(0.5f, 2.0f));
            cell.compound->addChildShape(
                btTransform(btQuaternion(btVector3(0, 0, 1), 1.5707964f), at + btVector3(0, 4, 0)),
                cell.shapes.back().get());
        }
        // Bodies are made only after all trees are sorted in, so each compound enters the world
        // once and with its final bounds.
        for (Cell& cell : cells)
            if (cell.compound != nullptr)
            {
                cell.body =
                    std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, cell.compound.get()));
                world.addRigidBody(cell.body.get());
            }
        benchmark::DoNotOptimize(cells.data());
    }
    for (Cell& cell : cells)
        if (cell.body != nullptr)
            world.removeRigidBody(cell.body.get());
}
BENCHMARK(BM_BulletTreeCompounds10000)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);
}  // namespace

// Each target names an engine benchmark, the baseline it is measured against and a factor. The
// names are plain strings, so renaming a benchmark means changing it here too.
ORVEX_BENCH_TARGET_WITHIN("BM_ClothSteps32x32At120Hz", "BM_BulletSoftBody32x32At120Hz", 2.0);

ORVEX_BENCH_TARGET_WITHIN("BM_ControllerMove", "BM_BulletThreeCapsuleSweeps", 3.0);
ORVEX_BENCH_TARGET_WITHIN("BM_VehicleStep20Cars", "BM_SuspensionCasts80", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_FixedStepDispatching500RestingContacts", "BM_BulletStepWalking500RestingManifolds", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_Raycast10000Into1000Shapes", "BM_BulletRayTest10000Into1000Shapes", 1.5);
// The one target that asks for a speed-up: two workers against one, where perfect sharing would
// give 2. The names carry the suffix that UseRealTime adds.
ORVEX_BENCH_TARGET_FASTER("BM_BatchRaycast4096TwoWorkers/real_time", "BM_BatchRaycast4096OneWorker/real_time", 1.6);
ORVEX_BENCH_TARGET_WITHIN("BM_CookTriangleMesh10000", "BM_BulletBvhTriangleShape10000", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_FixedUpdate500Boxes", "BM_Bullet500BoxesDirect", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_Toggle1000Colliders", "BM_BulletRemoveAdd1000", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_WriteBack1000Bodies", "BM_SetTransforms1000", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_HingePendulums64Over200Steps", "BM_BulletHingePendulums64Over200Steps", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_TerrainColliderCreateShape1025", "BM_BulletHeightFieldShapeAndBody1025", 1.3);
ORVEX_BENCH_TARGET_WITHIN("BM_Raycast10000OntoTerrain1025", "BM_BulletRayTest10000OntoHeightField1025", 1.2);
ORVEX_BENCH_TARGET_WITHIN("BM_TreeColliders10000", "BM_BulletTreeCompounds10000", 1.5);
