// OrvexEngine.Gradient: the native gradient behind m_Ptr, with its default
// keys. Both calls are life-cycle calls (the constructor and the
// finaliser) and never raise.
#include "Runtime/Math/Gradient.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// A wrapper that holds one already keeps it.
void Gradient_Init(ScriptingObjectPtr self)
{
    NewScriptingRecord<::Gradient>(self);
}

// A second release (a finaliser after an explicit one) frees nothing.
void Gradient_Cleanup(ScriptingObjectPtr self)
{
    DeleteScriptingRecord<::Gradient>(self);
}
}

void CollectGradientBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Gradient::Init", &Gradient_Init),
        InternalCall("OrvexEngine.Gradient::Cleanup", &Gradient_Cleanup),
    });
}
