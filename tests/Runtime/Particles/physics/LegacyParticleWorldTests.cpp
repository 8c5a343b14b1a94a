// Legacy particles as a scene brings them: written to a level, loaded through
// the background loader, stepped by the player loop's slot 26, bouncing off
// the physics module's floor with "OnParticleCollision" to both objects; and a
// one-shot emitter that destroys its object once its last particle died.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/PreloadManager.h"
#include "tests/Runtime/Particles/ParticleFixtures.h"
#include "tests/Runtime/Physics/MessageRecorder.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/PreloadFixtures.h"

namespace orvex::test
{
namespace
{
// Both tests use this fixture to drive the legacy particle slot by hand against a real physics
// world. Objects are built with Add, either kept live or written to a level and loaded back, and
// then Frames advances the clock, the slot and the delayed calls together. Collision messages land
// in the shared recorder, which is read after each frame or hooked while the slot is still
// running.
class LegacyParticleWorldTest : public ParticleTest
{
protected:
    void SetUp() override
    {
        ParticleTest::SetUp();
        // A fatal failure here ends SetUp before a manager is installed; gtest then skips the test
        // body but still runs TearDown.
        ASSERT_NE(nullptr, GetKitPhysics()) << "the physics kit starts with the engine";
        InstallPhysicsManager(0.02f);
    }
    void TearDown() override
    {
        // The physics manager leaves the context last, so it is still registered while the
        // particle objects and the objects loaded from files go.
        ParticleTest::TearDown();
        DestroyPreloadManager();
        DestroyObjectsFromFiles();
        SetManagerInContext(kPhysicsManager, nullptr);
    }
    template<class T>
    T& Add(GameObject& go)
    {
        // The cast is unchecked: T::kClassID has to name T itself, and the component has to be one
        // that can be added to go.
        return *static_cast<T*>(AddComponent(go, T::kClassID));
    }
    // Frames of exactly 1/rate seconds: slot 26, then the delayed calls.
    void Frames(int count, int rate, const std::function<void()>& each = nullptr)
    {
        clocks->SetCaptureFramerate(rate);
        for (int i = 0; i < count; ++i)
        {
            clocks->Update();
            // An update may yield a delta shorter than half a frame, below 0.01 s at rate 50; a
            // second update then supplies the full step, so the simulated time stays count / rate.
            if (clocks->GetDeltaTime() < 0.5f / rate)
                clocks->Update();
            GetPlayerLoopCallbacks().Run(kLegacyParticlesUpdate);
            GetDelayedCallManager().Update(DelayedCallManager::kRunDynamicFrameRate);
            // Runs after the delayed calls, so it sees the frame's messages and any destruction
            // those calls carried out.
            if (each)
                each();
        }
    }
};

TEST_F(LegacyParticleWorldTest, ALoadedFountainBouncesOffTheFloorTellsBothObjectsAndABurstDestroysItself)
{
    ASSERT_TRUE(g_ParticleClassesRegistered && g_PhysicsClassesRegistered);
    std::string path;
    {
        GameObject& floor = MakeGameObject("floor");
        // The box is 1 high and centred at -0.5, which puts its top at y = 0, the height the later
        // checks compare with.
        floor.GetComponentTransform().SetPosition(Vector3f(0, -0.5f, 0));
        Add<BoxCollider>(floor).SetSize(Vector3f(20, 1, 20));
        GameObject& fountain = MakeGameObject("fountain");
        fountain.GetComponentTransform().SetPosition(Vector3f(0, 1, 0));
        auto& emitter = Add<EllipsoidParticleEmitter>(fountain);
        // Equal minimum and maximum take the randomness out of the rate and the lifetime.
        emitter.m_MinEmission = emitter.m_MaxEmission = 40.0f;
        emitter.m_MinEnergy = emitter.m_MaxEnergy = 3.0f;
        emitter.m_Ellipsoid = Vector3f(0.2f, 0.2f, 0.2f);
        emitter.m_LocalVelocity = Vector3f(0, 2, 0);
        emitter.m_RandomVelocity = Vector3f(1, 0, 1);
        Add<ParticleAnimator>(fountain).m_Force = Vector3f(0, -9.81f, 0);
        auto& collider = Add<WorldParticleCollider>(fountain);
        collider.m_SendCollisionMessage = true;
        collider.m_BounceFactor = 0.5f;
        Add<ParticleRenderer>(fountain).m_StretchParticles = ParticleRenderer::kSortedBillboard;
        GameObject& burst = MakeGameObject("burst");
        burst.GetComponentTransform().SetPosition(Vector3f(4, 2, 0));
        auto& once = Add<EllipsoidParticleEmitter>(burst);
        once.m_OneShot = true;
        once.m_MinEmission = once.m_MaxEmission = 10.0f;
        // One second of life ends well inside the 2.4 s the test simulates.
        once.m_MinEnergy = once.m_MaxEnergy = 1.0f;
        Add<ParticleAnimator>(burst).m_Autodestruct = ParticleAnimator::kAutodestructOn;
        TestFileBuilder scene;
        scene.AddHierarchy(floor);
        scene.AddHierarchy(fountain);
        scene.AddHierarchy(burst);
        // Writing destroys the written objects: the level brings them back.
        path = scene.Write("legacy_fountain.level");
        // The references above are dangling from here on. The check also proves that the lookups
        // by name after the load can only find the loaded copies.
        ASSERT_EQ(nullptr, FindLoadedObjectNamed(GameObject::kClassID, "fountain"));
    }
    LoadSceneOperation* load = LoadSceneOperation::Create(path, "", 1, LoadSceneOperation::kLoadAdditive, true);
    // The bound turns a load that never finishes into a failed assertion instead of a hang.
    for (int i = 0; i < 10000 && !load->IsDone(); ++i)
        GetPreloadManager().UpdatePerFrame();
    ASSERT_TRUE(load->IsDone());
    load->Release();
    auto* fountain = static_cast<GameObject*>(FindLoadedObjectNamed(GameObject::kClassID, "fountain"));
    auto* floor = static_cast<GameObject*>(FindLoadedObjectNamed(GameObject::kClassID, "floor"));
    auto* burst = static_cast<GameObject*>(FindLoadedObjectNamed(GameObject::kClassID, "burst"));
    ASSERT_TRUE(fountain != nullptr && floor != nullptr && burst != nullptr);
    ParticleEmitter* emitter = fountain->QueryComponent<ParticleEmitter>();
    ASSERT_NE(nullptr, emitter);
    EXPECT_TRUE(emitter->IsListed()) << "listed when loaded on an active object";
    EXPECT_TRUE(fountain->QueryComponent<WorldParticleCollider>()->m_SendCollisionMessage);
    ListenForMessages(*fountain, 0);
    ListenForMessages(*floor, 0);
    RecordedMessages().clear();
    // The pointer cannot be used once the burst destroys itself, but its ID can still be looked
    // up.
    const InstanceID burstID = burst->GetInstanceID();

    int framesWithHits = 0;
    bool pairsInOrder = true;
    // 120 frames of 0.02 s make 2.4 s. A particle leaving y = 1 at 2 up lands after about 0.7 s,
    // which leaves some 85 frames in which hits can occur.
    Frames(120, 50, [&] {
        const std::vector<std::string> sent = TakeRecordedMessages("OnParticleCollision");
        if (sent.empty())
            return;
        ++framesWithHits;
        // Steps through whole pairs only; an odd message left at the end is caught by the size
        // check below. One wrong frame keeps the flag false for good.
        for (size_t k = 0; k + 1 < sent.size(); k += 2)
            pairsInOrder &= sent[k] == "fountain.OnParticleCollision(floor)" &&
                            sent[k + 1] == "floor.OnParticleCollision(fountain)";
        pairsInOrder &= sent.size() % 2 == 0;
    });
    EXPECT_GT(framesWithHits, 10);
    EXPECT_TRUE(pairsInOrder) << "one pair per hit: the particle system's object first";
    const ParticleArray& ps = emitter->GetParticles();
    // 40 a second over 2.4 s gives about 96 particles, and with 3 s of energy none has expired
    // yet.
    ASSERT_GT(ps.size(), 50u);
    int rising = 0;
    for (const Particle& p : ps)
    {
        ASSERT_GT(p.position.y, -1e-3f) << "above the floor";
        // Particles start between y = 0.8 and 1.2, so one moving up below 0.3 must have bounced.
        rising += p.position.y < 0.3f && p.velocity.y > 0.0f;
    }
    EXPECT_GT(rising, 0) << "some bounced back up";
    // The renderer was queued each frame and is visible with its particles.
    auto* renderer = fountain->QueryComponent<ParticleRenderer>();
    ASSERT_NE(nullptr, renderer);
    EXPECT_TRUE(renderer->IsQueuedForUpdate());
    // Frames runs just the particle slot and the delayed calls, so the renderer's own update is
    // called here before its visibility is read.
    renderer->FrameUpdate();
    EXPECT_TRUE(renderer->GetVisible());
    EXPECT_EQ(nullptr, FindLoadedObject(burstID)) << "the burst's object went after its last particle";
}

// A collision handler that deactivates the emitter listed after its own: the
// frame's walk skips it (it left the list) and goes on; handlers run with
// immediate destruction disallowed.
TEST_F(LegacyParticleWorldTest, AHandlerDeactivatingTheNextEmitterMidWalkIsSafe)
{
    GameObject& floor = MakeGameObject("floor");
    floor.GetComponentTransform().SetPosition(Vector3f(0, -0.5f, 0));
    Add<BoxCollider>(floor).SetSize(Vector3f(20, 1, 20));
    std::vector<ParticleEmitter*> emitters;
    for (const char* name : {"first", "second"})
    {
        GameObject& go = MakeGameObject(name);
        go.GetComponentTransform().SetPosition(Vector3f(0, 0.3f, 0));
        auto& e = Add<EllipsoidParticleEmitter>(go);
        // With no extent, the particles start at y = 0.3 and fall 0.1 a frame, reaching the floor
        // within the first few of the 20 frames.
        e.m_Ellipsoid = Vector3f(0, 0, 0);
        e.m_MinEmission = e.m_MaxEmission = 50.0f;
        e.m_LocalVelocity = Vector3f(0, -5, 0);
        Add<ParticleAnimator>(go);
        Add<WorldParticleCollider>(go).m_SendCollisionMessage = true;
        emitters.push_back(&e);
    }
    GameObject& second = emitters[1]->GetGameObject();
    bool disallowed = false;
    size_t secondBefore = 0;
    int deactivatedAtFrame = -1, frame = 0;
    MessageRecorder& recorder = ListenForMessages(emitters[0]->GetGameObject(), 0);
    recorder.onRecord = [&] {
        disallowed = IsImmediateDestroyDisallowed();
        // Only the first message acts; later hits must not overwrite the count and frame taken at
        // the moment of deactivation.
        if (second.IsActive())
        {
            secondBefore = emitters[1]->GetParticles().size();
            second.SetActive(false);
            // frame is raised after the slot has run, so a hit in the first frame stores 0 and -1
            // still means no hit.
            deactivatedAtFrame = frame;
        }
    };
    Frames(20, 50, [&] { ++frame; });
    ASSERT_GE(deactivatedAtFrame, 0) << "the first emitter's particles hit the floor";
    EXPECT_TRUE(disallowed);
    EXPECT_FALSE(emitters[1]->IsListed());
    // At 50 a second and 50 frames a second, an emitter still being walked would gain about one
    // particle a frame, so an equal count shows it was left alone.
    EXPECT_EQ(secondBefore, emitters[1]->GetParticles().size()) << "skipped in that frame and after";
    EXPECT_GT(emitters[0]->GetParticles().size(), 0u);
}
}  // namespace
}  // namespace orvex::test
