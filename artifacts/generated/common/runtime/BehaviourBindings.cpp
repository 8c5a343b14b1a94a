// OrvexEngine.Behaviour: the enabled flag; setting it adds the behaviour to
// or removes it from its managers as its state requires.
#include "Runtime/BaseClasses/Behaviour.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
ScriptingBool Behaviour_get_enabled(ScriptingObjectPtr self)
{
    return ToScriptingBool(ScriptingThis<Behaviour>(self).GetEnabled());
}

void Behaviour_set_enabled(ScriptingObjectPtr self, ScriptingBool enabled)
{
    ScriptingThis<Behaviour>(self).SetEnabled(enabled != 0);
}
}

void CollectBehaviourBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Behaviour::get_enabled", &Behaviour_get_enabled),
        InternalCall("OrvexEngine.Behaviour::set_enabled", &Behaviour_set_enabled),
    });
}
