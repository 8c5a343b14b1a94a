// The SLAM map's point and line tables: handles resolved by slot and by id
// (with the cache), slots reused, tombstones, counters and sums, listener
// calls, the integrity check, the all-ones id and non-finite positions;
// 10^4 random operations against a std::map model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/Hooks/KeyframeTableEntry.h"
#include "Tracking/SLAMMap/MapTables.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Hooks/MapChangeListener.h"

namespace
{
using namespace VRIX;

// What the table told the map's listener, as "added 3", "removed 3", "off 3".
class HeardChanges final : public MapChangeListener
{
public:
    explicit HeardChanges(SLAMMap* map) : m_Map(map) {}
    void onPointAdded(SLAMMap* map, MapPointHandle h) override { note(map, "added ", h); }
    void onPointRemoved(SLAMMap* map, MapPointHandle h) override { note(map, "removed ", h); }
    void onPointActiveChanged(SLAMMap* map, MapPointHandle h, int32_t flag) override
    {
        note(map, flag == 0 ? "off " : "on ", h);
    }
    std::vector<std::string> heard;

private:
    void note(SLAMMap* map, const char* what, MapPointHandle h)
    {
        heard.push_back(std::string(map == m_Map ? "" : "other map: ") + what + std::to_string(h.id));
    }
    SLAMMap* m_Map;
};

SmartPtr<MapPoint> PointAt(MapPointTable& table, float x, float y, float z, uint8_t valid = 1)
{
    SmartPtr<MapPoint> point = table.createPoint(0, 0, valid);
    point->position[0] = x;
    point->position[1] = y;
    point->position[2] = z;
    return point;
}

SmartPtr<Keyframe> KeyframeInSlot(uint16_t slot)
{
    SmartPtr<Keyframe> keyframe(new Keyframe());
    keyframe->handle = KeyframeHandle{slot, static_cast<uint16_t>(100 + slot)};
    return keyframe;
}

struct PointTable : ::testing::Test
{
    SLAMMap map{1, 1};
    MapPointTable table{&map};
    SmartPtr<HeardChanges> listener{new HeardChanges(&map)};
    void SetUp() override { map.listener = listener.get(); }
    void TearDown() override
    {
        table.clear();
        map.listener = nullptr;
    }
};

TEST_F(PointTable, HandlesFindPointsBySlotAndByIdAndNeverAStaleOne)
{
    EXPECT_TRUE(table.checkIntegrity());  // empty
    SmartPtr<MapPoint> a = PointAt(table, 1, 2, 3), b = PointAt(table, 4, 5, 6);
    EXPECT_FALSE(a->handle.slotValid());  // not inserted yet
    ASSERT_TRUE(table.addPoint(a));
    ASSERT_TRUE(table.addPoint(b));
    EXPECT_FALSE(table.addPoint(a));  // it carries its slot already
    EXPECT_EQ(a->handle, (MapPointHandle{0, 0}));
    EXPECT_EQ(b->handle, (MapPointHandle{1, 1}));

    // By id alone through the index, then from the cache.
    EXPECT_EQ(table.findMapPoint(MapPointHandle::idOnly(1)).get(), b.get());
    EXPECT_EQ(table.findMapPoint(MapPointHandle::idOnly(1)).get(), b.get());
    EXPECT_FALSE(table.findMapPoint(MapPointHandle{0, MapPointHandle::kInvalid}));
    EXPECT_FALSE(table.findMapPoint(MapPointHandle::idOnly(7)));

    // Removed: its id is a tombstone, its slot the next one used, and the
    // old full handle does not name the newcomer.
    const MapPointHandle old = a->handle;
    ASSERT_TRUE(table.removePoint(old));
    EXPECT_FALSE(table.removePoint(old));
    EXPECT_FALSE(table.findMapPoint(MapPointHandle::idOnly(0)));
    SmartPtr<MapPoint> c = PointAt(table, 7, 8, 9);
    ASSERT_TRUE(table.addPoint(c));
    EXPECT_EQ(c->handle.slot, old.slot);
    EXPECT_FALSE(table.findMapPoint(old));
    EXPECT_EQ(table.findMapPoint(c->handle).get(), c.get());

    EXPECT_EQ(listener->heard, (std::vector<std::string>{"added 0", "added 1", "removed 0", "added 2"}));
    EXPECT_EQ(table.added(), 3u);
    EXPECT_EQ(table.removed(), 1u);
    EXPECT_EQ(table.live(), 2u);
    EXPECT_TRUE(table.checkIntegrity());

    // Cleared: every point heard of as removed, ids from 0 again.
    listener->heard.clear();
    table.clear();
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"removed 2", "removed 1"}));
    EXPECT_EQ(table.live(), 0u);
    EXPECT_EQ(table.nextId(), 0u);
    EXPECT_TRUE(table.checkIntegrity());
}

