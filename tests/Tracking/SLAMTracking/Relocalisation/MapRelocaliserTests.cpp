// The map relocaliser: its database's descriptors and entries, the vote
// grid and match selection it relies on, the count rules of a search over
// crafted features, the live maps' hooks, and the main road: a frame of a
// room relocalised against the right one of three stored maps.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Tracking/Base/KitTime.h"
#include "Tracking/SLAMTracking/Relocalisation/KMeansTree.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMTracking/Relocalisation/KeyframeVoteGrid.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"
#include "tests/support/RelocalisationMaps.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TempFolderTest.h"

namespace
{
using namespace VRIX;
using orvex::test::SlamPose;

CameraCalibration FlatCamera(float width, float height, float focal)
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({width, height}, {focal, focal}, {width / 2, height / 2}, none);
    return camera;
}

TEST(KeyframeDatabase, PatchesNeedRoomOrientationAndContrast)
{
    KeyframeDatabase database;
    ASSERT_TRUE(database.init());
    ImageBuffer ramp;
    ramp.resize(KitSize{60, 60});
    ImageBuffer flat;
    flat.resize(KitSize{60, 60});
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
        {
            ramp.row(y)[x] = uint8_t(2 * x + y);
            flat.row(y)[x] = 90;
        }
    int8_t d[kBlurDBytes];
    float inverseNorm = 0;
    int16_t orientation = 0;
    // The 25 x 25 patch must lie strictly inside: X = 12 and X = W - 12 are
    // refused, 13 is taken.
    EXPECT_FALSE(database.describe(ramp, 12, 30, d, inverseNorm, orientation));
    EXPECT_FALSE(database.describe(ramp, 48, 30, d, inverseNorm, orientation));
    EXPECT_FALSE(database.describe(ramp, 30, 12, d, inverseNorm, orientation));
    ASSERT_TRUE(database.describe(ramp, 13, 30, d, inverseNorm, orientation));
    EXPECT_GT(inverseNorm, 0.0f);
    // A ramp rising right and down: atan2(-1, 2) is 0.4636 rad below the x
    // axis, orientation 1024 - 75.
    EXPECT_NEAR(orientation, 949, 1);
    EXPECT_NEAR(BlurDDistance(d, inverseNorm, d, inverseNorm), 0.0f, 1e-5f);
    // No gradient: no orientation, no feature.
    EXPECT_FALSE(database.describe(flat, 30, 30, d, inverseNorm, orientation));
    // The table angle turns the patch back by its orientation.
    const int32_t angles[][2] = {{0, 0}, {1, 0}, {4, 255}, {512, 128}, {1023, 0}};
    for (const auto& row : angles)
        EXPECT_EQ(KeyframeDatabase::tableAngle(row[0]), row[1]) << row[0];
}

TEST(KeyframeDatabase, ARotatedPatchKeepsItsDescriptor)
{
    KeyframeDatabase database;
    ASSERT_TRUE(database.init());
    // Blobs of a seeded texture, and the same image turned by 90 degrees.
    std::mt19937 random(5);
    ImageBuffer image, turned;
    image.resize(KitSize{64, 64});
    turned.resize(KitSize{64, 64});
    std::uniform_real_distribution<double> phase(0, 6.28);
    const double p1 = phase(random), p2 = phase(random);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.row(y)[x] = uint8_t(128 + 60 * std::sin(x * 0.31 + p1) * std::cos(y * 0.23 + p2) + 0.8 * (x - 32));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            turned.row(y)[x] = image.row(x)[63 - y];
    int8_t a[kBlurDBytes], b[kBlurDBytes];
    float na = 0, nb = 0;
    int16_t oa = 0, ob = 0;
    ASSERT_TRUE(database.describe(image, 32, 31, a, na, oa));
    ASSERT_TRUE(database.describe(turned, 31, 31, b, nb, ob));
    EXPECT_NEAR(((oa - ob) % 1024 + 1024) % 1024, 768, 8);  // a quarter turn apart
    EXPECT_LT(BlurDDistance(a, na, b, nb), 0.125f);
}

