#pragma once
#include "Runtime/Mono/ScriptingAPI.h"

// The core library's classes the engine uses itself, fixed for the process
// (they need no script manager). Classes by name across the loaded
// assemblies are the script manager's (Runtime/Mono/MonoManager.h).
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
