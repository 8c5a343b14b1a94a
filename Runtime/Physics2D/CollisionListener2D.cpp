/*
 * Gathers Box2D's contact callbacks into one record per pair of colliders and later turns the
 * records into enter, stay and exit messages. BeginContact, PreSolve and EndContact find a pair's
 * record by its two instance IDs, smaller first, in an open-addressed hash table and update its
 * state, touch count and contact points. ReportContacts then copies the records that are due into
 * a queue and sends from there. Colliders and bodies that change or go mark or remove their
 * records in both places, even while messages are being sent. The contact filter at the end
 * decides which fixtures may meet at all.
 */
#include "Runtime/Physics2D/CollisionListener2D.h"

#include <algorithm>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Misc/PhysicsHelpers.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Physics2D/Box2DBuild.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Effector2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DMath.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

using physics2d::FixtureCollider;
using physics2d::VelocityAt;

namespace
{
// Must be a power of two: slots are picked with a mask of size minus one, and resizing doubles or
// halves from here.
constexpr size_t kMinimumSlots = 32;

bool ColliderLive(const Collider2D* collider)
{
    const GameObject* object = collider != nullptr ? collider->GetGameObjectPtr() : nullptr;
    return object != nullptr && object->IsActive() && collider->GetEnabled();
}

bool Holds(const Collision2DReport& record, const Collider2D& collider)
{
    return record.colliderA == &collider || record.colliderB == &collider;
}

bool HoldsBody(const Collision2DReport& record, const Rigidbody2D& body)
{
    return record.rigidbodyA == &body || record.rigidbodyB == &body;
}

}  // namespace

// The three vectors are parallel: one index names a slot's record, its mark and its key, so they
// must keep the same length.
CollisionListener2D::CollisionListener2D()
    : m_Slots(kMinimumSlots), m_Marks(kMinimumSlots, Slot::kEmpty), m_Keys(kMinimumSlots)
{
}

CollisionListener2D::~CollisionListener2D() = default;

uint32_t CollisionListener2D::Hash(int32_t low, int32_t high)
{
    // Unsigned, so that overflow wraps. The order of the two IDs affects the result, which is why
    // callers put the smaller first.
    const uint32_t l = static_cast<uint32_t>(low);
    const uint32_t h = static_cast<uint32_t>(high);
    const uint32_t h1 = l + (l << 12) + 0x7ED55D16u;
    const uint32_t h2 = h1 ^ h ^ (h1 >> 19) ^ 0xC761C23Cu;
    const uint32_t h3 = h2 + (h2 << 5);
    return (h3 + 0xE9F8CC1Du) ^ ((h3 + 0x165667B1u) << 9);
}

// Returns the slot count when the pair is absent. An empty slot ends the search but a removed one
// does not, and the step limit ends it in a table with no empty slot left. From slot 5 the probe
// goes to 6, 8 and 11.
size_t CollisionListener2D::FindSlot(int32_t low, int32_t high) const
{
    const size_t mask = m_Slots.size() - 1;
    size_t at = Hash(low, high) & mask;
    // Triangular steps visit every slot of a power-of-two table once.
    for (size_t k = 1; k <= m_Slots.size(); ++k)
    {
        if (m_Marks[at] == Slot::kEmpty)
            break;
        if (m_Marks[at] == Slot::kFull && m_Keys[at].low == low && m_Keys[at].high == high)
            return at;
        at = (at + k) & mask;
    }
    return m_Slots.size();
}

// The pair must not be in the table yet, since no search for it is made here. Outside a walk the
// table stays at most half full: with 32 slots the 17th record doubles it to 64. The returned
// reference holds until the next resize.
Collision2DReport& CollisionListener2D::Insert(int32_t low, int32_t high)
{
    // Growth waits for a walk to end while a free slot remains.
    if ((m_Used + 1) * 2 > m_Slots.size() && (m_Walking == 0 || m_Used + 1 >= m_Slots.size()))
        Resize(m_Slots.size() * 2);
    const size_t mask = m_Slots.size() - 1;
    size_t at = Hash(low, high) & mask;
    // Removed slots are reused as well as empty ones. The loop ends because the growth rule above
    // leaves at least one slot that is not full.
    for (size_t k = 1; m_Marks[at] == Slot::kFull; ++k)
        at = (at + k) & mask;
    m_Marks[at] = Slot::kFull;
    m_Keys[at] = {low, high};
    m_Slots[at].record = Collision2DReport();
    ++m_Used;
    return m_Slots[at].record;
}

