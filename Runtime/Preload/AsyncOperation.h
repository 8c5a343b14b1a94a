#pragma once
#include <atomic>
#include <cstdint>

#include "Runtime/Mono/ScriptingTypes.h"

class Object;
typedef int32_t InstanceID;

// The engine's record of one piece of asynchronous work that a script starts
// and waits for (loading assets or a scene, unloading unused assets). It is
// reference counted: its creator holds the first reference (for scripts the
// managed handle takes it over), a queue that runs it and a coroutine waiting
// for it hold one each. An operation is destroyed with its last reference,
// on whichever thread lets it go.
//
// When the work is done its continuation runs once on the main thread, on
// behalf of an owner object (a script behaviour) that must still exist.
class AsyncOperation
{
public:
    typedef void (*ContinuationCallback)(Object* owner, void* userData);
    typedef void (*ContinuationCleanup)(void* userData);

    AsyncOperation();
    virtual ~AsyncOperation();
    AsyncOperation(const AsyncOperation&) = delete;
    AsyncOperation& operator=(const AsyncOperation&) = delete;

    virtual bool IsDone() = 0;
    virtual float GetProgress() = 0;
    // Operations without a priority or an activation gate answer 0 and true
    // and ignore the setters.
    virtual int GetPriority() { return 0; }
    virtual void SetPriority(int priority) {}
    virtual bool GetActivationAllowed() { return true; }
    virtual void SetActivationAllowed(bool allowed) {}

    void Retain() { m_RefCount.fetch_add(1, std::memory_order_seq_cst); }
    // Destroys the operation when this was its last reference.
    void Release();
    int GetRefCount() const { return m_RefCount.load(std::memory_order_acquire); }

    // Main thread only. All nulls clear the continuation (without running the
    // clean-up).
    void SetContinuation(ContinuationCallback callback, Object* owner, void* userData, ContinuationCleanup cleanup);
    // The callback with the owner when the owner still exists (loading it when
    // needed), then the clean-up; at most once.
    void RunContinuation();
    // The clean-up without the callback.
    void CancelContinuation();
    bool HasContinuation() const { return m_Callback != nullptr; }

private:
    std::atomic<int32_t> m_RefCount;
    ContinuationCallback m_Callback;
    ContinuationCleanup m_Cleanup;
    void* m_UserData;
    InstanceID m_Owner;
};

// ---- the managed handle, OrvexEngine.AsyncOperation
// Its field m_Ptr (the first of its fields) holds the native operation; the
// handle's finalizer and its InternalDestroy call give the handle's reference
// back through ReleaseManagedAsyncOperation.
// The handle's class, from the engine's assembly; null while it is not registered.
ScriptingClassPtr GetManagedAsyncOperationClass();
// A new handle holding operation; the handle takes over the caller's
// reference, which the runtime gives back when it frees the handle. Null for
// a null operation and, releasing the reference, for a handle class without
// room for m_Ptr.
ScriptingObjectPtr CreateManagedAsyncOperation(AsyncOperation* operation);
// m_Ptr of a handle; null for null or a destroyed handle.
AsyncOperation* GetManagedAsyncOperationPtr(ScriptingObjectPtr handle);
// Releases the handle's reference once and clears m_Ptr; nothing for a null
// handle or field.
void ReleaseManagedAsyncOperation(ScriptingObjectPtr self);
