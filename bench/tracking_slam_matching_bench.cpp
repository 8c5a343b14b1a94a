// Locating a frame against a map, one core, against plain work or a peer of
// the same run; the relocalisation index against the linear search.

// ---- matching
// Matching a frame against a map, on keypoints of the shared SLAM scenes:
// 1,000 queries through the map's k-means tree (searchSorted, then
// CollectBestMatches over its candidate lists) against brute force (the
// same selection over one list of every observation, the same four-at-once
// distances) over at least 50,000 observations, the tree's recall of brute
// force's six best checked in the run; the small blurred image of a 640 x
// 480 frame against a plain box-average loop over the same boxes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"
#include "Tracking/SLAMTracking/Relocalisation/KMeansTree.h"
#include "Tracking/SLAMTracking/Relocalisation/SmallBlurredImage.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "tests/support/CeresPoseRefinementPeer.h"
#include "tests/support/SlamMatchingMaps.h"
#include "tests/support/SlamScenes.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

constexpr uint64_t kObservations = 50000;
constexpr size_t kQueries = 1000;

struct MatchingScene
{
    SlamDescriptorMap map;
    KMeansTree tree;
    std::vector<BlurDFeature> queries;
    KitVector<ObservationReference> everything;  // brute force's one list
    double recall = 0;
    bool measured = false;
};

MatchingScene& Scene()
{
    static MatchingScene* scene = [] {
        auto* s = new MatchingScene;
        const SlamScene room = SlamScene::Room(3);
        const CameraCalibration camera = SlamCamera();
        // Keyframes every third frame of a long orbit until the map holds
        // enough observations; queries from the frames between them.
        const SlamPath path = MakeSlamPath(SlamPathKind::kSlowOrbit, 600);
        uint32_t nextPoint = 1;
        for (size_t i = 0; i < path.poses.size() && s->map.observations < kObservations; i += 3)
        {
            SlamDescriptorMap one = MakeSlamDescriptorMap(room, camera, {path.poses[i]});
            DescriptorMapKeyframe& keyframe = one.map.keyframes[0];
            const uint16_t k = uint16_t(s->map.map.keyframes.size());
            keyframe.handle = KeyframeHandle{k, uint16_t(k + 1)};
            for (DescriptorMapFeature& f : keyframe.features)
                for (DatabaseFeature& o : f.observations)
                {
                    o.keyframe = keyframe.handle;
                    o.pointId = nextPoint++;
                }
            s->map.map.keyframes.pushBack(keyframe);
            s->map.poses.push_back(path.poses[i]);
            s->map.observations += one.observations;
        }
        s->tree = BuildKMeansTree(s->map.map, 8, 4, 5, 1.35);
        for (size_t i = 1; i < path.poses.size() && s->queries.size() < kQueries; i += 7)
            for (const BlurDFeature& q : SlamFrameQueries(room, camera, path.poses[i]))
                if (s->queries.size() < kQueries)
                    s->queries.push_back(q);
        for (uint64_t k = 0; k < s->map.map.keyframes.size(); ++k)
            for (uint64_t f = 0; f < s->map.map.keyframes[k].features.size(); ++f)
                s->everything.pushBack({uint32_t(f), 0, k});
        return s;
    }();
    return *scene;
}

