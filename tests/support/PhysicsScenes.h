#pragma once
// Scenes for the physics tests: the physics classes registered, a fresh
// physics manager in context entry 9 and the fixed step of the time manager,
// game objects with bodies and primitive colliders, and fixed steps run the
// way the player loop runs them (its slot 6).
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/SceneFixtures.h"

namespace orvex::test
{
// Before the engine's classes are registered (static initialisation of the test program).
inline const bool g_PhysicsClassesRegistered = (RegisterPhysicsClasses(), true);

// Fresh physics settings in context entry 9 and the time manager's fixed
// step (the time manager must exist). The scene's clean-up destroys the
// manager with the test's other objects.
inline PhysicsManager& InstallPhysicsManager(float fixedDelta)
{
    GetTimeManager().SetFixedDeltaTime(fixedDelta);
    auto* manager =
        static_cast<PhysicsManager*>(Object::Produce(PhysicsManager::kClassID, 0, kMemBaseObject, kCreateDefault));
    SetManagerInContext(kPhysicsManager, manager);
    manager->OnAfterLoad(0);
    return *manager;
}

// Fixed steps through the player loop's physics slot.
inline void StepPhysics(int count)
{
    for (int i = 0; i < count; ++i)
        GetPlayerLoopCallbacks().Run(kPhysicsFixedUpdate);
}

class PhysicsTest : public SceneTest
{
protected:
    static constexpr float kFixedDelta = 0.02f;

    void SetUp() override
    {
        SceneTest::SetUp();
        ASSERT_NE(nullptr, GetKitPhysics()) << "the physics kit starts with the engine";
        manager = &InstallPhysicsManager(kFixedDelta);
    }
    void TearDown() override
    {
        SceneTest::TearDown();
        SetManagerInContext(kPhysicsManager, nullptr);
    }

    // An active game object at the position.
    static GameObject& Make(const char* name, const Vector3f& position, Transform* parent = nullptr)
    {
        GameObject& object = MakeGameObject(name, parent);
        object.QueryComponent<Transform>()->SetPosition(position);
        return object;
    }
    template<class T>
    static T& Add(GameObject& object)
    {
        return *static_cast<T*>(AddComponent(object, T::kClassID));
    }
    static BoxCollider& AddBox(GameObject& object, const Vector3f& size)
    {
        BoxCollider& box = Add<BoxCollider>(object);
        box.SetSize(size);
        return box;
    }
    static void Step(int count) { StepPhysics(count); }
    static Vector3f PositionOf(GameObject& object) { return object.QueryComponent<Transform>()->GetPosition(); }

    PhysicsManager* manager = nullptr;
};
}  // namespace orvex::test
