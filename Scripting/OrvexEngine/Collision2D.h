#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/MathTypes.h"

// 2D contacts as scripts see them: the Collision2D the engine makes for each
// collision message a script method takes (laid out as the engine fills it,
// Runtime/Misc/PhysicsHelpers.h), its ContactPoint2D values, and the 2D
// collider and body classes they name, which are the engine's class shells
// (so a script's OnTriggerEnter2D(Collider2D) declares the engine's class).
namespace OrvexEngine
{
inline constexpr char kCollider2DName[] = "Collider2D";
inline constexpr char kRigidbody2DName[] = "Rigidbody2D";

struct Collider2D : Behaviour
{
    static constexpr const mrt::ClassDef& kClassDef = *EngineClassShell<kCollider2DName>();
};

struct Rigidbody2D : Component
{
    static constexpr const mrt::ClassDef& kClassDef = *EngineClassShell<kRigidbody2DName>();
};

// A value type: stored in place in the collision's array.
struct ContactPoint2D
{
    Vector2 m_Point;
    Vector2 m_Normal;
    Collider2D* m_Collider;       // the other side's collider
    Collider2D* m_OtherCollider;  // the receiving side's collider
    static const mrt::ClassDef kClassDef;

    Vector2 point() const { return m_Point; }
    // Points from the other side towards the receiver.
    Vector2 normal() const { return m_Normal; }
    Collider2D* collider() const { return m_Collider; }
    Collider2D* otherCollider() const { return m_OtherCollider; }
};

struct Collision2D : mrt::Object
{
    Rigidbody2D* m_Rigidbody;  // the other side's, null for a collider without one
    Collider2D* m_Collider;    // the other side's
    mrt::ArrayOf<ContactPoint2D>* m_Contacts;
    Vector2 m_RelativeVelocity;  // the receiver's relative to the other side
    bool m_Enabled;
    static const mrt::ClassDef kClassDef;

    static bool get_enabled(Collision2D* self) { return self->m_Enabled; }
    static Rigidbody2D* get_rigidbody(Collision2D* self) { return self->m_Rigidbody; }
    static Collider2D* get_collider(Collision2D* self) { return self->m_Collider; }
    static mrt::ArrayOf<ContactPoint2D>* get_contacts(Collision2D* self) { return self->m_Contacts; }
    static Vector2 get_relativeVelocity(Collision2D* self) { return self->m_RelativeVelocity; }
    // The other side's body's object when it has a body, else its collider's.
    static GameObject* get_gameObject(Collision2D* self)
    {
        return OrvexEngine::Object::op_Implicit(self->m_Rigidbody) ? Component::get_gameObject(self->m_Rigidbody)
                                                                   : Component::get_gameObject(self->m_Collider);
    }
    static Transform* get_transform(Collision2D* self)
    {
        return OrvexEngine::Object::op_Implicit(self->m_Rigidbody) ? Component::get_transform(self->m_Rigidbody)
                                                                   : Component::get_transform(self->m_Collider);
    }
};
}