void CollisionListener2D::RemoveAt(size_t at)
{
    // Marked removed, not empty, so that probes still pass over it: if two pairs hash to slot 5
    // and the second sits in 6, an empty 5 would hide it. No other record moves, so loops over the
    // slots may call this as they go.
    m_Marks[at] = Slot::kRemoved;
    m_Slots[at].record = Collision2DReport();
    --m_Used;
}

void CollisionListener2D::Resize(size_t slotCount)
{
    // Fresh arrays are swapped in and the full slots inserted again, which also clears out the
    // removed marks. Slot indices and record pointers taken before this call no longer hold.
    const size_t count = std::max(slotCount, kMinimumSlots);
    std::vector<Slot> old(count);
    std::vector<uint8_t> oldMarks(count, Slot::kEmpty);
    std::vector<Key> oldKeys(count);
    old.swap(m_Slots);
    oldMarks.swap(m_Marks);
    oldKeys.swap(m_Keys);
    m_Used = 0;
    // The walk count is set to zero so that the insertions below follow the ordinary growth rule,
    // and is put back afterwards.
    const int walking = m_Walking;
    m_Walking = 0;
    for (size_t at = 0; at < old.size(); ++at)
        if (oldMarks[at] == Slot::kFull)
            Insert(oldKeys[at].low, oldKeys[at].high) = old[at].record;
    m_Walking = walking;
}

void CollisionListener2D::ShrinkIfSparse()
{
    // A resize would move records while ReportContacts is at work; it calls this again once its
    // walk is over.
    if (m_Walking != 0)
        return;
    size_t target = m_Slots.size();
    // Halves while under a fifth full: 10 records in 256 slots go to 128, 64 and then 32. The gap
    // between a fifth and the half that triggers growth keeps the table from resizing back and
    // forth.
    while (target > kMinimumSlots && m_Used * 5 < target)
        target /= 2;
    // The smaller table must still be at most half full.
    while (m_Used * 2 > target)
        target *= 2;
    // After a walk that held back growth the target can exceed the present size; the next Insert
    // then does the growing.
    if (target < m_Slots.size())
        Resize(target);
}

size_t CollisionListener2D::FindContactSlot(b2Contact& contact) const
{
    const Collider2D* a = FixtureCollider(contact.GetFixtureA());
    const Collider2D* b = FixtureCollider(contact.GetFixtureB());
    // A fixture without a collider gets the same answer as an unknown pair, so callers need one
    // test for both.
    if (a == nullptr || b == nullptr)
        return m_Slots.size();
    int32_t low = a->GetInstanceID(), high = b->GetInstanceID();
    if (high < low)
        std::swap(low, high);
    return FindSlot(low, high);
}

Collision2DReport* CollisionListener2D::FindContactPair(b2Contact& contact)
{
    const size_t at = FindContactSlot(contact);
    return at < m_Slots.size() ? &m_Slots[at].record : nullptr;
}

const Collision2DReport* CollisionListener2D::FindPair(const Collider2D& a, const Collider2D& b) const
{
    int32_t low = a.GetInstanceID(), high = b.GetInstanceID();
    if (high < low)
        std::swap(low, high);
    const size_t at = FindSlot(low, high);
    return at < m_Slots.size() ? &m_Slots[at].record : nullptr;
}

void CollisionListener2D::NoteEffectorRecord(const b2Contact& contact, Effector2D& effector)
{
    // The key is the contact's address, which Box2D can use again for a later contact, so the
    // entry has to go when the contact ends.
    m_EffectorRecords[&contact].push_back(&effector);
}

