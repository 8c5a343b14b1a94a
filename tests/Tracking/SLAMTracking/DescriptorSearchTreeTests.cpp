// The descriptor search tree of 128-byte descriptors: its file's refusals
// (in both reading modes, each leaving the tree empty), quantisation, the
// pooled inverted lists and both candidate searches on trees whose
// children lie at chosen distances from the query.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Tracking/SLAMTracking/Hooks/DescriptorSearchTree.h"
#include "tests/support/BlurDTreeFiles.h"
#include "tests/support/DetectorMemoryFiles.h"

using namespace VRIX;
using orvex::test::BlurDTreeFile;
using orvex::test::BlurDTreeLeaf;
using orvex::test::BlurDTreeNode;
using orvex::test::Descriptor128;
using orvex::test::kBlurDLeafBit;

namespace
{
// A descriptor in the plane of its first two components.
Descriptor128 TreePlanar(int8_t a, int8_t b)
{
    // The other 126 components stay zero, so the angle between two such descriptors, and with it
    // their distance, can be worked out by hand in the plane.
    Descriptor128 d{};
    d[0] = a;
    d[1] = b;
    return d;
}

BlurDTreeLeaf TreeLeaf(const Descriptor128& d, float radius = 0.05f)
{
    BlurDTreeLeaf leaf;
    leaf.descriptor = d;
    leaf.radius = radius;
    return leaf;
}

// A root over the given leaves.
BlurDTreeFile TreeFlat(const std::vector<BlurDTreeLeaf>& leaves)
{
    // A child reference is a node index, or a leaf index with kBlurDLeafBit set. Leaf i keeps its
    // position in the given list, so tests can name leaves by that position.
    BlurDTreeFile file;
    BlurDTreeNode root;
    root.descriptor = TreePlanar(100, 0);
    for (size_t i = 0; i < leaves.size(); ++i)
        root.children.push_back(kBlurDLeafBit | int32_t(i));
    file.nodes.push_back(root);
    file.leaves = leaves;
    return file;
}

// Root -> two nodes -> three leaves each.
BlurDTreeFile TreeTwoLevels()
{
    // Node 0 is the root. Leaves 0 to 2, at (100, 0), (100, 5) and (100, 10), hang under node 1;
    // leaves 3 to 5 mirror them under node 2.
    BlurDTreeFile file;
    BlurDTreeNode root, a, b;
    root.descriptor = TreePlanar(60, 60);
    root.children = {1, 2};
    a.descriptor = TreePlanar(100, 10);
    b.descriptor = TreePlanar(10, 100);
    file.nodes = {root, a, b};
    for (int i = 0; i < 6; ++i)
    {
        const bool first = i < 3;
        file.leaves.push_back(TreeLeaf(first ? TreePlanar(100, int8_t(5 * i)) : TreePlanar(int8_t(5 * (i - 3)), 100)));
        file.nodes[first ? 1 : 2].children.push_back(kBlurDLeafBit | i);
    }
    return file;
}

bool TreeLoad(DescriptorSearchTree& tree, const std::vector<uint8_t>& bytes, bool buffered, bool* wrongVersion = nullptr)
{
    // The file object ends with this function while the tree is used afterwards, so load must take
    // all it needs from the bytes before returning.
    orvex::test::KitBytesFile file(bytes);
    return tree.load(file.get(), buffered, wrongVersion);
}

// For these descriptors the result is 2 - 2 cos of the angle between them, whatever their lengths.
// (100, 0) against (90, 120) has cosine 90 / 150 = 0.6, so the distance is 0.8.
float TreeDistance(const Descriptor128& a, const Descriptor128& b)
{
    return DescriptorDistance128(a.data(), DescriptorInverseNorm128(a.data()), b.data(),
                                 DescriptorInverseNorm128(b.data()));
}
}

