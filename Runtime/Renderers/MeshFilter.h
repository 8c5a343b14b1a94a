#pragma once
#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Meshes/Mesh.h"

// The component that says which mesh its game object shows, and hands it to
// the game object's mesh renderer: after loading, when a component is added
// and whenever it is set.
class MeshFilter : public Component
{
    REGISTER_DERIVED_CLASS(MeshFilter, Component, 33)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshFilter(MemLabelId label, ObjectCreationMode mode);

    void OnAfterLoad(int mode) override;

    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }
    // Stores the mesh and hands it to the mesh renderer.
    void SetSharedMesh(PPtr<Mesh> mesh);
    // The filter's own copy (made on first use; the scripts' mesh property).
    // Compiled with the mesh code (Runtime/Renderers/MeshRenderer.cpp).
    Mesh* GetInstantiatedMesh();
    void SetInstantiatedMesh(Mesh* mesh);
    // Gives the mesh renderer the filter's mesh when its own differs.
    void AssignMeshToRenderer();

private:
    PPtr<Mesh> m_Mesh;
};

// The mesh renderer's side of the hand-over, which lives above the object
// model: installed when the mesh classes register. renderer is the game
// object's component of class 23; onlyWhenDifferent leaves an equal mesh
// untouched.
typedef void (*MeshRendererAssignFunction)(Component& renderer, PPtr<Mesh> mesh, bool onlyWhenDifferent);
void SetMeshRendererAssignFunction(MeshRendererAssignFunction function);

// The same for the legacy mesh particle emitter (class 87), installed when
// the legacy particle classes register: it stores the filter's mesh.
typedef void (*MeshEmitterAssignFunction)(Component& emitter, PPtr<Mesh> mesh);
void SetMeshEmitterAssignFunction(MeshEmitterAssignFunction function);
