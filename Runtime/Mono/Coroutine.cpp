/*
 * Runs script enumerators as coroutines. A step calls MoveNext, and the yielded value then decides
 * what resumes the record: a delayed call, the end of another coroutine, a web request or an
 * asynchronous operation. Each such wait holds a counted reference to the record until it is over
 * or cancelled. When the count reaches zero the record is cleaned up, and its memory is freed once
 * no managed object stands for it either.
 */
#include "Runtime/Mono/Coroutine.h"

#include <atomic>

#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Mono/AsyncOperationCoroutine.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Preload/AsyncOperation.h"

namespace
{
// Relaxed order is enough, because the number is only a count and publishes no other memory.
std::atomic<size_t> g_LiveCoroutines{0};
const CoroutineWebRequestSupport* g_WebRequests = nullptr;

void CoroutineContinue(Object* behaviour, void* userData);
void CoroutineRelease(void* userData);

DelayedCallManager* FindDelayedCallManager()
{
    return static_cast<DelayedCallManager*>(GetManagerFromContext(kDelayedCallManager));
}

void FreeRecord(Coroutine* record)
{
    delete record;
    g_LiveCoroutines.fetch_sub(1, std::memory_order_relaxed);
}

int32_t OwnerInstanceID(const Coroutine& record)
{
    return record.behaviour != nullptr ? record.behaviour->GetInstanceID() : 0;
}

// The continuation, due after delay seconds on the clocks the mode names,
// holding the reference the caller added for it.
void ScheduleHeld(Coroutine& record, int mode, float delay)
{
    DelayedCallManager* manager = FindDelayedCallManager();
    if (manager == nullptr)
    {
        // Nothing to hold the reference: the caller keeps the record alive.
        --record.refCount;
        return;
    }
    manager->CallDelayed(&CoroutineContinue, PPtr<Object>(record.behaviour), &record, &CoroutineRelease, mode, delay,
                         0.0f);
}

// Takes the reference that ScheduleHeld passes on to the delayed call; code that already took one
// calls ScheduleHeld directly.
void Schedule(Coroutine& record, int mode, float delay)
{
    ++record.refCount;
    ScheduleHeld(record, mode, delay);
}

// Runs when the last reference goes. The finished flag lets a later yield on this record continue
// at once. A coroutine still waiting here is released without being stepped, and both directions
// of each link are cut so that neither record keeps a pointer to the other.
void Cleanup(Coroutine& record)
{
    record.finished = true;
    if (Coroutine* waiter = record.waitingCoroutine)
    {
        record.waitingCoroutine = nullptr;
        waiter->awaitedCoroutine = nullptr;
        CoroutineRelease(waiter);
    }
    if (Coroutine* awaited = record.awaitedCoroutine)
    {
        record.awaitedCoroutine = nullptr;
        awaited->waitingCoroutine = nullptr;
    }
    record.RemoveFromList();
    // This clears the operation's continuation without running its clean-up, so CoroutineRelease
    // is not called again for a record whose count is already used up.
    if (AsyncOperation* operation = record.awaitedOperation)
    {
        record.awaitedOperation = nullptr;
        AsyncOperationCoroutineReleased(*operation);
    }
    // The handle is what kept the enumerator from being garbage collected, so the plain pointer is
    // cleared together with it.
    if (record.enumeratorHandle != 0)
        ScriptingGCHandleFree(record.enumeratorHandle);
    record.enumeratorHandle = 0;
    record.enumerator = nullptr;
    // Must stay last, as the record is gone afterwards. With a managed object the memory remains,
    // because that object still holds the address; ReleaseManagedCoroutine frees it later.
    if (record.hasManagedObject == 0)
        FreeRecord(&record);
}

void CoroutineRelease(void* userData)
{
    Coroutine& record = *static_cast<Coroutine*>(userData);
    if (--record.refCount > 0)
        return;
    Cleanup(record);
}

// A class missing from the well-known set matches nothing, so that kind of yield falls through to
// the one-frame wait.
bool Derives(ScriptingClassPtr klass, ScriptingClassPtr candidate)
{
    return candidate != nullptr && ScriptingClassIsSubclassOf(klass, candidate);
}

void CoroutineStep(Coroutine& record);

// Turns the yielded value into one way of resuming. The step's own reference is already released
// here, yet the count is still at least 1 on entry, since CoroutineStep returns early when its
// reference was the last.
void HandleYield(Coroutine& record)
{
    ScriptingInvocationNoArgs current(record.current);
    current.SetObject(record.enumerator);
    current.SetObjectInstanceID(OwnerInstanceID(record));
    ScriptingObjectPtr value = current.Invoke();
    // The getter may have stopped the coroutine.
    if (current.HasException() || record.behaviour == nullptr)
        return;
    if (value == nullptr)
    {
        Schedule(record, DelayedCallManager::kRunDynamicFrameRate | DelayedCallManager::kWaitForNextFrame, 0.0f);
        return;
    }
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    const ScriptingClassPtr klass = ScriptingObjectGetClass(value);
    const int kNextFrame = DelayedCallManager::kRunDynamicFrameRate | DelayedCallManager::kWaitForNextFrame;
    if (known == nullptr)
    {
        Schedule(record, kNextFrame, 0.0f);
        return;
    }
    if (Derives(klass, known->waitForSeconds))
    {
        // The flags are those of a plain yield, so a wait of 0 seconds is scheduled exactly like a
        // yielded null.
        const float* seconds = ScriptingObjectGetDataAs<float>(value);
        Schedule(record, kNextFrame, seconds != nullptr ? *seconds : 0.0f);
        return;
    }
    if (Derives(klass, known->waitForFixedUpdate))
    {
        Schedule(record, DelayedCallManager::kRunFixedFrameRate, 0.0f);
        return;
    }
    if (Derives(klass, known->waitForEndOfFrame))
    {
        Schedule(record, DelayedCallManager::kEndOfFrame, -1.0f);
        return;
    }
    if (Derives(klass, known->coroutine))
    {
        Coroutine* const* field = ScriptingObjectGetDataAs<Coroutine*>(value);
        Coroutine* awaited = field != nullptr ? *field : nullptr;
        if (awaited != nullptr)
        {
            // Waiting for a finished coroutine takes no time: the next step runs right here,
            // nested in this one. Since waitingCoroutine has room for one waiter, a second one is
            // only logged, with no reference taken and nothing scheduled.
            if (awaited->finished)
                CoroutineContinue(record.behaviour, &record);
            else if (awaited->waitingCoroutine != nullptr)
                LogMessage("Another coroutine is already waiting for this coroutine!\nCurrently only one coroutine can "
                           "wait for another coroutine!",
                           0, "", 341, kLogModeLog, OwnerInstanceID(record));
            else
            {
                // This reference stands for the link; the awaited coroutine's end, its clean-up
                // and StopCoroutine each release it when they cut the link.
                ++record.refCount;
                awaited->waitingCoroutine = &record;
                record.awaitedCoroutine = awaited;
            }
            return;
        }
        // A Coroutine object that stands for no record: an ordinary value.
    }
    else if (Derives(klass, known->www))
    {
        // A request without its native object is not waited for.
        ++record.refCount;
        // The reference must exist before the call, which receives CoroutineRelease as its
        // clean-up. When the wait is refused a plain decrement takes it back, without the clean-up
        // that CoroutineRelease could start.
        if (g_WebRequests == nullptr ||
            !g_WebRequests->wait(value, record.behaviour, &record, &CoroutineContinue, &CoroutineRelease))
            --record.refCount;
        return;
    }
    else if (Derives(klass, known->asyncOperation))
    {
        if (AsyncOperation* operation = GetManagedAsyncOperationPtr(value))
        {
            // Belongs to the operation's continuation if the wait is accepted. Otherwise the
            // next-frame call takes it over, which is why ScheduleHeld and not Schedule is used
            // below.
            ++record.refCount;
            // The reference of an operation waited for before goes now: its
            // wait is over, since this step runs.
            AsyncOperation* previous = record.awaitedOperation;
            // An accepted wait has retained the operation once more. For the same operation that
            // makes two references, of which one is dropped; a different previous operation has
            // its continuation cleared and its reference released.
            const bool sameOperation = previous == operation;
            const AsyncOperationYieldResult result = AsyncOperationCoroutineSupport(
                *operation, record.behaviour, &record,
                [](Object* behaviour, void* userData) {
                    // Set before the step, so that a StopCoroutine made during it does not cancel
                    // the continuation that is running at that moment.
                    static_cast<Coroutine*>(userData)->operationCompleted = true;
                    CoroutineContinue(behaviour, userData);
                },
                &CoroutineRelease);
            if (result == kAsyncOperationWaitForCompletion)
            {
                if (previous != nullptr && !sameOperation)
                    AsyncOperationCoroutineReleased(*previous);
                else if (sameOperation)
                    // Waited for again (it was not done before): one
                    // reference on it is enough.
                    operation->Release();
                record.awaitedOperation = operation;
                record.operationCompleted = false;
            }
            else
                ScheduleHeld(record, kNextFrame, 0.0f);
            return;
        }
    }
    // Reached by every value not handled above, such as a boxed number, a Coroutine object without
    // a record or an AsyncOperation object without its native operation.
    Schedule(record, kNextFrame, 0.0f);
}

void CoroutineStep(Coroutine& record)
{
    // Keeps the record alive while script code runs, since MoveNext may stop this very coroutine
    // and drop the other references.
    ++record.refCount;
    ScriptingInvocation moveNext(record.moveNext);
    moveNext.SetObject(record.enumerator);
    moveNext.SetObjectInstanceID(OwnerInstanceID(record));
    const bool more = moveNext.InvokeBool();
    const bool threw = moveNext.HasException();
    // Read before the release, because the record may not exist after it. With one holder the
    // count is 2 during the step; if MoveNext makes that holder let go, 1 is noted and the release
    // below cleans the record up.
    const int32_t noted = record.refCount;
    CoroutineRelease(&record);
    // Stopped during the step (the record may be gone), or failed.
    if (noted == 1 || threw)
        return;
    if (!more)
    {
        // The waiter continues within this same call. The link is cut first, so that the clean-up
        // of this record cannot release the waiter a second time and the waiter's step is free to
        // wait for something else. The link's reference is dropped only after that step.
        if (Coroutine* waiter = record.waitingCoroutine)
        {
            record.waitingCoroutine = nullptr;
            waiter->awaitedCoroutine = nullptr;
            if (waiter->behaviour != nullptr)
                CoroutineStep(*waiter);
            CoroutineRelease(waiter);
        }
        return;
    }
    if (record.behaviour != nullptr)
        HandleYield(record);
}

void CoroutineContinue(Object* behaviour, void* userData)
{
    Coroutine& record = *static_cast<Coroutine*>(userData);
    // The step needs the very behaviour the record belongs to; a destroyed one arriving as null,
    // or a record already stopped, is only logged. The caller's reference is not dropped here but
    // by the clean-up passed along with this function.
    if (behaviour != nullptr && behaviour == static_cast<Object*>(record.behaviour))
        CoroutineStep(record);
    else
        LogMessage("Coroutine continue failure", 0, "", 65, kLogModeError);
}

// An implementation of an interface method; the interface's own has no code.
bool IsImplemented(ScriptingMethodPtr method)
{
    return method != nullptr && (method->flags & mrt::kMethodAttrAbstract) == 0;
}
}

