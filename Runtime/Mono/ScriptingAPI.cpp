#include "Runtime/Mono/ScriptingAPI.h"

#include "Runtime/Mono/ScriptingClasses.h"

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
    return object != nullptr ? object->m_Class : nullptr;
}

int ScriptingClassGetInstanceSize(ScriptingClassPtr klass)
{
    return klass != nullptr ? static_cast<int>(sizeof(ScriptingObject)) + ScriptingClassGetFieldsSize(klass) : 0;
}
