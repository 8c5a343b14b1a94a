/*
 * Keeps UTF-16 words in a fixed array of circular node lists, each closed by a sentinel, so
 * linking and unlinking need no end cases. insert, find and remove pick the list through bucketOf,
 * which depends only on the word and the seed, and then walk nodes until the sentinel comes round
 * again. wordAt remembers its last position in a mutable cursor; insert, remove and clear drop it,
 * because they shift indices or free the node it points to.
 */
#include "Tracking/TextClassification/WordSet.h"

#include <cstring>
#include <new>

namespace VRIX
{
namespace
{
// Unit by unit over the whole length: a word given through the interface
// may hold a zero unit, where the string's own comparisons stop.
bool UnitsLess(const KitWideString& a, const KitWideString& b)
{
    const uint64_t n = a.length() < b.length() ? a.length() : b.length();
    for (uint64_t i = 0; i < n; ++i)
        if (a.units()[i] != b.units()[i])
            return static_cast<uint16_t>(a.units()[i]) < static_cast<uint16_t>(b.units()[i]);
    return a.length() < b.length();
}

bool SameUnits(const KitWideString& a, const KitWideString& b)
{
    return a.length() == b.length() && std::memcmp(a.units(), b.units(), a.length() * sizeof(char16_t)) == 0;
}
}

WordSet::WordSet(int32_t sizeIndex, bool ordered, uint32_t seed)
    : m_BucketCount(kBucketCounts[sizeIndex >= 0 && sizeIndex < 6 ? sizeIndex : 0]), m_Ordered(ordered), m_Seed(seed)
{
    m_Buckets.reserve(m_BucketCount);
    for (uint32_t i = 0; i < m_BucketCount; ++i)
    {
        Node* sentinel = new Node{nullptr, nullptr, KitWideString()};
        // An empty bucket is a sentinel linked to itself: walks end at once there, and linkBefore
        // works without a null test.
        sentinel->next = sentinel->previous = sentinel;
        m_Buckets.pushBack(new Node*(sentinel));
    }
}

WordSet::~WordSet()
{
    // clear frees the words but keeps the sentinels, which go here together with the cells that
    // point to them.
    clear();
    for (Node** cell : m_Buckets)
    {
        delete *cell;
        delete cell;
    }
}

uint32_t WordSet::bucketOf(const KitWideString& word) const
{
    // The word's hash mixed with the seed (a multiplicative finaliser).
    uint32_t h = static_cast<uint32_t>(word.hash()) ^ m_Seed;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h % m_BucketCount;
}

void WordSet::linkBefore(Node* node, Node* at)
{
    node->next = at;
    node->previous = at->previous;
    at->previous->next = node;
    at->previous = node;
}

bool WordSet::insert(const KitWideString& word)
{
    Node* sentinel = sentinelOf(bucketOf(word));
    Node* at = sentinel->next;
    // An unordered set skips this walk and links before the first node. In an ordered bucket
    // holding d, b, inserting c passes d, stops at b and links before it; an equal word would be
    // met before any smaller one, so one pass finds both a duplicate and the place.
    if (m_Ordered)
    {
        for (; at != sentinel; at = at->next)
        {
            if (SameUnits(at->word, word))
                return false;
            if (UnitsLess(at->word, word))
                break;
        }
    }
    auto* node = new (std::nothrow) Node{nullptr, nullptr, word};
    if (node == nullptr)
        return false;
    linkBefore(node, at);
    ++m_Size;
    forgetCursor();
    return true;
}

const KitWideString* WordSet::find(const KitWideString& word) const
{
    Node* sentinel = sentinelOf(bucketOf(word));
    for (Node* node = sentinel->next; node != sentinel; node = node->next)
        if (SameUnits(node->word, word))
            return &node->word;
    return nullptr;
}

int32_t WordSet::remove(const KitWideString& word)
{
    Node* sentinel = sentinelOf(bucketOf(word));
    for (Node* node = sentinel->next; node != sentinel; node = node->next)
        if (SameUnits(node->word, word))
        {
            node->previous->next = node->next;
            node->next->previous = node->previous;
            delete node;
            --m_Size;
            forgetCursor();
            return 1;
        }
    return 0;
}

void WordSet::clear()
{
    for (Node** cell : m_Buckets)
    {
        Node* sentinel = *cell;
        for (Node* node = sentinel->next; node != sentinel;)
        {
            Node* next = node->next;
            delete node;
            node = next;
        }
        sentinel->next = sentinel->previous = sentinel;
    }
    m_Size = 0;
    forgetCursor();
}

const KitWideString* WordSet::wordAt(uint64_t index) const
{
    // This check also guarantees that the inner bucket loop below, which has no bound of its own,
    // meets a node before the buckets run out.
    if (index >= m_Size)
        return nullptr;
    uint64_t at = 0;
    uint32_t bucket = 0;
    Node* node = nullptr;
    // On from the cursor when it lies at or before the index.
    if (m_CursorNode != nullptr && m_CursorIndex <= index)
    {
        at = m_CursorIndex;
        bucket = m_CursorBucket;
        node = m_CursorNode;
    }
    else
    {
        for (; bucket < m_BucketCount; ++bucket)
            if (sentinelOf(bucket)->next != sentinelOf(bucket))
                break;
        node = sentinelOf(bucket)->next;
    }
    while (at < index)
    {
        node = node->next;
        // Crosses empty buckets too. With two words in bucket 2 and one in bucket 5, index 2 steps
        // from bucket 2's second word onto its sentinel, then moves through 3 and 4 to the first
        // node of 5.
        while (node == sentinelOf(bucket))
        {
            ++bucket;
            node = sentinelOf(bucket)->next;
        }
        ++at;
    }
    m_CursorIndex = at;
    m_CursorBucket = bucket;
    m_CursorNode = node;
    return &node->word;
}
}
