#pragma once
// The posting pools of the kit's vocabulary trees: one pool per size class,
// its storage cut into buckets (slots) of a fixed number of postings. A
// word's postings lie contiguously in one bucket; a word that outgrows it
// moves to a bucket of the next class and gives the old one back.
//
// Buckets are created floor(created x growth) at a time (at least one) when
// none is free, and handed out from the end of the free list: 0, 1, then 4,
// 3, 2, then 11 down to 5. Storage is never returned until clear().
#include <cstdint>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
template<class Posting>
class PostingPool
{
public:
    static constexpr uint32_t kNoBucket = UINT32_MAX;

    void setUp(uint32_t bucketCapacity, float growth)
    {
        clear();
        m_Capacity = bucketCapacity;
        m_Growth = growth;
    }
    // A free bucket (its new places hold default postings); kNoBucket when
    // storage cannot grow.
    uint32_t takeBucket()
    {
        if (m_Free.empty())
        {
            uint64_t n = static_cast<uint64_t>(static_cast<float>(m_Created) * m_Growth);
            n = n < 1 ? 1 : n;
            if (m_Capacity == 0 || m_Created + n >= kNoBucket ||
                !m_Storage.resize(m_Storage.size() + n * m_Capacity) || !m_Free.reserve(m_Created + n))
                return kNoBucket;
            for (uint64_t i = 0; i < n; ++i)
                m_Free.pushBack(static_cast<uint32_t>(m_Created + i));
            m_Created += static_cast<uint32_t>(n);
        }
        const uint32_t bucket = m_Free.back();
        m_Free.truncate(m_Free.size() - 1);
        return bucket;
    }
    void giveBack(uint32_t bucket) { m_Free.pushBack(bucket); }
    Posting* bucket(uint32_t index) { return m_Storage.data() + static_cast<uint64_t>(index) * m_Capacity; }
    const Posting* bucket(uint32_t index) const
    {
        return m_Storage.data() + static_cast<uint64_t>(index) * m_Capacity;
    }
    uint32_t bucketCapacity() const { return m_Capacity; }
    uint32_t bucketsCreated() const { return m_Created; }
    uint64_t freeBuckets() const { return m_Free.size(); }
    void clear()
    {
        m_Storage.clear();
        m_Free.clear();
        m_Created = 0;
    }

private:
    KitVector<Posting> m_Storage;
    KitVector<uint32_t> m_Free;
    uint32_t m_Capacity = 0;
    float m_Growth = 1.5f;
    uint32_t m_Created = 0;
};
}