void BM_TreeSearchAndCollect(benchmark::State& state)
{
    MatchingScene& s = Scene();
    if (s.map.observations < kObservations || s.queries.size() < kQueries)
    {
        state.SkipWithError("the scene has too few observations or queries");
        return;
    }
    KMeansTree::Walk walk;
    KitVector<CandidateList> lists;
    KitVector<uint32_t> counts;
    KitVector<DescriptorMatch> matches;
    if (!s.measured)
    {
        // The tree's kept matches against brute force's six best.
        uint64_t found = 0, wanted = 0;
        for (const BlurDFeature& q : s.queries)
        {
            lists.truncate(0);
            counts.truncate(0);
            matches.truncate(0);
            s.tree.searchSorted(0, q, lists, counts, KMeansTree::Parameters(), &walk);
            CollectBestMatches(s.map.map, q, lists, counts, matches, nullptr, 0.125f);
            std::set<const DatabaseFeature*> got;
            for (const DescriptorMatch& m : matches)
                got.insert(m.feature);
            const std::vector<DescriptorMatch> truth = BruteForceMatches(s.map.map, q, 0.125f, 6);
            for (const DescriptorMatch& t : truth)
                found += got.count(t.feature);
            wanted += truth.size();
        }
        s.recall = wanted > 0 ? double(found) / double(wanted) : 0.0;
        s.measured = true;
    }
    if (s.recall < 0.9)
    {
        char text[80];
        std::snprintf(text, sizeof text, "recall of brute force's six best %.3f, below 0.9", s.recall);
        state.SkipWithError(text);
        return;
    }
    uint64_t candidates = 0;
    for (auto _ : state)
    {
        matches.truncate(0);
        candidates = 0;
        for (const BlurDFeature& q : s.queries)
        {
            lists.truncate(0);
            counts.truncate(0);
            s.tree.searchSorted(0, q, lists, counts, KMeansTree::Parameters(), &walk);
            candidates += CollectBestMatches(s.map.map, q, lists, counts, matches, nullptr, 0.125f);
        }
        orvex::bench::KeepValue(matches.size());
    }
    state.counters["observations"] = double(s.map.observations);
    state.counters["candidates_per_query"] = double(candidates) / double(s.queries.size());
    state.counters["recall"] = s.recall;
    state.counters["matches"] = double(matches.size());
}
BENCHMARK(BM_TreeSearchAndCollect)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_BruteForceCollect(benchmark::State& state)
{
    MatchingScene& s = Scene();
    KitVector<CandidateList> lists;
    KitVector<uint32_t> counts;
    lists.pushBack(s.everything.data());
    counts.pushBack(uint32_t(s.everything.size()));
    KitVector<DescriptorMatch> matches;
    for (auto _ : state)
    {
        matches.truncate(0);
        for (const BlurDFeature& q : s.queries)
            CollectBestMatches(s.map.map, q, lists, counts, matches, nullptr, 0.125f);
        orvex::bench::KeepValue(matches.size());
    }
    state.counters["observations"] = double(s.everything.size());
    state.counters["matches"] = double(matches.size());
}
BENCHMARK(BM_BruteForceCollect)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

struct SmallImageScene
{
    ImageBuffer frame;
    ImageBuffer small;
    SmallBlurredImageWork work;
};

SmallImageScene& SmallScene()
{
    static SmallImageScene* scene = [] {
        auto* s = new SmallImageScene;
        s->frame = RenderGrey(SlamScene::Room(3), SlamCamera(), MakeSlamPath(SlamPathKind::kSlowOrbit, 2).poses[0]);
        s->small.resize({80, 60});
        return s;
    }();
    return *scene;
}

void BM_SmallBlurredImage(benchmark::State& state)
{
    SmallImageScene& s = SmallScene();
    for (auto _ : state)
    {
        BuildSmallBlurredImage(s.work, s.frame, s.small, 0, 3.0f);
        orvex::bench::KeepValue(s.small.row(30)[40]);
    }
}
BENCHMARK(BM_SmallBlurredImage)->Apply(orvex::bench::Measure<300, 3>);

// The same boxes (limits rounded as the downsampler rounds them, the
// border mirrored with the edge repeated) summed pixel by pixel.
void BM_PlainBoxAverage(benchmark::State& state)
{
    SmallImageScene& s = SmallScene();
    const int32_t W = s.frame.width(), H = s.frame.height(), w = 80, h = 60;
    const float sx = float(W) / w, sy = float(H) / h, hx = sx * 1.5f, hy = sy * 1.5f;
    auto mirror = [](int32_t i, int32_t n) { return i < 0 ? -1 - i : i >= n ? 2 * n - 1 - i : i; };
    std::vector<int32_t> c0(w), c1(w), r0(h), r1(h);
    for (int32_t j = 0; j < w; ++j)
    {
        c0[size_t(j)] = int32_t(std::trunc(sx * (j + 0.5f) - hx + 0.5f));
        c1[size_t(j)] = int32_t(std::trunc(sx * (j + 0.5f) + hx + 0.5f));
    }
    for (int32_t i = 0; i < h; ++i)
    {
        r0[size_t(i)] = int32_t(std::trunc(sy * (i + 0.5f) - hy + 0.5f));
        r1[size_t(i)] = int32_t(std::trunc(sy * (i + 0.5f) + hy + 0.5f));
    }
    for (auto _ : state)
    {
        for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j)
            {
                uint32_t sum = 0;
                for (int32_t y = r0[size_t(i)]; y < r1[size_t(i)]; ++y)
                {
                    const uint8_t* row = s.frame.row(mirror(y, H));
                    for (int32_t x = c0[size_t(j)]; x < c1[size_t(j)]; ++x)
                        sum += row[mirror(x, W)];
                }
                s.small.row(i)[j] =
                    uint8_t(sum / uint32_t((c1[size_t(j)] - c0[size_t(j)]) * (r1[size_t(i)] - r0[size_t(i)])));
            }
        orvex::bench::KeepValue(s.small.row(30)[40]);
    }
}
BENCHMARK(BM_PlainBoxAverage)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_FASTER("BM_TreeSearchAndCollect", "BM_BruteForceCollect", 5.0);
ORVEX_BENCH_TARGET_WITHIN("BM_SmallBlurredImage", "BM_PlainBoxAverage", 2.0);


