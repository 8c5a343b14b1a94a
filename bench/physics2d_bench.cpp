// 2D physics, same run: 200 fixed steps of 500 boxes and circles settling in
// a bin through the module against the same Box2D world stepped directly;
// the fixed step of 1,000 awake bodies without shapes at depths 0-3 against
// the same Box2D step followed by a plain loop setting their Transforms; and
// 1,000 box colliders rebuilt after their parent moved against destroying
// and creating the same fixtures directly; the report of 1,000 resting
// contact pairs against walking the same Box2D contacts and copying their
// manifolds; 10,000 segment casts into 1,000 colliders against Box2D's ray
// cast with a collecting callback; a 200-point polygon collider rebuilt
// against GLU triangulating its outline. Each benchmark makes its own scene
// and takes it down again, so none steps another's bodies.
#include <benchmark/benchmark.h>

#include <box2d/box2d.h>

#include <GL/glu.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DQueries.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "Runtime/Physics2D/PolygonCollider2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
constexpr float kStep = 0.02f;
constexpr int kSettlingBodies = 500;
constexpr int kSettlingSteps = 200;
constexpr int kWrittenBodies = 1000;
constexpr int kRebuiltBoxes = 1000;
constexpr int kRestingPairs = 1000;
constexpr int kCastColliders = 1000;
constexpr int kCasts = 10000;
constexpr int kOutlinePoints = 200;

// The engine with the 2D module as start-up makes it.
void Engine()
{
    static const bool started = [] {
        RegisterPhysics2DClasses();
        orvex::bench::StartObjectModelEngine();
        RuntimeModuleCallbacks& modules = GetRuntimeModuleCallbacks();
        RunModuleStaticInitialize(modules);
        CallRuntimeModuleInitializeCallbacks(modules);
        auto* time = static_cast<TimeManager*>(Object::Produce(TimeManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kTimeManager, time);
        time->SetFixedDeltaTime(kStep);
        auto* settings = static_cast<Physics2DSettings*>(
            Object::Produce(Physics2DSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kPhysics2DSettings, settings);
        settings->OnAfterLoad(0);
        return true;
    }();
    (void)started;
}

template<class T>
T& Add(GameObject& object)
{
    return *static_cast<T*>(AddComponent(object, T::kClassID));
}

GameObject& Make(const char* name, const Vector3f& position, Transform* parent = nullptr)
{
    GameObject* object = CreateGameObjectWithComponents(name, "Transform", nullptr);
    Transform& transform = object->GetComponentTransform();
    if (parent != nullptr)
        transform.SetParent(parent);
    transform.SetPosition(position);
    return *object;
}

// Where the i-th settling body starts: rows of 25 above a bin 30 wide.
b2Vec2 SettlingStart(int i)
{
    return b2Vec2(-12.0f + float(i % 25), 1.0f + 1.1f * float(i / 25));
}

// ---- 500 bodies settling in a bin

void BM_Module500Settling(benchmark::State& state)
{
    Engine();
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<GameObject*> made;
        GameObject& bin = Make("bin", Vector3f(0, 0, 0));
        EdgeCollider2D& walls = Add<EdgeCollider2D>(bin);
        const Vector2f outline[4] = {Vector2f(-15, 40), Vector2f(-15, 0), Vector2f(15, 0), Vector2f(15, 40)};
        walls.SetPoints(outline, 4);
        made.push_back(&bin);
        for (int i = 0; i < kSettlingBodies; ++i)
        {
            const b2Vec2 p = SettlingStart(i);
            GameObject& object = Make("piece", Vector3f(p.x, p.y, 0));
            Add<Rigidbody2D>(object);
            if (i % 2 == 0)
                Add<BoxCollider2D>(object);
            else
                Add<CircleCollider2D>(object);
            made.push_back(&object);
        }
        IPhysics2D* physics = GetIPhysics2D();
        state.ResumeTiming();
        for (int step = 0; step < kSettlingSteps; ++step)
            physics->Physics2DStep();
        state.PauseTiming();
        for (GameObject* object : made)
            DestroyGameObjectHierarchy(*object);
        if (GetWorld()->GetBodyCount() != 1 || GetGroundBody()->GetFixtureList() != nullptr)
            state.SkipWithError("the scene left bodies or fixtures behind");
        // Each settle is a scene of its own: its unload gives the module a fresh
        // world, as the baseline makes one (a world kept across settles costs
        // Box2D's own step about a tenth more, its pools refilled out of order).
        RecreateWorldIfEmpty();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Module500Settling)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::MeasureIterations<3, 3>);

// The same world through Box2D's API: the bin's edges, boxes and circles of
// the same sizes, radii and friction, the mass the bodies' rule gives.
void BM_Box2D500Settling(benchmark::State& state)
{
    Engine();
    const float radius = GetBox2DTuning().polygonRadius;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto world = std::make_unique<b2World>(b2Vec2(0.0f, -9.81f));
        b2BodyDef groundDef;
        b2Body* ground = world->CreateBody(&groundDef);
        b2FixtureDef fixture;
        fixture.friction = 0.4f;
        fixture.density = 1.0f;
        const b2Vec2 outline[4] = {b2Vec2(-15, 40), b2Vec2(-15, 0), b2Vec2(15, 0), b2Vec2(15, 40)};
        for (int i = 0; i < 3; ++i)
        {
            b2EdgeShape edge;
            edge.SetTwoSided(outline[i], outline[i + 1]);
            edge.m_radius = radius;
            fixture.shape = &edge;
            ground->CreateFixture(&fixture);
        }
        b2PolygonShape box;
        box.SetAsBox(0.5f, 0.5f);
        box.m_radius = radius;
        b2CircleShape circle;
        circle.m_radius = 0.5f;
        for (int i = 0; i < kSettlingBodies; ++i)
        {
            b2BodyDef def;
            def.type = b2_dynamicBody;
            def.position = SettlingStart(i);
            def.angularDamping = 0.05f;
            b2Body* body = world->CreateBody(&def);
            fixture.shape = i % 2 == 0 ? static_cast<b2Shape*>(&box) : &circle;
            body->CreateFixture(&fixture);
            ApplyRigidbody2DMassData(*body, 1.0f);
        }
        state.ResumeTiming();
        for (int step = 0; step < kSettlingSteps; ++step)
            world->Step(kStep, 8, 3);
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Box2D500Settling)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::MeasureIterations<3, 3>);