void CollisionListener2D::ForgetEffector(const Effector2D& effector)
{
    // Once its entries are gone, EndContact no longer calls the effector. Lists left empty are
    // erased too, and the iterator comes from erase because the old one is void.
    for (auto entry = m_EffectorRecords.begin(); entry != m_EffectorRecords.end();)
    {
        std::vector<Effector2D*>& effectors = entry->second;
        effectors.erase(std::remove(effectors.begin(), effectors.end(), &effector), effectors.end());
        entry = effectors.empty() ? m_EffectorRecords.erase(entry) : std::next(entry);
    }
}

void CollisionListener2D::ForgetWorldContacts()
{
    // The effectors are told while the map still lists them, so ForgetTrackedContacts must not
    // change the map. The table of pairs is left as it is.
    for (const auto& entry : m_EffectorRecords)
        for (Effector2D* effector : entry.second)
            effector->ForgetTrackedContacts();
    m_EffectorRecords.clear();
    ForgetPersistentlyDisabledContacts();
}

void CollisionListener2D::BeginContact(b2Contact* contact)
{
    // Runs before the collider test, so effectors are also offered contacts whose fixtures have no
    // collider.
    Effector2D::HandleBeginContact(*contact, *this);
    Collider2D* a = FixtureCollider(contact->GetFixtureA());
    Collider2D* b = FixtureCollider(contact->GetFixtureB());
    // Fixtures made on the world directly belong to no collider.
    if (a == nullptr || b == nullptr)
        return;
    Collision2DReport* record = FindContactPair(*contact);
    bool keepReported = false;
    int state = Collision2DReport::kEntered;
    if (record != nullptr)
    {
        record->enabled = contact->IsEnabled();
        // The pair already touches through other fixtures, so this one is merely counted. A box
        // resting on three segments of an edge collider has a count of 3 and one enter message.
        if (record->state == Collision2DReport::kEntered || record->state == Collision2DReport::kStaying)
        {
            ++record->touchCount;
            return;
        }
        // The pair was suspended by a rebuild and touches again. It goes on as staying and keeps
        // its reported flag, so no second enter is sent. Records in the none or exited state start
        // over as entered.
        if (record->state == Collision2DReport::kSuspended)
        {
            state = Collision2DReport::kStaying;
            keepReported = record->reported;
        }
    }
    else
    {
        int32_t low = a->GetInstanceID(), high = b->GetInstanceID();
        if (high < low)
            std::swap(low, high);
        record = &Insert(low, high);
    }
    // A refilled pair keeps its manifold until the next pre-solve.
    record->rigidbodyA = a->GetAttachedRigidbody();
    record->rigidbodyB = b->GetAttachedRigidbody();
    record->colliderA = a;
    record->colliderB = b;
    record->touchCount = 1;
    record->state = state;
    record->reported = keepReported;
    record->swapped = false;
    // One sensor is enough to make the pair a trigger. Box2D does not pre-solve sensor contacts,
    // so the point count of such a pair stays zero.
    record->trigger = contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor();
    record->enabled = contact->IsEnabled();
    record->pointCount = 0;
    record->relativeVelocity = Vector2f(0.0f, 0.0f);
}

void CollisionListener2D::EndContact(b2Contact* contact)
{
    // Each effector that recorded the contact lets its record go.
    if (!m_EffectorRecords.empty())
    {
        auto recorded = m_EffectorRecords.find(contact);
        if (recorded != m_EffectorRecords.end())
        {
            // The list is moved out and its entry erased before the calls, so an effector that
            // reaches back into the map cannot disturb this loop.
            const std::vector<Effector2D*> effectors = std::move(recorded->second);
            m_EffectorRecords.erase(recorded);
            for (Effector2D* effector : effectors)
                effector->RemoveTrackedContact(contact);
        }
    }
    ClearContactPersistentlyDisabled(*contact);
    contact->SetEnabled(true);
    const size_t at = FindContactSlot(*contact);
    // A contact whose pair is not listed (begun before the pair was dropped) ends silently.
    if (at >= m_Slots.size())
        return;
    Collision2DReport* record = &m_Slots[at].record;
    // Other fixtures of the two colliders still touch, so the pair goes on.
    if (--record->touchCount > 0)
        return;
    if (!ColliderLive(record->colliderA) || !ColliderLive(record->colliderB))
    {
        // No exit is owed for a collider that is gone, inactive or disabled. The record stays in
        // its slot until ReportContacts sweeps it out.
        record->state = Collision2DReport::kNone;
        return;
    }
    // A suspended pair is left for BeginContact to resume or for ReportContacts to turn into an
    // exit.
    if (record->state == Collision2DReport::kNone || record->state == Collision2DReport::kSuspended)
        return;
    // An exit is due only if the pair was reported before. One that met and parted between two
    // reports is dropped without a message.
    if (record->reported)
        record->state = Collision2DReport::kExited;
    else
    {
        RemoveAt(at);
        ShrinkIfSparse();
    }
}