TEST(DescriptorSearchTreeFiles, RefusesEveryMalformedFileInBothModesAndStaysEmpty)
{
    struct Case
    {
        const char* name;
        void (*change)(BlurDTreeFile&);
        bool wrongVersion;
        int64_t cut;  // bytes dropped from the end
    };
    // Each case damages one thing in the valid file of 3 nodes and 6 leaves, so node 3 and leaf 6
    // are the first indices out of range. The header-only cut drops 3 * 168 + 6 * 132 = 1296
    // bytes, the whole of both sections.
    const Case cases[] = {
        {"magic", [](BlurDTreeFile& f) { f.magic = "SEARCHX"; }, false, 0},
        {"kind", [](BlurDTreeFile& f) { f.kind = 8; }, false, 0},
        {"version 3", [](BlurDTreeFile& f) { f.version = 3; }, true, 0},
        {"descriptor length", [](BlurDTreeFile& f) { f.descriptorLength = 36; }, false, 0},
        {"maximum children", [](BlurDTreeFile& f) { f.maxChildren = 10; }, false, 0},
        {"node count beyond the file", [](BlurDTreeFile& f) {
             // Count and section size agree, 1000000 * 168, so a check of one against the other
             // passes; only comparing with the file's real length can refuse it.
             f.nodeCount = 1000000;
             f.nodeBytes = 168000000;
         }, false, 0},
        {"leaf count beyond the file", [](BlurDTreeFile& f) {
             // The true product, 17716739964, doesn't fit in 32 bits, so the field gets its low
             // half, 536870780. A size check done in 32 bits would find the two in agreement.
             f.leafCount = 0x7FFFFFF;
             f.leafBytes = int64_t(uint64_t(0x7FFFFFF) * 132 & 0xFFFFFFFF);
         }, false, 0},
        {"node section size", [](BlurDTreeFile& f) { f.nodeBytes = 3 * 168 + 1; }, false, 0},
        {"leaf section size", [](BlurDTreeFile& f) { f.leafBytes = 5 * 132; }, false, 0},
        {"short file", [](BlurDTreeFile&) {}, false, 1},
        {"header only", [](BlurDTreeFile&) {}, false, 3 * 168 + 6 * 132},
        {"leaf out of range", [](BlurDTreeFile& f) { f.nodes[1].children[0] = kBlurDLeafBit | 6; }, false, 0},
        {"node out of range", [](BlurDTreeFile& f) { f.nodes[0].children[1] = 3; }, false, 0},
        {"node twice", [](BlurDTreeFile& f) { f.nodes[0].children[1] = 1; }, false, 0},
        {"root referenced", [](BlurDTreeFile& f) { f.nodes[2].children[0] = 0; }, false, 0},
        {"nodes and leaves mixed", [](BlurDTreeFile& f) { f.nodes[0].children.push_back(kBlurDLeafBit | 0); },
         false, 0},
        {"nine children", [](BlurDTreeFile& f) { f.nodes[1].childCount = 9; }, false, 0},
    };
    // This intact tree supplies a real leaf descriptor for the final quantize call, so kNoLeaf
    // there can't be put down to an odd query.
    DescriptorSearchTree good;
    ASSERT_TRUE(TreeLoad(good, orvex::test::WriteBlurDTree(TreeTwoLevels()), true));
    for (const Case& c : cases)
        for (bool buffered : {true, false})
        {
            SCOPED_TRACE(std::string(c.name) + (buffered ? " (buffered)" : " (straight)"));
            BlurDTreeFile file = TreeTwoLevels();
            c.change(file);
            std::vector<uint8_t> bytes = orvex::test::WriteBlurDTree(file);
            // The cut comes after writing, so the header still declares the full sections and the
            // loader has to notice the missing bytes itself.
            bytes.resize(bytes.size() - size_t(c.cut));
            DescriptorSearchTree tree;
            // The tree first holds a valid file, so the refused load must clear old contents, not
            // merely avoid adding new ones.
            ASSERT_TRUE(TreeLoad(tree, orvex::test::WriteBlurDTree(TreeTwoLevels()), buffered));
            // Starting from the opposite of the expected value shows that load sets the flag both
            // ways, to false for ordinary refusals as well.
            bool wrongVersion = !c.wrongVersion;
            EXPECT_FALSE(TreeLoad(tree, bytes, buffered, &wrongVersion));
            EXPECT_EQ(wrongVersion, c.wrongVersion);
            EXPECT_EQ(tree.nodeCount(), 0u);
            EXPECT_EQ(tree.leafCount(), 0u);
            EXPECT_EQ(tree.quantize(good.leaf(0).descriptor), DescriptorSearchTree::kNoLeaf);
        }
}

