#pragma once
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
