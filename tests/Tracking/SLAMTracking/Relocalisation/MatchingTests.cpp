// Descriptor matching against a map: the k-means tree's walks over crafted
// trees (their stop rules and the hostile trees a map package can carry),
// match selection, the keyframe-keyed containers and the vote grid's
// ranking; and the tree built over the orbit's keyframes against brute force
// with the same threshold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "Platform/ImagePrimitives/KeypointPrimitives.h"
#include "Tracking/SLAMTracking/Relocalisation/KMeansTree.h"
#include "Tracking/SLAMTracking/Relocalisation/KeyframeMatchGroups.h"
#include "Tracking/SLAMTracking/Relocalisation/KeyframeVoteGrid.h"
#include "tests/support/SlamMatchingMaps.h"
#include "tests/support/SlamScenes.h"

namespace
{
using namespace VRIX;

// A descriptor at a known distance from the query's (100, 0, ...): the
// first byte carries the query's direction, the second a part orthogonal
// to it, the pair of bytes chosen closest to the distance (within 1e-4).
void DescriptorAt(float distance, int8_t* d, float& inverse)
{
    std::fill(d, d + kBlurDBytes, int8_t(0));
    const double c = 1.0 - distance / 2.0, s = std::sqrt(std::max(0.0, 1.0 - c * c));
    double best = 1e9;
    for (int a = 60; a < 128; ++a)
    {
        const long b = std::lround(a * s / c);
        const double got = 2.0 - 2.0 * a / std::sqrt(double(a * a + b * b));
        if (b <= 127 && std::fabs(got - distance) < best)
        {
            best = std::fabs(got - distance);
            d[0] = int8_t(a);
            d[1] = int8_t(b);
        }
    }
    inverse = 1.0f / std::sqrt(float(d[0] * d[0] + d[1] * d[1]));
}

BlurDFeature Query()
{
    BlurDFeature q;
    q.descriptor[0] = 100;
    q.inverseNorm = 0.01f;
    q.orientation = 100;
    return q;
}

// A tree whose root has leaves (or nodes) at the given distances; leaf i
// owns reference row i of table 0 (one reference each, to observation i of
// keyframe 0 of Map()).
struct CraftedTree
{
    KMeansTree tree;
    DescriptorMap map;