Coroutine* CreateCoroutine(MonoBehaviour& behaviour, ScriptingObjectPtr enumerator, ScriptingMethodPtr method)
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    ScriptingMethodPtr moveNext = nullptr;
    ScriptingMethodPtr current = nullptr;
    if (known != nullptr && enumerator != nullptr)
    {
        moveNext = ScriptingObjectGetVirtualMethod(enumerator, known->iEnumerator_MoveNext);
        current = ScriptingObjectGetVirtualMethod(enumerator, known->iEnumerator_get_Current);
    }
    // Both methods are looked up on the enumerator's own class. A null enumerator leaves them null
    // and ends here too, before a record is allocated.
    if (!IsImplemented(moveNext) || !IsImplemented(current))
    {
        if (method != nullptr)
            LogMessageFormat(kLogModeLog, "", 741, behaviour.GetInstanceID(), "Coroutine '%s' couldn't be started!",
                             ScriptingMethodGetName(method));
        else
            LogMessage("Coroutine couldn't be started!", 0, "", 741, kLogModeLog, behaviour.GetInstanceID());
        return nullptr;
    }

    Coroutine* record = new Coroutine();
    g_LiveCoroutines.fetch_add(1, std::memory_order_relaxed);
    record->enumerator = enumerator;
    // Only native memory refers to the enumerator from now on, so the handle has to keep it alive
    // until Cleanup.
    record->enumeratorHandle = ScriptingGCHandleNew(enumerator);
    record->method = method;
    record->moveNext = moveNext;
    record->current = current;
    record->behaviour = &behaviour;
    // Listed before the first step, so that a StopAllCoroutines called from within that step finds
    // this coroutine.
    behaviour.GetCoroutineList().push_back(*record);

    // The body runs up to its first yield before the caller gets control back.
    CoroutineStep(*record);
    // Read while this function still holds its reference. A count of 1 means nothing waits to
    // resume the coroutine: it ended, threw or was stopped, the release frees it, and null is
    // returned instead of a dangling pointer. With a pending delayed call the count is 2 and the
    // record survives.
    const int32_t after = record->refCount;
    CoroutineRelease(record);
    return after < 2 ? nullptr : record;
}

