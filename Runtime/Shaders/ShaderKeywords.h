#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Shader keywords select shader variants. At run time a keyword is a small
// index from the process-wide registry (at most 128; the 31 built-in keywords
// hold indices 0 to 30) and a set of keywords is a 128-bit mask, so that
// choosing a variant is a handful of bit operations. Materials and variant
// collections store keyword sets as space-separated text.
//
// The registry is used by the main thread and the loader thread (materials
// and shaders read there): it takes one leaf mutex, held for the look-up or
// registration alone; nothing else is locked or awaited while it is held (the
// overflow message is logged after it).

enum { kMaxShaderKeywords = 128 };

// Keyword index i is bit (i mod 64) of word (i / 64).
struct ShaderKeywordSet
{
    uint64_t words[2] = {0, 0};

    void Enable(int index)
    {
        if (index >= 0 && index < kMaxShaderKeywords)
            words[index >> 6] |= uint64_t(1) << (index & 63);
    }
    void Disable(int index)
    {
        if (index >= 0 && index < kMaxShaderKeywords)
            words[index >> 6] &= ~(uint64_t(1) << (index & 63));
    }
    bool IsEnabled(int index) const
    {
        return index >= 0 && index < kMaxShaderKeywords && (words[index >> 6] >> (index & 63) & 1) != 0;
    }
    void Reset() { words[0] = words[1] = 0; }
    bool IsEmpty() const { return words[0] == 0 && words[1] == 0; }
    // Set bits in the first wordCount words.
    int Count(int wordCount) const;

    friend bool operator==(const ShaderKeywordSet& a, const ShaderKeywordSet& b)
    {
        return a.words[0] == b.words[0] && a.words[1] == b.words[1];
    }
    friend bool operator!=(const ShaderKeywordSet& a, const ShaderKeywordSet& b) { return !(a == b); }
};

// Creates the registry with the built-in keywords (nothing when it exists),
// and destroys it with every text copy.
void CreateShaderKeywordRegistry();
void DestroyShaderKeywordRegistry();
bool IsShaderKeywordRegistryCreated();

// The index of text, registered when new. With 128 keywords registered, a new
// text is not registered: the overflow is logged once per message text and
// 127 answered.
int GetOrCreateShaderKeyword(const char* text);
// The text of an index (valid while the registry lives); "" when no keyword
// has it. Creates the registry when asked before it exists.
const char* GetShaderKeywordName(int index);
int GetShaderKeywordCount();

// Fills the set from a text split at every single space (0x20; other white
// space belongs to a word); unknown words are registered.
void ParseShaderKeywords(const char* text, ShaderKeywordSet& outSet);
// The names of the set's keywords, sorted by bytes.
void GetShaderKeywordNames(const ShaderKeywordSet& set, std::vector<std::string>& outNames);
// Those names joined by single spaces (a material's m_ShaderKeywords).
std::string ShaderKeywordsToString(const ShaderKeywordSet& set);
