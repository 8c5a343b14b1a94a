#pragma once
#include "Runtime/Mono/ScriptingTypes.h"

// The System.Type object of engine class classID's managed class
// (GetScriptingClassForClassID, MonoManager.h); null when it has none.
ScriptingObjectPtr GetEngineScriptingType(int classID);
