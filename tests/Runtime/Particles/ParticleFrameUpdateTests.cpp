// The module's frame update through the player loop's slots 24 and 25: the
// list of systems, the two job groups on the workers, the ray-cast budget,
// retirement, and the module's registration.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/Camera/QualitySettings.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "tests/Runtime/Particles/ParticleFixtures.h"

namespace orvex::test
{
namespace
{
class ParticleFrameUpdateTest : public ParticleTest
{
protected:
    void SetUp() override
    {
        ParticleTest::SetUp();
        quality = static_cast<QualitySettings*>(
            Object::Produce(QualitySettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        quality->Reset();
        SetManagerInContext(kQualitySettings, quality);
    }
    void TearDown() override
    {
        ParticleTest::TearDown();
        SetManagerInContext(kQualitySettings, nullptr);
    }
    void SetBudget(int budget)
    {
        quality->GetLevels()[static_cast<size_t>(quality->GetCurrentIndex())].particleRaycastBudget = budget;
    }
    // A world-colliding system of quality q holding count particles.
    ParticleSystem& MakeColliding(const char* name, int q, size_t count)
    {
        ParticleSystem& system = MakeStraightSystem(name, 0.0f, 0.0f);
        system.GetCollisionModule().enabled = true;
        system.GetCollisionModule().type = CollisionModule::kWorld;
        system.GetCollisionModule().quality = q;
        system.GetInitialModule().startLifetime.SetConstant(100.0f);
        system.Play();
        system.EmitParticles(system.GetParticles(), 0, static_cast<uint32_t>(count), 0.0f, 0.0f, 0.0f);
        return system;
    }

    QualitySettings* quality = nullptr;
};

TEST_F(ParticleFrameUpdateTest, TheModuleFillsItsSlotsAndItsInterface)
{
    ASSERT_NE(nullptr, GetIParticleSystem());
    EXPECT_EQ(&ParticleSystem::StartFrameUpdate, GetPlayerLoopCallbacks().slots[kParticlesUpdateBegin]);
    EXPECT_EQ(&ParticleSystem::FinishFrameUpdate, GetPlayerLoopCallbacks().slots[kParticlesUpdateEnd]);
    ASSERT_NE(nullptr, ParticleSystem::GetActiveSystems());
    // The list-5 callback runs a whole update outside the loop.
    ParticleSystem& system = MakeStraightSystem("ps", 100.0f, 1.0f);
    system.Play();
    clocks->SetCaptureFramerate(50);
    clocks->Update();
    clocks->Update();
    GetGlobalCallbacks().didLoadScene.Invoke();
    EXPECT_GT(system.GetParticleCount(), 0u);
}

TEST_F(ParticleFrameUpdateTest, ATinyFrameSchedulesNothingAndLeavesTheParticles)
{
    ParticleSystem& system = MakeStraightSystem("ps", 100.0f, 1.0f);
    system.Play();
    LoopFrame(50);
    const size_t count = system.GetParticleCount();
    ASSERT_GT(count, 0u);
    const Vector3f first = system.GetParticles().position[0];
    clocks->SetCaptureFramerate(100000);
    clocks->Update();
    ASSERT_LT(clocks->GetDeltaTime(), 1e-4f);
    GetPlayerLoopCallbacks().Run(kParticlesUpdateBegin);
    EXPECT_FALSE(ParticleSystem::GetActiveSystems()->jobsPending);
    GetPlayerLoopCallbacks().Run(kParticlesUpdateEnd);
    EXPECT_EQ(count, system.GetParticleCount());
    EXPECT_EQ(first, system.GetParticles().position[0]);
}

TEST_F(ParticleFrameUpdateTest, ADeactivatedSystemLeavesTheListAndIsNotSimulated)
{
    ParticleSystem& kept = MakeStraightSystem("kept", 100.0f, 1.0f);
    ParticleSystem& dropped = MakeStraightSystem("dropped", 100.0f, 1.0f);
    kept.Play();
    dropped.Play();
    LoopFrame(50);
    ASSERT_TRUE(dropped.IsListed());
    // Deactivating clears it at once; an inactive parent's child is dropped by slot 24.
    GameObject& parent = MakeGameObject("parent");
    ParticleSystem& child = MakeSystem("child", Vector3f(), parent.QueryComponent<Transform>());
    child.Play();
    ASSERT_TRUE(child.IsListed());
    dropped.GetGameObject().Deactivate();
    EXPECT_FALSE(dropped.IsListed());
    EXPECT_EQ(0u, dropped.GetParticleCount());
    parent.Deactivate();
    const float before = child.GetState().systemTime;
    LoopFrame(50);
    EXPECT_FALSE(child.IsListed());
    EXPECT_EQ(before, child.GetState().systemTime);
    EXPECT_TRUE(kept.IsListed());
    EXPECT_EQ(ParticleSystem::GetActiveSystems()->systems.size(), 1u);
}

TEST_F(ParticleFrameUpdateTest, TheBudgetIsSharedInTwoPassesAmongMediumAndLowSystems)
{
    SetBudget(100);
    ParticleSystem& a = MakeColliding("a", 1, 10);
    ParticleSystem& b = MakeColliding("b", 1, 50);
    ParticleSystem& c = MakeColliding("c", 1, 200);
    ParticleSystem& high = MakeColliding("high", 0, 70);
    ParticleSystem::DistributeRaycastBudget();
    EXPECT_EQ(10, a.GetRaycastBudget());
    EXPECT_EQ(50, b.GetRaycastBudget());
    EXPECT_EQ(40, c.GetRaycastBudget());
    EXPECT_EQ(70, high.GetRaycastBudget()) << "quality High casts for every particle";
}

TEST_F(ParticleFrameUpdateTest, ALowQualitySystemCastsOnOneFrameInFive)
{
    SetBudget(1000);
    ParticleSystem& low = MakeColliding("low", 2, 30);
    std::vector<int64_t> budgets;
    for (int frame = 0; frame < 12; ++frame)
    {
        ParticleSystem::DistributeRaycastBudget();
        budgets.push_back(low.GetRaycastBudget());
    }
    EXPECT_EQ((std::vector<int64_t>{0, 0, 0, 0, 30, 0, 0, 0, 0, 30, 0, 0}), budgets);
}

// Systems stepped as jobs end where the same systems stepped on the main
// thread end; collision systems are complete when slot 24 returns.
TEST_F(ParticleFrameUpdateTest, FortySystemsOnTheWorkersMatchTheirMainThreadTwins)
{
    std::vector<ParticleSystem*> jobs, twins;
    for (int i = 0; i < 40; ++i)
    {
        for (std::vector<ParticleSystem*>* list : {&jobs, &twins})
        {
            ParticleSystem& system = MakeStraightSystem(list == &jobs ? "job" : "twin", 200.0f + i, 1.0f + i,
                                                         100 + static_cast<uint32_t>(i));
            system.GetShapeModule().enabled = true;
            system.GetInitialModule().gravityModifier = 1.0f;
            system.GetEmissionModule().m_BurstCount = 1;
            system.GetEmissionModule().burstCounts[0] = 50;
            if (i % 4 == 0)
            {
                system.GetCollisionModule().enabled = true;
                system.GetCollisionModule().type = CollisionModule::kPlanes;
            }
            system.Play();
            list->push_back(&system);
        }
    }
    for (ParticleSystem* twin : twins)
        ParticleSystem::RemoveFromActiveList(*twin);
    for (int frame = 0; frame < 10; ++frame)
    {
        clocks->SetCaptureFramerate(30);
        clocks->Update();
        if (clocks->GetDeltaTime() < 0.01f)
            clocks->Update();
        GetPlayerLoopCallbacks().Run(kParticlesUpdateBegin);
        // The collision group finished inside slot 24: its systems' particles
        // are readable at once (their completion still waits for slot 25).
        EXPECT_GT(jobs[0]->GetParticleCount(), 0u);
        GetPlayerLoopCallbacks().Run(kParticlesUpdateEnd);
        for (ParticleSystem* twin : twins)
            Frame(*twin, clocks->GetDeltaTime());
    }
    for (int i = 0; i < 40; ++i)
    {
        const ParticleArrays& a = jobs[i]->GetParticles();
        const ParticleArrays& b = twins[i]->GetParticles();
        ASSERT_EQ(b.Count(), a.Count()) << i;
        for (size_t k = 0; k < a.Count(); ++k)
            ASSERT_EQ(b.position[k], a.position[k]) << i << " " << k;
        EXPECT_EQ(twins[i]->GetState().maxBounds, jobs[i]->GetState().maxBounds);
    }
}

// rate 10, speed 2 along +z, gravity, fixed seed, shape off: after 50 frames
// of 0.02 s each particle is where its emission offset in its step and the
// integrator's steps, replayed in double, put it.
TEST_F(ParticleFrameUpdateTest, EveryParticleIsWhereItsBirthAndTheStepsReplayedInDoublePutIt)
{
    ParticleSystem& system = MakeStraightSystem("fountain", 10.0f, 2.0f, 1234);
    system.GetInitialModule().gravityModifier = 1.0f;
    system.GetInitialModule().startLifetime.SetConstant(5.0f);
    system.Play();
    // The replay: the emission pair as the module carries it, each birth's
    // offset o in its step, then whole steps.
    struct Born
    {
        double z, y, vy;
    };
    std::vector<Born> expected;
    const double g = -9.81, step = 0.02;
    float spacing = 0.0f, remainder = 0.0f;
    float time = 0.0f;
    for (int frame = 1; frame <= 50; ++frame)
    {
        LoopFrame(50);
        // Existing particles take the whole step: velocity, then position.
        for (Born& b : expected)
        {
            b.vy += g * step;
            b.y += b.vy * step;
            b.z += 2.0 * step;
        }
        const float before = time;
        time += static_cast<float>(step);
        uint32_t total = 0, rate = 0;
        system.GetEmissionModule().ComputeEmissionCount(spacing, remainder, Vector3f(), before, time,
                                                        static_cast<float>(step), 5.0f, total, rate);
        for (uint32_t k = 0; k < total; ++k)
        {
            const double o = std::clamp((static_cast<double>(k) + remainder) * spacing, 0.0, 1.0);
            Born b{0.0, 0.0, 0.0};
            b.vy = g * o * step;
            b.y = b.vy * o * step;
            b.z = 2.0 * o * step;
            expected.push_back(b);
        }
    }
    const ParticleArrays& ps = system.GetParticles();
    ASSERT_EQ(expected.size(), ps.Count());
    ASSERT_GE(ps.Count(), 9u) << "ten per second, within the remainder's rounding";
    // Particles are never killed here, so they keep their birth order.
    for (size_t i = 0; i < ps.Count(); ++i)
    {
        EXPECT_NEAR(expected[i].z, ps.position[i].z, 1e-4) << i;
        EXPECT_NEAR(expected[i].y, ps.position[i].y, 1e-4) << i;
        EXPECT_EQ(0.0f, ps.position[i].x);
    }
}
}  // namespace
}  // namespace orvex::test