TEST(KeyframeVoteGrid, SegmentsVoteOncePerColumnAndMatch)
{
    KeyframeVoteGrid grid;
    ASSERT_TRUE(grid.init(2, 320, 240, 16, 12, 4));
    // Within one grid row, within one grid column: no vote.
    grid.voteSegment(0, {5, 25}, {300, 30}, 0, 0, 1.0f);
    grid.voteSegment(0, {25, 5}, {30, 230}, 0, 1, 1.0f);
    EXPECT_TRUE(grid.rankKeyframes(0, 0.5f).empty());
    // A diagonal votes in the columns it spans; the same match twice counts
    // once, another match adds.
    grid.voteSegment(1, {0, 0}, {100, 100}, 2, 7, 1.0f);
    grid.voteSegment(1, {0, 0}, {100, 100}, 2, 7, 1.0f);
    grid.voteSegment(1, {0, 0}, {100, 100}, 2, 8, 0.5f);
    EXPECT_FLOAT_EQ(grid.layer(1, 1, 1, 2).total, 1.5f);
    EXPECT_EQ(grid.layer(1, 1, 1, 2).matches.size(), 2u);
    // Ends outside the image: only the part inside votes, no crash.
    grid.voteSegment(1, {-400, -300}, {900, 700}, 1, 3, 1.0f);
    KitVector<KeyframeVoteGrid::Peak> peaks;
    grid.peaks(1.0f, peaks);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_EQ(peaks[0].vote, 0.0f);
    EXPECT_FLOAT_EQ(peaks[1].vote, 1.5f);
    EXPECT_EQ(peaks[1].layer, 2);
    const KitVector<KeyframeVoteGrid::Vote> votes = grid.rankKeyframes(0, 0.0f);
    ASSERT_EQ(votes.size(), 2u);
    EXPECT_FLOAT_EQ(votes[0].score, 1.5f);
    EXPECT_EQ(grid.rankKeyframes(1, 0.0f).size(), 1u);

    // Clipping to the image's rectangle.
    const float rect[4] = {0, 319, 0, 239};
    float a[2] = {-10, 120}, b[2] = {400, 120};
    ASSERT_TRUE(ClipSegment(rect, a, b));
    EXPECT_FLOAT_EQ(a[0], 0);
    EXPECT_FLOAT_EQ(b[0], 319);
    float c[2] = {-10, -5}, e[2] = {-1, 300};
    EXPECT_FALSE(ClipSegment(rect, c, e));
    float n[2] = {NAN, 1}, m[2] = {3, 4};
    EXPECT_FALSE(ClipSegment(rect, n, m));
}

// Candidate features whose descriptor sits at a known distance from the
// query's: the first byte carries the whole query, the second a part
// orthogonal to it.
DatabaseFeature FeatureAt(float distance)
{
    DatabaseFeature f;
    const double c = 1.0 - distance / 2.0, s = std::sqrt(std::max(0.0, 1.0 - c * c));
    f.descriptor[0] = int8_t(std::lround(100 * c));
    f.descriptor[1] = int8_t(std::lround(100 * s));
    f.inverseNorm = 1.0f / std::sqrt(float(f.descriptor[0] * f.descriptor[0] + f.descriptor[1] * f.descriptor[1]));
    f.flag = 1;
    return f;
}