TEST(DescriptorSearchTreeFiles, ReadsTheSameTreeBothWays)
{
    const std::vector<uint8_t> bytes = orvex::test::WriteBlurDTree(TreeTwoLevels());
    DescriptorSearchTree buffered, straight;
    ASSERT_TRUE(TreeLoad(buffered, bytes, true));
    ASSERT_TRUE(TreeLoad(straight, bytes, false));
    ASSERT_EQ(buffered.nodeCount(), 3u);
    ASSERT_EQ(buffered.leafCount(), 6u);
    for (uint64_t i = 0; i < 3; ++i)
    {
        // Compares the raw bytes that lie before packedDescriptors; the packed copy itself isn't
        // part of this comparison.
        EXPECT_EQ(std::memcmp(&buffered.node(i), &straight.node(i), offsetof(DescriptorSearchTree::TreeNode, packedDescriptors)), 0);
        EXPECT_EQ(buffered.node(i).childCount, i == 0 ? 2u : 3u);
    }
    for (uint64_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(std::memcmp(&buffered.leaf(i), &straight.leaf(i), sizeof(DescriptorSearchTree::TreeLeaf)), 0);
        // Level -1 marks a leaf that owns no list slot, as every leaf is after loading.
        EXPECT_EQ(buffered.leaf(i).listLevel, -1);
    }
    // The inverse norm of the all-zero descriptor is 1.
    Descriptor128 zero{};
    // A zero length has no inverse, so 1 stands in and the distance arithmetic stays free of a
    // division by zero.
    EXPECT_EQ(DescriptorInverseNorm128(zero.data()), 1.0f);
}

// A chain of 50,000 nodes: loading, radii, quantisation and both searches
// walk it without recursing.
TEST(DescriptorSearchTreeFiles, WalksADeepChainWithoutRecursion)
{
    BlurDTreeFile file;
    const int32_t depth = 50000;
    file.nodes.resize(depth);
    for (int32_t i = 0; i < depth; ++i)
    {
        file.nodes[size_t(i)].descriptor = TreePlanar(100, 1);
        // Every node has exactly one child, the next node, and the last one points to leaf 0. One
        // stack frame per level would mean 50,000 nested calls.
        file.nodes[size_t(i)].children = {i + 1 < depth ? i + 1 : (kBlurDLeafBit | 0)};
    }
    file.leaves = {TreeLeaf(TreePlanar(100, 0))};
    DescriptorSearchTree tree;
    ASSERT_TRUE(TreeLoad(tree, orvex::test::WriteBlurDTree(file), true));
    tree.updateRadii(0);
    // With one child, a radius is the child's radius plus the distance to it. The nodes are
    // identical, so the leaf's 0.05 climbs the chain almost unchanged instead of growing.
    EXPECT_TRUE(std::isfinite(tree.node(0).radius));
    tree.configureLevels(16, 2.0f, 1.5f);
    ASSERT_TRUE(tree.prepareSearch());
    const Descriptor128 q = TreePlanar(100, 0);
    EXPECT_EQ(tree.quantize(q.data()), 0u);
    ASSERT_TRUE(tree.addToLeaf(0, InvertedListEntry::of(7, 1)));
    TreeSearchParameters parameters;
    // Mode 1 goes through the sorted search and mode 0 through the weighted one. Both are called
    // directly from node 0, with fresh result vectors for each.
    for (int32_t mode : {1, 0})
    {
        parameters.mode = mode;
        KitVector<const InvertedListEntry*> lists;
        KitVector<uint32_t> lengths;
        if (mode == 1)
            tree.search(0, q.data(), DescriptorInverseNorm128(q.data()), lists, lengths, parameters);
        else
            tree.searchWeighted(0, q.data(), DescriptorInverseNorm128(q.data()), lists, lengths, parameters);
        ASSERT_EQ(lengths.size(), 1u);
        EXPECT_EQ(lists[0][0].key(), 7u);
    }
}

