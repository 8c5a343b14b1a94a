#include "Runtime/Mono/EngineScriptingClasses.h"

#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingAPI.h"

ScriptingObjectPtr GetEngineScriptingType(int classID)
{
    return ScriptingClassGetTypeObject(GetScriptingClassForClassID(classID));
}
