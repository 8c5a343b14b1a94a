// The 2D module as engine start-up leaves it: the manager in the registry,
// the player loop's fixed-step slot stepping the world with the settings'
// gravity (and bounded iteration counts), and the world replaced after a
// scene unload only when empty.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <cmath>
#include <cstdint>

#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "tests/support/SceneFixtures.h"

namespace orvex::test
{
namespace
{
// Runs the module's registration while the binary's globals are initialised, before the tests
// start, and the fixture asserts the flag. The fixture then puts a settings object of its own into
// the manager context. The tests change its fields and drive the module through the player loop
// slots or the scene unload callback, then read the result straight from the Box2D world. The
// context entry, the world and the fixed step outlive a test, so TearDown puts all three back.
const bool g_ModuleRegistered = (RegisterPhysics2DClasses(), true);

class Physics2DManagerTest : public SceneTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_ModuleRegistered);
        SceneTest::SetUp();
        previousStep = GetTimeManager().GetFixedDeltaTime();
        settings = static_cast<Physics2DSettings*>(
            Object::Produce(Physics2DSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        previousSettings = GetManagerFromContext(kPhysics2DSettings);
        SetManagerInContext(kPhysics2DSettings, settings);
    }
    void TearDown() override
    {
        // The former settings return to the context before the temporary ones are destroyed, so
        // the context does not point at a dead object in between.
        SetManagerInContext(kPhysics2DSettings, previousSettings);
        DestroySingleObject(settings);
        // Replacing the world also frees the bodies from MakeBody, which the tests never destroy
        // themselves.
        GetPhysics2DWorld()->CreateWorld(0.0f, -9.81f);
        GetTimeManager().SetFixedDeltaTime(previousStep);
        SceneTest::TearDown();
    }
    b2Body* MakeBody(b2BodyType type, float y)
    {
        b2BodyDef def;
        def.type = type;
        def.position.Set(0.0f, y);
        return GetWorld()->CreateBody(&def);
    }
    Physics2DSettings* settings = nullptr;
    Object* previousSettings = nullptr;
    float previousStep = 0.0f;
};

TEST_F(Physics2DManagerTest, TheFixedStepSlotDropsABodyAsTheStepRulePredicts)
{
    ASSERT_NE(nullptr, dynamic_cast<Physics2DManager*>(GetIPhysics2D())) << "the module's start-up made it";
    EXPECT_EQ(GetIPhysics2D(), GetPhysics2DManager());
    const PlayerLoopCallbacks& loop = GetPlayerLoopCallbacks();
    ASSERT_NE(nullptr, loop.slots[kPhysics2DFixedUpdate]);
    ASSERT_NE(nullptr, loop.slots[kPhysics2DPostStep]);

    settings->m_Gravity = Vector2f(0.0f, -20.0f);
    // Stored counts in the billions: each step would run them all.
    settings->m_VelocityIterations = INT32_MAX;
    settings->m_PositionIterations = INT32_MAX;
    // The fields were written directly, so OnAfterLoad has to carry the gravity into the world
    // before the first step.
    settings->OnAfterLoad(0);
    const float h = 0.02f;
    GetTimeManager().SetFixedDeltaTime(h);
    const double y0 = 10.0;
    b2Body* body = MakeBody(b2_dynamicBody, static_cast<float>(y0));
    // Box2D gives a body mass only with a fixture.
    b2CircleShape circle;
    circle.m_radius = 0.5f;
    body->CreateFixture(&circle, 1.0f);
    const int n = 50;
    for (int i = 0; i < n; ++i)
    {
        loop.Run(kPhysics2DFixedUpdate);
        loop.Run(kPhysics2DPostStep);
    }
    const double hd = h;
    // Box2D updates velocity before position, so step i moves the body by 20 * h * h * i and the
    // sum is n(n + 1) / 2 such parts. Here that is 20 * 0.0004 * 1275 = 10.2, ending at y = -0.2,
    // where the continuous formula would give 0.
    EXPECT_NEAR(y0 - 20.0 * hd * hd * n * (n + 1) / 2.0, body->GetPosition().y, 1e-4);
    EXPECT_EQ(0.0f, body->GetPosition().x);
}

TEST_F(Physics2DManagerTest, AfterASceneUnloadOnlyAnEmptyWorldIsReplacedWithTheSettingsGravity)
{
    ASSERT_TRUE(GetGlobalCallbacks().didUnloadPreviousScene.IsRegistered(&RecreateWorldIfEmpty));
    enum Leftover { kNothing, kBody, kGroundFixture };
    struct Case
    {
        Leftover leftover;
        float settingsGravityY;
        bool replaced;
        float gravityY;  // the world's afterwards
    } cases[] = {
        {kNothing, -20.0f, true, -20.0f},
        {kNothing, NAN, true, -5.0f},  // the stored gravity is not finite: the old world's stays
        {kBody, -20.0f, false, -5.0f},
        {kGroundFixture, -20.0f, false, -5.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "leftover " << c.leftover << ", stored gravity " << c.settingsGravityY);
        // Every row starts from a new world whose gravity of -5 differs from the stored -20, so
        // the value found afterwards tells which world is in place.
        GetPhysics2DWorld()->CreateWorld(0.0f, -5.0f);
        b2Body* ground = GetGroundBody();
        ground->SetGravityScale(7.0f);  // marks the old world's ground (a static body ignores it)
        if (c.leftover == kBody)
            MakeBody(b2_dynamicBody, 0.0f);
        // A fixture on the ground body counts as content too, although the body count stays at 1.
        if (c.leftover == kGroundFixture)
        {
            b2CircleShape circle;
            circle.m_radius = 1.0f;
            ground->CreateFixture(&circle, 0.0f);
        }
        settings->m_Gravity = Vector2f(0.0f, c.settingsGravityY);
        GetGlobalCallbacks().didUnloadPreviousScene.Invoke();
        // A new body has gravity scale 1, so finding 7 means the old ground body, and with it the
        // old world, is still there.
        EXPECT_EQ(c.replaced, GetGroundBody()->GetGravityScale() == 1.0f);
        EXPECT_EQ(c.gravityY, GetWorld()->GetGravity().y);
        EXPECT_EQ(c.replaced ? 1 : (c.leftover == kBody ? 2 : 1), GetWorld()->GetBodyCount());
        EXPECT_EQ(nullptr, c.replaced ? GetGroundBody()->GetFixtureList() : nullptr);
    }
}
}  // namespace
}  // namespace orvex::test
