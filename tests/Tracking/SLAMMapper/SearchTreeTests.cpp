// The relocalisation index's search tree: "SEARCHU" streams it refuses
// (with and without the wrong-version flag), the built-in vocabulary, the
// radius rule, the child blocks, posting pools and their size classes, and
// the multi-branch query; the keyframe database posting and taking out its
// entries' features through it.
#include <gtest/gtest.h>
#include <algorithm>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/ImageTargets/BuiltInVocabulary.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"
#include "Tracking/SLAMMapper/Keyframes/SearchTree.h"
#include "tools/VocabularyBuilder/SearchuWriter.h"

namespace
{
using namespace VRIX;
using SearchuBytes = std::vector<uint8_t>;
namespace training = orvex::training;

training::Descriptor36 SeededDescriptor(uint32_t seed)
{
    std::mt19937 random(seed + 17);
    training::Descriptor36 d;
    for (int8_t& v : d.v)
        v = static_cast<int8_t>(int32_t(random() % 255) - 127);
    d.v[seed % 36] = 100;
    return d;
}

// A complete tree of the branching and node depth, in pre-order, whose
// bottom nodes hold branching words each.
training::SearchuStream WholeTree(int32_t branching, int32_t levels, uint32_t seed)
{
    training::SearchuStream s;
    uint32_t next = seed;
    std::function<void(int32_t)> add = [&](int32_t level) {
        const size_t index = s.nodes.size();
        s.nodes.push_back(training::SearchuNode{SeededDescriptor(next++), 0.3f / float(level + 1), {}, {}});
        for (int32_t c = 0; c < branching; ++c)
        {
            if (level + 1 == levels)
            {
                s.nodes[index].children.push_back(training::kWordReference | int32_t(s.words.size()));
                s.words.push_back(training::SearchuWord{SeededDescriptor(next++), 0.05f, {}});
            }
            else
            {
                s.nodes[index].children.push_back(int32_t(s.nodes.size()));
                add(level + 1);
            }
        }
    };
    add(0);
    return s;
}

bool LoadTreeStream(SearchTree& tree, const SearchuBytes& bytes, bool whole, bool* wrongVersion = nullptr)
{
    SmartPtr<KitMemoryBuffer> buffer(new KitMemoryBuffer(bytes.empty() ? 1 : bytes.size(), 16));
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(buffer->data()));
    KitMemoryFile file(buffer.get(), bytes.size());
    return tree.load(&file, whole, wrongVersion);
}

float TreeDistance(const int8_t* a, float ia, const int8_t* b, float ib)
{
    int32_t dot = 0;
    for (int i = 0; i < 36; ++i)
        dot += int32_t(a[i]) * b[i];
    return 2.0f - 2.0f * float(dot) * ia * ib;
}

SearchTreePosting TreePosting(uint16_t keyframe, int16_t feature, MapHandle map = 7)
{
    SearchTreePosting p;
    p.keyframe = KeyframeHandle{keyframe, keyframe};
    p.featureIndex = feature;
    p.map = map;
    p.entrySlot = 0;
    return p;
}