    void observations(uint32_t n)
    {
        map.keyframes.resize(1);
        map.keyframes[0].features.resize(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            DatabaseFeature f;
            DescriptorAt(0.01f * float(i), f.descriptor, f.inverseNorm);
            f.flag = 1;
            f.pointId = i;
            map.keyframes[0].features[i].observations.pushBack(f);
        }
        tree.tables.resize(1);
        tree.tables[0].rowLength = 1;
        for (uint32_t i = 0; i < n; ++i)
            tree.tables[0].references.pushBack({i, 0, 0});
    }
    uint32_t leaf(float distance, float prior = 0.0f)
    {
        KMeansTree::Leaf l;
        DescriptorAt(distance, l.descriptor, l.inverseLength);
        l.priorWeight = prior;
        l.feature = uint32_t(tree.leaves.size());
        l.count = 1;
        tree.leaves.pushBack(l);
        return KMeansTree::kLeafBit | uint32_t(tree.leaves.size() - 1);
    }
    uint32_t node(float distance, std::initializer_list<uint32_t> children)
    {
        KMeansTree::Node n;
        DescriptorAt(distance, n.descriptor, n.inverseLength);
        for (uint32_t c : children)
            n.children[n.childCount++] = c;
        tree.nodes.pushBack(n);
        return uint32_t(tree.nodes.size() - 1);
    }
    // The leaves (by their row) the walk collected, in order.
    std::vector<uint32_t> walk(bool scored, const KMeansTree::Parameters& p = {}) const
    {
        KitVector<CandidateList> lists;
        KitVector<uint32_t> counts;
        const BlurDFeature q = Query();
        if (scored)
            tree.searchScored(0, q, lists, counts, p);
        else
            tree.searchSorted(0, q, lists, counts, p);
        std::vector<uint32_t> rows;
        for (uint64_t i = 0; i < lists.size(); ++i)
            rows.push_back(uint32_t(lists[i] - tree.tables[0].references.data()));
        return rows;
    }
};

TEST(KMeansTree, ChildDistancesMatchTheSingleFormulaForEveryChildCount)
{
    for (uint32_t n : {1u, 3u, 4u, 5u, 8u})
    {
        CraftedTree t;
        t.node(0, {});
        std::vector<float> expected;
        for (uint32_t i = 0; i < n; ++i)
        {
            const uint32_t id = t.leaf(0.05f * float(i + 1));
            t.tree.nodes[0].children[t.tree.nodes[0].childCount++] = id;
            const KMeansTree::Leaf& l = t.tree.leaves.back();
            const BlurDFeature q = Query();
            expected.push_back(2.0f - 2.0f * float(orvex::ipp::dotProduct36(q.descriptor, l.descriptor)) *
                                          q.inverseNorm * l.inverseLength);
        }
        float sorted[8], scored[8];
        ASSERT_EQ(t.tree.childDistances(Query(), 0, sorted), n);
        ASSERT_EQ(t.tree.childDistancesScored(Query(), 0, scored), n);
        for (uint32_t i = 0; i < n; ++i)
        {
            EXPECT_NEAR(sorted[i], expected[i], 1e-6f) << n << " " << i;
            EXPECT_NEAR(scored[i], expected[i], 1e-6f) << n << " " << i;
        }
    }
}

TEST(KMeansTree, TheSortedWalkKeepsTheClosestChildAndStopsAtTheFirstChildOutsideTheMargins)
{
    struct Row
    {
        const char* what;
        std::vector<float> distances;  // of the root's leaves, in child order
        std::vector<uint32_t> rows;    // collected, in order
    };
    const Row rows[] = {
        // All beyond the margin 0.3: the closest still gives its list.
        {"all far", {0.9f, 0.5f, 0.7f, 0.6f, 0.8f, 0.95f, 0.65f, 0.55f}, {1}},
        // 0.06 is within 20% of 0.05; 0.2 is not, and stops the walk.
        {"relative", {0.2f, 0.06f, 0.05f, 0.061f}, {2, 1, 3}},
        {"absolute", {0.29f, 0.31f, 0.28f}, {2, 0}},
        {"eight", {0.1f, 0.11f, 0.5f, 0.105f, 0.9f, 0.12f, 0.2f, 0.115f}, {0, 3, 1, 7, 5}},
    };
    for (const Row& row : rows)
    {
        CraftedTree t;
        t.observations(uint32_t(row.distances.size()));
        t.node(0, {});
        for (float d : row.distances)
            t.tree.nodes[0].children[t.tree.nodes[0].childCount++] = t.leaf(d);
        EXPECT_EQ(t.walk(false), row.rows) << row.what;
        EXPECT_EQ(t.walk(true), row.rows) << row.what << " (scored, no prior)";
    }
}

TEST(KMeansTree, NodesAreEnteredWhileFewerListsThanTheMostAreCollected)
{
    // Root -> two nodes at 0.1 and 0.11 -> three leaves each.
    CraftedTree t;
    t.observations(6);
    t.node(0, {});
    const uint32_t a = t.node(0.1f, {}), b = t.node(0.11f, {});
    for (uint32_t parent : {a, b})
        for (int i = 0; i < 3; ++i)
            t.tree.nodes[parent].children[t.tree.nodes[parent].childCount++] = t.leaf(0.1f + 0.001f * i);
    t.tree.nodes[0].children[0] = a;
    t.tree.nodes[0].children[1] = b;
    t.tree.nodes[0].childCount = 2;
    KMeansTree::Parameters p;
    EXPECT_EQ(t.walk(false, p), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    // At most 3 lists: the second node is not entered, but the first
    // node's leaves all give theirs.
    p.maxLists = 3;
    EXPECT_EQ(t.walk(false, p), (std::vector<uint32_t>{0, 1, 2}));
    p.maxLists = 2;
    EXPECT_EQ(t.walk(false, p), (std::vector<uint32_t>{0, 1, 2}));
    p.maxLists = 0;
    EXPECT_TRUE(t.walk(false, p).empty());
}

TEST(KMeansTree, TheScoredWalkOrdersByScoreWithPriorsAndMixedChildren)
{
    // Leaves at 0.1 and 0.12 and a node at 0.11 holding one leaf; the
    // weight factor makes the farther leaf's prior win.
    CraftedTree t;
    t.observations(3);
    t.node(0, {});
    const uint32_t near = t.leaf(0.1f), far = t.leaf(0.12f, 0.03f);
    const uint32_t inner = t.node(0.11f, {});
    t.tree.nodes[inner].children[t.tree.nodes[inner].childCount++] = t.leaf(0.11f);
    for (uint32_t c : {near, inner, far})
        t.tree.nodes[0].children[t.tree.nodes[0].childCount++] = c;
    KMeansTree::Parameters p;
    EXPECT_EQ(t.walk(true, p), (std::vector<uint32_t>{0, 2, 1}));
    p.weight = 1.0f;  // scores -0.1, -0.11, -0.09
    EXPECT_EQ(t.walk(true, p), (std::vector<uint32_t>{1, 0, 2}));
    // Other modes stop at a score of 0 or less: with a = 0.105 the scores
    // are 0.015, 0.005 and -0.005.
    p.mode = 2;
    p.margin = 0.105f;
    EXPECT_EQ(t.walk(true, p), (std::vector<uint32_t>{1, 0}));
}

TEST(KMeansTree, HostileTreesAreWalkedOnceWithoutRecursionAndBadReferencesAreSkipped)
{
    CraftedTree t;
    t.observations(4);
    // A cycle: root -> 1 -> root, 1 -> 1, and a leaf under 1.
    t.node(0.0f, {});
    const uint32_t loop = t.node(0.01f, {});
    t.tree.nodes[0].children[t.tree.nodes[0].childCount++] = loop;
    for (uint32_t c : {0u, loop})
        t.tree.nodes[loop].children[t.tree.nodes[loop].childCount++] = c;
    KMeansTree::Parameters wide;
    wide.margin = 4.0f;
    wide.ratio = 100.0f;
    EXPECT_TRUE(t.walk(false, wide).empty());  // terminates: nodes only, no leaf

    // Child ids and leaf rows outside their arrays, a count past 8, a leaf
    // whose row runs past its table, references outside the map.
    CraftedTree bad;
    bad.observations(4);
    bad.node(0.0f, {});
    KMeansTree::Node& root = bad.tree.nodes[0];
    root.childCount = 1000;  // read as 8
    for (uint32_t i = 0; i < 8; ++i)
        root.children[i] = KMeansTree::kLeafBit | (i < 4 ? i : 0x7FFFFFF0u + i);
    for (int i = 0; i < 4; ++i)
        bad.leaf(0.01f * float(i));
    bad.tree.leaves[1].count = 4;                 // rows 1..4 of 4: past the end
    bad.tree.leaves[2].keyframe = 7;              // no table 7
    bad.tree.leaves[3].feature = 0xFFFFFFFFu;     // row x length past the table
    bad.tree.tables[0].references[0] = {9, 0, 0};  // feature 9 of 4
    KitVector<CandidateList> lists;
    KitVector<uint32_t> counts;
    const BlurDFeature q = Query();
    bad.tree.searchSorted(0, q, lists, counts, wide);
    ASSERT_EQ(lists.size(), 1u);  // leaf 0 alone is sound
    KitVector<DescriptorMatch> matches;
    EXPECT_EQ(CollectBestMatches(bad.map, q, lists, counts, matches, nullptr, 0.125f), 1u);
    EXPECT_TRUE(matches.empty());  // its one reference names no observation
    for (uint32_t r : {0u, 1u, 2u})
    {
        KitVector<CandidateList> one;
        KitVector<uint32_t> n;
        const ObservationReference outside[] = {{0, 5, 0}, {0, 0, 3}, {0xFFFFFFFFu, 0xFFFFFFFFu, ~0ull}};
        one.pushBack(&outside[r]);
        n.pushBack(1);
        EXPECT_EQ(CollectBestMatches(bad.map, q, one, n, matches, nullptr, 0.125f), 1u);
        EXPECT_TRUE(matches.empty());
    }
    // A start node outside the array: nothing.
    bad.tree.searchScored(99, q, lists, counts, wide);
    EXPECT_EQ(lists.size(), 1u);

    // A chain of 200,000 nodes is walked on the search's own stack.
    CraftedTree deep;
    deep.observations(1);
    const uint32_t depth = 200000;
    deep.tree.nodes.resize(depth);
    for (uint32_t i = 0; i < depth; ++i)
    {
        DescriptorAt(0.01f, deep.tree.nodes[i].descriptor, deep.tree.nodes[i].inverseLength);
        deep.tree.nodes[i].childCount = 1;
        deep.tree.nodes[i].children[0] = i + 1 < depth ? i + 1 : deep.leaf(0.01f);
    }
    KitVector<CandidateList> deepLists;
    KitVector<uint32_t> deepCounts;
    KMeansTree::Walk walk;
    deep.tree.searchSorted(0, q, deepLists, deepCounts, wide, &walk);
    EXPECT_EQ(deepLists.size(), 1u);
}

TEST(CollectBestMatches, SixAreKeptInDiscoveryOrderSevenOrMoreTheSixClosest)
{
    struct Row
    {
        int count;
        uint64_t kept;
        uint64_t extras;
    };
    for (const Row& row : {Row{1, 1, 0}, Row{6, 6, 0}, Row{7, 6, 1}, Row{9, 6, 3}})
    {
        DescriptorMap map;
        map.keyframes.resize(2);
        KitVector<ObservationReference> refs;
        auto add = [&](float distance, uint8_t valid) {
            DescriptorMapFeature f;
            DatabaseFeature o;
            DescriptorAt(distance, o.descriptor, o.inverseNorm);
            o.flag = valid;
            o.orientation = 40;
            f.observations.pushBack(o);
            map.keyframes[1].features.pushBack(f);
            refs.pushBack({uint32_t(map.keyframes[1].features.size() - 1), 0, 1});
        };
        for (int i = 0; i < row.count; ++i)
            add(0.1f - 0.01f * i, 1);  // discovered worst first
        add(0.5f, 1);                  // beyond the threshold
        add(0.0f, 0);                  // not valid: skipped, still counted
        // Two lists: the references split after the first three.
        KitVector<CandidateList> lists;
        KitVector<uint32_t> counts;
        const uint32_t first = std::min<uint32_t>(3, uint32_t(refs.size()));
        lists.pushBack(refs.data());
        counts.pushBack(first);
        lists.pushBack(refs.data() + first);
        counts.pushBack(uint32_t(refs.size()) - first);
        KitVector<DescriptorMatch> kept, extras;
        extras.resize(5);  // emptied first
        const BlurDFeature q = Query();
        EXPECT_EQ(CollectBestMatches(map, q, lists, counts, kept, &extras, 0.125f), refs.size());
        ASSERT_EQ(kept.size(), row.kept) << row.count;
        EXPECT_EQ(extras.size(), row.extras > 0 ? row.extras : 5u) << "extras untouched below 7";
        for (const DescriptorMatch& m : kept)
        {
            EXPECT_EQ(m.matchCount, uint64_t(row.count));
            EXPECT_EQ(m.query, &q);
            EXPECT_EQ(m.orientationDifference, 40 - 100);
        }
        if (row.count == 6)
        {
            EXPECT_GT(kept[0].distance, kept[5].distance);  // discovery order
        }
        if (row.count >= 7)
        {
            for (uint64_t i = 1; i < kept.size(); ++i)
                EXPECT_LE(kept[i - 1].distance, kept[i].distance);
            EXPECT_LE(kept[5].distance, extras[0].distance);
            for (uint64_t i = 1; i < extras.size(); ++i)
                EXPECT_LE(extras[i - 1].distance, extras[i].distance);
        }
    }
}

TEST(CollectBestMatches, AnObservationThatSeveralListsReferenceIsOneMatch)
{
    DescriptorMap map;
    map.keyframes.resize(1);
    for (float d : {0.05f, 0.06f})
    {
        DescriptorMapFeature f;
        DatabaseFeature o;
        DescriptorAt(d, o.descriptor, o.inverseNorm);
        o.flag = 1;
        f.observations.pushBack(o);
        map.keyframes[0].features.pushBack(f);
    }
    // Observation 1, then 0 twice, then 1 again (three leaves sharing them).
    const ObservationReference refs[] = {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}};
    KitVector<CandidateList> lists;
    KitVector<uint32_t> counts;
    lists.pushBack(refs);
    counts.pushBack(2);
    lists.pushBack(refs + 2);
    counts.pushBack(2);
    KitVector<DescriptorMatch> kept;
    const BlurDFeature q = Query();
    EXPECT_EQ(CollectBestMatches(map, q, lists, counts, kept, nullptr, 0.125f), 4u);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].feature, &map.keyframes[0].features[1].observations[0]);  // first found first
    EXPECT_EQ(kept[1].feature, &map.keyframes[0].features[0].observations[0]);
    EXPECT_EQ(kept[0].matchCount, 2u);
}