TEST(KMeansTree, TheSixClosestAreKeptTheRestAreRunnersUp)
{
    BlurDFeature query;
    query.descriptor[0] = 100;
    query.inverseNorm = 0.01f;
    struct Row
    {
        int count;
        uint64_t kept;
        uint64_t extras;
    };
    for (const Row& row : {Row{6, 6, 0}, Row{7, 6, 1}, Row{9, 6, 3}})
    {
        KitVector<DatabaseFeature> features;
        for (int i = 0; i < row.count; ++i)
            features.pushBack(FeatureAt(0.1f - 0.01f * i));  // discovered worst first
        features.pushBack(FeatureAt(0.5f));                  // beyond the threshold
        // Stored lengths that are wrong (a hostile map): a distance far below
        // 0, or none, matches nothing.
        for (float wrong : {1e20f, -1e20f, float(NAN), float(INFINITY)})
        {
            DatabaseFeature bad = FeatureAt(0.05f);
            bad.inverseNorm = wrong;
            features.pushBack(bad);
        }
        DatabaseFeature inactive = FeatureAt(0.0f);
        inactive.observation = 1;
        features.pushBack(inactive);  // its observation is switched off
        KitVector<KeyframeObservationRecord> observations;
        observations.resize(2);
        observations[1].active = 0;
        KitVector<KMeansTree::DatabaseList> lists;
        lists.pushBack({features.data(), &observations, uint32_t(features.size())});
        KitVector<DescriptorMatch> kept, extras;
        EXPECT_EQ(CollectBestMatches(query, lists, kept, &extras, 0.125f), features.size());
        ASSERT_EQ(kept.size(), row.kept) << row.count;
        EXPECT_EQ(extras.size(), row.extras);
        for (const DescriptorMatch& m : kept)
            EXPECT_EQ(m.matchCount, uint64_t(row.count));
        if (row.count == 6)
            EXPECT_GT(kept[0].distance, kept[5].distance);  // discovery order
        else
            EXPECT_LE(kept[5].distance, extras[0].distance);  // the closest kept
    }
}

// ---- crafted searches: n true points seen by one keyframe record of a map,
// and queries with their descriptors at their true image places

constexpr float kQueryPose[12] = {0.9950042f, 0, -0.0998334f, 0, 1, 0, 0.0998334f, 0, 0.9950042f, 0.05f, -0.02f, 0.1f};

struct CraftedMaps
{
    SLAMConfiguration configuration;
    std::unique_ptr<MapRelocaliser> relocaliser;
    KitVector<BlurDFeature> queries;
    std::mt19937 random{11};
    uint32_t nextPoint = 1;

    explicit CraftedMaps(const SLAMConfiguration& c = {}) : configuration(c)
    {
        relocaliser.reset(new MapRelocaliser(configuration));
        relocaliser->setCalibration(FlatCamera(640, 480, 500));
    }
    void addMap(MapHandle handle)
    {
        ASSERT_TRUE(relocaliser->addMap(handle, 0, KitString("crafted")));
        ASSERT_TRUE(relocaliser->activateMap(handle));
        KeyframeDatabase& db = relocaliser->database();
        KitLockGuard<KitMutex> guard(db.lock());
        DatabaseKeyframe& r = db.findEntry(handle)->records[0];
        r.inUse = 1;
        r.handle = KeyframeHandle{0, 1};
        r.intrinsics[0] = r.intrinsics[1] = 500;
        r.intrinsics[2] = 320;
        r.intrinsics[3] = 240;
    }
    // n points of the map, each matched by one query; duplicate: the last
    // ones also get a second stored feature of the same point and query.
    // Written into the stored entry while it is out of the index, which
    // then posts them.
    void addPoints(MapHandle handle, int n, int duplicated = 0)
    {
        KeyframeDatabase& db = relocaliser->database();
        KitLockGuard<KitMutex> guard(db.lock());
        ASSERT_TRUE(db.deactivate(handle));
        KeyframeDatabaseEntry* entry = db.findEntry(handle);
        DatabaseKeyframe& r = entry->records[0];
        std::uniform_real_distribution<float> spread(-1.0f, 1.0f), depth(2.0f, 4.0f), byte(-100.0f, 100.0f);
        for (int i = 0; i < n; ++i)
        {
            DatabaseFeature f;
            f.point[0] = spread(random);
            f.point[1] = spread(random) * 0.7f;
            f.point[2] = depth(random);
            f.pointId = nextPoint++;
            f.keyframe = r.handle;
            f.entry = handle;
            f.flag = 1;
            f.observation = uint32_t(r.observations.size());
            int32_t norm = 0;
            for (int8_t& b : f.descriptor)
            {
                b = int8_t(byte(random));
                norm += b * b;
            }
            f.inverseNorm = 1.0f / std::sqrt(float(norm));
            r.observations.pushBack(KeyframeObservationRecord{{f.pointId, f.pointId}, 1});
            r.features.pushBack(f);
            if (i >= n - duplicated)
                r.features.pushBack(f);
            BlurDFeature q;
            std::copy(f.descriptor, f.descriptor + kBlurDBytes, q.descriptor);
            q.inverseNorm = f.inverseNorm;
            const float* R = kQueryPose;
            const float* X = f.point;
            const float xc = R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + R[9];
            const float yc = R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + R[10];
            const float zc = R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + R[11];
            q.nx = xc / zc;
            q.ny = yc / zc;
            q.x = 320 + 500 * q.nx;
            q.y = 240 + 500 * q.ny;
            queries.pushBack(q);
        }
        entry->nextPointId = nextPoint;
        ASSERT_TRUE(db.activate(handle));
    }
    bool run() { return relocaliser->relocaliseFeatures(queries, 640, 480); }
};

