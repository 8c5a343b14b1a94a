// Ray casts: the facts of a turned box and a sphere, the layers and
// triggers a cast skips, and the engine's ray-cast service answering the hit
// body's game object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
namespace
{
class RaycastTest : public PhysicsTest
{
};

// Settings whose casts pass through triggers.
struct StoredCastSettings
{
    DECLARE_SERIALIZE(PhysicsManager)
    bool hitTriggers = false;
};
template<class TransferFunction>
void StoredCastSettings::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(hitTriggers, "m_RaycastsHitTriggers");
}

TEST_F(RaycastTest, ARayDownOntoATurnedBoxHitsItsTopFace)
{
    GameObject& crate = Make("crate", Vector3f(0, 0.5f, 0));
    crate.QueryComponent<Transform>()->SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.52359878f));
    BoxCollider& box = AddBox(crate, Vector3f(1, 1, 1));
    RaycastHit hit;
    ASSERT_TRUE(manager->Raycast(Ray(Vector3f(0.3f, 10, -0.2f), Vector3f(0, -1, 0)), 100.0f, ~0u, hit));
    EXPECT_NEAR(0.3f, hit.point.x, 1e-5);
    EXPECT_NEAR(1.0f, hit.point.y, 1e-5);
    EXPECT_NEAR(-0.2f, hit.point.z, 1e-5);
    EXPECT_NEAR(1.0f, hit.normal.y, 1e-5);
    EXPECT_NEAR(9.0f, hit.distance, 1e-5);
    EXPECT_EQ(&box, hit.collider);
    EXPECT_FALSE(manager->Raycast(Ray(Vector3f(0.3f, 10, -0.2f), Vector3f(0, -1, 0)), 8.0f, ~0u, hit))
        << "shorter than the way down";
    EXPECT_FALSE(manager->Raycast(Ray(Vector3f(0.3f, 10, -0.2f), Vector3f(0, 0, 0)), 100.0f, ~0u, hit))
        << "no direction, no hit";
}

TEST_F(RaycastTest, ASphereIsHitWhereItsQuadraticSays)
{
    GameObject& ball = Make("ball", Vector3f(1, 2, 3));
    SphereCollider& sphere = Add<SphereCollider>(ball);
    sphere.SetRadius(0.75f);
    const Vector3f origin(-4, 2.3f, 3.1f);
    const Vector3f direction = Normalize(Vector3f(1, 0, 0));
    RaycastHit hit;
    ASSERT_TRUE(manager->Raycast(Ray(origin, direction), 100.0f, ~0u, hit));
    // |o + t d - c| = r, the smaller root, in double.
    const double ox = origin.x - 1.0, oy = origin.y - 2.0, oz = origin.z - 3.0;
    const double b = ox * direction.x + oy * direction.y + oz * direction.z;
    const double c = ox * ox + oy * oy + oz * oz - 0.75 * 0.75;
    const double t = -b - std::sqrt(b * b - c);
    EXPECT_NEAR(t, hit.distance, 1e-5);
}

