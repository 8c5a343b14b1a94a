/*
 * Keeps the process-wide table that turns keyword texts into small dense indices, and converts
 * keyword sets to and from text. Registration, look-up and teardown all take one mutex and share
 * one heap-allocated registry, which the first registration or name query creates if start-up has
 * not. A text coming in is split into words, each word becomes an index, and the index becomes a
 * bit; going out, set bits become names that are sorted and joined. Indices are handed out in
 * order of arrival and stay valid until the registry is destroyed.
 */
#include "Runtime/Shaders/ShaderKeywords.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/ShaderLanguage.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "Runtime/Utilities/Word.h"

namespace
{
// Always registered first, in this order: their indices are fixed.
const char* const kBuiltinKeywords[] = {
    "SPOT", "DIRECTIONAL", "DIRECTIONAL_COOKIE", "POINT", "POINT_COOKIE", "SHADOWS_OFF", "SHADOWS_DEPTH",
    "SHADOWS_SCREEN", "SHADOWS_CUBE", "SHADOWS_SOFT", "SHADOWS_SPLIT_SPHERES", "SHADOWS_NATIVE",
    "SHADOWS_SINGLE_CASCADE", "LIGHTMAP_OFF", "LIGHTMAP_ON", "DIRLIGHTMAP_OFF", "DIRLIGHTMAP_COMBINED",
    "DIRLIGHTMAP_SEPARATE", "DYNAMICLIGHTMAP_OFF", "DYNAMICLIGHTMAP_ON", "FOG_LINEAR", "FOG_EXP", "FOG_EXP2",
    "_EMISSION", "VERTEXLIGHT_ON", "SOFTPARTICLES_ON", "HDR_LIGHT_PREPASS_ON", "ENABLE_LOD_FADE", "ORVEX_HDR_ON",
    "LOD_FADE_PERCENTAGE", "LOD_FADE_CROSSFADE"};
static_assert(std::size(kBuiltinKeywords) == 31, "31 built-in keywords");

// Orders keys by their characters. The default comparison of const char* would compare addresses,
// so a caller's own copy of a registered text would never be found.
struct KeywordLess
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

struct ShaderKeywordRegistry
{
    std::map<const char*, int, KeywordLess> keywords;  // keys are the registry's copies
    const char* names[kMaxShaderKeywords] = {};        // the same texts by index
};

// The shader language's start-up entry sits beside the registry it makes, so
// that every program using keywords links it (an archive member nobody
// references is not linked).
InitCleanupRegistration g_ShaderLanguageRegistration(&InitializeShaderLanguage, &CleanupShaderLanguage, 0);

// Null until created and again after destruction; read and written only with g_KeywordMutex held.
ShaderKeywordRegistry* g_Keywords = nullptr;
// The registry's one lock: a leaf (see the header).
std::mutex g_KeywordMutex;

// Needs the lock held, a live registry, fewer than kMaxShaderKeywords entries and a text not yet
// in the map. The map's size before the insert is the next free index, which keeps indices dense
// because entries are never removed singly.
int RegisterLocked(const char* text)
{
    ShaderKeywordRegistry& registry = *g_Keywords;
    const int index = static_cast<int>(registry.keywords.size());
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(AllocateWithLabel(length + 1, 16, kMemShader, kAllocateOptionNone, "", __LINE__));
    std::memcpy(copy, text, length + 1);
    registry.keywords.insert(std::make_pair(static_cast<const char*>(copy), index));
    registry.names[index] = copy;
    // Tells the global shader state how many 64-bit mask words are in use: index 63 still gives 63
    // / 64 + 1 = 1 word, index 64 gives 2.
    SetShaderKeywordWordCount(index / 64 + 1);
    return index;
}

void CreateLocked()
{
    if (g_Keywords != nullptr)
        return;
    // The global must be set before the loop below, since RegisterLocked reaches the registry
    // through it.
    g_Keywords = new (NewWithLabel(sizeof(ShaderKeywordRegistry), kMemShader, true, 16, "", __LINE__))
        ShaderKeywordRegistry();
    for (const char* keyword : kBuiltinKeywords)
        RegisterLocked(keyword);
}
}

int ShaderKeywordSet::Count(int wordCount) const
{
    int count = 0;
    // The second bound keeps a larger wordCount from reading past the two words.
    for (int i = 0; i < wordCount && i < 2; ++i)
        count += __builtin_popcountll(words[i]);
    return count;
}