// ---- the pose refiner against Ceres
// PoseRefinerGN::refine on 300 inliers (about a pixel of noise at a
// 500-pixel focal length, the start 3.3 degrees and 3.5 cm off; scale from
// the median at every step, 5 to 10 steps) faster than Ceres minimising the
// same Tukey-weighted reprojection cost from the same start (the scale rule
// applied between rounds of at most 10 iterations, dense, one thread), its
// final cost within 1% of Ceres's (checked in the run).
namespace
{
using namespace VRIX;

struct RefinerProblem
{
    orvex::test::PoseRefinementProblem peer;  // weights all 1
    KitVector<PoseCorrespondence> correspondences;
    KitVector<uint32_t> indices;
};

const RefinerProblem& RefinerData()
{
    static const RefinerProblem data = [] {
        RefinerProblem r;
        r.peer = orvex::test::MakePoseRefinementProblem(300, 0.002f, 0, 7);
        for (uint64_t i = 0; i < r.peer.measurements.size(); ++i)
        {
            const PointMeasurement& m = r.peer.measurements[i];
            PoseCorrespondence c{};
            for (int k = 0; k < 3; ++k)
                c.point[k] = m.world[k];
            c.observed[0] = m.x;
            c.observed[1] = m.y;
            r.correspondences.pushBack(c);
            r.indices.pushBack(uint32_t(i));
            r.peer.weights[i] = 1.0f;
        }
        return r;
    }();
    return data;
}

void BM_PoseRefinerGN300(benchmark::State& state)
{
    const RefinerProblem& p = RefinerData();
    PoseRefinerGN refiner;
    for (auto _ : state)
        orvex::bench::KeepValue(refiner.refine(p.peer.start, p.correspondences.data(), p.indices));
    orvex::test::CeresPoseRefinement peer(p.peer.start, p.peer, 0.0, 10);
    const double ceres = peer.solve();
    const double ours = orvex::test::TukeyPoseCost(refiner.pose, p.peer, peer.scale);
    state.counters["percentAboveCeres"] = 100.0 * (ours / ceres - 1.0);
    state.counters["steps"] = double(refiner.steps);
    if (!(ours <= 1.01 * ceres))
        state.SkipWithError("the final cost is more than 1% above Ceres's");
}
BENCHMARK(BM_PoseRefinerGN300)->Apply(orvex::bench::Measure<300, 3>);

void BM_CeresPoseRefiner300(benchmark::State& state)
{
    const RefinerProblem& p = RefinerData();
    orvex::test::CeresPoseRefinement peer(p.peer.start, p.peer, 0.0, 10);
    for (auto _ : state)
    {
        peer.reset(p.peer.start);
        orvex::bench::KeepValue(peer.solve());
    }
    state.counters["rounds"] = double(peer.rounds);
}
BENCHMARK(BM_CeresPoseRefiner300)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_FASTER("BM_PoseRefinerGN300", "BM_CeresPoseRefiner300", 1.0);

// ---- the relocalisation index
// 500 live features matched against an entry of 100 keyframes of 1,000
// features each (100,000 postings, drawn near the built-in vocabulary's
// words as real descriptors fall into them) through the keyframe database's
// search tree (the leaves near each query, then the same selection) at
// least 20x faster than the linear search over the same features; the
// entry's activation (every feature descended to its leaf and posted)
// within 1.3x of the same insertNearest calls made on the tree directly;
// the BlurD descriptor of a patch within 1.5x of the detector's descriptor
// path on the same patches.
namespace
{
using namespace VRIX;

constexpr uint32_t kIndexKeyframes = 100;
constexpr uint32_t kIndexFeatures = 1000;
constexpr size_t kIndexQueries = 500;

struct IndexScene
{
    KeyframeDatabase database;
    MapHandle handle = 0;
    std::vector<BlurDFeature> queries;
};

void Perturb(const int8_t* from, int8_t* to, std::mt19937& random, int spread)
{
    std::uniform_int_distribution<int> noise(-spread, spread);
    for (int i = 0; i < kBlurDBytes; ++i)
        to[i] = int8_t(std::clamp(int(from[i]) + noise(random), -127, 127));
}

IndexScene& Index()
{
    static IndexScene* scene = [] {
        auto* s = new IndexScene;
        s->database.init();
        KitLockGuard<KitMutex> guard(s->database.lock());
        KeyframeDatabaseEntry* entry = s->database.addEntryWithNewHandle();
        s->handle = entry->handle;
        const SearchTree& tree = s->database.tree();
        std::mt19937 random(17);
        std::uniform_int_distribution<uint32_t> word(0, uint32_t(tree.leafCount() - 1));
        for (uint32_t k = 0; k < kIndexKeyframes; ++k)
        {
            DatabaseKeyframe& r = entry->records[k];
            r.inUse = 1;
            r.handle = KeyframeHandle{uint16_t(k), uint16_t(k)};
            for (uint32_t i = 0; i < kIndexFeatures; ++i)
            {
                DatabaseFeature f;
                Perturb(tree.leaf(word(random)).descriptor, f.descriptor, random, 12);
                f.inverseNorm = SearchTreeInverseNorm(f.descriptor);
                f.keyframe = r.handle;
                f.flag = 1;
                f.observation = i;
                r.observations.pushBack(KeyframeObservationRecord{{i, i}, 1});
                r.features.pushBack(f);
            }
        }
        // Queries near stored features (a live view of the same points).
        std::uniform_int_distribution<uint32_t> keyframe(0, kIndexKeyframes - 1), feature(0, kIndexFeatures - 1);
        for (size_t q = 0; q < kIndexQueries; ++q)
        {
            const DatabaseFeature& f = entry->records[keyframe(random)].features[feature(random)];
            BlurDFeature b;
            Perturb(f.descriptor, b.descriptor, random, 6);
            b.inverseNorm = SearchTreeInverseNorm(b.descriptor);
            b.index = int64_t(q);
            s->queries.push_back(b);
        }
        s->database.activate(s->handle);
        return s;
    }();
    return *scene;
}

void BM_IndexQuery500(benchmark::State& state)
{
    IndexScene& s = Index();
    KitLockGuard<KitMutex> guard(s.database.lock());
    KitVector<KMeansTree::DatabaseList> lists;
    KitVector<uint32_t> leaves;
    KitVector<DescriptorMatch> matches;
    for (auto _ : state)
    {
        matches.truncate(0);
        for (const BlurDFeature& q : s.queries)
        {
            KMeansTree::searchIndex(s.database, q, lists, leaves);
            CollectBestMatches(q, lists, matches, nullptr, 0.125f);
        }
        orvex::bench::KeepValue(matches.size());
    }
    state.counters["matches"] = double(matches.size());
}
BENCHMARK(BM_IndexQuery500)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_LinearSearch500(benchmark::State& state)
{
    IndexScene& s = Index();
    KitLockGuard<KitMutex> guard(s.database.lock());
    KitVector<KMeansTree::DatabaseList> lists;
    KitVector<DescriptorMatch> matches;
    for (auto _ : state)
    {
        matches.truncate(0);
        lists.truncate(0);
        KMeansTree::searchDatabase(s.database, lists);
        for (const BlurDFeature& q : s.queries)
            CollectBestMatches(q, lists, matches, nullptr, 0.125f);
        orvex::bench::KeepValue(matches.size());
    }
    state.counters["matches"] = double(matches.size());
}
BENCHMARK(BM_LinearSearch500)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

// Each activation starts from features without a leaf, as a freshly filled
// entry's are (the reset and the deactivation outside the timing).
void BM_ActivateEntry100(benchmark::State& state)
{
    IndexScene& s = Index();
    KitLockGuard<KitMutex> guard(s.database.lock());
    KeyframeDatabaseEntry* entry = s.database.findEntry(s.handle);
    for (auto _ : state)
    {
        state.PauseTiming();
        s.database.deactivate(s.handle);
        for (uint32_t k = 0; k < kIndexKeyframes; ++k)
            for (DatabaseFeature& f : entry->records[k].features)
                f.leaf = -1;
        state.ResumeTiming();
        s.database.activate(s.handle);
    }
    orvex::bench::KeepValue(s.database.indexedFeatureCount());
}
BENCHMARK(BM_ActivateEntry100)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);

void BM_InsertNearestDirect100(benchmark::State& state)
{
    IndexScene& s = Index();
    KitLockGuard<KitMutex> guard(s.database.lock());
    const KeyframeDatabaseEntry* entry = s.database.findEntry(s.handle);
    SearchTree tree;
    tree.loadBuiltIn();
    for (auto _ : state)
    {
        state.PauseTiming();
        tree.setUpPools(16, 2.0f, 1.5f);
        state.ResumeTiming();
        for (uint32_t k = 0; k < kIndexKeyframes; ++k)
        {
            const DatabaseKeyframe& r = entry->records[k];
            for (uint64_t i = 0; i < r.features.size(); ++i)
            {
                SearchTreePosting p;
                p.keyframe = r.handle;
                p.featureIndex = int16_t(i);
                p.map = s.handle;
                p.entrySlot = 0;
                orvex::bench::KeepValue(tree.insertNearest(r.features[i].descriptor, r.features[i].inverseNorm, p, nullptr));
            }
        }
    }
}
BENCHMARK(BM_InsertNearestDirect100)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<500, 3>);
}

