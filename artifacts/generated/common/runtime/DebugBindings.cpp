// OrvexEngine.Debug: script messages into the engine log.
#include "Runtime/Logging/LogAssert.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// The log's script-message modes by level: 0 log, 1 warning, 2 error; any
// other level (negative ones too) the assert-like mode. Each carries 0x4000:
// the pre-hook appends no native source position to the script's stack.
int32_t ScriptLogMode(int32_t level)
{
    switch (level)
    {
    case 0: return 0x4400;
    case 1: return 0x4200;
    case 2: return 0x4100;
    default: return 0x204000;
    }
}

// The message is logged as text (never a format), with the context object's
// InstanceID (0 for null or destroyed) and the generated file's position.
void Debug_Internal_Log(int32_t level, ScriptingStringPtr message, ScriptingObjectPtr context)
{
    const ScriptingUTF8String text(message);
    LogMessage(text.c_str(), 0, "artifacts/generated/common/runtime/OrvexEngineDebugBindings.gen", 65,
               ScriptLogMode(level), ScriptingReferenceArgument(context));
}
}

void CollectDebugBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Debug::Internal_Log", &Debug_Internal_Log),
    });
}