TEST_F(PointTable, CountersAndSumsFollowValidPoints)
{
    SmartPtr<MapPoint> a = PointAt(table, 1, 2, 3), b = PointAt(table, 10, 20, 30), dim = PointAt(table, 5, 5, 5, 0);
    for (const SmartPtr<MapPoint>& p : {a, b, dim})
        ASSERT_TRUE(table.addPoint(p));
    double sums[3];
    table.sums(sums);
    EXPECT_EQ(table.validCount(), 2u);
    EXPECT_DOUBLE_EQ(sums[0], 11);
    EXPECT_DOUBLE_EQ(sums[2], 33);

    // Invalidating: the listener first, its observations switched off, out
    // of the sums; again, or an invalid point: true and nothing changes.
    SmartPtr<Keyframe> keyframe = KeyframeInSlot(2);
    const float pixel[2] = {1, 1}, normalised[2] = {0, 0};
    const ObservationHandle seen = b->addObservation(keyframe.get(), pixel, normalised, 0);
    keyframe->activeObservations = 1;
    ASSERT_TRUE(table.invalidatePoint(b->handle));
    EXPECT_FALSE(b->isObservationActive(seen));
    EXPECT_EQ(b->activeObservations, 0u);
    EXPECT_EQ(keyframe->activeObservations, 0u);
    EXPECT_TRUE(table.invalidatePoint(b->handle));
    EXPECT_TRUE(table.invalidatePoint(dim->handle));
    EXPECT_FALSE(table.invalidatePoint(MapPointHandle::idOnly(99)));
    EXPECT_EQ(listener->heard.back(), "off 1");
    EXPECT_EQ(std::count(listener->heard.begin(), listener->heard.end(), "off 1"), 1);
    table.sums(sums);
    EXPECT_EQ(table.validCount(), 1u);
    EXPECT_DOUBLE_EQ(sums[1], 2);
    EXPECT_TRUE(table.checkIntegrity());

    ASSERT_TRUE(table.removePoint(a->handle));
    table.sums(sums);
    EXPECT_EQ(table.validCount(), 0u);
    EXPECT_DOUBLE_EQ(sums[0], 0);
    EXPECT_TRUE(table.checkIntegrity());
}

TEST_F(PointTable, TheIdCounterNeverHandsOutTheAllOnesId)
{
    EXPECT_EQ(table.createPoint(0, 0, 1)->handle.id, 0u);
    for (int i = 0; i < 4; ++i)
        table.createPoint(0, 0, 1);
    ASSERT_EQ(table.nextId(), 5u);
    EXPECT_EQ(table.createPointWithId(41, 0, 0, 1)->handle.id, 41u);
    EXPECT_EQ(table.nextId(), 42u);
    EXPECT_EQ(table.createPointWithId(3, 0, 0, 1)->handle.id, 3u);
    EXPECT_EQ(table.nextId(), 42u);
    // A file that repeats an id: the second point is refused, the first
    // stays findable by its id; once it is removed the id can come back.
    SmartPtr<MapPoint> first = table.createPointWithId(7, 0, 0, 1), again = table.createPointWithId(7, 0, 0, 1);
    ASSERT_TRUE(table.addPoint(first));
    EXPECT_FALSE(table.addPoint(again));
    EXPECT_EQ(table.findMapPoint(MapPointHandle::idOnly(7)).get(), first.get());
    ASSERT_TRUE(table.removePoint(first->handle));
    EXPECT_TRUE(table.addPoint(again));
    EXPECT_EQ(table.findMapPoint(MapPointHandle::idOnly(7)).get(), again.get());
    EXPECT_TRUE(table.checkIntegrity());
    // A file's id just below all ones: that point is findable, later ones
    // are refused rather than made unfindable.
    EXPECT_FALSE(table.createPointWithId(0xFFFFFFFFu, 0, 0, 1));
    SmartPtr<MapPoint> last = table.createPointWithId(0xFFFFFFFEu, 0, 0, 1);
    ASSERT_TRUE(last);
    ASSERT_TRUE(table.addPoint(last));
    EXPECT_EQ(table.findMapPoint(MapPointHandle::idOnly(0xFFFFFFFEu)).get(), last.get());
    EXPECT_FALSE(table.createPoint(0, 0, 1));
}

