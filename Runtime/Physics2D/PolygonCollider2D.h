#pragma once
// The polygon collider (60): closed outlines ("paths") in the collider's
// space, filled by the odd rule (a path inside another cuts a hole), split
// by the tessellator into convex pieces of at most 8 vertices, one fixture
// each. Edits of the paths take effect at the next rebuild. Main thread only.
#include "Runtime/Lighting/Polygon2D.h"
#include "Runtime/Physics2D/Collider2D.h"

class PolygonCollider2D : public Collider2D
{
    REGISTER_DERIVED_CLASS(PolygonCollider2D, Collider2D, 60)
    DECLARE_OBJECT_SERIALIZE()
public:
    PolygonCollider2D(MemLabelId label, ObjectCreationMode mode);
    // One path: the pentagon of radius 1, from (0, 1) clockwise; no rebuild.
    void Reset() override;
    // The sprite's outline, else a pentagon over the renderer's bounds, else
    // the unit pentagon; no rebuild.
    void ResetFromContext() override;
    void CreateShapes(const Rigidbody2D* excluded) override;
    virtual Polygon2D& GetPolygon() { return m_Points; }

private:
    Polygon2D m_Points;
};
