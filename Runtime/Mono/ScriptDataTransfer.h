#pragma once
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Serialize/TransferFunctionsFwd.h"

struct MonoScriptCache;

// How a script component hands its managed instance to the script field
// serializer (Runtime/ScriptSerialization), which lives above the object
// model: one entry per transfer backend, installed by the serializer at
// start-up, before any thread but the main one exists, and read from then on.
// Without the serializer script components transfer their own members only.
struct ScriptDataTransferFunctions
{
    void (*streamRead)(StreamReadTransfer&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);
    void (*swappedStreamRead)(SwappedStreamReadTransfer&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);
    void (*streamWrite)(StreamWriteTransfer&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);
    void (*convertingRead)(ConvertingReadTransfer&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);
    void (*typeTree)(TypeTreeTransfer&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);
    void (*pptrVisit)(PPtrVisitTransfer&, ScriptingObjectPtr, ScriptingClassPtr, MonoScriptCache*);
};

// Not owned: the table must live to the end of the process.
void SetScriptDataTransferFunctions(const ScriptDataTransferFunctions* functions);
const ScriptDataTransferFunctions* GetScriptDataTransferFunctions();