TEST_F(PointTable, APointWithANonFinitePositionStaysOutOfTheSums)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    SmartPtr<MapPoint> good = PointAt(table, 1, 2, 3), lost = PointAt(table, nan, 0, 0), far = PointAt(table, 0, inf, 0);
    for (const SmartPtr<MapPoint>& p : {good, lost, far})
        ASSERT_TRUE(table.addPoint(p));
    double sums[3];
    table.sums(sums);
    EXPECT_DOUBLE_EQ(sums[0], 1);
    EXPECT_DOUBLE_EQ(sums[1], 2);
    EXPECT_EQ(table.validCount(), 1u);
    EXPECT_TRUE(table.checkIntegrity());
    ASSERT_TRUE(table.removePoint(lost->handle));
    ASSERT_TRUE(table.invalidatePoint(far->handle));
    table.sums(sums);
    EXPECT_DOUBLE_EQ(sums[0], 1);
    EXPECT_EQ(table.validCount(), 1u);
    EXPECT_TRUE(table.checkIntegrity());
}

// The sums follow positions only through add and remove: a point moved
// after it was added (to NaN, or elsewhere) takes out what it put in, and
// the integrity check adds up what each held point put in.
TEST_F(PointTable, ARemovedPointTakesOutWhatItAddedWhereverItMoved)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    SmartPtr<MapPoint> a = PointAt(table, 1, 2, 3), b = PointAt(table, 5, 5, 5), c = PointAt(table, 2, 2, 2);
    for (const SmartPtr<MapPoint>& p : {a, b, c})
        ASSERT_TRUE(table.addPoint(p));
    a->position[0] = nan;  // lost by a refinement
    c->position[1] = 40;   // moved by one
    EXPECT_TRUE(table.checkIntegrity());
    ASSERT_TRUE(table.removePoint(a->handle));
    ASSERT_TRUE(table.invalidatePoint(c->handle));
    double sums[3];
    table.sums(sums);
    EXPECT_EQ(table.validCount(), 1u);
    EXPECT_DOUBLE_EQ(sums[0], 5);
    EXPECT_DOUBLE_EQ(sums[1], 5);
    EXPECT_DOUBLE_EQ(sums[2], 5);
    EXPECT_TRUE(table.checkIntegrity());
    // What a held point's record says it added must add up to the sums.
    b->summed.position[2] += 1;
    EXPECT_FALSE(table.checkIntegrity());
    b->summed.position[2] -= 1;
    EXPECT_TRUE(table.checkIntegrity());

    // A line's midpoint likewise.
    MapLineTable lines(&map);
    SmartPtr<MapLine> line = lines.createLine(0, 1), other = lines.createLine(0, 1);
    for (int i = 0; i < 3; ++i)
    {
        line->geometry.start[i] = 0;
        line->geometry.end[i] = 2;
        other->geometry.start[i] = other->geometry.end[i] = 3;
    }
    ASSERT_TRUE(lines.addLine(line));
    ASSERT_TRUE(lines.addLine(other));
    line->geometry.end[0] = nan;
    ASSERT_TRUE(lines.removeLine(line->handle));
    lines.sums(sums);
    EXPECT_EQ(lines.validCount(), 1u);
    EXPECT_DOUBLE_EQ(sums[0], 3);
}

const float kPixel[2] = {1, 1}, kNormalised[2] = {0.1f, 0};

