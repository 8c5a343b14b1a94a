#include "Runtime/Mono/ScriptingAPI.h"

#include "Runtime/Mono/ScriptingObjects.h"

ScriptingGCHandle ScriptingGCHandleNew(ScriptingObjectPtr)
{
    return 0;
}

void ScriptingGCHandleFree(ScriptingGCHandle)
{
}

Object* ScriptingObjectGetCachedPtr(ScriptingObjectPtr wrapper)
{
    return wrapper != nullptr ? wrapper->m_CachedPtr : nullptr;
}

void ScriptingObjectSetCachedPtr(ScriptingObjectPtr wrapper, Object* native)
{
    if (wrapper != nullptr)
        wrapper->m_CachedPtr = native;
}

ScriptingClassPtr ScriptingObjectGetClass(ScriptingObjectPtr object)
{
    return ScriptingManagedObjectGetClass(object);
}

int ScriptingClassGetInstanceSize(ScriptingClassPtr)
{
    return 0;
}
