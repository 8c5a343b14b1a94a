/*
 * Swaps one test's own settings object and fixed step into the running engine. SetUp keeps the
 * earlier values and TearDown puts them back, then creates a new world. In between, a test builds
 * objects with Make, gives them colliders through AddBox or AddCircle, runs Step and reads the
 * outcome with PositionOf.
 */
#pragma once
// Scenes for the 2D physics tests: the 2D classes registered before the
// engine starts, fresh settings in context entry 16 with the fixed step of
// the time manager, game objects with 2D bodies and colliders, and fixed
// steps and smoothing run through the player loop's slots 12 and 11.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/ConstantForce2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/SceneFixtures.h"

namespace orvex::test
{
// Before the engine's classes are registered (static initialisation of the test program).
inline const bool g_Physics2DClassesRegistered = (RegisterPhysics2DClasses(), true);

class Physics2DTest : public SceneTest
{
protected:
    static constexpr float kFixedDelta = 0.02f;

    void SetUp() override
    {
        // The initialiser yields true whatever the registration does, so this fails only if that
        // static initialisation has not run yet.
        ASSERT_TRUE(g_Physics2DClassesRegistered);
        SceneTest::SetUp();
        // Saved before the next line overwrites it; read any later, it would be 0.02 and TearDown
        // would have nothing to restore.
        previousStep = GetTimeManager().GetFixedDeltaTime();
        GetTimeManager().SetFixedDeltaTime(kFixedDelta);
        previousSettings = GetManagerFromContext(kPhysics2DSettings);
        settings = static_cast<Physics2DSettings*>(
            Object::Produce(Physics2DSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kPhysics2DSettings, settings);
        settings->OnAfterLoad(0);
        manager = GetPhysics2DManagerPtr();
        // A fatal failure here makes GoogleTest skip the test body, so tests can use manager
        // without checking it for null.
        ASSERT_NE(nullptr, manager);
    }
    void TearDown() override
    {
        GetTimeManager().SetFixedDeltaTime(previousStep);
        SceneTest::TearDown();
        SetManagerInContext(kPhysics2DSettings, previousSettings);
        // The next test starts from a newly created world, not from the one this test has stepped.
        GetPhysics2DWorld()->CreateWorld(0.0f, -9.81f);
    }

    // An active game object at the position.
    static GameObject& Make(const char* name, const Vector3f& position, Transform* parent = nullptr)
    {
        GameObject& object = MakeGameObject(name, parent);
        object.QueryComponent<Transform>()->SetPosition(position);
        return object;
    }
    // T is looked up by its kClassID and the result is cast unchecked, so T must be a registered
    // component class.
    template<class T>
    static T& Add(GameObject& object)
    {
        return *static_cast<T*>(AddComponent(object, T::kClassID));
    }
    static BoxCollider2D& AddBox(GameObject& object, const Vector2f& size, const Vector2f& offset = Vector2f(0, 0))
    {
        BoxCollider2D& box = Add<BoxCollider2D>(object);
        box.m_Size = size;
        box.m_Offset = offset;
        // Size and offset are written straight into the fields, so the shapes have to be rebuilt
        // afterwards. A test that changes either field later must call this again.
        box.RecreateShapes(false, nullptr);
        return box;
    }
    static CircleCollider2D& AddCircle(GameObject& object, float radius, const Vector2f& offset = Vector2f(0, 0))
    {
        CircleCollider2D& circle = Add<CircleCollider2D>(object);
        circle.m_Radius = radius;
        circle.m_Offset = offset;
        circle.RecreateShapes(false, nullptr);
        return circle;
    }
    // Each pass is one fixed step, so at kFixedDelta Step(50) covers one second of simulated time.
    // A count of zero or less does nothing.
    static void Step(int count)
    {
        for (int i = 0; i < count; ++i)
            GetPlayerLoopCallbacks().Run(kPhysics2DFixedUpdate);
    }
    // Step does not run this slot, so a test that looks at smoothed transforms has to call Smooth
    // itself.
    static void Smooth() { GetPlayerLoopCallbacks().Run(kPhysics2DPostStep); }
    static Transform& TransformOf(GameObject& object) { return *object.QueryComponent<Transform>(); }
    static Vector3f PositionOf(GameObject& object) { return TransformOf(object).GetPosition(); }

    Physics2DSettings* settings = nullptr;
    Physics2DManager* manager = nullptr;
    Object* previousSettings = nullptr;
    float previousStep = 0.0f;
};
}  // namespace orvex::test
