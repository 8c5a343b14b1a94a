// The keyframe remover: its direction cells and distance bins, the texture
// measure, the record pool and the records its map events keep, and its
// runs on small hand-made maps (when a map is left alone, which keyframes
// may go, how views are shared, aborts, maps without a problem slot) and
// through the back end's scheduler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/KeyframeRemover.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Backend/MapCommandObserver.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

// Named within: the program is built as one unit, beside other files'
// helpers.
namespace removal
{
using namespace VRIX;

constexpr double kDegreesToRadians = M_PI / 180.0;

ViewDirection Spherical(double polarDegrees, double azimuthDegrees)
{
    const double t = polarDegrees * kDegreesToRadians, p = azimuthDegrees * kDegreesToRadians;
    return ViewDirection{{float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))}};
}

float Dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A store with one map and a remover listening to it; keyframes looking
// down +z with identity rotation at given centres, points observed by
// chosen keyframes.
struct RemoverRig
{
    explicit RemoverRig(bool takeSlotsFirst = false)
    {
        configuration.keyframeRemover.minKeyframes = 3;
        configuration.keyframeRemover.protectedRecent = 2;
        store = new SLAMMapStore(&configuration);
        map = store->createMap();
        if (takeSlotsFirst)
        {
            SmartPtr<SLAMMapListenerHub> hub = store->getMapListenerHub(map->id());
            for (int i = 0; i < 4; ++i)
                hub->takeProblemSlot();
        }
        remover = new KeyframeRemover(store.get(), configuration);
        const float none[8] = {};
        camera.setParameters({640, 480}, {500, 500}, {320, 240}, none);
    }

    Keyframe* addKeyframe(uint16_t id, float x, float y = 0, float z = 0)
    {
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -x, -y, -z};
        return map->keyframes
            .createAndAdd(nullptr, nullptr, nullptr, nullptr, camera, pose, id, nullptr, KitTimestamp(), 1)
            .get();
    }

    MapPoint* addPoint(float x, float y, float z, const std::vector<Keyframe*>& seenBy)
    {
        SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
        point->position[0] = x;
        point->position[1] = y;
        point->position[2] = z;
        EXPECT_TRUE(map->points.addPoint(point));
        const float pixel[2] = {320, 240};
        for (Keyframe* k : seenBy)
            EXPECT_TRUE(orvex::test::RecordObservation(*point, *k, pixel));
        return point.get();
    }

    // n keyframes (ids 0..n-1) within a few millimetres of each other, all
    // seeing the same m points 2 m ahead: every view is shared.
    std::vector<Keyframe*> cluster(int n, int m)
    {
        std::vector<Keyframe*> keyframes;
        for (int i = 0; i < n; ++i)
            keyframes.push_back(addKeyframe(uint16_t(i), 0.002f * float(i)));
        for (int j = 0; j < m; ++j)
            addPoint(0.05f * float(j), 0.0f, 2.0f, keyframes);
        return keyframes;
    }

    RemoverMapRecord& record() { return *remover->mapRecord(map->handle()); }
    KeyframeRemovalRecord* recordOf(Keyframe* k) { return KeyframeRemover::keyframeRecord(record(), *k); }
    bool has(uint16_t id)
    {
        bool found = false;
        map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) { found = found || k->handle.id == id; });
        return found;
    }

    SLAMConfiguration configuration;
    SmartPtr<SLAMMapStore> store;
    SLAMMap* map = nullptr;
    SmartPtr<KeyframeRemover> remover;
    CameraCalibration camera;
};

class RecordingObserver final : public MapCommandObserver
{
public:
    void reportKeyframeRemoval(const void* record) override
    {
        statuses.push_back(static_cast<const RemoverMapRecord*>(record)->status);
    }
    std::vector<int32_t> statuses;
};

// Every cell's own centre falls in that cell; the ring limits belong to the
// ring of the larger index (z exactly cos 9 degrees is ring 1, not cell 0).
TEST(ViewDirectionHistogram, CellsOfTheCentresAndTheRingLimits)
{
    for (int32_t c = 0; c < ViewDirectionHistogram::kCells; ++c)
    {
        const float* v = ViewDirectionHistogram::centre(c);
        EXPECT_NEAR(Dot(v, v), 1.0f, 1e-6f) << c;
        EXPECT_EQ(ViewDirectionHistogram::cellOf(v[0], v[1], v[2]), c) << c;
    }
    const struct
    {
        double polar, azimuth;
        int32_t cell;
    } cases[] = {
        {0.0, 0.0, 0},
        {8.9, 0.0, 0},
        {9.1, 0.0, 1},
        {179.0, 0.0, 141},
        // Ring 2 (14 cells from 7, centres at 25, 50, ..., 325 and 355):
        // azimuth 10 offers 7 and 20, the nearer wins; 30 and 40 offer 7 and 8.
        {36.0, 12.0, 7},
        {36.0, 8.0, 20},
        {36.0, 30.0, 7},
        {36.0, 40.0, 8},
        {144.0, 8.0, 134},
        {144.0, 40.0, 122},
        // Ring 5, 24 cells of 15 degrees from 59; the far side of azimuth 180.
        {90.0, 187.0, 59 + 12},
        {90.0, 353.0, 59},
        {90.0, 172.0, 59 + 11},
    };
    for (const auto& c : cases)
    {
        const ViewDirection d = Spherical(c.polar, c.azimuth);
        EXPECT_EQ(ViewDirectionHistogram::cellOf(d.v[0], d.v[1], d.v[2]), c.cell) << c.polar << " " << c.azimuth;
    }
    const float limit = float(std::cos(9.0 * kDegreesToRadians));
    const float s = std::sqrt(1.0f - limit * limit);
    const int32_t at = ViewDirectionHistogram::cellOf(s, 0.0f, limit);
    EXPECT_GE(at, 1);
    EXPECT_LE(at, 6);
    EXPECT_EQ(ViewDirectionHistogram::cellOf(s * 0.99f, 0.0f, std::nextafter(limit, 2.0f)), 0);
}

