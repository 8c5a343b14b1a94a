/*
 * Builds and calls delegates, single or combined, and runs single-target ones on threads of their
 * own. DelegateCombine flattens its operands into one list, which DelegateInvoke walks in order.
 * DelegateBeginInvoke packs a call into an AsyncResultObject, keeps it alive with a handle and
 * starts RunAsyncCall, which stores the outcome, wakes waiters and then runs the callback.
 * DelegateEndInvoke waits for that outcome and returns or raises it, once per result. Completion
 * and the count of running calls share the mutex and condition variable in AsyncCalls.
 */
#include "Platform/ManagedRuntime/MrtDelegate.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/CollectorSignals.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"

namespace mrt
{
namespace
{
uint32_t Count(DelegateObject* d)
{
    return d->invocationList != nullptr ? ArrayLength(d->invocationList) : 1;
}

DelegateObject* At(DelegateObject* d, uint32_t i)
{
    return d->invocationList != nullptr ? reinterpret_cast<DelegateObject**>(ArrayData(d->invocationList))[i] : d;
}
}

DelegateObject* DelegateNew(const ClassDef* delegateClass, const MethodDef* method, Object* target)
{
    DelegateObject* d = static_cast<DelegateObject*>(ObjectNew(delegateClass));
    d->method = method;
    d->target = target;
    return d;
}

// Neither operand is changed. If one is null the other is returned itself, not a copy, so two
// nulls give null. Equal entries are kept: combining d with d calls it twice.
DelegateObject* DelegateCombine(DelegateObject* a, DelegateObject* b)
{
    if (a == nullptr)
        return b;
    if (b == nullptr)
        return a;
    if (a->klass != b->klass)
        RaiseByName("System", "ArgumentException", "Incompatible Delegate Types.");
    const uint32_t countA = Count(a), countB = Count(b);
    // Entries are copied out of both lists rather than nested, so DelegateInvoke can call them
    // directly. Lists of 2 and 3 give 5 entries, a's at 0 and 1, b's at 2 to 4. The sum is taken
    // in 64 bits so that it cannot wrap.
    Array* list = ArrayNew(&kDelegateClass, static_cast<int64_t>(countA) + countB);
    DelegateObject** items = reinterpret_cast<DelegateObject**>(ArrayData(list));
    for (uint32_t i = 0; i < countA; ++i)
        items[i] = At(a, i);
    for (uint32_t i = 0; i < countB; ++i)
        items[countA + i] = At(b, i);
    DelegateObject* combined = static_cast<DelegateObject*>(ObjectNew(a->klass));
    combined->method = items[countA + countB - 1]->method;
    combined->target = items[countA + countB - 1]->target;
    combined->invocationList = list;
    return combined;
}

// Passes the same argument slots to the entries in order and returns the last one's result,
// dropping earlier ones. The first exception ends the walk, so later entries do not run.
Object* DelegateInvoke(DelegateObject* delegate, void** arguments)
{
    if (delegate == nullptr)
        RaiseByName("System", "NullReferenceException", "");
    Object* result = nullptr;
    const uint32_t count = Count(delegate);
    for (uint32_t i = 0; i < count; ++i)
    {
        DelegateObject* single = At(delegate, i);
        Object* exception = nullptr;
        result = Invoke(single->method, single->target, arguments, &exception);
        if (exception != nullptr)
            Raise(exception);
    }
    return result;
}
}

// ---- asynchronous calls

