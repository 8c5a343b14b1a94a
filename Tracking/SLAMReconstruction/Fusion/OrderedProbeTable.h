#pragma once
// The flat hash table of the depth-fusion code, for the many small keys
// collected per call (a frame's candidate blocks, mesh edge vertices, seam
// vertices, outline corners and edges). One array, linear probing forwards
// only: a tail of spare entries follows the bucket range instead of
// wrapping, and every run of occupied entries is ordered by home bucket, so
// equal homes are compared before keys and a search for an absent key ends
// at the first greater home.
//
// Keys sharing one home can outnumber the spare tail at every size (equal
// hashes), and doubling the buckets then never ends: while the load is
// within its limit the table lengthens the tail instead.
//
// Not safe for concurrent use; each owner uses its tables from one thread.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "Tracking/SLAMReconstruction/Fusion/BlockKey.h"

namespace VRIX
{
// The value of the tables that are sets.
struct NoTableValue
{
    bool operator==(const NoTableValue&) const = default;
};

// Hash is a callable answering a signed 64-bit hash of a key; its home
// bucket is that hash ANDed with the mask.
template <typename Key, typename Value, typename Hash>
class OrderedProbeTable
{
public:
    static constexpr uint64_t kEmptyHome = 0xFFFFFFFFu;
    static constexpr uint64_t kSpareEntries = 8;
    // Homes stay below the empty mark.
    static constexpr uint64_t kMaxBuckets = uint64_t{1} << 31;
    static constexpr float kMaxLoadFactor = 1.0f;

    struct Entry
    {
        uint64_t home = kEmptyHome;
        Key key{};
        [[no_unique_address]] Value value{};
        bool occupied() const { return home != kEmptyHome; }
    };

    explicit OrderedProbeTable(uint64_t expectedCount = 0) { reset(RoundBuckets(expectedCount), kSpareEntries); }

    // The entry of the key and true when it was inserted with the value;
    // the present entry, unchanged, and false when the key was there.
    std::pair<Entry*, bool> insert(const Key& key, const Value& value = Value{})
    {
        for (;;)
        {
            const uint64_t home = static_cast<uint64_t>(hash_(key)) & mask_;
            const uint64_t end = entries_.size();
            uint64_t i = home;
            for (; i < end; ++i)
            {
                Entry& entry = entries_[i];
                if (entry.home == home && entry.key == key)
                    return {&entry, false};
                if (!entry.occupied())
                    return {store(i, home, key, value), true};
                if (entry.home > home)
                    break;
            }
            if (i < end)
            {
                uint64_t empty = i + 1;
                while (empty < end && entries_[empty].occupied())
                    ++empty;
                if (empty < end && (loadWithinLimit() || bucketCount_ >= kMaxBuckets))
                {
                    std::move_backward(entries_.begin() + static_cast<ptrdiff_t>(i),
                                       entries_.begin() + static_cast<ptrdiff_t>(empty),
                                       entries_.begin() + static_cast<ptrdiff_t>(empty + 1));
                    return {store(i, home, key, value), true};
                }
            }
            makeRoom();
        }
    }

    Entry* find(const Key& key) { return const_cast<Entry*>(std::as_const(*this).find(key)); }
    const Entry* find(const Key& key) const
    {
        const uint64_t home = static_cast<uint64_t>(hash_(key)) & mask_;
        for (uint64_t i = home; i < entries_.size(); ++i)
        {
            const Entry& entry = entries_[i];
            if (entry.home > home)
                return nullptr;
            if (entry.home == home && entry.key == key)
                return &entry;
        }
        return nullptr;
    }

    // Keeps the array, so tables reused per call do not reallocate.
    void clear()
    {
        if (count_ == 0)
            return;
        for (Entry& entry : entries_)
            entry = Entry{};
        count_ = 0;
    }

    // Nothing when the bucket count already reaches it.
    void grow(uint64_t bucketCount)
    {
        if (bucketCount > bucketCount_)
            assignRange(RoundBuckets(bucketCount), spare_);
    }

    uint64_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    uint64_t bucketCount() const { return bucketCount_; }
    uint64_t entryCount() const { return entries_.size(); }
    // The array's entries, empty ones included.
    const Entry& entryAt(uint64_t index) const { return entries_[index]; }

    // Array order, skipping empty entries.
    template <typename EntryType, typename Array>
    class Iterator
    {
    public:
        Iterator(Array* entries, uint64_t index) : entries_(entries), index_(index) { skip(); }
        EntryType& operator*() const { return (*entries_)[index_]; }
        EntryType* operator->() const { return &(*entries_)[index_]; }
        Iterator& operator++()
        {
            ++index_;
            skip();
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        void skip()
        {
            while (index_ < entries_->size() && !(*entries_)[index_].occupied())
                ++index_;
        }
        Array* entries_;
        uint64_t index_;
    };
    using iterator = Iterator<Entry, std::vector<Entry>>;
    using const_iterator = Iterator<const Entry, const std::vector<Entry>>;
    iterator begin() { return {&entries_, 0}; }
    iterator end() { return {&entries_, entries_.size()}; }
    const_iterator begin() const { return {&entries_, 0}; }
    const_iterator end() const { return {&entries_, entries_.size()}; }

private:
    static uint64_t RoundBuckets(uint64_t wanted)
    {
        uint64_t buckets = 8;
        while (buckets < wanted && buckets < kMaxBuckets)
            buckets *= 2;
        return buckets;
    }

