/*
 * Owns the one process-wide state object through a static holder and passes the keyword word count
 * to and from it. The count can be read before the state exists, since it is then worked out from
 * the registry.
 */
#include "Runtime/Shaders/GlobalShaderState.h"

#include "Runtime/Utilities/InitCleanup.h"

namespace
{
// Order -1: before the property-name registry (order 0).
StaticObjectHolder<GlobalShaderState> g_GlobalShaderState(kMemShader, "GlobalShaderState", "Shaders",
                                                          kStaticObjectCreateOnInitPass, -1);
}

GlobalShaderState::GlobalShaderState() : shaderKeywordWordCount(1)
{
    // 64 keywords need (64 - 1) / 64 + 1 = 1 word, 65 need 2; with none registered the initial 1
    // stays.
    const int count = GetShaderKeywordCount();
    if (count > 0)
        shaderKeywordWordCount.store((count - 1) / 64 + 1, std::memory_order_relaxed);
}

GlobalShaderState& GetGlobalShaderState()
{
    g_GlobalShaderState.EnsureCreated();
    return *g_GlobalShaderState;
}

bool IsGlobalShaderStateCreated()
{
    return g_GlobalShaderState.Exists();
}

void SetShaderKeywordWordCount(int32_t count)
{
    // Does nothing without a state.
    if (GlobalShaderState* state = g_GlobalShaderState.Get())
        state->shaderKeywordWordCount.store(count, std::memory_order_relaxed);
}

int32_t GetShaderKeywordWordCount()
{
    const GlobalShaderState* state = g_GlobalShaderState.Get();
    if (state != nullptr)
        return state->shaderKeywordWordCount.load(std::memory_order_relaxed);
    const int count = GetShaderKeywordCount();
    return count > 0 ? (count - 1) / 64 + 1 : 1;
}