TEST(MapRelocaliser, MatchCountsDecideWhichMapsAreSolved)
{
    const MapHandle a = MakeMapHandle(5, 2), b = MakeMapHandle(9, 1);
    struct Row
    {
        const char* name;
        int inA, inB, duplicatedInA;
        uint8_t prune;
        bool found;
    };
    const Row rows[] = {
        {"24 matches end the search", 24, 0, 0, 0, false},
        {"25 in one map reach the solver", 25, 0, 0, 0, true},
        {"20 of 25 in a map are too few", 20, 5, 0, 0, false},
        {"25 with 5 repeated pairs: solved unpruned", 20, 0, 5, 0, true},
        {"25 with 5 repeated pairs: 20 once pruned", 20, 0, 5, 1, false},
    };
    for (const Row& row : rows)
    {
        SLAMConfiguration c;
        c.relocalisation.pruneSwitch = row.prune;
        CraftedMaps maps(c);
        maps.addMap(a);
        maps.addMap(b);
        maps.addPoints(a, row.inA, row.duplicatedInA);
        maps.addPoints(b, row.inB);
        EXPECT_EQ(maps.run(), row.found) << row.name;
        if (!row.found)
        {
            EXPECT_TRUE(maps.relocaliser->results().empty()) << row.name;
            continue;
        }
        ASSERT_EQ(maps.relocaliser->results().size(), 1u) << row.name;
        for (int k = 0; k < 12; ++k)
            EXPECT_NEAR(maps.relocaliser->results()[0].pose[k], kQueryPose[k], 1e-3) << row.name << " " << k;
    }

    // Two solved maps come out by generation, then id: b (generation 1)
    // before a (generation 2), whatever the order of the entries.
    CraftedMaps two;
    two.addMap(a);
    two.addMap(b);
    two.addPoints(a, 30);
    two.addPoints(b, 30);
    ASSERT_TRUE(two.run());
    ASSERT_EQ(two.relocaliser->results().size(), 2u);
    EXPECT_EQ(two.relocaliser->results()[0].map, b);
    EXPECT_EQ(two.relocaliser->results()[1].map, a);
    // An inactive map is not searched.
    ASSERT_TRUE(two.relocaliser->deactivateMap(a));
    ASSERT_TRUE(two.run());
    ASSERT_EQ(two.relocaliser->results().size(), 1u);
    EXPECT_EQ(two.relocaliser->results()[0].map, b);

    // The solver's sample pool.
    const uint64_t pools[][2] = {{25, 25}, {479, 60}, {480, 60}, {800, 100}};
    for (const auto& p : pools)
        EXPECT_EQ(MapRelocaliser::solverPoolSize(p[0]), p[1]) << p[0];
}

