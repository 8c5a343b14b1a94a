#pragma once
// Scenes for the particle tests: the particle classes in place, a time
// manager in its context entry, game objects with systems, and frames run
// directly (prepare, simulate, complete) or through the player loop's slots.
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Particles/Legacy/LegacyParticles.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/SceneFixtures.h"

namespace orvex::test
{
// Before the engine's classes are registered (static initialisation).
inline const bool g_ParticleClassesRegistered = (RegisterParticleClasses(), RegisterLegacyParticleClasses(), true);

class ParticleTest : public SceneTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_ParticleClassesRegistered);
        SceneTest::SetUp();
        clocks = static_cast<TimeManager*>(
            Object::Produce(TimeManager::GetClassIDStatic(), 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kTimeManager, clocks);
        clocks->SetTime(0.0);
        ResetAutomaticParticleSeed();
    }
    void TearDown() override
    {
        ParticleSystem::CompleteFrameUpdate();
        SceneTest::TearDown();
        SetManagerInContext(kTimeManager, nullptr);
    }

    // A game object at position with a system and the renderer its reset
    // adds; it plays on awake. Tests that change settings call Play again,
    // which restarts it with them.
    ParticleSystem& MakeSystem(const char* name, const Vector3f& position = Vector3f(0, 0, 0),
                               Transform* parent = nullptr)
    {
        GameObject& go = MakeGameObject(name, parent);
        go.QueryComponent<Transform>()->SetPosition(position);
        auto& system = *static_cast<ParticleSystem*>(AddComponent(go, ParticleSystem::kClassID));
        return system;
    }
    // A system with the shape off, emitting along +z at speed.
    ParticleSystem& MakeStraightSystem(const char* name, float rate, float speed, uint32_t seed = 7)
    {
        ParticleSystem& system = MakeSystem(name);
        system.GetShapeModule().enabled = false;
        system.GetEmissionModule().rate.SetConstant(rate);
        system.GetInitialModule().startSpeed.SetConstant(speed);
        system.GetSettings().randomSeed = seed;
        return system;
    }
    // One frame of dt on the main thread, the way the frame update runs it.
    static void Frame(ParticleSystem& system, float dt)
    {
        system.PrepareFrame(dt);
        system.SimulateFrame(system.GetParticles(), false, false, system.GetRaycastBudget(), dt);
        system.CompleteFrame();
    }
    // The time manager's clock advanced to a frame of exactly dt (capture
    // frame rate), then slots 24 and 25 as the player loop runs them.
    void LoopFrame(int rate)
    {
        clocks->SetCaptureFramerate(rate);
        clocks->Update();
        if (clocks->GetDeltaTime() < 0.5f / rate)
            clocks->Update();
        GetPlayerLoopCallbacks().Run(kParticlesUpdateBegin);
        GetPlayerLoopCallbacks().Run(kParticlesUpdateEnd);
    }

    TimeManager* clocks = nullptr;  // destroyed with every object at tear-down
};
}  // namespace orvex::test
