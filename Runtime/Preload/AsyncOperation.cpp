/*
 * Implements the reference count and the one-time continuation of an asynchronous operation, and
 * the managed handle that scripts hold for it. CreateManagedAsyncOperation passes the caller's
 * reference to the handle, and AsyncOperation_InternalDestroy gives it back. A continuation set by
 * SetContinuation is taken by either RunContinuation or CancelContinuation, which both clear the
 * fields before they call out.
 */
#include "Runtime/Preload/AsyncOperation.h"

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"

AsyncOperation::AsyncOperation()
    : m_RefCount(1), m_Callback(nullptr), m_Cleanup(nullptr), m_UserData(nullptr), m_Owner(0)
{
}

AsyncOperation::~AsyncOperation() = default;

void AsyncOperation::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (m_RefCount.fetch_sub(1, std::memory_order_seq_cst) == 1)
        delete this;
}

void AsyncOperation::SetContinuation(ContinuationCallback callback, Object* owner, void* userData,
                                     ContinuationCleanup cleanup)
{
    m_Callback = callback;
    // Keeps the ID and not the pointer, so an owner destroyed while the work runs is not reached
    // through a dangling pointer.
    m_Owner = owner != nullptr ? owner->GetInstanceID() : 0;
    m_UserData = userData;
    m_Cleanup = cleanup;
}

void AsyncOperation::RunContinuation()
{
    if (m_Callback == nullptr)
        return;
    // Cleared first: a callback that completes or waits again must not find it.
    const ContinuationCallback callback = m_Callback;
    const ContinuationCleanup cleanup = m_Cleanup;
    void* userData = m_UserData;
    const InstanceID ownerID = m_Owner;
    SetContinuation(nullptr, nullptr, nullptr, nullptr);
    // A missing owner skips the callback but not the clean-up, which still receives userData. From
    // here on only locals are used, so the callback may set a new continuation or drop the
    // operation's last reference.
    if (Object* owner = DereferenceInstanceID(ownerID))
        callback(owner, userData);
    if (cleanup != nullptr)
        cleanup(userData);
}

void AsyncOperation::CancelContinuation()
{
    if (m_Callback == nullptr)
        return;
    const ContinuationCleanup cleanup = m_Cleanup;
    void* userData = m_UserData;
    SetContinuation(nullptr, nullptr, nullptr, nullptr);
    if (cleanup != nullptr)
        cleanup(userData);
}

ScriptingClassPtr GetManagedAsyncOperationClass()
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    return known != nullptr ? known->asyncOperation : nullptr;
}

ScriptingObjectPtr CreateManagedAsyncOperation(AsyncOperation* operation)
{
    if (operation == nullptr)
        return nullptr;
    // The class's finaliser releases the reference when the collector frees
    // the handle (AsyncOperation_InternalDestroy).
    ScriptingObjectPtr handle =
        ScriptingObjectNewWithData(GetManagedAsyncOperationClass(), &operation, sizeof(operation));
    if (handle == nullptr)
    {
        // No managed class with room for m_Ptr: the reference has no holder.
        operation->Release();
        return nullptr;
    }
    return handle;
}

AsyncOperation* GetManagedAsyncOperationPtr(ScriptingObjectPtr handle)
{
    // The handle's data is the operation pointer itself, hence the pointer to a pointer.
    AsyncOperation** pointer = ScriptingObjectGetDataAs<AsyncOperation*>(handle);
    return pointer != nullptr ? *pointer : nullptr;
}

void AsyncOperation_InternalDestroy(ScriptingObjectPtr self)
{
    AsyncOperation** pointer = ScriptingObjectGetDataAs<AsyncOperation*>(self);
    if (pointer == nullptr)
        return;
    // The field is cleared after the release, so a second call on the same handle finds null and
    // does not release again.
    if (*pointer != nullptr)
        (*pointer)->Release();
    *pointer = nullptr;
}
