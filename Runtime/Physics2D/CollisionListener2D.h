#pragma once
// The world's contact listener and contact filter, held by the world object.
// So far the listener keeps no records (marking, dropping and reporting do
// nothing). The filter decides by the colliders (their enabled flags, the
// layer matrix and the ignored pairs), not by Box2D's filter bits. Main
// thread only: Box2D calls both from inside b2World::Step.
#include <box2d/box2d.h>

class Collider2D;
class Rigidbody2D;

class CollisionListener2D : public b2ContactListener
{
public:
    // A collider's fixtures are about to go: its records are re-marked
    // (kept for the rebuilt fixtures when contacts are preserved).
    void MarkColliderContacts(const Collider2D& collider, bool preserveContacts);
    // Every record of the collider, or of the body, dropped.
    void RemoveColliderContacts(const Collider2D& collider);
    void RemoveRigidbodyContacts(const Rigidbody2D& body);
    // The step's collision and trigger messages.
    void ReportContacts();
};

class ContactFilter2D : public b2ContactFilter
{
public:
    bool ShouldCollide(b2Fixture* fixtureA, b2Fixture* fixtureB) override;
};