// Random directions land in a cell whose centre is as near as the nearest
// of all 142 within a degree (the search looks at four cells only), and a
// fill counts each direction's cell.
TEST(ViewDirectionHistogram, RandomDirectionsFindANearCellAndCount)
{
    std::mt19937 random(3);
    std::normal_distribution<float> normal;
    KitVector<ViewDirection> directions;
    for (int i = 0; i < 20000; ++i)
    {
        float v[3] = {normal(random), normal(random), normal(random)};
        const float l = std::sqrt(Dot(v, v));
        directions.pushBack(ViewDirection{{v[0] / l, v[1] / l, v[2] / l}});
    }
    ViewDirectionHistogram histogram;
    histogram.fill(directions);
    int64_t total = 0;
    for (int32_t c = 0; c < ViewDirectionHistogram::kCells; ++c)
        total += histogram.count(c);
    EXPECT_EQ(total, 20000);
    for (uint64_t i = 0; i < directions.size(); ++i)
    {
        const float* v = directions[i].v;
        float nearest = -2.0f;
        for (int32_t c = 0; c < ViewDirectionHistogram::kCells; ++c)
            nearest = std::fmax(nearest, Dot(v, ViewDirectionHistogram::centre(c)));
        const int32_t cell = histogram.cell(i);
        ASSERT_GE(Dot(v, ViewDirectionHistogram::centre(cell)), std::cos(std::acos(std::fmin(nearest, 1.0f)) + 0.0175f))
            << i;
        EXPECT_EQ(histogram.share(i), float(histogram.count(cell)));
    }
    // A second fill starts from nothing.
    directions.truncate(1);
    histogram.fill(directions);
    EXPECT_EQ(histogram.share(0), 1.0f);
}

// The table-driven lookup gives the arccosine's cell for every direction:
// random ones, and ones on and a few float steps about every sector border
// of every ring band (where the table hands over), about the arccosine's
// argument limits of 0.999999, at the ring limits, and ones that are not
// unit or not finite.
TEST(ViewDirectionHistogram, TableCellsAreTheArccosineCells)
{
    std::vector<ViewDirection> directions;
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    for (int i = 0; i < 300000; ++i)
    {
        float v[3] = {normal(random), normal(random), normal(random)};
        const float l = std::sqrt(Dot(v, v));
        directions.push_back(ViewDirection{{v[0] / l, v[1] / l, v[2] / l}});
    }
    std::vector<double> borders = {0.0, 5.0, 180.0, 355.0, 360.0};
    for (double width : {15.0, 18.0, 20.0, 25.0, 60.0})
        for (double phi = width; phi < 360.0; phi += width)
            borders.push_back(phi);
    // The argument's limits: azimuths whose cosine is about 0.999999.
    const double edge = std::acos(0.999999) / kDegreesToRadians;
    for (double phi : {edge, 180.0 - edge, 180.0 + edge, 360.0 - edge})
        borders.push_back(phi);
    std::vector<double> polars;
    for (double polar = 9.0; polar <= 171.0; polar += 1.5)
        polars.push_back(polar);
    for (double limit = 9.0; limit <= 171.0; limit += 18.0)
        for (double step : {-1e-4, 1e-4})
            polars.push_back(limit + step);
    for (double polar : polars)
        for (double phi : borders)
            for (double step : {0.0, -3e-3, -2e-3, -1e-3, -1e-4, 1e-4, 1e-3, 2e-3, 3e-3})
            {
                const ViewDirection d = Spherical(polar, phi + step);
                directions.push_back(d);
                // A few float steps of x about the direction.
                float x = d.v[0];
                for (int k = 0; k < 4; ++k)
                {
                    x = std::nextafter(x, 2.0f);
                    directions.push_back(ViewDirection{{x, d.v[1], d.v[2]}});
                }
                x = d.v[0];
                for (int k = 0; k < 4; ++k)
                {
                    x = std::nextafter(x, -2.0f);
                    directions.push_back(ViewDirection{{x, d.v[1], d.v[2]}});
                }
            }
    const float nan = std::nanf(""), inf = INFINITY;
    for (const ViewDirection& d : std::vector<ViewDirection>{{{2, 0, 0}},
                                                           {{0, 0, 0}},
                                                           {{-3, 1, 0.5f}},
                                                           {{0.5f, -2, 0.1f}},
                                                           {{nan, 0, 0}},
                                                           {{0, nan, 0.5f}},
                                                           {{0, 0, nan}},
                                                           {{inf, 0, 0.2f}},
                                                           {{-inf, -1, -0.2f}},
                                                           {{0, -0.0f, 0.5f}},
                                                           {{-1, -0.0f, 0}}})
        directions.push_back(d);
    uint64_t differ = 0;
    for (const ViewDirection& d : directions)
    {
        const int32_t table = ViewDirectionHistogram::cellOf(d.v[0], d.v[1], d.v[2]);
        const int32_t arccosine = ViewDirectionHistogram::cellOfByArccosine(d.v[0], d.v[1], d.v[2]);
        if (table != arccosine && differ++ < 5)
            ADD_FAILURE() << d.v[0] << " " << d.v[1] << " " << d.v[2] << ": " << table << " " << arccosine;
    }
    EXPECT_EQ(differ, 0u) << directions.size();
}

