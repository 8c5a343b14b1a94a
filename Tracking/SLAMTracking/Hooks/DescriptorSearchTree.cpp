/*
 * Builds a tree of descriptor clusters from a file, hangs inverted lists on its leaves and answers
 * a query descriptor with the lists of the leaves it resembles. Loading fills the node and leaf
 * tables. Packing the children's descriptors per node is a separate later step, and it decides
 * which search a mode 1 query takes. quantize picks one leaf greedily, and its number is what
 * addToLeaf expects. Both searches share one walk and differ only in how they rank children and
 * when they stop. The lists they return point into the level pools, so they hold only until those
 * pools grow or are cleared.
 */
#include "Tracking/SLAMTracking/Hooks/DescriptorSearchTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Tracking/SLAMTracking/Hooks/SearchTreeFile.h"

namespace VRIX
{
namespace
{
// Child references are copied raw from the file and later decoded with the class's own constants,
// so the two sets must agree.
static_assert(DescriptorSearchTree::kNoLeaf == kSearchTreeNoLeaf && DescriptorSearchTree::kLeafBit == kSearchTreeLeafBit &&
                  DescriptorSearchTree::kMaxChildren == int32_t(kSearchTreeMaxChildren),
              "the tree's references are the file's");

// Stable insertion sort of at most 8 children, ascending keys.
void SortAscending(int32_t n, float* keys, int32_t* children)
{
    // The strict comparison leaves equal keys in child order: keys 0.2, 0.1, 0.1 give children 1,
    // 2, 0.
    for (int32_t i = 1; i < n; ++i)
    {
        const float key = keys[i];
        const int32_t child = children[i];
        int32_t j = i;
        for (; j > 0 && keys[j - 1] > key; --j)
        {
            keys[j] = keys[j - 1];
            children[j] = children[j - 1];
        }
        keys[j] = key;
        children[j] = child;
    }
}

// One node of a walk: its children ranked, and the next one to visit.
struct WalkFrame
{
    float keys[DescriptorSearchTree::kMaxChildren];
    int32_t children[DescriptorSearchTree::kMaxChildren];
    int32_t count;
    int32_t position;
};
}

// The sum cannot overflow: the largest is 128 x (-128 x -128) = 2,097,152. That is also below
// 2^24, so converting it to float is exact.
int32_t DescriptorDot128(const int8_t* a, const int8_t* b)
{
    int32_t sum = 0;
    for (int32_t i = 0; i < kSearchDescriptorBytes; ++i)
        sum += int32_t(a[i]) * int32_t(b[i]);
    return sum;
}

float DescriptorInverseNorm128(const int8_t* descriptor)
{
    const int32_t sum = DescriptorDot128(descriptor, descriptor);
    // An all-zero descriptor gets 1 instead of a division by zero. Its dot product with anything
    // is 0, so it lies at distance 2 from every descriptor.
    return sum == 0 ? 1.0f : 1.0f / std::sqrt(static_cast<float>(sum));
}

float DescriptorDistance128(const int8_t* a, float na, const int8_t* b, float nb)
{
    // Held to the squared distance's range: rounding puts a descriptor's
    // distance to itself just below 0, which a threshold of 0 would accept.
    const float d = 2.0f - 2.0f * static_cast<float>(DescriptorDot128(a, b)) * na * nb;
    // With true inverse norms, equal directions give 0, orthogonal ones 2 and opposite ones 4.
    return std::min(std::max(d, 0.0f), 4.0f);
}

// ---- loading

class DescriptorSearchTree::Loader final : public SearchTreeSink
{
public:
    explicit Loader(DescriptorSearchTree& tree) : m_Tree(tree) {}

