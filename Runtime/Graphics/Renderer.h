#pragma once
#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Utilities/dynamic_array.h"

class GameObject;

// The base of the mesh, skinned, sprite, billboard, line and trail renderers.
// What the object model uses of it so far: the cached transform data (the
// local-to-world matrix and the local bounds, with two flags that mark them
// out of date) and the material slots.
class Renderer : public Component
{
    REGISTER_DERIVED_ABSTRACT_CLASS(Renderer, Component, 25)
    DECLARE_OBJECT_SERIALIZE()
public:
    Renderer(MemLabelId label, ObjectCreationMode mode);

    // ---- cached transform data
    const Matrix4x4f& GetCachedLocalToWorld() const { return m_LocalToWorld; }
    // A renderer whose local bounds have extent (0, 0, 0) has no bounds.
    const AABB& GetLocalAABB() const { return m_LocalAABB; }
    void SetLocalAABB(const AABB& bounds);
    bool IsTransformInfoDirty() const { return m_TransformDirty || m_BoundsDirty; }
    void SetTransformDirty() { m_TransformDirty = true; }
    void SetBoundsDirty() { m_BoundsDirty = true; }
    // Recomputes the cached matrix and bounds from the transform; the caller
    // clears the flags afterwards.
    virtual void UpdateTransformInfo();
    void ClearTransformInfoDirty()
    {
        m_TransformDirty = false;
        m_BoundsDirty = false;
    }

    // ---- materials (a new renderer has slot 0)
    int GetMaterialCount() const { return static_cast<int>(m_Materials.size()); }
    PPtr<Object> GetMaterial(int index) const;
    void SetMaterialCount(int count);
    // Stores a material in an existing slot; other indices are ignored.
    void SetMaterial(PPtr<Object> material, int index);

private:
    Matrix4x4f m_LocalToWorld;
    AABB m_LocalAABB;
    bool m_TransformDirty;
    bool m_BoundsDirty;
    dynamic_array<PPtr<Object>> m_Materials;
};

// The game object's renderer bounds in the space of the game object's
// transform; false and the zero box without a renderer or without bounds.
bool CalculateRendererLocalAABB(GameObject& gameObject, AABB& out);