namespace mrt
{
namespace
{
// Guards every result's completion and the count of calls under way; taken
// alone (no other runtime lock is taken while it is held). Never destroyed: a
// call's thread may still be finishing while the process exits.
struct AsyncCalls
{
    std::mutex lock;
    std::condition_variable changed;
    size_t running = 0;
};
AsyncCalls& Async()
{
    static AsyncCalls* calls = new AsyncCalls();
    return *calls;
}
[[maybe_unused]] AsyncCalls& g_AsyncAtLoad = Async();

// What the delegate's method receives for its arguments (the invokers' form):
// the data of a boxed value for a value-type parameter, the reference itself
// for any other.
std::vector<void*> ArgumentPointers(AsyncResultObject* result)
{
    // A box is passed by the address of its data, not copied, so the pointers hold only while
    // result->arguments keeps the boxes alive, and a by-reference value-type parameter writes into
    // the box itself. For (int32_t, String*) slot 0 points into the boxed integer and slot 1 is
    // the string reference.
    const MethodDef* method = result->asyncDelegate->method;
    Object** items = reinterpret_cast<Object**>(ArrayData(result->arguments));
    std::vector<void*> pointers(static_cast<size_t>(method->parameterCount));
    for (int32_t i = 0; i < method->parameterCount; ++i)
    {
        const ClassDef* type = method->parameters[i].klass;
        const bool value = type != nullptr && ClassIsValueType(type) && items[i] != nullptr;
        pointers[static_cast<size_t>(i)] = value ? Unbox(items[i]) : static_cast<void*>(items[i]);
    }
    return pointers;
}

// Body of the thread DelegateBeginInvoke starts. It takes over the handle and one unit of the
// running count, and gives both back at the end.
void RunAsyncCall(uint32_t handle)
{
    Thread* thread = ThreadAttach();
    {
        AsyncResultObject* result = static_cast<AsyncResultObject*>(HandleGetTarget(handle));
        std::vector<void*> pointers = ArgumentPointers(result);
        Object* returned = nullptr;
        Object* raised = nullptr;
        try
        {
            returned = DelegateInvoke(result->asyncDelegate, pointers.data());
        }
        catch (const ManagedException& exception)
        {
            raised = exception.Get();
        }
        {
            // The outcome is written before completed, in one locked step. DelegateEndInvoke tests
            // completed under the same lock, so it can neither miss the wake-up nor read a
            // half-written outcome.
            orvex::platform::CollectorSafeLock<std::mutex> lock(Async().lock);
            result->returnValue = returned;
            result->exception = raised;
            result->completed.store(1);
        }
        Async().changed.notify_all();
        // The callback runs after completion is published, so it may call DelegateEndInvoke on
        // this result without waiting. Run any earlier, such a call would wait for its own thread
        // for ever.
        if (result->callback != nullptr)
        {
            void* arguments[] = {result};
            try
            {
                DelegateInvoke(result->callback, arguments);
            }
            catch (const ManagedException& exception)
            {
                // No caller to take it: reported as a finaliser's is.
                std::fprintf(stderr, "Exception in the callback of an asynchronous call: %s\n",
                             ExceptionGetMessage(exception.Get()).c_str());
            }
        }
    }
    // Freed only after the callback, which receives result as its argument, and before the detach,
    // while this thread is still attached to the runtime.
    HandleFree(handle);
    ThreadDetach(thread);
    // Under the lock, so that a waiter cannot return before this thread is
    // done with the runtime's state.
    orvex::platform::CollectorSafeLock<std::mutex> lock(Async().lock);
    --Async().running;
    Async().changed.notify_all();
}

bool AsyncResult_get_IsCompleted(AsyncResultObject* self)
{
    return self->completed.load() != 0;
}
Object* AsyncResult_get_AsyncState(AsyncResultObject* self)
{
    return self->asyncState;
}
// DelegateBeginInvoke hands the call to a new thread, so it does not complete on the caller's.
bool AsyncResult_get_CompletedSynchronously(AsyncResultObject*)
{
    return false;
}
Object* AsyncResult_get_AsyncDelegate(AsyncResultObject* self)
{
    return self->asyncDelegate;
}

constexpr uint16_t kAsyncInterfaceMethod = kMethodAttrPublic | kMethodAttrVirtual | kMethodAttrAbstract;
const MethodDef kIAsyncResultMethods[] = {
    MethodWithoutCode<bool()>("get_IsCompleted", kAsyncInterfaceMethod),
    MethodWithoutCode<Object*()>("get_AsyncState", kAsyncInterfaceMethod),
    MethodWithoutCode<bool()>("get_CompletedSynchronously", kAsyncInterfaceMethod),
};
const MethodDef kAsyncResultMethods[] = {
    InstanceMethod<&AsyncResult_get_IsCompleted>("get_IsCompleted", kMethodAttrPublic | kMethodAttrVirtual),
    InstanceMethod<&AsyncResult_get_AsyncState>("get_AsyncState", kMethodAttrPublic | kMethodAttrVirtual),
    InstanceMethod<&AsyncResult_get_CompletedSynchronously>("get_CompletedSynchronously",
                                                            kMethodAttrPublic | kMethodAttrVirtual),
    InstanceMethod<&AsyncResult_get_AsyncDelegate>("get_AsyncDelegate", kMethodAttrPublic | kMethodAttrVirtual),
};
const ClassDef* const kAsyncResultInterfaces[] = {&kIAsyncResultClass, nullptr};
}

const ClassDef kIAsyncResultClass = {.nameSpace = "System",
                                     .name = "IAsyncResult",
                                     .parent = nullptr,
                                     .flags = kTypeAttrPublic | kTypeAttrInterface | kTypeAttrAbstract,
                                     .elementType = kTypeClass,
                                     .instanceSize = static_cast<int32_t>(sizeof(Object)),
                                     .methods = kIAsyncResultMethods,
                                     .methodCount = MRT_COUNT(kIAsyncResultMethods),
                                     .image = &kCorlibImage};
const ClassDef kAsyncCallbackClass = {.nameSpace = "System",
                                      .name = "AsyncCallback",
                                      .parent = &kMulticastDelegateClass,
                                      .flags = kTypeAttrPublic | kTypeAttrSealed | kTypeAttrScanUndescribedData,
                                      .elementType = kTypeClass,
                                      .instanceSize = static_cast<int32_t>(sizeof(DelegateObject)),
                                      .image = &kCorlibImage};
const ClassDef kAsyncResultClass = {.nameSpace = "System.Runtime.Remoting.Messaging",
                                    .name = "AsyncResult",
                                    .parent = &kObjectClass,
                                    .flags = kTypeAttrPublic | kTypeAttrScanUndescribedData,
                                    .elementType = kTypeClass,
                                    .instanceSize = static_cast<int32_t>(sizeof(AsyncResultObject)),
                                    .methods = kAsyncResultMethods,
                                    .methodCount = MRT_COUNT(kAsyncResultMethods),
                                    .interfaces = kAsyncResultInterfaces,
                                    .image = &kCorlibImage};

AsyncResultObject* DelegateBeginInvoke(DelegateObject* delegate, Array* arguments, DelegateObject* callback,
                                       Object* state)
{
    if (delegate == nullptr)
        RaiseByName("System", "NullReferenceException", "");
    // A list of exactly one is accepted like a null list: At(delegate, 0) then gives the entry
    // that is stored and called.
    if (delegate->invocationList != nullptr && ArrayLength(delegate->invocationList) != 1)
        RaiseByName("System", "ArgumentException", "The delegate must have only one target.");
    // A null array counts as no arguments and suits a method without parameters. An empty array
    // replaces it below, since ArgumentPointers reads result->arguments without a null test.
    const uint32_t count = arguments != nullptr ? ArrayLength(arguments) : 0;
    if (count != static_cast<uint32_t>(delegate->method->parameterCount))
        RaiseByName("System", "ArgumentException", "Parameter count mismatch.");
    AsyncResultObject* result = static_cast<AsyncResultObject*>(ObjectNew(&kAsyncResultClass));
    result->asyncState = state;
    result->asyncDelegate = At(delegate, 0);
    result->callback = callback;
    result->arguments = arguments != nullptr ? arguments : ArrayNew(&kObjectClass, 0);
    // The thread's own state is not scanned until it attaches: a handle keeps
    // the result (and through it the call) alive for the whole run.
    const uint32_t handle = HandleNew(result);
    {
        // Counted before the thread starts: otherwise WaitForAsyncCalls could return with this
        // call about to begin, or a quick call could lower the count before it was raised.
        orvex::platform::CollectorSafeLock<std::mutex> lock(Async().lock);
        ++Async().running;
    }
    try
    {
        std::thread(&RunAsyncCall, handle).detach();
    }
    catch (const std::system_error&)
    {
        // No thread was started to free the handle; left in place it would keep result alive.
        HandleFree(handle);
        {
            orvex::platform::CollectorSafeLock<std::mutex> lock(Async().lock);
            --Async().running;
        }
        RaiseByName("System", "OutOfMemoryException", "Out of memory");
    }
    return result;
}

Object* DelegateEndInvoke(DelegateObject* delegate, AsyncResultObject* result)
{
    if (result == nullptr)
        RaiseByName("System", "ArgumentNullException", "Value cannot be null.\nParameter name: result");
    if (delegate == nullptr)
        RaiseByName("System", "NullReferenceException", "");
    // Compares identity with the entry DelegateBeginInvoke stored: another delegate object built
    // from the same method and target does not match.
    if (result->klass != &kAsyncResultClass || result->asyncDelegate != At(delegate, 0))
        RaiseByName("System", "InvalidOperationException",
                    "The IAsyncResult object provided does not match this delegate.");
    Object* returned = nullptr;
    Object* raised = nullptr;
    {
        // The mutex is locked through its native handle and then adopted, because the wait below
        // needs a unique_lock and this thread must not lock the mutex twice.
        orvex::platform::LockLettingStopsIn(*Async().lock.native_handle());
        std::unique_lock<std::mutex> lock(Async().lock, std::adopt_lock);
        if (result->endInvokeCalled != 0)
        {
            lock.unlock();
            RaiseByName("System", "InvalidOperationException",
                        "EndInvoke can only be called once for each asynchronous operation.");
        }
        // Set before the wait, which lets go of the lock: a second caller arriving meanwhile is
        // refused instead of waiting for the same outcome.
        result->endInvokeCalled = 1;
        Async().changed.wait(lock, [&] { return result->completed.load() != 0; });
        returned = result->returnValue;
        raised = result->exception;
    }
    if (raised != nullptr)
        Raise(raised);
    return returned;
}

// Returns at once when no call is running. Callbacks are waited for too, as the count falls only
// after them. Called from a callback or an asynchronous method, it would wait for its own thread
// and never return.
void WaitForAsyncCalls()
{
    orvex::platform::LockLettingStopsIn(*Async().lock.native_handle());
    std::unique_lock<std::mutex> lock(Async().lock, std::adopt_lock);
    Async().changed.wait(lock, [] { return Async().running == 0; });
}
}