TEST_F(RaycastTest, LayersOutsideTheMaskAndTriggersWhenAskedAreSkipped)
{
    GameObject& near = Make("near trigger", Vector3f(0, 0, 2));
    AddBox(near, Vector3f(1, 1, 1)).SetIsTrigger(true);
    GameObject& middle = Make("middle", Vector3f(0, 0, 4));
    middle.SetLayer(3);
    AddBox(middle, Vector3f(1, 1, 1));
    GameObject& far = Make("far", Vector3f(0, 0, 6));
    BoxCollider& farBox = AddBox(far, Vector3f(1, 1, 1));
    RaycastHit hit;
    const Ray ray(Vector3f(0, 0, 0), Vector3f(0, 0, 1));
    ASSERT_TRUE(manager->Raycast(ray, 100.0f, ~0u, hit));
    EXPECT_EQ("near trigger", std::string(static_cast<Object*>(hit.collider)->GetName())) << "triggers are hit by default";
    EXPECT_FALSE(manager->Raycast(ray, 100.0f, ~(1u << 3) & ~1u, hit)) << "neither layer 0 nor layer 3 asked";
    StoredCastSettings stored;
    ASSERT_TRUE(ReadObjectBytes(*manager, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
    ASSERT_TRUE(manager->Raycast(ray, 100.0f, ~0u, hit));
    EXPECT_EQ("middle", std::string(static_cast<Object*>(hit.collider)->GetName())) << "triggers off";
    ASSERT_TRUE(manager->Raycast(ray, 100.0f, 1u, hit));
    EXPECT_EQ(&farBox, hit.collider);
}

TEST_F(RaycastTest, AllHitsFindEveryColliderAlongTheRayOnTheMasksLayers)
{
    const float zs[] = {2, 4, 6};
    for (float z : zs)
        AddBox(Make("box", Vector3f(0, 0, z)), Vector3f(1, 1, 1));
    GameObject& other = Make("other layer", Vector3f(0, 0, 8));
    other.SetLayer(5);
    AddBox(other, Vector3f(1, 1, 1));
    std::vector<RaycastHit> hits(1);  // appended after what is there
    manager->RaycastAll(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 3)), 100.0f, 1u, hits);
    ASSERT_EQ(4u, hits.size());
    std::vector<float> distances;
    for (size_t i = 1; i < hits.size(); ++i)
        distances.push_back(hits[i].distance);
    std::sort(distances.begin(), distances.end());
    EXPECT_NEAR(1.5f, distances[0], 1e-4);
    EXPECT_NEAR(3.5f, distances[1], 1e-4);
    EXPECT_NEAR(5.5f, distances[2], 1e-4);
    std::vector<RaycastHit> none;
    manager->RaycastAll(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 1)), 5.0f, 1u << 5, none);
    EXPECT_TRUE(none.empty()) << "the other layer lies beyond the distance";
}

TEST_F(RaycastTest, TheEnginesRayServiceAnswersTheBodysGameObject)
{
    ASSERT_NE(nullptr, GetIRaycast());
    GameObject& body = Make("body", Vector3f(0, 0, 5));
    Add<Rigidbody>(body).SetUseGravity(false);
    GameObject& part = Make("part", Vector3f(0, 0, 5), body.QueryComponent<Transform>());
    AddBox(part, Vector3f(1, 1, 1));
    RaycastHit hit;
    ASSERT_TRUE(GetIRaycast()->Raycast(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 1)), 100.0f, ~0u, hit));
    EXPECT_EQ(&body, GetIRaycast()->GetHitGameObject(hit));
    EXPECT_NEAR(4.5f, hit.distance, 1e-4);
}

// A static collider moved, turned and given a new centre after it was made
// is hit where one made at that place is (the Transform's sums for the two
// roads differ in their last bits): the world pose a static shape keeps for
// rays follows every change.
TEST_F(RaycastTest, AStaticColliderChangedAfterItWasMadeIsHitAsOneMadeThere)
{
    const Vector3f position(3, 1, -2), centre(0.25f, -0.5f, 0.125f);
    const Quaternionf turn = AxisAngleToQuaternion(Normalize(Vector3f(1, 2, 0.5f)), 0.7f);
    std::vector<Ray> rays;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> spread(-0.4f, 0.4f);
    for (int i = 0; i < 64; ++i)
        rays.emplace_back(Vector3f(3.25f + spread(random), 8, -2 + spread(random)),
                          Normalize(Vector3f(spread(random) * 0.1f, -1, spread(random) * 0.1f)));
    const auto cast = [&] {
        std::vector<RaycastHit> hits(rays.size());
        for (size_t i = 0; i < rays.size(); ++i)
            manager->Raycast(rays[i], 100.0f, ~0u, hits[i]);
        return hits;
    };

    GameObject& changed = Make("changed", Vector3f(-5, 0, 0));
    BoxCollider& box = AddBox(changed, Vector3f(1, 2, 1.5f));
    changed.QueryComponent<Transform>()->SetPosition(position);
    changed.QueryComponent<Transform>()->SetRotation(turn);
    box.SetCenter(centre);
    const std::vector<RaycastHit> before = cast();
    DestroyGameObjectHierarchy(changed);

    GameObject& made = Make("made", position);
    made.QueryComponent<Transform>()->SetRotation(turn);
    BoxCollider& there = AddBox(made, Vector3f(1, 2, 1.5f));
    there.SetCenter(centre);
    const std::vector<RaycastHit> after = cast();
    int hits = 0;
    for (size_t i = 0; i < rays.size(); ++i)
    {
        ASSERT_EQ(before[i].collider == &box, after[i].collider == &there) << i;
        if (after[i].collider == nullptr)
            continue;
        ++hits;
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(before[i].point[k], after[i].point[k], 1e-5) << i;
            EXPECT_NEAR(before[i].normal[k], after[i].normal[k], 1e-5) << i;
        }
        EXPECT_NEAR(before[i].distance, after[i].distance, 1e-5) << i;
    }
    EXPECT_GT(hits, 48);
}

