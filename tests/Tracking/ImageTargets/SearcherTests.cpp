/*
 * Checks the nearest-neighbour searchers for 36-byte descriptors: a linear scan, a vocabulary tree
 * with postings filed under its words, and an indexed tree whose leaves name ranges of features.
 * Helpers build seeded features and serialise hand-made trees to bytes, which are loaded through
 * an in-memory file. A query then fills a NeighbourList with pointers into the attached feature
 * store, so tests compare addresses and the store has to outlive the results. The vocabulary tree
 * needs its nodes loaded, its pools set up and a store attached before filed postings can be
 * found.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Tracking/ImageTargets/IndexedSearchTree.h"
#include "Tracking/ImageTargets/VocabularyTree.h"
#include "tests/support/DetectorFixtures.h"
#include "tests/support/DetectorMemoryFiles.h"

using namespace VRIX;
using orvex::test::Bytes;
using orvex::test::KitBytesFile;

namespace
{
// The inverse norm is computed from the copied bytes because DescriptorDistance takes it as an
// argument; code that changes a descriptor later has to change the norm with it.
DetectorFeature Feature(const orvex::test::Descriptor36& d, uint32_t targetId = 0, uint64_t index = 0)
{
    DetectorFeature f{};
    std::memcpy(f.descriptor, d.v, 36);
    f.inverseNorm = DescriptorInverseNorm(f.descriptor);
    f.targetId = targetId;
    f.index = index;
    return f;
}

// A store of one list of n seeded features.
DetectorFeatureStore Store(uint32_t n, uint32_t seed)
{
    // Each feature's index equals its place in list 0, which is also what a posting stores to find
    // it again.
    DetectorFeatureStore store;
    store.lists.resize(1);
    for (uint32_t i = 0; i < n; ++i)
        store.lists[0].pushBack(Feature(orvex::test::RandomDescriptor(seed + i), 0, i));
    return store;
}

// The two values of buffered choose between two ways of reading the same bytes, and the tests
// expect the same verdict from both. The optional mismatch output tells an unsupported version
// from other refusals.
bool LoadTree(VocabularyTree& tree, const Bytes& bytes, bool buffered, bool* mismatch = nullptr)
{
    KitBytesFile file(bytes);
    return tree.load(file.get(), buffered, mismatch);
}

// A tree read from the stream and made ready as a detector readies one.
void LoadPackedTree(VocabularyTree& tree, const orvex::test::SearchuStream& stream)
{
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_TRUE(LoadTree(tree, orvex::test::WriteSearchu(stream), true));
    tree.recomputeRadii();
    tree.setUpPools(16, 2.0f, 1.5f);
    tree.packChildren();
}

bool AttachIndexed(IndexedSearchTree& tree, DetectorFeatureStore& store, const Bytes& bytes)
{
    KitBytesFile file(bytes);
    return tree.attach(&store, file.get(), 0);
}
}

TEST(NeighbourListTest, KeepsTheEightNearestAndTightensTheBound)
{
    NeighbourList list;
    float bound = 1.0f;
    // Only the addresses matter here; the distances are passed in by hand.
    DetectorFeature features[10]{};
    // The distances arrive as 0.08, 0.07 and so on down to 0.01, so each insertion goes to the
    // front. Once eight are held, the bound drops from 1.0 to the eighth distance, 0.08.
    for (int i = 7; i >= 0; --i)  // out of order
        list.insert(&features[i], 0.01f * static_cast<float>(i + 1), bound);
    ASSERT_EQ(list.count, 8u);
    EXPECT_FLOAT_EQ(bound, 0.08f);
    for (uint64_t i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(list.entries[i].distance, 0.01f * static_cast<float>(i + 1));
    list.insert(&features[8], 0.08f, bound);  // not strictly closer than the eighth
    EXPECT_EQ(list.entries[7].feature, &features[7]);
    list.insert(&features[9], 0.05f, bound);  // after the existing 0.05, 0.08 falls off
    // The list now reads 0.01, 0.02, 0.03, 0.04, 0.05, 0.05, 0.06, 0.07: among equal distances the
    // earlier insertion stays in front, and the bound follows the new last entry.
    EXPECT_EQ(list.entries[4].feature, &features[4]);
    EXPECT_EQ(list.entries[5].feature, &features[9]);
    EXPECT_FLOAT_EQ(list.entries[7].distance, 0.07f);
    EXPECT_FLOAT_EQ(bound, 0.07f);

    int8_t zeros[36] = {};
    // A zero descriptor has no length to invert, so its inverse norm falls back to 1. Its product
    // with the other descriptor is zero, which gives the distance 2.
    EXPECT_EQ(DescriptorInverseNorm(zeros), 1.0f);
    const orvex::test::Descriptor36 any = orvex::test::RandomDescriptor(3);
    EXPECT_FLOAT_EQ(DescriptorDistance(zeros, 1.0f, any.v, DescriptorInverseNorm(any.v)), 2.0f);
}

TEST(LinearSearcherTest, ScansTheFirstListWithTheShrinkingBound)
{
    LinearSearcher searcher;
    NeighbourList list;
    DetectorFeatureStore store = Store(50, 100);
    // A reference into the store, so the query must return this very element and not merely an
    // equal one.
    const DetectorFeature& wanted = store.lists[0][17];
    searcher.query(wanted.descriptor, wanted.inverseNorm, list, 4.0f);
    EXPECT_EQ(list.count, 0u);  // nothing attached
    // The linear scan needs no file, so null is accepted here; the indexed tree refuses it.
    ASSERT_TRUE(searcher.attach(&store, nullptr, 3));
    EXPECT_TRUE(searcher.ready());
    searcher.query(wanted.descriptor, wanted.inverseNorm, list, 4.0f);
    ASSERT_EQ(list.count, 8u);
    EXPECT_EQ(list.entries[0].feature, &wanted);
    EXPECT_NEAR(list.entries[0].distance, 0.0f, 1e-5f);
    for (uint64_t i = 1; i < list.count; ++i)
        EXPECT_LE(list.entries[i - 1].distance, list.entries[i].distance);
    // The eighth is the true eighth nearest.
    std::vector<float> all;
    // Sorting all fifty distances gives the answer without a bound. If the scan tightened its
    // bound too early, its eighth entry would differ from all[7].
    for (const DetectorFeature& f : store.lists[0])
        all.push_back(DescriptorDistance(wanted.descriptor, wanted.inverseNorm, f.descriptor, f.inverseNorm));
    std::sort(all.begin(), all.end());
    EXPECT_FLOAT_EQ(list.entries[7].distance, all[7]);
    // The list still holds eight entries from the last query, so a count of one shows that each
    // query starts it afresh. The narrow bound lets in only the feature itself, at a distance near
    // zero.
    searcher.query(wanted.descriptor, wanted.inverseNorm, list, 0.001f);
    EXPECT_EQ(list.count, 1u);
    searcher.clear();
    // With the store detached, the query still empties the list instead of leaving the old result
    // in it.
    searcher.query(wanted.descriptor, wanted.inverseNorm, list, 4.0f);
    EXPECT_EQ(list.count, 0u);
}

TEST(VocabularyTreeTest, LoadsBothLayoutsAndRefusesBadHeaders)
{
    // Eight children over two levels make 1 + 8 = 9 nodes and 8 * 8 = 64 words.
    const orvex::test::SearchuStream good = orvex::test::CompleteSearchu(8, 2, 1);
    const Bytes bytes = orvex::test::WriteSearchu(good);
    for (bool buffered : {true, false})
    {
        VocabularyTree tree;
        // Starts as true so that the false below can only come from the load.
        bool mismatch = true;
        ASSERT_TRUE(LoadTree(tree, bytes, buffered, &mismatch));
        EXPECT_FALSE(mismatch);
        EXPECT_EQ(tree.nodeCount(), 9u);
        EXPECT_EQ(tree.wordCount(), 64u);
        // A freshly loaded word has no bucket until its first posting is filed.
        EXPECT_EQ(tree.word(5).postingLevel, VocabularyTree::kNoBucket);
        EXPECT_FLOAT_EQ(tree.node(3).inverseNorm, DescriptorInverseNorm(good.nodes[3].descriptor.v));
    }
    struct Case
    {
        const char* what;
        void (*change)(orvex::test::SearchuStream&);
        bool mismatch;
    };
    // Only the version case sets mismatch. Header counts and section sizes have to agree: a word
    // takes 40 bytes, its 36-byte descriptor and a radius, so 64 * 40 + 4 is four bytes too many.
    // The later cases keep the header plausible and break the links between nodes and words
    // instead.
    const Case cases[] = {
        {"version 3", [](orvex::test::SearchuStream& s) { s.version = 3; }, true},
        {"format 8", [](orvex::test::SearchuStream& s) { s.format = 8; }, false},
        {"descriptor 32", [](orvex::test::SearchuStream& s) { s.descriptorLength = 32; }, false},
        {"children 10", [](orvex::test::SearchuStream& s) { s.maxChildren = 10; }, false},
        {"huge node count", [](orvex::test::SearchuStream& s) { s.nodeCount = 0xFFFFFFF0; }, false},
        {"huge word count", [](orvex::test::SearchuStream& s) { s.wordCount = 0x7FFFFFF0; s.wordBytes = 0xFFFFFFC0; }, false},
        {"node section short", [](orvex::test::SearchuStream& s) { s.nodeBytes = 9 * 44; }, false},
        {"word section long", [](orvex::test::SearchuStream& s) { s.wordBytes = 64 * 40 + 4; }, false},
        // A tree the descents could loop in or read outside of.
        {"nine children", [](orvex::test::SearchuStream& s) { s.nodes[1].children.push_back(s.nodes[1].children[0]); }, false},
        {"node out of range", [](orvex::test::SearchuStream& s) { s.nodes[0].children[2] = 9; }, false},
        {"word out of range", [](orvex::test::SearchuStream& s) { s.nodes[4].children[1] = orvex::test::kWordReference | 64; }, false},
        {"mixed children", [](orvex::test::SearchuStream& s) { s.nodes[0].children[7] = orvex::test::kWordReference; }, false},
        {"node twice", [](orvex::test::SearchuStream& s) { s.nodes[0].children[1] = 1; }, false},
        {"root referenced", [](orvex::test::SearchuStream& s) { s.nodes[0].children[0] = 0; }, false},
        {"loop through the root", [](orvex::test::SearchuStream& s) {
             // Node 8 hangs below the root, so pointing it back at node 0 would let a descent go
             // from root to node 8 and back without end.
             s.nodes[8].children.assign(1, 0);
         }, false},
    };
    for (const Case& c : cases)
    {
        // A fresh copy for each case, so the changes don't add up.
        orvex::test::SearchuStream changed = good;
        c.change(changed);
        for (bool buffered : {true, false})
        {
            VocabularyTree tree;
            // Starts at the opposite of the expected value, so the load has to write it whether
            // the case expects true or false.
            bool mismatch = !c.mismatch;
            EXPECT_FALSE(LoadTree(tree, orvex::test::WriteSearchu(changed), buffered, &mismatch)) << c.what;
            EXPECT_EQ(mismatch, c.mismatch) << c.what;
            // A refused load leaves no nodes behind, even when the fault lies deep in the node
            // links.
            EXPECT_EQ(tree.nodeCount(), 0u) << c.what;
        }
    }
    Bytes renamed = bytes;
    renamed[6] = 'V';
    VocabularyTree tree;
    EXPECT_FALSE(LoadTree(tree, renamed, true));
    EXPECT_FALSE(tree.load(nullptr, true, nullptr));
    // Cuts at every length up to 64 and then at steps of 37, which tests the start of the stream
    // byte by byte and the long remainder by samples. The full length is never reached, so every
    // cut has to be refused.
    for (size_t cut = 0; cut < bytes.size(); cut += cut < 64 ? 1 : 37)
    {
        const Bytes shorter(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        ASSERT_FALSE(LoadTree(tree, shorter, true)) << cut;
        ASSERT_FALSE(LoadTree(tree, shorter, false)) << cut;
    }
}

TEST(VocabularyTreeTest, RadiiWordsAndEmptyTrees)
{
    // A root with two words: its radius is the root mean square of (word
    // radius + distance to the word).
    orvex::test::SearchuStream small;
    // kWordReference marks an entry as a word, and the remaining bits are its index; without the
    // mark the entry is a node index. The stored root radius of 0.5 is replaced by recomputeRadii
    // below.
    small.nodes.push_back({orvex::test::RandomDescriptor(1), 0.5f,
                           {orvex::test::kWordReference | 0, orvex::test::kWordReference | 1}});
    small.words.push_back({orvex::test::RandomDescriptor(2), 0.1f});
    small.words.push_back({orvex::test::RandomDescriptor(3), 0.2f});
    VocabularyTree tree;
    ASSERT_TRUE(LoadTree(tree, orvex::test::WriteSearchu(small), true));
    tree.recomputeRadii();
    auto d = [&](int w) {
        return DescriptorDistance(tree.node(0).descriptor, tree.node(0).inverseNorm, tree.word(w).descriptor,
                                  tree.word(w).inverseNorm);
    };
    const float expected = std::sqrt(((0.1f + d(0)) * (0.1f + d(0)) + (0.2f + d(1)) * (0.2f + d(1))) / 2.0f);
    EXPECT_NEAR(tree.node(0).radius, expected, 1e-5f);
    // Word radii are the input of the calculation and keep the value from the stream.
    EXPECT_FLOAT_EQ(tree.word(1).radius, 0.2f);
    // assignWord takes the nearer word.
    EXPECT_EQ(tree.assignWord(small.words[1].descriptor.v), 1u);
    EXPECT_EQ(tree.assignWord(small.words[0].descriptor.v), 0u);

    // A root without children gives no word; a tree without nodes finds nothing.
    orvex::test::SearchuStream bare;
    bare.nodes.push_back({orvex::test::RandomDescriptor(4), 0.1f, {}});
    VocabularyTree leafless;
    ASSERT_TRUE(LoadTree(leafless, orvex::test::WriteSearchu(bare), false));
    // Such a tree loads without complaint, so callers of assignWord have to be ready for kNoWord
    // before using the result as an index.
    EXPECT_EQ(leafless.assignWord(small.words[0].descriptor.v), kNoWord);
    VocabularyTree empty;
    ASSERT_TRUE(LoadTree(empty, orvex::test::WriteSearchu(orvex::test::SearchuStream{}), true));
    DetectorFeatureStore store = Store(4, 9);
    ASSERT_TRUE(empty.attach(&store, nullptr, 0));
    NeighbourList list;
    // A stale count, to show that a query on a tree without nodes still resets the list.
    list.count = 3;
    empty.query(store.lists[0][0].descriptor, store.lists[0][0].inverseNorm, list, 4.0f);
    EXPECT_EQ(list.count, 0u);
    // The slot sits above the low 20 bits of a 32-bit target id, which leaves 12 bits: slots 0 to
    // 4095 fit, and -1 and 4096 are refused.
    EXPECT_FALSE(empty.attach(&store, nullptr, -1));
    EXPECT_FALSE(empty.attach(&store, nullptr, 4096));
}

TEST(VocabularyTreeTest, PostingPoolsGrowByHalfAndCapAWordAt2048)
{
    PostingPool<uint64_t> pool;
    pool.setUp(16, 1.5f);
    std::vector<uint32_t> totals;
    for (int i = 0; i < 30; ++i)
    {
        // UINT32_MAX is the pool's answer when it has no bucket to give.
        ASSERT_NE(pool.takeBucket(), UINT32_MAX);
        totals.push_back(pool.bucketsCreated());
    }
    // After the first bucket, each growth adds 1.5 times the present total, rounded down, and
    // happens only when all buckets are taken: 1 + 1 = 2, 2 + 3 = 5, 5 + 7 = 12, 12 + 18 = 30. The
    // 13th bucket is therefore the one that brings the total to 30.
    EXPECT_EQ(totals[0], 1u);
    EXPECT_EQ(totals[1], 2u);
    EXPECT_EQ(totals[2], 5u);
    EXPECT_EQ(totals[5], 12u);
    EXPECT_EQ(totals[12], 30u);

    VocabularyTree tree;
    ASSERT_TRUE(LoadTree(tree, orvex::test::WriteSearchu(orvex::test::CompleteSearchu(8, 1, 2)), true));
    // Buckets start at 16 postings and double with each level, so level 7 holds 16 * 128 = 2048,
    // the most a single word can have.
    tree.setUpPools(16, 2.0f, 1.5f);
    for (uint32_t i = 0; i < 2048; ++i)
        ASSERT_TRUE(tree.insertPosting(3, MakePosting(i & 7, i)));
    EXPECT_FALSE(tree.insertPosting(3, MakePosting(0, 5000)));
    EXPECT_EQ(tree.word(3).postingCount, 2048u);
    EXPECT_EQ(tree.word(3).postingLevel, 7u);
    // Moving to larger buckets keeps the postings in filing order; the last one has target 2047 &
    // 7 = 7.
    EXPECT_EQ(tree.postings(3)[2047], MakePosting(7, 2047));
    // This tree has a single level and so only eight words; an index past them is refused.
    EXPECT_FALSE(tree.insertPosting(64, MakePosting(0, 0)));
    // Removing: the last posting takes the place; an absent one changes nothing.
    tree.removePosting(3, MakePosting(0, 0));
    EXPECT_EQ(tree.word(3).postingCount, 2047u);
    // Filling the gap from the end avoids shifting the list, but it means that filing order no
    // longer holds after a removal.
    EXPECT_EQ(tree.postings(3)[0], MakePosting(7, 2047));
    // Feature 0 was filed with target 0, so target 1 with the same feature is a different posting.
    // The next two calls name a word without postings and one that doesn't exist.
    tree.removePosting(3, MakePosting(1, 0));
    tree.removePosting(2, MakePosting(0, 0));
    tree.removePosting(99, MakePosting(0, 0));
    EXPECT_EQ(tree.word(3).postingCount, 2047u);
}

TEST(VocabularyTreeTest, QueriesFindFilingsThroughBothDescents)
{
    VocabularyTree tree;
    const orvex::test::SearchuStream stream = orvex::test::CompleteSearchu(8, 2, 7);
    ASSERT_NO_FATAL_FAILURE(LoadPackedTree(tree, stream));
    EXPECT_EQ(tree.packedNodeCount(), 9u);
    // Features at each word's own descriptor, slot 2 of the data set, target 0.
    DetectorFeatureStore store;
    store.lists.resize(1);
    for (uint32_t w = 0; w < 64; ++w)
    {
        // The target id carries the slot from bit 20 up and the target within the data set below
        // it. Slot 2 has to match the slot given to attach, or the query can't locate the feature.
        DetectorFeature f = Feature(stream.words[w].descriptor, (2u << 20) | 0, w);
        // The word is asked of the tree because the descent need not end at word w, even for w's
        // own descriptor.
        f.wordIndex = static_cast<int32_t>(tree.assignWord(f.descriptor));
        store.lists[0].pushBack(f);
    }
    NeighbourList list;
    tree.query(store.lists[0][0].descriptor, store.lists[0][0].inverseNorm, list, 4.0f);
    EXPECT_EQ(list.count, 0u);  // no source registered
    ASSERT_TRUE(tree.attach(&store, nullptr, 2));
    // The count runs up to the highest slot in use, so attaching slot 2 alone gives 3.
    EXPECT_EQ(tree.sourceCount(), 3u);
    for (const DetectorFeature& f : store.lists[0])
        ASSERT_TRUE(tree.insertPosting(static_cast<uint32_t>(f.wordIndex), MakePosting(f.targetId, static_cast<uint32_t>(f.index))));
    for (int32_t mode : {1, 0})
    {
        // The parameter is read at query time, so one loaded tree serves both descents.
        tree.parameters().descentMode = mode;
        int found = 0;
        for (const DetectorFeature& f : store.lists[0])
        {
            tree.query(f.descriptor, f.inverseNorm, list, 0.5f);
            found += list.count > 0 && list.entries[0].feature == &f ? 1 : 0;
        }
        // The search opens a limited number of lists and may miss a near feature, so the test asks
        // for at least 57 of the 64 instead of all.
        EXPECT_GT(found, 56) << "mode " << mode;
    }
    // A posting naming an unregistered slot or a feature past its list is skipped.
    ASSERT_TRUE(tree.insertPosting(0, MakePosting(5u << 20, 0)));
    // Filing accepts both postings: slot 5 is beyond the three sources and feature 999 beyond the
    // 64 in the list. It is the query that has to check them before it follows either number.
    ASSERT_TRUE(tree.insertPosting(0, MakePosting(2u << 20, 999)));
    tree.parameters().descentMode = 1;
    tree.query(store.lists[0][0].descriptor, store.lists[0][0].inverseNorm, list, 4.0f);
    for (uint64_t i = 0; i < list.count; ++i)
        EXPECT_NE(list.entries[i].feature, nullptr);
    // Clearing drops the attached sources along with the nodes, so a reloaded tree needs attach
    // again.
    tree.clear();
    EXPECT_EQ(tree.nodeCount(), 0u);
    EXPECT_EQ(tree.sourceCount(), 0u);
}

// One word's list longer than the query's look-ahead batches, with postings
// that locate nothing among them and six features at the query's descriptor
// spread over every batch (the last one partial): the answer is the plain
// walk's, the order among those ties included.
TEST(VocabularyTreeTest, AQueryComparesEveryLocatedPostingInTheListsOrder)
{
    VocabularyTree tree;
    const orvex::test::SearchuStream stream = orvex::test::CompleteSearchu(8, 2, 7);
    ASSERT_NO_FATAL_FAILURE(LoadPackedTree(tree, stream));
    DetectorFeatureStore store = Store(40, 300);
    for (uint32_t i = 0; i < 40; ++i)
        store.lists[0][i].targetId = 2u << 20;
    // With feature 14 itself, these five copies make six features at distance equal to the query's
    // own. Descriptor and inverse norm are copied together to make the distances identical.
    for (uint32_t i : {1u, 16u, 17u, 30u, 38u})
    {
        std::memcpy(store.lists[0][i].descriptor, store.lists[0][14].descriptor, 36);
        store.lists[0][i].inverseNorm = store.lists[0][14].inverseNorm;
    }
    ASSERT_TRUE(tree.attach(&store, nullptr, 2));
    const int8_t* q = store.lists[0][14].descriptor;
    const float qn = store.lists[0][14].inverseNorm;
    const uint32_t word = tree.assignWord(q);
    ASSERT_LT(word, tree.wordCount());
    // All features are filed under the query's word, whatever word they would be assigned to, so
    // that one list holds everything.
    for (uint32_t i = 0; i < 40; ++i)
    {
        ASSERT_TRUE(tree.insertPosting(word, MakePosting(2u << 20, i)));
        // The extra postings land at places 4, 17 and 34 of a list of 43. The middle one names an
        // unregistered slot, the others a feature past the end, so both ways of locating nothing
        // are met.
        if (i == 3 || i == 15 || i == 31)
        {
            ASSERT_TRUE(tree.insertPosting(word, MakePosting(i == 15 ? 5u << 20 : 2u << 20, 999)));
        }
    }
    NeighbourList expected;
    float bound = 4.0f;
    const uint64_t* postings = tree.postings(word);
    for (uint32_t i = 0; i < tree.word(word).postingCount; ++i)
    {
        // The low half of a posting is the target id and the high half the feature index: slot 2
        // with feature 7 has 0x200000 below and 7 above.
        const uint32_t id = static_cast<uint32_t>(postings[i]), index = static_cast<uint32_t>(postings[i] >> 32);
        if (id != (2u << 20) || index >= 40)
            continue;
        const DetectorFeature& f = store.lists[0][index];
        const float d = DescriptorDistance(q, qn, f.descriptor, f.inverseNorm);
        // The bound is inclusive here, while a full list refuses a distance equal to its eighth,
        // so a late tie can't push out an earlier one.
        if (d <= bound)
            expected.insert(&f, d, bound);
    }
    ASSERT_EQ(expected.count, NeighbourList::kCapacity);
    // The six ties fill entries 0 to 5, which makes any change in the order of comparison visible
    // as a different feature pointer.
    ASSERT_EQ(expected.entries[5].distance, expected.entries[0].distance);
    for (int32_t mode : {1, 0})
    {
        tree.parameters().descentMode = mode;
        NeighbourList list;
        tree.query(q, qn, list, 4.0f);
        ASSERT_EQ(list.count, expected.count) << "mode " << mode;
        for (uint64_t i = 0; i < list.count; ++i)
        {
            EXPECT_EQ(list.entries[i].feature, expected.entries[i].feature) << "mode " << mode << ", entry " << i;
            // Compares the bits, so even a rounding difference between the query's distance and
            // DescriptorDistance fails.
            EXPECT_EQ(std::memcmp(&list.entries[i].distance, &expected.entries[i].distance, 4), 0);
        }
    }
}

TEST(IndexedSearchTreeTest, ReadsBothVersionsAndDescendsToOneLeaf)
{
    DetectorFeatureStore store = Store(12, 40);
    const auto& f = store.lists[0];
    // Root with two children; child 1 near feature 3 lists 0..5, child 2
    // near feature 9 lists 6..11.
    orvex::test::Search1Stream stream;
    orvex::test::Descriptor36 near3, near9;
    std::memcpy(near3.v, f[3].descriptor, 36);
    std::memcpy(near9.v, f[9].descriptor, 36);
    // An inner node gives a child count and the child indices. A leaf gives the start and length
    // of its range in the index section, so the second leaf covers positions 6 to 11.
    stream.nodes.push_back({orvex::test::RandomDescriptor(1), 2, {1, 2}});
    stream.nodes.push_back(orvex::test::Search1Leaf(near3, 0, 6));
    stream.nodes.push_back(orvex::test::Search1Leaf(near9, 6, 6));
    stream.indices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (int32_t version : {4, 2})
    {
        stream.version = version;
        IndexedSearchTree tree;
        ASSERT_TRUE(AttachIndexed(tree, store, orvex::test::WriteSearch1(stream))) << version;
        EXPECT_TRUE(tree.ready());
        EXPECT_EQ(tree.node(2).entries[1], 6u);
        NeighbourList list;
        tree.query(f[9].descriptor, f[9].inverseNorm, list, 4.0f);
        // Only six results though the list has room for eight: the descent picks one child and
        // doesn't come back to the other leaf.
        ASSERT_EQ(list.count, 6u);
        EXPECT_EQ(list.entries[0].feature, &f[9]);
        // Subtracting the start of the list turns the pointer into a feature number, which has to
        // lie in the second leaf's range.
        for (uint64_t i = 0; i < list.count; ++i)
            EXPECT_GE(list.entries[i].feature - f.data(), 6);
        EXPECT_EQ(tree.comparisons(), 6u);
    }
    // Equal children: the first listed wins. A root leaf scans its range.
    orvex::test::Search1Stream ties = stream;
    // With both children equally near, feature 3 can only be found if the first child was chosen,
    // since its leaf alone lists it.
    ties.nodes[2].descriptor = ties.nodes[1].descriptor;
    IndexedSearchTree tied;
    ASSERT_TRUE(AttachIndexed(tied, store, orvex::test::WriteSearch1(ties)));
    NeighbourList list;
    tied.query(near3.v, DescriptorInverseNorm(near3.v), list, 4.0f);
    EXPECT_EQ(list.entries[0].feature, &f[3]);
    orvex::test::Search1Stream single;
    // The range covers features 2 to 4, so querying with feature 9 still returns three neighbours,
    // none of them the feature itself.
    single.nodes.push_back(orvex::test::Search1Leaf(near3, 2, 3));
    single.indices = {0, 1, 2, 3, 4};
    IndexedSearchTree leaf;
    ASSERT_TRUE(AttachIndexed(leaf, store, orvex::test::WriteSearch1(single)));
    leaf.query(f[9].descriptor, f[9].inverseNorm, list, 4.0f);
    EXPECT_EQ(list.count, 3u);

    struct Case
    {
        const char* what;
        void (*change)(orvex::test::Search1Stream&);
    };
    // The huge node count pairs with a size reduced to 32 bits: 0x10000000 * 84 leaves 0x40000000,
    // so a size check done in 32 bits would accept it. In the leaf case, start 6 with length 7
    // ends at 13, one past the twelve indices; the last case names feature 12 when the store ends
    // at 11.
    const Case cases[] = {
        {"version 3", [](orvex::test::Search1Stream& s) { s.version = 3; }},
        {"format 8", [](orvex::test::Search1Stream& s) { s.format = 8; }},
        {"children 8", [](orvex::test::Search1Stream& s) { s.maxChildren = 8; }},
        {"index section renamed", [](orvex::test::Search1Stream& s) { s.indexName = "INDICEZ"; }},
        {"node section size", [](orvex::test::Search1Stream& s) { s.nodeBytes = 3 * 84 + 1; }},
        {"huge node count", [](orvex::test::Search1Stream& s) { s.nodeCount = 0x10000000; s.nodeBytes = 0x10000000 * 84ll % (1ll << 32); }},
        {"huge index count", [](orvex::test::Search1Stream& s) { s.indexCount = 0xFFFFFFFF; }},
        {"eleven children", [](orvex::test::Search1Stream& s) { s.nodes[0].childCount = 11; }},
        {"child out of range", [](orvex::test::Search1Stream& s) { s.nodes[0].entries[1] = 3; }},
        {"child is the root", [](orvex::test::Search1Stream& s) { s.nodes[0].entries[0] = 0; s.nodes[0].childCount = 2; s.nodes[1].entries = {0, 0, 6}; s.nodes[0].entries = {1, 0}; }},
        {"leaf beyond K", [](orvex::test::Search1Stream& s) { s.nodes[2].entries[2] = 7; }},
        {"index past the features", [](orvex::test::Search1Stream& s) { s.indices[4] = 12; }},
    };
    for (const Case& c : cases)
    {
        orvex::test::Search1Stream changed = stream;
        // The loop above left the version at 2, so it is set back first; the change comes
        // afterwards so that the version case can still overwrite it.
        changed.version = 4;
        c.change(changed);
        IndexedSearchTree tree;
        EXPECT_FALSE(AttachIndexed(tree, store, orvex::test::WriteSearch1(changed))) << c.what;
        EXPECT_FALSE(tree.ready()) << c.what;
    }
    stream.version = 4;
    const Bytes bytes = orvex::test::WriteSearch1(stream);
    // Cuts at every length short of the whole, so no partial section may pass as a complete one.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        IndexedSearchTree tree;
        ASSERT_FALSE(AttachIndexed(tree, store, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)))) << cut;
    }
    IndexedSearchTree none;
    EXPECT_FALSE(none.attach(&store, nullptr, 0));
    EXPECT_EQ(none.build(&store), 0);
}

TEST(IndexedSearchTreeTest, ALoopOfNodesEndsTheDescent)
{
    DetectorFeatureStore store = Store(4, 50);
    orvex::test::Search1Stream stream;
    // The root leads to node 1, node 1 to node 2 and node 2 back to node 1. All indices are in
    // range, so attach accepts the tree, unlike the vocabulary tree's load; the query itself has
    // to stop, and reaching no leaf it finds nothing.
    stream.nodes.push_back({orvex::test::RandomDescriptor(1), 1, {1}});
    stream.nodes.push_back({orvex::test::RandomDescriptor(2), 1, {2}});
    stream.nodes.push_back({orvex::test::RandomDescriptor(3), 1, {1}});
    stream.indices = {0, 1};
    IndexedSearchTree tree;
    ASSERT_TRUE(AttachIndexed(tree, store, orvex::test::WriteSearch1(stream)));
    NeighbourList list;
    tree.query(store.lists[0][0].descriptor, store.lists[0][0].inverseNorm, list, 4.0f);
    EXPECT_EQ(list.count, 0u);
}

// Eight equal child nodes of eight equal words, one word of each child
// filed with one far feature: the walk opens children until five lists are
// collected, so only the first five children's features are found, in
// either descent.
TEST(VocabularyTreeTest, DescentOpensNoNodeOnceFiveListsAreCollected)
{
    const orvex::test::Descriptor36 q = orvex::test::RandomDescriptor(5);
    orvex::test::SearchuStream stream;
    stream.nodes.push_back({q, 0.1f, {}});
    for (int32_t c = 0; c < 8; ++c)
    {
        // The size before the push is the index the new node will get. Pushing may move the nodes,
        // so they are reached through the vector each time and no reference is held.
        stream.nodes[0].children.push_back(static_cast<int32_t>(stream.nodes.size()));
        stream.nodes.push_back({q, 0.1f, {}});
        for (int32_t w = 0; w < 8; ++w)
        {
            stream.nodes.back().children.push_back(orvex::test::kWordReference | static_cast<int32_t>(stream.words.size()));
            stream.words.push_back({q, 0.05f});
        }
    }
    VocabularyTree tree;
    ASSERT_TRUE(LoadTree(tree, orvex::test::WriteSearchu(stream), true));
    tree.setUpPools(16, 2.0f, 1.5f);
    tree.packChildren();
    DetectorFeatureStore store = Store(8, 300);
    ASSERT_TRUE(tree.attach(&store, nullptr, 0));
    // Word 8 * c + 3 is the fourth word of child c: child 2 has words 16 to 23 and gets feature 2
    // under word 19. The other seven words of each child stay without postings.
    for (uint32_t c = 0; c < 8; ++c)
        ASSERT_TRUE(tree.insertPosting(8 * c + 3, MakePosting(0, c)));
    for (int32_t mode : {1, 0})
    {
        tree.parameters().descentMode = mode;
        NeighbourList list;
        tree.query(q.v, DescriptorInverseNorm(q.v), list, 4.0f);
        // All distances are equal, so nothing but the limit on lists can end the walk. Each child
        // yields one list with one feature, and five lists mean features 0 to 4.
        ASSERT_EQ(list.count, 5u) << mode;
        for (uint64_t i = 0; i < list.count; ++i)
            EXPECT_LT(list.entries[i].feature - store.lists[0].data(), 5) << mode;
        tree.parameters().maxPostingLists = 2;
        tree.query(q.v, DescriptorInverseNorm(q.v), list, 4.0f);
        EXPECT_EQ(list.count, 2u) << mode;
        // The limit belongs to the tree and not to the query, so it is restored for the second
        // descent.
        tree.parameters().maxPostingLists = 5;
    }
}