// Bins of half a ratio about each distance (an exact half rounds down), the
// window's least count as the share, and ratios past the last bin clamped.
TEST(ViewDistanceHistogram, BinsWindowsAndClampedRatios)
{
    const struct
    {
        int32_t window;
        std::vector<float> distances;
        std::vector<int32_t> bins;
        std::vector<float> shares;
    } cases[] = {
        // width 2 ln 1.8: 1.5 rounds to bin 1 with 1.0, 3.0 to bin 2.
        {1, {1.0f, 1.5f, 3.0f}, {1, 1, 2}, {2, 2, 1}},
        {1, {2.0f}, {1}, {1}},
        // Smallest distances whose inverse is not far inside the floats.
        {1, {1e-35f, 1.5e-35f, 3e-35f}, {1, 1, 2}, {2, 2, 1}},
        {1, {2e30f, 3e30f, 6e30f, 2.2e30f}, {1, 1, 2, 1}, {3, 3, 1, 3}},
        // The smallest among the last of seven (four at a time, then three).
        {1, {3.0f, 1.5f, 2.0f, 5.0f, 2.2f, 1.0f, 1.9f}, {2, 1, 2, 2, 2, 1, 2}, {5, 2, 5, 5, 5, 2, 5}},
        // Ratios of 1e60 and 1e66 both land in the last bin.
        {1, {1e-30f, 1.0f, 1e30f, 1e36f}, {1, 60, 99, 99}, {1, 1, 2, 2}},
        // Window 2 marks bins b - 1 and b (b = t + 2); its share is the
        // smaller of the two counts. Window 4 marks b - 2 .. b + 1 (b = t + 3).
        {2, {1.0f, 1.5f, 3.0f}, {2, 3, 4}, {1, 2, 1}},
        {4, {1.0f, 1.5f, 3.0f, 3.2f}, {3, 4, 7, 7}, {1, 2, 2, 2}},
        {4, {1e-30f, 1e30f}, {3, 98}, {1, 1}},
    };
    for (const auto& c : cases)
    {
        KeyframeRemoverSettings settings;
        settings.distanceWindow = c.window;
        ViewDistanceHistogram histogram(&settings);
        EXPECT_FLOAT_EQ(histogram.binWidth(), 2.0f * std::log(1.8f) / float(c.window));
        KitVector<float> distances;
        for (float d : c.distances)
            distances.pushBack(d);
        histogram.fill(distances);
        for (uint64_t i = 0; i < distances.size(); ++i)
        {
            EXPECT_EQ(histogram.bin(i), c.bins[i]) << c.window << " " << i;
            EXPECT_EQ(histogram.share(i), c.shares[i]) << c.window << " " << i;
        }
    }
    // Ratios a float step or a few about the half-bin thresholds land on
    // the side the exact ratio gives, whatever the smallest distance.
    {
        KeyframeRemoverSettings settings;
        ViewDistanceHistogram histogram(&settings);
        const double width = double(histogram.binWidth());
        for (float smallest : {1.0f, 3.0f, 0.7f, 1e-3f, 123.4f, 5e-30f})
        {
            KitVector<float> distances;
            distances.pushBack(smallest);
            for (int k = 0; k < 6; ++k)
            {
                float x = float(double(smallest) * std::exp((k + 0.5) * width));
                for (int step = 0; step < 3; ++step)
                    x = std::nextafter(x, 0.0f);
                for (int step = 0; step < 7; ++step, x = std::nextafter(x, INFINITY))
                    distances.pushBack(x);
            }
            histogram.fill(distances);
            for (uint64_t i = 0; i < distances.size(); ++i)
            {
                int32_t t = 0;
                while (double(distances[i]) / double(smallest) > std::exp((t + 0.5) * width))
                    ++t;
                EXPECT_EQ(histogram.bin(i), t + 1) << smallest << " " << distances[i];
            }
        }
    }
    KeyframeRemoverSettings settings;
    settings.distanceWindow = 4;
    ViewDistanceHistogram histogram(&settings);
    EXPECT_EQ(histogram.firstOffset(), -2);
    EXPECT_EQ(histogram.lastOffset(), 1);
    // A refill forgets the bins before.
    KitVector<float> one;
    one.pushBack(7.0f);
    histogram.fill(one);
    for (int32_t b = 0; b < ViewDistanceHistogram::kBins; ++b)
        EXPECT_EQ(histogram.count(b), b >= 1 && b <= 4 ? 1 : 0) << b;
}

