#pragma once
#include <cstddef>
#include <cstdint>

// Texture id (64-bit key) to native handle (64-bit value): open addressing
// with linear probing; the all-ones key marks an empty bucket and all-ones
// minus one a deleted one (texture ids never take either). 32 buckets at
// first, doubled when more than half are in use, halved (not below 32) when
// fewer than a fifth hold entries. Main thread.
class NativeTextureRegistry
{
public:
    enum : uint64_t
    {
        kEmptyKey = ~uint64_t(0),
        kDeletedKey = ~uint64_t(0) - 1,
    };
    enum { kMinimumBuckets = 32 };

    NativeTextureRegistry();
    ~NativeTextureRegistry();
    NativeTextureRegistry(const NativeTextureRegistry&) = delete;
    NativeTextureRegistry& operator=(const NativeTextureRegistry&) = delete;

    // Replaces the value of a present key.
    void Insert(uint64_t key, uint64_t value);
    void Erase(uint64_t key);
    // Null when absent.
    const uint64_t* Find(uint64_t key) const
    {
        if (key >= kDeletedKey)
            return nullptr;
        const size_t mask = m_BucketCount - 1;
        for (size_t i = Hash(key) & mask;; i = (i + 1) & mask)
        {
            const Bucket& bucket = m_Buckets[i];
            if (bucket.key == key)
                return &bucket.value;
            if (bucket.key == kEmptyKey)
                return nullptr;
        }
    }
    size_t Size() const { return m_Size; }
    size_t GetBucketCount() const { return m_BucketCount; }

private:
    struct Bucket
    {
        uint64_t key;
        uint64_t value;
    };
    static size_t Hash(uint64_t key)
    {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdull;
        key ^= key >> 33;
        return static_cast<size_t>(key);
    }
    void Rehash(size_t bucketCount);

    Bucket* m_Buckets;
    size_t m_BucketCount;
    size_t m_Size = 0;  // live entries
    size_t m_Used = 0;  // live and deleted buckets
};

// The process's registry behind GfxDevice::RegisterNativeTexture: made by the
// first registration or by the device start-up, destroyed with the device the
// start-up made.
void CreateNativeTextureRegistry();
void DestroyNativeTextureRegistry();