TEST(DescriptorSearchTrees, QuantisesByGreedyDescentAndUpdatesRadii)
{
    DescriptorSearchTree tree;
    const BlurDTreeFile file = TreeTwoLevels();
    ASSERT_TRUE(TreeLoad(tree, orvex::test::WriteBlurDTree(file), true));
    // A query equal to a stored leaf lands on it at distance 0.
    for (uint32_t leaf = 0; leaf < 6; ++leaf)
    {
        // The starting value -1 is no possible result, so the check below fails if quantize
        // doesn't write the distance.
        float distance = -1;
        EXPECT_EQ(tree.quantize(file.leaves[leaf].descriptor.data(), &distance), leaf);
        EXPECT_NEAR(distance, 0.0f, 1e-6f);
    }
    // A radius: sqrt(mean (child radius + distance)^2), children first.
    tree.updateRadii(0);
    // The two inner nodes are checked before the root because the root's expected radius is built
    // from theirs.
    for (int n = 1; n <= 2; ++n)
    {
        double sum = 0;
        for (int c = 0; c < 3; ++c)
        {
            // 0.05 is TreeLeaf's default radius, and child c of node n is leaf 3 * (n - 1) + c, so
            // node 2 owns leaves 3 to 5.
            const double r = 0.05 + TreeDistance(file.nodes[size_t(n)].descriptor, file.leaves[size_t(3 * (n - 1) + c)].descriptor);
            sum += r * r;
        }
        EXPECT_NEAR(tree.node(uint64_t(n)).radius, std::sqrt(sum / 3), 1e-5);
    }
    double sum = 0;
    for (int n = 1; n <= 2; ++n)
    {
        const double r = tree.node(uint64_t(n)).radius + TreeDistance(file.nodes[0].descriptor, file.nodes[size_t(n)].descriptor);
        sum += r * r;
    }
    EXPECT_NEAR(tree.node(0).radius, std::sqrt(sum / 2), 1e-5);
    // A node without children: radius 0, no leaf.
    BlurDTreeFile bare;
    bare.nodes.resize(1);
    DescriptorSearchTree empty;
    ASSERT_TRUE(TreeLoad(empty, orvex::test::WriteBlurDTree(bare), true));
    empty.updateRadii(0);
    // The mean over no children would be 0 / 0; the radius must be 0 instead of NaN.
    EXPECT_EQ(empty.node(0).radius, 0.0f);
    float distance = 0;
    EXPECT_EQ(empty.quantize(file.leaves[0].descriptor.data(), &distance), DescriptorSearchTree::kNoLeaf);
    // With no leaf reached, the distance output gets the huge value 1e9, so a caller looking for
    // the smallest distance won't pick it.
    EXPECT_EQ(distance, 1e9f);
    EXPECT_FALSE(empty.addToLeaf(0, InvertedListEntry::of(1, 0)));
    DescriptorSearchTree none;
    EXPECT_FALSE(none.prepareSearch());
}