TEST(SearchTree, StreamsItRefusesAndTheFlagOfAWrongVersion)
{
    const training::SearchuStream good = WholeTree(8, 2, 3);
    struct Case
    {
        const char* name;
        int32_t version, length, branching;
        bool flag;
    };
    const Case cases[] = {
        {"version 3", 3, 36, 8, true},       {"version 5", 5, 36, 8, true},
        {"descriptor length 128", 4, 128, 8, false}, {"branching 4", 4, 36, 4, false},
    };
    for (const Case& c : cases)
        for (const bool whole : {false, true})
        {
            training::SearchuStream s = good;
            s.version = c.version;
            s.descriptorLength = c.length;
            s.maxChildren = c.branching;
            SearchTree tree;
            ASSERT_TRUE(LoadTreeStream(tree, training::WriteSearchu(good), whole));  // a tree the failure must drop
            bool wrong = !c.flag;
            EXPECT_FALSE(LoadTreeStream(tree, training::WriteSearchu(s), whole, &wrong)) << c.name;
            EXPECT_EQ(wrong, c.flag) << c.name;
            EXPECT_EQ(tree.nodeCount(), 0u) << c.name;
            EXPECT_EQ(tree.leafCount(), 0u) << c.name;
            EXPECT_FALSE(tree.buildChildBlocks()) << c.name;
            EXPECT_EQ(tree.insertNearest(good.words[0].descriptor.v, 0.01f, TreePosting(0, 0), nullptr), -1) << c.name;
        }
    // A short stream fails in both modes, which agree on a whole one.
    const SearchuBytes bytes = training::WriteSearchu(good);
    SearchTree straight, whole;
    EXPECT_FALSE(LoadTreeStream(straight, SearchuBytes(bytes.begin(), bytes.end() - 1), false));
    EXPECT_FALSE(LoadTreeStream(whole, SearchuBytes(bytes.begin(), bytes.end() - 1), true));
    ASSERT_TRUE(LoadTreeStream(straight, bytes, false));
    ASSERT_TRUE(LoadTreeStream(whole, bytes, true));
    ASSERT_EQ(straight.nodeCount(), 9u);
    ASSERT_EQ(straight.leafCount(), 64u);
    for (uint64_t i = 0; i < straight.leafCount(); ++i)
        EXPECT_EQ(straight.leaf(i).inverseNorm, whole.leaf(i).inverseNorm);
}

TEST(SearchTree, TheBuiltInVocabularyAndTheRadiusRule)
{
    EXPECT_EQ(BuiltInVocabularySize(), 208339u);
    SearchTree tree;
    ASSERT_TRUE(tree.loadBuiltIn());
    ASSERT_EQ(tree.nodeCount(), 585u);
    ASSERT_EQ(tree.leafCount(), 4096u);
    EXPECT_EQ(tree.childBlocksUsed(), 585u);
    // Every node's block holds its children's descriptors, 16-byte aligned,
    // and their inverse norms.
    for (uint64_t n = 0; n < tree.nodeCount(); ++n)
    {
        const SearchTreeNode& node = tree.node(n);
        ASSERT_EQ(node.childCount, 8u);
        for (uint32_t c = 0; c < node.childCount; ++c)
        {
            const bool leaf = (uint32_t(node.children[c]) & SearchTree::kLeafBit) != 0;
            const uint32_t at = uint32_t(node.children[c]) & ~SearchTree::kLeafBit;
            const int8_t* centre = leaf ? tree.leaf(at).descriptor : tree.node(at).descriptor;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(node.childDescriptors[c]) % 16, 0u);
            EXPECT_TRUE(std::equal(centre, centre + 36, node.childDescriptors[c]));
            EXPECT_EQ(node.childInverseNorms[c], leaf ? tree.leaf(at).inverseNorm : tree.node(at).inverseNorm);
        }
    }
    // A leaf's centre descends to that leaf when the nodes' choices lead
    // there: at each step the nearest child is the one on its path.
    uint64_t reached = 0;
    for (uint32_t leaf = 0; leaf < 4096; leaf += 7)
    {
        float distance = -1;
        const int32_t found = tree.nearestLeaf(tree.leaf(leaf).descriptor, tree.leaf(leaf).inverseNorm, &distance);
        ASSERT_GE(found, 0);
        if (uint32_t(found) == leaf)
        {
            ++reached;
            EXPECT_NEAR(distance, 0.0f, 1e-5f);
        }
    }
    EXPECT_GT(reached, 4096u / 7 / 2);

    // The radius rule on a small tree by hand: root 0 with nodes 1 and 2,
    // each with two leaves; a parent reads its node children's loaded radii.
    training::SearchuStream s;
    for (int n = 0; n < 3; ++n)
        s.nodes.push_back({SeededDescriptor(40 + n), 0.2f + 0.1f * n, {}});
    s.nodes[0].children = {1, 2};
    for (int w = 0; w < 4; ++w)
    {
        s.words.push_back({SeededDescriptor(50 + w), 0.05f * (w + 1)});
        s.nodes[1 + w / 2].children.push_back(training::kWordReference | w);
    }
    // Every descriptor of a node is zero but the root's: inverse norm 1.
    s.nodes[2].descriptor = {};
    SearchTree small;
    ASSERT_TRUE(LoadTreeStream(small, training::WriteSearchu(s), false));
    EXPECT_EQ(small.node(2).inverseNorm, 1.0f);
    auto radius = [&](int n, int childA, bool leaves, float ra, int childB, float rb) {
        const SearchTreeNode& node = small.node(uint64_t(n));
        auto centre = [&](int c) { return leaves ? small.leaf(uint64_t(c)).descriptor : small.node(uint64_t(c)).descriptor; };
        auto norm = [&](int c) { return leaves ? small.leaf(uint64_t(c)).inverseNorm : small.node(uint64_t(c)).inverseNorm; };
        const float a = ra + TreeDistance(node.descriptor, node.inverseNorm, centre(childA), norm(childA));
        const float b = rb + TreeDistance(node.descriptor, node.inverseNorm, centre(childB), norm(childB));
        return std::sqrt((a * a + b * b) / 2.0f);
    };
    const float root = radius(0, 1, false, 0.3f, 2, 0.4f);  // the children's radii as read
    const float first = radius(1, 0, true, 0.05f, 1, 0.1f), second = radius(2, 2, true, 0.15f, 3, 0.2f);
    small.computeRadii(0);
    EXPECT_NEAR(small.node(0).radius, root, 1e-5f);
    EXPECT_NEAR(small.node(1).radius, first, 1e-5f);
    EXPECT_NEAR(small.node(2).radius, second, 1e-5f);
    EXPECT_EQ(small.leaf(3).radius, 0.2f);  // leaves keep theirs
}