// A static collider changed between rays is hit where it is now: the world
// pose its shape keeps for rays is made again by the query after each change
// (a centre, a move, a new size), however many changes come in between.
TEST_F(RaycastTest, AStaticColliderChangedBetweenRaysIsHitWhereItIsNow)
{
    GameObject& crate = Make("crate", Vector3f(0, 0, 0));
    BoxCollider& box = AddBox(crate, Vector3f(1, 1, 1));
    struct Step
    {
        const char* change;
        std::function<void()> apply;
        float x;    // where a ray straight down hits it
        float top;  // and the height of the hit
    };
    const Step steps[] = {
        {"as made", [] {}, 0, 0.5f},
        {"a centre", [&] { box.SetCenter(Vector3f(0, 1, 0)); }, 0, 1.5f},
        {"a move",
         [&] {
             crate.QueryComponent<Transform>()->SetPosition(Vector3f(2, 0, 0));
             crate.QueryComponent<Transform>()->SetPosition(Vector3f(3, 0, 0));
         },
         3, 1.5f},
        {"a size and a centre",
         [&] {
             box.SetSize(Vector3f(1, 3, 1));
             box.SetCenter(Vector3f(0, 2, 0));
         },
         3, 3.5f},
    };
    for (const Step& step : steps)
    {
        step.apply();
        RaycastHit hit;
        ASSERT_TRUE(manager->Raycast(Ray(Vector3f(step.x + 0.1f, 10, 0.2f), Vector3f(0, -1, 0)), 100.0f, ~0u, hit))
            << step.change;
        EXPECT_EQ(&box, hit.collider) << step.change;
        EXPECT_NEAR(step.top, hit.point.y, 1e-5) << step.change;
        if (step.x != 0)
        {
            EXPECT_FALSE(manager->Raycast(Ray(Vector3f(0.1f, 10, 0.2f), Vector3f(0, -1, 0)), 100.0f, ~0u, hit))
                << step.change << ": nothing is left where it was";
        }
    }
}

TEST_F(RaycastTest, ACapsuleIsHitOnItsSideAndItsEndSpheres)
{
    GameObject& pill = Make("pill", Vector3f(0, 0, 0));
    CapsuleCollider& capsule = Add<CapsuleCollider>(pill);  // along y, radius 0.5
    capsule.SetHeight(3);                                    // end spheres at y = -1 and 1
    struct Case
    {
        Vector3f origin, direction, point, normal;
    };
    const float side = std::sqrt(0.25f - 0.3f * 0.3f);
    for (const Case& c : {Case{{-5, 0.2f, 0.3f}, {1, 0, 0}, {-side, 0.2f, 0.3f}, {-side / 0.5f, 0, 0.6f}},
                          Case{{0, 5, 0}, {0, -1, 0}, {0, 1.5f, 0}, {0, 1, 0}},
                          Case{{0.3f, -5, 0}, {0, 1, 0}, {0.3f, -1.4f, 0}, {0.6f, -0.8f, 0}}})
    {
        RaycastHit hit;
        ASSERT_TRUE(manager->Raycast(Ray(c.origin, c.direction), 100.0f, ~0u, hit));
        EXPECT_EQ(&capsule, hit.collider);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(c.point[i], hit.point[i], 1e-5) << i;
            EXPECT_NEAR(c.normal[i], hit.normal[i], 1e-5) << i;
        }
    }
}

TEST_F(RaycastTest, ARayStartingInsideABoxReportsTheNextCollider)
{
    AddBox(Make("around", Vector3f(0, 0, 0)), Vector3f(2, 2, 2));
    BoxCollider& next = AddBox(Make("next", Vector3f(0, 0, 5)), Vector3f(1, 1, 1));
    RaycastHit hit;
    ASSERT_TRUE(manager->Raycast(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 1)), 100.0f, ~0u, hit));
    EXPECT_EQ(&next, hit.collider);
    EXPECT_NEAR(4.5f, hit.distance, 1e-4);
}

