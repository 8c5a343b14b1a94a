/*
 * Chooses the best sub-program for a keyword set and remembers the answer. AddSubProgram fills two
 * parallel vectors, the sub-programs and their keyword sets, which must keep the same order and
 * length. A lookup missing from the cache goes through ChooseVariant, creates the winner's GPU
 * program and caches it if it can run. The cache holds bare pointers to sub-programs the Program
 * owns, so removing variants must empty it.
 */
#include "Runtime/Shaders/Prismel/Program.h"

#include <climits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/SubProgram.h"

namespace Prismel
{
namespace
{
const size_t kMinimumBuckets = 32;
const ShaderKeywordSet kMarkerKey = [] {
    ShaderKeywordSet key;
    key.words[0] = ~uint64_t(0);
    key.words[1] = 0;
    return key;
}();

// The null device runs nothing and so rejects nothing.
bool IsDrawingDevice()
{
    const GfxDevice* device = GetGfxDevicePtr();
    return device != nullptr && device->GetRenderer() != kGfxRendererNull;
}

bool Runs(const SubProgram& subProgram)
{
    const GpuProgram* program = subProgram.GetGpuProgram();
    return program != nullptr && program->IsSupported();
}

// The device lets go of its part before the object is deleted; with no device, only the object is
// deleted.
void DestroyThroughDevice(SubProgram*& subProgram)
{
    if (subProgram == nullptr)
        return;
    if (GfxDevice* device = GetGfxDevicePtr())
        device->DestroySubProgram(subProgram);
    DeleteSubProgram(subProgram);
}
}

KeywordVariantCache::KeywordVariantCache()
{
    Clear();
}

// Gives the bucket holding key, or the empty one where it belongs. Steps of 1, 2, 3 reach offsets
// 1, 3, 6, 10, which visit every bucket of a power-of-two table. The loop has no other exit, so an
// empty bucket must remain.
size_t KeywordVariantCache::Probe(const ShaderKeywordSet& key) const
{
    const size_t mask = m_Buckets.size() - 1;
    size_t index = static_cast<size_t>(Hash(key.words[0])) & mask;
    for (size_t step = 1;; ++step)
    {
        const Bucket& bucket = m_Buckets[index];
        if (bucket.key == key || bucket.key == kMarkerKey)
            return index;
        index = (index + step) & mask;
    }
}

void KeywordVariantCache::Grow(size_t bucketCount)
{
    std::vector<Bucket> old;
    old.swap(m_Buckets);
    m_Buckets.assign(bucketCount, Bucket{kMarkerKey, nullptr});
    // Each key is placed again because its index depends on the table size.
    for (const Bucket& bucket : old)
        if (bucket.key != kMarkerKey)
            m_Buckets[Probe(bucket.key)] = bucket;
}

void KeywordVariantCache::Insert(const ShaderKeywordSet& key, SubProgram* value)
{
    if (key == kMarkerKey)
    {
        m_HasMarkerKey = true;
        m_MarkerKeyValue = value;
        return;
    }
    size_t index = Probe(key);
    if (m_Buckets[index].key == key)
    {
        m_Buckets[index].value = value;
        return;
    }
    // At most a quarter full (rather than growing only past half): a hit takes one
    // probe about four times in five.
    if (m_Count + 1 > m_Buckets.size() / 4)
    {
        // With 32 buckets the ninth key gives 8 + 1 > 8, so the table doubles to 64. The index
        // found before is then stale and is probed again.
        size_t buckets = m_Buckets.size();
        while (m_Count + 1 > buckets / 4)
            buckets *= 2;
        Grow(buckets);
        index = Probe(key);
    }
    m_Buckets[index] = Bucket{key, value};
    ++m_Count;
}

void KeywordVariantCache::Clear()
{
    m_Buckets.assign(kMinimumBuckets, Bucket{kMarkerKey, nullptr});
    m_Count = 0;
    m_HasMarkerKey = false;
    m_MarkerKeyValue = nullptr;
}

Program::Program(size_t reserveCount, int32_t programKind) : m_ProgramKind(programKind)
{
    m_SubPrograms.reserve(reserveCount);
    m_VariantKeywords.reserve(reserveCount);
}

Program::~Program()
{
    for (SubProgram*& subProgram : m_SubPrograms)
        DestroyThroughDevice(subProgram);
}

void Program::AddSubProgram(SubProgram* subProgram)
{
    if (subProgram == nullptr)
        return;
    m_Populated = true;
    // A variant with no GPU program yet is kept untested; FindUncachedSubProgram creates and tests
    // it when it is first chosen.
    if (subProgram->GetGpuProgram() == nullptr || Runs(*subProgram) || !IsDrawingDevice())
    {
        m_SubPrograms.push_back(subProgram);
        m_VariantKeywords.push_back(subProgram->GetKeywords());
        return;
    }
    // The keywords are copied out before the sub-program that holds them is destroyed.
    m_UnsupportedKeywords.push_back(subProgram->GetKeywords());
    DestroyThroughDevice(subProgram);
}

bool Program::IsUnsupported(const ShaderKeywordSet& keywords) const
{
    for (const ShaderKeywordSet& unsupported : m_UnsupportedKeywords)
        if (unsupported == keywords)
            return true;
    return false;
}

void Program::ListUnsupported(const ShaderKeywordSet& keywords)
{
    if (!IsUnsupported(keywords))
        m_UnsupportedKeywords.push_back(keywords);
}

// For a request of A and B, the variant A+B scores 2, A scores 1, the empty set 0 and A+B+C 2 - 16
// = -14. Gives -1 when there are no variants or all are listed unsupported.
int Program::ChooseVariant(const ShaderKeywordSet& requested) const
{
    const int words = GetShaderKeywordWordCount();
    int32_t bestScore = INT32_MIN;
    int best = -1;
    for (size_t i = 0; i < m_VariantKeywords.size(); ++i)
    {
        const ShaderKeywordSet& variant = m_VariantKeywords[i];
        ShaderKeywordSet matched;
        ShaderKeywordSet extra;
        for (int w = 0; w < 2; ++w)
        {
            matched.words[w] = variant.words[w] & requested.words[w];
            extra.words[w] = variant.words[w] & ~requested.words[w];
        }
        const int32_t score = matched.Count(words) - 16 * extra.Count(words);
        if (score > bestScore && !IsUnsupported(variant))
        {
            bestScore = score;
            best = static_cast<int>(i);
        }
    }
    return best;
}

const ShaderKeywordSet& Program::CachedKeywords(const SubProgram* subProgram)
{
    return subProgram->GetKeywords();
}

SubProgram* Program::FindUncachedSubProgram(const ShaderKeywordSet& keywords, ShaderKeywordSet& outKeywords,
                                            int& outStatus)
{
    outStatus = kFindOK;
    outKeywords = keywords;
    // This null is not cached, so variants added later can still be found.
    if (m_GpuProgramId == -1 && m_SubPrograms.empty())
        return nullptr;
    const int chosen = ChooseVariant(keywords);
    SubProgram* subProgram = chosen >= 0 ? m_SubPrograms[static_cast<size_t>(chosen)] : nullptr;
    if (subProgram != nullptr)
    {
        outKeywords = subProgram->GetKeywords();
        subProgram->CreateGpuProgram();
        if (!Runs(*subProgram) && IsDrawingDevice())
        {
            ListUnsupported(keywords);
            ListUnsupported(subProgram->GetKeywords());
            outStatus = kFindUnsupported;
            m_Populated = true;
        }
    }
    // An unsupported choice stays out of the cache. The next lookup comes back here and, with that
    // variant now listed, takes the next best.
    if (outStatus != kFindUnsupported)
        m_Cache.Insert(keywords, subProgram);
    return subProgram;
}

// The cache goes first, since it may point at variants destroyed below.
void Program::RemoveUnsupportedVariants(const std::vector<ShaderKeywordSet>& list)
{
    m_Cache.Clear();
    for (const ShaderKeywordSet& keywords : list)
    {
        for (size_t i = 0; i < m_VariantKeywords.size();)
        {
            if (m_VariantKeywords[i] != keywords)
            {
                ++i;
                continue;
            }
            DestroyThroughDevice(m_SubPrograms[i]);
            // The last entry fills the gap in both vectors, and i stays put so that the moved
            // entry is tested too. This changes the order, which decides between equal scores.
            m_SubPrograms[i] = m_SubPrograms.back();
            m_VariantKeywords[i] = m_VariantKeywords.back();
            m_SubPrograms.pop_back();
            m_VariantKeywords.pop_back();
        }
    }
}

// Adding or removing variants does not refresh this flag, so call it before UsesShadowKeywords.
void Program::UpdateShadowKeywordFlag()
{
    // SHADOWS_DEPTH, SHADOWS_SCREEN and SHADOWS_CUBE.
    const uint64_t shadowBits = uint64_t(7) << 6;
    m_UsesShadowKeywords = false;
    for (const ShaderKeywordSet& keywords : m_VariantKeywords)
        if ((keywords.words[0] & shadowBits) != 0)
            m_UsesShadowKeywords = true;
}
}
