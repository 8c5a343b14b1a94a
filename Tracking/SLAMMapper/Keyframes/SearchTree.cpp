/*
 * Holds a tree of descriptor centres read from a file or from the built-in vocabulary, and uses it
 * to file postings under leaves and to find the leaves near a descriptor. Insertion goes down
 * greedily, one child per level, to a single leaf; a query follows several branches, least excess
 * first. Both compare a descriptor with a node's children through the same distance routine, which
 * reads packed copies of the children where they were built. A leaf's postings lie in a bucket of
 * one of several pools, and the leaf moves to the next pool when its bucket is full. The tree must
 * therefore be loaded and its pools set up before postings are added, and setting the pools up
 * again drops the postings.
 */
#include "Tracking/SLAMMapper/Keyframes/SearchTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/ImagePrimitives/KeypointPrimitives.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/ImageTargets/BuiltInVocabulary.h"
#include "Tracking/SLAMTracking/Hooks/SearchTreeFile.h"

namespace VRIX
{
namespace
{
// The loader copies child references into the nodes bit for bit, so both sides have to mark a leaf
// with the same bit.
static_assert(SearchTree::kLeafBit == kSearchTreeLeafBit, "the tree's references are the file's");
constexpr int32_t kBytes = kSearchTreeDescriptorBytes;
constexpr uint64_t kCell = 48;  // a child's descriptor copy, 16-byte aligned

// A child reference is an index with one bit as its kind: set, the index is into m_Leaves; clear,
// into m_Nodes. Test the kind before using the index, since both arrays start at 0.
bool IsLeaf(int32_t reference)
{
    return (static_cast<uint32_t>(reference) & SearchTree::kLeafBit) != 0;
}

uint32_t Index(int32_t reference)
{
    return static_cast<uint32_t>(reference) & ~SearchTree::kLeafBit;
}

// The squared Euclidean distance of the two descriptors scaled to unit length, so only direction
// counts: 0 for the same direction, 2 for orthogonal ones, 4 for opposite ones, up to rounding.
// Smaller is nearer.
float Distance(const int8_t* a, float ia, const int8_t* b, float ib)
{
    return 2.0f - 2.0f * float(orvex::ipp::dotProduct36(a, b)) * ia * ib;
}
}

// For example, components 3 and 4 with the rest zero give a sum of 25 and a result of 0.2. An
// all-zero descriptor gets 1 instead of a division by zero; its dot products are 0, so it lies at
// distance 2 from everything.
float SearchTreeInverseNorm(const int8_t descriptor[kSearchTreeDescriptorBytes])
{
    int32_t sum = 0;
    for (int32_t i = 0; i < kBytes; ++i)
        sum += int32_t(descriptor[i]) * descriptor[i];
    return sum == 0 ? 1.0f : 1.0f / std::sqrt(float(sum));
}

// Receives the reader's records straight into the tree's arrays. Records are stored by index, so
// reserve has to size both arrays before the first node or leaf arrives.
class SearchTree::Loader final : public SearchTreeSink
{
public:
    explicit Loader(SearchTree& tree) : m_Tree(tree) {}

