#pragma once
#include <atomic>
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"

// Delegates: a method with its target (null for a static method) or, for a
// combined delegate, the list of the single delegates in combine order.
// Every delegate class derives from System.MulticastDelegate with this
// layout.
namespace mrt
{
struct DelegateObject : Object
{
    const MethodDef* method;
    Object* target;
    // Combined delegates: the single delegates in order; null otherwise.
    Array* invocationList;
};

DelegateObject* DelegateNew(const ClassDef* delegateClass, const MethodDef* method, Object* target);
// a then b (either may be null; the result is null when both are). Both of
// one class, else ArgumentException.
DelegateObject* DelegateCombine(DelegateObject* a, DelegateObject* b);
// Calls each single delegate in order with the arguments (a pointer per
// parameter, as Invoke takes them); an exception stops the rest and is
// raised to the caller. The result of the last call.
Object* DelegateInvoke(DelegateObject* delegate, void** arguments);
}

// Asynchronous calls (a delegate's BeginInvoke and EndInvoke): the call runs
// on a thread of its own, attached to the runtime for its run, and its result
// or exception is kept in an AsyncResult
// (System.Runtime.Remoting.Messaging.AsyncResult, which implements
// System.IAsyncResult) until EndInvoke takes it. A single delegate only, as
// the managed runtime requires.
namespace mrt
{
extern const ClassDef kIAsyncResultClass;
extern const ClassDef kAsyncCallbackClass;  // void AsyncCallback(IAsyncResult)
extern const ClassDef kAsyncResultClass;

struct AsyncResultObject : Object
{
    Object* asyncState;
    DelegateObject* asyncDelegate;
    DelegateObject* callback;
    // The arguments, value types boxed.
    Array* arguments;
    Object* returnValue;
    Object* exception;
    // Written under the runtime's async lock; read without it by IsCompleted.
    std::atomic<int32_t> completed;
    int32_t endInvokeCalled;
};

// Starts the call with the arguments (one object per parameter of the
// delegate's method: a boxed value for a value-type parameter), then, once
// it has ended, the callback (may be null) with the result on the same
// thread. A null delegate raises NullReferenceException, a combined one
// ArgumentException "The delegate must have only one target.", a count of
// arguments other than the method's ArgumentException "Parameter count
// mismatch.".
AsyncResultObject* DelegateBeginInvoke(DelegateObject* delegate, Array* arguments, DelegateObject* callback,
                                       Object* state);
// Waits for the call and answers its result (a value boxed, null for none),
// or raises the exception the call raised. A result of another delegate or a
// second EndInvoke of one result raises InvalidOperationException; a null
// result ArgumentNullException.
Object* DelegateEndInvoke(DelegateObject* delegate, AsyncResultObject* result);
// Blocks until every asynchronous call started so far, callbacks included,
// has ended (the runtime's shutdown waits so).
void WaitForAsyncCalls();
}