TEST(MapRelocaliser, RefusalsBeforeAnySearch)
{
    const MapHandle a = MakeMapHandle(3, 1);
    // No calibration.
    SLAMConfiguration plain;
    MapRelocaliser bare(plain);
    ASSERT_TRUE(bare.addMap(a, 0, KitString("m")));
    KitVector<BlurDFeature> none;
    EXPECT_FALSE(bare.relocaliseFeatures(none, 640, 480));
    // Dumping together with voting, pruning, the extra switch or the
    // solver's one-identity rule is refused; dumping alone is not.
    for (int k = 0; k < 5; ++k)
    {
        SLAMConfiguration c;
        c.relocalisation.dumpSwitch = 1;
        c.relocalisation.dumpFolder = KitString("/nonexistent-folder");  // cannot be created: skipped
        (k == 0 ? c.relocalisation.voteSwitch : k == 1 ? c.relocalisation.pruneSwitch
                 : k == 2 ? c.relocalisation.extraSwitch : k == 3 ? c.relocalisation.solverSwitchB
                 : c.relocalisation.coarseLevel) = 1;
        CraftedMaps maps(c);
        maps.addMap(a);
        maps.addPoints(a, 30);
        EXPECT_EQ(maps.run(), k == 4) << k;
    }
    // Matching switched off finds nothing.
    SLAMConfiguration off;
    off.relocalisation.matchSwitch = 0;
    CraftedMaps maps(off);
    maps.addMap(a);
    maps.addPoints(a, 30);
    EXPECT_FALSE(maps.run());
}

TEST(MapRelocaliser, EntriesByHandleNamesDescriptionsAndNumbers)
{
    SLAMConfiguration c;
    MapRelocaliser r(c);
    const MapHandle a = MakeMapHandle(1, 4), b = MakeMapHandle(2, 7);
    EXPECT_EQ(r.mapName(a), "SLAMMap");
    EXPECT_EQ(r.mapDescription(a), "");
    KitVector<TaggedByteArray> names;
    r.activeMapNames(names);
    EXPECT_TRUE(names.empty());
    ASSERT_TRUE(r.addMap(a, 0, KitString("kitchen")));
    EXPECT_FALSE(r.addMap(a, 0, KitString("again")));
    EXPECT_EQ(r.mapName(a), "kitchen");
    ASSERT_TRUE(r.loadMap(
        [&](KeyframeDatabase& db, MapHandle& loaded) {
            KeyframeDatabaseEntry* e = db.createEntry(b, 0);
            e->name = KitString("hall");
            loaded = b;
            return true;
        },
        KitString("from a package")));
    EXPECT_FALSE(r.loadMap([](KeyframeDatabase&, MapHandle&) { return false; }, KitString("x")));
    EXPECT_EQ(r.mapDescription(b), "from a package");
    ASSERT_TRUE(r.activateMap(b));
    ASSERT_TRUE(r.activateMap(a));
    EXPECT_EQ(r.activeMapCount(), 2u);
    r.activeMapNames(names);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].tag(), 4);
    EXPECT_EQ(names[0].text(), "kitchen");
    EXPECT_EQ(names[1].tag(), 7);
    // An active entry is neither removed nor cleared in place: clearing
    // deactivates it first.
    EXPECT_FALSE(r.removeMap(a));
    EXPECT_FALSE(r.removeMap(MakeMapHandle(9, 9)));
    EXPECT_FALSE(r.clearMap(MakeMapHandle(9, 9)));
    EXPECT_TRUE(r.clearMap(a));
    EXPECT_FALSE(r.isMapActive(a));
    EXPECT_TRUE(r.removeMap(a));
    EXPECT_EQ(r.mapName(a), "SLAMMap");
    // Numbers: the slot comes back; a clear with another number keeps it.
    EXPECT_EQ(r.setMapNumber(b, 12), 0);
    EXPECT_EQ(r.setMapNumber(a, 12), -1);
    r.clearMapNumber(b, 13);
    {
        KitLockGuard<KitMutex> guard(r.database().lock());
        EXPECT_EQ(r.database().findEntry(b)->mapNumber, 12);
    }
    r.clearMapNumber(b, 12);
    KitLockGuard<KitMutex> guard(r.database().lock());
    EXPECT_EQ(r.database().findEntry(b)->mapNumber, KeyframeDatabaseEntry::kNoMapNumber);
}

// ---- live maps