TEST(SearchTree, PostingsFillSlotsMoveUpAClassAndStopAt2048)
{
    // An empty pool hands out 0, 1, then 4, 3, 2, then 11 down to 5.
    PostingPool<SearchTreePosting> pool;
    pool.setUp(16, 1.5f);
    std::vector<uint32_t> slots;
    for (int i = 0; i < 12; ++i)
        slots.push_back(pool.takeBucket());
    EXPECT_EQ(slots, (std::vector<uint32_t>{0, 1, 4, 3, 2, 11, 10, 9, 8, 7, 6, 5}));
    const SearchTreePosting& blank = pool.bucket(11)[15];
    EXPECT_FALSE(blank.keyframe.slotValid());
    EXPECT_FALSE(blank.keyframe.idValid());
    EXPECT_EQ(blank.featureIndex, -1);
    EXPECT_EQ(blank.map, 0xFFFFFFFFu);
    EXPECT_EQ(blank.entrySlot, -1);

    SearchTree tree;
    ASSERT_TRUE(LoadTreeStream(tree, training::WriteSearchu(WholeTree(8, 2, 9)), false));
    tree.computeRadii(0);
    ASSERT_TRUE(tree.buildChildBlocks());
    tree.setUpPools(16, 2.0f, 1.5f);
    for (int32_t level = 0; level < SearchTree::kPools; ++level)
        EXPECT_EQ(tree.pool(level).bucketCapacity(), 16u << level);
    const SearchTreeLeaf& leaf = tree.leaf(5);
    const int8_t* centre = leaf.descriptor;
    const int32_t target = tree.nearestLeaf(centre, leaf.inverseNorm, nullptr);
    ASSERT_GE(target, 0);
    const SearchTreeLeaf& posted = tree.leaf(uint64_t(target));
    // The first posting lands in slot 0 of pool 0; the 17th moves all 16
    // into a slot of pool 1, in their order.
    ASSERT_EQ(tree.insertNearest(centre, leaf.inverseNorm, TreePosting(0, 0), nullptr), target);
    EXPECT_EQ(posted.poolLevel, 0);
    EXPECT_EQ(posted.slot, 0);
    for (int16_t i = 1; i < 16; ++i)
        ASSERT_EQ(tree.insertNearest(centre, leaf.inverseNorm, TreePosting(0, i), nullptr), target);
    EXPECT_EQ(posted.poolLevel, 0);
    ASSERT_EQ(tree.insertNearest(centre, leaf.inverseNorm, TreePosting(0, 16), nullptr), target);
    EXPECT_EQ(posted.poolLevel, 1);
    EXPECT_EQ(posted.postingCount, 17u);
    for (int16_t i = 0; i < 17; ++i)
        EXPECT_EQ(tree.postings(uint32_t(target))[i].featureIndex, i);
    EXPECT_EQ(tree.pool(0).freeBuckets(), 1u);  // slot 0 given back
    // Up to 2048 in one leaf; the 2049th is refused.
    for (int32_t i = 17; i < 2048; ++i)
        ASSERT_TRUE(tree.addPosting(uint32_t(target), TreePosting(1, int16_t(i))));
    EXPECT_EQ(posted.poolLevel, 7);
    EXPECT_EQ(tree.insertNearest(centre, leaf.inverseNorm, TreePosting(2, 0), nullptr), -1);
    EXPECT_EQ(posted.postingCount, 2048u);
    EXPECT_EQ(tree.postingTotal(), 2048u);

    // Removal is by identity (keyframe, feature and map): the last posting
    // takes the removed one's place; a missing one, an empty leaf or a leaf
    // out of range refuse.
    EXPECT_FALSE(tree.removePosting(uint32_t(target), TreePosting(0, 3, 8)));
    ASSERT_TRUE(tree.removePosting(uint32_t(target), TreePosting(0, 3)));
    EXPECT_EQ(tree.postings(uint32_t(target))[3].featureIndex, 2047);
    EXPECT_FALSE(tree.removePosting(uint32_t(target), TreePosting(0, 3)));
    EXPECT_FALSE(tree.removePosting(4096, TreePosting(0, 0)));
    const uint32_t other = uint32_t(target) == 0 ? 1 : 0;
    EXPECT_FALSE(tree.removePosting(other, TreePosting(0, 0)));
    // The only posting of a leaf removed: count 0, class and slot kept,
    // and the next posting reuses the slot.
    ASSERT_TRUE(tree.addPosting(other, TreePosting(3, 1)));
    const int32_t slot = tree.leaf(other).slot;
    ASSERT_TRUE(tree.removePosting(other, TreePosting(3, 1)));
    EXPECT_EQ(tree.leaf(other).postingCount, 0u);
    EXPECT_EQ(tree.leaf(other).poolLevel, 0);
    EXPECT_EQ(tree.leaf(other).slot, slot);
    ASSERT_TRUE(tree.addPosting(other, TreePosting(3, 2)));
    EXPECT_EQ(tree.leaf(other).slot, slot);
    // A scored descent with no radius weight makes the nearest choice.
    EXPECT_EQ(tree.insertScored(tree.leaf(other).descriptor, tree.leaf(other).inverseNorm, TreePosting(4, 0), nullptr,
                                0.3f, 0.0f),
              tree.nearestLeaf(tree.leaf(other).descriptor, tree.leaf(other).inverseNorm, nullptr));
    // A query descriptor whose inverse norm is not a number descends
    // somewhere or nowhere, never out of the tree.
    const int32_t wild = tree.nearestLeaf(centre, std::nanf(""), nullptr);
    EXPECT_LT(wild, 64);
}

