// OrvexEngine.MonoBehaviour: starting a coroutine from its enumerator.
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// The routine is tested before the object, so a null routine is reported first even when the
// object is unusable too.
ScriptingObjectPtr MonoBehaviour_StartCoroutine_Auto(ScriptingObjectPtr self, ScriptingObjectPtr routine)
{
    RequireNonNull(routine);
    Object& object = ScriptingThis(self);
    // The static_cast below checks nothing itself, so this test has to come first. An object with
    // instance ID 0 is refused along with one of a class not derived from MonoBehaviour.
    if (object.GetInstanceID() == 0 || !IsDerivedFrom(object.GetClassID(), kMonoBehaviourClassID))
        ThrowArgumentError("Coroutines can only be started from a MonoBehaviour");
    return StartCoroutineManaged(static_cast<MonoBehaviour&>(object), routine);
}
}

void CollectMonoBehaviourBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.MonoBehaviour::StartCoroutine_Auto", &MonoBehaviour_StartCoroutine_Auto),
    });
}
