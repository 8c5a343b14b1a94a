#pragma once
// The base of the 2D effectors (class 248, abstract): behaviours acting on
// whatever touches the colliders of their object that have m_UsedByEffector.
// Through those colliders an effector decides which other colliders may
// touch them at all (its collider mask, asked by the contact filter), hears
// its contacts begin and be pre-solved (hooks run by the contact listener)
// and keeps the records of its current contacts, which the manager's fixed
// step hands to FixedStep before the world steps. Main thread only: the hooks
// run inside b2World::Step.
#include <cstdint>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Utilities/BitField.h"
#include "Runtime/Utilities/dynamic_array.h"

class b2Body;
class b2Contact;
class b2Fixture;
struct b2Vec2;
class Collider2D;
class CollisionListener2D;

// One side of one Box2D contact as an effector sees it.
struct EffectorContact
{
    b2Body* effectorBody = nullptr;
    Collider2D* effectorCollider = nullptr;
    b2Fixture* effectorFixture = nullptr;
    int32_t effectorChildIndex = 0;
    b2Body* otherBody = nullptr;
    Collider2D* otherCollider = nullptr;
    b2Fixture* otherFixture = nullptr;
    int32_t otherChildIndex = 0;
    b2Contact* contact = nullptr;
    bool effectorIsA = false;  // the effector's fixture is the contact's fixture A
};

// The effectors' xorshift128 generator: seed 0 extended by x -> x * 1812433253 + 1.
struct EffectorRandom
{
    uint32_t x = 0, y = 1, z = 1812433254u, w = 1900727103u;

    uint32_t Next()
    {
        const uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        return w;
    }
    // In [0, 1]: the factor is the single-precision 1/8388607, so 1 itself can come out.
    float NextUnit() { return static_cast<float>(Next() & 0x7FFFFFu) * 1.1920930e-7f; }
};

class Effector2D : public Behaviour
{
    REGISTER_DERIVED_ABSTRACT_CLASS(Effector2D, Behaviour, 248)
    DECLARE_OBJECT_SERIALIZE()
public:
    Effector2D(MemLabelId label, ObjectCreationMode mode);
    ~Effector2D() override;
    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    virtual void OnContactBegin(const EffectorContact& contact) = 0;
    virtual void OnContactPreSolve(const EffectorContact& contact) = 0;
    virtual void FixedStep(float fixedDeltaTime) = 0;
    // Whether the effector records its contacts (and so is in the manager's list).
    virtual bool KeepsContacts() const = 0;
    virtual bool RejectsAllColliders() const { return false; }
    // After loading: the colliders that use the effector are filtered anew.
    virtual void RefreshColliders();

    // Whether the manager's step has work for the effector.
    virtual bool HasTrackedContacts() const { return !m_Contacts.empty(); }
    const dynamic_array<EffectorContact>& GetTrackedContacts() const { return m_Contacts; }
    // The first record of the contact leaves; false when there is none.
    bool RemoveTrackedContact(const b2Contact* contact);
    // The world is going: its contacts go with it.
    void ForgetTrackedContacts() { m_Contacts.clear(); }
    Effector2DNode& GetManagerNode() { return m_ManagerNode; }

    // The listener's hooks, for a contact whose fixtures belong to colliders.
    static void HandleBeginContact(b2Contact& contact, CollisionListener2D& listener);
    static void HandlePreSolve(b2Contact& contact);
    // The filter's say when either collider uses an effector with its mask on.
    static bool FilterContact(const Collider2D& a, const Collider2D& b);
    static bool AcceptsCollider(const Collider2D& self, const Collider2D& other);
    // Whether the collider's contacts go by its effector's mask.
    static bool UsesColliderMask(const Collider2D& collider);

    bool m_UseColliderMask = true;
    BitField m_ColliderMask = BitField(0xFFFFFFFFu);

protected:
    // The force application of Box2D's ApplyForce (waking the body), dynamic bodies only.
    static void ApplyForce(b2Body& body, const b2Vec2& force, const b2Vec2& point);
    // Linear and angular drag over the fixed step (kinematic bodies too, static ones never).
    static void ApplyDrag(b2Body& body, float drag, float angularDrag, float fixedDeltaTime);
    // The centre of the bounding box of the fixture's child shape at its body's pose.
    static b2Vec2 ShapeBoundsCentre(const b2Fixture& fixture, int32_t childIndex);

    EffectorRandom m_Random;

private:
    // Out of the listener's records, then the own records cleared.
    void ForgetRecords();

    dynamic_array<EffectorContact> m_Contacts;
    Effector2DNode m_ManagerNode;
};

// The five effector classes into the registry, in place of their placeholders.
void RegisterEffector2DClasses();
