// The keyframe linker: true maps of the room that forgot most of their
// observations, found again at the true projections; what a run leaves
// alone (small maps, fully observed points, points treated too recently);
// the order new and aged points are taken in; a cleared map; switched-off
// observations found again and heard of; a command queued during a run;
// the registration and schedule; and the orbit map of the keyframe
// commands run through the back end's scheduler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/KeyframeLinker.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "tests/support/SlamKeyframeCommands.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

// Named within: the program is built as one unit, beside other files'
// helpers.
namespace linker
{
using namespace VRIX;
using orvex::test::SlamPose;

SLAMConfiguration Synchronous()
{
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    return configuration;
}

// Hears the observations switched on.
class ActivityListener final : public MapChangeListener
{
public:
    void onObservationActiveChanged(SLAMMap* map, MapPointHandle point, ObservationHandle observation,
                                    int32_t active) override
    {
        heard.push_back({point, observation});
        actives += active == 1 ? 1 : 0;
        if (onHeard)
            onHeard(map);
    }
    std::vector<std::pair<MapPointHandle, ObservationHandle>> heard;
    int32_t actives = 0;
    std::function<void(SLAMMap*)> onHeard;
};

// Every (point id, keyframe id) pair the map's points observe.
std::set<std::pair<uint32_t, uint16_t>> Sightings(SLAMMap& map)
{
    std::set<std::pair<uint32_t, uint16_t>> out;
    map.points.forEach([&](const SmartPtr<MapPoint>& point) {
        point->observations.forEach(
            [&](Observation* o) { out.insert({point->handle.id, o->keyframe->handle.id}); });
    });
    return out;
}

double ShareWithin(const std::vector<double>& values, double limit)
{
    return values.empty() ? 0.0
                          : double(std::count_if(values.begin(), values.end(), [&](double v) { return v <= limit; })) /
                                double(values.size());
}

// The room seen along a stretch of the slow orbit, its points' true
// positions kept by id, a linker on a synchronous back end's store.
struct LinkerScene
{
    orvex::test::SlamScene room = orvex::test::SlamScene::Room(11);
    CameraCalibration camera = orvex::test::SlamCamera();
    SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend;
    SmartPtr<ActivityListener> listener{new ActivityListener()};
    SLAMMap* map = nullptr;
    orvex::test::TrueKeyframeMap truth;

    // `keyframes` poses `step` path frames apart.
    explicit LinkerScene(int32_t keyframes, int32_t step = 4)
    {
        backend = new SLAMMapperBackend(nullptr, nullptr, &configuration);
        backend->mapStore().addMapListener(listener.get());
        map = backend->mapStore().createMap();
        map->calibration.assign(camera);
        const orvex::test::SlamPath path =
            orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, keyframes * step);
        std::vector<SlamPose> poses;
        for (int32_t k = 0; k < keyframes; ++k)
            poses.push_back(path.poses[size_t(k * step)]);
        orvex::test::TrueKeyframeMapOptions options;
        options.cellSize = 40;
        truth = orvex::test::FillTrueKeyframeMap(*map, room, camera, poses, options);
    }
    // Pixels between the observation and the point's true projection into
    // its keyframe.
    double projectionError(const MapPoint& point, const Observation& o) const
    {
        float pixel[2];
        if (!orvex::test::ProjectPinhole(camera, SlamPose::of(truth.poses[o.keyframe->handle.id].m),
                                         truth.points[point.handle.id], pixel))
            return 1e9;
        return std::hypot(o.image[0] - pixel[0], o.image[1] - pixel[1]);
    }
};