// A textured image and the patch centres both descriptor paths take.
struct DescribeScene
{
    ImageBuffer image;
    std::vector<std::pair<int32_t, int32_t>> centres;
    KeyframeDatabase database;
    DetectionKeypointExtractor extractor;
};

DescribeScene& Describing()
{
    static DescribeScene* scene = [] {
        auto* s = new DescribeScene;
        s->database.init();
        s->extractor.buildTables();
        s->image.resize(KitSize{640, 480});
        for (int32_t y = 0; y < 480; ++y)
            for (int32_t x = 0; x < 640; ++x)
                s->image.row(y)[x] = uint8_t(128 + 60 * std::sin(x * 0.31 + y * 0.05) * std::cos(y * 0.23 - x * 0.02) +
                                             30 * std::sin((x ^ y) * 0.7));
        for (int32_t y = 20; y < 460; y += 11)
            for (int32_t x = 20; x < 620; x += 13)
                s->centres.emplace_back(x, y);
        return s;
    }();
    return *scene;
}

// The database's BlurD path per patch (orientation, the table's samples,
// the descriptor) on the blurred image.
void BM_BlurDDescribePatches(benchmark::State& state)
{
    DescribeScene& s = Describing();
    KitLockGuard<KitMutex> guard(s.database.lock());
    const ImageBuffer& blurred = s.database.blurred(s.image);
    int8_t descriptor[kBlurDBytes];
    for (auto _ : state)
    {
        uint64_t made = 0;
        for (const auto& c : s.centres)
        {
            float inverse = 0;
            int16_t orientation = 0;
            made += s.database.describe(blurred, c.first, c.second, descriptor, inverse, orientation);
        }
        orvex::bench::KeepValue(made);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.centres.size()));
}
BENCHMARK(BM_BlurDDescribePatches)->Apply(orvex::bench::Measure<300, 3>);

