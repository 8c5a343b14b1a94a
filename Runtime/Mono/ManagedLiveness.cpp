#include "Runtime/Mono/ManagedLiveness.h"

#include <unordered_set>
#include <vector>

#include "Runtime/Mono/MonoBehaviourQueries.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingObjects.h"

struct ManagedLivenessState
{
    ScriptingClassPtr filter;
    size_t batchSize;
    ManagedLivenessCallback callback;
    void* userData;
    std::unordered_set<ScriptingObjectPtr> visited;
    std::vector<ScriptingObjectPtr> batch;
    std::vector<ScriptingObjectPtr> pending;
};

namespace
{
void Flush(ManagedLivenessState& state)
{
    if (!state.batch.empty() && state.callback != nullptr)
        state.callback(state.batch.data(), state.batch.size(), state.userData);
    state.batch.clear();
}

void Visit(ManagedLivenessState& state, ScriptingObjectPtr first)
{
    state.pending.push_back(first);
    while (!state.pending.empty())
    {
        ScriptingObjectPtr object = state.pending.back();
        state.pending.pop_back();
        if (object == nullptr || !state.visited.insert(object).second)
            continue;
        if (state.filter == nullptr || ScriptingClassIsSubclassOf(ScriptingObjectGetClass(object), state.filter))
        {
            state.batch.push_back(object);
            if (state.batch.size() >= state.batchSize)
                Flush(state);
        }
        const size_t count = ScriptingObjectGetReferenceCount(object);
        for (size_t i = 0; i < count; ++i)
            state.pending.push_back(ScriptingObjectGetReference(object, i));
    }
}
}

ManagedLivenessState* BeginManagedLivenessCalculation(ScriptingClassPtr filter, size_t maxObjects,
                                                      ManagedLivenessCallback callback, void* userData)
{
    ManagedLivenessState* state = new ManagedLivenessState();
    state->filter = filter;
    state->batchSize = maxObjects != 0 ? maxObjects : 1;
    state->callback = callback;
    state->userData = userData;
    return state;
}

void ManagedLivenessReportFromStatics(ManagedLivenessState* state)
{
    if (state == nullptr)
        return;
    const size_t count = ScriptingGetStaticReferenceCount();
    for (size_t i = 0; i < count; ++i)
        Visit(*state, ScriptingGetStaticReference(i));
    Flush(*state);
}

void ManagedLivenessReportFromRoot(ManagedLivenessState* state, ScriptingObjectPtr root)
{
    if (state == nullptr)
        return;
    Visit(*state, root);
    Flush(*state);
}

void EndManagedLivenessCalculation(ManagedLivenessState* state)
{
    if (state == nullptr)
        return;
    Flush(*state);
    delete state;
}