TEST(DescriptorSearchTrees, InvertedListsMoveUpTheLevelsAndReuseFreedSlots)
{
    DescriptorSearchTree tree;
    ASSERT_TRUE(TreeLoad(tree, orvex::test::WriteBlurDTree(TreeTwoLevels()), true));
    tree.configureLevels(16, 2.0f, 1.5f);
    // The capacities double from 16: 16, 32, 64 and so on. The last level holds 2048 entries,
    // which is also the longest a list can get.
    for (int32_t level = 0; level < DescriptorSearchTree::kLevels; ++level)
        EXPECT_EQ(tree.slotCapacity(level), 16u << level);
    for (uint16_t i = 0; i < 16; ++i)
        ASSERT_TRUE(tree.addToLeaf(0, InvertedListEntry::of(1, i)));
    EXPECT_EQ(tree.leaf(0).listLevel, 0);
    // Kept so that the test can tell a reused slot from a newly taken one after leaf 0 has moved
    // up.
    const int32_t firstSlot = tree.leaf(0).listSlot;
    // The 17th moves the list to a 32-entry slot; leaf 1 takes the freed one.
    ASSERT_TRUE(tree.addToLeaf(0, InvertedListEntry::of(1, 16)));
    EXPECT_EQ(tree.leaf(0).listLevel, 1);
    EXPECT_EQ(tree.leaf(0).listCount, 17);
    // Moving to the larger slot must carry over the first 16 entries in order, with the new one
    // after them.
    for (uint16_t i = 0; i < 17; ++i)
        EXPECT_EQ(tree.leafEntries(0)[i], InvertedListEntry::of(1, i));
    ASSERT_TRUE(tree.addToLeaf(1, InvertedListEntry::of(2, 0)));
    EXPECT_EQ(tree.leaf(1).listLevel, 0);
    EXPECT_EQ(tree.leaf(1).listSlot, firstSlot);
    // Removal: the last entry only shortens; another takes the last's place.
    EXPECT_TRUE(tree.removeFromLeaf(0, InvertedListEntry::of(1, 16)));
    EXPECT_EQ(tree.leaf(0).listCount, 16);
    EXPECT_EQ(tree.leafEntries(0)[15], InvertedListEntry::of(1, 15));
    // Entry 15, then the last, moves into position 3 and the count drops to 15. Removal costs no
    // shifting but doesn't keep the order, so positions in a list mustn't be stored.
    EXPECT_TRUE(tree.removeFromLeaf(0, InvertedListEntry::of(1, 3)));
    EXPECT_EQ(tree.leaf(0).listCount, 15);
    EXPECT_EQ(tree.leafEntries(0)[3], InvertedListEntry::of(1, 15));
    EXPECT_FALSE(tree.removeFromLeaf(0, InvertedListEntry::of(1, 3)));
    // Leaf 5 never received an entry, so removal must cope with a leaf that has no list.
    EXPECT_FALSE(tree.removeFromLeaf(5, InvertedListEntry::of(1, 3)));
    // A list stops at 2048 entries; keys keep both halves.
    for (uint32_t i = 0; i < 2048; ++i)
        ASSERT_TRUE(tree.addToLeaf(2, InvertedListEntry::of(0x00030004u, uint16_t(i))));
    // The list has climbed through every level, one move each time its slot filled. There is no
    // larger slot, so the next add is refused and the count stays at 2048.
    EXPECT_EQ(tree.leaf(2).listLevel, DescriptorSearchTree::kLevels - 1);
    EXPECT_FALSE(tree.addToLeaf(2, InvertedListEntry::of(9, 9)));
    EXPECT_EQ(tree.leaf(2).listCount, 2048);
    // Both 16-bit halves of the key, 3 and 4, are non-zero and different, so losing or swapping
    // one of them would show.
    EXPECT_EQ(tree.leafEntries(2)[2047].key(), 0x00030004u);
    EXPECT_EQ(tree.leafEntries(2)[2047].feature, 2047);
    // The tree has leaves 0 to 5, so 6 is the first index out of range.
    EXPECT_FALSE(tree.addToLeaf(6, InvertedListEntry::of(1, 0)));
    tree.clearLists();
    // Clearing drops the slots as well as the counts: the entry pointer becomes null and must not
    // be read afterwards.
    EXPECT_EQ(tree.leaf(2).listCount, 0);
    EXPECT_EQ(tree.leafEntries(2), nullptr);
}