TEST(MatchDescriptorsBatch, FourAtOnceAndOneByOneAgreeAtTheThreshold)
{
    DatabaseFeature o[4];
    const float distances[4] = {0.02f, 0.124f, 0.126f, 0.3f};
    const DatabaseFeature* batch[4];
    for (int i = 0; i < 4; ++i)
    {
        DescriptorAt(distances[i], o[i].descriptor, o[i].inverseNorm);
        batch[i] = &o[i];
    }
    const BlurDFeature q = Query();
    for (uint32_t n : {4u, 3u, 2u, 1u})
    {
        KitVector<DescriptorMatch> out;
        MatchDescriptorsBatch(q, batch, n, out, 0.125f);
        std::vector<const DatabaseFeature*> got;
        for (const DescriptorMatch& m : out)
            got.push_back(m.feature);
        std::vector<const DatabaseFeature*> want;
        for (uint32_t i = 0; i < n; ++i)
        {
            const float d = 2.0f - 2.0f * float(orvex::ipp::dotProduct36(q.descriptor, o[i].descriptor)) *
                                       q.inverseNorm * o[i].inverseNorm;
            if (d <= 0.125f)
                want.push_back(&o[i]);
        }
        EXPECT_EQ(got, want) << n;
    }
}

// The orbit's keyframes and a frame between them: the tree (8 children, 4
// levels of nodes, borders shared by 1.35) finds what brute force over
// every observation finds (92% of its six best), from a small share of the
// candidates.
TEST(KMeansTreeOnMaps, TheOrbitsTreeFindsBruteForcesSixBestFromFewCandidates)
{
    using namespace orvex::test;
    const SlamScene scene = SlamScene::Room(3);
    const CameraCalibration camera = SlamCamera();
    const SlamPath path = MakeSlamPath(SlamPathKind::kSlowOrbit, 120);
    std::vector<SlamPose> poses;
    for (int i = 0; i < 120; i += 10)
        poses.push_back(path.poses[size_t(i)]);
    const SlamDescriptorMap m = MakeSlamDescriptorMap(scene, camera, poses);
    ASSERT_GT(m.observations, 3000u);
    const KMeansTree tree = BuildKMeansTree(m.map, 8, 4, 5, 1.35);
    const std::vector<BlurDFeature> queries = SlamFrameQueries(scene, camera, path.poses[45]);
    ASSERT_GT(queries.size(), 200u);
    uint64_t found = 0, wanted = 0, candidates = 0, matched = 0;
    KMeansTree::Walk walk;
    for (const BlurDFeature& q : queries)
    {
        KitVector<CandidateList> lists;
        KitVector<uint32_t> counts;
        tree.searchSorted(0, q, lists, counts, KMeansTree::Parameters(), &walk);
        KitVector<DescriptorMatch> kept;
        candidates += CollectBestMatches(m.map, q, lists, counts, kept, nullptr, 0.125f);
        const std::vector<DescriptorMatch> truth = BruteForceMatches(m.map, q, 0.125f);
        std::set<const DatabaseFeature*> got;
        for (const DescriptorMatch& k : kept)
            got.insert(k.feature);
        for (const DescriptorMatch& t : truth)
            found += got.count(t.feature);
        EXPECT_EQ(got.size(), kept.size()) << "an observation two leaves share is one match";
        wanted += truth.size();
        matched += kept.empty() ? 0 : 1;
    }
    ASSERT_GT(wanted, 300u);
    EXPECT_GE(double(found) / double(wanted), 0.9) << found << " of " << wanted;
    // About 230 of 15,000 per query here.
    EXPECT_LT(double(candidates) / double(queries.size()), 0.05 * double(m.observations));
    EXPECT_GT(matched, 24u);
}