TEST(SearchTree, TheQueryVisitsTheNearestLeafFirstAndNearLeavesWithinItsRule)
{
    SearchTree tree;
    ASSERT_TRUE(tree.loadBuiltIn());
    // One posting in every leaf; every node's and leaf's parent node.
    const uint32_t kNone = 0xFFFFFFFFu;
    std::vector<uint32_t> leafParent(4096, kNone), nodeParent(tree.nodeCount(), kNone);
    for (uint32_t leaf = 0; leaf < 4096; ++leaf)
        ASSERT_TRUE(tree.addPosting(leaf, TreePosting(uint16_t(leaf % 500), int16_t(leaf))));
    for (uint64_t n = 0; n < tree.nodeCount(); ++n)
        for (uint32_t c = 0; c < tree.node(n).childCount; ++c)
        {
            const uint32_t child = uint32_t(tree.node(n).children[c]);
            ((child & SearchTree::kLeafBit) != 0 ? leafParent[child & ~SearchTree::kLeafBit] : nodeParent[child]) =
                uint32_t(n);
        }
    SearchTree::QueryParameters rule;
    KitVector<uint32_t> leaves;
    for (uint32_t probe = 3; probe < 4096; probe += 97)
    {
        const SearchTreeLeaf& leaf = tree.leaf(probe);
        tree.query(leaf.descriptor, leaf.inverseNorm, rule, leaves);
        ASSERT_FALSE(leaves.empty());
        EXPECT_EQ(int32_t(leaves[0]), tree.nearestLeaf(leaf.descriptor, leaf.inverseNorm, nullptr));
        EXPECT_LE(leaves.size(), uint64_t(rule.limit));
        // Along every leaf's path each step lies within the ratio of the
        // nearest child of its node and the steps' sum within the threshold.
        for (uint64_t i = 0; i < leaves.size(); ++i)
        {
            float excess = 0;
            uint32_t child = leaves[i] | SearchTree::kLeafBit;
            for (uint32_t node = leafParent[leaves[i]]; node != kNone; node = nodeParent[node])
            {
                float distances[8];
                const uint32_t n = tree.childDistances(tree.node(node), leaf.descriptor, leaf.inverseNorm, distances);
                const float nearest = *std::min_element(distances, distances + n);
                for (uint32_t c = 0; c < n; ++c)
                    if (uint32_t(tree.node(node).children[c]) == child)
                    {
                        EXPECT_LE(distances[c] - nearest, rule.ratio + 1e-5f);
                        excess += distances[c] - nearest;
                    }
                child = node;
            }
            EXPECT_LE(excess, rule.threshold + 1e-5f);
        }
    }
    // A limit of 1: the nearest alone.
    rule.limit = 1;
    tree.query(tree.leaf(9).descriptor, tree.leaf(9).inverseNorm, rule, leaves);
    EXPECT_EQ(leaves.size(), 1u);
}