TEST_F(PointTable, TheIntegrityCheckFindsWhatDoesNotAddUp)
{
    SmartPtr<Keyframe> first = KeyframeInSlot(0), second = KeyframeInSlot(5);
    struct Case
    {
        const char* what;
        bool passes;
        void (*sight)(MapPoint& point, Keyframe* first, Keyframe* second);
        bool invalidated = false;  // through the table once added
    };
    const Case cases[] = {
        {"two keyframes", true,
         [](MapPoint& point, Keyframe* a, Keyframe* b) {
             point.addObservation(a, kPixel, kNormalised, 0);
             point.addObservation(b, kPixel, kNormalised, 0);
         }},
        {"two active sightings from one keyframe", false,
         [](MapPoint& point, Keyframe* a, Keyframe*) {
             point.addObservation(a, kPixel, kNormalised, 0);
             point.addObservation(a, kPixel, kNormalised, 0);
         }},
        {"one of the two inactive", true,
         [](MapPoint& point, Keyframe* a, Keyframe*) {
             point.addObservation(a, kPixel, kNormalised, 0);
             point.setObservationActive(point.addObservation(a, kPixel, kNormalised, 0), false);
         }},
        {"an active sighting without a keyframe", false,
         [](MapPoint& point, Keyframe*, Keyframe*) { point.addObservation(nullptr, kPixel, kNormalised, 0); }},
        {"an active count that does not match", false,
         [](MapPoint& point, Keyframe* a, Keyframe*) {
             point.addObservation(a, kPixel, kNormalised, 0);
             point.activeObservations = 2;
         }},
        {"the same on an invalidated point", true,
         [](MapPoint& point, Keyframe* a, Keyframe*) {
             point.addObservation(a, kPixel, kNormalised, 0);
             point.activeObservations = 2;
         },
         true},
    };
    for (const Case& c : cases)
    {
        table.clear();
        SmartPtr<MapPoint> point = PointAt(table, 0, 0, 1);
        c.sight(*point, first.get(), second.get());
        ASSERT_TRUE(table.addPoint(point));
        if (c.invalidated)
        {
            ASSERT_TRUE(table.invalidatePoint(point->handle));
        }
        EXPECT_EQ(table.checkIntegrity(), c.passes) << c.what;
    }
    // The map's check runs its keyframe table's first.
    table.clear();
    EXPECT_TRUE(checkMapIntegrity(map, table));
    first->handle.slot = KeyframeHandle::kInvalid;
    ASSERT_TRUE(map.keyframes.add(first));
    EXPECT_TRUE(checkMapIntegrity(map, table));
    // Held, but not counted as the table's own additions count.
    --map.keyframes.currentCount;
    EXPECT_FALSE(checkMapIntegrity(map, table));
    ++map.keyframes.currentCount;
    first->handle.slot = 3;  // no longer its own slot
    EXPECT_FALSE(checkMapIntegrity(map, table));
    first->handle.slot = 0;
    map.keyframes.clear();
}

TEST(MapPointObservations, SwitchingSightingsKeepsThePointsAndKeyframesCounts)
{
    SmartPtr<Keyframe> keyframe = KeyframeInSlot(1);
    const float pixel[2] = {3, 4}, normalised[2] = {0, 0};
    for (int32_t state : {MapPoint::kStateBuilt, MapPoint::kStateKeyframesUncounted})
    {
        SCOPED_TRACE(state);
        MapPoint point(0, 0, 1);
        point.state = state;
        keyframe->activeObservations = 1;
        const ObservationHandle h = point.addObservation(keyframe.get(), pixel, normalised, 0);
        ASSERT_TRUE(h.valid());
        EXPECT_EQ(point.activeObservations, 1u);
        // Off twice: the second changes nothing.
        ASSERT_TRUE(point.setObservationActive(h, false));
        ASSERT_TRUE(point.setObservationActive(h, false));
        EXPECT_EQ(point.activeObservations, 0u);
        EXPECT_EQ(keyframe->activeObservations, state == MapPoint::kStateBuilt ? 0u : 1u);
        ASSERT_TRUE(point.setObservationActive(h, true));
        keyframe->activeObservations = 1;
        // Removing an active one: both counts drop, unless in state 102.
        ASSERT_TRUE(point.removeObservation(h));
        EXPECT_FALSE(point.removeObservation(h));
        EXPECT_EQ(point.activeObservations, state == MapPoint::kStateBuilt ? 0u : 1u);
        EXPECT_EQ(keyframe->activeObservations, state == MapPoint::kStateBuilt ? 0u : 1u);
        EXPECT_FALSE(point.setObservationActive(h, true));
    }
}

