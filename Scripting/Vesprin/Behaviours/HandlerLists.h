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
}
