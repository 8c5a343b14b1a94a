/*
 * Reads a decoder tree from memory and searches it for the labels that fit a feature vector best.
 * read works with an explicit stack and gives ReadNode the lengths that interior nodes and leaves
 * must have. search takes the most promising node from a heap; visit follows the closest child
 * down from it and leaves at most one near rival per level on the heap. Leaves are compared with
 * the first projection of the search, kept in a cache that all searches share, so two searches
 * must not overlap.
 */
#include "Tracking/TextDetection/Engine/DecoderTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Image/Core/MatrixVector.h"
#include "Tracking/TextDetection/Engine/TextDatabase.h"

namespace VRIX
{
DecoderTreeNode::~DecoderTreeNode()
{
    // Children first, without recursion: nesting follows the file.
    KitVector<DecoderTreeNode*> pending;
    for (DecoderTreeNode* child : children)
        pending.pushBack(child);
    children.clear();
    while (!pending.empty())
    {
        DecoderTreeNode* node = pending.back();
        pending.resize(pending.size() - 1);
        if (node == nullptr)
            continue;
        for (DecoderTreeNode* child : node->children)
            pending.pushBack(child);
        // Emptied before the delete, so that the node's own destructor finds no children and does
        // not free them a second time.
        node->children.clear();
        delete node;
    }
}

namespace
{
// The smallest record a node can have: its five 32-bit fields.
constexpr uint64_t kNodeHeaderBytes = 20;

// Rounds up to a multiple of 16: 321 becomes 336 and 256 stays. The feature buffer given to search
// must be as long, because the product runs over whole rows.
int32_t PaddedStride(int32_t n)
{
    return (n + 15) / 16 * 16;
}

bool ReadInt(MemoryIO& io, int32_t& value)
{
    return io.read(&value, 4, 1);
}

bool ReadFloats(MemoryIO& io, KitVector<float>& into, int32_t n)
{
    if (!into.resize(static_cast<uint64_t>(n)))
        return false;
    return n == 0 || io.read(into.data(), 4, static_cast<uint64_t>(n));
}

// One node's record; the children are made zeroed, to be read next.
bool ReadNode(MemoryIO& io, DecoderTreeNode& node, int32_t featureLength, int32_t leafLength, bool isRoot)
{
    if (!ReadInt(io, node.inputDim) || !ReadInt(io, node.projDim) || !ReadInt(io, node.reserved1) ||
        !ReadInt(io, node.reserved2) || !ReadInt(io, node.labelCount))
        return false;
    if (node.inputDim < 0 || node.projDim < 0 || node.labelCount < 0)
        return false;
    // Counts are checked against the bytes left before memory is taken for them. Dividing the
    // remainder, not multiplying the count, rules out an overflow.
    if (static_cast<uint64_t>(node.labelCount) > io.remaining() / 6)
        return false;
    if (node.labelCount > 0)
    {
        KitVector<uint8_t> packed;
        if (!packed.resize(static_cast<uint64_t>(node.labelCount) * 6) ||
            !io.read(packed.data(), 6, static_cast<uint64_t>(node.labelCount)) ||
            !node.labels.resize(static_cast<uint64_t>(node.labelCount)))
            return false;
        for (int32_t i = 0; i < node.labelCount; ++i)
        {
            // A packed label takes 6 bytes, 2 for the code and 4 for the count. Copying each field
            // avoids reading the count from an unaligned address.
            std::memcpy(&node.labels[i].code, packed.data() + 6 * i, 2);
            std::memcpy(&node.labels[i].count, packed.data() + 6 * i + 2, 4);
            // How often a character was seen: never negative.
            if (node.labels[i].count < 0)
                return false;
        }
    }
    node.childCount = 0;
    if (node.projDim == 0)
    {
        // A leaf: its mean and variance live in the root's projection.
        if (isRoot || node.inputDim != leafLength)
            return false;
        // Each component takes 8 bytes: 4 in the mean and 4 in the variance.
        if (static_cast<uint64_t>(node.inputDim) > io.remaining() / 8)
            return false;
        return ReadFloats(io, node.mean, node.inputDim) && ReadFloats(io, node.variance, node.inputDim);
    }
    // Every interior node projects the original feature vector, not its parent's result, so they
    // all share one input length.
    if (node.inputDim != featureLength)
        return false;
    const uint64_t projection = static_cast<uint64_t>(node.projDim) * static_cast<uint64_t>(node.inputDim);
    if (projection > io.remaining() / 4)
        return false;
    if (!FloatRowMatrix::create(node.projection, node.inputDim, node.projDim, PaddedStride(node.inputDim)))
        return false;
    // Rows are packed in the data but padded in memory, so each is read on its own: with 321
    // inputs a row starts every 336 floats.
    for (int32_t r = 0; r < node.projDim; ++r)
        if (!io.read(node.projection.rowPointers[r], 4, static_cast<uint64_t>(node.inputDim)))
            return false;
    int32_t childCount = 0;
    if (!ReadInt(io, childCount) || childCount < 0)
        return false;
    // Centres, four per-child values and at least a node record per child.
    const uint64_t perChild = 4ull * static_cast<uint64_t>(node.projDim) + 16 + kNodeHeaderBytes;
    // With a projDim of 32 a child needs at least 128 + 16 + 20 = 164 bytes, so 1000 remaining
    // bytes allow 6 children at most.
    if (static_cast<uint64_t>(childCount) > io.remaining() / perChild)
        return false;
    if (childCount > 0)
    {
        if (!FloatRowMatrix::create(node.centres, node.projDim, childCount, 0) ||
            !io.read(node.centres.data(), 4, static_cast<uint64_t>(childCount) * static_cast<uint64_t>(node.projDim)))
            return false;
    }
    if (!ReadFloats(io, node.childValueA, childCount) || !ReadFloats(io, node.childValueB, childCount) ||
        !ReadFloats(io, node.childRadius, childCount) || !ReadFloats(io, node.childEnabled, childCount))
        return false;
    node.childCount = childCount;
    if (!node.children.resize(static_cast<uint64_t>(childCount)))
        return false;
    // The children are attached before they are read, which lets read free a half-read tree
    // through its root.
    for (int32_t i = 0; i < childCount; ++i)
        node.children[i] = new DecoderTreeNode();
    return true;
}
}

DecoderTreeNode* DecoderTree::read(const void* data, uint64_t size, int32_t featureLength)
{
    if (data == nullptr)
        return nullptr;
    MemoryIO io;
    io.init(data, size);
    uint8_t header[4];
    auto* root = new DecoderTreeNode();
    struct Pending
    {
        DecoderTreeNode* node;
        int32_t depth;
    };
    KitVector<Pending> stack;
    bool ok = io.read(header, 1, 4);
    if (ok)
        stack.pushBack(Pending{root, 1});
    int32_t leafLength = -1;
    while (ok && !stack.empty())
    {
        const Pending next = stack.back();
        stack.resize(stack.size() - 1);
        // This limit also bounds the recursion in visit, which goes down one level per call.
        if (next.depth > kDecoderTreeMaxDepth)
        {
            ok = false;
            break;
        }
        const bool isRoot = next.node == root;
        ok = ReadNode(io, *next.node, featureLength, leafLength, isRoot);
        if (!ok)
            break;
        if (isRoot)
            leafLength = root->projDim;
        // Depth first in file order: the first child is read next.
        for (int32_t i = next.node->childCount; i-- > 0;)
            if (!stack.pushBack(Pending{next.node->children[i], next.depth + 1}))
                ok = false;
    }
    io.reset();
    if (!ok)
    {
        delete root;
        return nullptr;
    }
    return root;
}

KitVector<float>& DecoderTree::searchCache()
{
    static KitVector<float> cache;
    return cache;
}

namespace
{
bool FrontierLess(const DecoderFrontierEntry& a, const DecoderFrontierEntry& b)
{
    return a.ratio > b.ratio;  // a min-heap on ratio
}

struct ChildDistance
{
    float distance;
    int32_t child;
};

bool ChildLess(const ChildDistance& a, const ChildDistance& b)
{
    return a.distance > b.distance;
}
}

// The frontier must arrive as a heap, which a single root entry is. leaves continues from the
// caller's count, and visit does nothing once it reaches 6. The result never exceeds 1000, which
// is also returned when no leaf was scored.
float DecoderTree::search(int32_t& leaves, KitVector<DecoderFrontierEntry>& frontier, const float* features,
                          CharCandidates& candidates, float best, const KitString& kind)
{
    (void)best;
    float found = 1000.0f;
    searchCache().resize(0);
    int32_t taken = 0;
    while (!frontier.empty() && leaves <= 100 && taken < 100)
    {
        std::pop_heap(frontier.begin(), frontier.end(), FrontierLess);
        const DecoderFrontierEntry entry = frontier.back();
        frontier.resize(frontier.size() - 1);
        ++taken;
        visit(leaves, frontier, entry.node, features, candidates, found, kind);
    }
    return found;
}

bool DecoderTree::visit(int32_t& leaves, KitVector<DecoderFrontierEntry>& frontier, DecoderTreeNode* node,
                        const float* features, CharCandidates& candidates, float& best, const KitString& kind)
{
    if (leaves >= 6 || node == nullptr)
        return false;
    KitVector<float>& cache = searchCache();
    // An interior node with one to three labels is not searched further: its own labels are taken
    // as if it were a leaf.
    if (!node->children.empty() && (node->labelCount == 0 || node->labelCount > 3) && node->projDim > 0)
    {
        KitVector<float> y;
        y.resize(static_cast<uint64_t>(node->projDim));
        MatrixVectorProduct(node->projection.data(), features, y.data(), node->projDim, node->projection.stride);
        // search empties the cache first, so a search that starts at the root keeps the root's
        // projection, the one whose length the leaves were checked against.
        if (cache.empty())
            cache = y;
        KitVector<ChildDistance> heap;
        for (int32_t i = 0; i < node->childCount; ++i)
        {
            uint32_t bits = 0;
            // The flag is tested as bits, so any pattern but all zeros enables the child, even one
            // that reads as minus zero.
            std::memcpy(&bits, &node->childEnabled[i], 4);
            if (bits == 0)
                continue;
            const float* centre = node->centres.rowPointers[i];
            float sum = 0;
            for (int32_t k = 0; k < node->projDim; ++k)
            {
                const float d = y[k] - centre[k];
                sum += d * d;
            }
            const float d = std::sqrt(sum);
            if (d > node->childRadius[i] * 100)
                continue;
            heap.pushBack(ChildDistance{d, i});
            std::push_heap(heap.begin(), heap.end(), ChildLess);
        }
        if (heap.empty())
            return false;
        std::pop_heap(heap.begin(), heap.end(), ChildLess);
        const ChildDistance closest = heap.back();
        heap.resize(heap.size() - 1);
        const bool result = visit(leaves, frontier, node->children[closest.child], features, candidates, best, kind);
        while (!heap.empty())
        {
            std::pop_heap(heap.begin(), heap.end(), ChildLess);
            const ChildDistance next = heap.back();
            heap.resize(heap.size() - 1);
            // Rivals come in order of distance, so if the nearest one fails, the others do too.
            // With the closest child at 10, one at 10.5 is queued with ratio 1.05 and one at 10.7
            // is not. A closest distance of 0 fails the test, which keeps the division below from
            // dividing by zero.
            if (static_cast<double>(next.distance) < static_cast<double>(closest.distance) * 1.06)
            {
                frontier.pushBack(DecoderFrontierEntry{node->children[next.child], next.distance / closest.distance});
                std::push_heap(frontier.begin(), frontier.end(), FrontierLess);
                break;
            }
        }
        return result;
    }
    if (node->labels.empty())
        return false;
    // Only components that the leaf and the cached projection both hold
    // are compared (an interior node taken for a leaf holds none).
    const uint64_t n = std::min<uint64_t>({node->mean.size(), node->variance.size(), cache.size()});
    // With nothing to compare, the labels are taken unscored and best stays as it was.
    if (n > 0)
    {
        const bool plain = kind == "4trans";
        double sum = 0;
        for (uint64_t i = 0; i < n; ++i)
        {
            const float d = node->mean[i] - cache[i];
            const float v = node->variance[i];
            // For "4trans" every component is divided by its variance, for other kinds only those
            // with a variance above 1. With d = 2 and v = 0.5, "4trans" adds 4 / 0.55 = 7.27 and
            // the others add 4. The 0.05 covers a variance of 0.
            sum += (plain || v > 1) ? d * d / (v + 0.05f) : d * d;
        }
        const float s = static_cast<float>(sum / static_cast<double>(n));
        const float previous = best;
        if (s < best)
            best = s;
        // best already includes s, so a new best is never refused here. With best at 2, a leaf at
        // 11 is refused: it adds no labels and does not count towards the limit.
        if (s > 5 * best)
            return false;
        // A leaf more than five times better than the previous best drops the labels gathered so
        // far: after 10, a score of 1.5 clears them and 3 adds to them. As best starts at 1000, a
        // first leaf below 200 also clears what candidates held on entry.
        if (5 * s < previous)
            candidates.clearLabels();
    }
    for (const CharLabel& label : node->labels)
        candidates.addCount(label.code, label.count);
    ++leaves;
    return true;
}
}