TEST(MapRelocaliser, LiveMapsStayInStepThroughTheHooks)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(3);
    const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    orvex::test::RelocalisationRig rig(camera);
    SLAMConfiguration c;
    SmartPtr<MapRelocaliser> held(new MapRelocaliser(c));
    ASSERT_TRUE(rig.store().addMapListener(held.get()));
    MapRelocaliser& r = *held;
    const MapHandle map = rig.createMap();
    ASSERT_TRUE(r.addMap(map, 0, KitString("live")));
    r.setMapNumber(map, uint16_t(map & 0xFFFF));
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 12);
    const KeyframeHandle k0 = rig.addKeyframe(map, scene, path.poses[0]);
    const KeyframeHandle k1 = rig.addKeyframe(map, scene, path.poses[6]);
    ASSERT_TRUE(k0.valid() && k1.valid());
    auto record = [&](KeyframeHandle k) {
        KitLockGuard<KitMutex> guard(r.database().lock());
        const DatabaseKeyframe& rec = r.database().findEntry(map)->records[k.slot];
        return rec.inUse && rec.handle == k;
    };
    // Both keyframes reached the entry through the hooks.
    EXPECT_TRUE(record(k0));
    EXPECT_TRUE(record(k1));
    // Their points came after the keyframe's hook: the refill takes them.
    SLAMMap* live = rig.store().findMap(map);
    ASSERT_NE(live, nullptr);
    uint64_t features = 0;
    MapPointHandle shared{};
    rig.backend->visitMap(map, [&](SLAMMap& m) {
        ASSERT_TRUE(r.updateMapFromSLAMMap(map, 0, m));
        m.points.forEach([&](const SmartPtr<MapPoint>& p) { shared = p->handle; });
    });
    {
        KitLockGuard<KitMutex> guard(r.database().lock());
        const KeyframeDatabaseEntry& e = *r.database().findEntry(map);
        features = e.records[k0.slot].features.size() + e.records[k1.slot].features.size();
        EXPECT_GT(e.nextPointId, 1u);
        EXPECT_GT(std::fabs(e.centroid[2]), 0.1f);
    }
    EXPECT_GT(features, 50u);
    // A point switched off reaches every observation of it.
    rig.backend->visitMap(map, [&](SLAMMap& m) { m.points.invalidatePoint(shared); });
    {
        KitLockGuard<KitMutex> guard(r.database().lock());
        uint64_t seen = 0;
        for (const DatabaseKeyframe& rec : r.database().findEntry(map)->records)
            for (const KeyframeObservationRecord& o : rec.observations)
                if (o.point[0] == shared.slot && o.point[1] == shared.id)
                {
                    ++seen;
                    EXPECT_EQ(o.active, 0);
                }
        EXPECT_GE(seen, 1u);
    }
    // Removing a keyframe whose tag no record has changes nothing; removing
    // k0 empties its record.
    r.onKeyframeRemoved(live, KeyframeHandle{0, 900});
    EXPECT_TRUE(record(k0));
    rig.backend->visitMap(map, [&](SLAMMap& m) { m.keyframes.remove(k0); });
    EXPECT_FALSE(record(k0));
    EXPECT_TRUE(record(k1));
    // A keyframe at index 600 without a pyramid (nothing to describe) leaves
    // the entry unchanged, by the hook and by the refill alike.
    rig.backend->visitMap(map, [&](SLAMMap& m) {
        Keyframe* far = new Keyframe;
        far->handle.id = 600;
        m.keyframes.insert(SmartPtr<Keyframe>(far), 600);
        r.onKeyframeAdded(&m, far->handle);
        ASSERT_TRUE(r.updateMapFromSLAMMap(map, 0, m));
    });
    KitLockGuard<KitMutex> guard(r.database().lock());
    KeyframeDatabase& database = r.database();
    KeyframeDatabaseEntry& entry = *database.findEntry(map);
    EXPECT_EQ(entry.records.size(), KeyframeDatabaseEntry::kRecords);
    // With k1's images and sightings at index 1500 (a live map past the
    // table) the table grows until it fits; at index 0xFFFF (no index) it
    // is refused. A second keyframe of an index already filled is refused
    // and leaves the first's features in place.
    ASSERT_TRUE(database.activate(map));
    rig.backend->visitMap(map, [&](SLAMMap& m) {
        const Keyframe& source = *m.findKeyframe(k1);
        const uint64_t before = entry.records[k1.slot].features.size(), posted = database.indexedFeatureCount();
        Keyframe copy;
        copy.pyramid = source.pyramid;
        copy.calibration = source.calibration;
        copy.handle = KeyframeHandle{k1.slot, uint16_t(k1.id + 1)};
        EXPECT_FALSE(database.addKeyframe(entry, copy, false));
        EXPECT_EQ(entry.records[k1.slot].handle, k1);
        EXPECT_EQ(entry.records[k1.slot].features.size(), before);
        copy.handle = KeyframeHandle{0xFFFF, 7};
        EXPECT_FALSE(database.addKeyframe(entry, copy, false));
        copy.handle = KeyframeHandle{1500, 7};
        EXPECT_TRUE(database.addKeyframe(entry, copy, false));
        EXPECT_EQ(entry.records.size(), 2048u);
        EXPECT_TRUE(entry.records[1500].inUse);
        EXPECT_TRUE(database.removeKeyframe(entry, KeyframeHandle{1500, 7}));
        EXPECT_EQ(database.indexedFeatureCount(), posted);
    });
}