// Every hit of the engine's all-hits cast over 100 turned boxes is where an
// exact slab test in double puts the ray's entry into that box, and no box
// the exact test hits is missing; past the touch buffer's 128 the hits keep
// coming. (Bullet's own world ray test is no exact peer: its convex cast
// sees the boxes with rounded edges, up to 1e-2 off at glancing hits.)
TEST_F(RaycastTest, AllHitsAreExactAndNotCappedByTheTouchBuffer)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> along(-20, 20), across(-0.6f, 0.6f), size(0.4f, 1.5f), angle(0, 6.28f);
    struct Box
    {
        physx::PxTransform pose;
        Vector3f half;
        const Collider* collider;
    };
    std::vector<Box> boxes;
    for (int i = 0; i < 100; ++i)
    {
        const Vector3f position(along(random), across(random), across(random));
        const Vector3f extent(size(random), size(random), size(random));
        const Quaternionf rotation =
            AxisAngleToQuaternion(Normalize(Vector3f(across(random), 1, across(random))), angle(random));
        GameObject& object = Make("box", position);
        object.QueryComponent<Transform>()->SetRotation(rotation);
        BoxCollider& box = AddBox(object, extent);
        boxes.push_back(Box{box.GetShape()->getActor()->getGlobalPose(), extent * 0.5f, &box});
    }
    const double from[3] = {-30, 0.05, -0.02};
    std::vector<std::pair<const Collider*, double>> exact;
    for (const Box& box : boxes)
    {
        const physx::PxQuat& q = box.pose.q;
        // The box's axes (columns of its rotation).
        const double axes[3][3] = {
            {1 - 2.0 * (q.y * q.y + q.z * q.z), 2.0 * (q.x * q.y + q.w * q.z), 2.0 * (q.x * q.z - q.w * q.y)},
            {2.0 * (q.x * q.y - q.w * q.z), 1 - 2.0 * (q.x * q.x + q.z * q.z), 2.0 * (q.y * q.z + q.w * q.x)},
            {2.0 * (q.x * q.z + q.w * q.y), 2.0 * (q.y * q.z - q.w * q.x), 1 - 2.0 * (q.x * q.x + q.y * q.y)}};
        const double offset[3] = {from[0] - box.pose.p.x, from[1] - box.pose.p.y, from[2] - box.pose.p.z};
        double enter = 0, leave = 60;
        for (int a = 0; a < 3; ++a)
        {
            const double o = axes[a][0] * offset[0] + axes[a][1] * offset[1] + axes[a][2] * offset[2];
            const double d = axes[a][0];
            const double h = box.half[a];
            double t0 = (-h - o) / d, t1 = (h - o) / d;
            if (t0 > t1)
                std::swap(t0, t1);
            enter = std::max(enter, t0);
            leave = std::min(leave, t1);
        }
        if (enter <= leave && enter > 0)
            exact.emplace_back(box.collider, from[0] + enter);
    }
    std::vector<RaycastHit> hits;
    manager->RaycastAll(Ray(Vector3f(-30, 0.05f, -0.02f), Vector3f(1, 0, 0)), 60.0f, ~0u, hits);
    EXPECT_GT(exact.size(), 40u);
    ASSERT_EQ(exact.size(), hits.size());
    for (const auto& [collider, x] : exact)
    {
        auto found = std::find_if(hits.begin(), hits.end(), [&](const RaycastHit& hit) { return hit.collider == collider; });
        ASSERT_NE(hits.end(), found);
        EXPECT_NEAR(x, found->point.x, 1e-5);
    }

    for (int i = 0; i < 200; ++i)
        AddBox(Make("row", Vector3f(0, 100, 2.0f * i)), Vector3f(1, 1, 1));
    std::vector<RaycastHit> row;
    GetIRaycast()->RaycastAll(Ray(Vector3f(0, 100, -5), Vector3f(0, 0, 1)), 1000.0f, ~0u, row);
    EXPECT_EQ(200u, row.size()) << "more than the 128 of the touch buffer";
}