TEST(MapLineTables, LinesAreCountedByTheirMidpointsAndGiveTheirSegmentsBack)
{
    SLAMMap map{2, 1};
    MapLineTable table(&map);
    SmartPtr<MapLine> line = table.createLine(0, 1);
    SmartPtr<MapLine> numbered = table.createLineNumbered(17, 1, 1);
    EXPECT_EQ(line->sourceNumber, MapLine::kNoSourceNumber);
    EXPECT_EQ(numbered->sourceNumber, 17u);
    EXPECT_EQ(numbered->handle.id, 1u);
    const float origin[3] = {0, 0, 4}, along[3] = {2, 0, 0};
    line->geometry.set(origin, along, true);
    line->geometry.setRange(-1, 3);  // (-1, 0, 4) to (3, 0, 4)
    numbered->geometry.set(origin, along, true);
    numbered->geometry.setRange(0, 2);
    numbered->state = MapLine::kStateMerged;

    // Two sightings of each: the merged line's segments now belong elsewhere.
    LineSegment segments[4];
    SmartPtr<Keyframe> keyframe = KeyframeInSlot(0);
    for (int i = 0; i < 4; ++i)
    {
        segments[i].status = LineSegment::kStatusInUse;
        MapLine& owner = i < 2 ? *line : *numbered;
        auto* sighting = MapLineObservation::create(static_cast<uint16_t>(owner.nextObservationId++), keyframe.get(),
                                                &segments[i], 1.0f);
        ASSERT_TRUE(owner.observations.insert(sighting));
        owner.keyframes.pushBack(keyframe);
        owner.segments.pushBack(&segments[i]);
        owner.planes.pushBack(&segments[i].plane);
    }
    ASSERT_TRUE(table.addLine(line));
    ASSERT_TRUE(table.addLine(numbered));
    double sums[3];
    table.sums(sums);
    EXPECT_EQ(table.validCount(), 2u);
    EXPECT_DOUBLE_EQ(sums[0], 1 + 1);
    EXPECT_DOUBLE_EQ(sums[2], 8);
    EXPECT_EQ(table.findLine(MapLineHandle::idOnly(1)).get(), numbered.get());

    ASSERT_TRUE(table.removeLine(line->handle));
    EXPECT_FALSE(table.removeLine(line->handle));
    EXPECT_EQ(segments[0].status, LineSegment::kStatusReleased);
    EXPECT_EQ(segments[1].status, LineSegment::kStatusReleased);
    EXPECT_EQ(line->observations.liveCount(), 0u);
    EXPECT_TRUE(line->keyframes.empty());
    EXPECT_FLOAT_EQ(line->geometry.end[0], 3);  // geometry kept
    ASSERT_TRUE(table.removeLine(numbered->handle));
    EXPECT_EQ(segments[2].status, LineSegment::kStatusInUse);
    EXPECT_EQ(numbered->observations.liveCount(), 2u);
    table.sums(sums);
    EXPECT_EQ(table.validCount(), 0u);
    EXPECT_DOUBLE_EQ(sums[0], 0);
    EXPECT_EQ(table.live(), 0u);
    EXPECT_EQ(table.removed(), 2u);
}

