// OrvexEngine.Collider: the trackable event handler switches a model's
// colliders on when its target is found and off when it is lost.
// OrvexEngine.MeshCollider: a script gives a mesh collider its mesh.
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/MeshCollider.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
void Collider_set_enabled(ScriptingObjectPtr self, ScriptingBool value)
{
    ScriptingThis<Collider>(self).SetEnabled(value != 0);
}

void MeshCollider_set_sharedMesh(ScriptingObjectPtr self, ScriptingObjectPtr mesh)
{
    ScriptingThis<MeshCollider>(self).SetSharedMesh(PPtr<Mesh>(ScriptingReferenceArgument(mesh)));
}
}

void CollectColliderBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Collider::set_enabled", &Collider_set_enabled),
        InternalCall("OrvexEngine.MeshCollider::set_sharedMesh", &MeshCollider_set_sharedMesh),
    });
}