// The measure covers rows 0 to h - 2 and columns 0 to w - 2 of either
// shape: a step in the last column or row counts; flat and thin images
// measure 0.
TEST(KeyframeRemoverTexture, StrongGradientsOverTheWholeImage)
{
    const struct
    {
        int32_t width, height;
        bool vertical;   // a step between the last two columns, else rows
        int32_t step;    // the step's size
        float measure;
    } cases[] = {
        {8, 4, true, 100, 100.0f / 256.0f},
        {4, 8, false, 100, 100.0f / 256.0f},
        {4, 8, true, 100, 100.0f / 256.0f},
        {6, 6, true, 5, 0.0f},   // below the threshold of 6
        {6, 6, true, 6, 6.0f / 256.0f},
        {1, 8, false, 100, 0.0f},
    };
    for (const auto& c : cases)
    {
        ImageBuffer image;
        ASSERT_TRUE(image.createFilled({c.width, c.height}, 50));
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                image.row(y)[x] = uint8_t((c.vertical ? x == c.width - 1 : y == c.height - 1) ? 50 + c.step : 50);
        EXPECT_FLOAT_EQ(KeyframeTextureMeasure(image), c.measure) << c.width << "x" << c.height;
    }
}

// Blocks of 128 indices handed out highest first, released ones again
// before a new block, never an index in use twice.
TEST(KeyframeRecordPool, BlocksHandOutTheirHighestIndexFirst)
{
    KeyframeRecordPool pool;
    EXPECT_EQ(pool.take(), 127);
    EXPECT_EQ(pool.take(), 126);
    EXPECT_TRUE(pool.release(127));
    EXPECT_FALSE(pool.release(127));
    EXPECT_FALSE(pool.release(5000));
    EXPECT_FALSE(pool.release(-1));
    EXPECT_EQ(pool.take(), 127);
    pool.record(127)->needed = 9;
    for (int i = 0; i < 126; ++i)
        pool.take();
    EXPECT_EQ(pool.blockCount(), 1u);
    EXPECT_EQ(pool.take(), 255);
    EXPECT_EQ(pool.blockCount(), 2u);
    EXPECT_TRUE(pool.inUse(0));
    EXPECT_FALSE(pool.inUse(128));
    EXPECT_EQ(pool.record(128), nullptr);
    EXPECT_EQ(pool.record(127)->needed, 9);
    // A taken index starts cleared.
    EXPECT_TRUE(pool.release(127));
    EXPECT_EQ(pool.take(), 127);
    EXPECT_EQ(pool.record(127)->needed, 0);
}

// The map events: a new keyframe gets a record under the task's problem
// slot, a removed one gives it back, a destroyed map gives back all; a map
// whose hub has no slot left is left for good.
TEST(KeyframeRemoverEvents, KeyframeRecordsFollowTheMap)
{
    RemoverRig rig;
    Keyframe* a = rig.addKeyframe(0, 0.0f);
    Keyframe* b = rig.addKeyframe(1, 1.0f);
    const uint16_t slot = rig.record().problemSlot;
    ASSERT_EQ(slot, 0u);
    EXPECT_EQ(a->problemIndices[slot], 127);
    EXPECT_EQ(b->problemIndices[slot], 126);
    EXPECT_EQ(a->problemIndices[1], 2147483647);
    SmartPtr<Keyframe> held(b);
    EXPECT_TRUE(rig.map->keyframes.remove(b->handle));
    EXPECT_EQ(held->problemIndices[slot], 2147483647);
    EXPECT_FALSE(rig.record().keyframeRecords.inUse(126));
    rig.remover->onMapDestroyed(rig.map);
    EXPECT_EQ(a->problemIndices[slot], 2147483647);
    EXPECT_EQ(rig.record().keyframeRecords.freeCount(), 128u);
    // The record outlives its map's keyframes.
    EXPECT_EQ(rig.remover->findMapRecord(rig.map->id()), &rig.record());

    RemoverRig full(true);
    SmartPtr<SLAMMapListenerHub> hub = full.store->getMapListenerHub(full.map->id());
    EXPECT_EQ(hub->listenerCount(), 1u);
    for (int i = 0; i < 5; ++i)
        full.addKeyframe(uint16_t(i), 0.002f * float(i));
    EXPECT_EQ(full.record().problemSlot, KeyframeRemover::kNoSlot);
    EXPECT_EQ(hub->listenerCount(), 0u);
    full.map->keyframes.forEach(
        [](const SmartPtr<Keyframe>& k) { EXPECT_EQ(k->problemIndices[0], 2147483647) << k->handle.id; });
}