TEST(KeyframeMatchGroups, KeysOrderByIdThenSlotAndIgnoreTheirOtherBytes)
{
    auto key = [](uint16_t slot, uint16_t id, int64_t identifier) {
        KeyframeKey k;
        k.slot = slot;
        k.id = id;
        k.identifier = identifier;
        return k;
    };
    EXPECT_TRUE(KeyframeKeyLess(key(5, 1, 0), key(0, 2, 0)));
    EXPECT_TRUE(KeyframeKeyLess(key(1, 3, 0), key(2, 3, 0)));  // equal ids: by slot
    EXPECT_FALSE(KeyframeKeyLess(key(1, 3, 7), key(1, 3, -9)));
    EXPECT_FALSE(KeyframeKeyLess(key(1, 3, -9), key(1, 3, 7)));  // equal beyond the first four bytes
    const KeyframeKey none;
    EXPECT_EQ(none.slot, 0xFFFF);
    EXPECT_EQ(none.id, 0xFFFF);
    EXPECT_EQ(none.identifier, -1);

    // Matches of three keyframes group by key; a full vector grows by 16.
    std::vector<DatabaseFeature> observations(40);
    KitVector<BlurDFeature> queries;
    queries.resize(40);
    KitVector<DescriptorMatch> matches;
    for (int i = 0; i < 40; ++i)
    {
        observations[size_t(i)].keyframe = KeyframeHandle{uint16_t(i % 20), uint16_t(100 - i % 20)};
        DescriptorMatch m;
        m.feature = &observations[size_t(i)];
        m.query = &queries[uint64_t(i)];
        matches.pushBack(m);
    }
    KitVector<KeyframeMatchGroup> groups;
    ASSERT_TRUE(GroupMatchesByKeyframe(matches, groups));
    ASSERT_EQ(groups.size(), 20u);
    EXPECT_EQ(groups.capacity(), 32u);  // 16, then 16 more
    for (uint64_t i = 0; i < groups.size(); ++i)
    {
        EXPECT_EQ(groups[i].matches.size(), 2u);
        if (i > 0)
        {
            EXPECT_TRUE(KeyframeKeyLess(groups[i - 1].key, groups[i].key));
        }
    }
    KitVector<KeyframeMatchGroup> copy = groups;  // deep
    copy[0].matches.clear();
    EXPECT_EQ(groups[0].matches.size(), 2u);

    KitVector<KeyframePoseEntry> poses;
    const float a[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3}, b[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6};
    ASSERT_TRUE(SetKeyframePose(poses, key(2, 9, 0), a));
    ASSERT_TRUE(SetKeyframePose(poses, key(1, 4, 0), a));
    ASSERT_TRUE(SetKeyframePose(poses, key(2, 9, 5), b));  // the same keyframe
    ASSERT_EQ(poses.size(), 2u);
    EXPECT_EQ(poses[0].key.id, 4);
    EXPECT_EQ(poses[1].pose[9], 4.0f);
    EXPECT_EQ(poses.capacity(), 16u);
}

