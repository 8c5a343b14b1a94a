#include "Platform/ManagedRuntime/MrtDelegate.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"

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

DelegateObject* DelegateCombine(DelegateObject* a, DelegateObject* b)
{
    if (a == nullptr)
        return b;
    if (b == nullptr)
        return a;
    if (a->klass != b->klass)
        RaiseByName("System", "ArgumentException", "Incompatible Delegate Types.");
    const uint32_t countA = Count(a), countB = Count(b);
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
