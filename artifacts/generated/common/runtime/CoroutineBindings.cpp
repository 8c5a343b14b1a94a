// OrvexEngine.Coroutine: the managed object lets go of its coroutine record,
// which is freed once it no longer runs and is in no list.
#include "Runtime/Mono/Coroutine.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// Null-safe. m_Ptr is cleared first, so a second release (the finaliser
// after an explicit call) never reaches a freed record.
void Coroutine_ReleaseCoroutine(ScriptingObjectPtr self)
{
    Coroutine** field = ScriptingRecordField<Coroutine>(self);
    if (field == nullptr || *field == nullptr)
        return;
    Coroutine* record = *field;
    *field = nullptr;
    ReleaseManagedCoroutine(record);
}
}

void CollectCoroutineBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Coroutine::ReleaseCoroutine", &Coroutine_ReleaseCoroutine),
    });
}
