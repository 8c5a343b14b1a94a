/*
 * Stores the id-to-handle pairs in one flat array, searched by stepping forward from a key's home
 * bucket until the key or an empty bucket turns up. Insertion makes the array on demand, erasure
 * leaves a marker, and both may rebuild it. Some bucket must stay empty, or the search for an
 * absent key would not end.
 */
#include "Runtime/GfxDevice/NativeTextureRegistry.h"

#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
template<class Bucket>
Bucket* AllocateBuckets(size_t count)
{
    Bucket* buckets = static_cast<Bucket*>(
        AllocateWithLabel(count * sizeof(Bucket), alignof(Bucket), kMemGfxDevice, kAllocateOptionNone, "", __LINE__));
    for (size_t i = 0; i < count; ++i)
        buckets[i].key = NativeTextureRegistry::kEmptyKey;
    return buckets;
}
}

NativeTextureRegistry::NativeTextureRegistry()
    : m_Buckets(AllocateBuckets<Bucket>(kMinimumBuckets)), m_BucketCount(kMinimumBuckets)
{
}

void NativeTextureRegistry::Release()
{
    if (!HasStorage())
        return;
    FreeWithLabel(m_Buckets, kMemGfxDevice);
    // The shared empty bucket keeps lookups working, and a later insertion makes new storage.
    m_Buckets = &s_NoBucket;
    m_BucketCount = 1;
    m_Size = m_Used = 0;
}

void NativeTextureRegistry::EnsureStorage()
{
    if (HasStorage())
        return;
    m_Buckets = AllocateBuckets<Bucket>(kMinimumBuckets);
    m_BucketCount = kMinimumBuckets;
}

void NativeTextureRegistry::Insert(uint64_t key, uint64_t value)
{
    if (key >= kDeletedKey)
        return;
    EnsureStorage();
    const size_t mask = m_BucketCount - 1;
    Bucket* reuse = nullptr;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask)
    {
        Bucket& bucket = m_Buckets[i];
        if (bucket.key == key)
        {
            bucket.value = value;
            return;
        }
        // Only remembered for now: the key may still sit further on, and stopping here would store
        // it twice.
        if (bucket.key == kDeletedKey && reuse == nullptr)
            reuse = &bucket;
        if (bucket.key == kEmptyKey)
        {
            if (reuse == nullptr)
            {
                reuse = &bucket;
                // A reused deleted bucket is already in this count.
                ++m_Used;
            }
            break;
        }
    }
    reuse->key = key;
    reuse->value = value;
    ++m_Size;
    // With 32 buckets the 17th used one triggers a rebuild: 9 or more live entries double the
    // table, 8 or fewer keep its size and only clear out deleted markers.
    if (m_Used * 2 > m_BucketCount)
        Rehash(m_Size * 2 > m_BucketCount / 2 ? m_BucketCount * 2 : m_BucketCount);
}

void NativeTextureRegistry::Erase(uint64_t key)
{
    if (key >= kDeletedKey)
        return;
    const size_t mask = m_BucketCount - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask)
    {
        Bucket& bucket = m_Buckets[i];
        if (bucket.key == key)
        {
            // Marking it empty would cut off keys that were pushed past this bucket.
            bucket.key = kDeletedKey;
            --m_Size;
            break;
        }
        if (bucket.key == kEmptyKey)
            return;
    }
    // 64 buckets become 32 once 12 entries are left (60 < 64).
    if (m_BucketCount > kMinimumBuckets && m_Size * 5 < m_BucketCount)
        Rehash(m_BucketCount / 2);
}

void NativeTextureRegistry::Rehash(size_t bucketCount)
{
    Bucket* old = m_Buckets;
    const size_t oldCount = m_BucketCount;
    m_Buckets = AllocateBuckets<Bucket>(bucketCount);
    m_BucketCount = bucketCount;
    // Deleted markers are not carried over, so callers must have updated m_Size before this.
    m_Used = m_Size;
    const size_t mask = bucketCount - 1;
    for (size_t b = 0; b < oldCount; ++b)
    {
        if (old[b].key >= kDeletedKey)
            continue;
        size_t i = Hash(old[b].key) & mask;
        while (m_Buckets[i].key != kEmptyKey)
            i = (i + 1) & mask;
        m_Buckets[i] = old[b];
    }
    FreeWithLabel(old, kMemGfxDevice);
}

