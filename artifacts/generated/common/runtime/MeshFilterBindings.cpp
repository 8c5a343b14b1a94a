// OrvexEngine.MeshFilter: the filter's mesh, shared or its own copy. Every
// assignment goes through the filter's set-shared-mesh operation, which hands
// the mesh to the mesh renderer of the game object.
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
ScriptingObjectPtr MeshFilter_get_mesh(ScriptingObjectPtr self)
{
    return GetScriptingWrapper(ScriptingThis<MeshFilter>(self).GetInstantiatedMesh());
}

void MeshFilter_set_mesh(ScriptingObjectPtr self, ScriptingObjectPtr mesh)
{
    MeshFilter& filter = ScriptingThis<MeshFilter>(self);
    filter.SetInstantiatedMesh(ScriptingObjectArgument<Mesh>(mesh));
}

ScriptingObjectPtr MeshFilter_get_sharedMesh(ScriptingObjectPtr self)
{
    return GetScriptingWrapper(ScriptingThis<MeshFilter>(self).GetSharedMesh().Dereference());
}

void MeshFilter_set_sharedMesh(ScriptingObjectPtr self, ScriptingObjectPtr mesh)
{
    MeshFilter& filter = ScriptingThis<MeshFilter>(self);
    filter.SetSharedMesh(PPtr<Mesh>(ScriptingReferenceArgument(mesh)));
}
}

void CollectMeshFilterBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.MeshFilter::get_mesh", &MeshFilter_get_mesh),
        InternalCall("OrvexEngine.MeshFilter::set_mesh", &MeshFilter_set_mesh),
        InternalCall("OrvexEngine.MeshFilter::get_sharedMesh", &MeshFilter_get_sharedMesh),
        InternalCall("OrvexEngine.MeshFilter::set_sharedMesh", &MeshFilter_set_sharedMesh),
    });
}
