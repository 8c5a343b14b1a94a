#pragma once
#include "Runtime/Mono/ScriptingTypes.h"

class MonoScript;

// Calls of engine services into parts of the scripting bridge that are not
// built yet. Each is one function pointer with a stand-in; the part that
// answers it puts its function in place, and tests may replace it.
struct ScriptingSeams
{
    // The scripting manager's creation and registration of a script asset
    // for a script class it has no script for (MonoManager, with script
    // assets); until then there are no scripts and the stand-in answers null.
    MonoScript* (*createScriptForClass)(ScriptingClassPtr klass);
};

// The installed seams; fields may be replaced from the main thread while no
// other thread calls managed code.
ScriptingSeams& GetScriptingSeams();