    // Called once the header's counts are checked and before any record comes, so node and leaf
    // can write by index into full-sized tables.
    bool reserve(uint32_t nodes, uint32_t leaves) override
    {
        return m_Tree.m_Nodes.resize(nodes) && m_Tree.m_Leaves.resize(leaves);
    }
    void node(uint32_t index, const SearchTreeRecord& record) override
    {
        TreeNode& node = m_Tree.m_Nodes[index];
        std::memcpy(node.descriptor, record.descriptor, kSearchDescriptorBytes);
        // The norm is derived here because the records carry only the descriptor and the radius.
        node.inverseNorm = DescriptorInverseNorm128(node.descriptor);
        node.radius = record.radius;
        node.childCount = record.childCount;
        std::memcpy(node.children, record.children, sizeof node.children);
        // Null pointers make childDistances read the node and leaf tables until prepareSearch sets
        // them.
        node.packedDescriptors = nullptr;
        node.packedNorms = nullptr;
    }
    void leaf(uint32_t index, const SearchTreeRecord& record) override
    {
        TreeLeaf& leaf = m_Tree.m_Leaves[index];
        std::memcpy(leaf.descriptor, record.descriptor, kSearchDescriptorBytes);
        leaf.inverseNorm = DescriptorInverseNorm128(leaf.descriptor);
        leaf.radius = record.radius;
        // Level -1 is the mark the list methods test for a leaf that owns no slot.
        leaf.listLevel = -1;
        leaf.listSlot = -1;
        leaf.listCount = 0;
    }

private:
    DescriptorSearchTree& m_Tree;
};

bool DescriptorSearchTree::load(KitInputFile* file, bool buffered, bool* wrongVersion)
{
    if (wrongVersion != nullptr)
        *wrongVersion = false;
    // A null file returns before the release, so a tree loaded earlier stays. With any other file
    // the old tree is gone even if reading fails.
    if (file == nullptr)
        return false;
    release();
    // Node records hold all eight child slots.
    Loader loader(*this);
    if (!ReadSearchTree(file, SearchTreeFormat{kSearchDescriptorBytes, true}, buffered, loader, wrongVersion))
    {
        // The reader can fail after some records are already stored, so the half-filled tables are
        // dropped.
        release();
        return false;
    }
    return true;
}

// ---- set-up

float DescriptorSearchTree::childRadius(int32_t child) const
{
    return isLeaf(child) ? m_Leaves[indexOf(child)].radius : m_Nodes[indexOf(child)].radius;
}

// Each node is seen twice: first to push its child nodes above itself, then, once those are
// finished and popped, to compute its own radius from theirs. Leaf radii are inputs and stay as
// loaded. Two leaves of radius 0 at distances 0.3 and 0.4 give sqrt((0.09 + 0.16) / 2), about
// 0.354.
void DescriptorSearchTree::updateRadii(uint32_t start)
{
    if (start >= m_Nodes.size())
        return;
    // Post-order on an explicit stack: a node's children first.
    struct Pending
    {
        uint32_t node;
        bool expanded;
    };
    KitVector<Pending> stack;
    stack.pushBack({start, false});
    while (!stack.empty())
    {
        Pending& top = stack.back();
        const uint32_t index = top.node;
        TreeNode& node = m_Nodes[index];
        if (!top.expanded)
        {
            // Marked before the pushes, since growing the stack may move the entry that top refers
            // to.
            top.expanded = true;
            for (uint32_t c = 0; c < node.childCount; ++c)
                if (!isLeaf(node.children[c]))
                    stack.pushBack({indexOf(node.children[c]), false});
            continue;
        }
        stack.truncate(stack.size() - 1);
        // A node without children spans nothing: 0, not the NaN of an empty
        // mean, which the scored search would sort by.
        if (node.childCount == 0)
        {
            node.radius = 0.0f;
            continue;
        }
        double sum = 0.0;
        for (uint32_t c = 0; c < node.childCount; ++c)
        {
            const int32_t child = node.children[c];
            const bool leaf = isLeaf(child);
            const int8_t* descriptor = leaf ? m_Leaves[indexOf(child)].descriptor : m_Nodes[indexOf(child)].descriptor;
            const float norm = leaf ? m_Leaves[indexOf(child)].inverseNorm : m_Nodes[indexOf(child)].inverseNorm;
            const double r =
                double(childRadius(child)) + DescriptorDistance128(node.descriptor, node.inverseNorm, descriptor, norm);
            sum += r * r;
        }
        node.radius = static_cast<float>(std::sqrt(sum / double(node.childCount)));
    }
}

void DescriptorSearchTree::configureLevels(uint32_t firstCapacity, float factor, float growth)
{
    // Lists go first because a slot's place in its pool is slot times capacity; under a new
    // capacity the old slot numbers would point at other entries.
    clearLists();
    double capacity = std::max<uint32_t>(firstCapacity, 1);
    for (Level& level : m_Levels)
    {
        // The running capacity stays a double and is cut only when stored, so fractions carry
        // over: 5 with factor 1.5 gives 5, 7, 11 (from 5, 7.5, 11.25). A start of 16 with factor 2
        // ends at 2048 on the eighth level.
        level.slotCapacity = static_cast<uint32_t>(std::min(capacity, 65536.0));
        level.growth = growth;
        capacity *= factor > 1.0f ? factor : 1.0f;
    }
}

bool DescriptorSearchTree::prepareSearch()
{
    // Unprepared until the end, so a failure below leaves a tree that still works through its node
    // and leaf tables.
    m_Prepared = false;
    m_PackedDescriptors.clear();
    m_PackedNorms.clear();
    // The tables these pointers refer to were just cleared.
    for (TreeNode& node : m_Nodes)
    {
        node.packedDescriptors = nullptr;
        node.packedNorms = nullptr;
    }
    const uint64_t nodes = m_Nodes.size();
    if (nodes == 0 || !m_PackedDescriptors.resize(nodes * kMaxChildren * kSearchDescriptorBytes) ||
        !m_PackedNorms.resize(nodes * kMaxChildren))
        return false;
    // Both tables have their final size by now, so the pointers stored in the nodes stay valid.
    // Each node owns a fixed block of 8 x 128 = 1024 bytes: node 3 starts at 3072 and its child 2
    // at 3328. Places past childCount are not filled, and readers stop at the count.
    for (uint64_t i = 0; i < nodes; ++i)
    {
        TreeNode& node = m_Nodes[i];
        int8_t* descriptors = m_PackedDescriptors.data() + i * kMaxChildren * kSearchDescriptorBytes;
        float* norms = m_PackedNorms.data() + i * kMaxChildren;
        for (uint32_t c = 0; c < node.childCount; ++c)
        {
            const int32_t child = node.children[c];
            const bool leaf = isLeaf(child);
            std::memcpy(descriptors + c * kSearchDescriptorBytes,
                        leaf ? m_Leaves[indexOf(child)].descriptor : m_Nodes[indexOf(child)].descriptor,
                        kSearchDescriptorBytes);
            norms[c] = leaf ? m_Leaves[indexOf(child)].inverseNorm : m_Nodes[indexOf(child)].inverseNorm;
        }
        node.packedDescriptors = descriptors;
        node.packedNorms = norms;
    }
    m_Prepared = true;
    return true;
}

// ---- quantisation and the inverted lists

uint32_t DescriptorSearchTree::childDistances(const TreeNode& node, const int8_t* query, float queryNorm,
                                              Ranked* out) const
{
    // The packed tables hold copies of the same descriptors and norms, so either source gives the
    // same distances; the packed one keeps a node's children side by side in memory.
    for (uint32_t c = 0; c < node.childCount; ++c)
    {
        const int32_t child = node.children[c];
        float distance;
        if (node.packedDescriptors != nullptr)
            distance = DescriptorDistance128(query, queryNorm, node.packedDescriptors + c * kSearchDescriptorBytes,
                                             node.packedNorms[c]);
        else if (isLeaf(child))
            distance = DescriptorDistance128(query, queryNorm, m_Leaves[indexOf(child)].descriptor,
                                             m_Leaves[indexOf(child)].inverseNorm);
        else
            distance = DescriptorDistance128(query, queryNorm, m_Nodes[indexOf(child)].descriptor,
                                             m_Nodes[indexOf(child)].inverseNorm);
        out[c] = {distance, child};
    }
    return node.childCount;
}

uint32_t DescriptorSearchTree::quantize(const int8_t* descriptor, float* distance) const
{
    // Set up front so that each return without a leaf reports it.
    if (distance != nullptr)
        *distance = 1e9f;
    if (m_Nodes.empty())
        return kNoLeaf;
    const float norm = DescriptorInverseNorm128(descriptor);
    uint32_t current = 0;
    // Each node lies on one path from the root: at most one step per node.
    for (uint64_t steps = 0; steps < m_Nodes.size(); ++steps)
    {
        Ranked children[kMaxChildren];
        const uint32_t count = childDistances(m_Nodes[current], descriptor, norm, children);
        if (count == 0)
            return kNoLeaf;
        // Only the nearest child is followed and there is no way back up, so the leaf found need
        // not be the nearest in the whole tree.
        uint32_t best = 0;
        for (uint32_t c = 1; c < count; ++c)
            if (children[c].key < children[best].key)
                best = c;
        if (isLeaf(children[best].child))
        {
            if (distance != nullptr)
                *distance = children[best].key;
            // The leaf bit is stripped, so the result indexes the leaf table directly.
            return indexOf(children[best].child);
        }
        current = indexOf(children[best].child);
    }
    return kNoLeaf;
}

// Slot 3 of a level with capacity 16 starts at entry 48. The pointer must be fetched again after
// takeSlot on the same level, which may move the pool.
InvertedListEntry* DescriptorSearchTree::slotEntries(int32_t level, uint64_t slot)
{
    return m_Levels[level].pool.data() + slot * m_Levels[level].slotCapacity;
}

// Hands out a free slot, growing the pool when none is left. With growth 1.5 a level goes from 0
// slots to 1, 2, 5 and 12; the minimum of 1 gets an empty level started.
bool DescriptorSearchTree::takeSlot(int32_t index, uint64_t& slot)
{
    Level& level = m_Levels[index];
    if (level.freeSlots.empty())
    {
        const uint64_t more = std::max<uint64_t>(1, static_cast<uint64_t>(double(level.slots) * level.growth));
        // The slot count rises only after both allocations succeed, so a failed call can simply be
        // tried again.
        if (!level.pool.resize((level.slots + more) * level.slotCapacity) ||
            !level.freeSlots.reserve(level.freeSlots.size() + more))
            return false;
        for (uint64_t k = 0; k < more; ++k)
            level.freeSlots.pushBack(level.slots + k);
        level.slots += more;
    }
    // The last number pushed is taken first, so a slot just given back is the next one reused.
    slot = level.freeSlots.back();
    level.freeSlots.truncate(level.freeSlots.size() - 1);
    return true;
}

// A leaf gets its first slot on its first entry, and a full list moves one level up before the new
// entry is written. The leaf's fields change only once a slot is in hand, so a failure leaves its
// list as it was.
bool DescriptorSearchTree::addToLeaf(uint32_t index, const InvertedListEntry& entry)
{
    if (index >= m_Leaves.size())
        return false;
    TreeLeaf& leaf = m_Leaves[index];
    if (leaf.listLevel < 0)
    {
        uint64_t slot = 0;
        if (!takeSlot(0, slot))
            return false;
        leaf.listLevel = 0;
        leaf.listSlot = static_cast<int32_t>(slot);
        leaf.listCount = 0;
    }
    else if (uint32_t(leaf.listCount) == m_Levels[leaf.listLevel].slotCapacity)
    {
        if (leaf.listLevel == kLevels - 1)
            return false;
        uint64_t slot = 0;
        if (!takeSlot(leaf.listLevel + 1, slot))
            return false;
        // Entry pointers are computed after takeSlot, which may have moved the target pool. The
        // old slot is given back only after its entries are copied.
        std::memcpy(static_cast<void*>(slotEntries(leaf.listLevel + 1, slot)),
                    slotEntries(leaf.listLevel, uint64_t(leaf.listSlot)), sizeof(InvertedListEntry) * leaf.listCount);
        m_Levels[leaf.listLevel].freeSlots.pushBack(uint64_t(leaf.listSlot));
        ++leaf.listLevel;
        leaf.listSlot = static_cast<int32_t>(slot);
    }
    slotEntries(leaf.listLevel, uint64_t(leaf.listSlot))[leaf.listCount++] = entry;
    return true;
}

// Removes the first match only, so a duplicate stays. Order is not kept: taking B out of A B C D
// leaves A D C. A list that becomes empty keeps its slot and level for later entries.
bool DescriptorSearchTree::removeFromLeaf(uint32_t index, const InvertedListEntry& entry)
{
    if (index >= m_Leaves.size() || m_Leaves[index].listLevel < 0)
        return false;
    TreeLeaf& leaf = m_Leaves[index];
    InvertedListEntry* entries = slotEntries(leaf.listLevel, uint64_t(leaf.listSlot));
    for (int32_t i = 0; i < leaf.listCount; ++i)
        if (entries[i] == entry)
        {
            if (i != leaf.listCount - 1)
                entries[i] = entries[leaf.listCount - 1];
            --leaf.listCount;
            return true;
        }
    return false;
}

// Not null for a list that has become empty, so callers must go by listCount.
const InvertedListEntry* DescriptorSearchTree::leafEntries(uint32_t index) const
{
    if (index >= m_Leaves.size() || m_Leaves[index].listLevel < 0)
        return nullptr;
    const Level& level = m_Levels[m_Leaves[index].listLevel];
    return level.pool.data() + uint64_t(m_Leaves[index].listSlot) * level.slotCapacity;
}

void DescriptorSearchTree::clearLists()
{
    for (TreeLeaf& leaf : m_Leaves)
    {
        leaf.listLevel = -1;
        leaf.listSlot = -1;
        leaf.listCount = 0;
    }
    // Capacity and growth are kept, so lists can be filled again without configuring. The slot
    // count must fall to 0 with the pool, or takeSlot would number new slots past its start.
    for (Level& level : m_Levels)
    {
        level.pool.clear();
        level.freeSlots.clear();
        level.slots = 0;
    }
}

void DescriptorSearchTree::release()
{
    clearLists();
    m_PackedDescriptors.clear();
    m_PackedNorms.clear();
    // Without this, query would go on choosing the search meant for a packed tree.
    m_Prepared = false;
    m_Leaves.clear();
    m_Nodes.clear();
}

// ---- candidate search

template<class Rank, class Stop>
void DescriptorSearchTree::walk(uint32_t start, const int8_t* query, float queryNorm,
                                KitVector<const InvertedListEntry*>& lists, KitVector<uint32_t>& lengths,
                                uint64_t maxLeaves, Rank rank, Stop stop) const
{
    // Depth first, with one frame for each node on the current path. The output vectors are
    // appended to, not cleared: lengths already held count towards maxLeaves and end the first
    // child's exemption from the stop test.
    if (start >= m_Nodes.size())
        return;
    KitVector<WalkFrame> stack;
    auto enter = [&](uint32_t index) {
        Ranked ranked[kMaxChildren];
        WalkFrame frame;
        frame.count = int32_t(childDistances(m_Nodes[index], query, queryNorm, ranked));
        frame.position = 0;
        for (int32_t c = 0; c < frame.count; ++c)
        {
            frame.keys[c] = rank(ranked[c].key, ranked[c].child);
            frame.children[c] = ranked[c].child;
        }
        SortAscending(frame.count, frame.keys, frame.children);
        return stack.pushBack(frame);
    };
    if (!enter(start))
        return;
    while (!stack.empty())
    {
        WalkFrame& frame = stack.back();
        // Children are sorted, so when one fails the test the rest of the node is dropped with it.
        // Sparing the first child until a list is held lets the walk get down to a leaf even when
        // everything is far away.
        if (frame.position >= frame.count ||
            ((frame.position > 0 || !lengths.empty()) && stop(frame.keys[frame.position], frame.keys[0])))
        {
            stack.truncate(stack.size() - 1);
            continue;
        }
        // The position moves on before the child is entered: the push may move this frame, and the
        // walk must resume at the next sibling.
        const int32_t child = frame.children[frame.position++];
        if (isLeaf(child))
        {
            const TreeLeaf& leaf = m_Leaves[indexOf(child)];
            // Empty leaves do not count towards maxLeaves. The limit is tested on entering a node,
            // not per leaf, so with 19 lists held and a limit of 20 a node of 8 leaves can still
            // bring the total to 27.
            if (leaf.listCount > 0)
            {
                lists.pushBack(leafEntries(indexOf(child)));
                lengths.pushBack(uint32_t(leaf.listCount));
            }
        }
        else if (lengths.size() < maxLeaves && !enter(indexOf(child)))
            return;
    }
}

// With margin 0.1 and a nearest child at 0.30, one at 0.33 is still visited (0.03 against 0.033),
// while one at 0.34 ends the node (0.04 against 0.034).
void DescriptorSearchTree::search(uint32_t start, const int8_t* query, float queryNorm,
                                  KitVector<const InvertedListEntry*>& lists, KitVector<uint32_t>& lengths,
                                  const TreeSearchParameters& parameters) const
{
    // Nearest first: a child at f stops the walk of its node when f reaches
    // the maximum distance or exceeds the nearest e by more than margin x f.
    walk(start, query, queryNorm, lists, lengths, parameters.maxLeaves, [](float distance, int32_t) { return distance; },
         [&](float f, float e) { return f >= parameters.maxDistance || f - e > parameters.margin * f; });
}

void DescriptorSearchTree::searchWeighted(uint32_t start, const int8_t* query, float queryNorm,
                                          KitVector<const InvertedListEntry*>& lists, KitVector<uint32_t>& lengths,
                                          const TreeSearchParameters& parameters) const
{
    // Highest score first (ranked by the negated score): E a child's score,
    // F the node's highest.
    const float base = parameters.mode == 1 ? 0.0f : parameters.maxDistance;
    walk(start, query, queryNorm, lists, lengths, parameters.maxLeaves,
         [&](float distance, int32_t child) {
             // A positive radiusWeight favours wide clusters: outside mode 1, with maxDistance
             // 0.5, weight 0.5 and radius 0.4, a child at distance 0.6 scores 0.1 and is kept,
             // though without the radius it would score -0.1.
             return -(base - distance + parameters.radiusWeight * childRadius(child));
         },
         [&](float negatedE, float negatedF) {
             // Undoes the negation used for sorting. In mode 1 scores are usually negative and the
             // gap is taken relative to the lower one: F = -0.30 and E = -0.34 give 0.118, past a
             // margin of 0.1. Testing low < 0 first avoids dividing by zero. Other modes stop at
             // the first score that is not positive.
             const float E = -negatedE, F = -negatedF, low = std::min(E, F);
             return parameters.mode == 1 ? (E < -parameters.maxDistance || (low < 0.0f && (E - F) / low > parameters.margin))
                                         : !(E > 0.0f);
         });
}

void DescriptorSearchTree::query(const int8_t* query, float queryNorm, KitVector<const InvertedListEntry*>& lists,
                                 KitVector<uint32_t>& lengths, const TreeSearchParameters& parameters) const
{
    // Node 0, the root, is where both searches start, so it has to exist.
    if (m_Nodes.empty())
        return;
    if (parameters.mode == 1 && m_Prepared)
        search(0, query, queryNorm, lists, lengths, parameters);
    else
        searchWeighted(0, query, queryNorm, lists, lengths, parameters);
}
}