TEST(KeyframeMatchGroups, EachPointFeaturePairKeepsItsClosestMatch)
{
    std::vector<DatabaseFeature> points(3);
    for (int i = 0; i < 3; ++i)
        points[size_t(i)].pointId = uint32_t(10 + i);
    std::vector<BlurDFeature> features(2);
    features[0].index = 0;
    features[1].index = 1;
    struct Row
    {
        int point, feature;
        float distance;
    };
    // (10, 0) twice, (11, 1) three times, (12, 0) once.
    const Row rows[] = {{0, 0, 0.09f}, {1, 1, 0.05f}, {0, 0, 0.03f}, {2, 0, 0.07f},
                        {1, 1, 0.02f}, {1, 1, 0.11f}, {1, 0, 0.08f}};
    KeyframeMatchGroup group;
    for (const Row& r : rows)
    {
        DescriptorMatch m;
        m.feature = &points[size_t(r.point)];
        m.query = &features[size_t(r.feature)];
        m.distance = r.distance;
        group.matches.pushBack(m);
    }
    PointFeaturePairSet pairs;
    RemoveDuplicatePairs(group, pairs);
    std::vector<float> kept;
    for (const DescriptorMatch& m : group.matches)
        kept.push_back(m.distance);
    EXPECT_EQ(kept, (std::vector<float>{0.02f, 0.03f, 0.07f, 0.08f}));  // by distance
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_TRUE(pairs.contains({11, 0}));
    EXPECT_FALSE(pairs.contains({11, 2}));
    for (uint64_t i = 1; i < pairs.size(); ++i)
        EXPECT_TRUE(PointFeaturePairLess(pairs[i - 1], pairs[i]));

    // The set's own inserts: sorted place, repeats refused, growth 16 then
    // twice the count.
    PointFeaturePairSet set;
    for (uint64_t i = 0; i < 17; ++i)
        EXPECT_TRUE(set.insert({40 - i, i}));
    EXPECT_FALSE(set.insert({40, 0}));
    EXPECT_EQ(set.capacity(), 32u);
    EXPECT_EQ(set[0].point, 24u);

    const EpipolarSegment segment;
    EXPECT_EQ(segment.key.slot, 0xFFFF);
    EXPECT_EQ(segment.key.identifier, -1);
    EXPECT_EQ(segment.step, -1);
    EXPECT_EQ(segment.feature, ~0ull);
}