// Two noisy copies of one random descriptor (about 0.08 apart, inside the
// relocaliser's match threshold of 0.125): one stored by the nearest
// descent, the other's query reaches its leaf. Keyed by each branch's own
// distance the walk met about 90% of them; by the path's excess about 98%.
TEST(SearchTree, TwoNoisyViewsOfOneDescriptorMeetAtLimitTwenty)
{
    SearchTree tree;
    ASSERT_TRUE(tree.loadBuiltIn());
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 16.0f);
    std::uniform_int_distribution<int32_t> value(-127, 127);
    auto noisy = [&](const int8_t* centre, int8_t* out) {
        for (int i = 0; i < 36; ++i)
            out[i] = int8_t(std::clamp(int32_t(std::lround(float(centre[i]) + noise(random))), -127, 127));
    };
    struct Pair
    {
        int8_t query[36];
        float inverse;
        int32_t leaf;
    };
    std::vector<Pair> pairs;
    for (int k = 0; k < 2000; ++k)
    {
        int8_t centre[36], stored[36];
        for (int8_t& v : centre)
            v = int8_t(value(random));
        noisy(centre, stored);
        Pair p;
        noisy(centre, p.query);
        p.inverse = SearchTreeInverseNorm(p.query);
        const float storedInverse = SearchTreeInverseNorm(stored);
        const float d = TreeDistance(stored, storedInverse, p.query, p.inverse);
        if (d > 0.125f)
            continue;
        p.leaf = tree.insertNearest(stored, storedInverse, TreePosting(uint16_t(k % 500), int16_t(k)), nullptr);
        pairs.push_back(p);
    }
    SearchTree::QueryParameters rule;
    KitVector<uint32_t> leaves;
    uint64_t met = 0;
    for (const Pair& p : pairs)
    {
        tree.query(p.query, p.inverse, rule, leaves);
        met += std::find(leaves.begin(), leaves.end(), uint32_t(p.leaf)) != leaves.end();
    }
    ASSERT_GT(pairs.size(), 1500u);
    EXPECT_GE(met * 100, pairs.size() * 95);
}

