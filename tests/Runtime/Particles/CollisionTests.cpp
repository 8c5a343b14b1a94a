// The collision module against planes: which particles a plane takes, the
// response by bounce, dampen and energy loss, the kill speed, a collision
// sub-emitter's burst; and the voxel cache's keys.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "tests/Runtime/Particles/ParticleFixtures.h"

namespace orvex::test
{
namespace
{
class CollisionTest : public ParticleTest
{
protected:
    // A system colliding with the plane y = 0 (a game object at the origin).
    ParticleSystem& MakePlaneSystem()
    {
        ParticleSystem& system = MakeStraightSystem("stream", 0.0f, 0.0f);
        GameObject& floor = MakeGameObject("floor");
        CollisionModule& collision = system.GetCollisionModule();
        collision.enabled = true;
        collision.planes[2] = PPtr<Transform>(floor.QueryComponent<Transform>());
        return system;
    }
    // One particle at y moving along y at speed with lifetime left of its
    // start lifetime, stepped by dt.
    static void StepOne(ParticleSystem& system, float y, float speed, float left, float start, float dt)
    {
        ParticleArrays& ps = system.GetParticles();
        system.PrepareFrame(dt);
        system.EmitParticles(ps, 0, 1, 0.0f, 0.0f, 0.0f);
        ps.position[0] = Vector3f(0.0f, y, 0.0f);
        ps.velocity[0] = Vector3f(0.0f, speed, 0.0f);
        ps.lifetime[0] = left;
        ps.startLifetime[0] = start;
        system.SimulateStep(ps, 0, dt);
        system.CompleteFrame();
    }
};

TEST_F(CollisionTest, APlaneReflectsWhatComesWithinTheRadiusByBounceDampenAndEnergyLoss)
{
    // Steps of 0.01 s: from y0 at the speed the particle ends the step at
    // y0 + speed / 100 before the response.
    struct Case
    {
        const char* what;
        float y0, speed, bounce, dampen, killSpeed, loss, left;
        bool alive;
        float vy, lifetime;
    } cases[] = {
        {"head-on, bounce 1", 0.105f, -10.0f, 1.0f, 0.0f, 0.0f, 0.0f, 3.0f, true, 10.0f, 2.99f},
        {"bounce 0 keeps nothing of a head-on hit", 0.105f, -10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f, true, 0.0f, 2.99f},
        {"and dies with a kill speed", 0.105f, -10.0f, 0.0f, 0.0f, 0.1f, 0.0f, 3.0f, false, 0.0f, 0.0f},
        {"dampen 1 stops it", 0.105f, -10.0f, 1.0f, 1.0f, 0.0f, 0.0f, 3.0f, true, 0.0f, 2.99f},
        {"0.005 above collides moving away", -0.005f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 3.0f, true, -1.0f, 2.99f},
        {"0.02 above does not", 0.01f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 3.0f, true, 1.0f, 2.99f},
        {"a quarter of 4 s lost", 0.105f, -10.0f, 1.0f, 0.0f, 0.0f, 0.25f, 3.0f, true, 10.0f, 1.99f},
        {"with 0.5 s left it dies", 0.105f, -10.0f, 1.0f, 0.0f, 0.0f, 0.25f, 0.5f, false, 0.0f, 0.0f},
        {"a slow survivor is not tested", 0.5f, -1.0f, 1.0f, 0.0f, 100.0f, 0.0f, 3.0f, true, -1.0f, 2.99f},
    };
    for (const Case& c : cases)
    {
        ParticleSystem& system = MakePlaneSystem();
        CollisionModule& collision = system.GetCollisionModule();
        collision.bounce = c.bounce;
        collision.dampen = c.dampen;
        collision.minKillSpeed = c.killSpeed;
        collision.energyLossOnCollision = c.loss;
        StepOne(system, c.y0, c.speed, c.left, 4.0f, 0.01f);
        ASSERT_EQ(c.alive ? 1u : 0u, system.GetParticleCount()) << c.what;
        if (!c.alive)
            continue;
        const ParticleArrays& ps = system.GetParticles();
        EXPECT_NEAR(c.vy, ps.velocity[0].y, 1e-4f) << c.what;
        EXPECT_NEAR(c.lifetime, ps.lifetime[0], 1e-5f) << c.what;
        if (c.speed < 0.0f && c.vy > 0.0f)
        {
            EXPECT_NEAR(0.01f + 0.005f, ps.position[0].y, 1e-4f)
                << c.what << ": the overshoot past the radius mirrored";
        }
    }
}

TEST_F(CollisionTest, PlanesAreTakenInTheSystemsSpaceAndUnresolvedOnesSkipped)
{
    // The system 2 above the floor simulating in local space: the plane is
    // at local y = -2.
    ParticleSystem& system = MakePlaneSystem();
    system.GetGameObject().QueryComponent<Transform>()->SetPosition(Vector3f(0, 2, 0));
    system.GetCollisionModule().planes[0] = PPtr<Transform>(InstanceID(-4242));  // names nothing
    system.PrepareFrame(0.01f);
    ASSERT_EQ(1u, system.GetState().planes.size());
    EXPECT_NEAR(1.0f, system.GetState().planes[0].normal.y, 1e-6f);
    EXPECT_NEAR(2.0f, system.GetState().planes[0].distance, 1e-6f);
    system.CompleteFrame();
    EXPECT_EQ(0u, system.GetState().planes.size()) << "released with the frame";
    StepOne(system, -1.895f, -10.0f, 3.0f, 4.0f, 0.01f);
    EXPECT_NEAR(10.0f, system.GetParticles().velocity[0].y, 1e-4f);
}

TEST_F(CollisionTest, ACollisionHandsTheCollisionSubEmittersBurstOver)
{
    ParticleSystem& system = MakePlaneSystem();
    ParticleSystem& sparks = MakeStraightSystem("sparks", 0.0f, 1.0f);
    sparks.GetEmissionModule().m_BurstCount = 1;
    sparks.GetEmissionModule().burstCounts[0] = 3;
    system.GetSubModule().enabled = true;
    system.GetSubModule().subEmitters[3] = PPtr<ParticleSystem>(&sparks);  // collision1
    StepOne(system, 0.105f, -10.0f, 3.0f, 4.0f, 0.01f);
    sparks.CompleteFrame();
    EXPECT_EQ(3u, sparks.GetParticleCount());
    EXPECT_TRUE(sparks.IsPlaying());
}

TEST(ParticleCollisionCacheTest, TheVoxelKeyQuantisesYFourTimesCoarserAndTakesBadSizesAsCellZero)
{
    using Cache = ParticleCollisionCache;
    const Vector3f east(1, 0, 0), west(-1, 0, 0), up(0, 0.2f, 0.1f);
    const uint64_t cell0 = Cache::MakeKey(Vector3f(0.1f, 0.1f, 0.1f), east, 0.5f);
    EXPECT_EQ(cell0, Cache::MakeKey(Vector3f(0.4f, 1.9f, 0.4f), Vector3f(2, 1, -2), 0.5f))
        << "y cells are 2 high for a voxel of 0.5";
    EXPECT_NE(cell0, Cache::MakeKey(Vector3f(0.6f, 0.1f, 0.1f), east, 0.5f));
    EXPECT_NE(cell0, Cache::MakeKey(Vector3f(0.1f, 0.1f, 0.1f), west, 0.5f));
    EXPECT_EQ(cell0 ^ 2u, Cache::MakeKey(Vector3f(0.1f, 0.1f, 0.1f), up, 0.5f)) << "the axis index 2 for +y";
    // A voxel size of 0 makes every coordinate infinite or NaN: cell 0; huge
    // cells saturate (both were undefined conversions).
    EXPECT_EQ(cell0, Cache::MakeKey(Vector3f(0.0f, 5.0f, -5.0f), east, 0.0f));
    EXPECT_EQ(Cache::MakeKey(Vector3f(1e20f, -1e20f, 1e20f), east, 1.0f),
              Cache::MakeKey(Vector3f(1e25f, -FLT_MAX, 1e30f), east, 1.0f));

    Cache cache;
    cache.Insert(cell0, ParticleCollisionCacheEntry{Vector3f(0, 1, 0), 0.0f, 5, 6});
    cache.Insert(cell0, ParticleCollisionCacheEntry{Vector3f(0, 1, 0), 2.0f, 7, 8});
    ASSERT_NE(nullptr, cache.Find(cell0));
    EXPECT_EQ(7, cache.Find(cell0)->colliderInstanceID) << "an insert overwrites";
    EXPECT_EQ(nullptr, cache.Find(cell0 ^ 1u));
}
}  // namespace
}  // namespace orvex::test