TEST(KeyframeVoteGrid, InitRefusesEmptySizesAndRankingKeepsWhatItIsAskedTo)
{
    KeyframeVoteGrid grid;
    const int32_t refused[][5] = {{0, 240, 16, 12, 4}, {320, 0, 16, 12, 4}, {320, 240, 0, 12, 4},
                                  {320, 240, 16, 0, 4}, {320, 240, 16, 12, 0}, {-320, 240, 16, 12, 4}};
    for (const auto& r : refused)
    {
        EXPECT_FALSE(grid.init(3, r[0], r[1], r[2], r[3], r[4])) << r[0] << " " << r[1] << " " << r[2];
        EXPECT_EQ(grid.entryCount(), 0u);
        grid.voteSegment(0, {0, 0}, {100, 100}, 0, 0, 1.0f);  // nothing to vote into, no division
    }
    ASSERT_TRUE(grid.init(4, 320, 240, 16, 12, 4));
    for (uint64_t e = 0; e < 4; ++e)
    {
        EXPECT_EQ(grid.entry(e).key.slot, 0xFFFF);
        grid.entry(e).key.id = uint16_t(e);
    }
    // Entry e gets e + 1 matches voting along the same diagonal.
    for (uint64_t e = 0; e < 4; ++e)
        for (int32_t m = 0; m <= int32_t(e); ++m)
            grid.voteSegment(e, {0, 0}, {100, 100}, 1, m, 1.0f);
    // A row a little above the grid's top truncates to row 0: the segment
    // (40, -30)-(120, 35) spans rows -1 to 1 and columns 2 to 6 (h = 2,
    // l = 4); column 2 gives row -1 (no vote), column 3 row -0.5, that is 0.
    grid.voteSegment(0, {40, -30}, {120, 35}, 3, 9, 0.25f);
    EXPECT_FLOAT_EQ(grid.layer(0, 0, 3, 3).total, 0.25f);
    EXPECT_FLOAT_EQ(grid.layer(0, 0, 2, 3).total, 0.0f);
    struct Row
    {
        uint64_t maxCount;
        float minScore;
        std::vector<uint16_t> ids;
    };
    const Row rows[] = {{0, 0.0f, {3, 2, 1, 0}}, {9, 0.0f, {3, 2, 1, 0}}, {4, 0.0f, {3, 2, 1, 0}},
                        {2, 0.0f, {3, 2}},       {0, 2.5f, {3, 2}},       {0, 9.0f, {}}};
    for (const Row& row : rows)
    {
        const KitVector<KeyframeVoteGrid::Vote> votes = grid.rankKeyframes(row.maxCount, row.minScore);
        std::vector<uint16_t> ids;
        for (const KeyframeVoteGrid::Vote& v : votes)
            ids.push_back(v.key.id);
        EXPECT_EQ(ids, row.ids) << row.maxCount << " " << row.minScore;
        for (uint64_t i = 0; i < votes.size(); ++i)
            EXPECT_FLOAT_EQ(votes[i].score, float(row.ids[i] + 1));
    }
}
}
