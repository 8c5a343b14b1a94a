#pragma once
// A hash set of UTF-16 words with chained buckets, the vocabulary sets of
// the recogniser (the filter list keeps its words in one). Each bucket is a
// ring of nodes through a sentinel; the bucket count is fixed when the set
// is made and the set is never rehashed. An ordered set keeps each bucket
// in descending word order (units compared as unsigned over the whole
// length, a zero unit included; a proper prefix before the longer word)
// and refuses duplicates; an unordered one puts every word at its
// bucket's front, duplicates included.
//
// The bucket of a word mixes its hash with the set's seed: the words may
// come from a user's file, and an unseeded hash lets a file of colliding
// words pile into one ordered bucket. Only which bucket a word lands in
// depends on the seed.
//
// Threads: not locked. Readers may share a set no one edits; wordAt keeps
// a cursor for walks by index, so enumeration stays on one thread.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"

namespace VRIX
{
class WordSet
{
public:
    // Bucket counts by size index 0-5 (all prime).
    static constexpr uint32_t kBucketCounts[6] = {1009, 5003, 10007, 20011, 50021, 100003};

    // A size index outside 0-5 takes 0. seed: see above.
    WordSet(int32_t sizeIndex, bool ordered, uint32_t seed);
    ~WordSet();
    WordSet(const WordSet&) = delete;
    WordSet& operator=(const WordSet&) = delete;

    // Adds a copy; false when an ordered set holds the word already (or
    // memory ran out).
    bool insert(const KitWideString& word);
    // The stored word equal to the given one, or null.
    const KitWideString* find(const KitWideString& word) const;
    // Unlinks the first equal word of its bucket: 1, or 0 when absent.
    int32_t remove(const KitWideString& word);
    // Every word goes; the buckets stay.
    void clear();
    uint64_t size() const { return m_Size; }
    uint32_t bucketCount() const { return m_BucketCount; }
    bool ordered() const { return m_Ordered; }
    uint32_t bucketOf(const KitWideString& word) const;
    // Buckets in index order, each from its first node on; null outside
    // 0..size-1. Walking the indices in order costs one step each.
    const KitWideString* wordAt(uint64_t index) const;

private:
    struct Node
    {
        Node* next;
        Node* previous;
        KitWideString word;
    };
    Node* sentinelOf(uint32_t bucket) const { return *m_Buckets[bucket]; }
    static void linkBefore(Node* node, Node* at);
    void forgetCursor() const { m_CursorNode = nullptr; }

    KitVector<Node**> m_Buckets;  // one cell per bucket, pointing to its sentinel
    uint32_t m_BucketCount = 0;
    uint64_t m_Size = 0;
    bool m_Ordered = false;
    uint32_t m_Seed = 0;
    // The last word wordAt gave: its index, bucket and node.
    mutable uint64_t m_CursorIndex = 0;
    mutable uint32_t m_CursorBucket = 0;
    mutable Node* m_CursorNode = nullptr;
};
}
