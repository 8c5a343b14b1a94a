// Physics components and settings come with scenes and bundles: byte 0 picks
// the class (bits 0-2: body, box, sphere, capsule, material, constant force,
// settings, box on a body's child) and the reader (native, swapped or
// converting, bits 3 and up); the rest is the object's data. What reads is
// checked and put to use as a scene uses it: on an active hierarchy beside a
// floor and a falling ball, ten fixed steps, the interpolation hook, every
// collider disabled and enabled, two more steps; the ball must stay finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzEngine.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Physics/ConstantForce.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FrameFuzzing.h"

namespace
{
const bool g_PhysicsRegistered = (RegisterPhysicsClasses(), true);

// The run's settings: one manager in context entry 9 for every input.
PhysicsManager& Settings()
{
    static PhysicsManager* manager = [] {
        if (auto* present = static_cast<PhysicsManager*>(GetManagerFromContext(kPhysicsManager)))
            return present;
        auto* made = static_cast<PhysicsManager*>(
            Object::Produce(PhysicsManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kPhysicsManager, made);
        made->OnAfterLoad(0);
        return made;
    }();
    return *manager;
}

GameObject& Holder(const char* name, const Vector3f& position)
{
    GameObject* object = CreateGameObjectWithComponents(name, "Transform", nullptr);
    if (object == nullptr)
        __builtin_trap();
    object->QueryComponent<Transform>()->SetPosition(position);
    return *object;
}

Component& Attach(Component& component, GameObject& owner)
{
    if (GameObject* previous = component.GetGameObjectPtr())
        if (const int index = previous->GetComponentIndex(&component); index >= 0)
            previous->RemoveComponentAtIndex(index);
    component.SetGameObjectInternal(nullptr);
    owner.AddComponentInternal(&component);
    component.OnAfterLoad(0);
    return component;
}

void Steps(int count)
{
    for (int i = 0; i < count; ++i)
        GetPlayerLoopCallbacks().Run(kPhysicsFixedUpdate);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(PhysicsManager::kClassID);
    PhysicsManager& settings = Settings();
    static const int kClasses[] = {Rigidbody::kClassID,      BoxCollider::kClassID,   SphereCollider::kClassID,
                                   CapsuleCollider::kClassID, PhysicMaterial::kClassID, ConstantForce::kClassID,
                                   PhysicsManager::kClassID,  BoxCollider::kClassID};
    const int choice = data[0] & 7;
    Object* object = Object::Produce(kClasses[choice], 0, kMemBaseObject, kCreateDefault);
    if (object == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*object, data + 1, size - 1, orvex::test::kAllReaders[(data[0] >> 3) % 3]);
    object->CheckConsistency();

    std::vector<GameObject*> holders;
    GameObject& floor = Holder("floor", Vector3f(0, -0.5f, 0));
    holders.push_back(&floor);
    BoxCollider& floorBox = *static_cast<BoxCollider*>(AddComponent(floor, BoxCollider::kClassID));
    floorBox.SetSize(Vector3f(20, 1, 20));
    GameObject& ball = Holder("ball", Vector3f(0.3f, 2, 0));
    holders.push_back(&ball);
    AddComponent(ball, SphereCollider::kClassID);
    AddComponent(ball, Rigidbody::kClassID);

    PhysicMaterial* material = nullptr;
    PhysicsManager* storedSettings = nullptr;
    GameObject& owner = Holder("fuzzed", Vector3f(0, 1, 0));
    holders.push_back(&owner);
    switch (choice)
    {
    case 0:
        AddComponent(owner, BoxCollider::kClassID);
        Attach(static_cast<Component&>(*object), owner);
        break;
    case 4:
        material = static_cast<PhysicMaterial*>(object);
        material->OnAfterLoad(0);
        floorBox.SetMaterial(material);
        settings.SetDefaultMaterial(material);
        material->OnAfterLoad(0);
        break;
    case 5:
        AddComponent(owner, SphereCollider::kClassID);
        AddComponent(owner, Rigidbody::kClassID);
        Attach(static_cast<Component&>(*object), owner);
        break;
    case 6:
        storedSettings = static_cast<PhysicsManager*>(object);
        SetManagerInContext(kPhysicsManager, storedSettings);
        storedSettings->OnAfterLoad(0);
        break;
    case 7:
    {
        AddComponent(owner, Rigidbody::kClassID);
        GameObject* child = CreateGameObjectWithComponents("fuzzed child", "Transform", nullptr);
        child->QueryComponent<Transform>()->SetParent(owner.QueryComponent<Transform>());
        Attach(static_cast<Component&>(*object), *child);
        break;
    }
    default: Attach(static_cast<Component&>(*object), owner); break;
    }

    Steps(10);
    GetPlayerLoopCallbacks().Run(kPhysicsInterpolate);
    std::vector<Object*> colliders;
    FindObjectsOfType(56, &colliders);
    for (Object* collider : colliders)
    {
        static_cast<Collider*>(collider)->SetEnabled(false);
        static_cast<Collider*>(collider)->SetEnabled(true);
        static_cast<Collider*>(collider)->GetBounds();
    }
    Steps(2);
    const Vector3f position = ball.QueryComponent<Transform>()->GetPosition();
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
        __builtin_trap();

    if (storedSettings != nullptr)
        SetManagerInContext(kPhysicsManager, &settings);
    settings.SetDefaultMaterial(nullptr);
    settings.UpdateDefaultMaterial();
    for (GameObject* holder : holders)
        DestroyGameObjectHierarchy(*holder);
    if (material != nullptr || storedSettings != nullptr)
        DestroySingleObject(object);
    return 0;
}
