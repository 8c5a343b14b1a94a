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
// power-of-two bucket count (at least 32), kept at most half full, probing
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
    SubProgram* FindSubProgram(const RuntimeShader* shader, const Pass* pass, const ShaderKeywordSet& keywords,
                               ShaderKeywordSet& outKeywords, int& outStatus);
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
