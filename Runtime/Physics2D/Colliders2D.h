#pragma once
// The box (61), circle (58) and edge (68) colliders: each builds its shape in
// the frame of the body its base chose and hands it to CreateFixtures.
// Shape fields take effect at the next rebuild. Main thread only.
#include <vector>

#include "Runtime/Physics2D/Collider2D.h"

class BoxCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(BoxCollider2D, Collider2D, 61)
    DECLARE_OBJECT_SERIALIZE()
public:
    BoxCollider2D(MemLabelId label, ObjectCreationMode mode);
    void CheckConsistency() override;
    void Reset() override;
    void ResetFromContext() override;
    void CreateShapes(const Rigidbody2D* excluded) override;

    Vector2f m_Size = Vector2f(1.0f, 1.0f);
};

class CircleCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(CircleCollider2D, Collider2D, 58)
    DECLARE_OBJECT_SERIALIZE()
public:
    CircleCollider2D(MemLabelId label, ObjectCreationMode mode);
    void CheckConsistency() override;
    void Reset() override;
    void ResetFromContext() override;
    void CreateShapes(const Rigidbody2D* excluded) override;

    float m_Radius = 0.5f;
};

// An open polyline: one two-sided edge fixture per kept segment, in order.
class EdgeCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(EdgeCollider2D, Collider2D, 68)
    DECLARE_OBJECT_SERIALIZE()
public:
    EdgeCollider2D(MemLabelId label, ObjectCreationMode mode);
    void Reset() override;
    void ResetFromContext() override;
    void CreateShapes(const Rigidbody2D* excluded) override;
    // False with fewer than 2 points (nothing changes); else the points are
    // replaced and the shapes rebuilt, contacts preserved.
    bool SetPoints(const Vector2f* points, size_t count);

    std::vector<Vector2f> m_Points;
};

// Whether Box2D's polygon set-up makes a valid polygon of the points.
bool IsValidConvexPolygon(const Vector2f* points, int count);