// ---- the main road

class MapRelocaliserRoad : public orvex::test::TempFolderTest
{
protected:
    MapRelocaliserRoad() : TempFolderTest("relocaliser") {}
};

TEST_F(MapRelocaliserRoad, TheFrameIsFoundInTheRightOfThreeMaps)
{
    orvex::test::ThreeRelocalisationMaps maps(6, 5);
    // Frame 12 of the orbit, between keyframes 10 and 15: no keyframe's pose.
    const SlamPose truth = maps.orbit.poses[12];
    const SLAMFrameInput frame =
        orvex::test::RelocalisationFrame(maps.room, maps.camera, truth, false);
    const std::vector<float> depth = orvex::test::RenderDepth(maps.room, maps.camera, truth);
    double depthSum = 0;
    int depthCount = 0;
    for (float d : depth)
        if (d > 0)
        {
            depthSum += d;
            ++depthCount;
        }
    const double sceneDepth = depthSum / std::max(depthCount, 1);

    SlamPose found[3];
    for (int mode = 0; mode < 3; ++mode)  // plain, voting, pruning
    {
        // The solver draws its samples from the process-wide generator: each
        // search starts from the same draw, whatever ran before it.
        SeedRandom(1);
        SLAMConfiguration c;
        c.relocalisation.voteSwitch = mode == 1;
        c.relocalisation.pruneSwitch = mode == 2;
        MapRelocaliser r(c);
        ASSERT_TRUE(maps.fill(r));
        ASSERT_TRUE(r.relocalise(*frame.pyramid)) << mode;
        // The right map only: the other room and the wall are never returned.
        ASSERT_EQ(r.results().size(), 1u) << mode;
        EXPECT_EQ(r.results()[0].map, maps.right) << mode;
        found[mode] = SlamPose::of(r.results()[0].pose);
        EXPECT_LT(orvex::test::RotationDegrees(found[mode], truth), 1.0) << mode;
        EXPECT_LT(orvex::test::CentreDistance(found[mode], truth), 0.02 * sceneDepth) << mode;
    }
    // Voting and pruning agree with the plain search as closely as the
    // solver repeats itself: its draws over another match set move a pose
    // by up to about a degree and 2% of the depth (the linear search's own
    // three modes here: 0.4-0.95 degrees, 23-57 mm off the truth).
    for (int mode = 1; mode < 3; ++mode)
    {
        EXPECT_LT(orvex::test::RotationDegrees(found[mode], found[0]), 1.0);
        EXPECT_LT(orvex::test::CentreDistance(found[mode], found[0]), 0.02 * sceneDepth);
    }

    // Two relocalisers dumping into one folder write one file; a relocaliser
    // of another folder starts a new file there.
    SLAMConfiguration d;
    d.relocalisation.dumpSwitch = 1;
    d.relocalisation.dumpFolder = KitString(folder.c_str());
    const std::string elsewhere = folder + "/elsewhere";
    ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
    SLAMConfiguration e = d;
    e.relocalisation.dumpFolder = KitString(elsewhere.c_str());
    {
        MapRelocaliser first(d), second(d), third(e);
        ASSERT_TRUE(maps.fill(first));
        ASSERT_TRUE(maps.fill(second));
        ASSERT_TRUE(maps.fill(third));
        EXPECT_TRUE(first.relocalise(*frame.pyramid));
        EXPECT_TRUE(second.relocalise(*frame.pyramid));
        EXPECT_TRUE(third.relocalise(*frame.pyramid));
    }
    // Per file: solved headers, headers, lines.
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::string line;
        int headers = 0, solved = 0, lines = 0;
        while (std::getline(in, line))
        {
            ++lines;
            unsigned s = 0, inliers = 0, count = 0;
            if (std::sscanf(line.c_str(), "PruningFrame: %u\t%u\t%u", &s, &inliers, &count) == 3)
            {
                ++headers;
                solved += int(s);
                EXPECT_LE(inliers, count);
            }
        }
        return std::array<int, 3>{solved, headers, lines};
    };
    const std::array<int, 3> shared = read(folder + "/correspondences.txt");
    EXPECT_EQ(shared[0], 2);  // one solved map per relocaliser, both in the file
    EXPECT_GE(shared[1], 2);
    EXPECT_GT(shared[2], shared[1] + 40);
    const std::array<int, 3> own = read(elsewhere + "/correspondences.txt");
    EXPECT_EQ(own[0], 1);
}