// A map of exactly the least keyframe count is left alone (no change
// counted); one more and a run removes one shared keyframe, never id 0 nor
// one of the protected newest, the first in slot order among equal scores.
TEST(KeyframeRemoverRuns, WhichKeyframeGoes)
{
    {
        RemoverRig rig;
        rig.cluster(3, 10);
        EXPECT_EQ(rig.remover->run(rig.map->handle(), nullptr), 0);
        EXPECT_EQ(rig.map->keyframes.liveCount(), 3u);
        EXPECT_EQ(rig.map->info().structuralChanges, 0u);
        EXPECT_EQ(rig.record().status, RemoverMapRecord::kStatusNew);
    }
    {
        // Ids in slot order 0, 5, 3, 4, 1, 2 and 6, 7 newest: 5 is first.
        RemoverRig rig;
        std::vector<Keyframe*> k;
        for (uint16_t id : {0, 5, 3, 4, 1, 2, 6, 7})
            k.push_back(rig.addKeyframe(id, 0.002f * float(id)));
        for (int j = 0; j < 10; ++j)
            rig.addPoint(0.05f * float(j), 0.0f, 2.0f, k);
        RecordingObserver observer;
        std::vector<uint16_t> removed;
        for (int run = 0; run < 8; ++run)
        {
            const uint64_t before = rig.map->keyframes.liveCount();
            ASSERT_EQ(rig.remover->run(rig.map->handle(), &observer), 0);
            EXPECT_TRUE(SLAMMap::checkIntegrity(rig.map));
            for (uint16_t id : {0, 1, 2, 3, 4, 5, 6, 7})
                if (!rig.has(id) && std::find(removed.begin(), removed.end(), id) == removed.end())
                    removed.push_back(id);
            EXPECT_LE(before - rig.map->keyframes.liveCount(), 1u);
        }
        // Removal stops at the least count of 3: 0 and the newest two stay.
        const std::vector<uint16_t> expected = {5, 3, 4, 1, 2};
        EXPECT_EQ(removed, expected);
        EXPECT_TRUE(rig.has(0) && rig.has(6) && rig.has(7));
        EXPECT_EQ(rig.map->keyframes.liveCount(), 3u);
        // Five runs removed, the others found the map at the least count.
        EXPECT_EQ(observer.statuses, std::vector<int32_t>(5, 0));
        EXPECT_EQ(rig.map->info().structuralChanges, 5u);
    }
    {
        // Everything protected: a run removes nothing and still completes.
        RemoverRig rig;
        rig.configuration.keyframeRemover.protectedRecent = 100;
        rig.cluster(6, 10);
        EXPECT_EQ(rig.remover->run(rig.map->handle(), nullptr), 0);
        EXPECT_EQ(rig.map->keyframes.liveCount(), 6u);
        EXPECT_EQ(rig.record().status, RemoverMapRecord::kStatusCompleted);
        EXPECT_EQ(rig.map->info().structuralChanges, 1u);
    }
}

// The rules of a candidate and of its counts, each broken on purpose in a
// cluster whose keyframes would otherwise all qualify.
TEST(KeyframeRemoverRuns, CandidateRulesAndCounts)
{
    const struct
    {
        const char* name;
        int points;            // seen by all seven keyframes
        int thinPoints;        // seen by keyframes 1 and 2 only
        int thinViews;         // how many keyframes (from 1) see the thin points
        float ratioNeeded, ratioShared;
        bool removed;
    } cases[] = {
        {"all shared", 10, 0, 0, 0.2f, 0.8f, true},
        // A point of 3 views is critical: its keyframes 1-3 stay, 4 goes.
        {"critical point", 10, 1, 3, 0.2f, 0.8f, true},
        // Points of 4 views are weak (at most 4) but not critical; with 13
        // weak points keyframes 1-4 stay, 5 goes.
        {"many weak points", 10, 13, 4, 0.2f, 0.8f, true},
        // Too few observations for the shared ratio: floor(10 x 1.0) = 10 is
        // not exceeded.
        {"shared ratio", 10, 0, 0, 0.2f, 1.0f, false},
        // needed must be below floor(n x 0.2): 0 < floor(4 x 0.2) = 0 fails.
        {"needed ratio", 4, 0, 0, 0.2f, 0.5f, false},
    };
    for (const auto& c : cases)
    {
        RemoverRig rig;
        rig.configuration.keyframeRemover.protectedRecent = 1;
        rig.configuration.keyframeRemover.maxNeededRatio = c.ratioNeeded;
        rig.configuration.keyframeRemover.minSharedRatio = c.ratioShared;
        std::vector<Keyframe*> k = rig.cluster(7, c.points);
        std::vector<Keyframe*> thin(k.begin() + 1, k.begin() + 1 + c.thinViews);
        for (int j = 0; j < c.thinPoints; ++j)
            rig.addPoint(0.05f * float(j), 0.1f, 2.0f, thin);
        ASSERT_EQ(rig.remover->markCandidates(*rig.map, rig.record()), 0) << c.name;
        for (int i = 0; i < 7; ++i)
        {
            const bool protectedOne = i == 6;
            const bool thinRuled = (c.thinPoints == 1 || c.thinPoints > 12) && i >= 1 && i <= c.thinViews;
            EXPECT_EQ(rig.recordOf(k[size_t(i)])->candidate, !protectedOne && !thinRuled) << c.name << " " << i;
        }
        ASSERT_EQ(rig.remover->run(rig.map->handle(), nullptr), 0) << c.name;
        const uint64_t expectedLeft = c.removed ? 6u : 7u;
        EXPECT_EQ(rig.map->keyframes.liveCount(), expectedLeft) << c.name;
        EXPECT_TRUE(rig.has(0)) << c.name;
        if (c.removed)
        {
            // The first candidate in slot order.
            const int first = c.thinPoints == 1 || c.thinPoints > 12 ? c.thinViews + 1 : 1;
            EXPECT_FALSE(rig.has(uint16_t(first))) << c.name;
        }
    }
}