TEST(KeyframeLinker, FindsAThinnedTrueMapsLostSightingsAtTheirTrueProjections)
{
    LinkerScene scene(6);
    SLAMMap& map = *scene.map;
    const uint64_t taken = orvex::test::ThinObservations(map, 2);
    ASSERT_GT(taken, 300u);
    const std::set<std::pair<uint32_t, uint16_t>> before = Sightings(map);
    KeyframeLinker linker(&scene.backend->mapStore(), &scene.configuration);
    KeyframeLinkerStatistics statistics;
    const int32_t links = linker.run(map.handle(), &statistics);

    EXPECT_TRUE(SLAMMap::checkIntegrity(&map));
    EXPECT_EQ(uint64_t(links), statistics.added);
    EXPECT_EQ(statistics.reactivated, 0u);
    EXPECT_EQ(statistics.treated, map.points.live());
    EXPECT_GT(double(links), 0.8 * double(taken));
    // Every new sighting lies at the point's true projection, with its
    // normalised coordinates and both sides' counts. The templates come from
    // the true sightings only: a sighting the run made is no template of the
    // same point's later searches, so the errors do not add up from one
    // keyframe to the next (taken from the keyframe just linked, only 90% of
    // the sightings kept within 1 px, the 99th percentile at 1.54 px). What
    // is left is the search's own: a best offset of +1 on an axis gets no
    // sub-pixel step there (whole pixels, up to half a pixel off).
    uint64_t checked = 0;
    std::vector<double> errors;
    map.points.forEach([&](const SmartPtr<MapPoint>& point) {
        uint64_t active = 0;
        point->observations.forEach([&](Observation* o) {
            active += o->active;
            if (before.count({point->handle.id, o->keyframe->handle.id}) != 0)
                return;
            ++checked;
            errors.push_back(scene.projectionError(*point, *o));
            EXPECT_EQ(o->value, 0.0f);
            EXPECT_NEAR(o->normalised[0], (o->image[0] - scene.camera.principalX) / scene.camera.focalX, 1e-5f);
        });
        EXPECT_EQ(point->activeObservations, active);
    });
    EXPECT_EQ(checked, uint64_t(links));
    const double within = ShareWithin(errors, 1.0);
    EXPECT_GT(within, 0.98);
    EXPECT_LT(orvex::test::Quantile(errors, 0.99), 1.1);
    uint64_t listed = 0, counted = 0;
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
        listed += k->observations.size();
        counted += k->activeObservations;
    });
    EXPECT_EQ(listed, before.size() + uint64_t(links));
    EXPECT_EQ(counted, listed);
    // One maintenance change; the record holds the links and every point.
    EXPECT_EQ(map.info().structuralChanges, 1u);
    const LinkerMapRecord* record = linker.mapRecord(map.id());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->generation, map.generation());
    EXPECT_EQ(record->linksMade, uint64_t(links));
    EXPECT_EQ(record->treatedPoints.size(), map.points.live());
    for (const auto& [id, count] : record->treatedPoints)
        EXPECT_EQ(count, 6) << id;
    // At once again: every point was treated at this count, so nothing is
    // searched and the map is not marked.
    KeyframeLinkerStatistics again;
    EXPECT_EQ(linker.run(map.handle(), &again), 0);
    EXPECT_EQ(again.treated, 0u);
    EXPECT_EQ(map.info().structuralChanges, 1u);
    std::printf("taken %llu, linked %d, %.1f%% within 1 px, 99th %.2f px\n", static_cast<unsigned long long>(taken),
                links, 100 * within, orvex::test::Quantile(errors, 0.99));
}

// Keyframes 24 path frames apart turn 10 to 30 degrees about many points:
// a template warped through the point's tangent plane still finds them at
// their true projections (through the plane facing the template's keyframe
// instead, only 86% of them lie within 1 px, 68% of those seen 10 to 20
// degrees apart). Both the pinhole warp and, with the wide search, the one
// through the lens.
TEST(KeyframeLinker, FindsPointsSeenFromWideTurnsThroughTheirTangentPlanes)
{
    for (const uint8_t wide : {0, 1})
    {
        LinkerScene scene(4, 24);
        scene.configuration.wideSearch = wide;
        SLAMMap& map = *scene.map;
        ASSERT_GT(orvex::test::ThinObservations(map, 2), 500u);
        const std::set<std::pair<uint32_t, uint16_t>> before = Sightings(map);
        KeyframeLinker linker(&scene.backend->mapStore(), &scene.configuration);
        ASSERT_GT(linker.run(map.handle(), nullptr), 500);
        std::vector<double> errors;
        map.points.forEach([&](const SmartPtr<MapPoint>& point) {
            point->observations.forEach([&](Observation* o) {
                if (before.count({point->handle.id, o->keyframe->handle.id}) == 0)
                    errors.push_back(scene.projectionError(*point, *o));
            });
        });
        EXPECT_GT(ShareWithin(errors, 1.0), 0.95) << int(wide);
        EXPECT_LT(orvex::test::Quantile(errors, 0.99), 1.8) << int(wide);
    }
}