void CreateShaderKeywordRegistry()
{
    std::lock_guard<std::mutex> lock(g_KeywordMutex);
    CreateLocked();
}

void DestroyShaderKeywordRegistry()
{
    std::lock_guard<std::mutex> lock(g_KeywordMutex);
    if (g_Keywords == nullptr)
        return;
    // The map's keys and the names array point to the same copies, so freeing the keys alone
    // releases each text once. The map holds dangling keys until its destructor runs, which does
    // not compare them.
    for (const auto& entry : g_Keywords->keywords)
        FreeWithLabel(const_cast<char*>(entry.first), kMemShader);
    g_Keywords->~ShaderKeywordRegistry();
    FreeWithLabel(g_Keywords, kMemShader);
    g_Keywords = nullptr;
}

bool IsShaderKeywordRegistryCreated()
{
    std::lock_guard<std::mutex> lock(g_KeywordMutex);
    return g_Keywords != nullptr;
}

int GetOrCreateShaderKeyword(const char* text)
{
    // The look-up compares with strcmp, which must not be given null.
    if (text == nullptr)
        text = "";
    // Declared outside the locked block so that the message, built from the registry under the
    // lock, can be logged once the lock is released.
    std::string overflow;
    {
        std::lock_guard<std::mutex> lock(g_KeywordMutex);
        CreateLocked();
        // Look-up and registration share one lock hold; otherwise two threads could both miss the
        // same text and register it twice.
        const auto found = g_Keywords->keywords.find(text);
        if (found != g_Keywords->keywords.end())
            return found->second;
        if (g_Keywords->keywords.size() < kMaxShaderKeywords)
            return RegisterLocked(text);
        overflow = Format("Maximum number (%i) of shader keywords exceeded, keyword %s will be ignored.\n"
                          "You will have to delete some shaders or make them use less keywords.\n"
                          "Keywords used in project now:",
                          static_cast<int>(kMaxShaderKeywords), text);
        for (const auto& entry : g_Keywords->keywords)
        {
            overflow += ' ';
            overflow += entry.first;
        }
    }
    // Error mode of the once-only log (0x100), outside the registry's lock.
    LogMessageOnce(overflow.c_str(), 0x100, 0);
    return kMaxShaderKeywords - 1;
}

const char* GetShaderKeywordName(int index)
{
    std::lock_guard<std::mutex> lock(g_KeywordMutex);
    CreateLocked();
    if (index < 0 || index >= kMaxShaderKeywords)
        return "";
    const char* name = g_Keywords->names[index];
    return name != nullptr ? name : "";
}

int GetShaderKeywordCount()
{
    std::lock_guard<std::mutex> lock(g_KeywordMutex);
    return g_Keywords != nullptr ? static_cast<int>(g_Keywords->keywords.size()) : 0;
}

void ParseShaderKeywords(const char* text, ShaderKeywordSet& outSet)
{
    outSet.Reset();
    if (text == nullptr)
        return;
    std::string word;
    for (const char* at = text;; ++at)
    {
        if (*at == ' ' || *at == '\0')
        {
            // The terminating zero ends the last word just as a space does, and empty words from
            // repeated spaces are skipped. "SPOT  FOG_EXP" with two spaces enables bits 0 and 21,
            // so words[0] becomes 0x200001.
            if (!word.empty())
                outSet.Enable(GetOrCreateShaderKeyword(word.c_str()));
            word.clear();
            if (*at == '\0')
                return;
        }
        else
            word += *at;
    }
}

void GetShaderKeywordNames(const ShaderKeywordSet& set, std::vector<std::string>& outNames)
{
    outNames.clear();
    outNames.reserve(static_cast<size_t>(set.Count(GetShaderKeywordWordCount())));
    for (int i = 0; i < kMaxShaderKeywords; ++i)
        if (set.IsEnabled(i))
            outNames.emplace_back(GetShaderKeywordName(i));
    // Bits come out in registration order, which can differ between runs; sorting makes equal sets
    // of names give equal text.
    std::sort(outNames.begin(), outNames.end());
}

std::string ShaderKeywordsToString(const ShaderKeywordSet& set)
{
    std::vector<std::string> names;
    GetShaderKeywordNames(set, names);
    size_t length = 0;
    // One extra character per name covers the separators, with one to spare: POINT and SPOT
    // reserve 11 for the 10 characters of "POINT SPOT".
    for (const std::string& name : names)
        length += name.size() + 1;
    std::string result;
    result.reserve(length);
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (i > 0)
            result += ' ';
        result += names[i];
    }
    return result;
}
