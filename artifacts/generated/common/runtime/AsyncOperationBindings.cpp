// OrvexEngine.AsyncOperation: giving the operation's reference back.
#include "Runtime/Preload/AsyncOperation.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
void AsyncOperation_InternalDestroy(ScriptingObjectPtr self)
{
    ScriptingRecord<AsyncOperation>(self);
    // The field is cleared with the reference, so the finaliser, or a second
    // call, cannot give it back twice.
    ReleaseManagedAsyncOperation(self);
}
}

void CollectAsyncOperationBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.AsyncOperation::InternalDestroy", &AsyncOperation_InternalDestroy),
    });
}
