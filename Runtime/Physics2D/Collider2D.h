#pragma once
// The base of the 2D colliders (class 53, abstract). A collider's shape
// becomes Box2D fixtures on one body: that of the nearest Rigidbody2D on its
// object or above it, else the world's static ground body. Fixtures are
// never edited: every change (enabling, loading, moving relative to the body,
// a body appearing or going) rebuilds them all from the stored fields.
// Main thread only.
#include <cstdint>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class b2Body;
class b2Fixture;
class b2Shape;
struct b2FixtureDef;
class Effector2D;
class PhysicsMaterial2D;
class Rigidbody2D;

class Collider2D : public Behaviour
{
    REGISTER_DERIVED_ABSTRACT_CLASS(Collider2D, Behaviour, 53)
    DECLARE_OBJECT_SERIALIZE()
public:
    Collider2D(MemLabelId label, ObjectCreationMode mode);
    ~Collider2D() override;
    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;
    void Reset() override;
    void Deactivate(int kind) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // The subclass builds its shapes in the body's frame and hands them to CreateFixtures.
    virtual void CreateShapes(const Rigidbody2D* excluded) = 0;

    void RecreateShapes(bool preserveContacts, const Rigidbody2D* excluded);
    void DestroyFixtures(bool preserveContacts);
    // The body to attach to and the collider-to-body matrix.
    b2Body* FindBody(const Rigidbody2D* excluded, Matrix4x4f& colliderToBody) const;
    // One fixture per shape (or one from the definition's own shape).
    void CreateFixtures(const Matrix4x4f& colliderToBody, b2FixtureDef& definition, b2Body& body,
                        b2Shape* const* shapes = nullptr, int shapeCount = 0);
    Rigidbody2D* GetAttachedRigidbody() const;
    b2Body* GetBody() const;
    bool OverlapPoint(const Vector2f& point) const;
    void Refilter();
    void TransformChanged(int mask);
    // The world is going: the fixtures go with it.
    void ForgetFixtures();
    int SensorFixtureCount() const;

    const dynamic_array<b2Fixture*>& GetFixtures() const { return m_Fixtures; }
    const Matrix4x4f& GetColliderToBody() const { return m_ColliderToBody; }
    Effector2D* GetCachedEffector() const { return m_Effector; }
    void RefreshCachedEffector();
    void SetCachedEffector(Effector2D* effector) { m_Effector = effector; }

    PPtr<PhysicsMaterial2D> m_Material;
    bool m_IsTrigger = false;
    bool m_UsedByEffector = false;
    Vector2f m_Offset = Vector2f(0.0f, 0.0f);

protected:
    // The stored fields of every collider, after the behaviour's.
    template<class TransferFunction>
    void TransferColliderFields(TransferFunction& transfer);

private:
    dynamic_array<b2Fixture*> m_Fixtures;
    Matrix4x4f m_ColliderToBody;
    Vector3f m_BodyScale = Vector3f(1, 1, 1);
    Effector2D* m_Effector = nullptr;
};

// The collider messages of a built collider class: each concrete class
// registers its own, so a class still held by a placeholder under the
// collider base never reaches a collider's handlers.
void RegisterCollider2DMessages(int classID);

// The 2D angle of a rotation: 2 atan2(z, w).
float Angle2D(float z, float w);
