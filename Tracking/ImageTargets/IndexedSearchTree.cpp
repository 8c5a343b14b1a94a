/*
 * Loads a descriptor tree from a stream and answers nearest-feature queries with it. An attach
 * tries the current layout first, falls back to the older one, and sets the source only once the
 * nodes and indices have passed validation. Queries rely on that check, as they follow child
 * numbers without testing them. The features stay in the attached store, which must outlive the
 * tree's use: neighbours are passed on as pointers into its first list.
 */
#include "Tracking/ImageTargets/IndexedSearchTree.h"

#include <cstring>

#include "Platform/ImagePrimitives/KeypointPrimitives.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/ImageTargets/DetectorStream.h"

namespace VRIX
{
namespace
{
// Record bytes after the descriptor: the 64-bit count and the entries.
template<class Node>
constexpr uint64_t kRecordTail = 8 + sizeof(Node::entries);

template<class Node>
bool ReadNode(DetectorStream& stream, Node& node)
{
    if (!stream.bytes(node.descriptor, kDescriptorBytes) || !stream.value(node.childCount))
        return false;
    // The norm is not in the stream but derived from the descriptor, so a record's size is the
    // descriptor plus kRecordTail, not sizeof(Node).
    node.inverseNorm = DescriptorInverseNorm(node.descriptor);
    for (auto& entry : node.entries)
        if (!stream.value(entry))
            return false;
    return true;
}
}

// One parser for both versions: Node and Index set the width of the entries and indices,
// expectedVersion the header accepted. A failure up to and including the size check leaves both
// vectors as they were.
template<class Node, class Index>
bool IndexedSearchTree::readStream(KitInputFile* file, bool buffered, bool* versionMismatch, int32_t expectedVersion,
                                   KitVector<Node>& nodes, KitVector<Index>& indices)
{
    if (file == nullptr)
        return false;
    if (versionMismatch != nullptr)
        *versionMismatch = false;
    DetectorStream stream(file);
    int32_t format = 0, version = 0, descriptorLength = 0, maxChildren = 0;
    uint32_t n = 0, k = 0, nodeBytes = 0;
    if (!stream.name("SEARCH1") || !stream.value(format) || !stream.value(version) ||
        !stream.value(descriptorLength) || !stream.value(maxChildren) || !stream.value(n) || !stream.value(k) ||
        !stream.value(nodeBytes) || format != 9)
        return false;
    if (version != expectedVersion)
    {
        // Set only for a readable header of another version, so a caller can tell "try the other
        // layout" from a damaged stream.
        if (versionMismatch != nullptr)
            *versionMismatch = true;
        return false;
    }
    if (descriptorLength != kDescriptorBytes || maxChildren != kMaxChildren)
        return false;
    // The counts against their sections and what is left of the stream.
    const uint64_t record = kDescriptorBytes + kRecordTail<Node>;
    // The tail is 8 + 10 * 4 = 48 bytes for an IndexedNode and 8 + 12 * 2 = 32 for a NarrowNode.
    // The 7 is the length of "INDICES". Checking before the resizes keeps a false count from
    // asking for more memory than the stream could fill.
    if (static_cast<uint64_t>(n) * record != nodeBytes ||
        static_cast<uint64_t>(nodeBytes) + 7 + static_cast<uint64_t>(k) * sizeof(Index) > stream.left())
        return false;
    nodes.clear();
    indices.clear();
    if (!nodes.resize(n))
        return false;
    auto readNodes = [&](DetectorStream& s) {
        for (Node& node : nodes)
            if (!ReadNode(s, node))
                return false;
        return true;
    };
    // Buffered, the node section is read in one go and parsed from memory. Either way exactly
    // nodeBytes are consumed, which leaves the stream at "INDICES".
    if (buffered)
    {
        DetectorSection section;
        if (!section.read(stream, nodeBytes))
            return false;
        DetectorStream inner(section.file());
        if (!readNodes(inner))
            return false;
    }
    else if (!readNodes(stream))
    {
        return false;
    }
    if (!stream.name("INDICES") || !indices.resize(k))
        return false;
    return stream.bytes(indices.data(), static_cast<uint64_t>(k) * sizeof(Index));
}

bool IndexedSearchTree::readCurrent(KitInputFile* stream, bool buffered, bool* versionMismatch)
{
    return readStream(stream, buffered, versionMismatch, 4, m_Nodes, m_Indices);
}

// Fills the caller's vectors, not the members, because the 16-bit entries must be widened before a
// query can use them.
bool IndexedSearchTree::readOlder(KitInputFile* stream, bool buffered, bool* versionMismatch,
                                  KitVector<NarrowNode>& nodes, KitVector<uint16_t>& indices)
{
    return readStream(stream, buffered, versionMismatch, 2, nodes, indices);
}

void IndexedSearchTree::widen(const KitVector<NarrowNode>& nodes, const KitVector<uint16_t>& indices)
{
    m_Nodes.clear();
    m_Indices.clear();
    if (!m_Nodes.resize(nodes.size()) || !m_Indices.resize(indices.size()))
        return;
    for (uint64_t i = 0; i < nodes.size(); ++i)
    {
        IndexedNode& wide = m_Nodes[i];
        std::memcpy(wide.descriptor, nodes[i].descriptor, kDescriptorBytes);
        wide.inverseNorm = nodes[i].inverseNorm;
        wide.childCount = nodes[i].childCount;
        // The second bound keeps a childCount above 10 from writing past entries; the count itself
        // is copied unchanged, so validate still refuses it.
        for (uint64_t e = 0; e < nodes[i].childCount && e < kMaxChildren; ++e)
            wide.entries[e] = nodes[i].entries[e];
    }
    for (uint64_t i = 0; i < indices.size(); ++i)
        m_Indices[i] = indices[i];
}

// Without a source or a first list the feature count is 0, so a single index is enough to fail.
// Loops between nodes are not looked for here; query's step limit ends those.
bool IndexedSearchTree::validate(const DetectorFeatureStore* source) const
{
    const uint64_t n = m_Nodes.size(), k = m_Indices.size();
    const uint64_t features = source != nullptr && !source->lists.empty() ? source->lists[0].size() : 0;
    for (const IndexedNode& node : m_Nodes)
    {
        if (node.childCount > kMaxChildren)
            return false;
        // Node 0 is the root and can't be a child, which frees a first entry of 0 to mark a leaf.
        if (node.entries[0] == 0)
        {
            // A leaf {0, 5, 3} covers indices 5 to 7 and needs k to be at least 8. The 64-bit sum
            // can't wrap around to a small value.
            if (static_cast<uint64_t>(node.entries[1]) + node.entries[2] > k)
                return false;
            continue;
        }
        for (uint64_t c = 0; c < node.childCount; ++c)
            if (node.entries[c] == 0 || node.entries[c] >= n)
                return false;
        if (node.childCount == 0)  // only entry 0 is taken, and it must be a node
            if (node.entries[0] >= n)
                return false;
    }
    for (uint32_t index : m_Indices)
        if (index >= features)
            return false;
    return true;
}

bool IndexedSearchTree::attach(DetectorFeatureStore* source, KitInputFile* stream, int32_t)
{
    if (stream == nullptr)
        return false;
    m_Comparisons = 0;
    KitStopwatch watch;
    watch.start(true);
    const uint64_t position = stream->tell();
    bool mismatch = false;
    if (!readCurrent(stream, true, &mismatch))
    {
        // The failed attempt has consumed the header, so the stream must go back to its start
        // before the older layout is read. Any failure but a version mismatch is final.
        if (!mismatch || !stream->seek(position))
            return false;
        KitVector<NarrowNode> nodes;
        KitVector<uint16_t> indices;
        if (!readOlder(stream, true, nullptr, nodes, indices))
            return false;
        widen(nodes, indices);
    }
    if (!validate(source))
    {
        m_Nodes.clear();
        m_Indices.clear();
        return false;
    }
    watch.stop();
    m_BuildTime = static_cast<int64_t>(watch.elapsedMicroseconds());
    m_Source = source;
    m_Ready = true;
    return true;
}

void IndexedSearchTree::clear()
{
    m_Source = nullptr;
    m_Nodes.clear();
    m_Indices.clear();
}

// Goes down without backtracking, so a closer feature in another branch can be missed. The list is
// emptied first, so each early return gives no neighbours. Distances and the comparison count are
// members, so two queries must not run on one tree at once.
void IndexedSearchTree::query(const int8_t* descriptor, float inverseNorm, NeighbourList& list, float maxDistance)
{
    list.count = 0;
    if (m_Source == nullptr || m_Nodes.empty() || m_Source->lists.empty())
        return;
    const uint64_t n = m_Nodes.size();
    uint64_t index = 0;
    // A path without a loop visits at most n nodes and so takes at most n - 1 steps; the limit
    // never cuts one short.
    for (uint64_t steps = 0; m_Nodes[index].entries[0] != 0 && steps < n; ++steps)
    {
        const IndexedNode& node = m_Nodes[index];
        // A childCount of 0 is treated as 1: entry 0 is followed, the case validate checks
        // separately.
        const uint64_t count = node.childCount < 2 ? 1 : node.childCount;
        float distances[kMaxChildren];
        const int8_t* rows[kMaxChildren];
        float norms[kMaxChildren];
        for (uint64_t c = 0; c < count; ++c)
            rows[c] = m_Nodes[node.entries[c]].descriptor, norms[c] = m_Nodes[node.entries[c]].inverseNorm;
        uint64_t c = 0;
        // Four children at a time, the rest singly: 10 children make two groups and two single
        // distances.
        for (; c + 4 <= count; c += 4)
            orvex::ipp::descriptorDistances36x4(descriptor, inverseNorm, rows + c, norms + c, distances + c);
        for (; c < count; ++c)
            distances[c] = DescriptorDistance(descriptor, inverseNorm, rows[c], norms[c]);
        uint64_t chosen = 0;
        // The strict comparison keeps the earlier child on a tie.
        for (uint64_t i = 1; i < count; ++i)
            if (distances[i] < distances[chosen])
                chosen = i;
        index = node.entries[chosen];
    }
    const IndexedNode& leaf = m_Nodes[index];
    if (leaf.entries[0] != 0)
        return;  // the step limit ended the walk inside a loop
    const uint64_t first = leaf.entries[1], count = leaf.entries[2];
    if (first + count > m_Indices.size())
        return;
    m_Comparisons += count;
    const KitVector<DetectorFeature>& features = m_Source->lists[0];
    // The buffer only grows, so it may hold stale values past count; the loops below stay within
    // count.
    if (m_Distances.size() < count && !m_Distances.resize(count))
        return;
    for (uint64_t i = 0; i < count; ++i)
    {
        const uint32_t feature = m_Indices[first + i];
        m_Distances[i] = feature < features.size() ? DescriptorDistance(descriptor, inverseNorm,
                                                                        features[feature].descriptor,
                                                                        features[feature].inverseNorm)
                                                   : 4.0f + 1.0f;
    }
    for (uint64_t i = 0; i < count; ++i)
    {
        const uint32_t feature = m_Indices[first + i];
        // Repeats the bounds test, so an index past the list is dropped even when maxDistance is
        // above its filler distance of 5. A distance equal to maxDistance still goes to insert.
        if (feature >= features.size() || m_Distances[i] > maxDistance)
            continue;
        list.insert(&features[feature], m_Distances[i], maxDistance);
    }
}
}