void CollisionListener2D::PreSolve(b2Contact* contact, const b2Manifold*)
{
    // Box2D enables a contact again each time it updates it, so a lasting disable has to be
    // applied at every pre-solve. It takes precedence over the effectors.
    if (IsContactPersistentlyDisabled(*contact))
        contact->SetEnabled(false);
    else
        Effector2D::HandlePreSolve(*contact);
    Collision2DReport* record = FindContactPair(*contact);
    if (record == nullptr)
        return;
    record->enabled = contact->IsEnabled();
    if (record->state != Collision2DReport::kEntered && record->state != Collision2DReport::kStaying &&
        record->state != Collision2DReport::kSuspended)
        return;
    b2Fixture* fixtureA = contact->GetFixtureA();
    b2Fixture* fixtureB = contact->GetFixtureB();
    const b2Manifold* manifold = contact->GetManifold();
    b2WorldManifold world;
    // Box2D stores the manifold in local coordinates; the transforms and radii turn it into world
    // points, with the normal pointing from A to B.
    world.Initialize(manifold, fixtureA->GetBody()->GetTransform(), fixtureA->GetShape()->m_radius,
                     fixtureB->GetBody()->GetTransform(), fixtureB->GetShape()->m_radius);
    // The record has room for one manifold, so with several touching fixtures the last one
    // pre-solved is kept. Entries past the point count carry no meaning.
    record->pointCount = manifold->pointCount;
    record->normal = Vector2f(world.normal.x, world.normal.y);
    for (int i = 0; i < 2; ++i)
    {
        record->points[i] = Vector2f(world.points[i].x, world.points[i].y);
        record->separations[i] = world.separations[i];
    }
    const b2Vec2 p = world.points[0];
    // The velocity of B relative to A at the first point: with A at rest and B falling at 5 units
    // per second this is (0, -5).
    const b2Vec2 u = VelocityAt(*fixtureB->GetBody(), p) - VelocityAt(*fixtureA->GetBody(), p);
    record->relativeVelocity = Vector2f(u.x, u.y);
}

void CollisionListener2D::MarkColliderContacts(const Collider2D& collider, bool preserveContacts)
{
    // Suspended pairs wait for the rebuilt fixtures to touch again; pairs marked none are swept
    // out without an exit.
    const int state = preserveContacts ? Collision2DReport::kSuspended : Collision2DReport::kNone;
    for (size_t at = 0; at < m_Slots.size(); ++at)
    {
        Collision2DReport& record = m_Slots[at].record;
        if (m_Marks[at] == Slot::kFull && record.state != Collision2DReport::kNone && Holds(record, collider))
            record.state = state;
    }
    // The queue holds copies, so a change to the table does not reach them and they are marked
    // separately.
    for (Collision2DReport& queued : m_Queue)
        if (Holds(queued, collider))
            queued.state = Collision2DReport::kNone;
}

template<class Predicate>
void CollisionListener2D::RemoveContactsWhere(Predicate holds)
{
    // Removal by index leaves the other slots in place, so the loop misses nothing. Shrinking
    // would move them and therefore waits until both loops are done.
    for (size_t at = 0; at < m_Slots.size(); ++at)
        if (m_Marks[at] == Slot::kFull && holds(m_Slots[at].record))
            RemoveAt(at);
    for (Collision2DReport& queued : m_Queue)
        if (holds(queued))
            queued.state = Collision2DReport::kNone;
    ShrinkIfSparse();
}

