#include "Runtime/Mono/ScriptingObjects.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Mono/EngineScriptingClasses.h"

ScriptingObjectPtr GetScriptingWrapper(Object* object)
{
    if (object == nullptr)
        return nullptr;
    if (ScriptingObjectPtr cached = object->GetCachedScriptingObject())
        return cached;
    if (object->GetClassID() == kMonoBehaviourClassID)
        return nullptr;
    for (const ClassInfo* info = FindClassInfo(object->GetClassID()); info != nullptr; info = info->base)
    {
        if (ScriptingClassPtr klass = GetEngineScriptingClass(info->classID))
        {
            ScriptingObjectPtr wrapper = ScriptingObjectNew(klass);
            ScriptingObjectSetInstanceID(wrapper, object->GetInstanceID());
            ScriptingObjectSetCachedPtr(wrapper, object);
            object->SetCachedScriptingObject(wrapper);
            return wrapper;
        }
    }
    return nullptr;
}
