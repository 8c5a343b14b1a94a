// OrvexEngine.Gradient: the native gradient behind m_Ptr, with its default
// keys. Both calls are life-cycle calls (the constructor and the
// finaliser) and never raise.
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Math/Gradient.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
void Gradient_Init(ScriptingObjectPtr self)
{
    // A wrapper that holds one already keeps it (nothing is leaked).
    ::Gradient** field = ScriptingRecordField<::Gradient>(self);
    if (field != nullptr && *field == nullptr)
        *field = ORVEX_NEW(::Gradient, kMemDefault)();
}

// The pointer is cleared with the free, so a second release (a finaliser
// after an explicit one) frees nothing twice.
void Gradient_Cleanup(ScriptingObjectPtr self)
{
    ::Gradient** field = ScriptingRecordField<::Gradient>(self);
    if (field == nullptr || *field == nullptr)
        return;
    ORVEX_DELETE(*field, kMemDefault);
    *field = nullptr;
}
}

void CollectGradientBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Gradient::Init", &Gradient_Init),
        InternalCall("OrvexEngine.Gradient::Cleanup", &Gradient_Cleanup),
    });
}