void CollisionListener2D::RemoveColliderContacts(const Collider2D& collider)
{
    RemoveContactsWhere([&](const Collision2DReport& record) { return Holds(record, collider); });
}

void CollisionListener2D::RemoveRigidbodyContacts(const Rigidbody2D& body)
{
    // Goes by the bodies noted when the pair began, not by those its colliders are attached to
    // now.
    RemoveContactsWhere([&](const Collision2DReport& record) { return HoldsBody(record, body); });
}

void CollisionListener2D::ReportContacts()
{
    // Message handlers can come back into this object, and while the count is above zero a removal
    // does not shrink the table.
    ++m_Walking;
    m_Queue.reserve(m_Used);
    for (size_t at = 0; at < m_Slots.size(); ++at)
    {
        if (m_Marks[at] != Slot::kFull)
            continue;
        Collision2DReport& record = m_Slots[at].record;
        switch (record.state)
        {
            case Collision2DReport::kNone:
                RemoveAt(at);
                break;
            case Collision2DReport::kSuspended:
                // No contact resumed the pair since its fixtures were rebuilt, so it has parted
                // and an exit is queued.
                record.state = Collision2DReport::kExited;
                m_Queue.push_back(record);
                RemoveAt(at);
                break;
            case Collision2DReport::kExited:
                m_Queue.push_back(record);
                RemoveAt(at);
                break;
            case Collision2DReport::kEntered:
                // The flag is set before the copy and the state changed after it: the queued copy
                // says entered, while the record in the table is staying for the next report.
                record.reported = true;
                m_Queue.push_back(record);
                record.state = Collision2DReport::kStaying;
                break;
            default:
                record.reported = true;
                // Stay messages cease while both bodies sleep. A pair with a collider that has no
                // rigidbody does not count as asleep and goes on being reported.
                if (!(record.rigidbodyA != nullptr && record.rigidbodyB != nullptr && record.rigidbodyA->IsSleeping() &&
                      record.rigidbodyB->IsSleeping()))
                    m_Queue.push_back(record);
                break;
        }
    }
    // Handlers may cancel queued records (through the operations above) but never add any.
    const Physics2DSettings* settings = GetPhysics2DSettingsPtr();
    const bool changeStops = settings != nullptr && settings->m_ChangeStopsCallbacks;
    for (size_t i = 0; i < m_Queue.size(); ++i)
        Send(m_Queue[i], changeStops);
    // Swapping with an empty vector releases the queue's memory, which clear would keep.
    std::vector<Collision2DReport>().swap(m_Queue);
    --m_Walking;
    ShrinkIfSparse();
}

void CollisionListener2D::Send(Collision2DReport& record, bool changeStops)
{
    // The message is chosen once, before the first receiver runs, so a later change of the
    // record's state does not alter which message goes out.
    const int state = record.state;
    const MessageIdentifier* message;
    if (record.trigger)
        message = state == Collision2DReport::kEntered  ? &kMessageOnTriggerEnter2D
                  : state == Collision2DReport::kExited ? &kMessageOnTriggerExit2D
                                                        : &kMessageOnTriggerStay2D;
    else
        message = state == Collision2DReport::kEntered  ? &kMessageOnCollisionEnter2D
                  : state == Collision2DReport::kExited ? &kMessageOnCollisionExit2D
                                                        : &kMessageOnCollisionStay2D;
    Component* receivers[4] = {record.rigidbodyA, record.colliderA, record.rigidbodyB, record.colliderB};
    // A collider on its body's own object hears the message once, through the body.
    if (record.rigidbodyA != nullptr && record.rigidbodyA->GetGameObjectPtr() == record.colliderA->GetGameObjectPtr())
        receivers[1] = nullptr;
    if (record.rigidbodyB != nullptr && record.rigidbodyB->GetGameObjectPtr() == record.colliderB->GetGameObjectPtr())
        receivers[3] = nullptr;
    for (int i = 0; i < 4; ++i)
    {
        // An earlier receiver may have changed the record. The state is read afresh here, and with
        // the setting on the remaining receivers are passed over.
        if (i > 0 && changeStops &&
            (record.state == Collision2DReport::kNone || record.state == Collision2DReport::kSuspended))
            return;
        // Set for the two receivers on side A, so that the scripting object built from the record
        // shows each receiver the opposite side.
        record.swapped = i < 2;
        if (receivers[i] == nullptr)
            continue;
        MessageData data;
        if (record.trigger)
            data.SetData<Collider2D*>(i < 2 ? record.colliderB : record.colliderA, Collider2D::GetClassIDStatic());
        else
            data.SetData<Collision2DReport*>(&record, MessageIdentifier::kParameterCollision2D);
        receivers[i]->SendMessage(*message, data);
    }
    record.swapped = false;
}

