#pragma once
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <utility>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// A map from names to values kept as one vector of pairs sorted by name in
// byte order (strcmp), names unique. Lookups are binary searches; an insert
// into a full vector grows it by 16 pairs. Not synchronised.
template<class Value>
class SortedStringMap
{
public:
    struct KeyValue
    {
        KitString key;
        Value value{};
    };

    uint64_t size() const { return m_Pairs.size(); }
    uint64_t capacity() const { return m_Pairs.capacity(); }
    bool empty() const { return m_Pairs.empty(); }
    const KeyValue& operator[](uint64_t index) const { return m_Pairs[index]; }
    const KeyValue* begin() const { return m_Pairs.begin(); }
    const KeyValue* end() const { return m_Pairs.end(); }

    // The first position whose key is not below the key.
    uint64_t lowerBound(const char* key) const
    {
        uint64_t low = 0, high = m_Pairs.size();
        while (low < high)
        {
            const uint64_t middle = low + (high - low) / 2;
            if (std::strcmp(m_Pairs[middle].key.c_str(), key) < 0)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }

    // Replaces the value of an equal key, else inserts the pair in order.
    bool set(const KitString& key, const Value& value)
    {
        const uint64_t position = lowerBound(key.c_str());
        if (position < m_Pairs.size() && m_Pairs[position].key == key)
        {
            m_Pairs[position].key = key;
            m_Pairs[position].value = value;
            return true;
        }
        return insertAt(position, KeyValue{key, value}) == position;
    }

    // The value under the key for writing; an absent key is first inserted
    // with an empty value at its sorted place. Should the storage not grow,
    // the write goes to a scratch value of the calling thread.
    Value& at(const KitString& key)
    {
        uint64_t position = lowerBound(key.c_str());
        if (position >= m_Pairs.size() || !(m_Pairs[position].key == key))
            position = insertAt(position, KeyValue{key, Value{}});
        if (position == UINT64_MAX)
        {
            static thread_local Value scratch;
            scratch = Value{};
            return scratch;
        }
        return m_Pairs[position].value;
    }

    // The value of the key, or null.
    const Value* find(const char* key) const
    {
        const uint64_t position = lowerBound(key);
        if (position < m_Pairs.size() && std::strcmp(m_Pairs[position].key.c_str(), key) == 0)
            return &m_Pairs[position].value;
        return nullptr;
    }

    // Stores the pair at the position, moving the later ones up; a full
    // vector first grows by 16 pairs. The position, or UINT64_MAX when the
    // storage could not grow.
    uint64_t insertAt(uint64_t position, const KeyValue& pair)
    {
        if (position > m_Pairs.size())
            position = m_Pairs.size();
        return m_Pairs.insertAt(position, pair) ? position : UINT64_MAX;
    }

    // Puts in many pairs at once: the pairs (in any order; of equal keys the
    // later wins) are sorted, then merged with the map's own, new values
    // replacing old ones. The same result as setting them one by one, in
    // n log n rather than one move of the later pairs per insert. The pairs
    // are left empty.
    bool merge(KitVector<KeyValue>& pairs)
    {
        // Sorted as a table of (the 8 bytes of the key after the part all the
        // keys share, big-endian and zero-padded; index): most comparisons are
        // one integer compare that reads no text. Equal bytes that do not end
        // the key go on with strcmp past them, equal keys by index.
        const uint64_t n = pairs.size();
        uint64_t shared = n != 0 ? std::strlen(pairs[0].key.c_str()) : 0;
        for (uint64_t i = 1; i < n && shared != 0; ++i)
        {
            const char* first = pairs[0].key.c_str();
            const char* key = pairs[i].key.c_str();
            uint64_t same = 0;
            while (same < shared && key[same] == first[same])
                ++same;
            shared = same;
        }
        KitVector<SortEntry> order;
        if (!order.resize(n))
            return false;
        for (uint64_t i = 0; i < n; ++i)
        {
            const unsigned char* text = reinterpret_cast<const unsigned char*>(pairs[i].key.c_str()) + shared;
            uint64_t bytes = 0;
            for (int k = 0; k < 8 && text[k] != 0; ++k)
                bytes |= static_cast<uint64_t>(text[k]) << (56 - 8 * k);
            order[i] = SortEntry{bytes, i};
        }
        const auto compare = [&pairs, shared](const SortEntry& a, const SortEntry& b) {
            if (a.bytes != b.bytes)
                return a.bytes < b.bytes;
            if ((a.bytes & 0xFF) != 0)
            {
                const int c = std::strcmp(pairs[a.index].key.c_str() + shared + 8,
                                          pairs[b.index].key.c_str() + shared + 8);
                if (c != 0)
                    return c < 0;
            }
            return a.index < b.index;
        };
        std::sort(order.begin(), order.end(), compare);
        // Of a run of equal keys only the last counts.
        KitVector<KeyValue> sorted;
        if (!sorted.reserve(n))
            return false;
        for (uint64_t i = 0; i < n; ++i)
        {
            if (i + 1 < n && order[i].bytes == order[i + 1].bytes &&
                ((order[i].bytes & 0xFF) == 0 ||
                 std::strcmp(pairs[order[i].index].key.c_str() + shared + 8,
                             pairs[order[i + 1].index].key.c_str() + shared + 8) == 0))
                continue;
            sorted.pushBack(KeyValue{});
            KeyValue& slot = sorted[sorted.size() - 1];
            slot.key.swap(pairs[order[i].index].key);
            slot.value = std::move(pairs[order[i].index].value);
        }
        pairs.clear();
        pairs.swap(sorted);
        if (m_Pairs.empty())
        {
            m_Pairs.swap(pairs);
            return true;
        }
        KitVector<KeyValue> merged;
        if (!merged.reserve(m_Pairs.size() + pairs.size()))
            return false;
        uint64_t own = 0;
        for (const KeyValue& pair : pairs)
        {
            while (own < m_Pairs.size() && std::strcmp(m_Pairs[own].key.c_str(), pair.key.c_str()) < 0)
                merged.pushBack(m_Pairs[own++]);
            if (own < m_Pairs.size() && m_Pairs[own].key == pair.key)
                ++own;
            merged.pushBack(pair);
        }
        while (own < m_Pairs.size())
            merged.pushBack(m_Pairs[own++]);
        m_Pairs.swap(merged);
        pairs.clear();
        return true;
    }

    // Above the capacity: exactly n pairs of storage; below the count: the
    // pairs from n on are destroyed.
    bool reserve(uint64_t n) { return m_Pairs.reserve(n); }
    void erase(uint64_t position) { m_Pairs.erase(position); }
    void clear() { m_Pairs.clear(); }

private:
    struct SortEntry
    {
        uint64_t bytes;
        uint64_t index;
    };

    KitVector<KeyValue> m_Pairs;
};
}