Coroutine* StartCoroutineIfEnumerator(MonoBehaviour& behaviour, ScriptingMethodPtr method,
                                      ScriptingObjectPtr returnValue)
{
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    if (method == nullptr || known == nullptr || known->iEnumerator == nullptr)
        return nullptr;
    // The declared return type is compared for identity, so a method declared to return a class
    // that implements IEnumerator is not started, whatever object it returned.
    if (ScriptingTypeGetClass(ScriptingMethodGetReturnType(method)) != known->iEnumerator)
        return nullptr;
    return CreateCoroutine(behaviour, returnValue, method);
}

ScriptingObjectPtr StartCoroutineManaged(MonoBehaviour& behaviour, ScriptingObjectPtr enumerator)
{
    if (!behaviour.IsActive())
    {
        LogMessageFormat(kLogModeError, "", 804, behaviour.GetInstanceID(),
                         "Coroutine couldn't be started because the the game object '%s' is inactive!",
                         behaviour.GetName());
        return nullptr;
    }
    return CreateManagedCoroutine(CreateCoroutine(behaviour, enumerator, nullptr));
}

ScriptingObjectPtr CreateManagedCoroutine(Coroutine* record)
{
    if (record == nullptr)
        return nullptr;
    const WellKnownScriptingClasses* known = GetWellKnownScriptingClasses();
    // The object's data is the address of the record, which HandleYield reads back when a script
    // yields this object.
    ScriptingObjectPtr object =
        known != nullptr ? ScriptingObjectNewWithData(known->coroutine, &record, sizeof(record)) : nullptr;
    // Marked once the object exists: a failed allocation leaves the record
    // to its references.
    if (object != nullptr)
        record->hasManagedObject = 1;
    return object;
}