// Particle collision's batched casts: the nearest non-trigger collider along
// each segment, in ray order, with the body's instance ID; nothing for a
// segment without length; approximate casts see static colliders only.
TEST_F(RaycastTest, BatchedCastsFindTheNearestNonTriggerColliderOfEachSegment)
{
    StoredCastSettings stored;
    stored.hitTriggers = true;
    ASSERT_TRUE(ReadObjectBytes(*manager, WriteValueBytes(stored), ValueTypeTree(stored), Reader::Converting));
    BoxCollider& wall = AddBox(Make("wall", Vector3f(0, 0, 5)), Vector3f(10, 10, 1));
    AddBox(Make("trigger", Vector3f(0, 0, 2)), Vector3f(10, 10, 1)).SetIsTrigger(true);
    GameObject& bodyObject = Make("body", Vector3f(20, 0, 3));
    Rigidbody& body = Add<Rigidbody>(bodyObject);
    body.SetUseGravity(false);
    SphereCollider& ball = Add<SphereCollider>(bodyObject);
    const ParticleRay rays[] = {
        {7, Vector3f(1, 1, 0), Vector3f(1, 1, 10)},      // through the trigger onto the wall
        {8, Vector3f(30, 0, 0), Vector3f(30, 0, 10)},    // misses everything
        {9, Vector3f(20, 0, 0), Vector3f(20, 0, 10)},    // onto the body's ball
        {10, Vector3f(0, 0, 4), Vector3f(0, 0, 4)},      // no length
    };
    ParticleRayHit hits[4];
    ASSERT_EQ(2u, GetIRaycast()->BatchRaycast(rays, 4, hits, ~0u, false));
    EXPECT_EQ(0u, hits[0].rayIndex);
    EXPECT_NEAR(4.5f, hits[0].point.z, 1e-4f) << "the trigger is passed even though rays hit triggers";
    EXPECT_NEAR(-1.0f, hits[0].normal.z, 1e-4f);
    EXPECT_EQ(wall.GetInstanceID(), hits[0].colliderInstanceID);
    EXPECT_EQ(wall.GetInstanceID(), hits[0].bodyInstanceID) << "no body: the collider's own";
    EXPECT_EQ(2u, hits[1].rayIndex);
    EXPECT_NEAR(2.5f, hits[1].point.z, 1e-4f);
    EXPECT_EQ(ball.GetInstanceID(), hits[1].colliderInstanceID);
    EXPECT_EQ(body.GetInstanceID(), hits[1].bodyInstanceID);
    ASSERT_EQ(1u, GetIRaycast()->BatchRaycast(rays, 4, hits, ~0u, true));
    EXPECT_EQ(0u, hits[0].rayIndex) << "approximate: the moving body is not seen";
    EXPECT_EQ(0u, GetIRaycast()->BatchRaycast(rays, 4, hits, 1u << 4, false)) << "no collider on layer 4";

    // Moved between steps: the next batch sees it where it is now.
    bodyObject.QueryComponent<Transform>()->SetPosition(Vector3f(30, 0, 6));
    ASSERT_EQ(2u, GetIRaycast()->BatchRaycast(rays, 4, hits, ~0u, false));
    EXPECT_EQ(1u, hits[1].rayIndex);
}

// Particle jobs cast from several workers at once: each sees what one caller sees.
TEST_F(RaycastTest, BatchedCastsFromFourThreadsAtOnceAgreeWithOne)
{
    for (int i = 0; i < 40; ++i)
        AddBox(Make("box", Vector3f(float(i % 8) * 2, 0, float(i / 8) * 2)), Vector3f(1, 1, 1));
    std::vector<ParticleRay> rays;
    for (int i = 0; i < 512; ++i)
        rays.push_back(ParticleRay{uint32_t(i), Vector3f(float(i % 32) * 0.5f, 3, float(i / 32) * 0.6f),
                                   Vector3f(float(i % 32) * 0.5f, -3, float(i / 32) * 0.6f)});
    std::vector<ParticleRayHit> alone(rays.size());
    const size_t count = GetIRaycast()->BatchRaycast(rays.data(), rays.size(), alone.data(), ~0u, false);
    ASSERT_GT(count, 100u);
    std::vector<std::vector<ParticleRayHit>> results(4, std::vector<ParticleRayHit>(rays.size()));
    std::vector<size_t> counts(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int repeat = 0; repeat < 5; ++repeat)
                counts[t] = GetIRaycast()->BatchRaycast(rays.data(), rays.size(), results[t].data(), ~0u, false);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
    {
        ASSERT_EQ(count, counts[t]);
        for (size_t i = 0; i < count; ++i)
        {
            EXPECT_EQ(alone[i].rayIndex, results[t][i].rayIndex);
            EXPECT_EQ(alone[i].colliderInstanceID, results[t][i].colliderInstanceID);
        }
    }
}