// With the share limits at 1 a view is shared only when another view of the
// point falls in its direction cell and in every bin of its distance
// window; weak points make every view needed; a camera at the point counts
// neither way.
TEST(KeyframeRemoverRuns, SharedAndNeededViews)
{
    RemoverRig rig;
    // Keyframes 0 and 1 side by side, 2 at twice the distance, 3 off to the
    // side (another direction), 4 at the point itself.
    Keyframe* k0 = rig.addKeyframe(0, 0.0f, 0.0f, 0.0f);
    Keyframe* k1 = rig.addKeyframe(1, 0.01f, 0.0f, 0.0f);
    Keyframe* k2 = rig.addKeyframe(2, 0.0f, 0.0f, -2.0f);
    Keyframe* k3 = rig.addKeyframe(3, 2.0f, 0.0f, 2.0f);
    Keyframe* k4 = rig.addKeyframe(4, 0.0f, 0.0f, 2.0f);
    rig.addPoint(0.0f, 0.0f, 2.0f, {k0, k1, k2, k3, k4});
    // A weak point (3 views, fewer than 4).
    rig.addPoint(0.0f, 1.0f, 2.0f, {k0, k1, k2});
    RemoverMapRecord& record = rig.record();
    record.keyframeRecords.forEachInUse([](KeyframeRemovalRecord& r) { r.shared = r.needed = 0; });
    ASSERT_EQ(rig.remover->countViews(*rig.map, record), 0);
    const struct
    {
        Keyframe* keyframe;
        int32_t shared, needed;
    } expected[] = {{k0, 1, 1}, {k1, 1, 1}, {k2, 0, 2}, {k3, 0, 1}, {k4, 0, 0}};
    for (const auto& e : expected)
    {
        EXPECT_EQ(rig.recordOf(e.keyframe)->shared, e.shared) << e.keyframe->handle.id;
        EXPECT_EQ(rig.recordOf(e.keyframe)->needed, e.needed) << e.keyframe->handle.id;
    }
}