void ReleaseManagedCoroutine(Coroutine* record)
{
    if (record == nullptr || record->hasManagedObject == 0)
        return;
    record->hasManagedObject = 0;
    // With references left, the flag cleared above lets Cleanup free the record when the last one
    // goes. A count of zero means Cleanup has already run and kept the memory for the managed
    // object alone.
    if (record->refCount != 0)
        return;
    if (record->IsInList())
    {
        // Freeing it would leave its list with dangling links.
        LogMessage("coroutine->IsInList()", 0, "", 151, kLogModeError);
        return;
    }
    FreeRecord(record);
}

void StopAllCoroutines(MonoBehaviour& behaviour)
{
    List<Coroutine>& list = behaviour.GetCoroutineList();
    if (list.empty())
        return;
    // Continuations scheduled for this behaviour are cancelled first, along with the web request
    // polls when there is a poll function. The loop below then deals with the coroutines still
    // listed, such as those waiting for another coroutine or an operation.
    if (DelayedCallManager* manager = FindDelayedCallManager())
    {
        if (g_WebRequests != nullptr && g_WebRequests->poll != nullptr)
            manager->CancelCallDelayedPair(PPtr<Object>(&behaviour), &CoroutineContinue, g_WebRequests->poll);
        else
            manager->CancelCallDelayed(PPtr<Object>(&behaviour), &CoroutineContinue, nullptr, nullptr);
    }
    // StopCoroutine unlinks the record before anything else, so the list shrinks on each pass and
    // the loop ends.
    while (!list.empty())
        StopCoroutine(list.front());
}

void StopCoroutine(Coroutine& record)
{
    record.RemoveFromList();
    // A null behaviour is the mark of a stopped coroutine: CoroutineStep, HandleYield and
    // CoroutineContinue test it and go no further.
    record.behaviour = nullptr;
    if (Coroutine* awaited = record.awaitedCoroutine)
    {
        awaited->waitingCoroutine = nullptr;
        record.awaitedCoroutine = nullptr;
        // Gives back the reference of the link just cut. It may be the last one, so the record
        // must not be used after this.
        CoroutineRelease(&record);
    }
    else if (record.awaitedOperation != nullptr && !record.operationCompleted)
        // Its clean-up drops the reference the wait holds.
        record.awaitedOperation->CancelContinuation();
}

size_t GetLiveCoroutineCount()
{
    return g_LiveCoroutines.load(std::memory_order_relaxed);
}

// Only the pointer is stored, so the support object has to outlive its use here. With null, a
// yielded web request is not waited for.
void SetCoroutineWebRequestSupport(const CoroutineWebRequestSupport* support)
{
    g_WebRequests = support;
}