// Random creations, additions, removals, invalidations and lookups with
// every kind of handle, each answer checked against a model of what the
// table holds; the integrity check after every hundred.
TEST(MapPointTableModel, RandomOperationsAgreeWithAModel)
{
    SLAMMap map{3, 1};
    MapPointTable table(&map);
    struct Held
    {
        SmartPtr<MapPoint> point;
        uint32_t slot;
    };
    std::map<uint32_t, Held> model;  // id -> point
    std::vector<MapPointHandle> seen;  // every handle ever held, stale ones among them
    std::mt19937 random(20270101);
    uint32_t valid = 0;
    for (int step = 0; step < 10000; ++step)
    {
        const int kind = static_cast<int>(random() % 5);
        if (kind <= 1 || model.empty())
        {
            SmartPtr<MapPoint> point = PointAt(table, static_cast<float>(random() % 100), 1, 2, random() % 4 != 0);
            ASSERT_TRUE(table.addPoint(point));
            model[point->handle.id] = Held{point, point->handle.slot};
            seen.push_back(point->handle);
            valid += point->valid;
        }
        else
        {
            const MapPointHandle pick = seen[random() % seen.size()];
            const auto held = model.find(pick.id);
            const bool holds = held != model.end() && held->second.slot == pick.slot;
            if (kind == 2)
            {
                ASSERT_EQ(table.removePoint(pick), holds) << step;
                if (holds)
                {
                    valid -= held->second.point->valid;
                    model.erase(held);
                }
            }
            else if (kind == 3)
            {
                const bool wasValid = holds && held->second.point->valid != 0;
                ASSERT_EQ(table.invalidatePoint(pick), holds) << step;
                valid -= wasValid ? 1 : 0;
            }
            else
            {
                // By full handle and by id alone.
                ASSERT_EQ(table.findMapPoint(pick).get(), holds ? held->second.point.get() : nullptr) << step;
                const bool idHeld = held != model.end();
                ASSERT_EQ(table.findMapPoint(MapPointHandle::idOnly(pick.id)).get(),
                          idHeld ? held->second.point.get() : nullptr)
                    << step;
            }
        }
        ASSERT_EQ(table.live(), model.size());
        ASSERT_EQ(table.validCount(), valid);
        if (step % 100 == 0)
        {
            ASSERT_TRUE(table.checkIntegrity()) << step;
        }
    }
    // Freed slots are used again before the array grows.
    EXPECT_LT(table.slotArraySize(), table.added());
    EXPECT_TRUE(table.checkIntegrity());
}
}

