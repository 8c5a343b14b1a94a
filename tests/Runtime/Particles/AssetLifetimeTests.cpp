// Sub-emitters destroyed while the frame's jobs run (between the particle
// update's two player-loop slots): the parent's job hands its deaths and
// births on through the frame's queue, so a sub-emitter that goes meanwhile
// takes nothing of the frame with it, and neither does a parent that goes.
#include <gtest/gtest.h>

#include <ostream>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "tests/Runtime/Particles/ParticleFixtures.h"

namespace orvex::test
{
namespace
{
class SubEmitterLifetimeTest;
struct SubEmitterCase
{
    const char* name;
    int slot;             // the sub-emitter module's slot: 0 birth, 4 death
    bool destroyParent;   // else the sub-emitter goes
};
void PrintTo(const SubEmitterCase& c, std::ostream* out)
{
    *out << c.name;
}

class SubEmitterLifetimeTest : public ParticleTest, public ::testing::WithParamInterface<SubEmitterCase>
{
};

const SubEmitterCase kCases[] = {
    {"DeathSubEmitterGoes", 4, false},
    {"BirthSubEmitterGoes", 0, false},
    {"ParentOfADeathSubEmitterGoes", 4, true},
    {"ParentOfABirthSubEmitterGoes", 0, true},
};

TEST_P(SubEmitterLifetimeTest, DestroyedWhileTheFramesJobsRun)
{
    const SubEmitterCase& c = GetParam();
    // Short-lived particles at a steady rate: deaths and births every frame.
    ParticleSystem& parent = MakeStraightSystem("parent", 200.0f, 3.0f);
    parent.GetInitialModule().startLifetime.SetConstant(0.05f);
    ParticleSystem& sub = MakeStraightSystem("sub", c.slot == 0 ? 50.0f : 0.0f, 1.0f);
    sub.GetEmissionModule().m_BurstCount = 1;
    sub.GetEmissionModule().burstCounts[0] = 3;
    sub.GetInitialModule().startLifetime.SetConstant(1.0f);
    parent.GetSubModule().enabled = true;
    parent.GetSubModule().subEmitters[c.slot] = PPtr<ParticleSystem>(&sub);
    parent.Play();
    for (int frame = 0; frame < 10; ++frame)
        LoopFrame(50);
    ASSERT_GT(sub.GetParticleCount(), 0u) << "the sub-emitter is fed";

    clocks->Update();
    GetPlayerLoopCallbacks().Run(kParticlesUpdateBegin);
    ParticleSystem& survivor = c.destroyParent ? sub : parent;
    DestroyObjectChecked(c.destroyParent ? &parent.GetGameObject() : &sub.GetGameObject());
    GetPlayerLoopCallbacks().Run(kParticlesUpdateEnd);
    for (int frame = 0; frame < 10; ++frame)
        LoopFrame(50);
    if (c.destroyParent)
    {
        EXPECT_GT(survivor.GetParticleCount(), 0u) << "the sub-emitter's particles live on";
    }
    else
    {
        EXPECT_EQ(0, survivor.GetSubModule().GetSubEmitterCount(c.slot == 0 ? SubModule::kBirth : SubModule::kDeath))
            << "the parent lost its sub-emitter";
        EXPECT_GT(survivor.GetParticleCount(), 0u) << "and emits on";
    }
}

INSTANTIATE_TEST_SUITE_P(SubEmitters, SubEmitterLifetimeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SubEmitterCase>& info) { return info.param.name; });
}  // namespace
}  // namespace orvex::test
