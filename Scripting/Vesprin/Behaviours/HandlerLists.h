#pragma once
#include "Platform/ManagedRuntime/MrtCollections.h"

namespace Vesprin
{
// Calls visit on each handler registered when the notification begins, so
// a handler that registers or unregisters one inside its call skips nobody
// and the change counts from the next notification. The copy is a managed
// list: a handler that unregistered itself (and is then held by nothing
// else) stays alive to the end of the walk.
template<class Visit>
void ForEachHandler(mrt::ListObject* list, Visit&& visit)
{
    if (list == nullptr || mrt::ListCount(list) == 0)
        return;
    mrt::ListObject* snapshot = mrt::ListNew(&mrt::kObjectClass);
    for (int32_t i = 0; i < mrt::ListCount(list); ++i)
        mrt::ListAdd(snapshot, mrt::ListGet(list, i));
    for (int32_t i = 0; i < mrt::ListCount(snapshot); ++i)
        visit(mrt::ListGet(snapshot, i));
}

// The first occurrence of handler leaves the list (List.Remove); true when
// one did.
inline bool RemoveFirst(mrt::ListObject* list, mrt::Object* handler)
{
    for (int32_t i = 0; list != nullptr && i < mrt::ListCount(list); ++i)
        if (mrt::ListGet(list, i) == handler)
        {
            mrt::ListRemoveAt(list, i);
            return true;
        }
    return false;
}
}