// ---- 1,000 bodies written back at depths 0-3

// Chains of four: each level a body under the one above; made for each run
// and destroyed after it, so no other benchmark steps them.
std::vector<GameObject*> MakeWrittenBodies()
{
    std::vector<GameObject*> out;
    for (int chain = 0; chain < kWrittenBodies / 4; ++chain)
    {
        Transform* parent = nullptr;
        for (int depth = 0; depth < 4; ++depth)
        {
            GameObject& object = Make("written", Vector3f(float(chain), float(depth), 0), parent);
            Add<Rigidbody2D>(object).SetSleepingMode(0);
            out.push_back(&object);
            parent = &object.GetComponentTransform();
        }
    }
    return out;
}

void BM_StepWrites1000Bodies(benchmark::State& state)
{
    Engine();
    std::vector<GameObject*> bodies = MakeWrittenBodies();
    IPhysics2D* physics = GetIPhysics2D();
    physics->Physics2DStep();  // the lists settle
    for (auto _ : state)
        physics->Physics2DStep();
    benchmark::DoNotOptimize(bodies.back()->GetComponentTransform().GetPosition());
    DestroyGameObjectHierarchy(*bodies.front());
    for (size_t i = 4; i < bodies.size(); i += 4)
        DestroyGameObjectHierarchy(*bodies[i]);
}
BENCHMARK(BM_StepWrites1000Bodies)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// The same Box2D step of the same bodies, then a plain loop giving their
// Transforms the bodies' poses.
void BM_StepThenPlainSet1000Transforms(benchmark::State& state)
{
    Engine();
    std::vector<GameObject*> bodies = MakeWrittenBodies();
    std::vector<Transform*> transforms;
    std::vector<b2Body*> owners;
    for (GameObject* object : bodies)
    {
        transforms.push_back(&object->GetComponentTransform());
        owners.push_back(object->QueryComponent<Rigidbody2D>()->GetBody());
    }
    b2World* world = GetWorld();
    for (auto _ : state)
    {
        world->Step(kStep, 8, 3);
        for (size_t i = 0; i < transforms.size(); ++i)
        {
            const b2Vec2 p = owners[i]->GetPosition();
            transforms[i]->SetPositionAndRotation(Vector3f(p.x, p.y, 0), Quaternionf::identity);
        }
    }
    for (size_t i = 0; i < bodies.size(); i += 4)
        DestroyGameObjectHierarchy(*bodies[i]);
}
BENCHMARK(BM_StepThenPlainSet1000Transforms)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// ---- 1,000 boxes rebuilt after their parent moved