// The kit's batched ray casts (the vehicles' suspension casts): each queued
// ray answers in its own result, in queue order, through the batch's shaders
// with the shape's query filter record and the constant block; touches count
// only before the blocking hit and share the batch's touch buffer; a ray past
// the result buffer is refused, and a description without one makes no batch.
TEST_F(RaycastTest, BatchedQueriesAnswerEachRayThroughTheirShaders)
{
    AddBox(Make("floor", Vector3f(0, 0, 0)), Vector3f(10, 1, 10));
    GameObject& shelf = Make("shelf", Vector3f(0, 2, 0));
    shelf.SetLayer(3);
    AddBox(shelf, Vector3f(2, 1, 2));
    // Layer 3 is seen through (a touch); a ray whose word 1 is set sees nothing.
    const auto shader = [](physx::PxFilterData query, physx::PxFilterData object, const void* constants,
                           uint32_t size, uint32_t&) {
        if (size != sizeof(uint32_t) || *static_cast<const uint32_t*>(constants) != 42 || query.word1 != 0)
            return physx::PxQueryHitType::eNONE;
        return (object.word0 & 0xFF) == 3 ? physx::PxQueryHitType::eTOUCH : physx::PxQueryHitType::eBLOCK;
    };
    const uint32_t constant = 42;
    physx::PxRaycastQueryResult results[4];
    physx::PxRaycastHit touches[1];
    physx::PxBatchQueryDesc desc;
    desc.filterShaderData = &constant;
    desc.filterShaderDataSize = sizeof(constant);
    desc.preFilterShader = shader;
    EXPECT_EQ(nullptr, GetKitScene()->createBatchQuery(desc)) << "no result buffer";
    desc.queryMemory.userRaycastResultBuffer = results;
    desc.queryMemory.raycastResultBufferSize = 4;
    desc.queryMemory.userRaycastTouchBuffer = touches;
    desc.queryMemory.raycastTouchBufferSize = 1;
    physx::PxBatchQuery* batch = GetKitScene()->createBatchQuery(desc);
    ASSERT_NE(nullptr, batch);

    const physx::PxVec3 top(0.3f, 10, 0.1f), down(0, -1, 0);
    int tags[4];
    batch->raycast(top, down, 20, 4, 0, physx::PxFilterData(), &tags[0]);
    batch->raycast(top, physx::PxVec3(0, 1, 0), 20, 4, 0, physx::PxFilterData(), &tags[1]);
    batch->raycast(top, down, 20, 4, 0, physx::PxFilterData(0, 1, 0, 0), &tags[2]);
    batch->raycast(top, down, 20, 4, 0, physx::PxFilterData(), &tags[3]);
    LogCapture log;
    batch->raycast(top, down, 20, 4, 0, physx::PxFilterData(), nullptr);
    EXPECT_EQ(1u, log.LogEntriesContaining("PxBatchQuery").size()) << "a fifth ray for four results";
    batch->execute();

    EXPECT_EQ(&tags[0], results[0].userData);
    ASSERT_TRUE(results[0].hasBlock) << "through the shelf onto the floor";
    EXPECT_NEAR(0.5f, results[0].block.position.y, 1e-5f);
    EXPECT_NEAR(9.5f, results[0].block.distance, 1e-5f);
    ASSERT_EQ(1u, results[0].nbTouches);
    EXPECT_EQ(touches, results[0].touches);
    EXPECT_NEAR(2.5f, results[0].touches[0].position.y, 1e-5f);
    EXPECT_EQ(physx::PxRaycastQueryResult::eSUCCESS, results[0].queryStatus);
    EXPECT_FALSE(results[1].hasBlock) << "up into nothing";
    EXPECT_EQ(0u, results[1].nbTouches);
    EXPECT_FALSE(results[2].hasBlock) << "the shader refuses every shape for this ray";
    EXPECT_EQ(&tags[3], results[3].userData);
    EXPECT_TRUE(results[3].hasBlock);
    EXPECT_EQ(0u, results[3].nbTouches) << "the touch buffer is used up";
    EXPECT_EQ(physx::PxRaycastQueryResult::eOVERFLOW, results[3].queryStatus);

    // The queue was emptied: the next batch starts afresh.
    batch->raycast(top, down, 1, 4, 0, physx::PxFilterData(), nullptr);
    batch->execute();
    EXPECT_FALSE(results[0].hasBlock) << "too short to reach anything";
    EXPECT_EQ(nullptr, results[0].userData);
    batch->release();
}
}  // namespace
}  // namespace orvex::test