    bool reserve(uint32_t nodes, uint32_t leaves) override
    {
        m_Tree.clear();
        return m_Tree.m_Nodes.resize(nodes) && m_Tree.m_Leaves.resize(leaves);
    }
    void node(uint32_t index, const SearchTreeRecord& record) override
    {
        SearchTreeNode& node = m_Tree.m_Nodes[index];
        std::memcpy(node.descriptor, record.descriptor, kBytes);
        // Computed from the stored descriptor, not taken from the record; the radius, in contrast,
        // is kept as recorded.
        node.inverseNorm = SearchTreeInverseNorm(node.descriptor);
        node.radius = record.radius;
        node.childCount = record.childCount;
        std::memcpy(node.children, record.children, sizeof node.children);
    }
    void leaf(uint32_t index, const SearchTreeRecord& record) override
    {
        SearchTreeLeaf& leaf = m_Tree.m_Leaves[index];
        std::memcpy(leaf.descriptor, record.descriptor, kBytes);
        leaf.inverseNorm = SearchTreeInverseNorm(leaf.descriptor);
        leaf.radius = record.radius;
    }

private:
    SearchTree& m_Tree;
};

// Leaves and pools go together, because a leaf's level and slot mean something only in the pools
// that handed them out.
void SearchTree::clear()
{
    m_Nodes.clear();
    m_Leaves.clear();
    for (PostingPool<SearchTreePosting>& pool : m_Pools)
        pool.setUp(0, 1.5f);
    m_BlockDescriptors.clear();
    m_BlockPointers.clear();
    m_BlockNorms.clear();
    m_BlocksUsed = 0;
    m_PostingTotal = 0;
}

// A failed read can leave the arrays partly filled, so the tree is cleared again: it ends either
// loaded or empty, and a previous tree is gone in both cases. Radii, child blocks and pools are
// not prepared here; loadBuiltIn adds those steps for its own data.
bool SearchTree::load(KitInputFile* input, bool readSectionsWhole, bool* wrongVersion)
{
    if (wrongVersion != nullptr)
        *wrongVersion = false;
    clear();
    Loader loader(*this);
    if (input == nullptr ||
        !ReadSearchTree(input, SearchTreeFormat{kBytes, false}, readSectionsWhole, loader, wrongVersion))
    {
        clear();
        return false;
    }
    return true;
}

bool SearchTree::loadBuiltIn()
{
    const uint64_t size = BuiltInVocabularySize();
    SmartPtr<KitMemoryBuffer> copy(new KitMemoryBuffer(size, 16));
    // Returning before load runs leaves an already loaded tree as it was.
    if (copy->data() == nullptr)
        return false;
    std::memcpy(copy->data(), BuiltInVocabulary(), size_t(size));
    KitMemoryFile file(copy.get());
    if (!load(&file, false, nullptr))
        return false;
    if (!m_Nodes.empty())
    {
        computeRadii(0);
        // The result can be ignored: when the blocks can't be allocated, the nodes keep null block
        // pointers and childDistances reads the children directly.
        buildChildBlocks();
        setUpPools(16, 2.0f, 1.5f);
    }
    return true;
}

void SearchTree::computeRadii(uint32_t start)
{
    if (start >= m_Nodes.size())
        return;
    // Subtrees are disjoint (the load checked it), so recomputing a node
    // before its children, whatever the order among siblings, has every
    // parent read its children's radii as loaded: the recursive rule's
    // result, without its stack.
    KitVector<uint32_t> pending;
    pending.pushBack(start);
    while (!pending.empty())
    {
        const uint32_t index = pending.back();
        pending.truncate(pending.size() - 1);
        SearchTreeNode& node = m_Nodes[index];
        // Keeps the loaded radius and avoids dividing by a zero count below.
        if (node.childCount == 0)
            continue;
        float sum = 0;
        for (uint32_t c = 0; c < node.childCount; ++c)
        {
            const int32_t reference = node.children[c];
            const uint32_t at = Index(reference);
            const bool leaf = IsLeaf(reference);
            const int8_t* descriptor = leaf ? m_Leaves[at].descriptor : m_Nodes[at].descriptor;
            const float inverse = leaf ? m_Leaves[at].inverseNorm : m_Nodes[at].inverseNorm;
            const float radius = leaf ? m_Leaves[at].radius : m_Nodes[at].radius;
            const float r = radius + Distance(node.descriptor, node.inverseNorm, descriptor, inverse);
            sum += r * r;
            if (!leaf)
                pending.pushBack(at);
        }
        node.radius = std::sqrt(sum / float(node.childCount));
    }
}

// Packs copies of each node's child descriptors side by side, eight cells to a node whether used
// or not. Block 2, child 3 is entry 19, at byte 19 * 48 = 912. Being copies, they have to be
// rebuilt if a descriptor or inverse norm changes later.
bool SearchTree::buildChildBlocks()
{
    m_BlockDescriptors.clear();
    m_BlockPointers.clear();
    m_BlockNorms.clear();
    m_BlocksUsed = 0;
    for (SearchTreeNode& node : m_Nodes)
    {
        // Cleared before anything can fail, so no node is left pointing into the arrays just
        // emptied.
        node.childInverseNorms = nullptr;
        node.childDescriptors = nullptr;
    }
    if (m_Nodes.empty())
        return false;
    const uint64_t blocks = m_Nodes.size();
    // All three arrays get their full size before any address is taken; the nodes and
    // m_BlockPointers keep raw pointers into them, which a later resize could invalidate.
    if (!m_BlockDescriptors.resize(blocks * 8 * kCell) || !m_BlockPointers.resize(blocks * 8) ||
        !m_BlockNorms.resize(blocks * 8))
        return false;
    // Pre-order: a node takes the next block, then its node children are
    // visited in child order (pushed in reverse).
    KitVector<uint32_t> pending;
    pending.pushBack(0);
    while (!pending.empty() && m_BlocksUsed < blocks)
    {
        const uint32_t index = pending.back();
        pending.truncate(pending.size() - 1);
        SearchTreeNode& node = m_Nodes[index];
        const uint64_t block = m_BlocksUsed++;
        for (uint32_t c = 0; c < node.childCount; ++c)
        {
            const int32_t reference = node.children[c];
            const uint32_t at = Index(reference);
            int8_t* cell = m_BlockDescriptors.data() + (block * 8 + c) * kCell;
            std::memcpy(cell, IsLeaf(reference) ? m_Leaves[at].descriptor : m_Nodes[at].descriptor, kBytes);
            m_BlockNorms[block * 8 + c] = IsLeaf(reference) ? m_Leaves[at].inverseNorm : m_Nodes[at].inverseNorm;
            m_BlockPointers[block * 8 + c] = cell;
        }
        node.childInverseNorms = m_BlockNorms.data() + block * 8;
        node.childDescriptors = m_BlockPointers.data() + block * 8;
        for (uint32_t c = node.childCount; c-- > 0;)
            if (!IsLeaf(node.children[c]))
                pending.pushBack(Index(node.children[c]));
    }
    return true;
}

// Gives each pool a larger bucket size than the last when the factor is above 1. The running size
// stays a float and is truncated only for the pool: 5 with a factor of 1.5 gives 5, 7, 11.
void SearchTree::setUpPools(uint32_t firstSlotSize, float slotSizeFactor, float growth)
{
    float size = float(firstSlotSize);
    for (PostingPool<SearchTreePosting>& pool : m_Pools)
    {
        pool.setUp(uint32_t(size), growth);
        size *= slotSizeFactor;
    }
    for (SearchTreeLeaf& leaf : m_Leaves)
    {
        // Old slots refer to buckets of the former set-up, so every leaf goes back to having no
        // bucket.
        leaf.poolLevel = -1;
        leaf.slot = -1;
        leaf.postingCount = 0;
    }
    m_PostingTotal = 0;
}

// Writes one distance per child, in child order, and returns the count; entries of out past it are
// left unset. Seven children take one batch of four and three single steps.
uint32_t SearchTree::childDistances(const SearchTreeNode& node, const int8_t* descriptor, float inverseNorm,
                                    float out[8]) const
{
    const uint32_t n = node.childCount;
    if (node.childDescriptors != nullptr)
    {
        uint32_t c = 0;
        for (; c + 4 <= n; c += 4)
            orvex::ipp::descriptorDistances36x4(descriptor, inverseNorm, node.childDescriptors + c,
                                                node.childInverseNorms + c, out + c);
        for (; c < n; ++c)
            out[c] = Distance(descriptor, inverseNorm, node.childDescriptors[c], node.childInverseNorms[c]);
        return n;
    }
    for (uint32_t c = 0; c < n; ++c)
    {
        const int32_t reference = node.children[c];
        const uint32_t at = Index(reference);
        out[c] = IsLeaf(reference) ? Distance(descriptor, inverseNorm, m_Leaves[at].descriptor, m_Leaves[at].inverseNorm)
                                   : Distance(descriptor, inverseNorm, m_Nodes[at].descriptor, m_Nodes[at].inverseNorm);
    }
    return n;
}

// Goes to the best-scoring child at each level and never back, so the leaf reached need not be the
// best in the whole tree. Returns its index, or -1 for an empty tree or a node without children.
template<class Score>
int32_t SearchTree::descend(const int8_t* descriptor, float inverseNorm, float* outDistance, Score score) const
{
    if (m_Nodes.empty())
        return -1;
    uint32_t at = 0;
    // Every node is reached at most once from the root: the node count
    // bounds the descent.
    for (uint64_t step = 0; step < m_Nodes.size(); ++step)
    {
        const SearchTreeNode& node = m_Nodes[at];
        float distances[8];
        const uint32_t n = childDistances(node, descriptor, inverseNorm, distances);
        if (n == 0)
            return -1;
        float best = -1e9f;
        uint32_t chosen = 0;
        for (uint32_t c = 0; c < n; ++c)
        {
            const float s = score(distances[c], node.children[c]);
            // The strict comparison lets the earlier child win a tie.
            if (s > best)
            {
                best = s;
                chosen = c;
            }
        }
        // Overwritten at each level, so on success it holds the distance to the leaf itself.
        if (outDistance != nullptr)
            *outDistance = distances[chosen];
        if (IsLeaf(node.children[chosen]))
            return int32_t(Index(node.children[chosen]));
        at = Index(node.children[chosen]);
    }
    return -1;
}

int32_t SearchTree::nearestLeaf(const int8_t* descriptor, float inverseNorm, float* outDistance) const
{
    // The nearest is the highest of the negated distances (the running
    // minimum's start value 1e9 is the maximum's -1e9).
    return descend(descriptor, inverseNorm, outDistance, [](float d, int32_t) { return -d; });
}

// A result of -1 means either that no leaf was reached or that the posting could not be stored;
// outDistance may have been written in both cases.
int32_t SearchTree::insertNearest(const int8_t* descriptor, float inverseNorm, const SearchTreePosting& posting,
                                  float* outDistance)
{
    const int32_t leaf = nearestLeaf(descriptor, inverseNorm, outDistance);
    return leaf >= 0 && addPosting(uint32_t(leaf), posting) ? leaf : -1;
}

int32_t SearchTree::insertScored(const int8_t* descriptor, float inverseNorm, const SearchTreePosting& posting,
                                 float* outDistance, float threshold, float radiusWeight)
{
    // As threshold is the same for all children, the one with the least d - radius * radiusWeight
    // wins, which favours wide subtrees. With a weight of 0.5, a child at 0.6 with radius 0.4
    // (0.40) beats one at 0.5 with radius 0.1 (0.45).
    const int32_t leaf = descend(descriptor, inverseNorm, outDistance, [&](float d, int32_t reference) {
        const uint32_t at = Index(reference);
        const float radius = IsLeaf(reference) ? m_Leaves[at].radius : m_Nodes[at].radius;
        return threshold - (d - radius * radiusWeight);
    });
    return leaf >= 0 && addPosting(uint32_t(leaf), posting) ? leaf : -1;
}

// Appends to the leaf's bucket, taking a first one only when the first posting comes. With buckets
// of 16 and then 32, the 17th posting moves the leaf up a pool. False, with the leaf's postings
// unchanged, when no bucket can be had or the last pool's bucket is full.
bool SearchTree::addPosting(uint32_t index, const SearchTreePosting& posting)
{
    if (index >= m_Leaves.size())
        return false;
    SearchTreeLeaf& leaf = m_Leaves[index];
    if (leaf.poolLevel < 0)
    {
        const uint32_t slot = m_Pools[0].takeBucket();
        // The slot is stored as an int32_t in which -1 means none, so larger values can't be kept.
        if (slot == PostingPool<SearchTreePosting>::kNoBucket || slot > 0x7FFFFFFFu)
            return false;
        leaf.poolLevel = 0;
        leaf.slot = int32_t(slot);
        leaf.postingCount = 0;
    }
    PostingPool<SearchTreePosting>* pool = &m_Pools[leaf.poolLevel];
    if (leaf.postingCount >= pool->bucketCapacity())
    {
        if (leaf.poolLevel + 1 >= kPools)
            return false;
        PostingPool<SearchTreePosting>& next = m_Pools[leaf.poolLevel + 1];
        const uint32_t slot = next.takeBucket();
        if (slot == PostingPool<SearchTreePosting>::kNoBucket || slot > 0x7FFFFFFFu)
            return false;
        // The new bucket is already secured and the postings are copied before the old one is
        // given back, so a failure above loses nothing and the source is still the leaf's own
        // while it is read.
        std::memcpy(static_cast<void*>(next.bucket(slot)), pool->bucket(uint32_t(leaf.slot)),
                    sizeof(SearchTreePosting) * leaf.postingCount);
        pool->giveBack(uint32_t(leaf.slot));
        ++leaf.poolLevel;
        leaf.slot = int32_t(slot);
        pool = &next;
    }
    pool->bucket(uint32_t(leaf.slot))[leaf.postingCount++] = posting;
    ++m_PostingTotal;
    return true;
}

// Removes the first posting of the same identity by moving the last one into its place, so order
// is not kept: removing B from A B C D leaves A D C. The leaf keeps its bucket and pool level even
// when the count falls to 0.
bool SearchTree::removePosting(uint32_t index, const SearchTreePosting& key)
{
    if (index >= m_Leaves.size())
        return false;
    SearchTreeLeaf& leaf = m_Leaves[index];
    if (leaf.poolLevel < 0 || leaf.postingCount == 0)
        return false;
    SearchTreePosting* postings = m_Pools[leaf.poolLevel].bucket(uint32_t(leaf.slot));
    for (uint32_t i = 0; i < leaf.postingCount; ++i)
    {
        if (!postings[i].sameIdentity(key))
            continue;
        if (i + 1 < leaf.postingCount)
            postings[i] = postings[leaf.postingCount - 1];
        --leaf.postingCount;
        --m_PostingTotal;
        return true;
    }
    return false;
}

// Null for a leaf that never got a bucket, but not for one whose postings were all removed, so the
// length has to come from postingCount. Adding a posting may move the leaf to another bucket and
// outdate the pointer.
const SearchTreePosting* SearchTree::postings(uint32_t index) const
{
    if (index >= m_Leaves.size() || m_Leaves[index].poolLevel < 0)
        return nullptr;
    return m_Pools[m_Leaves[index].poolLevel].bucket(uint32_t(m_Leaves[index].slot));
}

// Replaces the contents of leaves with up to p.limit leaves that hold postings, in order of rising
// excess, not of distance to the descriptor. An empty leaf is passed over without using up the
// limit.
void SearchTree::query(const int8_t* descriptor, float inverseNorm, const QueryParameters& p,
                       KitVector<uint32_t>& leaves) const
{
    leaves.truncate(0);
    if (m_Nodes.empty() || p.limit <= 0)
        return;
    // Pending branches by their excess, least first (a binary heap; on
    // equal keys the earlier pushed): the sum, along the branch's path, of
    // how much farther each child taken lay than the nearest child of its
    // node; the greedy descent has excess 0. (Keyed by the child's own
    // distance instead, a branch near the root never came up: upper centres
    // lie farther from any descriptor than lower ones, so the walk spent its
    // leaves beside the greedy leaf while two in five of the pairs the
    // linear search matches part at the first two levels.) Every node is entered
    // at most once (the load refused shapes that reach one twice), so the
    // heap holds at most eight branches per node.
    struct Branch
    {
        float excess;
        uint32_t order;
        int32_t child;
    };
    // The standard heap keeps its greatest element in front, so ordering by "later" brings the
    // least excess there.
    auto later = [](const Branch& a, const Branch& b) {
        return a.excess > b.excess || (a.excess == b.excess && a.order > b.order);
    };
    KitVector<Branch> heap;
    uint32_t pushed = 0;
    auto enter = [&](uint32_t at, float base) {
        float distances[8];
        const uint32_t count = childDistances(m_Nodes[at], descriptor, inverseNorm, distances);
        if (count == 0)
            return;
        float best = distances[0];
        for (uint32_t i = 1; i < count; ++i)
            best = std::min(best, distances[i]);
        for (uint32_t i = 0; i < count; ++i)
        {
            // The nearest child (its branch's excess stays) and each one
            // within the ratio of it, while the path's excess stays within
            // the threshold.
            const float excess = base + (distances[i] - best);
            // The ratio bounds a difference, not a quotient. With base 0.1, ratio 0.2 and
            // threshold 0.15, children at 0.5, 0.6 and 0.9 have excesses 0.1, 0.2 and 0.5: the
            // first stays, the second fails the threshold, the third fails both.
            if (!(distances[i] - best <= p.ratio && excess <= p.threshold))
                continue;
            // If the heap can't grow, this node's remaining children are dropped and the search
            // goes on with the branches already held.
            if (!heap.pushBack(Branch{excess, pushed++, m_Nodes[at].children[i]}))
                return;
            std::push_heap(heap.data(), heap.data() + heap.size(), later);
        }
    };
    enter(0, 0.0f);
    // A child's excess is never below its parent's, so no branch entered later can come before a
    // leaf already taken, and stopping at the limit keeps the least excesses.
    while (!heap.empty() && leaves.size() < uint64_t(p.limit))
    {
        std::pop_heap(heap.data(), heap.data() + heap.size(), later);
        const Branch next = heap.back();
        heap.truncate(heap.size() - 1);
        if (IsLeaf(next.child))
        {
            if (m_Leaves[Index(next.child)].postingCount != 0)
                leaves.pushBack(Index(next.child));
        }
        else
            enter(Index(next.child), next.excess);
    }
}
}
