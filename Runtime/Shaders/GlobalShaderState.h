#pragma once
#include <atomic>
#include <cstdint>

#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderKeywords.h"

// What every shader sees at once: the number of keyword-set words in use,
// the keywords enabled for all shaders and the global property sheet (looked
// up after a material's own). One per process, made by the start-up list at
// order -1 (before the property-name registry) and destroyed at clean-up.
struct GlobalShaderState
{
    // 64-bit words of a keyword set that can hold a registered keyword
    // (highest index / 64 + 1). Written under the keyword registry's lock,
    // read without one.
    std::atomic<int32_t> shaderKeywordWordCount;
    ShaderKeywordSet globalKeywords;
    Prismel::PropertySheet globalProperties;

    GlobalShaderState();
};

// The process's state, made first when asked before the start-up list ran.
// Main thread.
GlobalShaderState& GetGlobalShaderState();
bool IsGlobalShaderStateCreated();

// The keyword registry keeps the word count up to date; the state, made
// later than a first registration, takes the registry's count.
void SetShaderKeywordWordCount(int32_t count);
int32_t GetShaderKeywordWordCount();