// Leaves at distances 0.20, 0.21 and 0.30 from the query, margin 0.1: the
// first two are visited (0.30 - 0.20 > 0.03); a first child beyond the
// maximum distance is visited while nothing was collected, its second
// sibling not.
TEST(DescriptorSearchTrees, SortedSearchPrunesByMaximumDistanceAndMargin)
{
    const Descriptor128 q = TreePlanar(100, 0);
    struct Case
    {
        std::vector<Descriptor128> leaves;
        std::vector<float> distances;  // about
        std::vector<uint32_t> visited;
    };
    // The leaves are stored farthest first, so the expected orders {2, 1} and {1} also show that
    // children are visited by distance and not by position in the file.
    const Case cases[] = {
        {{TreePlanar(90, 56), TreePlanar(90, 45), TreePlanar(90, 44)}, {0.30f, 0.21f, 0.20f}, {2, 1}},
        {{TreePlanar(90, 94), TreePlanar(90, 92)}, {0.62f, 0.60f}, {1}},
    };
    for (const Case& c : cases)
    {
        std::vector<BlurDTreeLeaf> leaves;
        for (size_t i = 0; i < c.leaves.size(); ++i)
        {
            // Confirms that the rounded distances in the table hold. For (90, 45) the cosine is
            // 0.894 and the distance 0.211.
            ASSERT_NEAR(TreeDistance(q, c.leaves[i]), c.distances[i], 0.004f);
            leaves.push_back(TreeLeaf(c.leaves[i]));
        }
        DescriptorSearchTree tree;
        ASSERT_TRUE(TreeLoad(tree, orvex::test::WriteBlurDTree(TreeFlat(leaves)), true));
        tree.configureLevels(16, 2.0f, 1.5f);
        // Needed for the sorted search; on a tree that isn't prepared, query falls back to the
        // weighted walk.
        ASSERT_TRUE(tree.prepareSearch());
        // Each leaf's single entry has the leaf's index as its key, so the returned lists tell
        // which leaves were visited and in what order.
        for (uint32_t i = 0; i < c.leaves.size(); ++i)
            ASSERT_TRUE(tree.addToLeaf(i, InvertedListEntry::of(i, 0)));
        KitVector<const InvertedListEntry*> lists;
        KitVector<uint32_t> lengths;
        tree.query(q.data(), DescriptorInverseNorm128(q.data()), lists, lengths, TreeSearchParameters());
        ASSERT_EQ(lists.size(), c.visited.size());
        for (size_t i = 0; i < c.visited.size(); ++i)
        {
            EXPECT_EQ(lists[i][0].key(), c.visited[i]);
            EXPECT_EQ(lengths[i], 1u);
        }
    }
}

