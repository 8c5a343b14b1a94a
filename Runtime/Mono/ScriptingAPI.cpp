#include "Runtime/Mono/ScriptingAPI.h"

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

ScriptingClassPtr ScriptingObjectGetClass(ScriptingObjectPtr)
{
    return nullptr;
}

int ScriptingClassGetInstanceSize(ScriptingClassPtr)
{
    return 0;
}
