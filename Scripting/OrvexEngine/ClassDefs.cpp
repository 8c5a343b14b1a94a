/*
 * Combines and removes delegates for event accessors, casting each result to the event's own
 * delegate class. Removal flattens both sides into lists of single calls, searches for the removed
 * run from the end, and rebuilds what remains through DelegateCombine.
 */
#include "Scripting/OrvexEngine/ClassDefs.h"

#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/OrvexEngine/Object.h"

namespace OrvexEngine
{
namespace
{
// Null gives an empty list, and a delegate without an invocation list counts as its own single
// call.
std::vector<mrt::DelegateObject*> Singles(mrt::DelegateObject* d)
{
    std::vector<mrt::DelegateObject*> singles;
    if (d == nullptr)
        return singles;
    if (d->invocationList == nullptr)
        singles.push_back(d);
    else
        for (uint32_t i = 0; i < mrt::ArrayLength(d->invocationList); ++i)
            singles.push_back(reinterpret_cast<mrt::DelegateObject**>(mrt::ArrayData(d->invocationList))[i]);
    return singles;
}

// Compares what is called, not the pointers, so a second delegate made for the same method and
// target still matches.
bool SameCall(const mrt::DelegateObject* a, const mrt::DelegateObject* b)
{
    return a->klass == b->klass && a->method == b->method && a->target == b->target;
}

mrt::DelegateObject* CastDelegate(mrt::DelegateObject* d, const mrt::ClassDef* klass)
{
    return static_cast<mrt::DelegateObject*>(CastTo(d, klass));
}
}

mrt::DelegateObject* CombineAs(mrt::DelegateObject* a, mrt::DelegateObject* b, const mrt::ClassDef* klass)
{
    return CastDelegate(mrt::DelegateCombine(a, b), klass);
}

// Delegate.Remove: the last run of value's calls in source goes; what is
// left is null, one delegate, or a new combination in the old order.
mrt::DelegateObject* RemoveAs(mrt::DelegateObject* source, mrt::DelegateObject* value, const mrt::ClassDef* klass)
{
    if (source == nullptr || value == nullptr)
        return CastDelegate(source, klass);
    const std::vector<mrt::DelegateObject*> from = Singles(source), run = Singles(value);
    // A longer run cannot match, and returning here keeps the unsigned subtraction below from
    // wrapping.
    if (run.size() > from.size())
        return CastDelegate(source, klass);
    // With five calls and a run of two, start takes 3, 2, 1, 0, so the last match wins.
    for (size_t start = from.size() - run.size() + 1; start-- > 0;)
    {
        bool matches = true;
        for (size_t i = 0; i < run.size() && matches; ++i)
            matches = SameCall(from[start + i], run[i]);
        if (!matches)
            continue;
        // Stays null when the run covers the whole source.
        mrt::DelegateObject* result = nullptr;
        for (size_t i = 0; i < from.size(); ++i)
            if (i < start || i >= start + run.size())
                result = mrt::DelegateCombine(result, from[i]);
        return CastDelegate(result, klass);
    }
    return CastDelegate(source, klass);
}
}