// Maps and points a run leaves alone: fewer than 3 keyframe slots, a map
// without a camera, a switched-off linker, a point every keyframe
// observes.
TEST(KeyframeLinker, LeavesSmallMapsAndFullyObservedPointsAlone)
{
    {
        LinkerScene two(2);
        orvex::test::ThinObservations(*two.map, 1);
        KeyframeLinker linker(&two.backend->mapStore(), &two.configuration);
        KeyframeLinkerStatistics statistics;
        EXPECT_EQ(linker.run(two.map->handle(), &statistics), 0);
        EXPECT_EQ(statistics.treated, 0u);
        EXPECT_EQ(two.map->info().structuralChanges, 0u);
        EXPECT_EQ(linker.run(MakeMapHandle(two.map->id(), 9), &statistics), 0);  // another generation
    }
    LinkerScene scene(3, 2);
    SLAMMap& map = *scene.map;
    KeyframeLinker linker(&scene.backend->mapStore(), &scene.configuration);
    scene.configuration.keyframeLinker.enabled = 0;
    EXPECT_EQ(linker.isRunnable(), 0);
    scene.configuration.keyframeLinker.enabled = 1;
    EXPECT_EQ(linker.isRunnable(), 1);

    const CameraCalibration camera = map.calibration;
    map.calibration = CameraCalibration();
    KeyframeLinkerStatistics statistics;
    EXPECT_EQ(linker.run(map.handle(), &statistics), 0);
    EXPECT_EQ(statistics.treated, 0u);
    map.calibration.assign(camera);

    // Three close views: most points are observed by all three.
    std::set<uint32_t> full;
    map.points.forEach([&](const SmartPtr<MapPoint>& point) {
        if (point->observations.liveCount() == 3)
            full.insert(point->handle.id);
    });
    ASSERT_GT(full.size(), 20u);
    KitVector<LinkerSearch> searches;
    statistics.searchesMade = &searches;
    linker.run(map.handle(), &statistics);
    EXPECT_EQ(statistics.treated, map.points.live());
    EXPECT_EQ(statistics.searches, searches.size());
    for (const LinkerSearch& search : searches)
        EXPECT_EQ(full.count(search.point.id), 0u) << search.point.id;
    const LinkerMapRecord& record = *linker.mapRecord(map.id());
    for (const uint32_t id : full)
        EXPECT_EQ(record.treatedPoints.at(id), 3) << id;
}

// New points are taken from the last slot down, all before the aged ones,
// which go from the oldest; points treated fewer than minAge keyframes ago
// wait. A cleared map's points are all new again.
TEST(KeyframeLinker, TakesNewPointsNewestSlotFirstThenTheOldestAndForgetsACleardMap)
{
    LinkerScene scene(4);
    SLAMMap& map = *scene.map;
    KeyframeLinker linker(&scene.backend->mapStore(), &scene.configuration);
    ASSERT_EQ(linker.minimumAge(), 5);
    std::vector<MapPointHandle> slots;
    map.points.forEach([&](const SmartPtr<MapPoint>& point) { slots.push_back(point->handle); });
    ASSERT_GT(slots.size(), 40u);
    // Ten points already treated, at ages 4 to 13 (K is 4 + 10 after the
    // keyframe counter is moved on), the rest new.
    map.keyframes.addedCount += 10;
    const int32_t K = map.keyframes.addedCount;
    LinkerMapRecord& record = *linker.mapRecord(map.id());
    record.generation = map.generation();
    std::map<uint32_t, int32_t> ages;
    for (int32_t i = 0; i < 10; ++i)
    {
        const uint32_t id = slots[size_t(3 * i + 1)].id;
        const int32_t age = 4 + ((7 * i) % 10);
        record.treatedPoints[id] = K - age;
        ages[id] = age;
    }
    KitVector<MapPointHandle> order;
    KeyframeLinkerStatistics statistics;
    statistics.order = &order;
    linker.run(map.handle(), &statistics);

    std::vector<uint32_t> expected;
    for (auto it = slots.rbegin(); it != slots.rend(); ++it)
        if (ages.count(it->id) == 0)
            expected.push_back(it->id);
    for (int32_t age = 13; age >= 5; --age)
        for (const auto& [id, a] : ages)
            if (a == age)
                expected.push_back(id);
    std::vector<uint32_t> taken;
    for (const MapPointHandle& h : order)
        taken.push_back(h.id);
    EXPECT_EQ(taken, expected);
    const uint32_t young = std::find_if(ages.begin(), ages.end(), [](const auto& e) { return e.second == 4; })->first;
    EXPECT_EQ(record.treatedPoints.at(young), K - 4);  // not treated
    EXPECT_EQ(record.treatedPoints.size(), slots.size());

    // Cleared and filled again: a new generation, every point new, the
    // links counted afresh.
    ASSERT_TRUE(scene.backend->mapStore().resetMap(map.id()));
    map.calibration.assign(scene.camera);
    scene.truth = orvex::test::FillTrueKeyframeMap(map, scene.room, scene.camera, scene.truth.poses);
    orvex::test::ThinObservations(map, 2);
    order.truncate(0);
    statistics = KeyframeLinkerStatistics();
    statistics.order = &order;
    const int32_t links = linker.run(map.handle(), &statistics);
    EXPECT_EQ(record.generation, map.generation());
    EXPECT_EQ(order.size(), map.points.live());
    EXPECT_EQ(record.linksMade, uint64_t(links));
    EXPECT_EQ(record.treatedPoints.size(), map.points.live());
    EXPECT_TRUE(SLAMMap::checkIntegrity(&map));
}

