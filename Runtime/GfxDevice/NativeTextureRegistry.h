#pragma once
#include <cstddef>
#include <cstdint>

// Texture id (64-bit key) to native handle (64-bit value): open addressing
// with linear probing; the all-ones key marks an empty bucket and all-ones
// minus one a deleted one (texture ids never take either). Texture ids come
// from one counter, so the key itself picks the bucket: consecutive ids take
// consecutive buckets and a hit is one probe. 32 buckets at first, doubled
// when more than half are in use, halved (not below 32) when fewer than a
// fifth hold entries. Main thread.
class NativeTextureRegistry
{
public:
    enum : uint64_t
    {
        kEmptyKey = ~uint64_t(0),
        kDeletedKey = ~uint64_t(0) - 1,
    };
    enum { kMinimumBuckets = 32 };

    // With its 32 buckets.
    NativeTextureRegistry();
    // Without storage until the first insertion (constant-initialised, for
    // the process's registry).
    struct NoStorage
    {
    };
    constexpr explicit NativeTextureRegistry(NoStorage) : m_Buckets(&s_NoBucket), m_BucketCount(1) {}
    ~NativeTextureRegistry() { Release(); }
    NativeTextureRegistry(const NativeTextureRegistry&) = delete;
    NativeTextureRegistry& operator=(const NativeTextureRegistry&) = delete;

    // Replaces the value of a present key.
    void Insert(uint64_t key, uint64_t value);
    void Erase(uint64_t key);
    // Makes the 32 buckets of a registry without storage.
    void EnsureStorage();
    // Frees the storage: every entry goes.
    void Release();
    bool HasStorage() const { return m_Buckets != &s_NoBucket; }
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
    static size_t Hash(uint64_t key) { return static_cast<size_t>(key); }
    void Rehash(size_t bucketCount);

    // The one empty bucket a registry without storage probes; never written.
    static inline Bucket s_NoBucket{kEmptyKey, 0};

    Bucket* m_Buckets;
    size_t m_BucketCount;
    size_t m_Size = 0;  // live entries
    size_t m_Used = 0;  // live and deleted buckets
};

// The process's registry behind GfxDevice::RegisterNativeTexture: its storage
// is made by the first registration or by the device start-up, and freed with
// the device the start-up made.
void CreateNativeTextureRegistry();
void DestroyNativeTextureRegistry();
// The process's registry itself (the Metal texture map keeps its entries in
// it before any device exists).
NativeTextureRegistry& GetNativeTextureRegistry();
