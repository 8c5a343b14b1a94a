#include "Runtime/Physics2D/CollisionListener2D.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"

void CollisionListener2D::MarkColliderContacts(const Collider2D&, bool)
{
}

void CollisionListener2D::RemoveColliderContacts(const Collider2D&)
{
}

void CollisionListener2D::RemoveRigidbodyContacts(const Rigidbody2D&)
{
}

void CollisionListener2D::ReportContacts()
{
}

bool ContactFilter2D::ShouldCollide(b2Fixture* fixtureA, b2Fixture* fixtureB)
{
    if (fixtureA->GetBody()->GetType() != b2_dynamicBody && fixtureB->GetBody()->GetType() != b2_dynamicBody &&
        !fixtureA->IsSensor() && !fixtureB->IsSensor())
        return false;
    const auto* a = reinterpret_cast<const Collider2D*>(fixtureA->GetUserData().pointer);
    const auto* b = reinterpret_cast<const Collider2D*>(fixtureB->GetUserData().pointer);
    // Fixtures made directly on the world, not by a collider, take Box2D's own rule.
    if (a == nullptr || b == nullptr)
        return b2ContactFilter::ShouldCollide(fixtureA, fixtureB);
    if (!a->GetEnabled() || !b->GetEnabled())
        return false;
    // The effectors' own collider masks come with the effectors.
    const GameObject* objectA = a->GetGameObjectPtr();
    const GameObject* objectB = b->GetGameObjectPtr();
    if (const Physics2DSettings* settings = GetPhysics2DSettingsPtr())
        if (objectA != nullptr && objectB != nullptr &&
            settings->GetIgnoreLayerCollision(static_cast<int>(objectA->GetLayer() & 31),
                                              static_cast<int>(objectB->GetLayer() & 31)))
            return false;
    const Physics2DManager* manager = GetPhysics2DManagerPtr();
    return manager == nullptr || !manager->IsCollisionIgnored(a, b);
}