// The second search over the point's projected uncertainty: only when
// allowed, for points whose uncertainty state is 2 or 3, and when the
// doubled spread passes the radius; never for a point the first finds.
TEST(KeyframeLinker, SearchesThePointsSpreadOnlyWhenAllowedAndWiderThanTheRadius)
{
    const struct
    {
        bool allowed;
        int32_t state;
        float sigma;  // metres, isotropic
        bool expected;
    } cases[] = {
        {false, 2, 0.05f, false}, {true, 0, 0.05f, false}, {true, 1, 0.05f, false},
        {true, 2, 0.05f, true},   {true, 3, 0.05f, true},  {true, 2, 0.0005f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.allowed << " " << c.state << " " << c.sigma);
        LinkerScene scene(4);
        SLAMMap& map = *scene.map;
        orvex::test::ThinObservations(map, 1);
        map.points.forEach([&](const SmartPtr<MapPoint>& point) {
            point->uncertaintyState = c.state;
            for (int i = 0; i < 3; ++i)
                point->positionCovariance[4 * i] = c.sigma * c.sigma;
        });
        scene.configuration.keyframeLinker.regionSearch = c.allowed ? 1 : 0;
        KeyframeLinker linker(&scene.backend->mapStore(), &scene.configuration);
        KeyframeLinkerStatistics statistics;
        const int32_t links = linker.run(map.handle(), &statistics);
        EXPECT_GT(links, 0);
        ASSERT_LT(statistics.added, statistics.searches);
        if (c.expected)
        {
            EXPECT_GT(statistics.regionSearches, 0u);
            EXPECT_LE(statistics.regionSearches, statistics.searches - statistics.added);
        }
        else
            EXPECT_EQ(statistics.regionSearches, 0u);
        EXPECT_TRUE(SLAMMap::checkIntegrity(&map));
    }
}

// Switched-off sightings found again come back on, re-link counted, at the
// pixel found (bearing to match), and the map's listener hears each; the
// result counts them with the new ones.
TEST(KeyframeLinker, SwitchesOnTheSightingsItFindsAgainAndTellsTheListener)
{
    LinkerScene scene(5);
    SLAMMap& map = *scene.map;
    orvex::test::ThinObservations(map, 3);
    // Every point's second sighting switched off, moved off its pixel.
    std::vector<std::pair<MapPointHandle, ObservationHandle>> off;
    map.points.forEach([&](const SmartPtr<MapPoint>& point) {
        uint64_t n = 0;
        point->observations.forEach([&](Observation* o) {
            if (n++ != 1)
                return;
            const float moved[2] = {o->image[0] + 3, o->image[1] - 2};
            const float normalised[2] = {0.5f, 0.5f};
            o->setSighting(moved, normalised);
            point->setObservationActive(o->handle, false);
            off.push_back({point->handle, o->handle});
        });
    });
    ASSERT_GT(off.size(), 100u);
    KeyframeLinker linker(&scene.backend->mapStore(), &scene.configuration);
    KeyframeLinkerStatistics statistics;
    const int32_t links = linker.run(map.handle(), &statistics);
    EXPECT_EQ(uint64_t(links), statistics.added + statistics.reactivated);
    EXPECT_GT(statistics.added, 0u);
    EXPECT_GT(double(statistics.reactivated), 0.8 * double(off.size()));
    EXPECT_TRUE(SLAMMap::checkIntegrity(&map));
    ASSERT_EQ(scene.listener->heard.size(), statistics.reactivated);
    EXPECT_EQ(scene.listener->actives, int32_t(statistics.reactivated));
    std::vector<double> errors;
    for (const auto& [pointHandle, observation] : scene.listener->heard)
    {
        MapPoint& point = *map.points.findMapPoint(pointHandle);
        const Observation* o = point.observations.findItem(observation);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->active, 1);
        EXPECT_EQ(o->relinks, 1u);
        errors.push_back(scene.projectionError(point, *o));
        const float x = (o->image[0] - scene.camera.principalX) / scene.camera.focalX;
        EXPECT_NEAR(o->normalised[0], x, 1e-5f);
        EXPECT_NEAR(o->bearing[0], x / std::sqrt(x * x + o->normalised[1] * o->normalised[1] + 1), 1e-5f);
    }
    EXPECT_GT(ShareWithin(errors, 1.0), 0.97);
    EXPECT_LT(orvex::test::Quantile(errors, 0.99), 1.25);
    uint64_t counted = 0, active = 0;
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) { counted += k->activeObservations; });
    map.points.forEach([&](const SmartPtr<MapPoint>& p) { active += p->activeObservations; });
    EXPECT_EQ(counted, active);
}

