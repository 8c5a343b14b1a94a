#pragma once
#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/PPtr.h"

// Holds the mesh that the game object's renderer draws.
class MeshFilter : public Component
{
    REGISTER_DERIVED_CLASS(MeshFilter, Component, 33)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshFilter(MemLabelId label, ObjectCreationMode mode);

    // The mesh (class Mesh), or none.
    PPtr<Object> GetSharedMesh() const { return m_Mesh; }
    // Stores the mesh reference. The mesh renderer and the legacy mesh
    // particle emitter take it over from here once they are built.
    void SetSharedMesh(PPtr<Object> mesh);

private:
    PPtr<Object> m_Mesh;
};
