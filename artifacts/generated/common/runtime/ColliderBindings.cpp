// OrvexEngine.Collider: the trackable event handler switches a model's
// colliders on when its target is found and off when it is lost.
#include "Runtime/Physics/Collider.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
void Collider_set_enabled(ScriptingObjectPtr self, ScriptingBool value)
{
    ScriptingThis<Collider>(self).SetEnabled(value != 0);
}
}

void CollectColliderBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Collider::set_enabled", &Collider_set_enabled),
    });
}