// A command queued while the linker runs (here from the listener, on the
// first sighting switched on) stops the run before the next point: the
// points treated so far keep their counts and links, the rest wait.
TEST(KeyframeLinker, ACommandQueuedDuringARunStopsItAtTheNextPoint)
{
    LinkerScene scene(5);
    SLAMMap& map = *scene.map;
    std::vector<MapPointHandle> slots;
    map.points.forEach([&](const SmartPtr<MapPoint>& point) {
        orvex::test::DeactivateObservation(*point, *map.keyframes.at(0));
        slots.push_back(point->handle);
    });
    SLAMMapperBackend& backend = *scene.backend;
    KeyframeLinker linker(&backend.mapStore(), &scene.configuration);
    ASSERT_TRUE(backend.addTask(&linker));
    backend.activateTasks(map.handle());
    bool queued = false;
    scene.listener->onHeard = [&](SLAMMap* heard) {
        if (queued)
            return;
        auto* command = new MapCommandAddKeyframeGroup();
        command->map = heard->handle();
        queued = backend.enqueueCommand(command, false);
    };
    ASSERT_TRUE(backend.runTaskStep());
    ASSERT_TRUE(queued);
    // Every sighting heard is the stopped point's; it and the points after
    // it in slot order (taken before it) were treated, none before it.
    ASSERT_GE(scene.listener->heard.size(), 1u);
    const MapPointHandle stopped = scene.listener->heard.front().first;
    for (const auto& entry : scene.listener->heard)
        EXPECT_EQ(entry.first, stopped);
    const LinkerMapRecord& record = *linker.mapRecord(map.id());
    const size_t at = size_t(std::find(slots.begin(), slots.end(), stopped) - slots.begin());
    ASSERT_GT(at, 0u);
    ASSERT_LT(at, slots.size());
    EXPECT_EQ(record.treatedPoints.size(), slots.size() - at);
    EXPECT_EQ(record.treatedPoints.count(slots[at].id), 1u);
    EXPECT_EQ(record.treatedPoints.count(slots[at - 1].id), 0u);
    EXPECT_TRUE(SLAMMap::checkIntegrity(&map));
    EXPECT_EQ(map.info().structuralChanges, 1u);  // an aborted run is not published
    EXPECT_EQ(backend.waitingCount(), 1u);
    backend.deactivateTasks(map.handle());
    backend.wake();
    EXPECT_EQ(backend.waitingCount(), 0u);
}

TEST(KeyframeLinker, IsTaskOneWithItsSchedule)
{
    KeyframeLinker linker(nullptr, nullptr);
    EXPECT_STREQ(linker.name(), "KeyframeLinker");
    EXPECT_EQ(linker.kind(), 1);
    const MapperTaskSchedule& s = linker.schedule();
    EXPECT_EQ(s.values[MapperTaskSchedule::kMinimum], 1.0f);
    EXPECT_EQ(s.values[MapperTaskSchedule::kMaximum], 15.0f);
    EXPECT_EQ(s.values[MapperTaskSchedule::kKeyframeWeight], 4.5f);
    EXPECT_EQ(s.values[MapperTaskSchedule::kPointWeight], 0.03f);
    EXPECT_EQ(s.values[MapperTaskSchedule::kStart], 1.0f);
    EXPECT_EQ(s.order, 1);
    EXPECT_EQ(linker.run(MakeMapHandle(1, 1), nullptr), 0);  // no store
    // The minimum age is taken once, at construction.
    SLAMConfiguration configuration;
    configuration.keyframeLinker.minAge = int64_t(1) << 40;
    EXPECT_EQ(KeyframeLinker(nullptr, &configuration).minimumAge(), INT32_MAX);
}

