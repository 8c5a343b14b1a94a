/*
 * Ties colliders to the effector they use: who may touch them, what happens when a contact begins
 * or is pre-solved, and which contacts the effector holds. A Box2D contact is looked at from both
 * sides, and a side takes part when its collider uses an effector and caches one. A kept contact
 * is noted twice, in the effector's list and with the listener, so an effector that goes must
 * leave both. The last functions are force, drag and bounds helpers for the concrete effectors.
 */
#include "Runtime/Physics2D/Effector2D.h"

#include <box2d/box2d.h>

#include <atomic>
#include <cmath>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/Physics2D/Physics2DMath.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Serialize/TransferFunctions.h"

using physics2d::FixtureCollider;

namespace
{
// The effector of the side that takes part: its collider uses the effector
// and caches one.
Effector2D* EffectorOfSide(const Collider2D& side)
{
    return side.m_UsedByEffector ? side.GetCachedEffector() : nullptr;
}

// Effectors in existence (objects are made on the loading thread too): while
// there is none, the listener's hooks have nothing to look for.
std::atomic<int> g_Effectors{0};

EffectorContact MakeRecord(Collider2D& effectorSide, Collider2D& other, b2Contact& contact)
{
    EffectorContact record;
    // The fixtures and child indices below follow this flag: with the effector's collider on
    // fixture B, its child index comes from GetChildIndexB and the other side's from
    // GetChildIndexA.
    record.effectorIsA = FixtureCollider(contact.GetFixtureA()) == &effectorSide;
    record.effectorBody = effectorSide.GetBody();
    record.effectorCollider = &effectorSide;
    record.effectorFixture = record.effectorIsA ? contact.GetFixtureA() : contact.GetFixtureB();
    record.effectorChildIndex = record.effectorIsA ? contact.GetChildIndexA() : contact.GetChildIndexB();
    record.otherBody = other.GetBody();
    record.otherCollider = &other;
    record.otherFixture = record.effectorIsA ? contact.GetFixtureB() : contact.GetFixtureA();
    record.otherChildIndex = record.effectorIsA ? contact.GetChildIndexB() : contact.GetChildIndexA();
    record.contact = &contact;
    return record;
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(Effector2D, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Effector2D)

Effector2D::Effector2D(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_Contacts(kMemPhysics2D), m_ManagerNode(this)
{
    g_Effectors.fetch_add(1, std::memory_order_relaxed);
}

Effector2D::~Effector2D()
{
    ForgetRecords();
    g_Effectors.fetch_sub(1, std::memory_order_relaxed);
}

// An empty list means the listener holds nothing of this effector either, as HandleBeginContact
// adds to both together. Without the listener step, a contact ending later would reach an effector
// that is gone.
void Effector2D::ForgetRecords()
{
    if (m_Contacts.empty())
        return;
    if (Physics2DWorld* world = GetPhysics2DWorld())
        world->GetCollisionListener().ForgetEffector(*this);
    m_Contacts.clear();
}

template<class TransferFunction>
void Effector2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_UseColliderMask, "m_UseColliderMask", kHideInEditorMask);
    transfer.Align();
    transfer.Transfer(m_ColliderMask, "m_ColliderMask", kHideInEditorMask);
}

void Effector2D::Reset()
{
    Super::Reset();
    m_UseColliderMask = true;
    m_ColliderMask = BitField(0xFFFFFFFFu);
}

void Effector2D::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Mode 0, or one with bit 4 or 16 set: 6 contains 4 and refreshes, 3 does not.
    if (mode == 0 || (mode & (4 | 16)) != 0)
        RefreshColliders();
}

void Effector2D::AddToManager()
{
    // An effector that keeps no contacts has nothing for the manager's step, so it is not listed.
    if (KeepsContacts())
        if (Physics2DManager* manager = GetPhysics2DManagerPtr())
            manager->AddEffector(*this);
}

// Only the list entry goes. The records stay, and HandleBeginContact adds to them even while the
// effector is disabled, so once listed again it also acts on contacts that began in between.
void Effector2D::RemoveFromManager()
{
    m_ManagerNode.RemoveFromList();
}

void Effector2D::CleanupBeforeDelete()
{
    m_ManagerNode.RemoveFromList();
    // Colliders of the object that still cache this effector forget it: their
    // fixtures may end contacts after it is gone.
    if (GameObject* gameObject = GetGameObjectPtr())
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            if (::IsDerivedFrom(gameObject->GetComponentClassIDAtIndex(i), Collider2D::kClassID))
            {
                auto* collider = static_cast<Collider2D*>(gameObject->GetComponentPtrAtIndex(i));
                if (collider != nullptr && collider->GetCachedEffector() == this)
                    collider->SetCachedEffector(nullptr);
            }
    ForgetRecords();
    Super::CleanupBeforeDelete();
}

void Effector2D::RefreshColliders()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (!GetEnabled() || gameObject == nullptr)
        return;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        if (::IsDerivedFrom(gameObject->GetComponentClassIDAtIndex(i), Collider2D::kClassID))
        {
            auto* collider = static_cast<Collider2D*>(gameObject->GetComponentPtrAtIndex(i));
            if (collider != nullptr && collider->GetEnabled() && collider->m_UsedByEffector && !collider->GetFixtures().empty())
                collider->Refilter();
        }
}