namespace
{
using namespace VRIX;

// A keyframe at the centre with the identity rotation (looking along +z).
SmartPtr<Keyframe> KeyframeAt(float x, float y, float z, uint16_t slot)
{
    SmartPtr<Keyframe> keyframe(new Keyframe());
    const float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {-x, -y, -z};
    keyframe->pose.set(r, t);
    keyframe->handle = KeyframeHandle{slot, static_cast<uint16_t>(slot + 40)};
    return keyframe;
}

TEST(MapPointNormals, DirectionsFallIntoTheIcosahedronsFaces)
{
    // The sign table's four candidates hold the best face of every direction.
    std::mt19937 random(4);
    std::normal_distribution<float> value(0, 1);
    for (int i = 0; i < 5000; ++i)
    {
        float d[3] = {value(random), value(random), value(random)};
        int32_t best = 0;
        float bestDot = -2;
        for (int32_t b = 0; b < NormalBins::kBins; ++b)
        {
            const float* f = NormalBins::face(b);
            const float dot = d[0] * f[0] + d[1] * f[1] + d[2] * f[2];
            if (dot > bestDot + 1e-6f)
            {
                bestDot = dot;
                best = b;
            }
        }
        const int32_t bin = NormalBins::binOf(d);
        ASSERT_GE(bin, 0);
        const float* f = NormalBins::face(bin);
        EXPECT_NEAR(d[0] * f[0] + d[1] * f[1] + d[2] * f[2], bestDot, 1e-5f) << i << ": " << bin << " vs " << best;
    }
    const float nan[3] = {std::numeric_limits<float>::quiet_NaN(), 0, 1};
    EXPECT_EQ(NormalBins::binOf(nan), -1);

    MapPoint point(0, 0, 1);
    const float up[3] = {0, 0, 1}, near[3] = {0, 0.1f, 0.995f}, side[3] = {1, 0, 0};
    point.addViewDirection(up);
    point.addViewDirection(near);
    EXPECT_EQ(point.status, 2);
    float n[3];
    point.binNormal(n);
    EXPECT_FLOAT_EQ(n[0], 0);
    EXPECT_NEAR(n[1], 0.356822f, 1e-6f);
    EXPECT_NEAR(n[2], 0.934172f, 1e-6f);
    point.addViewDirection(side);
    point.binNormal(n);
    const float* f0 = NormalBins::face(0);
    const float* f5 = NormalBins::face(5);
    const float sum[3] = {f0[0] + f5[0], f0[1] + f5[1], f0[2] + f5[2]};
    const float length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(n[i], sum[i] / length, 1e-6f);
    point.addViewDirection(nan);  // no bin: the normal stays
    float after[3];
    point.binNormal(after);
    EXPECT_FLOAT_EQ(after[0], n[0]);
}

TEST(MapPointGeometry, TwoSightingsMeetAtThePointInFrontOfTheirCameras)
{
    SmartPtr<Keyframe> left = KeyframeAt(0, 0, 0, 0), right = KeyframeAt(1, 0, 0, 1);
    const float pixel[2] = {0, 0};
    // Both look at (0.5, 0, 2): normalised (0.25, 0) and (-0.25, 0).
    MapPoint point(0, 0, 1);
    const float a[2] = {0.25f, 0}, b[2] = {-0.25f, 0};
    point.addObservation(left.get(), pixel, a, 0);
    EXPECT_FALSE(point.triangulateTwoView());  // one sighting: the flag (not set)
    point.addObservation(right.get(), pixel, b, 0);
    ASSERT_TRUE(point.triangulateTwoView());
    EXPECT_NEAR(point.position[0], 0.5f, 1e-6f);
    EXPECT_NEAR(point.position[1], 0.0f, 1e-6f);
    EXPECT_NEAR(point.position[2], 2.0f, 1e-5f);
    EXPECT_TRUE(point.isInFrontOfCameras());

    // Found by its keyframe's whole handle only.
    EXPECT_NE(point.findObservation(right->handle), nullptr);
    EXPECT_EQ(point.findObservation(KeyframeHandle{7, right->handle.id}), nullptr);

    // Behind the right camera: not in front, unless that sighting is off.
    SmartPtr<Keyframe> behind = KeyframeAt(0.5f, 0, 3, 1);
    MapPoint seen(0, 0, 1);
    seen.position[0] = 0.5f;
    seen.position[2] = 2;
    seen.addObservation(left.get(), pixel, a, 0);
    const ObservationHandle back = seen.addObservation(behind.get(), pixel, a, 0);
    EXPECT_FALSE(seen.isInFrontOfCameras());
    ASSERT_TRUE(seen.setObservationActive(back, false));
    EXPECT_TRUE(seen.isInFrontOfCameras());

    // Parallel rays meet nowhere: refused, the position kept.
    MapPoint parallel(0, 0, 1);
    parallel.position[2] = 9;
    parallel.addObservation(left.get(), pixel, a, 0);
    parallel.addObservation(right.get(), pixel, a, 0);
    EXPECT_FALSE(parallel.triangulateTwoView());
    EXPECT_FLOAT_EQ(parallel.position[2], 9);
}
}

