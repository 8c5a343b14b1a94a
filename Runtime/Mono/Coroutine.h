#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Utilities/LinkedList.h"

class AsyncOperation;
class MonoBehaviour;
class Object;

// A managed enumerator that the engine steps over several frames for a
// script behaviour: each step calls MoveNext, and what the step yields
// (Current) decides when the next one runs. Waiting is a continuation
// scheduled with the delayed-call manager, or an attachment to the awaited
// coroutine, web request or asynchronous operation. Main thread only.
//
// References: one from creation, dropped once the first step is over; one
// for each wait (a scheduled continuation, released by the delayed call's
// clean-up; an attachment to another coroutine; a web-request poll; an
// operation's continuation); one while a step runs. At zero the record is
// cleaned up and, unless a managed Coroutine object still points to it,
// freed.
struct Coroutine : public ListElement
{
    // Kept alive by the handle.
    ScriptingObjectPtr enumerator = nullptr;
    ScriptingGCHandle enumeratorHandle = 0;
    // The method whose call returned the enumerator, or null; for messages.
    ScriptingMethodPtr method = nullptr;
    // The enumerator class's MoveNext and get_Current.
    ScriptingMethodPtr moveNext = nullptr;
    ScriptingMethodPtr current = nullptr;
    // Null once the coroutine is stopped.
    MonoBehaviour* behaviour = nullptr;
    int32_t refCount = 1;
    int32_t hasManagedObject = 0;
    bool finished = false;
    // The coroutine waiting for this one to finish (at most one), and the one
    // this one waits for.
    Coroutine* waitingCoroutine = nullptr;
    Coroutine* awaitedCoroutine = nullptr;
    // The last operation this one yielded, referenced until the clean-up;
    // completed once its continuation ran.
    AsyncOperation* awaitedOperation = nullptr;
    bool operationCompleted = false;
};

// Starts a coroutine over the enumerator and runs its first step at once.
// Null when the enumerator has no MoveNext or get_Current (logged), and when
// the coroutine finished or was stopped during its first step.
Coroutine* CreateCoroutine(MonoBehaviour& behaviour, ScriptingObjectPtr enumerator, ScriptingMethodPtr method);
// CreateCoroutine when method's return type is System.Collections.IEnumerator;
// null otherwise.
Coroutine* StartCoroutineIfEnumerator(MonoBehaviour& behaviour, ScriptingMethodPtr method,
                                      ScriptingObjectPtr returnValue);
// The scripts' StartCoroutine: the managed Coroutine object of the started
// coroutine, null when it finished at once; refused (logged, null) on an
// inactive game object.
ScriptingObjectPtr StartCoroutineManaged(MonoBehaviour& behaviour, ScriptingObjectPtr enumerator);
// A managed Coroutine object for the record (null for null).
ScriptingObjectPtr CreateManagedCoroutine(Coroutine* record);
// The managed Coroutine object's finaliser (main thread).
void ReleaseManagedCoroutine(Coroutine* record);
// Cancels the behaviour's continuations and web-request polls and stops
// every coroutine of its list.
void StopAllCoroutines(MonoBehaviour& behaviour);
// Takes the coroutine from its behaviour and ends its wait for another
// coroutine or an operation.
void StopCoroutine(Coroutine& record);

// Records allocated and not freed yet.
size_t GetLiveCoroutineCount();

// How a coroutine waits for a yielded web request (the web requests live
// above this library and install it). wait answers false when the request
// object has no native request, else registers resume(owner, coroutine) for
// when it is done, with release(coroutine) as the clean-up; poll is the
// callback of the repeating delayed call the wait runs on.
struct CoroutineWebRequestSupport
{
    bool (*wait)(ScriptingObjectPtr request, Object* owner, void* coroutine, void (*resume)(Object*, void*),
                 void (*release)(void*));
    void (*poll)(Object* owner, void* userData);
};
// Null: web requests are not waited for.
void SetCoroutineWebRequestSupport(const CoroutineWebRequestSupport* support);