Vector2f BoxCentre(int i)
{
    return Vector2f(float(i % 40) * 2.0f, float(i / 40) * 2.0f);
}

void BM_Rebuild1000BoxesAfterTheirParentMoved(benchmark::State& state)
{
    Engine();
    GameObject& holder = Make("holder", Vector3f(0, 0, 0));
    Transform& parent = holder.GetComponentTransform();
    for (int i = 0; i < kRebuiltBoxes; ++i)
    {
        const Vector2f c = BoxCentre(i);
        Add<BoxCollider2D>(Make("box", Vector3f(c.x, c.y, 0), &parent));
    }
    b2World* world = GetWorld();
    float x = 0.0f;
    for (auto _ : state)
    {
        x = x == 0.0f ? 0.5f : 0.0f;
        parent.SetPosition(Vector3f(x, 0, 0));
        // A step between moves, as the player makes one, takes up the moved proxies.
        state.PauseTiming();
        world->Step(kStep, 8, 3);
        state.ResumeTiming();
    }
    if (GetGroundBody()->GetFixtureList() == nullptr)
        state.SkipWithError("no fixtures were made");
    DestroyGameObjectHierarchy(holder);
}
BENCHMARK(BM_Rebuild1000BoxesAfterTheirParentMoved)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

// The same fixtures on a ground body of a world of their own, destroyed and
// made again directly.
void BM_Box2DRecreate1000Fixtures(benchmark::State& state)
{
    Engine();
    b2World world(b2Vec2(0.0f, -9.81f));
    b2BodyDef groundDef;
    b2Body* ground = world.CreateBody(&groundDef);
    std::vector<b2Fixture*> fixtures;
    b2FixtureDef def;
    def.friction = 0.4f;
    b2PolygonShape box;
    box.m_radius = GetPolygonSkinRadius();
    for (int i = 0; i < kRebuiltBoxes; ++i)
    {
        const Vector2f c = BoxCentre(i);
        box.SetAsBox(0.5f, 0.5f, b2Vec2(c.x, c.y), 0.0f);
        def.shape = &box;
        fixtures.push_back(ground->CreateFixture(&def));
    }
    float x = 0.0f;
    for (auto _ : state)
    {
        x = x == 0.0f ? 0.5f : 0.0f;
        for (int i = 0; i < kRebuiltBoxes; ++i)
        {
            ground->DestroyFixture(fixtures[size_t(i)]);
            const Vector2f c = BoxCentre(i);
            const b2Vec2 corners[4] = {b2Vec2(x + c.x - 0.5f, c.y - 0.5f), b2Vec2(x + c.x + 0.5f, c.y - 0.5f),
                                       b2Vec2(x + c.x + 0.5f, c.y + 0.5f), b2Vec2(x + c.x - 0.5f, c.y + 0.5f)};
            box.Set(corners, 4);
            fixtures[size_t(i)] = ground->CreateFixture(&def);
        }
        state.PauseTiming();
        world.Step(kStep, 8, 3);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Box2DRecreate1000Fixtures)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

// ---- 1,000 resting pairs reported

// Boxes resting apart on one long ground box, stepped until every pair
// touches; the reports then find each pair staying.
std::vector<GameObject*> MakeRestingPairs()
{
    std::vector<GameObject*> made;
    GameObject& ground = Make("ground", Vector3f(0, -0.5f, 0));
    Add<BoxCollider2D>(ground).m_Size = Vector2f(4.0f * kRestingPairs + 10.0f, 1.0f);
    ground.QueryComponent<BoxCollider2D>()->RecreateShapes(false, nullptr);
    made.push_back(&ground);
    for (int i = 0; i < kRestingPairs; ++i)
    {
        GameObject& box = Make("resting", Vector3f(-2.0f * kRestingPairs + 4.0f * float(i), 0.5f, 0));
        Add<Rigidbody2D>(box).SetSleepingMode(0);
        Add<BoxCollider2D>(box);
        made.push_back(&box);
    }
    for (int step = 0; step < 5; ++step)
        GetIPhysics2D()->Physics2DStep();
    return made;
}

void BM_Report1000RestingPairs(benchmark::State& state)
{
    Engine();
    std::vector<GameObject*> made = MakeRestingPairs();
    CollisionListener2D& listener = GetPhysics2DWorld()->GetCollisionListener();
    if (listener.GetPairCount() != size_t(kRestingPairs))
        state.SkipWithError("not every box rests on the ground");
    for (auto _ : state)
        listener.ReportContacts();
    for (GameObject* object : made)
        DestroyGameObjectHierarchy(*object);
}
BENCHMARK(BM_Report1000RestingPairs)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// The same contacts walked in Box2D's list, each manifold copied out as a
// world manifold beside its fixtures.
void BM_Box2DWalk1000RestingContacts(benchmark::State& state)
{
    Engine();
    std::vector<GameObject*> made = MakeRestingPairs();
    struct Copied
    {
        b2Fixture* a;
        b2Fixture* b;
        int points;
        b2WorldManifold world;
    };
    std::vector<Copied> copies;
    for (auto _ : state)
    {
        for (b2Contact* c = GetWorld()->GetContactList(); c != nullptr; c = c->GetNext())
        {
            if (!c->IsTouching())
                continue;
            Copied copy{c->GetFixtureA(), c->GetFixtureB(), c->GetManifold()->pointCount, {}};
            copy.world.Initialize(c->GetManifold(), copy.a->GetBody()->GetTransform(), copy.a->GetShape()->m_radius,
                                  copy.b->GetBody()->GetTransform(), copy.b->GetShape()->m_radius);
            copies.push_back(copy);
        }
        benchmark::DoNotOptimize(copies.data());
        std::vector<Copied>().swap(copies);
    }
    for (GameObject* object : made)
        DestroyGameObjectHierarchy(*object);
}
BENCHMARK(BM_Box2DWalk1000RestingContacts)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

// ---- 10,000 segment casts into 1,000 colliders

// A grid of boxes on the ground body, 40 by 25, two apart.
GameObject& MakeCastColliders()
{
    GameObject& holder = Make("holder", Vector3f(0, 0, 0));
    for (int i = 0; i < kCastColliders; ++i)
    {
        const Vector2f c = BoxCentre(i);
        Add<BoxCollider2D>(Make("target", Vector3f(c.x, c.y, 0), &holder.GetComponentTransform()));
    }
    return holder;
}

// The i-th segment: about ten long, anywhere over the grid, in any direction.
void CastSegment(int i, Vector2f& start, Vector2f& end)
{
    uint32_t h = uint32_t(i) * 2654435761u;
    const auto next = [&h] {
        h ^= h << 13;
        h ^= h >> 17;
        h ^= h << 5;
        return float(h & 0xFFFF) / 65535.0f;
    };
    start = Vector2f(next() * 80.0f, next() * 50.0f);
    const float angle = next() * 6.2831853f;
    end = start + Vector2f(10.0f * std::cos(angle), 10.0f * std::sin(angle));
}

void BM_LineCastAll10000Into1000Colliders(benchmark::State& state)
{
    Engine();
    GameObject& holder = MakeCastColliders();
    dynamic_array<RaycastHit2D> hits;
    size_t found = 0;
    for (auto _ : state)
        for (int i = 0; i < kCasts; ++i)
        {
            Vector2f start, end;
            CastSegment(i, start, end);
            hits.clear();
            found += size_t(LineCastAll2D(start, end, -1, hits, -INFINITY, INFINITY));
        }
    if (found == 0)
        state.SkipWithError("no segment hit a collider");
    DestroyGameObjectHierarchy(holder);
}
BENCHMARK(BM_LineCastAll10000Into1000Colliders)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

class CollectingCast : public b2RayCastCallback
{
public:
    struct Hit
    {
        b2Fixture* fixture;
        b2Vec2 point, normal;
        float fraction;
    };
    float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction) override
    {
        hits.push_back(Hit{fixture, point, normal, fraction});
        return 1.0f;
    }
    std::vector<Hit> hits;
};

