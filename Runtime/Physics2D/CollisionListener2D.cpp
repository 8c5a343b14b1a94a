#include "Runtime/Physics2D/CollisionListener2D.h"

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