// The index against the linear search over the same entries, from every
// frame of the orbit between its keyframes: the index relocalises (within
// 2 cm and a degree) in at least 95% as many frames; the wall's map never
// wins. The tree finds at least 90% of the matches (about 92% here; about
// 85% while pending branches were keyed by their own distance, about 60%
// while the patches had a descriptor of their own that the detector's
// vocabulary did not follow and a depth-first walk spent its leaves in one
// subtree). Every frame is relocalised in both modes; whether within 2 cm
// turns on the solver's draws (a quarter of the linear search's poses lie
// 2-5 cm off), so the count is taken over all 24 frames.
TEST_F(MapRelocaliserRoad, TheIndexRelocalisesWhereTheLinearSearchDoes)
{
    orvex::test::ThreeRelocalisationMaps maps(6, 5);
    const SLAMConfiguration c;
    MapRelocaliser indexed(c), linear(c);
    ASSERT_TRUE(maps.fill(indexed));
    ASSERT_TRUE(maps.fill(linear));
    linear.setIndexedSearch(false);
    {
        KitLockGuard<KitMutex> guard(indexed.database().lock());
        EXPECT_GT(indexed.database().indexedFeatureCount(), 1000u);
    }
    int solved[2] = {0, 0}, frames = 0;
    uint64_t matches[2] = {0, 0};
    for (int i = 1; i < 30; ++i)
    {
        if (i % 5 == 0)
            continue;
        ++frames;
        const SlamPose truth = maps.orbit.poses[size_t(i)];
        const SLAMFrameInput frame = orvex::test::RelocalisationFrame(maps.room, maps.camera, truth, false);
        for (int mode = 0; mode < 2; ++mode)
        {
            MapRelocaliser& r = mode == 0 ? indexed : linear;
            SeedRandom(1);
            r.relocalise(*frame.pyramid);
            for (const RelocalisationResult& result : r.results())
                EXPECT_NE(result.map, maps.distractor) << i << " " << mode;
            matches[mode] += r.groupMatchCount(maps.right);
            if (r.results().empty() || r.results()[0].map != maps.right)
                continue;
            const SlamPose found = SlamPose::of(r.results()[0].pose);
            solved[mode] += orvex::test::RotationDegrees(found, truth) < 1.0 &&
                            orvex::test::CentreDistance(found, truth) < 0.02;
        }
    }
    std::printf("relocalised %d (index) and %d (linear) of %d frames; %llu and %llu matches\n", solved[0],
                solved[1], frames, (unsigned long long)matches[0], (unsigned long long)matches[1]);
    EXPECT_GT(solved[1], frames / 2);
    EXPECT_GE(solved[0] * 100, solved[1] * 95);
    EXPECT_GE(matches[0] * 100, matches[1] * 90);
}
}