void BM_Box2DRayCast10000Into1000Colliders(benchmark::State& state)
{
    Engine();
    GameObject& holder = MakeCastColliders();
    CollectingCast cast;
    size_t found = 0;
    for (auto _ : state)
        for (int i = 0; i < kCasts; ++i)
        {
            Vector2f start, end;
            CastSegment(i, start, end);
            cast.hits.clear();
            GetWorld()->RayCast(&cast, b2Vec2(start.x, start.y), b2Vec2(end.x, end.y));
            found += cast.hits.size();
        }
    if (found == 0)
        state.SkipWithError("no segment hit a collider");
    DestroyGameObjectHierarchy(holder);
}
BENCHMARK(BM_Box2DRayCast10000Into1000Colliders)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<300, 3>);

// A polygon collider of one 200-point outline rebuilt (tessellated into
// convex pieces, checked, made into fixtures) against GLU triangulating the
// same contour alone.
Polygon2D::Path WavyOutline()
{
    Polygon2D::Path outline;
    for (int i = 0; i < kOutlinePoints; ++i)
    {
        const float t = 2.0f * 3.14159265f * float(i) / float(kOutlinePoints);
        const float r = 3.0f + std::sin(7.0f * t) + 0.5f * std::cos(13.0f * t);
        outline.push_back(Vector2f(r * std::cos(t), r * std::sin(t)));
    }
    return outline;
}