// Candidates of equal needed counts: the first in slot order goes, unless
// the score is weighed by texture, when the one of the faintest image does.
// The batched counting gives the counts of a direct count, point by point,
// on a random map with weak points, inactive views, a camera at a point,
// an invalid point, many views of one point and more points than a batch:
// for two windows and share limits.
TEST(KeyframeRemoverRuns, CountsAreThoseOfADirectCount)
{
    const struct
    {
        int32_t window;
        uint64_t distanceLimit, directionLimit;
    } settingsCases[] = {{1, 1, 1}, {1, 0, 2}, {4, 2, 0}};
    for (const auto& c : settingsCases)
    {
        RemoverRig rig;
        rig.configuration.keyframeRemover.distanceWindow = c.window;
        rig.configuration.keyframeRemover.distanceShareLimit = c.distanceLimit;
        rig.configuration.keyframeRemover.directionShareLimit = c.directionLimit;
        // The remover reads the window at construction.
        rig.remover = new KeyframeRemover(rig.store.get(), rig.configuration);
        std::mt19937 random(17);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::vector<Keyframe*> keyframes;
        for (int k = 0; k < 40; ++k)
        {
            // Clusters of nearby cameras, so that views share.
            const float spread = k % 3 == 0 ? 3.0f : 0.05f;
            keyframes.push_back(rig.addKeyframe(uint16_t(k), float(k / 3) + spread * unit(random),
                                                spread * unit(random), spread * unit(random)));
        }
        std::uniform_int_distribution<int> views(1, 24), pick(0, 39);
        for (int j = 0; j < 300; ++j)
        {
            std::vector<Keyframe*> seenBy;
            const int n = j == 7 ? 40 : views(random);
            for (int i = 0; i < n; ++i)
            {
                Keyframe* k = keyframes[size_t(j == 7 ? i : pick(random))];
                if (std::find(seenBy.begin(), seenBy.end(), k) == seenBy.end())
                    seenBy.push_back(k);
            }
            MapPoint* point = j == 11 ? rig.addPoint(keyframes[5]->pose.centre[0], keyframes[5]->pose.centre[1],
                                                     keyframes[5]->pose.centre[2], seenBy)
                                      : rig.addPoint(6.0f * unit(random), 2.0f * unit(random), 2.0f * unit(random), seenBy);
            // Some views switched off, one point invalid.
            for (Keyframe* k : seenBy)
                if (pick(random) < 4)
                    point->setObservationActive(point->findObservation(k->handle)->handle, false);
            if (j == 13)
                point->valid = 0;
        }
        // The direct count.
        const KeyframeRemoverSettings& s = rig.configuration.keyframeRemover;
        std::map<const Keyframe*, std::pair<int32_t, int32_t>> expected;
        ViewDistanceHistogram distances(&s);
        rig.map->points.forEach([&](const SmartPtr<MapPoint>& p) {
            if (p->valid == 0)
                return;
            std::vector<const Keyframe*> seen;
            KitVector<float> d;
            std::vector<int32_t> cells;
            p->observations.forEach([&](Observation* o) {
                if (o->active == 0 || !o->keyframe)
                    return;
                if (p->activeObservations < s.weakPointLimit)
                {
                    ++expected[o->keyframe.get()].second;
                    return;
                }
                const float* C = o->keyframe->pose.centre;
                const float v[3] = {C[0] - p->position[0], C[1] - p->position[1], C[2] - p->position[2]};
                const float l = std::sqrt(Dot(v, v));
                if (!(l > 0.0f))
                    return;
                seen.push_back(o->keyframe.get());
                d.pushBack(l);
                cells.push_back(ViewDirectionHistogram::cellOfByArccosine(v[0] / l, v[1] / l, v[2] / l));
            });
            distances.fill(d);
            for (size_t i = 0; i < seen.size(); ++i)
            {
                const auto same = std::count(cells.begin(), cells.end(), cells[i]);
                const bool shared = double(same) > double(s.directionShareLimit) &&
                                    double(distances.share(i)) > double(s.distanceShareLimit);
                ++(shared ? expected[seen[i]].first : expected[seen[i]].second);
            }
        });
        RemoverMapRecord& record = rig.record();
        record.keyframeRecords.forEachInUse([](KeyframeRemovalRecord& r) { r.shared = r.needed = 0; });
        ASSERT_EQ(rig.remover->countViews(*rig.map, record), 0);
        int32_t total = 0;
        for (Keyframe* k : keyframes)
        {
            EXPECT_EQ(rig.recordOf(k)->shared, expected[k].first) << c.window << " " << k->handle.id;
            EXPECT_EQ(rig.recordOf(k)->needed, expected[k].second) << c.window << " " << k->handle.id;
            total += expected[k].first + expected[k].second;
        }
        EXPECT_GT(total, 2000);
    }
}

TEST(KeyframeRemoverRuns, TextureWeighsTheScore)
{
    for (const bool weigh : {false, true})
    {
        RemoverRig rig;
        rig.configuration.keyframeRemover.protectedRecent = 5;
        rig.configuration.keyframeRemover.weighByTexture = weigh ? 1 : 0;
        std::vector<Keyframe*> k = rig.cluster(7, 10);
        // Far keyframes (ids 99-102, protected) from four other directions
        // see one point per cluster keyframe 1-6 with it: one needed view
        // each.
        std::vector<Keyframe*> far = {rig.addKeyframe(99, 3.0f, 0.0f, 2.0f), rig.addKeyframe(100, -3.0f, 0.0f, 2.0f),
                                      rig.addKeyframe(101, 0.0f, 3.0f, 2.0f),
                                      rig.addKeyframe(102, 0.0f, 0.0f, 5.0f)};
        for (int i = 1; i <= 6; ++i)
        {
            std::vector<Keyframe*> seenBy = far;
            seenBy.push_back(k[size_t(i)]);
            rig.addPoint(0.05f * float(i), 0.2f, 2.0f, seenBy);
        }
        // Images with a step of 100 grey levels, 20 for keyframe 4.
        for (int i = 1; i <= 6; ++i)
        {
            SmartPtr<SharedImage> image(SharedImage::create(KitSize{16, 8}, kPixelFormatGrayscale, 16));
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 16; ++x)
                    image->pixels()[int64_t(y) * image->stride() + x] = uint8_t(x < 8 ? 50 : (i == 4 ? 70 : 150));
            KitVector<SmartPtr<SharedImage>> levels;
            levels.pushBack(image);
            k[size_t(i)]->pyramid = KeyframePyramid::wrap(levels);
            ASSERT_TRUE(k[size_t(i)]->pyramid);
        }
        ASSERT_EQ(rig.remover->run(rig.map->handle(), nullptr), 0);
        const int removed = weigh ? 4 : 1;
        ASSERT_FALSE(rig.has(uint16_t(removed))) << weigh;
        for (int i = 1; i <= 6; ++i)
        {
            if (i != removed)
            {
                EXPECT_EQ(rig.recordOf(k[size_t(i)])->needed, 1) << weigh << " " << i;
            }
        }
        EXPECT_EQ(rig.map->keyframes.liveCount(), 10u);
    }
}