// Mode 0, maximum distance 0.5, radius weight 0.5: a leaf at 0.6 with
// radius 0.4 scores 0.1 and is visited, one at 0.8 scores -0.1 and stops
// the walk; an empty leaf is passed over.
TEST(DescriptorSearchTrees, WeightedSearchWalksScoresDownToZero)
{
    const Descriptor128 q = TreePlanar(100, 0);
    // A score is 0.5 - distance + 0.5 * radius. Leaf 0 gets 0.5 - 0.8 + 0.2 = -0.1, leaf 1 gets
    // 0.5, leaf 2 about 0.1 and leaf 3, at distance 0.01, about 0.49.
    const std::vector<BlurDTreeLeaf> leaves = {TreeLeaf(TreePlanar(90, 120), 0.4f), TreeLeaf(TreePlanar(100, 0), 0.0f),
                                               TreeLeaf(TreePlanar(90, 92), 0.4f), TreeLeaf(TreePlanar(100, 10), 0.0f)};
    EXPECT_NEAR(TreeDistance(q, leaves[0].descriptor), 0.8f, 1e-4f);
    EXPECT_NEAR(TreeDistance(q, leaves[2].descriptor), 0.6f, 0.004f);
    DescriptorSearchTree tree;
    ASSERT_TRUE(TreeLoad(tree, orvex::test::WriteBlurDTree(TreeFlat(leaves)), true));
    tree.configureLevels(16, 2.0f, 1.5f);
    // Leaf 3 gets no entry on purpose: it ranks second by score, yet must add no list and must not
    // end the walk.
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(tree.addToLeaf(i, InvertedListEntry::of(i, 0)));
    TreeSearchParameters parameters;
    parameters.mode = 0;
    parameters.radiusWeight = 0.5f;
    KitVector<const InvertedListEntry*> lists;
    KitVector<uint32_t> lengths;
    // Not prepared: the query takes the weighted walk whatever the mode.
    parameters.mode = 1;
    tree.query(q.data(), DescriptorInverseNorm128(q.data()), lists, lengths, parameters);
    EXPECT_GE(lists.size(), 1u);
    // The vectors are emptied between queries so that the count below covers the second query
    // alone.
    lists.clear();
    lengths.clear();
    parameters.mode = 0;
    tree.query(q.data(), DescriptorInverseNorm128(q.data()), lists, lengths, parameters);
    // The lists of leaves 1 and 2 come back in score order, without leaf 3 between them and
    // without leaf 0 after them.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0][0].key(), 1u);
    EXPECT_EQ(lists[1][0].key(), 2u);
}

// A childless node beside a node of leaves: its radius 0 keeps its parent's
// finite (a NaN spread up to the root), and the scored search, which weighs
// every child's radius, still ranks the children and reaches the leaves'
// lists past it.
TEST(DescriptorSearchTrees, AChildlessNodeKeepsRadiiAndScoresFinite)
{
    const Descriptor128 q = TreePlanar(100, 0);
    BlurDTreeFile file;
    BlurDTreeNode root, leaves, childless;
    root.descriptor = TreePlanar(100, 5);
    root.children = {1, 2};
    leaves.descriptor = TreePlanar(100, 10);
    // The childless node sits exactly on the query. Its score is 0.5 - 0 + 0 = 0.5, a strong
    // candidate that leads to no list, so the search has to carry on with its sibling.
    childless.descriptor = q;
    file.nodes = {root, leaves, childless};
    for (int i = 0; i < 3; ++i)
    {
        file.leaves.push_back(TreeLeaf(TreePlanar(100, int8_t(4 * i)), 0.05f));
        file.nodes[1].children.push_back(kBlurDLeafBit | i);
    }
    DescriptorSearchTree tree;
    ASSERT_TRUE(TreeLoad(tree, orvex::test::WriteBlurDTree(file), true));
    // Radii are recomputed from the leaves up, so the values checked next come from updateRadii
    // and not from the file.
    tree.updateRadii(0);
    EXPECT_EQ(tree.node(2).radius, 0.0f);
    EXPECT_TRUE(std::isfinite(tree.node(0).radius));
    EXPECT_GT(tree.node(0).radius, 0.0f);
    tree.configureLevels(16, 2.0f, 1.5f);
    // Keys start at 10, so an entry's key can't be mistaken for a leaf index.
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(tree.addToLeaf(i, InvertedListEntry::of(10 + i, 0)));
    TreeSearchParameters parameters;
    parameters.mode = 0;
    parameters.radiusWeight = 0.5f;
    KitVector<const InvertedListEntry*> lists;
    KitVector<uint32_t> lengths;
    tree.searchWeighted(0, q.data(), DescriptorInverseNorm128(q.data()), lists, lengths, parameters);
    // All three leaves lie within about 0.006 of the query and have radius 0.05, so their scores
    // are all near 0.52 and none is cut off.
    ASSERT_EQ(lists.size(), 3u);
    // Highest score first: the query's own leaf (distance 0).
    EXPECT_EQ(lists[0][0].key(), 10u);
}