// ---- the database's side

// A keyframe of the map at slot index whose records are made by hand: the
// database's features at its observations need an image; these tests post
// the features the records already hold.
DatabaseFeature StoredFeature(uint32_t seed, KeyframeHandle keyframe)
{
    DatabaseFeature f;
    const training::Descriptor36 d = SeededDescriptor(seed);
    std::copy(d.v, d.v + 36, f.descriptor);
    f.inverseNorm = SearchTreeInverseNorm(f.descriptor);
    f.keyframe = keyframe;
    f.flag = 1;
    return f;
}

TEST(KeyframeDatabaseIndex, EntriesArePostedWhileActiveAndNeitherRemovedNorClearedThen)
{
    KeyframeDatabase database;
    ASSERT_TRUE(database.init());
    // New handles: ids 0 and 1 of generation 0 on an empty database.
    KeyframeDatabaseEntry* first = database.addEntryWithNewHandle();
    KeyframeDatabaseEntry* second = database.addEntryWithNewHandle();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->handle, 0u);
    EXPECT_EQ(second->handle, 1u);
    const MapHandle handle = second->handle;
    for (uint16_t k = 0; k < 3; ++k)
    {
        DatabaseKeyframe& r = second->records[k];
        r.inUse = 1;
        r.handle = KeyframeHandle{k, uint16_t(k + 10)};
        for (uint32_t i = 0; i < 40; ++i)
            r.features.pushBack(StoredFeature(100 * k + i, r.handle));
    }
    ASSERT_TRUE(database.activate(handle));
    EXPECT_FALSE(database.activate(handle));  // already
    EXPECT_EQ(database.indexedFeatureCount(), 120u);
    // The first entry's removal moves the second down a slot: postings that
    // name the old slot find their entry by its handle.
    EXPECT_TRUE(database.removeEntry(0));
    EXPECT_EQ(second->slot, 0);
    // Each feature found again through its posting.
    const DatabaseFeature& f = second->records[2].features[17];
    ASSERT_GE(f.leaf, 0);
    EXPECT_EQ(f.featureIndex, 17);
    const SearchTreePosting* postings = database.tree().postings(uint32_t(f.leaf));
    bool found = false;
    for (uint32_t i = 0; i < database.tree().leaf(uint64_t(f.leaf)).postingCount; ++i)
        found = found || database.postedFeature(postings[i]) == &f;
    EXPECT_TRUE(found);
    EXPECT_FALSE(database.removeEntry(handle));
    EXPECT_FALSE(database.clearEntry(handle));
    EXPECT_TRUE(database.isActive(handle));
    // A keyframe taken out takes its postings with it.
    EXPECT_TRUE(database.removeKeyframe(*second, KeyframeHandle{1, 11}));
    EXPECT_EQ(database.indexedFeatureCount(), 80u);
    // Deactivated: nothing posted, leaves kept, and a new activation posts
    // to the same leaves without descending.
    const int32_t leaf = f.leaf;
    ASSERT_TRUE(database.deactivate(handle));
    EXPECT_FALSE(database.deactivate(handle));
    EXPECT_EQ(database.indexedFeatureCount(), 0u);
    EXPECT_EQ(f.leaf, leaf);
    EXPECT_EQ(database.postedFeature(postings[0]), nullptr);  // an inactive entry's
    ASSERT_TRUE(database.activate(handle));
    EXPECT_EQ(database.indexedFeatureCount(), 80u);
    ASSERT_TRUE(database.deactivate(handle));
    EXPECT_TRUE(database.removeEntry(handle));
    EXPECT_EQ(database.entryCount(), 0u);
}
}