// An abort seen in a phase ends the run with status 1, removes nothing and
// counts no change; a map without a problem slot is never worked on, nor a
// handle of no map; the task's switch is its is-enabled answer.
TEST(KeyframeRemoverRuns, AbortsSwitchAndMapsWithoutASlot)
{
    RemoverRig rig;
    rig.cluster(6, 10);
    RecordingObserver observer;
    rig.remover->start();
    EXPECT_EQ(rig.remover->run(rig.map->handle(), &observer), 1);
    EXPECT_EQ(rig.record().status, RemoverMapRecord::kStatusAborted);
    EXPECT_EQ(observer.statuses, std::vector<int32_t>{1});
    EXPECT_EQ(rig.map->keyframes.liveCount(), 6u);
    EXPECT_EQ(rig.map->info().structuralChanges, 0u);
    rig.remover->clearAbort();
    EXPECT_EQ(rig.remover->run(rig.map->handle(), &observer), 0);
    EXPECT_EQ(rig.map->keyframes.liveCount(), 5u);
    EXPECT_GE(rig.record().runTime, 0.0f);

    EXPECT_EQ(rig.remover->isRunnable(), 1);
    rig.configuration.applyNamedGroupPreset();
    EXPECT_EQ(rig.remover->isRunnable(), 0);

    // A handle the store does not hold: nothing, and no record made.
    const uint16_t absent = uint16_t(rig.map->id() + 1000);
    EXPECT_EQ(rig.remover->run(MakeMapHandle(absent, 1), nullptr), 0);
    EXPECT_EQ(rig.remover->findMapRecord(absent), nullptr);

    RemoverRig full(true);
    full.cluster(6, 10);
    EXPECT_EQ(full.remover->run(full.map->handle(), nullptr), 0);
    EXPECT_EQ(full.map->keyframes.liveCount(), 6u);
    EXPECT_EQ(full.map->info().structuralChanges, 0u);
}

// Registered on a back end: id 5, its name and schedule, the presets'
// settings, and runs through the scheduler's step on an active map.
TEST(KeyframeRemoverRuns, RegisteredTaskRunsFromTheScheduler)
{
    SLAMConfiguration configuration;
    EXPECT_EQ(configuration.keyframeRemover.minKeyframes, 50u);
    EXPECT_EQ(configuration.keyframeRemover.protectedRecent, 20u);
    configuration.applyImageTargetPreset();
    EXPECT_EQ(configuration.keyframeRemover.minKeyframes, 12u);
    EXPECT_EQ(configuration.keyframeRemover.protectedRecent, 6u);
    configuration.keyframeRemover.minKeyframes = 3;
    configuration.keyframeRemover.protectedRecent = 1;
    configuration.backend.synchronous = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    KeyframeRemover* remover = registerKeyframeRemover(*backend, configuration);
    ASSERT_NE(remover, nullptr);
    EXPECT_EQ(remover->kind(), 5);
    EXPECT_STREQ(remover->name(), "KeyframeRemover");
    const MapperTaskSchedule& schedule = remover->schedule();
    const float values[5] = {1.0f, 15.0f, 9.0f, 0.03f, 1.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(schedule.values[i], values[i]) << i;
    EXPECT_EQ(schedule.order, 2);

    SLAMMap* map = backend->mapStore().createMap();
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({640, 480}, {500, 500}, {320, 240}, none);
    std::vector<Keyframe*> keyframes;
    for (int i = 0; i < 6; ++i)
    {
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.002f * float(i), 0, 0};
        keyframes.push_back(map->keyframes
                                .createAndAdd(nullptr, nullptr, nullptr, nullptr, camera, pose, uint16_t(i), nullptr,
                                              KitTimestamp(), 1)
                                .get());
    }
    for (int j = 0; j < 10; ++j)
    {
        SmartPtr<MapPoint> point = map->points.createPoint(0, 0, 1);
        point->position[0] = 0.05f * float(j);
        point->position[2] = 2.0f;
        ASSERT_TRUE(map->points.addPoint(point));
        const float pixel[2] = {320, 240};
        for (Keyframe* k : keyframes)
            ASSERT_TRUE(orvex::test::RecordObservation(*point, *k, pixel));
    }
    const MapHandle handle = map->handle();
    backend->activateTasks(handle);
    // Each command runs its batch and one scheduler step after it.
    for (int step = 0; step < 10; ++step)
        ASSERT_TRUE(backend->queueEmptyCommand(handle));
    uint64_t left = 0;
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& m) { left = m.keyframes.liveCount(); }));
    EXPECT_EQ(left, 3u);
}
}
