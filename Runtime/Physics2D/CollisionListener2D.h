#pragma once
// The world's contact listener and contact filter, held by the world object.
// The listener folds Box2D's per-fixture contacts into one record per pair of
// colliders and, after each step, sends the pairs' enter, stay and exit
// messages. The filter decides by the colliders (their enabled flags, the
// layer matrix and the ignored pairs), not by Box2D's filter bits. Main
// thread only: Box2D calls both from inside b2World::Step.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <box2d/box2d.h>

#include "Runtime/Math/Vector2.h"
#include "Runtime/Mono/ScriptingTypes.h"

class Collider2D;
class Effector2D;
class Rigidbody2D;

// One pair of touching colliders, and the parameter of the collision messages.
struct Collision2DReport
{
    enum State
    {
        kNone = 0,
        kEntered = 1,
        kExited = 2,
        kStaying = 3,
        kSuspended = 4,
    };

    Rigidbody2D* rigidbodyA = nullptr;  // null on the ground body
    Rigidbody2D* rigidbodyB = nullptr;
    Collider2D* colliderA = nullptr;  // in the order of the contact that began the pair
    Collider2D* colliderB = nullptr;
    int pointCount = 0;
    int touchCount = 0;  // touching Box2D contacts between the two colliders
    Vector2f normal = Vector2f(0.0f, 0.0f);  // from A towards B
    Vector2f points[2] = {Vector2f(0.0f, 0.0f), Vector2f(0.0f, 0.0f)};
    float separations[2] = {0.0f, 0.0f};
    Vector2f relativeVelocity = Vector2f(0.0f, 0.0f);  // B's minus A's at the first point
    int state = kNone;
    bool swapped = false;  // set while the A side receives the record
    bool trigger = false;
    bool reported = false;
    bool enabled = true;
};

// The managed Collision2D of a record as its receiving side sees it: side A
// (swapped) gets B's body and collider with the normal and relative velocity
// negated, side B A's as stored. Null while the managed layer has no
// Collision2D or ContactPoint2D class.
ScriptingObjectPtr CreateScriptingCollision2D(const Collision2DReport& report);

class CollisionListener2D : public b2ContactListener
{
public:
    CollisionListener2D();
    ~CollisionListener2D() override;
    CollisionListener2D(const CollisionListener2D&) = delete;
    CollisionListener2D& operator=(const CollisionListener2D&) = delete;

    void BeginContact(b2Contact* contact) override;
    void EndContact(b2Contact* contact) override;
    void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override;

    // A collider's fixtures are about to go: its pairs are suspended while the
    // shapes are rebuilt (preserveContacts), else dropped; its queued records
    // are cancelled either way.
    void MarkColliderContacts(const Collider2D& collider, bool preserveContacts);
    // Every pair of the collider, or of the body, removed; queued records cancelled.
    void RemoveColliderContacts(const Collider2D& collider);
    void RemoveRigidbodyContacts(const Rigidbody2D& body);
    // The step's collision and trigger messages, in the table's slot order.
    void ReportContacts();

    // The pair of the two colliders (either order), or null.
    const Collision2DReport* FindPair(const Collider2D& a, const Collider2D& b) const;
    size_t GetPairCount() const { return m_Used; }

    // An effector recorded the contact: its end takes the record out of that
    // effector, whichever effector its colliders cache by then.
    void NoteEffectorRecord(const b2Contact& contact, Effector2D& effector);
    // The effector is going with its records: the listener forgets it.
    void ForgetEffector(const Effector2D& effector);
    // The world is going: effectors forget their records, contacts their marks.
    void ForgetWorldContacts();
    size_t GetSlotCount() const { return m_Slots.size(); }

private:
    struct Slot
    {
        enum Mark : uint8_t
        {
            kEmpty,
            kFull,
            kRemoved,  // reusable by insertions; probes pass over it
        };
        Collision2DReport record;
    };
    struct Key
    {
        int32_t low = 0;  // the lower instance ID first
        int32_t high = 0;
    };

    static uint32_t Hash(int32_t low, int32_t high);
    size_t FindSlot(int32_t low, int32_t high) const;  // the slot count when absent
    Collision2DReport& Insert(int32_t low, int32_t high);
    void RemoveAt(size_t slot);
    void Resize(size_t slotCount);
    // After removals (and once a walk ends): back down while under a fifth is in use.
    void ShrinkIfSparse();
    size_t FindContactSlot(b2Contact& contact) const;  // the slot count when absent
    Collision2DReport* FindContactPair(b2Contact& contact);
    // Removes the pairs and cancels the queued records the predicate holds.
    template<class Predicate>
    void RemoveContactsWhere(Predicate holds);
    // changeStops: the settings' m_ChangeStopsCallbacks, read once per report.
    void Send(Collision2DReport& record, bool changeStops);

    std::vector<Slot> m_Slots;
    // Each slot's mark, apart from the slots: walks and probes pass over
    // empty slots without touching their records.
    std::vector<uint8_t> m_Marks;
    // Each slot's key, apart from the records too: a probe reads only marks and keys.
    std::vector<Key> m_Keys;
    size_t m_Used = 0;
    int m_Walking = 0;  // resizes wait while the table is walked
    std::vector<Collision2DReport> m_Queue;
    // The effectors (once per record) that recorded each contact; an
    // effector that goes takes itself out first.
    std::unordered_map<const b2Contact*, std::vector<Effector2D*>> m_EffectorRecords;
};

class ContactFilter2D : public b2ContactFilter
{
public:
    bool ShouldCollide(b2Fixture* fixtureA, b2Fixture* fixtureB) override;
};