ScriptingObjectPtr CreateScriptingCollision2D(const Collision2DReport& report)
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    ScriptingClassPtr collisionClass = known != nullptr ? known->collision2D : nullptr;
    ScriptingClassPtr contactClass = known != nullptr ? known->contactPoint2D : nullptr;
    if (collisionClass == nullptr || contactClass == nullptr)
        return nullptr;
    const bool swapped = report.swapped;
    // Normal and velocity are stored from A to B and as B minus A, so side A gets them negated. A
    // stored (0, -5) reaches B as it is and A as (0, 5).
    const float sign = swapped ? -1.0f : 1.0f;
    ScriptingCollision2D fields;
    fields.rigidbody = GetScriptingWrapper(swapped ? report.rigidbodyB : report.rigidbodyA);
    fields.collider = GetScriptingWrapper(swapped ? report.colliderB : report.colliderA);
    ScriptingObjectPtr other = GetScriptingWrapper(swapped ? report.colliderA : report.colliderB);
    fields.relativeVelocity = report.relativeVelocity * sign;
    fields.enabled = report.enabled;
    // The record holds two points at most, and the clamp keeps the loop below within them.
    const size_t count = static_cast<size_t>(std::clamp(report.pointCount, 0, 2));
    fields.contacts = ScriptingArrayNew(contactClass, sizeof(ScriptingContactPoint2D), static_cast<int64_t>(count));
    for (size_t i = 0; i < count && fields.contacts != nullptr; ++i)
    {
        ScriptingContactPoint2D& element = *ScriptingArrayElement<ScriptingContactPoint2D>(fields.contacts, i);
        element.point = report.points[i];
        element.normal = report.normal * sign;
        // Within a contact point, collider is the opposite side and otherCollider the receiver's
        // own.
        element.collider = fields.collider;
        element.otherCollider = other;
    }
    return ScriptingObjectNewWithData(collisionClass, &fields, sizeof(fields));
}

bool ContactFilter2D::ShouldCollide(b2Fixture* fixtureA, b2Fixture* fixtureB)
{
    // Two bodies that are not dynamic cannot push each other, so such a pair passes only if a
    // sensor is involved, as with a kinematic trigger over static ground.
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
    // Either may be null, in which case the layer test is passed over.
    const GameObject* objectA = a->GetGameObjectPtr();
    const GameObject* objectB = b->GetGameObjectPtr();
    // An effector with its collider mask on decides in place of the layer matrix.
    if (Effector2D::UsesColliderMask(*a) || Effector2D::UsesColliderMask(*b))
    {
        if (!Effector2D::FilterContact(*a, *b))
            return false;
    }
    else if (const Physics2DSettings* settings = GetPhysics2DSettingsPtr())
        if (objectA != nullptr && objectB != nullptr &&
            settings->GetIgnoreLayerCollision(static_cast<int>(objectA->GetLayer() & 31),
                                              static_cast<int>(objectB->GetLayer() & 31)))
            return false;
    // Ignored pairs are tested last and apply whether the mask or the layers let the pair through.
    // Without a manager no pair counts as ignored.
    const Physics2DManager* manager = GetPhysics2DManagerPtr();
    return manager == nullptr || !manager->IsCollisionIgnored(a, b);
}
