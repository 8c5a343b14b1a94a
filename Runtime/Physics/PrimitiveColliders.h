#pragma once
#include "Runtime/Physics/Collider.h"

// The box, sphere and capsule: a centre offset and size fields turned into
// kit geometry scaled by the Transform's lossy scale (with floors, so a zero
// size still gives a valid shape), placed with the centre offset and rebuilt
// when the size or the scale changes. The per-axis factor of the geometry
// helpers is (1, 1, 1) here; terrain passes its own.

class BoxCollider : public Collider
{
    REGISTER_DERIVED_CLASS(BoxCollider, Collider, 65)
    DECLARE_OBJECT_SERIALIZE()
public:
    BoxCollider(MemLabelId label, ObjectCreationMode mode);
    void OnAfterLoad(int mode) override;
    void Reset() override;
    void ResetFromContext() override;
    void Create(Rigidbody* ignore) override;
    void ScaleChanged() override;
    ShapePose GetShapeWorldPose(const Transform& transform) const override;
    void TransformChanged(int mask) override;
    void UpdateStaticActorPose() override;

    void SetSize(const Vector3f& size);
    const Vector3f& GetSize() const { return m_Size; }
    void SetCenter(const Vector3f& center);
    const Vector3f& GetCenter() const { return m_Center; }
    Vector3f ComputeBoxHalfExtents(const Vector3f& factor = Vector3f(1, 1, 1)) const;
    // The same with the collider's world scale read by the caller, who makes many shapes of one collider.
    Vector3f ComputeBoxHalfExtents(const Vector3f& factor, const Vector3f& worldScale) const;

private:
    Vector3f m_Center = Vector3f(0, 0, 0);
    Vector3f m_Size = Vector3f(1, 1, 1);
};

class SphereCollider : public Collider
{
    REGISTER_DERIVED_CLASS(SphereCollider, Collider, 135)
    DECLARE_OBJECT_SERIALIZE()
public:
    SphereCollider(MemLabelId label, ObjectCreationMode mode);
    void OnAfterLoad(int mode) override;
    void Reset() override;
    void ResetFromContext() override;
    AABB GetBounds() override;
    void Create(Rigidbody* ignore) override;
    void ScaleChanged() override;
    ShapePose GetShapeWorldPose(const Transform& transform) const override;
    void TransformChanged(int mask) override;
    void UpdateStaticActorPose() override;

    void SetRadius(float radius);
    float GetRadius() const { return m_Radius; }
    void SetCenter(const Vector3f& center);
    const Vector3f& GetCenter() const { return m_Center; }
    float ComputeSphereRadius(const Vector3f& factor = Vector3f(1, 1, 1)) const;
    float ComputeSphereRadius(const Vector3f& factor, const Vector3f& worldScale) const;
    Vector3f GetSphereWorldCenter() const;

private:
    float m_Radius = 0.5f;
    Vector3f m_Center = Vector3f(0, 0, 0);
};

class CapsuleCollider : public Collider
{
    REGISTER_DERIVED_CLASS(CapsuleCollider, Collider, 136)
    DECLARE_OBJECT_SERIALIZE()
public:
    CapsuleCollider(MemLabelId label, ObjectCreationMode mode);
    void OnAfterLoad(int mode) override;
    void Reset() override;
    void ResetFromContext() override;
    AABB GetBounds() override;
    void Create(Rigidbody* ignore) override;
    void ScaleChanged() override;
    ShapePose GetShapeWorldPose(const Transform& transform) const override;
    void TransformChanged(int mask) override;
    void UpdateStaticActorPose() override;

    void SetRadius(float radius);
    float GetRadius() const { return m_Radius; }
    void SetHeight(float height);
    float GetHeight() const { return m_Height; }
    void SetDirection(int direction);
    int GetDirection() const { return m_Direction; }
    void SetCenter(const Vector3f& center);
    const Vector3f& GetCenter() const { return m_Center; }
    // Radius and the full straight height (the kit takes half of it).
    void ComputeCapsuleGeometry(float& radius, float& height, const Vector3f& factor = Vector3f(1, 1, 1)) const;
    void ComputeCapsuleGeometry(float& radius, float& height, const Vector3f& factor, const Vector3f& worldScale) const;
    // Turns the kit's capsule axis (X) onto m_Direction; a direction outside 0-2 counts as 0.
    Quaternionf GetCapsuleRotation() const;
    ShapePose GetCapsuleWorldPose() const;

private:
    // m_Direction clamped to the axis the geometry helpers pick (outside 0-2: X).
    int Axis() const { return m_Direction >= 0 && m_Direction <= 2 ? m_Direction : 0; }
    float m_Radius = 0.5f;
    float m_Height = 1.0f;
    int m_Direction = 1;
    Vector3f m_Center = Vector3f(0, 0, 0);
};
