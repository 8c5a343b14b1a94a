#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/SpookyHash.h"
#include "Runtime/Utilities/dynamic_array.h"

// The global-illumination runtime's sets of systems, probe sets, cube maps
// and lights: records whose first 16 bytes are a 128-bit key (two unsigned
// 64-bit words, ordered by the first, then the second). Each set carries a
// hash of its keys so that sets with equal hashes are taken as equal without
// walking them; only differing sets are merged to find what was added and
// removed. Sorting and duplicate removal are lazy: every change to the
// elements must be followed by MarkChanged, and every read sorts first.
// Main thread only.

// The record kinds in use.
struct GIKeyRecord
{
    Hash128 key;
};
struct GIKeyValueRecord
{
    Hash128 key;
    uint64_t value = 0;
};
struct GIKeyGuidRecord
{
    Hash128 key;
    Hash128 guid;
};
struct GIKeyGuidValueRecord
{
    Hash128 key;
    Hash128 guid;
    int32_t value = 0;
};

template<class Record>
class GIKeySet
{
public:
    typedef Record value_type;

    GIKeySet() : m_Elements(kMemGI) {}

    // At the end, unsorted (the capacity doubles, from 1).
    void Append(const Record& record) { m_Elements.push_back(record); }
    void MarkChanged()
    {
        m_NeedsSort = true;
        m_HashStale = true;
    }
    // Ascending by key, one record per key (which of several survives is not
    // defined).
    void EnsureSorted() const
    {
        if (!m_NeedsSort)
            return;
        if (m_Elements.size() >= 2)
        {
            Record* first = m_Elements.begin();
            Record* last = m_Elements.end();
            std::sort(first, last, [](const Record& a, const Record& b) { return a.key < b.key; });
            Record* end = std::unique(first, last, [](const Record& a, const Record& b) { return a.key == b.key; });
            m_Elements.resize_uninitialized(static_cast<size_t>(end - first));
        }
        m_NeedsSort = false;
    }
    // The first record whose key is not less than key, or end().
    const Record* LowerBound(const Hash128& key) const
    {
        EnsureSorted();
        return std::lower_bound(m_Elements.begin(), m_Elements.end(), key,
                                [](const Record& r, const Hash128& k) { return r.key < k; });
    }
    bool Contains(const Hash128& key) const
    {
        const Record* found = LowerBound(key);
        return found != end() && found->key == key;
    }
    // SpookyHash of the sorted keys in turn, from seeds (0, 0); recomputed
    // only after MarkChanged (a set never marked answers all zero).
    Hash128 GetSetHash() const
    {
        if (m_HashStale)
        {
            EnsureSorted();
            uint64_t h1 = 0, h2 = 0;
            for (const Record& record : m_Elements)
                SpookyHash::Hash128(&record.key, sizeof(Hash128), &h1, &h2);
            m_Hash = Hash128(h1, h2);
            m_HashStale = false;
        }
        return m_Hash;
    }
    void Clear()
    {
        m_Elements.clear();
        MarkChanged();
    }
    // The record of the key out (the set stays sorted); false when absent.
    bool Erase(const Hash128& key)
    {
        const Record* found = LowerBound(key);
        if (found == end() || !(found->key == key))
            return false;
        m_Elements.erase(m_Elements.begin() + (found - m_Elements.begin()));
        m_HashStale = true;
        return true;
    }

    size_t size() const
    {
        EnsureSorted();
        return m_Elements.size();
    }
    bool empty() const { return size() == 0; }
    const Record* begin() const
    {
        EnsureSorted();
        return m_Elements.begin();
    }
    const Record* end() const
    {
        EnsureSorted();
        return m_Elements.end();
    }
    const Record& operator[](size_t index) const
    {
        EnsureSorted();
        return m_Elements[index];
    }
    // The payload of a record; its key must stay as it is.
    Record* FindMutable(const Hash128& key)
    {
        const Record* found = LowerBound(key);
        return found != end() && found->key == key ? const_cast<Record*>(found) : nullptr;
    }

private:
    static_assert(offsetof(Record, key) == 0, "the key is a record's first 16 bytes");
    mutable dynamic_array<Record> m_Elements;
    mutable bool m_NeedsSort = false;
    mutable Hash128 m_Hash;
    mutable bool m_HashStale = false;
};

// Sets of any record kinds are equal when their key hashes are.
template<class A, class B>
bool Equals(const GIKeySet<A>& a, const GIKeySet<B>& b)
{
    return a.GetSetHash() == b.GetSetHash();
}

// What desired (keys) adds to present (any records) and what present holds
// that desired does not: keys into added, whole present records into
// removed; the number of both. Equal sets return 0 and touch neither output.
// The outputs are plain sets the caller marks changed when it uses them.
template<class Record>
size_t SortedDifference(const GIKeySet<Record>& present, const GIKeySet<GIKeyRecord>& desired,
                        GIKeySet<GIKeyRecord>& added, GIKeySet<Record>& removed)
{
    if (Equals(present, desired))
        return 0;
    const Record* p = present.begin();
    const Record* const pEnd = present.end();
    const GIKeyRecord* d = desired.begin();
    const GIKeyRecord* const dEnd = desired.end();
    size_t count = 0;
    while (p != pEnd || d != dEnd)
    {
        if (p == pEnd || (d != dEnd && d->key < p->key))
        {
            added.Append(*d++);
            ++count;
        }
        else if (d == dEnd || p->key < d->key)
        {
            removed.Append(*p++);
            ++count;
        }
        else
        {
            ++p;
            ++d;
        }
    }
    return count;
}

// Keys in ascending order without duplicates: the runtime's queue of systems
// to process.
class GIGuidList
{
public:
    enum : size_t { kMaxEntries = 0x7FFFFFFF };

    GIGuidList() : m_Keys(kMemGI) {}

    // The first entry not less than key: that entry with false when it is
    // key, else key inserted there with true. Past kMaxEntries nothing is
    // inserted: (size, false).
    std::pair<size_t, bool> InsertUnique(const Hash128& key);
    bool Remove(const Hash128& key);
    size_t size() const { return m_Keys.size(); }
    bool empty() const { return m_Keys.empty(); }
    const Hash128& operator[](size_t index) const { return m_Keys[index]; }
    const Hash128* begin() const { return m_Keys.begin(); }
    const Hash128* end() const { return m_Keys.end(); }
    void clear() { m_Keys.clear(); }

private:
    dynamic_array<Hash128> m_Keys;
};
