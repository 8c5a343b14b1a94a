#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace Prismel
{
class SubProgram;
class RuntimeShader;
class Pass;

// The answers a program gave for keyword sets: an open-addressing map over a
// power-of-two bucket count (at least 32), kept at most a quarter full, probing
// with growing steps; a null answer is cached too. Only the first keyword
// word is hashed. Emptied only as a whole.
class KeywordVariantCache
{
public:
    KeywordVariantCache();
    // Found: true, with the cached answer (possibly null) in value.
    bool Find(const ShaderKeywordSet& key, SubProgram*& value) const;
    void Insert(const ShaderKeywordSet& key, SubProgram* value);
    void Clear();
    size_t GetBucketCount() const { return m_Buckets.size(); }
    size_t GetCount() const { return m_Count; }

private:
    struct Bucket
    {
        ShaderKeywordSet key;
        SubProgram* value;
    };
    static uint64_t Hash(uint64_t word);
    size_t Probe(const ShaderKeywordSet& key) const;
    void Grow(size_t bucketCount);

    std::vector<Bucket> m_Buckets;
    size_t m_Count = 0;
    // The key that marks empty buckets (the first 64 keywords, nothing of the
    // others) lives beside the buckets.
    bool m_HasMarkerKey = false;
    SubProgram* m_MarkerKeyValue = nullptr;
};

inline uint64_t KeywordVariantCache::Hash(uint64_t w)
{
    // A multiply folded onto the low bits the bucket index takes (a
    // shift-and-add mix is longer and leaves keyword sets of few bits in long
    // probe chains).
    const uint64_t h = w * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 32);
}

inline bool KeywordVariantCache::Find(const ShaderKeywordSet& key, SubProgram*& value) const
{
    const uint64_t first = key.words[0];
    const uint64_t second = key.words[1];
    if (first == ~uint64_t(0) && second == 0)
    {
        value = m_MarkerKeyValue;
        return m_HasMarkerKey;
    }
    const Bucket* buckets = m_Buckets.data();
    const size_t mask = m_Buckets.size() - 1;
    size_t index = static_cast<size_t>(Hash(first)) & mask;
    for (size_t step = 1;; ++step)
    {
        const Bucket& bucket = buckets[index];
        if (bucket.key.words[0] == first && bucket.key.words[1] == second)
        {
            value = bucket.value;
            return true;
        }
        if (bucket.key.words[0] == ~uint64_t(0) && bucket.key.words[1] == 0)
            return false;
        index = (index + step) & mask;
    }
}

// The variants of one program stage of a pass, one sub-program per keyword
// combination the text was compiled for; picks the best match for a keyword
// set and remembers it. Reference counted (allocated with kMemShader).
class Program : public ThreadSharedObject
{
public:
    // FindSubProgram's status: 2 when the variant chosen cannot run.
    enum
    {
        kFindOK = 0,
        kFindUnsupported = 2,
    };

    Program(size_t reserveCount, int32_t programKind);

    // A variant whose program exists and reports unsupported (on a drawing
    // device) is destroyed and its keywords listed as unsupported.
    void AddSubProgram(SubProgram* subProgram);
    // The variant for keywords: cached, else the best score (matched bits
    // minus 16 per extra bit, over the keyword words in use; the first of
    // equal scores) among those not listed unsupported. outKeywords gets the
    // chosen variant's set; outStatus 2 when it cannot run on the device.
    // (A cached answer is found inline; the rest out of line.)
    SubProgram* FindSubProgram(const RuntimeShader*, const Pass*, const ShaderKeywordSet& keywords,
                               ShaderKeywordSet& outKeywords, int& outStatus)
    {
        SubProgram* cached = nullptr;
        if (m_Cache.Find(keywords, cached))
        {
            outStatus = kFindOK;
            outKeywords = cached != nullptr ? CachedKeywords(cached) : keywords;
            return cached;
        }
        return FindUncachedSubProgram(keywords, outKeywords, outStatus);
    }
    // Destroys every variant whose keyword set is listed, and empties the
    // cache.
    void RemoveUnsupportedVariants(const std::vector<ShaderKeywordSet>& list);
    bool IsValid() const { return m_Populated && !m_SubPrograms.empty(); }
    void UpdateShadowKeywordFlag();

    const std::vector<SubProgram*>& GetSubPrograms() const { return m_SubPrograms; }
    const std::vector<ShaderKeywordSet>& GetVariantKeywords() const { return m_VariantKeywords; }
    const std::vector<ShaderKeywordSet>& GetUnsupportedKeywords() const { return m_UnsupportedKeywords; }
    const KeywordVariantCache& GetCache() const { return m_Cache; }
    int32_t GetGpuProgramId() const { return m_GpuProgramId; }
    void SetGpuProgramId(int32_t id) { m_GpuProgramId = id; }
    int32_t GetProgramKind() const { return m_ProgramKind; }
    bool IsPopulated() const { return m_Populated; }
    bool UsesShadowKeywords() const { return m_UsesShadowKeywords; }

protected:
    ~Program() override;

private:
    static const ShaderKeywordSet& CachedKeywords(const SubProgram* subProgram);
    SubProgram* FindUncachedSubProgram(const ShaderKeywordSet& keywords, ShaderKeywordSet& outKeywords,
                                       int& outStatus);
    int ChooseVariant(const ShaderKeywordSet& keywords) const;
    bool IsUnsupported(const ShaderKeywordSet& keywords) const;
    void ListUnsupported(const ShaderKeywordSet& keywords);

    std::vector<SubProgram*> m_SubPrograms;
    std::vector<ShaderKeywordSet> m_VariantKeywords;
    KeywordVariantCache m_Cache;
    int32_t m_GpuProgramId = -1;
    int32_t m_ProgramKind;
    std::vector<ShaderKeywordSet> m_UnsupportedKeywords;
    bool m_Populated = false;
    bool m_UsesShadowKeywords = false;
};
}