// One call takes out one record. When both colliders cache this same effector, the contact has two
// records with the sides exchanged, so its end needs two calls.
bool Effector2D::RemoveTrackedContact(const b2Contact* contact)
{
    for (size_t i = 0; i < m_Contacts.size(); ++i)
        if (m_Contacts[i].contact == contact)
        {
            m_Contacts.erase(m_Contacts.begin() + i);
            return true;
        }
    return false;
}

// ---- the hooks
namespace
{
// The contact's two sides, each as (effector side, other side): false while
// no effector exists or when a fixture belongs to no collider.
bool ContactSides(b2Contact& contact, Collider2D* (&sides)[2][2])
{
    if (g_Effectors.load(std::memory_order_relaxed) == 0)
        return false;
    Collider2D* a = FixtureCollider(contact.GetFixtureA());
    Collider2D* b = FixtureCollider(contact.GetFixtureB());
    // Row 0 is (a, b) and row 1 is (b, a). They are filled before the null check, so callers may
    // use them only on true.
    sides[0][0] = sides[1][1] = a;
    sides[0][1] = sides[1][0] = b;
    return a != nullptr && b != nullptr;
}
}  // namespace

void Effector2D::HandleBeginContact(b2Contact& contact, CollisionListener2D& listener)
{
    Collider2D* sides[2][2];
    if (!ContactSides(contact, sides))
        return;
    // Fixture A's side goes first, so where the effectors of both sides set friction or
    // restitution, the value from B's side is the one that stays.
    for (auto& side : sides)
    {
        Effector2D* effector = EffectorOfSide(*side[0]);
        if (effector == nullptr)
            continue;
        const EffectorContact record = MakeRecord(*side[0], *side[1], contact);
        // Recorded whether or not the effector is enabled; the listener keeps
        // who recorded the contact, so that its end reaches each of them.
        if (effector->KeepsContacts())
        {
            effector->m_Contacts.push_back(record);
            listener.NoteEffectorRecord(contact, *effector);
        }
        if (effector->GetEnabled())
            effector->OnContactBegin(record);
    }
}

void Effector2D::HandlePreSolve(b2Contact& contact)
{
    Collider2D* sides[2][2];
    if (!ContactSides(contact, sides))
        return;
    for (auto& side : sides)
        if (Effector2D* effector = EffectorOfSide(*side[0]))
            if (effector->GetEnabled())
                effector->OnContactPreSolve(MakeRecord(*side[0], *side[1], contact));
}

// The mask setting counts even while the effector is disabled; a collider that uses an effector
// but caches none answers false.
bool Effector2D::UsesColliderMask(const Collider2D& collider)
{
    const Effector2D* effector = EffectorOfSide(collider);
    return effector != nullptr && effector->m_UseColliderMask;
}

bool Effector2D::FilterContact(const Collider2D& a, const Collider2D& b)
{
    return a.GetEnabled() && b.GetEnabled() && AcceptsCollider(a, b) && AcceptsCollider(b, a);
}

// A side that uses no effector accepts anything. One that does needs a cached effector, the
// other's layer in its mask and a body on the other side that is not static: with mask 0x100, a
// dynamic body on layer 8 passes and one on layer 9 does not.
bool Effector2D::AcceptsCollider(const Collider2D& self, const Collider2D& other)
{
    if (!self.m_UsedByEffector)
        return true;
    // A disabled effector still filters.
    const Effector2D* effector = self.GetCachedEffector();
    if (effector == nullptr || effector->RejectsAllColliders())
        return false;
    const GameObject* object = other.GetGameObjectPtr();
    if (object == nullptr || !effector->m_ColliderMask.IsSet(static_cast<int>(object->GetLayer() & 31)))
        return false;
    const b2Body* body = other.GetBody();
    return body != nullptr && body->GetType() != b2_staticBody;
}

// ---- what the pushing effectors share
void Effector2D::ApplyForce(b2Body& body, const b2Vec2& force, const b2Vec2& point)
{
    // Non-finite forces are dropped: Box2D would carry them into the pose.
    if (!physics2d::IsFinite(force) || !physics2d::IsFinite(point))
        return;
    body.ApplyForce(force, point, true);
}

void Effector2D::ApplyDrag(b2Body& body, float drag, float angularDrag, float fixedDeltaTime)
{
    if (drag > 0.0f)
    {
        // Dividing by 1 + drag * step can slow a body but not reverse it: drag 5 over 0.02 s
        // divides by 1.1, so 11 becomes 10. Forces applied just before are not in this velocity
        // yet, as Box2D integrates them in the step.
        const b2Vec2 v = (1.0f / (drag * fixedDeltaTime + 1.0f)) * body.GetLinearVelocity();
        // Box2D's setter leaves static bodies alone and wakes a moving one.
        if (physics2d::IsFinite(v))
            body.SetLinearVelocity(v);
    }
    // Box2D's angular setter does not look at the fixed-rotation flag, so it is checked here.
    if (angularDrag > 0.0f && body.GetType() != b2_staticBody && !body.IsFixedRotation())
    {
        const float w = body.GetAngularVelocity() * (1.0f / (angularDrag * fixedDeltaTime + 1.0f));
        if (std::isfinite(w))
            body.SetAngularVelocity(w);
    }
}

// Works on one child, so a chain gives the centre of the touched segment, not of the whole chain.
// Bounds from (1, 2) to (5, 4) give (3, 3).
b2Vec2 Effector2D::ShapeBoundsCentre(const b2Fixture& fixture, int32_t childIndex)
{
    b2AABB box;
    fixture.GetShape()->ComputeAABB(&box, fixture.GetBody()->GetTransform(), childIndex);
    return 0.5f * (box.lowerBound + box.upperBound);
}