    void reset(uint64_t bucketCount, uint64_t spare)
    {
        bucketCount_ = bucketCount;
        mask_ = bucketCount - 1;
        spare_ = spare;
        count_ = 0;
        entries_.assign(bucketCount + spare, Entry{});
    }

    bool loadWithinLimit() const
    {
        return static_cast<double>(count_) / static_cast<double>(bucketCount_) <= kMaxLoadFactor;
    }

    Entry* store(uint64_t index, uint64_t home, const Key& key, const Value& value)
    {
        Entry& entry = entries_[index];
        entry.home = home;
        entry.key = key;
        entry.value = value;
        ++count_;
        return &entry;
    }

    // A full run: twice the buckets when the load is over its limit, else
    // (keys crowding one home) twice the spare tail.
    void makeRoom()
    {
        if (!loadWithinLimit() && bucketCount_ < kMaxBuckets)
            assignRange(bucketCount_ * 2, spare_);
        else
            assignRange(bucketCount_, spare_ * 2);
    }

    // A new array of that shape from the occupied entries, in array order.
    void assignRange(uint64_t bucketCount, uint64_t spare)
    {
        OrderedProbeTable next(hash_);
        next.reset(bucketCount, spare);
        for (const Entry& entry : entries_)
            if (entry.occupied())
                next.insert(entry.key, entry.value);
        *this = std::move(next);
    }

    explicit OrderedProbeTable(const Hash& hash) : hash_(hash) {}

    std::vector<Entry> entries_;
    uint64_t bucketCount_ = 0;
    uint64_t mask_ = 0;
    uint64_t spare_ = kSpareEntries;
    uint64_t count_ = 0;
    [[no_unique_address]] Hash hash_{};
};

// Outline corners are keyed and hashed as blocks are.
using CornerKey = BlockKey;
using CornerKeyHash = BlockHash;

// A mesh edge: its lower corner and its axis.
struct EdgeVertexKey
{
    int32_t x = 0, y = 0, z = 0, axis = 0;
    bool operator==(const EdgeVertexKey&) const = default;
};
struct EdgeVertexKeyHash
{
    int64_t operator()(const EdgeVertexKey& k) const
    {
        return 7823 * int64_t{k.x} + 5119 * int64_t{k.y} + 2549 * int64_t{k.z} + 6827 * int64_t{k.axis};
    }
};
struct EdgeVertexValue
{
    float t = 0;
    int32_t vertex = 0;
};

// An outline edge between two corners.
struct OutlineEdgeKey
{
    int32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    bool operator==(const OutlineEdgeKey&) const = default;
};
struct OutlineEdgeKeyHash
{
    int64_t operator()(const OutlineEdgeKey& k) const
    {
        return 7823 * int64_t{k.a} + 5119 * int64_t{k.b} + 2549 * int64_t{k.c} + 6827 * int64_t{k.d} +
               11821 * int64_t{k.e} + 29641 * int64_t{k.f};
    }
};

// A vertex on a block face by its two varying coordinates (compared by
// value); the hash XORs their bit patterns, so swapped pairs and equal
// coordinates share homes.
struct SeamKey
{
    float u = 0, v = 0;
    bool operator==(const SeamKey&) const = default;
};
struct SeamKeyHash
{
    int64_t operator()(const SeamKey& k) const
    {
        return static_cast<int64_t>(std::bit_cast<uint32_t>(k.u) ^ std::bit_cast<uint32_t>(k.v));
    }
};

// The blocks one depth frame marks: how many pixels marked each and the
// nearest of their depths. Keyed by outside depth: seeded.
struct BlockCandidate
{
    uint64_t pixels = 0;
    float nearestDepth = 1e9f;
};
using BlockCandidateTable = OrderedProbeTable<BlockKey, BlockCandidate, SeededBlockHash>;
using EdgeVertexTable = OrderedProbeTable<EdgeVertexKey, EdgeVertexValue, EdgeVertexKeyHash>;
using SeamTable = OrderedProbeTable<SeamKey, uint64_t, SeamKeyHash>;
using OutlineCornerSet = OrderedProbeTable<CornerKey, NoTableValue, CornerKeyHash>;
using OutlineEdgeSet = OrderedProbeTable<OutlineEdgeKey, NoTableValue, OutlineEdgeKeyHash>;
using OutlineCornerIndex = OrderedProbeTable<CornerKey, int32_t, CornerKeyHash>;

struct BlockOutlineTables
{
    OutlineCornerSet corners;
    OutlineEdgeSet edges;
    OutlineCornerIndex cornerIndex;
};
}