void BM_PolygonCollider200Points(benchmark::State& state)
{
    Engine();
    GameObject& object = Make("outline", Vector3f(0, 0, 0));
    PolygonCollider2D& collider = Add<PolygonCollider2D>(object);
    collider.GetPolygon().SetPath(0, WavyOutline());
    b2World* world = GetWorld();
    for (auto _ : state)
    {
        collider.RecreateShapes(false, nullptr);
        // As in the player, a step takes up the new proxies between rebuilds
        // (Box2D's move buffer would otherwise grow with every rebuild).
        state.PauseTiming();
        world->Step(kStep, 8, 3);
        state.ResumeTiming();
    }
    if (collider.GetFixtures().empty())
        state.SkipWithError("no fixtures were made");
    DestroyGameObjectHierarchy(object);
}
BENCHMARK(BM_PolygonCollider200Points)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);

void GLAPIENTRY CountVertex(void*, void* count)
{
    ++*static_cast<int*>(count);
}
void GLAPIENTRY NoEdgeFlag(GLboolean, void*) {}
void GLAPIENTRY KeepCrossing(GLdouble*, void* [4], GLfloat [4], void** out, void*)
{
    *out = nullptr;
}

void BM_GLUTriangulate200Points(benchmark::State& state)
{
    const Polygon2D::Path outline = WavyOutline();
    int vertices = 0;
    for (auto _ : state)
    {
        GLUtesselator* tess = gluNewTess();
        gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
        gluTessNormal(tess, 0.0, 0.0, 1.0);
        gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&CountVertex));
        gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<_GLUfuncptr>(&NoEdgeFlag));
        gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&KeepCrossing));
        gluTessBeginPolygon(tess, &vertices);
        gluTessBeginContour(tess);
        for (const Vector2f& p : outline)
        {
            GLdouble location[3] = {p.x, p.y, 0.0};
            gluTessVertex(tess, location, nullptr);
        }
        gluTessEndContour(tess);
        gluTessEndPolygon(tess);
        gluDeleteTess(tess);
    }
    if (vertices == 0)
        state.SkipWithError("no triangle was made");
}
BENCHMARK(BM_GLUTriangulate200Points)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<300, 3>);
}  // namespace

ORVEX_BENCH_TARGET_WITHIN("BM_Module500Settling", "BM_Box2D500Settling", 1.25);
ORVEX_BENCH_TARGET_WITHIN("BM_StepWrites1000Bodies", "BM_StepThenPlainSet1000Transforms", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_Rebuild1000BoxesAfterTheirParentMoved", "BM_Box2DRecreate1000Fixtures", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_Report1000RestingPairs", "BM_Box2DWalk1000RestingContacts", 2.0);
ORVEX_BENCH_TARGET_WITHIN("BM_LineCastAll10000Into1000Colliders", "BM_Box2DRayCast10000Into1000Colliders", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_PolygonCollider200Points", "BM_GLUTriangulate200Points", 3.0);
