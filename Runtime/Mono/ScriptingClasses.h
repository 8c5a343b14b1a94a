#pragma once
#include "Runtime/Mono/ScriptingAPI.h"

// Managed classes by name across the loaded images, until the script manager
// keeps its own assembly list: the core library first, then every other
// registered image, the latest registered first (after the engine's
// "OrvexEngine.dll", programs' and tests' own), the first match winning. Classes come from
// the images' static definitions; nothing is registered at run time.

// The core library's classes the engine uses itself.
struct CommonScriptingClasses
{
    ScriptingClassPtr object;  // System.Object, the element class of object arrays
    ScriptingClassPtr string;
    ScriptingClassPtr int32;
    ScriptingClassPtr uInt32;
    ScriptingClassPtr single;
    ScriptingClassPtr array;
    ScriptingClassPtr type;
};
const CommonScriptingClasses& GetCommonScriptingClasses();

// The assembly name takes no part in the search. Null when none matches.
ScriptingClassPtr ScriptingFindClass(const char* assemblyName, const char* nameSpace, const char* className);
// The first method of that name in the class, else in its bases, nearest
// first; parameterCount -1 takes any count. Null when none.
inline ScriptingMethodPtr ScriptingFindMethod(ScriptingClassPtr klass, const char* methodName, int parameterCount = -1)
{
    return ScriptingClassFindMethod(klass, methodName, parameterCount, 0);
}

// The engine's managed assembly, registered by Scripting/OrvexEngine.
extern const char* const kEngineAssemblyImageName;  // "OrvexEngine.dll"