// The detector's path on the same patches of the same blurred image: the
// neighbourhood copied, its orientation, the rotated 17 x 17 samples, the
// descriptor.
void BM_DetectorDescribePatches(benchmark::State& state)
{
    DescribeScene& s = Describing();
    KitLockGuard<KitMutex> guard(s.database.lock());
    const ImageBuffer& blurred = s.database.blurred(s.image);
    uint8_t patch[25 * 25];
    uint8_t normalised[17 * 17 + 16];
    int8_t descriptor[36];
    for (auto _ : state)
    {
        uint64_t made = 0;
        for (const auto& c : s.centres)
        {
            for (int32_t r = 0; r < 25; ++r)
                std::memcpy(patch + r * 25, blurred.row(c.second - 12 + r) + c.first - 12, 25);
            const int32_t orientation = DetectionKeypointExtractor::measureOrientation(patch, kMinOrientationMagnitude);
            if (orientation < 0)
                continue;
            s.extractor.normalisePatch(patch, orientation, normalised);
            float inverse = 0;
            made += s.extractor.describe(normalised, descriptor, inverse);
        }
        orvex::bench::KeepValue(made);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.centres.size()));
}
BENCHMARK(BM_DetectorDescribePatches)->Apply(orvex::bench::Measure<300, 3>);

ORVEX_BENCH_TARGET_FASTER("BM_IndexQuery500", "BM_LinearSearch500", 20.0);
ORVEX_BENCH_TARGET_WITHIN("BM_BlurDDescribePatches", "BM_DetectorDescribePatches", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_ActivateEntry100", "BM_InsertNearestDirect100", 1.3);