namespace
{
using namespace VRIX;

struct Item
{
    MapPointHandle handle;
};

// Ids arriving rising, falling and at random, in numbers that fill many
// index blocks: every id is found by id alone, a removed one is not, and a
// never-inserted one is not.
TEST(SlotTables, IdsInAnyOrderAreFoundByIdAlone)
{
    for (int order = 0; order < 3; ++order)
    {
        SCOPED_TRACE(order);
        SlotTable<Item*, uint32_t> table;
        std::vector<uint32_t> ids(3000);
        for (uint32_t i = 0; i < ids.size(); ++i)
            ids[i] = 2 * i + 1;
        if (order == 1)
            std::reverse(ids.begin(), ids.end());
        if (order == 2)
            std::shuffle(ids.begin(), ids.end(), std::mt19937(8));
        std::vector<Item> items(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
        {
            items[i].handle.id = ids[i];
            ASSERT_TRUE(table.insert(&items[i])) << i;
        }
        EXPECT_EQ(table.indexSize(), ids.size());
        for (size_t i = 0; i < ids.size(); i += 7)
        {
            ASSERT_EQ(table.findItem(MapPointHandle::idOnly(ids[i])), &items[i]) << ids[i];
            ASSERT_EQ(table.findItem(MapPointHandle::idOnly(ids[i] + 1)), nullptr);  // never inserted
        }
        ASSERT_TRUE(table.remove(items[10].handle));
        EXPECT_EQ(table.findItem(MapPointHandle::idOnly(ids[10])), nullptr);
        EXPECT_EQ(table.indexSize(), ids.size());  // the tombstone stays
        EXPECT_TRUE(table.checkHandles());
    }
}

// A slot freed and then refilled by a requested insertion (a snapshot's) is
// still on the free list: a later free insertion must not take it from its
// item, and removals and refills of the same slot, over and over, keep the
// list within the table's slots.
TEST(SlotTables, ASlotRefilledAtItsRequestIsNeverGivenAgain)
{
    SlotTable<Item*, uint32_t> table;
    std::vector<Item> items(6);
    for (uint32_t i = 0; i < 3; ++i)
    {
        items[i].handle.id = 10 + i;
        ASSERT_TRUE(table.insert(&items[i]));
    }
    ASSERT_TRUE(table.remove(items[1].handle));
    items[3].handle = MapPointHandle{1, 20};
    ASSERT_TRUE(table.insert(&items[3], 1));
    items[4].handle.id = 30;
    ASSERT_TRUE(table.insert(&items[4]));
    EXPECT_EQ(items[4].handle.slot, 3u);  // past the end, not slot 1
    EXPECT_EQ(table.findItem(MapPointHandle{1, 20}), &items[3]);
    for (int round = 0; round < 1000; ++round)
    {
        ASSERT_TRUE(table.remove(items[3].handle));
        items[3].handle.slot = MapPointHandle::kInvalid;
        ASSERT_TRUE(table.insert(&items[3], 1));
    }
    EXPECT_LE(table.freeCount(), table.slotCount());
    EXPECT_TRUE(table.checkHandles());
    // A free slot listed among the refilled ones is still handed out.
    ASSERT_TRUE(table.remove(items[0].handle));
    items[5].handle.id = 40;
    ASSERT_TRUE(table.insert(&items[5]));
    EXPECT_EQ(items[5].handle.slot, 0u);
}

// The handle-sorted keyframe table: records go to their sorted place (id
// first, then slot), each handle once; a full table of 16 grows to 32, an
// insertion at the front moving all 16 up.
TEST(KeyframeTableEntries, InsertionKeepsTheOrderAndGrowsBySixteen)
{
    KitVector<KeyframeTableEntry> table;
    const auto entry = [](uint16_t slot, uint16_t id) {
        KeyframeTableEntry e;
        e.handle = KeyframeHandle{slot, id};
        e.values[0] = id;
        e.words[2] = slot;
        return e;
    };
    for (uint16_t id : {30, 2, 16, 8, 0, 24, 6, 14, 28, 4, 12, 20, 10, 26, 18, 22})
        ASSERT_NE(FindOrInsertKeyframeTableEntry(table, entry(uint16_t(id % 5), id)), nullptr);
    ASSERT_EQ(table.size(), 16u);
    EXPECT_EQ(table.capacity(), 16u);
    // The same handle again: found, not added.
    EXPECT_EQ(FindOrInsertKeyframeTableEntry(table, entry(1, 16)), &table[8]);
    EXPECT_EQ(table.size(), 16u);
    // Into the full table at the front: all 16 move up, the storage grows
    // by 16.
    KeyframeTableEntry* first = InsertKeyframeTableEntry(table, 0, entry(3, 1));
    ASSERT_EQ(first, &table[0]);
    EXPECT_EQ(table.capacity(), 32u);
    ASSERT_EQ(table.size(), 17u);
    EXPECT_EQ(first->values[0], 1u);
    EXPECT_EQ(first->words[2], 3u);
    for (uint64_t i = 1; i < 17; ++i)
    {
        EXPECT_EQ(table[i].handle.id, 2 * (i - 1)) << i;
        EXPECT_EQ(table[i].values[0], 2 * (i - 1)) << i;
    }
    // Ids compare unsigned: 0xFFFE sorts last.
    EXPECT_EQ(FindOrInsertKeyframeTableEntry(table, entry(7, 0xFFFE)), &table[17]);
    // The same id at two slots: the lower slot first.
    ASSERT_NE(FindOrInsertKeyframeTableEntry(table, entry(9, 8)), nullptr);
    EXPECT_EQ(table[5].handle, (KeyframeHandle{3, 8}));
    EXPECT_EQ(table[6].handle, (KeyframeHandle{9, 8}));
    EXPECT_EQ(table.capacity(), 32u);
}
}
