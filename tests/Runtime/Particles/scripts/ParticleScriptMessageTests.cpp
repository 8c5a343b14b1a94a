// A fountain played by the player's frame bouncing off a floor collider:
// the scripts of both game objects receive "OnParticleCollision" with the
// other game object, and a handler destroying the fountain is refused the
// immediate road and takes effect after the messages.
#include "tests/Runtime/Mono/components/ComponentFixture.h"

#include <string>
#include <vector>

#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PhysicsScenes.h"

namespace particle_script_tests
{
using namespace component_tests;

const bool g_Registered = (RegisterParticleClasses(), true);

// The game object a script's method received, by name.
std::string NameOf(ScriptingObjectPtr wrapper)
{
    Object* native = wrapper != nullptr ? static_cast<Object*>(ScriptingObjectGetCachedPtr(wrapper)) : nullptr;
    if (native == nullptr)
        return "null";
    return native->IsDerivedFrom<GameObject>() ? static_cast<GameObject*>(native)->GetName() : "not a game object";
}

class ParticleScriptMessageTest : public ScriptComponentTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_Registered && orvex::test::g_PhysicsClassesRegistered);
        ScriptComponentTest::SetUp();
        ASSERT_NE(nullptr, GetKitPhysics()) << "the physics kit starts with the engine";
        orvex::test::InstallPhysicsManager(0.02f);
        ResetAutomaticParticleSeed();
    }
    void TearDown() override
    {
        ParticleSystem::CompleteFrameUpdate();
        ScriptComponentTest::TearDown();
        SetManagerInContext(kPhysicsManager, nullptr);
    }
    // A floor whose top is y = 0 and, above it, a fountain pointing up with
    // the physics module's gravity, colliding with the world and sending
    // its collision messages.
    ParticleSystem& MakeFountainOverFloor()
    {
        floor = &orvex::test::MakeGameObject("floor");
        floor->QueryComponent<Transform>()->SetPosition(Vector3f(0, -0.5f, 0));
        static_cast<BoxCollider*>(AddComponent(*floor, BoxCollider::kClassID))->SetSize(Vector3f(20, 1, 20));
        GameObject& go = orvex::test::MakeGameObject("fountain");
        go.QueryComponent<Transform>()->SetPosition(Vector3f(0, 0.5f, 0));
        go.QueryComponent<Transform>()->SetRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), -1.5707964f));
        auto& fountain = *static_cast<ParticleSystem*>(AddComponent(go, ParticleSystem::kClassID));
        fountain.GetSettings().looping = true;
        fountain.GetSettings().moveWithTransform = false;  // world space: positions are world points
        fountain.GetShapeModule().radius = 0.1f;
        fountain.GetInitialModule().gravityModifier = 1.0f;
        fountain.GetInitialModule().startSpeed.SetConstant(3.0f);
        fountain.GetInitialModule().startLifetime.SetConstant(1.5f);
        fountain.GetEmissionModule().rate.SetConstant(40.0f);
        CollisionModule& collision = fountain.GetCollisionModule();
        collision.enabled = true;
        collision.type = CollisionModule::kWorld;
        collision.quality = CollisionModule::kHigh;
        collision.bounce = 0.5f;
        collision.collisionMessages = true;
        fountain.Play();
        return fountain;
    }
    // A script whose OnParticleCollision(GameObject) records what it got and
    // then runs then.
    static ScriptingClassPtr Receiver(const char* name, std::function<void(ScriptingObjectPtr)> then = nullptr)
    {
        return Script(name, {MethodSpec{"OnParticleCollision",
                                        [then](MonoBehaviour*, const ScriptingArguments& arguments) -> ScriptingObjectPtr {
                                            Calls().push_back(NameOf(arguments.GetObject(0)));
                                            if (then)
                                                then(arguments.GetObject(0));
                                            return nullptr;
                                        },
                                        {EngineClass("GameObject")}}});
    }

    GameObject* floor = nullptr;
};

TEST_F(ParticleScriptMessageTest, BothScriptsReceiveTheOtherGameObjectOncePerFrameOfHits)
{
    ParticleSystem& fountain = MakeFountainOverFloor();
    AddScript(*floor, Receiver("FloorSplash"));
    AddScript(fountain.GetGameObject(), Receiver("FountainSplash"));
    int framesWithHits = 0;
    for (int frame = 0; frame < 48; ++frame)
    {
        const CallList calls = Frame();
        CallList messages;
        for (size_t i = 0; i + 1 < calls.size(); ++i)
            if (calls[i].find(".OnParticleCollision") != std::string::npos)
                messages.push_back(calls[i] + "(" + calls[i + 1] + ")");
        if (messages.empty())
            continue;
        ++framesWithHits;
        ASSERT_EQ((CallList{"FountainSplash.OnParticleCollision(floor)", "FloorSplash.OnParticleCollision(fountain)"}),
                  messages)
            << "one pair a frame, the fountain's first, frame " << frame;
    }
    EXPECT_GT(framesWithHits, 10) << "the fountain keeps landing in three seconds";
    for (size_t i = 0; i < fountain.GetParticleCount(); ++i)
        ASSERT_GT(fountain.GetParticles().position[i].y, -1e-3f) << "above the floor";
}

// The floor's handler destroys the fountain: the immediate road is refused
// while the events are walked, Destroy takes it away after them, and the
// frames go on without it.
TEST_F(ParticleScriptMessageTest, AHandlerDestroyingTheFountainTakesEffectAfterTheMessages)
{
    ParticleSystem& fountain = MakeFountainOverFloor();
    const InstanceID fountainID = fountain.GetGameObject().GetInstanceID();
    AddScript(*floor, Receiver("FloorBreaker", [](ScriptingObjectPtr other) {
                  Object* native = static_cast<Object*>(ScriptingObjectGetCachedPtr(other));
                  DestroyObjectChecked(native);
                  DestroyObjectDelayed(native, 0.0f);
              }));
    orvex::test::LogCapture log;
    int frame = 0;
    while (FindLoadedObject(fountainID) != nullptr && frame < 48)
    {
        Frame();
        ++frame;
    }
    EXPECT_EQ(nullptr, FindLoadedObject(fountainID)) << "destroyed after its first hit";
    EXPECT_EQ(1u, log.LogEntriesContaining("Destroying GameObjects immediately is not permitted").size())
        << log.AllText();
    Calls().clear();
    for (int i = 0; i < 4; ++i)
        Frame();
    EXPECT_TRUE(Calls().empty()) << "no messages from a system that is gone";
}
}  // namespace particle_script_tests