// The orbit map the keyframe commands build, with the linker registered on
// its back end and stepped by the scheduler after every eighth keyframe: the
// map whole after every run, the new sightings near their landmarks' true
// projections, the points where they were.
TEST(KeyframeLinkerRoad, LinksTheOrbitMapBetweenKeyframeCommands)
{
    const orvex::test::SlamScene scene = orvex::test::SlamScene::Room(11);
    const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 196);
    orvex::test::SlamKeyframeRoad road(scene, orvex::test::SlamCamera(), path.poses);
    ASSERT_EQ(road.keyframeCount(), 40);
    SLAMMapperBackend& backend = road.backend();
    ASSERT_TRUE(registerKeyframeLinker(backend, road.configuration()));
    ASSERT_TRUE(backend.visitMap(road.map(), [](SLAMMap& map) { map.calibration.assign(orvex::test::SlamCamera()); }));
    backend.activateTasks(road.map());
    // The synchronous back end steps its tasks after each command too: here
    // they run only where the test steps them.
    backend.setTasksEnabled(false);
    std::set<std::pair<uint32_t, uint16_t>> before;
    std::vector<double> errors;
    int32_t runs = 0;
    for (int32_t k = 0; k < 40; ++k)
    {
        ASSERT_EQ(road.addKeyframe(k), 1) << k;
        if (k % 8 != 7)
            continue;
        backend.visitMap(road.map(), [&](SLAMMap& map) { before = Sightings(map); });
        // A disabled step spends the task's run of its batch: the run comes
        // with the next batch, here an empty command's pass.
        backend.setTasksEnabled(true);
        const uint64_t steps = backend.lastTaskRun().steps;
        ASSERT_TRUE(backend.queueEmptyCommand(road.map()));
        ASSERT_EQ(backend.lastTaskRun().steps, steps + 1);
        ASSERT_TRUE(backend.lastTaskRun().ran);
        backend.setTasksEnabled(false);
        ++runs;
        bool whole = false;
        backend.visitMap(road.map(), [&](SLAMMap& map) {
            whole = SLAMMap::checkIntegrity(&map);
            map.points.forEach([&](const SmartPtr<MapPoint>& point) {
                const uint32_t landmark = point->value >= 1.0f ? uint32_t(point->value) : 0;
                point->observations.forEach([&](Observation* o) {
                    if (landmark == 0 || before.count({point->handle.id, o->keyframe->handle.id}) != 0)
                        return;
                    float pixel[2];
                    float pose[12];
                    o->keyframe->pose.matrix(pose);
                    ASSERT_TRUE(orvex::test::ProjectPinhole(orvex::test::SlamCamera(), SlamPose::of(pose),
                                                            road.landmark(landmark), pixel));
                    errors.push_back(std::hypot(o->image[0] - pixel[0], o->image[1] - pixel[1]));
                });
            });
        });
        EXPECT_TRUE(whole) << k;
    }
    EXPECT_EQ(runs, 5);
    // Later runs search points in keyframes further round the orbit than
    // any of their sightings: the wider the turn from the template's view,
    // the further out (under 10 degrees 93% within 1 px, 30 and more 35%).
    ASSERT_GT(errors.size(), 10000u);
    const double within = ShareWithin(errors, 1.0);
    EXPECT_GT(within, 0.83);
    EXPECT_LT(orvex::test::Quantile(errors, 0.5), 0.5);
    EXPECT_LT(orvex::test::Quantile(errors, 0.99), 2.6);
    const std::vector<double> surface = road.surfaceErrors();
    EXPECT_LT(orvex::test::Quantile(surface, 0.5), 0.005);
    EXPECT_LT(orvex::test::Quantile(surface, 0.95), 0.015);
    std::printf("linked %zu sightings, %.1f%% within 1 px, 99th %.2f px; points median %.4f m, 95th %.4f m\n",
                errors.size(), 100 * within, orvex::test::Quantile(errors, 0.99),
                orvex::test::Quantile(surface, 0.5), orvex::test::Quantile(surface, 0.95));
}
}
